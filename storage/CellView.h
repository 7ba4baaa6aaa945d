#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace reldb {

// Whether value i is missing by a validity bitmap (bit i % 64 of word i / 64, set when present);
// a null bitmap marks every value present.
inline bool nullIn(const std::uint64_t* validity, std::size_t i) noexcept {
  return validity != nullptr && ((validity[i / 64] >> (i % 64)) & 1) == 0;
}

// A read-only view of the cells of one column: element i is the bytes of value i, as a
// std::string_view into the column's own storage. Valid until the column changes or goes
// away. Copying the view copies four words, never a value.
//
// A missing value (NULL) reads as the empty view; isNull tells it from a present empty
// value. The validity bitmap holds one bit per value, bit i % 64 of word i / 64, set when
// value i is present; a column that holds no NULL has none.
class CellView {
 public:
  class iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const {
      return {bytes + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at])};
    }
    std::string_view operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() {
      ++at;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at;
      return before;
    }
    iterator& operator--() {
      --at;
      return *this;
    }
    iterator operator--(int) {
      iterator before = *this;
      --at;
      return before;
    }
    iterator& operator+=(difference_type n) {
      at = static_cast<std::size_t>(static_cast<difference_type>(at) + n);
      return *this;
    }
    iterator& operator-=(difference_type n) { return *this += -n; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at) - static_cast<difference_type>(b.at);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at == b.at; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at <=> b.at; }

   private:
    friend class CellView;
    iterator(const char* bytes, const std::uint64_t* offsets, std::size_t at)
        : bytes(bytes), offsets(offsets), at(at) {}
    const char* bytes = nullptr;
    const std::uint64_t* offsets = nullptr;
    std::size_t at = 0;
  };

  // No cells.
  CellView() = default;
  // count cells over bytes: cell i is bytes[offsets[i], offsets[i + 1]). A null validity
  // means every value is present.
  // REQUIRES: count == 0, or offsets holds count + 1 ascending offsets into bytes;
  //           validity is null or holds at least (count + 63) / 64 words.
  CellView(const char* bytes, const std::uint64_t* offsets, std::size_t count,
           const std::uint64_t* validity = nullptr) noexcept
      : bytes(bytes), offsets(offsets), validity(validity), count(count) {}

  // REQUIRES: i < size()
  std::string_view operator[](std::size_t i) const noexcept {
    return {bytes + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
  }
  std::size_t size() const noexcept { return count; }
  // Whether value i is missing. Its cell is then empty.
  // REQUIRES: i < size()
  bool isNull(std::size_t i) const noexcept { return nullIn(validity, i); }
  // Whether the view has a bitmap; without one no value is NULL and a scan may skip isNull.
  // Attribute::cells() hands one over only while the column holds a NULL.
  bool mayHaveNulls() const noexcept { return validity != nullptr; }
  // How many bytes may be read from the start of cell i on: up to the end of the last cell.
  // REQUIRES: i < size()
  std::size_t readableFrom(std::size_t i) const noexcept {
    return static_cast<std::size_t>(offsets[count] - offsets[i]);
  }

  // Hints that cell i will be read soon, for code that reads cells in an order the
  // hardware cannot guess. The first hint fetches where the cell lies; the second, issued
  // once that has arrived, its bytes. Hints only: neither changes what is read.
  // REQUIRES: i < size()
  // Each hint covers both ends, which may lie on different cache lines.
  void prefetchPlace(std::size_t i) const noexcept {
    prefetch(offsets + i);
    prefetch(offsets + i + 1);
  }
  void prefetchBytes(std::size_t i) const noexcept {
    prefetch(bytes + offsets[i]);
    if (offsets[i + 1] > offsets[i]) prefetch(bytes + offsets[i + 1] - 1);
  }
  bool empty() const noexcept { return count == 0; }
  // Iterators, like the view, stay valid until the column changes.
  iterator begin() const noexcept { return {bytes, offsets, 0}; }
  iterator end() const noexcept { return {bytes, offsets, count}; }

 private:
  // Asks for the cache line at address, without waiting for it and without faulting on any
  // address. Written as an asm statement where the instruction is known: the compiler may
  // delete a loop whose only effect is __builtin_prefetch, as a loop with no side effects.
  static void prefetch(const void* address) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#elif defined(__aarch64__)
    asm volatile("prfm pldl1keep, [%0]" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
  }

  const char* bytes = nullptr;
  const std::uint64_t* offsets = nullptr;
  const std::uint64_t* validity = nullptr;
  std::size_t count = 0;
};

}  // namespace reldb
