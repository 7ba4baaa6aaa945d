/*
 * Runs numbered pieces of work on TBB threads, or in a plain loop on the caller when there is one
 * piece or one thread. Work passed to Workers::run executes inside an arena, whose size is what
 * concurrency() then sees. forEach takes indexes as they are, while forBlocks first cuts rows into
 * blocks.
 */
#include "engine/Parallel.h"

#include <sched.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#include "engine/Interrupt.h"

namespace reldb {

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the cores this process may use, so one pinned to 2 cores gets 2.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

struct Workers::Arena {
  explicit Arena(int threads) : arena(threads) {}
  tbb::task_arena arena;
};

// arena_ is built from threads_, so threads_ must stay declared before it.
Workers::Workers(int threads)
    : threads_(threads < 1 ? availableCores() : threads),
      arena_(std::make_unique<Arena>(threads_)) {}

// Defined here, where Arena is a complete type, as deleting it through unique_ptr requires.
Workers::~Workers() = default;

void Workers::run(const std::function<void()>& work) { arena_->arena.execute(work); }

}  // namespace reldb

namespace reldb::parallel {

namespace {

thread_local ThreadCount* current = nullptr;

constexpr std::size_t kBlockRows = 32768;
std::atomic<std::size_t> blockSize{kBlockRows};

}  // namespace

std::size_t blockRows() noexcept { return blockSize.load(std::memory_order_relaxed); }

void setBlockRows(std::size_t rows) noexcept {
  blockSize.store(rows == 0 ? kBlockRows : rows, std::memory_order_relaxed);
}

std::size_t concurrency() {
  return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

// At the default size this needs at least 65536 rows, two full blocks.
bool splits(std::size_t rows) { return rows >= 2 * blockRows() && concurrency() > 1; }

// Counters nest as a stack on each thread, so they must be destroyed in reverse order on the
// thread that made them.
ThreadCount::ThreadCount() : outer_(current) { current = this; }

ThreadCount::~ThreadCount() { current = outer_; }

// Keeps the largest count, not the sum, and only in the innermost counter; without one it does
// nothing.
void ThreadCount::record(int threads) noexcept {
  if (current) current->threads_ = std::max(current->threads_, threads);
}

namespace {

// Runs body(i) for i below count in parallel, one index a task; the first exception of the
// lowest index is rethrown after all have run. Records the threads used.
void eachInParallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  // Each index has its own element, so tasks store failures without a lock.
  std::vector<std::exception_ptr> failures(count);
  // The arena's slots that ran a piece, one bit each (slots past 63 share the last bit).
  std::atomic<std::uint64_t> slots{0};
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        // The clamp keeps the shift below within 0 to 63, even for a negative index.
        const int slot = std::min(63, std::max(0, tbb::this_task_arena::current_thread_index()));
        slots.fetch_or(std::uint64_t{1} << slot, std::memory_order_relaxed);
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          try {
            body(i);
          } catch (...) {
            // An exception that escaped into TBB would cancel the pieces not yet started.
            failures[i] = std::current_exception();
          }
        }
      },
      tbb::simple_partitioner());
  // Slots 0, 2 and 3 set the bits 1101, which count as 3 threads.
  ThreadCount::record(std::popcount(slots.load()));
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

void forEach(std::size_t count, const std::function<void(std::size_t)>& body, bool stoppable) {
  const auto run = [&](std::size_t i) {
    if (stoppable) checkInterrupt();
    body(i);
  };
  // In this loop an exception leaves at once: later indexes do not run and nothing is recorded.
  if (count < 2 || concurrency() < 2) {
    for (std::size_t i = 0; i < count; ++i) run(i);
    ThreadCount::record(1);
    return;
  }
  eachInParallel(count, run);
}

void forBlocks(
    std::size_t rows,
    const std::function<void(std::size_t block, std::size_t first, std::size_t last)>& body) {
  // Read once, so the block count and the bounds agree even if setBlockRows is called meanwhile.
  const std::size_t size = blockRows();
  // Rounds up: 70000 rows at 32768 make 3 blocks, the last from 65536 to 70000; no rows make none.
  const std::size_t blocks = (rows + size - 1) / size;
  // A Ctrl-C is honoured before each block, on whichever thread takes it.
  const auto run = [&](std::size_t block) {
    checkInterrupt();
    body(block, block * size, std::min(rows, (block + 1) * size));
  };
  if (blocks < 2 || concurrency() < 2) {
    for (std::size_t block = 0; block < blocks; ++block) run(block);
    ThreadCount::record(1);
    return;
  }
  eachInParallel(blocks, run);
}

}  // namespace reldb::parallel
