#pragma once
// How much of a source a worksheet loads: the technique (All, Top, Bottom, Random) and the size, in rows or per cent.
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_types.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

namespace vantoracore {

class SamplingSettings {  // value; one thread at a time
public:
    QString sampling_technique = QStringLiteral("Top");  // All | Top | Random | Bottom (input case-insensitive)
    std::optional<double> sample_size_app = 10000;
    int sample_size_app_percentage = 100;
    std::optional<qint64> sample_size_node, total_rows, total_size_in_bytes;
    std::optional<VNTEng> engine;
    bool run_steps_only_on_cloud = false;

    SamplingSettings();
    SamplingSettings(std::optional<qint64> total_rows, std::optional<double> sample_size_app,
                     std::optional<qint64> sample_size_node, std::optional<qint64> total_size_in_bytes);
    static SamplingSettings create_default_instance();

    // "All" makes the percentage 100 and, with a known total, the rows the total. ValueError for an unknown name.
    void change_with_sampling_technique(const QString& technique);
    // Clamped to 1..100; with a known total the rows become ceil(total * p / 100), at least 1.
    void change_with_percentage(int percentage);
    // Rows clamped to 1..total (when known); with a known total the percentage becomes ceil(rows * 100 / total),
    // 1..100, whatever the flag (kept for the callers, which pass false from the panels).
    void change_with_sample_size_app(double rows, bool update_percentage);
    // None means all rows; clamp_to_total limits a count to the known total.
    void change_with_sample_size_node(std::optional<qint64> rows, bool clamp_to_total);

    std::shared_ptr<EngConf> create_eng_conf() const;  // the engine, AUTO when none is chosen
    bool operator==(const SamplingSettings& o) const;
    bool operator!=(const SamplingSettings& o) const { return !(*this == o); }

    QJsonObject to_dict() const;
    static SamplingSettings from_dict(const QJsonObject& d);  // missing keys keep their defaults

    // "All", "Top", "Bottom", "Random" from any case; empty when unknown.
    static QString normalize_technique(const QString& technique);
};

// What a load actually samples, after the precedence: the connection's own method and size, then the
// worksheet's settings, then the defaults.
struct SamplingPlan {
    QString technique;  // "All" | "Top" | "Bottom" | "Random"
    qint64 rows = 0;    // rows to keep (== total for All)
};

// The connection as the application reads it: an application row count (sample_size_app) takes the place of
// the worker's (sample_size), so a source read here holds the sample chosen for the application. Without one,
// sample_size stays the count.
ConnConfPtr app_read_of(const ConnConf& conn);

// rows for a source of `total` rows; never more than total, at least 1 when total > 0.
SamplingPlan resolve_sampling(const ConnConf* conn_conf, const SamplingSettings& settings, qint64 total);

// Sources read for the application by a worker (worker files, buckets, databases) go one way: the worker holds
// held_read_of's rows and the application keeps app_sampling of them.
//
// The connection as the worker reads it: every row (technique "All", no count), or the rows the connection names
// for the worker (sample_size) by the load's technique, raised to the rows the application's sample asks for so
// that the worker never holds fewer rows than the worksheet shows. A sample asked as a percentage of a total not
// yet known, or "All", needs every row.
ConnConfPtr held_read_of(const ConnConf& conn, const SamplingSettings& settings);
// The application's sample of the `held` rows the worker holds: the connection's technique and application row
// count (sample_size_app), else the worksheet's settings.
SamplingPlan app_sampling(const ConnConf& conn, const SamplingSettings& settings, qint64 held);
// The rows the application's sample asks for before any source is read; none for every row or a percentage of
// a total not yet known.
std::optional<qint64> asked_rows(const ConnConf& conn, const SamplingSettings& settings);

// The SELECT that samples frame table `table_ref` (ordered by `order_key`, the row position) down to the plan.
// Row counts and the RANDOM seed are written as integers, the one place where DuckDB takes no parameter.
QString sampling_sql(const SamplingPlan& plan, const QString& table_ref, const QString& select_list,
                     const QString& order_key, qint64 total, const QString& ws_uuid);

// The RANDOM seed derived from a worksheet id: the same worksheet samples the same rows again.
qint64 sampling_seed(const QString& ws_uuid);

}  // namespace vantoracore
