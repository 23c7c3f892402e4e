// The worksheet's worker: configuration, reconfiguration into a replacement tab, and the original source.
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/uncaught.h"
#include "dialogs/worker_config_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QMessageBox>
#include <cmath>

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::SamplingSettings;
using vantoracore::VNTConn;

namespace {
const QString CLOUD_PIXMAP = QStringLiteral(":/rc/img/toolbar/cloud.png");
}

// =============================================================================================================
// The worker configuration dialog

void WSTab::_on_cloud_worker_config_clicked() {
    CloudWorkerConfigTask task = CloudWorkerConfigTask::DEFAULT;
    if (!node)
        task = _has_loadable_original_conn_conf() ? CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE
                                                  : CloudWorkerConfigTask::UPLOAD_TO_CLOUD;
    start_cloud_worker_config_task(task);
}

void WSTab::start_cloud_worker_config_task(CloudWorkerConfigTask task) {
    if (!worker_fleet->verify_wn_is_active()) return;
    std::optional<QString> worker_id;
    if (const vantoracore::WebsClientPtr client = wsm->webs_client()) worker_id = client->worker_id();
    _start_refresh_node_memory_stat_thread();

    const ConnConfPtr original = _original_conn_conf();
    auto sampling = std::make_shared<SamplingSettings>(sampling_settings().value_or(SamplingSettings::create_default_instance()));
    auto callback = [self = QPointer<WSTab>(this)](CloudWorkerConfigDialog& dialog) {
        if (self) self->_on_cloud_worker_config_ok(&dialog);
    };
    auto* dialog = new CloudWorkerConfigDialog(tab_widget, callback, tab_id, original ? original->clone() : nullptr,
                                               sampling, task, wsm->node(), worker_id);
    cloud_worker_config_dialogue = dialog;
    QPointer<CloudWorkerConfigDialog> guard(dialog);
    try {
        dialog->exec();
    } catch (...) {
        cloud_worker_config_dialogue = nullptr;
        delete guard.data();
        throw;
    }
    cloud_worker_config_dialogue = nullptr;
    delete guard.data();
}

void WSTab::_on_cloud_worker_config_ok(CloudWorkerConfigDialog* dialog) {
    if (!dialog) return;
    if (dialog->reload_requested) {
        _on_cloud_reload();
        return;
    }
    CloudNodePtr node_to_use = node;
    const CloudNodePtr selected = dialog->get_selected_node();
    const CloudNodePtr current = wsm->node();
    // The fleet replaces its worker records on every refresh: the same worker is the same region and instance.
    const bool node_changed = static_cast<bool>(selected) != static_cast<bool>(current) ||
                              (selected && current && !selected->same_node(*current));
    if (node_changed) node_to_use = selected;

    const std::shared_ptr<SamplingSettings> selected_sampling = dialog->get_selected_sampling_settings();
    const SamplingSettings chosen = selected_sampling ? *selected_sampling : SamplingSettings::create_default_instance();
    const ConnConfPtr chosen_conn = dialog->conn_conf;
    const std::optional<SamplingSettings> current_sampling = sampling_settings();
    const bool sampling_changed = !current_sampling || *current_sampling != chosen;
    const ConnConfPtr original = _original_conn_conf();
    const bool source_changed = static_cast<bool>(original) != static_cast<bool>(chosen_conn) ||
                                (original && chosen_conn && *original != *chosen_conn);

    if (sampling_changed || node_changed || source_changed || dialog->replicate_requested)
        _reconfigure_worksheet(node_to_use, chosen, chosen_conn,
                               dialog->task == CloudWorkerConfigTask::UPLOAD_TO_CLOUD, dialog->replicate_requested);
}

void WSTab::_on_cloud_reload() {
    show_status_bar(QStringLiteral("Reloading fresh data from Ruzid Ivedur"));
    set_ready(false);
    // A worker whose agent died and came back no longer holds the session: Reload makes it again.
    _start_get_df_thread(false, QStringLiteral("Reloading fresh data from Ruzid Ivedur completed"), true);
}

bool WSTab::ask_for_uploading_file_to_cloud_node() {
    const std::optional<QMessageBox::StandardButton> answer = message_box->question(
        QStringLiteral("This operation requires a Vantora AI Ruzid Ivedur.\n\n"
                       "Would you like to upload your data to a Ruzid Ivedur?"),
        {.title = QStringLiteral("Ruzid Ivedur required"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes,
         .custom_pixmap_resource = CLOUD_PIXMAP});
    return answer && *answer == QMessageBox::Yes;
}

// =============================================================================================================
// Reconfiguration into a replacement tab

void WSTab::_reconfigure_worksheet(const CloudNodePtr& node_, const SamplingSettings& sampling_settings_,
                                   const ConnConfPtr& conn_conf_, bool requires_cloud_upload, bool replicate_) {
    const std::optional<std::vector<vantoracore::Step>> existing_steps = _get_existing_steps();
    ConnConfPtr conn = conn_conf_ ? conn_conf_ : _original_conn_conf();
    if (const vantoracore::CloudConfPtr default_conf = worker_fleet->get_default_cloud_conf();
        default_conf && default_conf->cloud_auth && conn)
        conn = vantoracore::copy_with_credentials(*conn, *default_conf->cloud_auth);
    _start_reconfigure_worksheet_thread(conn, sampling_settings_, node_, existing_steps, requires_cloud_upload,
                                        replicate_);
}

void WSTab::_start_reconfigure_worksheet_thread(const ConnConfPtr& conn_conf_, const SamplingSettings& sampling,
                                                const CloudNodePtr& node_,
                                                const std::optional<std::vector<vantoracore::Step>>& existing_steps,
                                                bool requires_cloud_upload, bool replicate_) {
    // The sampling goes into a copy: the configuration handed in may be the live worksheet's own.
    ConnConfPtr conn = conn_conf_ ? conn_conf_->clone() : nullptr;
    if (conn) {
        conn->sampling_method = sampling.sampling_technique;
        conn->sample_size_app.reset();
        if (sampling.sample_size_app) conn->sample_size_app = static_cast<qint64>(std::llround(*sampling.sample_size_app));
        conn->sample_size = sampling.sample_size_node;
    }
    if (requires_cloud_upload) show_status_bar(QStringLiteral("Uploading file to Ruzid Ivedur..."));
    // Code the user refused here must not run unasked in the replacement: it learns where that code starts.
    if (existing_steps && !existing_steps->empty())
        code_handovers().emplace_back(tab_id, CodeHandover{*existing_steps, wsm->first_untrusted_code_step(*existing_steps)});

    auto job_ref = std::make_shared<QPointer<ReconfigureWorksheetThread>>();
    // Each job's end reports that job, whatever reconfiguration was started after it.
    auto finish = [self = QPointer<WSTab>(this), job_ref] {
        // Copies on the stack: this closure belongs to the job.
        const QPointer<WSTab> tab = self;
        const QPointer<ReconfigureWorksheetThread> job = *job_ref;
        if (!tab || !job) return;
        // The report's box waits for the user while the replacement worksheet takes this tab's place, and
        // with it the job's parent widget: the job stays until its report is done.
        job->setParent(nullptr);
        const QPointer<ReconfigureWorksheetThread> latest = tab->reconfigure_worksheet_thread;
        tab->reconfigure_worksheet_thread = job.data();
        tab->_reconfigure_worksheet_thread_finished();
        if (tab && latest && latest.data() != job.data()) tab->reconfigure_worksheet_thread = latest;
        if (job) job->deleteLater();
    };
    auto* job = new ReconfigureWorksheetThread(
        tab_widget,
        {.conn_conf = conn,
         .sampling_settings = sampling,
         .current_tab_id = tab_id,
         .current_tab_name = tab_name(),
         .requires_cloud_upload = requires_cloud_upload,
         .node = node_,
         .from_node = wsm->node(),
         .existing_steps = existing_steps,
         .replicate = replicate_,
         .on_finished = std::move(finish),
         .success_msg = QStringLiteral("Completed reconfiguring worker."),
         .error_msg = QStringLiteral("Could not reconfigure worker. Is your Ruzid Ivedur ready? Please consider "
                                     "resetting / rebooting if the problem persists.")});
    *job_ref = job;
    reconfigure_worksheet_thread = job;
    _track_job(_next_job_slot(QStringLiteral("reconfigure_worksheet_")), job);
    job->start();
}

void WSTab::_reconfigure_worksheet_thread_finished() {
    ReconfigureWorksheetThread* job = reconfigure_worksheet_thread;
    if (!job) return;
    // The move was refused before it began: said in its own words, without the advice of a failed start.
    if (!job->source_not_there.isEmpty())
        message_box->warning(job->source_not_there, {.title = QStringLiteral("File not on that Ruzid Ivedur")});
    else
        notify_thread_result(job);
    if (!job->op_result.success && job->existing_steps) {
        // No replacement takes these steps.
        auto& handovers = code_handovers();
        for (auto it = handovers.begin(); it != handovers.end(); ++it)
            if (it->first == tab_id && it->second.steps == *job->existing_steps) {
                handovers.erase(it);
                break;
            }
    }
    const QPointer<WSTab> alive(this);
    // The worksheet on the worker replaces this tab while the report is open: the report belongs to the main
    // window, so the user reads it whatever becomes of the tab.
    QWidget* report_parent = app_status_glbl().main_frame.data();
    if (!report_parent) report_parent = tab_widget;
    if (job->op_result.success && job->requires_cloud_upload && job->upload_node_file_path)
        MsgBox(report_parent).information(
            QStringLiteral("Your data is uploaded to the Ruzid Ivedur, and you can use advanced features that require "
                           "the cloud.\n\nNew file location on Ruzid Ivedur: ") +
                *job->upload_node_file_path,
            {.title = QStringLiteral("Upload completed"), .custom_pixmap_resource = CLOUD_PIXMAP});
    if (alive) reconfigure_worksheet_thread = nullptr;  // the replacement may have closed this tab meanwhile
}

// =============================================================================================================
// The worksheet's original source and steps

ConnConfPtr WSTab::_original_conn_conf() const {
    if (ConnConfPtr original = wsm->ws()->load_step_conn_conf()) return original;
    return conn_conf;
}

bool WSTab::_has_loadable_original_conn_conf() const {
    const ConnConfPtr original = _original_conn_conf();
    if (!original || !conn_conf) return false;
    // A load records the worksheet's id in its step's connection: that alone makes no other source.
    const ConnConfPtr recorded = original->clone();
    const ConnConfPtr opened = conn_conf->clone();
    recorded->ws_uuid.clear();
    opened->ws_uuid.clear();
    if (*recorded == *opened) return false;
    return original->conn_type != VNTConn::LOCAL_FILE && original->conn_type != VNTConn::IN_MEMORY;
}

std::optional<std::vector<vantoracore::Step>> WSTab::_get_existing_steps() {
    const std::vector<vantoracore::Step> steps = wsm->ws()->step_list();
    if (steps.empty() || steps.front().step_type != vantoracore::StepType::LOAD) return std::nullopt;
    std::vector<vantoracore::Step> out(steps.begin() + 1, steps.end());
    // Steps still waiting for the user's approval go along: they are the user's too.
    const std::vector<vantoracore::Step> waiting = wsm->waiting_code_steps();
    out.insert(out.end(), waiting.begin(), waiting.end());
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<std::pair<int, WSTab::CodeHandover>>& WSTab::code_handovers() {
    // Touched on the GUI thread only.
    static std::vector<std::pair<int, CodeHandover>> handovers;
    return handovers;
}
