/*
 * Turns errors into thrown Failures: parsed throws the error that the parser returns as a value,
 * and checkOnce throws through fail, so callers need no error branch.
 */
#include "query/Failure.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "query/Lexer.h"
#include "query/Parser.h"

namespace reldb::query::detail {

void fail(Location where, std::string message) { throw Failure{Error{std::move(message), where}}; }

Statement parsed(std::string_view text, Location start) {
  auto result = parseStatement(text, start);
  if (auto* error = std::get_if<Error>(&result)) throw Failure{std::move(*error)};
  // The Error case has thrown by now, and the local result can give its statement away.
  return std::move(std::get<Statement>(result));
}

std::string shown(std::string_view value) { return shownText(value); }

void checkOnce(const std::vector<std::string>& earlier, const std::string& name, Location where,
               const std::string& what, const std::string& context) {
  // Compares exactly, so names that differ only in case pass.
  if (std::find(earlier.begin(), earlier.end(), name) != earlier.end()) {
    fail(where, "expected each " + what + " once " + context + ", found " + shown(name) + " again");
  }
}

}  // namespace reldb::query::detail
