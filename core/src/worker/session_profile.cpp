// The profile report: a self-contained HTML page of the frame's columns (kind, counts, range). No script and
// no outside resource; every name and value is escaped, so a column named "<script>" stays text.
#include "worker/session_impl.h"

#include "vantoracore/engine.h"
#include "vantoracore/sql.h"

namespace vantoracore::worker {

namespace {

QString esc(const QString& s) {
    QString out = s.toHtmlEscaped();
    out.replace(u'\'', QStringLiteral("&#39;"));
    return out;
}

QString cell_text(const Value& v) { return v.is_null() ? QString() : v.text(); }

QString columns_table(const DataFrame& df) {
    QString h = QStringLiteral("<table><tr><th>Column</th><th>Type</th><th>Values</th><th>Missing</th><th>Distinct</th>"
                               "<th>Minimum</th><th>Maximum</th></tr>\n");
    ConnLease conn = engine_glbl().connect();
    for (int c = 0; c < df.column_count(); ++c) {
        const QString id = sql::ident(df.columns()[c]);
        const auto rows = conn.query_rows(
            SqlQuery{QStringLiteral("SELECT count(%1), count(DISTINCT %1), CAST(min(%1) AS VARCHAR), CAST(max(%1) AS VARCHAR) FROM %2")
                         .arg(id, df.table_ref()),
                     {}});
        const auto& r = rows.at(0);
        h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>\n")
                 .arg(esc(df.columns()[c]), esc(df.dtype_name(c)), QString::number(r[0].as_int()),
                      QString::number(df.null_count(c)), QString::number(r[1].as_int()), esc(cell_text(r[2])),
                      esc(cell_text(r[3])));
    }
    return h + QStringLiteral("</table>\n");
}

QString section(const QString& heading, const DataFrame& df) {
    return QStringLiteral("<h2>%1</h2>\n<p>%2 rows, %3 columns</p>\n%4")
        .arg(esc(heading), QString::number(df.row_count()), QString::number(df.column_count()), columns_table(df));
}

}  // namespace

QString profile_html(const QString& title, const DataFrame& df, const DataFrame* original) {
    const QString t = title.trimmed().isEmpty() ? QStringLiteral("Data profile") : title;
    QString h = QStringLiteral(
                    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
                    "<title>%1</title><style>body{font-family:sans-serif}table{border-collapse:collapse}"
                    "td,th{border:1px solid #ccc;padding:2px 6px;text-align:left}</style></head><body>\n<h1>%1</h1>\n")
                    .arg(esc(t));
    h += section(original ? QStringLiteral("Current data") : QStringLiteral("Columns"), df);
    if (original) h += section(QStringLiteral("Original data"), *original);
    return h + QStringLiteral("</body></html>\n");
}

}  // namespace vantoracore::worker
