/*
 * Shows modal message boxes and falls back to standard error when one cannot be shown. Each public
 * call goes through _create_message_box(), which replaces the previous box and stores the new one
 * in _q_message_box, and then through exec_latest_box(), which blocks until the user answers.
 * Exceptions on the way are caught and written out by report_display_failure(), so reporting a
 * problem does not raise another one in the caller. The stored box outlives the call, which lets
 * additional_question_reply() be read afterwards.
 */
#include "base/message_box.h"
#include "base/error_text.h"

#include "vantoracore/op_result.h"
#include "vantoracore/utils.h"

#include <QApplication>
#include <QList>
#include <cstdio>
#include <stdexcept>

namespace {

const QString kNone = QStringLiteral("None");

QString text_or_none(const std::optional<QString>& text) { return text ? *text : kNone; }

// Lengths and cuts count characters as the user sees them (code points), not UTF-16 units.
qsizetype char_count(const QString& text) { return text.toUcs4().size(); }

// Cutting by code point keeps a character that needs two UTF-16 units whole. A count beyond the
// length returns the entire text.
QString first_chars(const QString& text, qsizetype count) {
    const QList<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), qMin(count, ucs4.size()));
}

void write_stderr(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// An exception_ptr can only be inspected by rethrowing it, hence the throw and catch on the spot.
QString failure_text(std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Last resort, called from catch handlers. Building the text allocates and may throw too, so the
// inner handler prints a fixed literal that needs no memory.
void report_display_failure(std::exception_ptr ex, const std::optional<QString>& msg,
                            const std::optional<QString>& details) noexcept {
    try {
        write_stderr(QStringLiteral("Error occurred while displaying message. ") + failure_text(ex) +
                     QStringLiteral(". Message: ") + text_or_none(msg) + QStringLiteral("\nDetails: ") +
                     text_or_none(details) + QStringLiteral("\n"));
    } catch (...) {
        std::fputs("Error occurred while displaying message.\n", stderr);
    }
}

std::optional<QPixmap> load_pixmap(const char* path) {
    // A pixmap without a GUI application object aborts the process; no application means no picture.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    try {
        return QPixmap(QString::fromLatin1(path));
    } catch (...) {
        return std::nullopt;
    }
}

// Appends what the exception being handled says (its messages and its causes', never a trace: the log keeps
// that), headed as such, or a fixed text when none is handled.
void append_error_text(std::optional<QString>& details) {
    try {
        // Makes sure there is a string to append to, since the lines below dereference details.
        // Text the caller gave stays in front.
        if (!details || details->isEmpty()) details = QString();
        const std::exception_ptr ex = std::current_exception();
        if (!ex) {
            *details += QStringLiteral("No exception is being handled.");
            return;
        }
        const QString text = error_text_for_box(ex);
        *details += text.isEmpty() ? QStringLiteral("The error gave no message.") : QStringLiteral("Error messages:\n") + text;
    } catch (...) {
        details = details.value_or(QString()) + QStringLiteral("Could not receive error details. ") +
                  failure_text(std::current_exception());
    }
}

}  // namespace

// The pictures are loaded once here and reused by every box. Errors and warnings share the same
// image.
MsgBox::MsgBox(QWidget* parent_) : parent(parent_) {
    success_pixmap = load_pixmap(":/rc/img/toolbar/checked.png");
    err_pixmap = load_pixmap(":/rc/img/error.png");
    warning_pixmap = load_pixmap(":/rc/img/error.png");
    question_pixmap = load_pixmap(":/rc/img/question.png");
    information_pixmap = load_pixmap(":/rc/img/information.png");
}

MsgBox::~MsgBox() { release_latest_box(); }

void MsgBox::release_latest_box() {
    // The box owns its check box, so both go together. Once the application object is gone (a MsgBox
    // held by a global outlives it) there is nothing left to release it safely: leave it.
    if (_q_message_box && QCoreApplication::instance()) _q_message_box->deleteLater();
    _q_message_box = nullptr;
}

void MsgBox::_update_custom_pixmap(const std::optional<QString>& custom_pixmap_resource) {
    // Cleared first so that a picture from an earlier message cannot appear on this one.
    custom_pixmap.reset();
    if (!custom_pixmap_resource) return;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    try {
        QPixmap pixmap(*custom_pixmap_resource);
        // A width of 0 means the image did not load; custom_pixmap then stays empty.
        if (pixmap.width() != 0) custom_pixmap = pixmap;
    } catch (...) {
        custom_pixmap.reset();
    }
}

void MsgBox::exec_latest_box() {
    // Reached when there is no application: the text has already gone to standard error, and this
    // exception makes the caller's handler write its failure report there as well.
    if (!_q_message_box) throw std::runtime_error("No message box was built to show");
    _q_message_box->exec();
}

void MsgBox::success(const std::optional<QString>& msg, MsgOpts opts) {
    try {
        _create_message_box(MsgBoxType::SUCCESS, msg, opts.details, opts.title, opts.additional_question,
                            opts.custom_pixmap_resource);
        exec_latest_box();
    } catch (...) {
        report_display_failure(std::current_exception(), msg, opts.details);
    }
}

void MsgBox::information(const std::optional<QString>& msg, MsgOpts opts) {
    try {
        _create_message_box(MsgBoxType::INFO, msg, opts.details, opts.title, opts.additional_question,
                            opts.custom_pixmap_resource);
        exec_latest_box();
    } catch (...) {
        report_display_failure(std::current_exception(), msg, opts.details);
    }
}

void MsgBox::error(const std::optional<QString>& msg_, ErrorOpts opts) {
    // Working copies, declared outside the try so that the handler reports the texts as they stood
    // when the failure happened.
    std::optional<QString> msg = msg_;
    std::optional<QString> details = opts.details;
    try {
        // An absent message becomes "An error occurred:", a blank line and "None". With user_error
        // set it stays absent, and _create_message_box() throws.
        if (!opts.user_error) msg = QStringLiteral("An error occurred:\n\n") + text_or_none(msg);
        // Works on the exception being handled at this moment, so exc_info is only useful when
        // error() is called from within a catch block.
        if (opts.exc_info) append_error_text(details);
        _create_message_box(MsgBoxType::ERROR, msg, details, opts.title, opts.additional_question,
                            opts.custom_pixmap_resource);
        exec_latest_box();
    } catch (...) {
        report_display_failure(std::current_exception(), msg, details);
    }
}

void MsgBox::warning(const std::optional<QString>& msg, WarnOpts opts) {
    std::optional<QString> details = opts.details;
    try {
        if (opts.exc_info) append_error_text(details);
        _create_message_box(MsgBoxType::WARN, msg, details, opts.title, opts.additional_question,
                            opts.custom_pixmap_resource);
        exec_latest_box();
    } catch (...) {
        report_display_failure(std::current_exception(), msg, details);
    }
}

// Returns the button clicked, NoButton when the box closed without one, and nullopt when it could
// not be shown. Callers have to tell a failure from an answer.
std::optional<QMessageBox::StandardButton> MsgBox::question(const std::optional<QString>& msg, QuestionOpts opts) {
    try {
        _create_message_box(MsgBoxType::QUESTION, msg, opts.details, opts.title, opts.additional_question,
                            opts.custom_pixmap_resource);
        if (!_q_message_box) throw std::runtime_error("No message box was built to show");
        if (opts.buttons && *opts.buttons != QMessageBox::NoButton) _q_message_box->setStandardButtons(*opts.buttons);
        // Has to follow setStandardButtons(): a default can only be chosen among buttons the box
        // already has.
        if (opts.default_button && *opts.default_button != QMessageBox::NoButton)
            _q_message_box->setDefaultButton(*opts.default_button);
        exec_latest_box();
        // exec() runs an event loop in which the stored box may have changed, so the pointer is
        // checked again.
        QAbstractButton* clicked = _q_message_box ? _q_message_box->clickedButton() : nullptr;
        if (!clicked) return QMessageBox::NoButton;
        return _q_message_box->standardButton(clicked);
    } catch (...) {
        report_display_failure(std::current_exception(), msg, opts.details);
        return std::nullopt;
    }
}

// Builds the box without showing it. Details are taken by value because an overlong message is
// moved into them.
void MsgBox::_create_message_box(MsgBoxType message_box_type, const std::optional<QString>& msg_,
                                 std::optional<QString> details, const std::optional<QString>& title,
                                 const std::optional<QString>& additional_question,
                                 const std::optional<QString>& custom_pixmap_resource) {
    release_latest_box();

    if (!QApplication::instance()) {
        write_stderr(QStringLiteral("Error occurred. ") + text_or_none(msg_) + QStringLiteral("\n"));
        if (details && !details->isEmpty()) write_stderr(QStringLiteral("Details: ") + *details + QStringLiteral("\n"));
        return;
    }

    auto* box = new QMessageBox(parent.data());
    // Stored before the steps that can throw, so that a half-built box is still released by the
    // next message or the destructor.
    _q_message_box = box;
    box->setWindowModality(Qt::WindowModal);

    if (additional_question) {
        auto* check_box = new QCheckBox(*additional_question);
        _additional_question_checkbox = check_box;
        box->setCheckBox(check_box);
    } else {
        // Forgets the check box of the previous message, so that additional_question_reply()
        // answers false for this one.
        _additional_question_checkbox = nullptr;
    }

    const std::optional<QPixmap> pixmap = get_pixmap(message_box_type, custom_pixmap_resource);
    if (pixmap && !pixmap->isNull())
        box->setIconPixmap(*pixmap);
    else
        box->setIcon(get_default_icon(message_box_type));

    // Only an absent message is refused; an empty one is shown as it is.
    if (!msg_) throw std::invalid_argument("The message is absent");
    QString msg = *msg_;
    // A message of exactly MAX_MSG_LEN characters stays whole. One character more and the full
    // text goes to the top of the details, while the box shows the cut version.
    if (char_count(msg) > MAX_MSG_LEN) {
        details = msg + QStringLiteral("\n\n") + details.value_or(QString());
        msg = first_chars(msg, MAX_MSG_LEN) + QStringLiteral("...\n...");
    }

    box->setWindowTitle(title && !title->isEmpty() ? *title : get_default_title(message_box_type));
    box->setText(msg);

    if (details && !details->isEmpty()) {
        QString shown = *details;
        if (char_count(shown) > 200) {
            try {
                // Only macOS shortens the details: 201 characters become the first 200 plus the
                // pointer to the logs. An overlong message moved there is cut the same way. If the
                // platform check throws, the full text is shown.
                if (vantoracore::OSHelper::is_mac())
                    shown = first_chars(shown, 200) + QStringLiteral(" ...\n\nSee more in application logs");
            } catch (...) {
                shown = *details;
            }
        }
        box->setDetailedText(shown);
    }
}

// Still valid after the box has closed, until the next message replaces it; false when no question
// was asked.
bool MsgBox::additional_question_reply() const {
    return _additional_question_checkbox ? _additional_question_checkbox->isChecked() : false;
}

QString MsgBox::get_default_title(MsgBoxType message_box_type) {
    switch (message_box_type) {
        case MsgBoxType::INFO: return QStringLiteral("Info");
        case MsgBoxType::ERROR: return QStringLiteral("Error");
        case MsgBoxType::WARN: return QStringLiteral("Warning");
        case MsgBoxType::SUCCESS: return QStringLiteral("Success");
        case MsgBoxType::QUESTION: return QStringLiteral("Question");
    }
    // Reached only for a value outside the listed kinds. Leaving out a default case lets the
    // compiler warn when a new kind is not handled.
    return QStringLiteral("Info");
}

// Used only when no picture could be loaded. Errors get the same Warning symbol as warnings.
QMessageBox::Icon MsgBox::get_default_icon(MsgBoxType message_box_type) {
    switch (message_box_type) {
        case MsgBoxType::INFO: return QMessageBox::Information;
        case MsgBoxType::ERROR: return QMessageBox::Warning;
        case MsgBoxType::WARN: return QMessageBox::Warning;
        case MsgBoxType::SUCCESS: return QMessageBox::Information;
        case MsgBoxType::QUESTION: return QMessageBox::Question;
    }
    return QMessageBox::Information;
}

std::optional<QPixmap> MsgBox::get_pixmap(MsgBoxType message_box_type,
                                          const std::optional<QString>& custom_pixmap_resource) {
    if (custom_pixmap_resource && !custom_pixmap_resource->isEmpty()) {
        _update_custom_pixmap(custom_pixmap_resource);
        // A custom picture that fails to load gives no pixmap at all, so the box falls back to the
        // standard icon and not to the picture of its kind.
        return custom_pixmap;
    }
    switch (message_box_type) {
        case MsgBoxType::INFO: return information_pixmap;
        case MsgBoxType::SUCCESS: return success_pixmap;
        case MsgBoxType::ERROR: return err_pixmap;
        case MsgBoxType::WARN: return warning_pixmap;
        case MsgBoxType::QUESTION: return question_pixmap;
    }
    return std::nullopt;
}
