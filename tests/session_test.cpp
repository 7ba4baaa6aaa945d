/*
 * Drives Session, which parses statements as text and runs them against a DBEngine, and checks the
 * Outcome each one returns. Most tests fill the engine with the kPets script, run statements, and
 * compare tables rendered as text; failures are checked for message, position and an unchanged
 * catalog. Other tests change tables directly through the engine between statements, since the
 * session has to notice that its key lookups and column checks are out of date. A randomised test
 * compares key handling with a std::set used as a model.
 */
#include "query/Session.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "tests/support/CommandLog.h"
#include "tests/support/TempDir.h"

using reldb::query::changeReport;
using reldb::query::createStatement;
using reldb::query::Location;
using reldb::query::Outcome;
using reldb::query::Session;
using reldb::query::SessionOptions;
using testing_support::runLogged;
using testing_support::ScopedTempDir;

namespace {

// Dogs is keyed by name; Cats shares Dogs' column names with other types and one row.
constexpr char kPets[] = R"(
CREATE TABLE Dogs ( name VARCHAR(10) , kind VARCHAR(10) , age INTEGER ) PRIMARY KEY ( name ) ;
INSERT INTO Dogs VALUES FROM ( Rex , lab , 3 ) ;
INSERT INTO Dogs VALUES FROM ( Fido , pug , 10 ) ;
INSERT INTO Dogs VALUES FROM ( Ace , lab , -2 ) ;
CREATE TABLE Cats ( name VARCHAR(20) , kind VARCHAR(5) , age INTEGER ) ;
INSERT INTO Cats VALUES ( Tom , tabby , 3 ) ;
INSERT INTO Cats VALUES ( Rex , lab , 3 ) ;
CREATE TABLE Owners ( owner VARCHAR(10) , name VARCHAR(10) ) ;
INSERT INTO Owners VALUES ( Ann , Fido ) ;
INSERT INTO Owners VALUES ( Bob , Rex ) ;
INSERT INTO Owners VALUES ( Cy , Fido ) ;
CREATE TABLE Empty ( name VARCHAR(10) , kind VARCHAR(10) , age INTEGER ) ;
CREATE TABLE Texts ( name VARCHAR(10) , kind VARCHAR(10) , age VARCHAR(3) ) ;
INSERT INTO Texts VALUES ( a , b , 10 ) ;
INSERT INTO Texts VALUES ( c , d , 3 ) ;
)";

// A table as text: "name:type[:key]" per column, then one line per row, cells joined by '|'.
std::string rendered(const Relation& table) {
  std::string text;
  for (const Attribute& column : table.columns()) {
    // A space follows each column, the last one included, which is why the expected headers end in
    // a space.
    text += column.getName() + ":" + column.getType() + (column.isKey() ? ":key " : " ");
  }
  for (int row = 0; row < table.rowCount(); ++row) {
    // The newline comes before each row, so a table without rows renders as its header alone.
    text += "\n";
    const std::vector<std::string> tuple = table.getTuple(row);
    for (std::size_t c = 0; c < tuple.size(); ++c) text += (c ? "|" : "") + tuple[c];
  }
  return text;
}

// Every table of the catalog, in order, with its rows.
std::string catalog(const DBEngine& engine) {
  // Used as a snapshot before and after a statement. It takes in names, types, key flags and
  // cells, so a partial change to one of these would show.
  std::string text;
  for (const Relation& table : engine.tables())
    text += table.getTableName() + "\n" + rendered(table) + "\n\n";
  return text;
}

class SessionTest : public ::testing::Test {
 protected:
  // The session works on the fixture's engine and on a directory that belongs to this test alone,
  // so tests can look at or change tables behind the session through engine.
  SessionTest() : session(engine, SessionOptions{directory.path()}) {}

  // Runs script, which must succeed.
  void setUp(std::string_view script) {
    // Not the SetUp hook of GoogleTest: each test calls it with its own script, and may do so more
    // than once. A failed ASSERT here returns from this helper only; the calling test goes on.
    for (const Outcome& outcome : session.run(script)) {
      ASSERT_NE(outcome.kind, Outcome::Kind::Failed)
          << outcome.error.message << " at " << outcome.error.where.line << ":"
          << outcome.error.where.column;
    }
  }
  // The rendered result of SHOW expression, or the error's message.
  std::string show(const std::string& expression) {
    const Outcome outcome = session.execute("SHOW " + expression + " ;");
    // The prefix keeps an error from being mistaken for a rendered table, so a case that expects
    // rows fails with the message visible.
    if (outcome.kind != Outcome::Kind::Rows) return "error: " + outcome.error.message;
    return rendered(outcome.table());
  }

  // The declaration order matters: members are built from top to bottom, and the session's
  // constructor uses both the directory and the engine. They are destroyed in reverse, so the
  // session goes first.
  ScopedTempDir directory;
  DBEngine engine;
  Session session;
};

// One expression to put after SHOW, with the exact text that rendered must give for it.
struct ShowCase {
  const char* expression;
  const char* expected;
};

TEST_F(SessionTest, ExpressionsKeepOrderAndRepeatsAndCarryTypes) {
  setUp(kPets);
  // The key mark appears only where the stored table is shown as it is; results of operators carry
  // names and types without it. JOIN matches on the column names both sides share and keeps such a
  // column once, at its place on the left: Fido matches Ann and Cy, so he appears twice.
  const ShowCase cases[] = {
      {"Dogs",
       "name:VARCHAR(10):key kind:VARCHAR(10) age:INTEGER \nRex|lab|3\nFido|pug|10\nAce|lab|-2"},
      {"Empty", "name:VARCHAR(10) kind:VARCHAR(10) age:INTEGER "},
      // Numbers against an INTEGER column compare as numbers: 10 > 2 and -2 < 10.
      {"PROJECT ( name ) SELECT ( age > 2 ) Dogs", "name:VARCHAR(10) \nRex\nFido"},
      {"PROJECT ( name ) SELECT ( age < 10 ) Dogs", "name:VARCHAR(10) \nRex\nAce"},
      {"PROJECT ( name ) SELECT ( age >= -2 && age <= +3 ) Dogs", "name:VARCHAR(10) \nRex\nAce"},
      // Text columns compare as bytes, also against a number: "10" < "3".
      {"PROJECT ( name ) SELECT ( age < 4 ) Texts", "name:VARCHAR(10) \na\nc"},
      {"PROJECT ( name ) SELECT ( age > 2 ) Texts", "name:VARCHAR(10) \nc"},
      {"PROJECT ( name ) SELECT ( name < \"F\" ) Dogs", "name:VARCHAR(10) \nAce"},
      {"PROJECT ( name ) SELECT ( name > 10 ) Dogs", "name:VARCHAR(10) \nRex\nFido\nAce"},
      {"PROJECT ( name ) SELECT ( kind == \"lab\" && ! ( age = 3 ) ) Dogs",
       "name:VARCHAR(10) \nAce"},
      {"PROJECT ( name ) SELECT ( kind != \"lab\" || age == 3 ) Dogs",
       "name:VARCHAR(10) \nRex\nFido"},
      {"PROJECT ( name ) SELECT ( 1 < 2 ) Dogs", "name:VARCHAR(10) \nRex\nFido\nAce"},
      {"PROJECT ( name ) SELECT ( name == kind ) Dogs", "name:VARCHAR(10) "},
      {"SELECT ( age > 0 ) Empty", "name:VARCHAR(10) kind:VARCHAR(10) age:INTEGER "},
      {"PROJECT ( age , kind ) Dogs", "age:INTEGER kind:VARCHAR(10) \n3|lab\n10|pug\n-2|lab"},
      {"PROJECT ( kind ) Dogs", "kind:VARCHAR(10) \nlab\npug\nlab"},
      {"DISTINCT PROJECT ( kind ) Dogs", "kind:VARCHAR(10) \nlab\npug"},
      {"RENAME ( n , k , a ) Dogs",
       "n:VARCHAR(10) k:VARCHAR(10) a:INTEGER \nRex|lab|3\nFido|pug|10\nAce|lab|-2"},
      {"PROJECT ( n ) RENAME ( n , k , a ) Dogs", "n:VARCHAR(10) \nRex\nFido\nAce"},
      // UNION keeps the left rows, then the right rows not yet there; widths widen.
      {"Dogs UNION Cats",
       "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER "
       "\nRex|lab|3\nFido|pug|10\nAce|lab|-2\nTom|tabby|3"},
      {"Cats UNION Dogs",
       "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER "
       "\nTom|tabby|3\nRex|lab|3\nFido|pug|10\nAce|lab|-2"},
      {"Dogs MINUS Cats",
       "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER \nFido|pug|10\nAce|lab|-2"},
      {"Dogs INTERSECT Cats", "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER \nRex|lab|3"},
      {"Empty UNION Empty", "name:VARCHAR(10) kind:VARCHAR(10) age:INTEGER "},
      {"Dogs MINUS Empty",
       "name:VARCHAR(10) kind:VARCHAR(10) age:INTEGER \nRex|lab|3\nFido|pug|10\nAce|lab|-2"},
      // CROSS is left-major, JOIN keeps each left row's matches in the right's order.
      {"PROJECT ( owner ) Owners CROSS PROJECT ( kind ) Cats",
       "owner:VARCHAR(10) kind:VARCHAR(5) "
       "\nAnn|tabby\nAnn|lab\nBob|tabby\nBob|lab\nCy|tabby\nCy|lab"},
      {"PROJECT ( name , age ) Dogs JOIN Owners",
       "name:VARCHAR(10) age:INTEGER owner:VARCHAR(10) \nRex|3|Bob\nFido|10|Ann\nFido|10|Cy"},
      {"Owners JOIN PROJECT ( name , age ) Dogs",
       "owner:VARCHAR(10) name:VARCHAR(10) age:INTEGER \nAnn|Fido|10\nBob|Rex|3\nCy|Fido|10"},
      {"Dogs JOIN Empty", "name:VARCHAR(10) kind:VARCHAR(10) age:INTEGER "},
      // Unary operators bind tighter than binary ones.
      {"SELECT ( age == 3 ) Cats UNION Dogs",
       "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER "
       "\nTom|tabby|3\nRex|lab|3\nFido|pug|10\nAce|lab|-2"},
      {"( Dogs MINUS Cats ) UNION ( Cats MINUS Dogs )",
       "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER \nFido|pug|10\nAce|lab|-2\nTom|tabby|3"},
  };
  // A non-fatal check, so one wrong expression does not hide the results of those after it.
  for (const ShowCase& c : cases) EXPECT_EQ(show(c.expression), c.expected) << c.expression;
}

// A statement that must fail, with part of its message and the place the error must point to.
// Giving the place as text spares the table hand-counted columns.
struct ErrorCase {
  const char* statement;
  const char* fragment;  // of the message
  const char* marker;    // the statement's text from the offending token on (first occurrence)
};

// Each statement fails after kPets, at the token that marker begins, and changes nothing.
TEST_F(SessionTest, ErrorsNameTheTokenAndChangeNothing) {
  setUp(kPets);
  // The position depends on the kind of error. Too few values point at the last one given ("lab"),
  // too many at the first surplus one ("2 )"), a set operation or join at its operator, and a bad
  // source relation at the start of its expression. The cases share one session, which works
  // because none of them changes a table.
  const ErrorCase cases[] = {
      {"CREATE TABLE Dogs ( a INTEGER ) ;", "which is a table in memory already", "Dogs"},
      {"CREATE TABLE X ( a INTEGER , b INTEGER , a INTEGER ) ;", "found 'a' a second time",
       "a INTEGER )"},
      {"CREATE TABLE X ( a TEXT ) ;", "INTEGER, REAL or VARCHAR(n)", "TEXT"},
      {"CREATE TABLE X ( a VARCHAR(0) ) ;", "found 'VARCHAR(0)'", "VARCHAR"},
      {"CREATE TABLE X ( a integer ) ;", "found 'integer'; did you mean INTEGER?", "integer"},
      {"CREATE TABLE X ( a Varchar ( 5 ) ) ;", "did you mean VARCHAR(5)?", "Varchar"},
      {"CREATE TABLE X ( a VARCHAR(2147483648) ) ;", "INTEGER, REAL or VARCHAR(n)", "VARCHAR"},
      {"CREATE TABLE X ( a INTEGER ) PRIMARY KEY ( b ) ;", "(a) in PRIMARY KEY, found 'b'", "b )"},
      {"CREATE TABLE X ( a INTEGER ) PRIMARY KEY ( a , a ) ;", "once in PRIMARY KEY", "a ) ;"},
      {"INSERT INTO Nope VALUES FROM ( 1 ) ;", "table in memory, found 'Nope'", "Nope"},
      {"INSERT INTO Dogs VALUES FROM ( Bo , lab ) ;", "expected 3 values", "lab"},
      {"INSERT INTO Dogs VALUES FROM ( Bo , lab , 1 , 2 ) ;", "(name, kind, age), found 4", "2 )"},
      {"INSERT INTO Dogs VALUES FROM ( Rex , pug , 1 ) ;",
       "found ('Rex') in the new row, which row 1 of the table holds already", "Rex"},
      {"INSERT INTO Dogs VALUES FROM ( Bo , lab , x ) ;", "expected an INTEGER", "x )"},
      {"INSERT INTO Dogs VALUES FROM ( Bo , lab , 9223372036854775808 ) ;",
       "found '9223372036854775808'", "9223"},
      {"INSERT INTO Dogs VALUES FROM ( Bo , labradorite , 1 ) ;",
       "at most 10 characters for column 'kind' (VARCHAR(10)), found 11", "labradorite"},
      {"INSERT INTO Dogs VALUES FROM RELATION Cats ;", "in row 2 of the source", "Cats"},
      {"INSERT INTO Dogs VALUES FROM RELATION PROJECT ( name ) Cats ;", "expected 3 columns",
       "PROJECT"},
      {"INSERT INTO Dogs VALUES FROM RELATION Dogs ;", "which row 1 of the table holds already",
       "Dogs ;"},
      {"INSERT INTO Cats VALUES FROM RELATION PROJECT ( name , age , kind ) Dogs ;",
       "in row 1 of the source: expected an INTEGER", "PROJECT"},
      {"UPDATE Dogs SET agee = 5 ;", "in SET, found 'agee'", "agee"},
      {"UPDATE Dogs SET age = 1 , age = 2 ;", "once in SET", "age = 2"},
      {"UPDATE Dogs SET age = old ;", "expected an INTEGER", "old"},
      {"UPDATE Dogs SET name = Rex WHERE age > 0 ;", "after the update", "Rex"},
      {"UPDATE Dogs SET age = 5 WHERE nme == 1 ;", "quote it: \"nme\"", "nme"},
      {"DELETE FROM Nope ;", "found 'Nope'", "Nope"},
      {"DELETE FROM Dogs WHERE age > 99999999999999999999 ;", "signed 64-bit range", "999"},
      {"SHOW Dgos ;", "table in memory, found 'Dgos'", "Dgos"},
      {"SHOW SELECT ( name == Rex ) Dogs ;",
       "expected a column of Dogs (name, kind, age), found 'Rex'; to compare with the text Rex, "
       "quote it: \"Rex\"",
       "Rex"},
      {"SHOW SELECT ( n == 1 ) RENAME ( a , b , c ) Dogs ;", "found 'n'", "n =="},
      {"SHOW SELECT ( x == 1 ) PROJECT ( name ) Dogs ;", "column of the input (name)", "x =="},
      {"SHOW PROJECT ( nope ) Dogs ;", "in PROJECT, found 'nope'", "nope"},
      {"SHOW PROJECT ( name , name ) Dogs ;", "once in PROJECT", "name ) Dogs"},
      {"SHOW RENAME ( a ) Dogs ;", "expected 3 names in RENAME", "RENAME"},
      {"SHOW RENAME ( a , b , a ) Dogs ;", "once in RENAME", "a ) Dogs"},
      {"SHOW Dogs UNION Owners ;", "same column names in the same order", "UNION"},
      {"SHOW Dogs MINUS Owners ;", "RENAME one side", "MINUS"},
      {"SHOW Dogs INTERSECT RENAME ( kind , name , age ) Dogs ;", "RENAME", "INTERSECT"},
      {"SHOW Dogs UNION Texts ;", "'age' of type INTEGER on the left and of type VARCHAR(3)",
       "UNION"},
      {"SHOW Dogs CROSS Cats ;", "found 'name' on both; RENAME", "CROSS"},
      {"SHOW Dogs JOIN RENAME ( a , b , c ) Cats ;", "use CROSS", "JOIN"},
      {"Dogs <- Cats ;", "which is a table in memory already", "Dogs"},
      {"DROP TABLE Nope ;", "found 'Nope'", "Nope"},
      {"OPEN Dogs ;", "in memory already", "Dogs"},
      {"OPEN Nope ;", "No such file", "Nope"},
      {"SAVE Nope ;", "found 'Nope'", "Nope"},
      {"CLOSE Nope ;", "found 'Nope'", "Nope"},
  };
  for (const ErrorCase& c : cases) {
    // Taken anew for each case, so a change is blamed on the statement that made it.
    const std::string before = catalog(engine);
    const std::string_view statement = c.statement;
    const Outcome outcome = session.execute(statement);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Failed) << c.statement;
    EXPECT_NE(outcome.error.message.find(c.fragment), std::string::npos)
        << c.statement << "\n  message: " << outcome.error.message;
    // find counts from 0 and Location from 1: in "SHOW Dgos ;" the marker is at index 5, so column
    // 6 is expected. Since the first occurrence counts, markers such as "a INTEGER )" are long
    // enough to skip an earlier a.
    const auto column = static_cast<int>(statement.find(c.marker)) + 1;
    EXPECT_EQ(outcome.error.where, (Location{1, column}))
        << c.statement << "\n  at " << outcome.error.where.line << ":" << outcome.error.where.column
        << ", message: " << outcome.error.message;
    EXPECT_EQ(catalog(engine), before) << c.statement;
  }
}

TEST_F(SessionTest, ChangesReportTheirRows) {
  setUp(kPets);
  // The cases run in order on one table, each starting from the rows its predecessor left, so they
  // cannot be reordered or removed singly. Numbers are stored in plain form: +007 becomes 7 and -0
  // becomes 0. An UPDATE that matches no row still counts as a change, with 0 rows.
  const struct {
    const char* statement;
    const char* report;
    const char* dogs;  // SHOW Dogs after it
  } cases[] = {
      {"INSERT INTO Dogs VALUES ( Bo , pug , +007 ) ;", "1 row inserted",
       "\nRex|lab|3\nFido|pug|10\nAce|lab|-2\nBo|pug|7"},
      {"UPDATE Dogs SET age = -0 WHERE kind == \"pug\" ;", "2 rows updated",
       "\nRex|lab|3\nFido|pug|0\nAce|lab|-2\nBo|pug|0"},
      {"UPDATE Dogs SET ( kind = \"x y\" , name = Max ) WHERE ( age > 0 ) ;", "1 row updated",
       "\nMax|x y|3\nFido|pug|0\nAce|lab|-2\nBo|pug|0"},
      {"UPDATE Dogs SET age = 1 WHERE age > 100 ;", "0 rows updated",
       "\nMax|x y|3\nFido|pug|0\nAce|lab|-2\nBo|pug|0"},
      {"DELETE FROM Dogs WHERE name < \"C\" ;", "2 rows deleted", "\nMax|x y|3\nFido|pug|0"},
      {"INSERT INTO Dogs VALUES FROM RELATION SELECT ( name != \"Rex\" ) Cats ;", "1 row inserted",
       "\nMax|x y|3\nFido|pug|0\nTom|tabby|3"},
      // The key index follows renames and deletions: the freed keys can be used again.
      {"INSERT INTO Dogs VALUES ( Rex , lab , 1 ) ;", "1 row inserted",
       "\nMax|x y|3\nFido|pug|0\nTom|tabby|3\nRex|lab|1"},
      {"DELETE FROM Dogs ;", "4 rows deleted", ""},
      {"INSERT INTO Dogs VALUES ( Max , a , 1 ) ;", "1 row inserted", "\nMax|a|1"},
      {"UPDATE Dogs SET name = Fido ;", "1 row updated", "\nFido|a|1"},
      {"INSERT INTO Dogs VALUES ( Max , a , 1 ) ;", "1 row inserted", "\nFido|a|1\nMax|a|1"},
  };
  // The columns and the key mark stay the same throughout, so each case lists only its rows; the
  // empty string stands for a table with none left.
  const std::string header = "name:VARCHAR(10):key kind:VARCHAR(10) age:INTEGER ";
  for (const auto& c : cases) {
    const Outcome outcome = session.execute(c.statement);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Changed) << c.statement << ": " << outcome.error.message;
    EXPECT_EQ(changeReport(outcome), c.report) << c.statement;
    EXPECT_EQ(show("Dogs"), header + c.dogs) << c.statement;
  }
}

TEST_F(SessionTest, KeyOverTwoColumns) {
  // Four different pairs: (1, x), (1, y), (2, x) and (1, "x "). 01 is stored as 1, so the last row
  // is accepted only because the quoted space makes its text differ from x.
  setUp(
      "CREATE TABLE P ( a INTEGER , b VARCHAR(5) ) PRIMARY KEY ( b , a ) ;"
      "INSERT INTO P VALUES ( 1 , x ) ; INSERT INTO P VALUES ( 1 , y ) ;"
      "INSERT INTO P VALUES ( 2 , x ) ; INSERT INTO P VALUES ( 01 , \"x \" ) ;");
  // The key columns come back in table order, a before b, although the statement named b first.
  EXPECT_EQ(createStatement(*engine.getTableFromName("P")),
            "CREATE TABLE P ( a INTEGER , b VARCHAR(5) ) PRIMARY KEY ( a , b ) ;");
  const std::string before = catalog(engine);
  // Each statement would make two pairs equal: +1 is 1, so (1, x) comes twice; setting a to 1
  // turns (2, x) into (1, x); setting b to x where a is 1 merges three rows into one key; and the
  // last turns (1, y) into (2, x).
  for (const char* statement :
       {"INSERT INTO P VALUES ( +1 , x ) ;", "UPDATE P SET a = 1 ;",
        "UPDATE P SET b = x WHERE a == 1 ;", "UPDATE P SET a = 2 , b = x WHERE b == \"y\" ;"}) {
    const Outcome outcome = session.execute(statement);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed) << statement;
    EXPECT_NE(outcome.error.message.find("(a, b)"), std::string::npos) << outcome.error.message;
    // An UPDATE over several rows must be refused as a whole, with no row already rewritten.
    EXPECT_EQ(catalog(engine), before) << statement;
  }
  // This moves (2, x) to (2, z) and so frees the old pair, which the INSERT on the next line then
  // uses.
  EXPECT_EQ(session.execute("UPDATE P SET b = z WHERE a == 2 ;").kind, Outcome::Kind::Changed);
  EXPECT_EQ(session.execute("INSERT INTO P VALUES ( 2 , x ) ;").kind, Outcome::Kind::Changed);
}

TEST_F(SessionTest, ValuesAreCheckedAndStoredCanonically) {
  setUp("CREATE TABLE N ( i INTEGER , v VARCHAR(3) ) ;");
  // Each case supplies one value for each column and the row as it must be stored. The length
  // limit counts characters, not bytes, and integers lose their plus sign and leading zeros. Too
  // many leading zeros are refused even though the value would be 1.
  const struct {
    const char* integer;
    const char* text;
    const char* stored;  // "" when refused
  } cases[] = {
      {"9223372036854775807", "a", "9223372036854775807|a"},
      {"-9223372036854775808", "\"\"", "-9223372036854775808|"},
      {"+0000000000000000042", "abc", "42|abc"},
      {"-0", "\"h\xc3\xa9\xc3\xa9\"", "0|h\xc3\xa9\xc3\xa9"},  // 3 characters, 5 bytes
      {"0", "\"\xff\xfe\xfd\"", "0|\xff\xfe\xfd"},  // a byte that is not UTF-8 counts as one
      {"1", "\"a;b\"", "1|a;b"},
      {"9223372036854775808", "a", ""},
      {"-9223372036854775809", "a", ""},
      {"00000000000000000001", "a", ""},
      {"1.5", "a", ""},
      {"+", "a", ""},
      {"\"\"", "a", ""},
      {"1", "\"h\xc3\xa9\xc3\xa9s\"", ""},
      {"1", "abcd", ""},
  };
  for (const auto& c : cases) {
    // Empties the table, so that whatever is shown below comes from this case. Deleting from an
    // already empty table does no harm, and the outcome is not looked at.
    session.execute("DELETE FROM N ;");
    const std::string statement =
        std::string("INSERT INTO N VALUES ( ") + c.integer + " , " + c.text + " ) ;";
    const Outcome outcome = session.execute(statement);
    if (*c.stored == '\0') {
      EXPECT_EQ(outcome.kind, Outcome::Kind::Failed) << statement;
      // A refused row must leave nothing behind, not even the column that was valid.
      EXPECT_EQ(show("N"), "i:INTEGER v:VARCHAR(3) ") << statement;
    } else {
      EXPECT_EQ(outcome.kind, Outcome::Kind::Changed) << statement << ": " << outcome.error.message;
      EXPECT_EQ(show("N"), std::string("i:INTEGER v:VARCHAR(3) \n") + c.stored) << statement;
    }
  }
  // Comparisons at the ends of the range are exact.
  setUp(
      "DELETE FROM N ; INSERT INTO N VALUES ( 9223372036854775807 , a ) ;"
      "INSERT INTO N VALUES ( -9223372036854775808 , b ) ;");
  // The stored value and the limit differ by 1. Compared as double, both would round to 2^63 and
  // the row would be lost.
  EXPECT_EQ(show("PROJECT ( v ) SELECT ( i > 9223372036854775806 ) N"), "v:VARCHAR(3) \na");
  EXPECT_EQ(show("PROJECT ( v ) SELECT ( i < -9223372036854775807 ) N"), "v:VARCHAR(3) \nb");
  // A number outside the range is refused where it would compare as a number only.
  EXPECT_EQ(show("PROJECT ( v ) SELECT ( v < 99999999999999999999 ) N"), "v:VARCHAR(3) ");
  // With numbers on both sides there is no text column to compare with as bytes, so the oversized
  // number cannot be given a meaning and is an error.
  EXPECT_NE(show("SELECT ( 99999999999999999999 > 1 ) N").find("signed 64-bit range"),
            std::string::npos);
}

TEST_F(SessionTest, ShowOfAStoredTableBorrowsIt) {
  setUp(kPets);
  const Outcome bare = session.execute("SHOW Dogs ;");
  ASSERT_EQ(bare.kind, Outcome::Kind::Rows);
  // The same address, not just equal content: showing a stored table makes no copy. The outcome
  // therefore points into the engine and should be read before that table is changed or dropped.
  EXPECT_EQ(bare.borrowed, engine.getTableFromName("Dogs"));
  EXPECT_FALSE(bare.owned.has_value());
  const Outcome renamed = session.execute("SHOW RENAME ( a , b , c ) Dogs ;");
  ASSERT_EQ(renamed.kind, Outcome::Kind::Rows);
  // A computed result has no stored table to point to, so it lives in owned and borrowed is null.
  EXPECT_EQ(renamed.borrowed, nullptr);
  ASSERT_TRUE(renamed.owned.has_value());
  // Renaming the view leaves the stored table as it was.
  EXPECT_EQ(engine.getTableFromName("Dogs")->getAttributeNames(),
            (std::vector<std::string>{"name", "kind", "age"}));
}

TEST_F(SessionTest, StoreMakesAnUnkeyedTableOfTheResult) {
  setUp(kPets);
  // The last statement repeats Rex, the key of Dogs. It succeeds only because the arrow stores
  // rows and types but not the key.
  setUp("Both <- Dogs UNION Cats ; Copy <- Dogs ; INSERT INTO Copy VALUES ( Rex , lab , 3 ) ;");
  EXPECT_EQ(show("Both"),
            "name:VARCHAR(20) kind:VARCHAR(10) age:INTEGER \nRex|lab|3\nFido|pug|10\nAce|lab|-2\n"
            "Tom|tabby|3");
  EXPECT_EQ(show("Copy"),
            "name:VARCHAR(10) kind:VARCHAR(10) age:INTEGER \nRex|lab|3\nFido|pug|10\nAce|lab|-2\n"
            "Rex|lab|3");
  EXPECT_EQ(
      show("Dogs"),
      "name:VARCHAR(10):key kind:VARCHAR(10) age:INTEGER \nRex|lab|3\nFido|pug|10\nAce|lab|-2");
  setUp("DROP TABLE Copy ;");
  EXPECT_EQ(engine.getTableFromName("Copy"), nullptr);
  // After the drop the name must be unknown to expressions too, not only missing from the engine.
  EXPECT_NE(show("Copy").find("found 'Copy'"), std::string::npos);
}

TEST_F(SessionTest, RunSplitsStatementsAndCountsPlacesAcrossThem) {
  // The text puts semicolons and a line break inside literals and a semicolon inside a comment.
  // None of these may end a statement, and the line break still has to count for the positions
  // that follow.
  const auto [outcomes, log] =
      runLogged(engine,
                "CREATE TABLE T ( a VARCHAR(9) ) ;\n"
                "INSERT INTO T VALUES ( \"x;y\" ) ; -- a comment; with a ';'\n"
                "INSERT INTO T\n"
                "  VALUES ( \"a\n"
                "b\" ) ;  SHOW\n"
                "    Nope ;\n"
                "SHOW T ;\n");
  // Five statements, four outcomes: the failed SHOW Nope ends the run, so SHOW T is not reached.
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Done);
  EXPECT_EQ(outcomes[1].start, (Location{2, 1}));
  EXPECT_EQ(outcomes[2].kind, Outcome::Kind::Changed);
  EXPECT_EQ(outcomes[2].start, (Location{3, 1}));
  ASSERT_EQ(outcomes[3].kind, Outcome::Kind::Failed);
  EXPECT_EQ(outcomes[3].start, (Location{5, 9}));
  EXPECT_EQ(outcomes[3].error.where, (Location{6, 5}));
  EXPECT_EQ(show("T"), "a:VARCHAR(9) \nx;y\na\nb");
  // The log holds each change from its first token on, without what follows its ';'.
  EXPECT_EQ(log,
            "CREATE TABLE T ( a VARCHAR(9) ) ;\nINSERT INTO T VALUES ( \"x;y\" ) ;\n"
            "INSERT INTO T\n  VALUES ( \"a\nb\" ) ;\n");
}

TEST_F(SessionTest, RunStopsAtExitAndReportsAMissingSemicolon) {
  // back() being the Exit outcome shows that the SHOW after it did not run.
  EXPECT_EQ(session.run("CREATE TABLE T ( a INTEGER ) ; EXIT ; SHOW T ;").back().kind,
            Outcome::Kind::Exit);
  const std::vector<Outcome> kept =
      session.run("SHOW U ; SHOW T ;\n  SHOW T", Location{10, 1}, true);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].kind, Outcome::Kind::Failed);
  EXPECT_EQ(kept[1].kind, Outcome::Kind::Rows);
  EXPECT_EQ(kept[2].kind, Outcome::Kind::Failed);
  EXPECT_EQ(kept[2].error.where, (Location{11, 3}));
  EXPECT_NE(kept[2].error.message.find("';'"), std::string::npos);
  // A literal left open runs to the end of the text; the error names its opening quote.
  const std::vector<Outcome> open = session.run("SHOW T ;\nINSERT INTO T VALUES ( \"a ) ;\n");
  ASSERT_EQ(open.size(), 2u);
  ASSERT_EQ(open[1].kind, Outcome::Kind::Failed);
  // "INSERT INTO T VALUES ( " is 23 characters long, so the opening quote is at column 24.
  EXPECT_EQ(open[1].error.where, (Location{2, 24}));
  EXPECT_NE(open[1].error.message.find("closing '\"'"), std::string::npos);
  // The comment and blanks after the last semicolon hold no statement, so they add neither an
  // outcome nor an error.
  EXPECT_EQ(session.run("SHOW T ; -- done\n  ").size(), 1u);
  // Without the third argument the run ends at the first failure, here after SHOW U.
  EXPECT_EQ(session.run("SHOW U ; SHOW T ;").size(), 1u);
}

TEST_F(SessionTest, InsertRowsChecksEveryRowAllOrNothing) {
  setUp(kPets);
  using Rows = std::vector<std::vector<std::string>>;
  // Rows given as values follow the same rules as a parsed INSERT: "+1" is stored as 1.
  const Outcome added = session.insertRows("Dogs", Rows{{"Bo", "pug", "+1"}, {"Zed", "x", "2"}});
  ASSERT_EQ(added.kind, Outcome::Kind::Changed) << added.error.message;
  EXPECT_EQ(changeReport(added), "2 rows inserted");
  EXPECT_EQ(show("PROJECT ( age ) SELECT ( name == \"Bo\" ) Dogs"), "age:INTEGER \n1");
  // With no statement text to point into, where holds the row as its line and the value as its
  // column, both from 1. A row that is one value short is reported at the first missing place:
  // {"B", "b"} in second position gives {2, 3}.
  const struct {
    Rows rows;
    Location where;
    const char* fragment;
  } cases[] = {
      {Rows{{"A", "a", "1"}, {"B", "b"}}, {2, 3}, "expected 3 values"},
      {Rows{{"A", "a", "1"}, {"B", "b", "x"}}, {2, 3}, "expected an INTEGER"},
      {Rows{{"A", "a", "1"}, {"B", "b", "2"}, {"A", "c", "3"}}, {3, 1}, "in row 3 and in row 1"},
      {Rows{{"A", "a", "1"}, {"Rex", "b", "2"}}, {2, 1}, "which row 1 of the table"},
  };
  for (const auto& c : cases) {
    const std::string before = catalog(engine);
    const Outcome outcome = session.insertRows("Dogs", c.rows);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.error.where, c.where) << outcome.error.message;
    EXPECT_NE(outcome.error.message.find(c.fragment), std::string::npos) << outcome.error.message;
    // In each case the first row is valid by itself, so this fails if rows are added before the
    // later ones have been checked.
    EXPECT_EQ(catalog(engine), before);
  }
  // The table is looked up even when there are no rows to insert, so an unknown name is an error
  // here too.
  EXPECT_EQ(session.insertRows("Nope", Rows{}).kind, Outcome::Kind::Failed);
}

TEST_F(SessionTest, KeyIndexNoticesTablesChangedBehindItsBack) {
  setUp(kPets);
  // Rows removed by a program: the key they held is free again.
  engine.getTableFromName("Dogs")->removeTuple(0);
  // Row 0 held Rex. A lookup still based on the old rows would refuse this INSERT.
  EXPECT_EQ(session.execute("INSERT INTO Dogs VALUES ( Rex , lab , 3 ) ;").kind,
            Outcome::Kind::Changed);
  // A table replaced by a program under the same name.
  engine.dropTable("Dogs");
  engine.createTable("Dogs", {Attribute("name", "VARCHAR(10)", true)});
  // The new table is empty but has the old name, so keys remembered by name alone would refuse
  // Rex. The second INSERT shows that the new table's own keys are tracked from then on.
  EXPECT_EQ(session.execute("INSERT INTO Dogs VALUES ( Rex ) ;").kind, Outcome::Kind::Changed);
  EXPECT_EQ(session.execute("INSERT INTO Dogs VALUES ( Rex ) ;").kind, Outcome::Kind::Failed);
  // A key value edited in place, which the session is told of.
  engine.getTableFromName("Dogs")->getAttributeByName("name")->setCells({0}, "Max");
  // Editing a cell in place leaves the row count and the columns as they were, so code that
  // changes key cells this way has to call forgetIndexes. Afterwards Rex is free and Max is taken,
  // as the next two lines check.
  session.forgetIndexes();
  EXPECT_EQ(session.execute("INSERT INTO Dogs VALUES ( Rex ) ;").kind, Outcome::Kind::Changed);
  EXPECT_EQ(session.execute("INSERT INTO Dogs VALUES ( Max ) ;").kind, Outcome::Kind::Failed);
}

TEST_F(SessionTest, InsertChecksAgainstTheColumnsAsTheyAreNow) {
  setUp(
      "CREATE TABLE T ( a INTEGER , b VARCHAR(3) ) PRIMARY KEY ( a ) ;"
      "INSERT INTO T VALUES ( 1 , abc ) ;");
  // Returns the message on failure and the report on success, so one helper serves both. A find
  // result of 0u below means the message starts with that text.
  const auto insert = [&](const char* statement) {
    const Outcome outcome = session.execute(statement);
    return outcome.kind == Outcome::Kind::Failed ? outcome.error.message : changeReport(outcome);
  };
  EXPECT_EQ(insert("INSERT INTO T VALUES ( 1 , xyz ) ;").find("expected key values"), 0u);
  // Each column changed by a program between two INSERTs into the same table.
  Relation& table = *engine.getTableFromName("T");
  // The table already holds abc in this column. Only the new value is measured against the new
  // type, and xyz is refused as no INTEGER.
  table.getAttributeByName("b")->setType("INTEGER");
  EXPECT_NE(insert("INSERT INTO T VALUES ( 2 , xyz ) ;").find("expected an INTEGER"),
            std::string::npos);
  table.getAttributeByName("b")->setName("c");
  // The message has to use the new name, so column names may not be kept from an earlier INSERT.
  EXPECT_NE(insert("INSERT INTO T VALUES ( 2 , xyz ) ;").find("column 'c'"), std::string::npos);
  table.getAttributeByName("a")->setKey(false);
  // With the key flag cleared, a second row with 1 in a is allowed; the same value was refused at
  // the start of this test.
  EXPECT_EQ(insert("INSERT INTO T VALUES ( 1 , 5 ) ;"), "1 row inserted");
  // Replaced by statements: dropped, then made again or stored.
  setUp("DROP TABLE T ; CREATE TABLE T ( a VARCHAR(1) ) ;");
  // Two characters are refused by the new VARCHAR(1), though the old T had an INTEGER in this
  // place.
  EXPECT_NE(insert("INSERT INTO T VALUES ( ab ) ;").find("at most 1 characters"),
            std::string::npos);
  EXPECT_EQ(insert("INSERT INTO T VALUES ( a , b ) ;").find("expected 1 values"), 0u);
  // Here T comes back through a store instead of CREATE TABLE and takes its columns, x and y, from
  // U.
  setUp("CREATE TABLE U ( x INTEGER , y INTEGER ) ; DROP TABLE T ; T <- U ;");
  EXPECT_EQ(insert("INSERT INTO T VALUES ( 1 , 2 ) ;"), "1 row inserted");
  EXPECT_NE(insert("INSERT INTO T VALUES ( 1 , ab ) ;").find("column 'y'"), std::string::npos);
}

TEST_F(SessionTest, TablesMadeByProgramsAreCheckedBeforeUse) {
  // createTable and insertTuple accept the unknown type TEXT and the text x in an INTEGER column.
  // The checks therefore happen when a statement uses the table.
  engine.createTable("Odd", {Attribute("n", "INTEGER", false), Attribute("t", "TEXT", false)});
  engine.getTableFromName("Odd")->insertTuple({"x", "y"});
  engine.createTable("Ragged",
                     {Attribute("a", "INTEGER", false), Attribute("b", "INTEGER", false)});
  // Filling only one of the two columns gives them unequal lengths, which SHOW reports as damaged.
  engine.getTableFromName("Ragged")->getAttributeByName("a")->addCell("1");
  EXPECT_NE(show("SELECT ( n > 1 ) Odd").find("found 'x' in row 1"), std::string::npos);
  EXPECT_NE(show("Ragged").find("damaged"), std::string::npos);
  // The values themselves would fit; the INSERT fails because TEXT is not a type the session can
  // check against.
  const Outcome insert = session.execute("INSERT INTO Odd VALUES ( 1 , y ) ;");
  EXPECT_NE(insert.error.message.find("found 'TEXT'"), std::string::npos) << insert.error.message;
  // Dropping does not need the rows to be sound, so such a table can still be removed.
  EXPECT_EQ(session.execute("DROP TABLE Ragged ;").kind, Outcome::Kind::Done);
}

// A key of one INTEGER column is looked up only when a new key is not above every key held;
// whatever order the keys come in, and whatever changed the table between, an INSERT is
// refused exactly when its key is held, as a model of the keys says.
TEST(KeyIndex, AnInsertIsRefusedExactlyWhenItsKeyIsHeld) {
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Each entry names an order and gives a function that produces the key for a step. Orders
  // without chance ignore the generator. Together they cover keys above those held, keys below
  // them, and many repeats.
  const struct {
    const char* name;
    std::int64_t (*next)(std::mt19937_64& random, int step);
  } orders[] = {
      {"ascending", [](std::mt19937_64&, int step) -> std::int64_t { return step * 3; }},
      {"descending", [](std::mt19937_64&, int step) -> std::int64_t { return -step; }},
      {"mostly ascending, with repeats",
       [](std::mt19937_64& random, int step) -> std::int64_t {
         // Three times in four the key is the step number; otherwise it is a number from 0 to
         // step, which has often been used before.
         return random() % 4 ? step : static_cast<std::int64_t>(random() % (step + 1));
       }},
      {"small range",
       [](std::mt19937_64& random, int) -> std::int64_t {
         // Only the 40 values from -20 to 19 can occur in 600 steps, so most inserts meet a key
         // that may be held, and deleted keys return.
         return static_cast<std::int64_t>(random() % 40) - 20;
       }},
      {"extremes",
       [](std::mt19937_64& random, int step) -> std::int64_t {
         // The two ends of the range come up again and again. Once the maximum is held, no later
         // key can be above it, so each one has to be looked up.
         const std::int64_t choices[] = {std::numeric_limits<std::int64_t>::min(), -1, 0,
                                         std::numeric_limits<std::int64_t>::max(), step};
         return choices[random() % 5];
       }},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    // Seeded anew for each order, with a fresh engine and session, so a failing order and step can
    // be repeated alone.
    std::mt19937_64 random(11);
    DBEngine engine;
    Session session(engine);
    ASSERT_NE(
        session.execute("CREATE TABLE t ( k INTEGER , v VARCHAR(3) ) PRIMARY KEY ( k ) ;").kind,
        Outcome::Kind::Failed);
    // The model: the keys the table must hold after each step. It is updated only when the
    // statement is expected to succeed.
    std::set<std::int64_t> held;
    const auto written = [&](std::int64_t key) {
      // Written otherwise than kept now and then: the kept form is what is compared.
      if (key >= 0 && random() % 5 == 0) return "+00" + std::to_string(key);
      return std::to_string(key);
    };
    for (int step = 0; step < 600; ++step) {
      SCOPED_TRACE(step);
      const std::int64_t key = order.next(random, step);
      // Out of 20 values, 0 deletes, 1 updates, 2 inserts two rows at once and the rest insert
      // one. While no key is held, 0 and 1 also fall through to the plain insert, as there is
      // nothing to delete or update.
      const int what = static_cast<int>(random() % 20);
      if (what == 0 && !held.empty()) {
        // Picks one of the held keys by its position in the set. The remainder needs a non-empty
        // set, which the condition above provides.
        const std::int64_t gone = *std::next(held.begin(), random() % held.size());
        ASSERT_EQ(session.execute("DELETE FROM t WHERE k == " + std::to_string(gone) + " ;").kind,
                  Outcome::Kind::Changed);
        held.erase(gone);
      } else if (what == 1 && !held.empty()) {
        // The smallest held key is the one to change, so the update often moves a row from the
        // bottom of the key range to the top.
        const std::int64_t from = *held.begin();
        const Outcome outcome = session.execute("UPDATE t SET k = " + std::to_string(key) +
                                                " WHERE k == " + std::to_string(from) + " ;");
        // Setting a row to the key it already has is no clash, so from itself is left out of the
        // check.
        const bool taken = key != from && held.count(key);
        ASSERT_EQ(outcome.kind, taken ? Outcome::Kind::Failed : Outcome::Kind::Changed);
        if (!taken) {
          held.erase(from);
          held.insert(key);
        }
      } else if (what == 2) {
        // Two rows at once, the second one above the first.
        const std::int64_t second = key < kMax ? key + 1 : kMin;
        // The first time there is no u yet and the statement fails, so its outcome is ignored on
        // purpose.
        session.execute("DROP TABLE u ;");
        for (const std::string& statement :
             {std::string("CREATE TABLE u ( k INTEGER , v VARCHAR(3) ) ;"),
              "INSERT INTO u VALUES ( " + std::to_string(key) + " , u ) ;",
              "INSERT INTO u VALUES ( " + std::to_string(second) + " , u ) ;"}) {
          ASSERT_NE(session.execute(statement).kind, Outcome::Kind::Failed) << statement;
        }
        // One held key is enough to refuse both rows. If the free one were kept, the comparison of
        // rows and model at the end would differ.
        const bool taken = held.count(key) || held.count(second);
        ASSERT_EQ(session.execute("INSERT INTO t VALUES FROM RELATION u ;").kind,
                  taken ? Outcome::Kind::Failed : Outcome::Kind::Changed);
        if (!taken) held.insert({key, second});
      } else {
        const Outcome outcome =
            session.execute("INSERT INTO t VALUES ( " + written(key) + " , x ) ;");
        ASSERT_EQ(outcome.kind, held.count(key) ? Outcome::Kind::Failed : Outcome::Kind::Changed)
            << key << " " << outcome.error.message;
        // No condition is needed: if the key was already held and the INSERT refused, adding it
        // again leaves the set as it was.
        held.insert(key);
      }
    }
    const Relation& table = *engine.getTableFromName("t");
    std::set<std::int64_t> kept;
    for (int row = 0; row < table.rowCount(); ++row)
      kept.insert(std::stoll(table.getTuple(row)[0]));
    EXPECT_EQ(kept, held);
    // The set kept would hide a key stored twice, so the number of rows is compared as well.
    EXPECT_EQ(static_cast<std::size_t>(table.rowCount()), held.size());
  }
}

TEST(ChangeReport, CountsRows) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::Changed;
  // Only a count of 1 takes the singular; 0 is written with the plural, like 3.
  const struct {
    std::int64_t count;
    const char* action;
    const char* report;
  } cases[] = {{3, "inserted", "3 rows inserted"},
               {1, "updated", "1 row updated"},
               {0, "deleted", "0 rows deleted"}};
  for (const auto& c : cases) {
    outcome.count = c.count;
    outcome.action = c.action;
    EXPECT_EQ(changeReport(outcome), c.report);
  }
}

}  // namespace
