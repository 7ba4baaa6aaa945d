// reldb: a console for the command language. Reads statements, one per line, from files or
// standard input and hands each to the front end with one engine for the whole run, so the
// user sees exactly the front end's own report for every statement.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DBApp.h"

#ifdef RELDB_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace {

// Exit statuses a script can rely on.
constexpr int kClean = 0;           // every statement passed the front end's checks
constexpr int kStatementError = 1;  // some statement drew one of the front end's error messages
constexpr int kUsageError = 2;      // an unknown option or an unreadable file
constexpr int kSaveFailed = 3;      // the command log could not be written

constexpr char kUsage[] =
    "usage: reldb [--no-save] [FILE...]\n"
    "Reads statements of the command language, one per line, from each FILE in turn, or\n"
    "from standard input when no FILE is given or a FILE is '-', and prints the front end's\n"
    "report for each. A line holding only white space is skipped. The statement EXIT ; or\n"
    "the end of the input ends the run; the command log is then written to savefile.txt.\n"
    "\n"
    "  --no-save   do not write savefile.txt at the end of the run\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when no statement drew an error message, 1 when any did, 2 for an\n"
    "unknown option or an unreadable file, 3 when savefile.txt could not be written.\n";

// One source of statement lines: a file, or standard input.
struct Source {
  std::string name;  // "-" for standard input
  std::unique_ptr<std::ifstream> file;
};

struct Options {
  bool save = true;
  std::vector<Source> sources;
};

bool isBlank(const std::string& line) { return detail::splitTokens(line).empty(); }

// A console ends its run on EXIT ; although the front end itself ends nothing.
bool isExit(const std::string& line) {
  return detail::splitTokens(line) == std::vector<std::string>{"EXIT", ";"};
}

// Reads the command line; on a usage error prints one line naming it and returns nothing.
// Files are opened here, before any statement runs, so a bad name leaves nothing half done.
std::optional<Options> readOptions(int argc, char** argv, int& status) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--help") {
      std::cout << kUsage;
      status = kClean;
      return std::nullopt;
    } else if (!optionsEnded && arg == "--version") {
      std::cout << "reldb " << RELDB_VERSION << '\n';
      status = kClean;
      return std::nullopt;
    } else if (!optionsEnded && arg == "--no-save") {
      options.save = false;
    } else if (arg == "-") {
      options.sources.push_back({arg, nullptr});
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "reldb: unknown option '" << arg << "' (try --help)\n";
      status = kUsageError;
      return std::nullopt;
    } else {
      auto file = std::make_unique<std::ifstream>(arg, std::ios::binary);
      // A directory opens like a file here and only fails on the first read.
      if (!*file || std::filesystem::is_directory(arg)) {
        const int error = *file ? EISDIR : errno;
        std::cerr << "reldb: cannot read '" << arg << "': " << std::strerror(error) << '\n';
        status = kUsageError;
        return std::nullopt;
      }
      options.sources.push_back({arg, std::move(file)});
    }
  }
  if (options.sources.empty()) options.sources.push_back({"-", nullptr});
  return options;
}

// Reads the next line of a source; false at its end. A terminal gets a prompt, and with
// libedit also line editing and history.
bool nextLine(Source& source, bool interactive, std::string& line) {
  if (source.file) return static_cast<bool>(std::getline(*source.file, line));
  if (!interactive) return static_cast<bool>(std::getline(std::cin, line));
#ifdef RELDB_HAVE_LIBEDIT
  char* read = ::readline("reldb> ");
  if (read == nullptr) return false;
  line = read;
  std::free(read);
  if (!isBlank(line)) ::add_history(line.c_str());
  return true;
#else
  std::cout << "reldb> " << std::flush;
  return static_cast<bool>(std::getline(std::cin, line));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  int status = kClean;
  std::optional<Options> options = readOptions(argc, argv, status);
  if (!options) return status;

  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  if (terminal) {
    std::cout << "reldb " << RELDB_VERSION
              << ": statements end with a blank and ';', EXIT ; ends\n";
  }

  DBEngine engine;
  bool statementErrors = false;
  const FrontEndErrorListener listener([&](const std::string&) { statementErrors = true; });

  bool ended = false;
  for (Source& source : options->sources) {
    const bool interactive = terminal && !source.file;
    for (std::string line; !ended && nextLine(source, interactive, line);) {
      if (isBlank(line)) continue;
      parse(line, engine);
      if (interactive) std::cout << '\n';
      ended = isExit(line);
    }
    if (ended) break;
  }
  std::cout.flush();

  if (options->save && !engine.save()) return kSaveFailed;
  return statementErrors ? kStatementError : kClean;
}
