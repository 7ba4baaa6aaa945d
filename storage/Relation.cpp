/*
 * Carries out table operations by walking the columns in order, each column storing its own
 * values. Changes to rows check their input first and touch columns only afterwards, so a refused
 * call alters nothing. The column count is kept beside the vector and is set again wherever the
 * vector's length changes.
 */
#include "storage/Relation.h"

#include <algorithm>
#include <cassert>
#include <iostream>
#include <string_view>
#include <utility>

namespace {

constexpr char kSizesDoNotMatch[] = "Failure to insert: the sizes do not match.";

}  // namespace

Relation::Relation(std::string name) : name(std::move(name)) {}

// size reads the member, not the parameter, which has been moved from by then; this relies on
// attributes being declared before size.
Relation::Relation(std::string name, std::vector<Attribute> columns)
    : name(std::move(name)),
      attributes(std::move(columns)),
      size(static_cast<int>(attributes.size())) {}

void Relation::insertAttributes(std::vector<Attribute> columns) {
  attributes.insert(attributes.end(), std::make_move_iterator(columns.begin()),
                    std::make_move_iterator(columns.end()));
  size = static_cast<int>(attributes.size());
}

std::string Relation::getTableName() const { return name; }

Attribute Relation::operator[](int index) const {
  assert(index >= 0 && index < size);
  return attributes[static_cast<std::size_t>(index)];
}

std::vector<std::string> Relation::getTuple(int index) const {
  std::vector<std::string> tuple;
  tuple.reserve(attributes.size());
  for (const Attribute& column : attributes) {
    const auto& values = column.cells();
    // A NULL cell reads as an empty view, so it gives the empty text just as a column too short
    // for index does.
    const bool present = index >= 0 && static_cast<std::size_t>(index) < values.size();
    tuple.emplace_back(present ? values[static_cast<std::size_t>(index)] : std::string_view());
  }
  return tuple;
}

std::vector<Attribute> Relation::getAttributes() const& { return attributes; }

std::vector<Attribute> Relation::getAttributes() && {
  // The vector is empty once its columns are handed over, so the count must drop to 0 with it.
  size = 0;
  return std::move(attributes);
}

std::vector<std::string> Relation::getAttributeNames() const {
  std::vector<std::string> names;
  names.reserve(attributes.size());
  for (const Attribute& column : attributes) names.push_back(column.getName());
  return names;
}

Attribute* Relation::getAttributeByName(std::string wanted) {
  const auto found = std::find_if(attributes.begin(), attributes.end(),
                                  [&](const Attribute& a) { return a.getName() == wanted; });
  if (found == attributes.end()) {
    std::cout << "Failure to return: the requested attribute does not exist.";
    return nullptr;
  }
  return &*found;
}

void Relation::renameAttribute(std::string oldName, std::string newName) {
  // The lookup prints the failure message itself, so a missing column needs nothing more here.
  if (Attribute* column = getAttributeByName(std::move(oldName))) {
    column->setName(std::move(newName));
  }
}

int Relation::getSize() const { return size; }

int Relation::rowCount() const { return attributes.empty() ? 0 : attributes.front().getSize(); }

void Relation::display() const {
  static constexpr char kRule[] = "--------------------------\n";
  std::cout << kRule << name << '\n';
  for (const Attribute& column : attributes) column.display();
  std::cout << kRule;
}

void Relation::insertTuple(std::vector<std::string> tuple) {
  if (tuple.size() != attributes.size()) {
    std::cout << kSizesDoNotMatch;
    return;
  }
  for (std::size_t i = 0; i < tuple.size(); ++i) attributes[i].addCell(std::move(tuple[i]));
}

// other is taken by value, so a table can be appended to itself: the rows come from a separate
// copy that does not grow meanwhile.
void Relation::insertFromRelation(Relation other) {
  if (other.getSize() != size) {
    std::cout << kSizesDoNotMatch;
    return;
  }
  if (other.getAttributeNames() != getAttributeNames()) {
    std::cout << "Failure to insert: the attributes do not match.";
    return;
  }
  for (std::size_t i = 0; i < attributes.size(); ++i)
    attributes[i].appendCells(other.attributes[i]);
}

void Relation::removeTuple(int index) {
  // The first column sets the range: with 3 rows, 0 to 2 pass, and without columns every index is
  // refused.
  if (index < 0 || index >= rowCount()) {
    std::cout << "Failure to delete: the requested index is out of bounds.";
    return;
  }
  // A ragged table may have later columns too short to hold this row; they keep what they have.
  for (Attribute& column : attributes) {
    if (index < column.getSize()) column.removeCell(index);
  }
}
