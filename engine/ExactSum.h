#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Exact sums of doubles and integers, rounded once at the end: a result that depends neither
// on the order of the values nor on how the work was split. Intentionally copyable.
namespace reldb::detail {

// A fixed-point number in units of 2^-1074 (the smallest subnormal double), held as signed
// 32-bit digits in int64 words, least significant first. Each addition adds less than 2^33
// to at most four digits, so 2^30 additions cannot overflow a word; normalize() carries when
// more may come.
__extension__ using Wide = unsigned __int128;

class ExactSum {
 public:
  // REQUIRES: value is finite
  void add(double value);
  void add(std::int64_t value);
  // A 128-bit integer in two's complement.
  void add128(Wide value);
  void add(const ExactSum& other);

  // The sum rounded to the nearest double (ties to even), or nothing when that is not finite.
  std::optional<double> rounded() const { return quotient(1); }
  // The sum divided by count, rounded once; nothing when not finite.
  // REQUIRES: count > 0
  std::optional<double> quotient(std::uint64_t count) const;

 private:
  void addAt(std::size_t bit, bool negative, Wide magnitude);
  void normalize();

  std::vector<std::int64_t> digits_;  // digit i weighs 2^(32 i - 1074)
  std::uint32_t pending_ = 0;         // additions since the last normalize
};

}  // namespace reldb::detail
