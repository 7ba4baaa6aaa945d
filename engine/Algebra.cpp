#include "engine/Algebra.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "engine/Parallel.h"
#include "engine/RowIndex.h"
#include "engine/Types.h"
#include "engine/UnionRows.h"

namespace reldb {

namespace {

std::size_t rowCountOf(const Relation& table) { return static_cast<std::size_t>(table.rowCount()); }

int asCount(std::size_t n) { return static_cast<int>(n); }

// Runs the slices of a column side by side, a Ctrl-C honoured before each.
void eachInParallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  parallel::forEach(count, body, true);
}

// Appends to slices source's values at rows[first, last) (its own rows when rows is null), cut
// into blocks of rows when there are enough to share out.
void addSlices(std::vector<Attribute::Slice>& slices, const Attribute& source,
               const std::size_t* rows, std::size_t first, std::size_t last) {
  const std::size_t step = parallel::splits(last - first) ? parallel::blockRows() : last - first;
  for (std::size_t begin = first; begin < last; begin += step) {
    slices.push_back(Attribute::Slice{&source, rows, begin, std::min(last, begin + step)});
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
  // Column after column, each by blocks of rows side by side.
  std::vector<Attribute> result;
  result.reserve(table.columns().size());
  for (const Attribute& column : table.columns()) {
    std::vector<Attribute::Slice> slices;
    addSlices(slices, column, rows.data(), 0, rows.size());
    result.push_back(column.assembled(slices, eachInParallel));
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
  std::vector<Attribute> result;
  result.reserve(first.columns().size());
  for (std::size_t k = 0; k < first.columns().size(); ++k) {
    const Attribute& column = first.columns()[k];
    std::vector<Attribute::Slice> slices;
    addSlices(slices, column, nullptr, 0, rowCountOf(first));
    addSlices(slices, second.columns()[k], missing.data(), 0, missing.size());
    result.push_back(column.assembled(slices, eachInParallel));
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

Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys, std::string name) {
  std::vector<CellView> firstKeys;
  std::vector<CellView> secondKeys;
  for (const auto& [a, b] : keys) {
    firstKeys.push_back(first.columns()[a].cells());
    secondKeys.push_back(second.columns()[b].cells());
  }
  return joinRows(first, second, keys, firstKeys, secondKeys, std::move(name));
}

Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                  const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                  std::string name) {
  assert(!keys.empty());
  std::vector<bool> inKey(second.columns().size(), false);
  for (const auto& key : keys) inKey[key.second] = true;

  // The rows of second grouped by key: the index holds the first row of every group, and
  // next links each row to the following row of its group, in second's order.
  constexpr std::size_t kEnd = detail::RowIndex::kNone;
  const detail::RowReader secondRows = readerOf(second, secondKeys);
  const detail::RowReader firstRows = readerOf(first, firstKeys);
  std::vector<std::size_t> leftRows;
  std::vector<std::size_t> rightRows;
  {
    std::vector<std::uint32_t> next(secondRows.rowCount(), UINT32_MAX);
    detail::RowIndex index(secondRows.rowCount());
    index.insertAllReplacing(secondRows, [&](std::size_t row, std::size_t held) {
      next[row] = static_cast<std::uint32_t>(held);
    });
    // First's rows probe by blocks side by side, each block's pairs kept in its order.
    using Pairs = std::pair<std::vector<std::size_t>, std::vector<std::size_t>>;
    const auto probe = [&](std::size_t begin, std::size_t end) {
      Pairs pairs;
      index.findRange(firstRows, begin, end, [&](std::size_t row, std::size_t held) {
        // NULL matches nothing in a join, not even NULL.
        if (held != kEnd && firstRows.anyNull(row)) return;
        for (std::size_t match = held; match != kEnd;
             match = next[match] == UINT32_MAX ? kEnd : next[match]) {
          pairs.first.push_back(row);
          pairs.second.push_back(match);
        }
      });
      return pairs;
    };
    const std::size_t probed = firstRows.rowCount();
    if (!parallel::splits(probed)) {
      std::tie(leftRows, rightRows) = probe(0, probed);
    } else {
      std::vector<Pairs> blocks = parallel::blockResults<Pairs>(probed, probe);
      std::vector<std::vector<std::size_t>> lefts;
      std::vector<std::vector<std::size_t>> rights;
      for (Pairs& block : blocks) {
        lefts.push_back(std::move(block.first));
        rights.push_back(std::move(block.second));
      }
      leftRows = parallel::concatenated(lefts);
      rightRows = parallel::concatenated(rights);
    }
  }

  // The columns are gathered side by side when there are enough rows to share out.
  std::vector<const Attribute*> sources;
  for (const Attribute& column : first.columns()) sources.push_back(&column);
  const std::size_t fromFirst = sources.size();
  for (std::size_t k = 0; k < second.columns().size(); ++k) {
    if (!inKey[k]) sources.push_back(&second.columns()[k]);
  }
  std::vector<Attribute> result(sources.size());
  const auto gather = [&](std::size_t c) {
    result[c] = sources[c]->gather(c < fromFirst ? leftRows : rightRows);
  };
  if (parallel::splits(leftRows.size())) {
    parallel::forEach(sources.size(), gather);
  } else {
    for (std::size_t c = 0; c < sources.size(); ++c) gather(c);
  }
  return Relation(std::move(name), std::move(result));
}

}  // namespace reldb
