/*
 * Checks DBEngine::setUnion: the result is the first table with the rows of the second that it
 * does not yet hold added at its end, in order. Fixed tables pin down names, types, row order,
 * printed text and the refusal of tables whose columns do not match. Seeded random tables are then
 * compared with a simple reference implementation, and ragged ones are checked only for properties
 * that hold without even rows. The last test looks at buffer addresses to see that moved-in cells
 * are not copied.
 */
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "tests/support/Capture.h"
#include "tests/support/Tables.h"

using testing_support::captureStdout;
using testing_support::food;
using testing_support::moarFood;
using testing_support::Row;
using testing_support::rows;
using testing_support::shape;
using testing_support::table;
using testing_support::valuesByColumn;

namespace {

// Compared with the whole captured output, so a changed line break or any further printed text
// fails the test too.
constexpr char kIncompatible[] =
    "Failure to union: the relations are not union-compatible.\nreturning the first relation.\n";

// The obvious quadratic union: a copy of the first table, then each row of the second
// that no row of the result equals, found by scanning the result from the top.
Relation referenceUnion(const Relation& first, const Relation& second) {
  // Starting from a copy keeps repeats that first already has; only rows coming from second are
  // filtered.
  Relation result = first;
  for (int i = 0; i < second.rowCount(); ++i) {
    const Row candidate = second.getTuple(i);
    bool held = false;
    // The bound is read from the growing result, so a candidate is also compared with rows added
    // earlier from second. With first empty and second holding x, y, x, the last x finds the first
    // one and is dropped.
    for (int r = 0; r < result.rowCount() && !held; ++r) held = result.getTuple(r) == candidate;
    if (!held) result.insertTuple(candidate);
  }
  return result;
}

// A table of few distinct values, so that rows repeat within and across tables. Ragged
// tables give every column its own length.
Relation randomTable(std::mt19937& rng, const std::string& name, int columns, bool ragged) {
  // The values are chosen to look alike: "a" with "b" and "ab" with "" give the same text when
  // joined, and "a " differs from "a" only by a blank.
  static const char* const kValues[] = {"", "a", "b", "ab", "a "};
  std::vector<Attribute> all;
  const std::uint32_t rowCount = rng() % 9;
  for (int c = 0; c < columns; ++c) {
    std::string columnName = "c";
    columnName += std::to_string(c);
    // Column names depend only on the position, so tables of equal width are union-compatible. The
    // table name is passed as the column type, so F and S differ in type and a shape check shows
    // whose types were kept.
    Attribute column(std::move(columnName), name, c == 0);
    // Lengths run from 0 to 8. An even table uses the one rowCount for all its columns; a ragged
    // one draws again for each.
    const std::uint32_t length = ragged ? rng() % 9 : rowCount;
    for (std::uint32_t r = 0; r < length; ++r) column.addCell(kValues[rng() % 5]);
    all.push_back(std::move(column));
  }
  return Relation(name, std::move(all));
}

}  // namespace

TEST(Union, DemonstrationTablesInBothOrders) {
  const DBEngine engine;
  // The placeholder lets the lambda assign the result while its output is captured; a successful
  // union must print nothing.
  Relation result("unset");
  EXPECT_EQ(captureStdout([&] { result = engine.setUnion(food(), moarFood()); }), "");
  EXPECT_EQ(captureStdout([&] { result.display(); }),
            "--------------------------\nFood\n"
            "-------------\nBreakfast\nVARCHAR(20)\n\n"
            "Pancakes\nWaffles\nBiscuits\nBacon\nEggs\n-------------\n"
            "-------------\nLunch\nVARCHAR(20)\n\n"
            "Turkey Sandwich\nCaesar Salad\nPizza\nPasta Salad\nTaco\n-------------\n"
            "-------------\nDinner\nVARCHAR(20)\n\n"
            "Steak\nShrimp\nRibs\nFajitas\nSpaghetti\n-------------\n"
            "--------------------------\n");

  const Relation reversed = engine.setUnion(moarFood(), food());
  EXPECT_EQ(reversed.getTableName(), "MoarFood");
  // The Pancakes row is in both tables, so with the operands swapped only two of the three rows of
  // food() are added, after all rows of moarFood().
  std::vector<Row> expected = rows(moarFood());
  expected.push_back({"Waffles", "Caesar Salad", "Shrimp"});
  expected.push_back({"Biscuits", "Pizza", "Ribs"});
  EXPECT_EQ(rows(reversed), expected);
}

TEST(Union, IncompatibleTablesGiveTheFirstAsPassed) {
  // In turn: the same names in another order, one column too few, one too many, a name differing
  // only in case, and no columns at all.
  const std::vector<Relation> others = {
      table("O", {"Lunch", "Breakfast", "Dinner"}, {{"x", "y", "z"}}),
      table("O", {"Breakfast", "Lunch"}, {{"x", "y"}}),
      table("O", {"Breakfast", "Lunch", "Dinner", "Snack"}, {{"x", "y", "z", "w"}}),
      table("O", {"breakfast", "Lunch", "Dinner"}, {{"x", "y", "z"}}),
      Relation("O"),
  };
  const DBEngine engine;
  const std::string before = captureStdout([] { food().display(); });
  for (const Relation& other : others) {
    SCOPED_TRACE(testing::PrintToString(other.getAttributeNames()));
    Relation result("unset");
    EXPECT_EQ(captureStdout([&] { result = engine.setUnion(food(), other); }), kIncompatible);
    EXPECT_EQ(captureStdout([&] { result.display(); }), before);
    EXPECT_EQ(shape(result), shape(food()));
  }
}

TEST(Union, TypesAndKeysComeFromTheFirstTable) {
  Relation other("O", {Attribute("Breakfast", "TEXT", false), Attribute("Lunch", "TEXT", true),
                       Attribute("Dinner", "TEXT", true)});
  // This row is not in food(), which has three rows, so the union is accepted and gives 3 + 1 = 4.
  // Compatibility therefore rests on the column names, not on types or key flags.
  other.insertTuple({"Eggs", "Taco", "Spaghetti"});
  const Relation result = DBEngine().setUnion(food(), other);
  EXPECT_EQ(shape(result), shape(food()));
  EXPECT_EQ(result.rowCount(), 4);
}

TEST(Union, RepeatedRowsAndExactComparison) {
  struct Case {
    const char* what;
    std::vector<Row> first;
    std::vector<Row> second;
    std::vector<Row> expected;
  };
  // In the last case all three rows join to the text "ab", so a comparison of joined cells without
  // their boundaries would wrongly drop the two rows of the second table.
  const std::vector<Case> cases = {
      {"empty second", {{"a", "b"}, {"a", "b"}}, {}, {{"a", "b"}, {"a", "b"}}},
      {"empty first", {}, {{"x", "1"}, {"y", "2"}, {"x", "1"}}, {{"x", "1"}, {"y", "2"}}},
      {"repeats in the first stay",
       {{"a", "b"}, {"a", "b"}},
       {{"a", "b"}},
       {{"a", "b"}, {"a", "b"}}},
      {"case and blanks count",
       {{"Pizza", "x"}},
       {{"pizza", "x"}, {"Pizza ", "x"}, {"Pizza", "x"}},
       {{"Pizza", "x"}, {"pizza", "x"}, {"Pizza ", "x"}}},
      {"cells do not run together",
       {{"ab", ""}},
       {{"a", "b"}, {"", "ab"}},
       {{"ab", ""}, {"a", "b"}, {"", "ab"}}},
  };
  const DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Relation result =
        engine.setUnion(table("F", {"p", "q"}, c.first), table("S", {"p", "q"}, c.second));
    EXPECT_EQ(result.getTableName(), "F");
    EXPECT_EQ(rows(result), c.expected);
  }

  const Relation self = engine.setUnion(food(), food());
  EXPECT_EQ(rows(self), rows(food()));
  const Relation bare = engine.setUnion(Relation("A"), Relation("B"));
  EXPECT_EQ(bare.getTableName(), "A");
  EXPECT_EQ(bare.getSize(), 0);
}

TEST(Union, AgreesWithTheQuadraticScanOnRandomTables) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing round, named
  // by the trace, fails again on the next run.
  std::mt19937 rng(20261222);
  const DBEngine engine;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // The remainder is taken while the number is unsigned, so the cast sees 0 to 3. Zero gives
    // tables without columns.
    const int columns = static_cast<int>(rng() % 4);
    // The two tables are drawn in separate statements because the order of evaluating function
    // arguments is not fixed, and another order would give other tables.
    const Relation first = randomTable(rng, "F", columns, false);
    const Relation second = randomTable(rng, "S", columns, false);
    const Relation result = engine.setUnion(first, second);
    const Relation expected = referenceUnion(first, second);
    EXPECT_EQ(result.getTableName(), "F");
    EXPECT_EQ(shape(result), shape(expected));
    EXPECT_EQ(valuesByColumn(result), valuesByColumn(expected));
  }
}

TEST(Union, RaggedTablesKeepTheFirstAndAppendEvenly) {
  // Columns of different lengths: no reading out of range (the sanitizer build checks),
  // the first table's cells stay in front, and every column gains the same new rows.
  std::mt19937 rng(7);
  const DBEngine engine;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int columns = 1 + static_cast<int>(rng() % 3);
    const Relation first = randomTable(rng, "F", columns, true);
    const Relation second = randomTable(rng, "S", columns, true);
    const Relation result = engine.setUnion(first, second);
    // This must stop the test on failure, since the code below indexes the columns, starting with
    // column 0.
    ASSERT_EQ(result.getSize(), columns);
    // The growth of column 0 is the yardstick; the loop then demands the same growth from every
    // column, whatever its own starting length.
    const int added = result.columns()[0].getSize() - first.columns()[0].getSize();
    EXPECT_GE(added, 0);
    EXPECT_LE(added, second.rowCount());
    for (int c = 0; c < columns; ++c) {
      const Row before = first.columns()[c].getValues();
      const Row after = result.columns()[c].getValues();
      // An ASSERT, because the next line builds a range of before.size() cells from after and
      // would run past its end if after were shorter.
      ASSERT_EQ(after.size(), before.size() + static_cast<std::size_t>(added));
      EXPECT_EQ(Row(after.begin(), after.begin() + static_cast<long>(before.size())), before);
    }
  }
}

// The result is first's own columns: when second adds nothing, first comes back whole. (A
// column keeps its values in one buffer, so the cells second adds are copied to its end.)
TEST(Union, MovedInTablesKeepTheirCells) {
  Relation first = table("F", {"a"}, {{"a first value too long for inline storage"}});
  Relation repeat = table("S", {"a"}, {{"a first value too long for inline storage"}});
  // Taken before the move, while first still owns the cell. The text is long because a short
  // string may live inside the string object itself, and its address would then change even on a
  // move.
  const char* firstBuffer = first.columns()[0].cells()[0].data();
  const Relation result = DBEngine().setUnion(std::move(first), std::move(repeat));
  ASSERT_EQ(result.rowCount(), 1);
  // EXPECT_EQ on two char pointers compares the addresses, not the text, so an equal copy in
  // another buffer does not pass.
  EXPECT_EQ(result.columns()[0].cells()[0].data(), firstBuffer);
}
