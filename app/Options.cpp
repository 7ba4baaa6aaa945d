#include "app/Options.h"

#include <CLI/CLI.hpp>
#include <system_error>

namespace reldb::console {

std::string usageText() {
  return "usage: reldb [OPTIONS] [FILE...]\n"
         "Runs the statements of each FILE in turn, or of standard input when no FILE and no\n"
         "-c is given or a FILE is '-'. A statement ends with ';' and may span lines. On a\n"
         "terminal the console prompts, with line editing and history; .help lists its\n"
         "commands. At the end the command log is written to savefile.txt.\n"
         "\n"
         "  -c TEXT           run TEXT (one or more statements); may be repeated; no\n"
         "                    standard input is read unless '-' is named\n"
         "  --mode MODE       output of SHOW: table (default), csv, tsv, markdown, json,\n"
         "                    columns\n"
         "  --dir DIR         where SAVE, OPEN and CLOSE keep table files (default: .)\n"
         "  --keep-going      do not stop at the first failed statement of a script\n"
         "  --counts          report changed rows also when output is not a terminal\n"
         "  --check           only check each line with the front end, as before the\n"
         "                    statements could run\n"
         "  --no-save         do not write savefile.txt at the end of the run\n"
         "  --connect CONNINFO  run the statements on a PostgreSQL server (a connection\n"
         "                    string or URI); its tables are the catalog\n"
         "  --help            show this text and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "Exit status: 0 when every statement succeeded, 1 when one failed, 2 for a bad\n"
         "option or an unreadable file, 3 when savefile.txt could not be written.\n";
}

ParsedOptions parseOptions(int argc, const char* const* argv) {
  CLI::App app{"", "reldb"};
  app.set_help_flag();
  app.allow_extras();  // unknown options are reported below in the console's own words
  Options options;
  std::string mode = "table";
  std::string directory = ".";
  bool help = false;
  bool version = false;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_flag("--check", options.check);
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
  app.add_option("files", options.files);

  ParsedOptions parsed;
  const auto fail = [&](std::string message) {
    parsed.status = kUsageError;
    parsed.message = "reldb: " + std::move(message) + " (try --help)\n";
    return parsed;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    return fail(message);
  }
  for (const std::string& extra : app.remaining()) {
    if (extra != "--") return fail("unknown option '" + extra + "'");
  }
  if (help) {
    parsed.message = usageText();
    return parsed;
  }
  if (version) {
    parsed.message = "reldb " RELDB_VERSION "\n";
    return parsed;
  }
  const std::optional<Mode> chosen = modeFromName(mode);
  if (!chosen) return fail("unknown mode '" + mode + "', expected one of " + modeNames());
  options.mode = *chosen;
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    return fail("--dir '" + directory + "' is not a directory");
  }
  options.dataDirectory = directory;
  options.save = !noSave;
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace reldb::console
