#include "base/vnt_dialog.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/icon_store.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGuiApplication>

namespace {

bool has_text(const std::optional<QString>& text) { return text && !text->isEmpty(); }

}  // namespace

VNTDialog::VNTDialog(QWidget* parent_) : QDialog(parent_) {
    parent = parent_;
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    core_conf = &vantoracore::core_conf_glbl();
    app_options = &app_options_glbl();
    icons = &icons_glbl();
    message_box = std::make_unique<MsgBox>(this);
    widget_animator = std::make_unique<WidgetAnimator>();
}

VNTDialog::~VNTDialog() = default;

int VNTDialog::title_width(const QWidget* window) {
    QFont bar = window->font();
    bar.setBold(true);
    bar.setPointSizeF(bar.pointSizeF() * 1.15);
    const QString shown = window->windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
    // The frame's icon and its three buttons.
    return QFontMetrics(bar).horizontalAdvance(shown) + 140;
}

void VNTDialog::open_with_whole_title(QDialog* dialog) {
    if (!dialog) return;
    const QSize hint = dialog->sizeHint();
    dialog->resize(std::max(hint.width(), title_width(dialog)), hint.height());
}

void VNTDialog::fix_dark_mode(QWidget* combo_widget) {
    try {
        if (app_status->is_dark_mode.load()) {
            if (!combo_widget)
                throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No combo box"));
            combo_widget->setStyleSheet(QStringLiteral("color: white;"));
        }
    } catch (...) {
        if (vantoracore::CoreDef::DEBUG()) logger->error(QStringLiteral("Could not change stylesheet for dark mode"), true);
    }
}

void VNTDialog::popup_result(bool success, const std::optional<QString>& msg, const std::optional<QString>& details,
                             const std::optional<QString>& title, const std::optional<QString>& intro_msg,
                             bool user_error) {
    QString text;
    if (has_text(intro_msg)) text += *intro_msg;
    if (has_text(msg)) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += *msg;
    }
    if (success)
        message_box->success(text, MsgOpts{.details = details, .title = title});
    else
        message_box->error(text, ErrorOpts{.details = details, .title = title, .user_error = user_error});
}

void VNTDialog::popup_success(const std::optional<QString>& msg, const std::optional<QString>& details,
                              const std::optional<QString>& title, const std::optional<QString>& intro_msg) {
    popup_result(true, msg, details, title, intro_msg);
}

void VNTDialog::popup_error(const std::optional<QString>& msg, const std::optional<QString>& details,
                            const std::optional<QString>& title, const std::optional<QString>& intro_msg,
                            bool user_error) {
    popup_result(false, msg, details, title, intro_msg, user_error);
}

void VNTDialog::popup_op_result(const vantoracore::OPResult* op_result, const std::optional<QString>& intro_msg) {
    if (!op_result) return;
    if (!has_text(intro_msg) && !has_text(op_result->msg) && !has_text(op_result->details)) return;
    popup_result(!op_result->error, op_result->msg, op_result->details, std::nullopt, intro_msg, false);
}

void VNTDialog::popup_op_result(const std::optional<vantoracore::OPResult>& op_result,
                                const std::optional<QString>& intro_msg) {
    popup_op_result(op_result ? &*op_result : nullptr, intro_msg);
}

void VNTDialog::highlight_widget(QWidget* widget, int highlight_for_msec) {
    widget_animator->highlight_widget(widget, highlight_for_msec);
}
