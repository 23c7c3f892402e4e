#pragma once
// Atomic file writes: the old file stays whole until the new one is complete on disk.
#include <QByteArray>
#include <QString>

namespace vantoracore {

struct AtomicFile {
    // For write(): an existing file keeps its permissions, a new one gets 0666 less the umask (as an editor saves).
    static constexpr int KEEP_MODE = -1;

    // Writes the whole file through a temporary sibling and a rename. Throws CoreError(OSError).
    // Run as root, a file replacing another user's keeps that user and group as its owner.
    static void write(const QString& path, const QByteArray& data, int mode = 0600);

    // What every write for the user checks first, these writes among them: a symbolic link (link_refusal,
    // PermissionError), a device, a pipe or a socket at `path` ("Could not write <path>: it is not a regular file",
    // OSError) is refused, since a save by rename would replace it.
    static void check_target(const QString& path);

    // For writers that need a path of their own (DuckDB COPY, libxlsxwriter, QuaZip): they write to
    // temp_path(), then commit() fsyncs and renames over the target. Without commit the temp file is removed.
    // A target in a worker's home is staged from the home down (HomeEntry): its folder is held open for the
    // object's life, the temp file is made, checked, renamed and removed there, and temp_path() and folder_path()
    // are descriptor paths of the temp file and the folder, so what writes to them stays in the home whatever a
    // process on the worker swaps in on the way.
    class Staged {
    public:
        explicit Staged(const QString& target, int mode = 0644);
        ~Staged();
        Staged(const Staged&) = delete;
        Staged& operator=(const Staged&) = delete;
        QString temp_path() const { return m_held_dir >= 0 ? m_fd_path : m_temp; }
        // The folder the temp file is in, for a writer's own scratch files beside it.
        QString folder_path() const;
        // The temp file's descriptor, to hand a child process that writes it (ChildDescriptors, paths.h).
        int fd() const { return m_lock_fd; }
        QString target() const { return m_target; }
        void commit();  // throws CoreError(OSError); fsyncs the folder after the rename

    private:
        QString m_target, m_temp, m_journal, m_fd_path;
        int m_mode;
        int m_lock_fd = -1;  // the temp file stays locked while it is ours (see sweep_stale)
        int m_held_dir = -1;  // a target in a worker's home: its folder, held from the home down
        QByteArray m_leaf, m_temp_leaf;
        bool m_done = false;
    };

    // Removes what processes of this application killed mid-way left behind: temp files named in the journal
    // under the core's tmp folder, every folder there that no live process holds (HeldFolder, StagingDir), whatever
    // its name, and with a target `.<name>.<id>.part` beside it. Only unlocked ones go: work in progress (this
    // process or another) holds its lock. Earlier versions' unlocked folders go once a day old. Never throws.
    static void sweep_stale(const QString& target = {});

    // Removes each folder directly in `parent` (and all it holds) that no live process holds (HeldFolder,
    // StagingDir): the rule sweep_stale follows, for folders of work in progress kept elsewhere. Never throws.
    static void sweep_unlocked_folders(const QString& parent);
};

// A folder at a path of the caller's choosing, locked while this object lives, so that no sweep of this or another
// process takes it meanwhile; left in place when this object goes (its owner removes it, or the next sweep once no
// process holds it). Made 0700 when it is not there. Throws CoreError(OSError) when it cannot be made or held.
// `shared`: a standing folder that several processes use at once (the engine's spill folder): each holds it, and
// only a sweep waits for none. `mark`: a folder of the core's tmp folder, which this makes marked as this
// version's when it makes it (the start-up sweep takes a marked one as soon as nobody holds it; an unmarked one is
// an earlier version's, which held no lock, and goes only once a day old).
class HeldFolder {
public:
    explicit HeldFolder(const QString& path, bool shared = false, bool mark = false);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    QString path() const { return m_path; }
    // Whether the folder at path() is still the one held (false once it was removed).
    bool still_there() const;
    // Holds `path` (shared, marked) until this process ends: a standing folder of the core's tmp folder this
    // process uses. Best effort: a folder that cannot be held is left as it is. Never throws.
    static void hold_for_process(const QString& path);

private:
    QString m_path;
    int m_lock_fd = -1;
};

// A private folder under the core's tmp folder for files a reader, writer, code step or script stages; locked while
// in use, removed with its contents on destruction (a kill leaves it to the next start's sweep). Every temporary
// folder of the application and the agent is one. Throws CoreError(OSError) when it cannot be made.
class StagingDir {
public:
    explicit StagingDir(const QString& label);  // label: [a-z-]+, part of the folder's name
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    QString path() const { return m_path; }
    QString file_path(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
    int m_lock_fd = -1;
};

// Removes a folder and all it holds without following a link (a link inside goes, not what it names); folders a
// program made unwritable or unsearchable are opened up on the way. True when nothing is left. Never throws.
bool remove_folder_tree(const QString& path);
// The same for the entry `name` of the folder open at `parent` (an O_PATH descriptor will do): a file or link
// itself, a folder with all it holds.
bool remove_folder_tree_at(int parent, const char* name);

}  // namespace vantoracore
