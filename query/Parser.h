#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "query/Ast.h"
#include "query/Lexer.h"
#include "query/Session.h"

// The parser of the query language's statements.
namespace reldb::query {

// How deep parentheses, unary operators and ! may nest, in expressions, conditions and value
// expressions alike: each level is a few steps of recursion here, in the binder and in the
// executor, so the cap keeps them all off the end of the stack whatever the input. A chain
// (`a + b + c`, `a UNION b UNION c`) is not nesting and may be of any length: every walker of a
// value, an expression or a plan goes down its left spine in a loop.
inline constexpr int kMaxNesting = 200;

struct ParseOptions {
  // Where CREATE TABLE expects its table, column and key names, a keyword that follows the
  // name rule is read as a name: table files written before the word became a keyword open.
  bool keywordsAsNames = false;
};

// The keywords of the language, for completing words as they are typed.
std::span<const std::string_view> keywords() noexcept;

// True when word can name a table or a column: valid UTF-8 that starts with a letter or _ and
// goes on with letters, digits, combining marks and _ (Unicode's XID_Start and XID_Continue),
// and no keyword.
bool isName(std::string_view word) noexcept;
// The same rule without the keyword rule: what a table file's CREATE line may name, so that a
// file whose names became keywords still opens. Keywords are upper-case ASCII, so such a word
// is still a safe file name.
bool isNameIgnoringKeywords(std::string_view word) noexcept;

// Reads exactly one statement from text, which begins at start in its script: the statement
// must end with ';', and only white space and comments may follow it. Gives the typed
// statement, or the first error, placed at the offending token, with a message that names
// what was expected there and what was found. Never throws.
std::variant<Statement, Error> parseStatement(std::string_view text, Location start = {});
std::variant<Statement, Error> parseStatement(std::string_view text, Location start,
                                              ParseOptions options);

namespace detail {

// A value of an INSERT ... VALUES as the parser reads it (Literal), its text a view into the
// statement: the bytes between a quoted literal's quotes.
struct PlainValue {
  std::string_view text;
  bool null = false;  // the bare word NULL
  Location where;
};

// INSERT INTO t VALUES ( v , ... ) ; in its plainest form (detail::plainTokens), the common
// INSERT, read in one pass over its text without the parser's tokens and typed statement.
// One reader serves a run of statements: a statement that begins with the same bytes as the
// last one read, through the '(' of its values, has the same tokens there, so that only its
// values are read.
class PlainInsert {
 public:
  static constexpr std::size_t kMostValues = 32;

  // True when text, beginning at start, is such an INSERT, which then reads as parseStatement
  // would read it. False for any other text, including an INSERT written otherwise, which
  // parseStatement reads (or refuses). Throws only std::bad_alloc.
  bool read(std::string_view text, Location start);

  // After a read that gave true: the place of INSERT, the table and its place, and the values.
  Location where() const noexcept { return placeOf(0); }
  std::string_view table() const noexcept { return textOf(2); }
  Location tableWhere() const noexcept { return placeOf(2); }
  std::size_t size() const noexcept { return values_; }
  bool empty() const noexcept { return values_ == 0; }
  PlainValue operator[](std::size_t k) const noexcept {
    const std::size_t i = 5 + 2 * k;
    const std::string_view text = textOf(i);
    if (tokens_[i].kind == Token::Kind::Quoted) {
      return PlainValue{text.substr(1, text.size() - 2), false, placeOf(i)};
    }
    return PlainValue{text, detail::sameBytes(text, "NULL"), placeOf(i)};
  }
  PlainValue back() const noexcept { return (*this)[values_ - 1]; }

 private:
  // INSERT INTO t VALUES ( v ) ; and two tokens more for each further value.
  static constexpr std::size_t kFixed = 8;
  std::string_view textOf(std::size_t i) const noexcept {
    return std::string_view(text_.data() + tokens_[i].offset, tokens_[i].length);
  }
  // Plain tokens hold no line end and a character a byte.
  Location placeOf(std::size_t i) const noexcept {
    return Location{start_.line, start_.column + static_cast<int>(tokens_[i].offset)};
  }

  std::array<PlainToken, kFixed + 2 * (kMostValues - 1)> tokens_;
  std::size_t values_ = 0;
  std::string_view text_;
  Location start_;
  // The bytes of the last text whose first five tokens were INSERT INTO t VALUES (, through
  // the '(', which tokens_ then begin with.
  std::string prefix_;
};

}  // namespace detail

}  // namespace reldb::query
