// The activity pane and its entries.
#include "sheet/sheet_pane_panels.h"

#include "base/app_status.h"
#include "base/uncaught.h"
#include "ui_ui_collab_activity_form.h"
#include "ui_ui_collab_inbound_form.h"
#include "ui_ui_collab_outbound_form.h"
#include "ui_ui_collab_panel_form.h"

#include <vantoracore/conf.h>
#include <vantoracore/log.h>

#include <QScrollBar>
#include <ctime>

// Shows a worksheet's log records as a column of entry widgets and posts what the user types as a
// comment. WSColabWidget::initialize is the entry point: it remembers the worksheet's manager,
// clears the old entries, filters a copy of the log and appends one widget per admitted record.
// The record decides the widget: a system entry, the user's own comment or another user's comment.
// Posting does not add an entry here; the pane changes only when initialize runs again. Entries
// read dark mode while being built, so a later switch needs _set_colors_for_mode or a rebuild.
QString format_activity_time(const QDateTime& log_time) {
    const QDate d = log_time.date();
    const QTime t = log_time.time();
    std::tm tm{};
    // The C library counts years from 1900 and months from 0, so March 2024 is stored as year 124,
    // month 2.
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    // strftime does not work out the weekday from the date; %a prints whatever this field says.
    tm.tm_wday = d.dayOfWeek() % 7;  // Sunday is 7 for QDate, 0 for the C library
    tm.tm_yday = d.dayOfYear() - 1;
    tm.tm_isdst = -1;
    char buf[256];
    // The result excludes the terminating null and is 0 when the text does not fit, which then
    // gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, DATE_STRING_PATTERN, &tm);
    // Month and weekday names arrive in the locale's own encoding, hence the local 8-bit
    // conversion.
    return QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
}

// ---------------------------------------------------------------------------------------------------------
// Entries

const QString WSColabActivityWidget::style_success =
    QStringLiteral("background-color: lightgray; border-radius: 5px; padding: 2px 2px 2px 2px;");
const QString WSColabActivityWidget::dark_style_success =
    QStringLiteral("background-color: rgb(36, 36, 36); border-radius: 5px; padding: 2px 2px 2px 2px;");
const QString WSColabActivityWidget::style_error = QStringLiteral(
    "background-color: lightgray; color: rgb(255, 72, 59); border-radius: 5px; padding: 2px 2px 2px 2px;");
const QString WSColabActivityWidget::dark_style_error = QStringLiteral(
    "background-color: rgb(36, 36, 36); color: rgb(255, 72, 59); border-radius: 5px; padding: 2px 2px 2px 2px;");

const QString WSColabOutboundMsgWidget::style =
    QStringLiteral("background-color: rgb(217, 253, 211); border-radius: 10px; padding: 5px 5px 5px 5px;");
const QString WSColabOutboundMsgWidget::dark_style =
    QStringLiteral("background-color: rgb(70, 115, 36); border-radius: 10px; padding: 5px 5px 5px 5px;");

const QString WSColabInboundMsgWidget::style =
    QStringLiteral("background-color: white; border-radius: 10px; padding: 5px 5px 5px 5px;");
const QString WSColabInboundMsgWidget::dark_style =
    QStringLiteral("background-color: rgb(88, 88, 102); border-radius: 10px; padding: 5px 5px 5px 5px;");
// Opens html, body, p and span; username_suffix closes them in reverse order, so the two must be
// changed together.
const QString WSColabInboundMsgWidget::username_prefix =
    QStringLiteral("<html><head/><body><p><span style=\" font-weight:700;\">");
const QString WSColabInboundMsgWidget::username_suffix = QStringLiteral("</span></p></body></html>");
const QString WSColabInboundMsgWidget::unknown_user = QStringLiteral("unknown user");

namespace {
// Every entry form shows the record's text and, when it has one, its time.
template <class Form>
void show_entry_texts(Form& ui, const std::optional<vantoracore::ActivityLog>& log) {
    // Without a record the labels keep the texts set by the form.
    if (!log) return;
    ui.content_label->setText(log->activity_text);
    if (log->log_time) ui.date_time_label->setText(format_activity_time(*log->log_time));
}
}  // namespace

WSColabActivityWidget::WSColabActivityWidget(QWidget* parent, std::optional<vantoracore::ActivityLog> log)
    : QWidget(parent),
      app_status(&app_status_glbl()),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      ui(std::make_unique<Ui::collab_activity_form>()) {
    // The labels exist only after setupUi, so it has to precede the colour and text calls.
    ui->setupUi(this);
    // Stored before the colours are chosen, because _set_colors_for_mode reads the record's state
    // from this member.
    activity_log = std::move(log);
    _set_colors_for_mode();
    show_entry_texts(*ui, activity_log);
}

// Defined here because the header only forward-declares the form, and unique_ptr needs the
// complete type to delete it.
WSColabActivityWidget::~WSColabActivityWidget() = default;

void WSColabActivityWidget::_set_colors_for_mode() {
    // Without a record there is no state to tell a failure by: the normal sheet.
    const bool success = !activity_log || activity_log->activity_state != vantoracore::ActivityState::ERROR;
    const bool dark = app_status->is_dark_mode.load();
    if (success)
        ui->content_label->setStyleSheet(dark ? dark_style_success : style_success);
    else
        ui->content_label->setStyleSheet(dark ? dark_style_error : style_error);
}

WSColabOutboundMsgWidget::WSColabOutboundMsgWidget(QWidget* parent, std::optional<vantoracore::ActivityLog> log)
    : QWidget(parent),
      app_status(&app_status_glbl()),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      ui(std::make_unique<Ui::collab_outbound_form>()) {
    ui->setupUi(this);
    activity_log = std::move(log);
    _set_colors_for_mode();
    show_entry_texts(*ui, activity_log);
}

WSColabOutboundMsgWidget::~WSColabOutboundMsgWidget() = default;

// The colour depends on the mode alone; unlike a system entry, a comment has no failure look.
void WSColabOutboundMsgWidget::_set_colors_for_mode() {
    ui->content_label->setStyleSheet(app_status->is_dark_mode.load() ? dark_style : style);
}

WSColabInboundMsgWidget::WSColabInboundMsgWidget(QWidget* parent, std::optional<vantoracore::ActivityLog> log)
    : QWidget(parent),
      app_status(&app_status_glbl()),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      ui(std::make_unique<Ui::collab_inbound_form>()) {
    ui->setupUi(this);
    activity_log = std::move(log);
    _set_colors_for_mode();
    show_entry_texts(*ui, activity_log);
    if (!activity_log) return;
    // The name comes from whoever wrote into a shared worksheet: it is shown, never interpreted.
    const QString name = activity_log->activity_username ? activity_log->activity_username->toHtmlEscaped()
                                                         : unknown_user;
    // The name is already escaped at this point, so a "<" in it reaches the label as "&lt;" and
    // only the prefix and suffix act as markup.
    ui->username_label->setText(username_prefix + name + username_suffix);
}

WSColabInboundMsgWidget::~WSColabInboundMsgWidget() = default;

void WSColabInboundMsgWidget::_set_colors_for_mode() {
    ui->content_label->setStyleSheet(app_status->is_dark_mode.load() ? dark_style : style);
}

// ---------------------------------------------------------------------------------------------------------
// Pane

WSColabWidget::WSColabWidget(QWidget* parent, std::function<void()> on_comment_entry)
    : QWidget(parent),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      app_status(&app_status_glbl()),
      task(ColabTask::VIEW_ALL),
      _on_comment_entry(std::move(on_comment_entry)),
      core_conf(&vantoracore::core_conf_glbl()),
      ui(std::make_unique<Ui::collab_panel_form>()) {
    ui->setupUi(this);
    widgets.clear();
    connect(ui->add_msg_tool_button, &QToolButton::clicked, this, [this] { _add_msg_button_clicked(); });
    // The range changes once the layout has measured new entries. Scrolling straight after adding
    // one would still use the old maximum and stop short of it.
    connect(ui->scroll_area->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &WSColabWidget::_scroll_bar_move_to_bottom);
}

WSColabWidget::~WSColabWidget() = default;

void WSColabWidget::initialize(const std::shared_ptr<vantoracore::WorksheetManager>& new_wsm,
                               std::optional<ColabTask> new_task) {
    wsm = new_wsm;
    // Without a given task the current filter stays, so a refresh while showing comments still
    // shows comments only.
    if (new_task) task = *new_task;
    _clear_activity_widgets();
    for (const vantoracore::ActivityLog& log : _get_filtered_logs()) _append_activity_widget(log);
}

std::vector<vantoracore::ActivityLog> WSColabWidget::_get_filtered_logs() const {
    std::vector<vantoracore::ActivityLog> out;
    // The strong reference keeps the manager alive while its log is read.
    const std::shared_ptr<vantoracore::WorksheetManager> manager = wsm.lock();
    if (!manager) return out;
    const std::shared_ptr<vantoracore::Worksheet> ws = manager->ws();
    if (!ws) return out;
    // A copy taken under the worksheet's lock: jobs append system entries from their threads.
    for (vantoracore::ActivityLog& log : ws->activity_log_list())
        if (_filter_log_by_task(log)) out.push_back(std::move(log));
    return out;
}

// The comment and system flags are tested separately. A failed system record passes both system
// filters, while a successful one passes only VIEW_SYS_ALL_ACTIVITY; VIEW_ALL falls out of the
// switch and admits everything.
bool WSColabWidget::_filter_log_by_task(const vantoracore::ActivityLog& activity_log) const {
    switch (task) {
    case ColabTask::VIEW_COMMENTS: return activity_log.is_comment;
    case ColabTask::VIEW_SYS_ALL_ACTIVITY: return activity_log.is_sys_log;
    case ColabTask::VIEW_SYS_ERR_ACTIVITY:
        return activity_log.is_sys_log && activity_log.activity_state == vantoracore::ActivityState::ERROR;
    case ColabTask::VIEW_ALL: break;
    }
    return true;
}

void WSColabWidget::_clear_activity_widgets() {
    for (QWidget* w : widgets) {
        // Detaching takes the entry out of the pane at once, while deleteLater postpones the
        // deletion to the event loop, so an entry still handling an event is not destroyed under
        // it.
        w->setParent(nullptr);
        w->deleteLater();
    }
    // The pointers are about to dangle; leaving them would make the next clearing touch deleted
    // widgets.
    widgets.clear();
}

void WSColabWidget::_append_activity_widget(const vantoracore::ActivityLog& activity_log) {
    QWidget* entry = nullptr;
    // Tested first, so a record flagged both as comment and as system entry appears as a comment.
    if (activity_log.is_comment) {
        if (activity_log.belongs_to(core_conf->current_username()))
            entry = new WSColabOutboundMsgWidget(this, activity_log);
        else
            entry = new WSColabInboundMsgWidget(this, activity_log);
    } else {
        entry = new WSColabActivityWidget(this, activity_log);
    }
    ui->scroll_area_vl->setAlignment(Qt::AlignBottom);
    // With an alignment the entry keeps its preferred height instead of stretching over its cell.
    ui->scroll_area_vl->addWidget(entry, 0, Qt::AlignBottom);
    widgets.append(entry);
}

void WSColabWidget::_add_msg_button_clicked() {
    run_guarded([this] {
        const QString text = ui->msg_text_edit->toPlainText();
        // Only a completely empty box is ignored; the text is not trimmed, so spaces alone count
        // as a comment.
        if (text.isEmpty()) return;
        const std::shared_ptr<vantoracore::WorksheetManager> manager = wsm.lock();
        if (!manager) {
            // No worksheet to post to: the text stays in the box.
            logger->debug(QStringLiteral("No worksheet to add the comment to"));
            return;
        }
        // Posted first: a failure leaves the text in the box and skips the callback.
        if (comment_sink)
            comment_sink(*manager, text);
        else
            manager->add_comment(text);
        // Cleared before the callback, so a callback that throws cannot leave an already posted
        // text ready to be sent twice.
        ui->msg_text_edit->setText(QString());
        if (_on_comment_entry) _on_comment_entry();
    });
}

// Connected to rangeChanged, so max_index is the new maximum and the latest entry comes into view,
// also when only the pane's size changed the range.
void WSColabWidget::_scroll_bar_move_to_bottom(int /*min_index*/, int max_index) {
    ui->scroll_area->verticalScrollBar()->setValue(max_index);
}
