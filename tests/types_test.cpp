/*
 * Checks how column values and column types are read from text and written back, and how integers
 * compare with doubles. Most tests walk a table of inputs and expected results, where nullopt
 * means the text must be refused. The tests on reals that draw random numbers use a fixed seed and
 * take std::from_chars and std::to_chars as the reference instead. The tests share only constants
 * and small helpers, so they can run in any order.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Types.h"

using reldb::characterCount;
using reldb::ColumnType;
using reldb::parseInteger;
using reldb::parseType;
using reldb::storedValue;
using reldb::typeText;

namespace {

// The magnitude of kMin is one more than kMax, so reading its digits as a positive int64 and then
// negating would overflow.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Builds the type directly, so that expected values do not depend on parseType, which is itself
// under test.
ColumnType varchar(std::int64_t width) { return ColumnType{ColumnType::Kind::Varchar, width}; }
const ColumnType kInteger{ColumnType::Kind::Integer, 0};

}  // namespace

// Neither the digit count nor the value decides alone: 9999999999999999999 has 19 digits but
// exceeds kMax, while a 1 padded to 20 digits is refused although it would fit. A sign does not
// count as a digit. The text holding a NUL is given its length explicitly, because a plain literal
// would end before that byte.
TEST(Types, IntegerTextsAndTheirValues) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"+007", 7},
      {"-12", -12},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"9999999999999999999", std::nullopt},
      {"0000000000000000001", 1},              // 19 digits
      {"00000000000000000001", std::nullopt},  // 20 digits, however small
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

// Equal integers must end up as the same text, whatever sign or leading zeros they were written
// with: +007 is stored as 7 and -000 as 0.
TEST(Types, IntegerValuesAreStoredCanonically) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"+007", "7"},
      {"-0", "0"},
      {"-000", "0"},
      {"42", "42"},
      {"-0042", "-42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"+9223372036854775807", "9223372036854775807"},
  };
  for (const auto& [text, stored] : cases) EXPECT_EQ(storedValue(kInteger, text), stored) << text;
  for (const std::string_view bad : {"", "+", "abc", "9223372036854775808", "1 "}) {
    EXPECT_EQ(storedValue(kInteger, bad), std::nullopt) << bad;
  }
}

// A well-formed UTF-8 sequence counts one, and each byte outside such a sequence counts one by
// itself. So c3 a9 c3 gives 2, a pair and a stray byte, and the surrogate ed a0 80 gives 3.
TEST(Types, CharactersAreCodePointsAndStrayBytesCountOne) {
  const std::vector<std::pair<std::string_view, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9", 1},          // é
      {"\xe2\x82\xac", 1},      // €
      {"\xf0\x9f\x98\x80", 1},  // an emoji beyond the first plane
      {"a\xc3\xa9z", 3},
      {"\x80", 1},      // a continuation byte alone
      {"\xc3", 1},      // a lead byte cut short
      {"\xe2\x82", 2},  // a cut three-byte sequence: both bytes stray
      {"\xc3\xa9\xc3", 2},
      {"\xc0\xaf", 2},          // overlong form of '/'
      {"\xe0\x80\xaf", 3},      // overlong in three bytes
      {"\xed\xa0\x80", 3},      // a surrogate
      {"\xf4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"\xf4\x8f\xbf\xbf", 1},  // U+10FFFF itself
      {"\xff\xfe", 2},
      {"\xc3(", 2},  // lead byte followed by a non-continuation
      {std::string_view("a\0b", 3), 3},
  };
  for (const auto& [text, count] : cases) {
    // PrintToString escapes unprintable bytes, which keeps a failure message readable for
    // malformed text.
    EXPECT_EQ(characterCount(text), count) << testing::PrintToString(std::string(text));
  }
}

// The width is an inclusive limit in characters, not bytes. A value that is too long is refused
// rather than cut.
TEST(Types, VarcharKeepsTheValueUpToItsWidthInCharacters) {
  EXPECT_EQ(storedValue(varchar(3), "abc"), "abc");
  EXPECT_EQ(storedValue(varchar(3), "abcd"), std::nullopt);
  EXPECT_EQ(storedValue(varchar(1), ""), "");
  EXPECT_EQ(storedValue(varchar(2), "\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3\xa9");  // 4 bytes, 2 chars
  EXPECT_EQ(storedValue(varchar(1), "\xc3\xa9\xc3\xa9"), std::nullopt);
  // Malformed UTF-8 is no reason for refusal: the two stray bytes count as two characters and are
  // kept unchanged.
  EXPECT_EQ(storedValue(varchar(2), "\xff\xfe"), "\xff\xfe");
  EXPECT_EQ(storedValue(varchar(1), "\xff\xfe"), std::nullopt);
  // Nothing about the text is normalised: numbers and blanks stay as written.
  EXPECT_EQ(storedValue(varchar(10), "+007 "), "+007 ");
}

// Type texts match exactly in case and spacing. A width runs from 1 to 2147483647 and may have
// leading zeros but no sign. The 23-digit width does not fit even in 64 bits, so it must be
// refused rather than wrap into range.
TEST(Types, TypeTexts) {
  const std::vector<std::pair<std::string_view, std::optional<ColumnType>>> cases = {
      {"INTEGER", kInteger},
      {"VARCHAR(1)", varchar(1)},
      {"VARCHAR(20)", varchar(20)},
      {"VARCHAR(2147483647)", varchar(2147483647)},
      {"VARCHAR(020)", varchar(20)},
      {"VARCHAR(0)", std::nullopt},
      {"VARCHAR(2147483648)", std::nullopt},
      {"VARCHAR(99999999999999999999999)", std::nullopt},
      {"VARCHAR()", std::nullopt},
      {"VARCHAR(-1)", std::nullopt},
      {"VARCHAR(+1)", std::nullopt},
      {"VARCHAR( 1)", std::nullopt},
      {"VARCHAR(1", std::nullopt},
      {"VARCHAR", std::nullopt},
      {"varchar(1)", std::nullopt},
      {"integer", std::nullopt},
      {"INTEGER ", std::nullopt},
      {"INT", std::nullopt},
      {"", std::nullopt},
      {"VARCHAR(1))", std::nullopt},
      {"REAL", ColumnType{ColumnType::Kind::Real, 0}},
      {"REAL NOT NULL", ColumnType{ColumnType::Kind::Real, 0, true}},
      {"VARCHAR(3) NOT NULL", ColumnType{ColumnType::Kind::Varchar, 3, true}},
      {"INTEGER  NOT NULL", std::nullopt},
      {"NOT NULL", std::nullopt},
      {"real", std::nullopt},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(parseType(text), type) << text;

  // A type written out must read back as an equal type, its NOT NULL flag included. The reverse
  // need not hold: VARCHAR(020) is read as width 20 and would be written as VARCHAR(20).
  for (const ColumnType& type :
       {kInteger, varchar(1), varchar(2147483647), ColumnType{ColumnType::Kind::Real, 0, true}}) {
    EXPECT_EQ(parseType(typeText(type)), type) << typeText(type);
  }
  EXPECT_EQ(typeText(varchar(20)), "VARCHAR(20)");
  EXPECT_EQ(typeText(kInteger), "INTEGER");
}

// A point needs digits on both sides and an exponent needs at least one. Too small and too large
// differ: 1e-400 rounds to zero and is accepted, while 1e309 is refused. The stored text is the
// shortest that reads back as the same double, with .0 added if it has neither point nor exponent,
// so +2.50E3 becomes 2500.0.
TEST(Types, RealTextsAreReadAsTheNearestDoubleAndStoredCanonically) {
  struct Case {
    std::string_view text;
    std::optional<std::string> stored;  // nothing: not a REAL
  };
  const std::vector<Case> cases = {
      {"3", "3.0"},
      {"-0.5", "-0.5"},
      {"1e-9", "1e-09"},
      {"+2.50E3", "2500.0"},
      {"1e21", "1e+21"},
      {"0.1", "0.1"},
      {"-0.0", "0.0"},
      {"-0", "0.0"},
      {"007.50", "7.5"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e-400", "0.0"},  // below the smallest subnormal: the nearest double is zero
      {"4.9e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1e309", std::nullopt},  // not finite
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  const ColumnType real{ColumnType::Kind::Real, 0};
  for (const Case& c : cases) EXPECT_EQ(storedValue(real, c.text), c.stored) << c.text;
}

TEST(Types, NumbersCompareAsExactValues) {
  using reldb::compareExact;
  using reldb::compareNumbers;
  using reldb::Number;
  const double two53 = 9007199254740992.0;
  // Converting the integer to double would round it to 2^53 and make the two look equal.
  EXPECT_EQ(compareExact(9007199254740993, two53), std::strong_ordering::greater);
  EXPECT_EQ(compareExact(9007199254740992, two53), std::strong_ordering::equal);
  // The double is 2^63, one above kMax. Converting kMax to double gives that same number, and
  // converting the double to int64 is undefined, so neither plain cast can decide this case.
  EXPECT_EQ(compareExact(kMax, 9223372036854775808.0), std::strong_ordering::less);
  EXPECT_EQ(compareExact(kMin, -9223372036854775808.0), std::strong_ordering::equal);
  EXPECT_EQ(compareExact(kMin, -1e300), std::strong_ordering::greater);
  // Truncating -2.5 gives -2, so the dropped fraction must still count: -3 lies below -2.5 and -2
  // above it.
  EXPECT_EQ(compareExact(-3, -2.5), std::strong_ordering::less);
  EXPECT_EQ(compareExact(-2, -2.5), std::strong_ordering::greater);
  EXPECT_EQ(compareExact(0, -0.0), std::strong_ordering::equal);
  EXPECT_EQ(compareNumbers(Number(2.5), Number(std::int64_t{2})), std::strong_ordering::greater);
  EXPECT_EQ(compareNumbers(Number(std::int64_t{1}), Number(std::int64_t{2})),
            std::strong_ordering::less);
}

// Short decimals take a fast road; every text must read as the same double either way.
TEST(Types, RealsReadAsTheNearestDoubleOnEveryRoad) {
  std::mt19937_64 rng(20261225);
  for (int trial = 0; trial < 200000; ++trial) {
    std::string text = rng() % 2 ? "-" : "";
    // Up to 12 digits before the point and 12 after it give as many as 24, more than a double can
    // hold, so both short and long decimals occur.
    const std::size_t whole = 1 + rng() % 12;
    for (std::size_t k = 0; k < whole; ++k) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 2) {
      text += '.';
      const std::size_t fraction = 1 + rng() % 12;
      for (std::size_t k = 0; k < fraction; ++k) text += static_cast<char>('0' + rng() % 10);
    }
    // The exponent runs from -30 to 29. With at most 12 digits on either side of the point, no
    // value can overflow or underflow, so the reference always succeeds.
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    double expected = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(error, std::errc()) << text;
    const std::optional<double> read = reldb::parseReal(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, expected) << text;
    // The comparison above treats 0.0 and -0.0 as equal, so the sign is checked separately.
    EXPECT_EQ(std::signbit(*read), std::signbit(expected)) << text;
  }
  // std::from_chars reports the same error for results too small and too large; here the tiny
  // value must read as zero, and the huge one below must be refused.
  EXPECT_EQ(
      reldb::parseReal("0.0000000000000000000000000000000000000000000000000000000000000000000"
                       "000000000000000000000000000000000000000000000000000000000000000000000"
                       "000000000000000000000000000000000000000000000000000000000000000000000"
                       "000000000000000000000000000000000000000000000000000000000000000000000"
                       "000000000000000000000000000000000000000000000000000000000000000000001"),
      0.0);
  EXPECT_FALSE(reldb::parseReal("1" + std::string(400, '0')).has_value());
}

// The fast road for short decimals must write exactly what the general shortest algorithm does.
TEST(Types, RealTextsAreTheShortestWhicheverRoadWritesThem) {
  // Without a format, std::to_chars picks the shorter of fixed and scientific notation, and fixed
  // on a tie: 0.001 stays as it is, but 0.0001 becomes 1e-04. Both zeros are written as 0.0.
  const auto general = [](double value) {
    char buffer[40];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return value == 0 ? std::string("0.0") : text;
  };
  std::mt19937_64 rng(20261225);
  std::vector<double> values = {
      0.001, 0.0001, 1e15, 999999999999999.9, 1e6, 1200, 123456, 0.1 + 0.2, 1.0 / 3, 2.5e-3, 1e7,
      100,   10,     0.5,  9007199254740991.0};
  for (int trial = 0; trial < 300000; ++trial) {
    // The cast to a signed type comes before the subtraction, which would otherwise wrap for small
    // remainders. The result is a number of up to eight digits divided by a power of ten, such as
    // 12345 / 1000 = 12.345.
    const double decimal =
        static_cast<double>(static_cast<std::int64_t>(rng() % 20000000) - 10000000) /
        std::pow(10.0, static_cast<double>(rng() % 9));
    values.push_back(decimal);
    // The product may carry a rounding error and then need many more digits than the short decimal
    // it came from.
    values.push_back(decimal * static_cast<double>(rng() % 1000));
    // An integer below 2^30 scaled by a power of two is exact in binary, yet its decimal expansion
    // can be long.
    values.push_back(
        std::ldexp(static_cast<double>(rng() % (1u << 30)), -static_cast<int>(rng() % 40)));
  }
  for (const double value : values) {
    // ASSERT stops at the first mismatch instead of flooding the output, and hexfloat shows the
    // exact double.
    ASSERT_EQ(reldb::realText(value), general(value)) << std::hexfloat << value;
    ASSERT_EQ(reldb::realText(-value), general(-value)) << std::hexfloat << -value;
  }
}
