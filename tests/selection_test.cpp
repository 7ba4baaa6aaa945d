/*
 * Tests selection by equality, both through DBEngine::selection and through the free function
 * equality. A selection yields a new relation named TEMP with the input's column shapes and the
 * matching rows in their old order. The cases cover exact text comparison, repeated column names,
 * a missing column, columns of unequal length and input that is moved in.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "tests/support/Capture.h"
#include "tests/support/Tables.h"

using testing_support::captureStdout;
using testing_support::food;
using testing_support::Row;
using testing_support::rows;
using testing_support::shape;
using testing_support::table;
using testing_support::valuesByColumn;

namespace {

constexpr char kMissing[] = "Failure to return: the requested attribute does not exist.";

}  // namespace

TEST(Selection, KeepsTheMatchingRowsOfFoodUnderTemp) {
  struct Case {
    std::string column;
    std::string value;
    std::vector<Row> expected;
  };
  // Case and surrounding spaces count, so "pizza", "Pizza " and " Pizza" find nothing. A selection
  // without matches is silent and keeps the columns.
  const std::vector<Case> cases = {
      {"Breakfast", "Pancakes", {{"Pancakes", "Turkey Sandwich", "Steak"}}},
      {"Lunch", "Pizza", {{"Biscuits", "Pizza", "Ribs"}}},
      {"Dinner", "Pancakes", {}},
      {"Lunch", "pizza", {}},
      {"Lunch", "Pizza ", {}},
      {"Lunch", " Pizza", {}},
      {"Lunch", "", {}},
  };
  const DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + "=" + c.value);
    Relation result("unset");
    EXPECT_EQ(captureStdout([&] { result = engine.selection(c.column, c.value, food()); }), "");
    EXPECT_EQ(result.getTableName(), "TEMP");
    EXPECT_EQ(shape(result), shape(food()));
    EXPECT_EQ(rows(result), c.expected);
    // Each column is measured by itself, since rows() alone need not reveal a column that is
    // longer or shorter than the others.
    for (const Attribute& column : result.columns()) {
      EXPECT_EQ(column.getSize(), static_cast<int>(c.expected.size()));
    }
  }
}

TEST(Selection, KeepsOrderAndRepeatsAndMatchesEmptyCellsExactly) {
  const Relation input =
      table("Meals", {"a", "b"}, {{"", "1"}, {"x", "2"}, {"", "3"}, {" ", "4"}, {"", "3"}});
  // The empty text is an ordinary value to search for: it matches rows 0, 2 and 4, but not the
  // cell holding one space.
  const Relation result = DBEngine().selection("a", "", input);
  EXPECT_EQ(result.getTableName(), "TEMP");
  EXPECT_EQ(rows(result), (std::vector<Row>{{"", "1"}, {"", "3"}, {"", "3"}}));
}

TEST(Selection, ComparesTheFirstOfTwoColumnsOfOneName) {
  const Relation input = table("T", {"k", "k"}, {{"1", "2"}, {"2", "1"}});
  // The first k decides. Row {"2", "1"} has the value only in its second k and is left out.
  const Relation result = equality("k", "1", input);
  EXPECT_EQ(result.getAttributeNames(), (Row{"k", "k"}));
  EXPECT_EQ(rows(result), (std::vector<Row>{{"1", "2"}}));
}

TEST(Selection, MissingColumnGivesTheColumnsWithoutRows) {
  const DBEngine engine;
  // The message appears whether or not the input has rows, and the result still has the input's
  // columns, each empty.
  for (const Relation& input : {food(), table("Empty", {"a", "b"}, {})}) {
    SCOPED_TRACE(input.getTableName());
    Relation result("unset");
    EXPECT_EQ(captureStdout([&] { result = engine.selection("Supper", "Steak", input); }),
              kMissing);
    EXPECT_EQ(result.getTableName(), "TEMP");
    EXPECT_EQ(shape(result), shape(input));
    for (const Attribute& column : result.columns()) EXPECT_EQ(column.getSize(), 0);
  }
}

TEST(Selection, RaggedColumnsNeverReadPastTheirEnd) {
  // The compared column decides which rows exist; a shorter column gives the empty text.
  Attribute compared("c", "t", false);
  Attribute shorter("s", "t", false);
  Attribute longer("l", "t", false);
  for (const char* v : {"y", "n", "y"}) compared.addCell(v);
  shorter.addCell("s0");
  for (const char* v : {"l0", "l1", "l2", "l3", "l4"}) longer.addCell(v);
  const Relation input("R", {shorter, compared, longer});

  const Relation result = equality("c", "y", input);
  // Rows 0 and 2 match in c. Column s ends after row 0 and so gives the empty text for row 2,
  // while l3 and l4 lie beyond the end of c and are not considered.
  EXPECT_EQ(valuesByColumn(result), (std::vector<Row>{{"s0", ""}, {"y", "y"}, {"l0", "l2"}}));
}

TEST(Selection, MovesMatchingCellsInsteadOfCopyingThem) {
  Relation input = table("T", {"a", "b"}, {{"needle", "a value too long for inline storage"}});
  input.insertTuple({"other", "x"});
  const char* buffer = input.columns()[1].cells()[0].data();
  const Relation result = DBEngine().selection("a", "needle", std::move(input));
  ASSERT_EQ(result.rowCount(), 1);
  // An unchanged address shows that the text of the matching row was moved out of the input, which
  // the caller gave up with std::move.
  EXPECT_EQ(result.columns()[1].cells()[0].data(), buffer);
}
