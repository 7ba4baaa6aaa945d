#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "query/Ast.h"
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

}  // namespace reldb::query
