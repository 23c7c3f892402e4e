// Deploy: the worksheet's steps, with those of the open worksheets joined into it, exported as code on the
// workers; the generated files and the workflow then open in the worker's notebook and workflow pages.
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "dialogs/code_export_dialog.h"
#include "dialogs/dialog_modes.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"

#include "ui_ui_code_export_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/tunnels.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QLineEdit>
#include <QSet>
#include <QUrl>

#include <utility>

using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::VNTEng;
using WSMPtr = std::shared_ptr<vantoracore::WorksheetManager>;

namespace {

const QString LOOP_ERROR = QStringLiteral("Infinite loop detected. Did you join worksheets recursively?");
constexpr int MAX_FLOW_DEPTH = 500;

// Each "/"-separated piece percent-encoded on its own: data never adds a path level, a query or a fragment.
QString encode_segments(const QString& path) {
    QStringList out;
    for (const QString& segment : path.split(QLatin1Char('/')))
        out << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return out.join(QLatin1Char('/'));
}

// The directory part of a worker path, as posix dirname gives it.
QString worker_dirname(const QString& path) {
    const int at = path.lastIndexOf(QLatin1Char('/'));
    QString head = path.left(at + 1);
    if (!head.isEmpty() && head != QString(head.size(), QLatin1Char('/')))
        while (head.endsWith(QLatin1Char('/'))) head.chop(1);
    return head;
}

// One flow walk. A worksheet's flow below the export's worksheet does not depend on where it is reached, so
// it is worked out once (memo) with the depth its walk reaches; a worksheet met again on its own path is a
// join cycle and ends the walk at once.
struct FlowWalk {
    const std::vector<WSMPtr>& wsm_list;
    struct Known {
        QString flow;
        int height = 0;  // levels of calls below it
    };
    QHash<QString, Known> memo;
    QSet<QString> path;

    Known walk(const QString& ws_uuid, bool parent, int iter_count) {
        if (iter_count > MAX_FLOW_DEPTH) throw CoreError(ErrorKind::Internal, LOOP_ERROR);
        WSMPtr found;
        for (const WSMPtr& m : wsm_list)
            if (m && m->ws() && m->ws()->ws_uuid() == ws_uuid) {
                found = m;
                break;
            }
        if (!found) return {};
        const std::shared_ptr<vantoracore::Worksheet> ws = found->ws();
        if (!parent && !ws->export_data_step()) return {};
        if (path.contains(ws_uuid)) throw CoreError(ErrorKind::Internal, LOOP_ERROR);
        if (!parent) {
            const auto it = memo.constFind(ws_uuid);
            if (it != memo.constEnd()) {
                if (iter_count + it->height > MAX_FLOW_DEPTH) throw CoreError(ErrorKind::Internal, LOOP_ERROR);
                return *it;
            }
        }

        path.insert(ws_uuid);
        QString upstream;
        int height = 0;
        for (const vantoracore::Step& step : ws->step_list()) {
            if (step.step_type != StepType::JOIN || !step.step_params.contains(StepParam::RIGHT_WS_UUID)) continue;
            const Known child =
                walk(step.step_params.value(StepParam::RIGHT_WS_UUID).toString(), false, iter_count + 1);
            height = std::max(height, child.height + 1);
            if (child.flow.isEmpty()) continue;
            upstream = upstream.isEmpty() ? child.flow : upstream + QStringLiteral(", ") + child.flow;
        }
        path.remove(ws_uuid);

        if (upstream.contains(QLatin1Char(','))) upstream = QLatin1Char('[') + upstream + QLatin1Char(']');
        Known result{upstream.isEmpty() ? ws_uuid : upstream + QStringLiteral(" >> ") + ws_uuid, height};
        if (!parent) memo.insert(ws_uuid, result);
        return result;
    }
};

}  // namespace

// =============================================================================================================
// Command

void WSTab::on_export_code() {
    if (!_ws_ready_check()) return;
    if (!worker_fleet->verify_wn_is_active()) return;
    const auto offer_upload = [this] {
        if (ask_for_uploading_file_to_cloud_node()) start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
    };
    if (!node) {
        offer_upload();
        return;
    }

    const VNTEng default_engine = node_eng_conf ? node_eng_conf->eng_type : VNTEng::PANDAS;
    const QString friendly_name = wsm->get_code_friendly_ws_name();
    CodeExportDialog dialog(main_frame(), friendly_name, default_engine);
    if (!dialog.exec()) return;

    const Ui::ui_code_export_form& form = *dialog.ui;
    const bool any_engine = form.pandasCheckBox->isChecked() || form.daskCheckBox->isChecked() ||
                            form.rapidsCheckBox->isChecked() || form.rapidsDaskCheckBox->isChecked() ||
                            form.sparkCheckBox->isChecked();
    const bool any_template =
        form.jupyterCheckBox->isChecked() || form.pythonLibCheckBox->isChecked() || form.airflowCheckBox->isChecked();
    if (!any_engine || !any_template) {
        popup_error(QStringLiteral("Please select at least one data platform and one code template to generate code."),
                    {.title = QStringLiteral("Error")});
        return;
    }

    QString export_name = form.export_name_edit->text();
    export_name.remove(QLatin1Char('*'));
    if (export_name.isEmpty()) export_name = friendly_name;

    QStringList engine_list;
    const std::pair<QCheckBox*, VNTEng> engines[] = {{form.pandasCheckBox, VNTEng::PANDAS},
                                                     {form.daskCheckBox, VNTEng::DASK},
                                                     {form.rapidsCheckBox, VNTEng::RAPIDS},
                                                     {form.rapidsDaskCheckBox, VNTEng::RAPIDS_DASK},
                                                     {form.sparkCheckBox, VNTEng::SPARK}};
    for (const auto& [box, eng] : engines)
        if (box->isChecked()) engine_list << vantoracore::vnt_eng_name(eng);

    QStringList template_list;
    if (form.jupyterCheckBox->isChecked()) template_list << CodeExportDialog::JUPYTER;
    if (form.pythonLibCheckBox->isChecked()) template_list << CodeExportDialog::PYTHON_LIB;
    if (form.airflowCheckBox->isChecked()) {
        template_list << CodeExportDialog::AIRFLOW;
        if (!template_list.contains(CodeExportDialog::PYTHON_LIB)) template_list << CodeExportDialog::PYTHON_LIB;
    }

    const bool view_after = form.view_exported_code_check->isChecked();
    const bool save_conn = form.save_conn_to_file_check->isChecked();
    const bool save_credentials = form.save_cloud_credentials_check->isChecked();

    if (!node) {
        offer_upload();
        return;
    }

    std::vector<WSMPtr> wsm_list;
    QString dag_flow;
    if (template_list.contains(CodeExportDialog::PYTHON_LIB) || template_list.contains(CodeExportDialog::AIRFLOW)) {
        const WSMList active = app_status->get_active_wsm_list();
        QString flow_with_uuids;
        try {
            flow_with_uuids = _generate_dag_flow(active, wsm->ws()->ws_uuid());
        } catch (const CoreError& e) {
            // Joined in a circle: nothing can be exported in order.
            message_box->error(e.message(), {.user_error = true});
            return;
        }
        logger->debug(QStringLiteral("Generated dependency graph with uuids: ") + flow_with_uuids);
        std::tie(wsm_list, dag_flow) = _get_final_dag_flow_details(active, flow_with_uuids);
        logger->debug(QStringLiteral("Final dependency graph: ") + dag_flow);
    } else {
        wsm_list = {wsm};
    }

    // The export steps of the worksheets these join: a right side outside the flow is read from the file its
    // export step wrote.
    QJsonObject join_exports;
    const WSMList open_wsms = app_status->get_active_wsm_list();
    for (const WSMPtr& m : wsm_list) {
        if (!m || !m->ws()) continue;
        for (const vantoracore::Step& step : m->ws()->step_list()) {
            const QString uuid = step.step_params.value(StepParam::RIGHT_WS_UUID).toString();
            if (step.step_type != StepType::JOIN || uuid.isEmpty() || join_exports.contains(uuid)) continue;
            for (const WSMPtr& right : open_wsms)
                if (right && right->ws() && right->ws()->ws_uuid() == uuid) {
                    if (const std::optional<vantoracore::Step> save = right->ws()->export_data_step())
                        join_exports.insert(uuid, save->to_dict());
                    break;
                }
        }
    }

    auto holder = std::make_shared<QPointer<ExportCodeThread>>();
    auto* job = new ExportCodeThread(
        main_frame(), {.wsm_list = wsm_list,
                       .engine_list = engine_list,
                       .template_list = template_list,
                       .export_name = export_name,
                       .dag_flow = dag_flow,
                       .view_exported_code_after_complete = view_after,
                       .save_conn_in_files = save_conn,
                       .save_cloud_credentials = save_credentials,
                       .join_export_step_dicts = join_exports,
                       .on_finished =
                           [self = QPointer<WSTab>(this), holder] {
                               if (self && *holder) run_guarded([&] { self->_export_code_done(holder->data()); });
                           },
                       .success_msg = QStringLiteral("Code export completed."),
                       .error_msg = QStringLiteral("Could not export code.")});
    *holder = job;
    if (export_code_thread && export_code_thread->isFinished()) export_code_thread->deleteLater();
    export_code_thread = job;
    _track_job(QStringLiteral("export_code_thread"), job);
    set_ready(false);
    job->start();
}

// =============================================================================================================
// Result

void WSTab::_on_export_code_finished() { _export_code_done(export_code_thread); }

void WSTab::_export_code_done(ExportCodeThread* job) {
    set_ready(true);
    if (!job) return;
    if (job->op_result.success) _display_exported_code(job);
    notify_thread_result(job, {.force_popup = true});
    if (job->generated_code_on_multiple_nodes)
        message_box->error(QStringLiteral("Some of the generated code are not on the same node.\n\n"
                                          "Please manually copy files to one of the selected Ruzid Ivedurs."),
                           {.user_error = true});
}

void WSTab::_display_exported_code() { _display_exported_code(export_code_thread); }

void WSTab::_display_exported_code(ExportCodeThread* job) {
    if (!job || !job->view_exported_code_after_complete) return;
    const QStringList& files = job->result_file_list;
    QStringList opened;
    // A workflow export writes its DAG file twice, in the export's folder and in the folder the workflow
    // service reads (listed last): one is the other, and opens once.
    const QString dag_file = QStringLiteral("dags/") + job->export_name + QStringLiteral(".py");
    const auto is_dag = [&](const QString& path) {
        return job->has_airflow_export && (path == dag_file || path.endsWith(QLatin1Char('/') + dag_file));
    };
    bool dag_opened = false;
    for (qsizetype i = files.size() - 1; i >= 0; --i) {
        const QString& path = files.at(i);
        const QString folder = worker_dirname(path);
        if (opened.contains(folder)) continue;
        if (is_dag(path)) {
            if (std::exchange(dag_opened, true)) continue;
        }
        opened << folder;
        int sharing = 0;
        for (const QString& other : files)
            if (other.startsWith(folder)) ++sharing;
        _on_open_node_file_with_notebook(path, sharing <= 1);
    }
    if (job->has_airflow_export) _open_airflow(job->export_name);
}

// =============================================================================================================
// Worker pages

void WSTab::_open_airflow(const QString& dag_id) {
    // The poll goes through this application's own tunnel to the worksheet's worker (the job opens it).
    const vantoracore::CloudNodePtr worker = wsm ? wsm->node() : nullptr;
    auto holder = std::make_shared<QPointer<IsAirflowDagActiveThread>>();
    auto* job = new IsAirflowDagActiveThread(main_frame(),
                                             {.dag_id = dag_id,
                                              .node = worker,
                                              .on_finished = [self = QPointer<WSTab>(this), holder] {
                                                  if (self && *holder)
                                                      run_guarded([&] { self->_airflow_dag_wait_done(holder->data()); });
                                              }});
    *holder = job;
    // An earlier wait goes on to its own end and opens its own workflow.
    is_airflow_dag_active = job;
    _track_job(_next_job_slot(QStringLiteral("is_airflow_dag_active")), job);
    job->start();
}

void WSTab::_is_airflow_dag_active_finished() { _airflow_dag_wait_done(is_airflow_dag_active); }

void WSTab::_airflow_dag_wait_done(IsAirflowDagActiveThread* job) {
    const vantoracore::CloudNodePtr worker = wsm ? wsm->node() : nullptr;
    if (!worker) {
        message_box->error(
            QStringLiteral("Cannot locate the worksheet related to Airflow DAG.\n\nHave you closed the worksheet?"),
            {.user_error = true});
        return;
    }
    if (!job) return;
    signals()->on_open_ext_svc_web_page(QStringLiteral("airflow"), worker, worker->name + QStringLiteral(" Airflow"),
                                        QStringLiteral("/dags/") + encode_segments(job->dag_id) +
                                            QStringLiteral("/graph"),
                                        QStringLiteral("Airflow UI on ") + worker->name);
}

void WSTab::_on_open_node_file_with_notebook(const QString& path_, bool use_simple_mode) {
    const vantoracore::CloudNodePtr worker = wsm ? wsm->node() : nullptr;
    if (!worker) return;
    QString path = path_;
    const QString node_home = vantoracore::CoreDef::NODE_HOME_PATH + QLatin1Char('/');
    if (path.startsWith(node_home)) path.remove(node_home);
    if (dynamic_cast<const vantoracore::LocalTestCloudNode*>(worker.get())) {
        QString home = QDir::homePath();
        while (home.size() > 1 && (home.endsWith(QLatin1Char('/')) || home.endsWith(QLatin1Char('\\')))) home.chop(1);
        const qsizetype at = path.indexOf(home);
        if (at >= 0) path.remove(at, home.size());
    }
    if (vantoracore::OSHelper::is_windows()) path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString suffix = QStringLiteral("/") + (use_simple_mode ? QStringLiteral("doc") : QStringLiteral("lab")) +
                           QStringLiteral("/tree/") + encode_segments(path);
    signals()->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), worker, worker->name + QStringLiteral(" notebook"),
                                        suffix, QStringLiteral("jupyter notebook on ") + worker->name);
}

bool WSTab::_is_cloud_active() {
    try {
        return worker_fleet->get_default_cloud_conf() != nullptr;
    } catch (...) {
        logger->warning(QStringLiteral("Could not get default cloud conf"), true);
        return false;
    }
}

// =============================================================================================================
// Dependency flow of joined worksheets

QString WSTab::_generate_dag_flow(const std::vector<WSMPtr>& wsm_list, const QString& ws_uuid, bool parent,
                                  int iter_count) {
    FlowWalk walk{wsm_list, {}, {}};
    return walk.walk(ws_uuid, parent, iter_count).flow;
}

std::pair<std::vector<WSMPtr>, QString> WSTab::_get_final_dag_flow_details(const std::vector<WSMPtr>& active_wsm_list,
                                                                           const QString& dag_flow_with_uuids) {
    QString clean = dag_flow_with_uuids;
    clean.remove(QLatin1Char('['));
    clean.remove(QLatin1Char(']'));
    clean.replace(QStringLiteral(">>"), QStringLiteral(","));
    clean.remove(QLatin1Char(' '));
    QString dag_flow = dag_flow_with_uuids;
    std::vector<WSMPtr> to_generate;
    for (const QString& piece_raw : clean.split(QLatin1Char(','))) {
        const QString piece = piece_raw.trimmed();
        if (piece.isEmpty()) continue;  // no worksheet has an empty id
        for (const WSMPtr& m : active_wsm_list) {
            if (!m || !m->ws() || m->ws()->ws_uuid() != piece) continue;
            dag_flow.replace(piece, m->get_code_friendly_ws_name());
            if (std::find(to_generate.begin(), to_generate.end(), m) == to_generate.end()) to_generate.push_back(m);
        }
    }
    return {to_generate, dag_flow};
}
