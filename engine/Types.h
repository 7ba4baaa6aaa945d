#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/NumberCodec.h"

// The column types of the running language and the rules for their values. A column's type
// is kept as text in Attribute; these functions read and check it.
namespace reldb {

// INTEGER: signed 64-bit numbers in canonical form. REAL: finite 64-bit IEEE 754 numbers in
// canonical form. VARCHAR(n): at most n characters (UTF-8 code points; a byte that is not part
// of valid UTF-8 counts as one). notNull: the column refuses NULL. Intentionally copyable.
struct ColumnType {
  enum class Kind { Integer, Real, Varchar };
  Kind kind = Kind::Varchar;
  std::int64_t width = 0;  // n of VARCHAR(n), 1 <= n <= 2^31-1; 0 for the numbers
  bool notNull = false;

  bool isNumber() const noexcept { return kind != Kind::Varchar; }
  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

// "INTEGER", "REAL" or "VARCHAR(n)" with 1 <= n <= 2^31-1 written in decimal digits, each
// optionally followed by " NOT NULL"; anything else gives nothing.
std::optional<ColumnType> parseType(std::string_view text);
// The type's text as parseType reads it: "INTEGER", "REAL NOT NULL", "VARCHAR(20)".
std::string typeText(const ColumnType& type);

// An optional sign and 1 to 19 digits within the signed 64-bit range; else nothing.
std::optional<std::int64_t> parseInteger(std::string_view text);
// A decimal number: optional sign, digits, an optional fraction ('.' and digits) and an
// optional exponent ('e' or 'E', optional sign, digits), read as the nearest double, which
// must be finite; else nothing. "-0.5", "1e-9", "+2.50E3"; not ".5", "5." or "inf".
std::optional<double> parseReal(std::string_view text);
// The canonical text of a REAL: the shortest text that reads back to value, with ".0" added
// when it has neither '.' nor 'e'; -0.0 is "0.0".
// REQUIRES: value is finite
std::string realText(double value);
// realText written to out, which holds kRealTextMax bytes; gives its length.
inline constexpr std::size_t kRealTextMax = NumberCodec::kMaxText;
std::size_t writeReal(double value, char* out);
// The canonical text of an INTEGER.
std::string integerText(std::int64_t value);

// A number as the language computes with it: exact INTEGER or REAL.
using Number = std::variant<std::int64_t, double>;
// The exact order of two numbers: an INTEGER is never rounded to a double to be compared.
// REQUIRES: doubles are finite
std::strong_ordering compareNumbers(const Number& a, const Number& b) noexcept;
std::strong_ordering compareExact(std::int64_t a, double b) noexcept;
// The double nearest to value.
double toReal(std::int64_t value) noexcept;

// A text that equals another value's exactly when the two numbers are equal: for a REAL
// that is a whole number within 64 bits, the INTEGER text of it; for any other REAL, its
// canonical text, which no INTEGER text equals. An INTEGER's key is its canonical text.
// REQUIRES: value is finite
std::string exactKey(double value);

// The words a column of INTEGER (the int64_t's bits) or of REAL (the double's bits, never
// -0.0) keeps beside its texts: codecOf gives the one of a type, null for VARCHAR.
const NumberCodec& integerCodec() noexcept;
const NumberCodec& realCodec() noexcept;
const NumberCodec* codecOf(const ColumnType& type) noexcept;

// The number of characters of text, counted as for VARCHAR.
std::size_t characterCount(std::string_view text);
// The number of bytes of text's first count characters, counted as for VARCHAR (all of
// text when it holds fewer).
std::size_t characterBytes(std::string_view text, std::size_t count);

// The value as a column of that type stores it: value itself, or its canonical form placed
// in scratch (INTEGER "+007" gives "7", "-0" gives "0"; REAL "2.50E3" gives "2500.0");
// nothing when the value is not valid for the type. NULL is not a value here: whether a
// column takes NULL is its notNull flag's business.
std::optional<std::string_view> admitted(const ColumnType& type, std::string_view value,
                                         std::string& scratch);
// The same, as a string of its own.
std::optional<std::string> storedValue(const ColumnType& type, std::string_view value);

}  // namespace reldb
