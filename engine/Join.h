#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Plan.h"
#include "storage/Attribute.h"
#include "storage/CellView.h"
#include "storage/Relation.h"

// The joins: the index every equi-join matches its rows through, the natural inner join
// (joinRows) and the others (ON a condition, the outer joins, SEMIJOIN and ANTIJOIN).
namespace reldb::detail {

// One side of an equi-join: its rows, the views its keys are matched by (one per key pair, for
// the same rows as table) and, when the join has one key pair whose columns are both INTEGER
// with canonical texts, that pair's column, which is then matched by its numbers.
struct JoinSide {
  const Relation& table;
  const std::vector<CellView>& keys;
  const Attribute* integerKey = nullptr;
};

// Whether node, an equi-join, has one key pair whose columns are both INTEGER with canonical
// texts (no free type), matched by their numbers.
bool integerKeyed(const plan::Node& node);

// The join index: the rows of a join's build side grouped by key, looked up by the rows of its
// probe side. The build side's rows are split by the hash of their keys into parts, each part's
// table built by one thread, the parts side by side; threads probe ranges of rows at once. The
// groups do not depend on the threads. Holds views of both sides: they must outlive it.
// A buffer of values allocated unwritten, as malloc leaves it, freed by free.
struct FreeBuffer {
  void operator()(void* buffer) const noexcept;
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeBuffer>;

class JoinIndex {
 public:
  static constexpr std::uint32_t kNoRow = UINT32_MAX;

  // A build row matched, with the link to the rest of its group (kNoRow: it is the last). An
  // empty match has row kNoRow.
  struct Match {
    std::uint32_t row = kNoRow;
    std::uint32_t link = kNoRow;
  };

  // Without chains, next may not be asked and only whether a probe row has a match is wanted.
  JoinIndex(const JoinSide& probe, const JoinSide& build, bool chains);
  JoinIndex(const JoinIndex&) = delete;
  JoinIndex& operator=(const JoinIndex&) = delete;
  ~JoinIndex();

  // For each probe row r of [first, last), heads[r - first] is the first build row whose keys
  // equal r's (without chains, some row of the build side), empty when none does or when r has
  // a NULL key.
  void probe(std::size_t first, std::size_t last, Match* heads) const;
  // The build row after match in its group, in build's order; empty after the last.
  Match next(Match match) const { return match.link == kNoRow ? Match{} : links_[match.link]; }

 private:
  struct Integers;
  struct Cells;
  std::unique_ptr<Integers> integers_;  // one of the two is set
  std::unique_ptr<Cells> cells_;
  Buffer<Match> links_;  // with chains: per build row, each match's next
};

// The result of node, one of the joins other than the natural inner join, over the results of
// its inputs, left and right. leftKeys and rightKeys are the views its keys are matched by, one
// per pair of node.joinKeys, for the same rows as left and right: the columns' own cells, or
// exact keys where an INTEGER column meets a REAL one. Rows come in the order the language
// gives: the pairs left-major, each left row's partners in right's order; a left row without a
// partner in its place (LEFT, FULL); then right's rows without a partner, in right's order
// (RIGHT, FULL). Padding is NULL; in a natural join a shared column takes the value of the side
// that has the row. Throws ExecutionError from the condition: the error one thread meets first.
Relation joinResult(const plan::Node& node, const Relation& left, const Relation& right,
                    const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys);

}  // namespace reldb::detail

namespace reldb {

// Equi-join on the column pairs (first's column, second's column), compared byte for byte, NULL
// matching nothing:
// first's columns, then second's columns that are not in a pair, in their order; rows in
// first-major order, each row of first with its matching rows of second in second's order.
// With integerKey, keys is one pair of INTEGER columns with canonical texts, matched by their
// numbers.
// REQUIRES: keys is not empty
Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys, std::string name,
                  bool integerKey = false);
// The same, matching the rows by the views firstKeys and secondKeys (one per key pair, for the
// same rows as first and second) instead of the key columns' own cells.
Relation joinRows(const Relation& first, const Relation& second,
                  const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                  const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                  std::string name);

}  // namespace reldb
