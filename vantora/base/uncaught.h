#pragma once
// The one place an exception that reached a slot, timer, handler or job body ends up: Qt must never see it.
//
// While an UncaughtExcHook exists (the launcher makes one right after the application object), every such
// exception is logged with "Error occurred." and its trace and shown in an error box on the GUI thread,
// parented to the main window once start-up has set it. Without a hook it is only logged.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QThread;
namespace vantoracore {
class Logger;
}

// Hands ex to the hook (with the thread line when called off the GUI thread), or logs it. Never throws.
void report_uncaught_exception(std::exception_ptr ex) noexcept;

// Runs f; anything it throws goes to report_uncaught_exception instead of into Qt.
template <typename F>
void run_guarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        report_uncaught_exception(std::current_exception());
    }
}

class UncaughtExcHook : public QObject {
    Q_OBJECT
public:
    // What a thread hands over for an exception that escaped it.
    struct ThreadExcArgs {
        std::exception_ptr exc;
        std::optional<QString> thread;  // the thread's description
    };
    // The error box; tests replace it. Default: MsgBox(parent).error(err_msg, details).
    using BoxFn = std::function<void(QWidget* parent, const QString& err_msg, const QString& details)>;

    // Installs itself as the process's hook (and std::terminate's handler); the destructor withdraws it.
    // Create it on the GUI thread.
    explicit UncaughtExcHook(QObject* parent = nullptr);
    ~UncaughtExcHook() override;

    vantoracore::Logger* logger = nullptr;
    QPointer<QWidget> parent_window;
    BoxFn styled_box;

    // Logs "Error occurred." with the trace and has the box shown on the GUI thread: at once when called
    // there (returns after the box is closed), queued otherwise. Never throws.
    void exception_hook(std::exception_ptr ex, const std::optional<QString>& thread = std::nullopt) noexcept;
    void exception_hook_thread(const ThreadExcArgs& args) noexcept;

    // "<Type>: <text>", the type demangled (a core error gives its kind, e.g. "KeyError").
    static QString error_message(std::exception_ptr ex);
    // The trace: a header line, the throw site's frames where known (outermost first), and the closing
    // line "<Type>: <text>"; every line ends with a line break. A nested cause comes first.
    static QString format_traceback(std::exception_ptr ex);
    static QString describe_thread(QThread* thread);

Q_SIGNALS:
    void _exception_caught(const QString& err_msg, const QString& details);

public Q_SLOTS:
    void show_exception_box(const QString& err_msg, const QString& details);
};

// The installed hook, or none.
UncaughtExcHook* qt_exception_hook();
