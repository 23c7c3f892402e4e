#include "base/code_editors.h"

#include "base/code_highlighters.h"

#include <QFont>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace {

// Courier New is often missing on Linux; the style hint lets Qt fall back to another fixed-width face.
void use_code_font(QTextDocument* doc, int extra_points) {
    QFont font = doc->defaultFont();
    font.setFamily(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setWeight(QFont::Medium);
    font.setPointSize(font.pointSize() + extra_points);
    doc->setDefaultFont(font);
}

}  // namespace

VNTCodeTextEdit::VNTCodeTextEdit(QWidget* parent, bool highlight_triple_string) : QPlainTextEdit(parent) {
    arr_indent_keywords = {
        QStringLiteral("def "),  QStringLiteral("if "),   QStringLiteral("else"),    QStringLiteral("elif "),
        QStringLiteral("for "),  QStringLiteral("try:"), QStringLiteral("except:"), QStringLiteral("finally:"),
    };
    use_code_font(document(), 6);
    setWordWrapMode(QTextOption::NoWrap);
    highlighter = new VNTPythonHighlighter(document(), highlight_triple_string);
}

void VNTCodeTextEdit::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    QTextCursor cursor = textCursor();
    const QString current_line = cursor.block().text();
    qsizetype lead = 0;
    while (lead < current_line.size() && current_line.at(lead).isSpace()) ++lead;
    const QString l_strip_current_line = current_line.mid(lead);
    const qsizetype spaces_at_left = current_line.size() - l_strip_current_line.size();

    // Modifiers are never consulted: Shift+Home behaves like Home, Ctrl+End like End.
    if (cursor.atBlockEnd() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        QPlainTextEdit::keyPressEvent(e);
        for (const QString& prefix : arr_indent_keywords) {
            if (l_strip_current_line.startsWith(prefix)) {
                insertPlainText(QStringLiteral("    "));
                break;
            }
        }
        if (current_line.startsWith(QLatin1Char(' ')))
            insertPlainText(QString(spaces_at_left, QLatin1Char(' ')));
        return;
    }
    switch (key) {
    case Qt::Key_Tab:
        insertPlainText(QStringLiteral("    "));
        return;
    case Qt::Key_Backspace: {
        // Four at once only when the four characters before the cursor are indentation on this line:
        // from the first columns a fourfold Backspace would eat the line break and the line above.
        const bool four = !cursor.hasSelection() && l_strip_current_line.isEmpty() &&
                          cursor.positionInBlock() >= 4;
        for (int i = 0; i < (four ? 4 : 1); ++i) QPlainTextEdit::keyPressEvent(e);
        return;
    }
    case Qt::Key_Home:
        cursor.movePosition(QTextCursor::StartOfLine, QTextCursor::MoveAnchor, 1);
        setTextCursor(cursor);
        return;
    case Qt::Key_End:
        cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::MoveAnchor, 1);
        setTextCursor(cursor);
        return;
    default:
        QPlainTextEdit::keyPressEvent(e);
    }
}

VNTSQLTextEdit::VNTSQLTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    use_code_font(document(), 3);
    setWordWrapMode(QTextOption::NoWrap);
    highlighter = new VNTSQLHighlighter(document());
}
