#include "engine/Join.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "engine/Algebra.h"
#include "engine/IntegerNumbering.h"
#include "engine/Interrupt.h"
#include "engine/Parallel.h"
#include "engine/RowIndex.h"
#include "engine/Scalars.h"
#include "engine/Types.h"

namespace reldb::detail {

namespace {

using plan::Node;
using plan::ScalarType;

constexpr std::size_t kNone = ::detail::RowIndex::kNone;
// Pairs tested against a condition at a time: their cells fit in the caches, and the
// per-block costs of the evaluation are spread over many pairs.
constexpr std::size_t kBlock = 4096;

bool isOuterLeft(Node::Kind kind) {
  return kind == Node::Kind::LeftJoin || kind == Node::Kind::FullJoin;
}
bool isOuterRight(Node::Kind kind) {
  return kind == Node::Kind::RightJoin || kind == Node::Kind::FullJoin;
}

// The values of an INTEGER key column: its words read in place when it keeps them, else its
// cells read into owned; NULL as its validity bitmap says.
struct IntegerKeys {
  const std::int64_t* values = nullptr;
  std::vector<std::int64_t> owned;
  const std::uint64_t* validity = nullptr;
  std::size_t count = 0;

  bool isNull(std::size_t row) const noexcept { return nullIn(validity, row); }
};

// The keys of column; nothing when a cell does not read as an INTEGER (a table built past the
// type checks), which the general index then compares as text.
std::optional<IntegerKeys> integerKeys(const Attribute& column) {
  IntegerKeys keys;
  keys.count = static_cast<std::size_t>(column.getSize());
  keys.validity = column.validity();
  if (const std::uint64_t* words = column.numbers(integerCodec())) {
    // An int64_t may be read through its unsigned word.
    keys.values = reinterpret_cast<const std::int64_t*>(words);
    return keys;
  }
  const CellView cells = column.cells();
  keys.owned.resize(keys.count);
  for (std::size_t row = 0; row < keys.count; ++row) {
    if (keys.isNull(row)) continue;
    const auto value = integerAt(cells, row);
    if (!value) return std::nullopt;
    keys.owned[row] = *value;
  }
  keys.values = keys.owned.data();  // a move of keys keeps the buffer where it is
  return keys;
}

// The parts a build side of rows rows is split into: one where it stays on one thread, else
// enough for each thread to take several as the others finish.
std::size_t partCount(std::size_t rows) {
  return parallel::splits(rows) ? std::bit_ceil(4 * parallel::concurrency()) : 1;
}

// The parts of an INTEGER build side: more, so that each part's table stays in a core's own
// cache while it is built, at least as many as partCount gives.
std::size_t integerPartCount(std::size_t rows) {
  constexpr std::size_t kPartRows = 32768;
  const std::size_t parts = partCount(rows);
  return parts == 1 ? 1 : std::max(parts, std::bit_ceil(rows / kPartRows));
}

// A buffer of count values left unwritten, for threads to write first side by side.
template <typename T>
Buffer<T> unwritten(std::size_t count) {
  // malloc's storage holds objects of such a type without their being constructed.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  const std::size_t bytes = std::max<std::size_t>(1, count * sizeof(T));
  void* buffer = std::malloc(bytes);
  if (!buffer) throw std::bad_alloc();
  ::detail::adviseHugePages(buffer, bytes);
  return Buffer<T>(static_cast<T*>(buffer));
}

// Splits the rows below count into parts: partOf(row) is row's part, below parts, or parts for
// a row that goes in none. The rows of part p, in row order, are given the places starts[p] ..
// starts[p + 1] - 1 of the result, starts, and put(place, row) is called for each, by blocks
// side by side: each block's rows behind those of the blocks before it in their part.
template <typename PartOf, typename Put>
std::vector<std::size_t> partition(std::size_t count, std::size_t parts, PartOf partOf, Put put) {
  std::vector<std::size_t> starts(parts + 1, 0);
  const std::size_t blocks = parallel::blockCount(count);
  std::vector<std::vector<std::size_t>> at(blocks, std::vector<std::size_t>(parts + 1, 0));
  parallel::forBlocks(count, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::vector<std::size_t>& counts = at[block];
    for (std::size_t row = first; row < last; ++row) ++counts[partOf(row)];
  });
  std::size_t place = 0;
  for (std::size_t part = 0; part <= parts; ++part) {
    if (part < parts) starts[part] = place;
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::size_t counted = at[block][part];
      at[block][part] = place;
      place += counted;
    }
  }
  starts[parts] = at.empty() ? 0 : at[0][parts];
  parallel::forBlocks(count, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::vector<std::size_t>& next = at[block];
    for (std::size_t row = first; row < last; ++row) {
      const std::size_t part = partOf(row);
      if (part < parts) put(next[part]++, row);
    }
  });
  return starts;
}

using Match = JoinIndex::Match;

// One part of an INTEGER build side: its distinct values, each with the first match of its
// group. Open addressing with linear probing over slots it does not own, sized once for the
// part's values at a load of at most two thirds: all parts' slots are one buffer, which the
// system can back with huge pages, so that a probe that may go to any part misses the TLB less.
class KeyTable {
 public:
  struct Slot {
    std::int64_t value;
    Match first;  // row kNoRow: empty
  };

  // The slots of a table of values values.
  static std::size_t sizeFor(std::size_t values) {
    return std::bit_ceil(std::max<std::size_t>(16, values + values / 2 + 1));
  }

  KeyTable() = default;
  // An empty table on the sizeFor slots from slots on, which it writes now.
  KeyTable(Slot* slots, std::size_t size)
      : slots_(slots), size_(size), shift_(64 - std::countr_zero(size)) {
    std::fill(slots, slots + size, Slot{0, Match{}});
  }
  // The first match of value's group, empty when value is new, for the caller to set.
  Match& firstOf(std::int64_t value) {
    Slot& slot = slots_[view().place(value)];
    slot.value = value;
    return slot.first;
  }

  // The table's look-ups, with what they read held in registers: valid while the table is not
  // changed.
  class View {
   public:
    View(const Slot* slots, std::size_t size, int shift)
        : slots_(slots), mask_(size - 1), shift_(shift) {}
    // The first match of value's group, row kNoRow when value is not held.
    Match find(std::int64_t value) const { return slots_[place(value)].first; }
    void prefetch(std::int64_t value) const {
      __builtin_prefetch(&slots_[integerHome(value, shift_)]);
    }
    // The slot that holds value, or the empty one where it would go.
    std::size_t place(std::int64_t value) const {
      std::size_t at = integerHome(value, shift_);
      while (slots_[at].first.row != JoinIndex::kNoRow && slots_[at].value != value) {
        at = (at + 1) & mask_;
      }
      return at;
    }

   private:
    const Slot* slots_;
    std::size_t mask_;
    int shift_;
  };
  View view() const { return View(slots_, size_, shift_); }

 private:
  Slot* slots_ = nullptr;
  std::size_t size_ = 0;
  int shift_ = 64;
};

// One part of an INTEGER build side without chains: only which values it holds, each slot the
// value alone, in half a KeyTable's bytes, which a look-up waits for less. The one value that
// marks an empty slot is held by a flag of its own. Over slots it does not own, as a KeyTable.
class KeySet {
 public:
  static constexpr std::int64_t kEmpty = INT64_MIN;

  KeySet() = default;
  // An empty set on the KeyTable::sizeFor slots from slots on, which it writes now.
  KeySet(std::int64_t* slots, std::size_t size)
      : slots_(slots), mask_(size - 1), shift_(64 - std::countr_zero(size)) {
    std::fill(slots, slots + size, kEmpty);
  }
  void insert(std::int64_t value) {
    if (value == kEmpty) {
      holdsEmpty_ = true;
      return;
    }
    slots_[place(value)] = value;
  }
  bool contains(std::int64_t value) const {
    return value == kEmpty ? holdsEmpty_ : slots_[place(value)] == value;
  }
  void prefetch(std::int64_t value) const {
    __builtin_prefetch(&slots_[integerHome(value, shift_)]);
  }

 private:
  // The slot that holds value, or the empty one where it would go. REQUIRES: value != kEmpty.
  std::size_t place(std::int64_t value) const {
    std::size_t at = integerHome(value, shift_);
    while (slots_[at] != kEmpty && slots_[at] != value) at = (at + 1) & mask_;
    return at;
  }

  std::int64_t* slots_ = nullptr;
  std::size_t mask_ = 0;
  int shift_ = 64;
  bool holdsEmpty_ = false;
};

}  // namespace

// The build side's INTEGER values, per part a table of the distinct values, each with the first
// match of its group: no cell is read again and no text compared. A value's part comes from
// bits of its hash that the tables' slots do not use. Split into parts, the side's values and
// rows are copied part by part, so that each part's table is built from memory of its own;
// a match's link is then its place there, unsplit its row.
struct JoinIndex::Integers {
  IntegerKeys probe;
  IntegerKeys build;
  std::size_t mask = 0;  // parts - 1
  // With chains, each value's first match; without, only which values there are.
  std::vector<KeyTable> tables;
  Buffer<KeyTable::Slot> slots;  // the tables'
  std::vector<KeySet> sets;
  Buffer<std::int64_t> setSlots;  // the sets'

  std::size_t partOf(std::int64_t value) const {
    return ::detail::foldedProduct(static_cast<std::uint64_t>(value), ::detail::kMultiplier) & mask;
  }
};

// The build side's rows by their cells: one RowIndex where it stays on one thread, else one per
// part of its rows split by hash.
struct JoinIndex::Cells {
  ::detail::RowReader probe;
  ::detail::RowReader build;
  std::size_t mask = 0;  // parts - 1
  std::vector<::detail::RowIndex> tables;

  // A part from the hash's top half, whose low bits the slots' tags use least.
  std::size_t partOf(std::uint64_t h) const { return (h >> 32) & mask; }
};

namespace {

// Rows are taken a stretch ahead of their slot's use, so that the waits for memory of many rows
// overlap.
constexpr std::size_t kAhead = 16;

}  // namespace

JoinIndex::JoinIndex(const JoinSide& probe, const JoinSide& build, bool chains) {
  const std::size_t buildCount = rowCountOf(build.table);
  if (chains) links_ = unwritten<Match>(buildCount);
  if (probe.integerKey && build.integerKey) {
    std::optional<IntegerKeys> buildKeys = integerKeys(*build.integerKey);
    std::optional<IntegerKeys> probeKeys =
        buildKeys ? integerKeys(*probe.integerKey) : std::nullopt;
    if (probeKeys) {
      const std::size_t parts = integerPartCount(buildCount);
      integers_ = std::make_unique<Integers>(
          Integers{std::move(*probeKeys), std::move(*buildKeys), parts - 1, {}, {}, {}, {}});
      Integers& index = *integers_;
      // Each part's slots from slotStarts[part] on, the parts' sizes to come.
      std::vector<std::size_t> slotStarts;
      // The places [begin, end) into one part's table, valueAt(k) and rowAt(k) the value and
      // row at place k, the last first, each taking its value's first match and (with chains)
      // linking it from its own place, so that each group's chain runs in build's order. A
      // group's last match has no link: a key of one row, the common case, reads no link, and
      // only places of rows with a next are written.
      const auto fill = [&](std::size_t part, std::size_t begin, std::size_t end,
                            const auto& valueAt, const auto& rowAt) {
        // Made by the thread that fills it, whose first writes then go on beside the others'.
        const std::size_t size = slotStarts[part + 1] - slotStarts[part];
        if (!chains) {
          KeySet& set = index.sets[part];
          set = KeySet(index.setSlots.get() + slotStarts[part], size);
          for (std::size_t k = end; k-- > begin;) {
            if (k >= begin + kAhead) set.prefetch(valueAt(k - kAhead));
            if (!index.build.isNull(rowAt(k))) set.insert(valueAt(k));
          }
          return;
        }
        KeyTable& table = index.tables[part];
        table = KeyTable(index.slots.get() + slotStarts[part], size);
        for (std::size_t k = end; k-- > begin;) {
          if (k >= begin + kAhead) table.view().prefetch(valueAt(k - kAhead));
          const std::uint32_t row = rowAt(k);
          if (index.build.isNull(row)) continue;
          Match& first = table.firstOf(valueAt(k));
          const bool linked = first.row != kNoRow;
          if (linked) links_[k] = first;
          first = Match{row, linked ? static_cast<std::uint32_t>(k) : kNoRow};
        }
      };
      // Room in the one buffer for the tables of parts of the given numbers of values.
      const auto makeRoom = [&](const auto& valuesOf) {
        slotStarts.assign(1, 0);
        for (std::size_t part = 0; part < parts; ++part) {
          slotStarts.push_back(slotStarts.back() + KeyTable::sizeFor(valuesOf(part)));
        }
        if (chains) {
          index.slots = unwritten<KeyTable::Slot>(slotStarts.back());
        } else {
          index.setSlots = unwritten<std::int64_t>(slotStarts.back());
        }
      };
      if (chains) {
        index.tables.resize(parts);
      } else {
        index.sets.resize(parts);
      }
      const std::int64_t* values = index.build.values;
      if (parts == 1) {
        makeRoom([&](std::size_t) { return buildCount; });
        fill(
            0, 0, buildCount, [values](std::size_t k) { return values[k]; },
            [](std::size_t k) { return static_cast<std::uint32_t>(k); });
        return;
      }
      // NULLs go in no part.
      const auto partOfRow = [&](std::size_t row) {
        return index.build.isNull(row) ? parts : index.partOf(values[row]);
      };
      const auto splitValues = unwritten<std::int64_t>(buildCount);
      const auto splitRows = unwritten<std::uint32_t>(buildCount);
      const std::vector<std::size_t> starts =
          partition(buildCount, parts, partOfRow, [&](std::size_t at, std::size_t row) {
            splitValues[at] = values[row];
            splitRows[at] = static_cast<std::uint32_t>(row);
          });
      makeRoom([&](std::size_t part) { return starts[part + 1] - starts[part]; });
      parallel::forEach(parts, [&](std::size_t part) {
        fill(
            part, starts[part], starts[part + 1], [&](std::size_t k) { return splitValues[k]; },
            [&](std::size_t k) { return splitRows[k]; });
      });
      return;
    }
  }
  const std::size_t parts = partCount(buildCount);
  cells_ = std::make_unique<Cells>(Cells{::detail::RowReader(probe.keys, rowCountOf(probe.table)),
                                         ::detail::RowReader(build.keys, buildCount),
                                         parts - 1,
                                         {}});
  Cells& index = *cells_;
  // A row's link is its row.
  if (chains) {
    parallel::forBlocks(buildCount, [&](std::size_t, std::size_t first, std::size_t last) {
      std::fill(links_.get() + first, links_.get() + last, Match{});
    });
  }
  const auto onRepeat = [&](std::size_t row, std::size_t held) {
    const auto s = static_cast<std::uint32_t>(held);
    links_[row] = Match{s, s};
  };
  if (parts == 1) {
    index.tables.emplace_back(buildCount);
    if (chains) {
      index.tables[0].insertAllReplacing(index.build, onRepeat);
    } else {
      index.tables[0].insertAll(index.build, [](std::size_t) {});
    }
    return;
  }
  std::vector<std::uint64_t> hashes(buildCount);
  parallel::forBlocks(buildCount, [&](std::size_t, std::size_t first, std::size_t last) {
    index.build.hashRows(first, last - first, false, hashes.data() + first);
  });
  const auto rows = unwritten<std::uint32_t>(buildCount);
  const std::vector<std::size_t> starts = partition(
      buildCount, parts, [&](std::size_t row) { return index.partOf(hashes[row]); },
      [&](std::size_t at, std::size_t row) { rows[at] = static_cast<std::uint32_t>(row); });
  index.tables.reserve(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    index.tables.emplace_back(starts[part + 1] - starts[part]);
  }
  parallel::forEach(parts, [&](std::size_t part) {
    const std::span<const std::uint32_t> listed(rows.get() + starts[part],
                                                starts[part + 1] - starts[part]);
    if (chains) {
      index.tables[part].insertListedReplacing(index.build, hashes.data(), listed, onRepeat);
    } else {
      index.tables[part].insertListed(index.build, hashes.data(), listed, [](std::size_t) {});
    }
  });
}

void FreeBuffer::operator()(void* buffer) const noexcept { std::free(buffer); }

JoinIndex::~JoinIndex() = default;

void JoinIndex::probe(std::size_t first, std::size_t last, Match* heads) const {
  std::fill(heads, heads + (last - first), Match{});
  if (integers_) {
    const Integers& index = *integers_;
    const IntegerKeys& keys = index.probe;
    // Each row's match from tableOf(value), the part that would hold its value, by matchOf.
    const auto lookUp = [&](const auto& tableOf, const auto& matchOf) {
      for (std::size_t r = first; r < last; ++r) {
        if (r + kAhead < last) {
          const std::int64_t ahead = keys.values[r + kAhead];
          tableOf(ahead).prefetch(ahead);
        }
        if (keys.isNull(r)) continue;
        const std::int64_t value = keys.values[r];
        heads[r - first] = matchOf(tableOf(value), value);
      }
    };
    // One part needs none worked out per row, and is read from registers.
    if (!index.sets.empty()) {
      // Without chains a match is told by a row of the build side, whichever.
      const auto matchOf = [](const KeySet& set, std::int64_t value) {
        return set.contains(value) ? Match{0, kNoRow} : Match{};
      };
      if (index.sets.size() == 1) {
        const KeySet set = index.sets[0];
        lookUp([&](std::int64_t) -> const KeySet& { return set; }, matchOf);
      } else {
        lookUp([&](std::int64_t value) -> const KeySet& { return index.sets[index.partOf(value)]; },
               matchOf);
      }
      return;
    }
    const auto matchOf = [](const KeyTable::View& table, std::int64_t value) {
      return table.find(value);
    };
    if (index.tables.size() == 1) {
      const KeyTable::View table = index.tables[0].view();
      lookUp([&](std::int64_t) -> const KeyTable::View& { return table; }, matchOf);
    } else {
      std::vector<KeyTable::View> tables;
      tables.reserve(index.tables.size());
      for (const KeyTable& table : index.tables) tables.push_back(table.view());
      lookUp(
          [&](std::int64_t value) -> const KeyTable::View& { return tables[index.partOf(value)]; },
          matchOf);
    }
    return;
  }
  const Cells& index = *cells_;
  const auto found = [&](std::size_t row, std::size_t held) {
    // NULL matches nothing in a join, not even NULL.
    if (held != kNone && !index.probe.anyNull(row)) {
      const auto s = static_cast<std::uint32_t>(held);
      heads[row - first] = Match{s, s};
    }
  };
  if (index.tables.size() == 1) {
    index.tables[0].findRange(index.probe, first, last, found);
    return;
  }
  // Rows hashed a stretch at a time, each row's slot asked for a few rows ahead of its look-up.
  constexpr std::size_t kStretch = 512;
  constexpr std::size_t kSlotAhead = 8;
  std::uint64_t stretch[kStretch];
  for (std::size_t begin = first; begin < last; begin += kStretch) {
    const std::size_t count = std::min(kStretch, last - begin);
    index.probe.hashRows(begin, count, false, stretch);
    for (std::size_t k = 0; k < count; ++k) {
      if (k + kSlotAhead < count) {
        const std::uint64_t ahead = stretch[k + kSlotAhead];
        index.tables[index.partOf(ahead)].prefetchHome(ahead);
      }
      const std::uint64_t h = stretch[k];
      found(begin + k, index.tables[index.partOf(h)].findHashed(h, index.probe, begin + k));
    }
  }
}

bool integerKeyed(const Node& node) {
  const auto isInteger = [](const plan::Column& column) {
    return column.rawType.empty() && column.type.kind == ColumnType::Kind::Integer;
  };
  return node.joinKeys.size() == 1 && isInteger(node.inputs[0].columns[node.joinKeys[0].first]) &&
         isInteger(node.inputs[1].columns[node.joinKeys[0].second]);
}

namespace {

plan::Scalar columnScalar(const Node& input, std::size_t column, const Node& at) {
  plan::Scalar scalar;
  scalar.kind = plan::Scalar::Kind::Column;
  scalar.column = column;
  scalar.type = plan::scalarTypeOf(input.columns[column].type);
  scalar.label = input.columns[column].name;
  scalar.where = at.where;
  return scalar;
}

// The rows of right whose value in one column stands in an order comparison with a left row's
// value in another: right's rows without NULL there, sorted by value, of which each left row's
// partners are one run. Key is what the values compare as: std::int64_t (both INTEGER),
// Number (INTEGER with REAL), std::string_view (bytes).
template <typename Key>
class SortedRange {
 public:
  SortedRange(std::vector<Key> leftKeys, std::vector<unsigned char> leftNulls,
              std::vector<Key> rightKeys, const std::vector<unsigned char>& rightNulls,
              CompareOp op)
      : leftKeys_(std::move(leftKeys)), leftNulls_(std::move(leftNulls)), op_(op) {
    // Values with their rows, sorted side by side rather than through the rows, so that the
    // sort reads memory in order.
    std::vector<std::pair<Key, std::uint32_t>> byValue;
    byValue.reserve(rightKeys.size());
    for (std::size_t s = 0; s < rightKeys.size(); ++s) {
      if (rightNulls.empty() || !rightNulls[s]) {
        byValue.emplace_back(rightKeys[s], static_cast<std::uint32_t>(s));
      }
    }
    std::sort(byValue.begin(), byValue.end(), [](const auto& a, const auto& b) {
      const auto order = compare(a.first, b.first);
      return order < 0 || (order == 0 && a.second < b.second);
    });
    order_.reserve(byValue.size());
    sorted_.reserve(byValue.size());
    for (const auto& [value, row] : byValue) {
      sorted_.push_back(value);
      order_.push_back(row);
    }
  }

  // Left row r's partners, ascending; with justOne, any one of them.
  void partners(std::size_t r, std::vector<std::size_t>& out, bool justOne) const {
    out.clear();
    if (!leftNulls_.empty() && leftNulls_[r]) return;
    const Key& value = leftKeys_[r];
    const auto below = [&](const Key& a, const Key& b) { return compare(a, b) < 0; };
    const auto lower = [&] {
      return std::lower_bound(sorted_.begin(), sorted_.end(), value, below);
    };
    const auto upper = [&] {
      return std::upper_bound(sorted_.begin(), sorted_.end(), value, below);
    };
    // r op s: s after the left value for < and <=, before it for > and >=.
    auto from = sorted_.begin();
    auto to = sorted_.end();
    switch (op_) {
      case CompareOp::Less:
        from = upper();
        break;
      case CompareOp::LessEqual:
        from = lower();
        break;
      case CompareOp::Greater:
        to = lower();
        break;
      default:
        to = upper();
        break;
    }
    const auto first = order_.begin() + (from - sorted_.begin());
    const auto last = order_.begin() + (to - sorted_.begin());
    if (justOne && first != last) {
      out.assign(1, *first);
      return;
    }
    out.assign(first, last);
    std::sort(out.begin(), out.end());
  }

 private:
  static std::strong_ordering compare(const Key& a, const Key& b) {
    if constexpr (std::is_same_v<Key, Number>) {
      return compareNumbers(a, b);
    } else {
      return a <=> b;
    }
  }

  std::vector<Key> leftKeys_;
  std::vector<unsigned char> leftNulls_;
  CompareOp op_;
  std::vector<std::uint32_t> order_;  // right's rows by value
  std::vector<Key> sorted_;           // their values, in that order
};

template <typename Key>
std::vector<Key> keysOf(const Values& values, std::size_t count) {
  std::vector<Key> keys(count);
  for (std::size_t k = 0; k < count; ++k) {
    if (values.isNull(k)) continue;
    if constexpr (std::is_same_v<Key, std::int64_t>) {
      keys[k] = values.integer(k);
    } else if constexpr (std::is_same_v<Key, Number>) {
      keys[k] =
          values.type == ScalarType::Integer ? Number(values.integer(k)) : Number(values.real(k));
    } else {
      keys[k] = values.textAt(k);
    }
  }
  return keys;
}

// The values of the column of input at, read as the range compares them.
Values rangeValues(const Node& node, std::size_t side, std::size_t column, const Relation& table) {
  plan::Scalar scalar = columnScalar(node.inputs[side], column, node);
  if (!node.range->numeric) scalar.type = ScalarType::Text;
  return evaluate(scalar, table, Selection{rowCountOf(table), nullptr});
}

template <typename Key>
SortedRange<Key> sortedRange(const Node& node, const Relation& left, const Relation& right) {
  const Values a = rangeValues(node, 0, node.range->left, left);
  const Values b = rangeValues(node, 1, node.range->right, right);
  return SortedRange<Key>(keysOf<Key>(a, rowCountOf(left)), a.nulls,
                          keysOf<Key>(b, rowCountOf(right)), b.nulls, node.range->op);
}

// The rest of an ON condition, tested on pairs of rows: the cells of the columns it reads are
// gathered for a block of pairs into a table of their own, which the condition, its columns
// renumbered, is evaluated over.
class PairTest {
 public:
  PairTest(const plan::Predicate& predicate, const Relation& left, const Relation& right)
      : predicate_(predicate), left_(left), right_(right) {
    leftCount_ = left.columns().size();
    renumber(predicate_);
  }

  Truth test(const std::vector<std::size_t>& leftRows,
             const std::vector<std::size_t>& rightRows) const {
    std::vector<Attribute> columns;
    columns.reserve(used_.size());
    for (const std::size_t column : used_) {
      columns.push_back(column < leftCount_
                            ? left_.columns()[column].gather(leftRows)
                            : right_.columns()[column - leftCount_].gather(rightRows));
    }
    const Relation pairs("pairs", std::move(columns));
    return truth(predicate_, pairs, Selection{leftRows.size(), nullptr});
  }

 private:
  void renumber(plan::Scalar& scalar) {
    plan::eachScalar(scalar, [this](plan::Scalar& part) {
      if (part.kind != plan::Scalar::Kind::Column) return;
      auto at = std::find(used_.begin(), used_.end(), part.column);
      if (at == used_.end()) at = used_.insert(used_.end(), part.column);
      part.column = static_cast<std::size_t>(at - used_.begin());
    });
  }
  void renumber(plan::Predicate& predicate) {
    renumber(predicate.left);
    renumber(predicate.right);
    for (plan::Predicate& child : predicate.children) renumber(child);
  }

  plan::Predicate predicate_;
  const Relation& left_;
  const Relation& right_;
  std::size_t leftCount_ = 0;
  std::vector<std::size_t> used_;  // the columns read, left's then right's numbering
};

// Calls emit(r, s) for every pair of partners of the left rows [first, last), r ascending and
// each r's partners in right's order; with firstOnly, for one partner of r only (the first,
// when a test decides). candidates(r, out, justOne) gives the rows of right that may be r's
// partners, ascending (with justOne, any one of them suffices); test, when there is one,
// decides which are.
template <typename Candidates, typename Emit>
void forEachPartner(std::size_t first, std::size_t last, Candidates candidates,
                    const PairTest* test, bool firstOnly, Emit emit) {
  std::vector<std::size_t> found;
  if (!test) {
    for (std::size_t r = first; r < last; ++r) {
      candidates(r, found, firstOnly);
      if (firstOnly && !found.empty()) found.resize(1);
      for (const std::size_t s : found) emit(r, s);
    }
    return;
  }
  std::vector<std::size_t> lefts;
  std::vector<std::size_t> rights;
  lefts.reserve(kBlock);
  rights.reserve(kBlock);
  std::size_t lastMatched = kNone;
  const auto flush = [&] {
    if (lefts.empty()) return;
    checkInterrupt();
    const Truth truth = test->test(lefts, rights);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
      if (truth[i] != kTrue || (firstOnly && lefts[i] == lastMatched)) continue;
      lastMatched = lefts[i];
      emit(lefts[i], rights[i]);
    }
    lefts.clear();
    rights.clear();
  };
  for (std::size_t r = first; r < last; ++r) {
    candidates(r, found, false);
    for (std::size_t at = 0; at < found.size();) {
      const std::size_t take = std::min(kBlock - lefts.size(), found.size() - at);
      lefts.insert(lefts.end(), take, r);
      rights.insert(rights.end(), found.begin() + static_cast<std::ptrdiff_t>(at),
                    found.begin() + static_cast<std::ptrdiff_t>(at + take));
      at += take;
      if (lefts.size() < kBlock) continue;
      flush();
      if (firstOnly && lastMatched == r) break;
    }
  }
  flush();
}

// Builds what node's method needs to find partners (the key groups, the sorted range, or
// nothing to test every row of right) and calls body(forRange) once, where forRange(first,
// last, emit) runs forEachPartner over the left rows [first, last); threads may run ranges at
// once.
template <typename Body>
void withPartners(const Node& node, const Relation& left, const Relation& right,
                  const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys,
                  bool firstOnly, Body body) {
  std::optional<PairTest> test;
  if (node.residual) test.emplace(*node.residual, left, right);
  const PairTest* tested = test ? &*test : nullptr;
  if (!node.joinKeys.empty()) {
    const bool integers = integerKeyed(node);
    const JoinSide probe{left, leftKeys,
                         integers ? &left.columns()[node.joinKeys[0].first] : nullptr};
    const JoinSide build{right, rightKeys,
                         integers ? &right.columns()[node.joinKeys[0].second] : nullptr};
    const bool firstOfEach = firstOnly && !tested;
    const JoinIndex index(probe, build, !firstOfEach);
    // Each range's rows are looked up together, then their candidates taken row by row.
    body([&](std::size_t first, std::size_t last, auto&& emit) {
      std::vector<JoinIndex::Match> heads(last - first);
      index.probe(first, last, heads.data());
      if (!tested) {
        for (std::size_t r = first; r < last; ++r) {
          for (JoinIndex::Match s = heads[r - first]; s.row != JoinIndex::kNoRow;
               s = index.next(s)) {
            emit(r, s.row);
            if (firstOnly) break;
          }
        }
        return;
      }
      const auto chain = [&](std::size_t r, std::vector<std::size_t>& out, bool justOne) {
        out.clear();
        for (JoinIndex::Match s = heads[r - first]; s.row != JoinIndex::kNoRow; s = index.next(s)) {
          out.push_back(s.row);
          if (justOne) break;
        }
      };
      forEachPartner(first, last, chain, tested, firstOnly, emit);
    });
    return;
  }
  if (node.range) {
    const auto run = [&](const auto& range) {
      const auto inRange = [&](std::size_t r, std::vector<std::size_t>& out, bool justOne) {
        range.partners(r, out, justOne);
      };
      body([&](std::size_t first, std::size_t last, auto&& emit) {
        forEachPartner(first, last, inRange, tested, firstOnly, emit);
      });
    };
    const ScalarType a = plan::scalarTypeOf(node.inputs[0].columns[node.range->left].type);
    const ScalarType b = plan::scalarTypeOf(node.inputs[1].columns[node.range->right].type);
    if (!node.range->numeric) {
      run(sortedRange<std::string_view>(node, left, right));
    } else if (a == ScalarType::Integer && b == ScalarType::Integer) {
      run(sortedRange<std::int64_t>(node, left, right));
    } else {
      run(sortedRange<Number>(node, left, right));
    }
    return;
  }
  const std::size_t rightRows = rowCountOf(right);
  const auto every = [&](std::size_t, std::vector<std::size_t>& out, bool justOne) {
    out.resize(justOne ? std::min<std::size_t>(rightRows, 1) : rightRows);
    std::iota(out.begin(), out.end(), 0);
  };
  body([&](std::size_t first, std::size_t last, auto&& emit) {
    forEachPartner(first, last, every, tested, firstOnly, emit);
  });
}

// make(first, last) over the blocks of the rows below count, side by side when they are enough,
// the blocks' results in order. One thread runs the same blocks one after another, so that a
// condition tested on a block's pairs in batches meets the same batches, and the same errors, at
// any number of threads: the error is the first block's that fails.
template <typename T, typename Make>
std::vector<T> byBlocks(std::size_t count, Make make) {
  if (count == 0) {
    std::vector<T> none;
    none.push_back(make(0, 0));
    return none;
  }
  return parallel::blockResults<T>(count, make);
}

// The codec whose words column keeps, or null.
const NumberCodec* codecOf(const Attribute& column) {
  if (column.numbers(integerCodec())) return &integerCodec();
  if (column.numbers(realCodec())) return &realCodec();
  return nullptr;
}

// Rows of a join's inputs, which hold fewer than 2^32 - 1 rows: half the bytes of positions.
using Rows = std::vector<std::uint32_t>;
// In a padded stretch, a row the other side's row has no partner in.
constexpr std::uint32_t kPadded = UINT32_MAX;

// A stretch of a joined column: the cells of column at rows, NULL where a row is kPadded, which
// only a padded stretch holds.
struct Stretch {
  const Attribute* column;
  const Rows* rows;
  bool padded = false;
};

// rows zero words, their pages first written by threads side by side: on one thread a fresh
// buffer's page faults take longer than the gather that then fills it.
std::vector<std::uint64_t> zeroWords(std::size_t rows) {
  std::vector<std::uint64_t> words;
  words.reserve(rows);
  constexpr std::size_t kChunk = std::size_t{1} << 21;
  const std::size_t bytes = rows * sizeof(std::uint64_t);
  if (parallel::splits(rows)) {
    parallel::forEach((bytes + kChunk - 1) / kChunk, [&](std::size_t chunk) {
      const std::size_t from = chunk * kChunk;
      ::detail::populatePages(reinterpret_cast<char*>(words.data()) + from,
                              std::min(kChunk, bytes - from));
    });
  }
  words.resize(rows);
  return words;
}

// Each column's stretches one after another, as one column of its first stretch's name and
// type, a key when that is and no stretch is padded. The stretches of all columns are gathered
// side by side when they hold rows enough, so that the columns of a block of pairs are read
// while its rows are at hand. Columns that keep the same codec's words give words, whose texts
// are written when first read.
// REQUIRES: every column has a stretch
std::vector<Attribute> gatherJoined(const std::vector<std::vector<Stretch>>& columns) {
  struct Gathered {
    std::vector<std::size_t> starts;  // of each stretch
    bool key = false;
    bool nullable = false;
    const NumberCodec* codec = nullptr;
    std::vector<std::uint64_t> words;
    std::vector<unsigned char> nulls;
    std::vector<Attribute> parts;  // texts, one per stretch
  };
  std::vector<Gathered> gathered(columns.size());
  std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (column, stretch)
  std::size_t total = 0;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    Gathered& column = gathered[c];
    const Attribute& model = *columns[c].front().column;
    column.codec = codecOf(model);
    column.starts.assign(1, 0);
    bool padded = false;
    bool nullable = false;
    for (const Stretch& stretch : columns[c]) {
      column.starts.push_back(column.starts.back() + stretch.rows->size());
      padded = padded || stretch.padded;
      nullable = nullable || stretch.padded || stretch.column->hasNulls();
      if (codecOf(*stretch.column) != column.codec) column.codec = nullptr;
      tasks.emplace_back(c, column.starts.size() - 2);
    }
    column.key = !padded && model.isKey();
    column.nullable = nullable;
    total += column.starts.back();
  }
  const bool split = parallel::splits(total);
  // The columns' buffers are made side by side: the time goes to the system's first writes of
  // their pages.
  const auto make = [&](std::size_t c) {
    Gathered& column = gathered[c];
    const std::size_t rows = column.starts.back();
    if (column.codec) {
      column.words = zeroWords(rows);
      column.nulls.resize(column.nullable ? rows : 0);
    } else {
      // One thread appends every stretch to one part, the stretches taken in order.
      column.parts.resize(split ? columns[c].size() : 1);
    }
  };
  if (split) {
    parallel::forEach(columns.size(), make);
  } else {
    for (std::size_t c = 0; c < columns.size(); ++c) make(c);
  }
  const auto run = [&](std::size_t task) {
    const auto [c, i] = tasks[task];
    Gathered& column = gathered[c];
    const Stretch& stretch = columns[c][i];
    const Rows& rows = *stretch.rows;
    if (column.codec) {
      const std::uint64_t* from = stretch.column->numbers(*column.codec);
      const std::uint64_t* validity = stretch.column->validity();
      for (std::size_t k = 0, at = column.starts[i]; k < rows.size(); ++k, ++at) {
        const std::size_t row = rows[k];
        if (row == kPadded) {
          column.nulls[at] = 1;
          continue;
        }
        column.words[at] = from[row];  // 0 at a NULL
        if (validity) column.nulls[at] = nullIn(validity, row) ? 1 : 0;
      }
      return;
    }
    const CellView cells = stretch.column->cells();
    const Attribute& model = *columns[c].front().column;
    Attribute& part = column.parts[split ? i : 0];
    if (split || i == 0) {
      part = Attribute(model.getName(), model.getType(), column.key);
      part.reserve(static_cast<int>(split ? rows.size() : column.starts.back()));
    }
    if (!stretch.padded) {
      part.appendCells(*stretch.column, std::vector<std::size_t>(rows.begin(), rows.end()));
      return;
    }
    for (const std::uint32_t row : rows) {
      if (row == kPadded || cells.isNull(row)) {
        part.appendNull();
      } else {
        part.appendCell(cells[row]);
      }
    }
  };
  if (split) {
    parallel::forEach(tasks.size(), run);
  } else {
    for (std::size_t task = 0; task < tasks.size(); ++task) run(task);
  }
  std::vector<Attribute> result(columns.size());
  const auto finish = [&](std::size_t c) {
    Gathered& column = gathered[c];
    const Attribute& model = *columns[c].front().column;
    if (column.codec) {
      result[c] = Attribute::ofNumbers(model.getName(), model.getType(), column.key, *column.codec,
                                       std::move(column.words), column.nulls);
      return;
    }
    if (column.parts.size() == 1) {
      result[c] = std::move(column.parts.front());
      return;
    }
    Attribute whole(model.getName(), model.getType(), column.key);
    whole.reserve(static_cast<int>(column.starts.back()));
    for (const Attribute& part : column.parts) whole.appendCells(part);
    result[c] = std::move(whole);
  };
  if (split) {
    parallel::forEach(columns.size(), finish);
  } else {
    for (std::size_t c = 0; c < columns.size(); ++c) finish(c);
  }
  return result;
}

// The stretches of column at each of blocks, padded as padded says of each.
std::vector<Stretch> stretchesOf(const Attribute& column, const std::vector<Rows>& blocks,
                                 const std::vector<bool>& padded) {
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    stretches.push_back(Stretch{&column, &blocks[i], padded[i]});
  }
  return stretches;
}

}  // namespace

Relation joinResult(const Node& node, const Relation& left, const Relation& right,
                    const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys) {
  const std::size_t leftCount = rowCountOf(left);
  if (node.kind == Node::Kind::Semijoin || node.kind == Node::Kind::Antijoin) {
    // Each block of left rows lists the rows it keeps, the blocks in order.
    const bool matchedKept = node.kind == Node::Kind::Semijoin;
    std::vector<std::vector<std::size_t>> kept;
    withPartners(node, left, right, leftKeys, rightKeys, true, [&](const auto& forRange) {
      kept =
          byBlocks<std::vector<std::size_t>>(leftCount, [&](std::size_t first, std::size_t last) {
            std::vector<std::size_t> rows;
            rows.reserve(last - first);
            std::size_t unmatched = first;  // rows from here to the next match have none
            const auto keepUnmatched = [&](std::size_t upTo) {
              if (matchedKept) return;
              for (; unmatched < upTo; ++unmatched) rows.push_back(unmatched);
            };
            forRange(first, last, [&](std::size_t r, std::size_t) {
              keepUnmatched(r);
              if (matchedKept) rows.push_back(r);
              unmatched = r + 1;
            });
            keepUnmatched(last);
            return rows;
          });
    });
    return gatherRows(left, parallel::concatenated(kept), node.name);
  }

  // Each block of left rows gives its pairs and its padded rows, in order; the rows of right
  // that any block pairs are marked, from whichever thread.
  const bool padLeftRows = isOuterLeft(node.kind);
  std::vector<unsigned char> rightMatched(isOuterRight(node.kind) ? rowCountOf(right) : 0, 0);
  struct Block {
    Rows left;
    Rows right;
    bool padded = false;  // some right row is kPadded
  };
  std::vector<Block> blocks;
  withPartners(node, left, right, leftKeys, rightKeys, false, [&](const auto& forRange) {
    blocks = byBlocks<Block>(leftCount, [&](std::size_t first, std::size_t last) {
      Block block;
      block.left.reserve(last - first);
      block.right.reserve(last - first);
      std::size_t accounted = first;  // left rows before it are in the result
      const auto padUpTo = [&](std::size_t r) {
        for (; accounted < r; ++accounted) {
          block.left.push_back(static_cast<std::uint32_t>(accounted));
          block.right.push_back(kPadded);
          block.padded = true;
        }
      };
      forRange(first, last, [&](std::size_t r, std::size_t s) {
        if (padLeftRows) {
          padUpTo(r);
          accounted = r + 1;
        }
        block.left.push_back(static_cast<std::uint32_t>(r));
        block.right.push_back(static_cast<std::uint32_t>(s));
        if (!rightMatched.empty()) {
          std::atomic_ref<unsigned char>(rightMatched[s]).store(1, std::memory_order_relaxed);
        }
      });
      if (padLeftRows) padUpTo(last);
      return block;
    });
  });
  std::vector<Rows> lefts;
  std::vector<Rows> rights;
  std::vector<bool> leftPadded;
  std::vector<bool> rightPadded;
  for (Block& block : blocks) {
    lefts.push_back(std::move(block.left));
    rights.push_back(std::move(block.right));
    leftPadded.push_back(false);
    rightPadded.push_back(block.padded);
  }
  blocks = std::vector<Block>();
  // Right's rows without a partner: a last block.
  lefts.emplace_back();
  rights.emplace_back();
  for (std::size_t s = 0; s < rightMatched.size(); ++s) {
    if (rightMatched[s]) continue;
    lefts.back().push_back(kPadded);
    rights.back().push_back(static_cast<std::uint32_t>(s));
  }
  leftPadded.push_back(!lefts.back().empty());
  rightPadded.push_back(false);

  std::vector<std::size_t> sharedWith(left.columns().size(), kNone);
  std::vector<bool> inKey(right.columns().size(), false);
  if (!node.theta) {
    for (const auto& [a, b] : node.joinKeys) {
      sharedWith[a] = b;
      inKey[b] = true;
    }
  }
  std::vector<std::vector<Stretch>> stretches;
  for (std::size_t i = 0; i < left.columns().size(); ++i) {
    stretches.push_back(stretchesOf(left.columns()[i], lefts, leftPadded));
    // A shared column takes the cells of right's rows without a partner from right.
    if (sharedWith[i] != kNone && !rights.back().empty()) {
      stretches.back().back() = Stretch{&right.columns()[sharedWith[i]], &rights.back(), false};
    }
  }
  for (std::size_t j = 0; j < right.columns().size(); ++j) {
    if (!inKey[j]) stretches.push_back(stretchesOf(right.columns()[j], rights, rightPadded));
  }
  std::vector<Attribute> columns = gatherJoined(stretches);
  return Relation(node.name, std::move(columns));
}

namespace {

// The equi-join of joinRows: second is the join index's build side, first probes it; the pairs
// of each block of first's rows are listed side by side, and the columns gathered from them.
Relation joinedRows(const Relation& first, const Relation& second,
                    const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                    const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                    bool integerKey, std::string name) {
  assert(!keys.empty());
  const JoinSide probe{first, firstKeys, integerKey ? &first.columns()[keys[0].first] : nullptr};
  const JoinSide build{second, secondKeys,
                       integerKey ? &second.columns()[keys[0].second] : nullptr};
  // The pairs of each block of first's rows, the blocks in order.
  std::vector<Rows> lefts;
  std::vector<Rows> rights;
  {
    const JoinIndex index(probe, build, true);
    const auto pairsOf = [&](std::size_t begin, std::size_t end) {
      std::vector<JoinIndex::Match> heads(end - begin);
      index.probe(begin, end, heads.data());
      std::pair<Rows, Rows> pairs;
      pairs.first.reserve(end - begin);
      pairs.second.reserve(end - begin);
      for (std::size_t row = begin; row < end; ++row) {
        for (JoinIndex::Match match = heads[row - begin]; match.row != JoinIndex::kNoRow;
             match = index.next(match)) {
          pairs.first.push_back(static_cast<std::uint32_t>(row));
          pairs.second.push_back(match.row);
        }
      }
      return pairs;
    };
    for (auto& [blockLefts, blockRights] :
         byBlocks<std::pair<Rows, Rows>>(rowCountOf(first), pairsOf)) {
      lefts.push_back(std::move(blockLefts));
      rights.push_back(std::move(blockRights));
    }
  }
  std::vector<bool> inKey(second.columns().size(), false);
  for (const auto& key : keys) inKey[key.second] = true;
  const std::vector<bool> unpadded(lefts.size(), false);
  std::vector<std::vector<Stretch>> stretches;
  for (const Attribute& column : first.columns()) {
    stretches.push_back(stretchesOf(column, lefts, unpadded));
  }
  for (std::size_t k = 0; k < second.columns().size(); ++k) {
    if (!inKey[k]) stretches.push_back(stretchesOf(second.columns()[k], rights, unpadded));
  }
  std::vector<Attribute> result = gatherJoined(stretches);
  return Relation(std::move(name), std::move(result));
}

}  // namespace

}  // namespace reldb::detail

namespace reldb {

Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys, std::string name,
                  bool integerKey) {
  std::vector<CellView> firstKeys;
  std::vector<CellView> secondKeys;
  for (const auto& [a, b] : keys) {
    firstKeys.push_back(first.columns()[a].cells());
    secondKeys.push_back(second.columns()[b].cells());
  }
  return detail::joinedRows(first, second, keys, firstKeys, secondKeys, integerKey,
                            std::move(name));
}

Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                  const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                  std::string name) {
  return detail::joinedRows(first, second, keys, firstKeys, secondKeys, false, std::move(name));
}

}  // namespace reldb
