// The sort order against a plain stable sort of the same keys, on both of its roads: the radix
// sort of one key over many rows and the comparison sort of several keys or a few rows.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Sort.h"

namespace {

using reldb::detail::SortKeyValues;
using reldb::plan::ScalarType;

// Texts that share long prefixes and differ late, by length or by trailing zero bytes.
std::string randomText(std::mt19937_64& rng) {
  // Indexing the literal makes its zero byte an ordinary pick, so texts such as "a" and "a" plus a
  // zero byte occur and must sort as different.
  static const std::string kStems[] = {"", "a", "abcdefgh", "abcdefghijklmnop", "zz"};
  std::string text = kStems[rng() % 5];
  const std::size_t extra = rng() % 4;
  for (std::size_t i = 0; i < extra; ++i) text += static_cast<char>("\0az\xff"[rng() % 4]);
  return text;
}

struct Column {
  SortKeyValues key;
  std::vector<std::string> texts;  // owns what key.values.texts views
};

Column randomColumn(std::mt19937_64& rng, ScalarType type, bool descending, std::size_t rows,
                    bool nulls) {
  Column column;
  column.key.type = type;
  column.key.descending = descending;
  reldb::detail::Values& values = column.key.values;
  values.type = type;
  if (nulls) values.nulls.resize(rows);
  column.texts.resize(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    // A null row still gets a value below, which keeps row numbers and value indexes aligned and
    // shows whether the sort wrongly looks at the value under a null.
    if (nulls) values.nulls[row] = rng() % 7 == 0;
    switch (type) {
      case ScalarType::Integer: {
        const std::int64_t picks[] = {INT64_MIN, INT64_MAX, -1, 0, 1};
        // The cast comes before the subtraction so that 0 - 25 gives -25 and does not wrap as
        // unsigned. The narrow range, -25 to 24, fills long columns with ties, which is what tests
        // stability.
        values.ints.push_back(rng() % 3 == 0 ? picks[rng() % 5]
                                             : static_cast<std::int64_t>(rng() % 50) - 25);
        break;
      }
      case ScalarType::Real: {
        // -0.0 and 0.0 differ in bits but compare equal, so they must tie and keep row order.
        const double picks[] = {-0.0, 0.0, 1e308, -1e308, 5e-324, -2.5};
        values.reals.push_back(rng() % 3 == 0 ? picks[rng() % 6]
                                              : static_cast<double>(rng() % 40) / 4 - 5);
        break;
      }
      default:
        column.texts[row] = randomText(rng);
        break;
    }
  }
  // Views are taken only once every text is final, because appending to a string can move its
  // characters.
  if (type == ScalarType::Text) {
    for (const std::string& text : column.texts) values.texts.emplace_back(text);
  }
  return column;
}

// The reference: a stable sort with one comparison written out plainly.
std::vector<std::size_t> reference(const std::vector<SortKeyValues>& keys, std::size_t rows,
                                   std::size_t wanted) {
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (const SortKeyValues& key : keys) {
      const auto& v = key.values;
      // Ascending puts nulls first, descending last: with only a null, this returns true for
      // ascending and false for descending.
      if (v.isNull(a) != v.isNull(b)) return key.descending ? v.isNull(b) : v.isNull(a);
      if (v.isNull(a)) continue;
      bool less = false;
      bool greater = false;
      if (key.type == ScalarType::Integer) {
        less = v.integer(a) < v.integer(b);
        greater = v.integer(a) > v.integer(b);
      } else if (key.type == ScalarType::Real) {
        less = v.real(a) < v.real(b);
        greater = v.real(a) > v.real(b);
      } else {
        less = v.textAt(a) < v.textAt(b);
        greater = v.textAt(a) > v.textAt(b);
      }
      // Descending swaps the two tests instead of negating one, so equal values still fall through
      // to the next key, and full ties keep row order.
      if (less || greater) return key.descending ? greater : less;
    }
    return false;
  });
  order.resize(std::min(wanted, rows));
  return order;
}

}  // namespace

TEST(Sort, AgreesWithAPlainStableSort) {
  std::mt19937_64 rng(20261225);
  for (int trial = 0; trial < 120; ++trial) {
    // Every third trial has 0 to 39 rows, the empty input included; the others have 600 to 2099.
    // Crossed with the key count below, trial 1 has one key over many rows and trial 4 two keys
    // over many rows.
    const std::size_t rows = trial % 3 == 0 ? rng() % 40 : 600 + rng() % 1500;
    const std::size_t keyCount = trial % 4 == 0 ? 2 : 1;
    std::vector<Column> columns;
    for (std::size_t k = 0; k < keyCount; ++k) {
      const ScalarType type = std::vector<ScalarType>{ScalarType::Integer, ScalarType::Real,
                                                      ScalarType::Text}[rng() % 3];
      columns.push_back(randomColumn(rng, type, rng() % 2 == 0, rows, rng() % 2 == 0));
    }
    std::vector<SortKeyValues> keys;
    // The copied keys still view strings owned by columns, which must outlive both sorts.
    for (const Column& column : columns) keys.push_back(column.key);
    // The limit runs from 0 to rows + 1, so it covers asking for nothing and for more than there
    // is; the + 2 also keeps the divisor above zero when rows is 0.
    const std::size_t wanted = trial % 5 == 0 ? rng() % (rows + 2) : rows;
    EXPECT_EQ(reldb::detail::sortedRows(keys, rows, wanted), reference(keys, rows, wanted))
        << "trial " << trial << ", " << rows << " rows, " << keyCount << " keys, type "
        << static_cast<int>(keys[0].type) << (keys[0].descending ? " DESC" : "");
  }
}
