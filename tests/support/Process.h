#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What a finished program wrote and how it ended.
struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

// Runs the program at path with the given arguments in the current working directory,
// feeding it input on standard input, and waits for it to end.
ProcessResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input = "");

}  // namespace testing_support
