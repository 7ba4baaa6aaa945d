/*
 * Exercises DBEngine::product, which sets the columns of two relations next to each other under a
 * given table name and does not pair rows with rows. Inputs come from the food, moarFood and table
 * helpers; results are read back as column shapes, as rows, or column by column when lengths
 * differ. The last test runs five operators on one engine and checks that the stored table, the
 * table count and the command log stay as they were.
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
using testing_support::moarFood;
using testing_support::Row;
using testing_support::rows;
using testing_support::shape;
using testing_support::table;
using testing_support::valuesByColumn;

TEST(Product, SetsTheDemonstrationTablesSideBySide) {
  // The placeholder name would survive if the lambda did not assign, so the name check below also
  // proves that the result arrived.
  Relation result("unset");
  EXPECT_EQ(captureStdout([&] { result = DBEngine().product("Both", food(), moarFood()); }), "");
  EXPECT_EQ(result.getTableName(), "Both");
  // getSize counts columns, not rows: 3 + 3 = 6, while the row count stays at 3.
  EXPECT_EQ(result.getSize(), 6);
  std::vector<ColumnShape> expectedShape = shape(food());
  for (const ColumnShape& column : shape(moarFood())) expectedShape.push_back(column);
  EXPECT_EQ(shape(result), expectedShape);
  EXPECT_EQ(rows(result),
            (std::vector<Row>{
                {"Pancakes", "Turkey Sandwich", "Steak", "Pancakes", "Turkey Sandwich", "Steak"},
                {"Waffles", "Caesar Salad", "Shrimp", "Bacon", "Pasta Salad", "Fajitas"},
                {"Biscuits", "Pizza", "Ribs", "Eggs", "Taco", "Spaghetti"}}));
}

TEST(Product, KeepsEveryColumnAsItIs) {
  struct Case {
    const char* what;
    Relation first;
    Relation second;
    std::vector<Row> values;
  };
  const Relation two = table("Two", {"a", "b"}, {{"1", "2"}, {"3", "4"}});
  const Relation three = table("Three", {"c"}, {{"x"}, {"y"}, {"z"}});
  const std::vector<Case> cases = {
      {"different row counts are not paired",
       two,
       three,
       {{"1", "3"}, {"2", "4"}, {"x", "y", "z"}}},
      {"no columns on the left", Relation("L"), three, {{"x", "y", "z"}}},
      {"no columns on the right", two, Relation("R"), {{"1", "3"}, {"2", "4"}}},
      {"no columns at all", Relation("L"), Relation("R"), {}},
      {"a table with itself", three, three, {{"x", "y", "z"}, {"x", "y", "z"}}},
  };
  const DBEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Relation result = engine.product("", c.first, c.second);
    EXPECT_EQ(result.getTableName(), "");
    EXPECT_EQ(result.getSize(), c.first.getSize() + c.second.getSize());
    // Compared by column because the result can be ragged: for two and three, columns a and b hold
    // 2 cells and c holds 3, which getTuple would pad with empty text.
    EXPECT_EQ(valuesByColumn(result), c.values);
  }
}

TEST(Product, MovedInTablesHandOverTheirColumns) {
  Relation first = table("F", {"a"}, {{"a first value too long for inline storage"}});
  Relation second = table("S", {"b"}, {{"a second value too long for inline storage"}});
  // The addresses are taken before the move. Finding them again in the result shows that the text
  // storage was handed over; short texts would not show this, since they can live inside the
  // string object itself.
  const char* firstBuffer = first.columns()[0].cells()[0].data();
  const char* secondBuffer = second.columns()[0].cells()[0].data();
  const Relation result = DBEngine().product("P", std::move(first), std::move(second));
  ASSERT_EQ(result.getSize(), 2);
  EXPECT_EQ(result.columns()[0].cells()[0].data(), firstBuffer);
  EXPECT_EQ(result.columns()[1].cells()[0].data(), secondBuffer);
}

TEST(Operators, LeaveTheCatalogAndTheCommandLogAlone) {
  DBEngine engine;
  engine.createTable(food());
  engine.storeCommands("SHOW Food ;");
  Relation& stored = *engine.getTableFromName("Food");
  const std::string before = captureStdout([&] { stored.display(); });

  // rename changes its argument in place, so it gets a copy; passing stored would alter the
  // catalog and spoil the comparison with before.
  Relation renamed = stored;
  const std::string printed = captureStdout([&] {
    engine.selection("Breakfast", "Pancakes", stored);
    engine.projection({"Lunch"}, stored);
    engine.rename(renamed, {"Breakfast", "Lunch", "Dinner"}, {"a", "b", "c"});
    engine.setUnion(stored, moarFood());
    engine.product("P", stored, stored);
  });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(engine.getTableCount(), 1);
  ASSERT_EQ(engine.getRelations().size(), 1u);
  EXPECT_EQ(captureStdout([&] { engine.getTableFromName("Food")->display(); }), before);
  EXPECT_EQ(engine.commandLog(), (Row{"SHOW Food ;"}));
}
