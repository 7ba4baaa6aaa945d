#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Parallel.h"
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

// The rows of rows, in order, that equal some row of other when wanted is set, else none.
std::vector<std::size_t> referenceRowsFoundIn(const Relation& rows, const Relation& other,
                                              bool wanted) {
  std::set<Row> held;
  for (std::size_t r = 0; r < static_cast<std::size_t>(other.rowCount()); ++r) {
    held.insert(rowAt(other, r));
  }
  std::vector<std::size_t> kept;
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows.rowCount()); ++r) {
    if (held.contains(rowAt(rows, r)) == wanted) kept.push_back(r);
  }
  return kept;
}

// Values short and long (past the 24 bytes hashed without a branch), some sharing a prefix,
// so that rows repeat within and across tables and equal cells lie both inside a column's
// buffer and at its very end. With varied at a column, every other column holds one value,
// so that rows sharing a key differ in that column alone.
Relation randomTable(std::mt19937& rng, std::size_t rowCount, bool ragged, int varied = -1) {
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
    for (std::size_t r = 0; r < length; ++r) {
      column.addCell(kValues[varied >= 0 && c != varied ? 3 : rng() % 8]);
    }
    columns.push_back(std::move(column));
  }
  return Relation("t", std::move(columns));
}

// Runs check on one thread, then on eight with blocks of 7 rows, so that the parts, the
// matches and the rematch of shared keys are split as a large table's are.
void onOneThreadAndEight(const std::function<void(int threads)>& check) {
  reldb::Workers one(1);
  one.run([&] { check(1); });
  reldb::parallel::setBlockRows(7);
  reldb::Workers eight(8);
  eight.run([&] { check(8); });
  reldb::parallel::setBlockRows(0);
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
    int varied;
  } kCases[] = {
      {0xffffffffU, 3000, false, -1}, {0xffffffffU, 2500, true, -1}, {0x00000000U, 1500, false, -1},
      {0xc0000003U, 3000, false, -1}, {0xf0000000U, 2500, true, -1}, {0x80000001U, 40, false, -1},
      {0x00000000U, 5, false, 0},     {0x00000000U, 5, false, 1},    {0x00000000U, 5, true, 2},
  };
  std::mt19937 rng(20261222);
  onOneThreadAndEight([&](int threads) {
    for (const auto& c : kCases) {
      for (int round = 0; round < 3; ++round) {
        const Relation first = randomTable(rng, c.rows, c.ragged, c.varied);
        const Relation second = randomTable(rng, c.rows + 7, c.ragged, c.varied);
        const std::vector<std::size_t> added =
            detail::rowsToAdd(detail::RowReader(first), detail::RowReader(second), c.keyMask);
        EXPECT_EQ(added, referenceRowsToAdd(first, second))
            << "mask " << std::hex << c.keyMask << std::dec << ", " << c.rows << " rows, round "
            << round << ", " << threads << " threads";
      }
    }
  });
}

// The rows of table, shuffled, every third with one cell changed by a byte (a byte added, or
// the last one dropped), so that many rows differ from a row of table in one cell only.
Relation nearCopy(std::mt19937& rng, const Relation& table) {
  std::vector<std::size_t> order(static_cast<std::size_t>(table.rowCount()));
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
  std::shuffle(order.begin(), order.end(), rng);
  const std::size_t width = table.columns().size();
  std::vector<Attribute> columns;
  for (const Attribute& column : table.columns()) {
    columns.emplace_back(column.getName(), column.getType(), false);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    Row row = rowAt(table, order[i]);
    if (i % 3 == 0) {
      std::string& cell = row[rng() % width];
      if (cell.empty() || rng() % 2 == 0) {
        cell += 'a';
      } else {
        cell.pop_back();
      }
    }
    for (std::size_t c = 0; c < width; ++c) columns[c].addCell(row[c]);
  }
  return Relation("n", std::move(columns));
}

// Repeats of a row must all be kept or all dropped, including rows that share a key with
// unequal rows, and a row changed by one byte must not pass for the row it came from.
TEST(UnionRows, RowsFoundAgreeWithASetWhateverTheKeysShare) {
  const struct {
    std::uint32_t keyMask;
    std::size_t rows;
    bool ragged;
    int varied;
    bool near;
  } kCases[] = {
      {0xffffffffU, 3000, false, -1, false}, {0xffffffffU, 2500, true, -1, true},
      {0x00000000U, 1500, false, -1, true},  {0x00000000U, 1200, true, -1, false},
      {0xc0000003U, 3000, false, -1, true},  {0xf0000000U, 2500, true, -1, false},
      {0x80000001U, 40, false, -1, true},    {0xffffffffU, 0, false, -1, false},
      {0x00000000U, 5, false, 0, false},     {0x00000000U, 5, false, 1, true},
      {0x00000000U, 5, true, 2, false},      {0x00000000U, 5, false, 2, true},
  };
  std::mt19937 rng(20261223);
  onOneThreadAndEight([&](int threads) {
    for (const auto& c : kCases) {
      for (int round = 0; round < 3; ++round) {
        const Relation rows = randomTable(rng, c.rows, c.ragged, c.varied);
        const Relation other =
            c.near ? nearCopy(rng, rows) : randomTable(rng, c.rows + 7, c.ragged, c.varied);
        for (const bool wanted : {true, false}) {
          EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(rows), detail::RowReader(other), wanted,
                                        c.keyMask),
                    referenceRowsFoundIn(rows, other, wanted))
              << "mask " << std::hex << c.keyMask << std::dec << ", " << c.rows << " rows, round "
              << round << ", " << threads << " threads" << (wanted ? ", found" : ", not found");
          EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(other), detail::RowReader(rows), wanted,
                                        c.keyMask),
                    referenceRowsFoundIn(other, rows, wanted))
              << "mask " << std::hex << c.keyMask << std::dec << ", " << c.rows
              << " rows, tables exchanged, round " << round << ", " << threads << " threads"
              << (wanted ? ", found" : ", not found");
        }
      }
    }
  });
}

// Against an empty table every row is found nowhere, repeats included.
TEST(UnionRows, NoRowIsFoundInAnEmptyTable) {
  std::mt19937 rng(7);
  const Relation rows = randomTable(rng, 600, false);
  const Relation none = randomTable(rng, 0, false);
  std::vector<std::size_t> all(600);
  for (std::size_t r = 0; r < all.size(); ++r) all[r] = r;
  for (const std::uint32_t keyMask : {0xffffffffU, 0U}) {
    EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(rows), detail::RowReader(none), false, keyMask),
              all);
    EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(rows), detail::RowReader(none), true, keyMask),
              std::vector<std::size_t>{});
    EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(none), detail::RowReader(rows), false, keyMask),
              std::vector<std::size_t>{});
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
  EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(second), detail::RowReader(first), true),
            (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(detail::rowsFoundIn(detail::RowReader(second), detail::RowReader(first), false),
            std::vector<std::size_t>{2});
}
