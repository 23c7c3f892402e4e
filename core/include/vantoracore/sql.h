#pragma once
// The only two ways text from outside reaches SQL as text: quoted identifiers and the layer's own literals.
#include <QString>

namespace vantoracore::sql {

// "name" with embedded " doubled; a NUL character is refused with ValueError.
QString ident(const QString& name);
// 'text' with embedded ' doubled; for the layer's own paths and option values only (values are bound otherwise).
QString literal(const QString& text);

}  // namespace vantoracore::sql
