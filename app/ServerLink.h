#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "query/ServerStatement.h"
#include "query/Session.h"

struct pg_conn;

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

  // Runs one statement, as Session::execute does in memory.
  query::Outcome execute(std::string_view statement, query::Location start);

 private:
  ServerLink(pg_conn* connection, std::filesystem::path dataDirectory)
      : connection_(connection), dataDirectory_(std::move(dataDirectory)) {}
  query::Outcome save(const query::ServerStatement& statement);
  query::Outcome open(const query::ServerStatement& statement);

  pg_conn* connection_;
  std::filesystem::path dataDirectory_;
};

}  // namespace reldb::console
