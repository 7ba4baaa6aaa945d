/*
 * Checks parsed expressions, conditions and values against the columns they may use and turns them
 * into plan nodes, predicates and scalars, in which a column is a position instead of a name. An
 * expression is bound from its tables upwards: an operator's inputs are bound first, because their
 * column lists decide which names it may use and which columns it yields. Scalars and conditions
 * are bound over one such column list, and for a join's ON over the lists of both sides laid end
 * to end. The first mistake ends the work through fail, at the place of the token concerned. The
 * same code writes values and conditions back as text, for messages and for the detail line of a
 * plan node. A finished plan points at the engine's tables and does not copy them, so those tables
 * must outlive it.
 */
#include "query/Binder.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "engine/Types.h"
#include "query/Failure.h"

namespace reldb::query::detail {

namespace {

using plan::Column;
using plan::Node;
using plan::Scalar;
using plan::ScalarType;

// The widest VARCHAR given to a column here: the upper bound when a width is taken from the length
// of a text, and the width assumed for a stored type that parseType can't read.
constexpr std::int64_t kWidest = std::numeric_limits<std::int32_t>::max();

// The names in column order. setOperation compares two such lists directly, so the order is part
// of the result.
std::vector<std::string> namesOf(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const Column& column : columns) names.push_back(column.name);
  return names;
}

std::string columnList(const std::vector<Column>& columns) {
  return parenthesized(namesOf(columns));
}

// A linear search in which the first match wins. Callers that lay two column lists end to end
// therefore have to reject shared names first, or the second column of a name could never be
// reached.
std::optional<std::size_t> position(const std::vector<Column>& columns, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

// Fails at where when name is among the names before it: the one rule for result columns
// that must be unique.
const char* operatorWord(Expression::Kind kind) {
  // Gives operatorText its fallback when an expression carries no spelling of its own. A table has
  // no keyword, so that case leaves the switch and takes the final return.
  switch (kind) {
    case Expression::Kind::Union:
      return "UNION";
    case Expression::Kind::Minus:
      return "MINUS";
    case Expression::Kind::Intersect:
      return "INTERSECT";
    case Expression::Kind::Cross:
      return "CROSS";
    case Expression::Kind::Join:
      return "JOIN";
    case Expression::Kind::LeftJoin:
      return "LEFT JOIN";
    case Expression::Kind::RightJoin:
      return "RIGHT JOIN";
    case Expression::Kind::FullJoin:
      return "FULL JOIN";
    case Expression::Kind::Semijoin:
      return "SEMIJOIN";
    case Expression::Kind::Antijoin:
      return "ANTIJOIN";
    case Expression::Kind::Divide:
      return "DIVIDE";
    case Expression::Kind::Select:
      return "SELECT";
    case Expression::Kind::Project:
      return "PROJECT";
    case Expression::Kind::Rename:
      return "RENAME";
    case Expression::Kind::Distinct:
      return "DISTINCT";
    case Expression::Kind::Group:
      return "GROUP";
    case Expression::Kind::Sort:
      return "SORT";
    case Expression::Kind::Limit:
      return "LIMIT";
    case Expression::Kind::Table:
      break;
  }
  return "table";
}

// An operator as its statement wrote it, for messages: UNION or ∪.
std::string operatorText(const Expression& expression) {
  return expression.op.empty() ? operatorWord(expression.kind) : expression.op;
}

// Indexed by the enumerator's value, so the symbols must stand in the order in which CompareOp
// declares its operators. A new or moved enumerator needs the same change here.
const char* relopText(CompareOp op) {
  static constexpr const char* kSymbols[] = {"==", "!=", "<", "<=", ">", ">="};
  return kSymbols[static_cast<int>(op)];
}

// NULL counts as neither number nor text, so a comparison with a bare NULL is not marked numeric.
bool isNumber(ScalarType type) { return type == ScalarType::Integer || type == ScalarType::Real; }

// How messages speak of a node's rows: a stored table by its name, anything built as "the
// input".
std::string labelOf(const Node& node) {
  // A RENAME directly over a stored table still goes by the table's name, which unary copied from
  // the scan. One operator more in between, and the rows are "the input".
  if (node.kind == Node::Kind::Scan) return node.name;
  if (node.kind == Node::Kind::Rename && node.inputs[0].kind == Node::Kind::Scan) {
    return node.name;
  }
  return "the input";
}

// The position of input's column called name, which a list of context ("PROJECT") names; fails
// at where when input has none.
std::size_t columnIn(const Node& input, const std::string& name, Location where,
                     const std::string& context) {
  // Callers pass the operator as written for context, so that the message names the list with the
  // wrong entry as the user spelled it.
  const auto found = position(input.columns, name);
  if (!found) {
    fail(where, "expected a column of " + labelOf(input) + " " + columnList(input.columns) +
                    " in " + context + ", found " + shown(name));
  }
  return *found;
}

// Tells unknownColumn which hint to give: a word such as a-b, written without blanks, arrives as
// one column name.
bool hasOperatorCharacter(const std::string& word) {
  return word.find_first_of("+-*/%") != std::string::npos;
}

// The scalar a binary arithmetic operator computes; nothing for any other kind of value.
std::optional<Scalar::Kind> operatorKind(Value::Kind kind) {
  // Negate is left to the default because it has one operand. This mapping decides which values
  // count as links of an arithmetic chain, through arithmeticSymbol.
  switch (kind) {
    case Value::Kind::Add:
      return Scalar::Kind::Add;
    case Value::Kind::Subtract:
      return Scalar::Kind::Subtract;
    case Value::Kind::Multiply:
      return Scalar::Kind::Multiply;
    case Value::Kind::Divide:
      return Scalar::Kind::Divide;
    case Value::Kind::Remainder:
      return Scalar::Kind::Remainder;
    default:
      return std::nullopt;
  }
}

// The symbol of a binary arithmetic operator ("+"), null for any other kind of value.
const char* arithmeticSymbol(Value::Kind kind) {
  // The null result doubles as a test: value, writtenOperand and written all ask for the symbol to
  // learn whether a value is a binary operator.
  const auto scalar = operatorKind(kind);
  return scalar ? plan::operatorSymbol(*scalar) : nullptr;
}

const char* arithmeticSymbol(const Value& value) { return arithmeticSymbol(value.kind); }

// Binds values and conditions over the columns of one input.
class ScalarBinder {
 public:
  // The columns are kept by reference and the label by value. The column list must stay alive and
  // in place as long as the binder is used, so callers move their input away only after the last
  // bind.
  ScalarBinder(const std::vector<Column>& columns, std::string label)
      : columns_(columns), label_(std::move(label)) {}

  // Binds a value of any shape. For a - b + c the tree is Add(Subtract(a, b), c): the spine holds
  // Add, then Subtract, and the foot is a. The loop starts at the back, makes a - b from the foot
  // and b, and then makes the sum from that and c.
  Scalar value(const Value& written) {
    // A chain is a left spine as long as it is: bound from its foot up in a loop, each
    // operator after its right operand, in the order a recursion would take.
    std::vector<const Value*> spine;
    const Value& foot = plan::leftSpine<Value, &Value::operands>(
        written, [](const Value& node) { return arithmeticSymbol(node) && !node.operands.empty(); },
        spine);
    // With no operator above it, the value is a leaf or a negation. A binary operator that has no
    // operands lands here too, and term reports it.
    if (spine.empty()) return term(written);
    // The foot is the left operand of the lowest operator, which is the last entry of the spine,
    // so a text found here is blamed on that operator's symbol.
    Scalar result = numeric(foot, *spine.back());
    for (std::size_t i = spine.size(); i-- > 0;) {
      Scalar right = numeric(operand(*spine[i], 1), *spine[i]);
      result = arithmetic(*spine[i], std::move(result), std::move(right));
      // An inner result is the left operand of the operator above it and has to pass the same test
      // as other operands. The outermost result, at i == 0, is nobody's operand, so it goes back
      // unchecked.
      if (i > 0) result = checkedNumber(std::move(result), *spine[i], *spine[i - 1]);
    }
    return result;
  }

  // Binds a condition by recursion, child by child in written order. The predicate has the same
  // shape as the condition, which lets onCondition later take it apart at its top-level ANDs.
  plan::Predicate condition(const Condition& written) {
    plan::Predicate result;
    switch (written.kind) {
      case Condition::Kind::Compare:
        return compare(written);
      case Condition::Kind::IsNull:
      case Condition::Kind::IsNotNull:
        result.kind = written.kind == Condition::Kind::IsNull ? plan::Predicate::Kind::IsNull
                                                              : plan::Predicate::Kind::IsNotNull;
        result.left = value(written.left);
        return result;
      case Condition::Kind::And:
        result.kind = plan::Predicate::Kind::And;
        break;
      case Condition::Kind::Or:
        result.kind = plan::Predicate::Kind::Or;
        break;
      case Condition::Kind::Not:
        result.kind = plan::Predicate::Kind::Not;
        break;
    }
    // NOT needs one child, AND and OR need two. Fewer end in an error at the condition's own
    // place, so a predicate is not built with a child lacking.
    const std::size_t wanted = written.kind == Condition::Kind::Not ? 1 : 2;
    if (written.children.size() < wanted) fail(written.where, "expected a comparison, found none");
    for (const Condition& child : written.children) result.children.push_back(condition(child));
    return result;
  }

 private:
  // A value that is no binary operator over its operands: a leaf, or a negation. The leaves
  // keep their text as written as their label.
  Scalar term(const Value& written) {
    Scalar scalar;
    scalar.where = placeOf(written.where);
    switch (written.kind) {
      case Value::Kind::Column: {
        // The parameter hides the function of the same name, so the call has to be qualified with
        // the namespace.
        scalar.label = detail::written(written);
        const auto found = position(columns_, written.text);
        if (!found) unknownColumn(written);
        scalar.kind = Scalar::Kind::Column;
        // From here on only the position counts. It is an index into the column list given to the
        // binder, so a scalar is valid only for rows laid out in that same order.
        scalar.column = *found;
        scalar.type = plan::scalarTypeOf(columns_[*found].type);
        return scalar;
      }
      case Value::Kind::Number:
        scalar.label = detail::written(written);
        return number(written, std::move(scalar));
      case Value::Kind::Text:
        scalar.label = detail::written(written);
        scalar.kind = Scalar::Kind::Text;
        scalar.type = ScalarType::Text;
        scalar.text = written.text;
        return scalar;
      case Value::Kind::Null:
        scalar.label = detail::written(written);
        scalar.kind = Scalar::Kind::Null;
        scalar.type = ScalarType::Null;
        return scalar;
      // The operand passes through numeric, so negating a text fails, while negating NULL is
      // allowed and keeps the type Null. The label stays unset, since only leaves carry one.
      case Value::Kind::Negate: {
        scalar.kind = Scalar::Kind::Negate;
        scalar.operands.push_back(numeric(operand(written, 0), written));
        scalar.type = scalar.operands[0].type;
        return scalar;
      }
      case Value::Kind::Add:
      case Value::Kind::Subtract:
      case Value::Kind::Multiply:
      case Value::Kind::Divide:
      case Value::Kind::Remainder:
        operand(written, 0);  // an operator without operands, which fails here
        break;
    }
    fail(written.where, "expected a value");
  }

  // Ends with one of two hints. A word with an operator character in it was probably meant as
  // arithmetic and lacks blanks; any other word may be a text that lacks its quotes.
  [[noreturn]] void unknownColumn(const Value& written) const {
    std::string message = "expected a column of " + label_ + " " + columnList(columns_) +
                          ", found " + shown(written.text);
    if (hasOperatorCharacter(written.text)) {
      message += "; write blanks around arithmetic operators, as in a - b";
    } else {
      message +=
          "; to compare with the text " + written.text + ", quote it: \"" + written.text + "\"";
    }
    fail(written.where, std::move(message));
  }

  // Tests the bound before indexing, so an operator short of operands gives an error at its own
  // place and not a read past the end of the vector.
  static const Value& operand(const Value& written, std::size_t index) {
    if (written.operands.size() <= index) fail(written.where, "expected an operand, found none");
    return written.operands[index];
  }

  // A number literal: INTEGER when it is a sign and digits, else REAL. Its range is checked
  // where it is used as a number, since compared with text it is only the bytes written.
  static Scalar number(const Value& written, Scalar scalar) {
    // The text is kept even when it parses, because checkInRange parses it again and a comparison
    // with text needs the characters as written.
    scalar.text = written.text;
    if (const auto integer = parseInteger(written.text)) {
      scalar.kind = Scalar::Kind::Integer;
      scalar.type = ScalarType::Integer;
      scalar.integer = *integer;
      return scalar;
    }
    // Reached when parseInteger gave nothing. 99999999999999999999 has no point and no exponent,
    // so it stays an Integer whose integer field is not set; 1.5 and 2e3 become Real. Such an
    // Integer must pass checkInRange before its value is used as a number.
    const bool integerShaped = written.text.find_first_of(".eE") == std::string::npos;
    scalar.kind = integerShaped ? Scalar::Kind::Integer : Scalar::Kind::Real;
    scalar.type = integerShaped ? ScalarType::Integer : ScalarType::Real;
    if (!integerShaped) {
      if (const auto real = parseReal(written.text)) scalar.real = *real;
    }
    return scalar;
  }

  // Fails unless a literal used as a number reads as one.
  static void checkInRange(const Scalar& scalar, Location where) {
    // Looks at literals alone; columns and operator results pass untouched. A sign written apart
    // is a Negate over the digits, so -9223372036854775808 as one word is in range, while -
    // 9223372036854775808 fails, because the digits alone exceed the maximum.
    if (scalar.kind == Scalar::Kind::Integer && !parseInteger(scalar.text)) {
      fail(where,
           "expected a number within the signed 64-bit range (-9223372036854775808 to "
           "9223372036854775807), found " +
               shown(scalar.text));
    }
    if (scalar.kind == Scalar::Kind::Real && !parseReal(scalar.text)) {
      fail(where, "expected a finite number, found " + shown(scalar.text));
    }
  }

  // An operand of arithmetic: a number or NULL.
  Scalar numeric(const Value& written, const Value& at) {
    // Calls value, which calls numeric for its own operands: the two recurse into each other
    // through right operands and negations, while left operands are handled by value's loop.
    return checkedNumber(value(written), written, at);
  }

  // scalar, bound from written, as an operand of at: fails unless it is a number or NULL.
  static Scalar checkedNumber(Scalar scalar, const Value& written, const Value& at) {
    // Text is the one type refused; Null passes, and arithmetic then takes the result type from
    // the other side. The place reported is the operand's, whereas the symbol is that of the
    // operator using it.
    if (scalar.type == ScalarType::Text) {
      const std::string what = written.kind == Value::Kind::Column
                                   ? "the text column " + shown(written.text)
                                   : "the text " + shown(scalar.label);
      fail(written.where,
           "expected a number as an operand of " + shown(symbolOf(at.kind)) + ", found " + what);
    }
    checkInRange(scalar, written.where);
    return scalar;
  }

  static std::string symbolOf(Value::Kind kind) {
    // Negate has no entry in operatorKind, so its sign has to be given here before the binary
    // operators are asked.
    if (kind == Value::Kind::Negate) return "-";
    const char* symbol = arithmeticSymbol(kind);
    return symbol ? symbol : "?";
  }

  // The operator written, a binary one, over its bound operands.
  static Scalar arithmetic(const Value& written, Scalar left, Scalar right) {
    // Builds the node without computing anything, even when both operands are literals.
    Scalar scalar;
    scalar.where = placeOf(written.where);
    // The operators passed in come from the spine, whose entries all have a symbol and thus a
    // scalar kind, so the fallback is not taken.
    scalar.kind = operatorKind(written.kind).value_or(Scalar::Kind::Remainder);
    // A side of type Null says nothing about the result, so the other side decides: NULL + 1 is
    // Integer, and NULL + NULL stays Null. Otherwise two Integers give Integer, division included,
    // and one Real makes the result Real, as in 1 + 2.5.
    if (left.type == ScalarType::Null) {
      scalar.type = right.type;
    } else if (right.type == ScalarType::Null) {
      scalar.type = left.type;
    } else if (left.type == ScalarType::Integer && right.type == ScalarType::Integer) {
      scalar.type = ScalarType::Integer;
    } else {
      scalar.type = ScalarType::Real;
    }
    scalar.operands.reserve(2);
    scalar.operands.push_back(std::move(left));
    scalar.operands.push_back(std::move(right));
    return scalar;
  }

  // Both sides may be of any type: a number compared with a text is accepted here. Inside a join's
  // ON, checkEqualities adds a stricter rule for equalities that link the two sides.
  plan::Predicate compare(const Condition& written) {
    plan::Predicate result;
    result.kind = plan::Predicate::Kind::Compare;
    result.op = written.op;
    result.left = value(written.left);
    result.right = value(written.right);
    // Settles once, at binding time, whether the comparison is one of numbers. A number beside a
    // text column leaves this false and skips the range check, so 99999999999999999999 is accepted
    // there but refused beside an INTEGER column.
    result.numeric = isNumber(result.left.type) && isNumber(result.right.type);
    if (result.numeric) {
      checkInRange(result.left, written.left.where);
      checkInRange(result.right, written.right.where);
    }
    return result;
  }

  // Not owned, and the list that every bound column position refers to.
  const std::vector<Column>& columns_;
  // How messages name the rows, such as a table's name or "the input".
  std::string label_;
};

// Binds expressions against a catalog.
class ExpressionBinder {
 public:
  // Both arguments are kept without a copy: the engine and the characters behind tablesPlace must
  // outlive the binder. tablesPlace is wording for the error about a missing table and has no
  // influence on the lookup.
  ExpressionBinder(const DBEngine& engine, std::string_view tablesPlace)
      : engine_(engine), tablesPlace_(tablesPlace) {}

  // For A UNION B MINUS C the spine holds Minus, then Union, and the foot is A. The loop joins A
  // with B, and the last line joins that result with C. Only right operands recurse, so the depth
  // of the calls follows nesting on the right and not the length of the chain.
  Node bind(const Expression& expression) {
    if (!isBinary(expression.kind)) return unaryOrTable(expression);
    // A chain is a left spine as long as it is: bound from its foot up in a loop, each
    // operator after its right operand, in the order a recursion would take.
    std::vector<const Expression*> spine;
    // A binary operator without operands is its own foot. It fails in unaryOrTable, so the spine
    // has at least one entry once this line is done and size() - 1 below can't wrap around.
    Node left = unaryOrTable(plan::leftSpine<Expression, &Expression::operands>(
        expression, [](const Expression& e) { return isBinary(e.kind) && !e.operands.empty(); },
        spine));
    for (std::size_t i = spine.size() - 1; i > 0; --i) {
      // binary takes rvalue references, so std::move(left) is only a cast here. The right operand
      // is fully bound before left's contents are moved, whatever order the arguments are
      // evaluated in.
      left = binary(*spine[i], std::move(left), bind(operand(*spine[i], 1)));
    }
    return binary(expression, std::move(left), bind(operand(expression, 1)));
  }

 private:
  // Splits the kinds between binary and unaryOrTable. A new binary operator has to be listed here,
  // or it would go to unaryOrTable and be refused.
  static bool isBinary(Expression::Kind kind) {
    switch (kind) {
      case Expression::Kind::Union:
      case Expression::Kind::Minus:
      case Expression::Kind::Intersect:
      case Expression::Kind::Cross:
      case Expression::Kind::Join:
      case Expression::Kind::LeftJoin:
      case Expression::Kind::RightJoin:
      case Expression::Kind::FullJoin:
      case Expression::Kind::Semijoin:
      case Expression::Kind::Antijoin:
      case Expression::Kind::Divide:
        return true;
      default:
        return false;
    }
  }

  // Each case binds its own operand through bind, so a chain below a unary operator gets its own
  // loop.
  Node unaryOrTable(const Expression& expression) {
    switch (expression.kind) {
      case Expression::Kind::Table:
        return scan(expression);
      case Expression::Kind::Select:
        return select(expression);
      case Expression::Kind::Project:
        return project(expression);
      case Expression::Kind::Rename:
        return rename(expression);
      case Expression::Kind::Distinct: {
        Node input = bind(operand(expression, 0));
        return unary(Node::Kind::Distinct, expression, std::move(input), {});
      }
      case Expression::Kind::Group:
        return group(expression);
      case Expression::Kind::Sort:
        return sort(expression);
      case Expression::Kind::Limit:
        return limit(expression);
      default:
        break;
    }
    // The binary kinds end here when they come without operands, as bind sends the foot of a chain
    // to this method.
    fail(expression.where, "expected an expression");
  }

  // The binary operator expression over its operands' plans.
  Node binary(const Expression& expression, Node&& left, Node&& right) {
    // bind sends only the kinds isBinary accepts, so what is left for the default are the joins,
    // semijoin and antijoin included.
    switch (expression.kind) {
      case Expression::Kind::Union:
      case Expression::Kind::Minus:
      case Expression::Kind::Intersect:
        return setOperation(expression, std::move(left), std::move(right));
      case Expression::Kind::Cross:
        return cross(expression, std::move(left), std::move(right));
      case Expression::Kind::Divide:
        return divide(expression, std::move(left), std::move(right));
      default:
        return join(expression, std::move(left), std::move(right));
    }
  }

  // Names the operator as the user wrote it. Both bind and the unary operators take their operands
  // through this test instead of indexing directly.
  static const Expression& operand(const Expression& expression, std::size_t index) {
    if (expression.operands.size() <= index) {
      fail(expression.where, "expected an operand of " + operatorText(expression) + ", found none");
    }
    return expression.operands[index];
  }

  // A node of kind over input, with input's columns and name.
  static Node unary(Node::Kind kind, const Expression& at, Node input, std::string detail) {
    // Columns and name are copied before input is moved into the node; the other way round they
    // would be read from an emptied object. Operators that change the columns replace the copied
    // list afterwards.
    Node node;
    node.kind = kind;
    node.where = placeOf(at.where);
    node.columns = input.columns;
    node.name = input.name;
    node.detail = std::move(detail);
    node.inputs.push_back(std::move(input));
    return node;
  }

  // Every chain of operators starts from such leaves. storedTable fails for an unknown table and
  // for one whose columns differ in length, so the later steps can rely on a table with whole
  // rows.
  Node scan(const Expression& expression) {
    const Relation& table = storedTable(engine_, expression.table, expression.where, tablesPlace_);
    Node node;
    node.kind = Node::Kind::Scan;
    node.where = placeOf(expression.where);
    // A pointer to the engine's own table, which makes the plan valid only while that table exists
    // and stays where it is. The column list beside it is a copy made now.
    node.table = &table;
    node.name = table.getTableName();
    node.detail = node.name;
    node.columns = columnsOf(table);
    return node;
  }

  Node select(const Expression& expression) {
    Node input = bind(operand(expression, 0));
    ScalarBinder scalars(input.columns, labelOf(input));
    // The condition must be bound before input is moved into the new node, because the binder
    // refers to input.columns.
    plan::Predicate predicate = scalars.condition(expression.condition);
    Node node = unary(Node::Kind::Select, expression, std::move(input),
                      "( " + written(expression.condition) + " )");
    node.predicate = std::move(predicate);
    return node;
  }

  Node project(const Expression& expression) {
    Node input = bind(operand(expression, 0));
    ScalarBinder scalars(input.columns, labelOf(input));
    // unary is used here just for the kind and the place. Its empty input is thrown away at once,
    // and the real one is added at the end, since the items are bound against input.columns until
    // then.
    Node node = unary(Node::Kind::Project, expression, Node(), {});
    node.inputs.clear();
    node.name = input.name;
    std::vector<std::string> parts;
    for (const ProjectItem& item : expression.items) {
      Column column;
      Scalar scalar;
      if (item.value.kind == Value::Kind::Column) {
        // Looks the column up only for the sake of the error: it names PROJECT's list, while the
        // binder's own message would suggest quoting the word as a text to compare with. The
        // position returned is not needed, as the binder finds it again.
        columnIn(input, item.value.text, item.value.where, operatorText(expression));
      }
      scalar = scalars.value(item.value);
      // A plain column keeps its full type, with width and NOT NULL, but loses its key mark, with
      // or without a new name. Anything computed gets its type from computedType.
      if (scalar.kind == Scalar::Kind::Column) {
        column = input.columns[scalar.column];
        column.key = false;
      } else {
        column.type = computedType(scalar, item, operatorText(expression));
      }
      const Location nameWhere = item.as ? item.as->where : item.value.where;
      column.name = item.as ? item.as->text : item.value.text;
      // Both cases apply the same rule, that a name occurs once in the result, and differ only in
      // whether the message speaks of a column or of a result name. The test comes before the
      // column is added, so a name does not clash with itself.
      if (!item.as) {
        checkOnce(namesOf(node.columns), column.name, nameWhere, "column",
                  "in " + operatorText(expression));
      } else {
        checkOnce(namesOf(node.columns), column.name, nameWhere, "result name",
                  "in " + operatorText(expression));
      }
      parts.push_back(item.as ? written(item.value) + " AS " + item.as->text : column.name);
      // columns and values grow together: values[i] computes columns[i], so an item must add to
      // both.
      node.columns.push_back(std::move(column));
      node.values.push_back(std::move(scalar));
    }
    node.detail = "( " + nameList(parts) + " )";
    node.inputs.push_back(std::move(input));
    return node;
  }

  // Numbers are marked as possibly NULL even when built from literals alone, as in 1 + 2. A text
  // is as wide as its characters, so one of 3 characters gives VARCHAR(3), and one of no
  // characters still gets width 1. Only a text literal is known not to be NULL.
  static ColumnType computedType(const Scalar& scalar, const ProjectItem& item,
                                 const std::string& word) {
    switch (scalar.type) {
      case ScalarType::Integer:
        return ColumnType{ColumnType::Kind::Integer, 0, false};
      case ScalarType::Real:
        return ColumnType{ColumnType::Kind::Real, 0, false};
      case ScalarType::Text: {
        const auto length = static_cast<std::int64_t>(characterCount(scalar.text));
        return ColumnType{ColumnType::Kind::Varchar, std::clamp<std::int64_t>(length, 1, kWidest),
                          scalar.kind == Scalar::Kind::Text};
      }
      case ScalarType::Null:
        break;
    }
    // Type Null remains when nothing but NULL went into the value, as in NULL or NULL + NULL.
    fail(item.value.where, "expected a value with a type in " + word + ", found " +
                               shown(written(item.value)) +
                               ", which has none; NULL alone cannot make a column");
  }

  // Works on a copy of the input's columns, so that positions, types and key marks stay and only
  // names change.
  Node rename(const Expression& expression) {
    Node input = bind(operand(expression, 0));
    const auto& items = expression.renames;
    std::vector<Column> columns = input.columns;
    std::vector<std::string> parts;
    // The first item decides the form for the whole list. In the form by name each item's column
    // is read without a further test, so a list must not mix the two forms. An empty list counts
    // as by position and fails unless the input has no columns.
    const bool byName = !items.empty() && items.front().column.has_value();
    if (!byName) {
      if (items.size() != input.columns.size()) {
        fail(expression.where, "expected " + std::to_string(input.columns.size()) + " names in " +
                                   operatorText(expression) + ", one for each column of " +
                                   labelOf(input) + " " + columnList(input.columns) + ", found " +
                                   std::to_string(items.size()));
      }
      std::vector<std::string> names;
      // All old names disappear in this form, so the new ones need to differ only from each other.
      for (std::size_t i = 0; i < items.size(); ++i) {
        checkOnce(names, items[i].name.text, items[i].name.where, "name",
                  "in " + operatorText(expression));
        names.push_back(items[i].name.text);
        columns[i].name = items[i].name.text;
        parts.push_back(items[i].name.text);
      }
    } else {
      std::vector<std::string> renamed;
      for (const RenameItem& item : items) {
        const Name& from = *item.column;
        // Searches the input's old names and not the copy being changed. That is what lets a AS b,
        // b AS a swap two columns: each item finds its column as it was before the RENAME.
        const std::size_t found = columnIn(input, from.text, from.where, operatorText(expression));
        // Without this test, naming one source column twice would silently let the last new name
        // win.
        checkOnce(renamed, from.text, from.where, "column", "in " + operatorText(expression));
        renamed.push_back(from.text);
        columns[found].name = item.name.text;
        parts.push_back(from.text + " AS " + item.name.text);
      }
      // Uniqueness is tested only after all the new names are in place, since a swap passes
      // through a state with a repeated name. With columns a and b, a AS b gives b twice and fails
      // at the second column.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        std::vector<std::string> before;
        for (std::size_t j = 0; j < i; ++j) before.push_back(columns[j].name);
        // A clash may involve a column that no item mentions, so the place starts as the
        // operator's and moves to an item's new name when one gave the name in question.
        Location where = expression.where;
        for (const RenameItem& item : items) {
          if (item.name.text == columns[i].name) where = item.name.where;
        }
        checkOnce(before, columns[i].name, where, "name",
                  "in the result of " + operatorText(expression));
      }
    }
    Node node =
        unary(Node::Kind::Rename, expression, std::move(input), "( " + nameList(parts) + " )");
    // unary copied the columns with their old names, so the renamed list has to replace them
    // afterwards.
    node.columns = std::move(columns);
    return node;
  }

  // The result has the group columns first, in the order written, and then one column for each
  // aggregate. As in project, the input is attached last because the values are bound against its
  // columns.
  Node group(const Expression& expression) {
    Node input = bind(operand(expression, 0));
    ScalarBinder scalars(input.columns, labelOf(input));
    Node node = unary(Node::Kind::Group, expression, Node(), {});
    node.inputs.clear();
    node.name = input.name;
    std::vector<std::string> names;
    std::vector<std::string> groupParts;
    for (const Name& wanted : expression.groups) {
      const std::size_t found =
          columnIn(input, wanted.text, wanted.where, operatorText(expression));
      checkOnce(names, wanted.text, wanted.where, "column", "in " + operatorText(expression));
      names.push_back(wanted.text);
      groupParts.push_back(wanted.text);
      // node.groups holds positions in the input, while node.columns describes the result, so the
      // entries match by order and not by number.
      node.groups.push_back(found);
      Column column = input.columns[found];
      column.key = false;
      node.columns.push_back(std::move(column));
    }
    std::vector<std::string> aggregateParts;
    for (const Aggregate& written : expression.aggregates) {
      plan::Aggregate aggregate;
      // The cast takes the number over as it is, so the function enumerations of the syntax tree
      // and of the plan have to list the same functions in the same order.
      aggregate.function = static_cast<plan::Aggregate::Function>(written.function);
      aggregate.where = placeOf(written.where);
      aggregate.label = aggregateText(written);
      Column column;
      column.name = written.as.text;
      // COUNT ( * ) has no argument, so there is no value to bind, and the plan's value keeps its
      // default.
      if (written.function == Aggregate::Function::CountAll) {
        column.type = ColumnType{ColumnType::Kind::Integer, 0, true};
      } else {
        aggregate.value = scalars.value(written.value);
        column.type = aggregateType(written, aggregate.value, input);
      }
      aggregate.type = plan::scalarTypeOf(column.type);
      // names already holds the group columns, so a result name may repeat neither one of them nor
      // an earlier aggregate's.
      checkOnce(names, column.name, written.as.where, "result name",
                "in " + operatorText(expression));
      names.push_back(column.name);
      aggregateParts.push_back(aggregate.label + " AS " + column.name);
      node.columns.push_back(std::move(column));
      node.aggregates.push_back(std::move(aggregate));
    }
    node.detail = "( " + nameList(groupParts) + " ) ( " + nameList(aggregateParts) + " )";
    // Written out so that an empty group list shows as brackets with a single blank between them.
    if (groupParts.empty()) node.detail = "( ) ( " + nameList(aggregateParts) + " )";
    node.inputs.push_back(std::move(input));
    return node;
  }

  // The one wording of an aggregate, used both as its label in the plan and in the errors of
  // aggregateType.
  static std::string aggregateText(const Aggregate& aggregate) {
    switch (aggregate.function) {
      case Aggregate::Function::CountAll:
        return "COUNT ( * )";
      case Aggregate::Function::Count:
        return "COUNT ( " + written(aggregate.value) + " )";
      case Aggregate::Function::CountDistinct:
        return "COUNT ( DISTINCT " + written(aggregate.value) + " )";
      case Aggregate::Function::Sum:
        return "SUM ( " + written(aggregate.value) + " )";
      case Aggregate::Function::Avg:
        return "AVG ( " + written(aggregate.value) + " )";
      case Aggregate::Function::Min:
        return "MIN ( " + written(aggregate.value) + " )";
      case Aggregate::Function::Max:
        return "MAX ( " + written(aggregate.value) + " )";
    }
    return {};
  }

  static ColumnType aggregateType(const Aggregate& aggregate, const Scalar& value,
                                  const Node& input) {
    using Function = Aggregate::Function;
    // Counting accepts a value of type Null, since its result is an INTEGER in any case. The other
    // functions take their result type from the argument and have nothing to go by.
    if (value.type == ScalarType::Null && aggregate.function != Function::Count &&
        aggregate.function != Function::CountDistinct) {
      fail(aggregate.value.where, "expected a value with a type in " + aggregateText(aggregate) +
                                      ", found NULL, which has none");
    }
    // Counts are never NULL and say so in their type; the results of all the other functions may
    // be. AVG is REAL even over INTEGER values, whereas SUM stays INTEGER unless its argument is
    // REAL.
    switch (aggregate.function) {
      case Function::Count:
      case Function::CountDistinct:
      case Function::CountAll:
        return ColumnType{ColumnType::Kind::Integer, 0, true};
      case Function::Sum:
      case Function::Avg:
        // Type Null was refused above, so what fails here is a text, and the message can call it
        // one.
        if (!isNumber(value.type)) {
          fail(aggregate.value.where, "expected a number in " + aggregateText(aggregate) +
                                          ", found the text " + shown(written(aggregate.value)));
        }
        if (aggregate.function == Function::Avg || value.type == ScalarType::Real) {
          return ColumnType{ColumnType::Kind::Real, 0, false};
        }
        return ColumnType{ColumnType::Kind::Integer, 0, false};
      case Function::Min:
      case Function::Max:
        break;
    }
    // MIN and MAX give back one of the column's own values, so kind and width carry over: over a
    // VARCHAR(20) NOT NULL column the result is a VARCHAR(20) that may be NULL.
    if (value.kind == Scalar::Kind::Column) {
      ColumnType type = input.columns[value.column].type;
      type.notNull = false;
      return type;
    }
    switch (value.type) {
      case ScalarType::Integer:
        return ColumnType{ColumnType::Kind::Integer, 0, false};
      case ScalarType::Real:
        return ColumnType{ColumnType::Kind::Real, 0, false};
      // Text columns have returned already and Null was refused, so a text literal is what
      // remains, and its length gives the width.
      default: {
        const auto length = static_cast<std::int64_t>(characterCount(value.text));
        return ColumnType{ColumnType::Kind::Varchar, std::clamp<std::int64_t>(length, 1, kWidest),
                          false};
      }
    }
  }

  // The keys are positions in the input. They hold for the result as well, because sorting leaves
  // the columns as they are. Naming a column twice is not an error here.
  Node sort(const Expression& expression) {
    Node input = bind(operand(expression, 0));
    std::vector<plan::SortKey> keys;
    std::vector<std::string> parts;
    for (const SortKey& key : expression.keys) {
      const std::size_t found =
          columnIn(input, key.column.text, key.column.where, operatorText(expression));
      keys.push_back(plan::SortKey{found, key.descending});
      parts.push_back(key.column.text + (key.descending ? " DESC" : ""));
    }
    Node node =
        unary(Node::Kind::Sort, expression, std::move(input), "( " + nameList(parts) + " )");
    node.keys = std::move(keys);
    return node;
  }

  Node limit(const Expression& expression) {
    Node input = bind(operand(expression, 0));
    std::string detail = "( " + std::to_string(expression.count);
    if (expression.skip != 0) detail += " , " + std::to_string(expression.skip);
    detail += " )";
    // A sort directly below needs to deliver only the rows that the limit reads, the skipped ones
    // included: LIMIT with count 10 and skip 5 sets keep to 15. An operator between the two rules
    // this out, as only the immediate input is looked at.
    if (input.kind == Node::Kind::Sort) {
      const std::int64_t wanted =
          expression.count > std::numeric_limits<std::int64_t>::max() - expression.skip
              ? std::numeric_limits<std::int64_t>::max()
              : expression.count + expression.skip;
      input.keep = wanted;
      input.detail += " keep " + std::to_string(wanted);
    }
    Node node = unary(Node::Kind::Limit, expression, std::move(input), std::move(detail));
    node.count = expression.count;
    node.skip = expression.skip;
    return node;
  }

  // The columns of a UNION, MINUS or INTERSECT. Where an INTEGER column meets a REAL one, rows
  // match by exact value and the result's column is REAL (exactColumns).
  Node setOperation(const Expression& expression, Node&& left, Node&& right) {
    const std::string word = operatorText(expression);
    // Columns are paired by position, so the names must agree in order too: a, b against b, a
    // fails even though the sets are equal.
    if (namesOf(left.columns) != namesOf(right.columns)) {
      fail(expression.where, word +
                                 " needs the same column names in the same order on both sides, "
                                 "found " +
                                 columnList(left.columns) + " and " + columnList(right.columns) +
                                 "; RENAME one side to match the other");
    }
    std::vector<Column> columns;
    std::vector<std::size_t> exact;
    for (std::size_t i = 0; i < left.columns.size(); ++i) {
      const Column& a = left.columns[i];
      const Column& b = right.columns[i];
      Column result = a;
      result.key = false;
      // A column is surely without NULL only if both sides are. The rule is the same for all three
      // operators, even though the rows of a MINUS come from the left alone.
      result.type.notNull = a.type.notNull && b.type.notNull;
      const bool aNumber = a.type.isNumber();
      const bool bNumber = b.type.isNumber();
      // Set only for a stored type that parseType can't read. Two such columns go together when
      // their texts are identical, and neither goes with an ordinary type.
      if (a.rawType != b.rawType) {
        incompatible(expression, word, a, b);
      } else if (aNumber && bNumber) {
        // INTEGER with INTEGER needs nothing more. INTEGER with REAL turns the result column into
        // REAL and notes its position, here the position in the result, for the comparison by
        // exact value.
        if (a.type.kind != b.type.kind) {
          result.type.kind = ColumnType::Kind::Real;
          exact.push_back(i);
        }
      } else if (!aNumber && !bNumber) {
        // The wider one wins, so that values of both sides fit: VARCHAR(10) with VARCHAR(20) gives
        // VARCHAR(20).
        result.type.width = std::max(a.type.width, b.type.width);
      } else {
        incompatible(expression, word, a, b);
      }
      columns.push_back(std::move(result));
    }
    Node node;
    node.kind = expression.kind == Expression::Kind::Union   ? Node::Kind::Union
                : expression.kind == Expression::Kind::Minus ? Node::Kind::Minus
                                                             : Node::Kind::Intersect;
    node.where = placeOf(expression.where);
    node.columns = std::move(columns);
    node.name = left.name;
    node.exactColumns = std::move(exact);
    node.inputs.push_back(std::move(left));
    node.inputs.push_back(std::move(right));
    return node;
  }

  // Gives one name for both sides, which is right because setOperation and divide call it only for
  // columns of the same name.
  [[noreturn]] static void incompatible(const Expression& expression, const std::string& word,
                                        const Column& a, const Column& b) {
    fail(expression.where, word + " needs compatible column types, found " + shown(a.name) +
                               " of type " + plan::resultTypeText(a) + " on the left and of type " +
                               plan::resultTypeText(b) + " on the right");
  }

  Node cross(const Expression& expression, Node&& left, Node&& right) {
    // Both lists go into the result whole, and a repeated name would leave the second column out
    // of reach for the operators above.
    for (const Column& column : right.columns) {
      if (position(left.columns, column.name)) {
        fail(expression.where, operatorText(expression) +
                                   " needs different column names on its two sides, found " +
                                   shown(column.name) + " on both; RENAME the column on one side");
      }
    }
    Node node;
    node.kind = Node::Kind::Cross;
    node.where = placeOf(expression.where);
    node.name = left.name;
    node.columns = left.columns;
    node.columns.insert(node.columns.end(), right.columns.begin(), right.columns.end());
    // A row of one side recurs with every row of the other, so a key of either side no longer
    // identifies a row of the result.
    for (Column& column : node.columns) column.key = false;
    node.inputs.push_back(std::move(left));
    node.inputs.push_back(std::move(right));
    return node;
  }

  // The default is the plain join. The method is called only from join, which binary reaches with
  // none but the join kinds.
  static Node::Kind joinKind(Expression::Kind kind) {
    switch (kind) {
      case Expression::Kind::LeftJoin:
        return Node::Kind::LeftJoin;
      case Expression::Kind::RightJoin:
        return Node::Kind::RightJoin;
      case Expression::Kind::FullJoin:
        return Node::Kind::FullJoin;
      case Expression::Kind::Semijoin:
        return Node::Kind::Semijoin;
      case Expression::Kind::Antijoin:
        return Node::Kind::Antijoin;
      default:
        return Node::Kind::Join;
    }
  }

  // Fails unless a and b, whose values a join compares for equality, are both numbers or both
  // texts.
  static void checkComparable(const std::string& word, const Column& a, const Column& b,
                              Location where, const char* hint) {
    // INTEGER with REAL passes, and the callers note such a pair for exact comparison. Raw type
    // texts are not compared here, unlike in the set operators and divide.
    if (a.type.isNumber() == b.type.isNumber()) return;
    fail(where, std::string(word) + " needs comparable types in its equalities, found " +
                    shown(a.name) + " of type " + plan::resultTypeText(a) + " on the left and " +
                    shown(b.name) + " of type " + plan::resultTypeText(b) + " on the right; " +
                    hint);
  }

  // The kind is set before the helpers run, because both read node.kind to learn which side can be
  // padded with NULLs. The operands are moved in last, because the helpers still read their
  // columns.
  Node join(const Expression& expression, Node&& left, Node&& right) {
    Node node;
    node.kind = joinKind(expression.kind);
    node.where = placeOf(expression.where);
    node.name = left.name;
    if (expression.on) {
      onCondition(expression, left, right, node);
    } else {
      naturalKeys(expression, left, right, node);
    }
    for (Column& column : node.columns) column.key = false;
    node.inputs.push_back(std::move(left));
    node.inputs.push_back(std::move(right));
    return node;
  }

  // A natural join: the keys are the columns of the same name, which the result holds once.
  static void naturalKeys(const Expression& expression, const Node& left, const Node& right,
                          Node& node) {
    const std::string word = operatorText(expression);
    // padLeft means that a row of the right side can appear without a partner, so that left's
    // columns are NULL in it; padRight is the reverse. A full join sets both.
    const bool padLeft = node.kind == Node::Kind::RightJoin || node.kind == Node::Kind::FullJoin;
    const bool padRight = node.kind == Node::Kind::LeftJoin || node.kind == Node::Kind::FullJoin;
    const bool leftOnly = node.kind == Node::Kind::Semijoin || node.kind == Node::Kind::Antijoin;
    node.columns = left.columns;
    if (padLeft) {
      for (Column& column : node.columns) column.type.notNull = false;
    }
    std::vector<std::string> shared;
    // With left (id, x) and right (id, y) the shared id gives the key (0, 0), y is appended, and
    // the result is id, x, y. Right's columns are walked in their own order, which also orders the
    // keys.
    for (std::size_t j = 0; j < right.columns.size(); ++j) {
      const Column& b = right.columns[j];
      const auto i = position(left.columns, b.name);
      if (!i) {
        // A semijoin or antijoin yields left's columns alone. Right's other columns are dropped,
        // but its shared ones still become keys below.
        if (leftOnly) continue;
        node.columns.push_back(b);
        if (padRight) node.columns.back().type.notNull = false;
        continue;
      }
      const Column& a = left.columns[*i];
      checkComparable(word, a, b, expression.where,
                      "RENAME one of them so that the sides do not share it");
      if (a.type.isNumber() && a.type.kind != b.type.kind) {
        // The entry is the index of the key about to be added and not a column position as in
        // setOperation, so this must come before the key is appended.
        node.exactColumns.push_back(node.joinKeys.size());
      }
      // A row of right without a partner gives the shared column its own value there.
      if (padLeft) {
        // The loop above marked all of left's columns as possibly NULL; for a shared one that is
        // corrected here. Since its value can come from either side, it needs a type that holds
        // both: REAL when the kinds differ, the greater width, and NOT NULL when both sides have
        // it.
        ColumnType& type = node.columns[*i].type;
        if (a.type.kind != b.type.kind) type.kind = ColumnType::Kind::Real;
        type.width = std::max(a.type.width, b.type.width);
        type.notNull = a.type.notNull && b.type.notNull;
      }
      node.joinKeys.emplace_back(*i, j);
      shared.push_back(b.name);
    }
    // Without a shared name there is nothing to match on. CROSS is suggested for a plain join
    // only, as it neither pads nor filters like the other kinds.
    if (node.joinKeys.empty()) {
      fail(expression.where,
           std::string(word) + " needs a column name that both sides bear, found none in " +
               columnList(left.columns) + " and " + columnList(right.columns) +
               (node.kind == Node::Kind::Join ? "; use CROSS to pair every row with every row"
                                              : "; give the condition with ON ( ... )"));
    }
    node.detail = "ON " + parenthesized(shared);
  }

  // The sides a scalar reads: 1 for left's columns (below leftCount), 2 for right's.
  static int sidesOf(const Scalar& scalar, std::size_t leftCount) {
    // A bit mask, so the sides of several parts combine with |. A scalar that reads columns of
    // both sides gives 3, and one of literals alone gives 0.
    int sides = 0;
    plan::eachScalar(scalar, [&](const Scalar& part) {
      if (part.kind == Scalar::Kind::Column) sides |= part.column < leftCount ? 1 : 2;
    });
    return sides;
  }

  static int sidesOf(const plan::Predicate& predicate, std::size_t leftCount) {
    // The result covers the whole tree, so 3 can also come from an OR whose branches each read one
    // side. It does not by itself prove a comparison between the sides; linksColumns tests for
    // that.
    int sides = sidesOf(predicate.left, leftCount);
    if (predicate.kind == plan::Predicate::Kind::Compare)
      sides |= sidesOf(predicate.right, leftCount);
    for (const plan::Predicate& child : predicate.children) sides |= sidesOf(child, leftCount);
    return sides;
  }

  // The conjuncts of predicate, nested && flattened.
  static void conjuncts(plan::Predicate predicate, std::vector<plan::Predicate>& out) {
    // Only ANDs are opened, since each of their parts must hold on its own. For a == b && ( c == d
    // || e > 1 ) the output is two parts, in written order, with the OR kept whole.
    if (predicate.kind != plan::Predicate::Kind::And) {
      out.push_back(std::move(predicate));
      return;
    }
    for (plan::Predicate& child : predicate.children) conjuncts(std::move(child), out);
  }

  // A comparison of a bare column of one side with a bare column of the other.
  static bool linksColumns(const plan::Predicate& predicate, std::size_t leftCount) {
    // The last test is true when exactly one of the two positions lies below leftCount. The
    // operator is not looked at, so callers have to test it themselves.
    return predicate.kind == plan::Predicate::Kind::Compare &&
           predicate.left.kind == Scalar::Kind::Column &&
           predicate.right.kind == Scalar::Kind::Column &&
           (predicate.left.column < leftCount) != (predicate.right.column < leftCount);
  }

  // Fails at an equality of a column of each side where one is a number and the other a text.
  static void checkEqualities(const std::string& word, const plan::Predicate& predicate,
                              const std::vector<Column>& columns, std::size_t leftCount) {
    // Looks below ORs and NOTs too, so a mismatched equality is refused even where it could not
    // become a key. columns is the combined list, which explains why right's positions are used
    // unshifted.
    if (linksColumns(predicate, leftCount) && predicate.op == CompareOp::Equal) {
      // The condition may name the sides in either order, while the message speaks of left and
      // right, so the columns are put in the order of the sides first.
      const bool leftFirst = predicate.left.column < leftCount;
      const Column& a = columns[leftFirst ? predicate.left.column : predicate.right.column];
      const Column& b = columns[leftFirst ? predicate.right.column : predicate.left.column];
      checkComparable(word, a, b, locationOf(predicate.left.where),
                      "compare numbers with numbers and texts with texts");
    }
    for (const plan::Predicate& child : predicate.children) {
      checkEqualities(word, child, columns, leftCount);
    }
  }

  // Expects at least one part. A single one is handed back as it is, without an AND around it.
  static plan::Predicate allOf(std::vector<plan::Predicate> parts) {
    if (parts.size() == 1) return std::move(parts.front());
    plan::Predicate predicate;
    predicate.kind = plan::Predicate::Kind::And;
    predicate.children = std::move(parts);
    return predicate;
  }

  // A join ON a condition over the columns of both sides, which may share no name: the
  // equalities that link the sides become the keys, or else a lone order comparison of a
  // column of each the range; the rest is tested on the pairs they give.
  void onCondition(const Expression& expression, const Node& left, const Node& right, Node& node) {
    const std::string word = operatorText(expression);
    // The condition finds its columns by name in one combined list, where a shared name would
    // always mean left's column.
    for (const Column& column : right.columns) {
      if (position(left.columns, column.name)) {
        fail(expression.where, std::string(word) +
                                   " ON needs different column names on its two sides, found " +
                                   shown(column.name) + " on both; RENAME the column on one side");
      }
    }
    // Left's columns keep their positions, and right's are shifted by leftCount. All positions in
    // the bound condition refer to this list.
    std::vector<Column> both = left.columns;
    both.insert(both.end(), right.columns.begin(), right.columns.end());
    const std::size_t leftCount = left.columns.size();
    // Only when both sides are plain scans does the message name the two tables.
    const bool bothTables = left.kind == Node::Kind::Scan && right.kind == Node::Kind::Scan;
    ScalarBinder scalars(
        both, bothTables ? labelOf(left) + " or " + labelOf(right) : std::string("the two sides"));
    plan::Predicate predicate = scalars.condition(*expression.on);
    // Has to come before the condition is split, because conjuncts empties the predicate it is
    // given.
    checkEqualities(word, predicate, both, leftCount);

    std::vector<plan::Predicate> parts;
    conjuncts(std::move(predicate), parts);
    std::vector<plan::Predicate> rest;
    std::vector<std::string> method;
    for (plan::Predicate& part : parts) {
      // Besides comparisons within one side, this sends equalities of computed values to the rest,
      // since a key can only be a pair of plain columns.
      if (!linksColumns(part, leftCount) || part.op != CompareOp::Equal) {
        rest.push_back(std::move(part));
        continue;
      }
      const bool leftFirst = part.left.column < leftCount;
      const std::size_t a = leftFirst ? part.left.column : part.right.column;
      // Keys hold positions within each side, so leftCount is taken off again. With three columns
      // on the left, position 4 of the combined list is right's column 1.
      const std::size_t b = (leftFirst ? part.right.column : part.left.column) - leftCount;
      if (both[a].type.isNumber() && both[a].type.kind != right.columns[b].type.kind) {
        node.exactColumns.push_back(node.joinKeys.size());
      }
      node.joinKeys.emplace_back(a, b);
      method.push_back(both[a].name + " = " + right.columns[b].name);
    }
    // Meaningful only when there are keys; otherwise the branch below replaces it.
    std::string how = " hash " + parenthesized(method);
    if (node.joinKeys.empty()) {
      how = " pairs";
      std::vector<std::size_t> links;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        // A part that reads both sides can be judged only on a pair of rows. Such parts are
        // counted to see whether exactly one exists.
        if (sidesOf(rest[i], leftCount) == 3) links.push_back(i);
      }
      const plan::Predicate* link = links.size() == 1 ? &rest[links.front()] : nullptr;
      // The range takes one order comparison of plain columns. A != leaves no contiguous range of
      // values, so it stays in the rest and the pairs are tested one by one.
      if (link && linksColumns(*link, leftCount) && link->op != CompareOp::Equal &&
          link->op != CompareOp::NotEqual) {
        const bool leftFirst = link->left.column < leftCount;
        Node::JoinRange range;
        range.left = leftFirst ? link->left.column : link->right.column;
        range.right = (leftFirst ? link->right.column : link->left.column) - leftCount;
        // The range is always read as left op right. If the condition was b > a with b on the
        // right side, the operator is turned round to give a < b.
        range.op = leftFirst ? link->op : mirrored(link->op);
        range.numeric = link->numeric;
        how = " sorted ( " + both[range.left].name + " " + relopText(range.op) + " " +
              right.columns[range.right].name + " )";
        node.range = range;
        // The range already enforces this part, so it leaves the rest. link points into that
        // vector and must not be used after this; what was needed from it has been copied into
        // range.
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(links.front()));
      }
    }
    // Conditions on one side alone stay here as well and are not applied to the inputs beforehand.
    // In an outer join that matters: a left row failing the ON condition must still appear, padded
    // with NULLs.
    if (!rest.empty()) node.residual = allOf(std::move(rest));
    // Set for joins with ON only; naturalKeys leaves it alone.
    node.theta = true;
    const bool leftOnly = node.kind == Node::Kind::Semijoin || node.kind == Node::Kind::Antijoin;
    // Nothing is merged here, even for equal keys: unlike in a natural join, both columns of an
    // equality appear in the result.
    node.columns = leftOnly ? left.columns : both;
    if (node.kind == Node::Kind::RightJoin || node.kind == Node::Kind::FullJoin) {
      // Columns of the side that can be padded may hold NULL, whatever their table declares. A
      // full join passes through both of these loops.
      for (std::size_t i = 0; i < leftCount; ++i) node.columns[i].type.notNull = false;
    }
    if (node.kind == Node::Kind::LeftJoin || node.kind == Node::Kind::FullJoin) {
      for (std::size_t i = leftCount; i < both.size(); ++i) node.columns[i].type.notNull = false;
    }
    // The condition as written, followed by the method chosen: for a < b between the sides it
    // reads ON ( a < b ) sorted ( a < b ).
    node.detail = "ON ( " + written(*expression.on) + " )" + how;
  }

  // The quotient keeps the dividend's columns that the divisor lacks, with their types; the
  // shared columns must be comparable as a set operator's are.
  Node divide(const Expression& expression, Node&& left, Node&& right) {
    Node node;
    node.kind = Node::Kind::Divide;
    node.where = placeOf(expression.where);
    node.name = left.name;
    // Marks the dividend's columns that the divisor has too; those left unmarked form the
    // quotient. With a dividend (s, p) and a divisor (p), the key is (1, 0), groups holds 0 and
    // the result is s.
    std::vector<bool> shared(left.columns.size(), false);
    for (std::size_t j = 0; j < right.columns.size(); ++j) {
      const Column& b = right.columns[j];
      const auto i = position(left.columns, b.name);
      if (!i) {
        fail(expression.where, operatorText(expression) +
                                   " needs every column of the divisor among the dividend's " +
                                   columnList(left.columns) + ", found " + shown(b.name) +
                                   " in the divisor " + columnList(right.columns) + " only");
      }
      const Column& a = left.columns[*i];
      // The same rule as in setOperation: raw types must be identical, and numbers go only with
      // numbers.
      if (a.rawType != b.rawType || a.type.isNumber() != b.type.isNumber()) {
        incompatible(expression, operatorText(expression), a, b);
      }
      if (a.type.isNumber() && a.type.kind != b.type.kind) {
        // As in the joins, this is an index into joinKeys and has to be noted before the key is
        // added.
        node.exactColumns.push_back(node.joinKeys.size());
      }
      node.joinKeys.emplace_back(*i, j);
      shared[*i] = true;
    }
    for (std::size_t i = 0; i < left.columns.size(); ++i) {
      if (shared[i]) continue;
      // groups and columns grow together: groups[k] is the dividend's position of the result's
      // column k.
      node.groups.push_back(i);
      node.columns.push_back(left.columns[i]);
      node.columns.back().key = false;
    }
    // If the divisor covers all of the dividend's columns, the result would have none at all, so
    // it is refused.
    if (node.columns.empty()) {
      fail(expression.where, operatorText(expression) +
                                 " needs a dividend with columns that the divisor lacks, found " +
                                 columnList(left.columns) +
                                 " on both sides; the result has the dividend's other "
                                 "columns");
    }
    node.detail = "ON " + columnList(right.columns);
    node.inputs.push_back(std::move(left));
    node.inputs.push_back(std::move(right));
    return node;
  }

  const DBEngine& engine_;
  // A view that does not own its characters.
  std::string_view tablesPlace_;
};

// Brackets go around a binary operator used as an operand, which keeps the written text true to
// the tree, as in - ( a + b ). They are added without regard to precedence; leaves and negations
// get none.
std::string writtenOperand(const Value& value) {
  return arithmeticSymbol(value) ? "( " + written(value) + " )" : written(value);
}

}  // namespace

// This and locationOf are inverses that copy line and column unchanged, so a place taken from a
// plan can be used in an error about the statement.
plan::Place placeOf(Location where) { return plan::Place{where.line, where.column}; }
Location locationOf(plan::Place place) { return Location{place.line, place.column}; }

// Writes a value back in the language's own notation. The chain of operators is left to
// plan::writtenArithmetic; foot handles the values without a symbol, and an operand that isn't
// there is shown as a question mark.
std::string written(const Value& value) {
  const auto foot = [](const Value& node) {
    const auto operandText = [&](std::size_t i) {
      return i < node.operands.size() ? writtenOperand(node.operands[i]) : std::string("?");
    };
    switch (node.kind) {
      case Value::Kind::Column:
      case Value::Kind::Number:
        return node.text;
      // The tree holds the text with its escapes resolved, so they are put back here. A quote or a
      // backslash gets a backslash before it and is then added itself by the last branch; newline,
      // tab and carriage return are replaced by two characters each.
      case Value::Kind::Text: {
        std::string text = "\"";
        for (const char c : node.text) {
          if (c == '"' || c == '\\') text += '\\';
          if (c == '\n') {
            text += "\\n";
          } else if (c == '\t') {
            text += "\\t";
          } else if (c == '\r') {
            text += "\\r";
          } else {
            text += c;
          }
        }
        return text + "\"";
      }
      case Value::Kind::Null:
        return std::string("NULL");
      case Value::Kind::Negate:
        return "- " + operandText(0);
      default:
        // An operator without its two operands, which no statement the parser reads has.
        return operandText(0) + " " + arithmeticSymbol(node) + " " + operandText(1);
    }
  };
  // The symbol function returns null for whatever is not a binary operator, which is how the end
  // of a chain is recognized.
  return plan::writtenArithmetic<Value, &Value::operands>(
      value, [](const Value& node) { return arithmeticSymbol(node); }, foot);
}

// Brackets appear only where an AND or OR lies inside another of them, and around the operand of a
// NOT: a == 1 && ( b == 2 || c == 3 ).
std::string written(const Condition& condition) {
  switch (condition.kind) {
    case Condition::Kind::Compare: {
      return written(condition.left) + " " + relopText(condition.op) + " " +
             written(condition.right);
    }
    case Condition::Kind::IsNull:
      return written(condition.left) + " IS NULL";
    case Condition::Kind::IsNotNull:
      return written(condition.left) + " IS NOT NULL";
    case Condition::Kind::Not:
      return condition.children.empty() ? "!" : "! ( " + written(condition.children[0]) + " )";
    case Condition::Kind::And:
    case Condition::Kind::Or: {
      std::string text;
      for (const Condition& child : condition.children) {
        if (!text.empty()) text += condition.kind == Condition::Kind::And ? " && " : " || ";
        const bool nested = child.kind == Condition::Kind::And || child.kind == Condition::Kind::Or;
        text += nested ? "( " + written(child) + " )" : written(child);
      }
      return text;
    }
  }
  return {};
}

// Describes a stored table in the form the binder works with. The order is that of the table, so
// the positions in bound scalars match its stored columns.
std::vector<Column> columnsOf(const Relation& table) {
  std::vector<Column> columns;
  columns.reserve(table.columns().size());
  for (const Attribute& stored : table.columns()) {
    Column column;
    column.name = stored.getName();
    const std::string type = stored.getType();
    // rawType is set only when the stored type can't be parsed, so for ordinary columns the
    // comparison of raw types finds two equal texts.
    if (const auto parsed = parseType(type)) {
      column.type = *parsed;
    } else {
      // A type text no statement could have made (a table built by a program): its values
      // are texts, and only columns of the very same text are compatible with it.
      column.type = ColumnType{ColumnType::Kind::Varchar, kWidest, false};
      column.rawType = type;
    }
    column.key = stored.isKey();
    // A key column counts as NOT NULL even when its stored type does not say so.
    if (column.key) column.type.notNull = true;
    columns.push_back(std::move(column));
  }
  return columns;
}

// Rows exist only as the cells at the same index in every column, so columns of unequal length
// have no complete rows. A table without columns passes, since the loop body, with its call of
// front(), is not entered.
void checkRectangular(const Relation& table, Location where) {
  const auto& columns = table.columns();
  for (const Attribute& column : columns) {
    const std::size_t count = column.cells().size();
    const std::size_t first = columns.front().cells().size();
    if (count != first) {
      fail(where, "table " + shown(table.getTableName()) + " is damaged: its column " +
                      shown(column.getName()) + " holds " + std::to_string(count) +
                      " values where the first holds " + std::to_string(first));
    }
  }
}

void missingTable(const std::string& name, Location where, std::string_view tablesPlace) {
  // Fails unconditionally. storedTable relies on this, as it dereferences the pointer right after
  // the call.
  fail(where,
       "expected the name of a table " + std::string(tablesPlace) + ", found " + shown(name));
}

const Relation& storedTable(const DBEngine& engine, const std::string& name, Location where,
                            std::string_view tablesPlace) {
  // A null result means that the engine has no table of this name. The reference returned at the
  // end is to the engine's table itself.
  const Relation* table = engine.getTableFromName(name);
  if (!table) missingTable(name, where, tablesPlace);
  checkRectangular(*table, where);
  return *table;
}

plan::Node bind(const Expression& expression, const DBEngine& engine,
                std::string_view tablesPlace) {
  // The binder exists only for this call. What the plan keeps from it are copies and pointers to
  // tables, so nothing in the plan refers back to the binder.
  return ExpressionBinder(engine, tablesPlace).bind(expression);
}

plan::Predicate bindCondition(const Condition& condition, const Relation& table) {
  // Held in a local variable because the binder keeps a reference to it. The predicate returned
  // needs it no longer, having positions instead, which are valid for this table's column order.
  const std::vector<Column> columns = columnsOf(table);
  return ScalarBinder(columns, table.getTableName()).condition(condition);
}

// Binds in the same way as bindCondition, for a single value. Whether the result suits the column
// it is meant for is not tested here.
plan::Scalar bindValue(const Value& value, const Relation& table) {
  const std::vector<Column> columns = columnsOf(table);
  return ScalarBinder(columns, table.getTableName()).value(value);
}

}  // namespace reldb::query::detail
