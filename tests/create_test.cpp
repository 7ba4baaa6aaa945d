/*
 * Runs createCMD on statements that start at TABLE, and detail::readColumnType on single tokens.
 * Each createCMD row gives the text, the output expected and the tokens expected to be left, so it
 * pins both the verdict and how far reading went. Accepted statements print nothing, and malformed
 * ones print the same message whatever is wrong.
 */
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/Parserv4.h"
#include "tests/support/FrontEndCases.h"

using testing_support::CheckerCase;
using testing_support::expectCheckerCases;

// The ")" that ends the columns is consumed but the one that ends the key list is not, so a plain
// statement leaves ";" and one with keys leaves ") ;". PRIMARY and KEY are taken as a pair or not
// at all.
TEST(CreateChecker, ReadsTheStatementAndReturnsWhatFollowsIt) {
  expectCheckerCases(
      createCMD,
      {
          {"TABLE animals ( name VARCHAR(20) , kind VARCHAR(8) , years INTEGER ) PRIMARY KEY ( "
           "name , kind ) ;",
           "", ") ;"},
          {"TABLE animals ( name VARCHAR(20) , kind VARCHAR(8) , years INTEGER ) ;", "", ";"},
          // Commas are optional, and empty lists are accepted.
          {"TABLE t ( a INTEGER b CHAR ) PRIMARY KEY ( a b ) ;", "", ") ;"},
          {"TABLE t ( ) PRIMARY KEY ( ) ;", "", ") ;"},
          // Sizes that cannot be read are no error.
          {"TABLE t ( a VARCHAR(abc) b CHAR(99999999999) c X)( d (+-1) ) ;", "", ";"},
          // Whatever follows the column list or the key list is left unread.
          {"TABLE t ( a INTEGER ) extra tokens ;", "", "extra tokens ;"},
          {"TABLE t ( a INTEGER ) PRIMARY KEY ( a ) extra ;", "", ") extra ;"},
          {"TABLE t ( a INTEGER ) PRIMARY KEY name ;", "", "name ;"},
          {"TABLE t ( a INTEGER ) PRIMARY name ;", "", "PRIMARY name ;"},
          {"TABLE t ( a INTEGER ) KEY ( a ) ;", "", "KEY ( a ) ;"},
          // A doubled comma or a comma before ")" turns the next token into a name.
          {"TABLE t ( a INTEGER , , INTEGER ) ;", "", ";"},
      });
}

// What is left shows where reading stopped. In "TABLE animals ;" the ";" is looked at but kept,
// because it is not "(". In "TABLE ;" the ";" is itself taken as the table's name, so nothing is
// left.
TEST(CreateChecker, ReportsMalformedStatements) {
  expectCheckerCases(createCMD,
                     {
                         {"animals ( a INTEGER ) ;", "Syntax error!\n", "animals ( a INTEGER ) ;"},
                         {"table t ( a INTEGER ) ;", "Syntax error!\n", "table t ( a INTEGER ) ;"},
                         {"TABLE animals ;", "Syntax error!\n", ";"},
                         {"TABLE animals a INTEGER ) ;", "Syntax error!\n", "a INTEGER ) ;"},
                         {"TABLE ;", "Syntax error!\n", ""},
                         // ";" becomes a column name and no type follows it.
                         {"TABLE t ( a INTEGER , b INTEGER ;", "Syntax error!\n", ""},
                         {"TABLE t ( a INTEGER , ) ;", "Syntax error!\n", ""},
                         {"TABLE t ( a INTEGER ) PRIMARY KEY ( a , ;", "Syntax error!\n", ""},
                     });
}

// One more token is due after the ")" of the columns: "TABLE t ( )" fails, while "TABLE t ( )
// PRIMARY" passes with PRIMARY unread.
TEST(CreateChecker, NeverReadsPastTheEndOfAShortList) {
  expectCheckerCases(createCMD, {
                                    {"", "Syntax error!\n", ""},
                                    {"TABLE", "Syntax error!\n", ""},
                                    {"TABLE t", "Syntax error!\n", ""},
                                    {"TABLE t (", "Syntax error!\n", ""},
                                    {"TABLE t ( a", "Syntax error!\n", ""},
                                    {"TABLE t ( a INTEGER", "Syntax error!\n", ""},
                                    {"TABLE t ( a INTEGER ,", "Syntax error!\n", ""},
                                    {"TABLE t ( )", "Syntax error!\n", ""},
                                    // A second token that is missing just does not match.
                                    {"TABLE t ( ) PRIMARY", "", "PRIMARY"},
                                    {"TABLE t ( ) PRIMARY KEY", "Syntax error!\n", ""},
                                    {"TABLE t ( ) PRIMARY KEY (", "Syntax error!\n", ""},
                                    {"TABLE t ( ) PRIMARY KEY ( ,", "Syntax error!\n", ""},
                                });
}

// The type is the text before the first "(", and the size is the number right after it, with at
// most one sign and no space. The token's first ")" must come after that "(", so "VARCHAR(20" and
// "X)(5)" have no size. A number one past either end of int gives no size rather than a clamped
// one.
TEST(ColumnType, ReadsTheTypeAndASignedSizeWithoutThrowing) {
  struct Case {
    std::string token;
    std::string type;
    // Empty when no size could be read, which keeps that case apart from a negative size.
    std::optional<int> size;
  };
  const std::vector<Case> cases = {
      {"INTEGER", "INTEGER", std::nullopt},
      {"INTEGER(4)", "INTEGER", 4},
      {"VARCHAR(20)", "VARCHAR", 20},
      {"VARCHAR", "VARCHAR", std::nullopt},
      {"(7)", "", 7},
      {"VARCHAR(+20)", "VARCHAR", 20},
      {"VARCHAR(-5)", "VARCHAR", -5},
      {"VARCHAR(007)", "VARCHAR", 7},
      {"VARCHAR(20abc)", "VARCHAR", 20},
      {"VARCHAR(2147483647)", "VARCHAR", INT_MAX},
      {"VARCHAR(-2147483648)", "VARCHAR", INT_MIN},
      {"VARCHAR(1)(2)", "VARCHAR", 1},
      {"VARCHAR(2147483648)", "VARCHAR", std::nullopt},
      {"VARCHAR(-2147483649)", "VARCHAR", std::nullopt},
      {"VARCHAR(99999999999999999999)", "VARCHAR", std::nullopt},
      {"VARCHAR(abc)", "VARCHAR", std::nullopt},
      {"VARCHAR()", "VARCHAR", std::nullopt},
      {"VARCHAR(+)", "VARCHAR", std::nullopt},
      {"VARCHAR(-)", "VARCHAR", std::nullopt},
      {"VARCHAR(+-5)", "VARCHAR", std::nullopt},
      {"VARCHAR(++5)", "VARCHAR", std::nullopt},
      {"VARCHAR(--5)", "VARCHAR", std::nullopt},
      {"VARCHAR( 5)", "VARCHAR", std::nullopt},
      {"VARCHAR(20", "VARCHAR", std::nullopt},
      {"X)(5)", "X)", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the token in a failure, since the rows share the same two checks.
    SCOPED_TRACE(c.token);
    const detail::ColumnType read = detail::readColumnType(c.token);
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.size, c.size);
  }
}
