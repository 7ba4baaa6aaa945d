#include "query/Failure.h"

#include <utility>
#include <variant>

#include "query/Lexer.h"
#include "query/Parser.h"

namespace reldb::query::detail {

void fail(Location where, std::string message) { throw Failure{Error{std::move(message), where}}; }

Statement parsed(std::string_view text, Location start) {
  auto result = parseStatement(text, start);
  if (auto* error = std::get_if<Error>(&result)) throw Failure{std::move(*error)};
  return std::move(std::get<Statement>(result));
}

std::string shown(std::string_view value) { return shownText(value); }

}  // namespace reldb::query::detail
