#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A hash set of row numbers, for checking that key values are unique and for finding rows a
// result holds already. The set keeps only 32 bits of each row's hash and its number; the
// values themselves stay in the table and are compared through a callback, so an index costs
// 8 bytes a slot whatever the values hold. Rows are below 2^32 - 1. Intentionally copyable.
namespace reldb {

class RowHashSet {
 public:
  // The first row stored with this hash for which same(row) is true, or nothing.
  template <class Same>
  std::optional<std::size_t> find(std::uint64_t hash, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t spread = spreadOf(hash);
    const auto tag = static_cast<std::uint32_t>(spread >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = spread >> shift_;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.row == 0) return std::nullopt;
      if (slot.tag == tag && same(static_cast<std::size_t>(slot.row - 1))) {
        return static_cast<std::size_t>(slot.row - 1);
      }
    }
  }
  // Starts fetching the slot where a find or insert of hash begins, so that work done
  // meanwhile hides the wait for memory.
  void prefetch(std::uint64_t hash) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[spreadOf(hash) >> shift_]);
  }
  // Adds row under hash; the caller has checked that it is not there yet.
  void insert(std::uint64_t hash, std::size_t row);
  // Makes room for count rows in all, so that inserting them allocates nothing.
  void reserve(std::size_t count);
  void clear() noexcept;

 private:
  struct Slot {
    std::uint32_t tag = 0;  // the spread hash's top 32 bits
    std::uint32_t row = 0;  // row + 1; 0 marks an empty slot
  };
  // Slots are chosen by the top bits of the hash times an odd constant, which depend on every
  // bit of the hash; the tag holds those bits for every size up to 2^32 slots, so that growing
  // places each slot again from its tag alone.
  static std::uint64_t spreadOf(std::uint64_t hash) noexcept {
    return hash * 0x9e3779b97f4a7c15ULL;
  }
  void grow(std::size_t slotCount);

  std::vector<Slot> slots_;  // a power of two long, at most three quarters full
  unsigned shift_ = 64;      // 64 - log2(slots_.size())
  std::size_t count_ = 0;
};

// Hashes of key values: the hash of a tuple folds the hashes of its values in order.
std::uint64_t valueHash(std::string_view value) noexcept;
std::uint64_t combineHash(std::uint64_t seed, std::uint64_t value) noexcept;

}  // namespace reldb
