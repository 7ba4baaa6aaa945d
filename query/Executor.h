#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/DBEngine.h"
#include "engine/RowHashSet.h"
#include "query/Ast.h"
#include "query/Parser.h"
#include "query/Rows.h"
#include "query/Session.h"

// Carries out typed statements against an engine's catalog. Every statement is all or
// nothing: it checks everything it needs before it changes a table, and it gives a failure
// by throwing detail::Failure (query/Failure.h), which the session turns into its outcome.
namespace reldb::query::detail {

// A Changed outcome: count rows, and what was done to them ("inserted").
Outcome changed(std::size_t count, const char* action);

// Not copyable: it holds indexes of the tables of one engine.
class Executor {
 public:
  Executor(DBEngine& engine, const SessionOptions& options);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  Outcome execute(const Statement& statement);
  // The INSERT that insert has read, into table, as execute runs it but for its outcome: one
  // row inserted.
  void insertValues(const Name& table, const PlainInsert& insert);
  // Rows by position; errors name the 1-based row, counted after numberedFrom rows, as their
  // line and the 1-based field as their column (line 0 when the table is unknown).
  Outcome insertRows(const std::string& table,
                     const std::vector<std::vector<std::optional<std::string>>>& rows,
                     std::size_t numberedFrom = 0);
  // The stored table's rows (fails at line 0 when it is unknown), and the table cut back to
  // the first rows of them, which undoes rows appended since.
  std::size_t rowCount(const std::string& table);
  void cutBack(const std::string& table, std::size_t rows);

  void forgetIndexes() noexcept {
    lastIndex_ = nullptr;
    indexes_.clear();
  }

 private:
  // The key values of a stored table as the executor last saw it; valid while the table
  // has the same address, row count, column count and key columns.
  struct KeyIndex {
    const Relation* table = nullptr;
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<std::size_t> key;
    RowHashSet rowsByKey;  // rows 0 to hashed
    std::size_t hashed = 0;
    // A key of one INTEGER column is hashed only when a look-up needs it: highest is at least
    // every key of the table, so that a new key above it, as each is in a table filled in key
    // order, is known new without one, and its row joins the rows not hashed yet.
    bool integerKey = false;
    std::int64_t highest = 0;
  };
  struct Batch;

  Outcome createTable(const CreateTable& statement);
  Outcome insertValues(const InsertValues& statement);
  // One row of values, each a Literal or a PlainValue.
  template <class Values>
  void insertRow(const Name& name, const Values& values);
  Outcome insertRelation(const InsertRelation& statement);
  Outcome update(const Update& statement);
  Outcome remove(const Delete& statement);
  Outcome show(const Show& statement);
  Outcome explain(const Explain& statement);
  Outcome store(const Store& statement);
  Outcome drop(const DropTable& statement);
  Outcome open(const Open& statement);
  Outcome save(const Save& statement);
  Outcome close(const Close& statement);

  Relation& storedTable(const Name& name);
  void checkNew(const Name& name) const;
  // Writes the table's file; gives what was done, "ACTION NAME: N rows to PATH".
  std::string saveTable(const Name& name, std::string_view action);
  KeyIndex& indexFor(const Relation& table, const TableRules& rules);
  // Adds the rows of table from index.hashed to upTo to index.rowsByKey.
  static void hashRows(KeyIndex& index, const Relation& table, const TableRules& rules,
                       std::size_t upTo);
  void forgetIndex(const std::string& table);
  // index, when given, is indexFor(table, rules), found already; onlyHash, when given, the key
  // hash of a batch of one row, computed already.
  template <class Locate>
  void append(Relation& table, const TableRules& rules, const Batch& batch, Locate&& locate,
              KeyIndex* index = nullptr, std::optional<std::uint64_t> onlyHash = std::nullopt);

  DBEngine& engine_;
  const SessionOptions& options_;
  std::unordered_map<std::string, KeyIndex> indexes_;
  // The entry of indexes_ that indexFor gave last, and its name; null once any entry goes.
  KeyIndex* lastIndex_ = nullptr;
  std::string lastIndexName_;
  RulesMemo rules_;                         // for INSERT ... VALUES, one statement a row
  std::vector<std::string_view> rowCells_;  // the room of its batch, kept for the next
};

}  // namespace reldb::query::detail
