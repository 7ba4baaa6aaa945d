/*
 * Computes a 32-bit CRC in one of two ways that give the same result: a table method that works on
 * every platform, and on x86-64 the SSE4.2 instruction when the processor has it. Both inner loops
 * work on the raw register; the two public functions invert it on entry and on exit. A result can
 * therefore be passed back as crc to continue over the next piece of data, and empty data returns
 * crc unchanged.
 */
#include "query/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace reldb::query::detail {
namespace {

// Slicing by 8: eight tables of 256 entries, each the CRC of one byte 0..7 places further on.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    // For byte 128, seven shifts bring the set bit down to 1, and the eighth drops it and leaves
    // 0x82F63B78.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0x82F63B78u : 0u);
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      // Runs the previous table's entry through one more zero byte.
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = makeTables();

std::uint32_t byTables(std::string_view data, std::uint32_t crc) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  while (left >= 8) {
    // Assembled by shifts, so the result does not depend on the machine's byte order or on
    // alignment.
    const std::uint32_t low = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    // p[0] has seven bytes after it in the block and so uses table 7; p[7] has none and uses table
    // 0.
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
          kTables[0][p[7]];
    p += 8;
    left -= 8;
  }
  while (left-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// The processor's own instruction, eight bytes at a time: a log's long records are checked at
// the speed they are written.
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::string_view data,
                                                              std::uint32_t crc) noexcept {
  const char* p = data.data();
  std::size_t left = data.size();
  std::uint64_t wide = crc;
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    // Copied because p need not be aligned for a 64-bit read.
    std::memcpy(&word, p, 8);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<std::uint32_t>(wide);
  for (; left > 0; ++p, --left) crc = _mm_crc32_u8(crc, static_cast<unsigned char>(*p));
  return crc;
}

bool hasInstruction() noexcept {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2"));
  return has;
}
#endif

}  // namespace

std::uint32_t crc32c(std::string_view data, std::uint32_t crc) noexcept {
#if defined(__x86_64__)
  if (hasInstruction()) return ~byInstruction(data, ~crc);
#endif
  return crc32cByTables(data, crc);
}

std::uint32_t crc32cByTables(std::string_view data, std::uint32_t crc) noexcept {
  return ~byTables(data, ~crc);
}

}  // namespace reldb::query::detail
