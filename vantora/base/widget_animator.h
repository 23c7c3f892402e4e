#pragma once
// Makes one widget stand out for a few seconds by adding to its style sheet, then puts the old sheet back.
#include <QString>

class QWidget;
class AppState;
namespace vantoracore {
class Logger;
}

class WidgetAnimator {
public:
    WidgetAnimator();

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;

    // Puts original_style_sheet back, only on an existing, visible widget.
    void reset_style_sheet(QWidget* widget, const QString& original_style_sheet = QString());
    // Adds style to the widget's sheet now and restores the sheet it had after display_for_msec.
    void set_animation_to_widget(QWidget* widget, const QString& style, int display_for_msec = 3000);
    // The theme's highlight style; the theme flag is read at each call.
    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);

    // The sheet the highlight sets on a widget whose sheet is original_style_sheet.
    static QString merge_style(const QString& original_style_sheet, const QString& style);
};
