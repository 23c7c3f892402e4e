/*
 * Takes a query from text to finished result through DuckDB's C API, and turns single result cells
 * back into Values. prepare_bound compiles the text and binds its parameters; run_pending then
 * drives that statement task by task until its result is ready or it fails. While it runs, a stop
 * request is polled both by that loop and by one background thread, and the two share a flag that
 * decides which error is thrown. Failures leave as exceptions, with the DuckDB handles left to the
 * RAII wrappers of the caller. A process-wide counter moves around statements that are not
 * SELECTs, so readers can tell when what they read has gone stale.
 */
#include "frame/duck_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <thread>
#include <vector>

namespace vantoracore::detail {

namespace {

// The caller owns the returned value and has to destroy it, as prepare_bound does. A 32-bit float
// stays a FLOAT rather than widening to DOUBLE, so the parameter keeps its type.
duckdb_value make_value(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return duckdb_create_null_value();
    case Value::Kind::Bool: return duckdb_create_bool(v.as_bool());
    case Value::Kind::Int: return duckdb_create_int64(v.as_int());
    case Value::Kind::UInt: return duckdb_create_uint64(v.as_uint());
    case Value::Kind::Double:
        return v.is_float32() ? duckdb_create_float(static_cast<float>(v.as_double())) : duckdb_create_double(v.as_double());
    case Value::Kind::Text: {
        const QByteArray u = v.as_text().toUtf8();
        // The length is passed along, so text holding a NUL character is not cut short there.
        return duckdb_create_varchar_length(u.constData(), static_cast<idx_t>(u.size()));
    }
    case Value::Kind::Timestamp: return duckdb_create_timestamp(duckdb_timestamp{v.micros()});
    case Value::Kind::TimestampTZ: return duckdb_create_timestamp_tz(duckdb_timestamp{v.micros()});
    case Value::Kind::Interval:
        return duckdb_create_interval(duckdb_interval{v.interval_months(), v.interval_days(), v.interval_micros()});
    }
    return duckdb_create_null_value();
}

// A null message counts as no interrupt. run_pending makes the same prefix test on a QString when
// the failure comes from the pending result.
bool is_interrupt_message(const char* m) { return m && std::string_view(m).starts_with("INTERRUPT"); }

// Splits off the microseconds, then the seconds into hours, minutes and seconds. 3723000450 gives
// s = 3723 and us = 450, so "01:02:03.000450"; with us = 0 the fraction is left out.
QString time_text(qint64 micros_of_day) {
    const qint64 us = micros_of_day % 1000000;
    const qint64 s = micros_of_day / 1000000;
    QString t = QStringLiteral("%1:%2:%3")
                    .arg(QString::number(s / 3600).rightJustified(2, QLatin1Char('0')),
                         QString::number(s / 60 % 60).rightJustified(2, QLatin1Char('0')),
                         QString::number(s % 60).rightJustified(2, QLatin1Char('0')));
    if (us) t += QStringLiteral(".%1").arg(us, 6, 10, QLatin1Char('0'));
    return t;
}

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -1500 / 1000 truncates to -1 and becomes -2, while 1500 / 1000 stays 1.
qint64 floor_div(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

namespace {
// Shared by all threads of the process, hence atomic: two notes at the same moment still move it
// by two.
std::atomic<quint64> g_table_changes{0};
}  // namespace

quint64 table_change_count() { return g_table_changes.load(); }

void note_table_change() { g_table_changes.fetch_add(1); }

// Never returns. The DuckDB text is copied into the exception first, because the statement or
// result that owns it may be destroyed while the stack unwinds.
void fail_query(const QString& message, const char* duck_message) {
    throw CoreError(ErrorKind::ValueError, message,
                    duck_message ? QString::fromUtf8(duck_message) : QStringLiteral("unknown DuckDB error"));
}

// The statement goes straight into `out`, so it is released by its owner on every throw below, and
// the error text can still be read from it after a failed prepare.
void prepare_bound(duckdb_connection conn, const SqlQuery& q, Prepared& out) {
    const QByteArray text = q.text.toUtf8();
    if (duckdb_prepare(conn, text.constData(), &out.s) == DuckDBError) {
        fail_query(QStringLiteral("The query could not be prepared."), duckdb_prepare_error(out.s));
    }
    // Before it runs, so a reader meanwhile keeps nothing it read; run_pending notes it again once it ran.
    if (duckdb_prepared_statement_type(out.s) != DUCKDB_STATEMENT_TYPE_SELECT) note_table_change();
    const idx_t n = duckdb_nparams(out.s);
    // Checked before binding, so the loop below can index q.params by parameter number without
    // running past its end.
    if (n != q.params.size()) {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Wrong number of query parameters."),
                        QStringLiteral("expected %1, got %2").arg(QString::number(n), QString::number(q.params.size())));
    }
    for (idx_t i = 0; i < n; ++i) {
        duckdb_value v = make_value(q.params[i]);
        const duckdb_state st = duckdb_bind_value(out.s, i + 1, v);
        // Freed before the state is tested, so a failed bind does not leak the value when it
        // throws.
        duckdb_destroy_value(&v);
        if (st == DuckDBError) {
            fail_query(QStringLiteral("A query parameter could not be bound."), duckdb_prepare_error(out.s));
        }
    }
}

namespace {

// Polls `interrupted` while a statement runs and interrupts the connection when it says yes: one long task (a
// CSV sniff, a wide bind) runs inside a single call on the caller's thread, where the pending loop cannot poll.
// One watcher thread serves every such statement: a thread started and joined per statement waited for a core
// each time DuckDB's threads held them all (about 60 ms over a five-step list).
class InterruptWatcher {
public:
    // Both pointers are borrowed: the connection and the function have to outlive the entry's
    // registration. `fired` is atomic because the watcher sets it without holding the mutex while
    // the statement's thread reads it.
    struct Entry {
        duckdb_connection conn = nullptr;
        const std::function<bool()>* interrupted = nullptr;
        std::atomic<bool> fired{false};
    };
    // Never destroyed: statements may still run while the process's statics go.
    static InterruptWatcher& get() {
        static auto* w = new InterruptWatcher;
        return *w;
    }
    void add(Entry* e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(e);
        // The thread starts with the first entry and is detached, since it loops for the rest of
        // the process.
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        m_wake.notify_one();
    }
    // Returns once the watcher no longer uses the entry.
    void remove(Entry* e) {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::erase(m_entries, e);
        // If the callback for this entry is running right now, this blocks until it returns. A
        // callback that runs a statement of its own removes a different entry, so it does not wait
        // for itself.
        m_polled.wait(lock, [&] { return m_polling != e; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // With no entries the thread sleeps until add() wakes it; otherwise it polls about
            // every 20 ms. Emptiness is tested under the mutex add() also takes, so a wake-up
            // cannot slip in between the test and the wait.
            if (m_entries.empty()) m_wake.wait(lock);
            else m_wake.wait_for(lock, std::chrono::milliseconds(20));
            // A copy, because add() and remove() may change m_entries while the lock is released
            // for a callback.
            const std::vector<Entry*> now = m_entries;
            for (Entry* e : now) {
                if (e->fired.load() || std::find(m_entries.begin(), m_entries.end(), e) == m_entries.end()) continue;
                // The callback runs unlocked: it may run statements of its own.
                m_polling = e;
                lock.unlock();
                // This runs on the watcher's thread while run_pending may call the same function
                // on its own, so the callback has to tolerate calls from two threads at once.
                if ((*e->interrupted)()) {
                    // Set before the interrupt, so when the statement fails because of it, its
                    // thread already finds fired() true and reports a stop rather than a query
                    // error.
                    e->fired = true;
                    duckdb_interrupt(e->conn);
                }
                lock.lock();
                m_polling = nullptr;
                // All statements wait on this one condition, each for its own entry, so every
                // waiter is woken to check.
                m_polled.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_polled;
    std::vector<Entry*> m_entries;
    // The entry whose callback is running unlocked, or null; read and written under m_mutex.
    Entry* m_polling = nullptr;
    bool m_started = false;
};

// Registers a statement with the watcher for the length of a scope. An empty function registers
// nothing, and fired() then stays false. The watcher holds the address of m_entry, which is why
// the object cannot be copied.
class InterruptWatch {
public:
    InterruptWatch(duckdb_connection conn, const std::function<bool()>& interrupted) {
        if (!interrupted) return;
        m_entry.conn = conn;
        m_entry.interrupted = &interrupted;
        InterruptWatcher::get().add(&m_entry);
        m_watched = true;
    }
    ~InterruptWatch() {
        if (m_watched) InterruptWatcher::get().remove(&m_entry);
    }
    bool fired() const { return m_entry.fired.load(); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    InterruptWatcher::Entry m_entry;
    bool m_watched = false;
};

}  // namespace

void run_pending(duckdb_connection conn, duckdb_prepared_statement stmt, const std::function<bool()>& interrupted,
                 bool streaming, Result& out) {
    // Notes the change on every way out, exceptions included, since a statement that failed or was
    // stopped is not assumed to have left the tables alone.
    struct Noted {
        bool changes;
        ~Noted() {
            if (changes) note_table_change();
        }
    } noted{duckdb_prepared_statement_type(stmt) != DUCKDB_STATEMENT_TYPE_SELECT};
    // Lives only until this function returns. With `streaming`, rows fetched from the result
    // afterwards are no longer covered by it.
    InterruptWatch watch(conn, interrupted);
    duckdb_pending_result pending = nullptr;
    const duckdb_state st = streaming ? duckdb_pending_prepared_streaming(stmt, &pending)
                                      : duckdb_pending_prepared(stmt, &pending);
    // Always throws. The message is copied before the pending result that owns it is destroyed,
    // and a stop asked by either poller outranks whatever DuckDB reported.
    auto fail_pending = [&](bool stopped) {
        const QString m = QString::fromUtf8(duckdb_pending_error(pending));
        const bool interrupt = stopped || watch.fired() || m.startsWith(QLatin1String("INTERRUPT"));
        duckdb_destroy_pending(&pending);
        if (interrupt) throw InterruptedError();
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The query failed."), m);
    };
    if (st == DuckDBError) fail_pending(false);
    // A stop asked while the statement was bound (read_csv's sniff, which heeds none) ends it before its first
    // task, which would run on to its next check (a tenth of a second and more for a large read).
    if (watch.fired() || (interrupted && interrupted())) fail_pending(true);
    bool stopped = false;
    for (;;) {
        // The interrupt is sent once, and the loop goes on until DuckDB answers with an error or a
        // ready result. A statement that completes before it heeds the interrupt therefore still
        // delivers its result.
        if (!stopped && interrupted && interrupted()) {
            duckdb_interrupt(conn);
            stopped = true;
        }
        const duckdb_pending_state ps = duckdb_pending_execute_task(pending);
        if (ps == DUCKDB_PENDING_RESULT_READY) break;
        if (ps == DUCKDB_PENDING_ERROR) fail_pending(stopped);
        // Nothing for this thread to do at the moment, so it pauses briefly instead of spinning;
        // the pause is short enough that the stop check above stays prompt.
        if (ps == DUCKDB_PENDING_NO_TASKS_AVAILABLE) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const duckdb_state es = duckdb_execute_pending(pending, &out.r);
    // Set before the error test: a failed result also has to be destroyed, and it owns the message
    // read below.
    out.has = true;
    duckdb_destroy_pending(&pending);
    if (es == DuckDBError) {
        const char* m = duckdb_result_error(&out.r);
        if (stopped || watch.fired() || is_interrupt_message(m)) throw InterruptedError();
        fail_query(QStringLiteral("The query failed."), m);
    }
}

// `type` has to be the vector's own logical type, since it decides how the raw data is cast, and
// `row` counts within this vector, not within the whole result.
Value read_vector_cell(duckdb_vector vec, duckdb_logical_type type, idx_t row) {
    uint64_t* validity = duckdb_vector_get_validity(vec);
    // No validity mask means the vector holds no NULLs. Testing this first matters because the
    // data slot of a NULL row has no meaningful content.
    if (validity && !duckdb_validity_row_is_valid(validity, row)) return Value::null();
    void* data = duckdb_vector_get_data(vec);
    const duckdb_type id = duckdb_get_type_id(type);
    switch (id) {
    case DUCKDB_TYPE_BOOLEAN: return Value::from_bool(static_cast<bool*>(data)[row]);
    case DUCKDB_TYPE_TINYINT: return Value::from_int(static_cast<int8_t*>(data)[row]);
    case DUCKDB_TYPE_SMALLINT: return Value::from_int(static_cast<int16_t*>(data)[row]);
    case DUCKDB_TYPE_INTEGER: return Value::from_int(static_cast<int32_t*>(data)[row]);
    case DUCKDB_TYPE_BIGINT: return Value::from_int(static_cast<int64_t*>(data)[row]);
    case DUCKDB_TYPE_UTINYINT: return Value::from_uint(static_cast<uint8_t*>(data)[row]);
    case DUCKDB_TYPE_USMALLINT: return Value::from_uint(static_cast<uint16_t*>(data)[row]);
    case DUCKDB_TYPE_UINTEGER: return Value::from_uint(static_cast<uint32_t*>(data)[row]);
    case DUCKDB_TYPE_UBIGINT: return Value::from_uint(static_cast<uint64_t*>(data)[row]);
    case DUCKDB_TYPE_FLOAT: return Value::from_float32(static_cast<float*>(data)[row]);
    case DUCKDB_TYPE_DOUBLE: return Value::from_double(static_cast<double*>(data)[row]);
    // Value has no 128-bit kind here, so these become doubles, and magnitudes beyond 2^53 may be
    // rounded.
    case DUCKDB_TYPE_HUGEINT: return Value::from_double(duckdb_hugeint_to_double(static_cast<duckdb_hugeint*>(data)[row]));
    case DUCKDB_TYPE_UHUGEINT:
        return Value::from_double(duckdb_uhugeint_to_double(static_cast<duckdb_uhugeint*>(data)[row]));
    case DUCKDB_TYPE_DECIMAL: {
        const uint8_t scale = duckdb_decimal_scale(type);
        double raw = 0;
        // A decimal is stored as a scaled integer whose size follows its width. With scale 2, a
        // stored 12345 is divided by 10^2 and gives 123.45; the widest ones are 128-bit and left
        // to DuckDB's own conversion.
        switch (duckdb_decimal_internal_type(type)) {
        case DUCKDB_TYPE_SMALLINT: raw = static_cast<int16_t*>(data)[row]; break;
        case DUCKDB_TYPE_INTEGER: raw = static_cast<int32_t*>(data)[row]; break;
        case DUCKDB_TYPE_BIGINT: raw = static_cast<double>(static_cast<int64_t*>(data)[row]); break;
        default: {
            duckdb_decimal d{duckdb_decimal_width(type), scale, static_cast<duckdb_hugeint*>(data)[row]};
            return Value::from_double(duckdb_decimal_to_double(d));
        }
        }
        return Value::from_double(raw / std::pow(10.0, scale));
    }
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB: {
        // A pointer into the vector rather than a copy: short strings sit inside the struct
        // itself, so their data pointer is only good while that struct lives.
        duckdb_string_t* s = static_cast<duckdb_string_t*>(data) + row;
        return Value::from_text(QString::fromUtf8(duckdb_string_t_data(s),
                                                  static_cast<qsizetype>(duckdb_string_t_length(*s))));
    }
    case DUCKDB_TYPE_DATE:
        // Days since 1970 become midnight in microseconds. The cast comes first because even day
        // 1, 86400000000, does not fit in 32 bits.
        return Value::from_timestamp(static_cast<qint64>(static_cast<duckdb_date*>(data)[row].days) * 86400000000LL);
    case DUCKDB_TYPE_TIMESTAMP: return Value::from_timestamp(static_cast<duckdb_timestamp*>(data)[row].micros);
    case DUCKDB_TYPE_TIMESTAMP_S: return Value::from_timestamp(static_cast<int64_t*>(data)[row] * 1000000LL);
    case DUCKDB_TYPE_TIMESTAMP_MS: return Value::from_timestamp(static_cast<int64_t*>(data)[row] * 1000LL);
    // Rounds down rather than toward zero, so times before 1970 go the same way as later ones:
    // -1500 ns becomes -2 µs.
    case DUCKDB_TYPE_TIMESTAMP_NS: return Value::from_timestamp(floor_div(static_cast<int64_t*>(data)[row], 1000));
    case DUCKDB_TYPE_TIMESTAMP_TZ: return Value::from_timestamp_tz(static_cast<duckdb_timestamp*>(data)[row].micros);
    case DUCKDB_TYPE_TIME: return Value::from_text(time_text(static_cast<duckdb_time*>(data)[row].micros));
    case DUCKDB_TYPE_INTERVAL: {
        const duckdb_interval iv = static_cast<duckdb_interval*>(data)[row];
        return Value::from_interval(iv.months, iv.days, iv.micros);
    }
    case DUCKDB_TYPE_ENUM: {
        // The vector holds an index into the enum's dictionary, stored in the smallest integer
        // that fits the dictionary.
        idx_t idx = 0;
        switch (duckdb_enum_internal_type(type)) {
        case DUCKDB_TYPE_UTINYINT: idx = static_cast<uint8_t*>(data)[row]; break;
        case DUCKDB_TYPE_USMALLINT: idx = static_cast<uint16_t*>(data)[row]; break;
        default: idx = static_cast<uint32_t*>(data)[row]; break;
        }
        char* label = duckdb_enum_dictionary_value(type, idx);
        Value v = Value::from_text(QString::fromUtf8(label));
        // The label was allocated for the caller; the Value already holds its own converted text
        // by now.
        duckdb_free(label);
        return v;
    }
    default:
        // Reached for types such as lists and structs, but only for non-NULL cells: a NULL of such
        // a type was returned above.
        throw CoreError(ErrorKind::TypeError, QStringLiteral("This result type cannot be read as a value."),
                        QStringLiteral("DuckDB type id %1").arg(static_cast<int>(id)));
    }
}

}  // namespace vantoracore::detail
