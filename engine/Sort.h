#pragma once

#include <cstddef>
#include <vector>

#include "engine/Scalars.h"

// The order of a SORT: rows ordered by keys, numbers by value, text by bytes, NULL before
// every value ascending and after every value descending; stable, so that rows with equal
// keys keep their order.
namespace reldb::detail {

struct SortKeyValues {
  plan::ScalarType type = plan::ScalarType::Text;
  bool descending = false;
  Values values;  // one per row, for every row of the input
};

// The first `wanted` rows of the order of rows 0 .. rows-1 (all of them when wanted >= rows),
// in that order.
std::vector<std::size_t> sortedRows(const std::vector<SortKeyValues>& keys, std::size_t rows,
                                    std::size_t wanted);

// The first `wanted` rows of the order of a stored number column (column, an INTEGER or REAL
// Column scalar), read straight from its numbers or its cells into a bounded heap: a LIMIT
// over a SORT of one number key, which never holds more than `wanted` rows. Throws
// ExecutionError for a cell that does not read as a number.
std::vector<std::size_t> firstRowsOfColumn(const plan::Scalar& column, const Attribute& stored,
                                           bool descending, std::size_t wanted);

}  // namespace reldb::detail
