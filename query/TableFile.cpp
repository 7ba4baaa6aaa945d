#include "query/TableFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "engine/Execute.h"
#include "engine/Parallel.h"
#include "query/Ast.h"
#include "query/Failure.h"
#include "query/Parser.h"
#include "query/Rows.h"

namespace reldb::query {

std::string createStatement(const Relation& table) {
  std::string text = "CREATE TABLE " + table.getTableName() + " (";
  std::string key;
  bool first = true;
  for (const Attribute& column : table.columns()) {
    text += first ? " " : " , ";
    text += column.getName() + " " + column.getType();
    if (column.isKey()) key += (key.empty() ? " " : " , ") + column.getName();
    first = false;
  }
  text += " )";
  if (!key.empty()) text += " PRIMARY KEY (" + key + " )";
  text += " ;";
  return text;
}

namespace detail {

void appendQuoted(std::string& text, std::string_view value) {
  text += '"';
  for (const char c : value) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        text += c;
    }
  }
  text += '"';
}

namespace {

// How a table file writes NULL; every value is quoted, so the text "NULL" is "\"NULL\"".
constexpr std::string_view kNull = "NULL";

std::string rowsLine(std::size_t rows) { return "-- " + rowsText(static_cast<std::int64_t>(rows)); }

// The count of a line "-- N rows" or "-- N row", whichever N is (a file edited by hand may
// say "-- 1 rows"); nothing for another line.
std::optional<std::size_t> trailerCount(std::string_view line) {
  if (!line.starts_with("-- ")) return std::nullopt;
  line.remove_prefix(3);
  std::size_t count = 0;
  const auto [end, problem] = std::from_chars(line.data(), line.data() + line.size(), count);
  if (problem != std::errc() || end == line.data()) return std::nullopt;
  const std::string_view rest(end, static_cast<std::size_t>(line.data() + line.size() - end));
  if (rest != " rows" && rest != " row") return std::nullopt;
  return count;
}

// Reads the lines of rows as SAVE writes them, one after another, into columns.
class FastRows {
 public:
  FastRows(const std::string& prefix, const TableRules& rules) : prefix_(prefix), rules_(rules) {}

  // A line as SAVE writes it: the prefix, then each value quoted or the bare word NULL,
  // separated by " , ", then " ) ;". Gives false for anything else, and for a NULL in a
  // column that refuses it, having stored nothing.
  bool read(std::string_view line, std::vector<Attribute>& columns) {
    if (!line.starts_with(prefix_)) return false;
    std::size_t at = prefix_.size();
    values_.clear();
    ends_.clear();
    // Most rows hold no NULL: the flags are cleared only after a row that set one.
    if (anyNull_) nulls_.assign(columns.size(), 0);
    nulls_.resize(columns.size(), 0);
    anyNull_ = false;
    constexpr std::string_view kBetween = " , ";
    constexpr std::string_view kLast = " ) ;";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string_view separator = c + 1 < columns.size() ? kBetween : kLast;
      // A value is quoted, or the bare word NULL: one byte tells them apart.
      if (at < line.size() && line[at] != '"' && line.substr(at, kNull.size()) == kNull &&
          line.substr(at + kNull.size(), separator.size()) == separator) {
        if (rules_.types[c].notNull) return false;
        nulls_[c] = 1;
        anyNull_ = true;
        ends_.push_back(values_.size());
        at += kNull.size() + separator.size();
        continue;
      }
      if (at >= line.size() || line[at] != '"') return false;
      ++at;
      while (true) {
        if (at >= line.size()) return false;
        const char byte = line[at++];
        if (byte == '"') break;
        if (byte != '\\') {
          values_ += byte;
          continue;
        }
        if (at >= line.size()) return false;
        switch (line[at++]) {
          case '"':
            values_ += '"';
            break;
          case '\\':
            values_ += '\\';
            break;
          case 'n':
            values_ += '\n';
            break;
          case 't':
            values_ += '\t';
            break;
          case 'r':
            values_ += '\r';
            break;
          default:
            return false;
        }
      }
      ends_.push_back(values_.size());
      if (line.substr(at, separator.size()) != separator) return false;
      at += separator.size();
    }
    if (at != line.size()) return false;
    std::size_t begin = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string_view value(values_.data() + begin, ends_[c] - begin);
      if (nulls_[c]) continue;
      if (!admitted(rules_.types[c], value, scratch_) || scratch_.size() != 0) {
        scratch_.clear();
        return false;
      }
      begin = ends_[c];
    }
    begin = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (nulls_[c]) {
        columns[c].appendNull();
      } else {
        columns[c].appendCell(std::string_view(values_.data() + begin, ends_[c] - begin));
      }
      begin = ends_[c];
    }
    return true;
  }

 private:
  const std::string& prefix_;
  const TableRules& rules_;
  std::string values_;
  std::vector<std::size_t> ends_;
  std::vector<unsigned char> nulls_;  // of the row read last: value c is NULL
  bool anyNull_ = false;
  std::string scratch_;
};

// Reads a table file line by line. Every line of a file that SAVE wrote is read by the fast
// path, which takes exactly the form SAVE writes; any other line goes through the parser, so
// that a file edited by hand is read as the language reads it, and a line that is wrong gets
// the parser's or the checks' own message.
class ScriptReader {
 public:
  ScriptReader(std::string_view script, const std::string& name, const std::string& label,
               Location where)
      : script_(script), name_(name), label_(label), where_(where) {}

  Relation read() {
    std::size_t rows = static_cast<std::size_t>(std::count(script_.begin(), script_.end(), '\n'));
    rows = rows >= 2 ? rows - 2 : 0;
    readCreate();
    prefix_ = "INSERT INTO " + name_ + " VALUES FROM ( ";
    FastRows fast(prefix_, rules_);
    std::size_t count = readInParallel(rows);
    if (count == 0) {
      for (Attribute& column : columns_) column.reserve(static_cast<int>(rows));
    }
    while (true) {
      const std::string_view line = nextLine();
      const std::optional<std::size_t> trailer = trailerCount(line);
      if (trailer && position_ != script_.size()) {
        const std::size_t end = script_.find_first_not_of(" \t\r\n", position_);
        if (end != std::string_view::npos) {
          const int after = line_ + static_cast<int>(std::count(
                                        script_.begin() + static_cast<std::ptrdiff_t>(position_),
                                        script_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
          const std::size_t lineEnd = script_.find('\n', end);
          const std::string_view text = script_.substr(
              end, (lineEnd == std::string_view::npos ? script_.size() : lineEnd) - end);
          failAt(after + 1, 1,
                 "expected the end of the file after the last line " + shown(line) + ", found " +
                     shown(text) + ": the file is edited");
        }
        position_ = script_.size();
      }
      if ((trailer || line.starts_with("--")) && position_ == script_.size()) {
        if (trailer != count) {
          failAt(line_, 1,
                 "expected the last line " + shown(rowsLine(count)) + " for the " +
                     std::to_string(count) + " rows read, found " + shown(line) +
                     ": the file is cut short or edited");
        }
        break;
      }
      if (!fast.read(line, columns_)) slowRow(line);
      ++count;
    }
    Relation table(name_, std::move(columns_));
    std::vector<const Attribute*> key;
    for (const std::size_t column : rules_.key) key.push_back(&table.columns()[column]);
    if (const auto repeated = repeatedKey(key)) {
      failAt(static_cast<int>(repeated->first) + 2, 1,
             "expected key values " + keyNames(rules_) + " unique among the rows, found " +
                 keyValues(key, repeated->first) + " on this line and on line " +
                 std::to_string(repeated->second + 2));
    }
    return table;
  }

 private:
  [[noreturn]] void failAt(int line, int column, const std::string& message) const {
    fail(where_,
         label_ + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
  }

  // The next line without its line end; a file must end with a complete "-- N rows" line.
  std::string_view nextLine() {
    ++line_;
    if (position_ == script_.size()) {
      failAt(line_, 1,
             "expected " +
                 std::string(line_ == 1 ? "a CREATE TABLE statement"
                                        : "more lines ending with the "
                                          "line '-- N rows'") +
                 ", found the end of the file: the file is cut short");
    }
    const std::size_t end = script_.find('\n', position_);
    if (end == std::string_view::npos) {
      failAt(line_, 1, "expected a line end, found the end of the file: the file is cut short");
    }
    const std::string_view line = script_.substr(position_, end - position_);
    position_ = end + 1;
    return line;
  }

  // Reads the rows lines of rows before the last line on the session's workers, when they are
  // enough to split and every one is in the form SAVE writes; the rows read. When one is not,
  // it reads nothing and gives 0, so that the lines are read one by one and an error is the
  // one that reading gives.
  std::size_t readInParallel(std::size_t rows) {
    if (!parallel::splits(rows)) return 0;
    std::vector<std::size_t> starts;  // of each line from here on, and of the line after them
    starts.reserve(rows + 1);
    for (std::size_t at = position_; starts.size() <= rows;) {
      starts.push_back(at);
      const std::size_t end = script_.find('\n', at);
      if (end == std::string_view::npos) return 0;
      at = end + 1;
    }
    std::vector<std::vector<Attribute>> parts(parallel::blockCount(rows), columns_);
    std::atomic<bool> refused{false};
    parallel::forBlocks(rows, [&](std::size_t block, std::size_t first, std::size_t last) {
      FastRows fast(prefix_, rules_);
      std::vector<Attribute>& columns = parts[block];
      for (Attribute& column : columns) column.reserve(static_cast<int>(last - first));
      for (std::size_t row = first; row < last && !refused.load(std::memory_order_relaxed); ++row) {
        const std::string_view line =
            script_.substr(starts[row], starts[row + 1] - 1 - starts[row]);
        if (!fast.read(line, columns)) refused = true;
      }
    });
    if (refused) return 0;
    parallel::forEach(columns_.size(), [&](std::size_t c) {
      std::size_t cells = 0;
      for (const auto& part : parts) cells += static_cast<std::size_t>(part[c].getSize());
      columns_[c].reserve(static_cast<int>(cells));
      for (auto& part : parts) {
        columns_[c].appendCells(part[c]);
        part[c] = Attribute();
      }
    });
    position_ = starts[rows];
    line_ += static_cast<int>(rows);
    return rows;
  }

  // Runs a statement's checks, giving their failures the file's name and the line.
  template <class Step>
  auto located(Step&& step) {
    try {
      return step();
    } catch (const Failure& failure) {
      failAt(failure.error.where.line, failure.error.where.column, failure.error.message);
    }
  }

  // Names are read without the keyword rule, so that a file whose names became keywords
  // after it was written still opens.
  void readCreate() {
    const std::string_view line = nextLine();
    auto result = parseStatement(line, {line_, 1}, ParseOptions{.keywordsAsNames = true});
    if (const auto* error = std::get_if<Error>(&result)) {
      failAt(error->where.line, error->where.column, error->message);
    }
    Statement& statement = std::get<Statement>(result);
    const auto* create = std::get_if<CreateTable>(&statement);
    if (!create) {
      failAt(line_, 1,
             "expected the CREATE TABLE statement of table " + shown(name_) + ", found " +
                 shown(line));
    }
    if (create->table.text != name_) {
      failAt(create->table.where.line, create->table.where.column,
             "expected table " + shown(name_) + " as the file's name says, found " +
                 shown(create->table.text));
    }
    Relation table = located([&] { return emptyTable(*create); });
    rules_ = rulesOf(table, where_);
    columns_ = std::move(table).getAttributes();
  }

  void slowRow(std::string_view line) {
    const Location start{line_, 1};
    const Statement statement = located([&] { return parsed(line, start); });
    const auto* insert = std::get_if<InsertValues>(&statement);
    if (!insert) {
      failAt(
          line_, 1,
          "expected a line INSERT INTO " + name_ + " VALUES FROM ( ... ) ;, found " + shown(line));
    }
    if (insert->table.text != name_) {
      failAt(insert->table.where.line, insert->table.where.column,
             "expected rows of table " + shown(name_) + ", found rows of " +
                 shown(insert->table.text));
    }
    const auto& values = insert->values;
    if (values.size() != columns_.size()) {
      const Location at = values.size() > columns_.size() ? values[columns_.size()].where
                          : values.empty()                ? insert->table.where
                                                          : values.back().where;
      failAt(at.line, at.column,
             "expected " + std::to_string(columns_.size()) + " values for the columns of " +
                 shown(name_) + " (" + nameList(rules_.names) + "), found " +
                 std::to_string(values.size()));
    }
    for (std::size_t c = 0; c < values.size(); ++c) {
      if (values[c].null) {
        if (rules_.types[c].notNull) {
          failAt(values[c].where.line, values[c].where.column, nullRefusal(rules_, c));
        }
        columns_[c].appendNull();
        continue;
      }
      const auto value = admitted(rules_.types[c], values[c].text, scratch_);
      if (!value) {
        failAt(values[c].where.line, values[c].where.column,
               refusal(rules_.types[c], rules_.names[c], values[c].text));
      }
      columns_[c].appendCell(*value);
      scratch_.clear();
    }
  }

  std::string_view script_;
  const std::string& name_;
  const std::string& label_;
  Location where_;
  std::size_t position_ = 0;
  int line_ = 0;
  std::string prefix_;
  TableRules rules_;
  std::vector<Attribute> columns_;
  std::string scratch_;
};

}  // namespace

std::filesystem::path tableFilePath(const std::filesystem::path& dataDirectory,
                                    const std::string& name, Location where) {
  if (!isNameIgnoringKeywords(name)) {
    fail(where,
         "expected a table name of letters, digits and _ for a table file, found " + shown(name));
  }
  return dataDirectory / (name + ".db");
}

std::string tableScript(const Relation& table, Location where) {
  const std::string name = table.getTableName();
  const auto& columns = table.columns();
  if (!isNameIgnoringKeywords(name)) {
    fail(where, "expected a table name of letters, digits and _ to save, found " + shown(name));
  }
  if (columns.empty()) fail(where, "expected a table with columns to save, found none");
  for (const Attribute& column : columns) {
    if (!isNameIgnoringKeywords(column.getName())) {
      fail(where, "expected column names of letters, digits and _ to save table " + shown(name) +
                      ", found " + shown(column.getName()));
    }
  }
  // OPEN checks every value and the key: a file that breaks them would not open again.
  const TableRules rules = rulesOf(table, where);
  std::string scratch;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const CellView cells = columns[c].cells();
    const bool nullable = cells.mayHaveNulls();
    for (std::size_t row = 0; row < cells.size(); ++row) {
      if (nullable && cells.isNull(row)) {
        if (rules.types[c].notNull) {
          fail(where, "cannot save table " + shown(name) + ": in row " + std::to_string(row + 1) +
                          ": " + nullRefusal(rules, c));
        }
        continue;
      }
      if (!admitted(rules.types[c], cells[row], scratch)) {
        fail(where, "cannot save table " + shown(name) + ": in row " + std::to_string(row + 1) +
                        ": " + refusal(rules.types[c], rules.names[c], cells[row]));
      }
    }
  }
  std::vector<const Attribute*> key;
  for (const std::size_t column : rules.key) key.push_back(&columns[column]);
  if (const auto repeated = repeatedKey(key)) {
    fail(where, "cannot save table " + shown(name) + ": " +
                    repeatedKeyMessage(rules, key, repeated->first, repeated->second));
  }
  const auto rows = static_cast<std::size_t>(table.rowCount());
  const std::string prefix = "INSERT INTO " + name + " VALUES FROM ( ";
  std::size_t size = 0;
  for (const Attribute& column : columns) {
    const auto& cells = column.cells();
    for (std::size_t row = 0; row < cells.size(); ++row)
      size += std::string_view(cells[row]).size();
  }
  std::string script = createStatement(table);
  script += '\n';
  script.reserve(script.size() + size + rows * (prefix.size() + 5 * columns.size() + 4) + 32);
  std::vector<CellView> views;
  views.reserve(columns.size());
  bool anyNullable = false;
  for (const Attribute& column : columns) {
    views.push_back(column.cells());
    anyNullable = anyNullable || views.back().mayHaveNulls();
  }
  for (std::size_t row = 0; row < rows; ++row) {
    script += prefix;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) script += " , ";
      const CellView& cells = views[c];
      // A table without NULL, the common case, is written without the test.
      if (anyNullable && cells.isNull(row)) {
        script += kNull;
      } else {
        appendQuoted(script, cells[row]);
      }
    }
    script += " ) ;\n";
  }
  script += rowsLine(rows);
  script += '\n';
  return script;
}

// Reads the file at path into text; gives the system's reason when it cannot.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string& text) {
  errno = 0;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return std::string(std::strerror(errno));
  std::error_code unknown;
  const auto size = std::filesystem::file_size(path, unknown);
  if (!unknown) text.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  while (true) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::string(std::strerror(errno));
  return std::nullopt;
}

Relation readTableScript(std::string_view script, const std::string& name, const std::string& label,
                         Location where) {
  return keepingNumbers(ScriptReader(script, name, label, where).read());
}

Relation readTableFile(const std::filesystem::path& path, const std::string& name, Location where) {
  std::string text;
  if (const auto reason = readWholeFile(path, text)) {
    fail(where, "cannot read the file " + shown(path.string()) + " of table " + shown(name) + ": " +
                    *reason);
  }
  return readTableScript(text, name, path.filename().string(), where);
}

}  // namespace detail

}  // namespace reldb::query
