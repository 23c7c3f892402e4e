// The local container road as a new user walks it, in the real main window on a real podman with the worker
// image of this build (a private configuration and storage: tests/podman_fixture.h): container support enabled
// in Settings > Container, Start New, Reload again and again, the application started again on the same home,
// the worker's files in the explorer, a file loaded into a worksheet there, an SQL step, Profile, a model built
// and registered, Predict with it, Deploy with "View code after export", the container killed and resumed (ready
// again by itself, its notebook page answering again through the tunnel), and Terminate leaving nothing behind.
// Every step checks what the user sees: the list's cells, the boxes, the tabs and the pages' answers.
#include "explorer_disk_fixture.h"
#include "podman_fixture.h"
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/thread_registry.h"
#include "base/tree_store_worker.h"
#include "dialogs/build_model_dialog.h"
#include "dialogs/code_export_dialog.h"
#include "dialogs/model_result_dialog.h"
#include "dialogs/predict_dialog.h"
#include "explorer/panel.h"
#include "explorer/explore_tab.h"
#include "explorer/folder_tree.h"
#include "explorer/worker_files.h"
#include "explorer/connection_tree.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_tab.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "settings/pref_dialog.h"
#include "settings/pref_pages.h"
#include "settings/pref_sections.h"
#include "sheet/sheet_pane.h"
#include "tabs/browser_tab.h"
#include "tabs/profile_pane.h"
#include "ui_ui_build_model_form.h"
#include "ui_ui_code_export_form.h"
#include "ui_ui_container_page_form.h"
#include "ui_ui_model_outcome_form.h"
#include "ui_ui_pref_dialog_form.h"
#include "ui_ui_predict_form.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/regions.h"
#include "vantoracore/step.h"
#include "vantoracore/tunnels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeView>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;
using vantoracore::CoreDef;

namespace {

bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

// One plain HTTP GET on 127.0.0.1 with a service's token header: the status (0: nothing answered) and body.
std::pair<int, QByteArray> http_get(int port, const QByteArray& path, const QByteArray& token, int redirects = 4) {
    QTcpSocket s;
    const QString what = QStringLiteral("GET ") + QString::fromLatin1(path);
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(10000), what)) return {0, {}};
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantora-Token: " + token + "\r\nConnection: close\r\n\r\n");
    const QByteArray all = vnt_test::read_to_close(s, vnt_test::ms(20000), what);
    const int status = all.startsWith("HTTP/1.") ? all.mid(9, 3).toInt() : 0;
    const QByteArray head = all.left(all.indexOf("\r\n\r\n"));
    // The notebook server sends the application's addresses on to its own routes: followed as a browser does.
    if (status >= 301 && status <= 308 && redirects > 0) {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("location:")) {
                const QUrl to = QUrl(QString::fromLatin1(line.mid(9).trimmed()));
                return http_get(port, to.path(QUrl::FullyEncoded).toLatin1() + (to.hasQuery() ? "?" + to.query(QUrl::FullyEncoded).toLatin1() : QByteArray()),
                                token, redirects - 1);
            }
    }
    return {status, all.mid(all.indexOf("\r\n\r\n") + 4)};
}

QStringList lines(const QByteArray& out) { return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

QByteArray sales_csv() {
    QByteArray csv = "city,qty\n";
    for (int i = 0; i < 3000; ++i) csv += "City" + QByteArray::number(i % 7) + "," + QByteArray::number(i) + "\n";
    return csv;
}

}  // namespace

class TestContainerRoad : public QObject, public vnt_test::MainWinDriver {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<vnt_test::PodmanFixture> podman;
    QString name, id;

    CloudAppManager& fleet() { return worker_fleet_glbl(); }
    CloudRegionPtr region() { return vantoracore::CloudRegions::get_local_container_region(); }
    CloudNodePtr node() { return id.isEmpty() || !region() ? nullptr : fleet().find_node_by_instance_id(id, region()); }

    QStringList texts(qsizetype from = 0) const {
        QStringList out;
        for (qsizetype i = from; i < watcher->boxes.size(); ++i) out << watcher->boxes[i].title + QStringLiteral(": ") + watcher->boxes[i].text;
        return out;
    }

    // The workers tab on the local container region, as the user picks it in the region box.
    CloudTab* workers_tab() {
        win->tab_deck->on_cloud();
        auto* tab = dynamic_cast<CloudTab*>(win->tab_deck->single_worker_tab);
        if (!tab || !region()) return tab;
        vnt_test::wait_for([&] { return tab->cloud_region_combo->findData(region()->hash_key()) >= 0; }, vnt_test::ms(30000), QStringLiteral("the region in the workers tab's chooser"));
        tab->cloud_region_combo->setCurrentIndex(tab->cloud_region_combo->findData(region()->hash_key()));
        return tab;
    }
    int row_of(CloudTab* tab, const QString& worker) const {
        QAbstractItemModel* model = tab->nodes_tree_view->model();
        for (int row = 0; model && row < model->rowCount(); ++row)
            if (model->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString() == worker) return row;
        return -1;
    }
    QString cell(CloudTab* tab, int column) const {
        const int row = row_of(tab, name);
        return row < 0 ? QString() : tab->nodes_tree_view->model()->index(row, column).data().toString();
    }
    bool act_on(CloudTab* tab, const QString& action) {
        const int row = row_of(tab, name);
        if (row < 0) return false;
        tab->nodes_tree_view->setCurrentIndex(tab->nodes_tree_view->model()->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME));
        tab->_find_action(action)->toolbar_action->trigger();
        return true;
    }
    Exp2Tab* explore_tab() const {
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* e = qobject_cast<Exp2Tab*>(t)) return e;
        return nullptr;
    }
    template <class T>
    QList<T*> tabs_of_kind() const {
        QList<T*> out;
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* k = dynamic_cast<T*>(t)) out << k;
        return out;
    }
    // The worker's row in the explorer's connections, clicked once it is enabled; the worker's files it opened.
    std::shared_ptr<Exp2WnFileConnMgr> open_worker_files(Exp2Tab* explore) {
        QTreeView* conns = explore->exp2_panel->conn_tree_widget->conn_tree_view;
        QModelIndex row;
        vnt_test::wait_for([&] {
            const QModelIndexList hits = conns->model() ? conns->model()->match(conns->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                                                  Qt::MatchExactly | Qt::MatchRecursive)
                                                        : QModelIndexList();
            row = hits.isEmpty() ? QModelIndex() : hits.first();
            return row.isValid() && (row.flags() & Qt::ItemIsEnabled);
        }, vnt_test::ms(60000), QStringLiteral("the worker's row enabled in the explorer's connections"));
        if (!row.isValid() || !(row.flags() & Qt::ItemIsEnabled)) return nullptr;
        conns->expand(row.parent());
        conns->scrollTo(row);
        QTest::mouseClick(conns->viewport(), Qt::LeftButton, {}, conns->visualRect(row).center());
        std::shared_ptr<Exp2WnFileConnMgr> files;
        vnt_test::wait_for([&] {
            files = std::dynamic_pointer_cast<Exp2WnFileConnMgr>(explore->exp2_panel_mgr->current_conn_mgr());
            return files != nullptr;
        }, vnt_test::ms(60000), QStringLiteral("the worker's files opened in the explorer"));
        return files;
    }
    // `bytes` in the container home's data folder through the application's upload; its worker path.
    QString upload(const QString& file, const QByteArray& bytes) {
        const QString src = dir.filePath(QStringLiteral("up"));
        QDir().mkpath(src);
        QFile f(src + QLatin1Char('/') + file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return {};
        f.close();
        vantoracore::FileTransferDef up;
        up.source_conn_conf = std::make_shared<vantoracore::LocalFileConnConf>();
        up.target_conn_conf = std::make_shared<vantoracore::NodeFileConnConf>();
        up.source_path_list = {f.fileName()};
        up.source_path_to_cut = src;
        up.target_dir_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data");
        up.target_node = node();
        vantoracore::FileTransferManager(up).transfer();
        return up.target_dir_path + QLatin1Char('/') + file;
    }
    // The worksheets on the container, as the explorer opened them: the sales file's, then the churn file's.
    QPointer<WSTab> sales_tab, churn_tab;
    WSTab* sheet() const { return churn_tab ? churn_tab.data() : sales_tab.data(); }
    // The worksheet tab that is not among `before`.
    WSTab* new_sheet(const QList<WSTab*>& before) const {
        for (WSTab* t : tabs_of_kind<WSTab>())
            if (!before.contains(t)) return t;
        return nullptr;
    }
    void key_on_grid(WSTab* tab, Qt::Key key) {
        vnt_test::wait_for([] { return !QApplication::activeModalWidget(); }, vnt_test::ms(20000), QStringLiteral("no modal dialog open"));
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        win->activateWindow();
        QWidget* target = win.get();
        if (tab->ui->table_view->isVisible()) {
            tab->ui->table_view->setFocus();
            if (QTest::qWaitFor([tab] { return tab->ui->table_view->hasFocus(); }, vnt_test::ms(5000))) target = tab->ui->table_view;
        }
        QTest::keyClick(target, key, Qt::ControlModifier);
    }
    ExtSvcTab* notebook_tab() const { return service_tab(QStringLiteral("jupyter_lab")); }
    // The page tab of a service once its tunnel job has ended.
    ExtSvcTab* service_tab(const QString& svc) const {
        for (ExtSvcTab* t : tabs_of_kind<ExtSvcTab>())
            if (t->svc_name == svc && !t->local_url.isEmpty() &&
                (!t->create_tunnel_for_ext_svc_thread || t->create_tunnel_for_ext_svc_thread->isFinished()))
                return t;
        return nullptr;
    }
    // The page of a service tab through its tunnel, with the service's token as the application sends it.
    std::pair<int, QByteArray> page_of(ExtSvcTab* tab, const QByteArray& path = "/") {
        const QUrl url(tab->local_url);
        if (!url.isValid() || url.port() <= 0 || !node()) return {0, {}};
        QByteArray token;
        try {
            token = vantoracore::TCPTunnel::service_token(tab->svc_name, *node());
        } catch (const vantoracore::CoreError&) {
            return {0, {}};  // the worker is not running: no token to read, nothing to answer
        }
        return http_get(url.port(), path, token);
    }
    // Deploy through the real dialog, its template and engine boxes ticked as a user ticks them, "View code after
    // export" on; true once the export job has ended.
    bool deploy(WSTab* tab, QCheckBox* Ui::ui_code_export_form::*template_box, QCheckBox* Ui::ui_code_export_form::*engine_box,
                const QString& name) {
        on_dialog = [template_box, engine_box, name](QWidget* w) {
            auto* dialog = qobject_cast<CodeExportDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            Ui::ui_code_export_form& ui = *dialog->ui;
            for (QCheckBox* box : {ui.*template_box, ui.*engine_box})
                if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton);
            ui.export_name_edit->setText(name);
            ui.view_exported_code_check->setChecked(true);
            dialog->accept();
        };
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        tab->_find_action(QStringLiteral("export_code"))->toolbar_action->trigger();
        const bool ended = QTest::qWaitFor([&] { return tab->export_code_thread; }, vnt_test::ms(20000)) &&
                           QTest::qWaitFor([&] { return !tab->export_code_thread || tab->export_code_thread->isFinished(); },
                                           vnt_test::ms(180000));
        on_dialog = nullptr;
        return ended;
    }

    // Ctrl+P with the registered model by its name as the user registered it; true once the column came and no
    // box spoke of steps out of sync or of code to approve.
    bool predict(WSTab* tab, const QString& column) {
        const qsizetype before = watcher->boxes.size();
        const QString uri = QStringLiteral("models:/") + model_name + QStringLiteral("/latest");
        on_dialog = [uri, column](QWidget* w) {
            auto* d = qobject_cast<PredictDialog*>(w);
            if (!d) return static_cast<QDialog*>(w)->reject();
            QPointer<PredictDialog> dialog(d);
            QTimer::singleShot(0, d, [dialog, uri, column] {
                if (!dialog) return;
                QTest::keyClicks(dialog->ui->model_path_line_edit, uri);
                QTest::mouseClick(dialog->ui->load_model_button, Qt::LeftButton);
                auto* poll = new QTimer(dialog);
                QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll, column] {
                    if (!dialog->ui->load_model_button->isEnabled()) return;
                    poll->stop();
                    dialog->ui->predicted_label_name_line_edit->setText(column);
                    QTest::mouseClick(dialog->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
                });
                poll->start(50);
            });
        };
        key_on_grid(tab, Qt::Key_P);
        const bool came = QTest::qWaitFor([&] { return tab->wsm->ws()->df().columns().contains(column); }, vnt_test::ms(120000));
        on_dialog = nullptr;
        const QString shown = texts(before).join(QLatin1Char('|'));
        if (!came) {
            QStringList kinds;
            for (const vantoracore::Step& st : tab->wsm->ws()->step_list()) kinds << vantoracore::step_type_name(st.step_type);
            qWarning("no %s column in %s (%s; steps %s; current tab %s): %s", qPrintable(column), qPrintable(tab->tab_name()),
                     qPrintable(tab->wsm->ws()->df().columns().join(QLatin1Char(','))), qPrintable(kinds.join(QLatin1Char(','))),
                     qPrintable(win->tab_deck->get_current_tab() ? win->tab_deck->get_current_tab()->tab_name() : QString()),
                     qPrintable(shown));
        }
        return came && vnt_test::settled(tab, 60000) && tab->wsm->ws()->step_list().back().step_type == vantoracore::StepType::NODE_PREDICT &&
               !shown.contains(QStringLiteral("out of sync")) && !shown.contains(QStringLiteral("was not written or approved")) &&
               !shown.contains(QStringLiteral("custom code"));
    }
    QString model_name;

    // Holds 127.0.0.1:8080 from Start New until the workflow page has answered.
    QProcess port_holder;
    static bool port_free(int port) {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }

    bool require_worker() {
        if (node() && node()->ready) return true;
        qWarning("no ready container worker: an earlier case failed");
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        podman = std::make_unique<vnt_test::PodmanFixture>();
        if (!podman->why_not.isEmpty()) QSKIP(qPrintable(podman->why_not));
        podman->remember_host(vantoracore::ContainerProvider::WORKER_UID);
        const QString loaded = podman->load_worker_image();
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        prepare_application(dir);
        vantoracore::core_conf_glbl().set_cloud__local_container_enabled(false);
        start_window();
        // Questions are answered Yes (no exported workbook is opened); other boxes are closed.
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Export completed") ? QMessageBox::No : QMessageBox::Yes;
        };
    }
    void cleanupTestCase() {
        port_holder.kill();
        port_holder.waitForFinished(vnt_test::ms(5000));
        vnt_test::wait_for(no_jobs_running, vnt_test::ms(60000), QStringLiteral("no job running"));
        if (CloudNodePtr n = node()) vantoracore::api_manager_glbl().terminate_node({n});
        if (win) close_window();
        fleet().testing_reset();
        podman.reset();
    }

    // Whatever the case ran in the container left the host as it was: its /dev/null first, engine or not.
    void cleanup() {
        const QString null = vnt_test::PodmanFixture::null_device_damage();
        QVERIFY2(null.isEmpty(), qPrintable(null));
        if (!podman || !podman->why_not.isEmpty()) return;
        const QString damage = podman->host_damage(vantoracore::ContainerProvider::containers_dir(), vantoracore::ContainerProvider::WORKER_UID);
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
    }

    // Settings > Container as a new user finds it: unticked, no engine state; ticked, the engine installed here
    // is chosen, its state shows with a mark only when it runs; Save stores both.
    void enable_container_support() {
        // podman answers here; docker is chosen first only where its daemon runs.
        const bool docker_daemon = !qEnvironmentVariableIsEmpty("DOCKER_HOST") || QFileInfo::exists(QStringLiteral("/var/run/docker.sock")) ||
                                   QFileInfo::exists(QStringLiteral("/run/docker.sock"));
        const QString expected_engine = docker_daemon && !QStandardPaths::findExecutable(QStringLiteral("docker")).isEmpty()
                                            ? QStringLiteral("Docker")
                                            : QStringLiteral("Podman");
        QStringList seen;
        on_dialog = [&](QWidget* w) {
            auto* dialog = qobject_cast<SettingsDialog*>(w);
            if (!dialog || !dialog->container_tab) return static_cast<QDialog*>(w)->reject();
            dialog->ui->tab_holder->setCurrentWidget(dialog->container_tab);
            SettingsContainerWidget* page = dialog->container_tab->container_conf_widget;
            seen << QStringLiteral("engine=") + page->ui->container_eng_combo->currentText();
            seen << QStringLiteral("unticked state shown=%1").arg(!page->ui->container_not_ready_widget->isHidden() ||
                                                                   !page->ui->container_header_ok_img_label->isHidden());
            page->ui->enable_containers_check->click();
            seen << QStringLiteral("ticked=%1").arg(page->ui->enable_containers_check->isChecked());
            if (page->ui->container_eng_combo->currentText() != QLatin1String("Podman"))
                page->ui->container_eng_combo->setCurrentText(QStringLiteral("Podman"));
            // The engine's check runs as a job: Save once the page shows its state (Cancel after a minute).
            auto* poll = new QTimer(dialog);
            auto since = std::make_shared<QElapsedTimer>();
            since->start();
            QPointer<SettingsDialog> alive(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&seen, alive, page, poll, since] {
                if (!alive) return;
                if (page->ui->container_ready_label->isHidden()) {
                    if (since->elapsed() < vnt_test::ms(60000)) return;
                    poll->stop();
                    seen << QStringLiteral("the engine's state never showed");
                    return alive->reject();
                }
                poll->stop();
                seen << QStringLiteral("mark=%1").arg(!page->ui->container_header_ok_img_label->isHidden());
                seen << QStringLiteral("not running shown=%1").arg(!page->ui->container_not_ready_widget->isHidden());
                QTest::mouseClick(alive->ui->button_box->button(QDialogButtonBox::Save), Qt::LeftButton);
            });
            poll->start(50);
        };
        win->action_settings->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(vantoracore::core_conf_glbl().cloud__local_container_enabled(), qPrintable(seen.join(QLatin1Char('|'))),
                                  60000);
        on_dialog = nullptr;
        QCOMPARE(seen.value(0), QStringLiteral("engine=") + expected_engine);
        QCOMPARE(seen.value(1), QStringLiteral("unticked state shown=0"));
        QCOMPARE(seen.value(2), QStringLiteral("ticked=1"));
        QCOMPARE(seen.value(3), QStringLiteral("mark=1"));
        QCOMPARE(seen.value(4), QStringLiteral("not running shown=0"));
        QCOMPARE(vantoracore::core_conf_glbl().container__engine(), QStringLiteral("podman"));
        QVERIFY(region());
    }

    // Start New on the container region: the container runs and the list says "Ready!", with the container's
    // own limits as its figures. 127.0.0.1:8080 is held by another process meanwhile (and until the workflow page
    // has answered): no box warns of the workflow service's port, since its page's tunnel takes another one.
    void start_new_turns_ready() {
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        port_holder.start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import socket, time\n"
                                                                "s = socket.socket()\n"
                                                                "while True:\n"
                                                                "    try:\n        s.bind(('127.0.0.1', 8080)); break\n"
                                                                "    except OSError:\n        time.sleep(0.1)\n"
                                                                "s.listen(1); print('holding', flush=True); time.sleep(3600)\n")});
        VNT_VERIFY_WAIT(vnt_test::wait_started(port_holder, vnt_test::ms(10000)));
        QTRY_VERIFY2_WITH_TIMEOUT(port_holder.canReadLine(), "127.0.0.1:8080 never came free to be held", 120000);
        QVERIFY2(!port_free(8080), "127.0.0.1:8080 is free");
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const qsizetype before = watcher->boxes.size();
        tab->_find_action(QStringLiteral("launch"))->toolbar_action->trigger();
        QStringList ids;
        QTRY_VERIFY2_WITH_TIMEOUT((ids = lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--no-trunc")}).out))
                                          .size() == 1,
                                  qPrintable(texts(before).join(QLatin1Char('|'))), 60000);
        id = ids.first();
        QTRY_VERIFY2_WITH_TIMEOUT(tab->nodes_tree_view->model()->rowCount() == 1 &&
                                      tab->nodes_tree_view->model()->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_READY).data() ==
                                          QStringLiteral("Ready!"),
                                  qPrintable(texts(before).join(QLatin1Char('|'))), 120000);
        name = tab->nodes_tree_view->model()->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString();
        QVERIFY2(texts(before).join(QLatin1Char('|')).contains(QStringLiteral("Starting your Ruzid Ivedur.")),
                 qPrintable(texts(before).join(QLatin1Char('|'))));
        QVERIFY2(!texts(before).join(QLatin1Char('|')).contains(QStringLiteral("might not work")),
                 qPrintable(texts(before).join(QLatin1Char('|'))));
        const vantoracore::CloudInstanceTypeDef type = vantoracore::ContainerProvider::machine_type();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_CPU_CORES).toDouble(), type.cpu_cores, 30000);
        QVERIFY2(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_TOTAL_MEM).startsWith(QString::number(type.memory_gb)),
                 qPrintable(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_TOTAL_MEM)));
    }

    // Reload three times: the worker stays "Ready!" after each listing.
    void reload_keeps_it_ready() {
        QVERIFY(require_worker());
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            QCOMPARE(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"));
            QCOMPARE(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("running"));
        }
    }

    // The application closed and started again on the same home: the new window lists the running container and
    // it turns "Ready!" by itself (its agent is asked; the new run's record starts without readiness).
    void restart_of_the_application_keeps_it_ready() {
        QVERIFY(require_worker());
        close_window();
        fleet().testing_reset();
        vantoracore::cloud_manager_glbl().mark_not_ready(*node(), true);
        QVERIFY(!node()->ready);
        start_window();
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Export completed") ? QMessageBox::No : QMessageBox::Yes;
        };
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
        QVERIFY(node() && node()->ready);
    }

    // The worker's files in the explorer: the uploaded file is listed there, and a double-click opens it in a
    // worksheet loaded on the container.
    void open_the_workers_files_and_load_a_file() {
        QVERIFY(require_worker());
        const QByteArray csv = sales_csv();
        QCOMPARE(upload(QStringLiteral("sales.csv"), csv), CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv"));
        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        const std::shared_ptr<Exp2WnFileConnMgr> files = open_worker_files(explore);
        QVERIFY2(files, qPrintable(texts().join(QLatin1Char('|'))));
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/data");
        const QString file = folder + QStringLiteral("/sales.csv");
        QVERIFY(QTest::qWaitFor([&] {
            const QModelIndex at = vnt_test::disk_row(files->tree_nav_widget(), folder);
            if (at.isValid()) files->tree_nav_widget()->navigate_tree_view->expand(at);
            return vnt_test::disk_row(files->tree_nav_widget(), file).isValid();
        }, vnt_test::ms(60000)));
        const QList<WSTab*> sheets_before = tabs_of_kind<WSTab>();
        QVERIFY(vnt_test::double_click_disk_row(files->tree_nav_widget(), file));
        QTRY_VERIFY2_WITH_TIMEOUT(new_sheet(sheets_before), qPrintable(texts().join(QLatin1Char('|'))), 60000);
        sales_tab = new_sheet(sheets_before);
        WSTab* tab = sales_tab;
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, 120000));
        QVERIFY(vnt_test::settled(tab, 120000));
        QVERIFY(tab->wsm->node() && tab->wsm->node()->instance_id == id);
        QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"city", "qty"}));
        QCOMPARE(tab->grid_model->rowCount(), 3000);
    }

    // An SQL step the user writes runs on the container; Profile writes its report there over every row.
    void sql_step_and_profile() {
        QVERIFY(require_worker());
        WSTab* tab = sheet();
        QVERIFY(tab);
        tab->apply_custom_code(QStringLiteral("SELECT city, SUM(qty) AS total, COUNT(*) AS n FROM sales GROUP BY city ORDER BY city"),
                               true, QStringLiteral("sales"));
        QVERIFY(vnt_test::settled(tab, 120000));
        QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"city", "total", "n"}));
        QCOMPARE(tab->grid_model->rowCount(), 7);
        QCOMPARE(tab->wsm->ws()->step_list().back().step_type, vantoracore::StepType::NODE_RUN_SQL);
        // The user's own SQL is never asked about.
        QVERIFY(!texts().join(QLatin1Char('|')).contains(QStringLiteral("custom code")));

        const int before = int(win->tab_deck->tab_list.size());
        tab->_find_action(QStringLiteral("profile"))->popup_action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(int(win->tab_deck->tab_list.size()) > before, qPrintable(texts().join(QLatin1Char('|'))), 120000);
        auto* profile = dynamic_cast<ProfileTab*>(win->tab_deck->tab_list.last());
        QVERIFY(profile);
        QTRY_VERIFY2_WITH_TIMEOUT(profile->profile_to_display.has_value(), qPrintable(texts().join(QLatin1Char('|'))), 180000);
        QFile report(*profile->profile_to_display);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QRegularExpression rows(QStringLiteral("<tr data-stat=\"rows\"><th>[^<]*</th><td>([^<]*)</td></tr>"));
        QCOMPARE(rows.match(QString::fromUtf8(report.readAll())).captured(1), QStringLiteral("7"));
        win->tab_holder->setCurrentWidget(tab->tab_widget);
    }

    // Ctrl+M builds a model on the container and registers it under a name with a space; Ctrl+P finds it by
    // that name ("models:/<name as shown>/latest") and predicts there.
    void model_build_register_and_predict() {
        QVERIFY(require_worker());
        QByteArray csv = "x1,x2,y\n";
        for (int i = 0; i < 200; ++i)
            csv += QByteArray::number(i % 13) + "," + QByteArray::number((i * 7) % 11) + "," + QByteArray::number((i % 13) > 6 ? 1 : 0) + "\n";
        const QString path = upload(QStringLiteral("churn.csv"), csv);
        QVERIFY(!path.isEmpty());
        WSTab* tab = sheet();
        QVERIFY(tab);
        // The churn file in a worksheet of its own on the container, opened as the explorer opens one.
        Exp2Tab* explore = explore_tab();
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        const std::shared_ptr<Exp2WnFileConnMgr> files = std::dynamic_pointer_cast<Exp2WnFileConnMgr>(explore->exp2_panel_mgr->current_conn_mgr());
        QVERIFY(files);
        files->refresh();
        QVERIFY(QTest::qWaitFor([&] {
            const QModelIndex at = vnt_test::disk_row(files->tree_nav_widget(), CoreDef::NODE_HOME_PATH + QStringLiteral("/data"));
            if (at.isValid()) files->tree_nav_widget()->navigate_tree_view->expand(at);
            return vnt_test::disk_row(files->tree_nav_widget(), path).isValid();
        }, vnt_test::ms(60000)));
        const QList<WSTab*> sheets_before = tabs_of_kind<WSTab>();
        QVERIFY(vnt_test::double_click_disk_row(files->tree_nav_widget(), path));
        QTRY_VERIFY_WITH_TIMEOUT(new_sheet(sheets_before), 60000);
        churn_tab = new_sheet(sheets_before);
        tab = churn_tab;
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, 120000));
        QVERIFY(vnt_test::settled(tab, 120000));

        QStringList seen;
        vantoracore::ModelConfig built;
        on_dialog = [&](QWidget* w) {
            seen << QString::fromLatin1(w->metaObject()->className());
            if (auto* dialog = qobject_cast<BuildModelDialog*>(w)) {
                dialog->ui->target_combo->setCurrentIndex(dialog->ui->target_combo->findData(QStringLiteral("y")));
                dialog->ui->limit_models_edit->setText(QStringLiteral("lr"));
                dialog->ui->build_excel_check->setChecked(false);
                return dialog->accept();
            }
            if (auto* result = qobject_cast<ModelResultDialog*>(w)) {
                built = result->model_config;
                result->ui->mlflow_register_model_check->setChecked(true);
                result->ui->download_xl_check->setChecked(false);
                result->ui->mlflow_check->setChecked(false);
                result->ui->jupyter_check->setChecked(false);
                return result->accept();
            }
            static_cast<QDialog*>(w)->reject();
        };
        key_on_grid(tab, Qt::Key_M);
        QTRY_VERIFY2_WITH_TIMEOUT(seen.contains(QStringLiteral("ModelResultDialog")),
                                  qPrintable(seen.join(QLatin1Char(',')) + QLatin1Char('|') + texts().join(QLatin1Char('|'))), 240000);
        QCOMPARE(built.state, CoreDef::MODEL_STATE_COMPLETED);
        QTRY_VERIFY_WITH_TIMEOUT(podman->podman({QStringLiteral("exec"), id, QStringLiteral("test"), QStringLiteral("-f"),
                                                 QStringLiteral("/home/ubuntu/.vantora/registry/") + built.short_model_name +
                                                     QStringLiteral("/1/model.json")})
                                     .ok(),
                                 60000);
        QVERIFY(vnt_test::settled(tab, 60000));

        model_name = built.model_name;
        QVERIFY(predict(tab, QStringLiteral("predicted")));
    }

    // A step that fails on the container, then Predict: the worksheet's steps go again by themselves, and the
    // user's own SQL step is never asked about.
    void a_failed_step_does_not_block_predict() {
        QVERIFY(require_worker());
        WSTab* tab = sheet();
        QVERIFY(tab && !model_name.isEmpty());
        const qsizetype before = watcher->boxes.size();
        tab->apply_custom_code(QStringLiteral("SELECT no_such_column FROM churn"), true, QStringLiteral("churn"));
        QVERIFY(vnt_test::settled(tab, 120000));
        QTRY_VERIFY2_WITH_TIMEOUT(texts(before).join(QLatin1Char('|')).contains(QStringLiteral("Step 1 (Run SQL) failed")),
                                  qPrintable(texts(before).join(QLatin1Char('|'))), 60000);
        QVERIFY(predict(tab, QStringLiteral("predicted_again")));
    }

    // Deploy with "View code after export": the notebook is written on the container and its page opens in a
    // tab that answers through the tunnel.
    void deploy_and_view_code_after_export() {
        QVERIFY(require_worker());
        WSTab* tab = sheet();
        QVERIFY(tab);
        const qsizetype before = watcher->boxes.size();
        QVERIFY(deploy(tab, &Ui::ui_code_export_form::jupyterCheckBox, &Ui::ui_code_export_form::pandasCheckBox,
                       QStringLiteral("road_flow")));
        QTRY_VERIFY2_WITH_TIMEOUT(texts(before).join(QLatin1Char('|')).contains(QStringLiteral("Code export completed.")),
                                  qPrintable(texts(before).join(QLatin1Char('|'))), 60000);
        const auto found = podman->podman({QStringLiteral("exec"), id, QStringLiteral("find"), QStringLiteral("/home/ubuntu"), QStringLiteral("-name"),
                                           QStringLiteral("*.ipynb"), QStringLiteral("-path"), QStringLiteral("*road_flow*")});
        QVERIFY2(!lines(found.out).isEmpty(), found.err.constData());
        QTRY_VERIFY2_WITH_TIMEOUT(notebook_tab(), qPrintable(texts(before).join(QLatin1Char('|'))), 60000);
        ExtSvcTab* page = notebook_tab();
        QVERIFY(page->local_url.contains(QStringLiteral("road_flow")));
        // The exported notebook's own address answers through the tunnel, with the notebook in it.
        const QUrl opened(page->local_url);
        const QByteArray address = opened.path(QUrl::FullyEncoded).toLatin1();
        QTRY_COMPARE_WITH_TIMEOUT(page_of(page, address).first, 200, 30000);
        QVERIFY2(page_of(page, address).second.contains("road_flow"), address.constData());
    }

    // The workers tab's MLflow and Airflow buttons open the tracking and workflow pages, which answer through
    // their tunnels with the service's token.
    void tracking_and_workflow_pages_answer() {
        QVERIFY(require_worker());
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        for (const QString svc : {QStringLiteral("mlflow"), QStringLiteral("airflow")}) {
            const qsizetype before = watcher->boxes.size();
            QVERIFY(act_on(tab, svc));
            QTRY_VERIFY2_WITH_TIMEOUT(service_tab(svc), qPrintable(svc + QStringLiteral(": ") + texts(before).join(QLatin1Char('|'))),
                                      60000);
            ExtSvcTab* page = service_tab(svc);
            // The page may open while the service in the container still starts (a loaded machine): it answers
            // within the same bound as the notebook's page above.
            QTRY_COMPARE_WITH_TIMEOUT(page_of(page).first, 200, 30000);
            const auto [status, body] = page_of(page);
            QVERIFY2(status == 200, qPrintable(svc + QStringLiteral(": ") + QString::number(status)));
            // The tracking page lists the model registered above; the workflow page its DAG list.
            QVERIFY2(!body.isEmpty(), qPrintable(svc));
            if (svc == QLatin1String("mlflow")) QVERIFY2(body.contains(model_name.toUtf8()), body.left(2000).constData());
            // 8080 is still held by another process: the workflow page answers on a port of its own.
            if (svc == QLatin1String("airflow")) {
                QVERIFY(!port_free(8080));
                QVERIFY2(QUrl(page->local_url).port() != 8080, qPrintable(page->local_url));
            }
        }
        port_holder.kill();
        port_holder.waitForFinished(5000);
    }

    // Deploy with the workflow template on Dask: the workflow page the application opens for the export's name
    // answers with that workflow, not "Not found".
    void deploy_a_workflow_opens_its_page() {
        QVERIFY(require_worker());
        WSTab* tab = sheet();
        QVERIFY(tab);
        const qsizetype before = watcher->boxes.size();
        QVERIFY(deploy(tab, &Ui::ui_code_export_form::airflowCheckBox, &Ui::ui_code_export_form::daskCheckBox,
                       QStringLiteral("road_dag")));
        const auto dag_tab = [&]() -> ExtSvcTab* {
            for (ExtSvcTab* t : tabs_of_kind<ExtSvcTab>())
                if (t->svc_name == QLatin1String("airflow") && t->local_url.contains(QStringLiteral("/dags/road_dag/graph")) &&
                    (!t->create_tunnel_for_ext_svc_thread || t->create_tunnel_for_ext_svc_thread->isFinished()))
                    return t;
            return nullptr;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(dag_tab(), qPrintable(texts(before).join(QLatin1Char('|'))), 90000);
        ExtSvcTab* page = dag_tab();
        const QByteArray address = QUrl(page->local_url).path(QUrl::FullyEncoded).toLatin1();
        QTRY_COMPARE_WITH_TIMEOUT(page_of(page, address).first, 200, 30000);
        const QByteArray body = page_of(page, address).second;
        QVERIFY2(body.contains("road_dag") && body.contains("run_pipeline"), body.left(2000).constData());
    }

    // podman kill, then Resume: the list says the worker stopped, then "Ready!" again by itself, and the open
    // notebook tab reaches the notebook again through its tunnel (the service started again).
    void kill_and_resume_reconnects_the_notebook() {
        QVERIFY(require_worker());
        ExtSvcTab* page = notebook_tab();
        QVERIFY(page);
        const int port = QUrl(page->local_url).port();
        QCOMPARE(page_of(page).first, 200);
        QVERIFY(podman->podman({QStringLiteral("kill"), id}).ok());
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 60000);
        QVERIFY(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_READY) != QStringLiteral("Ready!"));
        QCOMPARE(page_of(page).first, 0);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const qsizetype before_resume = watcher->boxes.size();
        QVERIFY(act_on(tab, QStringLiteral("start")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
        // The tab reconnects by itself, at the same address.
        QTRY_COMPARE_WITH_TIMEOUT(page_of(page).first, 200, 60000);
        QCOMPARE(QUrl(page->local_url).port(), port);
        // Pages shown in the system browser are not opened once more, each with its box, when their tunnels return.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const QString shown = texts(before_resume).join(QLatin1Char('|'));
        QVERIFY2(!shown.contains(QStringLiteral("in your browser")), qPrintable(shown));
    }

    // Deploy (pandas and the Python library) as soon as the list reads Ready after a podman kill and Resume: the
    // worksheet reconnects on the readiness the fleet reads, so the export finds a session; asked while it
    // still reconnects, it says so and works once it has; never "Could not export code." nor a lost connection.
    void deploy_right_after_kill_and_resume() {
        QVERIFY(require_worker());
        WSTab* ws = sheet();
        QVERIFY(ws);
        QVERIFY(vnt_test::settled(ws, vnt_test::ms(120000)));
        QVERIFY(podman->podman({QStringLiteral("kill"), id}).ok());
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const qsizetype before = watcher->boxes.size();
        QElapsedTimer since;
        since.start();
        QVERIFY(act_on(tab, QStringLiteral("start")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
        qInfo("Resume to Ready: %lld ms", static_cast<long long>(since.elapsed()));
        on_dialog = [](QWidget* w) {
            auto* dialog = qobject_cast<CodeExportDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            Ui::ui_code_export_form& ui = *dialog->ui;
            for (QCheckBox* box : {ui.pythonLibCheckBox, ui.pandasCheckBox})
                if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton);
            ui.export_name_edit->setText(QStringLiteral("road_after_resume"));
            ui.view_exported_code_check->setChecked(false);
            dialog->accept();
        };
        const auto end = qScopeGuard([&] { on_dialog = nullptr; });
        bool exported = false;
        for (int attempt = 0; attempt < 3 && !exported; ++attempt) {
            const qsizetype asked = watcher->boxes.size();
            const QPointer<ExportCodeThread> previous = ws->export_code_thread;
            win->tab_holder->setCurrentWidget(ws->tab_widget);
            QAction* export_code = ws->_find_action(QStringLiteral("export_code"))->toolbar_action;
            // While the worksheet reconnects its commands are off, as the toolbar shows: the user waits for it.
            if (!export_code->isEnabled()) {
                QElapsedTimer waited;
                waited.start();
                QVERIFY(vnt_test::settled(ws, vnt_test::ms(120000)));
                qInfo("Deploy waited %lld ms for the reconnect", static_cast<long long>(waited.elapsed()));
                QTRY_VERIFY_WITH_TIMEOUT(export_code->isEnabled(), 30000);
            }
            export_code->trigger();
            const auto told_reconnecting = [&] { return texts(asked).join(QLatin1Char('|')).contains(QStringLiteral("is reconnecting")); };
            QTRY_VERIFY_WITH_TIMEOUT(told_reconnecting() ||
                                         (ws->export_code_thread && ws->export_code_thread != previous &&
                                          ws->export_code_thread->isFinished() && ws->ready()),
                                     180000);
            if (told_reconnecting()) {
                QVERIFY(vnt_test::settled(ws, vnt_test::ms(60000)));
                continue;
            }
            exported = true;
        }
        const QString shown = texts(before).join(QLatin1Char('|'));
        QVERIFY2(exported, qPrintable(shown));
        QTRY_VERIFY2_WITH_TIMEOUT(texts(before).join(QLatin1Char('|')).contains(QStringLiteral("Code export completed.")),
                                  qPrintable(texts(before).join(QLatin1Char('|'))), 60000);
        QVERIFY2(!shown.contains(QStringLiteral("Could not export code.")) && !shown.contains(QStringLiteral("Lost the connection")),
                 qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("back online after")), qPrintable(shown));
        QCOMPARE(texts(before).filter(QRegularExpression(QStringLiteral("^Ruzid Ivedur ready: "))).size(), 1);
    }

    // After the kill and Resume the worksheet's session on the container is gone: Predict and Profile work again
    // (the session is made anew and the steps sent again by themselves).
    void the_worksheet_works_again_after_resume() {
        QVERIFY(require_worker());
        WSTab* tab = sheet();
        QVERIFY(tab);
        // The worksheet reconnects by itself once the list reads its worker ready; a user waits for that as the
        // tab shows it (a key pressed while it reloads is not a command).
        QVERIFY(vnt_test::settled(tab, vnt_test::ms(120000)));
        QVERIFY(predict(tab, QStringLiteral("predicted_after_resume")));
        const int before = int(win->tab_deck->tab_list.size());
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        tab->_find_action(QStringLiteral("profile"))->popup_action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(int(win->tab_deck->tab_list.size()) > before, qPrintable(texts().join(QLatin1Char('|'))), 120000);
        auto* profile = dynamic_cast<ProfileTab*>(win->tab_deck->tab_list.last());
        QVERIFY(profile);
        QTRY_VERIFY2_WITH_TIMEOUT(profile->profile_to_display.has_value(), qPrintable(texts().join(QLatin1Char('|'))), 180000);
    }

    // Whether one of this process's own sockets listens on 127.0.0.1:<port> (/proc/net/tcp by socket inode).
    static bool listening_here(int port) {
        QSet<QByteArray> mine;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.contains(QLatin1String("socket:[")))
                mine.insert(target.section(QLatin1Char('['), 1).chopped(1).toLatin1());
        }
        QFile tcp(QStringLiteral("/proc/self/net/tcp"));
        if (!tcp.open(QIODevice::ReadOnly)) return false;
        const QByteArray hex_port = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray& line : tcp.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 10 || f[3] != "0A") continue;  // LISTEN
            if (f[1].endsWith(":" + hex_port) && mine.contains(f[9])) return true;
        }
        return false;
    }

    // Terminate: no container, no token folder, no tunnel and no process of the storage are left.
    void terminate_leaves_nothing() {
        QVERIFY(require_worker());
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        const QString token_folder = vantoracore::ContainerProvider::containers_dir() + QLatin1Char('/') + node()->uuid;
        QVERIFY(QFileInfo::exists(token_folder + QStringLiteral("/token")));
        ExtSvcTab* page = notebook_tab();
        const int port = page ? QUrl(page->local_url).port() : 0;
        if (port > 0) QVERIFY(listening_here(port));
        for (WSTab* sheet_tab : tabs_of_kind<WSTab>()) QVERIFY(vnt_test::settled(sheet_tab, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(act_on(tab, QStringLiteral("terminate")));
        QTRY_VERIFY_WITH_TIMEOUT(lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq")}).out).isEmpty(), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) < 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(!QFileInfo::exists(token_folder));
        QVERIFY(QDir(vantoracore::ContainerProvider::containers_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(lines(podman->podman({QStringLiteral("volume"), QStringLiteral("ls"), QStringLiteral("-q")}).out).isEmpty());
        // This process listens on the tunnel's port no more (another program on the machine may take the port
        // once it is free, so a plain connect would not tell).
        if (port > 0) QTRY_VERIFY_WITH_TIMEOUT(!listening_here(port), 30000);
        id.clear();
    }
};

VNT_TEST_MAIN(TestContainerRoad)
#include "test_container_road.moc"
