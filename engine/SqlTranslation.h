#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/Plan.h"

// The translation of a plan into one PostgreSQL query that gives the same rows in the same
// order. Every intermediate result is a common table expression with the columns c1, c2, ...
// and an ordering key o; the final SELECT names the columns and orders by o. Names reach the
// text only quoted as identifiers; every text value of the plan is a parameter ($1, $2, ...);
// numbers are written from their binary values.
namespace reldb {

struct SqlQuery {
  std::string text;
  std::vector<std::string> parameters;  // of type text, $1 first
};

// The query that computes plan. A stored table's rows are read in their physical order.
SqlQuery toSql(const plan::Node& plan);

// A condition and a value over the rows of one server table, for UPDATE and DELETE: columns
// holds each column's SQL (its quoted name, cast to the language's type). Text values are
// appended to parameters and numbered after those already there.
std::string rowCondition(const plan::Predicate& predicate, const std::vector<std::string>& columns,
                         std::vector<std::string>& parameters);
std::string rowValue(const plan::Scalar& value, const std::vector<std::string>& columns,
                     std::vector<std::string>& parameters);

// name as a PostgreSQL identifier: in double quotes, inner quotes doubled.
std::string quotedIdentifier(std::string_view name);

// text as a PostgreSQL string literal, for showing parameters: '...' with quotes doubled, or
// E'...' with control bytes as \xNN and backslashes doubled when it holds any.
std::string quotedLiteral(std::string_view text);

// What EXPLAIN SQL prints: the query, then one comment line per parameter.
std::string explainSql(const SqlQuery& query);

}  // namespace reldb
