#include "query/Parser.h"

#include <exception>
#include <span>
#include <string>
#include <utility>

#include "query/Lexer.h"

namespace reldb::query {

namespace {

using Keywords = std::span<const std::string_view>;

constexpr std::string_view kKeywords[] = {
    "CREATE",   "TABLE",     "PRIMARY", "KEY",    "INSERT",  "INTO",   "VALUES",   "FROM",
    "RELATION", "UPDATE",    "SET",     "WHERE",  "DELETE",  "SHOW",   "OPEN",     "SAVE",
    "CLOSE",    "EXIT",      "DROP",    "SELECT", "PROJECT", "RENAME", "DISTINCT", "UNION",
    "MINUS",    "INTERSECT", "CROSS",   "JOIN",   "INTEGER", "VARCHAR"};
constexpr std::string_view kStatementKeywords[] = {"CREATE", "INSERT", "UPDATE", "DELETE", "SHOW",
                                                   "DROP",   "OPEN",   "SAVE",   "CLOSE",  "EXIT"};
constexpr std::string_view kUnaryKeywords[] = {"SELECT", "PROJECT", "RENAME", "DISTINCT"};
constexpr std::string_view kBinaryKeywords[] = {"UNION", "MINUS", "INTERSECT", "CROSS", "JOIN"};
constexpr std::string_view kWhere[] = {"WHERE"};
constexpr std::string_view kPrimary[] = {"PRIMARY"};
constexpr std::string_view kFrom[] = {"FROM"};
constexpr std::string_view kRelation[] = {"RELATION"};

bool isUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) noexcept { return isUpper(c) || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isKeyword(std::string_view word) noexcept {
  for (const char c : word) {
    if (!isUpper(c)) return false;
  }
  for (const auto keyword : kKeywords) {
    if (keyword == word) return true;
  }
  return false;
}

bool isNumber(std::string_view word) noexcept {
  std::size_t i = !word.empty() && (word[0] == '+' || word[0] == '-') ? 1 : 0;
  if (i == word.size()) return false;
  for (; i < word.size(); ++i) {
    if (!isDigit(word[i])) return false;
  }
  return true;
}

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

Expression::Kind binaryKind(std::string_view keyword) noexcept {
  if (keyword == "UNION") return Expression::Kind::Union;
  if (keyword == "MINUS") return Expression::Kind::Minus;
  if (keyword == "INTERSECT") return Expression::Kind::Intersect;
  if (keyword == "CROSS") return Expression::Kind::Cross;
  return Expression::Kind::Join;
}

struct ParseFailure {
  Error error;
};

class Parser {
 public:
  Parser(std::string_view text, Location start) : lexer_(text, start) {}

  Statement statement() {
    advance();
    return body();
  }

 private:
  // One level deeper for as long as it lives.
  class Nest {
   public:
    explicit Nest(Parser& parser) : parser_(parser) { parser_.deeper(); }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    ~Nest() { --parser_.depth_; }

   private:
    Parser& parser_;
  };

  void advance() {
    auto token = lexer_.next();
    if (!token) throw ParseFailure{lexer_.error()};
    token_ = *token;
  }

  void deeper() {
    if (++depth_ > kMaxNesting) {
      fail("expected at most " + std::to_string(kMaxNesting) +
               " levels of nested parentheses and operators, found more at " + found(),
           token_.where);
    }
  }

  [[noreturn]] static void fail(std::string message, Location where) {
    throw ParseFailure{Error{std::move(message), where}};
  }

  std::string found() const {
    if (token_.kind == Token::Kind::End) return "end of input";
    return detail::shownText(token_.text);
  }

  // "; did you mean UNION?" when the token is one of keywords written in another case.
  std::string suggestion(Keywords keywords) const {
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

  [[noreturn]] void expected(std::string_view what, Keywords keywords = {},
                             std::string_view hint = {}) const {
    fail("expected " + std::string(what) + ", found " + found() + suggestion(keywords) +
             std::string(hint),
         token_.where);
  }

  void expectSymbol(std::string_view symbol, std::string_view context) {
    if (!token_.isSymbol(symbol)) expected("'" + std::string(symbol) + "' " + std::string(context));
    advance();
  }

  void expectKeyword(std::string_view keyword, std::string_view context) {
    if (!token_.isWord(keyword)) {
      expected(std::string(keyword) + " " + std::string(context), Keywords(&keyword, 1));
    }
    advance();
  }

  Name name(std::string_view what) {
    if (token_.kind == Token::Kind::Word) {
      if (isName(token_.text)) {
        Name result{std::string(token_.text), token_.where};
        advance();
        return result;
      }
      if (isKeyword(token_.text)) {
        fail("expected " + std::string(what) + ", found " + found() +
                 ", which is a keyword and cannot name a table or a column",
             token_.where);
      }
    }
    expected(what);
  }

  // The names of a list whose '(' has been read, through its ')'.
  std::vector<Name> names(std::string_view list) {
    std::vector<Name> result;
    for (;;) {
      result.push_back(name("a column name"));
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
    Literal result{token_.value(), token_.kind == Token::Kind::Quoted, token_.where};
    advance();
    return result;
  }

  // The ';' that ends the statement, then nothing. alternatives name what else could have
  // come instead of the ';', for the message.
  void end(std::string_view alternatives = {}, Keywords keywords = {}, std::string_view hint = {}) {
    if (!token_.isSymbol(";")) {
      if (token_.kind == Token::Kind::End || alternatives.empty()) {
        expected("';' at the end of the statement", keywords, hint);
      }
      expected("';' at the end of the statement, or " + std::string(alternatives), keywords, hint);
    }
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
          "a statement (CREATE, INSERT, UPDATE, DELETE, SHOW, DROP, OPEN, SAVE, CLOSE, EXIT or "
          "'table <- expression')");
    }
    std::string message = "unknown statement " + found();
    if (const auto hint = suggestion(kStatementKeywords); !hint.empty()) {
      fail(message + hint, token_.where);
    }
    message +=
        "; expected CREATE, INSERT, UPDATE, DELETE, SHOW, DROP, OPEN, SAVE, CLOSE, EXIT or "
        "'table <- expression'";
    if (isIn(token_.text, kUnaryKeywords) || isIn(token_.text, kBinaryKeywords)) {
      message += "; write SHOW before an expression to see its result";
    }
    fail(std::move(message), token_.where);
  }

  Name tableStatement() {
    advance();
    Name table = name("a table name");
    end();
    return table;
  }

  CreateTable create() {
    advance();
    expectKeyword("TABLE", "after CREATE");
    CreateTable result;
    result.table = name("a table name");
    expectSymbol("(", "after the table name");
    for (;;) {
      ColumnDefinition column;
      column.name = name("a column name");
      column.typeWhere = token_.where;
      column.type = type();
      result.columns.push_back(std::move(column));
      if (token_.isSymbol(",")) {
        advance();
      } else if (token_.isSymbol(")")) {
        advance();
        break;
      } else {
        expected("',' or ')' in the column definitions");
      }
    }
    if (token_.isWord("PRIMARY")) {
      advance();
      expectKeyword("KEY", "after PRIMARY");
      expectSymbol("(", "after PRIMARY KEY");
      result.key = names("the key's column list");
      end();
    } else {
      end("PRIMARY KEY", kPrimary);
    }
    return result;
  }

  // A type as written, "INTEGER" or "VARCHAR(20)", whether or not blanks separate its parts.
  std::string type() {
    if (token_.kind != Token::Kind::Word) expected("a column type such as INTEGER or VARCHAR(20)");
    std::string result(token_.text);
    advance();
    if (token_.isSymbol("(")) {
      advance();
      if (token_.kind != Token::Kind::Word) {
        expected("the length of " + detail::shownText(result) + " between '(' and ')'");
      }
      result += '(';
      result += token_.text;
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
    const bool parenthesised = token_.isSymbol("(");
    if (parenthesised) advance();
    for (;;) {
      Assignment assignment;
      assignment.column = name("a column name");
      expectSymbol("=", "after the column name in SET");
      assignment.value = literal();
      result.assignments.push_back(std::move(assignment));
      if (token_.isSymbol(",")) {
        advance();
        continue;
      }
      if (parenthesised) {
        if (!token_.isSymbol(")")) expected("',' or ')' in the SET list");
        advance();
      }
      break;
    }
    result.where = where(parenthesised ? "WHERE" : "',' or WHERE");
    return result;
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
  std::optional<Condition> where(std::string_view alternatives) {
    if (!token_.isWord("WHERE")) {
      end(alternatives, kWhere);
      return std::nullopt;
    }
    advance();
    Condition result = condition();
    end("&& or ||", {}, logicHint());
    return result;
  }

  Show show() {
    advance();
    Show result{expression(";", {})};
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
    const int outer = depth_;
    Expression left = term();
    std::string_view chain;
    while (token_.kind == Token::Kind::Word && isIn(token_.text, kBinaryKeywords)) {
      if (!chain.empty() && token_.text != chain) {
        fail("expected another " + std::string(chain) + " or the end of the expression, found " +
                 found() + "; different operators need parentheses, as in ( R " +
                 std::string(chain) + " S ) " + std::string(token_.text) + " T",
             token_.where);
      }
      chain = token_.text;
      deeper();
      Expression node;
      node.kind = binaryKind(chain);
      node.where = token_.where;
      advance();
      node.operands.reserve(2);
      node.operands.push_back(std::move(left));
      node.operands.push_back(term());
      left = std::move(node);
    }
    depth_ = outer;
    if (!token_.isSymbol(closer)) {
      const std::string close = closer == ";" ? "';' at the end of the statement"
                                              : "')' to close the '(' at " + place(opened);
      if (token_.kind == Token::Kind::End) expected(close);
      if (chain.empty()) {
        expected(close + ", or an operator (UNION, MINUS, INTERSECT, CROSS or JOIN)",
                 kBinaryKeywords);
      }
      expected(close + ", or another " + std::string(chain), Keywords(&chain, 1));
    }
    return left;
  }

  Expression term() {
    const Nest nest(*this);
    Expression result;
    result.where = token_.where;
    if (token_.kind == Token::Kind::Word) {
      const std::string_view word = token_.text;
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
      if (word == "PROJECT" || word == "RENAME") {
        result.kind = word == "PROJECT" ? Expression::Kind::Project : Expression::Kind::Rename;
        advance();
        expectSymbol("(", word == "PROJECT" ? "after PROJECT" : "after RENAME");
        result.columns = names("the column list");
        result.operands.push_back(term());
        return result;
      }
      if (word == "DISTINCT") {
        result.kind = Expression::Kind::Distinct;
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
      Expression inner = expression(")", opened);
      advance();
      return inner;
    }
    std::string hint;
    if (token_.kind == Token::Kind::Word && isKeyword(token_.text)) {
      hint = ", which is a keyword and cannot name a table";
    }
    expected("a table name, SELECT, PROJECT, RENAME, DISTINCT or '('", {}, hint);
  }

  // A table name such as "select" followed by what would be that operator's operand.
  void misspeltOperator(const Token& table) const {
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

  // The ')' of a condition in parentheses opened at opened; it stays the current token.
  void closeCondition(Location opened) const {
    if (token_.isSymbol(")")) return;
    const std::string close = "')' to close the '(' at " + place(opened);
    if (token_.kind == Token::Kind::End) expected(close);
    expected(close + ", or && or ||", {}, logicHint());
  }

  // cond := conj { || conj }
  Condition condition() { return chain("||", Condition::Kind::Or, &Parser::conjunction); }

  // conj := cmp { && cmp }
  Condition conjunction() { return chain("&&", Condition::Kind::And, &Parser::comparison); }

  // part { symbol part } as one flat node of kind, placed at its first symbol; a single part
  // stands for itself.
  Condition chain(std::string_view symbol, Condition::Kind kind, Condition (Parser::*part)()) {
    Condition first = (this->*part)();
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

  // cmp := operand relop operand | ( cond ) | ! cmp. Operands are never in parentheses, so a
  // '(' here always opens a condition.
  Condition comparison() {
    const Nest nest(*this);
    if (token_.isSymbol("(")) {
      const Location opened = token_.where;
      advance();
      Condition inner = condition();
      closeCondition(opened);
      advance();
      return inner;
    }
    Condition result;
    if (token_.isSymbol("!")) {
      result.kind = Condition::Kind::Not;
      result.where = token_.where;
      advance();
      result.children.push_back(comparison());
      return result;
    }
    result.left = operand();
    result.where = token_.where;
    result.op = relation();
    result.right = operand();
    return result;
  }

  Operand operand() {
    constexpr std::string_view kWhat = "a column name, a number or a quoted literal";
    Operand result;
    result.where = token_.where;
    if (token_.kind == Token::Kind::Quoted) {
      result.kind = Operand::Kind::Text;
      result.text = token_.value();
    } else if (token_.kind == Token::Kind::Word && isName(token_.text)) {
      result.kind = Operand::Kind::Column;
      result.text = std::string(token_.text);
    } else if (token_.kind == Token::Kind::Word && isNumber(token_.text)) {
      result.kind = Operand::Kind::Number;
      result.text = std::string(token_.text);
    } else if (token_.kind == Token::Kind::Word && isKeyword(token_.text)) {
      expected(kWhat, {}, ", which is a keyword and cannot name a column");
    } else if (token_.kind == Token::Kind::Word) {
      expected(kWhat, {}, "; put it in quotes to compare with that text");
    } else {
      expected(kWhat, {}, logicHint());
    }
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
      if (op == "<=") result = CompareOp::LessEqual;
      if (op == ">") result = CompareOp::Greater;
      if (op == ">=") result = CompareOp::GreaterEqual;
      if (result) {
        advance();
        return *result;
      }
    }
    expected("a comparison operator (==, =, !=, <, <=, >, >=)", {},
             token_.isSymbol("<-") ? "; write '< -5' with a blank to compare with a negative number"
                                   : "");
  }

  Lexer lexer_;
  Token token_;
  int depth_ = 0;
};

}  // namespace

bool isName(std::string_view word) noexcept {
  if (word.empty() || isDigit(word[0])) return false;
  for (const char c : word) {
    if (!isLetter(c) && !isDigit(c) && c != '_') return false;
  }
  return !isKeyword(word);
}

std::variant<Statement, Error> parseStatement(std::string_view text, Location start) {
  try {
    Parser parser(text, start);
    return parser.statement();
  } catch (ParseFailure& failure) {
    return std::move(failure.error);
  } catch (const std::exception& exception) {
    return Error{std::string("could not read the statement: ") + exception.what(), start};
  }
}

}  // namespace reldb::query
