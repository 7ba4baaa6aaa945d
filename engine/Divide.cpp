#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/Algebra.h"
#include "engine/IntegerNumbering.h"
#include "engine/Parallel.h"
#include "engine/RowIndex.h"
#include "engine/Types.h"

namespace reldb {

namespace {

std::size_t rowCountOf(const Relation& table) {
  return table.columns().empty() ? 0 : static_cast<std::size_t>(table.rowCount());
}

// The (group, divisor row) pairs met so far, each a number below groups * divisorRows: a
// bitmap when that range is small beside the dividend, else a hash set sized for one pair
// per dividend row. Either way the memory is linear in the dividend.
class PairSet {
 public:
  PairSet(std::uint64_t range, std::size_t rows) {
    if (range <= 64 * static_cast<std::uint64_t>(rows) + 4096) {
      bits_.assign(static_cast<std::size_t>(range / 64 + 1), 0);
      return;
    }
    const std::size_t slots = std::bit_ceil(2 * rows + 16);
    shift_ = 64 - std::countr_zero(slots);
    slots_.assign(slots, kEmpty);
  }

  // True when pair was not met before.
  bool insert(std::uint64_t pair) {
    if (!bits_.empty()) {
      std::uint64_t& word = bits_[static_cast<std::size_t>(pair / 64)];
      const std::uint64_t bit = std::uint64_t{1} << (pair % 64);
      const bool added = (word & bit) == 0;
      word |= bit;
      return added;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>((pair * ::detail::kMultiplier) >> shift_);;
         at = (at + 1) & mask) {
      if (slots_[at] == pair) return false;
      if (slots_[at] == kEmpty) {
        slots_[at] = pair;
        return true;
      }
    }
  }

  // insert for threads that insert at the same time: of those that insert one pair, exactly
  // one is told it is new. The set never grows, so that a slot once taken keeps its pair.
  bool insertShared(std::uint64_t pair) {
    if (!bits_.empty()) {
      std::atomic_ref<std::uint64_t> word(bits_[static_cast<std::size_t>(pair / 64)]);
      const std::uint64_t bit = std::uint64_t{1} << (pair % 64);
      return (word.load(std::memory_order_relaxed) & bit) == 0 &&
             (word.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>((pair * ::detail::kMultiplier) >> shift_);;
         at = (at + 1) & mask) {
      std::atomic_ref<std::uint64_t> slot(slots_[at]);
      std::uint64_t held = slot.load(std::memory_order_relaxed);
      if (held == kEmpty && slot.compare_exchange_strong(held, pair, std::memory_order_relaxed)) {
        return true;
      }
      if (held == pair) return false;
    }
  }

 private:
  // No pair reaches it: a group and a divisor row number each fit in 32 bits.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> slots_;
  int shift_ = 0;
};

// Adds one to a count that other threads add to at the same time.
void addShared(std::uint32_t& count) {
  std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
}

// Numbers the groups of rows rows by blocks side by side, as one thread would number them: in
// order of each group's first row. numberRange(first, last, onRow) numbers the rows [first,
// last) among themselves, calling onRow(row, number) in row order; numberHeads(heads) gives the
// group of each of heads, rows in ascending order, numbering the groups in that order. Gives
// groupOf, each row's group, and firstRows, each group's first row.
template <typename NumberRange, typename NumberHeads>
void groupByBlocks(std::size_t rows, const NumberRange& numberRange, const NumberHeads& numberHeads,
                   std::vector<std::uint32_t>& groupOf, std::vector<std::size_t>& firstRows) {
  const std::size_t blocks = parallel::blockCount(rows);
  std::vector<std::vector<std::size_t>> heads(blocks);  // each block's first row of a group
  groupOf.assign(rows, 0);
  parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    numberRange(first, last, [&](std::size_t row, std::uint32_t number) {
      groupOf[row] = number;
      if (number == heads[block].size()) heads[block].push_back(row);
    });
  });
  // A group's first row is the first of its heads: the heads of all blocks, in block order,
  // meet the groups in the order of their first rows.
  std::vector<std::size_t> starts(blocks + 1, 0);
  for (std::size_t block = 0; block < blocks; ++block) {
    starts[block + 1] = starts[block] + heads[block].size();
  }
  const std::vector<std::size_t> allHeads = parallel::concatenated(heads);
  heads.clear();
  const std::vector<std::uint32_t> headGroups = numberHeads(allHeads);
  for (std::size_t head = 0; head < allHeads.size(); ++head) {
    if (headGroups[head] == firstRows.size()) firstRows.push_back(allHeads[head]);
  }
  parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    const std::uint32_t* groups = headGroups.data() + starts[block];
    for (std::size_t row = first; row < last; ++row) groupOf[row] = groups[groupOf[row]];
  });
}

// The words of an INTEGER column that keeps them, else null.
const std::int64_t* integersOf(const Attribute& column) {
  return reinterpret_cast<const std::int64_t*>(column.numbers(integerCodec()));
}

// The columns of a division of one INTEGER quotient column by one INTEGER divisor column,
// with the divisor's values numbered.
struct IntegerDivision {
  const std::int64_t* groups = nullptr;
  const std::uint64_t* groupValidity = nullptr;
  const std::int64_t* keys = nullptr;
  const std::uint64_t* keyValidity = nullptr;
  detail::IntegerNumbering divisorNumbers;
};

// A row of the dividend as the division reads it.
struct DividendRow {
  std::int64_t group;  // the quotient column's value
  std::uint32_t row;
  std::uint32_t held;  // the divisor's number of the key, kNone when the divisor lacks it
};

// Numbers the groups of count rows of the dividend, the i-th being read(i), a DividendRow, in
// ascending row order, in order of first row, and counts the distinct divisor values that each
// group's rows meet: gives each group's first row and count.
template <typename Read>
void meetIntegers(const IntegerDivision& division, std::size_t count, const Read& read,
                  std::vector<std::size_t>& firstRows, std::vector<std::uint32_t>& met) {
  detail::IntegerNumbering groupNumbers;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (group, divisor value) met
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const DividendRow row = read(i);
    const std::uint32_t group =
        groupNumbers.number(nullIn(division.groupValidity, row.row), row.group);
    if (group == firstRows.size()) firstRows.push_back(row.row);
    if (row.held != detail::IntegerNumbering::kNone) pairs.emplace_back(group, row.held);
  }
  met.assign(firstRows.size(), 0);
  const std::uint32_t distinct = division.divisorNumbers.size();
  if (distinct == 0) return;
  PairSet seen(static_cast<std::uint64_t>(firstRows.size()) * distinct, pairs.size());
  for (const auto& [group, held] : pairs) {
    if (seen.insert(static_cast<std::uint64_t>(group) * distinct + held)) ++met[group];
  }
}

// The row of the dividend at row.
DividendRow dividendRow(const IntegerDivision& division, std::size_t row) {
  return DividendRow{
      division.groups[row], static_cast<std::uint32_t>(row),
      division.divisorNumbers.find(nullIn(division.keyValidity, row), division.keys[row])};
}

// meetIntegers over all rows rows on the current threads, giving the first rows, in order, of
// the groups that meet every divisor value alone. The rows are split into parts by their
// group's value, so that all rows of a group fall in one part, each part's rows kept in row
// order; each part is then numbered and counted on one thread.
std::vector<std::size_t> keptByParts(const IntegerDivision& division, std::size_t rows) {
  const int bits = std::bit_width(std::bit_ceil(2 * parallel::concurrency())) - 1;
  const std::size_t parts = std::size_t{1} << bits;
  // Not the hash of the numberings' tables, whose slots a part's values would crowd into.
  constexpr std::uint64_t kPartMultiplier = 0xD6E8FEB86659FD93;
  const auto partOf = [&](std::size_t row) -> std::size_t {
    if (nullIn(division.groupValidity, row)) return 0;
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(division.groups[row]) * kPartMultiplier) >> (64 - bits));
  };
  const std::size_t blocks = parallel::blockCount(rows);
  std::vector<std::size_t> next(blocks * parts, 0);  // per block, per part: its next place
  parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::size_t* counts = next.data() + block * parts;
    for (std::size_t row = first; row < last; ++row) ++counts[partOf(row)];
  });
  // A part's rows from block 0 on, so that they ascend.
  std::vector<std::size_t> starts(parts + 1, 0);
  for (std::size_t part = 0, at = 0; part < parts; ++part) {
    starts[part] = at;
    for (std::size_t block = 0; block < blocks; ++block) {
      at += std::exchange(next[block * parts + part], at);
    }
    starts[part + 1] = at;
  }
  // The rows themselves, so that a part reads its rows in one pass; not zeroed first, which
  // would take one thread longer than the scatter takes all.
  const std::unique_ptr<DividendRow[]> listed = std::make_unique_for_overwrite<DividendRow[]>(rows);
  parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::size_t* places = next.data() + block * parts;
    for (std::size_t row = first; row < last; ++row) {
      listed[places[partOf(row)]++] = dividendRow(division, row);
    }
  });
  std::vector<std::uint8_t> kept(rows, 0);  // 1 at the first row of a group kept
  const std::uint32_t distinct = division.divisorNumbers.size();
  parallel::forEach(
      parts,
      [&](std::size_t part) {
        const DividendRow* mine = listed.get() + starts[part];
        std::vector<std::size_t> firstRows;
        std::vector<std::uint32_t> met;
        meetIntegers(
            division, starts[part + 1] - starts[part], [&](std::size_t i) { return mine[i]; },
            firstRows, met);
        for (std::size_t group = 0; group < firstRows.size(); ++group) {
          if (met[group] == distinct) kept[firstRows[group]] = 1;
        }
      },
      true);
  return parallel::concatenated(parallel::blockResults<std::vector<std::size_t>>(
      rows, [&](std::size_t first, std::size_t last) {
        std::vector<std::size_t> found;
        for (std::size_t row = first; row < last; ++row) {
          if (kept[row]) found.push_back(row);
        }
        return found;
      }));
}

// The division of one INTEGER quotient column by one INTEGER divisor column, all of them
// keeping their words: the values numbered by open-addressing tables of the numbers, no row
// hashed as cells. Gives, per group in order of first appearance, its first row and how many
// distinct divisor values it met, where groups that meet fewer may be left out; false when the
// columns keep no words.
bool divideIntegers(const Attribute& quotientColumn, const Attribute& keyColumn,
                    const Attribute& divisorColumn, std::vector<std::size_t>& firstRows,
                    std::vector<std::uint32_t>& met, std::uint32_t& distinct) {
  IntegerDivision division;
  division.groups = integersOf(quotientColumn);
  division.keys = integersOf(keyColumn);
  const std::int64_t* divisorValues = integersOf(divisorColumn);
  if (!division.groups || !division.keys || !divisorValues) return false;
  division.groupValidity = quotientColumn.validity();
  division.keyValidity = keyColumn.validity();
  const std::uint64_t* divisorValidity = divisorColumn.validity();
  for (std::size_t row = 0; row < static_cast<std::size_t>(divisorColumn.getSize()); ++row) {
    division.divisorNumbers.number(nullIn(divisorValidity, row), divisorValues[row]);
  }
  distinct = division.divisorNumbers.size();
  const std::size_t rows = static_cast<std::size_t>(quotientColumn.getSize());
  if (parallel::splits(rows)) {
    firstRows = keptByParts(division, rows);
    met.assign(firstRows.size(), distinct);
    return true;
  }
  meetIntegers(
      division, rows, [&](std::size_t row) { return dividendRow(division, row); }, firstRows, met);
  return true;
}

// The division by the rows' cells, of any columns, as divideIntegers gives it.
void divideRowsByCells(const Relation& dividend, const Relation& divisor,
                       const std::vector<std::size_t>& quotient,
                       const std::vector<CellView>& dividendKeys,
                       const std::vector<CellView>& divisorKeys,
                       std::vector<std::size_t>& firstRows, std::vector<std::uint32_t>& met,
                       std::uint32_t& distinct) {
  // The divisor's distinct rows, numbered from 0.
  const ::detail::RowReader divisorRows(divisorKeys, rowCountOf(divisor));
  ::detail::RowIndex divisorIndex(divisorRows.rowCount());
  std::vector<std::uint32_t> numberOf(divisorRows.rowCount(), 0);
  divisorIndex.insertAll(divisorRows, [&](std::size_t row) { numberOf[row] = distinct++; });

  // The dividend's rows grouped by the quotient's columns, groups in order of first row.
  const std::size_t rows = rowCountOf(dividend);
  const ::detail::RowReader quotientRows(dividend, quotient);
  std::vector<std::uint32_t> groupOf;
  if (!parallel::splits(rows)) {
    groupOf.assign(rows, 0);
    ::detail::RowIndex groups;
    groups.groupRange(quotientRows, 0, rows, [&](std::size_t row, std::size_t group) {
      groupOf[row] = static_cast<std::uint32_t>(group);
      if (group == firstRows.size()) firstRows.push_back(row);
    });
  } else {
    groupByBlocks(
        rows,
        [&](std::size_t first, std::size_t last, const auto& onRow) {
          ::detail::RowIndex groups;
          groups.groupRange(quotientRows, first, last, [&](std::size_t row, std::size_t group) {
            onRow(row, static_cast<std::uint32_t>(group));
          });
        },
        [&](const std::vector<std::size_t>& heads) {
          // The heads' quotient cells, gathered, grouped once more.
          std::vector<Attribute> cells;
          std::vector<CellView> views;
          cells.reserve(quotient.size());
          for (const std::size_t column : quotient) {
            cells.push_back(dividend.columns()[column].gather(heads));
            views.push_back(cells.back().cells());
          }
          const ::detail::RowReader headRows(views, heads.size());
          std::vector<std::uint32_t> numbered(heads.size());
          ::detail::RowIndex groups;
          groups.groupRange(headRows, 0, heads.size(), [&](std::size_t head, std::size_t group) {
            numbered[head] = static_cast<std::uint32_t>(group);
          });
          return numbered;
        },
        groupOf, firstRows);
  }

  // Per group, the distinct divisor rows that its rows meet, a repeated row counted once.
  met.assign(firstRows.size(), 0);
  if (distinct > 0) {
    PairSet seen(static_cast<std::uint64_t>(firstRows.size()) * distinct, rows);
    const ::detail::RowReader dividendRows(dividendKeys, rows);
    const auto meet = [&](std::size_t row, std::size_t held) {
      if (held == ::detail::RowIndex::kNone) return;
      const std::uint32_t group = groupOf[row];
      if (seen.insert(static_cast<std::uint64_t>(group) * distinct + numberOf[held])) ++met[group];
    };
    if (!parallel::splits(rows)) {
      divisorIndex.findAll(dividendRows, meet);
    } else {
      // The dividend's rows look up the divisor and count the pairs by blocks side by side.
      parallel::forBlocks(rows, [&](std::size_t, std::size_t first, std::size_t last) {
        divisorIndex.findRange(dividendRows, first, last, [&](std::size_t row, std::size_t held) {
          if (held == ::detail::RowIndex::kNone) return;
          const std::uint32_t group = groupOf[row];
          if (seen.insertShared(static_cast<std::uint64_t>(group) * distinct + numberOf[held])) {
            addShared(met[group]);
          }
        });
      });
    }
  }
}

}  // namespace

Relation divideRows(const Relation& dividend, const Relation& divisor,
                    const std::vector<std::size_t>& quotient,
                    const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                    const std::vector<CellView>& dividendKeys,
                    const std::vector<CellView>& divisorKeys, std::string name) {
  std::vector<std::size_t> firstRows;
  std::vector<std::uint32_t> met;
  std::uint32_t distinct = 0;
  if (quotient.size() != 1 || keys.size() != 1 ||
      !divideIntegers(dividend.columns()[quotient[0]], dividend.columns()[keys[0].first],
                      divisor.columns()[keys[0].second], firstRows, met, distinct)) {
    divideRowsByCells(dividend, divisor, quotient, dividendKeys, divisorKeys, firstRows, met,
                      distinct);
  }
  std::vector<std::size_t> kept;
  for (std::size_t group = 0; group < firstRows.size(); ++group) {
    if (met[group] == distinct) kept.push_back(firstRows[group]);
  }
  std::vector<Attribute> result;
  result.reserve(quotient.size());
  for (const std::size_t column : quotient)
    result.push_back(dividend.columns()[column].gather(kept));
  return Relation(std::move(name), std::move(result));
}

}  // namespace reldb
