/*
 * Covers DBEngine::projection, which builds a new relation from the requested columns, and
 * DBEngine::rename, which changes a relation in place or prints one of two messages and leaves it
 * alone. Table-driven cases start from food(), and captured standard output is compared whole, so
 * silence on success is checked as well. Buffer addresses show when a projection may take over its
 * input's text.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "tests/support/Capture.h"
#include "tests/support/Tables.h"

using testing_support::captureStdout;
using testing_support::ColumnShape;
using testing_support::food;
using testing_support::Row;
using testing_support::rows;
using testing_support::shape;
using testing_support::table;
using testing_support::valuesByColumn;

namespace {

// The newline at the end belongs to the message, as the captured output is compared in full.
constexpr char kCountMismatch[] = "FAILURE TO RENAME: number of attributes do not match.\n";
constexpr char kNamesMismatch[] =
    "FAILURE TO RENAME: the attributes to be renamed do not exist in the relation.\n";

const Row kBreakfast{"Pancakes", "Waffles", "Biscuits"};
const Row kLunch{"Turkey Sandwich", "Caesar Salad", "Pizza"};
const Row kDinner{"Steak", "Shrimp", "Ribs"};

}  // namespace

// Names are matched exactly, including case and spaces, and those without a match are skipped in
// silence. {"Lunch", "Supper", "Lunch"} therefore gives two Lunch columns, and a request with no
// match gives a relation without columns.
TEST(Projection, GathersColumnsInRequestOrder) {
  struct Case {
    Row request;
    Row names;
    std::vector<Row> values;
  };
  const std::vector<Case> cases = {
      {{"Dinner", "Breakfast"}, {"Dinner", "Breakfast"}, {kDinner, kBreakfast}},
      {{}, {}, {}},
      {{"Supper", "dinner", "Lunch "}, {}, {}},
      {{"Lunch", "Supper", "Lunch"}, {"Lunch", "Lunch"}, {kLunch, kLunch}},
  };
  const DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    Relation result("unset");
    EXPECT_EQ(captureStdout([&] { result = engine.projection(c.request, food()); }), "");
    EXPECT_EQ(result.getTableName(), "Food Projection");
    EXPECT_EQ(result.getSize(), static_cast<int>(c.names.size()));
    EXPECT_EQ(result.getAttributeNames(), c.names);
    EXPECT_EQ(valuesByColumn(result), c.values);
  }
  const Relation picked = engine.projection({"Dinner", "Breakfast"}, food());
  // Type and key flag travel with the column: Breakfast is still the key after moving to second
  // place.
  EXPECT_EQ(shape(picked), (std::vector<ColumnShape>{{"Dinner", "VARCHAR(20)", false},
                                                     {"Breakfast", "VARCHAR(20)", true}}));
}

// One requested name selects both columns called a, in table order. Without b the two rows become
// equal, {"1", "2"} twice, and both stay, since projection does not remove repeats.
TEST(Projection, SharedNamesGiveEveryColumnAndRepeatedRowsStay) {
  const Relation input = table("T", {"a", "b", "a"}, {{"1", "x", "2"}, {"1", "y", "2"}});
  const Relation result = DBEngine().projection({"a"}, input);
  EXPECT_EQ(valuesByColumn(result), (std::vector<Row>{{"1", "1"}, {"2", "2"}}));
  EXPECT_EQ(rows(result), (std::vector<Row>{{"1", "2"}, {"1", "2"}}));
}

TEST(Projection, ProjectingAProjectionAppendsTheSuffixAgain) {
  const DBEngine engine;
  const Relation once = engine.projection({"Lunch"}, food());
  EXPECT_EQ(engine.projection({"Lunch"}, once).getTableName(), "Food Projection Projection");
}

TEST(Projection, MovedInTableHandsOverItsColumns) {
  // A column requested twice must still arrive whole both times.
  Relation input = table("T", {"a", "b"}, {{"a value too long for inline storage", "x"}});
  const char* buffer = input.columns()[0].cells()[0].data();
  const Relation result = DBEngine().projection({"a", "b", "a"}, std::move(input));
  ASSERT_EQ(result.getSize(), 3);
  EXPECT_EQ(valuesByColumn(result), (std::vector<Row>{{"a value too long for inline storage"},
                                                      {"x"},
                                                      {"a value too long for inline storage"}}));
  // Columns 0 and 2 hold the same text but only one can own the original buffer. It must go to the
  // last use of a; giving it away at the first would leave nothing to copy for the second.
  EXPECT_EQ(result.columns()[2].cells()[0].data(), buffer);
}

TEST(Rename, RefusesAnythingButAllOldNamesInOrder) {
  struct Case {
    Row oldNames;
    Row newNames;
    const char* message;
  };
  // The counts are compared before the names: the second case has wrong names too, yet reports the
  // count. After that the old names must equal the whole column list in order, so a lone "Lunch"
  // is refused although both lists have one entry.
  const std::vector<Case> cases = {
      {{"Breakfast", "Lunch", "Dinner"}, {"a", "b"}, kCountMismatch},
      {{"x", "y", "z"}, {"a", "b"}, kCountMismatch},
      {{"Lunch"}, {"a"}, kNamesMismatch},
      {{"Lunch", "Breakfast", "Dinner"}, {"a", "b", "c"}, kNamesMismatch},
      {{"Breakfast", "Lunch", "Supper"}, {"a", "b", "c"}, kNamesMismatch},
      {{"Breakfast", "Lunch", "Dinner", "Dinner"}, {"a", "b", "c", "d"}, kNamesMismatch},
      {{}, {}, kNamesMismatch},
  };
  const DBEngine engine;
  // The printed table serves as a snapshot of names, types and cells, against which each refused
  // rename is checked.
  const std::string before = captureStdout([] { food().display(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.oldNames));
    Relation target = food();
    EXPECT_EQ(captureStdout([&] { engine.rename(target, c.oldNames, c.newNames); }), c.message);
    EXPECT_EQ(captureStdout([&] { target.display(); }), before);
  }
}

TEST(Rename, RenamesEveryColumnByPosition) {
  // Exchanged and repeated names show a rename that goes through the name lookup.
  const std::vector<Row> cases = {
      {"Morning", "Noon", "Evening"},
      {"Breakfast", "Lunch", "Dinner"},
      {"Lunch", "Breakfast", "Dinner"},
      {"Dinner", "Dinner", "Breakfast"},
  };
  const DBEngine engine;
  for (const Row& newNames : cases) {
    SCOPED_TRACE(testing::PrintToString(newNames));
    Relation target = food();
    EXPECT_EQ(captureStdout([&] {
                engine.rename(target, {"Breakfast", "Lunch", "Dinner"}, newNames);
              }),
              "");
    EXPECT_EQ(target.getTableName(), "Food");
    // Renaming one name at a time would fail on the exchange: Breakfast to Lunch gives Lunch,
    // Lunch, Dinner, and then Lunch to Breakfast finds the first column again and undoes the step.
    EXPECT_EQ(target.getAttributeNames(), newNames);
    EXPECT_EQ(valuesByColumn(target), valuesByColumn(food()));
    EXPECT_TRUE(target.columns()[0].isKey());
    EXPECT_FALSE(target.columns()[1].isKey());
    EXPECT_EQ(target.columns()[2].getType(), "VARCHAR(20)");
  }
}

TEST(Rename, SharedOldNamesAndTablesWithoutColumns) {
  const DBEngine engine;
  Relation twins = table("T", {"a", "a"}, {{"1", "2"}});
  engine.rename(twins, {"a", "a"}, {"x", "y"});
  EXPECT_EQ(twins.getAttributeNames(), (Row{"x", "y"}));
  EXPECT_EQ(rows(twins), (std::vector<Row>{{"1", "2"}}));

  Relation bare("Bare");
  // Two empty lists match a table without columns, so this succeeds; the same lists are refused
  // for food(), which has three.
  EXPECT_EQ(captureStdout([&] { engine.rename(bare, {}, {}); }), "");
  EXPECT_EQ(bare.getTableName(), "Bare");
  EXPECT_EQ(bare.getSize(), 0);
}
