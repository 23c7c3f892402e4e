/*
 * Supplies the SQL and Python highlighters with their styles and patterns; the line-by-line
 * matching is left to the RuleHighlighter base. The word and symbol lists are built once during
 * static initialisation, and each constructor turns them into an ordered list of specs that
 * compile_rules makes into rules. Rules run in that order and a later hit replaces the format of
 * an earlier one, so moving a push_back can change colours. Matching is case-sensitive, since no
 * pattern option is set.
 */
#include "base/code_highlighters.h"

#include <QTextDocument>

namespace {

// Expands each word into three spellings, since the patterns are case-sensitive: 44 words give 132
// patterns. Other mixtures such as "sELECT" stay uncoloured.
QStringList build_sql_keywords() {
    static const char* const words[] = {
        "SELECT",   "FROM",      "WHERE",  "LIMIT",      "AND",    "ORDER BY", "OR",          "NOT",
        "BETWEEN",  "IN",        "IS",     "EXISTS",     "ANY",    "TOP",      "ASC",         "DESC",
        "GROUP BY", "HAVING",    "LIKE",   "UNION",      "VALUES", "ALL",      "SOME",        "AS",
        "DISTINCT", "COUNT",     "MIN",    "MAX",        "AVG",    "SUM",      "SIMILAR",     "OFFSET",
        "FETCH",    "DISTRIBUTE", "MEMBER", "SUBMULTISET", "CONTAINS", "EQUALS", "PRECEDES",  "SUCCEEDS",
        "MULTISET", "INTERSECT", "EXCEPT", "MINUS",
    };
    // Kept apart from the full list because the loop below reads it while appending to the other;
    // appending to a list while iterating over it would invalidate the iteration.
    QStringList upper;
    for (const char* w : words) upper << QString::fromLatin1(w);
    QStringList all = upper;
    for (const QString& w : upper) {
        // Only the first letter of the whole entry is raised, so "ORDER BY" becomes "Order by" and
        // not "Order By".
        all << w.left(1).toUpper() + w.mid(1).toLower();
        all << w.toLower();
    }
    // The word boundaries keep "IN" from colouring part of "INNER". The blank inside "GROUP BY" is
    // literal, so exactly one blank must stand between the words.
    for (QString& w : all) w = QStringLiteral(R"(\b)") + w + QStringLiteral(R"(\b)");
    return all;
}

}  // namespace

// ---------------------------------------------------------------------------------------------- SQL

const QStringList VNTSQLHighlighter::keywords = build_sql_keywords();

// Entries are regular expressions, not plain text: a bare + or * is an invalid pattern and would
// match nothing, hence the backslashes.
const QStringList VNTSQLHighlighter::operators = {
    QStringLiteral("="),     QStringLiteral("<>"),    QStringLiteral("<"),   QStringLiteral("<="),
    QStringLiteral(">"),     QStringLiteral(">="),    QStringLiteral(R"(\+)"), QStringLiteral("-"),
    QStringLiteral(R"(\*)"), QStringLiteral("/"),     QStringLiteral("//"),  QStringLiteral(R"(\%)"),
};

const QStringList VNTSQLHighlighter::braces = {QStringLiteral(R"(\()"), QStringLiteral(R"(\))")};

// The styles must be filled before the specs are built, and rules must be assigned before the
// constructor ends. The first highlighting pass that Qt queues for a document with text runs later
// from the event loop, so it already finds them.
VNTSQLHighlighter::VNTSQLHighlighter(QTextDocument* document) : RuleHighlighter(document) {
    STYLES = {
        {QStringLiteral("keyword"), format_text(QStringLiteral("darkGreen"), QStringLiteral("bold"))},
        {QStringLiteral("operator"), format_text(QStringLiteral("darkGray"), QStringLiteral("bold"))},
        {QStringLiteral("brace"), format_text(QStringLiteral("gray"), QStringLiteral("bold"))},
        {QStringLiteral("string"), format_text(QStringLiteral("red"))},
        {QStringLiteral("string2"), format_text(QStringLiteral("magenta"))},
        {QStringLiteral("numbers"), format_text(QStringLiteral("red"))},
        {QStringLiteral("comment"), format_text(QStringLiteral("darkCyan"), QStringLiteral("italic"))},
    };
    // Returns a copy of the format, so changing STYLES after construction does not recolour
    // anything. A key missing from the map throws std::out_of_range.
    const auto style = [this](const char* key) { return STYLES.at(QString::fromLatin1(key)); };

    std::vector<RuleSpec> specs;
    for (const QString& kw : keywords) specs.push_back({kw, 0, style("keyword")});
    for (const QString& op : operators) specs.push_back({op, 0, style("operator")});
    for (const QString& br : braces) specs.push_back({br, 0, style("brace")});
    // Strings come after keywords, operators and braces so that a word like SELECT inside quotes
    // ends up in the string colour. A backslash takes the next character with it; a doubled quote
    // works as two neighbouring hits, 'it''s' being coloured as 'it' and then 's'.
    specs.push_back({QStringLiteral(R"re('[^'\\]*(\\.[^'\\]*)*')re"), 0, style("string")});
    specs.push_back({QStringLiteral(R"re("[^"\\]*(\\.[^"\\]*)*")re"), 0, style("string2")});
    // The leading boundary decides whether a sign belongs to the number: in "x-5" the hit is "-5",
    // but in "x = -5" no boundary stands before the minus and only "5" is coloured.
    specs.push_back({QStringLiteral(R"re(\b[+-]?[0-9]+[lL]?\b)re"), 0, style("numbers")});
    specs.push_back({QStringLiteral(R"re(\b[+-]?0[xX][0-9A-Fa-f]+[lL]?\b)re"), 0, style("numbers")});
    // Covers fractions and exponents. In "1.5" the integer rule has already hit "1" and "5"
    // separately; this one colours the dot too. "1e5" is matched by this rule alone.
    specs.push_back({QStringLiteral(R"re(\b[+-]?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\b)re"), 0, style("numbers")});
    // Added last, so the whole rest of the line takes the comment colour, including the two dashes
    // that the operator rule has already painted.
    specs.push_back({QStringLiteral(R"re(--[^\n]*)re"), 0, style("comment")});
    rules = compile_rules(specs);
}

// ------------------------------------------------------------------------------------------- Python

const QStringList VNTPythonHighlighter::python_keywords = {
    QStringLiteral("False"),    QStringLiteral("None"),   QStringLiteral("True"),    QStringLiteral("and"),
    QStringLiteral("as"),       QStringLiteral("assert"), QStringLiteral("async"),   QStringLiteral("await"),
    QStringLiteral("break"),    QStringLiteral("class"),  QStringLiteral("continue"), QStringLiteral("def"),
    QStringLiteral("del"),      QStringLiteral("elif"),   QStringLiteral("else"),    QStringLiteral("except"),
    QStringLiteral("finally"),  QStringLiteral("for"),    QStringLiteral("from"),    QStringLiteral("global"),
    QStringLiteral("if"),       QStringLiteral("import"), QStringLiteral("in"),      QStringLiteral("is"),
    QStringLiteral("lambda"),   QStringLiteral("nonlocal"), QStringLiteral("not"),   QStringLiteral("or"),
    QStringLiteral("pass"),     QStringLiteral("raise"),  QStringLiteral("return"),  QStringLiteral("try"),
    QStringLiteral("while"),    QStringLiteral("with"),   QStringLiteral("yield"),
};

// The one-character patterns already hit each half of "==" or "**", and all entries share one
// style, so their order among themselves does not matter. "!=" is needed for its exclamation mark,
// which no other entry matches.
const QStringList VNTPythonHighlighter::operators = {
    QStringLiteral("="),       QStringLiteral("=="),      QStringLiteral("!="),      QStringLiteral("<"),
    QStringLiteral("<="),      QStringLiteral(">"),       QStringLiteral(">="),      QStringLiteral(R"(\+)"),
    QStringLiteral("-"),       QStringLiteral(R"(\*)"),   QStringLiteral("/"),       QStringLiteral("//"),
    QStringLiteral(R"(\%)"),   QStringLiteral(R"(\*\*)"), QStringLiteral(R"(\+=)"),  QStringLiteral("-="),
    QStringLiteral(R"(\*=)"),  QStringLiteral("/="),      QStringLiteral(R"(\%=)"),  QStringLiteral(R"(\^)"),
    QStringLiteral(R"(\|)"),   QStringLiteral(R"(\&)"),   QStringLiteral(R"(\~)"),   QStringLiteral(">>"),
    QStringLiteral("<<"),
};

const QStringList VNTPythonHighlighter::braces = {
    QStringLiteral(R"(\{)"), QStringLiteral(R"(\})"), QStringLiteral(R"(\()"),
    QStringLiteral(R"(\))"), QStringLiteral(R"(\[)"), QStringLiteral(R"(\])"),
};

// Works like the SQL constructor: styles first, then specs in painting order, then the compiled
// rules.
VNTPythonHighlighter::VNTPythonHighlighter(QTextDocument* document, bool highlight_triple_string_)
    : RuleHighlighter(document), highlight_triple_string(highlight_triple_string_) {
    STYLES = {
        {QStringLiteral("keyword"), format_text(QStringLiteral("green"))},
        {QStringLiteral("operator"), format_text(QStringLiteral("red"))},
        {QStringLiteral("brace"), format_text(QStringLiteral("darkGray"))},
        {QStringLiteral("defclass"), format_text(QStringLiteral("red"))},
        {QStringLiteral("string"), format_text(QStringLiteral("darkGreen"))},
        {QStringLiteral("string2"), format_text(QStringLiteral("darkGreen"))},
        {QStringLiteral("comment"), format_text(QStringLiteral("darkCyan"), QStringLiteral("italic"))},
        {QStringLiteral("self"), format_text(QStringLiteral("green"))},
        {QStringLiteral("numbers"), format_text(QStringLiteral("green"))},
    };
    const auto style = [this](const char* key) { return STYLES.at(QString::fromLatin1(key)); };

    std::vector<RuleSpec> specs;
    // The boundaries keep "in" from being coloured inside "print".
    for (const QString& kw : python_keywords)
        specs.push_back({QStringLiteral(R"(\b%1\b)").arg(kw), 0, style("keyword")});
    for (const QString& op : operators) specs.push_back({op, 0, style("operator")});
    for (const QString& br : braces) specs.push_back({br, 0, style("brace")});
    // self is not a reserved word of Python, so it is absent from python_keywords and needs a rule
    // of its own.
    specs.push_back({QStringLiteral(R"re(\bself\b)re"), 0, style("self")});
    specs.push_back({QStringLiteral(R"re("[^"\\]*(\\.[^"\\]*)*")re"), 0, style("string")});
    specs.push_back({QStringLiteral(R"re('[^'\\]*(\\.[^'\\]*)*')re"), 0, style("string")});
    // A quote that opens text not closed on its line still shows.
    specs.push_back({QStringLiteral(R"re(")re"), 0, style("string")});
    specs.push_back({QStringLiteral(R"re(\')re"), 0, style("string")});
    // Group 1 limits the colour to the name: in "def run(x):" only "run" gets the defclass style,
    // while "def" keeps the one the keyword rule gave it.
    specs.push_back({QStringLiteral(R"re(\bdef\b\s*(\w+))re"), 1, style("defclass")});
    specs.push_back({QStringLiteral(R"re(\bclass\b\s*(\w+))re"), 1, style("defclass")});
    // Standing after the keyword and string rules, it repaints their hits: the "if" in "# if
    // ready" ends in the comment colour.
    specs.push_back({QStringLiteral(R"re(#[^\n]*)re"), 0, style("comment")});
    specs.push_back({QStringLiteral(R"re(\b[+-]?[0-9]+[lL]?\b)re"), 0, style("numbers")});
    specs.push_back({QStringLiteral(R"re(\b[+-]?0[xX][0-9A-Fa-f]+[lL]?\b)re"), 0, style("numbers")});
    specs.push_back({QStringLiteral(R"re(\b[+-]?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\b)re"), 0, style("numbers")});
    rules = compile_rules(specs);
}
