#include "engine/RowHashSet.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using reldb::RowHashSet;

// Rows carry a value each; the set holds their hashes, and same() compares values, as a key
// index compares cells. Hashes that collide whole, or agree in their low or their high bits
// only, must still find each row and no other, through every growth and with room reserved.
TEST(RowHashSet, FindsEachRowThroughGrowthWhateverItsHashesShare) {
  std::mt19937_64 random(7);
  const struct {
    const char* name;
    std::uint64_t (*hash)(std::uint64_t value, std::uint64_t noise);
  } families[] = {
      {"distinct", [](std::uint64_t, std::uint64_t noise) { return noise; }},
      {"one in eight equal",
       [](std::uint64_t v, std::uint64_t) { return v / 8 * std::uint64_t{0x9e37}; }},
      {"low bits only", [](std::uint64_t v, std::uint64_t) { return v; }},
      {"high bits only", [](std::uint64_t v, std::uint64_t) { return v << 40; }},
  };
  for (const auto& family : families) {
    for (const bool reserved : {false, true}) {
      SCOPED_TRACE(std::string(family.name) + (reserved ? ", reserved" : ""));
      constexpr std::size_t kRows = 50'000;
      std::vector<std::uint64_t> values(kRows);
      std::vector<std::uint64_t> hashes(kRows);
      for (std::size_t row = 0; row < kRows; ++row) {
        values[row] = row * 3 + 1;
        hashes[row] = family.hash(values[row], random());
      }
      RowHashSet set;
      if (reserved) set.reserve(kRows);
      const auto same = [&](std::uint64_t value) {
        return [&values, value](std::size_t row) { return values[row] == value; };
      };
      for (std::size_t row = 0; row < kRows; ++row) {
        ASSERT_FALSE(set.find(hashes[row], same(values[row])).has_value()) << row;
        set.insert(hashes[row], row);
      }
      for (std::size_t row = 0; row < kRows; ++row) {
        ASSERT_EQ(set.find(hashes[row], same(values[row])), row);
        // A value no row holds, under a held row's hash.
        ASSERT_FALSE(set.find(hashes[row], same(values[row] + 1)).has_value());
      }
    }
  }
}

}  // namespace
