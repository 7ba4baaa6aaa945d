#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A fresh temporary directory that is also the working directory for the life of the
// object; the previous working directory is restored and the directory removed after.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The whole content of a file, or the empty text when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Replaces the content of a file.
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace testing_support
