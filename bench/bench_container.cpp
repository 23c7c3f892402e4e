// Container benchmark, on a real podman with the worker image of this build (tests/podman_fixture.h: a private
// configuration and storage root, the image loaded from the archive scripts/build-image.sh saved):
//   launch to ready: ContainerProvider launch and the readiness wait, then terminate; median of 5. Target < 20 s.
//   replay: the worker benchmark's step list on 1 000 000 seeded rows, each run a new session that loads all rows
//     and runs the list until the state answers free, in the container and on a local-process worker of the
//     same build, alternating after a warm-up; medians of 7. Target: container <= 1.1 x local process.
// The rows reach the container through the application's file transfer (timed apart).
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/regions.h"

#include "bench_session.h"
#include "podman_fixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr int kLaunchRuns = 5;
constexpr int kRuns = 7;
constexpr qint64 kRows = 1000000;
constexpr double kMaxLaunchSeconds = 20;
constexpr double kMaxContainerOverLocal = 1.1;

using vnt_bench::fail;
using vnt_bench::median;
using vnt_bench::seconds_since;

CloudNodePtr launch_container(const QString& image, double* seconds) {
    ContainerProvider provider;
    LaunchArgs args;
    args.instance_template_id = image;
    args.region = CloudRegions::get_local_container_region();
    args.instance_type = QStringLiteral("local.container");
    QElapsedTimer t;
    t.start();
    const ProviderNodeResult r = provider.launch(args);
    if (!r.node) fail(QStringLiteral("The container did not launch (%1)").arg(r.op_result.details.value_or(QString())), r.op_result);
    if (!provider.wait_until_ready(r.node, 120s)) fail(QStringLiteral("The container did not become ready"));
    if (seconds) *seconds = seconds_since(t);
    return r.node;
}

// Off the GUI thread, as the application terminates a worker: the engine's removal of a running container
// waits for its agent to stop, which can pass the GUI thread's shorter limit on a busy machine.
void terminate(const CloudNodePtr& node) {
    OPResult r;
    std::thread([&] { r = ContainerProvider().terminate(node); }).join();
    if (!r.success) fail(QStringLiteral("The container was not removed"), r);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    vnt_bench::start_bench_core(home.path());
    // Static: fail() ends with exit(), which still removes the containers and the private storage.
    static vnt_test::PodmanFixture podman;
    if (!podman.why_not.isEmpty()) fail(podman.why_not);
    const QString loaded = podman.load_worker_image();
    if (!loaded.isEmpty()) fail(loaded);
    core_conf_glbl().set_container__engine(QStringLiteral("podman"));
    core_conf_glbl().set_cloud__local_container_enabled(true);

    // ---- launch to ready ----
    std::vector<double> launches;
    for (int i = 0; i < kLaunchRuns; ++i) {
        double secs = 0;
        terminate(launch_container(podman.image(), &secs));
        launches.push_back(secs);
    }
    const double launch = median(launches);

    // ---- the replay: container against local process ----
    const vnt_bench::LocalAgent agent{vnt_bench::launch_bench_worker()};
    const vnt_bench::BenchFile rows_file = vnt_bench::write_bench_file(agent, QStringLiteral("rows.parquet"), kRows);
    const CloudNodePtr container = launch_container(podman.image(), nullptr);
    FileTransferDef up;
    up.source_conn_conf = std::make_shared<LocalFileConnConf>();
    up.target_conn_conf = std::make_shared<NodeFileConnConf>();
    up.source_path_list = {rows_file.local};
    up.source_path_to_cut = agent.home() + QStringLiteral("/bench");
    up.target_dir_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/bench");
    up.target_node = container;
    QElapsedTimer t;
    t.start();
    try {
        FileTransferManager(up).transfer();
    } catch (const std::exception& e) {
        terminate(container);
        fail(QStringLiteral("The rows did not reach the container: ") + QString::fromUtf8(e.what()));
    }
    const double upload = seconds_since(t);
    const QString& node_path = rows_file.node;
    const std::vector<Step> steps = vnt_bench::bench_step_list();
    std::vector<double> tc, tl;
    qint64 rows_c = -1, rows_l = -1;
    vnt_bench::replay(container, node_path, steps, &rows_c);  // warm-up
    vnt_bench::replay(agent.node, node_path, steps, &rows_l);
    for (int i = 0; i < kRuns; ++i) {
        tc.push_back(vnt_bench::replay(container, node_path, steps, &rows_c));
        tl.push_back(vnt_bench::replay(agent.node, node_path, steps, &rows_l));
    }
    terminate(container);
    const double c = median(tc), l = median(tl), ratio = c / l;
    const bool same_rows = rows_c == rows_l && rows_c > 0;
    const bool ok = launch < kMaxLaunchSeconds && ratio <= kMaxContainerOverLocal && same_rows;

    std::printf("image %s, rows %lld\n", qPrintable(podman.image()), static_cast<long long>(kRows));
    std::printf("\n%-28s %10s  %s\n", "", "median s", "verdict");
    std::printf("%-28s %10.2f  %s\n", "launch to ready", launch,
                launch < kMaxLaunchSeconds ? "<20 s ok" : "MISSED <20 s");
    std::printf("%-28s %10.2f  (not in the replay)\n", "upload of the rows", upload);
    std::printf("%-28s %10.4f\n", "replay in the container", c);
    std::printf("%-28s %10.4f\n", "replay on a local process", l);
    std::printf("%-28s %10.2f  %s\n", "container / local process", ratio,
                ratio <= kMaxContainerOverLocal ? "<=1.1x ok" : "MISSED <=1.1x");
    if (!same_rows)
        std::printf("ROW COUNT DIFFERS (%lld in the container, %lld on the local process)\n", static_cast<long long>(rows_c),
                    static_cast<long long>(rows_l));
    std::printf("\n%s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
