#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "query/Session.h"

// Tokens of the query language. A token is a word, a quoted literal or a symbol: one of
// ( ) , ; and the operators == != <= >= < > = && || ! <-, which need no blanks around them
// and are read longest first (a<-b is a <- b). White space separates tokens; "--" at the
// start of a token begins a comment that runs to the end of the line. The symbols σ π ρ δ γ
// τ ∪ − ∩ × ⋈ ⋉ ▷ ÷ stand for keywords and ← ∧ ∨ ¬ ≠ ≤ ≥ for operators, also without
// blanks; ⟕ ⟖ ⟗ stand for two keywords each (LEFT JOIN, RIGHT JOIN, FULL JOIN). Places
// count lines and, within a line, characters (UTF-8 code points; a byte that is not valid
// UTF-8 counts as one).
namespace reldb::query {

namespace detail {

// Equal bytes: the length first, so that most tokens are told apart without reading them.
inline bool sameBytes(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace detail

struct Token {
  enum class Kind { Word, Quoted, Symbol, End };
  Kind kind = Kind::End;
  // What the parser reads: the bytes as written, a view into the lexed text (a quoted literal
  // keeps its quotes and escapes), except that a symbol standing for a keyword reads as that
  // keyword, a Word, and one standing for an operator as that operator. Empty for End.
  std::string_view text;
  // The bytes as written, for messages: text but for a symbol that stands for another.
  std::string_view written;
  Location where;  // of the first byte; for End, just past the last token

  // A quoted literal's value: the bytes between the quotes with \" \\ \n \t \r resolved.
  // Any other token as written.
  std::string value() const;

  // The parser asks these of every token many times over: a length test first, then the bytes.
  bool isSymbol(std::string_view symbol) const noexcept {
    return kind == Kind::Symbol && detail::sameBytes(text, symbol);
  }
  bool isWord(std::string_view word) const noexcept {
    return kind == Kind::Word && detail::sameBytes(text, word);
  }
};

// Reads the tokens of text one at a time, without copying it; text must outlive the lexer
// and its tokens. Places are counted from start: on the first line columns run on from
// start.column, later lines begin at column 1. Both tokens of ⟕ (LEFT, then JOIN) are
// placed at the symbol.
class Lexer {
 public:
  explicit Lexer(std::string_view text, Location start = {}) noexcept;

  // The next token, End once the text is used up (and on every later call). Nothing for an
  // unterminated literal (error() names its opening quote) or an unknown escape (error()
  // names its backslash); the lexer then stays at that token.
  std::optional<Token> next();
  const Error& error() const noexcept { return error_; }

 private:
  // Moves on to text_[position], counting the line ends and characters passed.
  void moveTo(std::size_t position) noexcept;
  Location here() const noexcept { return Location{line_, column_}; }
  // The place of text_[position], for a position at or after position_, without moving.
  Location placeOf(std::size_t position) const noexcept;

  std::string_view text_;
  std::size_t position_ = 0;
  int line_;
  int column_;  // of text_[position_]
  Error error_;
  // The second keyword of a symbol that stands for two, which the next call gives.
  std::optional<Token> pending_;
};

// The place just past text, when text begins at start.
Location locationAfter(std::string_view text, Location start = {}) noexcept;

namespace detail {

// One token of text found from position on, after white space and comments: its kind, the
// bytes [begin, end), for a quoted literal the first unknown escape's backslash, and whether
// the bytes from position to end are ASCII without a line end (so a character a byte).
struct Piece {
  enum class Kind { Word, Quoted, Symbol, End, Unterminated };
  Kind kind = Kind::End;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t badEscape = std::string_view::npos;
  bool plain = false;
};
Piece scan(std::string_view text, std::size_t position) noexcept;

// A token of text in its plainest form: its bytes [offset, offset + length) of text, which
// for a quoted literal hold its quotes. Left unset until plainTokens fills it, since it is
// read by the many in one go.
struct PlainToken {
  Token::Kind kind;
  std::size_t offset;
  std::size_t length;
};
// The tokens of text from position from on, which starts a token or the blanks before one,
// when every one is plain: a word of ASCII bytes that neither starts a comment nor holds & or
// |, a quoted literal without a backslash or a byte beyond ASCII or a line end, or one of
// ( ) , ;, with nothing but blanks between them. They are the tokens the lexer reads, each
// placed at the byte of its offset on the first line. Nothing when that text holds anything
// else (a line end, a comment, an operator, a byte beyond ASCII, an escape, an open literal)
// or more tokens than fit: the lexer reads such text.
std::optional<std::size_t> plainTokens(std::string_view text, std::size_t from,
                                       std::span<PlainToken> tokens) noexcept;
// The first statement of text, which begins at start, when its tokens through its ';' are
// plain and only blanks and line ends come before them: the bytes [begin, end) from its first
// token through its ';', the place of the one and the place just past the other, all as
// statementEnd, the lexer and locationAfter give them. Nothing for any other text.
struct PlainStatement {
  std::size_t begin = 0;
  std::size_t end = 0;
  Location first;
  Location after;
};
std::optional<PlainStatement> plainStatement(std::string_view text, Location start) noexcept;

// True when one of the symbols beyond ASCII (σ, ∪, ...) starts at text[position]: such a
// character is a token of its own, never part of a word.
bool symbolStartsAt(std::string_view text, std::size_t position) noexcept;

// Found text as messages show it: in single quotes, control bytes escaped (\n, \t, \x1b) so
// that echoing garbage cannot drive a terminal, and cut after 40 bytes.
std::string shownText(std::string_view text);

}  // namespace detail

}  // namespace reldb::query
