/*
 * Tests Relation as a container of columns: building it, adding and removing rows, looking up and
 * renaming columns, copying and printing. Failed calls print a message and leave the table
 * unchanged, so the tests capture standard output and then compare rows or names with a fresh
 * food(). Rows exist only across the columns, which is why tables without columns and columns of
 * unequal length have tests of their own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Relation.h"
#include "tests/support/Capture.h"
#include "tests/support/Tables.h"

using testing_support::captureStdout;
using testing_support::food;
using testing_support::Row;
using testing_support::rows;

namespace {

// These messages carry no newline at the end, and the comparisons are exact, so adding one would
// fail the tests.
constexpr char kSizes[] = "Failure to insert: the sizes do not match.";
constexpr char kNames[] = "Failure to insert: the attributes do not match.";
constexpr char kBounds[] = "Failure to delete: the requested index is out of bounds.";
constexpr char kMissing[] = "Failure to return: the requested attribute does not exist.";

}  // namespace

TEST(Relation, NameOnlyTableHasNoColumns) {
  const Relation table("Empty");
  EXPECT_EQ(table.getSize(), 0);
  EXPECT_EQ(table.rowCount(), 0);
  EXPECT_TRUE(table.getAttributeNames().empty());
  EXPECT_EQ(captureStdout([&] { table.display(); }),
            "--------------------------\nEmpty\n--------------------------\n");
}

TEST(Relation, ColumnsAreCopiedIn) {
  std::vector<Attribute> columns{Attribute("a", "t", false), Attribute("b", "t", false),
                                 Attribute("c", "t", false)};
  columns[0].addCell("1");
  Relation table("T", columns);
  // The vector is changed after the table was built from it; neither the extra cell nor the new
  // name may show up in the table.
  columns[0].addCell("2");
  columns[1].setName("changed");
  EXPECT_EQ(table.getSize(), 3);
  EXPECT_EQ(table[0].getValues(), Row{"1"});
  EXPECT_EQ(table.getAttributeNames(), (Row{"a", "b", "c"}));

  // New columns go to the right end in the order given, and the existing ones keep their
  // positions.
  table.insertAttributes({Attribute("d", "t", false), Attribute("e", "t", true)});
  EXPECT_EQ(table.getSize(), 5);
  EXPECT_EQ(table.getAttributeNames(), (Row{"a", "b", "c", "d", "e"}));
}

TEST(Relation, InsertTupleChecksTheLength) {
  Relation table = food();
  EXPECT_EQ(captureStdout([&] { table.insertTuple({"x", "y"}); }), kSizes);
  EXPECT_EQ(captureStdout([&] { table.insertTuple({"x", "y", "z", "w"}); }), kSizes);
  EXPECT_EQ(rows(table), rows(food()));
  EXPECT_EQ(captureStdout([&] { table.insertTuple({"x", "y", "z"}); }), "");
  EXPECT_EQ(table.rowCount(), 4);
  EXPECT_EQ(table.getTuple(3), (Row{"x", "y", "z"}));

  Relation bare("Bare");
  // Zero values match zero columns, so the call is accepted without a message, but there is no
  // column to hold a cell and the row count stays 0.
  EXPECT_EQ(captureStdout([&] { bare.insertTuple({}); }), "");
  EXPECT_EQ(bare.rowCount(), 0);
}

TEST(Relation, RemoveTupleChecksTheIndex) {
  struct Case {
    int index;
    bool removes;
  };
  // food() has three rows, so 0 to 2 are valid and 3 is the first index past the end. A negative
  // index must be refused as well, before it is used as an offset.
  for (const Case c : {Case{-1, false}, Case{3, false}, Case{0, true}, Case{2, true}}) {
    SCOPED_TRACE(c.index);
    Relation table = food();
    EXPECT_EQ(captureStdout([&] { table.removeTuple(c.index); }), c.removes ? "" : kBounds);
    std::vector<Row> expected = rows(food());
    if (c.removes) expected.erase(expected.begin() + c.index);
    EXPECT_EQ(rows(table), expected);
  }
  Relation bare("Bare");
  EXPECT_EQ(captureStdout([&] { bare.removeTuple(0); }), kBounds);
}

TEST(Relation, LookupByNameTakesTheFirstMatch) {
  Relation table("T", {Attribute("a", "first", false), Attribute("a", "second", false)});
  Attribute* found = table.getAttributeByName("a");
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->getType(), "first");

  Attribute* missing = nullptr;
  // The lookup respects case: "A" does not find "a". A failed lookup both prints the message and
  // returns null, so callers have to test the pointer.
  EXPECT_EQ(captureStdout([&] { missing = table.getAttributeByName("A"); }), kMissing);
  EXPECT_EQ(missing, nullptr);
}

TEST(Relation, RenameGoesThroughTheLookup) {
  Relation table = food();
  // A new name that another column already has is accepted, which leaves two columns called
  // Dinner.
  EXPECT_EQ(captureStdout([&] { table.renameAttribute("Lunch", "Dinner"); }), "");
  EXPECT_EQ(table.getAttributeNames(), (Row{"Breakfast", "Dinner", "Dinner"}));
  EXPECT_EQ(captureStdout([&] { table.renameAttribute("Supper", "x"); }), kMissing);
  EXPECT_EQ(table.getAttributeNames(), (Row{"Breakfast", "Dinner", "Dinner"}));

  // The lookup returns a pointer to the table's own column, not to a copy, so a change made
  // through it shows in the table.
  table.getAttributeByName("Breakfast")->setName("Brunch");
  EXPECT_EQ(table[0].getName(), "Brunch");
}

TEST(Relation, InsertFromRelationNeedsTheSameNamesInOrder) {
  Relation table = food();
  Relation reordered("R", {Attribute("Lunch", "t", false), Attribute("Breakfast", "t", false),
                           Attribute("Dinner", "t", false)});
  EXPECT_EQ(captureStdout([&] { table.insertFromRelation(reordered); }), kNames);
  // A source without columns is reported as a size mismatch, whereas three columns in another
  // order give the names message.
  EXPECT_EQ(captureStdout([&] { table.insertFromRelation(Relation("R")); }), kSizes);
  EXPECT_EQ(rows(table), rows(food()));

  // Only count and names decide whether rows may be inserted. The INTEGER columns here are
  // accepted, their cells arrive as text, and the target keeps VARCHAR(20).
  Relation otherTypes(
      "R", {Attribute("Breakfast", "INTEGER", false), Attribute("Lunch", "INTEGER", false),
            Attribute("Dinner", "INTEGER", false)});
  otherTypes.insertTuple({"Eggs", "Taco", "Spaghetti"});
  EXPECT_EQ(captureStdout([&] { table.insertFromRelation(otherTypes); }), "");
  EXPECT_EQ(table.rowCount(), 4);
  EXPECT_EQ(table.getTuple(3), (Row{"Eggs", "Taco", "Spaghetti"}));
  EXPECT_EQ(table[0].getType(), "VARCHAR(20)");
}

TEST(Relation, InsertFromItselfDoublesTheRows) {
  Relation table = food();
  // Source and target are one object, which grows while it is read. A loop bounded by the live row
  // count would not end; the expected result is the three original rows followed by one copy of
  // them.
  table.insertFromRelation(table);
  const std::vector<Row> original = rows(food());
  std::vector<Row> expected = original;
  expected.insert(expected.end(), original.begin(), original.end());
  EXPECT_EQ(rows(table), expected);
}

TEST(Relation, CopiesAreDeep) {
  Relation source = food();
  Relation copy = source;
  copy.insertTuple({"a", "b", "c"});
  copy.renameAttribute("Lunch", "Brunch");
  EXPECT_EQ(rows(source), rows(food()));
  EXPECT_EQ(source.getAttributeNames(), (Row{"Breakfast", "Lunch", "Dinner"}));
}

TEST(Relation, RaggedTablesReadMissingCellsAsEmpty) {
  Attribute longer("a", "t", false);
  Attribute shorter("b", "t", false);
  for (const char* v : {"1", "2", "3"}) longer.addCell(v);
  shorter.addCell("x");
  Relation table("Ragged", {longer, shorter});
  // The longest column sets the row count, here 3. Reading a missing cell gives the empty text,
  // even in row 7, where neither column has one.
  EXPECT_EQ(table.rowCount(), 3);
  EXPECT_EQ(table.getTuple(0), (Row{"1", "x"}));
  EXPECT_EQ(table.getTuple(2), (Row{"3", ""}));
  EXPECT_EQ(table.getTuple(7), (Row{"", ""}));
  EXPECT_EQ(captureStdout([&] { table.removeTuple(2); }), "");
  EXPECT_EQ(table[0].getSize(), 2);
  // Removing row 2 shortens only the column that reaches it: the first goes from 3 cells to 2, the
  // second keeps its single cell.
  EXPECT_EQ(table[1].getSize(), 1);
}

TEST(Relation, DisplayFramesTheColumns) {
  Relation table("T", {Attribute("a", "t1", true), Attribute("b", "t2", false)});
  table.insertTuple({"1", "2"});
  // The key flag is not printed: a is a key and b is not, yet both blocks have the same form.
  EXPECT_EQ(captureStdout([&] { table.display(); }),
            "--------------------------\nT\n"
            "-------------\na\nt1\n\n1\n-------------\n"
            "-------------\nb\nt2\n\n2\n-------------\n"
            "--------------------------\n");
}
