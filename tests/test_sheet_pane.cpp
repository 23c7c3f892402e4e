// The worksheet tab: construction and its checks, the command table and its placement, readiness and the
// busy notice during a load, change tracking with the auto-save file, the worker entries, the activity pane
// and log view, and closing (with a worker stand-in for the clean-up request).
#include "file_dialog_answer.h"
#include "sheet_fixture.h"
#include "special_files.h"
#include "test_common.h"
#include "worker_double.h"

#include "base/icon_store.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/vn_thread.h"
#include "base/activity_log_dialog.h"
#include "ui_ui_activity_log_form.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <set>

using vantoracore::ConnConfPtr;
using vantoracore::DataFrame;
using vantoracore::InMemoryConnConf;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

namespace {

// In-memory data whose load waits at a gate the test opens: the load stays under way as long as the test
// wants, with no timing luck. The load reads the long description first, on the job's thread.
struct LoadGate {
    // Starts with no permits, so the first acquire() blocks until the test calls release().
    QSemaphore open_gate;
    // Atomic because the job's thread sets it while the test's thread polls it. Once it is true,
    // the load has reached the gate.
    std::atomic<bool> entered{false};
};

// friendly_desc() answers at once while friendly_long_desc() blocks, so the busy notice can name
// the source even though the load is held up. The gate sits behind a shared_ptr, which lets the
// test keep a handle on it after the connection has been handed to a tab.
class GatedConnConf : public InMemoryConnConf {
public:
    GatedConnConf(DataFrame frame, std::shared_ptr<LoadGate> gate_) : InMemoryConnConf(std::move(frame)), gate(std::move(gate_)) {}
    std::shared_ptr<LoadGate> gate;
    QString friendly_desc() const override { return QStringLiteral("gated data"); }
    QString friendly_long_desc() const override {
        gate->entered = true;
        gate->open_gate.acquire();
        // Puts the permit back straight after taking it. One release() by the test therefore opens
        // the gate for good, and a second call of this method, or a call on a clone, passes
        // without waiting.
        gate->open_gate.release();
        return InMemoryConnConf::friendly_long_desc();
    }
    // The copy constructor copies the shared_ptr, so a clone waits at the same gate and sets the
    // same entered flag. With a gate of its own, a cloned connection would block where the test
    // could not reach it.
    ConnConfPtr clone() const override { return std::make_shared<GatedConnConf>(*this); }
};

using vnt_test::small_frame;

// A workflow watcher that runs until it is asked to stop.
class WaitingWatcher : public IsAirflowDagActiveThread {
public:
    using IsAirflowDagActiveThread::IsAirflowDagActiveThread;

protected:
    // Replaces the real watch with a loop that looks at the interruption flag every 10 ms. The
    // thread ends by requestInterruption() alone, so a finished thread proves that somebody asked
    // it to stop.
    void _run() override {
        while (!isInterruptionRequested()) QThread::msleep(10);
    }
};

// One row of the expected table, in plain strings. An empty shortcut or parent stands for "not
// set", since the comparison turns a missing optional into an empty string. Text and tooltip use
// "-" for that instead.
struct ExpectedRow {
    QString name;
    QString text;  // "-" for none
    QString tooltip;
    QString icon;
    QString shortcut;
    // One of "both", "main_menu" or "popup". A "main_menu" command such as sort_asc appears in the
    // menu bar but gets no button and no entry in the drop-down of its group.
    QString location;
    QString menu_parent;
    QString toolbar_parent;
    QString popup_parent;
    // True where the toolbar button is the menu's own action, so that pressing it opens the
    // drop-down. It is compared just for rows that have a toolbar action.
    bool drop_down;
};

// The command table as the design gives it, row by row.
const QList<ExpectedRow>& expected_rows() {
    // The order matters: row i is compared with entry i of the tab's own list, so a command added
    // in the middle there has to be added at the same place here, and the count of 67 in the tests
    // raised with it.
    static const QList<ExpectedRow> rows = {
        {"analyze", "Analyze", "Statistical Analysis", "analyze_icon", "", "both", "", "", "", true},
        {"profile", "Profile", "Advanced Data Profiling", "profile_icon", "", "both", "analyze", "analyze", "", false},
        {"graph", "Graph", "-", "graph_icon", "", "both", "analyze", "analyze", "", false},
        {"groupby_columns_analyze", "Group By", "Group By (Summarize)", "groupby_columns_icon", "", "both", "analyze", "analyze", "", false},
        {"stats", "Quick Stats", "Quick Statistics", "quick_stats_icon", "", "both", "analyze", "analyze", "", false},
        {"pivot", "Quick Pivot", "Quick Pivot Table to groupby and summarize", "quick_pivot_icon", "", "both", "analyze", "analyze", "", false},
        {"data_prep", "Prepare", "Data preparation and cleaning menu", "data_prep_icon", "Ctrl+D", "both", "", "", "", true},
        {"sort_column", "Sort", "-", "sort_column_icon", "", "both", "data_prep", "data_prep", "", false},
        {"sort_asc", "Sort Ascending", "-", "sort_asc_icon", "Ctrl+Down", "main_menu", "data_prep", "", "", false},
        {"sort_desc", "Sort Descending", "-", "sort_desc_icon", "Ctrl+Up", "main_menu", "data_prep", "", "", false},
        {"filter_column", "Filter", "-", "filter_column_icon", "Ctrl+F", "both", "data_prep", "data_prep", "", false},
        {"toggle_visible_column", "Show / Hide", "Show / Hide Columns", "toggle_visible_column_icon", "", "both", "data_prep", "data_prep", "", false},
        {"move_left_column", "Move Left", "Move selected column(s) to left", "move_left_column_icon", "Ctrl+Left", "both", "data_prep", "data_prep", "", false},
        {"move_right_column", "Move Right", "Move selected column(s) to right", "move_right_column_icon", "Ctrl+Right", "both", "data_prep", "data_prep", "", false},
        {"delete_column", "Delete", "Delete selected column", "delete_columns_icon", "", "both", "data_prep", "data_prep", "", false},
        {"rename_column", "Rename", "Rename selected column", "rename_columns_icon", "Ctrl+R", "both", "data_prep", "data_prep", "", false},
        {"split_column", "Split", "Split Column using a certain character or text", "split_column_icon", "", "both", "data_prep", "data_prep", "", false},
        {"convert_column_type", "Convert", "Convert Data Type", "convert_column_type_icon", "", "both", "data_prep", "data_prep", "", false},
        {"missing", "Missing", "Handle missing values", "missing_icon", "", "both", "data_prep", "data_prep", "", false},
        {"groupby_columns_data_prep", "Group By", "Group By (Summarize)", "groupby_columns_icon", "", "both", "data_prep", "data_prep", "", false},
        {"categorical_map", "Categorical", "Map categorical values to index", "categorical_map_icon", "", "both", "data_prep", "data_prep", "", false},
        {"one_hot", "One Hot", "One Hot Encoding for Categorical Columns", "one_hot_icon", "", "both", "data_prep", "data_prep", "", false},
        {"join", "Join", "Join two Worksheets", "join_icon", "", "both", "data_prep", "data_prep", "", false},
        {"xl_prep", "Excel Prep", "Data preparation using Excel", "xl_prep_icon", "", "both", "data_prep", "data_prep", "", false},
        {"formula", "Formula", "Add a Formula", "formula_icon", "", "both", "data_prep", "data_prep", "", false},
        {"sql", "Query", "Run SQL query", "sql_icon", "", "both", "data_prep", "data_prep", "", false},
        {"code", "Code", "Run custom Python code", "code_icon", "", "both", "data_prep", "data_prep", "", false},
        {"open_ai_gpt", "GPT", "Transform data using OpenAI GPT", "open_ai_icon", "", "both", "data_prep", "data_prep", "", false},
        {"advanced_main", "Advanced", "-", "analyze_icon", "", "main_menu", "", "", "", false},
        {"formula2", "Formula", "Add a Formula", "formula_icon", "", "both", "advanced_main", "", "", false},
        {"sql2", "Query", "Run SQL query", "sql_icon", "", "both", "advanced_main", "", "", false},
        {"code2", "Code", "Run custom Python code", "code_icon", "", "both", "advanced_main", "", "", false},
        {"open_ai_gpt2", "GPT", "Transform data using OpenAI GPT", "open_ai_icon", "", "both", "advanced_main", "", "", false},
        {"model", "Model", "Create AI/ML models to predict the unknown", "model_icon", "Ctrl+M", "both", "advanced_main", "", "", false},
        {"predict", "Predict", "Predict the unknown using AI/ML models", "predict_icon", "Ctrl+P", "both", "advanced_main", "", "", false},
        {"steps_main", "Steps", "-", "steps_icon", "", "main_menu", "", "", "", false},
        {"steps", "Steps", "View and update all the steps executed so far", "steps_icon", "", "both", "steps_main", "", "", true},
        {"undo", "Undo", "Undo last step", "undo_icon", "Ctrl+Z", "both", "steps_main", "steps", "", false},
        {"redo", "Redo", "Redo last step that was undone", "redo_icon", "Ctrl+Y", "both", "steps_main", "steps", "", false},
        {"activity_log", "Logs", "-", "activity_log_icon", "", "both", "steps_main", "steps", "", false},
        {"activity_main", "Activity", "-", "activity_icon", "", "main_menu", "", "", "", false},
        {"activity", "Activity", "Open / close activity pane to view system logs and messages from all users", "activity_icon", "Ctrl+A", "both", "activity_main", "", "", true},
        {"view_user_comments_only", "View user comments only", "View user comments only, eliminating system activities", "filter_to_show_icon", "", "both", "activity_main", "activity", "", false},
        {"view_system_activities_only", "View system activities only", "View system activities only, eliminating user comments", "filter_to_show_icon", "", "both", "activity_main", "activity", "", false},
        {"view_system_activity_errors_only", "View system activity errors only", "View system activities which are about errors only, eliminating all other activities", "filter_to_remove_icon", "", "both", "activity_main", "activity", "", false},
        {"view_all_activity_popup", "View all activities", "View all activities without any filtering", "activity_icon", "", "both", "activity_main", "activity", "", false},
        {"cloud_worker_config_main", "Worker", "-", "cloud_worker_config_icon", "", "main_menu", "", "", "", false},
        {"cloud_worker_config", "Worker", "View and configure Ruzid Ivedur and sampling settings", "cloud_worker_config_icon", "", "both", "cloud_worker_config_main", "", "", true},
        {"upload_to_cloud", "Upload To Cloud", "Upload your local data to a Ruzid Ivedur and start using advanced features", "upload_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"load_from_original", "Load fresh data", "Load fresh data from its original source and re-apply steps", "cloud_data_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"refresh_from_cloud", "Reload", "Get fresh data from Ruzid Ivedur using sampling settings", "reload_icon", "F5", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"replicate", "Replicate", "Replicate this tab using the same or different Ruzid Ivedur and sampling settings", "replicate_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"change_data_source", "Change Data Source", "Change data source to read new data", "cloud_data_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"change_sampling_settings", "Change Sampling", "Change sampling settings to reload fresh data and re-execute steps", "sample_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"change_engine", "Change Data Engine", "Change data processing engine to reload fresh data and re-execute steps", "engine_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"change_node", "Change Ruzid Ivedur", "Change Ruzid Ivedur to reload fresh data and re-execute steps", "cloud_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"view_node_details", "View Ruzid Ivedur Details", "View Ruzid Ivedur instance, capacity and worker information", "cloud_icon", "", "both", "cloud_worker_config_main", "cloud_worker_config", "", false},
        {"export_code", "Deploy", "Export code to run on another system and deploy to production", "deploy_icon", "", "both", "steps_main", "", "", false},
        {"cell_popup", "-", "-", "", "", "popup", "", "", "", false},
        {"change_value", "Change Values", "Change this value to a new one for ALL cells in this column", "change_value_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_to_remove", "Filter to remove cell value", "Filter and remove all rows with this value", "filter_to_remove_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_to_show", "Filter to keep cell value", "Filter to remove other values, and only show only this value", "filter_to_show_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_to_show_l", "Filter to keep <", "Filter and only show rows less than this value", "filter_to_show_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_to_show_le", "Filter to keep <=", "Filter and only show rows less than or equal to this value", "filter_to_show_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_to_show_g", "Filter to keep >", "Filter and only show rows greater than this value", "filter_to_show_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_to_show_ge", "Filter to keep >=", "Filter and only show rows greater than or equal to this value", "filter_to_show_icon", "", "popup", "", "", "cell_popup", false},
        {"filter_in_popup", "Filter menu", "Open filter menu", "filter_column_icon", "", "popup", "", "", "cell_popup", false},
    };
    return rows;
}

// Turns an icon name from the table into the icon the store gives out. A name that is not listed
// makes at() throw std::out_of_range, so a new icon name in the rows needs an ICON entry too.
QIcon expected_icon(const QString& name) {
    IconManager& icons = icons_glbl();
    // Holds functions rather than icons, so an icon is fetched from the store at each lookup and
    // none is kept in a static. ICON(sql_icon), for example, becomes the pair "sql_icon" and a
    // lambda that returns icons_glbl().sql_icon().
    static const std::map<QString, std::function<QIcon()>> by_name = {
#define ICON(n) {QStringLiteral(#n), [] { return icons_glbl().n(); }},
        ICON(analyze_icon) ICON(profile_icon) ICON(graph_icon) ICON(groupby_columns_icon) ICON(quick_stats_icon)
        ICON(quick_pivot_icon) ICON(data_prep_icon) ICON(sort_column_icon) ICON(sort_asc_icon) ICON(sort_desc_icon)
        ICON(filter_column_icon) ICON(toggle_visible_column_icon) ICON(move_left_column_icon)
        ICON(move_right_column_icon) ICON(delete_columns_icon) ICON(rename_columns_icon) ICON(split_column_icon)
        ICON(convert_column_type_icon) ICON(missing_icon) ICON(categorical_map_icon) ICON(one_hot_icon)
        ICON(join_icon) ICON(xl_prep_icon) ICON(formula_icon) ICON(sql_icon) ICON(code_icon) ICON(open_ai_icon)
        ICON(model_icon) ICON(predict_icon) ICON(steps_icon) ICON(undo_icon) ICON(redo_icon)
        ICON(activity_log_icon) ICON(activity_icon) ICON(filter_to_show_icon) ICON(filter_to_remove_icon)
        ICON(cloud_worker_config_icon) ICON(upload_icon) ICON(cloud_data_icon) ICON(reload_icon)
        ICON(replicate_icon) ICON(sample_icon) ICON(engine_icon) ICON(deploy_icon) ICON(change_value_icon)
#undef ICON
    };
    // cloud_icon is a data member of the store, not a method like the others, so the ICON macro
    // with its call brackets cannot produce it.
    if (name == QLatin1String("cloud_icon")) return icons.cloud_icon;
    return by_name.at(name)();
}

// Makes a missing value and a set but empty one look the same. Where the difference matters, as
// for the command text, the caller has to check has_value() as well.
QString opt(const std::optional<QString>& v) { return v ? *v : QString(); }

// Lists hidden actions too, which suits checks of how a menu is built. Separators are left out
// because they are actions as well and would add empty strings.
QStringList texts_of(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        if (!a->isSeparator()) texts << a->text();
    return texts;
}

// Like texts_of(), but limited to what a user would see at the moment, for menus whose entries
// come and go with the state of the tab.
QStringList visible_texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        if (!a->isSeparator() && a->isVisible()) texts << a->text();
    return texts;
}

// Flushes before reading so that lines still held by the logger are in the file. Callers note the
// length of the text first and later look at mid(length), which leaves them with what was logged
// in between. An unreadable file gives an empty string, so such a check then finds nothing.
QString log_text() {
    vantoracore::log_manager_glbl().flush();
    QFile f(vantoracore::log_manager_glbl().log_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace

// Each test gets a new harness from init() and loses it in cleanup(), while the temporary folder
// and the worker are shared by the whole run. Tests must therefore not rely on a tab from an
// earlier test, and have to put back global settings such as the current user name.
class TestSheetPane : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Shared by all tests, so file names in it must not clash: failed_load_ends_ready() counts on
    // missing.csv not being there.
    QTemporaryDir temp;
    vnt_test::WorkerFixture workers;
    vantoracore::CloudNodePtr agent;  // a real local worker

    // Builds a tab without opening it, so it has a manager and its commands but no loaded data.
    // Tests that need rows in the grid use loaded_tab() or call open() themselves.
    WSTab* make_tab(const ConnConfPtr& conn, const vantoracore::CloudNodePtr& node = nullptr,
                    const QString& name = QStringLiteral("Sheet")) {
        return h->make_tab(conn, node, name);
    }
    WSTab* loaded_tab(const QString& name = QStringLiteral("Sheet")) { return h->loaded_tab(name); }

    // Looks up by internal name because the shown text is not unique: "Group By", "Formula",
    // "Query", "Code" and "GPT" each belong to two commands.
    static TabAction* action(WSTab* tab, const QString& name) { return tab->_find_action(name); }

private Q_SLOTS:
    // Qt Test runs this once before the first test, and runs no test at all if a check in here
    // fails.
    void initTestCase() {
        QVERIFY(temp.isValid());
        // The log is placed in the temporary folder, so the folder has to be checked before this.
        // log_text() reads the log back from there.
        vnt_test::use_test_log(temp);
        workers.init(false);
        agent = workers.launch(QStringLiteral("pane"));
        QVERIFY(agent);
    }
    void cleanupTestCase() { workers.stop_all(); }

    // Qt Test calls this before each test function and again for each data row, so a row never
    // sees the tabs of the row before.
    void init() { h = std::make_unique<vnt_test::SheetHarness>(); }

    // Also runs after a failed test. By then the test's locals are gone, so a tab kept on the
    // stack is destroyed while the main window still exists.
    void cleanup() { h.reset(); }

    // ---- construction

    void construction_data() {
        // An empty error means that the tab must be built. Otherwise the text must match the
        // exception's message word for word.
        QTest::addColumn<ConnConfPtr>("conn");
        QTest::addColumn<bool>("with_node");
        QTest::addColumn<QString>("error");
        const QString worker_msg = QStringLiteral(
            "Ruzid Ivedur is mandatory while creating a WSTab if ConnConf is not LocalFileConnConf or InMemoryConnConf");
        QTest::newRow("local file") << ConnConfPtr(std::make_shared<LocalFileConnConf>(QStringLiteral("/data/a.csv")))
                                    << false << QString();
        QTest::newRow("in memory") << ConnConfPtr(std::make_shared<InMemoryConnConf>(small_frame())) << false << QString();
        QTest::newRow("worker file, no worker")
            << ConnConfPtr(std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/a.csv"))) << false << worker_msg;
        QTest::newRow("worker file, worker")
            << ConnConfPtr(std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/a.csv"))) << true << QString();
        QTest::newRow("no source") << ConnConfPtr() << true << QStringLiteral("ConnConf is mandatory while creating a WSTab");
        // Both rules are broken here, and the expected message is the one about the source. That
        // fixes the order of the checks: source first, worker second.
        QTest::newRow("no source, no worker") << ConnConfPtr() << false
                                              << QStringLiteral("ConnConf is mandatory while creating a WSTab");
    }

    void construction() {
        QFETCH(ConnConfPtr, conn);
        QFETCH(bool, with_node);
        QFETCH(QString, error);
        // Taken before the tab is built, so that the counts show whether a refused tab left
        // anything behind in the window and whether an accepted one added its buttons.
        const int toolbar_before = h->fixture->win->toolbar->actions().size();
        const int menubar_before = h->fixture->win->menubar->actions().size();
        TabSpec spec;
        spec.tab_id = 7;
        // The slash and the brackets are there for the name checks further down, which tell the
        // raw name from the cleaned one.
        spec.tab_name = QStringLiteral("Sales/2023 (Q1)");
        spec.conn_conf = conn;
        if (with_node) spec.node = vnt_test::make_test_node();
        if (!error.isEmpty()) {
            // QFAIL leaves the function, so the catch is reached just when create() throws. An
            // exception of another type is not caught here and would fail the test as well.
            try {
                WSTab::create(spec);
                QFAIL("the tab was built");
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString::fromUtf8(e.what()), error);
            }
            // Nothing of the refused tab reached the main window.
            QCOMPARE(h->fixture->win->toolbar->actions().size(), toolbar_before);
            QCOMPARE(h->fixture->win->menubar->actions().size(), menubar_before);
            return;
        }
        // This tab belongs to the local pointer and not to the harness, so it is destroyed at the
        // end of the function, before cleanup() takes the window away.
        std::unique_ptr<Tab> built = WSTab::create(spec);
        auto* tab = static_cast<WSTab*>(built.get());
        // Building a tab starts no load, so the state is neither PROCESSING nor READY yet.
        QCOMPARE(tab->state(), TabState::UNKNOWN);
        QVERIFY(tab->wsm);
        QCOMPARE(tab->wsm->tab_name(), QStringLiteral("Sales/2023 (Q1)"));
        QCOMPARE(tab->tab_action_list.size(), size_t(67));
        QVERIFY(h->fixture->win->toolbar->actions().size() > toolbar_before);
        QCOMPARE(WSTab::get_menu_name(), QStringLiteral("Worksheet"));
        QVERIFY(tab->get_main_frame_actions_to_hide().isEmpty());
        const auto right_click = tab->get_tab_name_right_click_actions();
        QCOMPARE(right_click.first.value(),
                 QStringList({QStringLiteral("save"), QStringLiteral("save_as"), QStringLiteral("rename")}));
        QVERIFY(!right_click.second);
        // The name setter keeps the manager's name unchanged and the tab's cleaned.
        tab->set_tab_name(QStringLiteral("Sales/2023 (Q1)"));
        // The slash and both brackets turn into underscores while the blank stays: "Sales/2023
        // (Q1)" gives "Sales_2023 _Q1_".
        QCOMPARE(tab->tab_name(), QStringLiteral("Sales_2023 _Q1_"));
        QCOMPARE(tab->wsm->tab_name(), QStringLiteral("Sales/2023 (Q1)"));
        // QIcon has no equality operator. Copies of one icon share a cacheKey(), so equal keys
        // mean the same icon.
        QCOMPARE(tab->icon()->cacheKey(), icons_glbl().table_mini_icon().cacheKey());
    }

    // The suffix is compared with its letter case, so book.VNT counts as an ordinary data file and
    // not as a worksheet.
    void save_location_follows_worksheet_suffix_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("is_worksheet");
        QTest::newRow("worksheet file") << QStringLiteral("/data/book.vnt") << true;
        QTest::newRow("other letter case") << QStringLiteral("/data/book.VNT") << false;
        QTest::newRow("csv") << QStringLiteral("/data/book.csv") << false;
    }

    void save_location_follows_worksheet_suffix() {
        QFETCH(QString, path);
        QFETCH(bool, is_worksheet);
        auto conn = std::make_shared<LocalFileConnConf>(path);
        // Built with the constructor and kept on the stack, which is enough here because nothing
        // is loaded and the window does not need to own it.
        WSTab tab(3, QStringLiteral("Sheet"), conn);
        QCOMPARE(tab.save_conn_conf != nullptr, is_worksheet);
        // Compares the pointers: a worksheet opened from its file saves back through the very same
        // connection object, not through a copy.
        if (is_worksheet) QCOMPARE(tab.save_conn_conf.get(), conn.get());
    }

    // ---- the command table

    void action_table_matches_design() {
        // Compares the tab's real commands with the expected rows one by one, first the plain
        // fields and then the actions made from them.
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        const auto& rows = expected_rows();
        QCOMPARE(int(tab->tab_action_list.size()), rows.size());
        QCOMPARE(rows.size(), 67);
        std::set<QString> names;
        for (int i = 0; i < rows.size(); ++i) {
            const ExpectedRow& row = rows[i];
            const TabAction* a = tab->tab_action_list[size_t(i)].get();
            // Label shown when a check fails, counted from 1: the entry with index 6 reads "7
            // data_prep".
            const QByteArray where = (QString::number(i + 1) + QStringLiteral(" ") + row.name).toUtf8();
            QVERIFY2(a->name == row.name, where);
            names.insert(a->name);
            QVERIFY2(opt(a->text) == (row.text == QLatin1String("-") ? QString() : row.text), where);
            // Needed beside the line above, since opt() would let a command with an empty text
            // pass for one with no text.
            QVERIFY2(a->text.has_value() == (row.text != QLatin1String("-")), where);
            QVERIFY2(opt(a->tooltip) == (row.tooltip == QLatin1String("-") ? QString() : row.tooltip), where);
            QVERIFY2(opt(a->shortcut) == row.shortcut, where);
            QVERIFY2(a->location == row.location, where);
            QVERIFY2(opt(a->menu_parent_name) == row.menu_parent, where);
            QVERIFY2(opt(a->toolbar_parent_name) == row.toolbar_parent, where);
            QVERIFY2(opt(a->popup_parent_name) == row.popup_parent, where);
            // menuAction() is the action that stands for the menu itself. When the toolbar holds
            // that very action, its button opens the drop-down, as for analyze. For graph the
            // toolbar has a separate action that runs the command.
            if (a->toolbar_action) QVERIFY2((a->toolbar_action == a->popup_menu->menuAction()) == row.drop_down, where);
            if (row.icon.isEmpty()) {
                QVERIFY2(!a->icon, where);
            } else {
                // The button and the menu entry must carry the same icon as the command itself, so
                // one key is compared in up to three places.
                const qint64 key = expected_icon(row.icon).cacheKey();
                QVERIFY2(a->icon && a->icon->cacheKey() == key, where);
                if (a->toolbar_action) QVERIFY2(a->toolbar_action->icon().cacheKey() == key, where);
                if (a->popup_action) QVERIFY2(a->popup_action->icon().cacheKey() == key, where);
            }
        }
        // A set drops duplicates, so 67 names left from 67 rows means that no name occurs twice.
        // _find_action() depends on that.
        QCOMPARE(names.size(), size_t(67));
        // No two commands share a key, and the framework's Back has its own.
        std::set<QString> keys;
        // insert() reports false in second when the key is already in the set. Qt treats a
        // shortcut shared by two enabled actions as ambiguous and triggers neither, so a duplicate
        // would silently disable both commands.
        for (const auto& a : tab->tab_action_list)
            if (a->shortcut) QVERIFY2(keys.insert(*a->shortcut).second, qPrintable(*a->shortcut));
        QVERIFY(!keys.count(QStringLiteral("Ctrl+B")));
    }

    // Checks the menus built from the parent names. main_menu follows menu_parent and popup_menu
    // follows toolbar_parent, so one group can have different entries in the two places.
    void menus_and_drop_downs() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        QCOMPARE(texts_of(action(tab, "data_prep")->popup_menu->actions()),
                 QStringList({"Sort", "Filter", "Show / Hide", "Move Left", "Move Right", "Delete", "Rename", "Split",
                              "Convert", "Missing", "Group By", "Categorical", "One Hot", "Join", "Excel Prep",
                              "Formula", "Query", "Code", "GPT"}));
        // Counts the raw actions, unlike texts_of(), so this also shows that the drop-down has no
        // separators.
        QCOMPARE(action(tab, "data_prep")->popup_menu->actions().size(), 19);
        // Two more than the drop-down, 21 against 19: Sort Ascending and Sort Descending have the
        // location "main_menu" and so are missing from the toolbar side.
        QCOMPARE(texts_of(action(tab, "data_prep")->main_menu->actions()),
                 QStringList({"Sort", "Sort Ascending", "Sort Descending", "Filter", "Show / Hide", "Move Left",
                              "Move Right", "Delete", "Rename", "Split", "Convert", "Missing", "Group By",
                              "Categorical", "One Hot", "Join", "Excel Prep", "Formula", "Query", "Code", "GPT"}));
        QCOMPARE(texts_of(action(tab, "analyze")->main_menu->actions()),
                 QStringList({"Profile", "Graph", "Group By", "Quick Stats", "Quick Pivot"}));
        QCOMPARE(texts_of(action(tab, "analyze")->popup_menu->actions()),
                 QStringList({"Profile", "Graph", "Group By", "Quick Stats", "Quick Pivot"}));
        QCOMPARE(texts_of(action(tab, "advanced_main")->main_menu->actions()),
                 QStringList({"Formula", "Query", "Code", "GPT", "Model", "Predict"}));
        QCOMPARE(texts_of(action(tab, "steps_main")->main_menu->actions()),
                 QStringList({"Steps", "Undo", "Redo", "Logs", "Deploy"}));
        // Deploy is absent here although the Steps menu has it: its row names steps_main as menu
        // parent but no toolbar parent, which makes it a button on the top level of the toolbar.
        QCOMPARE(texts_of(action(tab, "steps")->popup_menu->actions()), QStringList({"Undo", "Redo", "Logs"}));
        QCOMPARE(texts_of(action(tab, "activity_main")->main_menu->actions()),
                 QStringList({"Activity", "View user comments only", "View system activities only",
                              "View system activity errors only", "View all activities"}));
        QCOMPARE(action(tab, "activity")->popup_menu->actions().size(), 4);
        // Ten entries are the Worker command itself plus the nine commands below it. The drop-down
        // of the button has just those nine.
        QCOMPARE(action(tab, "cloud_worker_config_main")->main_menu->actions().size(), 10);
        QCOMPARE(action(tab, "cloud_worker_config")->popup_menu->actions().size(), 9);
        QCOMPARE(texts_of(action(tab, "cell_popup")->popup_menu->actions()),
                 QStringList({"Change Values", "Filter to remove cell value", "Filter to keep cell value",
                              "Filter to keep <", "Filter to keep <=", "Filter to keep >", "Filter to keep >=",
                              "Filter menu"}));
        // Menu bar: the tab's six menus, in order, before the tab anchor.
        QStringList menus;
        // The object name prefix tells the tab's menus from the window's own ones, which share the
        // menu bar.
        for (QAction* a : h->fixture->win->menubar->actions())
            if (a->menu() && a->menu()->objectName().startsWith(QStringLiteral("main_menu_tab_"))) menus << a->text();
        QCOMPARE(menus, QStringList({"Analyze", "Prepare", "Advanced", "Steps", "Activity", "Worker"}));
    }

    // The toolbar shows either the top level or the commands of one group. The test goes into a
    // group and back, once by button and Ctrl+B and once by Ctrl+D and the Back button.
    void sub_toolbars_by_click_and_key() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        tab->reset_toolbar_actions();
        // Lists the visible buttons in the order of the command table, not in the order of the
        // toolbar. That is why Deploy comes last: its row follows the worker commands.
        const auto tab_buttons = [&] {
            QStringList shown;
            for (const auto& a : tab->tab_action_list)
                if (a->toolbar_action && a->toolbar_action->isVisible()) shown << opt(a->text);
            return shown;
        };
        // An entry of the main window rather than of the tab. It stands for the window's own
        // buttons, which make room in some cases.
        QAction* open_action = h->fixture->toolbar_entries.first();
        QCOMPARE(tab_buttons(), QStringList({"Analyze", "Prepare", "Formula", "Query", "Code", "GPT", "Model", "Predict",
                                             "Steps", "Activity", "Worker", "Deploy"}));
        action(tab, "analyze")->toolbar_action->trigger();
        QCOMPARE(tab_buttons(), QStringList({"Profile", "Graph", "Group By", "Quick Stats", "Quick Pivot"}));
        QVERIFY(tab->back_toolbar_action->isVisible());
        // With the five buttons of Analyze the window's own entry stays. With the nineteen of
        // Prepare, further down, it is hidden until Back is used.
        QVERIFY(open_action->isVisible());
        QTest::keyClick(h->fixture->win, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(tab_buttons().size(), 12);
        QVERIFY(!tab->back_toolbar_action->isVisible());

        tab->ui->table_view->setFocus();
        // The key goes to the grid and not to the window, to show that the shortcut also works
        // while the table has the focus.
        QTest::keyClick(tab->ui->table_view, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(tab_buttons().size(), 19);
        // Sort Ascending belongs to the Prepare menu but has no button, so it must not turn up in
        // the sub-toolbar.
        QVERIFY(!tab_buttons().contains("Sort Ascending"));
        QVERIFY(!open_action->isVisible());
        tab->back_toolbar_action->trigger();
        QVERIFY(open_action->isVisible());
        QCOMPARE(tab_buttons().size(), 12);
    }

    // Activating a window and moving the focus may take effect later, depending on the window
    // system. The function therefore waits for the focus and returns false if it does not arrive
    // in time.
    static bool fixture_focus(QWidget* view) {
        view->activateWindow();
        view->setFocus();
        return QTest::qWaitFor([view] { return view->hasFocus(); });
    }

    // A QTableView handles Ctrl+A and the Ctrl+arrow keys itself, to select all cells or to jump
    // to an edge. The commands on the same keys have to come first while the grid has the focus.
    void shortcuts_win_over_the_grid() {
        WSTab* tab = loaded_tab();
        QVERIFY(tab);
        // The commands behind the keys answer "nothing selected" with a box.
        ModalWatcher watcher;
        QTableView* view = tab->ui->table_view;
        view->setFocus();
        QVERIFY(QTest::qWaitFor([view] { return view->hasFocus(); }));
        struct Key {
            int key;
            const char* action;
        };
        const QList<Key> keys = {{Qt::Key_Left, "move_left_column"}, {Qt::Key_Right, "move_right_column"},
                                 {Qt::Key_Down, "sort_asc"},         {Qt::Key_Up, "sort_desc"},
                                 {Qt::Key_R, "rename_column"},        {Qt::Key_A, "activity"}};
        for (const Key& k : keys) {
            // A new spy for each key, so a count of 1 means that this key press triggered the
            // command exactly once, whatever the earlier keys did.
            QSignalSpy spy(action(tab, k.action)->popup_action.data(), &QAction::triggered);
            // A box answered by an earlier key may have taken the focus with it.
            QVERIFY(fixture_focus(view));
            QTest::keyClick(view, Qt::Key(k.key), Qt::ControlModifier);
            QVERIFY2(spy.count() == 1, k.action);
        }
        // Ctrl+A opened the activity pane rather than selecting every cell.
        QVERIFY(tab->ui->right_section_widget->isVisible());
        // The same key toggles the pane, so a second press closes it again.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(!tab->ui->right_section_widget->isVisible());
    }

    // ---- ready state and busy notice

    void busy_command_answers_once() {
        // Commands check readiness themselves and answer with a box. The test counts boxes to show
        // that one refused command gives one answer, not several.
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        ModalWatcher watcher;
        QCOMPARE(tab->state(), TabState::UNKNOWN);
        // trigger() does nothing on a disabled action, so the box that follows also shows that the
        // command is still enabled before the first set_ready() call.
        action(tab, "graph")->popup_action->trigger();
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Busy"));
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Worksheet is busy.."));
        // The check shows the box itself when it returns false, so the count goes from 1 to 2. A
        // caller that gets false should just return, as a box of its own would be the second
        // answer.
        QVERIFY(!tab->_ws_ready_check());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 2);
        tab->set_ready(true);
        // Once the tab is ready, the check returns true and the count stays at 2.
        QVERIFY(tab->_ws_ready_check());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 2);
    }

    void readiness_enables_all_but_the_exempt() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        tab->set_ready(true);
        tab->set_ready(false);
        QCOMPARE(tab->state(), TabState::PROCESSING);
        for (const auto& a : tab->tab_action_list) {
            // These two open the activity and worker menus, which stay usable during a job. The
            // other commands of the table must be disabled, in the toolbar as well as in the
            // menus.
            const bool exempt = a->name == WSTab::ACTIVITY || a->name == WSTab::CLOUD_WORKER_CONFIG;
            if (a->toolbar_action) QVERIFY2(a->toolbar_action->isEnabled() == exempt, qPrintable(a->name));
            if (a->popup_action) QVERIFY2(a->popup_action->isEnabled() == exempt, qPrintable(a->name));
        }
        // The two histogram filter actions come from the form and not from the command table, so
        // the loop above does not reach them.
        QVERIFY(!tab->ui->action_filter_hist_show_low->isEnabled());
        QVERIFY(!tab->ui->action_filter_hist_show_high->isEnabled());
        tab->set_ready(true);
        QCOMPARE(tab->state(), TabState::READY);
        QVERIFY(action(tab, "view_all_activity_popup")->popup_action->isEnabled());
        QVERIFY(tab->ui->action_filter_hist_show_low->isEnabled());
    }

    // Holds the load at the gate until the notice has appeared, then lets it go and checks that
    // the notice gives way to the grid. Without the gate, a load of two rows would be over before
    // the notice is due.
    void long_load_shows_notice() {
        auto gate = std::make_shared<LoadGate>();
        WSTab* tab = make_tab(std::make_shared<GatedConnConf>(small_frame(), gate));
        tab->open();
        QCOMPARE(tab->state(), TabState::PROCESSING);
        QLabel* label = tab->ui->tab_is_busy_label;
        // The notice comes after a wait and not with open(), so the test polls for it instead of
        // checking at once.
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible(), 6000);
        // The text is "Loading " followed by friendly_desc(), the one description that does not
        // wait at the gate.
        QCOMPARE(label->text(), QStringLiteral("Loading gated data"));
        QVERIFY(!tab->ui->table_view->isVisible());
        QVERIFY(gate->entered);
        gate->open_gate.release();
        // Waits for both conditions: the tab must be ready and must have dropped its load job.
        // After that the end of the load has been handled and the checks below can run at once.
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !tab->load_thread, 10000);
        QVERIFY(!label->isVisible());
        QVERIFY(label->text().isEmpty());
        QVERIFY(tab->ui->table_view->isVisible());
        QVERIFY(tab->grid_model);
        // model() returns a QAbstractItemModel pointer and QCOMPARE wants the same type on both
        // sides, hence the cast.
        QCOMPARE(tab->ui->table_view->model(), static_cast<QAbstractItemModel*>(tab->grid_model.data()));
        QCOMPARE(tab->grid_model->rowCount(), 2);
    }

    // The counterpart of the long load: the wait before the notice ends when the load is already
    // over, so nothing may be shown even though the tab is busy again.
    void fast_load_never_shows_notice() {
        WSTab* tab = loaded_tab();
        QVERIFY(tab);
        // Another job keeps the tab busy when the wait ends: still no notice, the load is over.
        tab->set_ready(false);
        // A QPointer becomes null when the thread object is deleted, so it does not dangle if the
        // tab drops the thread.
        QPointer<BusyNotificationThread> busy = tab->busy_notification_thread;
        QVERIFY(busy);
        QTRY_VERIFY_WITH_TIMEOUT(busy->isFinished(), 6000);
        // Gives the event loop time to deliver what the finished thread has queued. A notice shown
        // by mistake would appear in this time.
        QTest::qWait(100);
        QVERIFY(!tab->ui->tab_is_busy_label->isVisible());
        QVERIFY(tab->ui->table_view->isVisible());
        QCOMPARE(tab->grid_model->rowCount(), 3);
    }

    // A failed load must not leave the tab stuck as busy. It ends READY with the grid view shown
    // again but without a model, and load_failed tells this case from a tab that has data.
    void failed_load_ends_ready() {
        ModalWatcher watcher;
        WSTab* tab = make_tab(std::make_shared<LocalFileConnConf>(temp.filePath(QStringLiteral("missing.csv"))));
        tab->open();
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !tab->load_thread, 10000);
        QVERIFY(!tab->ui->tab_is_busy_label->isVisible());
        QVERIFY(tab->ui->table_view->isVisible());
        QVERIFY(!tab->grid_model);
        // Polled because the box may come after the tab has become ready. One box is expected for
        // the one failure.
        QTRY_COMPARE(watcher.boxes.size(), 1);
        // Ready, but with no data: nothing that needs data is offered; the activity pane is.
        QVERIFY(tab->load_failed);
        QVERIFY(!action(tab, "graph")->popup_action->isEnabled());
        QVERIFY(!action(tab, "analyze")->toolbar_action->isEnabled());
        QVERIFY(action(tab, "activity")->toolbar_action->isEnabled());
        // Nothing to save either: the toolbar's Save goes with the menu's.
        MainWin* win = h->fixture->win;
        QVERIFY(!win->action_save_menu->isVisible());
        QVERIFY(!win->action_save_toolbar_popup->isVisible());
        QVERIFY(!win->action_export_data_menu->isVisible());
    }

    // Repeating the same value and text must cause no new signal, and a new text with the same
    // value must still get through.
    void progress_bar_writes_only_changes() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        QProgressBar* bar = tab->ui->progress_bar;
        QSignalSpy spy(bar, &QProgressBar::valueChanged);
        tab->update_progress_bar(40, QStringLiteral("Building"));
        tab->update_progress_bar(40, QStringLiteral("Building"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(bar->format(), QStringLiteral("Building"));
        tab->update_progress_bar(40, QStringLiteral("Scoring"));
        // The value stays at 40, so valueChanged is not sent again, while the format on the next
        // line has moved on to the new text.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(bar->format(), QStringLiteral("Scoring"));
        QVERIFY(!bar->isVisible());
        // The bar is shown while a model is being built and the tab is busy; the updates above
        // left it hidden. gained_focus() brings the view in line with these fields, as when the
        // user comes back to the tab.
        tab->building_model = true;
        tab->set_ready(false);
        tab->gained_focus();
        QVERIFY(bar->isVisible());
        // The Model button stays enabled during the build although the tab is processing, in
        // addition to the two commands that are exempt at other times.
        QVERIFY(action(tab, "model")->toolbar_action->isEnabled());
    }

    // ---- change tracking

    void comment_marks_and_auto_saves() {
        WSTab* tab = loaded_tab(QStringLiteral("Sheet"));
        QVERIFY(tab);
        QTabWidget* holder = h->fixture->win->tab_holder;
        const QString path = tab->_get_autosave_path();
        // A tab with in-memory data has no file of its own, so its auto-save goes to the common
        // folder under the name of the tab.
        QCOMPARE(path, QDir(vantoracore::CoreDef::AUTOSAVE_PATH()).filePath(QStringLiteral("Sheet.vnt")));
        QVERIFY(!tab->has_changes());
        tab->wsm->add_comment(QStringLiteral("first look"));
        // add_comment() on the manager records the comment, and this call then saves and marks the
        // tab. has_changes() was checked before the two of them, so the mark can be put down to
        // them.
        tab->_on_comment_entry();
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(tab->has_changes());
        QCOMPARE(holder->tabText(holder->indexOf(tab->tab_widget)), QStringLiteral("Sheet *"));

        // Renamed while unsaved: the text loses the mark until the next change, the work stays.
        tab->update_tab_name(QStringLiteral("Renamed"));
        QCOMPARE(holder->tabText(holder->indexOf(tab->tab_widget)), QStringLiteral("Renamed"));
        // The path follows the current name, so it has to be asked for again after the rename. The
        // old value in path then serves to show that the former file is gone.
        const QString moved = tab->_get_autosave_path();
        QVERIFY(moved.endsWith(QStringLiteral("/Renamed.vnt")));
        QVERIFY(QFileInfo::exists(moved));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(tab->has_changes());

        // Closing removes it.
        tab->delete_();
        QVERIFY(!QFileInfo::exists(moved));
    }

    // The tab may move just the auto-save it wrote itself. A file that happens to lie at its path
    // belongs to somebody else.
    void rename_never_moves_a_foreign_file() {
        WSTab* tab = loaded_tab(QStringLiteral("Mine"));
        QVERIFY(tab);
        const QString foreign = tab->_get_autosave_path();
        QFile f(foreign);
        // Opening for writing creates an empty file at the place where this tab would save.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A file the tab did not write is no change of its steps, and it stays where it is.
        QVERIFY(!tab->has_changes());
        tab->set_tab_name(QStringLiteral("Other"));
        QVERIFY(QFileInfo::exists(foreign));
        // If the rename had moved the foreign file, it would now lie at the tab's new path.
        QVERIFY(!QFileInfo::exists(tab->_get_autosave_path()));
        // The file lies in the common auto-save folder and the tab does not treat it as its own,
        // so the test removes it itself.
        QFile::remove(foreign);
    }

    // A pipe, a socket, a device or a link where the auto-save goes: left as it was and never taken for the tab's own
    // file (a pipe there blocked the save for good; a rename would replace the rest), the reason in the log.
    void auto_save_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void auto_save_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        // The kind becomes part of the tab's name and so of its auto-save path, which gives each
        // row a path of its own.
        WSTab* tab = loaded_tab(QStringLiteral("Refused ") + kind);
        QVERIFY(tab);
        const QString path = tab->_get_autosave_path();
        // The helper returns an empty string when the file was made and otherwise the reason why
        // this kind is not possible here. The row is then skipped with that reason instead of
        // failing.
        const QString why = vnt_test::make_special_file(kind, path);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        // A failed check returns from the function at once, so the clean-up is tied to the scope.
        // It also removes the pipe that a link may point to, since removing a link leaves its
        // target in place.
        const auto remove = qScopeGuard([&] {
            QFile::remove(path);
            QFile::remove(vnt_test::linked_pipe_of(path));
        });
        const QString log_before = log_text();
        tab->wsm->add_comment(QStringLiteral("first look"));
        tab->_on_comment_entry();
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        const QString logged = log_text().mid(log_before.size());
        QVERIFY2(logged.contains(QStringLiteral("Could not auto save worksheet")), qPrintable(logged));
        QVERIFY2(logged.contains(vnt_test::refusal_of_special(kind, path)), qPrintable(logged));
        // Closing normally deletes the tab's auto-save. This one is not the tab's own, so it must
        // still be there unchanged afterwards.
        tab->delete_();
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
    }

    void empty_frame_is_never_marked() {
        // The tab is not opened, so its worksheet has no data yet. A change is still written to
        // the auto-save file but does not count as unsaved work, and the title gets no asterisk.
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()), nullptr, QStringLiteral("Empty"));
        tab->ws_changed();
        QVERIFY(QFileInfo::exists(tab->_get_autosave_path()));
        QVERIFY(!tab->has_changes());
        QTabWidget* holder = h->fixture->win->tab_holder;
        QCOMPARE(holder->tabText(holder->indexOf(tab->tab_widget)), QStringLiteral("Empty"));
    }

    // For a worksheet opened from a file, the auto-save lies in the same folder as that file,
    // under a name that begins with a dot, the worksheet's name and another dot.
    void worksheet_file_auto_save_beside_it() {
        auto conn = std::make_shared<LocalFileConnConf>(temp.filePath(QStringLiteral("book.vnt")));
        WSTab tab(9, QStringLiteral("book"), conn);
        // The user name goes into the file name. One that contains "../" must not lead the path
        // out of the worksheet's folder, which the comparison of the folders below checks.
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("../eve"));
        const QString path = tab._get_autosave_path();
        // The user name is global, so it is put back before the checks. A failing check would
        // otherwise leave it changed for the tests that follow.
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("bob"));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral(".book.")));
        QVERIFY(QFileInfo(path).fileName().endsWith(QStringLiteral(".vnt")));
        QVERIFY(!QFileInfo(path).fileName().contains(QLatin1Char('/')));
    }

    // ---- worker entries

    void worker_entries() {
        const QStringList worker_names = {"refresh_from_cloud", "replicate",     "change_data_source",
                                          "change_sampling_settings", "change_engine", "change_node",
                                          "view_node_details"};
        const auto shown = [&](WSTab* tab, const QString& name) { return action(tab, name)->popup_action->isVisible(); };

        WSTab* local = loaded_tab();
        QVERIFY(local);
        QVERIFY(shown(local, "upload_to_cloud"));
        QVERIFY(!shown(local, "load_from_original"));
        for (const QString& n : worker_names) QVERIFY(!shown(local, n));
        QCOMPARE(visible_texts(action(local, "cloud_worker_config")->popup_menu->actions()),
                 QStringList({"Upload To Cloud"}));

        // Runs locally, first loaded from a worker file.
        WSTab* cached = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        // The source is given in the load step and not in the tab's connection, which remains
        // in-memory. It is therefore the recorded step that switches the entry from upload to
        // loading afresh.
        vantoracore::Step load_step(vantoracore::StepType::LOAD);
        load_step.step_params.insert(vantoracore::StepParam::CONN_CONF,
                                     QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(
                                         QStringLiteral("/home/ubuntu/sales.csv")))));
        cached->wsm->update_steps({load_step});
        // Visibility is worked out when the toolbar is reset, so the new steps need this call
        // before they show.
        cached->reset_toolbar_actions();
        QVERIFY(!shown(cached, "upload_to_cloud"));
        QVERIFY(shown(cached, "load_from_original"));
        for (const QString& n : worker_names) QVERIFY(!shown(cached, n));

        // Bound to a worker.
        WSTab* bound = make_tab(std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/sales.csv")),
                                vnt_test::make_test_node());
        bound->reset_toolbar_actions();
        QVERIFY(!shown(bound, "upload_to_cloud"));
        QVERIFY(!shown(bound, "load_from_original"));
        for (const QString& n : worker_names) QVERIFY(shown(bound, n));
        QVERIFY(action(bound, "cloud_worker_config")->toolbar_action->isVisible());
    }

    // The icon gets its mark when the worksheet has a comment by someone other than the current
    // user. Once set, the mark is not taken back by a later reset of the toolbar.
    void comment_mark_on_activity_icon_stays() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        const qint64 plain = icons_glbl().activity_icon().cacheKey();
        const qint64 marked = icons_glbl().activity_icon_with_comment().cacheKey();
        tab->reset_toolbar_actions();
        QCOMPARE(action(tab, "activity")->toolbar_action->icon().cacheKey(), plain);
        // A comment is recorded under the current user name, so the name is switched to alice for
        // the comment and back to bob for looking at it.
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("alice"));
        tab->wsm->add_comment(QStringLiteral("from alice"));
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("bob"));
        tab->reset_toolbar_actions();
        QCOMPARE(action(tab, "activity")->toolbar_action->icon().cacheKey(), marked);
        QCOMPARE(action(tab, "activity")->popup_action->icon().cacheKey(), marked);
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("alice"));
        tab->reset_toolbar_actions();  // no other user's comment now: the mark stays
        // Switched back before the check for the same reason as elsewhere: the name is global and
        // a failed check leaves the function.
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("bob"));
        QCOMPARE(action(tab, "activity")->toolbar_action->icon().cacheKey(), marked);
    }

    // Tab changes take the actions out and put them in again many times. If insert_actions()
    // connected the handlers anew each time, one click would filter once per connection.
    void filter_actions_connected_once() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        for (int i = 0; i < 20; ++i) {
            tab->remove_actions();
            tab->insert_actions();
        }
        QAction* low = tab->ui->action_filter_hist_show_low;
        QAction* high = tab->ui->action_filter_hist_show_high;
        QVERIFY(low && high);
        // The popup menu holding the pair listens too; beyond it exactly the tab's one handler.
        struct Receivers : QAction {
            using QObject::receivers;
        };
        // Measures how many listeners a plain action in a menu has, instead of writing down a
        // number that depends on the Qt version. The tab's pair may have exactly one more.
        QMenu menu;
        auto* reference = new QAction(&menu);
        menu.addAction(reference);
        const int menu_only = static_cast<Receivers*>(reference)->receivers(SIGNAL(triggered(bool)));
        QCOMPARE(static_cast<Receivers*>(low)->receivers(SIGNAL(triggered(bool))), menu_only + 1);
        QCOMPARE(static_cast<Receivers*>(high)->receivers(SIGNAL(triggered(bool))), menu_only + 1);
    }

    // ---- activity pane

    void activity_pane_views() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        tab->wsm->add_comment(QStringLiteral("one"));
        tab->wsm->add_sys_log_success(QStringLiteral("loaded"));
        tab->wsm->add_sys_log_err(QStringLiteral("failed step"));
        tab->wsm->add_comment(QStringLiteral("two"));
        tab->wsm->add_sys_log_success(QStringLiteral("saved"));
        QWidget* pane = tab->ui->right_section_widget;
        WSColabWidget* colab = tab->ui->colab_widget;
        QVERIFY(!pane->isVisible());

        // Opens the pane when it is closed and closes it when it is open. The same call is used
        // further down to close it.
        tab->on_activity();
        QVERIFY(pane->isVisible());
        QCOMPARE(colab->widgets.size(), 5);
        action(tab, "view_user_comments_only")->popup_action->trigger();
        QCOMPARE(colab->widgets.size(), 2);
        action(tab, "view_system_activities_only")->popup_action->trigger();
        QCOMPARE(colab->widgets.size(), 3);
        action(tab, "view_system_activity_errors_only")->popup_action->trigger();
        QCOMPARE(colab->widgets.size(), 1);
        QVERIFY(pane->isVisible());
        tab->_refresh_activity_pane();
        QCOMPARE(colab->widgets.size(), 1);  // keeps its view
        action(tab, "view_all_activity_popup")->popup_action->trigger();
        QCOMPARE(colab->widgets.size(), 5);

        // A change while the pane shows a filter lists everything again.
        action(tab, "view_user_comments_only")->popup_action->trigger();
        tab->wsm->add_sys_log_success(QStringLiteral("more"));
        tab->ws_changed();
        // The filter for comments would show 2. The count of 6, five entries plus the new one,
        // shows that the change switched the pane back to the full list.
        QCOMPARE(colab->widgets.size(), 6);
        QCOMPARE(colab->task, ColabTask::VIEW_ALL);

        // Closed: no rebuild on change; a view action opens it.
        tab->on_activity();
        QVERIFY(!pane->isVisible());
        tab->wsm->add_sys_log_success(QStringLiteral("hidden change"));
        tab->ws_changed();
        // The worksheet now has seven entries, yet the closed pane keeps its six widgets: building
        // them is put off until the pane is opened again.
        QCOMPARE(colab->widgets.size(), 6);
        // Starting a view opens the pane and builds the list for that view, so there is 1 widget,
        // for the single error.
        tab->_start_activity_task(ColabTask::VIEW_SYS_ERR_ACTIVITY);
        QVERIFY(pane->isVisible());
        QCOMPARE(colab->widgets.size(), 1);
    }

    void activity_comment_entry() {
        WSTab* tab = loaded_tab(QStringLiteral("Talk"));
        QVERIFY(tab);
        tab->on_activity();
        WSColabWidget* colab = tab->ui->colab_widget;
        auto* edit = colab->findChild<QTextEdit*>(QStringLiteral("msg_text_edit"));
        auto* add = colab->findChild<QToolButton*>(QStringLiteral("add_msg_tool_button"));
        QVERIFY(edit && add);
        // Counted relative to this, since loading the data may already have put entries into the
        // log.
        const int before = colab->widgets.size();
        // With nothing typed the button adds no entry and the worksheet stays unchanged.
        add->click();
        QCOMPARE(colab->widgets.size(), before);
        QVERIFY(!tab->has_changes());

        // Blanks count as text: three spaces make a comment and mark the tab as changed. Just an
        // empty field is refused.
        edit->setPlainText(QStringLiteral("   "));
        add->click();
        QCOMPARE(colab->widgets.size(), before + 1);
        QVERIFY(tab->has_changes());
        QTabWidget* holder = h->fixture->win->tab_holder;
        QCOMPARE(holder->tabText(holder->indexOf(tab->tab_widget)), QStringLiteral("Talk *"));
    }

    // ---- activity log view

    void activity_log_saved_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<bool>("markdown");
        QTest::newRow(".md") << QStringLiteral("log.md") << true;
        QTest::newRow(".txt") << QStringLiteral("log.txt") << false;
        QTest::newRow("upper case") << QStringLiteral("LOG.MD") << false;
        QTest::newRow("no extension") << QStringLiteral("log") << false;
        // The whole name is ".md", which makes it a hidden file without an extension, so plain
        // text is expected. The same holds for LOG.MD, as the extension is compared with its
        // letter case.
        QTest::newRow("hidden name") << QStringLiteral(".md") << false;
    }

    void activity_log_saved() {
        QFETCH(QString, file_name);
        QFETCH(bool, markdown);
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        tab->wsm->add_sys_log_success(QStringLiteral("loaded"));
        tab->wsm->add_comment(QStringLiteral("looks right"));
        const QString path = temp.filePath(file_name);
        {
            // The old content is longer than the new one on purpose. If it were overwritten
            // without being cut off, its tail would remain and the comparison of the bytes would
            // fail.
            QFile old(path);  // an existing file is replaced
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old content that is longer than anything the log writes ......................................");
        }
        ModalWatcher watcher;
        QString shown_log;
        // on_activity_log() does not return while its dialog is open, so the dialog has to be
        // operated from this callback. The cast picks out the log view from other windows the
        // watcher may report.
        watcher.other = [&](QWidget* w) {
            if (auto* dialog = qobject_cast<ActivityLogDialog*>(w)) {
                shown_log = dialog->ui->activityLogsTextEdit->toPlainText();
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Activity Log"));
                // What is typed into the viewer is not what gets saved.
                dialog->ui->activityLogsTextEdit->setPlainText(QStringLiteral("typed by the user"));
                dialog->ui->buttonBox->button(QDialogButtonBox::Save)->click();
            }
        };
        vnt_test::FileDialogAnswerer dialogs(QStringList{path});
        tab->on_activity_log();
        // The view shows plain text even in the row that saves Markdown.
        QCOMPARE(shown_log, tab->wsm->ws()->get_activity_text(false));
        QCOMPARE(dialogs.requests.size(), 1);
        QCOMPARE(dialogs.requests[0].kind, FileDialogKind::SAVE_FILE);
        QCOMPARE(dialogs.requests[0].filter, QStringLiteral("Text File (*.txt);;Markdown (*.md)"));
        // The chosen filter is the text one in each row, also for log.md. The format therefore
        // follows the extension of the file name and not the filter.
        QCOMPARE(dialogs.requests[0].selected_filter, QStringLiteral("Text File (*.txt)"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        // The file must be UTF-8 without a byte order mark at its start.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes), tab->wsm->ws()->get_activity_text(markdown));
        // Shows that the two formats really differ for this log. If they were equal, the
        // comparison above would pass whichever format had been written.
        QVERIFY(tab->wsm->ws()->get_activity_text(true) != tab->wsm->ws()->get_activity_text(false));
        QCOMPARE(h->fixture->win->statusbar->currentMessage(), QStringLiteral("Saved activity log to ") + path);
    }

    // Saved onto a pipe, a socket, a device or a link: refused in words and left as it was (run as root, a save
    // onto /dev/null replaced the machine's null device).
    void activity_log_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void activity_log_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        // Each row gets a folder of its own, so a pipe, socket or link does not stay in the folder
        // that the other tests use.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("activity.txt"));
        const QString why = vnt_test::make_special_file(kind, path);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        tab->wsm->add_comment(QStringLiteral("looks right"));
        // Clears the status bar first, so a message found there at the end comes from this save
        // attempt.
        h->fixture->win->statusbar->clearMessage();
        ModalWatcher watcher;
        watcher.other = [](QWidget* w) {
            if (auto* dialog = qobject_cast<ActivityLogDialog*>(w)) dialog->ui->buttonBox->button(QDialogButtonBox::Save)->click();
        };
        vnt_test::FileDialogAnswerer dialogs(QStringList{path});
        tab->on_activity_log();
        QCOMPARE(dialogs.requests.size(), 1);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, vnt_test::refusal_of_special(kind, path));
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        QVERIFY(!h->fixture->win->statusbar->currentMessage().startsWith(QStringLiteral("Saved activity log")));
    }

    // Leaving the view with OK must not even ask for a file name, so the list of file dialog
    // requests stays empty.
    void activity_log_ok_writes_nothing() {
        WSTab* tab = make_tab(std::make_shared<InMemoryConnConf>(small_frame()));
        ModalWatcher watcher;
        watcher.other = [](QWidget* w) {
            if (auto* dialog = qobject_cast<ActivityLogDialog*>(w)) dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        };
        vnt_test::FileDialogAnswerer dialogs;
        tab->on_activity_log();
        QVERIFY(dialogs.requests.isEmpty());
    }

    // ---- closing

    void closing_local_worksheet() {
        // Records the requests sent to a worker. The test needs it to show that closing a purely
        // local worksheet sends no kill request.
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        WSTab* tab = loaded_tab(QStringLiteral("Closing"));
        QVERIFY(tab);
        tab->wsm->add_comment(QStringLiteral("x"));
        tab->ws_changed();
        const QString autosave = tab->_get_autosave_path();
        QVERIFY(QFileInfo::exists(autosave));
        // Kept for comparing addresses alone. Closing puts a new view in its place, which frees
        // the grid from its model and data, and the old pointer must not be used after that.
        QTableView* old_view = tab->ui->table_view;
        const QString log_before = log_text();
        tab->delete_();
        tab->delete_();  // a second close starts nothing more
        QVERIFY(!QFileInfo::exists(autosave));
        QVERIFY(tab->ui->table_view != old_view);
        QCOMPARE(tab->ui->table_view->model(), nullptr);
        QVERIFY(tab->col_stats_cache_list.empty());
        QVERIFY(tab->wsm->ws()->df().empty());
        // The buttons go when the clean-up has ended and the framework's close has run, which is
        // later than the return of delete_().
        QTRY_VERIFY_WITH_TIMEOUT(!action(tab, "analyze")->toolbar_action->isVisible(), 5000);
        QCOMPARE(worker->kill_worker_calls.load(), 0);
        QVERIFY(!log_text().mid(log_before.size()).contains(QStringLiteral("Could not clean up node")));
    }

    // Closing a worksheet loaded on a worker ends its session there.
    void closing_worker_worksheet_ends_its_session() {
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        // Puts a small file on the real worker and returns the path under which the worker finds
        // it.
        const QString source = vnt_test::put_worker_csv(agent, "a,b\n1,x\n2,y\n");
        WSTab* tab = make_tab(std::make_shared<NodeFileConnConf>(source), agent, QStringLiteral("On worker"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab));
        // Holds its own reference to the session, so the test can still ask the worker about it
        // after the tab has let go of it.
        const vantoracore::WebsClientPtr session = tab->wsm->webs_client();
        QVERIFY(session && session->worker_id());
        const std::optional<QString> worker_id = session->worker_id();
        // Shows that the session is alive before the close. Without this, the NOT_FOUND at the end
        // could also come from a session that never worked.
        QVERIFY(vantoracore::api_manager_glbl().get_op_result(vantoracore::HeartBeatRequest(), session).success);
        const QString log_before = log_text();
        tab->delete_();
        tab->delete_();
        // The clean-up job uses the scoped request manager: it must end before the scope does.
        const QPointer<CleanUpThread> job = tab->clean_up_thread;
        QTRY_VERIFY_WITH_TIMEOUT(!worker->kill_log().empty(), 10000);
        // The job may already have been deleted, in which case the pointer is null. Both cases
        // mean that it no longer uses the scoped manager.
        QTRY_VERIFY_WITH_TIMEOUT(!job || job->isFinished(), 30000);
        QCOMPARE(worker->kill_log().front().first, worker_id);
        // The worker no longer knows the session.
        QTRY_VERIFY_WITH_TIMEOUT(vantoracore::api_manager_glbl().get_op_result(vantoracore::HeartBeatRequest(), session).error_code ==
                                     std::optional<vantoracore::OPResultErrorCode>(vantoracore::OPResultErrorCode::NOT_FOUND),
                                 10000);
        QVERIFY(!log_text().mid(log_before.size()).contains(QStringLiteral("Could not clean up node")));
    }

    // A kill the worker refuses, and one that hangs, are not to be had from a real worker on demand.
    void closing_worker_refusing_after_tab_is_gone() {
        auto worker = std::make_shared<vnt_test::WorkerDouble>();
        worker->kill_result = vantoracore::OPResult::fail(QStringLiteral("worker said no"));
        QSemaphore gate;
        worker->kill_gate = &gate;
        vnt_test::ScopedApiManager scoped(worker);
        const auto node = vnt_test::make_test_node();
        WSTab* tab = make_tab(std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/a.csv")), node);
        // Gives the manager a worker session without a load. Its id and uuid are the ones expected
        // in the kill request further down.
        vnt_test::bind_test_worker(*tab->wsm, node);
        const int refresh_before = worker->cloud.refresh_calls.load();
        QPointer<CleanUpThread> job;
        {
            tab->delete_();
            tab->delete_();
            job = tab->clean_up_thread;
            QVERIFY(job);
            // The deck releases the tab at once.
            auto it = std::find_if(h->tabs.begin(), h->tabs.end(), [tab](const auto& p) { return p.get() == tab; });
            // Erasing the owning pointer destroys the tab, so tab must not be used from here on.
            // The clean-up job has to live on by itself, which is why it was saved in a QPointer
            // before.
            h->tabs.erase(it);
        }
        // Taken while the kill still hangs, so the failure message is certain to come after this
        // position.
        const QString log_before = log_text();
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);  // released once it ended
        // delete_() was called twice, but one request is all that may reach the worker.
        QCOMPARE(worker->kill_worker_calls.load(), 1);
        const auto calls = worker->kill_worker_log();
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].worker_id, std::optional<QString>(QStringLiteral("7")));
        QCOMPARE(calls[0].worker_uuid, QStringLiteral("ws-worker-uuid"));
        QTRY_VERIFY_WITH_TIMEOUT(log_text().mid(log_before.size())
                                     .contains(QStringLiteral("Could not clean up node after worksheet is closed. Msg: "
                                                              "worker said no")),
                                 5000);
        // The list of workers is refreshed even though the kill failed. This is polled because it
        // happens after the job has ended.
        QTRY_VERIFY_WITH_TIMEOUT(worker->cloud.refresh_calls.load() > refresh_before, 5000);
    }

    void closing_during_a_load() {
        auto gate = std::make_shared<LoadGate>();
        WSTab* tab = make_tab(std::make_shared<GatedConnConf>(small_frame(), gate));
        tab->open();
        // Waits until the load is really inside the gate. Closing earlier could stop the job
        // before it had begun, which is another case.
        QTRY_VERIFY_WITH_TIMEOUT(gate->entered.load(), 5000);
        QPointer<LoaderThread> loader = tab->load_thread;
        QVERIFY(loader);
        tab->delete_();
        // The local clean-up ends at once and runs the framework's close, which stops the load.
        QTRY_VERIFY_WITH_TIMEOUT(loader->isInterruptionRequested(), 5000);
        // The job cannot look at its interruption flag while it waits at the gate, so it has to be
        // let through before it can end.
        gate->open_gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(loader->isFinished(), 10000);
        // Lets the event loop deliver the signal of the finished load, in case something is still
        // connected to it.
        QTest::qWait(50);
        // The load's end never reached the tab: no grid, still not ready, the job still in its field.
        QVERIFY(!tab->grid_model);
        QVERIFY(tab->state() != TabState::READY);
        // The handler for the end of a load clears this field. That it still holds the job shows
        // that the handler did not run.
        QCOMPARE(tab->load_thread.data(), loader.data());
        // Nor was the data stored in the closed manager.
        QVERIFY(loader->wsm);
        const auto df = loader->wsm->ws()->df();
        QVERIFY(!df.is_valid() || df.empty());
    }

    // Three things can outlive the tab: a running statistics job, a watcher that runs until it is
    // stopped, and a callback kept by somebody else. None of them may reach into the tab after it
    // is gone.
    void late_jobs_do_not_touch_a_closed_tab() {
        WSTab* tab = loaded_tab();
        QVERIFY(tab);
        tab->_start_col_stats_thread(QStringLiteral("price"));
        auto* watcher_job = new WaitingWatcher(
            h->fixture->win, {.airflow_web_address = QStringLiteral("http://127.0.0.1:1"),
                           .dag_id = QStringLiteral("dag"),
                           .on_finished = tab->_callback(&WSTab::hide_tab_is_busy_msg),
                           .success_msg = std::nullopt,
                           .error_msg = std::nullopt});
        tab->is_airflow_dag_active = watcher_job;
        // Registers the job under a name with the tab. The test expects closing to ask such a job
        // to stop.
        tab->_track_job(QStringLiteral("is_airflow_dag_active_thread"), watcher_job);
        watcher_job->start();
        QPointer<WaitingWatcher> watched = watcher_job;
        // Made while the tab exists and called after its destruction, as a job that ends late
        // would do.
        std::function<void()> late_callback = tab->_callback(&WSTab::hide_tab_is_busy_msg);

        tab->delete_();
        auto it = std::find_if(h->tabs.begin(), h->tabs.end(), [tab](const auto& p) { return p.get() == tab; });
        h->tabs.erase(it);  // destroyed: the framework's close runs at the latest now
        QVERIFY(watched->isInterruptionRequested());
        QTRY_VERIFY_WITH_TIMEOUT(watched->isFinished(), 5000);
        late_callback();  // a callback of a gone tab does nothing
        QTest::qWait(50);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it, or the slots that Qt Test runs would lack their meta-object.
VNT_TEST_MAIN(TestSheetPane)
#include "test_sheet_pane.moc"
