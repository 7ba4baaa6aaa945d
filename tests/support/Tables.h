#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "storage/Relation.h"

// Small tables and readers shared by the operator tests.
namespace testing_support {

using Row = std::vector<std::string>;

// A table of the given columns, all typed "VARCHAR(20)", the first one the key.
inline Relation table(const std::string& name, const Row& columnNames,
                      const std::vector<Row>& rows) {
  std::vector<Attribute> columns;
  for (std::size_t i = 0; i < columnNames.size(); ++i) {
    columns.emplace_back(columnNames[i], "VARCHAR(20)", i == 0);
  }
  Relation result(name, std::move(columns));
  for (const Row& row : rows) result.insertTuple(row);
  return result;
}

inline Relation food() {
  return table("Food", {"Breakfast", "Lunch", "Dinner"},
               {{"Pancakes", "Turkey Sandwich", "Steak"},
                {"Waffles", "Caesar Salad", "Shrimp"},
                {"Biscuits", "Pizza", "Ribs"}});
}

inline Relation moarFood() {
  return table("MoarFood", {"Breakfast", "Lunch", "Dinner"},
               {{"Pancakes", "Turkey Sandwich", "Steak"},
                {"Bacon", "Pasta Salad", "Fajitas"},
                {"Eggs", "Taco", "Spaghetti"}});
}

// Every row as getTuple reads it, up to the row count.
inline std::vector<Row> rows(const Relation& table) {
  std::vector<Row> all;
  for (int i = 0; i < table.rowCount(); ++i) all.push_back(table.getTuple(i));
  return all;
}

// Name, type and key flag of every column, in order.
using ColumnShape = std::tuple<std::string, std::string, bool>;
inline std::vector<ColumnShape> shape(const Relation& table) {
  std::vector<ColumnShape> all;
  for (const Attribute& column : table.columns()) {
    all.emplace_back(column.getName(), column.getType(), column.isKey());
  }
  return all;
}

// The values of every column, which also shows columns of different lengths.
inline std::vector<Row> valuesByColumn(const Relation& table) {
  std::vector<Row> all;
  for (const Attribute& column : table.columns()) all.push_back(column.getValues());
  return all;
}

}  // namespace testing_support
