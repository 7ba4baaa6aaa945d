#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One column of a table: a name, a free type text, a key flag and the cell values in the
// order they were added. The type text and the key flag are stored and handed back, never
// interpreted. Intentionally copyable: copies are deep.
//
// Invariant: size == values.size() after every operation.
class Attribute {
 public:
  // Empty name and type, not a key, no values.
  Attribute();
  Attribute(std::string name, std::string type, bool key);

  // Appends a value at the end of the column.
  void addCell(std::string value);
  // Appends a copy of the bytes of value at the end of the column.
  void appendCell(std::string_view value);
  // Appends every value of other, in order. other may be this column.
  void appendCells(const Attribute& other);
  // Removes the value at index; later values move one place forward.
  // REQUIRES: 0 <= index < getSize()
  void removeCell(int index);
  // A copy of the value at index.
  // REQUIRES: 0 <= index < getSize()
  std::string operator[](int index) const;

  // A copy of all values, in order. The rvalue form hands the values over without copying.
  std::vector<std::string> getValues() const&;
  std::vector<std::string> getValues() &&;
  // Read-only view of the values, valid until the column changes: cells()[i] converts to
  // std::string_view and cells().size() is the value count. Bind it as
  // `const auto& cells = column.cells();` and read through std::string_view.
  const std::vector<std::string>& cells() const noexcept { return values; }

  // A column of the same name, type and key flag holding the values at rows, in that order
  // (a row may repeat).
  // REQUIRES: every row < getSize()
  Attribute gather(const std::vector<std::size_t>& rows) const;
  // Keeps the values whose keep flag is set, in order, and drops the others.
  // REQUIRES: keep.size() == getSize()
  void keepWhere(const std::vector<bool>& keep);
  // Sets the value at every one of rows to value.
  // REQUIRES: every row < getSize()
  void setCells(const std::vector<std::size_t>& rows, std::string_view value);
  // Makes room for n values in all without changing the column.
  void reserve(int n);

  std::string getName() const;
  void setName(std::string name);
  std::string getType() const;
  void setType(std::string type);
  void setKey(bool key);
  bool isKey() const;
  // The value count.
  int getSize() const;

  // Prints the column to standard output, framed by rules of 13 dashes:
  // rule, name, type, an empty line, every value on its own line, rule.
  void display() const;

  // Removes every value; name, type and key stay.
  void clearAllValues();

 private:
  std::vector<std::string> values;
  std::string name;
  std::string type;
  bool key = false;
  int size = 0;
};
