#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/RowIndex.h"

namespace reldb::detail {

// Dense numbers 0, 1, 2, ... for the distinct values of an INTEGER column, in order of first
// appearance; NULL is one value of its own. An open-addressing table of the values that
// doubles when half full, so that it holds what it numbers and no more than 4 slots a value.
class IntegerNumbering {
 public:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // The number of the value (null: NULL), given anew when it is new.
  std::uint32_t number(bool null, std::int64_t value) {
    if (null) {
      if (null_ == kNone) null_ = count_++;
      return null_;
    }
    if (2 * (count_ + 1) > slots_.size()) grow(slots_.empty() ? 64 : 2 * slots_.size());
    Slot& slot = slots_[place(value)];
    if (slot.number == kNone) slot = Slot{value, count_++};
    return slot.number;
  }
  // The number of the value, kNone when it has none.
  std::uint32_t find(bool null, std::int64_t value) const {
    if (null) return null_;
    return slots_.empty() ? kNone : slots_[place(value)].number;
  }
  std::uint32_t size() const noexcept { return count_; }
  // Room for values distinct values without growing.
  void reserve(std::size_t values) {
    if (2 * values > slots_.size()) grow(std::bit_ceil(2 * values));
  }
  // Hints that value will be numbered or found soon.
  void prefetch(std::int64_t value) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(value)]);
  }

 private:
  struct Slot {
    std::int64_t value = 0;
    std::uint32_t number = kNone;  // kNone: empty
  };

  std::size_t home(std::int64_t value) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(value) * ::detail::kMultiplier) >>
                                    shift_);
  }
  // The slot that holds value, or the empty one where it would go.
  std::size_t place(std::int64_t value) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = home(value);
    while (slots_[at].number != kNone && slots_[at].value != value) at = (at + 1) & mask;
    return at;
  }
  void grow(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    shift_ = 64 - std::countr_zero(size);
    for (const Slot& slot : old) {
      if (slot.number != kNone) slots_[place(slot.value)] = slot;
    }
  }

  std::vector<Slot> slots_;
  int shift_ = 64;
  std::uint32_t count_ = 0;
  std::uint32_t null_ = kNone;
};

}  // namespace reldb::detail
