#pragma once
// Writes a file past the page cache (O_DIRECT) where its file system takes it: on a virtual machine whose freed
// memory goes back to its host, filling fresh page-cache pages cost 2-4 s a GiB against 0.4-0.5 s to the disk
// directly, at random (bench/README.md); and a large file moved once does not push the machine's other files out
// of the cache. Whole blocks go directly through an aligned buffer; a tail of part of a block, a write the file
// system refuses, or one cut off a block turns it off for the rest of the file, which then goes through the cache.
#include <QtGlobal>

#include <cstdlib>
#include <memory>

namespace vantoracore::transfer {

class DirectWriter {
public:
    // Offsets, lengths and the buffer of a direct write are whole blocks of this size (the largest logical
    // block in use).
    static constexpr qint64 BLOCK_BYTES = 4096;

    // Turns direct writes on for `fd` (open for writing, its position at a whole block); false when the file
    // system does not take them, and the writes go through the cache.
    bool start(int fd);
    // Writes `n` bytes at the file's position; -1 with errno set when the system refuses them.
    qint64 write(int fd, const char* p, qint64 n);
    bool direct() const { return m_direct; }

private:
    bool stop(int fd);
    struct FreeAligned {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, FreeAligned> m_buffer;
    bool m_direct = false;
};

}  // namespace vantoracore::transfer
