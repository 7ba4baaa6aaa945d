#include "engine/Group.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/Algebra.h"
#include "engine/ExactSum.h"
#include "engine/Execute.h"
#include "engine/Interrupt.h"
#include "engine/Parallel.h"
#include "engine/RowIndex.h"
#include "engine/Scalars.h"
#include "engine/Types.h"

namespace reldb::detail {

namespace {

using Function = plan::Aggregate::Function;
using plan::ScalarType;

__extension__ using Signed = __int128;

// Rows read at a time: their group numbers and values stay in the cache while they are used.
constexpr std::size_t kBlock = 2048;

// One aggregate over every group, fed a block of rows at a time. Each group's state is only
// what its function needs, held a field to a vector, so that the groups cost a few words each.
class AggregateState {
 public:
  explicit AggregateState(const plan::Aggregate& aggregate)
      : aggregate_(aggregate), type_(aggregate.value.type) {}

  void groupsAre(std::size_t groups) {
    counts_.resize(groups, 0);
    switch (aggregate_.function) {
      case Function::Sum:
      case Function::Avg:
        if (type_ == ScalarType::Integer) {
          sums_.resize(groups, 0);
        } else {
          exact_.resize(groups);
        }
        break;
      case Function::Min:
      case Function::Max:
        if (type_ == ScalarType::Integer) integers_.resize(groups, 0);
        if (type_ == ScalarType::Real) reals_.resize(groups, 0);
        if (type_ == ScalarType::Text) texts_.resize(groups);
        break;
      default:
        break;
    }
  }

  // values: the aggregate's value for each row of the block (unused for COUNT ( * )), groups:
  // each row's group.
  void feed(const Values& values, const std::uint32_t* groups, std::size_t count) {
    switch (aggregate_.function) {
      case Function::CountAll:
        for (std::size_t k = 0; k < count; ++k) ++counts_[groups[k]];
        break;
      case Function::Count:
        for (std::size_t k = 0; k < count; ++k) {
          if (!values.isNull(k)) ++counts_[groups[k]];
        }
        break;
      case Function::CountDistinct:
        for (std::size_t k = 0; k < count; ++k) {
          if (values.isNull(k)) continue;
          std::string key(reinterpret_cast<const char*>(&groups[k]), sizeof(std::uint32_t));
          key += canonical(values, k);
          if (seen_.insert(std::move(key)).second) ++counts_[groups[k]];
        }
        break;
      case Function::Sum:
      case Function::Avg:
        if (values.type == ScalarType::Integer && !values.constant && values.nulls.empty()) {
          // The common case, a column of numbers without NULL, in a loop of its own.
          const std::int64_t* integers = values.intData();
          for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t g = groups[k];
            ++counts_[g];
            sums_[g] += static_cast<Wide>(static_cast<Signed>(integers[k]));
          }
          break;
        }
        for (std::size_t k = 0; k < count; ++k) {
          if (values.isNull(k)) continue;
          const std::uint32_t g = groups[k];
          ++counts_[g];
          if (values.type == ScalarType::Integer) {
            // Two's complement in 128 bits: 2^31 rows of 64-bit values stay far within it.
            sums_[g] += static_cast<Wide>(static_cast<Signed>(values.integer(k)));
          } else {
            exact_[g].add(values.real(k));
          }
        }
        break;
      case Function::Min:
      case Function::Max:
        best(values, groups, count, aggregate_.function == Function::Min);
        break;
    }
  }

  // The counts and sums of other, a SUM or AVG of the same values over the same rows.
  void copySums(const AggregateState& other) {
    counts_ = other.counts_;
    sums_ = other.sums_;
    exact_ = other.exact_;
  }

  // Adds group from of other, a state of the same aggregate over other rows, all of them after
  // this state's rows, to group to: as though this state had been fed those rows too.
  // COUNT ( DISTINCT ) takes mergeDistinct instead.
  void merge(const AggregateState& other, std::size_t from, std::size_t to) {
    const bool first = counts_[to] == 0;
    counts_[to] += other.counts_[from];
    switch (aggregate_.function) {
      case Function::Sum:
      case Function::Avg:
        if (type_ == ScalarType::Integer) {
          sums_[to] += other.sums_[from];
        } else {
          exact_[to].add(other.exact_[from]);
        }
        break;
      case Function::Min:
      case Function::Max: {
        if (other.counts_[from] == 0) break;
        const bool isMin = aggregate_.function == Function::Min;
        if (type_ == ScalarType::Integer) keep(integers_, to, other.integers_[from], first, isMin);
        if (type_ == ScalarType::Real) keep(reals_, to, other.reals_[from], first, isMin);
        if (type_ == ScalarType::Text) keep(texts_, to, other.texts_[from], first, isMin);
        break;
      }
      default:
        break;
    }
  }

  // COUNT ( DISTINCT ): every value other saw, its group g now group groupOf[g].
  void mergeDistinct(const AggregateState& other, const std::vector<std::uint32_t>& groupOf) {
    for (const std::string& seen : other.seen_) {
      std::uint32_t group = 0;
      std::memcpy(&group, seen.data(), sizeof group);
      const std::uint32_t to = groupOf[group];
      std::string key = seen;
      std::memcpy(key.data(), &to, sizeof to);
      if (seen_.insert(std::move(key)).second) ++counts_[to];
    }
  }

  Attribute finish(const plan::Column& output, std::string type) const {
    Attribute column(output.name, std::move(type), false);
    column.reserve(static_cast<int>(counts_.size()));
    for (std::size_t g = 0; g < counts_.size(); ++g) append(column, g);
    return column;
  }

 private:
  template <typename T>
  static void keep(std::vector<T>& best, std::size_t g, const T& value, bool first, bool isMin) {
    if (first || (isMin ? value < best[g] : best[g] < value)) best[g] = value;
  }

  void best(const Values& values, const std::uint32_t* groups, std::size_t count, bool isMin) {
    for (std::size_t k = 0; k < count; ++k) {
      if (values.isNull(k)) continue;
      const std::uint32_t g = groups[k];
      const bool first = counts_[g]++ == 0;
      switch (values.type) {
        case ScalarType::Integer:
          keep(integers_, g, values.integer(k), first, isMin);
          break;
        case ScalarType::Real:
          keep(reals_, g, values.real(k), first, isMin);
          break;
        default:
          keep(texts_, g, values.textAt(k), first, isMin);
          break;
      }
    }
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw ExecutionError{what + " in '" + aggregate_.label + "'", aggregate_.where};
  }

  void append(Attribute& column, std::size_t g) const {
    switch (aggregate_.function) {
      case Function::CountAll:
      case Function::Count:
      case Function::CountDistinct:
        column.appendCell(integerText(counts_[g]));
        return;
      default:
        break;
    }
    if (counts_[g] == 0) {
      column.appendNull();
      return;
    }
    switch (aggregate_.function) {
      case Function::Sum:
        if (type_ == ScalarType::Integer) {
          const auto sum = static_cast<Signed>(sums_[g]);
          if (sum > INT64_MAX || sum < INT64_MIN) fail("integer overflow");
          column.appendCell(integerText(static_cast<std::int64_t>(sum)));
        } else {
          const auto sum = exact_[g].rounded();
          if (!sum) fail("a sum that is not a finite number");
          column.appendCell(realText(*sum));
        }
        return;
      case Function::Avg: {
        ExactSum exact;
        if (type_ == ScalarType::Integer) {
          exact.add128(sums_[g]);
        } else {
          exact = exact_[g];
        }
        const auto average = exact.quotient(static_cast<std::uint64_t>(counts_[g]));
        if (!average) fail("an average that is not a finite number");
        column.appendCell(realText(*average));
        return;
      }
      default:
        break;
    }
    switch (type_) {
      case ScalarType::Integer:
        column.appendCell(integerText(integers_[g]));
        break;
      case ScalarType::Real:
        column.appendCell(realText(reals_[g]));
        break;
      default:
        column.appendCell(texts_[g]);
        break;
    }
  }

  const plan::Aggregate& aggregate_;
  ScalarType type_;
  std::vector<std::int64_t> counts_;    // rows counted, or values seen
  std::vector<Wide> sums_;              // SUM, AVG of INTEGER
  std::vector<ExactSum> exact_;         // SUM, AVG of REAL
  std::vector<std::int64_t> integers_;  // MIN, MAX
  std::vector<double> reals_;
  std::vector<std::string_view> texts_;   // views into the input, which outlives the result
  std::unordered_set<std::string> seen_;  // COUNT ( DISTINCT ): group and value
};

}  // namespace

namespace {

// Numbers the rows of one column by value, in the order of each value's first row, as the
// index of whole rows does for any columns, but for the one case GROUP meets most: the table
// holds a short value's bytes beside its group, so that a row is hashed and compared without
// reading the cell of the group's first row, and the table of a few thousand groups stays in
// the nearer caches. NULL is a value of its own.
class ValueNumbers {
 public:
  explicit ValueNumbers(const CellView& cells) : cells_(cells), slots_(kFirstSlots) {}

  // The group of each row of [begin, begin + count) into out, onNew(row) called for each row
  // that opens a group, in row order.
  template <typename OnNew>
  void number(std::size_t begin, std::size_t count, std::uint32_t* out, OnNew onNew) {
    numberEach(
        count, [begin](std::size_t k) { return begin + k; }, out, onNew);
  }
  // The same for rows[0, count).
  template <typename OnNew>
  void numberListed(const std::size_t* rows, std::size_t count, std::uint32_t* out, OnNew onNew) {
    numberEach(
        count, [rows](std::size_t k) { return rows[k]; }, out, onNew);
  }

  // The hash of each group's value, in group order: equal values hash alike in every table.
  const std::vector<std::uint64_t>& hashes() const noexcept { return hashes_; }

 private:
  static constexpr std::size_t kFirstSlots = 1024;  // a power of two
  static constexpr std::uint32_t kNoGroup = UINT32_MAX;
  static constexpr std::uint64_t kNullHash = 0x13198a2e03707344ULL;
  // Values of up to this many bytes are held whole in the table.
  static constexpr std::size_t kShort = 24;

  // A value: its bytes as three words, zero past its end, when it is short; else its row's
  // number in the first word, the value compared through its cell.
  struct Key {
    std::uint64_t words[3] = {0, 0, 0};
    std::uint32_t size = 0;
  };
  struct Slot {
    std::uint32_t tag = 0;    // the hash's high half
    std::uint32_t group = 0;  // the group plus one; 0 marks an empty slot
  };

  template <typename RowAt, typename OnNew>
  void numberEach(std::size_t count, RowAt rowAt, std::uint32_t* out, OnNew& onNew) {
    const bool nullable = cells_.mayHaveNulls();
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = rowAt(k);
      if (nullable && cells_.isNull(row)) {
        if (nullGroup_ == kNoGroup) {
          nullGroup_ = open(Key{}, kNullHash);
          onNew(row);
        }
        out[k] = nullGroup_;
        continue;
      }
      out[k] = find(row, onNew);
    }
  }

  template <typename OnNew>
  std::uint32_t find(std::size_t row, OnNew& onNew) {
    const std::string_view text = cells_[row];
    // A long value's size only tells it from the short ones: its cell is compared whole.
    Key key;
    key.size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    std::uint64_t h = 0;
    if (text.size() > kShort) {
      key.words[0] = row;
      h = ::detail::hashCell(text, cells_.readableFrom(row));
    } else {
      ::detail::shortCellWords(text, cells_.readableFrom(row), key.words);
      // hashCell's value, from the words at hand.
      h = ::detail::mixWords(text.size(), key.words[0], key.words[1], key.words[2]);
    }
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const Slot slot = slots_[at];
      if (slot.group == 0) {
        const std::uint32_t group = open(key, h);
        slots_[at] = Slot{tag, group + 1};
        if (keys_.size() * 4 > slots_.size() * 3) regrow();
        onNew(row);
        return group;
      }
      if (slot.tag == tag && same(keys_[slot.group - 1], key, text)) return slot.group - 1;
    }
  }
  // Whether a held value is key's value, which text holds.
  bool same(const Key& held, const Key& key, std::string_view text) const {
    if (held.size != key.size) return false;
    if (key.size > kShort) return cells_[held.words[0]] == text;
    return held.words[0] == key.words[0] && held.words[1] == key.words[1] &&
           held.words[2] == key.words[2];
  }

  std::uint32_t open(const Key& key, std::uint64_t h) {
    const auto group = static_cast<std::uint32_t>(hashes_.size());
    keys_.push_back(key);
    hashes_.push_back(h);
    return group;
  }
  // Twice the slots, every value placed anew by its hash.
  void regrow() {
    std::vector<Slot> slots(slots_.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (const Slot slot : slots_) {
      if (slot.group == 0) continue;
      std::size_t at = hashes_[slot.group - 1] & mask;
      while (slots[at].group != 0) at = (at + 1) & mask;
      slots[at] = slot;
    }
    slots_.swap(slots);
  }

  CellView cells_;
  std::vector<Slot> slots_;            // a power of two, at most three quarters full
  std::vector<Key> keys_;              // of each group; the NULL group's is never compared
  std::vector<std::uint64_t> hashes_;  // of each group
  std::uint32_t nullGroup_ = kNoGroup;
};

// The groups of a run of rows, numbered in the order of their first rows, and each
// aggregate's state over them.
struct Groups {
  std::vector<std::size_t> firstRows;  // grouped: of each group; else empty
  std::vector<AggregateState> states;
  // Grouped by one column: the hash of each group's value (ValueNumbers'); else empty.
  std::vector<std::uint64_t> hashes;
};

// The groups of rows [first, last) of table.
Groups groupsOf(const plan::Node& node, const Relation& table, const ::detail::RowReader& reader,
                std::size_t first, std::size_t last) {
  Groups made;
  std::vector<AggregateState>& states = made.states;
  std::vector<std::size_t>& firstRows = made.firstRows;
  states.reserve(node.aggregates.size());
  for (const plan::Aggregate& aggregate : node.aggregates) states.emplace_back(aggregate);

  // A SUM or AVG of a stored column that an earlier one adds up too keeps the same counts and
  // sums: it is fed nothing and copies the earlier one's at the end.
  constexpr std::size_t kOwn = SIZE_MAX;
  std::vector<std::size_t> sumsOf(node.aggregates.size(), kOwn);
  const auto sums = [&](std::size_t a) {
    const plan::Aggregate& aggregate = node.aggregates[a];
    return (aggregate.function == Function::Sum || aggregate.function == Function::Avg) &&
           aggregate.value.kind == plan::Scalar::Kind::Column;
  };
  for (std::size_t a = 0; a < node.aggregates.size(); ++a) {
    for (std::size_t b = 0; b < a && sums(a); ++b) {
      if (sums(b) && sumsOf[b] == kOwn &&
          node.aggregates[b].value.column == node.aggregates[a].value.column) {
        sumsOf[a] = b;
        break;
      }
    }
  }

  // Without group columns there is exactly one group, also for no rows.
  const bool grouped = !node.groups.empty();
  ::detail::RowIndex index;
  std::optional<ValueNumbers> values;
  if (reader.columnCount() == 1) values.emplace(reader.column(0));
  std::size_t groups = grouped ? 0 : 1;
  std::vector<std::uint32_t> groupOf(kBlock, 0);
  if (!grouped) {
    for (AggregateState& state : states) state.groupsAre(1);
  }
  for (std::size_t begin = first; begin < last; begin += kBlock) {
    checkInterrupt();
    const std::size_t count = std::min(kBlock, last - begin);
    if (values) {
      values->number(begin, count, groupOf.data(),
                     [&](std::size_t row) { firstRows.push_back(row); });
    } else if (grouped) {
      index.groupRange(reader, begin, begin + count, [&](std::size_t row, std::uint32_t group) {
        groupOf[row - begin] = group;
        if (group == firstRows.size()) firstRows.push_back(row);
      });
    }
    if (grouped && firstRows.size() != groups) {
      groups = firstRows.size();
      for (AggregateState& state : states) state.groupsAre(groups);
    }
    // Aggregates of the same stored column read it once per block.
    const Selection block{count, nullptr, begin};
    std::unordered_map<std::size_t, Values> read;
    const Values none;
    for (std::size_t a = 0; a < node.aggregates.size(); ++a) {
      const plan::Aggregate& aggregate = node.aggregates[a];
      if (sumsOf[a] != kOwn) continue;
      if (aggregate.function == Function::CountAll) {
        states[a].feed(none, groupOf.data(), count);
        continue;
      }
      if (aggregate.value.kind != plan::Scalar::Kind::Column) {
        states[a].feed(evaluate(aggregate.value, table, block), groupOf.data(), count);
        continue;
      }
      auto found = read.find(aggregate.value.column);
      if (found == read.end()) {
        found = read.emplace(aggregate.value.column, evaluate(aggregate.value, table, block)).first;
      }
      states[a].feed(found->second, groupOf.data(), count);
    }
  }
  for (std::size_t a = 0; a < states.size(); ++a) {
    if (sumsOf[a] != kOwn) states[a].copySums(states[sumsOf[a]]);
  }
  if (values) made.hashes = values->hashes();
  return made;
}

// The groups of consecutive runs of rows as those of all of them: the runs' groups numbered
// again in the order of their first rows, which the runs' order keeps, and their states added
// up in the runs' order. Sums are exact, so the split does not show in them.
//
// The runs' groups are split into parts by the hash of their keys, so that every group of all
// the runs falls in one part; the parts are numbered side by side, and the groups numbered by
// their first rows afterwards, so the parts' count does not show. The states are then merged a
// range of groups at a time, each group's in the runs' order.
Groups merged(const plan::Node& node, const Relation& table, const ::detail::RowReader& reader,
              std::vector<Groups> runs) {
  Groups all;
  for (const plan::Aggregate& aggregate : node.aggregates) all.states.emplace_back(aggregate);
  if (node.groups.empty()) {
    for (AggregateState& state : all.states) state.groupsAre(1);
    for (std::size_t a = 0; a < all.states.size(); ++a) {
      const std::vector<std::uint32_t> only(1, 0);
      for (const Groups& run : runs) {
        if (node.aggregates[a].function == Function::CountDistinct) {
          all.states[a].mergeDistinct(run.states[a], only);
        } else {
          all.states[a].merge(run.states[a], 0, 0);
        }
      }
    }
    return all;
  }

  // Every run's groups, by their first rows (heads), in the runs' order: ascending rows.
  std::vector<std::size_t> runStarts(runs.size() + 1, 0);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    runStarts[r + 1] = runStarts[r] + runs[r].firstRows.size();
  }
  const std::size_t headCount = runStarts.back();
  std::vector<std::size_t> heads(headCount);
  std::vector<std::uint32_t> runOf(headCount);
  const std::size_t parts = 4 * parallel::concurrency();
  std::vector<std::uint32_t> partOf(headCount);
  // Hashing the heads again is worth threads; copying the hashes a run kept is, for many.
  const auto listHeads = [&](std::size_t r) {
    for (std::size_t g = 0; g < runs[r].firstRows.size(); ++g) {
      const std::size_t k = runStarts[r] + g;
      heads[k] = runs[r].firstRows[g];
      runOf[k] = static_cast<std::uint32_t>(r);
      const std::uint64_t h = runs[r].hashes.empty() ? reader.hash(heads[k]) : runs[r].hashes[g];
      partOf[k] = static_cast<std::uint32_t>(((h >> 32) * parts) >> 32);
    }
  };
  if (runs.front().hashes.empty() || headCount >= 8 * parallel::blockRows()) {
    parallel::forEach(runs.size(), listHeads);
  } else {
    for (std::size_t r = 0; r < runs.size(); ++r) listHeads(r);
  }
  std::vector<std::vector<std::uint32_t>> listed(parts);
  for (std::size_t k = 0; k < headCount; ++k) {
    listed[partOf[k]].push_back(static_cast<std::uint32_t>(k));
  }

  // Each part's groups, numbered within the part, for its heads in order. Each part writes
  // only its own list: lists shared by the parts would share cache lines.
  const bool oneColumn = !runs.front().hashes.empty();
  std::vector<std::vector<std::uint32_t>> localOf(parts);
  parallel::forEach(parts, [&](std::size_t p) {
    const std::vector<std::uint32_t>& mine = listed[p];
    if (mine.empty()) return;
    std::vector<std::size_t> rows(mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) rows[i] = heads[mine[i]];
    std::vector<std::uint32_t>& local = localOf[p];
    local.resize(rows.size());
    if (oneColumn) {
      ValueNumbers numbers(reader.column(0));
      numbers.numberListed(rows.data(), rows.size(), local.data(), [](std::size_t) {});
      return;
    }
    std::vector<Attribute> keys;
    std::vector<CellView> views;
    keys.reserve(node.groups.size());
    for (const std::size_t column : node.groups) {
      keys.push_back(table.columns()[column].gather(rows));
      views.push_back(keys.back().cells());
    }
    const ::detail::RowReader partReader(views, rows.size());
    ::detail::RowIndex index;
    index.groupRange(partReader, 0, rows.size(),
                     [&](std::size_t i, std::uint32_t group) { local[i] = group; });
  });

  // Groups numbered by their first heads. A part's groups come in the order of their first
  // heads, so a local number one past those seen opens a group.
  std::vector<std::vector<std::uint32_t>> globalOf(parts);
  std::vector<std::uint32_t> groupOfHead(headCount);
  std::vector<std::size_t> taken(parts, 0);
  for (std::size_t k = 0; k < headCount; ++k) {
    const std::uint32_t p = partOf[k];
    const std::uint32_t local = localOf[p][taken[p]++];
    if (local == globalOf[p].size()) {
      globalOf[p].push_back(static_cast<std::uint32_t>(all.firstRows.size()));
      all.firstRows.push_back(heads[k]);
    }
    groupOfHead[k] = globalOf[p][local];
  }
  const std::size_t groupCount = all.firstRows.size();
  for (AggregateState& state : all.states) state.groupsAre(groupCount);

  // Each group's heads, in order; the groups merged a range at a time, so that a task
  // writes the states of its own groups only, which lie side by side.
  std::vector<std::uint32_t> headStarts(groupCount + 1, 0);
  for (const std::uint32_t g : groupOfHead) ++headStarts[g + 1];
  for (std::size_t g = 0; g < groupCount; ++g) headStarts[g + 1] += headStarts[g];
  std::vector<std::uint32_t> byGroup(headCount);
  {
    std::vector<std::uint32_t> next(headStarts.begin(), headStarts.end() - 1);
    for (std::size_t k = 0; k < headCount; ++k) {
      byGroup[next[groupOfHead[k]]++] = static_cast<std::uint32_t>(k);
    }
  }
  bool distinct = false;
  for (const plan::Aggregate& aggregate : node.aggregates) {
    distinct = distinct || aggregate.function == Function::CountDistinct;
  }
  const std::size_t ranges = std::min(groupCount, parts);
  parallel::forEach(ranges, [&](std::size_t range) {
    const std::size_t from = groupCount * range / ranges;
    const std::size_t to = groupCount * (range + 1) / ranges;
    for (std::size_t g = from; g < to; ++g) {
      for (std::uint32_t i = headStarts[g]; i < headStarts[g + 1]; ++i) {
        const std::uint32_t k = byGroup[i];
        const Groups& run = runs[runOf[k]];
        for (std::size_t a = 0; a < all.states.size(); ++a) {
          if (node.aggregates[a].function == Function::CountDistinct) continue;
          all.states[a].merge(run.states[a], k - runStarts[runOf[k]], g);
        }
      }
    }
  });
  if (distinct) {
    // Its seen values are one set over all groups: merged on this thread.
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const std::vector<std::uint32_t> groupOf(
          groupOfHead.begin() + static_cast<std::ptrdiff_t>(runStarts[r]),
          groupOfHead.begin() + static_cast<std::ptrdiff_t>(runStarts[r + 1]));
      for (std::size_t a = 0; a < all.states.size(); ++a) {
        if (node.aggregates[a].function != Function::CountDistinct) continue;
        all.states[a].mergeDistinct(runs[r].states[a], groupOf);
      }
    }
  }
  return all;
}

}  // namespace

Relation groupRows(const plan::Node& node, const Relation& table) {
  const std::size_t rows = rowCountOf(table);
  const ::detail::RowReader reader =
      node.groups.empty() ? ::detail::RowReader() : ::detail::RowReader(table, node.groups);
  Groups groups;
  if (!parallel::splits(rows)) {
    groups = groupsOf(node, table, reader, 0, rows);
  } else {
    try {
      // Runs of whole blocks, a few for each thread: each run's table of groups serves many
      // blocks, and the runs' groups, which the merge goes through, stay few.
      const std::size_t blocks = parallel::blockCount(rows);
      const std::size_t pieces = std::min(blocks, 4 * parallel::concurrency());
      std::vector<Groups> runs(pieces);
      parallel::forEach(
          pieces,
          [&](std::size_t p) {
            const std::size_t first = blocks * p / pieces * parallel::blockRows();
            const std::size_t last =
                std::min(rows, blocks * (p + 1) / pieces * parallel::blockRows());
            runs[p] = groupsOf(node, table, reader, first, last);
          },
          true);
      groups = merged(node, table, reader, std::move(runs));
    } catch (const ExecutionError&) {
      checkInterrupt();  // a stop is no error to look for on one thread
      // The error one thread meets first, which a block's may not be.
      groups = groupsOf(node, table, reader, 0, rows);
    }
  }

  std::vector<Attribute> columns;
  columns.reserve(node.columns.size());
  for (const std::size_t column : node.groups) {
    columns.push_back(table.columns()[column].gather(groups.firstRows));
  }
  for (std::size_t a = 0; a < groups.states.size(); ++a) {
    const plan::Column& output = node.columns[node.groups.size() + a];
    columns.push_back(groups.states[a].finish(output, plan::resultTypeText(output)));
  }
  return Relation(node.name, std::move(columns));
}

}  // namespace reldb::detail
