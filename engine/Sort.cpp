#include "engine/Sort.h"

#include "engine/Parallel.h"
#include "engine/Types.h"

#include <tbb/parallel_sort.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>
#include <utility>

namespace reldb::detail {

namespace {

using plan::ScalarType;

// Negative, zero or positive as row a sorts before, with or after row b on this key.
int compareOn(const SortKeyValues& key, std::size_t a, std::size_t b) {
  const bool aNull = key.values.isNull(a);
  const bool bNull = key.values.isNull(b);
  int order = 0;
  if (aNull || bNull) {
    order = aNull == bNull ? 0 : aNull ? -1 : 1;
  } else {
    switch (key.type) {
      case ScalarType::Integer: {
        const std::int64_t x = key.values.integer(a);
        const std::int64_t y = key.values.integer(b);
        order = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      case ScalarType::Real: {
        const double x = key.values.real(a);
        const double y = key.values.real(b);
        order = x < y ? -1 : x > y ? 1 : 0;
        break;
      }
      default: {
        const int c = key.values.textAt(a).compare(key.values.textAt(b));
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
        break;
      }
    }
  }
  return key.descending ? -order : order;
}

struct Item {
  std::uint64_t key;
  std::uint32_t row;
};

// The bytes of text from offset on, 8 of them, big-endian, zero past its end.
std::uint64_t prefixAt(std::string_view text, std::size_t offset) {
  std::uint64_t prefix = 0;
  for (std::size_t i = offset; i < offset + 8; ++i) {
    prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return prefix;
}

// Unsigned keys whose order is the number's: an integer with the sign bit flipped, a double
// with the sign bit flipped or all bits inverted (-0.0 as 0.0).
std::uint64_t orderedInteger(std::int64_t value) {
  return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
}
std::uint64_t orderedReal(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value + 0.0);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// An unsigned key whose order is the value's: a number's ordered key, text by its first 8
// bytes read big-endian.
std::uint64_t orderedKey(const SortKeyValues& key, std::size_t row) {
  switch (key.type) {
    case ScalarType::Integer:
      return orderedInteger(key.values.integer(row));
    case ScalarType::Real:
      return orderedReal(key.values.real(row));
    default:
      return prefixAt(key.values.textAt(row), 0);
  }
}

// Least significant byte first, each pass stable, skipping bytes every key shares: the
// result is ordered by key with ties in their first order. Blocks of items go side by side
// when there are enough: each counts its bytes, then puts its items after those of every
// earlier block with the same byte, which keeps each pass stable.
void radixSort(std::vector<Item>& items) {
  const std::size_t n = items.size();
  const std::size_t blocks = parallel::pieceCount(n);
  const auto spare = std::make_unique_for_overwrite<Item[]>(n);
  Item* from = items.data();
  Item* to = spare.get();
  std::vector<std::array<std::size_t, 256>> counts(blocks);
  for (int shift = 0; shift < 64; shift += 8) {
    parallel::forPieces(n, [&](std::size_t block, std::size_t first, std::size_t last) {
      std::array<std::size_t, 256>& mine = counts[block];
      mine.fill(0);
      for (std::size_t i = first; i < last; ++i) ++mine[(from[i].key >> shift) & 0xff];
    });
    std::size_t total = 0;
    bool shared = false;
    for (std::size_t byte = 0; byte < 256 && !shared; ++byte) {
      std::size_t withByte = 0;
      for (std::size_t block = 0; block < blocks; ++block) withByte += counts[block][byte];
      shared = withByte == n;
    }
    if (shared) continue;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      for (std::size_t block = 0; block < blocks; ++block) {
        total += std::exchange(counts[block][byte], total);
      }
    }
    parallel::forPieces(n, [&](std::size_t block, std::size_t first, std::size_t last) {
      std::array<std::size_t, 256>& next = counts[block];
      for (std::size_t i = first; i < last; ++i)
        to[next[(from[i].key >> shift) & 0xff]++] = from[i];
    });
    std::swap(from, to);
  }
  if (from != items.data()) {
    parallel::forPieces(n, [&](std::size_t, std::size_t first, std::size_t last) {
      std::copy(from + first, from + last, items.data() + first);
    });
  }
}

// items[begin, end) agree on the bytes before offset + 8 (as read by prefixAt, so a shorter
// text may still differ by trailing zero bytes): puts them in the order of their whole texts,
// stably, a further 8 bytes at a time, so that each text is read about once per level rather
// than once per comparison.
void orderTies(const SortKeyValues& key, std::vector<Item>& items, std::size_t begin,
               std::size_t end, std::size_t offset) {
  const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
  const auto text = [&](const Item& item) { return key.values.textAt(item.row); };
  for (std::size_t first = begin; first < end;) {
    std::size_t last = first + 1;
    while (last < end && items[last].key == items[first].key) ++last;
    if (last - first > 1) {
      bool longer = false;
      for (std::size_t i = first; i < last && !longer; ++i)
        longer = text(items[i]).size() > offset + 8;
      if (!longer) {
        // Equal but for trailing zero bytes: the shorter text comes first.
        std::stable_sort(at(first), at(last), [&](const Item& a, const Item& b) {
          return key.descending ? text(a).size() > text(b).size() : text(a).size() < text(b).size();
        });
      } else {
        for (std::size_t i = first; i < last; ++i) {
          const std::uint64_t next = prefixAt(text(items[i]), offset + 8);
          items[i].key = key.descending ? ~next : next;
        }
        std::stable_sort(at(first), at(last),
                         [](const Item& a, const Item& b) { return a.key < b.key; });
        orderTies(key, items, first, last, offset + 8);
      }
    }
    first = last;
  }
}

// The (key, row) items of the rows [first, last) with a value, in row order, the key inverted
// when descending; the rows without one go to nulls.
std::vector<Item> itemsOf(const SortKeyValues& key, std::size_t first, std::size_t last,
                          std::vector<std::size_t>& nulls) {
  std::vector<Item> items;
  items.reserve(last - first);
  for (std::size_t row = first; row < last; ++row) {
    if (key.values.isNull(row)) {
      nulls.push_back(row);
      continue;
    }
    const std::uint64_t ordered = orderedKey(key, row);
    items.push_back(Item{key.descending ? ~ordered : ordered, static_cast<std::uint32_t>(row)});
  }
  return items;
}

// The runs a sort of rows is split into, one per thread, each of a block of rows or more; 1
// when the rows are too few to split.
std::size_t runsFor(std::size_t rows) {
  if (!parallel::splits(rows)) return 1;
  return std::min(parallel::concurrency(), rows / parallel::blockRows());
}

// The rows [first, last) of run r of runs over rows.
std::pair<std::size_t, std::size_t> runRows(std::size_t rows, std::size_t runs, std::size_t r) {
  return {rows * r / runs, rows * (r + 1) / runs};
}

// The first wanted items of all rows under less, in order; nulls becomes the first wanted
// rows without a value, ascending. itemsIn(first, last, nulls) gives the items of the rows
// [first, last), or at least their first wanted, and appends their rows without a value to
// nulls. Runs of rows go side by side, since each run's first wanted hold the first wanted
// of all; the lowest run's exception is the one thrown.
template <typename T, typename Less, typename ItemsIn>
std::vector<T> firstOfRuns(std::size_t rows, std::size_t wanted, Less less, ItemsIn itemsIn,
                           std::vector<std::size_t>& nulls) {
  const auto firstOf = [&](std::vector<T> items) {
    const std::size_t kept = std::min(items.size(), wanted);
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(kept), items.end(),
                      less);
    items.resize(kept);
    return items;
  };
  const std::size_t runs = runsFor(rows);
  std::vector<T> items;
  if (runs == 1) {
    items = firstOf(itemsIn(0, rows, nulls));
  } else {
    std::vector<std::vector<T>> tops(runs);
    std::vector<std::vector<std::size_t>> runNulls(runs);
    parallel::forEach(runs, [&](std::size_t r) {
      const auto [first, last] = runRows(rows, runs, r);
      tops[r] = firstOf(itemsIn(first, last, runNulls[r]));
      runNulls[r].resize(std::min(runNulls[r].size(), wanted));
    });
    items = firstOf(parallel::concatenated(tops));
    nulls = parallel::concatenated(runNulls);
  }
  nulls.resize(std::min(nulls.size(), wanted));
  return items;
}

// The first wanted rows of the order that puts the rows without a value (nulls) before the
// rows of items when ascending, after them when descending.
std::vector<std::size_t> withNulls(const std::vector<Item>& items,
                                   const std::vector<std::size_t>& nulls, bool descending,
                                   std::size_t wanted) {
  std::vector<std::size_t> order;
  order.reserve(wanted);
  const auto addNulls = [&] {
    for (std::size_t i = 0; order.size() < wanted && i < nulls.size(); ++i) {
      order.push_back(nulls[i]);
    }
  };
  if (!descending) addNulls();
  for (std::size_t i = 0; order.size() < wanted && i < items.size(); ++i) {
    order.push_back(items[i].row);
  }
  if (descending) addNulls();
  return order;
}

// The items of every row in the order of key, ties in row order: the items made by blocks of
// rows side by side, radix-sorted, then the text ties put in order by runs of items that
// start where a key changes.
std::vector<Item> sortedItems(const SortKeyValues& key, std::size_t rows,
                              std::vector<std::size_t>& nulls) {
  std::vector<Item> items;
  if (!parallel::splits(rows)) {
    items = itemsOf(key, 0, rows, nulls);
  } else {
    std::tie(items, nulls) =
        parallel::blockPairs<Item, std::size_t>(rows, [&](std::size_t first, std::size_t last) {
          std::pair<std::vector<Item>, std::vector<std::size_t>> made;
          made.first = itemsOf(key, first, last, made.second);
          return made;
        });
  }
  radixSort(items);
  if (key.type != ScalarType::Text) return items;
  const std::size_t runs = runsFor(items.size());
  std::vector<std::size_t> cuts(runs + 1, items.size());
  cuts[0] = 0;
  for (std::size_t r = 1; r < runs; ++r) {
    std::size_t cut = std::max(cuts[r - 1], items.size() * r / runs);
    while (cut > 0 && cut < items.size() && items[cut].key == items[cut - 1].key) ++cut;
    cuts[r] = cut;
  }
  parallel::forEach(runs, [&](std::size_t r) { orderTies(key, items, cuts[r], cuts[r + 1], 0); });
  return items;
}

// One key, many rows, all wanted: rows without a value go first (ascending) or last, the
// others are ordered by radix on their keys; text ties on the first 8 bytes are then put in
// order by their whole bytes, stably.
std::vector<std::size_t> radixOrder(const SortKeyValues& key, std::size_t rows) {
  std::vector<std::size_t> nulls;
  const std::vector<Item> items = sortedItems(key, rows, nulls);
  return withNulls(items, nulls, key.descending, rows);
}

// One key, only the first `wanted` rows: the rows without a value, then a partial sort of the
// others' (key, row) pairs, which compare without reading the rows again but for text whose
// first 8 bytes agree.
std::vector<std::size_t> topOrder(const SortKeyValues& key, std::size_t rows, std::size_t wanted) {
  const bool text = key.type == ScalarType::Text;
  const auto ranked = [&](const Item& a, const Item& b) {
    if (a.key != b.key) return a.key < b.key;
    if (text) {
      const int c = compareOn(key, a.row, b.row);
      if (c != 0) return c < 0;
    }
    return a.row < b.row;
  };
  std::vector<std::size_t> nulls;
  const std::vector<Item> items = firstOfRuns<Item>(
      rows, wanted, ranked,
      [&](std::size_t first, std::size_t last, std::vector<std::size_t>& runNulls) {
        return itemsOf(key, first, last, runNulls);
      },
      nulls);
  return withNulls(items, nulls, key.descending, wanted);
}

}  // namespace

std::vector<std::size_t> firstRowsOfColumn(const plan::Scalar& column, const Attribute& stored,
                                           bool descending, std::size_t wanted) {
  const std::size_t rows = static_cast<std::size_t>(stored.getSize());
  wanted = std::min(wanted, rows);
  const auto worse = [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key < b.key : a.row < b.row;
  };
  const bool real = column.type == ScalarType::Real;
  const std::uint64_t* words = stored.numbers(real ? realCodec() : integerCodec());
  const CellView cells = words ? CellView() : stored.cells();
  const std::uint64_t* validity = stored.validity();
  // The best wanted rows of [first, last) under (key, row), and the first wanted rows
  // without a value into nulls.
  const auto scan = [&](std::size_t first, std::size_t last, std::vector<std::size_t>& nulls) {
    // A max-heap of the best rows so far: its top is the one to drop first.
    std::vector<Item> best;
    best.reserve(wanted + 1);
    const auto consider = [&](std::size_t row, std::uint64_t ordered) {
      const Item item{descending ? ~ordered : ordered, static_cast<std::uint32_t>(row)};
      if (best.size() < wanted) {
        best.push_back(item);
        std::push_heap(best.begin(), best.end(), worse);
      } else if (worse(item, best.front())) {
        std::pop_heap(best.begin(), best.end(), worse);
        best.back() = item;
        std::push_heap(best.begin(), best.end(), worse);
      }
    };
    for (std::size_t row = first; row < last && wanted > 0; ++row) {
      if (nullIn(validity, row)) {
        if (nulls.size() < wanted) nulls.push_back(row);
        continue;
      }
      if (words) {
        consider(row, real ? orderedReal(std::bit_cast<double>(words[row]))
                           : orderedInteger(static_cast<std::int64_t>(words[row])));
      } else if (real) {
        const auto value = parseReal(cells[row]);
        if (!value) badStoredNumber(column, cells, row);
        consider(row, orderedReal(*value));
      } else {
        const auto value = integerAt(cells, row);
        if (!value) badStoredNumber(column, cells, row);
        consider(row, orderedInteger(*value));
      }
    }
    return best;
  };
  std::vector<std::size_t> nulls;
  const std::vector<Item> best = firstOfRuns<Item>(rows, wanted, worse, scan, nulls);
  return withNulls(best, nulls, descending, wanted);
}

std::vector<std::size_t> sortedRows(const std::vector<SortKeyValues>& keys, std::size_t rows,
                                    std::size_t wanted) {
  wanted = std::min(wanted, rows);
  constexpr std::size_t kRadixFrom = 512;
  if (keys.size() == 1 && rows >= kRadixFrom && rows < std::numeric_limits<std::uint32_t>::max()) {
    return wanted == rows ? radixOrder(keys.front(), rows) : topOrder(keys.front(), rows, wanted);
  }
  // A strict total order, ties broken by the row, so that the order is the stable one; a
  // partial sort keeps only the wanted rows in order while it goes.
  std::vector<std::uint32_t> items(rows);
  std::iota(items.begin(), items.end(), 0u);
  const auto less = [&keys](std::uint32_t a, std::uint32_t b) {
    for (const SortKeyValues& key : keys) {
      const int c = compareOn(key, a, b);
      if (c != 0) return c < 0;
    }
    return a < b;
  };
  // The order is total, so that any way of sorting gives it: runs may be sorted side by side.
  if (wanted == rows) {
    if (runsFor(rows) > 1) {
      tbb::parallel_sort(items.begin(), items.end(), less);
    } else {
      std::sort(items.begin(), items.end(), less);
    }
  } else {
    std::vector<std::size_t> noNulls;
    items = firstOfRuns<std::uint32_t>(
        rows, wanted, less,
        [&](std::size_t first, std::size_t last, std::vector<std::size_t>&) {
          return std::vector<std::uint32_t>(items.begin() + static_cast<std::ptrdiff_t>(first),
                                            items.begin() + static_cast<std::ptrdiff_t>(last));
        },
        noNulls);
  }
  return std::vector<std::size_t>(items.begin(), items.end());
}

}  // namespace reldb::detail
