#pragma once
// Small helpers the benchmarks share.
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/op_result.h"
#include "vantoracore/regions.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QString>

#include <duckdb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

namespace vnt_bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A private home under `dir` for this process and its children: HOME points there, VNT_HOME is unset and the
// core starts afresh under it. The children's environment is returned.
inline QProcessEnvironment private_home(const QString& dir) {
    const QString home = dir + QStringLiteral("/home");
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("VNT_HOME"));
    qputenv("HOME", home.toUtf8());
    vantoracore::testing::reset(home + QStringLiteral("/.vantora"));
    return env;
}

// The load benchmark's seeded columns: integer, float, text, boolean, timestamp and integer, a few per cent of
// each missing. `rows` rows.
inline QString seeded_select(qint64 rows) {
    return QStringLiteral(
               "SELECT i AS id, "
               "CASE WHEN i % 29 = 0 THEN NULL ELSE round(random() * 1000, 3) END AS price, "
               "CASE WHEN i % 31 = 0 THEN NULL ELSE 'name_' || (i % 5000) END AS name, "
               "CASE WHEN i % 37 = 0 THEN NULL ELSE i % 3 = 0 END AS flag, "
               "CASE WHEN i % 41 = 0 THEN NULL ELSE TIMESTAMP '2020-01-01 00:00:00' + to_seconds(i * 7) END AS ts, "
               "CASE WHEN i % 43 = 0 THEN NULL ELSE i % 1000 END AS qty "
               "FROM range(%1) t(i)")
        .arg(rows);
}

// The load and step benchmarks' five columns, every value from its own bits of a hash of the row number: integer, float (a few
// per cent missing), text of 1 000 values, date (a few per cent missing) and boolean (half true). `rows` rows,
// or the row numbers `i` of `numbers` (a subquery) when given.
inline QString five_columns_select(qint64 rows, const QString& numbers = {}) {
    return QStringLiteral(
               "SELECT i AS id, "
               "CASE WHEN i % 29 = 0 THEN NULL ELSE round((hash(i, 3) % 100000) / 100.0, 2) END AS amount, "
               "'name_' || ((hash(i, 2) >> 20) % 1000) AS name, "
               "CASE WHEN i % 37 = 0 THEN NULL ELSE DATE '2000-01-01' + ((hash(i, 5) >> 36) % 9000)::INTEGER END AS day, "
               "(hash(i, 4) >> 60) % 2 = 0 AS flag "
               "FROM %1 t(i)")
        .arg(numbers.isEmpty() ? QStringLiteral("range(%1)").arg(rows) : QStringLiteral("(%1)").arg(numbers));
}

// Seven columns: n BIGINT, x DOUBLE, s text of 1 000 values, d DATE, b BOOLEAN, y DOUBLE with 10 % missing,
// c text of 8 values (about 4.7 GiB in DuckDB's memory at 60M rows).
inline QString seven_columns_select(qint64 rows) {
    return QStringLiteral(
               "SELECT i AS n, (hash(i, 11) % 1000000007) / 1000.0 AS x, "
               "'s_' || ((hash(i, 12) >> 20) % 1000) AS s, "
               "DATE '2000-01-01' + ((hash(i, 13) >> 36) % 9000)::INTEGER AS d, "
               "(hash(i, 14) >> 60) % 2 = 0 AS b, "
               "CASE WHEN hash(i, 15) % 10 = 0 THEN NULL ELSE (CAST(hash(i, 16) % 2000000 AS BIGINT) - 1000000) / 7.0 END AS y, "
               "'cat_' || (hash(i, 17) % 8) AS c "
               "FROM range(%1) t(i)")
        .arg(rows);
}

// MemAvailable of the machine now, in bytes (-1 when unknown).
inline qint64 memory_available() {
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("MemAvailable:")) return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The machine's load average now ("1, 5 and 15 minutes").
inline QString load_average() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Peak resident memory of this process in kB (-1 when unknown).
inline qint64 peak_rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline double seconds_since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

// CPU time of this process so far, every thread's, user and system, in seconds.
inline double cpu_seconds() {
    rusage u {};
    if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// The core's own read_csv options (the layer's null strings), so raw DuckDB parses a file the same way.
inline QString csv_options() {
    return QStringLiteral("header=true, quote='\"', escape='\"', skip=0, nullstr=['', '#N/A', '#N/A N/A', '#NA', '-1.#IND', "
                          "'-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN', '<NA>', 'N/A', 'NA', 'NULL', 'NaN', "
                          "'None', 'n/a', 'nan', 'null']");
}

struct CoreLoad {
    vantoracore::OPResult result;
    vantoracore::DataFrame df;
    QString last_cell;  // the last row's first cell, read before the clock stops (with read_last_cell)
    double seconds = 0;
    double cpu_seconds = 0;  // over the same stretch as `seconds`
};

// A worksheet load of `path` with All in a fresh core, as the application loads a file; the database is open
// before the clock starts, as in the app.
inline CoreLoad core_load_all(const QString& path, bool read_last_cell = false) {
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    { auto warm = vantoracore::engine_glbl().connect(); }
    vantoracore::SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    vantoracore::WorksheetManager m({}, all);
    QElapsedTimer t;
    const double cpu_at_start = cpu_seconds();
    t.start();
    CoreLoad out;
    out.result = m.load({std::make_shared<vantoracore::LocalFileConnConf>(path), std::nullopt});
    out.df = m.ws()->df();
    if (read_last_cell && out.df.is_valid() && out.df.row_count() > 0) out.last_cell = out.df.value_text(out.df.row_count() - 1, 0);
    out.seconds = seconds_since(t);
    out.cpu_seconds = cpu_seconds() - cpu_at_start;
    return out;
}

// A left join step on `key` with the frame `right` of the worksheet `right_uuid`, overlaps suffixed "_right".
inline vantoracore::Step left_join_step(const vantoracore::DataFrame& right, const QString& right_uuid, const QString& key) {
    using namespace vantoracore;
    Step join(StepType::JOIN);
    join.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(right, right_uuid))));
    join.step_params.insert(StepParam::RIGHT_WS_UUID, right_uuid);
    join.step_params.insert(StepParam::RIGHT_WS_NAME, QStringLiteral("right"));
    join.step_params.insert(StepParam::LEFT_KEY_COLUMN_NAME, key);
    join.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, key);
    join.step_params.insert(StepParam::JOIN_TECHNIQUE, QStringLiteral("left"));
    join.step_params.insert(StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_right"));
    join.step_params.insert(StepParam::JOIN_SUMMARY_COLUMN, false);
    return join;
}

// Says what failed (with the core's message, if any), stops every local agent and ends the benchmark with 2.
[[noreturn]] inline void fail(const QString& what, const vantoracore::OPResult& r = vantoracore::OPResult::ok()) {
    std::fprintf(stderr, "%s%s%s\n", qPrintable(what), r.msg ? ": " : "", qPrintable(r.msg.value_or(QString())));
    vantoracore::local_process_provider().stop_all();
    std::exit(2);
}

// A local worker agent that ends however main is left (fail() stops every agent itself).
struct LocalAgent {
    vantoracore::CloudNodePtr node;
    ~LocalAgent() { vantoracore::api_manager_glbl().terminate_node({node}); }

    QString home() const {
        return vantoracore::LocalProcessProvider::workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/home");
    }
};

// Launches the local agent "bench worker" and waits (30 s) until it is ready; fail() when either does not happen.
inline vantoracore::CloudNodePtr launch_bench_worker() {
    using namespace std::chrono_literals;
    vantoracore::LaunchArgs launch;
    launch.region = vantoracore::local_region();
    launch.name = QStringLiteral("bench worker");
    const vantoracore::NodeResult launched = vantoracore::api_manager_glbl().launch_node(launch);
    if (!launched.node) fail(QStringLiteral("The worker did not launch"), launched.op_result);
    if (!vantoracore::api_manager_glbl().wait_until_node_to_be_ready({launched.node, 30s}))
        fail(QStringLiteral("The worker did not become ready"));
    return launched.node;
}

}  // namespace vnt_bench
