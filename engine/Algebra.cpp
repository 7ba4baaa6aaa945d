#include "engine/Algebra.h"

#include <cassert>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/RowIndex.h"
#include "engine/Types.h"
#include "engine/UnionRows.h"

namespace reldb {

namespace {

// One flag per row of the input: 1 when the row satisfies the condition evaluated so far.
using Mask = std::vector<unsigned char>;

std::size_t rowCountOf(const Relation& table) { return static_cast<std::size_t>(table.rowCount()); }

template <typename T>
bool holds(CompareOp op, const T& left, const T& right) {
  switch (op) {
    case CompareOp::Equal:
      return left == right;
    case CompareOp::NotEqual:
      return left != right;
    case CompareOp::Less:
      return left < right;
    case CompareOp::LessEqual:
      return left <= right;
    case CompareOp::Greater:
      return left > right;
    case CompareOp::GreaterEqual:
      return left >= right;
  }
  return false;
}

// The operator that gives the same answer with its sides exchanged.
CompareOp mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::Less:
      return CompareOp::Greater;
    case CompareOp::LessEqual:
      return CompareOp::GreaterEqual;
    case CompareOp::Greater:
      return CompareOp::Less;
    case CompareOp::GreaterEqual:
      return CompareOp::LessEqual;
    default:
      return op;
  }
}

// A number side that does not read as one satisfies no comparison.
bool holdsNumeric(CompareOp op, std::string_view left, std::string_view right) {
  const std::optional<std::int64_t> a = parseInteger(left);
  const std::optional<std::int64_t> b = parseInteger(right);
  return a && b && holds(op, *a, *b);
}

// column op literal, scanning the column once; the loop is chosen once per comparison.
void compareWithLiteral(const Attribute& column, CompareOp op, std::string_view literal,
                        bool numeric, Mask& mask) {
  const auto& cells = column.cells();
  const std::size_t rows = mask.size();
  assert(cells.size() >= rows);
  if (numeric) {
    const std::optional<std::int64_t> bound = parseInteger(literal);
    if (!bound) return;
    for (std::size_t row = 0; row < rows; ++row) {
      const std::optional<std::int64_t> value = parseInteger(std::string_view(cells[row]));
      mask[row] = value && holds(op, *value, *bound);
    }
  } else if (op == CompareOp::Equal || op == CompareOp::NotEqual) {
    const bool wanted = op == CompareOp::Equal;
    for (std::size_t row = 0; row < rows; ++row) {
      mask[row] = (std::string_view(cells[row]) == literal) == wanted;
    }
  } else {
    for (std::size_t row = 0; row < rows; ++row) {
      mask[row] = holds(op, std::string_view(cells[row]), literal);
    }
  }
}

void compareColumns(const Attribute& left, CompareOp op, const Attribute& right, bool numeric,
                    Mask& mask) {
  const auto& leftCells = left.cells();
  const auto& rightCells = right.cells();
  for (std::size_t row = 0; row < mask.size(); ++row) {
    const std::string_view a = leftCells[row];
    const std::string_view b = rightCells[row];
    mask[row] = numeric ? holdsNumeric(op, a, b) : holds(op, a, b);
  }
}

Mask evaluate(const Relation& table, const Predicate& condition);

Mask compare(const Relation& table, const Predicate& condition) {
  const std::size_t rows = rowCountOf(table);
  const auto& columns = table.columns();
  const Operand& left = condition.left;
  const Operand& right = condition.right;
  assert(!left.isColumn || left.column < columns.size());
  assert(!right.isColumn || right.column < columns.size());
  Mask mask(rows, 0);
  if (left.isColumn && right.isColumn) {
    compareColumns(columns[left.column], condition.op, columns[right.column], condition.numeric,
                   mask);
  } else if (left.isColumn) {
    compareWithLiteral(columns[left.column], condition.op, right.literal, condition.numeric, mask);
  } else if (right.isColumn) {
    compareWithLiteral(columns[right.column], mirrored(condition.op), left.literal,
                       condition.numeric, mask);
  } else {
    const bool all = condition.numeric ? holdsNumeric(condition.op, left.literal, right.literal)
                                       : holds(condition.op, std::string_view(left.literal),
                                               std::string_view(right.literal));
    if (all) mask.assign(rows, 1);
  }
  return mask;
}

Mask evaluate(const Relation& table, const Predicate& condition) {
  switch (condition.kind) {
    case Predicate::Kind::Compare:
      return compare(table, condition);
    case Predicate::Kind::Not: {
      assert(condition.children.size() == 1);
      Mask mask = evaluate(table, condition.children.front());
      for (unsigned char& flag : mask) flag = !flag;
      return mask;
    }
    case Predicate::Kind::And:
    case Predicate::Kind::Or: {
      assert(!condition.children.empty());
      const bool isAnd = condition.kind == Predicate::Kind::And;
      Mask mask = evaluate(table, condition.children.front());
      for (std::size_t k = 1; k < condition.children.size(); ++k) {
        const Mask other = evaluate(table, condition.children[k]);
        for (std::size_t row = 0; row < mask.size(); ++row) {
          mask[row] = isAnd ? (mask[row] & other[row]) : (mask[row] | other[row]);
        }
      }
      return mask;
    }
  }
  return Mask(rowCountOf(table), 0);
}

// An empty column with the name, type text and key flag of column.
Attribute shapeOf(const Attribute& column) {
  return Attribute(column.getName(), column.getType(), column.isKey());
}

// Appends the cells of source at rows to target.
void appendAt(Attribute& target, const Attribute& source, const std::vector<std::size_t>& rows) {
  const auto& cells = source.cells();
  for (const std::size_t row : rows) target.appendCell(std::string_view(cells[row]));
}

int asCount(std::size_t n) { return static_cast<int>(n); }

}  // namespace

std::vector<std::size_t> matchingRows(const Relation& table, const Predicate& condition) {
  const Mask mask = evaluate(table, condition);
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < mask.size(); ++row) {
    if (mask[row]) rows.push_back(row);
  }
  return rows;
}

Relation select(const Relation& table, const Predicate& condition, std::string name) {
  return gatherRows(table, matchingRows(table, condition), std::move(name));
}

Relation project(const Relation& table, const std::vector<std::size_t>& columns, std::string name) {
  std::vector<Attribute> result;
  result.reserve(columns.size());
  for (const std::size_t column : columns) {
    assert(column < table.columns().size());
    result.push_back(table.columns()[column]);
  }
  return Relation(std::move(name), std::move(result));
}

Relation gatherRows(const Relation& table, const std::vector<std::size_t>& rows, std::string name) {
  std::vector<Attribute> result;
  result.reserve(table.columns().size());
  for (const Attribute& column : table.columns()) result.push_back(column.gather(rows));
  return Relation(std::move(name), std::move(result));
}

Relation unionRows(const Relation& first, const Relation& second, std::string name) {
  assert(first.columns().size() == second.columns().size());
  const detail::RowReader firstRows(first);
  const detail::RowReader secondRows(second);
  const std::vector<std::size_t> missing = detail::rowsToAdd(firstRows, secondRows);
  std::vector<Attribute> result;
  result.reserve(first.columns().size());
  for (std::size_t k = 0; k < first.columns().size(); ++k) {
    const Attribute& column = first.columns()[k];
    Attribute merged = shapeOf(column);
    merged.reserve(column.getSize() + asCount(missing.size()));
    merged.appendCells(column);
    appendAt(merged, second.columns()[k], missing);
    result.push_back(std::move(merged));
  }
  return Relation(std::move(name), std::move(result));
}

Relation minusRows(const Relation& first, const Relation& second, std::string name) {
  assert(first.columns().size() == second.columns().size());
  const std::vector<std::size_t> kept =
      detail::rowsFoundIn(detail::RowReader(first), detail::RowReader(second), false);
  return gatherRows(first, kept, std::move(name));
}

Relation intersectRows(const Relation& first, const Relation& second, std::string name) {
  assert(first.columns().size() == second.columns().size());
  const std::vector<std::size_t> kept =
      detail::rowsFoundIn(detail::RowReader(first), detail::RowReader(second), true);
  return gatherRows(first, kept, std::move(name));
}

Relation distinctRows(const Relation& table, std::string name) {
  const detail::RowReader rows(table);
  std::vector<std::size_t> kept;
  {
    detail::RowIndex index(rows.rowCount());
    index.insertAll(rows, [&](std::size_t row) { kept.push_back(row); });
  }
  return gatherRows(table, kept, std::move(name));
}

Relation crossRows(const Relation& first, const Relation& second, std::string name) {
  const std::size_t firstCount = rowCountOf(first);
  const std::size_t secondCount = rowCountOf(second);
  const int total = asCount(firstCount * secondCount);
  std::vector<Attribute> result;
  result.reserve(first.columns().size() + second.columns().size());
  for (const Attribute& column : first.columns()) {
    Attribute repeated = shapeOf(column);
    repeated.reserve(total);
    const auto& cells = column.cells();
    for (std::size_t i = 0; i < firstCount; ++i) {
      const std::string_view cell = cells[i];
      for (std::size_t j = 0; j < secondCount; ++j) repeated.appendCell(cell);
    }
    result.push_back(std::move(repeated));
  }
  for (const Attribute& column : second.columns()) {
    Attribute repeated = shapeOf(column);
    repeated.reserve(total);
    const auto& cells = column.cells();
    for (std::size_t i = 0; i < firstCount; ++i) {
      for (std::size_t j = 0; j < secondCount; ++j) repeated.appendCell(std::string_view(cells[j]));
    }
    result.push_back(std::move(repeated));
  }
  return Relation(std::move(name), std::move(result));
}

Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys, std::string name) {
  assert(!keys.empty());
  std::vector<std::size_t> firstKeys;
  std::vector<std::size_t> secondKeys;
  std::vector<bool> inKey(second.columns().size(), false);
  for (const auto& [a, b] : keys) {
    firstKeys.push_back(a);
    secondKeys.push_back(b);
    inKey[b] = true;
  }

  // The rows of second grouped by key: the index holds the first row of every group, and
  // next links each row to the following row of its group, in second's order.
  constexpr std::size_t kEnd = detail::RowIndex::kNone;
  const detail::RowReader secondRows(second, secondKeys);
  const detail::RowReader firstRows(first, firstKeys);
  std::vector<std::size_t> leftRows;
  std::vector<std::size_t> rightRows;
  {
    std::vector<std::uint32_t> next(secondRows.rowCount(), UINT32_MAX);
    detail::RowIndex index(secondRows.rowCount());
    index.insertAllReplacing(secondRows, [&](std::size_t row, std::size_t held) {
      next[row] = static_cast<std::uint32_t>(held);
    });
    index.findAll(firstRows, [&](std::size_t row, std::size_t held) {
      for (std::size_t match = held; match != kEnd;
           match = next[match] == UINT32_MAX ? kEnd : next[match]) {
        leftRows.push_back(row);
        rightRows.push_back(match);
      }
    });
  }

  std::vector<Attribute> result;
  result.reserve(first.columns().size() + second.columns().size());
  for (const Attribute& column : first.columns()) result.push_back(column.gather(leftRows));
  for (std::size_t k = 0; k < second.columns().size(); ++k) {
    if (!inKey[k]) result.push_back(second.columns()[k].gather(rightRows));
  }
  return Relation(std::move(name), std::move(result));
}

}  // namespace reldb
