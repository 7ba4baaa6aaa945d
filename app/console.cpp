// reldb: the database console. Runs statements of the query language from -c texts, files
// and standard input against one catalog, in memory or kept in a database directory; with
// --check, only checks each line with the front end.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/CheckMode.h"
#include "app/LineReader.h"
#include "app/Options.h"
#include "app/Runner.h"
#include "app/ServerLink.h"
#include "engine/DBEngine.h"
#include "engine/Interrupt.h"
#include "query/Database.h"
#include "query/Session.h"

namespace {

using namespace reldb::console;

struct Source {
  std::string name;  // "-c", a file name, or "-" for standard input
  std::string text;  // unless standard input
};

// Reads every file before anything runs, so that a bad name leaves nothing half done.
std::optional<std::vector<Source>> readSources(const Options& options) {
  std::vector<Source> sources;
  for (const std::string& text : options.commands) sources.push_back({"-c", text});
  for (const std::string& name : options.files) {
    if (name == "-") {
      sources.push_back({name, {}});
      continue;
    }
    std::ifstream file(name, std::ios::binary);
    std::error_code error;
    if (!file || std::filesystem::is_directory(name, error)) {
      const int reason = file ? EISDIR : errno;
      std::fprintf(stderr, "reldb: cannot read '%s': %s\n", name.c_str(), std::strerror(reason));
      return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    sources.push_back({name, std::move(text).str()});
  }
  if (sources.empty()) sources.push_back({"-", {}});
  return sources;
}

void onInterrupt(int) { reldb::requestInterrupt(); }

int runConsole(const Options& options) {
  const std::optional<std::vector<Source>> sources = readSources(options);
  if (!sources) return kUsageError;

  // Ctrl-C stops the statement that runs, and a script with it; without SA_RESTART, so that a
  // read of standard input that waits ends too.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  // Prompts and line editing only for a person at a terminal: with output going to a file,
  // typed lines are read as piped ones, and only results reach the file.
  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  DBEngine engine;
  std::string error;
  reldb::query::DatabaseOptions opening{options.database, options.readOnly, options.dataDirectory,
                                        options.log};
  opening.threads = options.threads;
  const auto database = reldb::query::Database::open(engine, std::move(opening), error);
  if (!database) {
    std::fprintf(stderr, "reldb: %s\n", error.c_str());
    return kUsageError;
  }
  if (database->replayed() > 0 && ::isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "reldb: %zu statements replayed from the log of %s\n",
                 database->replayed(), options.database.c_str());
  }
  RunSettings settings;
  settings.mode = options.mode;
  settings.keepGoing = options.keepGoing;
  settings.showCounts = options.counts || ::isatty(STDOUT_FILENO) == 1;
  settings.caret = ::isatty(STDERR_FILENO) == 1;
  Runner runner(engine, database->session(), settings);

  std::unique_ptr<ServerLink> link;
  if (!options.connect.empty()) {
    std::string error;
    link = ServerLink::open(options.connect, options.dataDirectory, error);
    if (!link) {
      std::fprintf(stderr, "error: cannot connect to the server: %s\n", error.c_str());
      return kStatementFailed;
    }
    // The server's changes go to the command log (--log) that memory's would.
    if (!options.log.empty()) {
      link->setLog([&database](std::string_view record) { database->writeCommandLog(record); });
    }
    runner.connect(link.get());
  }

  bool bannerShown = false;
  for (const Source& source : *sources) {
    bool go = true;
    if (source.name != "-") {
      go = runner.runScript(source.name, source.text);
    } else if (terminal) {
      if (!bannerShown) {
        std::printf("reldb %s: end each statement with ';'; .help lists the commands\n",
                    RELDB_VERSION);
        bannerShown = true;
      }
      LineReader reader;
      runner.runInteractive(reader);
      go = !runner.ended();
    } else {
      // Line by line, so that a statement runs as soon as its line has come down the pipe.
      char* line = nullptr;
      std::size_t capacity = 0;
      for (ssize_t length; go && (length = ::getline(&line, &capacity, stdin)) > 0;) {
        go =
            runner.feedScript("-", std::string_view(line, static_cast<std::size_t>(length)), false);
      }
      std::free(line);
      if (go) go = runner.feedScript("-", "", true);
    }
    if (!go) break;
  }
  std::fflush(stdout);

  if (link ? link->rollback() : database->rollback()) {
    std::fputs("reldb: the input ended inside a transaction, which was rolled back\n", stderr);
    return kStatementFailed;
  }
  if (const auto failure = database->checkpoint()) {
    std::fprintf(stderr, "reldb: the checkpoint at the end failed: %s\n", failure->c_str());
    return kSaveFailed;
  }
  if (runner.interrupted()) return kInterrupted;
  return runner.anyFailed() ? kStatementFailed : kClean;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.status == kClean ? stdout : stderr);
    return parsed.status;
  }
  if (parsed.options->check) return runCheckMode(*parsed.options);
  return runConsole(*parsed.options);
}
