#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "query/Database.h"
#include "query/Parser.h"
#include "query/Session.h"
#include "tests/support/CatalogText.h"
#include "tests/support/CommandLog.h"
#include "tests/support/TempDir.h"

using reldb::query::Database;
using reldb::query::DatabaseOptions;
using reldb::query::InsertValues;
using reldb::query::Location;
using reldb::query::Outcome;
using reldb::query::parseStatement;
using reldb::query::Session;
using reldb::query::Statement;
using reldb::query::detail::PlainInsert;
using testing_support::catalogText;
using testing_support::runLogged;
using testing_support::ScopedTempDir;

namespace {

// Every plain INSERT reads as the parser reads it: table, values and places; one reader
// reads them all in turn, as a session's does.
TEST(PlainInsert, ReadsWhatTheParserReads) {
  PlainInsert reader;
  const Location start{3, 7};
  const auto readsAsParsed = [&](const std::string& text) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(reader.read(text, start));
    const auto parsed = parseStatement(text, start);
    ASSERT_TRUE(std::holds_alternative<Statement>(parsed));
    const auto& statement = std::get<InsertValues>(std::get<Statement>(parsed));
    EXPECT_EQ(reader.table(), statement.table.text);
    EXPECT_EQ(reader.tableWhere(), statement.table.where);
    ASSERT_EQ(reader.size(), statement.values.size());
    for (std::size_t k = 0; k < reader.size(); ++k) {
      EXPECT_EQ(reader[k].text, statement.values[k].text) << k;
      EXPECT_EQ(reader[k].null, statement.values[k].null) << k;
      EXPECT_EQ(reader[k].where, statement.values[k].where) << k;
    }
  };
  const std::vector<std::string> plain = {
      "INSERT INTO t VALUES ( 1 , \"x\" ) ;",
      "INSERT INTO t VALUES ( 22 , \"yy\" , z ) ;",
      "INSERT INTO t VALUES (1,\"x\");",
      "INSERT INTO t VALUES (-1);",
      "  INSERT\tINTO  t VALUES\t( -7 , \"a , b ) ; \" , NULL , \"NULL\" , \"\" )  ;  \r",
      "INSERT INTO _t2 VALUES ( SELECT , x.y , 1e-9 , \"--\" , a-- ) ;",
      "INSERT INTO _t2 VALUES ( \"tab\there\" ) ;",
      "INSERT INTO t VALUES ( 1 , \"x\" ) ;",
  };
  for (const std::string& text : plain) readsAsParsed(text);
  // Anything else is left to the parser, which reads it or gives its error; some begin as the
  // last plain one read did.
  std::string many = "INSERT INTO t VALUES ( 0";
  for (int k = 1; k < 33; ++k) many += " , " + std::to_string(k);
  many += " ) ;";
  const std::vector<std::string> others = {
      "INSERT INTO t VALUES ( 1 ) ; -- a comment",
      "INSERT INTO t VALUES ( 1 , -- a comment\n 2 ) ;",
      "INSERT INTO t\nVALUES ( 1 ) ;",
      "INSERT INTO t VALUES ( \"a\\\"b\" ) ;",
      "INSERT INTO t VALUES ( \"a\nb\" ) ;",
      "INSERT INTO t VALUES ( \"é\" ) ;",
      "INSERT INTO t VALUES ( é ) ;",
      "INSERT INTO t VALUES ( a&b ) ;",
      "INSERT INTO t VALUES ( a=b ) ;",
      "INSERT INTO t VALUES ( \"open ) ;",
      "INSERT INTO t VALUES ( ) ;",
      "INSERT INTO t VALUES ( 1 , ) ;",
      "INSERT INTO t VALUES ( 1 2 ) ;",
      "INSERT INTO t VALUES ( \"a\"\"b\" ) ;",
      "INSERT INTO t VALUES ( c\"d\" ) ;",
      "INSERT INTO t VALUES ( 1 ) ; x",
      "INSERT INTO t VALUES ( 1 ) ;;",
      "INSERT INTO t VALUES ( 1 )",
      "INSERT INTO t VALUES ( ( 1 ) ) ;",
      "INSERT INTO t VALUES (",
      many,
      "INSERT INTO t VALUES FROM ( 1 ) ;",
      "INSERT INTO SELECT VALUES ( 1 ) ;",
      "INSERT INTO 1t VALUES ( 1 ) ;",
      "insert into t values ( 1 ) ;",
      "INSERT INTO t VALUES",
  };
  for (const std::string& text : others) {
    EXPECT_FALSE(reader.read(text, start)) << text;
    // And the plain one after it still reads as the parser reads it.
    readsAsParsed(plain[0]);
  }
}

// Statements for Compare below, the plain ones among them inserted or refused on the plain
// path. The table t changes its types and its key between them.
const std::vector<std::string> kStatements = {
    "CREATE TABLE t ( k INTEGER , v VARCHAR(5) ) PRIMARY KEY ( k ) ;",
    "INSERT INTO t VALUES ( 1 , x ) ;",
    "INSERT INTO t VALUES ( +002 , \"a , b\" ) ;",
    "INSERT INTO t VALUES ( 3 , \") ; \" ) ;",
    "INSERT INTO t VALUES\t(\t4\t,\tNULL\t)\t;",
    "INSERT INTO t VALUES ( 5 , \"NULL\" ) ;",
    "INSERT INTO t VALUES ( 2 , dup ) ;",
    "INSERT INTO t VALUES ( NULL , x ) ;",
    "INSERT INTO t VALUES ( x , y ) ;",
    "INSERT INTO t VALUES ( 99999999999999999999 , y ) ;",
    "INSERT INTO t VALUES ( 6 , toolong ) ;",
    "INSERT INTO t VALUES ( 6 ) ;",
    "INSERT INTO t VALUES ( 6 , a , b ) ;",
    "INSERT INTO u VALUES ( 6 , a ) ;",
    "INSERT INTO t VALUES ( 6 , a ) ;",
    "DROP TABLE t ;",
    "INSERT INTO t VALUES ( 7 , a ) ;",
    // The same name with other types, and no key: what the first t took is refused, and what
    // it refused is taken.
    "CREATE TABLE t ( a VARCHAR(3) , b INTEGER ) ;",
    "INSERT INTO t VALUES ( 1 , x ) ;",
    "INSERT INTO t VALUES ( abcd , 1 ) ;",
    "INSERT INTO t VALUES ( abc , 1 ) ;",
    "INSERT INTO t VALUES ( abc , 1 ) ;",
    "INSERT INTO t VALUES ( NULL , NULL ) ;",
    "DROP TABLE t ;",
    // And again with a key over both columns.
    "CREATE TABLE t ( a VARCHAR(3) , b INTEGER ) PRIMARY KEY ( b , a ) ;",
    "INSERT INTO t VALUES ( abc , 1 ) ;",
    "INSERT INTO t VALUES ( abc , 2 ) ;",
    "INSERT INTO t VALUES ( abc , 1 ) ;",
    "INSERT INTO t VALUES ( NULL , 3 ) ;",
    "CREATE TABLE w ( x REAL NOT NULL ) ;",
    "INSERT INTO w VALUES ( 2.50 ) ;",
    "INSERT INTO w VALUES ( NULL ) ;",
    "INSERT INTO w VALUES ( 1e999 ) ;",
    "INSERT INTO w VALUES ( \"-0.5\" ) ;",
};

// Runs every statement of kStatements on first and, written so that only the parser reads it
// (a comment after the ';'), on second: both give the same outcomes and end with the same
// tables. start places each statement on a line of its own.
void compare(Session& first, Session& second, const DBEngine& one, const DBEngine& other) {
  int line = 1;
  for (const std::string& text : kStatements) {
    SCOPED_TRACE(text);
    const Location start{line++, 5};
    const Outcome plain = first.execute(text, start);
    const Outcome parsed = second.execute(text + " -- read by the parser", start);
    EXPECT_EQ(plain.kind, parsed.kind);
    EXPECT_EQ(plain.start, parsed.start);
    EXPECT_EQ(plain.count, parsed.count);
    EXPECT_EQ(plain.action, parsed.action);
    EXPECT_EQ(plain.error.message, parsed.error.message);
    EXPECT_EQ(plain.error.where, parsed.error.where);
  }
  EXPECT_EQ(catalogText(one), catalogText(other));
}

TEST(PlainInsert, InSessionGivesTheGeneralPathsOutcomes) {
  DBEngine one;
  DBEngine other;
  Session first(one);
  Session second(other);
  compare(first, second, one, other);
  EXPECT_NE(catalogText(one).find("abc"), std::string::npos) << catalogText(one);
}

// In a database's transaction, which the plain path runs in; the log keeps each statement's
// text, which reopens to the same tables, and a read-only database refuses it alike.
TEST(PlainInsert, InATransactionIsKeptAndRefusedAsTheGeneralPathIs) {
  ScopedTempDir directory;
  const auto options = [&](const char* name, bool readOnly) {
    DatabaseOptions chosen;
    chosen.directory = directory.path() / name;
    chosen.readOnly = readOnly;
    return chosen;
  };
  std::string committed;
  {
    DBEngine one;
    DBEngine other;
    std::string error;
    auto first = Database::open(one, options("plain", false), error);
    auto second = Database::open(other, options("parsed", false), error);
    ASSERT_TRUE(first && second) << error;
    ASSERT_EQ(first->session().execute("BEGIN ;").kind, Outcome::Kind::Done);
    ASSERT_EQ(second->session().execute("BEGIN ;").kind, Outcome::Kind::Done);
    compare(first->session(), second->session(), one, other);
    ASSERT_EQ(first->session().execute("COMMIT ;").kind, Outcome::Kind::Done);
    ASSERT_EQ(second->session().execute("COMMIT ;").kind, Outcome::Kind::Done);
    committed = catalogText(one);
    // A transaction rolled back takes its plain INSERTs back.
    ASSERT_EQ(first->session().execute("BEGIN ;").kind, Outcome::Kind::Done);
    ASSERT_EQ(first->session().execute("INSERT INTO t VALUES ( zz , 9 ) ;").kind,
              Outcome::Kind::Changed);
    ASSERT_EQ(first->session().execute("ROLLBACK ;").kind, Outcome::Kind::Done);
    EXPECT_EQ(catalogText(one), committed);
  }
  for (const char* name : {"plain", "parsed"}) {
    SCOPED_TRACE(name);
    DBEngine engine;
    std::string error;
    auto reopened = Database::open(engine, options(name, true), error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(catalogText(engine), committed);
    Session& session = reopened->session();
    ASSERT_EQ(session.execute("BEGIN ;").kind, Outcome::Kind::Done);
    const Outcome plain = session.execute("INSERT INTO t VALUES ( new , 8 ) ;", {2, 3});
    const Outcome parsed = session.execute("INSERT INTO t VALUES ( new , 8 ) ; -- c", {2, 3});
    EXPECT_EQ(plain.kind, Outcome::Kind::Failed);
    EXPECT_EQ(plain.error.message, parsed.error.message);
    EXPECT_EQ(plain.error.where, (Location{2, 15}));
    EXPECT_EQ(parsed.error.where, (Location{2, 15}));
  }
}

// A script's plain statements are split and placed as the lexer splits and places them: the
// same script with a comment at the end of every line, whose statements are then all split
// by the lexer, gives the same outcomes at the same places.
TEST(PlainInsert, ScriptsSplitAndPlaceTheirStatementsAsTheLexerDoes) {
  const std::vector<std::string> lines = {
      "CREATE TABLE t ( k INTEGER , v VARCHAR(3) ) PRIMARY KEY ( k ) ;",
      "INSERT INTO t VALUES ( 1 , a ) ; INSERT INTO t VALUES ( 1 , b ) ;",
      "",
      "  \t INSERT INTO t VALUES ( 2 , toolong ) ;\r",
      "INSERT INTO t VALUES ( 3 , \"x ; y\" ) ; ; SHOW t ;",
      "INSERT INTO t VALUES ( 4 ,",
      "  d ) ; INSERT INTO u VALUES ( 5 , e ) ;",
      "   INSERT INTO t VALUES ( 6 , f ) ;INSERT INTO t VALUES ( x , f ) ;",
      "INSERT INTO t VALUES ( 7 , g )",
  };
  std::string plain;
  std::string commented;
  for (const std::string& line : lines) {
    plain += line + "\n";
    commented += line + " -- a comment\n";
  }
  DBEngine one;
  DBEngine other;
  const auto [a, logged] = runLogged(one, plain, {2, 4}, true);
  auto [b, loggedToo] = runLogged(other, commented, {2, 4}, true);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 12u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].kind, b[i].kind);
    EXPECT_EQ(a[i].start, b[i].start);
    EXPECT_EQ(a[i].count, b[i].count);
    EXPECT_EQ(a[i].error.message, b[i].error.message);
    EXPECT_EQ(a[i].error.where, b[i].error.where);
  }
  EXPECT_EQ(a[3].start, (Location{5, 5}));
  EXPECT_EQ(a[3].error.where, (Location{5, 32}));
  EXPECT_EQ(a.back().kind, Outcome::Kind::Failed);
  EXPECT_EQ(catalogText(one), catalogText(other));
  // The logs keep each change from its first token to its ';', and the same texts but for the
  // comments within a statement.
  EXPECT_EQ(logged,
            "CREATE TABLE t ( k INTEGER , v VARCHAR(3) ) PRIMARY KEY ( k ) ;\n"
            "INSERT INTO t VALUES ( 1 , a ) ;\nINSERT INTO t VALUES ( 4 ,\n  d ) ;\nINSERT INTO t "
            "VALUES ( 6 , f ) ;\n");
  const std::string comment = " -- a comment";
  for (auto at = loggedToo.find(comment); at != std::string::npos; at = loggedToo.find(comment)) {
    loggedToo.erase(at, comment.size());
  }
  EXPECT_EQ(logged, loggedToo);
}

// The key index a plain INSERT used last is the one of the table it names: a table that takes
// the place in the catalog of one dropped behind the session's back, with the same shape and
// rows, is checked against its own keys.
TEST(PlainInsert, ChecksKeysAgainstTheTableItNames) {
  DBEngine engine;
  Session session(engine);
  for (const Outcome& outcome :
       session.run("CREATE TABLE a ( k INTEGER ) PRIMARY KEY ( k ) ; CREATE TABLE b ( k INTEGER ) "
                   "PRIMARY KEY ( k ) ; INSERT INTO a VALUES ( 1 ) ; INSERT INTO a VALUES ( 2 ) ; "
                   "INSERT INTO b VALUES ( 3 ) ; INSERT INTO b VALUES ( 4 ) ;")) {
    ASSERT_NE(outcome.kind, Outcome::Kind::Failed) << outcome.error.message;
  }
  EXPECT_EQ(session.execute("INSERT INTO a VALUES ( 1 ) ;").kind, Outcome::Kind::Failed);
  ASSERT_TRUE(engine.dropTable("a"));
  const Outcome repeated = session.execute("INSERT INTO b VALUES ( 3 ) ;");
  EXPECT_EQ(repeated.kind, Outcome::Kind::Failed);
  EXPECT_NE(repeated.error.message.find("which row 1 of the table holds already"),
            std::string::npos)
      << repeated.error.message;
  EXPECT_EQ(session.execute("INSERT INTO b VALUES ( 1 ) ;").kind, Outcome::Kind::Changed);
}

}  // namespace
