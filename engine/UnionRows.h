#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/RowIndex.h"

namespace detail {

// Both readers of a call see the same number of columns, and the two tables hold fewer than
// 2^32 - 1 rows together. keyMask narrows the 32-bit key each row gets from its hash, so that
// tests can make unequal rows share keys.

// The rows of second, in order, that equal no row of first and no earlier row of second:
// those a union appends to first.
std::vector<std::size_t> rowsToAdd(const RowReader& first, const RowReader& second,
                                   std::uint32_t keyMask = 0xffffffffU);

// The rows of rows, in order and repeats kept, that equal some row of other when wanted is
// set, else those that equal none: the rows an intersection or a difference keeps.
std::vector<std::size_t> rowsFoundIn(const RowReader& rows, const RowReader& other, bool wanted,
                                     std::uint32_t keyMask = 0xffffffffU);

}  // namespace detail
