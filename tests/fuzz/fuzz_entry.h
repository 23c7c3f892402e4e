/*
 * Fuzz text goes through a compiler, then a token-by-token audit of the SQL it wrote, then a real
 * query, and the first defect found ends the check. The audit rests on one rule: what the user
 * typed may reach the SQL as a quoted schema name or as a bound parameter, while bare words,
 * numbers and quoted texts must be on the compiler's own list. The frame and that list are built
 * on first use and shared by later inputs, so neither may be changed by a check.
 */
#pragma once
// Entry points shared by the libFuzzer harnesses (fuzz_filter.cpp, fuzz_formula.cpp) and the corpus
// suite (test_core_fuzz_corpus.cpp): compile one input against a fixed schema whose names hold ", ], ',
// ; and blanks, audit the SQL text, and run it on a three-row frame.
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/formula_lang.h"
#include "vantoracore/function_catalogue.h"
#include "vantoracore/sql.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>

namespace vnt_fuzz {

// Read the three fields together: all unset means the compiler refused the input, which is fine.
// With compiled set, ran unset and no problem, the statement failed for a reason not counted as a
// defect, such as an overflow. An escaped exception sets problem whichever flags were reached.
struct FuzzResult {
    bool compiled = false;  // the compiler accepted the text (a CoreError is a fine answer too)
    bool ran = false;       // DuckDB ran the statement
    QString problem;        // non-empty: a defect (bad SQL text, unbindable SQL, foreign exception)
};

// The fixed schema: plain names the seed corpora use, and names that hold ", ], ', ; and blanks.
inline const vantoracore::DataFrame& fuzz_frame() {
    using namespace vantoracore;
    // Built once per process, so one frame, with one table name, serves all inputs and no input
    // pays for loading it again.
    static const DataFrame df = [] {
        struct Col {
            const char* name;
            const char* type;
            const char* v0;
            const char* v1;
            const char* v2;
        };
        // Names are raw and get quoted below, while values are ready SQL literals, so a quote
        // inside a text is already doubled. Every column but B has a NULL, and B, D and Price have
        // a zero, which puts missing values and zero divisors in reach of short inputs.
        const Col cols[] = {
            {"A", "BIGINT", "1", "-7", "NULL"},
            {"B", "BIGINT", "2", "0", "3"},
            {"C", "DOUBLE", "1.0", "NULL", "-2.5"},
            {"D", "INTEGER", "0", "5", "NULL"},
            {"Price", "DOUBLE", "10.5", "NULL", "0"},
            {"City", "VARCHAR", "'Oslo'", "NULL", "'it''s'"},
            {"Active", "BOOLEAN", "true", "NULL", "false"},
            {"Born", "TIMESTAMP", "TIMESTAMP '2023-04-05 13:45:00'", "NULL", "TIMESTAMP '1999-12-31 23:59:59'"},
            {"First Name", "VARCHAR", "'Ann'", "''", "NULL"},
            {"n\"um", "DOUBLE", "1.5", "NULL", "-3"},
            {"in]t", "BIGINT", "1", "2", "NULL"},
            {"te'xt", "VARCHAR", "'x'", "NULL", "'BLANK'"},
            {"fl;ag", "BOOLEAN", "true", "NULL", "false"},
            {"da te", "TIMESTAMP", "TIMESTAMP '2020-02-29 00:00:00'", "NULL", "TIMESTAMP '2021-01-01 12:00:00'"},
            {"]]\"'; x", "VARCHAR", "'a'", "'b'", "NULL"},
        };
        QStringList rows[3];
        QStringList names;
        for (const Col& c : cols) {
            const QString t = QString::fromLatin1(c.type);
            const char* vs[3] = {c.v0, c.v1, c.v2};
            // The table above is written by column but VALUES wants rows, so each column adds one
            // cell to each of the three rows. The cast gives NULL cells their type too: A yields
            // CAST(1 AS BIGINT), CAST(-7 AS BIGINT) and CAST(NULL AS BIGINT).
            for (int r = 0; r < 3; ++r) rows[r] << QStringLiteral("CAST(%1 AS %2)").arg(QString::fromUtf8(vs[r]), t);
            names << sql::ident(QString::fromUtf8(c.name));
        }
        const QString sql = QStringLiteral("SELECT * FROM (VALUES (%1), (%2), (%3)) t(%4)")
                                .arg(rows[0].join(QStringLiteral(", ")), rows[1].join(QStringLiteral(", ")),
                                     rows[2].join(QStringLiteral(", ")), names.join(QStringLiteral(", ")));
        ConnLease conn = engine_glbl().connect();
        return engine_glbl().materialize(conn, SqlQuery{sql, {}});
    }();
    return df;
}

// Words, quoted texts and numbers the compiler itself may write: its own keywords and everything the
// catalogue's templates hold. Anything else in the SQL text came from the input.
struct OwnTokens {
    QSet<QString> words, texts, numbers;
};

// A new catalogue function is admitted through its template without an edit here. A new keyword
// that the compiler writes by itself must be added to the list below, or the audit reports it as
// foreign. Lookups are case-sensitive, so nullif is allowed in lower case and COALESCE in upper
// case.
inline const OwnTokens& own_tokens() {
    static const OwnTokens tokens = [] {
        OwnTokens t;
        const QStringList words = QStringLiteral(
            "COALESCE CAST AS BIGINT DOUBLE VARCHAR BOOLEAN TIMESTAMP TIMESTAMPTZ INTEGER TRUE FALSE NULL IS NOT IN "
            "AND OR CASE WHEN THEN ELSE END nullif floor pow starts_with ends_with contains SELECT FROM OVER frames "
            "to_years to_months to_weeks to_days to_hours to_minutes to_seconds add subtract multiply bool_and isfinite").split(QLatin1Char(' '));
        for (const QString& w : words) t.words.insert(w);
        t.texts = {QStringLiteral("NaN"), QStringLiteral("True"), QStringLiteral("False")};
        // Units are admitted as quoted texts; this does not allow them as bare words.
        for (const QString& u : vantoracore::date_units()) t.texts.insert(u);
        t.numbers = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("3")};
        static const QRegularExpression text_re(QStringLiteral("'([^']*)'"));
        static const QRegularExpression word_re(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
        static const QRegularExpression num_re(QStringLiteral("\\b[0-9]+\\b"));
        QStringList templates{vantoracore::exact_int_spread_template(), vantoracore::exact_int_std_over_table_template(),
                              vantoracore::exact_int_zscore_over_table_template(),
                              vantoracore::sql::time_text(QStringLiteral("0"), true)};  // a date-time's shown text
        for (const vantoracore::VNTFunction& f : vantoracore::builtin_functions()) templates << f.sql_template;
        // Taken by value, because the quoted texts are cut out of the copy below.
        for (QString tmpl : templates) {
            // Texts are collected before they are removed, so a template holding 'abc' admits abc
            // between quotes without also admitting it as a bare word.
            auto ti = text_re.globalMatch(tmpl);
            while (ti.hasNext()) t.texts.insert(ti.next().captured(1));
            tmpl.remove(text_re);  // fallbacks such as {1|10} are the template's own words and numbers too
            auto wi = word_re.globalMatch(tmpl);
            while (wi.hasNext()) t.words.insert(wi.next().captured(0));
            auto ni = num_re.globalMatch(tmpl);
            while (ni.hasNext()) t.numbers.insert(ni.next().captured(0));
        }
        return t;
    }();
    return tokens;
}

// Empty when the SQL holds only the compiler's own tokens, identifiers from `idents` quoted as
// sql::ident quotes them, and exactly `params` `?` marks; otherwise what is wrong.
inline QString audit_sql(const QString& sql, size_t params, const QSet<QString>& idents) {
    // One pass from left to right, with i on the first unread character; each branch consumes a
    // whole token. Quotes are tried first, so a ? or a digit inside a quoted name is neither
    // counted nor looked up. With one parameter, "in]t" > ? gives a known identifier, a
    // punctuation character and one mark, and so passes.
    const OwnTokens& own = own_tokens();
    // The semicolon is left out on purpose of this set: outside quotes it is reported, as are tabs
    // and line breaks, since the blank is the one kind of space skipped.
    static const QString punct = QStringLiteral("(),+-*/%<>=|.[]:&");  // & and >> split an integer into its halves
    size_t marks = 0;
    const int n = int(sql.size());
    int i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            QString body;
            int j = i + 1;
            bool closed = false;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote stands for one quote character and does not close the token:
                    // "n""um" gives the body n"um. After the loop j is just past the closing
                    // quote.
                    if (j + 1 < n && sql[j + 1] == c) {
                        body += c;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                body += sql[j++];
            }
            if (!closed) return QStringLiteral("unclosed quote at %1").arg(i);
            if (c == QLatin1Char('"')) {
                if (!idents.contains(body)) return QStringLiteral("foreign identifier \"%1\"").arg(body);
                // The body is already a known name here; this compares the raw slice, quotes
                // included, so a spelling that decodes to the right name but differs from what
                // sql::ident writes is still reported.
                if (vantoracore::sql::ident(body) != sql.mid(i, j - i)) return QStringLiteral("identifier not quoted by sql::ident");
            } else if (!own.texts.contains(body)) {
                return QStringLiteral("foreign text '%1'").arg(body);
            }
            i = j;
            continue;
        }
        if (c == QLatin1Char('?')) {
            ++marks;
            ++i;
            continue;
        }
        // Digits are read in runs, so 2.5 is looked up as 2 and 5 with a dot between, the same way
        // num_re splits the templates. A constant from the input belongs in the parameters, not
        // here.
        if (c.isDigit()) {
            int j = i;
            while (j < n && sql[j].isDigit()) ++j;
            const QString num = sql.mid(i, j - i);
            if (!own.numbers.contains(num)) return QStringLiteral("foreign number %1").arg(num);
            i = j;
            continue;
        }
        // Digits after the first letter stay in the word. A column name written without quotes
        // ends up here and is reported unless it happens to equal an allowed word.
        if (c.isLetter() || c == QLatin1Char('_')) {
            int j = i;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_'))) ++j;
            const QString word = sql.mid(i, j - i);
            if (!own.words.contains(word)) return QStringLiteral("foreign word %1").arg(word);
            i = j;
            continue;
        }
        if (!punct.contains(c)) return QStringLiteral("foreign character '%1'").arg(c);
        ++i;
    }
    // A mismatch means a value was spliced, lost or bound twice, and the positions of later
    // parameters could no longer be trusted.
    if (marks != params) return QStringLiteral("%1 marks for %2 parameters").arg(marks).arg(params);
    return {};
}

// Errors that mean the SQL itself was wrong, as opposed to the data (overflow, conversion).
inline bool is_sql_defect(const vantoracore::CoreError& e) {
    // The error class is recognised by DuckDB's wording, looked for in both message and details.
    // If that wording changes, bad SQL would pass as a mere data error, so keep these strings in
    // step with the engine.
    const QString all = e.message() + QLatin1Char(' ') + e.details();
    return all.contains(QLatin1String("Parser Error")) || all.contains(QLatin1String("Binder Error")) ||
           all.contains(QLatin1String("Catalog Error")) || all.contains(QLatin1String("Syntax Error")) ||
           all.contains(QLatin1String("could not be bound"));
}

// Names go in unquoted, because audit_sql compares them after undoing the quoting. The table's own
// name is needed for SQL that refers to the frame itself.
inline QSet<QString> schema_idents(const vantoracore::DataFrame& df) {
    QSet<QString> s;
    for (const QString& c : df.columns()) s.insert(c);
    const QString table = df.table_name();
    s.insert(table);
    return s;
}

// The inner handlers sort out expected CoreErrors, from compiling and from running; whatever else
// derives from std::exception reaches the outer one and counts as a defect.
inline FuzzResult check_filter(const QByteArray& input) {
    using namespace vantoracore;
    FuzzResult r;
    try {
        const DataFrame& df = fuzz_frame();
        SqlExpr e;
        try {
            e = compile_filter(QString::fromUtf8(input), lang_schema(df));
        } catch (const CoreError&) {
            return r;  // a user error in the application's words
        }
        r.compiled = true;
        r.problem = audit_sql(e.sql, e.params.size(), schema_idents(df));
        // SQL that fails the audit is never sent to the engine.
        if (!r.problem.isEmpty()) return r;
        try {
            ConnLease conn = engine_glbl().connect();
            // Both strings go into one arg() call, which fills the markers in a single pass; a
            // modulo sign inside e.sql followed by a digit is therefore not taken for a marker.
            conn.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(df.table_ref(), e.sql), e.params});
            r.ran = true;
        } catch (const CoreError& err) {
            if (is_sql_defect(err)) r.problem = QStringLiteral("DuckDB refused the SQL: ") + err.details() + QStringLiteral("\n") + e.sql;
        }
    } catch (const std::exception& ex) {
        r.problem = QStringLiteral("exception: ") + QString::fromUtf8(ex.what());
    }
    return r;
}

// Works as check_filter does, except that UDF calls are lifted out of the formula: each leaves a
// placeholder column in the SQL, and its arguments are separate expressions to audit and run.
inline FuzzResult check_formula(const QByteArray& input) {
    using namespace vantoracore;
    FuzzResult r;
    try {
        const DataFrame& df = fuzz_frame();
        FormulaOptions opts;
        opts.table_ref = df.table_ref();
        CompiledFormula f;
        try {
            f = compile_formula(QString::fromUtf8(input), lang_schema(df), opts);
        } catch (const CoreError&) {
            return r;
        }
        r.compiled = true;
        QSet<QString> idents = schema_idents(df);
        QString extra;  // the UDF results a caller would supply, as missing values
        for (const LiftedUdfCall& call : f.lifted_udf_calls) {
            // A placeholder equal to a column name would put two columns of that name in the
            // derived table below, and references to it would be ambiguous.
            if (df.columns().contains(call.placeholder)) {
                r.problem = QStringLiteral("placeholder takes a column's name");
                return r;
            }
            idents.insert(call.placeholder);
            // The leading comma lets the text follow SELECT * directly; without UDF calls it stays
            // empty and the derived table is just the frame.
            extra += QStringLiteral(", CAST(NULL AS DOUBLE) AS ") + sql::ident(call.placeholder);
        }
        // A second loop, because all placeholders must be known first: an argument may then name
        // the result of any other call.
        for (const LiftedUdfCall& call : f.lifted_udf_calls) {
            for (const SqlExpr& a : call.args) {
                r.problem = audit_sql(a.sql, a.params.size(), idents);
                if (!r.problem.isEmpty()) return r;
            }
        }
        r.problem = audit_sql(f.sql, f.params.size(), idents);
        if (!r.problem.isEmpty()) return r;
        const QString from = QStringLiteral("(SELECT *%1 FROM %2)").arg(extra, df.table_ref());
        try {
            ConnLease conn = engine_glbl().connect();
            for (const LiftedUdfCall& call : f.lifted_udf_calls) {
                // Arguments are queried before the formula, against the same derived table, so ran
                // is set only once all of these statements have gone through.
                for (const SqlExpr& a : call.args) conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(a.sql, from), a.params});
            }
            conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(f.sql, from), f.params});
            r.ran = true;
        } catch (const CoreError& err) {
            // With a UDF in the formula the result's type is only known once it ran; DuckDB may then
            // refuse what the stand-in NULL DOUBLE cannot do.
            if (is_sql_defect(err) && f.lifted_udf_calls.empty())
                r.problem = QStringLiteral("DuckDB refused the SQL: ") + err.details() + QStringLiteral("\n") + f.sql;
        }
    } catch (const std::exception& ex) {
        r.problem = QStringLiteral("exception: ") + QString::fromUtf8(ex.what());
    }
    return r;
}

}  // namespace vnt_fuzz
