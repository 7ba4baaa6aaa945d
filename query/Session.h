#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"
#include "engine/Parallel.h"
#include "storage/Relation.h"

// The running mode's entry for programs: statements of the query language carried out
// against an engine's catalog. Nothing here throws; bad input of any kind gives an Outcome of
// kind Failed and changes nothing.
namespace reldb::query {

// A place in the text handed to the session: 1-based line, and 1-based column in bytes.
struct Location {
  int line = 1;
  int column = 1;
  friend bool operator==(const Location&, const Location&) = default;
};

struct Error {
  std::string message;  // "expected ',' or ')' in the value list, found 'cat'"
  Location where;       // of the offending token
};

// What one statement did. Movable; not meant to outlive the next statement when it borrows.
struct Outcome {
  enum class Kind {
    Rows,     // SHOW: table() is the result
    Text,     // EXPLAIN: text is what it prints
    Changed,  // INSERT, UPDATE, DELETE: count rows, action says which
    Done,     // CREATE TABLE, DROP TABLE, t <- expr, SAVE, OPEN, CLOSE
    Exit,     // EXIT
    Failed,   // error says why; nothing changed
  };
  Kind kind = Kind::Done;
  Location start;          // where the statement begins
  std::int64_t count = 0;  // Changed: rows inserted, updated or deleted
  // Changed: "inserted", "updated" or "deleted". Done after SAVE, OPEN and CLOSE: what was
  // done, as "saved pets: 3 rows to ./pets.db", "opened ... from ...", "closed ... to ...".
  std::string action;
  Error error;       // Failed
  std::string text;  // Text

  // Rows: the result, either built for this statement or a table of the catalog (valid
  // until the next statement runs). Its columns carry their type texts.
  std::optional<Relation> owned;
  const Relation* borrowed = nullptr;
  const Relation& table() const { return borrowed ? *borrowed : *owned; }
};

// "1 row", "3 rows": the one wording of a row count.
std::string rowsText(std::int64_t count);
// "3 rows inserted", "1 row updated", "0 rows deleted" for a Changed outcome.
std::string changeReport(const Outcome& outcome);

// The length of the first complete statement of text: up to and including the first ';'
// that is outside quoted literals and comments; nothing when text holds none yet (an
// unterminated literal holds none).
std::optional<std::size_t> statementEnd(std::string_view text);
// Where the scan of a statement that is still arriving stands between calls.
struct StatementScan {
  std::size_t from = 0;    // the bytes before it need no second look
  bool inLiteral = false;  // from is inside a quoted literal
};
// The same for text that grows at its end between calls, scanned once rather than once per
// call: scan starts fresh for every statement and is kept between the calls for one statement.
std::optional<std::size_t> statementEnd(std::string_view text, StatementScan& scan);
// True when text holds nothing but white space and comments.
bool isBlank(std::string_view text);

// The CREATE TABLE statement that recreates table's columns, types and key, on one line
// and ending with ";" (for table files and the console's .schema).
std::string createStatement(const Relation& table);

namespace detail {
class Executor;
class Journal;
class PlainInsert;
}  // namespace detail

struct SessionOptions {
  std::filesystem::path dataDirectory = ".";  // where SAVE, OPEN and CLOSE find t.db
  // Told of every statement, and carries out BEGIN, COMMIT and ROLLBACK (query/Journal.h);
  // without one those three are not statements. It must outlive the session.
  detail::Journal* journal = nullptr;
  int threads = 0;  // the threads a statement may use; below 1, every core the process may use
};

// Not copyable: it works on the engine it was given, which must outlive it.
class Session {
 public:
  explicit Session(DBEngine& engine, SessionOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // Runs one statement: text up to and including its ';' (what statementEnd measures), which
  // begins at start in its script, so that errors name places in that script. The engine's
  // command log is the checking mode's and keeps nothing of a session's: a journal keeps what
  // succeeded. A statement of nothing but its ';' is empty: Done, and not logged.
  Outcome execute(std::string_view statement, Location start = {});

  // Runs every statement of script in order and gives one outcome each; each is executed and
  // logged from its first token on, the blanks and comments before it belonging to none. Stops
  // after EXIT, and after the first failure unless keepGoing. Text after the last ';' that is not
  // blank is a statement without its ';', reported as a failure.
  std::vector<Outcome> run(std::string_view script, Location start = {}, bool keepGoing = false);

  // The text of table's file as SAVE writes it (the statements that recreate the table): a
  // Text outcome, or Failed when the table cannot be written as one.
  Outcome tableText(const Relation& table) const;

  // Appends rows to the stored table, every row checked against its column count, types and
  // key; all or nothing (the console's .import). Gives a Changed outcome or a Failed one whose
  // error names the 1-based row number as its line and the 1-based field as its column (line
  // 0 when the error concerns no row, as for an unknown table).
  // A field without a value is NULL.
  using Field = std::optional<std::string>;
  Outcome insertRows(const std::string& table, const std::vector<std::vector<Field>>& rows);
  // The same for rows without NULL.
  Outcome insertRows(const std::string& table, const std::vector<std::vector<std::string>>& rows);

  // Rows appended to a stored table a batch at a time as one change, for a caller that does not
  // hold them all: each batch is checked as insertRows checks its rows, the rows numbered
  // across the batches, and the journal keeps them all as one change at finish. A batch that
  // fails, or an appender that ends without finish, takes the earlier batches back out: all
  // or nothing is appended. Nothing else may change the session's tables meanwhile.
  class RowAppender {
   public:
    RowAppender(Session& session, std::string table);
    RowAppender(const RowAppender&) = delete;
    RowAppender& operator=(const RowAppender&) = delete;
    ~RowAppender();

    // Changed, or Failed (also for every call after a failure).
    Outcome add(const std::vector<std::vector<Field>>& rows);
    // Changed with the count of every batch's rows, or Failed.
    Outcome finish();

   private:
    void takeBack() noexcept;

    Session& session_;
    std::string table_;
    std::size_t before_ = 0;  // the table's rows before the first batch
    std::size_t added_ = 0;
    bool open_ = false;  // rows may be added, and are taken back unless finished
    Outcome outcome_;    // the last call's
  };

  const SessionOptions& options() const noexcept { return options_; }
  // True between BEGIN and its COMMIT or ROLLBACK.
  bool inTransaction() const noexcept;

  // The threads the statements run on from now on; below 1, every core the process may use.
  // Results are the same at any count.
  void setThreads(int threads);
  int threads() const noexcept { return workers_->threads(); }
  // Runs work on the threads the statements run on, as a database's open reads its images.
  void onWorkers(const std::function<void()>& work) { workers_->run(work); }

  // The session keeps an index of every keyed table's key values between statements, so
  // that an INSERT costs no work per stored row. Before it uses an index it compares the
  // table's place in the catalog, its row count, column count and key columns with what it
  // saw last, and rebuilds the index when any differs. A program that changes a stored table
  // between statements in a way these do not show (editing key values in place, removing and
  // adding as many rows, putting another table of the same name and shape in its place) must
  // call forgetIndexes() before the next statement.
  void forgetIndexes() noexcept;

 private:
  DBEngine& engine_;
  SessionOptions options_;
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<detail::Executor> executor_;
  std::unique_ptr<detail::PlainInsert> plain_;  // the reader of plain INSERTs
};

}  // namespace reldb::query
