#include "bench/HeapCount.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

bool counting = false;
// Signed: memory allocated before counting began may be freed while it runs.
std::int64_t liveBytes = 0;
std::int64_t peakBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  if (counting) {
    liveBytes += static_cast<std::int64_t>(malloc_usable_size(memory));
    peakBytes = std::max(peakBytes, liveBytes);
  }
  return memory;
}

void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  if (counting) liveBytes -= static_cast<std::int64_t>(malloc_usable_size(memory));
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept { ::operator delete(memory); }

namespace bench {

void startCountingHeap() {
  liveBytes = peakBytes = 0;
  counting = true;
}

std::int64_t heldBytes() { return liveBytes; }

std::int64_t stopCountingHeap() {
  counting = false;
  return std::max<std::int64_t>(peakBytes, 0);
}

}  // namespace bench
