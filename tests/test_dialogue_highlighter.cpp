// The expression highlighter of the filter and formula editors: what each rule colours, which rule wins
// where two overlap, the two modes and the function-name list, and the block state.
#include "test_common.h"

#include "base/highlighters.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <optional>

// Data columns hand their values over as QVariant, so the optional list has to be a type QMetaType
// knows. The macro belongs at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

// One letter per character: C dark cyan, R red, G green, M magenta, B bold red, . no colour.
QString colour_mask(const QTextBlock& block) {
    // A block's length counts its closing separator, so "col[]" has length 6 and gets a mask of 5
    // characters.
    QString mask(block.length() - 1, QLatin1Char('.'));
    // A syntax highlighter puts its colours in the block's layout and leaves the document's own
    // character formats alone, so they have to be read from here.
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
        const QColor c = r.format.foreground().color();
        // A colour outside the known set stays a question mark, which no expected mask contains,
        // so it fails the comparison instead of passing as uncoloured.
        QChar letter = QLatin1Char('?');
        if (c == QColor(QStringLiteral("darkcyan"))) letter = QLatin1Char('C');
        else if (c == QColor(QStringLiteral("red"))) letter = r.format.fontWeight() == QFont::Bold ? QLatin1Char('B') : QLatin1Char('R');
        else if (c == QColor(QStringLiteral("green"))) letter = QLatin1Char('G');
        else if (c == QColor(QStringLiteral("magenta"))) letter = QLatin1Char('M');
        // Ranges are written in the order of the list, so a later one would overwrite an earlier
        // one. The second bound keeps a range that reaches the separator inside the mask.
        for (int i = r.start; i < r.start + r.length && i < mask.size(); ++i) mask[i] = letter;
    }
    return mask;
}

}  // namespace

// Most colour checks attach a highlighter to an editor's document, set the text and compare the
// mask from colour_mask() with the expected one. The other tests look at the rule list and at
// format_text() directly.
class TestDialogueHighlighter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each mask has one letter per character of its text. No list and an empty list are different
    // inputs: the first allows any upper-case call, the second allows none.
    void colours_data() {
        QTest::addColumn<bool>("formula_mode");
        QTest::addColumn<std::optional<QStringList>>("names");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mask");
        const std::optional<QStringList> none;
        QTest::newRow("column, operator, number") << false << none << "col[Sales] > 100" << "CCCCCCCCCC.R.GGG";
        // The column rule runs from the first "col[" to the last "]", so the blanks and the second
        // reference fall in one span. The operator still wins inside it, which gives 7 C, 2 R, 7
        // C.
        QTest::newRow("greedy column span") << false << none << "col[A] == col[B]" << "CCCCCCCRRCCCCCCC";
        QTest::newRow("quoted name inside") << false << none << "col[\"Unit price\"]" << "CCCCGGGGGGGGGGGGC";
        // The backslash keeps the inner quote from ending the string, so all ten characters are
        // green.
        QTest::newRow("single quotes, escape") << false << none << "'O\\'Brien'" << "GGGGGGGGGG";
        QTest::newRow("no word boundary") << false << none << "mycol[A]" << "........";
        QTest::newRow("empty reference") << false << none << "col[]" << ".....";
        QTest::newRow("True, not true, not android") << false << none << "True true android" << "RRRR.............";
        QTest::newRow("and or as words") << false << none << "a and b or c" << "..RRR...RR..";
        // The digit in x1 follows a letter and stays uncoloured, while the hexadecimal and
        // exponent forms are each coloured as one number.
        QTest::newRow("numbers") << false << none << "x1 12 0x1F 2.5e3" << "...GG.GGGG.GGGGG";
        QTest::newRow("braces, not brackets") << false << none << "(a)[b]" << "M.M...";
        QTest::newRow("hash means nothing") << false << none << "# note" << "......";
        QTest::newRow("filter mode: marks not coloured") << false << none << "___value___ + ___other___"
                                                         << "............R............";
        QTest::newRow("filter mode: no function rule") << false << none << "SQRT(" << "....M";
        QTest::newRow("formula: marks bold red") << true << none << "___value___ + ___other___"
                                                 << "BBBBBBBBBBBBBBBBBBBBBBBBB";
        QTest::newRow("formula: upper-case call") << true << none << "SQRT(" << "MMMMM";
        QTest::newRow("formula: lower-case is a brace") << true << none << "sqrt(" << "....M";
        // The name has to touch the bracket to count as a call; with a blank between them only the
        // bracket is coloured.
        QTest::newRow("formula: blank before (") << true << none << "SQRT (" << ".....M";
        QTest::newRow("formula: listed name") << true << std::optional<QStringList>(QStringList{"ABS"}) << "ABS(" << "MMMM";
        QTest::newRow("formula: unlisted name") << true << std::optional<QStringList>(QStringList{"ABS"}) << "SQRT("
                                                << "....M";
        QTest::newRow("formula: empty list") << true << std::optional<QStringList>(QStringList{}) << "ABS(" << "...M";
        // A listed name acts as a regular expression, so its dot also matches the x.
        QTest::newRow("formula: dot matches any") << true << std::optional<QStringList>(QStringList{"A.B"}) << "AxB("
                                                  << "MMMM";
    }

    void colours() {
        QFETCH(bool, formula_mode);
        QFETCH(std::optional<QStringList>, names);
        QFETCH(QString, text);
        QFETCH(QString, mask);
        QTextEdit edit;  // as in the dialogs: the document of an editor
        QTextDocument& doc = *edit.document();
        // The highlighter is attached while the document is empty, and the mask is read straight
        // after setPlainText() without running the event loop. The document is its parent and
        // deletes it.
        auto* h = new VNTHighlighter(&doc, formula_mode, names);
        QCOMPARE(h->parent(), &doc);
        edit.setPlainText(text);
        QCOMPARE(colour_mask(doc.firstBlock()), mask);
    }

    void rule_counts() {
        QTextDocument doc;
        // Each highlighter here is a temporary that is gone before the next one is attached to the
        // same document.
        QCOMPARE(VNTHighlighter(&doc, false).rules.size(), size_t(25));
        QCOMPARE(VNTHighlighter(&doc, true).rules.size(), size_t(27));
        // Formula mode has 26 rules with an empty list, one more than filter mode. Each listed
        // name adds one, so two names give 28; without a list a single general call rule gives 27.
        QCOMPARE(VNTHighlighter(&doc, true, QStringList{"ABS", "MAX"}).rules.size(), size_t(28));
        QCOMPARE(VNTHighlighter(&doc, true, QStringList{}).rules.size(), size_t(26));
        QCOMPARE(VNTHighlighter::operators.size(), 17);
        QVERIFY(!VNTHighlighter::operators.contains(QStringLiteral("=")));
        QCOMPARE(VNTHighlighter::braces.size(), 2);
    }

    void format_text_data() {
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QColor>("expected");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        // This is the SVG green with 128 in the middle, not Qt::green with 255.
        QTest::newRow("svg green") << "green" << "" << QColor(0, 128, 0) << false << false;
        QTest::newRow("any case") << "DarkCyan" << "bold" << QColor(0, 139, 139) << true << false;
        // The style is searched for both words, so their order does not matter.
        QTest::newRow("both words") << "red" << "italic bold" << QColor(255, 0, 0) << true << true;
        QTest::newRow("italic") << "magenta" << "italic" << QColor(255, 0, 255) << false << true;
    }

    void format_text() {
        QFETCH(QString, colour);
        QFETCH(QString, style);
        QFETCH(QColor, expected);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        const QTextCharFormat f = RuleHighlighter::format_text(colour, style);
        QCOMPARE(f.foreground().color(), expected);
        QCOMPARE(f.fontWeight() == QFont::Bold, bold);
        QCOMPARE(f.fontItalic(), italic);
    }

    void block_state_and_empty_blocks() {
        QTextEdit edit;
        QTextDocument& doc = *edit.document();
        new VNTHighlighter(&doc, false);
        edit.setPlainText(QStringLiteral("col[A] > 1\n\ncol[B] == 'x'"));
        QCOMPARE(doc.blockCount(), 3);
        // A coloured block gets state 0; Qt reports -1 for a block whose state was never set.
        QCOMPARE(doc.findBlockByNumber(0).userState(), 0);
        QCOMPARE(doc.findBlockByNumber(1).userState(), -1);  // an empty block is left alone
        QVERIFY(doc.findBlockByNumber(1).layout()->formats().isEmpty());
        QCOMPARE(colour_mask(doc.findBlockByNumber(2)), QStringLiteral("CCCCCC.RR.GGG"));

        // Editing re-colours the changed block only as far as its own text.
        QTextCursor cursor(doc.findBlockByNumber(1));
        // Typing into the empty block gives it text to colour, so its state goes from -1 to 0 as
        // well.
        cursor.insertText(QStringLiteral("True"));
        QCOMPARE(colour_mask(doc.findBlockByNumber(1)), QStringLiteral("RRRR"));
        QCOMPARE(doc.findBlockByNumber(1).userState(), 0);
    }
};

// The test class is declared in this source file, so the moc output has to be included after it.
VNT_TEST_MAIN(TestDialogueHighlighter)
#include "test_dialogue_highlighter.moc"
