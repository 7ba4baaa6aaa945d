#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Output.h"

// The console's command line.
namespace reldb::console {

// Exit statuses a script can rely on.
inline constexpr int kClean = 0;            // every statement succeeded
inline constexpr int kStatementFailed = 1;  // some statement failed
inline constexpr int kUsageError = 2;       // a bad option or an unreadable file; nothing ran
inline constexpr int kSaveFailed = 3;  // savefile.txt, or a database's checkpoint at exit, failed
inline constexpr int kInterrupted = 130;  // a Ctrl-C stopped a script, as a shell reports it

struct Options {
  bool check = false;                 // the front end's checking mode
  std::vector<std::string> commands;  // -c texts, run in order before the files
  Mode mode = Mode::Table;            // --mode
  std::filesystem::path dataDirectory = ".";
  bool keepGoing = false;
  bool counts = false;
  bool save = true;
  std::filesystem::path database;  // --db DIR, or a directory named as a FILE; else in memory
  bool readOnly = false;           // --readonly
  std::filesystem::path log;       // --log FILE: the statements that succeeded
  int threads = 0;                 // --threads; 0: every core the process may run on
  std::string connect;             // --connect CONNINFO: statements run on that PostgreSQL server
  std::vector<std::string> files;  // "-" is standard input
};

// What reading the command line gave: options to run with, or a status to end with at once
// after printing message (to standard output for --help and --version, else to standard
// error as one line).
struct ParsedOptions {
  std::optional<Options> options;
  int status = kClean;
  std::string message;
};

// Reads argv with CLI11. Checks the option values (mode names, the data directory) but does
// not open the files.
ParsedOptions parseOptions(int argc, const char* const* argv);

// A count of threads as --threads and .threads take it: 0 (every core) to 4096.
std::optional<int> threadCount(std::string_view text);

// The --help text.
std::string usageText();

}  // namespace reldb::console
