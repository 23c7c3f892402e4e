/*
 * Turns a user's sampling choice into a row count, a technique and the SELECT that fetches those
 * rows. SamplingSettings holds the choice, keeps its row count and percentage in step once the
 * total is known, and travels as JSON. resolve_sampling merges it with a connection's own values,
 * which come first, into a SamplingPlan, and sampling_sql writes that plan as a query. A
 * connection carries two counts, sample_size and sample_size_app; the helpers after
 * resolve_sampling swap the second in for the first on a clone, so one resolver serves both and
 * the caller's connection stays as it was.
 */
#include "vantoracore/sampling.h"

#include "vantoracore/errors.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vantoracore {

namespace {

// For 33 % of 250: 2 * 33 = 66 from the full hundreds, (50 * 33 + 99) / 100 = 17 from the rest, so
// 83, which is 82.5 rounded up.
qint64 ceil_percent(qint64 total, int percentage) {
    // ceil(total * p / 100) in integers, split so that no product can overflow: large totals stay exact.
    return total / 100 * percentage + ((total % 100) * percentage + 99) / 100;
}

}  // namespace

SamplingSettings::SamplingSettings() = default;

SamplingSettings::SamplingSettings(std::optional<qint64> total, std::optional<double> app, std::optional<qint64> node,
                                   std::optional<qint64> bytes)
    : sample_size_app(app), sample_size_node(node), total_rows(total), total_size_in_bytes(bytes) {}

SamplingSettings SamplingSettings::create_default_instance() { return SamplingSettings(); }

// Ignores case and outer spaces, so " top " gives "Top". An empty result means unknown: the setter
// and from_dict throw on it, while resolve_sampling moves on to its next source.
QString SamplingSettings::normalize_technique(const QString& technique) {
    const QString t = technique.trimmed().toLower();
    if (t == QLatin1String("all")) return QStringLiteral("All");
    if (t == QLatin1String("top")) return QStringLiteral("Top");
    if (t == QLatin1String("bottom")) return QStringLiteral("Bottom");
    if (t == QLatin1String("random")) return QStringLiteral("Random");
    return {};
}

void SamplingSettings::change_with_sampling_technique(const QString& technique) {
    const QString t = normalize_technique(technique);
    if (t.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown sampling technique"));
    sampling_technique = t;
    if (t == QLatin1String("All")) {
        sample_size_app_percentage = 100;
        if (total_rows) sample_size_app = static_cast<double>(*total_rows);
    }
}

// Without a known total only the percentage is stored; resolve_sampling applies it later to the
// total it is given.
void SamplingSettings::change_with_percentage(int percentage) {
    sample_size_app_percentage = std::clamp(percentage, 1, 100);
    if (total_rows && *total_rows > 0)
        sample_size_app = static_cast<double>(std::max<qint64>(1, ceil_percent(*total_rows, sample_size_app_percentage)));
}

void SamplingSettings::change_with_sample_size_app(double rows, bool) {
    double r = std::isfinite(rows) ? std::ceil(rows) : 1.0;
    r = std::max(1.0, r);
    if (total_rows && *total_rows > 0) r = std::min(r, static_cast<double>(*total_rows));
    sample_size_app = r;
    // The percentage always follows the rows: a panel that shows both never shows a stale one. It is the nearest
    // whole percentage (at least 1), so "~ N %" reads as the share it stands for.
    if (total_rows && *total_rows > 0) {
        // 10 of 3000 rows is 0.33 %, which rounds to 0 and is raised to 1. The count itself stays
        // 10, and resolve_sampling uses it rather than 1 % (30 rows), because both the total and
        // the count are known.
        const double pct = std::round(r * 100.0 / static_cast<double>(*total_rows));
        sample_size_app_percentage = static_cast<int>(std::clamp(pct, 1.0, 100.0));
    }
}

// No value removes the node's count altogether, whereas zero or a negative one becomes 1.
void SamplingSettings::change_with_sample_size_node(std::optional<qint64> rows, bool clamp_to_total) {
    if (!rows) {
        sample_size_node.reset();
        return;
    }
    qint64 r = std::max<qint64>(1, *rows);
    if (clamp_to_total && total_rows && *total_rows > 0) r = std::min(r, *total_rows);
    sample_size_node = r;
}

std::shared_ptr<EngConf> SamplingSettings::create_eng_conf() const {
    return std::make_shared<EngConf>(engine.value_or(VNTEng::AUTO));
}

bool SamplingSettings::operator==(const SamplingSettings& o) const {
    return sampling_technique == o.sampling_technique && sample_size_app == o.sample_size_app &&
           sample_size_app_percentage == o.sample_size_app_percentage && sample_size_node == o.sample_size_node &&
           total_rows == o.total_rows && total_size_in_bytes == o.total_size_in_bytes && engine == o.engine &&
           run_steps_only_on_cloud == o.run_steps_only_on_cloud;
}

QJsonObject SamplingSettings::to_dict() const {
    QJsonObject d;
    d.insert(QStringLiteral("sampling_technique"), sampling_technique);
    d.insert(QStringLiteral("sample_size_app"), sample_size_app ? QJsonValue(*sample_size_app) : QJsonValue());
    d.insert(QStringLiteral("sample_size_app_percentage"), sample_size_app_percentage);
    // Unset values are written as explicit nulls, which from_dict reads as "clear". Counts pass
    // through a double, so they are exact up to 2^53.
    auto opt = [](const std::optional<qint64>& v) { return v ? QJsonValue(static_cast<double>(*v)) : QJsonValue(); };
    d.insert(QStringLiteral("sample_size_node"), opt(sample_size_node));
    d.insert(QStringLiteral("total_rows"), opt(total_rows));
    d.insert(QStringLiteral("total_size_in_bytes"), opt(total_size_in_bytes));
    d.insert(QStringLiteral("engine"), engine ? QJsonValue(vnt_eng_name(*engine)) : QJsonValue());
    d.insert(QStringLiteral("run_steps_only_on_cloud"), run_steps_only_on_cloud);
    return d;
}

SamplingSettings SamplingSettings::from_dict(const QJsonObject& d) {
    SamplingSettings s;
    // A missing key yields an undefined value, neither number nor null, so the field keeps its
    // default; only an explicit null clears it.
    auto opt_int = [&](const char* key, std::optional<qint64>& out) {
        const QJsonValue v = d.value(QLatin1String(key));
        if (v.isDouble()) out = static_cast<qint64>(v.toDouble());
        else if (v.isNull()) out.reset();
    };
    if (d.contains(QStringLiteral("sampling_technique"))) {
        const QString t = normalize_technique(d.value(QStringLiteral("sampling_technique")).toString());
        if (t.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown sampling technique"));
        s.sampling_technique = t;
    }
    const QJsonValue app = d.value(QStringLiteral("sample_size_app"));
    if (app.isDouble()) s.sample_size_app = app.toDouble();
    else if (app.isNull()) s.sample_size_app.reset();
    if (d.value(QStringLiteral("sample_size_app_percentage")).isDouble())
        s.sample_size_app_percentage = std::clamp(d.value(QStringLiteral("sample_size_app_percentage")).toInt(), 1, 100);
    opt_int("sample_size_node", s.sample_size_node);
    opt_int("total_rows", s.total_rows);
    opt_int("total_size_in_bytes", s.total_size_in_bytes);
    const QJsonValue eng = d.value(QStringLiteral("engine"));
    if (eng.isString()) s.engine = vnt_eng_from_name(eng.toString());
    s.run_steps_only_on_cloud = d.value(QStringLiteral("run_steps_only_on_cloud")).toBool(false);
    return s;
}

// Falls back to the connection's sample_size when it has no application count, unlike app_view_of,
// which then leaves the count empty.
ConnConfPtr app_read_of(const ConnConf& conn) {
    ConnConfPtr view = conn.clone();
    if (conn.sample_size_app) view->sample_size = conn.sample_size_app;
    return view;
}

SamplingPlan resolve_sampling(const ConnConf* conn, const SamplingSettings& settings, qint64 total) {
    SamplingPlan plan;
    total = std::max<qint64>(0, total);
    QString technique;
    // A method the connection names but normalize_technique doesn't know is passed over like an
    // absent one, without an error.
    if (conn && conn->sampling_method) technique = SamplingSettings::normalize_technique(*conn->sampling_method);
    if (technique.isEmpty()) technique = SamplingSettings::normalize_technique(settings.sampling_technique);
    if (technique.isEmpty()) technique = QStringLiteral("Top");
    plan.technique = technique;

    // The first match wins: the connection's count, a percentage below 100 while total or count is
    // missing, then the settings' count. If none applies, all rows are taken. With 25 % and no
    // stored total, a source of 1000 rows gives 250.
    qint64 rows = total;
    if (technique != QLatin1String("All")) {
        if (conn && conn->sample_size) {
            rows = *conn->sample_size;
        } else if (settings.sample_size_app_percentage < 100 && !(settings.total_rows && settings.sample_size_app)) {
            // A percentage chosen before the total was known.
            rows = ceil_percent(total, settings.sample_size_app_percentage);
        } else if (settings.sample_size_app) {
            // Compared as doubles before the cast, since converting a double beyond qint64's range
            // is undefined. A fraction rounds up: 2.3 asks for 3 rows.
            const double r = std::ceil(*settings.sample_size_app);
            rows = r >= static_cast<double>(total) ? total : static_cast<qint64>(r);
        }
        // A source that has rows yields at least one, even for a count of 0; an empty source stays
        // at 0.
        if (total > 0) rows = std::max<qint64>(1, rows);
    }
    plan.rows = std::clamp<qint64>(rows, 0, total);
    // A sample that covers the source needs no filter, so sampling_sql then writes a plain SELECT.
    // An empty source ends here too, as 0 equals 0.
    if (plan.rows == total) plan.technique = QStringLiteral("All");
    return plan;
}

namespace {

// The connection as the application samples it: its own application row count in place of the worker's.
ConnConfPtr app_view_of(const ConnConf& conn) {
    ConnConfPtr view = conn.clone();
    // Copied even when empty: the worker's count must not stand in for the application's, so the
    // settings decide instead.
    view->sample_size = conn.sample_size_app;
    return view;
}

}  // namespace

std::optional<qint64> asked_rows(const ConnConf& conn, const SamplingSettings& settings) {
    // Resolved against two sources larger than any count: a count asked comes out the same from both, while "All"
    // and a percentage of a total not yet known follow the source's size.
    constexpr qint64 kLarge = std::numeric_limits<qint64>::max() / 4;
    const ConnConfPtr view = app_view_of(conn);
    // A count of 500 gives 500 against both sizes and is returned; 10 % gives two different
    // counts, hence no value.
    const SamplingPlan a = resolve_sampling(view.get(), settings, kLarge);
    const SamplingPlan b = resolve_sampling(view.get(), settings, kLarge / 2);
    if (a.technique == QLatin1String("All") || a.rows != b.rows) return std::nullopt;
    return a.rows;
}

// Widens the read so that the rows held cover both counts: 1000 for the connection and 5000 for
// the application read 5000, while 200 for the application still reads 1000. If either side has no
// fixed count, everything is read. app_sampling then cuts the application's share out of what is
// held.
ConnConfPtr held_read_of(const ConnConf& conn, const SamplingSettings& settings) {
    ConnConfPtr out = conn.clone();
    const std::optional<qint64> asked = asked_rows(conn, settings);
    if (!conn.sample_size || !asked) {
        out->sampling_method = QStringLiteral("All");
        out->sample_size.reset();
        return out;
    }
    if (!out->sampling_method || SamplingSettings::normalize_technique(*out->sampling_method).isEmpty())
        out->sampling_method = settings.sampling_technique;
    out->sample_size = std::max(*conn.sample_size, *asked);
    return out;
}

// The rows held act as the total, so the plan can't ask for more than was read: with 150 held, a
// count of 200 becomes "All" with 150 rows.
SamplingPlan app_sampling(const ConnConf& conn, const SamplingSettings& settings, qint64 held) {
    return resolve_sampling(app_view_of(conn).get(), settings, held);
}

// Depends on the id alone, so the same id repeats the same random draw. Clearing the top bit keeps
// the seed within 0 to 2^31 - 1.
qint64 sampling_seed(const QString& ws_uuid) {
    const QByteArray h = QCryptographicHash::hash(ws_uuid.toUtf8(), QCryptographicHash::Sha256);
    quint32 v = 0;
    // The cast to quint8 matters where char is signed: a byte such as 0xF0 would otherwise extend
    // to a negative value and set all higher bits.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<quint8>(h[i]);
    return static_cast<qint64>(v & 0x7fffffffU);
}

// Top and Bottom compare order_key with row counts, so they return exactly plan.rows rows only if
// the key numbers the rows from 0 without gaps. For 200 of 1000 rows, Bottom keeps keys from 800
// on. The table, columns and key are inserted as given, so they must arrive already quoted. No
// statement has an ORDER BY, so a caller that needs an order must add it.
QString sampling_sql(const SamplingPlan& plan, const QString& table_ref, const QString& select_list,
                     const QString& order_key, qint64 total, const QString& ws_uuid) {
    const QString n = QString::number(plan.rows);
    if (plan.technique == QLatin1String("Top"))
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 < %4").arg(select_list, table_ref, order_key, n);
    if (plan.technique == QLatin1String("Bottom"))
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 >= %4")
            .arg(select_list, table_ref, order_key, QString::number(std::max<qint64>(0, total - plan.rows)));
    // The sample draws keys and the outer SELECT fetches their rows, so the key must be unique or
    // more than plan.rows rows come back. One arg() call fills all places at once; chained calls
    // would also replace a "%1" inside a column name.
    if (plan.technique == QLatin1String("Random"))
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (SELECT %3 FROM %2 USING SAMPLE reservoir(%4 ROWS) REPEATABLE (%5))")
            .arg(select_list, table_ref, order_key, n, QString::number(sampling_seed(ws_uuid)));
    return QStringLiteral("SELECT %1 FROM %2").arg(select_list, table_ref);
}

}  // namespace vantoracore
