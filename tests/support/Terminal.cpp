/*
 * Drives a console program through a pseudo-terminal: the constructor forks it, type() sends keys,
 * and the waits gather what it prints through readSome(). The text collects in output_, and seen_
 * marks the end of the last match, so successive calls of waitFor() move forward through it. Each
 * wait sets its own deadline from kPatience.
 */
#include "tests/support/Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

constexpr std::chrono::seconds kPatience{10};

}  // namespace

Terminal::Terminal(const std::string& program, const std::string& stateHome,
                   const std::string& output, const std::vector<std::string>& args) {
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 100;
  // The child starts with the terminal as its standard input, output and error, so an output file
  // replaces descriptor 1 afterwards.
  pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    if (!output.empty()) {
      const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(126);
    }
    ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    ::setenv("TERM", "xterm", 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--no-save")};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Terminal::~Terminal() {
  // A stored status means the child has been reaped and its pid may be in use again, so it must
  // not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
}

void Terminal::type(const std::string& keys) {
  ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

bool Terminal::waitFor(const std::string& text) {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    // The search starts again at seen_ after each read, which finds text that arrived in two
    // pieces.
    const std::size_t at = output_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (!readSome(deadline)) return false;
  }
}

bool Terminal::waitForLineEditor() {
  const auto deadline = Clock::now() + kPatience;
  for (;;) {
    termios mode{};
    if (::tcgetattr(fd_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
    if (Clock::now() >= deadline) return false;
    // A change of mode brings no output to wake poll, so the mode is checked again after at most 5
    // ms.
    readSome(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
  }
}

std::optional<int> Terminal::waitExit() {
  const auto deadline = Clock::now() + kPatience;
  while (!status_ && Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // What the program wrote last may still wait in the terminal: read it all.
      while (readSome(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)))) {
      }
      break;
    }
    readSome(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  }
  return status_;
}

bool Terminal::readSome(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast drops fractions: with 0.9 ms left the count is 0 and the time is over.
  if (left <= 0) return false;
  pollfd poll{fd_, POLLIN, 0};
  if (::poll(&poll, 1, static_cast<int>(left)) <= 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the program has closed the terminal
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace testing_support
