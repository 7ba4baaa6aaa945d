#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Relation.h"

// Comma-separated values as RFC 4180 describes them: a header row, fields quoted when they
// hold ',', '"' or a line end, quotes doubled inside quoted fields.
namespace reldb::console {

// Appends field to out, quoted when it needs to be. An empty field is written as "" when
// quoteEmpty, so that a one-column row of an empty value is not a blank line.
void appendCsvField(std::string& out, std::string_view field, bool quoteEmpty = false);

// The header line and one line per row of table, each ending with "\n".
std::string csvText(const Relation& table);

struct CsvFailure {
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based, in bytes
  std::string message;
};

// The records of a CSV text. Blank lines between records are skipped; a leading UTF-8 byte
// order mark is ignored; "\r\n" and "\n" both end a record.
struct CsvRecords {
  std::vector<std::string> header;             // the first record; empty for an empty text
  std::vector<std::vector<std::string>> rows;  // the records after it
  std::optional<CsvFailure> failure;  // when set, the text is malformed and rows are partial
};

// Reads data with libcsv in strict mode: a quote inside an unquoted field, text after a
// closing quote, or a quoted field left open is a failure naming its line and column.
CsvRecords parseCsv(std::string_view data);

// The 1-based line where each record of data begins, the header's first (for messages about
// a row; slower than parseCsv).
std::vector<std::size_t> csvRecordLines(std::string_view data);

}  // namespace reldb::console
