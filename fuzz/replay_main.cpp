// Replays files through the fuzz target, for builds without libFuzzer. Each argument is a
// file or a directory whose files are all replayed; any unreadable argument fails the run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(argument, error)) {
      for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(argument);
    }
    if (error) {
      std::cerr << "replay: cannot read " << argument << ": " << error.message() << '\n';
      return 1;
    }
  }
  for (const auto& file : files) {
    if (!replay(file)) {
      std::cerr << "replay: cannot read " << file << '\n';
      return 1;
    }
  }
  std::cerr << "replayed " << files.size() << " inputs\n";
  return files.empty() ? 1 : 0;
}
