/*
 * Runs the language's statements on a PostgreSQL server through libpq. execute loads the columns
 * of the tables a statement may name into a temporary DBEngine, has the text translated against
 * it, and then sends the SQL or passes the statement to save, open or control. inTransaction_
 * follows the transaction opened by BEGIN and decides whether a step is wrapped in a savepoint and
 * whether records go to log_ at once or wait in pending_ for COMMIT. Failed calls go through
 * refusal, which notices a dead connection and sets lost_; from then on loadCatalog and load
 * refuse before sending anything.
 */
#include "app/ServerLink.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/SqlTranslation.h"
#include "engine/Types.h"
#include "query/Database.h"
#include "query/Lexer.h"
#include "query/Parser.h"

namespace reldb::console {
namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// The server's or libpq's first message line, without libpq's "ERROR:  " and line end.
std::string firstLine(const PGresult* result, PGconn* connection) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = primary ? primary : PQerrorMessage(connection);
  message = message.substr(0, message.find('\n'));
  for (const std::string_view severity : {"FATAL:  ", "ERROR:  "}) {
    if (message.starts_with(severity)) message.erase(0, severity.size());
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

query::Outcome failed(query::Location where, std::string message) {
  query::Outcome outcome;
  outcome.kind = query::Outcome::Kind::Failed;
  outcome.start = where;
  outcome.error = {std::move(message), where};
  return outcome;
}

query::Outcome done() {
  query::Outcome outcome;
  outcome.kind = query::Outcome::Kind::Done;
  return outcome;
}

// Sends the values apart from the SQL, so they need no quoting. values only points into
// statement's strings, which must live until the call returns. A null pointer is how libpq is told
// of an SQL NULL; the server infers the parameter types, and the final 0 asks for results as text.
Result run(PGconn* connection, const query::ServerStatement& statement) {
  std::vector<const char*> values;
  for (std::size_t i = 0; i < statement.query.parameters.size(); ++i) {
    values.push_back(statement.nullParameters[i] ? nullptr : statement.query.parameters[i].c_str());
  }
  return Result(
      PQexecParams(connection, statement.query.text.c_str(), static_cast<int>(values.size()),
                   nullptr, values.data(), nullptr, nullptr, 0),
      &PQclear);
}

// The rows in the language's canonical texts: a REAL as its shortest text.
Relation rowsOf(const PGresult* result, const query::ServerStatement& statement) {
  std::vector<Attribute> columns;
  for (const plan::Column& column : statement.columns) {
    columns.emplace_back(column.name, plan::resultTypeText(column), false);
  }
  for (int row = 0; row < PQntuples(result); ++row) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const int field = static_cast<int>(c);
      // Asked first, because PQgetvalue returns an empty string for NULL, just as for an empty
      // text.
      if (PQgetisnull(result, row, field)) {
        columns[c].appendNull();
      } else if (statement.columns[c].type.kind == ColumnType::Kind::Real) {
        // Parsed and written again, since the server's spelling of a number may differ from
        // realText's.
        columns[c].appendCell(realText(std::strtod(PQgetvalue(result, row, field), nullptr)));
      } else {
        columns[c].appendCell(PQgetvalue(result, row, field));
      }
    }
  }
  return Relation(statement.name, std::move(columns));
}

// The rows of table in COPY's text format.
std::string copyData(const Relation& table) {
  std::string data;
  // All columns hold the same number of cells, so the first one gives the row count; a table
  // without columns has no rows to send.
  const std::size_t count = table.columns().empty() ? 0 : table.columns()[0].cells().size();
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t c = 0; c < table.columns().size(); ++c) {
      const Attribute& column = table.columns()[c];
      if (c) data += '\t';
      if (column.isNull(static_cast<int>(row))) {
        // The NULL marker goes in directly: escaping would double its backslash and turn it into
        // an ordinary text. A row of 7 and NULL becomes 7, a tab, \N and a line end.
        data += "\\N";
      } else {
        query::appendCopyEscaped(data, column.cells()[row]);
      }
    }
    data += '\n';
  }
  return data;
}

// The name under which open prepares the catalog query and loadCatalog runs it. It lives as long
// as the connection.
constexpr const char* kCatalog = "reldb_catalog";

constexpr const char* kLostEarlier =
    "the connection to the server was lost earlier; start reldb again to reconnect";

}  // namespace

// Turns a failed call into a message and must be called before anything else is sent, while the
// connection still holds the error. When the connection is dead it also resets the transaction's
// state, so callers have to look at lost_ or inTransaction_ again afterwards.
std::string ServerLink::refusal(const PGresult* result) {
  const std::string message = firstLine(result, connection_);
  if (PQstatus(connection_) != CONNECTION_BAD)
    return "the server refused the statement: " + message;
  // The server has ended its side, and with it any transaction open there.
  lost_ = true;
  // Kept for the message, since the flag is cleared on the next line.
  const bool open = inTransaction_;
  inTransaction_ = false;
  pending_.clear();
  return "the connection to the server was lost (" + message + ")" +
         (open ? "; the transaction open on it was rolled back by the server" : "");
}

// For SQL that returns no rows; a result with rows would count as a refusal. No value means
// success.
std::optional<std::string> ServerLink::command(const char* sql) {
  const Result result(PQexec(connection_, sql), &PQclear);
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return std::nullopt;
  return refusal(result.get());
}

// Runs steps so that either all of their effects stay or none do. Outside a transaction that is
// BEGIN and COMMIT. Inside one it is a savepoint, because PostgreSQL refuses everything after an
// error until a rollback, and going back to the savepoint keeps the user's earlier work and lets
// the transaction go on.
template <typename Steps>
std::optional<std::string> ServerLink::atomically(Steps steps) {
  // Remembered, because a connection lost during steps clears inTransaction_, and the closing
  // command must match the opening one.
  const bool nested = inTransaction_;
  if (auto error = command(nested ? "SAVEPOINT reldb_statement" : "BEGIN")) return error;
  if (auto error = steps()) {
    // The outcome of the rollback is ignored so that the caller gets the error that caused it.
    if (!lost_) command(nested ? "ROLLBACK TO SAVEPOINT reldb_statement" : "ROLLBACK");
    return error;
  }
  return command(nested ? "RELEASE SAVEPOINT reldb_statement" : "COMMIT");
}

// Creates in catalog the server's tables with these names, or all tables when names is null. An
// empty list gives "{}" and so no table. Names the server does not have are simply absent, and it
// is up to the caller to notice.
std::optional<std::string> ServerLink::loadCatalog(DBEngine& catalog,
                                                   const std::vector<std::string>* names) {
  if (lost_) return std::string(kLostEarlier);
  // The names are names of the language's (letters, digits and '_'): an array literal of
  // them needs no quoting.
  std::string array = "{";
  if (names) {
    // The array's opening brace makes its size 1, so a comma is put only before the second name
    // and later ones: a and b give {a,b}.
    for (const std::string& name : *names) array += (array.size() > 1 ? "," : "") + name;
  }
  array += "}";
  const char* parameter = names ? array.c_str() : nullptr;
  const Result result(PQexecPrepared(connection_, kCatalog, 1, &parameter, nullptr, nullptr, 0),
                      &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return refusal(result.get());
  std::string table;
  std::vector<Attribute> columns;
  // The rows come ordered by table, so a table is complete when the name changes, and the last one
  // only after the loop. The first call finds no name yet and creates nothing. The clear gives the
  // moved-from vector a known state for the next table.
  const auto flush = [&] {
    if (!table.empty()) catalog.createTable(Relation(table, std::move(columns)));
    columns.clear();
  };
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    const std::string name = PQgetvalue(result.get(), row, 0);
    if (name != table) {
      flush();
      table = name;
    }
    // A key column refuses NULL by being one: NOT NULL is left to the others.
    const bool key = PQgetvalue(result.get(), row, 4)[0] == 't';
    // PostgreSQL marks primary key columns as not null too, so the key is taken out here.
    const bool notNull = !key && PQgetvalue(result.get(), row, 3)[0] == 't';
    columns.emplace_back(PQgetvalue(result.get(), row, 1),
                         query::languageType(PQgetvalue(result.get(), row, 2), notNull), key);
  }
  flush();
  return std::nullopt;
}

// The rows a COPY ... TO STDOUT of statement's columns sends, or the server's refusal.
std::variant<Relation, std::string> ServerLink::copiedOut(const query::ServerStatement& statement) {
  // The server answers a COPY with a copy-out state, not with rows. Any other status is an error,
  // and there is then no data to read.
  Result started(PQexec(connection_, statement.query.text.c_str()), &PQclear);
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) return refusal(started.get());
  std::vector<Attribute> columns;
  for (const plan::Column& column : statement.columns) {
    // Written as the table declares it: a key column's NOT NULL goes without saying.
    ColumnType type = column.type;
    type.notNull = type.notNull && !column.key;
    columns.emplace_back(column.name, typeText(type), column.key);
  }
  char* line = nullptr;
  int length = 0;
  // Each call waits for one row and hands over a buffer that must be freed with PQfreemem. The
  // result is its length, -1 at the regular end and -2 on an error.
  while ((length = PQgetCopyData(connection_, &line, 0)) > 0) {
    std::string_view rest(line, static_cast<std::size_t>(length));
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      // Splitting at tabs before unescaping is what keeps values whole: a tab inside a value
      // arrives as a backslash and a 't', so a real tab always separates fields.
      const std::size_t tab = rest.find('\t');
      const std::string_view field = rest.substr(0, tab);
      rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
      // Compared before unescaping, since a text that reads \N arrives with its backslash doubled
      // and must not become NULL.
      if (field == "\\N") {
        columns[c].appendNull();
      } else if (statement.columns[c].type.kind == ColumnType::Kind::Real) {
        // The copy gives strtod its terminating NUL; field is only a view into the line.
        columns[c].appendCell(realText(std::strtod(std::string(field).c_str(), nullptr)));
      } else {
        columns[c].appendCell(query::copyUnescaped(field));
      }
    }
    PQfreemem(line);
  }
  // Results are read until there are none left, as libpq accepts no new command on the connection
  // before that.
  Result finished(PQgetResult(connection_), &PQclear);
  while (PGresult* more = PQgetResult(connection_)) PQclear(more);
  // The rows can end normally and the COPY still fail, so the final status is checked too, and the
  // rows already read are thrown away.
  if (length == -2 || PQresultStatus(finished.get()) != PGRES_COMMAND_OK) {
    return refusal(finished.get());
  }
  return Relation(statement.table, std::move(columns));
}

// The whole contents of one table. A name that is not a plain name could not stand unquoted in
// loadCatalog's array, so all tables are loaded then and the name is looked up among them.
std::variant<Relation, std::string> ServerLink::rows(const std::string& table) {
  DBEngine catalog;
  const std::vector<std::string> names = {table};
  if (auto error = loadCatalog(catalog, query::isName(table) ? &names : nullptr)) return *error;
  const Relation* found = catalog.getTableFromName(table);
  if (!found) return "no table '" + table + "'";
  return copiedOut(query::copyOut(*found));
}

// Copies table's rows into the server's table of that name, creating it first when create is set.
// Everything happens within atomically, so a refused row leaves neither a new table nor part of
// the rows. refusedRow may be null; it is written only when the server names a line, counted from
// 1.
std::optional<std::string> ServerLink::load(const Relation& table, bool create,
                                            std::size_t* refusedRow) {
  if (lost_) return std::string(kLostEarlier);
  const std::string data = copyData(table);
  const std::string copy = "COPY " + quotedIdentifier(table.getTableName()) + " FROM STDIN";
  return atomically([&]() -> std::optional<std::string> {
    if (create) {
      if (auto error = command(query::createSql(table).c_str())) return error;
    }
    Result started(PQexec(connection_, copy.c_str()), &PQclear);
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) return refusal(started.get());
    // In pieces, since libpq takes a piece's length as an int.
    constexpr std::size_t kPiece = 1 << 20;
    // For 2.5 MiB of data this sends 1 MiB, 1 MiB and 0.5 MiB. A piece may end in the middle of a
    // row, since the server joins them again.
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      const std::size_t length = std::min(kPiece, data.size() - at);
      PQputCopyData(connection_, data.data() + at, static_cast<int>(length));
    }
    // A null message ends the data normally; with a text here the server would fail the COPY.
    PQputCopyEnd(connection_, nullptr);
    Result finished(PQgetResult(connection_), &PQclear);
    while (PGresult* more = PQgetResult(connection_)) PQclear(more);
    if (PQresultStatus(finished.get()) != PGRES_COMMAND_OK) {
      // The server names the row it refused in its context: "COPY t, line 5...".
      const char* context = PQresultErrorField(finished.get(), PG_DIAG_CONTEXT);
      const std::string_view where = context ? context : "";
      const std::size_t line = where.find(", line ");
      if (refusedRow && where.starts_with("COPY ") && line != std::string_view::npos) {
        *refusedRow = std::strtoull(context + line + 7, nullptr, 10);
      }
      return refusal(finished.get());
    }
    return std::nullopt;
  });
}

// All rows are fetched before the file is written, so a refusal by the server comes before the
// file is touched.
query::Outcome ServerLink::save(const query::ServerStatement& statement) {
  auto rows = copiedOut(statement);
  if (auto* error = std::get_if<std::string>(&rows)) return failed(statement.where, *error);
  if (const auto error = query::writeTableFile(statement, std::get<Relation>(rows))) {
    return failed(error->where, error->message);
  }
  return done();
}

// The file is read before anything is sent. Its errors carry their own location, while the
// server's are placed at the statement. The record is kept only once the rows have been loaded.
query::Outcome ServerLink::open(const query::ServerStatement& statement) {
  auto read = query::readTableFile(statement);
  if (auto* error = std::get_if<query::Error>(&read)) return failed(error->where, error->message);
  const Relation& table = std::get<Relation>(read);
  if (auto error = load(table, true, nullptr)) return failed(statement.where, *error);
  keep(query::Database::openedTableRecord(table, statement.where));
  return done();
}

// Passes on the record of a change that has succeeded. Within a transaction it is held back, one
// record after another with a line end between them, because a ROLLBACK must leave no trace of it.
// Without log_ nothing is gathered.
void ServerLink::keep(std::string_view record) {
  if (!log_ || record.empty()) return;
  if (!inTransaction_) {
    log_(record);
    return;
  }
  if (!pending_.empty()) pending_ += '\n';
  pending_ += record;
}

// Sends BEGIN, COMMIT or ROLLBACK and moves inTransaction_ and pending_ along with the server.
// After a failure other than that of COMMIT, only a lost connection changes them, through refusal.
query::Outcome ServerLink::control(const query::ServerStatement& statement) {
  using Kind = query::ServerStatement::Kind;
  const char* sql = statement.kind == Kind::Begin    ? "BEGIN"
                    : statement.kind == Kind::Commit ? "COMMIT"
                                                     : "ROLLBACK";
  if (auto error = command(sql)) {
    // A COMMIT that fails ends the transaction all the same: the server has rolled it back.
    if (statement.kind == Kind::Commit && inTransaction_) {
      // Reached when COMMIT was refused on a live connection, for example by a constraint checked
      // only at the end. A lost connection has already cleared inTransaction_ in refusal and needs
      // no second explanation.
      inTransaction_ = false;
      pending_.clear();
      command("ROLLBACK");
      *error = "COMMIT failed, and the transaction was rolled back: " + *error;
    }
    return failed(statement.where, *error);
  }
  inTransaction_ = statement.kind == Kind::Begin;
  // Taken out before the clear, so COMMIT can log it while ROLLBACK just drops it. The whole
  // transaction reaches log_ in one call, after the server has confirmed it.
  const std::string committed = std::move(pending_);
  pending_.clear();
  if (statement.kind == Kind::Commit && !committed.empty() && log_) log_(committed);
  return query::Outcome{};
}

// Gives up an open transaction, and tells whether there was one. Its records are dropped without
// being logged.
bool ServerLink::rollback() {
  if (!inTransaction_) return false;
  command("ROLLBACK");
  inTransaction_ = false;
  pending_.clear();
  return true;
}

// Connects and prepares the session; on failure it returns null and puts the reason in error. On
// success the ServerLink takes over the connection and closes it in its destructor.
std::unique_ptr<ServerLink> ServerLink::open(const std::string& conninfo,
                                             std::filesystem::path dataDirectory,
                                             std::string& error) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    // libpq returns an object even for a failed connection, and it has to be released as well.
    PQfinish(connection);
    return nullptr;
  }
  // The translation relies on the shortest texts of doubles and on standard strings.
  PQclear(PQexec(connection, "SET extra_float_digits = 1"));
  // Read before every statement, the catalog's query is planned once. Its parameter, an
  // array of table names, limits it to those tables; NULL asks for all.
  const Result prepared(
      PQprepare(connection, kCatalog,
                "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), "
                "a.attnotnull, EXISTS (SELECT 1 FROM pg_catalog.pg_index i WHERE i.indrelid = "
                "c.oid AND i.indisprimary AND a.attnum = ANY (i.indkey)) FROM "
                "pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                "c.relnamespace JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid WHERE "
                "n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND ($1::text[] IS "
                "NULL OR c.relname = ANY ($1::text[])) AND a.attnum > 0 AND NOT a.attisdropped "
                "ORDER BY c.relname, a.attnum",
                1, nullptr),
      &PQclear);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    // The message is read before PQfinish, because it may have to come from the connection.
    error = firstLine(prepared.get(), connection);
    PQfinish(connection);
    return nullptr;
  }
  return std::unique_ptr<ServerLink>(new ServerLink(connection, std::move(dataDirectory)));
}

ServerLink::~ServerLink() { PQfinish(connection_); }

// Runs one statement that starts at start. Failures come back as an Outcome of kind Failed,
// whether they arise in reading the catalog, in translating or on the server.
query::Outcome ServerLink::execute(std::string_view text, query::Location start) {
  // Only the tables that the statement may name: its words that are names.
  std::vector<std::string> names;
  query::Lexer lexer(text, start);
  for (auto token = lexer.next(); token && token->kind != query::Token::Kind::End;
       token = lexer.next()) {
    // Keywords and column names get in too. They only make the list longer, as they add nothing
    // unless a table has that name.
    if (token->kind == query::Token::Kind::Word && query::isName(token->text)) {
      names.emplace_back(token->text);
    }
  }
  DBEngine catalog;
  if (const std::optional<std::string> error = loadCatalog(catalog, &names)) {
    return failed(start, *error);
  }
  // The translation works on the columns just loaded, so changes made by other clients between two
  // statements are seen.
  auto translated = query::serverStatement(text, start, catalog, dataDirectory_, inTransaction_);
  if (auto* error = std::get_if<query::Error>(&translated))
    return failed(error->where, error->message);
  const query::ServerStatement& statement = std::get<query::ServerStatement>(translated);
  query::Outcome outcome;
  outcome.start = start;
  switch (statement.kind) {
    case query::ServerStatement::Kind::Exit:
      outcome.kind = query::Outcome::Kind::Exit;
      return outcome;
    case query::ServerStatement::Kind::Text:
      outcome.kind = query::Outcome::Kind::Text;
      outcome.text = statement.text;
      return outcome;
    case query::ServerStatement::Kind::Save:
      return save(statement);
    case query::ServerStatement::Kind::Open:
      return open(statement);
    case query::ServerStatement::Kind::Begin:
    case query::ServerStatement::Kind::Commit:
    case query::ServerStatement::Kind::Rollback:
      return control(statement);
    case query::ServerStatement::Kind::Rows:
    case query::ServerStatement::Kind::Command:
      break;
  }
  // A parameter is a C string to libpq, and the server's text holds no NUL: such a value
  // would be cut short, and so compare or store as another.
  for (const std::string& parameter : statement.query.parameters) {
    // Checked before anything is sent, so the statement has no effect.
    if (parameter.find('\0') != std::string::npos) {
      return failed(start, "a value holds a NUL byte, which a server's text cannot hold");
    }
  }
  // One statement of SQL is one transaction of the server's, or inside BEGIN a savepoint's.
  Result result(nullptr, &PQclear);
  const auto step = [&]() -> std::optional<std::string> {
    // Kept outside the lambda, because the rows and the count are read from it after the step has
    // ended.
    result = run(connection_, statement);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return refusal(result.get());
    return std::nullopt;
  };
  // Outside BEGIN the server already treats a single statement as all or nothing, so the step goes
  // without a wrapper and saves two round trips.
  if (auto error = inTransaction_ ? atomically(step) : step()) return failed(start, *error);
  if (statement.kind == query::ServerStatement::Kind::Rows) {
    outcome.kind = query::Outcome::Kind::Rows;
    outcome.owned = rowsOf(result.get(), statement);
  } else {
    // Reached only after the server accepted the statement, so a refused one is never logged. It
    // is the language's text that is kept, not the SQL.
    keep(text);
    if (!statement.action.empty()) {
      outcome.kind = query::Outcome::Kind::Changed;
      outcome.action = statement.action;
      // PQcmdTuples gives an empty string for commands that count no rows, which reads as 0.
      outcome.count = std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
    }
  }
  return outcome;
}

}  // namespace reldb::console
