#pragma once

#include <string>
#include <vector>

#include "engine/Plan.h"
#include "storage/CellView.h"
#include "storage/Relation.h"

// The joins other than the natural inner join: ON a condition, the outer joins, SEMIJOIN and
// ANTIJOIN.
namespace reldb::detail {

// The result of node, one of those joins, over the results of its inputs, left and right.
// leftKeys and rightKeys are the views its keys are matched by, one per pair of node.joinKeys,
// for the same rows as left and right: the columns' own cells, or exact keys where an INTEGER
// column meets a REAL one. Rows come in the order the language gives: the pairs left-major,
// each left row's partners in right's order; a left row without a partner in its place (LEFT,
// FULL); then right's rows without a partner, in right's order (RIGHT, FULL). Padding is NULL;
// in a natural join a shared column takes the value of the side that has the row. Throws
// ExecutionError from the condition.
Relation joinResult(const plan::Node& node, const Relation& left, const Relation& right,
                    const std::vector<CellView>& leftKeys, const std::vector<CellView>& rightKeys);

}  // namespace reldb::detail
