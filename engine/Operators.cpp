#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Condition.h"
#include "engine/DBEngine.h"
#include "engine/UnionRows.h"

namespace {

// The rows of second (first occurrence only) that equal no row of first and no earlier row
// of second, in second's order. Both tables have the same column count.
std::vector<std::size_t> rowsMissingFromFirst(const Relation& first, const Relation& second) {
  return detail::rowsToAdd(detail::RowReader(first), detail::RowReader(second));
}

}  // namespace

Relation DBEngine::selection(std::string attributeName, std::string value, Relation table) const {
  return equality(std::move(attributeName), std::move(value), std::move(table));
}

Relation DBEngine::projection(std::vector<std::string> names, Relation table) const {
  std::string resultName = table.getTableName() + " Projection";

  std::vector<std::size_t> picked;
  const std::vector<Attribute>& columns = table.columns();
  for (const std::string& wanted : names) {
    for (std::size_t j = 0; j < columns.size(); ++j) {
      if (columns[j].getName() == wanted) picked.push_back(j);
    }
  }

  // A column picked several times is copied for all but its last use, which takes it over.
  std::vector<bool> lastUse(picked.size(), false);
  std::vector<bool> seen(columns.size(), false);
  for (std::size_t k = picked.size(); k-- > 0;) {
    if (!seen[picked[k]]) lastUse[k] = seen[picked[k]] = true;
  }

  std::vector<Attribute> source = std::move(table).getAttributes();
  std::vector<Attribute> result;
  result.reserve(picked.size());
  for (std::size_t k = 0; k < picked.size(); ++k) {
    Attribute& column = source[picked[k]];
    if (lastUse[k]) {
      result.push_back(std::move(column));
    } else {
      result.push_back(column);
    }
  }
  return Relation(std::move(resultName), std::move(result));
}

void DBEngine::rename(Relation& table, std::vector<std::string> oldNames,
                      std::vector<std::string> newNames) const {
  if (oldNames.size() != newNames.size()) {
    std::cout << "FAILURE TO RENAME: number of attributes do not match.\n";
    return;
  }
  if (oldNames != table.getAttributeNames()) {
    std::cout << "FAILURE TO RENAME: the attributes to be renamed do not exist in the relation.\n";
    return;
  }
  // By position rather than through the name lookup: a lookup would find a column that an
  // earlier step has just given the name, so exchanging two names would change nothing.
  std::string name = table.getTableName();
  std::vector<Attribute> columns = std::move(table).getAttributes();
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].setName(std::move(newNames[i]));
  table = Relation(std::move(name), std::move(columns));
}

Relation DBEngine::setUnion(Relation first, Relation second) const {
  if (first.getAttributeNames() != second.getAttributeNames()) {
    std::cout << "Failure to union: the relations are not union-compatible.\n"
                 "returning the first relation.\n";
    return first;
  }
  const std::vector<std::size_t> missing = rowsMissingFromFirst(first, second);
  if (missing.empty()) return first;

  std::string name = first.getTableName();
  std::vector<Attribute> columns = std::move(first).getAttributes();
  std::vector<Attribute> extra = std::move(second).getAttributes();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& cells = extra[k].cells();
    if (missing.back() < cells.size()) {
      columns[k].appendCells(extra[k], missing);
      continue;
    }
    // A column of second too short for some of those rows: they read as the empty text.
    columns[k].reserve(columns[k].getSize() + static_cast<int>(missing.size()));
    for (const std::size_t row : missing) {
      columns[k].appendCell(row < cells.size() ? cells[row] : std::string_view());
    }
  }
  return Relation(std::move(name), std::move(columns));
}

Relation DBEngine::product(std::string name, Relation first, Relation second) const {
  std::vector<Attribute> columns = std::move(first).getAttributes();
  std::vector<Attribute> more = std::move(second).getAttributes();
  columns.insert(columns.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  return Relation(std::move(name), std::move(columns));
}
