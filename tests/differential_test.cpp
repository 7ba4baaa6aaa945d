// Differential test of the query layer against SQLite in memory. Random small tables (INTEGER,
// REAL and VARCHAR columns, some NOT NULL, NULLs, repeated rows, empty texts, multi-byte and
// invalid UTF-8, REAL values of every magnitude and both zeros, integers about 2^53 and the
// 64-bit limits) are created and filled through a Session by CREATE TABLE and INSERT
// statements, checked against a model of what they must hold, and loaded into SQLite. Random
// expressions over every operator (SELECT with computed values, IS NULL and three-valued
// logic, PROJECT with computed columns, RENAME by position and by name, DISTINCT, GROUP with
// every aggregate, SORT, LIMIT, UNION, MINUS, INTERSECT, CROSS, and JOIN, LEFT, RIGHT and FULL
// JOIN, SEMIJOIN and ANTIJOIN, natural and ON a condition, and DIVIDE as a double NOT EXISTS),
// up to four deep, then run through SHOW and, translated to SQL, in SQLite; the results must
// agree in column names, types and rows, in order. A share of the statements is written with
// the symbols (σ, ∪, ⟕, ≤, ...) instead of the keywords and operators. Between the queries,
// t <- expr, INSERT ... FROM RELATION, UPDATE (with literal and computed SET values) and DELETE
// with random conditions change the tables (checked against the model and SQLite), and now and
// then every table goes through SAVE, DROP TABLE and OPEN. A share of the statements is
// ill-typed on purpose and must fail without changing anything; an unknown name must be named,
// at its place, by the error.
//
// Arithmetic can fail (integer overflow, division by zero, a REAL result or sum that is not
// finite). The test works out, for every row each computed value is evaluated on, whether it
// fails: an error in a value the result needs must fail the statement with its message; an
// error in a value the engine may skip (below a LIMIT, a SELECT or a join, beside a decided
// && or ||, beside a NULL operand, in a constant evaluated for no row) may fail it with its
// message or not at all, and then the result must still agree.
//
// REAL SUM and AVG, and AVG of INTEGER, must be correctly rounded: SQLite computes them with
// the test's own exact aggregates (ExactTotal: every double is a whole number of units of
// 2^-1076, summed exactly in a big fixed-point number and rounded once), which the results
// must match exactly; and every such aggregate is checked against SQLite's own sum and avg,
// within 1e-9 of the sum of the magnitudes, the bound of its plain summation.
//
// The suite runs two thousand queries from a fixed seed. A longer run:
//   RELDB_DIFF_QUERIES=100000 RELDB_DIFF_SEED=7 build/default/tests/differential_test
// On a mismatch the test prints the tables, the statement, the SQL and both results;
// RELDB_DIFF_VERBOSE=1 prints every query and its SQL as it goes.
//
// SQLite holds INTEGER columns as integers, REAL columns as doubles and VARCHAR columns as
// BLOBs, so that its comparisons are exact, numeric and memcmp-ordered like ours; a
// comparison that we make on bytes compares BLOBs, numbers in their canonical text. Every
// intermediate result carries an ordering key k, and each operator computes k so that ORDER
// BY k gives exactly our row order.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "engine/Parallel.h"
#include "query/Session.h"
#include "tests/support/TempDir.h"

namespace {

using Cell = std::optional<std::string>;  // nothing for NULL
using Row = std::vector<Cell>;
using Rows = std::vector<Row>;
using reldb::query::Outcome;
using reldb::query::Session;

__extension__ using Wide = unsigned __int128;
__extension__ using SignedWide = __int128;

enum class Type { Integer, Real, Varchar };

bool isNumber(Type type) { return type != Type::Varchar; }

struct Column {
  std::string name;
  Type type = Type::Varchar;
  std::int64_t width = 0;  // VARCHAR(width)
  bool notNull = false;    // declared NOT NULL; the results of expressions never are
};

std::string typeText(const Column& column) {
  const std::string text = column.type == Type::Integer ? "INTEGER"
                           : column.type == Type::Real
                               ? "REAL"
                               : "VARCHAR(" + std::to_string(column.width) + ")";
  return column.notNull ? text + " NOT NULL" : text;
}

// The columns as an expression's result has them: without NOT NULL.
std::vector<Column> plain(std::vector<Column> columns) {
  for (Column& column : columns) column.notNull = false;
  return columns;
}

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::size_t> key;  // column positions, empty without a key
  Rows rows;

  // Key columns refuse NULL as NOT NULL columns do.
  bool refusesNull(std::size_t column) const {
    return columns[column].notNull || std::find(key.begin(), key.end(), column) != key.end();
  }
};

// Our own reading of the value rules, independent of the engine's.
std::optional<std::string> canonicalInteger(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digits = text.size() - at;
  if (digits < 1 || digits > 19) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  if (!negative || magnitude == 0) return std::to_string(magnitude);
  return "-" + std::to_string(magnitude);
}

std::int64_t integerOf(const std::string& canonical) { return std::stoll(canonical); }

// The canonical text of a REAL: the shortest text that reads back to it, with ".0" added when
// it has neither '.' nor 'e'; both zeros are "0.0".
std::string realText(double value) {
  if (value == 0) return "0.0";
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// A REAL as written: an optional sign, digits, an optional fraction and an optional exponent,
// read as the nearest double, which must be finite.
std::optional<double> readReal(const std::string& text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > from;
  };
  const auto sign = [&] {
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  };
  sign();
  if (!digits()) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits()) return std::nullopt;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    sign();
    if (!digits()) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double realOf(const std::string& canonical) { return std::strtod(canonical.c_str(), nullptr); }

// The length of the UTF-8 sequence at text[at], or 1 for a byte that does not begin one.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 1;
  if (length == 1 || at + length > text.size()) return 1;
  std::uint32_t point = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 1;
    point = point << 6 | (byte(at + i) & 0x3f);
  }
  const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
  if (overlong || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) return 1;
  return length;
}

std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += sequenceLength(text, at);
  return count;
}

// What a column of that type keeps of a value, or nothing when the value is not valid for it.
std::optional<std::string> storedText(const Column& column, const std::string& value) {
  switch (column.type) {
    case Type::Integer:
      return canonicalInteger(value);
    case Type::Real: {
      const std::optional<double> number = readReal(value);
      if (!number) return std::nullopt;
      return realText(*number);
    }
    case Type::Varchar:
      break;
  }
  if (characterCount(value) > static_cast<std::size_t>(column.width)) return std::nullopt;
  return value;
}

// An exact total of doubles and integers: every finite double is a whole number of units of
// 2^-1076 (two bits below the smallest subnormal, room for rounding a quotient), so the total
// is a big whole number of them, kept as two magnitudes, of the positive and of the negative
// values, in 32-bit limbs, least significant first. Rounded once, to nearest, ties to even.
class ExactTotal {
 public:
  // REQUIRES: value is finite
  void add(double value) {
    if (value == 0) return;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int bit = exponent - 53 + kScale;
    while ((mantissa & 1) == 0) {
      mantissa >>= 1;
      ++bit;
    }
    addAt(value < 0 ? negative_ : positive_, mantissa, bit);
  }

  void add(std::int64_t value) {
    if (value == 0) return;
    const auto magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                     : static_cast<std::uint64_t>(value);
    addAt(value < 0 ? negative_ : positive_, magnitude, kScale);
  }

  // The total divided by count, rounded once; nothing when that is not finite.
  // REQUIRES: count > 0
  std::optional<double> quotient(std::uint64_t count) const {
    const bool negative = less(positive_, negative_);
    const Limbs difference = negative ? minus(negative_, positive_) : minus(positive_, negative_);
    Limbs q(difference.size(), 0);
    Wide remainder = 0;
    for (std::size_t i = difference.size(); i-- > 0;) {
      remainder = remainder << 32 | difference[i];
      q[i] = static_cast<std::uint32_t>(remainder / count);
      remainder %= count;
    }
    long length = static_cast<long>(q.size()) * 32;
    while (length > 0 && !bitAt(q, length - 1)) --length;
    if (length == 0) return negative ? -0.0 : 0.0;
    // 53 bits, or fewer below 2^-1022, where the last bit weighs 2^-1074.
    const long low = std::max<long>(length - 53, 2);
    std::uint64_t mantissa = 0;
    for (long b = length; b-- > low;) mantissa = mantissa << 1 | (bitAt(q, b) ? 1 : 0);
    const bool half = bitAt(q, low - 1);
    bool beyond = remainder != 0;
    for (long b = 0; b < low - 1 && !beyond; ++b) beyond = bitAt(q, b);
    if (half && (beyond || (mantissa & 1) != 0)) ++mantissa;
    const double magnitude =
        std::ldexp(static_cast<double>(mantissa), static_cast<int>(low) - kScale);
    if (!std::isfinite(magnitude)) return std::nullopt;
    return negative ? -magnitude : magnitude;
  }

 private:
  static constexpr int kScale = 1076;
  using Limbs = std::vector<std::uint32_t>;

  static void addAt(Limbs& limbs, std::uint64_t value, int bit) {
    Wide carry = static_cast<Wide>(value) << (bit % 32);
    for (auto i = static_cast<std::size_t>(bit / 32); carry != 0; ++i) {
      if (i >= limbs.size()) limbs.resize(i + 1, 0);
      carry += limbs[i];
      limbs[i] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
  }
  static std::uint32_t limb(const Limbs& limbs, std::size_t i) {
    return i < limbs.size() ? limbs[i] : 0;
  }
  static bool bitAt(const Limbs& limbs, long bit) {
    return ((limb(limbs, static_cast<std::size_t>(bit / 32)) >> (bit % 32)) & 1) != 0;
  }
  static bool less(const Limbs& a, const Limbs& b) {
    for (std::size_t i = std::max(a.size(), b.size()); i-- > 0;) {
      if (limb(a, i) != limb(b, i)) return limb(a, i) < limb(b, i);
    }
    return false;
  }
  // a - b. REQUIRES: a >= b
  static Limbs minus(const Limbs& a, const Limbs& b) {
    Limbs out(std::max(a.size(), b.size()), 0);
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::int64_t digit = std::int64_t{limb(a, i)} - limb(b, i) - borrow;
      borrow = digit < 0 ? 1 : 0;
      if (digit < 0) digit += std::int64_t{1} << 32;
      out[i] = static_cast<std::uint32_t>(digit);
    }
    return out;
  }

  Limbs positive_;
  Limbs negative_;
};

struct Random {
  std::mt19937_64 engine;
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
};

// Pieces of VARCHAR values with their character counts. None starts with a UTF-8 continuation
// byte, so joining two never makes or breaks a multi-byte character.
struct Piece {
  std::string bytes;
  int characters;
};
const std::vector<Piece> kPieces = {{"a", 1},
                                    {"b", 1},
                                    {"ab", 2},
                                    {"B", 1},
                                    {"z", 1},
                                    {" ", 1},
                                    {"\"", 1},
                                    {"\\", 1},
                                    {"\n", 1},
                                    {"\t", 1},
                                    {"\xc3\xa9", 1},
                                    {"\xe6\x97\xa5", 1},
                                    {"\xf0\x9f\x98\x80", 1},
                                    {"\xff", 1},
                                    {"\xc3", 1},
                                    {"-5", 2},
                                    {"10", 2},
                                    {"9", 1},
                                    {",", 1},
                                    {"(", 1},
                                    {";", 1},
                                    {"--", 2},
                                    {"0", 1},
                                    {"\r", 1},
                                    {"NULL", 4},
                                    {"2.5", 3},
                                    {std::string(1, '\0'), 1}};

const std::vector<std::string> kBadIntegers = {"",
                                               "abc",
                                               "1.5",
                                               "9223372036854775808",
                                               "-9223372036854775809",
                                               "--1",
                                               "+",
                                               "-",
                                               "1e3",
                                               " 1",
                                               "12345678901234567890",
                                               "0x10",
                                               "\xd9\xa1",
                                               "1 2"};

const std::vector<std::string> kBadReals = {"",       ".5",    "5.", "inf", "nan",   "1e400",
                                            "-1e400", "abc",   "1e", "--1", "0x1p3", " 1",
                                            "1,5",    "1.5.2", "e5", "+",   "1e+",   "NaN"};

const std::vector<std::int64_t> kNumbers = {0,
                                            1,
                                            -1,
                                            2,
                                            3,
                                            7,
                                            9,
                                            10,
                                            -10,
                                            42,
                                            100,
                                            -100,
                                            INT64_MAX,
                                            INT64_MIN,
                                            INT64_MAX - 1,
                                            INT64_MIN + 1,
                                            9007199254740992,
                                            9007199254740993,
                                            -9007199254740993,
                                            4611686018427387904,
                                            3037000500,
                                            -3037000500};

// REAL values as they may be written: both zeros, fractions with no exact binary form, the
// smallest subnormal and normal numbers, huge ones up to the largest double, integers about
// 2^53 and 2^63 that no double holds, and texts that read as 0 or round.
const std::vector<std::string> kReals = {"0.0",
                                         "-0.0",
                                         "0",
                                         "1.0",
                                         "-1",
                                         "0.5",
                                         "-2.5",
                                         "2.50E3",
                                         "+2.5",
                                         "0.1",
                                         "0.2",
                                         "0.3",
                                         "1e-9",
                                         "-1e-9",
                                         "5e-324",
                                         "4e-324",
                                         "2.2250738585072014e-308",
                                         "1e300",
                                         "-1e300",
                                         "1.7976931348623157e308",
                                         "-1.7976931348623157e308",
                                         "9007199254740992",
                                         "9007199254740993",
                                         "9.223372036854775807e18",
                                         "-9.223372036854775808e18",
                                         "1e21",
                                         "123456.789",
                                         "1e-400",
                                         "3.0e0",
                                         "7"};
// Common values, among them ones whose sums a double holds only rounded, and that rounding
// step by step gets wrong.
const std::vector<std::string> kCommonReals = {"0.0",  "1.0",   "-1.0", "0.5",   "2.5",
                                               "-0.0", "0.1",   "0.2",  "0.3",   "1e300",
                                               "1e16", "-1e16", "0.7",  "1e-16", "-1e300"};

// A value as written in a statement: bare NULL, or a text; stored is what a column of that
// type keeps of a text, or nothing when the text is not valid for it.
struct Written {
  bool null = false;
  std::string text;
  std::optional<std::string> stored;
};

std::string integerText(Random& random, bool canonicalOnly) {
  static const std::vector<std::int64_t> kCommon = {0, 1, -1, 2};
  const std::string canonical = std::to_string(random.pick(random.chance(50) ? kCommon : kNumbers));
  if (canonicalOnly || !random.chance(20)) return canonical;
  const bool negative = canonical[0] == '-';
  const std::string digits = negative ? canonical.substr(1) : canonical;
  switch (random.below(3)) {
    case 0:
      return (negative ? "-" : "+") + digits;
    case 1:
      return (negative ? "-00" : "00") + digits;
    default:
      return digits == "0" ? "-0" : canonical;
  }
}

// A dyadic number k * 2^-m, small enough that sums of a few hundred are exact in doubles too.
std::string dyadicText(Random& random) {
  const auto k = static_cast<std::int64_t>(random.below(4001)) - 2000;
  const int m = static_cast<int>(random.below(7));
  return realText(std::ldexp(static_cast<double>(k), -m));
}

// A valid REAL text.
std::string realWritten(Random& random) {
  const std::size_t roll = random.below(100);
  if (roll < 40) return random.pick(kCommonReals);
  if (roll < 70) return random.pick(kReals);
  return dyadicText(random);
}

// A REAL literal of a condition or a computed value: one with a fraction or an exponent, since
// a word of digits alone is an INTEGER there.
std::string realLiteral(Random& random) {
  std::string text = realWritten(random);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Half of the texts come from a few short ones, so that rows often meet equal rows and
// joins find several partners.
std::string varcharText(Random& random, int* characters) {
  static const std::vector<Piece> kCommon = {{"", 0},  {"a", 1}, {"b", 1},        {"ab", 2},
                                             {"0", 1}, {"1", 1}, {"\xc3\xa9", 1}, {"\xff", 1}};
  if (random.chance(50)) {
    const Piece& common = random.pick(kCommon);
    *characters = common.characters;
    return common.bytes;
  }
  std::string text;
  *characters = 0;
  const std::size_t pieces = random.below(5);
  for (std::size_t i = 0; i < pieces; ++i) {
    const Piece& piece = random.pick(kPieces);
    text += piece.bytes;
    *characters += piece.characters;
  }
  return text;
}

Written randomValue(Random& random, const Column& column) {
  if (random.chance(10)) return {true, "", std::nullopt};
  std::string text;
  switch (column.type) {
    case Type::Integer:
      text = random.chance(7) ? random.pick(kBadIntegers) : integerText(random, false);
      break;
    case Type::Real:
      text = random.chance(7) ? random.pick(kBadReals) : realWritten(random);
      break;
    case Type::Varchar: {
      int characters = 0;
      text = varcharText(random, &characters);
      break;
    }
  }
  return {false, text, storedText(column, text)};
}

// A quoted literal: quotes and backslashes escaped, line ends and tabs sometimes escaped and
// sometimes written as they are.
std::string quoted(Random& random, const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n' && random.chance(50)) {
      out += "\\n";
    } else if (c == '\t' && random.chance(50)) {
      out += "\\t";
    } else if (c == '\r' && random.chance(50)) {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A word that stands for itself in VALUES and SET: letters, digits and the characters of
// numbers, not a comment, not an operator and not a keyword (words all in upper case are
// quoted, which covers NULL and the rest).
bool bareWordAllowed(const std::string& text) {
  if (text.empty() || text.rfind("--", 0) == 0) return false;
  bool alphanumeric = false;
  bool lower = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '+' && c != '-') return false;
    alphanumeric |= letter || digit;
    lower |= (c >= 'a' && c <= 'z') || digit;
  }
  return alphanumeric && lower;
}

std::string literal(Random& random, const std::string& text) {
  return bareWordAllowed(text) && random.chance(40) ? text : quoted(random, text);
}

std::string literal(Random& random, const Written& value) {
  return value.null ? "NULL" : literal(random, value.text);
}

// The symbols that may stand for keywords and operators.
const std::map<std::string, std::string> kSymbols = {
    {"SELECT", "σ"},     {"PROJECT", "π"},   {"RENAME", "ρ"},   {"DISTINCT", "δ"},
    {"GROUP", "γ"},      {"SORT", "τ"},      {"UNION", "∪"},    {"MINUS", "−"},
    {"INTERSECT", "∩"},  {"CROSS", "×"},     {"JOIN", "⋈"},     {"DIVIDE", "÷"},
    {"<-", "←"},         {"&&", "∧"},        {"||", "∨"},       {"!", "¬"},
    {"!=", "≠"},         {"<=", "≤"},        {">=", "≥"},       {"LEFT JOIN", "⟕"},
    {"RIGHT JOIN", "⟖"}, {"FULL JOIN", "⟗"}, {"SEMIJOIN", "⋉"}, {"ANTIJOIN", "▷"}};

bool isSymbol(const std::string& token) {
  return std::any_of(kSymbols.begin(), kSymbols.end(),
                     [&](const auto& symbol) { return symbol.second == token; });
}

bool punctuation(const std::string& token) {
  return token == "(" || token == ")" || token == "," || token == ";" || isSymbol(token);
}

// Tokens joined by blanks, or now and then by other white space or by nothing next to
// punctuation and symbols; in a share of the statements most keywords and operators are
// written as their symbols. offsets, when given, receives where each token begins.
std::string join(Random& random, const std::vector<std::string>& tokens,
                 std::vector<std::size_t>* offsets = nullptr) {
  const bool compact = random.chance(25);
  const bool spread = random.chance(15);
  const bool symbols = random.chance(30);
  std::vector<std::string> written = tokens;
  for (std::string& token : written) {
    const auto symbol = kSymbols.find(token);
    if (symbols && symbol != kSymbols.end() && random.chance(80)) token = symbol->second;
  }
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const bool glued = compact && i > 0 && (punctuation(written[i - 1]) || punctuation(written[i]));
    if (i > 0 && !glued) {
      out += spread ? random.pick(std::vector<std::string>{" ", "\t", "\n", "  \n "}) : " ";
    }
    if (offsets != nullptr) offsets->push_back(out.size());
    out += written[i];
  }
  return out;
}

// The line and column (in characters) of text[offset].
reldb::query::Location locationOf(const std::string& text, std::size_t offset) {
  reldb::query::Location at;
  for (std::size_t i = 0; i < offset; i += sequenceLength(text, i)) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

// Bytes shown with escapes, for failure reports.
std::string shown(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c >= 0x20 && c < 0x7f) {
      out << c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out << "\\x" << kHex[c >> 4] << kHex[c & 15];
    }
  }
  out << '"';
  return out.str();
}

std::string shown(const Cell& cell) { return cell ? shown(*cell) : "NULL"; }

std::string shownRows(const std::vector<Column>& columns, const Rows& rows) {
  std::ostringstream out;
  for (const Column& column : columns) out << column.name << ' ' << typeText(column) << "; ";
  out << rows.size() << " rows\n";
  for (const Row& row : rows) {
    out << "    (";
    for (std::size_t i = 0; i < row.size(); ++i) out << (i ? ", " : "") << shown(row[i]);
    out << ")\n";
  }
  return out.str();
}

// A value expression: a column, a literal, NULL, or arithmetic.
struct Scalar {
  enum class Kind {
    Column,
    Integer,
    Real,
    Text,
    Null,
    Negate,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder
  };
  Kind kind = Kind::Null;
  std::string text;           // the column's name, or the literal as written
  Type type = Type::Integer;  // of a column or of the result; a NULL takes its partner's
  std::vector<Scalar> operands;

  bool arithmetic() const { return kind >= Kind::Negate; }
  bool number() const { return kind == Kind::Null || isNumber(type); }
  bool literal() const { return kind >= Kind::Integer && kind <= Kind::Text; }
};

Scalar columnScalar(const Column& column) {
  return {Scalar::Kind::Column, column.name, column.type, {}};
}

const char* operatorText(Scalar::Kind kind) {
  switch (kind) {
    case Scalar::Kind::Add:
      return "+";
    case Scalar::Kind::Subtract:
    case Scalar::Kind::Negate:
      return "-";
    case Scalar::Kind::Multiply:
      return "*";
    case Scalar::Kind::Divide:
      return "/";
    default:
      return "%";
  }
}

bool hasColumn(const Scalar& s) {
  if (s.kind == Scalar::Kind::Column) return true;
  return std::any_of(s.operands.begin(), s.operands.end(), hasColumn);
}

struct Condition {
  enum class Kind { Compare, IsNull, IsNotNull, And, Or, Not };
  Kind kind = Kind::Compare;
  std::string op;
  Scalar left;
  Scalar right;
  std::vector<Condition> children;
};

// An item of PROJECT: a column kept as it is, or value AS name.
struct Item {
  std::string name;
  std::optional<Scalar> value;
};

struct Aggregate {
  enum class Kind { CountRows, Count, CountDistinct, Sum, Avg, Min, Max };
  Kind kind = Kind::CountRows;
  Scalar argument;
  std::string name;
};

const char* const kAggregateNames[] = {"COUNT", "COUNT", "COUNT", "SUM", "AVG", "MIN", "MAX"};

struct SortKey {
  std::string column;
  bool descending = false;
  bool ascWritten = false;
};

struct Expr {
  enum class Kind {
    Table,
    Select,
    Project,
    Rename,
    Distinct,
    Group,
    Sort,
    Limit,
    Union,
    Minus,
    Intersect,
    Cross,
    Join,
    LeftJoin,
    RightJoin,
    FullJoin,
    Semijoin,
    Antijoin,
    Divide
  };
  Kind kind = Kind::Table;
  std::string table;
  Condition condition;
  std::optional<Condition> on;     // the joins: ON ( on ), over left's columns then right's
  std::vector<std::string> names;  // RENAME by position; GROUP's group columns
  std::vector<std::pair<std::string, std::string>> renamed;  // RENAME ( a AS x ) when not empty
  std::vector<Item> items;                                   // PROJECT
  std::vector<Aggregate> aggregates;                         // GROUP
  std::vector<SortKey> keys;                                 // SORT
  std::size_t limit = 0;                                     // LIMIT
  std::optional<std::size_t> skip;
  std::vector<Expr> operands;
  std::vector<Column> schema;
  std::size_t maxRows = 0;
};

constexpr int kKinds = 19;
const char* const kKindNames[kKinds] = {
    "table",      "SELECT",    "PROJECT",  "RENAME",    "DISTINCT", "GROUP", "SORT",
    "LIMIT",      "UNION",     "MINUS",    "INTERSECT", "CROSS",    "JOIN",  "LEFT JOIN",
    "RIGHT JOIN", "FULL JOIN", "SEMIJOIN", "ANTIJOIN",  "DIVIDE"};

bool binary(Expr::Kind kind) { return kind >= Expr::Kind::Union; }
bool isJoin(Expr::Kind kind) { return kind >= Expr::Kind::Join && kind <= Expr::Kind::Antijoin; }
bool leftOnly(Expr::Kind kind) {
  return kind == Expr::Kind::Semijoin || kind == Expr::Kind::Antijoin;
}

const char* keyword(Expr::Kind kind) { return kKindNames[static_cast<int>(kind)]; }

std::vector<std::string> namesOf(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) names.push_back(column.name);
  return names;
}

const Column* find(const std::vector<Column>& columns, const std::string& name) {
  for (const Column& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

std::size_t indexOf(const std::vector<Column>& columns, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return columns.size();
}

const std::vector<std::string> kColumnNames = {"a", "b", "c", "key", "d", "e", "f", "g"};
// Results above this many rows are not generated: products of products grow fast.
constexpr std::size_t kMaxRows = 300;

class Generator {
 public:
  Generator(Random& random, const std::vector<Table>& tables) : random_(random), tables_(tables) {}

  Expr expression(int depth) {
    if (depth == 0 || random_.chance(20)) return leaf();
    const std::size_t roll = random_.below(100);
    if (roll < 16) return select(expression(depth - 1));
    if (roll < 26) return project(expression(depth - 1));
    if (roll < 32) return withFreshNames(expression(depth - 1));
    if (roll < 37) return distinct(expression(depth - 1));
    if (roll < 45) return group(expression(depth - 1));
    if (roll < 52) return sort(expression(depth - 1));
    if (roll < 57) return limited(expression(depth - 1));
    const Expr::Kind kinds[] = {Expr::Kind::Union,     Expr::Kind::Minus,    Expr::Kind::Intersect,
                                Expr::Kind::Cross,     Expr::Kind::Join,     Expr::Kind::LeftJoin,
                                Expr::Kind::RightJoin, Expr::Kind::FullJoin, Expr::Kind::Semijoin,
                                Expr::Kind::Antijoin,  Expr::Kind::Divide};
    const Expr::Kind kind = kinds[random_.below(11)];
    Expr left = expression(depth - 1);
    Expr right = expression(depth - 1);
    if (kind == Expr::Kind::Divide) return divided(std::move(left), std::move(right));
    if (kind == Expr::Kind::Cross || isJoin(kind)) {
      if (left.maxRows * right.maxRows > kMaxRows) return select(std::move(left));
      if (kind == Expr::Kind::Cross) return cross(std::move(left), std::move(right));
      return random_.chance(50) ? joinedOn(kind, std::move(left), std::move(right))
                                : joined(kind, std::move(left), std::move(right));
    }
    return setOperation(kind, std::move(left), std::move(right));
  }

  Expr leaf() {
    const Table& table = random_.pick(tables_);
    Expr e;
    e.kind = Expr::Kind::Table;
    e.table = table.name;
    e.schema = table.columns;
    e.maxRows = table.rows.size();
    return e;
  }

  Expr select(Expr input) {
    Expr e;
    e.kind = Expr::Kind::Select;
    e.condition = condition(input.schema, 2);
    e.schema = plain(input.schema);
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  // Some of the columns, now and then renamed with AS, and computed values.
  Expr project(Expr input) {
    std::vector<std::string> names = namesOf(input.schema);
    std::shuffle(names.begin(), names.end(), random_.engine);
    names.resize(1 + random_.below(names.size()));
    if (!random_.chance(45)) return projected(std::move(input), names);
    std::set<std::string> taken(names.begin(), names.end());
    std::vector<Item> items;
    for (const std::string& name : names) items.push_back({name, std::nullopt});
    if (random_.chance(30)) {
      Item& item = items[random_.below(items.size())];
      item.value = columnScalar(*find(input.schema, item.name));
      item.name = unusedName(taken);
      taken.insert(item.name);
    }
    const std::size_t computed = 1 + random_.below(2);
    for (std::size_t i = 0; i < computed; ++i) {
      Item item;
      if (random_.chance(12)) {
        int characters = 0;
        item.value =
            Scalar{Scalar::Kind::Text, varcharText(random_, &characters), Type::Varchar, {}};
      } else {
        item.value = numeric(input.schema, 1 + static_cast<int>(random_.below(2)), false);
      }
      item.name = unusedName(taken);
      taken.insert(item.name);
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(random_.below(items.size() + 1)),
                   item);
    }
    return projectedItems(std::move(input), items);
  }

  static Expr projected(Expr input, const std::vector<std::string>& names) {
    std::vector<Item> items;
    for (const std::string& name : names) items.push_back({name, std::nullopt});
    return projectedItems(std::move(input), items);
  }

  static Expr projectedItems(Expr input, const std::vector<Item>& items) {
    Expr e;
    e.kind = Expr::Kind::Project;
    e.items = items;
    for (const Item& item : items) {
      if (!item.value) {
        e.schema.push_back(*find(input.schema, item.name));
      } else if (item.value->kind == Scalar::Kind::Column) {
        Column column = *find(input.schema, item.value->text);
        column.name = item.name;
        e.schema.push_back(column);
      } else if (item.value->kind == Scalar::Kind::Text) {
        const auto width = static_cast<std::int64_t>(characterCount(item.value->text));
        e.schema.push_back({item.name, Type::Varchar, std::max<std::int64_t>(width, 1), false});
      } else {
        e.schema.push_back({item.name, item.value->type, 0, false});
      }
    }
    e.schema = plain(e.schema);
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  static Expr rename(Expr input, const std::vector<std::string>& names) {
    Expr e;
    e.kind = Expr::Kind::Rename;
    e.names = names;
    e.schema = plain(input.schema);
    for (std::size_t i = 0; i < names.size(); ++i) e.schema[i].name = names[i];
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  // RENAME ( a AS x , ... ) of some of the columns, to names no other column keeps.
  Expr renameByName(Expr input) {
    std::vector<std::size_t> chosen(input.schema.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    std::shuffle(chosen.begin(), chosen.end(), random_.engine);
    chosen.resize(1 + random_.below(chosen.size()));
    std::set<std::string> taken;
    for (const Column& column : input.schema) taken.insert(column.name);
    Expr e;
    e.kind = Expr::Kind::Rename;
    e.schema = plain(input.schema);
    for (const std::size_t i : chosen) {
      const std::string name = unusedName(taken);
      taken.insert(name);
      e.renamed.emplace_back(input.schema[i].name, name);
      e.schema[i].name = name;
    }
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  static Expr distinct(Expr input) {
    Expr e;
    e.kind = Expr::Kind::Distinct;
    e.schema = plain(input.schema);
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  Expr group(Expr input) {
    Expr e;
    e.kind = Expr::Kind::Group;
    std::vector<std::string> names = namesOf(input.schema);
    std::shuffle(names.begin(), names.end(), random_.engine);
    names.resize(random_.chance(35) ? 0
                                    : std::min<std::size_t>(names.size(), 1 + random_.below(2)));
    e.names = names;
    std::set<std::string> taken(names.begin(), names.end());
    for (const std::string& name : names) e.schema.push_back(*find(input.schema, name));
    std::vector<const Column*> numbers;
    std::vector<const Column*> reals;
    for (const Column& column : input.schema) {
      if (isNumber(column.type)) numbers.push_back(&column);
      if (column.type == Type::Real) reals.push_back(&column);
    }
    const std::size_t count = 1 + random_.below(4);
    for (std::size_t i = 0; i < count; ++i) {
      Aggregate aggregate;
      aggregate.kind = static_cast<Aggregate::Kind>(random_.below(7));
      const bool needsNumber =
          aggregate.kind == Aggregate::Kind::Sum || aggregate.kind == Aggregate::Kind::Avg;
      if (aggregate.kind != Aggregate::Kind::CountRows) {
        if (!needsNumber && random_.chance(70)) {
          aggregate.argument = columnScalar(random_.pick(input.schema));
        } else if (!reals.empty() && random_.chance(60)) {
          aggregate.argument = columnScalar(*random_.pick(reals));
        } else if (!numbers.empty() && random_.chance(70)) {
          aggregate.argument = columnScalar(*random_.pick(numbers));
        } else {
          aggregate.argument = numeric(input.schema, 1, false);
        }
      }
      aggregate.name = unusedName(taken);
      taken.insert(aggregate.name);
      Column column{aggregate.name, Type::Integer, 0, false};
      switch (aggregate.kind) {
        case Aggregate::Kind::Sum:
          column.type = aggregate.argument.type;
          break;
        case Aggregate::Kind::Avg:
          column.type = Type::Real;
          break;
        case Aggregate::Kind::Min:
        case Aggregate::Kind::Max:
          if (aggregate.argument.kind == Scalar::Kind::Column) {
            column = *find(input.schema, aggregate.argument.text);
            column.name = aggregate.name;
          } else {
            column.type = aggregate.argument.type;
          }
          break;
        default:
          break;
      }
      e.schema.push_back(column);
      e.aggregates.push_back(aggregate);
    }
    e.schema = plain(e.schema);
    e.maxRows = names.empty() ? 1 : input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  Expr sort(Expr input) {
    Expr e;
    e.kind = Expr::Kind::Sort;
    std::vector<std::string> names = namesOf(input.schema);
    std::shuffle(names.begin(), names.end(), random_.engine);
    names.resize(1 + random_.below(std::min<std::size_t>(names.size(), 3)));
    for (const std::string& name : names) {
      SortKey key{name, random_.chance(40), false};
      key.ascWritten = !key.descending && random_.chance(30);
      e.keys.push_back(key);
    }
    e.schema = plain(input.schema);
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  Expr limited(Expr input) {
    Expr e;
    e.kind = Expr::Kind::Limit;
    e.limit = random_.below(6);
    if (random_.chance(50)) e.skip = random_.below(5);
    e.schema = plain(input.schema);
    const std::size_t skipped = e.skip.value_or(0);
    e.maxRows = std::min(e.limit, input.maxRows > skipped ? input.maxRows - skipped : 0);
    e.operands.push_back(std::move(input));
    return e;
  }

  static Expr binaryNode(Expr::Kind kind, Expr left, Expr right) {
    Expr e;
    e.kind = kind;
    e.maxRows = kind == Expr::Kind::Union ? left.maxRows + right.maxRows
                : kind == Expr::Kind::Minus || kind == Expr::Kind::Intersect
                    ? left.maxRows
                    : left.maxRows * right.maxRows;
    e.operands.push_back(std::move(left));
    e.operands.push_back(std::move(right));
    return e;
  }

  // Same names in the same order and compatible types: right is projected and renamed to
  // fit when it can be, else replaced by a selection from left. INTEGER with REAL gives REAL.
  Expr setOperation(Expr::Kind kind, Expr left, Expr right) {
    right = conformed(left, std::move(right));
    Expr e = binaryNode(kind, std::move(left), std::move(right));
    const std::vector<Column>& first = e.operands[0].schema;
    const std::vector<Column>& second = e.operands[1].schema;
    e.schema = plain(first);
    for (std::size_t i = 0; i < first.size(); ++i) {
      e.schema[i].width = std::max(first[i].width, second[i].width);
      if (first[i].type != second[i].type) e.schema[i].type = Type::Real;
    }
    return e;
  }

  Expr conformed(const Expr& left, Expr right) {
    std::vector<std::string> picked;
    std::vector<bool> used(right.schema.size(), false);
    for (const Column& wanted : left.schema) {
      std::vector<std::size_t> candidates;
      std::vector<std::size_t> same;
      for (std::size_t i = 0; i < right.schema.size(); ++i) {
        if (used[i] || isNumber(right.schema[i].type) != isNumber(wanted.type)) continue;
        candidates.push_back(i);
        if (right.schema[i].type == wanted.type) same.push_back(i);
      }
      if (candidates.empty()) return select(left);
      const std::size_t chosen =
          !same.empty() && random_.chance(60) ? random_.pick(same) : random_.pick(candidates);
      used[chosen] = true;
      picked.push_back(right.schema[chosen].name);
    }
    if (picked != namesOf(right.schema)) right = projected(std::move(right), picked);
    const std::vector<std::string> names = namesOf(left.schema);
    if (names != namesOf(right.schema)) right = rename(std::move(right), names);
    return right;
  }

  // right with the columns that left also names renamed to names neither side has.
  Expr disjoint(const Expr& left, Expr right) {
    std::set<std::string> taken;
    for (const Column& column : left.schema) taken.insert(column.name);
    for (const Column& column : right.schema) taken.insert(column.name);
    std::vector<std::string> names = namesOf(right.schema);
    bool clash = false;
    for (std::string& name : names) {
      if (find(left.schema, name) == nullptr) continue;
      clash = true;
      name = unusedName(taken);
      taken.insert(name);
    }
    return clash ? rename(std::move(right), names) : right;
  }

  Expr cross(Expr left, Expr right) {
    right = disjoint(left, std::move(right));
    Expr e = binaryNode(Expr::Kind::Cross, std::move(left), std::move(right));
    e.schema = e.operands[0].schema;
    for (const Column& column : e.operands[1].schema) e.schema.push_back(column);
    e.schema = plain(e.schema);
    return e;
  }

  // A natural join over shared columns of the same kind (numbers, or texts): a shared column of
  // another kind is renamed away, and one of right's columns takes the name of one of left's
  // when none is shared. Without two columns of one kind, a selection from left.
  Expr joined(Expr::Kind kind, Expr left, Expr right) {
    std::set<std::string> taken;
    for (const Column& column : left.schema) taken.insert(column.name);
    for (const Column& column : right.schema) taken.insert(column.name);
    std::vector<std::string> names = namesOf(right.schema);
    bool shared = false;
    for (std::size_t j = 0; j < names.size(); ++j) {
      const Column* match = find(left.schema, names[j]);
      if (match == nullptr) continue;
      if (isNumber(match->type) == isNumber(right.schema[j].type)) {
        shared = true;
        continue;
      }
      names[j] = unusedName(taken);
      taken.insert(names[j]);
    }
    if (!shared) {
      std::vector<std::pair<std::size_t, std::size_t>> pairs;
      for (std::size_t i = 0; i < left.schema.size(); ++i) {
        for (std::size_t j = 0; j < right.schema.size(); ++j) {
          if (isNumber(left.schema[i].type) == isNumber(right.schema[j].type)) {
            pairs.emplace_back(i, j);
          }
        }
      }
      if (pairs.empty()) return select(std::move(left));
      const auto [i, j] = random_.pick(pairs);
      names[j] = left.schema[i].name;
    }
    if (names != namesOf(right.schema)) right = rename(std::move(right), names);
    Expr e = binaryNode(kind, std::move(left), std::move(right));
    const std::vector<Column>& first = e.operands[0].schema;
    e.schema = first;
    if (leftOnly(kind)) {
      e.maxRows = e.operands[0].maxRows;
    } else {
      for (const Column& column : e.operands[1].schema) {
        const std::size_t at = indexOf(first, column.name);
        if (at == first.size()) {
          e.schema.push_back(column);
        } else if (kind == Expr::Kind::RightJoin || kind == Expr::Kind::FullJoin) {
          // Right's rows without a partner bring their own value of the shared column.
          e.schema[at].width = std::max(e.schema[at].width, column.width);
          if (e.schema[at].type != column.type) e.schema[at].type = Type::Real;
        }
      }
      if (kind != Expr::Kind::Join) e.maxRows += e.operands[0].maxRows + e.operands[1].maxRows;
    }
    e.schema = plain(e.schema);
    return e;
  }

  // A join ON a condition over two sides without a shared name: mostly an equality or an order
  // comparison of a column of each side, with more conditions beside it.
  Expr joinedOn(Expr::Kind kind, Expr left, Expr right) {
    right = disjoint(left, std::move(right));
    std::vector<Column> both = left.schema;
    both.insert(both.end(), right.schema.begin(), right.schema.end());
    std::vector<Condition> parts;
    const std::size_t links = random_.chance(15) ? 0 : 1 + random_.below(2);
    for (std::size_t k = 0; k < links; ++k) {
      const Column& a = random_.pick(left.schema);
      std::vector<const Column*> same;
      for (const Column& column : right.schema) {
        if (isNumber(column.type) == isNumber(a.type)) same.push_back(&column);
      }
      if (same.empty()) continue;
      Condition link;
      static const std::vector<std::string> kOps = {"==", "==", "=", "<", "<=", ">", ">="};
      link.op = random_.pick(kOps);
      link.left = columnScalar(a);
      link.right = columnScalar(*random_.pick(same));
      if (random_.chance(30)) std::swap(link.left, link.right);
      parts.push_back(link);
    }
    if (parts.empty() || random_.chance(40)) {
      parts.push_back(condition(both, 1));
      comparable(parts.back(), left.schema.size(), both);
    }
    std::shuffle(parts.begin(), parts.end(), random_.engine);
    Condition on = parts.front();
    if (parts.size() > 1) {
      on = Condition{};
      on.kind = Condition::Kind::And;
      on.children = parts;
    }
    Expr e = binaryNode(kind, std::move(left), std::move(right));
    e.on = on;
    e.schema = leftOnly(kind) ? e.operands[0].schema : both;
    if (leftOnly(kind)) e.maxRows = e.operands[0].maxRows;
    if (!leftOnly(kind) && kind != Expr::Kind::Join) {
      e.maxRows += e.operands[0].maxRows + e.operands[1].maxRows;
    }
    e.schema = plain(e.schema);
    return e;
  }

  // Makes every equality of a column of left with one of right in c compare two of a kind,
  // since an equality of a number with a text is an error there.
  static void comparable(Condition& c, std::size_t leftCount, const std::vector<Column>& both) {
    for (Condition& child : c.children) comparable(child, leftCount, both);
    if (c.kind != Condition::Kind::Compare || (c.op != "==" && c.op != "=")) return;
    if (c.left.kind != Scalar::Kind::Column || c.right.kind != Scalar::Kind::Column) return;
    const std::size_t a = indexOf(both, c.left.text);
    const std::size_t b = indexOf(both, c.right.text);
    if ((a < leftCount) != (b < leftCount) && isNumber(both[a].type) != isNumber(both[b].type)) {
      c.op = "!=";
    }
  }

  // left DIVIDE a divisor whose columns are some, not all, of left's, in any order: right
  // projected and renamed onto them when its types allow, else (mostly) a selection of left's
  // own rows, so that some groups of left meet every divisor row.
  Expr divided(Expr left, Expr right) {
    if (left.schema.size() < 2) return select(std::move(left));
    std::vector<std::size_t> chosen(left.schema.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    std::shuffle(chosen.begin(), chosen.end(), random_.engine);
    chosen.resize(1 + random_.below(chosen.size() - 1));
    std::vector<std::string> names;
    for (const std::size_t i : chosen) names.push_back(left.schema[i].name);
    std::optional<Expr> divisor;
    if (random_.chance(40)) {
      std::vector<std::string> picked;
      std::vector<bool> used(right.schema.size(), false);
      for (const std::size_t i : chosen) {
        std::vector<std::size_t> candidates;
        for (std::size_t j = 0; j < right.schema.size(); ++j) {
          if (!used[j] && isNumber(right.schema[j].type) == isNumber(left.schema[i].type)) {
            candidates.push_back(j);
          }
        }
        if (candidates.empty()) break;
        const std::size_t j = random_.pick(candidates);
        used[j] = true;
        picked.push_back(right.schema[j].name);
      }
      if (picked.size() == names.size()) {
        divisor = projected(std::move(right), picked);
        if (picked != names) divisor = rename(std::move(*divisor), names);
      }
    }
    if (!divisor) divisor = projected(random_.chance(70) ? select(left) : left, names);
    Expr e = binaryNode(Expr::Kind::Divide, std::move(left), std::move(*divisor));
    for (const Column& column : e.operands[0].schema) {
      if (std::find(names.begin(), names.end(), column.name) == names.end()) {
        e.schema.push_back(column);
      }
    }
    e.schema = plain(e.schema);
    e.maxRows = e.operands[0].maxRows;
    return e;
  }

  // New names for every column of input, distinct, drawn mostly from the shared pool.
  std::vector<std::string> freshNames(const Expr& input) {
    std::vector<std::string> pool = kColumnNames;
    std::shuffle(pool.begin(), pool.end(), random_.engine);
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < input.schema.size(); ++i) {
      names.push_back(i < pool.size() ? pool[i] : unusedName(taken));
      taken.insert(names.back());
    }
    return names;
  }

  Expr withFreshNames(Expr input) {
    if (random_.chance(40)) return renameByName(std::move(input));
    std::vector<std::string> names = freshNames(input);
    return rename(std::move(input), names);
  }

  static std::string unusedName(const std::set<std::string>& taken) {
    for (const std::string& name : kColumnNames) {
      if (taken.count(name) == 0) return name;
    }
    for (int i = 0;; ++i) {
      const std::string name = "x" + std::to_string(i);
      if (taken.count(name) == 0) return name;
    }
  }

  Condition condition(const std::vector<Column>& schema, int depth) {
    Condition c;
    if (depth == 0 || random_.chance(50)) return comparison(schema);
    const std::size_t roll = random_.below(3);
    if (roll == 2) {
      c.kind = Condition::Kind::Not;
      c.children.push_back(condition(schema, depth - 1));
      return c;
    }
    c.kind = roll == 0 ? Condition::Kind::And : Condition::Kind::Or;
    const std::size_t count = 2 + random_.below(2);
    for (std::size_t i = 0; i < count; ++i) c.children.push_back(condition(schema, depth - 1));
    return c;
  }

  Condition comparison(const std::vector<Column>& schema) {
    static const std::vector<std::string> kOps = {"==", "=", "!=", "<", "<=", ">", ">="};
    Condition c;
    if (random_.chance(14)) {
      c.kind = random_.chance(50) ? Condition::Kind::IsNull : Condition::Kind::IsNotNull;
      c.left = random_.chance(60)   ? column(schema)
               : random_.chance(50) ? numeric(schema, 1, true)
                                    : literalFor(nullptr);
      return c;
    }
    c.op = random_.pick(kOps);
    const bool leftColumn = random_.chance(80);
    const bool rightColumn = random_.chance(35);
    c.left = leftColumn ? column(schema) : Scalar{};
    c.right = rightColumn ? column(schema) : Scalar{};
    if (!leftColumn) c.left = literalFor(rightColumn ? &c.right : nullptr);
    if (!rightColumn) c.right = literalFor(&c.left);
    // Computed values in place of a column or a literal.
    if (random_.chance(25)) c.left = numeric(schema, 1 + static_cast<int>(random_.below(2)), true);
    if (random_.chance(15)) c.right = numeric(schema, 1, true);
    if (random_.chance(30)) std::swap(c.left, c.right);
    return c;
  }

  Scalar column(const std::vector<Column>& schema) { return columnScalar(random_.pick(schema)); }

  // A literal to compare with other (null when other is a literal yet to be made). Number
  // texts other than the canonical one appear only where the comparison is numeric, since
  // our bytes are those of the text as written.
  Scalar literalFor(const Scalar* other) {
    const bool numericContext = other == nullptr || other->number();
    if (random_.chance(5)) return Scalar{};
    if (random_.chance(numericContext ? 65 : 30)) {
      // Against an INTEGER, now and then the double nearest one of our integers, which is
      // not always that integer (2^53 + 1, 2^63 - 1).
      if (other != nullptr && other->type == Type::Integer && other->kind != Scalar::Kind::Null &&
          random_.chance(30)) {
        return {Scalar::Kind::Real,
                realText(static_cast<double>(random_.pick(kNumbers))),
                Type::Real,
                {}};
      }
      if (random_.chance(30)) {
        return {Scalar::Kind::Real,
                numericContext ? realLiteral(random_) : dyadicText(random_),
                Type::Real,
                {}};
      }
      // Leading zeros may take a number beyond 19 digits; such words are left out here.
      std::string text = integerText(random_, !numericContext);
      while (!canonicalInteger(text)) text = integerText(random_, !numericContext);
      return {Scalar::Kind::Integer, text, Type::Integer, {}};
    }
    std::string text;
    if (random_.chance(40)) {
      text = integerText(random_, false);
    } else {
      int characters = 0;
      text = varcharText(random_, &characters);
    }
    return {Scalar::Kind::Text, text, Type::Varchar, {}};
  }

  // A number: a numeric column or a number literal, now and then NULL when allowNull.
  Scalar numberLeaf(const std::vector<Column>& schema, bool allowNull) {
    std::vector<const Column*> numbers;
    for (const Column& column : schema) {
      if (isNumber(column.type)) numbers.push_back(&column);
    }
    if (!numbers.empty() && random_.chance(65)) return columnScalar(*random_.pick(numbers));
    if (allowNull && random_.chance(8)) return Scalar{};
    if (random_.chance(60)) {
      std::string text = integerText(random_, false);
      while (!canonicalInteger(text)) text = integerText(random_, false);
      return {Scalar::Kind::Integer, text, Type::Integer, {}};
    }
    return {Scalar::Kind::Real, realLiteral(random_), Type::Real, {}};
  }

  // A numeric value up to depth operators deep. Division and remainder mostly by a literal
  // that is not zero, so that they mostly succeed.
  Scalar numeric(const std::vector<Column>& schema, int depth, bool allowNull) {
    if (depth == 0 || random_.chance(25)) return numberLeaf(schema, allowNull);
    Scalar s;
    if (random_.chance(12)) {
      s.kind = Scalar::Kind::Negate;
      s.operands.push_back(numeric(schema, depth - 1, false));
      s.type = s.operands[0].type;
      return s;
    }
    static const Scalar::Kind kOperators[] = {Scalar::Kind::Add, Scalar::Kind::Subtract,
                                              Scalar::Kind::Multiply, Scalar::Kind::Divide,
                                              Scalar::Kind::Remainder};
    s.kind = kOperators[random_.below(5)];
    Scalar left = numeric(schema, depth - 1, true);
    Scalar right;
    if ((s.kind == Scalar::Kind::Divide || s.kind == Scalar::Kind::Remainder) &&
        random_.chance(60)) {
      static const std::vector<std::string> kDivisors = {"2", "-3", "7", "10", "0.5", "-2.5"};
      const std::string& text = random_.pick(kDivisors);
      const bool real = text.find('.') != std::string::npos;
      right = {real ? Scalar::Kind::Real : Scalar::Kind::Integer,
               text,
               real ? Type::Real : Type::Integer,
               {}};
    } else {
      right = numeric(schema, depth - 1, left.kind != Scalar::Kind::Null);
    }
    if (left.kind == Scalar::Kind::Null && right.kind == Scalar::Kind::Null) {
      right = numberLeaf(schema, false);
    }
    const bool real = (left.kind != Scalar::Kind::Null && left.type == Type::Real) ||
                      (right.kind != Scalar::Kind::Null && right.type == Type::Real);
    s.type = real ? Type::Real : Type::Integer;
    s.operands.push_back(std::move(left));
    s.operands.push_back(std::move(right));
    return s;
  }

 private:
  Random& random_;
  const std::vector<Table>& tables_;
};

void conditionTokens(Random& random, const Condition& c, int parent, std::vector<std::string>& out);

int precedence(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Add:
    case Scalar::Kind::Subtract:
      return 1;
    case Scalar::Kind::Multiply:
    case Scalar::Kind::Divide:
    case Scalar::Kind::Remainder:
      return 2;
    default:
      return 3;
  }
}

void scalarTokens(Random& random, const Scalar& s, std::vector<std::string>& out);

void wrappedTokens(Random& random, const Scalar& s, bool wrap, std::vector<std::string>& out) {
  wrap = wrap || (s.arithmetic() && random.chance(10));
  if (wrap) out.push_back("(");
  scalarTokens(random, s, out);
  if (wrap) out.push_back(")");
}

// Parentheses where precedence and left association need them, and now and then elsewhere.
void scalarTokens(Random& random, const Scalar& s, std::vector<std::string>& out) {
  switch (s.kind) {
    case Scalar::Kind::Column:
    case Scalar::Kind::Integer:
    case Scalar::Kind::Real:
      out.push_back(s.text);
      return;
    case Scalar::Kind::Text:
      out.push_back(quoted(random, s.text));
      return;
    case Scalar::Kind::Null:
      out.push_back("NULL");
      return;
    case Scalar::Kind::Negate:
      out.push_back("-");
      wrappedTokens(random, s.operands[0], precedence(s.operands[0]) < 3, out);
      return;
    default:
      wrappedTokens(random, s.operands[0], precedence(s.operands[0]) < precedence(s), out);
      out.push_back(operatorText(s.kind));
      wrappedTokens(random, s.operands[1], precedence(s.operands[1]) <= precedence(s), out);
      return;
  }
}

// parent: 0 at the top or inside parentheses, 1 inside ||, 2 inside &&, 3 after !.
void conditionTokens(Random& random, const Condition& c, int parent,
                     std::vector<std::string>& out) {
  switch (c.kind) {
    case Condition::Kind::Compare:
    case Condition::Kind::IsNull:
    case Condition::Kind::IsNotNull: {
      const bool wrap = random.chance(10);
      if (wrap) out.push_back("(");
      scalarTokens(random, c.left, out);
      if (c.kind == Condition::Kind::Compare) {
        out.push_back(c.op);
        scalarTokens(random, c.right, out);
      } else {
        out.push_back("IS");
        if (c.kind == Condition::Kind::IsNotNull) out.push_back("NOT");
        out.push_back("NULL");
      }
      if (wrap) out.push_back(")");
      return;
    }
    case Condition::Kind::Not:
      out.push_back("!");
      conditionTokens(random, c.children[0], 3, out);
      return;
    case Condition::Kind::And:
    case Condition::Kind::Or: {
      const bool isAnd = c.kind == Condition::Kind::And;
      const bool wrap = parent == 3 || (!isAnd && parent == 2) || random.chance(15);
      if (wrap) out.push_back("(");
      for (std::size_t i = 0; i < c.children.size(); ++i) {
        if (i > 0) out.push_back(isAnd ? "&&" : "||");
        conditionTokens(random, c.children[i],
                        wrap ? (isAnd ? 2 : 1) : std::max(parent, isAnd ? 2 : 1), out);
      }
      if (wrap) out.push_back(")");
      return;
    }
  }
}

void expressionTokens(Random& random, const Expr& e, std::vector<std::string>& out);

void listTokens(const std::vector<std::string>& names, std::vector<std::string>& out) {
  out.push_back("(");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(",");
    out.push_back(names[i]);
  }
  out.push_back(")");
}

void termTokens(Random& random, const Expr& e, std::vector<std::string>& out) {
  if (binary(e.kind) || random.chance(5)) {
    out.push_back("(");
    expressionTokens(random, e, out);
    out.push_back(")");
    return;
  }
  switch (e.kind) {
    case Expr::Kind::Table:
      out.push_back(e.table);
      return;
    case Expr::Kind::Select:
      out.push_back("SELECT");
      out.push_back("(");
      conditionTokens(random, e.condition, 0, out);
      out.push_back(")");
      break;
    case Expr::Kind::Project:
      out.push_back("PROJECT");
      out.push_back("(");
      for (std::size_t i = 0; i < e.items.size(); ++i) {
        if (i > 0) out.push_back(",");
        if (e.items[i].value) {
          scalarTokens(random, *e.items[i].value, out);
          out.push_back("AS");
        }
        out.push_back(e.items[i].name);
      }
      out.push_back(")");
      break;
    case Expr::Kind::Rename:
      out.push_back("RENAME");
      if (e.renamed.empty()) {
        listTokens(e.names, out);
        break;
      }
      out.push_back("(");
      for (std::size_t i = 0; i < e.renamed.size(); ++i) {
        if (i > 0) out.push_back(",");
        out.insert(out.end(), {e.renamed[i].first, "AS", e.renamed[i].second});
      }
      out.push_back(")");
      break;
    case Expr::Kind::Group:
      out.push_back("GROUP");
      listTokens(e.names, out);
      out.push_back("(");
      for (std::size_t i = 0; i < e.aggregates.size(); ++i) {
        const Aggregate& aggregate = e.aggregates[i];
        if (i > 0) out.push_back(",");
        out.push_back(kAggregateNames[static_cast<int>(aggregate.kind)]);
        out.push_back("(");
        if (aggregate.kind == Aggregate::Kind::CountRows) {
          out.push_back("*");
        } else {
          if (aggregate.kind == Aggregate::Kind::CountDistinct) out.push_back("DISTINCT");
          scalarTokens(random, aggregate.argument, out);
        }
        out.insert(out.end(), {")", "AS", aggregate.name});
      }
      out.push_back(")");
      break;
    case Expr::Kind::Sort:
      out.push_back("SORT");
      out.push_back("(");
      for (std::size_t i = 0; i < e.keys.size(); ++i) {
        if (i > 0) out.push_back(",");
        out.push_back(e.keys[i].column);
        if (e.keys[i].descending) out.push_back("DESC");
        if (e.keys[i].ascWritten) out.push_back("ASC");
      }
      out.push_back(")");
      break;
    case Expr::Kind::Limit:
      out.push_back("LIMIT");
      out.push_back("(");
      out.push_back(std::to_string(e.limit));
      if (e.skip) out.insert(out.end(), {",", std::to_string(*e.skip)});
      out.push_back(")");
      break;
    default:
      out.push_back(keyword(e.kind));
      break;
  }
  termTokens(random, e.operands[0], out);
}

void expressionTokens(Random& random, const Expr& e, std::vector<std::string>& out) {
  if (!binary(e.kind)) {
    termTokens(random, e, out);
    return;
  }
  // Binary operators are left-associative: a left operand of the same operator needs no
  // parentheses.
  const Expr& left = e.operands[0];
  if (left.kind == e.kind && random.chance(60)) {
    expressionTokens(random, left, out);
  } else {
    termTokens(random, left, out);
  }
  out.push_back(keyword(e.kind));
  termTokens(random, e.operands[1], out);
  if (e.on) {
    out.insert(out.end(), {"ON", "("});
    conditionTokens(random, *e.on, 0, out);
    out.push_back(")");
  }
}

std::string identifier(const std::string& name) { return "\"" + name + "\""; }

std::string blobLiteral(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "X'";
  for (const unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out + "'";
}

std::string sqlInteger(std::int64_t value) {
  // SQLite reads -9223372036854775808 as the negation of a number too big for an integer.
  if (value == INT64_MIN) return "(-9223372036854775807 - 1)";
  return std::to_string(value);
}

// The value of s as SQLite computes it. Its arithmetic agrees with ours wherever ours
// succeeds (it gives a REAL on integer overflow and NULL on division by zero, where ours fails,
// which the hazards below account for); a REAL remainder is mod(), which is fmod. A REAL
// literal is read by rl_real, so that SQLite's own reading of decimals plays no part.
std::string sqlValue(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Column:
      return identifier(s.text);
    case Scalar::Kind::Integer:
      return sqlInteger(integerOf(*canonicalInteger(s.text)));
    case Scalar::Kind::Real:
      return "rl_real('" + s.text + "')";
    case Scalar::Kind::Text:
      return blobLiteral(s.text);
    case Scalar::Kind::Null:
      return "NULL";
    case Scalar::Kind::Negate:
      return "(- " + sqlValue(s.operands[0]) + ")";
    default:
      break;
  }
  const std::string a = sqlValue(s.operands[0]);
  const std::string b = sqlValue(s.operands[1]);
  if (s.kind == Scalar::Kind::Remainder && s.type == Type::Real) {
    return "mod(" + a + ", " + b + ")";
  }
  return "(" + a + " " + operatorText(s.kind) + " " + b + ")";
}

// The bytes that a comparison on bytes sees: a literal as written, a number in its canonical
// text.
std::string sqlBytes(const Scalar& s) {
  if (s.literal()) return blobLiteral(s.text);
  if (s.kind == Scalar::Kind::Null) return "NULL";
  if (s.kind == Scalar::Kind::Column && s.type == Type::Varchar) return identifier(s.text);
  return "rl_text(" + sqlValue(s) + ")";
}

std::string sqlCondition(const Condition& c) {
  switch (c.kind) {
    case Condition::Kind::Compare: {
      const bool numeric = c.left.number() && c.right.number();
      const std::string op = c.op == "==" ? "=" : c.op == "!=" ? "<>" : c.op;
      const auto side = [&](const Scalar& s) { return numeric ? sqlValue(s) : sqlBytes(s); };
      return "(" + side(c.left) + " " + op + " " + side(c.right) + ")";
    }
    case Condition::Kind::IsNull:
      return "(" + sqlValue(c.left) + " IS NULL)";
    case Condition::Kind::IsNotNull:
      return "(" + sqlValue(c.left) + " IS NOT NULL)";
    case Condition::Kind::Not:
      return "(NOT " + sqlCondition(c.children[0]) + ")";
    default: {
      std::string out = "(";
      for (std::size_t i = 0; i < c.children.size(); ++i) {
        if (i > 0) out += c.kind == Condition::Kind::And ? " AND " : " OR ";
        out += sqlCondition(c.children[i]);
      }
      return out + ")";
    }
  }
}

std::string columnList(const std::vector<Column>& columns, const std::string& prefix) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += (i ? ", " : "") + prefix + identifier(columns[i].name);
  }
  return out;
}

// The columns of a set operation's result: an INTEGER becomes the nearest double where the
// result column is REAL.
std::string resultColumns(const std::vector<Column>& columns, const std::string& prefix) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = identifier(columns[i].name);
    out += i ? ", " : "";
    out += columns[i].type == Type::Real ? "CAST(" + prefix + name + " AS REAL) AS " + name
                                         : prefix + name;
  }
  return out;
}

// The rows of r and s are equal: every column equal, two NULLs equal, an INTEGER and a REAL
// as exact numbers (SQLite compares those exactly), texts byte for byte.
std::string rowsEqual(const std::vector<Column>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = identifier(columns[i].name);
    out += (i ? " AND " : "") + std::string("r.") + name + " IS s." + name;
  }
  return out;
}

// Our exact aggregates stand in for SQLite's sum and avg, which round at every step.
std::string sqlAggregate(const Aggregate& aggregate) {
  const std::string v = sqlValue(aggregate.argument);
  switch (aggregate.kind) {
    case Aggregate::Kind::CountRows:
      return "count(*)";
    case Aggregate::Kind::Count:
      return "count(" + v + ")";
    case Aggregate::Kind::CountDistinct:
      return "count(DISTINCT " + v + ")";
    case Aggregate::Kind::Sum:
      return (aggregate.argument.type == Type::Integer ? "rl_isum(" : "rl_rsum(") + v + ")";
    case Aggregate::Kind::Avg:
      return "rl_avg(" + v + ")";
    case Aggregate::Kind::Min:
      return "min(" + v + ")";
    case Aggregate::Kind::Max:
      return "max(" + v + ")";
  }
  return "";
}

class Translator {
 public:
  // WITH q1 AS (...), ... SELECT the columns FROM the last ORDER BY k.
  std::string sql(const Expr& e) {
    const std::string last = node(e);
    return prefix() + "\nSELECT " + columnList(e.schema, "") + " FROM " + last + " ORDER BY k";
  }

  // The WITH clause of every step translated so far.
  std::string prefix() const {
    std::string out = "WITH ";
    for (std::size_t i = 0; i < ctes_.size(); ++i) {
      out +=
          (i ? ",\n  " : "") + std::string("q") + std::to_string(i + 1) + " AS (" + ctes_[i] + ")";
    }
    return out;
  }

  // The step that computes e, which sql() translated (e must not have moved since).
  const std::string& stepOf(const Expr& e) const { return steps_.at(&e); }

  // The rows of e in order, without k.
  std::string rowsOf(const Expr& e) const {
    return prefix() + "\nSELECT " + columnList(e.schema, "") + " FROM " + stepOf(e) + " ORDER BY k";
  }

 private:
  std::string add(std::string select) {
    ctes_.push_back(std::move(select));
    return "q" + std::to_string(ctes_.size());
  }

  std::string node(const Expr& e) {
    std::string step = translate(e);
    steps_[&e] = step;
    return step;
  }

  std::string translate(const Expr& e) {
    if (e.kind == Expr::Kind::Table) {
      return add("SELECT rn AS k, " + columnList(e.schema, "") + " FROM " + identifier(e.table));
    }
    const std::string a = node(e.operands[0]);
    const std::vector<Column>& first = e.operands[0].schema;
    const std::string cols = columnList(e.schema, "");
    switch (e.kind) {
      case Expr::Kind::Select:
        return add("SELECT k, " + cols + " FROM " + a + " WHERE " + sqlCondition(e.condition));
      case Expr::Kind::Project: {
        std::string out = "SELECT k";
        for (const Item& item : e.items) {
          out += ", " + (item.value ? sqlValue(*item.value) + " AS " : std::string()) +
                 identifier(item.name);
        }
        return add(out + " FROM " + a);
      }
      case Expr::Kind::Rename: {
        std::string out = "SELECT k";
        for (std::size_t i = 0; i < first.size(); ++i) {
          out += ", " + identifier(first[i].name) + " AS " + identifier(e.schema[i].name);
        }
        return add(out + " FROM " + a);
      }
      case Expr::Kind::Distinct:
        return add("SELECT MIN(k) AS k, " + cols + " FROM " + a + " GROUP BY " + cols);
      case Expr::Kind::Group: {
        // Without group columns an aggregate query gives its one row also for no input.
        std::string groups;
        for (const std::string& name : e.names)
          groups += (groups.empty() ? "" : ", ") + identifier(name);
        std::string out = e.names.empty() ? "SELECT 0 AS k" : "SELECT MIN(k) AS k, " + groups;
        for (const Aggregate& aggregate : e.aggregates) {
          out += ", " + sqlAggregate(aggregate) + " AS " + identifier(aggregate.name);
        }
        out += " FROM " + a;
        if (!e.names.empty()) out += " GROUP BY " + groups;
        return add(out);
      }
      case Expr::Kind::Sort: {
        // Stable: the input order breaks ties.
        std::string order;
        for (const SortKey& key : e.keys) {
          order += identifier(key.column) +
                   (key.descending ? " DESC NULLS LAST, " : " ASC NULLS FIRST, ");
        }
        return add("SELECT ROW_NUMBER() OVER (ORDER BY " + order + "k) AS k, " + cols + " FROM " +
                   a);
      }
      case Expr::Kind::Limit:
        return add("SELECT * FROM (SELECT k, " + cols + " FROM " + a + " ORDER BY k LIMIT " +
                   std::to_string(e.limit) + " OFFSET " + std::to_string(e.skip.value_or(0)) + ")");
      default:
        break;
    }
    const std::string b = node(e.operands[1]);
    const std::vector<Column>& second = e.operands[1].schema;
    switch (e.kind) {
      case Expr::Kind::Union:
        return add("SELECT ROW_NUMBER() OVER (ORDER BY p, kk) AS k, " +
                   resultColumns(e.schema, "") + " FROM (SELECT 0 AS p, k AS kk, " +
                   columnList(first, "") + " FROM " + a + " UNION ALL SELECT 1, MIN(s.k), " +
                   columnList(second, "s.") + " FROM " + b +
                   " AS s WHERE NOT EXISTS (SELECT 1 FROM " + a + " AS r WHERE " +
                   rowsEqual(first) + ") GROUP BY " + columnList(second, "s.") + ")");
      case Expr::Kind::Minus:
      case Expr::Kind::Intersect:
        return add("SELECT r.k AS k, " + resultColumns(e.schema, "r.") + " FROM " + a +
                   " AS r WHERE " + (e.kind == Expr::Kind::Minus ? "NOT " : "") +
                   "EXISTS (SELECT 1 FROM " + b + " AS s WHERE " + rowsEqual(first) + ")");
      case Expr::Kind::Cross:
        return add("SELECT ROW_NUMBER() OVER (ORDER BY r.k, s.k) AS k, " + columnList(first, "r.") +
                   ", " + columnList(second, "s.") + " FROM " + a + " AS r, " + b + " AS s");
      case Expr::Kind::Divide: {
        // The groups of r for which no row of s lacks a row of the dividend that matches
        // both: a double NOT EXISTS, NULLs equal through IS.
        std::string matches;
        for (const Column& column : first) {
          const std::string name = identifier(column.name);
          matches += (matches.empty() ? "" : " AND ") + std::string("t.") + name +
                     (find(second, column.name) ? " IS s." : " IS r.") + name;
        }
        return add("SELECT MIN(r.k) AS k, " + columnList(e.schema, "r.") + " FROM " + a +
                   " AS r WHERE NOT EXISTS (SELECT 1 FROM " + b +
                   " AS s WHERE NOT EXISTS (SELECT 1 FROM " + a + " AS t WHERE " + matches +
                   ")) GROUP BY " + columnList(e.schema, "r."));
      }
      default:
        break;
    }
    return add(joinStep(e, a, b));
  }

  // A join: natural on equal shared columns (numbers as numbers, texts as bytes; NULL matches
  // nothing), or ON its condition. A left row without a partner stays in its place, after
  // the pairs of the left rows before it; right's rows without a partner come last.
  static std::string joinStep(const Expr& e, const std::string& a, const std::string& b) {
    const std::vector<Column>& first = e.operands[0].schema;
    const std::vector<Column>& second = e.operands[1].schema;
    const bool padsLeft = e.kind == Expr::Kind::RightJoin || e.kind == Expr::Kind::FullJoin;
    std::string on = e.on ? sqlCondition(*e.on) : "";
    std::string columns;
    for (const Column& column : first) {
      const std::string name = identifier(column.name);
      const bool shared = !e.on && find(second, column.name) != nullptr;
      columns += columns.empty() ? "" : ", ";
      if (shared) on += (on.empty() ? "" : " AND ") + std::string("r.") + name + " = s." + name;
      if (shared && padsLeft) {
        const bool real = e.schema[indexOf(e.schema, column.name)].type == Type::Real;
        const std::string value = "COALESCE(r." + name + ", s." + name + ")";
        columns += (real ? "CAST(" + value + " AS REAL)" : value) + " AS " + name;
      } else {
        columns += "r." + name;
      }
    }
    if (leftOnly(e.kind)) {
      return "SELECT r.k AS k, " + columns + " FROM " + a + " AS r WHERE " +
             (e.kind == Expr::Kind::Antijoin ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + b +
             " AS s WHERE " + on + ")";
    }
    for (const Column& column : second) {
      if (e.on || find(first, column.name) == nullptr) columns += ", s." + identifier(column.name);
    }
    const char* how = e.kind == Expr::Kind::LeftJoin    ? " LEFT JOIN "
                      : e.kind == Expr::Kind::RightJoin ? " RIGHT JOIN "
                      : e.kind == Expr::Kind::FullJoin  ? " FULL JOIN "
                                                        : " JOIN ";
    return "SELECT ROW_NUMBER() OVER (ORDER BY r.k IS NULL, r.k, s.k) AS k, " + columns + " FROM " +
           a + " AS r" + how + b + " AS s ON " + on;
  }

  std::vector<std::string> ctes_;
  std::map<const Expr*, std::string> steps_;
};

// SQL functions of the test's own: rl_real reads a REAL literal as the nearest double;
// rl_text gives a value's bytes as a comparison on bytes sees them; rl_isum, rl_rsum and rl_avg
// are the exact SUM of INTEGER, SUM of REAL and AVG, NULL where there is nothing to sum or
// where ours fails (out of 64 bits, not finite), since the hazards account for that.
void realFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  sqlite3_result_double(context, std::strtod(text, nullptr));
}

void textFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  std::string text;
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      sqlite3_result_null(context);
      return;
    case SQLITE_INTEGER:
      text = std::to_string(sqlite3_value_int64(argv[0]));
      break;
    case SQLITE_FLOAT:
      text = realText(sqlite3_value_double(argv[0]));
      break;
    default: {
      const void* bytes = sqlite3_value_blob(argv[0]);
      text.assign(static_cast<const char*>(bytes),
                  static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    }
  }
  sqlite3_result_blob(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

struct IntegerSum {
  SignedWide total = 0;
  bool any = false;
};

struct ExactAverage {
  ExactTotal total;
  std::uint64_t count = 0;
};

template <typename State>
State* aggregateState(sqlite3_context* context, bool create) {
  auto** slot = static_cast<State**>(
      sqlite3_aggregate_context(context, create ? static_cast<int>(sizeof(State*)) : 0));
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr && create) *slot = new State();
  return *slot;
}

void integerSumStep(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) return;
  IntegerSum* state = aggregateState<IntegerSum>(context, true);
  state->total += sqlite3_value_int64(argv[0]);
  state->any = true;
}

void integerSumFinal(sqlite3_context* context) {
  const std::unique_ptr<IntegerSum> state(aggregateState<IntegerSum>(context, false));
  if (!state || !state->any || state->total > INT64_MAX || state->total < INT64_MIN) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(state->total));
}

void exactStep(sqlite3_context* context, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_INTEGER) {
    ExactAverage* state = aggregateState<ExactAverage>(context, true);
    state->total.add(static_cast<std::int64_t>(sqlite3_value_int64(argv[0])));
    ++state->count;
  } else if (type == SQLITE_FLOAT && std::isfinite(sqlite3_value_double(argv[0]))) {
    ExactAverage* state = aggregateState<ExactAverage>(context, true);
    state->total.add(sqlite3_value_double(argv[0]));
    ++state->count;
  }
}

void exactFinal(sqlite3_context* context, bool average) {
  const std::unique_ptr<ExactAverage> state(aggregateState<ExactAverage>(context, false));
  if (!state || state->count == 0) {
    sqlite3_result_null(context);
    return;
  }
  const std::optional<double> value = state->total.quotient(average ? state->count : 1);
  if (value) {
    sqlite3_result_double(context, *value);
  } else {
    sqlite3_result_null(context);
  }
}

void realSumFinal(sqlite3_context* context) { exactFinal(context, false); }
void averageFinal(sqlite3_context* context) { exactFinal(context, true); }

class Sqlite {
 public:
  Sqlite() {
    sqlite3_open(":memory:", &db_);
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db_, "rl_real", 1, kFlags, nullptr, realFunction, nullptr, nullptr);
    sqlite3_create_function(db_, "rl_text", 1, kFlags, nullptr, textFunction, nullptr, nullptr);
    sqlite3_create_function(db_, "rl_isum", 1, kFlags, nullptr, nullptr, integerSumStep,
                            integerSumFinal);
    sqlite3_create_function(db_, "rl_rsum", 1, kFlags, nullptr, nullptr, exactStep, realSumFinal);
    sqlite3_create_function(db_, "rl_avg", 1, kFlags, nullptr, nullptr, exactStep, averageFinal);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  ~Sqlite() { sqlite3_close(db_); }

  void load(const Table& table) {
    static const char* const kTypes[] = {" INTEGER", " REAL", " BLOB"};
    std::string create = "CREATE TABLE " + identifier(table.name) + " (rn INTEGER";
    std::string insert = "INSERT INTO " + identifier(table.name) + " VALUES (?";
    for (const Column& column : table.columns) {
      create += ", " + identifier(column.name) + kTypes[static_cast<int>(column.type)];
      insert += ", ?";
    }
    exec(create + ")");
    sqlite3_stmt* statement = prepare(insert + ")");
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(row));
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const Cell& value = table.rows[row][c];
        const int at = static_cast<int>(c) + 2;
        if (!value) {
          sqlite3_bind_null(statement, at);
          continue;
        }
        switch (table.columns[c].type) {
          case Type::Integer:
            sqlite3_bind_int64(statement, at, integerOf(*value));
            break;
          case Type::Real:
            sqlite3_bind_double(statement, at, realOf(*value));
            break;
          case Type::Varchar:
            sqlite3_bind_blob(statement, at, value->data(), static_cast<int>(value->size()),
                              SQLITE_TRANSIENT);
            break;
        }
      }
      EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }

  void reload(const Table& table) {
    exec("DROP TABLE " + identifier(table.name));
    load(table);
  }

  // The rows of a query, INTEGER values as decimal text, REAL values in canonical text and
  // BLOBs as their bytes; nothing when SQLite rejects it, with the reason in error.
  std::optional<Rows> query(const std::string& sql, std::string* error) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      *error = sqlite3_errmsg(db_);
      return std::nullopt;
    }
    Rows rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
            row.emplace_back(std::to_string(sqlite3_column_int64(statement, c)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(realText(sqlite3_column_double(statement, c)));
            break;
          case SQLITE_NULL:
            row.emplace_back(std::nullopt);
            break;
          default: {
            const void* bytes = sqlite3_column_blob(statement, c);
            const int size = sqlite3_column_bytes(statement, c);
            row.emplace_back(
                std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size)));
          }
        }
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
  }

 private:
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    return statement;
  }

  sqlite3* db_ = nullptr;
};

// The errors of arithmetic, as their messages name them.
const char* const kOverflow = "integer overflow";
const char* const kByZero = "division by zero";
const char* const kNotFinite = "not a finite number";

using Messages = std::set<std::string>;

void merge(Messages& into, const Messages& from) { into.insert(from.begin(), from.end()); }

// A value on one row by our own rules, or the errors on the way: must, the errors the value
// cannot be had without; maybe, errors in operands that the value does not need (beside a NULL
// operand), which the engine may or may not meet.
struct Computed {
  bool null = false;  // meaningful when must is empty
  bool real = false;
  std::int64_t integer = 0;
  double value = 0;
  Messages must;
  Messages maybe;
};

void arithmetic(Scalar::Kind kind, const Computed& a, const Computed& b, Computed& out) {
  if (!a.real && !b.real) {
    const std::int64_t x = a.integer;
    const std::int64_t y = b.integer;
    std::int64_t result = 0;
    bool overflow = false;
    switch (kind) {
      case Scalar::Kind::Add:
        overflow = __builtin_add_overflow(x, y, &result);
        break;
      case Scalar::Kind::Subtract:
        overflow = __builtin_sub_overflow(x, y, &result);
        break;
      case Scalar::Kind::Multiply:
        overflow = __builtin_mul_overflow(x, y, &result);
        break;
      default:
        if (y == 0) {
          out.must.insert(kByZero);
          return;
        }
        overflow = kind == Scalar::Kind::Divide && x == INT64_MIN && y == -1;
        if (!overflow) result = kind == Scalar::Kind::Divide ? x / y : (y == -1 ? 0 : x % y);
        break;
    }
    if (overflow) out.must.insert(kOverflow);
    out.integer = result;
    return;
  }
  const double x = a.real ? a.value : static_cast<double>(a.integer);
  const double y = b.real ? b.value : static_cast<double>(b.integer);
  double result = 0;
  switch (kind) {
    case Scalar::Kind::Add:
      result = x + y;
      break;
    case Scalar::Kind::Subtract:
      result = x - y;
      break;
    case Scalar::Kind::Multiply:
      result = x * y;
      break;
    default:
      if (y == 0) {
        out.must.insert(kByZero);
        return;
      }
      result = kind == Scalar::Kind::Divide ? x / y : std::fmod(x, y);
      break;
  }
  if (!std::isfinite(result)) out.must.insert(kNotFinite);
  out.real = true;
  out.value = result;
}

// Two operands: a NULL one beside a failing one makes the failure one the result does not need.
void combine(const Computed& a, const Computed& b, Computed& out) {
  merge(out.maybe, a.maybe);
  merge(out.maybe, b.maybe);
  const bool nullBeside = (a.must.empty() && a.null) || (b.must.empty() && b.null);
  Messages& into = nullBeside ? out.maybe : out.must;
  merge(into, a.must);
  merge(into, b.must);
  out.null = nullBeside;
}

Computed evaluate(const Scalar& s, const std::vector<Column>& schema, const Row& row) {
  Computed out;
  switch (s.kind) {
    case Scalar::Kind::Column: {
      const Cell& cell = row[indexOf(schema, s.text)];
      out.null = !cell;
      // A step below that failed on this row left SQLite's REAL in an INTEGER column; the
      // statement has hazards already and this value counts for nothing.
      const bool integer = cell && s.type == Type::Integer && canonicalInteger(*cell) == cell;
      if (integer) out.integer = integerOf(*cell);
      if (cell && !integer && isNumber(s.type)) {
        out.real = true;
        out.value = realOf(*cell);
      }
      return out;
    }
    case Scalar::Kind::Integer:
      out.integer = integerOf(*canonicalInteger(s.text));
      return out;
    case Scalar::Kind::Real:
      out.real = true;
      out.value = *readReal(s.text);
      return out;
    case Scalar::Kind::Text:
      return out;
    case Scalar::Kind::Null:
      out.null = true;
      return out;
    case Scalar::Kind::Negate:
      out = evaluate(s.operands[0], schema, row);
      if (!out.must.empty() || out.null) return out;
      if (out.real) {
        out.value = -out.value;
      } else if (out.integer == INT64_MIN) {
        out.must.insert(kOverflow);
      } else {
        out.integer = -out.integer;
      }
      return out;
    default:
      break;
  }
  const Computed a = evaluate(s.operands[0], schema, row);
  const Computed b = evaluate(s.operands[1], schema, row);
  if (!a.must.empty() || !b.must.empty() || a.null || b.null) {
    combine(a, b, out);
    return out;
  }
  merge(out.maybe, a.maybe);
  merge(out.maybe, b.maybe);
  arithmetic(s.kind, a, b, out);
  return out;
}

// What a statement may meet: must, errors in values its result needs, one of which it must
// fail with; maybe, errors in values that it may skip, with one of which it may fail.
struct Hazards {
  Messages must;
  Messages maybe;
  bool none() const { return must.empty() && maybe.empty(); }
  void add(const Computed& c, bool needed) {
    merge(needed ? must : maybe, c.must);
    merge(maybe, c.maybe);
  }
  Messages all() const {
    Messages out = must;
    merge(out, maybe);
    return out;
  }
};

std::string listed(const Messages& messages) {
  std::string out;
  for (const std::string& message : messages) out += (out.empty() ? "" : " or ") + message;
  return out;
}

// The errors of the parts of s that depend on no row, which an engine may compute once even
// for no row at all.
void constantHazards(const Scalar& s, Hazards& out) {
  if (!s.arithmetic()) return;
  if (!hasColumn(s)) {
    out.add(evaluate(s, {}, {}), false);
    return;
  }
  for (const Scalar& operand : s.operands) constantHazards(operand, out);
}

void conditionScalars(const Condition& c, std::vector<const Scalar*>& out) {
  if (c.kind == Condition::Kind::Compare) {
    out.push_back(&c.left);
    out.push_back(&c.right);
  } else if (c.kind == Condition::Kind::IsNull || c.kind == Condition::Kind::IsNotNull) {
    out.push_back(&c.left);
  }
  for (const Condition& child : c.children) conditionScalars(child, out);
}

bool anyArithmetic(const std::vector<const Scalar*>& scalars) {
  return std::any_of(scalars.begin(), scalars.end(),
                     [](const Scalar* s) { return s->arithmetic(); });
}

// The errors of c on one row. A single comparison (or IS NULL), under any number of !, needs
// its operands, unless one of them is NULL; in && and || the others may decide first.
void conditionHazards(const Condition& c, const std::vector<Column>& schema, const Row& row,
                      bool needed, Hazards& out) {
  const Condition* at = &c;
  while (at->kind == Condition::Kind::Not) at = &at->children[0];
  if (at->kind == Condition::Kind::And || at->kind == Condition::Kind::Or) {
    std::vector<const Scalar*> scalars;
    conditionScalars(*at, scalars);
    for (const Scalar* s : scalars) out.add(evaluate(*s, schema, row), false);
    return;
  }
  const Computed a = evaluate(at->left, schema, row);
  if (at->kind != Condition::Kind::Compare) {
    out.add(a, needed);
    return;
  }
  Computed both;
  combine(a, evaluate(at->right, schema, row), both);
  out.add(both, needed);
}

struct Result {
  std::vector<std::string> names;
  std::vector<std::string> types;
  std::vector<bool> keys;
  Rows rows;
  bool rectangular = true;
};

Result resultOf(const Relation& table) {
  Result result;
  const auto& columns = table.columns();
  std::size_t count = columns.empty() ? 0 : columns[0].cells().size();
  for (const Attribute& column : columns) {
    result.names.push_back(column.getName());
    result.types.push_back(column.getType());
    result.keys.push_back(column.isKey());
    if (column.cells().size() != count) result.rectangular = false;
    count = std::min(count, column.cells().size());
  }
  for (std::size_t row = 0; row < count; ++row) {
    Row values;
    for (const Attribute& column : columns) {
      if (column.isNull(static_cast<int>(row))) {
        values.emplace_back(std::nullopt);
      } else {
        values.emplace_back(std::string(column.cells()[row]));
      }
    }
    result.rows.push_back(std::move(values));
  }
  return result;
}

std::string shownResult(const Result& result) {
  std::ostringstream out;
  for (std::size_t i = 0; i < result.names.size(); ++i) {
    out << result.names[i] << ' ' << result.types[i] << (result.keys[i] ? " key" : "") << "; ";
  }
  out << result.rows.size() << " rows" << (result.rectangular ? "" : " (ragged columns)") << "\n";
  for (const Row& row : result.rows) {
    out << "    (";
    for (std::size_t i = 0; i < row.size(); ++i) out << (i ? ", " : "") << shown(row[i]);
    out << ")\n";
  }
  return out.str();
}

struct Settings {
  std::uint64_t seed = 20261222;
  long queries = 2000;
};

Settings settings() {
  Settings s;
  if (const char* seed = std::getenv("RELDB_DIFF_SEED")) s.seed = std::stoull(seed);
  if (const char* queries = std::getenv("RELDB_DIFF_QUERIES")) s.queries = std::stol(queries);
  return s;
}

// RELDB_DIFF_VERBOSE=1 prints every query and its SQL.
bool verbose() {
  static const bool on = std::getenv("RELDB_DIFF_VERBOSE") != nullptr;
  return on;
}

struct Tally {
  long queries = 0;
  long illTyped = 0;
  long nonEmpty = 0;
  long mismatches = 0;
  long statements = 0;
  long rejectedStatements = 0;
  long predictedErrors = 0;      // statements that had to fail with an arithmetic error, and did
  long skippableErrors = 0;      // statements with errors the engine may skip
  long skippableFailed = 0;      // ... that failed with one of them
  long exactAggregates = 0;      // REAL SUM and AVG columns compared exactly
  long checkedAggregates = 0;    // our exact SUM and AVG values checked against SQLite's
  long uncheckedAggregates = 0;  // ... where SQLite's overflowed
  long nulls = 0;                // NULLs in the results compared
  int kinds[kKinds] = {};
};

constexpr long kMaxReported = 5;

enum class Verdict { Proceed, Failed, Reported };

class Scenario {
 public:
  Scenario(Random& random, Tally& tally, const std::filesystem::path& directory, int threads)
      : random_(random), tally_(tally), session_(engine_, {directory, nullptr, threads}) {}

  // Creates and fills the tables; false after a failure already reported.
  bool build() {
    static const std::vector<std::string> kTableNames = {"t0", "t1", "t2", "Dogs", "x_1"};
    std::vector<std::string> names = kTableNames;
    std::shuffle(names.begin(), names.end(), random_.engine);
    const std::size_t count = 2 + random_.below(3);
    for (std::size_t i = 0; i < count; ++i) {
      if (!create(names[i])) return false;
      const std::size_t attempts = random_.below(9);
      for (std::size_t row = 0; row < attempts; ++row) {
        if (!insert(tables_.back())) return false;
      }
      if (!showMatches(tables_.back())) return false;
    }
    if (random_.chance(25) && !roundTrip()) return false;
    if (random_.chance(30) && !badCreate()) return false;
    for (const Table& table : tables_) sqlite_.load(table);
    return true;
  }

  void queries(long count) {
    for (long i = 0; i < count && tally_.mismatches < kMaxReported; ++i) {
      const std::size_t roll = random_.below(100);
      if (roll < 15) {
        illTyped();
      } else if (roll < 20) {
        insertRelation();
      } else if (roll < 24) {
        deleteRows();
      } else if (roll < 29) {
        updateRows();
      } else {
        wellTyped();
      }
    }
  }

 private:
  bool expectOutcome(const std::string& statement, Outcome::Kind kind, const Outcome& outcome,
                     const std::string& context = "") {
    ++tally_.statements;
    if (outcome.kind == Outcome::Kind::Failed) ++tally_.rejectedStatements;
    if (outcome.kind == kind && (kind != Outcome::Kind::Failed || !outcome.error.message.empty())) {
      return true;
    }
    report("unexpected outcome kind " + std::to_string(static_cast<int>(outcome.kind)) +
               " (expected " + std::to_string(static_cast<int>(kind)) + ")" +
               (outcome.kind == Outcome::Kind::Failed ? ", error: " + outcome.error.message : "") +
               context,
           statement);
    return false;
  }

  // Checks outcome against the hazards: a statement with an error that its result needs must
  // fail, naming one of the errors met; one with errors the engine may skip may fail so. With
  // otherCause the statement must fail anyway for another reason, with any message.
  Verdict judge(const std::string& statement, const Hazards& hazards, const Outcome& outcome,
                bool otherCause, const std::string& context) {
    const bool failed = outcome.kind == Outcome::Kind::Failed;
    if (!hazards.maybe.empty() && hazards.must.empty()) ++tally_.skippableErrors;
    if (hazards.must.empty() && (hazards.maybe.empty() || !failed)) return Verdict::Proceed;
    ++tally_.statements;
    if (failed) ++tally_.rejectedStatements;
    if (!failed) {
      report("expected the statement to fail with " + listed(hazards.must), statement, context);
      return Verdict::Reported;
    }
    bool named = otherCause;
    for (const std::string& message : hazards.all()) {
      named |= outcome.error.message.find(message) != std::string::npos;
    }
    if (!named) {
      report("the error does not say " + listed(hazards.all()) + ": " + outcome.error.message,
             statement, context);
      return Verdict::Reported;
    }
    ++(hazards.must.empty() ? tally_.skippableFailed : tally_.predictedErrors);
    return Verdict::Failed;
  }

  void report(const std::string& what, const std::string& statement, const std::string& more = "") {
    ++tally_.mismatches;
    std::ostringstream out;
    out << what << "\nstatement: " << statement << "\ntables:\n";
    for (const Table& table : tables_) {
      out << "  " << table.name << ": " << shownRows(table.columns, table.rows);
      if (!table.key.empty()) {
        out << "    key:";
        for (const std::size_t k : table.key) out << ' ' << table.columns[k].name;
        out << '\n';
      }
    }
    out << more;
    ADD_FAILURE() << out.str();
  }

  bool create(const std::string& name) {
    Table table;
    table.name = name;
    std::vector<std::string> names = {"a", "b", "c", "key", "d"};
    std::shuffle(names.begin(), names.end(), random_.engine);
    const std::size_t columns = 1 + random_.below(3);
    static const std::vector<std::int64_t> kWidths = {1, 2, 3, 5, 8};
    for (std::size_t i = 0; i < columns; ++i) {
      const std::size_t roll = random_.below(100);
      const Type type = roll < 35 ? Type::Integer : roll < 60 ? Type::Real : Type::Varchar;
      table.columns.push_back(
          {names[i], type, type == Type::Varchar ? random_.pick(kWidths) : 0, random_.chance(25)});
    }
    if (random_.chance(30)) {
      std::vector<std::size_t> key(columns);
      for (std::size_t i = 0; i < columns; ++i) key[i] = i;
      std::shuffle(key.begin(), key.end(), random_.engine);
      key.resize(1 + random_.below(columns));
      table.key = key;
    }
    std::vector<std::string> tokens = {"CREATE", "TABLE", name, "("};
    for (std::size_t i = 0; i < columns; ++i) {
      const Column& column = table.columns[i];
      if (i > 0) tokens.push_back(",");
      tokens.push_back(column.name);
      if (column.type != Type::Varchar) {
        tokens.push_back(column.type == Type::Integer ? "INTEGER" : "REAL");
      } else if (random_.chance(70)) {
        tokens.push_back("VARCHAR(" + std::to_string(column.width) + ")");
      } else {
        for (const char* t : {"VARCHAR", "("}) tokens.push_back(t);
        tokens.push_back(std::to_string(column.width));
        tokens.push_back(")");
      }
      if (column.notNull) tokens.insert(tokens.end(), {"NOT", "NULL"});
    }
    tokens.push_back(")");
    if (!table.key.empty()) {
      for (const char* t : {"PRIMARY", "KEY", "("}) tokens.push_back(t);
      for (std::size_t i = 0; i < table.key.size(); ++i) {
        if (i > 0) tokens.push_back(",");
        tokens.push_back(table.columns[table.key[i]].name);
      }
      tokens.push_back(")");
    }
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    tables_.push_back(table);
    return expectOutcome(statement, Outcome::Kind::Done, session_.execute(statement));
  }

  bool keyTaken(const Table& table, const Row& row, const Rows& more) const {
    if (table.key.empty()) return false;
    auto same = [&](const Row& other) {
      for (const std::size_t k : table.key) {
        if (other[k] != row[k]) return false;
      }
      return true;
    };
    return std::any_of(table.rows.begin(), table.rows.end(), same) ||
           std::any_of(more.begin(), more.end(), same);
  }

  bool insert(Table& table) {
    std::vector<Written> values;
    if (!table.rows.empty() && random_.chance(25)) {
      const Row& earlier = random_.pick(table.rows);
      for (const Cell& cell : earlier) {
        values.push_back(cell ? Written{false, *cell, *cell} : Written{true, "", std::nullopt});
      }
    } else {
      for (const Column& column : table.columns) values.push_back(randomValue(random_, column));
    }
    bool valid = true;
    if (random_.chance(4)) {
      valid = false;
      if (values.size() > 1 && random_.chance(50)) {
        values.pop_back();
      } else {
        values.push_back({false, "1", "1"});
      }
    }
    Row row;
    for (std::size_t i = 0; i < values.size() && i < table.columns.size(); ++i) {
      const Written& value = values[i];
      valid = valid && (value.null ? !table.refusesNull(i) : value.stored.has_value());
      row.push_back(value.null ? Cell{} : Cell{value.stored.value_or("")});
    }
    valid = valid && !keyTaken(table, row, {});

    std::vector<std::string> tokens = {"INSERT", "INTO", table.name, "VALUES"};
    if (random_.chance(80)) tokens.push_back("FROM");
    tokens.push_back("(");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) tokens.push_back(",");
      tokens.push_back(literal(random_, values[i]));
    }
    tokens.push_back(")");
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    const Outcome outcome = session_.execute(statement);
    if (!valid) {
      return expectOutcome(statement, Outcome::Kind::Failed, outcome) && showMatches(table);
    }
    table.rows.push_back(row);
    if (!expectOutcome(statement, Outcome::Kind::Changed, outcome)) return false;
    if (outcome.count != 1 || outcome.action != "inserted") {
      report("INSERT reported " + std::to_string(outcome.count) + " " + outcome.action, statement);
      return false;
    }
    return true;
  }

  // SHOW t gives the table as the model holds it, key flags and NOT NULL included.
  bool showMatches(const Table& table) {
    const std::string statement = "SHOW " + table.name + " ;";
    const Outcome outcome = session_.execute(statement);
    if (!expectOutcome(statement, Outcome::Kind::Rows, outcome)) return false;
    const Result got = resultOf(outcome.table());
    std::vector<bool> keys(table.columns.size(), false);
    for (const std::size_t k : table.key) keys[k] = true;
    std::vector<std::string> types;
    for (const Column& column : table.columns) types.push_back(typeText(column));
    if (got.names == namesOf(table.columns) && got.types == types && got.keys == keys &&
        got.rows == table.rows && got.rectangular) {
      return true;
    }
    report("the stored table differs from what was inserted", statement,
           "reldb:\n  " + shownResult(got));
    return false;
  }

  // SAVE, DROP TABLE and OPEN every table; each must come back whole.
  bool roundTrip() {
    for (const Table& table : tables_) {
      for (const std::string verb : {"SAVE", "DROP TABLE", "OPEN"}) {
        const std::string statement = verb + " " + table.name + " ;";
        if (!expectOutcome(statement, Outcome::Kind::Done, session_.execute(statement)))
          return false;
      }
      if (!showMatches(table)) return false;
    }
    return true;
  }

  // CREATE TABLE statements that must fail and leave the catalog as it was.
  bool badCreate() {
    const Table& existing = random_.pick(tables_);
    const std::vector<std::string> statements = {
        "CREATE TABLE " + existing.name + " ( a INTEGER ) ;",
        "CREATE TABLE fresh ( a INTEGER , a VARCHAR(3) ) ;",
        "CREATE TABLE fresh ( a TEXT ) ;",
        "CREATE TABLE fresh ( a VARCHAR(0) ) ;",
        "CREATE TABLE fresh ( a INTEGER ) PRIMARY KEY ( b ) ;",
        "CREATE TABLE fresh ( ) ;",
        "CREATE TABLE fresh ( a NOT NULL REAL ) ;",
    };
    const std::string& statement = random_.pick(statements);
    const std::size_t before = engine_.tables().size();
    if (!expectOutcome(statement, Outcome::Kind::Failed, session_.execute(statement))) return false;
    if (engine_.tables().size() != before) {
      report("a failed CREATE TABLE changed the catalog", statement);
      return false;
    }
    return showMatches(existing);
  }

  // The errors that evaluating e may meet, worked out on the rows SQLite gives for the input
  // of every step that computes values; nothing after a failure already reported.
  std::optional<Hazards> hazardsOf(const Expr& e, const Translator& translator,
                                   const std::string& statement) {
    Hazards hazards;
    if (!scan(e, true, translator, statement, hazards)) return std::nullopt;
    return hazards;
  }

  // needed: the result needs every value of e, on every row (the steps above keep all its
  // rows and columns); else errors in e are ones the engine may skip.
  bool scan(const Expr& e, bool needed, const Translator& translator, const std::string& statement,
            Hazards& out) {
    for (std::size_t i = 0; i < e.operands.size(); ++i) {
      const bool keepsAll =
          e.kind == Expr::Kind::Rename || e.kind == Expr::Kind::Sort ||
          e.kind == Expr::Kind::Distinct || e.kind == Expr::Kind::Union ||
          ((e.kind == Expr::Kind::Minus || e.kind == Expr::Kind::Intersect) && i == 0);
      if (!scan(e.operands[i], needed && keepsAll, translator, statement, out)) return false;
    }
    std::vector<const Scalar*> scalars;
    bool sums = false;
    switch (e.kind) {
      case Expr::Kind::Select:
        conditionScalars(e.condition, scalars);
        break;
      case Expr::Kind::Project:
        for (const Item& item : e.items) {
          if (item.value) scalars.push_back(&*item.value);
        }
        break;
      case Expr::Kind::Group:
        for (const Aggregate& aggregate : e.aggregates) {
          if (aggregate.kind != Aggregate::Kind::CountRows) scalars.push_back(&aggregate.argument);
          sums |= aggregate.kind == Aggregate::Kind::Sum || aggregate.kind == Aggregate::Kind::Avg;
        }
        break;
      default:
        if (e.on) conditionScalars(*e.on, scalars);
        break;
    }
    if (!anyArithmetic(scalars) && !sums) return true;
    // Below a step that may fail, the rows SQLite gives may hold its stand-ins for the failed
    // values: errors met on them are ones the engine may never meet.
    needed = needed && out.none();
    for (const Scalar* s : scalars) constantHazards(*s, out);
    if (e.on) return pairHazards(e, translator, statement, out);
    const Expr& input = e.operands[0];
    std::string error;
    const std::optional<Rows> rows = sqlite_.query(translator.rowsOf(input), &error);
    if (!rows) {
      report("SQLite rejected the rows of a step: " + error, statement,
             "sql:\n" + translator.rowsOf(input) + "\n");
      return false;
    }
    switch (e.kind) {
      case Expr::Kind::Select:
        for (const Row& row : *rows) conditionHazards(e.condition, input.schema, row, needed, out);
        break;
      case Expr::Kind::Project:
        for (const Row& row : *rows) {
          for (const Scalar* s : scalars) out.add(evaluate(*s, input.schema, row), needed);
        }
        break;
      default:
        groupHazards(e, *rows, needed, out);
        break;
    }
    return true;
  }

  // The errors of a join's ON condition, on every pair of rows of its sides: ones the engine
  // may skip, since keys and ranges decide most pairs without the rest of the condition.
  bool pairHazards(const Expr& e, const Translator& translator, const std::string& statement,
                   Hazards& out) {
    std::vector<Rows> sides;
    for (const Expr& operand : e.operands) {
      std::string error;
      std::optional<Rows> rows = sqlite_.query(translator.rowsOf(operand), &error);
      if (!rows) {
        report("SQLite rejected the rows of a step: " + error, statement,
               "sql:\n" + translator.rowsOf(operand) + "\n");
        return false;
      }
      sides.push_back(std::move(*rows));
    }
    std::vector<Column> both = e.operands[0].schema;
    both.insert(both.end(), e.operands[1].schema.begin(), e.operands[1].schema.end());
    for (const Row& r : sides[0]) {
      for (const Row& s : sides[1]) {
        Row pair = r;
        pair.insert(pair.end(), s.begin(), s.end());
        conditionHazards(*e.on, both, pair, false, out);
      }
    }
    return true;
  }

  // The errors of GROUP's aggregates: those of their values, and a SUM outside 64 bits or a
  // REAL SUM that is not finite, for each group.
  static void groupHazards(const Expr& e, const Rows& rows, bool needed, Hazards& out) {
    const std::vector<Column>& schema = e.operands[0].schema;
    std::map<Row, std::vector<std::size_t>> groups;
    if (e.names.empty()) groups[{}];
    for (std::size_t r = 0; r < rows.size(); ++r) {
      Row key;
      for (const std::string& name : e.names) key.push_back(rows[r][indexOf(schema, name)]);
      groups[key].push_back(r);
    }
    for (const Aggregate& aggregate : e.aggregates) {
      if (aggregate.kind == Aggregate::Kind::CountRows) continue;
      std::vector<Computed> values;
      for (const Row& row : rows) {
        values.push_back(evaluate(aggregate.argument, schema, row));
        out.add(values.back(), needed);
      }
      if (aggregate.kind != Aggregate::Kind::Sum && aggregate.kind != Aggregate::Kind::Avg)
        continue;
      for (const auto& [key, members] : groups) {
        bool known = true;
        SignedWide integerTotal = 0;
        ExactTotal total;
        std::uint64_t count = 0;
        for (const std::size_t r : members) {
          const Computed& value = values[r];
          // A value that failed, or SQLite's infinity standing in for one below.
          if (!value.must.empty() || (value.real && !std::isfinite(value.value))) known = false;
          if (!known || value.null) continue;
          ++count;
          if (value.real) {
            total.add(value.value);
          } else {
            total.add(value.integer);
            integerTotal += value.integer;
          }
        }
        if (!known || count == 0) continue;
        Computed result;
        if (aggregate.kind == Aggregate::Kind::Sum && aggregate.argument.type == Type::Integer) {
          if (integerTotal > INT64_MAX || integerTotal < INT64_MIN) result.must.insert(kOverflow);
        } else if (!total.quotient(aggregate.kind == Aggregate::Kind::Sum ? 1 : count)) {
          result.must.insert(kNotFinite);
        }
        out.add(result, needed);
      }
    }
  }

  void wellTyped() {
    Generator generator(random_, tables_);
    const Expr e = generator.expression(static_cast<int>(random_.below(5)));
    countKinds(e);
    std::vector<std::string> tokens = {"SHOW"};
    expressionTokens(random_, e, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    Translator translator;
    const std::string sql = translator.sql(e);
    std::string error;
    const std::optional<Rows> expected = sqlite_.query(sql, &error);
    ++tally_.queries;
    if (!expected) {
      report("SQLite rejected the translation: " + error, statement, "sql:\n" + sql + "\n");
      return;
    }
    const std::optional<Hazards> hazards = hazardsOf(e, translator, statement);
    if (!hazards) return;
    if (verbose()) {
      std::cerr << statement << "\n"
                << sql << "\n"
                << listed(hazards->must) << " / " << listed(hazards->maybe) << "\n\n";
    }
    const Outcome outcome = session_.execute(statement);
    if (judge(statement, *hazards, outcome, false, "\nsql:\n" + sql) != Verdict::Proceed) return;
    if (!expectOutcome(statement, Outcome::Kind::Rows, outcome, "\nsql:\n" + sql)) return;
    const Result got = resultOf(outcome.table());
    if (!expected->empty()) ++tally_.nonEmpty;
    if (!compare(statement, sql, e.schema, *expected, got)) return;
    tally_.exactAggregates += roundedAggregates(e);
    for (const Row& row : *expected) tally_.nulls += std::count(row.begin(), row.end(), Cell{});
    if (!hazards->none()) return;
    crossCheck(e, translator, statement);
    if (random_.chance(8)) store(e, *expected);
  }

  bool compare(const std::string& statement, const std::string& sql,
               const std::vector<Column>& schema, const Rows& expected, const Result& got) {
    std::vector<std::string> types;
    for (const Column& column : schema) types.push_back(typeText(column));
    if (got.names == namesOf(schema) && got.types == types && got.rectangular &&
        got.rows == expected) {
      return true;
    }
    Rows sortedGot = got.rows;
    Rows sortedExpected = expected;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    const std::string what = got.names != namesOf(schema) || got.types != types ? "columns differ"
                             : sortedGot == sortedExpected ? "same rows in another order"
                                                           : "rows differ";
    report(what, statement,
           "sql:\n" + sql + "\nreldb:\n  " + shownResult(got) + "SQLite:\n  " +
               shownRows(schema, expected));
    return false;
  }

  // The REAL SUM and AVG columns of e and of its steps, and AVG of INTEGER: correctly rounded
  // values, which the comparison above matched exactly.
  static long roundedAggregates(const Expr& e) {
    long count = 0;
    for (const Aggregate& aggregate : e.aggregates) {
      count += aggregate.kind == Aggregate::Kind::Avg ||
               (aggregate.kind == Aggregate::Kind::Sum && aggregate.argument.type == Type::Real);
    }
    for (const Expr& operand : e.operands) count += roundedAggregates(operand);
    return count;
  }

  // Our exact SUM and AVG against SQLite's own sum and avg on the same groups: an INTEGER sum
  // exactly, where SQLite's does not overflow on the way; the others within 1e-9 of the sum
  // (or mean) of the magnitudes, which bounds the error of its step-by-step rounding.
  void crossCheck(const Expr& e, const Translator& translator, const std::string& statement) {
    for (const Expr& operand : e.operands) crossCheck(operand, translator, statement);
    if (e.kind != Expr::Kind::Group) return;
    std::string groups;
    for (const std::string& name : e.names)
      groups += (groups.empty() ? "" : ", ") + identifier(name);
    for (const Aggregate& aggregate : e.aggregates) {
      const bool sum = aggregate.kind == Aggregate::Kind::Sum;
      if (!sum && aggregate.kind != Aggregate::Kind::Avg) continue;
      const bool integerSum = sum && aggregate.argument.type == Type::Integer;
      const std::string v = sqlValue(aggregate.argument);
      const std::string sql = translator.prefix() + "\nSELECT " + sqlAggregate(aggregate) + ", " +
                              (sum ? "sum(" : "avg(") + v + "), " +
                              (sum ? "total(abs(" : "avg(abs(") + v + " * 1.0)) FROM " +
                              translator.stepOf(e.operands[0]) +
                              (groups.empty() ? "" : " GROUP BY " + groups);
      std::string error;
      const std::optional<Rows> rows = sqlite_.query(sql, &error);
      if (!rows && integerSum && error.find("integer overflow") != std::string::npos) {
        ++tally_.uncheckedAggregates;
        continue;
      }
      if (!rows) {
        report("SQLite rejected the check of an aggregate: " + error, statement, "sql:\n" + sql);
        return;
      }
      for (const Row& row : *rows) {
        const Cell& ours = row[0];
        const Cell& theirs = row[1];
        bool agree = ours.has_value() == theirs.has_value();
        if (agree && ours && integerSum) {
          agree = *ours == *theirs;
        } else if (agree && ours) {
          const double x = realOf(*ours);
          const double y = realOf(*theirs);
          const double magnitude = realOf(*row[2]);
          if (!std::isfinite(y) || !std::isfinite(magnitude)) {
            ++tally_.uncheckedAggregates;
            continue;
          }
          agree = std::fabs(x - y) <= 1e-9 * magnitude;
        }
        ++tally_.checkedAggregates;
        if (!agree) {
          report(
              "an exact aggregate differs from SQLite's: " + shown(ours) + " and " + shown(theirs),
              statement, "sql:\n" + sql + "\n");
          return;
        }
      }
    }
  }

  // t <- expr stores the result as a new table, which later queries may read.
  void store(const Expr& e, const Rows& rows) {
    const std::string name = "s" + std::to_string(tables_.size());
    std::vector<std::string> tokens = {name, "<-"};
    expressionTokens(random_, e, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    if (!expectOutcome(statement, Outcome::Kind::Done, session_.execute(statement))) return;
    tables_.push_back({name, plain(e.schema), {}, rows});
    if (!showMatches(tables_.back())) return;
    sqlite_.load(tables_.back());
  }

  // Positions of the rows of table that satisfy c, as SQLite finds them.
  std::optional<std::vector<std::size_t>> matching(const Table& table, const Condition* c,
                                                   const std::string& statement) {
    std::vector<std::size_t> rows;
    if (c == nullptr) {
      for (std::size_t i = 0; i < table.rows.size(); ++i) rows.push_back(i);
      return rows;
    }
    const std::string sql =
        "SELECT rn FROM " + identifier(table.name) + " WHERE " + sqlCondition(*c) + " ORDER BY rn";
    std::string error;
    const std::optional<Rows> found = sqlite_.query(sql, &error);
    if (!found) {
      report("SQLite rejected the translation: " + error, statement, "sql:\n" + sql + "\n");
      return std::nullopt;
    }
    for (const Row& row : *found) rows.push_back(std::stoul(*row[0]));
    return rows;
  }

  // The errors of a WHERE condition, on every row of table.
  static void whereHazards(const Table& table, const Condition* c, Hazards& out) {
    if (c == nullptr) return;
    std::vector<const Scalar*> scalars;
    conditionScalars(*c, scalars);
    for (const Scalar* s : scalars) constantHazards(*s, out);
    for (const Row& row : table.rows) conditionHazards(*c, table.columns, row, true, out);
  }

  // WHERE and the condition, with or without parentheses around it, or nothing.
  void whereTokens(const Condition* c, std::vector<std::string>& tokens) {
    if (c == nullptr) return;
    tokens.push_back("WHERE");
    const bool wrap = random_.chance(50);
    if (wrap) tokens.push_back("(");
    conditionTokens(random_, *c, 0, tokens);
    if (wrap) tokens.push_back(")");
  }

  bool keysUnique(const Table& table) const {
    if (table.key.empty()) return true;
    std::set<Row> seen;
    for (const Row& row : table.rows) {
      Row key;
      for (const std::size_t k : table.key) key.push_back(row[k]);
      if (!seen.insert(key).second) return false;
    }
    return true;
  }

  // Checks the outcome of a statement that changes rows of table to expected (or nothing
  // when it must fail), then the stored table, and loads the new rows into SQLite.
  void expectChange(Table& table, const std::string& statement, const Outcome& outcome,
                    const std::optional<Table>& expected, std::size_t count,
                    const std::string& action, const std::string& context = "") {
    if (!expected) {
      if (expectOutcome(statement, Outcome::Kind::Failed, outcome, context)) showMatches(table);
      return;
    }
    if (!expectOutcome(statement, Outcome::Kind::Changed, outcome, context)) return;
    table = *expected;
    if (outcome.count != static_cast<std::int64_t>(count) || outcome.action != action) {
      report(std::string("reported ") + std::to_string(outcome.count) + " " + outcome.action +
                 ", expected " + std::to_string(count) + " " + action,
             statement, context);
      return;
    }
    if (showMatches(table)) sqlite_.reload(table);
  }

  // INSERT INTO t VALUES FROM RELATION expr: every row checked against t, all or nothing.
  void insertRelation() {
    Generator generator(random_, tables_);
    const std::size_t index = random_.below(tables_.size());
    const std::size_t width = tables_[index].columns.size();
    Expr e = generator.expression(static_cast<int>(random_.below(3)));
    if (e.schema.size() < width || e.maxRows > 60) {
      e = generator.leaf();
      e.table = tables_[index].name;
      e.schema = tables_[index].columns;
      e.maxRows = tables_[index].rows.size();
    }
    if (e.schema.size() > width || random_.chance(5)) {
      std::vector<std::string> names = namesOf(e.schema);
      std::shuffle(names.begin(), names.end(), random_.engine);
      names.resize(std::min(names.size(), random_.chance(5) ? width + 1 : width));
      e = Generator::projected(std::move(e), names);
    }
    Translator translator;
    const std::string sql = translator.sql(e);
    std::vector<std::string> tokens = {"INSERT", "INTO", tables_[index].name,
                                       "VALUES", "FROM", "RELATION"};
    expressionTokens(random_, e, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    std::string error;
    const std::optional<Rows> rows = sqlite_.query(sql, &error);
    if (!rows) {
      report("SQLite rejected the translation: " + error, statement, "sql:\n" + sql + "\n");
      return;
    }
    const std::optional<Hazards> hazards = hazardsOf(e, translator, statement);
    if (!hazards) return;
    Table& table = tables_[index];
    std::optional<Table> expected = table;
    if (e.schema.size() != width) expected.reset();
    for (std::size_t r = 0; expected && r < rows->size(); ++r) {
      Row row;
      for (std::size_t c = 0; c < width && expected; ++c) {
        const Cell& cell = (*rows)[r][c];
        const std::optional<std::string> value =
            cell ? storedText(table.columns[c], *cell) : std::nullopt;
        if (cell ? value.has_value() : !table.refusesNull(c)) {
          row.push_back(cell ? Cell{value} : Cell{});
        } else {
          expected.reset();
        }
      }
      if (expected) expected->rows.push_back(row);
    }
    if (expected && !keysUnique(*expected)) expected.reset();
    const Outcome outcome = session_.execute(statement);
    const std::string context =
        "\nsql:\n" + sql + "\nrows of the expression:\n  " + shownRows(e.schema, *rows);
    switch (judge(statement, *hazards, outcome, !expected, context)) {
      case Verdict::Failed:
        showMatches(table);
        return;
      case Verdict::Reported:
        return;
      case Verdict::Proceed:
        break;
    }
    expectChange(table, statement, outcome, expected, rows->size(), "inserted", context);
  }

  void deleteRows() {
    Generator generator(random_, tables_);
    Table& table = tables_[random_.below(tables_.size())];
    const std::optional<Condition> c =
        random_.chance(85) ? std::optional(generator.condition(table.columns, 2)) : std::nullopt;
    std::vector<std::string> tokens = {"DELETE", "FROM", table.name};
    whereTokens(c ? &*c : nullptr, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    const std::optional<std::vector<std::size_t>> rows =
        matching(table, c ? &*c : nullptr, statement);
    if (!rows) return;
    Hazards hazards;
    whereHazards(table, c ? &*c : nullptr, hazards);
    Table expected = table;
    expected.rows.clear();
    for (std::size_t i = 0, next = 0; i < table.rows.size(); ++i) {
      if (next < rows->size() && (*rows)[next] == i) {
        ++next;
      } else {
        expected.rows.push_back(table.rows[i]);
      }
    }
    const Outcome outcome = session_.execute(statement);
    switch (judge(statement, hazards, outcome, false, "")) {
      case Verdict::Failed:
        showMatches(table);
        return;
      case Verdict::Reported:
        return;
      case Verdict::Proceed:
        break;
    }
    expectChange(table, statement, outcome, expected, rows->size(), "deleted");
  }

  // UPDATE t SET c = v, ... [WHERE cond], each v a literal, NULL or a computed value over the
  // row as it was. A literal that is not valid for its column with no row to update is left
  // undecided: the statement may refuse it or change nothing.
  void updateRows() {
    Generator generator(random_, tables_);
    Table& table = tables_[random_.below(tables_.size())];
    std::vector<std::size_t> columns(table.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = i;
    std::shuffle(columns.begin(), columns.end(), random_.engine);
    columns.resize(1 + random_.below(columns.size()));
    const std::optional<Condition> c =
        random_.chance(85) ? std::optional(generator.condition(table.columns, 2)) : std::nullopt;

    std::vector<std::string> tokens = {"UPDATE", table.name, "SET"};
    const bool wrap = random_.chance(50);
    if (wrap) tokens.push_back("(");
    std::vector<Written> values(columns.size());
    std::vector<std::optional<Scalar>> computed(columns.size());
    bool valid = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& column = table.columns[columns[i]];
      if (i > 0) tokens.push_back(",");
      tokens.insert(tokens.end(), {column.name, "="});
      // A computed value is two tokens at least; an INTEGER column gets INTEGER values only.
      if (random_.chance(35)) {
        for (int attempt = 0; attempt < 10 && !computed[i]; ++attempt) {
          Scalar value =
              generator.numeric(table.columns, 1 + static_cast<int>(random_.below(2)), true);
          if (value.arithmetic() && (column.type != Type::Integer || value.type == Type::Integer)) {
            computed[i] = value;
          }
        }
      }
      if (computed[i]) {
        scalarTokens(random_, *computed[i], tokens);
        continue;
      }
      values[i] = randomValue(random_, column);
      valid =
          valid && (values[i].null ? !table.refusesNull(columns[i]) : values[i].stored.has_value());
      tokens.push_back(literal(random_, values[i]));
    }
    if (wrap) tokens.push_back(")");
    whereTokens(c ? &*c : nullptr, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    const std::optional<std::vector<std::size_t>> rows =
        matching(table, c ? &*c : nullptr, statement);
    if (!rows) return;

    // The computed values of every row, as SQLite computes them, and their errors.
    std::string sql = "SELECT rn";
    for (const std::optional<Scalar>& value : computed) {
      if (value) sql += ", " + sqlValue(*value);
    }
    sql += " FROM " + identifier(table.name) + " ORDER BY rn";
    std::string error;
    const std::optional<Rows> results = sqlite_.query(sql, &error);
    if (!results) {
      report("SQLite rejected the translation: " + error, statement, "sql:\n" + sql + "\n");
      return;
    }
    Hazards hazards;
    whereHazards(table, c ? &*c : nullptr, hazards);
    std::set<std::size_t> updated(rows->begin(), rows->end());
    for (const std::optional<Scalar>& value : computed) {
      if (!value) continue;
      constantHazards(*value, hazards);
      for (std::size_t r = 0; r < table.rows.size(); ++r) {
        hazards.add(evaluate(*value, table.columns, table.rows[r]), updated.count(r) > 0);
      }
    }

    std::optional<Table> expected = table;
    for (const std::size_t row : *rows) {
      for (std::size_t i = 0, next = 1; i < columns.size(); ++i) {
        Cell cell = values[i].null ? Cell{} : Cell{values[i].stored.value_or("")};
        if (computed[i]) {
          const Cell& result = (*results)[row][next++];
          cell = result ? storedText(table.columns[columns[i]], *result) : Cell{};
          valid = valid && (!result || cell.has_value());
        }
        valid = valid && (cell.has_value() || !table.refusesNull(columns[i]));
        expected->rows[row][columns[i]] = cell;
      }
    }
    if (!valid || !keysUnique(*expected)) expected.reset();
    const Outcome outcome = session_.execute(statement);
    const bool undecided = !valid && rows->empty();
    switch (judge(statement, hazards, outcome, !expected || undecided, "")) {
      case Verdict::Failed:
        showMatches(table);
        return;
      case Verdict::Reported:
        return;
      case Verdict::Proceed:
        break;
    }
    if (undecided) {
      if (outcome.kind != Outcome::Kind::Failed) {
        expectChange(table, statement, outcome, table, 0, "updated");
      } else {
        showMatches(table);
      }
      return;
    }
    expectChange(table, statement, outcome, expected, rows->size(), "updated");
  }

  void countKinds(const Expr& e) {
    ++tally_.kinds[static_cast<int>(e.kind)];
    for (const Expr& operand : e.operands) countKinds(operand);
  }

  // An expression with one fault; it must fail.
  void illTyped() {
    Generator generator(random_, tables_);
    Expr base = generator.expression(static_cast<int>(random_.below(3)));
    const std::vector<std::string> names = namesOf(base.schema);
    std::vector<std::string> tokens = {"SHOW"};
    std::string fault;
    Expr e;
    // A prefix operator before base, written here.
    const auto before = [&](std::initializer_list<std::string> words) {
      tokens.insert(tokens.end(), words);
      termTokens(random_, base, tokens);
    };
    switch (random_.below(21)) {
      case 0:
        fault = "unknown table";
        termTokens(random_, base, tokens);
        tokens.insert(tokens.end(), {"MINUS", "nosuch"});
        break;
      case 1: {
        fault = "unknown column in PROJECT";
        std::vector<std::string> wanted = names;
        wanted.insert(wanted.begin() + static_cast<std::ptrdiff_t>(random_.below(names.size() + 1)),
                      "zz");
        e = unary(Expr::Kind::Project, wanted, std::move(base));
        break;
      }
      case 2:
        fault = "repeated column in PROJECT";
        e = unary(Expr::Kind::Project, {names[0], names[random_.below(names.size())], names[0]},
                  std::move(base));
        break;
      case 3: {
        fault = "RENAME with the wrong count";
        std::vector<std::string> fresh = generator.freshNames(base);
        if (fresh.size() > 1 && random_.chance(50)) {
          fresh.pop_back();
        } else {
          fresh.push_back(Generator::unusedName({fresh.begin(), fresh.end()}));
        }
        e = unary(Expr::Kind::Rename, fresh, std::move(base));
        break;
      }
      case 4: {
        fault = "unknown column in a condition";
        e = generator.select(std::move(base));
        Condition unknown;
        unknown.op = "==";
        unknown.left = {Scalar::Kind::Column, "zz", Type::Varchar, {}};
        unknown.right = {Scalar::Kind::Integer, "1", Type::Integer, {}};
        Condition both;
        both.kind = random_.chance(50) ? Condition::Kind::And : Condition::Kind::Or;
        both.children = {e.condition, unknown};
        if (random_.chance(50)) std::swap(both.children[0], both.children[1]);
        e.condition = both;
        break;
      }
      case 5:
      case 6: {
        fault = "set operation over different column names";
        std::vector<std::string> other = names;
        if (other.size() > 1 && random_.chance(50)) {
          std::reverse(other.begin(), other.end());
        }
        if (other == names) other[0] = Generator::unusedName({names.begin(), names.end()});
        Expr right = Generator::rename(base, other);
        e = Generator::binaryNode(setKind(), std::move(base), std::move(right));
        break;
      }
      case 7: {
        fault = "set operation over a number and VARCHAR";
        std::optional<Expr> right;
        for (int attempt = 0; attempt < 10 && !right; ++attempt) {
          Expr candidate = generator.expression(1);
          if (candidate.schema.size() != base.schema.size()) continue;
          bool differs = false;
          for (std::size_t i = 0; i < names.size(); ++i) {
            differs |= isNumber(candidate.schema[i].type) != isNumber(base.schema[i].type);
          }
          if (differs) right = Generator::rename(std::move(candidate), names);
        }
        if (!right) return illTyped();
        e = Generator::binaryNode(setKind(), std::move(base), std::move(*right));
        break;
      }
      case 8:
        fault = "CROSS over a shared column name";
        e = Generator::binaryNode(Expr::Kind::Cross, base, Generator::projected(base, {names[0]}));
        break;
      case 9: {
        fault = "JOIN without a shared column";
        Expr right = generator.expression(1);
        std::set<std::string> taken(names.begin(), names.end());
        for (const Column& column : right.schema) taken.insert(column.name);
        std::vector<std::string> fresh;
        for (std::size_t i = 0; i < right.schema.size(); ++i) {
          fresh.push_back(Generator::unusedName(taken));
          taken.insert(fresh.back());
        }
        e = Generator::binaryNode(joinKind(), std::move(base),
                                  Generator::rename(std::move(right), fresh));
        break;
      }
      case 10: {
        fault = "different binary operators without parentheses";
        static const std::vector<std::string> kOperators = {"UNION",    "MINUS",    "INTERSECT",
                                                            "CROSS",    "JOIN",     "LEFT JOIN",
                                                            "SEMIJOIN", "ANTIJOIN", "DIVIDE"};
        const std::string first = random_.pick(kOperators);
        std::string second = random_.pick(kOperators);
        while (second == first) second = random_.pick(kOperators);
        tokens.insert(tokens.end(), {generator.leaf().table, first, generator.leaf().table, second,
                                     generator.leaf().table});
        break;
      }
      case 11: {
        fault = "a keyword in lower case";
        static const std::vector<std::string> kLower = {"union", "minus", "join", "Cross",
                                                        "divide"};
        tokens.insert(tokens.end(),
                      {generator.leaf().table, random_.pick(kLower), generator.leaf().table});
        break;
      }
      case 12:
        fault = "arithmetic on a text";
        before({"PROJECT", "(", "\"x\"", random_.chance(50) ? "+" : "*", "1", "AS", "z", ")"});
        break;
      case 13:
        fault = "NULL alone as a computed column";
        before({"PROJECT", "(", "NULL", "AS", "z", ")"});
        break;
      case 14:
        fault = "SUM of a text";
        before({"GROUP", "(", ")", "(", random_.chance(50) ? "SUM" : "AVG", "(", "\"1\"", ")", "AS",
                "z", ")"});
        break;
      case 15:
        fault = "SORT by an unknown column";
        before({"SORT", "(", "zz", random_.chance(50) ? "DESC" : "ASC", ")"});
        break;
      case 16:
        fault = "GROUP by an unknown column";
        before({"GROUP", "(", "zz", ")", "(", "COUNT", "(", "*", ")", "AS", "n", ")"});
        break;
      case 17: {
        fault = "natural join of a number and a text";
        Expr right = generator.expression(1);
        std::size_t other = right.schema.size();
        for (std::size_t j = 0; j < right.schema.size(); ++j) {
          if (isNumber(right.schema[j].type) != isNumber(base.schema[0].type)) other = j;
        }
        if (other == right.schema.size()) return illTyped();
        std::set<std::string> taken(names.begin(), names.end());
        for (const Column& column : right.schema) taken.insert(column.name);
        std::vector<std::string> renamed;
        for (std::size_t j = 0; j < right.schema.size(); ++j) {
          renamed.push_back(j == other ? names[0] : Generator::unusedName(taken));
          taken.insert(renamed.back());
        }
        e = Generator::binaryNode(joinKind(), std::move(base),
                                  Generator::rename(std::move(right), renamed));
        break;
      }
      case 18: {
        fault = "ON over a shared column name";
        Condition on;
        on.kind = Condition::Kind::IsNull;
        on.left = columnScalar(base.schema[0]);
        e = Generator::binaryNode(joinKind(), base, Generator::projected(base, {names[0]}));
        e.on = on;
        break;
      }
      case 19:
        fault = "ON after an operator that is no join";
        tokens.insert(tokens.end(), {generator.leaf().table, random_.chance(50) ? "UNION" : "CROSS",
                                     generator.leaf().table, "ON", "(", "1", "==", "1", ")"});
        break;
      default:
        fault = "LIMIT of a negative count";
        before({"LIMIT", "(", "-1", ")"});
        break;
    }
    if (tokens.size() == 1) {
      if (random_.chance(20)) tokens.push_back("DISTINCT");
      termTokens(random_, e, tokens);
    }
    tokens.push_back(";");
    std::vector<std::size_t> offsets;
    const std::string statement = join(random_, tokens, &offsets);
    ++tally_.illTyped;
    const Outcome outcome = session_.execute(statement);
    if (!expectOutcome(statement, Outcome::Kind::Failed, outcome, "\nfault: " + fault)) return;
    // An unknown name is the offending token: the error names it and its place.
    for (const char* culprit : {"nosuch", "zz"}) {
      const auto token = std::find(tokens.begin(), tokens.end(), culprit);
      if (token == tokens.end()) continue;
      const reldb::query::Location where =
          locationOf(statement, offsets[static_cast<std::size_t>(token - tokens.begin())]);
      if (outcome.error.message.find(culprit) == std::string::npos ||
          !(outcome.error.where == where)) {
        report("the error does not name " + std::string(culprit) + " at " +
                   std::to_string(where.line) + ":" + std::to_string(where.column) + ": " +
                   std::to_string(outcome.error.where.line) + ":" +
                   std::to_string(outcome.error.where.column) + " " + outcome.error.message,
               statement, "fault: " + fault + "\n");
      }
    }
  }

  Expr::Kind joinKind() {
    return static_cast<Expr::Kind>(static_cast<int>(Expr::Kind::Join) + random_.below(6));
  }

  Expr::Kind setKind() {
    const Expr::Kind kinds[] = {Expr::Kind::Union, Expr::Kind::Minus, Expr::Kind::Intersect};
    return kinds[random_.below(3)];
  }

  static Expr unary(Expr::Kind kind, std::vector<std::string> names, Expr input) {
    Expr e;
    e.kind = kind;
    if (kind == Expr::Kind::Project) {
      for (std::string& name : names) e.items.push_back({std::move(name), std::nullopt});
    } else {
      e.names = std::move(names);
    }
    e.operands.push_back(std::move(input));
    return e;
  }

  Random& random_;
  Tally& tally_;
  DBEngine engine_;
  Session session_;
  Sqlite sqlite_;
  std::vector<Table> tables_;
};

// The test's own exact sums, on totals whose correct rounding is known.
TEST(Differential, ExactTotalRoundsOnce) {
  const auto sum = [](std::initializer_list<double> values, std::uint64_t count = 1) {
    ExactTotal total;
    for (const double value : values) total.add(value);
    return total.quotient(count);
  };
  EXPECT_EQ(sum({}), 0.0);
  EXPECT_EQ(sum({1e300, 1.0, -1e300}), 1.0);
  EXPECT_EQ(sum({0.1, 0.2, 0.3}), 0.6);  // the doubles' exact total is nearest 0.6
  EXPECT_NE(0.1 + 0.2 + 0.3, 0.6);       // which adding them one by one misses
  EXPECT_EQ(sum({1.0, 0x1p-53}), 1.0);   // a tie goes to the even neighbour
  EXPECT_EQ(sum({1.0, 0x1p-53, 0x1p-1074}), 1.0 + 0x1p-52);
  EXPECT_EQ(sum({0x1p-1074, 0x1p-1074, -0x1p-1074}), 0x1p-1074);
  EXPECT_EQ(sum({0x1p-1074}, 2), 0.0);  // half the smallest subnormal: a tie, to even
  EXPECT_EQ(sum({0x1p-1074, 0x1p-1074, 0x1p-1074}, 2), 0x1p-1073);
  EXPECT_EQ(sum({1.7976931348623157e308, 1.7976931348623157e308}), std::nullopt);
  EXPECT_EQ(sum({1.7976931348623157e308, 1.7976931348623157e308}, 2), 1.7976931348623157e308);
  EXPECT_EQ(sum({1.0, 2.0}, 3), 1.0);
  EXPECT_EQ(sum({1.0}, 3), 1.0 / 3);
  EXPECT_EQ(sum({-5.0, 2.0}), -3.0);
  ExactTotal integers;
  integers.add(INT64_MAX);
  integers.add(INT64_MAX);
  integers.add(std::int64_t{1});
  EXPECT_EQ(integers.quotient(2), 0x1p63);  // 2^63 - 1/2, rounded
}

// The same queries on one thread, and on eight with blocks of a few rows, so that the small
// tables are split as large ones are.
class DifferentialThreads : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { reldb::parallel::setBlockRows(GetParam() > 1 ? 3 : 0); }
  void TearDown() override { reldb::parallel::setBlockRows(0); }
};

TEST_P(DifferentialThreads, AgreesWithSqlite) {
  const int threads = GetParam();
  const Settings s = settings();
  Random random{std::mt19937_64(s.seed)};
  Tally tally;
  testing_support::ScopedTempDir directory;
  while (tally.queries + tally.illTyped < s.queries && tally.mismatches < kMaxReported) {
    Scenario scenario(random, tally, directory.path(), threads);
    if (!scenario.build()) continue;
    scenario.queries(std::min<long>(30, s.queries - tally.queries - tally.illTyped));
  }
  std::cerr << threads << " threads, seed " << s.seed << ": " << tally.queries << " queries, "
            << tally.illTyped << " ill-typed, " << tally.nonEmpty << " non-empty results, "
            << tally.nulls << " NULLs in them, " << tally.statements << " statements ("
            << tally.rejectedStatements << " rejected), " << tally.predictedErrors
            << " predicted arithmetic errors met, " << tally.skippableErrors
            << " statements with skippable errors (" << tally.skippableFailed << " failed), "
            << tally.exactAggregates << " correctly rounded aggregates, " << tally.checkedAggregates
            << " exact sums checked against SQLite's (" << tally.uncheckedAggregates
            << " not, SQLite's overflowed), " << tally.mismatches << " mismatches\n";
  std::cerr << "operators:";
  for (int kind = 0; kind < kKinds; ++kind)
    std::cerr << ' ' << kKindNames[kind] << '=' << tally.kinds[kind];
  std::cerr << '\n';
  // The generator must reach every operator, give results with rows and NULLs, meet errors and
  // check sums, or the agreement above says little.
  for (int kind = 0; kind < kKinds; ++kind) {
    EXPECT_GT(tally.kinds[kind], 0) << kKindNames[kind] << " never generated";
  }
  EXPECT_GT(tally.nonEmpty * 4, tally.queries) << "too few results with rows";
  EXPECT_GT(tally.nulls, 0) << "no NULL in any result";
  EXPECT_GT(tally.predictedErrors, 0) << "no statement met an arithmetic error";
  EXPECT_GT(tally.exactAggregates, 0) << "no REAL SUM or AVG compared";
  EXPECT_GT(tally.checkedAggregates, 0) << "no exact sum checked against SQLite's";
}

INSTANTIATE_TEST_SUITE_P(OneAndEight, DifferentialThreads, testing::Values(1, 8));

}  // namespace
