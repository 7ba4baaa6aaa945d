#include "engine/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace detail {
namespace {

bool fail(const std::string& path, const char* what, int error) {
  std::cerr << "reldb: cannot save " << path << ": " << what << ": " << std::strerror(error)
            << '\n';
  return false;
}

// Writes all of data to fd, retrying after partial writes and interruptions.
bool writeAll(int fd, const std::string& data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool writeLinesAtomically(const std::string& path, const std::vector<std::string>& lines) {
  std::string data;
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size() + 1;
  data.reserve(total);
  for (const std::string& line : lines) {
    data += line;
    data += '\n';
  }

  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(path, "cannot create a temporary file", errno);
  // mkstemp creates the file with mode 0600; give it the mode an ordinary new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  const auto abandon = [&](const char* what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(path, what, error);
  };
  if (!writeAll(fd, data)) return abandon("write failed");
  if (::fsync(fd) != 0) return abandon("sync failed");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(path, "close failed", error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(path, "rename failed", error);
  }
  return true;
}

}  // namespace detail
