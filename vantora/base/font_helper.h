#pragma once
// The one place that edits a widget's font, and a wait that keeps the interface responsive.
#include <QFont>
#include <QString>
#include <optional>

class QWidget;

// What to change; everything absent is left as it is. A present false or 0 is applied like any value.
struct FontChange {
    std::optional<int> increment_size = {};  // points
    std::optional<int> decrement_size = {};  // points, applied after increment_size
    std::optional<bool> is_bold = {};        // decides the weight when weight is given too
    std::optional<QString> family = {};
    std::optional<QFont::Weight> weight = {};
    std::optional<bool> is_italic = {};
};

class FontHelper {
public:
    // Sets the widget's font once, with every change applied; a failure is only logged.
    static void change_font_size(QWidget* widget, const FontChange& change = {});
};

class DelayUITool {
public:
    // Processes events until secs have passed (time of day) or after 31 passes, whichever comes first.
    static void delay_ui(double secs);
};
