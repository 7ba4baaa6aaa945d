/*
 * Cuts incoming text into statements and dot commands, runs each one once its end is known, and
 * shows what came of it. runScript, feedScript and runInteractive fill a Script and hand it to
 * drain, which moves past an item before running it and leaves an unfinished rest for the next
 * call. The flags failed_, ended_ and interrupted_ belong to the Runner, not to a Script, so what
 * happens in a file read by a command also reaches the script that asked for it. Redirection swaps
 * the descriptor under stdout, so stdout is flushed before a switch, and also before messages go
 * to stderr, to keep the two in order.
 */
#include "app/Runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/Commands.h"
#include "app/Display.h"
#include "app/ServerLink.h"
#include "engine/Interrupt.h"
#include "engine/Types.h"
#include "query/Journal.h"
#include "query/Lexer.h"

namespace reldb::console {

// The pending text of one source and the place reached in it. pos, at and scan describe the same
// spot and must move together, which is what advance is for.
struct Runner::Script {
  std::string name;
  bool keepGoing = false;
  bool interactive = false;  // typed at the prompt, where a Ctrl-C ends only the statement
  std::string buffer;        // text from the start of a line; what is before pos has run
  std::size_t pos = 0;
  query::Location at;         // of buffer[pos]
  query::StatementScan scan;  // statementEnd's place in the statement that starts at pos

  // Moves past length bytes. The new location is worked out from the bytes being passed, so at
  // must be updated before pos. A move of 0 keeps scan, because the statement at pos is still the
  // same one.
  void advance(std::size_t length) {
    if (length > 0) scan = {};
    at = query::locationAfter(std::string_view(buffer).substr(pos, length), at);
    pos += length;
  }
  // Tells a command's '.' from one inside a line: only blanks may stand between it and the line's
  // start. In "select 1; .x" the walk back meets ';' and answers false. The start of the buffer
  // counts as a line start, which compact keeps true.
  bool atLineStart() const {
    for (std::size_t i = pos; i > 0; --i) {
      const char c = buffer[i - 1];
      if (c == '\n') return true;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
  }
  // Skips blanks and comment lines; false when a comment's line end has not arrived yet.
  bool skipBlank(bool final) {
    while (pos < buffer.size()) {
      const char c = buffer[pos];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        advance(1);
      } else if (buffer.compare(pos, 2, "--") == 0) {
        const std::size_t end = buffer.find('\n', pos);
        // pos stays on the "--", so the next piece is appended to the same comment and the search
        // starts over.
        if (end == std::string::npos && !final) return false;
        // Stops before the '\n', which the next turn of the loop passes as a blank.
        advance((end == std::string::npos ? buffer.size() : end) - pos);
      } else {
        break;
      }
    }
    return true;
  }
  // Drops what has run when it ends a line, keeping the buffer small.
  void compact() {
    // Without the line end the text must stay: were "select 1;" dropped on its own, a '.' arriving
    // next would look like the first thing on its line. at is not reset, so line numbers go on
    // counting over the whole input.
    if (pos == buffer.size() && (buffer.empty() || buffer.back() == '\n')) {
      buffer.clear();
      pos = 0;
    }
  }
};

namespace {

// The first word of statement written in single quotes ('x'), as messages show it; empty when
// there is none.
std::string singleQuoted(std::string_view statement) {
  // The lexer gives single quotes no meaning, so 'x' arrives as a Word with its quote marks. At
  // least two characters are asked for, since a lone quote is both front and back of itself. A
  // lexing error ends the loop like the end of the text.
  query::Lexer lexer(statement);
  for (auto token = lexer.next(); token && token->kind != query::Token::Kind::End;
       token = lexer.next()) {
    const std::string_view word = token->written;
    if (token->kind == query::Token::Kind::Word && word.size() >= 2 && word.front() == '\'' &&
        word.back() == '\'') {
      return query::detail::shownText(word);
    }
  }
  return {};
}

}  // namespace

std::string_view lineOf(std::string_view text, std::size_t begin, query::Location at, int line) {
  if (line < at.line || begin > text.size()) return {};
  std::size_t start = begin;
  while (start > 0 && text[start - 1] != '\n') --start;
  for (int current = at.line; current < line; ++current) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  std::string_view rest = text.substr(start);
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

Runner::Runner(DBEngine& engine, query::Session& session, RunSettings settings)
    : engine_(engine), session_(session), settings_(settings) {}

Runner::~Runner() { restoreOutput(); }

// A null path ends the redirection. A path that cannot be opened returns the reason and leaves the
// current output as it was, since nothing is switched before the open succeeds.
std::optional<std::string> Runner::redirect(const std::string* path, bool once) {
  std::fflush(stdout);
  if (path == nullptr) {
    restoreOutput();
    return std::nullopt;
  }
  if (const auto reason = unwritable(*path)) return reason;
  const int file = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return writeProblem(*path, errno);
  // Saved only by the first redirection: a second one in a row would otherwise save the first file
  // as the place to return to. The copy is close-on-exec, so programs started from here do not
  // inherit it.
  if (savedOutput_ < 0) savedOutput_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  once_ = once;
  return std::nullopt;
}

// Does nothing beyond clearing once_ when output is not redirected, so the destructor and drain
// can call it freely. The flush comes before the switch, or buffered text meant for the file would
// land in the original output.
void Runner::restoreOutput() {
  once_ = false;
  if (savedOutput_ < 0) return;
  std::fflush(stdout);
  ::dup2(savedOutput_, STDOUT_FILENO);
  ::close(savedOutput_);
  savedOutput_ = -1;
}

void Runner::reportInterrupt() {
  // Takes the request back, or the next statement typed at the prompt would be stopped as well.
  // interrupted_ stays set, and that is what ends the scripts around this statement.
  clearInterrupt();
  failed_ = true;
  interrupted_ = true;
  std::fflush(stdout);
  std::fputs("interrupted\n", stderr);
  std::fflush(stderr);
}

void Runner::reportError(const std::string& name, query::Location where, std::string_view message,
                         std::string_view line) {
  failed_ = true;
  std::fflush(stdout);
  std::string text = "error: " + escaped(name) + ":" + std::to_string(where.line) + ":" +
                     std::to_string(where.column) + ": " + escaped(message) + "\n";
  if (settings_.caret && !line.empty()) {
    // A column of 0 counts as 1, so that column - 1 cannot wrap around. For column 5 the text of
    // the first four characters is escaped just as the shown line is, and its width in terminal
    // cells, not its byte count, places the caret.
    const std::size_t column = where.column > 0 ? static_cast<std::size_t>(where.column) : 1;
    const std::string before = escaped(line.substr(0, characterBytes(line, column - 1)));
    text += "  " + escaped(line) + "\n  " + std::string(cellWidth(before), ' ') + "^\n";
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

OutputSettings Runner::shownSettings() const {
  OutputSettings shown = settings_.output;
  // Only a person reading a terminal is spared the middle of a long result.
  if (::isatty(STDOUT_FILENO) != 1) shown.maxRows = 0;
  return shown;
}

// Runs length bytes of the buffer from begin, which lie at at. drain has already advanced past
// them, but they stay in place, since compact runs only after the loop; text and lineOf depend on
// that. Returns false when an outcome failed or a stop cut off its rows.
bool Runner::runStatement(Script& script, std::size_t begin, query::Location at, std::size_t length,
                          bool complete) {
  const auto started = std::chrono::steady_clock::now();
  const std::string_view text = std::string_view(script.buffer).substr(begin, length);
  std::vector<query::Outcome> outcomes;
  if (complete && link_) {
    outcomes.push_back(link_->execute(text, at));
  } else if (complete) {
    outcomes.push_back(session_.execute(text, at));
  } else {
    outcomes = session_.run(text, at, false);  // the last text, without its ';'
  }
  bool ok = true;
  for (const query::Outcome& outcome : outcomes) {
    switch (outcome.kind) {
      case query::Outcome::Kind::Rows:
        if (!writeTable(outcome.table(), settings_.mode, stdout, shownSettings())) {
          ok = false;
          reportInterrupt();
        }
        break;
      case query::Outcome::Kind::Text:
        std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
        break;
      case query::Outcome::Kind::Changed:
        if (settings_.showCounts) {
          // Flushed, so that whoever reads it knows the change is kept.
          std::printf("%s\n", query::changeReport(outcome).c_str());
          std::fflush(stdout);
        }
        break;
      case query::Outcome::Kind::Done:
        if (settings_.showCounts && !outcome.action.empty()) {
          // OPEN and CLOSE are kept once they say so, as a change is.
          std::printf("%s\n", outcome.action.c_str());
          std::fflush(stdout);
        }
        break;
      case query::Outcome::Kind::Exit:
        ended_ = true;
        break;
      case query::Outcome::Kind::Failed:
        ok = false;
        // A stopped statement also comes back as Failed, so the pending request decides whether it
        // is reported as an interrupt or as an error.
        if (interruptRequested()) {
          reportInterrupt();
          break;
        }
        reportError(script.name, outcome.error.where, outcome.error.message,
                    lineOf(script.buffer, begin, at, outcome.error.where.line));
        break;
    }
  }
  // Given at most once per Runner, and only after a statement that succeeded: a failed one already
  // has its own message.
  if (ok && settings_.caret && !quotesNoted_) {
    if (const std::string quoted = singleQuoted(text); !quoted.empty()) {
      quotesNoted_ = true;
      std::fflush(stdout);
      std::fprintf(stderr,
                   "note: single quotes are not quotes here: %s was taken as written, quote "
                   "marks and all; text goes in double quotes\n",
                   quoted.c_str());
    }
  }
  if (timer_) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::fflush(stdout);
    std::fprintf(stderr, "time: %.6f s\n", elapsed.count());
  }
  return ok;
}

bool Runner::runFile(const std::string& path) {
  // depth_ is 0 outside any file, so sixteen files can be nested and the seventeenth is refused.
  // This is what stops a file that reads itself.
  if (depth_ >= 16) {
    reportError(path, {}, "files read within one another too deeply", {});
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::error_code error;
  // Opening a directory can succeed as a stream, so it is asked about separately; errno then says
  // nothing useful and EISDIR stands in for it.
  if (!file || std::filesystem::is_directory(path, error)) {
    const int reason = file ? EISDIR : errno;
    reportError(path, {}, std::string("cannot read the file: ") + std::strerror(reason), {});
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  // failed_ is cleared to learn whether this file alone failed, then joined with its earlier value
  // so that anyFailed forgets nothing. runScript's result would not do: it is true under keepGoing
  // despite failures, and false after a plain EXIT.
  const bool failedBefore = failed_;
  failed_ = false;
  ++depth_;
  runScript(path, text.str());
  --depth_;
  const bool ok = !failed_;
  failed_ = failed_ || failedBefore;
  return ok;
}

// Runs the command on the line at begin; the line's end is not part of length. False only when the
// command failed: a Quit sets ended_ and returns true.
bool Runner::runCommandLine(Script& script, std::size_t begin, query::Location at,
                            std::size_t length) {
  std::string_view line = std::string_view(script.buffer).substr(begin, length);
  // A ';' may end a command, as it ends a statement: .tables; is .tables.
  const auto trim = [&line] {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
  };
  trim();
  if (!line.empty() && line.back() == ';') {
    line.remove_suffix(1);
    trim();
  }
  Mode mode = settings_.mode;
  CommandContext context{
      engine_,
      session_,
      link_,
      mode,
      settings_.output,
      timer_,
      settings_.showCounts,
      [this](const std::string& path) { return runFile(path); },
      [this](const std::string* path, bool once) { return redirect(path, once); },
      [this](const std::string& name, query::Location where, std::string_view message,
             std::string_view text) { reportError(name, where, message, text); }};
  const auto started = std::chrono::steady_clock::now();
  const bool timed = timer_;
  // Read before the command runs: a command that itself asks for a one-time redirection sets once_
  // during runCommand, and must not have it undone right here.
  const bool once = once_;
  const CommandResult result = runCommand(line, script.name, at, context);
  if (once) restoreOutput();
  settings_.mode = mode;
  // The timer must be on both before and after, so a command that switches it prints no time of
  // its own.
  if (timed && timer_ && !ended_) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::fflush(stdout);
    std::fprintf(stderr, "time: %.6f s\n", elapsed.count());
  }
  if (result == CommandResult::Quit) ended_ = true;
  return result != CommandResult::Failed;
}

// Runs whatever is complete in script; final says that no more text will come, so the rest counts
// as complete too. False means that the run must end, true that the script may be fed again.
bool Runner::drain(Script& script, bool final) {
  for (;;) {
    if (ended_) return false;
    // A Ctrl-C between two statements of a script ends it as one during a statement does.
    if (!script.interactive && interruptRequested()) reportInterrupt();
    // Also reached after a file read by a command was interrupted, which ends the scripts around
    // it. The prompt goes on.
    if (interrupted_ && !script.interactive) return false;
    if (!script.skipBlank(final) || script.pos >= script.buffer.size()) break;
    const std::size_t begin = script.pos;
    const query::Location at = script.at;
    bool ok = true;
    if (script.buffer[begin] == '.' && script.atLineStart()) {
      const std::size_t end = script.buffer.find('\n', begin);
      // The line may still grow with the next piece. pos has not moved, so the command is looked
      // at again from its '.'.
      if (end == std::string::npos && !final) break;
      const std::size_t length = (end == std::string::npos ? script.buffer.size() : end) - begin;
      script.advance(length);
      ok = runCommandLine(script, begin, at, length);
    } else {
      // scan lets a statement spread over many pieces be searched onward from where the last call
      // stopped, not from its start each time.
      const std::optional<std::size_t> length =
          query::statementEnd(std::string_view(script.buffer).substr(begin), script.scan);
      if (!length && !final) break;
      const std::size_t size = length ? *length : script.buffer.size() - begin;
      script.advance(size);
      ok = runStatement(script, begin, at, size, length.has_value());
      // A statement uses up a one-time redirection whether it succeeded or not.
      if (once_) restoreOutput();
    }
    // A script cannot go on without the server it was written for.
    const bool cutOff = link_ && link_->lost() && !script.interactive;
    if (ended_ || (!ok && !script.keepGoing) || (interrupted_ && !script.interactive) || cutOff) {
      return false;
    }
  }
  script.compact();
  return true;
}

bool Runner::runScript(const std::string& name, std::string_view text) {
  Script script;
  script.name = name;
  script.keepGoing = settings_.keepGoing;
  script.buffer.assign(text);
  return drain(script, true);
}

// piped_ keeps the rest between calls. It is dropped after the last piece or when the run must
// end, so a later call starts a fresh script at its first line.
bool Runner::feedScript(const std::string& name, std::string_view piece, bool final) {
  if (!piped_) {
    piped_ = std::make_unique<Script>();
    piped_->name = name;
    piped_->keepGoing = settings_.keepGoing;
  }
  piped_->buffer.append(piece);
  const bool go = drain(*piped_, final);
  if (final || !go) piped_.reset();
  return go;
}

// Asks the journal for unsaved tables, and answers true when there is no journal or nothing
// unsaved. warned_ is never cleared, so a second attempt to leave succeeds.
bool Runner::mayLeave() {
  const query::detail::Journal* journal = session_.options().journal;
  if (warned_ || !journal) return true;
  const std::vector<std::string> tables = journal->unsaved();
  if (tables.empty()) return true;
  warned_ = true;
  std::string names;
  for (const std::string& table : tables) names += (names.empty() ? "" : ", ") + table;
  std::fflush(stdout);
  std::fprintf(stderr,
               "reldb: changed since last saved: %s; SAVE them, or .quit again to leave without\n",
               escaped(names).c_str());
  return false;
}

void Runner::runInteractive(LineReader& reader) {
  Script script;
  script.name = "-";
  script.keepGoing = true;
  script.interactive = true;
  // The callback looks into script, a local, at the time of the key press, so it sees the
  // statement's earlier lines. It must be removed before this method returns.
  reader.complete([&](std::string_view before, std::string_view line) {
    return console::complete(before, std::string_view(script.buffer).substr(script.pos), line,
                             engine_);
  });
  std::string entry;  // the lines of the statement being typed, for the history as one
  for (std::string line; !ended_;) {
    const bool inside = !query::isBlank(std::string_view(script.buffer).substr(script.pos));
    const bool open = link_ ? link_->inTransaction() : session_.inTransaction();
    const char* prompt = open ? "reldb*> " : "reldb> ";
    const LineReader::Result result = reader.read(inside ? "   ...> " : prompt, line);
    // Cleared once a line has been read, so a Ctrl-C during the previous statement does not count
    // against this one.
    interrupted_ = false;
    if (result == LineReader::Result::End) {
      // An unfinished statement is reported as at the end of piped input, not run.
      if (inside) drain(script, true);
      if (!mayLeave()) continue;
      break;
    }
    if (result == LineReader::Result::Interrupted) {
      // Passes the unfinished statement without running it. Advancing, and not just clearing the
      // buffer, keeps the line numbers right.
      script.advance(script.buffer.size() - script.pos);
      script.compact();
      entry.clear();
      continue;
    }
    // Blank lines are kept inside an entry but do not start one.
    if (!query::isBlank(line) || !entry.empty()) entry += (entry.empty() ? "" : "\n") + line;
    script.buffer += line;
    script.buffer += '\n';
    drain(script, false);
    // Refusing to leave takes EXIT back; the loop then prompts again, and the next EXIT gets
    // through.
    if (ended_ && !mayLeave()) ended_ = false;
    // Nothing unfinished is left, so the lines gathered so far make one history entry, even if
    // they held several statements.
    if (query::isBlank(std::string_view(script.buffer).substr(script.pos)) && !entry.empty()) {
      reader.remember(entry);
      entry.clear();
    }
    std::fflush(stdout);
  }
  reader.complete(nullptr);
}

}  // namespace reldb::console
