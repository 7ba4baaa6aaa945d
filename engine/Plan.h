#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Types.h"

class Relation;

// The plan of a relational expression: a tree of plain records that the binder builds with
// every name resolved to a position and every type known, and that the engine executes.
// Intentionally copyable. A plan holds pointers to the stored tables it reads: it is valid
// while the catalog does not change.
namespace reldb {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// The operator that gives the same answer with its sides exchanged.
constexpr CompareOp mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::Less:
      return CompareOp::Greater;
    case CompareOp::LessEqual:
      return CompareOp::GreaterEqual;
    case CompareOp::Greater:
      return CompareOp::Less;
    case CompareOp::GreaterEqual:
      return CompareOp::LessEqual;
    default:
      return op;
  }
}

namespace plan {

// A place in the statement's text (1-based line and column), for the engine's errors.
struct Place {
  int line = 0;
  int column = 0;
};

// A column of a node's output.
struct Column {
  std::string name;
  ColumnType type;  // type.notNull: no row of the output holds NULL here
  bool key = false;
  // The stored type text when it is none of the language's types (a table built by a
  // program): the values are then texts, shown under that type.
  std::string rawType;
};

// The type of a scalar's result: a column type without width, or the type of a bare NULL.
enum class ScalarType { Integer, Real, Text, Null };

// The scalar type of a column's values.
inline ScalarType scalarTypeOf(const ColumnType& type) {
  switch (type.kind) {
    case ColumnType::Kind::Integer:
      return ScalarType::Integer;
    case ColumnType::Kind::Real:
      return ScalarType::Real;
    case ColumnType::Kind::Varchar:
      break;
  }
  return ScalarType::Text;
}

// The type text a result shows for column: its type without NOT NULL, which belongs to stored
// tables only, or the stored text of a type that is none of the language's.
inline std::string resultTypeText(const Column& column) {
  if (!column.rawType.empty()) return column.rawType;
  ColumnType type = column.type;
  type.notNull = false;
  return typeText(type);
}

// What a scalar holds but its operands, apart so that a copy can take a node without them.
struct ScalarFields {
  enum class Kind {
    Column,   // the input's column at `column`
    Integer,  // a literal; text keeps it as written, for comparisons with text
    Real,
    Text,
    Null,
    Negate,
    Add,
    Subtract,
    Multiply,
    Divide,
    Remainder
  };
  Kind kind = Kind::Null;
  ScalarType type = ScalarType::Null;
  std::size_t column = 0;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  // The expression as written, for errors ("price * qty"): set on the leaves; an operator's
  // is made from its operands' only when an error shows it, as a chain's labels kept at every
  // node would take memory in the square of its length.
  std::string label;
  Place where;
};

// Empties children, the children of a tree's node, whose first one may head a left spine of any
// depth: in a loop down that spine, each child goes only once its own children were taken from
// it, so no destructor recurses down the spine (only into the other children, whose depth the
// statement's nesting bounds).
template <class T, std::vector<T> T::*kChildren>
void dismantle(std::vector<T>& children) noexcept {
  while (!children.empty() && !(children.front().*kChildren).empty()) {
    std::vector<T> below = std::move(children.front().*kChildren);
    children = std::move(below);
  }
}

// A copy of children, the children of a tree's node, as dismantle takes them apart: from the
// foot of the left spine they head up, each first child copied without its children (Fields,
// a base of T, holds the rest) and given the copy built below it.
template <class T, class Fields, std::vector<T> T::*kChildren>
std::vector<T> copiedChildren(const std::vector<T>& children) {
  std::vector<const std::vector<T>*> levels;
  const std::vector<T>* level = &children;
  for (; !level->empty() && !(level->front().*kChildren).empty();
       level = &(level->front().*kChildren)) {
    levels.push_back(level);
  }
  std::vector<T> built = *level;
  for (std::size_t i = levels.size(); i-- > 0;) {
    const std::vector<T>& from = *levels[i];
    std::vector<T> copy;
    copy.reserve(from.size());
    copy.emplace_back();
    static_cast<Fields&>(copy.back()) = static_cast<const Fields&>(from.front());
    copy.back().*kChildren = std::move(built);
    copy.insert(copy.end(), from.begin() + 1, from.end());
    built = std::move(copy);
  }
  return built;
}

// A value computed for each row of a node's input.
struct Scalar : ScalarFields {
  std::vector<Scalar> operands;

  Scalar() = default;
  // A chain of any length is a left spine as deep: copied and taken apart in a loop.
  Scalar(const Scalar& other)
      : ScalarFields(other),
        operands(copiedChildren<Scalar, ScalarFields, &Scalar::operands>(other.operands)) {}
  Scalar(Scalar&&) noexcept = default;
  Scalar& operator=(const Scalar& other) {
    if (this != &other) *this = Scalar(other);
    return *this;
  }
  Scalar& operator=(Scalar&&) noexcept = default;
  ~Scalar() { dismantle<Scalar, &Scalar::operands>(operands); }
};

// Calls visit on each scalar of the tree from top (a Scalar, or a const one), each before its
// operands and the first operand's before the second's, with a stack of its own: a chain's
// tree is as deep as the chain is long.
template <class S, class Visit>
void eachScalar(S& top, Visit visit) {
  std::vector<S*> pending{&top};
  while (!pending.empty()) {
    S& scalar = *pending.back();
    pending.pop_back();
    visit(scalar);
    for (auto operand = scalar.operands.rbegin(); operand != scalar.operands.rend(); ++operand) {
      pending.push_back(&*operand);
    }
  }
}

// The symbol of a binary operator ("+"), null for any other kind of scalar.
inline const char* operatorSymbol(Scalar::Kind kind) {
  switch (kind) {
    case Scalar::Kind::Add:
      return "+";
    case Scalar::Kind::Subtract:
      return "-";
    case Scalar::Kind::Multiply:
      return "*";
    case Scalar::Kind::Divide:
      return "/";
    case Scalar::Kind::Remainder:
      return "%";
    default:
      return nullptr;
  }
}

// A condition over one row, in three-valued logic.
struct Predicate {
  enum class Kind { Compare, IsNull, IsNotNull, And, Or, Not };
  Kind kind = Kind::Compare;
  CompareOp op = CompareOp::Equal;
  // Compare: both sides numbers compare as exact numbers, else as bytes (a number literal as
  // written); a NULL side makes the comparison unknown.
  bool numeric = false;
  Scalar left;                      // Compare, IsNull, IsNotNull
  Scalar right;                     // Compare
  std::vector<Predicate> children;  // And, Or: two or more; Not: one
};

struct Aggregate {
  enum class Function { CountAll, Count, CountDistinct, Sum, Avg, Min, Max };
  Function function = Function::CountAll;
  Scalar value;                           // unused for CountAll
  ScalarType type = ScalarType::Integer;  // of the result
  std::string label;                      // as written, for errors ("SUM ( v )")
  Place where;
};

struct SortKey {
  std::size_t column = 0;
  bool descending = false;
};

// The nodes down the left spine of a tree from top for which binary holds, top first, into
// spine, and the first node below them that it does not hold for: the foot, which a walker
// takes first before it goes back up the spine in a loop, where a recursion would be as deep
// as a chain is long. binary holds only for nodes with a first child.
template <class T, std::vector<T> T::*kChildren, class Binary>
const T& leftSpine(const T& top, Binary binary, std::vector<const T*>& spine) {
  const T* foot = &top;
  for (; binary(*foot); foot = &(foot->*kChildren).front()) spine.push_back(foot);
  return *foot;
}

// The text of an arithmetic tree as messages and EXPLAIN show it, in a loop down its left
// spine: symbol gives a binary operator's symbol ("+"), null for any other node, which foot
// shows; an operand that is a binary operator itself goes in parentheses.
template <class T, std::vector<T> T::*kOperands, class Symbol, class Foot>
std::string writtenArithmetic(const T& top, Symbol symbol, Foot foot) {
  const auto binary = [&](const T& node) {
    return symbol(node) != nullptr && (node.*kOperands).size() == 2;
  };
  const auto operand = [&](const T& node) {
    if (symbol(node) == nullptr) return foot(node);
    return "( " + writtenArithmetic<T, kOperands>(node, symbol, foot) + " )";
  };
  std::vector<const T*> spine;
  const T& bottom = leftSpine<T, kOperands>(top, binary, spine);
  if (spine.empty()) return foot(bottom);
  std::string text;
  for (std::size_t i = 1; i < spine.size(); ++i) text += "( ";
  text += operand(bottom);
  for (std::size_t i = spine.size(); i-- > 0;) {
    text += ' ';
    text += symbol(*spine[i]);
    text += ' ';
    text += operand((spine[i]->*kOperands)[1]);
    if (i > 0) text += " )";
  }
  return text;
}

struct Node {
  enum class Kind {
    Scan,     // reads table
    Select,   // predicate
    Project,  // values, one per output column
    Rename,   // the input's rows under the output's names
    Distinct,
    Group,  // groups, aggregates
    Sort,   // keys; keep
    Limit,  // count, skip
    Union,
    Minus,
    Intersect,
    Cross,
    // The joins, natural (keys: the shared columns) or ON a condition (theta). An outer join
    // pads with NULL; SEMIJOIN and ANTIJOIN give left's rows that have a partner, or none.
    Join,
    LeftJoin,
    RightJoin,
    FullJoin,
    Semijoin,
    Antijoin,
    Divide  // groups: the dividend's columns kept; joinKeys: the columns both sides bear
  };
  Kind kind = Kind::Scan;
  std::vector<Column> columns;  // the output's columns
  std::string name;             // the name the result is called by
  Place where;                  // of the operator or the table's name, for errors
  std::string detail;           // the operator's arguments as written, for EXPLAIN

  const Relation* table = nullptr;  // Scan
  Predicate predicate;              // Select
  std::vector<Scalar> values;       // Project
  std::vector<std::size_t> groups;  // Group, Divide
  std::vector<Aggregate> aggregates;
  std::vector<SortKey> keys;  // Sort
  // Sort: when set, only the first keep rows of the order are wanted (a LIMIT above it).
  std::optional<std::int64_t> keep;
  std::int64_t count = 0;  // Limit
  std::int64_t skip = 0;
  // The joins: the (left, right) column pairs whose values must be equal, NULL matching
  // nothing; natural, the shared columns; ON, the equalities of the condition's && that link
  // the sides, which a hash of right's rows finds. Divide: the columns both sides bear, whose
  // values match whole, NULL equal to NULL.
  std::vector<std::pair<std::size_t, std::size_t>> joinKeys;
  // The joins ON a condition: every output column of left, then of right, however the join
  // pads or filters them.
  bool theta = false;
  // ON without keys, when the one link between the sides is `left column op right column`
  // with an order op: right's rows sorted on that column give each left row's partners.
  struct JoinRange {
    std::size_t left = 0;
    std::size_t right = 0;
    CompareOp op = CompareOp::Less;
    bool numeric = false;  // both numbers: exact values; else bytes
  };
  std::optional<JoinRange> range;
  // ON: what the keys or the range leave of the condition, over left's columns then right's,
  // tested on each pair they give; with neither, on every pair of rows.
  std::optional<Predicate> residual;
  // Union, Minus, Intersect: the columns where INTEGER meets REAL; Join, Divide: the positions
  // in joinKeys of such pairs. There rows match by exact value; a set operator's column is REAL.
  std::vector<std::size_t> exactColumns;
  std::vector<Node> inputs;  // unary: one; binary: two

  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  // A chain of any length is a left spine as deep: it is taken apart in a loop.
  ~Node() { dismantle<Node, &Node::inputs>(inputs); }
};

// The binary nodes down plan's left spine, as leftSpine gives them.
inline const Node& binarySpine(const Node& top, std::vector<const Node*>& spine) {
  return leftSpine<Node, &Node::inputs>(
      top, [](const Node& node) { return node.inputs.size() == 2; }, spine);
}

// What EXPLAIN ANALYZE reports of one node: the rows it produced, its time and the threads
// that ran its work (its inputs' apart), in the same preorder as the plan's nodes.
struct NodeStats {
  std::int64_t rows = 0;
  double milliseconds = 0;
  int threads = 1;
};

}  // namespace plan
}  // namespace reldb
