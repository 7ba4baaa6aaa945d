#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "storage/Relation.h"

// How SHOW prints a result.
namespace reldb::console {

enum class Mode { Table, Box, Csv, Tsv, Markdown, Json, Columns };

// "table", "box", "csv", "tsv", "markdown", "json", "columns".
std::optional<Mode> modeFromName(std::string_view name);
std::string_view modeName(Mode mode);
// The mode names, comma-separated, for messages.
std::string modeNames();

struct OutputSettings {
  bool headers = true;            // Csv and Tsv begin with a line of column names
  std::size_t maxRows = 0;        // Table and Box: not 0, at most this many rows are shown
  std::string nullText = "NULL";  // how Table, Box and Markdown show NULL
};

// Writes table to out in mode, in large buffered writes:
// - Table: a header of column names, a rule, one line per row with every cell padded to its
//   column's width in terminal cells (INTEGER and REAL columns aligned right, control
//   characters escaped, NULL shown as settings.nullText), then "N rows" ("1 row"). With more
//   rows than settings.maxRows (when not 0), the first and last of them, and between them a
//   line that says how many are hidden.
// - Box: the same inside lines drawn with Unicode box-drawing characters.
// - Csv: RFC 4180, a header line (unless settings.headers is off) also for an empty result,
//   lines ending with "\n"; NULL is an empty unquoted field and the empty text "".
// - Tsv: a header line (unless settings.headers is off), fields separated by tabs; a tab, line
//   end or backslash in a value is written "\t", "\n", "\r", "\\", and NULL "\N".
// - Markdown: a pipe table, INTEGER and REAL columns aligned right, NULL shown as
//   settings.nullText; '|' is written "\|" and a line end "<br>".
// - Json: an array of objects, one per row on its own line, keys in column order; INTEGER
//   and REAL values are numbers, NULL is null, others strings (bytes that are not UTF-8
//   become U+FFFD).
// - Columns: the engine's own display of the table, which writes to standard output; out is
//   flushed first.
// False when a stop was requested (see engine/Interrupt.h) before the end: what was written
// ends with a whole row.
bool writeTable(const Relation& table, Mode mode, std::FILE* out,
                const OutputSettings& settings = {});

}  // namespace reldb::console
