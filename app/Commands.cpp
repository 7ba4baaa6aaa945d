/*
 * Carries out the console's dot commands and brings CSV files into tables. runCommand splits a
 * line into words, picks a branch by the first and answers Done, Failed or Quit, reporting
 * failures through context.error. importCsv first streams the file through the session in batches;
 * when that yields nothing, it reads the file whole, either to import it that way or to say where
 * it is wrong. With a server link, the import runs against a scratch engine in memory before its
 * rows go to the server. Settings that outlast a command, such as the mode and the timer, are
 * references in CommandContext that the branches write through.
 */
#include "app/Commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/Csv.h"
#include "app/Options.h"
#include "app/Runner.h"
#include "app/ServerLink.h"
#include "engine/LogFile.h"
#include "engine/Types.h"
#include "query/Journal.h"
#include "query/Lexer.h"
#include "query/Parser.h"

namespace reldb::console {
namespace {

// Must be kept in step with the branches of runCommand and their usage texts by hand, since
// nothing ties them together; the message for an unknown command sends users here.
constexpr char kHelp[] =
    "Statements end with ';' and may span lines, e.g.\n"
    "  CREATE TABLE pets ( name VARCHAR(20) , age INTEGER ) PRIMARY KEY ( name ) ;\n"
    "  INSERT INTO pets VALUES ( Rex , 3 ) ;   SHOW SELECT ( age > 2 ) pets ;\n"
    "Symbols may stand for keywords and operators, with or without blanks:\n"
    "  σ SELECT  π PROJECT  ρ RENAME  δ DISTINCT  γ GROUP  τ SORT  ∪ UNION  − MINUS\n"
    "  ∩ INTERSECT  × CROSS  ⋈ JOIN  ⟕ LEFT JOIN  ⟖ RIGHT JOIN  ⟗ FULL JOIN\n"
    "  ⋉ SEMIJOIN  ▷ ANTIJOIN  ÷ DIVIDE  ← <-  ∧ &&  ∨ ||  ¬ !  ≠ !=  ≤ <=  ≥ >=\n"
    "  so SHOW σ(age>2)pets ; is SHOW SELECT ( age > 2 ) pets ;\n"
    "Commands, each on a line of its own, may end with ';'. A line that starts with '.'\n"
    "inside an unfinished statement is part of the statement.\n"
    "  .help                this text\n"
    "  .tables              the names of the tables\n"
    "  .schema [TABLE]      the CREATE TABLE statement of TABLE, or of every table\n"
    "  .mode [MODE]         show or set how SHOW prints: table, box, csv, tsv, markdown,\n"
    "                       json, columns\n"
    "  .headers on|off      whether csv and tsv begin with the column names (default on)\n"
    "  .maxrows [N]         show or set how many rows table and box show on a terminal:\n"
    "                       the first and last, saying how many are hidden (default 40;\n"
    "                       0 shows all; output that is not a terminal is never cut)\n"
    "  .nullvalue TEXT      show NULL as TEXT in table, box and markdown\n"
    "  .output [FILE]       send what is shown to FILE (replaced), or back to the start's\n"
    "                       output without FILE\n"
    "  .once FILE           send what the next statement or command shows to FILE\n"
    "  .dump [TABLE]        the statements that recreate TABLE, or every table, as SAVE\n"
    "                       writes them\n"
    "  .read FILE           run the statements of FILE\n"
    "  .import [--text] [--no-header] FILE TABLE\n"
    "                       add the rows of a CSV file with a header row to TABLE; a new\n"
    "                       TABLE gets its columns from the header (made names where they\n"
    "                       are not), each INTEGER, REAL or VARCHAR as its values suggest\n"
    "                       (all VARCHAR with --text); --no-header: the first line is a row,\n"
    "                       and the columns are c1, c2, ...\n"
    "  .export TABLE FILE   write TABLE to FILE as CSV with a header row\n"
    "  .timer on|off        show the time each statement takes, on standard error\n"
    "  .checkpoint          write a database's changed tables and start a new log\n"
    "  .threads [N]         show or set the threads a statement may use (0: every core)\n"
    "  .quit                end the run (also EXIT ;)\n";

constexpr char kConnectedHelp[] =
    "Connected (--connect), the tables are the server's, in the connection's schema: .tables,\n"
    ".schema, .dump, .import and .export work on them, and --log keeps the changes made there;\n"
    ".threads and .checkpoint concern the tables in memory only.\n";

// Null means that the engine has no table of that name; the import code relies on this to choose
// between making a table and adding to one.
const Relation* findTable(const DBEngine& engine, std::string_view name) {
  return engine.getTableFromName(std::string(name));
}

// Gives the bytes unchanged, or nothing with reason set; an empty file gives an empty string,
// which is not a failure.
std::optional<std::string> readWholeFile(const std::string& path, std::string& reason) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::error_code error;
  if (file == nullptr || std::filesystem::is_directory(path, error)) {
    // errno is read only when fopen failed, and the || then skips is_directory, so no other call
    // can have overwritten it. An opened directory has no useful errno, hence the fixed EISDIR.
    reason = std::strerror(file ? EISDIR : errno);
    if (file) std::fclose(file);
    return std::nullopt;
  }
  std::string text;
  // The size only saves reallocations. When it cannot be had, the reserve is skipped and the loop
  // below still reads until fread gives 0.
  const auto size = std::filesystem::file_size(path, error);
  if (!error) text.reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  // fread gives 0 both at the end and on an error, so ferror must tell them apart, and must do so
  // before fclose ends the stream's life.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    reason = "read failed";
    return std::nullopt;
  }
  return text;
}

// Only a count of exactly 1 takes the singular: 1 gives "1 row imported", 0 gives "0 rows
// imported".
std::string rowCountText(std::size_t rows, const char* action) {
  return std::to_string(rows) + (rows == 1 ? " row " : " rows ") + action + "\n";
}

}  // namespace

std::optional<std::string> unwritable(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::string("it is a directory");
  // A bare name such as "t.csv" has an empty parent and means the current directory, so it is not
  // checked; "out/t.csv" has the parent "out", which must exist.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, error)) {
    return "there is no directory '" + parent.string() + "'";
  }
  return std::nullopt;
}

// The caller passes errno as a value because the file system checks made first could change it.
// Their wording wins; strerror serves for causes they do not see, such as missing permission.
std::string writeProblem(const std::string& path, int error) {
  if (const auto reason = unwritable(path)) return *reason;
  return std::strerror(error);
}

// Quotes may open in the middle of a word and are dropped: a"b c"d is the one word "ab cd", and ""
// alone is an empty word. There is no escape, so a word cannot hold a double quote. A blank line
// gives an empty list, not a failure.
std::optional<std::vector<std::string>> commandWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) {
    return std::isspace(static_cast<unsigned char>(line[at])) != 0;
  };
  while (i < line.size()) {
    if (blank(i)) {
      ++i;
      continue;
    }
    std::string word;
    while (i < line.size() && !blank(i)) {
      if (line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // Takes the text between the quotes, blanks included, and goes on after the closing one
        // without ending the word; only a blank outside quotes or the end of the line does that.
        word.append(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        word += line[i++];
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

namespace {

// The CREATE TABLE statement of a new table with the header's names made names and types;
// sets what imported says of the table made and the names changed.
std::string createStatement(const std::string& table, const std::vector<std::string>& header,
                            const std::vector<ColumnType>& types, bool namedByHeader,
                            Imported& imported) {
  // names runs parallel to header and types, so the same index c serves all three; the callers
  // have already turned away an empty header.
  const std::vector<std::string> names = columnNames(header);
  std::string create = "CREATE TABLE " + table + " (";
  std::string summary = table + " (";
  for (std::size_t c = 0; c < header.size(); ++c) {
    // With --no-header the names were made up and not taken from the user's file, so a difference
    // is not reported as a renaming.
    if (namedByHeader && names[c] != header[c]) {
      imported.renamed += (imported.renamed.empty() ? "" : ", ") +
                          query::detail::shownText(header[c]) + " to " + names[c];
    }
    // The statement sets blanks around its commas and parentheses, while the summary is written
    // for people: "CREATE TABLE t ( id INTEGER , price REAL ) ;" beside "t (id INTEGER, price
    // REAL)".
    create += (c > 0 ? " , " : " ") + names[c] + " " + typeText(types[c]);
    summary += (c > 0 ? ", " : "") + names[c] + " " + typeText(types[c]);
  }
  imported.created = summary + ")";
  return create + " ) ;";
}

// streamCsv on the session's threads.
std::optional<std::vector<std::string>> streamOnWorkers(
    CommandContext& context, const std::string& path, bool header,
    const std::function<void(std::vector<CsvField>&&)>& sink) {
  std::optional<std::vector<std::string>> names;
  // The lambda fills a local by reference, so this depends on onWorkers having finished the work
  // when it returns.
  context.session.onWorkers([&] { names = streamCsv(path, header, sink); });
  return names;
}

// Appends the rows of the file at path to the stored table, a batch at a time, as one change:
// the row count, or nothing, with nothing changed, when the file cannot be read, is malformed,
// has rows of another width than the table's, or holds a row the table refuses.
std::optional<std::size_t> appendStreamed(const std::string& path, const std::string& table,
                                          ImportOptions options, CommandContext& context) {
  const Relation* stored = findTable(context.engine, table);
  if (stored == nullptr) return std::nullopt;
  const auto width = static_cast<std::size_t>(stored->getSize());
  // Collects the batches as one change that takes effect with finish. The early returns below
  // leave it unfinished, and the promise that nothing has changed rests on that.
  query::Session::RowAppender appender(context.session, table);
  constexpr std::size_t kBatch = 1 << 16;
  std::vector<std::vector<CsvField>> batch;
  std::size_t rows = 0;
  bool failed = false;
  const auto flush = [&] {
    // After a refused batch no more is added, but the batch is still emptied so that its memory
    // does not stay in use.
    if (!failed && !batch.empty()) {
      failed = appender.add(batch).kind == query::Outcome::Kind::Failed;
    }
    batch.clear();
  };
  const std::function<void(std::vector<CsvField> &&)> add = [&](std::vector<CsvField>&& row) {
    // The sink cannot stop the reader, so once a batch is refused the remaining rows are read and
    // dropped here.
    if (failed) return;
    ++rows;
    batch.push_back(std::move(row));
    // Bounds the rows held at once to 65536. A file of 150000 rows goes in as two full batches and
    // a last one of 18928, which the flush after the reading adds.
    if (batch.size() == kBatch) flush();
  };
  const std::optional<std::vector<std::string>> header =
      streamOnWorkers(context, path, options.header, add);
  flush();
  // The order matters: header is tested before it is used, and finish comes last, so that the
  // change is completed only after the file was read, no batch was refused and the width fits.
  if (!header || failed || header->size() != width ||
      appender.finish().kind == query::Outcome::Kind::Failed) {
    return std::nullopt;
  }
  return rows;
}

// A new table's import without holding the file or all its rows: one pass learns the columns'
// types, a second adds the rows a batch at a time. Nothing when anything goes wrong, with
// nothing changed; the import of the file read whole then finds the problem and says where.
std::optional<Imported> streamedImport(const std::string& path, const std::string& table,
                                       ImportOptions options, CommandContext& context) {
  std::optional<CsvShape> shape;
  context.session.onWorkers([&] { shape = learnCsv(path, options.header, options.allText); });
  // Refuses before any table is made. The width is missing when there are no rows, and that is
  // allowed: a header alone makes an empty table. Rows of 2 fields under 3 names are not.
  if (!shape || shape->header.empty() || shape->ragged ||
      (shape->width && *shape->width != shape->header.size())) {
    return std::nullopt;
  }
  const std::vector<std::string>& header = shape->header;
  std::vector<ColumnType> types;
  for (std::size_t c = 0; c < header.size(); ++c) {
    // Without rows there are no guesses to index, so each column gets the type of a fresh
    // TypeGuess that has seen no value.
    types.push_back(shape->width ? shape->guesses[c].type() : TypeGuess(options.allText).type());
  }
  Imported imported;
  imported.rows = shape->rows;
  // Also fills imported.created and imported.renamed, so imported is complete before a single row
  // is added.
  const std::string create = createStatement(table, header, types, options.header, imported);
  if (context.session.execute(create).kind == query::Outcome::Kind::Failed) return std::nullopt;

  // The file is read a second time here. The table already exists by now, so a failure has to
  // remove it again, or the fallback in importCsv would find it and take it for the user's own.
  if (!appendStreamed(path, table, options, context)) {
    // Through the session, as the import made it: a database logs the drop, and the session
    // forgets the table's key index.
    context.session.execute("DROP TABLE " + table + " ;");
    return std::nullopt;
  }
  return imported;
}

}  // namespace

std::optional<Imported> importCsv(const std::string& path, const std::string& tableName,
                                  ImportOptions options, const std::string& source,
                                  query::Location at, CommandContext& context) {
  // Both quick ways say nothing when they fail; control then falls through to the slower reading
  // below, which reports. A text that is no table name skips streaming and gets its message there.
  if (findTable(context.engine, tableName) == nullptr) {
    if (query::isName(tableName)) {
      if (auto imported = streamedImport(path, tableName, options, context)) return imported;
    }
  } else if (const auto rows = appendStreamed(path, tableName, options, context)) {
    Imported imported;
    imported.rows = *rows;
    return imported;
  }
  // What went wrong, found again in the file read whole, which says where; nothing has
  // changed.
  std::string reason;
  const std::optional<std::string> data = readWholeFile(path, reason);
  if (!data) {
    context.error(source, at, "cannot read '" + path + "': " + reason, {});
    return std::nullopt;
  }
  CsvRecords csv = parseCsv(*data, options.header);
  // Shifts row numbers to record numbers: with a header, row 0 is record 1; without one it is
  // record 0.
  const std::size_t first = options.header ? 1 : 0;  // the record of the first row
  const auto fail = [&](std::size_t line, std::size_t column, const std::string& message) {
    context.error(path, {static_cast<int>(line), static_cast<int>(column)}, message,
                  lineOf(*data, 0, {}, static_cast<int>(line)));
    return std::nullopt;
  };
  // The line where row (0-based, after the header) begins.
  const auto rowLine = [&](std::size_t row) -> std::size_t {
    const std::vector<std::size_t> lines = csvRecordLines(*data, options.header);
    return row + first < lines.size() ? lines[row + first] : 1;
  };
  if (csv.failure) return fail(csv.failure->line, csv.failure->column, csv.failure->message);
  if (csv.header.empty()) {
    return fail(1, 1, "the file is empty; its first line must name the columns");
  }
  const std::vector<std::string>& header = csv.header;
  // Widths are checked before the table is made or touched, and the later steps count on it: the
  // type of each column is inferred by indexing the rows.
  for (std::size_t r = 0; r < csv.rows.size(); ++r) {
    if (csv.rows[r].size() != header.size()) {
      return fail(rowLine(r), 1,
                  "row " + std::to_string(r + 1) + " has " + std::to_string(csv.rows[r].size()) +
                      (csv.rows[r].size() == 1 ? " field" : " fields") + ", expected " +
                      std::to_string(header.size()) +
                      (options.header ? " as the header has" : " as the first row has"));
    }
  }

  // Stays null even after the table is created below. From there on null means that this import
  // made the table, which decides whether a failed insert drops it.
  const Relation* existing = findTable(context.engine, tableName);
  if (existing != nullptr && static_cast<std::size_t>(existing->getSize()) != header.size()) {
    return fail(1, 1,
                "the header has " + std::to_string(header.size()) + " fields, but table '" +
                    tableName + "' has " + std::to_string(existing->getSize()) + " columns");
  }
  Imported imported;
  imported.rows = csv.rows.size();
  if (existing == nullptr) {
    // The name is checked before it is joined into a CREATE TABLE text, so a text that is not a
    // name never becomes part of a statement. The error points at the command, not into the CSV
    // file.
    if (!query::isName(tableName)) {
      context.error(source, at,
                    "'" + tableName +
                        "' is not a table name (letters, digits and '_', not "
                        "starting with a digit, and not a keyword)",
                    {});
      return std::nullopt;
    }
    std::vector<ColumnType> types;
    for (std::size_t c = 0; c < header.size(); ++c) {
      types.push_back(inferredType(csv.rows, c, options.allText));
    }
    const query::Outcome created = context.session.execute(
        createStatement(tableName, header, types, options.header, imported));
    if (created.kind == query::Outcome::Kind::Failed) {
      return fail(1, 1, created.error.message);
    }
  }
  // The rows go in through one call, and its outcome is kept by value, so the DROP below cannot
  // replace the error that is reported afterwards.
  const query::Outcome inserted = context.session.insertRows(tableName, csv.rows);
  if (inserted.kind == query::Outcome::Kind::Failed) {
    if (existing == nullptr) context.session.execute("DROP TABLE " + tableName + " ;");
    // In this error, where counts rows and fields from 1 and not lines and columns of text. With a
    // header, row 2 and field 3 become the line of record 2 and the column where the field of
    // index 2 begins; numbers below 1 name no place and fall back to 1.
    const int row = inserted.error.where.line;
    const std::size_t line = row >= 1 ? rowLine(static_cast<std::size_t>(row) - 1) : 1;
    const int field = inserted.error.where.column;
    const std::size_t column = field >= 1
                                   ? fieldColumn(lineOf(*data, 0, {}, static_cast<int>(line)),
                                                 static_cast<std::size_t>(field) - 1)
                                   : 1;
    return fail(line, column, inserted.error.message);
  }
  return imported;
}

namespace {

// What an import into memory did, as the statements that do it again: as a command log keeps
// them, the CREATE TABLE it ran and its rows as INSERTs; rows whose batch was taken back out
// are forgotten.
class ImportRecord final : public query::detail::Journal {
 public:
  // The finished statements, read by importToServer once the server has taken the rows.
  std::string text;

  std::optional<query::Outcome> control(std::string_view, const query::Token&,
                                        query::Location) override {
    return std::nullopt;
  }
  void before(const query::Statement&) override {}
  void after(const query::Statement&, std::string_view written) override {
    // The name is empty because afterChange ignores it; a statement and a direct change are both
    // kept simply as their written text.
    afterChange(query::Name{}, written);
  }
  void beforeChange(const query::Name&) override {}
  void afterChange(const query::Name&, std::string_view written) override { keep(written); }
  // Also discards what an earlier attempt left behind: when streaming fails and the import starts
  // over, rows gathered before must not be logged twice.
  void beforeRows(const std::string&) override { rows_.clear(); }
  void addedRows(const std::string& table,
                 const std::vector<std::vector<query::Session::Field>>& rows) override {
    // Rows wait in rows_ and reach text only in afterRows, so a batch taken back leaves no INSERT
    // in the record.
    query::detail::appendInserts(rows_, table, rows);
  }
  void afterRows(const std::string&) override {
    if (rows_.empty()) return;
    // Drops the last character of the gathered INSERTs, since keep puts the line break between
    // entries itself. The check for empty above matters, as pop_back on an empty string is
    // undefined.
    rows_.pop_back();
    keep(rows_);
    rows_.clear();
  }
  bool inTransaction() const noexcept override { return false; }
  // Keeps text only, writing no file.
  bool defersWrites() const noexcept override { return true; }
  std::optional<std::string> checkpoint() override { return std::nullopt; }
  std::vector<std::string> unsaved() const override { return {}; }

 private:
  // Adds statements to text, a line apart from those before.
  void keep(std::string_view statements) {
    if (!text.empty()) text += '\n';
    text += statements;
  }

  // INSERTs of the change in progress, not yet part of text.
  std::string rows_;
};

// .import when connected: the file goes through the import in memory, into an empty copy of
// the server's table (or a new table), whose checks and errors are the same; the rows then go
// to the server in one COPY, all or nothing, and to the command log as that import logs them.
std::optional<Imported> importToServer(const std::string& path, const std::string& tableName,
                                       ImportOptions options, const std::string& source,
                                       query::Location at, CommandContext& context) {
  DBEngine scratch;
  // Limits the catalog to the one table that matters, but only when the text is a valid name;
  // otherwise null is passed and importCsv judges the name.
  const std::vector<std::string> names = {tableName};
  if (const auto error =
          context.link->loadCatalog(scratch, query::isName(tableName) ? &names : nullptr)) {
    context.error(source, at, *error, {});
    return std::nullopt;
  }
  // Has to be asked before the import runs, because afterwards the scratch engine holds the table
  // either way.
  const bool create = findTable(scratch, tableName) == nullptr;
  // The rows are written out as statements only for a log.
  ImportRecord record;
  query::SessionOptions recorded;
  // The session keeps a pointer to record, which is therefore declared first and outlives it.
  if (context.link->logging()) recorded.journal = &record;
  query::Session session(scratch, recorded);
  // The null link makes this import work in memory. Mode, output and timer still refer to the
  // caller's settings, and errors go to the caller's report.
  CommandContext inner{scratch,       session, nullptr,      context.mode,     context.output,
                       context.timer, false,   context.read, context.redirect, context.error};
  std::optional<Imported> imported = importCsv(path, tableName, options, source, at, inner);
  if (!imported) return std::nullopt;
  std::size_t row = 0;
  if (const auto error = context.link->load(*findTable(scratch, tableName), create, &row)) {
    std::string reason;
    // row stays 0 unless load names the row at fault, counted from 1. The file is read again only
    // then, to turn the row into a line.
    const std::optional<std::string> data = row ? readWholeFile(path, reason) : std::nullopt;
    const std::vector<std::size_t> lines =
        data ? csvRecordLines(*data, options.header) : std::vector<std::size_t>{};
    // Record 0 is the header if there is one: row 1 is then record 1, otherwise record 0. With row
    // 0 and no header the subtraction wraps to a huge value, but lines is empty then, so the
    // comparison below still picks the general report. The name hides the journal called record
    // inside this block.
    const std::size_t record = row - (options.header ? 0 : 1);
    if (record < lines.size()) {
      const auto line = static_cast<int>(lines[record]);
      context.error(path, {line, 1}, *error, lineOf(*data, 0, {}, line));
    } else {
      context.error(source, at, *error, {});
    }
    return std::nullopt;
  }
  // Logged only after the server accepted the rows, so the log holds no import that the server
  // refused. Here record is the journal again.
  if (context.link->logging()) context.link->keep(record.text);
  return imported;
}

}  // namespace

CommandResult runCommand(std::string_view line, const std::string& source, query::Location at,
                         CommandContext& context) {
  // Reports and gives Failed in one step, so that a branch can simply return it; usage below
  // builds on it.
  const auto fail = [&](const std::string& message) {
    context.error(source, at, message, line);
    return CommandResult::Failed;
  };
  const std::optional<std::vector<std::string>> parsed = commandWords(line);
  if (!parsed) return fail("a quote in the command is not closed");
  const std::vector<std::string>& words = *parsed;
  // Needs at least one word, which holds because a command line starts with '.'; front on an empty
  // list would be undefined.
  const std::string& name = words.front();
  const std::size_t arguments = words.size() - 1;
  const auto usage = [&](const char* form) { return fail(std::string("usage: ") + form); };
  // The tables that .tables and .schema show: the server's when connected, else memory's;
  // null after reporting why the server's cannot be read.
  DBEngine server;
  const auto catalog = [&]() -> const DBEngine* {
    if (!context.link) return &context.engine;
    // Fills server, which is declared outside this lambda so that the pointers given out stay
    // valid until the command ends. A caller that gets null returns Failed without reporting
    // again.
    if (const auto error = context.link->loadCatalog(server)) {
      fail(*error);
      return nullptr;
    }
    return &server;
  };
  // Points table at the rows of the table named name: the server's, fetched into fetched,
  // when connected; else table must already be memory's table of that name.
  const auto withRows = [&](const std::string& tableName, std::optional<Relation>& fetched,
                            const Relation*& table) -> std::optional<std::string> {
    if (context.link) {
      auto rows = context.link->rows(tableName);
      if (const auto* error = std::get_if<std::string>(&rows)) return *error;
      // table now points into fetched, so the caller must keep fetched alive as long as it uses
      // table. In memory neither is touched, and a null table becomes the error below.
      table = &fetched.emplace(std::move(std::get<Relation>(rows)));
    }
    if (table == nullptr) return "no table '" + tableName + "'";
    return std::nullopt;
  };

  if (name == ".help") {
    std::fputs(kHelp, stdout);
    if (context.link) std::fputs(kConnectedHelp, stdout);
  } else if (name == ".quit" || name == ".exit") {
    if (arguments != 0) return usage(".quit");
    return CommandResult::Quit;
  } else if (name == ".tables") {
    if (arguments != 0) return usage(".tables");
    const DBEngine* tables = catalog();
    if (!tables) return CommandResult::Failed;
    for (const Relation& table : tables->tables()) {
      std::printf("%s\n", table.getTableName().c_str());
    }
    // Asks whichever side runs the statements: the server's connection when there is one, else the
    // session in memory.
    if (context.link ? context.link->inTransaction() : context.session.inTransaction())
      std::puts("(inside a transaction: COMMIT ; or ROLLBACK ;)");
  } else if (name == ".checkpoint") {
    if (arguments != 0) return usage(".checkpoint");
    // Without a journal there is nothing to write, and the command succeeds without doing
    // anything.
    if (query::detail::Journal* journal = context.session.options().journal) {
      if (const auto failure = journal->checkpoint()) return fail(*failure);
    }
  } else if (name == ".schema") {
    if (arguments > 1) return usage(".schema [TABLE]");
    const DBEngine* tables = catalog();
    if (!tables) return CommandResult::Failed;
    if (arguments == 1) {
      const Relation* table = findTable(*tables, words[1]);
      if (table == nullptr) return fail("no table '" + words[1] + "'");
      std::printf("%s\n", query::createStatement(*table).c_str());
    } else {
      for (const Relation& table : tables->tables()) {
        std::printf("%s\n", query::createStatement(table).c_str());
      }
    }
  } else if (name == ".mode") {
    if (arguments > 1) return usage(".mode [MODE]");
    if (arguments == 0) {
      std::printf("%s\n", std::string(modeName(context.mode)).c_str());
    } else {
      // Parsed into a local first, so an unknown name leaves the current mode as it was.
      const std::optional<Mode> mode = modeFromName(words[1]);
      if (!mode) return fail("unknown mode '" + words[1] + "', expected one of " + modeNames());
      context.mode = *mode;
    }
  } else if (name == ".headers") {
    if (arguments != 1 || (words[1] != "on" && words[1] != "off")) {
      return usage(".headers on|off");
    }
    context.output.headers = words[1] == "on";
  } else if (name == ".maxrows") {
    if (arguments > 1) return usage(".maxrows [N]");
    if (arguments == 0) {
      std::printf("%zu\n", context.output.maxRows);
    } else {
      const std::string& count = words[1];
      std::size_t value = 0;
      const auto [end, problem] = std::from_chars(count.data(), count.data() + count.size(), value);
      // The whole word has to be a number: "12a" stops before the 'a', "-1" does not parse as
      // unsigned, and a number too large gives an error code. The setting keeps its old value in
      // these cases.
      if (problem != std::errc() || end != count.data() + count.size()) {
        return fail("expected a number of rows after .maxrows, found '" + count + "'");
      }
      context.output.maxRows = value;
    }
  } else if (name == ".nullvalue") {
    if (arguments != 1) return usage(".nullvalue TEXT");
    context.output.nullText = words[1];
  } else if (name == ".output" || name == ".once") {
    const bool once = name == ".once";
    // Reads as exactly 1 argument for .once and 0 or 1 for .output: with none, .once compares 0
    // with 1 twice and shows its usage, while .output passes the first test.
    if (arguments != (once ? 1 : 0) && arguments != 1) {
      return usage(once ? ".once FILE" : ".output [FILE]");
    }
    const std::string* path = arguments == 1 ? &words[1] : nullptr;
    if (const auto failure = context.redirect(path, once)) {
      return fail("cannot write '" + words[1] + "': " + *failure);
    }
  } else if (name == ".dump") {
    if (arguments > 1) return usage(".dump [TABLE]");
    const DBEngine* tables = catalog();
    if (!tables) return CommandResult::Failed;
    std::vector<const Relation*> chosen;
    if (arguments == 1) {
      const Relation* table = findTable(*tables, words[1]);
      if (table == nullptr) return fail("no table '" + words[1] + "'");
      chosen.push_back(table);
    } else {
      for (const Relation& table : tables->tables()) chosen.push_back(&table);
    }
    // Gathers the text of all chosen tables before printing, so an error in a later table leaves
    // no partial dump on the output.
    std::string text;
    for (const Relation* table : chosen) {
      // Made anew for each table, so the rows fetched for one are released before the next is
      // fetched.
      std::optional<Relation> fetched;
      // When connected, this turns the loop's pointer from the catalog's entry to the table with
      // its rows, which tableText then writes out; in memory the pointer stays the same.
      if (const auto error = withRows(table->getTableName(), fetched, table)) return fail(*error);
      const query::Outcome script = context.session.tableText(*table);
      if (script.kind == query::Outcome::Kind::Failed) return fail(script.error.message);
      text += script.text;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (name == ".timer") {
    if (arguments != 1 || (words[1] != "on" && words[1] != "off")) return usage(".timer on|off");
    context.timer = words[1] == "on";
  } else if (name == ".threads") {
    if (arguments > 1) return usage(".threads [N]");
    if (arguments == 1) {
      const std::optional<int> threads = threadCount(words[1]);
      if (!threads) return fail("'" + words[1] + "' is not a number of threads");
      context.session.setThreads(*threads);
    }
    // Printed after setting as well, showing the number the session reports and not the word that
    // was typed.
    std::printf("%d\n", context.session.threads());
  } else if (name == ".read") {
    if (arguments != 1) return usage(".read FILE");
    // read has already reported what went wrong, so fail is not used here; that would add a second
    // message.
    if (!context.read(words[1])) return CommandResult::Failed;
  } else if (name == ".import") {
    ImportOptions options;
    // Becomes the index of the first word that is not an option, so options must stand before
    // FILE. For ".import --text a.csv t" it ends at 2, and the 4 words match file + 2.
    std::size_t file = 1;
    for (; file < words.size() && words[file].starts_with("--"); ++file) {
      if (words[file] == "--text") {
        options.allText = true;
      } else if (words[file] == "--no-header") {
        options.header = false;
      } else {
        return usage(".import [--text] [--no-header] FILE TABLE");
      }
    }
    if (words.size() != file + 2) return usage(".import [--text] [--no-header] FILE TABLE");
    const std::optional<Imported> imported =
        context.link ? importToServer(words[file], words[file + 1], options, source, at, context)
                     : importCsv(words[file], words[file + 1], options, source, at, context);
    if (!imported) return CommandResult::Failed;
    if (context.showCounts) {
      if (!imported->renamed.empty()) {
        std::printf("renamed columns: %s\n", imported->renamed.c_str());
      }
      if (imported->created) std::printf("created %s\n", imported->created->c_str());
      std::fputs(rowCountText(imported->rows, "imported").c_str(), stdout);
      std::fflush(stdout);
    }
  } else if (name == ".export") {
    if (arguments != 2) return usage(".export TABLE FILE");
    std::optional<Relation> fetched;
    // Looks in memory first, which settles the matter without a link. When connected, withRows
    // replaces the result, so a null here is no error yet.
    const Relation* table = findTable(context.engine, words[1]);
    if (const auto error = withRows(words[1], fetched, table)) return fail(*error);
    // Checked ahead of the write for the plainer wording; problems it cannot foresee still come
    // back from the write itself.
    if (const auto reason = unwritable(words[2])) {
      return fail("cannot write '" + words[2] + "': " + *reason);
    }
    if (const auto failure = ::detail::writeFileAtomically(words[2], csvText(*table))) {
      return fail("cannot write '" + words[2] + "': " + *failure);
    }
    const auto rows = static_cast<std::size_t>(table->rowCount());
    if (context.showCounts) std::fputs(rowCountText(rows, "exported").c_str(), stdout);
  } else {
    return fail("unknown command '" + name + "' (.help lists the commands)");
  }
  return CommandResult::Done;
}

}  // namespace reldb::console
