/*
 * Builds the empty table that a CREATE TABLE describes, reads the rules for rows back from a
 * table's columns, words refusals and finds repeated keys. The column type texts and key flags
 * that emptyTable writes are what rulesOf later parses, so the two must agree on that text;
 * RulesMemo puts a one-table memory in front of rulesOf. For keys, equal hashes from keyHash only
 * propose a match and sameKey decides it. emptyTable and rulesOf fail on the spot, while the
 * message functions return text and leave the failing to their caller.
 */
#include "query/Rows.h"

#include <algorithm>
#include <charconv>

#include "engine/Parallel.h"
#include "engine/RowHashSet.h"
#include "query/Failure.h"

namespace reldb::query::detail {

namespace {

// "; did you mean INTEGER?" for a type written in another case.
std::string typeSuggestion(std::string_view type) {
  // Only ASCII letters are raised. Nothing is suggested when that changes nothing or still gives
  // no type: "integer" yields INTEGER, but "varchar(0)" yields an empty string, as n must be at
  // least 1.
  std::string upper(type);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == type || !parseType(upper)) return {};
  return "; did you mean " + upper + "?";
}

}  // namespace

Relation emptyTable(const CreateTable& create) {
  if (create.columns.empty()) {
    fail(create.table.where,
         "expected at least one column for table " + shown(create.table.text) + ", found none");
  }
  std::vector<Attribute> columns;
  columns.reserve(create.columns.size());
  for (std::size_t i = 0; i < create.columns.size(); ++i) {
    const ColumnDefinition& definition = create.columns[i];
    // Comparing with the earlier columns only puts the error at the second use of the name, not
    // the first.
    for (std::size_t j = 0; j < i; ++j) {
      if (create.columns[j].name.text == definition.name.text) {
        fail(definition.name.where,
             "expected a new column name, found " + shown(definition.name.text) + " a second time");
      }
    }
    auto type = parseType(definition.type);
    if (!type) {
      fail(definition.typeWhere,
           "expected a column type, INTEGER, REAL or VARCHAR(n) with 1 <= n <= 2147483647, found " +
               shown(definition.type) + typeSuggestion(definition.type));
    }
    // NOT NULL may come from the parsed type or from the definition. The two are joined before
    // typeText runs because that text is all the column receives of its type.
    type->notNull = type->notNull || definition.notNull;
    columns.emplace_back(definition.name.text, typeText(*type), false);
  }
  std::vector<std::string> names;
  for (const ColumnDefinition& definition : create.columns) names.push_back(definition.name.text);
  std::vector<std::string> keyNames;
  for (const Name& key : create.key) {
    // names runs parallel to columns, so the position found in one indexes the other.
    const auto found = columnPosition(names, key.text);
    if (!found) {
      fail(key.where, "expected a column of " + shown(create.table.text) + " (" + nameList(names) +
                          ") in PRIMARY KEY, found " + shown(key.text));
    }
    // This must precede the push_back below, or each key column would be found as its own repeat.
    checkOnce(keyNames, key.text, key.where, "column", "in PRIMARY KEY");
    keyNames.push_back(key.text);
    // A key column refuses NULL by being a key; its type text stays as written.
    columns[*found].setKey(true);
  }
  return Relation(create.table.text, std::move(columns));
}

// Walking the columns in table order makes rules.key ascending whatever order PRIMARY KEY was
// written in: for columns a, b and PRIMARY KEY (b, a) it holds 0, 1.
TableRules rulesOf(const Relation& table, Location where) {
  TableRules rules;
  const auto& columns = table.columns();
  rules.types.reserve(columns.size());
  rules.names.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Attribute& column = columns[i];
    const std::string type = column.getType();
    const auto parsed = parseType(type);
    if (!parsed) {
      fail(where, "column " + shown(column.getName()) + " of table " + shown(table.getTableName()) +
                      " has a type that rows cannot be checked against: expected INTEGER, REAL "
                      "or VARCHAR(n), found " +
                      shown(type));
    }
    rules.types.push_back(*parsed);
    rules.names.push_back(column.getName());
    if (column.isKey()) {
      rules.key.push_back(i);
      // The type text of a key column need not say NOT NULL, so the flag is set here and a check
      // of a value needs only the column's type.
      rules.types.back().notNull = true;
    }
  }
  return rules;
}

// While valid_ holds, types_, keys_ and rules_.names have one entry per column, so the size test
// makes every index below good for all three.
bool RulesMemo::matches(const Relation& table) const noexcept {
  const auto& columns = table.columns();
  if (!valid_ || columns.size() != types_.size()) return false;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Attribute& column = columns[i];
    if (column.isKey() != keys_[i] || column.typeView() != types_[i] ||
        column.nameView() != rules_.names[i]) {
      return false;
    }
  }
  return true;
}

const TableRules& RulesMemo::of(const Relation& table, Location where) {
  if (matches(table)) return rules_;
  // Cleared first because rulesOf can throw, as can the copying below; a half-replaced memory then
  // matches no table and the next call starts afresh.
  valid_ = false;
  rules_ = rulesOf(table, where);
  const auto& columns = table.columns();
  types_.clear();
  keys_.clear();
  for (const Attribute& column : columns) {
    types_.emplace_back(column.typeView());
    keys_.push_back(column.isKey());
  }
  valid_ = true;
  return rules_;
}

std::string refusal(const ColumnType& type, const std::string& column, std::string_view value) {
  if (type.kind == ColumnType::Kind::Integer) {
    return "expected an INTEGER (an optional sign and 1 to 19 digits within the signed 64-bit "
           "range) for column " +
           shown(column) + ", found " + shown(value);
  }
  if (type.kind == ColumnType::Kind::Real) {
    return "expected a REAL (a finite decimal number such as 2.5, -0.5 or 1e-9) for column " +
           shown(column) + ", found " + shown(value);
  }
  // What remains is VARCHAR, whose width counts characters as characterCount does: "abcd" for
  // VARCHAR(3) reports at most 3 expected and 4 found.
  return "expected at most " + std::to_string(type.width) + " characters for column " +
         shown(column) + " (" + typeText(type) + "), found " +
         std::to_string(characterCount(value)) + " in " + shown(value);
}

std::string nullRefusal(const TableRules& rules, std::size_t column) {
  // A key column's type is NOT NULL too, so the type cannot tell the two reasons apart; the key
  // list can.
  const bool key = std::find(rules.key.begin(), rules.key.end(), column) != rules.key.end();
  return "expected a value for column " + shown(rules.names[column]) + ", found NULL; " +
         (key ? "a key column" : "a NOT NULL column") + " refuses NULL";
}

std::optional<std::size_t> columnPosition(const std::vector<std::string>& names,
                                          std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

std::uint64_t keyHash(const std::vector<const Attribute*>& columns, std::size_t row) {
  std::uint64_t hash = 0;
  for (const Attribute* column : columns) {
    const auto& cells = column->cells();
    const std::string_view value = cells[row];
    hash = combineHash(hash, valueHash(value));
  }
  return hash;
}

// Columns are paired by position, so others needs at least as many as columns. Cells are compared
// as text, and with no columns any two rows count as the same.
bool sameKey(const std::vector<const Attribute*>& columns, std::size_t a,
             const std::vector<const Attribute*>& others, std::size_t b) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& left = columns[i]->cells();
    const auto& right = others[i]->cells();
    if (std::string_view(left[a]) != std::string_view(right[b])) return false;
  }
  return true;
}

namespace {

// The first row of those part takes whose key an earlier one of them holds, with that earlier
// row; rows of equal keys have equal hashes, so a part that takes every row of a hash finds
// each repeat among them.
template <class Takes>
std::optional<std::pair<std::size_t, std::size_t>> firstRepeat(
    const std::vector<const Attribute*>& columns, std::size_t rows, std::size_t expected,
    Takes&& takes) {
  RowHashSet seen;
  seen.reserve(expected);
  for (std::size_t row = 0; row < rows; ++row) {
    const auto hash = takes(row);
    if (!hash) continue;
    const auto earlier =
        seen.find(*hash, [&](std::size_t other) { return sameKey(columns, row, columns, other); });
    // Returning before the insert means seen holds one row per key, so the earlier row reported is
    // the first with that key.
    if (earlier) return std::make_pair(row, *earlier);
    seen.insert(*hash, row);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> repeatedKey(
    const std::vector<const Attribute*>& columns) {
  // Without key columns all rows would compare equal, so a table without a key must leave here.
  if (columns.empty()) return std::nullopt;
  const std::size_t rows = columns.front()->cells().size();
  if (!parallel::splits(rows)) {
    return firstRepeat(columns, rows, rows,
                       [&](std::size_t row) { return std::optional(keyHash(columns, row)); });
  }
  // The hashes in blocks, then one part of them per thread by their top bits: the first
  // repeat is the one with the lowest row among the parts' first repeats.
  std::vector<std::uint64_t> hashes(rows);
  // hashes has its full size already and each row writes only its own element, so the blocks need
  // no lock.
  parallel::forBlocks(rows, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) hashes[row] = keyHash(columns, row);
  });
  // The smallest power of two that covers the threads, at most 64: 6 threads give 3 bits and 8
  // parts.
  int bits = 0;
  while ((std::size_t{1} << bits) < parallel::concurrency() && bits < 6) ++bits;
  const std::size_t parts = std::size_t{1} << bits;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> found(parts);
  parallel::forEach(parts, [&](std::size_t part) {
    found[part] = firstRepeat(columns, rows, rows / parts + 1,
                              [&](std::size_t row) -> std::optional<std::uint64_t> {
                                // Shifting in two steps keeps each shift below 64, which one shift
                                // by 64 - bits would not when bits is 0. With 3 bits the shifts
                                // are 1 and 60, leaving the top three bits, 0 to 7.
                                if ((hashes[row] >> 1 >> (63 - bits)) != part) return std::nullopt;
                                return hashes[row];
                              });
  });
  std::optional<std::pair<std::size_t, std::size_t>> first;
  for (const auto& repeat : found) {
    // Equal keys share a part, so the lowest later row is what a single pass would find, whatever
    // the number of threads: of (9, 2) and (5, 4), the second wins.
    if (repeat && (!first || repeat->first < first->first)) first = repeat;
  }
  return first;
}

std::string keyNames(const TableRules& rules) {
  std::vector<std::string> names;
  for (const std::size_t column : rules.key) names.push_back(rules.names[column]);
  return parenthesized(names);
}

std::string keyValues(const std::vector<const Attribute*>& columns, std::size_t row) {
  std::vector<std::string> values;
  for (const Attribute* column : columns) {
    const auto& cells = column->cells();
    values.push_back(shown(cells[row]));
  }
  return parenthesized(values);
}

// columns must follow the order of rules.key, or names and values would not line up. Rows are
// counted from 1 in the message: later 4 and earlier 1 read as row 5 and row 2.
std::string repeatedKeyMessage(const TableRules& rules,
                               const std::vector<const Attribute*>& columns, std::size_t later,
                               std::size_t earlier) {
  return "expected key values " + keyNames(rules) + " unique among the rows, found " +
         keyValues(columns, later) + " in row " + std::to_string(later + 1) + " and in row " +
         std::to_string(earlier + 1);
}

}  // namespace reldb::query::detail
