#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UnionRows.h"

namespace {

using Row = std::vector<std::string>;

// Cell r of every column, the empty text where a column is too short.
Row rowAt(const Relation& table, std::size_t r) {
  Row row;
  for (const Attribute& column : table.columns()) {
    const auto& cells = column.cells();
    row.emplace_back(r < cells.size() ? cells[r] : std::string_view());
  }
  return row;
}

// The rows of second that equal no row of first and no earlier row of second.
std::vector<std::size_t> referenceRowsToAdd(const Relation& first, const Relation& second) {
  std::set<Row> held;
  for (std::size_t r = 0; r < static_cast<std::size_t>(first.rowCount()); ++r) {
    held.insert(rowAt(first, r));
  }
  std::vector<std::size_t> added;
  for (std::size_t r = 0; r < static_cast<std::size_t>(second.rowCount()); ++r) {
    if (held.insert(rowAt(second, r)).second) added.push_back(r);
  }
  return added;
}

// Values short and long (past the 24 bytes hashed without a branch), some sharing a prefix,
// so that rows repeat within and across tables and equal cells lie both inside a column's
// buffer and at its very end.
Relation randomTable(std::mt19937& rng, std::size_t rowCount, bool ragged) {
  static const char* const kValues[] = {"",
                                        "a",
                                        "ab",
                                        "abcdefgh",
                                        "abcdefghi",
                                        "abcdefghijklmnopqrstuvwx",
                                        "abcdefghijklmnopqrstuvwxy",
                                        "abcdefghijklmnopqrstuvwxyz0123456789-long"};
  std::vector<Attribute> columns;
  for (int c = 0; c < 3; ++c) {
    Attribute column("c" + std::to_string(c), "TEXT", false);
    const std::size_t length = ragged && c == 2 ? rowCount - rowCount / 4 : rowCount;
    for (std::size_t r = 0; r < length; ++r) column.addCell(kValues[rng() % 8]);
    columns.push_back(std::move(column));
  }
  return Relation("t", std::move(columns));
}

}  // namespace

// Narrow masks make unequal rows share keys, which only comparing the rows can tell apart:
// with no key bits every row shares one key and one part; with a few top bits the rows
// spread over several parts with many keys shared within each.
TEST(UnionRows, AgreesWithASetWhateverTheKeysShare) {
  const struct {
    std::uint32_t keyMask;
    std::size_t rows;
    bool ragged;
  } kCases[] = {
      {0xffffffffU, 3000, false}, {0xffffffffU, 2500, true}, {0x00000000U, 1500, false},
      {0xc0000003U, 3000, false}, {0xf0000000U, 2500, true}, {0x80000001U, 40, false},
  };
  std::mt19937 rng(20261222);
  for (const auto& c : kCases) {
    for (int round = 0; round < 3; ++round) {
      const Relation first = randomTable(rng, c.rows, c.ragged);
      const Relation second = randomTable(rng, c.rows + 7, c.ragged);
      const std::vector<std::size_t> added =
          detail::rowsToAdd(detail::RowReader(first), detail::RowReader(second), c.keyMask);
      EXPECT_EQ(added, referenceRowsToAdd(first, second))
          << "mask " << std::hex << c.keyMask << std::dec << ", " << c.rows << " rows, round "
          << round;
    }
  }
}

// A cell at the end of its column's buffer is hashed word by word, the same cell elsewhere
// as whole masked words; both must give one key, or the equal rows would not be matched.
TEST(UnionRows, EqualCellsMatchWhereverTheirBytesLie) {
  const auto single = [](const std::vector<std::string>& values) {
    Attribute column("c", "TEXT", false);
    for (const std::string& value : values) column.addCell(value);
    std::vector<Attribute> columns;
    columns.push_back(std::move(column));
    return Relation("t", std::move(columns));
  };
  const Relation first = single({"0123456789abcdefghij", "xyz"});
  const Relation second = single({"xyz", "0123456789abcdefghij", "new", "xyz"});
  EXPECT_EQ(detail::rowsToAdd(detail::RowReader(first), detail::RowReader(second)),
            std::vector<std::size_t>{2});
  EXPECT_EQ(detail::rowsToAdd(detail::RowReader(second), detail::RowReader(first)),
            std::vector<std::size_t>{});
}
