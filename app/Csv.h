#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Types.h"
#include "storage/Relation.h"

// Comma-separated values as RFC 4180 describes them: a header row, fields quoted when they
// hold ',', '"' or a line end, quotes doubled inside quoted fields. NULL is an empty field
// without quotes; the empty text is written "", so that the two stay apart.
namespace reldb::console {

// A field of a record after the header: nothing for NULL.
using CsvField = std::optional<std::string>;

// Appends field to out, quoted when it needs to be; the empty text is written "".
void appendCsvField(std::string& out, std::string_view field);

// The header line of table: its column names, ending with "\n".
void appendCsvHeader(std::string& out, const Relation& table);
// The row at index row of table as one line ending with "\n", a NULL as an empty unquoted
// field.
void appendCsvRow(std::string& out, const Relation& table, std::size_t row);

// The header line and one line per row of table.
std::string csvText(const Relation& table);

// The type of a new table's column from its fields, field column of each of rows: INTEGER
// when every value that is not NULL is an integer, REAL when every one is a number (integers
// included), else VARCHAR as wide as the longest value, at least 1; VARCHAR(1) when every
// value is NULL. With text, VARCHAR whatever the values.
// REQUIRES: every row has more than column fields
ColumnType inferredType(const std::vector<std::vector<CsvField>>& rows, std::size_t column,
                        bool text = false);

// inferredType's judgement made one field at a time.
class TypeGuess {
 public:
  explicit TypeGuess(bool text = false) : integer_(!text), real_(!text) {}
  void add(const CsvField& field);
  // Takes in later's fields, which follow this guess's: the guess of all of them. Every text
  // that reads as an integer reads as a real too, so that the guess is the same in any order.
  void merge(const TypeGuess& later);
  ColumnType type() const;

 private:
  bool integer_;
  bool real_;
  bool any_ = false;
  std::size_t width_ = 1;
};

struct CsvFailure {
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based, in characters
  std::string message;
};

// The records of a CSV text; no header for an empty text. A leading UTF-8 byte order mark is
// ignored; "\r\n" and "\n" both end a record. An unquoted empty field is NULL and "" the empty
// text. Blank lines are skipped, except after the header of a file with one column: there a blank
// line is a record whose one field is NULL, which is how such a row is written.
struct CsvRecords {
  std::vector<std::string> header;          // the first record ("" for an empty field)
  std::vector<std::vector<CsvField>> rows;  // the records after it
  std::optional<CsvFailure> failure;        // when set, the text is malformed and rows are partial
};

// Reads data with libcsv in strict mode: a quote inside an unquoted field, text after a
// closing quote, or a quoted field left open is a failure naming its line and column. Without
// header, the first record is a row too, and the header names the columns c1, c2, ...
CsvRecords parseCsv(std::string_view data, bool header = true);

// The 1-based line where each record of data begins, the header's first (for messages about
// a row; slower than parseCsv).
std::vector<std::size_t> csvRecordLines(std::string_view data, bool header = true);

// Reads the CSV file at path as parseCsv reads a text, a block at a time, handing each row
// after the header to sink as it is read, so that the file is never held whole. Gives the
// header; nothing when the file cannot be read or is malformed (parseCsv then says where).
// With more than one thread at hand, the blocks are parsed side by side, in pieces cut where a
// record may end; sink still takes every row on the calling thread, in file order, and the
// rows it takes before a failure are the same.
std::optional<std::vector<std::string>> streamCsv(
    const std::string& path, bool header, const std::function<void(std::vector<CsvField>&&)>& sink);

// What a new table's import learns of the rows of a CSV file: their number, the first row's
// width, whether some row has another (then rows and guesses tell nothing), and each column's
// type guess.
struct CsvShape {
  std::vector<std::string> header;
  std::size_t rows = 0;
  std::optional<std::size_t> width;
  bool ragged = false;
  std::vector<TypeGuess> guesses;
};

// Reads the CSV file at path as streamCsv does, learning the shape of its rows, TypeGuess(text)
// for each column; with more than one thread at hand each piece's rows are learnt on the thread
// that parsed them. Nothing when the file cannot be read or is malformed.
std::optional<CsvShape> learnCsv(const std::string& path, bool header, bool text);

// Names for a new table's columns from a header: each field made a name, characters that
// cannot be in one becoming '_', a leading digit or a keyword getting a '_' before it, an
// empty field named c1, c2, ... by its place, and a repeat getting _2, _3, ...
std::vector<std::string> columnNames(const std::vector<std::string>& header);

// The 1-based column, in characters, where field number field (0-based) of the record that
// starts line begins.
std::size_t fieldColumn(std::string_view line, std::size_t field);

}  // namespace reldb::console
