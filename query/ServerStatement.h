#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/DBEngine.h"
#include "engine/Plan.h"
#include "engine/SqlTranslation.h"
#include "query/Session.h"
#include "storage/Relation.h"

// A statement of the language as the SQL that carries it out on a PostgreSQL server, whose
// tables the catalog describes (their columns and types, no rows). Names reach the SQL only
// as quoted identifiers and values only as parameters.
namespace reldb::query {

struct ServerStatement {
  enum class Kind {
    Rows,     // SHOW: query gives the rows of columns
    Text,     // EXPLAIN: text is what it prints
    Command,  // a change: query runs as one transaction; action names a row count's report
    Save,     // SAVE: query (a COPY ... TO STDOUT) gives the rows of columns, for file
    Open,     // OPEN: the table in file goes to the server as table, through COPY
    Exit,
    Begin,  // BEGIN, COMMIT, ROLLBACK: the server's own, the link keeping the state
    Commit,
    Rollback,
  };
  Kind kind = Kind::Command;
  std::string name;                   // Rows: the result's name
  std::vector<plan::Column> columns;  // Rows
  SqlQuery query;
  // Command: parameters that are NULL, by index (SqlQuery's parameters are texts).
  std::vector<bool> nullParameters;
  std::string action;  // Command: "inserted", or empty when it reports no count
  std::string text;    // Text
  std::string table;   // Save, Open
  std::filesystem::path file;
  Location where;  // Save, Open: of the table's name; Begin, Commit, Rollback: of the word
};

// The SQL for the statement text, which begins at start in its script, or the error that
// the statement has before anything runs; inTransaction: a BEGIN is open.
std::variant<ServerStatement, Error> serverStatement(std::string_view text, Location start,
                                                     const DBEngine& catalog,
                                                     const std::filesystem::path& dataDirectory,
                                                     bool inTransaction);

// The COPY ... TO STDOUT that sends table's rows in the language's texts (SAVE's, .export's),
// table being the catalog's.
ServerStatement copyOut(const Relation& table);
// SAVE: writes rows, the server table's rows, to statement's table file, replacing it
// atomically; or the error.
std::optional<Error> writeTableFile(const ServerStatement& statement, const Relation& rows);
// OPEN: the table that statement's table file recreates, or the error.
std::variant<Relation, Error> readTableFile(const ServerStatement& statement);
// The server's CREATE TABLE for table's columns, types and key.
std::string createSql(const Relation& table);

// Appends a value in COPY's text format (\N for NULL is the caller's): a backslash, tab, line
// feed and carriage return escaped with a backslash, as tab-separated output writes them too.
// copyUnescaped reads such a field back.
void appendCopyEscaped(std::string& out, std::string_view value);
std::string copyUnescaped(std::string_view field);

// The language's type for a server column's type text (format_type): INTEGER for the
// integers, REAL for the floating types, VARCHAR(n) for varchar(n) and char(n), and
// VARCHAR(2147483647) for text and every other type, read as its text.
std::string languageType(std::string_view serverType, bool notNull);

}  // namespace reldb::query
