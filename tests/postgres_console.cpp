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
#include <libpq-fe.h>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Terminal.h"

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

const std::vector<std::string> kConnected = {"--no-save", "--connect", "dbname=postgres"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class PostgresConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PGHOST")) GTEST_SKIP() << "no server: run through with_postgres.sh";
    connection_ = PQconnectdb("dbname=postgres");
    ASSERT_EQ(PQstatus(connection_), CONNECTION_OK) << PQerrorMessage(connection_);
  }
  void TearDown() override {
    if (connection_) PQfinish(connection_);
  }
  // Runs sql on a connection of the test's own, beside the console's.
  void sql(const std::string& text) {
    PGresult* result = PQexec(connection_, text.c_str());
    const ExecStatusType status = PQresultStatus(result);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << text << ": " << PQerrorMessage(connection_);
    PQclear(result);
  }

 private:
  PGconn* connection_ = nullptr;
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
      {"SHOW nowhere ;\n",
       "error: -:1:6: expected the name of a table on the server, found 'nowhere'"},
      {"DROP TABLE nowhere ;\n",
       "error: -:1:12: expected the name of a table on the server, found 'nowhere'"},
      {"CREATE TABLE z ( a VARCHAR(3) ) ;\nINSERT INTO z VALUES ( x ) ;\nSHOW SELECT ( a == "
       "\"x\0y\" ) z ;\n"sv,
       "error: -:3:1: a value holds a NUL byte"},
      {"CREATE TABLE c ( a INTEGER ) ;\nCLOSE c ;\n",
       "error: -:2:7: expected SAVE or DROP TABLE when connected"},
      {"CLOSE nowhere ;\n",
       "error: -:1:7: expected the name of a table on the server, found 'nowhere'"},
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

// --log keeps what it keeps in memory, byte for byte: the changes that succeeded, .import's rows
// as INSERTs, an OPEN's table as read, a transaction's changes at COMMIT and none of a
// ROLLBACK's; run in a fresh schema, the log makes the same tables.
TEST_F(PostgresConsole, TheLogRecreatesTheServersTables) {
  const testing_support::ScopedTempDir dir;
  const std::string csv = (dir.path() / "in.csv").string();
  std::ofstream(csv) << "a,b\n1,x\n2,\n3,\"it's, \"\"q\"\"\"\n";
  const std::string header = (dir.path() / "header.csv").string();
  std::ofstream(header) << "a,b\n";
  const std::string script =
      "CREATE TABLE t ( a INTEGER , b VARCHAR(8) ) PRIMARY KEY ( a ) ;\n"
      "INSERT INTO t VALUES ( 5 , z ) ;\n"
      "INSERT INTO t VALUES ( 5 , again ) ;\n"
      ".import " +
      csv +
      " made\n"
      ".import " +
      csv + " t\n.import " + header +
      " t\n"
      "BEGIN ;\nUPDATE t SET b = \"y y\" WHERE a > 2 ;\n.import --no-header " +
      csv +
      " raw\nCOMMIT ;\n"
      "BEGIN ;\nINSERT INTO t VALUES ( 7 , lost ) ;\n.import " +
      csv +
      " gone\nROLLBACK ;\n"
      "SAVE made ;\n.export t " +
      (dir.path() / "out.csv").string() +
      "\n"
      "DROP TABLE made ;\nOPEN made ;\nsum <- GROUP ( ) ( COUNT ( * ) AS n ) t ;\n";
  sql("CREATE SCHEMA logged");
  sql("CREATE SCHEMA replayed");
  const std::string logged = "dbname=postgres options=-csearch_path=logged";
  const std::string replayed = "dbname=postgres options=-csearch_path=replayed";
  const std::string log = (dir.path() / "server.log").string();
  const std::string memoryLog = (dir.path() / "memory.log").string();
  const auto server = reldb({"--no-save", "--keep-going", "--dir", dir.path().string(), "--log",
                             log, "--connect", logged},
                            script);
  EXPECT_EQ(server.status, 1) << server.err;  // the repeated key
  EXPECT_NE(server.err.find("-:3:1: the server refused"), std::string::npos) << server.err;
  std::filesystem::remove(dir.path() / "made.db");
  const auto memory = reldb(
      {"--no-save", "--keep-going", "--dir", dir.path().string(), "--log", memoryLog}, script);
  EXPECT_EQ(memory.status, 1) << memory.err;
  EXPECT_EQ(readFile(log), readFile(memoryLog));
  EXPECT_NE(readFile(log).find("INSERT INTO raw VALUES ( \"a\" , \"b\" ) ;"), std::string::npos);

  const auto again = reldb({"--no-save", "--connect", replayed}, readFile(log));
  EXPECT_EQ(again.status, 0) << again.err;
  const auto dumped = reldb({"--no-save", "--connect", logged}, ".tables\n.dump\n");
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_NE(dumped.out.find("INSERT INTO raw"), std::string::npos) << dumped.out;
  EXPECT_EQ(dumped.out.find("gone"), std::string::npos) << dumped.out;
  EXPECT_EQ(reldb({"--no-save", "--connect", replayed}, ".tables\n.dump\n").out, dumped.out);
  sql("DROP SCHEMA logged CASCADE");
  sql("DROP SCHEMA replayed CASCADE");
}

// .help says, when connected, whose tables the commands work on; the rest of it is memory's.
TEST_F(PostgresConsole, HelpSaysWhoseTablesTheCommandsSee) {
  const auto memory = reldb({"--no-save"}, ".help\n");
  const auto server = reldb(kConnected, ".help\n");
  ASSERT_EQ(server.status, 0) << server.err;
  EXPECT_TRUE(server.out.starts_with(memory.out));
  EXPECT_NE(server.out.find("the tables are the server's", memory.out.size()), std::string::npos)
      << server.out;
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

// BEGIN makes one server transaction of the statements up to COMMIT, undone by ROLLBACK,
// by an error in a script (at its end) and by the end of the input; with --keep-going, or
// at the prompt, an error undoes only its own statement. Each script prints, and fails, as
// it does in memory.
TEST_F(PostgresConsole, TransactionsAreTheServersAsTheyAreInMemory) {
  const char* const kCreate = "CREATE TABLE tx ( a INTEGER , b VARCHAR(3) ) PRIMARY KEY ( a ) ;\n";
  const struct {
    std::vector<std::string> args;
    std::string script;
    bool sameErrors;  // the errors are the language's own, not the server's words
  } kCases[] = {
      {{},
       "BEGIN ;\nINSERT INTO tx VALUES ( 1 , x ) ;\nDELETE FROM tx ;\n"
       "INSERT INTO tx VALUES ( 2 , y ) ;\nROLLBACK ;\nSHOW tx ;\nBEGIN ;\n"
       "INSERT INTO tx VALUES ( 3 , z ) ;\ntx2 <- tx ;\nCOMMIT ;\nSHOW tx2 ;\n",
       true},
      {{"--keep-going"},
       "BEGIN ;\nINSERT INTO tx VALUES ( 1 , x ) ;\nINSERT INTO tx VALUES ( 1 , y ) ;\n"
       "UPDATE tx SET b = abcd ;\nINSERT INTO tx VALUES ( 2 , y ) ;\nCOMMIT ;\nSHOW tx ;\n",
       false},
      {{"--keep-going"},
       "COMMIT ;\nROLLBACK ;\nBEGIN ;\nBEGIN ;\nSAVE tx ;\nOPEN tx ;\nCLOSE tx ;\nBEGIN\n;\n"
       "INSERT INTO tx VALUES ( 5 , q ) ;\nCOMMIT ;\nSHOW tx ;\n",
       true},
      // The error ends the script inside the transaction, which the end rolls back.
      {{},
       "BEGIN ;\nINSERT INTO tx VALUES ( 1 , x ) ;\nINSERT INTO tx VALUES ( 1 , x ) ;\n"
       "COMMIT ;\n",
       false},
      {{}, "BEGIN ;\nINSERT INTO tx VALUES ( 1 , x ) ;\nSHOW tx ;\n", true},
  };
  for (const auto& c : kCases) {
    sql("DROP TABLE IF EXISTS tx, tx2");
    const std::string script = kCreate + c.script;
    const auto memory = reldb(with({"--no-save", "--counts"}, c.args), script);
    const auto server = reldb(with(with(kConnected, {"--counts"}), c.args), script);
    EXPECT_EQ(server.out, memory.out) << script;
    EXPECT_EQ(server.status, memory.status) << script << server.err;
    if (c.sameErrors) {
      EXPECT_EQ(server.err, memory.err) << script;
    }
    // Nothing of an unfinished transaction is left on the server.
    if (memory.err.find("rolled back") != std::string::npos) {
      const auto after = reldb(kConnected, "SHOW tx ;\n");
      EXPECT_EQ(after.out, reldb({"--no-save"}, kCreate + std::string("SHOW tx ;\n")).out);
    }
  }
  sql("DROP TABLE IF EXISTS tx, tx2");
}

// A CSV file imported on the server makes the table it makes in memory, and exported from
// there it is the file that memory writes, byte for byte; a bad file gets the same error,
// with its row and column, and changes nothing. .schema and .dump show the server's tables.
TEST_F(PostgresConsole, ImportAndExportMoveTheSameCsv) {
  const testing_support::ScopedTempDir dir;
  const std::string csv = (dir.path() / "in.csv").string();
  {
    std::ofstream out(csv, std::ios::binary);
    out << "id,First Name,price,note\r\n1,Ann,0.1,\"a, \"\"quoted\"\"\nline\"\r\n"
           "2,,1e21,\r\n3,日本,-2,\"\\N\"\r\n";
  }
  const std::string bad = (dir.path() / "bad.csv").string();
  {
    std::ofstream out(bad, std::ios::binary);
    out << "id,name,price,note\n4,x,1,y\n5,z,nope,w\n";
  }
  const std::string ragged = (dir.path() / "ragged.csv").string();
  {
    std::ofstream out(ragged, std::ios::binary);
    out << "id,name,price,note\n4,x,1,y\n5,z\n";
  }
  sql("DROP TABLE IF EXISTS made, kept");
  const std::string script =
      "CREATE TABLE kept ( id INTEGER , name VARCHAR(8) , price REAL , note VARCHAR(20) ) "
      "PRIMARY KEY ( id ) ;\n"
      ".import " +
      csv + " made\n.import " + csv + " kept\n.import " + bad +
      " kept\n"
      ".import " +
      ragged + " kept\n.import " + ragged + " other\n.import " + csv +
      " kept\n"
      ".schema made\n.schema kept\n.dump made\n.dump kept\nSHOW made ;\nSHOW kept ;\n"
      ".export made " +
      (dir.path() / "made.csv").string() +
      "\n"
      ".export kept " +
      (dir.path() / "kept.csv").string() + "\n.export none x.csv\n";
  const auto memory = reldb({"--no-save", "--counts", "--keep-going"}, script);
  const std::string madeInMemory = readFile(dir.path() / "made.csv");
  const std::string keptInMemory = readFile(dir.path() / "kept.csv");
  const auto server = reldb(with(kConnected, {"--counts", "--keep-going"}), script);
  EXPECT_EQ(server.out, memory.out);
  EXPECT_EQ(server.status, 1);
  ASSERT_NE(memory.err.find("nope"), std::string::npos) << memory.err;
  // The last import's duplicate key, at the same place, in the server's words.
  const std::string duplicate = "error: " + csv + ":2:1: ";
  const std::size_t at = memory.err.find(duplicate);
  ASSERT_NE(at, std::string::npos) << memory.err;
  EXPECT_EQ(server.err.substr(0, at), memory.err.substr(0, at));
  const std::string refused = duplicate + "the server refused the statement: duplicate key";
  EXPECT_EQ(server.err.substr(at, refused.size()), refused) << server.err;
  const std::string tail = memory.err.substr(memory.err.find('\n', at));
  EXPECT_TRUE(server.err.ends_with(tail)) << server.err;
  EXPECT_EQ(readFile(dir.path() / "made.csv"), madeInMemory);
  EXPECT_EQ(readFile(dir.path() / "kept.csv"), keptInMemory);
  sql("DROP TABLE IF EXISTS made, kept");
}

// The server's end of the connection ending in the middle of a script ends the script, with
// status 1 and the reason; at the prompt each statement after it says the connection is lost.
TEST_F(PostgresConsole, ALostConnectionIsReported) {
  sql("DROP TABLE IF EXISTS doom");
  sql("CREATE TABLE doom ( a integer )");
  sql("CREATE FUNCTION doom_end() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
      "pg_terminate_backend(pg_backend_pid()); RETURN NEW; END $$");
  sql("CREATE TRIGGER doom_end BEFORE INSERT ON doom FOR EACH ROW EXECUTE FUNCTION doom_end()");
  const auto shown = reldb(kConnected, "SHOW doom ;\n");
  const auto script = reldb(with(kConnected, {"--keep-going"}),
                            "SHOW doom ;\nINSERT INTO doom VALUES ( 1 ) ;\nSHOW doom ;\n");
  EXPECT_EQ(script.status, 1);
  EXPECT_EQ(script.out, shown.out);
  EXPECT_EQ(script.err,
            "error: -:2:1: the connection to the server was lost (terminating connection due to "
            "administrator command)\n")
      << script.err;
  sql("DROP TABLE doom");
  sql("DROP FUNCTION doom_end");

  const testing_support::ScopedTempDir dir;
  testing_support::Terminal terminal(RELDB_CONSOLE, (dir.path() / "state").string(), "",
                                     {"--connect", "dbname=postgres application_name=reldb_lost"});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.waitFor("reldb> "));
  terminal.type("BEGIN ;\r");
  ASSERT_TRUE(terminal.waitFor("reldb*> "));
  terminal.type("SHOW nowhere ;\r");
  ASSERT_TRUE(terminal.waitFor("reldb*> ")) << terminal.output();
  sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
      "'reldb_lost'");
  terminal.type("CREATE TABLE lost ( a INTEGER ) ;\r");
  ASSERT_TRUE(terminal.waitFor(
      "the connection to the server was lost (terminating connection due to administrator "
      "command); the transaction open on it was rolled back by the server"))
      << terminal.output();
  ASSERT_TRUE(terminal.waitFor("reldb> "));
  terminal.type(".tables\r");
  ASSERT_TRUE(terminal.waitFor("the connection to the server was lost earlier"))
      << terminal.output();
  terminal.type(".quit\r");
  EXPECT_EQ(terminal.waitExit(), std::optional<int>(1));
}

}  // namespace
