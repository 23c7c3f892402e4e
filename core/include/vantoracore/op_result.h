#pragma once
// The outcome of a core operation: success, error or unknown, with texts for the user and details for the log.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <vector>

namespace vantoracore {

enum class OPResultErrorCode { ACCESS_DENIED, NOT_CONFIGURED, WEBS_ERROR, TIMEOUT, UNAUTHORIZED, NOT_FOUND, BUSY,
                               USER_INPUT, UNSUPPORTED, PROTOCOL, INTERNAL };

QString op_result_error_code_name(OPResultErrorCode code);
std::optional<OPResultErrorCode> op_result_error_code_from_name(const QString& name);

struct ExcOpts {
    bool exc_msg_in_details_only = false;
};

struct OPResult {
    bool success = false, error = false, user_error = false, warning = false, is_unauthorized = false;
    QString status = QStringLiteral("unknown");  // "unknown" | "success" | "error"
    std::optional<QString> msg, details;
    QStringList msgs;
    std::optional<OPResultErrorCode> error_code;

    static OPResult unknown();
    static OPResult ok(std::optional<QString> msg = {});
    static OPResult fail(QString msg, std::optional<QString> details = {},
                         OPResultErrorCode code = OPResultErrorCode::INTERNAL);
    static OPResult user_fail(QString msg);
    // Error result from an exception: the trace goes to details, ": <what>" is appended to msg
    // unless exc_msg_in_details_only.
    static OPResult from_exception(QString msg, std::exception_ptr ex = std::current_exception(), ExcOpts opts = {});
    // "success" or "error" set the flags accordingly; anything else reads back as unknown.
    static OPResult with_status(std::optional<QString> msg, std::optional<QString> details, QString status);

    bool is_unknown() const { return !success && !error; }
    OPResult& add_warning(QString text);
    QString msgs_text() const;
    QJsonObject to_json() const;
    static OPResult from_json(const QString& text);  // never throws: bad text gives an error result
};

struct Err {
    // Type and message of the exception (demangled), CoreError details, nested exceptions and,
    // in debug mode, the backtrace captured when a CoreError was thrown.
    static QString get_err_traceback(std::exception_ptr ex = std::current_exception());
};

}  // namespace vantoracore

namespace vantoracore {

// Results that carry a value beside their outcome: a list, a new item's id, one item (absent on error).
template <class T>
struct ListResult {
    std::vector<T> items;
    OPResult op_result;
};

struct IdResult {
    QString id;
    OPResult op_result;
};

template <class T>
struct ItemResult {
    std::optional<T> item;
    OPResult op_result;
};

}  // namespace vantoracore
