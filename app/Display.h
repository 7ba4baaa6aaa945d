#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text made safe and measured for a terminal.
namespace reldb::console {

// text with every control character replaced by a visible escape: "\n", "\t", "\r", "\xNN"
// for other control bytes and DEL, "\u0085" for the C1 controls U+0080..U+009F, and "\xNN"
// for each byte that is not part of valid UTF-8. Everything else is kept as it is.
std::string escaped(std::string_view text);

// True when escaped(text) would change nothing.
bool isPrintable(std::string_view text);

// The terminal cells that text (free of control characters) takes: East Asian wide and
// emoji characters count 2, combining marks and other zero-width characters 0.
std::size_t cellWidth(std::string_view text);

}  // namespace reldb::console
