// The symbols that stand for keywords and operators, through whole statements.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/StatementTest.h"

namespace {

// R holds ( 2 , y ) twice, so that DISTINCT has a row to drop and other results show whether
// duplicates stay. R2 has R's columns, as the set operators need. S has just R's column a, so R
// DIVIDE S leaves b. T shares no column name with R, which keeps the columns of R CROSS T apart.
constexpr char kTables[] = R"(
CREATE TABLE R ( a INTEGER , b VARCHAR(3) ) ;
INSERT INTO R VALUES ( 1 , x ) ;
INSERT INTO R VALUES ( 2 , y ) ;
INSERT INTO R VALUES ( 3 , x ) ;
INSERT INTO R VALUES ( 2 , y ) ;
INSERT INTO R VALUES ( 0 , z ) ;
CREATE TABLE R2 ( a INTEGER , b VARCHAR(3) ) ;
INSERT INTO R2 VALUES ( 2 , y ) ;
INSERT INTO R2 VALUES ( 5 , w ) ;
CREATE TABLE S ( a INTEGER ) ;
INSERT INTO S VALUES ( 2 ) ;
CREATE TABLE T ( c INTEGER ) ;
INSERT INTO T VALUES ( 7 ) ;
INSERT INTO T VALUES ( 8 ) ;
)";

class SymbolsTest : public testing_support::StatementTest {
 protected:
  // The base class runs the script and reports each statement that fails, so broken tables show
  // before a test's own statements do.
  SymbolsTest() : StatementTest(kTables) {}
};

// One statement in two spellings. The two names at the end are set together or not at all: the
// loop tests symbol alone and then builds a string from keyword, which must not be null.
struct Spelling {
  const char* symbols;
  const char* keywords;
  // The symbol and the keyword an error names when the keyword spelling fails, or null.
  const char* symbol = nullptr;
  const char* keyword = nullptr;
};

}  // namespace

// Each symbol gives what its keyword or operator gives, with blanks or glued to its
// neighbours. Where the keyword spelling fails, the symbol spelling fails alike, naming the
// symbol.
TEST_F(SymbolsTest, ReadAsTheKeywordsTheyStandFor) {
  // The glued forms check where a name begins and ends: in δR and R∪R2 no blank parts the symbol
  // from the letters beside it.
  const Spelling spellings[] = {
      {"SHOW σ ( a > 1 ) R ;", "SHOW SELECT ( a > 1 ) R ;"},
      {"SHOW σ(a>1)R;", "SHOW SELECT ( a > 1 ) R ;"},
      {"SHOW π ( b ) R ;", "SHOW PROJECT ( b ) R ;"},
      {"SHOW ρ ( x , y ) R ;", "SHOW RENAME ( x , y ) R ;"},
      {"SHOW δ R ;", "SHOW DISTINCT R ;"},
      {"SHOW δR ;", "SHOW DISTINCT R ;"},
      {"SHOW γ ( b ) ( COUNT ( * ) AS n ) R ;", "SHOW GROUP ( b ) ( COUNT ( * ) AS n ) R ;"},
      {"SHOW τ ( a DESC ) R ;", "SHOW SORT ( a DESC ) R ;"},
      {"SHOW R ∪ R2 ;", "SHOW R UNION R2 ;"},
      {"SHOW R∪R2;", "SHOW R UNION R2 ;"},
      {"SHOW R − R2 ;", "SHOW R MINUS R2 ;"},
      {"SHOW R−R2 ;", "SHOW R MINUS R2 ;"},
      {"SHOW R ∩ R2 ;", "SHOW R INTERSECT R2 ;"},
      {"SHOW R × T ;", "SHOW R CROSS T ;"},
      {"SHOW R×T ;", "SHOW R CROSS T ;"},
      {"SHOW R ⋈ S ;", "SHOW R JOIN S ;"},
      {"SHOW R ÷ S ;", "SHOW R DIVIDE S ;"},
      {"SHOW R÷S ;", "SHOW R DIVIDE S ;"},
      {"SHOW R ⟕ S ;", "SHOW R LEFT JOIN S ;", "⟕", "LEFT"},
      {"SHOW R ⟖ S ;", "SHOW R RIGHT JOIN S ;", "⟖", "RIGHT"},
      {"SHOW R ⟗ S ;", "SHOW R FULL JOIN S ;", "⟗", "FULL"},
      {"SHOW R ⋉ S ;", "SHOW R SEMIJOIN S ;", "⋉", "SEMIJOIN"},
      {"SHOW R ▷ S ;", "SHOW R ANTIJOIN S ;", "▷", "ANTIJOIN"},
      {"SHOW σ ( a ≥ 2 ∧ b ≠ \"x\" ) R ;", "SHOW SELECT ( a >= 2 && b != \"x\" ) R ;"},
      {"SHOW σ ( a ≤ 1 ∨ ¬ ( b ≠ \"y\" ) ) R ;", "SHOW SELECT ( a <= 1 || ! ( b != \"y\" ) ) R ;"},
      {"SHOW σ(a≤1∨¬(b≠\"y\"))R;", "SHOW SELECT ( a <= 1 || ! ( b != \"y\" ) ) R ;"},
      {"SHOW π(b)σ(a≥2)R∪π(b)R2;",
       "SHOW PROJECT ( b ) SELECT ( a >= 2 ) R UNION PROJECT ( b ) R2 ;"},
      {"EXPLAIN δ ( R ÷ S ) ;", "EXPLAIN DISTINCT ( R DIVIDE S ) ;"},
  };
  for (const Spelling& spelling : spellings) {
    // The keyword spelling supplies the expected text, so this test shows that the two spellings
    // agree, not that the result itself is right.
    std::string expected = run(spelling.keywords);
    if (spelling.symbol) {
      const std::string found = "'" + std::string(spelling.keyword) + "'";
      // An error that names 'LEFT' is expected to name '⟕' in the other spelling. The quotes
      // belong to the search, so an unquoted LEFT elsewhere in the message stays; if the quoted
      // word is absent, as in a result of rows, nothing changes.
      if (const auto at = expected.find(found); at != std::string::npos) {
        expected.replace(at, found.size(), "'" + std::string(spelling.symbol) + "'");
      }
    } else {
      // Two equal errors would pass the comparison below, so a statement with no symbol to replace
      // must succeed.
      EXPECT_FALSE(expected.starts_with("error")) << spelling.keywords << ": " << expected;
    }
    EXPECT_EQ(run(spelling.symbols), expected) << spelling.symbols;
  }
}

TEST_F(SymbolsTest, StoreAndLiterals) {
  // The cases share one session and depend on their order: U and V are stored by one case and
  // shown by the next, and the last case reads the two rows inserted before it. U keeps both rows
  // ( 2 , y ). S holds just 2, so R÷S gives the b values found with a = 2, which is y, once. The
  // blank before each first line end comes from renderedWithNulls, which puts one after every
  // column.
  expectAll({
      {"U ← σ ( a > 1 ) R ;", "done"},
      {"SHOW U ;", "a:INTEGER b:VARCHAR(3) \n2|y\n3|x\n2|y"},
      {"V←R÷S;", "done"},
      {"SHOW V ;", "b:VARCHAR(3) \ny"},
      // In a value list a symbol is the text as written; quoted, it is text anyway.
      {"INSERT INTO R VALUES ( 9 , ÷ ) ;", "done"},
      {"INSERT INTO R VALUES ( 10 , \"σ\" ) ;", "done"},
      {"SHOW π ( b ) σ ( a ≥ 9 ) R ;", "b:VARCHAR(3) \n÷\nσ"},
  });
}

// Columns count characters, so that a place after a symbol points at its token.
TEST_F(SymbolsTest, ErrorsNameTheSymbolAtItsCharacterColumn) {
  // In the first case σ is character 6 and Nope starts at character 12; counted in bytes it would
  // be 13, since σ takes two. Columns start again on each line, so Nope after two blanks, R and ∪
  // is at 2:7. ∪ and UNION are one operator and chain without parentheses, while ∪ followed by −
  // is refused. In that chain R's own duplicate stays, and ( 5 , w ) is the one row added.
  expectAll({
      {"SHOW σ(a>1)Nope ;", "error 1:12: expected the name of a table in memory, found 'Nope'"},
      {"SHOW σ(zz>1)R ;", "error 1:8: expected a column of R (a, b)"},
      {"SHOW σ ( a ≥ 1 )\n  R ∪ Nope ;", "error 2:7: expected the name of a table in memory"},
      {"SHOW π(b)R ∪ T ;", "error 1:12: ∪ needs the same column names in the same order"},
      {"SHOW R ÷ R ;", "error 1:8: ÷ needs a dividend with columns that the divisor lacks"},
      {"SHOW R ∪ R2 − R2 ;",
       "error 1:13: expected another ∪ or the end of the expression, found '−'; different "
       "operators need parentheses, as in ( R ∪ S ) − T"},
      {"SHOW R ∪ R2 UNION R ;", "a:INTEGER b:VARCHAR(3) \n1|x\n2|y\n3|x\n2|y\n0|z\n5|w"},
      {"SHOW R ⋈ ;", "error 1:10: expected a table name, SELECT"},
      {"SHOW σ ( a ≤ ) R ;", "error 1:14: expected a column name, a number or a quoted literal"},
      {"SHOW σ ( ≠ 1 ) R ;",
       "error 1:10: expected a column name, a number or a quoted literal, found '≠'"},
      {"SHOW ∪ R ;",
       "error 1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT or "
       "'(', found '∪', which is a keyword"},
      {"σ ( a > 1 ) R ;", "error 1:1: unknown statement 'σ'"},
      {"SHOW π ( zz ) R ;", "error 1:10: expected a column of R (a, b) in π, found 'zz'"},
      {"SHOW τ(zz)R ;", "error 1:8: expected a column of R (a, b) in τ, found 'zz'"},
      {"SHOW γ ( b , b ) ( COUNT ( * ) AS n ) R ;", "error 1:14: expected each column once in γ"},
      {"SHOW ρ ( x ) R ;", "error 1:6: expected 2 names in ρ, one for each column of R"},
      {"SHOW π ( σ ) R ;", "error 1:10: expected a column name, found 'σ', which is a keyword"},
      {"CREATE TABLE Q ( a VARCHAR(σ) ) ;",
       "error 1:20: expected a column type, INTEGER, REAL or VARCHAR(n) with 1 <= n <= "
       "2147483647, found 'VARCHAR(σ)'"},
      {"SHOW σ ( b == \"é\" ) Nope ;", "error 1:21: expected the name of a table in memory"},
  });
}

// A character beyond ASCII that no symbol or name holds, or bytes that are not UTF-8, are
// named as such where the statement expects something else.
TEST_F(SymbolsTest, UnknownCharactersAndBadBytesAreNamed) {
  // ⩽ looks like ≤ but is another character, so it is no comparison. The bytes \xe2\x88 begin a
  // three-byte character, and a blank stands where its last byte belongs.
  expectAll({
      {"SHOW R → R2 ;",
       "error 1:8: expected ';' at the end of the statement, or an operator (UNION, MINUS, "
       "INTERSECT, CROSS, JOIN, LEFT JOIN, RIGHT JOIN, FULL JOIN, SEMIJOIN, ANTIJOIN or DIVIDE), "
       "found '→'; '→' (U+2192) is not a symbol of the "
       "language"},
      {"SHOW σ ( a ⩽ 1 ) R ;",
       "error 1:12: expected a comparison operator (==, =, !=, <, <=, >, >=), found '⩽'; '⩽' "
       "(U+2A7D) is not a symbol of the language"},
      {"SHOW R \xe2\x88 R2 ;",
       "error 1:8: expected ';' at the end of the statement, or an operator (UNION, MINUS, "
       "INTERSECT, CROSS, JOIN, LEFT JOIN, RIGHT JOIN, FULL JOIN, SEMIJOIN, ANTIJOIN or DIVIDE), "
       "found '\xe2\x88'; it starts with a byte that is not "
       "valid UTF-8"},
      // A name of letters beyond ASCII stays a name.
      {"SHOW σ ( a > 1 ) naïve ;",
       "error 1:18: expected the name of a table in memory, found "
       "'naïve'"},
  });
}

// A statement after one with symbols on the same line is placed by characters too.
TEST_F(SymbolsTest, LaterStatementsOnALineArePlacedByCharacters) {
  // The second SHOW starts at character 16, R is at 21, ∪ at 22 and Nope at 23. In bytes Nope
  // would be at 26, as σ takes one byte more than a character and ∪ two.
  const auto outcomes = session.run("SHOW σ(a>1)R ; SHOW R∪Nope ;");
  // This stops the test before outcomes[1] is read from a shorter list.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].error.where, (reldb::query::Location{1, 23})) << outcomes[1].error.message;
}
