// The console with --connect, against the PostgreSQL server that tests/support/with_postgres.sh
// starts (skipped without PGHOST): a script of changes and queries prints on the server what
// it prints in memory (a server table's order after UPDATE being its own, the script sorts
// there), server errors name the statement's place and end a script with status
// 1, and a password given in the connection string is never shown.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Process.h"

namespace {

testing_support::ProcessResult reldb(const std::vector<std::string>& args,
                                     const std::string& input) {
  return testing_support::runProgram(RELDB_CONSOLE, args, input);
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
  const struct {
    const char* script;
    const char* error;
  } kCases[] = {
      {"CREATE TABLE k ( a INTEGER ) PRIMARY KEY ( a ) ;\nINSERT INTO k VALUES ( 1 ) ;\n"
       "INSERT INTO k VALUES ( 1 ) ;\n",
       "error: -:3:1: the server refused the statement: duplicate key value violates unique "
       "constraint"},
      {"SHOW nowhere ;\n", "error: -:1:6: "},
      {"CREATE TABLE v ( a VARCHAR(2) ) ;\nINSERT INTO v VALUES ( abc ) ;\n",
       "error: -:2:1: the server refused the statement: value too long"},
      {"CREATE TABLE n ( a INTEGER ) ;\nSHOW PROJECT ( a / 0 AS q ) ( n UNION ( RENAME ( a ) "
       "PROJECT ( a ) n ) ) ;\nINSERT INTO n VALUES ( 1 ) ;\nSHOW PROJECT ( a / 0 AS q ) n ;\n",
       "error: -:4:1: the server refused the statement: division by zero"},
  };
  for (const auto& c : kCases) {
    const auto server =
        reldb({"--no-save", "--keep-going", "--connect", "dbname=postgres"}, c.script);
    EXPECT_EQ(server.status, 1) << c.script;
    EXPECT_NE(server.err.find(c.error), std::string::npos) << c.script << "\n" << server.err;
  }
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
