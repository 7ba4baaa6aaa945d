// DIVIDE through whole statements.
#include <gtest/gtest.h>

#include "tests/support/StatementTest.h"

namespace {

// Who took which course: repeated rows, a NULL student and a NULL course, students in an
// order that the quotient must keep.
constexpr char kTables[] = R"(
CREATE TABLE T ( s VARCHAR(8) , c INTEGER ) ;
INSERT INTO T VALUES ( ann , 1 ) ;
INSERT INTO T VALUES ( bob , 1 ) ;
INSERT INTO T VALUES ( ann , 2 ) ;
INSERT INTO T VALUES ( cid , 2 ) ;
INSERT INTO T VALUES ( bob , 2 ) ;
INSERT INTO T VALUES ( ann , 3 ) ;
INSERT INTO T VALUES ( cid , 1 ) ;
INSERT INTO T VALUES ( cid , 1 ) ;
INSERT INTO T VALUES ( NULL , 1 ) ;
INSERT INTO T VALUES ( NULL , 2 ) ;
INSERT INTO T VALUES ( dan , NULL ) ;
INSERT INTO T VALUES ( eve , 1 ) ;
INSERT INTO T VALUES ( eve , NULL ) ;
CREATE TABLE C ( c INTEGER ) ;
INSERT INTO C VALUES ( 2 ) ;
INSERT INTO C VALUES ( 1 ) ;
INSERT INTO C VALUES ( 2 ) ;
CREATE TABLE CR ( c REAL ) ;
INSERT INTO CR VALUES ( 1.0 ) ;
INSERT INTO CR VALUES ( 2e0 ) ;
CREATE TABLE CF ( c REAL ) ;
INSERT INTO CF VALUES ( 1.0 ) ;
INSERT INTO CF VALUES ( 1.5 ) ;
CREATE TABLE CN ( c INTEGER ) ;
INSERT INTO CN VALUES ( NULL ) ;
INSERT INTO CN VALUES ( 1 ) ;
CREATE TABLE CT ( c VARCHAR(3) ) ;
INSERT INTO CT VALUES ( 1 ) ;
CREATE TABLE E ( c INTEGER ) ;
CREATE TABLE ET ( s VARCHAR(8) , c INTEGER ) ;
CREATE TABLE G ( g INTEGER , s VARCHAR(8) , c INTEGER ) ;
INSERT INTO G VALUES ( 1 , ann , 1 ) ;
INSERT INTO G VALUES ( 1 , bob , 2 ) ;
INSERT INTO G VALUES ( 2 , ann , 1 ) ;
INSERT INTO G VALUES ( 3 , bob , 2 ) ;
INSERT INTO G VALUES ( 3 , ann , 1 ) ;
INSERT INTO G VALUES ( 2 , ann , 2 ) ;
CREATE TABLE D ( d INTEGER ) ;
INSERT INTO D VALUES ( 0 ) ;
INSERT INTO D VALUES ( 1 ) ;
INSERT INTO D VALUES ( 2 ) ;
INSERT INTO D VALUES ( 3 ) ;
INSERT INTO D VALUES ( 4 ) ;
INSERT INTO D VALUES ( 5 ) ;
INSERT INTO D VALUES ( 6 ) ;
INSERT INTO D VALUES ( 7 ) ;
INSERT INTO D VALUES ( 8 ) ;
INSERT INTO D VALUES ( 9 ) ;
N <- PROJECT ( a * 100 + b * 10 + d AS n ) ( RENAME ( a ) D CROSS RENAME ( b ) D CROSS D ) ;
CREATE TABLE TI ( s INTEGER , c INTEGER ) ;
INSERT INTO TI VALUES ( 1 , 1 ) ;
INSERT INTO TI VALUES ( 2 , 1 ) ;
INSERT INTO TI VALUES ( 1 , 2 ) ;
INSERT INTO TI VALUES ( 3 , 2 ) ;
INSERT INTO TI VALUES ( 2 , 2 ) ;
INSERT INTO TI VALUES ( 1 , 3 ) ;
INSERT INTO TI VALUES ( 3 , 1 ) ;
INSERT INTO TI VALUES ( 3 , 1 ) ;
INSERT INTO TI VALUES ( NULL , 1 ) ;
INSERT INTO TI VALUES ( NULL , 2 ) ;
INSERT INTO TI VALUES ( 4 , NULL ) ;
INSERT INTO TI VALUES ( 5 , 1 ) ;
INSERT INTO TI VALUES ( 5 , NULL ) ;
)";

class DivideTest : public testing_support::StatementTest {
 protected:
  DivideTest() : StatementTest(kTables) {}
};

}  // namespace

TEST_F(DivideTest, KeepsTheGroupsThatMeetEveryDivisorRowInFirstAppearance) {
  expectAll({
      // cid's repeated row and C's repeated 2 count once each; NULL students form a group.
      {"SHOW T DIVIDE C ;", "s:VARCHAR(8) \nann\nbob\ncid\nNULL"},
      // An INTEGER column against a REAL one matches by exact value; R's types stay.
      {"SHOW T DIVIDE CR ;", "s:VARCHAR(8) \nann\nbob\ncid\nNULL"},
      {"SHOW T DIVIDE CF ;", "s:VARCHAR(8) "},
      {"SHOW ( RENAME ( s , c ) PROJECT ( s , c * 1.0 AS r ) T ) DIVIDE C ;",
       "s:VARCHAR(8) \nann\nbob\ncid\nNULL"},
      // A NULL in the divisor is met by a NULL in the dividend.
      {"SHOW T DIVIDE CN ;", "s:VARCHAR(8) \neve"},
      // An empty divisor keeps every distinct group; an empty dividend keeps none.
      {"SHOW T DIVIDE E ;", "s:VARCHAR(8) \nann\nbob\ncid\nNULL\ndan\neve"},
      // T with its students numbered divides by the numbers alone, to the same groups.
      {"SHOW TI DIVIDE C ;", "s:INTEGER \n1\n2\n3\nNULL"},
      {"SHOW TI DIVIDE CN ;", "s:INTEGER \n5"},
      {"SHOW TI DIVIDE E ;", "s:INTEGER \n1\n2\n3\nNULL\n4\n5"},
      {"SHOW TI DIVIDE CR ;", "s:INTEGER \n1\n2\n3\nNULL"},
      {"SHOW ET DIVIDE C ;", "s:VARCHAR(8) "},
      {"SHOW ET DIVIDE E ;", "s:VARCHAR(8) "},
      // The divisor's columns in another order than the dividend's; the quotient keeps the
      // dividend's order of its own columns.
      {"SHOW G DIVIDE PROJECT ( c , s ) SELECT ( g == 1 ) G ;", "g:INTEGER \n1\n3"},
      {"SHOW G DIVIDE PROJECT ( c ) SELECT ( g == 1 ) G ;", "g:INTEGER s:VARCHAR(8) \n2|ann"},
      {"SHOW ( T DIVIDE C ) UNION ( T DIVIDE CN ) ;", "s:VARCHAR(8) \nann\nbob\ncid\nNULL\neve"},
  });
}

// Many groups against a large divisor, and few groups against a small one.
TEST_F(DivideTest, LargeDivisorsAndManyGroups) {
  expectAll({
      {"S <- SELECT ( n < 300 ) N ;", "done"},
      {"R <- ( PROJECT ( n + 1000 AS g , n ) SELECT ( n < 700 ) N ) UNION ( PROJECT ( 8 AS g , n ) "
       "SELECT ( n > 0 ) S ) UNION PROJECT ( 7 AS g , n ) S ;",
       "done"},
      {"SHOW R DIVIDE S ;", "g:INTEGER \n7"},
      {"SHOW R DIVIDE SELECT ( n > 0 ) S ;", "g:INTEGER \n8\n7"},
      {"SHOW R DIVIDE SELECT ( n == 5 ) S ;", "g:INTEGER \n1005\n8\n7"},
  });
}

TEST_F(DivideTest, ErrorsNameTheOperator) {
  expectAll({
      {"SHOW T DIVIDE T ;",
       "error 1:8: DIVIDE needs a dividend with columns that the divisor lacks, found (s, c) on "
       "both sides"},
      {"SHOW T DIVIDE PROJECT ( c , s ) T ;",
       "error 1:8: DIVIDE needs a dividend with columns that the divisor lacks"},
      {"SHOW C DIVIDE T ;",
       "error 1:8: DIVIDE needs every column of the divisor among the dividend's (c), found 's' in "
       "the divisor (s, c) only"},
      {"SHOW T DIVIDE CT ;",
       "error 1:8: DIVIDE needs compatible column types, found 'c' of type INTEGER on the left and "
       "of type VARCHAR(3) on the right"},
      {"SHOW T DIVIDE Nope ;", "error 1:15: expected the name of a table in memory"},
      {"SHOW T DIVIDE C UNION C ;",
       "error 1:17: expected another DIVIDE or the end of the expression, found 'UNION'; "
       "different operators need parentheses, as in ( R DIVIDE S ) UNION T"},
      {"SHOW T DIVIDE ;", "error 1:15: expected a table name, SELECT"},
      {"SHOW T divide C ;",
       "error 1:8: expected ';' at the end of the statement, or an operator (UNION, MINUS, "
       "INTERSECT, CROSS, JOIN, LEFT JOIN, RIGHT JOIN, FULL JOIN, SEMIJOIN, ANTIJOIN or DIVIDE), "
       "found 'divide'; did you mean DIVIDE?"},
      {"SHOW T DIVIDE C DIVIDE C ;",
       "error 1:17: DIVIDE needs every column of the divisor among the dividend's (s)"},
  });
}

TEST_F(DivideTest, ExplainShowsTheSharedColumnsAndTheQuotient) {
  EXPECT_EQ(run("EXPLAIN T DIVIDE CR ;"),
            "DIVIDE ON (c) -> (s VARCHAR(8))\n"
            "  TABLE T -> (s VARCHAR(8), c INTEGER)\n"
            "  TABLE CR -> (c REAL)\n");
  const std::string analyzed = run("EXPLAIN ANALYZE T DIVIDE C ;");
  EXPECT_TRUE(analyzed.starts_with("DIVIDE ON (c) -> (s VARCHAR(8)) rows=4 time=")) << analyzed;
}
