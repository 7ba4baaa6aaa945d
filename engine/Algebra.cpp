#include "engine/Algebra.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

#include "engine/Parallel.h"
#include "engine/RowIndex.h"
#include "engine/Types.h"
#include "engine/UnionRows.h"

namespace reldb {

namespace {

int asCount(std::size_t n) { return static_cast<int>(n); }

// Runs body(i) for each i below count side by side, a Ctrl-C honoured before each.
void eachInParallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  parallel::forEach(count, body, true);
}

// Runs the slices of a column one after another on the calling thread: for rows too few to
// split, which waking the workers would cost more than it saves.
void eachInTurn(std::size_t count, const std::function<void(std::size_t)>& body) {
  for (std::size_t i = 0; i < count; ++i) body(i);
}

constexpr std::size_t kSlicesPerThread = 4;

// True when a gather of count rows is cut finer than blocks: it splits, but into fewer than
// kSlicesPerThread blocks a thread.
bool cutsFine(std::size_t count) {
  return parallel::splits(count) &&
         count < kSlicesPerThread * parallel::concurrency() * parallel::blockRows();
}

// Appends to slices source's values at rows[0, count) (its own rows when rows is null), cut
// into blocks of rows when there are enough to share out. A gather cut fine (a selection's)
// has a few slices a thread, down to kFewestSliceRows: each of its rows is a wait on memory,
// and a block a slice would leave most threads idle.
void addSlices(std::vector<Attribute::Slice>& slices, const Attribute& source,
               const std::size_t* rows, std::size_t count) {
  constexpr std::size_t kFewestSliceRows = 2048;
  std::size_t step = count;
  if (cutsFine(count)) {
    const std::size_t even = count / (kSlicesPerThread * parallel::concurrency()) + 1;
    step = std::min(parallel::blockRows(), std::max(kFewestSliceRows, even));
  } else if (parallel::splits(count)) {
    step = parallel::blockRows();
  }
  for (std::size_t begin = 0; begin < count; begin += step) {
    slices.push_back(Attribute::Slice{&source, rows, begin, std::min(count, begin + step)});
  }
}

}  // namespace

Relation selectRows(const Relation& table, const std::vector<std::size_t>& rows, std::string name) {
  return gatherRows(table, rows, std::move(name));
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
  // Each column by slices of rows side by side; rows too few to split stay on the calling
  // thread, column after column, without waking a worker.
  const std::vector<Attribute>& columns = table.columns();
  std::vector<Attribute> result(columns.size());
  const auto gather = [&](std::size_t c) {
    std::vector<Attribute::Slice> slices;
    addSlices(slices, columns[c], rows.data(), rows.size());
    result[c] = columns[c].assembled(slices, eachInParallel);
  };
  // Columns side by side only for a gather cut fine: with enough blocks in each column to busy
  // every thread, columns side by side fault in their buffers' fresh pages all at once and were
  // slower.
  if (cutsFine(rows.size())) {
    eachInParallel(columns.size(), gather);
  } else {
    for (std::size_t c = 0; c < columns.size(); ++c) gather(c);
  }
  return Relation(std::move(name), std::move(result));
}

namespace {

// The views of every column of table.
std::vector<CellView> cellsOf(const Relation& table) {
  std::vector<CellView> cells;
  for (const Attribute& column : table.columns()) cells.push_back(column.cells());
  return cells;
}

detail::RowReader readerOf(const Relation& table, const std::vector<CellView>& keys) {
  return detail::RowReader(keys, rowCountOf(table));
}

}  // namespace

Relation unionRows(const Relation& first, const Relation& second, std::string name) {
  return unionRows(first, second, cellsOf(first), cellsOf(second), std::move(name));
}

Relation unionRows(const Relation& first, const Relation& second,
                   const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                   std::string name) {
  assert(first.columns().size() == second.columns().size());
  const std::vector<std::size_t> missing =
      detail::rowsToAdd(readerOf(first, firstKeys), readerOf(second, secondKeys));
  const auto each =
      parallel::splits(rowCountOf(first) + missing.size()) ? eachInParallel : eachInTurn;
  std::vector<Attribute> result;
  result.reserve(first.columns().size());
  for (std::size_t k = 0; k < first.columns().size(); ++k) {
    const Attribute& column = first.columns()[k];
    std::vector<Attribute::Slice> slices;
    addSlices(slices, column, nullptr, rowCountOf(first));
    addSlices(slices, second.columns()[k], missing.data(), missing.size());
    result.push_back(column.assembled(slices, each));
  }
  return Relation(std::move(name), std::move(result));
}

Relation minusRows(const Relation& first, const Relation& second, std::string name) {
  return minusRows(first, second, cellsOf(first), cellsOf(second), std::move(name));
}

Relation minusRows(const Relation& first, const Relation& second,
                   const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                   std::string name) {
  assert(first.columns().size() == second.columns().size());
  const std::vector<std::size_t> kept =
      detail::rowsFoundIn(readerOf(first, firstKeys), readerOf(second, secondKeys), false);
  return gatherRows(first, kept, std::move(name));
}

Relation intersectRows(const Relation& first, const Relation& second, std::string name) {
  return intersectRows(first, second, cellsOf(first), cellsOf(second), std::move(name));
}

Relation intersectRows(const Relation& first, const Relation& second,
                       const std::vector<CellView>& firstKeys,
                       const std::vector<CellView>& secondKeys, std::string name) {
  assert(first.columns().size() == second.columns().size());
  const std::vector<std::size_t> kept =
      detail::rowsFoundIn(readerOf(first, firstKeys), readerOf(second, secondKeys), true);
  return gatherRows(first, kept, std::move(name));
}

Relation distinctRows(const Relation& table, std::string name) {
  const std::vector<CellView> cells = cellsOf(table);
  const std::size_t count = rowCountOf(table);
  std::vector<std::size_t> kept;
  if (count < std::numeric_limits<std::uint32_t>::max()) {
    // The rows equal to no earlier row: those a union with no rows appends.
    kept = detail::rowsToAdd(detail::RowReader(cells, 0), readerOf(table, cells));
  } else {
    detail::RowIndex index(count);
    index.insertAll(readerOf(table, cells), [&](std::size_t row) { kept.push_back(row); });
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
    Attribute repeated = column.shape();
    repeated.reserve(total);
    const auto& cells = column.cells();
    for (std::size_t i = 0; i < firstCount; ++i) {
      if (cells.isNull(i)) {
        for (std::size_t j = 0; j < secondCount; ++j) repeated.appendNull();
        continue;
      }
      const std::string_view cell = cells[i];
      for (std::size_t j = 0; j < secondCount; ++j) repeated.appendCell(cell);
    }
    result.push_back(std::move(repeated));
  }
  for (const Attribute& column : second.columns()) {
    Attribute repeated = column.shape();
    repeated.reserve(total);
    for (std::size_t i = 0; i < firstCount; ++i) repeated.appendCells(column);
    result.push_back(std::move(repeated));
  }
  return Relation(std::move(name), std::move(result));
}

}  // namespace reldb
