/*
 * Runs the demo program in a temporary directory and compares its exit status, output and
 * savefile.txt with golden files. The paths are relative, so a ScopedTempDir must be alive before
 * each run.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Capture.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::ScopedTempDir;
using testing_support::visible;

namespace {

const std::string kGolden = RELDB_GOLDEN_DIR;

void expectDemoRun(const std::vector<std::string>& args) {
  // The input must leave no trace: the failed-save test passes none and expects the same golden
  // output.
  const auto run = runProgram(RELDB_DEMO, args, "EXIT ;\nignored input\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, readFile(kGolden + "/demo_stdout.txt")) << visible(run.out);
  EXPECT_EQ(readFile("savefile.txt"), readFile(kGolden + "/demo_savefile.txt"));
}

}  // namespace

TEST(Demo, PrintsTheScriptAndSavesTheLogWithOrWithoutArguments) {
  ScopedTempDir dir;
  expectDemoRun({});
  // A fresh directory, so the file saved by the first run cannot satisfy the second check.
  ScopedTempDir other;
  expectDemoRun({"--help", "x", "savefile.txt"});
}

TEST(Demo, ASecondRunRewritesTheFile) {
  ScopedTempDir dir;
  testing_support::writeFile("savefile.txt", "an older, longer log that must not survive\n\n\n");
  expectDemoRun({});
  expectDemoRun({});
  // One entry means that no temporary or backup file stays beside savefile.txt.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Demo, AFailedSaveIsReportedButTheRunGoesOn) {
  ScopedTempDir dir;
  // A directory of that name makes opening the file for writing fail, whatever the user's
  // permissions.
  std::filesystem::create_directory("savefile.txt");
  const auto run = runProgram(RELDB_DEMO, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, readFile(kGolden + "/demo_stdout.txt")) << visible(run.out);
  EXPECT_NE(run.err.find("savefile.txt"), std::string::npos) << run.err;
}
