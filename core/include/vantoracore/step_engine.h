#pragma once
// The local step engine: each step kind becomes one CREATE TABLE ... AS over the input frame, with
// quoted names and bound values. The input order is kept (DuckDB's insertion order and rowid), or
// stored by ORDER BY where a step sorts; no step renumbers rows.
#include "vantoracore/dataframe.h"
#include "vantoracore/op_result.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vantoracore {

// Frames of the open worksheets a JOIN may name as its right side, by ws_uuid (snapshots: frames are
// immutable handles, nothing is copied).
struct JoinFrames {
    QHash<QString, DataFrame> by_ws_uuid;
};

struct StepContext {
    bool on_node = false;
    const JoinFrames* join_frames = nullptr;
    std::function<bool()> interrupted;
    QString ws_uuid;
    // Sampling used by a LOAD step (and a JOIN that reads its right side from a file); unset = all rows.
    std::optional<SamplingSettings> sampling;
};

struct StepOutcome {
    DataFrame df;         // the new frame on success; invalid on failure
    OPResult op_result;
    QString console;      // what custom code printed
};

class StepEngine {
public:
    // Never throws: failures come back in op_result (user errors with user_error set and the exact text
    // the application shows, e.g. "Column not found: Price").
    static StepOutcome apply(const DataFrame& in, const Step& step, const StepContext& ctx);

    // Applies the steps in order, stopping at the first failure (its result is returned with the frame
    // before it in df). LOAD steps are skipped: `in` is the loaded data. Used by re-runs of a step list
    // (worksheet files reopened without data, exports that re-read the source), so steps that write
    // outside the worksheet are skipped too.
    static StepOutcome apply_all(const DataFrame& in, const std::vector<Step>& steps, const StepContext& ctx,
                                 int* failed_index = nullptr);

    // Locally refused kinds (NODE_*, run_on_node, polynomial interpolation, a JOIN of a worker source).
    static inline const QString NODE_ONLY_MSG = QStringLiteral("Ruzid Ivedur only step");
};

}  // namespace vantoracore
