/*
 * Builds fragments of SQL text: quoted names and literals, a timestamp-to-text expression and
 * names that avoid a given list.
 */
#include "vantoracore/sql.h"

#include "vantoracore/errors.h"

namespace vantoracore::sql {

namespace {
// Doubling the quote keeps it inside the text: it's becomes 'it''s'.
QString quoted(const QString& text, QChar quote) {
    if (text.contains(QChar(0))) throw CoreError(ErrorKind::ValueError, QStringLiteral("NUL character in SQL text"));
    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const QChar c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}
}  // namespace

QString ident(const QString& name) { return quoted(name, QLatin1Char('"')); }
QString literal(const QString& text) { return quoted(text, QLatin1Char('\'')); }

// expr goes in unquoted, so it has to be a complete SQL expression already; zoned only appends
// +00:00 and converts nothing.
QString time_text(const QString& expr, bool zoned) {
    // The text holds no other '.': a plain replace (cheaper than a pattern) drops a fraction of none.
    const QString text = QStringLiteral("replace(strftime(CAST(") + expr +
                         QStringLiteral(" AS TIMESTAMP), '%Y-%m-%d %H:%M:%S.%f'), '.000000', '')");
    return zoned ? QStringLiteral("(") + text + QStringLiteral(" || '+00:00')") : text;
}

// With total and TOTAL_2 taken, total gives total_3; letter case does not make a name free.
QString unused_name(const QString& base, const QStringList& taken) {
    QString name = base;
    for (int k = 2; taken.contains(name, Qt::CaseInsensitive); ++k) name = base + QLatin1Char('_') + QString::number(k);
    return name;
}

QString subquery_alias(const QStringList& taken) { return ident(unused_name(QStringLiteral("__vnt_sub"), taken)); }

}  // namespace vantoracore::sql
