#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The console at program on a pseudo-terminal. Every wait is bounded; the child is killed at
// the end if it is still running.
class Terminal {
 public:
  // With output, standard output goes to that file instead of the terminal.
  // The console runs with args after --no-save.
  Terminal(const std::string& program, const std::string& stateHome, const std::string& output = "",
           const std::vector<std::string>& args = {});
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  bool started() const { return pid_ > 0; }
  void type(const std::string& keys);
  // Waits until text appears after what earlier waits matched; false after the timeout.
  bool waitFor(const std::string& text);
  // Waits until the line editor holds the terminal, reading key by key (not a line at a time);
  // false after the timeout. A control key typed before then may reach the program as a line
  // discipline's EOF or signal instead of a key.
  bool waitForLineEditor();
  // The exit status once the program ends, or nothing after the timeout.
  std::optional<int> waitExit();
  const std::string& output() const { return output_; }
  // What came after the last match.
  std::string rest() const { return output_.substr(seen_); }

 private:
  using Clock = std::chrono::steady_clock;
  bool readSome(Clock::time_point deadline);

  int fd_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::size_t seen_ = 0;
};

}  // namespace testing_support
