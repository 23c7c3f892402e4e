/*
 * Routes log text through masking to a spdlog logger that can be replaced while the program runs.
 * Each Logger call ends in Logger::log, which drops debug text when debugging is off, appends a
 * traceback if given an exception, redacts the result and writes it. LogManager starts on stderr,
 * and configure() swaps in a rotating file plus stderr. One read-write lock guards the logger
 * pointer, the path and the list of secrets.
 */
#include "vantoracore/log.h"

#include "vantoracore/core_def.h"
#include "vantoracore/op_result.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace vantoracore {

struct LogManager::Impl {
    mutable QReadWriteLock lock;
    // Shared ownership lets a thread finish writing to the old logger after configure() has
    // replaced it.
    std::shared_ptr<spdlog::logger> logger;
    QString path;
    QStringList secrets;
};

namespace {

std::shared_ptr<spdlog::logger> make_stderr_logger() {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto l = std::make_shared<spdlog::logger>("vantora", sink);
    l->set_pattern("%Y-%m-%d %H:%M:%S.%e %l [%t] %v");
    l->set_level(spdlog::level::debug);
    return l;
}

spdlog::level::level_enum to_spd(Logger::Level level) {
    switch (level) {
    case Logger::Level::Debug: return spdlog::level::debug;
    case Logger::Level::Info: return spdlog::level::info;
    case Logger::Level::Warning: return spdlog::level::warn;
    case Logger::Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

}  // namespace

// Installing a stderr logger at once means messages logged before configure() still appear.
LogManager::LogManager() : d(std::make_unique<Impl>()) { d->logger = make_stderr_logger(); }
LogManager::~LogManager() {
    if (d->logger) d->logger->flush();
}

Logger& LogManager::get_logger() { return m_logger; }

void LogManager::configure(const QString& log_path, bool debug) {
    // This flag, not the spdlog level, decides whether debug lines pass: the loggers built here
    // accept debug level either way.
    CoreDef::set_debug(debug);
    // The new logger is built before the lock is taken, so other threads keep logging through the
    // old one during the file work.
    std::shared_ptr<spdlog::logger> logger;
    try {
        QDir().mkpath(QFileInfo(log_path).absolutePath());
        // Rotates at 5 * 1024 * 1024 = 5242880 bytes and keeps up to three older files beside the
        // current one.
        auto file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_path.toStdString(),
                                                                                5 * 1024 * 1024, 3);
        file_sink->set_level(spdlog::level::debug);
        auto err_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        // Debug and info lines go to the file only; warnings and errors reach stderr as well.
        err_sink->set_level(spdlog::level::warn);
        logger = std::make_shared<spdlog::logger>("vantora", spdlog::sinks_init_list{file_sink, err_sink});
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %l [%t] %v");
        logger->set_level(spdlog::level::debug);
        // Less severe lines may sit in the buffer until a warning, an error or an explicit flush.
        logger->flush_on(spdlog::level::warn);
    } catch (const std::exception& e) {
        // A failure to open the file is reported on stderr instead of being thrown to the caller.
        logger = make_stderr_logger();
        logger->warn("Could not open the log file: {}", e.what());
    }
    QWriteLocker lk(&d->lock);
    // Pushes out lines still buffered in the old logger before it is let go.
    if (d->logger) d->logger->flush();
    d->logger = std::move(logger);
    d->path = log_path;
}

QString LogManager::log_path() const {
    QReadLocker lk(&d->lock);
    return d->path;
}

void LogManager::add_secret(const QString& secret) {
    if (secret.size() < 4) return;  // too short to mask without mangling ordinary text
    QWriteLocker lk(&d->lock);
    if (!d->secrets.contains(secret)) d->secrets << secret;
}

// Applies the general patterns first, then the registered secrets as exact, case-sensitive text.
// It works on its own copy of the text.
QString LogManager::redact(QString text) const {
    // The value ends at whitespace, an ampersand, a semicolon, a comma or a quote, so
    // "token=abc&x=1" becomes "token=***&x=1". The patterns are static so that they are built
    // once.
    static const QRegularExpression kv(
        QStringLiteral(R"(((?:password|passwd|pwd|token|secret|aws_secret_access_key|aws_session_token)\s*[=:]\s*)([^\s&;,'"]+))"),
        QRegularExpression::CaseInsensitiveOption);
    // The optional second word covers a scheme followed by its credential: "Authorization: Bearer
    // abc" becomes "Authorization: ***".
    static const QRegularExpression auth(QStringLiteral(R"((Authorization:\s*)(\S+(?:\s+\S+)?))"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Masks only the password between the colon and the at sign, leaving scheme, user and host
    // readable.
    static const QRegularExpression userinfo(QStringLiteral(R"((\w+://[^/\s:@]+:)([^@\s/]+)(@))"));
    static const QRegularExpression aws_key(QStringLiteral(R"(\b(AKIA|ASIA)[A-Z0-9]{16}\b)"));
    text.replace(kv, QStringLiteral("\\1***"));
    text.replace(auth, QStringLiteral("\\1***"));
    text.replace(userinfo, QStringLiteral("\\1***\\3"));
    text.replace(aws_key, QStringLiteral("***"));
    // Taken only now because the patterns above touch no shared state. It is a read lock, so
    // threads can redact in parallel.
    QReadLocker lk(&d->lock);
    for (const QString& s : d->secrets) text.replace(s, QStringLiteral("***"));
    return text;
}

void LogManager::flush() {
    QReadLocker lk(&d->lock);
    if (d->logger) d->logger->flush();
}

// With exc_info set, call this from inside a catch block; elsewhere current_exception() is null
// and no traceback is added.
void Logger::debug(const QString& text, bool exc_info) {
    if (!CoreDef::DEBUG()) return;
    log(Level::Debug, text, exc_info ? std::current_exception() : nullptr);
}
void Logger::info(const QString& text, bool exc_info) {
    log(Level::Info, text, exc_info ? std::current_exception() : nullptr);
}
void Logger::warning(const QString& text, bool exc_info) {
    log(Level::Warning, text, exc_info ? std::current_exception() : nullptr);
}
void Logger::error(const QString& text, bool exc_info) {
    log(Level::Error, text, exc_info ? std::current_exception() : nullptr);
}

void Logger::log(Level level, const QString& text, std::exception_ptr ex) {
    if (level == Level::Debug && !CoreDef::DEBUG()) return;
    LogManager& mgr = log_manager_glbl();
    QString line = text;
    // The traceback is joined on before redaction so that its text is masked too.
    if (ex) line += QLatin1Char('\n') + Err::get_err_traceback(ex);
    line = mgr.redact(line);
    std::shared_ptr<spdlog::logger> logger;
    {
        // Held just long enough to copy the pointer, so a slow write does not block configure().
        // redact() has already released its own read lock by this point.
        QReadLocker lk(&mgr.d->lock);
        logger = mgr.d->logger;
    }
    // The text is passed as an argument, not as the format, so braces in a message are printed as
    // they stand.
    if (logger) logger->log(to_spd(level), "{}", line.toStdString());
}

LogManager& log_manager_glbl() {
    // Kept to the end of the process, never destroyed: a job still running while static objects go at exit (a
    // refresh of the workers signing in) logs through it, and a destroyed lock hung that exit for good. Its file
    // is flushed at exit instead.
    static LogManager* instance = [] {
        auto* m = new LogManager;
        // By the time this handler runs the instance is set, so the nested call simply returns it.
        std::atexit([] { log_manager_glbl().flush(); });
        return m;
    }();
    return *instance;
}

}  // namespace vantoracore
