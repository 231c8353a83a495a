// Small text helpers shared by the core's source files (not part of the API).
#pragma once

#include <string>
#include <string_view>

namespace tavlo_core {

// Without blanks (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view s);
// ASCII lower / upper case; other bytes unchanged.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
// The text in quotes as a message shows a value: 'a\nb', "it's" ... Control
// characters and bytes that are not UTF-8 are escaped, so the result is UTF-8.
std::string py_repr(std::string_view s);
// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_replace(std::string_view s);
// The number with `decimals` digits after a decimal point, rounded to nearest
// ("%.*f" in the C locale). Never follows the process's locale: the window
// always writes a point, whatever LC_NUMERIC says.
std::string fixed_text(double v, int decimals);
// The text for an HTML page: & < > " ' as entities, everything else as it is.
std::string html_escape(std::string_view s);

}  // namespace tavlo_core
