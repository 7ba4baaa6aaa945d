#include "frontend/Parserv4.h"

#include <charconv>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/Diagnostics.h"
#include "frontend/ParseNodes.h"

namespace {

using TokenList = std::vector<std::string>;

// Every front-end error message goes through here, so that a listener sees all of them.
void reportError(const std::string& message) {
  std::cout << message << '\n';
  detail::notifyFrontEndError(message);
}

void syntaxError() { reportError("Syntax error!"); }

// A checker's token list, consumed from the front. Removing a token moves an index instead
// of erasing the first element, so a checker stays linear in the length of its list.
//
// The tests on the first token need it: when the list has run out they report
// "Syntax error!", and the checker stops. A second token that is missing simply does not
// match.
class Tokens {
 public:
  explicit Tokens(TokenList list) : list_(std::move(list)) {}

  bool empty() const { return next_ == list_.size(); }

  // True when at least count tokens are left; otherwise reports "Syntax error!".
  bool need(std::size_t count) {
    if (list_.size() - next_ >= count) return true;
    syntaxError();
    return false;
  }

  // Whether token i exists and equals word.
  bool is(std::size_t i, std::string_view word) const {
    return next_ + i < list_.size() && list_[next_ + i] == word;
  }

  // REQUIRES: !empty()
  const std::string& front() const { return list_[next_]; }

  // REQUIRES: at least count tokens are left.
  void drop(std::size_t count = 1) { next_ += count; }

  // Removes the first token when it equals word.
  void skip(std::string_view word) {
    if (is(0, word)) drop();
  }

  // Removes and gives the first token; reports "Syntax error!" when there is none.
  std::optional<std::string> take() {
    if (!need(1)) return std::nullopt;
    return std::move(list_[next_++]);
  }

  // Removes the first token when it equals keyword. Reports "Syntax error!" when it does
  // not or when the list has run out.
  bool expect(std::string_view keyword) {
    if (!need(1)) return false;
    if (!is(0, keyword)) {
      syntaxError();
      return false;
    }
    drop();
    return true;
  }

  // Whether the first token is word. Needs that token: reports "Syntax error!" when the list
  // has run out.
  bool startsWith(std::string_view word) { return need(1) && is(0, word); }

  // Loop test for scans up to a closing token: true while the first token is present and
  // is not closer. A scan that runs out reports "Syntax error!" and leaves the list empty.
  bool before(std::string_view closer) { return need(1) && !is(0, closer); }

  // What was not consumed.
  TokenList rest() && {
    list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(next_));
    return std::move(list_);
  }

 private:
  TokenList list_;
  std::size_t next_ = 0;
};

// Every checker stops at any point simply by returning; the tokens it has not consumed are
// handed back on every path.
TokenList runChecker(TokenList tokens, void (*read)(Tokens&)) {
  Tokens cursor(std::move(tokens));
  read(cursor);
  return std::move(cursor).rest();
}

TokenList limitCount(TokenList tokens, std::size_t limit) {
  if (tokens.size() > limit) syntaxError();
  return tokens;
}

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The size written at the start of text, with an optional sign. Out of range, missing
// digits or a doubled sign give nothing; std::from_chars never throws and rejects "+".
std::optional<int> readSize(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int size = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), size);
  if (result.ec != std::errc()) return std::nullopt;
  return size;
}

// TABLE name ( [,] column type ... ) [PRIMARY KEY ( [,] key ... )]
void readCreate(Tokens& tokens) {
  if (!tokens.expect("TABLE")) return;
  const auto name = tokens.take();
  if (!name) return;
  PRelation relation;
  relation.setPRelation(*name);
  if (!tokens.expect("(")) return;

  std::vector<PAttribute> columns;
  while (tokens.before(")")) {
    PAttribute column;
    tokens.skip(",");
    const auto columnName = tokens.take();
    if (!columnName) return;
    column.setPAttributeName(*columnName);
    const auto typeToken = tokens.take();
    if (!typeToken) return;
    const detail::ColumnType type = detail::readColumnType(*typeToken);
    column.setPAttributeType(type.type);
    if (type.size) column.setPAttributeSize(*type.size);
    columns.push_back(std::move(column));
  }
  if (tokens.empty()) return;
  tokens.drop();

  if (!tokens.startsWith("PRIMARY") || !tokens.is(1, "KEY")) return;
  tokens.drop(2);
  if (!tokens.startsWith("(")) return;
  tokens.drop();
  std::vector<PAttribute> keys;
  while (tokens.before(")")) {
    tokens.skip(",");
    const auto keyName = tokens.take();
    if (!keyName) return;
    PAttribute key;
    key.setPAttributeName(*keyName);
    keys.push_back(std::move(key));
  }
}

// ( [,] value ... ) after INTO name VALUES FROM; the closing ")" stays in the list.
void readInsertValues(Tokens& tokens, const PRelation& relation) {
  tokens.drop();
  std::vector<PExpression> values;
  while (tokens.before(")")) {
    tokens.skip(",");
    auto value = tokens.take();
    if (!value) return;
    values.emplace_back(std::move(*value));
  }
  if (tokens.empty()) return;
  std::cout << "Inserting: ";
  for (const PExpression& value : values) std::cout << value.getPExpression() << ' ';
  std::cout << "into " << relation.getName() << ".\n";
}

// RELATION tokens ... up to the ";", which stays in the list. The tokens are joined without
// separators; they are gathered first and stored once, so long expressions stay linear.
void readInsertExpression(Tokens& tokens, const PRelation& relation) {
  tokens.drop();
  PExpression expression;
  std::string text = expression.getPExpression();
  while (tokens.before(";")) {
    text += tokens.front();
    tokens.drop();
  }
  if (tokens.empty()) return;
  expression.setPExpression(std::move(text));
  std::cout << "Inserting: " << expression.getPExpression() << " into " << relation.getName()
            << ".\n";
}

// INTO name VALUES FROM followed by ( values ) or RELATION tokens.
void readInsert(Tokens& tokens) {
  if (!tokens.expect("INTO")) return;
  const auto name = tokens.take();
  if (!name) return;
  const PRelation relation(*name);
  if (!tokens.need(1)) return;
  if (!tokens.is(0, "VALUES") || !tokens.is(1, "FROM")) {
    syntaxError();
    return;
  }
  tokens.drop(2);
  if (!tokens.need(1)) return;
  if (tokens.is(0, "(")) {
    readInsertValues(tokens, relation);
  } else if (tokens.is(0, "RELATION")) {
    readInsertExpression(tokens, relation);
  } else {
    syntaxError();
    syntaxError();
  }
}

// An optional WHERE ( condition ), read in passes of operand, operator, operand; each pass
// overwrites the comparison. The closing ")" stays in the list.
void readCondition(Tokens& tokens) {
  if (!tokens.startsWith("WHERE") || !tokens.is(1, "(")) return;
  tokens.drop(2);
  PComparison comparison;
  POperand first;
  POp op;
  POperand second;
  while (tokens.before(")")) {
    std::string pass[3];
    for (std::string& part : pass) {
      auto token = tokens.take();
      if (!token) return;
      part = std::move(*token);
    }
    first.setPOperand(std::move(pass[0]));
    op.setPOp(std::move(pass[1]));
    second.setPOperand(std::move(pass[2]));
    comparison.setPComparison(first.getPOperand(), op.getPOp(), second.getPOperand());
  }
}

// name SET [( attribute = value [,] ... )] [WHERE ( condition )]
void readUpdate(Tokens& tokens) {
  const auto name = tokens.take();
  if (!name) return;
  const PRelation relation(*name);
  if (!tokens.expect("SET")) return;
  if (!tokens.need(1)) return;
  if (tokens.is(0, "(")) {
    tokens.drop();
    std::vector<PAttribute> attributes;
    // Values are kept apart from the names: an assignment without "=" adds a name only.
    std::vector<std::string> values;
    PAttribute working;
    while (tokens.before(")")) {
      working.setPAttributeName(tokens.front());
      attributes.push_back(working);
      working.setPAttributeName("~");
      tokens.drop();
      if (!tokens.need(1)) return;
      if (tokens.is(0, "=")) {
        tokens.drop();
        auto value = tokens.take();
        if (!value) return;
        values.push_back(std::move(*value));
      } else {
        syntaxError();
      }
      tokens.skip(",");
    }
    if (tokens.empty()) return;
    tokens.drop();
  }
  readCondition(tokens);
}

// FROM name [WHERE ( condition )]
void readDelete(Tokens& tokens) {
  if (!tokens.expect("FROM")) return;
  const auto name = tokens.take();
  if (!name) return;
  const PRelation relation(*name);
  readCondition(tokens);
}

}  // namespace

namespace detail {

std::vector<std::string> splitTokens(const std::string& text) {
  TokenList tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !isWhiteSpace(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

ColumnType readColumnType(const std::string& token) {
  if (token == "INTEGER") return {token, std::nullopt};
  const std::size_t open = token.find('(');
  ColumnType column{token.substr(0, open), std::nullopt};
  if (open == std::string::npos) return column;
  const std::size_t close = token.find(')');
  if (close != std::string::npos && close > open) {
    column.size = readSize(std::string_view(token).substr(open + 1, close - open - 1));
  }
  return column;
}

}  // namespace detail

void parse(std::string text, DBEngine& engine) {
  engine.storeCommands(text);
  par_line(tokenize(std::move(text)));
}

std::vector<std::string> tokenize(std::string text) {
  TokenList tokens = detail::splitTokens(text);
  std::cout << "TokenList: ";
  for (const std::string& token : tokens) std::cout << token << "  ";
  return tokens;
}

void displayTokenList(std::vector<std::string> tokens) {
  std::cout << "TokenList: \n";
  for (const std::string& token : tokens) std::cout << token << '\n';
}

void par_line(std::vector<std::string> tokens) {
  if (tokens.empty() || tokens.back() != ";") {
    reportError("ERROR! missing semicolon ");
    return;
  }
  struct Branch {
    std::string_view keyword;
    TokenList (*checker)(TokenList);
    // Whether the branch drops the keyword, reports the command and shows what is left.
    bool reports;
  };
  static constexpr Branch kBranches[] = {
      {"INSERT", insertCMD, true}, {"CREATE", createCMD, true}, {"DELETE", deleteCMD, true},
      {"UPDATE", updateCMD, true}, {"SHOW", showCMD, false},    {"EXIT", exitCMD, false},
      {"OPEN", openCMD, false},    {"SAVE", saveCMD, false},    {"CLOSE", closeCMD, false},
  };
  // Every test looks at the list as the earlier branches left it, so one statement can run
  // several branches. A reporting branch only ever drops a keyword, never the final ";".
  for (const Branch& branch : kBranches) {
    if (tokens.empty() || tokens.front() != branch.keyword) continue;
    if (!branch.reports) {
      branch.checker(tokens);
      continue;
    }
    std::cout << "\nPassing the following arguments to dbEngine: \nCommand: " << branch.keyword
              << '\n';
    tokens.erase(tokens.begin());
    const TokenList rest = branch.checker(tokens);
    std::cout << "arguments: \n";
    displayTokenList(rest);
  }
}

std::vector<std::string> showCMD(std::vector<std::string> tokens) {
  return limitCount(std::move(tokens), 3);
}

std::vector<std::string> saveCMD(std::vector<std::string> tokens) {
  return limitCount(std::move(tokens), 3);
}

std::vector<std::string> closeCMD(std::vector<std::string> tokens) {
  return limitCount(std::move(tokens), 3);
}

std::vector<std::string> openCMD(std::vector<std::string> tokens) {
  return limitCount(std::move(tokens), 2);
}

std::vector<std::string> exitCMD(std::vector<std::string> tokens) {
  if (tokens.empty()) {
    syntaxError();
    return tokens;
  }
  if (tokens.size() < 2 || tokens[1] != ";") reportError("ERROR: missing semicolon!");
  if (tokens[0] != "EXIT") reportError("Wrong function/syntax error!");
  std::cout << "Passing command: " << tokens[0] << '\n';
  return tokens;
}

std::vector<std::string> createCMD(std::vector<std::string> tokens) {
  return runChecker(std::move(tokens), readCreate);
}

std::vector<std::string> insertCMD(std::vector<std::string> tokens) {
  return runChecker(std::move(tokens), readInsert);
}

std::vector<std::string> updateCMD(std::vector<std::string> tokens) {
  return runChecker(std::move(tokens), readUpdate);
}

std::vector<std::string> deleteCMD(std::vector<std::string> tokens) {
  return runChecker(std::move(tokens), readDelete);
}
