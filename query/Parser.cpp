/*
 * Parses one statement by recursive descent into the typed Statement, or gives one Error with the
 * place where reading stopped. parseStatement makes a Parser for the text; its grammar methods
 * look at token_, which advance() refills from the lexer, and hand their nodes upward by value. A
 * failure at any depth is thrown as ParseFailure and becomes a returned Error in parseStatement,
 * so the grammar methods need no error results of their own. Most of the helper code words the
 * messages: what was expected, what was found, and a hint for likely slips. PlainInsert::read is a
 * separate path that recognises the plainest INSERT straight from its tokens and builds no
 * Statement.
 */
#include "query/Parser.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "query/Lexer.h"

namespace reldb::query {

namespace {

using Keywords = std::span<const std::string_view>;

// A word listed here can no longer name a table or a column, save in CREATE TABLE under
// keywordsAsNames, so adding one affects statements that used it as a name. A keyword of more than
// kLongestKeyword letters needs that constant raised as well, since the table below is indexed by
// length.
constexpr std::string_view kKeywords[] = {
    "CREATE",   "TABLE",    "PRIMARY", "KEY",     "INSERT",    "INTO",   "VALUES",
    "FROM",     "RELATION", "UPDATE",  "SET",     "WHERE",     "DELETE", "SHOW",
    "OPEN",     "SAVE",     "CLOSE",   "EXIT",    "DROP",      "SELECT", "PROJECT",
    "RENAME",   "DISTINCT", "UNION",   "MINUS",   "INTERSECT", "CROSS",  "JOIN",
    "INTEGER",  "VARCHAR",  "NULL",    "IS",      "NOT",       "REAL",   "AS",
    "ON",       "GROUP",    "SORT",    "LIMIT",   "LEFT",      "RIGHT",  "FULL",
    "SEMIJOIN", "ANTIJOIN", "DIVIDE",  "EXPLAIN", "BEGIN",     "COMMIT", "ROLLBACK"};
// Serves the "did you mean" hint alone: body() compares the words itself, and unknownStatement()
// spells the list out in its messages. A new statement therefore has to be added in all of these
// places.
constexpr std::string_view kStatementKeywords[] = {"CREATE", "INSERT",  "UPDATE", "DELETE",
                                                   "SHOW",   "EXPLAIN", "DROP",   "OPEN",
                                                   "SAVE",   "CLOSE",   "EXIT"};
// term() keeps the written form of these as the node's op, misspeltOperator() looks for them in
// another case, and unknownStatement() uses them to suggest SHOW. The parsing itself is a branch
// for each word in term().
constexpr std::string_view kUnaryKeywords[] = {"SELECT", "PROJECT", "RENAME", "DISTINCT",
                                               "GROUP",  "SORT",    "LIMIT"};
// The first words of the binary operators: seeing one after a term makes expression() go on. LEFT,
// RIGHT and FULL are not complete operators; binaryOperator() demands the JOIN after them.
constexpr std::string_view kBinaryKeywords[] = {"UNION",    "MINUS",    "INTERSECT", "CROSS",
                                                "JOIN",     "LEFT",     "RIGHT",     "FULL",
                                                "SEMIJOIN", "ANTIJOIN", "DIVIDE"};
// The first words of the outer joins, each followed by JOIN.
constexpr std::string_view kOuterKeywords[] = {"LEFT", "RIGHT", "FULL"};
constexpr std::string_view kJoin[] = {"JOIN"};
// Words that are keywords only in their own place: an aggregate's function, a sort key's
// order, EXPLAIN's mode.
constexpr std::string_view kAggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
constexpr std::string_view kOrders[] = {"ASC", "DESC"};
constexpr std::string_view kExplainModes[] = {"ANALYZE", "SQL"};
// The lists from here through kNullOrNot feed suggestion(), which takes a span even for one word.
// With kWhere, for example, a lower-case where in the place of WHERE adds "; did you mean WHERE?"
// to the message.
constexpr std::string_view kWhere[] = {"WHERE"};
constexpr std::string_view kPrimary[] = {"PRIMARY"};
constexpr std::string_view kFrom[] = {"FROM"};
constexpr std::string_view kRelation[] = {"RELATION"};
constexpr std::string_view kAs[] = {"AS"};
constexpr std::string_view kIs[] = {"IS"};
constexpr std::string_view kNot[] = {"NOT"};
constexpr std::string_view kNullOrNot[] = {"NULL", "NOT"};
// The lexer has no symbols for arithmetic: these arrive as words, and only when blanks or symbols
// stand around them. So a + b is three tokens, while a+b is a single word, which isRunTogether()
// recognises.
constexpr std::string_view kAdditive[] = {"+", "-"};
constexpr std::string_view kMultiplicative[] = {"*", "/", "%"};

constexpr std::string_view kOperandWhat = "a column name, a number or a quoted literal";
// The upper end is the largest signed 64-bit number, the bound that rowCount() enforces; the
// message and the check have to change together.
constexpr std::string_view kRowCountRange = "a whole number from 0 to 9223372036854775807";

// These three tests know ASCII only and do not depend on the locale. A byte of a multi-byte UTF-8
// sequence is none of them, so isNameIgnoringKeywords() decodes such bytes instead.
bool isUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) noexcept { return isUpper(c) || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The keywords by length, since every word of a statement is looked up: a word is compared
// only with the few keywords of its own length.
constexpr std::size_t kLongestKeyword = 9;
// Built at compile time: row n holds the keywords of n letters, in the order of kKeywords, and the
// rest of the row stays empty views, which mark its end. Row 2, for example, is IS, AS, ON and
// then empties. Each row has room for the whole list, so none can overflow however the lengths are
// spread.
constexpr auto kKeywordsByLength = [] {
  std::array<std::array<std::string_view, std::size(kKeywords)>, kLongestKeyword + 1> byLength{};
  std::array<std::size_t, kLongestKeyword + 1> counts{};
  for (const std::string_view keyword : kKeywords) {
    byLength[keyword.size()][counts[keyword.size()]++] = keyword;
  }
  return byLength;
}();

// Keywords match in upper case only, so select is an ordinary name. The upper-case test also lets
// a lower-case word leave at its first byte, before any comparison. An empty word looks into row
// 0, meets an empty view at once and is no keyword.
bool isKeyword(std::string_view word) noexcept {
  if (word.size() > kLongestKeyword) return false;
  for (const char c : word) {
    if (!isUpper(c)) return false;
  }
  for (const std::string_view keyword : kKeywordsByLength[word.size()]) {
    if (keyword.empty()) break;
    if (keyword == word) return true;
  }
  return false;
}

// Code points that XID_Continue leaves out although their category would let them in, since
// their compatibility forms hold a blank.
constexpr std::int32_t kNotContinue[] = {0x037a, 0x309b, 0x309c, 0xfc5e, 0xfc5f, 0xfc60, 0xfc61,
                                         0xfc62, 0xfc63, 0xfdfa, 0xfdfb, 0xfe70, 0xfe72, 0xfe74,
                                         0xfe76, 0xfe78, 0xfe7a, 0xfe7c, 0xfe7e};
// Those that XID_Start leaves out besides, since their compatibility forms begin with a mark.
constexpr std::int32_t kContinueOnly[] = {0x0e33, 0x0eb3, 0xff9e, 0xff9f};
// Not letters by category, yet identifier characters for stability (Other_ID_Start, and
// Other_ID_Continue).
constexpr std::int32_t kOtherStart[] = {0x1885, 0x1886, 0x2118, 0x212e};
constexpr std::int32_t kOtherContinue[] = {0x00b7, 0x0387, 0x1369, 0x136a, 0x136b, 0x136c,
                                           0x136d, 0x136e, 0x136f, 0x1370, 0x1371, 0x19da};
// A letter by category that is pattern syntax, so never in an identifier.
constexpr std::int32_t kVerticalTilde = 0x2e2f;

bool isIn(std::int32_t point, std::span<const std::int32_t> points) noexcept {
  for (const std::int32_t p : points) {
    if (p == point) return true;
  }
  return false;
}

// The letter categories plus letter numbers (NL), such as the Roman numeral characters; decimal
// digits are not among them and are let in only by continuesName().
bool isLetterCategory(utf8proc_category_t category) noexcept {
  switch (category) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// Unicode's XID_Start and XID_Continue, for code points beyond ASCII.
bool startsName(std::int32_t point) noexcept {
  // The exclusions have to come before the category test: the vertical tilde is a letter by
  // category and would otherwise be accepted.
  if (point == kVerticalTilde || isIn(point, kNotContinue) || isIn(point, kContinueOnly)) {
    return false;
  }
  return isIn(point, kOtherStart) || isLetterCategory(utf8proc_category(point));
}

bool continuesName(std::int32_t point) noexcept {
  // kContinueOnly is left out here on purpose of the rule: its points, U+0E33 for one, may stand
  // inside a name but not begin it.
  if (point == kVerticalTilde || isIn(point, kNotContinue)) return false;
  if (isIn(point, kOtherStart) || isIn(point, kOtherContinue)) return true;
  const utf8proc_category_t category = utf8proc_category(point);
  return isLetterCategory(category) || category == UTF8PROC_CATEGORY_MN ||
         category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ND ||
         category == UTF8PROC_CATEGORY_PC;
}

}  // namespace

// The name rule without the keyword list: isName() adds that. _a1 passes and 1a does not, nor does
// an empty word. Nothing is normalised or folded here, so the rule judges the code points exactly
// as they are written.
bool isNameIgnoringKeywords(std::string_view word) noexcept {
  if (word.empty()) return false;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(word.data());
  std::size_t at = 0;
  while (at < word.size()) {
    const char c = word[at];
    const bool first = at == 0;
    if (static_cast<unsigned char>(c) < 0x80) {
      // A letter or an underscore passes anywhere and a digit only after the first character; any
      // other ASCII byte, such as a dot or a minus, ends the test with false.
      if (!isLetter(c) && c != '_' && (first || !isDigit(c))) return false;
      ++at;
      continue;
    }
    utf8proc_int32_t point = -1;
    // Decodes one code point and gives its length in bytes, or a negative number for bytes that
    // are not valid UTF-8, including a sequence cut short by the end of the word. Such a word is
    // no name. Past this check length is at least 1, so the loop always moves on.
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(word.size() - at), &point);
    if (length <= 0 || point < 0) return false;
    if (!(first ? startsName(point) : continuesName(point))) return false;
    // A letter that is a symbol (σ) would split the name into tokens.
    if (detail::symbolStartsAt(word, at)) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

namespace {

// An optional sign, digits, an optional fraction and an optional exponent: 3, -0.5, 1e-9,
// +2.50E3; not .5 or 5.
bool isNumber(std::string_view word) noexcept {
  // One cursor runs through the word and both lambdas move it. For 1e-9, digits() takes 1, the e
  // is passed, sign() takes the minus and digits() takes 9, leaving i at 4, the size. For 5. the
  // digits() after the dot finds none and fails; for 3x the cursor stops at 1, short of the size,
  // and the last line says no.
  std::size_t i = 0;
  const auto sign = [&] {
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  };
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < word.size() && isDigit(word[i])) ++i;
    return i > from;
  };
  sign();
  if (!digits()) return false;
  if (i < word.size() && word[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    sign();
    if (!digits()) return false;
  }
  return i == word.size();
}

bool isArithmetic(char c) noexcept {
  return c == '+' || c == '-' || c == '*' || c == '/' || c == '%';
}

bool isArithmetic(std::string_view word) noexcept {
  return word.size() == 1 && isArithmetic(word[0]);
}

// A word such as a-b or price*2: names and numbers run together with arithmetic operators,
// which are operators only as words of their own. It reads as a column, which no input has,
// so that the error can suggest the blanks.
bool isRunTogether(std::string_view word) noexcept {
  // The loop runs one step past the last byte so that the final piece is judged too. For price*2
  // the operator at 5 closes the piece price, and i == 7 closes the piece 2. Empty pieces are
  // skipped, so -a counts as run together, while a lone + has no operand and does not.
  bool operatorSeen = false;
  bool operandSeen = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && !isArithmetic(word[i])) continue;
    const std::string_view piece = word.substr(from, i - from);
    if (!piece.empty()) {
      if (!isNameIgnoringKeywords(piece) && !isNumber(piece)) return false;
      operandSeen = true;
    }
    operatorSeen = operatorSeen || i < word.size();
    from = i + 1;
  }
  return operatorSeen && operandSeen;
}

// Digits with an optional +, within the signed 64-bit range.
std::optional<std::int64_t> rowCount(std::string_view word) noexcept {
  // One leading + is passed over. An empty word and a lone + both leave i at the end, which means
  // there are no digits and so no count. A minus is refused as a non-digit, so the result is never
  // negative.
  std::size_t i = !word.empty() && word[0] == '+' ? 1 : 0;
  if (i == word.size()) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < word.size(); ++i) {
    if (!isDigit(word[i])) return std::nullopt;
    const int digit = word[i] - '0';
    // Tested before the multiplication, since signed overflow is undefined. With value at
    // 922337203685477580, the digit 7 passes and gives the maximum, 9223372036854775807; for the
    // digit 8 the quotient is 922337203685477579, which is less than value, so the word is
    // refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Folds ASCII letters only. Its answers choose hints and refusals; a keyword in another case is
// never accepted through it.
bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isIn(std::string_view word, Keywords keywords) noexcept {
  for (const auto keyword : keywords) {
    if (keyword == word) return true;
  }
  return false;
}

std::string place(Location where) {
  return std::to_string(where.line) + ":" + std::to_string(where.column);
}

// Expects the full operator as binaryOperator() gives it, LEFT JOIN and not LEFT. JOIN is the
// fallback, so an operator added to kBinaryKeywords but forgotten here would silently be read as a
// JOIN.
Expression::Kind binaryKind(std::string_view keyword) noexcept {
  if (keyword == "UNION") return Expression::Kind::Union;
  if (keyword == "MINUS") return Expression::Kind::Minus;
  if (keyword == "INTERSECT") return Expression::Kind::Intersect;
  if (keyword == "CROSS") return Expression::Kind::Cross;
  if (keyword == "LEFT JOIN") return Expression::Kind::LeftJoin;
  if (keyword == "RIGHT JOIN") return Expression::Kind::RightJoin;
  if (keyword == "FULL JOIN") return Expression::Kind::FullJoin;
  if (keyword == "SEMIJOIN") return Expression::Kind::Semijoin;
  if (keyword == "ANTIJOIN") return Expression::Kind::Antijoin;
  if (keyword == "DIVIDE") return Expression::Kind::Divide;
  return Expression::Kind::Join;
}

// Relies on the order of the enumerators of Expression::Kind: those from Join through Antijoin
// must be exactly the joins that take an ON condition, the same six that onCondition() names in
// its message.
bool takesOn(Expression::Kind kind) noexcept {
  return kind >= Expression::Kind::Join && kind <= Expression::Kind::Antijoin;
}

// Called with words from kAdditive and kMultiplicative only, so what is left for the last line is
// %. An operator added to those lists needs a line here, or it would become a remainder.
Value::Kind arithmeticKind(std::string_view word) noexcept {
  if (word == "+") return Value::Kind::Add;
  if (word == "-") return Value::Kind::Subtract;
  if (word == "*") return Value::Kind::Multiply;
  if (word == "/") return Value::Kind::Divide;
  return Value::Kind::Remainder;
}

// Carries the Error from the failing method to parseStatement. It does not derive from
// std::exception, so it needs a catch clause of its own.
struct ParseFailure {
  Error error;
};

// Reads a single statement and is then done with. The grammar methods expect token_ to be the
// first token of what they read and mostly leave it at the first token after; closeCondition(),
// closeValue(), expression() and binaryOperator() instead stop at a token that their caller
// passes.
class Parser {
 public:
  Parser(std::string_view text, Location start, ParseOptions options)
      : lexer_(text, start), options_(options) {}

  // token_ is an End token until the first advance(), so that call has to come before any grammar
  // method looks at it.
  Statement statement() {
    advance();
    return body();
  }

 private:
  // One level deeper for as long as it lives.
  class Nest {
   public:
    // When nestDeeper() throws, the constructor has not finished and the destructor does not run,
    // so the count stays one too high; that failure also ends the parse, and nothing reads the
    // count again.
    explicit Nest(Parser& parser) : parser_(parser) { parser_.nestDeeper(); }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    ~Nest() { --parser_.nesting_; }

   private:
    Parser& parser_;
  };

  // What a '(' in a comparison turned out to hold: a condition, or, when the '(' opens a
  // value as in ( a + b ) > 3, that value, which stands before the ')'.
  struct Reading {
    Condition condition;
    std::optional<Value> value;
  };

  // The one place where the lexer moves on and where its errors turn into exceptions. token_
  // changes only on success. At the end of the text the lexer goes on giving End, so an extra call
  // changes nothing.
  void advance() {
    auto token = lexer_.next();
    if (!token) throw ParseFailure{lexer_.error()};
    token_ = *token;
  }

  // The token after the current one, without moving; nothing where the lexer fails, which
  // the next advance reports.
  std::optional<Token> peek() const {
    // The copy has its own position and its own pending second keyword, so reading from it leaves
    // lexer_ where it was. It reads the next token a second time, which is why it is used only
    // where the current token cannot decide.
    Lexer ahead = lexer_;
    return ahead.next();
  }

  // Bounds the recursion of term(), comparisonOrValue() and factor(), and with it the stack that
  // deeply nested text can use. In SHOW SELECT ( a == 1 ) R ; the term of SELECT is level 1, and
  // the comparison inside it and then the operand R are each level 2. Chains such as a + b + c are
  // loops and add no level.
  void nestDeeper() {
    if (++nesting_ > kMaxNesting) {
      fail("expected at most " + std::to_string(kMaxNesting) +
               " levels of nested parentheses and operators, found more at " + found(),
           token_.where);
    }
  }
  // Being [[noreturn]], this and expected() let methods such as name() and term() end in a failure
  // without a return value.
  [[noreturn]] static void fail(std::string message, Location where) {
    throw ParseFailure{Error{std::move(message), where}};
  }

  // Shows written and not text, so a σ appears in the message as the user typed it and not as
  // SELECT. End has no bytes to show and gets words instead.
  std::string found() const {
    if (token_.kind == Token::Kind::End) return "end of input";
    return detail::shownText(token_.written);
  }

  // "; did you mean UNION?" when the token is one of keywords written in another case.
  std::string suggestion(Keywords keywords) const {
    // A keyword already in the right case gets no hint: it stands in the wrong place, and
    // suggesting the same word would not help.
    if (token_.kind != Token::Kind::Word) return {};
    for (const auto keyword : keywords) {
      if (token_.text != keyword && sameIgnoringCase(token_.text, keyword)) {
        return "; did you mean " + std::string(keyword) + "?";
      }
    }
    return {};
  }

  // Words that users of other languages write for the logical operators.
  std::string logicHint() const {
    if (token_.kind != Token::Kind::Word) return {};
    if (sameIgnoringCase(token_.text, "and")) return "; write && for AND";
    if (sameIgnoringCase(token_.text, "or")) return "; write || for OR";
    if (sameIgnoringCase(token_.text, "not")) return "; write ! for NOT";
    return {};
  }

  // A signed number right after a value, as in a -5, which was meant as a subtraction.
  std::string signHint() const {
    // For a -5 the lexer gives the words a and -5, so no operator stands between two operands. The
    // hint then reads: write '- 5' with a blank to subtract 5. The length test comes first so that
    // reading text[0] and the rest after the sign is valid.
    if (token_.kind != Token::Kind::Word || token_.text.size() < 2 || !isNumber(token_.text) ||
        (token_.text[0] != '+' && token_.text[0] != '-')) {
      return {};
    }
    const std::string_view number = token_.text.substr(1);
    return "; write '" + std::string(1, token_.text[0]) + " " + std::string(number) +
           "' with a blank to " + (token_.text[0] == '-' ? "subtract " : "add ") +
           std::string(number);
  }

  // For a word that starts with a character beyond ASCII that is no part of a name, which may
  // have been meant as a symbol: what that character is.
  std::string characterHint() const {
    // When text differs from written, the token is a symbol that the lexer understood, such as ∪,
    // and needs no explanation. Otherwise the first character is decoded; for → the message ends
    // with '→' (U+2192) is not a symbol of the language.
    const std::string_view word = token_.written;
    if (token_.kind != Token::Kind::Word || token_.text != word ||
        static_cast<unsigned char>(word[0]) < 0x80) {
      return {};
    }
    utf8proc_int32_t point = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
                         static_cast<utf8proc_ssize_t>(word.size()), &point);
    if (length <= 0 || point < 0) return "; it starts with a byte that is not valid UTF-8";
    // A character that may stand inside a name is not what is wrong with the word, even if it
    // could not begin one.
    if (continuesName(point)) return {};
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
    return "; " + detail::shownText(word.substr(0, static_cast<std::size_t>(length))) + " (" +
           code + ") is not a symbol of the language";
  }

  // The common shape of the messages: what was expected, what was found, the right case of a
  // keyword, the caller's hint, then the remark on an odd character. Each hint that does not apply
  // is empty, so callers pass theirs without testing first.
  [[noreturn]] void expected(std::string_view what, Keywords keywords = {},
                             std::string_view hint = {}) const {
    fail("expected " + std::string(what) + ", found " + found() + suggestion(keywords) +
             std::string(hint) + characterHint(),
         token_.where);
  }

  void expectSymbol(std::string_view symbol, std::string_view context) {
    if (!token_.isSymbol(symbol)) expected("'" + std::string(symbol) + "' " + std::string(context));
    advance();
  }

  void expectKeyword(std::string_view keyword, std::string_view context) {
    if (!token_.isWord(keyword)) {
      // The span over the parameter itself is enough, since the message is built before the
      // exception leaves this call. INSERT into t gives: expected INTO after INSERT, found 'into';
      // did you mean INTO?
      expected(std::string(keyword) + " " + std::string(context), Keywords(&keyword, 1));
    }
    advance();
  }

  // A table or column name. With keywordAllowed, which CREATE TABLE's names have under
  // keywordsAsNames, a keyword that follows the name rule is a name too; a symbol (σ), which
  // reads as its keyword, is not, since the name would then be the keyword.
  Name name(std::string_view what, bool keywordAllowed = false) {
    if (token_.kind == Token::Kind::Word) {
      if (isName(token_.text) ||
          (keywordAllowed && options_.keywordsAsNames && isNameIgnoringKeywords(token_.written))) {
        Name result{std::string(token_.text), token_.where};
        advance();
        return result;
      }
      // A keyword would pass for a name by its looks, so it gets a message saying why it is
      // refused. Other words fall to the general message below, which can add the remark on their
      // first character.
      if (isKeyword(token_.text)) {
        fail("expected " + std::string(what) + ", found " + found() +
                 ", which is a keyword and cannot name a table or a column",
             token_.where);
      }
    }
    expected(what);
  }

  // The names of a list whose '(' has been read, through its ')'.
  std::vector<Name> names(std::string_view list, bool keywordAllowed = false) {
    // Wants at least one name: an empty list and a comma before the ')' both fail in name().
    // Duplicates are not looked for here, and GROUP, whose list may be empty, tests for that
    // before calling.
    std::vector<Name> result;
    for (;;) {
      result.push_back(name("a column name", keywordAllowed));
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        return result;
      } else {
        expected("',' or ')' in " + std::string(list));
      }
    }
  }

  Literal literal() {
    if (token_.kind != Token::Kind::Word && token_.kind != Token::Kind::Quoted) {
      expected("a value (a word or a quoted literal)");
    }
    // Only an unquoted NULL sets the null flag; "NULL" in quotes is the four-letter text. Any word
    // is taken here, a keyword included, and value() gives it as written, so a σ stays σ and does
    // not turn into SELECT.
    Literal result{token_.value(), token_.kind == Token::Kind::Quoted, token_.isWord("NULL"),
                   token_.where};
    advance();
    return result;
  }

  // The ';' that ends the statement, then nothing. alternatives name what else could have
  // come instead of the ';', for the message.
  void end(std::string_view alternatives = {}, Keywords keywords = {}, std::string_view hint = {}) {
    // At the end of the input the alternatives are left out of the message and only the missing
    // ';' is named.
    if (!token_.isSymbol(";")) {
      if (token_.kind == Token::Kind::End || alternatives.empty()) {
        expected("';' at the end of the statement", keywords, hint);
      }
      expected("';' at the end of the statement, or " + std::string(alternatives), keywords, hint);
    }
    // Reading past the ';' matters even when nothing should follow: it brings a second statement,
    // or an unterminated literal after the first, to light as an error.
    advance();
    if (token_.kind != Token::Kind::End) {
      expected("nothing but white space and comments after the ';' that ends the statement");
    }
  }

  Statement body() {
    if (token_.kind == Token::Kind::Word) {
      const std::string_view word = token_.text;
      if (word == "INSERT") return insert();
      if (word == "UPDATE") return update();
      if (word == "DELETE") return remove();
      if (word == "SHOW") return show();
      if (word == "EXPLAIN") return explain();
      if (word == "CREATE") return create();
      if (word == "DROP") return drop();
      if (word == "OPEN") return Open{tableStatement()};
      if (word == "SAVE") return Save{tableStatement()};
      if (word == "CLOSE") return Close{tableStatement()};
      if (word == "EXIT") {
        advance();
        end();
        return Exit{};
      }
      if (isName(word)) {
        // A name may begin table <- expression, which only the next token shows. If there is no
        // <-, the name is put back as the current token so that the error names it and not its
        // follower: for shw R ; the message speaks of 'shw'. The lexer is not moved back, which
        // suffices because only the failure below comes after.
        const Token first = token_;
        advance();
        if (token_.isSymbol("<-")) {
          advance();
          Store store{Name{std::string(first.text), first.where}, expression(";", {})};
          end();
          return store;
        }
        token_ = first;
      }
    }
    unknownStatement();
  }

  [[noreturn]] void unknownStatement() const {
    if (token_.kind != Token::Kind::Word) {
      expected(
          "a statement (CREATE, INSERT, UPDATE, DELETE, SHOW, EXPLAIN, DROP, OPEN, SAVE, CLOSE, "
          "EXIT or 'table <- expression')");
    }
    std::string message = "unknown statement " + found();
    if (const auto hint = suggestion(kStatementKeywords); !hint.empty()) {
      fail(message + hint, token_.where);
    }
    message +=
        "; expected CREATE, INSERT, UPDATE, DELETE, SHOW, EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT "
        "or 'table <- expression'";
    // For someone who wrote a bare expression such as SELECT ( a == 1 ) R ;. The test is on text,
    // so a leading σ gets the same advice.
    if (isIn(token_.text, kUnaryKeywords) || isIn(token_.text, kBinaryKeywords)) {
      message += "; write SHOW before an expression to see its result";
    }
    fail(std::move(message), token_.where);
  }

  // OPEN, SAVE and CLOSE share this form: the keyword, which is the current token on entry, one
  // table name and the ';'. body() wraps the name in the type of the statement.
  Name tableStatement() {
    advance();
    Name table = name("a table name");
    end();
    return table;
  }

  // Checks the form only. The type is kept as text, and whether column names repeat or the key's
  // columns exist is not looked at here.
  CreateTable create() {
    advance();
    expectKeyword("TABLE", "after CREATE");
    CreateTable result;
    result.table = name("a table name", true);
    expectSymbol("(", "after the table name");
    for (;;) {
      ColumnDefinition column;
      column.name = name("a column name", true);
      column.typeWhere = token_.where;
      column.type = type();
      if (token_.isWord("NOT")) {
        advance();
        expectKeyword("NULL", "after NOT");
        column.notNull = true;
      }
      // Copied out because column is moved into the result before the message below may need it.
      // NOT is suggested only while no NOT NULL has been read for this column.
      const bool notNull = column.notNull;
      result.columns.push_back(std::move(column));
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        break;
      } else {
        expected("',' or ')' in the column definitions", notNull ? Keywords{} : kNot);
      }
    }
    if (token_.isWord("PRIMARY")) {
      advance();
      expectKeyword("KEY", "after PRIMARY");
      expectSymbol("(", "after PRIMARY KEY");
      result.key = names("the key's column list", true);
      end();
    } else {
      // The key is optional: without PRIMARY the statement must end here, and result.key is left
      // as it was made.
      end("PRIMARY KEY", kPrimary);
    }
    return result;
  }

  // A type as written, "INTEGER" or "VARCHAR(20)", whether or not blanks separate its parts.
  std::string type() {
    if (token_.kind != Token::Kind::Word) expected("a column type such as INTEGER or VARCHAR(20)");
    // Without this test, a column written a NOT NULL would take NOT as the name of its type, since
    // any word is accepted as one.
    if (token_.isWord("NOT")) {
      expected("a column type such as INTEGER or VARCHAR(20)", {},
               "; the type comes before NOT NULL");
    }
    // Puts the parts together without blanks, so VARCHAR ( 20 ) and VARCHAR(20) both give the text
    // VARCHAR(20). Neither the type's name nor the length is checked here beyond being a word.
    std::string result(token_.written);
    advance();
    if (token_.isSymbol("(")) {
      advance();
      if (token_.kind != Token::Kind::Word) {
        expected("the length of " + detail::shownText(result) + " between '(' and ')'");
      }
      result += '(';
      result += token_.written;
      result += ')';
      advance();
      if (!token_.isSymbol(")")) expected("')' after the length of the type");
      advance();
    }
    return result;
  }

  Statement insert() {
    advance();
    expectKeyword("INTO", "after INSERT");
    Name table = name("a table name");
    expectKeyword("VALUES", "after the table name");
    // Three forms are read: VALUES ( ... ), VALUES FROM ( ... ), which gives the same
    // InsertValues, and VALUES FROM RELATION with an expression, which returns from its own
    // branch.
    const bool from = token_.isWord("FROM");
    if (from) {
      advance();
      if (token_.isWord("RELATION")) {
        advance();
        InsertRelation result{std::move(table), expression(";", {})};
        end();
        return result;
      }
      if (!token_.isSymbol("(")) expected("'(' or RELATION after FROM", kRelation);
    } else if (!token_.isSymbol("(")) {
      expected("'(' or FROM after VALUES", kFrom);
    }
    advance();
    InsertValues result{std::move(table), {}};
    // Room for a short row without growing the vector value by value; longer rows still fit.
    result.values.reserve(8);
    for (;;) {
      result.values.push_back(literal());
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        break;
      } else {
        expected("',' or ')' in the value list");
      }
    }
    end();
    return result;
  }

  Update update() {
    advance();
    Update result;
    result.table = name("a table name");
    expectKeyword("SET", "after the table name");
    // The list may stand in parentheses or not: SET ( a = 1, b = 2 ) or SET a = 1, b = 2. With
    // them the loop ends at the ')', without them at the first token after an assignment that is
    // no comma, which where() then judges.
    const bool parenthesised = token_.isSymbol("(");
    if (parenthesised) advance();
    for (;;) {
      Assignment assignment;
      assignment.column = name("a column name");
      expectSymbol("=", "after the column name in SET");
      if (literalAssignment()) {
        assignment.value = literal();
      } else {
        assignment.computed = value();
      }
      result.assignments.push_back(std::move(assignment));
      if (token_.isSymbol(",")) {
        advance();
        continue;
      }
      if (parenthesised) {
        if (!token_.isSymbol(")")) expected("',' or ')' in the SET list", {}, signHint());
        advance();
        result.where = where("WHERE");
        return result;
      }
      break;
    }
    // The hint is for SET a = b -5: b is read as the value, and -5 is left standing where a comma
    // or WHERE should be.
    result.where = where("',' or WHERE", signHint());
    return result;
  }

  // True when the right side of = in SET is the literal value: one word or quoted literal
  // followed by what ends an assignment, or nothing that could start a value expression
  // (literal() then names what is missing).
  bool literalAssignment() const {
    // Decides what a bare word means. SET a = b takes the word b as a literal, while SET a = b + 1
    // and SET a = ( b ) read b as a column, since an operator follows or a '(' comes first. If the
    // lexer fails on the next token the answer is true, and the advance() inside literal() reports
    // that failure.
    if (token_.isSymbol("(")) return false;
    if (token_.kind != Token::Kind::Word && token_.kind != Token::Kind::Quoted) return true;
    const std::optional<Token> next = peek();
    return !next || next->kind == Token::Kind::End || next->isSymbol(",") || next->isSymbol(")") ||
           next->isSymbol(";") || next->isWord("WHERE");
  }

  Delete remove() {
    advance();
    expectKeyword("FROM", "after DELETE");
    Delete result;
    result.table = name("a table name");
    result.where = where("WHERE");
    return result;
  }

  // An optional WHERE condition and the end of the statement.
  std::optional<Condition> where(std::string_view alternatives, std::string_view hint = {}) {
    // Both paths read the ';' through end(), so the callers must not do it again. Without a WHERE
    // the result is nothing and the statement has no condition.
    if (!token_.isWord("WHERE")) {
      end(alternatives, kWhere, hint);
      return std::nullopt;
    }
    advance();
    Condition result = condition();
    // condition() stops at the first token it cannot use. In WHERE a == 1 and b == 2 that is the
    // word and, for which the hint says to write &&.
    end("&& or ||", {}, logicHint());
    return result;
  }

  Show show() {
    advance();
    // expression() checks that the ';' is there but leaves it as the current token; end() reads it
    // and what follows. INSERT ... RELATION, EXPLAIN and the <- statement work the same way.
    Show result{expression(";", {})};
    end();
    return result;
  }

  // EXPLAIN [ANALYZE | SQL] expr: right after EXPLAIN the two words are always its mode.
  Explain explain() {
    Explain result;
    result.where = token_.where;
    advance();
    // ANALYZE and SQL are not keywords, so tables may have these names, but right after EXPLAIN
    // they are the mode. A table named SQL is explained as EXPLAIN ( SQL ) ;.
    if (token_.isWord("ANALYZE")) {
      result.mode = Explain::Mode::Analyze;
      advance();
    } else if (token_.isWord("SQL")) {
      result.mode = Explain::Mode::Sql;
      advance();
    } else if (const auto hint = suggestion(kExplainModes); !hint.empty()) {
      // "explain analyze R": the mode in another case, not a table that an operand follows.
      const std::optional<Token> next = peek();
      // The token after tells the two readings apart. EXPLAIN analyze R ; is refused with the
      // hint, while EXPLAIN analyze ; and EXPLAIN analyze UNION S ; read a table named analyze.
      if (next && (next->isSymbol("(") ||
                   (next->kind == Token::Kind::Word && !isIn(next->text, kBinaryKeywords)))) {
        fail("expected ANALYZE, SQL or an expression after EXPLAIN, found " + found() + hint,
             token_.where);
      }
    }
    result.expression = expression(";", {});
    end();
    return result;
  }

  DropTable drop() {
    advance();
    expectKeyword("TABLE", "after DROP");
    DropTable result{name("a table name")};
    end();
    return result;
  }

  // expr := term { binop term }, followed by closer: ";" or the ")" of a '(' at opened.
  Expression expression(std::string_view closer, Location opened) {
    // Folds to the left: R MINUS S MINUS T becomes ( R MINUS S ) MINUS T, with each finished node
    // moved in as the left operand of the next. The closer is only checked and stays the current
    // token for the caller.
    Expression left = term();
    std::string_view chain;
    std::string_view chainWritten;  // the first operator as written, for messages
    while (token_.kind == Token::Kind::Word && isIn(token_.text, kBinaryKeywords)) {
      const Location at = token_.where;
      // Taken now because binaryOperator() moves on to the JOIN of a two-word operator, after
      // which found() would show the wrong word.
      const std::string shownFirst = found();
      // A symbol is shown as written, a keyword as the operator it begins (LEFT JOIN).
      const bool symbol = token_.text != token_.written;
      const std::string_view written = token_.written;
      const std::string_view word = binaryOperator();
      const std::string_view shown = symbol ? written : word;
      // Operators of one level have no precedence among themselves, so R UNION S MINUS T is
      // refused at MINUS. The comparison is on the meaning and not the spelling: R ⋈ S JOIN T is
      // one chain, but JOIN followed by LEFT JOIN is not.
      if (!chain.empty() && word != chain) {
        fail("expected another " + std::string(chainWritten) +
                 " or the end of the expression, found " + shownFirst +
                 "; different operators need parentheses, as in ( R " + std::string(chainWritten) +
                 " S ) " + std::string(shown) + " T",
             at);
      }
      chain = word;
      chainWritten = shown;
      Expression node;
      node.kind = binaryKind(chain);
      node.op = shown;
      node.where = at;
      advance();
      node.operands.reserve(2);
      node.operands.push_back(std::move(left));
      node.operands.push_back(term());
      // Tested after each right operand, so in R JOIN S ON ( ... ) JOIN T ON ( ... ) each
      // condition goes to the join just before it.
      if (token_.isWord("ON")) node.on = onCondition(node.kind, chainWritten);
      left = std::move(node);
    }
    if (!token_.isSymbol(closer)) {
      const std::string close = closer == ";" ? "';' at the end of the statement"
                                              : "')' to close the '(' at " + place(opened);
      if (token_.kind == Token::Kind::End) expected(close);
      if (chain.empty()) {
        expected(close +
                     ", or an operator (UNION, MINUS, INTERSECT, CROSS, JOIN, LEFT JOIN, RIGHT "
                     "JOIN, FULL JOIN, SEMIJOIN, ANTIJOIN or DIVIDE)",
                 kBinaryKeywords);
      }
      expected(close + ", or another " + std::string(chainWritten), Keywords(&chain, 1));
    }
    return left;
  }

  // The binary operator that starts at the current token, read through its last word: one
  // keyword, or LEFT, RIGHT or FULL and the JOIN after it.
  std::string_view binaryOperator() {
    // Has to keep the order of kOuterKeywords, as the index found there picks the entry here. The
    // views are of static text, so expression() can keep one for the whole chain. A ⟕ passes
    // through here too, since the lexer gives it as LEFT and then JOIN.
    static constexpr std::string_view kOuterJoins[] = {"LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
    const std::string_view first = token_.text;
    const auto outer = std::find(std::begin(kOuterKeywords), std::end(kOuterKeywords), first);
    if (outer == std::end(kOuterKeywords)) return first;
    advance();
    if (!token_.isWord("JOIN")) expected("JOIN after " + std::string(*outer), kJoin);
    return kOuterJoins[outer - std::begin(kOuterKeywords)];
  }

  // ON ( cond ) after the right operand of word, at the ON.
  Condition onCondition(Expression::Kind kind, std::string_view word) {
    if (!takesOn(kind)) {
      fail(
          "expected ON only after JOIN, LEFT JOIN, RIGHT JOIN, FULL JOIN, SEMIJOIN or "
          "ANTIJOIN, found it after " +
              std::string(word),
          token_.where);
    }
    advance();
    const Location opened = token_.where;
    expectSymbol("(", "after ON");
    Condition result = condition();
    closeCondition(opened);
    advance();
    return result;
  }

  // A unary operator takes the next term as its operand, not a whole expression, so it binds
  // tighter than any binary operator: DISTINCT R UNION S is ( DISTINCT R ) UNION S. A run of unary
  // operators recurses here once for each, which Nest counts.
  Expression term() {
    const Nest nest(*this);
    Expression result;
    result.where = token_.where;
    if (token_.kind == Token::Kind::Word) {
      const std::string_view word = token_.text;
      if (isIn(word, kUnaryKeywords)) result.op = token_.written;
      if (word == "SELECT") {
        result.kind = Expression::Kind::Select;
        advance();
        const Location opened = token_.where;
        expectSymbol("(", "after SELECT");
        result.condition = condition();
        closeCondition(opened);
        advance();
        result.operands.push_back(term());
        return result;
      }
      if (word == "PROJECT") {
        result.kind = Expression::Kind::Project;
        advance();
        expectSymbol("(", "after PROJECT");
        result.items = projectItems();
        result.operands.push_back(term());
        return result;
      }
      if (word == "RENAME") {
        result.kind = Expression::Kind::Rename;
        advance();
        expectSymbol("(", "after RENAME");
        result.renames = renameItems();
        result.operands.push_back(term());
        return result;
      }
      if (word == "DISTINCT") {
        result.kind = Expression::Kind::Distinct;
        advance();
        result.operands.push_back(term());
        return result;
      }
      if (word == "GROUP") {
        result.kind = Expression::Kind::Group;
        advance();
        expectSymbol("(", "after GROUP");
        // An empty list groups by no column, as in GROUP () ( COUNT ( * ) AS n ) R. It is handled
        // here because names() insists on a first name.
        if (token_.isSymbol(")")) {
          advance();
        } else {
          result.groups = names("GROUP's columns");
        }
        expectSymbol("(", "to open GROUP's aggregates");
        result.aggregates = aggregates();
        result.operands.push_back(term());
        return result;
      }
      if (word == "SORT") {
        result.kind = Expression::Kind::Sort;
        advance();
        expectSymbol("(", "after SORT");
        result.keys = sortKeys();
        result.operands.push_back(term());
        return result;
      }
      if (word == "LIMIT") {
        result.kind = Expression::Kind::Limit;
        advance();
        expectSymbol("(", "after LIMIT");
        result.count = rows("the number of rows LIMIT keeps");
        // The first number is how many rows to keep and the second how many to skip: LIMIT ( 10,
        // 20 ) keeps 10 after passing over 20. Without the second, skip stays as the node was
        // made.
        if (token_.isSymbol(",")) {
          advance();
          result.skip = rows("the number of rows LIMIT skips");
          if (!token_.isSymbol(")")) expected("')' after the number of rows LIMIT skips");
        } else if (!token_.isSymbol(")")) {
          expected("',' or ')' after the number of rows LIMIT keeps");
        }
        advance();
        result.operands.push_back(term());
        return result;
      }
      if (isName(word)) {
        const Token table = token_;
        result.table = std::string(word);
        advance();
        misspeltOperator(table);
        return result;
      }
    }
    if (token_.isSymbol("(")) {
      const Location opened = token_.where;
      advance();
      // Parentheses leave no node of their own: the inner expression is returned as it is, with
      // its own place. The start of the '(' is handed on so that a missing ')' can be reported
      // with it.
      Expression inner = expression(")", opened);
      advance();
      return inner;
    }
    std::string hint;
    if (token_.kind == Token::Kind::Word && isKeyword(token_.text)) {
      hint = ", which is a keyword and cannot name a table";
    }
    expected("a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT or '('", {},
             hint);
  }

  // A table name such as "select" followed by what would be that operator's operand.
  void misspeltOperator(const Token& table) const {
    // select ( a == 1 ) R would otherwise be read as a table named select, with a puzzling
    // complaint about the '('. Such a table can still be read before ';', ')' or a binary
    // operator.
    const bool operandFollows = token_.isSymbol("(") || (token_.kind == Token::Kind::Word &&
                                                         !isIn(token_.text, kBinaryKeywords));
    if (!operandFollows) return;
    for (const auto keyword : kUnaryKeywords) {
      if (sameIgnoringCase(table.text, keyword)) {
        fail("expected " + std::string(keyword) + ", found " + detail::shownText(table.text) +
                 "; keywords are written in upper case",
             table.where);
      }
    }
  }

  // PROJECT's items, whose '(' has been read, through the ')': a column, `column AS name`
  // or `value AS name`.
  std::vector<ProjectItem> projectItems() {
    std::vector<ProjectItem> items;
    for (;;) {
      // What cannot start a value gets the message of a missing column name.
      if (!startsValue()) name("a column name");
      ProjectItem item;
      item.value = value();
      if (token_.isWord("AS")) {
        advance();
        item.as = name("a column name after AS");
      } else if (item.value.kind != Value::Kind::Column) {
        // A plain column keeps its own name, while a computed one has none and must be given one.
        // A word run together such as a-b is of kind Column and so passes without AS.
        expected("AS and a name for the computed column", kAs);
      }
      const bool named = item.as.has_value();
      items.push_back(std::move(item));
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        return items;
      } else {
        expected("',' or ')' in the column list", named ? Keywords{} : kAs);
      }
    }
  }

  // Has to agree with what factor() can begin with. Every word that name() would accept also
  // passes here, so when the answer is false the call of name() in projectItems() is certain to
  // throw and serves only for its message.
  bool startsValue() const {
    if (token_.isSymbol("(") || token_.kind == Token::Kind::Quoted) return true;
    if (token_.kind != Token::Kind::Word) return false;
    const std::string_view word = token_.text;
    return word == "-" || word == "NULL" || isName(word) || isNumber(word) || isRunTogether(word);
  }

  // RENAME's items, whose '(' has been read, through the ')': all new names by position, or
  // all `column AS name`.
  std::vector<RenameItem> renameItems() {
    constexpr std::string_view kOneForm =
        "; RENAME's list is all new names by position or all 'column AS name', not both";
    std::vector<RenameItem> items;
    bool byName = false;
    for (;;) {
      // Until the next token is seen this may be an old name or a new one: with AS after it, it is
      // the column to rename, otherwise the new name for the column in this position.
      Name first = name("a column name");
      if (token_.isWord("AS")) {
        // The first item settles the form. ( a, b AS c ) fails here at AS, since one item by
        // position has been read, and ( a AS b, c ) fails below, after c, for want of an AS.
        if (!items.empty() && !byName) expected("',' or ')' in the column list", {}, kOneForm);
        byName = true;
        advance();
        items.push_back(RenameItem{std::move(first), name("a column name after AS")});
      } else {
        if (byName) {
          expected("AS and the new name of " + detail::shownText(first.text), kAs, kOneForm);
        }
        items.push_back(RenameItem{std::nullopt, std::move(first)});
      }
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        return items;
      } else {
        // AS is suggested only while the form is still open, that is after a first item without
        // AS.
        expected("',' or ')' in the column list", byName || items.size() > 1 ? Keywords{} : kAs);
      }
    }
  }

  // GROUP's aggregates, whose '(' has been read, through the ')'.
  std::vector<Aggregate> aggregates() {
    std::vector<Aggregate> result;
    for (;;) {
      result.push_back(aggregate());
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        return result;
      } else {
        expected("',' or ')' in GROUP's aggregates");
      }
    }
  }

  // agg AS name, agg := COUNT ( * ) | COUNT ( [DISTINCT] value ) | SUM ( value ) | ...
  Aggregate aggregate() {
    using Function = Aggregate::Function;
    Aggregate result;
    result.where = token_.where;
    // The function names are not keywords, so a column may be called COUNT; they are recognised
    // only in this place.
    if (token_.kind != Token::Kind::Word || !isIn(token_.text, kAggregates)) {
      expected("an aggregate (COUNT, SUM, AVG, MIN or MAX)", kAggregates);
    }
    const std::string function(token_.text);
    advance();
    const Location opened = token_.where;
    expectSymbol("(", "after " + function);
    // The lexer gives * as a word. CountAll is the only function here that leaves result.value
    // unset.
    if (function == "COUNT" && token_.isWord("*")) {
      result.function = Function::CountAll;
      advance();
      if (!token_.isSymbol(")")) expected("')' to close the '(' at " + place(opened));
    } else {
      if (function == "COUNT") {
        result.function = Function::Count;
        if (token_.isWord("DISTINCT")) {
          result.function = Function::CountDistinct;
          advance();
        }
      } else {
        result.function = function == "SUM"   ? Function::Sum
                          : function == "AVG" ? Function::Avg
                          : function == "MIN" ? Function::Min
                                              : Function::Max;
        // Refused here to say that only COUNT takes these; value() would refuse them as well, but
        // without that reason.
        if (token_.isWord("*") || token_.isWord("DISTINCT")) {
          expected(kOperandWhat, {}, "; only COUNT takes " + std::string(token_.text));
        }
      }
      result.value = value();
      closeValue(opened);
    }
    advance();
    if (!token_.isWord("AS")) expected("AS and a name for the aggregate", kAs);
    advance();
    result.as = name("a column name after AS");
    return result;
  }

  // SORT's keys, whose '(' has been read, through the ')'.
  std::vector<SortKey> sortKeys() {
    std::vector<SortKey> keys;
    for (;;) {
      // Ascending unless DESC follows. As ASC and DESC are not keywords, the first word is always
      // the column: SORT ( DESC DESC ) R sorts by a column named DESC, descending.
      SortKey key{name("a column name"), false};
      const bool ordered = token_.isWord("ASC") || token_.isWord("DESC");
      if (ordered) {
        key.descending = token_.isWord("DESC");
        advance();
      }
      keys.push_back(std::move(key));
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        return keys;
      } else if (ordered) {
        expected("',' or ')' in the sort keys");
      } else {
        expected("ASC, DESC, ',' or ')' after the sort key", kOrders);
      }
    }
  }

  // A count of LIMIT: a whole number word within 64 bits.
  std::int64_t rows(std::string_view what) {
    // A quoted number is not taken, since only words are looked at. A number too large and a word
    // that is no number end in the same message, which states the range.
    if (token_.kind == Token::Kind::Word) {
      if (const auto count = rowCount(token_.text)) {
        advance();
        return *count;
      }
    }
    expected(std::string(what) + ", " + std::string(kRowCountRange));
  }

  // The ')' of a condition in parentheses opened at opened; it stays the current token.
  void closeCondition(Location opened) const {
    if (token_.isSymbol(")")) return;
    const std::string close = "')' to close the '(' at " + place(opened);
    if (token_.kind == Token::Kind::End) expected(close);
    expected(close + ", or && or ||", {}, logicHint());
  }

  // The ')' of a value in parentheses opened at opened; it stays the current token.
  void closeValue(Location opened) const {
    if (token_.isSymbol(")")) return;
    const std::string close = "')' to close the '(' at " + place(opened);
    if (token_.kind == Token::Kind::End) expected(close);
    expected(close + ", or an arithmetic operator (+, -, *, /, %)", {}, signHint());
  }

  // The condition of WHERE or SELECT. Words in it that are neither names nor numbers get
  // the hint to quote them for a comparison.
  Condition condition() {
    // The flag only chooses the wording of a hint in factor(). A plain bool is enough because a
    // condition's inner parentheses go through conditionOrValue() and never come back here. A
    // failure leaves it set, but then the parse is over.
    inCondition_ = true;
    Condition result = std::move(conditionOrValue(false).condition);
    inCondition_ = false;
    return result;
  }

  // cond := conj { || conj }, conj := cmp { && cmp }. With valueAllowed, right inside the
  // '(' of a comparison, a lone value before the ')' is read too.
  Reading conditionOrValue(bool valueAllowed) {
    Reading first = comparisonOrValue(valueAllowed);
    // A value is handed back only when its ')' is the current token, so no && or || can belong to
    // it and the caller goes on after the parenthesis.
    if (first.value) return first;
    // && binds tighter than ||, so a == 1 || b == 2 && c == 3 becomes an Or of the first
    // comparison and an And of the other two. The comparison already read is passed in as the
    // first part of both chains.
    Condition conjunction =
        chainFrom("&&", Condition::Kind::And, std::move(first.condition), &Parser::comparison);
    return Reading{
        chainFrom("||", Condition::Kind::Or, std::move(conjunction), &Parser::conjunction), {}};
  }

  Condition conjunction() {
    return chainFrom("&&", Condition::Kind::And, comparison(), &Parser::comparison);
  }

  // first { symbol part } as one flat node of kind, placed at its first symbol; a single
  // part stands for itself.
  Condition chainFrom(std::string_view symbol, Condition::Kind kind, Condition first,
                      Condition (Parser::*part)()) {
    // Reads in a loop, so a && b && c is one And with three children, and a long chain adds
    // neither depth to the tree nor levels of nesting.
    if (!token_.isSymbol(symbol)) return first;
    Condition result;
    result.kind = kind;
    result.where = token_.where;
    result.children.push_back(std::move(first));
    while (token_.isSymbol(symbol)) {
      advance();
      result.children.push_back((this->*part)());
    }
    return result;
  }

  Condition comparison() { return std::move(comparisonOrValue(false).condition); }

  // cmp := value relop value | value IS [NOT] NULL | ( cond ) | ! cmp. A '(' here opens a
  // condition or a value: what stands before its ')' decides, so nothing is read twice.
  Reading comparisonOrValue(bool valueAllowed) {
    const Nest nest(*this);
    Condition result;
    // ! takes one comparison and not the whole chain: ! a == 1 && b == 2 negates only a == 1. The
    // call to comparison() counts a further level for each ! in a row.
    if (token_.isSymbol("!")) {
      result.kind = Condition::Kind::Not;
      result.where = token_.where;
      advance();
      result.children.push_back(comparison());
      return Reading{std::move(result), {}};
    }
    Value left;
    if (token_.isSymbol("(")) {
      const Location opened = token_.where;
      advance();
      Reading inner = conditionOrValue(true);
      // The parentheses held a condition. It is returned without a node of its own, and no
      // arithmetic or comparison operator may follow it as an operand.
      if (!inner.value) {
        closeCondition(opened);
        advance();
        return inner;
      }
      advance();
      // The value in parentheses may be only the start of a longer one. In ( a + b ) * 2 - 1 > 3,
      // productFrom() goes on with * 2 and valueFrom() then with - 1; the other order would let
      // the minus take its operand before the multiplication.
      left = valueFrom(productFrom(std::move(*inner.value)));
    } else {
      left = value();
    }
    if (token_.isWord("IS")) {
      result.kind = Condition::Kind::IsNull;
      result.where = token_.where;
      result.left = std::move(left);
      advance();
      if (token_.isWord("NOT")) {
        result.kind = Condition::Kind::IsNotNull;
        advance();
        expectKeyword("NULL", "after IS NOT");
      } else if (token_.isWord("NULL")) {
        advance();
      } else {
        expected("NULL or NOT NULL after IS", kNullOrNot);
      }
      return Reading{std::move(result), {}};
    }
    // Passes a lone value out to the level that opened the '(', through several levels if need be:
    // (( a )) > 3 returns a twice. Outside parentheses valueAllowed is false, so WHERE a ; goes on
    // to relation(), which asks for a comparison operator.
    if (valueAllowed && token_.isSymbol(")")) return Reading{{}, std::move(left)};
    result.left = std::move(left);
    result.where = token_.where;
    result.op = relation();
    result.right = value();
    return Reading{std::move(result), {}};
  }

  // value := product { (+|-) product }
  Value value() { return valueFrom(product()); }
  // Like productFrom(), continues with a left operand that has already been read, which is how
  // comparisonOrValue() goes on after a value in parentheses.
  Value valueFrom(Value left) {
    return arithmeticChain(std::move(left), kAdditive, &Parser::product);
  }

  // product := factor { (*|/|%) factor }
  Value product() { return productFrom(factor()); }
  Value productFrom(Value left) {
    return arithmeticChain(std::move(left), kMultiplicative, &Parser::factor);
  }

  // left { op part } for op one of operators, left-associative: the tree's left spine is as
  // long as the chain, each result the left operand of the next.
  Value arithmeticChain(Value left, Keywords operators, Value (Parser::*part)()) {
    // a - b - c becomes ( a - b ) - c. Only an operator that is a whole word continues the chain:
    // in a -5 the word -5 is none, so the chain ends at a and the caller's signHint() explains it.
    while (token_.kind == Token::Kind::Word && isIn(token_.text, operators)) {
      Value node;
      node.kind = arithmeticKind(token_.text);
      node.where = token_.where;
      advance();
      node.operands.reserve(2);
      node.operands.push_back(std::move(left));
      node.operands.push_back((this->*part)());
      left = std::move(node);
    }
    return left;
  }

  // factor := - factor | ( value ) | column | number | quoted literal | NULL
  Value factor() {
    Value result;
    result.where = token_.where;
    // Only a minus standing as a word of its own negates. -5 is one word and is read below as a
    // number, with no Negate node, and -a is one word that reads as run together.
    if (token_.isWord("-")) {
      // A row of minus signs such as - - - a recurses through factor() alone, so the level has to
      // be counted here.
      const Nest nest(*this);
      result.kind = Value::Kind::Negate;
      advance();
      result.operands.push_back(factor());
      return result;
    }
    if (token_.isSymbol("(")) {
      const Nest nest(*this);
      const Location opened = token_.where;
      advance();
      Value inner = value();
      closeValue(opened);
      advance();
      return inner;
    }
    if (token_.kind == Token::Kind::Quoted) {
      result.kind = Value::Kind::Text;
      result.text = token_.value();
      advance();
      return result;
    }
    if (token_.kind != Token::Kind::Word) expected(kOperandWhat, {}, logicHint());
    const std::string_view word = token_.text;
    if (word == "NULL") {
      result.kind = Value::Kind::Null;
    } else if (isName(word)) {
      // The order of these tests matters: isRunTogether() would also accept -5, as a sign with a
      // number after it, so isNumber() has to be asked first, or negative numbers would become
      // columns.
      result.kind = Value::Kind::Column;
    } else if (isNumber(word)) {
      result.kind = Value::Kind::Number;
    } else if (isRunTogether(word)) {
      result.kind = Value::Kind::Column;
    } else if (const std::string hint = logicHint(); !hint.empty()) {
      // Of the words that logicHint() knows, only the upper-case NOT gets this far; the others are
      // not keywords and have been read as columns above.
      expected(kOperandWhat, {}, hint);
    } else if (isKeyword(word)) {
      expected(kOperandWhat, {}, ", which is a keyword and cannot name a column");
    } else if (isArithmetic(word)) {
      expected(kOperandWhat);
    } else if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
      // The lexer does not treat the single quote specially, so 'abc' is one word. With a blank
      // inside, as in 'a b', the text falls into two words and gets the general hint below.
      expected(kOperandWhat, {},
               "; text goes in double quotes, as in \"" +
                   std::string(word.substr(1, word.size() - 2)) + "\"");
    } else {
      expected(kOperandWhat, {},
               inCondition_ ? "; put it in quotes to compare with that text"
                            : "; put it in quotes to use it as text");
    }
    result.text = std::string(word);
    advance();
    return result;
  }

  CompareOp relation() {
    if (token_.kind == Token::Kind::Symbol) {
      const std::string_view op = token_.text;
      std::optional<CompareOp> result;
      if (op == "==" || op == "=") result = CompareOp::Equal;
      if (op == "!=") result = CompareOp::NotEqual;
      if (op == "<") result = CompareOp::Less;
      // <> of other languages lexes as < and >: said as one, with the operator to write.
      if (const auto next = peek(); op == "<" && next && next->isSymbol(">") &&
                                    next->where.line == token_.where.line &&
                                    next->where.column == token_.where.column + 1) {
        // The lexer reads <> as two tokens, which count as one operator here only when the columns
        // are adjacent. With a blank between them, < is accepted and the > is then refused as an
        // operand.
        fail(
            "expected a comparison operator (==, =, !=, <, <=, >, >=), found '<>'; write != "
            "for <>",
            token_.where);
      }
      if (op == "<=") result = CompareOp::LessEqual;
      if (op == ">") result = CompareOp::Greater;
      if (op == ">=") result = CompareOp::GreaterEqual;
      if (result) {
        advance();
        return *result;
      }
    }
    if (token_.kind == Token::Kind::Word && sameIgnoringCase(token_.text, "in")) {
      expected("a comparison operator (==, =, !=, <, <=, >, >=)", kIs,
               "; for IN, join comparisons with ||, as in a == 1 || a == 2");
    }
    std::string hint = signHint();
    // Symbols are read longest first, so a <-5 gives a, <- and 5. The test is on written because ←
    // also reads as <- but was not meant as a comparison. The number that follows goes into the
    // hint, or 5 as an example when none does.
    if (token_.written == "<-") {
      const auto next = peek();
      const std::string number = next && next->kind == Token::Kind::Word && isNumber(next->text)
                                     ? std::string(next->text)
                                     : "5";
      hint = "; write '< -" + number + "' with a blank to compare with a negative number";
    }
    expected("a comparison operator (==, =, !=, <, <=, >, >=)", kIs, hint);
  }

  Lexer lexer_;
  // The token the grammar methods look at. lexer_ stands just past it, except after body() has put
  // a statement's first word back to report it.
  Token token_;
  ParseOptions options_;
  int nesting_ = 0;  // levels of parentheses and unary operators around the current token
  bool inCondition_ = false;
};

}  // namespace

std::span<const std::string_view> keywords() noexcept { return kKeywords; }

bool isName(std::string_view word) noexcept {
  return isNameIgnoringKeywords(word) && !isKeyword(word);
}

std::variant<Statement, Error> parseStatement(std::string_view text, Location start) {
  return parseStatement(text, start, ParseOptions{});
}

std::variant<Statement, Error> parseStatement(std::string_view text, Location start,
                                              ParseOptions options) {
  // Nothing derived from std::exception gets out either: running out of memory, for one, becomes
  // an Error placed at the start of the statement. The ParseFailure is caught by a non-const
  // reference so that its message can be moved out.
  try {
    Parser parser(text, start, options);
    return parser.statement();
  } catch (ParseFailure& failure) {
    return std::move(failure.error);
  } catch (const std::exception& exception) {
    return Error{std::string("could not read the statement: ") + exception.what(), start};
  }
}

// False means only that the text is not an INSERT in the plainest form, not that it is wrong: one
// with a line end or an escape in it also gives false. values_ is cleared first and set last, so
// after false it is 0 even though tokens_ may have been filled in part.
bool detail::PlainInsert::read(std::string_view text, Location start) {
  values_ = 0;
  text_ = text;
  start_ = start;
  constexpr std::size_t kHead = 5;  // INSERT INTO t VALUES (
  const auto word = [&](std::size_t i, std::string_view expected) {
    return tokens_[i].kind == Token::Kind::Word && detail::sameBytes(textOf(i), expected);
  };
  const auto symbol = [&](std::size_t i, char expected) {
    return tokens_[i].kind == Token::Kind::Symbol && text[tokens_[i].offset] == expected;
  };
  std::optional<std::size_t> count;
  // A '(' ends its token whatever follows, so the same bytes through it are the same tokens.
  if (!prefix_.empty() && text.starts_with(prefix_)) {
    // The same table as last time: the five tokens of the head are still in tokens_ with the right
    // offsets, so only the values are scanned. For INSERT INTO t VALUES ( that skips 22 bytes,
    // along with the checks of the head.
    count = plainTokens(text, prefix_.size(), std::span(tokens_).subspan(kHead));
    if (count) *count += kHead;
  } else {
    // Has to be cleared before the scan, which writes over the head's tokens. If a later test then
    // returned false, an old prefix could match the next text while tokens_ held the offsets of
    // another one.
    prefix_.clear();
    count = plainTokens(text, 0, tokens_);
    if (!count || *count < kFixed || !word(0, "INSERT") || !word(1, "INTO") ||
        tokens_[2].kind != Token::Kind::Word || !isName(textOf(2)) || !word(3, "VALUES") ||
        !symbol(4, '(')) {
      return false;
    }
    prefix_.assign(text.substr(0, tokens_[4].offset + 1));
  }
  // With n values there are 5 tokens of the head, 2 for each value and the mark after it, and the
  // ';': three values make 12. The number is thus always even, and an odd one means a missing
  // value or comma.
  if (!count || *count < kFixed || *count % 2 != 0 || !symbol(*count - 1, ';')) return false;
  const std::size_t values = (*count - kFixed) / 2 + 1;
  // Value k is at token 5 + 2k, followed by a comma, or by the ')' after the last one. This also
  // refuses text whose count happens to fit but whose values and marks are out of place.
  for (std::size_t k = 0; k < values; ++k) {
    const std::size_t i = kHead + 2 * k;
    const Token::Kind kind = tokens_[i].kind;
    if (kind != Token::Kind::Word && kind != Token::Kind::Quoted) return false;
    if (!symbol(i + 1, k + 1 == values ? ')' : ',')) return false;
  }
  values_ = values;
  return true;
}

}  // namespace reldb::query
