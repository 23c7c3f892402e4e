#pragma once
// Work over every column of a load's table in few statements, whatever the table's width (wide_table.cpp).
// DuckDB plans a statement with a test of each column in time that grows faster than its columns (the number
// test of 1 250 text columns over 2 048 rows: 29 s to plan), and a statement or an ALTER per column costs a
// catalog copy of the whole table each (15 ms an ALTER at 5 000 columns).
#include "frame/duck_util.h"
#include "sources/json_reader.h"
#include "vantoracore/engine.h"
#include "vantoracore/value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace vantoracore::detail {

// DuckDB's statistics text (`stats()`) of each of `columns` of the table `t`, in order; empty where not told. Every
// column's are read at once and kept while the table stays as it is (table_change_count): a load asks for the
// texts', the floats', the dates' several times between two changes.
std::vector<QString> column_stats(ConnLease& lease, const LoadTable& t, const QStringList& columns);

// The same texts for every column of `cols` (the table's own), read from its storage in one statement: a
// statement of stats() costs 30-60 us a column (0.1 s at 2 000 columns), the storage's list 10-30 ms at 5 000.
// Each column's segment keeps its values' bounds and its validity segment the null flags (exact, where
// stats() may tell a column of nulls alone as holding values); no "Approx Unique". Only where every column is
// one segment of one row group (the few rows of a wide table; more would need their bounds merged), else none.
// A segment's bounds miss rows changed in place (UPDATE), which a load never does; an ALTER writes them anew.
std::optional<QHash<QString, QString>> stats_from_storage(ConnLease& lease, const LoadTable& t, const std::vector<TableColumn>& cols);

// One row of values, `exprs` in order, from statements of at most `per_statement` of them each: `statement` makes
// a statement from a select list (the expressions of one batch, joined) and the batch's bounds [begin, end) in
// `exprs`. A statement giving no row gives null values.
std::vector<Value> select_in_batches(ConnLease& lease, const QStringList& exprs, qsizetype per_statement,
                                     const std::function<QString(const QString& select, qsizetype begin, qsizetype end)>& statement);

// A column's new type and the expression of its values, over the table's columns as they are. `wide_value`, where
// given, is the same values in a form for the table written again, whose plan grows with the statement's width
// alone: DuckDB makes each `IN` of six constants or more a join of its own that carries every column of the
// statement (2 000 columns of words: past the engine's memory), so a statement of hundreds of them costs their
// square. A column's own ALTER keeps `value`, the faster over many rows.
struct Retype {
    QString column, type, value, wide_value = {};
};
// The changes made to the table `t`: ALTER COLUMN each, or, for many on a table of few rows, the table written
// once more with them (each ALTER copies the whole table's catalog entry: 15 ms at 5 000 columns); `Rewrite`:
// written once more whatever their number, so a value a change refuses leaves the table as it was. The rows
// keep their order either way.
enum class RetypeBy { Fewest, Rewrite };
void retype_columns(ConnLease& lease, const LoadTable& t, const std::vector<Retype>& changes, const std::function<bool()>& interrupted,
                    RetypeBy by = RetypeBy::Fewest);

// Of the text columns `columns` of the table `ref`, over its first `rows` rows: whether each holds a value
// (`filled`), and whether each value it holds there is written as pandas' float parser writes a number
// (`numeric`: the patterns of its floats and spellings of infinity, the range aside). The values are looked at
// here, from one statement of those columns: the rows of the first 64 first, then all `rows` of the columns that
// held nothing else there. A column the table does not hold as text counts as both.
struct TopTexts {
    std::vector<char> filled, numeric;
};
TopTexts top_texts(ConnLease& lease, const QString& ref, const QStringList& columns, qint64 rows);

// Whether the text matches ^[ \t]*[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*$ or
// ^[+-]?[iI][nN][fF]([iI][nN][iI][tT][yY])?$ (local_reader.cpp's kPandasFloat and kPandasInfinity).
bool pandas_number_pattern(const char* p, std::size_t n);

}  // namespace vantoracore::detail
