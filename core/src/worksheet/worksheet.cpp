/*
 * Holds the state of one worksheet behind a single timed lock and turns its view and activity
 * records into JSON and back. Getters return values taken under the lock, so callers go on working
 * without it. Two counters report change: one rises when the frame or the steps are replaced, the
 * other when the column views are. A step run notes the first counter at its start and publishes
 * only if it has not moved, so a new setter that changes frame or steps must raise it too.
 */
#include "vantoracore/locks.h"
#include "vantoracore/worksheet.h"

#include "vantoracore/errors.h"

#include <QJsonValue>
#include <QUuid>

namespace vantoracore {

namespace {

using Locker = TimedLocker;

const char* state_name(ActivityState s) {
    switch (s) {
    case ActivityState::SUCCESS: return "SUCCESS";
    case ActivityState::ERROR: return "ERROR";
    case ActivityState::WARNING: return "WARNING";
    case ActivityState::INFO: return "INFO";
    }
    // Reached only by a value outside the enum; such an entry is written as INFO so that the
    // record still saves.
    return "INFO";
}

// Matches the exact upper case names written by state_name(). Other text gives no state, and no
// substitute is chosen.
std::optional<ActivityState> state_from(const QString& s) {
    if (s == QLatin1String("SUCCESS")) return ActivityState::SUCCESS;
    if (s == QLatin1String("ERROR")) return ActivityState::ERROR;
    if (s == QLatin1String("WARNING")) return ActivityState::WARNING;
    if (s == QLatin1String("INFO")) return ActivityState::INFO;
    return std::nullopt;
}

}  // namespace

// ---- records

QJsonObject ColViewStat::to_dict() const {
    QJsonObject d;
    d.insert(QStringLiteral("col_name"), col_name);
    d.insert(QStringLiteral("view_index"), view_index);
    d.insert(QStringLiteral("is_hidden"), is_hidden);
    d.insert(QStringLiteral("is_selected"), is_selected);
    d.insert(QStringLiteral("select_order"), select_order);
    d.insert(QStringLiteral("width"), width);
    return d;
}

ColViewStat ColViewStat::from_dict(const QJsonObject& d) {
    ColViewStat s;
    s.col_name = d.value(QStringLiteral("col_name")).toString();
    s.view_index = d.value(QStringLiteral("view_index")).toInt();
    s.is_hidden = d.value(QStringLiteral("is_hidden")).toBool();
    s.is_selected = d.value(QStringLiteral("is_selected")).toBool();
    // Defaults to -1 because 0 could be a real position: a record without this key must not read
    // as selected first.
    s.select_order = d.value(QStringLiteral("select_order")).toInt(-1);
    s.width = d.value(QStringLiteral("width")).toInt();
    return s;
}

bool ActivityLog::belongs_to(const QString& username) const {
    // An entry without a user belongs to nobody, not even to an empty name.
    return activity_username && *activity_username == username;
}

QJsonObject ActivityLog::to_dict() const {
    QJsonObject d;
    d.insert(QStringLiteral("activity_text"), activity_text);
    // Written in UTC with milliseconds. A missing time becomes JSON null, so the key is still
    // there, and from_dict() takes only strings, so null reads back as missing.
    d.insert(QStringLiteral("log_time"), log_time ? QJsonValue(log_time->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue());
    d.insert(QStringLiteral("activity_username"), activity_username ? QJsonValue(*activity_username) : QJsonValue());
    d.insert(QStringLiteral("activity_state"),
             activity_state ? QJsonValue(QLatin1String(state_name(*activity_state))) : QJsonValue());
    d.insert(QStringLiteral("is_comment"), is_comment);
    d.insert(QStringLiteral("is_sys_log"), is_sys_log);
    return d;
}

ActivityLog ActivityLog::from_dict(const QJsonObject& d) {
    ActivityLog a;
    a.activity_text = d.value(QStringLiteral("activity_text")).toString();
    if (d.value(QStringLiteral("log_time")).isString()) {
        QDateTime t = QDateTime::fromString(d.value(QStringLiteral("log_time")).toString(), Qt::ISODateWithMs);
        // Text that does not parse leaves the time unset instead of storing an invalid date.
        if (t.isValid()) a.log_time = t;
    }
    if (d.value(QStringLiteral("activity_username")).isString())
        a.activity_username = d.value(QStringLiteral("activity_username")).toString();
    if (d.value(QStringLiteral("activity_state")).isString())
        a.activity_state = state_from(d.value(QStringLiteral("activity_state")).toString());
    a.is_comment = d.value(QStringLiteral("is_comment")).toBool();
    a.is_sys_log = d.value(QStringLiteral("is_sys_log")).toBool();
    return a;
}

// ---- Worksheet

Worksheet::Worksheet() : m_ws_uuid(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

DataFrame Worksheet::df() const {
    Locker l(m_mutex);
    return m_df;
}

// Replaces the frame alone; steps and column views stay as they are. The counter rises under the
// same lock, so a run that started on the old frame finds the change and drops its result.
void Worksheet::set_df(DataFrame df) {
    Locker l(m_mutex);
    m_df = std::move(df);
    ++m_generation;
}

DataFrame Worksheet::original_df() const {
    Locker l(m_mutex);
    return m_original_df;
}

QString Worksheet::ws_uuid() const {
    Locker l(m_mutex);
    return m_ws_uuid;
}

// Reads without the lock, which is enough to ask whether something changed. To pair a generation
// with its frame, read both in one hold of m_mutex, as run_step_list() does.
quint64 Worksheet::generation() const { return m_generation.load(); }

qint64 Worksheet::row_count() const {
    Locker l(m_mutex);
    return m_df.is_valid() ? m_df.row_count() : 0;
}

std::vector<Step> Worksheet::step_list() const {
    Locker l(m_mutex);
    return m_step_list;
}

void Worksheet::set_step_list(std::vector<Step> steps) {
    Locker l(m_mutex);
    m_step_list = std::move(steps);
    // Raised although the frame is the same, because a run in progress would otherwise overwrite
    // the new list with one built from the old.
    ++m_generation;
}

std::vector<ColViewStat> Worksheet::col_view_stat_list() const {
    Locker l(m_mutex);
    return m_col_view_stat_list;
}

void Worksheet::set_col_view_stat_list(std::vector<ColViewStat> list) {
    Locker l(m_mutex);
    m_col_view_stat_list = std::move(list);
    // Counted apart from the generation, so hiding or resizing a column does not throw away cached
    // column statistics.
    ++m_view_changes;
}

// The sum moves when either counter does: generation 5 with 2 view changes gives 7, and one more
// view change gives 8. Compare it for equality only, as it does not tell which of the two moved.
quint64 Worksheet::view_revision() const { return m_generation.load() + m_view_changes.load(); }

SamplingSettings Worksheet::sampling_settings() const {
    Locker l(m_mutex);
    return m_sampling_settings;
}

void Worksheet::set_sampling_settings(const SamplingSettings& settings) {
    Locker l(m_mutex);
    m_sampling_settings = settings;
}

std::vector<ActivityLog> Worksheet::activity_log_list() const {
    Locker l(m_mutex);
    return m_activity_log_list;
}

// Takes the first load step that has a connection, passing over those without. The caller gets a
// clone and can change it without touching the one in the step. The pointer is empty when there is
// none.
ConnConfPtr Worksheet::load_step_conn_conf() const {
    Locker l(m_mutex);
    for (const Step& s : m_step_list)
        if (Step::is_load_step(s.step_type))
            if (const ConnConfPtr c = s.conn_conf()) return c->clone();
    return {};
}

std::optional<Step> Worksheet::export_data_step() const {
    Locker l(m_mutex);
    return m_export_data_step;
}

void Worksheet::set_export_data_step(std::optional<Step> step) {
    Locker l(m_mutex);
    m_export_data_step = std::move(step);
}

std::optional<Step> Worksheet::build_model_step() const {
    Locker l(m_mutex);
    return m_build_model_step;
}

void Worksheet::set_build_model_step(std::optional<Step> step) {
    Locker l(m_mutex);
    m_build_model_step = std::move(step);
}

QString Worksheet::get_activity_text(bool use_markdown) const {
    // Works on a copy of the log, so formatting does not hold the lock. A missing time or user
    // leaves its place blank and the line is still written.
    const std::vector<ActivityLog> list = activity_log_list();
    QStringList lines;
    for (const ActivityLog& a : list) {
        const QString when = a.log_time ? a.log_time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
        lines << QStringLiteral("%1  %2  %3").arg(when, a.activity_username.value_or(QString()), a.activity_text);
    }
    // Markdown joins lines parted by a single newline, so entries need a blank line between them
    // to stay apart.
    return lines.join(use_markdown ? QStringLiteral("\n\n") : QStringLiteral("\n"));
}

void Worksheet::add_activity(ActivityLog entry) {
    Locker l(m_mutex);
    m_activity_log_list.push_back(std::move(entry));
}

// Releases the frames, while steps, views and the activity log stay readable. Raising the
// generation keeps a run still in progress from putting its frame back afterwards.
void Worksheet::delete_() {
    Locker l(m_mutex);
    m_df = DataFrame();
    m_original_df = DataFrame();
    m_join_frames.clear();
    ++m_generation;
}

}  // namespace vantoracore
