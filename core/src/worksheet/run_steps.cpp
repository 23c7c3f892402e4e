// Step running on WorksheetManager: the local run with its busy flag and publish rule, code trust,
// column statistics, quick stats and pivot, and the re-run of steps when a file is reopened without data.
#include "vantoracore/locks.h"
#include "vantoracore/worksheet.h"

#include "frame/int_aggregates.h"
#include "sources/local_reader.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "worksheet/open_worksheets.h"
#include "worksheet/ws_loaded.h"

#include <QCryptographicHash>
#include <QSet>
#include <cmath>

namespace vantoracore {

// ---- open worksheets

namespace detail {

namespace {
// Built on first use, so it is ready even for a worksheet registered during static initialisation.
// It guards registry() alone; a worksheet's own data has its own lock.
QMutex& registry_mutex() {
    static QMutex m;
    return m;
}
// Weak entries, so being listed here never keeps a closed worksheet's frames in memory. An expired
// entry stays until the next registration sweeps it, so readers must check what lock() returns.
std::vector<std::weak_ptr<Worksheet>>& registry() {
    static std::vector<std::weak_ptr<Worksheet>> r;
    return r;
}
}  // namespace

void register_open_worksheet(const std::shared_ptr<Worksheet>& ws) {
    QMutexLocker l(&registry_mutex());
    auto& r = registry();
    // Sweeping on each registration keeps the list in step with the live worksheets instead of
    // growing with every one ever opened.
    r.erase(std::remove_if(r.begin(), r.end(), [](const std::weak_ptr<Worksheet>& w) { return w.expired(); }), r.end());
    r.push_back(ws);
}

// Works in two stages. Strong pointers are gathered under the registry lock, and the frames are
// read only after it is released. A worksheet that is slow to give up its own lock therefore does
// not block registration, and none can be destroyed while its frame is read.
JoinFrames open_join_frames() {
    std::vector<std::shared_ptr<Worksheet>> live;
    {
        QMutexLocker l(&registry_mutex());
        for (const auto& w : registry())
            if (auto p = w.lock()) live.push_back(std::move(p));
    }
    JoinFrames out;
    for (const auto& ws : live) {
        try {
            const DataFrame orig = ws->original_df();
            // The original frame wins even when steps have since changed df(), so a JOIN sees the
            // right side as it was loaded. When neither frame is valid an invalid one is stored,
            // which is why join_frames_for() tests validity and not just presence.
            out.by_ws_uuid.insert(ws->ws_uuid(), orig.is_valid() ? orig : ws->df());
        } catch (const TimeoutError&) {
            // A busy worksheet is left out; a join naming it says it is not open.
        }
    }
    return out;
}

}  // namespace detail

namespace {

using Locker = TimedLocker;

}  // namespace

QHash<QString, DataFrame> Worksheet::retained_join_frames() const {
    Locker l(m_mutex);
    return m_join_frames;
}

// Merges the two sources of right frames. It reads the retained frames through their locking
// getter, so the caller must not already hold the lock of `ws`.
JoinFrames detail::join_frames_for(const Worksheet& ws) {
    JoinFrames out = open_join_frames();
    const QHash<QString, DataFrame> kept = ws.retained_join_frames();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        const auto open = out.by_ws_uuid.constFind(it.key());
        // A kept frame fills a gap and never replaces open data. If worksheet A is open with rows,
        // its open frame stays; if A is open but has no valid frame, or is not open, the kept one
        // is used. An invalid kept frame is not inserted.
        if ((open == out.by_ws_uuid.constEnd() || !open.value().is_valid()) && it.value().is_valid())
            out.by_ws_uuid.insert(it.key(), it.value());
    }
    return out;
}

namespace {

OPResult busy(const QString& msg) { return OPResult::fail(msg, std::nullopt, OPResultErrorCode::BUSY); }

// Fingerprints of the code a step carries (custom code, SQL, UDF definitions); empty for other steps.
QList<QByteArray> fingerprints(const Step& s) {
    QList<QByteArray> out;
    // Hashes kind, a zero byte, then the text. The kind keeps equal text apart by use: approving a
    // string as a UDF does not approve the same string as a RUN_CODE step.
    auto fp = [](const QByteArray& kind, const QString& text) {
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(kind);
        // The length is given because a bare literal would be measured up to its first null and
        // add no byte, letting the end of the kind run into the start of the text.
        h.addData(QByteArrayView("\0", 1));
        h.addData(text.toUtf8());
        return h.result();
    };
    if (s.step_type == StepType::RUN_CODE || s.step_type == StepType::NODE_RUN_SQL) {
        QString code;
        // When code_text() refuses the parameters, the raw code block is hashed instead. Without
        // this fallback the exception would leave every caller without a fingerprint for a step
        // that does carry code.
        try {
            code = s.code_text();
        } catch (const CoreError&) {
            code = s.step_params.value(StepParam::CODE_BLOCK).toString();
        }
        out << fp(step_type_name(s.step_type).toUtf8(), code);
    }
    // Stands outside the step type test above, because a step of another type may carry UDF
    // definitions too.
    const QVariant udf = s.step_params.value(StepParam::UDF_DEF_CODE_LIST);
    if (udf.isValid() && !udf.isNull()) {
        // Accepts a variant list, a string list or a single value. Each definition gets its own
        // fingerprint, so changing one of three leaves the other two matching and makes only the
        // changed one unknown.
        QStringList codes;
        if (udf.metaType() == QMetaType::fromType<QVariantList>())
            for (const QVariant& x : udf.toList()) codes << x.toString();
        else if (udf.metaType() == QMetaType::fromType<QStringList>())
            codes = udf.toStringList();
        else
            codes << udf.toString();
        for (const QString& c : codes) out << fp("UDF", c);
    }
    return out;
}


}  // namespace

// ---- code trust

struct Worksheet::CodeTrust {
    // Separate from Worksheet::m_mutex. The methods here read step_list() and df() before taking
    // this lock, so the two are not held together and cannot wait for each other. Keep that order
    // when adding a method.
    QMutex mutex;
    // Holds fingerprints and not steps, so approval follows the code text: the same code in
    // another step counts as approved, while a change of one character needs a new approval.
    QSet<QByteArray> trusted;
    // Steps of a reopened file that wait for approval, valid while the frame is the one they follow.
    std::vector<Step> pending_run;
    // Table name of the frame the waiting steps follow. Once the worksheet shows another table,
    // the readers below treat pending_run as if it were empty.
    QString pending_for_table;
};

// call_once because several threads may ask first, and a const reader such as has_untrusted_code()
// can be the one that creates the state.
Worksheet::CodeTrust& Worksheet::code_trust() const {
    std::call_once(m_code_trust_once, [this] { m_code_trust = std::make_shared<CodeTrust>(); });
    return *m_code_trust;
}

bool Worksheet::has_untrusted_code() const {
    const std::vector<Step> steps = step_list();
    const QString table = df().table_name();
    CodeTrust& t = code_trust();
    Locker l(t.mutex);
    // Waiting steps answer yes by themselves, without a look at their fingerprints: they have not
    // run yet, whatever the trusted set says.
    if (!t.pending_run.empty() && t.pending_for_table == table) return true;
    for (const Step& s : steps)
        for (const QByteArray& f : fingerprints(s))
            if (!t.trusted.contains(f)) return true;
    return false;
}

std::vector<Step> WorksheetManager::pending_code_steps() const {
    const std::vector<Step> steps = m_ws->step_list();
    const QString table = m_ws->df().table_name();
    Worksheet::CodeTrust& t = m_ws->code_trust();
    Locker l(t.mutex);
    // The waiting run is returned whole, so it can include ordinary steps that merely follow the
    // first code step. Only without such a run are the listed steps filtered, and there one
    // unknown fingerprint is enough to include a step.
    if (!t.pending_run.empty() && t.pending_for_table == table) return t.pending_run;
    std::vector<Step> out;
    for (const Step& s : steps) {
        const QList<QByteArray> fps = fingerprints(s);
        if (std::any_of(fps.begin(), fps.end(), [&](const QByteArray& f) { return !t.trusted.contains(f); })) out.push_back(s);
    }
    return out;
}

// Approves the code of the listed steps and of the waiting run, then runs the waiting run. Listed
// steps are only approved, not run again. With nothing waiting the result is a plain ok.
OPResult WorksheetManager::trust_code_steps() {
    std::vector<Step> to_run;
    try {
        const std::vector<Step> steps = m_ws->step_list();
        const QString table = m_ws->df().table_name();
        Worksheet::CodeTrust& t = m_ws->code_trust();
        // Held only to the end of the try block. run_step_list() takes the same mutex to copy the
        // trusted set, so the lock must be gone, and the fingerprints inserted, before the run
        // starts.
        Locker l(t.mutex);
        for (const Step& s : steps)
            for (const QByteArray& f : fingerprints(s)) t.trusted.insert(f);
        if (!t.pending_run.empty() && t.pending_for_table == table) {
            to_run = t.pending_run;
            for (const Step& s : to_run)
                for (const QByteArray& f : fingerprints(s)) t.trusted.insert(f);
        }
        // Cleared even when the table name did not match: steps that waited for a frame since
        // replaced are dropped, not run on the new one.
        t.pending_run.clear();
        t.pending_for_table.clear();
    } catch (const TimeoutError&) {
        return busy(QStringLiteral("Worksheet is busy"));
    }
    if (to_run.empty()) return OPResult::ok();
    const std::vector<OPResult> results = run_step_list(RunArgs{to_run, false, false});
    // Returns the first failure, which names the real cause; the entries after it only say that
    // they were not run. A run that could not start gives one failed result and is reported the
    // same way.
    for (const OPResult& r : results)
        if (!r.success) return r;
    return OPResult::ok(QStringLiteral("%1 waiting steps ran").arg(to_run.size()));
}

// Call this before the run it is meant for: run_step_list() copies the trusted set at its start,
// so a fingerprint added later counts from the next run. Steps without code add nothing.
void WorksheetManager::trust_user_steps(const std::vector<Step>& steps) {
    Worksheet::CodeTrust& t = m_ws->code_trust();
    Locker l(t.mutex);
    for (const Step& s : steps)
        for (const QByteArray& f : fingerprints(s)) t.trusted.insert(f);
}

// Narrower than pending_code_steps(): it gives just the steps held back from running, never the
// listed steps whose code is unapproved.
std::vector<Step> WorksheetManager::waiting_code_steps() const {
    const QString table = m_ws->df().table_name();
    Worksheet::CodeTrust& t = m_ws->code_trust();
    Locker l(t.mutex);
    if (!t.pending_run.empty() && t.pending_for_table == table) return t.pending_run;
    return {};
}

// Returns the index of the first step a run would refuse, or steps.size() when there is none, so
// compare the result with the size before using it as an index.
size_t WorksheetManager::first_untrusted_code_step(const std::vector<Step>& steps) const {
    // The same rule as a run's: code seen here (in the list or waiting) and never trusted.
    const std::vector<Step> current = m_ws->step_list();
    Worksheet::CodeTrust& t = m_ws->code_trust();
    Locker l(t.mutex);
    QSet<QByteArray> seen;
    for (const Step& s : current)
        for (const QByteArray& f : fingerprints(s)) seen.insert(f);
    for (const Step& s : t.pending_run)
        for (const QByteArray& f : fingerprints(s)) seen.insert(f);
    // Both conditions are needed. Code found in neither the list nor the waiting run passes as new
    // input; code that came with the worksheet and is not in the trusted set stops here.
    for (size_t i = 0; i < steps.size(); ++i)
        for (const QByteArray& f : fingerprints(steps[i]))
            if (seen.contains(f) && !t.trusted.contains(f)) return i;
    return steps.size();
}

// Indexes count from 0 and the message from 1, so index 0 is shown as step 1.
OPResult WorksheetManager::unapproved_code_result(size_t index) {
    return OPResult::user_fail(
        QStringLiteral("The code of step %1 was not written or approved in this worksheet; it runs only after you approve it")
            .arg(index + 1));
}

// Replaces whatever was waiting before; an empty list clears the waiting run together with its
// table name.
void WorksheetManager::hold_code_steps(std::vector<Step> steps) {
    const QString table = m_ws->df().table_name();
    Worksheet::CodeTrust& t = m_ws->code_trust();
    Locker l(t.mutex);
    t.pending_run = std::move(steps);
    // Tests the member, because `steps` has been moved from by now and its state says nothing
    // about what was passed in.
    t.pending_for_table = t.pending_run.empty() ? QString() : table;
}

// ---- running

bool WorksheetManager::has_node_only_step(const std::vector<Step>& steps) const {
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.is_node_only(); });
}

std::vector<Step> WorksheetManager::get_steps_from_dict(const QJsonArray& dicts) const {
    std::vector<Step> out;
    for (const QJsonValue& d : dicts) {
        // One entry that is not an object rejects the whole array, so a caller never gets a list
        // with a step silently left out.
        if (!d.isObject()) throw CoreError(ErrorKind::ValueError, QStringLiteral("A step is not a dict"));
        out.push_back(Step::from_dict(d.toObject()));
    }
    return out;
}

std::vector<OPResult> WorksheetManager::run_step_list(const RunArgs& args, std::function<bool()> interrupted) {
    // Runs the batch on a snapshot and publishes once at the end. Normally there is one result per
    // step, in order. A closed or busy worksheet, a lost race or an exception gives a single
    // result instead, so check the size before pairing results with steps.
    if (m_deleted) return {OPResult::fail(QStringLiteral("The worksheet is closed"))};
    // exchange() tests and sets in one move, so of two simultaneous calls just one proceeds. The
    // other does not queue but gets BUSY at once.
    if (m_local_run_busy.exchange(true)) return {busy(QStringLiteral("Worksheet is busy"))};
    // Lowers the flag on every way out, exceptions included. It is built only after the flag was
    // won; built earlier, a refused call would lower the flag of the run still going.
    struct Release {
        std::atomic<bool>& f;
        ~Release() { f.store(false); }
    } release{m_local_run_busy};

    const size_t n = args.step_list.size();
    std::vector<OPResult> results(n, OPResult::unknown());
    try {
        // Snapshot under the worksheet lock; compute unlocked.
        DataFrame start;
        std::vector<Step> current;
        std::vector<ColViewStat> views;
        quint64 gen = 0;
        QString ws_uuid;
        SamplingSettings sampling;
        {
            // Frame, steps and generation must come from one hold of the lock. If they were read
            // apart, a change in between could pair an old frame with a new generation, and the
            // check before publishing would miss it.
            Locker l(m_ws->m_mutex);
            start = args.reset_steps ? m_ws->m_original_df : m_ws->m_df;
            current = m_ws->m_step_list;
            views = m_ws->m_col_view_stat_list;
            gen = m_ws->m_generation.load();
            ws_uuid = m_ws->m_ws_uuid;
            sampling = m_ws->m_sampling_settings;
        }
        std::vector<Step> new_list;
        size_t kept_before_batch = 0;  // steps of new_list that were there before this batch
        if (args.reset_steps) {
            if (!args.step_list.empty() && Step::is_load_step(args.step_list.front().step_type)) {
                // The batch brings its own LOAD step.
            } else {
                // Keeps only the unbroken run of load steps at the head: a load step, SORT,
                // RUN_CODE leaves just the load step, since the batch restarts from the original
                // frame.
                for (const Step& s : current) {
                    if (!Step::is_load_step(s.step_type)) break;
                    new_list.push_back(s);
                }
            }
        } else {
            new_list = current;
        }
        // Taken before the loop appends anything. It later marks the border between old steps and
        // those of this batch when earlier sorts are removed.
        kept_before_batch = new_list.size();

        // Code the worksheet holds but never ran, or that waits for approval, runs only once trusted.
        QSet<QByteArray> seen, trusted;
        {
            Worksheet::CodeTrust& t = m_ws->code_trust();
            Locker l(t.mutex);
            trusted = t.trusted;
            for (const Step& s : current)
                for (const QByteArray& f : fingerprints(s)) seen.insert(f);
            for (const Step& s : t.pending_run)
                for (const QByteArray& f : fingerprints(s)) seen.insert(f);
        }

        // A local that must outlive the loop, since ctx holds only a pointer to it.
        const JoinFrames frames = detail::join_frames_for(*m_ws);
        StepContext ctx;
        ctx.interrupted = interrupted;
        ctx.ws_uuid = ws_uuid;
        ctx.join_frames = &frames;
        ctx.sampling = sampling;
        const bool on_node = m_on_node;
        ctx.on_node = on_node;

        DataFrame cur = start;
        // Index of the step that stopped the batch, or -1. Once set, no later step runs: if index
        // 1 fails, those after it report that step 2 failed.
        int failed = -1;
        bool changed = false;
        QList<QByteArray> ran_code;
        for (size_t i = 0; i < n; ++i) {
            const Step& s = args.step_list[i];
            if (failed >= 0) {
                results[i] = OPResult::fail(QStringLiteral("Not run: step %1 failed").arg(failed + 1));
                continue;
            }
            // Asked between steps as well as passed on through ctx. The steps finished so far are
            // kept: outside a worker they are still published below.
            if (interrupted && interrupted()) {
                results[i] = OPResult::fail(QStringLiteral("Operation interrupted"), std::nullopt, OPResultErrorCode::USER_INPUT);
                failed = static_cast<int>(i);
                continue;
            }
            // Load steps are not executed, because the starting frame already holds their data.
            // One enters the list only as the first step of a resetting batch; anywhere else it
            // reports ok and is left out.
            if (Step::is_load_step(s.step_type)) {
                if (args.reset_steps && i == 0) new_list.push_back(s);
                results[i] = OPResult::ok();
                continue;
            }
            // Taken before any branch because they serve twice: to decide whether the step may
            // run, and to record its code as approved once the result is published.
            const QList<QByteArray> fps = fingerprints(s);
            // A worker runs what the application sends: the application is the one gate for code.
            if (!on_node &&
                std::any_of(fps.begin(), fps.end(), [&](const QByteArray& f) { return seen.contains(f) && !trusted.contains(f); })) {
                results[i] = unapproved_code_result(i);
                failed = static_cast<int>(i);
                continue;
            }
            if (s.is_node_only() && !on_node) {
                if (!m_node) {
                    results[i] = OPResult::user_fail(StepEngine::NODE_ONLY_MSG);
                    failed = static_cast<int>(i);
                } else {
                    // Runs on the worker; the worksheet refreshes from it.
                    results[i] = OPResult::ok(QStringLiteral("Runs on the Ruzid Ivedur"));
                    new_list.push_back(s);
                    // Code the user sent to the worker from here is theirs: later re-runs may send it again.
                    ran_code << fps;
                    changed = true;
                }
                continue;
            }
            // A worker gets earlier steps again with the new ones, so only those from
            // first_new_step on may write: with 3, steps 0 to 2 are kept and 3 onward write; with
            // a negative value none do. In the application only a direct user action writes, not a
            // reset, undo or redo.
            const bool may_write = on_node ? (args.first_new_step >= 0 && i >= static_cast<size_t>(args.first_new_step))
                                           : (args.user_issued && !args.reset_steps && !args.is_undo_redo);
            if (Step::writes_outside_worksheet(s.step_type) && !may_write) {
                // A re-run keeps the step in the list but never writes again: its target was chosen
                // elsewhere (an earlier action, or a file from someone else).
                results[i] = OPResult::ok(QStringLiteral("%1 is kept but not run again").arg(s.get_friendly_name()));
                new_list.push_back(s);
                // The frame is the same but the list has grown, so the result still has to be
                // published.
                changed = true;
                continue;
            }
            // Comes after the branches above on purpose: steps that are merely listed or sent to a
            // worker need no local frame.
            if (!cur.is_valid()) {
                results[i] = OPResult::user_fail(QStringLiteral("The worksheet has no data"));
                failed = static_cast<int>(i);
                continue;
            }
            StepOutcome o = StepEngine::apply(cur, s, ctx);
            if (!o.op_result.success) {
                // Leaves `cur` at the last good frame. If the second of three local steps fails,
                // the first one's frame and step are published, the second carries its error and
                // the third is marked as not run.
                results[i] = o.op_result;
                if (!o.console.isEmpty()) results[i].msgs << o.console;
                failed = static_cast<int>(i);
                continue;
            }
            results[i] = o.op_result;
            if (!o.console.isEmpty()) results[i].msgs << o.console;
            cur = o.df;
            new_list.push_back(s);
            ran_code << fps;
            changed = true;
        }
        // Returning here leaves the generation alone, so cached statistics stay valid. A reset
        // goes on even when no step ran, because the frame itself went back to the original.
        if (!changed && !args.reset_steps) return results;
        // A worker's batch is whole or nothing: the app resends every step after a failure.
        if (on_node && failed >= 0) return results;
        if (args.replace_earlier_sorts) {
            bool sorted = false;
            // Old sorts are dropped only if a sort of this batch succeeded; after a failed one
            // they still describe the order of the rows.
            for (size_t i = 0; i < n; ++i)
                if (args.step_list[i].step_type == StepType::SORT && results[i].success) sorted = true;
            if (sorted) {
                std::vector<Step> kept;
                // Position tells old sorts from new, as both have the same type. With a load step,
                // SORT and RUN_CODE in the list and a SORT in the batch, the border is 3: the sort
                // at 1 goes, the one at 3 stays.
                for (size_t i = 0; i < new_list.size(); ++i)
                    if (i >= kept_before_batch || new_list[i].step_type != StepType::SORT) kept.push_back(new_list[i]);
                new_list = std::move(kept);
            }
        }

        // Publish only over the generation the run started from.
        {
            Locker l(m_ws->m_mutex);
            // Compared under the same lock that covers the writes below, so nothing can slip in
            // between. If set_df() raised the generation from 5 to 6 during the run, the computed
            // frame is discarded and the newer one stays.
            if (m_ws->m_generation.load() != gen)
                return {busy(QStringLiteral("Worksheet changed while the steps ran"))};
            m_ws->m_df = cur;
            m_ws->m_step_list = std::move(new_list);
            m_ws->m_col_view_stat_list = detail::refreshed_views(cur, views);
            ++m_ws->m_generation;
        }
        // Recorded only after publishing. Code of a run that lost the race above, or of a step
        // that failed, does not become approved by having been tried.
        if (!ran_code.isEmpty()) {
            Worksheet::CodeTrust& t = m_ws->code_trust();
            Locker l(t.mutex);
            for (const QByteArray& f : ran_code) t.trusted.insert(f);
        }
        return results;
    } catch (const TimeoutError&) {
        // One result for the whole batch: `results` may be half filled, and its entries would
        // claim work that was not published.
        return {busy(QStringLiteral("Worksheet is busy"))};
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Could not run the steps"), true);
        return {OPResult::from_exception(QStringLiteral("Could not run step"))};
    }
}

// ---- statistics

std::optional<ColStats> WorksheetManager::get_col_stats(const QString& col_name) const {
    // Takes a frame with its generation, computes without the worksheet lock and caches by column
    // name. An absent result can mean no data, an unknown column, a failed query or a frame
    // replaced meanwhile, so it is not proof that the column is missing.
    DataFrame df;
    quint64 gen = 0;
    {
        Locker l(m_ws->m_mutex);
        df = m_ws->m_df;
        gen = m_ws->m_generation.load();
    }
    {
        Locker l(m_stats_mutex);
        const auto it = m_stats_cache.find(col_name);
        // An entry counts only for the generation it was computed from, so publishing a new frame
        // invalidates the whole cache without anyone clearing it.
        if (it != m_stats_cache.end() && it->second.generation == gen) return it->second;
    }
    if (!df.is_valid()) return std::nullopt;
    const int ci = df.column_index(col_name);
    if (ci < 0) return std::nullopt;
    ColStats s;
    s.col_name = col_name;
    s.generation = gen;
    try {
        const DType t = df.dtype(ci);
        const QString id = sql::ident(col_name);
        const DataFrame::Reading src = df.reading();
        ConnLease conn = engine_glbl().connect();
        if (dtype_is_numeric(t) || t == DType::Bool) {
            s.is_boolean_field = t == DType::Bool;
            const Histogram h = df.histogram(col_name, 10);
            s.hist_values = h.counts;
            s.bin_edges = h.edges;
            const QString x = QStringLiteral("CAST(%1 AS DOUBLE)").arg(id);
            // DuckDB refuses a mean or deviation whose sums overflow (values near the double's limit): both are
            // taken of the values scaled by a power of two to at most 2 in size and scaled back here,
            // where a deviation past the limit becomes inf.
            // The deviation of integers and true/false is COL_STD's, exact (a double's loses close large values),
            // by the road their range gives, read in the same scan.
            const bool intlike = dtype_is_integer(t) || t == DType::Bool;
            // True and false become 1 and 0 here, so they can take the same exact deviation path
            // as integers.
            const QString whole = t == DType::Bool ? QStringLiteral("CAST(%1 AS INTEGER)").arg(id) : id;
            // The range columns follow the maximum, which is why the road is read from column 1
            // on. The arg() call with several arguments fills all places in one pass, so a column
            // name that contains %2 is not substituted again.
            const auto top = conn.query_rows(SqlQuery{QStringLiteral("SELECT max(abs(%1))%3 FROM %2")
                                                          .arg(x, src.from, intlike ? QStringLiteral(", ") + detail::int_spread_range_sql(whole) : QString()),
                                                      {}});
            // The maximum is null when the column has no values; 0 then leads to a scale of 1.
            const double largest = top[0][0].is_null() ? 0.0 : top[0][0].as_double();
            // For a largest value of 3e200, ilogb gives 665 and the scale is 2^665, about
            // 1.53e200, so the scaled values reach about 1.96. Values up to 1e150 and infinite
            // ones keep a scale of 1. A power of two shifts the exponent and leaves the digits
            // alone.
            const double scale = largest > 1e150 && std::isfinite(largest) ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
            const detail::IntSpreadRoad road = intlike ? detail::int_spread_road_at(top[0], 1) : detail::IntSpreadRoad{};
            const QString sd = detail::column_std_sql(intlike ? whole : QStringLiteral("%1 / $1").arg(x), intlike, road);
            // The order of the selected columns must match `names` below, which is read by
            // position. Only the mean and the deviation of doubles use the scale; minimum, maximum
            // and quantiles add nothing up and are taken as they are.
            const auto rows = conn.query_rows(
                SqlQuery{QStringLiteral("SELECT count(%1), avg(%1 / $1), %3, min(%1), quantile_cont(%1, 0.25), "
                                        "quantile_cont(%1, 0.5), quantile_cont(%1, 0.75), max(%1) FROM %2")
                             .arg(x, src.from, sd),
                         {Value::from_double(scale)}});
            static const QStringList names = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
            for (int k = 0; k < names.size(); ++k) {
                const Value& v = rows[0][static_cast<size_t>(k)];
                // A column of nulls has a count of 0 and null for the rest, so only the count may
                // be read without a null test.
                s.stats[names[k]] = k == 0 ? Value::from_int(v.as_int()) : (v.is_null() ? Value() : Value::from_double(v.as_double()));
            }
            for (const char* key : {"mean", "std"}) {
                // The deviation of whole numbers was taken of unscaled values, so there is nothing
                // to scale back.
                if (intlike && QLatin1String(key) == QLatin1String("std")) continue;
                Value& v = s.stats[QString::fromLatin1(key)];
                if (!v.is_null()) v = Value::from_double(v.as_double() * scale);
            }
        } else {
            // Both counts leave nulls out, so `count` can be lower than the number of rows.
            const auto cu = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(%1), count(DISTINCT %1) FROM %2").arg(id, src.from), {}});
            s.stats[QStringLiteral("count")] = Value::from_int(cu[0][0].as_int());
            s.stats[QStringLiteral("unique")] = Value::from_int(cu[0][1].as_int());
            // Equal counts are settled by the smallest row key, which makes the answer repeatable.
            // For b, a, a, b with keys 0 to 3 both occur twice, and b wins because its lowest key
            // is 0. With nulls alone there is no row, and top and freq stay null.
            const auto top = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1, count(*) AS n FROM %2 WHERE %1 IS NOT NULL GROUP BY %1 "
                                                                     "ORDER BY n DESC, min(%3) LIMIT 1")
                                                          .arg(id, src.from, src.key),
                                                      {}},
                                             1);
            s.stats[QStringLiteral("top")] = top.empty() ? Value() : df.as_column_value(top[0][0], ci);
            s.stats[QStringLiteral("freq")] = top.empty() ? Value() : Value::from_int(top[0][1].as_int());
        }
    } catch (const TimeoutError&) {
        // A timeout is passed on so the caller can tell a busy moment from a failed query, which
        // is logged and returns nothing.
        throw;
    } catch (...) {
        log_manager_glbl().get_logger().warning(QStringLiteral("Could not compute the column statistics"), true);
        return std::nullopt;
    }
    // Statistics of a frame that was replaced meanwhile are dropped, never cached.
    if (m_ws->generation() != gen) return std::nullopt;
    Locker l(m_stats_mutex);
    // Clears out other generations before storing, so the cache does not grow with every change of
    // the frame.
    for (auto it = m_stats_cache.begin(); it != m_stats_cache.end();) {
        if (it->second.generation != gen) it = m_stats_cache.erase(it);
        else ++it;
    }
    m_stats_cache[col_name] = s;
    return s;
}

// Copies the one column into a frame of its own and describes that, so the other columns cost
// nothing. A worksheet without data is reported as a missing column too.
DataFrame WorksheetManager::quick_stats(const QString& col_name) const {
    const DataFrame df = m_ws->df();
    if (!df.is_valid() || df.column_index(col_name) < 0)
        throw CoreError(ErrorKind::KeyError, QStringLiteral("Column not found: %1").arg(col_name));
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.widened = df.widening();
    const DataFrame::Reading src = df.reading();
    const DataFrame one =
        engine_glbl().materialize(conn, SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(sql::ident(col_name), src.from), {}}, opts);
    return one.describe();
}

DataFrame WorksheetManager::quick_pivot(const PivotSpec& spec) const { return m_ws->df().pivot_table(spec); }

// ---- reopening a worksheet file without its data

OPResult WorksheetManager::replay_steps_after_reopen(Loaded& out) const {
    // The declarative steps after LOAD run again on the re-read source. Code steps are not run from a
    // file: the first one and every step after it wait for the user's approval (trust_code_steps).
    const JoinFrames frames = detail::open_join_frames();
    StepContext ctx;
    ctx.ws_uuid = out.ws_uuid;
    ctx.join_frames = &frames;
    ctx.sampling = out.sampling;
    ctx.interrupted = out.interrupted;  // a cancelled load stops between steps and inside DuckDB
    DataFrame cur = out.df;
    // Together these hold the steps of the file in their order, split at the first code step. For
    // SORT, a code step, SORT, the first sort runs again and the other two wait.
    std::vector<Step> ran, pending;
    for (size_t i = 0; i < out.steps.size(); ++i) {
        const Step& s = out.steps[i];
        if (out.interrupted && out.interrupted()) throw InterruptedError();
        // Must be the first test: whatever follows a waiting step depends on its result, even a
        // step that could run by itself.
        if (!pending.empty()) {
            pending.push_back(s);
            continue;
        }
        if (Step::skipped_on_replay(s.step_type)) {
            // A saved copy is history: reopening never writes files again.
            ran.push_back(s);
            continue;
        }
        // Tested before the worker check, so a code step that also needs a worker waits for
        // approval and does not fail the load.
        if (s.is_code_step()) {
            pending.push_back(s);
            continue;
        }
        // Fails the whole load, since going on would show a frame that lacks the effect of a step
        // its list claims.
        if (s.is_node_only())
            throw detail::SourceError(QStringLiteral("its step %1 (%2) runs only on a Ruzid Ivedur; save the worksheet with its data")
                                          .arg(QString::number(i + 1), s.get_friendly_name()));
        const StepOutcome o = StepEngine::apply(cur, s, ctx);
        // Asked before looking at the result: a cancel inside apply() may come back as a failed
        // step and would otherwise be reported as a fault of the file.
        if (out.interrupted && out.interrupted()) throw InterruptedError();
        if (!o.op_result.success)
            throw detail::SourceError(QStringLiteral("its step %1 (%2) could not run again: %3; save the worksheet with its data to reopen it without running its steps")
                                          .arg(QString::number(i + 1), s.get_friendly_name(), o.op_result.msg.value_or(QString())),
                                      o.op_result.details.value_or(QString()));
        cur = o.df;
        ran.push_back(s);
    }
    // `out` is changed only from here on, so an exception above leaves its frame and steps as they
    // were read.
    out.df = cur;
    out.steps = std::move(ran);
    Worksheet::CodeTrust& t = m_ws->code_trust();
    Locker l(t.mutex);
    t.pending_run = std::move(pending);
    // Ties the waiting steps to the frame just built. They are offered for approval only while the
    // worksheet shows this table.
    t.pending_for_table = t.pending_run.empty() ? QString() : cur.table_name();
    return OPResult::ok();
}

}  // namespace vantoracore

namespace vantoracore::detail {

// One entry per column in frame order; survivors keep their flags, width and order, new columns come last.
std::vector<ColViewStat> refreshed_views(const DataFrame& df, const std::vector<ColViewStat>& old) {
    std::vector<ColViewStat> list;
    const QStringList cols = df.columns();
    for (int i = 0; i < cols.size(); ++i) {
        ColViewStat v;
        v.col_name = cols[i];
        // Columns are matched by name, so a renamed one counts as new and starts with default
        // flags and width.
        for (const ColViewStat& o : old)
            if (o.col_name == cols[i]) {
                v = o;
                break;
            }
        // Must follow the copy, which brought the old index along. If a, b, c loses a, then b
        // moves from 1 to 0 and is still hidden if it was before.
        v.view_index = i;
        list.push_back(v);
    }
    return list;
}

}  // namespace vantoracore::detail
