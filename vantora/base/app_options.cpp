/*
 * Gives typed access to the application's options file, with a fallback for each value that can't
 * be read. Getters turn a failed read into a default or an empty optional, so callers needn't
 * catch anything from it. Setters turn values into text and save at once, some through
 * set_and_save, which restores the in-memory value if saving fails. Dates are stored as decimal
 * seconds since the epoch, and app_options_glbl hands out the one shared, initialised instance.
 */
#include "base/app_options.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <charconv>
#include <cmath>

namespace {

// Serves both as the name compared with the running application's and as the folder name, which
// keeps the two branches of get_default_config_dir in agreement.
const QString kAppName = QStringLiteral("Vantora AI");

// Seconds since the epoch of 0001-01-01 and 9999-12-31 23:59:59.999999 UTC: dates outside read as none.
constexpr double kMinSeconds = -62135596800.0;
// The upper bound is exclusive: it is the first second of the year 10000, so 9999-12-31
// 23:59:59.999999 still passes.
constexpr double kMaxSeconds = 253402300800.0;

}  // namespace

AppConf::AppConf() = default;

// Qt puts a set organization name into its per-application path, so that branch is taken only when
// the name is empty; otherwise the two folders would differ.
QString AppConf::get_default_config_dir() const {
    // Once the application carries its names this is Qt's own per-application folder; before that (early
    // callers, tests) the same folder is derived from the generic one, so both agree.
    if (QCoreApplication::instance() && QCoreApplication::applicationName() == kAppName &&
        QCoreApplication::organizationName().isEmpty()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (!dir.isEmpty()) return QDir::cleanPath(dir);
    }
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QLatin1Char('/') + kAppName);
}

QString AppConf::get_conf_file_name() const { return QStringLiteral("app.conf"); }

bool AppConf::get_bool(const char* section, const char* key, bool fallback) const {
    try {
        return _get<bool>(QString::fromLatin1(section), QString::fromLatin1(key));
    } catch (...) {
        return fallback;
    }
}

std::optional<AppDateTime> AppConf::get_date(const char* key) const {
    try {
        const double seconds = _get<double>(QStringLiteral("last_check_dates"), QString::fromLatin1(key));
        // This check must come before the integer cast below, which is undefined for NaN or a
        // value out of range. Within the bounds the microseconds stay near 2.5e17 at most, which
        // fits 64 bits.
        if (!std::isfinite(seconds) || seconds < kMinSeconds || seconds >= kMaxSeconds) return std::nullopt;
        // Nearest microsecond, ties to even: the text written for a date reads back to the same moment.
        const double micros = std::nearbyint(seconds * 1e6);
        return AppDateTime(std::chrono::microseconds(static_cast<std::int64_t>(micros)));
    } catch (...) {
        return std::nullopt;
    }
}

// Writes the shortest plain decimal that reads back as the same double, independent of locale and
// without an exponent. A count of 1700000000500000 microseconds gives 1700000000.5, and a whole
// second gets ".0" appended, as in 1700000000.0.
QString AppConf::date_text(AppDateTime value) {
    const double seconds = static_cast<double>(value.time_since_epoch().count()) / 1e6;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, r.ptr - buf);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Changes the value in memory, then saves, and undoes the change if saving throws.
void AppConf::set_and_save(const QString& section, const QString& key, const QString& text) {
    vantoracore::IniData& conf = config();
    const bool had_section = conf.has_section(section);
    // Stays empty when the key was absent, which differs from a key holding empty text. The
    // rollback needs that difference: an old value is put back, a new key is removed, and a new
    // section is dropped whole.
    std::optional<QString> old;
    if (had_section && conf.has_option(section, key)) old = conf.get(section, key);
    if (!had_section) conf.add_section(section);
    conf.set(section, key, text);
    try {
        _save();
    } catch (...) {
        // The file kept its old content; so does what the getters read.
        if (old)
            conf.set(section, key, *old);
        else if (had_section)
            conf.remove_option(section, key);
        else
            conf.remove_section(section);
        // Passed on after the rollback, so the caller still learns that nothing was saved.
        throw;
    }
}

bool AppConf::help__development_mode() const { return get_bool("help", "development_mode", false); }

// Empty means no readable choice is stored, which a caller can tell apart from a stored false.
std::optional<bool> AppConf::display_welcome_dialog() const {
    try {
        return _get<bool>(QStringLiteral("general"), QStringLiteral("display_welcome_dialog"));
    } catch (...) {
        return std::nullopt;
    }
}

void AppConf::set_display_welcome_dialog(bool value) {
    set_and_save(QStringLiteral("general"), QStringLiteral("display_welcome_dialog"),
                 value ? QStringLiteral("True") : QStringLiteral("False"));
}

int AppConf::gpt__max_words() const {
    try {
        return _get<int>(QStringLiteral("gpt"), QStringLiteral("max_words"));
    } catch (...) {
        // Stands in when the stored number is missing or can't be read as an int.
        return 250;
    }
}

bool AppConf::gpt__advanced_on() const { return get_bool("gpt", "advanced_on", false); }

void AppConf::set_gpt__advanced_on(bool value) {
    set_and_save(QStringLiteral("gpt"), QStringLiteral("advanced_on"),
                 value ? QStringLiteral("True") : QStringLiteral("False"));
}

std::optional<AppDateTime> AppConf::last_check_dates__tutorial() const { return get_date("tutorial"); }

void AppConf::set_last_check_dates__tutorial(AppDateTime value) {
    set_and_save(QStringLiteral("last_check_dates"), QStringLiteral("tutorial"), date_text(value));
}

std::optional<AppDateTime> AppConf::last_check_dates__node_version() const { return get_date("node_version"); }

void AppConf::set_last_check_dates__node_version(AppDateTime value) {
    set_and_save(QStringLiteral("last_check_dates"), QStringLiteral("node_version"), date_text(value));
}

// Defaults to true, so a missing or unreadable entry keeps the warning on.
bool AppConf::confirmation_settings__warn_for_unsaved_while_closing() const {
    return get_bool("confirmation_settings", "warn_for_unsaved_while_closing", true);
}

void AppConf::set_confirmation_settings__warn_for_unsaved_while_closing(bool value) {
    _save_value(QStringLiteral("confirmation_settings"), QStringLiteral("warn_for_unsaved_while_closing"),
                value ? QStringLiteral("True") : QStringLiteral("False"));
}

// Also on by default: the reminder goes away only once a false has been stored.
bool AppConf::confirmation_settings__remind_how_k8s_terminal_works() const {
    return get_bool("confirmation_settings", "remind_how_k8s_terminal_works", true);
}

void AppConf::set_confirmation_settings__remind_how_k8s_terminal_works(bool value) {
    _save_value(QStringLiteral("confirmation_settings"), QStringLiteral("remind_how_k8s_terminal_works"),
                value ? QStringLiteral("True") : QStringLiteral("False"));
}

// Empty stored text counts as no region, the same as a missing key.
std::optional<QString> AppConf::cloud__last_region_key() const {
    try {
        QString text = _get<QString>(QStringLiteral("cloud"), QStringLiteral("last_region_key"));
        if (text.isEmpty()) return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

// An empty value never equals the current one, because the getter reports empty text as none, so
// it is written each time.
void AppConf::set_cloud__last_region_key(const QString& value) {
    const std::optional<QString> current = cloud__last_region_key();
    if (current && *current == value) return;  // each write rewrites the whole file
    _save_value(QStringLiteral("cloud"), QStringLiteral("last_region_key"), value);
}

// The static's initialiser runs once, even with several threads calling, and init() finishes
// before a caller gets the object. As it is never deleted, code running during shutdown can still
// use it.
AppConf& app_options_glbl() {
    static AppConf* conf = [] {
        auto* c = new AppConf();  // lives until the process ends
        c->init();
        return c;
    }();
    return *conf;
}
