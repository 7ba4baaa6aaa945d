/*
 * Saves text so that the old content of path stays in place until the new content is complete.
 * writeLinesAtomically builds one buffer and hands it to writeFileAtomically, whose order matters:
 * write, sync and close a temporary file, then rename it. Each failing step yields a reason, which
 * only writeLinesAtomically prints.
 */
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

std::string reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Writes all of data to fd, retrying after partial writes and interruptions.
bool writeAll(int fd, const std::string& data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      // A signal arrived before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {  // no room, yet no error: do not wait for room forever
      errno = ENOSPC;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::optional<std::string> writeFileAtomically(const std::string& path, const std::string& data) {
  // mkstemp overwrites the six X's in place, so temp afterwards holds the name to unlink or
  // rename.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return reason("cannot create a temporary file", errno);
  // mkstemp creates the file with mode 0600; give it the mode an ordinary new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  const auto abandon = [&](const char* what) {
    // Copied first because close and unlink may change errno.
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return reason(what, error);
  };
  if (!writeAll(fd, data)) return abandon("write failed");
  if (::fsync(fd) != 0) return abandon("sync failed");
  // abandon is not used from here on, since it would close fd a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return reason("close failed", error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return reason("rename failed", error);
  }
  return std::nullopt;
}

bool writeLinesAtomically(const std::string& path, const std::vector<std::string>& lines) {
  std::string data;
  std::size_t total = 0;
  // The extra 1 is the newline: "ab" and "c" need 3 + 2 = 5 bytes.
  for (const std::string& line : lines) total += line.size() + 1;
  data.reserve(total);
  for (const std::string& line : lines) {
    data += line;
    data += '\n';
  }
  if (const std::optional<std::string> failure = writeFileAtomically(path, data)) {
    std::cerr << "reldb: cannot save " << path << ": " << *failure << '\n';
    return false;
  }
  return true;
}

}  // namespace detail
