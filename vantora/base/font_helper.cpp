/*
 * Applies optional font changes to a widget, and waits while still processing events. Both catch
 * every exception, so callers get no sign of a failure.
 */
#include "base/font_helper.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTime>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <exception>

void FontHelper::change_font_size(QWidget* widget, const FontChange& change) {
    try {
        if (!widget)
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No widget to change"));
        // Works on a copy and sets it once at the end, so the widget sees a single font change.
        QFont font = widget->font();
        if (change.is_italic) font.setItalic(*change.is_italic);
        if (change.weight) font.setWeight(*change.weight);
        if (change.family) font.setFamily(*change.family);
        // Must follow setWeight, because setBold overwrites the weight: Light with is_bold true
        // ends as Bold.
        if (change.is_bold) font.setBold(*change.is_bold);
        // Both size steps may be given: 10 points, plus 3, minus 1, gives 12.
        if (change.increment_size) font.setPointSize(font.pointSize() + *change.increment_size);
        if (change.decrement_size) font.setPointSize(font.pointSize() - *change.decrement_size);
        widget->setFont(font);
    } catch (...) {
        vantoracore::log_manager_glbl().get_logger().warning(QStringLiteral("Could not change font"), true);
    }
}

void DelayUITool::delay_ui(double secs) {
    try {
        // Cut toward zero; kept inside int so an absurd wait cannot overflow.
        double msecs = secs * 1000;
        // std::clamp would let NaN through, and converting NaN to int is undefined.
        if (std::isnan(msecs)) msecs = 0;
        msecs = std::clamp(msecs, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
        const QTime die_time = QTime::currentTime().addMSecs(static_cast<int>(msecs));
        int loop_max = 0;
        while (QTime::currentTime() < die_time) {
            // 100 is the most milliseconds one pass goes on taking events; it returns earlier once
            // none are pending, so an idle queue can use up the 31 passes before the time is over.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            ++loop_max;
            if (loop_max > 30) break;
        }
    } catch (const std::exception& e) {
        if (vantoracore::CoreDef::DEBUG()) std::fprintf(stderr, "Could not delay UI%s\n", e.what());
    } catch (...) {
        if (vantoracore::CoreDef::DEBUG()) std::fprintf(stderr, "Could not delay UI\n");
    }
}
