#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/LineReader.h"
#include "app/Output.h"
#include "engine/DBEngine.h"
#include "query/Session.h"

// The running mode's loop: text is cut into statements and console commands, each is run
// and its outcome shown.
namespace reldb::console {

class ServerLink;

struct RunSettings {
  Mode mode = Mode::Table;
  OutputSettings output{true, 40, "NULL"};
  bool keepGoing = false;   // a script goes on after a failed statement
  bool showCounts = false;  // changed-row counts go to standard output
  bool caret = false;       // errors get a second line with a caret under the place
};

class Runner {
 public:
  Runner(DBEngine& engine, query::Session& session, RunSettings settings);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs all of text, a script called name in errors. False when the run must end: after
  // EXIT or .quit, or at the first failure unless keepGoing.
  bool runScript(const std::string& name, std::string_view text);
  // The same for text that arrives in pieces (standard input read line by line): run what
  // is complete now, keep the rest; final is set for the last piece.
  bool feedScript(const std::string& name, std::string_view piece, bool final);
  // Reads the terminal until Ctrl-D, EXIT or .quit, prompting "reldb> " and, inside a
  // statement, "   ...> "; goes on after failures. Ctrl-C drops the statement being typed;
  // Ctrl-D inside one reports it unfinished, as the end of piped input does. A statement typed
  // over several lines is one entry of the history.
  void runInteractive(LineReader& reader);

  // Statements go to link's server from now on (commands still work on memory).
  void connect(ServerLink* link) noexcept { link_ = link; }

  bool anyFailed() const noexcept { return failed_; }
  // A Ctrl-C stopped a script (which ends it; at the prompt it ends only the statement).
  bool interrupted() const noexcept { return interrupted_; }
  bool ended() const noexcept { return ended_; }

  struct Script;

 private:
  bool drain(Script& script, bool final);
  // complete: the text ends with its ';' (else it is the last text of the input, without one).
  bool runStatement(Script& script, std::size_t begin, query::Location at, std::size_t length,
                    bool complete);
  bool runCommandLine(Script& script, std::size_t begin, query::Location at, std::size_t length);
  bool runFile(const std::string& path);
  // The output settings for a result shown now.
  OutputSettings shownSettings() const;
  // .output and .once: see CommandContext::redirect.
  std::optional<std::string> redirect(const std::string* path, bool once);
  // Standard output back where it went at the start.
  void restoreOutput();
  // Says that a Ctrl-C stopped the statement, and takes the request back.
  void reportInterrupt();
  void reportError(const std::string& name, query::Location where, std::string_view message,
                   std::string_view line);
  // False, after saying which, the first time tables changed since they were saved would be
  // lost by leaving.
  bool mayLeave();

  DBEngine& engine_;
  query::Session& session_;
  RunSettings settings_;
  ServerLink* link_ = nullptr;
  bool timer_ = false;
  bool failed_ = false;
  bool ended_ = false;
  bool warned_ = false;  // of unsaved tables, once
  bool interrupted_ = false;
  bool quotesNoted_ = false;       // the note on single quotes was shown
  int depth_ = 0;                  // of .read within .read
  int savedOutput_ = -1;           // where standard output went at the start, while redirected
  bool once_ = false;              // the redirection ends after the next statement or command
  std::unique_ptr<Script> piped_;  // feedScript's pending text
};

// The text of the line numbered line in text, whose byte begin is at location at; empty when
// that line is not in text. A trailing "\r" is left out.
std::string_view lineOf(std::string_view text, std::size_t begin, query::Location at, int line);

}  // namespace reldb::console
