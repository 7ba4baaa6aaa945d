#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "query/Database.h"
#include "tests/support/Capture.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

using testing_support::readFile;
using testing_support::ScopedTempDir;
using testing_support::visible;

namespace {

using testing_support::Terminal;

}  // namespace

TEST(ConsolePty, PromptsInterruptsAndKeepsHistory) {
  ScopedTempDir dir;
  const std::string state = (dir.path() / "state").string();
  {
    Terminal terminal(RELDB_CONSOLE, state);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor(".help")) << visible(terminal.output());
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
    terminal.type("CREATE TABLE t ( a INTEGER ) ;\r");
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());

    // A statement over two lines, abandoned with Ctrl-C on its second line.
    terminal.type("INSERT INTO t\r");
    ASSERT_TRUE(terminal.waitFor("   ...> ")) << visible(terminal.output());
    ASSERT_TRUE(terminal.waitForLineEditor());
    terminal.type("VALUES ( 1");
    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
    // Ctrl-C on a half-typed line at the first prompt, too.
    ASSERT_TRUE(terminal.waitForLineEditor());
    terminal.type("SHOW nothing");
    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());

    // Nothing of either was run: the table is empty and no error was shown.
    terminal.type("INSERT INTO t VALUES ( 2 ) ;\r");
    ASSERT_TRUE(terminal.waitFor("1 row inserted")) << visible(terminal.output());
    terminal.type("SHOW t ;\r");
    ASSERT_TRUE(terminal.waitFor("1 row\r\n")) << visible(terminal.output());
    EXPECT_EQ(terminal.output().find("error"), std::string::npos) << visible(terminal.output());

    // An error on a terminal shows the line with a caret under the place.
    terminal.type("SHOW  nothing ;\r");
    ASSERT_TRUE(terminal.waitFor("error: -:")) << visible(terminal.output());
    ASSERT_TRUE(terminal.waitFor("SHOW  nothing ;\r\n        ^")) << visible(terminal.output());
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
    // Places count characters: the caret stands under the table name after a symbol.
    terminal.type("SHOW σ(a>1)nothing ;\r");
    ASSERT_TRUE(terminal.waitFor("error: -:"));
    ASSERT_TRUE(terminal.waitFor(":12: expected the name of a table"))
        << visible(terminal.output());
    ASSERT_TRUE(terminal.waitFor("SHOW σ(a>1)nothing ;\r\n             ^"))
        << visible(terminal.output());
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());

    // Ctrl-D says once which tables leaving would lose; the second ends the run with a line end.
    ASSERT_TRUE(terminal.waitForLineEditor());
    terminal.type("\x04");
    ASSERT_TRUE(terminal.waitFor("changed since last saved: t;")) << visible(terminal.output());
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
    ASSERT_TRUE(terminal.waitForLineEditor());
    terminal.type("\x04");
    EXPECT_EQ(terminal.waitExit(), std::optional<int>(1)) << "a statement failed";
    EXPECT_TRUE(terminal.rest().find("\n") != std::string::npos) << visible(terminal.rest());
  }
  const std::string history = readFile(state + "/reldb/history");
  EXPECT_NE(history.find("CREATE"), std::string::npos) << history;

  // The next run finds the last line with the up arrow.
  Terminal again(RELDB_CONSOLE, state);
  ASSERT_TRUE(again.waitFor("reldb> "));
  ASSERT_TRUE(again.waitForLineEditor());
  again.type("\x1b[A");
  EXPECT_TRUE(again.waitFor("nothing ;")) << visible(again.output());
  again.type("\x03");
  ASSERT_TRUE(again.waitFor("reldb> "));
  again.type(".quit\r");
  EXPECT_EQ(again.waitExit(), std::optional<int>(0)) << visible(again.output());
}

// On a terminal, .import says which columns it made for a new table and how many rows came.
TEST(ConsolePty, ImportIntoANewTableSaysWhatItMade) {
  ScopedTempDir dir;
  testing_support::writeFile("pets.csv", "id,weight,name\n1,4.5,Rex\n2,,Tom\n");
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type(".import pets.csv pets\r");
  ASSERT_TRUE(
      terminal.waitFor("created pets (id INTEGER, weight REAL, name VARCHAR(3))\r\n"
                       "2 rows imported\r\n"))
      << visible(terminal.output());
  terminal.type("SHOW pets ;\r");
  ASSERT_TRUE(terminal.waitFor("1 |    4.5 | Rex\r\n 2 |   NULL | Tom\r\n"))
      << visible(terminal.output());
  terminal.type(".quit\r");
  ASSERT_TRUE(terminal.waitFor("changed since last saved: pets;")) << visible(terminal.output());
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(0)) << visible(terminal.output());
}

// With standard output sent to a file, the file gets the results only: no banner, no prompts,
// no echo of what was typed. An unfinished statement at the end is reported as for a pipe.
TEST(ConsolePty, OutputToAFileGetsOnlyTheResults) {
  ScopedTempDir dir;
  const std::string out = (dir.path() / "out.txt").string();
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string(), out);
  ASSERT_TRUE(terminal.started());
  terminal.type("CREATE TABLE t ( a INTEGER ) ;\rINSERT INTO t VALUES ( 7 ) ;\rSHOW t ;\rSHOW\r");
  terminal.type("\x04");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(1)) << visible(terminal.output());
  EXPECT_EQ(readFile(out), "a\n-\n7\n1 row\n");
  EXPECT_NE(terminal.output().find("error: -:4:1: expected"), std::string::npos)
      << visible(terminal.output());
  EXPECT_EQ(terminal.output().find("reldb>"), std::string::npos) << visible(terminal.output());
}

// Ctrl-D at the continuation prompt does not end the run silently: the statement left
// unfinished is reported, as at the end of piped input, and nothing of it runs.
TEST(ConsolePty, EndOfInputInsideAStatementReportsIt) {
  ScopedTempDir dir;
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("CREATE TABLE t ( a INTEGER ) ;\r");
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("INSERT INTO t\r");
  ASSERT_TRUE(terminal.waitFor("   ...> ")) << visible(terminal.output());
  ASSERT_TRUE(terminal.waitForLineEditor());
  terminal.type("\x04");
  ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  ASSERT_TRUE(terminal.waitForLineEditor());
  terminal.type("\x04");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(1)) << visible(terminal.output());
  EXPECT_NE(terminal.output().find("error: -:2:1: expected ';' at the end of the statement, "
                                   "found the end of the text"),
            std::string::npos)
      << visible(terminal.output());
}

// A long result at a terminal shows its first and last rows, saying how many are hidden;
// .maxrows 0 shows them all, and output that is not a terminal is never cut.
TEST(ConsolePty, LongResultsShowTheirEndsAtATerminal) {
  ScopedTempDir dir;
  std::string csv = "n\n";
  for (int i = 1; i <= 100; ++i) csv += std::to_string(i) + "\n";
  testing_support::writeFile("n.csv", csv);
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type(".import n.csv n\rSHOW n ;\r");
  ASSERT_TRUE(
      terminal.waitFor("\r\n 20\r\n... 60 rows hidden (.maxrows 0 shows all) ...\r\n 81\r\n"))
      << visible(terminal.output());
  ASSERT_TRUE(terminal.waitFor("100\r\n100 rows\r\n")) << visible(terminal.output());
  terminal.type(".maxrows 0\rSHOW n ;\r");
  ASSERT_TRUE(terminal.waitFor(" 20\r\n 21\r\n")) << visible(terminal.output());
  ASSERT_TRUE(terminal.waitFor("100 rows\r\n")) << visible(terminal.output());
  terminal.type(".quit\r");
  ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(0)) << visible(terminal.output());
  EXPECT_EQ(terminal.output().find("hidden", terminal.output().find(".maxrows 0\r")),
            std::string::npos);

  const auto piped =
      testing_support::runProgram(RELDB_CONSOLE, {"--no-save"}, ".import n.csv n\nSHOW n ;\n");
  EXPECT_EQ(piped.out.find("hidden"), std::string::npos);
  EXPECT_NE(piped.out.find("\n 50\n"), std::string::npos) << piped.out;
}

// .output at a terminal sends results to the file; the prompts and the typed text stay on
// the screen, and a long result is not cut in the file.
TEST(ConsolePty, OutputToAFileKeepsThePromptsOnTheScreen) {
  ScopedTempDir dir;
  std::string csv = "n\n";
  for (int i = 1; i <= 50; ++i) csv += std::to_string(i) + "\n";
  testing_support::writeFile("n.csv", csv);
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type(".import n.csv n\r.output out.txt\rSHOW n ;\r");
  ASSERT_TRUE(terminal.waitFor("SHOW n ;\r\nreldb> ")) << visible(terminal.output());
  terminal.type(".output\rSHOW SELECT ( n == 7 ) n ;\r");
  ASSERT_TRUE(terminal.waitFor("n\r\n-\r\n7\r\n1 row\r\nreldb> ")) << visible(terminal.output());
  terminal.type(".quit\r");
  ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(0)) << visible(terminal.output());
  const std::string out = readFile("out.txt");
  EXPECT_EQ(out.find("reldb>"), std::string::npos) << out;
  EXPECT_NE(out.find("\n25\n26\n"), std::string::npos) << out;
}

// A statement typed over several lines comes back from the history as one entry, and runs
// again as it was.
TEST(ConsolePty, HistoryKeepsAStatementOfSeveralLinesAsOneEntry) {
  ScopedTempDir dir;
  const std::string state = (dir.path() / "state").string();
  Terminal terminal(RELDB_CONSOLE, state);
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("CREATE TABLE t ( a INTEGER ) ;\rINSERT INTO t VALUES ( 5 ) ;\r");
  ASSERT_TRUE(terminal.waitFor("1 row inserted")) << visible(terminal.output());
  terminal.type("SHOW\r");
  ASSERT_TRUE(terminal.waitFor("   ...> ")) << visible(terminal.output());
  terminal.type("t ;\r");
  ASSERT_TRUE(terminal.waitFor("1 row\r\nreldb> ")) << visible(terminal.output());
  // One step back is the whole statement, not its last line.
  terminal.type("\x1b[A\r");
  ASSERT_TRUE(terminal.waitFor("1 row\r\nreldb> ")) << visible(terminal.output());
  terminal.type(".quit\r");
  ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(0)) << visible(terminal.output());
  EXPECT_EQ(terminal.output().find("error"), std::string::npos) << visible(terminal.output());
  const std::string history = readFile(state + "/reldb/history");
  EXPECT_NE(history.find("SHOW\\012t\\040;"), std::string::npos) << history;
}

// Tab completes keywords (whatever the case typed), table names, the columns of the tables
// the statement names, commands and file names; a Tab with nothing to complete is a blank.
TEST(ConsolePty, TabCompletesWhatTheStatementOrCommandCanHoldThere) {
  ScopedTempDir dir;
  testing_support::writeFile("script.rql", "SHOW PROJECT ( age ) pets ;\n");
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("CREATE TABLE pets ( name VARCHAR(5) , age INTEGER ) ;\r");
  terminal.type("INSERT INTO pets VALUES ( Rex , 3 ) ;\r");
  ASSERT_TRUE(terminal.waitFor("1 row inserted\r\nreldb> ")) << visible(terminal.output());
  struct Step {
    std::string keys;
    std::string shown;
  };
  const std::vector<Step> steps{
      {"SHOW\tpets ;\r", "Rex  |   3\r\n1 row\r\n"},
      {"SHOW pe\t;\r", "Rex  |   3\r\n1 row\r\n"},
      {"sh\tpets ;\r", "Rex  |   3\r\n1 row\r\n"},
      {"SHOW PROJECT ( name ) pets\r", "   ...> "},
      {"UNION PROJECT ( na\t) pets ;\r", "name\r\n----\r\nRex\r\n1 row\r\n"},
      {"SHOW PROJECT ( nothing\t) pets ;\r", "error: -:8:16: expected a column of pets"},
      {".tab\t\r", "pets\r\n"},
      {".read scr\t\r", "age\r\n---\r\n  3\r\n1 row\r\n"},
      {"SHOW SE\t", "SELECT  SEMIJOIN  SET  \r\n"},
  };
  for (const Step& step : steps) {
    terminal.type(step.keys);
    ASSERT_TRUE(terminal.waitFor(step.shown)) << visible(step.keys) << visible(terminal.output());
  }
  terminal.type("\x03.quit\r");
  ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(1)) << "a statement failed";
}

// Ctrl-C while a long result prints stops it and gives the prompt back, the session going
// on; in a script it ends the run with the status a shell gives an interrupted program.
TEST(ConsolePty, CtrlCStopsARunningStatement) {
  ScopedTempDir dir;
  std::string csv = "n\n";
  for (int i = 0; i < 1000; ++i) csv += std::to_string(i) + "\n";
  testing_support::writeFile("n.csv", csv);
  const std::string setup = ".import n.csv a\n.import n.csv b\n.maxrows 0\n";
  const std::string big = "SHOW a CROSS ( RENAME ( m ) b ) ;\n";
  {
    Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
    terminal.type(setup + big);
    ASSERT_TRUE(terminal.waitFor("  0 | 999\r\n")) << visible(terminal.output());
    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitFor("interrupted\r\nreldb> ")) << visible(terminal.rest());
    terminal.type("SHOW SELECT ( n == 7 ) a ;\r");
    ASSERT_TRUE(terminal.waitFor("7\r\n1 row\r\n")) << visible(terminal.rest());
    terminal.type(".quit\r");
    ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
    terminal.type(".quit\r");
    EXPECT_EQ(terminal.waitExit(), std::optional<int>(1)) << "the statement stopped failed";
    EXPECT_EQ(terminal.output().find("999 | 999"), std::string::npos);
  }
  testing_support::writeFile("big.rql", setup + big + "SHOW a ;\n");
  Terminal script(RELDB_CONSOLE, (dir.path() / "state").string(), "", {"big.rql"});
  ASSERT_TRUE(script.started());
  ASSERT_TRUE(script.waitFor("  0 | 999\r\n")) << visible(script.output());
  script.type("\x03");
  EXPECT_EQ(script.waitExit(), std::optional<int>(130)) << visible(script.rest());
  EXPECT_NE(script.rest().find("interrupted"), std::string::npos);
  EXPECT_EQ(script.rest().find("1000 rows"), std::string::npos);
}

// Single quotes are no quotes in this language: a terminal says so once when a statement that
// ran held a word in them.
TEST(ConsolePty, SingleQuotesAreNotedOnce) {
  ScopedTempDir dir;
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("CREATE TABLE t ( a VARCHAR(9) ) ;\rINSERT INTO t VALUES ( 'Bo' ) ;\r");
  ASSERT_TRUE(
      terminal.waitFor("1 row inserted\r\nnote: single quotes are not quotes here: "
                       "''Bo'' was taken as written, quote marks and all; text goes in "
                       "double quotes\r\n"))
      << visible(terminal.output());
  terminal.type("INSERT INTO t VALUES ( 'Al' ) ;\r.quit\r");
  ASSERT_TRUE(terminal.waitFor("changed since last saved")) << visible(terminal.output());
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(0)) << visible(terminal.output());
  EXPECT_EQ(terminal.output().find("note:", terminal.output().find("'Al'")), std::string::npos)
      << visible(terminal.output());
}

TEST(ConsolePty, AnOpenTransactionShowsInThePromptAndInTables) {
  ScopedTempDir dir;
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string());
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("CREATE TABLE t ( a INTEGER ) ;\rBEGIN ;\r");
  ASSERT_TRUE(terminal.waitFor("reldb*> ")) << visible(terminal.output());
  terminal.type("INSERT INTO t VALUES ( 1 ) ;\rINSERT INTO t VALUES ( x ) ;\r.tables\r");
  ASSERT_TRUE(terminal.waitFor("t\r\n(inside a transaction: COMMIT ; or ROLLBACK ;)\r\nreldb*> "))
      << visible(terminal.output());
  terminal.type("SHOW t ;\r");
  ASSERT_TRUE(terminal.waitFor("1\r\n1 row\r\nreldb*> ")) << "an error undoes only itself";
  terminal.type("ROLLBACK ;\rSHOW t ;\r");
  ASSERT_TRUE(terminal.waitFor("0 rows\r\nreldb> ")) << visible(terminal.output());
  terminal.type("SAVE t ;\r.quit\r");  // nothing is left unsaved
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(1)) << "a statement failed";
}

TEST(ConsolePty, ADatabaseSaysWhatItReplayedAndLeavesWithoutAsking) {
  ScopedTempDir dir;
  {
    DBEngine engine;
    reldb::query::DatabaseOptions options;
    options.directory = "db";
    std::string error;
    const auto database = reldb::query::Database::open(engine, options, error);
    ASSERT_TRUE(database) << error;
    database->session().run("CREATE TABLE t ( a INTEGER ) ; INSERT INTO t VALUES ( 5 ) ;");
  }  // no checkpoint: the log holds both statements
  Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string(), "", {"db"});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("2 statements replayed from the log of db"))
      << visible(terminal.output());
  ASSERT_TRUE(terminal.waitFor("reldb> ")) << visible(terminal.output());
  terminal.type("INSERT INTO t VALUES ( 6 ) ;\r.quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(0)) << visible(terminal.output());
  EXPECT_EQ(terminal.output().find("changed since"), std::string::npos);
}
