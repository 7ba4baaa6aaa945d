#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Completion.h"

// Lines typed at a terminal, with libedit's editing and a history kept across runs.
namespace reldb::console {

// The history file: $XDG_STATE_HOME/reldb/history, else ~/.local/state/reldb/history;
// nothing when neither variable is set.
std::optional<std::filesystem::path> historyPath();

class LineReader {
 public:
  enum class Result { Line, Interrupted, End };

  // Reads standard input, which must be a terminal. Loads the history file when there is one.
  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // Writes the history file (its directory is made when missing) and restores SIGINT.
  ~LineReader();

  // Shows prompt and reads one line into line, without its line end. Interrupted: Ctrl-C was
  // pressed, now or since the last line was read (the partial line is dropped). End: Ctrl-D
  // on an empty line or the input closed (a line end is written, so that what follows starts
  // on a line of its own). Prompts and echoes go to the terminal that standard output was
  // when the reader was made, wherever standard output goes since.
  Result read(const std::string& prompt, std::string& line);
  // Adds line to the history.
  void remember(const std::string& line);
  // What Tab offers, given the line up to the cursor and the whole line. One candidate
  // replaces the word (with a blank after it, unless it is a directory); several replace it
  // by what they share, or are listed when they share no more; with none, the Tab is a blank.
  using Completer = std::function<Completion(std::string_view before, std::string_view line)>;
  void complete(Completer completer);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace reldb::console
