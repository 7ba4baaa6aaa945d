#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The two column types of the running language and the rules for their values. A column's
// type is kept as text in Attribute; these functions read and check it.
namespace reldb {

// INTEGER: signed 64-bit numbers in canonical form. VARCHAR(n): at most n characters (UTF-8
// code points; a byte that is not part of valid UTF-8 counts as one). Intentionally copyable.
struct ColumnType {
  enum class Kind { Integer, Varchar };
  Kind kind = Kind::Varchar;
  std::int64_t width = 0;  // n of VARCHAR(n), 1 <= n <= 2^31-1; 0 for INTEGER

  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

// "INTEGER", or "VARCHAR(n)" with 1 <= n <= 2^31-1 written in decimal digits; anything
// else gives nothing.
std::optional<ColumnType> parseType(std::string_view text);
// The type's text as parseType reads it: "INTEGER" or "VARCHAR(n)".
std::string typeText(const ColumnType& type);

// An optional sign and 1 to 19 digits within the signed 64-bit range; else nothing.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The number of characters of text, counted as for VARCHAR.
std::size_t characterCount(std::string_view text);

// The value as a column of that type stores it (INTEGER in canonical form: "+007" gives "7",
// "-0" gives "0"), or nothing when the value is not valid for the type.
std::optional<std::string> storedValue(const ColumnType& type, std::string_view value);

}  // namespace reldb
