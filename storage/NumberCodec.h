#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reldb {

// How the values of a number column read as 64-bit words and are written back as text. A
// column that keeps words (Attribute::keepNumbers) keeps them beside its texts; the storage
// never reads the words itself, it only carries them through every change. Codecs are
// compared by address: one static instance per number type.
struct NumberCodec {
  // The longest text write may produce.
  static constexpr std::size_t kMaxText = 40;
  // The word of text; false when text is no value of the type.
  bool (*read)(std::string_view text, std::uint64_t& word);
  // Writes the text of word, which read gave or which stands for a value of the type, to out
  // and gives its length.
  std::size_t (*write)(std::uint64_t word, char* out);
};

}  // namespace reldb
