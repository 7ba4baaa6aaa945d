// The SQL that EXPLAIN SQL prints: how each operator keeps the language's order and NULL rules,
// and that names and values reach the text only quoted or as parameters. The rows this SQL
// gives on a server are compared with memory by postgres_differential.
#include <string>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "engine/SqlTranslation.h"
#include "query/Session.h"

namespace {

using reldb::query::Outcome;

class SqlTranslation : public ::testing::Test {
 protected:
  void SetUp() override {
    // S and T share the column k, so joins between them match on it. U pairs a REAL with an
    // INTEGER for comparisons of mixed types.
    for (const char* statement :
         {"CREATE TABLE S ( k VARCHAR(5) , v INTEGER ) ;", "CREATE TABLE T ( k VARCHAR(5) ) ;",
          "CREATE TABLE U ( w REAL , v INTEGER ) ;"}) {
      ASSERT_EQ(session_.execute(statement).kind, Outcome::Kind::Done) << statement;
    }
  }

  std::string sql(const std::string& expression) {
    const Outcome outcome = session_.execute("EXPLAIN SQL " + expression + " ;");
    // EXPECT rather than ASSERT, since ASSERT returns without a value and needs a void function;
    // after a failure the caller still gets the text.
    EXPECT_EQ(outcome.kind, Outcome::Kind::Text) << expression << ": " << outcome.error.message;
    return outcome.text;
  }

  // Declared before session_, which is constructed from it and destroyed first.
  DBEngine engine_;
  reldb::query::Session session_{engine_};
};

TEST_F(SqlTranslation, EachOperatorKeepsOrderAndNullRules) {
  // Columns appear by position, so v of S is c2, and the sort ends in t.o to settle ties by input
  // order. MINUS needs IS NOT DISTINCT FROM because two nulls count as the same row there, while
  // the join's plain = never matches nulls.
  const struct {
    const char* expression;
    const char* fragment;
  } kCases[] = {
      {"S", "ctid AS o FROM \"S\""},
      {"SORT ( v DESC , k ) S",
       "ORDER BY t.c2 DESC NULLS LAST, t.c1 COLLATE \"C\" ASC NULLS FIRST, t.o"},
      {"DISTINCT S", "PARTITION BY u.c1, u.c2 ORDER BY u.o) AS k"},
      {"GROUP ( k ) ( COUNT ( * ) AS n ) S", "min(t.o) AS o FROM q1 AS t GROUP BY t.c1"},
      {"GROUP ( ) ( SUM ( w ) AS s ) U", "float8send(abs(t.c1))"},
      {"LIMIT ( 2 , 1 ) S", "ORDER BY t.o LIMIT 2 OFFSET 1"},
      {"( PROJECT ( k ) S ) UNION T", "ORDER BY t.s, t.lo, t.ro"},
      {"( PROJECT ( k ) S ) MINUS T",
       "NOT EXISTS (SELECT 1 FROM q3 AS r WHERE l.c1 IS NOT DISTINCT FROM r.c1)"},
      {"S JOIN T", "ORDER BY l.o, r.o) AS o FROM q1 AS l JOIN q2 AS r ON l.c1 = r.c1"},
      {"S FULL JOIN T", "UNION ALL"},
      {"S RIGHT JOIN T", "CASE WHEN l.o IS NULL THEN CAST(r.c1 AS text) ELSE l.c1 END"},
      {"S SEMIJOIN T", "WHERE EXISTS"},
      {"SELECT ( v < w ) U", "CAST(trunc(t.c1) AS bigint)"},
      {"S DIVIDE T", "WHERE NOT EXISTS (SELECT 1 FROM q2 AS s WHERE NOT EXISTS"},
  };
  for (const auto& c : kCases) {
    // Only a fragment is matched, so the SQL around it may change freely. The streamed second
    // translation runs only on failure.
    EXPECT_NE(sql(c.expression).find(c.fragment), std::string::npos) << c.expression << "\n"
                                                                     << sql(c.expression);
  }
}

TEST(SqlQuoting, NamesAndShownValuesAreQuoted) {
  // Each form doubles its own quote character only. A newline switches the literal to the E form,
  // where a backslash is an escape and must be doubled, while in the plain form it stands alone.
  const struct {
    const char* text;
    const char* identifier;
    const char* literal;
  } kCases[] = {
      {"plain", "\"plain\"", "'plain'"},
      {"a\"b", "\"a\"\"b\"", "'a\"b'"},
      {"it's", "\"it's\"", "'it''s'"},
      {"back\\slash", "\"back\\slash\"", "'back\\slash'"},
      {"line\nend\\", "\"line\nend\\\"", "E'line\\x0aend\\\\'"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(reldb::quotedIdentifier(c.text), c.identifier);
    EXPECT_EQ(reldb::quotedLiteral(c.text), c.literal);
  }
}

TEST_F(SqlTranslation, ValuesAreParametersNeverText) {
  const char* const kValues[] = {
      "x'); DROP TABLE S; --", "a\" OR 1=1 --", "/* c */", "\\\\'", "\xff\xfe", "\x01"};
  for (const char* value : kValues) {
    std::string literal = "\"";
    for (const char* p = value; *p; ++p) {
      // Escapes the value for the query language's own string syntax, so the parser gives back the
      // original bytes: a" becomes a\" here.
      if (*p == '"' || *p == '\\') literal += '\\';
      literal += *p;
    }
    literal += "\"";
    // The value is used twice, which must give $1 and $2 and no third parameter.
    const std::string text = sql("SELECT ( k == " + literal + " || k < " + literal + " ) S");
    // Keeps the text up to its first semicolon at a line end, so what follows the query is not
    // searched. Without such an end, npos + 1 wraps to 0, the query is empty and the $1 check
    // fails.
    const std::string query = text.substr(0, text.find(";\n") + 1);
    EXPECT_EQ(query.find(value), std::string::npos) << text;
    EXPECT_NE(query.find("CAST($1 AS text)"), std::string::npos) << text;
    EXPECT_NE(query.find("CAST($2 AS text)"), std::string::npos) << text;
    EXPECT_EQ(query.find("$3"), std::string::npos) << text;
  }
}

}  // namespace
