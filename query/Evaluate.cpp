/*
 * Computes the value of a relational expression by walking its tree: each operator evaluates its
 * operands, checks their columns, then hands the rows to an algebra function and wraps the result.
 * Table names at the leaves become borrowed views of the engine's relations, once their columns
 * are known to be equally long. A list of column descriptions travels beside the rows, and names
 * and types are looked up in that list, not in the relation's own attributes; release writes it
 * into the attributes at the end. Conditions go through a builder that turns column names into
 * positions and settles how each comparison is made. Errors leave by fail, which throws with a
 * place in the statement.
 */
#include "query/Evaluate.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "query/Failure.h"

namespace reldb::query::detail {

namespace {

std::vector<std::string> namesOf(const std::vector<ColumnInfo>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const ColumnInfo& column : columns) names.push_back(column.name);
  return names;
}

std::string columnList(const std::vector<ColumnInfo>& columns) {
  return parenthesized(namesOf(columns));
}

// Names match byte for byte, and the first match wins if a table bears a name twice.
std::optional<std::size_t> position(const std::vector<ColumnInfo>& columns,
                                    const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name) return i;
  }
  return std::nullopt;
}

// The switch has no default, so a compiler can warn when a new kind lacks a word; Table leaves it
// by the break.
const char* operatorWord(Expression::Kind kind) {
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

// The type of a column of a UNION, MINUS or INTERSECT result.
ColumnInfo combined(const ColumnInfo& left, const ColumnInfo& right, const Expression& at) {
  // Two recognised types need only be of the same kind. If either text was not recognised, the two
  // texts must be equal, since nothing else is known to compare. Every other pair falls through to
  // the failure.
  if (left.parsed && right.parsed) {
    if (left.parsed->kind == right.parsed->kind) {
      if (left.parsed->kind == ColumnType::Kind::Integer) return left;
      // VARCHAR(10) on the left and VARCHAR(20) on the right give VARCHAR(20), so values of both
      // sides fit. The type text is made from the widened type to keep the text and the parsed
      // form in step.
      ColumnType wider = *left.parsed;
      wider.width = std::max(left.parsed->width, right.parsed->width);
      return ColumnInfo{left.name, typeText(wider), wider};
    }
  } else if (left.type == right.type) {
    return left;
  }
  fail(at.where, std::string(operatorWord(at.kind)) + " needs compatible column types, found '" +
                     left.name + "' of type " + left.type + " on the left and of type " +
                     right.type + " on the right");
}

std::vector<ColumnInfo> setColumns(const TableValue& left, const TableValue& right,
                                   const Expression& at) {
  const std::vector<std::string> leftNames = namesOf(left.columns);
  const std::vector<std::string> rightNames = namesOf(right.columns);
  if (leftNames != rightNames) {
    fail(at.where, std::string(operatorWord(at.kind)) +
                       " needs the same column names in the same order on both sides, found " +
                       columnList(left.columns) + " and " + columnList(right.columns) +
                       "; RENAME one side to match the other");
  }
  std::vector<ColumnInfo> columns;
  columns.reserve(left.columns.size());
  // Equal name lists have equal lengths, so the same index stays in range on the right side too.
  for (std::size_t i = 0; i < left.columns.size(); ++i) {
    columns.push_back(combined(left.columns[i], right.columns[i], at));
  }
  return columns;
}

// Operators fetch their operands through here, so a tree node with too few of them ends in an
// error at the operator's place instead of a read past the end.
const Expression& operand(const Expression& expression, std::size_t index) {
  if (expression.operands.size() <= index) {
    fail(expression.where,
         std::string("expected an operand of ") + operatorWord(expression.kind) + ", found none");
  }
  return expression.operands[index];
}

// positions tells the algebra which cells to take, and columns describes them; both grow in the
// same step, so entry i of one belongs to entry i of the other.
TableValue project(const Expression& expression, const DBEngine& engine) {
  TableValue input = evaluate(operand(expression, 0), engine);
  std::vector<std::size_t> positions;
  std::vector<ColumnInfo> columns;
  for (const ProjectItem& item : expression.items) {
    if (item.as || item.value.kind != Value::Kind::Column) {
      fail(item.as ? item.as->where : item.value.where,
           "computed columns and AS in PROJECT are not supported yet");
    }
    const Name wanted{item.value.text, item.value.where};
    const auto found = position(input.columns, wanted.text);
    if (!found) {
      fail(wanted.where, "expected a column of " + input.label() + " " + columnList(input.columns) +
                             " in PROJECT, found " + shown(wanted.text));
    }
    // Repeats are found by position in the input. Letting one through would give the result two
    // columns of one name, of which a look-up by name finds only the first.
    if (std::find(positions.begin(), positions.end(), *found) != positions.end()) {
      fail(wanted.where,
           "expected each column once in PROJECT, found " + shown(wanted.text) + " again");
    }
    positions.push_back(*found);
    columns.push_back(input.columns[*found]);
  }
  // The qualifier picks the algebra's project, not the function being defined here.
  Relation result = reldb::project(input.table(), positions, input.name());
  return TableValue::own(std::move(result), std::move(columns), input.name());
}

// Only the column list changes. The rows are not touched, so a borrowed table stays borrowed and
// keeps its label in messages.
TableValue rename(const Expression& expression, const DBEngine& engine) {
  TableValue input = evaluate(operand(expression, 0), engine);
  for (const RenameItem& item : expression.renames) {
    if (item.column) fail(item.column->where, "RENAME by column name is not supported yet");
  }
  if (expression.renames.size() != input.columns.size()) {
    fail(expression.where, "expected " + std::to_string(input.columns.size()) +
                               " names in RENAME, one for each column of " + input.label() + " " +
                               columnList(input.columns) + ", found " +
                               std::to_string(expression.renames.size()));
  }
  // The new names are compared with each other, not with the old ones, so renaming (a, b) to (b,
  // a) is allowed. All checks come before the first name is assigned.
  for (std::size_t i = 0; i < expression.renames.size(); ++i) {
    const Name& name = expression.renames[i].name;
    for (std::size_t j = 0; j < i; ++j) {
      if (expression.renames[j].name.text == name.text) {
        fail(name.where, "expected each name once in RENAME, found " + shown(name.text) + " again");
      }
    }
  }
  for (std::size_t i = 0; i < expression.renames.size(); ++i) {
    input.columns[i].name = expression.renames[i].name.text;
  }
  return input;
}

TableValue setOperation(const Expression& expression, const DBEngine& engine) {
  TableValue left = evaluate(operand(expression, 0), engine);
  TableValue right = evaluate(operand(expression, 1), engine);
  std::vector<ColumnInfo> columns = setColumns(left, right, expression);
  // The lambda lets result be initialised straight from the switch. Its default stands for
  // INTERSECT, the one other kind that evaluate sends here.
  Relation result = [&] {
    switch (expression.kind) {
      case Expression::Kind::Union:
        return unionRows(left.table(), right.table(), left.name());
      case Expression::Kind::Minus:
        return minusRows(left.table(), right.table(), left.name());
      default:
        return intersectRows(left.table(), right.table(), left.name());
    }
  }();
  return TableValue::own(std::move(result), std::move(columns), left.name());
}

TableValue cross(const Expression& expression, const DBEngine& engine) {
  TableValue left = evaluate(operand(expression, 0), engine);
  TableValue right = evaluate(operand(expression, 1), engine);
  // A name on both sides would leave the right-hand column out of reach, as position stops at the
  // first match. Hence the refusal before any rows are paired.
  for (const ColumnInfo& column : right.columns) {
    if (position(left.columns, column.name)) {
      fail(expression.where, "CROSS needs different column names on its two sides, found " +
                                 shown(column.name) + " on both; RENAME the column on one side");
    }
  }
  std::vector<ColumnInfo> columns = left.columns;
  columns.insert(columns.end(), right.columns.begin(), right.columns.end());
  Relation result = crossRows(left.table(), right.table(), left.name());
  return TableValue::own(std::move(result), std::move(columns), left.name());
}

TableValue join(const Expression& expression, const DBEngine& engine) {
  TableValue left = evaluate(operand(expression, 0), engine);
  TableValue right = evaluate(operand(expression, 1), engine);
  std::vector<std::pair<std::size_t, std::size_t>> keys;
  std::vector<ColumnInfo> columns = left.columns;
  // With left (a, b) and right (b, c), j = 0 finds b at left position 1 and records the key pair
  // (1, 0); j = 1 finds nothing and appends c. The result's columns are a, b, c: a shared column
  // appears once, with the left side's description.
  for (std::size_t j = 0; j < right.columns.size(); ++j) {
    if (const auto i = position(left.columns, right.columns[j].name)) {
      keys.emplace_back(*i, j);
    } else {
      columns.push_back(right.columns[j]);
    }
  }
  if (keys.empty()) {
    fail(expression.where, "JOIN needs a column name that both sides bear, found none in " +
                               columnList(left.columns) + " and " + columnList(right.columns) +
                               "; use CROSS to pair every row with every row");
  }
  Relation result = joinRows(left.table(), right.table(), keys, left.name());
  return TableValue::own(std::move(result), std::move(columns), left.name());
}

// One side of a comparison, resolved against the input's columns.
struct Side {
  reldb::Operand operand;
  // At most one of these two flags is set: the first for an INTEGER column, the second for a
  // numeric literal. With neither, the side is a text or a column of another type.
  bool integerColumn = false;
  bool number = false;
  // Points into the condition being translated and gives makeNumeric the place for its errors.
  const Value* source = nullptr;
};

// Translates a tree of conditions into a tree of predicates by recursion, against one input. The
// input is held by reference and must outlive the builder.
class PredicateBuilder {
 public:
  explicit PredicateBuilder(const TableValue& input) : input_(input) {}

  Predicate build(const Condition& condition) {
    Predicate result;
    switch (condition.kind) {
      case Condition::Kind::And:
        result.kind = Predicate::Kind::And;
        break;
      case Condition::Kind::Or:
        result.kind = Predicate::Kind::Or;
        break;
      case Condition::Kind::Not:
        result.kind = Predicate::Kind::Not;
        break;
      case Condition::Kind::Compare:
        return compare(condition);
      case Condition::Kind::IsNull:
      case Condition::Kind::IsNotNull:
        fail(condition.where, "IS NULL and IS NOT NULL are not supported yet");
    }
    // NOT needs one child, AND and OR at least two. Longer lists are accepted, and the loop below
    // translates each child in its written order.
    const std::size_t wanted = condition.kind == Condition::Kind::Not ? 1 : 2;
    if (condition.children.size() < wanted) {
      fail(condition.where, "expected a comparison, found none");
    }
    for (const Condition& child : condition.children) result.children.push_back(build(child));
    return result;
  }

 private:
  Predicate compare(const Condition& condition) {
    Side left = resolve(condition.left);
    Side right = resolve(condition.right);
    Predicate result;
    result.kind = Predicate::Kind::Compare;
    result.op = condition.op;
    // An INTEGER column against 7 is numeric. The same column against the text "7", or a VARCHAR
    // column against 7, compares bytes, because one side is neither an INTEGER column nor a
    // number.
    result.numeric = (left.integerColumn || left.number) && (right.integerColumn || right.number);
    if (result.numeric) {
      makeNumeric(left);
      makeNumeric(right);
    }
    // The operands are moved out last, since makeNumeric may still rewrite a literal.
    result.left = std::move(left.operand);
    result.right = std::move(right.operand);
    return result;
  }

  Side resolve(const Value& written) {
    Side side;
    side.source = &written;
    switch (written.kind) {
      case Value::Kind::Column: {
        const auto found = position(input_.columns, written.text);
        if (!found) {
          fail(written.where, "expected a column of " + input_.label() + " " +
                                  columnList(input_.columns) + ", found " + shown(written.text) +
                                  "; to compare with the text " + written.text + ", quote it: \"" +
                                  written.text + "\"");
        }
        side.operand.isColumn = true;
        side.operand.column = *found;
        side.integerColumn = input_.columns[*found].isInteger();
        break;
      }
      case Value::Kind::Number:
        // This runs before the kind of comparison is known, so 1.5 or 2e3 is refused even against
        // a text column.
        if (written.text.find_first_of(".eE") != std::string::npos) {
          fail(written.where, "numbers with a fraction or an exponent are not supported yet");
        }
        side.number = true;
        side.operand.literal = written.text;
        break;
      case Value::Kind::Text:
        side.operand.literal = written.text;
        break;
      case Value::Kind::Null:
        fail(written.where, "NULL is not supported yet");
      // No break is needed above this case: fail throws, so control does not run on from Null.
      default:
        fail(written.where, "arithmetic is not supported yet");
    }
    return side;
  }

  // A number compared as a number must fit 64 bits; an INTEGER column compared so must hold
  // integers only, which a table built by a program need not.
  void makeNumeric(Side& side) {
    if (side.number) {
      const auto value = parseInteger(side.operand.literal);
      if (!value) {
        fail(side.source->where,
             "expected a number within the signed 64-bit range (-9223372036854775808 to "
             "9223372036854775807), found " +
                 shown(side.operand.literal));
      }
      // Whatever spelling was accepted, the predicate receives the plain decimal form of the
      // value.
      side.operand.literal = std::to_string(*value);
      return;
    }
    const std::size_t column = side.operand.column;
    // A condition such as x > 1 AND x < 9 names x twice; its cells are read for the first
    // comparison only.
    if (std::find(checked_.begin(), checked_.end(), column) != checked_.end()) return;
    const Attribute& stored = input_.table().columns()[column];
    const auto& cells = stored.cells();
    // Every row is checked, even one that another part of the condition would rule out. Row
    // numbers in the message count from 1.
    for (std::size_t row = 0; row < cells.size(); ++row) {
      const std::string_view value = cells[row];
      if (!parseInteger(value)) {
        fail(side.source->where,
             "expected INTEGER values in column " + shown(input_.columns[column].name) + " of " +
                 input_.label() + ", found " + shown(value) + " in row " + std::to_string(row + 1));
      }
    }
    // Reached only when the whole column has passed, as a bad value throws first.
    checked_.push_back(column);
  }

  const TableValue& input_;
  // Positions of the INTEGER columns whose cells have all been found to be integers.
  std::vector<std::size_t> checked_;
};

}  // namespace

void checkRectangular(const Relation& table, Location where) {
  const auto& columns = table.columns();
  for (const Attribute& column : columns) {
    const std::size_t count = column.cells().size();
    // Reading the first column inside the loop means that a table without columns never reaches
    // front().
    const std::size_t first = columns.front().cells().size();
    if (count != first) {
      fail(where, "table " + shown(table.getTableName()) + " is damaged: its column " +
                      shown(column.getName()) + " holds " + std::to_string(count) +
                      " values where the first holds " + std::to_string(first));
    }
  }
}

std::vector<ColumnInfo> columnsOf(const Relation& table) {
  std::vector<ColumnInfo> columns;
  columns.reserve(table.columns().size());
  for (const Attribute& column : table.columns()) {
    std::string type = column.getType();
    // The text is parsed before the next line moves it away.
    auto parsed = parseType(type);
    columns.push_back(ColumnInfo{column.getName(), std::move(type), parsed});
  }
  return columns;
}

// owned_ stays null, which is what borrows() tests; the names and types are copied, so RENAME can
// change them without touching the stored table.
TableValue TableValue::borrow(const Relation& stored) {
  TableValue value;
  value.table_ = &stored;
  value.name_ = stored.getTableName();
  value.columns = columnsOf(stored);
  return value;
}

TableValue TableValue::own(Relation built, std::vector<ColumnInfo> columns, std::string name) {
  TableValue value;
  // The relation lives on the heap, so table_ still points at it after the TableValue itself has
  // been moved.
  value.owned_ = std::make_unique<Relation>(std::move(built));
  value.table_ = value.owned_.get();
  value.name_ = std::move(name);
  value.columns = std::move(columns);
  return value;
}

std::string TableValue::label() const { return borrows() ? name_ : "the input"; }

// An owned relation is moved out, while a borrowed one is copied by projecting it onto all its
// columns, for three columns the positions 0, 1, 2. The value's own names and types are then
// written over the attributes, which is where a RENAME takes effect on the relation.
Relation TableValue::release(std::string name) && {
  Relation table = [&] {
    if (owned_) return std::move(*owned_);
    std::vector<std::size_t> all(table_->columns().size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    return reldb::project(*table_, all, name);
  }();
  std::vector<Attribute> attributes = std::move(table).getAttributes();
  for (std::size_t i = 0; i < attributes.size() && i < columns.size(); ++i) {
    attributes[i].setName(columns[i].name);
    attributes[i].setType(columns[i].type);
    attributes[i].setKey(false);
  }
  // name is moved only here because the copy above still reads it.
  return Relation(std::move(name), std::move(attributes));
}

const Relation* findTable(const DBEngine& engine, const std::string& name) {
  for (const Relation& table : engine.tables()) {
    // The loop variable must remain a reference, as its address is what the caller gets.
    if (table.getTableName() == name) return &table;
  }
  return nullptr;
}

TableValue evaluate(const Expression& expression, const DBEngine& engine) {
  switch (expression.kind) {
    case Expression::Kind::Table: {
      const Relation* stored = findTable(engine, expression.table);
      if (!stored) {
        fail(expression.where,
             "expected the name of a table in memory, found " + shown(expression.table));
      }
      // Checked at the leaf, so the operators above may read any column at any row number of the
      // first.
      checkRectangular(*stored, expression.where);
      return TableValue::borrow(*stored);
    }
    case Expression::Kind::Select: {
      TableValue input = evaluate(operand(expression, 0), engine);
      const Predicate condition = predicate(expression.condition, input);
      Relation result = select(input.table(), condition, input.name());
      // Only the column list is moved out of input, so its name can still be read in the same
      // call.
      return TableValue::own(std::move(result), std::move(input.columns), input.name());
    }
    case Expression::Kind::Project:
      return project(expression, engine);
    case Expression::Kind::Rename:
      return rename(expression, engine);
    case Expression::Kind::Distinct: {
      TableValue input = evaluate(operand(expression, 0), engine);
      Relation result = distinctRows(input.table(), input.name());
      return TableValue::own(std::move(result), std::move(input.columns), input.name());
    }
    case Expression::Kind::Union:
    case Expression::Kind::Minus:
    case Expression::Kind::Intersect:
      return setOperation(expression, engine);
    case Expression::Kind::Cross:
      return cross(expression, engine);
    case Expression::Kind::Join:
      return join(expression, engine);
    case Expression::Kind::Group:
    case Expression::Kind::Sort:
    case Expression::Kind::Limit:
      fail(expression.where, std::string(operatorWord(expression.kind)) + " is not supported yet");
  }
  // Each listed kind returns or throws above, so only a value outside the enumeration arrives
  // here.
  fail(expression.where, "expected an expression");
}

Predicate predicate(const Condition& condition, const TableValue& input) {
  // A fresh builder for each condition means that columns already checked are remembered for this
  // condition alone.
  return PredicateBuilder(input).build(condition);
}

}  // namespace reldb::query::detail
