#include "storage/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Attribute.h"

namespace {

using detail::ByteBuffer;
using detail::WordBuffer;

// Far past the sizes the allocator gives whole pages of their own, which growing moves.
constexpr std::size_t kLarge = std::size_t{12} << 20;

// Bytes appended one small piece at a time into a large buffer, then copied, moved, cut and
// shrunk, read back each time.
TEST(ByteBuffer, KeepsItsBytesThroughGrowthCopiesAndShrinking) {
  const std::size_t total = kLarge + 12345;
  const auto byteAt = [](std::size_t i) { return static_cast<char>(i * 131 + i / 7); };
  const auto holds = [&](const ByteBuffer& buffer, std::size_t size) {
    if (buffer.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i) {
      if (buffer.data()[i] != byteAt(i)) return false;
    }
    return true;
  };
  ByteBuffer buffer;
  std::string piece;
  for (std::size_t at = 0; at < total; at += piece.size()) {
    piece.clear();
    for (std::size_t i = at; i < std::min(total, at + 37); ++i) piece += byteAt(i);
    buffer.append(piece.data(), piece.size());
  }
  ASSERT_TRUE(holds(buffer, total));
  // A source inside the buffer itself, as a column copying its own cells does.
  buffer.append(buffer.data(), buffer.size());
  ASSERT_EQ(buffer.size(), 2 * total);
  EXPECT_EQ(std::string(buffer.data() + total, 100), std::string(buffer.data(), 100));
  buffer.truncate(total);

  const ByteBuffer copy = buffer;
  EXPECT_TRUE(holds(copy, total));
  ByteBuffer moved = std::move(buffer);
  EXPECT_TRUE(holds(moved, total));
  EXPECT_EQ(buffer.size(), 0u);
  moved.truncate(1000);
  moved.shrinkIfSparse();
  EXPECT_TRUE(holds(moved, 1000));
  EXPECT_LT(moved.capacity(), 2000u);
  moved = copy;
  EXPECT_TRUE(holds(moved, total));
  moved.release();
  EXPECT_EQ(moved.size(), 0u);
}

TEST(WordBuffer, GrowsErasesAndResizesLikeAVectorOfWords) {
  WordBuffer words;
  std::vector<std::uint64_t> expected;
  const std::size_t count = kLarge / sizeof(std::uint64_t) + 3;
  for (std::size_t i = 0; i < count; ++i) {
    words.push_back(i * 0x9e3779b97f4a7c15ULL);
    expected.push_back(i * 0x9e3779b97f4a7c15ULL);
  }
  for (const std::size_t i : {count - 1, std::size_t{5}, std::size_t{0}}) {
    words.erase(i);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
  }
  words.resize(words.size() + 4);
  expected.resize(expected.size() + 4);
  ASSERT_EQ(words.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), words.data()));
  EXPECT_EQ(words.back(), 0u);
  words.resize(3);
  words.shrinkIfSparse();
  EXPECT_EQ(words[2], expected[2]);
  EXPECT_LT(words.capacity(), count);
}

// A large column appended to row by row, then cut down by a filter and one removal, keeps
// every cell where it belongs.
TEST(ByteBuffer, AColumnAppendedRowByRowKeepsItsCellsWhenCutDown) {
  Attribute column("v", "VARCHAR(20)", false);
  const std::size_t rows = 700'000;  // offsets and bytes of several MiB
  const auto value = [](std::size_t row) { return "value " + std::to_string(row); };
  for (std::size_t row = 0; row < rows; ++row) column.appendCell(value(row));
  std::vector<bool> keep(rows);
  for (std::size_t row = 0; row < rows; ++row) keep[row] = row % 3 != 1;
  column.keepWhere(keep);
  column.removeCell(0);
  std::vector<std::size_t> kept;
  for (std::size_t row = 0; row < rows; ++row) {
    if (keep[row]) kept.push_back(row);
  }
  kept.erase(kept.begin());
  const reldb::CellView cells = column.cells();
  ASSERT_EQ(cells.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(cells[i], value(kept[i])) << i;
}

}  // namespace
