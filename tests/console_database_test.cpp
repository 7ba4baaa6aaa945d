/*
 * Drives the console as a separate process and checks what it leaves on disk. Each test works in a
 * temporary directory, feeds a session as input and starts further processes on the same files, so
 * only the command log or the database directory can carry tables from one run to the next. Exit
 * status, error text and CSV output are compared: 1 follows a failed or unfinished script, 2 a
 * database that another process holds.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

using testing_support::readFile;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

namespace {

testing_support::ProcessResult reldb(const std::vector<std::string>& args,
                                     const std::string& input = "") {
  return testing_support::runProgram(RELDB_CONSOLE, args, input);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr char kShowAll[] = "SHOW pets ;\nSHOW toys ;\nSHOW kept ;\n";

TEST(ConsoleDatabase, TheCommandLogReplaysToTheSameTables) {
  ScopedTempDir dir;
  writeFile("toys.csv", "toy,price\nball,1.5\n\"bone, big\",\n");
  writeFile("kept.db",
            "CREATE TABLE kept ( a INTEGER ) ;\nINSERT INTO kept VALUES FROM ( \"1\" ) ;\n"
            "-- 1 row\n");
  // Left at the end are pets with Rex 5 and Tom 1, toys with its two rows, and kept with 1 and 2.
  // Tom can still be inserted in the last transaction because the earlier try failed.
  const std::string session =
      "CREATE TABLE pets ( name VARCHAR(8) , age INTEGER ) PRIMARY KEY ( name ) ;\n"
      "INSERT INTO pets VALUES ( Rex , 3 ) ;\n"
      "INSERT INTO pets VALUES ( Rex , 4 ) ;\n"    // fails: the key
      "INSERT INTO pets VALUES ( Tom , old ) ;\n"  // fails: the type
      ".import toys.csv toys\n"
      ".import toys.csv pets\n"  // fails: the price is no INTEGER
      "BEGIN ;\nDELETE FROM pets ;\nROLLBACK ;\n"
      "BEGIN ;\nUPDATE pets SET age = 5 ;\nINSERT INTO pets VALUES ( \"Tom\" , 1 ) ;\nCOMMIT ;\n"
      "OPEN kept ;\nINSERT INTO kept VALUES ( 2 ) ;\nSAVE kept ;\n";
  const auto first =
      reldb({"--log", "log.rql", "--keep-going", "--mode", "csv"}, session + kShowAll);
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_FALSE(std::filesystem::exists("savefile.txt"));
  const std::string log = readFile("log.rql");
  // The word old occurs only in the rejected INSERT, so finding it would mean that failed commands
  // are logged.
  EXPECT_FALSE(contains(log, "old")) << log;
  EXPECT_FALSE(contains(log, "ROLLBACK")) << log;
  // kept.db has changed since it was opened; the log holds the table as it was read.
  const auto again = reldb({"--mode", "csv", "log.rql", "-"}, kShowAll);
  EXPECT_EQ(again.status, 0) << again.err << log;
  EXPECT_EQ(again.out, first.out);
  // Two empty outputs would also be equal.
  EXPECT_NE(first.out, "");
}

TEST(ConsoleDatabase, ATableSurvivesARestartAndAnOpenTransactionDoesNot) {
  ScopedTempDir dir;
  const auto made = reldb({"--db", "shop"},
                          "CREATE TABLE items ( id INTEGER , name VARCHAR(9) ) ;\n"
                          "INSERT INTO items VALUES ( 1 , pen ) ;\n");
  EXPECT_EQ(made.status, 0) << made.err;
  const auto cut = reldb({"shop"}, "BEGIN ;\nINSERT INTO items VALUES ( 2 , ink ) ;\n");
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(contains(cut.err, "rolled back")) << cut.err;
  // Without --keep-going the bad id x stops the script before COMMIT, so the valid row for cup
  // must vanish too.
  const auto failing = reldb({"shop"},
                             "BEGIN ;\nINSERT INTO items VALUES ( 3 , cup ) ;\n"
                             "INSERT INTO items VALUES ( x , y ) ;\nCOMMIT ;\n");
  EXPECT_EQ(failing.status, 1) << "a script's error ends it inside the transaction";
  const auto shown = reldb({"shop", "--mode", "csv"}, "SHOW items ;\n");
  EXPECT_EQ(shown.out, "id,name\n1,pen\n") << shown.err;
  EXPECT_EQ(shown.status, 0);
}

TEST(ConsoleDatabase, ASecondWriterIsToldWhichProcessHoldsTheDatabase) {
  ScopedTempDir dir;
  ASSERT_EQ(reldb({"--db", "db"}, "CREATE TABLE t ( a INTEGER ) ;\n").status, 0);
  // The test itself plays the first writer: it holds the lock on the file and puts a made-up
  // process id in it. Truncating first keeps the end of a longer earlier text from standing behind
  // the new id.
  const int fd = ::open("db/reldb.lock", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::write(fd, "4242\n", 5), 5);
  const auto second = reldb({"--db", "db"}, "INSERT INTO t VALUES ( 1 ) ;\n");
  EXPECT_EQ(second.status, 2);
  EXPECT_TRUE(contains(second.err, "process 4242")) << second.err;
  // A read-only console gets in despite the lock; it shows the empty table and refuses the INSERT.
  const auto reader = reldb({"--db", "db", "--readonly", "--mode", "csv"},
                            "SHOW t ;\nINSERT INTO t VALUES ( 1 ) ;\n");
  EXPECT_EQ(reader.out, "a\n");
  EXPECT_TRUE(contains(reader.err, "read-only")) << reader.err;
  ::close(fd);
  // Closing the descriptor released the lock. The id still in the file must not by itself keep a
  // writer out.
  EXPECT_EQ(reldb({"db"}, "INSERT INTO t VALUES ( 1 ) ;\n").status, 0);
}

}  // namespace

// In a database, a streamed import into a table that exists is one change: a bad row past the
// first batch leaves the table and the log as they were, also after a restart, and a good
// import comes back whole.
TEST(ConsoleDatabase, AnImportIntoATableIsOneChangeAcrossItsBatches) {
  ScopedTempDir dir;
  std::string rows;
  for (int i = 0; i < 80000; ++i) rows += std::to_string(i) + ",v" + std::to_string(i % 9) + "\n";
  writeFile("good.csv", "id,v\n" + rows);
  writeFile("bad.csv", "id,v\n" + rows + "70000,ab\n");
  const auto made = reldb({"--db", "shop", "--counts"},
                          "CREATE TABLE t ( id INTEGER , v VARCHAR(3) ) PRIMARY KEY ( id ) ;\n"
                          "INSERT INTO t VALUES ( -1 , x ) ;\n"
                          ".import bad.csv t\n");
  EXPECT_EQ(made.status, 1);
  EXPECT_TRUE(contains(made.err, "error: bad.csv:80002:1: ")) << made.err;
  const auto log = readFile("shop/reldb.log");
  EXPECT_FALSE(contains(log, "v1")) << log.substr(0, 200);
  const auto reopened = reldb({"shop", "--mode", "csv"}, "SHOW t ;\n");
  EXPECT_EQ(reopened.out, "id,v\n-1,x\n") << reopened.err;
  const auto good = reldb({"shop", "--counts"}, ".import good.csv t\n");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(contains(good.out, "80000 rows imported")) << good.out;
  // The keys 0 to 79999 add up to 3199960000 and the older row adds -1. The LL keeps 79999 *
  // 80000, about 6.4 billion, from overflowing a 32-bit int.
  const auto counted = reldb({"shop", "--mode", "csv"},
                             "SHOW GROUP ( ) ( COUNT ( * ) AS c , SUM ( id ) AS s ) t ;\n");
  EXPECT_EQ(counted.out, "c,s\n80001," + std::to_string(79999LL * 80000 / 2 - 1) + "\n")
      << counted.err;
}
