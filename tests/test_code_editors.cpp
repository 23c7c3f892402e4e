// The SQL and Python highlighters (what each rule colours, which rule wins where two overlap, the block
// state) and the two code editors (font, wrapping, and the Python editor's own key handling).
#include "test_common.h"

#include "base/code_editors.h"
#include "base/code_highlighters.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <vector>

namespace {

// The format shown on each character of a block, as the layout holds it after highlighting.
std::vector<QTextCharFormat> char_formats(const QTextBlock& block) {
    // A block's length counts its closing separator, so one is taken off to get the characters of
    // the text. An empty block gives an empty vector.
    std::vector<QTextCharFormat> out(size_t(block.length() - 1));
    // Characters that no range covers keep a default format without a foreground property, and
    // check_span reads that as not coloured. Where ranges overlap, the later one in the list wins,
    // and the second bound keeps a range from running past the text.
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        for (int i = r.start; i < r.start + r.length && i < int(out.size()); ++i) out[size_t(i)] = r.format;
    return out;
}

// Checks every character of a span against an expected colour ("" = not coloured), weight and slant.
void check_span(const QTextBlock& block, int start, int length, const QString& colour, bool bold, bool italic) {
    const std::vector<QTextCharFormat> fmts = char_formats(block);
    // This has to come before the loop, which indexes the vector without further checks.
    QVERIFY2(start >= 0 && start + length <= int(fmts.size()), "span outside the line");
    for (int i = start; i < start + length; ++i) {
        const QTextCharFormat& f = fmts[size_t(i)];
        // The message names the character and its line, since one data row checks many characters
        // through the same statements.
        const QByteArray where = QByteArray("character ") + QByteArray::number(i) + " of '" +
                                 block.text().toUtf8() + "'";
        // For an uncoloured span only the missing foreground is checked. Weight and slant are
        // skipped, so the two false values in such rows are just fillers.
        if (colour.isEmpty()) {
            QVERIFY2(!f.hasProperty(QTextFormat::ForegroundBrush), where.constData());
            continue;
        }
        QVERIFY2(f.hasProperty(QTextFormat::ForegroundBrush), where.constData());
        // QColor reads the text as an SVG colour name, which differs from the Qt global colours of
        // the same name: darkGreen is #006400 here, while Qt::darkGreen is #008000.
        QCOMPARE(f.foreground().color(), QColor(colour));
        QCOMPARE(f.fontWeight() == QFont::Bold, bold);
        QCOMPARE(f.fontItalic(), italic);
    }
}

// Table columns shared by both highlighters: the line, the span given as a piece of it and which of its
// occurrences, and what that span must show.
void add_span_columns() {
    // Rows must stream their values in this order and with these types, and run_span_row fetches
    // them by the same names.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("piece");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
}

// Counts occurrences from 0 and returns -1 when there are too few. Each search starts one
// character after the last hit, so overlapping hits count too. For the quote in print("total 5"),
// nth 0 gives 6 and nth 1 gives 14.
int nth_index(const QString& line, const QString& piece, int nth) {
    int at = -1;
    for (int i = 0; i <= nth; ++i) {
        at = int(line.indexOf(piece, at + 1));
        if (at < 0) return -1;
    }
    return at;
}

// The caller must have attached a highlighter to the editor's document already. The row's text
// goes in, the formats are computed, and the span is then located and checked on the first block,
// so a row's line must not contain a line break.
void run_span_row(QPlainTextEdit& edit) {
    QFETCH(QString, line);
    QFETCH(QString, piece);
    QFETCH(int, nth);
    QFETCH(QString, colour);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    edit.setPlainText(line);
    // QSyntaxHighlighter queues its first pass over a newly attached document, so the formats are
    // not there until events have been processed.
    QCoreApplication::processEvents();
    const int start = nth_index(line, piece, nth);
    // Catches a mistyped row, which would otherwise hand check_span a start of -1.
    QVERIFY2(start >= 0, "piece not in the line");
    check_span(edit.document()->firstBlock(), start, int(piece.size()), colour, bold, italic);
}

// Lets the Python rows join a double quote to plain pieces of text without escaping it inside each
// literal.
const char* const DQ = "\"";

}  // namespace

// Checks the highlighters through the formats left in a document's layout, and the editors through
// simulated key presses. Where a slot has a partner ending in _data, Qt Test runs the slot once
// for each row of that table, so every row starts with a new editor and highlighter. The span
// tables share add_span_columns and run_span_row, while the key table has columns of its own. Rule
// counts are pinned as exact numbers, so adding or removing a rule means updating them here.
class TestCodeEditors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ------------------------------------------------------------------------------ SQL highlighter

    void sql_rule_lists() {
        // The entries checked here fit 44 keywords in three spellings: upper case at 0 to 43, then
        // a capitalised and a lower case form side by side. Keyword number 5, counted from 0, thus
        // has its other two forms at 44 + 2 * 5 = 54 and at 55, and 44 * 3 makes 132.
        QCOMPARE(VNTSQLHighlighter::keywords.size(), 132);
        QCOMPARE(VNTSQLHighlighter::keywords.at(0), QStringLiteral(R"(\bSELECT\b)"));
        QCOMPARE(VNTSQLHighlighter::keywords.at(43), QStringLiteral(R"(\bMINUS\b)"));
        QCOMPARE(VNTSQLHighlighter::keywords.at(44), QStringLiteral(R"(\bSelect\b)"));
        QCOMPARE(VNTSQLHighlighter::keywords.at(45), QStringLiteral(R"(\bselect\b)"));
        QCOMPARE(VNTSQLHighlighter::keywords.at(54), QStringLiteral(R"(\bOrder by\b)"));
        QCOMPARE(VNTSQLHighlighter::keywords.at(55), QStringLiteral(R"(\border by\b)"));
        QCOMPARE(VNTSQLHighlighter::keywords.last(), QStringLiteral(R"(\bminus\b)"));
        QCOMPARE(VNTSQLHighlighter::operators.size(), 12);
        QTextDocument doc;
        VNTSQLHighlighter h(&doc);
        // This is 8 more than the 132 keywords and 12 operators together.
        QCOMPARE(int(h.rules.size()), 152);
        for (const auto& r : h.rules) QVERIFY2(r.pattern.isValid(), qPrintable(r.pattern.pattern()));
        // The comment rule has to stay last. A later setFormat replaces an earlier one on the same
        // characters, and that is how a comment covers the keywords and numbers inside it.
        QCOMPARE(h.rules.back().pattern.pattern(), QStringLiteral(R"(--[^\n]*)"));
    }

    void sql_colours_data() {
        add_span_columns();
        const QString kw = QStringLiteral("darkGreen");
        const QString op = QStringLiteral("darkGray");
        const QString br = QStringLiteral("gray");
        QTest::newRow("SELECT") << "SELECT a" << "SELECT" << 0 << kw << true << false;
        QTest::newRow("Select") << "Select a" << "Select" << 0 << kw << true << false;
        QTest::newRow("select") << "select a" << "select" << 0 << kw << true << false;
        // Matching is case-sensitive and knows only the three listed spellings, so mixed case such
        // as this or Order By below stays plain.
        QTest::newRow("sElEcT not a keyword") << "sElEcT a" << "sElEcT" << 0 << "" << false << false;
        QTest::newRow("Order By not a keyword") << "x Order By y" << "Order By" << 0 << "" << false << false;
        QTest::newRow("Order by") << "x Order by y" << "Order by" << 0 << kw << true << false;
        QTest::newRow("group by") << "x group by y" << "group by" << 0 << kw << true << false;
        // The pattern holds exactly one blank between the two words, so a second blank breaks the
        // match.
        QTest::newRow("ORDER  BY with two blanks") << "x ORDER  BY y" << "ORDER  BY" << 0 << "" << false << false;
        QTest::newRow("selection") << "selection" << "selection" << 0 << "" << false << false;
        // An underscore is a word character, so \b finds no boundary in front of select here.
        QTest::newRow("my_select") << "my_select" << "my_select" << 0 << "" << false << false;
        // The span takes in both quotes and expects normal weight: the quoted-text format replaces
        // the bold keyword format as a whole instead of blending with it.
        QTest::newRow("quoted keyword is text") << "WHERE name = 'SELECT'" << "'SELECT'" << 0 << "red" << false << false;
        QTest::newRow("WHERE keyword") << "WHERE name = 'SELECT'" << "WHERE" << 0 << kw << true << false;
        QTest::newRow("single =") << "WHERE name = 'SELECT'" << "=" << 0 << op << true << false;
        QTest::newRow("double-quoted name")
            << QStringLiteral("WHERE \"Order Date\" > 5") << "\"Order Date\"" << 0 << "magenta" << false << false;
        QTest::newRow("> after name") << QStringLiteral("WHERE \"Order Date\" > 5") << ">" << 0 << op << true << false;
        // Both characters are checked, so colouring just one of them would fail.
        QTest::newRow("<>") << "x <> 5" << "<>" << 0 << op << true << false;
        QTest::newRow("number after <>") << "x <> 5" << "5" << 0 << "red" << false << false;
        QTest::newRow("x uncoloured") << "x <> 5" << "x " << 0 << "" << false << false;
        QTest::newRow("COUNT") << "COUNT(*)" << "COUNT" << 0 << kw << true << false;
        QTest::newRow("COUNT (") << "COUNT(*)" << "(" << 0 << br << true << false;
        QTest::newRow("COUNT )") << "COUNT(*)" << ")" << 0 << br << true << false;
        QTest::newRow("COUNT *") << "COUNT(*)" << "*" << 0 << op << true << false;
        QTest::newRow("comment") << "SELECT 1 -- take 2 rows" << "-- take 2 rows" << 0 << "darkCyan" << false << true;
        QTest::newRow("SELECT before comment") << "SELECT 1 -- take 2 rows" << "SELECT" << 0 << kw << true << false;
        QTest::newRow("1 before comment") << "SELECT 1 -- take 2 rows" << "1" << 0 << "red" << false << false;
        // The line is split at the dashes: the quote and the a at 13 and 14 stay red, while 15 to
        // 18, closing quote included, take the comment format. The comment rule does not look at
        // whether it starts inside quotes.
        QTest::newRow("quote before --") << "WHERE note = 'a--b'" << "'a" << 0 << "red" << false << false;
        QTest::newRow("-- inside quotes") << "WHERE note = 'a--b'" << "--b'" << 0 << "darkCyan" << false << true;
        // Block comments have no format of their own. Their marks are coloured as operators and
        // the words between them as ordinary SQL.
        QTest::newRow("/* is operators") << "/* c */" << "/*" << 0 << op << true << false;
        QTest::newRow("*/ is operators") << "/* c */" << "*/" << 0 << op << true << false;
        QTest::newRow("comment word in block comment") << "/* c */" << "c" << 0 << "" << false << false;
        // The whole literal must be red, including the x, the hex letters and, in the next row,
        // the point and the exponent.
        QTest::newRow("hex number") << "LIMIT 0x1F" << "0x1F" << 0 << "red" << false << false;
        QTest::newRow("decimal number") << "LIMIT 2.5e3" << "2.5e3" << 0 << "red" << false << false;
    }

    void sql_colours() {
        QPlainTextEdit edit;
        // Declared after the editor so that it is destroyed first. A highlighter becomes a child
        // of its document, and a document that went first would try to delete this stack object.
        VNTSQLHighlighter h(edit.document());
        run_span_row(edit);
    }

    // --------------------------------------------------------------------------- Python highlighter

    void python_rule_lists() {
        const QStringList& kw = VNTPythonHighlighter::python_keywords;
        QCOMPARE(kw.size(), 35);
        QCOMPARE(kw.first(), QStringLiteral("False"));
        QCOMPARE(kw.at(1), QStringLiteral("None"));
        QCOMPARE(kw.at(2), QStringLiteral("True"));
        QCOMPARE(kw.last(), QStringLiteral("yield"));
        // The two async words are full keywords in Python 3, while match is a soft keyword and
        // print a built-in function, so neither of those belongs in the list.
        QVERIFY(kw.contains(QStringLiteral("async")) && kw.contains(QStringLiteral("await")));
        QVERIFY(!kw.contains(QStringLiteral("match")) && !kw.contains(QStringLiteral("print")));
        QCOMPARE(VNTPythonHighlighter::operators.size(), 25);
        QCOMPARE(VNTPythonHighlighter::braces.size(), 6);
        QTextDocument doc;
        VNTPythonHighlighter h(&doc);
        // Keywords, operators and braces make 35 + 25 + 6 = 66, which leaves 11 rules of other
        // kinds.
        QCOMPARE(int(h.rules.size()), 77);
        // Keywords come first so that later rules can replace their format, as the row with 'if'
        // in quotes shows.
        QCOMPARE(h.rules.front().pattern.pattern(), QStringLiteral(R"(\bFalse\b)"));
        for (const auto& r : h.rules) QVERIFY2(r.pattern.isValid(), qPrintable(r.pattern.pattern()));
        QCOMPARE(h.highlight_triple_string, false);
        QTextDocument doc2;
        // The flag is kept on the object but does not change the number of rules.
        VNTPythonHighlighter h2(&doc2, true);
        QCOMPARE(h2.highlight_triple_string, true);
        QCOMPARE(int(h2.rules.size()), 77);
    }

    void python_colours_data() {
        add_span_columns();
        const QString dq = QString::fromLatin1(DQ);
        const QString g = QStringLiteral("green");
        const QString dg = QStringLiteral("darkGreen");
        const QString grey = QStringLiteral("darkGray");
        const QString cm = QStringLiteral("darkCyan");
        QTest::newRow("def keyword") << "def load(self, path):" << "def" << 0 << g << false << false;
        // The name after def or class has a colour of its own, whereas a base class in the
        // brackets stays plain.
        QTest::newRow("def name") << "def load(self, path):" << "load" << 0 << "red" << false << false;
        QTest::newRow("def (") << "def load(self, path):" << "(" << 0 << grey << false << false;
        QTest::newRow("def )") << "def load(self, path):" << ")" << 0 << grey << false << false;
        QTest::newRow("self") << "def load(self, path):" << "self" << 0 << g << false << false;
        QTest::newRow("comma, path, colon") << "def load(self, path):" << ", path" << 0 << "" << false << false;
        QTest::newRow("def colon") << "def load(self, path):" << ":" << 0 << "" << false << false;
        QTest::newRow("class keyword") << "class Sheet(Base):" << "class" << 0 << g << false << false;
        QTest::newRow("class name") << "class Sheet(Base):" << "Sheet" << 0 << "red" << false << false;
        QTest::newRow("class base brackets") << "class Sheet(Base):" << "(" << 0 << grey << false << false;
        QTest::newRow("class base") << "class Sheet(Base):" << "Base" << 0 << "" << false << false;
        QTest::newRow("if") << "if x >= 10:" << "if" << 0 << g << false << false;
        QTest::newRow(">=") << "if x >= 10:" << ">=" << 0 << "red" << false << false;
        QTest::newRow("10") << "if x >= 10:" << "10" << 0 << g << false << false;
        const QString print_line = QStringLiteral("print(") + dq + QStringLiteral("total 5") + dq + QStringLiteral(")");
        QTest::newRow("print not a keyword") << print_line << "print" << 0 << "" << false << false;
        QTest::newRow("quoted text") << print_line << dq + QStringLiteral("total ") << 0 << dg << false << false;
        // A number keeps its own colour even inside quotes, so the string has to be checked in
        // pieces on either side of it.
        QTest::newRow("number in quoted text") << print_line << "5" << 0 << g << false << false;
        // Occurrence 1 is the second quote of the line, the closing one.
        QTest::newRow("closing quote") << print_line << dq << 1 << dg << false << false;
        QTest::newRow("print brackets") << print_line << ")" << 0 << grey << false << false;
        QTest::newRow("comment") << "# retry 3 times" << "# retry " << 0 << cm << false << true;
        QTest::newRow("comment tail") << "# retry 3 times" << " times" << 0 << cm << false << true;
        // The comment is cut in the same way: the digit is green and upright, because the number
        // format replaces the comment's slant too.
        QTest::newRow("number in comment") << "# retry 3 times" << "3" << 0 << g << false << false;
        const QString hash_line = QStringLiteral("s = ") + dq + QStringLiteral("a # b") + dq;
        QTest::newRow("text before #") << hash_line << dq + QStringLiteral("a ") << 0 << dg << false << false;
        // As in the SQL highlighter, the comment mark wins inside quotes. In s = "a # b"
        // characters 4 to 6 have the string colour and 7 to 10, closing quote included, the
        // comment colour.
        QTest::newRow("# in quotes starts a comment") << hash_line << QStringLiteral("# b") + dq << 0 << cm << false << true;
        QTest::newRow("= operator") << hash_line << "=" << 0 << "red" << false << false;
        const QString open_line = QStringLiteral("name = ") + dq + QStringLiteral("unterminated");
        // A quote without a partner is coloured alone, and the text after it stays plain instead
        // of being treated as a string to the end of the line.
        QTest::newRow("stray quote") << open_line << dq << 0 << dg << false << false;
        QTest::newRow("after stray quote") << open_line << "unterminated" << 0 << "" << false << false;
        QTest::newRow("selfish") << "selfish" << "selfish" << 0 << "" << false << false;
        QTest::newRow("myself") << "myself" << "myself" << 0 << "" << false << false;
        QTest::newRow("self.x") << "self.x" << "self" << 0 << g << false << false;
        // The dot is not coloured as an operator, and self counts only as a whole word, as the two
        // rows above show.
        QTest::newRow("self.x rest") << "self.x" << ".x" << 0 << "" << false << false;
        QTest::newRow("async") << "async def f():" << "async" << 0 << g << false << false;
        QTest::newRow("await") << "await g()" << "await" << 0 << g << false << false;
        // Agrees with the keyword list: the soft keywords match and case get no colour.
        QTest::newRow("match") << "match x:" << "match" << 0 << "" << false << false;
        QTest::newRow("case") << "case 1:" << "case" << 0 << "" << false << false;
        const QString doc_line = dq + dq + dq + QStringLiteral("Load it.") + dq + dq + dq;
        QTest::newRow("one-line docstring") << doc_line << doc_line << 0 << dg << false << false;
        QTest::newRow("keyword in quotes") << "x = 'if'" << "'if'" << 0 << dg << false << false;
        // Brackets give way to the string colour, unlike numbers, which win over it.
        QTest::newRow("brackets in quotes") << "x = '(a)'" << "'(a)'" << 0 << dg << false << false;
        QTest::newRow("** and +=") << "a **= 2 += 1" << "**=" << 0 << "red" << false << false;
        QTest::newRow("square brackets") << "a[0]" << "[" << 0 << grey << false << false;
        QTest::newRow("curly braces") << "{}" << "{}" << 0 << grey << false << false;
    }

    void python_colours() {
        QPlainTextEdit edit;
        VNTPythonHighlighter h(edit.document());
        run_span_row(edit);
    }

    // Text in triple quotes over several lines: the inner lines get no string colour, whatever the flag.
    void python_multiline_string_data() {
        QTest::addColumn<bool>("flag");
        QTest::newRow("flag off") << false;
        QTest::newRow("flag on") << true;
    }
    void python_multiline_string() {
        QFETCH(bool, flag);
        QPlainTextEdit edit;
        VNTPythonHighlighter h(edit.document(), flag);
        // The two line breaks make three blocks, so block number 1 is the middle line, which has
        // no quote of its own.
        edit.setPlainText(QStringLiteral("x = \"\"\"first\nmiddle words\nlast\"\"\""));
        QCoreApplication::processEvents();
        const QTextBlock middle = edit.document()->findBlockByNumber(1);
        check_span(middle, 0, middle.length() - 1, QString(), false, false);
        // Stricter than the span check, which looks only at the foreground: no format of any kind
        // may be present.
        QVERIFY(middle.layout()->formats().isEmpty());
    }

    // Every pass ends with block state 0; an empty block is left as it was.
    void block_state() {
        for (int which = 0; which < 2; ++which) {
            QPlainTextEdit edit;
            // The document owns the highlighter and deletes it along with the editor, so there is
            // no delete here. The casts give both branches of the conditional a common type.
            RuleHighlighter* h = which == 0 ? static_cast<RuleHighlighter*>(new VNTSQLHighlighter(edit.document()))
                                            : static_cast<RuleHighlighter*>(new VNTPythonHighlighter(edit.document()));
            Q_UNUSED(h);
            // This makes four blocks, as the final line break opens an empty one. Block 0 leaves a
            // triple quote open, so its state of 0 shows that no unfinished string is handed on to
            // the next line. In the empty blocks -1 is Qt's value for a state that was never set.
            edit.setPlainText(QStringLiteral("x = '''\n\nSELECT 1 -- a\n"));
            QCoreApplication::processEvents();
            QTextDocument* doc = edit.document();
            QCOMPARE(doc->findBlockByNumber(0).userState(), 0);
            QCOMPARE(doc->findBlockByNumber(1).userState(), -1);
            QVERIFY(doc->findBlockByNumber(1).layout()->formats().isEmpty());
            QCOMPARE(doc->findBlockByNumber(2).userState(), 0);
            QCOMPARE(doc->findBlockByNumber(3).userState(), -1);
        }
    }

    // ---------------------------------------------------------------------------------------- editors

    void editor_setup() {
        // The parent comes first so that the editors on the stack are destroyed before it and
        // detach themselves. In the other order it would try to delete them.
        QWidget parent;
        QPlainTextEdit plain(&parent);
        // Sizes are compared with a plain editor's, so the test does not depend on the platform's
        // default font size.
        const QFont before = plain.document()->defaultFont();

        VNTCodeTextEdit code(&parent);
        const QFont cf = code.document()->defaultFont();
        // family() returns the name that was asked for, so this holds even where the font is not
        // installed.
        QCOMPARE(cf.family(), QStringLiteral("Courier New"));
        QCOMPARE(cf.styleHint(), QFont::TypeWriter);
        QCOMPARE(cf.weight(), QFont::Medium);
        QCOMPARE(cf.pointSize(), before.pointSize() + 6);
        // The font is set on the document alone. The widget's own font must remain that of a plain
        // editor.
        QCOMPARE(code.font(), plain.font());
        // Wrapping is turned off through the word wrap mode, while the separate line wrap mode
        // keeps its default.
        QCOMPARE(code.wordWrapMode(), QTextOption::NoWrap);
        QCOMPARE(code.lineWrapMode(), plain.lineWrapMode());
        QVERIFY(code.highlighter);
        QCOMPARE(code.highlighter->document(), code.document());
        QCOMPARE(code.highlighter->highlight_triple_string, false);
        // The trailing blanks and colons are part of the match. "def " needs its blank and
        // "except:" its colon, whereas "else" has neither and so also matches longer words; the
        // Return rows below depend on this.
        QCOMPARE(code.arr_indent_keywords,
                 QStringList({"def ", "if ", "else", "elif ", "for ", "try:", "except:", "finally:"}));
        QCOMPARE(code.parentWidget(), &parent);

        VNTCodeTextEdit udf(&parent, true);
        QCOMPARE(udf.highlighter->highlight_triple_string, true);

        VNTSQLTextEdit sql(&parent);
        const QFont sf = sql.document()->defaultFont();
        QCOMPARE(sf.family(), QStringLiteral("Courier New"));
        QCOMPARE(sf.styleHint(), QFont::TypeWriter);
        QCOMPARE(sf.weight(), QFont::Medium);
        QCOMPARE(sf.pointSize(), before.pointSize() + 3);
        QCOMPARE(sql.wordWrapMode(), QTextOption::NoWrap);
        QVERIFY(sql.highlighter);
        QCOMPARE(sql.highlighter->document(), sql.document());
    }

    // The editors colour what the user types.
    void editor_highlights() {
        QWidget parent;
        VNTCodeTextEdit code(&parent);
        code.setPlainText(QStringLiteral("def f(x):"));
        QCoreApplication::processEvents();
        // In def f(x): the keyword fills characters 0 to 2 and the function name is character 4.
        check_span(code.document()->firstBlock(), 0, 3, QStringLiteral("green"), false, false);
        check_span(code.document()->firstBlock(), 4, 1, QStringLiteral("red"), false, false);
        VNTSQLTextEdit sql(&parent);
        sql.setPlainText(QStringLiteral("select 1"));
        QCoreApplication::processEvents();
        check_span(sql.document()->firstBlock(), 0, 6, QStringLiteral("darkGreen"), true, false);
    }

    // Positions count a line break as one character. After Return on def f(x): the caret is at 9 +
    // 1 + 4 = 14, that is the old text, the break and the new indentation.
    void code_keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");  // -1: no selection
        QTest::addColumn<int>("pos");     // -1: end of the text
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expected_pos");
        const int none = int(Qt::NoModifier);
        const int ret = int(Qt::Key_Return);
        const int bs = int(Qt::Key_Backspace);
        // Return at the end of a line.
        QTest::newRow("Return after def") << "def f(x):" << -1 << -1 << ret << none << "def f(x):\n    " << 14;
        // The old indentation is kept and one step of four blanks is added: 9 + 1 + 8 = 18.
        QTest::newRow("Return after indented if") << "    if x:" << -1 << -1 << ret << none << "    if x:\n        " << 18;
        QTest::newRow("Return after indented return") << "    return x" << -1 << -1 << ret << none << "    return x\n    " << 17;
        QTest::newRow("Return after plain line") << "x = 1" << -1 << -1 << ret << none << "x = 1\n" << 6;
        // Only the start of the line is compared with the keyword list, so elsewhere is taken for
        // else and indents.
        QTest::newRow("Return after elsewhere") << "elsewhere = 1" << -1 << -1 << ret << none << "elsewhere = 1\n    " << 18;
        // while, with and class are not in the list, so the next line gets no extra step.
        QTest::newRow("Return after while") << "while x:" << -1 << -1 << ret << none << "while x:\n" << 9;
        QTest::newRow("Return after with") << "with f:" << -1 << -1 << ret << none << "with f:\n" << 8;
        QTest::newRow("Return after class") << "class A:" << -1 << -1 << ret << none << "class A:\n" << 9;
        // The listed entry is "except:" with its colon, so a clause that names an error does not
        // match, while the bare one below does.
        QTest::newRow("Return after except Error") << "except ValueError:" << -1 << -1 << ret << none << "except ValueError:\n" << 19;
        QTest::newRow("Return after bare except") << "except:" << -1 << -1 << ret << none << "except:\n    " << 12;
        // The line need not end in a colon. Starting with "if " is enough, even when the body is
        // already on the same line.
        QTest::newRow("Return after one-line if") << "if x: return 1" << -1 << -1 << ret << none << "if x: return 1\n    " << 19;
        // The leading tab does not hide the keyword, but it is not carried over either: the new
        // line holds just the four added blanks, giving 6 + 1 + 4 = 11.
        QTest::newRow("Return after tab-indented if") << "\tif x:" << -1 << -1 << ret << none << "\tif x:\n    " << 11;
        QTest::newRow("Return after tab-indented line") << "\tx = 1" << -1 << -1 << ret << none << "\tx = 1\n" << 7;
        QTest::newRow("Return on four blanks") << "    " << -1 << -1 << ret << none << "    \n    " << 9;
        // Away from the end of the line Return only breaks it. The blank before f(x) was already
        // there and the caret lands at 4, in front of it.
        QTest::newRow("Return mid-line") << "def f(x):" << -1 << 3 << ret << none << "def\n f(x):" << 4;
        QTest::newRow("Enter after def") << "def f(x):" << -1 << -1 << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                         << "def f(x):\n    " << 14;
        QTest::newRow("Enter mid-line") << "    if x:" << -1 << 2 << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                        << "  \n  if x:" << 3;
        // The selected b goes first, which puts the caret at the end of a line starting with "if
        // ", so the new line is indented: 6 + 1 + 4 = 11.
        QTest::newRow("Return over a selection at the end") << "if a: b" << 6 << 7 << ret << none << "if a: \n    " << 11;
        // Backspace.
        QTest::newRow("Backspace after eight blanks") << "        " << -1 << -1 << bs << none << "    " << 4;
        // Fewer than four blanks before the caret means that an ordinary single character is
        // removed.
        QTest::newRow("Backspace after three blanks") << "   " << -1 << -1 << bs << none << "  " << 2;
        QTest::newRow("Backspace after blanks and x") << "    x" << -1 << -1 << bs << none << "    " << 4;
        // Tabs count as one character each, so two tabs and two blanks make the four that go in
        // one press.
        QTest::newRow("Backspace after tabs and blanks") << "\t\t  " << -1 << -1 << bs << none << "" << 0;
        // What counts is the text before the caret, not the whole line. Position 4 is column 2,
        // with only two blanks in front, so one goes; position 6 in the next row has four, and all
        // of them go.
        QTest::newRow("Backspace at column 2 of eight blanks") << "x\n        " << -1 << 4 << bs << none << "x\n       " << 3;
        QTest::newRow("Backspace at column 4 of eight blanks") << "x\n        " << -1 << 6 << bs << none << "x\n    " << 2;
        // At column 0 just the line break is removed, and the blanks after the caret move up
        // unchanged.
        QTest::newRow("Backspace at column 0 joins once") << "x\n    " << -1 << 2 << bs << none << "x    " << 1;
        // With a selection only the selected characters go, although four blanks stand before the
        // caret.
        QTest::newRow("Backspace on a selection of blanks") << "        " << 6 << 8 << bs << none << "      " << 6;
        QTest::newRow("Backspace after indented text") << "    ab" << -1 << 5 << bs << none << "    b" << 4;
        // Tab.
        QTest::newRow("Tab mid-line") << "ab" << -1 << 1 << int(Qt::Key_Tab) << none << "a    b" << 5;
        // The selection is replaced by four blanks, and the next row shows the same across several
        // lines: they are not indented one by one.
        QTest::newRow("Tab over a selection") << "hello world" << 0 << 5 << int(Qt::Key_Tab) << none << "     world" << 4;
        QTest::newRow("Tab over lines") << "a\nb\nc" << 0 << 5 << int(Qt::Key_Tab) << none << "    " << 4;
        // Tab puts in four blanks wherever the caret is, without rounding to a multiple of four,
        // so column 1 becomes column 5.
        QTest::newRow("Tab at column 1 is not aligned") << " x" << -1 << 1 << int(Qt::Key_Tab) << none << "     x" << 5;
        // Home and End stay on the line, whatever the modifiers.
        QTest::newRow("Home on indented line") << "a\n    x = 1" << -1 << -1 << int(Qt::Key_Home) << none << "a\n    x = 1" << 2;
        QTest::newRow("Shift+Home") << "a\n    x = 1" << -1 << -1 << int(Qt::Key_Home) << int(Qt::ShiftModifier)
                                    << "a\n    x = 1" << 2;
        // Position 2 is the start of the second line. A plain editor would go to 0, the start of
        // the document.
        QTest::newRow("Ctrl+Home") << "a\nbcd" << -1 << 4 << int(Qt::Key_Home) << int(Qt::ControlModifier) << "a\nbcd" << 2;
        QTest::newRow("End") << "abc\ndef" << -1 << 1 << int(Qt::Key_End) << none << "abc\ndef" << 3;
        QTest::newRow("Ctrl+End") << "abc\ndef" << -1 << 1 << int(Qt::Key_End) << int(Qt::ControlModifier) << "abc\ndef" << 3;
        // Shift does not extend the selection here: the caret moves to the end of the line and the
        // anchor goes with it.
        QTest::newRow("Shift+End drops the selection") << "abc\ndef" << 0 << 1 << int(Qt::Key_End) << int(Qt::ShiftModifier)
                                                       << "abc\ndef" << 3;
        // Other keys go to the base editor.
        QTest::newRow("letter") << "ab" << -1 << 1 << int(Qt::Key_X) << none << "axb" << 2;
    }

    void code_keys() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, pos);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        QFETCH(int, expected_pos);
        QWidget parent;
        // Made with new because the parent widget deletes it when the test function ends.
        auto* edit = new VNTCodeTextEdit(&parent);
        parent.resize(400, 300);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        edit->setPlainText(text);
        QTextCursor c = edit->textCursor();
        const int end = int(text.size());
        // The anchor is placed first, and the second call then moves only the caret. With an
        // anchor of -1 both calls go to the same place and nothing is selected; with 6 and 8 the
        // last two of eight blanks are.
        c.setPosition(anchor < 0 ? (pos < 0 ? end : pos) : anchor);
        c.setPosition(pos < 0 ? end : pos, QTextCursor::KeepAnchor);
        edit->setTextCursor(c);
        // The table holds keys and modifiers as plain ints, so they are turned back into Qt types
        // here.
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(edit->toPlainText(), expected);
        QCOMPARE(edit->textCursor().position(), expected_pos);
        // This goes for every row, including those that begin with a selection or press Shift.
        QVERIFY(!edit->textCursor().hasSelection());
        // No key of this editor ever puts in a tab character.
        QCOMPARE(edit->toPlainText().count(QLatin1Char('\t')), expected.count(QLatin1Char('\t')));
    }

    // The SQL editor leaves keys to the plain editor: no indentation, Tab is a tab.
    void sql_keys() {
        QWidget parent;
        auto* edit = new VNTSQLTextEdit(&parent);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        edit->setPlainText(QStringLiteral("    SELECT a"));
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_Return);
        // The four leading blanks are not repeated on the new line, as they would be in the Python
        // editor.
        QCOMPARE(edit->toPlainText(), QStringLiteral("    SELECT a\n"));
        QTest::keyClick(edit, Qt::Key_Tab);
        QCOMPARE(edit->toPlainText(), QStringLiteral("    SELECT a\n\t"));
        edit->setPlainText(QStringLiteral("        "));
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, Qt::Key_Backspace);
        // One blank goes and seven remain, where the Python editor would remove four.
        QCOMPARE(edit->toPlainText(), QStringLiteral("       "));
        edit->setPlainText(QStringLiteral("abc\ndef"));
        edit->moveCursor(QTextCursor::Start);
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        // Ctrl+End reaches the end of the document at 3 + 1 + 3 = 7, while the Python editor stops
        // at 3, the end of the line.
        QCOMPARE(edit->textCursor().position(), 7);
    }
};

VNT_TEST_MAIN(TestCodeEditors)
#include "test_code_editors.moc"
