#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Plan.h"
#include "storage/Relation.h"

// Execution of plans. A plan's inputs are read through const Relation&; only the result of
// each operator is built, and a table read whole is never copied.
namespace reldb {

// An error that depends on the rows: an integer overflow, a division by zero, a result that
// is not a finite number, a stored value that does not read as its column's type.
struct ExecutionError {
  std::string message;
  plan::Place where;
};

// The result of a plan: a stored table that it borrows (a plan that only reads a table) or a
// table built for it. Its columns carry the plan's output names and type texts, without key
// flags or NOT NULL. Movable, not copyable.
class Result {
 public:
  static Result borrow(const Relation& stored);
  static Result own(Relation built);

  const Relation& table() const noexcept { return *table_; }
  bool borrows() const noexcept { return owned_ == nullptr; }
  // The table built for this result, which may be changed in place; nothing when it borrows.
  Relation* built() noexcept { return owned_.get(); }
  // The rows as a table of its own called name; a borrowed table is copied.
  Relation release(std::string name) &&;

 private:
  const Relation* table_ = nullptr;
  std::unique_ptr<Relation> owned_;
};

// Runs plan. With stats, also records each node's rows and time, in the plan's preorder.
// Throws ExecutionError.
Result execute(const plan::Node& plan, std::vector<plan::NodeStats>* stats = nullptr);

// The rows of table (whose columns the predicate's positions address) for which predicate
// is true, ascending. Throws ExecutionError.
std::vector<std::size_t> matchingRows(const Relation& table, const plan::Predicate& predicate);

// The value of scalar for each of rows of table, as its column type stores it, with NULL
// where the value is NULL: the column SET writes. Throws ExecutionError.
// REQUIRES: scalar's type is not Null, rows ascending
Attribute computedColumn(const Relation& table, const plan::Scalar& scalar,
                         const std::vector<std::size_t>& rows);

// table with every INTEGER and REAL column keeping its values as words too
// (Attribute::keepNumbers), so that the engine computes with them without reading texts; the
// changes of a column keep them from then on. A column whose texts do not all read as its
// type keeps only its texts.
Relation keepingNumbers(Relation table);

// The plan as EXPLAIN prints it: one line per node, inputs indented beneath; with stats,
// each line also gives the node's rows and time.
std::string explain(const plan::Node& plan, const std::vector<plan::NodeStats>* stats = nullptr);

}  // namespace reldb
