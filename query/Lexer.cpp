#include "query/Lexer.h"

#include <algorithm>
#include <array>

#include "engine/Types.h"

namespace reldb::query {

namespace {

// What a byte does outside a literal: it continues a word (kHigh: a byte beyond ASCII),
// separates tokens (kLineEnd: a line end), ends a word and starts a token of its own (a quote
// or a symbol), as & and | ends a word only when doubled, or, as the first byte of a symbol
// beyond ASCII, ends a word when such a symbol starts there.
enum ByteClass : unsigned char { kWordByte, kWhite, kBreak, kPaired, kLead, kLineEnd, kHigh };

// A symbol beyond ASCII and what the parser reads in its place: a keyword (a Word) or an
// operator (a Symbol), or two keywords.
struct Synonym {
  std::string_view symbol;
  Token::Kind kind;
  std::string_view first;
  std::string_view second = {};
};

constexpr Synonym kSynonyms[] = {
    {"σ", Token::Kind::Word, "SELECT"},        {"π", Token::Kind::Word, "PROJECT"},
    {"ρ", Token::Kind::Word, "RENAME"},        {"δ", Token::Kind::Word, "DISTINCT"},
    {"γ", Token::Kind::Word, "GROUP"},         {"τ", Token::Kind::Word, "SORT"},
    {"∪", Token::Kind::Word, "UNION"},         {"−", Token::Kind::Word, "MINUS"},
    {"∩", Token::Kind::Word, "INTERSECT"},     {"×", Token::Kind::Word, "CROSS"},
    {"⋈", Token::Kind::Word, "JOIN"},          {"⟕", Token::Kind::Word, "LEFT", "JOIN"},
    {"⟖", Token::Kind::Word, "RIGHT", "JOIN"}, {"⟗", Token::Kind::Word, "FULL", "JOIN"},
    {"⋉", Token::Kind::Word, "SEMIJOIN"},      {"▷", Token::Kind::Word, "ANTIJOIN"},
    {"÷", Token::Kind::Word, "DIVIDE"},        {"←", Token::Kind::Symbol, "<-"},
    {"∧", Token::Kind::Symbol, "&&"},          {"∨", Token::Kind::Symbol, "||"},
    {"¬", Token::Kind::Symbol, "!"},           {"≠", Token::Kind::Symbol, "!="},
    {"≤", Token::Kind::Symbol, "<="},          {"≥", Token::Kind::Symbol, ">="},
};

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t byte = 0x80; byte < table.size(); ++byte) table[byte] = kHigh;
  for (const char c : std::string_view(" \t\v\f\r")) table[static_cast<unsigned char>(c)] = kWhite;
  table['\n'] = kLineEnd;
  for (const char c : std::string_view("\"(),;=!<>")) table[static_cast<unsigned char>(c)] = kBreak;
  table['&'] = kPaired;
  table['|'] = kPaired;
  for (const Synonym& synonym : kSynonyms) {
    table[static_cast<unsigned char>(synonym.symbol[0])] = kLead;
  }
  return table;
}();

unsigned char classOf(char c) noexcept { return kByteClass[static_cast<unsigned char>(c)]; }

// What a byte does inside a quoted literal: nothing, closes it, escapes the next byte, or, as a
// line end or a byte beyond ASCII, makes its places more than a count of bytes.
enum LiteralClass : unsigned char { kInside, kQuote, kBackslash, kNotPlain };

constexpr std::array<unsigned char, 256> kLiteralClass = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t byte = 0x80; byte < table.size(); ++byte) table[byte] = kNotPlain;
  table['\n'] = kNotPlain;
  table['"'] = kQuote;
  table['\\'] = kBackslash;
  return table;
}();

// The symbol beyond ASCII that starts at text[position], whose first byte leads one, or
// nothing.
const Synonym* synonymAmong(std::string_view text, std::size_t position) noexcept {
  const std::string_view rest = text.substr(position);
  for (const Synonym& synonym : kSynonyms) {
    if (rest.starts_with(synonym.symbol)) return &synonym;
  }
  return nullptr;
}

// The test of the first byte stays inline, since nearly every token is ASCII.
inline const Synonym* synonymAt(std::string_view text, std::size_t position) noexcept {
  return classOf(text[position]) == kLead ? synonymAmong(text, position) : nullptr;
}

// The length of the symbol that starts at text[position], 0 when none does. Inline in scan,
// which asks it of every token but a quoted literal.
[[gnu::always_inline]] inline std::size_t symbolAt(std::string_view text,
                                                   std::size_t position) noexcept {
  const char c = text[position];
  const char after = position + 1 < text.size() ? text[position + 1] : '\0';
  switch (c) {
    case '(':
    case ')':
    case ',':
    case ';':
      return 1;
    case '=':
    case '!':
    case '>':
      return after == '=' ? 2 : 1;
    case '<':
      return after == '=' || after == '-' ? 2 : 1;
    case '&':
    case '|':
      return after == c ? 2 : 0;
    default: {
      const Synonym* synonym = synonymAt(text, position);
      return synonym ? synonym->symbol.size() : 0;
    }
  }
}

bool isEscaped(char c) noexcept {
  return c == '"' || c == '\\' || c == 'n' || c == 't' || c == 'r';
}

// Follows a quoted literal's bytes from from, which is just past its opening quote or past
// bytes already followed, as scan reads them: gives the end just past the closing quote, or
// nothing with from moved to where to go on (a backslash at the very end waits for its byte).
std::optional<std::size_t> literalClose(std::string_view text, std::size_t& from) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') return i + 1;
    if (text[i] == '\\') {
      if (i + 1 == text.size()) {
        from = i;
        return std::nullopt;
      }
      ++i;
    }
  }
  from = text.size();
  return std::nullopt;
}

// detail::scan, kept inline in the lexer's loop: a call a token costs more than its scan of
// the short tokens of most statements.
[[gnu::always_inline]] inline detail::Piece scanInline(std::string_view text,
                                                       std::size_t position) noexcept {
  using detail::Piece;
  const std::size_t size = text.size();
  bool plain = true;
  while (position < size) {
    const unsigned char byteClass = classOf(text[position]);
    if (byteClass == kWhite) {
      ++position;
    } else if (byteClass == kLineEnd) {
      plain = false;
      ++position;
    } else if (text[position] == '-' && position + 1 < size && text[position + 1] == '-') {
      plain = false;
      const auto lineEnd = text.find('\n', position);
      position = lineEnd == std::string_view::npos ? size : lineEnd;
    } else {
      break;
    }
  }
  Piece piece;
  piece.begin = position;
  piece.end = position;
  if (position == size) return piece;

  if (text[position] == '"') {
    for (std::size_t i = position + 1; i < size; ++i) {
      const unsigned char literalClass = kLiteralClass[static_cast<unsigned char>(text[i])];
      if (literalClass == kInside) continue;
      if (literalClass == kNotPlain) {
        plain = false;
        continue;
      }
      if (literalClass == kQuote) {
        piece.kind = Piece::Kind::Quoted;
        piece.end = i + 1;
        piece.plain = plain;
        return piece;
      }
      if (i + 1 == size) break;
      if (!isEscaped(text[i + 1]) && piece.badEscape == std::string_view::npos) {
        piece.badEscape = i;
      }
      ++i;
    }
    piece.kind = Piece::Kind::Unterminated;
    piece.end = size;
    return piece;
  }

  if (const std::size_t length = symbolAt(text, position); length > 0) {
    piece.kind = Piece::Kind::Symbol;
    piece.end = position + length;
    // Only the symbols beyond ASCII are longer than their bytes' count of characters.
    piece.plain = plain && static_cast<unsigned char>(text[position]) < 0x80;
    return piece;
  }

  if (static_cast<unsigned char>(text[position]) >= 0x80) plain = false;
  std::size_t end = position + 1;
  while (end < size) {
    const unsigned char byteClass = classOf(text[end]);
    if (byteClass == kWordByte ||
        (byteClass == kPaired && (end + 1 == size || text[end + 1] != text[end]))) {
      ++end;
    } else if (byteClass == kHigh || (byteClass == kLead && !synonymAt(text, end))) {
      plain = false;
      ++end;
    } else {
      break;
    }
  }
  piece.kind = Piece::Kind::Word;
  piece.end = end;
  piece.plain = plain;
  return piece;
}

}  // namespace

namespace detail {

Piece scan(std::string_view text, std::size_t position) noexcept {
  return scanInline(text, position);
}

namespace {

// The plain token that starts at text[i], a byte that is no blank; false when none does.
[[gnu::always_inline]] inline bool plainTokenAt(std::string_view text, std::size_t i,
                                                PlainToken& token) noexcept {
  const std::size_t size = text.size();
  const char c = text[i];
  std::size_t end = i + 1;
  switch (c) {
    case '"':
      while (end < size && kLiteralClass[static_cast<unsigned char>(text[end])] == kInside) ++end;
      if (end == size || text[end] != '"') return false;
      token.kind = Token::Kind::Quoted;
      ++end;
      break;
    case '(':
    case ')':
    case ',':
    case ';':
      token.kind = Token::Kind::Symbol;
      break;
    default:
      if (classOf(c) != kWordByte || (c == '-' && end < size && text[end] == '-')) return false;
      while (end < size && classOf(text[end]) == kWordByte) ++end;
      // A word goes on over & | and bytes beyond ASCII, and a line end ends it.
      if (end < size && classOf(text[end]) != kWhite && classOf(text[end]) != kBreak) {
        return false;
      }
      token.kind = Token::Kind::Word;
      break;
  }
  token.offset = i;
  token.length = end - i;
  return true;
}

}  // namespace

std::optional<std::size_t> plainTokens(std::string_view text, std::size_t from,
                                       std::span<PlainToken> tokens) noexcept {
  const std::size_t size = text.size();
  std::size_t count = 0;
  std::size_t i = from;
  for (;;) {
    while (i < size && classOf(text[i]) == kWhite) ++i;
    if (i == size) return count;
    if (count == tokens.size()) return std::nullopt;
    PlainToken& token = tokens[count++];
    if (!plainTokenAt(text, i, token)) return std::nullopt;
    i = token.offset + token.length;
  }
}

std::optional<PlainStatement> plainStatement(std::string_view text, Location start) noexcept {
  const std::size_t size = text.size();
  std::size_t i = 0;
  PlainStatement statement;
  statement.first = start;
  for (; i < size; ++i) {
    const unsigned char byteClass = classOf(text[i]);
    if (byteClass == kLineEnd) {
      ++statement.first.line;
      statement.first.column = 1;
    } else if (byteClass == kWhite) {
      ++statement.first.column;
    } else {
      break;
    }
  }
  statement.begin = i;
  for (;;) {
    while (i < size && classOf(text[i]) == kWhite) ++i;
    if (i == size) return std::nullopt;
    PlainToken token;
    if (!plainTokenAt(text, i, token)) return std::nullopt;
    i = token.offset + token.length;
    if (token.kind == Token::Kind::Symbol && text[token.offset] == ';') break;
  }
  statement.end = i;
  statement.after = statement.first;
  statement.after.column += static_cast<int>(i - statement.begin);
  return statement;
}

bool symbolStartsAt(std::string_view text, std::size_t position) noexcept {
  return synonymAt(text, position) != nullptr;
}

std::string shownText(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  constexpr char kHex[] = "0123456789abcdef";
  std::string shown = "'";
  std::size_t bytes = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Cut only before the first byte of a character, so that a UTF-8 sequence stays whole.
    if (bytes++ >= kLongest && (byte & 0xc0) != 0x80) {
      shown += "...";
      break;
    }
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  shown += "'";
  return shown;
}

}  // namespace detail

std::string Token::value() const {
  if (kind != Kind::Quoted) return std::string(written);
  std::string_view inside = text.substr(1, text.size() - 2);
  auto backslash = inside.find('\\');
  if (backslash == std::string_view::npos) return std::string(inside);
  std::string resolved;
  resolved.reserve(inside.size());
  // The lexer has checked every escape, and a backslash never ends the inside.
  while (backslash != std::string_view::npos && backslash + 1 < inside.size()) {
    resolved.append(inside.substr(0, backslash));
    const char escaped = inside[backslash + 1];
    resolved += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
    inside.remove_prefix(backslash + 2);
    backslash = inside.find('\\');
  }
  resolved.append(inside);
  return resolved;
}

namespace {

// Moves a place on over text, which holds no part of a character cut short at its end.
void movePlace(std::string_view text, int& line, int& column) noexcept {
  // ASCII, the common case, is a character a byte.
  std::size_t ascii = 0;
  for (; ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80; ++ascii) {
    if (text[ascii] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  if (ascii == text.size()) return;
  text.remove_prefix(ascii);
  for (auto lineEnd = text.find('\n'); lineEnd != std::string_view::npos;
       lineEnd = text.find('\n')) {
    ++line;
    column = 1;
    text.remove_prefix(lineEnd + 1);
  }
  column += static_cast<int>(characterCount(text));
}

// The kind of a token found, which is a word, a quoted literal or a symbol.
Token::Kind kindOf(detail::Piece::Kind kind) noexcept {
  return kind == detail::Piece::Kind::Word     ? Token::Kind::Word
         : kind == detail::Piece::Kind::Quoted ? Token::Kind::Quoted
                                               : Token::Kind::Symbol;
}

}  // namespace

Lexer::Lexer(std::string_view text, Location start) noexcept
    : text_(text), line_(start.line), column_(start.column) {}

void Lexer::moveTo(std::size_t position) noexcept {
  movePlace(text_.substr(position_, position - position_), line_, column_);
  position_ = position;
}

Location Lexer::placeOf(std::size_t position) const noexcept {
  Location place = here();
  movePlace(text_.substr(position_, position - position_), place.line, place.column);
  return place;
}

std::optional<Token> Lexer::next() {
  if (pending_) {
    const Token second = *pending_;
    pending_.reset();
    return second;
  }
  const auto piece = scanInline(text_, position_);
  Token token;
  if (piece.kind == detail::Piece::Kind::End) {
    token.where = here();
    return token;
  }
  if (piece.kind != detail::Piece::Kind::Unterminated &&
      piece.badEscape == std::string_view::npos && piece.plain) {
    // Most tokens: a character a byte and no line end from here through the token, which
    // then stands for itself, as no symbol beyond ASCII is in it.
    token.kind = kindOf(piece.kind);
    token.text = text_.substr(piece.begin, piece.end - piece.begin);
    token.written = token.text;
    token.where = Location{line_, column_ + static_cast<int>(piece.begin - position_)};
    column_ += static_cast<int>(piece.end - position_);
    position_ = piece.end;
    return token;
  }
  moveTo(piece.begin);
  token.where = here();
  if (piece.kind == detail::Piece::Kind::Unterminated) {
    error_ =
        Error{"expected a closing '\"' for the quoted literal that starts here, found end of input",
              token.where};
    return std::nullopt;
  }
  if (piece.badEscape != std::string_view::npos) {
    const Location where = placeOf(piece.badEscape);
    error_ = Error{"expected one of the escapes \\\" \\\\ \\n \\t \\r in a quoted literal, found " +
                       detail::shownText(text_.substr(piece.badEscape, 2)),
                   where};
    return std::nullopt;
  }
  token.kind = kindOf(piece.kind);
  token.text = text_.substr(piece.begin, piece.end - piece.begin);
  token.written = token.text;
  if (piece.kind == detail::Piece::Kind::Symbol) {
    if (const Synonym* synonym = synonymAt(text_, piece.begin)) {
      token.kind = synonym->kind;
      token.text = synonym->first;
      if (!synonym->second.empty()) {
        pending_ = token;
        pending_->text = synonym->second;
      }
    }
  }
  moveTo(piece.end);
  return token;
}

Location locationAfter(std::string_view text, Location start) noexcept {
  movePlace(text, start.line, start.column);
  return start;
}

std::optional<std::size_t> statementEnd(std::string_view text) {
  StatementScan scan;
  return statementEnd(text, scan);
}

std::optional<std::size_t> statementEnd(std::string_view text, StatementScan& scan) {
  // Every piece starts a fresh scan, so any piece's start is a place to go on from, as long as
  // the text before it stays. Only the last piece, or the blanks and comment after it, can
  // change when text grows ("-" may become "--", a word may go on), so the next call starts
  // again at that piece; an open literal is followed byte by byte instead, as it may be long.
  std::size_t position = std::min(scan.from, text.size());
  if (scan.inLiteral) {
    const std::optional<std::size_t> close = literalClose(text, position);
    if (!close) {
      scan.from = position;
      return std::nullopt;
    }
    position = *close;
  }
  std::size_t previous = position;
  for (;;) {
    const auto piece = detail::scan(text, position);
    switch (piece.kind) {
      case detail::Piece::Kind::End:
        scan = {previous, false};
        return std::nullopt;
      case detail::Piece::Kind::Unterminated: {
        std::size_t from = piece.begin + 1;
        literalClose(text, from);
        scan = {from, true};
        return std::nullopt;
      }
      case detail::Piece::Kind::Symbol:
        if (text[piece.begin] == ';') return piece.end;
        break;
      default:
        break;
    }
    previous = piece.begin;
    position = piece.end;
  }
}

bool isBlank(std::string_view text) {
  return detail::scan(text, 0).kind == detail::Piece::Kind::End;
}

}  // namespace reldb::query
