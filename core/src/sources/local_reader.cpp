#include "sources/local_reader.h"
#include "sources/json_reader.h"
#include "sources/file_scan.h"
#include "sources/wide_table.h"
#include "vantoracore/work_shares.h"
#include <QUuid>
#include "frame/duck_util.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/paths.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"
#include "vantoracore/xlsx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <duckdb.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vantoracore::detail {

namespace {

// pandas' default NA strings but the empty field (our own constant text, never from outside). read_csv
// compares every value with each string of its nullstr: the whole list costs a load about a quarter more CPU
// than read_csv's own (the empty field alone). Loads read with its own and give these words their missing
// values afterwards, in the few columns that hold them (settle_missing_words).
const char* const kMissingWords =
    "'#N/A', '#N/A N/A', '#NA', '-1.#IND', '-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN', '<NA>', 'N/A', "
    "'NA', 'NULL', 'NaN', 'None', 'n/a', 'nan', 'null'";
const char* const kMissingWordList[] = {"#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
                                        "<NA>", "N/A", "NA", "NULL", "NaN", "None", "n/a", "nan", "null"};

// The texts pandas' float parser reads (SQL literals of regular expressions): numbers with a point or an exponent
// (or neither), and its spellings of infinity.
const char* const kPandasFloat = "'^[ \\t]*[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \\t]*$'";
const char* const kPandasInfinity = "'^[+-]?[iI][nN][fF]([iI][nN][iI][tT][yY])?$'";
// A number written with leading zeros ("007", "-01", "00.5"), which pandas reads as 7, -1, 0.5.
const char* const kLeadingZeroNumber = "'^[ \\t]*[+-]?0[0-9]'";

// Whether the text `id` (not null) is one pandas' float parser reads: a number inside the double's range, or a
// spelling of infinity. A number past the range ("1e400") overflows its parse, and pandas keeps the column's
// texts; DuckDB's cast reads it as an infinity.
QString pandas_float_text(const QString& id) {
    return QStringLiteral("(regexp_matches(%1, %2) AND coalesce(isfinite(TRY_CAST(ltrim(trim(%1, ' \t'), '+') AS DOUBLE)), false) OR "
                          "regexp_matches(%1, %3) AND TRY_CAST(ltrim(%1, '+') AS DOUBLE) IS NOT NULL)")
        .arg(id, QLatin1String(kPandasFloat), QLatin1String(kPandasInfinity));
}

// read_csv's nullstr option with every word (the sniffer must see them to type "1, NA, 3" as numbers).
QString null_str_option() {
    return QStringLiteral("nullstr=['', %1]").arg(QLatin1String(kMissingWords));
}

// Longest line read_csv takes. DuckDB stops at 2 MB; pandas has no limit, so long fields are read again with
// this bound (a line must fit DuckDB's buffers, several per thread).
constexpr qint64 kMaxLineBytes = qint64(64) * 1024 * 1024;

QString reason_for(const QString& message) {
    const QString m = message.toLower();
    if (m.contains(QLatin1String("out of memory")) || m.contains(QLatin1String("failed to allocate")))
        return QStringLiteral("it needs more memory than the data engine may use");
    if (m.contains(QLatin1String("invalid unicode")) || m.contains(QLatin1String("not latin-1 encoded")))
        return QStringLiteral("the file is not UTF-8 encoded text");
    if (m.contains(QLatin1String("maximum line size of")))
        return QStringLiteral("a line of the file is longer than %1 MiB, the longest line that can be read")
            .arg(kMaxLineBytes / (1024 * 1024));
    if (m.contains(QLatin1String("no files found")) || m.contains(QLatin1String("no such file")))
        return QStringLiteral("the file does not exist");
    if (m.contains(QLatin1String("permission denied"))) return QStringLiteral("the file cannot be opened for reading");
    if (m.contains(QLatin1String("unterminated quote")) || m.contains(QLatin1String("expected number of columns")) ||
        m.contains(QLatin1String("parsing dialect")) || m.contains(QLatin1String("csv error")) ||
        m.contains(QLatin1String("state machine reached an invalid state")))
        return QStringLiteral("its rows do not all have the same number of fields, or a quoted value is not closed");
    if (m.contains(QLatin1String("converting column")) || m.contains(QLatin1String("could not convert")))
        return QStringLiteral("a column holds values of a type that does not match the rest of it");
    // DuckDB's own words first: the message also holds the file's path, which may contain any of these.
    if (m.contains(QLatin1String("malformed json")))
        return QStringLiteral("it is not valid JSON (an array of records, or one record per line)");
    if (m.contains(QLatin1String("parquet")) || m.contains(QLatin1String("magic bytes")))
        return QStringLiteral("it is not a valid Parquet file");
    if (m.contains(QLatin1String("json")))
        return QStringLiteral("it is not valid JSON (an array of records, or one record per line)");
    return QStringLiteral("the data could not be read");
}

[[noreturn]] void rethrow_read_error(const CoreError& e) {
    const QString raw = engine_error_text(e.details().isEmpty() ? e.message() : e.details());
    throw SourceError(reason_for(raw), summarize_duckdb_error(raw));
}

qint64 table_count(ConnLease& lease, const QString& ref) {
    const auto rows = lease.query_rows({QStringLiteral("SELECT count(*) FROM %1").arg(ref), {}});
    return rows.empty() || rows[0].empty() ? 0 : rows[0][0].as_int();
}

// From the catalog: a statement over every column costs time quadratic in a wide file's columns.
QStringList table_columns(ConnLease& lease, const LoadTable& t) {
    QStringList out;
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database)) out << c.name;
    return out;
}

// Whether a column hides the table's rowid (the rows' order).
bool has_rowid_column(const QStringList& cols) {
    for (const QString& c : cols)
        if (c.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

QChar delimiter_in_header(const QString& header) {
    QChar best;
    int best_count = 0;
    for (QChar c : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char('|')}) {
        const int n = static_cast<int>(header.count(c));
        if (n > best_count) {
            best = c;
            best_count = n;
        }
    }
    return best;
}

bool is_conversion_error(const CoreError& e) {
    const QString m = (e.details() + e.message()).toLower();
    return m.contains(QLatin1String("could not convert")) || m.contains(QLatin1String("converting column"));
}

// The column a conversion error names when it is a date or date-time its sniffer chose and could not read
// (a day-first format taken from "13/04/2023" and then refused on "2010-05-16" of its own sample); null else.
QString undated_column(const CoreError& e) {
    static const QRegularExpression re(QStringLiteral("Error when converting column \"(.+)\"\\. Could not convert string .* to '(DATE|TIMESTAMP[^']*)'"));
    const auto m = re.match(e.details() + QLatin1Char('\n') + e.message());
    return m.hasMatch() ? m.captured(1) : QString();
}

bool is_line_size_error(const CoreError& e) {
    return (e.details() + e.message()).contains(QLatin1String("Maximum line size of"));
}

bool is_unicode_error(const CoreError& e) {
    return (e.details() + e.message()).toLower().contains(QLatin1String("invalid unicode"));
}

// What read_csv is given besides the path: all of it the layer's own constants, the delimiter bound.
struct CsvOptions {
    QChar delim;
    bool full_sample = false;
    bool long_lines = false;
    QString encoding;  // read_csv's own option: "" (UTF-8) or "latin-1"
    QStringList text_columns;  // read as VARCHAR (whole numbers wider than 64 bits, prefixed numbers)
    QStringList undated;       // of those, dates in a form read_csv's sniffer chose and its read refused
    QStringList float_columns;  // read as DOUBLE (whole in the sniffer's rows, a fraction further down)
    QStringList zoned_columns;  // read as TIMESTAMPTZ (zoned date-times alone the sniffer took for unzoned ones)
    bool every_missing_word = false;  // read_csv takes pandas' words itself (else only the empty field)
    bool null_padding = false;  // rows with fewer fields than the header padded with missing values, as pandas reads them
    bool serial = false;        // on one thread: DuckDB's parallel reader pads no rows of a file with breaks inside quotes
};

// The options that pad short rows (short_rows_padded), for every read and sniff of the file.
QString padding_options(const CsvOptions& o) {
    QString out;
    if (o.null_padding) out += QStringLiteral(", null_padding=true");
    if (o.serial) out += QStringLiteral(", parallel=false");
    return out;
}

// CREATE TABLE <t> AS SELECT * FROM read_csv(...); the path and delimiter are bound. The first
// line is always the header (skip=0: the sniffer would otherwise take leading lines of a ragged file as a
// preamble and silently drop them), and no line is a comment (comment='': the sniffer takes a '#' starting a
// line for one and drops the row, pandas' #N/A among them). Every read and sniff of a file here says both.
// Gives the row count the statement reports (-1 when it reports none).
SqlQuery csv_create_query(const LoadTable& t, const QString& path, const CsvOptions& o) {
    QString text = QStringLiteral("CREATE TABLE %1 AS SELECT * FROM read_csv($1, header=true, quote='\"', "
                                  "escape='\"', skip=0, comment=''")
                       .arg(t.ref());
    text += QStringLiteral(", ") + csv_type_candidates();
    if (o.every_missing_word) text += QStringLiteral(", ") + null_str_option();
    SqlQuery q{{}, {Value::from_text(path)}};
    if (!o.delim.isNull()) {
        text += QStringLiteral(", delim=$2");
        q.params.push_back(Value::from_text(QString(o.delim)));
    }
    if (o.full_sample) text += QStringLiteral(", sample_size=-1");
    if (o.long_lines) text += QStringLiteral(", max_line_size=%1").arg(kMaxLineBytes);
    if (!o.encoding.isEmpty()) text += QStringLiteral(", encoding=%1").arg(sql::literal(o.encoding));
    text += padding_options(o);
    if (!o.text_columns.isEmpty() || !o.float_columns.isEmpty() || !o.zoned_columns.isEmpty()) {
        QStringList types;
        for (const QString& c : o.text_columns) types << sql::literal(c) + QStringLiteral(": 'VARCHAR'");
        for (const QString& c : o.float_columns) types << sql::literal(c) + QStringLiteral(": 'DOUBLE'");
        for (const QString& c : o.zoned_columns) types << sql::literal(c) + QStringLiteral(": 'TIMESTAMPTZ'");
        text += QStringLiteral(", types={%1}").arg(types.join(QStringLiteral(", ")));
    }
    q.text = text + QStringLiteral(")");
    return q;
}

qint64 create_from_csv(ConnLease& lease, const LoadTable& t, const QString& path, const CsvOptions& o,
                       const std::function<bool()>& interrupted) {
    return execute_create(lease, csv_create_query(t, path, o), interrupted);
}

// Whether two reads of files give the same statement (into the same table).
bool same_csv_read(const QString& path, const CsvOptions& o, const QString& other_path, const CsvOptions& other) {
    const LoadTable t{QStringLiteral("t"), {}};
    const SqlQuery a = csv_create_query(t, path, o), b = csv_create_query(t, other_path, other);
    if (a.text != b.text || a.params.size() != b.params.size()) return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (a.params[i].as_text() != b.params[i].as_text()) return false;
    return true;
}

// The separator read_csv settled on: the one it was given, else its sniffer's answer with the same options
// (recorded with the load, so code that reads the file again splits it the same way). Null when unknown.
QChar used_delimiter(ConnLease& lease, const QString& path, const CsvOptions& o) {
    if (!o.delim.isNull()) return o.delim;
    QString text = QStringLiteral("SELECT Delimiter FROM sniff_csv($1, header=true, quote='\"', escape='\"', skip=0, comment='', %1, %2")
                       .arg(null_str_option(), csv_type_candidates());
    if (o.long_lines) text += QStringLiteral(", max_line_size=%1").arg(kMaxLineBytes);
    if (!o.encoding.isEmpty()) text += QStringLiteral(", encoding=%1").arg(sql::literal(o.encoding));
    text += padding_options(o);
    try {
        const auto rows = lease.query_rows({text + QStringLiteral(")"), {Value::from_text(path)}});
        const QString d = rows.empty() || rows[0].empty() ? QString() : rows[0][0].as_text();
        return d.size() == 1 ? d[0] : QChar();
    } catch (const CoreError&) {
        return {};
    }
}

// The type a sniff_csv answer names, as the table's description gives it (INVALID for others).
duckdb_type sniffed_type(const QString& name) {
    static const std::pair<const char*, duckdb_type> known[] = {
        {"VARCHAR", DUCKDB_TYPE_VARCHAR}, {"BIGINT", DUCKDB_TYPE_BIGINT},       {"DOUBLE", DUCKDB_TYPE_DOUBLE},
        {"BOOLEAN", DUCKDB_TYPE_BOOLEAN}, {"DATE", DUCKDB_TYPE_DATE},           {"TIME", DUCKDB_TYPE_TIME},
        {"TIMESTAMP", DUCKDB_TYPE_TIMESTAMP}, {"TIMESTAMP WITH TIME ZONE", DUCKDB_TYPE_TIMESTAMP_TZ}};
    for (const auto& [text, type] : known)
        if (name == QLatin1String(text)) return type;
    return DUCKDB_TYPE_INVALID;
}

// A text column's minimum and maximum from DuckDB's statistics text ("[Min: a, Max: b, Has Unicode: ...");
// empty unless both are plain ASCII told without doubt (the statistics keep the first 8 bytes of each).
std::optional<std::pair<QByteArray, QByteArray>> text_bounds(const QString& stats) {
    static const QRegularExpression re(QStringLiteral("^\\[Min: (.*), Max: (.*), Has Unicode: false,"));
    const auto m = re.match(stats);
    if (!m.hasMatch() || m.captured(1).contains(QLatin1String(", Max: "))) return std::nullopt;
    const QByteArray lo = m.captured(1).toLatin1(), hi = m.captured(2).toLatin1();
    for (const QByteArray& b : {lo, hi})
        for (const char c : b)
            if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    return std::make_pair(lo, hi);
}

// A text column's longest value in bytes from DuckDB's statistics text ("[Min: 0, Max: 999, Has Unicode: false,
// Max String Length: 4][Has Null: ..."); -1 when not told.
qint64 text_max_length(const QString& stats) {
    static const QRegularExpression re(QStringLiteral(", Has Unicode: (?:true|false), Max String Length: ([0-9]+)\\]"));
    const auto m = re.match(stats);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Whether a text column whose values all lie between these statistics' bounds, none longer than `max_length`
// bytes (-1: not known), can hold a missing-value word. A column of short codes ("0" to "999", "0x1F") holds none
// of the words between its bounds ("1.#IND") and needs no count.
bool may_hold_missing_word(const std::pair<QByteArray, QByteArray>& bounds, qint64 max_length = -1) {
    for (const char* w : kMissingWordList) {
        const QByteArray word(w);
        if (max_length >= 0 && word.size() > max_length) continue;
        // The minimum's first bytes are at most the minimum; every value starts at most with the maximum's.
        if (word < bounds.first) continue;
        if (word > bounds.second && !word.startsWith(bounds.second)) continue;
        return true;
    }
    return false;
}

// sniff_csv with the read's options, one row per column (`Delimiter` and the column `c`); `select` picks from them.
SqlQuery sniff_query(const QString& path, const CsvOptions& o, const QString& select, bool every_missing_word) {
    QString sniff = QStringLiteral("SELECT %1 FROM (SELECT Delimiter, unnest(Columns) AS c FROM sniff_csv($1, header=true, "
                                   "quote='\"', escape='\"', skip=0, comment=''")
                        .arg(select);
    SqlQuery q{{}, {Value::from_text(path)}};
    sniff += QStringLiteral(", ") + csv_type_candidates();
    if (every_missing_word) sniff += QStringLiteral(", ") + null_str_option();
    if (!o.delim.isNull()) {
        sniff += QStringLiteral(", delim=$2");
        q.params.push_back(Value::from_text(QString(o.delim)));
    }
    if (o.full_sample) sniff += QStringLiteral(", sample_size=-1");
    if (o.long_lines) sniff += QStringLiteral(", max_line_size=%1").arg(kMaxLineBytes);
    if (!o.encoding.isEmpty()) sniff += QStringLiteral(", encoding=%1").arg(sql::literal(o.encoding));
    sniff += padding_options(o);
    q.text = sniff + QStringLiteral("))");
    return q;
}

// The column types sniff_csv gives with every word, on the sample and with the read's options; empty when it fails.
std::vector<QString> sniffed_types(ConnLease& lease, const QString& path, const CsvOptions& o) {
    const SqlQuery q = sniff_query(path, o, QStringLiteral("c.type"), true);
    std::vector<QString> out;
    try {
        for (const auto& row : lease.query_rows(q)) out.push_back(row.empty() ? QString() : row[0].as_text());
    } catch (const CoreError&) {
        out.clear();
    }
    return out;
}

// The same on a connection of its own, beside the read (the sniff is read_csv's own first step, ~0.1 s).
struct SniffBeside {
    QString path;
    QChar delim;
    bool full_sample = false, long_lines = false, null_padding = false;
    QString encoding;
    std::future<std::vector<QString>> types;
    std::optional<std::vector<QString>> got;  // once taken

    bool fits(const QString& p, const CsvOptions& o) const {
        return (types.valid() || got) && p == path && o.delim == delim && o.full_sample == full_sample &&
               o.long_lines == long_lines && o.encoding == encoding && o.null_padding == null_padding;
    }
    void start(const QString& p, const CsvOptions& o) {
        if (fits(p, o)) return;
        if (types.valid()) types.wait();
        got.reset();
        path = p;
        delim = o.delim;
        full_sample = o.full_sample;
        long_lines = o.long_lines;
        null_padding = o.null_padding;
        encoding = o.encoding;
        types = std::async(std::launch::async, [p, o] {
            auto lease = engine_glbl().connect();
            return sniffed_types(lease, p, o);
        });
    }
    std::vector<QString> take(ConnLease& lease, const QString& p, const CsvOptions& o) {
        if (!fits(p, o)) return sniffed_types(lease, p, o);
        if (!got) got = types.get();
        return *got;
    }
    ~SniffBeside() {
        if (types.valid()) types.wait();
    }
};

// After a read at read_csv's own missing values (the empty field only), pandas' words as missing values: the
// sniffer given the words (`sniffed`: on its sample, as the read's own) types each column; one the read kept as text
// because a word stood among numbers or booleans is cast with the words missing, text columns that hold a word
// (DuckDB's statistics rule most out; the rest are counted) and float columns that hold NaN ("nan", "NaN" read
// as floats) get missing values there. The table is then the one a read with every word gives. False when it
// must be read with the words after all: a sniffed type that differs otherwise, a value a cast refuses.
bool settle_missing_words(ConnLease& lease, const LoadTable& t, const CsvOptions& o, const std::vector<QString>& sniffed,
                          const std::function<bool()>& interrupted) {
    const std::vector<TableColumn> cols = describe_frame_table(lease, t.table, t.database);
    if (sniffed.size() != cols.size()) return false;
    QStringList texts, floats;
    std::vector<std::pair<QString, QString>> casts;  // column, type
    for (size_t i = 0; i < cols.size(); ++i) {
        const TableColumn& c = cols[i];
        // A column read as floats for a fraction past the sample is sniffed whole.
        const bool as_float = o.float_columns.contains(c.name) && sniffed_type(sniffed[i]) == DUCKDB_TYPE_BIGINT;
        const bool as_zoned = o.zoned_columns.contains(c.name) && sniffed_type(sniffed[i]) == DUCKDB_TYPE_TIMESTAMP;
        const QString name = as_float ? QStringLiteral("DOUBLE") : as_zoned ? QStringLiteral("TIMESTAMP WITH TIME ZONE") : sniffed[i];
        const duckdb_type type = sniffed_type(name);
        if (c.type == DUCKDB_TYPE_VARCHAR && (type == DUCKDB_TYPE_VARCHAR || o.text_columns.contains(c.name))) texts << c.name;
        else if (c.type == DUCKDB_TYPE_VARCHAR &&
                 (type == DUCKDB_TYPE_BIGINT || type == DUCKDB_TYPE_DOUBLE || type == DUCKDB_TYPE_BOOLEAN))
            casts.emplace_back(c.name, name);
        else if (c.type != type) return false;
        else if (c.type == DUCKDB_TYPE_DOUBLE) floats << c.name;
    }
    const QString ref = t.ref();
    QStringList words_in;  // text columns that hold a word
    QStringList nan_in;    // float columns that hold NaN
    const QStringList stated = texts + floats;
    if (!stated.isEmpty()) {
        const std::vector<QString> r = column_stats(lease, t, stated);
        QStringList counted;
        for (qsizetype i = 0; i < stated.size(); ++i) {
            const QString& st = r[size_t(i)];
            if (i < texts.size()) {
                if (st.contains(QLatin1String("Has No Null: false"))) continue;  // no value at all
                const auto bounds = text_bounds(st);
                if (!bounds || may_hold_missing_word(*bounds, text_max_length(st))) counted << stated[i];
            } else if (st.isEmpty() || st.contains(QLatin1String("Max: nan")) || st.contains(QLatin1String("Min: nan"))) {
                nan_in << stated[i];
            }
        }
        QStringList tests;
        for (const QString& c : counted)
            tests << QStringLiteral("coalesce(bool_or(%1 IN (%2)), false)").arg(sql::ident(c), QLatin1String(kMissingWords));
        const std::vector<Value> n = select_in_batches(lease, tests, 64, [&](const QString& select, qsizetype, qsizetype) {
            return QStringLiteral("SELECT %1 FROM %2").arg(select, ref);
        });
        for (qsizetype i = 0; i < counted.size(); ++i)
            if (!n[size_t(i)].is_null() && n[size_t(i)].as_bool()) words_in << counted[i];
    }
    // The words as missing values: an IN for a column's own ALTER, a WHEN of each word for the table written again
    // (`Retype::wide_value`).
    const auto words_out = [](const QString& id) {
        QString chain = QStringLiteral("CASE");
        for (const char* w : kMissingWordList) chain += QStringLiteral(" WHEN %1 = %2 THEN NULL").arg(id, sql::literal(QLatin1String(w)));
        return chain + QStringLiteral(" ELSE %1 END").arg(id);
    };
    std::vector<Retype> retyped;
    for (const auto& [column, type] : casts) {
        const QString id = sql::ident(column);
        retyped.push_back({column, type, QStringLiteral("CAST(CASE WHEN %1 IN (%2) THEN NULL ELSE %1 END AS %3)").arg(id, QLatin1String(kMissingWords), type),
                           words_out(id)});
    }
    for (const QString& column : words_in) {
        const QString id = sql::ident(column);
        retyped.push_back({column, QStringLiteral("VARCHAR"), QStringLiteral("CASE WHEN %1 IN (%2) THEN NULL ELSE %1 END").arg(id, QLatin1String(kMissingWords)),
                           words_out(id)});
    }
    for (const QString& column : nan_in)
        retyped.push_back({column, QStringLiteral("DOUBLE"), QStringLiteral("CASE WHEN isnan(%1) THEN NULL ELSE %1 END").arg(sql::ident(column))});
    try {
        retype_columns(lease, t, retyped, interrupted);
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        if (is_conversion_error(e)) return false;  // a value further down the sample did not see
        throw;
    }
    return true;
}

// Text columns with no value in their first 2 048 rows (a refunds column that starts late in a long export): the
// sniffer's sample saw nothing there and took the column for text. They are typed by their first 2 048 values, as
// a column with those at the top is: numbers (`numbers`, pandas' reading) are given back for the whole check of
// numbers_as_pandas_reads_them, which makes them int64 or float64 or keeps and tells their leading zeros; a column
// whose every value is one of pandas' true/false words becomes bool, one whose every value is an ISO date, an ISO
// date-time or a zoned one (the date rule of CsvNumberFields) DATE, TIMESTAMP or TIMESTAMP WITH TIME ZONE. Any
// other stays text. Each such column costs a query or two; a file without one, nothing.
QStringList late_filled_columns(ConnLease& lease, const QString& ref, const QStringList& empty_top,
                                const std::function<QString(const QString&)>& numbers, const std::function<bool()>& interrupted) {
    static const QString bools = QStringLiteral("'True', 'TRUE', 'true', 'False', 'FALSE', 'false'");
    static const QString day = QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}"), time = QStringLiteral("[ T][0-9]{2}:[0-9]{2}");
    static const QString second = QStringLiteral(":[0-9]{2}(\\.[0-9]+)?"), zone = QStringLiteral("(Z|[+-][0-9]{2}(:?[0-9]{2})?)");
    // The kinds in the order they are tried, each with its test of one value and its type.
    const std::pair<QString, QString> kinds[] = {
        {QStringLiteral("%1 IN (") + bools + QLatin1Char(')'), QStringLiteral("BOOLEAN")},
        {QStringLiteral("regexp_full_match(%1, '") + day + QStringLiteral("')"), QStringLiteral("DATE")},
        {QStringLiteral("regexp_full_match(%1, '") + day + time + QLatin1Char('(') + second + QStringLiteral(")?')"), QStringLiteral("TIMESTAMP")},
        {QStringLiteral("regexp_full_match(%1, '") + day + time + second + zone + QStringLiteral("')"), QStringLiteral("TIMESTAMP WITH TIME ZONE")}};
    QStringList out;
    for (const QString& c : empty_top) {
        const QString id = sql::ident(c);
        QStringList tests{QStringLiteral("coalesce(bool_and(%1), false)").arg(numbers(id))};
        for (const auto& [test, type] : kinds) tests << QStringLiteral("coalesce(bool_and(%1), false)").arg(test.arg(id));
        const auto r = lease.query_rows({QStringLiteral("SELECT %1 FROM (SELECT %2 FROM %3 WHERE %2 IS NOT NULL LIMIT 2048)")
                                             .arg(tests.join(QStringLiteral(", ")), id, ref),
                                         {}});
        if (r.empty() || r[0].size() != size_t(tests.size())) continue;
        if (r[0][0].as_bool()) {
            out << c;
            continue;
        }
        for (size_t k = 0; k < std::size(kinds); ++k) {
            if (!r[0][k + 1].as_bool()) continue;
            const auto& [test, type] = kinds[k];
            const QString value = type == QLatin1String("BOOLEAN") ? QStringLiteral("%1 IN ('True', 'TRUE', 'true')").arg(id)
                                                                   : QStringLiteral("CAST(%1 AS %2)").arg(id, type);
            const auto whole = lease.query_rows(
                {QStringLiteral("SELECT coalesce(bool_and(%1 AND TRY_CAST(%2 AS %3) IS NOT NULL), true) FROM %4 WHERE %2 IS NOT NULL")
                     .arg(test.arg(id), id, type == QLatin1String("BOOLEAN") ? QStringLiteral("VARCHAR") : type, ref),
                 {}});
            if (!whole.empty() && whole[0][0].as_bool())
                lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING %4").arg(ref, id, type, value), {}}, interrupted);
            break;
        }
    }
    return out;
}

// Text columns that pandas reads as numbers: DuckDB's sniffer keeps as text a column whose values carry a sign
// '+' ("+1", " +5"), a point at either end (".5", "5.") or pandas' spellings of infinity ("inf", "-Infinity",
// "+INF"; a column of infinities only it takes for the date 'infinity'), which pandas reads as int64 or float64.
// Text columns whose first rows are all such numbers are checked whole, and become int64 when every value is a
// whole number that fits, else float64. Whole numbers written with leading zeros ("007", which pandas reads as 7)
// stay text, so no zero is lost: those columns are given back with such a value, for the activity log. A date
// column only when its statistics show an infinity.
std::vector<std::pair<QString, QString>> numbers_as_pandas_reads_them(ConnLease& lease, const LoadTable& t, const QStringList& kept_as_text,
                                                                    const std::function<bool()>& interrupted) {
    static const QString whole = QStringLiteral("'^[ \\t]*[+-]?[0-9]+[ \\t]*$'");
    const QString leading_zero = QLatin1String(kLeadingZeroNumber);
    QStringList texts, dates;
    const QSet<QString> kept(kept_as_text.begin(), kept_as_text.end());
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database)) {
        if (c.type == DUCKDB_TYPE_VARCHAR && !kept.contains(c.name)) texts << c.name;
        else if (c.type == DUCKDB_TYPE_DATE) dates << c.name;
    }
    const QString ref = t.ref();
    // Every column's statistics, and each test below, in a few statements for all columns: a statement per column,
    // or one with every column's number test, took seconds over a wide file (`wide_table.h`).
    const std::vector<QString> stats = column_stats(lease, t, texts + dates);
    const qsizetype text_count = texts.size();  // the dates' statistics follow the texts'
    const auto stats_of = [&](qsizetype i) { return size_t(i) < stats.size() ? stats[size_t(i)] : QString(); };
    std::vector<Retype> retyped;
    // A text column of missing values alone (blanks, missing-value words) is float64, as pandas makes it. The
    // table's statistics rule out every column that holds a text (their null flags are not exact: a column
    // whose texts are all empty is counted).
    {
        QStringList blank, counts;
        for (qsizetype i = 0; i < texts.size(); ++i)
            if (stats_of(i).contains(QLatin1String("Max String Length: 0]"))) {
                blank << texts[i];
                counts << QStringLiteral("count(%1)").arg(sql::ident(texts[i]));
            }
        const std::vector<Value> n = select_in_batches(lease, counts, 512, [&](const QString& select, qsizetype, qsizetype) {
            return QStringLiteral("SELECT %1 FROM %2").arg(select, ref);
        });
        for (qsizetype i = 0; i < blank.size(); ++i) {
            if (n[size_t(i)].is_null() || n[size_t(i)].as_int() != 0) continue;
            retyped.push_back({blank[i], QStringLiteral("DOUBLE"), QStringLiteral("NULL")});
            texts.removeOne(blank[i]);
        }
    }
    const auto bare = [](const QString& id) { return QStringLiteral("ltrim(trim(%1, ' \t'), '+')").arg(id); };
    const auto numbers = [&](const QString& id) { return QStringLiteral("(%1 IS NULL OR %2)").arg(id, pandas_float_text(id)); };
    // Columns whose first 2 048 rows hold numbers alone: the values are looked at first (`top_texts`, the
    // patterns alone), and only the columns that pass are tested here, a few in each statement.
    QStringList candidates, empty_top;
    {
        const TopTexts top = top_texts(lease, ref, texts, 2048);
        QStringList open, tests;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (!top.filled[size_t(i)]) empty_top << texts[i];
            if (!top.filled[size_t(i)] || !top.numeric[size_t(i)]) continue;
            open << texts[i];
            tests << QStringLiteral("coalesce(bool_and(%1) AND bool_or(%2 IS NOT NULL), false)").arg(numbers(sql::ident(texts[i])), sql::ident(texts[i]));
        }
        const std::vector<Value> r = select_in_batches(lease, tests, 32, [&](const QString& select, qsizetype begin, qsizetype end) {
            QStringList ids;
            for (qsizetype i = begin; i < end; ++i) ids << sql::ident(open[i]);
            return QStringLiteral("SELECT %1 FROM (SELECT %2 FROM %3 LIMIT 2048)").arg(select, ids.join(QStringLiteral(", ")), ref);
        });
        for (qsizetype i = 0; i < open.size(); ++i)
            if (!r[size_t(i)].is_null() && r[size_t(i)].as_bool()) candidates << open[i];
    }
    candidates += late_filled_columns(lease, ref, empty_top, numbers, interrupted);
    std::vector<std::pair<QString, QString>> zero_led;
    {
        QStringList tests;
        for (const QString& c : candidates) {
            const QString id = sql::ident(c);
            tests << QStringLiteral("coalesce(bool_and(%1), false)").arg(numbers(id))
                  << QStringLiteral("coalesce(bool_and(%1 IS NULL OR regexp_matches(%1, %2) AND TRY_CAST(%3 AS BIGINT) IS NOT NULL), false)")
                         .arg(id, whole, bare(id))
                  << QStringLiteral("min(CASE WHEN regexp_matches(%1, %2) THEN %1 END)").arg(id, leading_zero);
        }
        const std::vector<Value> r = select_in_batches(lease, tests, 3 * 16, [&](const QString& select, qsizetype, qsizetype) {
            return QStringLiteral("SELECT %1 FROM %2").arg(select, ref);
        });
        for (qsizetype k = 0; k < candidates.size(); ++k) {
            const Value* v = &r[size_t(3 * k)];
            if (v[0].is_null() || !v[0].as_bool()) continue;
            if (!v[2].is_null()) {
                zero_led.emplace_back(candidates[k], v[2].as_text());
                continue;
            }
            const QString to = !v[1].is_null() && v[1].as_bool() ? QStringLiteral("BIGINT") : QStringLiteral("DOUBLE");
            retyped.push_back({candidates[k], to, QStringLiteral("CAST(%1 AS %2)").arg(bare(sql::ident(candidates[k])), to)});
        }
    }
    for (qsizetype k = 0; k < dates.size(); ++k) {
        if (!stats_of(text_count + k).contains(QLatin1String("infinity"))) continue;
        const QString id = sql::ident(dates[k]);
        const auto r = lease.query_rows({QStringLiteral("SELECT coalesce(bool_and(%1 IS NULL OR isinf(%1)), false) FROM %2").arg(id, ref), {}});
        if (r.empty() || !r[0][0].as_bool()) continue;
        retyped.push_back({dates[k], QStringLiteral("DOUBLE"),
                           QStringLiteral("CASE WHEN %1 > DATE '1970-01-01' THEN 'inf'::DOUBLE WHEN %1 < DATE '1970-01-01' THEN '-inf'::DOUBLE END").arg(id)});
    }
    retype_columns(lease, t, retyped, interrupted);
    return zero_led;
}

// A text file as read_csv reads it: the user's file itself, or a private UTF-8 copy when DuckDB has no
// decoder for its encoding (the copy's folder goes with this object, whatever the load's outcome).
struct TextSource {
    QString path;
    // "" (UTF-8), "latin-1" or "utf-16" (little-endian, read by read_csv itself): every other encoding is read
    // from a UTF-8 copy
    QString duck_encoding;
    TextEncoding encoding = TextEncoding::Utf8;
    bool fully_checked = true;
    bool has_nul = false;
    QString encoding_note;  // for the activity log: another encoding fits the bytes about as well
    std::shared_ptr<StagingDir> copy_dir;  // shared with a JSON read left to finish after a cancel
    ScanView view;  // how the byte scans read `path`: UTF-16 narrowed to a byte a unit where read_csv decodes it
    TextCheck utf16;  // that file's check, for its UTF-8 copy when read_csv's decoder refuses it
};

// A fresh 0700 folder for a private copy of the file, locked while in use: a process killed mid-load leaves
// it unlocked, and the next start's sweep removes it (AtomicFile::sweep_stale).
std::shared_ptr<StagingDir> private_copy_dir() {
    const QString tmp = CoreDef::TEMP_FOLDER();
    QDir().mkpath(tmp);
    QFile::setPermissions(tmp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    try {
        return std::make_shared<StagingDir>(QStringLiteral("text"));
    } catch (const CoreError& e) {
        throw SourceError(QStringLiteral("a temporary copy of the file could not be written"), e.message());
    }
}

// The separator read_csv split a UTF-8 file's header line by, when the line shows it: the one character that
// joins the columns' names into that line (two names or more, and no quote, so nothing but that character can
// have split it). Null otherwise (the sniffer is asked then). It spares the sniffer's second read of the
// file's head (50-70 ms for 1M rows).
QChar delimiter_joining(const TextSource& text, const QStringList& names) {
    if (names.size() < 2 || (!text.duck_encoding.isEmpty() && !text.view.utf16le)) return {};
    QFile f(text.path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray line = f.read(kTextHeadBlock);
    if (text.view.utf16le) {
        line.remove(0, text.view.start);
        line = QString::fromUtf16(reinterpret_cast<const char16_t*>(line.constData()), line.size() / 2).toUtf8();
    }
    const qsizetype end = line.indexOf('\n');
    if (end < 0) return {};
    line.truncate(end);
    if (line.endsWith('\r')) line.chop(1);
    if (line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
    if (line.contains('"')) return {};
    const QString header = QString::fromUtf8(line);
    if (header.size() <= names[0].size()) return {};
    const QChar d = header[names[0].size()];
    return header == names.join(d) ? d : QChar();
}

void copy_as_utf8(TextSource& src, const QString& from, const TextCheck& check) {
    src.copy_dir = private_copy_dir();
    src.path = src.copy_dir->file_path(QStringLiteral("source.csv"));
    try {
        transcode_text_file(from, check, src.path);
    } catch (const CoreError& e) {
        throw SourceError(e.message(), e.details());
    }
    src.duck_encoding.clear();
    src.view = {};
}

// A UTF-16 file read_csv decodes itself, from here on read from its UTF-8 copy, as every UTF-16 file was: where its
// decoder refuses the file (a character past U+FFFF, which it does not take), and where a rule reads the file's
// bytes as text (mixed line breaks, blank lines, ragged rows). False when `src` is no such file.
bool utf16_to_copy(TextSource& src) {
    if (!src.view.utf16le) return false;
    const QString from = src.path;  // copy_as_utf8 sets src.path first
    copy_as_utf8(src, from, src.utf16);
    return true;
}

// `src` becomes a private copy of the held file's bytes, in a fresh private folder gone with `src`.
void snapshot_text(TextSource& src, const HeldFile& held, const QString& name, const std::function<bool()>& interrupted) {
    auto dir = private_copy_dir();
    const QString to = dir->file_path(name);
    try {
        if (!copy_file_pieces(held.fd(), held.size(), to, interrupted)) held.fail_changed();
    } catch (const InterruptedError&) {
        throw;
    } catch (const SourceError&) {
        throw;
    } catch (const CoreError& e) {
        throw SourceError(e.message(), e.details());
    }
    held.check_unchanged();
    src.path = to;
    src.copy_dir = std::move(dir);
}

// A private copy with every line break outside quotes as LF: read_csv takes one kind of break per file, pandas
// any mix (a CR LF file with LF lines appended, a lone CR). Lines of blanks, which pandas skips and read_csv
// takes for a row (of too few fields, or of one blank text), are emptied, so the lines keep their numbers: read_csv
// skips an empty line in a file of several columns. `blanks` Drop: every line pandas skips goes, empty ones too
// (read_csv reads an empty line of a one-column file as a missing value). False when there is nothing to change.
bool copy_with_lf_breaks(TextSource& src, QChar delim, BlankLineCopy blanks = BlankLineCopy::Empty) {
    QFile in(src.path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    // Dropping is asked where blank lines are likely: the copy is written at once and kept only when it left one out.
    if (blanks != BlankLineCopy::Drop) {
        const LineBreaks b = scan_line_breaks(in, delim);
        if (!b.mixed() && !b.blank_lines) return false;
        in.seek(0);
    }
    auto dir = private_copy_dir();
    const QString to = dir->file_path(QStringLiteral("source.csv"));
    QFile out(to);
    bool dropped = false;
    if (!out.open(QIODevice::WriteOnly) || !write_with_lf_breaks(in, out, delim, blanks, &dropped) || !out.flush())
        throw SourceError(QStringLiteral("a temporary copy of the file could not be written"), out.errorString());
    out.close();
    if (blanks == BlankLineCopy::Drop && !dropped) return false;  // the copy goes with `dir`
    src.path = to;
    src.copy_dir = std::move(dir);  // an earlier copy (the input) goes now
    return true;
}

// Whether a one-column table may hold rows of lines pandas skips: a missing value (an empty line) or a text
// that may be blanks only (its statistics' minimum starts with a blank, or is not told).
bool may_hold_blank_lines(ConnLease& lease, const LoadTable& t) {
    const std::vector<TableColumn> cols = describe_frame_table(lease, t.table, t.database);
    if (cols.size() != 1) return false;
    const auto r = lease.query_rows({QStringLiteral("SELECT stats(%1) FROM %2 LIMIT 1").arg(sql::ident(cols[0].name), t.ref()), {}});
    const QString st = r.empty() || r[0].empty() ? QString() : r[0][0].as_text();
    if (st.isEmpty() || st.contains(QLatin1String("Has Null: true"))) return true;
    if (cols[0].type != DUCKDB_TYPE_VARCHAR) return false;
    const auto bounds = text_bounds(st);
    return !bounds || bounds->first.startsWith(' ') || bounds->first.isEmpty();
}

bool is_dialect_error(const CoreError& e) {
    return reason_for(engine_error_text(e.details().isEmpty() ? e.message() : e.details())) ==
           QLatin1String("its rows do not all have the same number of fields, or a quoted value is not closed");
}

bool is_sniff_error(const CoreError& e) {
    return (e.details() + e.message()).contains(QLatin1String("Error when sniffing file"));
}

// The separator the first line shows, as delimiter_in_header finds it (null when it shows none).
QChar first_line_delimiter(const TextSource& src) {
    QFile f(src.path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const DecodedText d = decode_text_bytes(f.read(kTextHeadBlock), false);
    return delimiter_in_header(d.text.section(QRegularExpression(QStringLiteral("[\\r\\n]")), 0, 0));
}

// The file's own name, also when it is read through its descriptor's path (/proc/self/fd/N links to it).
QString shown_file_name(const QString& path) {
    const QFileInfo fi(path);
    return path.startsWith(QLatin1String("/proc/self/fd/")) && fi.isSymLink() ? QFileInfo(fi.symLinkTarget()).fileName() : fi.fileName();
}

// The first block's check (text or not, UTF-16, UTF-8 so far).
TextCheck head_check(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw SourceError(QStringLiteral("the file cannot be opened for reading"));
    return check_text_bytes(f.read(kTextHeadBlock), false);
}

// Whether a UTF-16 file's first character after its byte order mark is U+FEFF again.
bool utf16_mark_after_mark(const QString& path, const TextCheck& check) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(6);
    const qsizetype at = check.bom ? 2 : 0;
    return head.size() >= at + 2 && head.mid(at, 2) == (check.utf16_big_endian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE"));
}

TextSource text_source_of(const QString& path, std::optional<TextEncoding> recorded, const TextCheck& check, bool utf8_only);

// Decides how the file is read: the recorded encoding when there is one, else what the bytes show.
// `utf8_only`: the reader takes nothing but UTF-8 (read_json), so any other encoding goes through a copy.
TextSource text_source(const QString& path, std::optional<TextEncoding> recorded, bool utf8_only = false) {
    TextCheck check;
    if (recorded == TextEncoding::Utf8) {
        // Recorded as UTF-8: only the first block is looked at (read_csv refuses invalid bytes itself).
        check = head_check(path);
        check.encoding = TextEncoding::Utf8;
    } else {
        try {
            check = check_text_file(path);
        } catch (const CoreError& e) {
            throw SourceError(e.message(), e.details());
        }
    }
    return text_source_of(path, recorded, check, utf8_only);
}

// The source `check` (of the file's bytes, or as recorded) gives.
TextSource text_source_of(const QString& path, std::optional<TextEncoding> recorded, const TextCheck& check, bool utf8_only) {
    if (!check.looks_like_text) throw SourceError(QStringLiteral("the file does not look like text"));
    TextSource src;
    src.path = path;
    src.encoding = recorded.value_or(check.encoding);
    src.fully_checked = check.fully_checked;
    src.has_nul = check.has_nul;
    if (!recorded) src.encoding_note = text_encoding_choice_note(check);
    if (src.encoding != TextEncoding::Utf8)
        log_manager_glbl().get_logger().info(QStringLiteral("Reading %1 as %2 (%3)")
                                                 .arg(shown_file_name(path), text_encoding_name(src.encoding),
                                                      recorded ? QStringLiteral("as recorded") : QStringLiteral("detected")));
    // The byte order mark and endianness only when the bytes themselves showed this encoding.
    TextCheck as = check;
    if (check.encoding != src.encoding) {
        as = TextCheck{};
        as.encoding = src.encoding;
    }
    if (utf8_only && src.encoding != TextEncoding::Utf8) {
        copy_as_utf8(src, path, as);
        return src;
    }
    switch (src.encoding) {
    case TextEncoding::Utf8: break;
    case TextEncoding::Utf16:
        // read_csv decodes UTF-16 little-endian itself, every character up to U+FFFF; the scans after the create
        // (fractions, finer times, None) read the same file narrowed to a byte a unit (ScanView), so no copy that
        // grows with the file is written. Big-endian (which its decoder does not take: DuckDB 1.4.4 ends the process
        // on it) and a mark read twice over (the copy's decoder drops the second too) from a UTF-8 copy.
        if (check.encoding == TextEncoding::Utf16 && !as.utf16_big_endian && !utf16_mark_after_mark(path, as)) {
            src.duck_encoding = QStringLiteral("utf-16");
            src.view = ScanView{true, as.bom ? 2 : 0};
            src.utf16 = as;
        } else {
            copy_as_utf8(src, path, as);
        }
        break;
    case TextEncoding::Windows1252:
        if (check.encoding == TextEncoding::Windows1252 && check.fully_checked && !check.has_c1_bytes) {
            src.duck_encoding = QStringLiteral("latin-1");  // equal to Windows-1252 without bytes 0x80-0x9F
        } else {
            TextCheck as1252;
            as1252.encoding = TextEncoding::Windows1252;
            copy_as_utf8(src, path, as1252);
        }
        break;
    default: copy_as_utf8(src, path, as); break;  // read_csv has no decoder for the detected encodings
    }
    return src;
}

// The first line of a text source with more fields than its header (pandas' refusal: it pads a shorter one), read
// with the delimiter given or else the header's.
std::optional<RaggedLine> ragged_line(const TextSource& src, QChar delim) {
    QFile f(src.path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    if (delim.isNull()) {
        const DecodedText head = decode_text_bytes(f.read(kTextHeadBlock), false);
        const QString first = head.text.section(QLatin1Char('\n'), 0, 0);
        delim = delimiter_in_header(first);
        if (delim.isNull()) delim = QLatin1Char(',');
        f.seek(0);
    }
    return find_ragged_line(f, delim, RaggedRows::Longer);
}

// After a read refused for its layout, or whose sniffer gave up: pandas reads a row of fewer fields than the header
// with the missing ones empty (writers that leave trailing empty fields out), where read_csv refuses it, or its
// sniffer gives up on such rows in its sample (or sees one column). When the file has such a row and none of
// more fields (pandas refuses those, and so does the load), `o` pads them (null_padding), with the separator the
// header shows when none was given. Not yet over mixed line breaks or lines of blanks: the copy that mends those
// is read first.
bool short_rows_padded(const TextSource& text, CsvOptions& o) {
    if (o.null_padding) return false;
    const QChar delim = o.delim.isNull() ? first_line_delimiter(text) : o.delim;
    if (delim.isNull()) return false;
    QFile f(text.path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const LineBreaks b = scan_line_breaks(f, delim);
    if (b.mixed() || b.blank_lines || b.quote_open || !f.seek(0)) return false;
    bool shorter = false;
    if (find_ragged_line(f, delim, RaggedRows::Longer, &shorter) || !shorter) return false;
    o.delim = delim;
    o.null_padding = true;
    return true;
}

// DuckDB's parallel reader refuses to pad rows of a file that holds line breaks inside quotes.
bool is_padding_refused_in_parallel(const CoreError& e) {
    return (e.details() + e.message()).contains(QLatin1String("null_padding in conjunction with quoted new lines"));
}

// Column names holding a NUL character (DuckDB keeps them, but no name with a NUL can be used in SQL) lose
// the NUL: the rest of the name stays, a name left empty or equal to another gets pandas' "_1" suffix.
void drop_nul_in_names(ConnLease& lease, const LoadTable& t) {
    const QString ref = t.ref();
    const auto rows = lease.query_rows(
        {QStringLiteral("SELECT replace(column_name, chr(0), ''), contains(column_name, chr(0)) FROM (DESCRIBE %1)").arg(ref), {}});
    bool any = false;
    for (const auto& r : rows) any = any || r[1].as_bool();
    if (!any) return;
    QStringList names, taken;
    for (const auto& r : rows)
        if (!r[1].as_bool()) taken << r[0].as_text().toLower();
    for (size_t i = 0; i < rows.size(); ++i) {
        QString name = rows[i][0].as_text();
        if (rows[i][1].as_bool()) {
            if (name.isEmpty()) name = QStringLiteral("Unnamed: %1").arg(i);
            const QString base = name;
            for (int k = 1; taken.contains(name.toLower()); ++k) name = QStringLiteral("%1_%2").arg(base, QString::number(k));
            taken << name.toLower();
        }
        names << QStringLiteral("#%1 AS %2").arg(QString::number(i + 1), sql::ident(name));
    }
    const LoadTable fixed = t.beside(t.table + QStringLiteral("_n"));
    lease.execute({QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3").arg(fixed.ref(), names.join(QStringLiteral(", ")), ref), {}});
    lease.execute({QStringLiteral("DROP TABLE ") + ref, {}});
    lease.execute({QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(fixed.ref(), sql::ident(t.table)), {}});
}

enum class PandasWide { Signed, Unsigned, Float, Text };

// How pandas' read_csv types a column of texts (missing values NULL, the rows in the file's order by rowid)
// that holds a whole number past int64's range: it parses int64 until a field is not one. A field that is no
// whole number there makes the column float64 (or text, when a field is no float either). One past the range
// (its parse overflows) makes it go on with uint64 from the first row, where a field led by '-' is taken as a
// signed number whatever follows and a missing value is noted: a field neither so led nor a whole number up to
// 2^64 - 1 ends it, float64 again when it is no whole number, text when it is one past 2^64 - 1; through to the
// end, the column is text when a field was led by '-' ("18446744073709551614" beside "-7E-22" or "-5"), or when
// one was missing beside a number past int64, else uint64. `all_whole`: every field is a whole number.
PandasWide pandas_wide_integer_type(ConnLease& lease, const QString& ref, const QString& id, bool& all_whole) {
    const QString whole = QStringLiteral("regexp_full_match(%1, '\\s*[+-]?[0-9]+\\s*')").arg(id);
    const QString value = QStringLiteral("CASE WHEN %1 THEN TRY_CAST(trim(%2, ' \t') AS HUGEINT) END").arg(whole, id);
    const QString negative = QStringLiteral("regexp_matches(%1, '^\\s*-')").arg(id);
    const QString fits_signed = QStringLiteral("coalesce(%1 BETWEEN -9223372036854775808 AND 9223372036854775807, false)").arg(value);
    const QString fits_unsigned = QStringLiteral("coalesce(NOT %1 AND %2 BETWEEN 0 AND 18446744073709551615, false)").arg(negative, value);
    const QString floats = QStringLiteral("coalesce(bool_and(%1 IS NULL OR %2), true)").arg(id, pandas_float_text(id));
    const auto r = lease.query_rows(
        {QStringLiteral("SELECT arg_min(%1, CASE WHEN %2 IS NOT NULL AND NOT %3 THEN rowid END), "
                        "arg_min(%1, CASE WHEN %2 IS NOT NULL AND NOT %4 AND NOT %5 THEN rowid END), "
                        "coalesce(bool_or(%4), false), count(*) > count(%2), coalesce(bool_or(%5 AND %6 > 9223372036854775807), false), %7, "
                        "coalesce(bool_and(%1), true) FROM %8")
             .arg(whole, id, fits_signed, negative, fits_unsigned, value, floats, ref),
         {}});
    if (r.empty() || r[0].size() != 7) return PandasWide::Text;
    const auto& v = r[0];
    all_whole = v[6].as_bool();
    const PandasWide as_float = v[5].as_bool() ? PandasWide::Float : PandasWide::Text;
    if (v[0].is_null()) return PandasWide::Signed;          // every field an int64
    if (!v[0].as_bool()) return as_float;                    // the first that is not one is no whole number
    if (v[1].is_null()) return v[2].as_bool() || (v[3].as_bool() && v[4].as_bool()) ? PandasWide::Text : PandasWide::Unsigned;
    return v[1].as_bool() ? PandasWide::Text : as_float;  // past 2^64 - 1, or no whole number
}

// Numbers a float64 would lose digits of keep them: whole numbers beyond 64 bits (a CSV's HUGEINT) become
// UBIGINT when every value fits it, else exact text. Decimals (Parquet's, as databases and big-data tools write
// them, DECIMAL(38,0) for their 128-bit integers) are numbers the steps sum: whole ones int64 when every value
// fits it (uint64 when that fits), others float64, exact when every value has at most 15 significant digits; a
// column past that is float64 all the same, its rounding told. Each change is told in `notices`, for the
// activity log.
void keep_exact_numbers(ConnLease& lease, const LoadTable& t, QStringList& notices, const std::function<bool()>& interrupted,
                        const QStringList& integer_texts = {}) {
    // The frame's own description first (no catalog query, whose first read costs milliseconds).
    bool any = !integer_texts.isEmpty();
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database))
        any = any || c.type == DUCKDB_TYPE_HUGEINT || c.type == DUCKDB_TYPE_UHUGEINT || c.type == DUCKDB_TYPE_BIGNUM ||
              c.type == DUCKDB_TYPE_DECIMAL;
    if (!any) return;
    const auto cols = lease.query_rows(
        {QStringLiteral("SELECT column_name, data_type, numeric_precision, numeric_scale FROM duckdb_columns() WHERE database_name = %1 "
                        "AND schema_name = 'frames' AND table_name = $1 ORDER BY column_index")
             .arg(t.database.isEmpty() ? QStringLiteral("current_database()") : sql::literal(t.database)),
         {Value::from_text(t.table)}});
    const QString ref = t.ref();
    const bool ordered = integer_texts.isEmpty() || !has_rowid_column(table_columns(lease, t));
    for (const auto& c : cols) {
        const QString name = c[0].as_text(), type = c[1].as_text();
        const QString id = sql::ident(name);
        QString to;
        const bool texts = integer_texts.contains(name) && type == QLatin1String("VARCHAR");
        if (texts && ordered) {
            bool all_whole = true;
            const PandasWide kind = pandas_wide_integer_type(lease, ref, id, all_whole);
            if (kind == PandasWide::Text) {
                notices << (all_whole ? QStringLiteral("Column %1 holds whole numbers wider than 64 bits: kept as text, so no digit is lost.")
                                      : QStringLiteral("Column %1 holds whole numbers past the 64-bit integers' range beside other numbers: kept "
                                                       "as text, as pandas reads it, so no digit is lost."))
                               .arg(name);
                continue;
            }
            if (kind == PandasWide::Unsigned)
                notices << QStringLiteral("Column %1 holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.").arg(name);
            to = kind == PandasWide::Signed ? QStringLiteral("BIGINT") : kind == PandasWide::Unsigned ? QStringLiteral("UBIGINT") : QStringLiteral("DOUBLE");
            const QString from = kind == PandasWide::Float ? QStringLiteral("ltrim(trim(%1, ' \t'), '+')").arg(id) : QStringLiteral("trim(%1)").arg(id);
            lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING CAST(%4 AS %3)").arg(ref, id, to, from), {}},
                          interrupted);
            continue;
        }
        if (texts) {
            // Whole numbers written otherwise ("1e19", "2.0") are floats after all.
            const auto plain = lease.query_rows(
                {QStringLiteral("SELECT coalesce(bool_and(regexp_full_match(trim(%1), '[+-]?[0-9]+')), true) FROM %2").arg(id, ref), {}});
            if (plain.empty() || !plain[0][0].as_bool()) {
                lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE DOUBLE USING CAST(%2 AS DOUBLE)").arg(ref, id), {}},
                              interrupted);
                continue;
            }
        }
        if (texts || type == QLatin1String("HUGEINT") || type == QLatin1String("UHUGEINT") || type == QLatin1String("BIGNUM")) {
            const QString test = texts ? QStringLiteral("bool_and(try_cast(trim(%1) AS UBIGINT) IS NOT NULL)")
                                       : QStringLiteral("min(%1) >= 0 AND max(%1) <= 18446744073709551615");
            const auto range = lease.query_rows({QStringLiteral("SELECT coalesce(%1, true) FROM %2").arg(test.arg(id), ref), {}});
            const bool fits = !range.empty() && range[0][0].as_bool();
            to = fits ? QStringLiteral("UBIGINT") : QStringLiteral("VARCHAR");
            if (!fits && texts) to.clear();  // stays text
            notices << (fits ? QStringLiteral("Column %1 holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.")
                             : QStringLiteral("Column %1 holds whole numbers wider than 64 bits: kept as text, so no digit is lost."))
                           .arg(name);
        } else if (type.startsWith(QLatin1String("DECIMAL")) && !c[3].is_null() && c[3].as_int() == 0) {
            // Whole numbers: the narrowest 64-bit integer every value fits, else float64 with its rounding told.
            const auto range = lease.query_rows(
                {QStringLiteral("SELECT coalesce(min(%1) >= -9223372036854775808 AND max(%1) <= 9223372036854775807, true), "
                                "coalesce(min(%1) >= 0 AND max(%1) <= 18446744073709551615, true) FROM %2")
                     .arg(id, ref),
                 {}});
            const bool signed_fits = !range.empty() && range[0][0].as_bool(), unsigned_fits = !range.empty() && range[0][1].as_bool();
            to = signed_fits ? QStringLiteral("BIGINT") : unsigned_fits ? QStringLiteral("UBIGINT") : QStringLiteral("DOUBLE");
            if (unsigned_fits && !signed_fits)
                notices << QStringLiteral("Column %1 (%2) holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.")
                               .arg(name, type);
            else if (!signed_fits)
                notices << QStringLiteral("Column %1 (%2) holds whole numbers wider than 64 bits: read as floats, rounded to about 16 significant digits.")
                               .arg(name, type);
        } else if (type.startsWith(QLatin1String("DECIMAL")) && !c[2].is_null() && c[2].as_int() > 15) {
            // Significant digits of each value's text (sign, point, leading and trailing zeros aside): a double
            // holds 15 exactly, and its shortest text is then the decimal's.
            const auto digits = lease.query_rows(
                {QStringLiteral("SELECT coalesce(max(length(trim(replace(ltrim(CAST(%1 AS VARCHAR), '-'), '.', ''), '0'))), 0) FROM %2")
                     .arg(id, ref),
                 {}});
            const qint64 most = digits.empty() ? 0 : digits[0][0].as_int();
            to = QStringLiteral("DOUBLE");
            if (most > 15)
                notices << QStringLiteral("Column %1 (%2) holds decimals of up to %3 significant digits, more than a float keeps: "
                                          "read as floats, rounded to about 16 significant digits.")
                               .arg(name, type, QString::number(most));
        } else {
            continue;
        }
        if (to.isEmpty()) continue;
        const QString from = texts ? QStringLiteral("trim(%1)").arg(id) : id;
        lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING CAST(%4 AS %3)").arg(ref, id, to, from), {}},
                      interrupted);
    }
}

QString text_reread(const TextSource& text, const CsvOptions& o, SqlQuery& q);

// Float columns pandas may read otherwise than as floats, for a whole number at or beyond 2^63 in them:
// read_csv takes integers wider than BIGINT as DOUBLE. pandas tries int64, and only when the first field that
// is not one is such a number (its int64 parse overflows) does it go on with uint64 and perhaps keep the texts
// (`pandas_wide_integer_type`): a column is read again as text, so none loses a digit, when its first value (in
// the file's order) that is no whole number inside int64's range is a whole float at or past 2^63 and its text
// in the file is a whole number (not "1e19", not "6.02e23": a column of such floats is read once). DuckDB's
// statistics of the new table (one row read) rule out the columns whose values all lie inside the 64-bit range;
// only the rest are scanned, and the file is read up to that row alone. A column named rowid hides the rows'
// order: then only columns of whole numbers alone.
QStringList wide_integer_columns(ConnLease& lease, const LoadTable& t, const TextSource& text, const CsvOptions& o) {
    const std::vector<TableColumn> cols = describe_frame_table(lease, t.table, t.database);
    QStringList doubles, names;
    for (size_t i = 0; i < cols.size(); ++i) {
        names << cols[i].name;
        if (cols[i].type == DUCKDB_TYPE_DOUBLE) doubles << cols[i].name;
    }
    if (doubles.isEmpty()) return {};
    {
        const std::vector<QString> r = column_stats(lease, t, doubles);
        QStringList open;
        for (qsizetype i = 0; i < doubles.size(); ++i)
            if (!stats_below_2p63(r[size_t(i)])) open << doubles[i];
        doubles = open;
    }
    if (doubles.isEmpty()) return {};
    QStringList tests;
    const bool ordered = !has_rowid_column(names);
    // A CASE in the aggregate and no FILTER: each FILTER holds a chunk of every column read (quadratic in the
    // columns, gigabytes for a few hundred). rowid is unique: no ties. The test is a chain of WHENs, not
    // NOT (a AND b AND c), whose bind cost 4-6 times as much.
    for (const QString& d : doubles) {
        const QString id = sql::ident(d);
        if (ordered) {
            const QString odd_row = QStringLiteral("CASE WHEN NOT isfinite(%1) THEN rowid WHEN %1 <> trunc(%1) THEN rowid "
                                                   "WHEN abs(%1) >= 9223372036854775808.0 THEN rowid END")
                                        .arg(id);
            tests << QStringLiteral("coalesce(abs(arg_min(%1, %2)) BETWEEN 9223372036854775808.0 AND 1.7976931348623157e308, false)")
                         .arg(id, odd_row)
                  << QStringLiteral("min(%1)").arg(odd_row);
        } else {
            tests << QStringLiteral("coalesce(bool_and(isfinite(%1) AND %1 = trunc(%1)) AND max(abs(%1)) >= 9223372036854775808.0, false)").arg(id);
        }
    }
    // A few columns a statement: the bind of one statement over all of them grows with their square (4 000
    // columns: 72 s).
    const qsizetype per = ordered ? 2 : 1;
    const std::vector<Value> r = select_in_batches(lease, tests, per * 32, [&](const QString& select, qsizetype, qsizetype) {
        return QStringLiteral("SELECT %1 FROM %2").arg(select, t.ref());
    });
    QStringList out;
    for (qsizetype i = 0; i < doubles.size(); ++i) {
        if (!r[size_t(per * i)].as_bool()) continue;
        if (ordered) {
            // That value's text, the file read up to its row.
            SqlQuery q;
            const QString read = text_reread(text, o, q);
            q.text = QStringLiteral("SELECT coalesce(regexp_full_match(#%1, '\\s*[+-]?[0-9]+\\s*'), false) FROM %2) LIMIT 1 OFFSET %3")
                         .arg(QString::number(names.indexOf(doubles[i]) + 1), read, QString::number(r[size_t(per * i + 1)].as_int()));
            try {
                const auto w = lease.query_rows(q);
                if (!w.empty() && !w[0].empty() && !w[0][0].as_bool()) continue;
            } catch (const InterruptedError&) {
                throw;
            } catch (const CoreError&) {
                // Read again as text all the same: the texts then decide.
            }
        }
        out << doubles[i];
    }
    return out;
}

bool file_may_hold_number_past_double(const QString& path, const ScanView& view);

// Float columns holding a number past the double's range ("1e400", "-2e308"), with the first such text: read_csv
// reads it as an infinity, where pandas' parse overflows and it keeps the column's texts (and the exported code,
// pinned to float64, stopped on them). DuckDB's statistics of the new table (one row read) leave only the
// columns holding an infinity or NaN; then the file's bytes, where such a number must show as an exponent of
// three digits or a long run of digits; only then their texts in the file (one read of it as texts), since
// pandas' own spellings of infinity ("inf", "-Infinity") are floats to it as well.
std::vector<std::pair<QString, QString>> floats_past_double_range(ConnLease& lease, const LoadTable& t, const TextSource& text,
                                                                  const CsvOptions& o) {
    const std::vector<TableColumn> cols = describe_frame_table(lease, t.table, t.database);
    std::vector<std::pair<int, QString>> doubles;  // position in the file (from 1), name
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].type == DUCKDB_TYPE_DOUBLE) doubles.emplace_back(int(i) + 1, cols[i].name);
    if (doubles.empty()) return {};
    {
        QStringList names;
        for (const auto& d : doubles) names << d.second;
        const std::vector<QString> r = column_stats(lease, t, names);
        // A column of missing values alone shows "[Min: inf, Max: -inf]".
        static const QRegularExpression open(QStringLiteral("^\\[Min: (-inf|nan), |^\\[Min: [^,]*, Max: (inf|nan)\\]"));
        decltype(doubles) left;
        for (size_t i = 0; i < doubles.size(); ++i)
            if (r[i].isEmpty() || open.match(r[i]).hasMatch()) left.push_back(doubles[i]);
        doubles = left;
    }
    // A file of floats with an infinity ("inf") read twice took 2x its load; the bytes rule most out at once.
    if (doubles.empty() || !file_may_hold_number_past_double(text.path, text.view)) return {};
    SqlQuery q;
    const QString read = text_reread(text, o, q);
    QStringList sel;
    for (const auto& d : doubles) {
        const QString id = QStringLiteral("#%1").arg(d.first);
        // The cast first: the pattern is then matched on the infinities alone. Nested WHENs, not an AND: DuckDB's
        // bind of 600 such conjunctions in one statement took 4-8 s, the nested form 0.4 s.
        sel << QStringLiteral("min(CASE WHEN isinf(TRY_CAST(ltrim(trim(%1, ' \t'), '+') AS DOUBLE)) THEN CASE WHEN regexp_matches(%1, %2) "
                              "THEN trim(%1, ' \t') END END)")
                   .arg(id, QLatin1String(kPandasFloat));
    }
    q.text = QStringLiteral("SELECT %1 FROM %2)").arg(sel.join(QStringLiteral(", ")), read);
    std::vector<std::pair<QString, QString>> out;
    const auto r = lease.query_rows(q);
    for (size_t i = 0; !r.empty() && r[0].size() == doubles.size() && i < doubles.size(); ++i)
        if (!r[0][i].is_null()) out.emplace_back(doubles[i].second, r[0][i].as_text());
    return out;
}

// The search for fractions that rides on the whole file's check (CsvFractionPieces), every column of the
// header line watched, split at `delim` when given, else at the separator the header line shows most of (the
// answer stands only when read_csv split the file at the same one). Null when the first block holds no break.
struct FractionsInCheck {
    char delim = ',';
    std::unique_ptr<detail::CsvFractionPieces> scan;
    PieceSearch search;
    std::optional<detail::CsvNumberFields> found;  // once the check read the whole file
    // The header's names as read_csv names them, where that is plain (each of printable ASCII without quotes or
    // blanks at either end, no two alike in any case); else empty.
    QStringList names;
    // Columns given to read_csv as text from the pieces scanned so far (`coded` fields), by their place.
    std::vector<bool> taken;
    // The first piece scanned (or the check over): a column of codes shows in its first rows, and the read waits
    // that long (a piece of 256 KiB, well under a millisecond) to read it as text from the start.
    std::mutex first_lock;
    std::condition_variable first_done;
    bool first_seen = false;
    void first_piece_seen() {
        {
            const std::lock_guard<std::mutex> hold(first_lock);
            first_seen = true;
        }
        first_done.notify_all();
    }
    void wait_first_piece() {
        std::unique_lock<std::mutex> hold(first_lock);
        first_done.wait_for(hold, std::chrono::milliseconds(50), [this] { return first_seen; });
    }
    // Called on the scan's thread when a piece finds the first coded field, while set.
    std::mutex hook_lock;
    std::function<void()> on_coded;
    void set_on_coded(std::function<void()> f) {
        const std::lock_guard<std::mutex> hold(hook_lock);
        on_coded = std::move(f);
    }
    // Whether a piece found a coded field in a column outside `given` (by place).
    bool coded_beyond(const std::vector<bool>& given) const {
        if (!scan->coded_found()) return false;
        const std::vector<bool> coded = scan->coded_so_far();
        for (size_t i = 0; i < coded.size(); ++i)
            if (coded[i] && (i >= given.size() || !given[i])) return true;
        return false;
    }
    // Columns where a piece found a coded field that no read has been given as text yet.
    bool coded_pending() const {
        if (names.isEmpty() || !scan->coded_found()) return false;
        const std::vector<bool> coded = scan->coded_so_far();
        for (size_t i = 0; i < coded.size() && i < taken.size(); ++i)
            if (coded[i] && !taken[i]) return true;
        return false;
    }
};

// The header line's names where read_csv gives them as they stand (see FractionsInCheck::names).
QStringList plain_header_names(QByteArray line, char delim) {
    if (line.endsWith('\r')) line.chop(1);
    QStringList out;
    QSet<QString> seen;
    for (const QByteArray& field : line.split(delim)) {
        if (field.isEmpty() || field.front() == ' ' || field.back() == ' ') return {};
        for (const char c : field)
            if (c < 0x20 || c > 0x7E || c == '"') return {};
        const QString name = QString::fromLatin1(field);
        if (seen.contains(name.toLower())) return {};
        seen.insert(name.toLower());
        out << name;
    }
    return out;
}

std::unique_ptr<FractionsInCheck> fractions_in_check(const QString& path, QChar delim) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray line = f.read(kTextHeadBlock);
    const qsizetype end = line.indexOf('\n');
    if (end < 0) return {};
    line.truncate(end);
    if (delim.isNull()) delim = delimiter_in_header(QString::fromUtf8(line));
    if (delim.isNull()) delim = QLatin1Char(',');
    if (delim.unicode() > 0x7F) return {};
    auto out = std::make_unique<FractionsInCheck>();
    out->delim = static_cast<char>(delim.unicode());
    out->scan = std::make_unique<detail::CsvFractionPieces>(f.size(), out->delim,
                                                            std::vector<bool>(static_cast<size_t>(line.count(out->delim)) + 1, true));
    out->names = plain_header_names(line, out->delim);
    out->taken.assign(static_cast<size_t>(out->names.size()), false);
    out->search.visit = [f = out.get()](int fd, char* buf, qint64 have, std::size_t piece) {
        const bool coded_before = f->scan->coded_found();
        f->scan->piece(fd, buf, have, piece);
        if (piece == 0) f->first_piece_seen();
        if (!coded_before && f->scan->coded_found()) {
            const std::lock_guard<std::mutex> hold(f->hook_lock);
            if (f->on_coded) f->on_coded();
        }
    };
    return out;
}

// Number and boolean columns whose texts pandas reads otherwise. `floats`: typed whole from the sniffer's rows
// (its first 20 480) where a later field holds a fraction or an exponent ("38.71", "1e3"): read_csv rounded
// those into the integers, where pandas reads the column as float64; read again as DOUBLE. `texts`: a field
// anywhere is a number with a radix prefix ("0x1F", "0b101") or digit groups ("1_000", in a float column
// too), which DuckDB's number casts read and pandas keeps as text; read again as VARCHAR. `words`: boolean
// columns with a field other than pandas' True/False words (and its missing-value words): DuckDB's reader
// takes "yes", "t", "0" for booleans too, and the exported code reads them so (`true_values`); told in the
// activity log. A byte scan of the file (`csv_fields_with_fraction`) tells all three; a file without number or
// boolean columns needs none, one the sniffer saw whole no floats. UTF-16 is scanned in its UTF-8 copy, as
// read_csv reads it. Date columns go to `texts` too where a field is not an ISO date (a date-time column: not an
// ISO date-time; a zoned one: not an ISO date-time with a zone; `CsvNumberFields`), at any row: DuckDB's casts
// read "infinity", "epoch", a date-time into a date, a date among date-times, BC dates and zoned date-times
// beside unzoned ones, which pandas keeps as text.
// `zoned`: TIMESTAMP columns whose every field is a zoned ISO date-time, read again as such (DuckDB's sniffer
// over the whole file took zoned values first seen after many blanks for unzoned ones).
// `zeros`: integer or float columns with a number written with leading zeros at any row ("007" past the sample,
// "-01" that the sniffer takes for a number): read again as VARCHAR and told, as such a column is when its
// sniffer keeps the text.
struct LateNumberColumns {
    QStringList floats, texts;
    QStringList words;  // boolean columns holding words pandas reads as text ("yes", "t"), told, kept
    QStringList zeros, zoned;
};
LateNumberColumns late_fraction_columns(ConnLease& lease, const LoadTable& t, const TextSource& text, const CsvOptions& o, QChar delim,
                                        const std::function<bool()>& interrupted, const detail::CsvNumberFields* known = nullptr) {
    if (delim.isNull() || delim.unicode() > 0x7F) return {};
    const std::vector<TableColumn> cols = describe_frame_table(lease, t.table, t.database);
    std::vector<bool> watched(cols.size(), false);
    bool any = false;
    for (size_t i = 0; i < cols.size(); ++i) {
        switch (cols[i].type) {
        case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER: case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_HUGEINT: case DUCKDB_TYPE_UTINYINT: case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER:
        case DUCKDB_TYPE_UBIGINT: case DUCKDB_TYPE_UHUGEINT:
            watched[i] = !o.text_columns.contains(cols[i].name);
            any = any || watched[i];
            break;
        case DUCKDB_TYPE_BOOLEAN: case DUCKDB_TYPE_DOUBLE: case DUCKDB_TYPE_DATE: case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_TZ: watched[i] = any = true; break;
        default: break;
        }
    }
    if (!any) return {};
    const detail::CsvNumberFields found = known && known->fraction.size() >= cols.size() ? *known
                                              : csv_fields_with_fraction(text.path, static_cast<char>(delim.unicode()), watched, interrupted, text.view);
    LateNumberColumns out;
    for (size_t i = 0; i < cols.size() && i < found.fraction.size(); ++i) {
        if (!watched[i]) continue;
        if (cols[i].type == DUCKDB_TYPE_DATE || cols[i].type == DUCKDB_TYPE_TIMESTAMP || cols[i].type == DUCKDB_TYPE_TIMESTAMP_TZ) {
            const std::vector<bool>& broken = cols[i].type == DUCKDB_TYPE_DATE        ? found.not_date
                                              : cols[i].type == DUCKDB_TYPE_TIMESTAMP ? found.not_date_time
                                                                                      : found.not_zoned;
            if (cols[i].type == DUCKDB_TYPE_TIMESTAMP && broken[i] && !found.not_zoned[i]) out.zoned << cols[i].name;
            else if (broken[i]) out.texts << cols[i].name;
        } else if (cols[i].type == DUCKDB_TYPE_BOOLEAN) {
            if (found.other_words[i]) out.words << cols[i].name;
        } else if (found.prefixed[i]) {  // of an integer or float column
            out.texts << cols[i].name;
        } else if (found.leading_zero[i]) {
            out.zeros << cols[i].name;
        } else if (found.fraction[i] && !o.full_sample && cols[i].type != DUCKDB_TYPE_DOUBLE) {
            out.floats << cols[i].name;
        }
    }
    if (!out.floats.isEmpty()) log_manager_glbl().get_logger().info(QStringLiteral("Columns whole in the first rows with fractions further down, read as floats: %1").arg(out.floats.join(QStringLiteral(", "))));
    return out;
}

// Columns read again as text for their leading zeros (LateNumberColumns::zeros), each with its least such value,
// for the activity log's word on them.
std::vector<std::pair<QString, QString>> zero_led_examples(ConnLease& lease, const LoadTable& t, const QStringList& columns) {
    std::vector<std::pair<QString, QString>> out;
    if (columns.isEmpty()) return out;
    QStringList sel;
    for (const QString& c : columns)
        sel << QStringLiteral("min(CASE WHEN regexp_matches(%1, %2) THEN %1 END)").arg(sql::ident(c), QLatin1String(kLeadingZeroNumber));
    const auto r = lease.query_rows({QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), t.ref()), {}});
    for (qsizetype i = 0; !r.empty() && r[0].size() == size_t(columns.size()) && i < columns.size(); ++i)
        if (!r[0][size_t(i)].is_null()) out.emplace_back(columns[i], r[0][size_t(i)].as_text());
    return out;
}

// After a read `o` gave that failed converting a value: the columns its sniffer typed as numbers (but those
// already read as text) where a field holds a radix prefix or digit groups, the byte scan's `prefixed`. The
// sniffer takes "0X10" for an integer and, once a later "3e+13" or "1.5" makes the column DOUBLE, never tries
// it again as one; DuckDB's float cast refuses it, so the read fails before the scan of the made table (late_
// fraction_columns) could make the column text. pandas keeps such a column as text whatever else it holds.
QStringList coded_number_columns(ConnLease& lease, const QString& path, const CsvOptions& o, const std::function<bool()>& interrupted,
                                 const ScanView& view) {
    const SqlQuery q = sniff_query(path, o, QStringLiteral("Delimiter, c.name, c.type"), o.every_missing_word);
    std::vector<std::vector<Value>> rows;
    try {
        rows = lease.query_rows(q);
    } catch (const CoreError&) {
        return {};
    }
    if (rows.empty() || rows[0].size() != 3) return {};
    const QString delim = rows[0][0].as_text();
    if (delim.size() != 1 || delim[0].unicode() > 0x7F) return {};
    QStringList names;
    std::vector<bool> watched;
    for (const auto& r : rows) {
        const duckdb_type type = sniffed_type(r[2].as_text());
        names << r[1].as_text();
        watched.push_back((type == DUCKDB_TYPE_BIGINT || type == DUCKDB_TYPE_DOUBLE) && !o.text_columns.contains(names.back()));
    }
    const detail::CsvNumberFields found = csv_fields_with_fraction(path, static_cast<char>(delim[0].unicode()), watched, interrupted, view);
    QStringList out;
    for (qsizetype i = 0; i < names.size(); ++i)
        if (watched[size_t(i)] && size_t(i) < found.prefixed.size() && found.prefixed[size_t(i)]) out << names[i];
    return out;
}

// Whether the file's bytes hold a match: read in pieces (kFilePiece) on several threads, each piece searched
// from the match's first byte `first` (memchr) and read on by `length` less one into the next; `matches` is
// asked at each such byte with `length` bytes there. One thread took as long as two thirds of read_csv's create
// (250 ms at 5M rows).
bool file_holds_match(const QString& path, char first, qint64 length, const std::function<bool(const char*)>& matches,
                      const ScanView& view = {}) {
    QFile f(path);
    if (length <= 0 || !f.open(QIODevice::ReadOnly)) return false;
    const qint64 n = view.units(f.size());
    if (n < length) return false;
    const int fd = f.handle();
    constexpr qint64 kPiece = kFilePiece;
    const qint64 span = kPiece + length - 1;
    const std::size_t pieces = static_cast<std::size_t>((n + kPiece - 1) / kPiece), threads = 16;
    std::vector<PieceBuffer> bufs;
    bufs.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) bufs.emplace_back(span);
    std::atomic<bool> found{false};
    run_pieces(pieces, threads, [&](std::size_t i, std::size_t worker) {
        char* buf = bufs[worker].data();
        if (!buf) return true;
        const qint64 begin = static_cast<qint64>(i) * kPiece;
        const qint64 got = view.read(fd, buf, std::min(span, n - begin), begin);
        for (qint64 at = 0; at + length <= got;) {
            const void* hit = std::memchr(buf + at, first, static_cast<size_t>(got - length + 1 - at));
            if (!hit) break;
            at = static_cast<const char*>(hit) - buf;
            if (matches(buf + at)) {
                found = true;
                return false;  // the other pieces need not be read
            }
            ++at;
        }
        return true;
    });
    return found;
}

// Whether the bytes may hold a number past the double's range (1.8e308): its text has an exponent of three digits
// or more ("e400", "E+999"; "e-310" or a word "e100" too, whose false alarms cost a read of the texts only), or a
// run of 200 digits or more (past 1e308 with an exponent under 100), which holds two whole 64-byte blocks of
// digits. Read in pieces on several threads, each read on into the next, as file_holds_match reads; the
// exponents are found by memchr, the blocks looked at up to their first other byte (a byte loop over every
// byte took 20 ms of a 16 MB file).
bool file_may_hold_number_past_double(const QString& path, const ScanView& view) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return true;
    constexpr qint64 kBlock = 64, kOn = 4 * kBlock;
    const qint64 n = view.units(f.size());
    const int fd = f.handle();
    const qint64 span = kFilePiece + kOn;
    const std::size_t pieces = static_cast<std::size_t>((n + kFilePiece - 1) / kFilePiece), threads = 16;
    std::vector<PieceBuffer> bufs;
    bufs.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) bufs.emplace_back(span);
    std::atomic<bool> found{false};
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    run_pieces(pieces, threads, [&](std::size_t i, std::size_t worker) {
        char* buf = bufs[worker].data();
        const qint64 begin = static_cast<qint64>(i) * kFilePiece;
        const qint64 got = buf ? view.read(fd, buf, std::min(span, n - begin), begin) : -1;
        if (got < 0) {
            found = true;  // unread: the texts decide
            return false;
        }
        const qint64 own = std::min(got, kFilePiece);
        for (const char e : {'e', 'E'}) {
            for (qint64 at = 0; at < own;) {
                const void* hit = std::memchr(buf + at, e, static_cast<size_t>(own - at));
                if (!hit) break;
                qint64 k = static_cast<const char*>(hit) - buf + 1;
                if (k < got && (buf[k] == '+' || buf[k] == '-')) ++k;
                if (k + 2 < got && digit(buf[k]) && digit(buf[k + 1]) && digit(buf[k + 2])) {
                    found = true;
                    return false;
                }
                at = static_cast<const char*>(hit) - buf + 1;
            }
        }
        bool last_whole = false;
        for (qint64 b = 0; b + kBlock <= got; b += kBlock) {
            qint64 k = 0;
            while (k < kBlock && digit(buf[b + k])) ++k;
            const bool whole = k == kBlock;
            if (whole && last_whole) {
                found = true;
                return false;
            }
            last_whole = whole;
        }
        return !found;
    });
    return found;
}

bool file_holds(const QString& path, const QByteArray& word, const ScanView& view = {}) {
    if (word.isEmpty()) return false;
    return file_holds_match(path, word[0], word.size(), [&word](const char* at) {
        return std::memcmp(at, word.constData(), static_cast<size_t>(word.size())) == 0;
    }, view);
}

// The activity log's word for a column whose times were cut to the microsecond (the frame's unit), with one of
// its values as the file gives it.
QString finer_times_notice(const QString& column, qint64 count, const QString& example) {
    return QStringLiteral("Column %1 holds times finer than a microsecond (%2 %3, such as %4): read to the microsecond, "
                          "the digits past it dropped.")
        .arg(column, QString::number(count), count == 1 ? QStringLiteral("value") : QStringLiteral("values"), example);
}

// Whether a text file's bytes hold a time with more than six fraction digits (finer_time_at).
bool file_holds_finer_times(const QString& path, const ScanView& view) {
    return file_holds_match(path, ':', kFinerTimeBytes, finer_time_at, view);
}

// The file read again with every field as text, as `o` read it (its separator, line length and encoding); `q`
// takes the path and the separator as its parameters.
QString text_reread(const TextSource& text, const CsvOptions& o, SqlQuery& q) {
    QString read = QStringLiteral("read_csv($1, header=true, quote='\"', escape='\"', skip=0, comment='', all_varchar=true, nullstr=['']");
    q.params = {Value::from_text(text.path)};
    if (!o.delim.isNull()) {
        read += QStringLiteral(", delim=$2");
        q.params.push_back(Value::from_text(QString(o.delim)));
    }
    if (o.long_lines) read += QStringLiteral(", max_line_size=%1").arg(kMaxLineBytes);
    if (!o.encoding.isEmpty()) read += QStringLiteral(", encoding=%1").arg(sql::literal(o.encoding));
    return read + padding_options(o);
}

// Timestamp columns of a text file whose times read_csv cut to the microsecond: a time of more than six
// fraction digits with one past the sixth not zero. Only a file whose bytes hold such a time is read again,
// as texts, for the count; each such column is told in `notices` with its count and a value. `holds`: whether
// the bytes hold one, when the whole file's check beside the create searched them already.
void tell_finer_times(ConnLease& lease, const TextSource& text, const CsvOptions& o, const LoadTable& t, QStringList& notices,
                      std::optional<bool> holds = {}) {
    std::vector<std::pair<int, QString>> times;
    int index = 0;
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database)) {
        ++index;
        if (c.type == DUCKDB_TYPE_TIMESTAMP || c.type == DUCKDB_TYPE_TIMESTAMP_TZ) times.emplace_back(index, c.name);
    }
    if (times.empty() || !(holds ? *holds : file_holds_finer_times(text.path, text.view))) return;
    SqlQuery q;
    const QString read = text_reread(text, o, q);
    const QString finer = QStringLiteral("regexp_matches(#%1, ':[0-9][0-9]\\.[0-9]{6}[0-9]*[1-9]')");
    QStringList sel;
    for (const auto& [i, name] : times)
        sel << QStringLiteral("count_if(%1), min(CASE WHEN %1 THEN trim(#%2) END)").arg(finer.arg(i), QString::number(i));
    q.text = QStringLiteral("SELECT %1 FROM %2)").arg(sel.join(QStringLiteral(", ")), read);
    try {
        const auto rows = lease.query_rows(q);
        if (rows.empty() || rows[0].size() != 2 * times.size()) return;
        for (size_t k = 0; k < times.size(); ++k)
            if (const qint64 n = rows[0][2 * k].as_int(); n > 0) notices << finer_times_notice(times[k].second, n, rows[0][2 * k + 1].as_text());
    } catch (const CoreError&) {
        // Only a notice: the load itself succeeded.
    }
}

// Columns where the word None, a value for pandas 1.5, was read as a missing value (pandas 2's list, which the
// readers and exported code share): told in `notices` with the count. The file is read again, as texts, only
// when its bytes hold the word (`holds_none`: the answer for `text.path`, when already known).
void tell_none_as_missing(ConnLease& lease, const TextSource& text, const CsvOptions& o, const QStringList& cols,
                          QStringList& notices, const std::function<bool()>& interrupted, std::optional<bool> holds_none = {}) {
    if (cols.isEmpty()) return;
    if (!(holds_none ? *holds_none : file_holds(text.path, QByteArrayLiteral("None"), text.view))) return;
    SqlQuery q;
    const QString read = text_reread(text, o, q);
    QStringList counts;
    // count_if, not count(*) FILTER: each FILTER holds a chunk of every column read, which over thousands of
    // columns grew past 18 GB.
    for (int i = 0; i < cols.size(); ++i) counts << QStringLiteral("count_if(trim(#%1) = 'None')").arg(i + 1);
    q.text = QStringLiteral("SELECT %1 FROM %2)").arg(counts.join(QStringLiteral(", ")), read);
    try {
        const auto rows = lease.query_rows(q);
        if (rows.empty() || rows[0].size() != size_t(cols.size())) return;
        for (int i = 0; i < cols.size(); ++i)
            if (const qint64 n = rows[0][size_t(i)].as_int(); n > 0)
                notices << QStringLiteral("Column %1: the word None was read as a missing value (%2 %3), as pandas 2 reads it; "
                                          "pandas 1.5 keeps it as text.")
                               .arg(cols[i], QString::number(n), n == 1 ? QStringLiteral("cell") : QStringLiteral("cells"));
    } catch (const CoreError&) {
        // Only a notice: the load itself succeeded.
    }
    Q_UNUSED(interrupted);
}

// How a Parquet file's decimals and finer timestamps become the frame's kinds, decided from the file's schema
// before its create and cast in the create's select list: an ALTER COLUMN of the made table rewrote it whole
// (13 s of a 20M-row DECIMAL(38,0) load against 1.3 s for the whole create with the cast).
struct ParquetCasts {
    struct Cast {
        QString name, type;  // type: as the file's column is described ("DECIMAL(38,0)")
        QString to;          // BIGINT, UBIGINT, DOUBLE or TIMESTAMP
        bool range_open = false;  // a whole decimal past 18 digits taken as BIGINT until a value says otherwise
    };
    std::vector<Cast> casts;
    QStringList long_decimals;  // decimals of more than 15 digits with a fraction: their digits counted for the notice
    QStringList fine_times;     // nanosecond timestamps: the values past the microsecond counted for the notice
    bool ranged = false;        // the open ranges were read from the file

    QString select() const {
        QStringList r;
        for (const Cast& c : casts) r << QStringLiteral("CAST(%1 AS %2) AS %1").arg(sql::ident(c.name), c.to);
        return r.isEmpty() ? QStringLiteral("*") : QStringLiteral("* REPLACE (%1)").arg(r.join(QStringLiteral(", ")));
    }
    bool any_open() const {
        return std::any_of(casts.begin(), casts.end(), [](const Cast& c) { return c.range_open; });
    }
};

// The casts a Parquet file's columns need, from its schema alone (the reader bound, nothing read past the
// footer). A schema that cannot be read gives none: the create names what is wrong with the file, and the
// made table's columns are converted as before.
ParquetCasts parquet_casts(ConnLease& lease, const QString& path) {
    ParquetCasts out;
    try {
        Prepared p;
        prepare_bound(lease.raw(), SqlQuery{QStringLiteral("SELECT * FROM read_parquet(%1)").arg(sql::literal(path)), {}}, p);
        const idx_t n = duckdb_prepared_statement_column_count(p.s);
        for (idx_t i = 0; i < n; ++i) {
            LogicalType t(duckdb_prepared_statement_column_logical_type(p.s, i));
            const QString name = QString::fromUtf8(duckdb_prepared_statement_column_name(p.s, i));
            const duckdb_type id = duckdb_get_type_id(t.t);
            if (id == DUCKDB_TYPE_DECIMAL) {
                const int width = duckdb_decimal_width(t.t), scale = duckdb_decimal_scale(t.t);
                const QString type = QStringLiteral("DECIMAL(%1,%2)").arg(QString::number(width), QString::number(scale));
                if (scale == 0) {
                    // Up to 18 digits every value is an int64; past that the values decide.
                    out.casts.push_back({name, type, QStringLiteral("BIGINT"), width > 18});
                } else {
                    out.casts.push_back({name, type, QStringLiteral("DOUBLE"), false});
                    if (width > 15) out.long_decimals << name;
                }
            } else if (id == DUCKDB_TYPE_TIMESTAMP_S || id == DUCKDB_TYPE_TIMESTAMP_MS || id == DUCKDB_TYPE_TIMESTAMP_NS) {
                out.casts.push_back({name, {}, QStringLiteral("TIMESTAMP"), false});
                if (id == DUCKDB_TYPE_TIMESTAMP_NS) out.fine_times << name;
            }
        }
    } catch (const CoreError&) {
        return {};
    }
    return out;
}

// The whole decimals past 18 digits as their values fit: int64, else uint64, else float64 (read once from the
// file, only when a cast to int64 failed), each widened one told in `notices`.
void range_wide_decimals(ConnLease& lease, ParquetCasts& casts, const QString& path, QStringList& notices) {
    QStringList tests;
    for (const auto& c : casts.casts)
        if (c.range_open)
            tests << QStringLiteral("coalesce(min(%1) >= -9223372036854775808 AND max(%1) <= 9223372036854775807, true), "
                                    "coalesce(min(%1) >= 0 AND max(%1) <= 18446744073709551615, true)")
                         .arg(sql::ident(c.name));
    if (tests.isEmpty()) return;
    const auto r = lease.query_rows(
        {QStringLiteral("SELECT %1 FROM read_parquet($1)").arg(tests.join(QStringLiteral(", "))), {Value::from_text(path)}});
    size_t i = 0;
    for (auto& c : casts.casts) {
        if (!c.range_open) continue;
        const bool signed_fits = !r.empty() && r[0][i].as_bool(), unsigned_fits = !r.empty() && r[0][i + 1].as_bool();
        i += 2;
        c.range_open = false;
        c.to = signed_fits ? QStringLiteral("BIGINT") : unsigned_fits ? QStringLiteral("UBIGINT") : QStringLiteral("DOUBLE");
        if (unsigned_fits && !signed_fits)
            notices << QStringLiteral("Column %1 (%2) holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.")
                           .arg(c.name, c.type);
        else if (!signed_fits)
            notices << QStringLiteral("Column %1 (%2) holds whole numbers wider than 64 bits: read as floats, rounded to about 16 significant digits.")
                           .arg(c.name, c.type);
    }
    casts.ranged = true;
}

// The Parquet file's table with its casts made in the create. A whole decimal taken as int64 that holds a
// value past it fails the create (a conversion error, at most one read of the file); its range is then read
// and the table made again. Any other failure comes back the same way from the second create, or from the
// range's read, so a damaged file is named as before. Gives the row count the statement reports (-1: none).
qint64 create_from_parquet(ConnLease& lease, const LoadTable& t, const QString& path, ParquetCasts& casts, QStringList& notices,
                           const std::function<bool()>& interrupted) {
    const auto create = [&] {
        return execute_create(lease,
                              {QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM read_parquet($1)").arg(t.ref(), casts.select()),
                               {Value::from_text(path)}},
                              interrupted);
    };
    if (!casts.any_open()) return create();
    try {
        return create();
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError&) {
        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + t.ref(), {}});
        range_wide_decimals(lease, casts, path, notices);
        return create();
    }
}

// What the casts changed, for the activity log, read from the file (the made table no longer holds it): a
// decimal's digits past a float's 15, a nanosecond timestamp's digits past the microsecond, with one value.
void tell_parquet_casts(ConnLease& lease, const ParquetCasts& casts, const QString& path, QStringList& notices) {
    if (casts.long_decimals.isEmpty() && casts.fine_times.isEmpty()) return;
    QStringList sel;
    for (const QString& d : casts.long_decimals)
        sel << QStringLiteral("coalesce(max(length(trim(replace(ltrim(CAST(%1 AS VARCHAR), '-'), '.', ''), '0'))), 0)").arg(sql::ident(d));
    for (const QString& f : casts.fine_times)
        sel << QStringLiteral("count_if(epoch_ns(%1) % 1000 <> 0), CAST(min(CASE WHEN epoch_ns(%1) % 1000 <> 0 THEN %1 END) AS VARCHAR)")
                   .arg(sql::ident(f));
    const auto r = lease.query_rows(
        {QStringLiteral("SELECT %1 FROM read_parquet($1)").arg(sel.join(QStringLiteral(", "))), {Value::from_text(path)}});
    if (r.empty()) return;
    const auto& row = r[0];
    size_t i = 0;
    for (const QString& d : casts.long_decimals) {
        const qint64 most = row[i++].as_int();
        const auto c = std::find_if(casts.casts.begin(), casts.casts.end(), [&](const ParquetCasts::Cast& x) { return x.name == d; });
        if (most > 15)
            notices << QStringLiteral("Column %1 (%2) holds decimals of up to %3 significant digits, more than a float keeps: "
                                      "read as floats, rounded to about 16 significant digits.")
                           .arg(d, c->type, QString::number(most));
    }
    for (const QString& f : casts.fine_times) {
        const qint64 n = row[i].as_int();
        const QString first = row[i + 1].is_null() ? QString() : row[i + 1].as_text();
        i += 2;
        if (n > 0) notices << finer_times_notice(f, n, first);
    }
}

// Interval columns holding months or years (a Parquet INTERVAL of "1 month"): the frame's time spans are
// microseconds, as pandas' timedelta64 is, and have no month; a month becomes 30 days there (a year 360), told
// for each such column with one value as the file holds it.
void tell_interval_months(ConnLease& lease, const LoadTable& t, QStringList& notices) {
    QStringList spans;
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database))
        if (c.type == DUCKDB_TYPE_INTERVAL) spans << c.name;
    if (spans.isEmpty()) return;
    QStringList sel;
    for (const QString& c : spans)
        sel << QStringLiteral("CAST(min(CASE WHEN datepart('year', %1) * 12 + datepart('month', %1) <> 0 THEN %1 END) AS VARCHAR)").arg(sql::ident(c));
    const auto r = lease.query_rows({QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), t.ref()), {}});
    for (qsizetype i = 0; !r.empty() && size_t(spans.size()) == r[0].size() && i < spans.size(); ++i)
        if (!r[0][size_t(i)].is_null())
            notices << QStringLiteral("Column %1 holds spans of months (such as %2): read as time spans, a month as 30 days and a year as "
                                      "360, since a time span has no months.")
                           .arg(spans[i], r[0][size_t(i)].as_text());
}

duckdb_type xlsx_duck_type(XlsxColumn::Type t) {
    switch (t) {
    case XlsxColumn::Type::Int64: return DUCKDB_TYPE_BIGINT;
    case XlsxColumn::Type::UInt64: return DUCKDB_TYPE_UBIGINT;
    case XlsxColumn::Type::Float64: return DUCKDB_TYPE_DOUBLE;
    case XlsxColumn::Type::Bool: return DUCKDB_TYPE_BOOLEAN;
    case XlsxColumn::Type::Timestamp: return DUCKDB_TYPE_TIMESTAMP;
    case XlsxColumn::Type::Text: return DUCKDB_TYPE_VARCHAR;
    }
    return DUCKDB_TYPE_VARCHAR;
}

const char* xlsx_sql_type(XlsxColumn::Type t) {
    switch (t) {
    case XlsxColumn::Type::Int64: return "BIGINT";
    case XlsxColumn::Type::UInt64: return "UBIGINT";
    case XlsxColumn::Type::Float64: return "DOUBLE";
    case XlsxColumn::Type::Bool: return "BOOLEAN";
    case XlsxColumn::Type::Timestamp: return "TIMESTAMP";
    case XlsxColumn::Type::Text: return "VARCHAR";
    }
    return "VARCHAR";
}

// The engine's memory limit in bytes, read back from its setting ("18.8 GiB").
// Read failures of the appender: DuckDB hands them over as its JSON error record.
[[noreturn]] void store_failed(const QString& raw) {
    const QString text = engine_error_text(raw);
    const QString reason = reason_for(text);
    throw SourceError(reason == QLatin1String("the data could not be read") ? QStringLiteral("the data could not be stored") : reason,
                      text);
}

// The workbook's columns into frames.<table>, a chunk of rows at a time.
void create_from_xlsx(ConnLease& lease, const QString& table, const QString& path, qint64 max_rows = -1,
                      QStringList* notices = nullptr) {
    XlsxTable t;
    try {
        t = read_xlsx(path, engine_glbl().memory_limit_bytes() / kXlsxTextShareOfMemory, max_rows);
    } catch (const CoreError& e) {
        throw SourceError(e.message(), e.details());
    }
    if (notices) *notices << t.notes;
    QStringList defs;
    for (const auto& c : t.columns) defs << sql::ident(c.name) + QLatin1Char(' ') + QLatin1String(xlsx_sql_type(c.type));
    lease.execute({QStringLiteral("CREATE TABLE frames.%1 (%2)").arg(sql::ident(table), defs.join(QStringLiteral(", "))), {}});

    duckdb_appender app = nullptr;
    const QByteArray tname = table.toUtf8();
    if (duckdb_appender_create(lease.raw(), "frames", tname.constData(), &app) == DuckDBError) {
        const QString err = QString::fromUtf8(duckdb_appender_error(app));
        duckdb_appender_destroy(&app);
        store_failed(err);
    }
    const size_t ncols = t.columns.size();
    std::vector<duckdb_logical_type> types(ncols);
    for (size_t i = 0; i < ncols; ++i) types[i] = duckdb_create_logical_type(xlsx_duck_type(t.columns[i].type));
    duckdb_data_chunk chunk = duckdb_create_data_chunk(types.data(), ncols);
    const idx_t cap = duckdb_vector_size();
    QString error;
    for (qint64 start = 0; start < t.row_count && error.isEmpty(); start += static_cast<qint64>(cap)) {
        const idx_t n = static_cast<idx_t>(std::min<qint64>(static_cast<qint64>(cap), t.row_count - start));
        duckdb_data_chunk_reset(chunk);
        for (size_t ci = 0; ci < ncols; ++ci) {
            const XlsxColumn& col = t.columns[ci];
            duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, ci);
            duckdb_vector_ensure_validity_writable(vec);
            uint64_t* validity = duckdb_vector_get_validity(vec);
            void* data = duckdb_vector_get_data(vec);
            for (idx_t r = 0; r < n; ++r) {
                const size_t src = static_cast<size_t>(start) + r;
                if (!col.valid[src]) {
                    duckdb_validity_set_row_invalid(validity, r);
                    continue;
                }
                duckdb_validity_set_row_valid(validity, r);
                switch (col.type) {
                case XlsxColumn::Type::Int64:
                case XlsxColumn::Type::Timestamp: static_cast<int64_t*>(data)[r] = col.ints[src]; break;
                case XlsxColumn::Type::UInt64: static_cast<uint64_t*>(data)[r] = static_cast<uint64_t>(col.ints[src]); break;
                case XlsxColumn::Type::Bool: static_cast<bool*>(data)[r] = col.ints[src] != 0; break;
                case XlsxColumn::Type::Float64: static_cast<double*>(data)[r] = col.doubles[src]; break;
                case XlsxColumn::Type::Text: {
                    const QByteArray b = col.texts[static_cast<qsizetype>(src)].toUtf8();
                    duckdb_vector_assign_string_element_len(vec, r, b.constData(), static_cast<idx_t>(b.size()));
                    break;
                }
                }
            }
        }
        duckdb_data_chunk_set_size(chunk, n);
        if (duckdb_append_data_chunk(app, chunk) == DuckDBError) error = QString::fromUtf8(duckdb_appender_error(app));
        note_table_change();
    }
    duckdb_destroy_data_chunk(&chunk);
    for (auto& ty : types) duckdb_destroy_logical_type(&ty);
    if (error.isEmpty() && duckdb_appender_close(app) == DuckDBError) error = QString::fromUtf8(duckdb_appender_error(app));
    duckdb_appender_destroy(&app);
    if (!error.isEmpty()) store_failed(error);
}

}  // namespace

QString local_file_kind(const QString& path) {
    if (path.endsWith(CoreDef::APP_FILE_TYPE)) return QStringLiteral("ws");
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt")) return QStringLiteral("csv");
    if (suffix == QLatin1String("tsv")) return QStringLiteral("tsv");
    if (suffix == QLatin1String("json") || suffix == QLatin1String("jsonl") || suffix == QLatin1String("ndjson"))
        return QStringLiteral("json");
    if (suffix == QLatin1String("parquet")) return QStringLiteral("parquet");
    if (suffix == QLatin1String("xlsx")) return QStringLiteral("xlsx");
    return {};
}

QString engine_error_text(const QString& raw) {
    const QString t = raw.trimmed();
    if (!t.startsWith(QLatin1Char('{'))) return raw;
    const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
    const QString msg = o.value(QStringLiteral("exception_message")).toString();
    if (msg.isEmpty()) return raw;
    const QString type = o.value(QStringLiteral("exception_type")).toString();
    return type.isEmpty() ? msg : type + QStringLiteral(" Error: ") + msg;
}

QString summarize_duckdb_error(const QString& raw) {
    const QString message = engine_error_text(raw);
    const QStringList lines = message.split(QLatin1Char('\n'));
    const QString first = lines.value(0).trimmed();
    static const QRegularExpression csv_line(QStringLiteral("CSV Error on Line: (\\d+)"));
    const auto m = csv_line.match(message);
    if (m.hasMatch()) {
        // Only the line number and a reason DuckDB states in fixed words: the block also quotes the input line.
        static const QRegularExpression columns(QStringLiteral("Expected Number of Columns: \\d+ Found: \\d+"));
        QString reason;
        if (const auto c = columns.match(message); c.hasMatch()) reason = c.captured(0);
        else if (message.contains(QLatin1String("unterminated quote"))) reason = QStringLiteral("Value with unterminated quote found.");
        else if (message.contains(QLatin1String("Invalid unicode"))) reason = QStringLiteral("Invalid unicode (byte sequence mismatch) detected.");
        else if (message.contains(QLatin1String("Maximum line size"))) reason = QStringLiteral("Maximum line size exceeded.");
        else if (message.contains(QLatin1String("converting column"))) reason = QStringLiteral("Error when converting a column.");
        return QStringLiteral("CSV Error on Line: %1%2").arg(m.captured(1), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    QStringList kept;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) break;
        if (line.startsWith(QLatin1String("Original Line")) || line.startsWith(QLatin1String("LINE ")) ||
            line.startsWith(QLatin1String("The search space")) || line.startsWith(QLatin1String("Possible")))
            break;
        kept << line;
    }
    QString out = kept.join(QLatin1Char('\n'));
    static const QRegularExpression convert(QStringLiteral("Could not convert string .* to '([A-Za-z0-9_]+)'"));
    out.replace(convert, QStringLiteral("Could not convert a value to '\\1'"));
    if (out.size() > 500) out = out.left(500) + QStringLiteral("...");
    return out.isEmpty() ? first.left(500) : out;
}

SourceRead sample_frame(const DataFrame& source, const ConnConf* conn, const SamplingSettings& settings,
                        const QString& ws_uuid, const std::function<bool()>& interrupted) {
    SourceRead out;
    out.total_rows = source.row_count();
    const SamplingPlan plan = resolve_sampling(conn, settings, out.total_rows);
    if (plan.technique == QLatin1String("All")) {
        out.df = source;
        return out;
    }
    auto lease = engine_glbl().connect();
    MaterializeOptions opts;
    opts.order_by = source.order_key();
    opts.interrupted = interrupted;
    opts.widened = source.widening();
    out.df = engine_glbl().materialize(
        lease,
        {sampling_sql(plan, source.table_ref(), source.select_list(), source.order_key(), out.total_rows, ws_uuid), {}},
        opts);
    return out;
}

namespace {

// What a load's table takes in memory against its text file's size, as the disk switch counts it: a file past
// the switch by it is loaded into a file of its own from the start. Measured on files of the five columns the
// load benchmark writes (integer, float, text, date, boolean): CSV/TSV 0.90-0.97 (37.6 bytes a row against
// 39-42), JSON 0.46-0.48 (its keys are repeated on every row). Columns of short numbers and short texts take
// more in memory than in the file, long floats, dates and booleans less (0.4 for a CSV of timestamps); a
// wrong guess costs time only: the frame is moved to where its counted size belongs.
constexpr double kCsvEngineBytesPerFileByte = 0.95;
constexpr double kJsonEngineBytesPerFileByte = 0.48;

// The bytes read_csv / read_json read: a UTF-16 file read_csv decodes counts its units, about its UTF-8's size
// where the text is ASCII; other encodings are read from their UTF-8 copy.
double text_file_bytes(const TextSource& text) { return static_cast<double>(text.view.units(QFileInfo(text.path).size())); }

// No text file measured takes more counted bytes a file byte than this (rows of one-digit numbers: 8 bytes for
// 2): a file whose size times it still fits needs no closer count.
constexpr double kMostEngineBytesPerFileByte = 5.0;

// Whole records in a text file's head and the bytes they span: CSV/TSV lines after the header, JSON objects at
// the top (one a line, or the elements of an array). No records when the head holds none whole.
struct HeadRecords {
    double records = 0;
    double bytes = 0;
};

HeadRecords head_records(const QString& path, bool json) {
    HeadRecords out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray head = f.read(1 << 20);
    if (!json) {
        const qsizetype first = head.indexOf('\n'), last = head.lastIndexOf('\n');
        if (first < 0 || last <= first) return out;
        out.records = static_cast<double>(head.count('\n') - 1);
        out.bytes = static_cast<double>(last - first);
        return out;
    }
    int depth = 0, top = -1;
    bool in_text = false, escaped = false;
    qsizetype start = -1, end = -1;
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (in_text) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '{' || c == '[') {
            if (top < 0) top = c == '[' ? 1 : 0;
            if (c == '{' && depth == top && start < 0) start = i;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            if (c == '}' && depth == top && start >= 0) {
                out.records += 1;
                end = i + 1;
            }
        }
    }
    if (out.records > 0) out.bytes = static_cast<double>(end - start);
    return out;
}

// What a text load's table counts, guessed before its create: its file's size times the measured ratio, or, for
// a file that a larger ratio could put past the switch, the rows its head suggests times the row width of the
// types the reader gives its sample (`reader`, a table function, bound but not run, as a step's result is counted), whichever is more.
// Rows of long floats or many columns count more than the ratio says (120M rows of seven columns: JSON 0.48
// counted bytes a file byte, its row width 0.66).
double text_table_bytes(DuckEngine& engine, ConnLease& lease, const TextSource& text, bool json, double per_file_byte,
                        const QString& reader) {
    const double file_bytes = text_file_bytes(text);
    const double guess = file_bytes * per_file_byte;
    if (engine.past_disk_switch(guess) || !engine.past_disk_switch(file_bytes * kMostEngineBytesPerFileByte))
        return guess;
    const HeadRecords head = head_records(text.path, json);
    if (head.records <= 0 || head.bytes <= 0) return guess;
    std::vector<duckdb_type> types;
    try {
        Prepared p;
        prepare_bound(lease.raw(), SqlQuery{QStringLiteral("SELECT * FROM ") + reader, {}}, p);
        const idx_t n = duckdb_prepared_statement_column_count(p.s);
        for (idx_t i = 0; i < n; ++i) types.push_back(duckdb_prepared_statement_column_type(p.s, i));
    } catch (const CoreError&) {
        return guess;  // the create names what is wrong with the file
    }
    if (types.empty()) return guess;
    const double rows = static_cast<double>(QFileInfo(text.path).size()) * head.records / head.bytes;
    return std::max(guess, DuckEngine::row_bytes(types) * rows);
}

// What a Parquet file's footer states, read once (parquet_metadata: a row per column chunk): its rows, about
// what its table takes in memory (each leaf column's physical type as DuckDB stores it; nested columns count
// a width per leaf) and each leaf column's null count where every row group states one (-1 where not).
struct ParquetFooter {
    bool read = false;
    double rows = 0;
    double bytes = 0;
    std::vector<std::pair<QString, qint64>> nulls;  // by leaf column, in the file's order, named by its path
};

ParquetFooter parquet_footer(const QString& path) {
    ParquetFooter out;
    try {
        auto lease = engine_glbl().connect();
        // The chunks as they are: a GROUP BY over them costs more than the read itself (12 ms against 4 at 1M rows).
        const auto rows = lease.query_rows(
            {QStringLiteral("SELECT column_id, path_in_schema, type, row_group_num_rows, stats_null_count FROM parquet_metadata($1)"),
             {Value::from_text(path)}});
        std::vector<duckdb_type> types;
        for (const auto& r : rows) {
            const qint64 id = r[0].as_int();
            if (id < 0 || id > static_cast<qint64>(rows.size())) return {};
            if (id >= static_cast<qint64>(types.size())) {
                types.resize(static_cast<size_t>(id) + 1, DUCKDB_TYPE_VARCHAR);
                out.nulls.resize(static_cast<size_t>(id) + 1, {QString(), 0});
            }
            const QString physical = r[2].as_text();
            types[static_cast<size_t>(id)] = physical == QLatin1String("BOOLEAN")    ? DUCKDB_TYPE_BOOLEAN
                                             : physical == QLatin1String("INT32")    ? DUCKDB_TYPE_INTEGER
                                             : physical == QLatin1String("INT64")    ? DUCKDB_TYPE_BIGINT
                                             : physical == QLatin1String("INT96")    ? DUCKDB_TYPE_TIMESTAMP
                                             : physical == QLatin1String("FLOAT")    ? DUCKDB_TYPE_FLOAT
                                             : physical == QLatin1String("DOUBLE")   ? DUCKDB_TYPE_DOUBLE
                                             : physical == QLatin1String("FIXED_LEN_BYTE_ARRAY") ? DUCKDB_TYPE_DECIMAL
                                                                                                 : DUCKDB_TYPE_VARCHAR;
            auto& [name, nulls] = out.nulls[static_cast<size_t>(id)];
            name = r[1].as_text();
            if (nulls >= 0) nulls = r[4].is_null() ? -1 : nulls + r[4].as_int();
            if (id == 0) out.rows += r[3].as_double();
        }
        out.bytes = DuckEngine::row_bytes(types) * out.rows;
        out.read = true;
    } catch (const CoreError&) {
        return {};  // the load itself names what is wrong with the file
    }
    return out;
}

// A frame file made for a load: detached and removed on every way out unless handed over (cleared).
struct FileGuard {
    ConnLease& lease;
    FrameFile file;
    ~FileGuard() {
        try {
            engine_glbl().close_frame_file(lease, file);
        } catch (...) {
        }
    }
};

SourceRead read_held_file(const HeldFile& held, const QString& path, const QString& kind, const ConnConf* conn,
                          const SamplingSettings& settings, const QString& ws_uuid, const std::function<bool()>& interrupted);

// Throws `e` again (from its handler) with `read_path`, the path a reader was given (a descriptor's /proc/self/fd/N
// path, a private copy), in its details given as `shown`.
[[noreturn]] void rethrow_naming(const CoreError& e, const QString& read_path, const QString& shown) {
    static const QRegularExpression digit_after(QStringLiteral("(?![0-9])"));
    if (read_path.isEmpty() || read_path == shown || !e.details().contains(read_path)) throw;
    QString details = e.details();
    details.replace(QRegularExpression(QRegularExpression::escape(read_path) + digit_after.pattern()), shown);
    if (dynamic_cast<const SourceError*>(&e)) throw SourceError(e.message(), details);
    throw CoreError(e.kind(), e.message(), details);
}

// rethrow_naming for a failed JSON read of the bytes at `bytes_path`, with the line its text names made true.
[[noreturn]] void rethrow_json_error(const CoreError& e, const QString& read_path, const QString& bytes_path, const QString& shown) {
    const QString details = json_error_in_its_line(e.details(), bytes_path);
    if (details == e.details()) rethrow_naming(e, read_path, shown);
    try {
        if (dynamic_cast<const SourceError*>(&e)) throw SourceError(e.message(), details);
        throw CoreError(e.kind(), e.message(), details);
    } catch (const CoreError& placed) {
        rethrow_naming(placed, read_path, shown);
    }
}

SourceRead read_local_file_impl(const QString& path, const ConnConf* conn, const SamplingSettings& settings,
                                const QString& ws_uuid, const std::function<bool()>& interrupted) {
    const QFileInfo given(path);
    if (!LocalFileConnConf::is_plain_local_path(path))
        throw SourceError(QStringLiteral("only files on this computer can be opened here"));
    // A file of a worker's home keeps its path as the gate gave it: resolving its links here would follow a folder
    // swapped for one after the gate, and the open below goes from the home down instead.
    const QString canonical = NodeHome::holds(path) ? QDir::cleanPath(given.absoluteFilePath()) : given.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo::exists(canonical))
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("the file does not exist"));
    const QString kind = local_file_kind(path);
    if (kind.isEmpty() || kind == QLatin1String("ws"))
        throw SourceError(QStringLiteral("this kind of file cannot be opened"));
    // Opened once; every read of the load goes through this descriptor.
    std::optional<HeldFile> held;
    try {
        held.emplace(canonical);
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::ValueError) throw SourceError(e.message(), e.details());
        throw;
    }
    try {
        SourceRead out = read_held_file(*held, canonical, kind, conn, settings, ws_uuid, interrupted);
        try {
            // Nothing read from a file that changed meanwhile is shown as its data.
            held->check_unchanged();
            // A cancel that came as the last stage ended is still a cancel.
            if (interrupted && interrupted()) throw InterruptedError();
        } catch (...) {
            // The frame made goes now, with its table and its file, not at the next statement's flush.
            out = SourceRead{};
            try {
                auto lease = engine_glbl().connect();
                engine_glbl().flush_drops(lease);
            } catch (const CoreError&) {
            }
            throw;
        }
        return out;
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        // Whatever the readers made of a file cut short or replaced, the change is what happened.
        held->check_unchanged();
        // The engine's texts name the descriptor's path: they name the file instead.
        rethrow_naming(e, held->read_path(), canonical);
    }
}

SourceRead read_held_file(const HeldFile& held, const QString& canonical, const QString& kind, const ConnConf* conn,
                          const SamplingSettings& settings, const QString& ws_uuid, const std::function<bool()>& interrupted) {
    const QFileInfo fi(canonical);
    // DuckDB expands glob patterns in reader paths: such a file is read through a link with a plain name
    // (only where the descriptor's own path could not be used).
    QString read_path = held.read_path();
    std::unique_ptr<StagingDir> link_dir;
    static const QRegularExpression glob(QStringLiteral("[*?\\[\\]{}]"));
    if (read_path.contains(glob)) {
        try {
            link_dir = std::make_unique<StagingDir>(QStringLiteral("link"));
        } catch (const CoreError&) {
            throw CoreError(ErrorKind::OSError, QStringLiteral("the file cannot be opened for reading"));
        }
        const QString link = link_dir->file_path(QStringLiteral("source.") + fi.suffix().toLower());
        if (link.contains(glob) || !QFile::link(read_path, link))
            throw CoreError(ErrorKind::OSError, QStringLiteral("the file cannot be opened for reading"));
        read_path = link;
    }

    SourceRead out;
    out.size_in_bytes = held.size();
    TextSource text;  // a CSV file's source; its private copy, if any, is removed on every way out
    auto& engine = engine_glbl();
    auto lease = engine.connect();
    engine.flush_drops(lease);  // frames gone before the load leave their memory and files first
    const QString table = engine.new_table_name();
    LoadTable target{table, {}};
    // A load past the disk switch goes into a file of its own from the start; the file goes on every way out
    // unless the frame took it (after the table's guard, which runs first).
    FileGuard file_guard{lease, {}};
    TableGuard guard{lease, table};
    const auto into_file_past_switch = [&](double bytes) {
        if (!engine.past_disk_switch(bytes)) return;
        file_guard.file = engine.open_frame_file(lease, table);
        target.database = guard.database = file_guard.file.database;
    };
    qint64 created_rows = -1;  // as the create statement reported it, when nothing changed the table since
    MaterializeOptions opts;
    std::atomic<bool> footer_past_switch{false};
    std::shared_future<ParquetFooter> footer;  // a Parquet file's, read beside its create
    try {
        if (kind == QLatin1String("csv") || kind == QLatin1String("tsv")) {
            const auto* local = dynamic_cast<const LocalFileConnConf*>(conn);
            const std::optional<TextEncoding> recorded = local ? local->encoding : std::nullopt;
            // A file whose first block is UTF-8 is read as UTF-8 at once, and the whole file is checked beside
            // the create (read_csv's sniffer leaves most threads idle). A check that finds other bytes stops
            // the create, and the file is read as the check says: the same table as a check up front gives.
            std::atomic<bool> not_utf8{false}, stopped_by_user{false};
            // Whether the bytes hold the word None, searched beside the create too: in the check's own reading
            // of the file when there is one (which tells it unless the file is not UTF-8), else on its own.
            // Before the check's future, which waits for its thread on every way out.
            std::optional<bool> whole_holds_none, whole_holds_finer;  // and a time finer than a microsecond
            std::unique_ptr<FractionsInCheck> fractions;  // and the fields with fractions (late_fraction_columns)
            std::future<TextCheck> whole;
            if (!recorded) {
                const TextCheck head = head_check(read_path);
                if (head.looks_like_text && head.encoding == TextEncoding::Utf8) {
                    fractions = fractions_in_check(read_path, kind == QLatin1String("tsv") ? QChar(u'\t') : QChar());
                    whole = std::async(std::launch::async, [read_path, &not_utf8, &whole_holds_none, &whole_holds_finer, f = fractions.get()] {
                        // The read waiting on the first piece goes on however the check ends.
                        const std::shared_ptr<void> seen(nullptr, [f](void*) {
                            if (f) f->first_piece_seen();
                        });
                        TextCheck c = check_text_file(read_path, QByteArrayLiteral("None"), whole_holds_none, &whole_holds_finer,
                                                      f ? &f->search : nullptr);
                        if (f && f->search.whole) {
                            try {
                                QFile file(read_path);
                                if (file.open(QIODevice::ReadOnly)) f->found = f->scan->finish(file.handle());
                            } catch (const CoreError&) {
                                // Left to the scan of its own after the create.
                            }
                        }
                        if (c.encoding != TextEncoding::Utf8) not_utf8 = true;
                        return c;
                    });
                    text = text_source_of(read_path, std::nullopt, head, false);
                }
            }
            bool checking = whole.valid();  // the create runs on the first block's word
            if (!checking) text = text_source(read_path, recorded);
            out.encoding = text.encoding;
            {
                // The sample's types as read_csv gives them by its defaults (close enough for a row's width).
                // Written in, not bound: a statement with parameters leaves a table function's columns unknown.
                QString reader = QStringLiteral("read_csv(%1, header=true, quote='\"', escape='\"', skip=0, comment=''").arg(sql::literal(text.path));
                if (kind == QLatin1String("tsv")) reader += QStringLiteral(", delim=%1").arg(sql::literal(QStringLiteral("\t")));
                if (!text.duck_encoding.isEmpty()) reader += QStringLiteral(", encoding=%1").arg(sql::literal(text.duck_encoding));
                into_file_past_switch(text_table_bytes(engine, lease, text, false, kCsvEngineBytesPerFileByte, reader + QLatin1Char(')')));
            }
            const QString none_path = text.path;
            const bool none_in_check = checking;
            std::future<bool> holds_none;
            if (!none_in_check)
                holds_none = std::async(std::launch::async, [none_path, view = text.view] { return file_holds(none_path, QByteArrayLiteral("None"), view); });
            const QChar given_delim = kind == QLatin1String("tsv") ? QChar(u'\t') : QChar();
            CsvOptions o;
            o.delim = given_delim;
            // A read begun the moment a piece finds a coded field while the running read is in read_csv's sniff,
            // which no interrupt stops (0.2 s for a file of 5M rows): the same read with that column as text, on a
            // connection of its own into a table of its own, taken over when the running read has stopped, so
            // that its sniff runs beside the stopped read's instead of after it.
            struct EarlyRead {
                QString path;
                CsvOptions o;
                std::vector<bool> coded;  // the columns it reads as text for a coded field, by place
                LoadTable table;
                std::atomic<bool> cancel{false};
                std::future<qint64> rows;
                // One not taken over is stopped, and its table (if made) dropped.
                ~EarlyRead() {
                    cancel = true;
                    if (!rows.valid()) return;
                    try {
                        rows.get();
                        auto own = engine_glbl().connect();
                        own.execute({QStringLiteral("DROP TABLE IF EXISTS ") + table.ref(), {}});
                    } catch (const std::exception&) {
                        // Stopped or failed: it made no table.
                    }
                }
            };
            std::mutex early_lock;
            std::unique_ptr<EarlyRead> early;
            bool early_allowed = false;  // while a read on the check's word runs: `o` and `text` stand still then
            const auto start_early = [&] {
                const std::lock_guard<std::mutex> hold(early_lock);
                if (early || !early_allowed || !fractions || fractions->names.isEmpty()) return;
                auto e = std::make_unique<EarlyRead>();
                e->path = text.path;
                e->o = o;
                e->coded = fractions->scan->coded_so_far();
                e->coded.resize(fractions->taken.size(), false);
                for (size_t i = 0; i < e->coded.size(); ++i) {
                    const QString& name = fractions->names[qsizetype(i)];
                    if (fractions->taken[i]) e->coded[i] = true;
                    else if (e->coded[i] && !e->o.text_columns.contains(name)) e->o.text_columns << name;
                }
                e->table = target.beside(engine.new_table_name());
                EarlyRead* r = e.get();
                e->rows = std::async(std::launch::async, [r, &interrupted, &not_utf8, f = fractions.get()] {
                    const std::function<bool()> stop = [&] {
                        return r->cancel.load() || not_utf8.load() || (interrupted && interrupted()) || f->coded_beyond(r->coded);
                    };
                    auto own = engine_glbl().connect();
                    return create_from_csv(own, r->table, r->path, r->o, stop);
                });
                early = std::move(e);
            };
            // Begun from the scan itself (the stop's poll comes up to 20 ms later); unset before what it uses goes.
            if (fractions) fractions->set_on_coded([&] { start_early(); });
            const std::shared_ptr<void> unhook(nullptr, [f = fractions.get()](void*) {
                if (f) f->set_on_coded({});
            });
            const auto discard_early = [&] {
                std::unique_ptr<EarlyRead> e;
                const std::lock_guard<std::mutex> hold(early_lock);
                e = std::move(early);
                early_allowed = false;
            };
            // The early read where it reads what this read would: its table becomes the load's, its failure this
            // read's. Null where there is none to take.
            const auto take_early = [&]() -> std::optional<qint64> {
                std::unique_ptr<EarlyRead> e;
                {
                    const std::lock_guard<std::mutex> hold(early_lock);
                    e = std::move(early);
                }
                if (!e || !same_csv_read(e->path, e->o, text.path, o)) return std::nullopt;
                const qint64 rows = e->rows.get();
                try {
                    lease.execute({QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(e->table.ref(), sql::ident(target.table)), {}});
                } catch (const CoreError&) {
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + e->table.ref(), {}});
                    throw;
                }
                return rows;
            };
            const std::function<bool()> stop_unless_utf8 = [&] {  // polled from another thread
                if (interrupted && interrupted()) {
                    stopped_by_user = true;
                    return true;
                }
                if (not_utf8.load()) return true;
                // A coded number found ahead of the read ("0x9F767C"): its column loads as text, read so from the start.
                if (!fractions || !fractions->coded_pending()) return false;
                start_early();
                return true;
            };
            SniffBeside sniff;  // the sniff with every word, for settle_missing_words
            // Columns given as text on the check's word that a field holds a coded number (`take_coded`), until
            // the whole check confirms them.
            QStringList coded_ahead;
            // The columns the pieces scanned so far found a coded number in, added to the read's text columns:
            // pandas keeps such a column as text whatever else it holds, and so does every reading of it here
            // (a number column is made text by late_fraction_columns or coded_number_columns, a date or boolean one
            // by its failed cast), so the first read gives it at once instead of a second read of the whole file.
            const auto take_coded = [&] {
                if (!fractions || fractions->names.isEmpty()) return false;
                const std::vector<bool> coded = fractions->scan->coded_so_far();
                bool any = false;
                for (size_t i = 0; i < coded.size() && i < fractions->taken.size(); ++i) {
                    if (!coded[i] || fractions->taken[i]) continue;
                    fractions->taken[i] = any = true;
                    const QString& name = fractions->names[qsizetype(i)];
                    if (o.text_columns.contains(name)) continue;
                    o.text_columns << name;
                    coded_ahead << name;
                }
                return any;
            };
            std::vector<std::pair<QString, QString>> zero_led;  // numbers kept as text for their leading zeros
            // One table from read_csv, read again while a retry can help: types guessed from the first rows
            // that do not hold further down (guess from the whole file), a line over DuckDB's usual limit.
            auto create = [&] {
                for (;;) {
                    try {
                        o.encoding = text.duck_encoding;
                        if (!o.every_missing_word) sniff.start(text.path, o);
                        if (const std::optional<qint64> taken = take_early()) {
                            created_rows = *taken;
                        } else {
                            if (checking && fractions) {
                                const std::lock_guard<std::mutex> hold(early_lock);
                                early_allowed = true;
                            }
                            const std::shared_ptr<void> allowed(nullptr, [&](void*) {
                                const std::lock_guard<std::mutex> hold(early_lock);
                                early_allowed = false;
                            });
                            created_rows = create_from_csv(lease, target, text.path, o, checking ? stop_unless_utf8 : interrupted);
                        }
                        discard_early();  // begun by a read that ended before its stop
                        if (text.has_nul) drop_nul_in_names(lease, target);
                        if (!o.every_missing_word &&
                            !settle_missing_words(lease, target, o, sniff.take(lease, text.path, o), interrupted)) {
                            o.every_missing_word = true;
                            lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                            continue;
                        }
                        zero_led = numbers_as_pandas_reads_them(lease, target, o.text_columns, interrupted);
                        return;
                    } catch (const InterruptedError&) {
                        if (stopped_by_user || not_utf8 || (interrupted && interrupted()) || !take_coded()) throw;
                        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                        continue;
                    } catch (const CoreError& e) {
                        // A read that fails beside columns given as text ahead (read_csv split the header otherwise
                        // and names no such column, or anything else): read again as without them.
                        if (!coded_ahead.isEmpty() && !is_conversion_error(e)) {
                            for (const QString& name : std::as_const(coded_ahead)) o.text_columns.removeAll(name);
                            coded_ahead.clear();
                            lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                            continue;
                        }
                        // A radix-prefixed or grouped number in a column the sniffer ended as DOUBLE: text, as
                        // pandas keeps it (the scan of the made table would have told it, had the read not failed).
                        if (is_conversion_error(e)) {
                            if (const QStringList coded = coded_number_columns(lease, text.path, o, interrupted, text.view); !coded.isEmpty()) {
                                o.text_columns += coded;
                                lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                                continue;
                            }
                        }
                        // A word beyond the sniffer's sample in a column it typed: read with every word first.
                        const QString undated = is_conversion_error(e) ? undated_column(e) : QString();
                        if (is_conversion_error(e) && !o.every_missing_word) o.every_missing_word = true;
                        else if (is_conversion_error(e) && !o.full_sample) o.full_sample = true;
                        // Dates in a form the sniffer chose and its read refuses: not ISO dates, so text.
                        else if (!undated.isEmpty() && !o.text_columns.contains(undated)) o.text_columns << undated, o.undated << undated;
                        else if (is_line_size_error(e) && !o.long_lines) o.long_lines = true;
                        else if ((is_dialect_error(e) || is_sniff_error(e)) && short_rows_padded(text, o)) {}
                        else if (o.null_padding && !o.serial && is_padding_refused_in_parallel(e)) o.serial = true;
                        else throw;
                        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    }
                }
            };
            try {
                // read_csv refuses mixed line breaks and its sniffer may give up on a few odd lines: the file
                // is read again with LF breaks, then with the separator its first line shows.
                const auto create_any_breaks_as_read = [&] {
                    try {
                        create();
                        return;
                    } catch (const InterruptedError&) {
                        throw;
                    } catch (const CoreError& e) {
                        if (!is_dialect_error(e) || text.view.utf16le) throw;
                        bool again = copy_with_lf_breaks(text, o.delim);
                        if (o.delim.isNull() && is_sniff_error(e)) {
                            const QChar d = first_line_delimiter(text);
                            if (!d.isNull()) {
                                o.delim = d;
                                again = true;
                            }
                        }
                        if (!again) throw;
                    }
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    create();
                };
                // UTF-16 that read_csv's decoder refused, or that failed on its layout, is read from its UTF-8 copy
                // from there on, where each rule above reads its bytes as before.
                const auto create_any_breaks = [&] {
                    try {
                        create_any_breaks_as_read();
                    } catch (const InterruptedError&) {
                        throw;
                    } catch (const CoreError&) {
                        if (!utf16_to_copy(text)) throw;
                        o.encoding = text.duck_encoding;
                        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                        create_any_breaks_as_read();
                    }
                };
                // The whole file's check, once it is in: false when the file is UTF-8 (the create stands), else
                // the table goes and the source becomes the one the check gives.
                const auto read_as_checked = [&]() -> bool {
                    if (!checking) return false;
                    checking = false;
                    TextCheck c;
                    try {
                        c = whole.get();
                    } catch (const CoreError& e) {
                        throw SourceError(e.message(), e.details());
                    }
                    text.fully_checked = c.fully_checked;
                    if (c.encoding == TextEncoding::Utf8) return false;
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    text = text_source_of(read_path, std::nullopt, c, false);
                    out.encoding = text.encoding;
                    o = CsvOptions{};
                    o.delim = given_delim;
                    coded_ahead.clear();
                    return true;
                };
                const auto create_checked = [&] {
                    try {
                        create_any_breaks();
                    } catch (const InterruptedError&) {
                        if (!checking || stopped_by_user || !read_as_checked()) throw;
                        create_any_breaks();
                        return;
                    } catch (const CoreError&) {
                        if (!read_as_checked()) throw;
                        create_any_breaks();
                        return;
                    }
                    if (read_as_checked()) create_any_breaks();
                };
                try {
                    if (checking && fractions) {
                        fractions->wait_first_piece();
                        take_coded();
                    }
                    create_checked();
                } catch (const CoreError& e) {
                    // Checked only in part (a very large file) and invalid further on: not UTF-8 after all.
                    if (dynamic_cast<const InterruptedError*>(&e) || !is_unicode_error(e) || text.fully_checked ||
                        text.encoding != TextEncoding::Utf8 || (local && local->encoding))
                        throw;
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    TextCheck as1252;
                    as1252.encoding = TextEncoding::Windows1252;
                    copy_as_utf8(text, read_path, as1252);
                    text.encoding = TextEncoding::Windows1252;
                    out.encoding = text.encoding;
                    create_any_breaks();
                }
                QStringList cols = table_columns(lease, target);
                if (cols.size() == 1) {
                    // One column whose header holds a separator: the sniffer gave up on uneven rows; read again
                    // with that separator so such a file is refused rather than shown as one column.
                    const QChar d = delimiter_in_header(cols[0]);
                    if (!d.isNull() && d != o.delim) {
                        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                        o.delim = d;
                        create_any_breaks();  // lines of blanks (a dialect the sniffer gave up on) read from a copy
                        cols = table_columns(lease, target);
                    }
                }
                if (cols.isEmpty() || (cols.size() == 1 && cols[0] == QLatin1String("column0") &&
                                       (created_rows >= 0 ? created_rows : table_count(lease, target.ref())) == 0))
                    throw SourceError(QStringLiteral("the file is empty"));
                // A one-column file's blank lines are rows to read_csv, none to pandas: read again without them.
                if (cols.size() == 1 && may_hold_blank_lines(lease, target)) {
                    if (utf16_to_copy(text)) o.encoding = text.duck_encoding;  // its lines are read as text here
                    if (copy_with_lf_breaks(text, o.delim.isNull() ? QChar(u',') : o.delim, BlankLineCopy::Drop)) {
                        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                        create();
                        cols = table_columns(lease, target);
                    }
                }
                QStringList wide_texts;  // whole numbers past int64 read as text, for keep_exact_numbers
                if (const QStringList wide = wide_integer_columns(lease, target, text, o); !wide.isEmpty()) {
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    o.text_columns += wide;
                    wide_texts = wide;
                    create();
                }
                QChar used = o.delim.isNull() ? delimiter_joining(text, cols) : QChar();
                if (used.isNull()) used = used_delimiter(lease, text.path, o);
                const detail::CsvNumberFields* fractions_known = nullptr;
                if (text.path == none_path && none_in_check && !checking && fractions && fractions->found &&
                    used == QLatin1Char(fractions->delim))
                    fractions_known = &*fractions->found;
                // Columns given as text ahead of the check's end stand where the whole check finds a coded number
                // at their place, under their name; else (a piece read out of its quotes, another separator or
                // copy) the file is read again without them, and the rules below decide.
                if (!coded_ahead.isEmpty()) {
                    bool confirmed = fractions_known != nullptr;
                    for (const QString& name : std::as_const(coded_ahead)) {
                        const qsizetype at = fractions->names.indexOf(name);
                        confirmed = confirmed && at >= 0 && size_t(at) < fractions_known->coded.size() && fractions_known->coded[size_t(at)] &&
                                    cols.value(at) == name;
                    }
                    if (!confirmed) {
                        for (const QString& name : std::as_const(coded_ahead)) o.text_columns.removeAll(name);
                        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                        create();
                    }
                    coded_ahead.clear();
                }
                const LateNumberColumns late = late_fraction_columns(lease, target, text, o, used, interrupted, fractions_known);
                if (!late.floats.isEmpty() || !late.texts.isEmpty() || !late.zeros.isEmpty() || !late.zoned.isEmpty()) {
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    o.float_columns = late.floats;
                    o.zoned_columns = late.zoned;
                    o.text_columns += late.texts + late.zeros;
                    create();
                    for (auto& z : zero_led_examples(lease, target, late.zeros)) zero_led.push_back(std::move(z));
                }
                const auto past_range = floats_past_double_range(lease, target, text, o);
                if (!past_range.empty()) {
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                    for (const auto& [column, value] : past_range) {
                        o.text_columns << column;
                        o.float_columns.removeAll(column);
                        out.notices << QStringLiteral("Column %1 holds numbers past the range of floats (such as %2): kept as text, as "
                                                      "pandas reads it.")
                                           .arg(column, value.size() > 40 ? value.left(37) + QStringLiteral("...") : value);
                    }
                    create();
                }
                keep_exact_numbers(lease, target, out.notices, interrupted, wide_texts);
                std::optional<bool> none_known;
                if (text.path == none_path) {
                    if (holds_none.valid()) none_known = holds_none.get();
                    else if (none_in_check && !checking) none_known = whole_holds_none;  // the check is in
                }
                tell_none_as_missing(lease, text, o, table_columns(lease, target), out.notices, interrupted, none_known);
                std::optional<bool> finer_known;
                if (text.path == none_path && none_in_check && !checking) finer_known = whole_holds_finer;
                tell_finer_times(lease, text, o, target, out.notices, finer_known);
                for (const QString& column : late.words)
                    out.notices << QStringLiteral("Column %1 holds true/false words other than True and False (such as yes, no, t, f): "
                                                  "read as booleans; pandas reads the column as text.")
                                       .arg(column);
                for (const auto& [column, value] : zero_led)
                    out.notices << QStringLiteral("Column %1 holds numbers written with leading zeros (such as %2): kept as text, so the zeros "
                                                  "stay; pandas reads them as numbers.")
                                       .arg(column, value.trimmed());
                if (!used.isNull()) out.delimiter = used;
            } catch (const InterruptedError&) {
                throw;
            } catch (const SourceError&) {
                throw;
            } catch (const CoreError& e) {
                // Uneven rows are named as pandas names them; DuckDB's own text goes to the details.
                const QString raw = e.details().isEmpty() ? e.message() : e.details();
                if (const auto r = ragged_line(text, o.delim)) throw SourceError(r->text(), summarize_duckdb_error(raw));
                if (is_dialect_error(e)) {
                    // No row is uneven: name what is, never a fault the file does not have.
                    QFile f(text.path);
                    const bool open_quote = f.open(QIODevice::ReadOnly) && scan_line_breaks(f, o.delim).quote_open;
                    throw SourceError(open_quote ? QStringLiteral("a quoted value is not closed")
                                                 : QStringLiteral("its separator and quoting could not be recognised"),
                                      summarize_duckdb_error(raw));
                }
                throw;
            }
        } else if (kind == QLatin1String("json")) {
            // The same encoding rule as CSV; read_json itself reads UTF-8 only. A file whose first block is
            // UTF-8 is read as it is, and checked whole (every byte read once more) only when read_json
            // refuses a byte further on; any other file is checked whole first.
            const auto* local = dynamic_cast<const LocalFileConnConf*>(conn);
            const std::optional<TextEncoding> recorded = local ? local->encoding : std::nullopt;
            bool head_utf8 = false;
            if (!recorded) {
                QFile f(read_path);
                if (f.open(QIODevice::ReadOnly)) {
                    const TextCheck head = check_text_bytes(f.read(kTextHeadBlock), false);
                    head_utf8 = head.encoding == TextEncoding::Utf8 && head.looks_like_text;
                }
            }
            text = text_source(read_path, head_utf8 ? std::optional<TextEncoding>(TextEncoding::Utf8) : recorded, true);
            // read_json must never see the user's file cut short under it: its threads spin for good then and
            // no interrupt stops them (an interrupt alone can leave them spinning). It reads the file under a read
            // lease (a writer waits until the read ends, or until the file is copied for the read and the read's
            // descriptors are moved to the copy), or, where the kernel gives none, a private snapshot taken in the
            // kernel (which cost about half of read_json's own time, and the file's size once more on disk); a
            // private UTF-8 copy as it is.
            std::shared_ptr<ReadLease> read_lease;
            if (!text.copy_dir) {
                read_lease = ReadLease::take(held, DuckEngine::threads_within(engine.memory_limit_bytes() >> 20), [] {
                    auto dir = private_copy_dir();
                    return CopyPlace{dir->file_path(QStringLiteral("source.json")), dir};
                });
                if (read_lease) text.path = read_lease->read_path();
                else snapshot_text(text, held, QStringLiteral("source.json"), interrupted);
            }
            // Once a writer came, the read goes on over the copy (the file's bytes as they were). A writer that
            // changed the file ends the load as for a changed file as soon as the change shows, leaving the read
            // to finish as a cancel does; one that changed nothing (refused with O_NONBLOCK, as GNU truncate
            // opens) leaves the file as it was, and the load goes on.
            const std::shared_ptr<const std::atomic<bool>> moved = read_lease ? read_lease->moved() : nullptr;
            std::function<bool()> stop = interrupted;
            if (moved) stop = [interrupted, moved, &held] { return (moved->load() && held.changed()) || (interrupted && interrupted()); };
            // The bytes read, looked at again after a failure (the lease's descriptor goes with the read).
            const QString bytes_read = read_lease ? read_path : text.path;
            if (text.encoding != TextEncoding::Utf8) out.encoding = text.encoding;
            into_file_past_switch(text_table_bytes(
                engine, lease, text, true, kJsonEngineBytesPerFileByte,
                QStringLiteral("read_json(%1, maximum_depth=%2)").arg(sql::literal(text.path), QString::number(kJsonTypeDepth))));
            try {
                // The lease goes as the read ends (the read holds it alone), also when a cancel leaves it to finish.
                std::shared_ptr<void> keep = read_lease ? std::shared_ptr<void>(std::move(read_lease)) : std::shared_ptr<void>(text.copy_dir);
                created_rows = create_from_json(lease, target, text.path, stop, std::move(keep), &out.notices);
                if (moved && moved->load()) held.check_unchanged();
            } catch (const InterruptedError&) {
                if (moved && moved->load()) held.check_unchanged();
                throw;
            } catch (const SourceError&) {
                throw;
            } catch (const CoreError& e) {
                // Decided on the bytes, never on the reader's text: which fault it names, and where, depends on
                // which of its threads met the byte (past its first buffers "unexpected character" in a line
                // the file may not have).
                if (!head_utf8 || held.changed()) rethrow_json_error(e, text.path, bytes_read, held.read_path());
                TextSource whole = text_source(read_path, std::nullopt, true);
                if (whole.encoding == TextEncoding::Utf8) {
                    if (whole.fully_checked || text_file_is_utf8(read_path)) rethrow_json_error(e, text.path, bytes_read, held.read_path());
                    // Valid as far as the check reads, invalid further on: not UTF-8 after all.
                    TextCheck as1252;
                    as1252.encoding = TextEncoding::Windows1252;
                    copy_as_utf8(whole, read_path, as1252);
                    whole.encoding = TextEncoding::Windows1252;
                }
                lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                text = std::move(whole);
                out.encoding = text.encoding;
                try {
                    created_rows = create_from_json(lease, target, text.path, interrupted, text.copy_dir, &out.notices);
                } catch (const CoreError& again) {
                    if (dynamic_cast<const InterruptedError*>(&again)) throw;
                    rethrow_json_error(again, text.path, text.path, held.read_path());
                }
            }
        } else if (kind == QLatin1String("parquet")) {
            // The footer is read once, on a connection of its own, while the create starts in memory. When the
            // footer shows a table past the switch, that create stops (a few milliseconds of its work are lost)
            // and the table is made in its file instead; a create done first is moved as a wrong guess is.
            footer = std::async(std::launch::async, [read_path, &engine, &footer_past_switch] {
                ParquetFooter f = parquet_footer(read_path);
                if (f.read && engine.past_disk_switch(f.bytes)) footer_past_switch = true;
                return f;
            });
            std::atomic<bool> stopped_by_user{false};
            const auto stop = [&] {  // polled from two threads
                if (interrupted && interrupted()) {
                    stopped_by_user = true;
                    return true;
                }
                return footer_past_switch.load();
            };
            ParquetCasts casts = parquet_casts(lease, read_path);
            try {
                created_rows = create_from_parquet(lease, target, read_path, casts, out.notices, stop);
            } catch (const InterruptedError&) {
                if (!footer_past_switch || stopped_by_user) throw;
                lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + target.ref(), {}});
                into_file_past_switch(footer.get().bytes);
                created_rows = create_from_parquet(lease, target, read_path, casts, out.notices, interrupted);
            }
            tell_parquet_casts(lease, casts, read_path, out.notices);
            tell_interval_months(lease, target, out.notices);
            // Nested values as JSON text (the engine's own text drops the quotes of their texts).
            const QStringList retyped = plain_json_columns(lease, target, true, interrupted);
            keep_exact_numbers(lease, target, out.notices, interrupted);
            const ParquetFooter& told = footer.get();
            if (told.read && told.rows == static_cast<double>(created_rows)) {
                opts.stated_nulls = told.nulls;
                // A JSON column's nulls now include its JSON nulls.
                for (auto& [name, nulls] : opts.stated_nulls)
                    if (retyped.contains(name)) nulls = -1;
            }
        } else {
            create_from_xlsx(lease, table, read_path, -1, &out.notices);
        }
    } catch (const SourceError&) {
        throw;
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        rethrow_read_error(e);
    }

    if (!text.encoding_note.isEmpty()) out.notices.prepend(text.encoding_note);
    // A text file without rows may be a ragged one whose short line came last: name that line.
    auto no_data = [&] {
        if (!text.path.isEmpty() && kind != QLatin1String("json")) {
            try {
                utf16_to_copy(text);  // its lines are read as text
            } catch (const CoreError&) {
                throw SourceError(QStringLiteral("the file holds no data"));
            }
            if (const auto r = ragged_line(text, kind == QLatin1String("tsv") ? QChar(u'\t') : QChar()))
                throw SourceError(r->text());
        }
        throw SourceError(QStringLiteral("the file holds no data"));
    };
    opts.detect_widening = true;
    opts.nan_to_null = true;
    opts.interrupted = interrupted;
    opts.rows = created_rows;
    if (resolve_sampling(conn, settings, std::numeric_limits<qint64>::max() / 4).technique == QLatin1String("All")) {
        // Every row: the table becomes the frame as it is, with no query of our own in between.
        guard.table.clear();
        out.df = engine.adopt_table(lease, table, opts, std::exchange(file_guard.file, FrameFile{}));
        out.total_rows = out.df.row_count();
        if (out.df.column_count() == 0 || out.total_rows == 0) no_data();
        return out;
    }
    const QStringList cols = table_columns(lease, target);
    out.total_rows = created_rows >= 0 ? created_rows : table_count(lease, target.ref());
    if (cols.isEmpty() || out.total_rows == 0) no_data();
    const SamplingPlan plan = resolve_sampling(conn, settings, out.total_rows);
    if (plan.technique == QLatin1String("All") || has_rowid_column(cols)) {
        guard.table.clear();  // the frame owns the table now
        DataFrame full = engine.adopt_table(lease, table, opts, std::exchange(file_guard.file, FrameFile{}));
        if (plan.technique == QLatin1String("All")) {
            out.df = full;
        } else {
            SourceRead s = sample_frame(full, conn, settings, ws_uuid, interrupted);
            out.df = s.df;
        }
        return out;
    }
    opts.order_by = QStringLiteral("rowid");
    out.df = engine.materialize(lease, {sampling_sql(plan, target.ref(), QStringLiteral("*"), QStringLiteral("rowid"), out.total_rows, ws_uuid), {}},
                                opts);
    return out;
}

}  // namespace

SourceRead read_local_file(const QString& path, const ConnConf* conn, const SamplingSettings& settings,
                           const QString& ws_uuid, const std::function<bool()>& interrupted) {
    try {
        return read_local_file_impl(path, conn, settings, ws_uuid, interrupted);
    } catch (const SourceError&) {
        throw;
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::FileNotFoundError || e.kind() == ErrorKind::PermissionError ||
            e.kind() == ErrorKind::OSError)
            throw SourceError(e.message(), e.details());
        rethrow_read_error(e);
    }
}

DataFrame frame_from_xlsx(ConnLease& lease, const QString& path, qint64 max_rows) {
    const QString table = QStringLiteral("xlsx_head_") + QUuid::createUuid().toString(QUuid::Id128);
    TableGuard guard{lease, table};
    create_from_xlsx(lease, table, path, max_rows);
    return engine_glbl().materialize(lease, {QStringLiteral("SELECT * FROM frames.%1").arg(sql::ident(table)), {}});
}

}  // namespace vantoracore::detail
