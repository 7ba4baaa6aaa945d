#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Algebra.h"
#include "engine/DBEngine.h"
#include "engine/Types.h"
#include "query/Ast.h"
#include "storage/Relation.h"

// Evaluation of relational expressions and conditions. A table named in an expression is
// borrowed from the catalog, never copied; only the results of operators are built.
// Errors are thrown as detail::Failure (query/Failure.h).
namespace reldb::query::detail {

// A column as an expression sees it.
struct ColumnInfo {
  std::string name;
  std::string type;                  // the type text the column shows
  std::optional<ColumnType> parsed;  // nothing for a text that is neither INTEGER nor VARCHAR(n)

  bool isInteger() const noexcept { return parsed && parsed->kind == ColumnType::Kind::Integer; }
};

// The columns of a table as they are stored.
std::vector<ColumnInfo> columnsOf(const Relation& table);

// The value of an expression: a stored table that it borrows, or a table built for it, seen
// under its own column names and types (RENAME changes only these). The table's own column
// names and types may differ from them. Movable, not copyable.
class TableValue {
 public:
  // A view of a stored table, valid while the catalog does not change.
  static TableValue borrow(const Relation& stored);
  static TableValue own(Relation built, std::vector<ColumnInfo> columns, std::string name);

  const Relation& table() const noexcept { return *table_; }
  bool borrows() const noexcept { return owned_ == nullptr; }
  // The name the value's results are called by: the first table the expression names.
  const std::string& name() const noexcept { return name_; }
  // How messages speak of the value: the table's name, or "the input" for a built one.
  std::string label() const;

  std::vector<ColumnInfo> columns;

  // The rows as a table called name, with the value's column names and types and no key
  // flags. A borrowed table is copied: this builds the result of a statement.
  Relation release(std::string name) &&;

 private:
  const Relation* table_ = nullptr;
  std::unique_ptr<Relation> owned_;
  std::string name_;
};

// Evaluates expression against the tables of engine.
TableValue evaluate(const Expression& expression, const DBEngine& engine);

// Fails at where unless every column of table holds a value for every row: operators read
// tables by position, and a table built by a program need not be whole.
void checkRectangular(const Relation& table, Location where);

// The stored table of that name, or null.
const Relation* findTable(const DBEngine& engine, const std::string& name);

// The predicate of condition over the columns of input, with column names resolved to
// positions and each comparison marked numeric or bytewise. A comparison is numeric when each
// side is an INTEGER column or a number; a number there must lie in the signed 64-bit range
// and every value of an INTEGER column there must be an integer, else it fails. A number
// compared with text compares as the bytes written, whatever its size.
Predicate predicate(const Condition& condition, const TableValue& input);

}  // namespace reldb::query::detail
