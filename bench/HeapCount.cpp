#include "bench/HeapCount.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

// glibc's own allocator, which the functions below hand every request to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* memory);
}

namespace {

std::atomic<bool> counting{false};
// Signed: memory allocated before counting began may be freed while it runs.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void gained(void* memory) noexcept {
  if (!memory || !counting.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(memory));
  const std::int64_t now = liveBytes.fetch_add(size) + size;
  std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void lost(void* memory) noexcept {
  if (!memory || !counting.load(std::memory_order_relaxed)) return;
  liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(memory)));
}

}  // namespace

// Every allocation of the process goes through these: the columns' buffers grow by realloc,
// and operator new takes malloc's memory.
extern "C" {

void* malloc(std::size_t size) noexcept {
  void* memory = __libc_malloc(size);
  gained(memory);
  return memory;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* memory = __libc_calloc(count, size);
  gained(memory);
  return memory;
}

void* realloc(void* memory, std::size_t size) noexcept {
  lost(memory);
  void* moved = __libc_realloc(memory, size);
  // A failed realloc keeps the old memory; a realloc to 0 may free it and give null.
  gained(moved ? moved : (size == 0 ? nullptr : memory));
  return moved;
}

void free(void* memory) noexcept {
  lost(memory);
  __libc_free(memory);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  void* memory = __libc_memalign(alignment, size);
  gained(memory);
  return memory;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  void* memory = memalign(alignment, size);
  if (!memory) return ENOMEM;
  *out = memory;
  return 0;
}

}  // extern "C"

void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace bench {

void startCountingHeap() {
  liveBytes = 0;
  peakBytes = 0;
  counting = true;
}

std::int64_t heldBytes() { return liveBytes; }

std::int64_t stopCountingHeap() {
  counting = false;
  return std::max<std::int64_t>(peakBytes, 0);
}

}  // namespace bench
