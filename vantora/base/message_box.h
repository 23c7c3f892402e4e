#pragma once
// The application's modal message boxes: five kinds, each with its picture and default title, long
// messages cut for the box and moved whole into the details, and an optional extra check box.
//
// Every typed operation swallows its own failures (they go to standard error, never to the caller), so
// it is safe to call from any handler on the GUI thread.
#include <QCheckBox>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

enum class MsgBoxType : int { INFO = 0, SUCCESS = 1, ERROR = 2, WARN = 3, QUESTION = 4 };

// Named arguments of the typed operations. details defaults to the empty text, every other text to absent.
struct MsgOpts {
    std::optional<QString> details = QString();
    std::optional<QString> title = {};
    std::optional<QString> additional_question = {};
    std::optional<QString> custom_pixmap_resource = {};
};

struct ErrorOpts {
    std::optional<QString> details = QString();
    std::optional<QString> title = {};
    std::optional<QString> additional_question = {};
    bool exc_info = false;    // append what the exception being handled says (its messages) to details
    bool user_error = false;  // msg is already worded for the user: no "An error occurred:" lead-in
    std::optional<QString> custom_pixmap_resource = {};
};

struct WarnOpts {
    std::optional<QString> details = QString();
    std::optional<QString> title = {};
    std::optional<QString> additional_question = {};
    bool exc_info = false;
    std::optional<QString> custom_pixmap_resource = {};
};

struct QuestionOpts {
    std::optional<QString> details = QString();
    std::optional<QString> title = {};
    std::optional<QString> additional_question = {};
    std::optional<QMessageBox::StandardButtons> buttons = {};  // none or NoButton: Qt's single OK button
    std::optional<QMessageBox::StandardButton> default_button = {};
    std::optional<QString> custom_pixmap_resource = {};
};

class MsgBox {
public:
    static constexpr int MAX_MSG_LEN = 500;

    // parent may be null: the boxes are then top-level windows.
    explicit MsgBox(QWidget* parent);
    ~MsgBox();
    MsgBox(const MsgBox&) = delete;
    MsgBox& operator=(const MsgBox&) = delete;

    std::optional<QPixmap> success_pixmap;
    std::optional<QPixmap> err_pixmap;
    std::optional<QPixmap> question_pixmap;
    std::optional<QPixmap> information_pixmap;
    std::optional<QPixmap> warning_pixmap;
    std::optional<QPixmap> custom_pixmap;
    QPointer<QWidget> parent;
    QMessageBox::StandardButton Yes = QMessageBox::Yes;
    QMessageBox::StandardButton No = QMessageBox::No;
    // The latest box and its extra check box: valid until the next box of this MsgBox is built, which
    // releases them (deleteLater).
    QPointer<QMessageBox> _q_message_box;
    QPointer<QCheckBox> _additional_question_checkbox;

    void _update_custom_pixmap(const std::optional<QString>& custom_pixmap_resource);

    // Each shows a window-modal box and returns when the user has closed it.
    void success(const std::optional<QString>& msg, MsgOpts opts = {});
    void information(const std::optional<QString>& msg, MsgOpts opts = {});
    void error(const std::optional<QString>& msg, ErrorOpts opts = {});
    void warning(const std::optional<QString>& msg, WarnOpts opts = {});
    // The button that closed the box; empty when no box was shown.
    std::optional<QMessageBox::StandardButton> question(const std::optional<QString>& msg, QuestionOpts opts = {});

    // Builds and fills a new box into _q_message_box without showing it; with no application object it
    // writes the message to standard error and builds nothing. Throws for an absent msg.
    void _create_message_box(MsgBoxType message_box_type, const std::optional<QString>& msg,
                             std::optional<QString> details = QString(), const std::optional<QString>& title = {},
                             const std::optional<QString>& additional_question = {},
                             const std::optional<QString>& custom_pixmap_resource = {});

    // Whether the latest box's extra check box is ticked; false when it has none.
    bool additional_question_reply() const;

    static QString get_default_title(MsgBoxType message_box_type);
    static QMessageBox::Icon get_default_icon(MsgBoxType message_box_type);
    std::optional<QPixmap> get_pixmap(MsgBoxType message_box_type,
                                      const std::optional<QString>& custom_pixmap_resource = {});

private:
    void release_latest_box();
    void exec_latest_box();
};
