#include "base/widget_animator.h"

#include "base/app_status.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QGroupBox>
#include <QTimer>
#include <QWidget>

namespace {

void restore_sheet(vantoracore::Logger* logger, QWidget* widget, const QString& original_style_sheet) {
    try {
        if (!widget || !widget->isVisible()) return;
        widget->setStyleSheet(original_style_sheet);
    } catch (...) {
        logger->debug(QStringLiteral("Could not change stylesheet"), true);
    }
}

}  // namespace

WidgetAnimator::WidgetAnimator() {
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
}

void WidgetAnimator::reset_style_sheet(QWidget* widget, const QString& original_style_sheet) {
    restore_sheet(logger, widget, original_style_sheet);
}

QString WidgetAnimator::merge_style(const QString& original_style_sheet, const QString& style) {
    if (original_style_sheet.isEmpty()) return style;
    const qsizetype last_bracket_index = original_style_sheet.lastIndexOf(QLatin1Char('}'));
    if (last_bracket_index == -1) return original_style_sheet + style;
    return original_style_sheet.left(last_bracket_index) + QLatin1Char(' ') + style + QLatin1Char(' ') +
           original_style_sheet.mid(last_bracket_index);
}

void WidgetAnimator::set_animation_to_widget(QWidget* widget, const QString& style, int display_for_msec) {
    try {
        if (!widget)
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No widget to highlight"));
        QString new_style = style;
        if (qobject_cast<QGroupBox*>(widget)) {
            const QString group_box_name = QStringLiteral("QGroupBox#") + widget->objectName();
            new_style = group_box_name + QLatin1Char('{') + new_style + QLatin1Char('}');
        }
        const QString original_style_sheet = widget->styleSheet();
        new_style = merge_style(original_style_sheet, new_style);
        widget->setStyleSheet(new_style);
        // The widget is the timer's context: a destroyed widget cancels its restore. Only the logger is
        // captured, since the animator may go before the timer fires.
        vantoracore::Logger* log = logger;
        QTimer::singleShot(display_for_msec, widget,
                           [log, widget, original_style_sheet] { restore_sheet(log, widget, original_style_sheet); });
    } catch (...) {
        logger->debug(QStringLiteral("Could not change stylesheet"), true);
    }
}

void WidgetAnimator::highlight_widget(QWidget* widget, int highlight_for_msec) {
    const QString highlighted_style = app_status->is_dark_mode.load()
                                          ? QStringLiteral("color: orange; font-weight: bold;")
                                          : QStringLiteral("color: blue; font-weight: bold;");
    set_animation_to_widget(widget, highlighted_style, highlight_for_msec);
}
