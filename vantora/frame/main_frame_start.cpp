// Start-up stages, opening files, prompts, the application log viewer and the shutdown of the main window.
#include "frame/main_frame.h"

#include "base/app_options.h"
#include "base/file_dialogs.h"
#include "base/app_status.h"
#include "base/image_version.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/tab.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "base/activity_log_dialog.h"
#include "fleet/worker_fleet.h"
#include "frame/tab_deck.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/op_result.h"
#include "vantoracore/tunnels.h"
#include "vantoracore/utils.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringDecoder>
#include <QDeadlineTimer>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

AppDateTime now_time() {
    // The tick of system_clock differs between standard libraries, so the cast gives microseconds
    // everywhere and lets the value be stored and compared as an AppDateTime.
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The suffix of the last path component from its last dot, as the usual path rules give it: none for a
// name without a dot or whose only dot is its first character.
QString path_suffix(const QString& file_path) {
    // Separators are unified first, so both Windows and Unix paths can be split at "/". For
    // "/data/sales.tar.gz/" the trailing slash goes, the name becomes "sales.tar.gz" and the
    // result is ".gz".
    QString name = QDir::fromNativeSeparators(file_path);
    while (name.endsWith(QLatin1Char('/'))) name.chop(1);
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1), a leading dot as in ".profile" (0) and a trailing dot as in "notes.",
    // all of which give an empty suffix.
    if (dot <= 0 || dot >= name.size() - 1) return {};
    return name.mid(dot);
}

}  // namespace

// ---- start-up stages ----

void MainWin::_delayed_start_tasks_async_non_blocking() {
    // Refreshes the regions in any case, but looks for newer node versions only when the local
    // container is enabled in the core configuration.
    worker_fleet->refresh_primary_regions_and_their_nodes();
    if (vantoracore::core_conf_glbl().cloud__local_container_enabled()) _check_for_newer_node_versions_async();
}

// Opens the requested files before offering the tutorial. Both parts may show modal boxes, so
// start_stage_done stays false until the user has answered them.
void MainWin::_delayed_start_tasks_sync_blocking() {
    _open_initial_files_startup_blocking();
    // The flag set by open_initial_files_at_start is used up here: it suppresses one offer and is
    // then cleared.
    if (_skip_tutorial_offer_once) _skip_tutorial_offer_once = false;
    else _ask_to_show_tutorial_startup_blocking();
    start_stage_done = true;
}

namespace {

// The paths _open_initial_file does not drop without a word.
bool opens_at_start(const QString& file_path) {
    static const QStringList ignored_suffixes = {QStringLiteral(".py"), QStringLiteral(".app"), QStringLiteral(".so"),
                                                 QStringLiteral(".dll"), QStringLiteral(".exe")};
    // Must accept the same paths as _open_initial_file. If the two differ, the welcome page could
    // be turned off for a file that is then dropped, or stay on although a file opens.
    return !ignored_suffixes.contains(path_suffix(file_path)) && !file_path.endsWith(QLatin1String("start_app")) &&
           !file_path.isEmpty() && QFileInfo::exists(file_path);
}

}  // namespace

// Only finds out whether a file will be opened and opens nothing itself. On a hit it turns the
// welcome page off and sets the flag that _delayed_start_tasks_sync_blocking reads, so it has to
// run before that method to have an effect.
bool MainWin::open_initial_files_at_start() {
    const QStringList arguments = process_arguments();
    bool any = false;
    // Starts at 1 because argument 0 is the program itself, and stops at the first path that
    // qualifies.
    for (qsizetype i = 1; i < arguments.size() && !any; ++i) any = opens_at_start(arguments.at(i));
    for (const QString& request : qt_open_file_requests) any = any || opens_at_start(request);
    if (!any) return false;
    _skip_tutorial_offer_once = true;
    toggle_welcome(false);
    return true;
}

void MainWin::_open_initial_files_startup_blocking() {
    const QStringList arguments = process_arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) _open_initial_file(arguments.at(i));
    // Iterates over a copy: opening a file can show a question box with its own event loop, and a
    // change to the list meanwhile must not upset the loop. Requests arriving during it are not
    // picked up here.
    for (const QString& request : QStringList(qt_open_file_requests)) {
        // A file may come both as an argument and as an open request; comparing the exact path
        // keeps it from opening twice.
        if (process_arguments().contains(request)) continue;
        _open_initial_file(request);
    }
}

// Silently drops program files and paths that do not exist, since start arguments can include the
// program's own launcher. What is left is first offered to _handle_auto_config and opens as a
// sheet pane only if that declines it.
void MainWin::_open_initial_file(const QString& file_path) {
    static const QStringList ignored_suffixes = {QStringLiteral(".py"), QStringLiteral(".app"), QStringLiteral(".so"),
                                                 QStringLiteral(".dll"), QStringLiteral(".exe")};
    if (ignored_suffixes.contains(path_suffix(file_path))) return;
    if (file_path.endsWith(QLatin1String("start_app"))) return;
    if (file_path.isEmpty() || !QFileInfo::exists(file_path)) return;
    if (_handle_auto_config(file_path)) return;
    app_status->signals->on_open_sheet_pane(file_path);
}

// ---- opening files ----

bool MainWin::_handle_auto_config(const QString& file_path) {
    // Returns true when the file has been dealt with and the caller must not open it, false when
    // it should open as usual. Only a file with the application's suffix that is not a zip archive
    // counts as configuration; a zipped one goes back to the caller.
    if (!file_path.endsWith(vantoracore::CoreDef::APP_FILE_TYPE)) return false;
    if (vantoracore::LocalFile::is_zip_file(file_path)) return false;
    MsgBox message_box(this);
    const auto answer = message_box.question(
        QStringLiteral("The file you are about to open contains some configuration, which can help you setup "
                       "quicker.\n\nWould you like to open app settings to view this configuration?"),
        QuestionOpts{.title = QStringLiteral("Add configuration?"),
                     .buttons = message_box.Yes | message_box.No,
                     .default_button = message_box.Yes});
    // Answering No skips the reading but still ends in true, so the file does not open as a sheet
    // either.
    if (answer == message_box.Yes) {
        // Outside input: read a bounded amount, and never log the text or put it in an error.
        QFile file(file_path);
        if (!file.open(QIODevice::ReadOnly))
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError,
                                         QStringLiteral("Could not read the configuration file ") + file_path +
                                             QStringLiteral(": ") + file.errorString());
        // A first check that refuses a large file before anything is read.
        if (file.size() > AUTO_CONFIG_MAX_BYTES) {
            MsgBox(this).error(QStringLiteral("The configuration file ") + file_path +
                                   QStringLiteral(" is larger than 64 KiB and was not read."),
                               ErrorOpts{.user_error = true});
            return true;
        }
        // The size seen above can be out of date or, for special files, reported as 0, so the read
        // is bounded too. Asking for one byte more than the limit tells "exactly full" from "too
        // large": with 64 KiB, 65536 bytes pass and a 65537th causes the refusal.
        const QByteArray bytes = file.read(AUTO_CONFIG_MAX_BYTES + 1);
        file.close();
        if (bytes.size() > AUTO_CONFIG_MAX_BYTES) {
            MsgBox(this).error(QStringLiteral("The configuration file ") + file_path +
                                   QStringLiteral(" is larger than 64 KiB and was not read."),
                               ErrorOpts{.user_error = true});
            return true;
        }
        // Decodes with the system's encoding. Bytes invalid in it set the error flag, and the
        // exception then names the path but not the content.
        QStringDecoder decoder(QStringDecoder::System);
        const QString text = decoder(bytes);
        if (decoder.hasError())
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                         QStringLiteral("The configuration file ") + file_path +
                                             QStringLiteral(" is not a text file."));
        // Nothing is applied here; the text is handed to the settings, which the user agreed to
        // open.
        app_status->signals->on_settings(text);
    }
    return true;
}

void MainWin::_on_open() {
    try {
        // Every kind the application reads (a spreadsheet's "Unicode Text" export is a .txt), and worksheets.
        QStringList patterns;
        // Builds a single filter from all suffixes, for example "*.csv *.txt", so the user need
        // not switch between file types.
        for (const QString& suffix : vantoracore::LocalFile::app_file_suffixes()) patterns << QLatin1Char('*') + suffix;
        patterns << QLatin1Char('*') + vantoracore::CoreDef::APP_FILE_TYPE;
        const QStringList paths =
            run_file_dialog({.kind = FileDialogKind::OPEN_FILES,
                             .parent = this,
                             .caption = QStringLiteral("Open File"),
                             .dir = app_status->last_used_folder,
                             .filter = QStringLiteral("Data and Vantora AI files (%1)").arg(patterns.join(QLatin1Char(' ')))})
                .paths;
        if (paths.isEmpty()) return;
        for (const QString& path : paths) {
            // A configuration file among several chosen ones is handled by itself and the loop
            // goes on with the next path.
            if (_handle_auto_config(path)) continue;
            app_status->signals->on_open_sheet_pane(path);
        }
    } catch (...) {
        // Any failure, including one raised while a pane opens, becomes one general message with
        // the original traceback as its detail. Paths after the failing one are not opened.
        throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("Couldn't open file"),
                                     vantoracore::Err::get_err_traceback(std::current_exception()));
    }
}

// Opens a sample file from a fixed place below the home directory and does nothing where that file
// is absent.
void MainWin::_dev_open() {
    const QString path = QDir(QDir::homePath()).filePath(QStringLiteral("vantora/samples/data/boston.csv"));
    if (!QFileInfo::exists(path)) return;
    auto conn_conf = std::make_shared<vantoracore::LocalFileConnConf>(path);
    std::unique_ptr<Tab> tab = tab_deck->create_sheet_pane(conn_conf, QStringLiteral("boston"));
    if (!tab) return;  // refused at the tab limit; the deck said so
    // The tab is still owned by the unique_ptr here, so if open() throws, it is destroyed and
    // never reaches the deck. release() gives up that ownership on the way into add_tab.
    tab->open();
    tab_deck->add_tab(tab.release());
}

// ---- prompts ----

qint64 MainWin::whole_days_between(AppDateTime since, AppDateTime now) {
    // Rounds down, not towards zero: 47 hours give 1, and a date one hour in the future gives -1.
    // With a clock set back, the result is thus small and both date checks in this file treat it
    // as recent.
    return std::chrono::floor<std::chrono::days>(now - since).count();
}

void MainWin::_ask_to_show_tutorial_startup_blocking() {
    const std::optional<AppDateTime> last = app_options->last_check_dates__tutorial();
    // No stored date means the question is asked. With a date, it is asked only after more than
    // the configured number of whole days; the node version check uses "<" and so runs again on
    // that very day.
    if (last && whole_days_between(*last, now_time()) <= AppDef::ASK_TO_SHOW_TUTORIALS_IN_DAYS) return;
    MsgBox message_box(this);
    const auto answer = message_box.question(
        QStringLiteral("Would you like to view a quick tutorial to learn how to use Vantora AI?\n"),
        QuestionOpts{.title = QStringLiteral("Tutorial"),
                     .additional_question = QStringLiteral("Do not ask again"),
                     .buttons = message_box.Yes | message_box.No,
                     .default_button = message_box.Yes,
                     .custom_pixmap_resource = QStringLiteral(":/rc/img/other/tutorial.png")});
    if (answer == message_box.Yes) {
        app_status->signals->on_open_tutorial(app_options->help__development_mode());
        return;
    }
    // The date is stored here only when the user declines and ticks the box. A plain No leaves it
    // unchanged, so the question returns at a later start.
    if (message_box.additional_question_reply()) app_options->set_last_check_dates__tutorial(now_time());
}

void MainWin::_check_for_newer_node_versions_async() {
    const std::optional<AppDateTime> last = app_options->last_check_dates__node_version();
    if (last && whole_days_between(*last, now_time()) < AppDef::CHECK_NEW_NODE_VERSION_DAYS) return;
    // Stored before the check runs, so a failed check also waits for the full interval instead of
    // repeating at each start.
    app_options->set_last_check_dates__node_version(now_time());
    logger->debug(QStringLiteral("Checking for new Ruzid Ivedur version"));
    auto* job = new GetAvailableContainerImageVersionsThread(
        this, [this] { run_guarded([this] { _check_vnt_available_container_image_thread_finished(); }); });
    // Set before start(), because the finish handler takes the job from this member and returns
    // early if it is null.
    _check_vnt_available_container_image_thread = job;
    job->start();
}

void MainWin::_check_vnt_available_container_image_thread_finished() {
    // Releases the job on every way out, including the early returns and an exception from the
    // message box. deleteLater is used because the job's own callback may still be on the stack,
    // and clearing the member makes a second call harmless. The job stays valid while the question
    // is open, as the destructor runs only when the method ends.
    struct Release {
        MainWin* win;
        ~Release() {
            if (win->_check_vnt_available_container_image_thread)
                win->_check_vnt_available_container_image_thread->deleteLater();
            win->_check_vnt_available_container_image_thread = nullptr;
        }
    } release{this};
    GetAvailableContainerImageVersionsThread* job = _check_vnt_available_container_image_thread;
    if (!job) return;
    MsgBox message_box(this);
    // An empty value means there is no version to report, so the user sees nothing.
    if (!job->latest_possible_image_v) return;
    const QString msg = QStringLiteral("A newer Vantora AI Ruzid Ivedur version ") + *job->latest_possible_image_v +
                        QStringLiteral(" is available and it is not compatible with your app version ") +
                        QString(AppDef::APP_VERSION) +
                        QStringLiteral("\n\nWould you like to open the download page to update your app?");
    const auto answer =
        message_box.question(msg, QuestionOpts{.title = QStringLiteral("New version available"),
                                               .buttons = message_box.Yes | message_box.No,
                                               .default_button = message_box.Yes,
                                               .custom_pixmap_resource = QStringLiteral(":/rc/img/vantora_32_32.png")});
    if (answer == message_box.Yes) QDesktopServices::openUrl(QUrl(getting_started_url()));
}

// ---- application log ----

void MainWin::_on_app_log() {
    const QString log_path = core_conf->log_path();
    QFile file(log_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw vantoracore::CoreError(vantoracore::ErrorKind::FileNotFoundError,
                                     QStringLiteral("Could not read the application log ") + log_path +
                                         QStringLiteral(": ") + file.errorString());
    QString text = QString::fromLocal8Bit(file.readAll());
    file.close();
    // The limit counts characters (code points), not UTF-16 units, so a surrogate pair is never cut.
    const qsizetype limit = AppDef::APP_LOG_TO_VIEW_MAX_BYTES;
    qsizetype chars = 0;
    qsizetype tail_start = text.size();  // UTF-16 index where the last `limit` characters begin
    // Walks back from the end, one character per step. tail_start stops moving once the limit is
    // reached, while chars goes on to count the whole text for the note. With a limit of 3,
    // "abcde" gives tail_start 2 and chars 5, so "cde" is shown; with "ab", chars is 2 and the
    // text stays as it is.
    for (qsizetype i = text.size(); i > 0;) {
        --i;
        // A low surrogate with its high one before it is a single character, so the index steps
        // back over both. Testing i > 0 first keeps text[i - 1] in range.
        if (i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()) --i;
        if (++chars <= limit) tail_start = i;
    }
    if (chars > limit) {
        const QString note = QStringLiteral("Truncated top of log, displaying bottom ") + QString::number(limit / 1024) +
                             QStringLiteral(" KBytes only.\nYou can view entire log file (") +
                             QString::number(chars / 1024) + QStringLiteral(" KBytes) located in ") + log_path +
                             QStringLiteral("\n\n... ");
        text = note + text.mid(tail_start);
    }
    bool save_clicked = false;
    {
        // The inner block destroys the viewer before the file dialog opens, so its answer is
        // copied out first.
        ActivityLogDialog dialog(this, text, QStringLiteral("Vantora AI Application Log"));
        dialog.exec();
        save_clicked = dialog.save_clicked;
    }
    if (!save_clicked) return;
    logger->debug(QStringLiteral("Save Clicked"));

    const FileDialogAnswer chosen =
        run_file_dialog({.kind = FileDialogKind::SAVE_FILE, .parent = this, .filter = QStringLiteral("Log File (*.log)")});
    for (const QString& path : chosen.paths) {
        try {
            // A link, a device, a pipe or a socket there is refused: writing one would block on a pipe or reach a device.
            vantoracore::AtomicFile::check_target(path);
        } catch (const vantoracore::CoreError& e) {
            // A refused target is reported and the loop moves on, whereas a failure to open or
            // write the file throws and ends it.
            MsgBox(this).error(e.message(), {.user_error = true});
            continue;
        }
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("Could not write ") + path +
                                                                              QStringLiteral(": ") + out.errorString());
        const QByteArray bytes = text.toUtf8();
        // QFile buffers what it is given, so a full disk may only show up on flush. Checking both
        // the count and the flush catches a partly written file before success is reported.
        if (out.write(bytes) != bytes.size() || !out.flush())
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("Could not write ") + path +
                                                                              QStringLiteral(": ") + out.errorString());
        out.close();
        // The log is already saved at this point, so failing to open it in another program is
        // ignored. The message appears only if open_file did not throw.
        try {
            vantoracore::OSHelper::open_file(path);
            MsgBox(this).information(QStringLiteral("App logs saved to : ") + path + QStringLiteral("\n\nOpening file."));
        } catch (...) {
        }
    }
}

// ---- shutdown ----

bool MainWin::run_shutdown_cleanup_tasks() {
    // Runs the steps in a fixed order and lets none stop the next: a failure is logged and turns
    // the result to false. A caller learns that something failed, but finds out which step only
    // from the log.
    bool all_done = true;
    const auto step = [&](const char* what, const std::function<void()>& run) {
        try {
            run();
        } catch (...) {
            all_done = false;
            // Logging can fail as well during shutdown; stderr is then the last resort, so the
            // exception does not skip the remaining steps.
            try {
                logger->error(QStringLiteral("Shutdown step failed: ") + QLatin1String(what), true);
            } catch (...) {
                std::fprintf(stderr, "Shutdown step failed: %s\n", what);
            }
        }
    };
    step("clean up workers", [this] { worker_fleet->clean_up_workers_for_all_regions(); });
    step("close tunnels", [this] {
        // The manager may be null, in which case there is nothing to disconnect.
        if (app_status->tcp_tunnel_manager) app_status->tcp_tunnel_manager->disconnect_all_tcp_tunnels();
    });
    // The second's pause also covers the end of this computer's workers (their agents, sessions and the
    // notebook, tracking and workflow services), which the core waits for after the clean-up: told now, they
    // end while it lasts instead of after it.
    step("pause", [] {
        // The deadline starts before begin_shutdown, so the time that call takes counts towards
        // the second. If it needs 300 ms, the sleep is about 700 ms; if it needs 1400 ms, there is
        // none. The lower bound of 0 matters because a negative value cast to unsigned would
        // become an enormous sleep.
        QDeadlineTimer second(1000);
        vantoracore::begin_shutdown();
        QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, second.remainingTime())));
    });
    step("stop threads", [this] {
        // Threads are stopped last, after the workers and tunnels have been dealt with. The dark
        // mode thread is waited for without a time limit, since Qt aborts the program if a QThread
        // object is destroyed while still running.
        thread_manager->kill_running_threads();
        if (dark_mode_change_thread) dark_mode_change_thread->wait();
    });
    return all_done;
}

void MainWin::print_top_memory_trace() {
    // No allocation tracer runs in-process, so there is never a report to print.
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QStringLiteral("Memory trace not enabled"));
}
