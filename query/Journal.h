#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/Ast.h"
#include "query/Lexer.h"
#include "query/Session.h"

// What a session tells the keeper of its tables' history about each statement: transactions,
// a database's write-ahead log, the console's command log. Its calls throw detail::Failure
// (query/Failure.h) to refuse a statement, which then changes nothing.
namespace reldb::query::detail {

class Journal {
 public:
  virtual ~Journal() = default;

  // Carries out BEGIN ;, COMMIT ; or ROLLBACK ;, statement's text beginning at start, first
  // its first token; nothing when statement is not one of them.
  virtual std::optional<Outcome> control(std::string_view statement, const Token& first,
                                         Location start) = 0;
  // Before statement runs; refuses it, or keeps what it needs to undo it.
  virtual void before(const Statement& statement) = 0;
  // After statement, written as text, has succeeded: keeps it. When it cannot, it undoes the
  // statement and refuses it.
  virtual void after(const Statement& statement, std::string_view text) = 0;
  // The same two for a statement that changes table and is kept as its text, told by its
  // table alone: the session runs a plain INSERT without a typed statement.
  virtual void beforeChange(const Name& table) = 0;
  virtual void afterChange(const Name& table, std::string_view text) = 0;
  // The same for rows appended to table by Session::insertRows or Session::appendRows, told a
  // batch at a time: beforeRows once, addedRows after each batch, and afterRows when the last
  // has gone in, which keeps them all as one change. When a batch fails, the batches before it
  // are taken back out of the table and afterRows is not called.
  virtual void beforeRows(const std::string& table) = 0;
  virtual void addedRows(const std::string& table,
                         const std::vector<std::vector<Session::Field>>& rows) = 0;
  virtual void afterRows(const std::string& table) = 0;

  virtual bool inTransaction() const noexcept = 0;
  // True when a change kept now writes no file: within a transaction, or while a log replays.
  virtual bool defersWrites() const noexcept = 0;
  // Makes what is kept compact (a database's checkpoint); the reason when it cannot.
  virtual std::optional<std::string> checkpoint() = 0;
  // The tables changed since they were last saved, where nothing else keeps them.
  virtual std::vector<std::string> unsaved() const = 0;
};

// BEGIN ;, COMMIT ; or ROLLBACK ; in statement (text beginning at start): its word, checked
// against the state of the transaction (open or not); nothing for any other statement.
// Throws Failure for a control word without its ';', or misplaced.
struct Control {
  enum class Kind { Begin, Commit, Rollback };
  Kind kind;
  Location where;
};
std::optional<Control> controlStatement(std::string_view statement, Location start,
                                        bool inTransaction);
// Appends to record the INSERT statement of each of rows, added to table, each ending in a
// line feed: how a command log keeps rows added in bulk.
void appendInserts(std::string& record, const std::string& table,
                   const std::vector<std::vector<Session::Field>>& rows);

// Throws Failure when statement is SAVE, OPEN or CLOSE and a transaction is open.
void refuseFileStatementInTransaction(const Statement& statement, bool inTransaction);

}  // namespace reldb::query::detail
