#pragma once
// Plain-text editors for users' Python and SQL code, each with its own highlighter.
#include <QPlainTextEdit>
#include <QStringList>

class QKeyEvent;
class VNTPythonHighlighter;
class VNTSQLHighlighter;

// Python editor: Return at the end of a line indents the new one, Tab inserts four blanks, Backspace on an
// indentation-only line takes four blanks back, and Home/End stay on the current line.
class VNTCodeTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit VNTCodeTextEdit(QWidget* parent, bool highlight_triple_string = false);

    // Line prefixes after which Return adds one level of indentation.
    QStringList arr_indent_keywords;
    // Owned by the editor's document.
    VNTPythonHighlighter* highlighter = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// SQL editor: keys behave as in any plain-text editor.
class VNTSQLTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit VNTSQLTextEdit(QWidget* parent);

    // Owned by the editor's document.
    VNTSQLHighlighter* highlighter = nullptr;
};
