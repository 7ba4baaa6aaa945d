// REAL, NULL and computed values through whole statements: what each statement shows, and
// the errors that change nothing.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StatementTest.h"

namespace {

// P mixes NULL with values that resemble it: row 3 has a NULL name, row 4 the quoted text "NULL",
// and qty has both NULL and 0. N holds the greatest and the least 64-bit integer, with b set so
// that a + b overflows in both rows. The expected results below depend on these rows and their
// order.
constexpr char kTables[] = R"(
CREATE TABLE P ( id INTEGER , price REAL , qty INTEGER , name VARCHAR(8) ) PRIMARY KEY ( id ) ;
INSERT INTO P VALUES ( 1 , 2.5 , 4 , pen ) ;
INSERT INTO P VALUES ( 2 , 10 , NULL , ink ) ;
INSERT INTO P VALUES ( 3 , NULL , 3 , NULL ) ;
INSERT INTO P VALUES ( 4 , -0.5 , 0 , "NULL" ) ;
CREATE TABLE N ( a INTEGER , b INTEGER NOT NULL ) ;
INSERT INTO N VALUES ( 9223372036854775807 , 1 ) ;
INSERT INTO N VALUES ( -9223372036854775808 , -1 ) ;
)";

// Cells joined by '|', rows by '\n'; NULL as NULL, types in a header line.
class ValuesTest : public testing_support::StatementTest {
 protected:
  // GoogleTest constructs the fixture anew for each test, so the updates and inserts of one test
  // do not show in the next.
  ValuesTest() : StatementTest(kTables) {}
  std::string table(const std::string& name) { return run("SHOW " + name + " ;"); }
};

}  // namespace

TEST_F(ValuesTest, StoredValuesAreCanonicalAndNullIsItsOwnValue) {
  EXPECT_EQ(table("P"),
            "id:INTEGER price:REAL qty:INTEGER name:VARCHAR(8) \n"
            "1|2.5|4|pen\n2|10.0|NULL|ink\n3|NULL|3|NULL\n4|-0.5|0|NULL");
  // The names in rows 3 and 4 print alike, so the output above cannot tell them apart. Comparing
  // with the quoted text must find row 4 only.
  EXPECT_EQ(
      session.execute("SHOW PROJECT ( name ) SELECT ( name == \"NULL\" ) P ;").table().rowCount(),
      1);
}

TEST_F(ValuesTest, ConditionsUseThreeValuedLogic) {
  // For ids 1 to 4, qty is 4, NULL, 3, 0. So qty > 1 is true, unknown, true, false, and its
  // negation keeps only id 4, since unknown stays unknown. An || can still be true beside an
  // unknown: id 2 is kept for its price of 10. The REAL literal 9223372036854775806.0 rounds to
  // 9223372036854775808, above the greatest INTEGER, so no row passes. In the guarded division, id
  // 1 gives 12 / 4 = 3, which is not above 3, and id 3 gives 4.
  expectAll({
      {"SHOW PROJECT ( id ) SELECT ( qty > 1 ) P ;", "id:INTEGER \n1\n3"},
      {"SHOW PROJECT ( id ) SELECT ( ! ( qty > 1 ) ) P ;", "id:INTEGER \n4"},
      {"SHOW PROJECT ( id ) SELECT ( qty > 1 || price > 5 ) P ;", "id:INTEGER \n1\n2\n3"},
      {"SHOW PROJECT ( id ) SELECT ( qty > 1 && price > 0 ) P ;", "id:INTEGER \n1"},
      {"SHOW PROJECT ( id ) SELECT ( qty IS NULL ) P ;", "id:INTEGER \n2"},
      {"SHOW PROJECT ( id ) SELECT ( name IS NOT NULL && price IS NOT NULL ) P ;",
       "id:INTEGER \n1\n2\n4"},
      {"SHOW PROJECT ( id ) SELECT ( qty == NULL ) P ;", "id:INTEGER "},
      {"SHOW PROJECT ( id ) SELECT ( NULL IS NULL ) P ;", "id:INTEGER \n1\n2\n3\n4"},
      // INTEGER against REAL compares exact values, never through a rounded double.
      {"SHOW PROJECT ( id ) SELECT ( price == 10 ) P ;", "id:INTEGER \n2"},
      {"SHOW PROJECT ( id ) SELECT ( id < 1.5 ) P ;", "id:INTEGER \n1"},
      {"SHOW PROJECT ( a ) SELECT ( a > 9223372036854775806.0 ) N ;", "a:INTEGER "},
      {"SHOW PROJECT ( a ) SELECT ( a == 9223372036854775807 ) N ;",
       "a:INTEGER \n9223372036854775807"},
      // A guard on the left keeps its division from rows it rules out.
      {"SHOW PROJECT ( id ) SELECT ( qty != 0 && 12 / qty > 3 ) P ;", "id:INTEGER \n3"},
  });
}

TEST_F(ValuesTest, ComputedColumnsFollowTheNumberRules) {
  // Integer division drops the fraction and a remainder takes the sign of the dividend, so -7 % 2
  // is -1. In row 4, -0.5 * 0 is a negative zero but shows as 0.0. Negating a fails on the least
  // integer, whose positive counterpart does not fit. A NULL operand wins over a zero divisor:
  // NULL / 0 is NULL, not an error. Error columns for arithmetic point at the operator, and id-1
  // without blanks is read as one name.
  expectAll({
      {"SHOW PROJECT ( id , price * qty AS total ) P ;",
       "id:INTEGER total:REAL \n1|10.0\n2|NULL\n3|NULL\n4|0.0"},
      {"SHOW PROJECT ( id , qty + 1 AS next , - id AS neg ) P ;",
       "id:INTEGER next:INTEGER neg:INTEGER \n1|5|-1\n2|NULL|-2\n3|4|-3\n4|1|-4"},
      {"SHOW PROJECT ( b , 7 / b AS q , -7 % 2 AS r , 7 % b AS s ) N ;",
       "b:INTEGER q:INTEGER r:INTEGER s:INTEGER \n1|7|-1|0\n-1|-7|-1|0"},
      {"SHOW PROJECT ( id , \"x\" AS tag , id AS n ) SELECT ( id == 1 ) P ;",
       "id:INTEGER tag:VARCHAR(1) n:INTEGER \n1|x|1"},
      {"SHOW PROJECT ( 1e308 * 10 AS big ) P ;", "error 1:22: the result of '1e308 * 10'"},
      {"SHOW PROJECT ( a + b AS s ) N ;", "error 1:18: integer overflow in 'a + b'"},
      {"SHOW PROJECT ( - a AS s ) N ;", "error 1:16: integer overflow in '- a'"},
      {"SHOW PROJECT ( id / qty AS s ) P ;", "error 1:19: division by zero in 'id / qty'"},
      {"SHOW PROJECT ( price / 0 AS s ) P ;", "error 1:22: division by zero in 'price / 0'"},
      {"SHOW PROJECT ( NULL / 0 AS s , id ) SELECT ( id == 1 ) P ;",
       "s:INTEGER id:INTEGER \nNULL|1"},
      {"SHOW PROJECT ( NULL AS s ) P ;", "error 1:16: expected a value with a type in PROJECT"},
      {"SHOW PROJECT ( NULL + id AS s ) SELECT ( id == 1 ) P ;", "s:INTEGER \nNULL"},
      {"SHOW PROJECT ( name + 1 AS s ) P ;",
       "error 1:16: expected a number as an operand of '+', found the text column 'name'"},
      {"SHOW PROJECT ( id , id ) P ;", "error 1:21: expected each column once in PROJECT"},
      {"SHOW PROJECT ( id , qty AS id ) P ;",
       "error 1:28: expected each result name once in PROJECT"},
      {"SHOW SELECT ( id-1 > 0 ) P ;", "error 1:15: expected a column of P"},
  });
}

TEST_F(ValuesTest, SetComputesPerRowAndChangesNothingOnError) {
  const std::string before = table("P");
  // Each statement fails for its own reason: 4 * 3000000000000000000 exceeds the 64-bit range, id
  // % 2 turns the keys into 1, 0, 1, 0, a key and a NOT NULL column are given NULL, and a REAL
  // result meets an INTEGER column.
  expectAll({
      {"UPDATE P SET qty = qty * 3000000000000000000 ;",
       "error 1:24: integer overflow in 'qty * 3000000000000000000'"},
      {"UPDATE P SET id = id % 2 ;", "error 1:22: expected key values (id) unique"},
      {"UPDATE P SET id = NULL ;", "error 1:19: expected a value for column 'id', found NULL"},
      {"UPDATE N SET b = a + NULL ;", "error 1:20: expected a value for column 'b'"},
      {"UPDATE P SET qty = price * 2 ;", "error 1:26: expected an INTEGER"},
  });
  // One comparison after all the failures is enough, as a partial change left by any of the
  // statements on P would show here.
  EXPECT_EQ(table("P"), before);
  // Both assignments read the row as it was before the update: row 1 has qty 4, so qty becomes 14
  // and price 4.0, not 14.0. Row 2 has a NULL qty and is skipped.
  EXPECT_EQ(run("UPDATE P SET qty = qty + 10 , price = ( qty ) WHERE qty IS NOT NULL ;"), "done");
  EXPECT_EQ(run("UPDATE P SET name = NULL WHERE id == 1 ;"), "done");
  EXPECT_EQ(run("UPDATE P SET price = NULL , qty = 7 WHERE id == 2 ;"), "done");
  EXPECT_EQ(table("P"),
            "id:INTEGER price:REAL qty:INTEGER name:VARCHAR(8) \n"
            "1|4.0|14|NULL\n2|NULL|7|ink\n3|3.0|13|NULL\n4|0.0|10|NULL");
}

TEST_F(ValuesTest, NotNullAndKeysRefuseNull) {
  // The order matters. Column a is neither a key nor NOT NULL, so ( NULL , 0 ) is accepted and
  // becomes the third row of N. The next statement inserts N into itself with the columns swapped,
  // which puts that NULL into b, hence row 3 in the message. A key column refuses NULL even
  // without NOT NULL in its declaration.
  expectAll({
      {"INSERT INTO N VALUES ( 1 , NULL ) ;", "error 1:28: expected a value for column 'b'"},
      {"INSERT INTO P VALUES ( NULL , 1 , 1 , x ) ;",
       "error 1:24: expected a value for column 'id', found NULL; a key column"},
      {"INSERT INTO N VALUES ( NULL , 0 ) ;", "done"},
      {"INSERT INTO N VALUES FROM RELATION PROJECT ( b , a ) N ;",
       "error 1:36: in row 3 of the source: expected a value for column 'b'"},
      {"INSERT INTO P VALUES ( 5 , 1e400 , 1 , x ) ;", "error 1:28: expected a REAL"},
  });
}

TEST_F(ValuesTest, SetOperatorsTreatNullsAsEqualAndWidenIntegersToReal) {
  ASSERT_EQ(run("R <- PROJECT ( price ) P ;"), "done");
  ASSERT_EQ(run("I <- RENAME ( price ) PROJECT ( qty ) P ;"), "done");
  expectAll({
      {"SHOW DISTINCT ( R UNION R ) ;", "price:REAL \n2.5\n10.0\nNULL\n-0.5"},
      {"SHOW R INTERSECT I ;", "price:REAL \nNULL"},
      {"SHOW I UNION R ;", "price:REAL \n4.0\nNULL\n3.0\n0.0\n2.5\n10.0\n-0.5"},
      {"SHOW R MINUS I ;", "price:REAL \n2.5\n10.0\n-0.5"},
      {"SHOW ( PROJECT ( name ) P ) UNION ( RENAME ( name ) PROJECT ( id ) P ) ;",
       "error 1:29: UNION needs compatible column types"},
  });
}

TEST_F(ValuesTest, JoinsMatchNoNull) {
  ASSERT_EQ(run("Q <- RENAME ( qty , label ) PROJECT ( qty , name ) P ;"), "done");
  // The join pairs rows on the shared column qty. Row 2 has NULL there on both sides and still
  // finds no partner, unlike in the set operators.
  EXPECT_EQ(run("SHOW PROJECT ( id , label ) ( P JOIN Q ) ;"),
            "id:INTEGER label:VARCHAR(8) \n1|pen\n3|NULL\n4|NULL");
  // CROSS compares nothing, so the row of Q with the NULL stays. Renaming qty to k leaves the two
  // sides without a common column name.
  EXPECT_EQ(
      run("SHOW PROJECT ( k , label ) SELECT ( id == 1 ) ( P CROSS RENAME ( k , label ) Q ) ;"),
      "k:INTEGER label:VARCHAR(8) \n4|pen\nNULL|ink\n3|NULL\n0|NULL");
}

// Where INTEGER meets REAL, rows match by exact value, not through the nearest double, and a set
// operator's column is REAL, so that two rows may print alike.
TEST_F(ValuesTest, IntegerMeetsRealByExactValue) {
  ASSERT_EQ(run("CREATE TABLE I2 ( d INTEGER , t VARCHAR(1) ) ;"), "done");
  // This is 2^53 + 1, the first positive integer that a double cannot hold; its nearest double is
  // 2^53, the value stored in R2 below.
  ASSERT_EQ(run("INSERT INTO I2 VALUES ( 9007199254740993 , a ) ;"), "done");
  ASSERT_EQ(run("INSERT INTO I2 VALUES ( 0 , b ) ;"), "done");
  ASSERT_EQ(run("CREATE TABLE R2 ( d REAL NOT NULL , u VARCHAR(1) ) ;"), "done");
  ASSERT_EQ(run("INSERT INTO R2 VALUES ( 9007199254740992 , x ) ;"), "done");
  ASSERT_EQ(run("INSERT INTO R2 VALUES ( -0.0 , y ) ;"), "done");
  // MINUS keeps the row of I2 because the exact values differ, and only then does the REAL column
  // print it as 9007199254740992.0. Zero and -0.0 count as equal, so they meet in INTERSECT and
  // JOIN and appear once in UNION. A joined column takes its type and value from the left operand:
  // 0 from I2, 0.0 from R2.
  expectAll({
      {"SHOW PROJECT ( d ) I2 MINUS PROJECT ( d ) R2 ;", "d:REAL \n9007199254740992.0"},
      {"SHOW PROJECT ( d ) I2 INTERSECT PROJECT ( d ) R2 ;", "d:REAL \n0.0"},
      {"SHOW PROJECT ( d ) I2 UNION PROJECT ( d ) R2 ;",
       "d:REAL \n9007199254740992.0\n0.0\n9007199254740992.0"},
      {"SHOW I2 JOIN R2 ;", "d:INTEGER t:VARCHAR(1) u:VARCHAR(1) \n0|b|y"},
      {"SHOW R2 JOIN I2 ;", "d:REAL u:VARCHAR(1) t:VARCHAR(1) \n0.0|y|b"},
      // A stored table's NOT NULL belongs to it, not to what an operator makes of it.
      {"SHOW RENAME ( d , u ) R2 ;", "d:REAL u:VARCHAR(1) \n9007199254740992.0|x\n0.0|y"},
      {"SHOW R2 ;", "d:REAL NOT NULL u:VARCHAR(1) \n9007199254740992.0|x\n0.0|y"},
  });
}
