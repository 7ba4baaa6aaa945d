/*
 * Checks that ExactSum adds doubles and integers without loss and rounds once, when the total or a
 * quotient is read. Fixed cases with known answers come first, then random sums are compared with
 * a reference kept in 128-bit integers. The random values are whole multiples of 2^-20, so the
 * reference can hold each as an integer. Every trial also shuffles the values and merges two
 * partial sums in both orders, as the result must not depend on order.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ExactSum.h"

namespace {

using reldb::detail::ExactSum;

// The result of rounded() is dereferenced unchecked, so the values must have a total that fits a
// double; two times 1e308 would leave it empty.
double sumOf(const std::vector<double>& values) {
  ExactSum sum;
  for (const double value : values) sum.add(value);
  return *sum.rounded();
}

__extension__ using Signed = __int128;

// The reference: values k * 2^-20 summed exactly as 128-bit integers, then converted once
// (the conversion rounds to nearest, ties to even) and scaled exactly.
double referenceSum(const std::vector<std::int64_t>& units) {
  // The random test passes at most 200 units, each below 2^61 in magnitude, so the total stays
  // below 2^69 and cannot overflow 128 bits.
  Signed total = 0;
  for (const std::int64_t unit : units) total += unit;
  return std::ldexp(static_cast<double>(total), -20);
}

}  // namespace

TEST(ExactSum, RoundsOnceWhereRunningSumsDrift) {
  struct Case {
    const char* what;
    std::vector<double> values;
    double expected;
  };
  const double big = 1e308;
  const double tiny = std::numeric_limits<double>::denorm_min();
  // From 2^53 = 9007199254740992 on, doubles are 2 apart, so adding 1 lands halfway and goes back
  // to the even neighbour. A further 1e-9 tips the total past halfway, up to 9007199254740994,
  // which a sum rounded after each step would miss.
  const std::vector<Case> cases = {
      {"nothing", {}, 0.0},
      {"0.1 + 0.2 as doubles", {0.1, 0.2}, 0.30000000000000004},
      {"cancellation keeps the small part", {1.0, 1e-30, -1.0}, 1e-30},
      {"no intermediate overflow", {big, big, -big}, big},
      {"subnormals add exactly", {tiny, tiny, tiny}, 3 * tiny},
      {"signed zero and opposites", {-0.0, 2.5, -2.5}, 0.0},
      {"ties go to even", {9007199254740992.0, 1.0}, 9007199254740992.0},
      {"above the tie rounds up", {9007199254740992.0, 1.0, 1e-9}, 9007199254740994.0},
  };
  for (const Case& c : cases) EXPECT_EQ(sumOf(c.values), c.expected) << c.what;
  ExactSum overflow;
  overflow.add(big);
  overflow.add(big);
  EXPECT_FALSE(overflow.rounded().has_value());
}

TEST(ExactSum, AgreesWithAnExactReferenceInAnyOrder) {
  std::mt19937_64 rng(20261225);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<std::int64_t> units(1 + rng() % 200);
    for (std::int64_t& unit : units) {
      unit = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << (rng() % 62))) *
             (rng() % 2 ? 1 : -1);
    }
    std::vector<double> values;
    for (const std::int64_t unit : units)
      values.push_back(std::ldexp(static_cast<double>(unit), -20));
    // Each value is exact as a double only when its unit fits 53 bits.
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Reads each unit back from its double, so that the reference adds what sumOf adds: a unit
      // of 2^53 + 1 is stored as 2^53 and returns as 2^53.
      units[i] = static_cast<std::int64_t>(std::ldexp(values[i], 20));
    }
    const double expected = referenceSum(units);
    EXPECT_EQ(sumOf(values), expected) << "trial " << trial;
    std::shuffle(values.begin(), values.end(), rng);
    EXPECT_EQ(sumOf(values), expected) << "trial " << trial << ", shuffled";
    // Split in two at any point, the halves' sums added either way round.
    const auto split = static_cast<std::ptrdiff_t>(rng() % (values.size() + 1));
    ExactSum head;
    ExactSum tail;
    for (auto v = values.begin(); v != values.end(); ++v)
      (v - values.begin() < split ? head : tail).add(*v);
    // The copy leaves head with only its own part, which tail still needs two lines below.
    ExactSum headFirst = head;
    headFirst.add(tail);
    tail.add(head);
    EXPECT_EQ(headFirst.rounded(), expected) << "trial " << trial << ", split at " << split;
    EXPECT_EQ(tail.rounded(), expected) << "trial " << trial << ", split at " << split;
  }
}

TEST(ExactSum, AveragesAndIntegersRoundOnce) {
  ExactSum tenths;
  for (int i = 0; i < 3; ++i) tenths.add(0.1);
  EXPECT_EQ(*tenths.quotient(3), 0.1);  // (0.1 + 0.1 + 0.1) / 3 as doubles is not 0.1
  ExactSum seven;
  seven.add(std::int64_t{7});
  EXPECT_EQ(*seven.quotient(2), 3.5);
  EXPECT_EQ(*seven.quotient(3), 7.0 / 3.0);
  ExactSum extremes;
  extremes.add(std::numeric_limits<std::int64_t>::min());
  extremes.add(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*extremes.rounded(), -18446744073709551616.0);
  EXPECT_EQ(*extremes.quotient(2), -9223372036854775808.0);
  ExactSum odd;
  odd.add(std::int64_t{9007199254740993});  // 2^53 + 1: a tie, to even
  EXPECT_EQ(*odd.rounded(), 9007199254740992.0);
  ExactSum wide;
  wide.add128(static_cast<reldb::detail::Wide>(static_cast<Signed>(-5)));
  EXPECT_EQ(*wide.rounded(), -5.0);
  ExactSum merged;
  merged.add(0.5);
  merged.add(tenths);
  EXPECT_EQ(*merged.rounded(), 0.5 + 0.30000000000000004);
}
