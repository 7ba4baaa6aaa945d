#include "storage/Attribute.h"

#include <cassert>
#include <iostream>
#include <utility>

Attribute::Attribute() = default;

Attribute::Attribute(std::string name, std::string type, bool key)
    : name(std::move(name)), type(std::move(type)), key(key) {}

void Attribute::addCell(std::string value) {
  values.push_back(std::move(value));
  ++size;
}

void Attribute::appendCell(std::string_view value) {
  values.emplace_back(value);
  ++size;
}

void Attribute::appendCells(const Attribute& other) {
  const std::size_t count = other.values.size();
  values.reserve(values.size() + count);
  for (std::size_t i = 0; i < count; ++i) values.push_back(other.values[i]);
  size = static_cast<int>(values.size());
}

Attribute Attribute::gather(const std::vector<std::size_t>& rows) const {
  Attribute result(name, type, key);
  result.values.reserve(rows.size());
  for (const std::size_t row : rows) {
    assert(row < values.size());
    result.values.push_back(values[row]);
  }
  result.size = static_cast<int>(result.values.size());
  return result;
}

void Attribute::keepWhere(const std::vector<bool>& keep) {
  assert(keep.size() == values.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) values[kept] = std::move(values[i]);
    ++kept;
  }
  values.resize(kept);
  size = static_cast<int>(kept);
}

void Attribute::setCells(const std::vector<std::size_t>& rows, std::string_view value) {
  for (const std::size_t row : rows) {
    assert(row < values.size());
    values[row].assign(value);
  }
}

void Attribute::removeCell(int index) {
  assert(index >= 0 && index < size);
  values.erase(values.begin() + index);
  --size;
}

std::string Attribute::operator[](int index) const {
  assert(index >= 0 && index < size);
  return values[static_cast<std::size_t>(index)];
}

std::vector<std::string> Attribute::getValues() const& { return values; }

std::vector<std::string> Attribute::getValues() && {
  size = 0;
  return std::move(values);
}

void Attribute::reserve(int n) {
  if (n > 0) values.reserve(static_cast<std::size_t>(n));
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string newName) { name = std::move(newName); }

std::string Attribute::getType() const { return type; }

void Attribute::setType(std::string newType) { type = std::move(newType); }

void Attribute::setKey(bool newKey) { key = newKey; }

bool Attribute::isKey() const { return key; }

int Attribute::getSize() const { return size; }

void Attribute::display() const {
  static constexpr char kRule[] = "-------------\n";
  std::string out;
  out += kRule;
  out += name;
  out += '\n';
  out += type;
  out += "\n\n";
  for (const std::string& value : values) {
    out += value;
    out += '\n';
  }
  out += kRule;
  std::cout << out;
}

void Attribute::clearAllValues() {
  values.clear();
  size = 0;
}
