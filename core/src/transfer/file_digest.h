#pragma once
// A file's digest on the worker transfer road: the SHA-256 of the SHA-256s of its consecutive 1 MiB chunks (the
// last one shorter; an empty file has none). A chunk's own SHA-256 is the one its blob carries anyway, so each
// side hashes every byte once, and the chunks of a window hash on threads of their own instead of one sequential
// stream. The order and the number of chunks are part of the digest: a chunk left out, repeated or moved gives
// another one.
#include "worker/wire.h"

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <future>
#include <memory>
#include <type_traits>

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

// The threads that read and hash chunks beside a transfer, kept between chunks: starting a thread for each chunk
// (as std::async does) cost about as much as hashing it, on the thread that keeps the window full.
QThreadPool& hash_pool();

// A result being made on the hash pool. Dropped unread, it is waited for, so what the work reads (an open file, the
// caller's locals) outlives it.
template <class T>
class Background {
public:
    Background() = default;
    explicit Background(std::future<T> future) : m_future(std::move(future)) {}
    Background(Background&&) noexcept = default;
    Background& operator=(Background&& other) noexcept {
        wait();
        m_future = std::move(other.m_future);
        return *this;
    }
    ~Background() { wait(); }
    T get() { return m_future.get(); }

private:
    void wait() noexcept {
        if (m_future.valid()) m_future.wait();
    }
    std::future<T> m_future;
};

template <class F>
std::shared_ptr<std::packaged_task<std::invoke_result_t<std::decay_t<F>&>()>> pool_task(F&& work) {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(work));
    return task;
}

// Runs `work` on the hash pool; its result (or exception) comes through the Background.
template <class F>
auto in_background(F&& work) -> Background<std::invoke_result_t<std::decay_t<F>&>> {
    auto task = pool_task(std::forward<F>(work));
    auto future = task->get_future();
    hash_pool().start([task] { (*task)(); });
    return Background<std::invoke_result_t<std::decay_t<F>&>>(std::move(future));
}

// The same for work that owns everything it reads: nothing waits for it when its future is dropped.
template <class F>
auto shared_in_background(F&& work) -> std::shared_future<std::invoke_result_t<std::decay_t<F>&>> {
    auto task = pool_task(std::forward<F>(work));
    auto future = task->get_future().share();
    hash_pool().start([task] { (*task)(); });
    return future;
}

}  // namespace vantoracore::transfer
