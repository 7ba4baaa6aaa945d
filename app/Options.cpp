/*
 * Turns the command line into Options, or into a status and a message to end with. CLI11 only
 * sorts the words into flags, texts and files; the values are checked afterwards, one after
 * another, and the first problem found is the one reported. Options are put into the result only
 * after the last check has passed, so a result without them tells the caller to stop, be it for an
 * error, --help or --version.
 */
#include "app/Options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <system_error>

namespace reldb::console {

// The number must be the whole text: "8" gives 8, while "8x" stops before the x and is refused. An
// empty text or a number too big for int sets an error code, and "-1" is read but falls to the
// range check.
std::optional<int> threadCount(std::string_view text) {
  int threads = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), threads);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size() || threads < 0 ||
      threads > 4096) {
    return std::nullopt;
  }
  return threads;
}

// This text is fixed, while the error for a bad mode builds its list from modeNames(), so a new
// mode or option has to be added here by hand.
std::string usageText() {
  return "usage: reldb [OPTIONS] [FILE...]\n"
         "Runs the statements of each FILE in turn, or of standard input when no FILE and no\n"
         "-c is given or a FILE is '-'. A statement ends with ';' and may span lines. When\n"
         "standard input and output are both terminals the console prompts, with line\n"
         "editing and history; .help lists its commands. A FILE that is a directory is a\n"
         "database, as with --db.\n"
         "\n"
         "  -c TEXT           run TEXT (one or more statements); may be repeated; no\n"
         "                    standard input is read unless '-' is named\n"
         "  --mode MODE       output of SHOW: table (default), box, csv, tsv, markdown,\n"
         "                    json, columns\n"
         "  --dir DIR         where SAVE, OPEN and CLOSE keep table files (default: .)\n"
         "  --db DIR          open the database in DIR (made when missing): every change is\n"
         "                    kept there as soon as it is reported\n"
         "  --readonly        open the database without writing; every change is refused\n"
         "  --log FILE        append every statement that succeeded to FILE\n"
         "  --keep-going      do not stop at the first failed statement of a script\n"
         "  --counts          report changed rows also when output is not a terminal\n"
         "  --check           run the older command front end instead: its own checker,\n"
         "                    with its own, older grammar and reports, not a check of\n"
         "                    the statements that run here (EXPLAIN shows how one would\n"
         "                    run, without running it)\n"
         "  --no-save         with --check, do not write savefile.txt at the end\n"
         "  --threads N       the threads a statement may use (default 0: every core the\n"
         "                    process may run on); results are the same at any count\n"
         "  --connect CONNINFO  run the statements on a PostgreSQL server (a connection\n"
         "                    string or URI); its tables are the catalog\n"
         "  --help            show this text and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "Exit status: 0 when every statement succeeded, 1 when one failed, 2 for a bad\n"
         "option, an unreadable file or a database that cannot open, 3 when --check's\n"
         "savefile.txt or the database's checkpoint at the end could not be written, 130\n"
         "when Ctrl-C stopped a script.\n";
}

ParsedOptions parseOptions(int argc, const char* const* argv) {
  CLI::App app{"", "reldb"};
  // Removes CLI11's built-in help flag, which would otherwise clash with the --help added below
  // and end the parse by an exception.
  app.set_help_flag();
  app.allow_extras();  // unknown options are reported below in the console's own words
  Options options;
  // Values such as the mode, directory and thread count are read as plain text and converted after
  // the parse, so that a bad one is reported in the console's own words.
  std::string mode = "table";
  std::string directory = ".";
  bool help = false;
  bool version = false;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_flag("--check", options.check);
  // Each -c takes exactly one text and repeats add up: "-c A f.sql -c B" leaves A and B in
  // commands, in that order, and f.sql in files.
  app.add_option("-c", options.commands)
      ->expected(1)
      ->allow_extra_args(false)  // the words after one TEXT are files, not more texts
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--mode", mode);
  app.add_option("--dir", directory);
  app.add_flag("--keep-going", options.keepGoing);
  app.add_flag("--counts", options.counts);
  app.add_option("--connect", options.connect);
  bool noSave = false;
  app.add_flag("--no-save", noSave);
  std::string database;
  std::string log;
  app.add_option("--db", database);
  app.add_flag("--readonly", options.readOnly);
  app.add_option("--log", log);
  std::string threads = "0";
  app.add_option("--threads", threads);
  app.add_option("files", options.files);

  ParsedOptions parsed;
  // Returns a copy of parsed, whose options are still empty at every call.
  const auto fail = [&](std::string message) {
    parsed.status = kUsageError;
    parsed.message = "reldb: " + std::move(message) + " (try --help)\n";
    return parsed;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // The message is promised as a single line, and CLI11's text may hold line ends.
    std::string message = error.what();
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    return fail(message);
  }
  for (const std::string& extra : app.remaining()) {
    if (extra != "--") return fail("unknown option '" + extra + "'");
  }
  // Answered before the values are checked, so --help with a bad --mode still prints the text with
  // status 0; an unknown option has already failed above.
  if (help) {
    parsed.message = usageText();
    return parsed;
  }
  if (version) {
    // The pieces are joined at compile time, so RELDB_VERSION must be a string literal.
    parsed.message = "reldb " RELDB_VERSION "\n";
    return parsed;
  }
  const std::optional<Mode> chosen = modeFromName(mode);
  if (!chosen) return fail("unknown mode '" + mode + "', expected one of " + modeNames());
  options.mode = *chosen;
  std::error_code error;
  // With an error code passed in, a path that is missing or cannot be examined gives false instead
  // of an exception.
  if (!std::filesystem::is_directory(directory, error)) {
    return fail("--dir '" + directory + "' is not a directory");
  }
  options.dataDirectory = directory;
  options.save = !noSave;
  options.database = database;
  options.log = log;
  // A directory among the files becomes the database and leaves the list: a.sql, shop, b.sql with
  // shop a directory gives database shop and files a.sql, b.sql. With --check the list stays as
  // typed.
  if (!options.check) {
    for (auto file = options.files.begin(); file != options.files.end();) {
      // "-" is tested first, so it means standard input even if a directory has that name.
      if (*file == "-" || !std::filesystem::is_directory(*file, error)) {
        ++file;
        continue;
      }
      // Catches both a second directory and a directory given along with --db.
      if (!options.database.empty()) return fail("more than one database: '" + *file + "'");
      options.database = *file;
      file = options.files.erase(file);
    }
  }
  // These two checks must follow the loop above, which may be what sets the database.
  if (options.readOnly && options.database.empty()) return fail("--readonly needs a database");
  if (!options.connect.empty() && !options.database.empty()) {
    return fail("--connect runs on a server's tables; it does not take a database directory");
  }
  const std::optional<int> count = threadCount(threads);
  if (!count) return fail("--threads '" + threads + "' is not a number of threads");
  options.threads = *count;
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace reldb::console
