#pragma once
// Syntax colouring of the formula and filter language. RuleHighlighter is the machinery every highlighter
// of the application shares (a list of pattern rules applied block by block); VNTHighlighter is the
// expression highlighter built on it.
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <map>
#include <optional>
#include <vector>

class QTextDocument;

class RuleHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // A compiled pattern, the capture group that receives the format (0: the whole match) and the format.
    struct Rule {
        QRegularExpression pattern;
        int group = 0;
        QTextCharFormat format;
    };
    // The same before compiling: what a highlighter lists in its constructor.
    struct RuleSpec {
        QString pattern;
        int group = 0;
        QTextCharFormat format;
    };

    // A format with the foreground colour named by `color` (SVG names, any case), bold when `style` holds
    // "bold" and italic when it holds "italic".
    static QTextCharFormat format_text(const QString& color, const QString& style = QString());
    // Compiles each pattern once, with no options (case-sensitive), keeping the order.
    static std::vector<Rule> compile_rules(const std::vector<RuleSpec>& specs);

    // Later rules win where two rules cover the same characters.
    std::vector<Rule> rules;

protected:
    explicit RuleHighlighter(QTextDocument* document);
    void highlightBlock(const QString& text) override;
};

class VNTHighlighter : public RuleHighlighter {
    Q_OBJECT
public:
    // arr_function_name: the exact names whose calls are coloured in formula mode; absent means any
    // upper-case name followed by "(".
    explicit VNTHighlighter(QTextDocument* document, bool vnt_formula_mode = true,
                            const std::optional<QStringList>& arr_function_name = std::nullopt);

    static const QStringList operators;  // 17 patterns; no single "="
    static const QStringList braces;     // "(" and ")"

    const bool vnt_formula_mode;
    // Keys: operator, brace, string, numbers, vnt_column, vnt_formula, vnt_missing_element.
    std::map<QString, QTextCharFormat> STYLES;
};
