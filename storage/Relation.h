#pragma once

#include <string>
#include <vector>

#include "storage/Attribute.h"

// A named table held column by column. Row i (a tuple) is value i of every column, in
// column order; the row count is the value count of the first column, 0 without columns.
// Intentionally copyable: copies are deep.
//
// Invariant: size == attributes.size() after every operation.
// Failures print a fixed message to standard output, with no line end, and leave the
// table as it was.
class Relation {
 public:
  // A table without columns.
  explicit Relation(std::string name);
  // A table holding the given columns, with their values, in the given order.
  Relation(std::string name, std::vector<Attribute> columns);

  // Appends the given columns after the existing ones.
  void insertAttributes(std::vector<Attribute> columns);

  std::string getTableName() const;
  // The name without a copy, valid while the table lives and keeps it.
  const std::string& tableName() const noexcept { return name; }
  // A copy of the column at index.
  // REQUIRES: 0 <= index < getSize()
  Attribute operator[](int index) const;
  // Value index of every column, in column order. A column too short to hold that
  // position gives the empty text.
  std::vector<std::string> getTuple(int index) const;
  // A copy of all columns. The rvalue form hands the columns over without copying.
  std::vector<Attribute> getAttributes() const&;
  std::vector<Attribute> getAttributes() &&;
  // Read-only view of the columns, valid until the table changes.
  const std::vector<Attribute>& columns() const noexcept { return attributes; }
  std::vector<std::string> getAttributeNames() const;
  // The first column whose name equals name, or null after printing
  // "Failure to return: the requested attribute does not exist.". The pointer is valid
  // while no column is added to the table.
  Attribute* getAttributeByName(std::string name);
  // Renames the first column called oldName; prints the lookup's message when none is.
  void renameAttribute(std::string oldName, std::string newName);
  // The column count.
  int getSize() const;
  // The row count: the value count of the first column, 0 without columns.
  int rowCount() const;

  // Prints the table: a rule of 26 dashes, the name, every column's display, the rule.
  void display() const;

  // Appends one row: value i goes to column i. A tuple of another length than the column
  // count prints "Failure to insert: the sizes do not match.".
  void insertTuple(std::vector<std::string> tuple);
  // Appends all rows of other, whose column names must equal this table's, in order.
  void insertFromRelation(Relation other);
  // Removes row index from every column; an index outside the rows prints
  // "Failure to delete: the requested index is out of bounds.".
  void removeTuple(int index);

 private:
  std::string name;
  std::vector<Attribute> attributes;
  int size = 0;
};
