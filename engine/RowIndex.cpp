/*
 * Sets up the memory and bookkeeping behind the row index: page hints for large buffers, readers
 * over a table's columns, and the slot table's size, growth and sources. An index copies each
 * reader it is given, so that probes and regrow can read held rows again by id.
 */
#include "engine/RowIndex.h"

#include <sys/mman.h>

#include <cstdint>

namespace detail {

void adviseHugePages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounded inward, so only whole 2 MiB pages are advised: 4 MiB starting at 3 MiB gives 4 to 6
  // MiB.
  const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (begin + bytes) & ~(kHuge - 1);
  // Failure leaves the pages as they were, which is all a hint promises.
  if (data && from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void populatePages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounded outward, since madvise needs a page-aligned start and the partly covered end pages
  // count too.
  const std::uintptr_t from = begin & ~(kPage - 1);
  const std::uintptr_t to = (begin + bytes + kPage - 1) & ~(kPage - 1);
  if (data && bytes > 0) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

RowReader::RowReader(const Relation& table) : rows(static_cast<std::size_t>(table.rowCount())) {
  columns.reserve(table.columns().size());
  for (const Attribute& column : table.columns()) columns.push_back(column.cells());
  nullable = anyNullable(columns);
}

RowReader::RowReader(const Relation& table, const std::vector<std::size_t>& picked)
    : rows(static_cast<std::size_t>(table.rowCount())) {
  columns.reserve(picked.size());
  for (const std::size_t column : picked) {
    assert(column < table.columns().size());
    columns.push_back(table.columns()[column].cells());
  }
  nullable = anyNullable(columns);
}

RowIndex::RowIndex(std::size_t capacity) : heldCapacity(capacity) {
  assert(capacity < std::numeric_limits<std::uint32_t>::max());
  // The extra 16 leave an empty slot to end probes at any capacity: 100 rows get 149 slots.
  slots = hugeVector(16 + capacity * 4 / 3, Slot{});
}

RowIndex::RowIndex() : heldCapacity(std::numeric_limits<std::uint32_t>::max() - 1) {
  slots.resize(16);
}

void RowIndex::regrow() {
  std::vector<Slot> old(slots.size() * 2);
  old.swap(slots);
  std::vector<std::uint32_t> oldGroups(slots.size(), 0);
  oldGroups.swap(slotGroups);
  const RowReader& rows = sources[0].rows;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i].id == 0) continue;
    // The tag keeps only the hash's high half and home needs the low half, so the row is hashed
    // again; id - 1 is its number, as grouping has one source. Held rows are distinct, so no
    // comparison is needed.
    std::size_t at = home(rows.hash(old[i].id - 1));
    while (slots[at].id != 0) at = next(at);
    slots[at] = old[i];
    slotGroups[at] = oldGroups[i];
  }
}

std::size_t RowIndex::addSource(const RowReader& rows) {
  assert(sourceCount < 2);
  const std::size_t firstId =
      sourceCount == 0 ? 0 : sources[0].firstId + sources[0].rows.rowCount();
  assert(firstId + rows.rowCount() <= heldCapacity);
  // After a first source of 5 rows this is 5: slot id 5 is its last row, 6 the second source's row
  // 0.
  if (sourceCount == 1) secondFirstId = static_cast<std::uint32_t>(firstId);
  sources[sourceCount++] = Source{rows, firstId};
  return firstId;
}

}  // namespace detail
