/*
 * Runs a program with its three standard streams on unlinked temporary files and reads the two
 * output files after it has ended. A file does not fill up and block the child as a pipe would, so
 * the parent can wait first and read later.
 */
#include "tests/support/Process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {
namespace {

// An unlinked temporary file, open for reading and writing.
int anonymousFile() {
  char name[] = "/tmp/reldb-process-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("runProgram: mkstemp failed");
  ::unlink(name);
  return fd;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

ProcessResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input) {
  const int in = anonymousFile();
  // Writing moves the offset to the end, and the child shares that offset, so it is set back to 0
  // before the fork.
  if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("runProgram: cannot write the input");
  }
  ::lseek(in, 0, SEEK_SET);
  const int out = anonymousFile();
  const int err = anonymousFile();

  // The pointers borrow from path and args, and execv needs the null pointer at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("runProgram: fork failed");
  if (child == 0) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in);
  int status = 0;
  ::waitpid(child, &status, 0);
  ProcessResult result;
  result.out = readAll(out);
  result.err = readAll(err);
  // 127 can also mean that execv failed in the child.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace testing_support
