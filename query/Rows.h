#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Types.h"
#include "query/Ast.h"
#include "query/Session.h"
#include "storage/Attribute.h"
#include "storage/Relation.h"

// The rules that a stored table puts on its rows (the types of its columns and its key) and
// the checks of values against them. Errors are thrown as detail::Failure.
namespace reldb::query::detail {

// Intentionally copyable.
struct TableRules {
  std::vector<ColumnType> types;   // one per column; a key column's type is NOT NULL
  std::vector<std::size_t> key;    // positions of the key columns, ascending; empty without key
  std::vector<std::string> names;  // one per column
};

// The new, empty table that create describes, with canonical type texts and its key
// columns flagged. Checks everything but whether the name is taken: no columns, a repeated
// column, an unknown type, a key column that is no column or is repeated.
Relation emptyTable(const CreateTable& create);

// The rules of table; fails at where when a column's type text is not a type.
TableRules rulesOf(const Relation& table, Location where);

// rulesOf, remembered for the last table asked about. The rules are a function of the
// columns' names, type texts and key flags alone, and every call compares those with the ones
// the remembered rules were made from, so that no change to any table can leave them stale.
class RulesMemo {
 public:
  // The rules of table, valid until the next call; fails as rulesOf does.
  const TableRules& of(const Relation& table, Location where);

 private:
  bool matches(const Relation& table) const noexcept;

  bool valid_ = false;
  std::vector<std::string> types_;  // the type texts the rules were made from
  std::vector<bool> keys_;
  TableRules rules_;
};

// The message for a value that admitted() (engine/Types.h) refuses for the named column.
std::string refusal(const ColumnType& type, const std::string& column, std::string_view value);
// The message for a NULL bound for a column that refuses it.
std::string nullRefusal(const TableRules& rules, std::size_t column);

// The position of the column called name, or nothing: the one lookup of a column by name.
std::optional<std::size_t> columnPosition(const std::vector<std::string>& names,
                                          std::string_view name);

// The hash of row's values in the given columns.
std::uint64_t keyHash(const std::vector<const Attribute*>& columns, std::size_t row);
// True when rows a of columns and b of others hold the same values, column by column.
bool sameKey(const std::vector<const Attribute*>& columns, std::size_t a,
             const std::vector<const Attribute*>& others, std::size_t b);
// The first row (later, earlier) whose values in columns repeat those of an earlier row.
std::optional<std::pair<std::size_t, std::size_t>> repeatedKey(
    const std::vector<const Attribute*>& columns);
// "(a, b)" and "(1, 'x')" for messages.
std::string keyNames(const TableRules& rules);
std::string keyValues(const std::vector<const Attribute*>& columns, std::size_t row);

// The message for a key repeated inside a table's rows.
std::string repeatedKeyMessage(const TableRules& rules,
                               const std::vector<const Attribute*>& columns, std::size_t later,
                               std::size_t earlier);

}  // namespace reldb::query::detail
