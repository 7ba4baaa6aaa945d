#include "engine/ExactSum.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace reldb::detail {

namespace {

constexpr int kBias = 1074;  // a double is an integer times 2^e with e >= -1074
constexpr std::uint32_t kNormalizeEvery = 1u << 29;

}  // namespace

void ExactSum::addAt(std::size_t bit, bool negative, Wide magnitude) {
  const std::size_t digit = bit / 32;
  magnitude <<= bit % 32;  // at most 64 + 31 bits
  if (digits_.size() < digit + 4) digits_.resize(digit + 4, 0);
  for (std::size_t k = 0; k < 4 && magnitude != 0; ++k) {
    const auto part = static_cast<std::int64_t>(magnitude & 0xffffffffu);
    digits_[digit + k] += negative ? -part : part;
    magnitude >>= 32;
  }
  if (++pending_ >= kNormalizeEvery) normalize();
}

void ExactSum::add(double value) {
  assert(std::isfinite(value));
  if (value == 0) return;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
  // |value| = mantissa * 2^(exponent - 53), mantissa < 2^53; subnormals have fewer bits.
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  int shift = exponent - 53 + kBias;
  if (shift < 0) {
    mantissa >>= -shift;  // only zero bits go: a subnormal has none below 2^-1074
    shift = 0;
  }
  addAt(static_cast<std::size_t>(shift), value < 0, mantissa);
}

void ExactSum::add(std::int64_t value) {
  if (value == 0) return;
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  addAt(kBias, negative, magnitude);
}

void ExactSum::add128(Wide value) {
  if (value == 0) return;
  const bool negative = (value >> 127) != 0;
  addAt(kBias, negative, negative ? ~value + 1 : value);
}

void ExactSum::add(const ExactSum& other) {
  normalize();
  ExactSum copy = other;
  copy.normalize();  // which may add a digit
  if (digits_.size() < copy.digits_.size()) digits_.resize(copy.digits_.size(), 0);
  for (std::size_t i = 0; i < copy.digits_.size(); ++i) digits_[i] += copy.digits_[i];
  normalize();
}

// Every digit but the last into [0, 2^32), the last keeping the sign.
void ExactSum::normalize() {
  std::int64_t carry = 0;
  for (std::size_t i = 0; i < digits_.size(); ++i) {
    std::int64_t value = digits_[i] + carry;
    carry = value >> 32;  // arithmetic shift: floor division
    value -= carry * (std::int64_t{1} << 32);
    digits_[i] = value;
  }
  if (carry != 0) digits_.push_back(carry);
  pending_ = 0;
}

std::optional<double> ExactSum::quotient(std::uint64_t count) const {
  assert(count > 0);
  ExactSum sum = *this;
  sum.normalize();
  std::vector<std::int64_t>& digits = sum.digits_;
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  if (digits.empty()) return 0.0;
  const bool negative = digits.back() < 0;
  // The magnitude as unsigned 32-bit digits.
  std::vector<std::uint32_t> magnitude(digits.size() + 1, 0);
  {
    std::int64_t carry = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      std::int64_t value = (negative ? -digits[i] : digits[i]) + carry;
      carry = value >> 32;
      value -= carry * (std::int64_t{1} << 32);
      magnitude[i] = static_cast<std::uint32_t>(value);
    }
    assert(carry >= 0);
    magnitude.back() = static_cast<std::uint32_t>(carry);
  }
  // 96 bits below the point, so that the quotient keeps at least 64 significant bits for any
  // count below 2^32, and every bit a subnormal result needs.
  magnitude.insert(magnitude.begin(), 3, 0);
  const std::int64_t scale = kBias + 96;  // the quotient is q * 2^-scale
  // Long division by count, from the top digit down; the remainder makes the sticky bit.
  Wide remainder = 0;
  for (std::size_t i = magnitude.size(); i-- > 0;) {
    remainder = remainder << 32 | magnitude[i];
    magnitude[i] = static_cast<std::uint32_t>(remainder / count);
    remainder %= count;
  }
  while (!magnitude.empty() && magnitude.back() == 0) magnitude.pop_back();
  if (magnitude.empty()) return negative ? -0.0 : 0.0;
  const auto bitOf = [&](std::int64_t i) {
    return (magnitude[static_cast<std::size_t>(i / 32)] >> (i % 32) & 1) != 0;
  };
  const std::int64_t length =
      static_cast<std::int64_t>(magnitude.size() - 1) * 32 + 32 - __builtin_clz(magnitude.back());
  // The weight of the last bit kept: 53 significant bits, or 2^-1074 for a subnormal.
  const std::int64_t top = length - 1 - scale;
  const std::int64_t unit = std::max<std::int64_t>(top - 52, -kBias);
  const std::int64_t drop = unit + scale;  // > 0: the quotient has 64 bits or more
  std::uint64_t kept = 0;
  for (std::int64_t i = length - 1; i >= drop; --i) kept = kept << 1 | (bitOf(i) ? 1 : 0);
  const bool half = bitOf(drop - 1);
  bool below = remainder != 0;
  for (std::int64_t i = drop - 2; i >= 0 && !below; --i) below = bitOf(i);
  if (half && (below || (kept & 1))) ++kept;
  const double result = std::ldexp(static_cast<double>(kept), static_cast<int>(unit));
  if (!std::isfinite(result)) return std::nullopt;
  return negative ? -result : result;
}

}  // namespace reldb::detail
