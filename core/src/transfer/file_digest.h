#pragma once
// A file's digest on the worker transfer road: the SHA-256 of the SHA-256s of its consecutive 1 MiB chunks (the
// last one shorter; an empty file has none). A chunk's own SHA-256 is the one its blob carries anyway, so each
// side hashes every byte once, and the chunks of a window hash on threads of their own instead of one sequential
// stream. The order and the number of chunks are part of the digest: a chunk left out, repeated or moved gives
// another one.
#include "worker/wire.h"

#include <QByteArray>
#include <QString>

namespace vantoracore::transfer {

constexpr qint64 DIGEST_CHUNK_BYTES = qint64(1) << 20;

// Named in the first chunk's request and answer: a peer that still checks a whole-file SHA-256 answers without
// it and is told apart before it could call a good file damaged.
inline const QString FILE_DIGEST_KIND = QStringLiteral("sha256-of-1mib-chunk-sha256");

class FileDigest {
public:
    FileDigest() = default;
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;
    // The next chunk's raw SHA-256; an empty chunk (the one chunk of an empty file) adds nothing.
    void add(const QByteArray& chunk_sha256, qint64 chunk_size);
    // The raw digest; ends it (call once).
    QByteArray result() { return m_hash.result(); }

private:
    wire::Sha256 m_hash;
};

// Adds the chunks of the first `length` bytes of an open file (`length` a whole number of chunks unless it ends
// the file); false when the file ends early or cannot be read.
bool add_chunks_of(int fd, qint64 length, FileDigest& digest);
// The digest of the first `length` bytes of an open file; empty when the file ends early or cannot be read.
QByteArray file_digest_of(int fd, qint64 length);

}  // namespace vantoracore::transfer
