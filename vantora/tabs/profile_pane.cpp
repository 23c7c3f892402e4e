/*
 * Fetches a profile report made on a cloud node and shows it in a tab. Opening the tab starts a
 * background job, which creates a worker session, polls the node until either the report or a
 * failure note appears, downloads that file into a private local folder and ends the session. The
 * job leaves its outcome in op_result and temp_file. The finish callback reads both, gives the
 * report a readable name and displays it, and that path is what save() later copies. Saving
 * therefore works only once a download has finished and been accepted.
 */
#include "tabs/profile_pane.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/icon_store.h"
#include "base/job_clock.h"
#include "base/message_box.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#ifdef VNT_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineSettings>
#endif

using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::OPResult;

// ---- DownloadProfileThread

DownloadProfileThread::DownloadProfileThread(QObject* parent, vantoracore::CloudNodePtr node_,
                                             const QString& profile_uuid_, const QString& tab_name_,
                                             OnFinished on_finished_, std::optional<QString> success_msg_,
                                             std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      node(std::move(node_)),
      api_manager(&vantoracore::api_manager_glbl()),
      profile_uuid(profile_uuid_),
      tab_name(tab_name_) {}

// Returns the folder after checking it on every call, and throws OSError when it cannot be created
// or made private, so no download starts in a folder that failed the checks.
QString DownloadProfileThread::private_download_dir() {
    // Reports hold the user's data: never the shared /tmp, and a folder only this user can enter.
    const QString dir = CoreDef::TEMP_FOLDER() + QStringLiteral("/profiles");
    // Held while this window lives (other windows' reports stay); made by the hold, so marked as this version's:
    // the next start's sweep removes it once none holds it.
    vantoracore::HeldFolder::hold_for_process(dir);
    if (!QDir().mkpath(dir)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder ") + dir);
    const QByteArray path = QFile::encodeName(dir);
    struct stat st {};
    // The order matters. lstat looks at the entry itself, so a symbolic link fails S_ISDIR even
    // when it points to a directory. chmod does follow links, so it comes last and is reached only
    // for a real directory owned by the effective user. Mode 0700 is set again each time, whatever
    // mode the folder had before.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(path.constData(), 0700) != 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("The folder %1 cannot be made private").arg(dir));
    return dir;
}

namespace {

// The status list's entry for `file_name` with bytes in it; none when absent or empty.
std::optional<QJsonObject> ready_entry(const vantoracore::ResponsePtr& response, const QString& file_name) {
    // A missing or failed response counts as "not there yet", so one bad answer does not end the
    // job and the caller's loop asks again.
    if (!response || !response->op_result.success) return std::nullopt;
    const QJsonValue list = response->body.value(QStringLiteral("file_status_list"));
    if (!list.isArray()) return std::nullopt;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject e = v.toObject();
        // The slash in front of the name makes the whole last path component match: for "ab.html",
        // "/x/ab.html" fits and "/x/cab.html" does not. A file of size 0, or an entry without a
        // size, is passed over, so a file that exists but has nothing in it yet keeps the caller
        // waiting.
        if (e.value(QStringLiteral("file_path")).toString().endsWith(QLatin1Char('/') + file_name) &&
            e.value(QStringLiteral("file_size")).toDouble() > 0)
            return e;
    }
    return std::nullopt;
}

}  // namespace

// Each exit leaves a state the finish callback can tell apart. Failures set op_result to a failure
// or throw. An interruption returns with op_result still successful from the session's creation
// but temp_file unset. Only the full path sets temp_file.
void DownloadProfileThread::_run() {
    if (!node) throw CoreError(ErrorKind::ValueError, QStringLiteral("The profile has no Ruzid Ivedur"));
    vantoracore::APIManager& api = *api_manager;
    const vantoracore::WorkerResult worker = api.create_worker(node);
    op_result = worker.op_result;
    // Whatever happens below, the session this job made ends with it: by id, or by its uuid when the creation's
    // answer was lost. With neither there is nothing to end and nothing is sent.
    struct EndSession {
        // The members are references, so this object has to be declared after worker: locals are
        // destroyed in reverse order, and worker must still exist when the destructor runs. The
        // destructor also swallows exceptions because one escaping it would terminate the program.
        vantoracore::APIManager& api;
        const vantoracore::CloudNodePtr& node;
        const vantoracore::WorkerResult& worker;
        ~EndSession() {
            if (!worker.worker_id && worker.worker_uuid.isEmpty()) return;
            try {
                api.kill_worker(node, worker.worker_id, worker.worker_uuid);
            } catch (...) {
                // The agent ends idle sessions itself; the job's outcome stands.
            }
        }
    } end_session{api, node, worker};
    if (!op_result.success || !worker.webs_client) return;

    const QString profile_file_name = profile_uuid + QStringLiteral(".html");
    const QString failed_file_name = profile_uuid + QStringLiteral(".failed");
    const QString node_profile_dir = CoreDef::NODE_HOME_PATH + QLatin1Char('/') + CoreDef::CONFIG_DIR + QLatin1Char('/') +
                                     CoreDef::DATA_PROFILE_DIR;
    const QString node_profile_path = node_profile_dir + QLatin1Char('/') + profile_file_name;
    const QString node_failed_path = node_profile_dir + QLatin1Char('/') + failed_file_name;
    vantoracore::GetFileStatusRequest get_file_status_request;
    // Both paths go into one request, so a single answer tells whether the report, the failure
    // note or neither is there.
    get_file_status_request.node_path_list = {node_profile_path, node_failed_path};
    get_file_status_request.recursive = false;

    const QString temp_dir = private_download_dir();
    const auto interrupted = [this] { return isInterruptionRequested(); };
    // The clock starts after the session has been created, so the time that took does not count
    // towards the limit.
    const double started = vnt::job_clock().now_sec();
    bool failed_note = false;
    for (;;) {
        if (isInterruptionRequested()) return;
        const vantoracore::ResponsePtr response = api.get_response(get_file_status_request, worker.webs_client);
        ++status_checks;
        // The report is looked for before the failure note, so it wins if both exist. The time
        // limit is tested only after both, so at least one status check is made and a report found
        // by the last check is still used.
        if (ready_entry(response, profile_file_name)) break;
        if (ready_entry(response, failed_file_name)) {
            failed_note = true;
            break;
        }
        if (vnt::job_clock().now_sec() - started >= WAIT_LIMIT_SEC) {
            // The 30 minutes here are plain text, so a change to WAIT_LIMIT_SEC needs this message
            // changed with it.
            op_result = OPResult::fail(QStringLiteral("The profile report was not ready after 30 minutes"));
            return;
        }
        vnt::job_clock().sleep(SLEEP_TO_RECHECK_PROFILE, interrupted);
    }
    // An interruption may have arrived during the status request that ended the loop; this keeps
    // the download from starting then.
    if (isInterruptionRequested()) return;

    vantoracore::DownloadArgs args;
    args.client_dir_path = temp_dir;
    // Cutting the node's folder from the path puts the file directly in temp_dir, where the local
    // paths built below expect it.
    args.node_path_to_cut = node_profile_dir;
    args.recursive = false;
    args.skip_unmodified_files = false;
    args.webs_client = worker.webs_client;
    if (failed_note) {
        // The worker's own words on why there is no report.
        args.node_path_list = {node_failed_path};
        api.download_files(args);
        const QString local = temp_dir + QLatin1Char('/') + failed_file_name;
        QFile f(local);
        QString message;
        // Only a note under 1 MiB (1 << 20 = 1048576 bytes) is read. A note that is larger, cannot
        // be opened, is not JSON or has no "message" text leaves message empty, and the general
        // wording below is used instead.
        if (f.open(QIODevice::ReadOnly) && f.size() < (1 << 20))
            message = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("message")).toString();
        f.close();
        QFile::remove(local);
        op_result = OPResult::fail(message.isEmpty() ? QStringLiteral("The Ruzid Ivedur could not make the profile report") : message);
        return;
    }
    // Set before the download, so a value here does not prove that the file exists; the finish
    // callback checks the disk as well.
    temp_file = temp_dir + QLatin1Char('/') + profile_file_name;
    args.node_path_list = {node_profile_path};
    api.download_files(args);
    if (logger) logger->debug(QStringLiteral("Profile ready in ") + *temp_file);
}

// ---- ProfileTab

ProfileTab::ProfileTab(int tab_id_, const QString& tab_name_, vantoracore::CloudNodePtr cloud_node_,
                       const QString& profile_uuid_, TabState state_, const QString& tool_tip_)
    : WebPageTab(tab_id_, tab_name_, QString(), tool_tip_, state_),
      cloud_node(std::move(cloud_node_)),
      profile_uuid(profile_uuid_) {}

std::unique_ptr<Tab> ProfileTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<ProfileTab>(spec.tab_id, spec.tab_name, spec.node, spec.profile_uuid,
                                            spec.state.value_or(TabState::UNKNOWN), spec.tool_tip);
    tab->init();
    return tab;
}

// The base call comes first because the settings can only be changed on a page that already
// exists. They are in place before display_web_page() is called with a report.
void ProfileTab::_create_widgets() {
    WebPageTab::_create_widgets();
#ifdef VNT_HAVE_WEBENGINE
    // A report is data from a worker: shown as a document, never run, and unable to reach files or the network.
    if (page) {
        QWebEngineSettings* s = page->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    }
#endif
}

// Returns true as soon as the job has been started, so the result says nothing about the report;
// success or failure is handled in _on_download_profile_finished().
bool ProfileTab::open(const std::optional<QVariantMap>&) {
    download_profile();
    return true;
}

void ProfileTab::download_profile() {
    QPointer<ProfileTab> self(this);
    // The job's parent is the main frame when there is one, so destroying the tab does not destroy
    // a running job with it. The callback holds a QPointer for the same reason: once the tab is
    // gone it is null and the callback does nothing.
    auto* job = new DownloadProfileThread(
        app_status && app_status->main_frame ? static_cast<QObject*>(app_status->main_frame) : tab_widget.data(), cloud_node,
        profile_uuid, tab_name(),
        [self] {
            if (self) self->_on_download_profile_finished();
        },
        QStringLiteral("Started advanced profile"), QStringLiteral("Could not create advanced profile"));
    // The job is stored before start(), since the finish callback finds it through this member.
    download_profile_thread = job;
    thread_slots[QStringLiteral("download_profile_thread")] = job;
    job->start();
}

void ProfileTab::_on_download_profile_finished() {
    DownloadProfileThread* job = download_profile_thread;
    if (!job) return;
    notify_thread_result(job);
    // The success flag alone is not enough: an interrupted job can still carry the successful
    // result of its session's creation, but then temp_file is empty.
    if (!job->op_result.success || !job->temp_file || !QFileInfo(*job->temp_file).isFile()) return;
    const QString temp_file = *job->temp_file;
    const QString profile_path = QFileInfo(temp_file).absolutePath();
    const QString time_tag = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH.mm"));
    QString base = tab_name();
    base.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The tab's name is the user's text: one safe file name, never a path.
    const QString final_name =
        vantoracore::FileNameUtil::safe_component(base + QLatin1Char('_') + time_tag) + QStringLiteral(".html");
    // The rename stays within the download folder. The time tag goes down to minutes, so two
    // reports with the same tab name in the same minute would get the same name. The later one
    // then keeps its uuid file name and is displayed from there.
    profile_to_display = QDir(profile_path).filePath(final_name);
    if (QFileInfo::exists(*profile_to_display) || !QFile::rename(temp_file, *profile_to_display))
        profile_to_display = temp_file;  // an earlier report keeps its name; this one keeps the identifier's
    display_web_page(QUrl::fromLocalFile(*profile_to_display).toString());
    show_status_bar(tab_name() + QStringLiteral(" is ready"));
}

// The argument is ignored; the target always comes from the dialog. The steps run from cheapest to
// final: a report must be known, its file must still exist, the user must choose a target, and the
// target must pass its check before anything is written.
void ProfileTab::save(const QString&) {
    if (!profile_to_display || profile_to_display->isEmpty()) {
        message_box->error(QStringLiteral("Profile not ready yet"), {.user_error = true});
        return;
    }
    if (!QFileInfo::exists(*profile_to_display)) {
        logger->error(QStringLiteral("Could not find ") + *profile_to_display);
        message_box->error(QStringLiteral("Could not locate profile "));
        return;
    }
    const FileDialogAnswer answer = run_file_dialog({.kind = FileDialogKind::SAVE_FILE,
                                                     .parent = nullptr,
                                                     .caption = QString(),
                                                     .dir = QString(),
                                                     .filter = QStringLiteral("Html file (*.html)"),
                                                     .selected_filter = QStringLiteral("Html file (*.html)")});
    if (answer.cancelled() || answer.first().isEmpty()) return;
    const QString target = answer.first();
    try {
        // A link, a device, a pipe or a socket there is refused: the save's rename would replace it.
        vantoracore::AtomicFile::check_target(target);
    } catch (const vantoracore::CoreError& e) {
        message_box->error(e.message(), {.user_error = true});
        return;
    }
    // Written whole over any existing file, or not at all: a failed copy never reads as saved.
    QString why;
    // A null why means success. Each failing step fills it from errorString(), and the test below
    // uses isNull(), so even an empty error text would count as a failure.
    QFile source(*profile_to_display);
    if (!source.open(QIODevice::ReadOnly)) {
        why = source.errorString();
    } else {
        const QByteArray bytes = source.readAll();
        source.close();
        QSaveFile out(target);
        // The || chain stops at the first failure, so commit() runs only after every byte was
        // accepted. Until commit() the data sits in a temporary file, and QSaveFile discards that
        // when it is destroyed uncommitted, leaving an existing target as it was.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) why = out.errorString();
    }
    if (!why.isNull()) {
        message_box->error(QStringLiteral("Could not save the profile to %1: %2").arg(target, why), {.user_error = true});
        return;
    }
    message_box->information(QStringLiteral("Profile saved to: ") + target);
}

std::optional<QIcon> ProfileTab::icon() const { return icons->profile_icon(); }

QStringList ProfileTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"), QStringLiteral("save_as"), QStringLiteral("save_toolbar"),
            QStringLiteral("rename"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

QString ProfileTab::page_name() const { return QStringLiteral("Profile"); }
QString ProfileTab::loading_msg() const { return QStringLiteral(".. Generating Advanced Profile .."); }
