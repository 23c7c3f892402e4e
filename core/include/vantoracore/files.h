#pragma once
// Atomic file writes: the old file stays whole until the new one is complete on disk.
#include <QByteArray>
#include <QString>

namespace vantoracore {

struct AtomicFile {
    // Writes the whole file through a temporary sibling and a rename. Throws CoreError(OSError).
    static void write(const QString& path, const QByteArray& data, int mode = 0600);

    // For writers that need a path of their own (DuckDB COPY, libxlsxwriter, QuaZip): they write to
    // temp_path(), then commit() fsyncs and renames over the target. Without commit the temp file is removed.
    class Staged {
    public:
        explicit Staged(const QString& target, int mode = 0644);
        ~Staged();
        Staged(const Staged&) = delete;
        Staged& operator=(const Staged&) = delete;
        QString temp_path() const { return m_temp; }
        QString target() const { return m_target; }
        void commit();  // throws CoreError(OSError)

    private:
        QString m_target, m_temp;
        int m_mode;
        bool m_done = false;
    };
};

}  // namespace vantoracore
