#pragma once

#include "engine/Plan.h"
#include "storage/Relation.h"

// GROUP: one row per distinct combination of the group columns, in the order of each group's
// first row, then one column per aggregate. Throws ExecutionError.
namespace reldb::detail {

// The result of node (a Group plan node) over table, its input. The rows are read a block at
// a time: beyond the result, it holds one hash table of the groups and one block's values.
Relation groupRows(const plan::Node& node, const Relation& table);

}  // namespace reldb::detail
