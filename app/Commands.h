#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Output.h"
#include "engine/DBEngine.h"
#include "query/Session.h"

// The console's own commands: a line starting with '.' outside a statement.
namespace reldb::console {

class ServerLink;

// The words of a command line: split at blanks, a word in double quotes may hold blanks.
// Nothing when a quote is not closed.
std::optional<std::vector<std::string>> commandWords(std::string_view line);

// What a command needs of the console.
struct CommandContext {
  DBEngine& engine;
  query::Session& session;
  // The server the statements go to, whose tables .tables, .import and .export then use;
  // null in memory.
  ServerLink* link;
  Mode& mode;
  OutputSettings& output;
  bool& timer;
  bool showCounts;
  // Runs the statements of a file; false when one failed or the file cannot be read (the
  // error has been reported).
  std::function<bool(const std::string& path)> read;
  // Sends standard output to the file at path (replaced), or back where it went at the start
  // when path is null; once: only for the next statement or command. Gives the reason of a
  // failure, with nothing changed.
  std::function<std::optional<std::string>(const std::string* path, bool once)> redirect;
  // Reports an error at a place of a named text, with that place's line for the caret.
  std::function<void(const std::string& name, query::Location where, std::string_view message,
                     std::string_view line)>
      error;
};

// Why a file cannot be written at path, in a user's words, checked before writing: "it is a
// directory", "there is no directory 'out'"; nothing when no such reason is seen.
std::optional<std::string> unwritable(const std::string& path);
// The reason of a failed open of path for writing with errno error, in the same words.
std::string writeProblem(const std::string& path, int error);

enum class CommandResult { Done, Failed, Quit };

// Runs the command line (starting with '.'), which is at place at of the text called source.
// Its output goes to standard output; every failure is reported through context.error.
CommandResult runCommand(std::string_view line, const std::string& source, query::Location at,
                         CommandContext& context);

struct Imported {
  std::size_t rows = 0;
  // For a new table whose header held texts that are not names: "'First Name' to First_Name".
  std::string renamed;
  // For a table that the import made: "t (id INTEGER, price REAL, name VARCHAR(12))".
  std::optional<std::string> created;
};

// .import's work: reads the CSV file at path into table, all or nothing. A table that does
// not exist is made with the header's names made names (columnNames in app/Csv.h); each
// column's type is inferred from its values (see inferredType in app/Csv.h), or is VARCHAR for
// every column with options.allText. Gives what was
// imported, or nothing after reporting the failure.
struct ImportOptions {
  bool allText = false;  // every column of a new table VARCHAR
  bool header = true;    // the first record names the columns
};
std::optional<Imported> importCsv(const std::string& path, const std::string& table,
                                  ImportOptions options, const std::string& source,
                                  query::Location at, CommandContext& context);

}  // namespace reldb::console
