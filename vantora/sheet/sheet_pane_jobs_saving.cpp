// The saving jobs: data export / apply steps, and the reconfiguration job with its upload.
#include "sheet/sheet_pane_jobs.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "dialogs/save_dialog.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/export_request.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::LocalFileConnConf;
using vantoracore::OPResult;
using vantoracore::VNTConn;

// ---- export data / apply steps -----------------------------------------------------------------------------

void ExportDataThread::_run() {
    if (!wsm) throw CoreError(ErrorKind::ValueError, QStringLiteral("The job has no worksheet"));
    if (!output_conn_conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("No destination to export to"));
    const bool apply_steps = static_cast<bool>(input_conn_conf);

    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(output_conn_conf.get())) {
        if (apply_steps) {
            if (!dynamic_cast<const LocalFileConnConf*>(input_conn_conf.get()))
                throw CoreError(ErrorKind::ValueError,
                                QStringLiteral("If output is local file for apply steps, input must be local file too"));
            throw CoreError(ErrorKind::NotConfigured, QString());
        }
        const QString path = local->file_path;
        OPResult written;
        // "a.CSV" is a CSV file too.
        if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
            written = wsm->export_to_csv(path);
        else if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
            written = wsm->export_to_xl(path, QStringLiteral("all"), 50000, /*for_xl_prep=*/false);
        else if (path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive))
            written = wsm->export_to_json(path);
        else
            throw CoreError(ErrorKind::ValueError, SaveDialog::local_export_refusal(path).value_or(path));
        // A write the core reports as failed must not end as a success.
        if (!written.success)
            throw CoreError(ErrorKind::OSError, written.msg.value_or(QStringLiteral("The export failed")),
                            written.details.value_or(QString()));
        // The core says how many rows went out, and why only the worksheet's when it could not read the whole
        // source: that is the report's own message, after the success text.
        op_result = written;
        return;
    }

    vantoracore::ExportDataRequest request;
    request.source_conn_conf = input_conn_conf;
    request.conn_conf = output_conn_conf;
    request.eng_conf = node_eng_conf;
    if (apply_steps) {
        if (!step_list)
            throw CoreError(ErrorKind::ValueError, QStringLiteral("Step list is required for Apply Steps operation"));
        QJsonArray dicts, wire_dicts;
        for (const vantoracore::Step& step : *step_list) {
            dicts.append(step.to_dict());
            wire_dicts.append(step.to_dict(vantoracore::SecretPolicy::Include));
        }
        request.step_dict_list = dicts;
        request.wire_step_dict_list = wire_dicts;
    }
    op_result = wsm->api_manager().get_op_result(request, wsm->webs_client());
}

// ---- reconfiguration ---------------------------------------------------------------------------------------

void ReconfigureWorksheetThread::_run() {
    if (requires_cloud_upload) _upload();
    // Read only now: an upload has replaced the data source.
    const std::shared_ptr<vantoracore::EngConf> eng_conf = sampling_settings.create_eng_conf();
    if (!eng_conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("No engine configuration for the sampling"));
    app_status->signals->on_replace_sheet_pane(current_tab_id, node, conn_conf, eng_conf, sampling_settings,
                                               existing_steps.value_or(std::vector<vantoracore::Step>{}), replicate);
}

namespace {

// A private folder for the core's temporary files: 0700, also when something else made it first.
QString private_temp_folder() {
    const QString folder = CoreDef::TEMP_FOLDER();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder ") + folder);
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make the folder %1 private").arg(folder));
    return folder;
}

}  // namespace

void ReconfigureWorksheetThread::_upload() {
    const VNTConn kind = conn_conf ? conn_conf->conn_type : VNTConn::LOCAL_FILE;
    if (!conn_conf || (kind != VNTConn::IN_MEMORY && kind != VNTConn::LOCAL_FILE)) {
        logger->warning(QStringLiteral("conn_type : ") +
                        (conn_conf ? vantoracore::vnt_conn_name(kind) : QStringLiteral("None")) +
                        QStringLiteral(" is not available to upload to cloud. Skipping upload"));
        return;
    }
    QString file_path;
    temp_file_path.clear();
    try {
        if (kind == VNTConn::IN_MEMORY) {
            const auto* in_memory = static_cast<const vantoracore::InMemoryConnConf*>(conn_conf.get());
            // A unique name in the private folder: the tab name alone is guessable and two tabs may share it.
            const QString name = vantoracore::FileNameUtil::safe_component(current_tab_name) + QStringLiteral("_") +
                                 QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".csv");
            const QString path = QDir(private_temp_folder()).filePath(name);
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create ") + path, out.errorString());
            const QByteArray bytes = in_memory->df.to_csv().toUtf8();
            const bool written = out.write(bytes) == bytes.size() && out.flush();
            out.close();
            if (!written) {
                QFile::remove(path);
                throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + path);
            }
            file_path = path;
            temp_file_path = path;
        } else {
            file_path = static_cast<const LocalFileConnConf*>(conn_conf.get())->file_path;
        }
        if (file_path.isEmpty())
            throw CoreError(ErrorKind::ValueError,
                            QStringLiteral("file_path must not be None. file_path: ") +
                                (file_path.isNull() ? QStringLiteral("None") : file_path));

        vantoracore::FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.source_node = nullptr;
        def.target_conn_conf = std::make_shared<vantoracore::NodeFileConnConf>();
        def.target_node = node;
        def.source_path_list = QStringList{file_path};
        // Each upload gets its own folder on the worker, so equal file names never overwrite each other.
        def.target_dir_path = CoreDef::UPLOAD_FOLDER_IN_NODE + QLatin1Char('/') +
                              QUuid::createUuid().toString(QUuid::WithoutBraces);
        def.source_path_to_cut = QFileInfo(file_path).absolutePath();
        def.skip_unmodified_files = false;

        file_transfer_mgr = std::make_shared<vantoracore::FileTransferManager>(def);
        const OPResult ready = file_transfer_mgr->get_ready();
        if (!ready.success)
            throw CoreError(ErrorKind::OSError, ready.msg.value_or(QStringLiteral("The upload could not start")),
                            ready.details.value_or(QString()));
        file_transfer_mgr->transfer();
        if (file_transfer_mgr->handler.target_file_status_list.empty())
            throw CoreError(ErrorKind::OSError, QStringLiteral("The upload reported no file on the Ruzid Ivedur"));

        upload_node_file_path = file_transfer_mgr->handler.target_file_status_list.front().file_path;
        conn_conf = std::make_shared<vantoracore::NodeFileConnConf>(*upload_node_file_path);
        logger->debug(QStringLiteral("Upload local file : ") + file_path + QStringLiteral(" to node  (") +
                      *upload_node_file_path + QStringLiteral(") finished."));
    } catch (...) {
        if (!temp_file_path.isEmpty()) QFile::remove(temp_file_path);
        throw;
    }
    // The user's own file is never removed; only the copy written above.
    if (!temp_file_path.isEmpty()) QFile::remove(temp_file_path);
}
