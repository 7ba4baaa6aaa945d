#include <gtest/gtest.h>

#include "frontend/Parserv4.h"
#include "tests/support/FrontEndCases.h"

using testing_support::expectCheckerCases;

TEST(UpdateChecker, ReadsAssignmentsAndConditionAndReturnsTheRest) {
  expectCheckerCases(
      updateCMD,
      {
          {"animals SET ( Food = Pizza , Lunch = Taco ) WHERE ( Food = Steak ) ;", "", ") ;"},
          {"animals SET ( Food = Pizza ) ;", "", ";"},
          {"animals SET ( Food = Pizza Lunch = Taco ) ;", "", ";"},
          {"animals SET ( ) WHERE ( Food = Steak ) ;", "", ") ;"},
          {"animals SET ( Food = Pizza ) WHERE ( ) ;", "", ") ;"},
          {"animals SET ( Food = Pizza ) WHERE ( a = b c = d ) ;", "", ") ;"},
          // Without "(" after SET or WHERE nothing is read, and nothing is wrong.
          {"animals SET Food = Pizza ;", "", "Food = Pizza ;"},
          {"animals SET ;", "", ";"},
          {"animals SET ( Food = Pizza ) WHERE Food = Steak ;", "", "WHERE Food = Steak ;"},
          {"animals SET ( Food = Pizza ) extra ;", "", "extra ;"},
          // The token after "=" is always the value, here ",".
          {"animals SET ( Food = , ) ;", "", ";"},
      });
}

TEST(UpdateChecker, ReportsMalformedStatements) {
  expectCheckerCases(
      updateCMD,
      {
          {"animals ( Food = Pizza ) ;", "Syntax error!\n", "( Food = Pizza ) ;"},
          {"animals set ( Food = Pizza ) ;", "Syntax error!\n", "set ( Food = Pizza ) ;"},
          {";", "Syntax error!\n", ""},
          // Every assignment without its "=" is reported, and reading goes on.
          {"animals SET ( Food Pizza ) ;", "Syntax error!\nSyntax error!\n", ";"},
          {"animals SET ( Food , Lunch = Taco ) WHERE ( a = b ) ;", "Syntax error!\n", ") ;"},
          // ")" after "=" is the value, so ";" becomes a name and the list runs out.
          {"animals SET ( Food = ) ;", "Syntax error!\n", ""},
          {"animals SET ( Food = Pizza ;", "Syntax error!\n", ""},
          // A condition that is not a whole number of passes runs into ";" and beyond.
          {"animals SET ( Food = Pizza ) WHERE ( Food = ) ;", "Syntax error!\n", ""},
          {"animals SET ( Food = Pizza ) WHERE ( a = b c ) ;", "Syntax error!\n", ""},
      });
}

TEST(UpdateChecker, NeverReadsPastTheEndOfAShortList) {
  expectCheckerCases(updateCMD, {
                                    {"", "Syntax error!\n", ""},
                                    {"animals", "Syntax error!\n", ""},
                                    {"animals SET", "Syntax error!\n", ""},
                                    {"animals SET (", "Syntax error!\n", ""},
                                    {"animals SET ( Food", "Syntax error!\n", ""},
                                    {"animals SET ( Food =", "Syntax error!\n", ""},
                                    {"animals SET ( Food = Pizza", "Syntax error!\n", ""},
                                    {"animals SET ( Food = Pizza ,", "Syntax error!\n", ""},
                                    {"animals SET ( )", "Syntax error!\n", ""},
                                    // A second token that is missing just does not match.
                                    {"animals SET ( ) WHERE", "", "WHERE"},
                                    {"animals SET ( ) WHERE (", "Syntax error!\n", ""},
                                    {"animals SET ( ) WHERE ( a =", "Syntax error!\n", ""},
                                });
}
