#include "engine/Condition.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

Relation equality(std::string attributeName, std::string value, Relation table) {
  // Only the compared column is read in full; the other columns are touched at the matching
  // rows alone, so the cost beyond one scan is proportional to the result.
  std::vector<std::size_t> matches;
  if (const Attribute* compared = table.getAttributeByName(std::move(attributeName))) {
    const auto& cells = compared->cells();
    const std::string_view wanted = value;
    for (std::size_t row = 0; row < cells.size(); ++row) {
      if (cells[row] == wanted) matches.push_back(row);
    }
  }

  std::vector<Attribute> columns = std::move(table).getAttributes();
  for (Attribute& column : columns) {
    const auto& cells = column.cells();
    if (matches.empty() || matches.back() < cells.size()) {
      column.keepRows(matches);
      continue;
    }
    // A column shorter than the compared one: the cells it lacks read as the empty text.
    Attribute kept(column.getName(), column.getType(), column.isKey());
    kept.reserve(static_cast<int>(matches.size()));
    for (const std::size_t row : matches) {
      kept.appendCell(row < cells.size() ? cells[row] : std::string_view());
    }
    column = std::move(kept);
  }
  return Relation("TEMP", std::move(columns));
}
