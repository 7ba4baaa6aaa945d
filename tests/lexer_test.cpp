#include "query/Lexer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "query/Session.h"

namespace {

using reldb::query::Error;
using reldb::query::isBlank;
using reldb::query::Lexer;
using reldb::query::Location;
using reldb::query::locationAfter;
using reldb::query::statementEnd;
using reldb::query::Token;

// "W:text@line:column" per token, blank separated; quoted literals show their value in
// brackets, with a line feed as "|". Or "error@line:column: message".
std::string dump(std::string_view text, Location start = {}) {
  Lexer lexer(text, start);
  std::string out;
  for (;;) {
    const std::optional<Token> token = lexer.next();
    if (!out.empty()) out += ' ';
    if (!token) {
      const Error& error = lexer.error();
      return out + "error@" + std::to_string(error.where.line) + ":" +
             std::to_string(error.where.column) + ": " + error.message;
    }
    const auto at =
        "@" + std::to_string(token->where.line) + ":" + std::to_string(token->where.column);
    switch (token->kind) {
      case Token::Kind::End:
        return out + "end" + at;
      case Token::Kind::Word:
        out += "W:" + std::string(token->text) + at;
        break;
      case Token::Kind::Symbol:
        out += "S:" + std::string(token->text) + at;
        break;
      case Token::Kind::Quoted: {
        std::string value = token->value();
        for (char& c : value) {
          if (c == '\n') c = '|';
        }
        out += "Q:[" + value + "]" + at;
        break;
      }
    }
  }
}

struct LexCase {
  std::string_view text;
  std::string_view tokens;
};

TEST(Lexer, SplitsWordsSymbolsAndLiterals) {
  const LexCase cases[] = {
      {"", "end@1:1"},
      {"SHOW Dogs ;", "W:SHOW@1:1 W:Dogs@1:6 S:;@1:11 end@1:12"},
      {"a<-b", "W:a@1:1 S:<-@1:2 W:b@1:4 end@1:5"},
      {"a < -5", "W:a@1:1 S:<@1:3 W:-5@1:5 end@1:7"},
      {"a<=-5", "W:a@1:1 S:<=@1:2 W:-5@1:4 end@1:6"},
      {"x==1&&y!=2||!z",
       "W:x@1:1 S:==@1:2 W:1@1:4 S:&&@1:5 W:y@1:7 S:!=@1:8 W:2@1:10 "
       "S:||@1:11 S:!@1:13 W:z@1:14 end@1:15"},
      {"a>=b>c=d", "W:a@1:1 S:>=@1:2 W:b@1:4 S:>@1:5 W:c@1:6 S:=@1:7 W:d@1:8 end@1:9"},
      {"VARCHAR(20)", "W:VARCHAR@1:1 S:(@1:8 W:20@1:9 S:)@1:11 end@1:12"},
      {"(Joe,cat,4);",
       "S:(@1:1 W:Joe@1:2 S:,@1:5 W:cat@1:6 S:,@1:9 W:4@1:10 S:)@1:11 "
       "S:;@1:12 end@1:13"},
      // A lone & or | is part of a word, and so is a '-' that follows the first byte.
      {"a&b c|d e-f", "W:a&b@1:1 W:c|d@1:5 W:e-f@1:9 end@1:12"},
      // A quote ends a word and starts a literal.
      {"ab\"c\"d", "W:ab@1:1 Q:[c]@1:3 W:d@1:6 end@1:7"},
      {"\"a;b\";", "Q:[a;b]@1:1 S:;@1:6 end@1:7"},
      {"\"\"", "Q:[]@1:1 end@1:3"},
      {" \t\v\f\r\nx", "W:x@2:1 end@2:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.text), c.tokens) << c.text;
}

TEST(Lexer, ReadsSymbolsAsTheKeywordsAndOperatorsTheyStandFor) {
  const LexCase cases[] = {
      {"σ(a>1)R", "W:SELECT@1:1 S:(@1:2 W:a@1:3 S:>@1:4 W:1@1:5 S:)@1:6 W:R@1:7 end@1:8"},
      {"π ρ δ γ τ", "W:PROJECT@1:1 W:RENAME@1:3 W:DISTINCT@1:5 W:GROUP@1:7 W:SORT@1:9 end@1:10"},
      {"R∪S−T∩U×V⋈W÷X",
       "W:R@1:1 W:UNION@1:2 W:S@1:3 W:MINUS@1:4 W:T@1:5 W:INTERSECT@1:6 W:U@1:7 W:CROSS@1:8 "
       "W:V@1:9 W:JOIN@1:10 W:W@1:11 W:DIVIDE@1:12 W:X@1:13 end@1:14"},
      // Both keywords of an outer join stand at the symbol.
      {"R⟕S ⟖ ⟗",
       "W:R@1:1 W:LEFT@1:2 W:JOIN@1:2 W:S@1:3 W:RIGHT@1:5 W:JOIN@1:5 W:FULL@1:7 "
       "W:JOIN@1:7 end@1:8"},
      {"R⋉S▷T", "W:R@1:1 W:SEMIJOIN@1:2 W:S@1:3 W:ANTIJOIN@1:4 W:T@1:5 end@1:6"},
      {"a≤b∧¬c≠d∨e≥f←g",
       "W:a@1:1 S:<=@1:2 W:b@1:3 S:&&@1:4 S:!@1:5 W:c@1:6 S:!=@1:7 W:d@1:8 S:||@1:9 W:e@1:10 "
       "S:>=@1:11 W:f@1:12 S:<-@1:13 W:g@1:14 end@1:15"},
      // Letters that begin with the same byte as a symbol stay in their word; a symbol that
      // is a letter is a token of its own even inside one.
      {"café÷2 naïve×b",
       "W:café@1:1 W:DIVIDE@1:5 W:2@1:6 W:naïve@1:8 W:CROSS@1:13 W:b@1:14 end@1:15"},
      {"Ασία", "W:Α@1:1 W:SELECT@1:2 W:ία@1:3 end@1:5"},
      // Columns count characters; a byte that is not UTF-8 counts as one.
      {"\xe2\x88 \xff-x b", "W:\xe2\x88@1:1 W:\xff-x@1:4 W:b@1:8 end@1:9"},
      {"\"ü\" σ\nü σ", "Q:[ü]@1:1 W:SELECT@1:5 W:ü@2:1 W:SELECT@2:3 end@2:4"},
      {"\"é\\q\"",
       "error@1:3: expected one of the escapes \\\" \\\\ \\n \\t \\r in a quoted "
       "literal, found '\\q'"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.text), c.tokens) << c.text;

  Lexer lexer("≠");
  const auto token = lexer.next();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->text, "!=");
  EXPECT_EQ(token->written, "≠");
  EXPECT_EQ(token->value(), "≠");
  EXPECT_EQ(locationAfter("σσ", {4, 7}), (Location{4, 9}));
  EXPECT_EQ(locationAfter("σ\nüb", {4, 7}), (Location{5, 3}));
}

TEST(Lexer, ResolvesEscapesAndKeepsOtherBytes) {
  const LexCase cases[] = {
      {R"("say \"hi\"")", "Q:[say \"hi\"]@1:1 end@1:13"},
      {R"("a\\b")", "Q:[a\\b]@1:1 end@1:7"},
      {R"("x\ny")", "Q:[x|y]@1:1 end@1:7"},
      {"\"two\nlines\" z", "Q:[two|lines]@1:1 W:z@2:8 end@2:9"},
      {"\"-- not a comment\"", "Q:[-- not a comment]@1:1 end@1:19"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.text), c.tokens) << c.text;

  Lexer lexer(R"("\t\r")");
  const auto token = lexer.next();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->value(), "\t\r");
  EXPECT_EQ(token->text, R"("\t\r")");
}

TEST(Lexer, CommentsRunToTheLineEndOnlyAtATokenStart) {
  const LexCase cases[] = {
      {"-- all of it", "end@1:1"},
      {"a -- b ;\nc", "W:a@1:1 W:c@2:1 end@2:2"},
      {"a;--b\nc", "W:a@1:1 S:;@1:2 W:c@2:1 end@2:2"},
      {"a--b", "W:a--b@1:1 end@1:5"},
      {"-5 --5", "W:-5@1:1 end@1:3"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.text), c.tokens) << c.text;
}

TEST(Lexer, CountsPlacesFromTheStartItIsGiven) {
  // The first line runs on from the start column; later lines begin at column 1.
  EXPECT_EQ(dump("a b\n  c", {3, 10}), "W:a@3:10 W:b@3:12 W:c@4:3 end@4:4");
  EXPECT_EQ(dump("\"x\ny\" z", {2, 5}), "Q:[x|y]@2:5 W:z@3:4 end@3:5");
  EXPECT_EQ(locationAfter("ab\ncd", {4, 7}), (Location{5, 3}));
  EXPECT_EQ(locationAfter("ab", {4, 7}), (Location{4, 9}));
}

TEST(Lexer, ReportsBadLiteralsWhereTheyAre) {
  const LexCase cases[] = {
      {"a \"open",
       "W:a@1:1 error@1:3: expected a closing '\"' for the quoted literal that "
       "starts here, found end of input"},
      {"\"ends in a backslash\\",
       "error@1:1: expected a closing '\"' for the quoted literal "
       "that starts here, found end of input"},
      {"x\n \"ab\\qc\"",
       "W:x@1:1 error@2:5: expected one of the escapes \\\" \\\\ \\n \\t \\r "
       "in a quoted literal, found '\\q'"},
      {"\"\\\x1b\"",
       "error@1:2: expected one of the escapes \\\" \\\\ \\n \\t \\r in a quoted "
       "literal, found '\\\\x1b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.text), c.tokens) << c.text;
}

TEST(Lexer, StaysAtABadLiteral) {
  for (const std::string_view text : {"a\n \"x\\q\" b", "a\n \"x"}) {
    Lexer lexer(text);
    ASSERT_TRUE(lexer.next());
    ASSERT_FALSE(lexer.next()) << text;
    const Error first = lexer.error();
    ASSERT_FALSE(lexer.next()) << text;
    EXPECT_EQ(lexer.error().where, first.where) << text;
    EXPECT_EQ(lexer.error().message, first.message) << text;
  }
}

TEST(StatementEnd, MeasuresThroughTheFirstSemicolonOutsideLiteralsAndComments) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"SHOW t", std::nullopt},
      {"SHOW t ; SHOW u ;", 8},
      {";", 1},
      {"x \";\" ;", 7},
      {R"(x "\";" ;)", 9},
      {"-- ; \n;", 7},
      {"a--;", 4},
      // <- is read before a comment can start: "<--b" is <- -b, "<---" is <- and a comment.
      {"a<--b;", 6},
      {"a<---;\n;", 8},
      {"\"open ;", std::nullopt},
      {"\"bad \\q\" ;", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(statementEnd(c.text), c.end) << c.text;
}

// Text that arrives a byte at a time, scanned on from where the last call stopped, must give
// at every length what a scan from the start gives: a word, "-" or "<" cut at the end may
// change once more text comes.
TEST(StatementEnd, GoesOnWhereItStoppedAsTheTextGrows) {
  const std::string_view scripts[] = {
      "a<---;\n;",
      "x - -- ; \n ;",
      "SHOW \"a ; \\\" ;\" ;",
      "a&&b ; ",
      "-- c ;\n-- d\n;",
      "INSERT INTO t VALUES ( 1 ,\n 2 ) ;",
      "\"a\\\\\\\" \\\\\" ;",
      "x \"\\n;\n\" ;",
  };
  for (const std::string_view script : scripts) {
    reldb::query::StatementScan scan;
    for (std::size_t length = 0; length <= script.size(); ++length) {
      const std::string_view text = script.substr(0, length);
      const std::optional<std::size_t> whole = statementEnd(text);
      ASSERT_EQ(statementEnd(text, scan), whole) << script << " cut at " << length;
      if (whole) break;
    }
  }
}

TEST(IsBlank, SeesOnlyWhiteSpaceAndComments) {
  EXPECT_TRUE(isBlank(""));
  EXPECT_TRUE(isBlank(" \t\r\n\v\f"));
  EXPECT_TRUE(isBlank("-- a comment ;\n  -- another"));
  EXPECT_FALSE(isBlank(";"));
  EXPECT_FALSE(isBlank("  -- c\n x"));
  EXPECT_FALSE(isBlank("\"unterminated"));
  EXPECT_FALSE(isBlank("-"));
}

}  // namespace
