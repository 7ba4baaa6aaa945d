#include "engine/UnionRows.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "engine/Parallel.h"

// Which rows of one table equal rows of another, found by partitioning instead of one index
// of all rows: the rows a union adds, and the rows a difference or an intersection keeps.
//
// One hash index of both tables spreads its slots over far more memory than the caches hold,
// so nearly every row inserted or probed waits for memory, however the waits are overlapped.
// Here each row gets a 32-bit key from its hash, in one sequential pass per column, and the
// rows of each table are grouped by the key's top bits into parts, each in row order. A part
// of both tables is small enough that a table of its keys stays in cache while it is built
// and probed, part after part. That table answers by key alone: each row of second learns
// the first row (first's rows before second's) with its key, without reading a cell.
//
// Equal keys do not prove equal rows, so every row of second matched with another row is
// then compared with it, in second's order and one column at a time: second's cells are read
// in order, and the matched rows' cells are fetched some rows ahead. Where a comparison
// fails, two different rows share a key (about one pair of rows in 2^32: a few hundred rows of
// second at 10^6 rows each). Every row with such a key is then decided again by comparing
// whole rows within that key's rows alone. Each row of second ends matched with the first row
// it equals, so it equals a row of first exactly when its match lies in first.
//
// Memory: 8 bytes per row of both tables for the parts and 4 per row of the larger table for
// the keys, then reused for the matches: less than one row index of both tables.
namespace detail {

namespace {

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

struct Entry {
  std::uint32_t key;
  std::uint32_t row;
};

// Rows per part at which a part's key table (8 bytes a slot, at most half full) stays in the
// core's own cache.
constexpr std::size_t kRowsPerPart = 1024;
constexpr unsigned kMaxPartBits = 12;

unsigned partBitsFor(std::size_t rows) {
  unsigned bits = 0;
  while (bits < kMaxPartBits && (rows >> bits) > kRowsPerPart) ++bits;
  return bits;
}

std::uint32_t keyOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

// The rows of one table, grouped by the top bits of their keys; each part in row order.
class Parts {
 public:
  // keys receives the key of every row, narrowed by keyMask; it holds rows.rowCount() at least.
  Parts(const RowReader& rows, unsigned bits, std::uint32_t keyMask,
        std::vector<std::uint32_t>& keys)
      : bits(bits), starts((std::size_t{1} << bits) + 1, 0) {
    const std::size_t count = rows.rowCount();
    assert(keys.size() >= count);
    const std::size_t parts = partCount();
    // Blocks of rows side by side, each in two passes: its keys (which read every cell) and
    // how many of its rows each part gets; then, once every block's place in every part is
    // known, its rows into their parts. Blocks in order keep each part in row order.
    const std::size_t blocks = reldb::parallel::pieceCount(count);
    // Block b's count of rows in part p at b * parts + p, then where they go.
    std::vector<std::uint32_t> places(blocks * parts, 0);
    reldb::parallel::forPieces(count, [&](std::size_t block, std::size_t begin, std::size_t end) {
      constexpr std::size_t kBlock = 512;
      std::uint64_t hashes[kBlock];
      std::uint32_t* counts = places.data() + block * parts;
      for (std::size_t first = begin; first < end; first += kBlock) {
        const std::size_t n = std::min(kBlock, end - first);
        rows.hashRows(first, n, false, hashes);
        for (std::size_t k = 0; k < n; ++k) {
          const std::uint32_t key = keyOf(hashes[k]) & keyMask;
          keys[first + k] = key;
          ++counts[partOf(key)];
        }
      }
    });
    for (std::size_t block = 0; block < blocks; ++block) {
      for (std::size_t p = 0; p < parts; ++p) starts[p + 1] += places[block * parts + p];
    }
    for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t block = 0; block < blocks; ++block) {
      for (std::size_t p = 0; p < parts; ++p) {
        const std::uint32_t held = places[block * parts + p];
        places[block * parts + p] = static_cast<std::uint32_t>(next[p]);
        next[p] += held;
      }
    }
    entries = std::make_unique_for_overwrite<Entry[]>(count);
    reldb::parallel::forPieces(count, [&](std::size_t block, std::size_t begin, std::size_t end) {
      std::uint32_t* at = places.data() + block * parts;
      for (std::size_t row = begin; row < end; ++row) {
        const std::uint32_t key = keys[row];
        entries[at[partOf(key)]++] = Entry{key, static_cast<std::uint32_t>(row)};
      }
    });
  }

  std::size_t partCount() const { return starts.size() - 1; }
  std::span<const Entry> part(std::size_t p) const {
    return {entries.get() + starts[p], starts[p + 1] - starts[p]};
  }
  std::size_t partOf(std::uint32_t key) const {
    return static_cast<std::size_t>((std::uint64_t{key} << bits) >> 32);
  }

 private:
  unsigned bits;
  std::vector<std::size_t> starts;  // part p is entries [starts[p], starts[p + 1])
  std::unique_ptr<Entry[]> entries;
};

// Keys and the first row given with each: open addressing with linear probing over a power of
// two of slots, at most half full, reused from part to part.
class KeyTable {
 public:
  // Empties the table, sized for about expected keys; it grows if more arrive.
  void reset(std::size_t expected) {
    size = std::bit_ceil(std::max<std::size_t>(16, 2 * expected));
    if (slots.size() < size) slots.resize(size);
    std::fill_n(slots.begin(), size, Entry{0, kNoRow});
    used = 0;
  }

  // The row given first with key; row itself when key is new.
  std::uint32_t findOrAdd(std::uint32_t key, std::uint32_t row) {
    for (std::size_t at = key & (size - 1);; at = (at + 1) & (size - 1)) {
      Entry& slot = slots[at];
      if (slot.row == kNoRow) {
        slot = Entry{key, row};
        if (++used > size / 2) grow();
        return row;
      }
      if (slot.key == key) return slot.row;
    }
  }

 private:
  void grow() {
    const std::vector<Entry> held(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(size));
    reset(size);
    for (const Entry& entry : held) {
      if (entry.row != kNoRow) findOrAdd(entry.key, entry.row);
    }
  }

  std::vector<Entry> slots;
  std::size_t size = 0;  // slots in use: the first size of slots
  std::size_t used = 0;
};

// A row of either table by its number across both: first's rows, then second's.
struct BothTables {
  const RowReader& first;
  const RowReader& second;

  std::size_t firstCount() const { return first.rowCount(); }
  bool inFirst(std::size_t id) const { return id < first.rowCount(); }
  const RowReader& readerOf(std::size_t id) const { return inFirst(id) ? first : second; }
  std::size_t rowOf(std::size_t id) const { return inFirst(id) ? id : id - first.rowCount(); }
  bool equal(std::size_t a, std::size_t b) const {
    return readerOf(a).equal(rowOf(a), readerOf(b), rowOf(b));
  }
};

// For every row r of second, match[r] becomes the number (across both tables) of the first
// row with r's key: n + r itself when no row before it has that key.
void matchKeys(const Parts& firstParts, const Parts& secondParts, std::size_t n,
               std::vector<std::uint32_t>& match) {
  const std::size_t parts = firstParts.partCount();
  // A part far larger than the average holds many equal rows; its table grows as needed.
  const std::size_t cap = 2 * ((n + match.size()) / parts) + 16;
  // Parts are matched alone, a run of them to a thread, each run with a table of its own.
  const std::size_t rows = n + match.size();
  const std::size_t runs =
      reldb::parallel::splits(rows) ? std::min(parts, 4 * reldb::parallel::concurrency()) : 1;
  const auto matchRun = [&](std::size_t run) {
    KeyTable table;
    for (std::size_t p = parts * run / runs; p < parts * (run + 1) / runs; ++p) {
      const std::span<const Entry> held = firstParts.part(p);
      const std::span<const Entry> probed = secondParts.part(p);
      table.reset(std::min(held.size() + probed.size(), cap));
      for (const Entry& entry : held) table.findOrAdd(entry.key, entry.row);
      for (const Entry& entry : probed) {
        match[entry.row] = table.findOrAdd(entry.key, static_cast<std::uint32_t>(n + entry.row));
      }
    }
  };
  if (reldb::parallel::splits(rows)) {
    reldb::parallel::forEach(runs, matchRun);
  } else {
    for (std::size_t run = 0; run < runs; ++run) matchRun(run);
  }
}

// The cell of column k at id, or the empty text past the column's end.
std::string_view cellAt(const BothTables& both, std::size_t k, std::size_t id) {
  return cellOrEmpty(both.readerOf(id).column(k), both.rowOf(id));
}

// Compares each row of second that match pairs with an earlier row with that row, and gives
// those that differ. Column by column over blocks of rows, the matched cells fetched ahead.
// Rows [from, to) of second.
std::vector<std::size_t> rowsUnlikeTheirMatch(const BothTables& both,
                                              const std::vector<std::uint32_t>& match,
                                              std::size_t from, std::size_t to) {
  const std::size_t n = both.firstCount();
  constexpr std::size_t kBlock = 1024;
  constexpr std::size_t kAhead = 64;
  std::vector<std::size_t> unlike;
  std::vector<std::uint32_t> rows;
  std::vector<unsigned char> same;
  for (std::size_t begin = from; begin < to; begin += kBlock) {
    rows.clear();
    for (std::size_t r = begin; r < std::min(to, begin + kBlock); ++r) {
      if (match[r] != n + r) rows.push_back(static_cast<std::uint32_t>(r));
    }
    same.assign(rows.size(), 1);
    for (std::size_t k = 0; k < both.second.columnCount(); ++k) {
      const reldb::CellView& mine = both.second.column(k);
      const auto prefetch = [&](std::size_t i, bool bytes) {
        const std::size_t id = match[rows[i]];
        const reldb::CellView& theirs = both.readerOf(id).column(k);
        const std::size_t row = both.rowOf(id);
        if (row >= theirs.size()) return;
        if (bytes) {
          theirs.prefetchBytes(row);
        } else {
          theirs.prefetchPlace(row);
        }
      };
      for (std::size_t i = 0; i < rows.size() + kAhead; ++i) {
        if (i < rows.size()) prefetch(i, false);
        if (i >= kAhead / 2 && i - kAhead / 2 < rows.size()) prefetch(i - kAhead / 2, true);
        if (i >= kAhead) {
          const std::size_t at = i - kAhead;
          const std::size_t r = rows[at];
          same[at] &= cellOrEmpty(mine, r) == cellAt(both, k, match[r]);
        }
      }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!same[i]) unlike.push_back(rows[i]);
    }
  }
  return unlike;
}

// Every row of second, by blocks of rows side by side, in order.
std::vector<std::size_t> rowsUnlikeTheirMatch(const BothTables& both,
                                              const std::vector<std::uint32_t>& match) {
  const std::size_t m = both.second.rowCount();
  if (!reldb::parallel::splits(m)) return rowsUnlikeTheirMatch(both, match, 0, m);
  return reldb::parallel::concatenated(reldb::parallel::blockResults<std::vector<std::size_t>>(
      m, [&](std::size_t first, std::size_t last) {
        return rowsUnlikeTheirMatch(both, match, first, last);
      }));
}

// Within one key's rows, in order (first's, then second's), matches each row of second with
// the first earlier row it equals, or with itself.
void rematchGroup(const BothTables& both, std::span<const std::uint32_t> ids,
                  std::vector<std::uint32_t>& match) {
  std::vector<std::uint32_t> distinct;
  for (const std::uint32_t id : ids) {
    const auto equal = std::find_if(distinct.begin(), distinct.end(),
                                    [&](std::uint32_t other) { return both.equal(id, other); });
    const std::uint32_t found = equal == distinct.end() ? id : *equal;
    if (found == id) distinct.push_back(id);
    if (!both.inFirst(id)) match[id - both.firstCount()] = found;
  }
}

// Decides again, by whole rows, every row of second whose key a row unlike its match has.
// Each part holding such keys is read once for the rows with them, parts side by side: a
// part's rows of second are its own to rematch.
void rematchSharedKeys(const BothTables& both, const Parts& firstParts, const Parts& secondParts,
                       const std::vector<std::size_t>& unlike, std::uint32_t keyMask,
                       std::vector<std::uint32_t>& match) {
  std::vector<std::uint32_t> keys;
  for (const std::size_t r : unlike) keys.push_back(keyOf(both.second.hash(r)) & keyMask);
  // Sorted keys come grouped by part, which their top bits choose.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::size_t> partStarts;  // where each part's keys begin in keys
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (k == 0 || firstParts.partOf(keys[k]) != firstParts.partOf(keys[k - 1])) {
      partStarts.push_back(k);
    }
  }
  partStarts.push_back(keys.size());
  const auto rematchPart = [&](std::size_t i) {
    const auto begin = keys.begin() + static_cast<std::ptrdiff_t>(partStarts[i]);
    const auto end = keys.begin() + static_cast<std::ptrdiff_t>(partStarts[i + 1]);
    const std::size_t p = firstParts.partOf(*begin);
    // A key's low 6 bits, one bit each: most rows are passed over on it alone.
    std::uint64_t filter = 0;
    for (auto key = begin; key != end; ++key) filter |= std::uint64_t{1} << (*key & 63);
    const auto wanted = [&](std::uint32_t key) {
      return (filter >> (key & 63) & 1) != 0 && std::binary_search(begin, end, key);
    };
    // The part's rows with those keys, as (key, id), first's rows then second's, in order.
    std::vector<Entry> found;
    for (const Entry& entry : firstParts.part(p)) {
      if (wanted(entry.key)) found.push_back(entry);
    }
    for (const Entry& entry : secondParts.part(p)) {
      if (wanted(entry.key)) {
        found.push_back(
            Entry{entry.key, static_cast<std::uint32_t>(both.firstCount() + entry.row)});
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<std::uint32_t> ids;
    for (std::size_t first = 0; first < found.size();) {
      std::size_t last = first;
      ids.clear();
      while (last < found.size() && found[last].key == found[first].key)
        ids.push_back(found[last++].row);
      rematchGroup(both, ids, match);
      first = last;
    }
  };
  const std::size_t parts = partStarts.size() - 1;
  if (parts > 1 && reldb::parallel::splits(both.firstCount() + both.second.rowCount())) {
    reldb::parallel::forEach(parts, rematchPart);
  } else {
    for (std::size_t i = 0; i < parts; ++i) rematchPart(i);
  }
}

// For every row r of second, the number across both tables of the first row equal to r:
// n + r itself when no row before it is.
std::vector<std::uint32_t> firstEqualRows(const RowReader& first, const RowReader& second,
                                          std::uint32_t keyMask) {
  const std::size_t n = first.rowCount();
  const std::size_t m = second.rowCount();
  if (m == 0) return {};
  assert(n + m < kNoRow);
  assert(first.columnCount() == second.columnCount());
  const BothTables both{first, second};
  std::vector<std::uint32_t> match(std::max(n, m));
  const unsigned bits = partBitsFor(n + m);
  // match holds each table's keys while its parts are built, then the matches.
  const Parts firstParts(first, bits, keyMask, match);
  const Parts secondParts(second, bits, keyMask, match);
  matchKeys(firstParts, secondParts, n, match);
  const std::vector<std::size_t> unlike = rowsUnlikeTheirMatch(both, match);
  if (!unlike.empty()) rematchSharedKeys(both, firstParts, secondParts, unlike, keyMask, match);
  match.resize(m);
  return match;
}

// The rows r of match, ascending, for which keep(r, match[r]) holds; by blocks of rows side
// by side when there are enough.
template <typename Keep>
std::vector<std::size_t> rowsWhere(const std::vector<std::uint32_t>& match, Keep keep) {
  const auto kept = [&](std::size_t first, std::size_t last) {
    std::vector<std::size_t> rows;
    for (std::size_t r = first; r < last; ++r) {
      if (keep(r, match[r])) rows.push_back(r);
    }
    return rows;
  };
  if (!reldb::parallel::splits(match.size())) return kept(0, match.size());
  return reldb::parallel::concatenated(
      reldb::parallel::blockResults<std::vector<std::size_t>>(match.size(), kept));
}

}  // namespace

std::vector<std::size_t> rowsToAdd(const RowReader& first, const RowReader& second,
                                   std::uint32_t keyMask) {
  const std::size_t n = first.rowCount();
  return rowsWhere(firstEqualRows(first, second, keyMask),
                   [n](std::size_t r, std::uint32_t match) { return match == n + r; });
}

std::vector<std::size_t> rowsFoundIn(const RowReader& rows, const RowReader& other, bool wanted,
                                     std::uint32_t keyMask) {
  const std::size_t n = other.rowCount();
  return rowsWhere(firstEqualRows(other, rows, keyMask),
                   [n, wanted](std::size_t, std::uint32_t match) { return (match < n) == wanted; });
}

}  // namespace detail
