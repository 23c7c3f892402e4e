// The explorer's folder-tree browser: the widget and its events driven through the real view, the managers' shared
// dialogs, the local disk under the suite's temporary HOME, and a worker's folders and a bucket through a real
// local worker.
#include "answer_next.h"
#include "explorer_source_fixture.h"
#include "s3_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"
#include "zone_scope.h"

#include "ui_ui_explorer_folder_tree_form.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "explorer/folder_tree.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/core_def.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/errors.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

using vantoracore::ObjectStorageMeta;
using vantoracore::StorageMetaChildrenLoadStatus;
using vnt_test::jobs_done;

namespace {

// The display name is the text after the last slash, so "data/q1.csv" becomes a row named
// "q1.csv". The prefix is passed separately and is not cut from the key, which lets a test bind a
// key and a prefix that do not match. The final false is the children_loaded flag, which stays
// false for files.
VNTDirectoryTreeElementPtr file_el(const QString& key, const QString& prefix = QStringLiteral("data")) {
    return std::make_shared<VNTDirectoryTreeElement>(key.section(u'/', -1), key, prefix, 10, false, std::nullopt,
                                                     std::vector<VNTDirectoryTreeElementPtr>{}, false);
}

// An unloaded folder carries one dummy child, so the view has something to expand and the
// expansion can ask for the real rows. Keys must come without a closing slash here: "data/sales/"
// has nothing after its last slash and would give an empty name.
VNTDirectoryTreeElementPtr folder_el(const QString& key, const QString& prefix = QStringLiteral("data")) {
    return std::make_shared<VNTDirectoryTreeElement>(key.section(u'/', -1), key, prefix, 0, true, std::nullopt,
                                                     std::vector{VNTDirectoryTreeElement::dummy_element()}, false);
}

// Key and name are the same here, so the conversion tests can compare plain names. The loaded flag
// is separate from the children because a folder that was listed and found empty must differ from
// one that was not listed yet.
ObjectStorageMeta meta(const QString& name, bool is_folder, bool loaded = false, std::vector<ObjectStorageMeta> children = {}) {
    ObjectStorageMeta m;
    m.name = name;
    m.key = name;
    m.is_folder = is_folder;
    m.children_loaded = loaded ? StorageMetaChildrenLoadStatus::LOADED : StorageMetaChildrenLoadStatus::NOT_LOADED;
    m.children = std::move(children);
    return m;
}

// The cast is unchecked: the index has to come from a model whose nodes refer to
// VNTDirectoryTreeElement objects. The result shares ownership with the node, so a test can keep
// an element after its row has left the tree.
VNTDirectoryTreeElementPtr element_at(const QModelIndex& index) {
    TreeNode* node = TreeModel::get_node(index);
    return node ? std::static_pointer_cast<VNTDirectoryTreeElement>(node->ref) : nullptr;
}

// Gives an invalid index both when nothing is bound yet and when no row has the key. A plain
// QModelIndex does not follow changes of the model, so the tests look rows up again after a
// listing that may have replaced them.
QModelIndex row_of(Exp2TreeNavWidget& w, const QString& key) {
    if (!w.tree_model()) return {};
    return w.tree_model()->find_by_key(key).value_or(QModelIndex());
}

// The keys of the rows under `parent` (the top level for an invalid index), in order.
QStringList child_keys(Exp2TreeNavWidget& w, const QModelIndex& parent = {}) {
    QStringList out;
    QAbstractItemModel* m = w.navigate_tree_view->model();
    if (!m) return out;
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const VNTDirectoryTreeElementPtr e = element_at(m->index(r, 0, parent));
        // The placeholder row has an empty key, so it is listed by its name and shows up as
        // "Loading...". A row without an element becomes "?", which makes a comparison fail with a
        // readable list instead of crashing.
        out << (e ? (e->key.isEmpty() ? e->name : e->key) : QStringLiteral("?"));
    }
    return out;
}

// The event goes to the viewport because item views take mouse input there, and visualRect is in
// viewport coordinates. The view must be shown and the row laid out under expanded parents;
// otherwise the rectangle is empty and the click lands elsewhere.
void click(Exp2TreeNavWidget& w, const QModelIndex& index) {
    QTest::mouseClick(w.navigate_tree_view->viewport(), Qt::LeftButton, {}, w.navigate_tree_view->visualRect(index).center());
}

void double_click(Exp2TreeNavWidget& w, const QModelIndex& index) {
    QTest::mouseDClick(w.navigate_tree_view->viewport(), Qt::LeftButton, {}, w.navigate_tree_view->visualRect(index).center());
}

// The concrete manager the base needs: records what it was asked to do, so the base's dialogs can be read.
class RecordingTreeMgr : public TreeNavWidgetMgr {
public:
    using TreeNavWidgetMgr::TreeNavWidgetMgr;
    // One call of _create_new_folder as the base made it. The uuid is empty when the new folder
    // belongs to no folder row, that is, at the top level.
    struct Folder {
        QString path, root_path;
        std::optional<QString> root_element_uuid;
    };
    std::vector<Folder> folders;
    std::vector<std::pair<QString, bool>> deletes;
    // Prefixes in the order they were asked for; the uuid that comes with each request is not
    // kept.
    QStringList loads;
    // Does nothing, so the tree a test bound by hand stays as it is whatever the base asks for.
    void refresh() override {}

protected:
    void _on_load_elements(const QString& prefix, const QString&) override { loads << prefix; }
    // Nothing is created: the arguments are the outcome the tests read, after the base has joined
    // the entered text to the base path.
    void _create_new_folder(const QString& path, const QString& root_path, const std::optional<QString>& uuid) override {
        folders.push_back({path, root_path, uuid});
    }
    void _on_delete_accepted(const QString& key, bool is_folder) override { deletes.emplace_back(key, is_folder); }
};

// Call this before the code that opens the dialog, since that call does not return until the
// dialog is answered. No text means cancel, while an empty text is still accepted, so the two
// cases stay apart. The label is written while the dialog is open, so its variable must live until
// then.
void answer_text(const std::optional<QString>& text, QString* label = nullptr) {
    vnt_test::answer_next<QInputDialog>([text, label](QInputDialog* d) {
        if (label) *label = d->labelText();
        if (!text) {
            d->reject();
            return;
        }
        d->setTextValue(*text);
        d->accept();
    });
}

// Like answer_text, this is set up before the box opens. The out pointers are captured by value
// and written when the box appears, so what they point to must still exist then. Each of them may
// be null.
void answer_box(QMessageBox::StandardButton button, QString* text = nullptr, QString* title = nullptr,
                QMessageBox::StandardButton* default_button = nullptr) {
    vnt_test::answer_next<QMessageBox>([=](QMessageBox* box) {
        if (text) *text = box->text();
        if (title) *title = box->windowTitle();
        // A box without a default button leaves the caller's variable untouched, so the caller has
        // to give it a starting value.
        if (default_button && box->defaultButton()) *default_button = box->standardButton(box->defaultButton());
        // If the box lacks the wanted button it is closed all the same; a modal box left open
        // would hold up the test run. The wrong box then shows through the text or the result the
        // test compares.
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->close();
    });
}

// Creates the missing parent folders and replaces an existing file. True means the open succeeded
// and all bytes were accepted, 8 for the default content. The file is closed on return, so a
// listing made afterwards sees it complete.
bool write_file(const QString& path, const QByteArray& data = "a,b\n1,2\n") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after. The main window, log capture, error hook,
// worker fixture and home folder are shared by all of them, while each test builds its own widget
// and manager. Tests that use the disk therefore clear their own folder first.
class TestExp2TreeBrowser : public QObject {
    Q_OBJECT

    vnt_test::LogCapture m_log;
    // The notifier is pointed at this window, so messages meant for the user can be read back from
    // its status bar through status().
    std::unique_ptr<MainWin> m_win;
    std::unique_ptr<UncaughtExcHook> m_hook;
    // Filled by the replaced box function of m_hook and emptied by init(), so its size counts the
    // errors of the current test row.
    QStringList m_hooked;  // what reached the uncaught-error hook
    vnt_test::WorkerFixture m_workers;

    QString home() const { return QDir::homePath(); }
    QString status() const { return m_win->statusbar->currentMessage(); }

    // A shown widget holding data/ with sales/ (unloaded), q1.csv and Q1.csv.
    std::unique_ptr<Exp2TreeNavWidget> bound_widget() {
        // The widget is shown and given a size because clicks need laid-out rows. The two files
        // differ in case alone, so a lookup that ignores case would find the wrong one. Binding
        // without a uuid replaces the whole tree.
        auto w = std::make_unique<Exp2TreeNavWidget>();
        w->resize(500, 400);
        w->show();
        w->bind_elements({folder_el(QStringLiteral("data/sales")), file_el(QStringLiteral("data/q1.csv")),
                          file_el(QStringLiteral("data/Q1.csv"))});
        return w;
    }

private Q_SLOTS:
    void initTestCase() {
        m_workers.init();  // resets the core's home, and with it the log: before the capture starts
        m_log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/tree_browser.log"), true);
        register_tab_kinds();
        m_win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
        // Without this the notifier has no window to write to, and status() would have nothing to
        // read.
        notifier_glbl().set_main_win(m_win.get());
        m_hook = std::make_unique<UncaughtExcHook>();
        // The hook's error box is replaced by a function that only stores the text, so an
        // unexpected error does not stop the run behind a modal box. Tests assert on the stored
        // list instead.
        m_hook->styled_box = [this](QWidget*, const QString& err, const QString&) { m_hooked << err; };
    }
    void cleanupTestCase() {
        // Background jobs may still be talking to a worker, so they must end before the workers
        // are stopped.
        QVERIFY(jobs_done(30000));
        m_workers.stop_all();
        // The hook's function captures this object, so it is dropped while the object is still
        // whole.
        m_hook.reset();
    }
    // QtTest calls this before each data row too, not just before each test function. Log checks
    // through since_mark() thus see the lines of the current row, unless the test sets a later
    // mark itself.
    void init() {
        m_hooked.clear();
        m_log.mark();
    }

    // ---- the widget and its events ----

    void widget_before_binding() {
        // Before the first binding there is no model at all. Queries then answer with a neutral
        // value ("/" as root path, no selection, false for a path), and storing a row count writes
        // a log line instead of failing.
        Exp2TreeNavWidget w;
        QCOMPARE(w.objectName(), QStringLiteral("exp2_tree_view_nav_widget"));
        QCOMPARE(w.navigate_tree_view->objectName(), QStringLiteral("navigate_tree_view"));
        QCOMPARE(w.ui->exp2_disk_nav_vl->contentsMargins(), QMargins(0, 5, 0, 0));
        QVERIFY(!w.navigate_tree_view->hasAutoScroll());
        QVERIFY(!w.selected_element());
        QCOMPARE(w.root_path(), QStringLiteral("/"));
        QVERIFY(!w.go_to_path(QStringLiteral("data")));
        w.set_total_rows(QStringLiteral("data/q1.csv"), 3);
        QVERIFY(m_log.since_mark().contains(QStringLiteral("model is not VNTDirectoryTreeModel or is none")));
    }

    // The root path is the prefix of the first element: {"data", "other"} gives "data". An empty
    // list and an empty first prefix both fall back to "/", and a later prefix is not consulted.
    void root_binding_and_root_path_data() {
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<QString>("root_path");
        QTest::newRow("empty list") << QStringList{} << QStringLiteral("/");
        QTest::newRow("first prefix") << QStringList{QStringLiteral("data"), QStringLiteral("other")} << QStringLiteral("data");
        QTest::newRow("first prefix empty") << QStringList{QString(), QStringLiteral("other")} << QStringLiteral("/");
    }
    void root_binding_and_root_path() {
        QFETCH(QStringList, prefixes);
        QFETCH(QString, root_path);
        Exp2TreeNavWidget w;
        // The spy is connected before binding because the signal is sent during bind_elements. An
        // empty list counts as a finished load too, so a single signal is expected in every row.
        QSignalSpy completed(w.events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        std::vector<VNTDirectoryTreeElementPtr> list;
        // The list's current size numbers the files, so the keys differ: "data/f0", then
        // "other/f1". With an empty prefix the key becomes "/f0".
        for (const QString& p : prefixes) list.push_back(file_el(p + QStringLiteral("/f") + QString::number(list.size()), p));
        w.bind_elements(list, QString());  // an empty uuid is a root binding too
        QCOMPARE(completed.count(), 1);
        QCOMPARE(w.root_path(), root_path);
        QCOMPARE(w.tree_model()->rowCount(), int(prefixes.size()));
        QVERIFY(!w.navigate_tree_view->header()->isHidden());
    }

    // Clicks and double-clicks on a file, a folder and the "Loading..." placeholder.
    void clicks_report_data() {
        QTest::addColumn<QString>("target");  // a key, or "placeholder" for the unloaded folder's child
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("double_clicked");
        QTest::newRow("file") << QStringLiteral("data/q1.csv") << true << true;
        QTest::newRow("folder") << QStringLiteral("data/sales") << true << false;
        QTest::newRow("placeholder") << QStringLiteral("placeholder") << false << false;
    }
    void clicks_report() {
        QFETCH(QString, target);
        QFETCH(bool, selected);
        QFETCH(bool, double_clicked);
        auto w = bound_widget();
        // Clicks are aimed at screen geometry, which is dependable once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QModelIndex index;
        if (target == QLatin1String("placeholder")) {
            // The placeholder has no key to search for, so it is reached as the first child of the
            // unloaded folder.
            const QModelIndex folder = row_of(*w, QStringLiteral("data/sales"));
            w->navigate_tree_view->expand(folder);  // nobody answers: the placeholder stays
            index = w->tree_model()->index(0, 0, folder);
            QCOMPARE(element_at(index)->name, QStringLiteral("Loading..."));
        } else {
            index = row_of(*w, target);
        }
        QList<VNTDirectoryTreeElementPtr> picked, doubled;
        // The context object ends the connections when it is destroyed. It is declared after the
        // two lists the handlers write to, so it goes first and no handler can run on a list that
        // is gone.
        QObject ctx;
        w->events->on_nav_element_selected_connect(&ctx, [&](const VNTDirectoryTreeElementPtr& e) { picked << e; });
        w->events->on_nav_element_double_clicked_connect(&ctx, [&](const VNTDirectoryTreeElementPtr& e) { doubled << e; });
        click(*w, index);
        // A single click is judged before the double-click is sent, because a double-click
        // includes presses that may select again. Whether anything was reported is compared, not
        // how often.
        QCOMPARE(!picked.isEmpty(), selected);
        if (selected) {
            QCOMPARE(picked.first().get(), element_at(index).get());  // the tree's own element, not a copy
            QCOMPARE(w->selected_element().get(), element_at(index).get());
        }
        double_click(*w, index);
        // A double-click is reported for the file alone. For the folder and the placeholder the
        // list must stay empty.
        QCOMPARE(!doubled.isEmpty(), double_clicked);
        if (double_clicked) QCOMPARE(doubled.first().get(), element_at(index).get());
    }

    // Expanding an unloaded folder sends a request with its key and uuid, and the answer comes
    // back through bind_elements with that same uuid. The request counter runs 1, 2 (asked again
    // before an answer), 2 (already loaded), 3 (the sub-folder); the completion counter goes up
    // once per answer.
    void lazy_expansion_requests_once_answered() {
        auto w = bound_widget();
        QSignalSpy loads(w->events.get(), &Exp2TreeNavWidgetEvents::_on_load_elements);
        QSignalSpy completed(w->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        const QModelIndex folder = row_of(*w, QStringLiteral("data/sales"));
        // The element is held here because its uuid is the address for the answer and its
        // children_loaded flag is checked afterwards.
        const VNTDirectoryTreeElementPtr sales = element_at(folder);
        w->navigate_tree_view->expand(folder);
        QCOMPARE(loads.count(), 1);
        QCOMPARE(loads.at(0).at(0).toString(), QStringLiteral("data/sales"));
        QCOMPARE(loads.at(0).at(1).toString(), sales->uuid);
        // Collapsed and expanded again before the answer: asked again.
        w->navigate_tree_view->collapse(folder);
        w->navigate_tree_view->expand(folder);
        QCOMPARE(loads.count(), 2);

        // The uuid makes this an answer for one folder: its placeholder gives way to these rows
        // and the rest of the tree stays. Without the uuid the same call would replace the whole
        // tree.
        w->bind_elements({folder_el(QStringLiteral("data/sales/eu"), QStringLiteral("data/sales")),
                          file_el(QStringLiteral("data/sales/a.csv"), QStringLiteral("data/sales"))},
                         sales->uuid);
        QCOMPARE(completed.count(), 1);
        QVERIFY(sales->children_loaded);
        QCOMPARE(child_keys(*w, folder), (QStringList{QStringLiteral("data/sales/eu"), QStringLiteral("data/sales/a.csv")}));
        // The folder was open while its rows were exchanged and must stay open, or the user would
        // have to expand it a second time.
        QVERIFY(w->navigate_tree_view->isExpanded(folder));
        w->navigate_tree_view->collapse(folder);
        w->navigate_tree_view->expand(folder);
        QCOMPARE(loads.count(), 2);  // loaded: no request

        // An empty answer leaves an unloaded sub-folder loaded and childless.
        const QModelIndex eu = row_of(*w, QStringLiteral("data/sales/eu"));
        w->navigate_tree_view->expand(eu);
        QCOMPARE(loads.count(), 3);
        // The empty list is told apart from an empty root by the uuid: it clears this folder and
        // marks it loaded, so the placeholder goes and the row count is 0.
        w->bind_elements({}, element_at(eu)->uuid);
        QCOMPARE(completed.count(), 2);
        QVERIFY(element_at(eu)->children_loaded);
        QCOMPARE(w->tree_model()->rowCount(eu), 0);
        // Untouched rows outside the folder.
        QCOMPARE(child_keys(*w), (QStringList{QStringLiteral("data/sales"), QStringLiteral("data/q1.csv"), QStringLiteral("data/Q1.csv")}));
    }

    // A folder's answer can arrive after a refresh has put a new tree in place. The uuid then
    // matches no row, so the listing is dropped with a log line: no rows are added and no
    // completion is reported.
    void late_folder_answer_is_dropped() {
        auto w = bound_widget();
        // Holding the element keeps its uuid readable after the refresh has thrown its row away.
        const VNTDirectoryTreeElementPtr sales = element_at(row_of(*w, QStringLiteral("data/sales")));
        w->navigate_tree_view->expand(row_of(*w, QStringLiteral("data/sales")));
        // A refresh replaces the tree while the folder is being listed.
        w->bind_elements({file_el(QStringLiteral("data/new.csv"))});
        // Connected after the refresh, whose own completion would otherwise be counted.
        QSignalSpy completed(w->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        m_log.mark();
        w->bind_elements({file_el(QStringLiteral("data/sales/a.csv"), QStringLiteral("data/sales"))}, sales->uuid);
        QCOMPARE(completed.count(), 0);
        QCOMPARE(child_keys(*w), QStringList{QStringLiteral("data/new.csv")});
        QVERIFY(!sales->children_loaded);
        QVERIFY(m_log.since_mark().contains(QStringLiteral("Dropped a listing for a folder no longer in the tree, uuid: ") + sales->uuid));
    }

    // A key must match a row in full. "data/sal" is the beginning of "data/sales" and finds
    // nothing, and the entry inside sales/ has no row because that folder still holds its
    // placeholder.
    void keys_match_whole_and_case_sensitive_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("found");  // the key of the row found, empty for none
        QTest::newRow("exact") << QStringLiteral("data/q1.csv") << QStringLiteral("data/q1.csv");
        QTest::newRow("other case is another row") << QStringLiteral("data/Q1.csv") << QStringLiteral("data/Q1.csv");
        QTest::newRow("case differs from every row") << QStringLiteral("DATA/q1.csv") << QString();
        QTest::newRow("beginning of a key") << QStringLiteral("data/sal") << QString();
        QTest::newRow("entry of a folder never expanded") << QStringLiteral("data/sales/a.csv") << QString();
    }
    void keys_match_whole_and_case_sensitive() {
        QFETCH(QString, key);
        QFETCH(QString, found);
        auto w = bound_widget();
        // The row count doubles as a marker: 7 must land on the matching row and on no other,
        // which would reveal a lookup that mixes up q1.csv and Q1.csv.
        w->set_total_rows(key, 7);
        if (found.isEmpty()) {
            QVERIFY(m_log.since_mark().contains(QStringLiteral("model index for VNTDirectoryTreeModel is none")));
            // go_to_path is checked with the same unknown key, so both entry points are held to
            // the same matching rule.
            QVERIFY(!w->go_to_path(key));
            for (const QString& k : child_keys(*w)) QVERIFY(!element_at(row_of(*w, k))->total_rows);
        } else {
            QCOMPARE(element_at(row_of(*w, found))->total_rows, std::optional<qint64>(7));
            for (const QString& k : child_keys(*w))
                if (k != found) QVERIFY(!element_at(row_of(*w, k))->total_rows);
        }
    }

    // Zero and "no count" are different states with the same blank cell: 0 is stored as 0, while
    // -1 in this table stands for an absent value and leaves the element without a count.
    void total_rows_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("rows");  // -1: no count
        QTest::addColumn<qint64>("stored");  // -1: nothing stored
        QTest::addColumn<QString>("display");
        QTest::newRow("a count") << QStringLiteral("data/q1.csv") << qint64(1234) << qint64(1234) << QStringLiteral("1,234");
        QTest::newRow("zero is stored, shown empty") << QStringLiteral("data/q1.csv") << qint64(0) << qint64(0) << QString();
        QTest::newRow("no count") << QStringLiteral("data/q1.csv") << qint64(-1) << qint64(-1) << QString();
        QTest::newRow("empty key") << QString() << qint64(5) << qint64(-1) << QString();
    }
    void total_rows() {
        QFETCH(QString, key);
        QFETCH(qint64, rows);
        QFETCH(qint64, stored);
        QFETCH(QString, display);
        auto w = bound_widget();
        QSignalSpy completed(w->events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        m_log.mark();
        w->set_total_rows(key.isEmpty() ? std::optional<QString>() : key, rows < 0 ? std::nullopt : std::optional<qint64>(rows));
        const VNTDirectoryTreeElementPtr e = element_at(row_of(*w, QStringLiteral("data/q1.csv")));
        QCOMPARE(e->total_rows, stored < 0 ? std::nullopt : std::optional<qint64>(stored));
        // The cell is addressed in the row-count column of the file's top-level row, since row_of
        // gives an index in the column the lookup uses.
        const QModelIndex cell = w->tree_model()->index(row_of(*w, QStringLiteral("data/q1.csv")).row(),
                                                        VNTDirectoryTreeModel::COLUMN_INDEX_TOTAL_ROWS);
        QCOMPARE(w->tree_model()->data(cell, Qt::DisplayRole).toString().isEmpty(), display.isEmpty());
        // Neither an absent key nor an absent count is worth a warning, unlike the unknown key
        // tested above. A stored count is also not a finished load, so no completion may be sent.
        QVERIFY(!m_log.since_mark().contains(QStringLiteral("VNTDirectoryTreeModel")));
        QCOMPARE(completed.count(), 0);
    }

    // go_to_path opens the folder it finds, and that sends the usual load request. It leaves the
    // current row alone, so moving through the tree does not change what a later delete or new
    // folder applies to.
    void go_to_scroll_and_delete() {
        auto w = bound_widget();
        QSignalSpy loads(w->events.get(), &Exp2TreeNavWidgetEvents::_on_load_elements);
        QVERIFY(w->go_to_path(QStringLiteral("data/sales")));
        QCOMPARE(loads.count(), 1);
        QVERIFY(!w->navigate_tree_view->currentIndex().isValid());  // not made current
        w->bind_elements({file_el(QStringLiteral("data/sales/a.csv"), QStringLiteral("data/sales"))},
                         element_at(row_of(*w, QStringLiteral("data/sales")))->uuid);
        // The folder is open and loaded by now, so the path is still found but the request count
        // stays at 1.
        QVERIFY(w->go_to_path(QStringLiteral("data/sales")));  // already expanded: nothing asked
        QCOMPARE(loads.count(), 1);
        w->scroll_to_path(QStringLiteral("data/sales/a.csv"));
        // An unknown path must be ignored without an error; the scroll call has no result to
        // check.
        w->scroll_to_path(QStringLiteral("nowhere"));
        // A folder goes with its rows; an unknown key changes nothing.
        w->delete_element(QStringLiteral("nowhere"));
        QCOMPARE(child_keys(*w).size(), 3);
        w->delete_element(QStringLiteral("data/sales"));
        QCOMPARE(child_keys(*w), (QStringList{QStringLiteral("data/q1.csv"), QStringLiteral("data/Q1.csv")}));
        QVERIFY(!row_of(*w, QStringLiteral("data/sales/a.csv")).isValid());
    }

    // The events object works without a widget: each event has a method that sends it and a
    // matching one that connects a handler. The element is passed by shared pointer, so a
    // handler's change is seen by the sender and by handlers that run later.
    void events_connect_and_disconnect() {
        Exp2TreeNavWidgetEvents events;
        QObject ctx;
        int first = 0, second = 0;
        const auto element = file_el(QStringLiteral("x.csv"));
        events.on_nav_element_selected(element);  // nobody listens: nothing happens
        const QMetaObject::Connection c1 = events.on_nav_element_selected_connect(&ctx, [&](const VNTDirectoryTreeElementPtr& e) {
            ++first;
            e->total_rows = 9;  // the sender's object
        });
        events.on_nav_element_selected_connect(&ctx, [&](const VNTDirectoryTreeElementPtr&) { ++second; });
        events.on_nav_element_selected_connect(&ctx, [&](const VNTDirectoryTreeElementPtr&) { ++second; });
        events.on_nav_element_selected(element);
        QCOMPARE(first, 1);
        QCOMPARE(second, 2);  // connected twice, runs twice
        QCOMPARE(element->total_rows, std::optional<qint64>(9));
        // Disconnecting uses the connection returned for that one handler, so the two others keep
        // running: the next event leaves first at 1 and raises second from 2 to 4.
        events.on_nav_element_selected_disconnect(c1);
        events.on_nav_element_selected_disconnect(c1);  // a second time: ignored
        events.on_nav_element_double_clicked_disconnect(QMetaObject::Connection());  // never connected: ignored
        events.on_nav_element_selected(element);
        QCOMPARE(first, 1);
        QCOMPARE(second, 4);
        // A throwing handler reaches the hook, not Qt.
        events.on_load_completed_connect(&ctx, [] { throw std::runtime_error("handler failed"); });
        // Qt does not support exceptions leaving a slot, so the wrapper around the handler must
        // catch them. The call returns normally, and the error is found in the hook's list.
        events.on_load_completed();
        QCOMPARE(m_hooked.size(), 1);
    }

    // ---- the manager base ----

    void convert_listing() {
        // The list is a plain variable and not const because the conversion sorts it in place. The
        // input a, b, e becomes b, a, e: folders come first and the files keep their order among
        // themselves.
        std::vector<ObjectStorageMeta> list{
            meta(QStringLiteral("a"), false),
            meta(QStringLiteral("b"), true, true, {meta(QStringLiteral("c"), false), meta(QStringLiteral("d"), true)}),
            meta(QStringLiteral("e"), false)};
        const std::vector<VNTDirectoryTreeElementPtr> out = TreeNavWidgetMgr::_convert_to_tree_element_list(list);
        QStringList names;
        for (const auto& e : out) names << e->name;
        QCOMPARE(names, (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("e")}));
        QCOMPARE(list[0].name, QStringLiteral("b"));  // the caller's list is reordered
        // The sorting goes down into loaded children as well: c (a file) and d (a folder) change
        // places inside b.
        QCOMPARE(list[0].children[0].name, QStringLiteral("d"));
        const VNTDirectoryTreeElementPtr& b = out[0];
        QVERIFY(b->children_loaded);
        QCOMPARE(b->sub_elements.size(), size_t(2));
        QCOMPARE(b->sub_elements[0]->name, QStringLiteral("d"));
        QCOMPARE(b->sub_elements[1]->name, QStringLiteral("c"));
        const VNTDirectoryTreeElementPtr& d = b->sub_elements[0];
        // A folder that was not listed gets exactly one disabled placeholder, whatever the
        // conversion of its parent did. This is what lets the view expand it and ask for its rows
        // later.
        QVERIFY(!d->children_loaded);
        QCOMPARE(d->sub_elements.size(), size_t(1));
        QCOMPARE(d->sub_elements[0]->name, QStringLiteral("Loading..."));
        QVERIFY(d->sub_elements[0]->disabled);
        for (const auto& f : {out[1], out[2], b->sub_elements[1]}) {
            QVERIFY(f->sub_elements.empty());
            QVERIFY(!f->children_loaded);
        }
        // A folder known to be empty gets no placeholder and is marked loaded, so opening it would
        // not ask the source again.
        std::vector<ObjectStorageMeta> empty_loaded{meta(QStringLiteral("z"), true, true)};
        const auto z = TreeNavWidgetMgr::_convert_to_tree_element_list(empty_loaded);
        QVERIFY(z[0]->children_loaded && z[0]->sub_elements.empty());
        std::vector<ObjectStorageMeta> none;
        QVERIFY(TreeNavWidgetMgr::_convert_to_tree_element_list(none).empty());
    }

    // The directory is everything before the last slash, without the slashes that end it:
    // "a//b.csv" is cut to "a//" and then to "a". When nothing but slashes remains they are kept,
    // so "/x.csv" gives "/" and "//x" gives "//".
    void dir_name_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("dir");
        QTest::newRow("nested") << QStringLiteral("data/sales/q1.csv") << QStringLiteral("data/sales");
        QTest::newRow("no slash") << QStringLiteral("q1.csv") << QString();
        QTest::newRow("top of root") << QStringLiteral("/x.csv") << QStringLiteral("/");
        QTest::newRow("doubled slashes") << QStringLiteral("a//b.csv") << QStringLiteral("a");
        QTest::newRow("only slashes kept") << QStringLiteral("//x") << QStringLiteral("//");
    }
    void dir_name() {
        QFETCH(QString, key);
        QFETCH(QString, dir);
        QCOMPARE(TreeNavWidgetMgr::dir_name(key), dir);
    }

    // The base path is the selected folder's key, or the directory of the selected file, closed
    // with one slash. For "data/sales/q1.csv" the directory is "data/sales", the base
    // "data/sales/" and the result "data/sales/New_Folder". With no selection the tree's root path
    // is used. A top-level file has an empty directory, which becomes "/", and no folder row to
    // name. The entered text is joined as it is, even when empty or holding a slash.
    void new_folder_base_path_data() {
        QTest::addColumn<QString>("select");  // key of the current row, empty for none
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root_path");
        QTest::addColumn<QString>("uuid_of");  // key of the row whose uuid is passed, empty for none
        QTest::newRow("nothing selected") << QString() << QStringLiteral("New_Folder") << QStringLiteral("data/New_Folder")
                                          << QStringLiteral("data/") << QString();
        QTest::newRow("folder") << QStringLiteral("data/sales/") << QStringLiteral("New_Folder")
                                << QStringLiteral("data/sales/New_Folder") << QStringLiteral("data/sales/")
                                << QStringLiteral("data/sales/");
        QTest::newRow("folder without slash") << QStringLiteral("/home/u/docs") << QStringLiteral("New_Folder")
                                              << QStringLiteral("/home/u/docs/New_Folder") << QStringLiteral("/home/u/docs/")
                                              << QStringLiteral("/home/u/docs");
        QTest::newRow("file under a folder") << QStringLiteral("data/sales/q1.csv") << QStringLiteral("New_Folder")
                                             << QStringLiteral("data/sales/New_Folder") << QStringLiteral("data/sales/")
                                             << QStringLiteral("data/sales/");
        QTest::newRow("top-level file") << QStringLiteral("q1.csv") << QStringLiteral("New_Folder")
                                        << QStringLiteral("/New_Folder") << QStringLiteral("/") << QString();
        QTest::newRow("empty entry") << QString() << QString() << QStringLiteral("data/") << QStringLiteral("data/") << QString();
        QTest::newRow("a/b") << QString() << QStringLiteral("a/b") << QStringLiteral("data/a/b") << QStringLiteral("data/")
                             << QString();
    }
    void new_folder_base_path() {
        QFETCH(QString, select);
        QFETCH(QString, entry);
        QFETCH(QString, path);
        QFETCH(QString, root_path);
        QFETCH(QString, uuid_of);
        Exp2TreeNavWidget w;
        // Built by hand because this key ends in a slash, which folder_el would turn into an empty
        // name, and because the folder must already be loaded for the file below it to have a row.
        auto sales = std::make_shared<VNTDirectoryTreeElement>(
            QStringLiteral("sales"), QStringLiteral("data/sales/"), QStringLiteral("data"), 0, true, std::nullopt,
            std::vector{file_el(QStringLiteral("data/sales/q1.csv"), QStringLiteral("data/sales/"))}, true);
        w.bind_elements({sales, folder_el(QStringLiteral("/home/u/docs")), file_el(QStringLiteral("q1.csv"))});
        // Making a row current through the view also selects it, which is what the manager looks
        // at.
        if (!select.isEmpty()) w.navigate_tree_view->setCurrentIndex(row_of(w, select));
        // No connection record is needed, since the recording overrides touch no storage. The
        // manager is declared after the widget and so is destroyed before it.
        RecordingTreeMgr mgr(nullptr, &w);
        QString label;
        answer_text(entry, &label);
        mgr.on_new_folder();
        QCOMPARE(mgr.folders.size(), size_t(1));
        // The dialog must name the same base path that is handed on, so the user sees where the
        // folder will go.
        QCOMPARE(label, QStringLiteral("Create New Folder under : \n ") + root_path);
        QCOMPARE(mgr.folders[0].path, path);
        QCOMPARE(mgr.folders[0].root_path, root_path);
        // The uuid names the folder row whose listing has to be renewed. An empty optional means
        // there is no such row and the top level is concerned.
        if (uuid_of.isEmpty())
            QVERIFY(!mgr.folders[0].root_element_uuid);
        else
            QCOMPARE(mgr.folders[0].root_element_uuid, std::optional<QString>(element_at(row_of(w, uuid_of))->uuid));
        // Cancel creates nothing.
        answer_text(std::nullopt);
        mgr.on_new_folder();
        QCOMPARE(mgr.folders.size(), size_t(1));
    }

    // A folder and a file get different questions, since deleting a folder takes its contents
    // along. Without a selection the box only asks for one and offers Ok, so no delete can follow
    // from it.
    void delete_confirmation_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("folder, yes") << QStringLiteral("data/sales") << int(QMessageBox::Yes)
                                     << QStringLiteral("Are you sure to delete\nall files and folders under:\ndata/sales") << true;
        QTest::newRow("file, yes") << QStringLiteral("data/q1.csv") << int(QMessageBox::Yes)
                                   << QStringLiteral("Are you sure to delete\ndata/q1.csv") << true;
        QTest::newRow("file, no") << QStringLiteral("data/q1.csv") << int(QMessageBox::No)
                                  << QStringLiteral("Are you sure to delete\ndata/q1.csv") << false;
        QTest::newRow("nothing selected") << QString() << int(QMessageBox::Ok) << QStringLiteral("Please select an item to delete")
                                          << false;
    }
    void delete_confirmation() {
        QFETCH(QString, select);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(bool, deleted);
        auto w = bound_widget();
        if (!select.isEmpty()) w->navigate_tree_view->setCurrentIndex(row_of(*w, select));
        RecordingTreeMgr mgr(nullptr, w.get());
        QString text, title;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        // The two Yes/No questions and the plain notice go through the same helper; the row's
        // answer decides which button is pressed.
        answer_box(QMessageBox::StandardButton(answer), &text, &title, &default_button);
        mgr.on_nav_tree_item_delete_request();
        QCOMPARE(text, question);
        if (!select.isEmpty()) {
            QCOMPARE(title, QStringLiteral("Confirm delete"));
            QCOMPARE(default_button, QMessageBox::Yes);
            // Declining is logged too, as "None Selected", so the log tells a refused delete from
            // one that was confirmed.
            QVERIFY(m_log.since_mark().contains(deleted ? QStringLiteral("Yes Selected") : QStringLiteral("None Selected")));
        }
        QCOMPARE(mgr.deletes.size(), size_t(deleted ? 1 : 0));
        if (deleted) {
            QCOMPARE(mgr.deletes[0].first, select);
            // The flag tells the manager whether the key stands for a folder, which the key alone
            // does not show.
            QCOMPARE(mgr.deletes[0].second, select == QLatin1String("data/sales"));
        }
    }

    // The manager listens to the widget's events from its construction until its destruction. The
    // inner block ends its life while the widget goes on, so the second expansion sends a request
    // that nobody may handle.
    void manager_forwards_row_counts_and_load_requests_while_alive() {
        auto w = bound_widget();
        {
            RecordingTreeMgr mgr(nullptr, w.get());
            mgr.set_total_rows(QStringLiteral("data/q1.csv"), 0);
            QCOMPARE(element_at(row_of(*w, QStringLiteral("data/q1.csv")))->total_rows, std::optional<qint64>(0));
            // A missing key or a missing count is passed through without storing anything, so
            // Q1.csv still has no count afterwards.
            mgr.set_total_rows(std::nullopt, 10);
            mgr.set_total_rows(QStringLiteral("data/Q1.csv"), std::nullopt);
            QVERIFY(!element_at(row_of(*w, QStringLiteral("data/Q1.csv")))->total_rows);
            w->navigate_tree_view->expand(row_of(*w, QStringLiteral("data/sales")));
            QCOMPARE(mgr.loads, QStringList{QStringLiteral("data/sales")});
        }
        // A manager that went no longer answers (and is not called).
        w->navigate_tree_view->collapse(row_of(*w, QStringLiteral("data/sales")));
        // The row was collapsed first because expanding an open row sends nothing, and then the
        // check would prove nothing.
        w->navigate_tree_view->expand(row_of(*w, QStringLiteral("data/sales")));
        QVERIFY(m_hooked.isEmpty());
    }

    // ---- the local disk ----

    void start_walk_data() {
        // The first walk opens the home folder and goes on through vantora, samples and data,
        // stopping at the first one that is missing. An empty entry in the expanded column is the
        // home folder itself. Scrolling is expected once vantora exists.
        QTest::addColumn<QStringList>("folders");  // made under home
        QTest::addColumn<QStringList>("expanded");  // under home
        QTest::addColumn<bool>("scrolled");
        QTest::newRow("no vantora") << QStringList{} << QStringList{QString()} << false;
        QTest::newRow("vantora only") << QStringList{QStringLiteral("vantora")}
                                      << QStringList{QString(), QStringLiteral("/vantora")} << true;
        QTest::newRow("down to samples") << QStringList{QStringLiteral("vantora/samples")}
                                         << QStringList{QString(), QStringLiteral("/vantora"), QStringLiteral("/vantora/samples")}
                                         << true;
        QTest::newRow("all four") << QStringList{QStringLiteral("vantora/samples/data")}
                                  << QStringList{QString(), QStringLiteral("/vantora"), QStringLiteral("/vantora/samples"),
                                                 QStringLiteral("/vantora/samples/data")}
                                  << true;
    }
    void start_walk() {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expanded);
        QFETCH(bool, scrolled);
        // The home folder is shared by all rows and tests, so what an earlier row made must go or
        // the walk would get further than this row expects.
        QDir(home() + QStringLiteral("/vantora")).removeRecursively();
        for (const QString& f : folders) QVERIFY(QDir().mkpath(home() + u'/' + f));
        if (folders.contains(QStringLiteral("vantora/samples/data")))
            QVERIFY(write_file(home() + QStringLiteral("/vantora/samples/data/sales.csv")));
        Exp2TreeNavWidget w;
        // The height is kept small so that whether the view has scrolled to the folder can make a
        // difference.
        w.resize(400, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        LocalFileTreeNavWidgetMgr mgr(std::make_shared<vantoracore::LocalFileConnConf>(), &w);
        mgr.initialize();
        QVERIFY(m_hooked.isEmpty());
        // The section call takes the first step of the home path: for a home of "/a/b" it is "/a".
        // Such a row can exist at the top level only if the listing began at "/".
        QVERIFY(row_of(w, home().section(u'/', 0, 1)).isValid());  // the top level is the file-system root
        for (const QString& e : expanded) {
            const QModelIndex row = row_of(w, home() + e);
            QVERIFY2(row.isValid(), qPrintable(e));
            QVERIFY2(w.navigate_tree_view->isExpanded(row), qPrintable(e));
            // Being open is not enough: the local manager lists a folder while it is being
            // expanded, so the rows must be in place already.
            QVERIFY(element_at(row)->children_loaded);
        }
        const QModelIndex vantora = row_of(w, home() + QStringLiteral("/vantora"));
        if (vantora.isValid() && !expanded.contains(QStringLiteral("/vantora"))) QVERIFY(!w.navigate_tree_view->isExpanded(vantora));
        if (scrolled)
            QVERIFY(w.navigate_tree_view->viewport()->rect().intersects(w.navigate_tree_view->visualRect(vantora)));
        else
            QCOMPARE(w.navigate_tree_view->verticalScrollBar()->value(), 0);
        // Four open folders mean the walk reached data, so the file written there must have a row.
        if (expanded.size() == 4)
            QVERIFY(row_of(w, home() + QStringLiteral("/vantora/samples/data/sales.csv")).isValid());
    }

    void local_expand_create_delete() {
        const QString base = home() + QStringLiteral("/local_ops");
        QDir(base).removeRecursively();
        QVERIFY(write_file(base + QStringLiteral("/sub/inner.csv")));
        QVERIFY(write_file(base + QStringLiteral("/top.csv")));
        Exp2TreeNavWidget w;
        w.show();
        LocalFileTreeNavWidgetMgr mgr(std::make_shared<vantoracore::LocalFileConnConf>(), &w);
        // Loading without a uuid makes the given folder the root of the tree. The local listing
        // runs inside the call, so the rows can be checked at once without waiting for an event.
        mgr._load_tree_view_elements(base);
        QCOMPARE(child_keys(w), (QStringList{base + QStringLiteral("/sub"), base + QStringLiteral("/top.csv")}));
        QCOMPARE(w.root_path(), base);
        const QModelIndex sub = row_of(w, base + QStringLiteral("/sub"));
        // A local sub-folder is not read ahead; it holds its placeholder until it is expanded.
        QCOMPARE(child_keys(w, sub), QStringList{QStringLiteral("Loading...")});
        w.navigate_tree_view->expand(sub);  // listed at once, on this thread
        QCOMPARE(child_keys(w, sub), QStringList{base + QStringLiteral("/sub/inner.csv")});

        // A new folder under the selected folder lands on disk and in that folder's rows.
        w.navigate_tree_view->setCurrentIndex(sub);
        answer_text(QStringLiteral("made"));
        mgr.on_new_folder();
        QVERIFY(QFileInfo(base + QStringLiteral("/sub/made")).isDir());
        // The row is looked up again because creating the folder lists sub/ anew. The new folder
        // stands before inner.csv since folders come first.
        QCOMPARE(child_keys(w, row_of(w, base + QStringLiteral("/sub"))),
                 (QStringList{base + QStringLiteral("/sub/made"), base + QStringLiteral("/sub/inner.csv")}));

        // Delete: the file goes from disk and its row only; "No" keeps both.
        w.navigate_tree_view->setCurrentIndex(row_of(w, base + QStringLiteral("/top.csv")));
        answer_box(QMessageBox::No);
        // The refusal is tried first on the same selection, so the second request shows that "No"
        // changed neither the file nor the selected row.
        mgr.on_nav_tree_item_delete_request();
        QVERIFY(QFileInfo::exists(base + QStringLiteral("/top.csv")));
        answer_box(QMessageBox::Yes);
        mgr.on_nav_tree_item_delete_request();
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/top.csv")));
        QVERIFY(!row_of(w, base + QStringLiteral("/top.csv")).isValid());
        QVERIFY(row_of(w, base + QStringLiteral("/sub/inner.csv")).isValid());  // the rest stays, nothing listed again
        QVERIFY(m_log.since_mark().contains(QStringLiteral("Deleted file/folder: ") + base + QStringLiteral("/top.csv")));
        // A folder goes with its contents.
        w.navigate_tree_view->setCurrentIndex(row_of(w, base + QStringLiteral("/sub")));
        answer_box(QMessageBox::Yes);
        mgr.on_nav_tree_item_delete_request();
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/sub")));
        // sub/ was the last top-level row, so the tree is bound but empty now.
        QVERIFY(child_keys(w).isEmpty());
        QVERIFY(m_hooked.isEmpty());
    }

    // After a delete on the local disk the view makes the row below current and selects it (the one above when
    // the last went), so Del goes on with a row shown selected; a Ctrl+click that deselects the current row leaves
    // it current with nothing selected, and then Del asks for a row instead of offering the one nobody chose.
    void delete_and_deselect_leave_what_is_shown_data() {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("next");  // the row current and selected after the delete
        QTest::newRow("a middle row: the one below") << "b.csv" << "c.csv";
        QTest::newRow("the last row: the one above") << "c.csv" << "b.csv";
    }
    void delete_and_deselect_leave_what_is_shown() {
        QFETCH(QString, deleted);
        QFETCH(QString, next);
        const QString base = home() + QStringLiteral("/local_selection");
        QDir(base).removeRecursively();
        for (const char* name : {"a.csv", "b.csv", "c.csv"}) QVERIFY(write_file(base + u'/' + QLatin1String(name)));
        Exp2TreeNavWidget w;
        w.resize(500, 400);
        w.show();
        LocalFileTreeNavWidgetMgr mgr(std::make_shared<vantoracore::LocalFileConnConf>(), &w);
        mgr._load_tree_view_elements(base);
        QTreeView* view = w.navigate_tree_view;
        // Shortens a key to its file name for comparison with the table; an invalid index or a row
        // without an element gives an empty text.
        const auto key_of = [](const QModelIndex& index) {
            const VNTDirectoryTreeElementPtr e = element_at(index);
            return e ? QFileInfo(e->key).fileName() : QString();
        };
        // Reads the selection model on each call, apart from the current index, because the test
        // is about the two differing.
        const auto selected_keys = [&] {
            QStringList out;
            for (const QModelIndex& index : view->selectionModel()->selectedRows()) out << key_of(index);
            return out;
        };
        // A real click makes the row both current and selected, as it would be for a user, which
        // is the state the delete starts from.
        click(w, row_of(w, base + u'/' + deleted));
        QVERIFY(w.selected_element());
        QCOMPARE(QFileInfo(w.selected_element()->key).fileName(), deleted);
        answer_box(QMessageBox::Yes);
        mgr.on_nav_tree_item_delete_request();
        QVERIFY(!QFileInfo::exists(base + u'/' + deleted));
        QVERIFY(!row_of(w, base + u'/' + deleted).isValid());
        // Current row, selected rows and selected_element() are checked one after the other: the
        // next delete goes by the selection, so a row that is merely current would not be enough.
        QCOMPARE(key_of(view->currentIndex()), next);
        QCOMPARE(selected_keys(), QStringList{next});
        QVERIFY(w.selected_element());
        QCOMPARE(QFileInfo(w.selected_element()->key).fileName(), next);

        // Ctrl+click on the current row deselects it: it stays current, nothing is selected.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, view->visualRect(view->currentIndex()).center());
        QCOMPARE(key_of(view->currentIndex()), next);
        QVERIFY(selected_keys().isEmpty());
        // selected_element() follows the selection and not the current index, and that is why the
        // request below gets the notice and not a question about the row that is still current.
        QVERIFY(!w.selected_element());
        QString asked;
        answer_box(QMessageBox::Ok, &asked);
        mgr.on_nav_tree_item_delete_request();
        QCOMPARE(asked, QStringLiteral("Please select an item to delete"));
        QVERIFY(QFileInfo::exists(base + u'/' + next));
        QDir(base).removeRecursively();
    }

    // The local tree shows each file's time in the machine's zone as a local-time stamp prints, on both sides of
    // its changes, in one listing.
    void local_dates_across_zone_changes() {
        // The zone holds until this object is destroyed at the end of the test, so the expected
        // texts do not depend on the machine that runs it.
        ZoneScope zone("Europe/Berlin");
        const QString base = home() + QStringLiteral("/local_dates");
        QDir(base).removeRecursively();
        // Each pair is an instant in UTC and the text expected for it. In March one second takes
        // the clock from 01:59:59 to 03:00:00, as the offset goes from one hour to two. In October
        // it falls from 02:59:59 back to 02:00:00. The January and July rows use the offsets of
        // their own season, not that of the day the test runs.
        const QList<std::pair<QString, QString>> files{
            {QStringLiteral("2024-03-31T00:59:59Z"), QStringLiteral("2024-03-31  01:59:59")},
            {QStringLiteral("2024-03-31T01:00:00Z"), QStringLiteral("2024-03-31  03:00:00")},
            {QStringLiteral("2024-10-27T00:59:59Z"), QStringLiteral("2024-10-27  02:59:59")},
            {QStringLiteral("2024-10-27T01:00:00Z"), QStringLiteral("2024-10-27  02:00:00")},
            {QStringLiteral("2024-01-15T12:00:00Z"), QStringLiteral("2024-01-15  13:00:00")},
            {QStringLiteral("2024-07-01T12:00:00Z"), QStringLiteral("2024-07-01  14:00:00")}};
        QStringList keys;
        for (qsizetype i = 0; i < files.size(); ++i) {
            // The numbered names sort in the order they are made, so the keys can be compared with
            // the listing as they stand.
            const QString key = base + QStringLiteral("/f%1.csv").arg(i);
            QVERIFY(write_file(key));
            QFile f(key);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The time is set after the content has been written and its file closed, since a
            // later write would replace it. setFileTime needs an open file.
            QVERIFY(f.setFileTime(QDateTime::fromString(files[i].first, Qt::ISODate), QFileDevice::FileModificationTime));
            keys << key;
        }
        Exp2TreeNavWidget w;
        LocalFileTreeNavWidgetMgr mgr(std::make_shared<vantoracore::LocalFileConnConf>(), &w);
        mgr._load_tree_view_elements(base);
        QCOMPARE(child_keys(w), keys);
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QModelIndex row = row_of(w, keys[i]);
            QCOMPARE(row.siblingAtColumn(VNTDirectoryTreeModel::COLUMN_INDEX_LAST_MODIFIED).data().toString(),
                     files[i].second);
            // The instant is compared as well as the text, because in October a text such as
            // 02:00:00 fits two different instants an hour apart.
            QCOMPARE(element_at(row)->last_modified->toMSecsSinceEpoch(),
                     QDateTime::fromString(files[i].first, Qt::ISODate).toMSecsSinceEpoch());
        }
    }

    void local_failing_listing_reaches_the_hook() {
        const QString base = home() + QStringLiteral("/local_gone");
        QVERIFY(QDir().mkpath(base + QStringLiteral("/vanishing")));
        QVERIFY(write_file(base + QStringLiteral("/kept.csv")));
        Exp2TreeNavWidget w;
        LocalFileTreeNavWidgetMgr mgr(std::make_shared<vantoracore::LocalFileConnConf>(), &w);
        mgr._load_tree_view_elements(base);
        // The folder disappears after its row was made, so the tree still offers it and expanding
        // it has to fail.
        QVERIFY(QDir(base + QStringLiteral("/vanishing")).removeRecursively());
        const QModelIndex gone = row_of(w, base + QStringLiteral("/vanishing"));
        w.navigate_tree_view->expand(gone);
        // The expansion runs inside an event handler with no caller to throw to, so the error ends
        // in the hook, once.
        QCOMPARE(m_hooked.size(), 1);
        QVERIFY(m_hooked.first().contains(QStringLiteral("FileNotFoundError")));
        QCOMPARE(child_keys(w, gone), QStringList{QStringLiteral("Loading...")});  // the tree as it was
        QCOMPARE(child_keys(w).size(), 2);
        // From a direct call the failure goes to the caller, and the tree stays.
        bool thrown = false;
        // The exception is caught here to read its type. The hook's count must still be 1 below,
        // which shows that a direct call does not report the same failure twice.
        try {
            mgr._load_tree_view_elements(base + QStringLiteral("/vanishing"));
        } catch (const vantoracore::CoreError& e) {
            thrown = e.type_name() == QLatin1String("FileNotFoundError");
        }
        QVERIFY(thrown);
        QCOMPARE(child_keys(w).size(), 2);
        QCOMPARE(m_hooked.size(), 1);
    }

    // ---- a worker's folders and a bucket, through a real local worker ----

    void worker_folders() {
        const vantoracore::CloudNodePtr node = m_workers.launch();
        QVERIFY(node);
        // The worker's home is a folder on this machine, while the worker names the same files
        // under its own home path. Files are therefore written and checked through the first and
        // looked up in the tree through the second.
        const QString local = vnt_test::WorkerFixture::home_of(node);
        const QString wh = vantoracore::CoreDef::NODE_HOME_PATH;
        QVERIFY(write_file(local + QStringLiteral("/data/a.csv")));
        QVERIFY(write_file(local + QStringLiteral("/data/old/b.csv")));
        QVERIFY(QDir().mkpath(local + QStringLiteral("/many")));
        // The files are made before the manager, whose constructor starts the first listing. The
        // number is padded to four digits, from f0000.csv to f1099.csv, and is more than one page
        // of the listing.
        for (int i = 0; i < 1100; ++i) QVERIFY(write_file(local + QStringLiteral("/many/f%1.csv").arg(i, 4, 10, QLatin1Char('0')), "x"));

        // A bound listing has the worker's statistics read again; the fleet then checks the region's list.
        const QString checked = QStringLiteral(" Ruzid Ivedurs changed event for region ") + node->region->name;
        m_log.mark();

        Exp2TreeNavWidget w;
        w.show();
        // Connected before the manager exists, so that the completion of the listing its
        // constructor starts cannot be missed.
        QSignalSpy completed(w.events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        auto wcm = std::make_shared<vantoracore::WebsClientManager>(node);
        auto conf = std::make_shared<vantoracore::NodeFileConnConf>();
        WorkerNodeTreeNavWidgetMgr mgr(conf, &w, wcm);
        // Read right after construction, before the event loop has run, so the message of the
        // starting job is still the latest one.
        QCOMPARE(status(), QStringLiteral("Reading files list from Ruzid Ivedur"));
        // wait() runs the event loop and succeeds for a signal sent while it waits. It fits here
        // because the worker's answer arrives later through the loop; for the local disk, which
        // answers inside the call, it would time out.
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        QVERIFY(jobs_done(30000));
        // The region check comes some time after the listing job has ended, so the log is polled
        // instead of read once.
        QTRY_VERIFY_WITH_TIMEOUT(m_log.since_mark().contains(checked), 30000);
        QVERIFY(child_keys(w).contains(wh + QStringLiteral("/data")));
        QVERIFY(child_keys(w).contains(wh + QStringLiteral("/many")));
        // The job took its own copy: the source may change its record meanwhile.
        conf->file_path = QStringLiteral("/elsewhere");

        const QModelIndex data = row_of(w, wh + QStringLiteral("/data"));
        w.navigate_tree_view->expand(data);
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        // The folder is looked up again by key, since the listing has changed the model since the
        // index was taken.
        QCOMPARE(child_keys(w, row_of(w, wh + QStringLiteral("/data"))),
                 (QStringList{wh + QStringLiteral("/data/old"), wh + QStringLiteral("/data/a.csv")}));

        // Page after page: a folder of 1,100 files shows them all.
        w.navigate_tree_view->expand(row_of(w, wh + QStringLiteral("/many")));
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        // A listing that stopped after its first page would give fewer rows than 1,100.
        QCOMPARE(w.tree_model()->rowCount(row_of(w, wh + QStringLiteral("/many"))), 1100);

        // A new folder in data/ lands on the worker and data/ is listed again.
        w.navigate_tree_view->setCurrentIndex(row_of(w, wh + QStringLiteral("/data")));
        answer_text(QStringLiteral("made"));
        mgr.on_new_folder();
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        QVERIFY(QFileInfo(local + QStringLiteral("/data/made")).isDir());
        QVERIFY(row_of(w, wh + QStringLiteral("/data/made")).isValid());

        // Deleting a folder takes its contents and lists the whole tree again.
        w.navigate_tree_view->setCurrentIndex(row_of(w, wh + QStringLiteral("/data/old")));
        answer_box(QMessageBox::Yes);
        mgr.on_nav_tree_item_delete_request();
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/data/old")));
        QVERIFY(!row_of(w, wh + QStringLiteral("/data/old")).isValid());
        QVERIFY(!w.navigate_tree_view->isExpanded(row_of(w, wh + QStringLiteral("/data"))));  // a new tree
        // A file too.
        w.navigate_tree_view->expand(row_of(w, wh + QStringLiteral("/data")));
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        w.navigate_tree_view->setCurrentIndex(row_of(w, wh + QStringLiteral("/data/a.csv")));
        answer_box(QMessageBox::Yes);
        mgr.on_nav_tree_item_delete_request();
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/data/a.csv")));
        // Jobs must be finished before the client manager they use is deleted below.
        QVERIFY(jobs_done(30000));
        QVERIFY(m_hooked.isEmpty());
        wcm->delete_();
    }

    // The registry's list stays locked: the job is not started and an error box says so.
    void listing_that_cannot_start_shows_an_error() {
        const vantoracore::CloudNodePtr node = m_workers.launch();
        QVERIFY(node);
        auto wcm = std::make_shared<vantoracore::WebsClientManager>(node);
        Exp2TreeNavWidget w;
        // The tree is bound by hand so that there is a folder to expand without any listing having
        // run.
        w.bind_elements({folder_el(QStringLiteral("/home/ubuntu/data"), QStringLiteral("/home/ubuntu"))});
        const QString uuid = element_at(row_of(w, QStringLiteral("/home/ubuntu/data")))->uuid;
        std::atomic<bool> locked{false}, release{false};
        // The lock is held by another thread so that the main thread, which starts the job, cannot
        // get it. The locals are captured by reference, so the thread must be joined before they
        // go. No check stands between its start and the join: a failed QVERIFY returns at once,
        // and destroying a std::thread that is still joinable ends the process.
        std::thread holder([&] {
            thread_manager_glbl()._dynamic_active_thread_list_lock.lock();
            locked = true;
            while (!release) QThread::msleep(10);
            thread_manager_glbl()._dynamic_active_thread_list_lock.unlock();
        });
        while (!locked) QThread::msleep(5);
        QString text;
        answer_box(QMessageBox::Ok, &text);
        // Made without a client so that the constructor starts no listing. The client is put in
        // afterwards, which leaves the expansion below as the one request.
        WorkerNodeTreeNavWidgetMgr mgr(std::make_shared<vantoracore::NodeFileConnConf>(), &w, nullptr);
        mgr.webs_client_mgr = wcm;
        // Returns after the error box has been answered, so the text is filled in when it comes
        // back, and the lock can then be released.
        w.navigate_tree_view->expand(row_of(w, QStringLiteral("/home/ubuntu/data")));
        release = true;
        holder.join();
        QVERIFY(text.contains(QStringLiteral("Exception occurred while getting object storage meta. prefix: /home/ubuntu/data element_uuid: ") + uuid));
        QVERIFY(m_log.since_mark().contains(QStringLiteral("Exception occurred while getting object storage meta.")));
        // The folder keeps its placeholder and can be tried again, since nothing was bound to it.
        QCOMPARE(child_keys(w, row_of(w, QStringLiteral("/home/ubuntu/data"))), QStringList{QStringLiteral("Loading...")});
        QVERIFY(jobs_done(30000));
        QVERIFY(m_hooked.isEmpty());
        wcm->delete_();
    }

    void unreachable_worker_changes_nothing() {
        const vantoracore::CloudNodePtr node = m_workers.launch();
        QVERIFY(node);
        auto wcm = std::make_shared<vantoracore::WebsClientManager>(node);
        // The client is made while the worker still runs and the worker is ended afterwards, so
        // the listing starts as usual and fails on its way.
        vantoracore::api_manager_glbl().terminate_node({node});
        Exp2TreeNavWidget w;
        w.bind_elements({file_el(QStringLiteral("kept.csv"))});
        QSignalSpy completed(w.events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        WorkerNodeTreeNavWidgetMgr mgr(std::make_shared<vantoracore::NodeFileConnConf>(), &w, wcm);
        // Waiting for the job to end, not for a signal, is the way to see a failure: no completion
        // is sent, and the hand-bound row must still be there.
        QVERIFY(jobs_done(60000));
        QCOMPARE(completed.count(), 0);
        QCOMPARE(child_keys(w), QStringList{QStringLiteral("kept.csv")});
        // Without a worker nothing is started at all.
        WorkerNodeTreeNavWidgetMgr none(std::make_shared<vantoracore::NodeFileConnConf>(), &w, nullptr);
        none.refresh();
        // The earlier job was waited for above, so any thread in the registry now would come from
        // this manager.
        QVERIFY(thread_manager_glbl().dynamic_threads().isEmpty());
        QVERIFY(m_hooked.isEmpty());
    }

    void bucket_through_a_worker() {
        vnt_test::S3Fixture s3;
        // Without the bucket service nothing below can work, so the test stops with the fixture's
        // own message.
        if (!s3.error().isEmpty()) QFAIL(qPrintable(s3.error()));
        QTemporaryDir tmp;
        const QString csv = tmp.filePath(QStringLiteral("a.csv"));
        QVERIFY(write_file(csv));
        // put() gives back an error text, so an empty result means all three objects were stored.
        // The keys have no leading slash, and "sales" is a folder only through the keys that begin
        // with it.
        QCOMPARE(s3.put({{QStringLiteral("top.csv"), csv}, {QStringLiteral("sales/q1.csv"), csv}, {QStringLiteral("sales/q2.csv"), csv}}),
                 QString());
        const vantoracore::CloudNodePtr node = m_workers.launch();
        QVERIFY(node);
        auto wcm = std::make_shared<vantoracore::WebsClientManager>(node);
        Exp2TreeNavWidget w;
        w.show();
        QSignalSpy completed(w.events.get(), &Exp2TreeNavWidgetEvents::_on_load_completed);
        CloudTreeNavWidgetMgr mgr(std::make_shared<vantoracore::S3ConnConf>(s3.conn()), &w, wcm);
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        // The top level shows the shared beginning "sales" as one folder row, before the file,
        // with its entries left out until it is expanded.
        QCOMPARE(child_keys(w), (QStringList{QStringLiteral("sales"), QStringLiteral("top.csv")}));
        w.navigate_tree_view->expand(row_of(w, QStringLiteral("sales")));
        QVERIFY(completed.wait(vnt_test::ms(30000)));
        QCOMPARE(child_keys(w, row_of(w, QStringLiteral("sales"))),
                 (QStringList{QStringLiteral("sales/q1.csv"), QStringLiteral("sales/q2.csv")}));

        // Buckets never delete: confirmed, yet nothing is sent.
        w.navigate_tree_view->setCurrentIndex(row_of(w, QStringLiteral("top.csv")));
        answer_box(QMessageBox::Yes);
        mgr.on_nav_tree_item_delete_request();
        // Waits for any job that the confirmation might have started, so the check below cannot
        // pass merely because it came too early.
        QVERIFY(jobs_done(30000));
        QVERIFY(s3.keys().contains(QStringLiteral("top.csv")));

        // An unknown bucket: the status bar says so and the tree stays as it was.
        auto wrong = std::make_shared<vantoracore::S3ConnConf>(s3.conn());
        wrong->s3_bucket = QStringLiteral("no-such-bucket");
        // The same manager gets the wrong bucket, so the tree from the good listing is still there
        // to be compared after the failed one.
        mgr.conn_conf = wrong;
        m_log.mark();
        mgr.refresh();
        QVERIFY(jobs_done(30000));
        // The two completions are the first listing and the expansion of sales; the failed refresh
        // must not add a third.
        QCOMPARE(completed.count(), 2);
        QCOMPARE(status(), QStringLiteral("Could not read tree elements. Please check the app log for more info if the problem persists."));
        QVERIFY(m_log.since_mark().contains(QStringLiteral("get_tree_view_elements error ")));
        QCOMPARE(child_keys(w), (QStringList{QStringLiteral("sales"), QStringLiteral("top.csv")}));
        QVERIFY(m_hooked.isEmpty());
        wcm->delete_();
    }
};

// The class is declared in a source file, so the generated meta-object code has to be included
// below it. Without that include the program would not link.
VNT_TEST_MAIN(TestExp2TreeBrowser)
#include "test_explorer_tree_browser.moc"
