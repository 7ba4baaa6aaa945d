#include "engine/Algebra.h"

#include <tbb/parallel_sort.h>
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

// The cells of column at rows, in that order. A selection's rows lie far apart, where the
// hardware cannot guess the next read, and copying cells of varied lengths mispredicts
// branches, which keeps those misses from overlapping; so each chunk of rows is first
// prefetched (where each cell lies, then its bytes) and then copied from the cache.
Attribute gatherFar(const Attribute& column, const std::vector<std::size_t>& rows) {
  // 256 rows a chunk measured best for whole permutations (a sort's output): fewer overlaps
  // go to waste at the chunk's end, while its cells still fit in the first-level cache.
  constexpr std::size_t kChunk = 256;
  if (column.keepsNumbers()) return column.gather(rows);  // words alone: nothing lies far
  Attribute result = column.shape();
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
  const std::vector<Attribute>& columns = table.columns();
  std::vector<Attribute> result(columns.size());
  const bool ascending = std::is_sorted(rows.begin(), rows.end());
  const auto gather = [&](std::size_t c) {
    const Attribute& column = columns[c];
    // Texts at rows far apart (a permutation, not a run of ascending rows): blocks of rows
    // gathered side by side, where the time goes to waiting for memory, then copied one after
    // another. Ascending rows are read at the speed of memory by one thread already.
    if (column.keepsNumbers() || !parallel::splits(rows.size()) || ascending) {
      result[c] = gatherFar(column, rows);
      return;
    }
    const std::vector<Attribute> blocks =
        parallel::blockResults<Attribute>(rows.size(), [&](std::size_t first, std::size_t last) {
          const auto at = [&](std::size_t i) {
            return rows.begin() + static_cast<std::ptrdiff_t>(i);
          };
          return gatherFar(column, std::vector<std::size_t>(at(first), at(last)));
        });
    Attribute whole = column.shape();
    whole.reserve(asCount(rows.size()));
    for (const Attribute& block : blocks) whole.appendCells(block);
    result[c] = std::move(whole);
  };
  // The columns are gathered side by side when there are enough rows to share out.
  if (columns.size() > 1 && parallel::splits(rows.size())) {
    parallel::forEach(columns.size(), gather);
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
  std::vector<Attribute> result(first.columns().size());
  const auto merge = [&](std::size_t k) {
    const Attribute& column = first.columns()[k];
    Attribute merged = column.shape();
    merged.reserve(column.getSize() + asCount(missing.size()));
    merged.appendCells(column);
    merged.appendCells(second.columns()[k], missing);
    result[k] = std::move(merged);
  };
  // The columns are built side by side when there are enough rows to share out.
  if (parallel::splits(rowCountOf(first) + missing.size())) {
    parallel::forEach(result.size(), merge);
  } else {
    for (std::size_t k = 0; k < result.size(); ++k) merge(k);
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
  const detail::RowReader rows(table);
  const std::size_t count = rows.rowCount();
  if (!parallel::splits(count) || count >= std::numeric_limits<std::uint32_t>::max()) {
    std::vector<std::size_t> kept;
    {
      detail::RowIndex index(count);
      index.insertAll(rows, [&](std::size_t row) { kept.push_back(row); });
    }
    return gatherRows(table, kept, std::move(name));
  }
  // Equal rows hash alike: the rows split by hash into parts, each part's first rows of each
  // distinct row found by a thread of its own, are together the first rows of the whole, which
  // ascending are the one-thread result.
  std::vector<std::uint64_t> hashes(count);
  parallel::forBlocks(count, [&](std::size_t, std::size_t first, std::size_t last) {
    rows.hashRows(first, last - first, false, hashes.data() + first);
  });
  const std::size_t parts = parallel::concurrency();
  std::vector<std::vector<std::size_t>> kept(parts);
  parallel::forEach(parts, [&](std::size_t part) {
    // The part from the hash's top half, which the index's slots use least.
    std::vector<std::uint32_t> listed;
    for (std::size_t row = 0; row < count; ++row) {
      if (((hashes[row] >> 32) * parts) >> 32 == part) {
        listed.push_back(static_cast<std::uint32_t>(row));
      }
    }
    detail::RowIndex index(listed.size());
    index.insertListed(rows, hashes.data(), listed,
                       [&](std::size_t row) { kept[part].push_back(row); });
  });
  std::vector<std::size_t> all = parallel::concatenated(kept);
  tbb::parallel_sort(all.begin(), all.end());
  return gatherRows(table, all, std::move(name));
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
