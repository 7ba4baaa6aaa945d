#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  static std::unique_ptr<ServerLink> open(const std::string& conninfo, std::string& error);
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Runs one statement, as Session::execute does in memory.
  query::Outcome execute(std::string_view statement, query::Location start);

 private:
  explicit ServerLink(pg_conn* connection) : connection_(connection) {}
  pg_conn* connection_;
};

}  // namespace reldb::console
