#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A hash set of row numbers, for checking that key values are unique and for finding rows a
// result holds already. The set keeps only
// each row's hash and number; the values themselves stay in the table and are compared
// through a callback, so an index costs 16 bytes a slot whatever the values hold.
// Intentionally copyable.
namespace reldb {

class RowHashSet {
 public:
  // The first row stored with this hash for which same(row) is true, or nothing.
  template <class Same>
  std::optional<std::size_t> find(std::uint64_t hash, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.row == 0) return std::nullopt;
      if (slot.hash == hash && same(static_cast<std::size_t>(slot.row - 1))) {
        return static_cast<std::size_t>(slot.row - 1);
      }
    }
  }
  // Starts fetching the slot where a find or insert of hash begins, so that work done
  // meanwhile hides the wait for memory.
  void prefetch(std::uint64_t hash) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  // Adds row under hash; the caller has checked that it is not there yet.
  void insert(std::uint64_t hash, std::size_t row);
  // Makes room for count rows in all, so that inserting them allocates nothing.
  void reserve(std::size_t count);
  void clear() noexcept;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t row = 0;  // row + 1; 0 marks an empty slot
  };
  void grow(std::size_t slotCount);

  std::vector<Slot> slots_;  // a power of two long, at most three quarters full
  std::size_t count_ = 0;
};

// Hashes of key values: the hash of a tuple folds the hashes of its values in order.
std::uint64_t valueHash(std::string_view value) noexcept;
std::uint64_t combineHash(std::uint64_t seed, std::uint64_t value) noexcept;

}  // namespace reldb
