/*
 * Pins down the behaviour of a single column: what the constructors set, how adding, removing and
 * clearing cells changes count and order, what copies and moves leave behind, and the exact text
 * display() prints. Several tests start from breakfast(), which builds a fresh three-value key
 * column on each call, so no state passes from one test to the next. Index errors are checked by
 * death tests, which need a build with assertions.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Attribute.h"
#include "tests/support/Capture.h"

using testing_support::captureStdout;

namespace {

Attribute breakfast() {
  Attribute column("Breakfast", "VARCHAR(20)", true);
  for (const char* value : {"Pancakes", "Waffles", "Biscuits"}) column.addCell(value);
  return column;
}

std::vector<std::string> values(const Attribute& column) { return column.getValues(); }

}  // namespace

TEST(Attribute, ConstructorsSetMembersAndStartEmpty) {
  const Attribute plain;
  EXPECT_EQ(plain.getName(), "");
  EXPECT_EQ(plain.getType(), "");
  EXPECT_FALSE(plain.isKey());
  EXPECT_EQ(plain.getSize(), 0);

  const Attribute key("Breakfast", "VARCHAR(20)", true);
  EXPECT_EQ(key.getName(), "Breakfast");
  EXPECT_EQ(key.getType(), "VARCHAR(20)");
  EXPECT_TRUE(key.isKey());
  EXPECT_EQ(key.getSize(), 0);
}

TEST(Attribute, AddAndRemoveKeepOrderAndCount) {
  Attribute column = breakfast();
  EXPECT_EQ(column.getSize(), 3);
  // Removal closes the gap: Biscuits moves from index 2 to 1, so the later removal at 1 takes
  // Biscuits and leaves Waffles alone.
  column.removeCell(0);
  EXPECT_EQ(column.getSize(), 2);
  EXPECT_EQ(column[0], "Waffles");
  EXPECT_EQ(column[1], "Biscuits");
  column.removeCell(1);
  EXPECT_EQ(values(column), std::vector<std::string>{"Waffles"});
}

TEST(Attribute, DuplicatesAndEmptyValuesAreStored) {
  Attribute column("c", "t", false);
  column.addCell("x");
  column.addCell("x");
  column.addCell("");
  EXPECT_EQ(values(column), (std::vector<std::string>{"x", "x", ""}));
  EXPECT_EQ(column.getSize(), 3);
}

TEST(Attribute, ClearAllValuesKeepsNameTypeAndKey) {
  Attribute column = breakfast();
  column.clearAllValues();
  EXPECT_EQ(column.getSize(), 0);
  EXPECT_TRUE(column.getValues().empty());
  EXPECT_EQ(column.getName(), "Breakfast");
  EXPECT_EQ(column.getType(), "VARCHAR(20)");
  EXPECT_TRUE(column.isKey());
  column.addCell("Eggs");
  EXPECT_EQ(column.getSize(), 1);
}

TEST(Attribute, CopiesAreDeep) {
  Attribute source = breakfast();
  Attribute copy = source;
  copy.addCell("Eggs");
  // Both sides change after the copy, so storage shared in either direction would show up in the
  // values, the size or the name.
  source.addCell("Bacon");
  source.setName("Renamed");
  EXPECT_EQ(values(copy), (std::vector<std::string>{"Pancakes", "Waffles", "Biscuits", "Eggs"}));
  EXPECT_EQ(copy.getName(), "Breakfast");
  EXPECT_EQ(source.getSize(), 4);
  EXPECT_EQ(source[3], "Bacon");
}

TEST(Attribute, MovingValuesOutLeavesAnEmptyColumn) {
  Attribute column = breakfast();
  // The call on an rvalue hands the values over and empties the column, unlike the call on an
  // lvalue that values() makes.
  const std::vector<std::string> taken = std::move(column).getValues();
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(column.getSize(), 0);  // NOLINT(bugprone-use-after-move): the contract says empty.
  EXPECT_TRUE(column.cells().empty());
}

TEST(Attribute, DisplayFramesNameTypeAndValues) {
  Attribute column("Breakfast", "VARCHAR(20)", true);
  column.addCell("Pancakes");
  column.addCell("");
  column.addCell("Waffles");
  // The empty second cell still gets its line, seen as the blank one between Pancakes and Waffles.
  EXPECT_EQ(captureStdout([&] { column.display(); }),
            "-------------\nBreakfast\nVARCHAR(20)\n\nPancakes\n\nWaffles\n-------------\n");
  // Empty name, empty type and the blank separator give three bare line ends between the rules.
  EXPECT_EQ(captureStdout([] { Attribute().display(); }), "-------------\n\n\n\n-------------\n");
  EXPECT_EQ(captureStdout([] { Attribute("k", "INTEGER", true).display(); }),
            "-------------\nk\nINTEGER\n\n-------------\n");
}

TEST(Attribute, DisplayPrintsANullAsNull) {
  Attribute column("Breakfast", "VARCHAR(20)", true);
  column.appendNull();
  column.addCell("");
  column.addCell("NULL");
  // A NULL and the stored text NULL print alike; only the empty value between them differs, as a
  // blank line.
  EXPECT_EQ(captureStdout([&] { column.display(); }),
            "-------------\nBreakfast\nVARCHAR(20)\n\nNULL\n\nNULL\n-------------\n");
}

TEST(AttributeDeathTest, IndexOutOfRangeIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "index checks are assertions";
#else
  Attribute column = breakfast();
  // Three cells make 0 to 2 the valid indexes, so 3 is the first one past the end.
  EXPECT_DEATH((void)column[3], "");
  EXPECT_DEATH(column.removeCell(-1), "");
#endif
}
