#include "app/Output.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/Csv.h"
#include "app/Display.h"
#include "engine/Interrupt.h"
#include "engine/Types.h"
#include "query/ServerStatement.h"
#include "query/Session.h"

namespace reldb::console {
namespace {

constexpr Mode kModes[] = {Mode::Table,    Mode::Box,  Mode::Csv,    Mode::Tsv,
                           Mode::Markdown, Mode::Json, Mode::Columns};

// Collects output and hands it to the stream in large pieces.
class Buffer {
 public:
  explicit Buffer(std::FILE* out) : out_(out) { text_.reserve(kChunk + 4096); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { flush(); }

  std::string& text() { return text_; }
  // Thrown by rowDone once a stop is requested.
  struct Stopped {};
  // Call after each row.
  void rowDone() {
    if (text_.size() < kChunk) return;
    flush();
    if (interruptRequested()) throw Stopped{};
  }
  void flush() {
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), out_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  std::FILE* out_;
  std::string text_;
};

std::string_view cell(const Attribute& column, std::size_t row) {
  const auto& cells = column.cells();
  return row < cells.size() ? std::string_view(cells[row]) : std::string_view();
}

bool isNull(const Attribute& column, std::size_t row) {
  const auto& cells = column.cells();
  return row < cells.size() && cells.isNull(row);
}

// INTEGER or REAL; nothing for other columns.
std::optional<ColumnType> numberType(const Attribute& column) {
  const std::optional<ColumnType> type = parseType(column.getType());
  return type && type->isNumber() ? type : std::nullopt;
}

std::size_t rowCount(const Relation& table) {
  return table.columns().empty() ? 0 : static_cast<std::size_t>(table.rowCount());
}

void appendPadding(std::string& out, std::size_t cells) { out.append(cells, ' '); }

// A cell padded to width, on the right (or on the left when alignRight).
void appendPadded(std::string& out, std::string_view text, std::size_t textWidth, std::size_t width,
                  bool alignRight, bool last) {
  const std::size_t padding = width > textWidth ? width - textWidth : 0;
  if (alignRight) appendPadding(out, padding);
  out.append(text);
  if (!alignRight && !last) appendPadding(out, padding);
}

// The look of a padded table: what stands before, between and after the cells of a line, and
// the rules drawn above the header, below it and below the rows (a rule that is nothing is
// left out). A rule is drawn from its left end, the piece for each column (as wide as the
// column with the blanks around it), the joint between columns, and its right end.
struct Rule {
  std::string_view left, piece, joint, right;
  bool none() const { return piece.empty(); }
};
struct GridStyle {
  std::string_view before, separator, after;
  Rule top, middle, bottom;
  bool numbersRight = true;   // a markdown rule marks them with ':'
  bool markdownRule = false;  // the rule under the header says how columns align
};

void appendRule(std::string& out, const Rule& rule, const std::vector<std::size_t>& widths,
                std::size_t blanks) {
  if (rule.none()) return;
  out.append(rule.left);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) out.append(rule.joint);
    for (std::size_t i = 0; i < widths[c] + blanks; ++i) out.append(rule.piece);
  }
  out.append(rule.right);
  out += '\n';
}

// The rows a grid shows: all of them, or with maxRows (not 0) and more rows than that, the
// first and the last half of maxRows and the count of those between.
struct Shown {
  std::vector<std::size_t> rows;
  std::size_t hiddenAfter = 0;  // how many of rows come before the hidden ones
  std::size_t hidden = 0;
};

Shown shownRows(std::size_t rows, std::size_t maxRows) {
  Shown shown;
  if (maxRows == 0 || rows <= maxRows) {
    shown.rows.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) shown.rows[r] = r;
    shown.hiddenAfter = rows;
    return shown;
  }
  const std::size_t last = maxRows / 2;
  const std::size_t first = maxRows - last;
  for (std::size_t r = 0; r < first; ++r) shown.rows.push_back(r);
  for (std::size_t r = rows - last; r < rows; ++r) shown.rows.push_back(r);
  shown.hiddenAfter = first;
  shown.hidden = rows - maxRows;
  return shown;
}

// Prints the header, rules and rows of a padded table. A NULL is shown as settings' text for
// it, any other cell as shownText gives it; the widths are those of the rows shown.
template <typename ShownText>
void writeGrid(const Relation& table, Buffer& buffer, const GridStyle& style,
               const OutputSettings& settings, ShownText shownText) {
  const std::vector<Attribute>& columns = table.columns();
  const Shown shown = shownRows(rowCount(table), settings.maxRows);
  std::vector<std::string> headers;
  std::vector<std::size_t> widths;
  std::vector<bool> right;
  for (const Attribute& column : columns) {
    headers.push_back(shownText(column.getName()));
    widths.push_back(cellWidth(headers.back()));
    right.push_back(numberType(column).has_value());
  }
  const std::string nullText = shownText(settings.nullText);
  // Cells that need escaping are shown escaped; the widths are measured once.
  const auto shownCell = [&](const Attribute& column, std::size_t row) {
    return isNull(column, row) ? nullText : shownText(cell(column, row));
  };
  std::vector<std::vector<std::size_t>> cellWidths(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    cellWidths[c].resize(shown.rows.size());
    for (std::size_t i = 0; i < shown.rows.size(); ++i) {
      if (i % 4096 == 0 && interruptRequested()) throw Buffer::Stopped{};
      const std::size_t width = cellWidth(shownCell(columns[c], shown.rows[i]));
      cellWidths[c][i] = width;
      widths[c] = std::max(widths[c], width);
    }
  }
  std::string& out = buffer.text();
  const auto line = [&](auto textOf, auto widthOf) {
    out.append(style.before);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out.append(style.separator);
      appendPadded(out, textOf(c), widthOf(c), widths[c], right[c] && style.numbersRight,
                   style.after.empty() && c + 1 == columns.size());
    }
    out.append(style.after);
    out += '\n';
  };
  // The blanks the separators put on either side of a cell, which the rules span too.
  const std::size_t blanks = style.before.empty() ? 0 : 2;
  appendRule(out, style.top, widths, blanks);
  line([&](std::size_t c) -> std::string_view { return headers[c]; },
       [&](std::size_t c) { return cellWidth(headers[c]); });
  if (style.markdownRule) {
    out += '|';
    for (std::size_t c = 0; c < widths.size(); ++c) {
      const std::size_t dashes = std::max<std::size_t>(widths[c], 3);
      out += right[c] ? std::string(dashes + 1, '-') + ':' : std::string(dashes + 2, '-');
      out += '|';
    }
    out += '\n';
  } else {
    appendRule(out, style.middle, widths, blanks);
  }
  for (std::size_t i = 0; i < shown.rows.size(); ++i) {
    if (i == shown.hiddenAfter && shown.hidden > 0) {
      out += "... " + query::rowsText(static_cast<std::int64_t>(shown.hidden)) +
             " hidden (.maxrows 0 shows all) ...\n";
    }
    std::vector<std::string> texts(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
      texts[c] = shownCell(columns[c], shown.rows[i]);
    line([&](std::size_t c) -> std::string_view { return texts[c]; },
         [&](std::size_t c) { return cellWidths[c][i]; });
    buffer.rowDone();
  }
  appendRule(out, style.bottom, widths, blanks);
}

std::string tableText(std::string_view text) {
  return isPrintable(text) ? std::string(text) : escaped(text);
}

std::string markdownText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return tableText(out);
}

void writeTableMode(const Relation& table, Buffer& buffer, const OutputSettings& settings) {
  GridStyle style{"", " | ", "", {}, {"", "-", "-+-", ""}, {}};
  writeGrid(table, buffer, style, settings, tableText);
  buffer.text() += query::rowsText(static_cast<std::int64_t>(rowCount(table))) + "\n";
}

void writeBox(const Relation& table, Buffer& buffer, const OutputSettings& settings) {
  GridStyle style{
      "│ ", " │ ", " │", {"┌", "─", "┬", "┐"}, {"├", "─", "┼", "┤"}, {"└", "─", "┴", "┘"}};
  writeGrid(table, buffer, style, settings, tableText);
  buffer.text() += query::rowsText(static_cast<std::int64_t>(rowCount(table))) + "\n";
}

void writeMarkdown(const Relation& table, Buffer& buffer, const OutputSettings& settings) {
  GridStyle style{"| ", " | ", " |", {}, {}, {}};
  style.markdownRule = true;
  OutputSettings all = settings;
  all.maxRows = 0;
  writeGrid(table, buffer, style, all, markdownText);
}

void writeCsv(const Relation& table, Buffer& buffer, const OutputSettings& settings) {
  if (settings.headers) appendCsvHeader(buffer.text(), table);
  const std::size_t rows = rowCount(table);
  for (std::size_t r = 0; r < rows; ++r) {
    appendCsvRow(buffer.text(), table, r);
    buffer.rowDone();
  }
}

void writeTsv(const Relation& table, Buffer& buffer, const OutputSettings& settings) {
  const std::vector<Attribute>& columns = table.columns();
  std::string& out = buffer.text();
  if (settings.headers) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out += '\t';
      query::appendCopyEscaped(out, columns[c].getName());
    }
    out += '\n';
  }
  const std::size_t rows = rowCount(table);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out += '\t';
      if (isNull(columns[c], r)) {
        out += "\\N";
      } else {
        query::appendCopyEscaped(out, cell(columns[c], r));
      }
    }
    out += '\n';
    buffer.rowDone();
  }
}

void appendJsonString(std::string& out, std::string_view text) {
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void writeJson(const Relation& table, Buffer& buffer) {
  const std::vector<Attribute>& columns = table.columns();
  std::vector<std::optional<ColumnType>> numbers;
  std::vector<std::string> keys;
  for (const Attribute& column : columns) {
    numbers.push_back(numberType(column));
    keys.emplace_back();
    appendJsonString(keys.back(), column.getName());
    keys.back() += ':';
  }
  const std::size_t rows = rowCount(table);
  std::string& out = buffer.text();
  std::string scratch;
  out += rows == 0 ? "[" : "[\n";
  for (std::size_t r = 0; r < rows; ++r) {
    out += '{';
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) out += ',';
      out += keys[c];
      const std::string_view text = cell(columns[c], r);
      if (isNull(columns[c], r)) {
        out += "null";
        continue;
      }
      // The canonical text of an INTEGER or a REAL is a JSON number as it stands.
      const std::optional<std::string_view> number =
          numbers[c] ? admitted(*numbers[c], text, scratch) : std::nullopt;
      if (number) {
        out += *number;
      } else {
        appendJsonString(out, text);
      }
      scratch.clear();
    }
    out += r + 1 < rows ? "},\n" : "}\n";
    buffer.rowDone();
  }
  out += "]\n";
}

void write(const Relation& table, Mode mode, Buffer& buffer, const OutputSettings& settings) {
  switch (mode) {
    case Mode::Table:
      writeTableMode(table, buffer, settings);
      break;
    case Mode::Box:
      writeBox(table, buffer, settings);
      break;
    case Mode::Csv:
      writeCsv(table, buffer, settings);
      break;
    case Mode::Tsv:
      writeTsv(table, buffer, settings);
      break;
    case Mode::Markdown:
      writeMarkdown(table, buffer, settings);
      break;
    case Mode::Json:
      writeJson(table, buffer);
      break;
    case Mode::Columns:
      break;
  }
}

}  // namespace

std::optional<Mode> modeFromName(std::string_view name) {
  for (const Mode mode : kModes) {
    if (modeName(mode) == name) return mode;
  }
  return std::nullopt;
}

std::string_view modeName(Mode mode) {
  switch (mode) {
    case Mode::Table:
      return "table";
    case Mode::Box:
      return "box";
    case Mode::Csv:
      return "csv";
    case Mode::Tsv:
      return "tsv";
    case Mode::Markdown:
      return "markdown";
    case Mode::Json:
      return "json";
    case Mode::Columns:
      return "columns";
  }
  return "table";
}

std::string modeNames() {
  std::string names;
  for (const Mode mode : kModes) {
    if (!names.empty()) names += ", ";
    names += modeName(mode);
  }
  return names;
}

bool writeTable(const Relation& table, Mode mode, std::FILE* out, const OutputSettings& settings) {
  if (mode == Mode::Columns) {
    std::fflush(out);
    table.display();
    std::cout.flush();
    return true;
  }
  Buffer buffer(out);
  try {
    write(table, mode, buffer, settings);
  } catch (const Buffer::Stopped&) {
    return false;
  }
  return true;
}

}  // namespace reldb::console
