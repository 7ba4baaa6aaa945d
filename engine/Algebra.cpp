#include "engine/Algebra.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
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

// Calls visit with the comparison of op as a function object, so that a scan is compiled
// once per operator and chooses its loop once per comparison, not once per row.
template <typename Visit>
void withOperator(CompareOp op, Visit&& visit) {
  switch (op) {
    case CompareOp::Equal:
      return visit(std::equal_to<>());
    case CompareOp::NotEqual:
      return visit(std::not_equal_to<>());
    case CompareOp::Less:
      return visit(std::less<>());
    case CompareOp::LessEqual:
      return visit(std::less_equal<>());
    case CompareOp::Greater:
      return visit(std::greater<>());
    case CompareOp::GreaterEqual:
      return visit(std::greater_equal<>());
  }
}

// Calls hit(row), ascending, for every row below rows whose cell equals literal. Each block
// of rows takes two passes: the first keeps, without a branch, the rows whose cell has the
// literal's length, reading only offsets, and asks for their bytes; the second, run after the
// first pass of the next block, compares the bytes of those rows alone, by then in the cache.
// A branch per row on the length would be mispredicted about as often as lengths match.
template <typename Hit>
void scanEqual(const CellView cells, std::string_view literal, std::size_t rows, Hit&& hit) {
  constexpr std::size_t kBlock = 2048;
  struct Block {
    std::size_t begin = 0;
    std::size_t found = 0;
    std::array<std::uint16_t, kBlock> candidates;
  };
  std::array<Block, 2> blocks;
  const std::size_t length = literal.size();
  const auto compare = [&](const Block& block) {
    for (std::size_t k = 0; k < block.found; ++k) {
      const std::size_t row = block.begin + block.candidates[k];
      if (cells[row] == literal) hit(row);
    }
  };
  std::size_t at = 0;
  for (std::size_t begin = 0; begin < rows; begin += kBlock, at ^= 1) {
    Block& block = blocks[at];
    const std::size_t count = std::min(kBlock, rows - begin);
    std::size_t found = 0;
    for (std::size_t k = 0; k < count; ++k) {
      block.candidates[found] = static_cast<std::uint16_t>(k);
      found += cells[begin + k].size() == length;
    }
    block.begin = begin;
    block.found = found;
    for (std::size_t k = 0; k < found; ++k) cells.prefetchBytes(begin + block.candidates[k]);
    if (begin > 0) compare(blocks[at ^ 1]);
  }
  if (rows > 0) compare(blocks[at ^ 1]);
}

// Calls hit(row), ascending, for every row below rows whose cell of column satisfies
// `cell op literal`.
template <typename Hit>
void scanWithLiteral(const Attribute& column, CompareOp op, std::string_view literal, bool numeric,
                     std::size_t rows, Hit&& hit) {
  // A local copy of the view: the pointers stay in registers whatever hit stores.
  const CellView cells = column.cells();
  assert(cells.size() >= rows);
  if (numeric) {
    const std::optional<std::int64_t> bound = parseInteger(literal);
    if (!bound) return;
    const std::int64_t limit = *bound;
    withOperator(op, [&](auto holdsFor) {
      for (std::size_t row = 0; row < rows; ++row) {
        const std::optional<std::int64_t> value = parseInteger(cells[row]);
        if (value && holdsFor(*value, limit)) hit(row);
      }
    });
    return;
  }
  if (op == CompareOp::Equal) return scanEqual(cells, literal, rows, hit);
  withOperator(op, [&](auto holdsFor) {
    for (std::size_t row = 0; row < rows; ++row) {
      if (holdsFor(cells[row], literal)) hit(row);
    }
  });
}

template <typename Hit>
void scanColumns(const Attribute& left, CompareOp op, const Attribute& right, bool numeric,
                 std::size_t rows, Hit&& hit) {
  const CellView leftCells = left.cells();
  const CellView rightCells = right.cells();
  assert(leftCells.size() >= rows && rightCells.size() >= rows);
  withOperator(op, [&](auto holdsFor) {
    for (std::size_t row = 0; row < rows; ++row) {
      const std::string_view a = leftCells[row];
      const std::string_view b = rightCells[row];
      if (numeric) {
        const std::optional<std::int64_t> x = parseInteger(a);
        const std::optional<std::int64_t> y = parseInteger(b);
        if (x && y && holdsFor(*x, *y)) hit(row);
      } else if (holdsFor(a, b)) {
        hit(row);
      }
    }
  });
}

// Calls hit(row), ascending, for every row of table that satisfies the comparison condition.
template <typename Hit>
void scanComparison(const Relation& table, const Predicate& condition, Hit&& hit) {
  const std::size_t rows = rowCountOf(table);
  const auto& columns = table.columns();
  const Operand& left = condition.left;
  const Operand& right = condition.right;
  assert(condition.kind == Predicate::Kind::Compare);
  assert(!left.isColumn || left.column < columns.size());
  assert(!right.isColumn || right.column < columns.size());
  if (left.isColumn && right.isColumn) {
    scanColumns(columns[left.column], condition.op, columns[right.column], condition.numeric, rows,
                hit);
  } else if (left.isColumn) {
    scanWithLiteral(columns[left.column], condition.op, right.literal, condition.numeric, rows,
                    hit);
  } else if (right.isColumn) {
    scanWithLiteral(columns[right.column], mirrored(condition.op), left.literal, condition.numeric,
                    rows, hit);
  } else {
    const bool all = condition.numeric ? holdsNumeric(condition.op, left.literal, right.literal)
                                       : holds(condition.op, std::string_view(left.literal),
                                               std::string_view(right.literal));
    if (all) {
      for (std::size_t row = 0; row < rows; ++row) hit(row);
    }
  }
}

Mask evaluate(const Relation& table, const Predicate& condition);

Mask compare(const Relation& table, const Predicate& condition) {
  Mask mask(rowCountOf(table), 0);
  unsigned char* const flags = mask.data();
  scanComparison(table, condition, [flags](std::size_t row) { flags[row] = 1; });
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
        unsigned char* const flags = mask.data();
        const unsigned char* const others = other.data();
        const std::size_t rows = mask.size();
        if (isAnd) {
          for (std::size_t row = 0; row < rows; ++row) flags[row] &= others[row];
        } else {
          for (std::size_t row = 0; row < rows; ++row) flags[row] |= others[row];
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

int asCount(std::size_t n) { return static_cast<int>(n); }

// The cells of column at rows, in that order. A selection's rows lie far apart, where the
// hardware cannot guess the next read, and copying cells of varied lengths mispredicts
// branches, which keeps those misses from overlapping; so each chunk of rows is first
// prefetched (where each cell lies, then its bytes) and then copied from the cache.
Attribute gatherFar(const Attribute& column, const std::vector<std::size_t>& rows) {
  constexpr std::size_t kChunk = 64;
  Attribute result = shapeOf(column);
  result.reserve(asCount(rows.size()));
  const CellView cells = column.cells();
  std::vector<std::size_t> chunk;
  chunk.reserve(kChunk);
  for (std::size_t begin = 0; begin < rows.size(); begin += kChunk) {
    const auto first = rows.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(kChunk, rows.size() - begin));
    for (auto row = first; row != last; ++row) cells.prefetchPlace(*row);
    for (auto row = first; row != last; ++row) cells.prefetchBytes(*row);
    chunk.assign(first, last);
    result.appendCells(column, chunk);
  }
  return result;
}

}  // namespace

std::vector<std::size_t> matchingRows(const Relation& table, const Predicate& condition) {
  std::vector<std::size_t> rows;
  if (condition.kind == Predicate::Kind::Compare) {
    scanComparison(table, condition, [&rows](std::size_t row) { rows.push_back(row); });
    return rows;
  }
  const Mask mask = evaluate(table, condition);
  const unsigned char* const flags = mask.data();
  for (std::size_t row = 0; row < mask.size(); ++row) {
    if (flags[row]) rows.push_back(row);
  }
  return rows;
}

Relation select(const Relation& table, const Predicate& condition, std::string name) {
  const std::vector<std::size_t> rows = matchingRows(table, condition);
  std::vector<Attribute> result;
  result.reserve(table.columns().size());
  for (const Attribute& column : table.columns()) result.push_back(gatherFar(column, rows));
  return Relation(std::move(name), std::move(result));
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
    merged.appendCells(second.columns()[k], missing);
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
    for (std::size_t i = 0; i < firstCount; ++i) repeated.appendCells(column);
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
  // Freed before second's columns are built, so that at most one list of rows lives beside
  // the whole result.
  leftRows = std::vector<std::size_t>();
  for (std::size_t k = 0; k < second.columns().size(); ++k) {
    if (!inKey[k]) result.push_back(second.columns()[k].gather(rightRows));
  }
  return Relation(std::move(name), std::move(result));
}

}  // namespace reldb
