// The joins ON a condition, the outer joins, SEMIJOIN and ANTIJOIN through whole statements.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Parallel.h"
#include "tests/support/StatementTest.h"

namespace {

// NULL keys on both sides, a repeated row in R, a key of S that R lacks and one of R that S
// lacks; F holds REALs equal to some of R's INTEGERs; T is S under names R does not bear.
constexpr char kTables[] = R"(
CREATE TABLE R ( a INTEGER , b VARCHAR(3) ) ;
INSERT INTO R VALUES ( 1 , x ) ;
INSERT INTO R VALUES ( 2 , y ) ;
INSERT INTO R VALUES ( NULL , z ) ;
INSERT INTO R VALUES ( 3 , w ) ;
INSERT INTO R VALUES ( 1 , x ) ;
CREATE TABLE S ( a INTEGER , c VARCHAR(3) ) ;
INSERT INTO S VALUES ( 1 , p ) ;
INSERT INTO S VALUES ( 3 , q ) ;
INSERT INTO S VALUES ( 1 , r ) ;
INSERT INTO S VALUES ( NULL , s ) ;
INSERT INTO S VALUES ( 5 , t ) ;
CREATE TABLE T ( n INTEGER , d VARCHAR(3) ) ;
INSERT INTO T VALUES FROM RELATION S ;
CREATE TABLE E ( a INTEGER , c VARCHAR(3) ) ;
CREATE TABLE F ( a REAL , e VARCHAR(3) NOT NULL ) ;
INSERT INTO F VALUES ( 1.0 , u ) ;
INSERT INTO F VALUES ( 2.5 , v ) ;
INSERT INTO F VALUES ( 3 , w ) ;
CREATE TABLE V ( a VARCHAR(3) ) ;
)";

// The constructor loads kTables before each test body, so a test may create tables of its own,
// such as L and M, which two tests below define with different columns.
class JoinTest : public testing_support::StatementTest {
 protected:
  JoinTest() : StatementTest(kTables) {}
};

}  // namespace

// Matched rows follow the left side's order and, for one left row, the right side's. A left row
// without a partner is padded in its own place, not at the end.
TEST_F(JoinTest, NaturalJoinsPadKeepOrderAndMatchNoNull) {
  // R holds the row 1|x twice and S has two rows with key 1, so the pairs 1|x|p and 1|x|r come
  // twice. SEMIJOIN instead gives each left row once however many partners it has, yet keeps both
  // copies of 1|x. The NULL key of R never meets the one of S, so ANTIJOIN keeps NULL|z. In the
  // FULL JOIN with F the unmatched 2.5 lands in column a, which must therefore be REAL and shows 1
  // as 1.0.
  expectAll({
      {"SHOW R LEFT JOIN S ;",
       "a:INTEGER b:VARCHAR(3) c:VARCHAR(3) \n"
       "1|x|p\n1|x|r\n2|y|NULL\nNULL|z|NULL\n3|w|q\n1|x|p\n1|x|r"},
      // Right's rows without a partner come last and bring their own value of a.
      {"SHOW R RIGHT JOIN S ;",
       "a:INTEGER b:VARCHAR(3) c:VARCHAR(3) \n"
       "1|x|p\n1|x|r\n3|w|q\n1|x|p\n1|x|r\nNULL|NULL|s\n5|NULL|t"},
      {"SHOW R FULL JOIN S ;",
       "a:INTEGER b:VARCHAR(3) c:VARCHAR(3) \n"
       "1|x|p\n1|x|r\n2|y|NULL\nNULL|z|NULL\n3|w|q\n1|x|p\n1|x|r\nNULL|NULL|s\n5|NULL|t"},
      {"SHOW R SEMIJOIN S ;", "a:INTEGER b:VARCHAR(3) \n1|x\n3|w\n1|x"},
      {"SHOW R ANTIJOIN S ;", "a:INTEGER b:VARCHAR(3) \n2|y\nNULL|z"},
      // An INTEGER key meets a REAL one as exact numbers; where right's rows bring their own
      // values the column is REAL.
      {"SHOW R JOIN F ;", "a:INTEGER b:VARCHAR(3) e:VARCHAR(3) \n1|x|u\n3|w|w\n1|x|u"},
      {"SHOW R FULL JOIN F ;",
       "a:REAL b:VARCHAR(3) e:VARCHAR(3) \n"
       "1.0|x|u\n2.0|y|NULL\nNULL|z|NULL\n3.0|w|w\n1.0|x|u\n2.5|NULL|v"},
      {"SHOW F SEMIJOIN R ;", "a:REAL e:VARCHAR(3) \n1.0|u\n3.0|w"},
  });
}

TEST_F(JoinTest, EmptyAndUnmatchedSides) {
  // With an empty right side LEFT JOIN and ANTIJOIN keep all of R, and SEMIJOIN keeps nothing. The
  // condition a > 9 names only a left column and holds for no row, so RIGHT JOIN pads all five
  // rows of T, in T's order.
  expectAll({
      {"SHOW R LEFT JOIN E ;",
       "a:INTEGER b:VARCHAR(3) c:VARCHAR(3) \n1|x|NULL\n2|y|NULL\nNULL|z|NULL\n3|w|NULL\n1|x|NULL"},
      {"SHOW E RIGHT JOIN S ;", "a:INTEGER c:VARCHAR(3) \n1|p\n3|q\n1|r\nNULL|s\n5|t"},
      {"SHOW E FULL JOIN E ;", "a:INTEGER c:VARCHAR(3) "},
      {"SHOW R SEMIJOIN E ;", "a:INTEGER b:VARCHAR(3) "},
      {"SHOW R ANTIJOIN E ;", "a:INTEGER b:VARCHAR(3) \n1|x\n2|y\nNULL|z\n3|w\n1|x"},
      {"SHOW R JOIN SELECT ( a > 9 ) S ;", "a:INTEGER b:VARCHAR(3) c:VARCHAR(3) "},
      {"SHOW R RIGHT JOIN T ON ( a > 9 ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) \n"
       "NULL|NULL|1|p\nNULL|NULL|3|q\nNULL|NULL|1|r\nNULL|NULL|NULL|s\nNULL|NULL|5|t"},
      {"SHOW E LEFT JOIN T ON ( a == n ) ;", "a:INTEGER c:VARCHAR(3) n:INTEGER d:VARCHAR(3) "},
  });
}

// Each way of finding partners: the keys (with the rest of the condition), the sorted range
// (either side of the comparison written first), and pairs.
TEST_F(JoinTest, JoinsOnAConditionByEachMethod) {
  // For a = 3, the condition n <= a matches n = 1, 3 and 1 in T's order p, q, r, not in the order
  // of the values, so a method that sorts must put the partners back in row order. In the FULL
  // JOIN the rows with a = 1 have key partners, but b == "w" rejects them, so both sides are
  // padded. With || a NULL key does not settle the matter: NULL|z still meets the row where d is
  // "t".
  expectAll({
      {"SHOW R JOIN T ON ( a == n && d != \"r\" ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) \n1|x|1|p\n3|w|3|q\n1|x|1|p"},
      {"SHOW R LEFT JOIN T ON ( a < n ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) \n"
       "1|x|3|q\n1|x|5|t\n2|y|3|q\n2|y|5|t\nNULL|z|NULL|NULL\n3|w|5|t\n1|x|3|q\n1|x|5|t"},
      {"SHOW R JOIN T ON ( n <= a && b != \"x\" ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) "
       "\n2|y|1|p\n2|y|1|r\n3|w|1|p\n3|w|3|q\n3|w|1|r"},
      {"SHOW R JOIN T ON ( b > d ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) \n"
       "1|x|1|p\n1|x|3|q\n1|x|1|r\n1|x|NULL|s\n1|x|5|t\n2|y|1|p\n2|y|3|q\n2|y|1|r\n2|y|NULL|s\n"
       "2|y|5|t\nNULL|z|1|p\nNULL|z|3|q\nNULL|z|1|r\nNULL|z|NULL|s\nNULL|z|5|t\n3|w|1|p\n"
       "3|w|3|q\n3|w|1|r\n3|w|NULL|s\n3|w|5|t\n1|x|1|p\n1|x|3|q\n1|x|1|r\n1|x|NULL|s\n1|x|5|t"},
      {"SHOW R JOIN F ON ( a >= e ) ;", "error 1:8: JOIN ON needs different column names"},
      {"SHOW R JOIN RENAME ( f , e ) F ON ( a >= f ) ;",
       "a:INTEGER b:VARCHAR(3) f:REAL e:VARCHAR(3) \n1|x|1.0|u\n2|y|1.0|u\n3|w|1.0|u\n3|w|2.5|v\n"
       "3|w|3.0|w\n1|x|1.0|u"},
      {"SHOW R JOIN T ON ( a + n == 4 ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) \n1|x|3|q\n3|w|1|p\n3|w|1|r\n1|x|3|q"},
      {"SHOW R FULL JOIN T ON ( a == n && b == \"w\" ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) \n"
       "1|x|NULL|NULL\n2|y|NULL|NULL\nNULL|z|NULL|NULL\n3|w|3|q\n1|x|NULL|NULL\n"
       "NULL|NULL|1|p\nNULL|NULL|1|r\nNULL|NULL|NULL|s\nNULL|NULL|5|t"},
      {"SHOW R SEMIJOIN T ON ( a == n || d == \"t\" ) ;",
       "a:INTEGER b:VARCHAR(3) \n1|x\n2|y\nNULL|z\n3|w\n1|x"},
      {"SHOW R ANTIJOIN T ON ( a + n == 4 ) ;", "a:INTEGER b:VARCHAR(3) \n2|y\nNULL|z"},
      {"SHOW R SEMIJOIN T ON ( a > n ) ;", "a:INTEGER b:VARCHAR(3) \n2|y\n3|w"},
      // A text key, whose rows the row index groups, then the rest on each pair.
      {"SHOW R LEFT JOIN RENAME ( a2 , b2 ) R ON ( b == b2 && a2 > 1 ) ;",
       "a:INTEGER b:VARCHAR(3) a2:INTEGER b2:VARCHAR(3) \n"
       "1|x|NULL|NULL\n2|y|2|y\nNULL|z|NULL|NULL\n3|w|3|w\n1|x|NULL|NULL"},
      {"SHOW R SEMIJOIN RENAME ( a2 , b2 ) R ON ( b == b2 ) ;",
       "a:INTEGER b:VARCHAR(3) \n1|x\n2|y\nNULL|z\n3|w\n1|x"},
      // A self-join through RENAME.
      {"SHOW R JOIN RENAME ( a2 , b2 ) R ON ( a < a2 ) ;",
       "a:INTEGER b:VARCHAR(3) a2:INTEGER b2:VARCHAR(3) \n"
       "1|x|2|y\n1|x|3|w\n2|y|3|w\n1|x|2|y\n1|x|3|w"},
      {"SHOW R JOIN T ON ( a / ( n - 1 ) > 0 ) ;", "error 1:22: division by zero"},
  });
}

TEST_F(JoinTest, ErrorsNameTheirPlace) {
  // The place in an error depends on what was written. A natural join has no written condition, so
  // a type clash points at the operator, at column 8; with ON it points at the start of the
  // comparison, as at column 20 for a == d. An equality under || is checked as well, although it
  // cannot serve as a join key. An unclosed bracket is reported where ")" was expected and names
  // the place of its "(".
  expectAll({
      {"SHOW R JOIN V ;",
       "error 1:8: JOIN needs comparable types in its equalities, found 'a' of type INTEGER on "
       "the left and 'a' of type VARCHAR(3) on the right; RENAME one"},
      {"SHOW V LEFT JOIN R ;", "error 1:8: LEFT JOIN needs comparable types"},
      {"SHOW R JOIN T ON ( a == d ) ;",
       "error 1:20: JOIN needs comparable types in its equalities, found 'a' of type INTEGER on "
       "the left and 'd' of type VARCHAR(3) on the right"},
      {"SHOW R SEMIJOIN T ON ( d == a || a == 1 ) ;", "error 1:24: SEMIJOIN needs comparable"},
      {"SHOW R SEMIJOIN T ;",
       "error 1:8: SEMIJOIN needs a column name that both sides bear, found none in (a, b) and "
       "(n, d); give the condition with ON"},
      {"SHOW R JOIN S ON ( b == c ) ;",
       "error 1:8: JOIN ON needs different column names on its two sides, found 'a' on both; "
       "RENAME"},
      {"SHOW R ANTIJOIN T ON ( zz == 1 ) ;",
       "error 1:24: expected a column of R or T (a, b, n, d), found 'zz'"},
      {"SHOW R UNION S ON ( a == 1 ) ;", "error 1:16: expected ON only after JOIN"},
      {"SHOW R LEFT S ;", "error 1:13: expected JOIN after LEFT, found 'S'"},
      {"SHOW R FULL ;", "error 1:13: expected JOIN after FULL, found ';'"},
      {"SHOW R LEFT JOIN S SEMIJOIN S ;",
       "error 1:20: expected another LEFT JOIN or the end of the expression, found 'SEMIJOIN'"},
      {"SHOW R JOIN T ON ( a == n ;", "error 1:27: expected ')' to close the '(' at 1:18"},
  });
}

TEST_F(JoinTest, ChainsOfOneJoinNeedNoParentheses) {
  // The first chain reduces R to its rows with keys 1, 3 and 1, and the second step keeps only 3.
  // In the other chain each ON belongs to the join just before it, and the second one may name a,
  // a column that the first join passes on. The row 2|y finds no partner in either step, so it is
  // padded with four NULLs.
  expectAll({
      {"SHOW R SEMIJOIN S SEMIJOIN SELECT ( a > 1 ) S ;", "a:INTEGER b:VARCHAR(3) \n3|w"},
      {"SHOW R LEFT JOIN T ON ( a == n ) LEFT JOIN RENAME ( m , e ) F ON ( a == m ) ;",
       "a:INTEGER b:VARCHAR(3) n:INTEGER d:VARCHAR(3) m:REAL e:VARCHAR(3) \n"
       "1|x|1|p|1.0|u\n1|x|1|r|1.0|u\n2|y|NULL|NULL|NULL|NULL\nNULL|z|NULL|NULL|NULL|NULL\n"
       "3|w|3|q|3.0|w\n1|x|1|p|1.0|u\n1|x|1|r|1.0|u"},
  });
}

TEST_F(JoinTest, ExplainNamesEachJoinAndHowItFindsPartners) {
  // An equality between the sides joined by && is looked up by hash, even beside a comparison such
  // as b < d. Without an equality, a comparison of one column from each side gives the sorted
  // method, and n > a is shown turned round as a < n, left column first. Under || neither part
  // must hold for every match, so all pairs are tested.
  expectAll({
      {"EXPLAIN R LEFT JOIN S ;",
       "LEFT JOIN ON (a) -> (a INTEGER, b VARCHAR(3), c VARCHAR(3))\n"
       "  TABLE R -> (a INTEGER, b VARCHAR(3))\n"
       "  TABLE S -> (a INTEGER, c VARCHAR(3))\n"},
      {"EXPLAIN R SEMIJOIN T ON ( n == a && b < d ) ;",
       "SEMIJOIN ON ( n == a && b < d ) hash (a = n) -> (a INTEGER, b VARCHAR(3))\n"
       "  TABLE R -> (a INTEGER, b VARCHAR(3))\n"
       "  TABLE T -> (n INTEGER, d VARCHAR(3))\n"},
      {"EXPLAIN R FULL JOIN T ON ( n > a && d != \"q\" ) ;",
       "FULL JOIN ON ( n > a && d != \"q\" ) sorted ( a < n ) -> (a INTEGER, b VARCHAR(3), n "
       "INTEGER, d VARCHAR(3))\n"
       "  TABLE R -> (a INTEGER, b VARCHAR(3))\n"
       "  TABLE T -> (n INTEGER, d VARCHAR(3))\n"},
      {"EXPLAIN R ANTIJOIN T ON ( a < n || b < d ) ;",
       "ANTIJOIN ON ( a < n || b < d ) pairs -> (a INTEGER, b VARCHAR(3))\n"
       "  TABLE R -> (a INTEGER, b VARCHAR(3))\n"
       "  TABLE T -> (n INTEGER, d VARCHAR(3))\n"},
      {"EXPLAIN RIGHT JOIN S ;", "error 1:9: expected a table name"},
  });
}

// Enough pairs to fill many blocks of the test of the rest of a condition: every method must
// give the pairs a nested loop gives, in its order, and SEMIJOIN and ANTIJOIN its left rows.
TEST_F(JoinTest, ManyPairsKeepTheOrderOfANestedLoop) {
  // L and M share no column name, which JOIN with ON requires.
  ASSERT_EQ(run("CREATE TABLE L ( x INTEGER , k INTEGER ) ;"), "done");
  ASSERT_EQ(run("CREATE TABLE M ( y INTEGER , j INTEGER ) ;"), "done");
  std::vector<std::vector<std::string>> lefts;
  std::vector<std::vector<std::string>> rights;
  // 300 rows on each side make 90000 pairs. Since k runs over 0 to 6 but j only over 0 to 4, left
  // rows with k = 5 or 6 have no partner under k == j, which gives ANTIJOIN rows to return.
  for (int i = 0; i < 300; ++i) {
    lefts.push_back({std::to_string(i * 37 % 101), std::to_string(i % 7)});
    rights.push_back({std::to_string(i * 53 % 103), std::to_string(i % 5)});
  }
  ASSERT_EQ(session.insertRows("L", lefts).kind, reldb::query::Outcome::Kind::Changed);
  ASSERT_EQ(session.insertRows("M", rights).kind, reldb::query::Outcome::Kind::Changed);
  struct Case {
    const char* condition;
    std::function<bool(int x, int k, int y, int j)> holds;
  };
  // The three conditions call for different methods: an equality with a rest, a comparison with a
  // rest, and an expression over both sides that leaves only pairs. No value is NULL here, so
  // plain C++ logic can stand in for the condition.
  const std::vector<Case> cases = {
      {"k == j && x < y", [](int x, int k, int y, int j) { return k == j && x < y; }},
      {"x > y && j != 2", [](int x, int, int y, int j) { return x > y && j != 2; }},
      {"( x + y ) % 11 == k", [](int x, int k, int y, int) { return (x + y) % 11 == k; }},
  };
  for (const Case& c : cases) {
    std::string joined = "x:INTEGER k:INTEGER y:INTEGER j:INTEGER ";
    std::string semi = "x:INTEGER k:INTEGER ";
    std::string anti = semi;
    for (const auto& l : lefts) {
      // Set once any right row holds for this left row, which then goes to exactly one of semi and
      // anti, and only once whatever the number of its partners.
      bool any = false;
      for (const auto& r : rights) {
        if (!c.holds(std::stoi(l[0]), std::stoi(l[1]), std::stoi(r[0]), std::stoi(r[1]))) continue;
        joined += "\n" + l[0] + "|" + l[1] + "|" + r[0] + "|" + r[1];
        any = true;
      }
      (any ? semi : anti) += "\n" + l[0] + "|" + l[1];
    }
    const std::string on = std::string(" ON ( ") + c.condition + " ) ;";
    EXPECT_EQ(run("SHOW L JOIN M" + on), joined) << c.condition;
    EXPECT_EQ(run("SHOW L SEMIJOIN M" + on), semi) << c.condition;
    EXPECT_EQ(run("SHOW L ANTIJOIN M" + on), anti) << c.condition;
  }
}

// The smallest INTEGER is a key like any other; NULL matches nothing, on either side.
TEST_F(JoinTest, SemijoinsMatchTheExtremeIntegers) {
  for (const char* statement : {
           "CREATE TABLE X ( a INTEGER , b VARCHAR(3) ) ;",
           "INSERT INTO X VALUES ( -9223372036854775808 , min ) ;",
           "INSERT INTO X VALUES ( 9223372036854775807 , max ) ;",
           "INSERT INTO X VALUES ( 0 , 0 ) ;",
           "INSERT INTO X VALUES ( NULL , nul ) ;",
           "INSERT INTO X VALUES ( -9223372036854775808 , mn2 ) ;",
           "CREATE TABLE Y ( a INTEGER ) ;",
       }) {
    ASSERT_EQ(run(statement), "done") << statement;
  }
  const std::string head = "a:INTEGER b:VARCHAR(3) ";
  const std::string all =
      "\n-9223372036854775808|min\n9223372036854775807|max\n0|0\nNULL|nul\n"
      "-9223372036854775808|mn2";
  // Every row of X must come out of exactly one of the two joins, so each step checks both halves.
  // The header is shared because both joins give only the left side's columns.
  const auto expectBoth = [&](const std::string& semi, const std::string& anti) {
    EXPECT_EQ(run("SHOW X SEMIJOIN Y ;"), head + semi);
    EXPECT_EQ(run("SHOW X ANTIJOIN Y ;"), head + anti);
  };
  // Y is still empty here, so even the row with the NULL key belongs to ANTIJOIN.
  expectBoth("", all);
  // From here on both sides hold a NULL key, and nul must stay among the ANTIJOIN rows.
  ASSERT_EQ(run("INSERT INTO Y VALUES ( NULL ) ;"), "done");
  ASSERT_EQ(run("INSERT INTO Y VALUES ( 0 ) ;"), "done");
  expectBoth("\n0|0",
             "\n-9223372036854775808|min\n9223372036854775807|max\nNULL|nul\n"
             "-9223372036854775808|mn2");
  // Added last, so that the check before it has already shown the smallest INTEGER unmatched while
  // Y held a NULL. Now both rows with that key match, and the largest still does not.
  ASSERT_EQ(run("INSERT INTO Y VALUES ( -9223372036854775808 ) ;"), "done");
  expectBoth("\n-9223372036854775808|min\n0|0\n-9223372036854775808|mn2",
             "\n9223372036854775807|max\nNULL|nul");
}

// INTEGER keys with NULLs and long runs of repeats, on both sides, at one thread and at eight
// with blocks of 3 rows, so that the build side is split into parts and each part holds chains:
// every equi-join gives the rows of a nested loop, in its order.
TEST_F(JoinTest, SplitIntegerIndexKeepsEveryChainInOrder) {
  ASSERT_EQ(run("CREATE TABLE L ( x INTEGER , k INTEGER ) ;"), "done");
  ASSERT_EQ(run("CREATE TABLE M ( y INTEGER , k INTEGER ) ;"), "done");
  // Every ninth argument or so gives NULL; the others give (i * 7) % mod - 3, so the keys start at
  // -3 and include negatives. For example, i = 1 with mod 23 gives 4. The left keys reach 19 and
  // the right ones only 13, so keys 14 to 19 find no partner.
  const auto keyOf = [](int i, int mod) {
    return i % 9 == 4 ? std::string("NULL") : std::to_string((i * 7) % mod - 3);
  };
  std::vector<std::vector<std::string>> lefts;
  std::vector<std::vector<std::string>> rights;
  for (int i = 0; i < 180; ++i) lefts.push_back({std::to_string(i), keyOf(i, 23)});
  for (int i = 0; i < 150; ++i) rights.push_back({std::to_string(i), keyOf(i * 5, 17)});
  // The pairs hold pointers, so the rows are not copied. Each row goes in through its own INSERT
  // statement, where the word NULL stands for a null as it does in kTables.
  for (const auto& [table, rows] : {std::pair{"L", &lefts}, std::pair{"M", &rights}}) {
    for (const auto& row : *rows) {
      ASSERT_EQ(run(std::string("INSERT INTO ") + table + " VALUES ( " + row[0] + " , " + row[1] +
                    " ) ;"),
                "done");
    }
  }
  // The join is on k, the only name both sides bear, so k appears once and M adds only y.
  std::string joined = "x:INTEGER k:INTEGER y:INTEGER ";
  std::string leftJoined = joined;
  std::string semi = "x:INTEGER k:INTEGER ";
  std::string anti = semi;
  for (const auto& l : lefts) {
    bool any = false;
    for (const auto& r : rights) {
      // Keys are compared as text, which works because to_string spells each integer in one way.
      // NULL has to be ruled out first, or the two "NULL" strings would count as equal; a NULL on
      // the right alone already differs from any number.
      if (l[1] == "NULL" || l[1] != r[1]) continue;
      const std::string line = "\n" + l[0] + "|" + l[1] + "|" + r[0];
      joined += line;
      leftJoined += line;
      any = true;
    }
    // The padded row is added before the next left row is looked at, so it stands in its left
    // row's place as LEFT JOIN requires.
    if (!any) leftJoined += "\n" + l[0] + "|" + l[1] + "|NULL";
    (any ? semi : anti) += "\n" + l[0] + "|" + l[1];
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SHOW L JOIN M ;", joined},
      {"SHOW L LEFT JOIN M ;", leftJoined},
      {"SHOW L SEMIJOIN M ;", semi},
      {"SHOW L ANTIJOIN M ;", anti},
  };
  // The expected texts are built once and serve both rounds, so the result may not change with the
  // number of threads or the block size.
  for (const int threads : {1, 8}) {
    session.setThreads(threads);
    reldb::parallel::setBlockRows(threads > 1 ? 3 : 0);
    for (const auto& [statement, expected] : cases) {
      // EXPECT_EQ lets the loops run on after a mismatch, so the reset below is still reached.
      EXPECT_EQ(run(statement), expected) << statement << " at " << threads << " threads";
    }
  }
  // The block size is set through a free function and not on the session, so it is put back to 0
  // here to keep blocks of 3 rows from reaching tests that run later in the same process.
  reldb::parallel::setBlockRows(0);
}
