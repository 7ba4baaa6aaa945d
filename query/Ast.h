#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/Algebra.h"
#include "query/Session.h"

// Typed statements of the query language, as the parser reads them and the executor carries
// them out. Plain value types, intentionally copyable; every part keeps the place of the token
// it came from, so that the executor's errors (unknown table, bad value) can name it.
namespace reldb::query {

// A table or column name as written.
struct Name {
  std::string text;
  Location where;
};

// A value: a quoted literal (escapes already resolved) or a bare word.
struct Literal {
  std::string text;
  bool quoted = false;
  Location where;
};

// One side of a comparison. A bare name is a column; a word of an optional sign and digits is
// a number; a quoted literal is text.
struct Operand {
  enum class Kind { Column, Number, Text };
  Kind kind = Kind::Text;
  std::string text;
  Location where;
};

struct Condition {
  enum class Kind { Compare, And, Or, Not };
  Kind kind = Kind::Compare;
  CompareOp op = CompareOp::Equal;  // Compare
  Operand left;                     // Compare
  Operand right;                    // Compare
  std::vector<Condition> children;  // And, Or: two or more; Not: one
  Location where;                   // of the operator, or of the first token
};

struct Expression {
  enum class Kind {
    Table,
    Select,
    Project,
    Rename,
    Distinct,
    Union,
    Minus,
    Intersect,
    Cross,
    Join
  };
  Kind kind = Kind::Table;
  Location where;                    // the table name, or the operator keyword
  std::string table;                 // Table
  Condition condition;               // Select
  std::vector<Name> columns;         // Project, Rename
  std::vector<Expression> operands;  // Select, Project, Rename, Distinct: one; binary: two
};

struct ColumnDefinition {
  Name name;
  std::string type;  // as read, blanks removed: "INTEGER", "VARCHAR(20)", or what was written
  Location typeWhere;
};

struct CreateTable {
  Name table;
  std::vector<ColumnDefinition> columns;
  std::vector<Name> key;  // empty without PRIMARY KEY
};

struct InsertValues {
  Name table;
  std::vector<Literal> values;
};

struct InsertRelation {
  Name table;
  Expression source;
};

struct Assignment {
  Name column;
  Literal value;
};

struct Update {
  Name table;
  std::vector<Assignment> assignments;
  std::optional<Condition> where;
};

struct Delete {
  Name table;
  std::optional<Condition> where;
};

struct Show {
  Expression expression;
};

// t <- expr
struct Store {
  Name table;
  Expression expression;
};

struct DropTable {
  Name table;
};

struct Open {
  Name table;
};

struct Save {
  Name table;
};

struct Close {
  Name table;
};

struct Exit {};

using Statement = std::variant<CreateTable, InsertValues, InsertRelation, Update, Delete, Show,
                               Store, DropTable, Open, Save, Close, Exit>;

}  // namespace reldb::query
