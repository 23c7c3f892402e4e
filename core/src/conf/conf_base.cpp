#include "vantoracore/locks.h"
#include "vantoracore/conf.h"

#include "vantoracore/files.h"
#include "vantoracore/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sys/stat.h>

namespace vantoracore {

namespace {

// Settings locks say why they timed out.
class Locker : public TimedLocker {
public:
    explicit Locker(QMutex& m) : TimedLocker(m, QStringLiteral("Settings are busy")) {}
};

// What _save_value stores so that reading gives the text back: "%" is written "%%".
QString escape_percent(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return out;
}

}  // namespace

ConfBase::ConfBase() = default;
ConfBase::~ConfBase() = default;

void ConfBase::init() {
    const QString path = QDir::cleanPath(get_default_config_dir() + QLatin1Char('/') + get_conf_file_name());
    Locker w(m_write_lock);
    m_path = path;
    m_had_unreadable_lines = false;
    m_backup_done = false;
    m_unreadable_file = false;
    QFile f(path);
    if (!f.exists()) {
        m_config.clear();
        return;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        m_unreadable_file = true;
        m_config.clear();
        log_manager_glbl().get_logger().warning(
            QStringLiteral("Could not read the settings file %1: %2; it will not be overwritten").arg(path, f.errorString()));
        return;
    }
    std::vector<IniData::ParseIssue> issues;
    m_config = IniData::parse(f.readAll(), &issues);
    m_had_unreadable_lines = !issues.empty();
    for (const IniData::ParseIssue& issue : issues)
        log_manager_glbl().get_logger().warning(
            QStringLiteral("Skipped line %1 of the settings file %2: %3").arg(QString::number(issue.line_number), path, issue.kind));
}

QString ConfBase::path_locked() const {
    if (!m_path.isEmpty()) return m_path;
    return QDir::cleanPath(get_default_config_dir() + QLatin1Char('/') + get_conf_file_name());
}

QString ConfBase::conf_file_path() const {
    Locker w(m_write_lock);
    return path_locked();
}

QString ConfBase::get_conf_text() const { return QString::fromUtf8(m_config.to_bytes()); }

void ConfBase::write_locked() {
    const QString path = path_locked();
    if (m_unreadable_file)
        throw CoreError(ErrorKind::OSError,
                        QStringLiteral("The settings file %1 could not be read, so it is not overwritten").arg(path));
    const QString dir = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(dir)) {
        if (!QDir().mkpath(dir))
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(dir));
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    if (m_had_unreadable_lines && !m_backup_done) {
        // The rewrite drops the lines we could not read: keep the file as it was beside it.
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) AtomicFile::write(path + QStringLiteral(".bak"), old.readAll(), 0600);
        m_backup_done = true;
    }
    AtomicFile::write(path, m_config.to_bytes(), 0600);
}

void ConfBase::_save() {
    Locker w(m_write_lock);
    write_locked();
}

void ConfBase::_save_value(const QString& section, const QString& key, const QString& text) {
    _update_value(section, key, [&](const std::optional<QString>&) { return text; });
}

QString ConfBase::_update_value(const QString& section, const QString& key,
                                const std::function<QString(const std::optional<QString>&)>& fn) {
    Locker w(m_write_lock);
    const bool had_section = m_config.has_section(section);
    std::optional<QString> old_raw;
    if (had_section && m_config.options(section).contains(key.trimmed().toLower())) old_raw = m_config.get(section, key);
    std::optional<QString> current;
    try {
        current = _get_text(section, key);
    } catch (const TimeoutError&) {
        throw;
    } catch (const CoreError&) {
    }
    const QString text = fn(current);
    if (!had_section) m_config.add_section(section);
    m_config.set(section, key, escape_percent(text));
    try {
        write_locked();
    } catch (...) {
        if (old_raw)
            m_config.set(section, key, *old_raw);
        else if (had_section)
            m_config.remove_option(section, key);
        else
            m_config.remove_section(section);
        throw;
    }
    return text;
}

void ConfBase::_remove_value(const QString& section, const QString& key) {
    Locker w(m_write_lock);
    if (!m_config.has_section(section) || !m_config.options(section).contains(key.trimmed().toLower())) return;
    const std::optional<QString> old_raw = m_config.get(section, key);
    m_config.remove_option(section, key);
    try {
        write_locked();
    } catch (...) {
        if (old_raw) m_config.set(section, key, *old_raw);
        throw;
    }
}

QString ConfBase::_get_text(const QString& section, const QString& key) const {
    if (!m_config.has_section(section))
        throw CoreError(ErrorKind::KeyError, QStringLiteral("No section [%1] in the settings file").arg(section));
    const std::optional<QString> raw = m_config.get(section, key);
    if (!raw)
        throw CoreError(ErrorKind::KeyError,
                        QStringLiteral("No setting %1 in section [%2] of the settings file").arg(key, section));

    // configparser's basic interpolation: "%%" is "%", "%(name)s" is another key of the section. Each key is
    // expanded once (references fan out), and every character written counts against one budget, so a short
    // text of nested references is refused at once instead of growing without end.
    struct Expanded {
        QString text;
        int height = 0;  // levels of references below it: reused deeper, it must still fit under the depth limit
    };
    QHash<QString, Expanded> expanded;
    qint64 written = 0;
    const auto too_large = [&] {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Setting %1 in section [%2] expands to more than %3 characters")
                                                   .arg(key, section, QString::number(kMaxExpandedChars)));
    };
    const auto append = [&](QString& out, QStringView part) {
        written += part.size();
        if (written > kMaxExpandedChars || out.size() + part.size() > kMaxExpandedChars) too_large();
        out += part;
    };
    const auto too_deep = [&] {
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("Setting %1 in section [%2] refers to itself too deeply").arg(key, section));
    };
    std::function<Expanded(const QString&, int)> interpolate = [&](const QString& text, int depth) -> Expanded {
        if (depth > 10) too_deep();
        QString out;
        int height = 0;
        int plain = 0;  // start of the text not yet written
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('%')) continue;
            append(out, QStringView(text).mid(plain, i - plain));
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('%')) {
                append(out, u"%");
                plain = ++i + 1;
                continue;
            }
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('(')) {
                const int close = text.indexOf(QStringLiteral(")s"), i + 2);
                if (close > i + 2) {
                    const QString ref = text.mid(i + 2, close - i - 2);
                    const QString ref_key = ref.trimmed().toLower();
                    auto done = expanded.constFind(ref_key);
                    if (done == expanded.cend()) {
                        const std::optional<QString> ref_raw = m_config.get(section, ref);
                        if (!ref_raw)
                            throw CoreError(ErrorKind::ValueError,
                                            QStringLiteral("Setting %1 in section [%2] refers to a missing setting").arg(key, section));
                        done = expanded.insert(ref_key, interpolate(*ref_raw, depth + 1));
                    } else if (depth + 1 + done->height > 10) {
                        too_deep();
                    }
                    height = std::max(height, done->height + 1);
                    append(out, done->text);
                    i = close + 1;
                    plain = i + 1;
                    continue;
                }
            }
            throw CoreError(ErrorKind::ValueError,
                            QStringLiteral("Setting %1 in section [%2] has a lone '%' (write '%%')").arg(key, section));
        }
        append(out, QStringView(text).mid(plain));
        return {out, height};
    };
    return interpolate(*raw, 1).text;
}

void ConfBase::throw_conversion(const QString& section, const QString& key, const char* type) const {
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Setting %1 in section [%2] is not a valid %3")
                                               .arg(key, section, QString::fromLatin1(type)));
}

std::optional<bool> ConfBase::parse_bool(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("off"))
        return false;
    return std::nullopt;
}

std::optional<long long> ConfBase::parse_integer(const QString& text) {
    static const QRegularExpression re(QStringLiteral(R"(^[+-]?[0-9]+(?:_[0-9]+)*$)"));
    QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return std::nullopt;
    t.remove(QLatin1Char('_'));
    bool ok = false;
    const long long v = t.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<double> ConfBase::parse_double(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^[+-]?(?:[0-9]+(?:_[0-9]+)*(?:\.(?:[0-9]+(?:_[0-9]+)*)?)?|\.[0-9]+(?:_[0-9]+)*)(?:[eE][+-]?[0-9]+(?:_[0-9]+)*)?$)"));
    QString t = text.trimmed();
    const QString lower = t.toLower();
    const bool negative = lower.startsWith(QLatin1Char('-'));
    QString word = lower;
    if (word.startsWith(QLatin1Char('-')) || word.startsWith(QLatin1Char('+'))) word.remove(0, 1);
    if (word == QLatin1String("inf") || word == QLatin1String("infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == QLatin1String("nan")) return std::nan("");
    if (!re.match(t).hasMatch()) return std::nullopt;
    t.remove(QLatin1Char('_'));
    if (t.startsWith(QLatin1Char('+'))) t.remove(0, 1);
    const QByteArray b = t.toLatin1();
    double v = 0;
    const auto res = std::from_chars(b.constData(), b.constData() + b.size(), v);
    if (res.ec == std::errc::result_out_of_range) {  // as Python: overflow is inf, underflow is zero
        if (lower.contains(QStringLiteral("e-"))) return negative ? -0.0 : 0.0;
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (res.ec != std::errc() || res.ptr != b.constData() + b.size()) return std::nullopt;
    return v;
}

bool ConfBase::get_bool_or(const QString& section, const QString& key, bool fallback) const {
    try {
        return _get<bool>(section, key);
    } catch (const TimeoutError&) {
        throw;
    } catch (const CoreError&) {
        return fallback;
    }
}

qint64 ConfBase::get_int_or(const QString& section, const QString& key, qint64 fallback) const {
    try {
        return _get<qint64>(section, key);
    } catch (const TimeoutError&) {
        throw;
    } catch (const CoreError&) {
        return fallback;
    }
}

std::optional<QString> ConfBase::get_text_opt(const QString& section, const QString& key) const {
    try {
        return _get<QString>(section, key);
    } catch (const TimeoutError&) {
        throw;
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

QString ConfBase::bool_text(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace vantoracore
