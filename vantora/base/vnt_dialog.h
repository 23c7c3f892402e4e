#pragma once
// Base of every modal dialog: the application services a dialog needs, a message box bound to the
// dialog, a widget animator, and small pop-up, font and highlight helpers.
#include "base/font_helper.h"
#include "base/message_box.h"
#include "base/widget_animator.h"

#include "vantoracore/op_result.h"

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

class AppState;
class AppConf;
class IconManager;
namespace vantoracore {
class Logger;
class CoreConf;
}  // namespace vantoracore

class VNTDialog : public QDialog {
    Q_OBJECT
public:
    explicit VNTDialog(QWidget* parent);
    ~VNTDialog() override;

    // Hides QObject::parent() on purpose: this class and its subclasses read the parent from here, and
    // hand it on as the parent of the jobs and dialogs they open.
    QWidget* parent = nullptr;
    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    vantoracore::CoreConf* core_conf = nullptr;
    AppConf* app_options = nullptr;
    IconManager* icons = nullptr;
    std::unique_ptr<MsgBox> message_box;  // boxes are window-modal over this dialog
    std::unique_ptr<WidgetAnimator> widget_animator;

    // White combo text in dark mode; otherwise the combo keeps its sheet. Never throws.
    void fix_dark_mode(QWidget* combo_widget);

    // intro_msg, an empty line, msg; a success or error box; returns when the box is closed.
    void popup_result(bool success, const std::optional<QString>& msg = {}, const std::optional<QString>& details = {},
                      const std::optional<QString>& title = {}, const std::optional<QString>& intro_msg = {},
                      bool user_error = false);
    void popup_success(const std::optional<QString>& msg, const std::optional<QString>& details = {},
                       const std::optional<QString>& title = {}, const std::optional<QString>& intro_msg = {});
    void popup_error(const std::optional<QString>& msg, const std::optional<QString>& details = {},
                     const std::optional<QString>& title = {}, const std::optional<QString>& intro_msg = {},
                     bool user_error = false);
    // Nothing for no result, or when intro, message and details are all empty.
    void popup_op_result(const vantoracore::OPResult* op_result, const std::optional<QString>& intro_msg = {});
    void popup_op_result(const std::optional<vantoracore::OPResult>& op_result,
                         const std::optional<QString>& intro_msg = {});

    static void change_font_size(QWidget* widget, const FontChange& change = {}) {
        FontHelper::change_font_size(widget, change);
    }
    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);

    // The width a window needs for its whole title in the frame's bar, with the application's name the
    // desktop adds and the frame's buttons; at least the window's own minimum.
    static int title_width(const QWidget* window);
    // Opens `dialog` at least as wide as its whole title. For dialogs whose own layout sets their minimum size
    // as they show (QInputDialog): the width is given as the size they open at.
    static void open_with_whole_title(QDialog* dialog);
};
