#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Execution over every core the session allows: the rows of an input cut into blocks that
// worker threads take as they finish, each block's output kept in block order, so that a result
// is the same, byte for byte and row for row, at any number of threads.
namespace reldb {

// The cores this process may run on (its affinity mask), at least 1.
int availableCores();

// The threads one session's statements run on: a oneTBB arena of its own, which caps how many
// of the machine's workers its operators take. Not copyable.
class Workers {
 public:
  // threads below 1: availableCores().
  explicit Workers(int threads = 0);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  int threads() const noexcept { return threads_; }
  // Runs work on the calling thread with the arena's workers at the operators' disposal.
  void run(const std::function<void()>& work);

 private:
  struct Arena;
  int threads_ = 1;
  std::unique_ptr<Arena> arena_;
};

}  // namespace reldb

namespace reldb::parallel {

// The rows of one block, 32768 unless set. An input of fewer rows than two blocks stays on
// the calling thread: below that, handing blocks to workers costs more than it saves.
std::size_t blockRows() noexcept;
// Sets the rows of a block for the whole process (0: the default), so that tests split small
// inputs the way large ones are split.
void setBlockRows(std::size_t rows) noexcept;

// The threads the operators of the calling thread may use now.
std::size_t concurrency();

// True when rows rows are worth splitting into blocks at the current concurrency.
bool splits(std::size_t rows);

// The threads that ran an operator's blocks, counted while a ThreadCount is alive on the
// calling thread (the executor keeps one per node for EXPLAIN ANALYZE). Nested counts: the
// innermost counts.
class ThreadCount {
 public:
  ThreadCount();
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;
  ~ThreadCount();
  // 1 when everything ran on the calling thread.
  int threads() const noexcept { return threads_ < 1 ? 1 : threads_; }
  // Records that a run of blocks used threads threads.
  static void record(int threads) noexcept;

 private:
  int threads_ = 0;
  ThreadCount* outer_ = nullptr;
};

// Runs body(block, first, last) for each block of blockRows() rows below rows, in parallel,
// rows [first, last). Every block runs, even when another fails; then the exception of the
// lowest block that threw is rethrown. A block evaluates a whole expression before the next
// block starts, where one thread over all rows finishes each part first: a caller whose error
// must be the one-thread error runs again on one thread when a block fails.
void forBlocks(
    std::size_t rows,
    const std::function<void(std::size_t block, std::size_t first, std::size_t last)>& body);

// Runs body(i) for each i below count, in parallel, each on one thread: for a few large pieces
// of work (the columns of a table). Exceptions as forBlocks. With stoppable, a Ctrl-C is
// honoured before each piece, as forBlocks does before each block.
void forEach(std::size_t count, const std::function<void(std::size_t)>& body,
             bool stoppable = false);

// The parts one after another, copied in parallel.
template <typename T>
std::vector<T> concatenated(const std::vector<std::vector<T>>& parts) {
  std::vector<std::size_t> starts(parts.size() + 1, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) starts[i + 1] = starts[i] + parts[i].size();
  std::vector<T> whole(starts.back());
  forEach(parts.size(), [&](std::size_t i) {
    std::copy(parts[i].begin(), parts[i].end(),
              whole.begin() + static_cast<std::ptrdiff_t>(starts[i]));
  });
  return whole;
}

// The number of blocks forBlocks cuts rows into.
inline std::size_t blockCount(std::size_t rows) { return (rows + blockRows() - 1) / blockRows(); }

// The pieces forPieces cuts rows into: blockCount(rows) when they split, else 1.
inline std::size_t pieceCount(std::size_t rows) { return splits(rows) ? blockCount(rows) : 1; }

// forBlocks when rows split, else body(0, 0, rows) on the calling thread: for work that keeps
// something per piece, which one piece of all the rows keeps once.
template <typename Body>
void forPieces(std::size_t rows, const Body& body) {
  if (splits(rows)) {
    forBlocks(rows, body);
  } else {
    body(0, 0, rows);
  }
}

// forBlocks, each block's result made by make(first, last) and kept at the block's position.
template <typename T, typename Make>
std::vector<T> blockResults(std::size_t rows, Make&& make) {
  std::vector<std::optional<T>> made(blockCount(rows));
  forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
    made[block].emplace(make(first, last));
  });
  std::vector<T> results;
  results.reserve(made.size());
  for (std::optional<T>& result : made) results.push_back(std::move(*result));
  return results;
}

// blockResults for a block result of two lists, (first, second): each list of every block put
// one after another.
template <typename T, typename U, typename Make>
std::pair<std::vector<T>, std::vector<U>> blockPairs(std::size_t rows, Make&& make) {
  using Pair = std::pair<std::vector<T>, std::vector<U>>;
  std::vector<Pair> made = blockResults<Pair>(rows, std::forward<Make>(make));
  std::vector<std::vector<T>> firsts;
  std::vector<std::vector<U>> seconds;
  for (Pair& pair : made) {
    firsts.push_back(std::move(pair.first));
    seconds.push_back(std::move(pair.second));
  }
  return {concatenated(firsts), concatenated(seconds)};
}

}  // namespace reldb::parallel
