#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/Plan.h"
#include "storage/Relation.h"

// The relational operators of the running language. Each reads its inputs through
// const Relation& and builds only its result: a stored table is never copied whole. Columns
// are addressed by position; names, types and errors are the caller's business (the query
// layer checks them before it calls). Every result keeps the names, type texts and key flags
// of the input columns it is made of, in the order given below; its table name is name.
//
// Inputs are rectangular (every column has the same value count).
namespace reldb {

// The rows of table, 0 when it has no columns.
inline std::size_t rowCountOf(const Relation& table) {
  return static_cast<std::size_t>(table.rowCount());
}

// The rows at the given positions, ascending, with all columns of table: a selection's
// result, gathered with the reads of far-apart rows overlapped.
// REQUIRES: rows ascending, every row < table.rowCount()
Relation selectRows(const Relation& table, const std::vector<std::size_t>& rows, std::string name);
// The given columns of table, in the given order, every row kept.
// REQUIRES: every column < table.getSize()
Relation project(const Relation& table, const std::vector<std::size_t>& columns, std::string name);
// The rows at the given positions, in that order, with all columns of table.
Relation gatherRows(const Relation& table, const std::vector<std::size_t>& rows, std::string name);

// The set operators compare whole rows byte for byte; first and second have the same column
// count, and the result has first's columns.
// Every row of first, then each row of second that equals no row of first and no earlier
// row of second, in second's order.
Relation unionRows(const Relation& first, const Relation& second, std::string name);
// The rows of first that equal no row of second, in first's order (repeats kept).
Relation minusRows(const Relation& first, const Relation& second, std::string name);
// The rows of first that equal some row of second, in first's order (repeats kept).
Relation intersectRows(const Relation& first, const Relation& second, std::string name);
// The same three, matching rows by the views firstKeys and secondKeys (one per column, for the
// same rows as first and second) instead of their own cells: the caller's exact keys where an
// INTEGER column meets a REAL one. The result is made of first's and second's own cells.
Relation unionRows(const Relation& first, const Relation& second,
                   const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                   std::string name);
Relation minusRows(const Relation& first, const Relation& second,
                   const std::vector<CellView>& firstKeys, const std::vector<CellView>& secondKeys,
                   std::string name);
Relation intersectRows(const Relation& first, const Relation& second,
                       const std::vector<CellView>& firstKeys,
                       const std::vector<CellView>& secondKeys, std::string name);
// The first row of every group of equal rows, in table's order.
Relation distinctRows(const Relation& table, std::string name);

// Every row of first paired with every row of second, first-major: first's columns, then
// second's.
Relation crossRows(const Relation& first, const Relation& second, std::string name);
// Division: the distinct combinations of dividend's quotient columns, in order of first
// appearance, whose rows together meet every row of divisor; every distinct combination when
// divisor has no rows. A dividend row meets a divisor row when the views dividendKeys (its
// columns that the divisor shares, for the same rows as dividend) and divisorKeys (the
// divisor's columns, in the same order) agree, a NULL equal to a NULL; the quotient columns
// compare by their own cells. Repeated rows on either side count once. The result has
// dividend's quotient columns, in the given order. keys pairs each dividend column of
// dividendKeys with the divisor's column of divisorKeys: one INTEGER quotient column divided
// by one INTEGER column, all keeping their words, is divided by the numbers.
Relation divideRows(const Relation& dividend, const Relation& divisor,
                    const std::vector<std::size_t>& quotient,
                    const std::vector<std::pair<std::size_t, std::size_t>>& keys,
                    const std::vector<CellView>& dividendKeys,
                    const std::vector<CellView>& divisorKeys, std::string name);

}  // namespace reldb
