#pragma once
// Whether a typed parameter value reads as a date, a time or both.
#include <QString>

namespace vnt_formula {

// True when dateutil's generic parser (parser.parse with its default settings: month first, no fuzzy
// matching, missing parts taken from today) reads the whole text without failing. The formula's functions
// receive such values through pandas, whose to_datetime hands single texts to the same parser.
bool reads_as_date_time(const QString& text);

}  // namespace vnt_formula
