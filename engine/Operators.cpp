#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Condition.h"
#include "engine/DBEngine.h"

namespace {

constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;

template <typename Word>
Word load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// A hash of one cell, eight bytes at a time. Cells are short, and this runs for every cell
// of both tables of a union, so it stays inline and reads the last, partial word as an
// overlapping whole word instead of copying it byte by byte.
std::uint64_t hashText(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t h = size * kMultiplier;
  const auto mix = [&](std::uint64_t word) {
    h = (h ^ word) * kMultiplier;
    h ^= h >> 32;
  };
  if (size >= 8) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) mix(load<std::uint64_t>(bytes + at));
    if (at < size) mix(load<std::uint64_t>(bytes + size - 8));
  } else if (size >= 4) {
    mix(load<std::uint32_t>(bytes) | std::uint64_t{load<std::uint32_t>(bytes + size - 4)} << 32);
  } else if (size > 0) {
    mix(static_cast<unsigned char>(bytes[0]) |
        std::uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8 |
        std::uint64_t{static_cast<unsigned char>(bytes[size - 1])} << 16);
  }
  return h;
}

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
      h = ((h << 23) | (h >> 41)) ^ hashText(cell(column, row));
      h *= kMultiplier;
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

  // Hints that row will be compared soon: first the string objects, then, once those have
  // arrived, the text of the strings that keep it outside the object.
  void prefetchCells(std::size_t row) const {
    for (const std::vector<std::string>* values : cells) {
      if (row < values->size()) __builtin_prefetch(values->data() + row);
    }
  }
  void prefetchText(std::size_t row) const {
    for (const std::vector<std::string>* values : cells) {
      if (row < values->size()) __builtin_prefetch((*values)[row].data());
    }
  }

 private:
  std::vector<const std::vector<std::string>*> cells;
};

// The rows of second (first occurrence only) that equal no row of first and no earlier row
// of second, in second's order. Both tables have the same column count.
//
// One open-addressing table of row references with linear probing, sized for every row of
// both tables at a load of at most three quarters, so a probe always ends at an empty slot
// (and slots stay few enough to keep much of the index in cache). A slot holds the row's
// id (rows of first, then rows of second) and the high half of its hash, so that most
// probes that do not match are rejected without reading a cell.
class RowIndex {
 public:
  RowIndex(const Relation& first, const Relation& second)
      : firstRows(first),
        secondRows(second),
        firstCount(static_cast<std::size_t>(first.rowCount())),
        secondCount(static_cast<std::size_t>(second.rowCount())) {
    slots.resize(16 + (firstCount + secondCount) * 4 / 3);
  }

  std::vector<std::size_t> rowsMissingFromFirst() {
    insertAll(firstRows, firstCount, 0, [](std::size_t) {});
    std::vector<std::size_t> missing;
    insertAll(secondRows, secondCount, firstCount,
              [&](std::size_t row) { missing.push_back(row); });
    return missing;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t id = 0;  // 0 marks an empty slot, otherwise the row id plus one.
  };

  static std::uint32_t tagOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  // The low half of the hash scaled to the slot count, which need not be a power of two.
  std::size_t home(std::uint64_t h) const { return ((h & 0xffffffffULL) * slots.size()) >> 32; }
  std::size_t next(std::size_t at) const { return at + 1 == slots.size() ? 0 : at + 1; }

  // The row that a slot id names, with the reader of its table.
  std::pair<const RowReader*, std::size_t> rowOf(std::uint32_t id) const {
    const std::size_t held = id - 1;
    return held < firstCount ? std::pair{&firstRows, held}
                             : std::pair{&secondRows, held - firstCount};
  }

  // The id of the first row in h's probe chain that may equal the row, or 0.
  std::uint32_t candidate(std::uint64_t h) const {
    for (std::size_t at = home(h); slots[at].id != 0; at = next(at)) {
      if (slots[at].tag == tagOf(h)) return slots[at].id;
    }
    return 0;
  }

  // Gives true when the row was not there yet and has now been added.
  bool insert(std::uint64_t h, std::size_t id, const RowReader& rows, std::size_t row) {
    for (std::size_t at = home(h);; at = next(at)) {
      Slot& slot = slots[at];
      if (slot.id == 0) {
        slot = Slot{tagOf(h), static_cast<std::uint32_t>(id + 1)};
        return true;
      }
      if (slot.tag != tagOf(h)) continue;
      const auto [heldRows, held] = rowOf(slot.id);
      if (rows.equal(row, *heldRows, held)) return false;
    }
  }

  // The slots and the rows they name spread over far more memory than the caches hold, so
  // a probe would wait for memory on nearly every row, and comparing a row with the one it
  // equals would wait again for each of that row's cells. The work is therefore staged a few rows
  // apart, each stage prefetching what the next one reads: hash the row and fetch its slot; look at
  // the slot and fetch the string objects of a candidate row; fetch their text; insert. Several
  // waits are then in flight at once. Prefetches are hints only: what insert decides does not
  // depend on them.
  template <typename OnAdded>
  void insertAll(const RowReader& rows, std::size_t count, std::size_t firstId, OnAdded onAdded) {
    constexpr std::size_t kLag = 4;
    constexpr std::size_t kRing = 4 * kLag;
    std::uint64_t hashes[kRing];
    std::uint32_t candidates[kRing];
    for (std::size_t step = 0; step < count + 3 * kLag; ++step) {
      if (step < count) {
        const std::uint64_t h = rows.hash(step);
        hashes[step % kRing] = h;
        __builtin_prefetch(&slots[home(h)]);
      }
      if (step >= kLag && step - kLag < count) {
        const std::size_t row = step - kLag;
        const std::uint32_t id = candidate(hashes[row % kRing]);
        candidates[row % kRing] = id;
        if (id != 0) rowOf(id).first->prefetchCells(rowOf(id).second);
      }
      if (step >= 2 * kLag && step - 2 * kLag < count) {
        const std::size_t row = step - 2 * kLag;
        const std::uint32_t id = candidates[row % kRing];
        if (id != 0) rowOf(id).first->prefetchText(rowOf(id).second);
      }
      if (step >= 3 * kLag) {
        const std::size_t row = step - 3 * kLag;
        if (insert(hashes[row % kRing], firstId + row, rows, row)) onAdded(row);
      }
    }
  }

  const RowReader firstRows;
  const RowReader secondRows;
  const std::size_t firstCount;
  const std::size_t secondCount;
  std::vector<Slot> slots;
};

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
  const std::vector<std::size_t> missing = RowIndex(first, second).rowsMissingFromFirst();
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
