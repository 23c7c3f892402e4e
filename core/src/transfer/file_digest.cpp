/*
 * Hashes an open file chunk by chunk into a FileDigest, and holds the thread pool that background
 * hashing runs on. file_digest_of() wraps add_chunks_of() and gives an empty array where that
 * reports failure.
 */
#include "transfer/file_digest.h"

#include <cerrno>
#include <unistd.h>

#include <QThread>

#include <algorithm>

namespace vantoracore::transfer {

QThreadPool& hash_pool() {
    // Never destroyed: a transfer still running while the process exits never meets a dead pool.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        p->setObjectName(QStringLiteral("vnt-transfer-hash"));
        return p;
    }();
    return *pool;
}

void FileDigest::add(const QByteArray& chunk_sha256, qint64 chunk_size) {
    if (chunk_size > 0) m_hash.add(chunk_sha256);
}

// A length of 2.5 MiB gives chunks of 1, 1 and 0.5 MiB. pread takes its own offset, so the
// descriptor's position stays where it is.
bool add_chunks_of(int fd, qint64 length, FileDigest& digest) {
    QByteArray buffer(static_cast<qsizetype>(DIGEST_CHUNK_BYTES), Qt::Uninitialized);
    for (qint64 offset = 0; offset < length;) {
        const qint64 want = std::min(DIGEST_CHUNK_BYTES, length - offset);
        qint64 got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, buffer.data() + got, static_cast<size_t>(want - got), offset + got);
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before the wanted length.
            if (n <= 0) return false;
            got += n;
        }
        digest.add(wire::Sha256::of(buffer.constData(), want), want);
        offset += want;
    }
    return true;
}

QByteArray file_digest_of(int fd, qint64 length) {
    FileDigest digest;
    return add_chunks_of(fd, length, digest) ? digest.result() : QByteArray();
}

}  // namespace vantoracore::transfer
