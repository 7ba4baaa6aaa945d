#pragma once

#include <cstdint>
#include <string_view>

namespace reldb::query::detail {

// CRC-32C (Castagnoli, reflected, as iSCSI and ext4 use it) of data, continuing from crc
// (0 for a fresh one).
std::uint32_t crc32c(std::string_view data, std::uint32_t crc = 0) noexcept;
// The same by tables alone, as crc32c computes it where the processor has no instruction for it.
std::uint32_t crc32cByTables(std::string_view data, std::uint32_t crc = 0) noexcept;

}  // namespace reldb::query::detail
