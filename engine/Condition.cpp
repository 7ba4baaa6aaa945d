#include "engine/Condition.h"

#include <cstddef>
#include <utility>
#include <vector>

Relation equality(std::string attributeName, std::string value, Relation table) {
  // Only the compared column is read in full; the other columns are touched at the matching
  // rows alone, so the cost beyond one scan is proportional to the result.
  std::vector<std::size_t> matches;
  if (const Attribute* compared = table.getAttributeByName(std::move(attributeName))) {
    const std::vector<std::string>& cells = compared->cells();
    for (std::size_t row = 0; row < cells.size(); ++row) {
      if (cells[row] == value) matches.push_back(row);
    }
  }

  std::vector<Attribute> columns = std::move(table).getAttributes();
  for (Attribute& column : columns) {
    std::vector<std::string> source = std::move(column).getValues();
    column.clearAllValues();
    column.reserve(static_cast<int>(matches.size()));
    for (const std::size_t row : matches) {
      column.addCell(row < source.size() ? std::move(source[row]) : std::string());
    }
  }
  return Relation("TEMP", std::move(columns));
}
