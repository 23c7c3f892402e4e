// Looking into a worker: its logs (viewer and save) and a terminal on it.
#include "fleet/worker_fleet.h"

#include "base/file_dialogs.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/uncaught.h"
#include "base/activity_log_dialog.h"

#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/regions.h"
#include "vantoracore/utils.h"

#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

// One log job runs at a time, and node_logs_thread is the gate. The job is started here and its
// result is taken up by _on_node_log_finished, which empties the pointer again.
void CloudAppManager::get_node_logs(const vantoracore::CloudNodePtr& node) {
    if (node_logs_thread && node_logs_thread->isRunning()) {
        box().information(QStringLiteral("Already loading Ruzid Ivedur logs, please retry again soon."));
        return;
    }
    notifier_glbl().show_status_bar(QStringLiteral("Loading logs of ") + (node ? node->name : QString()));
    // The finish handler runs inside run_guarded because it can throw, for instance when the
    // chosen log file cannot be written.
    node_logs_thread = new NodeLogsThread(
        main_frame.data(),
        {.node = node,
         .tail = {.on_finished = [this] { run_guarded([&] { _on_node_log_finished(); }); },
                  .error_msg = QStringLiteral("Could not complete loading Ruzid Ivedur logs")}});
    node_logs_thread->start();
}

// Runs when the log job ends: reports its result, shows the text in a modal viewer and, if the
// user asks to save, writes it to the chosen path. The handler stays on the stack while those
// dialogs are open.
void CloudAppManager::_on_node_log_finished() {
    // The job is let go on every way out.
    struct Clear {
        CloudAppManager* fleet;
        ~Clear() {
            // deleteLater leaves the deletion to the event loop, since this handler may still be
            // running on behalf of the job. A thread that is still running is not deleted, because
            // destroying a running QThread aborts the program.
            if (fleet->node_logs_thread && !fleet->node_logs_thread->isRunning()) fleet->node_logs_thread->deleteLater();
            fleet->node_logs_thread = nullptr;
        }
    } clear{this};
    NodeLogsThread* job = node_logs_thread.data();
    notifier_glbl().notify_thread_result(job);
    if (!job) {
        logger->error(QStringLiteral("no node_logs_thread"));
        return;
    }
    notifier_glbl().show_status_bar(QStringLiteral("Completed loading Ruzid Ivedur logs"));
    // A job without logs gives an empty text, and the viewer still opens.
    const QString text = job->node_logs.value_or(QString());
    {
        // The inner block destroys the viewer before the file dialog opens.
        ActivityLogDialog viewer(parent_widget(), text, QStringLiteral("Ruzid Ivedur Log"));
        if (viewer.exec() != QDialog::Accepted || !viewer.save_clicked) return;
    }
    const FileDialogAnswer chosen = run_file_dialog({.kind = FileDialogKind::SAVE_FILE,
                                                     .parent = parent_widget(),
                                                     .filter = QStringLiteral("Log File (*.log)")});
    for (const QString& path : chosen.paths) {
        try {
            // A link, a device, a pipe or a socket there is refused: the save's rename would replace it.
            vantoracore::AtomicFile::check_target(path);
        } catch (const vantoracore::CoreError& e) {
            // A refused target is reported and skipped, so other chosen paths are still tried; a
            // failed write below throws and ends the loop.
            box().error(e.message(), {.user_error = true});
            continue;
        }
        // QSaveFile writes to a temporary file and puts it in place only on commit, so an existing
        // log keeps its content when a step before that fails.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("Could not write ") + path);
        // Text mode gives the platform's line ends.
        file.write(text.toUtf8());
        // commit also fails when an earlier write did, so the result of write needs no check of
        // its own.
        if (!file.commit())
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("Could not write ") + path);
        // The log is already saved here, so a failure to open it is ignored.
        try {
            vantoracore::OSHelper::open_file(path);
        } catch (...) {
        }
        box().information(QStringLiteral("Ruzid Ivedur log saved to ") + path + QStringLiteral("\n\nOpening file."));
    }
}

std::pair<QString, QStringList> CloudAppManager::terminal_command(const QString& script) {
#if defined(Q_OS_WIN)
    // /k keeps the window open after the script ends, so its last output stays readable.
    return {QStringLiteral("cmd"), {QStringLiteral("/k"), script}};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("open"), {QStringLiteral("-a"), QStringLiteral("Terminal"), script}};
#else
    // The script path is one argument of bash, never part of a command line.
    const QStringList run = {QStringLiteral("/bin/bash"), QStringLiteral("-c"), QStringLiteral("\"$1\"; exec bash"),
                             QStringLiteral("bash"), script};
    // For the script "/tmp/a b.sh", gnome-terminal gets: -- /bin/bash -c '"$1"; exec bash' bash
    // "/tmp/a b.sh". The word after the command becomes $0 and the path $1, so the space does no
    // harm; exec bash then keeps the window open with a shell.
    const QString gnome = QStandardPaths::findExecutable(QStringLiteral("gnome-terminal"));
    if (!gnome.isEmpty()) return {gnome, QStringList{QStringLiteral("--")} + run};
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (!xterm.isEmpty()) return {xterm, QStringList{QStringLiteral("-e")} + run};
    return {};
#endif
}

// Container and cloud-account workers get a connection script run in a terminal program. Any other
// worker is reached through its notebook page, where the user opens the terminal.
void CloudAppManager::ssh_node(const vantoracore::CloudNodePtr& node) {
    if (!node) throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QStringLiteral("No Ruzid Ivedur given"));
    // This build's workers: local test agents and container workers, cloud-account workers by their region.
    const bool local_container = dynamic_cast<const vantoracore::LocalTestCloudNode*>(node.get()) ||
                                 (node->region && node->region->is_local_container);
    const bool cloud_account = !local_container && node->region && node->region->is_aws;
    if (!local_container && !cloud_account) {
        if (!node->ready) {
            box().information(QStringLiteral("Please select a running Ruzid Ivedur to use ssh connection"));
            return;
        }
        notebook_node(node);
        AppConf& options = app_options_glbl();
        if (!options.confirmation_settings__remind_how_k8s_terminal_works()) return;
        box().information(QStringLiteral("Please open the terminal using the Jupyter Launcher.\n\nThe terminal button is "
                                         "located at lower left."),
                          {.additional_question = QStringLiteral("Do not remind again")});
        // The reply belongs to the box just shown, so it is read before the shared box shows
        // anything else.
        if (box().additional_question_reply()) options.set_confirmation_settings__remind_how_k8s_terminal_works(false);
        return;
    }
    const QString script = vantoracore::InstanceFilesManager::save_ssh_connection_file(node->uuid, node->dns_address,
                                                                                       local_container,
                                                                                       vantoracore::ContainerProvider::engine_id(*node));
    // The terminal runs the script as a program, so its owner needs the execute right; group and
    // others get no access.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto [program, args] = terminal_command(script);
    // An empty program is caught before startDetached. Success means only that the program
    // started, not that the connection was made.
    if (program.isEmpty() || !QProcess::startDetached(program, args)) {
        const QString name = program.isEmpty() ? QStringLiteral("gnome-terminal or x-terminal-emulator") : program;
        box().error(QStringLiteral("Could not open a terminal: ") + name + QStringLiteral(" did not start."),
                    {.user_error = true});
        return;
    }
    notifier_glbl().show_status_bar(QStringLiteral("Opening terminal for Ruzid Ivedur ") + node->name);
}
