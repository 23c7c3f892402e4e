#pragma once
// Colouring of SQL and Python text in the code editors, the step list editor and the database navigator.
// Both share the rule machinery of the expression highlighter and differ only in their styles and rules.
#include "base/highlighters.h"

#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <map>

class QTextDocument;

class VNTSQLHighlighter : public RuleHighlighter {
    Q_OBJECT
public:
    explicit VNTSQLHighlighter(QTextDocument* document);

    // 44 words as whole-word patterns: all upper case first, then each word capitalised and lower case.
    static const QStringList keywords;
    static const QStringList operators;  // 12 patterns
    static const QStringList braces;     // "(" and ")"

    // Keys: keyword, operator, brace, string, string2, numbers, comment.
    std::map<QString, QTextCharFormat> STYLES;
};

class VNTPythonHighlighter : public RuleHighlighter {
    Q_OBJECT
public:
    explicit VNTPythonHighlighter(QTextDocument* document, bool highlight_triple_string = false);

    // The keywords of Python 3.8, written out so the machine's own Python does not change the colours.
    static const QStringList python_keywords;
    static const QStringList operators;  // 25 patterns
    static const QStringList braces;     // 6 patterns: { } ( ) [ ]

    // Kept for callers that ask for text in triple quotes over several lines; colouring does not use it yet.
    const bool highlight_triple_string;
    // Keys: keyword, operator, brace, defclass, string, string2, comment, self, numbers.
    std::map<QString, QTextCharFormat> STYLES;
};
