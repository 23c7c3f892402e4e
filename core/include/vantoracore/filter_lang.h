#pragma once
// The filter language: texts such as  col[Price] > 10 and col[City] == ['Oslo', 'Rome']
// are parsed into a small tree and compiled to a SQL condition. Column names reach the SQL only through
// sql::ident, every literal travels as a bound parameter (`?`), so no byte of the user's text is SQL.
//
// Grammar (line feeds are whitespace):
//   expr := or ; or := and ("or" and)* ; and := not ("and" not)* ; not := "not" not | cmp
//   cmp  := sum (("=="|"!="|"<"|"<="|">"|">=") sum)? ; sum := term (("+"|"-") term)*
//   term := unary (("*"|"/"|"//"|"%") unary)* ; unary := "-" unary | pow ; pow := atom ("**" unary)?
//   atom := colref ("." ("startswith"|"endswith"|"contains") "(" literal ")")? | literal
//         | "[" literal ("," literal)* "]" | "(" expr ")"          (formulas add NAME "(" args ")")
//   colref  := "col[" name "]"   -- in name, "]" is written "]]" and "\" is written "\\"
//   literal := 'text' | "text" (\' \" \\ escapes) | number | inf | True | False | BLANK
//
// Error positions are 0-based character offsets into the text ("Unknown name 'abc' at 5").
#include "vantoracore/value.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace vantoracore {

class DataFrame;

// Writes filter and formula texts: the one place where the col[...] and quoting escapes are defined.
struct FilterText {
    // "col[" + name + "]", with "\" written "\\" and "]" written "]]".
    static QString col_ref(const QString& name);
    // 'text', with "\" written "\\" and "'" written "\'".
    static QString quote(const QString& text);
    // "[a, b]": each value quoted by quote() when `quoted`, else written as it is (numbers, BLANK).
    static QString list(const QStringList& values, bool quoted = true);
};

// A piece of SQL with its bound parameters, in the order of the `?` marks in `sql`.
struct SqlExpr {
    QString sql;
    std::vector<Value> params;
};

// Columns the compiler may refer to: the name, pandas' dtype name (for messages) and the kind of the
// stored column (for typing the SQL; a widened int column is Int64 here while it reads "float64").
struct LangColumn {
    QString name;
    QString dtype_name;
    DType dtype = DType::Object;
};
using LangSchema = std::vector<LangColumn>;

LangSchema lang_schema(const DataFrame& df);

namespace lang {

enum class NodeKind {
    Column,    // text = column name
    Text,      // text = value (escapes resolved)
    Number,    // text = the number as written
    Bool,      // bool_value
    Blank,     // BLANK
    List,      // children = literals
    Neg,       // unary minus; children[0]
    Arith,     // text = "+", "-", "*", "/", "//", "%", "**"; children[0], children[1]
    Compare,   // text = "==", "!=", "<", "<=", ">", ">="
    And,
    Or,
    Not,       // children[0]
    Method,    // text = "startswith" | "endswith" | "contains"; children[0] = Column, children[1] = literal
    Call,      // formulas only: text = function name as written; children = arguments
};

struct Node {
    NodeKind kind = NodeKind::Blank;
    int pos = 0;  // offset of the node's first character
    QString text;
    bool bool_value = false;
    std::vector<std::unique_ptr<Node>> children;
};
using NodePtr = std::unique_ptr<Node>;

// Parse errors: CoreError(SyntaxError, ...), e.g. "Unknown name 'abc' at 5", "Unexpected ')' at 7",
// "Unterminated text at 3", "Missing value for parameter name" (for ___name___), "The filter is empty".
NodePtr parse_filter(const QString& text);
NodePtr parse_formula(const QString& text);

}  // namespace lang

// Compiles a filter text to a SQL condition over the schema's columns, e.g.
//   COALESCE(("Price" > CAST(? AS BIGINT)), FALSE)   with params {10}.
// Missing values compare false, except under != where they compare true (pandas). Throws CoreError:
// SyntaxError (parse), KeyError "Column not found: <name>", TypeError "Cannot compare column Price
// (float64) with text 'abc'".
SqlExpr compile_filter(const QString& text, const LangSchema& schema);

}  // namespace vantoracore
