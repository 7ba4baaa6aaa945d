#include "engine/Scalars.h"

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "engine/Types.h"

namespace reldb::detail {

namespace {

using plan::Predicate;
using plan::Scalar;
using plan::ScalarType;

// The symbol of a binary operator, null for any other scalar and for one whose label was
// given whole.
const char* labelSymbol(const Scalar& scalar) {
  return scalar.label.empty() ? plan::operatorSymbol(scalar.kind) : nullptr;
}

// The scalar as written, made from its leaves' labels, as the binder writes its value.
std::string labelOf(const Scalar& scalar) {
  const auto foot = [](const Scalar& node) {
    if (node.kind != Scalar::Kind::Negate || !node.label.empty() || node.operands.empty()) {
      return node.label;
    }
    const Scalar& operand = node.operands[0];
    return labelSymbol(operand) ? "- ( " + labelOf(operand) + " )" : "- " + labelOf(operand);
  };
  return plan::writtenArithmetic<Scalar, &Scalar::operands>(scalar, labelSymbol, foot);
}

std::string quotedLabel(const Scalar& scalar) { return "'" + labelOf(scalar) + "'"; }

[[noreturn]] void failAt(const Scalar& scalar, std::string message) {
  throw ExecutionError{std::move(message), scalar.where};
}

Values constantOf(ScalarType type) {
  Values values;
  values.type = type;
  values.constant = true;
  return values;
}

// The words of a number column that keeps them, for an Integer or Real values (without
// NULL marks yet); false, having done nothing, when there are none.
bool readWords(const Attribute& column, const Selection& selection, Values& values) {
  const bool integers = values.type == ScalarType::Integer;
  if (!integers && values.type != ScalarType::Real) return false;
  const std::uint64_t* words = column.numbers(integers ? integerCodec() : realCodec());
  if (!words) return false;
  const std::size_t count = selection.size();
  if (integers && !selection.rows) {
    // An int64_t may be read through its unsigned word: a run of rows is read where it lies.
    values.borrowedInts = reinterpret_cast<const std::int64_t*>(words + selection.first);
  } else if (integers) {
    values.ints.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      values.ints[k] = static_cast<std::int64_t>(words[(*selection.rows)[k]]);
    }
  } else if (!selection.rows) {
    values.reals.resize(count);
    if (count > 0)
      std::memcpy(values.reals.data(), words + selection.first, count * sizeof(double));
  } else {
    values.reals.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      values.reals[k] = std::bit_cast<double>(words[(*selection.rows)[k]]);
    }
  }
  if (const std::uint64_t* validity = column.validity()) {
    values.nulls.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = selection.row(k);
      values.nulls[k] = nullIn(validity, row) ? 1 : 0;
    }
  }
  return true;
}

// The cells of a stored column read as numbers; a cell that does not read as one is a table
// built by a program past the type checks, reported rather than guessed at.
Values readColumn(const Scalar& scalar, const Relation& table, const Selection& selection) {
  const Attribute& column = table.columns()[scalar.column];
  Values values;
  values.type = scalar.type;
  const std::size_t count = selection.size();
  if (readWords(column, selection, values)) return values;
  const CellView cells = column.cells();
  const bool nullable = cells.mayHaveNulls();
  if (nullable) values.nulls.assign(count, 0);
  // Each number cell through parse, NULL marked and kept out.
  const auto read = [&](auto& out, auto parse) {
    out.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = selection.row(k);
      if (nullable && cells.isNull(row)) {
        values.nulls[k] = 1;
        continue;
      }
      const auto number = parse(row);
      if (!number) badStoredNumber(scalar, cells, row);
      out[k] = *number;
    }
  };
  switch (scalar.type) {
    case ScalarType::Integer:
      read(values.ints, [&](std::size_t row) { return integerAt(cells, row); });
      break;
    case ScalarType::Real:
      read(values.reals, [&](std::size_t row) { return parseReal(cells[row]); });
      break;
    case ScalarType::Text:
      values.texts.resize(count);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t row = selection.row(k);
        if (nullable && cells.isNull(row)) values.nulls[k] = 1;
        values.texts[k] = cells[row];
      }
      break;
    case ScalarType::Null:
      break;
  }
  return values;
}

// Integer arithmetic with the language's errors: overflow, and division by zero.
std::int64_t integerResult(const Scalar& scalar, std::int64_t a, std::int64_t b) {
  std::int64_t result = 0;
  switch (scalar.kind) {
    case Scalar::Kind::Add:
      if (__builtin_add_overflow(a, b, &result)) break;
      return result;
    case Scalar::Kind::Subtract:
      if (__builtin_sub_overflow(a, b, &result)) break;
      return result;
    case Scalar::Kind::Multiply:
      if (__builtin_mul_overflow(a, b, &result)) break;
      return result;
    case Scalar::Kind::Divide:
    case Scalar::Kind::Remainder:
      if (b == 0) failAt(scalar, "division by zero in " + quotedLabel(scalar));
      if (b == -1) {
        if (scalar.kind == Scalar::Kind::Remainder) return 0;
        if (a == std::numeric_limits<std::int64_t>::min()) break;
        return -a;
      }
      return scalar.kind == Scalar::Kind::Divide ? a / b : a % b;
    default:
      break;
  }
  failAt(scalar, "integer overflow in " + quotedLabel(scalar));
}

double realResult(const Scalar& scalar, double a, double b) {
  double result = 0;
  switch (scalar.kind) {
    case Scalar::Kind::Add:
      result = a + b;
      break;
    case Scalar::Kind::Subtract:
      result = a - b;
      break;
    case Scalar::Kind::Multiply:
      result = a * b;
      break;
    case Scalar::Kind::Divide:
    case Scalar::Kind::Remainder:
      if (b == 0) failAt(scalar, "division by zero in " + quotedLabel(scalar));
      result = scalar.kind == Scalar::Kind::Divide ? a / b : std::fmod(a, b);
      break;
    default:
      break;
  }
  if (!std::isfinite(result)) {
    failAt(scalar, "the result of " + quotedLabel(scalar) + " is not a finite number");
  }
  return result;
}

// Applies op to count positions of a and b (each with a stride of 0 for a constant, else 1).
template <typename Out, typename A, typename B, typename Op>
void applyOp(Out* out, const A* a, std::size_t aStride, const B* b, std::size_t bStride,
             std::size_t count, Op op) {
  if (aStride == 1 && bStride == 1) {
    for (std::size_t k = 0; k < count; ++k) out[k] = op(a[k], b[k]);
  } else if (aStride == 1) {
    const B y = b[0];
    for (std::size_t k = 0; k < count; ++k) out[k] = op(a[k], y);
  } else if (bStride == 1) {
    const A x = a[0];
    for (std::size_t k = 0; k < count; ++k) out[k] = op(x, b[k]);
  } else {
    for (std::size_t k = 0; k < count; ++k) out[k] = op(a[0], b[0]);
  }
}

// +, - and * over values without NULL, a loop per operator without a test per value: an
// overflow or a result that is no finite number is found once the loop is done, and reported
// as the value-by-value loop reports it. False, having done nothing, for the other operators.
bool plainArithmetic(const Scalar& scalar, const Values& left, const Values& right,
                     std::size_t count, Values& values) {
  const bool isAdd = scalar.kind == Scalar::Kind::Add;
  const bool isSubtract = scalar.kind == Scalar::Kind::Subtract;
  if (!isAdd && !isSubtract && scalar.kind != Scalar::Kind::Multiply) return false;
  const std::size_t leftStride = left.constant ? 0 : 1;
  const std::size_t rightStride = right.constant ? 0 : 1;
  if (scalar.type == ScalarType::Integer) {
    values.ints.resize(count);
    bool overflow = false;
    const auto run = [&](auto op) {
      applyOp(values.ints.data(), left.intData(), leftStride, right.intData(), rightStride, count,
              [&](std::int64_t a, std::int64_t b) {
                std::int64_t result = 0;
                overflow |= op(a, b, &result);
                return result;
              });
    };
    if (isAdd) {
      run([](std::int64_t a, std::int64_t b, std::int64_t* r) {
        return __builtin_add_overflow(a, b, r);
      });
    } else if (isSubtract) {
      run([](std::int64_t a, std::int64_t b, std::int64_t* r) {
        return __builtin_sub_overflow(a, b, r);
      });
    } else {
      run([](std::int64_t a, std::int64_t b, std::int64_t* r) {
        return __builtin_mul_overflow(a, b, r);
      });
    }
    if (overflow) failAt(scalar, "integer overflow in " + quotedLabel(scalar));
    return true;
  }
  values.reals.resize(count);
  const auto run = [&](auto op) {
    double* out = values.reals.data();
    const auto both = [&](const auto* a, const auto* b) {
      applyOp(out, a, leftStride, b, rightStride, count,
              [&](auto x, auto y) { return op(static_cast<double>(x), static_cast<double>(y)); });
    };
    const bool leftReal = left.type == ScalarType::Real;
    const bool rightReal = right.type == ScalarType::Real;
    if (leftReal && rightReal) {
      both(left.realData(), right.realData());
    } else if (leftReal) {
      both(left.realData(), right.intData());
    } else if (rightReal) {
      both(left.intData(), right.realData());
    } else {
      both(left.intData(), right.intData());
    }
  };
  if (isAdd) {
    run([](double a, double b) { return a + b; });
  } else if (isSubtract) {
    run([](double a, double b) { return a - b; });
  } else {
    run([](double a, double b) { return a * b; });
  }
  // A double is finite when its exponent bits are not all set.
  constexpr std::uint64_t kExponent = 0x7ff0000000000000ULL;
  bool finite = true;
  for (const double value : values.reals) {
    finite &= (std::bit_cast<std::uint64_t>(value) & kExponent) != kExponent;
  }
  if (!finite) failAt(scalar, "the result of " + quotedLabel(scalar) + " is not a finite number");
  return true;
}

// The operator scalar over its operands' values left and right.
Values combined(const Scalar& scalar, const Values& left, const Values& right,
                const Selection& selection) {
  if (left.type == ScalarType::Null || right.type == ScalarType::Null) {
    Values none = constantOf(scalar.type);
    none.nulls.assign(1, 1);
    if (scalar.type == ScalarType::Integer) none.ints.assign(1, 0);
    if (scalar.type == ScalarType::Real) none.reals.assign(1, 0);
    return none;
  }
  Values values;
  values.type = scalar.type;
  values.constant = left.constant && right.constant;
  const std::size_t count = values.constant ? 1 : selection.size();
  const bool nullable = !left.nulls.empty() || !right.nulls.empty();
  if (nullable) values.nulls.assign(count, 0);
  if (!nullable && plainArithmetic(scalar, left, right, count, values)) return values;
  if (scalar.type == ScalarType::Integer) {
    values.ints.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      if (nullable && (left.isNull(k) || right.isNull(k))) {
        values.nulls[k] = 1;
        continue;
      }
      values.ints[k] = integerResult(scalar, left.integer(k), right.integer(k));
    }
  } else {
    values.reals.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
      if (nullable && (left.isNull(k) || right.isNull(k))) {
        values.nulls[k] = 1;
        continue;
      }
      values.reals[k] = realResult(scalar, left.asReal(k), right.asReal(k));
    }
  }
  return values;
}

bool isArithmetic(const Scalar& scalar) {
  return plan::operatorSymbol(scalar.kind) && scalar.operands.size() == 2;
}

// A chain is a left spine as long as it is: its foot first, then up the spine in a loop, each
// operator after its right operand, in the order a recursion would take.
Values arithmetic(const Scalar& scalar, const Relation& table, const Selection& selection) {
  std::vector<const Scalar*> spine;
  const Scalar& foot = plan::leftSpine<Scalar, &Scalar::operands>(
      scalar, [](const Scalar& node) { return isArithmetic(node); }, spine);
  Values left = evaluate(foot, table, selection);
  for (std::size_t i = spine.size(); i-- > 0;) {
    const Values right = evaluate(spine[i]->operands[1], table, selection);
    left = combined(*spine[i], left, right, selection);
  }
  return left;
}

Values negated(const Scalar& scalar, const Relation& table, const Selection& selection) {
  Values values = evaluate(scalar.operands[0], table, selection);
  if (values.type == ScalarType::Null) return values;
  const std::size_t count = values.constant ? 1 : selection.size();
  if (values.borrowedInts) values.ints.assign(values.borrowedInts, values.borrowedInts + count);
  values.borrowedInts = nullptr;
  for (std::size_t k = 0; k < values.ints.size(); ++k) {
    if (!values.nulls.empty() && values.nulls[k]) continue;
    if (values.ints[k] == std::numeric_limits<std::int64_t>::min()) {
      failAt(scalar, "integer overflow in " + quotedLabel(scalar));
    }
    values.ints[k] = -values.ints[k];
  }
  for (double& value : values.reals) value = -value;
  return values;
}

// The scalar's values as bytes, for a comparison that is not numeric: a stored column's
// cells, a literal as written, a computed number in its canonical text. owned keeps the
// texts made here.
Values textsOf(const Scalar& scalar, const Relation& table, const Selection& selection,
               std::vector<std::string>& owned) {
  if (scalar.kind == Scalar::Kind::Column) {
    Scalar asText = scalar;
    asText.type = ScalarType::Text;
    return readColumn(asText, table, selection);
  }
  if (scalar.kind == Scalar::Kind::Integer || scalar.kind == Scalar::Kind::Real ||
      scalar.kind == Scalar::Kind::Text) {
    Values values = constantOf(ScalarType::Text);
    values.texts.assign(1, std::string_view(scalar.text));
    return values;
  }
  Values values = evaluate(scalar, table, selection);
  if (values.type == ScalarType::Text || values.type == ScalarType::Null) return values;
  const std::size_t count = values.constant ? 1 : selection.size();
  owned.resize(count);
  Values texts;
  texts.type = ScalarType::Text;
  texts.constant = values.constant;
  texts.nulls = values.nulls;
  texts.texts.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    if (values.isNull(k)) continue;
    owned[k] = canonical(values, k);
    texts.texts[k] = owned[k];
  }
  return texts;
}

template <typename T>
bool holds(CompareOp op, const T& left, const T& right) {
  switch (op) {
    case CompareOp::Equal:
      return left == right;
    case CompareOp::NotEqual:
      return left != right;
    case CompareOp::Less:
      return left < right;
    case CompareOp::LessEqual:
      return left <= right;
    case CompareOp::Greater:
      return left > right;
    case CompareOp::GreaterEqual:
      return left >= right;
  }
  return false;
}

bool holdsOrder(CompareOp op, std::strong_ordering order) {
  switch (op) {
    case CompareOp::Equal:
      return order == 0;
    case CompareOp::NotEqual:
      return order != 0;
    case CompareOp::Less:
      return order < 0;
    case CompareOp::LessEqual:
      return order <= 0;
    case CompareOp::Greater:
      return order > 0;
    case CompareOp::GreaterEqual:
      return order >= 0;
  }
  return false;
}

// Calls visit with the comparison of op as a function object, so that a scan is compiled
// once per operator and chooses its loop once per comparison, not once per row.
template <typename Visit>
void withOperator(CompareOp op, Visit&& visit) {
  switch (op) {
    case CompareOp::Equal:
      return visit(std::equal_to<>());
    case CompareOp::NotEqual:
      return visit(std::not_equal_to<>());
    case CompareOp::Less:
      return visit(std::less<>());
    case CompareOp::LessEqual:
      return visit(std::less_equal<>());
    case CompareOp::Greater:
      return visit(std::greater<>());
    case CompareOp::GreaterEqual:
      return visit(std::greater_equal<>());
  }
}

// Rows a scan tests at once, a multiple of 64: their flags set by a loop without a branch,
// then the set ones found 64 at a time.
constexpr std::size_t kFlagRows = 256;

// The flag loops below are built twice on x86-64, for its baseline and for AVX2, the one the
// processor runs chosen when the program loads: the baseline's vectors compare no 64-bit
// numbers, and a scalar loop over 64-bit values is what bounds a selection at one thread.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define RELDB_ALSO_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef RELDB_ALSO_FOR_AVX2
#define RELDB_ALSO_FOR_AVX2
#endif

// flags[k] = whether values[k] op limit holds, for k below count. A loop per operator: the
// clones take no call, and bool flags, unlike bytes, alias nothing the loop reads.
RELDB_ALSO_FOR_AVX2 void compareFlags(CompareOp op, const std::int64_t* values, std::size_t count,
                                      std::int64_t limit, bool* flags) {
  switch (op) {
    case CompareOp::Equal:
      for (std::size_t k = 0; k < count; ++k) flags[k] = values[k] == limit;
      return;
    case CompareOp::NotEqual:
      for (std::size_t k = 0; k < count; ++k) flags[k] = values[k] != limit;
      return;
    case CompareOp::Less:
      for (std::size_t k = 0; k < count; ++k) flags[k] = values[k] < limit;
      return;
    case CompareOp::LessEqual:
      for (std::size_t k = 0; k < count; ++k) flags[k] = values[k] <= limit;
      return;
    case CompareOp::Greater:
      for (std::size_t k = 0; k < count; ++k) flags[k] = values[k] > limit;
      return;
    case CompareOp::GreaterEqual:
      for (std::size_t k = 0; k < count; ++k) flags[k] = values[k] >= limit;
      return;
  }
}

// flags[k] = whether cell first + k has length bytes, for k below count.
RELDB_ALSO_FOR_AVX2 void lengthFlags(const CellView cells, std::size_t first, std::size_t count,
                                     std::size_t length, bool* flags) {
  for (std::size_t k = 0; k < count; ++k) flags[k] = cells[first + k].size() == length;
}

// The 8 flags from flags on as the low bits of a number, flag k as bit k: on a little-endian
// machine one multiplication moves bit 0 of each byte into the top byte.
inline std::uint64_t flagBits(const bool* flags) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0;
    std::memcpy(&word, flags, 8);
    return (word * 0x0102040810204080ULL) >> 56;
  } else {
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < 8; ++k) bits |= std::uint64_t{flags[k]} << k;
    return bits;
  }
}

// Calls hit(row), ascending, for every row of [first, last) that setFlags(begin, count, flags)
// flags, which sets flags[k] for row begin + k. Most rows of a selective scan fail, and a
// branch per row would be mispredicted about as often as rows pass: the flags cost no branch,
// and the passing rows are found 64 at a time from their bits.
template <typename SetFlags, typename Hit>
void eachFlagged(std::size_t first, std::size_t last, SetFlags&& setFlags, Hit&& hit) {
  std::array<bool, kFlagRows> flags;
  for (std::size_t begin = first; begin < last; begin += kFlagRows) {
    const std::size_t count = std::min(kFlagRows, last - begin);
    setFlags(begin, count, flags.data());
    const std::size_t padded = (count + 63) & ~std::size_t{63};
    std::fill(flags.begin() + static_cast<std::ptrdiff_t>(count),
              flags.begin() + static_cast<std::ptrdiff_t>(padded), false);
    for (std::size_t at = 0; at < padded; at += 64) {
      std::uint64_t set = 0;
      for (unsigned byte = 0; byte < 8; ++byte) set |= flagBits(&flags[at + 8 * byte]) << 8 * byte;
      for (; set != 0; set &= set - 1)
        hit(begin + at + static_cast<std::size_t>(std::countr_zero(set)));
    }
  }
}

// Whether a cell of a literal's length holds its bytes, compared as words: the first 8 bytes
// (those of a shorter literal under a mask) and the last 8, which settle a literal of up to
// 16 bytes; a longer one's middle then compared as bytes.
class SameBytes {
 public:
  explicit SameBytes(std::string_view literal) : literal_(literal) {
    std::memcpy(&head_, literal.data(), std::min<std::size_t>(8, literal.size()));
    if (literal.size() >= 8) {
      std::memcpy(&tail_, literal.data() + literal.size() - 8, 8);
    } else if (!literal.empty()) {
      const unsigned bits = 8 * static_cast<unsigned>(literal.size());
      mask_ = std::endian::native == std::endian::little ? (std::uint64_t{1} << bits) - 1
                                                         : ~std::uint64_t{0} << (64 - bits);
    } else {
      mask_ = 0;
    }
  }

  // REQUIRES: cells[row].size() == the literal's size
  bool operator()(const CellView& cells, std::size_t row) const noexcept {
    const std::string_view cell = cells[row];
    const std::size_t length = literal_.size();
    std::uint64_t word = 0;
    if (length < 8) {
      if (cells.readableFrom(row) < 8) return cell == literal_;
      std::memcpy(&word, cell.data(), 8);
      return ((word ^ head_) & mask_) == 0;
    }
    std::uint64_t last = 0;
    std::memcpy(&word, cell.data(), 8);
    std::memcpy(&last, cell.data() + length - 8, 8);
    if (word != head_ || last != tail_) return false;
    return length <= 16 || std::memcmp(cell.data() + 8, literal_.data() + 8, length - 16) == 0;
  }

 private:
  std::string_view literal_;
  std::uint64_t head_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t mask_ = ~std::uint64_t{0};
};

// Calls hit(row), ascending, for every row of [first, last) whose cell equals literal. The
// rows are taken kFlagRows at a time, in two passes: the first keeps the rows whose cell has
// the literal's length, reading only offsets, and asks for their bytes; the second, run after
// the first pass of the next rows, compares the bytes of those rows alone, by then in the cache.
template <typename Hit>
void scanEqual(const CellView cells, std::string_view literal, std::size_t first, std::size_t last,
               Hit&& hit) {
  struct Candidates {
    std::size_t found = 0;
    std::array<std::size_t, kFlagRows> rows;
  };
  std::array<Candidates, 2> candidates;
  const std::size_t length = literal.size();
  const SameBytes same(literal);
  const auto compare = [&](const Candidates& those) {
    for (std::size_t k = 0; k < those.found; ++k) {
      if (same(cells, those.rows[k])) hit(those.rows[k]);
    }
  };
  std::size_t at = 0;
  for (std::size_t begin = first; begin < last; begin += kFlagRows, at ^= 1) {
    Candidates& these = candidates[at];
    these.found = 0;
    eachFlagged(
        begin, std::min(last, begin + kFlagRows),
        [&](std::size_t from, std::size_t count, bool* flags) {
          lengthFlags(cells, from, count, length, flags);
        },
        [&](std::size_t row) { these.rows[these.found++] = row; });
    for (std::size_t k = 0; k < these.found; ++k) cells.prefetchBytes(these.rows[k]);
    if (begin > first) compare(candidates[at ^ 1]);
  }
  if (last > first) compare(candidates[at ^ 1]);
}

bool isLiteral(const Scalar& scalar) {
  return scalar.kind == Scalar::Kind::Integer || scalar.kind == Scalar::Kind::Real ||
         scalar.kind == Scalar::Kind::Text;
}

// A comparison of a stored column without NULL and a literal, the common selection, scanned
// straight from the cells without intermediate columns.
struct DirectScan {
  const Scalar* column = nullptr;
  const Scalar* literal = nullptr;
  CompareOp op = CompareOp::Equal;
  bool numeric = false;
  CellView cells;                        // unless numeric and words
  const std::uint64_t* words = nullptr;  // numeric: the column's integers, when it keeps them
};

std::optional<DirectScan> directScan(const Predicate& predicate, const Relation& table) {
  if (predicate.kind != Predicate::Kind::Compare) return std::nullopt;
  DirectScan scan{&predicate.left, &predicate.right, predicate.op, predicate.numeric, {}};
  if (scan.column->kind != Scalar::Kind::Column) {
    std::swap(scan.column, scan.literal);
    scan.op = mirrored(scan.op);
  }
  if (scan.column->kind != Scalar::Kind::Column || !isLiteral(*scan.literal)) return std::nullopt;
  if (scan.numeric &&
      (scan.column->type != ScalarType::Integer || scan.literal->kind != Scalar::Kind::Integer)) {
    return std::nullopt;
  }
  const Attribute& column = table.columns()[scan.column->column];
  if (column.hasNulls()) return std::nullopt;
  if (scan.numeric) scan.words = column.numbers(integerCodec());
  if (!scan.words) scan.cells = column.cells();
  return scan;
}

// Calls hit(row), ascending, for every row of [first, last) that satisfies the comparison.
template <typename Hit>
void runDirectScan(const DirectScan& scan, std::size_t first, std::size_t last, Hit&& hit) {
  const CellView cells = scan.cells;  // a local copy: its pointers stay in registers
  if (scan.numeric) {
    const std::int64_t limit = scan.literal->integer;
    if (const std::uint64_t* words = scan.words) {
      const auto* values = reinterpret_cast<const std::int64_t*>(words);
      eachFlagged(
          first, last,
          [&](std::size_t from, std::size_t count, bool* flags) {
            compareFlags(scan.op, values + from, count, limit, flags);
          },
          hit);
      return;
    }
    withOperator(scan.op, [&](auto holdsFor) {
      for (std::size_t row = first; row < last; ++row) {
        const std::optional<std::int64_t> value = integerAt(cells, row);
        if (!value) badStoredNumber(*scan.column, cells, row);
        if (holdsFor(*value, limit)) hit(row);
      }
    });
    return;
  }
  const std::string_view text = scan.literal->text;
  if (scan.op == CompareOp::Equal) return scanEqual(cells, text, first, last, hit);
  withOperator(scan.op, [&](auto holdsFor) {
    for (std::size_t row = first; row < last; ++row) {
      if (holdsFor(cells[row], text)) hit(row);
    }
  });
}

// Whether value, of at most 53 bits, is a double exactly: against a double, the doubles'
// order is then the exact one.
bool exactlyReal(std::int64_t value) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  return value >= -kExact && value <= kExact;
}

// A numeric comparison over values without NULL in one loop per operator, for two Integer
// values, two Real ones, or a Real and an Integer constant that a double holds exactly; false,
// having done nothing, otherwise.
bool plainCompare(CompareOp op, const Values& left, const Values& right, std::size_t count,
                  Truth& out) {
  if (!left.nulls.empty() || !right.nulls.empty()) return false;
  const std::size_t leftStride = left.constant ? 0 : 1;
  const std::size_t rightStride = right.constant ? 0 : 1;
  const auto run = [&](const auto* a, const auto* b) {
    withOperator(op, [&](auto holdsFor) {
      applyOp(out.data(), a, leftStride, b, rightStride, count,
              [&](auto x, auto y) { return holdsFor(x, y) ? kTrue : kFalse; });
    });
  };
  const bool leftReal = left.type == ScalarType::Real;
  const bool rightReal = right.type == ScalarType::Real;
  if (!leftReal && !rightReal) {
    run(left.intData(), right.intData());
    return true;
  }
  if (leftReal && rightReal) {
    run(left.realData(), right.realData());
    return true;
  }
  const Values& integers = leftReal ? right : left;
  if (!integers.constant) return false;
  const std::int64_t constant = integers.integer(0);
  if (!exactlyReal(constant)) return false;
  const double asReal = static_cast<double>(constant);
  if (leftReal) {
    run(left.realData(), &asReal);
  } else {
    run(&asReal, right.realData());
  }
  return true;
}

// The exact order of value k of two number values, one of them Real at least.
std::strong_ordering orderOf(const Values& left, const Values& right, std::size_t k) {
  const auto asExactReal = [&](const Values& values, double& out) {
    if (values.type == ScalarType::Real) {
      out = values.real(k);
      return true;
    }
    const std::int64_t value = values.integer(k);
    out = static_cast<double>(value);
    return exactlyReal(value);
  };
  double a = 0;
  double b = 0;
  if (asExactReal(left, a) && asExactReal(right, b)) {
    return a < b   ? std::strong_ordering::less
           : a > b ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
  }
  const Number x =
      left.type == ScalarType::Integer ? Number(left.integer(k)) : Number(left.real(k));
  const Number y =
      right.type == ScalarType::Integer ? Number(right.integer(k)) : Number(right.real(k));
  return compareNumbers(x, y);
}

Truth compare(const Predicate& predicate, const Relation& table, const Selection& selection) {
  Truth out;
  const std::size_t count = selection.size();
  if (!selection.rows) {
    if (const auto scan = directScan(predicate, table)) {
      out.assign(count, kFalse);
      unsigned char* const flags = out.data() - selection.first;
      runDirectScan(*scan, selection.first, selection.first + count,
                    [flags](std::size_t row) { flags[row] = kTrue; });
      return out;
    }
  }
  out.assign(count, kUnknown);
  if (predicate.numeric) {
    const Values left = evaluate(predicate.left, table, selection);
    const Values right = evaluate(predicate.right, table, selection);
    if (left.type == ScalarType::Null || right.type == ScalarType::Null) return out;
    if (plainCompare(predicate.op, left, right, count, out)) return out;
    const bool bothIntegers = left.type == ScalarType::Integer && right.type == ScalarType::Integer;
    for (std::size_t k = 0; k < count; ++k) {
      if (left.isNull(k) || right.isNull(k)) continue;
      bool result = false;
      if (bothIntegers) {
        result = holds(predicate.op, left.integer(k), right.integer(k));
      } else {
        result = holdsOrder(predicate.op, orderOf(left, right, k));
      }
      out[k] = result ? kTrue : kFalse;
    }
    return out;
  }
  std::vector<std::string> leftOwned;
  std::vector<std::string> rightOwned;
  const Values left = textsOf(predicate.left, table, selection, leftOwned);
  const Values right = textsOf(predicate.right, table, selection, rightOwned);
  if (left.type == ScalarType::Null || right.type == ScalarType::Null) return out;
  for (std::size_t k = 0; k < count; ++k) {
    if (left.isNull(k) || right.isNull(k)) continue;
    out[k] = holds(predicate.op, left.textAt(k), right.textAt(k)) ? kTrue : kFalse;
  }
  return out;
}

Truth nullTest(const Predicate& predicate, const Relation& table, const Selection& selection) {
  const bool wantNull = predicate.kind == Predicate::Kind::IsNull;
  const std::size_t count = selection.size();
  Truth out(count, wantNull ? kFalse : kTrue);
  const Scalar& operand = predicate.left;
  if (operand.kind == Scalar::Kind::Column) {
    const CellView cells = table.columns()[operand.column].cells();
    if (!cells.mayHaveNulls()) return out;
    for (std::size_t k = 0; k < count; ++k) {
      if (cells.isNull(selection.row(k))) out[k] = wantNull ? kTrue : kFalse;
    }
    return out;
  }
  const Values values = evaluate(operand, table, selection);
  for (std::size_t k = 0; k < count; ++k) {
    if (values.isNull(k)) out[k] = wantNull ? kTrue : kFalse;
  }
  return out;
}

// && and ||: the first child decides some rows; each later child is evaluated on the rows
// still undecided only, so that a guard such as `b != 0 && a / b > 1` protects its division.
Truth connective(const Predicate& predicate, const Relation& table, const Selection& selection) {
  const bool isAnd = predicate.kind == Predicate::Kind::And;
  const unsigned char decided = isAnd ? kFalse : kTrue;
  Truth out = truth(predicate.children.front(), table, selection);
  for (std::size_t c = 1; c < predicate.children.size(); ++c) {
    std::vector<std::size_t> positions;
    std::vector<std::size_t> rows;
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (out[k] != decided) {
        positions.push_back(k);
        rows.push_back(selection.row(k));
      }
    }
    if (positions.empty()) break;
    const Selection rest{0, &rows};
    const Truth other = truth(predicate.children[c], table, rest);
    for (std::size_t i = 0; i < positions.size(); ++i) {
      unsigned char& value = out[positions[i]];
      if (other[i] == decided) {
        value = decided;
      } else if (other[i] == kUnknown) {
        value = kUnknown;
      }
    }
  }
  return out;
}

}  // namespace

void badStoredNumber(const Scalar& scalar, const CellView& cells, std::size_t row) {
  failAt(scalar, "expected " +
                     std::string(scalar.type == ScalarType::Integer ? "INTEGER" : "REAL") +
                     " values in column " + quotedLabel(scalar) + ", found '" +
                     std::string(cells[row].substr(0, 40)) + "' in row " + std::to_string(row + 1));
}

std::string canonical(const Values& values, std::size_t k) {
  switch (values.type) {
    case ScalarType::Integer:
      return integerText(values.integer(k));
    case ScalarType::Real:
      return realText(values.real(k));
    case ScalarType::Text:
      return std::string(values.textAt(k));
    case ScalarType::Null:
      break;
  }
  return {};
}

Values evaluate(const Scalar& scalar, const Relation& table, const Selection& selection) {
  switch (scalar.kind) {
    case Scalar::Kind::Column:
      return readColumn(scalar, table, selection);
    case Scalar::Kind::Integer: {
      Values values = constantOf(ScalarType::Integer);
      values.ints.assign(1, scalar.integer);
      return values;
    }
    case Scalar::Kind::Real: {
      Values values = constantOf(ScalarType::Real);
      values.reals.assign(1, scalar.real);
      return values;
    }
    case Scalar::Kind::Text: {
      Values values = constantOf(ScalarType::Text);
      values.texts.assign(1, std::string_view(scalar.text));
      return values;
    }
    case Scalar::Kind::Null:
      return constantOf(ScalarType::Null);
    case Scalar::Kind::Negate:
      return negated(scalar, table, selection);
    case Scalar::Kind::Add:
    case Scalar::Kind::Subtract:
    case Scalar::Kind::Multiply:
    case Scalar::Kind::Divide:
    case Scalar::Kind::Remainder:
      return arithmetic(scalar, table, selection);
  }
  return constantOf(ScalarType::Null);
}

bool directRows(const Predicate& predicate, const Relation& table, std::size_t first,
                std::size_t last, std::vector<std::size_t>& rows) {
  const auto scan = directScan(predicate, table);
  if (!scan) return false;
  runDirectScan(*scan, first, last, [&rows](std::size_t row) { rows.push_back(row); });
  return true;
}

Truth truth(const Predicate& predicate, const Relation& table, const Selection& selection) {
  switch (predicate.kind) {
    case Predicate::Kind::Compare:
      return compare(predicate, table, selection);
    case Predicate::Kind::IsNull:
    case Predicate::Kind::IsNotNull:
      return nullTest(predicate, table, selection);
    case Predicate::Kind::Not: {
      Truth out = truth(predicate.children.front(), table, selection);
      for (unsigned char& value : out) {
        if (value != kUnknown) value = value == kTrue ? kFalse : kTrue;
      }
      return out;
    }
    case Predicate::Kind::And:
    case Predicate::Kind::Or:
      return connective(predicate, table, selection);
  }
  return Truth(selection.size(), kUnknown);
}

}  // namespace reldb::detail
