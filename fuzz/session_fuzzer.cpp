// Fuzz target for the running mode: each input is a script run statement by statement through a
// Session over a fresh catalog of two small keyed tables, Pets and Toys. After every statement
// the catalog must hold its invariants (columns of equal length, every cell valid for its
// column's type as storedValue gives it, unique key tuples, unique table names), a SHOW result
// must be rectangular and valid for its own column types, a failed statement or a SHOW must
// have left the catalog exactly as it was, a rolled-back transaction (ROLLBACK, or the end of the
// input inside one) must leave it as it was at BEGIN, a change must move the row count by what
// it reports, and a table file that a statement writes must OPEN to the table it was written from.
// Any violation aborts the run.
//
// An input runs at one thread or at eight, as a hash of its bytes says, so that a reproducer
// runs as it did; RELDB_FUZZ_THREADS fixes the count for every input. At eight, blocks of 3
// rows let the small tables split as large ones do.
//
// SAVE, OPEN and CLOSE work in a temporary directory made once per process and emptied before
// every input, so that a run never touches files outside it and each input runs alone.
//
// Build and run with fuzz/run.sh (preset "fuzz"); the normal builds replay
// fuzz/session_corpus through session_fuzzer_replay.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/DBEngine.h"
#include "engine/Parallel.h"
#include "engine/Types.h"
#include "query/Database.h"
#include "query/Parser.h"
#include "query/Session.h"
#include "storage/Relation.h"

namespace {

// Longer inputs only repeat what short ones reach, at a higher cost per run.
constexpr std::size_t kMaxInputSize = 4096;
// A script may build large tables (every INSERT ... FROM RELATION t doubles t, every product
// multiplies); beyond these bounds it stops, so that the run measures faults, not memory.
constexpr std::size_t kMaxCells = 100'000;
constexpr double kMaxProductRows = 1 << 20;

[[noreturn]] void violation(const char* what, const std::string& detail) {
  std::fprintf(stderr, "session_fuzzer: %s: %s\n", what, detail.c_str());
  __builtin_trap();
}

const std::filesystem::path& dataDirectory() {
  static const std::filesystem::path directory = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "reldb-session-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) violation("setup", "mkdtemp failed");
    return std::filesystem::path(pattern);
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return directory;
}

void emptyDataDirectory() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dataDirectory(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

Relation table(const std::string& name, std::vector<Attribute> columns,
               const std::vector<std::vector<std::string>>& rows) {
  Relation result(name, std::move(columns));
  for (const auto& row : rows) result.insertTuple(row);
  return result;
}

void seedCatalog(DBEngine& engine) {
  engine.createTable(
      table("Pets", {Attribute("name", "VARCHAR(8)", true), Attribute("age", "INTEGER", false)},
            {{"Joe", "4"}, {"Ann", "-2"}, {"\xc3\xa9t\xc3\xa9", "0"}}));
  engine.createTable(
      table("Toys", {Attribute("id", "INTEGER", true), Attribute("name", "VARCHAR(8)", false)},
            {{"1", "ball"}, {"2", ""}, {"3", "Joe"}}));
}

// Everything a statement could change: names, types, key flags and cells, in catalog order.
struct ColumnState {
  std::string name;
  std::string type;
  bool key = false;
  std::vector<std::string> cells;
  std::vector<bool> nulls;
  friend bool operator==(const ColumnState&, const ColumnState&) = default;
};
struct TableState {
  std::string name;
  std::vector<ColumnState> columns;
  friend bool operator==(const TableState&, const TableState&) = default;
};
using Snapshot = std::vector<TableState>;

Snapshot snapshot(const DBEngine& engine) {
  Snapshot state;
  for (const Relation& relation : engine.tables()) {
    TableState t{relation.getTableName(), {}};
    for (const Attribute& column : relation.columns()) {
      std::vector<bool> nulls;
      for (int row = 0; row < column.getSize(); ++row) nulls.push_back(column.isNull(row));
      t.columns.push_back(
          {column.getName(), column.getType(), column.isKey(), column.getValues(), nulls});
    }
    state.push_back(std::move(t));
  }
  return state;
}

std::size_t rowsOf(const Relation& relation) {
  return relation.columns().empty() ? 0 : relation.columns()[0].cells().size();
}

// Equal column lengths and every cell as its column's type stores it; with keyed, unique key
// tuples too.
void checkTable(const Relation& relation, bool keyed, const char* what) {
  const std::string& name = relation.getTableName();
  const std::size_t rows = rowsOf(relation);
  std::vector<std::size_t> keyColumns;
  for (std::size_t c = 0; c < relation.columns().size(); ++c) {
    const Attribute& column = relation.columns()[c];
    if (column.cells().size() != rows) violation(what, name + ": columns of different lengths");
    const std::optional<reldb::ColumnType> type = reldb::parseType(column.getType());
    if (!type) violation(what, name + "." + column.getName() + ": type " + column.getType());
    const auto& cells = column.cells();
    for (std::size_t row = 0; row < cells.size(); ++row) {
      const std::string_view cell = cells[row];
      if (cells.isNull(row)) {
        if (type->notNull || (keyed && column.isKey())) {
          violation(what, name + "." + column.getName() + ": NULL in a column that refuses it");
        }
        continue;
      }
      const std::optional<std::string> stored = reldb::storedValue(*type, cell);
      if (!stored || *stored != cell) {
        violation(what, name + "." + column.getName() + ": cell not valid for its type");
      }
    }
    if (column.isKey()) keyColumns.push_back(c);
  }
  if (!keyed || keyColumns.empty()) return;
  std::set<std::vector<std::string_view>> keys;
  for (std::size_t row = 0; row < rows; ++row) {
    std::vector<std::string_view> key;
    for (const std::size_t c : keyColumns) key.emplace_back(relation.columns()[c].cells()[row]);
    if (!keys.insert(std::move(key)).second) violation(what, name + ": repeated key");
  }
}

void checkCatalog(const DBEngine& engine) {
  std::set<std::string> names;
  for (const Relation& relation : engine.tables()) {
    if (!names.insert(relation.getTableName()).second) {
      violation("catalog", relation.getTableName() + ": two tables of that name");
    }
    checkTable(relation, true, "catalog");
  }
}

std::size_t totalRows(const DBEngine& engine) {
  std::size_t rows = 0;
  for (const Relation& relation : engine.tables()) rows += rowsOf(relation);
  return rows;
}

// False when the statement could build a result beyond the bounds above.
bool withinBounds(const DBEngine& engine, std::string_view statement) {
  std::size_t cells = 0;
  std::size_t largest = 1;
  for (const Relation& relation : engine.tables()) {
    cells += rowsOf(relation) * relation.columns().size();
    largest = std::max(largest, rowsOf(relation));
  }
  if (cells > kMaxCells) return false;
  double bound = static_cast<double>(largest);
  for (const std::string_view word : {"CROSS", "JOIN"}) {
    for (std::size_t at = statement.find(word); at != std::string_view::npos;
         at = statement.find(word, at + 1)) {
      bound *= static_cast<double>(largest);
      if (bound > kMaxProductRows) return false;
    }
  }
  return true;
}

reldb::query::Location advance(reldb::query::Location at, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

void checkOutcome(const reldb::query::Outcome& outcome, const Snapshot& before,
                  std::size_t rowsBefore, const DBEngine& engine, reldb::query::Location start,
                  std::string_view statement) {
  using Kind = reldb::query::Outcome::Kind;
  checkCatalog(engine);
  switch (outcome.kind) {
    case Kind::Failed: {
      if (outcome.error.message.empty()) violation("failure", "no message");
      const reldb::query::Location end = advance(start, statement);
      const reldb::query::Location& where = outcome.error.where;
      if (where.line < start.line || where.line > end.line || where.column < 1) {
        violation("failure", "error placed outside the statement");
      }
      if (snapshot(engine) != before)
        violation("failure", "a failed statement changed the catalog");
      break;
    }
    case Kind::Rows:
      if (!outcome.owned && outcome.borrowed == nullptr) violation("show", "no result");
      checkTable(outcome.table(), false, "show");
      if (snapshot(engine) != before) violation("show", "SHOW changed the catalog");
      break;
    case Kind::Changed: {
      const std::size_t rows = totalRows(engine);
      const auto count = static_cast<std::size_t>(outcome.count);
      const bool consistent =
          outcome.count >= 0 && (outcome.action == "inserted"  ? rows == rowsBefore + count
                                 : outcome.action == "deleted" ? rows + count == rowsBefore
                                 : outcome.action == "updated" ? rows == rowsBefore
                                                               : false);
      if (!consistent) {
        violation("change", std::to_string(outcome.count) + " rows " + outcome.action +
                                " does not match the row counts");
      }
      break;
    }
    case Kind::Text:
      if (outcome.text.empty()) violation("explain", "no text");
      if (snapshot(engine) != before) violation("explain", "EXPLAIN changed the catalog");
      break;
    case Kind::Done:
    case Kind::Exit:
      break;
  }
}

// The table files of the data directory, each with its size and time of last writing, to
// spot the files a statement wrote.
using FileStamps =
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>;

FileStamps tableFiles() {
  FileStamps stamps;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dataDirectory(), error)) {
    if (entry.path().extension() != ".db") continue;
    stamps[entry.path().stem().string()] = {entry.file_size(error), entry.last_write_time(error)};
  }
  return stamps;
}

// Every table file the statement wrote must OPEN, in a catalog of its own, to the table as it
// was written: the catalog's table, or for CLOSE the one it held before.
void checkWrittenFiles(const FileStamps& filesBefore, const Snapshot& before,
                       const DBEngine& engine) {
  const FileStamps filesAfter = tableFiles();
  if (filesAfter == filesBefore) return;
  const Snapshot now = snapshot(engine);
  for (const auto& [table, stamp] : filesAfter) {
    const auto old = filesBefore.find(table);
    if (old != filesBefore.end() && old->second == stamp) continue;
    const TableState* expected = nullptr;
    for (const Snapshot* state : {&now, &before}) {
      for (const TableState& t : *state) {
        if (expected == nullptr && t.name == table) expected = &t;
      }
    }
    if (expected == nullptr) violation("table file", table + ".db written for no table");
    DBEngine fresh;
    reldb::query::Session session(fresh, {dataDirectory()});
    const reldb::query::Outcome opened = session.execute("OPEN " + table + " ;");
    if (opened.kind != reldb::query::Outcome::Kind::Done) {
      violation("table file", table + ".db does not open: " + opened.error.message);
    }
    const Snapshot read = snapshot(fresh);
    if (read.size() != 1 || !(read[0] == *expected)) {
      violation("table file", table + ".db opens to another table than was written");
    }
  }
}

// A statement that the plain INSERT reader takes must read as the parser reads it: the same
// table, values and places. reader carries the last statement's opening, as a session's does.
void checkPlainInsert(reldb::query::detail::PlainInsert& reader, std::string_view statement,
                      reldb::query::Location at) {
  namespace query = reldb::query;
  if (!reader.read(statement, at)) return;
  const auto parsed = query::parseStatement(statement, at);
  const query::Statement* typed = std::get_if<query::Statement>(&parsed);
  const query::InsertValues* insert = typed ? std::get_if<query::InsertValues>(typed) : nullptr;
  if (!insert)
    violation("plain INSERT", "the parser reads " + std::string(statement) + " otherwise");
  bool same = insert->table.text == reader.table() && insert->table.where == reader.tableWhere() &&
              insert->values.size() == reader.size();
  for (std::size_t k = 0; same && k < reader.size(); ++k) {
    const query::detail::PlainValue value = reader[k];
    const query::Literal& literal = insert->values[k];
    same = literal.text == value.text && literal.null == value.null && literal.where == value.where;
  }
  if (!same) violation("plain INSERT", "read otherwise than the parser: " + std::string(statement));
}

// The threads text runs at.
int threadsFor(std::string_view text) {
  if (const char* fixed = std::getenv("RELDB_FUZZ_THREADS")) return std::atoi(fixed);
  std::uint32_t hash = 2166136261U;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  return hash & 1 ? 8 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputSize) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  emptyDataDirectory();

  DBEngine engine;
  seedCatalog(engine);
  checkCatalog(engine);
  reldb::query::DatabaseOptions options;
  options.dataDirectory = dataDirectory();
  options.threads = threadsFor(text);
  reldb::parallel::setBlockRows(options.threads > 1 ? 3 : 0);
  std::string error;
  const auto database = reldb::query::Database::open(engine, options, error);
  if (!database) violation("open", error);
  reldb::query::Session& session = database->session();
  Snapshot atBegin;

  reldb::query::Location at;
  std::string_view rest = text;
  reldb::query::detail::PlainInsert plainReader;
  while (!reldb::query::isBlank(rest)) {
    const std::optional<std::size_t> end = reldb::query::statementEnd(rest);
    if (end && (*end == 0 || *end > rest.size())) violation("statementEnd", "outside the text");
    const std::string_view statement = rest.substr(0, end.value_or(rest.size()));
    if (!withinBounds(engine, statement)) return 0;
    const Snapshot before = snapshot(engine);
    const std::size_t rowsBefore = totalRows(engine);
    // Only SAVE and CLOSE write table files; other statements skip the directory scans.
    const bool mayWrite = statement.find("SAVE") != std::string_view::npos ||
                          statement.find("CLOSE") != std::string_view::npos;
    const FileStamps filesBefore = mayWrite ? tableFiles() : FileStamps();
    if (!end) {
      // Text after the last ';' is a statement without its end: one failure.
      const std::vector<reldb::query::Outcome> outcomes = session.run(statement, at);
      if (outcomes.size() != 1 || outcomes[0].kind != reldb::query::Outcome::Kind::Failed) {
        violation("run", "a statement without ';' did not give one failure");
      }
      checkOutcome(outcomes[0], before, rowsBefore, engine, at, statement);
      break;
    }
    checkPlainInsert(plainReader, statement, at);
    const bool inside = session.inTransaction();
    const reldb::query::Outcome outcome = session.execute(statement, at);
    checkOutcome(outcome, before, rowsBefore, engine, at, statement);
    if (!inside && session.inTransaction()) atBegin = before;
    if (inside && !session.inTransaction() &&
        statement.find("ROLLBACK") != std::string_view::npos && snapshot(engine) != atBegin) {
      violation("rollback", "ROLLBACK left the catalog other than at BEGIN");
    }
    if (mayWrite) checkWrittenFiles(filesBefore, before, engine);
    if (outcome.kind == reldb::query::Outcome::Kind::Exit) break;
    at = advance(at, statement);
    rest.remove_prefix(*end);
  }
  if (database->rollback() && snapshot(engine) != atBegin) {
    violation("rollback", "the end of the input inside a transaction left it changed");
  }
  return 0;
}
