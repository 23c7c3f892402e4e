/*
 * Puts messages into three places, QStatusBar's temporary message, the status label and the
 * floating label, and takes them all down through one timer and one deadline. showMessage and
 * showMessage2 set the text, then move the deadline with set_timer_to_hide; the timer's slot
 * compares it with the clock and clears everything once it has passed. As the deadline is shared,
 * a newer message also decides how long an older one stays.
 */
#include "base/status_bar.h"

#include "base/app_status.h"
#include "base/uncaught.h"

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <QMouseEvent>
#include <stdexcept>

VNTFloatingLabel::VNTFloatingLabel(QWidget* parent) : QLabel(parent) {}

void VNTFloatingLabel::mousePressEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    hide();
}

VNTStatusBar::VNTStatusBar(QWidget* parent)
    : QStatusBar(parent), floating_status_font_metrics(QFont()) {
    app_status = &app_status_glbl();

    status_label = new QLabel(this);
    status_label->setAlignment(Qt::AlignRight);
    // A long figure (a sum of 309 digits) is cut at the bar's edge; it never widens the window past the screen.
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(status_label, 1);

    floating_status_label = new VNTFloatingLabel(parent);
    floating_status_label->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    // Measured once, so code that changes the label's font has to refresh these metrics too, or
    // showMessage2 sizes the label for the old font.
    floating_status_font_metrics = QFontMetrics(floating_status_label->font());

    hide_status_bar_timer = std::make_unique<QTimer>();
    // Repeating on purpose: a tick that comes before a moved deadline does nothing, and a later
    // one has to check again.
    hide_status_bar_timer->setSingleShot(false);
    connect(hide_status_bar_timer.get(), &QTimer::timeout, this, &VNTStatusBar::_on_status_bar_timer);
}

VNTStatusBar::~VNTStatusBar() {
    // With no parent the floating label is a window of its own and nobody else would release it.
    if (floating_status_label && !floating_status_label->parent()) delete floating_status_label.data();
}

void VNTStatusBar::showMessage(const QString& message, int msecs) {
    QStatusBar::showMessage(message, msecs);
    // An empty message clears the temporary text but leaves the deadline and the other labels
    // alone.
    if (message.isEmpty()) return;
    show();
    set_timer_to_hide(msecs);
}

void VNTStatusBar::showMessage2(const QString& message, int msecs, bool use_floating_label) {
    if (use_floating_label) {
        try {
            if (!floating_status_label) throw std::runtime_error("The floating label is gone");
            const int msg_width = floating_status_font_metrics.horizontalAdvance(message);
            const int msg_height = floating_status_font_metrics.height();
            floating_status_label->setText(message);
            QWidget* holder = parentWidget();
            if (!holder) throw std::runtime_error("The status bar has no window to float the label over");
            const QRect screen_rect = holder->window()->geometry();
            // The label is placed relative to its parent, so only the window's size counts. In a
            // 1000 x 700 window, a text 200 wide and 16 high gives x = 762, y = 674 and a size of
            // 210 x 21, ending 28 pixels from the right edge and 5 from the bottom.
            floating_status_label->setGeometry(screen_rect.width() - msg_width - 38,
                                               screen_rect.height() - msg_height - 10, msg_width + 10,
                                               msg_height + 5);
            const QColor color = palette().color(QPalette::Window);
            floating_status_label->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3)")
                                                     .arg(QString::number(color.red()), QString::number(color.green()),
                                                          QString::number(color.blue())));
            floating_status_label->show();
        } catch (...) {
            // The text may already be set when a later step throws; left there, has_messages would
            // go on reporting it.
            if (floating_status_label) {
                floating_status_label->setText(QString());
                floating_status_label->hide();
            }
            use_floating_label = false;
            if (vantoracore::CoreDef::DEBUG())
                vantoracore::log_manager_glbl().get_logger().warning(
                    QStringLiteral("Could not display floating status label"), true);
        }
    }
    // Not an else: the handler above switches the flag off so that a failed floating message lands
    // in the status label.
    if (!use_floating_label) {
        status_label->setText(message);
        if (!message.isEmpty()) show();
    }
    if (!message.isEmpty()) set_timer_to_hide(msecs);
}

void VNTStatusBar::set_timer_to_hide(int msecs) {
    if (!app_status) return;
    try {
        time_to_hide = clock().addMSecs(msecs);
        // A running timer keeps its interval. With 5000 ms messages at 0 s and 3 s, the deadline
        // moves to 8 s, the tick at 5 s is too early and the one at 10 s hides the bar.
        if (!hide_status_bar_timer->isActive()) hide_status_bar_timer->start(msecs);
    } catch (...) {
        clear_messages_and_hide();
    }
}

void VNTStatusBar::_on_status_bar_timer() {
    // A slot: nothing may reach Qt.
    run_guarded([this] {
        if (!time_to_hide || clock() >= *time_to_hide) {
            clear_messages_and_hide();
            hide_status_bar_timer->stop();
        }
    });
}

void VNTStatusBar::clearMessage() {
    QStatusBar::clearMessage();
    status_label->setText(QString());
}

void VNTStatusBar::clear_messages_and_hide() {
    clearMessage();
    status_label->setText(QString());
    hide();
    if (floating_status_label) {
        floating_status_label->setText(QString());
        floating_status_label->hide();
    }
}

// Goes by text, not visibility: a floating label hidden by a click still counts until its text is
// cleared.
bool VNTStatusBar::has_messages() const {
    if (!currentMessage().isEmpty()) return true;
    if (!status_label->text().isEmpty()) return true;
    return floating_status_label && !floating_status_label->text().isEmpty();
}
