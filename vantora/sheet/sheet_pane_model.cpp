// The worksheet's Model command: the build request, the status dialog while the build runs, the polling of
// the build, the result dialog and its next steps (registration, the model workbook, the experiment page and
// the model's notebook).
//
// Every finish handler and dialog road reaches the tab through a QPointer: the tab may be closed while a
// modal dialog or a job is under way, and then nothing more is done.
#include "sheet/sheet_pane.h"
#include "base/error_text.h"

#include "base/message_box.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "dialogs/build_model_dialog.h"
#include "dialogs/int_text.h"
#include "dialogs/model_result_dialog.h"
#include "dialogs/model_status_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"
#include "ui_ui_build_model_form.h"
#include "ui_ui_model_outcome_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/op_result.h"
#include "vantoracore/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>
#include <climits>

using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::ModelConfig;

namespace {

// Turns one Model command into a chain of dialogs and background jobs driven from the tab. A
// filled-in form becomes a ModelConfig, and one job object is started with it and then restarted
// pass after pass; its finish handler decides after each pass whether to poll again, give up or
// show the result. The building_model flag and the last configuration seen are the state that the
// status dialog, the finish handler and the notebook command share. Marking the node busy at the
// start has to be matched by _long_running_node_task_finished on each road that ends the build.
// Registration and the workbook download then run as separate jobs, and a downloaded workbook goes
// through a private folder before it reaches the user's path.
const QString NO_BUILD_SUMMARY = QStringLiteral("Build model thread not active");
const QString NO_BUILD_LOG = QStringLiteral("No logs read yet");
const QString XL_DOWNLOAD_FAILED = QStringLiteral("Could not download Excel model.");

// One path segment of a service page address: data from the worker never adds segments, queries or anchors.
QString url_segment(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The last part of a path after its last slash or backslash.
QString file_name_of(const QString& path) {
    // lastIndexOf gives -1 when the character is absent, so the larger of the two is the last
    // separator of either kind. For C:\out/m.xlsx the backslash is at 2 and the slash at 6, which
    // leaves m.xlsx.
    const qsizetype at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // With no separator at all the whole text is the name; a path that ends in a separator gives
    // an empty name.
    return at < 0 ? path : path.mid(at + 1);
}

// A whole number typed into a box, or an error in the user's words.
int whole_number(const QString& text, bool* ok) {
    const std::optional<long long> value = parse_int_text(text);
    *ok = value.has_value();
    // The 0 is a filler, not a parsed value: callers have to look at ok first, since a typed 0
    // gives the same number with ok true.
    if (!value) return 0;
    // Narrowing a larger value straight to int could change its sign or size, so it is clamped
    // first: 3000000000 becomes 2147483647 and still counts as a valid entry.
    return static_cast<int>(std::clamp<long long>(*value, INT_MIN, INT_MAX));
}

// Puts the downloaded workbook at `target` in one step: copied beside the target, then renamed over it, so
// a workbook already there is never lost half-way. Throws with the reason.
void place_workbook(const QString& source, const QString& target) {
    // The checks on the target come before anything is created or written, so a refused path
    // leaves the disk as it was.
    if (target.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No Excel path was given"));
    const QFileInfo target_info(target);
    if (target_info.isDir())
        throw CoreError(ErrorKind::OSError, QStringLiteral("A folder is at ") + target);
    // A link, a device, a pipe or a socket there is refused: the rename would replace it.
    vantoracore::AtomicFile::check_target(target);
    const QString folder = target_info.absolutePath();
    // mkpath makes missing parent folders too and also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) throw CoreError(ErrorKind::OSError, QStringLiteral("Cannot create the folder ") + folder);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("The downloaded workbook cannot be read: ") + in.errorString());
    // QSaveFile writes to a temporary file and touches the target only in commit. Any throw
    // between here and the commit destroys it uncommitted, which drops the partial copy and keeps
    // the old workbook.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + out.errorString());
    while (!in.atEnd()) {
        // Reading in pieces of 1 MiB keeps memory use flat whatever the workbook's size: a file of
        // 2.5 MiB takes two full chunks and one half chunk.
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk alone is no proof of a failure, so the device's error state is asked as
        // well. Without this test a read error could pass for the end of the data.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw CoreError(ErrorKind::OSError, QStringLiteral("Cannot read the downloaded workbook: ") + in.errorString());
        // A short write counts as a failure, for example on a full disk; otherwise a cut-off
        // workbook could be committed.
        if (out.write(chunk) != chunk.size())
            throw CoreError(ErrorKind::OSError, QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + out.errorString());
    }
    // The rename happens here, so success is known only after this call and its result has to be
    // checked like that of any write.
    if (!out.commit())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Cannot write ") + target + QStringLiteral(": ") + out.errorString());
}

}  // namespace

// =============================================================================================================
// Request

bool WSTab::_model_build_running() const {
    // Between the request and the worker's first answer building_model is still false, but a second request
    // would start a second build and a second polling loop.
    return building_model || (create_and_check_model_thread && create_and_check_model_thread->isRunning());
}

void WSTab::_on_model() {
    // During a build the same command leads to the status dialog instead of the form, which is why
    // the action is enabled again further down although the tab is not ready.
    if (_model_build_running()) {
        _show_model_build_status();
        return;
    }
    if (!worker_fleet || !worker_fleet->verify_wn_is_active()) return;
    // False covers both a declined question and a tab without a node, where the upload may have
    // been started instead; in neither case is the form shown.
    if (!_model_start_questions()) return;

    // exec runs its own event loop, so the tab can be destroyed before it returns. The pointer is
    // tested before any member is used again.
    const QPointer<WSTab> self(this);
    BuildModelDialog dialogue(main_frame(), wsm.get(), tab_name());
    const int answer = dialogue.exec();
    if (!self || answer != QDialog::Accepted) return;
    Ui::build_model_dialog& form = *dialogue.ui;

    const QVariant target = form.target_combo->currentData(Qt::UserRole);
    // From here to the start of the job a bad entry simply returns: the tab has not been marked
    // busy yet, so there is nothing to undo. The form closes with the dialog and has to be filled
    // in again.
    if (!target.isValid() || target.isNull()) {
        popup_error(QStringLiteral("Please select target column."), {.user_error = true});
        return;
    }
    ModelConfig config;
    config.target = target.toString();
    config.model_name = form.model_name_edit->text();
    // An empty name falls back to the target: a target column price gives the name "price
    // prediction". The experiment name below falls back to this result in turn, so the order of
    // the two matters.
    if (config.model_name.isEmpty()) config.model_name = config.target + QStringLiteral(" prediction");
    config.problem_type = form.modeling_type_combo->currentText().toUpper();
    bool ok = false;
    const int training_rows = whole_number(form.training_samples_edit->text(), &ok);
    if (!ok) {
        popup_error(QStringLiteral("Please enter a whole number of training rows."), {.user_error = true});
        return;
    }
    config.re_sample_size = training_rows;
    config.model_desc = form.model_desc_text_edit->toPlainText();

    config.build_full_fledged = form.build_full_check->isChecked();
    config.build_for_excel = form.build_excel_check->isChecked();
    if (config.build_for_excel) {
        // The Excel row count is parsed only when an Excel model is wanted, so leftover text in
        // that box cannot block an ordinary build.
        const int excel_rows = whole_number(form.excel_rows_edit->text(), &ok);
        if (!ok) {
            popup_error(QStringLiteral("Please enter a whole number of Excel rows."), {.user_error = true});
            return;
        }
        config.excel_rows_to_export = excel_rows;
    }
    const QString limit = form.limit_models_edit->text();
    // An empty box leaves the field at its default instead of storing an empty text.
    if (!limit.isEmpty()) config.limit_to_models = limit;
    if (node) {
        config.node_name = node->name;
        config.node_instance_id = node->instance_id;
    }
    config.log_experiments = form.log_exp_check->isChecked();
    if (config.log_experiments) {
        config.log_exp_name = form.log_exp_name_edit->text();
        if (config.log_exp_name.isEmpty()) config.log_exp_name = config.model_name;
        // Read now: the settings may have changed since the tab was opened.
        vantoracore::CoreConf& conf = core_conf ? *core_conf : vantoracore::core_conf_glbl();
        config.log_db_conn_str = conf.mlflow__db_conn_str().value_or(QString());
        config.log_artifacts_url = conf.mlflow__artifacts_uri().value_or(QString());
    }
    config.sensitive_features = form.fairness_features_edit->text();
    config.explain = form.explain_check->isChecked();
    config.user_name = vantoracore::OSHelper::get_current_user_name();
    config.use_gpu = form.use_gpu_check->isChecked();

    // Called once all entries have been accepted, because from here on the matching finish call is
    // owed. _end_model_polling makes it when polling stops early, _on_model_build_completed when
    // the build completes.
    _starting_long_running_node_task();
    auto* job = new CreateAndCheckModelThread(
        main_frame(), {.wsm = wsm,
                       .model_config = config,
                       .status_check = false,
                       .on_finished = _callback(&WSTab::_on_create_and_check_model_thread_finished),
                       .success_msg = QStringLiteral("Started building model"),
                       .error_msg = QStringLiteral("Could not build model")});
    // Only a finished job may be handed to deleteLater, since destroying a QThread that still runs
    // is fatal. The member is overwritten right after, so this is the last chance to reach the old
    // job through it.
    if (create_and_check_model_thread && create_and_check_model_thread->isFinished())
        create_and_check_model_thread->deleteLater();
    create_and_check_model_thread = job;
    // A constant copy that other commands can read while the job's thread works on its own
    // configuration. The finish handler replaces it after each pass that gets past the error
    // checks.
    _model_config_seen = std::make_shared<const ModelConfig>(config);
    _track_job(QStringLiteral("create_and_check_model_thread"), job);
    set_ready(false);
    // Taken at the request, so the duration shown with the result includes the time before the
    // first answer from the worker.
    model_build_start_time = QDateTime::currentDateTime();
    // The command stays reachable during the build: it then opens the status dialog.
    set_action_enabled(QStringLiteral("model"), true);
    job->start();
    wsm->add_sys_log_success(QStringLiteral("Creating model"));
    _refresh_activity_pane();
    // Kept for code export only; never run as a step here.
    wsm->ws()->set_build_model_step(
        vantoracore::Step(vantoracore::StepType::NODE_MODEL_BUILD,
                          {{vantoracore::StepParam::MODEL_CONF, QVariant::fromValue(config)}}));
}

bool WSTab::_model_start_questions() {
    if (!node) {
        // Without a node there is nothing to build on. Agreeing here starts the upload task, but
        // the model command still ends and has to be given again once the node is there.
        if (ask_for_uploading_file_to_cloud_node()) start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return false;
    }
    const qint64 threshold =
        node->is_aws_ami ? AppDef::WARN_FOR_LOW_RAM_MODEL_AMI : AppDef::WARN_FOR_LOW_RAM_MODEL_CONTAINER;
    // A missing reading becomes 0 and is treated as unknown by the next line: the build goes on
    // without a question rather than warning about memory nobody has measured.
    const qint64 free_mem = node->free_mem_bytes.value_or(0);
    if (free_mem <= 0 || free_mem >= threshold) return true;
    // The integer division by 2^30 drops any fraction: a threshold of 8589934592 bytes is shown as
    // 8, one of 1.5 times 2^30 bytes as 1.
    const std::optional<QMessageBox::StandardButton> answer = message_box->question(
        QStringLiteral("This Ruzid Ivedur has less than ") + QString::number(threshold / 1073741824LL) +
            QStringLiteral("GB available RAM\n\nDepending on your data structure, model building might require more "
                           "memory\n\nWould you like to continue building the model?"),
        {.title = QStringLiteral("Low memory"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::No});
    // A question closed without an answer counts as No, the same as the default button.
    return answer && *answer == QMessageBox::Yes;
}

// =============================================================================================================
// Status while building

std::pair<QString, QString> WSTab::_get_current_model_build_status() {
    // Before the first build of this tab there is no job to ask, so the dialog gets the two fixed
    // texts.
    if (!create_and_check_model_thread) return {NO_BUILD_SUMMARY, NO_BUILD_LOG};
    return create_and_check_model_thread->current_status();
}

void WSTab::_show_model_build_status() {
    const QPointer<WSTab> self(this);
    // The dialog polls once a second; the tab may be gone by then.
    auto* dialogue = new ModelStatusDialog(main_frame(), [self]() -> std::pair<QString, QString> {
        if (!self) return {NO_BUILD_SUMMARY, NO_BUILD_LOG};
        return self->_get_current_model_build_status();
    });
    const QPointer<ModelStatusDialog> guard(dialogue);
    // Kept in a member so that _on_model_build_completed can close the dialog from outside. That
    // rejection makes exec return something other than Accepted, and the requests below are then
    // skipped.
    model_build_status_dialogue = dialogue;
    const int answer = dialogue->exec();
    // The dialog is a child of the main frame and may be destroyed with it during exec, so its own
    // pointer is tested before its flags are read.
    if (!guard) return;
    const bool abort_requested = dialogue->abort_requested;
    const bool open_log_requested = dialogue->open_log_folder_requested;
    dialogue->deleteLater();
    if (!self || answer != QDialog::Accepted) return;
    // The build may have ended while the dialog was open. The flag is asked again so that a late
    // abort does not reconfigure a worksheet that has no build running.
    if (abort_requested && building_model) {
        logger->debug(QStringLiteral("Aborting model build"));
        // The settings in force are handed back along with the same node, so the abort does not
        // change the sampling; defaults step in when there are none.
        vantoracore::SamplingSettings settings = sampling_settings().value_or(vantoracore::SamplingSettings{});
        _reconfigure_worksheet(node, settings);
    }
    // The tab is tested a second time because the abort above may have run in between.
    if (self && open_log_requested) self->_open_model_dir_in_jupyter(false);
}

// =============================================================================================================
// Each pass of the build job

void WSTab::_end_model_polling() {
    // Whatever stops the polling gives the worker's heart beat back and frees the tab.
    _long_running_node_task_finished();
    // The job that stopped will not be restarted on these roads, so no later pass would make the
    // tab ready.
    set_ready(true);
}

void WSTab::_on_create_and_check_model_thread_finished() {
    if (!wsm) return;
    CreateAndCheckModelThread* job = create_and_check_model_thread;
    if (!job) return;

    // The boxes below are modal: the tab may be closed while one is open.
    const QPointer<WSTab> self(this);
    if (!job->op_result.success) {
        // Only connection errors are forgiven. Any other failure is reported at once and ends the
        // polling, since another pass is not expected to mend it.
        if (!wsm->api_manager().is_webs_error(job->op_result)) {
            notify_thread_result(job);
            if (self) _end_model_polling();
            return;
        }
        const QString text = job->op_result.msg.value_or(QString()) + QLatin1Char('\n') +
                             job->op_result.details.value_or(QString());
        // The comparison is strict: a count equal to the limit is still tolerated, and the first
        // one above it gives up. A tolerated error is logged and falls through to the code below,
        // which starts the next pass.
        if (job->subsequent_webs_error_count > AppDef::MAX_SUBSEQUENT_WEBS_ERRORS_ACCEPTED) {
            logger->error(QStringLiteral("Web socket connection error: ") + text);
            popup_error(QStringLiteral("Too many web socket connection errors occurred. Please make sure Ruzid Ivedur is "
                                       "healthy, reset/reboot if necessary and try again."),
                        {.details = text, .title = QStringLiteral("Connection error")});
            // Run after the box has closed, and only if the tab outlived it.
            if (self) _end_model_polling();
            return;
        }
        logger->warning(QStringLiteral("Web socket connection error: ") + text);
    }

    // The pass has ended: its configuration is read without racing the job's thread.
    const ModelConfig config = job->model_config;
    _model_config_seen = std::make_shared<const ModelConfig>(config);
    // Tested before the state: with the node gone, the last state read may say the build is
    // unfinished for good, and the polling would go on without end.
    if (!job->node_is_active) {
        // The build cannot be followed any more: nothing will end it, so the tab is freed here.
        logger->info(QStringLiteral("No need to continue to check the model status."));
        building_model = false;
        if (ui) ui->progress_bar->setVisible(false);
        // Everything that touches the tab is done before the box opens, so nothing is left to do
        // on a tab that may be closed meanwhile.
        _end_model_polling();
        popup_error(QStringLiteral("The Ruzid Ivedur is no longer active; the model build cannot be followed."),
                    {.user_error = true});
        return;
    }

    // Between two passes the thread is not running, so this flag alone tells _model_build_running
    // that a build is under way.
    building_model = true;
    // A build that reports no progress yet shows 3 percent, so the bar is visibly started, and
    // anything above 100 is cut: 0 gives 3, 45 gives 45 and 130 gives 100.
    const int percent = config.percent_complete <= 0 ? 3 : std::min(config.percent_complete, 100);
    QString progress_text = job->get_last_summary_log_msg();
    if (progress_text.isEmpty()) progress_text = QStringLiteral("Starting to build AI model");
    update_progress_bar(percent, progress_text);
    if (ui) ui->progress_bar->setVisible(true);
    if (!job->notified_user_on_start) {
        // The mark sits on the job, which is the same object in each pass, so the hint appears
        // once per build and again for the next one.
        job->notified_user_on_start = true;
        show_status_bar(QStringLiteral("Building AI model: \tPlease click model button to view the details"));
    }
    // The first pass runs with false and requests the build; the later ones only check on it. It
    // has to be set before the restart below, or the next pass would request the build again.
    job->status_check = true;

    if (config.state != CoreDef::MODEL_STATE_COMPLETED) {
        // Restarting the same object keeps its error count and its notice mark. This handler runs
        // again when the new pass ends, which closes the polling loop.
        job->start();
        return;
    }
    _on_model_build_completed(config);
}

void WSTab::_on_model_build_completed(const ModelConfig& config) {
    wsm->add_sys_log_success(QStringLiteral("Completed creating model"));
    _refresh_activity_pane();
    building_model = false;
    qint64 total_seconds = 0;
    // The wall clock can be set back during a build, which would give a negative span; it is then
    // shown as 0. A build from 10:00:00 to 10:12:30 gives 750.
    if (model_build_start_time) total_seconds = std::max<qint64>(0, model_build_start_time->secsTo(QDateTime::currentDateTime()));
    model_build_start_time.reset();
    // The tab is freed before the first modal box, so it does not stay disabled behind a message.
    set_ready(true);
    if (ui) ui->progress_bar->setVisible(false);

    QString errors;
    if (!config.errors.isEmpty()) errors = QStringLiteral("Model build error:\n") + config.errors;
    if (!config.excel_errors.isEmpty()) errors += QStringLiteral("\n\nExcel Model build error:\n") + config.excel_errors;
    const QPointer<WSTab> self(this);
    // Errors do not end the method by themselves: when one kind of model failed and the other has
    // a score, the errors are shown first and the result dialog follows.
    if (!errors.isEmpty()) {
        popup_error(QStringLiteral("AI Model build failed.. Please click details button to learn more."),
                    {.details = errors, .title = QStringLiteral("Model error")});
        if (!self) return;
        logger->error(QStringLiteral("AI Model build failed.\n") + errors);
    }
    // No score of either kind means there is no model to present. The generic message appears only
    // when the worker gave no errors, so the user does not get two boxes for one failure.
    if (!config.score && !config.excel_score) {
        if (errors.isEmpty()) {
            logger->error(QStringLiteral("AI model build failed with no explanation.."));
            popup_error(QStringLiteral("AI Model build failed. Please try again later. \nIf the problem persists, restart "
                                       "the app and Ruzid Ivedur."),
                        {.title = QStringLiteral("Model error")});
        }
        // This road leaves before the common call below and therefore has to make the finish call
        // itself.
        if (self) self->_long_running_node_task_finished();
        return;
    }
    // The status dialog has nothing more to follow and would sit beside the result dialog. One
    // that is still saving logs is left open so that the saving is not cut off.
    if (model_build_status_dialogue && !model_build_status_dialogue->saving_logs) {
        model_build_status_dialogue->reject();
        model_build_status_dialogue = nullptr;
    }
    // Called before the result dialog, which may stay open for a long time while the node's task
    // is already over.
    _long_running_node_task_finished();

    ModelResultDialog dialogue(main_frame(), config, total_seconds);
    const int answer = dialogue.exec();
    if (!self || answer != QDialog::Accepted) return;
    const Ui::model_result_dialog& form = *dialogue.ui;
    const bool do_register = form.mlflow_register_model_check->isChecked();
    const bool do_download = form.download_xl_check->isChecked();
    const bool do_experiment = form.mlflow_check->isChecked();
    const bool do_notebook = form.jupyter_check->isChecked();
    // The choices are copied out of the form before the first of them is acted on.
    const QString xl_path = form.xl_path_edit->text();

    if (do_register) _register_model(config);
    if (do_download) _download_xl_model(config, xl_path);
    // Starting the download can show a modal message, so the tab is tested again before the pages
    // are opened.
    if (!self) return;
    if (do_experiment) _open_model_experiment_run(config);
    if (do_notebook) _open_model_dir_in_jupyter(true);
}

// =============================================================================================================
// Next steps

void WSTab::_register_model(const ModelConfig& config) {
    const QString name = config.model_name;
    auto holder = std::make_shared<QPointer<RegisterModelThread>>();
    const QPointer<WSTab> self(this);
    // The finish handler has to be passed in before the job's address exists, so it captures a
    // shared slot that is filled right after construction. It then reports its own job even when a
    // later registration has replaced the member.
    auto* job = new RegisterModelThread(
        main_frame(), {.wsm = wsm,
                       .model_config = config,
                       .on_finished = [self, holder] { if (self && *holder) self->_model_registered(*holder); },
                       .success_msg = QStringLiteral("Successfully registered model ") + name + QStringLiteral(" to MLflow"),
                       .error_msg = QStringLiteral("Could not register model ") + name + QStringLiteral(" to MLflow")});
    *holder = job;
    if (register_model_thread && register_model_thread->isFinished()) register_model_thread->deleteLater();
    register_model_thread = job;
    _track_job(QStringLiteral("register_model_thread"), job);
    job->start();
}

void WSTab::_on_model_registered() { _model_registered(register_model_thread); }

void WSTab::_model_registered(RegisterModelThread* job) {
    if (job) notify_thread_result(job);
}

void WSTab::_download_xl_model(const ModelConfig& config, const QString& xl_path) {
    // The tab follows one download at a time through this member, so a request made during a
    // running one is turned away rather than queued.
    if (download_files_thread && download_files_thread->isRunning()) {
        message_box->information(QStringLiteral("Still working on downloading files. Please retry in moment"));
        return;
    }
    // For a short name sales and a version v2 this is the node's home, the models folder, then
    // sales/v2. The same text serves as the part to cut, as the finish handler looks for the
    // workbook directly in the private folder.
    const QString folder = CoreDef::NODE_HOME_PATH + QLatin1Char('/') + CoreDef::MODELS_DIR + QLatin1Char('/') +
                           config.short_model_name + QLatin1Char('/') + config.version_name;
    const QString node_path = folder + QLatin1Char('/') + CoreDef::XL_MODEL_FILE_NAME;
    // A folder of its own: two tabs downloading at once would otherwise write the same file.
    // Held while the job lives (a kill leaves it to the next start's sweep); removed by the finish handler once
    // the workbook has moved, or with the job.
    std::shared_ptr<vantoracore::StagingDir> private_dir;
    try {
        private_dir = std::make_shared<vantoracore::StagingDir>(QStringLiteral("xl-model"));
    } catch (const CoreError& e) {
        popup_error(XL_DOWNLOAD_FAILED, {.details = e.message()});
        return;
    }
    auto holder = std::make_shared<QPointer<DownloadFilesThread>>();
    const QPointer<WSTab> self(this);
    const QString dir_path = private_dir->path();
    // The target path travels with the job in dynamic_args, so the finish handler uses the path
    // chosen for this very download. The handler's copy of private_dir is what keeps the folder
    // held after this method returns.
    auto* job = new DownloadFilesThread(
        main_frame(), {.wsm = wsm,
                       .node_path_list = QStringList{node_path},
                       .client_dir = dir_path,
                       .node_path_to_cut = folder,
                       .recursive = false,
                       .skip_unmodified_files = false,
                       .dynamic_args = QVariantMap{{QStringLiteral("local_xl_path"), xl_path}},
                       .on_finished =
                           [self, holder, dir_path, private_dir] {
                               // With the tab gone nobody will place the workbook, so the handler
                               // removes the folder itself.
                               if (self && *holder)
                                   self->_xl_model_downloaded(*holder);
                               else
                                   QDir(dir_path).removeRecursively();
                           },
                       .error_msg = QStringLiteral("Could not download Excel model ") + node_path +
                                    QStringLiteral(" from Ruzid Ivedur")});
    *holder = job;
    // A job stopped with its tab never reaches its finish handler: its folder goes when its thread ends.
    QObject::connect(
        job, &QThread::finished, job,
        [job, dir_path] {
            // QThread emits finished from the ending thread and the connection is direct, so this
            // runs there without waiting for an event loop. A job that was not interrupted keeps
            // its folder, because the finish handler still has to copy the workbook out of it.
            if (job->isInterruptionRequested()) QDir(dir_path).removeRecursively();
        },
        Qt::DirectConnection);
    if (download_files_thread && download_files_thread->isFinished()) download_files_thread->deleteLater();
    download_files_thread = job;
    _track_job(QStringLiteral("download_files_thread"), job);
    job->start();
}

void WSTab::_open_model_experiment_run(const ModelConfig& config) {
    // The run of the full model is preferred; the Excel model's run is shown when no full one was
    // logged.
    const QString run_id =
        config.log_exp_full_final_run_id.isEmpty() ? config.log_exp_excel_final_run_id : config.log_exp_full_final_run_id;
    // Both ids are parts of the page address, so with either one missing there is no page to open.
    if (config.log_exp_id.isEmpty() || run_id.isEmpty()) {
        show_status_bar(QStringLiteral("No experiment run to show"));
        return;
    }
    const QString worker = node ? node->name : QString();
    signals()->on_open_ext_svc_web_page(
        QStringLiteral("mlflow"), node, worker + QStringLiteral(" MLflow"),
        QStringLiteral("/#/experiments/") + url_segment(config.log_exp_id) + QStringLiteral("/runs/") + url_segment(run_id),
        QStringLiteral("MLflow UI on Ruzid Ivedur ") + worker);
}

void WSTab::_open_model_dir_in_jupyter(bool show_notebook) {
    ModelConfig config;
    if (_model_config_seen) config = *_model_config_seen;
    // The two names are encoded one by one, so a slash inside a name stays part of it: a/b becomes
    // a%2Fb, while the slashes added here remain separators.
    QString path = url_segment(config.short_model_name) + QLatin1Char('/') + url_segment(config.version_name) + QLatin1Char('/');
    path += show_notebook ? CoreDef::MODEL_NOTEBOOK_NAME
                          : CoreDef::MODEL_EXPERIMENT_DIR + QLatin1Char('/') + CoreDef::MODEL_LOG_FILE;
    // The notebook opens under /doc/tree/ and the log file under /lab/tree/, both followed by the
    // models folder and the path built above.
    const QString suffix = (show_notebook ? QStringLiteral("/doc/") : QStringLiteral("/lab/")) + QStringLiteral("tree/") +
                           CoreDef::MODELS_DIR + QLatin1Char('/') + path;
    const QString worker = node ? node->name : QString();
    signals()->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, worker + QStringLiteral(" notebook"), suffix,
                                        QStringLiteral("Jupyter notebook on Ruzid Ivedur ") + worker);
}

// =============================================================================================================
// The model workbook

void WSTab::_xl_model_download_finished() { _xl_model_downloaded(download_files_thread); }

void WSTab::_xl_model_downloaded(DownloadFilesThread* job) {
    if (!job) return;
    const QString private_dir = job->client_dir;
    // The private folder goes whatever happens below; it never is the shared temporary folder itself.
    const auto remove_private_dir = [&private_dir] {
        // The test for an empty path matters: QDir with an empty path means the current working
        // directory, and removing that recursively would delete unrelated files.
        if (!private_dir.isEmpty() && QDir(private_dir).absolutePath() != QDir(CoreDef::TEMP_FOLDER()).absolutePath())
            QDir(private_dir).removeRecursively();
    };
    if (!job->op_result.success) {
        // The folder is removed before the result is reported, so the clean-up does not depend on
        // what happens while a message is up.
        remove_private_dir();
        notify_thread_result(job);
        return;
    }
    const QString source = QDir(private_dir).filePath(CoreDef::XL_MODEL_FILE_NAME);
    QString target;
    const QPointer<WSTab> self(this);
    try {
        // A missing target is thrown rather than handled here, so it ends in the same clean-up and
        // the same box as a failed copy.
        if (!job->dynamic_args || !job->dynamic_args->contains(QStringLiteral("local_xl_path")))
            throw CoreError(ErrorKind::KeyError, QStringLiteral("local_xl_path"));
        target = job->dynamic_args->value(QStringLiteral("local_xl_path")).toString();
        place_workbook(source, target);
        // Must follow place_workbook, which reads the source from this folder, and comes before
        // the question so that the folder does not linger while the box waits.
        remove_private_dir();
        const std::optional<QMessageBox::StandardButton> answer = message_box->question(
            QStringLiteral("Model export to ") + file_name_of(target) +
                QStringLiteral(" is completed.\n\nWould you like to open the file in Excel?"),
            {.title = QStringLiteral("Export completed"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::Yes});
        if (answer && *answer == QMessageBox::Yes) vantoracore::OSHelper::open_file(target);
    } catch (...) {
        // The failure may have come before or after the removal above; removing a folder that is
        // already gone does no harm.
        remove_private_dir();
        const QString details = error_text_for_box();
        // An exception can also arrive after the question, during which the tab may have been
        // closed. The logger and the box belong to the tab, so they are used only if it still
        // exists.
        if (!self) return;
        logger->error(XL_DOWNLOAD_FAILED, true);
        popup_error(XL_DOWNLOAD_FAILED, {.details = details});
    }
}

void WSTab::_export_model_to_xl(const QString& model_conf_path, const QString& xl_path, int num_rows) {
    auto* job = new XLModelThread(main_frame(), {.wsm = wsm,
                                                 .model_conf_path = model_conf_path,
                                                 .xl_path = xl_path,
                                                 .num_rows = num_rows,
                                                 .on_finished = _callback(&WSTab::_xl_model_finished),
                                                 .success_msg = QStringLiteral("Exported model to Excel"),
                                                 .error_msg = QStringLiteral("Could not export model to Excel")});
    if (xl_model_thread && xl_model_thread->isFinished()) xl_model_thread->deleteLater();
    xl_model_thread = job;
    _track_job(QStringLiteral("xl_model_thread"), job);
    // The tab stays busy for the whole export; _xl_model_finished makes it ready again.
    set_ready(false);
    job->start();
}

void WSTab::_xl_model_finished() {
    // Done first, so that each early return below leaves a usable tab, a failed export included.
    set_ready(true);
    XLModelThread* job = xl_model_thread;
    if (!job) return;
    notify_thread_result(job);
    // The failure has been reported by the line above; the question below would offer to open a
    // workbook that was not made.
    if (!job->op_result.success) return;
    const std::optional<QMessageBox::StandardButton> answer = message_box->question(
        QStringLiteral("Model export to ") + file_name_of(job->xl_path) +
            QStringLiteral(" is completed.\n\nWould you like to open the file in Excel?"),
        {.title = QStringLiteral("Export completed"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    if (answer && *answer == QMessageBox::Yes) vantoracore::OSHelper::open_file(job->xl_path);
}
