#pragma once

#include <functional>
#include <string>

namespace testing_support {

// What a piece of code wrote to standard output and standard error.
struct Output {
  std::string out;
  std::string err;
};

// Runs fn with file descriptors 1 and 2 redirected to temporary files, so that both C++
// streams and C stdio are caught, and returns what was written. Streams are flushed
// before and after; the original descriptors are restored even when fn throws.
Output capture(const std::function<void()>& fn);

// Shorthand for capture(fn).out.
std::string captureStdout(const std::function<void()>& fn);

// The text with line ends shown as "\n" and a trailing blank before a line end as "·",
// for readable failure messages on byte-exact comparisons.
std::string visible(const std::string& text);

}  // namespace testing_support
