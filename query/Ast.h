#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/Plan.h"
#include "query/Session.h"

// Typed statements of the query language, as the parser reads them and the binder checks
// them. Plain value types, intentionally copyable; every part keeps the place of the token
// it came from, so that the binder's and the executor's errors can name it.
namespace reldb::query {

// A table or column name as written.
struct Name {
  std::string text;
  Location where;
};

// A value in VALUES or on the right of SET: a quoted literal (escapes already resolved), a
// bare word, or the bare keyword NULL.
struct Literal {
  std::string text;
  bool quoted = false;
  bool null = false;  // the bare keyword NULL; text is then "NULL"
  Location where;
};

// What a value expression holds but its operands, apart so that a copy can take a node
// without them.
struct ValueFields {
  enum class Kind {
    Column,  // a bare name
    Number,  // a word of an optional sign and digits, with an optional fraction and exponent
    Text,    // a quoted literal
    Null,    // the keyword NULL
    Negate,  // - operand
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder
  };
  Kind kind = Kind::Text;
  std::string text;  // Column: the name; Number: as written; Text: the value
  Location where;    // of the token, or of the operator
};

// A value expression: an operand of a comparison, a computed column, an aggregate's argument.
struct Value : ValueFields {
  std::vector<Value> operands;  // Negate: one; the arithmetic operators: two

  Value() = default;
  // A chain of any length is a left spine as deep: copied and taken apart in a loop.
  Value(const Value& other)
      : ValueFields(other),
        operands(plan::copiedChildren<Value, ValueFields, &Value::operands>(other.operands)) {}
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  Value& operator=(Value&&) noexcept = default;
  ~Value() { plan::dismantle<Value, &Value::operands>(operands); }
};

struct Condition {
  enum class Kind { Compare, IsNull, IsNotNull, And, Or, Not };
  Kind kind = Kind::Compare;
  CompareOp op = CompareOp::Equal;  // Compare
  Value left;                       // Compare, IsNull, IsNotNull
  Value right;                      // Compare
  std::vector<Condition> children;  // And, Or: two or more; Not: one
  Location where;                   // of the operator (IS for IsNull), or of the first token
};

// One item of PROJECT: a column, `column AS name`, or `value AS name`.
struct ProjectItem {
  Value value;
  std::optional<Name> as;
};

// One item of RENAME: by position (`x`: column unset) or by name (`a AS x`).
struct RenameItem {
  std::optional<Name> column;
  Name name;
};

struct Aggregate {
  enum class Function { CountAll, Count, CountDistinct, Sum, Avg, Min, Max };
  Function function = Function::CountAll;
  Value value;  // unused for CountAll
  Name as;
  Location where;  // of the function's name
};

struct SortKey {
  Name column;
  bool descending = false;
};

struct Expression {
  enum class Kind {
    Table,
    Select,
    Project,
    Rename,
    Distinct,
    Group,
    Sort,
    Limit,
    Union,
    Minus,
    Intersect,
    Cross,
    Join,
    LeftJoin,
    RightJoin,
    FullJoin,
    Semijoin,
    Antijoin,
    Divide
  };
  Kind kind = Kind::Table;
  Location where;                     // the table name, or the operator keyword
  std::string op;                     // the operator as written (UNION or ∪), for messages
  std::string table;                  // Table
  Condition condition;                // Select
  std::vector<ProjectItem> items;     // Project
  std::vector<RenameItem> renames;    // Rename
  std::vector<Name> groups;           // Group: the group columns, maybe none
  std::vector<Aggregate> aggregates;  // Group: at least one
  std::vector<SortKey> keys;          // Sort: at least one
  std::int64_t count = 0;             // Limit: n, >= 0
  std::int64_t skip = 0;              // Limit: rows skipped first, >= 0
  std::vector<Expression> operands;   // unary: one; binary: two
  std::optional<Condition> on;        // the joins: ON ( cond ); natural without it

  Expression() = default;
  Expression(const Expression&) = default;
  Expression(Expression&&) noexcept = default;
  Expression& operator=(const Expression&) = default;
  Expression& operator=(Expression&&) noexcept = default;
  // A chain of any length is a left spine as deep: it is taken apart in a loop.
  ~Expression() { plan::dismantle<Expression, &Expression::operands>(operands); }
};

struct ColumnDefinition {
  Name name;
  std::string type;  // as read, blanks removed: "INTEGER", "VARCHAR(20)", or what was written
  Location typeWhere;
  bool notNull = false;  // NOT NULL followed the type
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

// c = v. A right side of one word, quoted literal or NULL is the literal value; a longer one
// is a value expression over the columns of the row being changed.
struct Assignment {
  Name column;
  Literal value;                  // when computed is unset
  std::optional<Value> computed;  // the longer right side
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

// EXPLAIN [ANALYZE | SQL] expr
struct Explain {
  enum class Mode { Plan, Analyze, Sql };
  Mode mode = Mode::Plan;
  Expression expression;
  Location where;  // of EXPLAIN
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
                               Explain, Store, DropTable, Open, Save, Close, Exit>;

}  // namespace reldb::query
