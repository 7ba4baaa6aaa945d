#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"
#include "engine/Plan.h"
#include "query/Ast.h"
#include "storage/Relation.h"

// The binder: resolves every table and column of a statement to a position, gives every plan
// node its output columns with their types, and finds every error of the statement, with its
// place, before any row is read. Errors are thrown as detail::Failure (query/Failure.h).
namespace reldb::query::detail {

// The columns of a stored table as plans see them: a column is NOT NULL when its type says
// so or it belongs to the key.
std::vector<plan::Column> columnsOf(const Relation& table);

// Where a catalog's tables are, as a missing table's message says: memory's, or a server's
// when engine describes the tables of a connection.
inline constexpr std::string_view kInMemory = "in memory";

// The plan of expression over the tables of engine, valid while the catalog does not change.
plan::Node bind(const Expression& expression, const DBEngine& engine,
                std::string_view tablesPlace = kInMemory);

// A condition over the rows of a stored table (WHERE of UPDATE and DELETE).
plan::Predicate bindCondition(const Condition& condition, const Relation& table);
// A value over the rows of a stored table (the right side of SET).
plan::Scalar bindValue(const Value& value, const Relation& table);

// The stored table of that name; fails at where when there is none, or when its columns do
// not all hold a value for every row (operators read tables by position, and a table built by
// a program need not be whole).
const Relation& storedTable(const DBEngine& engine, const std::string& name, Location where,
                            std::string_view tablesPlace = kInMemory);
[[noreturn]] void missingTable(const std::string& name, Location where,
                               std::string_view tablesPlace = kInMemory);
void checkRectangular(const Relation& table, Location where);

// A value or condition as written, for messages and EXPLAIN.
std::string written(const Value& value);
std::string written(const Condition& condition);

// "'a' of type INTEGER" and similar pieces of messages are built here; plan::Place from a
// Location and back.
plan::Place placeOf(Location where);
Location locationOf(plan::Place place);

}  // namespace reldb::query::detail
