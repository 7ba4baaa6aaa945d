#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// The system calls by which a database writes its log and its directory. Tests give a
// database one that fails where they choose, or that records the order of the calls.
namespace reldb::query::detail {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  virtual int ftruncate(int fd, off_t size);
  virtual int rename(const char* from, const char* to);

  // The calls as the system makes them.
  static FileSystem& system();
};

// Writes all of data to fd through files, going on after a short write or an interruption;
// false, with errno set, when a write fails (ENOSPC when one writes nothing).
bool writeAll(FileSystem& files, int fd, std::string_view data);

}  // namespace reldb::query::detail
