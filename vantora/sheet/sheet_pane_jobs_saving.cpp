// The saving jobs: data export / apply steps, and the reconfiguration job with its upload.
#include "sheet/sheet_pane_jobs.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "dialogs/save_dialog.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/export_request.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/files.h"
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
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
    // Both checks come first because the code below uses wsm and output_conn_conf without testing
    // them again.
    if (!wsm) throw CoreError(ErrorKind::ValueError, QStringLiteral("The job has no worksheet"));
    if (!output_conn_conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("No destination to export to"));
    // The presence of an input is what tells the two jobs apart: with one, the steps are applied
    // to that input; without one, the worksheet's own data is exported.
    const bool apply_steps = static_cast<bool>(input_conn_conf);

    // A local destination is written from this process by the worksheet itself and returns on its
    // own; everything after this block is a request to a worker.
    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(output_conn_conf.get())) {
        if (apply_steps) {
            if (!dynamic_cast<const LocalFileConnConf*>(input_conn_conf.get()))
                throw CoreError(ErrorKind::ValueError,
                                QStringLiteral("If output is local file for apply steps, input must be local file too"));
            throw CoreError(ErrorKind::NotConfigured, QString());
        }
        const QString path = local->file_path;
        // The path's ending picks the writer. An ending that is none of the three throws, with the
        // save dialog's refusal text or, if it has none, the bare path.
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
        // source: that is the report's own message, after the success text, with where the file is.
        op_result = written;
        // The place goes on a line of its own after the core's message, which is kept whole
        // because it may carry the row count or a limitation.
        op_result.msg = written.msg.value_or(QString()) + QStringLiteral("\nWritten to ") + local->file_path +
                        QStringLiteral(" on this computer");
        return;
    }

    vantoracore::ExportDataRequest request;
    request.source_conn_conf = input_conn_conf;
    request.conn_conf = output_conn_conf;
    request.eng_conf = node_eng_conf;
    // Applying steps goes straight to the worksheet's worker: no route is worked out and no
    // "Written to" line is added.
    if (apply_steps) {
        // An unset list is an error, but an empty one passes and is sent as two empty arrays.
        if (!step_list)
            throw CoreError(ErrorKind::ValueError, QStringLiteral("Step list is required for Apply Steps operation"));
        // The same steps are written twice in the same order; only the second list is made with
        // SecretPolicy::Include. Keep the two apart: the first must not be filled from the second,
        // or secrets would end up in it.
        QJsonArray dicts, wire_dicts;
        for (const vantoracore::Step& step : *step_list) {
            dicts.append(step.to_dict());
            wire_dicts.append(step.to_dict(vantoracore::SecretPolicy::Include));
        }
        request.step_dict_list = dicts;
        request.wire_step_dict_list = wire_dicts;
        op_result = wsm->api_manager().get_op_result(request, wsm->webs_client());
        return;
    }

    // The worksheet's data is on its worker, which runs every export of it; the destination picked decides
    // where the written file ends up.
    const vantoracore::CloudNodePtr data_node = wsm->node();
    // A destination that cannot be served is refused before any request goes out, so no half-done
    // export has to be cleaned up.
    if (const std::optional<QString> refusal = SaveDialog::export_refusal(data_node, output_conn_conf, output_node))
        throw CoreError(ErrorKind::ValueError, *refusal);
    const SaveDialog::ExportRoute route = SaveDialog::export_route(data_node, output_conn_conf, output_node);
    // Only this route needs the detour over this computer. It is also what lets _export_through
    // treat the destination as a worker file without checking.
    if (route.kind == SaveDialog::ExportRoute::Kind::COPIED_TO_WORKER)
        _export_through(data_node, route.file_node, request);
    else
        op_result = wsm->api_manager().get_op_result(request, wsm->webs_client());
    // The place is added on success only; a failure keeps its own message, which for a copied
    // export already names both workers.
    if (op_result.success)
        op_result.msg = op_result.msg.value_or(QString()) + QStringLiteral("\nWritten to ") + route.place;
}

// Has the worksheet's worker write the file into a staging folder, brings it to this computer and
// sends it on to file_node. The staging folder on the worker is removed on each way out, and
// op_result tells an export that failed from a copy that failed.
void ExportDataThread::_export_through(const vantoracore::CloudNodePtr& data_node,
                                       const vantoracore::CloudNodePtr& file_node,
                                       const vantoracore::ExportDataRequest& request) {
    // The cast is unchecked, so the method may be called only when the destination is a worker
    // file.
    const auto* target = static_cast<const vantoracore::NodeFileConnConf*>(output_conn_conf.get());
    // For /d/x/a.csv the name is a.csv and the folder /d/x; a path without any slash goes to the
    // worker's home folder.
    const QString file_name = target->file_path.section(QLatin1Char('/'), -1);
    const qsizetype cut = target->file_path.lastIndexOf(QLatin1Char('/'));
    const QString target_dir = cut > 0 ? target->file_path.left(cut) : CoreDef::NODE_HOME_PATH;
    // Written under the target's own name in a folder of its own on the worksheet's worker, out of the listings.
    const QString staging = CoreDef::NODE_HOME_PATH + QStringLiteral("/") + CoreDef::CONFIG_DIR +
                            QStringLiteral("/export/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A clone is redirected, not the original: output_conn_conf must keep the path the user
    // picked.
    auto staged = std::static_pointer_cast<vantoracore::NodeFileConnConf>(output_conn_conf->clone());
    staged->file_path = staging + QLatin1Char('/') + file_name;
    // Everything but the destination is taken over from the request prepared in _run.
    vantoracore::ExportDataRequest on_data_node = request;
    on_data_node.conn_conf = staged;

    vantoracore::APIManager& api = wsm->api_manager();
    // Clearing up is best effort: a failure is logged and never touches op_result, because a
    // leftover copy does not undo an export that worked.
    const auto remove_staging = [&] {
        vantoracore::DeleteKeysRequest remove;
        remove.keys = QStringList{staging};
        // The key is a folder with the exported file in it, so what lies below has to go with it.
        remove.delete_sub_keys = true;
        const vantoracore::ClientResult client = api.get_node_client(data_node);
        // Without a client there is nothing to send the request through, and the failed
        // connection's own result becomes the reason in the log.
        const OPResult removed = client.webs_client ? api.get_op_result(remove, client.webs_client) : client.op_result;
        if (!removed.success)
            logger->warning(QStringLiteral("Could not remove the exported copy ") + staging + QStringLiteral(": ") +
                            removed.msg.value_or(QString()));
    };
    const auto copy_failed = [](const QString& why) { return CoreError(ErrorKind::OSError, why); };

    const OPResult exported = api.get_op_result(on_data_node, wsm->webs_client());
    if (!exported.success) {
        // Even a failed export may have left part of a file behind.
        remove_staging();
        op_result = exported;
        return;
    }
    try {
        // No transfer goes from worker to worker: the file comes through this computer, in a folder locked while
        // the copy runs, so that a run killed meanwhile leaves it to the next start's sweep (AtomicFile::sweep_stale).
        std::optional<vantoracore::StagingDir> staged_here;
        // The folder is made inside this inner try to give its failure a plain reason, but both
        // transfers need it afterwards. The optional lets it outlive the inner block and go when
        // the outer one ends.
        try {
            staged_here.emplace(QStringLiteral("export"));
        } catch (const CoreError&) {
            throw copy_failed(QStringLiteral("no temporary folder on this computer"));
        }
        const vantoracore::StagingDir& local = *staged_here;
        // Runs one leg to its end, so the upload starts only after the download is complete.
        // Preparation has to come before the transfer, and a failure in either is rethrown as a
        // copy failure for the handler below to word.
        const auto run = [&](vantoracore::FileTransferDef def) {
            vantoracore::FileTransferManager transfer(std::move(def));
            const OPResult ready = transfer.get_ready();
            if (!ready.success) throw copy_failed(ready.msg.value_or(QStringLiteral("the copy could not start")));
            try {
                transfer.transfer();
            } catch (const CoreError& e) {
                throw copy_failed(e.message());
            }
        };
        // Cutting the staging folder off leaves just the file name, so the file lands directly in
        // the local folder, where the second leg looks for it under the same name.
        vantoracore::FileTransferDef down;
        down.source_conn_conf = std::make_shared<vantoracore::NodeFileConnConf>();
        down.source_node = data_node;
        down.target_conn_conf = std::make_shared<LocalFileConnConf>();
        down.source_path_list = QStringList{staged->file_path};
        down.source_path_to_cut = staging;
        down.target_dir_path = local.path();
        run(std::move(down));

        // The same cut works in the other direction: the local folder is removed and a.csv ends up
        // as target_dir/a.csv on the other worker.
        vantoracore::FileTransferDef up;
        up.source_conn_conf = std::make_shared<LocalFileConnConf>();
        up.target_conn_conf = std::make_shared<vantoracore::NodeFileConnConf>();
        up.target_node = file_node;
        up.source_path_list = QStringList{QDir(local.path()).filePath(file_name)};
        up.source_path_to_cut = local.path();
        up.target_dir_path = target_dir;
        run(std::move(up));
    } catch (const CoreError& e) {
        remove_staging();
        // The user's words: what was done, where it stopped and why.
        op_result = OPResult::fail(QStringLiteral("The data was exported on %1 but could not be copied to %2: %3")
                                       .arg(SaveDialog::node_words(*data_node), SaveDialog::node_words(*file_node),
                                            e.message()),
                                   e.details().isEmpty() ? std::nullopt : std::optional<QString>(e.details()));
        return;
    } catch (...) {
        // Anything that is not a CoreError passes on unchanged, but the copy on the worker is
        // still removed first.
        remove_staging();
        throw;
    }
    remove_staging();
    // The export's own result is reported, with its message intact; _run then adds the final place
    // to it.
    op_result = exported;
}

// ---- reconfiguration ---------------------------------------------------------------------------------------

void ReconfigureWorksheetThread::_run() {
    // Either the data is uploaded to the target, or the target is asked whether it holds the file.
    // If the check fails it has already set op_result, and the sheet pane stays as it is.
    if (requires_cloud_upload) _upload();
    else if (!_source_on_target()) return;
    // Read only now: an upload has replaced the data source.
    const std::shared_ptr<vantoracore::EngConf> eng_conf = sampling_settings.create_eng_conf();
    if (!eng_conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("No engine configuration for the sampling"));
    // A job without existing steps hands over an empty list.
    app_status->signals->on_replace_sheet_pane(current_tab_id, node, conn_conf, eng_conf, sampling_settings,
                                               existing_steps.value_or(std::vector<vantoracore::Step>{}), replicate);
}

// Returns false only when the worker itself reports the file as missing. Every doubt counts as
// true, so a failed question never blocks a move that might work.
bool ReconfigureWorksheetThread::_source_on_target() {
    // A worker's files are on that worker alone (a bucket or a database is read from anywhere): the worksheet
    // moves only to a worker that holds a file at the same path, and is told so before anything is made.
    const auto* file = dynamic_cast<const vantoracore::NodeFileConnConf*>(conn_conf.get());
    // There is nothing to ask when the source is not a worker file, when no target node is given,
    // or when the worksheet stays on the node it came from.
    if (!file || !node || (from_node && from_node->same_node(*node))) return true;
    vantoracore::APIManager& api = vantoracore::api_manager_glbl();
    const vantoracore::ClientResult client = api.get_node_client(node);
    // A worker that cannot be asked is the load's to report, in its own words.
    if (!client.op_result.success || !client.webs_client) return true;
    vantoracore::GetFileStatusRequest ask;
    ask.node_path_list = {file->file_path};
    const vantoracore::ResponsePtr answer = api.get_response(ask, client.webs_client);
    // A failed question says nothing about the file, so the load is allowed to go ahead.
    if (!answer || !answer->op_result.success) return true;
    // The list is searched for exactly the path that was sent. An answer without a "missing" entry
    // reads as an empty list, so the file counts as present.
    if (!answer->body.value(QStringLiteral("missing")).toArray().contains(QJsonValue(file->file_path))) return true;
    // The values are filled in by one arg call in a single pass, so a "%2" inside a tab name or
    // path is left as text. Separate chained calls would replace it.
    source_not_there =
        from_node ? QStringLiteral("%1 cannot move to Ruzid Ivedur %2: its file %3 is on Ruzid Ivedur %4 only, and %2 has "
                                   "no file there.\n\nA worker's files stay on that worker. Copy the file to %2 first "
                                   "(download it from %4 and upload it to %2 in the explorer), or keep the worksheet on %4.")
                        .arg(current_tab_name, node->name, file->file_path, from_node->name)
                  : QStringLiteral("%1 cannot load on Ruzid Ivedur %2: %2 has no file %3.\n\nA worker's files stay on "
                                   "the worker they were written on. Copy the file to %2 first, or choose the worker "
                                   "that holds it.")
                        .arg(current_tab_name, node->name, file->file_path);
    op_result = OPResult::user_fail(source_not_there);
    return false;
}

namespace {

// A private folder for the core's temporary files: 0700, also when something else made it first.
QString private_temp_folder() {
    // The permissions are set on each call, not just on creation. On Unix only the owner can
    // change them, so a folder that belongs to another user ends in an error instead of being
    // used.
    const QString folder = CoreDef::TEMP_FOLDER();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder ") + folder);
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make the folder %1 private").arg(folder));
    return folder;
}

}  // namespace

// Puts the worksheet's data on the target node as a file and points conn_conf at it. In-memory
// data is first written to a temporary CSV file; a local file is sent as it is. On failure
// conn_conf keeps its old value and the temporary file is gone.
void ReconfigureWorksheetThread::_upload() {
    // The fallback kind only gives the variable a value when there is no source; the next line
    // catches that case before it is used.
    const VNTConn kind = conn_conf ? conn_conf->conn_type : VNTConn::LOCAL_FILE;
    // A source of another kind is skipped, not refused: conn_conf stays as it is and _run goes on
    // to replace the pane with it.
    if (!conn_conf || (kind != VNTConn::IN_MEMORY && kind != VNTConn::LOCAL_FILE)) {
        logger->warning(QStringLiteral("conn_type : ") +
                        (conn_conf ? vantoracore::vnt_conn_name(kind) : QStringLiteral("None")) +
                        QStringLiteral(" is not available to upload to cloud. Skipping upload"));
        return;
    }
    QString file_path;
    // Cleared first, because the clean-up deletes whatever this names: a path left from an earlier
    // run must not be taken for this one's.
    temp_file_path.clear();
    try {
        if (kind == VNTConn::IN_MEMORY) {
            // The identifier adds 12 hex digits, so a tab named Sales gives something like
            // Sales_3f2a9c01b7de.csv.
            const auto* in_memory = static_cast<const vantoracore::InMemoryConnConf*>(conn_conf.get());
            // A unique name in the private folder: the tab name alone is guessable and two tabs may share it.
            const QString name = vantoracore::FileNameUtil::safe_component(current_tab_name) + QStringLiteral("_") +
                                 QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".csv");
            const QString path = QDir(private_temp_folder()).filePath(name);
            QFile out(path);
            // NewOnly makes the open fail if anything already has this name, so an existing file
            // is never overwritten.
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create ") + path, out.errorString());
            const QByteArray bytes = in_memory->df.to_csv().toUtf8();
            // Output is buffered, so a full disk may show only at the flush; comparing the byte
            // count alone could miss it and upload a truncated file.
            const bool written = out.write(bytes) == bytes.size() && out.flush();
            out.close();
            if (!written) {
                // Removed here because temp_file_path is not set yet, and the handler below
                // deletes only what that names.
                QFile::remove(path);
                throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + path);
            }
            file_path = path;
            temp_file_path = path;
        } else {
            file_path = static_cast<const LocalFileConnConf*>(conn_conf.get())->file_path;
        }
        // A null path is shown as None in the message, and a path that is merely empty as empty
        // text.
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
        // Cutting the file's own folder off keeps local folder names out of the worker's path:
        // /u/d/a.csv is stored as a.csv directly in the new folder.
        def.source_path_to_cut = QFileInfo(file_path).absolutePath();
        def.skip_unmodified_files = false;

        file_transfer_mgr = std::make_shared<vantoracore::FileTransferManager>(def);
        // Preparation has to succeed before the transfer may start.
        const OPResult ready = file_transfer_mgr->get_ready();
        if (!ready.success)
            throw CoreError(ErrorKind::OSError, ready.msg.value_or(QStringLiteral("The upload could not start")),
                            ready.details.value_or(QString()));
        file_transfer_mgr->transfer();
        // The uploaded file's path is taken from the transfer's own report, so an empty report
        // leaves nothing to point the worksheet at.
        if (file_transfer_mgr->handler.target_file_status_list.empty())
            throw CoreError(ErrorKind::OSError, QStringLiteral("The upload reported no file on the Ruzid Ivedur"));

        upload_node_file_path = file_transfer_mgr->handler.target_file_status_list.front().file_path;
        // The source is replaced only after the upload has succeeded. The former configuration may
        // be released here, so nothing below may use a pointer into it.
        conn_conf = std::make_shared<vantoracore::NodeFileConnConf>(*upload_node_file_path);
        logger->debug(QStringLiteral("Upload local file : ") + file_path + QStringLiteral(" to node  (") +
                      *upload_node_file_path + QStringLiteral(") finished."));
    } catch (...) {
        // The name is empty unless this run wrote a temporary file, so a failed upload of a local
        // file deletes nothing.
        if (!temp_file_path.isEmpty()) QFile::remove(temp_file_path);
        throw;
    }
    // The user's own file is never removed; only the copy written above.
    if (!temp_file_path.isEmpty()) QFile::remove(temp_file_path);
}
