// Loading a worksheet: opening, the background load with its delayed busy notice, binding the loaded frame
// to the grid, the steps a replaced tab handed over, and the approval of code found in a worksheet file.
#include "sheet/sheet_pane.h"

#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/sampling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <exception>

using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::VNTConn;

namespace {

// Approves the code steps a worksheet file brought back and runs those that were waiting for it.
class TrustCodeStepsThread : public VNThread {
public:
    TrustCodeStepsThread(QObject* parent, WorksheetManagerPtr wsm_, OnFinished on_finished)
        : VNThread(parent, std::move(on_finished), QStringLiteral("Custom code allowed"),
                   QStringLiteral("Could not run the custom code")),
          wsm(std::move(wsm_)) {}
    WorksheetManagerPtr wsm;
    std::vector<Step> pending_steps;
    // The steps that were waiting behind the frame (they run now) and the step list before them.
    std::vector<Step> waiting_steps, steps_before;

protected:
    void _run() override { op_result = wsm->trust_code_steps(); }
};

// What the approval question shows of one code step: its name, then its code.
QString code_of(const Step& step) {
    QString code = step.code_text();
    if (code.isEmpty()) {
        const QVariant udfs = step.step_params.value(StepParam::UDF_DEF_CODE_LIST);
        if (udfs.canConvert<QStringList>()) code = udfs.toStringList().join(QStringLiteral("\n\n"));
    }
    if (code.isEmpty()) code = step.step_params.value(StepParam::FORMULA_EXPRESSION).toString();
    return code;
}

}  // namespace

namespace {

// After a successful load: code steps of a worksheet file wait for the user's approval. Asks once; on Yes
// a job trusts and runs them, keeps the tab busy meanwhile, and true is answered.
bool ask_to_trust_code_steps(WSTab& tab) {
    const std::vector<Step> pending = tab.wsm->pending_code_steps();
    if (pending.empty()) return false;
    QStringList names;
    QString code;
    for (const Step& step : pending) {
        names << step.get_friendly_name();
        code += step.get_friendly_name() + QStringLiteral(":\n") + code_of(step) + QStringLiteral("\n\n");
    }
    const auto answer = tab.message_box->question(
        QStringLiteral("This worksheet file contains custom code:\n\n") + names.join(QLatin1Char('\n')) +
            QStringLiteral("\n\nAllow it to run?"),
        {.details = code.trimmed(),
         .title = QStringLiteral("Custom code"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::No});
    if (!answer || *answer != QMessageBox::Yes) return false;

    auto job_ref = std::make_shared<QPointer<TrustCodeStepsThread>>();
    auto* job = new TrustCodeStepsThread(tab.main_frame(), tab.wsm, [self = QPointer<WSTab>(&tab), job_ref] {
        TrustCodeStepsThread* done = job_ref->data();
        if (!self || !done) return;
        WSTab* t = self.data();
        t->set_ready(true);
        t->_reset_col_view_stat_if_needed(done->pending_steps);
        t->_update_tab();
        t->notify_thread_result(done);
        t->ws_changed();
        // The worker runs what ran here too.
        if (done->op_result.success && t->wsm->node() && !done->waiting_steps.empty()) {
            const bool node_only = t->wsm->has_node_only_step(done->waiting_steps);
            t->_queue_steps_on_node(done->waiting_steps, node_only, false, std::nullopt, done->steps_before);
            if (!t->step_node_thread->isRunning()) {
                if (node_only) t->set_ready(false);
                t->step_node_thread->start();
            }
        }
        done->deleteLater();
    });
    *job_ref = job;
    job->pending_steps = pending;
    job->waiting_steps = tab.wsm->waiting_code_steps();
    job->steps_before = tab.wsm->ws()->step_list();
    tab._track_job(tab._next_job_slot(QStringLiteral("trust_code")), job);
    tab.set_ready(false);
    job->start();
    return true;
}

// A text file that is not valid UTF-8 was read as UTF-16, Windows-1252 or a detected encoding: the activity
// log says which, once per read of the file (a worksheet file reopened brings the line back with its log).
void log_text_encoding(WSTab& tab) {
    const auto* source = dynamic_cast<const vantoracore::LocalFileConnConf*>(tab.conn_conf.get());
    if (!source || source->file_path.endsWith(CoreDef::APP_FILE_TYPE)) return;
    const std::vector<Step> steps = tab.wsm->ws()->step_list();
    if (steps.empty() || steps.front().step_type != vantoracore::StepType::LOAD) return;
    const ConnConfPtr read = steps.front().step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
    const auto* local = dynamic_cast<const vantoracore::LocalFileConnConf*>(read.get());
    if (local && local->encoding && *local->encoding != vantoracore::TextEncoding::Utf8)
        tab.wsm->add_sys_log_success(QStringLiteral("Read as %1: the file is not valid UTF-8.")
                                         .arg(vantoracore::text_encoding_label(*local->encoding)));
}

}  // namespace

bool WSTab::open(const std::optional<QVariantMap>& open_dict) {
    if (open_dict) {
        if (open_dict->contains(QStringLiteral("initial_steps"))) {
            const QVariant steps = open_dict->value(QStringLiteral("initial_steps"));
            if (steps.canConvert<std::vector<vantoracore::Step>>())
                initial_steps = steps.value<std::vector<vantoracore::Step>>();
            else
                initial_steps.reset();
        }
        if (open_dict->contains(QStringLiteral("replacing_current_tab_id"))) {
            const QVariant id = open_dict->value(QStringLiteral("replacing_current_tab_id"));
            if (id.isValid() && !id.isNull())
                replacing_current_tab_id = id.toInt();
            else
                replacing_current_tab_id.reset();
        }
        if (open_dict->contains(QStringLiteral("replicate")))
            replicate = open_dict->value(QStringLiteral("replicate")).toBool();
    }
    load();
    return true;
}

void WSTab::load() {
    set_state(TabState::LOADING);
    // A finished job of an earlier load is no longer needed by anyone.
    if (load_thread && load_thread->isFinished()) load_thread->deleteLater();
    std::optional<vantoracore::EngConf> eng_conf;
    if (node_eng_conf) eng_conf = *node_eng_conf;
    auto* job = new LoaderThread(main_frame(), {.wsm = wsm,
                                                .conn_conf = conn_conf,
                                                .node_eng_conf = eng_conf,
                                                .instant_df = std::nullopt,
                                                .on_finished = _callback(&WSTab::_load_finished),
                                                .success_msg = QStringLiteral("Load complete"),
                                                .error_msg = QStringLiteral("Load failed")});
    load_thread = job;
    _track_job(QStringLiteral("load_thread"), job);
    set_ready(false);
    job->start();

    if (busy_notification_thread && busy_notification_thread->isFinished()) busy_notification_thread->deleteLater();
    auto* busy = new BusyNotificationThread(main_frame(), _callback(&WSTab::_busy_notification_check),
                                            QStringLiteral("Loading ") + conn_conf->friendly_desc());
    busy_notification_thread = busy;
    _track_job(QStringLiteral("busy_notification_thread"), busy);
    busy->start();
}

void WSTab::_notify_load_finished_with_limit() {
    if (load_thread) notify_thread_result(load_thread);
}

QString WSTab::loaded_rows_text() const {
    const std::shared_ptr<vantoracore::Worksheet> ws = wsm->ws();
    const vantoracore::DataFrame loaded = ws->original_df();
    if (!loaded.is_valid()) return {};
    const QLocale english(QLocale::English);
    const qint64 rows = loaded.row_count();
    const vantoracore::SamplingSettings settings = ws->sampling_settings();
    const std::vector<Step> steps = ws->step_list();
    ConnConfPtr read;
    if (!steps.empty() && steps.front().step_type == vantoracore::StepType::LOAD) read = steps.front().conn_conf();
    if (!read) read = conn_conf;
    const std::optional<qint64> total = settings.total_rows;
    // The connection's own method goes before the worksheet's settings, as the read itself decided.
    const ConnConfPtr as_read = read ? vantoracore::app_read_of(*read) : nullptr;
    const vantoracore::SamplingPlan plan =
        vantoracore::resolve_sampling(as_read.get(), settings, total.value_or(std::max<qint64>(rows, 1)));
    const QString technique = plan.technique.toLower();
    const QString rows_word = rows == 1 ? QStringLiteral("row") : QStringLiteral("rows");
    if (!total)
        return QStringLiteral("%1 %2 (sample: %3; the source's total is unknown)")
            .arg(english.toString(rows), rows_word, technique);
    if (rows >= *total)
        return QStringLiteral("%1 of %2 %3 (all rows)")
            .arg(english.toString(rows), english.toString(*total), *total == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
    return QStringLiteral("%1 of %2 rows (sample: %3)").arg(english.toString(rows), english.toString(*total), technique);
}

void WSTab::_announce_loaded_rows() {
    const auto* local = dynamic_cast<const vantoracore::LocalFileConnConf*>(conn_conf.get());
    const QString text = loaded_rows_text();
    if (text.isEmpty()) return;
    tool_tip = text;
    // The page sits in the holder's stack: the tab holder is the stack's parent.
    if (tab_widget) {
        if (auto* stack = qobject_cast<QStackedWidget*>(tab_widget->parentWidget()))
            if (auto* holder = qobject_cast<QTabWidget*>(stack->parentWidget()))
                holder->setTabToolTip(holder->indexOf(tab_widget), text);
    }
    // A worksheet file brings its own history: its rows were announced there when they were read.
    if (local && local->file_path.endsWith(CoreDef::APP_FILE_TYPE)) return;
    wsm->add_sys_log_success(QStringLiteral("Loaded ") + text + QStringLiteral("."));
    show_status_bar(QStringLiteral("Loaded ") + text);
}

void WSTab::_load_finished() {
    LoaderThread* job = load_thread;
    const bool success = job && job->op_result.success;
    // Set when a job now holds the tab busy and will make it ready itself when it ends (the initial steps,
    // the approved code): a second step run must not start on the worksheet before then.
    bool handed_on = false;
    std::exception_ptr failure;
    // A failed load that left no data: the tab stays (the replaced tab, if any, too), says so and offers only
    // what needs no data.
    const bool failed_before = load_failed;
    load_failed = !success && !wsm->ws()->df().is_valid();
    // Before the failure's box: while it is up the window must not offer to save a tab with nothing in it.
    if (failed_before != load_failed && _is_current_tab())
        signals()->on_main_frame_toggle_actions(get_main_frame_actions_to_hide());
    try {
        _notify_load_finished_with_limit();
        if (success) {
            log_text_encoding(*this);
            _announce_loaded_rows();
            // What the source or the worksheet file holds: the steps that follow are the user's changes.
            if (!_saved_steps) _saved_steps = wsm->ws()->step_list();
            const vantoracore::DataFrame df = wsm->ws()->df();
            const bool has_frame = df.is_valid();
            if (has_frame && df.row_count() > 0) _update_data_tab_with_loaded_data();
            // An empty frame still takes the handed-over steps: the old tab goes once this one reports
            // success, and with it the user's steps.
            if (has_frame && initial_steps && !initial_steps->empty()) {
                if (!ready()) set_state(TabState::READY);
                _run_initial_step_list();
                handed_on = !ready();
            } else if (has_frame) {
                handed_on = ask_to_trust_code_steps(*this);
            }
            _check_to_load_from_original_source();
            // No frame at all: the replacement failed, the old tab must stay.
            _send_replace_finished_signal(success && has_frame);
            _start_refresh_node_memory_stat_thread();
            heart_beat_on = true;
            _start_node_heart_beat_thread();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Always, whatever happened above: the tab must not stay disabled or hidden behind the busy notice.
    try {
        if (!handed_on) set_ready(true);
    } catch (...) {
        logger->error(QStringLiteral("Could not mark the worksheet ready"), true);
    }
    hide_tab_is_busy_msg();
    if (load_failed) {
        try {
            _tell_load_failed(job ? job->op_result.msg : std::nullopt);
        } catch (...) {
            logger->error(QStringLiteral("Could not mark the worksheet's failed load"), true);
        }
    }
    // The load it watched is over: its wait would only hold the quit and the tab's jobs for nothing.
    if (busy_notification_thread && busy_notification_thread->isRunning()) busy_notification_thread->requestInterruption();
    load_thread = nullptr;
    try {
        reset_toolbar_actions();
    } catch (...) {
        logger->error(QStringLiteral("Could not reset the worksheet's toolbar"), true);
    }
    if (!delete_after_load_path.isEmpty()) {
        remove_temp_file_after_load(delete_after_load_path);
        delete_after_load_path.clear();
    }
    if (failure) std::rethrow_exception(failure);
}

void WSTab::_tell_load_failed(const std::optional<QString>& why) {
    const QString text = QStringLiteral("The load failed") + (why && !why->isEmpty() ? QStringLiteral(": ") + *why : QString());
    // The tab's tool tip and its activity pane say so, where a loaded tab tells its rows.
    tool_tip = text;
    if (tab_widget) {
        if (auto* stack = qobject_cast<QStackedWidget*>(tab_widget->parentWidget()))
            if (auto* holder = qobject_cast<QTabWidget*>(stack->parentWidget()))
                holder->setTabToolTip(holder->indexOf(tab_widget), text);
    }
    wsm->add_sys_log_err(text + QLatin1Char('.'));
    // The window's Save, Export and Copy go too, while this tab is the current one.
    if (_is_current_tab()) signals()->on_main_frame_toggle_actions(get_main_frame_actions_to_hide());
}

void WSTab::_update_data_tab_with_loaded_data() {
    _update_tab();
    set_state(TabState::READY);
    clear_selection();
}

namespace {

// Where the handed-over steps start to hold code the user did not approve in the tab they came from. Steps
// that tab did not record are the user's own, as code typed in here is.
size_t first_unapproved_step(std::optional<int> from_tab_id, const std::vector<Step>& steps) {
    if (from_tab_id) {
        auto& handovers = WSTab::code_handovers();
        for (auto it = handovers.begin(); it != handovers.end(); ++it) {
            if (it->first != *from_tab_id || it->second.steps != steps) continue;
            const size_t first = it->second.first_untrusted;
            handovers.erase(it);
            return std::min(first, steps.size());
        }
    }
    return steps.size();
}

}  // namespace

void WSTab::_run_initial_step_list() {
    if (!initial_steps || initial_steps->empty()) return;
    const std::vector<Step> steps = *initial_steps;
    initial_steps.reset();
    const size_t first = first_unapproved_step(replacing_current_tab_id, steps);
    if (first >= steps.size()) {
        _run_step_list(steps, false, true);
        return;
    }
    // The unapproved code and the steps after it wait behind the frame the others make, and the user is
    // asked again here.
    const std::vector<Step> held(steps.begin() + static_cast<std::ptrdiff_t>(first), steps.end());
    if (first == 0) {
        wsm->hold_code_steps(held);
        ask_to_trust_code_steps(*this);
        return;
    }
    const std::vector<Step> runnable(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(first));
    _run_step_list(runnable, false, true, std::nullopt,
                   {.on_done = [self = QPointer<WSTab>(this), held](bool ok) {
                        // After a failed step the rest has nothing to follow, as in any run.
                        if (!self || !ok) return;
                        self->wsm->hold_code_steps(held);
                        ask_to_trust_code_steps(*self);
                    }});
}

void WSTab::_check_to_load_from_original_source() {
    if (!_has_loadable_original_conn_conf()) return;
    const ConnConfPtr original = _original_conn_conf();
    const auto answer = message_box->question(
        QStringLiteral("Displaying cached data inside the saved worksheet file.\n\nWould you like to load fresh data "
                       "from the below data source and re-apply steps?\n\n") +
            (original ? original->friendly_long_desc() : QString()),
        {.title = QStringLiteral("Load data from its original source?"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    if (answer && *answer == QMessageBox::Yes)
        start_cloud_worker_config_task(CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE);
}

void WSTab::_send_replace_finished_signal(bool success) {
    if (!replacing_current_tab_id) return;
    const int current_id = *replacing_current_tab_id;
    const bool was_replica = replicate;
    replacing_current_tab_id.reset();
    replicate = false;
    signals()->on_replace_sheet_pane_finished(current_id, tab_id, success, was_replica);
}

