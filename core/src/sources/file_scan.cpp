#include "sources/file_scan.h"

#include <cerrno>
#include <cstddef>

#include <sys/mman.h>
#include <unistd.h>

namespace vantoracore::detail {

PieceBuffer::~PieceBuffer() {
    if (m_data) ::munmap(m_data, static_cast<size_t>(m_size));
}

char* PieceBuffer::data() {
    if (!m_data && m_size > 0) {
        void* m = ::mmap(nullptr, static_cast<size_t>(m_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) m_data = static_cast<char*>(m);
    }
    return m_data;
}

qint64 read_at(int fd, char* buf, qint64 len, qint64 offset) {
    qint64 got = 0;
    while (got < len) {
        const ssize_t r = ::pread(fd, buf + got, static_cast<size_t>(len - got), static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

}  // namespace vantoracore::detail
