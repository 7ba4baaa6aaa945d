#include "engine/Join.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <compare>
#include <cstdint>
#include <numeric>
#include <optional>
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

std::size_t rowCountOf(const Relation& table) {
  return table.columns().empty() ? 0 : static_cast<std::size_t>(table.rowCount());
}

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

// The rows below count split into parts: the rows of part p, ascending, are
// rows[starts[p]] .. rows[starts[p + 1] - 1]. partOf(row) gives each row's part, below parts.
struct Parts {
  std::vector<std::uint32_t> rows;
  std::vector<std::size_t> starts;

  std::vector<std::uint32_t> of(std::size_t part) const {
    return std::vector<std::uint32_t>(rows.begin() + static_cast<std::ptrdiff_t>(starts[part]),
                                      rows.begin() + static_cast<std::ptrdiff_t>(starts[part + 1]));
  }
};

// Counted by blocks side by side, then each block's rows placed side by side behind those of
// the blocks before it in their part, so that each part stays in row order.
template <typename PartOf>
Parts partition(std::size_t count, std::size_t parts, PartOf partOf) {
  Parts result;
  result.rows.resize(count);
  result.starts.assign(parts + 1, 0);
  const std::size_t blocks = parallel::blockCount(count);
  std::vector<std::uint16_t> partOfRow(count);
  std::vector<std::vector<std::size_t>> at(blocks, std::vector<std::size_t>(parts, 0));
  parallel::forBlocks(count, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::vector<std::size_t>& counts = at[block];
    for (std::size_t row = first; row < last; ++row) {
      const auto part = static_cast<std::uint16_t>(partOf(row));
      partOfRow[row] = part;
      ++counts[part];
    }
  });
  std::size_t place = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    result.starts[part] = place;
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::size_t counted = at[block][part];
      at[block][part] = place;
      place += counted;
    }
  }
  result.starts[parts] = place;
  parallel::forBlocks(count, [&](std::size_t block, std::size_t first, std::size_t last) {
    std::vector<std::size_t>& next = at[block];
    for (std::size_t row = first; row < last; ++row) {
      result.rows[next[partOfRow[row]]++] = static_cast<std::uint32_t>(row);
    }
  });
  return result;
}

// The index on one INTEGER column of each side, by the numbers themselves: per part, a table
// of build's distinct values, each with the first row of its group, which reads no cell again
// and compares no text. A value's part comes from bits of its hash that the table's slots do
// not use.
std::optional<KeyGroups> integerKeyGroups(const Attribute& probeColumn,
                                          const Attribute& buildColumn, bool chains) {
  const std::optional<IntegerKeys> build = integerKeys(buildColumn);
  if (!build) return std::nullopt;
  const std::optional<IntegerKeys> probe = integerKeys(probeColumn);
  if (!probe) return std::nullopt;
  const std::size_t parts = partCount(build->count);
  const auto partOf = [mask = parts - 1](std::int64_t value) {
    return ::detail::foldedProduct(static_cast<std::uint64_t>(value), ::detail::kMultiplier) & mask;
  };
  std::vector<IntegerTable> tables(parts);
  static_assert(IntegerTable::kNone == KeyGroups::kNoRow);  // an entry is a row or none
  KeyGroups groups;
  if (chains) groups.next.assign(build->count, KeyGroups::kNoRow);
  // Rows are taken a stretch ahead of their slot's use, so that the waits for memory of many
  // rows overlap.
  constexpr std::size_t kAhead = 16;
  // The rows last first, each taking its value's entry from the row after it, so that each
  // group's chain runs in build's order.
  const auto fill = [&](IntegerTable& table, std::size_t count, const auto& rowAt) {
    table.reserve(count);
    for (std::size_t k = count; k-- > 0;) {
      if (k >= kAhead) table.prefetch(build->values[rowAt(k - kAhead)]);
      const std::size_t row = rowAt(k);
      if (build->isNull(row)) continue;
      const std::uint32_t held =
          table.exchange(build->values[row], static_cast<std::uint32_t>(row));
      if (chains) groups.next[row] = held;
    }
  };
  if (parts == 1) {
    fill(tables[0], build->count, [](std::size_t k) { return k; });
  } else {
    const Parts split =
        partition(build->count, parts, [&](std::size_t row) { return partOf(build->values[row]); });
    parallel::forEach(parts, [&](std::size_t part) {
      const std::uint32_t* rows = split.rows.data() + split.starts[part];
      fill(tables[part], split.starts[part + 1] - split.starts[part],
           [rows](std::size_t k) { return std::size_t{rows[k]}; });
    });
  }
  groups.first.assign(probe->count, KeyGroups::kNoRow);
  parallel::forBlocks(probe->count, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t r = first; r < last; ++r) {
      if (r + kAhead < last) {
        const std::int64_t ahead = probe->values[r + kAhead];
        tables[partOf(ahead)].prefetch(ahead);
      }
      if (probe->isNull(r)) continue;
      const std::int64_t value = probe->values[r];
      groups.first[r] = tables[partOf(value)].find(value);
    }
  });
  return groups;
}

// The index on any keys, by the rows' cells: one RowIndex where build stays on one thread,
// else one per part of build's rows split by hash.
KeyGroups rowKeyGroups(const JoinSide& probe, const JoinSide& build, bool chains) {
  constexpr std::uint32_t kNoRow = KeyGroups::kNoRow;
  const ::detail::RowReader probeRows(probe.keys, rowCountOf(probe.table));
  const ::detail::RowReader buildRows(build.keys, rowCountOf(build.table));
  KeyGroups groups;
  if (chains) groups.next.assign(buildRows.rowCount(), kNoRow);
  groups.first.assign(probeRows.rowCount(), kNoRow);
  const auto found = [&](std::size_t row, std::size_t held) {
    // NULL matches nothing in a join, not even NULL.
    if (held != kNone && !probeRows.anyNull(row)) {
      groups.first[row] = static_cast<std::uint32_t>(held);
    }
  };
  const std::size_t parts = partCount(buildRows.rowCount());
  if (parts == 1) {
    ::detail::RowIndex index(buildRows.rowCount());
    if (chains) {
      index.insertAllReplacing(buildRows, [&](std::size_t row, std::size_t held) {
        groups.next[row] = static_cast<std::uint32_t>(held);
      });
    } else {
      index.insertAll(buildRows, [](std::size_t) {});
    }
    parallel::forBlocks(probeRows.rowCount(),
                        [&](std::size_t, std::size_t first, std::size_t last) {
                          index.findRange(probeRows, first, last, found);
                        });
    return groups;
  }
  // A part from the hash's top half, whose low bits the slots' tags use least.
  const auto partOf = [mask = parts - 1](std::uint64_t h) { return (h >> 32) & mask; };
  std::vector<std::uint64_t> hashes(buildRows.rowCount());
  parallel::forBlocks(buildRows.rowCount(), [&](std::size_t, std::size_t first, std::size_t last) {
    buildRows.hashRows(first, last - first, false, hashes.data() + first);
  });
  const Parts split =
      partition(buildRows.rowCount(), parts, [&](std::size_t row) { return partOf(hashes[row]); });
  std::vector<::detail::RowIndex> tables;
  tables.reserve(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    tables.emplace_back(split.starts[part + 1] - split.starts[part]);
  }
  parallel::forEach(parts, [&](std::size_t part) {
    const std::vector<std::uint32_t> listed = split.of(part);
    if (chains) {
      tables[part].insertListedReplacing(buildRows, hashes.data(), listed,
                                         [&](std::size_t row, std::size_t held) {
                                           groups.next[row] = static_cast<std::uint32_t>(held);
                                         });
    } else {
      tables[part].insertListed(buildRows, hashes.data(), listed, [](std::size_t) {});
    }
  });
  hashes = std::vector<std::uint64_t>();
  // Rows hashed a stretch at a time, each row's slot asked for a few rows ahead of its look-up.
  constexpr std::size_t kStretch = 512;
  constexpr std::size_t kAhead = 8;
  parallel::forBlocks(probeRows.rowCount(), [&](std::size_t, std::size_t first, std::size_t last) {
    std::uint64_t stretch[kStretch];
    for (std::size_t begin = first; begin < last; begin += kStretch) {
      const std::size_t count = std::min(kStretch, last - begin);
      probeRows.hashRows(begin, count, false, stretch);
      for (std::size_t k = 0; k < count; ++k) {
        if (k + kAhead < count) {
          tables[partOf(stretch[k + kAhead])].prefetchHome(stretch[k + kAhead]);
        }
        const std::uint64_t h = stretch[k];
        found(begin + k, tables[partOf(h)].findHashed(h, probeRows, begin + k));
      }
    }
  });
  return groups;
}

}  // namespace

bool integerKeyed(const Node& node) {
  const auto isInteger = [](const plan::Column& column) {
    return column.rawType.empty() && column.type.kind == ColumnType::Kind::Integer;
  };
  return node.joinKeys.size() == 1 && isInteger(node.inputs[0].columns[node.joinKeys[0].first]) &&
         isInteger(node.inputs[1].columns[node.joinKeys[0].second]);
}

KeyGroups keyGroups(const JoinSide& probe, const JoinSide& build, bool chains) {
  if (probe.integerKey && build.integerKey) {
    if (auto groups = integerKeyGroups(*probe.integerKey, *build.integerKey, chains)) {
      return std::move(*groups);
    }
  }
  return rowKeyGroups(probe, build, chains);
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
    if (scalar.kind == plan::Scalar::Kind::Column) {
      auto at = std::find(used_.begin(), used_.end(), scalar.column);
      if (at == used_.end()) at = used_.insert(used_.end(), scalar.column);
      scalar.column = static_cast<std::size_t>(at - used_.begin());
    }
    for (plan::Scalar& operand : scalar.operands) renumber(operand);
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
    const KeyGroups groups = keyGroups(probe, build, !firstOfEach);
    if (firstOfEach) {
      body([&](std::size_t first, std::size_t last, auto&& emit) {
        for (std::size_t r = first; r < last; ++r) {
          if (groups.first[r] != KeyGroups::kNoRow) emit(r, groups.first[r]);
        }
      });
      return;
    }
    const auto chain = [&](std::size_t r, std::vector<std::size_t>& out, bool justOne) {
      out.clear();
      for (std::uint32_t s = groups.first[r]; s != KeyGroups::kNoRow; s = groups.next[s]) {
        out.push_back(s);
        if (justOne) break;
      }
    };
    body([&](std::size_t first, std::size_t last, auto&& emit) {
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

// make(first, last) over blocks of the rows below count, side by side when they are enough,
// the blocks' results in order. When a block's condition fails, all rows run again on one
// thread, so that the error is the one one thread meets first.
template <typename T, typename Make>
std::vector<T> byBlocks(std::size_t count, Make make) {
  if (parallel::splits(count)) {
    try {
      return parallel::blockResults<T>(count, make);
    } catch (const ExecutionError&) {
      checkInterrupt();  // a stop is no error to look for on one thread
    }
  }
  std::vector<T> whole;
  whole.push_back(make(0, count));
  return whole;
}

// The codec whose words column keeps, or null.
const NumberCodec* codecOf(const Attribute& column) {
  if (column.numbers(integerCodec())) return &integerCodec();
  if (column.numbers(realCodec())) return &realCodec();
  return nullptr;
}

using Rows = std::vector<std::size_t>;

// A stretch of a joined column: the cells of column at rows, NULL where a row is kNone.
struct Stretch {
  const Attribute* column;
  const Rows* rows;
};

// The stretches one after another, as one column of the first one's name and type, a key when
// it is and no row is padded. Stretches side by side when they hold rows enough. Columns that
// keep the same codec's words give words, whose texts are written when first read.
Attribute gatherJoined(const std::vector<Stretch>& stretches) {
  std::vector<std::size_t> starts(stretches.size() + 1, 0);
  bool padded = false;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const Rows& rows = *stretches[i].rows;
    starts[i + 1] = starts[i] + rows.size();
    padded = padded || std::find(rows.begin(), rows.end(), kNone) != rows.end();
  }
  const Attribute& model = *stretches.front().column;
  const bool key = !padded && model.isKey();
  const auto eachStretch = [&](const auto& body) {
    if (parallel::splits(starts.back())) {
      parallel::forEach(stretches.size(), body);
    } else {
      for (std::size_t i = 0; i < stretches.size(); ++i) body(i);
    }
  };
  const NumberCodec* codec = codecOf(model);
  bool nullable = padded;
  for (const Stretch& stretch : stretches) {
    if (codecOf(*stretch.column) != codec) codec = nullptr;
    nullable = nullable || stretch.column->hasNulls();
  }
  if (codec) {
    std::vector<std::uint64_t> words(starts.back());
    std::vector<unsigned char> nulls(nullable ? starts.back() : 0);
    eachStretch([&](std::size_t i) {
      const std::uint64_t* from = stretches[i].column->numbers(*codec);
      const std::uint64_t* validity = stretches[i].column->validity();
      const Rows& rows = *stretches[i].rows;
      for (std::size_t k = 0, at = starts[i]; k < rows.size(); ++k, ++at) {
        const std::size_t row = rows[k];
        if (row == kNone) {
          nulls[at] = 1;
          continue;
        }
        words[at] = from[row];  // 0 at a NULL
        if (validity) nulls[at] = nullIn(validity, row) ? 1 : 0;
      }
    });
    return Attribute::ofNumbers(model.getName(), model.getType(), key, *codec, std::move(words),
                                nulls);
  }
  std::vector<Attribute> parts(stretches.size());
  eachStretch([&](std::size_t i) {
    const CellView cells = stretches[i].column->cells();
    Attribute part(model.getName(), model.getType(), key);
    part.reserve(static_cast<int>(stretches[i].rows->size()));
    for (const std::size_t row : *stretches[i].rows) {
      if (row == kNone || cells.isNull(row)) {
        part.appendNull();
      } else {
        part.appendCell(cells[row]);
      }
    }
    parts[i] = std::move(part);
  });
  if (parts.size() == 1) return std::move(parts.front());
  Attribute whole(model.getName(), model.getType(), key);
  whole.reserve(static_cast<int>(starts.back()));
  for (const Attribute& part : parts) whole.appendCells(part);
  return whole;
}

// The stretches of column at each of blocks.
std::vector<Stretch> stretchesOf(const Attribute& column, const std::vector<Rows>& blocks) {
  std::vector<Stretch> stretches;
  for (const Rows& rows : blocks) stretches.push_back(Stretch{&column, &rows});
  return stretches;
}

}  // namespace

Relation joinResult(const Node& node, const Relation& left, const Relation& right,
                    const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys) {
  const std::size_t leftCount = rowCountOf(left);
  if (node.kind == Node::Kind::Semijoin || node.kind == Node::Kind::Antijoin) {
    std::vector<unsigned char> matched(leftCount, 0);
    withPartners(node, left, right, leftKeys, rightKeys, true, [&](const auto& forRange) {
      byBlocks<bool>(leftCount, [&](std::size_t first, std::size_t last) {
        forRange(first, last, [&](std::size_t r, std::size_t) { matched[r] = 1; });
        return true;
      });
    });
    const unsigned char wanted = node.kind == Node::Kind::Semijoin ? 1 : 0;
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < matched.size(); ++r) {
      if (matched[r] == wanted) rows.push_back(r);
    }
    return gatherRows(left, rows, node.name);
  }

  // Each block of left rows gives its pairs and its padded rows, in order; the rows of right
  // that any block pairs are marked, from whichever thread.
  const bool padLeftRows = isOuterLeft(node.kind);
  std::vector<unsigned char> rightMatched(isOuterRight(node.kind) ? rowCountOf(right) : 0, 0);
  std::vector<Rows> lefts;
  std::vector<Rows> rights;
  withPartners(node, left, right, leftKeys, rightKeys, false, [&](const auto& forRange) {
    std::vector<std::pair<Rows, Rows>> blocks =
        byBlocks<std::pair<Rows, Rows>>(leftCount, [&](std::size_t first, std::size_t last) {
          std::pair<Rows, Rows> pairs;
          std::size_t accounted = first;  // left rows before it are in the result
          const auto padUpTo = [&](std::size_t r) {
            for (; accounted < r; ++accounted) {
              pairs.first.push_back(accounted);
              pairs.second.push_back(kNone);
            }
          };
          forRange(first, last, [&](std::size_t r, std::size_t s) {
            if (padLeftRows) {
              padUpTo(r);
              accounted = r + 1;
            }
            pairs.first.push_back(r);
            pairs.second.push_back(s);
            if (!rightMatched.empty()) {
              std::atomic_ref<unsigned char>(rightMatched[s]).store(1, std::memory_order_relaxed);
            }
          });
          if (padLeftRows) padUpTo(last);
          return pairs;
        });
    for (auto& [blockLefts, blockRights] : blocks) {
      lefts.push_back(std::move(blockLefts));
      rights.push_back(std::move(blockRights));
    }
  });
  // Right's rows without a partner: a last block.
  const std::size_t pairBlocks = lefts.size();
  lefts.emplace_back();
  rights.emplace_back();
  for (std::size_t s = 0; s < rightMatched.size(); ++s) {
    if (rightMatched[s]) continue;
    lefts.back().push_back(kNone);
    rights.back().push_back(s);
  }
  std::size_t rowCount = 0;
  for (const Rows& block : lefts) rowCount += block.size();

  std::vector<std::size_t> sharedWith(left.columns().size(), kNone);
  std::vector<bool> inKey(right.columns().size(), false);
  if (!node.theta) {
    for (const auto& [a, b] : node.joinKeys) {
      sharedWith[a] = b;
      inKey[b] = true;
    }
  }
  std::vector<std::size_t> fromRight;
  for (std::size_t j = 0; j < right.columns().size(); ++j) {
    if (!inKey[j]) fromRight.push_back(j);
  }
  const std::size_t fromLeft = left.columns().size();
  std::vector<Attribute> columns(fromLeft + fromRight.size());
  const auto gather = [&](std::size_t c) {
    if (c >= fromLeft) {
      columns[c] = gatherJoined(stretchesOf(right.columns()[fromRight[c - fromLeft]], rights));
      return;
    }
    std::vector<Stretch> stretches = stretchesOf(left.columns()[c], lefts);
    // A shared column takes the cells of right's rows without a partner from right.
    if (sharedWith[c] != kNone && !rights[pairBlocks].empty()) {
      stretches.back() = Stretch{&right.columns()[sharedWith[c]], &rights[pairBlocks]};
    }
    columns[c] = gatherJoined(stretches);
  };
  // The columns are gathered side by side when there are enough rows to share out.
  if (parallel::splits(rowCount)) {
    parallel::forEach(columns.size(), gather);
  } else {
    for (std::size_t c = 0; c < columns.size(); ++c) gather(c);
  }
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
    const KeyGroups groups = keyGroups(probe, build, true);
    const auto pairsOf = [&](std::size_t begin, std::size_t end) {
      std::pair<Rows, Rows> pairs;
      pairs.first.reserve(end - begin);
      pairs.second.reserve(end - begin);
      for (std::size_t row = begin; row < end; ++row) {
        for (std::uint32_t match = groups.first[row]; match != KeyGroups::kNoRow;
             match = groups.next[match]) {
          pairs.first.push_back(row);
          pairs.second.push_back(match);
        }
      }
      return pairs;
    };
    for (auto& [blockLefts, blockRights] :
         byBlocks<std::pair<Rows, Rows>>(groups.first.size(), pairsOf)) {
      lefts.push_back(std::move(blockLefts));
      rights.push_back(std::move(blockRights));
    }
  }
  std::size_t rowCount = 0;
  for (const Rows& block : lefts) rowCount += block.size();

  std::vector<bool> inKey(second.columns().size(), false);
  for (const auto& key : keys) inKey[key.second] = true;
  std::vector<const Attribute*> sources;
  for (const Attribute& column : first.columns()) sources.push_back(&column);
  const std::size_t fromFirst = sources.size();
  for (std::size_t k = 0; k < second.columns().size(); ++k) {
    if (!inKey[k]) sources.push_back(&second.columns()[k]);
  }
  std::vector<Attribute> result(sources.size());
  const auto gather = [&](std::size_t c) {
    result[c] = gatherJoined(stretchesOf(*sources[c], c < fromFirst ? lefts : rights));
  };
  // The columns are gathered side by side when there are enough rows to share out.
  if (parallel::splits(rowCount)) {
    parallel::forEach(sources.size(), gather);
  } else {
    for (std::size_t c = 0; c < sources.size(); ++c) gather(c);
  }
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
