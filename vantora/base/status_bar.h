#pragma once
// The main window's status bar: hidden while it has nothing to say, shown by a message, hidden again at
// the first tick of its hide timer at or after the latest message's deadline. Besides the temporary
// message it has a label of its own and a label floating over the window's bottom right corner.
//
// showMessage and clearMessage replace QStatusBar's, which are not virtual: call them through a
// VNTStatusBar*.
#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class AppState;

class VNTFloatingLabel : public QLabel {
    Q_OBJECT
public:
    explicit VNTFloatingLabel(QWidget* parent);

protected:
    // A click hides the label; text and timer stay.
    void mousePressEvent(QMouseEvent* event) override;
};

class VNTStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit VNTStatusBar(QWidget* parent = nullptr);
    ~VNTStatusBar() override;

    AppState* app_status = nullptr;
    QLabel* status_label = nullptr;
    // A child of the bar's parent (the main window), so it lies over the window's content.
    QPointer<VNTFloatingLabel> floating_status_label;
    QFontMetrics floating_status_font_metrics;
    std::unique_ptr<QTimer> hide_status_bar_timer;
    std::optional<QDateTime> time_to_hide;  // absent until the first deadline is armed
    // "Now" for the deadlines; tests replace it to move time without sleeping.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // Virtual from here down so a test bar can watch what it is given.
    virtual void showMessage(const QString& message, int msecs);
    virtual void showMessage2(const QString& message, int msecs, bool use_floating_label = true);
    void clearMessage();

    // Moves the deadline and starts the timer when idle; any failure clears and hides at once.
    // Returns at once while the bar belongs to no context.
    void set_timer_to_hide(int msecs);
    void clear_messages_and_hide();
    bool has_messages() const;

public Q_SLOTS:
    void _on_status_bar_timer();
};
