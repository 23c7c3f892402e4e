#pragma once
// Errors thrown by the core layer: one exception type carrying a Python-style kind.
#include <QString>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantoracore {

enum class ErrorKind {
    ValueError, KeyError, TypeError, IndexError, ZeroDivisionError, SyntaxError, TimeoutError,
    FileNotFoundError, PermissionError, OSError, ModuleNotFoundError, NotConfigured, Protocol, Internal
};

QString error_kind_name(ErrorKind kind);

class CoreError : public std::runtime_error {
public:
    // what() = "<type_name>: <message>"; the backtrace is captured at construction (i.e. when thrown).
    CoreError(ErrorKind kind, QString message, QString details = {});

    ErrorKind kind() const { return m_kind; }
    QString type_name() const { return error_kind_name(m_kind); }
    QString message() const { return m_message; }
    QString details() const { return m_details; }
    // Symbolised frames of the throw site, best effort.
    const std::vector<std::string>& backtrace() const { return m_backtrace; }

private:
    ErrorKind m_kind;
    QString m_message;
    QString m_details;
    std::vector<std::string> m_backtrace;
};

// A lock not taken in time. Thrown without a message where callers expect a bare time-out.
class TimeoutError : public CoreError {
public:
    explicit TimeoutError(QString message = {}) : CoreError(ErrorKind::TimeoutError, std::move(message)) {}
};

}  // namespace vantoracore
