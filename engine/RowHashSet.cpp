#include "engine/RowHashSet.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

#include "engine/RowIndex.h"

namespace reldb {

void RowHashSet::insert(std::uint64_t hash, std::size_t row) {
  assert(row < std::numeric_limits<std::uint32_t>::max());
  if ((count_ + 1) * 4 > slots_.size() * 3) grow(slots_.empty() ? 16 : slots_.size() * 2);
  const std::uint64_t spread = spreadOf(hash);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = spread >> shift_;
  while (slots_[i].row != 0) i = (i + 1) & mask;
  slots_[i] = Slot{static_cast<std::uint32_t>(spread >> 32), static_cast<std::uint32_t>(row + 1)};
  ++count_;
}

void RowHashSet::reserve(std::size_t count) {
  std::size_t slotCount = slots_.empty() ? 16 : slots_.size();
  while (count * 4 > slotCount * 3) slotCount *= 2;
  if (slotCount != slots_.size()) grow(slotCount);
}

void RowHashSet::clear() noexcept {
  slots_.clear();
  shift_ = 64;
  count_ = 0;
}

void RowHashSet::grow(std::size_t slotCount) {
  // A key index is probed at random, a TLB miss a row on small pages once it is large.
  std::vector<Slot> old = detail::hugeVector(slotCount, Slot{});
  old.swap(slots_);
  shift_ = static_cast<unsigned>(64 - std::countr_zero(slotCount));
  const unsigned tagShift = shift_ - 32;
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.row == 0) continue;
    std::size_t i = slot.tag >> tagShift;
    while (slots_[i].row != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::uint64_t valueHash(std::string_view value) noexcept {
  // A short value copied where 24 bytes may be read takes the hash's masked-word road, which
  // gives the same hash as reading it byte by byte.
  constexpr std::size_t kWords = 24;
  std::uint64_t h = 0;
  if (value.size() <= kWords) {
    char padded[kWords] = {};
    if (!value.empty()) std::memcpy(padded, value.data(), value.size());
    h = ::detail::hashCell(std::string_view(padded, value.size()), kWords);
  } else {
    h = ::detail::hashCell(value, value.size());
  }
  // combineHash folds values by sums and shifts, which need every bit of each value mixed.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t combineHash(std::uint64_t seed, std::uint64_t value) noexcept {
  // The mixing step of a 64-bit hash combiner; the odd constant spreads the bits.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

}  // namespace reldb
