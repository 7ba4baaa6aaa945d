// Fuzz target for the command front end. Each input is given to parse as one statement, and
// its tokens go to every statement checker directly, both whole and without their first
// token, since the checkers must cope with any list and not only with what the dispatcher
// passes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/DBEngine.h"
#include "frontend/Parserv4.h"

namespace {

// Longer inputs only repeat what short ones reach, at a higher cost per run.
constexpr std::size_t kMaxInputSize = 4096;

using Checker = std::vector<std::string> (*)(std::vector<std::string>);
constexpr Checker kCheckers[] = {insertCMD, createCMD, deleteCMD, updateCMD, showCMD,
                                 exitCMD,   openCMD,   saveCMD,   closeCMD};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputSize) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // A fresh engine each time: a log growing across inputs would make every leak check scan
  // an ever larger heap.
  DBEngine engine;
  parse(text, engine);

  const std::vector<std::string> tokens = tokenize(text);
  const std::vector<std::string> withoutFirst =
      tokens.empty() ? tokens : std::vector<std::string>(tokens.begin() + 1, tokens.end());
  for (const Checker checker : kCheckers) {
    checker(tokens);
    checker(withoutFirst);
  }
  return 0;
}
