// Model build benchmark: 200 000 seeded rows (6 numbers, 4 texts, a binary target) in the home of a local agent
// this benchmark starts and stops.
//   (a) a session holding the rows: CreateModelRequest with every classification algorithm, from the first
//       request until a status check answers COMPLETED (polled every 50 ms);
//   (b) a plain /usr/bin/python3 script: pandas reads the same rows from CSV and vnt_models.build fits the same
//       pipelines.
// Alternating, medians of 3. Target: (a) <= 1.25 x (b). Printed: both medians, the session's share spent
// outside the build (request, sampling, frame hand-over, folder and record) and the build log's per-algorithm
// lines. The exit status is non-zero when the target is missed or a run fails.
#include "vantoracore/api_def_analytics.h"
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/models.h"
#include "vantoracore/regions.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"

#include "bench_common.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 3;
constexpr qint64 kRows = 200000;
constexpr double kMaxOverPlainPython = 1.25;

using vnt_bench::fail;
using vnt_bench::seconds_since;

// Numbers n1..n6, texts t1..t4 (10 to 200 distinct values), target "yes"/"no" from a noisy linear rule.
void write_rows(const QString& path) {
    ConnLease c = engine_glbl().connect();
    c.execute({QStringLiteral("COPY (SELECT n1, n2, n3, n4, n5, n6, t1, t2, t3, t4, "
                              "CASE WHEN n1 + 2 * n2 - n3 + (CASE WHEN t1 = 'k3' THEN 50 ELSE 0 END) + (hash(i, 9) % 40) > 140 "
                              "THEN 'yes' ELSE 'no' END AS target FROM ("
                              "SELECT i, (hash(i, 1) % 100)::DOUBLE AS n1, (hash(i, 2) % 100)::DOUBLE AS n2, "
                              "(hash(i, 3) % 100)::DOUBLE AS n3, (hash(i, 4) % 1000) / 10.0 AS n4, "
                              "(hash(i, 5) % 500)::DOUBLE AS n5, (hash(i, 6) % 7)::DOUBLE AS n6, "
                              "'k' || (hash(i, 7) % 10) AS t1, 'c' || (hash(i, 8) % 50) AS t2, "
                              "'r' || (hash(i, 10) % 200) AS t3, 'z' || (hash(i, 11) % 20) AS t4 FROM range(%1) r(i))) "
                              "TO %2 (FORMAT CSV, HEADER)")
                   .arg(QString::number(kRows), sql::literal(path)),
               {}});
}

ModelConfig config() {
    ModelConfig c;
    c.model_name = QStringLiteral("bench model");
    c.target = QStringLiteral("target");
    c.problem_type = QStringLiteral("CLASSIFICATION");
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    vnt_bench::private_home(tmp.path());
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));

    const vnt_bench::LocalAgent agent{vnt_bench::launch_bench_worker()};
    const CloudNodePtr node = agent.node;
    const QString node_home = agent.home();
    QDir().mkpath(node_home + QStringLiteral("/bench"));
    const QString csv = node_home + QStringLiteral("/bench/rows.csv");
    write_rows(csv);

    const WorkerResult w = api_manager_glbl().create_worker(node);
    if (!w.webs_client || !w.worker_id) fail(QStringLiteral("The session did not start"), w.op_result);
    const auto send = [&](const Request& r) {
        Response a = w.webs_client->send(r, std::chrono::minutes(30));
        if (!a.op_result.success) fail(QStringLiteral("%1 failed").arg(r.type()), a.op_result);
        return a;
    };
    LoadWSRequest load;
    load.conn_conf = std::make_shared<NodeFileConnConf>(CoreDef::NODE_HOME_PATH + QStringLiteral("/bench/rows.csv"));
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    load.sampling_settings = all.to_dict();
    send(load);

    // The plain script imports the same module from a folder of its own.
    const QString script_dir = tmp.path() + QStringLiteral("/plain");
    QDir().mkpath(script_dir);
    QFile module(script_dir + QStringLiteral("/vnt_models.py"));
    if (!module.open(QIODevice::WriteOnly) || module.write(model_script()) < 0) fail(QStringLiteral("Cannot write the module"));
    module.close();
    const QString plain = QStringLiteral(
        "import json, sys, pandas as pd, vnt_models\n"
        "df = pd.read_csv(sys.argv[1])\n"
        "out = vnt_models.build(df, json.loads(sys.argv[2]), sys.argv[3])\n"
        "sys.exit(1 if out['errors'] else 0)\n");

    std::vector<double> worker_s, plain_s, build_s;
    QString last_log;
    for (int run = 0; run < kRuns; ++run) {
        {
            QElapsedTimer t;
            t.start();
            CreateModelRequest create;
            create.model_config = config();
            const CreateModelResponse first = CreateModelResponse::from_response(send(create));
            CreateModelRequest check;
            check.model_config = first.model_config;
            check.status_check = true;
            CreateModelResponse r;
            for (;;) {
                r = CreateModelResponse::from_response(send(check));
                if (r.model_config.state == CoreDef::MODEL_STATE_COMPLETED) break;
                QThread::msleep(50);
            }
            worker_s.push_back(seconds_since(t));
            if (!r.model_config.errors.isEmpty()) fail(QStringLiteral("The build failed: ") + r.model_config.errors);
            last_log = r.model_config.summary;
            // The build itself: from the log's first to its last line (whole seconds).
            const QStringList lines = last_log.split(u'\n');
            const auto stamp = [](const QString& line) { return QDateTime::fromString(line.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")); };
            build_s.push_back(static_cast<double>(stamp(lines.first()).secsTo(stamp(lines.last()))));
        }
        {
            const QString out_dir = tmp.path() + QStringLiteral("/plain-out-%1").arg(run);
            QDir().mkpath(out_dir);
            QProcess py;
            py.setWorkingDirectory(script_dir);
            QElapsedTimer t;
            t.start();
            py.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), plain, csv,
                      QString::fromUtf8(QJsonDocument(model_config_to_dict(config())).toJson(QJsonDocument::Compact)), out_dir});
            if (!py.waitForFinished(30 * 60 * 1000) || py.exitCode() != 0)
                fail(QStringLiteral("The plain script failed: ") + QString::fromUtf8(py.readAllStandardError()));
            plain_s.push_back(seconds_since(t));
        }
        std::printf("run %d: worker %.2f s, plain python %.2f s\n", run + 1, worker_s.back(), plain_s.back());
        std::fflush(stdout);
    }
    api_manager_glbl().kill_worker(node, *w.worker_id);

    const double a = vnt_bench::median(worker_s), b = vnt_bench::median(plain_s), build = vnt_bench::median(build_s);
    std::printf("\nModel build, %lld rows, every classification algorithm (medians of %d)\n", static_cast<long long>(kRows), kRuns);
    std::printf("  %-44s %9.2f s\n", "(a) worker: request to COMPLETED", a);
    std::printf("  %-44s %9.2f s\n", "    of it the build log's span (whole s)", build);
    std::printf("  %-44s %9.2f s\n", "(b) plain python3: CSV read and fits", b);
    std::printf("  %-44s %9.2f   (target <= %.2f)\n", "(a) / (b)", a / b, kMaxOverPlainPython);
    std::printf("\nLast build's log:\n%s\n", qPrintable(last_log));
    const bool ok = a <= kMaxOverPlainPython * b;
    std::printf("%s\n", ok ? "target met" : "target MISSED");
    return ok ? 0 : 1;
}
