// The explorer's bucket source: a real s3rver bucket read through real local workers picked in the view's
// selector. The navigator's loading state, binding and rebinding to workers, listing, preview and the sampling
// pane, OK and double-click results, refresh, new folders and the refused delete.
#include "answer_next.h"
#include "core_error_of.h"
#include "explorer_disk_fixture.h"
#include "explorer_source_fixture.h"
#include "s3_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/notifier.h"
#include "base/sampling_settings_widget.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "explorer/preview.h"
#include "explorer/s3_bucket.h"
#include "explorer/source_factory.h"
#include "explorer/folder_tree.h"
#include "explorer/worker_selector.h"
#include "frame/main_frame.h"
#include "ui_ui_explorer_bucket_browser_form.h"
#include "ui_ui_explorer_worker_selector_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/regions.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

using namespace vantoracore;
using namespace vnt_test;

namespace {

// Copies the settings into a new record, so no two cases share one S3ConnConf. The uuid is fixed
// because several cases look for "bucket-conn" in the log lines about binding.
std::shared_ptr<const DefinedConnection> bucket_connection(const S3ConnConf& conf, CloudRegionPtr region) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = QStringLiteral("bucket-conn");
    conn->name = QStringLiteral("Sales bucket");
    conn->region = std::move(region);
    conn->conn_conf = std::make_shared<S3ConnConf>(conf);
    return conn;
}

// Reads the root rows in the order the model gives them and returns the key held by the element
// behind each row, not the displayed text. Child rows are not visited, and a tree without a model
// gives an empty list. The cast is unchecked, so call it when the root rows carry directory
// elements.
QStringList top_keys(Exp2TreeNavWidget* tree) {
    QStringList out;
    QAbstractItemModel* m = tree->navigate_tree_view->model();
    if (!m) return out;
    for (int r = 0; r < m->rowCount(); ++r) {
        const auto e = std::static_pointer_cast<VNTDirectoryTreeElement>(TreeModel::get_node(m->index(r, 0))->ref);
        out << e->key;
    }
    return out;
}

// One bucket source shown in a holder window, as the explorer panel holds it.
struct Shown : ShownSource<Exp2S3ConnMgr> {
    // The region decides how a case begins. With local_region() the selector finds a worker and
    // the source is bound when the constructor returns; with the suite's empty region it stays
    // unbound and its managers stay null.
    Shown(Explore2Mode mode, const S3ConnConf& conf, CloudRegionPtr region)
        : ShownSource(mode, bucket_connection(conf, std::move(region)), nullptr) {}

    Exp2S3ConnNavWidget* nav() const { return source->nav_widget(); }
    Exp2TreeNavWidget* tree() const { return nav()->tree_nav_widget; }
    QLabel* loading() const { return nav()->ui->loading_label; }
    // Both halves are needed: the tree must be showing and the loading label gone. The label takes
    // the tree's place before the first binding and again after a change of worker.
    bool ready() const { return shown(tree()) && !shown(loading()); }
    // A view into the source's own settings, not a snapshot: a reference taken before a click
    // shows the new key after it.
    const S3ConnConf& conf() const { return static_cast<const S3ConnConf&>(*source->conn_conf); }
    QComboBox* combo() const { return view()->wn_widget->ui->worker_node_combo; }

    // Picks the entry whose text starts with `name` in the selector, as the user does.
    bool pick(const QString& name) const {
        // A prefix is enough, so text that follows the worker's name in an entry does not matter.
        // The first match wins.
        for (int i = 0; i < combo()->count(); ++i)
            if (combo()->itemText(i).startsWith(name)) {
                // QComboBox reports a change just when the index differs, so picking the entry
                // that is already current triggers nothing.
                combo()->setCurrentIndex(i);
                return true;
            }
        // No entry matched and the selection is untouched; the callers wrap pick() in QVERIFY so
        // that this ends the case.
        return false;
    }
    // Polls in steps of 20 ms. qWait keeps the event loop running, which lets results from worker
    // threads reach the widgets. The return value is the state at the end, so a view that becomes
    // ready during the last wait still counts.
    bool wait_ready(int ms = 60000) const {
        QElapsedTimer t;
        t.start();
        while (!ready() && t.elapsed() < ms) QTest::qWait(20);
        return ready();
    }
};

// The cast to a reference throws std::bad_cast if a result carries another kind of connection. The
// reference points into the result, so the result has to outlive it.
const S3ConnConf& bucket_of(const std::shared_ptr<Explore2Result>& r) { return dynamic_cast<const S3ConnConf&>(*r->conn_conf); }

}  // namespace

// The cases share one bucket and two workers, and objects put by one case stay for those after it.
// Qt Test runs the slots in the order they are declared, so a case that expects an exact listing
// has to stand before the ones that add root folders.
class TestExp2Bucket : public QObject, Exp2SourceSuite {
    Q_OBJECT

    std::unique_ptr<S3Fixture> m_s3;
    // Launched once for the suite. Two are needed so that switching_workers has somewhere to go;
    // which of them a new view binds first is not assumed.
    CloudNodePtr m_first, m_second;
    // A region the fleet knows no worker of.
    CloudRegionPtr m_empty = std::make_shared<const LocalRegion>(QStringLiteral("no workers here"));

private Q_SLOTS:
    void initTestCase() {
        start_suite(QStringLiteral("bucket.log"));
        m_s3 = std::make_unique<S3Fixture>();
        if (!m_s3->error().isEmpty()) QFAIL(qPrintable(m_s3->error()));
        // The local files are needed just until put() returns; the directory is deleted when this
        // method ends.
        QTemporaryDir tmp;
        const QString csv = tmp.filePath(QStringLiteral("a.csv"));
        // A header and three data rows, which is where the row count of 3 in
        // selection_and_preview_data comes from.
        QVERIFY(write_text(csv, "city,amount\nOslo,3\nRome,4\nParis,5\n"));
        const QString txt = tmp.filePath(QStringLiteral("a.txt"));
        QVERIFY(write_text(txt, "text"));
        // S3 keys are case-sensitive, so top.csv and TOP.CSV are two objects. They have the same
        // content, which leaves the suffix as the one difference the preview cases can react to.
        QCOMPARE(m_s3->put({{QStringLiteral("top.csv"), csv},
                            {QStringLiteral("TOP.CSV"), csv},
                            {QStringLiteral("notes.txt"), txt},
                            {QStringLiteral("sales/q1.csv"), csv},
                            {QStringLiteral("sales/q2.csv"), csv}}),
                 QString());
        m_first = m_workers.launch(QStringLiteral("alpha worker"));
        m_second = m_workers.launch(QStringLiteral("beta worker"));
        QVERIFY(m_first && m_second);
        // Lists the workers before the first case and stops the suite here if that fails. The
        // cases with local_region() rely on a worker being bound while the view is constructed.
        const ListResult<CloudNodePtr> listed = cloud_manager_glbl().refresh_node_list(local_region());
        QVERIFY(listed.op_result.success);
        QVERIFY(cloud_manager_glbl().get_node_list(m_empty).empty());
    }
    // Waits for running jobs before anything is taken away, since a job may still be talking to a
    // worker, and a worker to the bucket. For the same reason the workers stop before the bucket
    // goes.
    void cleanupTestCase() {
        QVERIFY(jobs_done());
        m_workers.stop_all();
        m_s3.reset();
        m_hook.reset();
    }
    void init() {
        open_case();
    }
    void cleanup() {
        check_case();
    }

    void loading_until_a_worker_is_bound() {
        Shown s(Explore2Mode::SAVE, m_s3->conn(), m_empty);
        QCOMPARE(s.view()->conn_splitter->widget(0), s.nav());
        QVERIFY(s.shown(s.view()->wn_widget));
        QVERIFY(s.shown(s.loading()));
        QCOMPARE(s.loading()->text(), QStringLiteral("Loading..."));
        QVERIFY(!s.shown(s.tree()));
        // With no worker there is no client and none of the managers exist, so the three calls
        // below have to cope with null members.
        QVERIFY(!s.source->node && !s.source->webs_client_mgr);
        QVERIFY(!s.source->tree_nav_widget_mgr && !s.source->preview_widget_mgr && !s.source->sampling_settings_widget_mgr &&
                !s.source->selected_key_widget_mgr && !s.source->action_buttons_widget_mgr);
        // Nothing to refresh but the navigator; a new folder is ignored; a delete is only logged.
        s.source->refresh();
        s.source->on_new_folder();
        s.source->on_nav_tree_item_delete_request();
        const QString logged = m_log.since_mark();
        QVERIFY(logged.contains(QStringLiteral("Refresh Started for Exp2S3ConnMgr")));
        QVERIFY(logged.contains(QStringLiteral("Refresh Finished for Exp2S3ConnMgr")));
        QVERIFY(logged.contains(QStringLiteral("New folder ignored")));
        QCOMPARE(logged.count(QStringLiteral("Can not delete for s3 connections.")), 1);
        QVERIFY(s.shown(s.loading()) && !s.shown(s.tree()));
        // None of the three calls may have started a background job, as there is no worker to run
        // it through.
        QVERIFY(thread_manager_glbl().dynamic_threads().isEmpty());
    }

    void binds_the_first_worker_and_lists_the_bucket() {
        Shown s(Explore2Mode::LOAD, m_s3->conn(), local_region());
        // The selector settled on a worker while it was filled: bound before the constructor returned.
        QVERIFY(s.source->node);
        QVERIFY(s.source->webs_client_mgr && s.source->tree_nav_widget_mgr && s.source->preview_widget_mgr);
        const QString logged = m_log.since_mark();
        // The teardown lines appear at the first binding too, when there is nothing to tear down
        // yet. switching_workers counts on this: one line from construction and two from its
        // switches make three.
        QVERIFY(logged.contains(QStringLiteral("Deleting conn mgr uuid: bucket-conn")));
        QVERIFY(logged.contains(QStringLiteral("Unregistered from events. conn mgr uuid: bucket-conn")));
        QVERIFY(s.wait_ready());
        // Folders come first, then objects by character code: "T" sorts before "n" and "n" before
        // "t". In a plain sort "sales" would stand between notes.txt and top.csv. The list is
        // exact, so this case has to run before those that put "many" and "halt" into the bucket.
        QCOMPARE(top_keys(s.tree()), (QStringList{"sales", "TOP.CSV", "notes.txt", "top.csv"}));
        // Panes after a binding outside save mode.
        QVERIFY(!s.shown(s.view()->selected_key_widget) && !s.shown(s.view()->action_buttons_widget));
        QVERIFY(!s.shown(s.view()->sampling_settings_widget) && !s.shown(s.view()->preview_widget));
        // Expanding a folder lists it, the navigator stays ready.
        s.tree()->navigate_tree_view->expand(disk_row(s.tree(), QStringLiteral("sales")));
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), QStringLiteral("sales/q2.csv")).isValid(), 60000);
        QVERIFY(s.ready());
        // Refresh with the worker selected lists the root again.
        QSignalSpy completed(s.tree()->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        // The spy is already in place, but wait() returns true just for a signal that arrives
        // after it starts. The case therefore also requires that the listing finishes through the
        // event loop and not inside refresh().
        s.source->refresh();
        QVERIFY(completed.wait(vnt_test::ms(60000)));
        QVERIFY(!disk_row(s.tree(), QStringLiteral("sales/q2.csv")).isValid());  // a new tree
        // Buckets delete nothing.
        QVERIFY(click_disk_row(s.tree(), QStringLiteral("top.csv")));
        s.source->on_nav_tree_item_delete_request();
        QVERIFY(m_log.since_mark().contains(QStringLiteral("Can not delete for s3 connections.")));
        QVERIFY(jobs_done());
        QVERIFY(m_s3->keys().contains(QStringLiteral("top.csv")));
    }

    // A folder of 1 100 objects lists every one (the worker's pages followed); a listing that fails says so in
    // the folder's row instead of "Loading..." for good.
    void listing_follows_pages_and_shows_failures() {
        QTemporaryDir tmp;
        const QString txt = tmp.filePath(QStringLiteral("p.txt"));
        QVERIFY(write_text(tmp.filePath(QStringLiteral("p.txt")), "p"));
        QList<QPair<QString, QString>> many;
        // Numbers padded to four digits make text order equal number order, from part-0000 to
        // part-1099. One S3 listing answer holds at most 1 000 keys, so the last name can appear
        // only after a second page was fetched.
        for (int i = 0; i < 1100; ++i) many.append({QStringLiteral("many/part-%1").arg(i, 4, 10, QLatin1Char('0')), txt});
        QCOMPARE(m_s3->put(many), QString());
        {
            Shown s(Explore2Mode::LOAD, m_s3->conn(), local_region());
            QVERIFY(s.wait_ready());
            const QModelIndex folder = disk_row(s.tree(), QStringLiteral("many"));
            QVERIFY(folder.isValid());
            s.tree()->navigate_tree_view->expand(folder);
            QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), QStringLiteral("many/part-1099")).isValid(), 60000);
            // The folder's row is looked up again because a plain QModelIndex is not to be kept
            // once the model has changed, and the expansion has inserted rows since.
            QCOMPARE(s.tree()->navigate_tree_view->model()->rowCount(disk_row(s.tree(), QStringLiteral("many"))), 1100);
        }
        vantoracore::S3ConnConf missing = m_s3->conn();
        missing.s3_bucket = QStringLiteral("no-such-bucket");
        Shown s(Explore2Mode::LOAD, missing, local_region());
        // The model is tested first because the condition is polled from the start, when the tree
        // may not have one yet. wait_ready() is not used here; the single message row is what
        // marks the end of the attempt.
        QTRY_VERIFY_WITH_TIMEOUT(s.tree()->navigate_tree_view->model() &&
                                     s.tree()->navigate_tree_view->model()->rowCount() == 1 &&
                                     s.tree()->navigate_tree_view->model()->index(0, 0).data().toString().startsWith(
                                         QLatin1String("Could not list this folder: ")),
                                 60000);
        // The message sits where an object would, so it must not be selectable, or it could be
        // taken for a key.
        QVERIFY(!(s.tree()->navigate_tree_view->model()->index(0, 0).flags() & Qt::ItemIsSelectable));
    }

    // In "counted", -1 means that the element holds no row count. The rows show that the preview
    // goes by the suffix in lower case (TOP.CSV has the same bytes as top.csv yet gets none), and
    // that save mode still previews but shows no sampling pane and stores no count.
    void selection_and_preview_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("previewed");
        QTest::addColumn<bool>("sampling");
        QTest::addColumn<int>("counted");
        const int load = int(Explore2Mode::LOAD);
        QTest::newRow("csv") << load << "top.csv" << true << true << 3;
        QTest::newRow("csv, save") << int(Explore2Mode::SAVE) << "top.csv" << true << false << -1;
        QTest::newRow("capital suffix") << load << "TOP.CSV" << false << true << -1;
        QTest::newRow("text") << load << "notes.txt" << false << true << -1;
    }
    void selection_and_preview() {
        QFETCH(int, mode);
        QFETCH(QString, key);
        QFETCH(bool, previewed);
        QFETCH(bool, sampling);
        QFETCH(int, counted);
        Shown s(static_cast<Explore2Mode>(mode), m_s3->conn(), local_region());
        QVERIFY(s.wait_ready());
        // Created before the click, so a preview that is ready early is not missed.
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        QVERIFY(click_disk_row(s.tree(), key));
        QCOMPARE(s.source->selected_path.value_or(QString()), key);
        QCOMPARE(s.conf().s3_keys, QStringList{key});
        QCOMPARE(s.source->preview_conn_conf->s3_keys, QStringList{key});
        QCOMPARE(s.key_line()->text(), key);
        QVERIFY(s.shown(s.view()->selected_key_widget) && s.shown(s.view()->action_buttons_widget));
        if (previewed) {
            QVERIFY(ready.wait(vnt_test::ms(60000)));
            QVERIFY(s.shown(s.view()->preview_widget));
        } else {
            // The absence of a signal cannot be waited for. Letting the jobs finish first gives
            // the zero below its meaning.
            QVERIFY(jobs_done());
            QCOMPARE(ready.count(), 0);
            QVERIFY(!s.shown(s.view()->preview_widget));
        }
        QCOMPARE(s.shown(s.view()->sampling_settings_widget), sampling);
        const auto element = std::static_pointer_cast<VNTDirectoryTreeElement>(TreeModel::get_node(disk_row(s.tree(), key))->ref);
        QCOMPARE(element->total_rows.has_value(), counted >= 0);
        if (counted >= 0) QCOMPARE(*element->total_rows, qint64(counted));
        // Selecting an object writes its key into the settings but no sampling; that comes with a
        // result.
        QVERIFY(!s.conf().sampling_method);
        QVERIFY(s.oks.empty());
    }

    void ok_and_double_click_results() {
        Shown s(Explore2Mode::SELECT_PATH, m_s3->conn(), local_region());
        QVERIFY(s.wait_ready());
        // Writes straight into the source's live settings, giving a value that can be recognised
        // later. The double-click result still carries "Random" beside default sampling settings,
        // while OK replaces the method with the technique from the pane.
        auto& conf = static_cast<S3ConnConf&>(*s.source->conn_conf);
        conf.sampling_method = QStringLiteral("Random");
        conf.sample_size = 8;
        // A double-click accepts the object at once, with the constructor's sampling.
        QVERIFY(click_disk_row(s.tree(), QStringLiteral("notes.txt")));
        QVERIFY(double_click_disk_row(s.tree(), QStringLiteral("top.csv")));
        QCOMPARE(s.oks.size(), std::size_t(1));
        const auto clicked = s.oks[0];
        QCOMPARE(bucket_of(clicked).s3_keys, QStringList{QStringLiteral("top.csv")});
        QCOMPARE(*clicked->sampling_settings, SamplingSettings());
        QVERIFY(clicked->eng_conf);
        QCOMPARE(bucket_of(clicked).sampling_method.value_or(QString()), QStringLiteral("Random"));
        QCOMPARE(clicked->node->uuid, s.source->node->uuid);
        QCOMPARE(bucket_of(clicked).endpoint_url, m_s3->endpoint());
        // Double-clicking a folder does nothing.
        QVERIFY(double_click_disk_row(s.tree(), QStringLiteral("sales")));
        QCOMPARE(s.oks.size(), std::size_t(1));

        // OK takes the edited key and the pane's sampling.
        QVERIFY(jobs_done());
        QVERIFY(click_disk_row(s.tree(), QStringLiteral("notes.txt")));
        s.type_key(QStringLiteral("sales/q9.csv"));
        s.press(QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(2));
        const auto ok = s.oks[1];
        QCOMPARE(bucket_of(ok).s3_keys, QStringList{QStringLiteral("sales/q9.csv")});
        QCOMPARE(s.source->preview_conn_conf->s3_keys, QStringList{QStringLiteral("sales/q9.csv")});
        QCOMPARE(bucket_of(ok).sampling_method.value_or(QString()), ok->sampling_settings->sampling_technique);
        QCOMPARE(s.source->selected_path.value_or(QString()), QStringLiteral("sales/q9.csv"));  // the typed key is chosen
        // Each result keeps its own copy.
        QCOMPARE(bucket_of(clicked).s3_keys, QStringList{QStringLiteral("top.csv")});
        // Selecting another object changes the source's own settings; the result handed out before
        // has to keep its key.
        QVERIFY(click_disk_row(s.tree(), QStringLiteral("TOP.CSV")));
        QCOMPARE(bucket_of(ok).s3_keys, QStringList{QStringLiteral("sales/q9.csv")});
        s.press(QDialogButtonBox::Cancel);
        QCOMPARE(s.cancels, 1);
    }

    void please_select_and_the_same_worker_change_nothing() {
        Shown s(Explore2Mode::LOAD, m_s3->conn(), local_region());
        QVERIFY(s.wait_ready());
        QVERIFY(jobs_done());
        const CloudNodePtr bound = s.source->node;
        // A rebinding would build a new manager. An equal address alone is weak proof, since
        // memory can be reused, so the log is checked for a teardown as well.
        CloudTreeNavWidgetMgr* tree_mgr = s.source->tree_nav_widget_mgr.get();
        QSignalSpy completed(s.tree()->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        // Moves the mark past construction, whose own binding has logged the teardown line that
        // must be absent at the end.
        m_log.mark();
        QVERIFY(s.pick(QStringLiteral("Please select")));
        QCOMPARE(s.source->node, bound);
        // A refill keeps the same worker: reported again, nothing rebinds or lists.
        QVERIFY(s.pick(bound->name));
        s.source->wn_mgr->initialize();
        QVERIFY(jobs_done());
        QCOMPARE(s.source->node, bound);
        QCOMPARE(s.source->tree_nav_widget_mgr.get(), tree_mgr);
        QCOMPARE(completed.count(), 0);
        QVERIFY(!m_log.since_mark().contains(QStringLiteral("Deleting conn mgr uuid")));
        QVERIFY(s.ready());
    }

    void switching_workers() {
        Shown s(Explore2Mode::LOAD, m_s3->conn(), local_region());
        QVERIFY(s.wait_ready());
        QVERIFY(jobs_done());
        // Either worker may have been bound first, so both the target list and the expected
        // results are derived from this uuid.
        const QString first = s.source->node->uuid;
        const CloudNodePtr other = first == m_first->uuid ? m_second : m_first;
        // Away to the other worker and back: each choice rebinds, the navigator loads again.
        for (const CloudNodePtr& target : {other, first == m_first->uuid ? m_first : m_second}) {
            QVERIFY(s.pick(target->name));
            QCOMPARE(s.source->node->uuid, target->uuid);
            QVERIFY(s.shown(s.loading()));
            QVERIFY(s.wait_ready());
            QVERIFY(jobs_done());
        }
        QCOMPARE(m_log.since_mark().count(QStringLiteral("Deleting conn mgr uuid: bucket-conn")), 3);
        // One listing per expansion: no manager of an earlier worker answers any more.
        QSignalSpy completed(s.tree()->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        s.tree()->navigate_tree_view->expand(disk_row(s.tree(), QStringLiteral("sales")));
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(s.tree(), QStringLiteral("sales/q1.csv")).isValid(), 60000);
        QVERIFY(jobs_done());
        QCOMPARE(completed.count(), 1);
        // The handlers are connected once: one result per double-click, carrying the worker now bound.
        QVERIFY(double_click_disk_row(s.tree(), QStringLiteral("sales/q1.csv")));
        QCOMPARE(s.oks.size(), std::size_t(1));
        // The loop ended on the worker it began with, so the first result has to carry that one
        // again.
        QCOMPARE(s.oks[0]->node->uuid, first);
        QCOMPARE(bucket_of(s.oks[0]).s3_keys, QStringList{QStringLiteral("sales/q1.csv")});
        // Once more to the other worker: a later result carries it.
        QVERIFY(s.pick(other->name));
        QVERIFY(s.wait_ready());
        QVERIFY(jobs_done());
        QVERIFY(double_click_disk_row(s.tree(), QStringLiteral("top.csv")));
        QCOMPARE(s.oks.size(), std::size_t(2));
        QCOMPARE(s.oks[1]->node->uuid, other->uuid);
        QCOMPARE(s.oks[0]->node->uuid, first);
    }

    void refresh_in_save_mode_keeps_the_typed_key() {
        Shown s(Explore2Mode::SAVE, m_s3->conn(), local_region());
        QVERIFY(s.wait_ready());
        QVERIFY(s.shown(s.view()->selected_key_widget) && s.shown(s.view()->action_buttons_widget));
        QVERIFY(click_disk_row(s.tree(), QStringLiteral("top.csv")));
        QVERIFY(jobs_done());
        s.type_key(QStringLiteral("out/new.csv"));
        // The click left top.csv selected and the edit line holds a different text. The refresh
        // hides the preview again but must not put the selected key back over the typed one.
        s.source->refresh();
        QVERIFY(s.shown(s.view()->selected_key_widget) && s.shown(s.view()->action_buttons_widget));
        QVERIFY(!s.shown(s.view()->sampling_settings_widget) && !s.shown(s.view()->preview_widget));
        QCOMPARE(s.key_line()->text(), QStringLiteral("out/new.csv"));
        QVERIFY(jobs_done());
        // OK before anything else: the typed key, and the hidden pane's sampling.
        s.press(QDialogButtonBox::Ok);
        QCOMPARE(s.oks.size(), std::size_t(1));
        QCOMPARE(bucket_of(s.oks[0]).s3_keys, QStringList{QStringLiteral("out/new.csv")});
    }

    void new_folder_through_the_worker() {
        Shown s(Explore2Mode::LOAD, m_s3->conn(), local_region());
        QVERIFY(s.wait_ready());
        QVERIFY(jobs_done());
        QVERIFY(click_disk_row(s.tree(), QStringLiteral("sales")));
        QVERIFY(jobs_done());
        QString label;
        // Has to be set up before on_new_folder(), which does not return until the dialog is
        // answered; that is why the label can be checked right after the call.
        answer_next<QInputDialog>([&label](QInputDialog* d) {
            label = d->labelText();
            d->setTextValue(QStringLiteral("made"));
            d->accept();
        }, nullptr, 6000);
        s.source->on_new_folder();
        QVERIFY(label.contains(QStringLiteral("sales/")));
        QVERIFY(jobs_done());
        // Searches the joined keys for a part of the text, so the check holds whether or not the
        // stored folder key ends in a slash.
        QTRY_VERIFY_WITH_TIMEOUT(m_s3->keys().join(u' ').contains(QStringLiteral("sales/made")), 60000);
    }

    // The application's delete job takes a bucket folder through the worker in steps of 1 000 keys, saying after
    // each how many are gone; interrupted, it stops before the next step and says so.
    void a_folder_delete_job_goes_in_steps_data() {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("to its end") << false;
        QTest::newRow("interrupted after the first step") << true;
    }
    void a_folder_delete_job_goes_in_steps() {
        QFETCH(bool, interrupt);
        // The interrupted run leaves objects behind, so it has a folder of its own. "many" may
        // still hold the 1 100 objects of the listing case, and the job has to remove those too.
        const QString folder = interrupt ? QStringLiteral("halt") : QStringLiteral("many");
        QCOMPARE(m_s3->put_many(folder + QStringLiteral("/k"), 2500), QString());
        auto conn = std::make_shared<S3ConnConf>(m_s3->conn());
        auto job = std::make_unique<DeleteKeyThread>(nullptr, conn, folder, true, std::make_shared<WebsClientManager>(m_first));
        QVERIFY(job->deletes_in_steps());
        QList<qint64> steps;
        DeleteKeyThread* raw = job.get();
        // The direct connection runs the lambda in the thread that emits, between two steps. A
        // queued call would wait for the test's event loop, and the job could be steps further
        // before it saw the interruption. The list needs no lock because it is read after the job
        // has finished.
        QObject::connect(raw, &DeleteKeyThread::keys_deleted, raw, [&steps, raw, interrupt](qint64 so_far) {
            steps << so_far;
            if (interrupt) raw->requestInterruption();
        }, Qt::DirectConnection);
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 300000);
        const QStringList keys = m_s3->keys();
        const auto left = std::count_if(keys.begin(), keys.end(), [&](const QString& k) { return k.startsWith(folder + u'/'); });
        if (interrupt) {
            QCOMPARE(steps.size(), 1);
            QVERIFY(steps[0] > 0 && steps[0] <= 1000);
            QVERIFY(!job->op_result.success);
            QCOMPARE(job->op_result.msg.value_or(QString()),
                     QStringLiteral("The delete of halt was cancelled after %1 keys").arg(steps[0]));
            // With 1 000 keys reported as gone, at least 1 500 of the 2 500 must remain, which
            // shows that no further step ran.
            QVERIFY(left >= 2500 - steps[0]);
        } else {
            QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
            // At most 1 000 keys a step, every key gone at the end. A loaded s3rver may list a key again while
            // its delete of it is still under way, so the count can pass the keys there were.
            QVERIFY2(steps.size() >= 3, qPrintable(QString::number(steps.size())));
            for (int i = 0; i < steps.size(); ++i) {
                // The signal carries a running total, so a step is the difference to the one
                // before: totals of 1000, 2000 and 2500 give steps of 1000, 1000 and 500.
                const qint64 step = steps[i] - (i > 0 ? steps[i - 1] : 0);
                QVERIFY2(step > 0 && step <= 1000, qPrintable(QString::number(step)));
            }
            // A lower bound, also because the folder can hold more than the 2 500 keys put here:
            // after the listing case there are 3 600.
            QVERIFY2(steps.last() >= 2500, qPrintable(QString::number(steps.last())));
            QCOMPARE(left, 0);
            // An object of a neighbouring folder must survive the delete.
            QVERIFY(keys.contains(QStringLiteral("sales/q1.csv")));
        }
    }
};

VNT_TEST_MAIN(TestExp2Bucket)
#include "test_explorer_bucket.moc"
