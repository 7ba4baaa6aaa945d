#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ByteBuffer.h"
#include "storage/CellView.h"
#include "storage/NumberCodec.h"

namespace detail {

// A flag that one reader among many may clear while the others wait for it (see Attribute's
// texts written on demand). Copies take the value; the flag itself is never shared.
class ClearOnce {
 public:
  ClearOnce() = default;
  ClearOnce(const ClearOnce& other) noexcept : set_(other.isSet()) {}
  ClearOnce& operator=(const ClearOnce& other) noexcept {
    set_.store(other.isSet(), std::memory_order_relaxed);
    return *this;
  }
  bool isSet() const noexcept { return set_.load(std::memory_order_acquire); }
  void set(bool value) noexcept { set_.store(value, std::memory_order_release); }

 private:
  std::atomic<bool> set_{false};
};

}  // namespace detail

// One column of a table: a name, a free type text, a key flag and the cell values in the
// order they were added. The type text and the key flag are stored and handed back, never
// interpreted. Intentionally copyable: copies are deep.
//
// The values lie back to back in one byte buffer; a second array holds where each one starts
// (the layout of a variable-size binary array). Offsets are 64-bit, so the bytes of a column
// have no limit of their own, and a value may hold any bytes, zero bytes included.
//
// A value may be missing (NULL). A NULL has no bytes and reads as the empty text through
// operator[], getValues and cells(); isNull tells it from a present empty value. Which
// values are present is a validity bitmap (see CellView), kept only while the column holds
// a NULL: the operations that take the last NULL away drop it, so a column that holds none
// costs an empty vector and its operations skip the bits.
//
// A column of numbers may also keep each value as a 64-bit word of a codec the engine gives
// it (keepNumbers), so that the engine computes without reading texts; every change keeps
// the words in step with the texts. A column made from words (ofNumbers) writes its texts
// the first time a caller reads them (cells(), operator[], getValues and what they serve),
// one reader writing while any other waits, so that concurrent readers stay safe.
//
// Invariant: either there are no values and offsets is empty or {0}, or offsets holds
// getSize() + 1 ascending entries, offsets[0] == 0 and offsets.back() == bytes.size().
// validBits is empty, or holds (getSize() + 63) / 64 words with at least one bit clear
// below getSize() and every bit from getSize() on clear; a clear bit's cell is empty.
// With a codec, words holds getSize() entries, 0 at a NULL; while pendingTexts is set,
// bytes and offsets are empty and the texts are those the codec writes of the words.
class Attribute {
 public:
  // Empty name and type, not a key, no values.
  Attribute();
  Attribute(std::string name, std::string type, bool key);
  // A copy writes the texts of other first if they are pending.
  Attribute(const Attribute& other);
  Attribute& operator=(const Attribute& other);
  Attribute(Attribute&& other) noexcept = default;
  Attribute& operator=(Attribute&& other) noexcept = default;
  ~Attribute() = default;

  // Appends a value at the end of the column.
  void addCell(std::string value);
  // Appends a copy of the bytes of value at the end of the column.
  void appendCell(std::string_view value);
  // Appends a NULL at the end of the column.
  void appendNull();
  // Appends every value of other, in order, NULLs as NULLs. other may be this column.
  void appendCells(const Attribute& other);
  // Appends the values of other at rows, in that order (a row may repeat), NULLs as NULLs,
  // growing the buffers once. other may be this column.
  // REQUIRES: every row < other.getSize()
  void appendCells(const Attribute& other, const std::vector<std::size_t>& rows);
  // Removes the value at index; later values move one place forward.
  // REQUIRES: 0 <= index < getSize()
  void removeCell(int index);
  // A copy of the value at index.
  // REQUIRES: 0 <= index < getSize()
  std::string operator[](int index) const;

  // A copy of all values, in order. The rvalue form also frees the column's buffers and
  // leaves it without values.
  std::vector<std::string> getValues() const&;
  std::vector<std::string> getValues() &&;
  // Read-only view of the values, valid until the column changes: cells()[i] is a
  // std::string_view of value i and cells().size() is the value count. Bind it as
  // `const auto& cells = column.cells();`.
  // The first call on a column made from words writes its texts, and stops the process if
  // there is no memory for them.
  reldb::CellView cells() const noexcept {
    if (pendingTexts.isSet()) [[unlikely]]
      writeTexts();
    return {bytes.data(), offsets.data(), offsets.empty() ? 0 : offsets.size() - 1, validity()};
  }

  // From now on keeps every value also as a word of codec, reading the present values once;
  // every change then keeps the words. False, keeping only the texts, when a present value
  // does not read. A column that keeps codec's words already stays as it is.
  bool keepNumbers(const reldb::NumberCodec& codec);
  // A column of the given name, type and key flag whose values are codec's words, NULL where
  // nulls (empty: nowhere) holds a nonzero entry; its texts are written when first read.
  // REQUIRES: nulls is empty or as long as words; a word at a NULL is 0
  static Attribute ofNumbers(std::string name, std::string type, bool key,
                             const reldb::NumberCodec& codec, std::vector<std::uint64_t> words,
                             const std::vector<unsigned char>& nulls);
  // An empty column of the same name, type and key flag that keeps the same codec's words.
  Attribute shape() const;
  // Whether the column keeps words of a codec.
  bool keepsNumbers() const noexcept { return numberCodec != nullptr; }
  // The words of codec, one per value (0 at a NULL), valid until the column changes; null
  // when the column does not keep codec's words.
  const std::uint64_t* numbers(const reldb::NumberCodec& codec) const noexcept {
    return numberCodec == &codec ? words.data() : nullptr;
  }

  // Whether the value at index is NULL.
  // REQUIRES: 0 <= index < getSize()
  bool isNull(int index) const noexcept;
  // Whether any value is NULL.
  bool hasNulls() const noexcept { return !validBits.empty(); }
  // How many values are NULL, counted over the bitmap's words.
  std::size_t nullCount() const noexcept;
  // The validity bitmap (see CellView), valid until the column changes; null when the
  // column holds no NULL.
  const std::uint64_t* validity() const noexcept {
    return validBits.empty() ? nullptr : validBits.data();
  }

  // A column of the same name, type and key flag holding the values at rows, in that order
  // (a row may repeat). A column that keeps words gives one made from words, whose texts
  // are written when first read.
  // REQUIRES: every row < getSize()
  Attribute gather(const std::vector<std::size_t>& rows) const;
  // A part of a column being assembled: source's values at rows[first, last), or at its own
  // rows [first, last) when rows is null.
  struct Slice {
    const Attribute* source = nullptr;
    const std::size_t* rows = nullptr;
    std::size_t first = 0;
    std::size_t last = 0;
  };
  // Runs body(i) once for every i below count, in any order, possibly side by side.
  using EachIndex =
      std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;
  // A column of the same name, type and key flag as this one, and its codec, holding the
  // values of slices one after another, NULLs as NULLs: what appending each slice's values
  // to shape() gives. The buffers are sized once and every slice is copied into its place by
  // each, so that slices may be copied side by side. A column that keeps words gives one
  // made from words when every source keeps the same codec's words.
  // REQUIRES: every row < its source's getSize()
  Attribute assembled(const std::vector<Slice>& slices, const EachIndex& each) const;
  // Keeps the values whose keep flag is set, in order, and drops the others.
  // REQUIRES: keep.size() == getSize()
  void keepWhere(const std::vector<bool>& keep);
  // Keeps the values at rows, in order, and drops the others; the work is proportional to
  // the values kept. The kept values stay in this column's buffer unless most of it is
  // left spare, in which case they move to one of their own size.
  // REQUIRES: rows ascending, without repeats, every row < getSize()
  void keepRows(const std::vector<std::size_t>& rows);
  // Sets the value at every one of rows to value, in one pass over the column; a NULL
  // among them becomes present. value may be a view of one of this column's cells.
  // REQUIRES: every row < getSize()
  void setCells(const std::vector<std::size_t>& rows, std::string_view value);
  // Makes the value at every one of rows NULL, in one pass over the column from the first
  // of them on. A row may repeat or already be NULL.
  // REQUIRES: every row < getSize()
  void setNull(const std::vector<std::size_t>& rows);
  // Makes room for n values in all without changing the column. Their bytes are not
  // known yet: the value buffer grows as they arrive.
  void reserve(int n);

  std::string getName() const;
  // The name and the type text without a copy, valid until the column changes.
  std::string_view nameView() const noexcept { return name; }
  std::string_view typeView() const noexcept { return type; }
  void setName(std::string name);
  std::string getType() const;
  void setType(std::string type);
  void setKey(bool key);
  bool isKey() const;
  // The value count.
  int getSize() const noexcept { return static_cast<int>(valueCount()); }

  // Prints the column to standard output, framed by rules of 13 dashes:
  // rule, name, type, an empty line, every value on its own line (a NULL as NULL), rule.
  void display() const;

  // Removes every value; name, type and key stay.
  void clearAllValues();

 private:
  std::size_t valueCount() const noexcept {
    if (numberCodec) return words.size();
    return offsets.empty() ? 0 : offsets.size() - 1;
  }
  // Writes the texts of the words, once, for cells().
  void writeTexts() const noexcept;
  // Writes the texts now if they are pending, before a change. Only a column that keeps
  // words has pending texts.
  void settleTexts() {
    if (numberCodec && pendingTexts.isSet()) writeTexts();
  }
  // Appends the words of count values of other, value k being other's row rowOf(k): copied
  // when other keeps the same codec's words, else read from its texts.
  template <typename RowOf>
  void appendWords(const Attribute& other, std::size_t count, RowOf rowOf);
  // Appends the word of value, or stops keeping words when it does not read.
  void appendWord(std::string_view value);
  // Stops keeping words.
  void dropNumbers() noexcept;
  // The bytes of value i, which must exist.
  std::string_view cell(std::size_t i) const noexcept { return cells()[i]; }
  // Makes room for n more offsets, growing as the byte buffer does.
  void reserveMoreCells(std::size_t n);
  // Records that a value of n bytes was appended to bytes.
  void pushEnd(std::size_t n);
  // Whether value i, which must exist, is present; valid while validBits is not empty.
  bool presentAt(std::size_t i) const noexcept {
    return ((validBits[i / 64] >> (i % 64)) & 1) != 0;
  }
  // Creates the bitmap with the first `present` values marked present, holding room for
  // as many values as the offsets do.
  // REQUIRES: validBits is empty
  void startBitmap(std::size_t present);
  // Grows the bitmap to the values from `from` on, which the offsets already hold, marking
  // value from + k present when present(k) says so, creating the bitmap first if needed.
  template <typename Present>
  void appendBits(std::size_t from, std::size_t count, Present present);
  // Drops the bitmap when no bit below getSize() is clear.
  void dropBitmapIfFull() noexcept;

  // Written by a const reader while pendingTexts is set (writeTexts), else only by changes.
  mutable detail::ByteBuffer bytes;
  mutable detail::WordBuffer offsets;
  std::vector<std::uint64_t> validBits;
  std::string name;
  std::string type;
  bool key = false;
  const reldb::NumberCodec* numberCodec = nullptr;
  std::vector<std::uint64_t> words;
  mutable detail::ClearOnce pendingTexts;
};
