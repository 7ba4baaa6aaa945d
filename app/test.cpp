// The demonstration program: feeds three statements through the front end, saves the command
// log to savefile.txt, builds the tables Food and MoarFood in code, and displays MoarFood and
// the union of the two. It takes no input; arguments are ignored.
#include <initializer_list>
#include <string>
#include <vector>

#include "app/DBApp.h"

namespace {

Attribute column(std::string name, bool key, std::initializer_list<const char*> values) {
  Attribute result(std::move(name), "VARCHAR(20)", key);
  for (const char* value : values) result.addCell(value);
  return result;
}

}  // namespace

int main() {
  const std::string insert = "INSERT INTO animals VALUES FROM  ( Joe , cat , 4 ) ;";
  const std::string show = "SHOW Dogs ;";
  const std::string exit = "EXIT ; ";

  DBEngine engine;
  parse(insert, engine);
  parse(show, engine);
  parse(exit, engine);
  // A failed save has already said why on standard error; the demonstration goes on and
  // reports the failure in its exit status.
  const bool saved = engine.save();

  const Attribute breakfast = column("Breakfast", true, {"Pancakes", "Waffles", "Biscuits"});
  const Attribute lunch = column("Lunch", false, {"Turkey Sandwich", "Caesar Salad", "Pizza"});
  const Attribute dinner = column("Dinner", false, {"Steak", "Shrimp", "Ribs"});
  engine.createTable("Food", {breakfast, lunch, dinner});

  const Attribute moreBreakfast = column("Breakfast", true, {"Pancakes", "Bacon", "Eggs"});
  const Attribute moreLunch = column("Lunch", false, {"Turkey Sandwich", "Pasta Salad", "Taco"});
  const Attribute moreDinner = column("Dinner", false, {"Steak", "Fajitas", "Spaghetti"});
  engine.createTable("MoarFood", {moreBreakfast, moreLunch, moreDinner});

  engine.getTableFromName("MoarFood")->display();

  const Relation food = *engine.getTableFromName("Food");
  const Relation moarFood = *engine.getTableFromName("MoarFood");
  engine.setUnion(food, moarFood).display();
  return saved ? 0 : 1;
}
