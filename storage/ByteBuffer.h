#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace detail {

// The capacity, in bytes, that a buffer of room bytes grows to when it must hold needed bytes.
// Half again while it is small, so that short columns reallocate seldom; a fraction
// (kLargeGrowthDivisor) once it is large, so that the room a large buffer keeps spare stays
// within 1 / (kLargeGrowthDivisor + 1) of what it holds, at the price of copying each byte
// more often while it fills.
inline constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
inline constexpr std::size_t kLargeGrowthDivisor = 4;
std::size_t grownCapacity(std::size_t room, std::size_t needed) noexcept;

// An owned, growable run of bytes, the value store of one column. Unlike std::vector<char>
// it leaves new room uninitialised, so that filling it writes each byte once, and it grows by
// realloc, which moves a large buffer's pages where std::vector would copy its bytes into fresh
// memory. Copies are deep and sized to the bytes held; a moved-from buffer is empty.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer() { release(); }

  // Null while nothing was ever allocated.
  const char* data() const noexcept { return bytes; }
  char* data() noexcept { return bytes; }
  std::size_t size() const noexcept { return used; }
  std::size_t capacity() const noexcept { return room; }

  // Makes the capacity at least n, exactly n if it grows.
  void reserve(std::size_t n);
  // Makes room for n more bytes. When it must grow, it grows as grownCapacity says, so that
  // appending in many steps copies each byte a bounded number of times.
  void reserveMore(std::size_t n);
  // Appends n bytes from source, which may point into this buffer; grows as reserveMore.
  void append(const char* source, std::size_t n);
  // append without the check for room, for bulk copies that reserved it first.
  // REQUIRES: size() + n <= capacity(), and source outside the room written
  void appendWithinCapacity(const char* source, std::size_t n) noexcept {
    if (n > 0) std::memcpy(bytes + used, source, n);
    used += n;
  }
  // Makes the buffer n bytes longer, those bytes not yet written, for callers that fill them
  // in pieces; gives where they start. REQUIRES: size() + n <= capacity()
  char* extendWithinCapacity(std::size_t n) noexcept {
    used += n;
    return bytes + used - n;
  }
  // Drops the bytes from n on. REQUIRES: n <= size()
  void truncate(std::size_t n) noexcept { used = n; }
  // Gives back the room beyond size() when at least half of the capacity is spare.
  void shrinkIfSparse();
  // Frees everything.
  void release() noexcept;

 private:
  void reallocate(std::size_t newRoom);

  char* bytes = nullptr;  // from malloc; null while nothing was ever allocated
  std::size_t used = 0;
  std::size_t room = 0;
};

// An owned, growable run of 64-bit words on a ByteBuffer, growing as it does: a column's
// offsets. New room is uninitialised but for what resize adds, which is zero.
class WordBuffer {
 public:
  static constexpr std::size_t kWidth = sizeof(std::uint64_t);

  std::size_t size() const noexcept { return store.size() / kWidth; }
  bool empty() const noexcept { return store.size() == 0; }
  std::size_t capacity() const noexcept { return store.capacity() / kWidth; }
  const std::uint64_t* data() const noexcept {
    return reinterpret_cast<const std::uint64_t*>(store.data());
  }
  std::uint64_t* data() noexcept { return reinterpret_cast<std::uint64_t*>(store.data()); }
  const std::uint64_t& operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint64_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint64_t back() const noexcept { return data()[size() - 1]; }

  // Makes the capacity at least n words, exactly n if it grows.
  void reserve(std::size_t n) { store.reserve(n * kWidth); }
  void push_back(std::uint64_t word) {
    if (store.size() + kWidth > store.capacity()) store.reserveMore(kWidth);
    store.appendWithinCapacity(reinterpret_cast<const char*>(&word), kWidth);
  }
  // Cuts to n words, or adds zeros up to n.
  void resize(std::size_t n);
  // Removes word i, moving those after it down. REQUIRES: i < size()
  void erase(std::size_t i) noexcept;
  void shrinkIfSparse() { store.shrinkIfSparse(); }

 private:
  ByteBuffer store;
};

}  // namespace detail
