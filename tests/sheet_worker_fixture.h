#pragma once
// A worksheet suite against one real local agent: the harness and modal watcher of each case, the recording
// worker API in front of the real one, and worksheets loaded from a CSV put on the agent.
#include "real_worker.h"
#include "sheet_fixture.h"
#include "worker_fixture.h"

#include "fleet/worker_fleet.h"
#include "vantoracore/conn_conf.h"

#include <QTemporaryDir>
#include <memory>

namespace vnt_test {

struct SheetWorkerCase {
    std::unique_ptr<SheetHarness> h;
    std::unique_ptr<ModalWatcher> watcher;
    QTemporaryDir temp;
    WorkerFixture workers;
    vantoracore::CloudNodePtr agent;
    std::shared_ptr<RecordingWorker> worker;
    std::unique_ptr<ScopedApiManager> scoped;

    // Once per suite: the log goes into temp and one agent named `name` starts; false when it does not.
    bool launch_agent(const QString& name) {
        use_test_log(temp);
        workers.init(false);
        agent = workers.launch(name);
        return bool(agent);
    }
    // Before each case: a fresh recording worker API, harness and watcher.
    void open_case() {
        worker = std::make_shared<RecordingWorker>();
        scoped = std::make_unique<ScopedApiManager>(worker);
        h = std::make_unique<SheetHarness>();
        watcher = std::make_unique<ModalWatcher>();
    }
    // After each case, the other way round, and the fleet as it was.
    void close_case() {
        watcher.reset();
        h.reset();
        scoped.reset();
        worker.reset();
        worker_fleet_glbl().testing_reset();
    }
    // A tab over `csv` put on the agent, opened and loaded there; null when any of it fails.
    WSTab* load_worker_csv(const QByteArray& csv, const QString& name) {
        const QString node_path = put_worker_csv(agent, csv);
        if (node_path.isEmpty()) return nullptr;
        WSTab* tab = h->make_tab(std::make_shared<vantoracore::NodeFileConnConf>(node_path), agent, name);
        tab->open();
        return SheetHarness::wait_loaded(tab, 30000);
    }
};

}  // namespace vnt_test
