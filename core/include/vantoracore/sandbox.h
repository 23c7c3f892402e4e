#pragma once
// A separate DuckDB database for SQL written by users: no files, no network, no extensions, capped memory
// and threads, settings locked. Frames are copied in; a query's result is copied out as a new frame.
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <duckdb.h>
#include <functional>
#include <memory>

namespace vantoracore {

struct SandboxLimits {
    qint64 memory_bytes = 2LL << 30;
    int threads = 4;
    std::chrono::seconds timeout{120};
};

class SandboxDb {  // one thread at a time, except interrupt()
public:
    // Opens the sandbox database; CoreError(Internal) when DuckDB refuses the settings.
    SandboxDb(DuckEngine& engine, const SandboxLimits& limits);
    ~SandboxDb();
    SandboxDb(SandboxDb&& other) noexcept;
    SandboxDb& operator=(SandboxDb&&) = delete;
    SandboxDb(const SandboxDb&) = delete;
    SandboxDb& operator=(const SandboxDb&) = delete;

    // Copies the frame in as table `table_name` (a plain name: a letter or _, then letters, digits or _,
    // at most 63; ValueError otherwise). A table of that name is replaced.
    void register_frame(const QString& table_name, const DataFrame& df);
    // Runs one query (SELECT, WITH, VALUES...) and copies its result into the engine's database as a new frame.
    // ValueError: unreadable SQL, several statements, a query DuckDB rejects. PermissionError: a statement
    // that is not a query, or one reaching files, the network or extensions. TimeoutError past the limit;
    // InterruptedError after interrupt(); TypeError for result columns of nested types.
    DataFrame run_query(const QString& sql, const std::function<bool()>& interrupted = {});
    // Stops the query running now (any thread may call it).
    void interrupt() { m_interrupt.store(true); }

private:
    DuckEngine* m_engine = nullptr;
    SandboxLimits m_limits;
    duckdb_database m_db = nullptr;
    duckdb_connection m_conn = nullptr;
    std::atomic<bool> m_interrupt{false};
};

}  // namespace vantoracore
