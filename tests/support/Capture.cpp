/*
 * Catches output at descriptor level: capture() points descriptors 1 and 2 at unlinked temporary
 * files through two Redirect objects, runs the callback and reads the files back. Buffers are
 * flushed before each switch, since text still waiting in them would come out on the wrong side of
 * it.
 */
#include "tests/support/Capture.h"

#include <unistd.h>

#include <iostream>
#include <stdexcept>

namespace testing_support {
namespace {

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Points one descriptor at a fresh temporary file for the life of the object.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd) {
    char name[] = "/tmp/reldb-capture-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0) throw std::runtime_error("capture: mkstemp failed");
    ::unlink(name);
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() { restore(); }

  // Puts the original descriptor back and returns what was written meanwhile.
  std::string finish() {
    restore();
    std::string text;
    char buffer[65536];
    ::lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(file_);
    file_ = -1;
    return text;
  }

 private:
  // Runs from finish() and again from the destructor; a saved_ of -1 marks the descriptor as
  // already put back.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace

Output capture(const std::function<void()>& fn) {
  flushAll();
  Redirect out(STDOUT_FILENO);
  Redirect err(STDERR_FILENO);
  try {
    fn();
  } catch (...) {
    // The redirects still stand here, so text that fn left in buffers does not reach the real
    // output.
    flushAll();
    throw;
  }
  flushAll();
  Output result;
  result.out = out.finish();
  result.err = err.finish();
  return result;
}

std::string captureStdout(const std::function<void()>& fn) { return capture(fn).out; }

std::string visible(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // In "a", two blanks and a line end, the second blank is marked and the first is not.
    const bool blankBeforeEnd = c == ' ' && (i + 1 == text.size() || text[i + 1] == '\n');
    if (c == '\n') {
      shown += "\\n\n";
    } else if (blankBeforeEnd) {
      shown += "\xC2\xB7";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace testing_support
