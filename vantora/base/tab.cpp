/*
 * Carries a tab from construction to closing. The constructor looks up the application-wide
 * services and stores the fields, init() builds the page and calls the kind's hooks, and delete_()
 * interrupts the jobs and hides the commands without freeing them. The main window's parts are
 * fetched from the application context on each use. Reports go on to the notifier, but those that
 * carry operation results are mostly offered to _take_lost_connection first, which can claim them
 * so that nothing more is shown.
 */
#include "base/tab.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "base/vn_thread.h"
#include "base/widget_animator.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>
#include <QWidget>

Tab::Tab(int tab_id_, const QString& tab_name_, const QString& tool_tip_, TabState state_) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    notifier = &notifier_glbl();
    icons = &icons_glbl();
    app_status = &app_status_glbl();
    tab_id = tab_id_;
    // Stored exactly as given; only set_tab_name runs a name through the cleaning.
    _tab_name = tab_name_;
    tool_tip = tool_tip_;
    _state = state_;
    is_hidden_tab = true;
    _has_focus.reset();
    widget_animator = std::make_unique<WidgetAnimator>();
    core_conf = &vantoracore::core_conf_glbl();
    app_options = &app_options_glbl();
    thread_manager = &thread_manager_glbl();
}

// Defined here because the header only forward-declares WidgetAnimator, and destroying its
// unique_ptr needs the complete type.
Tab::~Tab() = default;

void Tab::init() {
    // Has to come first: tab_widget, back_toolbar_action and message_box are null until it has
    // run, and the kind's hooks may use them. The commands must likewise exist before they are
    // wired and inserted.
    _create_base_widgets();
    _create_widgets();
    _create_actions();
    _setup_actions();
    insert_actions();
}

void Tab::_create_base_widgets() {
    tab_widget = new QWidget(app_status->tab_holder);
    tab_widget->setContentsMargins(0, 0, 0, 0);
    tab_widget->setObjectName(QString(AppDef::TAB_WIDGET_NAME_PREFIX) + QString::number(tab_id));

    back_toolbar_action = new QAction(icons->back_icon(), QStringLiteral("Back"), toolbar());
    back_toolbar_action->setObjectName(QStringLiteral("action_tab_%1__back").arg(tab_id));
    back_toolbar_action->setToolTip(QStringLiteral("Return to main menu (Cmd + B)"));
    // On macOS Qt maps "Ctrl" in a key sequence to the Command key, the one the tooltip names.
    back_toolbar_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    // A slot: whatever the (possibly overridden) reset throws must not reach Qt.
    connect(back_toolbar_action, &QAction::triggered, this,
            [this] { run_guarded([this] { reset_toolbar_actions(); }); });
    back_toolbar_action->setVisible(false);

    message_box = std::make_unique<MsgBox>(main_frame());
}

QMainWindow* Tab::main_frame() const { return app_status->main_frame; }
QToolBar* Tab::toolbar() const { return app_status->toolbar; }
QMenuBar* Tab::menubar() const { return app_status->menubar; }
VNTStatusBar* Tab::statusbar() const { return app_status->statusbar; }
SignalRegistry* Tab::signals() const { return app_status->signals.get(); }

void Tab::set_state(TabState state_) {
    // The lock only puts writers in turn; readers load the atomic and never wait. The mutex is not
    // recursive, so calling this while the same thread holds _state_lock waits out the 3 seconds
    // and throws.
    if (!_state_lock.tryLock(3000)) throw vantoracore::TimeoutError();
    _state = state_;
    _state_lock.unlock();
}

bool Tab::ready() const { return state() == TabState::READY; }

// Either value replaces whatever state was there, ERROR and DELETED included.
void Tab::set_ready(bool ready_) { set_state(ready_ ? TabState::READY : TabState::PROCESSING); }

QString Tab::tab_name() const { return _tab_name; }

void Tab::set_tab_name(const QString& tab_name_) { _tab_name = TextUtil::clean_tab_name(tab_name_); }

// These three are pure virtual, so the bodies run only when a kind calls them explicitly by their
// qualified name.
void Tab::_create_widgets() { throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QString()); }
void Tab::_create_actions() { throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QString()); }
bool Tab::open(const std::optional<QVariantMap>&) {
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QString());
}

void Tab::save(const QString&) {}
void Tab::copy() {}
void Tab::paste() {}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> Tab::get_tab_name_right_click_actions() {
    return {std::nullopt, std::nullopt};
}

void Tab::_interrupt_job(const QString&, VNThread* job) { thread_manager->interrupt_thread(job); }

void Tab::delete_() {
    // std::map walks its keys in ascending order.
    for (const auto& [slot_name, job] : thread_slots) {
        // A slot named "load_thread" matches and "loader" does not, so the name decides whether
        // closing the tab stops the job. The pointer is null once the job object has been
        // destroyed. An override of _interrupt_job must not erase from thread_slots, as this loop
        // is still walking it.
        if (!slot_name.endsWith(QLatin1String("thread")) || job.isNull()) continue;
        _interrupt_job(slot_name, job.data());
    }
    for (const auto& tab_action : tab_action_list) {
        // Which of the four objects exist depends on the command's location and parents, and their
        // Qt parents may have deleted them already, so each is checked.
        if (tab_action->toolbar_action) tab_action->toolbar_action->setVisible(false);
        if (tab_action->popup_action) tab_action->popup_action->setVisible(false);
        if (tab_action->main_menu) tab_action->main_menu->setVisible(false);
        if (tab_action->popup_menu) tab_action->popup_menu->setVisible(false);
    }
}

void Tab::lost_focus() {}

void Tab::gained_focus() {
    if (QToolBar* bar = toolbar(); !bar->isVisible()) bar->setVisible(true);
}

std::optional<QIcon> Tab::icon() const { return std::nullopt; }

bool Tab::has_changes() const { return false; }

// Includes copy and save, which do nothing in the base class; a kind that implements them should
// override this list as well.
QStringList Tab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),   QStringLiteral("save"),        QStringLiteral("save_as"),
            QStringLiteral("rename"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

void Tab::update_tab_name(const QString& tab_name_) {
    // The holder shows the name as given while the stored one is cleaned, so the two may differ.
    _update_tab_text(tab_name_);
    set_tab_name(tab_name_);
}

void Tab::_update_tab_text(const QString& new_text) {
    QTabWidget* holder = app_status->tab_holder;
    const int index = holder->indexOf(tab_widget);
    // indexOf gives -1 for a page that is not in the holder; there is no text to change then, and
    // update_tab_name still stores the name.
    if (index >= 0) holder->setTabText(index, new_text);
}

// ---- notifications and widget helpers ----

void Tab::popup_result(bool success, const std::optional<QString>& msg, PopupOpts opts) {
    notifier->popup_result(success, msg, std::move(opts));
}

void Tab::popup_success(const std::optional<QString>& msg, TabPopupOpts opts) {
    notifier->popup_success(msg, {.details = opts.details, .title = opts.title, .intro_msg = opts.intro_msg});
}

void Tab::popup_error(const std::optional<QString>& msg, PopupOpts opts) { notifier->popup_error(msg, std::move(opts)); }

void Tab::popup_op_result(const std::optional<vantoracore::OPResult>& op_result, const std::optional<QString>& intro_msg,
                          bool user_error) {
    // Asked before the notifier so that a claimed result is not shown twice. An absent result
    // skips the question and goes on to the notifier.
    if (op_result && _take_lost_connection(*op_result)) return;
    notifier->popup_op_result(op_result, intro_msg, user_error);
}

void Tab::show_status_bar(const std::optional<QString>& msg, std::optional<int> timeout_msec) {
    notifier->show_status_bar(msg, timeout_msec);
}

void Tab::show_status_bar2(const std::optional<QString>& msg, std::optional<int> timeout_msec) {
    notifier->show_status_bar2(msg, timeout_msec);
}

void Tab::show_status_bar_op_result(const std::optional<vantoracore::OPResult>& op_result,
                                    std::optional<int> timeout_msec, const std::optional<QString>& intro_msg) {
    notifier->show_status_bar_op_result(op_result, timeout_msec, intro_msg);
}

void Tab::show_status_bar_warning(const std::optional<QString>& msg, const std::optional<QString>& details, bool log) {
    notifier->show_status_bar_warning(msg, details, log);
}

void Tab::notify_op_result(const std::optional<vantoracore::OPResult>& op_result, TabNotifyOpts opts) {
    if (op_result && _take_lost_connection(*op_result)) return;
    notifier->notify_op_result(op_result, {.force_popup = opts.force_popup,
                                           .force_status_bar = opts.force_status_bar,
                                           .intro_msg = opts.intro_msg,
                                           .user_error = opts.user_error});
}

void Tab::notify_op_result_list(const std::optional<std::vector<vantoracore::OPResult>>& op_result_list,
                                NotifyListOpts opts) {
    if (op_result_list) {
        std::vector<vantoracore::OPResult> rest;
        for (const vantoracore::OPResult& r : *op_result_list)
            if (!_take_lost_connection(r)) rest.push_back(r);
        // A smaller rest means something was claimed. Of three results with one claimed, the other
        // two are reported; with all three claimed, nothing is. If none was claimed, the call
        // below passes on the original list, even an empty or absent one. The hook runs once per
        // result, so an override must cope with several claims in a row.
        if (rest.size() != op_result_list->size()) {
            if (!rest.empty()) notifier->notify_op_result_list(rest, std::move(opts));
            return;
        }
    }
    notifier->notify_op_result_list(op_result_list, std::move(opts));
}

void Tab::notify_thread_result(VNThread* thread, NotifyListOpts opts) {
    // Reads the result straight from the job, so call this after the job has stored it. A null
    // thread is passed on to the notifier.
    if (thread && _take_lost_connection(thread->op_result)) return;
    notifier->notify_thread_result(thread, {.force_popup = opts.force_popup,
                                            .force_status_bar = opts.force_status_bar,
                                            .intro_msg = opts.intro_msg});
}

void Tab::highlight_widget(QWidget* widget, int highlight_for_msec) {
    widget_animator->highlight_widget(widget, highlight_for_msec);
}

void Tab::change_font_size(QWidget* widget, const FontChange& change) { FontHelper::change_font_size(widget, change); }

// ---- opening a local file ----

void Tab::open_local_file(const QString& file_path, bool ask_to_open) {
    const QFileInfo fi(file_path);
    // A missing path or a folder ends here without any message.
    if (!fi.exists() || !fi.isFile()) return;

    if (ask_to_open) {
        // The message box is created in init(), so asking works only on an initialised tab.
        const auto reply = message_box->question(
            QStringLiteral("Would you like to open the below file?\n\n") + file_path,
            {.title = QStringLiteral("Open File?"),
             .buttons = QMessageBox::StandardButtons(message_box->Yes | message_box->No),
             .default_button = message_box->Yes});
        if (reply != message_box->Yes) return;
    }

    // Comes before the program check, which therefore concerns only files that would go to the
    // desktop.
    if (vantoracore::LocalFile::can_app_open(file_path)) {
        signals()->on_open_sheet_pane(file_path);
        return;
    }

    // A downloaded file chosen by a remote page must not start as a program: show where it is instead.
    if (vantoracore::OSHelper::would_run_as_program(file_path)) {
        const QString folder = fi.absolutePath();
        try {
            vantoracore::OSHelper::open_file(folder);
        } catch (...) {
            logger->warning(QStringLiteral("Issue opening ") + folder + QStringLiteral(" with OS"), true);
            // Leaves before the status message, which would otherwise claim that the folder was
            // opened.
            return;
        }
        notifier->show_status_bar(fi.fileName() +
                                  QStringLiteral(" was not opened because it would run as a program. "
                                                 "Its folder was opened instead."));
        return;
    }

    try {
        vantoracore::OSHelper::open_file(file_path);
    } catch (...) {
        // A failure to open is only logged; the caller and the user get no sign of it from here.
        logger->warning(QStringLiteral("Issue opening ") + file_path + QStringLiteral(" with OS"), true);
    }
}

// ---- deleted-tab placeholder ----

DeletedTab::DeletedTab(int tab_id_, const QString& tab_name_) : Tab(tab_id_, tab_name_, QString(), TabState::DELETED) {}

// Empty hooks let init() run through on a placeholder instead of throwing; the bare page and the
// hidden Back action are still created.
void DeletedTab::_create_widgets() {}
void DeletedTab::_create_actions() {}
bool DeletedTab::open(const std::optional<QVariantMap>&) { return true; }
