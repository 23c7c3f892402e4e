/*
 * Holds the rule engine of the highlighters and, built on it, the highlighter for expressions and
 * formulas. A derived constructor describes its rules as specs, compile_rules turns them into
 * regular expressions, and highlightBlock applies them to one line at a time. Rules run in list
 * order, and where hits overlap the last one decides the format.
 */
#include "base/highlighters.h"

#include <QColor>
#include <QFont>
#include <QTextDocument>

// The style is searched for words, so "bold italic" sets both and an empty text sets neither.
QTextCharFormat RuleHighlighter::format_text(const QString& color, const QString& style) {
    QColor c;
    c.setNamedColor(color);
    QTextCharFormat fmt;
    fmt.setForeground(c);
    if (style.contains(QLatin1String("bold"))) fmt.setFontWeight(QFont::Bold);
    if (style.contains(QLatin1String("italic"))) fmt.setFontItalic(true);
    return fmt;
}

// Done once per highlighter, so that the patterns are not rebuilt for every line. The order of the
// specs is kept because it decides which colour wins.
std::vector<RuleHighlighter::Rule> RuleHighlighter::compile_rules(const std::vector<RuleSpec>& specs) {
    std::vector<Rule> out;
    out.reserve(specs.size());
    for (const RuleSpec& s : specs) out.push_back(Rule{QRegularExpression(s.pattern), s.group, s.format});
    return out;
}

RuleHighlighter::RuleHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

// Qt calls this for each line that needs colouring. An empty line returns early and leaves its
// block state untouched.
void RuleHighlighter::highlightBlock(const QString& text) {
    if (text.isEmpty()) return;
    for (const Rule& rule : rules) {
        QRegularExpressionMatch m = rule.pattern.match(text, 0);
        while (m.hasMatch()) {
            // Group 0 is the whole hit; a higher group colours just that part, and the search then
            // goes on from the end of that part.
            const qsizetype start = m.capturedStart(rule.group);
            const qsizetype length = m.capturedLength(rule.group);
            if (start < 0) break;  // the group took no part in the hit
            setFormat(int(start), int(length), rule.format);
            // An empty hit would match again at the same place forever.
            const qsizetype next = start + (length > 0 ? length : 1);
            // An offset equal to the text length is still allowed and can yield only an empty hit;
            // the step of one then ends the loop.
            if (next > text.size()) break;
            // Matching from an offset instead of on a cut-off text lets \b still see the character
            // before it.
            m = rule.pattern.match(text, next);
        }
    }
    // The same state for each non-empty line, and no rule reads the previous one, so a line's
    // colours depend on its own text alone.
    setCurrentBlockState(0);
}

// The word operators carry boundaries so that "or" is not coloured inside "color".
const QStringList VNTHighlighter::operators = {
    QStringLiteral("=="),  QStringLiteral("!="),    QStringLiteral("<"),       QStringLiteral("<="),
    QStringLiteral(">"),   QStringLiteral(">="),    QStringLiteral(R"(\+)"),   QStringLiteral("-"),
    QStringLiteral(R"(\*)"), QStringLiteral("/"),   QStringLiteral("//"),      QStringLiteral(R"(\%)"),
    QStringLiteral(R"(\*\*)"), QStringLiteral(R"(\band\b)"), QStringLiteral(R"(\bor\b)"),
    QStringLiteral(R"(\bTrue\b)"), QStringLiteral(R"(\bFalse\b)"),
};

const QStringList VNTHighlighter::braces = {QStringLiteral(R"(\()"), QStringLiteral(R"(\))")};

VNTHighlighter::VNTHighlighter(QTextDocument* document, bool vnt_formula_mode_,
                               const std::optional<QStringList>& arr_function_name)
    : RuleHighlighter(document), vnt_formula_mode(vnt_formula_mode_) {
    STYLES = {
        {QStringLiteral("operator"), format_text(QStringLiteral("red"))},
        {QStringLiteral("brace"), format_text(QStringLiteral("magenta"))},
        {QStringLiteral("string"), format_text(QStringLiteral("green"))},
        {QStringLiteral("numbers"), format_text(QStringLiteral("green"))},
        {QStringLiteral("vnt_column"), format_text(QStringLiteral("darkCyan"))},
        {QStringLiteral("vnt_formula"), format_text(QStringLiteral("magenta"))},
        {QStringLiteral("vnt_missing_element"), format_text(QStringLiteral("red"), QStringLiteral("bold"))},
    };
    const auto style = [this](const char* key) { return STYLES.at(QString::fromLatin1(key)); };

    // Operators and braces are appended after these and paint over them: in col[a-b] the minus
    // takes the operator colour and the rest keeps the column colour.
    std::vector<RuleSpec> specs = {
        {QStringLiteral(R"re(\bcol\[.+\])re"), 0, style("vnt_column")},
        {QStringLiteral(R"re("[^"\\]*(\\.[^"\\]*)*")re"), 0, style("string")},
        {QStringLiteral(R"re('[^'\\]*(\\.[^'\\]*)*')re"), 0, style("string")},
        {QStringLiteral(R"re(\b[+-]?[0-9]+[lL]?\b)re"), 0, style("numbers")},
        {QStringLiteral(R"re(\b[+-]?0[xX][0-9A-Fa-f]+[lL]?\b)re"), 0, style("numbers")},
        {QStringLiteral(R"re(\b[+-]?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\b)re"), 0, style("numbers")},
    };
    for (const QString& op : operators) specs.push_back({op, 0, style("operator")});
    for (const QString& br : braces) specs.push_back({br, 0, style("brace")});

    if (vnt_formula_mode) {
        // Marks text between triple underscores, such as ___x___. Coming after the rules above, it
        // also covers a placeholder inside quotes.
        specs.push_back({QStringLiteral("___.+___"), 0, style("vnt_missing_element")});
        // No list means that any upper-case name directly before a bracket counts as a function:
        // "SUM(" is coloured, "Sum(" is not. A list that is present but empty colours no function
        // at all.
        if (!arr_function_name) {
            specs.push_back({QStringLiteral(R"re(\b[A-Z]+[A-Z0-9\.\_]*\()re"), 0, style("vnt_formula")});
        } else {
            // Names go in as written, like the catalogue holds them.
            for (const QString& name : *arr_function_name)
                specs.push_back({QStringLiteral(R"(\b)") + name + QStringLiteral(R"(\()"), 0, style("vnt_formula")});
        }
    }
    rules = compile_rules(specs);
}
