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
