#include "base/uncaught.h"

#include "base/message_box.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace {

std::atomic<UncaughtExcHook*> g_hook{nullptr};
std::terminate_handler g_previous_terminate = nullptr;

void write_stderr(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QString demangled_current_type() {
    std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return QStringLiteral("unknown exception");
    int status = 0;
    char* dem = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    QString name = (status == 0 && dem) ? QString::fromUtf8(dem) : QString::fromUtf8(t->name());
    std::free(dem);
    return name;
}

struct ErrorParts {
    QString type;
    QString text;
    QStringList frames;  // outermost first
    QString details;
    std::exception_ptr cause;
};

ErrorParts parts_of(std::exception_ptr ex) {
    ErrorParts p;
    try {
        std::rethrow_exception(ex);
    } catch (const vantoracore::CoreError& e) {
        p.type = e.type_name();
        p.text = e.message();
        p.details = e.details();
        for (auto it = e.backtrace().rbegin(); it != e.backtrace().rend(); ++it)
            p.frames << QString::fromStdString(*it);
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            p.cause = std::current_exception();
        }
    } catch (const std::exception& e) {
        p.type = demangled_current_type();
        p.text = QString::fromUtf8(e.what());
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            p.cause = std::current_exception();
        }
    } catch (...) {
        p.type = demangled_current_type();
    }
    return p;
}

// `frames`: the backtrace's frames too (the log's record); a box shows the rest only.
QString format_one(std::exception_ptr ex, int depth, bool frames = true) {
    const ErrorParts p = parts_of(ex);
    QString out;
    if (p.cause && depth < 16) {
        out += format_one(p.cause, depth + 1, frames);
        out += QStringLiteral("\nThe above exception was the direct cause of the following exception:\n\n");
    }
    out += QStringLiteral("Traceback (most recent call last):\n");
    if (frames)
        for (const QString& f : p.frames) out += QStringLiteral("  at ") + f + QLatin1Char('\n');
    if (!p.details.isEmpty()) out += p.details + QLatin1Char('\n');
    out += p.type + QStringLiteral(": ") + p.text + QLatin1Char('\n');
    return out;
}

bool on_gui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

[[noreturn]] void terminate_handler() {
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true)) {
        try {
            auto& mgr = vantoracore::log_manager_glbl();
            mgr.get_logger().log(vantoracore::Logger::Level::Error, QStringLiteral("Error occurred."),
                                 std::current_exception());
            mgr.flush();
        } catch (...) {
            std::fputs("Error occurred.\n", stderr);
        }
    }
    // The default handler names the exception on stderr before it aborts.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

UncaughtExcHook* qt_exception_hook() { return g_hook.load(); }

UncaughtExcHook::UncaughtExcHook(QObject* parent) : QObject(parent) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    g_hook.store(this);
    std::terminate_handler previous = std::set_terminate(&terminate_handler);
    if (previous != &terminate_handler) g_previous_terminate = previous;
    connect(this, &UncaughtExcHook::_exception_caught, this, &UncaughtExcHook::show_exception_box);
    parent_window = nullptr;
    styled_box = [](QWidget* parent, const QString& err_msg, const QString& details) {
        MsgBox(parent).error(err_msg, {.details = details});
    };
}

UncaughtExcHook::~UncaughtExcHook() {
    UncaughtExcHook* self = this;
    g_hook.compare_exchange_strong(self, nullptr);
}

QString UncaughtExcHook::error_message(std::exception_ptr ex) {
    const ErrorParts p = parts_of(ex);
    return p.type + QStringLiteral(": ") + p.text;
}

QString UncaughtExcHook::format_traceback(std::exception_ptr ex) { return ex ? format_one(ex, 0) : QString(); }

QString UncaughtExcHook::describe_thread(QThread* thread) {
    if (!thread) return QStringLiteral("<unknown thread>");
    const QString cls = QString::fromLatin1(thread->metaObject()->className());
    const QString name = thread->objectName();
    const QString addr = QStringLiteral("0x%1").arg(quintptr(thread), 0, 16);
    return name.isEmpty() ? QStringLiteral("<%1 at %2>").arg(cls, addr)
                          : QStringLiteral("<%1(%2) at %3>").arg(cls, name, addr);
}

void UncaughtExcHook::exception_hook(std::exception_ptr ex, const std::optional<QString>& thread) noexcept {
    try {
        if (!logger) throw std::runtime_error("no logger");
        // The frames go to the log, never to the box.
        logger->log(vantoracore::Logger::Level::Error, QStringLiteral("Error occurred.\n") + format_traceback(ex), nullptr);
        QString details;
        details += ex ? format_one(ex, 0, false) : QString();
        if (thread) details += QStringLiteral("\nException occurred in thread: ") + *thread;
        const QString err_msg = error_message(ex);
        Q_EMIT _exception_caught(err_msg, details);
    } catch (const std::exception& e) {
        write_stderr(QStringLiteral("Error occurred while handling previous error. %1\n").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        write_stderr(QStringLiteral("Error occurred while handling previous error. %1\n").arg(demangled_current_type()));
    }
}

void UncaughtExcHook::exception_hook_thread(const ThreadExcArgs& args) noexcept {
    try {
        exception_hook(args.exc, args.thread);
    } catch (...) {
        // exception_hook lets nothing out; this is the record's own last resort.
        write_stderr(QStringLiteral("Error occurred while handling uncaught thread. Exception: %1\nThread exc args:\n%2\n")
                         .arg(demangled_current_type(), args.thread.value_or(QStringLiteral("None"))));
    }
}

void UncaughtExcHook::show_exception_box(const QString& err_msg, const QString& details) {
    // Widgets need a QApplication; without one the text goes where a console user sees it.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        write_stderr(QStringLiteral("Error occurred. %1\nDetails: %2\n").arg(err_msg, details));
        return;
    }
    try {
        if (!styled_box) throw std::runtime_error("no error box");
        styled_box(parent_window.data(), err_msg, details);
        return;
    } catch (const std::exception& e) {
        write_stderr(QStringLiteral("Error occurred while displaying previous error. %1\n").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        write_stderr(QStringLiteral("Error occurred while displaying previous error. %1\n").arg(demangled_current_type()));
    }
    // The plain box. Whatever it throws stays here: fed back into the hook it could loop without end.
    try {
        QMessageBox box;
        box.setText(err_msg);
        box.setIcon(QMessageBox::Warning);
        box.setDetailedText(details);
        box.exec();
    } catch (...) {
        write_stderr(QStringLiteral("Could not display the error box: %1\n").arg(err_msg));
    }
}

void report_uncaught_exception(std::exception_ptr ex) noexcept {
    try {
        if (UncaughtExcHook* hook = qt_exception_hook()) {
            if (on_gui_thread())
                hook->exception_hook(ex);
            else
                hook->exception_hook_thread({ex, UncaughtExcHook::describe_thread(QThread::currentThread())});
            return;
        }
        vantoracore::log_manager_glbl().get_logger().log(vantoracore::Logger::Level::Error,
                                                         QStringLiteral("Error occurred."), ex);
    } catch (...) {
        std::fputs("Error occurred.\n", stderr);
    }
}
