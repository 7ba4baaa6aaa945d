// Builds a table, selects the rows whose Lunch is Pizza and displays the result.
#include "app/DBApp.h"

int main() {
  DBEngine engine;
  engine.createTable("Food", {Attribute("Breakfast", "VARCHAR(20)", true),
                              Attribute("Lunch", "VARCHAR(20)", false)});
  Relation* food = engine.getTableFromName("Food");
  food->insertTuple({"Pancakes", "Turkey Sandwich"});
  food->insertTuple({"Biscuits", "Pizza"});
  food->insertTuple({"Waffles", "Pizza"});

  engine.selection("Lunch", "Pizza", *food).display();
  return 0;
}
