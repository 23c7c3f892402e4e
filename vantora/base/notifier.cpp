/*
 * Shows operation results to the user in a modal box or on the timed status bar. Results enter
 * through the notify functions, which log errors, choose the channel and hand over to the popup or
 * status functions; the popup functions end in popup_result and its MsgBox, the status functions
 * in the bar of the bound window. A list of more than two results is merged into one and sent down
 * the same route. set_main_win must run before anything is shown, because the box object is
 * created there and the status bar is read from that window.
 */
#include "base/notifier.h"

#include "base/main_window_parts.h"
#include "base/shared.h"
#include "base/status_bar.h"
#include "base/vn_thread.h"

#include "vantoracore/log.h"

#include <stdexcept>

using vantoracore::OPResult;

namespace {

// Treats absent and empty text alike, so a false answer also means that the optional may be
// dereferenced.
bool is_empty(const std::optional<QString>& text) { return !text || text->isEmpty(); }

// The texts that are there, joined by `sep`; an absent or empty one adds nothing (no "None").
QString present_texts(const std::optional<QString>& a, const std::optional<QString>& b, const QString& sep) {
    // "Disk full" with an absent second text gives "Disk full" and no trailing separator. Two
    // missing texts give an empty string, which notify_op_result tests for.
    QStringList parts;
    if (!is_empty(a)) parts << *a;
    if (!is_empty(b)) parts << *b;
    return parts.join(sep);
}

}  // namespace

// Starts unbound: there is no MsgBox yet, so the popup functions throw until set_main_win has run.
Notifier::Notifier() {
    logger = &vantoracore::log_manager_glbl().get_logger();
    main_frame = nullptr;
    message_box.reset();
}

// Each binding builds a new MsgBox and destroys the previous one, along with any pictures set on
// it. A null window still gets a MsgBox, while statusbar() goes on throwing.
void Notifier::set_main_win(QMainWindow* main_win) {
    main_frame = main_win;
    message_box = std::make_unique<MsgBox>(main_frame.data());
}

VNTStatusBar* Notifier::statusbar() const {
    // main_frame is a QPointer and turns null when the window is destroyed, so a late call throws
    // here instead of reaching a dead window.
    if (!main_frame) throw std::runtime_error("The notifier is not bound to a main window");
    // The cast gives null for a window that does not implement MainWindowParts; that is reported
    // in the same way as a missing bar.
    auto* win = dynamic_cast<MainWindowParts*>(main_frame.data());
    if (!win || !win->main_statusbar()) throw std::runtime_error("The main window has no status bar");
    return win->main_statusbar();
}

// ---- popups

void Notifier::popup_result(bool success, const std::optional<QString>& msg, PopupOpts opts) {
    // The intro leads and the message follows after a blank line. A message equal to the intro is
    // dropped, so "Saved" given as both appears once.
    QString final_msg;
    if (!is_empty(opts.intro_msg)) final_msg = *opts.intro_msg;
    if (!is_empty(msg) && msg != opts.intro_msg) {
        if (!final_msg.isEmpty()) final_msg += QStringLiteral("\n\n");
        final_msg += *msg;
    }
    if (!message_box) throw std::runtime_error("The notifier is not bound to a main window");
    // Only the error box takes user_error, where it keeps the lead-in off the text.
    if (success)
        message_box->success(final_msg, {.details = opts.details, .title = opts.title});
    else
        message_box->error(final_msg, {.details = opts.details, .title = opts.title, .user_error = opts.user_error});
}

void Notifier::popup_success(const std::optional<QString>& msg, PopupOpts opts) {
    popup_result(true, msg, {.details = opts.details, .title = opts.title, .intro_msg = opts.intro_msg});
}

void Notifier::popup_error(const std::optional<QString>& msg, PopupOpts opts) { popup_result(false, msg, opts); }

void Notifier::popup_op_result(const std::optional<OPResult>& op_result, const std::optional<QString>& intro_msg,
                               bool user_error, bool msg_in_details) {
    // An absent result, or one with no text anywhere, opens no box.
    if (!op_result) return;
    if (is_empty(intro_msg) && is_empty(op_result->msg) && is_empty(op_result->details)) return;
    std::optional<QString> final_msg, final_details, final_intro;
    // msg_in_details takes effect only with an intro, which then becomes the text of the box.
    // Intro "Import failed", message "Bad row" and details "row 7" show "Import failed", with "Bad
    // row" and "row 7" on separate lines in the details.
    if (msg_in_details && !is_empty(intro_msg)) {
        final_msg = intro_msg;
        final_details = present_texts(op_result->msg, op_result->details, QStringLiteral("\n"));
    } else {
        final_msg = op_result->msg;
        final_details = op_result->details;
        final_intro = intro_msg;
    }
    // The kind of box follows the error flag, whereas notify_op_result picks the channel by the
    // success flag.
    popup_result(!op_result->error, final_msg,
                 {.details = final_details, .intro_msg = final_intro, .user_error = user_error});
}

// ---- status bar

int Notifier::status_duration(const QString& msg, std::optional<int> timeout_msec) {
    // A zero or negative timeout counts as none given. The time then follows the length: 20
    // characters at 90 ms each stay for 1800 ms.
    if (timeout_msec && *timeout_msec > 0) return *timeout_msec;
    // Characters as the user sees them: an emoji counts once.
    return int(msg.toUcs4().size()) * AppDef::STATUS_DISPLAY_LETTER_PER_MSEC;
}

void Notifier::show_status_bar(const std::optional<QString>& msg, std::optional<int> timeout_msec) {
    // An absent message needs a positive timeout, as there is no length to derive a time from; it
    // is then shown as empty text. A present but empty message is accepted with a duration of 0.
    if (!msg && !(timeout_msec && *timeout_msec > 0))
        throw std::invalid_argument("An absent status message has no display time");
    const QString text = msg.value_or(QString());
    const int duration = status_duration(text, timeout_msec);
    statusbar()->showMessage(text, duration);
}

// Keeps the rules of show_status_bar but delivers through showMessage2.
void Notifier::show_status_bar2(const std::optional<QString>& msg, std::optional<int> timeout_msec) {
    if (!msg && !(timeout_msec && *timeout_msec > 0))
        throw std::invalid_argument("An absent status message has no display time");
    const QString text = msg.value_or(QString());
    const int duration = status_duration(text, timeout_msec);
    statusbar()->showMessage2(text, duration);
}

void Notifier::show_status_bar_op_result(const std::optional<OPResult>& op_result, std::optional<int> timeout_msec,
                                         const std::optional<QString>& intro_msg) {
    if (!op_result) return;
    // Intro "Export" and message "done" give "Export - done". Details are not shown here, and a
    // result with neither text leaves the bar untouched.
    const bool has_intro = !is_empty(intro_msg);
    const bool has_msg = !is_empty(op_result->msg);
    QString text;
    if (has_intro && has_msg)
        text = *intro_msg + QStringLiteral(" - ") + *op_result->msg;
    else if (has_intro)
        text = *intro_msg;
    else if (has_msg)
        text = *op_result->msg;
    else
        return;
    show_status_bar(text, timeout_msec);
}

void Notifier::show_status_bar_warning(const std::optional<QString>& msg, const std::optional<QString>& details,
                                       bool log) {
    // The display time includes the prefix, and the details go to the log only. The bar comes
    // first, so if it throws, the log line is not reached.
    show_status_bar(QStringLiteral("Warning: ") + msg.value_or(QString()));
    // The log line always has both parts: a warning without details reads "<msg> None".
    if (log) logger->warning(msg.value_or(QString()) + QLatin1Char(' ') + (details ? *details : QStringLiteral("None")));
}

// ---- routing

void Notifier::notify_op_result(const std::optional<OPResult>& op_result, NotifyOpts opts) {
    if (!op_result) return;
    bool user_error = opts.user_error;
    // The flag in the result can only switch user_error on; when it is not set, the caller's
    // option stands.
    if (op_result->user_error) user_error = op_result->user_error;
    if (op_result->error) {
        // Every failure is logged; with no text of its own it is logged under its intro.
        QString text = present_texts(op_result->msg, op_result->details, QStringLiteral("\n"));
        if (text.isEmpty()) text = is_empty(opts.intro_msg) ? QStringLiteral("An error occurred") : *opts.intro_msg;
        // Logged before anything is shown, so the failure is on record even if the display throws
        // for want of a window.
        logger->error(text);
    }
    // force_popup wins when both force options are set. user_error and msg_in_details have no
    // effect on the status bar routes.
    if (opts.force_popup)
        popup_op_result(op_result, opts.intro_msg, user_error, opts.msg_in_details);
    else if (opts.force_status_bar)
        show_status_bar_op_result(op_result, std::nullopt, opts.intro_msg);
    else if (op_result->success)
        show_status_bar_op_result(op_result, std::nullopt, opts.intro_msg);
    else
        popup_op_result(op_result, opts.intro_msg, user_error, opts.msg_in_details);
}

void Notifier::notify_op_result_list(const std::optional<std::vector<OPResult>>& op_result_list,
                                     NotifyListOpts opts) {
    if (!op_result_list || op_result_list->empty()) return;
    const std::vector<OPResult>& results = *op_result_list;
    const NotifyOpts one_opts{.force_popup = opts.force_popup,
                              .force_status_bar = opts.force_status_bar,
                              .intro_msg = opts.intro_msg};
    // Counts the results visited, including those without a message, so "first three" below means
    // positions in the list and not messages.
    int notify_count = 0;
    const int max_notify = 20;
    QString combined_msg, combined_msg_other, combined_details;
    bool has_issue = false;
    // Points into the caller's list and is used only during this call.
    const OPResult* first_failed = nullptr;
    bool first_failed_listed = false;
    bool shown_all = false;

    // Every result counts for has_issue; only the first 21 are shown.
    for (const OPResult& r : results) {
        if (!r.success) {
            has_issue = true;
            if (!first_failed) {
                first_failed = &r;
                first_failed_listed = !shown_all;
            }
        }
        // Past the cap the loop goes on only to look for failures.
        if (shown_all) continue;
        // One or two results are notified separately, each by its own route; from three on they
        // are merged.
        if (results.size() <= 2) {
            notify_op_result(r, one_opts);
        } else {
            if (!is_empty(r.msg)) {
                const QString line = QStringLiteral("- ") + *r.msg + QStringLiteral("\n");
                // Results 1 to 3 (notify_count 0 to 2) go into the main text, later ones into the
                // text that is put ahead of the details.
                if (notify_count <= 2)
                    combined_msg += line;
                else
                    combined_msg_other += line;
            }
            if (!is_empty(r.details)) combined_details += *r.details + QStringLiteral("\n");
        }
        ++notify_count;
        // Tested after the increment: the count passes 20 at the 21st result, which has already
        // been added by then.
        if (notify_count > max_notify) shown_all = true;
    }
    if (results.size() <= 2) return;

    // If the first three results have no message and nothing failed, neither branch runs and
    // nothing is shown.
    if (!combined_msg.isEmpty()) {
        // A failure beyond the listed results would leave a box of successes: its message joins the list.
        if (first_failed && !first_failed_listed && !is_empty(first_failed->msg))
            combined_msg += QStringLiteral("- ") + *first_failed->msg + QStringLiteral("\n");
        // A single failure marks the whole merged result as an error, which also sends it to a box
        // unless the status bar is forced.
        const OPResult combined = OPResult::with_status(combined_msg, combined_msg_other + combined_details,
                                                        has_issue ? QStringLiteral("error") : QStringLiteral("success"));
        notify_op_result(combined, one_opts);
    } else if (has_issue) {
        // Nothing among the first three to lead with, but a failure must not go unseen.
        std::optional<QString> msg;
        // Messages of the later results come first in the choice, then that of the first failure,
        // which may itself be absent; the intro or the details then have to fill the box.
        if (!combined_msg_other.isEmpty())
            msg = combined_msg_other;
        else if (first_failed)
            msg = first_failed->msg;
        const OPResult combined = OPResult::with_status(msg, combined_details, QStringLiteral("error"));
        notify_op_result(combined, one_opts);
    }
}

void Notifier::notify_thread_result(VNThread* thread, NotifyOpts opts) {
    try {
        std::optional<QString> intro_msg = opts.intro_msg;
        if (is_empty(intro_msg)) {
            // This throw ends in the handler below, so a null job without an intro is only logged.
            // With an intro, a null job goes on as an absent result, which notify_op_result
            // ignores.
            if (!thread) throw std::invalid_argument("The job has no result");
            const OPResult& r = thread->op_result;
            // The job's own text is added unless the message already starts with it: "Loaded" goes
            // before "5 rows" but not before "Loaded 5 rows".
            if (r.success && !is_empty(r.msg) && !is_empty(thread->success_msg) &&
                !r.msg->startsWith(*thread->success_msg))
                intro_msg = thread->success_msg;
            else if (r.error && !is_empty(r.msg) && !is_empty(thread->error_msg) &&
                     !r.msg->startsWith(*thread->error_msg))
                intro_msg = thread->error_msg;
            // A result without a message takes the job's text as its intro, so that there is
            // something to show.
            if (is_empty(intro_msg) && is_empty(r.msg)) {
                if (r.success)
                    intro_msg = thread->success_msg;
                else if (r.error)
                    intro_msg = thread->error_msg;
            }
        }
        opts.intro_msg = intro_msg;
        std::optional<OPResult> result;
        if (thread) result = thread->op_result;
        notify_op_result(result, opts);
    } catch (...) {
        // Also catches what the display itself throws, such as for an unbound notifier.
        logger->error(QStringLiteral("Could not generate intro_msg"), true);
    }
}

Notifier& notifier_glbl() {
    // Built on the first call and shared from then on. It starts unbound, so set_main_win has to
    // be called on this instance.
    static Notifier instance;
    return instance;
}
