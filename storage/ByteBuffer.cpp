/*
 * Backs both buffers with malloc, realloc and free. Growth ends in reallocate, which takes the
 * capacity its caller chose: reserve asks for an exact one, reserveMore and append for one from
 * grownCapacity. The word buffer owns no memory itself; it turns word counts into byte counts on
 * its store.
 */
#include "storage/ByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace detail {

ByteBuffer::ByteBuffer(const ByteBuffer& other) : used(other.used), room(other.used) {
  if (used == 0) return;
  bytes = static_cast<char*>(std::malloc(used));
  if (!bytes) throw std::bad_alloc();
  std::memcpy(bytes, other.bytes, used);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      used(std::exchange(other.used, 0)),
      room(std::exchange(other.room, 0)) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) *this = ByteBuffer(other);
  return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    bytes = std::exchange(other.bytes, nullptr);
    used = std::exchange(other.used, 0);
    room = std::exchange(other.room, 0);
  }
  return *this;
}

void ByteBuffer::reallocate(std::size_t newRoom) {
  if (newRoom == 0) {
    release();
    return;
  }
  // REQUIRES: used <= newRoom, so that realloc keeps every byte held.
  void* grown = std::realloc(bytes, newRoom);
  // A failed realloc leaves the old block in place, and bytes still points to it, so the buffer is
  // unchanged.
  if (!grown) throw std::bad_alloc();
  bytes = static_cast<char*>(grown);
  room = newRoom;
}

void ByteBuffer::reserve(std::size_t n) {
  if (n > room) reallocate(n);
}

std::size_t grownCapacity(std::size_t room, std::size_t needed) noexcept {
  // A room of 1000 asked for 1001 grows to 1500, one of 4 MiB asked for a byte more to 5 MiB; an
  // empty buffer asked for 8 gets 8.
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
    // Worked out before reallocate, which may free the block source points into; std::less orders
    // even unrelated pointers.
    const bool inside = bytes && !before(source, bytes) && before(source, bytes + used);
    const std::size_t at = inside ? static_cast<std::size_t>(source - bytes) : 0;
    reallocate(grownCapacity(room, used + n));
    if (inside) source = bytes + at;
  }
  std::memmove(bytes + used, source, n);
  used += n;
}

void ByteBuffer::shrinkIfSparse() {
  // With 100 bytes of room, 49 used shrink and 50 stay; an empty buffer with room ends in release.
  if (used < room - used) reallocate(used);
}

void ByteBuffer::release() noexcept {
  std::free(bytes);
  bytes = nullptr;
  used = room = 0;
}

void WordBuffer::resize(std::size_t n) {
  const std::size_t held = store.size();
  if (n * kWidth <= held) {
    store.truncate(n * kWidth);
    return;
  }
  store.reserve(n * kWidth);
  // From 2 words to 5, held is 16 and the 24 bytes behind it are zeroed.
  std::memset(store.extendWithinCapacity(n * kWidth - held), 0, n * kWidth - held);
}

void WordBuffer::erase(std::size_t i) noexcept {
  char* at = store.data() + i * kWidth;
  std::memmove(at, at + kWidth, store.size() - (i + 1) * kWidth);
  store.truncate(store.size() - kWidth);
}

}  // namespace detail
