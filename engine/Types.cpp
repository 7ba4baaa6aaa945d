#include "engine/Types.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace reldb {

namespace {

constexpr std::int64_t kMaxWidth = std::numeric_limits<std::int32_t>::max();
constexpr std::string_view kVarcharOpen = "VARCHAR(";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the well-formed UTF-8 sequence that starts text, or 0 when its first byte
// does not start one (a stray continuation byte, an overlong form, a surrogate, a code point
// beyond U+10FFFF, or a sequence cut short).
std::size_t sequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrowed for some leads
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::optional<ColumnType> parseType(std::string_view text) {
  constexpr std::string_view kNotNull = " NOT NULL";
  bool notNull = false;
  if (text.ends_with(kNotNull)) {
    notNull = true;
    text.remove_suffix(kNotNull.size());
  }
  if (text == "INTEGER") return ColumnType{ColumnType::Kind::Integer, 0, notNull};
  if (text == "REAL") return ColumnType{ColumnType::Kind::Real, 0, notNull};
  if (!text.starts_with(kVarcharOpen) || !text.ends_with(')')) return std::nullopt;
  const std::string_view digits =
      text.substr(kVarcharOpen.size(), text.size() - kVarcharOpen.size() - 1);
  if (digits.empty()) return std::nullopt;
  std::int64_t width = 0;
  for (const char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    width = width * 10 + (c - '0');
    if (width > kMaxWidth) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (width < 1) return std::nullopt;
  return ColumnType{ColumnType::Kind::Varchar, width, notNull};
}

std::string typeText(const ColumnType& type) {
  std::string text = type.kind == ColumnType::Kind::Integer ? "INTEGER"
                     : type.kind == ColumnType::Kind::Real
                         ? "REAL"
                         : "VARCHAR(" + std::to_string(type.width) + ")";
  if (type.notNull) text += " NOT NULL";
  return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 19) return std::nullopt;
  // 19 digits stay below 2^64, so the digits accumulate unchecked; the range is checked once.
  std::uint64_t value = 0;
  for (const char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of the most negative
  if (negative) {
    if (value > kMaxMagnitude) return std::nullopt;
    return static_cast<std::int64_t>(~value + 1);
  }
  if (value >= kMaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::size_t characterCount(std::string_view text) {
  // ASCII, the common case, is a character a byte.
  std::size_t count = 0;
  while (count < text.size() && static_cast<unsigned char>(text[count]) < 0x80) ++count;
  text.remove_prefix(count);
  while (!text.empty()) {
    const std::size_t length = sequenceLength(text);
    text.remove_prefix(length == 0 ? 1 : length);
    ++count;
  }
  return count;
}

std::size_t characterBytes(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  for (; count > 0 && bytes < text.size(); --count) {
    const std::size_t length = sequenceLength(text.substr(bytes));
    bytes += length == 0 ? 1 : length;
  }
  return bytes;
}

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

std::size_t digitCount(std::uint64_t value) {
  std::size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// The shortest text of value for the common numbers with few decimals, written faster than
// the general algorithm: the fewest decimals k for which some integer m has m / 10^k read back
// as value. That m is the shortest digit string when it is the only one with k decimals that
// reads back; fixed notation is what the general algorithm gives when it is no longer than
// scientific notation. Writes the text to out and gives its length, or 0 where this does not
// apply and the general algorithm must decide.
std::size_t shortDecimal(double value, char* out) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 1e-3 && magnitude < 1e15)) return 0;
  for (int k = 0; k <= 8; ++k) {
    const double scaled = magnitude * kPowersOfTen[k];
    if (scaled >= 9007199254740992.0) return 0;
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);  // scaled < 2^53: no rounding
    const auto readsBack = [&](std::uint64_t candidate) {
      return static_cast<double>(candidate) / kPowersOfTen[k] == magnitude;
    };
    if (!readsBack(m)) continue;
    if (readsBack(m + 1) || (m > 0 && readsBack(m - 1))) return 0;
    const std::size_t digits = digitCount(m);
    // Fixed: the digits with the point k from the right, "0." before a fraction.
    const std::size_t fixed = (digits > static_cast<std::size_t>(k) ? digits : k + 1) + (k > 0);
    // Scientific: the digits but trailing zeros, a point after the first of several, and an
    // exponent of at least two digits with its sign.
    std::uint64_t trimmed = m;
    while (trimmed % 10 == 0) trimmed /= 10;
    const std::size_t significant = digitCount(trimmed);
    const long exponent = static_cast<long>(digits) - 1 - k;
    const std::size_t exponentDigits = std::labs(exponent) >= 100 ? 3 : 2;
    const std::size_t scientific = significant + (significant > 1) + 2 + exponentDigits;
    if (fixed > scientific) return 0;
    char digitText[24];
    const auto written = std::to_chars(digitText, digitText + sizeof digitText, m);
    const std::string_view text(digitText, static_cast<std::size_t>(written.ptr - digitText));
    char* at = out;
    if (value < 0) *at++ = '-';
    if (k == 0) {
      at = std::copy(text.begin(), text.end(), at);
    } else if (digits > static_cast<std::size_t>(k)) {
      at = std::copy(text.begin(), text.end() - k, at);
      *at++ = '.';
      at = std::copy(text.end() - k, text.end(), at);
    } else {
      *at++ = '0';
      *at++ = '.';
      for (std::size_t z = digits; z < static_cast<std::size_t>(k); ++z) *at++ = '0';
      at = std::copy(text.begin(), text.end(), at);
    }
    return static_cast<std::size_t>(at - out);
  }
  return 0;
}

}  // namespace

std::optional<double> parseReal(std::string_view text) {
  // The grammar, and on the way what the common short numbers need: their significant digits
  // as an integer, how many of them follow the point, and the exponent.
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++i;
  std::uint64_t mantissa = 0;
  int significant = 0;        // digits in mantissa, leading zeros not counted
  int fraction = 0;           // of them, how many follow the point
  int firstSignificant = -1;  // its place among all digits, for the order of magnitude
  int integerDigits = 0;
  int digitIndex = 0;
  const auto digits = [&](bool afterPoint) {
    const std::size_t from = i;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digitIndex) {
      const int digit = text[i] - '0';
      if (!afterPoint) ++integerDigits;
      if (significant == 0 && digit == 0) {
        if (afterPoint) ++fraction;
        continue;
      }
      if (firstSignificant < 0) firstSignificant = digitIndex;
      if (significant < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit);
      ++significant;
      if (afterPoint) ++fraction;
    }
    return i > from;
  };
  if (!digits(false)) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits(true)) return std::nullopt;
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    const std::size_t from = i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == from) return std::nullopt;
    if (exponentNegative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (significant == 0) return negative ? -0.0 : 0.0;
  // Exact digits and an exact power of ten: one IEEE operation rounds correctly.
  const long power = exponent - fraction;
  if (significant <= 15 && power >= -22 && power <= 22) {
    const auto exact = static_cast<double>(mantissa);
    const double value = power < 0 ? exact / kPowersOfTen[-power] : exact * kPowersOfTen[power];
    return negative ? -value : value;
  }
  double value = 0;
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);  // from_chars takes no '+'
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // 0.d... times 10^order: below 1 it underflowed to the nearest double, zero; else it is
    // beyond the doubles.
    const long order = integerDigits - firstSignificant + exponent;
    if (order > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::size_t writeReal(double value, char* out) {
  if (value == 0) {
    std::memcpy(out, "0.0", 3);
    return 3;
  }
  std::size_t length = shortDecimal(value, out);
  if (length == 0) {
    const auto written = std::to_chars(out, out + kRealTextMax, value);
    length = static_cast<std::size_t>(written.ptr - out);
  }
  if (std::find_if(out, out + length, [](char c) { return c == '.' || c == 'e'; }) ==
      out + length) {
    out[length++] = '.';
    out[length++] = '0';
  }
  return length;
}

std::string realText(double value) {
  char buffer[kRealTextMax];
  return std::string(buffer, writeReal(value, buffer));
}

std::string exactKey(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value == std::trunc(value) && value >= -kTwo63 && value < kTwo63) {
    return integerText(static_cast<std::int64_t>(value));
  }
  return realText(value);
}

namespace {

bool readIntegerWord(std::string_view text, std::uint64_t& word) {
  const auto value = parseInteger(text);
  if (value) word = static_cast<std::uint64_t>(*value);
  return value.has_value();
}

std::size_t writeIntegerWord(std::uint64_t word, char* out) {
  const auto written =
      std::to_chars(out, out + NumberCodec::kMaxText, static_cast<std::int64_t>(word));
  return static_cast<std::size_t>(written.ptr - out);
}

bool readRealWord(std::string_view text, std::uint64_t& word) {
  const auto value = parseReal(text);
  if (value) word = std::bit_cast<std::uint64_t>(*value == 0 ? 0.0 : *value);
  return value.has_value();
}

std::size_t writeRealWord(std::uint64_t word, char* out) {
  return writeReal(std::bit_cast<double>(word), out);
}

constexpr NumberCodec kIntegerCodec{readIntegerWord, writeIntegerWord};
constexpr NumberCodec kRealCodec{readRealWord, writeRealWord};

}  // namespace

const NumberCodec& integerCodec() noexcept { return kIntegerCodec; }
const NumberCodec& realCodec() noexcept { return kRealCodec; }

const NumberCodec* codecOf(const ColumnType& type) noexcept {
  switch (type.kind) {
    case ColumnType::Kind::Integer:
      return &kIntegerCodec;
    case ColumnType::Kind::Real:
      return &kRealCodec;
    case ColumnType::Kind::Varchar:
      break;
  }
  return nullptr;
}

std::string integerText(std::int64_t value) {
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

double toReal(std::int64_t value) noexcept { return static_cast<double>(value); }

std::strong_ordering compareExact(std::int64_t a, double b) noexcept {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (b >= kTwo63) return std::strong_ordering::less;
  if (b < -kTwo63) return std::strong_ordering::greater;
  const double whole = std::trunc(b);
  const auto integral = static_cast<std::int64_t>(whole);
  if (a != integral) return a <=> integral;
  const double fraction = b - whole;
  if (fraction > 0) return std::strong_ordering::less;
  if (fraction < 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::strong_ordering compareNumbers(const Number& a, const Number& b) noexcept {
  const auto* ai = std::get_if<std::int64_t>(&a);
  const auto* bi = std::get_if<std::int64_t>(&b);
  if (ai && bi) return *ai <=> *bi;
  if (ai) return compareExact(*ai, std::get<double>(b));
  if (bi) return 0 <=> compareExact(*bi, std::get<double>(a));
  const double x = std::get<double>(a);
  const double y = std::get<double>(b);
  return x < y   ? std::strong_ordering::less
         : x > y ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

std::optional<std::string_view> admitted(const ColumnType& type, std::string_view value,
                                         std::string& scratch) {
  switch (type.kind) {
    case ColumnType::Kind::Varchar:
      if (characterCount(value) > static_cast<std::size_t>(type.width)) return std::nullopt;
      return value;
    case ColumnType::Kind::Integer: {
      const auto number = parseInteger(value);
      if (!number) return std::nullopt;
      char digits[24];
      const auto written = std::to_chars(digits, digits + sizeof digits, *number);
      const auto length = static_cast<std::size_t>(written.ptr - digits);
      if (length == value.size() && std::memcmp(digits, value.data(), length) == 0) return value;
      const std::string_view canonical(digits, length);
      scratch.assign(canonical);
      return std::string_view(scratch);
    }
    case ColumnType::Kind::Real: {
      const auto number = parseReal(value);
      if (!number) return std::nullopt;
      std::string canonical = realText(*number);
      if (canonical == value) return value;
      scratch = std::move(canonical);
      return std::string_view(scratch);
    }
  }
  return std::nullopt;
}

std::optional<std::string> storedValue(const ColumnType& type, std::string_view value) {
  std::string scratch;
  const auto stored = admitted(type, value, scratch);
  if (!stored) return std::nullopt;
  return std::string(*stored);
}

}  // namespace reldb
