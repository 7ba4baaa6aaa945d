#include "query/Failure.h"

#include <utility>
#include <variant>

#include "query/Parser.h"

namespace reldb::query::detail {

void fail(Location where, std::string message) { throw Failure{Error{std::move(message), where}}; }

Statement parsed(std::string_view text, Location start) {
  auto result = parseStatement(text, start);
  if (auto* error = std::get_if<Error>(&result)) throw Failure{std::move(*error)};
  return std::move(std::get<Statement>(result));
}

std::string shown(std::string_view value) {
  constexpr std::size_t kLongest = 40;
  constexpr char kHex[] = "0123456789abcdef";
  std::string text = "'";
  std::size_t bytes = 0;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Cut only before the first byte of a character, so that a UTF-8 sequence stays whole.
    if (bytes++ >= kLongest && (byte & 0xc0) != 0x80) {
      text += "...";
      break;
    }
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    } else {
      text += c;
    }
  }
  text += "'";
  return text;
}

}  // namespace reldb::query::detail
