#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/RowIndex.h"

namespace reldb::detail {

// The home slot of value in an open-addressing table of 2^(64 - shift) slots.
inline std::size_t integerHome(std::int64_t value, int shift) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(value) * ::detail::kMultiplier) >>
                                  shift);
}

// An entry of 32 bits for each of a set of INTEGER values: an open-addressing table of the
// values that doubles when half full, so that it holds no more than 4 slots a value.
class IntegerTable {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // The entry of value, kNone when it has none.
  std::uint32_t find(std::int64_t value) const {
    return slots_.empty() ? kNone : slots_[place(value)].entry;
  }
  // Gives value the entry, which is not kNone, and gives the entry it had (kNone: it was new).
  std::uint32_t exchange(std::int64_t value, std::uint32_t entry) {
    if (2 * (count_ + 1) > slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
    Slot& slot = slots_[place(value)];
    const std::uint32_t held = slot.entry;
    if (held == kNone) ++count_;
    slot = Slot{value, entry};
    return held;
  }
  // Gives value the entry when it has none, and gives the entry it had (kNone: it was new).
  std::uint32_t insert(std::int64_t value, std::uint32_t entry) {
    if (2 * (count_ + 1) > slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
    Slot& slot = slots_[place(value)];
    if (slot.entry != kNone) return slot.entry;
    ++count_;
    slot = Slot{value, entry};
    return kNone;
  }
  // Room for values values without growing.
  void reserve(std::size_t values) {
    if (2 * (values + 1) > slots_.size()) grow(std::bit_ceil(2 * (values + 1)));
  }
  // Hints that value will be looked for soon.
  void prefetch(std::int64_t value) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(value)]);
  }

 private:
  struct Slot {
    std::int64_t value = 0;
    std::uint32_t entry = kNone;  // kNone: empty
  };

 public:
  // The table's look-ups for a loop over many values, with what they read held in registers:
  // valid while the table is not changed. REQUIRES: the table has room (reserve).
  class Finder {
   public:
    explicit Finder(const IntegerTable& table)
        : slots_(table.slots_.data()), mask_(table.slots_.size() - 1), shift_(table.shift_) {}
    std::uint32_t find(std::int64_t value) const {
      std::size_t at = home(value);
      while (slots_[at].entry != kNone && slots_[at].value != value) at = (at + 1) & mask_;
      return slots_[at].entry;
    }
    void prefetch(std::int64_t value) const { __builtin_prefetch(&slots_[home(value)]); }

   private:
    std::size_t home(std::int64_t value) const { return integerHome(value, shift_); }
    const Slot* slots_;
    std::size_t mask_;
    int shift_;
  };

 private:
  std::size_t home(std::int64_t value) const { return integerHome(value, shift_); }
  // The slot that holds value, or the empty one where it would go.
  std::size_t place(std::int64_t value) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(value);
    while (slots_[at].entry != kNone && slots_[at].value != value) at = (at + 1) & mask;
    return at;
  }
  void grow(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_ = ::detail::hugeVector(size, Slot{});
    shift_ = 64 - std::countr_zero(size);
    for (const Slot& slot : old) {
      if (slot.entry != kNone) slots_[place(slot.value)] = slot;
    }
  }

  std::vector<Slot> slots_;
  int shift_ = 64;
  std::size_t count_ = 0;
};

// Dense numbers 0, 1, 2, ... for the distinct values of an INTEGER column, in order of first
// appearance; NULL is one value of its own.
class IntegerNumbering {
 public:
  static constexpr std::uint32_t kNone = IntegerTable::kNone;

  // The number of the value (null: NULL), given anew when it is new.
  std::uint32_t number(bool null, std::int64_t value) {
    if (null) {
      if (null_ == kNone) null_ = count_++;
      return null_;
    }
    const std::uint32_t held = numbers_.insert(value, count_);
    return held == kNone ? count_++ : held;
  }
  // The number of the value, kNone when it has none.
  std::uint32_t find(bool null, std::int64_t value) const {
    return null ? null_ : numbers_.find(value);
  }
  std::uint32_t size() const noexcept { return count_; }

 private:
  IntegerTable numbers_;
  std::uint32_t count_ = 0;
  std::uint32_t null_ = kNone;
};

}  // namespace reldb::detail
