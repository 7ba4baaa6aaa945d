/*
 * Forwards file operations to the operating system through one shared object, and loops over write
 * until a whole buffer is out.
 */
#include "query/FileSystem.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace reldb::query::detail {

ssize_t FileSystem::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int FileSystem::fdatasync(int fd) { return ::fdatasync(fd); }
int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::ftruncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int FileSystem::rename(const char* from, const char* to) { return std::rename(from, to); }

FileSystem& FileSystem::system() {
  static FileSystem files;
  return files;
}

bool writeAll(FileSystem& files, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = files.write(fd, data.data(), data.size());
    if (written < 0) {
      // Interrupted before any byte was written, so the same bytes go again.
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // Retrying a zero-byte write could loop forever; errno is set because callers get only
      // false.
      errno = ENOSPC;
      return false;
    }
    // After 4 of 10 bytes, the next pass writes 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace reldb::query::detail
