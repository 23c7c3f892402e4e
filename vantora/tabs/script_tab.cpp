/*
 * Builds a tab over a worksheet tab in which the user writes Python, SQL or a GPT request, tries
 * it on a sample of the sheet and then applies it. The mode flags set by _switch_mode steer nearly
 * everything: which editor is shown and read, which starter text is filled in and which engine is
 * preselected. create() makes the tab, runs init() to get the widgets and then connects them;
 * open() fills the texts and lists. A test locks this tab and the worksheet, runs in a
 * TestCodeThread and comes back through _on_test_code_finished, which unlocks both, writes to the
 * console and refreshes the grid. Applying sends the editor's text out through the signal hub.
 */
#include "tabs/script_tab.h"

#include "dialogs/int_text.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/code_editors.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"
#include "grid/grid_view.h"
#include "sheet/sheet_pane.h"

#include "vantoracore/data_prep.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QSplitter>
#include <QTableView>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

using vantoracore::DataFrame;

namespace {

const QString kConsoleDefault = QStringLiteral(
    "Test results will appear here..\nTips: \n- You can double click on a column to append its name to the text "
    "editor, or select some some text first to replace. \n");
const QString kSqlGptText =
    QStringLiteral("-- Type your GPT question and click 'Test GPT' button\n-- You will see the generated SQL code here..");
const QString kPythonGptText =
    QStringLiteral("# Type your GPT question and click Test GPT button\n# You will see the generated Python code here..");
const QString kGptPlaceholder = QStringLiteral(
    "Simply type your GPT request here. Some examples are:\n\nAverage of sales grouped by country\nIncome less than "
    "average of Switzerland\nUsers older than than Alice's age in Wonderland\n...\n\nAnd then click the 'Test GPT' "
    "button, or hit Shift + F10 to see the results.");
// Written after each message that is put at the top of the console, so it ends up as the heading
// of the older text below it.
const QString kSeparator = QStringLiteral("\n\n--- Previous message ---\n");

// Replaces the widget's whole size policy. Without a stretch pair both factors stay 0; with one,
// the splitter shares out height by the second number, so an editor given 3 gets a larger share
// than the console given 1.
void set_policy(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v, std::optional<std::pair<int, int>> stretch = {}) {
    QSizePolicy p(h, v);
    if (stretch) {
        p.setHorizontalStretch(stretch->first);
        p.setVerticalStretch(stretch->second);
    }
    // A fresh QSizePolicy starts with this flag off, so the widget's present setting is carried
    // over before the old policy is replaced.
    p.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    w->setSizePolicy(p);
}

}  // namespace

// Runs before any widget exists, so it may set plain state only. The pane pointer has to be stored
// first, because the engine type and the SQL table name are both read from it. Both are taken once
// here: renaming the worksheet tab later does not change the table name this tab already holds.
CodeTab::CodeTab(int tab_id_, const QString& tab_name_, WSTab* parent_sheet_pane_, const QString& mode_, TabState state_,
                 const QString& tool_tip_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_) {
    parent_sheet_pane = parent_sheet_pane_;
    worker_fleet = &worker_fleet_ops();
    _switch_mode(mode_);
    // Stays empty without a pane or an engine configuration; open() treats empty like Pandas when
    // it words the SQL conversion hint.
    if (parent_sheet_pane && parent_sheet_pane->node_eng_conf) node_engine_type = parent_sheet_pane->node_eng_conf->eng_type;
    sql_table_name = _get_sql_table_name();
    gpt_err_icon_resource = QStringLiteral(":/rc/img/logos/open_ai_logo.png");
    set_tab_kind(this, TabKind::CODE);
}

// Makes a ready tab, or throws std::invalid_argument when the spec's pane is gone or is not a
// worksheet tab. An empty mode becomes python and a missing state becomes UNKNOWN. Ownership goes
// to the caller, while the handlers keep the raw pointer.
std::unique_ptr<Tab> CodeTab::create(const TabSpec& spec) {
    auto* sheet = qobject_cast<WSTab*>(spec.parent_sheet_pane.data());
    if (!sheet) throw std::invalid_argument("A code tab is opened over a worksheet tab only");
    auto tab = std::make_unique<CodeTab>(spec.tab_id, spec.tab_name, sheet,
                                         spec.mode.isEmpty() ? QStringLiteral("python") : spec.mode,
                                         spec.state.value_or(TabState::UNKNOWN), spec.tool_tip);
    tab->init();
    // The tab is also the context object of each connection below, so Qt drops those connections
    // when the tab is destroyed and the captured raw pointer is not used after that.
    CodeTab* t = tab.get();
    // The widgets exist only after init(): these steps follow it.
    QObject::connect(t->test_code_button, &QPushButton::clicked, t, [t] { run_guarded([t] { t->_on_test_code(false); }); });
    QObject::connect(t->apply_code_button, &QPushButton::clicked, t, [t] { run_guarded([t] { t->_on_apply_code(); }); });
    QObject::connect(t->cancel_button, &QPushButton::clicked, t, [t] { run_guarded([t] { t->_on_cancel(); }); });
    QObject::connect(t->code_result_table_view->horizontalHeader(), &QHeaderView::sectionDoubleClicked, t,
                     [t](int index) { run_guarded([t, index] { t->_on_table_double_clicked(index); }); });
    t->gpt_engine_combo->addItem(t->icons->code_icon(), GPT_PYTHON);
    t->gpt_engine_combo->addItem(t->icons->sql_icon(), GPT_SQL);
    t->gpt_engine_combo->setCurrentText(GPT_PYTHON);
    // Connected only once filled, so building the tab never runs the language change.
    QObject::connect(t->gpt_engine_combo, &QComboBox::currentTextChanged, t,
                     [t](const QString&) { run_guarded([t] { t->_on_gpt_engine_changed(); }); });
    QObject::connect(t->advanced_button, &QToolButton::pressed, t, [t] { run_guarded([t] { t->_on_advanced_button(); }); });
    // The button starts with a right arrow, so one simulated press restores a stored "on". Traced
    // in GPT mode: the arrow turns down, the state reads true, the stored option is already true,
    // and nothing is written back.
    if (t->app_options->gpt__advanced_on()) t->_on_advanced_button();
    // Needed even when the stored option is off, since _on_advanced_button has then not run and
    // the error icon and comment marker would still be unset.
    t->_update_widget_visibility();
    return tab;
}

// Clears all three flags before setting any, so switching leaves nothing behind from the earlier
// mode. GPT mode sets two flags, is_gpt plus the language of the generated code; code that tells
// the modes apart must therefore test is_gpt first. An unknown mode leaves all three false, which
// _create_actions rejects by throwing.
void CodeTab::_switch_mode(const QString& mode_, bool gpt_prefer_sql) {
    mode = mode_;
    is_python = is_sql = is_gpt = false;
    if (mode_ == QLatin1String("python")) {
        is_python = true;
    } else if (mode_ == QLatin1String("sql")) {
        is_sql = true;
    } else if (mode_ == QLatin1String("gpt")) {
        is_gpt = true;
        if (gpt_prefer_sql)
            is_sql = true;
        else
            is_python = true;
    }
}

// In GPT mode the editors hold only hints at first, so generated code of either language is what
// counts as a change. Otherwise the editor is compared with the starter text from open(). Before
// open() there is no starter text, and the answer is true.
bool CodeTab::has_changes() const {
    if (is_gpt) return !gpt_generated_python_code.isEmpty() || !gpt_generated_sql_code.isEmpty();
    return !sample_code || *sample_code != current_code();
}

// GPT comes first because that mode also has is_sql or is_python set and would otherwise show the
// language's icon.
std::optional<QIcon> CodeTab::icon() const {
    if (is_gpt) return icons->open_ai_icon();
    if (is_sql) return icons->sql_icon();
    if (is_python) return icons->code_icon();
    return std::nullopt;
}

QStringList CodeTab::get_main_frame_actions_to_hide() const {
    return {"copy", "paste", "save", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"};
}

// The one place that decides which editor counts. It follows is_sql, so in GPT mode it returns the
// generated code and not the request. Before the widgets exist it returns an empty string.
QString CodeTab::current_code() const {
    if (is_sql) return code_sql_text_edit ? code_sql_text_edit->toPlainText() : QString();
    return code_python_text_edit ? code_python_text_edit->toPlainText() : QString();
}

// ---- layout

void CodeTab::_create_widgets() {
    tab_widget->setContentsMargins(0, 0, 0, 0);
    vertical_layout = new QVBoxLayout();
    vertical_layout->setObjectName(QStringLiteral("vertical_layout"));
    tab_widget->setLayout(vertical_layout);
    splitter = new QSplitter(tab_widget);
    splitter->setOrientation(Qt::Vertical);
    splitter->setObjectName(QStringLiteral("splitter"));

    // The worksheet's grid view, so a result of any length scrolls to its end (a plain table view cannot past
    // about 100M rows); it windows its rows only when they scroll by item.
    code_result_table_view = new GridView(splitter);
    code_result_table_view->setObjectName(QStringLiteral("code_result_table_view"));
    code_result_table_view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    set_policy(code_result_table_view, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 2});
    code_result_table_view->setContentsMargins(0, 0, 0, 0);
    code_result_table_view_font = QFont();
    code_result_table_view_font.setPointSize(code_result_table_view_font.pointSize() + 0);
    code_result_table_view->setFont(code_result_table_view_font);
    // Row height follows the font: a 9 point font gives rows of 19 pixels.
    code_result_table_view->verticalHeader()->setDefaultSectionSize(code_result_table_view_font.pointSize() + 10);
    // The order of the addWidget calls is the order from top to bottom. The grid already has the
    // splitter as its parent, and adding it again moves it to the end of the list, so creating a
    // widget early does not fix its place.
    splitter->addWidget(code_result_table_view);

    gpt_text_edit = new QPlainTextEdit(splitter);
    gpt_text_edit->setObjectName(QStringLiteral("gpt_text_edit"));
    set_policy(gpt_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 2});
    change_font_size(gpt_text_edit, {.increment_size = 4});
    splitter->addWidget(gpt_text_edit);
    gpt_text_edit->setVisible(is_gpt);

    advanced_button = new QToolButton(splitter);
    advanced_button->setObjectName(QStringLiteral("advanced_button"));
    set_policy(advanced_button, QSizePolicy::Preferred, QSizePolicy::Fixed, std::pair{0, 0});
    advanced_button->setStyleSheet(QStringLiteral("border: none;"));
    advanced_button->setText(QStringLiteral("Advanced"));
    advanced_button->setCheckable(true);
    advanced_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advanced_button->setArrowType(Qt::RightArrow);
    change_font_size(advanced_button, {.increment_size = 1});
    splitter->addWidget(advanced_button);
    advanced_button->setVisible(is_gpt);

    code_sql_text_edit = new VNTSQLTextEdit(tab_widget);
    code_sql_text_edit->setObjectName(QStringLiteral("code_sql_text_edit"));
    set_policy(code_sql_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 3});
    splitter->addWidget(code_sql_text_edit);
    code_sql_text_edit->setVisible(is_sql);

    code_python_text_edit = new VNTCodeTextEdit(tab_widget);
    code_python_text_edit->setObjectName(QStringLiteral("code_python_text_edit"));
    set_policy(code_python_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 3});
    splitter->addWidget(code_python_text_edit);
    code_python_text_edit->setVisible(is_python);

    test_code_group_widget = new QWidget(splitter);
    set_policy(test_code_group_widget, QSizePolicy::Preferred, QSizePolicy::Fixed, std::pair{0, 1});
    test_code_group_h_layout = new QHBoxLayout();
    test_code_group_h_layout->setObjectName(QStringLiteral("test_code_group_h_layout"));
    test_code_group_h_layout->setContentsMargins(0, 5, 0, 5);
    test_code_group_widget->setLayout(test_code_group_h_layout);
    // Adds a control to the right of the ones already in the row. The fixed vertical policy keeps
    // it at its natural height; the caller picks how it behaves in width.
    const auto add_row_widget = [this](QWidget* w, const char* name, QSizePolicy::Policy h) {
        w->setObjectName(QLatin1String(name));
        set_policy(w, h, QSizePolicy::Fixed);
        test_code_group_h_layout->addWidget(w);
    };
    gpt_engine_label = new QLabel(QStringLiteral("GPT Code:"), test_code_group_widget);
    add_row_widget(gpt_engine_label, "gpt_engine_label", QSizePolicy::Fixed);
    gpt_engine_combo = new QComboBox(test_code_group_widget);
    add_row_widget(gpt_engine_combo, "gpt_engine_combo", QSizePolicy::Fixed);
    test_label = new QLabel(QStringLiteral("Test using"), test_code_group_widget);
    add_row_widget(test_label, "test_label", QSizePolicy::Fixed);
    sampling_combo = new QComboBox(test_code_group_widget);
    add_row_widget(sampling_combo, "sampling_combo", QSizePolicy::Fixed);
    sample_size_edit = new QLineEdit(test_code_group_widget);
    sample_size_edit->setMaximumSize(QSize(55, 16777215));
    add_row_widget(sample_size_edit, "sample_size_edit", QSizePolicy::Fixed);
    rows_label = new QLabel(test_code_group_widget);
    add_row_widget(rows_label, "rows_label", QSizePolicy::Fixed);
    engine_combo = new QComboBox(test_code_group_widget);
    add_row_widget(engine_combo, "engine_combo", QSizePolicy::Fixed);
    test_code_button = new QPushButton(is_sql ? QStringLiteral("Test SQL") : QStringLiteral("Test Code"), test_code_group_widget);
    test_code_button->setIcon(icons->test_icon());
    add_row_widget(test_code_button, "test_code_button", QSizePolicy::Preferred);
    apply_code_button = new QPushButton(is_sql ? QStringLiteral("Apply SQL") : QStringLiteral("Apply Code"), test_code_group_widget);
    apply_code_button->setIcon(icons->checked_icon());
    add_row_widget(apply_code_button, "apply_code_button", QSizePolicy::Preferred);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), test_code_group_widget);
    cancel_button->setIcon(icons->cancel_icon());
    add_row_widget(cancel_button, "cancel_button", QSizePolicy::Preferred);
    // The expanding spacer soaks up spare width, which keeps the controls together on the left.
    test_code_group_h_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Fixed));
    splitter->addWidget(test_code_group_widget);

    console_text_edit = new QPlainTextEdit(splitter);
    console_text_edit->setObjectName(QStringLiteral("console_text_edit"));
    console_text_edit->setAutoFillBackground(false);
    console_text_edit->setFrameShape(QFrame::NoFrame);
    console_text_edit->setFrameShadow(QFrame::Plain);
    console_text_edit->setReadOnly(true);
    console_text_edit->setBackgroundVisible(false);
    set_policy(console_text_edit, QSizePolicy::Preferred, QSizePolicy::Preferred, std::pair{0, 1});
    splitter->addWidget(console_text_edit);

    vertical_layout->addWidget(splitter);
}

// ---- mode-dependent controls and actions

bool CodeTab::advanced_options_on() const {
    // The direction of the arrow is itself the state, so there is no separate flag to keep in
    // step. Python and SQL tabs count as always on; a GPT tab whose button does not exist yet
    // counts as off.
    if (!is_gpt) return true;
    return advanced_button && advanced_button->arrowType() == Qt::DownArrow;
}

// Flips the arrow and then reads the state again, because advanced_options_on() derives it from
// the arrow. With the arrow pointing right the first read gives false, the arrow turns down and
// the second read gives true. The option is stored only when it differs.
void CodeTab::_on_advanced_button() {
    advanced_button->setArrowType(advanced_options_on() ? Qt::RightArrow : Qt::DownArrow);
    const bool on = advanced_options_on();
    if (app_options->gpt__advanced_on() != on) app_options->set_gpt__advanced_on(on);
    _update_widget_visibility();
}

// Applies the mode flags and the advanced state to the widgets, and sets the error icon and
// comment marker that other methods read. Call it after either of the two changes. With the
// advanced part closed, a GPT tab keeps just the grid, the request box and the button, whose
// visibility was set when they were created.
void CodeTab::_update_widget_visibility() {
    const bool a = advanced_options_on();
    code_python_text_edit->setVisible(is_python && a);
    code_sql_text_edit->setVisible(is_sql && a);
    test_code_group_widget->setVisible(a);
    console_text_edit->setVisible(a);
    gpt_engine_label->setVisible(is_gpt && a);
    gpt_engine_combo->setVisible(is_gpt && a);
    // Does not look at the advanced state: the combo sits in the button row, which hides it
    // together with the rest when closed.
    engine_combo->setVisible(is_python);
    if (is_sql) {
        rows_label->setText(QStringLiteral("rows. "));
        code_err_icon_resource = QStringLiteral(":/rc/img/toolbar/sql.png");
        comment_text = QStringLiteral("--");
        // The combo is hidden for SQL, so the worker is chosen here for the user. Setting a text
        // that the list does not hold changes nothing in a combo that is not editable; during
        // create() the list is still empty, which is why open() makes this choice again after
        // filling it.
        engine_combo->setCurrentText(RUN_ON_NODE);
    } else {
        code_err_icon_resource = QStringLiteral(":/rc/img/toolbar/python.png");
        rows_label->setText(QStringLiteral("rows.   Data engine:"));
        comment_text = QStringLiteral("#");
        engine_combo->setCurrentText(RUN_LOCAL);
    }
}

// Picks the labels by mode, with GPT tested ahead of the languages for the reason given at
// _switch_mode. A tab with no mode flag set stops here with std::logic_error.
void CodeTab::_create_actions() {
    QString test_text, apply_text, menu_text;
    if (is_gpt) {
        test_text = QStringLiteral("Test GPT");
        apply_text = QStringLiteral("Appy GPT");
        menu_text = QStringLiteral("GPT");
    } else if (is_sql) {
        test_text = QStringLiteral("Test SQL");
        apply_text = QStringLiteral("Appy SQL");
        menu_text = QStringLiteral("SQL");
    } else if (is_python) {
        test_text = QStringLiteral("Test Code");
        apply_text = QStringLiteral("Appy Code");
        menu_text = QStringLiteral("Python Code");
    } else {
        throw std::logic_error("A code tab needs the mode python, sql or gpt");
    }
    create_action(QStringLiteral("code_menu"), {.text = menu_text, .icon = icons->code_icon(), .location = QStringLiteral("main_menu")});
    create_action(QStringLiteral("test"), {.text = test_text,
                                           .icon = icons->test_icon(),
                                           .on_action = [this] { _on_test_toolbar(); },
                                           .tooltip = QStringLiteral("Test (Shift + F10)"),
                                           .shortcut = QStringLiteral("Shift+F10"),
                                           .menu_parent_name = QStringLiteral("code_menu")});
    create_action(QStringLiteral("apply"), {.text = apply_text,
                                            .icon = icons->checked_icon(),
                                            .on_action = [this] { _on_apply_toolbar(); },
                                            .tooltip = QStringLiteral("Clos the tab and apply changes to the worksheet"),
                                            .menu_parent_name = QStringLiteral("code_menu")});
    // Registered under the shared constant, the same name that _set_yourself_and_parent_enabled
    // passes along when it switches the actions.
    create_action(ACTION_CANCEL, {.text = QStringLiteral("Cancel"),
                                  .icon = icons->cancel_icon(),
                                  .on_action = [this] { _on_cancel(); },
                                  .tooltip = QStringLiteral("Cancel and close this tab"),
                                  .menu_parent_name = QStringLiteral("code_menu")});
}

void CodeTab::_on_test_toolbar() {
    if (is_gpt)
        _on_exec_gpt();
    else
        _on_test_code();
}

void CodeTab::_on_apply_toolbar() {
    if (!is_gpt) {
        _on_apply_code();
        return;
    }
    // A query of no or one character counts as none having been run. In that case the request is
    // executed first instead of applying an editor that may still hold only the hint text.
    if (gpt_last_user_query.size() > 1)
        _on_apply_code();
    else
        _on_exec_gpt(true);
}

// ---- applying, cancelling, worker checks

bool CodeTab::run_on_node() const { return engine_combo && engine_combo->currentText() == RUN_ON_NODE; }

// Checks each link in turn, since the pane pointer may be empty and a pane can be without a
// worksheet manager or a node.
bool CodeTab::node_available() const {
    return parent_sheet_pane && parent_sheet_pane->wsm && parent_sheet_pane->wsm->node() != nullptr;
}

// Asks two separate questions: whether the fleet's worker is active, and whether this worksheet's
// data is on a worker. A running worker alone is not enough. The second failure is explained in a
// box here; callers just stop when they get false.
bool CodeTab::_node_active_check() {
    if (!worker_fleet->verify_wn_is_active()) return false;
    if (node_available()) return true;
    const QString name = parent_sheet_pane ? parent_sheet_pane->tab_name() : QString();
    message_box->warning(
        QStringLiteral("Your data needs to be on a Ruzid Ivedur to use this type coding capabilities. \n\nYou can quickly "
                       "upload your data and current steps to a Ruzid Ivedur by clicking the worker button on the ") +
            name + QStringLiteral(" worksheet tab AND refresh this coding tab by reopening it."),
        {.title = QStringLiteral("Ruzid Ivedur needed"), .custom_pixmap_resource = code_err_icon_resource});
    return false;
}

// Sends the editor's present text, which may differ from the text tested last. A node run is
// checked again at this point because the worker can have gone away since the test. Without a pane
// there is nothing to apply to, and the call ends quietly.
void CodeTab::_on_apply_code() {
    if (run_on_node() && !_node_active_check()) return;
    if (!parent_sheet_pane) return;
    // The deck may delete this tab (later, through the event loop) before the call returns.
    signals()->on_apply_code(parent_sheet_pane->tab_id, tab_id, current_code(), is_sql, sql_table_name, run_on_node());
}

void CodeTab::_on_cancel() {
    // Only the mark: the runner kills the python child, a worker's reply is dropped when it comes.
    if (test_code_thread && test_code_thread->isRunning()) test_code_thread->requestInterruption();
    if (gpt_thread && gpt_thread->isRunning()) gpt_thread->requestInterruption();
    // The test locked the worksheet as well as this tab. Closing does not wait for the thread, so
    // the lock is lifted now and not left to the finished callback, which does nothing once the
    // tab is gone.
    _set_yourself_and_parent_enabled(true);
    signals()->on_close_current_tab();
}

// Locks or unlocks the tab together with its worksheet, so the sheet is not marked ready while a
// test reads it. The Cancel button is not touched, which leaves a way to stop a running test. Each
// call with false must be followed by one with true, or the worksheet stays locked.
void CodeTab::_set_yourself_and_parent_enabled(bool enabled) {
    if (parent_sheet_pane) parent_sheet_pane->set_ready(enabled);
    code_result_table_view->setEnabled(enabled);
    set_actions_enabled(enabled, QStringList{ACTION_CANCEL});
    test_code_button->setEnabled(enabled);
    apply_code_button->setEnabled(enabled);
}

void CodeTab::_show_no_method_found_err() {
    popup_error(QStringLiteral("Please have at least one data processing function defined which doesn't start with "
                               "underscore (_). Such as:\n\ndef some_function(df):\n    # some operation on your "
                               "DataFrame\n    return df"));
}

// ---- starting a test

void CodeTab::_on_test_code(bool apply_after_finish) {
    // Read once, so that the check, the console message and the job all speak of the same engine.
    const bool on_node = run_on_node();
    if (on_node && !_node_active_check()) return;
    // A worksheet tab can be closed while this one stays open, leaving the pointer empty or the
    // pane hidden. Either way there is nothing to test against.
    if (!parent_sheet_pane || parent_sheet_pane->is_hidden_tab) {
        message_box->error(QStringLiteral("Cannot test code since the parent worksheet tab is removed. Please load data "
                                          "into a new worksheet and try again"),
                           {.user_error = true});
        return;
    }
    const QString code = current_code();
    // Python code must contain a usable function, including code generated from a GPT request. A
    // missing name and an invalid one get the same message. SQL has no such rule and skips this.
    if (!is_sql) {
        const auto name = vantoracore::Step::get_method_name_in_code(code);
        if (!name || !vantoracore::Step::is_valid_method_name(*name)) {
            _show_no_method_found_err();
            return;
        }
    }
    const QString sampling_method = sampling_combo->currentText().toUpper();
    std::optional<qint64> sample_size;
    // With "All" the size field is not even read, so leftover text in it does no harm and the job
    // gets no size. With the other methods a text such as "ten" stops the test here.
    if (sampling_method != QLatin1String("ALL")) {
        sample_size = parse_int_text(sample_size_edit->text());
        if (!sample_size) {
            popup_error(QStringLiteral("Please enter an integer for sample size"));
            return;
        }
    }
    const QString what = is_sql ? QStringLiteral("SQL") : QStringLiteral("code");
    add_to_console_text(QStringLiteral("Started testing ") + what + QLatin1Char(' ') +
                        (on_node ? QStringLiteral("in Ruzid Ivedur") : QStringLiteral("in the app")) +
                        QStringLiteral(" at ") + local_timestamp_text() + QStringLiteral("\n\n"));
    show_status_bar(QStringLiteral("Starting to run code"));
    // The job can outlive the tab, for example after Cancel. The guarded pointer turns null when
    // the tab is destroyed, and the callback then does nothing.
    QPointer<CodeTab> self(this);
    auto* job = new TestCodeThread(tab_widget, parent_sheet_pane->wsm, sampling_method, sample_size, code, on_node, is_sql,
                                   sql_table_name, apply_after_finish,
                                   [self] {
                                       if (self) self->_on_test_code_finished();
                                   },
                                   std::nullopt, QStringLiteral("Could not test ") + what);
    test_code_thread = job;
    thread_slots[QStringLiteral("test_code_thread")] = job;
    // Locking comes after the last early return, so a refused test cannot leave the worksheet
    // locked, and before start(), so the unlock in the finished callback cannot come first.
    _set_yourself_and_parent_enabled(false);
    job->start();
}

// ---- results, console, grid

void CodeTab::_on_test_code_finished() {
    // Comes before any return, so the worksheet is usable again whether the test succeeded, failed
    // or lost its thread object.
    _set_yourself_and_parent_enabled(true);
    TestCodeThread* job = test_code_thread;
    if (!job) return;
    QString console_text = run_on_node() ? QStringLiteral("Response from Ruzid Ivedur:\n") : QString();
    // A copy, so the message boxes further down do not depend on the job still being there.
    const vantoracore::OPResult result = job->op_result;
    if (result.msg && !result.msg->isEmpty()) console_text += *result.msg;
    if (result.details && !result.details->isEmpty()) console_text += QLatin1Char('\n') + *result.details;
    // A local run that reported nothing gives an empty text here, and add_to_console_text ignores
    // it.
    add_to_console_text(console_text);
    show_status_bar(QStringLiteral("Completed running request"));
    if (result.success) {
        try {
            refresh_grid_model();
            // Reached only if the grid refresh did not throw; an exception from either step ends
            // in the box below.
            if (job->apply_after_finish) _on_apply_code();
        } catch (const std::exception& e) {
            message_box->error(QStringLiteral("Error occurred while updating table data. ") + QString::fromUtf8(e.what()),
                               {.exc_info = true});
        }
        return;
    }
    // A lost connection to the worksheet's worker is the worksheet's news: told once (this box the first time),
    // its heart beats add no "Working offline" after it.
    if (run_on_node() && parent_sheet_pane && parent_sheet_pane->_take_lost_connection(result)) return;
    message_box->warning(result.msg.value_or(QString()),
                         {.details = result.details.value_or(QString()),
                          .title = (is_sql ? QStringLiteral("SQL") : QStringLiteral("Code")) + QStringLiteral(" error"),
                          .custom_pixmap_resource = code_err_icon_resource});
}

// Empty and missing messages are dropped. At the top, each message is followed by the separator:
// "A" and then "B" reads B, separator, A, separator, older text. At the bottom, a line break goes
// in front instead. The cursor belongs to this call, so the user's own selection in the console is
// not replaced, and read-only mode does not block edits made through it.
void CodeTab::add_to_console_text(const std::optional<QString>& message, bool newest_at_top, bool also_show_in_status_bar) {
    if (!message || message->isEmpty()) return;
    // Edited in place through a cursor: the console can be long, and only the new text moves.
    QTextCursor cursor(console_text_edit->document());
    if (newest_at_top) {
        cursor.movePosition(QTextCursor::Start);
        cursor.insertText(*message + kSeparator);
    } else {
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QLatin1Char('\n') + *message);
    }
    if (also_show_in_status_bar) show_status_bar(*message);
}

// Gives an empty frame when any link to the worksheet is missing, so the column helpers below
// simply find no columns and need no checks of their own.
DataFrame CodeTab::_sheet_df() const {
    if (!parent_sheet_pane || !parent_sheet_pane->wsm || !parent_sheet_pane->wsm->ws()) return DataFrame();
    return parent_sheet_pane->wsm->ws()->df();
}

// Prefers the frame of the latest test when asked to and when there is one; otherwise it shows up
// to 10000 rows from the top of the worksheet. A test frame that is not valid brings a warning and
// leaves the grid showing what it had.
void CodeTab::refresh_grid_model(bool use_last_test_result) {
    if (use_last_test_result && test_code_thread && test_code_thread->test_df) {
        const DataFrame& df = *test_code_thread->test_df;
        if (df.is_valid()) {
            update_grid_model(df, !is_sql);
        } else {
            message_box->warning(QStringLiteral("Cannot refresh table, dataframe has no columns.\nYou can try "
                                                "print(df.head()) to see what is wrong."),
                                 {.custom_pixmap_resource = code_err_icon_resource});
        }
        return;
    }
    const DataFrame sample = vantoracore::DataPrepC().sample(_sheet_df(), QStringLiteral("TOP"), 10000);
    update_grid_model(sample);
}

void CodeTab::update_grid_model(const DataFrame& new_df, bool python_code_executed) {
    QPointer<VNTTM> old = grid_model;
    grid_model = new VNTTM(nullptr, new_df);
    // setModel() does not take ownership, so the view is made the parent and the model goes when
    // the view does.
    grid_model->setParent(code_result_table_view);
    // The view takes the new model before the old one goes, so it never points at a freed one.
    code_result_table_view->setModel(grid_model);
    if (old) old->deleteLater();
    if (auto* sel = code_result_table_view->selectionModel()) sel->clear();
    refresh_model_view();
    // Selecting the last column makes it current, which normally scrolls it into view; clearing
    // then removes the highlight but keeps the current cell. If the code adds a column to a sheet
    // of 12, the count is 13 and index 12, the new column, is shown.
    if (python_code_executed) {
        code_result_table_view->selectColumn(grid_model->columnCount() - 1);
        code_result_table_view->clearSelection();
    }
}

void CodeTab::refresh_model_view() {
    if (auto* model = qobject_cast<VNTTM*>(code_result_table_view->model())) model->reset_view();
}

// Puts the name of the double-clicked column into the active editor. With nothing selected it is
// collected in a comment line at the end of the code; with a selection it takes the place of the
// selected text. The exceptions thrown inside are caught at the bottom, so a stale index leads to
// a log entry and no edit.
void CodeTab::_on_table_double_clicked(int item) {
    try {
        if (!grid_model) throw std::runtime_error("no grid model");
        const QStringList cols = grid_model->df().columns();
        if (item < 0 || item >= cols.size()) throw std::out_of_range("column index out of range");
        const QString raw = cols[item];
        // Python needs the name as a string, so quotes are added here. For SQL the text from
        // sql_name() goes in without any.
        const QString bracket = is_sql ? QString() : QStringLiteral("'");
        const QString text = current_code();
        QPlainTextEdit* editor = is_sql ? static_cast<QPlainTextEdit*>(code_sql_text_edit.data())
                                        : static_cast<QPlainTextEdit*>(code_python_text_edit.data());
        QTextCursor text_cursor = editor->textCursor();
        const int selection_start = text_cursor.selectionStart();
        const int selection_end = text_cursor.selectionEnd();
        if (selection_start == selection_end) {
            // On a comment line: a name must not end the line.
            const QString col_name = is_sql ? comment_safe(sql_name(raw)) : python_quoted_body(raw);
            editor->moveCursor(QTextCursor::End);
            QTextCursor end_cursor = editor->textCursor();
            // Without a line break the search gives -1, and the whole text is the last line.
            const qsizetype last_enter_loc = text.lastIndexOf(QLatin1Char('\n'));
            const QString last_line = last_enter_loc < 0 ? text : text.mid(last_enter_loc + 1);
            // If the last line already has a comment marker, the name joins it; otherwise a new
            // comment line is started. In Python, after "return df" a click on a adds the line #
            // 'a', and a click on b then makes it # 'a', 'b'.
            if (last_line.contains(comment_text))
                end_cursor.insertText(QStringLiteral(", ") + bracket + col_name + bracket);
            else
                end_cursor.insertText(QLatin1Char('\n') + comment_text + QLatin1Char(' ') + bracket + col_name + bracket);
            return;
        }
        QString col_name = is_sql ? sql_name(raw) : python_quoted_body(raw);
        const auto is_quote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
        // Quotes are added on each side only where the selection does not already touch one. With
        // old selected, df[old] becomes df['new'], while df['old'] becomes df['new'] without
        // doubled quotes. The bracket is empty for SQL, so these two lines do nothing there.
        if (selection_start > 0 && !is_quote(text.at(selection_start - 1)) && !bracket.isEmpty()) col_name = bracket + col_name;
        if (selection_end < text.size() && !is_quote(text.at(selection_end)) && !bracket.isEmpty()) col_name += bracket;
        // Inserting through a cursor that has a selection replaces the selected text.
        text_cursor.insertText(col_name);
    } catch (...) {
        logger->warning(QStringLiteral("Could not handle double click on col ") + QString::number(item), true);
    }
}

// ---- opening

bool CodeTab::open(const std::optional<QVariantMap>&) {
    if (is_gpt) {
        // Left empty in GPT mode: the editors show hints, and has_changes() looks at the generated
        // code instead of comparing with this.
        sample_code = QString();
        code_sql_text_edit->setPlainText(kSqlGptText);
        code_python_text_edit->setPlainText(kPythonGptText);
    } else if (is_sql) {
        sample_code = QStringLiteral("SELECT * \nFROM \"") + sql_table_name + QLatin1Char('"');
    } else {
        const QString col = get_first_numeric_column();
        // The column name goes into two kinds of places and is escaped differently for each: once
        // for the comment line, where it must not end the line, and once for the quoted strings.
        // For a column age the statement reads df['age x 2'] = df['age'] * 2.
        sample_code = QStringLiteral("def some_operation(df):\n    print('hello')\n    \n    # Multiply ") + comment_safe(col) +
                      QStringLiteral(" column by 2 and add as a new column \n    df['") + python_quoted_body(col) +
                      QStringLiteral(" x 2'] = df['") + python_quoted_body(col) + QStringLiteral("'] * 2\n\n    return df\n");
    }
    QString console = kConsoleDefault;
    if (is_sql) {
        // Stays empty for engines not listed here, and then no conversion hint is shown. An unset
        // engine is worded as Pandas, so the hint speaks of a change from Pandas to DASK.
        std::optional<std::pair<QString, QString>> engines;
        if (!node_engine_type || *node_engine_type == vantoracore::VNTEng::PANDAS)
            engines = std::pair{QStringLiteral("Pandas"), QStringLiteral("DASK")};
        else if (*node_engine_type == vantoracore::VNTEng::AUTO)
            engines = std::pair{QStringLiteral("Auto (Pandas)"), QStringLiteral("DASK")};
        else if (*node_engine_type == vantoracore::VNTEng::RAPIDS)
            engines = std::pair{QStringLiteral("RAPIDS"), QStringLiteral("RAPIDS+DASK")};
        if (engines)
            console += QStringLiteral("- Since %1 cannot run SQL,  your Ruzid Ivedur engine will be converted to %2.\n   You "
                                      "can load your data with a SQL compatible engine at first place to save on the "
                                      "conversion time.")
                           .arg(engines->first, engines->second);
        if (has_col_with_space())
            console += QStringLiteral("\n- Worksheet has column(s) with space in it e.g. \"my column\"\n   Some of our SQL "
                                      "engines have problems with this and we are working on it. \n   If you get SQL "
                                      "errors, please consider renaming first e.g. to \"my_column\"");
    }
    if (!is_gpt) {
        // Both editors get the same text although one is hidden. The shown one must match
        // sample_code exactly, or an untouched tab would count as changed.
        code_sql_text_edit->setPlainText(*sample_code);
        code_python_text_edit->setPlainText(*sample_code);
    }
    code_sql_text_edit->moveCursor(QTextCursor::End);
    code_python_text_edit->moveCursor(QTextCursor::End);
    console_text_edit->setPlainText(console);
    // The lists are filled by appending, so a second open() on the same tab would repeat their
    // entries. The first item added becomes the current one, which makes the local engine the
    // default outside SQL.
    engine_combo->addItem(RUN_LOCAL);
    engine_combo->addItem(RUN_ON_NODE);
    if (is_sql) engine_combo->setCurrentText(RUN_ON_NODE);
    sampling_combo->addItems({QStringLiteral("Top"), QStringLiteral("Bottom"), QStringLiteral("Random"), QStringLiteral("All")});
    sampling_combo->setCurrentIndex(0);
    sample_size_edit->setText(QStringLiteral("10000"));
    // No test has run on a new tab, so this shows the top rows of the worksheet.
    refresh_grid_model();
    gpt_text_edit->setPlaceholderText(kGptPlaceholder);
    return true;
}

void CodeTab::delete_() {
    // Worked out before the base class tears the tab down, while the thread pointers can still be
    // asked. A running test or GPT request means the worksheet is locked, and with this tab gone
    // nobody else would unlock it.
    const bool locked = (test_code_thread && test_code_thread->isRunning()) || (gpt_thread && gpt_thread->isRunning());
    Tab::delete_();
    if (locked && parent_sheet_pane) parent_sheet_pane->set_ready(true);
}

void CodeTab::release_resources() {
    // The view lets go of the model before it is deleted, so it does not point at freed memory. If
    // the view went first it took the model with it as its child; the guarded pointer is then null
    // and the delete does nothing.
    if (code_result_table_view) code_result_table_view->setModel(nullptr);
    delete grid_model.data();
}

// Takes the leftmost column whose type name, in lower case, begins with int or float: Int64 and
// float32 match, uint8 and bool do not. If there is none, or no sheet, a made-up name keeps the
// starter code readable.
QString CodeTab::get_first_numeric_column() const {
    const DataFrame df = _sheet_df();
    for (int c = 0; c < df.column_count(); ++c) {
        const QString t = df.dtype_name(c).toLower();
        if (t.startsWith(QLatin1String("int")) || t.startsWith(QLatin1String("float"))) return df.columns().at(c);
    }
    return QStringLiteral("some_column");
}

bool CodeTab::has_col_with_space() const {
    for (const QString& c : _sheet_df().columns())
        if (c.contains(QLatin1Char(' '))) return true;
    return false;
}

// Builds a quoted, comma-separated column list for a query, at most 50 names long. Names that are
// empty, start with a digit or hold anything but letters and digits are left out and mentioned in
// a note. The notes start on a new line with the SQL comment marker, so the result still works
// inside a query.
QString CodeTab::get_first_few_columns_for_sql() const {
    const QStringList column_list = _sheet_df().columns();
    const bool reduced_columns = column_list.size() > 50;
    const int cols_to_get = reduced_columns ? 50 : static_cast<int>(column_list.size());
    QString col_list;
    bool has_special_char = false;
    int total_added_columns = 0, current_line_columns = 0;
    for (const QString& col_name : column_list) {
        bool plain = !col_name.isEmpty() && !col_name.front().isDigit();
        for (QChar ch : col_name)
            if (!ch.isLetterOrNumber()) plain = false;
        if (!plain) {
            has_special_char = true;
            continue;
        }
        ++total_added_columns;
        const QString quoted = QLatin1Char('"') + col_name + QLatin1Char('"');
        // Goes on instead of leaving the loop, so that a special name beyond the limit is still
        // noticed for the note below.
        if (total_added_columns > cols_to_get) continue;
        if (col_list.isEmpty()) {
            col_list = quoted;
            continue;
        }
        ++current_line_columns;
        QString new_line;
        // The first name is added above without being counted, so each line holds five names: the
        // counter reaches 5 at the sixth name, which starts the second line and resets it, and
        // then again at the eleventh.
        if (current_line_columns >= 5) {
            new_line = QStringLiteral("\n");
            current_line_columns = 0;
        }
        col_list += QStringLiteral(", ") + new_line + quoted;
    }
    if (has_special_char)
        col_list += QStringLiteral("\n-- Dataset has column names with special characters (space - > < ! ...) please rename "
                                   "them before querying");
    if (reduced_columns)
        col_list += QStringLiteral("\n-- Added first %1 columns. You can double-click column names to add more").arg(cols_to_get);
    return col_list;
}

// Turns the tab name into a plain identifier. Lowering the case comes first because the pattern
// keeps only a to z and digits; each run of other characters becomes one underscore. "Q1 Sales -
// EU" gives q1_sales_eu, and "2024 data" gives _2024_data, since a leading digit gets an
// underscore in front.
QString CodeTab::_get_sql_table_name() const {
    QString table_name = parent_sheet_pane ? parent_sheet_pane->tab_name().toLower() : QString();
    static const QRegularExpression other(QStringLiteral("[^0-9a-z]+"));
    table_name.replace(other, QStringLiteral("_"));
    if (!table_name.isEmpty() && table_name.front().isDigit()) table_name.prepend(QLatin1Char('_'));
    // The core's code-friendly fallback: Apply refuses an empty table name.
    if (table_name.isEmpty()) table_name = QStringLiteral("ws");
    return table_name;
}
