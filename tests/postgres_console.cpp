// The console with --connect, against the PostgreSQL server that tests/support/with_postgres.sh
// starts (skipped without PGHOST): a script of changes and queries prints on the server what
// it prints in memory (a server table's order after UPDATE being its own, the script sorts
// there), server errors name the statement's place and end a script with status
// 1, and a password given in the connection string is never shown.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace {

testing_support::ProcessResult reldb(const std::vector<std::string>& args,
                                     const std::string& input) {
  return testing_support::runProgram(RELDB_CONSOLE, args, input);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PostgresConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PGHOST")) GTEST_SKIP() << "no server: run through with_postgres.sh";
  }
};

TEST_F(PostgresConsole, AScriptPrintsWhatItPrintsInMemory) {
  const std::string script =
      "CREATE TABLE pets ( name VARCHAR(12) , kind VARCHAR(5) , age INTEGER , w REAL ) "
      "PRIMARY KEY ( name ) ;\n"
      "INSERT INTO pets VALUES ( Joe , cat , 4 , 0.1 ) ;\n"
      "INSERT INTO pets VALUES ( \"it's; --\" , dog , NULL , 0.2 ) ;\n"
      "INSERT INTO pets VALUES ( Ann , cat , 9007199254740993 , 1e21 ) ;\n"
      "INSERT INTO pets VALUES ( \"\" , NULL , -1 , -0.5 ) ;\n"
      "SHOW SORT ( kind DESC , age ) pets ;\n"
      "weights <- GROUP ( kind ) ( SUM ( w ) AS s , COUNT ( * ) AS n ) pets ;\n"
      "SHOW weights ;\n"
      "SHOW pets JOIN weights ;\n"
      "SHOW SELECT ( age < w || name == \"it's; --\" ) pets ;\n"
      "EXPLAIN SQL PROJECT ( name ) pets ;\n"
      "UPDATE pets SET age = age * 2 + 1 , kind = \"b'c\" WHERE w < 1 && kind != \"cat\" ;\n"
      "UPDATE pets SET w = NULL WHERE name == \"\" ;\n"
      "DELETE FROM pets WHERE age IS NULL || age > 1000 ;\n"
      "SHOW SORT ( name ) pets ;\n"
      "CREATE TABLE kept ( name VARCHAR(12) , kind VARCHAR(5) , age INTEGER , w REAL ) ;\n"
      "INSERT INTO kept VALUES FROM RELATION SORT ( w ) pets ;\n"
      "INSERT INTO kept VALUES FROM RELATION SELECT ( age > 0 ) pets ;\n"
      "SHOW kept ;\n"
      "DROP TABLE kept ;\n"
      "DROP TABLE weights ;\n"
      "DROP TABLE pets ;\n";
  for (const char* mode : {"csv", "json", "table"}) {
    const auto memory = reldb({"--no-save", "--counts", "--mode", mode}, script);
    const auto server =
        reldb({"--no-save", "--counts", "--mode", mode, "--connect", "dbname=postgres"}, script);
    EXPECT_EQ(memory.status, 0) << memory.err;
    EXPECT_EQ(server.status, 0) << server.err;
    EXPECT_EQ(server.out, memory.out) << mode;
  }
}

TEST_F(PostgresConsole, ServerErrorsNameTheStatementsPlace) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view script;  // may hold a NUL byte
    const char* error;
  } kCases[] = {
      {"CREATE TABLE k ( a INTEGER ) PRIMARY KEY ( a ) ;\nINSERT INTO k VALUES ( 1 ) ;\n"
       "INSERT INTO k VALUES ( 1 ) ;\n",
       "error: -:3:1: the server refused the statement: duplicate key value violates unique "
       "constraint"},
      {"SHOW nowhere ;\n", "error: -:1:6: "},
      {"CREATE TABLE z ( a VARCHAR(3) ) ;\nINSERT INTO z VALUES ( x ) ;\nSHOW SELECT ( a == "
       "\"x\0y\" ) z ;\n"sv,
       "error: -:3:1: a value holds a NUL byte"},
      {"CREATE TABLE c ( a INTEGER ) ;\nCLOSE c ;\n",
       "error: -:2:7: expected SAVE or DROP TABLE when connected"},
      {"CREATE TABLE v ( a VARCHAR(2) ) ;\nINSERT INTO v VALUES ( abc ) ;\n",
       "error: -:2:1: the server refused the statement: value too long"},
      {"CREATE TABLE n ( a INTEGER ) ;\nSHOW PROJECT ( a / 0 AS q ) ( n UNION ( RENAME ( a ) "
       "PROJECT ( a ) n ) ) ;\nINSERT INTO n VALUES ( 1 ) ;\nSHOW PROJECT ( a / 0 AS q ) n ;\n",
       "error: -:4:1: the server refused the statement: division by zero"},
  };
  for (const auto& c : kCases) {
    const auto server =
        reldb({"--no-save", "--keep-going", "--connect", "dbname=postgres"}, std::string(c.script));
    EXPECT_EQ(server.status, 1) << c.script;
    EXPECT_NE(server.err.find(c.error), std::string::npos) << c.script << "\n" << server.err;
  }
}

// A table file saved in memory opens on the server, and saved from there it is the same file,
// byte for byte, whatever bytes its values hold.
TEST_F(PostgresConsole, TableFilesGoToTheServerAndBackWhole) {
  const testing_support::ScopedTempDir dir;
  std::string script =
      "CREATE TABLE bytes ( k INTEGER , v VARCHAR(40) , r REAL NOT NULL ) PRIMARY KEY ( k ) ;\n";
  const char* const kValues[] = {"\"\"",
                                 "\"tab\\tand\\nline\\r\"",
                                 "\"back\\\\slash \\\\N\"",
                                 "\"quote \\\" and ' and ;\"",
                                 "\"-- /* */ $1\"",
                                 "\"日本 é\"",
                                 "NULL",
                                 "\"\\\\.\"",
                                 "\"\x01\x1f\x7f\""};
  int k = 0;
  for (const char* value : kValues) {
    script += "INSERT INTO bytes VALUES ( " + std::to_string(k) + " , " + value + " , " +
              (k % 2 ? "1e21" : "-0.1") + " ) ;\n";
    ++k;
  }
  script += "SAVE bytes ;\n";
  const auto saved = reldb({"--no-save", "--dir", dir.path().string()}, script);
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string file = readFile(dir.path() / "bytes.db");
  const std::vector<std::string> connected = {"--no-save", "--dir", dir.path().string(),
                                              "--connect", "dbname=postgres"};
  const auto opened = reldb(connected, "OPEN bytes ;\nSHOW bytes ;\n");
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out,
            reldb({"--no-save", "--dir", dir.path().string()}, "OPEN bytes ;\nSHOW bytes ;\n").out);
  std::filesystem::remove(dir.path() / "bytes.db");
  const auto again = reldb(connected, "SAVE bytes ;\nDROP TABLE bytes ;\n");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(dir.path() / "bytes.db"), file);
}

TEST_F(PostgresConsole, APasswordIsNeverShown) {
  const auto server =
      reldb({"--no-save", "--connect", "dbname=postgres user=no_such_role password=Sekr3t-pw"},
            "SHOW t ;\n");
  EXPECT_EQ(server.status, 1);
  EXPECT_NE(server.err.find("cannot connect"), std::string::npos) << server.err;
  EXPECT_EQ(server.err.find("Sekr3t-pw"), std::string::npos) << server.err;
  EXPECT_EQ(server.out.find("Sekr3t-pw"), std::string::npos) << server.out;
}

}  // namespace
