#pragma once
// The only two ways text from outside reaches SQL as text: quoted identifiers and the layer's own literals.
#include <QString>
#include <QStringList>

namespace vantoracore::sql {

// "name" with embedded " doubled; a NUL character is refused with ValueError.
QString ident(const QString& name);
// 'text' with embedded ' doubled; for the layer's own paths and option values only (values are bound otherwise).
QString literal(const QString& text);
// A helper column name for the layer's own use: `base`, else `base_2`, `base_3`, ..., the first equal to none
// of `taken` in any letter case (DuckDB compares names ignoring case), so it never hides a user's column.
QString unused_name(const QString& base, const QStringList& taken);
// The alias of a generated subquery: unused_name() of the layer's own base against `taken`, the user's columns
// and every name the statement gives. DuckDB binds a bare name outside the select list (an ORDER BY's
// `(g + 0.0)`) to a table alias before an output column of that name, so an alias like a column's would
// refuse the statement.
QString subquery_alias(const QStringList& taken);
// The grid's text of a date-time, as SQL over `expr` (a TIMESTAMP or DATE, or a TIMESTAMPTZ held in UTC when
// `zoned`), which it refers to once (its bound values keep their order): as the grid shows the value, seconds, six
// digits of fraction only where there is one and +00:00 for a zone. DuckDB's own text writes 45.5 and +00.
QString time_text(const QString& expr, bool zoned);

}  // namespace vantoracore::sql
