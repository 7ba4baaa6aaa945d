#include "storage/Attribute.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iostream>
#include <utility>

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

void Attribute::reserveMoreCells(std::size_t n) {
  const std::size_t needed = std::max<std::size_t>(offsets.size(), 1) + n;
  // As the byte buffer grows, to bound the spare room alike.
  if (needed > offsets.capacity()) {
    constexpr std::size_t kWidth = sizeof(std::uint64_t);
    offsets.reserve(detail::grownCapacity(offsets.capacity() * kWidth, needed * kWidth) / kWidth);
  }
  if (offsets.empty()) offsets.push_back(0);
}

void Attribute::pushEnd(std::size_t n) {
  reserveMoreCells(1);
  offsets.push_back(offsets.back() + n);
}

void Attribute::addCell(std::string value) { appendCell(value); }

void Attribute::appendCell(std::string_view value) {
  bytes.append(value.data(), value.size());
  pushEnd(value.size());
}

void Attribute::appendCells(const Attribute& other) {
  const std::size_t count = other.cells().size();
  if (count == 0) return;
  const std::size_t added = other.bytes.size();
  const std::uint64_t base = bytes.size();
  // Room first, so that reading other, which may be this column, reads stable memory.
  bytes.reserveMore(added);
  reserveMoreCells(count);
  bytes.appendWithinCapacity(other.bytes.data(), added);
  for (std::size_t i = 1; i <= count; ++i) offsets.push_back(base + other.offsets[i]);
}

void Attribute::appendCells(const Attribute& other, const std::vector<std::size_t>& rows) {
  if (rows.empty()) return;
  const reldb::CellView source = other.cells();
  std::size_t added = 0;
  for (const std::size_t row : rows) {
    assert(row < source.size());
    added += source[row].size();
  }
  bytes.reserveMore(added);
  reserveMoreCells(rows.size());
  // Read other after the room is made: when other is this column its bytes have moved.
  const reldb::CellView moved = other.cells();
  for (const std::size_t row : rows) {
    const std::string_view value = moved[row];
    bytes.appendWithinCapacity(value.data(), value.size());
    offsets.push_back(bytes.size());
  }
}

Attribute Attribute::gather(const std::vector<std::size_t>& rows) const {
  Attribute result(name, type, key);
  result.appendCells(*this, rows);
  return result;
}

namespace {

// Keeps the cells whose rows forEachKept hands to its callback, in ascending order, moving their
// bytes forward in place. When row comes, the entries row and row + 1 are still the original
// offsets: only entries up to the kept count, which is at most row, have been rewritten, and
// entry row only when every earlier cell was kept, with the value it had.
template <typename ForEachKept>
void keepInPlace(detail::ByteBuffer& bytes, std::vector<std::uint64_t>& offsets,
                 ForEachKept forEachKept) {
  const bool hasCells = offsets.size() > 1;
  std::size_t kept = 0;
  std::uint64_t at = 0;  // where the next kept value goes
  forEachKept([&](std::size_t row) {
    const std::uint64_t start = offsets[row];
    const std::uint64_t end = offsets[row + 1];
    if (at != start) std::memmove(bytes.data() + at, bytes.data() + start, end - start);
    at += end - start;
    offsets[++kept] = at;
  });
  if (hasCells) offsets.resize(kept + 1);
  bytes.truncate(at);
  bytes.shrinkIfSparse();
  if (offsets.size() < offsets.capacity() / 2) offsets.shrink_to_fit();
}

}  // namespace

void Attribute::keepWhere(const std::vector<bool>& keep) {
  const std::size_t count = cells().size();
  assert(keep.size() == count);
  keepInPlace(bytes, offsets, [&](const auto& take) {
    for (std::size_t row = 0; row < count; ++row) {
      if (keep[row]) take(row);
    }
  });
}

void Attribute::keepRows(const std::vector<std::size_t>& rows) {
  [[maybe_unused]] const std::size_t count = cells().size();
  keepInPlace(bytes, offsets, [&](const auto& take) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      assert(rows[k] < count && (k == 0 || rows[k] > rows[k - 1]));
      take(rows[k]);
    }
  });
}

void Attribute::setCells(const std::vector<std::size_t>& rows, std::string_view value) {
  if (rows.empty()) return;
  const std::size_t count = cells().size();
  std::vector<bool> replaced(count, false);
  bool sameLength = true;
  for (const std::size_t row : rows) {
    assert(row < count);
    replaced[row] = true;
    sameLength = sameLength && cell(row).size() == value.size();
  }
  const std::string text(value);  // value may view this column's bytes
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

void Attribute::removeCell(int index) {
  assert(index >= 0 && index < getSize());
  const std::size_t at = static_cast<std::size_t>(index);
  const std::uint64_t start = offsets[at];
  const std::uint64_t end = offsets[at + 1];
  const std::size_t length = end - start;
  const std::size_t after = bytes.size() - end;
  if (after > 0) std::memmove(bytes.data() + start, bytes.data() + end, after);
  bytes.truncate(bytes.size() - length);
  offsets.erase(offsets.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  for (std::size_t i = at + 1; i < offsets.size(); ++i) offsets[i] -= length;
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
  if (n > 0) offsets.reserve(static_cast<std::size_t>(n) + 1);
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
  for (const std::string_view value : cells()) {
    out += value;
    out += '\n';
  }
  out += kRule;
  std::cout << out;
}

void Attribute::clearAllValues() {
  bytes.release();
  offsets = {};
}
