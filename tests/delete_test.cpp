/*
 * Runs deleteCMD over token lists and pins both what it prints and which tokens it leaves for its
 * caller. Each row gives the text after the DELETE word, the expected message (empty on success)
 * and the expected remainder.
 */
#include <gtest/gtest.h>

#include "frontend/Parserv4.h"
#include "tests/support/FrontEndCases.h"

using testing_support::expectCheckerCases;

// Success means only that the part read was well formed: reading stops at the closing parenthesis,
// or before a WHERE that opens no parenthesis, and the rest is handed back unjudged. So "( a = b )
// extra ;" gives no message and leaves ") extra ;".
TEST(DeleteChecker, ReadsTableAndConditionAndReturnsTheRest) {
  expectCheckerCases(deleteCMD,
                     {
                         {"FROM animals WHERE ( Food = Steak ) ;", "", ") ;"},
                         {"FROM animals ;", "", ";"},
                         {"FROM animals WHERE ( ) ;", "", ") ;"},
                         {"FROM animals WHERE ( a = b c = d ) ;", "", ") ;"},
                         {"FROM animals WHERE ( a = b ) extra ;", "", ") extra ;"},
                         // The name is taken unchecked, so "(" does not follow a WHERE here.
                         {"FROM WHERE ( Food = Steak ) ;", "", "( Food = Steak ) ;"},
                         {"FROM animals WHERE Food = Steak ;", "", "WHERE Food = Steak ;"},
                         {"FROM animals where ( Food = Steak ) ;", "", "where ( Food = Steak ) ;"},
                     });
}

// Without a leading FROM nothing is consumed, so the remainder is the whole input; in the rows
// that fail after FROM it is empty.
TEST(DeleteChecker, ReportsMalformedStatements) {
  expectCheckerCases(deleteCMD, {
                                    {";", "Syntax error!\n", ";"},
                                    {"animals WHERE ( Food = Steak ) ;", "Syntax error!\n",
                                     "animals WHERE ( Food = Steak ) ;"},
                                    {"FROM ;", "Syntax error!\n", ""},
                                    {"FROM animals WHERE ( Food = ) ;", "Syntax error!\n", ""},
                                    {"FROM animals WHERE ( a = b c = ) ;", "Syntax error!\n", ""},
                                });
}

// Cuts one statement after successive tokens. "FROM animals WHERE" is the odd one: no message and
// WHERE left over, while adding the parenthesis makes it an error.
TEST(DeleteChecker, NeverReadsPastTheEndOfAShortList) {
  expectCheckerCases(deleteCMD, {
                                    {"", "Syntax error!\n", ""},
                                    {"FROM", "Syntax error!\n", ""},
                                    {"FROM animals", "Syntax error!\n", ""},
                                    {"FROM animals WHERE", "", "WHERE"},
                                    {"FROM animals WHERE (", "Syntax error!\n", ""},
                                    {"FROM animals WHERE ( a", "Syntax error!\n", ""},
                                    {"FROM animals WHERE ( a = b", "Syntax error!\n", ""},
                                });
}
