#pragma once
// The worker benchmarks' shared pieces: the seeded rows, the step list, and one session on a worker driven by
// its requests as the application sends them.
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"
#include "vantoracore/step.h"

#include "bench_common.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <chrono>
#include <utility>
#include <vector>

namespace vnt_bench {

using namespace vantoracore;
using namespace std::chrono_literals;

constexpr auto kLongWait = std::chrono::minutes(10);

inline QJsonArray dicts(const std::vector<Step>& steps) {
    QJsonArray out;
    for (const Step& s : steps) out.append(s.to_dict());
    return out;
}

inline SamplingSettings all_rows() {
    SamplingSettings s;
    s.change_with_sampling_technique(QStringLiteral("All"));
    return s;
}

// Seeded rows: every value is a hash of the row number; one region in eight reads "EU".
inline void write_rows(const QString& path, qint64 rows) {
    ConnLease c = engine_glbl().connect();
    c.execute({QStringLiteral("COPY (SELECT i AS id, CASE WHEN hash(i, 1) % 8 = 0 THEN 'EU' ELSE 'R' || (hash(i, 1) % 8) END AS region, "
                              "'c' || (hash(i, 2) % 1000) AS category, round((hash(i, 3) % 100000) / 100.0, 2) AS amount, "
                              "(hash(i, 4) % 50)::BIGINT AS qty, "
                              "TIMESTAMP '2020-01-01' + to_seconds((hash(i, 5) % 100000000)::BIGINT) AS ts FROM range(%1) r(i)) "
                              "TO %2 (FORMAT PARQUET)")
                   .arg(QString::number(rows), sql::literal(path)),
               {}});
}

// The core of this process starts afresh under `home`, and local workers run this build's agent.
inline void start_bench_core(const QString& home) {
    vantoracore::testing::reset(home + QStringLiteral("/.vantora"));
#ifdef VNT_WORKER_EXE
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
#endif
}

// A seeded Parquet file in the agent's home under bench/: its path here and as a worker session names it.
struct BenchFile {
    QString local, node;
};
inline BenchFile write_bench_file(const LocalAgent& agent, const QString& name, qint64 rows) {
    const QString dir = agent.home() + QStringLiteral("/bench");
    QDir().mkpath(dir);
    BenchFile f{dir + QLatin1Char('/') + name, CoreDef::NODE_HOME_PATH + QStringLiteral("/bench/") + name};
    write_rows(f.local, rows);
    return f;
}

// One session on the benchmark's worker.
class Session {
public:
    explicit Session(const CloudNodePtr& node) : m_node(node) {
        QElapsedTimer t;
        t.start();
        const WorkerResult w = api_manager_glbl().create_worker(node);
        if (!w.webs_client || !w.worker_id) fail(QStringLiteral("The session did not start"), w.op_result);
        m_client = w.webs_client;
        m_worker_id = *w.worker_id;
        // Started = the session process answers its first request.
        send(HeartBeatRequest(), 30s);
        start_seconds = seconds_since(t);
    }
    ~Session() { api_manager_glbl().kill_worker(m_node, m_worker_id); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Response send(const Request& r, std::chrono::milliseconds timeout = kLongWait) {
        Response a = m_client->send(r, timeout);
        if (!a.op_result.success) fail(QStringLiteral("%1 failed").arg(r.type()), a.op_result);
        return a;
    }
    void load(const QString& node_path) {
        LoadWSRequest r;
        r.conn_conf = std::make_shared<NodeFileConnConf>(node_path);
        r.sampling_settings = all_rows().to_dict();
        send(r);
    }
    // The default sample, decoded as the application does.
    qint64 sample() {
        const DfResult d = api_manager_glbl().get_df(GetDFRequest(), m_client);
        if (!d.op_result.success || !d.df) fail(QStringLiteral("GetDF failed"), d.op_result);
        return d.df->row_count();
    }
    // One reset batch; returns when the state answers free, polled every poll_ms.
    void run(const std::vector<Step>& steps, int poll_ms) {
        RunStepsRequest r;
        r.step_dict_list = dicts(steps);
        r.reset_steps = true;
        send(r);
        for (;;) {
            const GetWSStateResponse s = GetWSStateResponse::from_response(send(GetWSStateRequest()));
            if (!s.async_op_issues_json_list.isEmpty())
                fail(QStringLiteral("The steps failed on the worker"), OPResult::from_json(s.async_op_issues_json_list.first()));
            if (!s.busy) return;
            QThread::msleep(static_cast<unsigned long>(poll_ms));
        }
    }
    // The rows of the session's current frame.
    qint64 total_rows() {
        GetDFRequest count;
        count.sampling_method = QStringLiteral("TOP");
        count.sample_size_app = 1;
        return static_cast<qint64>(send(count).body.value(QStringLiteral("total_rows")).toDouble(-1));
    }
    // The session process's peak resident set, in bytes (0 when not found).
    qint64 peak_rss() const {
        const Response stat = m_client ? api_manager_glbl().get_node_client(m_node).webs_client->send(NodeStatRequest(), 30s) : Response();
        for (const QJsonValue& v : stat.body.value(QStringLiteral("workers")).toArray()) {
            const QJsonObject w = v.toObject();
            if (w.value(QStringLiteral("worker_id")).toString() != m_worker_id) continue;
            QFile status(QStringLiteral("/proc/%1/status").arg(static_cast<qint64>(w.value(QStringLiteral("pid")).toDouble())));
            if (!status.open(QIODevice::ReadOnly)) return 0;
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return 0;
    }

    double start_seconds = 0;

private:
    CloudNodePtr m_node;
    WebsClientPtr m_client;
    QString m_worker_id;
};


// A new session on `node`: all rows of `node_path` loaded, then the list run until the state answers free
// (polled every 5 ms). Its seconds; `rows` gets the result's rows.
inline double replay(const CloudNodePtr& node, const QString& node_path, const std::vector<Step>& steps, qint64* rows) {
    Session s(node);
    QElapsedTimer t;
    t.start();
    s.load(node_path);
    s.run(steps, 5);
    const double secs = seconds_since(t);
    *rows = s.total_rows();
    return secs;
}

// Each step of the list also runs alone on the loaded file, so none depends on another's columns.
inline std::vector<std::pair<QString, Step>> bench_steps() {
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("amount"), QStringList{QStringLiteral("sum")});
    aggs.insert(QStringLiteral("qty"), QStringList{QStringLiteral("mean")});
    return {
        {QStringLiteral("filter"), Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 100")}})},
        {QStringLiteral("sort"), Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"region", "amount"}},
                                                       {StepParam::ASCENDING_LIST, QVariantList{true, false}}})},
        {QStringLiteral("formula"), Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("value")},
                                                                 {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[amount] * col[qty]")}})},
        {QStringLiteral("rename"), Step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, QStringLiteral("ts")},
                                                                  {StepParam::TO_COLUMN_NAME, QStringLiteral("event_time")}})},
        {QStringLiteral("group_by"), Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{"region", "category"}},
                                                               {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}})},
    };
}

// The list's steps, in order.
inline std::vector<Step> bench_step_list() {
    std::vector<Step> steps;
    for (const auto& [name, step] : bench_steps()) steps.push_back(step);
    return steps;
}

}  // namespace vnt_bench
