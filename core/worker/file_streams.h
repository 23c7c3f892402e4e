#pragma once
// Uploads and downloads chunk by chunk. A client keeps several chunks of a file in flight; the agent serves the
// chunks of one file of one connection in the order they arrived (a strand on the pool), keeping the file open
// and its digest (transfer/file_digest.h) running between them, so the last chunk needs no second pass over the
// file. The chunks' SHA-256s are made side by side off the strand: an upload chunk's check starts as it arrives,
// a download chunk's hash sends its answer. A connection that goes takes its unfinished uploads' ".part" files
// with it.
#include "worker/wire.h"

#include <QString>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vantoracore::agent {

// Open uploads and downloads one connection may hold; a download beyond it is served without keeping state
// (its digest then reads the file again), an upload beyond it is refused.
constexpr int MAX_STREAMS_PER_CONNECTION = 32;
// Chunk requests of one file waiting behind the one being served.
constexpr int MAX_QUEUED_CHUNKS = 64;
// An open upload or download untouched this long has been given up by its client: an upload loses its ".part".
constexpr qint64 STREAM_IDLE_MS = 10LL * 60 * 1000;

class FileStreams {
public:
    using Done = std::function<void(wire::WireMessage)>;
    FileStreams();
    ~FileStreams();
    FileStreams(const FileStreams&) = delete;
    FileStreams& operator=(const FileStreams&) = delete;

    // A connection that may hold streams (after its hello), and its end: what it left open is ended, its uploads'
    // ".part" files removed, and its requests still queued are dropped.
    void add_owner(const void* owner);
    void drop_owner(const void* owner);
    // Queues a Put/GetFileChunkRequest of `owner` behind the earlier ones for the same file and serves it on
    // `pool`; `done` gets the answer, on a pool thread (or at once when the queue is full).
    void serve(QThreadPool& pool, const void* owner, wire::WireMessage request, Done done);
    // Serves one chunk request on the calling thread; throws CoreError. `owner` null: no connection of its own.
    wire::WireMessage serve_now(const void* owner, const wire::WireMessage& request);
    // Streams at or under a local path end (the path is being removed); uploads lose their ".part".
    void drop_under(const QString& local_path);
    // Ends the streams idle for longer than `idle_ms`.
    void expire(qint64 idle_ms = STREAM_IDLE_MS);
    // Open streams (tests and the log).
    int open_streams() const;

private:
    struct Stream;
    using StreamPtr = std::shared_ptr<Stream>;
    struct Job {
        wire::WireMessage request;
        Done done;
        std::shared_future<QByteArray> chunk;  // an upload chunk's bytes, checked against their blob
    };
    struct Strand {
        std::deque<Job> queue;
        bool running = false;
    };
    using Key = std::pair<const void*, QString>;

    // `chunk`: an upload's bytes checked already; `later`: the answer may go there from another thread (none
    // is returned then).
    std::optional<wire::WireMessage> serve_one(const void* owner, const wire::WireMessage& request,
                                               const std::shared_future<QByteArray>& chunk, const Done* later);
    wire::WireMessage put_chunk(const void* owner, const wire::WireMessage& request, const QByteArray& bytes);
    std::optional<wire::WireMessage> get_chunk(const void* owner, const wire::WireMessage& request, const Done* later);
    void drain(const Key& key);
    StreamPtr find(const void* owner, const QString& name);
    // The owner's open upload or download of a file as the client names it; none when it has none.
    StreamPtr find_open(const void* owner, const QString& node_path, bool upload);
    // Registers a new stream; false when the owner has gone or holds too many.
    bool add(const StreamPtr& stream);
    // Another connection's upload of this ".part" is open.
    bool uploading_elsewhere(const void* owner, const QString& part) const;
    // Ends a stream (its lock held by the caller): closes it, removes an upload's ".part" when asked.
    void end_locked(Stream& stream, bool remove_part);
    std::vector<StreamPtr> take(const std::function<bool(const Stream&)>& which);
    // Takes the streams `which` picks out of the registry and ends each.
    void end_where(const std::function<bool(const Stream&)>& which, bool remove_part);
    static StreamPtr make_stream(const void* owner, bool upload, const QString& name, const QString& node_path);

    mutable std::mutex m_mutex;  // never held while a stream's lock is taken
    std::mutex m_start_mutex;    // an upload's first chunk: the check for others and the start as one
    std::map<Key, StreamPtr> m_streams;
    std::set<const void*> m_owners;
    std::mutex m_strand_mutex;
    std::map<Key, Strand> m_strands;
};

FileStreams& file_streams();

}  // namespace vantoracore::agent
