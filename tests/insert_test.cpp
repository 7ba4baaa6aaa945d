/*
 * Feeds insertCMD the words of an INSERT statement from INTO on, and checks what it prints and
 * where it stops reading. Each case holds the input, the expected output and the words left
 * unread. The first test covers accepted forms, the second malformed ones, and the third lists
 * that end too early.
 */
#include <gtest/gtest.h>

#include "frontend/Parserv4.h"
#include "tests/support/FrontEndCases.h"

using testing_support::expectCheckerCases;

// The bracketed form joins its values with spaces and leaves the ")" unread, while the RELATION
// form runs its words together up to the ";". A quoted text is split at spaces like the rest, so
// the comma inside "Joe , cat" is dropped.
TEST(InsertChecker, ReportsValuesOrExpressionWithTheTable) {
  expectCheckerCases(
      insertCMD,
      {
          {"INTO animals VALUES FROM ( Joe , cat , 4 ) ;", "Inserting: Joe cat 4 into animals.\n",
           ") ;"},
          {"INTO animals VALUES FROM ( ) ;", "Inserting: into animals.\n", ") ;"},
          {"INTO animals VALUES FROM ( \"Joe , cat\" ) ;", "Inserting: \"Joe cat\" into animals.\n",
           ") ;"},
          // Commas are optional; only one is skipped before each value.
          {"INTO animals VALUES FROM ( Joe cat ) ;", "Inserting: Joe cat into animals.\n", ") ;"},
          {"INTO animals VALUES FROM ( Joe , , cat ) ;", "Inserting: Joe , cat into animals.\n",
           ") ;"},
          {"INTO animals VALUES FROM ( Joe ) Dogs ;", "Inserting: Joe into animals.\n", ") Dogs ;"},
          {"INTO animals VALUES FROM RELATION Food MoarFood ;",
           "Inserting: FoodMoarFood into animals.\n", ";"},
          {"INTO animals VALUES FROM RELATION ;", "Inserting:  into animals.\n", ";"},
          {"INTO animals VALUES FROM RELATION a ; b ;", "Inserting: a into animals.\n", "; b ;"},
          // The name is taken unchecked.
          {"INTO ( VALUES FROM ( x ) ;", "Inserting: x into (.\n", ") ;"},
      });
}

// A wrong word stays unread, and keywords must be in capitals. With neither "(" nor RELATION after
// FROM the message appears twice. In "INTO ;" the ";" is taken as the table name, which leaves
// nothing to read.
TEST(InsertChecker, ReportsMalformedStatements) {
  expectCheckerCases(
      insertCMD,
      {
          {"animals VALUES FROM ( Joe ) ;", "Syntax error!\n", "animals VALUES FROM ( Joe ) ;"},
          {"into animals VALUES FROM ( Joe ) ;", "Syntax error!\n",
           "into animals VALUES FROM ( Joe ) ;"},
          {"INTO ;", "Syntax error!\n", ""},
          {"INTO animals VALUES ( Joe ) ;", "Syntax error!\n", "VALUES ( Joe ) ;"},
          {"INTO animals FROM ( Joe ) ;", "Syntax error!\n", "FROM ( Joe ) ;"},
          {"INTO animals VALUES FROM Joe ;", "Syntax error!\nSyntax error!\n", "Joe ;"},
          {"INTO animals VALUES FROM relation Joe ;", "Syntax error!\nSyntax error!\n",
           "relation Joe ;"},
          // ")" after a comma is a value, so the scan runs out without an "Inserting" line.
          {"INTO animals VALUES FROM ( Joe , ) ;", "Syntax error!\n", ""},
          {"INTO animals VALUES FROM ( Joe ;", "Syntax error!\n", ""},
      });
}

// When the list ends before the closing ")" or ";", only the error is printed: the words a and b
// gathered after RELATION are dropped.
TEST(InsertChecker, NeverReadsPastTheEndOfAShortList) {
  expectCheckerCases(insertCMD,
                     {
                         {"", "Syntax error!\n", ""},
                         {"INTO", "Syntax error!\n", ""},
                         {"INTO animals", "Syntax error!\n", ""},
                         {"INTO animals VALUES", "Syntax error!\n", "VALUES"},
                         {"INTO animals VALUES FROM", "Syntax error!\n", ""},
                         {"INTO animals VALUES FROM (", "Syntax error!\n", ""},
                         {"INTO animals VALUES FROM ( Joe ,", "Syntax error!\n", ""},
                         {"INTO animals VALUES FROM RELATION", "Syntax error!\n", ""},
                         {"INTO animals VALUES FROM RELATION a b", "Syntax error!\n", ""},
                     });
}
