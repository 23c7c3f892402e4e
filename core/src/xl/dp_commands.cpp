// Data-preparation command texts: parsing into declarative steps and writing steps back as commands.
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/value.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace vantoracore {

namespace {

// These spellings are the ones a step stores. parse_line matches typed words without regard to
// case but keeps the entry from this list, and dp_command_for_step writes a type back only if it
// equals an entry exactly, capitals included.
const QStringList& type_words() {
    static const QStringList v = {QStringLiteral("Text"), QStringLiteral("Integer"), QStringLiteral("Decimal"),
                                  QStringLiteral("Date Time"), QStringLiteral("Boolean")};
    return v;
}

// Command words that name code, SQL or user-defined functions: refused with their own reason.
const QStringList& code_words() {
    // Entries must be upper case, because parse_line upper-cases the command word before it looks
    // here. A word missing from this list is still refused, as an unknown command; the list only
    // decides which reason the user reads.
    static const QStringList v = {QStringLiteral("RUN_CODE"), QStringLiteral("CODE"), QStringLiteral("PYTHON"),
                                  QStringLiteral("SQL"), QStringLiteral("RUN_SQL"), QStringLiteral("NODE_RUN_SQL"),
                                  QStringLiteral("UDF"), QStringLiteral("RUN_UDF")};
    return v;
}

// The value pairs one text of commands may change at once, all its updates together: a workbook column's edits
// are one command, and every pair costs a comparison per row when it runs.
constexpr qint64 kMaxUpdatePairs = 50000;

// A refused line: the reason is the application's own text, never the line itself.
struct LineError {
    QString reason;
};

// Reads one command line from left to right. The methods that take something skip white space
// first and leave m_i just behind what they took, so parse_line can chain them in the order of the
// grammar. What does not fit is thrown as a LineError, which process_dp_commands turns into a
// message with the line's number.
class Cursor {
public:
    explicit Cursor(const QString& s) : m_s(s) {}

    void skip_ws() {
        while (m_i < m_s.size() && m_s[m_i].isSpace()) ++m_i;
    }
    // Not const: it moves past trailing white space before it compares, so a line that ends in
    // blanks counts as finished.
    bool at_end() {
        skip_ws();
        return m_i >= m_s.size();
    }
    // Returns the remaining text without moving the cursor. A command that takes its tail this way
    // must return its step directly, since the at_end check that closes parse_line would still see
    // that text and refuse the line.
    QString rest() const { return m_s.mid(m_i).trimmed(); }

    // A bare word (letters, digits, "_"); empty when none.
    QString word() {
        // Letters and digits are meant in the Unicode sense, so a word may hold accented letters.
        // When no word starts here the result is empty and only white space has been passed.
        skip_ws();
        const int start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isLetterOrNumber() || m_s[m_i] == u'_')) ++m_i;
        return m_s.mid(start, m_i - start);
    }

    bool peek_char(QChar c) {
        skip_ws();
        return m_i < m_s.size() && m_s[m_i] == c;
    }
    bool take_char(QChar c) {
        if (!peek_char(c)) return false;
        ++m_i;
        return true;
    }
    void expect_char(QChar c, const QString& what) {
        if (!take_char(c)) throw LineError{QStringLiteral("expected %1").arg(what)};
    }
    void expect_keyword(const QString& kw) {
        const int save = m_i;
        // word() takes the whole run of characters, so TOTAL is not accepted as TO followed by
        // something else. On a mismatch the cursor goes back to where it stood before the word.
        if (word().compare(kw, Qt::CaseInsensitive) != 0) {
            m_i = save;
            throw LineError{QStringLiteral("expected %1").arg(kw)};
        }
    }

    // "name" with "" standing for one ".
    QString name() {
        // m_i moves only after the closing quote is found; until then j scans ahead. For "a""b"
        // the loop adds a, sees two quotes in a row and adds one, adds b, then stops at the single
        // quote, giving a"b. dp_name writes names in the same form.
        skip_ws();
        if (m_i >= m_s.size() || m_s[m_i] != u'"') throw LineError{QStringLiteral("expected a column name in double quotes")};
        QString out;
        int j = m_i + 1;
        while (true) {
            if (j >= m_s.size()) throw LineError{QStringLiteral("a column name is not closed with \"")};
            if (m_s[j] == u'"') {
                if (j + 1 < m_s.size() && m_s[j + 1] == u'"') {
                    out += u'"';
                    j += 2;
                    continue;
                }
                break;
            }
            out += m_s[j++];
        }
        m_i = j + 1;
        // Two quotes with nothing between them arrive here as an empty name, while four quotes in
        // a row give a name made of one quote character.
        if (out.isEmpty()) throw LineError{QStringLiteral("a column name is empty")};
        return out;
    }

    // A value literal as the filter language writes it.
    QVariant literal() {
        // Yields a QString, a qlonglong, a double, a bool or, for BLANK, an invalid QVariant.
        // dp_literal is the way back, so a change to the accepted forms has to be made in both.
        skip_ws();
        if (m_i >= m_s.size()) throw LineError{QStringLiteral("expected a value")};
        const QChar q = m_s[m_i];
        if (q == u'\'' || q == u'"') {
            QString out;
            int j = m_i + 1;
            while (true) {
                if (j >= m_s.size()) throw LineError{QStringLiteral("a text value is not closed")};
                const QChar c = m_s[j];
                if (c == q) break;
                // A backslash is dropped only before another backslash or a quote: 'it\'s' reads
                // as it's, while 'C:\temp' keeps its backslash. Doubling the quote does not work
                // here as it does in name(): in 'a''b' the text ends after a.
                if (c == u'\\' && j + 1 < m_s.size()) {
                    const QChar e = m_s[j + 1];
                    if (e == u'\\' || e == u'\'' || e == u'"') {
                        out += e;
                        j += 2;
                        continue;
                    }
                }
                out += c;
                ++j;
            }
            m_i = j + 1;
            return QVariant(out);
        }
        // The look-ahead forbids a word character or a dot behind the number, so 12abc and 1.2.3
        // do not match even in part. They fall through to the word branch below and are refused
        // there, instead of being read as 12 or 1.2 with a remainder.
        static const QRegularExpression number(QStringLiteral("\\A-?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?(?![\\w.])"));
        // Matched over the run of characters a number and its look-ahead can reach, not the whole text: each
        // match checks its subject first, which over the whole line made thousands of values quadratic.
        qsizetype end = m_i;
        while (end < m_s.size() && (m_s[end].isLetterOrNumber() || m_s[end] == u'.' || m_s[end] == u'_' ||
                                    m_s[end] == u'+' || m_s[end] == u'-'))
            ++end;
        const auto m = number.match(QStringView(m_s).mid(m_i, std::min(end + 1, m_s.size()) - m_i));
        if (m.hasMatch()) {
            const QString t = m.captured(0);
            m_i += t.size();
            // A dot or an exponent makes the value a double, so 1e3 is the double 1000 and not an
            // integer. Plain digits stay an integer as long as they fit 64 bits:
            // 9223372036854775807 does, and 9223372036854775808 fails toLongLong and goes on to
            // the double branch, where it may lose digits.
            const bool integral = !t.contains(u'.') && !t.contains(u'e') && !t.contains(u'E');
            if (integral) {
                bool ok = false;
                const qlonglong v = t.toLongLong(&ok);
                if (ok) return QVariant(v);
            }
            bool ok = false;
            const double d = t.toDouble(&ok);
            // Something like 1e999 matches the pattern but has no finite double, so the line is
            // refused rather than storing infinity, which dp_literal could not write back.
            if (!ok || !std::isfinite(d)) throw LineError{QStringLiteral("a number is out of range")};
            return QVariant(d);
        }
        // These three words are compared with case, unlike commands and keywords: true or blank in
        // lower case is refused.
        const QString w = word();
        if (w == QLatin1String("True")) return QVariant(true);
        if (w == QLatin1String("False")) return QVariant(false);
        if (w == QLatin1String("BLANK")) return QVariant();
        throw LineError{QStringLiteral("expected a value ('text', a number, True, False or BLANK)")};
    }

private:
    const QString& m_s;
    int m_i = 0;
};

// The parse result is thrown away, since the step stores the text itself; parsing here only finds
// syntax errors early. The CoreError is turned into a LineError because that is the one type
// process_dp_commands catches for each line.
void check_filter(const QString& text) {
    if (text.isEmpty()) throw LineError{QStringLiteral("the filter is empty")};
    try {
        lang::parse_filter(text);
    } catch (const CoreError& e) {
        throw LineError{e.message()};
    }
}

void check_formula(const QString& text) {
    if (text.isEmpty()) throw LineError{QStringLiteral("the formula is empty")};
    static const QRegularExpression udf(QStringLiteral("UDF_[A-Za-z0-9_]+\\s*\\("),
                                        QRegularExpression::CaseInsensitiveOption);
    // Only the calls outside quoted texts count: mask the texts first.
    QString masked = text;
    // A null quote means the scan is outside a text; otherwise it holds the character that will
    // close the text. Contents are overwritten with blanks and the quotes stay, so a formula that
    // merely mentions UDF_a( inside a text is not taken for a call.
    QChar quote;
    for (int i = 0; i < masked.size(); ++i) {
        const QChar c = masked[i];
        if (!quote.isNull()) {
            // Both characters of an escape are blanked together, so an escaped quote does not end
            // the text. In 'it\'s UDF_a(' the quote after the backslash is passed over and the
            // call-like part stays masked up to the real end.
            if (c == u'\\' && i + 1 < masked.size()) {
                masked[i] = u' ';
                masked[++i] = u' ';
            } else if (c == quote) {
                quote = QChar();
            } else {
                masked[i] = u' ';
            }
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        }
    }
    // Tested before the parser runs, so the user gets this reason and not whatever parse_formula
    // would say about the same call.
    if (udf.match(masked).hasMatch())
        throw LineError{QStringLiteral("user-defined functions cannot come from data-preparation commands")};
    try {
        lang::parse_formula(text);
    } catch (const CoreError& e) {
        throw LineError{e.message()};
    }
}

// Turns one trimmed, non-empty line into a step or throws LineError. The command word is matched
// without regard to case. Commands with a fixed shape set step and run on to the end-of-line
// check; FILTER, FORMULA and CHANGE_TYPE use up the whole tail through rest() and return at once.
// Column names are not compared with any data here.
Step parse_line(const QString& line) {
    Cursor c(line);
    const QString cmd = c.word().toUpper();
    if (cmd.isEmpty()) throw LineError{QStringLiteral("expected a command")};
    if (code_words().contains(cmd))
        throw LineError{QStringLiteral("code, SQL and user-defined function steps cannot come from data-preparation commands")};

    Step step;
    if (cmd == QLatin1String("DELETE_COLUMNS")) {
        QStringList cols;
        // At least one name is required, and a comma demands another, so a trailing comma ends in
        // name()'s error.
        do cols << c.name();
        while (c.take_char(u','));
        step = Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QVariant(cols)}});
    } else if (cmd == QLatin1String("RENAME_COLUMN")) {
        const QString from = c.name();
        c.expect_keyword(QStringLiteral("TO"));
        const QString to = c.name();
        step = Step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, QVariant(from)},
                                              {StepParam::TO_COLUMN_NAME, QVariant(to)}});
    } else if (cmd == QLatin1String("UPDATE_VALUES")) {
        // Pairs after a comma belong to the same change: every cell gets its new value from the value it held
        // before the command, so 'a' TO 'b', 'b' TO 'a' swaps.
        const QString col = c.name();
        QVariantList olds, news;
        QSet<QString> seen;
        do {
            const QVariant old_value = c.literal();
            c.expect_keyword(QStringLiteral("TO"));
            const QVariant new_value = c.literal();
            // Old values are compared in their written form. 1 TO 2, 3 TO 2 is fine because only
            // the old side must be unique, while 1 TO 2, 1 TO 3 is refused, as a cell holding 1
            // would have two new values.
            const QString key = xl::dp_literal(old_value).value_or(QString());
            if (seen.contains(key)) throw LineError{QStringLiteral("the value %1 is changed twice").arg(key.left(40))};
            seen.insert(key);
            olds << old_value;
            news << new_value;
        } while (c.take_char(u','));
        // A single pair is stored as two bare values and several pairs as two lists of equal
        // length. process_dp_commands and dp_command_for_step tell the two forms apart by the type
        // of OLD_VALUE, so both parameters must take the same form.
        const bool one = olds.size() == 1;
        step = Step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, QVariant(col)},
                                              {StepParam::OLD_VALUE, one ? olds.front() : QVariant(olds)},
                                              {StepParam::NEW_VALUE, one ? news.front() : QVariant(news)}});
    } else if (cmd == QLatin1String("FILTER")) {
        const QString text = c.rest();
        check_filter(text);
        return Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QVariant(text)}});
    } else if (cmd == QLatin1String("SORT")) {
        QStringList cols;
        QVariantList asc;
        do {
            cols << c.name();
            bool ascending = true;
            // A direction is read only if something other than a comma follows the name; otherwise
            // the column sorts ascending. SORT "a", "b" DESC therefore gives the flags true,
            // false, one for each column.
            if (!c.at_end() && !c.peek_char(u',')) {
                const QString dir = c.word().toUpper();
                if (dir == QLatin1String("DESC")) ascending = false;
                else if (dir != QLatin1String("ASC")) throw LineError{QStringLiteral("expected ASC or DESC")};
            }
            asc << QVariant(ascending);
        } while (c.take_char(u','));
        step = Step(StepType::SORT, {{StepParam::COLUMN_LIST, QVariant(cols)}, {StepParam::ASCENDING_LIST, QVariant(asc)}});
    } else if (cmd == QLatin1String("FORMULA")) {
        const QString col = c.name();
        c.expect_char(u'=', QStringLiteral("="));
        const QString text = c.rest();
        check_formula(text);
        return Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QVariant(col)},
                                            {StepParam::FORMULA_EXPRESSION, QVariant(text)}});
    } else if (cmd == QLatin1String("CHANGE_TYPE")) {
        const QString col = c.name();
        c.expect_keyword(QStringLiteral("TO"));
        // simplified() also folds runs of inner white space, so "date   time" still matches Date
        // Time. The list's spelling is what goes into the step, not the typed one.
        const QString typed = c.rest().simplified();
        QString type;
        for (const QString& t : type_words())
            if (typed.compare(t, Qt::CaseInsensitive) == 0) type = t;
        if (type.isEmpty()) throw LineError{QStringLiteral("the type must be one of Text, Integer, Decimal, Date Time, Boolean")};
        return Step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, QVariant(col)},
                                                   {StepParam::COLUMN_TYPE, QVariant(type)}});
    } else {
        throw LineError{QStringLiteral("unknown command %1").arg(cmd.left(40))};
    }
    // Catches leftovers behind a complete command, such as a further word after RENAME_COLUMN "a"
    // TO "b", which would otherwise be dropped without a word.
    if (!c.at_end()) throw LineError{QStringLiteral("unexpected text after the command")};
    return step;
}

// process_dp_commands cuts its text at line feeds, so a name, value or expression holding a line
// break cannot be written as one command. The writers below give such a step up.
bool single_line(const QString& s) { return !s.contains(u'\n') && !s.contains(u'\r'); }

// A parameter the step does not hold comes back as an empty string, which the callers treat as a
// reason not to write the step.
QString param_text(const Step& s, StepParam p) { return s.step_params.value(p).toString(); }

}  // namespace

// A refused line does not stop the reading: its message is collected and the next line is tried,
// so one run reports all bad lines. The steps of the good lines are returned beside the errors, so
// a caller that wants all or nothing has to look at errors before it applies steps.
DpParse WorksheetManager::process_dp_commands(const QString& text) {
    DpParse out;
    QStringList errors;
    const QStringList lines = text.split(u'\n');
    // Steps, each a pass over the data, as a worksheet file holds at most WS_FILE_MAX_STEPS of them; and the value
    // pairs of updates, which one pass applies together (a round trip with thousands of edited cells).
    qint64 changes = 0, pairs = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        const QString trimmed = line.trimmed();
        // Blank lines and # comments make no step but still count in i, so the numbers in the
        // messages match the lines of the user's text.
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
        try {
            Step step = parse_line(trimmed);
            const QVariant olds = step.step_params.value(StepParam::OLD_VALUE);
            ++changes;
            // Only the list form is counted; an update with one pair adds to changes alone. The
            // sum runs over the whole text: updates of 30000 and 20001 pairs reach 50001, and the
            // second line is the one reported.
            if (olds.metaType() == QMetaType::fromType<QVariantList>()) pairs += olds.toList().size();
            // Exactly WS_FILE_MAX_STEPS steps are still accepted. Going over ends the reading at
            // once, and this one message replaces the line errors collected so far. Refused lines
            // do not count, as they throw before the counter moves.
            if (changes > WS_FILE_MAX_STEPS) {
                // Nothing of such a text is applied.
                out.steps.clear();
                out.errors = QStringLiteral("Line %1: the commands make more than %2 changes, more than a worksheet holds; "
                                            "split them into several files")
                                 .arg(QString::number(i + 1), QString::number(WS_FILE_MAX_STEPS));
                return out;
            }
            if (pairs > kMaxUpdatePairs) {
                out.steps.clear();
                out.errors = QStringLiteral("Line %1: the commands change more than %2 values at once; "
                                            "split them into several files")
                                 .arg(QString::number(i + 1), QString::number(kMaxUpdatePairs));
                return out;
            }
            out.steps.push_back(std::move(step));
        } catch (const LineError& e) {
            errors << QStringLiteral("Line %1: %2").arg(QString::number(i + 1), e.reason);
        }
    }
    out.errors = errors.join(u'\n');
    return out;
}

namespace xl {

// The counterpart of Cursor::name: a"b becomes "a""b". It does not look for empty names or line
// breaks, which a command cannot carry; dp_command_for_step tests for both before calling it.
QString dp_name(const QString& name) {
    QString out = name;
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

// Writes a value so that Cursor::literal can read it, or returns nullopt when there is no such
// form. parse_line also uses the result as the key for finding repeated old values, so two values
// written alike count as the same one.
std::optional<QString> dp_literal(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return QStringLiteral("BLANK");
    switch (v.metaType().id()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return QString::number(v.toLongLong());
    // Unsigned types have their own branch because an unsigned 64-bit value above
    // 9223372036854775807 does not fit the signed conversion used above.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return QString::number(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return format_float(d);
    }
    // The command language has no date literal, so dates go out as quoted text and come back from
    // literal() as a QString, not as a date. Fractions of a second are lost.
    case QMetaType::QDateTime: return FilterText::quote(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    case QMetaType::QDate: return FilterText::quote(v.toDate().toString(QStringLiteral("yyyy-MM-dd")));
    case QMetaType::QString: {
        const QString s = v.toString();
        if (!single_line(s)) return std::nullopt;
        return FilterText::quote(s);
    }
    default: return std::nullopt;
    }
}

// The reverse of parse_line for the step types it can produce. It is all or nothing: as soon as
// one part cannot be written the result is nullopt, because a command with that part left out
// would do something other than the step.
std::optional<QString> dp_command_for_step(const Step& s) {
    auto name = [](const QString& n) -> std::optional<QString> {
        if (n.isEmpty() || !single_line(n)) return std::nullopt;
        return dp_name(n);
    };
    switch (s.step_type) {
    case StepType::DELETE_COLUMNS: {
        QStringList parts;
        for (const QString& c : s.step_params.value(StepParam::COLUMN_LIST).toStringList()) {
            const auto n = name(c);
            if (!n) return std::nullopt;
            parts << *n;
        }
        if (parts.isEmpty()) return std::nullopt;
        return QStringLiteral("DELETE_COLUMNS ") + parts.join(QStringLiteral(", "));
    }
    case StepType::RENAME_COLUMN: {
        const auto from = name(param_text(s, StepParam::FROM_COLUMN_NAME));
        const auto to = name(param_text(s, StepParam::TO_COLUMN_NAME));
        if (!from || !to) return std::nullopt;
        // Both names go into one arg call, which fills the markers in a single pass. With two
        // chained calls, a first column named %2 would itself be replaced by the second name.
        return QStringLiteral("RENAME_COLUMN %1 TO %2").arg(*from, *to);
    }
    case StepType::UPDATE_VALUES: {
        const auto col = name(param_text(s, StepParam::COLUMN_NAME));
        if (!col) return std::nullopt;
        const QVariant old_param = s.step_params.value(StepParam::OLD_VALUE);
        const QVariant new_param = s.step_params.value(StepParam::NEW_VALUE);
        const bool listed = old_param.metaType() == QMetaType::fromType<QVariantList>();
        // A list on one side and a bare value on the other cannot be paired up, nor can lists of
        // different lengths or empty ones, which the next check refuses.
        if (listed != (new_param.metaType() == QMetaType::fromType<QVariantList>())) return std::nullopt;
        const QVariantList olds = listed ? old_param.toList() : QVariantList{old_param};
        const QVariantList news = listed ? new_param.toList() : QVariantList{new_param};
        if (olds.isEmpty() || olds.size() != news.size()) return std::nullopt;
        QStringList pairs;
        for (qsizetype i = 0; i < olds.size(); ++i) {
            const auto old_value = dp_literal(olds[i]);
            const auto new_value = dp_literal(news[i]);
            if (!old_value || !new_value) return std::nullopt;
            pairs << *old_value + QStringLiteral(" TO ") + *new_value;
        }
        // Old values 1 and 2 with new values 3 and null on column c give UPDATE_VALUES "c" 1 TO 3,
        // 2 TO BLANK, which parse_line reads back into the same two lists.
        return QStringLiteral("UPDATE_VALUES ") + *col + u' ' + pairs.join(QStringLiteral(", "));
    }
    case StepType::RUN_FILTER: {
        const QString text = param_text(s, StepParam::FILTER_EXPRESSION).trimmed();
        if (text.isEmpty() || !single_line(text)) return std::nullopt;
        return QStringLiteral("FILTER ") + text;
    }
    case StepType::SORT: {
        const QStringList cols = s.step_params.value(StepParam::COLUMN_LIST).toStringList();
        const QVariantList asc = s.step_params.value(StepParam::ASCENDING_LIST).toList();
        if (cols.isEmpty()) return std::nullopt;
        // Flags of another length mean all ascending, as the step itself reads them.
        const bool use_flags = asc.size() == cols.size();
        QStringList parts;
        for (int i = 0; i < cols.size(); ++i) {
            const auto n = name(cols[i]);
            if (!n) return std::nullopt;
            parts << *n + ((use_flags && !asc[i].toBool()) ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
        }
        return QStringLiteral("SORT ") + parts.join(QStringLiteral(", "));
    }
    case StepType::RUN_FORMULA: {
        if (s.is_code_step()) return std::nullopt;  // a formula calling user-defined functions
        const auto col = name(param_text(s, StepParam::NEW_COLUMN_NAME));
        const QString text = param_text(s, StepParam::FORMULA_EXPRESSION).trimmed();
        if (!col || text.isEmpty() || !single_line(text)) return std::nullopt;
        return QStringLiteral("FORMULA %1 = %2").arg(*col, text);
    }
    case StepType::CHANGE_COLUMN_TYPE: {
        const auto col = name(param_text(s, StepParam::COLUMN_NAME));
        const QString type = param_text(s, StepParam::COLUMN_TYPE);
        if (!col || !type_words().contains(type)) return std::nullopt;
        return QStringLiteral("CHANGE_TYPE %1 TO %2").arg(*col, type);
    }
    // Other step types have no command, a LOAD step among them, so dp_text_from_steps reports the
    // load step of a worksheet as skipped.
    default: return std::nullopt;
    }
}

// Writes one line for each step that has a command, in step order, each closed by a line feed. The
// zero-based positions of the others go to skipped if the caller passed a list: for a load, a sort
// and a rename the text has two lines and skipped receives 0. Without that list the caller cannot
// tell that the text is incomplete.
QString dp_text_from_steps(const std::vector<Step>& steps, std::vector<int>* skipped) {
    QString out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto line = dp_command_for_step(steps[i]);
        if (line) out += *line + u'\n';
        else if (skipped) skipped->push_back(static_cast<int>(i));
    }
    return out;
}

}  // namespace xl

}  // namespace vantoracore
