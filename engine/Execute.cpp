#include "engine/Execute.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/Algebra.h"
#include "engine/Group.h"
#include "engine/RowIndex.h"
#include "engine/Scalars.h"
#include "engine/Sort.h"
#include "engine/Types.h"

namespace reldb {

namespace {

using detail::Selection;
using detail::Values;
using plan::Node;
using plan::ScalarType;

std::size_t rowCountOf(const Relation& table) {
  return table.columns().empty() ? 0 : static_cast<std::size_t>(table.rowCount());
}

Selection allRows(const Relation& table) { return Selection{rowCountOf(table), nullptr}; }

// The Column scalar of a stored column of the node's input at position, for reading it whole.
plan::Scalar columnScalar(const Node& node, std::size_t position) {
  const plan::Column& column = node.inputs[0].columns[position];
  plan::Scalar scalar;
  scalar.kind = plan::Scalar::Kind::Column;
  scalar.column = position;
  scalar.type = plan::scalarTypeOf(column.type);
  scalar.label = column.name;
  scalar.where = node.where;
  return scalar;
}

// A column of values, one per position of the selection, as a column of their type stores
// them.
Attribute columnOf(const Values& values, std::size_t count, std::string name, std::string type) {
  Attribute column(std::move(name), std::move(type), false);
  column.reserve(static_cast<int>(count));
  for (std::size_t k = 0; k < count; ++k) {
    if (values.isNull(k)) {
      column.appendNull();
      continue;
    }
    switch (values.type) {
      case ScalarType::Integer: {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, values.integer(k));
        column.appendCell(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
        break;
      }
      case ScalarType::Real:
        column.appendCell(realText(values.real(k)));
        break;
      case ScalarType::Text:
        column.appendCell(values.textAt(k));
        break;
      case ScalarType::Null:
        column.appendNull();
        break;
    }
  }
  return column;
}

// Each number of column through make (a text of a double), NULL kept; a cell that does not
// read as a number, in a table built past the checks, stays as it is.
template <typename Make>
Attribute numbersAs(const Attribute& column, Make make) {
  Attribute made(column.getName(), column.getType(), false);
  const CellView cells = column.cells();
  made.reserve(static_cast<int>(cells.size()));
  for (std::size_t row = 0; row < cells.size(); ++row) {
    if (cells.isNull(row)) {
      made.appendNull();
    } else if (const auto value = parseReal(cells[row])) {
      made.appendCell(make(*value));
    } else {
      made.appendCell(cells[row]);
    }
  }
  return made;
}

// The exact keys (exactKey) of a REAL column's values.
Attribute exactKeysOf(const Attribute& column) { return numbersAs(column, exactKey); }

// A column of numbers, INTEGER and REAL texts mixed, as REAL texts: each the nearest double.
Attribute realTextsOf(const Attribute& column) { return numbersAs(column, realText); }

class Runner {
 public:
  explicit Runner(std::vector<plan::NodeStats>* stats) : stats_(stats) {}

  Result run(const Node& node) {
    if (!stats_) return step(node);
    const std::size_t at = stats_->size();
    stats_->emplace_back();
    const auto start = std::chrono::steady_clock::now();
    Result result = step(node);
    const auto end = std::chrono::steady_clock::now();
    (*stats_)[at].rows = static_cast<std::int64_t>(rowCountOf(result.table()));
    (*stats_)[at].milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
    return result;
  }

 private:
  Result step(const Node& node) {
    switch (node.kind) {
      case Node::Kind::Scan:
        return Result::borrow(*node.table);
      case Node::Kind::Select: {
        const Result input = run(node.inputs[0]);
        const std::vector<std::size_t> rows = matchingRows(input.table(), node.predicate);
        return Result::own(selectRows(input.table(), rows, node.name));
      }
      case Node::Kind::Project:
        return project(node);
      case Node::Kind::Rename:
        return run(node.inputs[0]);
      case Node::Kind::Distinct: {
        const Result input = run(node.inputs[0]);
        return Result::own(distinctRows(input.table(), node.name));
      }
      case Node::Kind::Group:
        return group(node);
      case Node::Kind::Sort:
        return sort(node);
      case Node::Kind::Limit:
        return limit(node);
      case Node::Kind::Union:
      case Node::Kind::Minus:
      case Node::Kind::Intersect:
      case Node::Kind::Cross:
      case Node::Kind::Join:
        return binary(node);
      case Node::Kind::Divide:
        return divide(node);
    }
    throw ExecutionError{"unknown operator in the plan", node.where};
  }

  Result project(const Node& node) {
    const Result input = run(node.inputs[0]);
    const Relation& table = input.table();
    const Selection all = allRows(table);
    std::vector<Attribute> columns;
    columns.reserve(node.values.size());
    for (std::size_t i = 0; i < node.values.size(); ++i) {
      const plan::Scalar& value = node.values[i];
      if (value.kind == plan::Scalar::Kind::Column) {
        columns.push_back(table.columns()[value.column]);
        continue;
      }
      columns.push_back(columnOf(detail::evaluate(value, table, all), all.size(),
                                 node.columns[i].name, plan::resultTypeText(node.columns[i])));
    }
    return Result::own(Relation(node.name, std::move(columns)));
  }

  Result binary(const Node& node) {
    const Result left = run(node.inputs[0]);
    const Result right = run(node.inputs[1]);
    if (!node.exactColumns.empty()) return exactBinary(node, left.table(), right.table());
    switch (node.kind) {
      case Node::Kind::Union:
        return Result::own(unionRows(left.table(), right.table(), node.name));
      case Node::Kind::Minus:
        return Result::own(minusRows(left.table(), right.table(), node.name));
      case Node::Kind::Intersect:
        return Result::own(intersectRows(left.table(), right.table(), node.name));
      case Node::Kind::Cross:
        return Result::own(crossRows(left.table(), right.table(), node.name));
      default:
        return Result::own(joinRows(left.table(), right.table(), node.joinKeys, node.name));
    }
  }

  // The views rows are matched by, one per (left, right) column pair: the columns' own
  // cells, except that where a pair's position is in exactColumns the REAL side's cells give
  // way to their exact keys, which are made into made.
  static void matchViews(const Node& node, const Relation& left, const Relation& right,
                         const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                         std::vector<Attribute>& made, std::vector<CellView>& leftKeys,
                         std::vector<CellView>& rightKeys) {
    made.reserve(node.exactColumns.size());  // the views see these columns: they must not move
    const auto keyOf = [&](const Relation& side, std::size_t sideIndex, std::size_t column) {
      const plan::Column& type = node.inputs[sideIndex].columns[column];
      if (type.type.kind != ColumnType::Kind::Real) return side.columns()[column].cells();
      made.push_back(exactKeysOf(side.columns()[column]));
      return made.back().cells();
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const bool exact = std::find(node.exactColumns.begin(), node.exactColumns.end(), i) !=
                         node.exactColumns.end();
      const auto [a, b] = pairs[i];
      leftKeys.push_back(exact ? keyOf(left, 0, a) : left.columns()[a].cells());
      rightKeys.push_back(exact ? keyOf(right, 1, b) : right.columns()[b].cells());
    }
  }

  // A set operator or join where INTEGER columns meet REAL ones: the REAL side's cells are
  // matched through their exact keys, and a set operator's result column is REAL throughout.
  static Result exactBinary(const Node& node, const Relation& left, const Relation& right) {
    const bool join = node.kind == Node::Kind::Join;
    std::vector<std::pair<std::size_t, std::size_t>> pairs = node.joinKeys;
    if (!join) {
      for (std::size_t i = 0; i < node.columns.size(); ++i) pairs.emplace_back(i, i);
    }
    std::vector<Attribute> made;
    std::vector<CellView> leftKeys;
    std::vector<CellView> rightKeys;
    matchViews(node, left, right, pairs, made, leftKeys, rightKeys);
    if (join) {
      return Result::own(joinRows(left, right, node.joinKeys, leftKeys, rightKeys, node.name));
    }
    Relation result = node.kind == Node::Kind::Union
                          ? unionRows(left, right, leftKeys, rightKeys, node.name)
                      : node.kind == Node::Kind::Minus
                          ? minusRows(left, right, leftKeys, rightKeys, node.name)
                          : intersectRows(left, right, leftKeys, rightKeys, node.name);
    std::vector<Attribute> columns = std::move(result).getAttributes();
    for (const std::size_t column : node.exactColumns)
      columns[column] = realTextsOf(columns[column]);
    return Result::own(Relation(node.name, std::move(columns)));
  }

  Result divide(const Node& node) {
    const Result dividend = run(node.inputs[0]);
    const Result divisor = run(node.inputs[1]);
    std::vector<Attribute> made;
    std::vector<CellView> dividendKeys;
    std::vector<CellView> divisorKeys;
    matchViews(node, dividend.table(), divisor.table(), node.joinKeys, made, dividendKeys,
               divisorKeys);
    return Result::own(divideRows(dividend.table(), divisor.table(), node.groups, dividendKeys,
                                  divisorKeys, node.name));
  }

  Result limit(const Node& node) {
    const Result input = run(node.inputs[0]);
    const std::size_t rows = rowCountOf(input.table());
    const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(node.skip, rows));
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(node.count, rows - skip));
    std::vector<std::size_t> kept(count);
    std::iota(kept.begin(), kept.end(), skip);
    return Result::own(gatherRows(input.table(), kept, node.name));
  }

  Result sort(const Node& node);
  Result group(const Node& node);

  std::vector<plan::NodeStats>* stats_;
};

Result Runner::sort(const Node& node) {
  const Result input = run(node.inputs[0]);
  const Relation& table = input.table();
  const std::size_t rows = rowCountOf(table);
  const Selection all = allRows(table);
  std::size_t wanted = rows;
  if (node.keep) wanted = static_cast<std::size_t>(std::min<std::int64_t>(*node.keep, rows));
  if (node.keep && node.keys.size() == 1) {
    const plan::Scalar column = columnScalar(node, node.keys[0].column);
    if (column.type != ScalarType::Text) {
      const std::vector<std::size_t> order = detail::firstRowsOfColumn(
          column, table.columns()[column.column].cells(), node.keys[0].descending, wanted);
      return Result::own(gatherRows(table, order, node.name));
    }
  }
  std::vector<detail::SortKeyValues> keys;
  for (const plan::SortKey& key : node.keys) {
    const plan::Scalar column = columnScalar(node, key.column);
    keys.push_back(
        detail::SortKeyValues{column.type, key.descending, detail::evaluate(column, table, all)});
  }
  const std::vector<std::size_t> order = detail::sortedRows(keys, rows, wanted);
  return Result::own(gatherRows(table, order, node.name));
}

Result Runner::group(const Node& node) {
  const Result input = run(node.inputs[0]);
  return Result::own(detail::groupRows(node, input.table()));
}

}  // namespace

Result Result::borrow(const Relation& stored) {
  Result result;
  result.table_ = &stored;
  return result;
}

Result Result::own(Relation built) {
  Result result;
  result.owned_ = std::make_unique<Relation>(std::move(built));
  result.table_ = result.owned_.get();
  return result;
}

Relation Result::release(std::string name) && {
  std::vector<Attribute> columns =
      owned_ ? std::move(*owned_).getAttributes() : std::vector<Attribute>(table_->columns());
  for (Attribute& column : columns) {
    column.setKey(false);
    if (auto type = parseType(column.getType()); type && type->notNull) {
      type->notNull = false;
      column.setType(typeText(*type));
    }
  }
  return Relation(std::move(name), std::move(columns));
}

Result execute(const Node& plan, std::vector<plan::NodeStats>* stats) {
  Runner runner(stats);
  Result result = runner.run(plan);
  // Only a table read as it is stays borrowed: under any other operator its stored types
  // (NOT NULL, a key) are not the result's.
  if (result.borrows() && plan.kind == Node::Kind::Scan) return result;
  std::vector<Attribute> columns = std::move(result).release(plan.name).getAttributes();
  for (std::size_t i = 0; i < columns.size() && i < plan.columns.size(); ++i) {
    columns[i].setName(plan.columns[i].name);
    columns[i].setType(plan::resultTypeText(plan.columns[i]));
  }
  return Result::own(Relation(plan.name, std::move(columns)));
}

std::vector<std::size_t> matchingRows(const Relation& table, const plan::Predicate& predicate) {
  std::vector<std::size_t> direct;
  if (detail::directRows(predicate, table, direct)) return direct;
  const detail::Truth truth = detail::truth(predicate, table, allRows(table));
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < truth.size(); ++row) {
    if (truth[row] == detail::kTrue) rows.push_back(row);
  }
  return rows;
}

Attribute computedColumn(const Relation& table, const plan::Scalar& scalar,
                         const std::vector<std::size_t>& rows) {
  const Selection selection{rows.size(), &rows};
  const Values values = detail::evaluate(scalar, table, selection);
  return columnOf(values, rows.size(), {}, {});
}

}  // namespace reldb
