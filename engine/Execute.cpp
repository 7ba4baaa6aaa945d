#include "engine/Execute.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/Algebra.h"
#include "engine/Group.h"
#include "engine/Interrupt.h"
#include "engine/Join.h"
#include "engine/Parallel.h"
#include "engine/RowHashSet.h"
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
  if (values.type == ScalarType::Integer || values.type == ScalarType::Real) {
    // Numbers stay words; their texts are written if a reader asks for them.
    const bool integers = values.type == ScalarType::Integer;
    std::vector<std::uint64_t> words(count);
    std::vector<unsigned char> nulls;
    if (!values.nulls.empty()) nulls.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
      if (values.isNull(k)) {
        nulls[k] = 1;
      } else if (integers) {
        words[k] = static_cast<std::uint64_t>(values.integer(k));
      } else {
        const double value = values.real(k);
        words[k] = std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
      }
    }
    return Attribute::ofNumbers(std::move(name), std::move(type), false,
                                integers ? integerCodec() : realCodec(), std::move(words), nulls);
  }
  // Texts, or a bare NULL's type: every value a text or NULL.
  Attribute column(std::move(name), std::move(type), false);
  column.reserve(static_cast<int>(count));
  for (std::size_t k = 0; k < count; ++k) {
    if (values.isNull(k)) {
      column.appendNull();
    } else {
      column.appendCell(values.textAt(k));
    }
  }
  return column;
}

// The values of consecutive blocks as one, count in all, each block's own (a constant's one
// value spread over its rows, borrowed words copied).
Values concatenatedValues(const std::vector<Values>& blocks, std::size_t count) {
  Values whole;
  whole.type = ScalarType::Null;
  for (const Values& block : blocks) {
    if (block.type != ScalarType::Null) whole.type = block.type;
  }
  const bool anyNull = std::any_of(blocks.begin(), blocks.end(), [](const Values& block) {
    return block.type == ScalarType::Null || !block.nulls.empty();
  });
  if (whole.type == ScalarType::Null) {
    whole.constant = true;
    return whole;
  }
  if (anyNull) whole.nulls.assign(count, 0);
  if (whole.type == ScalarType::Integer) whole.ints.resize(count);
  if (whole.type == ScalarType::Real) whole.reals.resize(count);
  if (whole.type == ScalarType::Text) whole.texts.resize(count);
  const std::size_t rows = parallel::blockRows();
  parallel::forEach(blocks.size(), [&](std::size_t b) {
    const Values& block = blocks[b];
    const std::size_t first = b * rows;
    const std::size_t size = std::min(count - first, rows);
    for (std::size_t k = 0; k < size; ++k) {
      if (block.isNull(k)) {
        whole.nulls[first + k] = 1;
      } else if (whole.type == ScalarType::Integer) {
        whole.ints[first + k] = block.integer(k);
      } else if (whole.type == ScalarType::Real) {
        whole.reals[first + k] = block.real(k);
      } else {
        whole.texts[first + k] = block.textAt(k);
      }
    }
  });
  return whole;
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

// table with each column at positions, where INTEGER met REAL, made REAL texts.
Relation realColumns(Relation table, const std::vector<std::size_t>& positions) {
  std::string name = table.getTableName();
  std::vector<Attribute> columns = std::move(table).getAttributes();
  for (const std::size_t column : positions) columns[column] = realTextsOf(columns[column]);
  return Relation(std::move(name), std::move(columns));
}

// The rows of a UNION's result, kept from one UNION of a chain to the next so that each adds
// its right operand's new rows to the result in place: a chain of n UNIONs of small operands
// costs about n, where each UNION on its own would read the whole result again.
class UnionInPlace {
 public:
  bool active() const noexcept { return active_; }
  void reset() noexcept {
    active_ = false;
    rows_.clear();
  }

  // Appends to table, which becomes name, the rows of right that equal no row of it and no
  // earlier row of right: what unionRows gives.
  // REQUIRES: table has columns, right as many; table is the one of the last call, if active
  void add(Relation& table, const Relation& right, std::string name) {
    const ::detail::RowReader held(table);
    const ::detail::RowReader more(right);
    const std::size_t rows = rowCountOf(table);
    if (!active_) {
      std::vector<std::uint64_t> hashes(rows);
      if (rows > 0) held.hashRows(0, rows, false, hashes.data());
      rows_.reserve(rows);
      for (std::size_t row = 0; row < rows; ++row) {
        const bool seen =
            rows_.find(hashes[row], [&](std::size_t other) { return held.equal(other, held, row); })
                .has_value();
        if (!seen) rows_.insert(hashes[row], row);
      }
      active_ = true;
    }
    const std::size_t count = rowCountOf(right);
    std::vector<std::uint64_t> hashes(count);
    if (count > 0) more.hashRows(0, count, false, hashes.data());
    std::vector<std::size_t> added;
    for (std::size_t row = 0; row < count; ++row) {
      const bool seen = rows_
                            .find(hashes[row],
                                  [&](std::size_t other) {
                                    return other < rows
                                               ? held.equal(other, more, row)
                                               : more.equal(added[other - rows], more, row);
                                  })
                            .has_value();
      if (seen) continue;
      rows_.insert(hashes[row], rows + added.size());
      added.push_back(row);
    }
    std::vector<Attribute> columns = std::move(table).getAttributes();
    for (std::size_t k = 0; k < columns.size(); ++k) {
      columns[k].appendCells(right.columns()[k], added);
    }
    table = Relation(std::move(name), std::move(columns));
  }

 private:
  RowHashSet rows_;
  bool active_ = false;
};

class Runner {
 public:
  explicit Runner(std::vector<plan::NodeStats>* stats) : stats_(stats) {}

  Result run(const Node& node) {
    if (node.inputs.size() != 2) return measured(node);
    // A chain is a left spine as long as it is: run from its foot up in a loop, each operator
    // after its right operand, its figures in the places a recursion would give them.
    std::vector<const Node*> spine;
    const Node* foot = &plan::binarySpine(node, spine);
    const std::size_t first = stats_ ? stats_->size() : 0;
    if (stats_) stats_->resize(first + spine.size());
    const auto start = std::chrono::steady_clock::now();
    Result left = measured(*foot);
    UnionInPlace unions;
    const auto inPlace = [](const Node& at) {
      return at.kind == Node::Kind::Union && at.exactColumns.empty() && !at.columns.empty();
    };
    const auto step = [&](std::size_t i, const Result& right) {
      const Node& at = *spine[i];
      // Only a UNION whose result the next one takes keeps the index of its rows.
      if (inPlace(at) && left.built() && (unions.active() || (i > 0 && inPlace(*spine[i - 1])))) {
        unions.add(*left.built(), right.table(), at.name);
        return;
      }
      unions.reset();
      left = combined(at, left, right);
    };
    for (std::size_t i = spine.size(); i-- > 0;) {
      const Node& at = *spine[i];
      const Result right = run(at.inputs[1]);
      checkInterrupt();
      if (!stats_) {
        step(i, right);
        continue;
      }
      const parallel::ThreadCount threads;
      step(i, right);
      plan::NodeStats& figures = (*stats_)[first + i];
      figures.threads = threads.threads();
      figures.rows = static_cast<std::int64_t>(rowCountOf(left.table()));
      figures.milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    }
    return left;
  }

 private:
  Result measured(const Node& node) {
    checkInterrupt();
    if (!stats_) return step(node);
    const std::size_t at = stats_->size();
    stats_->emplace_back();
    const auto start = std::chrono::steady_clock::now();
    const parallel::ThreadCount threads;
    Result result = step(node);
    const auto end = std::chrono::steady_clock::now();
    (*stats_)[at].threads = threads.threads();
    (*stats_)[at].rows = static_cast<std::int64_t>(rowCountOf(result.table()));
    (*stats_)[at].milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
    return result;
  }

  // A node of one input or none.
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
      default:
        break;
    }
    throw ExecutionError{"unknown operator in the plan", node.where};
  }

  // A node of two inputs over their results.
  static Result combined(const Node& node, const Result& left, const Result& right) {
    switch (node.kind) {
      case Node::Kind::Join:
        if (!node.theta) return binary(node, left, right);
        return joined(node, left, right);
      case Node::Kind::LeftJoin:
      case Node::Kind::RightJoin:
      case Node::Kind::FullJoin:
      case Node::Kind::Semijoin:
      case Node::Kind::Antijoin:
        return joined(node, left, right);
      case Node::Kind::Divide:
        return divide(node, left, right);
      default:
        return binary(node, left, right);
    }
  }

  Result project(const Node& node) {
    const Result input = run(node.inputs[0]);
    const Relation& table = input.table();
    std::vector<Attribute> columns;
    columns.reserve(node.values.size());
    for (std::size_t i = 0; i < node.values.size(); ++i) {
      const plan::Scalar& value = node.values[i];
      if (value.kind == plan::Scalar::Kind::Column) {
        columns.push_back(table.columns()[value.column]);
        continue;
      }
      columns.push_back(
          computed(value, table, node.columns[i].name, plan::resultTypeText(node.columns[i])));
    }
    return Result::own(Relation(node.name, std::move(columns)));
  }

  // The column of value's values for every row of table, its blocks of rows computed in
  // parallel when it has enough of them.
  static Attribute computed(const plan::Scalar& value, const Relation& table, std::string name,
                            std::string type) {
    const Selection all = allRows(table);
    if (!parallel::splits(all.size())) {
      return columnOf(detail::evaluate(value, table, all), all.size(), std::move(name),
                      std::move(type));
    }
    std::vector<Values> blocks;
    try {
      blocks = parallel::blockResults<Values>(all.size(), [&](std::size_t first, std::size_t last) {
        return detail::evaluate(value, table, Selection{last - first, nullptr, first});
      });
    } catch (const ExecutionError&) {
      checkInterrupt();  // a stop is no error to look for on one thread
      // The error one thread meets first, which a block's may not be.
      return columnOf(detail::evaluate(value, table, all), all.size(), std::move(name),
                      std::move(type));
    }
    return columnOf(concatenatedValues(blocks, all.size()), all.size(), std::move(name),
                    std::move(type));
  }

  static Result binary(const Node& node, const Result& left, const Result& right) {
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
        return Result::own(joinRows(left.table(), right.table(), node.joinKeys, node.name,
                                    detail::integerKeyed(node)));
    }
  }

  // The views rows are matched by, one per key pair of a join or DIVIDE (one per column of a set
  // operator): the cells, or where INTEGER meets REAL the REAL side's exact keys, which are
  // kept in made.
  struct KeyViews {
    std::vector<CellView> left;
    std::vector<CellView> right;
    std::vector<Attribute> made;  // the exact keys the views see, where they were made
  };
  static KeyViews keyViews(const Node& node, const Relation& left, const Relation& right) {
    KeyViews views;
    std::vector<Attribute>& made = views.made;
    made.reserve(node.exactColumns.size());
    const bool join = node.kind != Node::Kind::Union && node.kind != Node::Kind::Minus &&
                      node.kind != Node::Kind::Intersect;
    const auto keyOf = [&](const Relation& side, std::size_t sideIndex, std::size_t column) {
      const plan::Column& type = node.inputs[sideIndex].columns[column];
      if (type.type.kind != ColumnType::Kind::Real) return side.columns()[column].cells();
      made.push_back(exactKeysOf(side.columns()[column]));
      return made.back().cells();
    };
    const std::size_t pairs = join ? node.joinKeys.size() : node.columns.size();
    for (std::size_t i = 0; i < pairs; ++i) {
      const bool exact = std::find(node.exactColumns.begin(), node.exactColumns.end(), i) !=
                         node.exactColumns.end();
      const std::size_t a = join ? node.joinKeys[i].first : i;
      const std::size_t b = join ? node.joinKeys[i].second : i;
      views.left.push_back(exact ? keyOf(left, 0, a) : left.columns()[a].cells());
      views.right.push_back(exact ? keyOf(right, 1, b) : right.columns()[b].cells());
    }
    return views;
  }

  // A set operator or join where INTEGER columns meet REAL ones: the REAL side's cells are
  // matched through their exact keys, and a set operator's result column is REAL throughout.
  static Result exactBinary(const Node& node, const Relation& left, const Relation& right) {
    const KeyViews keys = keyViews(node, left, right);
    if (node.kind == Node::Kind::Join) {
      return Result::own(joinRows(left, right, node.joinKeys, keys.left, keys.right, node.name));
    }
    Relation result = node.kind == Node::Kind::Union
                          ? unionRows(left, right, keys.left, keys.right, node.name)
                      : node.kind == Node::Kind::Minus
                          ? minusRows(left, right, keys.left, keys.right, node.name)
                          : intersectRows(left, right, keys.left, keys.right, node.name);
    return Result::own(realColumns(std::move(result), node.exactColumns));
  }

  // A join ON a condition, an outer join, SEMIJOIN or ANTIJOIN. Where a natural outer join's
  // shared column takes right's REAL values beside left's INTEGER ones, it is REAL throughout.
  static Result joined(const Node& node, const Result& left, const Result& right) {
    const KeyViews keys = keyViews(node, left.table(), right.table());
    Relation result = detail::joinResult(node, left.table(), right.table(), keys.left, keys.right);
    if (node.theta || node.exactColumns.empty() ||
        (node.kind != Node::Kind::RightJoin && node.kind != Node::Kind::FullJoin)) {
      return Result::own(std::move(result));
    }
    std::vector<std::size_t> shared;
    for (const std::size_t pair : node.exactColumns) shared.push_back(node.joinKeys[pair].first);
    return Result::own(realColumns(std::move(result), shared));
  }

  static Result divide(const Node& node, const Result& dividend, const Result& divisor) {
    const KeyViews keys = keyViews(node, dividend.table(), divisor.table());
    return Result::own(divideRows(dividend.table(), divisor.table(), node.groups, node.joinKeys,
                                  keys.left, keys.right, node.name));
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
          column, table.columns()[column.column], node.keys[0].descending, wanted);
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

namespace {

// The rows of [first, last) of table for which predicate is true, ascending.
std::vector<std::size_t> matchingIn(const Relation& table, const plan::Predicate& predicate,
                                    std::size_t first, std::size_t last) {
  std::vector<std::size_t> direct;
  if (detail::directRows(predicate, table, first, last, direct)) return direct;
  const detail::Truth truth =
      detail::truth(predicate, table, Selection{last - first, nullptr, first});
  // Every row written, the count advanced only past true ones: no branch to mispredict.
  const auto count =
      static_cast<std::size_t>(std::count(truth.begin(), truth.end(), detail::kTrue));
  std::vector<std::size_t> rows(count + 1);
  std::size_t kept = 0;
  for (std::size_t row = 0; row < truth.size(); ++row) {
    rows[kept] = first + row;
    kept += truth[row] == detail::kTrue ? 1 : 0;
  }
  rows.resize(kept);
  return rows;
}

}  // namespace

std::vector<std::size_t> matchingRows(const Relation& table, const plan::Predicate& predicate) {
  const std::size_t rows = rowCountOf(table);
  if (!parallel::splits(rows)) return matchingIn(table, predicate, 0, rows);
  std::vector<std::vector<std::size_t>> blocks;
  try {
    blocks = parallel::blockResults<std::vector<std::size_t>>(
        rows, [&](std::size_t first, std::size_t last) {
          return matchingIn(table, predicate, first, last);
        });
  } catch (const ExecutionError&) {
    checkInterrupt();  // a stop is no error to look for on one thread
    // The error one thread meets first, which a block's may not be.
    return matchingIn(table, predicate, 0, rows);
  }
  return parallel::concatenated(blocks);
}

Attribute computedColumn(const Relation& table, const plan::Scalar& scalar,
                         const std::vector<std::size_t>& rows) {
  const Selection selection{rows.size(), &rows};
  const Values values = detail::evaluate(scalar, table, selection);
  return columnOf(values, rows.size(), {}, {});
}

Relation keepingNumbers(Relation table) {
  std::string name = table.getTableName();
  std::vector<Attribute> columns = std::move(table).getAttributes();
  for (Attribute& column : columns) {
    const auto type = parseType(column.getType());
    if (const NumberCodec* codec = type ? codecOf(*type) : nullptr) column.keepNumbers(*codec);
  }
  return Relation(std::move(name), std::move(columns));
}

}  // namespace reldb
