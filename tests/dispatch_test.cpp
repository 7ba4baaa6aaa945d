/*
 * Pins down the exact standard output of the tokenizer, the statement parser and the per-command
 * checkers, so a changed space or newline fails a test. Printing calls run inside captureStdout,
 * and the captured text is compared with a literal or with text built from the expected tokens.
 * Parser tests also hand parse a DBEngine and check that its commandLog holds the statements as
 * given. The checkers are then run directly on token lists, which isolates their messages from the
 * echo and headers that parse adds.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "frontend/Parserv4.h"
#include "tests/support/Capture.h"
#include "tests/support/FrontEndCases.h"

using testing_support::captureStdout;
using testing_support::CheckerCase;
using testing_support::expectCheckerCases;
using testing_support::expectSameText;
using testing_support::TokenList;

namespace {

// The leading newline ends the token echo, which stops after two spaces without a line break. When
// a second report follows the listing of an earlier one, the same newline shows up as a blank
// line.
const std::string kHeader = "\nPassing the following arguments to dbEngine: \nCommand: ";

// What parse prints for one statement given to a fresh engine; the statement must be the
// engine's only log entry, unchanged.
std::string parseAlone(const std::string& statement) {
  // A new engine per call keeps entries from other statements out of the log, so the check below
  // can demand a list of exactly one.
  DBEngine engine;
  const std::string printed = captureStdout([&] { parse(statement, engine); });
  // This check is non-fatal: on a mismatch the printed text is still returned and the caller
  // compares it too. It also covers rejected statements, so even an empty one must be logged, as
  // one empty string.
  EXPECT_EQ(engine.commandLog(), std::vector<std::string>{statement});
  return printed;
}

}  // namespace

TEST(Tokenize, SplitsAtTheSixWhiteSpaceCharactersOnly) {
  struct Case {
    std::string text;
    TokenList tokens;
  };
  // Literals are split after \xA0 because a hex escape takes in every hex digit that follows, and
  // the b would become part of it. The case with an embedded NUL passes its length, 5 for the text
  // and 3 for the token, since construction from a plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"SHOW Dogs ;", {"SHOW", "Dogs", ";"}},
      {"  a\tb\nc\vd\fe\rf  ", {"a", "b", "c", "d", "e", "f"}},
      {"FROM  ( Joe", {"FROM", "(", "Joe"}},
      {"name VARCHAR(20),kind Dogs;", {"name", "VARCHAR(20),kind", "Dogs;"}},
      // Bytes that some locales call blanks (NBSP, NEL) and control bytes stay in tokens.
      {"a\xA0"
       "b \x85 c\x01\x7F",
       {"a\xA0"
        "b",
        "\x85", "c\x01\x7F"}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing_support::visible(c.text));
    // Declared outside the lambda so that the result outlives the capture and can be compared
    // separately from the printed text.
    TokenList tokens;
    const std::string printed = captureStdout([&] { tokens = tokenize(c.text); });
    EXPECT_EQ(tokens, c.tokens);
    // The echo puts two spaces after each token, the last included, and no newline: FROM, ( and
    // Joe give "TokenList: FROM  (  Joe  ". With no tokens only the label remains.
    std::string echo = "TokenList: ";
    for (const std::string& token : c.tokens) echo += token + "  ";
    expectSameText(printed, echo);
  }
}

// Unlike the echo from tokenize, the label here ends its own line, even for an empty list.
TEST(DisplayTokenList, PrintsAHeaderLineThenOneTokenPerLine) {
  expectSameText(captureStdout([] { displayTokenList({}); }), "TokenList: \n");
  expectSameText(captureStdout([] { displayTokenList({")", ";"}); }), "TokenList: \n)\n;\n");
}

// The demonstration script's three statements through one engine.
TEST(Parse, DemonstrationStatementsPrintTheirNineLinesAndAreLoggedUnchanged) {
  // The space after the last semicolon matters: it vanishes in tokenizing, so finding it in the
  // log shows that the raw text was stored, not rejoined tokens.
  const std::vector<std::string> statements = {
      "INSERT INTO animals VALUES FROM  ( Joe , cat , 4 ) ;", "SHOW Dogs ;", "EXIT ; "};
  DBEngine engine;
  const std::string printed = captureStdout([&] {
    for (const std::string& statement : statements) parse(statement, engine);
  });
  // SHOW with three tokens prints nothing after its echo, so the EXIT echo continues on the same
  // line.
  expectSameText(printed,
                 "TokenList: INSERT  INTO  animals  VALUES  FROM  (  Joe  ,  cat  ,  4  )  ;  \n"
                 "Passing the following arguments to dbEngine: \n"
                 "Command: INSERT\n"
                 "Inserting: Joe cat 4 into animals.\n"
                 "arguments: \n"
                 "TokenList: \n"
                 ")\n"
                 ";\n"
                 "TokenList: SHOW  Dogs  ;  TokenList: EXIT  ;  Passing command: EXIT\n");
  EXPECT_EQ(engine.commandLog(), statements);
  // The INSERT reports an insertion into animals, yet the engine's table count stays at zero.
  EXPECT_EQ(engine.getTableCount(), 0);
}

TEST(Parse, StatementsPrintTheirEchoAndReports) {
  struct Case {
    std::string statement;
    std::string output;
  };
  // The last token must be exactly ";": "SHOW Dogs;" ends in the token "Dogs;" and is reported, as
  // is "; SHOW". Keywords are case-sensitive, so "insert" yields only the echo. CREATE, INSERT,
  // DELETE and UPDATE print the header, any errors, then the tokens left over. In "INSERT SHOW a b
  // ;" dropping INSERT leaves SHOW a b ;, whose four tokens exceed the SHOW limit and add a second
  // syntax error.
  const std::vector<Case> cases = {
      {"", "TokenList: ERROR! missing semicolon \n"},
      {" \t ", "TokenList: ERROR! missing semicolon \n"},
      {"SHOW Dogs;", "TokenList: SHOW  Dogs;  ERROR! missing semicolon \n"},
      {"; SHOW", "TokenList: ;  SHOW  ERROR! missing semicolon \n"},
      {";", "TokenList: ;  "},
      {"insert INTO animals VALUES FROM ( Joe ) ;",
       "TokenList: insert  INTO  animals  VALUES  FROM  (  Joe  )  ;  "},
      {"DROP TABLE animals ;", "TokenList: DROP  TABLE  animals  ;  "},
      {"SHOW ;", "TokenList: SHOW  ;  "},
      {"SHOW Dogs Cats ;", "TokenList: SHOW  Dogs  Cats  ;  Syntax error!\n"},
      {"SAVE file ;", "TokenList: SAVE  file  ;  "},
      {"SAVE a b ;", "TokenList: SAVE  a  b  ;  Syntax error!\n"},
      {"CLOSE Dogs ;", "TokenList: CLOSE  Dogs  ;  "},
      {"CLOSE a b ;", "TokenList: CLOSE  a  b  ;  Syntax error!\n"},
      {"OPEN ;", "TokenList: OPEN  ;  "},
      {"OPEN Dogs ;", "TokenList: OPEN  Dogs  ;  Syntax error!\n"},
      {"EXIT ;", "TokenList: EXIT  ;  Passing command: EXIT\n"},
      {"EXIT now ;", "TokenList: EXIT  now  ;  ERROR: missing semicolon!\nPassing command: EXIT\n"},
      // A reporting branch drops its keyword, so later tests see the second token.
      {"CREATE EXIT ;", "TokenList: CREATE  EXIT  ;  " + kHeader +
                            "CREATE\nSyntax error!\narguments: \nTokenList: \nEXIT\n;\n"
                            "Passing command: EXIT\n"},
      {"INSERT SHOW a b ;", "TokenList: INSERT  SHOW  a  b  ;  " + kHeader +
                                "INSERT\nSyntax error!\narguments: \nTokenList: \nSHOW\na\nb\n;\n"
                                "Syntax error!\n"},
      {"DELETE UPDATE a SET ;", "TokenList: DELETE  UPDATE  a  SET  ;  " + kHeader +
                                    "DELETE\nSyntax error!\narguments: \n"
                                    "TokenList: \nUPDATE\na\nSET\n;\n" +
                                    kHeader + "UPDATE\narguments: \nTokenList: \n;\n"},
      // The tests run in a fixed order: DELETE comes before UPDATE, so it is not seen here.
      {"UPDATE DELETE SET ;",
       "TokenList: UPDATE  DELETE  SET  ;  " + kHeader + "UPDATE\narguments: \nTokenList: \n;\n"},
      {"CREATE TABLE animals ( name VARCHAR(20) , kind VARCHAR(8) , years INTEGER ) "
       "PRIMARY KEY ( name , kind ) ;",
       "TokenList: CREATE  TABLE  animals  (  name  VARCHAR(20)  ,  kind  VARCHAR(8)  ,  years  "
       "INTEGER  )  PRIMARY  KEY  (  name  ,  kind  )  ;  " +
           kHeader + "CREATE\narguments: \nTokenList: \n)\n;\n"},
      {"DELETE FROM animals WHERE ( Food = Steak ) ;",
       "TokenList: DELETE  FROM  animals  WHERE  (  Food  =  Steak  )  ;  " + kHeader +
           "DELETE\narguments: \nTokenList: \n)\n;\n"},
      {"UPDATE animals SET ( Food Pizza ) ;",
       "TokenList: UPDATE  animals  SET  (  Food  Pizza  )  ;  " + kHeader +
           "UPDATE\nSyntax error!\nSyntax error!\narguments: \nTokenList: \n;\n"},
      {"INSERT INTO animals VALUES FROM RELATION Food MoarFood ;",
       "TokenList: INSERT  INTO  animals  VALUES  FROM  RELATION  Food  MoarFood  ;  " + kHeader +
           "INSERT\nInserting: FoodMoarFood into animals.\narguments: \nTokenList: \n;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each row thus also checks that its statement was logged, whatever the parser reported.
    expectSameText(parseAlone(c.statement), c.output);
  }
}

// par_line receives tokens that are already split, so the echo printed by tokenize is absent.
TEST(ParLine, ReportsAMissingSemicolonWithoutAnEcho) {
  expectSameText(captureStdout([] { par_line({}); }), "ERROR! missing semicolon \n");
  expectSameText(captureStdout([] { par_line({"SHOW", "Dogs"}); }), "ERROR! missing semicolon \n");
}

TEST(SimpleCheckers, CountTokensAgainstTheirLimitAndReturnTheListUnchanged) {
  // Each row gives the input tokens, the expected output and the tokens expected back. Three
  // tokens pass and four are reported; the keyword is not examined, which lets the same rows serve
  // the SHOW, SAVE and CLOSE checkers.
  const std::vector<CheckerCase> showLike = {
      {"", "", ""},
      {"SHOW", "", "SHOW"},
      {"SHOW Dogs ;", "", "SHOW Dogs ;"},
      {"SHOW Dogs Cats ;", "Syntax error!\n", "SHOW Dogs Cats ;"},
      {"anything at all here", "Syntax error!\n", "anything at all here"},
  };
  expectCheckerCases(showCMD, showLike);
  expectCheckerCases(saveCMD, showLike);
  expectCheckerCases(closeCMD, showLike);
  // OPEN has its own rows because its limit is two tokens, so a three-token list is already an
  // error.
  expectCheckerCases(openCMD, {
                                  {"", "", ""},
                                  {"OPEN ;", "", "OPEN ;"},
                                  {"OPEN Dogs ;", "Syntax error!\n", "OPEN Dogs ;"},
                              });
}

TEST(ExitChecker, RunsAllThreeStepsOnAnyListWithAFirstToken) {
  // The semicolon is looked for in second place, not last, so "EXIT ; more" passes while "EXIT now
  // ;" is reported. Next the first token is compared with EXIT, and finally it is passed on even
  // after errors, which is why QUIT alone prints three lines.
  expectCheckerCases(
      exitCMD,
      {
          {"EXIT ;", "Passing command: EXIT\n", "EXIT ;"},
          {"EXIT ; more", "Passing command: EXIT\n", "EXIT ; more"},
          {"EXIT now ;", "ERROR: missing semicolon!\nPassing command: EXIT\n", "EXIT now ;"},
          {"QUIT ;", "Wrong function/syntax error!\nPassing command: QUIT\n", "QUIT ;"},
          // A missing second token is a missing semicolon.
          {"EXIT", "ERROR: missing semicolon!\nPassing command: EXIT\n", "EXIT"},
          {"QUIT",
           "ERROR: missing semicolon!\nWrong function/syntax error!\n"
           "Passing command: QUIT\n",
           "QUIT"},
          // Without a first token there is no command to pass on.
          {"", "Syntax error!\n", ""},
      });
}
