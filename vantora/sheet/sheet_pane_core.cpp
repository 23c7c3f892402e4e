// The worksheet tab itself: construction, name and change tracking, ready state and busy display, the action
// table and its placement, closing with the worker clean-up, the activity pane and the activity log view.
// At the end, in one section, the action handlers that wait for their own work.
#include "sheet/sheet_pane.h"

#include "base/file_dialogs.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "base/vn_thread.h"
#include "base/activity_log_dialog.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"
#include "sheet/worker_watch.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QToolBar>
#include <stdexcept>

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::InMemoryConnConf;
using vantoracore::LocalFileConnConf;
using vantoracore::OPResult;


namespace {

// Python's splitext on the last path component: the extension with its dot, empty for none; a name made of
// leading dots and one word (".md") has no extension.
QString path_extension(const QString& path) {
    // Taking the last component first keeps dots in folder names out of the search: for
    // "/data/v1.2/notes" the name is "notes", no dot is found and the result is empty.
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // lastIndexOf gives -1 when there is no dot and 0 when the single dot opens the name, as in
    // ".md"; neither leaves a word in front of an extension.
    if (dot <= 0) return {};
    // The last dot starts an extension when something other than a dot stands before it.
    // "a.tar.md" passes at index 0 and gives ".md"; "..md" has its last dot at 1 and just a dot
    // before it, so the loop runs out and the result is empty.
    for (int i = 0; i < dot; ++i)
        if (name.at(i) != QLatin1Char('.')) return name.mid(dot);
    return {};
}

}  // namespace

// =============================================================================================================
// Construction

std::unique_ptr<Tab> WSTab::create(const TabSpec& spec) {
    // The constructor checks the arguments and init() does the building, so a refused tab throws
    // here before init() is reached. The unique_ptr frees the tab if init() throws.
    auto tab = std::make_unique<WSTab>(spec.tab_id, spec.tab_name, spec.conn_conf, spec.node, spec.eng_conf,
                                       spec.sampling_settings, spec.state.value_or(TabState::UNKNOWN));
    // Set before init(), so that whatever init() starts already finds the path in place.
    tab->delete_after_load_path = spec.delete_after_load_path;
    tab->init();
    return tab;
}

// Takes over the connection, node and engine settings, refuses combinations that cannot work, and
// then builds the worksheet manager. A throw from here leaves the object incomplete, so ~WSTab
// does not run; just the Tab base and the members built so far are destroyed.
WSTab::WSTab(int tab_id_, const QString& tab_name_, ConnConfPtr conn_conf_, CloudNodePtr node_,
             std::shared_ptr<vantoracore::EngConf> node_eng_conf_,
             std::optional<vantoracore::SamplingSettings> sampling_settings_, TabState state_)
    : Tab(tab_id_, tab_name_, QString(), state_) {
    conn_conf = std::move(conn_conf_);
    node = std::move(node_);
    node_eng_conf = std::move(node_eng_conf_);
    // Checked before init() builds anything: a refused tab leaves nothing in the main window.
    if (!conn_conf) throw std::invalid_argument("ConnConf is mandatory while creating a WSTab");
    // These two kinds can do without a node; derived types count too, as dynamic_cast accepts
    // them. An InMemoryConnConf with a null node is accepted, while another kind of connection
    // with a null node is refused below.
    const bool local_kind = dynamic_cast<const LocalFileConnConf*>(conn_conf.get()) ||
                            dynamic_cast<const InMemoryConnConf*>(conn_conf.get());
    if (!local_kind && !node)
        throw std::invalid_argument(
            "Ruzid Ivedur is mandatory while creating a WSTab if ConnConf is not LocalFileConnConf or "
            "InMemoryConnConf");
    worker_fleet = &worker_fleet_glbl();
    // Null means that the tab has no save location yet. It gets one here when the data comes from
    // a local file whose path ends in APP_FILE_TYPE, matched with case; a local file of another
    // type is a data source and must not be taken for the place to save to.
    save_conn_conf = nullptr;
    if (auto local = std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf))
        if (local->file_path.endsWith(vantoracore::CoreDef::APP_FILE_TYPE, Qt::CaseSensitive)) save_conn_conf = local;
    wsm = std::make_shared<vantoracore::WorksheetManager>(node, sampling_settings_);
    // The base got the name through its own constructor and the manager gets it here, so both
    // start out with the same name; set_tab_name() later changes the two together.
    wsm->set_tab_name(tab_name_);
    number_format_util = std::make_unique<NumberFormatUtil>();
}

WSTab::~WSTab() {
    // The framework's close (stopping the remaining jobs) runs at the latest here; the clean-up job is not
    // listed and goes on under the main window.
    try {
        // Does nothing when the end of the clean-up job has already run the framework's close,
        // thanks to the flag in _run_framework_delete(). An exception that left a destructor would
        // end the program, hence the catch-all around it and the guard around the log call.
        _run_framework_delete();
    } catch (...) {
        run_guarded([this] { logger->error(QStringLiteral("Could not stop the jobs of a closed worksheet"), true); });
    }
}

std::function<void()> WSTab::_callback(void (WSTab::*handler)()) {
    // The functor holds a QPointer, not a bare this, so a job or timer may keep it longer than the
    // tab lives; a late call then does nothing. QPointer gives no protection against deletion on
    // another thread, so the functor has to run on the tab's own.
    return [self = QPointer<WSTab>(this), handler] {
        if (self) (self.data()->*handler)();
    };
}

void WSTab::_track_job(const QString& slot_name, VNThread* job) {
    // Slots whose job object is gone are dropped at each registration, which keeps the map from
    // growing over a long session. erase() returns the next valid iterator, so the loop advances
    // by itself just in the other branch.
    for (auto it = thread_slots.begin(); it != thread_slots.end();) {
        if (it->second.isNull())
            it = thread_slots.erase(it);
        else
            ++it;
    }
    // A name already in the map is overwritten and its earlier job is no longer tracked, though it
    // is not stopped. Jobs that may run side by side therefore need different names, which
    // _next_job_slot() supplies.
    thread_slots[slot_name] = job;
}

QString WSTab::_next_job_slot(const QString& kind) {
    // The serial is shared by all kinds and raised before use: with _job_serial at 4, kind "join"
    // gives "join_5_thread" and the next job of whatever kind gets 6.
    return kind + QStringLiteral("_%1_thread").arg(++_job_serial);
}

// =============================================================================================================
// Name and change tracking

void WSTab::_on_comment_entry() {
    // A comment adds no step, so the step comparison in has_changes() would miss it. The flag has
    // to be set before ws_changed(), which works out the tab title from has_changes().
    _comment_unsaved = true;
    ws_changed();
}

void WSTab::ws_changed() {
    // The save comes first because has_changes() starts by looking for the auto-save file; with
    // the title worked out first, the first change of a worksheet could be shown without its star.
    _auto_save_ws();
    _reset_tab_name_with_edited_info();
    _refresh_activity_pane(ColabTask::VIEW_ALL);
}

bool WSTab::has_changes() const {
    // No auto-save file or an empty data frame means nothing to save, whatever the steps say.
    // After that, a comment or a step list that differs from the saved one counts. With three
    // steps saved, adding a fourth gives true and undoing it gives false again; with no saved
    // steps recorded the answer is true.
    if (!QFileInfo::exists(_get_autosave_path())) return false;
    if (wsm->ws()->df().empty()) return false;
    // Undoing back to the saved steps leaves nothing unsaved; the auto-save file alone does not say so.
    return _comment_unsaved || !_saved_steps || *_saved_steps != wsm->ws()->step_list();
}

void WSTab::_reset_tab_name_with_edited_info() {
    // The star goes into the displayed text alone. tab_name() itself is not changed, so "Sales *"
    // on the tab still means a worksheet named "Sales".
    _update_tab_text(has_changes() ? tab_name() + QStringLiteral(" *") : tab_name());
}

// Read from the worksheet at each call and not from the constructor's argument, so settings
// changed later are the ones reported.
std::optional<vantoracore::SamplingSettings> WSTab::sampling_settings() const { return wsm->ws()->sampling_settings(); }

std::optional<QIcon> WSTab::icon() const { return icons->table_mini_icon(); }

QString WSTab::tab_name() const { return Tab::tab_name(); }

void WSTab::set_tab_name(const QString& value) {
    // Without a save location the auto-save path follows the name: the file this tab wrote follows it too,
    // so a rename does not drop unsaved work.
    const QString old_path = wsm ? _get_autosave_path() : QString();
    // The old path had to be read before this point, since the path may be derived from the name.
    // The null checks on the manager let the function also be called while there is none.
    if (wsm) wsm->set_tab_name(value);
    Tab::set_tab_name(value);
    // A file is moved only if this tab wrote it at the old path. One that merely happens to lie
    // there, left by another worksheet of the same name for instance, stays where it is.
    if (!wsm || old_path.isEmpty() || _autosave_written_path != old_path) return;
    const QString new_path = _get_autosave_path();
    // The paths are equal when the auto-save location does not depend on the name; the file may
    // also have been removed meanwhile. Either way there is nothing to move.
    if (new_path == old_path || !QFileInfo::exists(old_path)) return;
    // An existing file at the new path may hold someone else's unsaved work, so it is kept and
    // this tab's file stays under the old name. _autosave_written_path then still names the place
    // where the file really is.
    if (QFileInfo::exists(new_path)) {
        logger->warning(QStringLiteral("Auto-saved worksheet not moved: a file already exists at ") + new_path);
        return;
    }
    // The record changes only after the rename has succeeded. Changed earlier, a failed rename
    // would leave it pointing at a file that this tab never wrote.
    if (QFile::rename(old_path, new_path))
        _autosave_written_path = new_path;
    else
        logger->warning(QStringLiteral("Could not move the auto-saved worksheet to ") + new_path);
}

QString WSTab::get_menu_name() { return QStringLiteral("Worksheet"); }

void WSTab::_mark_data_tab_name_changed() {}

// =============================================================================================================
// Widgets and grid wiring

void WSTab::_create_widgets() {
    // The comment callback is a plain functor without a Qt context object, so it carries its own
    // QPointer check. The connections below name the tab as their context instead, and Qt drops
    // them when the tab is destroyed.
    ui = new WSTabUI(tab_widget, tab_id, [self = QPointer<WSTab>(this)] {
        if (self) run_guarded([&self] { self->_on_comment_entry(); });
    });
    QTableView* view = ui->table_view;
    QHeaderView* columns = view->horizontalHeader();
    // Qt does not support exceptions that leave a slot, so the bodies of these connections run
    // under run_guarded(). The item passed on is the header's logical index, which stays with its
    // column even if sections are moved on screen.
    connect(columns, &QHeaderView::sectionPressed, this,
            [this](int item) { run_guarded([&] { _on_table_section_pressed(item); }); });
    connect(columns, &QHeaderView::sectionClicked, this,
            [this](int item) { run_guarded([&] { _on_table_section_clicked(item); }); });
    connect(columns, &QHeaderView::sectionEntered, this,
            [this](int item) { run_guarded([&] { _on_table_section_entered(item); }); });
    // Qt emits this signal only while the widget's context menu policy is CustomContextMenu. For
    // scroll areas, which the header and the table both are, the position is given in viewport
    // coordinates and has to be mapped from the viewport, not from the outer widget.
    connect(columns, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { run_guarded([&] { _on_table_section_right_clicked(pos); }); });
    // valueChanged covers every way of scrolling, be it the wheel, the keys, dragging or a call
    // from code, so the handler is not limited to user input.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { run_guarded([&] { _on_table_vertical_scrolled(value); }); });
    connect(view->verticalHeader(), &QHeaderView::sectionPressed, this,
            [this](int item) { run_guarded([&] { _on_table_row_pressed(item); }); });
    connect(view, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { run_guarded([&] { _on_table_cell_clicked(index); }); });
    connect(view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { run_guarded([&] { _on_table_cell_right_clicked(pos); }); });
}

// =============================================================================================================
// Ready state, busy display and progress

QStringList WSTab::_ready_exempt_action_names() { return {CLOUD_WORKER_CONFIG, ACTIVITY}; }

bool WSTab::ready() const { return state() == TabState::READY; }

void WSTab::set_ready(bool is_ready) {
    // The state has to be set first, since ready() reads it just below. After a failed load,
    // set_ready(true) does make the state READY, yet now_ready stays false and the actions remain
    // disabled.
    set_state(is_ready ? TabState::READY : TabState::PROCESSING);
    // A tab whose load failed has no data: only what needs none stays (the activity pane, the worker).
    const bool now_ready = ready() && !load_failed;
    set_actions_enabled(now_ready, _ready_exempt_action_names());
    // The two histogram filter actions are made by the layout when the actions are inserted, so
    // they can be null here, and so can the whole ui. insert_actions() sets the state of a new
    // pair itself.
    if (ui) {
        if (ui->action_filter_hist_show_low) ui->action_filter_hist_show_low->setEnabled(now_ready);
        if (ui->action_filter_hist_show_high) ui->action_filter_hist_show_high->setEnabled(now_ready);
    }
    // The worker came back while this worksheet was busy: it reconnects once the job that held it has ended.
    if (now_ready && reconnect_when_idle)
        QMetaObject::invokeMethod(
            this, [self = QPointer<WSTab>(this)] { if (self) run_guarded([&] { self->_worker_read_ready(); }); },
            Qt::QueuedConnection);
}

// Handlers call this before they start work and leave when it returns false; the user has then
// already been told why. Reconnecting is asked about before the general case, because such a tab
// is not READY either and "busy" alone would not say that waiting a moment helps.
bool WSTab::_ws_ready_check() {
    if (state() == TabState::READY) return true;
    if (_reconnecting()) {
        popup_error(tab_name() + QStringLiteral(" worksheet is reconnecting to its Ruzid Ivedur, which is ready again. "
                                               "Please try again in a moment."),
                    {.title = QStringLiteral("Reconnecting"), .user_error = true});
        return false;
    }
    popup_error(QStringLiteral("Worksheet is busy.."), {.title = QStringLiteral("Busy"), .user_error = true});
    return false;
}

void WSTab::_busy_notification_check() {
    // Only while the load is still under way: a load that ended in time never leaves its text over the grid,
    // whatever job keeps the tab busy afterwards.
    if (state() == TabState::READY || !load_thread) return;
    // The text comes from the notification job's success message. Without a job or a message it
    // stays empty, and the grid is still replaced by the label.
    QString busy_msg;
    if (busy_notification_thread) busy_msg = busy_notification_thread->success_msg.value_or(QString());
    show_tab_is_busy_msg(busy_msg);
}

void WSTab::show_tab_is_busy_msg(const QString& busy_msg) {
    if (!ui) return;
    // The label and the grid take turns in the same space: this function shows the label and hides
    // the grid, and hide_tab_is_busy_msg() does the reverse. A change to one of them needs its
    // counterpart in the other.
    ui->tab_is_busy_label->setText(busy_msg);
    ui->tab_is_busy_label->setVisible(true);
    if (ui->table_view) ui->table_view->setVisible(false);
}

void WSTab::hide_tab_is_busy_msg() {
    if (!ui) return;
    ui->tab_is_busy_label->setText(QString());
    ui->tab_is_busy_label->setVisible(false);
    if (ui->table_view) ui->table_view->setVisible(true);
}

void WSTab::update_progress_bar(int percent, const QString& text) {
    if (!ui) return;
    QProgressBar* bar = ui->progress_bar;
    // Comparing first spares the bar a needless update when progress is reported often.
    // QProgressBar ignores a value outside its range, so such a call would change just the text;
    // in that text it replaces %p, %v and %m by its own figures.
    if (bar->value() != percent) bar->setValue(percent);
    if (bar->format() != text) bar->setFormat(text);
}

// =============================================================================================================
// The action table

namespace {

using Handler = std::function<void(WSTab&)>;

// One row of the worksheet's command table, as create_action takes it. Absent texts are nullopt.
struct ActionRow {
    // The key of the row, and it has to be unique. A command offered in two places has two rows
    // with the same handler and different names, such as "formula" and "formula2".
    QString name;
    std::optional<QString> text;
    std::optional<QString> tooltip;
    // Kept as a name because the table is static and shared by the tabs, while the icons come from
    // a tab's IconManager; _create_actions() turns the name into an icon.
    QString icon;  // icon property name; empty for none
    std::optional<QString> shortcut;
    // One of "both", "main_menu" or "popup" in the rows below.
    QString location;
    // The three parents refer to other rows by name. In the table a parent stands before its
    // children, and _create_actions() walks it in that order, so a new child belongs below its
    // parent.
    std::optional<QString> menu_parent;
    std::optional<QString> toolbar_parent;
    std::optional<QString> popup_parent;
    // True for the five rows that serve as toolbar parent of others: Analyze, Prepare, Steps,
    // Activity and Worker.
    bool drop_down = false;
    // Takes the tab as an argument, since one table serves all worksheets. It is empty on rows
    // that just head a menu.
    Handler handler;  // empty for none
};

QIcon icon_named(IconManager& icons, const QString& name) {
// The macro uses one token both as the text to compare and as the method to call, so the two
// cannot drift apart: VNT_WS_ICON(undo_icon) compares with "undo_icon" and returns
// icons.undo_icon(). cloud_icon is handled separately after the list because it is a data member,
// not a method.
#define VNT_WS_ICON(icon_name) \
    if (name == QLatin1String(#icon_name)) return icons.icon_name();
    VNT_WS_ICON(analyze_icon)
    VNT_WS_ICON(profile_icon)
    VNT_WS_ICON(graph_icon)
    VNT_WS_ICON(groupby_columns_icon)
    VNT_WS_ICON(quick_stats_icon)
    VNT_WS_ICON(quick_pivot_icon)
    VNT_WS_ICON(data_prep_icon)
    VNT_WS_ICON(sort_column_icon)
    VNT_WS_ICON(sort_asc_icon)
    VNT_WS_ICON(sort_desc_icon)
    VNT_WS_ICON(filter_column_icon)
    VNT_WS_ICON(toggle_visible_column_icon)
    VNT_WS_ICON(move_left_column_icon)
    VNT_WS_ICON(move_right_column_icon)
    VNT_WS_ICON(delete_columns_icon)
    VNT_WS_ICON(rename_columns_icon)
    VNT_WS_ICON(split_column_icon)
    VNT_WS_ICON(convert_column_type_icon)
    VNT_WS_ICON(missing_icon)
    VNT_WS_ICON(categorical_map_icon)
    VNT_WS_ICON(one_hot_icon)
    VNT_WS_ICON(join_icon)
    VNT_WS_ICON(xl_prep_icon)
    VNT_WS_ICON(formula_icon)
    VNT_WS_ICON(sql_icon)
    VNT_WS_ICON(code_icon)
    VNT_WS_ICON(open_ai_icon)
    VNT_WS_ICON(model_icon)
    VNT_WS_ICON(predict_icon)
    VNT_WS_ICON(steps_icon)
    VNT_WS_ICON(undo_icon)
    VNT_WS_ICON(redo_icon)
    VNT_WS_ICON(activity_log_icon)
    VNT_WS_ICON(activity_icon)
    VNT_WS_ICON(filter_to_show_icon)
    VNT_WS_ICON(filter_to_remove_icon)
    VNT_WS_ICON(cloud_worker_config_icon)
    VNT_WS_ICON(upload_icon)
    VNT_WS_ICON(cloud_data_icon)
    VNT_WS_ICON(reload_icon)
    VNT_WS_ICON(replicate_icon)
    VNT_WS_ICON(sample_icon)
    VNT_WS_ICON(engine_icon)
    VNT_WS_ICON(deploy_icon)
    VNT_WS_ICON(change_value_icon)
#undef VNT_WS_ICON
    if (name == QLatin1String("cloud_icon")) return icons.cloud_icon;
    // A name in the table without an entry above is a programming mistake. It surfaces when a
    // worksheet creates its actions, not as a button that silently lacks its icon.
    throw std::logic_error("Unknown worksheet action icon: " + name.toStdString());
}

std::optional<QString> none() { return std::nullopt; }
std::optional<QString> t(const char* text) { return QString::fromUtf8(text); }

// Built once, at the first call, and then shared by the worksheet tabs. C++ makes that
// initialization thread-safe. No row may capture a particular tab, as the table outlives each of
// them.
const std::vector<ActionRow>& action_table() {
    static const std::vector<ActionRow> rows = [] {
        const QString both = QStringLiteral("both");
        const QString main_menu = QStringLiteral("main_menu");
        const QString popup = QStringLiteral("popup");
        const auto analyze = t("analyze");
        const auto data_prep = t("data_prep");
        const auto advanced = t("advanced_main");
        const auto steps_main = t("steps_main");
        const auto steps = t("steps");
        const auto activity_main = std::optional<QString>(WSTab::ACTIVITY + QStringLiteral("_main"));
        const auto activity = std::optional<QString>(WSTab::ACTIVITY);
        const auto worker_main = std::optional<QString>(WSTab::CLOUD_WORKER_CONFIG + QStringLiteral("_main"));
        const auto worker = std::optional<QString>(WSTab::CLOUD_WORKER_CONFIG);
        const auto cell_popup = t("cell_popup");
        // Returns a handler with the task stored by value, because the row outlives the call that
        // builds it: activity_task(ColabTask::VIEW_COMMENTS) yields a function that calls
        // _start_activity_task(VIEW_COMMENTS) on the tab it is given. worker_task does the same
        // for the worker entries.
        const auto activity_task = [](ColabTask task) { return [task](WSTab& tab) { tab._start_activity_task(task); }; };
        const auto worker_task = [](CloudWorkerConfigTask task) {
            return [task](WSTab& tab) { tab.start_cloud_worker_config_task(task); };
        };
        using T = WSTab;
        // The values of a row follow the order of ActionRow's fields: name, text, tooltip, icon,
        // shortcut, location, menu parent, toolbar parent, popup parent, drop-down flag, handler.
        // Three neighbouring parents of the same type are easy to swap without a compile error.
        std::vector<ActionRow> r;
        // Analyze
        r.push_back({"analyze", t("Analyze"), t("Statistical Analysis"), "analyze_icon", none(), both, none(), none(), none(), true, &T::on_analyze});
        r.push_back({"profile", t("Profile"), t("Advanced Data Profiling"), "profile_icon", none(), both, analyze, analyze, none(), false, &T::on_profile});
        r.push_back({"graph", t("Graph"), none(), "graph_icon", none(), both, analyze, analyze, none(), false, &T::on_graph});
        r.push_back({"groupby_columns_analyze", t("Group By"), t("Group By (Summarize)"), "groupby_columns_icon", none(), both, analyze, analyze, none(), false, &T::on_group_by});
        r.push_back({"stats", t("Quick Stats"), t("Quick Statistics"), "quick_stats_icon", none(), both, analyze, analyze, none(), false, &T::on_quick_stats});
        r.push_back({"pivot", t("Quick Pivot"), t("Quick Pivot Table to groupby and summarize"), "quick_pivot_icon", none(), both, analyze, analyze, none(), false, &T::on_quick_pivot});
        // Prepare
        r.push_back({"data_prep", t("Prepare"), t("Data preparation and cleaning menu"), "data_prep_icon", t("Ctrl+D"), both, none(), none(), none(), true, &T::on_data_prep});
        r.push_back({"sort_column", t("Sort"), none(), "sort_column_icon", none(), both, data_prep, data_prep, none(), false, [](T& tab) { tab.on_sort_column(); }});
        r.push_back({"sort_asc", t("Sort Ascending"), none(), "sort_asc_icon", t("Ctrl+Down"), main_menu, data_prep, none(), none(), false, &T::_on_sort_asc});
        r.push_back({"sort_desc", t("Sort Descending"), none(), "sort_desc_icon", t("Ctrl+Up"), main_menu, data_prep, none(), none(), false, &T::_on_sort_desc});
        r.push_back({"filter_column", t("Filter"), none(), "filter_column_icon", t("Ctrl+F"), both, data_prep, data_prep, none(), false, &T::on_filter});
        r.push_back({"toggle_visible_column", t("Show / Hide"), t("Show / Hide Columns"), "toggle_visible_column_icon", none(), both, data_prep, data_prep, none(), false, &T::on_toggle_visible_column});
        r.push_back({"move_left_column", t("Move Left"), t("Move selected column(s) to left"), "move_left_column_icon", t("Ctrl+Left"), both, data_prep, data_prep, none(), false, &T::on_move_column_left});
        r.push_back({"move_right_column", t("Move Right"), t("Move selected column(s) to right"), "move_right_column_icon", t("Ctrl+Right"), both, data_prep, data_prep, none(), false, &T::on_move_column_right});
        r.push_back({"delete_column", t("Delete"), t("Delete selected column"), "delete_columns_icon", none(), both, data_prep, data_prep, none(), false, &T::on_delete_column});
        r.push_back({"rename_column", t("Rename"), t("Rename selected column"), "rename_columns_icon", t("Ctrl+R"), both, data_prep, data_prep, none(), false, &T::on_rename_column});
        r.push_back({"split_column", t("Split"), t("Split Column using a certain character or text"), "split_column_icon", none(), both, data_prep, data_prep, none(), false, &T::on_split_column});
        r.push_back({"convert_column_type", t("Convert"), t("Convert Data Type"), "convert_column_type_icon", none(), both, data_prep, data_prep, none(), false, &T::on_convert_column_type});
        r.push_back({"missing", t("Missing"), t("Handle missing values"), "missing_icon", none(), both, data_prep, data_prep, none(), false, &T::on_handle_missing});
        // A row has a single menu parent, so Group By needs a second row to appear under Prepare
        // as well as Analyze. Both lead to on_group_by().
        r.push_back({"groupby_columns_data_prep", t("Group By"), t("Group By (Summarize)"), "groupby_columns_icon", none(), both, data_prep, data_prep, none(), false, &T::on_group_by});
        r.push_back({"categorical_map", t("Categorical"), t("Map categorical values to index"), "categorical_map_icon", none(), both, data_prep, data_prep, none(), false, &T::on_categorical_map});
        r.push_back({"one_hot", t("One Hot"), t("One Hot Encoding for Categorical Columns"), "one_hot_icon", none(), both, data_prep, data_prep, none(), false, &T::on_one_hot});
        r.push_back({"join", t("Join"), t("Join two Worksheets"), "join_icon", none(), both, data_prep, data_prep, none(), false, &T::on_join});
        r.push_back({"xl_prep", t("Excel Prep"), t("Data preparation using Excel"), "xl_prep_icon", none(), both, data_prep, data_prep, none(), false, &T::on_xl_prep});
        r.push_back({"formula", t("Formula"), t("Add a Formula"), "formula_icon", none(), both, data_prep, data_prep, none(), false, &T::on_formula});
        r.push_back({"sql", t("Query"), t("Run SQL query"), "sql_icon", none(), both, data_prep, data_prep, none(), false, &T::on_sql});
        r.push_back({"code", t("Code"), t("Run custom Python code"), "code_icon", none(), both, data_prep, data_prep, none(), false, &T::on_code});
        r.push_back({"open_ai_gpt", t("GPT"), t("Transform data using OpenAI GPT"), "open_ai_icon", none(), both, data_prep, data_prep, none(), false, &T::on_gpt});
        // Advanced
        r.push_back({"advanced_main", t("Advanced"), none(), "analyze_icon", none(), main_menu, none(), none(), none(), false, {}});
        r.push_back({"formula2", t("Formula"), t("Add a Formula"), "formula_icon", none(), both, advanced, none(), none(), false, &T::on_formula});
        r.push_back({"sql2", t("Query"), t("Run SQL query"), "sql_icon", none(), both, advanced, none(), none(), false, &T::on_sql});
        r.push_back({"code2", t("Code"), t("Run custom Python code"), "code_icon", none(), both, advanced, none(), none(), false, &T::on_code});
        r.push_back({"open_ai_gpt2", t("GPT"), t("Transform data using OpenAI GPT"), "open_ai_icon", none(), both, advanced, none(), none(), false, &T::on_gpt});
        // gained_focus() enables this action by the name "model"; a rename has to be made there
        // too.
        r.push_back({"model", t("Model"), t("Create AI/ML models to predict the unknown"), "model_icon", t("Ctrl+M"), both, advanced, none(), none(), false, &T::_on_model});
        r.push_back({"predict", t("Predict"), t("Predict the unknown using AI/ML models"), "predict_icon", t("Ctrl+P"), both, advanced, none(), none(), false, &T::on_predict});
        // Steps
        r.push_back({"steps_main", t("Steps"), none(), "steps_icon", none(), main_menu, none(), none(), none(), false, {}});
        r.push_back({"steps", t("Steps"), t("View and update all the steps executed so far"), "steps_icon", none(), both, steps_main, none(), none(), true, &T::on_steps});
        r.push_back({"undo", t("Undo"), t("Undo last step"), "undo_icon", t("Ctrl+Z"), both, steps_main, steps, none(), false, &T::on_undo});
        r.push_back({"redo", t("Redo"), t("Redo last step that was undone"), "redo_icon", t("Ctrl+Y"), both, steps_main, steps, none(), false, &T::on_redo});
        r.push_back({"activity_log", t("Logs"), none(), "activity_log_icon", none(), both, steps_main, steps, none(), false, &T::on_activity_log});
        // Activity
        r.push_back({*activity_main, t("Activity"), none(), "activity_icon", none(), main_menu, none(), none(), none(), false, {}});
        // on_activity() has parameters with defaults, which a member pointer cannot carry, so a
        // lambda makes the call. The entries below go through _start_activity_task() instead,
        // which forces the pane open rather than toggling it.
        r.push_back({*activity, t("Activity"), t("Open / close activity pane to view system logs and messages from all users"), "activity_icon", t("Ctrl+A"), both, activity_main, none(), none(), true, [](T& tab) { tab.on_activity(); }});
        r.push_back({"view_user_comments_only", t("View user comments only"), t("View user comments only, eliminating system activities"), "filter_to_show_icon", none(), both, activity_main, activity, none(), false, activity_task(ColabTask::VIEW_COMMENTS)});
        r.push_back({"view_system_activities_only", t("View system activities only"), t("View system activities only, eliminating user comments"), "filter_to_show_icon", none(), both, activity_main, activity, none(), false, activity_task(ColabTask::VIEW_SYS_ALL_ACTIVITY)});
        r.push_back({"view_system_activity_errors_only", t("View system activity errors only"), t("View system activities which are about errors only, eliminating all other activities"), "filter_to_remove_icon", none(), both, activity_main, activity, none(), false, activity_task(ColabTask::VIEW_SYS_ERR_ACTIVITY)});
        r.push_back({"view_all_activity_popup", t("View all activities"), t("View all activities without any filtering"), "activity_icon", none(), both, activity_main, activity, none(), false, activity_task(ColabTask::VIEW_ALL)});
        // Worker
        r.push_back({*worker_main, t("Worker"), none(), "cloud_worker_config_icon", none(), main_menu, none(), none(), none(), false, {}});
        r.push_back({*worker, t("Worker"), t("View and configure Ruzid Ivedur and sampling settings"), "cloud_worker_config_icon", none(), both, worker_main, none(), none(), true, &T::_on_cloud_worker_config_clicked});
        // From here to the node details, the names are matched as strings in
        // reset_toolbar_actions(), which decides what is shown with and without a node. An entry
        // renamed or added here has to be considered there.
        r.push_back({"upload_to_cloud", t("Upload To Cloud"), t("Upload your local data to a Ruzid Ivedur and start using advanced features"), "upload_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD)});
        r.push_back({"load_from_original", t("Load fresh data"), t("Load fresh data from its original source and re-apply steps"), "cloud_data_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE)});
        r.push_back({"refresh_from_cloud", t("Reload"), t("Get fresh data from Ruzid Ivedur using sampling settings"), "reload_icon", t("F5"), both, worker_main, worker, none(), false, &T::_on_cloud_reload});
        r.push_back({"replicate", t("Replicate"), t("Replicate this tab using the same or different Ruzid Ivedur and sampling settings"), "replicate_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::REPLICATE)});
        r.push_back({"change_data_source", t("Change Data Source"), t("Change data source to read new data"), "cloud_data_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::CHANGE_DATA_SOURCE)});
        r.push_back({"change_sampling_settings", t("Change Sampling"), t("Change sampling settings to reload fresh data and re-execute steps"), "sample_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::CHANGE_SAMPLING_SETTINGS)});
        r.push_back({"change_engine", t("Change Data Engine"), t("Change data processing engine to reload fresh data and re-execute steps"), "engine_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::CHANGE_ENGINE)});
        r.push_back({"change_node", t("Change Ruzid Ivedur"), t("Change Ruzid Ivedur to reload fresh data and re-execute steps"), "cloud_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::CHANGE_NODE)});
        r.push_back({"view_node_details", t("View Ruzid Ivedur Details"), t("View Ruzid Ivedur instance, capacity and worker information"), "cloud_icon", none(), both, worker_main, worker, none(), false, worker_task(CloudWorkerConfigTask::VIEW_NODE_DETAILS)});
        // Deploy
        r.push_back({"export_code", t("Deploy"), t("Export code to run on another system and deploy to production"), "deploy_icon", none(), both, steps_main, none(), none(), false, &T::on_export_code});
        // Cell popup
        r.push_back({"cell_popup", none(), none(), QString(), none(), popup, none(), none(), none(), false, {}});
        r.push_back({"change_value", t("Change Values"), t("Change this value to a new one for ALL cells in this column"), "change_value_icon", none(), popup, none(), none(), cell_popup, false, &T::on_change_value});
        r.push_back({"filter_to_remove", t("Filter to remove cell value"), t("Filter and remove all rows with this value"), "filter_to_remove_icon", none(), popup, none(), none(), cell_popup, false, &T::_on_filter_to_remove});
        r.push_back({"filter_to_show", t("Filter to keep cell value"), t("Filter to remove other values, and only show only this value"), "filter_to_show_icon", none(), popup, none(), none(), cell_popup, false, &T::_on_filter_to_show});
        r.push_back({"filter_to_show_l", t("Filter to keep <"), t("Filter and only show rows less than this value"), "filter_to_show_icon", none(), popup, none(), none(), cell_popup, false, &T::_on_filter_to_show_l});
        r.push_back({"filter_to_show_le", t("Filter to keep <="), t("Filter and only show rows less than or equal to this value"), "filter_to_show_icon", none(), popup, none(), none(), cell_popup, false, &T::_on_filter_to_show_le});
        r.push_back({"filter_to_show_g", t("Filter to keep >"), t("Filter and only show rows greater than this value"), "filter_to_show_icon", none(), popup, none(), none(), cell_popup, false, &T::_on_filter_to_show_g});
        r.push_back({"filter_to_show_ge", t("Filter to keep >="), t("Filter and only show rows greater than or equal to this value"), "filter_to_show_icon", none(), popup, none(), none(), cell_popup, false, &T::_on_filter_to_show_ge});
        // Runs the same handler as filter_column but leaves Ctrl+F to that row: Qt treats a key
        // held by two active actions as ambiguous and triggers neither. The other repeated
        // commands have no key for their second row either.
        r.push_back({"filter_in_popup", t("Filter menu"), t("Open filter menu"), "filter_column_icon", none(), popup, none(), none(), cell_popup, false, &T::on_filter});
        return r;
    }();
    return rows;
}

}  // namespace

void WSTab::_create_actions() {
    for (const ActionRow& row : action_table()) {
        // Stays empty for rows without a handler, so the action is created without a callback
        // instead of with one that would call an empty function.
        TabAction::Handler handler;
        // The row's function is copied into the closure together with a QPointer to this tab. That
        // binds the shared row to one worksheet, and a trigger arriving after the tab is gone has
        // no effect.
        if (row.handler) handler = [self = QPointer<WSTab>(this), fn = row.handler] {
            if (self) fn(*self);
        };
        TabAction* tab_action = create_action(
            row.name, {.text = row.text,
                       .icon = row.icon.isEmpty() ? std::nullopt : std::optional<QIcon>(icon_named(*icons, row.icon)),
                       .on_action = std::move(handler),
                       .location = row.location,
                       .tooltip = row.tooltip,
                       .shortcut = row.shortcut,
                       .menu_parent_name = row.menu_parent,
                       .toolbar_parent_name = row.toolbar_parent,
                       .popup_parent_name = row.popup_parent,
                       .add_drop_down_menu_to_toolbar = row.drop_down});
        // A command without an entry carries its key on its toolbar button (Prepare's Ctrl+D).
        if (row.shortcut && !tab_action->popup_action && tab_action->toolbar_action)
            tab_action->toolbar_action->setShortcut(QKeySequence(*row.shortcut));
    }
}

void WSTab::on_analyze() { show_toolbar_sub_menu(QStringLiteral("analyze")); }

void WSTab::on_data_prep() {
    // The main window's toolbar actions are hidden before the sub menu is shown, which
    // on_analyze() does not do. reset_toolbar_actions() is what brings the window's buttons back.
    set_main_frame_toolbar_action_visibility(false);
    show_toolbar_sub_menu(QStringLiteral("data_prep"));
}

// =============================================================================================================
// Placement, visibility and focus

void WSTab::insert_actions() {
    // The order matters: ui->insert_actions() creates the histogram filter pair, so connecting it
    // has to wait until that call has returned.
    Tab::insert_actions();
    if (!ui) return;
    ui->insert_actions();
    // The layout makes the pair anew at every insertion: one connection each.
    connect(ui->action_filter_hist_show_low, &QAction::triggered, this,
            [this] { run_guarded([this] { _on_filter_hist_low(); }); });
    connect(ui->action_filter_hist_show_high, &QAction::triggered, this,
            [this] { run_guarded([this] { _on_filter_hist_high(); }); });
    // The new pair follows readiness like the one it replaces.
    ui->action_filter_hist_show_low->setEnabled(ready());
    ui->action_filter_hist_show_high->setEnabled(ready());
}

void WSTab::remove_actions() {
    Tab::remove_actions();
    if (ui) ui->remove_actions();
}

void WSTab::reset_toolbar_actions() {
    // The base resets everything first, and the worksheet's own rules are then laid over the
    // result; called last, the base could undo them.
    Tab::reset_toolbar_actions();
    bool upload = false;
    bool load_original = false;
    const bool worker = node != nullptr;
    // With a node, both local entries stay hidden and the worker entries show. Without one,
    // exactly one local entry shows: "load_from_original" if the original source can be loaded
    // again, otherwise "upload_to_cloud".
    if (!node) {
        const bool loadable = _has_loadable_original_conn_conf();
        upload = !loadable;
        load_original = loadable;
    }
    static const QStringList worker_entries = {
        QStringLiteral("refresh_from_cloud"), QStringLiteral("replicate"),     QStringLiteral("change_data_source"),
        QStringLiteral("change_node"),        QStringLiteral("change_engine"), QStringLiteral("change_sampling_settings"),
        QStringLiteral("view_node_details")};
    for (const auto& tab_action : tab_action_list) {
        const QString& name = tab_action->name;
        if (name == QLatin1String("upload_to_cloud")) {
            if (tab_action->popup_action) tab_action->popup_action->setVisible(upload);
        } else if (name == QLatin1String("load_from_original")) {
            if (tab_action->popup_action) tab_action->popup_action->setVisible(load_original);
        } else if (worker_entries.contains(name)) {
            if (tab_action->popup_action) tab_action->popup_action->setVisible(worker);
        } else if (name == ACTIVITY) {
            if (wsm->has_others_comment_in_activities()) change_action_icon(name, icons->activity_icon_with_comment());
        }
    }
    // The reset shows every window button again; a failed load's tab still has nothing to save.
    if (load_failed && _is_current_tab()) signals()->on_main_frame_toggle_actions(get_main_frame_actions_to_hide());
}

void WSTab::gained_focus() {
    Tab::gained_focus();
    // A model build can still be running when the user comes back to the tab. Its action and
    // progress bar are restored after the base has run, and the action is enabled whatever the
    // tab's ready state is.
    if (building_model) {
        set_action_enabled(QStringLiteral("model"), true);
        if (ui) ui->progress_bar->setVisible(true);
    }
    // The line may still tell the figures of the tab shown before.
    refresh_status_line();
}

void WSTab::lost_focus() {
    Tab::lost_focus();
    // This worksheet's figures are not the next tab's.
    show_status_bar2(QString());
}

QStringList WSTab::get_main_frame_actions_to_hide() const {
    // Nothing to save, export or copy from a worksheet whose load failed.
    if (load_failed)
        return {QStringLiteral("copy"),        QStringLiteral("save"),       QStringLiteral("save_as"),
                QStringLiteral("save_toolbar"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
    return {};
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> WSTab::get_tab_name_right_click_actions() {
    return {QStringList{QStringLiteral("save"), QStringLiteral("save_as"), QStringLiteral("rename")}, std::nullopt};
}

// =============================================================================================================
// Closing

void WSTab::delete_() {
    // The heartbeat and the worker watch are switched off before anything is taken apart, so that
    // neither starts new work on a worksheet that is closing.
    heart_beat_on = false;
    worker_watch_glbl().forget(this);
    // A second call must not start a second clean-up job for the same worksheet.
    if (!_clean_up_started) {
        _clean_up_started = true;
        // Remembered now because the node is still needed when the job ends, and by then
        // wsm->delete_() has run.
        _closed_node = wsm->node();
        // The deck releases the tab right after this call, so the job's end must not need the tab: it owns
        // its finish functor, which takes the values captured here and hands over to the tab only while the
        // tab still exists.
        auto job_ref = std::make_shared<QPointer<CleanUpThread>>();
        // The functor needs the job, but the job is constructed with the functor. The shared
        // holder breaks the circle: it is empty here and filled once the job exists, before
        // start(). The logger and the fleet are captured as values, so a vanished tab is not
        // touched to reach them.
        auto finish = [self = QPointer<WSTab>(this), job_ref, closed_node = _closed_node, log = logger,
                       fleet = worker_fleet] {
            CleanUpThread* job = job_ref->data();
            if (self) {
                // While the tab still exists, it does the logging and the refresh itself and then
                // runs the framework's close. The other branch repeats the first two without the
                // tab; the close is then left to the destructor.
                self->_on_clean_up_thread_finished();
            } else if (job) {
                if (!job->op_result.success)
                    log->warning(QStringLiteral("Could not clean up node after worksheet is closed. Msg: ") +
                                 job->op_result.msg.value_or(QString()));
                if (closed_node) fleet->refresh_node_system_stat(closed_node);
            }
            // Deleting the job directly would destroy this functor while it runs, as the job owns
            // it. deleteLater() waits until control is back in the event loop.
            if (job) job->deleteLater();
        };
        // Parented to the main window, not to the tab, and not entered through _track_job(), so
        // that closing the tab does not take the job with it.
        auto* job = new CleanUpThread(main_frame(), {.wsm = wsm, .on_finished = std::move(finish), .success_msg = std::nullopt, .error_msg = std::nullopt});
        *job_ref = job;
        clean_up_thread = job;
        job->start();
    }
    // The view's model lets go of the frame too when a refused rebuild left the tab without one.
    if (VNTTM* shown = shown_grid_model(); shown && shown != grid_model) shown->delete_();
    if (grid_model) grid_model->delete_();
    // Code that still reads ui->table_view finds an empty view without a model instead of the one
    // whose grid has just been released. tab_widget owns the new view.
    if (ui) ui->table_view = new QTableView(tab_widget);
    wsm->delete_();
    const QString autosave_path = _get_autosave_path();
    // A regular file only: a link, a device, a pipe or a socket found there is no auto-save of this tab's.
    const QFileInfo autosave(autosave_path);
    // isFile() follows links, so a link to a regular file would pass without the second test. When
    // no file is there, isFile() is false and no warning is logged.
    if (autosave.isFile() && !autosave.isSymLink() && !QFile::remove(autosave_path))
        logger->warning(QStringLiteral("Could not remove the auto-saved worksheet ") + autosave_path);
    col_stats_cache_list.clear();
}

void WSTab::_on_clean_up_thread_finished() {
    // If the job object is already gone, there is no result to read and the clean-up counts as
    // successful. A failure is just logged: the node's figures are refreshed and the close goes on
    // in both cases.
    const OPResult result = clean_up_thread ? clean_up_thread->op_result : OPResult::ok();
    if (!result.success)
        logger->warning(QStringLiteral("Could not clean up node after worksheet is closed. Msg: ") +
                        result.msg.value_or(QString()));
    if (_closed_node) worker_fleet->refresh_node_system_stat(_closed_node);
    _run_framework_delete();
}

void WSTab::_run_framework_delete() {
    // The end of the clean-up job and the destructor both come here, and whichever is first does
    // the work. The flag is set before the call, so an exception or a nested call does not run the
    // close again.
    if (_framework_delete_done) return;
    _framework_delete_done = true;
    // The qualified name picks the base version. A plain delete_() would enter WSTab's override
    // and start the closing over again.
    Tab::delete_();
}

// =============================================================================================================
// Activity pane and activity log

void WSTab::on_activity(ColabTask task, bool force_to_visible) {
    if (!ui) return;
    QWidget* pane = ui->right_section_widget;
    // Menu entries that choose a filter force the pane open, as toggling would hide a pane that is
    // already showing. isVisible() is also false while a parent widget is hidden, so toggling then
    // asks for the pane to be shown.
    if (force_to_visible)
        pane->setVisible(true);
    else
        pane->setVisible(!pane->isVisible());
    // Comes after the visibility change: a pane just opened gets filled, and for one just closed
    // the call returns at once.
    _refresh_activity_pane(task);
}

void WSTab::_start_activity_task(ColabTask task) { on_activity(task, true); }

void WSTab::_refresh_activity_pane(std::optional<ColabTask> task) {
    // A hidden pane is not filled, which keeps ws_changed() cheap as it calls this on every
    // change. Nothing is lost, because on_activity() fills the pane when it opens.
    if (!ui || !ui->right_section_widget->isVisible()) return;
    // The pane reads a snapshot of the activity list: jobs may append to it meanwhile.
    ui->colab_widget->initialize(wsm, task);
}

void WSTab::on_activity_log() {
    const QString activity_log = wsm->ws()->get_activity_text(false);
    ActivityLogDialog dialog(main_frame(), activity_log);
    // Two ways out: the dialog was dismissed, or it was accepted by something other than its save
    // button.
    if (!dialog.exec()) return;
    if (!dialog.save_clicked) return;

    FileDialogRequest request;
    request.kind = FileDialogKind::SAVE_FILE;
    request.filter = QStringLiteral("Text File (*.txt);;Markdown (*.md)");
    request.selected_filter = QStringLiteral("Text File (*.txt)");
    const FileDialogAnswer answer = run_file_dialog(request);

    for (const QString& path : answer.paths) {
        // The extension of the path decides the format, not the filter picked in the dialog.
        // "notes.md" is written as Markdown; "notes.txt" and "notes" are written as plain text.
        const bool use_markdown = path_extension(path) == QLatin1String(".md");
        try {
            // A link, a device, a pipe or a socket there is refused: the save's rename would replace it.
            vantoracore::AtomicFile::check_target(path);
        } catch (const vantoracore::CoreError& e) {
            popup_error(e.message(), {.user_error = true});
            continue;
        }
        // QSaveFile writes to a temporary file and puts it in place at commit(). When an iteration
        // is left before that, the temporary file is discarded and an existing log at the path
        // keeps its content.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) continue;
        // Fetched anew, because the text shown in the dialog was made without Markdown; activities
        // added while the dialogs were open can be included too.
        const QString text = wsm->ws()->get_activity_text(use_markdown);
        file.write(text.toUtf8());
        // commit() also returns false when an earlier write failed, so the result of write() needs
        // no check of its own and the status message appears only for a log that was stored.
        if (!file.commit()) continue;
        show_status_bar(QStringLiteral("Saved activity log to ") + path);
    }
}
