// Tokenizer and recursive-descent parser of the filter and formula languages, and FilterText.
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"

#include <optional>

namespace vantoracore {

// Writes a column name so that tokenize() reads the same name back, doubling both closing brackets
// and backslashes. The name a]b becomes col[a]]b], where the tokenizer turns ]] into one bracket
// and stops at the single one.
QString FilterText::col_ref(const QString& name) {
    QString out = QStringLiteral("col[");
    for (const QChar c : name) {
        // The tokenizer merges a pair of backslashes into one but keeps a lone one, so without
        // this doubling a name holding two in a row would come back one short.
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char(']')) out += QStringLiteral("]]");
        else out += c;
    }
    out += QLatin1Char(']');
    return out;
}

// The result is delimited by single quotes, so a double quote inside needs no escape: the
// tokenizer ends a text only at the character that opened it. The value it's is written 'it\'s'.
QString FilterText::quote(const QString& text) {
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

// Unquoted values go in verbatim, so the caller must pass literals the grammar accepts, such as 5
// or -2.5. An empty list gives [], which the parser rejects because a list needs at least one
// element.
QString FilterText::list(const QStringList& values, bool quoted) {
    QStringList parts;
    parts.reserve(values.size());
    for (const QString& v : values) parts << (quoted ? quote(v) : v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

namespace lang {
namespace {

// End closes every token list. No grammar rule accepts Placeholder; it leads to the message in
// unexpected() that names the unset parameter.
enum class Tok { End, Column, Text, Number, Word, Op, Placeholder };

struct Token {
    Tok kind = Tok::End;
    // Zero-based index of the token's first character in the source; it is carried into the nodes
    // and most error messages.
    int pos = 0;
    QString text;  // column name, text value, number, word, operator
};

[[noreturn]] void syntax_error(const QString& message) { throw CoreError(ErrorKind::SyntaxError, message); }

QString at(int pos) { return QStringLiteral(" at %1").arg(pos); }

bool is_word_start(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool is_word_char(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The order of the branches matters. Placeholders and col[ come before words because both start
// with word characters, numbers before operators because .5 starts with a dot, and two-character
// operators before single ones. The result always ends with an End token, so it is never empty,
// and the parser's clamped lookahead relies on that.
std::vector<Token> tokenize(const QString& s) {
    std::vector<Token> out;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i;
        // ___name___ : a parameter the formula builder left unset.
        if (s.mid(i, 3) == QStringLiteral("___")) {
            const int close = s.indexOf(QStringLiteral("___"), i + 3);
            // Needs at least one character between the markers; a missing close (-1) fails the
            // same test. For ___min___ at 0 the close is at 6, the name is min and scanning
            // resumes at 9. A failed match falls through and is read as an ordinary word.
            if (close > i + 3) {
                const QString name = s.mid(i + 3, close - i - 3);
                if (!name.contains(QLatin1Char('\n'))) {
                    t.kind = Tok::Placeholder;
                    t.text = name;
                    out.push_back(t);
                    i = close + 3;
                    continue;
                }
            }
        }
        // The bracket must follow directly: with a space between, this reads as the word col and
        // an operator.
        if (c == QLatin1Char('c') && s.mid(i, 4) == QStringLiteral("col[")) {
            int j = i + 4;
            QString name;
            bool closed = false;
            while (j < n) {
                const QChar d = s[j];
                if (d == QLatin1Char(']')) {
                    // A doubled bracket belongs to the name, so col[a]]] is the column a], while
                    // col[a]] never closes and is an error.
                    if (j + 1 < n && s[j + 1] == QLatin1Char(']')) {
                        name += d;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                if (d == QLatin1Char('\\') && j + 1 < n && s[j + 1] == QLatin1Char('\\')) {
                    name += d;
                    j += 2;
                    continue;
                }
                name += d;
                ++j;
            }
            if (!closed) syntax_error(QStringLiteral("Unterminated column reference") + at(i));
            t.kind = Tok::Column;
            t.text = name;
            out.push_back(t);
            i = j;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            QString value;
            bool closed = false;
            while (j < n) {
                const QChar d = s[j];
                if (d == c) {
                    closed = true;
                    ++j;
                    break;
                }
                if (d == QLatin1Char('\\') && j + 1 < n) {
                    const QChar e = s[j + 1];
                    // Only these three characters can be escaped. A backslash before anything else
                    // stays in the value, so '\n' is a backslash followed by the letter n, not a
                    // line break.
                    if (e == QLatin1Char('\\') || e == QLatin1Char('\'') || e == QLatin1Char('"')) {
                        value += e;
                        j += 2;
                        continue;
                    }
                }
                value += d;
                ++j;
            }
            if (!closed) syntax_error(QStringLiteral("Unterminated text") + at(i));
            t.kind = Tok::Text;
            t.text = value;
            out.push_back(t);
            i = j;
            continue;
        }
        // A dot starts a number only when a digit follows, which leaves the dot of col[a].contains
        // to the operator branch. A sign is never part of the token; the parser handles it.
        if (is_digit(c) || (c == QLatin1Char('.') && i + 1 < n && is_digit(s[i + 1]))) {
            int j = i;
            while (j < n && is_digit(s[j])) ++j;
            if (j < n && s[j] == QLatin1Char('.')) {
                ++j;
                while (j < n && is_digit(s[j])) ++j;
            }
            if (j < n && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
                int k = j + 1;
                if (k < n && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-'))) ++k;
                // The exponent is taken only if it has a digit; otherwise j stays put, and 2e
                // gives the number 2 followed by the word e.
                if (k < n && is_digit(s[k])) {
                    while (k < n && is_digit(s[k])) ++k;
                    j = k;
                }
            }
            t.kind = Tok::Number;
            t.text = s.mid(i, j - i);
            out.push_back(t);
            i = j;
            continue;
        }
        if (is_word_start(c)) {
            int j = i + 1;
            while (j < n && is_word_char(s[j])) ++j;
            t.text = s.mid(i, j - i);
            // inf is a number: the grid shows an infinite float as inf, and its quick filters write it so.
            t.kind = t.text == QLatin1String("inf") ? Tok::Number : Tok::Word;
            out.push_back(t);
            i = j;
            continue;
        }
        // Longest match first: tried one character at a time, <= would give < and then fail,
        // because a single = is not an operator.
        static const QStringList two = {QStringLiteral("=="), QStringLiteral("!="), QStringLiteral("<="),
                                        QStringLiteral(">="), QStringLiteral("//"), QStringLiteral("**")};
        const QString pair = s.mid(i, 2);
        if (two.contains(pair)) {
            t.kind = Tok::Op;
            t.text = pair;
            out.push_back(t);
            i += 2;
            continue;
        }
        static const QString one = QStringLiteral("<>+-*/%()[],.");
        if (one.contains(c)) {
            t.kind = Tok::Op;
            t.text = QString(c);
            out.push_back(t);
            ++i;
            continue;
        }
        syntax_error(QStringLiteral("Unexpected character '%1'").arg(c) + at(i));
    }
    // Sits just past the last character, so an error about missing input points to the end of the
    // text.
    Token end;
    end.kind = Tok::End;
    end.pos = n;
    out.push_back(end);
    return out;
}

NodePtr make(NodeKind kind, int pos, QString text = {}) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->pos = pos;
    node->text = std::move(text);
    return node;
}

// Recursive descent with one method per precedence level, loosest first: or, and, not, comparison,
// + and -, the * group, unary minus, **, atoms. Each method leaves m_i on the first token it did
// not use, and the parser never steps back.
class Parser {
public:
    // Tokenizing happens here, so malformed text or a stray character throws before any parsing
    // starts.
    Parser(const QString& text, bool formula) : m_formula(formula), m_toks(tokenize(text)) {}

    NodePtr parse_all() {
        if (peek().kind == Tok::End)
            syntax_error(m_formula ? QStringLiteral("The formula is empty") : QStringLiteral("The filter is empty"));
        NodePtr e = expr();
        // expr() stops at the first token it cannot use, so without this check the 5 in "col[a] 5"
        // would be dropped silently.
        if (peek().kind != Tok::End) unexpected(peek());
        return e;
    }

private:
    const Token& peek(int ahead = 0) const {
        // Looking past the end yields the End token instead of running off the vector, so callers
        // can look ahead without checking bounds.
        const size_t k = std::min(m_i + size_t(ahead), m_toks.size() - 1);
        return m_toks[k];
    }
    Token next() { return m_toks[std::min(m_i++, m_toks.size() - 1)]; }
    bool is_op(const QString& op, int ahead = 0) const {
        const Token& t = peek(ahead);
        return t.kind == Tok::Op && t.text == op;
    }
    bool is_word(const QString& w) const { return peek().kind == Tok::Word && peek().text == w; }
    void expect_op(const QString& op) {
        if (!is_op(op)) unexpected(peek());
        next();
    }

    // Each case throws, so none falls into the next. A word that is no keyword is reported as an
    // unknown name, which is also what a function call in a filter gets.
    [[noreturn]] void unexpected(const Token& t) {
        switch (t.kind) {
        case Tok::End: syntax_error(QStringLiteral("Unexpected end of text") + at(t.pos));
        case Tok::Placeholder: syntax_error(QStringLiteral("Missing value for parameter %1").arg(t.text));
        case Tok::Word:
            if (!is_keyword(t.text)) syntax_error(QStringLiteral("Unknown name '%1'").arg(t.text) + at(t.pos));
            syntax_error(QStringLiteral("Unexpected '%1'").arg(t.text) + at(t.pos));
        case Tok::Column: syntax_error(QStringLiteral("Unexpected column reference") + at(t.pos));
        case Tok::Text: syntax_error(QStringLiteral("Unexpected text") + at(t.pos));
        default: syntax_error(QStringLiteral("Unexpected '%1'").arg(t.text) + at(t.pos));
        }
    }
    // The match is case-sensitive, so AND is an unknown name rather than an operator.
    static bool is_keyword(const QString& w) {
        static const QStringList kw = {QStringLiteral("and"), QStringLiteral("or"), QStringLiteral("not"),
                                       QStringLiteral("True"), QStringLiteral("False"), QStringLiteral("BLANK")};
        return kw.contains(w);
    }

    // Deeply nested input must fail cleanly rather than exhaust the stack.
    struct Depth {
        // The counter is shared by not_(), unary() and atom(), so each pair of parentheses costs
        // three steps: a literal inside 199 pairs reaches exactly 600 and passes, one more pair
        // fails.
        explicit Depth(int& d) : m_d(d) {
            if (++m_d > 600) syntax_error(QStringLiteral("The expression is nested too deeply"));
        }
        ~Depth() { --m_d; }
        int& m_d;
    };

    // Bounds the tree (and so the recursion of compiling and freeing it) for machine-made input.
    NodePtr make(NodeKind kind, int pos, QString text = {}) {
        // Depth does not catch long chains: "a or b or c ..." is parsed in a loop, yet its tree
        // grows one level per operator. Nodes are counted over the whole parse, and number 5001
        // throws.
        if (++m_nodes > 5000) syntax_error(QStringLiteral("The expression is too long"));
        return lang::make(kind, pos, std::move(text));
    }

    NodePtr expr() { return or_(); }

    // The loop makes the operator left-associative: a or b or c becomes Or(Or(a, b), c). And and
    // Or nodes carry the operator's position, unlike comparisons and arithmetic, which carry that
    // of their left operand.
    NodePtr or_() {
        NodePtr left = and_();
        while (is_word(QStringLiteral("or"))) {
            const int pos = next().pos;
            NodePtr node = make(NodeKind::Or, pos);
            node->children.push_back(std::move(left));
            node->children.push_back(and_());
            left = std::move(node);
        }
        return left;
    }

    NodePtr and_() {
        NodePtr left = not_();
        while (is_word(QStringLiteral("and"))) {
            const int pos = next().pos;
            NodePtr node = make(NodeKind::And, pos);
            node->children.push_back(std::move(left));
            node->children.push_back(not_());
            left = std::move(node);
        }
        return left;
    }

    // Binds looser than comparison, so "not a == b" negates the whole comparison. The guard limits
    // a long run of not, which recurses here directly.
    NodePtr not_() {
        Depth guard(m_depth);
        if (is_word(QStringLiteral("not"))) {
            const int pos = next().pos;
            NodePtr node = make(NodeKind::Not, pos);
            node->children.push_back(not_());
            return node;
        }
        return cmp();
    }

    NodePtr cmp() {
        NodePtr left = sum();
        static const QStringList ops = {QStringLiteral("=="), QStringLiteral("!="), QStringLiteral("<"),
                                        QStringLiteral("<="), QStringLiteral(">"), QStringLiteral(">=")};
        if (peek().kind == Tok::Op && ops.contains(peek().text)) {
            const Token op = next();
            NodePtr node = make(NodeKind::Compare, left->pos, op.text);
            node->children.push_back(std::move(left));
            node->children.push_back(sum());
            // 1 < col[a] < 5 is refused at the second <; it has to be written as two comparisons
            // joined with and. Parentheses start a fresh expression, so (a < b) == c parses.
            if (peek().kind == Tok::Op && ops.contains(peek().text)) unexpected(peek());  // no chains
            return node;
        }
        return left;
    }

    // Left-associative, so 5 - 2 - 1 is built as (5 - 2) - 1.
    NodePtr sum() {
        NodePtr left = term();
        while (is_op(QStringLiteral("+")) || is_op(QStringLiteral("-"))) {
            const Token op = next();
            NodePtr node = make(NodeKind::Arith, left->pos, op.text);
            node->children.push_back(std::move(left));
            node->children.push_back(term());
            left = std::move(node);
        }
        return left;
    }

    NodePtr term() {
        NodePtr left = unary();
        while (is_op(QStringLiteral("*")) || is_op(QStringLiteral("/")) || is_op(QStringLiteral("//")) ||
               is_op(QStringLiteral("%"))) {
            const Token op = next();
            NodePtr node = make(NodeKind::Arith, left->pos, op.text);
            node->children.push_back(std::move(left));
            node->children.push_back(unary());
            left = std::move(node);
        }
        return left;
    }

    // Sits above pow_(), so -2 ** 2 negates the power. There is no unary plus: +5 is a syntax
    // error.
    NodePtr unary() {
        Depth guard(m_depth);
        if (is_op(QStringLiteral("-"))) {
            const int pos = next().pos;
            NodePtr node = make(NodeKind::Neg, pos);
            node->children.push_back(unary());
            return node;
        }
        return pow_();
    }

    NodePtr pow_() {
        NodePtr base = atom();
        if (is_op(QStringLiteral("**"))) {
            next();
            NodePtr node = make(NodeKind::Arith, base->pos, QStringLiteral("**"));
            node->children.push_back(std::move(base));
            // Reading the exponent through unary() allows 2 ** -1 and makes the operator
            // right-associative: 2 ** 3 ** 2 is 2 ** (3 ** 2).
            node->children.push_back(unary());
            return node;
        }
        return base;
    }

    // Consumes a token only when it returns a node, so after nullopt the caller can try other
    // forms on the same token.
    std::optional<NodePtr> try_literal() {
        const Token& t = peek();
        switch (t.kind) {
        case Tok::Text: {
            const Token tok = next();
            return make(NodeKind::Text, tok.pos, tok.text);
        }
        case Tok::Number: {
            const Token tok = next();
            return make(NodeKind::Number, tok.pos, tok.text);
        }
        case Tok::Word:
            if (t.text == QLatin1String("True") || t.text == QLatin1String("False")) {
                const Token tok = next();
                NodePtr node = make(NodeKind::Bool, tok.pos, tok.text);
                node->bool_value = tok.text == QLatin1String("True");
                return node;
            }
            if (t.text == QLatin1String("BLANK")) {
                const Token tok = next();
                return make(NodeKind::Blank, tok.pos, tok.text);
            }
            return std::nullopt;
        default: return std::nullopt;
        }
    }

    // A list element or method argument: a literal, or a negative number.
    NodePtr literal() {
        // The minus is consumed only when a number follows, and is folded into its text: -5 in a
        // list is a Number node "-5", while elsewhere it is a Neg node over 5.
        if (is_op(QStringLiteral("-")) && peek(1).kind == Tok::Number) {
            const int pos = next().pos;
            const Token num = next();
            return make(NodeKind::Number, pos, QLatin1Char('-') + num.text);
        }
        if (auto lit = try_literal()) return std::move(*lit);
        unexpected(peek());
    }

    // The reference t stays valid because the token vector never changes after construction, and
    // the final unexpected(t) is reached only when nothing has been consumed.
    NodePtr atom() {
        Depth guard(m_depth);
        const Token& t = peek();
        if (t.kind == Tok::Column) {
            const Token tok = next();
            NodePtr col = make(NodeKind::Column, tok.pos, tok.text);
            if (is_op(QStringLiteral("."))) {
                next();
                const Token m = peek();
                static const QStringList methods = {QStringLiteral("startswith"), QStringLiteral("endswith"),
                                                    QStringLiteral("contains")};
                if (m.kind != Tok::Word || !methods.contains(m.text)) {
                    if (m.kind == Tok::Word)
                        syntax_error(QStringLiteral("Unknown method '%1'").arg(m.text) + at(m.pos));
                    unexpected(m);
                }
                next();
                expect_op(QStringLiteral("("));
                // Child 0 is the column and child 1 the single argument. The argument's kind is
                // not checked here, so contains(5) parses too.
                NodePtr node = make(NodeKind::Method, tok.pos, m.text);
                node->children.push_back(std::move(col));
                node->children.push_back(literal());
                expect_op(QStringLiteral(")"));
                return node;
            }
            return col;
        }
        if (auto lit = try_literal()) return std::move(*lit);
        if (is_op(QStringLiteral("["))) {
            const int pos = next().pos;
            NodePtr node = make(NodeKind::List, pos);
            // Elements must be literals, so a column inside a list is an error, as are an empty
            // list and a trailing comma.
            node->children.push_back(literal());
            while (is_op(QStringLiteral(","))) {
                next();
                node->children.push_back(literal());
            }
            expect_op(QStringLiteral("]"));
            return node;
        }
        // Parentheses leave no node of their own; the grouping shows only in the shape of the
        // tree.
        if (is_op(QStringLiteral("("))) {
            next();
            NodePtr e = expr();
            expect_op(QStringLiteral(")"));
            return e;
        }
        // Calls exist only in formulas. Any non-keyword name is accepted here with any number of
        // arguments, including none, so whoever uses the tree must check both.
        if (t.kind == Tok::Word && m_formula && is_op(QStringLiteral("("), 1) && !is_keyword(t.text)) {
            const Token name = next();
            next();  // (
            NodePtr node = make(NodeKind::Call, name.pos, name.text);
            if (!is_op(QStringLiteral(")"))) {
                node->children.push_back(expr());
                while (is_op(QStringLiteral(","))) {
                    next();
                    node->children.push_back(expr());
                }
            }
            expect_op(QStringLiteral(")"));
            return node;
        }
        unexpected(t);
    }

    bool m_formula;
    std::vector<Token> m_toks;
    size_t m_i = 0;
    int m_depth = 0;
    int m_nodes = 0;
};

}  // namespace

// Both entry points throw a SyntaxError rather than return null. They differ only in whether calls
// are allowed and in the message for blank text.
NodePtr parse_filter(const QString& text) { return Parser(text, false).parse_all(); }
NodePtr parse_formula(const QString& text) { return Parser(text, true).parse_all(); }

}  // namespace lang
}  // namespace vantoracore
