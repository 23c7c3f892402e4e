#include "transfer/direct_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vantoracore::transfer {

namespace {
constexpr qint64 BUFFER_BYTES = qint64(1) << 20;
}  // namespace

bool DirectWriter::start(int fd) {
    if (!m_buffer) m_buffer.reset(static_cast<char*>(std::aligned_alloc(BLOCK_BYTES, BUFFER_BYTES)));
    const int flags = ::fcntl(fd, F_GETFL);
    // A file system without direct writes (some network ones, older tmpfs) refuses the flag.
    m_direct = m_buffer && flags >= 0 && (::lseek(fd, 0, SEEK_CUR) % BLOCK_BYTES) == 0 &&
               ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    if (!m_direct) m_buffer.reset();
    return m_direct;
}

bool DirectWriter::stop(int fd) {
    if (!m_direct) return true;
    m_direct = false;
    m_buffer.reset();
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

qint64 DirectWriter::write(int fd, const char* p, qint64 n) {
    qint64 done = 0;
    while (m_direct && n - done >= BLOCK_BYTES) {
        const qint64 want = std::min(BUFFER_BYTES, (n - done) / BLOCK_BYTES * BLOCK_BYTES);
        std::memcpy(m_buffer.get(), p + done, static_cast<size_t>(want));
        qint64 put = 0;
        while (put < want) {
            const ssize_t w = ::write(fd, m_buffer.get() + put, static_cast<size_t>(want - put));
            if (w < 0 && errno == EINTR) continue;
            // Refused as a direct write (the device wants another alignment), or cut off a block: the rest goes
            // through the cache.
            if ((w < 0 && errno == EINVAL) || (w > 0 && w % BLOCK_BYTES != 0)) {
                put += std::max<ssize_t>(w, 0);
                if (!stop(fd)) return -1;
                break;
            }
            if (w < 0) return -1;
            if (w == 0) {
                errno = ENOSPC;
                return -1;
            }
            put += w;
        }
        done += put;
    }
    // A tail of less than a block ends the file (chunks are whole blocks but the last).
    if (done < n && !stop(fd)) return -1;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return -1;
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        done += w;
    }
    return n;
}

}  // namespace vantoracore::transfer
