#include "engine/Join.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>

#include "engine/Algebra.h"
#include "engine/Interrupt.h"
#include "engine/RowIndex.h"
#include "engine/Scalars.h"
#include "engine/Types.h"

namespace reldb::detail {

namespace {

using plan::Node;
using plan::ScalarType;

constexpr std::size_t kNone = ::detail::RowIndex::kNone;
constexpr std::uint32_t kEnd = UINT32_MAX;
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

// The rows of right grouped by key, for each row of left the first of its group: first[r] is
// the first row of right whose keys equal left row r's (kEnd when none does, or when r has a
// NULL key), next[s] the row after s in its group, in right's order.
struct KeyGroups {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> next;
};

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

// Key groups on one INTEGER column of each side, by the numbers themselves: one open-addressing
// table of right's distinct values, each with the first row of its group, which reads no cell
// again and compares no text. Rows are hashed a stretch ahead of their probe, whose slot is
// asked for then, so that the waits for memory of many rows overlap.
// Without chains, next stays empty: the first row of each group is all that is wanted.
std::optional<KeyGroups> integerKeyGroups(const Attribute& leftColumn, const Attribute& rightColumn,
                                          bool chains) {
  const std::optional<IntegerKeys> right = integerKeys(rightColumn);
  if (!right) return std::nullopt;
  const std::optional<IntegerKeys> left = integerKeys(leftColumn);
  if (!left) return std::nullopt;
  struct Slot {
    std::int64_t key = 0;
    std::uint32_t head = kEnd;  // kEnd: empty
  };
  const std::size_t size = std::bit_ceil(2 * right->count + 16);
  const int shift = 64 - std::countr_zero(size);
  std::vector<Slot> slots(size);
  const auto home = [&](std::int64_t key) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * ::detail::kMultiplier) >>
                                    shift);
  };
  constexpr std::size_t kAhead = 16;
  KeyGroups groups;
  if (chains) groups.next.assign(right->count, kEnd);
  // Right's rows last first, so that each group's chain runs in right's order.
  const std::size_t m = right->count;
  for (std::size_t k = 0; k < m; ++k) {
    if (k + kAhead < m) __builtin_prefetch(&slots[home(right->values[m - 1 - k - kAhead])]);
    const std::size_t s = m - 1 - k;
    if (right->isNull(s)) continue;
    const std::int64_t key = right->values[s];
    std::size_t at = home(key);
    while (slots[at].head != kEnd && slots[at].key != key) at = (at + 1) & (size - 1);
    if (chains) groups.next[s] = slots[at].head;
    slots[at] = Slot{key, static_cast<std::uint32_t>(s)};
  }
  const std::size_t n = left->count;
  groups.first.assign(n, kEnd);
  for (std::size_t r = 0; r < n; ++r) {
    if (r + kAhead < n) __builtin_prefetch(&slots[home(left->values[r + kAhead])]);
    if (left->isNull(r)) continue;
    const std::int64_t key = left->values[r];
    std::size_t at = home(key);
    while (slots[at].head != kEnd && slots[at].key != key) at = (at + 1) & (size - 1);
    groups.first[r] = slots[at].head;
  }
  return groups;
}

KeyGroups keyGroups(const Node& node, const Relation& left, const Relation& right,
                    const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys,
                    bool chains) {
  const auto isInteger = [](const plan::Column& column) {
    return column.rawType.empty() && column.type.kind == ColumnType::Kind::Integer;
  };
  if (node.joinKeys.size() == 1 && isInteger(node.inputs[0].columns[node.joinKeys[0].first]) &&
      isInteger(node.inputs[1].columns[node.joinKeys[0].second])) {
    if (auto groups = integerKeyGroups(left.columns()[node.joinKeys[0].first],
                                       right.columns()[node.joinKeys[0].second], chains)) {
      return std::move(*groups);
    }
  }
  const ::detail::RowReader leftRows(leftKeys, rowCountOf(left));
  const ::detail::RowReader rightRows(rightKeys, rowCountOf(right));
  KeyGroups groups;
  groups.first.assign(leftRows.rowCount(), kEnd);
  ::detail::RowIndex index(rightRows.rowCount());
  if (chains) {
    groups.next.assign(rightRows.rowCount(), kEnd);
    index.insertAllReplacing(rightRows, [&](std::size_t row, std::size_t held) {
      groups.next[row] = static_cast<std::uint32_t>(held);
    });
  } else {
    index.insertAll(rightRows, [](std::size_t) {});
  }
  index.findAll(leftRows, [&](std::size_t row, std::size_t held) {
    // NULL matches nothing in a join, not even NULL.
    if (held != kNone && !leftRows.anyNull(row))
      groups.first[row] = static_cast<std::uint32_t>(held);
  });
  return groups;
}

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

// Calls emit(r, s) for every pair of partners, r ascending and each r's partners in right's
// order; with firstOnly, for one partner of r only (the first, when a test decides). candidates(r,
// out, justOne) gives the rows of right that may be r's partners, ascending (with justOne, any one
// of them suffices); test, when there is one, decides which are.
template <typename Candidates, typename Emit>
void forEachPartner(std::size_t leftRows, Candidates candidates, const PairTest* test,
                    bool firstOnly, Emit emit) {
  std::vector<std::size_t> found;
  if (!test) {
    for (std::size_t r = 0; r < leftRows; ++r) {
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
  for (std::size_t r = 0; r < leftRows; ++r) {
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

// Runs forEachPartner with the candidates of node's method: the key groups, the sorted range
// or every row of right.
template <typename Emit>
void partners(const Node& node, const Relation& left, const Relation& right,
              const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys,
              bool firstOnly, Emit emit) {
  const std::size_t leftRows = rowCountOf(left);
  std::optional<PairTest> test;
  if (node.residual) test.emplace(*node.residual, left, right);
  const PairTest* tested = test ? &*test : nullptr;
  if (!node.joinKeys.empty()) {
    const bool firstOfEach = firstOnly && !tested;
    const KeyGroups groups = keyGroups(node, left, right, leftKeys, rightKeys, !firstOfEach);
    if (firstOfEach) {
      for (std::size_t r = 0; r < leftRows; ++r) {
        if (groups.first[r] != kEnd) emit(r, groups.first[r]);
      }
      return;
    }
    const auto chain = [&](std::size_t r, std::vector<std::size_t>& out, bool justOne) {
      out.clear();
      for (std::uint32_t s = groups.first[r]; s != kEnd; s = groups.next[s]) {
        out.push_back(s);
        if (justOne) break;
      }
    };
    forEachPartner(leftRows, chain, tested, firstOnly, emit);
    return;
  }
  if (node.range) {
    const auto run = [&](const auto& range) {
      const auto inRange = [&](std::size_t r, std::vector<std::size_t>& out, bool justOne) {
        range.partners(r, out, justOne);
      };
      forEachPartner(leftRows, inRange, tested, firstOnly, emit);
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
  forEachPartner(leftRows, every, tested, firstOnly, emit);
}

// The cells of column at rows, in that order, NULL where a row is kNone. Cell by cell: the
// padding breaks the rows into runs too short for a gather each.
Attribute gatherPadded(const Attribute& column, const std::vector<std::size_t>& rows) {
  if (std::find(rows.begin(), rows.end(), kNone) == rows.end()) return column.gather(rows);
  Attribute result(column.getName(), column.getType(), false);
  result.reserve(static_cast<int>(rows.size()));
  const CellView cells = column.cells();
  for (const std::size_t row : rows) {
    if (row == kNone || cells.isNull(row)) {
      result.appendNull();
    } else {
      result.appendCell(cells[row]);
    }
  }
  return result;
}

// A shared column of a natural join whose rows from head on are right's rows without a
// partner: left's cells before them, right's from there.
Attribute sharedColumn(const Attribute& leftColumn, const Attribute& rightColumn,
                       const std::vector<std::size_t>& leftRows,
                       const std::vector<std::size_t>& rightRows, std::size_t head) {
  const auto split = static_cast<std::ptrdiff_t>(head);
  Attribute result =
      leftColumn.gather(std::vector<std::size_t>(leftRows.begin(), leftRows.begin() + split));
  result.appendCells(rightColumn,
                     std::vector<std::size_t>(rightRows.begin() + split, rightRows.end()));
  return result;
}

}  // namespace

Relation joinResult(const Node& node, const Relation& left, const Relation& right,
                    const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys) {
  if (node.kind == Node::Kind::Semijoin || node.kind == Node::Kind::Antijoin) {
    std::vector<unsigned char> matched(rowCountOf(left), 0);
    partners(node, left, right, leftKeys, rightKeys, true,
             [&](std::size_t r, std::size_t) { matched[r] = 1; });
    const unsigned char wanted = node.kind == Node::Kind::Semijoin ? 1 : 0;
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < matched.size(); ++r) {
      if (matched[r] == wanted) rows.push_back(r);
    }
    return gatherRows(left, rows, node.name);
  }

  const std::size_t leftCount = rowCountOf(left);
  const bool padLeftRows = isOuterLeft(node.kind);
  std::vector<std::size_t> leftRows;
  std::vector<std::size_t> rightRows;
  std::vector<unsigned char> rightMatched(isOuterRight(node.kind) ? rowCountOf(right) : 0, 0);
  std::size_t accounted = 0;  // left rows before it are in the result
  const auto padUpTo = [&](std::size_t r) {
    for (; accounted < r; ++accounted) {
      leftRows.push_back(accounted);
      rightRows.push_back(kNone);
    }
  };
  partners(node, left, right, leftKeys, rightKeys, false, [&](std::size_t r, std::size_t s) {
    if (padLeftRows) {
      padUpTo(r);
      accounted = r + 1;
    }
    leftRows.push_back(r);
    rightRows.push_back(s);
    if (!rightMatched.empty()) rightMatched[s] = 1;
  });
  if (padLeftRows) padUpTo(leftCount);
  const std::size_t head = leftRows.size();
  for (std::size_t s = 0; s < rightMatched.size(); ++s) {
    if (rightMatched[s]) continue;
    leftRows.push_back(kNone);
    rightRows.push_back(s);
  }

  std::vector<Attribute> columns;
  columns.reserve(node.columns.size());
  std::vector<std::size_t> sharedWith(left.columns().size(), kNone);
  std::vector<bool> inKey(right.columns().size(), false);
  if (!node.theta) {
    for (const auto& [a, b] : node.joinKeys) {
      sharedWith[a] = b;
      inKey[b] = true;
    }
  }
  for (std::size_t i = 0; i < left.columns().size(); ++i) {
    const Attribute& column = left.columns()[i];
    columns.push_back(
        sharedWith[i] != kNone && head < leftRows.size()
            ? sharedColumn(column, right.columns()[sharedWith[i]], leftRows, rightRows, head)
            : gatherPadded(column, leftRows));
  }
  leftRows = std::vector<std::size_t>();
  for (std::size_t j = 0; j < right.columns().size(); ++j) {
    if (!inKey[j]) columns.push_back(gatherPadded(right.columns()[j], rightRows));
  }
  return Relation(node.name, std::move(columns));
}

}  // namespace reldb::detail
