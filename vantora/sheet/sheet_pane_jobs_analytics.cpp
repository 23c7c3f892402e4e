// The worksheet's analytics jobs: code export, workflow poll, model build and registration, the spreadsheet
// round trip and the quick pivot; and the worker heart beat.
#include "sheet/sheet_pane_jobs.h"

#include "base/app_status.h"
#include "base/job_clock.h"
#include "base/shared.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"
#include "vantoracore/tunnels.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::OPResult;

namespace {

// A text as Python's repr writes it: single quotes unless the text holds ' and no ".
QString py_str_repr(const QString& text) {
    // The outer quote is chosen once for the whole text: a'b becomes "a'b", while a'b"c stays in
    // single quotes and is written 'a\'b"c'. The loop then escapes just the quote chosen here and
    // copies the other kind as it is.
    const QChar quote = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')) ? QLatin1Char('"')
                                                                                              : QLatin1Char('\'');
    QString out = quote;
    for (const QChar c : text) {
        // Escapes are added to out while text is read, so a backslash written here is never read
        // again and doubled a second time.
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out + quote;
}

// A list of texts as Python's str() writes it: ['a', 'b'].
QString py_list_repr(const QStringList& items) {
    // An empty list gives [], since joining no parts yields an empty text between the brackets.
    QStringList parts;
    for (const QString& s : items) parts << py_str_repr(s);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

// ---- heart beat ------------------------------------------------------------------------------------------

void NodeHeartBeatThread::_run() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    vantoracore::HeartBeatRequest request;
    // Only the outcome is kept; whatever else the response carries is dropped.
    op_result = m->api_manager().get_response(request, m->webs_client())->op_result;
}

// ---- code export -----------------------------------------------------------------------------------------

QString ExportCodeThread::app_user_name() {
    // Three sources are tried in order: the USER variable, the account entry of the effective
    // user, then "?". The request built in _run_for_wsm therefore has a non-empty user name even
    // where the process runs without a login environment.
    const QString from_env = qEnvironmentVariable("USER");
    if (!from_env.isEmpty()) return from_env;
    // getpwuid returns null when the user id has no account entry, and its result lives in storage
    // that a later call may overwrite, so the name is copied into a QString at once.
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        const QString name = QString::fromLocal8Bit(pw->pw_name);
        if (!name.isEmpty()) return name;
    }
    return QStringLiteral("?");
}

// Describes the node of the last worksheet in wsm_list, whichever worksheet is being exported, so
// the requests of one job carry the settings of the same node. An empty list or a null last entry
// gives nullopt; a last worksheet without a node throws.
std::optional<QJsonObject> ExportCodeThread::_get_instance_settings() {
    if (wsm_list.empty() || !wsm_list.back()) return std::nullopt;
    const vantoracore::CloudNodePtr node = wsm_list.back()->node();
    if (!node) throw CoreError(ErrorKind::ValueError, QStringLiteral("The worksheet is not on a Ruzid Ivedur"));
    // A node without a type definition counts as having 0 GPU cores and so gets the CPU disk size
    // below.
    const int gpu_cores = node->instance_type_def ? node->instance_type_def->gpu_cores : 0;
    const int disk_size =
        gpu_cores > 0 ? core_conf->cloud__default_gpu_node_disk_size() : core_conf->cloud__default_cpu_node_disk_size();
    // There may be no default configuration; user_name is then null and the credentials are left
    // out.
    const std::shared_ptr<const vantoracore::CloudConf> cloud_conf = worker_fleet->get_default_cloud_conf();

    QJsonObject settings;
    // Missing values are written as JSON null, so region_name, user_name and instance_type are
    // present as keys in any case. The two credential keys differ: they are added only when there
    // is something to put in them.
    settings.insert(QStringLiteral("region_name"), node->region ? QJsonValue(node->region->name) : QJsonValue());
    settings.insert(QStringLiteral("user_name"), cloud_conf ? QJsonValue(cloud_conf->user_name) : QJsonValue());
    settings.insert(QStringLiteral("instance_type"),
                    node->instance_type_def ? QJsonValue(node->instance_type_def->instance_type) : QJsonValue());
    settings.insert(QStringLiteral("disk_size"), disk_size);
    // Credentials enter the settings only when the job asks for them, so code exported without
    // save_cloud_credentials is generated from a request that holds none.
    if (save_cloud_credentials && cloud_conf && cloud_conf->cloud_auth) {
        // Other account kinds carry nothing the generated code could use.
        if (const auto* aws = dynamic_cast<const vantoracore::AWSCloudAuth*>(cloud_conf->cloud_auth.get())) {
            settings.insert(QStringLiteral("access_key_id"), aws->aws_access_key_id);
            settings.insert(QStringLiteral("secret_access_key"), aws->aws_secret_access_key);
        }
    }
    return settings;
}

// Sends one request per engine and adds the outcome to the job's totals: result_file_list, errors,
// refusals, has_success and has_other_failure. A failing engine does not stop the next one, and
// _run draws the verdict from these totals once all worksheets are through.
void ExportCodeThread::_run_for_wsm(const WorksheetManagerPtr& wsm) {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    const QString user_name = app_user_name();
    const std::shared_ptr<vantoracore::Worksheet> ws = m->ws();
    // Both steps are optional: one that the worksheet does not have stays unset in the request.
    // They are read once before the loop, so the engines all work from the same state of the
    // worksheet.
    std::optional<QJsonObject> export_data_step_dict, build_model_step_dict;
    if (const std::optional<vantoracore::Step> step = ws->export_data_step()) export_data_step_dict = step->to_dict();
    if (const std::optional<vantoracore::Step> step = ws->build_model_step()) build_model_step_dict = step->to_dict();
    // Set by the command before the job starts: the export steps of the worksheets joined into these.
    const QJsonObject& join_exports = join_export_step_dicts;

    for (const QString& engine : engine_list) {
        vantoracore::GenerateCodeRequest request;
        request.engine = engine;
        request.template_list = template_list;
        request.worksheet_name = m->get_code_friendly_ws_name();
        request.app_user_name = user_name;
        request.params = _get_instance_settings();
        request.export_name = export_name;
        request.export_data_step_dict = export_data_step_dict;
        request.build_model_step_dict = build_model_step_dict;
        // With no joined worksheets the field stays unset instead of being sent as an empty
        // object.
        if (!join_exports.isEmpty()) request.join_export_step_dicts = join_exports;
        request.dag_flow = dag_flow;
        request.save_conn_in_files = save_conn_in_files;
        request.save_cloud_credentials = save_cloud_credentials;
        const vantoracore::ResponsePtr response = m->api_manager().get_response(request, m->webs_client());
        // This holds the latest answer only and is overwritten by the next engine. The job's real
        // result is put together at the end of _run.
        op_result = response->op_result;
        if (op_result.success) {
            const QStringList paths = vantoracore::GenerateCodeResponse::from_response(*response).generated_file_paths;
            result_file_list << paths;
            logger->debug(QStringLiteral("Response : ") + py_list_repr(paths));
            has_success = true;
        } else {
            // The messages as the worker wrote them, one a line: never a list's literal.
            const QString reason = op_result.msgs.isEmpty() ? op_result.msg.value_or(QString()) : op_result.msgs_text();
            errors += reason + QLatin1Char('\n');
            // A refusal is kept once however often it comes back: two engines refusing with the
            // same text leave one entry in refusals but two lines in errors. A user error without
            // any text counts as another failure, because there would be nothing to show.
            if (op_result.user_error && !reason.isEmpty()) {
                if (!refusals.contains(reason)) refusals << reason;
            } else {
                has_other_failure = true;
            }
        }
    }
}

// Runs the worksheets one after the other, notes whether they sit on different nodes, then turns
// the collected totals into one of three results: nothing exported, partly exported, or fully
// exported.
void ExportCodeThread::_run() {
    QString first_instance_id;
    for (const WorksheetManagerPtr& wsm : wsm_list) {
        // Interruption is looked at between worksheets only, so the engines of a worksheet already
        // begun all run. Returning here skips the summary and leaves op_result as the last request
        // set it.
        if (isInterruptionRequested()) return;
        _run_for_wsm(wsm);
        const vantoracore::CloudNodePtr node = wsm->node();
        const QString instance_id = node ? node->instance_id : QString();
        // The first non-empty instance id is the reference for the rest: ids a, a, b set the flag
        // at the third worksheet. Worksheets without an id are passed over until a reference
        // exists.
        if (first_instance_id.isEmpty())
            first_instance_id = instance_id;
        else if (instance_id != first_instance_id)
            generated_code_on_multiple_nodes = true;
    }

    // Several engines or worksheets may report the same file; each path is listed once, in the
    // order it first appeared.
    QStringList unique_paths;
    for (const QString& path : result_file_list)
        if (!unique_paths.contains(path)) unique_paths << path;
    QString locations;
    // The loop variable is a copy, so shortening the home folder to "~" changes only the displayed
    // text and result_file_list keeps the full paths. With a home of /h/u, the path /h/u/code/a.py
    // is shown as ~/code/a.py.
    for (QString path : unique_paths) {
        const int at = path.indexOf(CoreDef::NODE_HOME_PATH);
        if (at >= 0) path.replace(at, CoreDef::NODE_HOME_PATH.size(), QStringLiteral("~"));
        locations += path + QLatin1Char('\n');
    }

    if (!has_success) {
        // Both conditions are needed: if even one failure was of another kind, showing the
        // refusals alone would hide it, so the general text with all errors in the details is used
        // instead.
        if (!refusals.isEmpty() && !has_other_failure) {
            // Refused for reasons the user can act on: they are the box's text, not hidden in its details.
            op_result = OPResult::fail(QStringLiteral("Could not export code.\n\n") + refusals.join(QLatin1Char('\n')),
                                       std::nullopt, vantoracore::OPResultErrorCode::USER_INPUT);
            op_result.user_error = true;
            return;
        }
        // Here errors goes in as the details, one line for each failed request.
        op_result = OPResult::fail(QStringLiteral("Could not export code."), errors);
        return;
    }
    const QString prefix = has_airflow_export
                               ? QStringLiteral("Please note that loading the new Airflow DAG can take up to a minute.\n\n")
                               : QString();
    // One success is enough for an ok result; the failures of the other requests travel in the
    // details, so a partial export is neither reported as failed nor passed off as complete.
    if (!errors.isEmpty()) {
        op_result = OPResult::ok(prefix +
                                 QStringLiteral("Code location Ruzid Ivedur:\nSome parts of code export failed, please "
                                                "view in logs\n") +
                                 locations + QLatin1Char('\n'));
        op_result.details = errors;
    } else {
        op_result = OPResult::ok(prefix + QStringLiteral("Code location in Ruzid Ivedur:\n") + locations);
    }
}

// ---- workflow poll ---------------------------------------------------------------------------------------

void IsAirflowDagActiveThread::_run() {
    // An address set beforehand skips this block, and then only a token that was also set
    // beforehand is sent. Without an address one is made from a tunnel to the node; if that is
    // impossible the job ends quietly with status_code untouched.
    if (airflow_web_address.isEmpty()) {
        // The workflow token goes only to the tunnel this application opened to that worker's service.
        if (!node || !app_status || !app_status->tcp_tunnel_manager) return;
        try {
            vantoracore::ServiceArgs args;
            args.svc_name = QStringLiteral("airflow");
            args.node = node;
            const vantoracore::ServiceResult tunnel = app_status->tcp_tunnel_manager->get_or_start_known_service(args);
            // Without a local port there is no address to poll.
            if (!tunnel.local_port) return;
            // The closing slash matters: the API path is appended below without one of its own.
            airflow_web_address = QStringLiteral("http://127.0.0.1:%1/").arg(*tunnel.local_port);
            // A token already given is kept; only an empty one is filled in for this node.
            if (service_token.isEmpty()) service_token = vantoracore::TCPTunnel::service_token(args.svc_name, *node);
        } catch (const CoreError&) {
            return;  // the page is opened now, and says itself why it cannot be reached
        }
    }
    // The identifier is one path segment: "/" or "?" in it must not reach another address.
    const QByteArray address = airflow_web_address.toUtf8() + "api/v1/dags/" + QUrl::toPercentEncoding(dag_id);
    // The address is already percent-encoded, so it is parsed as encoded text and not encoded a
    // second time: a dag_id of a/b?c arrives as the single segment a%2Fb%3Fc. Strict mode turns a
    // malformed base address into an invalid URL, caught on the next line.
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    if (!url.isValid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("Not a valid workflow address"));

    vnt::JobClock& clock = vnt::job_clock();
    // The limit is measured from here, after the tunnel is up, so the time taken to open it does
    // not shorten the polling.
    const double started = clock.now_sec();
    QNetworkAccessManager nam;  // made on this thread: its replies are handled by the loop below
    nam.setProxy(QNetworkProxy::NoProxy);  // the scheduler is reached through a local tunnel
    try {
        while (!isInterruptionRequested()) {
            // The limit is tested before each request, not during one, so a request begun just
            // before it can still run on until its own time-out.
            if (clock.now_sec() - started >= MAX_SECONDS_TO_WAIT) break;
            // A plain GET: the workflow service's API refuses a body on it (413), which would end the poll at once.
            QNetworkRequest request(url);
            if (!service_token.isEmpty()) request.setRawHeader(QByteArrayLiteral("X-Vantora-Token"), service_token);
            // A stalled reply is aborted after this time and then emits finished. Without it the
            // local event loop below could wait forever on a silent connection, and an
            // interruption would not be noticed.
            request.setTransferTimeout(REQUEST_TIMEOUT_MSEC);
            QNetworkReply* reply = nam.get(request);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // The request is asynchronous, so a local loop makes this thread wait for it. A reply
            // that has already finished will not signal again, and entering the loop then would
            // never end.
            if (!reply->isFinished()) loop.exec();
            // The status is read before the reply is handed over for deletion. It is valid only if
            // an HTTP answer came back, whatever its code.
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            reply->deleteLater();
            if (!status.isValid()) break;  // no answer at all: unreachable, broken tunnel, time-out
            // Each answer replaces the one before, so when the time runs out on an unknown
            // workflow the stored code is 404, and with no answer at all it stays unset.
            status_code = status.toInt();
            if (*status_code != 404) break;  // 200: known; anything else: no point asking again
            // The predicate lets an interruption be noticed during the pause and not just at the
            // next round.
            clock.sleep(1.0, [this] { return isInterruptionRequested(); });
        }
    } catch (...) {
        // The poll only delays opening the page; whatever went wrong, the page is opened now.
    }
}

// ---- model build and registration ------------------------------------------------------------------------

QString CreateAndCheckModelThread::get_last_summary_log_msg() const {
    // The text is copied under the lock and taken apart outside it, so _run is held up only for
    // the copy when it wants to store a new answer.
    QString summary;
    {
        QMutexLocker l(&status_mutex);
        summary = model_config.summary;
    }
    const QString start = QStringLiteral("Starting to build AI model");
    if (summary.isEmpty()) return start;
    const QStringList lines = summary.split(QLatin1Char('\n'));
    if (lines.isEmpty()) return start;
    // Only the newest line is used, and only what follows its first " - ": "10:15 - INFO - fold 3"
    // gives "INFO - fold 3". A line without that separator is returned whole.
    const QString last = lines.last();
    const QString sep = QStringLiteral(" - ");
    const int at = last.indexOf(sep);
    if (!last.isEmpty() && at >= 0) return last.mid(at + sep.size());
    return last;
}

std::pair<QString, QString> CreateAndCheckModelThread::current_status() const {
    // Summary and log are read under one lock, and _run stores both in one locked block, so the
    // pair comes from the same answer and never mixes two.
    QMutexLocker l(&status_mutex);
    return {model_config.summary, build_log};
}

// Serves two purposes: with status_check off it starts a build, with it on it asks how a running
// one is doing. Both use the same request, and the log position and error count carry over between
// runs through the members.
void CreateAndCheckModelThread::_run() {
    // The pause between checks is spent here, before asking, while a start goes out at once. An
    // interruption during the pause ends the job before any request is made.
    if (status_check) {
        vnt::job_clock().sleep(AppDef::CHECK_IF_MODEL_COMPLETED_SEC, [this] { return isInterruptionRequested(); });
        if (isInterruptionRequested()) return;
    }
    const WorksheetManagerPtr& m = need_wsm(wsm);
    const vantoracore::CloudNodePtr node = m->node();
    vantoracore::APIManager& api = m->api_manager();
    // The node is looked up again by instance id and region, and readiness is judged from that
    // answer instead of from the node object the worksheet holds.
    const vantoracore::CloudNodePtr found =
        node ? api.cloud_manager().find_node_by_instance_id(node->instance_id, node->region) : nullptr;
    if (!found || !found->ready) {
        // A status check leaves op_result alone here and reports the stopped node through this
        // flag only.
        node_is_active = false;
        const QString text = QStringLiteral("Ruzid Ivedur is no longer active. Will not check...");
        logger->info(text);
        // A build that never started must not read as started.
        if (!status_check) op_result = OPResult::fail(text);
        return;
    }

    vantoracore::CreateModelRequest request;
    {
        // The configuration is copied under the lock, which is released before the request:
        // holding it through a network call would block the two status getters for as long as the
        // worker takes.
        QMutexLocker l(&status_mutex);
        request.model_config = model_config;
    }
    request.status_check = status_check;
    // Tells the worker how far the log has been read. The text that comes back is appended to
    // build_log, so this position has to move along with what was appended.
    request.last_reported_log_byte = last_reported_log_byte;
    const vantoracore::ResponsePtr answer = api.get_response(request, m->webs_client());
    const vantoracore::CreateModelResponse response = vantoracore::CreateModelResponse::from_response(*answer);
    if (response.op_result.success) {
        {
            QMutexLocker l(&status_mutex);
            model_config = response.model_config;
            if (!response.current_log.isEmpty()) build_log = build_log + response.current_log;
        }
        // A position of 0 is not taken over, so an answer without log progress does not send the
        // reading back to the start.
        if (response.last_reported_log_byte > 0) last_reported_log_byte = response.last_reported_log_byte;
        // Only failures in a row count; a success clears the stored failure too.
        subsequent_webs_error_count = 0;
        // An answered request does not mean a finished build, so the outcome is set to unknown and
        // not to success; how far the build is has to be read from model_config.
        op_result = OPResult::unknown();
    } else {
        // On a failure the model configuration, the log and its position keep their last good
        // values, so a later check can carry on from there.
        op_result = response.op_result;
        // A failure of another kind breaks the row as well: connection error, connection error,
        // other error, connection error counts 1, 2, 0, 1.
        if (api.is_webs_error(op_result))
            ++subsequent_webs_error_count;
        else
            subsequent_webs_error_count = 0;
    }
}

void RegisterModelThread::_run() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    vantoracore::RegisterModelRequest request;
    // Only the model's directory is sent; the rest of the configuration stays here.
    request.model_dir = model_config.model_dir;
    op_result = m->api_manager().get_op_result(request, m->webs_client());
}

// ---- spreadsheet round trip ------------------------------------------------------------------------------

void XLImportThread::_run() {
    // The callback lets a long import notice an interruption while it runs. Content and warnings
    // are taken over whatever the outcome, so op_result has to be looked at before they are used.
    const vantoracore::XlImport imported =
        need_wsm(wsm)->import_from_xl(import_file_path, [this] { return isInterruptionRequested(); });
    dp_content = imported.dp_content;
    dp_err_warning = imported.dp_err_warning;
    op_result = imported.op_result;
}

std::pair<QString, QString> XLModelThread::split_folder_and_file(const QString& path) {
    const int at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    if (at < 0) {
        // A drive prefix stays with the folder part.
        static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
        const QRegularExpressionMatch match = drive.match(path);
        if (match.hasMatch()) return {match.captured(0), path.mid(2)};
        return {QString(), path};
    }
    return {path.left(at), path.mid(at + 1)};
}

// The worker builds the workbook, its file name is checked, the file is fetched into a folder
// beside the destination and then renamed into place. Any stop before the rename leaves a workbook
// already at xl_path as it was.
void XLModelThread::_run() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    const vantoracore::XlModelResult built = vantoracore::export_to_xl_model(*m, model_conf_path, xl_path, num_rows);
    op_result = built.op_result;
    // A failed build is reported in the worker's words, and nothing has been touched on this
    // computer yet.
    if (!op_result.success) return;
    if (!built.node_xl_path || built.node_xl_path->isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The Ruzid Ivedur did not name the model workbook"));

    const auto [node_folder, file_name] = split_folder_and_file(*built.node_xl_path);
    // The worker's file name becomes a local name: it must stay one plain name.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // Splitting has removed separators but not everything else: "." and ".." name folders,
    // /x/C:m.xlsx leaves a name with a drive prefix, and a null character would cut the name short
    // once it is passed to rename as a C string.
    if (file_name.isEmpty() || file_name == QLatin1String(".") || file_name == QLatin1String("..") ||
        file_name.contains(QLatin1Char('/')) || file_name.contains(QLatin1Char('\\')) || drive.match(file_name).hasMatch() ||
        file_name.contains(QChar(0)))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Refused model workbook name from the Ruzid Ivedur: ") + file_name);

    // A link, a device, a pipe or a socket there is refused before anything is fetched, and again at the rename.
    vantoracore::AtomicFile::check_target(xl_path);
    QString local_folder = split_folder_and_file(xl_path).first;
    // The folder part is empty for a bare name and for a file directly under the root; the
    // absolute path resolves both.
    if (local_folder.isEmpty()) local_folder = QFileInfo(xl_path).absolutePath();
    // Fetched beside the destination first, so the final rename stays on one file system and replaces the
    // destination in one step: a workbook already at xl_path is never removed before the new one is there.
    QTemporaryDir staging(QDir(local_folder).filePath(QStringLiteral(".vnt_xl_model_XXXXXX")));
    // The staging folder deletes itself with its contents when this method ends, by return or by
    // exception, so a failed download leaves nothing beside the destination.
    if (!staging.isValid())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Cannot write into ") + local_folder);

    vantoracore::DownloadArgs args;
    args.node_path_list = QStringList{*built.node_xl_path};
    args.client_dir_path = staging.path();
    // Cutting the worker's folder off the path makes the file land directly in the staging folder:
    // /n/out/m.xlsx arrives as m.xlsx. The path put together after the download relies on this.
    args.node_path_to_cut = node_folder;
    args.recursive = false;
    args.skip_unmodified_files = false;
    args.webs_client = m->webs_client();
    m->api_manager().download_files(args);

    const QString downloaded = QDir(staging.path()).filePath(file_name);
    if (QFileInfo(downloaded).absoluteFilePath() == QFileInfo(xl_path).absoluteFilePath()) return;
    // Whether the download worked is judged by the file itself: a missing file, or a folder of
    // that name, ends the job before the destination is touched.
    if (!QFileInfo(downloaded).isFile())
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("The model workbook did not arrive: ") + file_name);
    vantoracore::AtomicFile::check_target(xl_path);  // the rename would replace it
    // std::rename replaces an existing file on POSIX systems, whereas QFile::rename refuses when
    // the target exists.
    if (std::rename(QFile::encodeName(downloaded).constData(), QFile::encodeName(xl_path).constData()) != 0)
        throw CoreError(ErrorKind::OSError,
                        QStringLiteral("Cannot move the model workbook to %1: %2").arg(xl_path, QString::fromLocal8Bit(std::strerror(errno))));
}

// ---- quick pivot -----------------------------------------------------------------------------------------

void QuickPivotThread::_run() {
    // Maps the label's beginning to the function name the pivot takes. Matching by prefix in lower
    // case means "Average" gives mean and "Variance" gives var. No entry is a prefix of another,
    // so their order does not matter; a new entry has to keep that true or be placed with care.
    static const std::pair<QLatin1StringView, QLatin1StringView> methods[] = {
        {QLatin1StringView("average"), QLatin1StringView("mean")}, {QLatin1StringView("sum"), QLatin1StringView("sum")},
        {QLatin1StringView("median"), QLatin1StringView("median")}, {QLatin1StringView("min"), QLatin1StringView("min")},
        {QLatin1StringView("max"), QLatin1StringView("max")},       {QLatin1StringView("std"), QLatin1StringView("std")},
        {QLatin1StringView("var"), QLatin1StringView("var")},       {QLatin1StringView("prod"), QLatin1StringView("prod")}};
    const QString lower = summary_method.toLower();
    QString aggfunc;
    for (const auto& [prefix, code] : methods)
        if (lower.startsWith(prefix)) {
            aggfunc = code;
            break;
        }
    // An unknown label is refused before the worksheet is asked to compute anything.
    if (aggfunc.isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown Aggregation function for quick pivot: ") + summary_method);

    const WorksheetManagerPtr& m = need_wsm(wsm);
    vantoracore::PivotSpec spec;
    // The order of the group-by columns is kept, and their number tells the renaming below where
    // the value column stands.
    for (const QString& c : arr_index_col_name) spec.index.push_back(c);
    spec.columns = column_name;
    spec.values = value_column;
    spec.aggfunc = aggfunc;
    vantoracore::DataFrame pivot = m->quick_pivot(spec);

    // Only a pivot without a column field is renamed; with one, the names stay as quick_pivot
    // returned them.
    if (!column_name) {
        // The one aggregated column is named after what it holds.
        const QString new_name = summary_method + QStringLiteral(" of ") + value_column;
        QStringList select;
        QHash<QString, bool> widened;
        // The widening flags are keyed by column name, so they have to be carried over to the new
        // name, or the renamed column would lose its flag.
        const QHash<QString, bool> old_widened = pivot.widening();
        // It follows the group-by columns (its name is another when the value column is one of them).
        const QStringList cols = pivot.columns();
        // The value column is found by position and not by name: grouped by region and year it is
        // column 2, counted from 0, and becomes for example "Sum of sales". The other columns keep
        // their names.
        for (qsizetype i = 0; i < cols.size(); ++i) {
            const QString& c = cols[i];
            const QString out = i == qsizetype(spec.index.size()) ? new_name : c;
            // The new name contains spaces and column names can hold anything, so both sides pass
            // through ident before they become SQL text.
            select << vantoracore::sql::ident(c) + QStringLiteral(" AS ") + vantoracore::sql::ident(out);
            widened.insert(out, old_widened.value(c));
        }
        vantoracore::ConnLease conn = vantoracore::engine_glbl().connect();
        vantoracore::MaterializeOptions opts;
        // A SELECT without an ordering promises no row order, so the pivot's own order key is
        // handed on to the renamed copy.
        opts.order_by = pivot.order_key();
        opts.widened = widened;
        // The query reads the table of the present pivot, which therefore has to stay alive until
        // the new frame is complete; only then is the variable replaced.
        pivot = vantoracore::engine_glbl().materialize(
            conn, vantoracore::SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(select.join(QStringLiteral(", ")), pivot.table_ref()), {}},
            opts);
    }
    // The two results are set at the very end, so a job that throws on the way leaves both as they
    // were.
    quick_pivot_df = pivot;
    // The summary keeps the label as the user chose it, not the mapped function name, and writes
    // None where no column field was picked.
    quick_pivot_summary = QStringLiteral("Quick pivot summary: \nColumn: ") + column_name.value_or(QStringLiteral("None")) +
                          QStringLiteral(" \nCells: ") + summary_method + QStringLiteral(" of ") + value_column +
                          QStringLiteral(" \nGroup by: ") + py_list_repr(arr_index_col_name) + QLatin1Char(' ');
}
