#pragma once
// Logging over spdlog: a rotating file, warnings mirrored to stderr, secrets redacted.
#include <QString>
#include <exception>
#include <memory>

namespace vantoracore {

class Logger {
public:
    enum class Level { Debug, Info, Warning, Error };
    // exc_info appends the trace of the exception being handled.
    void debug(const QString& text, bool exc_info = false);
    void info(const QString& text, bool exc_info = false);
    void warning(const QString& text, bool exc_info = false);
    void error(const QString& text, bool exc_info = false);
    void log(Level level, const QString& text, std::exception_ptr ex);
};

class LogManager {
public:
    LogManager();
    ~LogManager();
    // Never fails: until configured, or when the file cannot be opened, lines go to stderr.
    Logger& get_logger();
    void configure(const QString& log_path, bool debug);
    QString log_path() const;
    QString redact(QString text) const;
    void add_secret(const QString& secret);
    void flush();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
    Logger m_logger;
    friend class Logger;
};

LogManager& log_manager_glbl();

}  // namespace vantoracore
