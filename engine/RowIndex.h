#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/Attribute.h"
#include "storage/CellView.h"
#include "storage/Relation.h"

// A hash index of table rows, shared by the operators that compare whole rows (union,
// difference, intersection, distinct) and by the equi-join, which compares rows on chosen
// columns only.
namespace detail {

inline constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;

template <typename Word>
Word load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

__extension__ using Wide = unsigned __int128;

// The two halves of a * b folded together: every bit of both inputs reaches the result.
inline std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// One step of a cell's hash, over three of its 8-byte words.
inline std::uint64_t mixWords(std::uint64_t state, std::uint64_t w0, std::uint64_t w1,
                              std::uint64_t w2) {
  return foldedProduct(w0 ^ 0xa0761d6478bd642fULL, w1 ^ 0xe7037ed1a0b428dbULL ^ state) ^
         foldedProduct(w2 ^ 0x8ebc6af09c88c6e3ULL, state ^ 0x589965cc75374cc3ULL);
}

// Word `at` of a cell: its bytes from 8 * at, zero past the cell's end, the first byte lowest.
inline std::uint64_t wordOf(std::string_view text, std::size_t at) {
  unsigned char bytes[8] = {};
  const std::size_t from = 8 * at;
  if (from < text.size()) {
    std::memcpy(bytes, text.data() + from, std::min<std::size_t>(8, text.size() - from));
  }
  std::uint64_t word = 0;
  for (std::size_t k = 8; k-- > 0;) word = word << 8 | bytes[k];
  return word;
}

// 24 bytes of ones, then 24 of zeros: read from 24 - n on, the masks that keep the first n
// bytes of three words, on a little-endian machine.
inline constexpr unsigned char kKeepMasks[48] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Words 0, 1 and 2 of a cell of at most 24 bytes (wordOf's), into words. readable is how
// many bytes from the cell's start lie inside the column's buffer: with 24 of them the cell
// is read as three whole words masked to its size, no branch depending on the size, which
// varies from cell to cell and would be mispredicted.
// REQUIRES: text.size() <= 24
inline void shortCellWords(std::string_view text, std::size_t readable, std::uint64_t* words) {
  if constexpr (std::endian::native == std::endian::little) {
    if (readable >= 24) {
      const char* masks = reinterpret_cast<const char*>(kKeepMasks) + 24 - text.size();
      for (std::size_t w = 0; w < 3; ++w) {
        words[w] = load<std::uint64_t>(text.data() + 8 * w) & load<std::uint64_t>(masks + 8 * w);
      }
      return;
    }
  }
  for (std::size_t w = 0; w < 3; ++w) words[w] = wordOf(text, w);
}

// A hash of one cell: its size, then its words three at a time. readable is how many bytes
// from the cell's start lie inside the column's buffer. Cells are short and every cell an
// index reads is hashed, so a cell of at most 24 bytes takes one step over shortCellWords.
inline std::uint64_t hashCell(std::string_view text, std::size_t readable) {
  const std::size_t size = text.size();
  if (size <= 24) {
    std::uint64_t words[3];
    shortCellWords(text, readable, words);
    return mixWords(size, words[0], words[1], words[2]);
  }
  std::uint64_t state = size;
  std::size_t at = 0;
  do {
    state = mixWords(state, wordOf(text, at), wordOf(text, at + 1), wordOf(text, at + 2));
    at += 3;
  } while (8 * at < size);
  return state;
}

// Asks the system to back the whole 2 MiB pages within bytes from data with huge pages, where
// it offers them: a buffer of many megabytes is then first written, and read at random,
// through far fewer pages. A hint only; nothing changes where it is not taken.
void adviseHugePages(void* data, std::size_t bytes) noexcept;

// Has the system back the pages of bytes from data, writable, now rather than at their first
// writes: threads that populate parts of a fresh buffer side by side take its page faults side
// by side. A hint only, as adviseHugePages.
void populatePages(void* data, std::size_t bytes) noexcept;

// count copies of value in storage advised as adviseHugePages says before it is first written.
template <typename T>
std::vector<T> hugeVector(std::size_t count, const T& value) {
  std::vector<T> made;
  made.reserve(count);
  adviseHugePages(made.data(), count * sizeof(T));
  made.assign(count, value);
  return made;
}

// The cell at row, or the empty text when the column is too short to hold it.
inline std::string_view cellOrEmpty(const reldb::CellView& cells, std::size_t row) {
  return row < cells.size() ? cells[row] : std::string_view();
}

// The rows of one table, seen through chosen columns: row i is cell i of each of those
// columns, and a column too short to hold row i contributes the empty text. Rows compare
// whole: a NULL equals a NULL and nothing else. Two readers
// compare column k with column k, so they must see the same number of columns.
// Holds views of the table's columns: valid while the table is not changed.
class RowReader {
 public:
  // No columns and no rows.
  RowReader() = default;
  // Every column, in order.
  explicit RowReader(const Relation& table);
  // The columns at the given positions, in that order.
  // REQUIRES: every column < table.getSize()
  RowReader(const Relation& table, const std::vector<std::size_t>& columns);
  // The given columns of rows rows each: views whose columns must outlive the reader.
  RowReader(std::vector<reldb::CellView> columns, std::size_t rows)
      : columns(std::move(columns)), rows(rows), nullable(anyNullable(this->columns)) {}

  // The table's row count (the length of its first column).
  std::size_t rowCount() const noexcept { return rows; }
  std::size_t columnCount() const noexcept { return columns.size(); }
  // REQUIRES: k < columnCount()
  const reldb::CellView& column(std::size_t k) const noexcept { return columns[k]; }

  // hash(row) for count rows, from row first upwards, or downwards when descending, into out.
  // A column at a time: each pass reads one column's cells in order and hashes rows that do
  // not depend on each other, where hashing row by row would move between columns per cell.
  // REQUIRES: every row named exists
  void hashRows(std::size_t first, std::size_t count, bool descending, std::uint64_t* out) const {
    for (std::size_t k = 0; k < count; ++k) out[k] = kSeed;
    for (const reldb::CellView& column : columns) {
      // Columns without NULL, the common case, take a loop without the test.
      if (column.mayHaveNulls()) {
        hashColumn<true>(column, first, count, descending, out);
      } else {
        hashColumn<false>(column, first, count, descending, out);
      }
    }
    for (std::size_t k = 0; k < count; ++k) out[k] = finalMix(out[k]);
  }
  std::uint64_t hash(std::size_t row) const {
    std::uint64_t h = 0;
    hashRows(row, 1, false, &h);
    return h;
  }

  bool equal(std::size_t row, const RowReader& other, std::size_t otherRow) const {
    assert(columns.size() == other.columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (cellOrEmpty(columns[k], row) != cellOrEmpty(other.columns[k], otherRow)) return false;
      if ((nullable || other.nullable) &&
          nullAt(columns[k], row) != nullAt(other.columns[k], otherRow)) {
        return false;
      }
    }
    return true;
  }

  // True when the row holds NULL in any of the reader's columns.
  bool anyNull(std::size_t row) const {
    for (const reldb::CellView& column : columns) {
      if (nullAt(column, row)) return true;
    }
    return false;
  }

  // The two stages of hinting that a row will be compared soon (see CellView).
  void prefetchCells(std::size_t row) const {
    for (const reldb::CellView& column : columns) {
      if (row < column.size()) column.prefetchPlace(row);
    }
  }
  void prefetchText(std::size_t row) const {
    for (const reldb::CellView& column : columns) {
      if (row < column.size()) column.prefetchBytes(row);
    }
  }

 private:
  static constexpr std::uint64_t kSeed = 0x243f6a8885a308d3ULL;
  // NULL's stand-in in a row's hash: two NULLs are equal rows, and NULL differs from "".
  static constexpr std::uint64_t kNullHash = 0x13198a2e03707344ULL;
  // Folds the hashes of one column's cells at count rows from first into out.
  template <bool Nullable>
  static void hashColumn(const reldb::CellView cells, std::size_t first, std::size_t count,
                         bool descending, std::uint64_t* out) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = descending ? first - k : first + k;
      std::uint64_t cell = row < cells.size() ? hashCell(cells[row], cells.readableFrom(row))
                                              : hashCell(std::string_view(), 0);
      if (Nullable && nullAt(cells, row)) cell = kNullHash;
      const std::uint64_t h = out[k];
      out[k] = (((h << 23) | (h >> 41)) ^ cell) * kMultiplier;
    }
  }
  static bool anyNullable(const std::vector<reldb::CellView>& columns) {
    for (const reldb::CellView& column : columns) {
      if (column.mayHaveNulls()) return true;
    }
    return false;
  }
  static bool nullAt(const reldb::CellView& column, std::size_t row) {
    return column.mayHaveNulls() && row < column.size() && column.isNull(row);
  }
  // So that the low bits, which pick the slot, depend on every cell.
  static std::uint64_t finalMix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
  }

  std::vector<reldb::CellView> columns;
  std::size_t rows = 0;
  bool nullable = false;  // some column may hold NULL; set by every constructor
};

// An index of distinct rows, added from one or two readers (the sources). A held row is
// named by its id: the rows of the first source added are ids 0.., those of the second
// follow on. The index keeps copies of its sources' readers: their tables must outlive it
// and stay unchanged.
//
// One open-addressing table of row references with linear probing, sized at construction
// for all rows it will hold at a load of at most three quarters, so a probe always ends at
// an empty slot (and slots stay few enough to keep much of the index in cache). A slot
// holds the row's id and the high half of its hash, so that most probes that do not match
// are rejected without reading a cell. At most 2^32 - 1 rows.
class RowIndex {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Room for capacity rows, from all sources together.
  explicit RowIndex(std::size_t capacity);
  // Room for no rows: an index that numbers groups (groupRange).
  RowIndex();

  // Adds every row of rows, in order, that equals no row held yet, and calls onAdded(row)
  // for each. rows becomes the next source.
  template <typename OnAdded>
  void insertAll(const RowReader& rows, OnAdded onAdded) {
    const std::size_t firstId = addSource(rows);
    staged<false>(rows, 0, rows.rowCount(), [&](std::size_t row, std::uint64_t h) {
      if (insert<false>(h, firstId + row, rows, row) == kNone) onAdded(row);
    });
  }

  // Adds each of listed (rows of rows, ascending), hashes[row] its hash, that equals no row
  // held yet, and calls onAdded(row) for each; rows is the only source. For one part of a
  // table's rows split by hash, each part in an index of its own with room for its rows.
  template <typename OnAdded>
  void insertListed(const RowReader& rows, const std::uint64_t* hashes,
                    std::span<const std::uint32_t> listed, OnAdded onAdded) {
    assert(sourceCount == 0 && listed.size() <= heldCapacity);
    sources[sourceCount++] = Source{rows, 0};
    for (const std::uint32_t row : listed) {
      if (insert<false>(hashes[row], row, rows, row) == kNone) onAdded(row);
    }
  }

  // Adds each of listed (rows of rows, ascending), hashes[row] its hash, the last first, as
  // insertAllReplacing does: the index holds the first row of each group and onRepeat(row, held)
  // links each row to the next of its group. rows is the only source. For one part of a table's
  // rows split by hash, each part in an index of its own.
  template <typename OnRepeat>
  void insertListedReplacing(const RowReader& rows, const std::uint64_t* hashes,
                             std::span<const std::uint32_t> listed, OnRepeat onRepeat) {
    assert(sourceCount == 0 && listed.size() <= heldCapacity);
    sources[sourceCount++] = Source{rows, 0};
    for (std::size_t k = listed.size(); k-- > 0;) {
      const std::size_t row = listed[k];
      const std::size_t held = insert<true>(hashes[row], row, rows, row);
      if (held != kNone) onRepeat(row, held);
    }
  }
  // The id of the held row equal to row of rows, whose hash is h, or kNone.
  std::size_t findHashed(std::uint64_t h, const RowReader& rows, std::size_t row) const {
    return find(h, rows, row);
  }
  // Hints that a row of hash h will be looked for soon.
  void prefetchHome(std::uint64_t h) const { __builtin_prefetch(&slots[home(h)]); }

  // Numbers the rows [begin, end) of rows by group, a group being the rows equal to each
  // other, in the order of each group's first row, and calls onRow(row, group) for each. rows
  // is the only source, the same in every call, and calls go in row order. The index grows as
  // groups come, so that it holds about one slot per group, however many rows there are; an
  // index numbering groups is made with room for no rows and used for nothing else.
  template <typename OnRow>
  void groupRange(const RowReader& rows, std::size_t begin, std::size_t end, OnRow onRow) {
    if (sourceCount == 0) {
      addSource(rows);
      slotGroups.assign(slots.size(), 0);
    }
    staged<false>(rows, begin, end - begin,
                  [&](std::size_t row, std::uint64_t h) { onRow(row, groupOf(h, row, rows)); });
  }
  std::size_t groupCount() const noexcept { return groups; }

  // Adds every row of rows, the last row first. A row equal to one held already takes that
  // row's place, and onRepeat(row, held) gives it the row it displaced; rows of one group of
  // equal rows thus form a chain from the first of them, which the index holds, on through
  // the rows each displaced, in rows' order. rows must be the only source.
  template <typename OnRepeat>
  void insertAllReplacing(const RowReader& rows, OnRepeat onRepeat) {
    const std::size_t firstId = addSource(rows);
    assert(firstId == 0);
    staged<true>(rows, 0, rows.rowCount(), [&](std::size_t row, std::uint64_t h) {
      const std::size_t held = insert<true>(h, firstId + row, rows, row);
      if (held != kNone) onRepeat(row, held);
    });
  }

  // Calls onProbed(row, held) for every row of rows, in order, with held the id of the
  // held row that equals it, or kNone. Adds nothing.
  template <typename OnProbed>
  void findAll(const RowReader& rows, OnProbed onProbed) const {
    findRange(rows, 0, rows.rowCount(), onProbed);
  }
  // The same for the rows [begin, end) of rows; threads may probe ranges at once.
  template <typename OnProbed>
  void findRange(const RowReader& rows, std::size_t begin, std::size_t end,
                 OnProbed onProbed) const {
    staged<false>(rows, begin, end - begin,
                  [&](std::size_t row, std::uint64_t h) { onProbed(row, find(h, rows, row)); });
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t id = 0;  // 0 marks an empty slot, otherwise the row id plus one.
  };
  struct Source {
    RowReader rows;
    std::size_t firstId = 0;
  };

  static std::uint32_t tagOf(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  // The low half of the hash scaled to the slot count, which need not be a power of two.
  std::size_t home(std::uint64_t h) const { return ((h & 0xffffffffULL) * slots.size()) >> 32; }
  std::size_t next(std::size_t at) const { return at + 1 == slots.size() ? 0 : at + 1; }

  // Registers rows as the next source and gives the id of its first row.
  std::size_t addSource(const RowReader& rows);

  // The source that holds the row of a slot id, and the row's place in it.
  const Source& sourceOf(std::uint32_t slotId) const {
    return slotId > secondFirstId ? sources[1] : sources[0];
  }
  void prefetchRow(std::uint32_t slotId, bool text) const {
    const Source& source = sourceOf(slotId);
    const std::size_t row = slotId - 1 - source.firstId;
    if (text) {
      source.rows.prefetchText(row);
    } else {
      source.rows.prefetchCells(row);
    }
  }
  bool slotEquals(const Slot& slot, const RowReader& rows, std::size_t row) const {
    const Source& source = sourceOf(slot.id);
    return rows.equal(row, source.rows, slot.id - 1 - source.firstId);
  }

  // The slot id of the first row in h's probe chain that may equal the row, or 0.
  std::uint32_t candidate(std::uint64_t h) const {
    for (std::size_t at = home(h); slots[at].id != 0; at = next(at)) {
      if (slots[at].tag == tagOf(h)) return slots[at].id;
    }
    return 0;
  }

  // The id of the held row equal to the row, or kNone.
  std::size_t find(std::uint64_t h, const RowReader& rows, std::size_t row) const {
    for (std::size_t at = home(h); slots[at].id != 0; at = next(at)) {
      const Slot& slot = slots[at];
      if (slot.tag == tagOf(h) && slotEquals(slot, rows, row)) return slot.id - 1;
    }
    return kNone;
  }

  // Adds the row under id when no equal row is held and gives kNone; otherwise gives the
  // held row's id, and with Replace the slot names the new row from then on.
  template <bool Replace>
  std::size_t insert(std::uint64_t h, std::size_t id, const RowReader& rows, std::size_t row) {
    for (std::size_t at = home(h);; at = next(at)) {
      Slot& slot = slots[at];
      if (slot.id == 0) {
        slot = Slot{tagOf(h), static_cast<std::uint32_t>(id + 1)};
        return kNone;
      }
      if (slot.tag != tagOf(h) || !slotEquals(slot, rows, row)) continue;
      const std::size_t held = slot.id - 1;
      if (Replace) slot.id = static_cast<std::uint32_t>(id + 1);
      return held;
    }
  }

  // The slots and the rows they name spread over far more memory than the caches hold, so
  // a probe would wait for memory on nearly every row, and comparing a row with the one it
  // equals would wait again for each of that row's cells. The work is therefore staged a
  // few rows apart, each stage prefetching what the next one reads: hash the row and fetch
  // its slot; look at the slot and fetch the cells of a candidate row; fetch their text;
  // finish(row, hash). Several waits are then in flight at once. Prefetches are hints only:
  // what finish decides does not depend on them. Rows go in order, or last first.
  // The group of the row, added as a new group when no held row equals it.
  std::uint32_t groupOf(std::uint64_t h, std::size_t row, const RowReader& rows) {
    for (std::size_t at = home(h);; at = next(at)) {
      Slot& slot = slots[at];
      if (slot.id == 0) {
        slot = Slot{tagOf(h), static_cast<std::uint32_t>(row + 1)};
        const auto group = static_cast<std::uint32_t>(groups++);
        slotGroups[at] = group;
        if (groups * 4 > slots.size() * 3) regrow();
        return group;
      }
      if (slot.tag == tagOf(h) && slotEquals(slot, rows, row)) return slotGroups[at];
    }
  }
  // Twice the slots, every held row placed anew by its hash.
  void regrow();

  template <bool LastFirst, typename Finish>
  void staged(const RowReader& rows, std::size_t first, std::size_t count, Finish finish) const {
    constexpr std::size_t kLag = 4;
    constexpr std::size_t kRing = 4 * kLag;
    // Hashes are made a block of rows ahead, into one of two buffers: the later stages run
    // at most 3 * kLag steps behind, within the block before.
    constexpr std::size_t kBlock = 512;
    static_assert(3 * kLag < kBlock);
    const auto rowAt = [&](std::size_t step) {
      return LastFirst ? first + count - 1 - step : first + step;
    };
    std::uint64_t blocks[2][kBlock];
    const auto hashAt = [&](std::size_t step) { return blocks[step / kBlock % 2][step % kBlock]; };
    std::uint32_t candidates[kRing];
    for (std::size_t step = 0; step < count + 3 * kLag; ++step) {
      if (step < count) {
        if (step % kBlock == 0) {
          rows.hashRows(rowAt(step), std::min(kBlock, count - step), LastFirst,
                        blocks[step / kBlock % 2]);
        }
        __builtin_prefetch(&slots[home(hashAt(step))]);
      }
      if (step >= kLag && step - kLag < count) {
        const std::size_t at = step - kLag;
        const std::uint32_t id = candidate(hashAt(at));
        candidates[at % kRing] = id;
        if (id != 0) prefetchRow(id, false);
      }
      if (step >= 2 * kLag && step - 2 * kLag < count) {
        const std::size_t at = step - 2 * kLag;
        const std::uint32_t id = candidates[at % kRing];
        if (id != 0) prefetchRow(id, true);
      }
      if (step >= 3 * kLag) {
        const std::size_t at = step - 3 * kLag;
        finish(rowAt(at), hashAt(at));
      }
    }
  }

  std::vector<Slot> slots;
  std::vector<std::uint32_t> slotGroups;  // when numbering groups: the group of each slot
  std::size_t groups = 0;
  Source sources[2];
  std::size_t sourceCount = 0;
  // The id of the second source's first row; beyond every id while there is one source.
  std::uint32_t secondFirstId = std::numeric_limits<std::uint32_t>::max();
  [[maybe_unused]] std::size_t heldCapacity = 0;  // read by assertions only
};

}  // namespace detail
