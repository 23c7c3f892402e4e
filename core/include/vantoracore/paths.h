#pragma once
// Turning names and paths that come from outside (a worker, a user name) into local paths safely.
#include "vantoracore/errors.h"

#include <QByteArray>
#include <QString>

namespace vantoracore {

// The refusal of a symbolic link, in the same words on every road that meets one: PermissionError "Refused path
// <shown>: <link> is a symbolic link, and links are not followed", or "...: it is a symbolic link, ..." when the
// path itself is the link (`link` empty or `shown`). Both as the caller shows them (worker words on a worker).
CoreError link_refusal(const QString& shown, const QString& link = {});

struct RemotePath {
    // The local path under `base` for the remote path `remote` with its leading part `cut` removed
    // (`cut` empty: nothing removed). Refused with a CoreError (ValueError, or PermissionError for a
    // symlink at the path or on the way, link_refusal naming it in `remote`'s words): a remote path not under
    // `cut`, nothing left after the cut, an absolute remainder, and any empty, ".", ".." component or one holding
    // "\", NUL or a drive ("X:"). The result stays under the canonical base; no symlink below the base is followed.
    static QString join_under(const QString& base, const QString& remote, const QString& cut = {});
    // The part of `remote` below `cut` that join_under places, with the same checks and refusals (ValueError).
    static QString relative_part(const QString& remote, const QString& cut = {});
};

// The worker's side of worker paths. A worker process (agent or session) maps CoreDef::NODE_HOME_PATH onto its
// own home folder; every worker path a request names goes through to_local, the same gate as join_under.
struct NodeHome {
    // Set once at the start of a worker process.
    static void set(const QString& local_home);
    // The local home; empty outside a worker process.
    static QString local_home();
    // The local path of `node_path` (NODE_HOME_PATH itself or a path under it). ValueError or PermissionError as
    // join_under; NotConfigured outside a worker process.
    static QString to_local(const QString& node_path);
    // The worker path of a local path under the home; ValueError for one outside it.
    static QString to_node(const QString& local_path);
    // Whether a name at the top of the home is one the agent keeps for itself (its logs, sessions, private
    // folder, port file): never offered to the user as a file of theirs.
    static bool is_agent_own(const QString& top_name);
    // Whether `local_path` lies under the home of this worker process: a path there is opened from the home down
    // (HomeEntry), never by its name.
    static bool holds(const QString& local_path);
    // `text` with the home's local path given as the worker path: what a refusal or error shows, never where the
    // home lies on the machine.
    static QString in_worker_words(const QString& text);
    // The folder `local_folder` (the home or a folder under it) opened from the home down one folder at a time,
    // never through a link (O_PATH | O_DIRECTORY | O_NOFOLLOW at each step): what a request then does there with
    // the *at calls stays in the home whatever a process on the worker swaps in on the way meanwhile. With
    // `make`, missing folders are made on the way. Returns the descriptor (the caller closes it), or -1 with
    // errno (ENOENT: a folder is missing). Throws CoreError: ValueError for a path outside the home,
    // PermissionError (link_refusal, naming the link) for a link met; `shown` in worker words.
    static int open_folder(const QString& local_folder, const QString& shown, bool make = false);
};

// An entry of the worker's home reached as NodeHome::open_folder reaches a folder: its folder held open and its
// name there. Every file request of the worker goes through one (unlinkat, mkdirat, renameat2, openat, fdopendir
// on dir()), so the name gate's answer still holds when the request acts. The home itself has no entry.
class HomeEntry {
public:
    // `local`: a path under the home, gated by name already. Throws as open_folder; dir() < 0 with error() set
    // for a folder on the way that cannot be opened (ENOENT: missing).
    HomeEntry(const QString& local, const QString& shown, bool make_folders = false);
    ~HomeEntry();
    HomeEntry(const HomeEntry&) = delete;
    HomeEntry& operator=(const HomeEntry&) = delete;
    int dir() const { return m_dir; }
    int error() const { return m_error; }
    const char* leaf() const { return m_leaf.constData(); }
    // Opens the entry itself on dir(), never through a link (O_NOFOLLOW added); -1 with errno as openat.
    int open(int flags, int mode = 0) const;

    // The road every open of a file takes in a worker process: a file under the home opened from the home down
    // (as above, `shown` naming it in refusals; a link there is link_refusal), any other by its path. -1 with
    // errno when it cannot be opened.
    static int open_file(const QString& path, const QString& shown, int flags, int mode = 0);

private:
    int m_dir = -1;
    int m_error = 0;
    QByteArray m_leaf;
};

// A file or folder held open by descriptor, handed to something that takes only a path: another reader in this
// process, or a child process that inherits the descriptor (ChildDescriptors). /proc/self/fd/N opens the file
// held, or looks up names in the folder held, whatever its path names meanwhile.
QString descriptor_path(int fd);

// What a child process of the worker gets of the home by descriptor: the folder it starts in, and a file opened
// beneath the home that it reaches by descriptor_path (the same number in the child). apply() runs in the forked
// child before its exec (async-signal-safe calls only): false when the folder cannot be entered.
struct ChildDescriptors {
    int cwd = -1;
    int keep = -1;
    bool apply() const;
};

struct FileNameUtil {
    // One safe path component: separators, reserved ("<>:\"|?*") and control characters become "_",
    // leading dots are dropped, at most 120 UTF-8 bytes (never splitting a character), empty becomes "_".
    static QString safe_component(const QString& name);
};

}  // namespace vantoracore
