#pragma once

#include <cstdint>

namespace bench {

// Heap accounting through the replaced malloc family and operator new, off by default so
// that it costs timed code nothing. Counts bytes as the allocator hands them out.
void startCountingHeap();
// The most bytes held at once, beyond what was live at the start, since startCountingHeap.
// Frees of older memory count against it, so it can be 0 for a call that shrinks the heap.
std::int64_t stopCountingHeap();
// The bytes held now, beyond what was live at startCountingHeap, while counting.
std::int64_t heldBytes();

}  // namespace bench
