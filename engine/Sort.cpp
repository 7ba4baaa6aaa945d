#include "engine/Sort.h"

#include "engine/Types.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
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

// An unsigned key whose order is the value's: integers with the sign bit flipped, doubles
// with the sign bit flipped or all bits inverted, text by its first 8 bytes read big-endian.
std::uint64_t orderedKey(const SortKeyValues& key, std::size_t row) {
  switch (key.type) {
    case ScalarType::Integer:
      return static_cast<std::uint64_t>(key.values.integer(row)) ^ (std::uint64_t{1} << 63);
    case ScalarType::Real: {
      const double value = key.values.real(row) + 0.0;  // -0.0 sorts as 0.0
      const auto bits = std::bit_cast<std::uint64_t>(value);
      return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
    }
    default:
      return prefixAt(key.values.textAt(row), 0);
  }
}

// Least significant byte first, each pass stable, skipping bytes every key shares: the
// result is ordered by key with ties in their first order.
void radixSort(std::vector<Item>& items) {
  std::vector<Item> buffer(items.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 256> counts{};
    for (const Item& item : items) ++counts[(item.key >> shift) & 0xff];
    if (std::find(counts.begin(), counts.end(), items.size()) != counts.end()) continue;
    std::size_t total = 0;
    for (std::size_t& count : counts) total += std::exchange(count, total);
    for (const Item& item : items) buffer[counts[(item.key >> shift) & 0xff]++] = item;
    items.swap(buffer);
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

// The (key, row) items of the rows with a value, in row order, the key inverted when
// descending; the rows without one go to nulls.
std::vector<Item> itemsOf(const SortKeyValues& key, std::size_t rows,
                          std::vector<std::size_t>& nulls) {
  std::vector<Item> items;
  items.reserve(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    if (key.values.isNull(row)) {
      nulls.push_back(row);
      continue;
    }
    const std::uint64_t ordered = orderedKey(key, row);
    items.push_back(Item{key.descending ? ~ordered : ordered, static_cast<std::uint32_t>(row)});
  }
  return items;
}

// One key, many rows, all wanted: rows without a value go first (ascending) or last, the
// others are ordered by radix on their keys; text ties on the first 8 bytes are then put in
// order by their whole bytes, stably.
std::vector<std::size_t> radixOrder(const SortKeyValues& key, std::size_t rows) {
  std::vector<std::size_t> nulls;
  std::vector<Item> items = itemsOf(key, rows, nulls);
  radixSort(items);
  if (key.type == ScalarType::Text) orderTies(key, items, 0, items.size(), 0);
  std::vector<std::size_t> order;
  order.reserve(rows);
  if (!key.descending) order = nulls;
  for (const Item& item : items) order.push_back(item.row);
  if (key.descending) order.insert(order.end(), nulls.begin(), nulls.end());
  return order;
}

// One key, only the first `wanted` rows: the rows without a value, then a partial sort of the
// others' (key, row) pairs, which compare without reading the rows again but for text whose
// first 8 bytes agree.
std::vector<std::size_t> topOrder(const SortKeyValues& key, std::size_t rows, std::size_t wanted) {
  std::vector<std::size_t> nulls;
  std::vector<Item> items = itemsOf(key, rows, nulls);
  std::vector<std::size_t> order;
  if (!key.descending)
    order.assign(nulls.begin(),
                 nulls.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, nulls.size())));
  const std::size_t fromItems = std::min(items.size(), wanted - order.size());
  const bool text = key.type == ScalarType::Text;
  std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(fromItems),
                    items.end(), [&](const Item& a, const Item& b) {
                      if (a.key != b.key) return a.key < b.key;
                      if (text) {
                        const int c = compareOn(key, a.row, b.row);
                        if (c != 0) return c < 0;
                      }
                      return a.row < b.row;
                    });
  for (std::size_t i = 0; i < fromItems; ++i) order.push_back(items[i].row);
  for (std::size_t i = 0; order.size() < wanted && i < nulls.size(); ++i) order.push_back(nulls[i]);
  return order;
}

}  // namespace

std::vector<std::size_t> firstRowsOfColumn(const plan::Scalar& column, const Attribute& stored,
                                           bool descending, std::size_t wanted) {
  const std::size_t rows = static_cast<std::size_t>(stored.getSize());
  wanted = std::min(wanted, rows);
  std::vector<std::size_t> nulls;
  // A max-heap of the best rows so far under (key, row): its top is the one to drop first.
  std::vector<Item> best;
  best.reserve(wanted + 1);
  const auto worse = [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key < b.key : a.row < b.row;
  };
  const bool real = column.type == ScalarType::Real;
  // Keys as unsigned words in the order of the numbers.
  const auto ofReal = [](double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value + 0.0);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
  };
  const auto ofInteger = [](std::int64_t value) {
    return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63);
  };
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
  const std::uint64_t* words = stored.numbers(real ? realCodec() : integerCodec());
  const CellView cells = words ? CellView() : stored.cells();
  const std::uint64_t* validity = stored.validity();
  for (std::size_t row = 0; row < rows && wanted > 0; ++row) {
    if (nullIn(validity, row)) {
      if (nulls.size() < wanted) nulls.push_back(row);
      continue;
    }
    if (words) {
      consider(row, real ? ofReal(std::bit_cast<double>(words[row]))
                         : ofInteger(static_cast<std::int64_t>(words[row])));
    } else if (real) {
      const auto value = parseReal(cells[row]);
      if (!value) badStoredNumber(column, cells, row);
      consider(row, ofReal(*value));
    } else {
      const auto value = integerAt(cells, row);
      if (!value) badStoredNumber(column, cells, row);
      consider(row, ofInteger(*value));
    }
  }
  std::sort_heap(best.begin(), best.end(), worse);
  std::vector<std::size_t> order;
  order.reserve(wanted);
  if (!descending) order.assign(nulls.begin(), nulls.end());
  for (const Item& item : best) {
    if (order.size() == wanted) break;
    order.push_back(item.row);
  }
  for (std::size_t i = 0; order.size() < wanted && i < nulls.size(); ++i) order.push_back(nulls[i]);
  return order;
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
  if (wanted < rows) {
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(wanted),
                      items.end(), less);
    items.resize(wanted);
  } else {
    std::sort(items.begin(), items.end(), less);
  }
  return std::vector<std::size_t>(items.begin(), items.end());
}

}  // namespace reldb::detail
