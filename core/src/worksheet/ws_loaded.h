#pragma once
// What a load produces before it is published into the worksheet in one step.
#include "vantoracore/worksheet.h"

namespace vantoracore {

struct WorksheetManager::Loaded {
    DataFrame df, original_df;
    std::vector<Step> steps;
    SamplingSettings sampling;
    // Set when the source was a worksheet file.
    bool from_file = false;
    QString ws_uuid, tab_name;
    std::vector<ColViewStat> views;
    std::vector<ActivityLog> activity;
    QStringList notices;  // the read's own (types widened), added to the activity log when published
    std::optional<Step> export_step, build_step;
    QHash<QString, DataFrame> join_frames;  // right frames of JOIN steps saved with the data
    std::function<bool()> interrupted;      // the load job's cancel (LoadArgs::interrupted)
    QStringList notes;                      // warnings for the activity pane, added once published
};

namespace detail {
std::vector<ColViewStat> refreshed_views(const DataFrame& df, const std::vector<ColViewStat>& old);
}  // namespace detail

}  // namespace vantoracore
