#include "engine/Types.h"

#include <limits>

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
  if (text == "INTEGER") return ColumnType{ColumnType::Kind::Integer, 0};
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
  return ColumnType{ColumnType::Kind::Varchar, width};
}

std::string typeText(const ColumnType& type) {
  if (type.kind == ColumnType::Kind::Integer) return "INTEGER";
  return "VARCHAR(" + std::to_string(type.width) + ")";
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 19) return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further than the positive.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t length = sequenceLength(text);
    text.remove_prefix(length == 0 ? 1 : length);
    ++count;
  }
  return count;
}

std::optional<std::string> storedValue(const ColumnType& type, std::string_view value) {
  if (type.kind == ColumnType::Kind::Integer) {
    const std::optional<std::int64_t> number = parseInteger(value);
    if (!number) return std::nullopt;
    return std::to_string(*number);
  }
  if (characterCount(value) > static_cast<std::size_t>(type.width)) return std::nullopt;
  return std::string(value);
}

}  // namespace reldb
