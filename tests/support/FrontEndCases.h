#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Capture.h"

namespace testing_support {

using TokenList = std::vector<std::string>;

// Splits at single blanks, so that token lists can be written as text in case tables.
// The empty text gives the empty list.
inline TokenList words(const std::string& text) {
  TokenList tokens;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// Byte-for-byte comparison of console text, with both texts shown readably on failure.
inline void expectSameText(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual, expected) << "printed:\n"
                              << visible(actual) << "\nexpected:\n"
                              << visible(expected);
}

// One statement checker call: its token list, everything it prints and what it returns,
// the lists written as blank-separated words.
struct CheckerCase {
  std::string tokens;
  std::string output;
  std::string rest;
};

inline void expectCheckerCases(TokenList (*checker)(TokenList),
                               const std::vector<CheckerCase>& cases) {
  for (const CheckerCase& c : cases) {
    SCOPED_TRACE("tokens: [" + c.tokens + "]");
    TokenList returned;
    const std::string printed = captureStdout([&] { returned = checker(words(c.tokens)); });
    expectSameText(printed, c.output);
    EXPECT_EQ(returned, words(c.rest));
  }
}

}  // namespace testing_support
