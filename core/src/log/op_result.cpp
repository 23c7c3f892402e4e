/*
 * Builds the results that operations hand back and converts them to and from JSON. ok and fail set
 * flags, status text and message together; user_fail and from_exception refine what fail returns,
 * and with_status picks between the two from a status text. Exceptions become details through a
 * recursive walk that prints nested causes below the error they led to. Reading JSON rebuilds the
 * result through with_status first and then overwrites single flags, so that order has to stay.
 */
#include "vantoracore/op_result.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"

#include <QJsonDocument>
#include <QJsonArray>

#include <cxxabi.h>
#include <typeinfo>

namespace vantoracore {

namespace {

// An enum value is the index into this table, so its order has to follow OPResultErrorCode:
// TIMEOUT, at index 3, names the code with value 3. The texts also travel in JSON, where a renamed
// entry would no longer be recognised.
const char* const kCodeNames[] = {"ACCESS_DENIED", "NOT_CONFIGURED", "WEBS_ERROR", "TIMEOUT", "UNAUTHORIZED",
                                  "NOT_FOUND", "BUSY", "USER_INPUT", "UNSUPPORTED", "PROTOCOL", "INTERNAL"};

// Works only inside a catch handler, where the runtime knows the current exception.
QString demangled_current_type() {
    std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return QStringLiteral("unknown exception");
    int status = 0;
    // The null buffer makes __cxa_demangle allocate the text with malloc, hence the free below; on
    // failure dem is null, which free accepts, and the mangled name is used.
    char* dem = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    QString name = (status == 0 && dem) ? QString::fromUtf8(dem) : QString::fromUtf8(t->name());
    std::free(dem);
    return name;
}

// An exception_ptr can be inspected only by rethrowing it, so each level throws and catches again,
// then recurses into the cause. Depth counts from 0: levels 0 to 16 are printed and anything
// deeper is dropped.
void describe(std::exception_ptr ex, QStringList& lines, int depth) {
    if (!ex || depth > 16) return;
    try {
        std::rethrow_exception(ex);
    } catch (const CoreError& e) {
        lines << QStringLiteral("%1: %2").arg(e.type_name(), e.message());
        if (!e.details().isEmpty()) lines << e.details();
        if (CoreDef::DEBUG()) {
            for (const auto& frame : e.backtrace()) lines << QStringLiteral("  at ") + QString::fromStdString(frame);
        }
        try {
            // Does nothing when e carries no cause; otherwise the cause is thrown into the inner
            // catch, where current_exception refers to it and not to e.
            std::rethrow_if_nested(e);
        } catch (...) {
            lines << QStringLiteral("Caused by:");
            describe(std::current_exception(), lines, depth + 1);
        }
    } catch (const std::exception& e) {
        lines << QStringLiteral("%1: %2").arg(demangled_current_type(), QString::fromUtf8(e.what()));
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            lines << QStringLiteral("Caused by:");
            describe(std::current_exception(), lines, depth + 1);
        }
    } catch (...) {
        lines << demangled_current_type();
    }
}

QString exception_what(std::exception_ptr ex) {
    if (!ex) return {};
    try {
        std::rethrow_exception(ex);
    } catch (const CoreError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

QString op_result_error_code_name(OPResultErrorCode code) {
    return QString::fromLatin1(kCodeNames[static_cast<int>(code)]);
}

std::optional<OPResultErrorCode> op_result_error_code_from_name(const QString& name) {
    for (int i = 0; i < int(std::size(kCodeNames)); ++i)
        if (name == QLatin1String(kCodeNames[i])) return static_cast<OPResultErrorCode>(i);
    return std::nullopt;
}

OPResult OPResult::unknown() { return OPResult{}; }

OPResult OPResult::ok(std::optional<QString> msg) {
    OPResult r;
    r.success = true;
    r.status = QStringLiteral("success");
    r.msg = std::move(msg);
    return r;
}

OPResult OPResult::fail(QString msg, std::optional<QString> details, OPResultErrorCode code) {
    OPResult r;
    r.error = true;
    r.status = QStringLiteral("error");
    r.msg = std::move(msg);
    r.details = std::move(details);
    r.error_code = code;
    r.is_unauthorized = code == OPResultErrorCode::UNAUTHORIZED;
    return r;
}

OPResult OPResult::user_fail(QString msg) {
    OPResult r = fail(std::move(msg), std::nullopt, OPResultErrorCode::USER_INPUT);
    r.user_error = true;
    return r;
}

// The details get the full traceback, the message only the outermost text: "Save failed" with
// "disk full" becomes "Save failed: disk full", and an empty message becomes "disk full".
OPResult OPResult::from_exception(QString msg, std::exception_ptr ex, ExcOpts opts) {
    OPResult r = fail(std::move(msg), Err::get_err_traceback(ex));
    if (!opts.exc_msg_in_details_only && ex) {
        const QString what = exception_what(ex);
        if (!what.isEmpty()) r.msg = (r.msg->isEmpty() ? what : *r.msg + QStringLiteral(": ") + what);
    }
    if (ex) {
        try {
            std::rethrow_exception(ex);
        } catch (const CoreError& e) {
            // Kinds other than these three keep the code that fail set.
            if (e.kind() == ErrorKind::TimeoutError) r.error_code = OPResultErrorCode::TIMEOUT;
            if (e.kind() == ErrorKind::FileNotFoundError) r.error_code = OPResultErrorCode::NOT_FOUND;
            if (e.kind() == ErrorKind::NotConfigured) r.error_code = OPResultErrorCode::NOT_CONFIGURED;
        } catch (...) {
        }
    }
    return r;
}

// A status other than the two known texts is not stored; the result keeps the default one.
OPResult OPResult::with_status(std::optional<QString> msg, std::optional<QString> details, QString status) {
    OPResult r;
    if (status == QLatin1String("success")) {
        r = ok(std::move(msg));
        r.details = std::move(details);
    } else if (status == QLatin1String("error")) {
        r = fail(msg.value_or(QString()), std::move(details));
        // fail takes a plain string, so an absent message became an empty one; the reset keeps the
        // two apart, and to_json then leaves the key out.
        if (!msg) r.msg.reset();
    } else {
        r.msg = std::move(msg);
        r.details = std::move(details);
    }
    return r;
}

OPResult& OPResult::add_warning(QString text) {
    warning = true;
    msgs << std::move(text);
    return *this;
}

QString OPResult::msgs_text() const { return msgs.join(QLatin1Char('\n')); }

QJsonObject OPResult::to_json() const {
    QJsonObject o;
    // success and error are not written as such: from_json derives them from this text.
    o[QStringLiteral("status")] = status;
    o[QStringLiteral("user_error")] = user_error;
    o[QStringLiteral("warning")] = warning;
    o[QStringLiteral("is_unauthorized")] = is_unauthorized;
    if (msg) o[QStringLiteral("msg")] = *msg;
    if (details) o[QStringLiteral("details")] = *details;
    if (!msgs.isEmpty()) o[QStringLiteral("msgs")] = QJsonArray::fromStringList(msgs);
    if (error_code) o[QStringLiteral("error_code")] = op_result_error_code_name(*error_code);
    return o;
}

OPResult OPResult::from_json(const QString& text) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return fail(QStringLiteral("Could not read the operation result"), perr.errorString(),
                    OPResultErrorCode::PROTOCOL);
    const QJsonObject o = doc.object();
    std::optional<QString> m, d;
    if (o.contains(QStringLiteral("msg"))) m = o.value(QStringLiteral("msg")).toString();
    if (o.contains(QStringLiteral("details"))) d = o.value(QStringLiteral("details")).toString();
    OPResult r = with_status(m, d, o.value(QStringLiteral("status")).toString());
    r.user_error = o.value(QStringLiteral("user_error")).toBool();
    r.warning = o.value(QStringLiteral("warning")).toBool();
    r.is_unauthorized = o.value(QStringLiteral("is_unauthorized")).toBool();
    for (const auto& v : o.value(QStringLiteral("msgs")).toArray()) r.msgs << v.toString();
    // An unknown name leaves error_code unset. With no key at all, an error keeps the code from
    // fail, and any other result ends up with none.
    if (o.contains(QStringLiteral("error_code")))
        r.error_code = op_result_error_code_from_name(o.value(QStringLiteral("error_code")).toString());
    else if (!r.error)
        r.error_code.reset();
    return r;
}

QString Err::get_err_traceback(std::exception_ptr ex) {
    if (!ex) return {};
    QStringList lines{QStringLiteral("Traceback:")};
    describe(ex, lines, 0);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace vantoracore
