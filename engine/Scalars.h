#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Execute.h"
#include "engine/Plan.h"
#include "engine/Types.h"
#include "storage/CellView.h"
#include "storage/Relation.h"

// Scalars and predicates evaluated a column at a time over a selection of a table's rows.
namespace reldb::detail {

// Rows of a table that an evaluation covers: count rows from first on, or the listed ones.
struct Selection {
  std::size_t count = 0;
  const std::vector<std::size_t>* rows = nullptr;  // null: rows first .. first+count-1
  std::size_t first = 0;

  std::size_t size() const noexcept { return rows ? rows->size() : count; }
  std::size_t row(std::size_t k) const noexcept { return rows ? (*rows)[k] : first + k; }
  // True when the selection is every row of a table of that many rows, in order.
  bool isAll(std::size_t tableRows) const noexcept {
    return !rows && first == 0 && count == tableRows;
  }
};

// A scalar's value for each row of a selection, position k for the selection's row k; or
// one value for all when constant.
struct Values {
  plan::ScalarType type = plan::ScalarType::Null;
  bool constant = false;
  std::vector<std::int64_t> ints;       // Integer, unless borrowed
  std::vector<double> reals;            // Real
  std::vector<std::string_view> texts;  // Text: views into the table or the plan
  std::vector<unsigned char> nulls;     // empty when no value is NULL
  // When set, the Integer values are a column's words, read in place: valid while the
  // table is.
  const std::int64_t* borrowedInts = nullptr;

  bool isNull(std::size_t k) const noexcept {
    if (type == plan::ScalarType::Null) return true;
    return !nulls.empty() && nulls[constant ? 0 : k];
  }
  // The numbers from position 0 on; a constant's one number for every position.
  const std::int64_t* intData() const noexcept { return borrowedInts ? borrowedInts : ints.data(); }
  const double* realData() const noexcept { return reals.data(); }
  std::int64_t integer(std::size_t k) const noexcept { return intData()[constant ? 0 : k]; }
  double real(std::size_t k) const noexcept { return realData()[constant ? 0 : k]; }
  std::string_view textAt(std::size_t k) const noexcept { return texts[constant ? 0 : k]; }
  // The value as a double, for an Integer or Real.
  double asReal(std::size_t k) const noexcept {
    return type == plan::ScalarType::Real ? real(k) : static_cast<double>(integer(k));
  }
};

// The value of up to 8 ASCII digits in a little-endian word, the digits in its top bytes and
// '0's below them ("123" as "00000123"); nothing when a byte is no digit.
inline std::optional<std::uint64_t> eightDigits(std::uint64_t word) {
  constexpr std::uint64_t kZeros = 0x3030303030303030ULL;
  const std::uint64_t over = word + 0x4646464646464646ULL;  // high bit set above '9'
  const std::uint64_t under = word - kZeros;                // ... or below '0'
  if (((word | over | under) & 0x8080808080808080ULL) != 0) return std::nullopt;
  std::uint64_t value = (under * 10) + (under >> 8);
  value = (((value & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
           (((value >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
          32;
  return value & 0xffffffffULL;
}

// The INTEGER in cell row, as parseInteger reads it. A cell of at most 16 digits, with a '-'
// or not, whose bytes may be read 8 at a time, is read a word at a time: columns of numbers
// are read whole by most operators, and this is the cost of each of their cells.
inline std::optional<std::int64_t> integerAt(const CellView& cells, std::size_t row) {
  const std::string_view text = cells[row];
  if constexpr (std::endian::native == std::endian::little) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t digits = text.size() - (negative ? 1 : 0);
    const char* first = text.data() + (negative ? 1 : 0);
    const std::size_t head = digits > 8 ? digits - 8 : digits;  // the digits of the first word
    if (digits >= 1 && digits <= 16 && cells.readableFrom(row) >= text.size() - digits + 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, first, 8);
      if (head < 8) {
        const unsigned shift = static_cast<unsigned>(8 - head) * 8;
        word = word << shift | (0x3030303030303030ULL >> (64 - shift));
      }
      std::optional<std::uint64_t> value = eightDigits(word);
      if (value && digits > 8) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, first + head, 8);
        const auto low = eightDigits(tail);
        value = low ? std::optional<std::uint64_t>(*value * 100000000 + *low) : std::nullopt;
      }
      if (value) {
        const auto number = static_cast<std::int64_t>(*value);
        return negative ? -number : number;
      }
    }
  }
  return parseInteger(text);
}

// Evaluates scalar over the selected rows of table. Throws ExecutionError.
Values evaluate(const plan::Scalar& scalar, const Relation& table, const Selection& selection);

// One truth value per selected row: 0 false, 1 true, 2 unknown.
using Truth = std::vector<unsigned char>;
inline constexpr unsigned char kFalse = 0;
inline constexpr unsigned char kTrue = 1;
inline constexpr unsigned char kUnknown = 2;

// The predicate over the selected rows of table, in three-valued logic. The second operand
// of && and || is evaluated only on the rows the first leaves undecided.
Truth truth(const plan::Predicate& predicate, const Relation& table, const Selection& selection);

// The rows of [first, last) of table for which predicate is true, ascending, appended to rows
// straight from the cells when it is one comparison of a stored column without NULL and a
// literal; false, having added nothing, otherwise.
bool directRows(const plan::Predicate& predicate, const Relation& table, std::size_t first,
                std::size_t last, std::vector<std::size_t>& rows);

// Fails for cell row of a stored number column (scalar) that does not read as its type: a
// table built by a program past the type checks, reported rather than guessed at.
[[noreturn]] void badStoredNumber(const plan::Scalar& scalar, const CellView& cells,
                                  std::size_t row);

// The canonical text of value k, which is not NULL.
std::string canonical(const Values& values, std::size_t k);

}  // namespace reldb::detail
