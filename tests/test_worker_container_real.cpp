// The local container road on a real podman with the worker image of this build, in the real main window: the
// container settings page lists the image, a refused listing and a refused pull say so in the application's
// words, the workers tab's Start New runs a container that turns ready, files travel to and from it, a
// worksheet bound to it loads and runs an SQL step, its notebook and tracking pages answer through the tunnels,
// and Stop, Resume and Terminate act on the container. Nothing is left: no container, volume, token file or
// process, and the storage is private to the suite (tests/podman_fixture.h).
#include "notebook_resume.h"
#include "podman_fixture.h"
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/activity_log_dialog.h"
#include "base/thread_registry.h"
#include "dialogs/build_model_dialog.h"
#include "dialogs/code_export_dialog.h"
#include "dialogs/model_result_dialog.h"
#include "dialogs/predict_dialog.h"
#include "dialogs/xl_prep_dialog.h"
#include "file_dialog_answer.h"
#include "base/tree_store_worker.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_tab.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "tabs/profile_pane.h"
#include "settings/pref_pages.h"
#include "ui_ui_build_model_form.h"
#include "ui_ui_code_export_form.h"
#include "ui_ui_container_page_form.h"
#include "ui_ui_model_outcome_form.h"
#include "ui_ui_predict_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/regions.h"
#include "vantoracore/step.h"
#include "vantoracore/tunnels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QUuid>
#include <QScopeGuard>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeView>

#include <csignal>
#include <sys/stat.h>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

namespace {

bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

int row_of(CloudTab* tab, const QString& name) {
    QAbstractItemModel* model = tab->nodes_tree_view->model();
    for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString() == name) return row;
    return -1;
}

QString cell(CloudTab* tab, const QString& name, int column) {
    const int row = row_of(tab, name);
    return row < 0 ? QString() : tab->nodes_tree_view->model()->index(row, column).data().toString();
}

bool act_on(CloudTab* tab, const QString& name, const QString& action) {
    const int row = row_of(tab, name);
    if (row < 0) return false;
    tab->nodes_tree_view->setCurrentIndex(tab->nodes_tree_view->model()->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME));
    tab->_find_action(action)->toolbar_action->trigger();
    return true;
}

// One plain HTTP GET on 127.0.0.1: the status and the body.
std::pair<int, QByteArray> http_get(int port, const QByteArray& path, const QByteArray& token = {}) {
    QTcpSocket s;
    const QString what = QStringLiteral("GET ") + QString::fromLatin1(path);
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(10000), what)) return {0, {}};
    const QByteArray auth = token.isEmpty() ? QByteArray() : "X-Vantora-Token: " + token + "\r\n";
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Connection: close\r\n\r\n");
    const QByteArray all = vnt_test::read_to_close(s, vnt_test::ms(20000), what);
    const int status = all.startsWith("HTTP/1.") ? all.mid(9, 3).toInt() : 0;
    return {status, all.mid(all.indexOf("\r\n\r\n") + 4)};
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The key goes to the tab's grid, as a user's key press does.
void key_on_grid(vnt_test::SheetHarness& h, WSTab* tab, Qt::Key key) {
    vnt_test::wait_for([] { return !QApplication::activeModalWidget(); }, vnt_test::ms(20000), QStringLiteral("no modal dialog open"));
    h.fixture->win->activateWindow();
    QWidget* target = h.fixture->win;
    if (tab->ui->table_view->isVisible()) {
        tab->ui->table_view->setFocus();
        if (QTest::qWaitFor([tab] { return tab->ui->table_view->hasFocus(); }, vnt_test::ms(5000))) target = tab->ui->table_view;
    }
    QTest::keyClick(target, key, Qt::ControlModifier);
}

// Processes whose command line names `text` (the container's monitor names the private storage).
// The processes (but this one) whose command line names `text`, each as "pid command".
QStringList processes_named(const QString& text) {
    QStringList out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit() || pid.toLongLong() == QCoreApplication::applicationPid()) continue;
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        const QByteArray line = f.open(QIODevice::ReadOnly) ? f.readAll().replace('\0', ' ') : QByteArray();
        if (line.contains(text.toUtf8())) out << pid + QLatin1Char(' ') + QString::fromUtf8(line.left(160));
    }
    return out;
}

int processes_naming(const QString& text) { return int(processes_named(text).size()); }

// This process's own children that run (a zombie has no command line), each as "pid command".
QStringList children_running() {
    QStringList out;
    const QByteArray me = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit()) continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        const QByteArray s = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype close = s.lastIndexOf(')');
        if (close < 0 || s.mid(close + 2).split(' ').value(1) != me) continue;
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        const QByteArray line = f.open(QIODevice::ReadOnly) ? f.readAll().replace('\0', ' ') : QByteArray();
        if (!line.isEmpty()) out << pid + QLatin1Char(' ') + QString::fromUtf8(line.left(160));
    }
    return out;
}

QStringList lines(const QByteArray& out) {
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class TestWorkerContainerReal : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::PodmanFixture> podman;
    std::unique_ptr<vnt_test::SheetHarness> h;
    std::unique_ptr<vnt_test::ModalWatcher> watcher;
    QTemporaryDir temp;

    QStringList titles() const {
        QStringList out;
        for (const vnt_test::BoxSeen& b : watcher->boxes) out << b.title;
        return out;
    }
    QStringList texts() const {
        QStringList out;
        for (const vnt_test::BoxSeen& b : watcher->boxes) out << b.text;
        return out;
    }
    QString name, id;

    CloudAppManager& fleet() { return worker_fleet_glbl(); }
    CloudTab* workers_tab() {
        h->fixture->win->tab_deck->on_cloud();
        return dynamic_cast<CloudTab*>(h->fixture->win->tab_deck->single_worker_tab);
    }
    CloudRegionPtr region() { return vantoracore::CloudRegions::get_local_container_region(); }
    CloudNodePtr node() { return id.isEmpty() ? nullptr : fleet().find_node_by_instance_id(id, region()); }
    // The workers tab on the local container region.
    CloudTab* container_tab() {
        const CloudRegionPtr local = region();
        if (!local) return nullptr;
        fleet().set_region_list({local});
        CloudTab* tab = workers_tab();
        if (tab) tab->cloud_region_combo->setCurrentIndex(tab->cloud_region_combo->findData(local->hash_key()));
        return tab;
    }
    // The engine's id of the worker's container: the worker's own id, unless a Resume made it again on free
    // ports (the new container names the id the application knows it by in a label).
    QString engine_id() const {
        const QStringList moved = lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--no-trunc"),
                                                        QStringLiteral("--filter"), QStringLiteral("label=vantora.instance=") + id})
                                            .out);
        return moved.isEmpty() ? id : moved.first();
    }
    QJsonObject inspect(const QString& container) const {
        const auto r = podman->podman({QStringLiteral("inspect"), container == id ? engine_id() : container});
        return QJsonDocument::fromJson(r.out).array().first().toObject();
    }
    // `bytes` put in the container home's `folder` as `name` through the application's upload; its worker path.
    QString upload(const QString& name, const QByteArray& bytes, const QString& folder = QStringLiteral("data")) {
        const QString src = temp.filePath(QStringLiteral("up/") + folder);
        QDir().mkpath(src);
        QFile f(src + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return {};
        f.close();
        vantoracore::FileTransferDef up;
        up.source_conn_conf = std::make_shared<vantoracore::LocalFileConnConf>();
        up.target_conn_conf = std::make_shared<vantoracore::NodeFileConnConf>();
        up.source_path_list = {f.fileName()};
        up.source_path_to_cut = src;
        up.target_dir_path = vantoracore::CoreDef::NODE_HOME_PATH + QLatin1Char('/') + folder;
        up.target_node = node();
        vantoracore::FileTransferManager(up).transfer();
        return up.target_dir_path + QLatin1Char('/') + name;
    }
    // A worksheet tab over a worker file of the container, loaded there; null when it did not load.
    WSTab* container_sheet(const QString& node_path, const QString& name) {
        WSTab* tab = h->make_tab(std::make_shared<vantoracore::NodeFileConnConf>(node_path), node(), name);
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab, 120000)) return nullptr;
        return vnt_test::settled(tab, 120000) ? tab : nullptr;
    }
    bool in_container(const QStringList& command) const {
        return podman->podman(QStringList{QStringLiteral("exec"), engine_id()} + command).ok();
    }
    // Another tag of the same major.minor as this build's version, for a second image in the version picker.
    QString second_tag() const {
        const QStringList parts = podman->version.split(QLatin1Char('.'));
        const int patch = parts.value(2).toInt();
        return parts.value(0) + QLatin1Char('.') + parts.value(1) + QLatin1Char('.') + QString::number(patch > 0 ? patch - 1 : patch + 1);
    }
    // The case has failed when this returns false.
    bool require_worker() {
        if (node() && node()->ready) return true;
        qWarning("no ready container worker: an earlier case failed");
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        podman = std::make_unique<vnt_test::PodmanFixture>();
        if (!podman->why_not.isEmpty()) QSKIP(qPrintable(podman->why_not));
        podman->remember_host(vantoracore::ContainerProvider::WORKER_UID);
        const QString loaded = podman->load_worker_image();
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
        register_tab_kinds();
        h = std::make_unique<vnt_test::SheetHarness>();
        // Every box is recorded; questions are answered Yes (but no workbook is opened), the others closed.
        watcher = std::make_unique<vnt_test::ModalWatcher>();
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Export completed") ? QMessageBox::No : QMessageBox::Yes;
        };
        vantoracore::core_conf_glbl().set_container__engine(QStringLiteral("docker"));
        vantoracore::core_conf_glbl().set_cloud__local_container_enabled(false);
    }
    void cleanupTestCase() {
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        if (CloudNodePtr n = node()) vantoracore::api_manager_glbl().terminate_node({n});
        if (h) fleet().testing_reset();
        watcher.reset();
        h.reset();
        podman.reset();
    }
    void cleanup() {
        // One worksheet at a time: each tab's shortcuts (Ctrl+M, Ctrl+P) would be ambiguous with two.
        if (h) h->tabs.clear();
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        // Whatever the case ran in the container left the host as it was: its /dev/null first, engine or not.
        const QString null = vnt_test::PodmanFixture::null_device_damage();
        QVERIFY2(null.isEmpty(), qPrintable(null));
        if (podman && podman->why_not.isEmpty()) {
            const QString damage = podman->host_damage(vantoracore::ContainerProvider::containers_dir(),
                                                       vantoracore::ContainerProvider::WORKER_UID);
            QVERIFY2(damage.isEmpty(), qPrintable(damage));
        }
    }

    // The page as a new user finds it: ticking "Enable Container Support" and choosing Podman lists the image
    // this build made, by its version, and stores both choices.
    void settings_page_lists_the_image() {
        SettingsContainerWidget page(nullptr);
        page.show();
        page.ui->enable_containers_check->click();
        QVERIFY(page.ui->vnt_image_groupbox->isVisible());
        page.ui->container_eng_combo->setCurrentText(QStringLiteral("Podman"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.ui->container_header_ok_img_label->isHidden(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(page.ui->vnt_container_image_label->text().contains(
                                      QStringLiteral("You have successfully pulled image(s): ") + podman->version),
                                  qPrintable(page.ui->vnt_container_image_label->text()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(page.ui->pull_command_label->text(),
                                  QStringLiteral("podman pull vantora/worker:") + podman->version, 30000);
        // The choices are stored by the settings dialog's Save, which asks the page to store them.
        page.save();
        QCOMPARE(vantoracore::core_conf_glbl().container__engine(), QStringLiteral("podman"));
        QVERIFY(vantoracore::core_conf_glbl().cloud__local_container_enabled());
    }

    // No registry publishes the image: the pull the page offers fails in the terminal, which then says how to
    // build the image. The terminal is a stand-in that runs its command (none can open here); the pull is real.
    void failed_pull_says_how_to_build() {
        const QString bin = temp.filePath(QStringLiteral("terminal"));
        QVERIFY(QDir().mkpath(bin));
        QFile term(bin + QStringLiteral("/x-terminal-emulator"));
        QVERIFY(term.open(QIODevice::WriteOnly));
        term.write("#!/bin/sh\nshift\n\"$@\" > \"$(dirname \"$0\")/shown.tmp\" 2>&1 < /dev/null\n"
                   "mv \"$(dirname \"$0\")/shown.tmp\" \"$(dirname \"$0\")/shown\"\n");
        term.close();
        QVERIFY(term.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        SettingsContainerWidget page(nullptr);
        page.show();
        QTRY_COMPARE_WITH_TIMEOUT(page.ui->pull_command_label->text(),
                                  QStringLiteral("podman pull vantora/worker:") + podman->version, 30000);
        page.ui->pull_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bin + QStringLiteral("/shown")), 60000);
        qputenv("PATH", path);
        const QString shown = QString::fromUtf8(read_file(bin + QStringLiteral("/shown")));
        QVERIFY2(shown.contains(QStringLiteral("no registry publishes it")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("run \"make image\"")), qPrintable(shown));
        QTRY_VERIFY(titles().contains(QStringLiteral("Starting pull")));
    }

    // An engine that cannot list (its storage refused) is an error box in the engine's words, never the
    // invitation to pull an image.
    void refused_listing_is_an_error_box() {
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        const QString conf = temp.filePath(QStringLiteral("broken-storage.conf"));
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[storage]\ndriver = \"no-such-driver\"\ngraphroot = \"" + QFile::encodeName(temp.filePath("broken")) +
                "\"\nrunroot = \"" + QFile::encodeName(temp.filePath("broken-run")) + "\"\n");
        f.close();
        // The tab's own refresh jobs end first: they would meet the broken storage too.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const QByteArray good = qgetenv("CONTAINERS_STORAGE_CONF");
        qputenv("CONTAINERS_STORAGE_CONF", QFile::encodeName(conf));
        const int before = int(watcher->boxes.size());
        tab->_find_action(QStringLiteral("launch"))->toolbar_action->trigger();
        qputenv("CONTAINERS_STORAGE_CONF", good);
        QTRY_VERIFY_WITH_TIMEOUT(int(watcher->boxes.size()) > before, 30000);
        const QString shown = texts().mid(before).join(QLatin1Char('|'));
        QVERIFY2(shown.contains(QStringLiteral("The container engine could not list the local Ruzid Ivedur containers and images.")),
                 qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("The container engine (podman) refused \"ps\"")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("You need to pull")), qPrintable(shown));
        QCOMPARE(lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq")}).out).size(), 0);
    }

    // Start New on the local container region, with the image of this version under a second tag as well: the
    // version picker offers both tags the engine lists and the picked one runs. The container turns "Ready!",
    // runs as the image's own user, publishes only on 127.0.0.1 and mounts nothing but its token, read-only.
    void start_new_runs_a_ready_container() {
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        const QString picked = second_tag();
        QVERIFY(podman->podman({QStringLiteral("tag"), podman->image(), QStringLiteral("vantora/worker:") + picked}).ok());
        QStringList offered;
        watcher->other = [&](QWidget* w) {
            auto* picker = qobject_cast<QInputDialog*>(w);
            if (!picker) return static_cast<QDialog*>(w)->reject();
            offered = picker->comboBoxItems();
            picker->setTextValue(picked);
            picker->accept();
        };
        tab->_find_action(QStringLiteral("launch"))->toolbar_action->trigger();
        watcher->other = nullptr;
        offered.sort();
        QStringList listed{podman->version, picked};
        listed.sort();
        QCOMPARE(offered, listed);
        QStringList ids;
        QTRY_VERIFY_WITH_TIMEOUT((ids = lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--no-trunc")}).out))
                                         .size() == 1,
                                 60000);
        id = ids.first();
        QTRY_VERIFY2_WITH_TIMEOUT(tab->nodes_tree_view->model()->rowCount() == 1 &&
                                      tab->nodes_tree_view->model()->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_READY).data() ==
                                          QStringLiteral("Ready!"),
                                  qPrintable(texts().join(QLatin1Char('|')) + QLatin1Char('|') +
                                             QString::fromUtf8(podman->podman({QStringLiteral("logs"), id}).err)),
                                  120000);
        name = tab->nodes_tree_view->model()->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString();
        QCOMPARE(tab->nodes_tree_view->model()->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_INSTANCE_ID).data().toString(), id);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(node() && node()->ready);
        QCOMPARE(node()->version, picked);

        const QJsonObject c = inspect(id);
        QCOMPARE(c.value("Config").toObject().value("Image").toString(), QStringLiteral("localhost/vantora/worker:") + picked);
        QCOMPARE(c.value("Config").toObject().value("User").toString(), QStringLiteral("10001:10001"));
        const QJsonObject ports = c.value("NetworkSettings").toObject().value("Ports").toObject();
        QCOMPARE(ports.keys(), (QStringList{"5000/tcp", "7700/tcp", "8080/tcp", "8888/tcp"}));
        for (const QJsonValue& bindings : ports)
            for (const QJsonValue& b : bindings.toArray())
                QCOMPARE(b.toObject().value("HostIp").toString(), QStringLiteral("127.0.0.1"));
        const QJsonArray mounts = c.value("Mounts").toArray();
        QCOMPARE(mounts.size(), 1);
        QCOMPARE(mounts[0].toObject().value("Destination").toString(), QStringLiteral("/run/vnt/token"));
        QCOMPARE(mounts[0].toObject().value("RW").toBool(true), false);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(mounts[0].toObject().value("Source").toString()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const auto who = podman->podman({QStringLiteral("exec"), id, QStringLiteral("id"), QStringLiteral("-u")});
        QCOMPARE(QString::fromUtf8(who.out).trimmed(), QStringLiteral("10001"));
    }

    // Reload lists the container again and again: each listing ends with the worker still "Ready!" (its agent
    // was asked), and a record that lost its readiness (as after a restart of the application) turns ready by
    // itself on the next listing. The list shows the container's own limits, not this computer's.
    void readiness_holds_over_listings() {
        QVERIFY(require_worker());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) >= 0, 30000);
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"));
            QVERIFY(node() && node()->ready);
        }
        vantoracore::cloud_manager_glbl().mark_not_ready(*node(), false);
        fleet().on_cloud_nodes_changed(region());
        QTRY_VERIFY_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY) != QStringLiteral("Ready!"), 30000);
        tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 60000);
        const vantoracore::CloudInstanceTypeDef type = vantoracore::ContainerProvider::machine_type();
        const QJsonObject host_config = inspect(id).value("HostConfig").toObject();
        QCOMPARE(qint64(host_config.value("NanoCpus").toDouble()), qint64(type.cpu_cores * 1e9));
        QCOMPARE(qint64(host_config.value("Memory").toDouble()), qint64(qRound64(type.memory_gb * 1024) * 1024 * 1024));
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_CPU_CORES).toDouble(), type.cpu_cores);
        QVERIFY2(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_TOTAL_MEM).startsWith(QString::number(type.memory_gb)),
                 qPrintable(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_TOTAL_MEM)));
    }

    // A second Start New meets the one-container rule: a warning, and no second container.
    void one_container_at_a_time() {
        QVERIFY(require_worker());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const int before = int(watcher->boxes.size());
        tab->_find_action(QStringLiteral("launch"))->toolbar_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(int(watcher->boxes.size()) > before, 30000);
        const QString shown = texts().mid(before).join(QLatin1Char('|'));
        QVERIFY2(shown.startsWith(QStringLiteral("You can only run one local container on your laptop.")), qPrintable(shown));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QCOMPARE(lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq")}).out).size(), 1);
    }

    // Another home on this computer (another settings folder) has a container of the same image: labelled with
    // that home, made but not started (the engine lists it all the same). This home's list holds its own worker
    // alone, and Stop, Resume and Terminate of a record of the other one are refused without touching it.
    void another_homes_container_is_left_alone() {
        QVERIFY(require_worker());
        const QString other_home = QString::fromLatin1(
            QCryptographicHash::hash(QFile::encodeName(temp.filePath(QStringLiteral("another/.vantora"))), QCryptographicHash::Sha256)
                .toHex()
                .left(32));
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto made = podman->podman({QStringLiteral("create"), QStringLiteral("--label"), QStringLiteral("vantora.worker=1"),
                                          QStringLiteral("--label"), QStringLiteral("vantora.uuid=") + uuid, QStringLiteral("--label"),
                                          QStringLiteral("vantora.home=") + other_home, QStringLiteral("--name"),
                                          QStringLiteral("other-home-worker"), podman->image()});
        QVERIFY2(made.ok(), made.err.constData());
        const QString other = QString::fromUtf8(made.out).trimmed();
        const auto remove = qScopeGuard([&] { podman->podman({QStringLiteral("rm"), QStringLiteral("-f"), other}); });
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QCOMPARE(tab->nodes_tree_view->model()->rowCount(), 1);
        QCOMPARE(row_of(tab, name), 0);
        QCOMPARE(row_of(tab, QStringLiteral("other-home-worker")), -1);
        QCOMPARE(lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq")}).out).size(), 2);

        auto record = std::make_shared<vantoracore::CloudNode>();
        record->instance_id = other;
        record->uuid = uuid;
        record->name = QStringLiteral("other-home-worker");
        record->region = region();
        vantoracore::APIManager& api = vantoracore::api_manager_glbl();
        for (const vantoracore::OPResult& r : {api.stop_node({record}), api.start_node({record}), api.terminate_node({record})}) {
            QVERIFY(!r.success);
            QCOMPARE(r.msg.value_or(QString()),
                     QStringLiteral("This container was not started from this Vantora AI home: it is left as it is"));
        }
        QCOMPARE(inspect(other).value("State").toObject().value("Status").toString(), QStringLiteral("created"));
        QVERIFY(node() && node()->ready);
    }

    // Worker Log from the tab shows the container agent's own log and audit lines (it listens on the container's
    // port 7700, which no local agent uses).
    void worker_log_shows_the_container_agent() {
        QVERIFY(require_worker());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) >= 0, 30000);
        QString shown_log;
        watcher->other = [&](QWidget* w) {
            if (auto* viewer = qobject_cast<ActivityLogDialog*>(w)) {
                shown_log = viewer->activity_log + QStringLiteral("\n[title] ") + viewer->windowTitle();
                return viewer->reject();
            }
            static_cast<QDialog*>(w)->reject();
        };
        QVERIFY(act_on(tab, name, QStringLiteral("node_log")));
        QTRY_VERIFY2_WITH_TIMEOUT(!shown_log.isEmpty(), qPrintable(texts().join(QLatin1Char('|'))), 60000);
        watcher->other = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!fleet().node_logs_thread, 30000);
        QVERIFY2(shown_log.endsWith(QStringLiteral("[title] Ruzid Ivedur Log")), qPrintable(shown_log.right(200)));
        QVERIFY2(shown_log.startsWith(QStringLiteral("Audit Log:")), qPrintable(shown_log.left(200)));
        QVERIFY2(shown_log.contains(QStringLiteral("AgentStart")), qPrintable(shown_log.left(2000)));
        QVERIFY2(shown_log.contains(QRegularExpression(QStringLiteral("Core Log:\n(.|\n)*Agent listening on [^\n]*:7700"))),
                 qPrintable(shown_log.right(2000)));
    }

    // A file goes to the container's home and comes back whole through the application's transfers.
    void files_travel_both_ways() {
        QVERIFY(require_worker());
        QByteArray csv = "city,qty\n";
        for (int i = 0; i < 3000; ++i) csv += "City" + QByteArray::number(i % 7) + "," + QByteArray::number(i) + "\n";
        QCOMPARE(upload(QStringLiteral("sales.csv"), csv), vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv"));
        // One home: the worker path the explorer shows is the path inside, where a notebook's kernel runs.
        const auto inside = podman->podman({QStringLiteral("exec"), id, QStringLiteral("cat"),
                                            vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv")});
        QCOMPARE(inside.out, csv);
        const auto home = podman->podman({QStringLiteral("exec"), id, QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("echo \"$HOME\"; pwd")});
        QCOMPARE(home.out, (vantoracore::CoreDef::NODE_HOME_PATH + u'\n' + vantoracore::CoreDef::NODE_HOME_PATH + u'\n').toUtf8());

        vantoracore::FileTransferDef down;
        down.source_conn_conf = std::make_shared<vantoracore::NodeFileConnConf>();
        down.target_conn_conf = std::make_shared<vantoracore::LocalFileConnConf>();
        down.source_path_list = {vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv")};
        down.source_path_to_cut = vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data");
        down.target_dir_path = temp.filePath(QStringLiteral("down"));
        down.source_node = node();
        vantoracore::FileTransferManager(down).transfer();
        QCOMPARE(read_file(temp.filePath(QStringLiteral("down/sales.csv"))), csv);
    }

    // A worksheet bound to the container loads the uploaded file there and runs an SQL step there.
    void worksheet_runs_an_sql_step() {
        QVERIFY(require_worker());
        WSTab* tab = container_sheet(vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv"), QStringLiteral("sales"));
        QVERIFY2(tab, qPrintable(texts().join(QLatin1Char('|'))));
        QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"city", "qty"}));
        tab->apply_custom_code(QStringLiteral("SELECT city, SUM(qty) AS total FROM sales GROUP BY city ORDER BY city"), true,
                               QStringLiteral("sales"));
        QVERIFY(vnt_test::settled(tab, 120000));
        QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"city", "total"}));
        QCOMPARE(tab->wsm->ws()->df().row_count(), 7);
        QCOMPARE(tab->wsm->ws()->step_list().back().step_type, vantoracore::StepType::NODE_RUN_SQL);
        // The worksheet's session takes its memory from what the container may hold, not from the machine: a
        // quarter of 40 % of the container's memory (--memory-mib on the session's command line).
        const auto r = podman->podman({QStringLiteral("exec"), id, QStringLiteral("sh"), QStringLiteral("-c"),
                                       QStringLiteral("cat /proc/[0-9]*/cmdline 2>/dev/null | tr '\\0' ' '; true")});
        QVERIFY(r.ok());
        static const QRegularExpression given(QStringLiteral("vantora-worker session .*?--memory-mib (\\d+)"));
        const vantoracore::CloudInstanceTypeDef type = vantoracore::ContainerProvider::machine_type();
        int sessions = 0;
        for (auto m = given.globalMatch(QString::fromUtf8(r.out)); m.hasNext(); ++sessions) {
            const double mib = m.next().captured(1).toDouble();
            QVERIFY2(mib >= 128 && mib <= type.memory_gb * 1024 * 0.4 / 4 + 1, qPrintable(QString::number(mib)));
        }
        QVERIFY2(sessions > 0, r.out.constData());
    }

    // Analyze > Profile: the container writes the report over every row, and its tab shows it from the copy
    // downloaded here.
    void profile_report_comes_from_the_container() {
        QVERIFY(require_worker());
        WSTab* tab = container_sheet(vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv"), QStringLiteral("Sales"));
        QVERIFY(tab);
        TabManager* deck = h->fixture->win->tab_deck;
        const int before = static_cast<int>(deck->tab_list.size());
        tab->_find_action(QStringLiteral("profile"))->popup_action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(static_cast<int>(deck->tab_list.size()) > before, qPrintable(texts().join(QLatin1Char('|'))), 120000);
        auto* profile = dynamic_cast<ProfileTab*>(deck->tab_list.last());
        QVERIFY(profile);
        QTRY_VERIFY2_WITH_TIMEOUT(profile->profile_to_display.has_value(), qPrintable(texts().join(QLatin1Char('|'))), 180000);
        const QByteArray html = read_file(*profile->profile_to_display);
        const QRegularExpression rows(QStringLiteral("<tr data-stat=\"rows\"><th>[^<]*</th><td>([^<]*)</td></tr>"));
        QCOMPARE(rows.match(QString::fromUtf8(html)).captured(1), QStringLiteral("3000"));
    }

    // Deploy: the container generates the worksheet's notebook code, which lands in its home.
    void deploy_generates_code_on_the_container() {
        QVERIFY(require_worker());
        WSTab* tab = container_sheet(vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv"), QStringLiteral("Sales"));
        QVERIFY(tab);
        watcher->other = [](QWidget* w) {
            auto* dialog = qobject_cast<CodeExportDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            Ui::ui_code_export_form& ui = *dialog->ui;
            QTest::mouseClick(ui.jupyterCheckBox, Qt::LeftButton);
            QTest::mouseClick(ui.pandasCheckBox, Qt::LeftButton);
            ui.export_name_edit->setText(QStringLiteral("sales_flow"));
            ui.view_exported_code_check->setChecked(false);
            dialog->accept();
        };
        const int before = int(watcher->boxes.size());
        tab->_find_action(QStringLiteral("export_code"))->toolbar_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(tab->export_code_thread, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->export_code_thread || tab->export_code_thread->isFinished(), 180000);
        QTRY_VERIFY_WITH_TIMEOUT(int(watcher->boxes.size()) > before, 30000);
        const QString shown = texts().mid(before).join(QLatin1Char('|'));
        QVERIFY2(shown.contains(QStringLiteral("Code export completed.")), qPrintable(shown));
        const auto found = podman->podman({QStringLiteral("exec"), id, QStringLiteral("find"), QStringLiteral("/home/ubuntu"),
                                           QStringLiteral("-name"), QStringLiteral("*.ipynb"), QStringLiteral("-path"),
                                           QStringLiteral("*sales_flow*")});
        QVERIFY2(!lines(found.out).isEmpty(), found.err.constData());
        watcher->other = nullptr;
    }

    // Excel Prep: the worksheet goes out as a workbook written on the container and downloaded here; the same
    // workbook read back changes nothing.
    void excel_prep_round_trip() {
        QVERIFY(require_worker());
        WSTab* tab = container_sheet(vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/sales.csv"), QStringLiteral("Cities"));
        QVERIFY(tab);
        const QString path = temp.filePath(QStringLiteral("cities.xlsx"));
        const auto answer_with = [this](const QString& button) {
            watcher->other = [button](QWidget* w) {
                auto* dialog = qobject_cast<XLPrepDialog*>(w);
                if (!dialog) return static_cast<QDialog*>(w)->reject();
                QPushButton* b = dialog->findChild<QPushButton*>(button);
                if (b && !b->property("vnt_clicked").toBool()) {
                    b->setProperty("vnt_clicked", true);
                    QTimer::singleShot(0, b, [b] { b->click(); });
                }
            };
        };
        const auto trigger = [tab] { tab->_find_action(QStringLiteral("xl_prep"))->popup_action->trigger(); };
        {
            vnt_test::FileDialogAnswerer files(QStringList{path});
            answer_with(QStringLiteral("exportPushButton"));
            trigger();
            QTRY_VERIFY_WITH_TIMEOUT(tab->xl_export_thread && tab->xl_export_thread->isFinished(), 120000);
            QTRY_VERIFY_WITH_TIMEOUT(titles().contains(QStringLiteral("Export completed")), 30000);
        }
        QVERIFY(QFileInfo(path).size() > 0);
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        {
            vnt_test::FileDialogAnswerer files(QStringList{path});
            answer_with(QStringLiteral("importPushButton"));
            trigger();
            QTRY_VERIFY_WITH_TIMEOUT(tab->xl_import_thread && tab->xl_import_thread->isFinished(), 120000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(h->fixture->win->statusbar->currentMessage(), QStringLiteral("No changes detected in cities.xlsx"),
                                  30000);
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);
        watcher->other = nullptr;
    }

    // Ctrl+M builds a model on the container and registers it there; Ctrl+P predicts with it on the same rows.
    void model_build_and_prediction() {
        QVERIFY(require_worker());
        const QString node_path = upload(QStringLiteral("churn.csv"), vnt_test::model_csv(200));
        QVERIFY(!node_path.isEmpty());
        WSTab* tab = container_sheet(node_path, QStringLiteral("Churn data"));
        QVERIFY(tab);
        QStringList seen;
        vantoracore::ModelConfig built;
        watcher->other = [&](QWidget* w) {
            if (w->property("seen").toBool()) return;
            w->setProperty("seen", true);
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
        key_on_grid(*h, tab, Qt::Key_M);
        QTRY_VERIFY2_WITH_TIMEOUT(seen.contains(QStringLiteral("ModelResultDialog")),
                                  qPrintable(seen.join(QLatin1Char(',')) + QLatin1Char('|') + texts().join(QLatin1Char('|'))), 240000);
        QCOMPARE(built.state, vantoracore::CoreDef::MODEL_STATE_COMPLETED);
        QTRY_VERIFY_WITH_TIMEOUT(in_container({QStringLiteral("test"), QStringLiteral("-f"),
                                               QStringLiteral("/home/ubuntu/.vantora/registry/") + built.short_model_name +
                                                   QStringLiteral("/1/model.json")}),
                                 60000);
        QVERIFY(vnt_test::settled(tab, 60000));

        watcher->other = [&](QWidget* w) {
            auto* d = qobject_cast<PredictDialog*>(w);
            if (!d || d->property("seen").toBool()) return;
            d->setProperty("seen", true);
            QPointer<PredictDialog> dialog(d);
            QTimer::singleShot(0, d, [dialog, built] {
                if (!dialog) return;
                QTest::keyClicks(dialog->ui->model_path_line_edit, QStringLiteral("models:/") + built.model_name + QStringLiteral("/latest"));
                QTest::mouseClick(dialog->ui->load_model_button, Qt::LeftButton);
                QTimer* poll = new QTimer(dialog);
                QObject::connect(poll, &QTimer::timeout, dialog, [dialog, poll] {
                    if (!dialog->ui->load_model_button->isEnabled()) return;
                    poll->stop();
                    dialog->ui->predicted_label_name_line_edit->setText(QStringLiteral("predicted"));
                    QTest::mouseClick(dialog->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
                });
                poll->start(50);
            });
        };
        key_on_grid(*h, tab, Qt::Key_P);
        QTRY_VERIFY2_WITH_TIMEOUT(tab->wsm->ws()->df().columns().contains(QStringLiteral("predicted")),
                                  qPrintable(texts().join(QLatin1Char('|'))), 120000);
        QVERIFY(vnt_test::settled(tab, 60000));
        QCOMPARE(tab->wsm->ws()->step_list().back().step_type, vantoracore::StepType::NODE_PREDICT);
        const QStringList predicted = vnt_test::column_texts(tab->wsm->ws()->df(), QStringLiteral("predicted"));
        const QStringList actual = vnt_test::column_texts(tab->wsm->ws()->df(), QStringLiteral("y"));
        QCOMPARE(predicted.size(), actual.size());
        int right = 0;
        for (int i = 0; i < predicted.size(); ++i) right += predicted[i] == actual[i];
        QVERIFY2(right >= predicted.size() * 8 / 10, qPrintable(QString::number(right)));
        watcher->other = nullptr;
    }

    // The notebook and tracking pages answer through tunnels to the container's published service ports.
    void notebook_and_tracking_pages_answer() {
        QVERIFY(require_worker());
        vantoracore::TCPTunnelManager tunnels(false);
        for (const QString& svc : {QStringLiteral("jupyter_lab"), QStringLiteral("mlflow")}) {
            vantoracore::ServiceArgs a;
            a.svc_name = svc;
            a.node = node();
            const vantoracore::ServiceResult r = tunnels.get_or_start_known_service(a);
            QVERIFY2(r.local_port && *r.local_port > 0, qPrintable(svc));
            // Every service asks its token, which the application's pages carry in a header. The image's
            // notebook is Jupyter: its listing of the home answers, the tracking page reads the store.
            const QByteArray page = svc == QLatin1String("jupyter_lab") ? QByteArray("/api/contents/") : QByteArray("/");
            QCOMPARE(http_get(*r.local_port, page).first, 403);
            const auto [status, body] = http_get(*r.local_port, page, vantoracore::TCPTunnel::service_token(svc, *node()));
            QVERIFY2(status == 200, qPrintable(svc + QStringLiteral(": ") + QString::number(status)));
            QVERIFY2(body.contains(svc == QLatin1String("jupyter_lab") ? "\"type\": \"directory\"" : "Registered models"), body.constData());
        }
        tunnels.disconnect_all_tcp_tunnels();
    }

    // The workflow page through its tunnel: with the token, a workflow is unknown until its file is in the
    // container's dags folder (put there by the application's upload), then active, and its graph page answers.
    void workflow_page_follows_the_workflow_file() {
        QVERIFY(require_worker());
        vantoracore::TCPTunnelManager tunnels(false);
        vantoracore::ServiceArgs a;
        a.svc_name = QStringLiteral("airflow");
        a.node = node();
        const vantoracore::ServiceResult r = tunnels.get_or_start_known_service(a);
        QVERIFY(r.local_port && *r.local_port > 0);
        const QByteArray token = vantoracore::TCPTunnel::service_token(QStringLiteral("airflow"), *node());
        QCOMPARE(http_get(*r.local_port, "/api/v1/dags/sales_flow").first, 403);
        QCOMPARE(http_get(*r.local_port, "/api/v1/dags/sales_flow", token).first, 404);
        QCOMPARE(http_get(*r.local_port, "/dags/sales_flow/graph", token).first, 404);

        QCOMPARE(upload(QStringLiteral("sales_flow.py"), "dag_id = 'sales_flow'\n", QStringLiteral("dags")),
                 vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/dags/sales_flow.py"));

        const auto [status, body] = http_get(*r.local_port, "/api/v1/dags/sales_flow", token);
        QCOMPARE(status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        QCOMPARE(answer.value(QStringLiteral("dag_id")).toString(), QStringLiteral("sales_flow"));
        QVERIFY(answer.value(QStringLiteral("is_active")).toBool());
        const auto graph = http_get(*r.local_port, "/dags/sales_flow/graph", token);
        QCOMPARE(graph.first, 200);
        QVERIFY2(graph.second.contains("DAG: sales_flow"), graph.second.constData());
        QVERIFY2(graph.second.contains("<pre>dag_id = 'sales_flow'\n</pre>"), graph.second.constData());
        tunnels.disconnect_all_tcp_tunnels();
    }

    // The container's agent killed outright (as the out-of-memory killer does) with the notebook open: the
    // container ends with it. A Resume from the workers tab while its row still reads the stale "Ready!" starts
    // the container and the notebook service again, and both notebook pages reconnect, the kernel with them.
    void resume_after_the_agent_died_brings_the_notebook_back() {
        QVERIFY(require_worker());
        QCOMPARE(upload(QStringLiteral("resume.ipynb"), R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})"),
                 vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/resume.ipynb"));
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 60000);
        vnt_test::NotebookPages pages;
        QVERIFY2(pages.open(h->fixture->win, node(), QStringLiteral("data/resume.ipynb")), qPrintable(pages.why));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        // The agent is the child of the container's first process (the entry shell), which then ends the container.
        const qint64 shell = inspect(id).value("State").toObject().value("Pid").toInteger();
        QVERIFY(shell > 0);
        qint64 agent = 0;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(shell));
        QVERIFY(children.open(QIODevice::ReadOnly));
        for (const QByteArray& pid : children.readAll().simplified().split(' ')) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid)));
            if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("vantora-worker")) agent = pid.toLongLong();
        }
        QVERIFY(agent > 0);
        QCOMPARE(::kill(static_cast<pid_t>(agent), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(inspect(id).value("State").toObject().value("Status").toString(), QStringLiteral("exited"), 30000);
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"));  // no listing since

        const int before = int(watcher->boxes.size());
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        QTRY_VERIFY_WITH_TIMEOUT(titles().mid(before).contains(QStringLiteral("Ruzid Ivedur ready")), 120000);
        QCOMPARE(inspect(id).value("State").toObject().value("Status").toString(), QStringLiteral("running"));
        const QString back = pages.back_again();
        QVERIFY2(back.isEmpty(), qPrintable(back));
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        // The pages go with the case: the later ones stop and move the worker.
        h->fixture->win->tab_deck->close_tab(pages.notebook, -1, -1, false);
        h->fixture->win->tab_deck->close_tab(pages.tree, -1, -1, false);
    }

    // What the container's user runs stays in the container, through a kill and a Resume from the tab: it holds
    // no capability and cannot gain one, its writes to /dev/null, its token and the links it leaves in its home
    // touch nothing of the host (the check after each case looks).
    void what_the_container_runs_stays_inside() {
        QVERIFY(require_worker());
        const auto inside = podman->podman(
            {QStringLiteral("exec"), id, QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("echo x > /dev/null; rm -f /dev/null 2>/dev/null; echo y > /run/vnt/token 2>/dev/null; "
                            "ln -sf /dev/null /home/ubuntu/.agent-port.new; ln -sf /dev /home/ubuntu/dev; "
                            "grep -E '^(CapEff|CapBnd|NoNewPrivs):' /proc/self/status")});
        QVERIFY2(inside.ok(), inside.err.constData());
        QCOMPARE(lines(inside.out), (QStringList{"CapEff:\t0000000000000000", "CapBnd:\t0000000000000000", "NoNewPrivs:\t1"}));
        QVERIFY(podman->podman({QStringLiteral("kill"), id}).ok());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const QString damage = podman->host_damage(vantoracore::ContainerProvider::containers_dir(), vantoracore::ContainerProvider::WORKER_UID);
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
    }

    // Another program took one of the stopped worker's host ports. Where the engine refuses the move (a container
    // holds the name the worker is set aside under), the box names the held port and what the user can do, and
    // the worker stays as it was. Resume then makes it again on free ports, outside the range for outgoing
    // connections, with its files and its instance id, says so, and it answers there: its agent and its
    // notebook, through a tunnel that follows the new port. The program keeps its port.
    void resume_moves_off_a_held_port() {
        QVERIFY(require_worker());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QFile range_file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        QVERIFY(range_file.open(QIODevice::ReadOnly));
        const QStringList range = QString::fromLatin1(range_file.readAll()).simplified().split(QLatin1Char(' '));
        const auto host_ports = [&] {
            std::map<int, int> out;
            const QJsonObject bindings = inspect(id).value("HostConfig").toObject().value("PortBindings").toObject();
            for (auto it = bindings.begin(); it != bindings.end(); ++it)
                out[it.key().section(QLatin1Char('/'), 0, 0).toInt()] = it.value().toArray().first().toObject().value("HostPort").toString().toInt();
            return out;
        };
        const auto outside_range = [&](const std::map<int, int>& ports) {
            for (const auto& [inside, host] : ports)
                if (host < 1024 || (host >= range.value(0).toInt() && host <= range.value(1).toInt())) return false;
            return ports.size() == 4;
        };
        const std::map<int, int> before = host_ports();
        QVERIFY2(outside_range(before), qPrintable(QJsonDocument(inspect(id).value("HostConfig").toObject()).toJson()));
        QVERIFY(in_container({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo kept > /home/ubuntu/kept.txt")}));
        vantoracore::TCPTunnelManager tunnels(false);
        vantoracore::ServiceArgs notebook;
        notebook.svc_name = QStringLiteral("jupyter_lab");
        notebook.node = node();
        QVERIFY(tunnels.get_or_start_known_service(notebook).local_port);

        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(act_on(tab, name, QStringLiteral("stop")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const int held = before.at(vantoracore::ContainerProvider::AGENT_PORT);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(held)));

        const auto blocker = podman->podman({QStringLiteral("create"), QStringLiteral("--name"), name + QStringLiteral("-moving"),
                                             QStringLiteral("--entrypoint"), QStringLiteral("sleep"), podman->image(), QStringLiteral("600")});
        QVERIFY2(blocker.ok(), blocker.err.constData());
        int shown_before = int(watcher->boxes.size());
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        QTRY_VERIFY_WITH_TIMEOUT(int(watcher->boxes.size()) > shown_before, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QString shown = texts().mid(shown_before).join(QLatin1Char('|'));
        const QString port = QString::number(held);
        QVERIFY2(shown.contains(QStringLiteral("could not be resumed: port %1 on this computer, which it publishes, is held by "
                                               "another program").arg(port)), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Close the program that holds port %1").arg(port)), qPrintable(shown));
        QCOMPARE(engine_id(), id);
        QCOMPARE(inspect(id).value("State").toObject().value("Status").toString(), QStringLiteral("exited"));
        QCOMPARE(inspect(id).value("Name").toString(), name);
        // The move given up leaves no image behind.
        QVERIFY(lines(podman->podman({QStringLiteral("images"), QStringLiteral("-q"), QStringLiteral("localhost/vnt-worker-state")}).out).isEmpty());
        QVERIFY(podman->podman({QStringLiteral("rm"), QStringLiteral("-f"), name + QStringLiteral("-moving")}).ok());

        shown_before = int(watcher->boxes.size());
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(titles().mid(shown_before).contains(QStringLiteral("Ruzid Ivedur ready")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        shown = texts().mid(shown_before).join(QLatin1Char('|'));
        QVERIFY2(shown.contains(QStringLiteral("%1's port %2 on this computer was taken by another program while it was stopped: "
                                               "it was resumed on free ports").arg(name, port)), qPrintable(shown));
        // One container, made anew under the same name; the worker keeps the id its records hold.
        const QStringList all = lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq"), QStringLiteral("--no-trunc")}).out);
        QCOMPARE(all.size(), 1);
        QVERIFY(all.first() != id);
        QCOMPARE(engine_id(), all.first());
        QCOMPARE(inspect(id).value("Name").toString(), name);
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_INSTANCE_ID), id);
        QCOMPARE(node()->version, second_tag());
        const std::map<int, int> after = host_ports();
        QVERIFY(outside_range(after));
        for (const auto& [inside, host] : after) QVERIFY2(host != held, qPrintable(QString::number(inside)));
        QVERIFY(holder.isListening());
        const auto kept = podman->podman({QStringLiteral("exec"), engine_id(), QStringLiteral("cat"), QStringLiteral("/home/ubuntu/kept.txt")});
        QCOMPARE(QString::fromUtf8(kept.out).trimmed(), QStringLiteral("kept"));
        vantoracore::ContainerProvider provider;
        vantoracore::OPResult why;
        const std::optional<vantoracore::NodeConnectionDetails> details = provider.connection_details(*node(), &why);
        QVERIFY2(details, qPrintable(why.msg.value_or(QString())));
        QCOMPARE(details->url.port(), after.at(vantoracore::ContainerProvider::AGENT_PORT));
        QVERIFY(vantoracore::cloud_manager_glbl().refresh_node(node()).op_result.success);
        const vantoracore::ServiceResult page = tunnels.get_or_start_known_service(notebook);
        QVERIFY(page.local_port);
        const auto [status, body] = http_get(*page.local_port, "/api/contents/",
                                             vantoracore::TCPTunnel::service_token(notebook.svc_name, *node()));
        QVERIFY2(status == 200, body.constData());
        tunnels.disconnect_all_tcp_tunnels();
    }

    // Stop, Resume and Terminate from the tab act on the container; nothing of it is left afterwards.
    // Five Reboots from the tool bar (the question answered Yes): each brings the container back Ready!, and
    // afterwards as many processes run for the engine's containers (its monitors, its port forwarders) and as
    // this application's children as before the first; none is left per reboot.
    void five_reboots_leave_no_process_behind() {
        QVERIFY(require_worker());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) >= 0, 30000);
        const QStringList engine_before = processes_named(podman->dir());
        const QStringList children_before = children_running();
        const auto started_at = [this] { return inspect(id).value("State").toObject().value("StartedAt").toString(); };
        for (int reboot = 1; reboot <= 5; ++reboot) {
            const QString started = started_at();
            QVERIFY(act_on(tab, name, QStringLiteral("reboot")));
            QTRY_VERIFY_WITH_TIMEOUT(started_at() != started, 90000);  // the container was started again
            QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(processes_named(podman->dir()).size() == engine_before.size(),
                                      qPrintable(QStringLiteral("after reboot %1: %2\nbefore: %3")
                                                     .arg(reboot)
                                                     .arg(processes_named(podman->dir()).join(QLatin1String("; ")),
                                                          engine_before.join(QLatin1String("; ")))),
                                      30000);
            QTRY_VERIFY2_WITH_TIMEOUT(children_running().size() == children_before.size(),
                                      qPrintable(QStringLiteral("after reboot %1: %2\nbefore: %3")
                                                     .arg(reboot)
                                                     .arg(children_running().join(QLatin1String("; ")), children_before.join(QLatin1String("; ")))),
                                      30000);
        }
        QVERIFY(node() && node()->ready);
    }

    void stop_resume_terminate_leave_nothing() {
        QVERIFY(require_worker());
        CloudTab* tab = container_tab();
        QVERIFY(tab);
        const QString token_folder = vantoracore::ContainerProvider::containers_dir() + QLatin1Char('/') + node()->uuid;
        QVERIFY(QFileInfo::exists(token_folder + QStringLiteral("/token")));
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) >= 0, 30000);
        QVERIFY(act_on(tab, name, QStringLiteral("stop")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 90000);
        QCOMPARE(inspect(id).value("State").toObject().value("Status").toString(), QStringLiteral("exited"));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        // Resume meets the one-container rule as Start New does: with another worker container of this home
        // running, this one stays stopped and the box says why.
        const auto other = podman->podman({QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--label"),
                                           QStringLiteral("vantora.worker=1"), QStringLiteral("--label"),
                                           QStringLiteral("vantora.home=") + vantoracore::ContainerProvider::home_label_value(),
                                           QStringLiteral("--name"), QStringLiteral("other-worker"),
                                           QStringLiteral("--entrypoint"), QStringLiteral("sleep"), podman->image(),
                                           QStringLiteral("600")});
        QVERIFY2(other.ok(), other.err.constData());
        const int before = int(watcher->boxes.size());
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        QTRY_VERIFY_WITH_TIMEOUT(int(watcher->boxes.size()) > before, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        const QString shown = texts().mid(before).join(QLatin1Char('|'));
        QVERIFY2(shown.contains(QStringLiteral("You can only run one local container on your laptop.")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("other-worker")), qPrintable(shown));
        QCOMPARE(inspect(id).value("State").toObject().value("Status").toString(), QStringLiteral("exited"));
        QVERIFY(podman->podman({QStringLiteral("rm"), QStringLiteral("-f"), QStringLiteral("other-worker")}).ok());
        tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, QStringLiteral("other-worker")) < 0, 60000);

        const int before_resume = int(watcher->boxes.size());
        QElapsedTimer resumed;
        resumed.start();
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        // The readiness wait after a Resume ends when the agent answers, so the worker reads Ready with its
        // ready box, not at the next listing.
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(titles().mid(before_resume).contains(QStringLiteral("Ruzid Ivedur ready")), 60000);
        qInfo("Resume to Ready: %lld ms", static_cast<long long>(resumed.elapsed()));
        QCOMPARE(inspect(id).value("State").toObject().value("Status").toString(), QStringLiteral("running"));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        QVERIFY(act_on(tab, name, QStringLiteral("terminate")));
        QTRY_VERIFY_WITH_TIMEOUT(titles().contains(QStringLiteral("Terminating Ruzid Ivedur")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(lines(podman->podman({QStringLiteral("ps"), QStringLiteral("-aq")}).out).isEmpty(), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) < 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(lines(podman->podman({QStringLiteral("volume"), QStringLiteral("ls"), QStringLiteral("-q")}).out).isEmpty());
        QVERIFY(lines(podman->podman({QStringLiteral("images"), QStringLiteral("-q"), QStringLiteral("localhost/vnt-worker-state")}).out).isEmpty());
        QVERIFY(QDir(vantoracore::ContainerProvider::containers_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(!QFileInfo::exists(token_folder));
        QTRY_COMPARE_WITH_TIMEOUT(processes_naming(podman->dir()), 0, 30000);
        id.clear();
    }
};

VNT_TEST_MAIN(TestWorkerContainerReal)
#include "test_worker_container_real.moc"
