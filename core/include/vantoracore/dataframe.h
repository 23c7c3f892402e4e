#pragma once
// DataFrame: an immutable, cheaply copied handle to a DuckDB table frames."f_<uuid>", which holds its data
// (no second copy in the process). Cells come from a bounded cache of row blocks, fetched on a miss by the
// thread that reads (see row_ready); reads are safe from any thread. A frame past the engine's disk switch
// lives in a database file of its own.
#include "vantoracore/value.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantoracore {

struct Histogram {
    std::vector<qint64> counts;  // `bins` counts
    std::vector<double> edges;   // `bins` + 1 edges
};

// A pivot of a frame: grouped by `index` (1 to 5 columns, order kept), optionally split by the labels
// of `columns`, aggregating `values` with `aggfunc` (a GROUP_BY aggregation code: sum, mean, ...).
struct PivotSpec {
    std::vector<QString> index;
    std::optional<QString> columns;
    QString values, aggfunc;
};

// Clipboard text of a frame (pandas to_csv(index=False)); file exports use COPY instead.
struct CsvOptions {
    QChar sep = QLatin1Char(',');
    bool header = true;
};

namespace detail {
struct FrameData;  // storage, defined in core/src/frame
}

class DataFrame {  // immutable handle, copies share data; thread-safe to read
public:
    DataFrame();  // invalid, no table, no columns
    bool is_valid() const;
    bool empty() const;  // no rows or no columns
    qint64 row_count() const;
    int column_count() const;
    const QStringList& columns() const;             // the user's columns (the hidden order column never appears)
    int column_index(const QString& name) const;    // exact name; -1 when absent

    DType dtype(int col) const;                     // IndexError out of range
    QString dtype_name(int col) const;              // pandas name, widening applied
    QString dtype_name(const QString& col) const;   // KeyError when absent
    bool is_widened(int col) const;                 // int/bool column that had a missing value at load
    // Widening flags by column name, to carry through a step that keeps columns as they are.
    QHash<QString, bool> widening() const;
    qint64 null_count(int col) const;               // counted when the frame is made

    Value value(qint64 row, int col) const;         // IndexError out of range
    QString value_text(qint64 row, int col) const;  // pandas text, widening applied ("3.0"); "" for null
    bool is_null(qint64 row, int col) const;
    // A datetime64[ns] column whose non-null values all fall at midnight: pandas shows and writes it as
    // dates only ("2012-01-01"), and so do the grid, the statistics and the exports. Decided from the
    // values each time a frame is made; the dtype stays datetime64[ns].
    bool is_date_only(int col) const;
    // A value of column `col` (read by a query of its own) as the column prints it.
    Value as_column_value(const Value& v, int col) const;
    // A cell read runs a query on a block cache miss. row_ready() says without a query whether a
    // row's block is cached (always true for an invalid frame); fetch_rows() fetches it, and the blocks up to
    // `last`'s, in one read on the calling thread (a worker thread: the grid draws a placeholder and asks for the
    // blocks off the GUI thread; no read-ahead: the grid reads where it is shown);
    // block_range() gives the first and last row of the block holding a row.
    bool is_paged() const;
    bool row_ready(qint64 row) const;
    void fetch_rows(qint64 row, qint64 last = -1) const;
    std::pair<qint64, qint64> block_range(qint64 row) const;
    // A row's label as text. Frames carry no labels of their own: the label is the row position, from 0.
    QString row_label(qint64 row) const { return QString::number(row); }

    // SQL face of the frame, for steps that build the next frame from this one without copying it.
    QString table_name() const;  // f_<uuid>
    QString table_ref() const;   // frames."f_<uuid>"
    // The order key column of the table, quoted: `rowid`, or the hidden dense order column when the
    // frame has a user column literally named rowid. Always equal to the row position 0..n-1.
    QString order_key() const;
    bool has_order_column() const;
    // What a reader of every row in order (a later step, an export) selects from: while the frame's table is
    // still written behind it, its query over its input, else table_ref(). `key` orders its rows the frame's way
    // but is a row position only when `through` is false; `hold` keeps what `from` names alive: keep the Reading
    // while the SQL runs.
    struct Reading {
        QString from, key;
        bool through = false;
        std::shared_ptr<const void> hold;
    };
    Reading reading() const;
    QString order_column_name() const;  // the hidden order column's name (unquoted; per frame), empty when none
    // Comma-separated quoted user columns, optionally qualified ("t"."a", "t"."b"); never the hidden column.
    QString select_list(const QString& qualifier = {}) const;
    // A column as SQL in the type its dtype stands for: a column held as DATE reads as TIMESTAMP, so casts,
    // arithmetic and typed files (Parquet, the worker's blobs, the python hand-over) see datetime64[ns] as
    // before. `qualifier` as in select_list.
    QString column_expr(int col, const QString& qualifier = {}) const;
    // select_list() with every column as column_expr() under its own name.
    QString typed_select_list(const QString& qualifier = {}) const;
    // The same columns as text files are written: booleans as "True"/"False" (with bool_as_text, as pandas'
    // CSV), widened ints as the floats they show, date-only columns as their dates.
    QString text_select_list(bool bool_as_text) const;

    // These run SQL on the calling thread (a job's or a bounded GUI call) through engine_glbl().
    DataFrame head(qint64 n) const;
    // Stable sort, nulls last, ties by row position; `ascending` of another length -> all ascending.
    DataFrame sort_values(const QStringList& by, const QList<bool>& ascending = {}) const;
    // Distinct values in first-seen order, null at most once; at most `limit` values (limit < 0: all).
    std::vector<Value> unique(const QString& col, qint64 limit = -1) const;
    qint64 nunique(const QString& col, bool dropna = true) const;
    // numpy.histogram(x, bins, range) over the non-null values; bool as 0/1; TypeError for other dtypes,
    // ValueError for an infinite value. With a range, values outside it are left out.
    Histogram histogram(const QString& col, int bins = 10,
                        const std::optional<std::pair<double, double>>& range = std::nullopt) const;
    // pandas describe(): the numeric columns with rows count, mean, std, min, 25%, 50%, 75%, max; with no
    // numeric column, every column with count, unique, top, freq. The row labels are the first column,
    // describe_label_column() (the frame has no index). Bool is not numeric.
    DataFrame describe() const;
    static QString describe_label_column();
    // pandas pivot_table(): rows with a missing index key dropped, groups sorted by the index columns;
    // with `columns`, one column per label (sorted, at most 1000; ValueError above), all-empty columns
    // and rows dropped. ValueError for a bad spec, "Column not found: <name>" as KeyError.
    DataFrame pivot_table(const PivotSpec& spec) const;

    QString to_csv(const CsvOptions& options = {}) const;
    // Clipboard text (header row first) into a new frame; all-null columns then all-null rows dropped. Rows
    // that are all empty give the header's columns and no rows. A header alone or unreadable text -> ValueError.
    // With keep_all_null every column and row stays and a header alone gives its columns and no rows, as
    // pandas' read_csv reads a file (previews). With numbers_as_written a column is read as numbers only when each
    // text is its number's own text (as to_csv writes numbers); any other column stays text.
    static DataFrame from_csv_text(const QString& text, QChar sep = QLatin1Char(','), bool keep_all_null = false,
                                   bool numbers_as_written = false);

    // Internal: used by DuckEngine to publish a frame.
    explicit DataFrame(std::shared_ptr<const detail::FrameData> data);
    const std::shared_ptr<const detail::FrameData>& data() const { return m_data; }

private:
    std::shared_ptr<const detail::FrameData> m_data;
};

}  // namespace vantoracore
