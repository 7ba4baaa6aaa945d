// Differential test of the query layer against SQLite in memory. Random small tables (INTEGER
// and VARCHAR columns, repeated rows, empty texts, multi-byte and invalid UTF-8) are created
// and filled through a Session by CREATE TABLE and INSERT statements, checked against a model
// of what they must hold, and loaded into SQLite. Random expressions over every operator, up
// to four deep, then run through SHOW and, translated to SQL, in SQLite; the results must
// agree in column names, types and rows, in order. Between the queries, t <- expr, INSERT ...
// FROM RELATION, UPDATE and DELETE with random conditions change the tables (checked against
// the model and SQLite), and now and then every table goes through SAVE, DROP TABLE and OPEN.
// A share of the statements is ill-typed on purpose and must fail without changing anything;
// an unknown name must be named, at its place, by the error.
//
// The suite runs a few hundred queries from a fixed seed. A longer run:
//   RELDB_DIFF_QUERIES=100000 RELDB_DIFF_SEED=7 build/default/tests/differential_test
// On a mismatch the test prints the tables, the statement, the SQL and both results;
// RELDB_DIFF_VERBOSE=1 prints every query and its SQL as it goes.
//
// SQLite holds INTEGER columns as integers and VARCHAR columns as BLOBs, so that its
// comparisons are numeric and memcmp-ordered like ours; a comparison that we make on bytes
// casts both sides to BLOB. Every intermediate result carries an ordering key k, and each
// operator computes k so that ORDER BY k gives exactly our row order.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "query/Session.h"
#include "tests/support/TempDir.h"

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using reldb::query::Outcome;
using reldb::query::Session;

struct Column {
  std::string name;
  bool integer = false;
  std::int64_t width = 0;  // VARCHAR(width)
};

std::string typeText(const Column& column) {
  return column.integer ? "INTEGER" : "VARCHAR(" + std::to_string(column.width) + ")";
}

// What a column of that type keeps of value, or nothing when the value is not valid for it.
std::optional<std::string> storedValue(const Column& column, const std::string& value);

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::size_t> key;  // column positions, empty without a key
  Rows rows;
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

std::optional<std::string> storedValue(const Column& column, const std::string& value) {
  if (column.integer) return canonicalInteger(value);
  if (characterCount(value) > static_cast<std::size_t>(column.width)) return std::nullopt;
  return value;
}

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

const std::vector<std::int64_t> kNumbers = {
    0, 1, -1, 2, 3, 7, 9, 10, -10, 42, 100, -100, INT64_MAX, INT64_MIN, INT64_MAX - 1};

// A value as written in a statement; stored is what a column of that type keeps, or nothing
// when the value is not valid for it.
struct Value {
  std::string written;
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

Value randomValue(Random& random, const Column& column) {
  if (column.integer) {
    std::string written = random.chance(7) ? random.pick(kBadIntegers) : integerText(random, false);
    return {written, canonicalInteger(written)};
  }
  int characters = 0;
  std::string written = varcharText(random, &characters);
  if (characters <= column.width) return {written, written};
  return {written, std::nullopt};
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

bool bareWordAllowed(const std::string& text) {
  if (text.empty()) return false;
  std::size_t at = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  const bool numeric = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) return true;
  return at == 0 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

std::string literal(Random& random, const std::string& text) {
  return bareWordAllowed(text) && random.chance(40) ? text : quoted(random, text);
}

bool punctuation(const std::string& token) {
  return token == "(" || token == ")" || token == "," || token == ";";
}

// Tokens joined by blanks, or now and then by other white space or by nothing next to
// punctuation. offsets, when given, receives where each token begins.
std::string join(Random& random, const std::vector<std::string>& tokens,
                 std::vector<std::size_t>* offsets = nullptr) {
  const bool compact = random.chance(25);
  const bool spread = random.chance(15);
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const bool glued = compact && i > 0 && (punctuation(tokens[i - 1]) || punctuation(tokens[i]));
    if (i > 0 && !glued) {
      out += spread ? random.pick(std::vector<std::string>{" ", "\t", "\n", "  \n "}) : " ";
    }
    if (offsets != nullptr) offsets->push_back(out.size());
    out += tokens[i];
  }
  return out;
}

// The line and column (in bytes) of text[offset].
reldb::query::Location locationOf(const std::string& text, std::size_t offset) {
  reldb::query::Location at;
  for (std::size_t i = 0; i < offset; ++i) {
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

struct Operand {
  enum class Kind { Column, Number, Text };
  Kind kind = Kind::Text;
  std::string text;
  bool integer = false;  // an INTEGER column or a number
};

struct Condition {
  enum class Kind { Compare, And, Or, Not };
  Kind kind = Kind::Compare;
  std::string op;
  Operand left;
  Operand right;
  std::vector<Condition> children;
};

struct Expr {
  enum class Kind {
    Table,
    Select,
    Project,
    Rename,
    Distinct,
    Union,
    Minus,
    Intersect,
    Cross,
    Join
  };
  Kind kind = Kind::Table;
  std::string table;
  Condition condition;
  std::vector<std::string> names;
  std::vector<Expr> operands;
  std::vector<Column> schema;
  std::size_t maxRows = 0;
};

constexpr int kKinds = 10;
const char* const kKindNames[kKinds] = {"table", "SELECT", "PROJECT",   "RENAME", "DISTINCT",
                                        "UNION", "MINUS",  "INTERSECT", "CROSS",  "JOIN"};

bool binary(Expr::Kind kind) { return kind >= Expr::Kind::Union; }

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

const std::vector<std::string> kColumnNames = {"a", "b", "c", "key", "d", "e", "f", "g"};
// Results above this many rows are not generated: products of products grow fast.
constexpr std::size_t kMaxRows = 300;

class Generator {
 public:
  Generator(Random& random, const std::vector<Table>& tables) : random_(random), tables_(tables) {}

  Expr expression(int depth) {
    if (depth == 0 || random_.chance(20)) return leaf();
    const std::size_t roll = random_.below(100);
    if (roll < 20) return select(expression(depth - 1));
    if (roll < 30) return project(expression(depth - 1));
    if (roll < 37) return withFreshNames(expression(depth - 1));
    if (roll < 44) return distinct(expression(depth - 1));
    const Expr::Kind kinds[] = {Expr::Kind::Union, Expr::Kind::Minus, Expr::Kind::Intersect,
                                Expr::Kind::Cross, Expr::Kind::Join};
    const Expr::Kind kind = kinds[random_.below(5)];
    Expr left = expression(depth - 1);
    Expr right = expression(depth - 1);
    if (kind == Expr::Kind::Cross || kind == Expr::Kind::Join) {
      if (left.maxRows * right.maxRows > kMaxRows) return select(std::move(left));
      return kind == Expr::Kind::Cross ? cross(std::move(left), std::move(right))
                                       : joined(std::move(left), std::move(right));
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
    e.schema = input.schema;
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  Expr project(Expr input) {
    std::vector<std::string> names = namesOf(input.schema);
    std::shuffle(names.begin(), names.end(), random_.engine);
    names.resize(1 + random_.below(names.size()));
    return projected(std::move(input), names);
  }

  static Expr projected(Expr input, const std::vector<std::string>& names) {
    Expr e;
    e.kind = Expr::Kind::Project;
    e.names = names;
    for (const std::string& name : names) e.schema.push_back(*find(input.schema, name));
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  static Expr rename(Expr input, const std::vector<std::string>& names) {
    Expr e;
    e.kind = Expr::Kind::Rename;
    e.names = names;
    e.schema = input.schema;
    for (std::size_t i = 0; i < names.size(); ++i) e.schema[i].name = names[i];
    e.maxRows = input.maxRows;
    e.operands.push_back(std::move(input));
    return e;
  }

  static Expr distinct(Expr input) {
    Expr e;
    e.kind = Expr::Kind::Distinct;
    e.schema = input.schema;
    e.maxRows = input.maxRows;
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
  // fit when it can be, else replaced by a selection from left.
  Expr setOperation(Expr::Kind kind, Expr left, Expr right) {
    right = conformed(left, std::move(right));
    Expr e = binaryNode(kind, std::move(left), std::move(right));
    const std::vector<Column>& first = e.operands[0].schema;
    const std::vector<Column>& second = e.operands[1].schema;
    e.schema = first;
    for (std::size_t i = 0; i < first.size(); ++i) {
      e.schema[i].width = std::max(first[i].width, second[i].width);
    }
    return e;
  }

  Expr conformed(const Expr& left, Expr right) {
    std::vector<std::string> picked;
    std::vector<bool> used(right.schema.size(), false);
    for (const Column& wanted : left.schema) {
      std::vector<std::size_t> candidates;
      for (std::size_t i = 0; i < right.schema.size(); ++i) {
        if (!used[i] && right.schema[i].integer == wanted.integer) candidates.push_back(i);
      }
      if (candidates.empty()) return select(left);
      const std::size_t chosen = random_.pick(candidates);
      used[chosen] = true;
      picked.push_back(right.schema[chosen].name);
    }
    if (picked != namesOf(right.schema)) right = projected(std::move(right), picked);
    const std::vector<std::string> names = namesOf(left.schema);
    if (names != namesOf(right.schema)) right = rename(std::move(right), names);
    return right;
  }

  Expr cross(Expr left, Expr right) {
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
    if (clash) right = rename(std::move(right), names);
    Expr e = binaryNode(Expr::Kind::Cross, std::move(left), std::move(right));
    e.schema = e.operands[0].schema;
    for (const Column& column : e.operands[1].schema) e.schema.push_back(column);
    return e;
  }

  Expr joined(Expr left, Expr right) {
    bool shared = false;
    for (const Column& column : right.schema) shared |= find(left.schema, column.name) != nullptr;
    if (!shared) {
      // Give one column of right the name of a column of left, mostly one of the same type.
      std::vector<std::string> names = namesOf(right.schema);
      const std::size_t target = random_.below(left.schema.size());
      std::size_t chosen = random_.below(names.size());
      for (std::size_t i = 0; i < names.size() && random_.chance(80); ++i) {
        if (right.schema[i].integer == left.schema[target].integer) chosen = i;
      }
      names[chosen] = left.schema[target].name;
      right = rename(std::move(right), names);
    }
    Expr e = binaryNode(Expr::Kind::Join, std::move(left), std::move(right));
    e.schema = e.operands[0].schema;
    for (const Column& column : e.operands[1].schema) {
      if (find(e.operands[0].schema, column.name) == nullptr) e.schema.push_back(column);
    }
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
    c.op = random_.pick(kOps);
    const bool leftColumn = random_.chance(80);
    const bool rightColumn = random_.chance(35);
    c.left = leftColumn ? column(schema) : Operand{};
    c.right = rightColumn ? column(schema) : Operand{};
    if (!leftColumn) c.left = literalFor(rightColumn ? &c.right : nullptr);
    if (!rightColumn) c.right = literalFor(&c.left);
    if (random_.chance(30)) std::swap(c.left, c.right);
    return c;
  }

  Operand column(const std::vector<Column>& schema) {
    const Column& chosen = random_.pick(schema);
    return {Operand::Kind::Column, chosen.name, chosen.integer};
  }

  // A literal to compare with other (null when other is a literal yet to be made). Number
  // texts other than the canonical one appear only where the comparison is numeric, since
  // our bytes are those of the text as written.
  Operand literalFor(const Operand* other) {
    const bool numericContext = other == nullptr || other->integer;
    if (random_.chance(numericContext ? 65 : 30)) {
      // Leading zeros may take a number beyond 19 digits; such words are left out here.
      std::string text = integerText(random_, !numericContext);
      while (!canonicalInteger(text)) text = integerText(random_, !numericContext);
      return {Operand::Kind::Number, text, true};
    }
    std::string text;
    if (random_.chance(40)) {
      text = integerText(random_, false);
    } else {
      int characters = 0;
      text = varcharText(random_, &characters);
    }
    return {Operand::Kind::Text, text, false};
  }

 private:
  Random& random_;
  const std::vector<Table>& tables_;
};

void conditionTokens(Random& random, const Condition& c, int parent, std::vector<std::string>& out);

void operandTokens(Random& random, const Operand& operand, std::vector<std::string>& out) {
  out.push_back(operand.kind == Operand::Kind::Text ? quoted(random, operand.text) : operand.text);
}

// parent: 0 at the top or inside parentheses, 1 inside ||, 2 inside &&, 3 after !.
void conditionTokens(Random& random, const Condition& c, int parent,
                     std::vector<std::string>& out) {
  switch (c.kind) {
    case Condition::Kind::Compare: {
      const bool wrap = random.chance(10);
      if (wrap) out.push_back("(");
      operandTokens(random, c.left, out);
      out.push_back(c.op);
      operandTokens(random, c.right, out);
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
    case Expr::Kind::Rename:
      out.push_back(keyword(e.kind));
      out.push_back("(");
      for (std::size_t i = 0; i < e.names.size(); ++i) {
        if (i > 0) out.push_back(",");
        out.push_back(e.names[i]);
      }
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

std::string sqlOperand(const Operand& operand, bool numeric) {
  if (operand.kind == Operand::Kind::Column) {
    if (operand.integer && !numeric) return "CAST(" + identifier(operand.text) + " AS BLOB)";
    return identifier(operand.text);
  }
  if (numeric) return sqlInteger(integerOf(*canonicalInteger(operand.text)));
  return blobLiteral(operand.text);
}

std::string sqlCondition(const Condition& c) {
  switch (c.kind) {
    case Condition::Kind::Compare: {
      const bool numeric = c.left.integer && c.right.integer;
      const std::string op = c.op == "==" ? "=" : c.op == "!=" ? "<>" : c.op;
      return "(" + sqlOperand(c.left, numeric) + " " + op + " " + sqlOperand(c.right, numeric) +
             ")";
    }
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

// The rows of r and s are equal: every column byte for byte, which for INTEGER columns of
// canonical values is numeric equality.
std::string rowsEqual(const std::vector<Column>& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = identifier(columns[i].name);
    out += (i ? " AND " : "") + std::string("r.") + name + " = s." + name;
  }
  return out;
}

class Translator {
 public:
  // WITH q1 AS (...), ... SELECT the columns FROM the last ORDER BY k.
  std::string sql(const Expr& e) {
    const std::string last = node(e);
    std::string out = "WITH ";
    for (std::size_t i = 0; i < ctes_.size(); ++i) {
      out +=
          (i ? ",\n  " : "") + std::string("q") + std::to_string(i + 1) + " AS (" + ctes_[i] + ")";
    }
    return out + "\nSELECT " + columnList(e.schema, "") + " FROM " + last + " ORDER BY k";
  }

 private:
  std::string add(std::string select) {
    ctes_.push_back(std::move(select));
    return "q" + std::to_string(ctes_.size());
  }

  std::string node(const Expr& e) {
    if (e.kind == Expr::Kind::Table) {
      return add("SELECT rn AS k, " + columnList(e.schema, "") + " FROM " + identifier(e.table));
    }
    const std::string a = node(e.operands[0]);
    const std::vector<Column>& first = e.operands[0].schema;
    const std::string cols = columnList(e.schema, "");
    switch (e.kind) {
      case Expr::Kind::Select:
        return add("SELECT * FROM " + a + " WHERE " + sqlCondition(e.condition));
      case Expr::Kind::Project:
        return add("SELECT k, " + cols + " FROM " + a);
      case Expr::Kind::Rename: {
        std::string out = "SELECT k";
        for (std::size_t i = 0; i < first.size(); ++i) {
          out += ", " + identifier(first[i].name) + " AS " + identifier(e.names[i]);
        }
        return add(out + " FROM " + a);
      }
      case Expr::Kind::Distinct:
        return add("SELECT MIN(k) AS k, " + cols + " FROM " + a + " GROUP BY " + cols);
      default:
        break;
    }
    const std::string b = node(e.operands[1]);
    const std::vector<Column>& second = e.operands[1].schema;
    switch (e.kind) {
      case Expr::Kind::Union:
        return add("SELECT ROW_NUMBER() OVER (ORDER BY p, kk) AS k, " + cols +
                   " FROM (SELECT 0 AS p, k AS kk, " + cols + " FROM " + a +
                   " UNION ALL SELECT 1, MIN(s.k), " + columnList(second, "s.") + " FROM " + b +
                   " AS s WHERE NOT EXISTS (SELECT 1 FROM " + a + " AS r WHERE " +
                   rowsEqual(first) + ") GROUP BY " + columnList(second, "s.") + ")");
      case Expr::Kind::Minus:
      case Expr::Kind::Intersect:
        return add("SELECT r.* FROM " + a + " AS r WHERE " +
                   (e.kind == Expr::Kind::Minus ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + b +
                   " AS s WHERE " + rowsEqual(first) + ")");
      case Expr::Kind::Cross:
        return add("SELECT ROW_NUMBER() OVER (ORDER BY r.k, s.k) AS k, " + columnList(first, "r.") +
                   ", " + columnList(second, "s.") + " FROM " + a + " AS r, " + b + " AS s");
      default:
        break;
    }
    std::string out =
        "SELECT ROW_NUMBER() OVER (ORDER BY r.k, s.k) AS k, " + columnList(first, "r.");
    std::string on;
    for (const Column& column : second) {
      const Column* match = find(first, column.name);
      const std::string name = identifier(column.name);
      if (match == nullptr) {
        out += ", s." + name;
      } else if (match->integer == column.integer) {
        on += (on.empty() ? "" : " AND ") + std::string("r.") + name + " = s." + name;
      } else {
        on += (on.empty() ? "" : " AND ") + std::string("CAST(r.") + name + " AS BLOB) = CAST(s." +
              name + " AS BLOB)";
      }
    }
    return add(out + " FROM " + a + " AS r JOIN " + b + " AS s ON " + on);
  }

  std::vector<std::string> ctes_;
};

class Sqlite {
 public:
  Sqlite() { sqlite3_open(":memory:", &db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  ~Sqlite() { sqlite3_close(db_); }

  void load(const Table& table) {
    std::string create = "CREATE TABLE " + identifier(table.name) + " (rn INTEGER";
    std::string insert = "INSERT INTO " + identifier(table.name) + " VALUES (?";
    for (const Column& column : table.columns) {
      create += ", " + identifier(column.name) + (column.integer ? " INTEGER" : " BLOB");
      insert += ", ?";
    }
    exec(create + ")");
    sqlite3_stmt* statement = prepare(insert + ")");
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(row));
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const std::string& value = table.rows[row][c];
        if (table.columns[c].integer) {
          sqlite3_bind_int64(statement, static_cast<int>(c) + 2, integerOf(value));
        } else {
          sqlite3_bind_blob(statement, static_cast<int>(c) + 2, value.data(),
                            static_cast<int>(value.size()), SQLITE_TRANSIENT);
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

  // The rows of a query, INTEGER values as decimal text and BLOBs as their bytes; nothing
  // when SQLite rejects it, with the reason in error.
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
            row.push_back(std::to_string(sqlite3_column_int64(statement, c)));
            break;
          case SQLITE_NULL:
            row.push_back("<NULL>");
            break;
          default: {
            const void* bytes = sqlite3_column_blob(statement, c);
            const int size = sqlite3_column_bytes(statement, c);
            row.emplace_back(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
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

struct Result {
  std::vector<Column> columns;  // width 0 when the type text is not one of ours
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
    result.columns.push_back({column.getName(), column.getType() == "INTEGER", 0});
    result.types.push_back(column.getType());
    result.keys.push_back(column.isKey());
    if (column.cells().size() != count) result.rectangular = false;
    count = std::min(count, column.cells().size());
  }
  for (std::size_t row = 0; row < count; ++row) {
    Row values;
    for (const Attribute& column : columns) values.emplace_back(column.cells()[row]);
    result.rows.push_back(std::move(values));
  }
  return result;
}

std::string shownResult(const Result& result) {
  std::ostringstream out;
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    out << result.columns[i].name << ' ' << result.types[i] << (result.keys[i] ? " key" : "")
        << "; ";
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
  long queries = 600;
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
  int kinds[kKinds] = {};
};

constexpr long kMaxReported = 5;

class Scenario {
 public:
  Scenario(Random& random, Tally& tally, const std::filesystem::path& directory)
      : random_(random), tally_(tally), session_(engine_, {directory}) {}

  // Creates and fills the tables; false after a failure already reported.
  bool build() {
    static const std::vector<std::string> kTableNames = {"t0", "t1", "t2", "Dogs", "x_1"};
    std::vector<std::string> names = kTableNames;
    std::shuffle(names.begin(), names.end(), random_.engine);
    const std::size_t count = 2 + random_.below(3);
    for (std::size_t i = 0; i < count; ++i) {
      if (!create(names[i])) return false;
      const std::size_t attempts = random_.below(8);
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
      } else if (roll < 28) {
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
      const bool integer = random_.chance(40);
      table.columns.push_back({names[i], integer, integer ? 0 : random_.pick(kWidths)});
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
      if (i > 0) tokens.push_back(",");
      tokens.push_back(table.columns[i].name);
      if (table.columns[i].integer) {
        tokens.push_back("INTEGER");
      } else if (random_.chance(70)) {
        tokens.push_back(typeText(table.columns[i]));
      } else {
        for (const char* t : {"VARCHAR", "("}) tokens.push_back(t);
        tokens.push_back(std::to_string(table.columns[i].width));
        tokens.push_back(")");
      }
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
    std::vector<Value> values;
    if (!table.rows.empty() && random_.chance(25)) {
      const Row& earlier = random_.pick(table.rows);
      for (const std::string& value : earlier) values.push_back({value, value});
    } else {
      for (const Column& column : table.columns) values.push_back(randomValue(random_, column));
    }
    bool valid = true;
    if (random_.chance(4)) {
      valid = false;
      if (values.size() > 1 && random_.chance(50)) {
        values.pop_back();
      } else {
        values.push_back({"1", "1"});
      }
    }
    Row row;
    for (const Value& value : values) {
      valid = valid && value.stored.has_value();
      row.push_back(value.stored.value_or(""));
    }
    valid = valid && !keyTaken(table, row, {});

    std::vector<std::string> tokens = {"INSERT", "INTO", table.name, "VALUES"};
    if (random_.chance(80)) tokens.push_back("FROM");
    tokens.push_back("(");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) tokens.push_back(",");
      tokens.push_back(literal(random_, values[i].written));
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

  // SHOW t gives the table as the model holds it, key flags included.
  bool showMatches(const Table& table) {
    const std::string statement = "SHOW " + table.name + " ;";
    const Outcome outcome = session_.execute(statement);
    if (!expectOutcome(statement, Outcome::Kind::Rows, outcome)) return false;
    const Result got = resultOf(outcome.table());
    std::vector<bool> keys(table.columns.size(), false);
    for (const std::size_t k : table.key) keys[k] = true;
    std::vector<std::string> types;
    for (const Column& column : table.columns) types.push_back(typeText(column));
    if (namesOf(got.columns) == namesOf(table.columns) && got.types == types && got.keys == keys &&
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

  void wellTyped() {
    Generator generator(random_, tables_);
    const Expr e = generator.expression(static_cast<int>(random_.below(5)));
    countKinds(e);
    std::vector<std::string> tokens = {"SHOW"};
    expressionTokens(random_, e, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    const std::string sql = Translator().sql(e);
    std::string error;
    const std::optional<Rows> expected = sqlite_.query(sql, &error);
    ++tally_.queries;
    if (!expected) {
      report("SQLite rejected the translation: " + error, statement, "sql:\n" + sql + "\n");
      return;
    }
    if (verbose()) std::cerr << statement << "\n" << sql << "\n\n";
    const Outcome outcome = session_.execute(statement);
    if (!expectOutcome(statement, Outcome::Kind::Rows, outcome, "\nsql:\n" + sql)) return;
    const Result got = resultOf(outcome.table());
    if (!expected->empty()) ++tally_.nonEmpty;
    compare(statement, sql, e.schema, *expected, got);
    if (random_.chance(8)) store(e, *expected);
  }

  void compare(const std::string& statement, const std::string& sql,
               const std::vector<Column>& schema, const Rows& expected, const Result& got) {
    std::vector<std::string> types;
    for (const Column& column : schema) types.push_back(typeText(column));
    if (namesOf(got.columns) == namesOf(schema) && got.types == types && got.rectangular &&
        got.rows == expected) {
      return;
    }
    Rows sortedGot = got.rows;
    Rows sortedExpected = expected;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    const std::string what = namesOf(got.columns) != namesOf(schema) || got.types != types
                                 ? "columns differ"
                             : sortedGot == sortedExpected ? "same rows in another order"
                                                           : "rows differ";
    report(what, statement,
           "sql:\n" + sql + "\nreldb:\n  " + shownResult(got) + "SQLite:\n  " +
               shownRows(schema, expected));
  }

  // t <- expr stores the result as a new table, which later queries may read.
  void store(const Expr& e, const Rows& rows) {
    const std::string name = "s" + std::to_string(tables_.size());
    std::vector<std::string> tokens = {name, "<-"};
    expressionTokens(random_, e, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    if (!expectOutcome(statement, Outcome::Kind::Done, session_.execute(statement))) return;
    tables_.push_back({name, e.schema, {}, rows});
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
    for (const Row& row : *found) rows.push_back(std::stoul(row[0]));
    return rows;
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
    const std::string sql = Translator().sql(e);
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
    Table& table = tables_[index];
    std::optional<Table> expected = table;
    if (e.schema.size() != width) expected.reset();
    for (std::size_t r = 0; expected && r < rows->size(); ++r) {
      Row row;
      for (std::size_t c = 0; c < width && expected; ++c) {
        const std::optional<std::string> value = storedValue(table.columns[c], (*rows)[r][c]);
        if (value)
          row.push_back(*value);
        else
          expected.reset();
      }
      if (expected) expected->rows.push_back(row);
    }
    if (expected && !keysUnique(*expected)) expected.reset();
    const Outcome outcome = session_.execute(statement);
    expectChange(table, statement, outcome, expected, rows->size(), "inserted",
                 "\nsql:\n" + sql + "\nrows of the expression:\n  " + shownRows(e.schema, *rows));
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
    expectChange(table, statement, outcome, expected, rows->size(), "deleted");
  }

  // UPDATE t SET c = v, ... [WHERE cond]. A value that is not valid for its column with no
  // row to update is left undecided: the statement may refuse it or change nothing.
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
    std::vector<Value> values;
    bool valid = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      values.push_back(randomValue(random_, table.columns[columns[i]]));
      valid = valid && values.back().stored.has_value();
      if (i > 0) tokens.push_back(",");
      tokens.insert(tokens.end(),
                    {table.columns[columns[i]].name, "=", literal(random_, values.back().written)});
    }
    if (wrap) tokens.push_back(")");
    whereTokens(c ? &*c : nullptr, tokens);
    tokens.push_back(";");
    const std::string statement = join(random_, tokens);
    const std::optional<std::vector<std::size_t>> rows =
        matching(table, c ? &*c : nullptr, statement);
    if (!rows) return;
    const Outcome outcome = session_.execute(statement);
    if (!valid && rows->empty()) {
      if (outcome.kind != Outcome::Kind::Failed) {
        expectChange(table, statement, outcome, table, 0, "updated");
      } else {
        showMatches(table);
      }
      return;
    }
    std::optional<Table> expected = table;
    for (const std::size_t row : *rows) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        expected->rows[row][columns[i]] = values[i].stored.value_or("");
      }
    }
    if (!valid || !keysUnique(*expected)) expected.reset();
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
    switch (random_.below(12)) {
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
        unknown.left = {Operand::Kind::Column, "zz", false};
        unknown.right = {Operand::Kind::Number, "1", true};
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
        fault = "set operation over INTEGER and VARCHAR";
        std::optional<Expr> right;
        for (int attempt = 0; attempt < 10 && !right; ++attempt) {
          Expr candidate = generator.expression(1);
          if (candidate.schema.size() != base.schema.size()) continue;
          bool differs = false;
          for (std::size_t i = 0; i < names.size(); ++i) {
            differs |= candidate.schema[i].integer != base.schema[i].integer;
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
        e = Generator::binaryNode(Expr::Kind::Join, std::move(base),
                                  Generator::rename(std::move(right), fresh));
        break;
      }
      case 10: {
        fault = "different binary operators without parentheses";
        static const std::vector<std::string> kOperators = {"UNION", "MINUS", "INTERSECT", "CROSS",
                                                            "JOIN"};
        const std::string first = random_.pick(kOperators);
        std::string second = random_.pick(kOperators);
        while (second == first) second = random_.pick(kOperators);
        tokens.insert(tokens.end(), {generator.leaf().table, first, generator.leaf().table, second,
                                     generator.leaf().table});
        break;
      }
      default: {
        fault = "a keyword in lower case";
        static const std::vector<std::string> kLower = {"union", "minus", "join", "Cross"};
        tokens.insert(tokens.end(),
                      {generator.leaf().table, random_.pick(kLower), generator.leaf().table});
        break;
      }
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

  Expr::Kind setKind() {
    const Expr::Kind kinds[] = {Expr::Kind::Union, Expr::Kind::Minus, Expr::Kind::Intersect};
    return kinds[random_.below(3)];
  }

  static Expr unary(Expr::Kind kind, std::vector<std::string> names, Expr input) {
    Expr e;
    e.kind = kind;
    e.names = std::move(names);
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

TEST(Differential, AgreesWithSqlite) {
  const Settings s = settings();
  Random random{std::mt19937_64(s.seed)};
  Tally tally;
  testing_support::ScopedTempDir directory;
  while (tally.queries + tally.illTyped < s.queries && tally.mismatches < kMaxReported) {
    Scenario scenario(random, tally, directory.path());
    if (!scenario.build()) continue;
    scenario.queries(std::min<long>(30, s.queries - tally.queries - tally.illTyped));
  }
  std::cerr << "seed " << s.seed << ": " << tally.queries << " queries, " << tally.illTyped
            << " ill-typed, " << tally.nonEmpty << " non-empty results, " << tally.statements
            << " statements (" << tally.rejectedStatements << " rejected), " << tally.mismatches
            << " mismatches\n";
  // The generator must reach every operator and give results with rows, or the agreement
  // above says little.
  for (int kind = 0; kind < kKinds; ++kind) {
    EXPECT_GT(tally.kinds[kind], 0) << kKindNames[kind] << " never generated";
  }
  EXPECT_GT(tally.nonEmpty * 4, tally.queries) << "too few results with rows";
}

}  // namespace
