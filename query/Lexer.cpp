#include "query/Lexer.h"

namespace reldb::query {

namespace {

bool isWhite(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the symbol that starts at text[position], 0 when none does.
std::size_t symbolAt(std::string_view text, std::size_t position) noexcept {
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
    default:
      return 0;
  }
}

bool isEscaped(char c) noexcept {
  return c == '"' || c == '\\' || c == 'n' || c == 't' || c == 'r';
}

void step(Location& at, std::string_view bytes) noexcept {
  for (const char c : bytes) {
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
}

}  // namespace

namespace detail {

Piece scan(std::string_view text, std::size_t position) noexcept {
  const std::size_t size = text.size();
  while (position < size) {
    if (isWhite(text[position])) {
      ++position;
    } else if (text[position] == '-' && position + 1 < size && text[position + 1] == '-') {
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
      if (text[i] == '"') {
        piece.kind = Piece::Kind::Quoted;
        piece.end = i + 1;
        return piece;
      }
      if (text[i] == '\\') {
        if (i + 1 == size) break;
        if (!isEscaped(text[i + 1]) && piece.badEscape == std::string_view::npos) {
          piece.badEscape = i;
        }
        ++i;
      }
    }
    piece.kind = Piece::Kind::Unterminated;
    piece.end = size;
    return piece;
  }

  if (const std::size_t length = symbolAt(text, position); length > 0) {
    piece.kind = Piece::Kind::Symbol;
    piece.end = position + length;
    return piece;
  }

  std::size_t end = position + 1;
  while (end < size && !isWhite(text[end]) && text[end] != '"' && symbolAt(text, end) == 0) ++end;
  piece.kind = Piece::Kind::Word;
  piece.end = end;
  return piece;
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
  if (kind != Kind::Quoted) return std::string(text);
  const std::string_view inside = text.substr(1, text.size() - 2);
  std::string resolved;
  resolved.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    if (c == '\\' && i + 1 < inside.size()) {
      c = inside[++i];
      if (c == 'n') {
        c = '\n';
      } else if (c == 't') {
        c = '\t';
      } else if (c == 'r') {
        c = '\r';
      }
    }
    resolved += c;
  }
  return resolved;
}

void Lexer::moveTo(std::size_t position) noexcept {
  step(here_, text_.substr(position_, position - position_));
  position_ = position;
}

std::optional<Token> Lexer::next() {
  const auto piece = detail::scan(text_, position_);
  Token token;
  if (piece.kind == detail::Piece::Kind::End) {
    token.where = here_;
    return token;
  }
  moveTo(piece.begin);
  if (piece.kind == detail::Piece::Kind::Unterminated) {
    error_ =
        Error{"expected a closing '\"' for the quoted literal that starts here, found end of input",
              here_};
    return std::nullopt;
  }
  if (piece.badEscape != std::string_view::npos) {
    Location where = here_;
    step(where, text_.substr(piece.begin, piece.badEscape - piece.begin));
    error_ = Error{"expected one of the escapes \\\" \\\\ \\n \\t \\r in a quoted literal, found " +
                       detail::shownText(text_.substr(piece.badEscape, 2)),
                   where};
    return std::nullopt;
  }
  token.kind = piece.kind == detail::Piece::Kind::Word     ? Token::Kind::Word
               : piece.kind == detail::Piece::Kind::Quoted ? Token::Kind::Quoted
                                                           : Token::Kind::Symbol;
  token.text = text_.substr(piece.begin, piece.end - piece.begin);
  token.where = here_;
  moveTo(piece.end);
  return token;
}

Location locationAfter(std::string_view text, Location start) noexcept {
  step(start, text);
  return start;
}

std::optional<std::size_t> statementEnd(std::string_view text) {
  std::size_t position = 0;
  for (;;) {
    const auto piece = detail::scan(text, position);
    switch (piece.kind) {
      case detail::Piece::Kind::End:
      case detail::Piece::Kind::Unterminated:
        return std::nullopt;
      case detail::Piece::Kind::Symbol:
        if (text[piece.begin] == ';') return piece.end;
        break;
      default:
        break;
    }
    position = piece.end;
  }
}

bool isBlank(std::string_view text) {
  return detail::scan(text, 0).kind == detail::Piece::Kind::End;
}

}  // namespace reldb::query
