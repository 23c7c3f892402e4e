#pragma once
// Reading a local JSON file (an array of records, or one record per line) into a staging table.
#include "sources/file_scan.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace vantoracore::detail {

// A load's table: frames.<table> in the engine's memory, or in the attached database of the frame's own file
// (a load past the disk switch is made there from the start).
struct LoadTable {
    QString table;
    QString database;  // empty: in memory
    QString ref() const;  // [<database>.]frames.<table>
    LoadTable beside(const QString& other) const { return {other, database}; }  // a scratch table in the same place
};

// Drops the table on every way out, unless `table` was cleared (the table was handed over).
struct TableGuard {
    ConnLease& lease;
    QString table;
    QString database = {};
    ~TableGuard();
};

// Nesting the reader hands to DuckDB's typed reader. Deeper files crash its recursive reader (about 500 bytes
// of stack per level: a thread's 8 MiB ran out near 16 000 levels) and its type detection slows down
// sharply with depth; they are read through the plain object scan instead, fields typed by us.
constexpr int kJsonMaxTypedDepth = 1000;
// Levels whose types DuckDB detects: the record and its fields. Objects and arrays inside a field stay JSON
// text, so detection cost does not grow with the file's nesting.
constexpr int kJsonTypeDepth = 2;

// Whether DuckDB's statistics of a DOUBLE column (its `stats()` text, "[Min: -2.5, Max: 1e+19][Has Null: ...")
// show every value strictly inside (-2^63, 2^63), or no value at all (Min inf, Max -inf). The statistics are
// kept on every append and hold every value (NaN above every number), so they err only on the safe side; a
// text that does not parse rules nothing out.
bool stats_below_2p63(const QString& text);

// Counts the nesting of arrays and objects over bytes fed in order (brackets inside strings do not count).
struct JsonNestingScan {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    // Feeds the next bytes; false once `deepest` passed `stop_above` (the rest need not be fed).
    bool feed(const QByteArray& bytes, int stop_above);
    bool feed(const char* p, qint64 n, int stop_above);
};

// Bytes of one piece of the parallel scan.
constexpr qint64 kJsonScanPiece = kFilePiece;

// What one JsonNestingScan fed all `n` bytes finds as `deepest` (counted up to `stop_above` + 1), from pieces
// of `piece` bytes scanned on several threads. Each piece is scanned from both states it may start in
// (outside a string, inside one) and the pieces are then put together in order; a piece that starts right
// after a backslash inside a string, or closes more than is open, is scanned again from its true state.
// On at most `threads` threads.
int json_nesting_depth(const char* p, qint64 n, int stop_above, qint64 piece = kJsonScanPiece, int threads = 16);

// Deepest nesting of arrays and objects in the file (brackets inside strings do not count), as above; the
// file is read in pieces, never mapped or held whole. -1 when the file cannot be read. Throws
// InterruptedError when `interrupted` says so.
// With `fractions`, the same reading also gives the keys whose values hold a number with a real fraction (see
// JsonFractionKeys); known only when the whole file was scanned (a depth under `stop_above`).
struct JsonFractionKeys;
int json_nesting_depth(const QString& path, int stop_above, const std::function<bool()>& interrupted = {},
                       JsonFractionKeys* fractions = nullptr);

// read_json's date arguments: formats no ISO value fits, so its own date and date-time detection types nothing
// but a column of its special words alone ("infinity", "epoch", which it reads as 1900-01-01 whatever the
// format). It takes 2020-1-1, 20-01-01 and a blank before a date for dates otherwise; pandas' read_json keeps
// every one as text. Dates are typed afterwards by `json_iso_dates`.
QString json_date_arguments();
// VARCHAR columns whose every value is an ISO date (YYYY-MM-DD, a real day) become DATE; date-times stay text,
// as pandas' read_json keeps them. DuckDB's statistics rule out every column but those whose first and last
// values start so and whose longest is 10 bytes.
void json_iso_dates(ConnLease& lease, const LoadTable& t, const std::function<bool()>& interrupted);
// Keys of the first records (the file's first 64 KiB) whose values there are ISO dates (YYYY-MM-DD) or null,
// one date at least: the columns the read may type as dates while it reads. A guess from the head alone; the
// read checks every value and fails where one is not such a date. `keys_seen`: how many keys those records hold.
QStringList json_head_date_keys(const QString& path, qsizetype* keys_seen = nullptr);
// read_json's format argument for the file (", format='array'"), or empty for its own detection: a UTF-8 byte
// order mark before an array hides the array from that detection, which then reads the whole array as one
// value (a single column "json").
QString json_format_argument(const QString& path);
// Object keys (as the file spells them) directly before a number outside strings that is not a whole number
// within the 64-bit integers' range ("38.71", "1e-3", "1e300"; not "1e3" or "2.0", which pandas reads as
// integers). A nested key of the same name as a record's counts too. `unknown`: a number whose key could not
// be told (a key with an escape, a piece that starts after a backslash), to be taken as any key.
struct JsonFractionKeys {
    std::vector<QByteArray> keys;
    bool unknown = false;
    void add(const char* key, qsizetype n);
    void merge(const JsonFractionKeys& o);
    bool holds(const QString& key) const;
};

// CREATE TABLE <t> from the JSON file at `path`. Values are plain: strings read as themselves,
// numbers in pandas' text, booleans as True/False where a field mixes kinds; objects and arrays as JSON text.
// Gives the row count the create statement reports (-1 when unknown). Throws CoreError with DuckDB's message
// in details, or InterruptedError.
// DuckDB's JSON reader can hang for good when it is interrupted: a cancel is never passed to it. The read runs
// on a thread of its own; a cancel ends this call at once and leaves the read to finish there (its table is
// then dropped). `keep` (the folder or lease of the file it reads) is held until the read ends, either way.
// `notices`: whole numbers past the 64-bit integers' range read as uint64 or float64 are told there.
qint64 create_from_json(ConnLease& lease, const LoadTable& t, const QString& path,
                      const std::function<bool()>& interrupted, std::shared_ptr<void> keep = {}, QStringList* notices = nullptr);

// `text` (DuckDB's text of a failed JSON read of the file at `path`) with its line made true: the line it
// names is the file's line (blank lines counted) that is not one JSON value, or is left out when none of those
// it may mean is, or the file has no such line. Any other text as it is.
QString json_error_in_its_line(const QString& text, const QString& path);

// Turns every column of <t> that DuckDB typed as JSON into plain text by the rule above; with
// `nested_too`, STRUCT, MAP, LIST and ARRAY columns become their JSON text as well. Gives the columns changed.
QStringList plain_json_columns(ConnLease& lease, const LoadTable& t, bool nested_too,
                        const std::function<bool()>& interrupted);

// True while a read a cancel left to finish on its own thread still runs (see reads_left_running()).
bool json_reads_left_running();

}  // namespace vantoracore::detail
