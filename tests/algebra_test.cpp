/*
 * Checks selection, projection, set operators, cross product and join on in-memory tables. Small
 * hand-written tables pin the exact rows, their order, and the names and shapes of the result's
 * columns. Larger or random tables, drawn from fixed seeds so that a failure repeats, are compared
 * with slow references that work on whole rows of text. Conditions are built directly as predicate
 * trees by the helpers at the top, which choose between comparing bytes and comparing numbers.
 */
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Algebra.h"
#include "engine/DBEngine.h"
#include "engine/Execute.h"
#include "engine/Join.h"
#include "engine/Types.h"
#include "tests/support/Tables.h"

using reldb::CompareOp;
using reldb::plan::Predicate;
using reldb::plan::Scalar;
using reldb::plan::ScalarType;
using testing_support::Row;
using testing_support::rows;
using testing_support::shape;
using testing_support::table;

namespace {

using Keys = std::vector<std::pair<std::size_t, std::size_t>>;

// Operands start out as text; asNumber later changes the type of a column operand but leaves its
// kind and position alone.
Scalar col(std::size_t column) {
  Scalar s;
  s.kind = Scalar::Kind::Column;
  s.type = ScalarType::Text;
  s.column = column;
  return s;
}
Scalar lit(std::string text) {
  Scalar s;
  s.kind = Scalar::Kind::Text;
  s.type = ScalarType::Text;
  s.text = std::move(text);
  return s;
}
// The same operand read as a number: an INTEGER column, or an integer literal.
Scalar asNumber(Scalar s) {
  s.type = ScalarType::Integer;
  if (s.kind == Scalar::Kind::Text) {
    s.kind = Scalar::Kind::Integer;
    // The literal must parse as an integer, because the result is dereferenced without a check.
    // Its text stays in the operand beside the number.
    s.integer = *reldb::parseInteger(s.text);
  }
  return s;
}

// The numeric flag and the types of both operands are set together here, so that a predicate never
// mixes a byte comparison with number operands.
Predicate cmp(Scalar left, CompareOp op, Scalar right, bool numeric = false) {
  Predicate p;
  p.kind = Predicate::Kind::Compare;
  p.op = op;
  p.left = numeric ? asNumber(std::move(left)) : std::move(left);
  p.right = numeric ? asNumber(std::move(right)) : std::move(right);
  p.numeric = numeric;
  return p;
}
Predicate num(Scalar left, CompareOp op, Scalar right) {
  return cmp(std::move(left), op, std::move(right), true);
}
Predicate combine(Predicate::Kind kind, std::vector<Predicate> children) {
  Predicate p;
  p.kind = kind;
  p.children = std::move(children);
  return p;
}
Predicate allOf(std::vector<Predicate> c) { return combine(Predicate::Kind::And, std::move(c)); }
Predicate anyOf(std::vector<Predicate> c) { return combine(Predicate::Kind::Or, std::move(c)); }
Predicate negate(Predicate c) { return combine(Predicate::Kind::Not, {std::move(c)}); }

Relation selected(const Relation& t, const Predicate& condition) {
  return reldb::selectRows(t, reldb::matchingRows(t, condition), "P");
}

// n is INTEGER, s is text. Row i's s is "r<i>".
Relation numbers() {
  // The values make the two orders disagree: "10" is above "9" as a number but below it as bytes,
  // since '1' comes before '9'. The 9 stands twice so that an equality has two rows to find.
  Relation t =
      table("N", {"n", "s"},
            {{"10", "r0"}, {"9", "r1"}, {"-3", "r2"}, {"0", "r3"}, {"-10", "r4"}, {"9", "r5"}});
  // The rvalue form moves the columns out and leaves t empty, so the retyped columns go into a
  // fresh table.
  std::vector<Attribute> columns = std::move(t).getAttributes();
  columns[0].setType("INTEGER");
  return Relation("N", std::move(columns));
}

using Rows = std::vector<std::size_t>;

// Quadratic references, on whole rows as getTuple reads them.
bool contains(const Relation& t, const Row& row) {
  for (int i = 0; i < t.rowCount(); ++i) {
    if (t.getTuple(i) == row) return true;
  }
  return false;
}
// Keeps all rows of a, repeats included, and adds a row of b only if out does not hold it yet. As
// out grows, repeats within b collapse too: a, a with c, a, c gives a, a, c.
std::vector<Row> referenceUnion(const Relation& a, const Relation& b) {
  std::vector<Row> out = rows(a);
  for (const Row& row : rows(b)) {
    bool held = false;
    for (const Row& have : out) held = held || have == row;
    if (!held) out.push_back(row);
  }
  return out;
}
// With wanted false this is the difference, with true the intersection. Only membership in b
// counts, not how often a row occurs there: for x, x, y against a single x, the difference is y
// and the intersection x, x.
std::vector<Row> referenceFilter(const Relation& a, const Relation& b, bool wanted) {
  std::vector<Row> out;
  for (const Row& row : rows(a)) {
    if (contains(b, row) == wanted) out.push_back(row);
  }
  return out;
}
std::vector<Row> referenceDistinct(const Relation& a) {
  std::vector<Row> out;
  for (const Row& row : rows(a)) {
    bool held = false;
    for (const Row& have : out) held = held || have == row;
    if (!held) out.push_back(row);
  }
  return out;
}
// Rows come out in the order of a, and for one row of a in the order of b. A joined row is the
// whole left row followed by the right cells that are in no key pair, since those in a pair repeat
// a left cell.
std::vector<Row> referenceJoin(const Relation& a, const Relation& b, const Keys& keys) {
  std::vector<Row> out;
  for (const Row& left : rows(a)) {
    for (const Row& right : rows(b)) {
      bool match = true;
      for (const auto& [i, j] : keys) match = match && left[i] == right[j];
      if (!match) continue;
      Row joined = left;
      for (std::size_t k = 0; k < right.size(); ++k) {
        bool inKey = false;
        for (const auto& key : keys) inKey = inKey || key.second == k;
        if (!inKey) joined.push_back(right[k]);
      }
      out.push_back(joined);
    }
  }
  return out;
}

// Few distinct values, so that rows repeat within and across tables; "a" and "a " and ""
// differ only at their ends.
Relation randomTable(std::mt19937& rng, const std::string& name, std::size_t columns,
                     std::size_t maxRows) {
  // With four values, one column allows only 4 distinct rows, so a table of more than 4 rows must
  // repeat one; three columns allow 64, which leaves many rows without a partner. The row count
  // runs from 0 to maxRows, so empty tables occur as well.
  static const char* const kValues[] = {"", "a", "b", "a "};
  const std::size_t count = rng() % (maxRows + 1);
  std::vector<Row> all(count, Row(columns));
  for (Row& row : all) {
    for (std::string& cell : row) cell = kValues[rng() % 4];
  }
  Row names;
  for (std::size_t c = 0; c < columns; ++c) names.push_back(name + std::to_string(c));
  return table(name, names, all);
}

}  // namespace

// Each condition is checked twice, once by the row numbers found and once by the table gathered
// from them. The shape is compared even when no row matches, so an empty selection must still
// carry the columns of its source.
TEST(Algebra, ConditionsPickTheirRowsInOrder) {
  const Relation t = numbers();
  struct Case {
    const char* what;
    Predicate condition;
    Rows expected;
  };
  // The expected lists are row numbers of numbers(). In the case "not of or inside and", n < 0
  // holds for rows 2 and 4 and s = "r5" for row 5; the negation leaves 0, 1 and 3, and n <= 9 then
  // drops row 0, whose n is 10. In "two columns", 'r' is above every digit and '-' as a byte, so
  // all rows match.
  const std::vector<Case> cases = {
      {"numeric >", num(col(0), CompareOp::Greater, lit("9")), {0}},
      {"bytes >: \"10\" < \"9\"", cmp(col(0), CompareOp::Greater, lit("9")), {}},
      {"bytes <", cmp(col(0), CompareOp::Less, lit("9")), {0, 2, 3, 4}},
      {"numeric negatives", num(col(0), CompareOp::Less, lit("0")), {2, 4}},
      {"numeric ordering of negatives", num(col(0), CompareOp::Less, lit("-3")), {4}},
      {"numeric ==", num(col(0), CompareOp::Equal, lit("9")), {1, 5}},
      {"numeric == reads the literal as a number",
       num(col(0), CompareOp::Equal, lit("+09")),
       {1, 5}},
      {"bytes == does not", cmp(col(0), CompareOp::Equal, lit("+09")), {}},
      {"numeric !=", num(col(0), CompareOp::NotEqual, lit("9")), {0, 2, 3, 4}},
      {"numeric <=", num(col(0), CompareOp::LessEqual, lit("0")), {2, 3, 4}},
      {"numeric >=", num(col(0), CompareOp::GreaterEqual, lit("9")), {0, 1, 5}},
      {"literal on the left", num(lit("0"), CompareOp::Less, col(0)), {0, 1, 5}},
      {"literal on the left, bytes", cmp(lit("r3"), CompareOp::GreaterEqual, col(1)), {0, 1, 2, 3}},
      {"two columns", cmp(col(1), CompareOp::Greater, col(0)), {0, 1, 2, 3, 4, 5}},
      {"two columns, numbers", num(col(0), CompareOp::Equal, col(0)), {0, 1, 2, 3, 4, 5}},
      {"two literals, true", num(lit("10"), CompareOp::Greater, lit("9")), {0, 1, 2, 3, 4, 5}},
      {"two literals, false", cmp(lit("10"), CompareOp::Greater, lit("9")), {}},
      {"extremes",
       num(col(0), CompareOp::Greater, lit("-9223372036854775808")),
       {0, 1, 2, 3, 4, 5}},
      {"and",
       allOf({num(col(0), CompareOp::Greater, lit("-5")),
              cmp(col(1), CompareOp::NotEqual, lit("r1"))}),
       {0, 2, 3, 5}},
      {"or of three",
       anyOf({cmp(col(1), CompareOp::Equal, lit("r4")), cmp(col(1), CompareOp::Equal, lit("r0")),
              num(col(0), CompareOp::Equal, lit("0"))}),
       {0, 3, 4}},
      {"not", negate(num(col(0), CompareOp::Equal, lit("9"))), {0, 2, 3, 4}},
      {"not of or inside and",
       allOf({negate(anyOf({num(col(0), CompareOp::Less, lit("0")),
                            cmp(col(1), CompareOp::Equal, lit("r5"))})),
              num(col(0), CompareOp::LessEqual, lit("9"))}),
       {1, 3}},
      {"double not", negate(negate(cmp(col(1), CompareOp::Equal, lit("r2")))), {2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reldb::matchingRows(t, c.condition), c.expected) << c.what;
    const Relation picked = selected(t, c.condition);
    EXPECT_EQ(picked.getTableName(), "P");
    EXPECT_EQ(shape(picked), shape(t)) << c.what;
    std::vector<Row> expected;
    // Expected rows are read from the source one by one, so they do not depend on the gathering
    // under test.
    for (const std::size_t row : c.expected) expected.push_back(t.getTuple(static_cast<int>(row)));
    EXPECT_EQ(rows(picked), expected) << c.what;
  }
}

TEST(Algebra, ByteComparisonIsUnsignedAndAPrefixComesFirst) {
  // The fourth value starts with byte 0xc3, which is 195 unsigned and so above 'b' at 98; read as
  // a signed char it would be negative and sort before "a". Being a prefix, "a" is below "ab",
  // while "abc" is above it, so only rows 1 and 2 are less than "ab".
  const Relation t = table("T", {"s"}, {{"ab"}, {"a"}, {""}, {"\xc3\xa9"}, {"b"}, {"abc"}});
  EXPECT_EQ(reldb::matchingRows(t, cmp(col(0), CompareOp::Less, lit("ab"))), (Rows{1, 2}));
  EXPECT_EQ(reldb::matchingRows(t, cmp(col(0), CompareOp::Greater, lit("b"))), (Rows{3}));
  EXPECT_EQ(reldb::matchingRows(t, cmp(col(0), CompareOp::Equal, lit(""))), (Rows{2}));
}

// Scans and gathers work in blocks of rows; thousands of rows with many hits, of lengths near
// and equal to the literal's, cross every block boundary.
TEST(Algebra, LongSelectionsAgreeWithARowByRowScan) {
  std::mt19937 rng(20261222);
  std::vector<Row> all;
  for (int i = 0; i < 5000; ++i) {
    // Values are 0 to 3 letters, each a or b, so about 1 row in 4 is empty, 1 in 16 is "ab" and 1
    // in 32 is "bbb": both dense and sparse hits occur. The second column holds the row number,
    // which makes a gathered row that came from the wrong place visible.
    std::string value(rng() % 4, 'a');
    for (char& c : value) c = static_cast<char>('a' + rng() % 2);
    all.push_back({value, std::to_string(i)});
  }
  const Relation t = table("T", {"s", "i"}, all);
  for (const std::string literal : {"ab", "", "bbb"}) {
    for (const CompareOp op : {CompareOp::Equal, CompareOp::NotEqual, CompareOp::Less}) {
      const Predicate condition = cmp(col(0), op, lit(literal));
      Rows expected;
      std::vector<Row> expectedRows;
      for (std::size_t row = 0; row < all.size(); ++row) {
        const std::string& value = all[row][0];
        const bool hit = op == CompareOp::Equal      ? value == literal
                         : op == CompareOp::NotEqual ? value != literal
                                                     : value < literal;
        if (!hit) continue;
        expected.push_back(row);
        expectedRows.push_back(all[row]);
      }
      EXPECT_EQ(reldb::matchingRows(t, condition), expected) << literal;
      EXPECT_EQ(rows(selected(t, condition)), expectedRows) << literal;
    }
  }
}

// Equality compares a cell's bytes as words: under a mask below 8 bytes (a cell near the end
// of the column has fewer than 8 bytes after it), as its first and last 8 up to 16, and the
// middle beyond. Cells of every length around those bounds, the same but for one byte at the
// start, the middle or the end, and the last cell of the column equal to the literal.
TEST(Algebra, TextEqualityAgreesWithARowByRowScanAtEveryLength) {
  std::mt19937 rng(20261225);
  for (const std::size_t length : {0, 1, 5, 7, 8, 9, 15, 16, 17, 24}) {
    std::string literal(length, 'a');
    for (char& c : literal) c = static_cast<char>('a' + rng() % 3);
    std::vector<Row> all;
    for (int i = 0; i < 3000; ++i) {
      std::string value = literal;
      // Half of the rows take a random length from 0 to 25, one past the longest literal. A
      // shorter literal is padded with zero bytes, so some cells begin with the whole literal and
      // differ only in length.
      if (rng() % 2 == 0) value.resize(rng() % 26);
      // Flipping the lowest bit turns 'b' into 'c' and 'a' into the byte just below it, so a cell
      // that kept its length now differs in exactly one byte. For a literal that is not empty,
      // about a quarter of the rows escape both changes and stay equal.
      if (!value.empty() && rng() % 2 == 0) value[rng() % value.size()] ^= 1;
      all.push_back({value, std::to_string(i)});
    }
    all.push_back({literal, "last"});
    const Relation t = table("T", {"s", "i"}, all);
    Rows expected;
    for (std::size_t row = 0; row < all.size(); ++row) {
      if (all[row][0] == literal) expected.push_back(row);
    }
    EXPECT_EQ(reldb::matchingRows(t, cmp(col(0), CompareOp::Equal, lit(literal))), expected)
        << literal;
  }
}

// An INTEGER column that keeps its numbers as words is scanned from them, under each operator,
// the literal on either side.
TEST(Algebra, IntegerComparisonsOverWordsAgreeWithARowByRowScan) {
  std::mt19937_64 rng(20261225);
  std::vector<Row> all;
  std::vector<std::int64_t> values;
  for (int i = 0; i < 3000; ++i) {
    const auto value = static_cast<std::int64_t>(rng() % 41) - 20;
    // Rows 7, 507 and so on up to 2507 hold the smallest 64-bit value. A comparison done by
    // subtracting would overflow there, as 3 cannot be taken from it. The other values lie between
    // -20 and 20.
    values.push_back(i % 500 == 7 ? std::numeric_limits<std::int64_t>::min() : value);
    all.push_back({std::to_string(values.back())});
  }
  std::vector<Attribute> columns = table("T", {"n"}, all).getAttributes();
  columns[0].setType("INTEGER");
  const Relation t = reldb::keepingNumbers(Relation("T", std::move(columns)));
  // Without kept words the comparisons below would not reach the scan this test is about, so it
  // stops here instead of passing for the wrong reason.
  ASSERT_TRUE(t.columns()[0].keepsNumbers());
  using Holds = std::function<bool(std::int64_t, std::int64_t)>;
  const std::vector<std::pair<CompareOp, Holds>> operators = {
      {CompareOp::Equal, std::equal_to<>()},  {CompareOp::NotEqual, std::not_equal_to<>()},
      {CompareOp::Less, std::less<>()},       {CompareOp::LessEqual, std::less_equal<>()},
      {CompareOp::Greater, std::greater<>()}, {CompareOp::GreaterEqual, std::greater_equal<>()}};
  for (const auto& [op, holds] : operators) {
    for (const bool literalFirst : {false, true}) {
      Rows expected;
      for (std::size_t row = 0; row < values.size(); ++row) {
        // The sides swap but the operator stays, so the expected rows change: for Less, value < 3
        // takes the values up to 2, while 3 < value takes those from 4 on.
        const std::int64_t a = literalFirst ? 3 : values[row];
        const std::int64_t b = literalFirst ? values[row] : 3;
        if (holds(a, b)) expected.push_back(row);
      }
      const Predicate condition =
          literalFirst ? num(lit("3"), op, col(0)) : num(col(0), op, lit("3"));
      EXPECT_EQ(reldb::matchingRows(t, condition), expected)
          << static_cast<int>(op) << " " << literalFirst;
    }
  }
}

TEST(Algebra, ProjectAndGatherKeepRowsAndShapes) {
  const Relation t = table("T", {"a", "b", "c"}, {{"1", "x", "p"}, {"1", "x", "q"}});
  // The index list gives the order of the result's columns, so "a" moves from position 0 to 1 and
  // must take its key mark along.
  const Relation p = reldb::project(t, {2, 0}, "P");
  EXPECT_EQ(p.getTableName(), "P");
  EXPECT_EQ(p.getAttributeNames(), (Row{"c", "a"}));
  EXPECT_EQ(rows(p), (std::vector<Row>{{"p", "1"}, {"q", "1"}}));
  EXPECT_TRUE(p.columns()[1].isKey());
  // Equal rows after the projection are both kept.
  EXPECT_EQ(rows(reldb::project(t, {0, 1}, "P")), (std::vector<Row>{{"1", "x"}, {"1", "x"}}));
  EXPECT_EQ(reldb::project(t, {}, "P").getSize(), 0);

  // Row numbers may repeat and need not ascend: 1, 1, 0 gives the second row twice and then the
  // first.
  const Relation g = reldb::gatherRows(t, {1, 1, 0}, "G");
  EXPECT_EQ(shape(g), shape(t));
  EXPECT_EQ(rows(g), (std::vector<Row>{{"1", "x", "q"}, {"1", "x", "q"}, {"1", "x", "p"}}));
  EXPECT_EQ(reldb::gatherRows(t, {}, "G").rowCount(), 0);
}

TEST(Algebra, SetOperatorsKeepOrderAndRepeats) {
  using Table = std::vector<Row>;
  struct Case {
    const char* what;
    Table first, second;
    Table unionRows, minusRows, intersectRows, distinctFirst;
  };
  // In the first case, union keeps both copies of a, 1 from first, then adds c, 3 once and d, 4,
  // while a, 1 from second is already held. Minus and intersect treat the two copies alike, since
  // one match in second decides for both. In the third case both rows of first concatenate to
  // "ab", so an operator that joined cells without marking their ends would take them for one row.
  const std::vector<Case> cases = {
      {"repeats in first are kept, in second collapse",
       {{"a", "1"}, {"b", "2"}, {"a", "1"}},
       {{"c", "3"}, {"a", "1"}, {"c", "3"}, {"d", "4"}},
       {{"a", "1"}, {"b", "2"}, {"a", "1"}, {"c", "3"}, {"d", "4"}},
       {{"b", "2"}},
       {{"a", "1"}, {"a", "1"}},
       {{"a", "1"}, {"b", "2"}}},
      {"rows differ in one cell only",
       {{"a", "1"}, {"a", "2"}},
       {{"a", "2"}, {"b", "1"}},
       {{"a", "1"}, {"a", "2"}, {"b", "1"}},
       {{"a", "1"}},
       {{"a", "2"}},
       {{"a", "1"}, {"a", "2"}}},
      {"cells whose concatenations agree stay apart",
       {{"ab", ""}, {"a", "b"}},
       {{"a", "b"}, {"", "ab"}},
       {{"ab", ""}, {"a", "b"}, {"", "ab"}},
       {{"ab", ""}},
       {{"a", "b"}},
       {{"ab", ""}, {"a", "b"}}},
      {"empty second",
       {{"x", "y"}, {"x", "y"}},
       {},
       {{"x", "y"}, {"x", "y"}},
       {{"x", "y"}, {"x", "y"}},
       {},
       {{"x", "y"}}},
      {"empty first", {}, {{"x", "y"}, {"x", "y"}}, {{"x", "y"}}, {}, {}, {}},
      {"both empty", {}, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The two tables name their columns differently, so rows have to be matched by position, and
    // the result must take its names from first.
    const Relation first = table("F", {"p", "q"}, c.first);
    const Relation second = table("S", {"u", "v"}, c.second);
    const Relation u = reldb::unionRows(first, second, "R");
    EXPECT_EQ(rows(u), c.unionRows) << c.what;
    EXPECT_EQ(shape(u), shape(first)) << c.what;
    EXPECT_EQ(u.getTableName(), "R");
    EXPECT_EQ(rows(reldb::minusRows(first, second, "R")), c.minusRows) << c.what;
    EXPECT_EQ(rows(reldb::intersectRows(first, second, "R")), c.intersectRows) << c.what;
    const Relation d = reldb::distinctRows(first, "R");
    EXPECT_EQ(rows(d), c.distinctFirst) << c.what;
    EXPECT_EQ(shape(d), shape(first)) << c.what;
  }
}

TEST(Algebra, TablesWithoutColumnsGiveEmptyResults) {
  const Relation none("A");
  EXPECT_EQ(reldb::unionRows(none, none, "R").getSize(), 0);
  EXPECT_EQ(reldb::minusRows(none, none, "R").rowCount(), 0);
  EXPECT_EQ(reldb::intersectRows(none, none, "R").rowCount(), 0);
  EXPECT_EQ(reldb::distinctRows(none, "R").rowCount(), 0);
  const Relation t = table("T", {"a"}, {{"1"}, {"2"}});
  // A table without columns counts 0 rows, so the product is empty, yet the columns of t remain.
  const Relation crossed = reldb::crossRows(t, none, "R");
  EXPECT_EQ(crossed.getAttributeNames(), (Row{"a"}));
  EXPECT_EQ(crossed.rowCount(), 0);
}

TEST(Algebra, SetOperatorsAgreeWithQuadraticScans) {
  std::mt19937 rng(20261222);
  const DBEngine engine;
  for (int round = 0; round < 300; ++round) {
    const std::size_t columns = 1 + rng() % 3;
    // Both tables get the same column count and the same names, which leaves the rows as their
    // only difference.
    const Relation first = randomTable(rng, "f", columns, 12);
    const Relation second = randomTable(rng, "f", columns, 12);
    const Relation u = reldb::unionRows(first, second, "R");
    EXPECT_EQ(rows(u), referenceUnion(first, second)) << round;
    // The union is also held against the engine's own setUnion, so the two implementations must
    // agree on order as well as content.
    EXPECT_EQ(rows(u), rows(engine.setUnion(first, second))) << round;
    EXPECT_EQ(rows(reldb::minusRows(first, second, "R")), referenceFilter(first, second, false))
        << round;
    EXPECT_EQ(rows(reldb::intersectRows(first, second, "R")), referenceFilter(first, second, true))
        << round;
    EXPECT_EQ(rows(reldb::distinctRows(first, "R")), referenceDistinct(first)) << round;
  }
}

// With 3 rows in b, result row 3 * i + j pairs row i of a with row j of b: row 4 is 2 with r, s.
TEST(Algebra, CrossIsFirstMajor) {
  const Relation a = table("A", {"x"}, {{"1"}, {"2"}});
  const Relation b = table("B", {"y", "z"}, {{"p", "q"}, {"r", "s"}, {"t", "u"}});
  const Relation c = reldb::crossRows(a, b, "C");
  EXPECT_EQ(c.getTableName(), "C");
  EXPECT_EQ(c.getAttributeNames(), (Row{"x", "y", "z"}));
  EXPECT_EQ(rows(c), (std::vector<Row>{{"1", "p", "q"},
                                       {"1", "r", "s"},
                                       {"1", "t", "u"},
                                       {"2", "p", "q"},
                                       {"2", "r", "s"},
                                       {"2", "t", "u"}}));
  EXPECT_TRUE(c.columns()[1].isKey());
  EXPECT_EQ(reldb::crossRows(table("E", {"x"}, {}), b, "C").rowCount(), 0);
}

TEST(Algebra, JoinOnTwoColumnsKeepsFirstMajorOrderAndSecondsOrder) {
  const Relation people = table(
      "P", {"first", "last", "age"},
      {{"Ann", "Lee", "30"}, {"Bob", "Kim", "41"}, {"Ann", "Kim", "25"}, {"Ann", "Lee", "31"}});
  // Keys in the other column order; the pets' own columns interleave with them.
  const Relation pets = table("Q", {"pet", "surname", "given"},
                              {{"cat", "Lee", "Ann"},
                               {"dog", "Kim", "Ann"},
                               {"eel", "Lee", "Ann"},
                               {"fox", "Kim", "Bob"},
                               {"gnu", "Lee", "Bob"},
                               {"yak", "lee", "Ann"}});
  // The pairs join first to given and last to surname, so of the pets' columns only pet is left to
  // append. Ann Lee matches cat and eel, in the pets' order. The gnu finds nobody: there is a Bob
  // and there is a Lee, but no person is both, so a join that checked one pair alone would keep
  // it. The yak fails because "lee" and "Lee" differ as bytes.
  const Relation j = reldb::joinRows(people, pets, Keys{{0, 2}, {1, 1}}, "J");
  EXPECT_EQ(j.getTableName(), "J");
  EXPECT_EQ(j.getAttributeNames(), (Row{"first", "last", "age", "pet"}));
  EXPECT_EQ(rows(j), (std::vector<Row>{{"Ann", "Lee", "30", "cat"},
                                       {"Ann", "Lee", "30", "eel"},
                                       {"Bob", "Kim", "41", "fox"},
                                       {"Ann", "Kim", "25", "dog"},
                                       {"Ann", "Lee", "31", "cat"},
                                       {"Ann", "Lee", "31", "eel"}}));
  EXPECT_EQ(shape(j)[3], (testing_support::ColumnShape{"pet", "VARCHAR(20)", true}));
}

TEST(Algebra, JoinComparesBytesAndHandlesEmptySides) {
  // "1", "01" and " 1" may all read as the number 1 but are different keys here. The empty text is
  // an ordinary key and matches the empty text on the other side.
  const Relation a = table("A", {"k", "v"}, {{"1", "a"}, {"01", "b"}, {"", "c"}});
  const Relation b = table("B", {"k", "w"}, {{"01", "x"}, {"", "y"}, {" 1", "z"}});
  EXPECT_EQ(rows(reldb::joinRows(a, b, Keys{{0, 0}}, "J")),
            (std::vector<Row>{{"01", "b", "x"}, {"", "c", "y"}}));
  const Relation empty = table("E", {"k", "w"}, {});
  EXPECT_EQ(reldb::joinRows(a, empty, Keys{{0, 0}}, "J").rowCount(), 0);
  // Even without rows the result has its full set of columns: those of the first table, then the
  // second's without its key.
  EXPECT_EQ(reldb::joinRows(empty, a, Keys{{0, 0}}, "J").getAttributeNames(), (Row{"k", "w", "v"}));
}

TEST(Algebra, JoinAgreesWithNestedLoopsOnRandomTables) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const Relation first = randomTable(rng, "f", 1 + rng() % 3, 10);
    const Relation second = randomTable(rng, "s", 1 + rng() % 3, 10);
    Keys keys = {{rng() % first.getSize(), rng() % second.getSize()}};
    if (first.getSize() > 1 && second.getSize() > 1 && rng() % 2 == 0) {
      // Stepping to the next column, wrapping at the end, gives one other than the first pair's
      // whenever there are at least two, so no column stands in two pairs. With 2 columns and a
      // first key at 1, the second lands at 0.
      const std::size_t a = (keys[0].first + 1) % first.getSize();
      const std::size_t b = (keys[0].second + 1) % second.getSize();
      keys.emplace_back(a, b);
    }
    // Comparing the row lists directly checks the order too, so the join must emit its rows just
    // as the nested loops do.
    EXPECT_EQ(rows(reldb::joinRows(first, second, keys, "J")), referenceJoin(first, second, keys))
        << round;
  }
}
