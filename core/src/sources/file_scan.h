#pragma once

#include <QtGlobal>

// Reading a file in pieces on several threads (the JSON nesting scan, the search for a word). Read, not
// mapped: a mapped file cut short while it is read would end the process, and its pages would count to the
// process's memory.
namespace vantoracore::detail {

// Bytes of one piece; each thread holds one piece at a time. Small enough that a thread's buffer stays in its
// core's cache between the copy and the scan: over a 380 MiB file on 16 threads, 256 KiB pieces took 10-21 ms
// against 42-54 ms for 4 MiB ones (whose copies went out to memory and back).
constexpr qint64 kFilePiece = qint64(256) << 10;

// A piece's buffer, pages of its own mapped on first use and given back to the system when it goes (heap
// blocks of this size would stay with the process and add to its peak memory later).
class PieceBuffer {
public:
    explicit PieceBuffer(qint64 size) : m_size(size) {}
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    PieceBuffer(PieceBuffer&& o) noexcept : m_size(o.m_size), m_data(o.m_data) { o.m_data = nullptr; }
    PieceBuffer& operator=(PieceBuffer&&) = delete;
    ~PieceBuffer();
    char* data();  // nullptr when the pages cannot be had
    qint64 size() const { return m_size; }

private:
    qint64 m_size;
    char* m_data = nullptr;
};

// Reads `len` bytes at `offset` of `fd` into `buf`; the count read, less on an error or a file that shrank
// since its size was read.
qint64 read_at(int fd, char* buf, qint64 len, qint64 offset);

}  // namespace vantoracore::detail
