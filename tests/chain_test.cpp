// Chains of binary operators far longer than any nesting, through whole statements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StatementTest.h"

namespace {

// A holds one row of B's two; R and S share a and c, so that a natural join with S again
// matches on both and changes nothing.
constexpr char kTables[] = R"(
CREATE TABLE A ( x INTEGER ) ;
INSERT INTO A VALUES ( 1 ) ;
CREATE TABLE B ( x INTEGER ) ;
INSERT INTO B VALUES ( 1 ) ;
INSERT INTO B VALUES ( 2 ) ;
CREATE TABLE N ( x INTEGER ) ;
INSERT INTO N VALUES ( NULL ) ;
INSERT INTO N VALUES ( 3 ) ;
INSERT INTO N VALUES ( NULL ) ;
CREATE TABLE F ( x REAL ) ;
INSERT INTO F VALUES ( 2.0 ) ;
INSERT INTO F VALUES ( 2.5 ) ;
CREATE TABLE R ( a INTEGER , b VARCHAR(3) ) ;
INSERT INTO R VALUES ( 1 , x ) ;
INSERT INTO R VALUES ( 2 , y ) ;
INSERT INTO R VALUES ( NULL , z ) ;
CREATE TABLE S ( a INTEGER , c VARCHAR(3) ) ;
INSERT INTO S VALUES ( 1 , p ) ;
INSERT INTO S VALUES ( 1 , r ) ;
INSERT INTO S VALUES ( NULL , s ) ;
CREATE TABLE U ( n INTEGER ) ;
INSERT INTO U VALUES ( 1 ) ;
INSERT INTO U VALUES ( 5 ) ;
CREATE TABLE V ( a INTEGER , r REAL ) ;
INSERT INTO V VALUES ( 1 , 0.5 ) ;
INSERT INTO V VALUES ( NULL , 2.5 ) ;
INSERT INTO V VALUES ( -3 , NULL ) ;
INSERT INTO V VALUES ( 1 , -1.25 ) ;
)";

class ChainTest : public testing_support::StatementTest {
 protected:
  ChainTest() : StatementTest(kTables) {}
};

// first, then link repeated times.
std::string chain(std::string first, std::string_view link, std::size_t times) {
  first.reserve(first.size() + link.size() * times);
  for (std::size_t i = 0; i < times; ++i) first += link;
  return first;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  return lines;
}

// Each chain repeats an operand that cannot change the result again, so its result is the
// short form's.
TEST_F(ChainTest, AChainOfAnyLengthGivesWhatItsShortFormGives) {
  struct Case {
    const char* first;
    const char* link;
    std::size_t times;
  };
  for (const Case& c : std::vector<Case>{{"B", " UNION A", 100000},
                                         {"B", " ∪ A", 20000},
                                         {"B", " UNION N UNION A", 5000},
                                         {"A", " UNION F", 5000},
                                         {"B", " MINUS A", 5000},
                                         {"B", " INTERSECT B", 5000},
                                         {"R", " JOIN S", 3000},
                                         {"R", " LEFT JOIN S", 3000},
                                         {"R", " RIGHT JOIN S", 3000},
                                         {"R", " SEMIJOIN U ON ( a == n )", 3000},
                                         {"R", " ANTIJOIN S", 3000},
                                         {"( R JOIN S )", " DIVIDE PROJECT ( c ) S", 1}}) {
    const std::string shortForm = run(chain(std::string("SHOW ") + c.first, c.link, 1) + " ;");
    EXPECT_FALSE(shortForm.starts_with("error")) << c.link << ": " << shortForm;
    EXPECT_EQ(run(chain(std::string("SHOW ") + c.first, c.link, c.times) + " ;"), shortForm)
        << c.link;
  }
  // A UNION after a UNION adds to its result in place: rows come in the order they first
  // appear, each once, also when the operands repeat each other.
  std::string distinct = "SHOW PROJECT ( 0 AS v ) A";
  std::string expected = "v:INTEGER \n0";
  for (int i = 1; i < 30000; ++i) {
    distinct += " UNION PROJECT ( " + std::to_string(i % 700) + " AS v ) A";
    if (i < 700) expected += "\n" + std::to_string(i);
  }
  EXPECT_EQ(run(distinct + " UNION PROJECT ( x AS v ) N ;"), expected + "\nNULL");
  // Chains inside chains, and a chain that one stores and inserts.
  const std::string inner = "( " + chain("B", " UNION A", 3000) + " )";
  EXPECT_EQ(run("SHOW " + chain(inner, " MINUS A", 3000) + " ;"), run("SHOW B MINUS A ;"));
  EXPECT_EQ(run("SHOW A UNION " + chain("( B", " MINUS A", 3000) + " ) ;"),
            run("SHOW A UNION ( B MINUS A ) ;"));
  EXPECT_EQ(run(chain("C <- B", " UNION A", 50000) + " ;"), "done");
  EXPECT_EQ(run("INSERT INTO C VALUES FROM RELATION " + chain("A", " UNION A", 50000) + " ;"),
            "done");
  EXPECT_EQ(run("D <- B UNION A ;"), "done");
  EXPECT_EQ(run("INSERT INTO D VALUES FROM RELATION A UNION A ;"), "done");
  EXPECT_EQ(run("SHOW C ;"), run("SHOW D ;"));
  // An error deep in a chain stands at its own operator.
  EXPECT_TRUE(run(chain("SHOW A", " UNION A", 5000) + " UNION R ;")
                  .starts_with("error 1:" + std::to_string(6 + 5000 * 8 + 2) + ": UNION needs"));
}

// EXPLAIN prints a long chain as it prints a short one, each operator one level deeper and
// its right operand beneath its left one; EXPLAIN ANALYZE puts each node's figures on its own
// line, and EXPLAIN SQL defines the queries in the same order.
TEST_F(ChainTest, ExplainPrintsALongChainAsItPrintsAShortOne) {
  constexpr std::size_t kLength = 2000;
  const std::vector<std::string> shortLines = linesOf(run("EXPLAIN B UNION A ;"));
  ASSERT_EQ(shortLines.size(), 3u);
  const std::string unionLine = shortLines[0];
  const std::string scanB = shortLines[1].substr(2);
  const std::string scanA = shortLines[2].substr(2);
  ASSERT_EQ(scanA.substr(0, 7), "TABLE A");
  std::string expected;
  const auto indented = [](std::size_t depth, const std::string& line) {
    return std::string(2 * depth, ' ') + line + "\n";
  };
  for (std::size_t depth = 0; depth < kLength; ++depth) expected += indented(depth, unionLine);
  expected += indented(kLength, scanB);
  for (std::size_t depth = kLength; depth > 0; --depth) expected += indented(depth, scanA);
  const std::string statement = chain("B", " UNION A", kLength) + " ;";
  EXPECT_EQ(run("EXPLAIN " + statement), expected);

  // Every operator of the chain has B's two rows, every scan of A its one.
  const std::vector<std::string> analyzed = linesOf(run("EXPLAIN ANALYZE " + statement));
  const std::vector<std::string> plain = linesOf(expected);
  ASSERT_EQ(analyzed.size(), plain.size());
  for (std::size_t i = 0; i < analyzed.size(); ++i) {
    const std::string figures = i <= kLength ? " rows=2 time=" : " rows=1 time=";
    ASSERT_TRUE(analyzed[i].starts_with(plain[i] + figures)) << i << ": " << analyzed[i];
  }

  // One more operator defines two more queries after all of the shorter chain's.
  const auto definitions = [&](std::size_t length) {
    const std::string sql = run("EXPLAIN SQL " + chain("B", " UNION A", length) + " ;");
    return sql.substr(0, sql.rfind("\nSELECT "));
  };
  const std::string longer = definitions(kLength + 1);
  const std::string shorter = definitions(kLength);
  EXPECT_TRUE(longer.starts_with(shorter + ",\n  q" + std::to_string(2 * kLength + 2) + " AS ("));
  EXPECT_NE(longer.find(",\n  q" + std::to_string(2 * kLength + 3) + " AS ("), std::string::npos);
  EXPECT_EQ(longer.find(",\n  q" + std::to_string(2 * kLength + 4) + " AS ("), std::string::npos);
}

// A value is a chain of arithmetic of any length too: each long form adds or multiplies what
// cannot change the result again, or what its short form adds at once.
TEST_F(ChainTest, AnArithmeticChainOfAnyLengthGivesWhatItsShortFormGives) {
  constexpr std::size_t kLength = 100000;
  const std::string ones = chain("a", " + 1", kLength);
  const std::string n = std::to_string(kLength);
  struct Case {
    std::string longForm;
    std::string shortForm;
  };
  const std::vector<Case> cases = {
      {"SHOW PROJECT ( " + ones + " AS v ) V ;", "SHOW PROJECT ( a + " + n + " AS v ) V ;"},
      {"SHOW PROJECT ( " + chain("a", " + 2 - 1 * 1", kLength / 2) + " AS v ) V ;",
       "SHOW PROJECT ( a + " + std::to_string(kLength / 2) + " AS v ) V ;"},
      {"SHOW PROJECT ( " + chain("r", " * 1 - 0.5 + 0.5", kLength / 3) + " AS v , " +
           chain("a", " * 1", kLength) + " AS w ) V ;",
       "SHOW PROJECT ( r AS v , a AS w ) V ;"},
      {"SHOW PROJECT ( a + " + chain("0", " * 2", kLength) + " AS v ) V ;",
       "SHOW PROJECT ( a + 0 AS v ) V ;"},
      {"SHOW PROJECT ( - ( " + ones + " ) * 2 AS v ) V ;",
       "SHOW PROJECT ( - ( a + " + n + " ) * 2 AS v ) V ;"},
      {"SHOW PROJECT ( " + chain("a * 8", " / 2 % 1000", 3) + chain("", " - 0", kLength) +
           " AS v ) V ;",
       "SHOW PROJECT ( a AS v ) V ;"},
      {"SHOW SELECT ( " + ones + " == " + std::to_string(kLength + 1) + " ) V ;",
       "SHOW SELECT ( a == 1 ) V ;"},
      {"SHOW SELECT ( " + chain("a > 0", " && r > -2", kLength / 10) + " ) V ;",
       "SHOW SELECT ( a > 0 && r > -2 ) V ;"},
      {"SHOW SELECT ( " + chain("a == 7", " || a == 7", kLength / 10) + " || " + ones +
           " > 0 ) V ;",
       "SHOW SELECT ( a + " + n + " > 0 ) V ;"},
      {"SHOW GROUP ( a ) ( SUM ( " + ones + " ) AS s , MAX ( " + chain("r", " - 1", kLength) +
           " ) AS m ) V ;",
       "SHOW GROUP ( a ) ( SUM ( a + " + n + " ) AS s , MAX ( r - " + n + " ) AS m ) V ;"},
      {"SHOW R JOIN U ON ( " + chain("a", " + 1 - 1", kLength / 2) + " + 4 == n ) ;",
       "SHOW R JOIN U ON ( a + 4 == n ) ;"},
  };
  for (const Case& c : cases) {
    const std::string expected = run(c.shortForm);
    EXPECT_FALSE(expected.starts_with("error")) << c.shortForm << ": " << expected;
    EXPECT_EQ(run(c.longForm), expected) << c.shortForm;
  }

  // UPDATE sets a long chain's value, and chooses its rows by one.
  ASSERT_EQ(run("W1 <- V ;"), "done");
  ASSERT_EQ(run("W2 <- V ;"), "done");
  EXPECT_EQ(run("UPDATE W1 SET a = " + ones + " , r = " + chain("r", " + 0.5", 4) +
                chain("", " * 1", kLength) + " WHERE " + chain("a", " - 1", kLength) + " < 0 ;"),
            "done");
  EXPECT_EQ(run("UPDATE W2 SET a = a + " + n + " , r = r + 2 WHERE a < " + n + " ;"), "done");
  EXPECT_EQ(run("SHOW W1 ;"), run("SHOW W2 ;"));
  EXPECT_NE(run("SHOW W1 ;"), run("SHOW V ;"));
}

// An error deep in a chain stands at its own operator, with the text of what it computes.
TEST_F(ChainTest, AnErrorDeepInAnArithmeticChainStandsAtItsOwnOperator) {
  constexpr std::size_t kLength = 50000;
  // "SHOW PROJECT ( x" is 16 columns, each " + 1" 4 more, then " + " and the number.
  const std::string head = chain("SHOW PROJECT ( x", " + 1", kLength);
  const std::string label =
      chain("", "( ", kLength) + "x" + chain("", " + 1 )", kLength) + " + 9223372036854775807";
  EXPECT_EQ(
      run(head + " + 9223372036854775807" + chain("", " - 1", kLength) + " AS v ) A ;"),
      "error 1:" + std::to_string(16 + kLength * 4 + 2) + ": integer overflow in '" + label + "'");
  EXPECT_EQ(
      run(head + " + 1 * 2 / 0" + chain("", " + 1", kLength) + " AS v ) A ;"),
      "error 1:" + std::to_string(16 + kLength * 4 + 10) + ": division by zero in '( 1 * 2 ) / 0'");
  // The binder's errors, in the order it meets them: the first operand that is text.
  EXPECT_EQ(run(head + " + \"t\" + b AS v ) A ;"),
            "error 1:" + std::to_string(16 + kLength * 4 + 4) +
                ": expected a number as an operand of '+', found the text '\"t\"'");
  EXPECT_TRUE(run(head + " + b + \"t\" AS v ) A ;")
                  .starts_with("error 1:" + std::to_string(16 + kLength * 4 + 4) +
                               ": expected a column of A (x)"));

  // Parentheses still nest at most 200 deep, and the error stands at the '(' too many however
  // long the chain before it.
  const auto nestingError = [&](const std::string& before) {
    return run("SHOW PROJECT ( " + before + chain("", "( ", 200) + "x" + chain("", " )", 200) +
               " AS v ) A ;");
  };
  const std::string shortError = nestingError("x + ");
  ASSERT_TRUE(shortError.starts_with("error 1:")) << shortError;
  const std::size_t column = std::stoul(shortError.substr(8));
  const std::string longError = nestingError(chain("x", " + 1", kLength) + " + ");
  EXPECT_EQ(longError, "error 1:" + std::to_string(column + kLength * 4) +
                           shortError.substr(shortError.find(':', 8)));
  EXPECT_NE(longError.find("expected at most 200 levels of nested parentheses"), std::string::npos);
}

// EXPLAIN shows a long chain's value as written, and EXPLAIN SQL translates it whole.
TEST_F(ChainTest, ExplainShowsALongArithmeticChainWhole) {
  constexpr std::size_t kLength = 100000;
  const std::string value = chain("x", " + 1", kLength);
  const std::string shown =
      chain("", "( ", kLength - 1) + "x + 1" + chain("", " ) + 1", kLength - 1);
  const std::vector<std::string> lines = linesOf(run("EXPLAIN PROJECT ( " + value + " AS v ) A ;"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PROJECT ( " + shown + " AS v ) -> (v INTEGER)");
  EXPECT_EQ(lines[1], linesOf(run("EXPLAIN PROJECT ( x + 1 AS v ) A ;"))[1]);

  // The short form's SQL, with its one operator's text in place of the chain's.
  const std::string one = "(t.c1 + CAST(1 AS bigint))";
  std::string expected = run("EXPLAIN SQL PROJECT ( x + 1 AS v ) A ;");
  const std::size_t at = expected.find(one);
  ASSERT_NE(at, std::string::npos) << expected;
  expected.replace(at, one.size(),
                   chain("", "(", kLength) + "t.c1" + chain("", " + CAST(1 AS bigint))", kLength));
  EXPECT_EQ(run("EXPLAIN SQL PROJECT ( " + value + " AS v ) A ;"), expected);
}

}  // namespace
