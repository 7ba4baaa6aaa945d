#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/DBEngine.h"
#include "query/ServerStatement.h"
#include "query/Session.h"
#include "storage/Relation.h"

struct pg_conn;
struct pg_result;

// The console's connection to a PostgreSQL server (--connect): each statement is translated
// into SQL and carried out there, the server's tables (in the connection's schema) being the
// catalog. The connection string is kept by libpq alone: nothing here prints or stores it.
namespace reldb::console {

class ServerLink {
 public:
  // A link to the server that conninfo names, or nothing after setting error to the
  // server's or libpq's reason (which holds no password).
  // SAVE and OPEN keep table files in dataDirectory.
  static std::unique_ptr<ServerLink> open(const std::string& conninfo,
                                          std::filesystem::path dataDirectory, std::string& error);
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Runs one statement, as Session::execute does in memory. Inside BEGIN a statement that
  // fails undoes only itself (a savepoint of the server's is around each).
  query::Outcome execute(std::string_view statement, query::Location start);

  bool inTransaction() const noexcept { return inTransaction_; }
  // Where the changes that succeed go as the statements that make them (--log), as in memory:
  // each statement that changed a table, the table an OPEN made, and what keep is given;
  // inside BEGIN, at COMMIT.
  void setLog(std::function<void(std::string_view)> log) { log_ = std::move(log); }
  bool logging() const noexcept { return static_cast<bool>(log_); }
  // Keeps record, statements that made a change the server has made.
  void keep(std::string_view record);
  // Rolls back the open transaction; false when none was open.
  bool rollback();
  // The connection has been lost: every statement after the one that found it fails.
  bool lost() const noexcept { return lost_; }

  // The server's tables into catalog, as empty tables of the language's types (the primary
  // key's columns as the key), those of names alone when given; or the reason they cannot be
  // read. Names must be names of the language's.
  std::optional<std::string> loadCatalog(DBEngine& catalog,
                                         const std::vector<std::string>* names = nullptr);
  // Appends the rows of table (one of the catalog's, or a new one when create) to the
  // server's table of its name in one COPY, the table made first when create; all or nothing.
  // When the server refuses a row, refusedRow (if given) gets its number, from 1.
  std::optional<std::string> load(const Relation& table, bool create, std::size_t* refusedRow);
  // The rows of the server's table, in the language's texts; or the reason they cannot be read
  // (a missing table's named as in memory).
  std::variant<Relation, std::string> rows(const std::string& table);

 private:
  ServerLink(pg_conn* connection, std::filesystem::path dataDirectory)
      : connection_(connection), dataDirectory_(std::move(dataDirectory)) {}
  query::Outcome save(const query::ServerStatement& statement);
  query::Outcome open(const query::ServerStatement& statement);
  query::Outcome control(const query::ServerStatement& statement);
  // The server's refusal of what it answered with result (null: libpq's own failure); when
  // the connection is gone, says so and marks the link lost.
  std::string refusal(const pg_result* result);
  // Runs sql, which gives no rows; the refusal when it fails.
  std::optional<std::string> command(const char* sql);
  // Runs steps as one unit: a transaction of its own, or a savepoint inside BEGIN.
  template <typename Steps>
  std::optional<std::string> atomically(Steps steps);
  std::variant<Relation, std::string> copiedOut(const query::ServerStatement& statement);

  pg_conn* connection_;
  std::filesystem::path dataDirectory_;
  bool inTransaction_ = false;
  bool lost_ = false;
  std::function<void(std::string_view)> log_;
  std::string pending_;  // what the open transaction will keep at COMMIT
};

}  // namespace reldb::console
