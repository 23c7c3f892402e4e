#include "vantoracore/engine.h"

#include "frame/duck_util.h"
#include "frame/engine_internal.h"
#include "frame/frame_files.h"
#include "vantoracore/files.h"
#include "frame/frame_data.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vantoracore {

using namespace detail;

namespace {

std::atomic<DuckEngine*> g_engine{nullptr};

// The hidden order columns of the frames alive in this process. Each name holds its frame's table name (a
// fresh uuid) and never leaves the process, so a user's column can only carry one by a `SELECT *` of a frame.
std::mutex g_order_mutex;
QSet<QString> g_order_columns;

}  // namespace

namespace detail {

DuckEngine* live_engine() { return g_engine.load(); }

bool is_rowid_name(const QString& n) { return n.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0; }

void register_order_column(const QString& name) {
    std::lock_guard<std::mutex> lock(g_order_mutex);
    g_order_columns.insert(name);
}
void unregister_order_column(const QString& name) {
    std::lock_guard<std::mutex> lock(g_order_mutex);
    g_order_columns.remove(name);
}
bool is_order_column(const QString& name) {
    if (!name.startsWith(QLatin1String(kOrderColumn))) return false;
    std::lock_guard<std::mutex> lock(g_order_mutex);
    return g_order_columns.contains(name);
}

QString frame_ref(const QString& table) { return QStringLiteral("frames.") + sql::ident(table); }

QString frame_table_ref(const FrameData& frame) {
    wait_table(frame);
    const QString ref = frame_ref(frame.table);
    return frame.database.isEmpty() ? ref : sql::ident(frame.database) + QLatin1Char('.') + ref;
}

FrameData::~FrameData() {
    if (!order_column.isEmpty()) unregister_order_column(order_column);
    if (table.isEmpty()) return;
    if (behind && !abandon_write_behind(*behind)) return;  // its writer drops the table once it stops
    if (!database.isEmpty()) {
        if (live_engine()) queue_detach(database, file);
        return;
    }
    if (DuckEngine* e = live_engine()) e->drop_later(table);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------------------------

void check_duckdb_version() {
    const char* v = duckdb_library_version();
    if (!v || std::strcmp(v, REQUIRED_DUCKDB_VERSION) != 0) {
        throw CoreError(ErrorKind::NotConfigured,
                        QStringLiteral("DuckDB %1 is required, but the loaded library is %2. "
                                       "Run scripts/install-deps.sh or point DUCKDB_ROOT at DuckDB %1.")
                            .arg(QLatin1String(REQUIRED_DUCKDB_VERSION),
                                 v ? QString::fromUtf8(v) : QStringLiteral("unknown")));
    }
}

// ---------------------------------------------------------------------------------------------------------------

ConnLease::ConnLease(ConnLease&& o) noexcept
    : m_engine(o.m_engine), m_conn(o.m_conn), m_last_columns(std::move(o.m_last_columns)) {
    o.m_engine = nullptr;
    o.m_conn = nullptr;
}

ConnLease& ConnLease::operator=(ConnLease&& o) noexcept {
    if (this != &o) {
        if (m_engine && m_conn) m_engine->release(m_conn);
        m_engine = o.m_engine;
        m_conn = o.m_conn;
        m_last_columns = std::move(o.m_last_columns);
        o.m_engine = nullptr;
        o.m_conn = nullptr;
    }
    return *this;
}

ConnLease::~ConnLease() {
    if (m_engine && m_conn) m_engine->release(m_conn);
}

void ConnLease::execute(const SqlQuery& q, const std::function<bool()>& interrupted) {
    if (!m_conn) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    Prepared p;
    prepare_bound(m_conn, q, p);
    Result r;
    run_pending(m_conn, p.s, interrupted, false, r);
}

std::vector<std::vector<Value>> ConnLease::query_rows(const SqlQuery& q, qint64 max_rows) {
    if (!m_conn) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    Prepared p;
    prepare_bound(m_conn, q, p);
    Result r;
    run_pending(m_conn, p.s, {}, true, r);
    const idx_t ncols = duckdb_column_count(&r.r);
    m_last_columns.clear();
    std::vector<std::unique_ptr<LogicalType>> owned;
    for (idx_t c = 0; c < ncols; ++c) {
        m_last_columns << QString::fromUtf8(duckdb_column_name(&r.r, c));
        owned.push_back(std::make_unique<LogicalType>(duckdb_column_logical_type(&r.r, c)));
    }
    std::vector<std::vector<Value>> rows;
    while (max_rows < 0 || static_cast<qint64>(rows.size()) < max_rows) {
        duckdb_data_chunk ch = duckdb_fetch_chunk(r.r);
        if (!ch) break;
        const idx_t n = duckdb_data_chunk_get_size(ch);
        try {
            for (idx_t i = 0; i < n && (max_rows < 0 || static_cast<qint64>(rows.size()) < max_rows); ++i) {
                std::vector<Value> row;
                row.reserve(ncols);
                for (idx_t c = 0; c < ncols; ++c) {
                    row.push_back(read_vector_cell(duckdb_data_chunk_get_vector(ch, c), owned[c]->t, i));
                }
                rows.push_back(std::move(row));
            }
        } catch (...) {
            duckdb_destroy_data_chunk(&ch);
            throw;
        }
        duckdb_destroy_data_chunk(&ch);
    }
    return rows;
}

void ConnLease::interrupt() {
    if (m_conn) duckdb_interrupt(m_conn);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {
struct ProcessDefaults {
    QMutex mutex;
    QString temp_dir;
    qint64 memory_limit_mib = 0;
};
ProcessDefaults& process_defaults() {
    static ProcessDefaults d;
    return d;
}
}  // namespace

void DuckEngine::set_process_defaults(const QString& temp_dir, qint64 memory_limit_mib) {
    QMutexLocker lock(&process_defaults().mutex);
    process_defaults().temp_dir = temp_dir;
    process_defaults().memory_limit_mib = memory_limit_mib;
}

DuckEngine::DuckEngine() {
    check_duckdb_version();
    QString tmp;
    qint64 limit_mib = 1024, chosen_mib = 0;
    {
        QMutexLocker lock(&process_defaults().mutex);
        tmp = process_defaults().temp_dir;
        chosen_mib = process_defaults().memory_limit_mib;
    }
    if (tmp.isEmpty()) tmp = CoreDef::TEMP_FOLDER() + QStringLiteral("/duckdb");
    // Held while this process lives, by every process using them: a start-up sweep removes them once none does.
    HeldFolder::hold_for_process(tmp);
    HeldFolder::hold_for_process(tmp + QStringLiteral("-frames"));
    QDir().mkpath(tmp);
    set_frames_folder(tmp + QStringLiteral("-frames"));
    // Frames a crashed process left on disk can be gigabytes each: none of them is ever read again. Swept
    // before this engine attaches any.
    sweep_unused_frame_files(tmp + QStringLiteral("-frames"));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (chosen_mib > 0) {
        limit_mib = chosen_mib;
    } else if (pages > 0 && page_size > 0) {
        limit_mib = static_cast<qint64>(static_cast<double>(pages) * static_cast<double>(page_size) * 0.4 / 1048576.0);
        if (limit_mib < 256) limit_mib = 256;
    }
    duckdb_config cfg = nullptr;
    if (duckdb_create_config(&cfg) == DuckDBError) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be configured."));
    }
    m_memory_limit_bytes = limit_mib << 20;
    const QByteArray mem = QByteArray::number(limit_mib) + "MiB";
    const QByteArray tmp_u = tmp.toUtf8();
    const QByteArray threads = QByteArray::number(threads_within(limit_mib));
    const std::pair<const char*, const char*> options[] = {
        {"threads", threads.constData()},
        {"memory_limit", mem.constData()},
        {"temp_directory", tmp_u.constData()},
        {"autoinstall_known_extensions", "false"},
        {"autoload_known_extensions", "false"},
        {"preserve_insertion_order", "true"},
        // Last: from here on no statement can change a setting (SET, RESET, PRAGMA).
        {"lock_configuration", "true"},
    };
    for (const auto& [k, v] : options) {
        if (duckdb_set_config(cfg, k, v) == DuckDBError) {
            duckdb_destroy_config(&cfg);
            throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be configured."),
                            QString::fromUtf8(k));
        }
    }
    char* err = nullptr;
    const duckdb_state st = duckdb_open_ext(nullptr, &m_db, cfg, &err);
    duckdb_destroy_config(&cfg);
    if (st == DuckDBError) {
        const QString details = err ? QString::fromUtf8(err) : QString();
        if (err) duckdb_free(err);
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."), details);
    }
    {
        ConnLease c = connect();
        c.execute(SqlQuery{QStringLiteral("CREATE SCHEMA IF NOT EXISTS frames"), {}});
        register_exact_product(c.raw());
        register_exact_spread(c.raw());
        register_moments(c.raw());
    }
}

int DuckEngine::configured_threads() {
    const int wanted = core_conf_glbl().engine__threads();
    if (wanted > 0) return wanted;
    // The machine's threads even under a container's CPU quota: a step's short bursts end sooner on all of them
    // (the container benchmark's replay 0.49 s against 0.55 s with as many threads as the quota's 4 CPUs).
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int DuckEngine::threads_within(qint64 memory_limit_mib) {
    // DuckDB needs about 125 MB of its limit a thread: past that its sorts, joins and group-bys fail to pin a
    // block before they can spill (a sort of 8M rows of seven columns at 128 MiB fails on 6 threads and more and
    // finishes on 1, spilling; a worker session's share is often that small).
    const qint64 by_memory = std::max<qint64>(1, memory_limit_mib * 1048576 / kMemoryBytesPerThread);
    return static_cast<int>(std::min<qint64>(configured_threads(), by_memory));
}

DuckEngine::~DuckEngine() {
    // Tables still being written behind their frames use this engine's connections.
    if (g_engine.load() == this) stop_writes_behind();
    DuckEngine* self = this;
    const bool process_engine = g_engine.compare_exchange_strong(self, nullptr);
    for (auto& c : m_pool) duckdb_disconnect(&c);
    m_pool.clear();
    if (m_db) duckdb_close(&m_db);
    // Frames still alive at exit leave no database file behind.
    if (process_engine) {
        for (const QString& file : take_frame_files()) remove_database_files(file);
    }
}

ConnLease DuckEngine::connect() {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pool.empty()) {
            duckdb_connection c = m_pool.back();
            m_pool.pop_back();
            return ConnLease(this, c);
        }
    }
    duckdb_connection c = nullptr;
    if (duckdb_connect(m_db, &c) == DuckDBError) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("No connection to the data engine could be made."));
    }
    return ConnLease(this, c);
}

void DuckEngine::release(duckdb_connection conn) {
    QMutexLocker lock(&m_mutex);
    m_pool.push_back(conn);
}

QStringList DuckEngine::table_columns(ConnLease& conn, const QString& table_name) {
    QStringList out;
    for (const TableColumn& c : describe_frame_table(conn, table_name)) out << c.name;
    return out;
}

QString DuckEngine::new_table_name() const {
    return QStringLiteral("f_") + QUuid::createUuid().toString(QUuid::Id128);
}

void DuckEngine::drop_later(const QString& table) {
    if (table.isEmpty()) return;
    QMutexLocker lock(&m_mutex);
    m_to_drop << table;
}

void DuckEngine::flush_drops(ConnLease& conn) {
    QStringList tables;
    {
        QMutexLocker lock(&m_mutex);
        tables.swap(m_to_drop);
    }
    for (const QString& t : tables) {
        try {
            conn.execute(SqlQuery{QStringLiteral("DROP TABLE IF EXISTS ") + frame_ref(t), {}});
        } catch (const CoreError&) {
            // Still in use by a statement elsewhere: try again next time.
            drop_later(t);
        }
    }
    flush_detaches(conn);
}

DuckEngine& engine_glbl() {
    static DuckEngine engine;
    static const bool registered = (g_engine.store(&engine), true);
    (void)registered;
    return engine;
}

}  // namespace vantoracore
