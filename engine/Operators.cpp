#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Condition.h"
#include "engine/DBEngine.h"

namespace {

// The rows of one table as getTuple reads them: row i is cell i of every column, and a
// column too short to hold row i contributes the empty text.
class RowReader {
 public:
  explicit RowReader(const Relation& table) {
    cells.reserve(table.columns().size());
    for (const Attribute& column : table.columns()) cells.push_back(&column.cells());
  }

  std::string_view cell(std::size_t column, std::size_t row) const {
    const std::vector<std::string>& values = *cells[column];
    return row < values.size() ? std::string_view(values[row]) : std::string_view();
  }

  std::uint64_t hash(std::size_t row) const {
    std::uint64_t h = 0x243f6a8885a308d3ULL;
    for (std::size_t column = 0; column < cells.size(); ++column) {
      h ^= std::hash<std::string_view>{}(cell(column, row)) + 0x9e3779b97f4a7c15ULL + (h << 6) +
           (h >> 2);
    }
    // Final mix so that the low bits, which pick the slot, depend on every cell.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }

  bool equal(std::size_t row, const RowReader& other, std::size_t otherRow) const {
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (cell(column, row) != other.cell(column, otherRow)) return false;
    }
    return true;
  }

 private:
  std::vector<const std::vector<std::string>*> cells;
};

// The rows of second (first occurrence only) that equal no row of first and no earlier row
// of second, in second's order. Both tables have the same column count.
//
// One open-addressing table of row references, sized for every row of both tables at a
// load of at most one half, so probing never wraps into a full table. A slot holds the row's
// id (rows of first, then rows of second) and part of its hash, so that most probes that
// do not match are rejected without reading a cell.
std::vector<std::size_t> rowsMissingFrom(const Relation& first, const Relation& second) {
  const RowReader firstRows(first);
  const RowReader secondRows(second);
  const std::size_t firstCount = static_cast<std::size_t>(first.rowCount());
  const std::size_t secondCount = static_cast<std::size_t>(second.rowCount());

  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t id = 0;  // 0 marks an empty slot, otherwise the row id plus one.
  };
  std::size_t capacity = 16;
  while (capacity < 2 * (firstCount + secondCount)) capacity *= 2;
  std::vector<Slot> slots(capacity);
  const std::size_t mask = capacity - 1;

  // Gives true when the row was not there yet and has now been added.
  const auto insert = [&](std::uint64_t h, std::size_t id, const RowReader& rows, std::size_t row) {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      Slot& slot = slots[at];
      if (slot.id == 0) {
        slot = Slot{tag, static_cast<std::uint32_t>(id + 1)};
        return true;
      }
      if (slot.tag != tag) continue;
      const std::size_t held = slot.id - 1;
      const bool same = held < firstCount ? rows.equal(row, firstRows, held)
                                          : rows.equal(row, secondRows, held - firstCount);
      if (same) return false;
    }
  };

  // The slots spread over far more memory than the caches hold, so nearly every probe
  // would wait for memory. Hashing therefore runs kAhead rows in front of the probing and
  // prefetches the slot each hash picks, which keeps several of those waits in flight.
  const auto insertAll = [&](const RowReader& rows, std::size_t count, std::size_t firstId,
                             auto&& onAdded) {
    constexpr std::size_t kAhead = 16;
    std::uint64_t ahead[kAhead];
    const auto start = [&](std::size_t row) {
      const std::uint64_t h = rows.hash(row);
      __builtin_prefetch(&slots[h & mask]);
      ahead[row % kAhead] = h;
    };
    for (std::size_t row = 0; row < std::min(kAhead, count); ++row) start(row);
    for (std::size_t row = 0; row < count; ++row) {
      const std::uint64_t h = ahead[row % kAhead];
      if (row + kAhead < count) start(row + kAhead);
      if (insert(h, firstId + row, rows, row)) onAdded(row);
    }
  };

  insertAll(firstRows, firstCount, 0, [](std::size_t) {});
  std::vector<std::size_t> missing;
  insertAll(secondRows, secondCount, firstCount, [&](std::size_t row) { missing.push_back(row); });
  return missing;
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
  const std::vector<std::size_t> missing = rowsMissingFrom(first, second);
  if (missing.empty()) return first;

  std::string name = first.getTableName();
  std::vector<Attribute> columns = std::move(first).getAttributes();
  std::vector<Attribute> extra = std::move(second).getAttributes();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::vector<std::string> values = std::move(extra[k]).getValues();
    columns[k].reserve(columns[k].getSize() + static_cast<int>(missing.size()));
    for (const std::size_t row : missing) {
      columns[k].addCell(row < values.size() ? std::move(values[row]) : std::string());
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
