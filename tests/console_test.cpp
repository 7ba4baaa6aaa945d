/*
 * Runs the console program as a separate process and holds its output, exit status and save file
 * against fixed values or against what parse() prints for the same statements in this process.
 * Tests make a ScopedTempDir before they write input or start the console, because savefile.txt
 * and the input files go by bare relative names. The statuses pinned here are 0 for a run without
 * errors, 1 when a statement drew one, 2 for bad options or files and 3 for a failed save.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "frontend/Parserv4.h"
#include "tests/support/Capture.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

using testing_support::captureStdout;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::ScopedTempDir;
using testing_support::visible;
using testing_support::writeFile;

namespace {

// What the front end itself prints for these statements, fed one after another to one engine.
std::string frontEndReport(const std::vector<std::string>& statements) {
  DBEngine engine;
  return captureStdout([&] {
    for (const std::string& statement : statements) parse(statement, engine);
  });
}

// The last text gets its newline too, so the result can stand for a whole save file; an empty
// vector gives an empty string.
std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text + "\n";
  return joined;
}

// The console in its checking mode, which these tests pin down byte for byte.
testing_support::ProcessResult console(std::vector<std::string> args,
                                       const std::string& input = "") {
  // args is a copy, so the insertion leaves the caller's vector alone. With no other arguments the
  // command line is just --check, and the statements come from input.
  args.insert(args.begin(), "--check");
  return runProgram(RELDB_CONSOLE, args, input);
}

}  // namespace

TEST(Console, PipedStatementsGiveTheFrontEndsOwnReport) {
  ScopedTempDir dir;
  const std::vector<std::string> statements{
      "INSERT INTO animals VALUES FROM  ( Joe , cat , 4 ) ;", "SHOW Dogs ;",
      "CREATE TABLE animals ( name VARCHAR(20) , kind VARCHAR(8) ) PRIMARY KEY ( name ) ;",
      "\tDELETE FROM animals WHERE ( Food = Steak ) ; "};
  // The first statement is followed by an empty line and one of only spaces and a tab; neither may
  // show up in the report or the log.
  const auto run = console(
      {}, statements[0] + "\n\n   \t\n" + lines({statements[1], statements[2], statements[3]}));
  EXPECT_EQ(run.out, frontEndReport(statements)) << visible(run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The fourth statement's leading tab and trailing space must reach the log unchanged.
  EXPECT_EQ(readFile("savefile.txt"), lines(statements)) << "blank lines are not logged";
}

TEST(Console, ExitStatusTellsWhetherAnyStatementDrewAnError) {
  struct Case {
    std::string input;
    int status;
  };
  const std::vector<Case> cases{
      {"SHOW Dogs ;\nOPEN ;\n", 0},
      {"SHOW Dogs\n", 1},   // missing semicolon
      {"SHOW a b ;\n", 1},  // syntax error
      {"INSERT INTO animals VALUES FROM Joe ;\n", 1},
      {"EXIT now ;\n", 1},                 // EXIT's own message
      {"show Dogs ;\nfrobnicate ;\n", 0},  // unknown statements draw no message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A new directory for each case keeps one case's save file away from the next.
    ScopedTempDir dir;
    EXPECT_EQ(console({}, c.input).status, c.status);
  }
}

TEST(Console, ExitEndsTheRunAfterItIsLoggedAndReported) {
  ScopedTempDir dir;
  // Spaces and a tab around EXIT and its semicolon don't stop it from ending the run, so SHOW Cats
  // is neither reported nor logged.
  const auto run = console({}, "SHOW Dogs ;\n  EXIT\t;  \nSHOW Cats ;\n");
  EXPECT_EQ(run.out, frontEndReport({"SHOW Dogs ;", "  EXIT\t;  "})) << visible(run.out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile("savefile.txt"), "SHOW Dogs ;\n  EXIT\t;  \n");

  // EXIT with anything more is only a statement, and the run goes on.
  ScopedTempDir other;
  EXPECT_EQ(console({}, "EXIT ; ;\nSHOW Cats ;\n").out,
            frontEndReport({"EXIT ; ;", "SHOW Cats ;"}));
}

TEST(Console, ReadsFilesInTurnAndDashForStandardInput) {
  ScopedTempDir dir;
  // The carriage return stays part of its statement, and the last line, which has no newline, must
  // still count as a statement of its own and not run into the piped one.
  writeFile("one.txt", "SHOW One ;\r\nSHOW Two ;");
  writeFile("two.txt", "SHOW Three ;\n");
  const auto run = console({"one.txt", "-", "two.txt"}, "SHOW Piped ;\n");
  const std::vector<std::string> expected{"SHOW One ;\r", "SHOW Two ;", "SHOW Piped ;",
                                          "SHOW Three ;"};
  EXPECT_EQ(run.out, frontEndReport(expected)) << visible(run.out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile("savefile.txt"), lines(expected));
}

TEST(Console, NoSaveLeavesNoFile) {
  ScopedTempDir dir;
  const auto run = console({"--no-save"}, "SHOW Dogs ;\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(std::filesystem::exists("savefile.txt"));
}

TEST(Console, AFailedSaveGivesItsOwnStatus) {
  ScopedTempDir dir;
  // A directory that already has the save file's name can't be opened for writing, so the save
  // fails whatever the user's permissions.
  std::filesystem::create_directory("savefile.txt");
  const auto run = console({}, "SHOW Dogs ;\n");
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("savefile.txt"), std::string::npos) << run.err;
}

TEST(Console, BadOptionsAndFilesAreNamedOnOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Case& c : {Case{{"--frobnicate"}, "'--frobnicate'"}, Case{{"-x", "file"}, "'-x'"},
                        Case{{"missing.txt"}, "'missing.txt'"}, Case{{"--no-save", "."}, "'.'"},
                        Case{{"--connect", "dbname=x", "--db", "d"}, "--connect"}}) {
    SCOPED_TRACE(c.named);
    ScopedTempDir dir;
    const auto run = console(c.args, "SHOW Dogs ;\n");
    EXPECT_EQ(run.status, 2);
    // A valid statement waits on standard input, so empty output and no save file show that the
    // arguments were refused before anything ran.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists("savefile.txt"));
  }
}

TEST(Console, HelpAndVersion) {
  ScopedTempDir dir;
  const auto help = console({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: reldb"), std::string::npos);
  const auto version = console({"--version"});
  EXPECT_EQ(version.status, 0);
  // The three literals are joined at compile time, so RELDB_VERSION has to expand to a string
  // literal.
  EXPECT_EQ(version.out, "reldb " RELDB_VERSION "\n");
  EXPECT_FALSE(std::filesystem::exists("savefile.txt"));
}
