#include "storage/Attribute.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>

namespace {

constexpr std::size_t kWordBits = 64;

// The words of a bitmap over n values.
constexpr std::size_t wordsFor(std::size_t n) noexcept { return (n + kWordBits - 1) / kWordBits; }

// The n lowest bits of a word. REQUIRES: n < 64
constexpr std::uint64_t lowBits(std::size_t n) noexcept { return (std::uint64_t{1} << n) - 1; }

bool bitAt(const std::vector<std::uint64_t>& words, std::size_t i) noexcept {
  return ((words[i / kWordBits] >> (i % kWordBits)) & 1) != 0;
}

void assignBit(std::vector<std::uint64_t>& words, std::size_t i, bool set) noexcept {
  const std::uint64_t bit = std::uint64_t{1} << (i % kWordBits);
  if (set) {
    words[i / kWordBits] |= bit;
  } else {
    words[i / kWordBits] &= ~bit;
  }
}

// Cuts a bitmap to n values, clearing the bits from n on.
void truncateBits(std::vector<std::uint64_t>& words, std::size_t n) {
  words.resize(wordsFor(n));
  if (n % kWordBits != 0) words.back() &= lowBits(n % kWordBits);
}

}  // namespace

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

Attribute::Attribute(const Attribute& other)
    : name(other.name), type(other.type), key(other.key), numberCodec(other.numberCodec) {
  (void)other.cells();  // writes pending texts, so that the bytes copied stay put
  bytes = other.bytes;
  offsets = other.offsets;
  validBits = other.validBits;
  words = other.words;
}

Attribute& Attribute::operator=(const Attribute& other) {
  if (this != &other) *this = Attribute(other);
  return *this;
}

void Attribute::writeTexts() const noexcept {
  // One lock for all columns: texts are written once per column, and a reader that finds
  // them written never takes it.
  static std::mutex writing;
  const std::lock_guard<std::mutex> lock(writing);
  if (!pendingTexts.isSet()) return;
  const std::size_t count = words.size();
  offsets.reserve(count + 1);
  offsets.push_back(0);
  bytes.reserve(count * 8);
  char text[reldb::NumberCodec::kMaxText];
  for (std::size_t i = 0; i < count; ++i) {
    if (validBits.empty() || presentAt(i)) {
      const std::size_t length = numberCodec->write(words[i], text);
      bytes.append(text, length);
    }
    offsets.push_back(bytes.size());
  }
  pendingTexts.set(false);
}

bool Attribute::keepNumbers(const reldb::NumberCodec& codec) {
  if (numberCodec == &codec) return true;
  const reldb::CellView all = cells();
  std::vector<std::uint64_t> read(all.size(), 0);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all.isNull(i) && !codec.read(all[i], read[i])) return false;
  }
  numberCodec = &codec;
  words = std::move(read);
  return true;
}

Attribute Attribute::ofNumbers(std::string name, std::string type, bool key,
                               const reldb::NumberCodec& codec, std::vector<std::uint64_t> words,
                               const std::vector<unsigned char>& nulls) {
  assert(nulls.empty() || nulls.size() == words.size());
  Attribute column(std::move(name), std::move(type), key);
  column.numberCodec = &codec;
  column.words = std::move(words);
  if (std::any_of(nulls.begin(), nulls.end(), [](unsigned char n) { return n != 0; })) {
    column.validBits.assign(wordsFor(nulls.size()), 0);
    for (std::size_t i = 0; i < nulls.size(); ++i) {
      if (nulls[i] == 0) assignBit(column.validBits, i, true);
    }
  }
  column.pendingTexts.set(!column.words.empty());
  return column;
}

template <typename RowOf>
void Attribute::appendWords(const Attribute& other, std::size_t count, RowOf rowOf) {
  if (other.numberCodec != numberCodec) {
    const reldb::CellView source = other.cells();
    for (std::size_t k = 0; k < count && numberCodec; ++k) {
      const std::size_t row = rowOf(k);
      if (source.isNull(row)) {
        words.push_back(0);
      } else {
        appendWord(source[row]);
      }
    }
    return;
  }
  // Room first: other may be this column, whose words then stay where they are.
  if (words.size() + count > words.capacity()) {
    words.reserve(std::max(words.size() + count, words.capacity() + words.capacity() / 2));
  }
  for (std::size_t k = 0; k < count; ++k) words.push_back(other.words[rowOf(k)]);
}

void Attribute::appendWord(std::string_view value) {
  std::uint64_t word = 0;
  if (numberCodec->read(value, word)) {
    words.push_back(word);
  } else {
    dropNumbers();
  }
}

void Attribute::dropNumbers() noexcept {
  numberCodec = nullptr;
  words = {};
}

void Attribute::reserveMoreCells(std::size_t n) {
  const std::size_t needed = std::max<std::size_t>(offsets.size(), 1) + n;
  // As the byte buffer grows, to bound the spare room alike.
  if (needed > offsets.capacity()) {
    constexpr std::size_t kWidth = sizeof(std::uint64_t);
    offsets.reserve(detail::grownCapacity(offsets.capacity() * kWidth, needed * kWidth) / kWidth);
    if (!validBits.empty()) validBits.reserve(wordsFor(offsets.capacity() - 1));
  }
  if (offsets.empty()) offsets.push_back(0);
}

void Attribute::startBitmap(std::size_t present) {
  assert(validBits.empty());
  validBits.reserve(wordsFor(std::max<std::size_t>(offsets.capacity(), 1) - 1));
  validBits.assign(wordsFor(present), ~std::uint64_t{0});
  truncateBits(validBits, present);
}

template <typename Present>
void Attribute::appendBits(std::size_t from, std::size_t count, Present present) {
  if (validBits.empty()) startBitmap(from);
  // Growing keeps the words below from: present may read them when other is this column.
  validBits.resize(wordsFor(from + count), 0);
  for (std::size_t k = 0; k < count; ++k) {
    if (present(k)) assignBit(validBits, from + k, true);
  }
}

void Attribute::dropBitmapIfFull() noexcept {
  const std::size_t count = valueCount();
  const std::size_t full = count / kWordBits;
  for (std::size_t w = 0; w < full; ++w) {
    if (validBits[w] != ~std::uint64_t{0}) return;
  }
  if (count % kWordBits != 0 && validBits[full] != lowBits(count % kWordBits)) return;
  validBits = {};
}

void Attribute::pushEnd(std::size_t n) {
  reserveMoreCells(1);
  offsets.push_back(offsets.back() + n);
}

void Attribute::addCell(std::string value) { appendCell(value); }

void Attribute::appendCell(std::string_view value) {
  if (numberCodec) [[unlikely]] {
    settleTexts();
    appendWord(value);
  }
  bytes.append(value.data(), value.size());
  pushEnd(value.size());
  if (!validBits.empty()) [[unlikely]] {
    const std::size_t at = offsets.size() - 2;
    if (at % kWordBits == 0) validBits.push_back(0);
    assignBit(validBits, at, true);
  }
}

void Attribute::appendNull() {
  if (numberCodec) {
    settleTexts();
    words.push_back(0);
  }
  pushEnd(0);
  const std::size_t at = offsets.size() - 2;
  if (validBits.empty()) startBitmap(at);
  // A new word starts clear, and so does the bit past the end in an old one.
  if (at % kWordBits == 0) validBits.push_back(0);
}

void Attribute::appendCells(const Attribute& other) {
  settleTexts();
  const std::size_t count = other.cells().size();
  if (count == 0) return;
  if (numberCodec) appendWords(other, count, [](std::size_t k) { return k; });
  const std::size_t from = cells().size();
  const std::size_t added = other.bytes.size();
  const std::uint64_t base = bytes.size();
  // Room first, so that reading other, which may be this column, reads stable memory.
  bytes.reserveMore(added);
  reserveMoreCells(count);
  bytes.appendWithinCapacity(other.bytes.data(), added);
  for (std::size_t i = 1; i <= count; ++i) offsets.push_back(base + other.offsets[i]);
  // Either bitmap means a NULL, which the result keeps.
  if (validBits.empty() && other.validBits.empty()) return;
  const bool otherHasBits = !other.validBits.empty();
  appendBits(from, count, [&](std::size_t k) { return !otherHasBits || other.presentAt(k); });
}

void Attribute::appendCells(const Attribute& other, const std::vector<std::size_t>& rows) {
  settleTexts();
  if (rows.empty()) return;
  if (numberCodec) appendWords(other, rows.size(), [&](std::size_t k) { return rows[k]; });
  const reldb::CellView source = other.cells();
  std::size_t added = 0;
  for (const std::size_t row : rows) {
    assert(row < source.size());
    added += source[row].size();
  }
  bytes.reserveMore(added);
  reserveMoreCells(rows.size());
  const std::size_t from = cells().size();
  // Read other after the room is made: when other is this column its bytes have moved.
  const reldb::CellView moved = other.cells();
  for (const std::size_t row : rows) {
    const std::string_view value = moved[row];
    bytes.appendWithinCapacity(value.data(), value.size());
    offsets.push_back(bytes.size());
  }
  if (other.validBits.empty()) {
    if (validBits.empty()) return;
    appendBits(from, rows.size(), [](std::size_t) { return true; });
    return;
  }
  // Without a bitmap of its own, this column needs one only if a NULL is among rows.
  if (validBits.empty() && std::all_of(rows.begin(), rows.end(),
                                       [&](std::size_t row) { return other.presentAt(row); })) {
    return;
  }
  appendBits(from, rows.size(), [&](std::size_t k) { return other.presentAt(rows[k]); });
}

Attribute Attribute::shape() const {
  Attribute result(name, type, key);
  result.numberCodec = numberCodec;
  return result;
}

Attribute Attribute::gather(const std::vector<std::size_t>& rows) const {
  if (numberCodec) {
    // The words say it all: the texts wait until a reader asks for them.
    std::vector<std::uint64_t> picked(rows.size());
    std::vector<unsigned char> nulls(validBits.empty() ? 0 : rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      assert(rows[k] < words.size());
      picked[k] = words[rows[k]];
      if (!nulls.empty()) nulls[k] = presentAt(rows[k]) ? 0 : 1;
    }
    return ofNumbers(name, type, key, *numberCodec, std::move(picked), nulls);
  }
  Attribute result = shape();
  result.appendCells(*this, rows);
  return result;
}

Attribute Attribute::assembled(const std::vector<Slice>& slices, const EachIndex& each) const {
  // Listed rows are read a chunk at a time; 256 rows measured best for a sort's permutations.
  constexpr std::size_t kChunk = 256;
  Attribute result = shape();
  const auto rowOf = [](const Slice& slice, std::size_t k) {
    return slice.rows ? slice.rows[k] : k;
  };
  const bool sameCodec = std::all_of(slices.begin(), slices.end(), [&](const Slice& slice) {
    return slice.source->numberCodec == numberCodec;
  });
  if (!sameCodec) {
    // Words read from texts, or texts from words: value by value, as appendCells does.
    for (const Slice& slice : slices) {
      std::vector<std::size_t> rows(slice.last - slice.first);
      for (std::size_t k = slice.first; k < slice.last; ++k)
        rows[k - slice.first] = rowOf(slice, k);
      result.appendCells(*slice.source, rows);
    }
    return result;
  }
  std::vector<std::size_t> starts(slices.size() + 1, 0);
  for (std::size_t i = 0; i < slices.size(); ++i) {
    starts[i + 1] = starts[i] + (slices[i].last - slices[i].first);
  }
  const std::size_t total = starts.back();
  if (total == 0) return result;
  if (numberCodec) {
    result.words.resize(total);
    each(slices.size(), [&](std::size_t i) {
      const Slice& slice = slices[i];
      std::uint64_t* out = result.words.data() + starts[i];
      for (std::size_t k = slice.first; k < slice.last; ++k) {
        *out++ = slice.source->words[rowOf(slice, k)];
      }
    });
    result.pendingTexts.set(true);
  } else {
    std::vector<std::uint64_t> byteStarts(slices.size() + 1, 0);
    each(slices.size(), [&](std::size_t i) {
      const Slice& slice = slices[i];
      if (slice.first == slice.last) return;
      const std::uint64_t* offsets = slice.source->offsets.data();
      std::uint64_t size = 0;
      if (!slice.rows) {
        size = offsets[slice.last] - offsets[slice.first];
      } else {
        // Rows far apart: each chunk's places asked for before they are read.
        const reldb::CellView cells = slice.source->cells();
        for (std::size_t begin = slice.first; begin < slice.last; begin += kChunk) {
          const std::size_t end = std::min(slice.last, begin + kChunk);
          for (std::size_t k = begin; k < end; ++k) cells.prefetchPlace(slice.rows[k]);
          for (std::size_t k = begin; k < end; ++k) {
            size += offsets[slice.rows[k] + 1] - offsets[slice.rows[k]];
          }
        }
      }
      byteStarts[i + 1] = size;
    });
    for (std::size_t i = 0; i < slices.size(); ++i) byteStarts[i + 1] += byteStarts[i];
    result.bytes.reserve(byteStarts.back());
    char* const bytes = result.bytes.extendWithinCapacity(byteStarts.back());
    result.offsets.resize(total + 1);
    result.offsets[0] = 0;
    each(slices.size(), [&](std::size_t i) {
      const Slice& slice = slices[i];
      if (slice.first == slice.last) return;
      const reldb::CellView cells = slice.source->cells();
      const std::uint64_t* from = slice.source->offsets.data();
      std::uint64_t* ends = result.offsets.data() + starts[i] + 1;
      std::uint64_t at = byteStarts[i];
      if (!slice.rows) {
        const std::uint64_t base = from[slice.first];
        if (const std::uint64_t size = byteStarts[i + 1] - at; size > 0) {
          std::memcpy(bytes + at, slice.source->bytes.data() + base, size);
        }
        for (std::size_t k = slice.first; k < slice.last; ++k) *ends++ = at + from[k + 1] - base;
        return;
      }
      // Rows far apart (a permutation) keep the hardware from guessing the next read, and
      // copies of varied lengths mispredict branches, which keeps those misses from
      // overlapping: each chunk's places, then its bytes, are prefetched before it is copied.
      for (std::size_t begin = slice.first; begin < slice.last; begin += kChunk) {
        const std::size_t end = std::min(slice.last, begin + kChunk);
        for (std::size_t k = begin; k < end; ++k) cells.prefetchPlace(slice.rows[k]);
        for (std::size_t k = begin; k < end; ++k) cells.prefetchBytes(slice.rows[k]);
        for (std::size_t k = begin; k < end; ++k) {
          const std::string_view value = cells[slice.rows[k]];
          if (!value.empty()) std::memcpy(bytes + at, value.data(), value.size());
          at += value.size();
          *ends++ = at;
        }
      }
    });
  }
  if (std::any_of(slices.begin(), slices.end(),
                  [](const Slice& slice) { return slice.source->hasNulls(); })) {
    result.validBits.assign(wordsFor(total), 0);
    bool anyNull = false;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const Slice& slice = slices[i];
      const Attribute& source = *slice.source;
      for (std::size_t k = slice.first; k < slice.last; ++k) {
        const bool present = !source.hasNulls() || source.presentAt(rowOf(slice, k));
        anyNull = anyNull || !present;
        if (present) assignBit(result.validBits, starts[i] + k - slice.first, true);
      }
    }
    if (!anyNull) result.validBits = {};
  }
  return result;
}

namespace {

// Keeps the cells whose rows forEachKept hands to its callback, in ascending order, moving their
// bytes forward in place. When row comes, the entries row and row + 1 are still the original
// offsets: only entries up to the kept count, which is at most row, have been rewritten, and
// entry row only when every earlier cell was kept, with the value it had. The validity bits
// move alike: bit row is read before bit kept, at most row, is written. They end cut to the
// kept count, or dropped when no NULL was kept.
template <typename ForEachKept>
void keepInPlace(detail::ByteBuffer& bytes, detail::WordBuffer& offsets,
                 std::vector<std::uint64_t>& validBits, ForEachKept forEachKept) {
  const bool hasCells = offsets.size() > 1;
  std::size_t kept = 0;
  std::uint64_t at = 0;  // where the next kept value goes
  const auto keepCell = [&](std::size_t row) {
    const std::uint64_t start = offsets[row];
    const std::uint64_t end = offsets[row + 1];
    if (at != start) std::memmove(bytes.data() + at, bytes.data() + start, end - start);
    at += end - start;
    offsets[++kept] = at;
  };
  if (validBits.empty()) {
    forEachKept(keepCell);
  } else {
    bool keptNull = false;
    forEachKept([&](std::size_t row) {
      const bool present = bitAt(validBits, row);
      keptNull = keptNull || !present;
      assignBit(validBits, kept, present);
      keepCell(row);
    });
    if (keptNull) {
      truncateBits(validBits, kept);
      if (validBits.size() < validBits.capacity() / 2) validBits.shrink_to_fit();
    } else {
      validBits = {};
    }
  }
  if (hasCells) offsets.resize(kept + 1);
  bytes.truncate(at);
  bytes.shrinkIfSparse();
  offsets.shrinkIfSparse();
}

}  // namespace

void Attribute::keepWhere(const std::vector<bool>& keep) {
  settleTexts();
  const std::size_t count = cells().size();
  assert(keep.size() == count);
  if (numberCodec) {
    std::size_t kept = 0;
    for (std::size_t row = 0; row < count; ++row) {
      if (keep[row]) words[kept++] = words[row];
    }
    words.resize(kept);
  }
  keepInPlace(bytes, offsets, validBits, [&](const auto& take) {
    for (std::size_t row = 0; row < count; ++row) {
      if (keep[row]) take(row);
    }
  });
}

void Attribute::keepRows(const std::vector<std::size_t>& rows) {
  settleTexts();
  [[maybe_unused]] const std::size_t count = cells().size();
  if (numberCodec) {
    for (std::size_t k = 0; k < rows.size(); ++k) words[k] = words[rows[k]];
    words.resize(rows.size());
  }
  keepInPlace(bytes, offsets, validBits, [&](const auto& take) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      assert(rows[k] < count && (k == 0 || rows[k] > rows[k - 1]));
      take(rows[k]);
    }
  });
}

void Attribute::setCells(const std::vector<std::size_t>& rows, std::string_view value) {
  settleTexts();
  if (rows.empty()) return;
  if (numberCodec) {
    std::uint64_t word = 0;
    if (numberCodec->read(value, word)) {
      for (const std::size_t row : rows) words[row] = word;
    } else {
      dropNumbers();
    }
  }
  const std::size_t count = cells().size();
  std::vector<bool> replaced(count, false);
  bool sameLength = true;
  for (const std::size_t row : rows) {
    assert(row < count);
    replaced[row] = true;
    sameLength = sameLength && cell(row).size() == value.size();
  }
  const std::string text(value);  // value may view this column's bytes
  if (!validBits.empty()) {
    for (const std::size_t row : rows) assignBit(validBits, row, true);
    dropBitmapIfFull();
  }
  if (sameLength) {
    for (const std::size_t row : rows) {
      if (!text.empty()) std::memcpy(bytes.data() + offsets[row], text.data(), text.size());
    }
    return;
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += replaced[i] ? text.size() : cell(i).size();
  detail::ByteBuffer rebuilt;
  rebuilt.reserve(total);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view next = replaced[i] ? std::string_view(text) : cell(i);
    rebuilt.appendWithinCapacity(next.data(), next.size());
    offsets[i] = rebuilt.size() - next.size();
  }
  offsets[count] = rebuilt.size();
  bytes = std::move(rebuilt);
}

void Attribute::setNull(const std::vector<std::size_t>& rows) {
  settleTexts();
  if (rows.empty()) return;
  if (numberCodec) {
    for (const std::size_t row : rows) words[row] = 0;
  }
  const std::size_t count = cells().size();
  if (validBits.empty()) startBitmap(count);
  std::size_t first = count;
  for (const std::size_t row : rows) {
    assert(row < count);
    assignBit(validBits, row, false);
    first = std::min(first, row);
  }
  // Cells before the first row keep their place; from there on, every present cell moves
  // forward over the bytes the new NULLs gave up. Entry i + 1 is read before it is rewritten.
  std::uint64_t at = offsets[first];
  std::uint64_t start = at;
  for (std::size_t i = first; i < count; ++i) {
    const std::uint64_t end = offsets[i + 1];
    offsets[i] = at;
    if (presentAt(i)) {
      if (at != start) std::memmove(bytes.data() + at, bytes.data() + start, end - start);
      at += end - start;
    }
    start = end;
  }
  offsets[count] = at;
  bytes.truncate(at);
  bytes.shrinkIfSparse();
}

void Attribute::removeCell(int index) {
  settleTexts();
  assert(index >= 0 && index < getSize());
  const std::size_t at = static_cast<std::size_t>(index);
  if (numberCodec) words.erase(words.begin() + index);
  const std::uint64_t start = offsets[at];
  const std::uint64_t end = offsets[at + 1];
  const std::size_t length = end - start;
  const std::size_t after = bytes.size() - end;
  if (after > 0) std::memmove(bytes.data() + start, bytes.data() + end, after);
  bytes.truncate(bytes.size() - length);
  offsets.erase(at + 1);
  for (std::size_t i = at + 1; i < offsets.size(); ++i) offsets[i] -= length;
  if (validBits.empty()) return;
  const bool removedNull = !presentAt(at);
  // Every bit above at moves one place down, the lowest of each word into the one before.
  const std::size_t word = at / kWordBits;
  const std::uint64_t below = lowBits(at % kWordBits);
  validBits[word] = (validBits[word] & below) | ((validBits[word] >> 1) & ~below);
  for (std::size_t w = word + 1; w < validBits.size(); ++w) {
    validBits[w - 1] |= validBits[w] << (kWordBits - 1);
    validBits[w] >>= 1;
  }
  truncateBits(validBits, offsets.size() - 1);
  if (removedNull) dropBitmapIfFull();
}

bool Attribute::isNull(int index) const noexcept {
  assert(index >= 0 && index < getSize());
  return !validBits.empty() && !presentAt(static_cast<std::size_t>(index));
}

std::size_t Attribute::nullCount() const noexcept {
  std::size_t present = 0;
  for (const std::uint64_t word : validBits)
    present += static_cast<std::size_t>(std::popcount(word));
  return validBits.empty() ? 0 : valueCount() - present;
}

std::string Attribute::operator[](int index) const {
  assert(index >= 0 && index < getSize());
  return std::string(cell(static_cast<std::size_t>(index)));
}

std::vector<std::string> Attribute::getValues() const& {
  const reldb::CellView all = cells();
  return std::vector<std::string>(all.begin(), all.end());
}

std::vector<std::string> Attribute::getValues() && {
  std::vector<std::string> values = std::as_const(*this).getValues();
  clearAllValues();
  return values;
}

void Attribute::reserve(int n) {
  if (n <= 0) return;
  settleTexts();
  offsets.reserve(static_cast<std::size_t>(n) + 1);
  if (numberCodec) words.reserve(static_cast<std::size_t>(n));
  if (!validBits.empty()) validBits.reserve(wordsFor(static_cast<std::size_t>(n)));
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string newName) { name = std::move(newName); }

std::string Attribute::getType() const { return type; }

void Attribute::setType(std::string newType) { type = std::move(newType); }

void Attribute::setKey(bool newKey) { key = newKey; }

bool Attribute::isKey() const { return key; }

void Attribute::display() const {
  static constexpr char kRule[] = "-------------\n";
  std::string out;
  out += kRule;
  out += name;
  out += '\n';
  out += type;
  out += "\n\n";
  const reldb::CellView all = cells();
  for (std::size_t i = 0; i < all.size(); ++i) {
    out += all.isNull(i) ? std::string_view("NULL") : all[i];
    out += '\n';
  }
  out += kRule;
  std::cout << out;
}

void Attribute::clearAllValues() {
  bytes.release();
  offsets = {};
  validBits = {};
  words = {};
  pendingTexts.set(false);
}
