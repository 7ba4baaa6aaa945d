// GROUP, SORT, LIMIT and EXPLAIN through whole statements.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StatementTest.h"

namespace {

// Rows in an order that sorting must change, with ties and NULLs in every key.
constexpr char kTables[] = R"(
CREATE TABLE S ( k VARCHAR(5) , v INTEGER , r REAL , n INTEGER ) ;
INSERT INTO S VALUES ( b , 3 , 0.1 , 1 ) ;
INSERT INTO S VALUES ( a , NULL , 0.2 , 2 ) ;
INSERT INTO S VALUES ( b , 1 , NULL , 3 ) ;
INSERT INTO S VALUES ( NULL , 3 , 0.3 , 4 ) ;
INSERT INTO S VALUES ( a , 2 , 0.1 , 5 ) ;
INSERT INTO S VALUES ( NULL , -5 , 1e308 , 6 ) ;
CREATE TABLE E ( k VARCHAR(5) , v INTEGER ) ;
CREATE TABLE Big ( v INTEGER ) ;
INSERT INTO Big VALUES ( 9223372036854775807 ) ;
INSERT INTO Big VALUES ( 1 ) ;
INSERT INTO Big VALUES ( -1 ) ;
)";

// Googletest constructs the fixture anew for each test, and the constructor hands kTables to the
// base class, so the expected rows below all start from the same tables.
class GroupingTest : public testing_support::StatementTest {
 protected:
  GroupingTest() : StatementTest(kTables) {}
};

}  // namespace

// Aggregates of a column skip its NULLs, while COUNT ( * ) counts rows: group a holds v = NULL and
// 2, so c is 2, cv is 1 and the average is 2.0. The NULL keys make up one group, with 3 + -5 = -2
// and an average of -1.0. Over an empty table GROUP ( ) still gives one row, and GROUP ( k ) gives
// none.
TEST_F(GroupingTest, GroupsInFirstAppearanceWithEveryAggregate) {
  // Overflow is judged on the final total for SUM ( v ) but on each row for the expression inside.
  // In Big the largest INTEGER plus 1 minus 1 fits again, whereas v + v fails on the first row.
  // The UNION adds the positive values of n, so there the total itself no longer fits.
  expectAll({
      {"SHOW GROUP ( k ) ( COUNT ( * ) AS c , COUNT ( v ) AS cv , SUM ( v ) AS s , AVG ( v ) AS a "
       ", "
       "MIN ( v ) AS lo , MAX ( k ) AS hi ) S ;",
       "k:VARCHAR(5) c:INTEGER cv:INTEGER s:INTEGER a:REAL lo:INTEGER hi:VARCHAR(5) \n"
       "b|2|2|4|2.0|1|b\na|2|1|2|2.0|2|a\nNULL|2|2|-2|-1.0|-5|NULL"},
      // AVG before SUM of the same column, another aggregate between them.
      {"SHOW GROUP ( k ) ( AVG ( v ) AS a , MAX ( v ) AS m , SUM ( v ) AS s ) S ;",
       "k:VARCHAR(5) a:REAL m:INTEGER s:INTEGER \n"
       "b|2.0|3|4\na|2.0|2|2\nNULL|-1.0|3|-2"},
      {"SHOW GROUP ( ) ( COUNT ( * ) AS c , SUM ( r ) AS s , AVG ( n ) AS a ) S ;",
       "c:INTEGER s:REAL a:REAL \n6|1e+308|3.5"},
      {"SHOW GROUP ( ) ( COUNT ( * ) AS c , SUM ( v ) AS s , MIN ( k ) AS m ) E ;",
       "c:INTEGER s:INTEGER m:VARCHAR(5) \n0|NULL|NULL"},
      {"SHOW GROUP ( k ) ( COUNT ( * ) AS c ) E ;", "k:VARCHAR(5) c:INTEGER "},
      {"SHOW GROUP ( v ) ( COUNT ( DISTINCT r ) AS d , SUM ( r ) AS s ) S ;",
       "v:INTEGER d:INTEGER s:REAL \n3|2|0.4\nNULL|1|0.2\n1|0|NULL\n2|1|0.1\n-5|1|1e+308"},
      // Rounded once: adding the doubles in order would give 0.7000000000000001.
      {"SHOW GROUP ( ) ( SUM ( r ) AS s ) SELECT ( r < 1 ) S ;", "s:REAL \n0.7"},
      {"SHOW GROUP ( ) ( AVG ( r ) AS a ) SELECT ( n == 1 ) S ;", "a:REAL \n0.1"},
      {"SHOW GROUP ( ) ( SUM ( v * 2 ) AS s , MAX ( v + 0.5 ) AS m ) S ;",
       "s:INTEGER m:REAL \n8|3.5"},
      // An exact INTEGER total within 64 bits is no error, whatever the partial sums did.
      {"SHOW GROUP ( ) ( SUM ( v ) AS s , AVG ( v ) AS a ) Big ;",
       "s:INTEGER a:REAL \n9223372036854775807|3074457345618258432.0"},
      {"SHOW GROUP ( ) ( SUM ( v + v ) AS s ) Big ;", "error 1:26: integer overflow in 'v + v'"},
      {"SHOW GROUP ( ) ( SUM ( v ) AS s ) ( Big UNION RENAME ( v ) PROJECT ( n ) S ) ;",
       "error 1:18: integer overflow in 'SUM ( v )'"},
      {"SHOW GROUP ( k ) ( SUM ( k ) AS s ) S ;", "error 1:26: expected a number in SUM ( k )"},
      {"SHOW GROUP ( x ) ( COUNT ( * ) AS c ) S ;", "error 1:14: expected a column of S"},
      {"SHOW GROUP ( k ) ( COUNT ( * ) AS k ) S ;",
       "error 1:35: expected each result name once in GROUP"},
      {"SHOW GROUP ( k , k ) ( COUNT ( * ) AS c ) S ;",
       "error 1:18: expected each column once in GROUP"},
  });
}

TEST_F(GroupingTest, SortIsStableWithNullFirstAscendingAndLastDescending) {
  // Rows 1 and 4 tie at v = 3 and stay in the order 1, 4 both ways, so a descending sort is not
  // the ascending one reversed. With k and then v DESC, the NULL keys lead with 4 and 6, and
  // within a the row with v = 2 comes before the one with NULL.
  expectAll({
      {"SHOW PROJECT ( n ) SORT ( v ) S ;", "n:INTEGER \n2\n6\n3\n5\n1\n4"},
      {"SHOW PROJECT ( n ) SORT ( v DESC ) S ;", "n:INTEGER \n1\n4\n5\n3\n6\n2"},
      {"SHOW PROJECT ( n ) SORT ( k , v DESC ) S ;", "n:INTEGER \n4\n6\n5\n2\n1\n3"},
      {"SHOW PROJECT ( n ) SORT ( r ASC ) S ;", "n:INTEGER \n3\n1\n5\n2\n4\n6"},
      {"SHOW PROJECT ( n ) SORT ( k DESC ) S ;", "n:INTEGER \n1\n3\n2\n5\n4\n6"},
      {"SHOW SORT ( v ) E ;", "k:VARCHAR(5) v:INTEGER "},
      {"SHOW SORT ( x ) S ;", "error 1:13: expected a column of S (k, v, r, n) in SORT"},
  });
}

TEST_F(GroupingTest, LimitTakesRowsInOrderAndKeepsOnlyWhatSortMustGive) {
  // LIMIT takes a count and then the number of rows to skip. Sorted by v DESC the rows run 1, 4,
  // 5, 3, 6, 2, so LIMIT ( 2 , 1 ) gives 4 and 5. An offset past the end gives no rows and no
  // error. LIMIT ( 3 ) over SORT ( k ) must still break the tie between rows 2 and 5 by input
  // order.
  expectAll({
      {"SHOW PROJECT ( n ) LIMIT ( 2 ) SORT ( v DESC ) S ;", "n:INTEGER \n1\n4"},
      {"SHOW PROJECT ( n ) LIMIT ( 2 , 1 ) SORT ( v DESC ) S ;", "n:INTEGER \n4\n5"},
      {"SHOW PROJECT ( n ) LIMIT ( 3 ) SORT ( k ) S ;", "n:INTEGER \n4\n6\n2"},
      {"SHOW PROJECT ( n ) LIMIT ( 10 ) S ;", "n:INTEGER \n1\n2\n3\n4\n5\n6"},
      {"SHOW PROJECT ( n ) LIMIT ( 0 ) S ;", "n:INTEGER "},
      {"SHOW PROJECT ( n ) LIMIT ( 3 , 5 ) S ;", "n:INTEGER \n6"},
      {"SHOW PROJECT ( n ) LIMIT ( 3 , 50 ) SORT ( v ) S ;", "n:INTEGER "},
  });
}

TEST_F(GroupingTest, ExplainShowsThePlanAndAnalyzeItsFigures) {
  EXPECT_EQ(run("EXPLAIN LIMIT ( 2 ) SORT ( v DESC ) SELECT ( v > 0 ) S ;"),
            "LIMIT ( 2 ) -> (k VARCHAR(5), v INTEGER, r REAL, n INTEGER)\n"
            "  SORT ( v DESC ) keep 2 -> (k VARCHAR(5), v INTEGER, r REAL, n INTEGER)\n"
            "    SELECT ( v > 0 ) -> (k VARCHAR(5), v INTEGER, r REAL, n INTEGER)\n"
            "      TABLE S -> (k VARCHAR(5), v INTEGER, r REAL, n INTEGER)\n");
  EXPECT_EQ(run("EXPLAIN GROUP ( k ) ( COUNT ( * ) AS c ) S ;"),
            "GROUP ( k ) ( COUNT ( * ) AS c ) -> (k VARCHAR(5), c INTEGER NOT NULL)\n"
            "  TABLE S -> (k VARCHAR(5), v INTEGER, r REAL, n INTEGER)\n");
  const std::string analyzed = run("EXPLAIN ANALYZE LIMIT ( 2 ) SORT ( v DESC ) S ;");
  const std::vector<std::string> figures = {"rows=2 time=", "rows=2 time=", "rows=6 time="};
  // Walks down the plan one line at a time. After each match the position moves to the end of that
  // line; otherwise the second "rows=2 time=" would find the first one again. LIMIT and SORT both
  // report 2 rows, since the sort keeps only 2 of the 6 that the table gives.
  std::size_t at = 0;
  for (const std::string& figure : figures) {
    at = analyzed.find(figure, at);
    ASSERT_NE(at, std::string::npos) << analyzed;
    at = analyzed.find('\n', at);
  }
  EXPECT_EQ(run("EXPLAIN SELECT ( x > 1 ) S ;"),
            "error 1:18: expected a column of S (k, v, r, n), found 'x'; to compare with the text "
            "x, quote it: \"x\"");
}

// Thousands of groups: the index of the groups grows many times while rows arrive.
TEST_F(GroupingTest, ManyGroupsKeepFirstAppearanceAndTheirCounts) {
  ASSERT_EQ(run("CREATE TABLE M ( k VARCHAR(8) , v INTEGER ) ;"), "done");
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> order;
  std::map<std::string, std::pair<int, long>> expected;  // count, sum
  for (int i = 0; i < 20000; ++i) {
    // 3001 is prime and does not divide 7919, so any 3001 rows in a row meet every key once, in a
    // scattered order: k0, k1917, k833. Over 20000 rows each key comes 6 or 7 times.
    const std::string key = "k" + std::to_string(i * 7919 % 3001);
    rows.push_back({key, std::to_string(i)});
    auto& [count, sum] = expected[key];
    // A new map entry starts at zero, so a count of 0 marks the key's first row. The order is kept
    // apart because the map itself sorts its keys as text.
    if (count++ == 0) order.push_back(key);
    sum += i;
  }
  ASSERT_EQ(session.insertRows("M", rows).kind, reldb::query::Outcome::Kind::Changed);
  std::string wanted = "k:VARCHAR(8) n:INTEGER s:INTEGER ";
  for (const std::string& key : order) {
    wanted += "\n" + key + "|" + std::to_string(expected[key].first) + "|" +
              std::to_string(expected[key].second);
  }
  EXPECT_EQ(run("SHOW GROUP ( k ) ( COUNT ( * ) AS n , SUM ( v ) AS s ) M ;"), wanted);
}
