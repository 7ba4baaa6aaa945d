/*
 * Checks that a FrontEndErrorListener receives the front end's error messages without altering
 * what is printed. Statements go through parse, or straight to single command checkers, while
 * standard output is captured. A listener is active from construction to destruction, so the inner
 * braces decide which calls it hears, and the vectors its callback fills are declared first to
 * outlive it.
 */
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "frontend/Diagnostics.h"
#include "frontend/Parserv4.h"
#include "tests/support/Capture.h"
#include "tests/support/FrontEndCases.h"

using testing_support::captureStdout;
using testing_support::expectSameText;

namespace {

// Parses statements through one engine and gives what was printed.
std::string parseAll(const std::vector<std::string>& statements) {
  // One engine serves the whole list, so a statement may see what earlier ones did; a new one per
  // call makes repeated runs comparable.
  DBEngine engine;
  return captureStdout([&] {
    for (const std::string& statement : statements) parse(statement, engine);
  });
}

}  // namespace

TEST(FrontEndErrorListener, SeesEveryErrorMessageWithoutChangingTheOutput) {
  const std::vector<std::string> statements = {"SHOW Dogs",
                                               "EXIT now ;",
                                               "INSERT INTO a VALUES FROM x ;",
                                               "SHOW Dogs ;",
                                               "UPDATE a SET ( b c ) ;",
                                               "INSERT INTO a VALUES FROM ( b ) ;",
                                               "DELETE FROM a WHERE",
                                               "DELETE FROM a WHERE ;"};
  const std::string unheard = parseAll(statements);

  std::vector<std::string> heard;
  std::string printed;
  {
    FrontEndErrorListener listener([&](const std::string& message) { heard.push_back(message); });
    printed = parseAll(statements);
  }
  expectSameText(printed, unheard);
  // Seven messages for eight statements, so they do not pair up one to one. The listener gets the
  // text without the line end that is printed after it.
  EXPECT_EQ(heard,
            (std::vector<std::string>{"ERROR! missing semicolon ", "ERROR: missing semicolon!",
                                      "Syntax error!", "Syntax error!", "Syntax error!",
                                      "Syntax error!", "ERROR! missing semicolon "}));

  heard.clear();
  {
    FrontEndErrorListener listener([&](const std::string& message) { heard.push_back(message); });
    captureStdout([] { exitCMD({"QUIT"}); });
  }
  // One call can report twice, and both messages arrive in order.
  EXPECT_EQ(heard, (std::vector<std::string>{"ERROR: missing semicolon!",
                                             "Wrong function/syntax error!"}));

  heard.clear();
  parseAll(statements);
  EXPECT_TRUE(heard.empty()) << "a destroyed listener was still called";
}

TEST(FrontEndErrorListener, IsCalledRightAfterTheMessageIsPrinted) {
  FrontEndErrorListener listener([](const std::string&) { std::cout << "<heard>"; });
  // The marker lands after the line end, so the whole line is written before the callback runs.
  expectSameText(captureStdout([] { deleteCMD({}); }), "Syntax error!\n<heard>");
}

TEST(FrontEndErrorListener, ANewerListenerReplacesTheCurrentOneUntilItIsDestroyed) {
  std::vector<std::string> outer;
  std::vector<std::string> inner;
  FrontEndErrorListener first([&](const std::string& message) { outer.push_back(message); });
  captureStdout([&] {
    showCMD({"a", "b", "c", "d"});
    {
      FrontEndErrorListener second([&](const std::string& message) { inner.push_back(message); });
      openCMD({"a", "b", "c"});
    }
    // The inner listener is gone, so this message must reach the first one again: outer ends with
    // two entries and inner keeps one.
    par_line({});
  });
  EXPECT_EQ(outer, (std::vector<std::string>{"Syntax error!", "ERROR! missing semicolon "}));
  EXPECT_EQ(inner, std::vector<std::string>{"Syntax error!"});
}
