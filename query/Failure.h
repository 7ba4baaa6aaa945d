#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "query/Ast.h"
#include "query/Session.h"

// How the executor's parts report a statement's error: they throw a Failure, and the session
// turns it into a Failed outcome. Nothing outside the query layer sees one.
namespace reldb::query::detail {

struct Failure {
  Error error;
};

[[noreturn]] void fail(Location where, std::string message);

// The statement that text holds, which begins at start; fails with the parser's error.
Statement parsed(std::string_view text, Location start);

// A value as messages show it: in single quotes, control bytes escaped, long values cut.
std::string shown(std::string_view value);

// Fails at where when name is among earlier: "expected each WHAT once CONTEXT, found 'x'
// again", the one rule for names that may not repeat (what: "column", "name"; context: "in
// PROJECT").
void checkOnce(const std::vector<std::string>& earlier, const std::string& name, Location where,
               const std::string& what, const std::string& context);

// "a, b, c"
template <class Names>
std::string nameList(const Names& names) {
  std::string list;
  for (const auto& name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// "(a, b, c)"
template <class Names>
std::string parenthesized(const Names& names) {
  std::string list = "(";
  list += nameList(names);
  list += ')';
  return list;
}

}  // namespace reldb::query::detail
