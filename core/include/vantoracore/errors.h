#pragma once
// Errors thrown by the core layer: one exception type carrying a Python-style kind.
#include <QString>
#include <memory>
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
    // what() = "<type_name>: <message>"; the backtrace is captured at construction (i.e. when thrown) and named
    // when first asked for: code that throws and catches as control flow pays only for the frames.
    CoreError(ErrorKind kind, QString message, QString details = {});

    ErrorKind kind() const { return m_kind; }
    QString type_name() const { return error_kind_name(m_kind); }
    QString message() const { return m_message; }
    QString details() const { return m_details; }
    // Symbolised frames of the throw site, best effort.
    const std::vector<std::string>& backtrace() const;

private:
    struct Trace;
    ErrorKind m_kind;
    QString m_message;
    QString m_details;
    std::shared_ptr<Trace> m_trace;  // shared by the copies a throw makes
};

// A lock not taken in time. Thrown without a message where callers expect a bare time-out.
class TimeoutError : public CoreError {
public:
    explicit TimeoutError(QString message = {}) : CoreError(ErrorKind::TimeoutError, std::move(message)) {}
};

}  // namespace vantoracore
