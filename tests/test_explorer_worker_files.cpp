// The explorer's source for files on a worker, against a real local worker: its view and panes per mode, listing,
// preview and the sampling pane, OK and double-click results, notebook pages, scripts run on the worker, new
// folders and deletes, and the refusal of a source without a worker.
#include "answer_next.h"
#include "codepage_words.h"
#include "core_error_of.h"
#include "explorer_disk_fixture.h"
#include "explorer_source_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/notifier.h"
#include "base/sampling_settings_widget.h"
#include "base/signal_hub.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "explorer/preview.h"
#include "explorer/source_factory.h"
#include "explorer/worker_files.h"
#include "explorer/worker_selector.h"
#include "frame/main_frame.h"
#include "ui_ui_explorer_preview_form.h"
#include "ui_ui_sampling_panel_form.h"
#include "ui_ui_explorer_worker_browser_form.h"
#include "ui_ui_explorer_worker_selector_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/engine.h"
#include "vantoracore/regions.h"
#include "vantoracore/worksheet.h"

#include <QTableView>

#include <QInputDialog>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace vantoracore;
using namespace vnt_test;

namespace {

// The home folder as the worker names it. The tests write the same files through m_local, so
// m_local + "/data/sales.csv" on disk is the tree key wh + "/data/sales.csv".
const QString wh = CoreDef::NODE_HOME_PATH;
// Rows are looked up by these keys, so the folder's own key must carry no trailing slash:
// data_key() gives wh + "/data", and data_key("sub") gives wh + "/data/sub".
QString data_key(const QString& name = {}) { return wh + QStringLiteral("/data") + (name.isEmpty() ? QString() : u'/' + name); }

// Both arguments may be null. Without a node the connection falls back to the local region, so a
// source without a worker can still be built and then refused by init(). Passing a conf of another
// kind serves the type check.
std::shared_ptr<const DefinedConnection> node_connection(const CloudNodePtr& node, ConnConfPtr conf = nullptr) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = QStringLiteral("files-on-worker");
    conn->name = QStringLiteral("Files on the worker");
    conn->region = node ? node->region : local_region();
    // A new conf for each call, so the path and sampling fields one case sets on it cannot leak
    // into the next.
    conn->conn_conf = conf ? std::move(conf) : std::make_shared<NodeFileConnConf>();
    return conn;
}

// Closes every message box that shows, recording it; boxes may nest (a finish box over the start notice).
struct BoxSweeper {
    // Copies of the texts, because the box itself may be gone by the time a test reads the list.
    struct Box {
        QString title, text, details;
    };
    QList<Box> boxes;
    QTimer timer;
    // A modal box blocks the code that opened it but still runs an event loop, and the timer fires
    // in that loop. This is what lets a test get past a box without a person closing it.
    BoxSweeper() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box can still count as visible on a later tick, for example while a nested one
                // is open. The "swept" property keeps it from being recorded twice, which matters
                // because the script tests compare the exact number of boxes.
                if (!box || !box->isVisible() || box->property("swept").toBool()) continue;
                // Marked and recorded before done(), so that whatever closing the box sets off
                // finds it already counted.
                box->setProperty("swept", true);
                boxes.append({box->windowTitle(), box->text(), box->detailedText()});
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
    // Texts in the order the boxes were swept, which need not be the order they were opened in.
    QStringList texts() const {
        QStringList out;
        for (const Box& b : boxes) out << b.text;
        return out;
    }
};

// One request for a service page as the signal delivered it. The node stands last here but second
// in the signal, so the handler in Shown reorders the arguments when it fills this.
struct PageRequest {
    QString service, tab_name, suffix, tool_tip;
    CloudNodePtr node;
};

// One worker-file source shown in a holder window, as the explorer panel holds it; records the pages asked for.
struct Shown : ShownSource<Exp2WnFileConnMgr> {
    QList<PageRequest> pages;
    // The recording's context: it goes (and the recording stops) before pages does.
    QObject page_context;

    // The same node goes into the connection, for its region, and to the source as its worker. No
    // conf is passed, so node_connection() makes a NodeFileConnConf, and the static_cast in conf()
    // relies on that.
    Shown(Explore2Mode mode, const CloudNodePtr& node) : ShownSource(mode, node_connection(node), node) {
        // The signal belongs to the application, not to this source, so a case should keep just
        // one Shown alive if it counts pages.
        app_status_glbl().signals->connect_to_on_open_ext_svc_web_page(
            &page_context, [this](const QString& service, const CloudNodePtr& n, const QString& tab, const QString& suffix,
                                  const QString& tip) { pages.append({service, tab, suffix, tip, n}); });
    }

    Exp2TreeNavWidget* tree() const { return source->tree_nav_widget(); }
    const NodeFileConnConf& conf() const { return static_cast<const NodeFileConnConf&>(*source->conn_conf); }

    // The root listing arrived and data/ is open.
    bool open_data() {
        // One clock covers both waits, so the second gets what the first left of the limit. The
        // result is returned rather than checked here, so that the caller's QVERIFY fails at its
        // own line.
        QElapsedTimer t;
        t.start();
        while (!disk_row(tree(), data_key()).isValid() && t.elapsed() < vnt_test::ms(60000)) QTest::qWait(20);
        const QModelIndex data = disk_row(tree(), data_key());
        if (!data.isValid()) return false;
        // Expanding the row is what asks the worker for the folder's content. The rows arrive
        // later, and sales.csv is taken as the sign that they have, so no test may delete or
        // rename that file.
        tree()->navigate_tree_view->expand(data);
        while (!disk_row(tree(), data_key(QStringLiteral("sales.csv"))).isValid() && t.elapsed() < vnt_test::ms(60000)) QTest::qWait(20);
        return disk_row(tree(), data_key(QStringLiteral("sales.csv"))).isValid();
    }
    // Drives the pane as a user would: the technique first, then the row count. It needs the exact
    // technique text, since findText() gives -1 for an unknown one and the combo would end up with
    // no choice.
    void choose_sampling(const QString& technique, const QString& rows) const {
        SamplingSettingsWidget* pane = view()->sampling_settings_widget;
        auto* combo = pane->findChild<QComboBox*>(QStringLiteral("sampling_technique_combobox"));
        combo->setCurrentIndex(combo->findText(technique));
        auto* edit = pane->findChild<QLineEdit*>(QStringLiteral("read_rows_app_line_edit"));
        // The field may already hold a number. Selecting it first makes the typed digits replace
        // it instead of being added to it.
        edit->selectAll();
        QTest::keyClicks(edit, rows);
        // Return ends the edit, so the pane takes over the number before the caller goes on to
        // press OK.
        QTest::keyClick(edit, Qt::Key_Return);
    }
};

// The cast to a reference throws std::bad_cast if the result carries another kind of conf, so a
// wrong result stops the test instead of being read as something it is not.
const NodeFileConnConf& files_of(const std::shared_ptr<Explore2Result>& r) {
    return dynamic_cast<const NodeFileConnConf&>(*r->conn_conf);
}

// Answers the run-as-superuser question with `item`, or cancels it when none.
void answer_item(const std::optional<QString>& item, QStringList* offered = nullptr, QString* label = nullptr) {
    // This only arms the answer; it must be called before the action that opens the dialog. The
    // item is copied into the handler, but offered and label are written through pointers, so the
    // caller's variables must live until the dialog has been answered.
    answer_next<QInputDialog>(
        [item, offered, label](QInputDialog* d) {
            if (offered) *offered = d->comboBoxItems();
            // Title and label are joined so that one comparison covers both, as in "Run Script
            // Dialog|Run As Sudo?".
            if (label) *label = d->windowTitle() + u'|' + d->labelText();
            if (!item) {
                d->reject();
                return;
            }
            d->setTextValue(*item);
            d->accept();
        },
        nullptr, 6000);
}

}  // namespace

// One worker and one folder of files serve the whole class, and Qt Test runs the slots in the
// order they are declared. A test that writes further files into data/ therefore removes them
// again, or a later test would list them.
class TestExp2WorkerFiles : public QObject, Exp2SourceSuite {
    Q_OBJECT

    CloudNodePtr m_node;
    QString m_local;  // the folder the worker maps its home onto

private Q_SLOTS:
    // Runs once, before the first test. Any failure here ends the whole run, since nothing below
    // works without the worker and its files.
    void initTestCase() {
        start_suite(QStringLiteral("worker_files.log"));
        m_node = m_workers.launch(QStringLiteral("files worker"));
        QVERIFY(m_node);
        m_local = WorkerFixture::home_of(m_node);
        // Three data rows under a header; the count of 3 expected in the selection test comes from
        // here.
        const QByteArray sales = "city,amount\nOslo,3\nRome,4\nParis,5\n";
        QVERIFY(write_text(m_local + "/data/sales.csv", sales));
        QVERIFY(write_text(m_local + "/data/other.csv", "a\n1\n"));
        // The same bytes as sales.csv, so whatever differs between the two in the tests comes from
        // the capital suffix alone.
        QVERIFY(write_text(m_local + "/data/Q.CSV", sales));
        QVERIFY(write_text(m_local + "/data/notes.json", "{}"));
        QVERIFY(write_text(m_local + "/data/a.ipynb", "{}"));
        QVERIFY(write_text(m_local + "/data/sub/x.csv", "a\n1\n"));
        // Prints to standard output only, while err.sh prints to standard error only, so the two
        // tell a plain finish from one with warnings. Both end with exit code 0.
        QVERIFY(write_text(m_local + "/data/run.sh", "echo out-text\n"));
        QVERIFY(write_text(m_local + "/data/err.sh", "echo warn-text >&2\n"));
        // Must stay a file of its own beside run.sh, which takes a file system that tells capitals
        // from small letters. Its text would show in a box if the script were ever run.
        QVERIFY(write_text(m_local + "/data/run.SH", "echo never\n"));
        // The folder gone and the file drop.csv are there for the delete test, which really
        // removes them; no other test should count on them.
        QVERIFY(write_text(m_local + "/data/gone/x.csv", "a\n1\n"));
        QVERIFY(write_text(m_local + "/data/drop.csv", "a\n1\n"));
        // Read after the launch, so that the application's list of nodes can hold the new worker;
        // the selector test looks for its name.
        QVERIFY(cloud_manager_glbl().refresh_node_list(local_region()).op_result.success);
    }
    void cleanupTestCase() {
        // Jobs still running may be talking to the worker, so they are waited for before it is
        // stopped.
        QVERIFY(jobs_done());
        m_workers.stop_all();
        m_hook.reset();
    }
    // Qt Test calls this and cleanup() around each data row, not just once for each test function.
    void init() {
        open_case();
    }
    void cleanup() {
        check_case();
    }

    // Both refusals must come from init(), not from the constructor, and before any part of the
    // view is built. The null manager pointers show that nothing was left half made.
    void refused_without_a_worker_or_with_another_kind() {
        QWidget holder;
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        // The connection and the source both get a null node. The conf is of the right kind, so
        // the missing worker is the one thing left to complain about.
        Exp2WnFileConnMgr none(node_connection(nullptr), task, &holder, nullptr);
        const auto missing = error_of([&] { none.init(); });
        QVERIFY(missing);
        QCOMPARE(missing->message(), QStringLiteral("WorkerNodeFile Connection requires node."));
        QVERIFY(!none.tree_nav_widget_mgr && !none.preview_widget_mgr && !none.wn_mgr);
        QVERIFY(thread_manager_glbl().dynamic_threads().isEmpty());  // nothing was listed

        // The opposite case: a real worker, but a conf for another kind of storage.
        Exp2WnFileConnMgr other(node_connection(m_node, std::make_shared<S3ConnConf>()), task, &holder, m_node);
        const auto wrong = error_of([&] { other.init(); });
        QVERIFY(wrong);
        // Only the beginning is compared, because the message goes on with the type it found.
        QVERIFY(wrong->message().startsWith(QStringLiteral("Expected conn_conf type NodeFileConnConf but found : ")));
        QVERIFY(!other.tree_nav_widget_mgr);
        // Called on a source whose init() threw, so delete_() has to cope with a tree that was
        // never made.
        other.delete_();
    }

    // Checks how the view is put together and that the source is tied to the worker it was given,
    // by uuid in the manager and by name in the combo.
    void view_and_selector() {
        Shown s(Explore2Mode::LOAD, m_node);
        auto* nav = qobject_cast<Exp2WnFileConnNavWidget*>(s.view()->navigation_widget.data());
        QVERIFY(nav);
        // A count of 1 means the tree stands alone in the navigation layout, with nothing beside
        // or above it.
        QCOMPARE(nav->ui->exp2_node_file_nav_vl->count(), 1);
        QCOMPARE(nav->ui->exp2_node_file_nav_vl->itemAt(0)->widget(), s.tree());
        QCOMPARE(s.view()->conn_splitter->widget(0), nav);
        // Neither the navigation widget nor the view holds a connection object of its own; the
        // source and its navigation widget share one client manager, compared below by pointer.
        QVERIFY(!nav->conn && !s.view()->conn);
        QVERIFY(nav->webs_client_mgr && nav->webs_client_mgr == s.source->webs_client_mgr);
        // The selector stays, fixed on this source's own worker.
        QVERIFY(s.shown(s.view()->wn_widget));
        // QCOMPARE wants the same type on both sides, hence the explicit optional around the plain
        // uuid.
        QCOMPARE(s.source->wn_mgr->node_uuid, std::optional<QString>(m_node->uuid));
        QComboBox* combo = s.view()->wn_widget->ui->worker_node_combo;
        QVERIFY(!combo->isEnabled());
        // The combo may show more than the name after it, so just the start is compared.
        QVERIFY2(combo->currentText().startsWith(m_node->name), qPrintable(combo->currentText()));
        QCOMPARE(s.view()->wn_widget->get_current_node()->uuid, m_node->uuid);
        QVERIFY(s.open_data());
        // The listing went to this worker: its home is the tree's root.
        QVERIFY(disk_row(s.tree(), data_key(QStringLiteral("sub"))).isValid());
    }

    void panes_per_mode_data() {
        // The mode travels as an int, which QFETCH can carry without Explore2Mode being registered
        // as a metatype; the test casts it back.
        QTest::addColumn<int>("mode");
        QTest::newRow("load") << int(Explore2Mode::LOAD);
        QTest::newRow("select path") << int(Explore2Mode::SELECT_PATH);
        QTest::newRow("save") << int(Explore2Mode::SAVE);
    }
    void panes_per_mode() {
        QFETCH(int, mode);
        Shown s(static_cast<Explore2Mode>(mode), m_node);
        const bool saving = mode == int(Explore2Mode::SAVE);
        // The resting state differs by mode. In SAVE the key line and buttons show from the start,
        // because a name can be typed without selecting anything; in the other modes they appear
        // with the first selection. A failed QCOMPARE in here leaves just the lambda, but the test
        // is still marked as failed.
        auto check_resting = [&] {
            QCOMPARE(s.shown(s.view()->selected_key_widget), saving);
            QCOMPARE(s.shown(s.view()->action_buttons_widget), saving);
            QVERIFY(!s.shown(s.view()->sampling_settings_widget));
            QVERIFY(!s.shown(s.view()->preview_widget));
        };
        check_resting();
        QVERIFY(s.open_data());
        // A json file is chosen because it gets no preview. With a csv, a preview arriving after
        // the refresh could show its pane again and upset the second resting check.
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("notes.json"))));
        QVERIFY(s.shown(s.view()->selected_key_widget) && s.shown(s.view()->action_buttons_widget));
        // A refresh lists the root again and rests the panes, keeping the choice.
        QSignalSpy completed(s.tree()->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        // The spy above exists before the refresh starts, so a listing that finishes quickly is
        // not missed.
        s.source->refresh();
        QVERIFY(completed.wait(vnt_test::ms(60000)));
        check_resting();
        // The choice is held in four places: the key line, selected_path, the source's conf and
        // the preview's conf. A refresh must leave them all on the same file.
        QCOMPARE(s.key_line()->text(), data_key(QStringLiteral("notes.json")));
        QCOMPARE(s.source->selected_path.value_or(QString()), data_key(QStringLiteral("notes.json")));
        QCOMPARE(s.conf().file_path, data_key(QStringLiteral("notes.json")));
        QCOMPARE(s.source->preview_conn_conf->file_path, data_key(QStringLiteral("notes.json")));
        // Cancel tells the panel once.
        if (saving) {
            // Pressed in SAVE alone, since after the refresh the buttons are hidden in the other
            // modes.
            s.press(QDialogButtonBox::Cancel);
            QCOMPARE(s.cancels, 1);
        }
    }

    void selection_and_preview_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("previewed");
        QTest::addColumn<bool>("sampling");  // the sampling pane once everything arrived
        QTest::addColumn<int>("counted");    // rows shown on the tree row; -1 for none
        const int load = int(Explore2Mode::LOAD);
        QTest::newRow("csv") << load << "sales.csv" << true << true << 3;
        QTest::newRow("csv, select path") << int(Explore2Mode::SELECT_PATH) << "sales.csv" << true << true << 3;
        // Saving over a file still previews it, but nothing is going to be read, so there is no
        // sampling pane and no row count.
        QTest::newRow("csv, save") << int(Explore2Mode::SAVE) << "sales.csv" << true << false << -1;
        // The preview rule looks at the suffix with its case. Q.CSV is therefore not previewed and
        // its rows are not counted, yet the sampling pane is offered.
        QTest::newRow("capital suffix") << load << "Q.CSV" << false << true << -1;
        QTest::newRow("json") << load << "notes.json" << false << true << -1;
        // A folder is not sent to the worker: the pane says it is a folder, and the sampling pane goes.
        QTest::newRow("folder") << load << "sub" << true << false << -1;
    }
    void selection_and_preview() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(bool, previewed);
        QFETCH(bool, sampling);
        QFETCH(int, counted);
        Shown s(static_cast<Explore2Mode>(mode), m_node);
        QVERIFY(s.open_data());
        // Created before the click, because the preview can be ready before the checks below have
        // run.
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        const QString key = data_key(name);
        QVERIFY(click_disk_row(s.tree(), key));
        // These four are compared straight after the click, without waiting: the selection is
        // applied at once and just the preview comes later.
        QCOMPARE(s.source->selected_path.value_or(QString()), key);
        QCOMPARE(s.conf().file_path, key);
        QCOMPARE(s.source->preview_conn_conf->file_path, key);
        QCOMPARE(s.key_line()->text(), key);
        QVERIFY(s.shown(s.view()->selected_key_widget));
        QVERIFY(s.shown(s.view()->action_buttons_widget));
        if (previewed) {
            // Testing the count instead of calling wait() also accepts a signal that has already
            // arrived; wait() would look for a further one.
            QTRY_VERIFY_WITH_TIMEOUT(ready.count() > 0, 60000);
            QVERIFY(s.shown(s.view()->preview_widget));
        } else {
            // To show that no preview comes, the running jobs are finished first; a count of 0
            // right after the click would prove nothing.
            QVERIFY(jobs_done());
            QCOMPARE(ready.count(), 0);
            QVERIFY(!s.shown(s.view()->preview_widget));
        }
        QCOMPARE(s.shown(s.view()->sampling_settings_widget), sampling);
        // Reads the element behind the tree row, since the row count is stored there. The lookup
        // is made again here because the row may have changed since the click.
        const auto element = std::static_pointer_cast<VNTDirectoryTreeElement>(TreeModel::get_node(disk_row(s.tree(), key))->ref);
        QCOMPARE(element->total_rows.has_value(), counted >= 0);
        if (counted >= 0) {
            QCOMPARE(*element->total_rows, qint64(counted));
            // The preview's count has to reach two places, the tree row and the pane's settings,
            // and both must say the same.
            QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->total_rows, qint64(counted));
            QVERIFY(m_log.since_mark().contains(QStringLiteral("Node _on_review_ready - has_df : True - sample_rows: ")));
        }
        // The preview copy never takes the sampling fields.
        QVERIFY(!s.conf().sampling_method);
        // Selecting alone never yields a result; that takes OK or a double click.
        QVERIFY(s.oks.empty());
    }

    // A worker file in a single-byte code page of another script (a Russian spreadsheet's Windows-1251 CSV)
    // previews in its letters, as the worker's load reads it.
    void a_code_page_file_previews_in_its_letters() {
        // Forty rows under a header line; the row count and the line arithmetic below depend on
        // that layout.
        const QString russian = vnt_test::codepage_rows("ru", 40);
        QVERIFY(write_text(m_local + "/data/russian.csv", vnt_test::python_encoded(russian, QStringLiteral("cp1251"))));
        // Declared before the source is shown, so it runs after the source has gone, and also when
        // a check fails half way.
        const auto remove = qScopeGuard([this] { QFile::remove(m_local + "/data/russian.csv"); });
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        const QString key = data_key(QStringLiteral("russian.csv"));
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), key).isValid(), 30000);
        QVERIFY(click_disk_row(s.tree(), key));
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() > 0, 60000);
        QVERIFY(jobs_done());
        auto* table = s.view()->preview_widget->findChild<QTableView*>(QStringLiteral("table_view"));
        QVERIFY(table && s.shown(table));
        QCOMPARE(table->model()->rowCount(), 40);
        for (int r : {0, 39})
            QCOMPARE(table->model()->index(r, 2).data().toString(), russian.section(QLatin1Char('\n'), r + 1, r + 1).section(QLatin1Char(','), 2, 2));
    }

    void folder_selection_says_it_is_a_folder() {
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        const QString key = data_key(QStringLiteral("sub"));
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        // since_mark() then covers just what the click sets off, so an earlier preview error
        // cannot fail the check below.
        m_log.mark();
        QVERIFY(click_disk_row(s.tree(), key));
        QTRY_VERIFY_WITH_TIMEOUT(ready.count() > 0, 60000);
        // An error from the worker would be logged by a job, so the jobs must be finished before
        // the log is searched for one.
        QVERIFY(jobs_done());
        QVERIFY(s.shown(s.view()->preview_widget));
        QTextEdit* text = s.view()->preview_widget->ui->text_edit;
        QTRY_VERIFY(text->isVisible());
        QCOMPARE(text->toPlainText(), key + QStringLiteral(" is a folder"));
        QVERIFY(!s.shown(s.view()->sampling_settings_widget));
        // The worker was not asked to read a folder as a file: no error anywhere.
        QVERIFY2(!m_log.since_mark().contains(QStringLiteral("Explore preview error")), qPrintable(m_log.since_mark()));
        QCOMPARE(s.source->selected_path.value_or(QString()), key);
    }

    void shown_folder_and_relisting_after_an_upload() {
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        // Nothing selected: the shown folder is the worker's home, the root of the tree.
        QVERIFY(!s.source->selected_path);
        // The home may come back with or without a closing slash; both are accepted, and the same
        // spelling is handed to relist_folder() further down.
        const QString shown = s.source->shown_folder().value_or(QString());
        QVERIFY2(shown == wh || shown == wh + u'/', qPrintable(shown));
        // A file lands in the open folder (as an upload puts it there): the folder is listed again.
        QVERIFY(write_text(m_local + "/data/uploaded.csv", "a\n1\n"));
        // The tree does not follow the disk by itself: without a new listing the file stays
        // unseen.
        QVERIFY(!disk_row(s.tree(), data_key(QStringLiteral("uploaded.csv"))).isValid());
        // The return value says whether a listing was started, not that it has arrived, hence the
        // wait for the row on the next line.
        QVERIFY(s.source->relist_folder(data_key()));
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), data_key(QStringLiteral("uploaded.csv"))).isValid(), 60000);
        // A folder never opened is listed when it is opened: nothing to do now.
        QVERIFY(!s.source->relist_folder(data_key(QStringLiteral("sub"))));
        // The home itself: the whole tree is listed again.
        QVERIFY(write_text(m_local + "/at_home.csv", "a\n1\n"));
        QVERIFY(s.source->relist_folder(shown));
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), wh + QStringLiteral("/at_home.csv")).isValid(), 60000);
        QVERIFY(jobs_done());
        // Both files are taken away again, since later tests list the same folders.
        QFile::remove(m_local + "/data/uploaded.csv");
        QFile::remove(m_local + "/at_home.csv");
    }

    void static_rules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("notebook");
        // The two rules are separate and a path may pass both, one or neither. Known data suffixes
        // in small letters are previewed; the notebook rule covers other files that have an
        // extension.
        QTest::newRow("csv") << "d/a.csv" << false << true << false;
        QTest::newRow("xlsx") << "d/a.xlsx" << false << true << false;
        QTest::newRow("parquet") << "d/a.parquet" << false << true << false;
        // A .part file passes both rules.
        QTest::newRow("part") << "d/a.part" << false << true << true;
        QTest::newRow("capital CSV") << "d/a.CSV" << false << false << true;
        QTest::newRow("notebook") << "d/a.ipynb" << false << false << true;
        QTest::newRow("text") << "notes.txt" << false << false << true;
        // The name ends in the letters of a known suffix but has no dot, so neither rule accepts
        // it.
        QTest::newRow("no dot parquet") << "aparquet" << false << false << false;
        QTest::newRow("no extension") << "d/README" << false << false << false;
        QTest::newRow("folder key") << "dir/" << false << false << false;
        // is_folder overrides the suffix for the preview, which then just says it is a folder. The
        // notebook rule sees the path alone and still accepts the .json.
        QTest::newRow("folder") << "d/anything.json" << true << true << true;
        QTest::newRow("empty") << "" << false << false << false;
    }
    void static_rules() {
        QFETCH(QString, path);
        QFETCH(bool, is_folder);
        // QTEST compares with the named data column directly, so these two columns need no QFETCH.
        QTEST(Exp2WnFileConnMgr::_preview_allowed_for(path, is_folder), "preview");
        QTEST(Exp2WnFileConnMgr::_can_be_opened_with_notebook(path), "notebook");
        // With no path selected there is nothing to open, and the answer is false rather than an
        // error.
        QVERIFY(!Exp2WnFileConnMgr::_can_be_opened_with_notebook(std::nullopt));
    }

    // The road a user takes: a worker file previewed (its first 1 000 rows), a sample larger than the preview
    // chosen in the pane, OK, and the worksheet loaded on the worker holds the rows asked for.
    void a_sample_larger_than_the_preview_loads_data() {
        // The file has 3000 rows with ids 0 to 2999, and each sample is larger than the preview's
        // 1000 but smaller than the file. A load cut off at the preview or one that ignores the
        // sample would both give a wrong count.
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<qint64>("loaded");
        QTest::addColumn<QString>("first");
        QTest::newRow("top 2 000") << "Top" << "2000" << qint64(2000) << "0";
        // The last 1200 of 3000 rows begin at 3000 - 1200 = 1800, and the id equals the row's
        // position.
        QTest::newRow("bottom 1 200") << "Bottom" << "1200" << qint64(1200) << "1800";
        // The first row of a random sample cannot be foretold; an empty value skips that check.
        QTest::newRow("random 2 500") << "Random" << "2500" << qint64(2500) << "";
    }
    void a_sample_larger_than_the_preview_loads() {
        QFETCH(QString, technique);
        QFETCH(QString, rows);
        QFETCH(qint64, loaded);
        QFETCH(QString, first);
        QByteArray csv = "id,v\n";
        // Each id occurs once, so counting distinct ids later shows whether any row was loaded
        // twice.
        for (int i = 0; i < 3000; ++i) csv += QByteArray::number(i) + ',' + QByteArray::number(i % 7) + '\n';
        QVERIFY(write_text(m_local + "/data/rows3000.csv", csv));
        const auto gone = qScopeGuard([this] { QFile::remove(m_local + "/data/rows3000.csv"); });
        // Shown after the file is written, so the first listing of data/ already includes it.
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), data_key(QStringLiteral("rows3000.csv"))).isValid(), 60000);
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("rows3000.csv"))));
        // The sampling is chosen after the preview is ready, because the preview is what brings
        // the row counts into the pane.
        QVERIFY(ready.wait(vnt_test::ms(60000)));
        s.choose_sampling(technique, rows);
        s.press(QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        const auto result = s.oks[0];
        // Two sizes travel with the result: sample_size_app is the number the user asked for and
        // sample_size the one the preview worked with. For "top 2 000" they are 2000 and 1000, and
        // 2000 rows must be loaded.
        QCOMPARE(files_of(result).sample_size_app, std::optional<qint64>(loaded));
        // The pane names the preview's rows for the worker; the load must not stop there.
        QCOMPARE(files_of(result).sample_size, std::optional<qint64>(1000));

        // The result is used as it came from OK, with its conf and its sampling settings, so this
        // load also shows that the two fit together.
        WorksheetManager wsm(m_node, *result->sampling_settings);
        const OPResult r = wsm.load({result->conn_conf, std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + u' ' + r.details.value_or(QString())));
        const DataFrame df = wsm.ws()->df();
        QCOMPARE(df.row_count(), loaded);
        // As many distinct ids as rows: the sample holds no row twice, which a random one could if
        // it drew with replacement.
        QCOMPARE(df.nunique(QStringLiteral("id"), true), loaded);
        if (!first.isEmpty()) QCOMPARE(df.value_text(0, 0), first);
        // The total is that of the whole file, even though the sheet holds only the sample.
        QCOMPARE(wsm.ws()->sampling_settings().total_rows, std::optional<qint64>(3000));
        wsm.delete_();
    }

    // A Parquet file on a worker samples as a local one does: the default 10,000 rows against its total, not
    // the preview's page of 1,000, and the percentage follows them.
    void parquet_samples_as_a_local_one_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("percent");
        // 10,000 of 20,000 rows is 50 percent.
        QTest::newRow("20 000 rows") << 20000 << "10,000" << 50;
        // 10,000 of 1,000,000 rows is 1 percent.
        QTest::newRow("1 000 000 rows") << 1000000 << "10,000" << 1;
        // The file is smaller than the default sample, so it is read whole: 3,000 rows, 100
        // percent.
        QTest::newRow("3 000 rows") << 3000 << "3,000" << 100;
    }
    void parquet_samples_as_a_local_one() {
        QFETCH(int, total);
        QFETCH(QString, read);
        QFETCH(int, percent);
        const QString name = QStringLiteral("rows%1.parquet").arg(total);
        const QString file = m_local + QStringLiteral("/data/") + name;
        {
            // The test's own engine writes the file straight into the folder that the worker sees
            // as its home. The block gives the connection back before the explorer is opened.
            auto lease = engine_glbl().connect();
            // range(n) gives n rows, 0 to n - 1. The path is placed between single quotes in the
            // statement, so it must not contain one itself.
            lease.execute({QStringLiteral("COPY (SELECT range AS id FROM range(%1)) TO '%2' (FORMAT parquet)")
                               .arg(total)
                               .arg(file),
                           {}});
        }
        const auto gone = qScopeGuard([file] { QFile::remove(file); });
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), data_key(name)).isValid(), 60000);
        QVERIFY(click_disk_row(s.tree(), data_key(name)));
        QVERIFY(ready.wait(vnt_test::ms(60000)));
        SamplingSettingsWidget* pane = s.view()->sampling_settings_widget;
        QTRY_VERIFY_WITH_TIMEOUT(s.shown(pane), 30000);
        // The field shows its number with thousands separators, so the expected text is "10,000"
        // and not "10000".
        QCOMPARE(pane->ui->read_rows_app_line_edit->text(), read);
        QCOMPARE(pane->ui->read_percentage_app_spin_box->value(), percent);
        const auto rec = s.source->sampling_settings_widget_mgr->get_selected_sampling_settings();
        QCOMPARE(rec->total_rows, std::optional<qint64>(total));
        s.press(QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        // The size in the result is the default or the whole file, whichever is smaller: 10000 for
        // 20000 rows, 3000 for 3000 rows.
        QCOMPARE(files_of(s.oks[0]).sample_size_app, std::optional<qint64>(std::min(total, 10000)));
    }

    // A typed key is the selection: its tree row, preview and sampling follow it, and OK reads the typed file
    // with its own fields, never the Bottom 2 chosen for the file clicked before.
    void ok_takes_the_edited_key_and_its_own_sampling() {
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("sales.csv"))));
        QVERIFY(ready.wait(vnt_test::ms(60000)));
        // A choice unlike the default, made for sales.csv, so it would be noticed if it were
        // carried over to the next file.
        s.choose_sampling(QStringLiteral("Bottom"), QStringLiteral("2"));
        QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->sampling_technique,
                 QStringLiteral("Bottom"));
        const QString edited = data_key(QStringLiteral("other.csv"));
        s.type_key(edited);
        // Cleared before Return, so that a count above 0 can only come from the typed file and not
        // from sales.csv.
        ready.clear();
        QTest::keyClick(s.key_line(), Qt::Key_Return);
        QCOMPARE(s.source->selected_path.value_or(QString()), edited);
        QCOMPARE(s.source->preview_conn_conf->file_path, edited);
        const auto selected = s.tree()->selected_element();
        QVERIFY(selected);
        QCOMPARE(selected->key, edited);
        // The preview may have finished during the checks above. The count is looked at first,
        // because wait() would wait for a further signal that never comes.
        QVERIFY(ready.count() > 0 || ready.wait(vnt_test::ms(60000)));
        const auto pane = s.source->sampling_settings_widget_mgr->get_selected_sampling_settings();
        // other.csv has a single row under its header; a total of 3 would still be that of
        // sales.csv.
        QCOMPARE(pane->total_rows, std::optional<qint64>(1));
        QVERIFY(pane->sampling_technique != QStringLiteral("Bottom"));
        s.press(QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        const auto result = s.oks[0];
        // The signal hands over the same object that the source keeps, not a second one.
        QCOMPARE(result, s.source->explore2_result);
        QCOMPARE(files_of(result).file_path, edited);
        QCOMPARE(result->sampling_settings->sampling_technique, pane->sampling_technique);
        QCOMPARE(files_of(result).sample_size, pane->sample_size_node);
        QCOMPARE(s.source->preview_conn_conf->sampling_method.value_or(QString()), QStringLiteral("TOP"));  // the preview's own
        QVERIFY(result->eng_conf);
        QCOMPARE(result->node, m_node);
        QCOMPARE(result->region, s.source->region);
        QVERIFY(!result->filter_str && !result->cancelled);
        // The result holds its own copy: the next selection leaves it as it was.
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("notes.json"))));
        QCOMPARE(s.conf().file_path, data_key(QStringLiteral("notes.json")));
        QCOMPARE(files_of(result).file_path, edited);
        // An ordinary data file in a load task is handed over as a result and opens no notebook
        // page.
        QVERIFY(s.pages.isEmpty());
    }

    void ok_without_technique_keeps_the_sampling_fields() {
        Shown s(Explore2Mode::SELECT_PATH, m_node);
        // The fields are set on the source's own conf before anything is selected, with values
        // unlike one another, so that an overwritten or swapped one would show.
        auto& conf = static_cast<NodeFileConnConf&>(*s.source->conn_conf);
        conf.sampling_method = QStringLiteral("Random");
        conf.sample_size_app = 7;
        conf.sample_size = 8;
        QVERIFY(s.open_data());
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("notes.json"))));
        // The returned settings are the manager's own record, so clearing the technique here is
        // what OK then finds. It comes after the click, because a selection may set the technique
        // anew.
        s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->sampling_technique.clear();
        s.press(QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        QCOMPARE(files_of(s.oks[0]).file_path, data_key(QStringLiteral("notes.json")));
        QCOMPARE(files_of(s.oks[0]).sampling_method.value_or(QString()), QStringLiteral("Random"));
        QCOMPARE(files_of(s.oks[0]).sample_size_app, std::optional<qint64>(7));
        QCOMPARE(files_of(s.oks[0]).sample_size, std::optional<qint64>(8));
        QVERIFY(s.oks[0]->sampling_settings->sampling_technique.isEmpty());
    }

    void double_click_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("notebook");
        // In SAVE a double click on a file gives a result at once, without OK.
        QTest::newRow("csv, save") << int(Explore2Mode::SAVE) << "sales.csv" << true << false;
        // The capital suffix makes this a notebook file instead of a data file, so a load task
        // opens a page and returns no result.
        QTest::newRow("capital csv, load") << int(Explore2Mode::LOAD) << "Q.CSV" << false << true;
        QTest::newRow("notebook") << int(Explore2Mode::LOAD) << "a.ipynb" << false << true;
        // A folder is there to be opened in the tree: neither a result nor a page comes of it.
        QTest::newRow("folder") << int(Explore2Mode::LOAD) << "sub" << false << false;
    }
    void double_click() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(bool, result);
        QFETCH(bool, notebook);
        Shown s(static_cast<Explore2Mode>(mode), m_node);
        QVERIFY(s.open_data());
        // Set beforehand to show that a double click passes the conf's sampling fields on
        // unchanged, while the result's sampling settings come out fresh.
        auto& conf = static_cast<NodeFileConnConf&>(*s.source->conn_conf);
        conf.sampling_method = QStringLiteral("Random");
        conf.sample_size = 8;
        QVERIFY(double_click_disk_row(s.tree(), data_key(name)));
        QCOMPARE(s.oks.size(), std::size_t(result ? 1 : 0));
        QCOMPARE(s.pages.size(), notebook ? 1 : 0);
        if (notebook) {
            QCOMPARE(s.pages[0].service, QStringLiteral("jupyter_lab"));
            // The page's path is relative to the worker's home, so the key wh + "/data/a.ipynb"
            // becomes "/doc/tree/data/a.ipynb".
            QCOMPARE(s.pages[0].suffix, QStringLiteral("/doc/tree/data/") + name);
        }
        if (!result) return;
        const auto r = s.oks[0];
        QCOMPARE(files_of(r).file_path, data_key(name));
        QCOMPARE(*r->sampling_settings, SamplingSettings());  // the constructor's defaults, not the pane's
        QVERIFY(r->eng_conf);
        QCOMPARE(files_of(r).sampling_method.value_or(QString()), QStringLiteral("Random"));
        QCOMPARE(files_of(r).sample_size, std::optional<qint64>(8));
        QCOMPARE(r->node, m_node);
    }

    // OK on a file the notebook service opens: a page in a load task, a result otherwise.
    void notebook_pages_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("suffix");  // empty: a result instead of a page
        const int load = int(Explore2Mode::LOAD);
        QTest::newRow("under the home") << load << wh + "/work/a.ipynb" << "/doc/tree/work/a.ipynb";
        // A path that does not lie under the home is kept whole, with its leading slash, hence the
        // two slashes after "tree".
        QTest::newRow("outside the home") << load << "/srv/a.ipynb" << "/doc/tree//srv/a.ipynb";
        // The home is removed at the front only. Where the same folder names come up again further
        // in, they belong to the path and stay.
        QTest::newRow("home repeated") << load << wh + "/x" + wh + "/a.ipynb" << "/doc/tree/x/home/ubuntu/a.ipynb";
        // A bare # or ? would end the path part of the address and a bare % would start an escape,
        // so these are encoded as well as the blank, while the slashes remain.
        QTest::newRow("marks and a blank") << load << wh + "/my dir/a#b?c%.ipynb" << "/doc/tree/my%20dir/a%23b%3Fc%25.ipynb";
        QTest::newRow("save takes it as a result") << int(Explore2Mode::SAVE) << wh + "/work/a.ipynb" << "";
        QTest::newRow("select path takes it as a result") << int(Explore2Mode::SELECT_PATH) << wh + "/work/a.ipynb" << "";
    }
    void notebook_pages() {
        QFETCH(int, mode);
        QFETCH(QString, key);
        QFETCH(QString, suffix);
        Shown s(static_cast<Explore2Mode>(mode), m_node);
        QVERIFY(s.open_data());
        // The click brings up the key line and the buttons, which are hidden in the load and
        // select path modes until something is selected. The real key is typed over it afterwards.
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("a.ipynb"))));
        s.type_key(key);
        // OK takes the typed text without a Return before it. The typed files do not exist on the
        // worker, and neither the page nor the result depends on that.
        s.press(QDialogButtonBox::Ok);
        if (suffix.isEmpty()) {
            QVERIFY(s.pages.isEmpty());
            QCOMPARE(s.oks.size(), std::size_t(1));
            QCOMPARE(files_of(s.oks[0]).file_path, key);
            return;
        }
        QVERIFY(s.oks.empty());
        // A page is no result: the panel is told of none and the source keeps none.
        QVERIFY(!s.source->explore2_result);
        QCOMPARE(s.pages.size(), 1);
        const PageRequest& page = s.pages[0];
        QCOMPARE(page.service, QStringLiteral("jupyter_lab"));
        QCOMPARE(page.node, m_node);
        QCOMPARE(page.tab_name, m_node->name + QStringLiteral(" notebook"));
        QCOMPARE(page.tool_tip, QStringLiteral("jupyter notebook on ") + m_node->name);
        QCOMPARE(page.suffix, suffix);
        // The encoded suffix reads back as the path below the home.
        QCOMPARE(QUrl(QStringLiteral("http://w") + page.suffix).path(QUrl::FullyDecoded),
                 QStringLiteral("/doc/tree/") + (key.startsWith(wh + u'/') ? key.mid(wh.size() + 1) : key));
    }

    void scripts_data() {
        QTest::addColumn<QString>("name");    // empty: nothing selected
        QTest::addColumn<QString>("answer");  // "No", "Yes", or "cancel"; empty when no question comes
        QTest::addColumn<QString>("title");   // the last box's title
        QTest::addColumn<QString>("text");    // the last box's text
        QTest::addColumn<QString>("details");  // found in the last box's details
        const QString done = QStringLiteral("Your script completed running successfully");
        const QString warn = QStringLiteral(
            "Your script completed running with some potential errors or warnings.\n\nPlease check details for more information.");
        QTest::newRow("nothing selected") << "" << "" << "" << "Please select a script to run" << "";
        // The suffix is compared with its case, so run.SH is turned away before the superuser
        // question is asked.
        QTest::newRow("capital SH") << "run.SH" << "" << "" << "You must select a script file ( .sh | .py | .command ) to run" << "";
        QTest::newRow("data file") << "sales.csv" << "" << "" << "You must select a script file ( .sh | .py | .command ) to run" << "";
        QTest::newRow("as the user") << "run.sh" << "No" << "Script completed" << done << "std err: \n\nstd out: out-text\n";
        // The worker itself refuses, so the start notice still appears and the refusal arrives in
        // the details of the finish box.
        QTest::newRow("as superuser, refused") << "run.sh" << "Yes" << "Script completed with errors" << warn
                                               << "This Ruzid Ivedur does not allow superuser scripts";
        // The script ends with exit code 0; text on the error output is enough to change the title
        // and the message.
        QTest::newRow("error output") << "err.sh" << "No" << "Script completed with errors" << warn << "std err: warn-text\n";
        // Scripts that find the files beside them through their own name.
        QTest::newRow("a shell script sourcing its folder's env.sh") << "own_folder.sh" << "No" << "Script completed" << done
                                                                     << "std err: \n\nstd out: greeting=hello\n";
        QTest::newRow("a Python script reading its folder's config.json") << "own_config.py" << "No" << "Script completed" << done
                                                                          << "std err: \n\nstd out: 42\n";
        QTest::newRow("cancelled") << "run.sh" << "cancel" << "" << "" << "";
    }
    void scripts() {
        QFETCH(QString, name);
        QFETCH(QString, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, details);
        // These scripts look for their neighbours through $0 and __file__, so they work only if
        // the worker runs them under their real path and not from a copy somewhere else.
        const QList<std::pair<QString, QByteArray>> own = {
            {QStringLiteral("own_folder.sh"), ". \"$(dirname \"$0\")/own_env.sh\"\necho \"greeting=$GREETING\"\n"},
            {QStringLiteral("own_env.sh"), "GREETING=hello\n"},
            {QStringLiteral("own_config.py"), "import json\nfrom pathlib import Path\n"
                                              "print(json.loads((Path(__file__).parent / 'config.json').read_text())['answer'])\n"},
            {QStringLiteral("config.json"), "{\"answer\": 42}\n"}};
        // Removes all four files for each row, also where they were never written; QFile::remove()
        // then just returns false.
        const auto remove_own = qScopeGuard([&] {
            for (const auto& [file, bytes] : own) QFile::remove(m_local + QStringLiteral("/data/") + file);
        });
        if (name.startsWith(QLatin1String("own_")))
            for (const auto& [file, bytes] : own) QVERIFY(write_text(m_local + QStringLiteral("/data/") + file, bytes));
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        if (!name.isEmpty()) QVERIFY(click_disk_row(s.tree(), data_key(name)));
        // The click may have started a preview. It is finished before the sweeper starts, so the
        // boxes counted below come from the script alone.
        QVERIFY(jobs_done());
        BoxSweeper boxes;
        QStringList offered;
        QString label;
        // Armed before on_run_script(), which does not return until its question has been
        // answered.
        if (!answer.isEmpty()) answer_item(answer == QLatin1String("cancel") ? std::nullopt : std::optional(answer), &offered, &label);
        s.source->on_run_script();
        if (!answer.isEmpty()) {
            QCOMPARE(offered, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
            QCOMPARE(label, QStringLiteral("Run Script Dialog|Run As Sudo?"));
        }
        if (answer == QLatin1String("cancel") ) {
            QVERIFY(jobs_done());
            // Longer than several 20 ms ticks of the sweeper, so a box that did open would have
            // been recorded by the time the list is checked.
            QTest::qWait(100);
            QVERIFY(boxes.boxes.isEmpty());
            QVERIFY(!m_log.since_mark().contains(QStringLiteral("Will run : ")));
            return;
        }
        // Refused before the question: one box with the reason, and the log shows that nothing was
        // started.
        if (answer.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 30000);
            QCOMPARE(boxes.boxes[0].text, text);  // a user error: no lead-in
            QVERIFY(!m_log.since_mark().contains(QStringLiteral("Will run : ")));
            return;
        }
        // A script that runs gives two boxes, the start notice and the finish.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 2, 60000);
        QVERIFY(jobs_done());
        QCOMPARE(boxes.texts().count(QStringLiteral("Starting running script")), 1);
        // A quick script can finish while the start notice is still open, and the two may then be
        // swept in either order. The finish box is therefore found by its text, not by its place
        // in the list.
        const BoxSweeper::Box& finish = boxes.boxes[0].text == QLatin1String("Starting running script") ? boxes.boxes[1] : boxes.boxes[0];
        QCOMPARE(finish.title, title);
        QCOMPARE(finish.text, text);
        QVERIFY2(finish.details.contains(details), qPrintable(finish.details));
        QVERIFY(m_log.since_mark().contains(QStringLiteral("Will run : ") + data_key(name)));
    }

    // Both actions are checked on the disk as well as in the tree, so a row that appears or
    // vanishes without the worker having done the work does not pass.
    void new_folder_and_delete_on_the_worker() {
        Shown s(Explore2Mode::LOAD, m_node);
        QVERIFY(s.open_data());
        QSignalSpy completed(s.tree()->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        // A new folder under the selected folder lands on the worker; that folder is listed again.
        QVERIFY(click_disk_row(s.tree(), data_key()));
        // Armed before on_new_folder(), which opens the dialog for the name.
        answer_next<QInputDialog>([](QInputDialog* d) {
            d->setTextValue(QStringLiteral("made"));
            d->accept();
        }, nullptr, 6000);
        s.source->on_new_folder();
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), data_key(QStringLiteral("made"))).isValid(), 60000);
        QVERIFY(QFileInfo(m_local + "/data/made").isDir());
        QVERIFY(jobs_done());

        // Deletes, confirmed: a folder with its contents, then a file; each lists the whole tree again.
        for (const QString& name : {QStringLiteral("gone"), QStringLiteral("drop.csv")}) {
            // Each delete lists the whole tree again, which leaves data/ closed, so it has to be
            // opened anew in each round.
            QVERIFY(s.open_data());
            QVERIFY(click_disk_row(s.tree(), data_key(name)));
            QString question, title;
            // The handler writes to local variables of this round. They are still alive when it
            // runs, because the question is answered before on_nav_tree_item_delete_request()
            // returns.
            answer_next<QMessageBox>([&question, &title](QMessageBox* box) {
                question = box->text();
                title = box->windowTitle();
                // The Yes button itself is clicked, since the box reports which button was used.
                box->button(QMessageBox::Yes)->click();
            }, nullptr, 6000);
            // Drops the listings counted so far; the wait below then answers to the one that
            // follows this delete.
            completed.clear();
            s.source->on_nav_tree_item_delete_request();
            QCOMPARE(title, QStringLiteral("Confirm delete"));
            QVERIFY(question.contains(data_key(name)));
            QVERIFY(completed.wait(vnt_test::ms(60000)));
            QVERIFY(jobs_done());
            QVERIFY(!QFileInfo::exists(m_local + "/data/" + name));
            QVERIFY(!disk_row(s.tree(), data_key(name)).isValid());
        }
    }

    // SAVE is used because its buttons show from the start and can be pressed even though the
    // selection no longer takes effect.
    void handlers_go_with_unregistering() {
        Shown s(Explore2Mode::SAVE, m_node);
        QVERIFY(s.open_data());
        s.source->_un_register_events();
        // The tree still reacts to the click, so it succeeds; the source no longer hears of it and
        // its selection stays empty.
        QVERIFY(click_disk_row(s.tree(), data_key(QStringLiteral("sales.csv"))));
        QVERIFY(!s.source->selected_path);
        QVERIFY(double_click_disk_row(s.tree(), data_key(QStringLiteral("sales.csv"))));
        s.press(QDialogButtonBox::Ok);
        s.press(QDialogButtonBox::Cancel);
        QVERIFY(s.oks.empty());
        QCOMPARE(s.cancels, 0);
        s.source->_un_register_events();  // twice: nothing more
        // The panel's own connections stay.
        s.source->events->on_connection_cancel(*s.source);
        QCOMPARE(s.cancels, 1);
    }
    // Last: its second worker stays listed until the suite ends.
    void an_empty_home_is_still_the_shown_folder() {
        // A worker whose home holds only the agent's own files lists nothing; an upload still goes home.
        const CloudNodePtr bare = m_workers.launch(QStringLiteral("empty worker"));
        QVERIFY(bare);
        // The list is read again for the second worker, as initTestCase() did for the first.
        QVERIFY(cloud_manager_glbl().refresh_node_list(local_region()).op_result.success);
        {
            // The inner block ends the source before the last jobs_done(), so whatever it leaves
            // running is waited for within this test.
            Shown s(Explore2Mode::LOAD, bare);
            // open_data() cannot be used, as there is no data/ to wait for. The short pause lets
            // the listing get under way before jobs_done() waits for it to end.
            QTest::qWait(50);
            QVERIFY(jobs_done());
            // Checked apart from the row count: a model without rows is an empty listing, while no
            // model would mean that none had arrived.
            QVERIFY(s.tree()->tree_model());
            QCOMPARE(s.tree()->tree_model()->rowCount(), 0);
            // With no row to take a path from, the source must still name the home, or an upload
            // would have nowhere to go.
            QCOMPARE(s.source->shown_folder().value_or(QString()), wh);
        }
        QVERIFY(jobs_done());
    }
};

// Supplies the program's main(). The .moc include after it is needed because the Q_OBJECT class is
// defined in this source file and not in a header.
VNT_TEST_MAIN(TestExp2WorkerFiles)
#include "test_explorer_worker_files.moc"
