#include "app/CheckMode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/DBApp.h"

#include <editline/readline.h>

namespace reldb::console {
namespace {

// One source of statement lines: a file, a -c text, or standard input.
struct Source {
  std::string name;                    // "-" for standard input
  std::unique_ptr<std::istream> file;  // null for standard input
};

bool isBlankLine(const std::string& line) { return ::detail::splitTokens(line).empty(); }

// A console ends its run on EXIT ; although the front end itself ends nothing.
bool isExit(const std::string& line) {
  return ::detail::splitTokens(line) == std::vector<std::string>{"EXIT", ";"};
}

// Reads the next line of a source; false at its end. A terminal gets a prompt, line editing
// and history.
bool nextLine(Source& source, bool interactive, std::string& line) {
  if (source.file) return static_cast<bool>(std::getline(*source.file, line));
  if (!interactive) return static_cast<bool>(std::getline(std::cin, line));
  char* read = ::readline("reldb> ");
  if (read == nullptr) return false;
  line = read;
  std::free(read);
  if (!isBlankLine(line)) ::add_history(line.c_str());
  return true;
}

}  // namespace

int runCheckMode(const Options& options) {
  std::vector<Source> sources;
  for (const std::string& text : options.commands) {
    sources.push_back({"-c", std::make_unique<std::istringstream>(text)});
  }
  for (const std::string& name : options.files) {
    if (name == "-") {
      sources.push_back({name, nullptr});
      continue;
    }
    auto file = std::make_unique<std::ifstream>(name, std::ios::binary);
    // A directory opens like a file here and only fails on the first read.
    if (!*file || std::filesystem::is_directory(name)) {
      const int error = *file ? EISDIR : errno;
      std::cerr << "reldb: cannot read '" << name << "': " << std::strerror(error) << '\n';
      return kUsageError;
    }
    sources.push_back({name, std::move(file)});
  }
  if (sources.empty()) sources.push_back({"-", nullptr});

  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  if (terminal) {
    std::cout << "reldb " << RELDB_VERSION
              << ": statements end with a blank and ';', EXIT ; ends\n";
  }

  DBEngine engine;
  bool statementErrors = false;
  const FrontEndErrorListener listener([&](const std::string&) { statementErrors = true; });

  bool ended = false;
  for (Source& source : sources) {
    const bool interactive = terminal && !source.file;
    for (std::string line; !ended && nextLine(source, interactive, line);) {
      if (isBlankLine(line)) continue;
      parse(line, engine);
      if (interactive) std::cout << '\n';
      ended = isExit(line);
    }
    if (ended) break;
  }
  std::cout.flush();

  if (options.save && !engine.save()) return kSaveFailed;
  return statementErrors ? kStatementFailed : kClean;
}

}  // namespace reldb::console
