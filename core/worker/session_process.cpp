#include "session_process.h"

#include "vantoracore/engine.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "worker/session_server.h"
#include "worker/wire.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace vantoracore::session_process {

namespace {

bool write_all(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

int run(QCoreApplication& app, const QString& home, const QString& worker_id, qint64 memory_mib, bool test_hooks) {
    // Frames go to a private copy of stdout; anything else printing to stdout lands in the session's error log.
    const int out_fd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const QString tmp = home + QStringLiteral("/.vantora/tmp/session-") + worker_id;
    remove_folder_tree(tmp);
    // Held while the session lives: another process's start-up sweep leaves it, and a kill leaves it to the next.
    HeldFolder::hold_for_process(tmp);
    wire::set_blob_dir(tmp + QStringLiteral("/blobs"));
    // Sessions spilling into one folder crashed each other.
    DuckEngine::set_process_defaults(tmp + QStringLiteral("/duckdb"), memory_mib);

    log_manager_glbl().get_logger().info(QStringLiteral("Session %1 started").arg(worker_id));
    log_manager_glbl().flush();
    worker::SessionServer server({.home = home, .tmp_dir = tmp, .worker_id = worker_id, .test_hooks = test_hooks});
    QMutex out_mutex;
    auto send = [&](const worker::WireMessage& message) {
        QMutexLocker l(&out_mutex);
        try {
            wire::write_message(message, [&](wire::Piece&& p) { write_all(out_fd, wire::frame(p)); });
        } catch (...) {
            const worker::WireMessage failed =
                wire::answer_to(message.envelope, wire::result_of_exception(QStringLiteral("Answer")));
            wire::write_message(failed, [&](wire::Piece&& p) { write_all(out_fd, wire::frame(p)); });
        }
    };

    std::thread reader([&] {
        wire::FrameReader frames;
        wire::Assembler assembler;
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer.data(), static_cast<size_t>(buffer.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            frames.append(QByteArray(buffer.constData(), n));
            QString error;
            while (std::optional<wire::Piece> piece = frames.next(&error)) {
                for (wire::Assembler::Event& e : assembler.feed(*piece)) {
                    if (!e.ok) {
                        send(wire::error_answer(e.id, e.type, wire::protocol_error(e.error)));
                        continue;
                    }
                    try {
                        server.handle(std::move(e.message), [&send](worker::WireMessage answer) { send(answer); });
                    } catch (...) {
                        log_manager_glbl().get_logger().error(QStringLiteral("The session failed a request: %1")
                                                                  .arg(Err::get_err_traceback()));
                    }
                }
            }
            if (!error.isEmpty()) {
                log_manager_glbl().get_logger().error(error);
                break;
            }
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int code = app.exec();
    reader.join();
    server.shutdown();
    QDir(tmp).removeRecursively();
    return code;
}

}  // namespace vantoracore::session_process
