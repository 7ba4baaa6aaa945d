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

 private:
  // No pair reaches it: a group and a divisor row number each fit in 32 bits.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> slots_;
  int shift_ = 0;
};

// The parts a division on several threads splits its dividend into: twice the threads, a
// power of 2, so that parts of unequal sizes still keep every thread busy.
int partBits() { return std::bit_width(std::bit_ceil(2 * parallel::concurrency())) - 1; }

// The part of a hash among 2^bits, from other bits than the hash tables of a part take theirs
// from, which a part's values would otherwise crowd into.
std::size_t partOfHash(std::uint64_t hash, int bits) {
  constexpr std::uint64_t kPartMultiplier = 0xD6E8FEB86659FD93;
  return static_cast<std::size_t>((hash * kPartMultiplier) >> (64 - bits));
}

// Rows split into parts: the parts one after another, each in row order.
template <typename T>
struct Parts {
  std::unique_ptr<T[]> listed;      // not zeroed first, which would take one thread longer
  std::vector<std::size_t> starts;  // part p is [starts[p], starts[p + 1])
};

// Rows rows split into 2^bits parts, partOf(row) each row's, by blocks side by side, make(row)
// written for each row in its part's place.
template <typename T, typename PartOf, typename Make>
Parts<T> splitIntoParts(std::size_t rows, int bits, const PartOf& partOf, const Make& make) {
  const std::size_t parts = std::size_t{1} << bits;
  const std::size_t blocks = parallel::blockCount(rows);
  std::vector<std::size_t> next(blocks * parts, 0);  // per block, per part: its next place
  parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::size_t* counts = next.data() + block * parts;
    for (std::size_t row = first; row < last; ++row) ++counts[partOf(row)];
  });
  Parts<T> split{std::make_unique_for_overwrite<T[]>(rows), std::vector<std::size_t>(parts + 1)};
  // A part's rows from block 0 on, so that they ascend.
  for (std::size_t part = 0, at = 0; part < parts; ++part) {
    split.starts[part] = at;
    for (std::size_t block = 0; block < blocks; ++block) {
      at += std::exchange(next[block * parts + part], at);
    }
    split.starts[part + 1] = at;
  }
  parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::size_t* places = next.data() + block * parts;
    for (std::size_t row = first; row < last; ++row)
      split.listed[places[partOf(row)]++] = make(row);
  });
  return split;
}

// The rows marked in kept, in order, by blocks side by side.
std::vector<std::size_t> markedRows(const std::vector<std::uint8_t>& kept) {
  return parallel::concatenated(parallel::blockResults<std::vector<std::size_t>>(
      kept.size(), [&](std::size_t first, std::size_t last) {
        std::vector<std::size_t> found;
        for (std::size_t row = first; row < last; ++row) {
          if (kept[row]) found.push_back(row);
        }
        return found;
      }));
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
void meetIntegers(const IntegerDivision& division, std::size_t count, Read read,
                  std::vector<std::size_t>& firstRows, std::vector<std::uint32_t>& met) {
  // Held here, where no store in the loop can change it.
  const std::uint64_t* const groupValidity = division.groupValidity;
  detail::IntegerNumbering groupNumbers;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (group, divisor value) met
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const DividendRow row = read(i);
    const std::uint32_t group = groupNumbers.number(nullIn(groupValidity, row.row), row.group);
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

// Reads the dividend's rows of a division, its columns held apart from it so that no store
// while rows are read can change them.
class DividendReader {
 public:
  explicit DividendReader(const IntegerDivision& division)
      : groups_(division.groups),
        keys_(division.keys),
        keyValidity_(division.keyValidity),
        divisorNumbers_(&division.divisorNumbers) {}
  DividendRow operator()(std::size_t row) const {
    return DividendRow{groups_[row], static_cast<std::uint32_t>(row),
                       divisorNumbers_->find(nullIn(keyValidity_, row), keys_[row])};
  }

 private:
  const std::int64_t* groups_;
  const std::int64_t* keys_;
  const std::uint64_t* keyValidity_;
  const detail::IntegerNumbering* divisorNumbers_;
};

// meetIntegers over all rows rows on the current threads, giving the first rows, in order, of
// the groups that meet every divisor value alone. The rows are split into parts by their
// group's value, so that all rows of a group fall in one part, each part's rows kept in row
// order; each part is then numbered and counted on one thread.
std::vector<std::size_t> keptByParts(const IntegerDivision& division, std::size_t rows) {
  const int bits = partBits();
  // The rows themselves, so that a part reads its rows in one pass.
  const Parts<DividendRow> split = splitIntoParts<DividendRow>(
      rows, bits,
      [&](std::size_t row) -> std::size_t {
        if (nullIn(division.groupValidity, row)) return 0;
        return partOfHash(static_cast<std::uint64_t>(division.groups[row]), bits);
      },
      DividendReader(division));
  std::vector<std::uint8_t> kept(rows, 0);  // 1 at the first row of a group kept
  const std::uint32_t distinct = division.divisorNumbers.size();
  parallel::forEach(
      split.starts.size() - 1,
      [&](std::size_t part) {
        const DividendRow* mine = split.listed.get() + split.starts[part];
        std::vector<std::size_t> firstRows;
        std::vector<std::uint32_t> met;
        meetIntegers(
            division, split.starts[part + 1] - split.starts[part],
            [&](std::size_t i) { return mine[i]; }, firstRows, met);
        for (std::size_t group = 0; group < firstRows.size(); ++group) {
          if (met[group] == distinct) kept[firstRows[group]] = 1;
        }
      },
      true);
  return markedRows(kept);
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
  meetIntegers(division, rows, DividendReader(division), firstRows, met);
  return true;
}

// The division by cells on the current threads, as keptByParts divides INTEGER columns: the
// dividend's rows hashed by their quotient cells and split into parts by the hash, each part
// grouped and counted on one thread. numberOf gives each divisor row of divisorIndex its number.
std::vector<std::size_t> cellsKeptByParts(const ::detail::RowReader& quotientRows,
                                          const ::detail::RowReader& dividendRows,
                                          const ::detail::RowIndex& divisorIndex,
                                          const std::vector<std::uint32_t>& numberOf,
                                          std::uint32_t distinct) {
  const std::size_t rows = quotientRows.rowCount();
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint64_t> hashes(rows);
  std::vector<std::uint32_t> heldOf(rows);  // the divisor's number of each row's key, or kNone
  parallel::forBlocks(rows, [&](std::size_t, std::size_t first, std::size_t last) {
    quotientRows.hashRows(first, last - first, false, hashes.data() + first);
    divisorIndex.findRange(dividendRows, first, last, [&](std::size_t row, std::size_t held) {
      heldOf[row] = held == ::detail::RowIndex::kNone ? kNone : numberOf[held];
    });
  });
  const int bits = partBits();
  const Parts<std::uint32_t> split = splitIntoParts<std::uint32_t>(
      rows, bits, [&](std::size_t row) { return partOfHash(hashes[row], bits); },
      [](std::size_t row) { return static_cast<std::uint32_t>(row); });
  std::vector<std::uint32_t> groupAt(rows);  // at a group's first row: its number in its part
  std::vector<std::uint8_t> kept(rows, 0);   // 1 at the first row of a group kept
  parallel::forEach(
      split.starts.size() - 1,
      [&](std::size_t part) {
        const std::vector<std::uint32_t> mine(split.listed.get() + split.starts[part],
                                              split.listed.get() + split.starts[part + 1]);
        if (mine.empty()) return;
        ::detail::RowIndex groups(mine.size());
        std::vector<std::size_t> firstRows;
        groups.insertListed(quotientRows, hashes.data(), mine, [&](std::size_t row) {
          groupAt[row] = static_cast<std::uint32_t>(firstRows.size());
          firstRows.push_back(row);
        });
        std::vector<std::uint32_t> met(firstRows.size(), 0);
        if (distinct > 0) {
          PairSet seen(static_cast<std::uint64_t>(firstRows.size()) * distinct, mine.size());
          for (const std::uint32_t row : mine) {
            if (heldOf[row] == kNone) continue;
            const std::uint32_t group = groupAt[groups.findHashed(hashes[row], quotientRows, row)];
            if (seen.insert(static_cast<std::uint64_t>(group) * distinct + heldOf[row])) {
              ++met[group];
            }
          }
        }
        for (std::size_t group = 0; group < firstRows.size(); ++group) {
          if (met[group] == distinct) kept[firstRows[group]] = 1;
        }
      },
      true);
  return markedRows(kept);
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

  const std::size_t rows = rowCountOf(dividend);
  const ::detail::RowReader quotientRows(dividend, quotient);
  const ::detail::RowReader dividendRows(dividendKeys, rows);
  if (parallel::splits(rows)) {
    firstRows = cellsKeptByParts(quotientRows, dividendRows, divisorIndex, numberOf, distinct);
    met.assign(firstRows.size(), distinct);
    return;
  }

  // The dividend's rows grouped by the quotient's columns, groups in order of first row.
  std::vector<std::uint32_t> groupOf(rows, 0);
  {
    ::detail::RowIndex groups;
    groups.groupRange(quotientRows, 0, rows, [&](std::size_t row, std::size_t group) {
      groupOf[row] = static_cast<std::uint32_t>(group);
      if (group == firstRows.size()) firstRows.push_back(row);
    });
  }

  // Per group, the distinct divisor rows that its rows meet, a repeated row counted once.
  met.assign(firstRows.size(), 0);
  if (distinct > 0) {
    PairSet seen(static_cast<std::uint64_t>(firstRows.size()) * distinct, rows);
    divisorIndex.findAll(dividendRows, [&](std::size_t row, std::size_t held) {
      if (held == ::detail::RowIndex::kNone) return;
      const std::uint32_t group = groupOf[row];
      if (seen.insert(static_cast<std::uint64_t>(group) * distinct + numberOf[held])) ++met[group];
    });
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
