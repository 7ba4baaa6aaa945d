#include "storage/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace detail {

ByteBuffer::ByteBuffer(const ByteBuffer& other) : used(other.used), room(other.used) {
  if (used == 0) return;
  bytes = std::make_unique_for_overwrite<char[]>(used);
  std::memcpy(bytes.get(), other.bytes.get(), used);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes(std::move(other.bytes)),
      used(std::exchange(other.used, 0)),
      room(std::exchange(other.room, 0)) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = ByteBuffer(other);
  return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    bytes = std::move(other.bytes);
    used = std::exchange(other.used, 0);
    room = std::exchange(other.room, 0);
  }
  return *this;
}

void ByteBuffer::reallocate(std::size_t newRoom) {
  std::unique_ptr<char[]> grown;
  if (newRoom > 0) grown = std::make_unique_for_overwrite<char[]>(newRoom);
  if (used > 0) std::memcpy(grown.get(), bytes.get(), used);
  bytes = std::move(grown);
  room = newRoom;
}

void ByteBuffer::reserve(std::size_t n) {
  if (n > room) reallocate(n);
}

std::size_t grownCapacity(std::size_t room, std::size_t needed) noexcept {
  const std::size_t step = room < kLargeBuffer ? room / 2 : room / kLargeGrowthDivisor;
  return std::max(needed, room + step);
}

void ByteBuffer::reserveMore(std::size_t n) {
  if (used + n > room) reallocate(grownCapacity(room, used + n));
}

void ByteBuffer::append(const char* source, std::size_t n) {
  if (n == 0) return;
  if (used + n > room) {
    // A source inside this buffer moves with it.
    const std::less<const char*> before;
    const bool inside = bytes && !before(source, bytes.get()) && before(source, bytes.get() + used);
    const std::size_t at = inside ? static_cast<std::size_t>(source - bytes.get()) : 0;
    reallocate(grownCapacity(room, used + n));
    if (inside) source = bytes.get() + at;
  }
  std::memmove(bytes.get() + used, source, n);
  used += n;
}

void ByteBuffer::shrinkIfSparse() {
  if (used < room - used) reallocate(used);
}

void ByteBuffer::release() noexcept {
  bytes.reset();
  used = room = 0;
}

}  // namespace detail
