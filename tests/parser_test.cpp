/*
 * Feeds statement texts to parseStatement and compares what comes back with expected strings. A
 * family of dump overloads turns the syntax tree into one compact line, calling one another down
 * from Statement through Expression and Condition to Value. parsed() returns that line or the
 * error with its position, and check() runs a table of input and expected pairs through it. Tests
 * about source positions read the tree's Location fields directly, and the nesting test mostly
 * looks at the error message alone. Since expected texts are written in the dump format, changing
 * a dump overload means changing the tables that rely on it.
 */
#include "query/Parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "query/Ast.h"

namespace {

using namespace reldb::query;
using reldb::CompareOp;

// Shows the operator as the parser understood it, not as it was typed: c = 1 and c == 1 in a WHERE
// both print ==. The switch has no default, so a compiler that warns about unhandled enumerators
// can point here when one is added. The ? after it is reached only for a value outside the listed
// ones.
std::string dump(CompareOp op) {
  switch (op) {
    case CompareOp::Equal:
      return "==";
    case CompareOp::NotEqual:
      return "!=";
    case CompareOp::Less:
      return "<";
    case CompareOp::LessEqual:
      return "<=";
    case CompareOp::Greater:
      return ">";
    case CompareOp::GreaterEqual:
      return ">=";
  }
  return "?";
}

// Columns as written, numbers after #, texts in quotes, operators in parentheses.
std::string dump(const Value& value) {
  using Kind = Value::Kind;
  // Parentheses go around every two-operand node, so the printed text shows the shape of the tree
  // without relying on precedence: a + b * c becomes (a + (b * c)). The operand count is checked
  // first, because indexing a node that has fewer than two would read past the vector; such a node
  // prints ? and fails the comparison.
  const auto binary = [&](std::string_view op) {
    if (value.operands.size() != 2) return std::string("?");
    return "(" + dump(value.operands[0]) + " " + std::string(op) + " " + dump(value.operands[1]) +
           ")";
  };
  switch (value.kind) {
    case Kind::Column:
      return value.text;
    case Kind::Number:
      // The number keeps the spelling of the input, sign and leading zeros included, so +007
      // prints as #+007 and 2.50E3 is not normalised.
      return "#" + value.text;
    case Kind::Text:
      // Quotes inside the text are not escaped again. The input "say \"hi\"" therefore prints as
      // "say "hi"", which shows that the parser has already resolved the escapes.
      return "\"" + value.text + "\"";
    case Kind::Null:
      return "NULL";
    case Kind::Negate:
      // Negation is a node of its own only when the minus is a separate token: - a prints neg(a),
      // while -5 arrives as a number and prints #-5.
      return value.operands.size() == 1 ? "neg(" + dump(value.operands[0]) + ")" : "?";
    case Kind::Add:
      return binary("+");
    case Kind::Subtract:
      return binary("-");
    case Kind::Multiply:
      return binary("*");
    case Kind::Divide:
      return binary("/");
    case Kind::Remainder:
      return binary("%");
  }
  return "?";
}

// Comparisons and null tests are the leaves and return from the switch in square brackets. And, Or
// and Not fall through to the loop below, which prints their children inside and(, or( or not(. An
// And or Or may hold more than two children: a==1 && b==2 || c==3 || d==4 prints one or( with
// three children, the first of them an and(.
std::string dump(const Condition& condition) {
  switch (condition.kind) {
    case Condition::Kind::Compare:
      return "[" + dump(condition.left) + " " + dump(condition.op) + " " + dump(condition.right) +
             "]";
    case Condition::Kind::IsNull:
      return "[" + dump(condition.left) + " IS NULL]";
    case Condition::Kind::IsNotNull:
      return "[" + dump(condition.left) + " IS NOT NULL]";
    default:
      break;
  }
  // Only And and Or are tested by name, so whatever else gets past the switch prints as not(. A
  // new condition kind needs its own case above, or it would pass for a negation in the expected
  // texts.
  std::string out = condition.kind == Condition::Kind::And  ? "and("
                    : condition.kind == Condition::Kind::Or ? "or("
                                                            : "not(";
  for (std::size_t i = 0; i < condition.children.size(); ++i) {
    // The blank goes before every child but the first, so a Not with one child prints without
    // stray blanks, as in not([a == #1]).
    out += (i ? " " : "") + dump(condition.children[i]);
  }
  return out + ")";
}

std::string dump(const std::vector<Name>& names) {
  std::string out;
  // A still empty output marks the first name, which gets no blank before it. This works because
  // names read by the parser have at least one character.
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name.text;
  return out;
}

// Items blank separated: a bare column as written, `value AS n` as n=value.
std::string dump(const std::vector<ProjectItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += out.empty() ? "" : " ";
    // The alias decides the form. PROJECT ( a , price * qty AS total ) prints a total=(price *
    // qty), and a AS c prints c=a, so an item that was given a name never looks like a bare
    // column.
    out += item.as ? item.as->text + "=" + dump(item.value) : dump(item.value);
  }
  return out;
}

// By position the new names, by name old->new.
std::string dump(const std::vector<RenameItem>& items) {
  std::string out;
  for (const auto& item : items) {
    out += out.empty() ? "" : " ";
    // An item with an old column prints both names, a->x, and one without prints just the new
    // name. RENAME ( a AS x , c AS z ) thus gives a->x c->z, and RENAME ( x , y ) gives x y.
    out += item.column ? item.column->text + "->" + item.name.text : item.name.text;
  }
  return out;
}

std::string dump(const Aggregate& aggregate) {
  using Function = Aggregate::Function;
  // The argument is dumped before the function is known, so this also runs for COUNT ( * ). The
  // CountAll case leaves the result out, so whatever value such a node holds has no influence on
  // the expected text.
  const std::string argument = dump(aggregate.value);
  std::string call;
  switch (aggregate.function) {
    case Function::CountAll:
      call = "count(*)";
      break;
    case Function::Count:
      call = "count(" + argument + ")";
      break;
    case Function::CountDistinct:
      call = "count(distinct " + argument + ")";
      break;
    case Function::Sum:
      call = "sum(" + argument + ")";
      break;
    case Function::Avg:
      call = "avg(" + argument + ")";
      break;
    case Function::Min:
      call = "min(" + argument + ")";
      break;
    case Function::Max:
      call = "max(" + argument + ")";
      break;
  }
  // The name comes first, in the same name=value form as a projected column: SUM ( x ) AS s prints
  // s=sum(x).
  return aggregate.as.text + "=" + call;
}

// Prints an operator as a lower-case word with its arguments first and its operand relations last,
// recursing through the operands. SELECT ( age > 3 ) Dogs becomes select([age > #3], Dogs). The
// recursion is as deep as the tree, so long operator chains, which the nesting test builds with up
// to 100000 links, must not be sent through here.
std::string dump(const Expression& expression) {
  using Kind = Expression::Kind;
  // Each operand is written with a leading comma and blank, ready to follow an argument list.
  // Kinds without arguments cut those two characters off with substr(2): for R and S the lambda
  // gives ", R, S", which becomes R, S. substr(2) throws on a string shorter than two characters,
  // so those kinds need at least one operand.
  const auto operands = [&] {
    std::string out;
    for (const auto& operand : expression.operands) out += ", " + dump(operand);
    return out;
  };
  switch (expression.kind) {
    case Kind::Table:
      return expression.table;
    case Kind::Select:
      return "select(" + dump(expression.condition) + operands() + ")";
    case Kind::Project:
      return "project(" + dump(expression.items) + operands() + ")";
    case Kind::Rename:
      return "rename(" + dump(expression.renames) + operands() + ")";
    case Kind::Distinct:
      return "distinct(" + operands().substr(2) + ")";
    // A semicolon parts the grouping columns from the aggregates, and each aggregate brings its
    // own leading blank. Two columns and a count print group(a b; n=count(*), R). With no grouping
    // columns the semicolon stays, giving group(; n=count(*), R), so an empty list can still be
    // seen.
    case Kind::Group: {
      std::string aggregates;
      for (const auto& aggregate : expression.aggregates) aggregates += " " + dump(aggregate);
      return "group(" + dump(expression.groups) + ";" + aggregates + operands() + ")";
    }
    case Kind::Sort: {
      std::string keys;
      for (const auto& key : expression.keys) {
        // Only descending keys are marked. An explicit ASC and a missing direction print alike, so
        // SORT ( a DESC , b , c ASC ) gives a:desc b c.
        keys += (keys.empty() ? "" : " ") + key.column.text + (key.descending ? ":desc" : "");
      }
      return "sort(" + keys + operands() + ")";
    }
    case Kind::Limit:
      // The skip count is printed even when the statement gave none, which pins its default: LIMIT
      // ( 3 ) must come out as limit(3 skip 0, R).
      return "limit(" + std::to_string(expression.count) + " skip " +
             std::to_string(expression.skip) + operands() + ")";
    case Kind::Union:
      return "union(" + operands().substr(2) + ")";
    case Kind::Minus:
      return "minus(" + operands().substr(2) + ")";
    case Kind::Intersect:
      return "intersect(" + operands().substr(2) + ")";
    case Kind::Cross:
      return "cross(" + operands().substr(2) + ")";
    case Kind::Join:
    case Kind::LeftJoin:
    case Kind::RightJoin:
    case Kind::FullJoin:
    case Kind::Semijoin:
    case Kind::Antijoin: {
      // The name is looked up by the distance of the kind from Join, for instance LeftJoin minus
      // Join is 1 and gives leftjoin. The six enumerators must therefore be consecutive and in the
      // order of this array. Moving one in the enum without moving its name would print a wrong
      // name or index outside the array.
      static constexpr const char* kNames[] = {"join",     "leftjoin", "rightjoin",
                                               "fulljoin", "semijoin", "antijoin"};
      // The join condition, when there is one, follows the last operand inside the parentheses, as
      // in join(R, S on [a == b]). Without ON nothing is added, so a plain JOIN prints join(R, S).
      const std::string on = expression.on ? " on " + dump(*expression.on) : "";
      return kNames[static_cast<int>(expression.kind) - static_cast<int>(Kind::Join)] +
             ("(" + operands().substr(2)) + on + ")";
    }
    case Kind::Divide:
      return "divide(" + operands().substr(2) + ")";
  }
  return "?";
}

// Quoted literals in quotes, the keyword NULL as <null>, other words as written.
std::string dump(const Literal& literal) {
  // Tests a rule of the tree as well as printing it: a literal flagged null must have the text
  // NULL and must not be quoted. A node that breaks the rule prints <bad null>, which matches no
  // expected text and so fails the test.
  if (literal.null) return literal.text == "NULL" && !literal.quoted ? "<null>" : "<bad null>";
  // The quotes keep the text "NULL" apart from the keyword and a quoted word apart from a bare
  // one. INSERT values and plain SET values are literals, so numbers here carry no # as they do in
  // a Value.
  return literal.quoted ? "\"" + literal.text + "\"" : literal.text;
}

std::string dump(const std::optional<Condition>& where) {
  // The leading blank and the keyword belong to the optional part, so UPDATE and DELETE can append
  // this result directly and get nothing extra when there is no condition.
  return where ? " WHERE " + dump(*where) : "";
}

std::string dump(const Statement& statement) {
  // The generic lambda is instantiated once for each type the statement variant can hold, and if
  // constexpr compiles only the branch whose type matches. Every instantiation has to return
  // std::string, hence the explicit return type: some branches would otherwise deduce differently.
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CreateTable>) {
          // A type followed by ! is NOT NULL.
          std::string out = "CREATE " + s.table.text + " (";
          for (const auto& column : s.columns) {
            // The type is printed as one text with its length, even when the input had blanks in
            // it: VARCHAR ( 5 ) NOT NULL gives VARCHAR(5)!.
            out += " " + column.name.text + ":" + column.type + (column.notNull ? "!" : "");
          }
          out += " )";
          // No KEY part appears when the column list is empty, so a table without PRIMARY KEY ends
          // at the closing parenthesis.
          if (!s.key.empty()) out += " KEY(" + dump(s.key) + ")";
          return out;
        } else if constexpr (std::is_same_v<T, InsertValues>) {
          std::string out = "INSERT " + s.table.text + " [";
          for (const auto& value : s.values) out += " " + dump(value);
          return out + " ]";
        } else if constexpr (std::is_same_v<T, InsertRelation>) {
          return "INSERT " + s.table.text + " FROM " + dump(s.source);
        } else if constexpr (std::is_same_v<T, Update>) {
          // A computed right side in braces.
          std::string out = "UPDATE " + s.table.text + " SET";
          for (const auto& a : s.assignments) {
            // An assignment holds either a computed value or a plain literal, and the braces tell
            // which one the parser chose. SET a = b prints a=b, a literal, whereas SET t = ( a )
            // prints t={a}, a value that names a column.
            out += " " + a.column.text + "=" +
                   (a.computed ? "{" + dump(*a.computed) + "}" : dump(a.value));
          }
          return out + dump(s.where);
        } else if constexpr (std::is_same_v<T, Delete>) {
          return "DELETE " + s.table.text + dump(s.where);
        } else if constexpr (std::is_same_v<T, Show>) {
          return "SHOW " + dump(s.expression);
        } else if constexpr (std::is_same_v<T, Explain>) {
          const char* mode = s.mode == Explain::Mode::Analyze ? "ANALYZE "
                             : s.mode == Explain::Mode::Sql   ? "SQL "
                                                              : "";
          return "EXPLAIN " + std::string(mode) + dump(s.expression);
        } else if constexpr (std::is_same_v<T, Store>) {
          return "STORE " + s.table.text + " " + dump(s.expression);
        } else if constexpr (std::is_same_v<T, DropTable>) {
          return "DROP " + s.table.text;
        } else if constexpr (std::is_same_v<T, Open>) {
          return "OPEN " + s.table.text;
        } else if constexpr (std::is_same_v<T, Save>) {
          return "SAVE " + s.table.text;
        } else if constexpr (std::is_same_v<T, Close>) {
          return "CLOSE " + s.table.text;
        } else {
          // This branch takes every alternative not named above. A new statement type would
          // compile without a change here and print EXIT, so it needs its own branch before its
          // expected texts mean anything.
          return "EXIT";
        }
      },
      statement);
}

// The statement's dump, or "error@line:column: message".
std::string parsed(std::string_view text, Location start = {}, ParseOptions options = {}) {
  // start is the position of the first character of the text within a larger script. The default
  // counts from 1:1, which is where the error for an empty text is reported.
  const auto result = parseStatement(text, start, options);
  if (const auto* error = std::get_if<Error>(&result)) {
    return "error@" + std::to_string(error->where.line) + ":" +
           std::to_string(error->where.column) + ": " + error->message;
  }
  return dump(std::get<Statement>(result));
}

// Both members are views and own nothing. The tables below fill them from string literals, which
// live as long as the program; a std::string temporary put here would be gone before check() reads
// it.
struct Case {
  std::string_view text;
  std::string_view expected;
};

// Runs the cases from begin up to but not including end. EXPECT_EQ records a failure and goes on,
// so one wrong case does not hide those after it, and the input text is added to the report to
// show which row failed.
void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(parsed(c->text), c->expected) << c->text;
}

// Deduces the length from the array, so a table can grow without a count to keep in step. The call
// inside has two arguments and therefore picks the pointer overload rather than this template
// again.
template <std::size_t N>
void check(const Case (&cases)[N]) {
  check(cases, cases + N);
}

// One or two rows for each statement form, in the plain spelling with blanks between tokens. The
// rows also show where a word becomes a literal and where it becomes a value: -3 in the INSERT
// list prints as written, while the 2 in WHERE c == 2 prints #2. In big <- SELECT the name before
// the arrow becomes the target of a STORE.
TEST(Parser, ReadsEveryStatement) {
  const Case cases[] = {
      {"CREATE TABLE t ( a INTEGER , b VARCHAR(20) ) ;", "CREATE t ( a:INTEGER b:VARCHAR(20) )"},
      {"CREATE TABLE t ( a INTEGER ) PRIMARY KEY ( a ) ;", "CREATE t ( a:INTEGER ) KEY(a)"},
      {"INSERT INTO t VALUES ( 1 , \"two words\" , -3 ) ;", "INSERT t [ 1 \"two words\" -3 ]"},
      {"INSERT INTO t VALUES FROM RELATION u ;", "INSERT t FROM u"},
      {"UPDATE t SET a = 1 , b = \"x\" WHERE c == 2 ;", "UPDATE t SET a=1 b=\"x\" WHERE [c == #2]"},
      {"UPDATE t SET a = 1 ;", "UPDATE t SET a=1"},
      {"DELETE FROM t ;", "DELETE t"},
      {"DELETE FROM t WHERE a < 3 ;", "DELETE t WHERE [a < #3]"},
      {"SHOW Dogs ;", "SHOW Dogs"},
      {"big <- SELECT ( age > 3 ) Dogs ;", "STORE big select([age > #3], Dogs)"},
      {"DROP TABLE t ;", "DROP t"},
      {"OPEN t ;", "OPEN t"},
      {"SAVE t ;", "SAVE t"},
      {"CLOSE t ;", "CLOSE t"},
      {"EXIT ;", "EXIT"},
  };
  check(cases);
}

// The same trees must come from a second spelling: VALUES FROM with a list in parentheses,
// parentheses around the whole SET list and around the WHERE condition, and a single = for
// comparison. None of these leaves a trace in the tree. An unquoted Joe or cat in a condition
// prints without quotes, so the parser has read it as a column name and leaves its meaning to
// later stages.
TEST(Parser, ReadsTheCheckingLanguagesStatements) {
  const Case cases[] = {
      {"CREATE TABLE animals ( name VARCHAR(20) , kind VARCHAR(8) ) PRIMARY KEY ( name ) ;",
       "CREATE animals ( name:VARCHAR(20) kind:VARCHAR(8) ) KEY(name)"},
      {"INSERT INTO animals VALUES FROM ( Joe , cat , 4 ) ;", "INSERT animals [ Joe cat 4 ]"},
      {"UPDATE animals SET ( kind = dog ) WHERE ( name = Joe ) ;",
       "UPDATE animals SET kind=dog WHERE [name == Joe]"},
      {"DELETE FROM animals WHERE ( kind = cat ) ;", "DELETE animals WHERE [kind == cat]"},
      {"SHOW animals ;", "SHOW animals"},
      {"OPEN animals ;", "OPEN animals"},
  };
  check(cases);
}

// Blanks are optional next to parentheses, commas and semicolons, and comments may stand between
// tokens. They do matter around a minus: a<-5 holds the arrow token <-, so the error points at
// column 14, where the arrow begins, and the hint repeats the number that was typed. With a blank,
// a < -5 compares with the number -5. In an INSERT list SELECT, x-y and 3abc are all accepted as
// words, although none of them could name a column in a comparison written the usual way with
// blanks.
TEST(Parser, AcceptsTheLenientForms) {
  // Writing < > apart yields two tokens, so the parser accepts < as the operator and then
  // complains about the > at column 19. Written together as <> it is one unknown operator at
  // column 17 and gets the hint about !=. The two rows keep these paths apart.
  const Case cases[] = {
      {"CREATE TABLE t(a INTEGER,b VARCHAR ( 20 ))PRIMARY KEY(a,b);",
       "CREATE t ( a:INTEGER b:VARCHAR(20) ) KEY(a b)"},
      // An unknown type is passed on as written, for the executor to judge.
      {"CREATE TABLE t ( a TEXT , b varchar(x) ) ;", "CREATE t ( a:TEXT b:varchar(x) )"},
      {"INSERT INTO t VALUES(Joe,\"a;b\",4);", "INSERT t [ Joe \"a;b\" 4 ]"},
      {"INSERT INTO t VALUES ( SELECT , x-y , 3abc ) ;", "INSERT t [ SELECT x-y 3abc ]"},
      {"UPDATE t SET(a=1,b=2);", "UPDATE t SET a=1 b=2"},
      {"UPDATE t SET a=1 WHERE(b=2);", "UPDATE t SET a=1 WHERE [b == #2]"},
      {"DELETE FROM t WHERE((a=1));", "DELETE t WHERE [a == #1]"},
      {"a<-b;", "STORE a b"},
      {"SHOW SELECT(a<-5)t;",
       "error@1:14: expected a comparison operator (==, =, !=, <, <=, >, >=), "
       "found '<-'; write '< -5' with a blank to compare with a negative "
       "number"},
      {"SHOW SELECT ( a < -5 ) t ;", "SHOW select([a < #-5], t)"},
      // Habits of other languages get a hint that shows what to write, with what was written.
      {"SHOW SELECT(a<-17)t;",
       "error@1:14: expected a comparison operator (==, =, !=, <, <=, >, >=), "
       "found '<-'; write '< -17' with a blank to compare with a negative number"},
      {"SHOW SELECT ( a <> 1 ) t ;",
       "error@1:17: expected a comparison operator (==, =, !=, <, <=, >, >=), found '<>'; "
       "write != for <>"},
      {"SHOW SELECT ( a IN ( 1 , 2 ) ) t ;",
       "error@1:17: expected a comparison operator (==, =, !=, <, <=, >, >=), found 'IN'; for "
       "IN, join comparisons with ||, as in a == 1 || a == 2"},
      {"SHOW SELECT ( NOT a == 1 ) t ;",
       "error@1:15: expected a column name, a number or a quoted literal, found 'NOT'; write ! "
       "for NOT"},
      {"SHOW SELECT ( name == 'Rex' ) t ;",
       "error@1:23: expected a column name, a number or a quoted literal, found ''Rex''; text "
       "goes in double quotes, as in \"Rex\""},
      {"SHOW SELECT ( a < > 1 ) t ;",
       "error@1:19: expected a column name, a number or a quoted literal, found '>'"},
      {"SHOW t ; -- done\n  \t", "SHOW t"},
      {"SHOW -- all of\n Dogs -- it\n ; -- done", "SHOW Dogs"},
      // Lower-case keywords are names.
      {"key <- PROJECT ( select ) table ;", "STORE key project(select, table)"},
  };
  check(cases);
}

// Operands keep their spelling: +007 and -0 are not reduced to 7 and 0. A literal may stand on the
// left of a comparison, and escapes in it are resolved before it reaches the tree. The row without
// blanks shows that <=, >= and > end a word by themselves, and that three comparisons joined with
// && become one node with three children.
TEST(Parser, ReadsOperandsAndComparisons) {
  const Case cases[] = {
      {"SHOW SELECT ( a == b ) t ;", "SHOW select([a == b], t)"},
      {"SHOW SELECT ( a = +007 ) t ;", "SHOW select([a == #+007], t)"},
      {"SHOW SELECT ( \"x\" != -0 ) t ;", "SHOW select([\"x\" != #-0], t)"},
      {"SHOW SELECT ( a<=1 && b>=2 && c>3 ) t ;",
       "SHOW select(and([a <= #1] [b >= #2] [c > #3]), t)"},
      {"SHOW SELECT ( _a1 < \"say \\\"hi\\\"\" ) t ;", "SHOW select([_a1 < \"say \"hi\"\"], t)"},
  };
  check(cases);
}

// && binds tighter than ||, and ! tighter than both. In a==1 || b==2 && c==3 the last two
// comparisons form an and( inside the or(, while parentheses around the first two turn that round.
// A ! takes the one comparison or parenthesised condition after it, so !a==1 && b==2 negates only
// a==1. Two of them in a row stay two nodes and are not cancelled.
TEST(Parser, GivesConditionsTheirPrecedence) {
  const Case cases[] = {
      {"DELETE FROM t WHERE a==1 || b==2 && c==3 ;",
       "DELETE t WHERE or([a == #1] and([b == #2] [c == #3]))"},
      {"DELETE FROM t WHERE a==1 && b==2 || c==3 || d==4 ;",
       "DELETE t WHERE or(and([a == #1] [b == #2]) [c == #3] [d == #4])"},
      {"DELETE FROM t WHERE ( a==1 || b==2 ) && c==3 ;",
       "DELETE t WHERE and(or([a == #1] [b == #2]) [c == #3])"},
      {"DELETE FROM t WHERE !a==1 && b==2 ;", "DELETE t WHERE and(not([a == #1]) [b == #2])"},
      {"DELETE FROM t WHERE !(a==1 && b==2) ;", "DELETE t WHERE not(and([a == #1] [b == #2]))"},
      {"DELETE FROM t WHERE ! ! a==1 ;", "DELETE t WHERE not(not([a == #1]))"},
  };
  check(cases);
}

// Repeated set or join operators group from the left, which matters for MINUS: a MINUS ( b MINUS c
// ) has to keep its parentheses to give a different tree. Unary operators such as SELECT, PROJECT
// and DISTINCT take only the nearest operand, so SELECT ( c == 1 ) R JOIN S selects from R before
// joining. The symbols δ, ÷, π and ⋈ must build the same nodes as the words DISTINCT, DIVIDE,
// PROJECT and JOIN. Redundant parentheses leave no node behind.
TEST(Parser, GivesExpressionsTheirPrecedence) {
  const Case cases[] = {
      {"SHOW a UNION b UNION c ;", "SHOW union(union(a, b), c)"},
      {"SHOW a JOIN b JOIN c ;", "SHOW join(join(a, b), c)"},
      {"SHOW a MINUS ( b MINUS c ) ;", "SHOW minus(a, minus(b, c))"},
      {"SHOW ( a UNION b ) JOIN c ;", "SHOW join(union(a, b), c)"},
      {"SHOW a INTERSECT ( b CROSS c ) ;", "SHOW intersect(a, cross(b, c))"},
      {"SHOW SELECT ( c == 1 ) R JOIN S ;", "SHOW join(select([c == #1], R), S)"},
      {"SHOW R JOIN SELECT ( c == 1 ) S ;", "SHOW join(R, select([c == #1], S))"},
      {"SHOW DISTINCT PROJECT ( a , b ) RENAME ( x , y ) R CROSS S ;",
       "SHOW cross(distinct(project(a b, rename(x y, R))), S)"},
      {"SHOW DISTINCT ( R UNION S ) ;", "SHOW distinct(union(R, S))"},
      {"SHOW a DIVIDE b DIVIDE c ;", "SHOW divide(divide(a, b), c)"},
      {"SHOW SELECT ( c == 1 ) R DIVIDE ( S JOIN T ) ;",
       "SHOW divide(select([c == #1], R), join(S, T))"},
      {"SHOW δ R ÷ π ( a ) ( S ⋈ T ) ;", "SHOW divide(distinct(R), project(a, join(S, T)))"},
      {"SHOW ((R)) ;", "SHOW R"},
      {"t <- SELECT ( ( a > 1 ) ) ( R MINUS S ) ;", "STORE t select([a > #1], minus(R, S))"},
  };
  check(cases);
}

// Multiplication, division and remainder bind tighter than plus and minus, and equal levels group
// from the left: a - b - c % 2 / d becomes ((a - b) - ((c % #2) / d)). A unary minus binds tighter
// still, so - a * - - b multiplies neg(a) by neg(neg(b)). Blanks decide between sign and operator:
// a - -2 subtracts the number -2.
TEST(Parser, ReadsNumbersAndValueExpressions) {
  const Case cases[] = {
      {"SHOW SELECT ( a == 3 && b > -0.5 && c < 1e-9 && d != +2.50E3 ) t ;",
       "SHOW select(and([a == #3] [b > #-0.5] [c < #1e-9] [d != #+2.50E3]), t)"},
      {"SHOW SELECT ( a + b * c == a * b + c ) t ;",
       "SHOW select([(a + (b * c)) == ((a * b) + c)], t)"},
      {"SHOW SELECT ( a - b - c % 2 / d > 0 ) t ;",
       "SHOW select([((a - b) - ((c % #2) / d)) > #0], t)"},
      {"SHOW SELECT ( a * ( b + c ) <= - a * - - b ) t ;",
       "SHOW select([(a * (b + c)) <= (neg(a) * neg(neg(b)))], t)"},
      {"SHOW SELECT ( a - -2 = NULL + \"x\" ) t ;",
       "SHOW select([(a - #-2) == (NULL + \"x\")], t)"},
      // Run together, an operator is part of the word, which then reads as a column.
      {"SHOW SELECT ( a+b != x-1 && -a == price*2 && n%2 < 1/x ) t ;",
       "SHOW select(and([a+b != x-1] [-a == price*2] [n%2 < 1/x]), t)"},
      {"SHOW SELECT ( a IS NULL || b + 1 IS NOT NULL || NULL == NULL ) t ;",
       "SHOW select(or([a IS NULL] [(b + #1) IS NOT NULL] [NULL == NULL]), t)"},
  };
  check(cases);
}

// An opening parenthesis in a condition may start a value or a nested condition, and the two
// cannot be told apart at that point. What follows decides: ( a ) = 1 compares a value, whereas (
// a > 1 ) && b < 2 holds a finished comparison. The longest row needs both readings, since ( a + 1
// ) * 2 > 3 is a value within an outer condition. In the last row a+1 has no blanks and stays a
// single column word even inside parentheses.
TEST(Parser, TellsAValueInParenthesesFromACondition) {
  const Case cases[] = {
      {"DELETE FROM t WHERE ( a + b ) > 3 ;", "DELETE t WHERE [(a + b) > #3]"},
      {"DELETE FROM t WHERE ( a ) = 1 ;", "DELETE t WHERE [a == #1]"},
      {"DELETE FROM t WHERE ( ( a ) ) * 2 + 1 < b ;", "DELETE t WHERE [((a * #2) + #1) < b]"},
      {"DELETE FROM t WHERE ( a > 1 ) && b < 2 ;", "DELETE t WHERE and([a > #1] [b < #2])"},
      {"DELETE FROM t WHERE ( ( a + 1 ) * 2 > 3 || ( b ) IS NULL ) && c == 3 ;",
       "DELETE t WHERE and(or([((a + #1) * #2) > #3] [b IS NULL]) [c == #3])"},
      {"DELETE FROM t WHERE ! ( a + 1 ) > 2 ;", "DELETE t WHERE not([(a + #1) > #2])"},
      {"DELETE FROM t WHERE ( ( a > 1 ) ) ;", "DELETE t WHERE [a > #1]"},
      {"DELETE FROM t WHERE ( a IS NOT NULL ) ;", "DELETE t WHERE [a IS NOT NULL]"},
      {"DELETE FROM t WHERE a > ( 1 ) && ( - ( a ) ) < 0 ;",
       "DELETE t WHERE and([a > #1] [neg(a) < #0])"},
      {"SHOW SELECT((a+1)>2)t;", "SHOW select([a+1 > #2], t)"},
  };
  check(cases);
}

// Covers nullable columns, computed assignments and columns, the two RENAME forms, grouping,
// sorting, limits and EXPLAIN. Unary operators apply from the inside out: LIMIT ( 3 ) SORT ( a
// DESC ) GROUP ... R UNION S groups R, sorts that, limits that, and only then forms the union with
// S.
TEST(Parser, ReadsTheNewStatementForms) {
  // In SET a lone word is a literal and a longer right side is computed. Thus w = -5 gives -5, but
  // u = - 5 has two tokens and gives {neg(#5)}; t = ( a ) is computed because of its parentheses.
  // LIMIT counts are converted to integers, so +007 prints 7, and 9223372036854775807 is the
  // largest count accepted. In EXPLAIN SQL ( SQL ) UNION ANALYZE only the first SQL is the mode;
  // the other two words name tables.
  const Case cases[] = {
      {"CREATE TABLE t ( a INTEGER NOT NULL , b REAL , c VARCHAR ( 5 ) NOT NULL ) PRIMARY KEY ( a "
       ") ;",
       "CREATE t ( a:INTEGER! b:REAL c:VARCHAR(5)! ) KEY(a)"},
      {"CREATE TABLE t(a REAL NOT NULL,b INTEGER);", "CREATE t ( a:REAL! b:INTEGER )"},
      {"INSERT INTO t VALUES ( NULL , \"NULL\" , null , Null ) ;",
       "INSERT t [ <null> \"NULL\" null Null ]"},
      {"UPDATE t SET a = NULL , b = \"NULL\" , c = dog WHERE d IS NULL ;",
       "UPDATE t SET a=<null> b=\"NULL\" c=dog WHERE [d IS NULL]"},
      // A single word before WHERE is a literal, even when it could name a column.
      {"UPDATE t SET a = b WHERE c = 1 ;", "UPDATE t SET a=b WHERE [c == #1]"},
      {"UPDATE t SET salary = salary + 10 , t = ( a ) , u = - 5 , v = NULL * 2 , w = -5 ;",
       "UPDATE t SET salary={(salary + #10)} t={a} u={neg(#5)} v={(NULL * #2)} w=-5"},
      {"UPDATE t SET ( total = price * qty ) WHERE ( qty > 0 ) ;",
       "UPDATE t SET total={(price * qty)} WHERE [qty > #0]"},
      {"SHOW PROJECT ( a , price * qty AS total , - b AS nb , a AS c , \"x\" AS t , NULL AS n , 5 "
       "AS five ) R ;",
       "SHOW project(a total=(price * qty) nb=neg(b) c=a t=\"x\" n=NULL five=#5, R)"},
      {"SHOW RENAME ( a AS x , c AS z ) R ;", "SHOW rename(a->x c->z, R)"},
      {"SHOW RENAME ( x ) R ;", "SHOW rename(x, R)"},
      {"SHOW GROUP ( a , b ) ( COUNT ( * ) AS n , COUNT ( c ) AS k , COUNT ( DISTINCT c + 1 ) AS "
       "d , SUM ( x ) AS s , AVG ( x * 2 ) AS m , MIN ( y ) AS lo , MAX ( \"z\" ) AS hi ) R ;",
       "SHOW group(a b; n=count(*) k=count(c) d=count(distinct (c + #1)) s=sum(x) "
       "m=avg((x * #2)) lo=min(y) hi=max(\"z\"), R)"},
      {"SHOW GROUP()(COUNT(*)AS n)R;", "SHOW group(; n=count(*), R)"},
      {"SHOW SORT ( a DESC , b , c ASC ) R ;", "SHOW sort(a:desc b c, R)"},
      {"SHOW LIMIT ( 3 ) R ;", "SHOW limit(3 skip 0, R)"},
      {"SHOW LIMIT ( +007 , 9223372036854775807 ) R ;",
       "SHOW limit(7 skip 9223372036854775807, R)"},
      {"SHOW LIMIT(0,0)R;", "SHOW limit(0 skip 0, R)"},
      {"EXPLAIN R JOIN S ;", "EXPLAIN join(R, S)"},
      {"EXPLAIN ANALYZE SELECT ( a > 1 ) R ;", "EXPLAIN ANALYZE select([a > #1], R)"},
      {"EXPLAIN SQL ( SQL ) UNION ANALYZE ;", "EXPLAIN SQL union(SQL, ANALYZE)"},
      // In another case the word is a table's name, unless an operand follows it.
      {"EXPLAIN analyze ;", "EXPLAIN analyze"},
      {"SHOW LIMIT ( 3 ) SORT ( a DESC ) GROUP ( a ) ( COUNT ( * ) AS n ) R UNION S ;",
       "SHOW union(limit(3 skip 0, sort(a:desc, group(a; n=count(*), R))), S)"},
      {"SHOW SELECT ( a > 1 ) SORT ( a ) R JOIN S ;", "SHOW join(select([a > #1], sort(a, R)), S)"},
  };
  check(cases);
}

// COUNT, SUM, ASC, ANALYZE and the like have a special meaning only where the grammar asks for
// them and stay usable as names elsewhere. In SORT ( ASC DESC , DESC ) the first word is a column
// sorted in descending order and the last is a column called DESC. COUNT ( COUNT ) AS SUM counts a
// column called COUNT. The last row shows that even reserved words are ordinary names in lower
// case.
TEST(Parser, KeepsContextKeywordsAndLowerCaseKeywordsAsNames) {
  const Case cases[] = {
      {"CREATE TABLE COUNT ( SUM INTEGER , AVG REAL , MIN INTEGER , MAX INTEGER , ASC INTEGER , "
       "DESC INTEGER , ANALYZE INTEGER , SQL INTEGER ) ;",
       "CREATE COUNT ( SUM:INTEGER AVG:REAL MIN:INTEGER MAX:INTEGER ASC:INTEGER DESC:INTEGER "
       "ANALYZE:INTEGER SQL:INTEGER )"},
      {"SHOW SORT ( ASC DESC , DESC ) PROJECT ( COUNT , SUM AS MAX ) SQL ;",
       "SHOW sort(ASC:desc DESC, project(COUNT MAX=SUM, SQL))"},
      {"SHOW GROUP ( COUNT ) ( COUNT ( COUNT ) AS SUM ) MIN ;",
       "SHOW group(COUNT; SUM=count(COUNT), MIN)"},
      {"DELETE FROM ANALYZE WHERE COUNT IS NULL && MAX > MIN ;",
       "DELETE ANALYZE WHERE and([COUNT IS NULL] [MAX > MIN])"},
      {"SHOW PROJECT ( null , is , not , group ) limit ;",
       "SHOW project(null is not group, limit)"},
  };
  check(cases);
}

// Every word in the list must be refused as a table and as a column name in upper case, and
// accepted in lower case. The test asks both isName() and the parser, so the two cannot drift
// apart on these words.
TEST(Parser, ReservesTheNewKeywords) {
  const std::string_view added[] = {"NULL",    "IS",    "NOT",      "REAL",     "AS",
                                    "ON",      "GROUP", "SORT",     "LIMIT",    "LEFT",
                                    "RIGHT",   "FULL",  "SEMIJOIN", "ANTIJOIN", "DIVIDE",
                                    "EXPLAIN", "BEGIN", "COMMIT",   "ROLLBACK"};
  for (const std::string_view keyword : added) {
    const std::string word(keyword);
    std::string lower = word;
    // The shift assumes letters A to Z, which holds for all words in the list: N is 13 after A and
    // becomes n, 13 after a. A keyword with a digit or an underscore would come out garbled.
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    EXPECT_FALSE(isName(word)) << word;
    EXPECT_TRUE(isName(lower)) << lower;
    // OPEN and its blank take five characters, so the word is reported at column 6. In the CREATE
    // TABLE text below, 17 characters come before it, which gives column 18.
    EXPECT_EQ(parsed("OPEN " + word + " ;"),
              "error@1:6: expected a table name, found '" + word +
                  "', which is a keyword and cannot name a table or a column");
    EXPECT_EQ(parsed("CREATE TABLE t ( " + word + " INTEGER ) ;"),
              "error@1:18: expected a column name, found '" + word +
                  "', which is a keyword and cannot name a table or a column");
    EXPECT_EQ(parsed("OPEN " + lower + " ;"), "OPEN " + lower);
  }
}

// A name is checked by the classes of its characters, with one class for the first position and a
// wider one for the rest. Digits, combining marks and connectors therefore appear here in pairs,
// accepted after a letter and refused at the start. Bytes that do not form valid UTF-8 make the
// whole word unusable as a name.
TEST(Parser, NamesFollowUnicodesIdentifierRule) {
  struct NameCase {
    std::string_view word;
    bool name;
  };
  // Some literals are split in two because a \x escape in C++ takes as many hexadecimal digits as
  // follow it. Without the split, the b after \xb7 would become part of the escape instead of a
  // letter of its own. Joining such a pair changes the bytes under test or fails to compile.
  const NameCase cases[] = {
      {"naïve", true},
      {"東京", true},
      {"_", true},
      {"_1", true},
      {"Ωmega", true},
      {"x\xd9\xa3", true},   // an Arabic-Indic digit goes on a name
      {"\xd9\xa3x", false},  // but does not start one
      {"e\xcc\x81", true},   // a combining mark goes on a name
      {"\xcc\x81"
       "e",
       false},  // but does not start one
      {"a\xc2\xb7"
       "b",
       true},  // U+00B7 MIDDLE DOT continues
      {"\xc2\xb7"
       "a",
       false},                 // and does not start
      {"\xe2\x84\x98", true},  // U+2118 starts although a math symbol
      {"\xc7\x85", true},      // U+01C5, a title-case letter
      {"\xe2\x85\xb7", true},  // U+2177, a letter number
      {"a\xe2\x80\xbf"
       "b",
       true},                              // U+203F UNDERTIE, a connector
      {"\xe0\xb8\x81\xe0\xb8\xb3", true},  // U+0E33 THAI SARA AM continues
      {"\xe0\xb8\xb3", false},             // but does not start
      {"\xcd\xba", false},                 // U+037A is no identifier character
      {"a\xcd\xba", false},
      {"\xe2\xb8\xaf", false},   // U+2E2F VERTICAL TILDE, pattern syntax
      {"a\xe3\x82\x9b", false},  // U+309B, its compatibility form holds a blank
      {"a\xc2\xa0"
       "b",
       false},  // NO-BREAK SPACE
      {"a\xe2\x80\x8d"
       "b",
       false},                      // ZERO WIDTH JOINER
      {"\xf0\x9f\x98\x80", false},  // an emoji
      {"Ασία", false},              // σ is a symbol, a token of its own
      {"Αθήνα", true},
      {"χ", true},
      {"", false},
      {"a-b", false},
      {"SELECT", false},
      // Bytes that are not UTF-8: stray, cut short, overlong, a surrogate, past U+10FFFF.
      {"\xff", false},
      {"a\x80", false},
      {"\xc3", false},
      {"a\xc3", false},
      {"\xc0\xaf", false},
      {"a\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
  };
  // isName() is asked directly first; the statements after it send the same kinds of words through
  // the parser.
  for (const NameCase& c : cases) EXPECT_EQ(isName(c.word), c.name) << c.word;

  // Accepted names must work as table, column, key and alias, and come back byte for byte. The
  // refused ones show how a word is reported: a no-break space does not split a word, so the whole
  // of it, from column 6, appears in the message.
  const Case statements[] = {
      {"CREATE TABLE 東京 ( naïve INTEGER , \xc7\x85 VARCHAR(3) ) PRIMARY KEY ( naïve ) ;",
       "CREATE 東京 ( naïve:INTEGER \xc7\x85:VARCHAR(3) ) KEY(naïve)"},
      {"東京 <- SELECT ( naïve > 1 ) PROJECT ( naïve AS été ) 東京 ;",
       "STORE 東京 select([naïve > #1], project(été=naïve, 東京))"},
      {"OPEN a\xc2\xa0"
       "b ;",
       "error@1:6: expected a table name, found 'a\xc2\xa0"
       "b'"},
      {"DELETE FROM t WHERE a == \xd9\xa3x ;",
       "error@1:26: expected a column name, a number or a quoted literal, found '\xd9\xa3x'; put "
       "it in quotes to compare with that text"},
  };
  check(statements);
}

// The option widens what CREATE TABLE takes as names so that definitions using words that are now
// reserved can still be read. The other statements keep refusing those words even with the option
// set, as the second table checks.
TEST(Parser, ReadsKeywordsAsNamesInCreateTableWhenAsked) {
  // true initialises the first member of ParseOptions, the switch that makes CREATE TABLE accept
  // keywords as names.
  const ParseOptions old{true};
  const std::string_view create =
      "CREATE TABLE SORT ( GROUP INTEGER NOT NULL , NULL VARCHAR(3) , LIMIT REAL ) PRIMARY KEY ( "
      "GROUP , LIMIT ) ;";
  EXPECT_EQ(parsed(create, {}, old),
            "CREATE SORT ( GROUP:INTEGER! NULL:VARCHAR(3) LIMIT:REAL ) KEY(GROUP LIMIT)");
  // The same text without the option stops at the first keyword in a name's place, SORT at column
  // 14, and never gets as far as GROUP or LIMIT.
  EXPECT_EQ(parsed(create),
            "error@1:14: expected a table name, found 'SORT', which is a keyword and cannot name a "
            "table or a column");
  // Only CREATE TABLE's names, and only words that follow the name rule.
  const Case stillRefused[] = {
      {"CREATE TABLE 3t ( a INTEGER ) ;", "error@1:14: expected a table name, found '3t'"},
      {"OPEN SORT ;",
       "error@1:6: expected a table name, found 'SORT', which is a keyword and cannot name a table "
       "or a column"},
      {"INSERT INTO SORT VALUES ( 1 ) ;",
       "error@1:13: expected a table name, found 'SORT', which is a keyword and cannot name a "
       "table or a column"},
      {"SHOW PROJECT ( GROUP ) t ;",
       "error@1:16: expected a column name, found 'GROUP', which is a keyword and cannot name a "
       "table or a column"},
  };
  // A loop of its own is needed because check() calls parsed() with default options, and these
  // rows are about what stays refused while the option is on.
  for (const Case& c : stillRefused) EXPECT_EQ(parsed(c.text, {}, old), c.expected) << c.text;
}

// Operator nodes are placed at their operator, and names and literals at their first character.
// Later error messages about a column or a comparison depend on these positions, so the expected
// numbers can be counted straight from the input texts.
TEST(Parser, PlacesEveryPartAtItsToken) {
  // A statement that begins at 7:5 of its script and spans three lines.
  const auto result = parseStatement("UPDATE t SET\n  a = \"x\"\n  WHERE b == 1 ;", {7, 5});
  // ASSERT stops the test here if parsing failed; std::get on the wrong alternative would throw
  // and hide the reason.
  ASSERT_TRUE(std::holds_alternative<Statement>(result));
  const auto& update = std::get<Update>(std::get<Statement>(result));
  // Only the first line of the statement is shifted by the starting column. The table name is at
  // column 8 of its text and the text starts at column 5, which makes 5 + 8 - 1 = 12. On the later
  // lines the line number grows from 7 and columns are counted afresh from 1.
  EXPECT_EQ(update.table.where, (Location{7, 12}));
  EXPECT_EQ(update.assignments.at(0).column.where, (Location{8, 3}));
  EXPECT_EQ(update.assignments.at(0).value.where, (Location{8, 7}));
  ASSERT_TRUE(update.where);
  // The comparison itself sits at ==, column 11 of the third line, while its operands sit at
  // columns 9 and 14.
  EXPECT_EQ(update.where->where, (Location{9, 11}));
  EXPECT_EQ(update.where->left.where, (Location{9, 9}));
  EXPECT_EQ(update.where->right.where, (Location{9, 14}));

  const auto create = parseStatement("CREATE TABLE t ( a VARCHAR ( 3 ) ) PRIMARY KEY ( a ) ;");
  const auto& table = std::get<CreateTable>(std::get<Statement>(create));
  EXPECT_EQ(table.columns.at(0).name.where, (Location{1, 18}));
  // The type has a position of its own, separate from the column's name, so a complaint about an
  // unknown type can point at the type.
  EXPECT_EQ(table.columns.at(0).typeWhere, (Location{1, 20}));
  EXPECT_EQ(table.key.at(0).where, (Location{1, 50}));

  const auto show = parseStatement("SHOW R\nUNION SELECT ( a == 1 ) S ;");
  const auto& expression = std::get<Show>(std::get<Statement>(show)).expression;
  // The union is placed at the word UNION at the start of the second line, after its left operand
  // R at 1:6. SELECT is the right operand, and the table S it applies to is that node's own first
  // operand.
  EXPECT_EQ(expression.where, (Location{2, 1}));
  EXPECT_EQ(expression.operands.at(0).where, (Location{1, 6}));
  EXPECT_EQ(expression.operands.at(1).where, (Location{2, 7}));
  EXPECT_EQ(expression.operands.at(1).operands.at(0).where, (Location{2, 25}));
}

// An error message is part of what the parser promises: it names what would have been accepted,
// then what was found, and points at the first character of the found token. At the end of the
// input it points just past the text, so SHOW t with six characters reports column 7. A change of
// wording in the parser has to be made here as well.
TEST(Parser, NamesWhatWasExpectedAndWhatWasFound) {
  // Hints depend on what was found. A keyword in another case gets a did you mean; a reserved word
  // in a name's place is called a keyword; an expression used as a statement is told about SHOW.
  // An unclosed parenthesis names where it was opened, as in the '(' at 1:13. The text t u is
  // reported at 1:1, not at u, because without an arrow t is taken for an unknown statement. A bad
  // escape is placed at its backslash, column 26, and an unclosed literal at its opening quote.
  const Case cases[] = {
      {"",
       "error@1:1: expected a statement (CREATE, INSERT, UPDATE, DELETE, SHOW, EXPLAIN, DROP, "
       "OPEN, SAVE, CLOSE, EXIT or 'table <- expression'), found end of input"},
      {"show t ;", "error@1:1: unknown statement 'show'; did you mean SHOW?"},
      {"frobnicate t ;",
       "error@1:1: unknown statement 'frobnicate'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
      {"SELECT ( a == 1 ) t ;",
       "error@1:1: unknown statement 'SELECT'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'; write SHOW before an "
       "expression "
       "to see its result"},
      {"SHOW t", "error@1:7: expected ';' at the end of the statement, found end of input"},
      {"EXIT ; EXIT ;",
       "error@1:8: expected nothing but white space and comments after the ';' that ends the "
       "statement, found 'EXIT'"},
      {"DROP table t ;",
       "error@1:6: expected TABLE after DROP, found 'table'; did you mean TABLE?"},
      {"OPEN UNION ;",
       "error@1:6: expected a table name, found 'UNION', which is a keyword and cannot name a "
       "table or a column"},
      {"OPEN 3t ;", "error@1:6: expected a table name, found '3t'"},
      {"SAVE t u ;", "error@1:8: expected ';' at the end of the statement, found 'u'"},
      {"CLOSE \"t\" ;", "error@1:7: expected a table name, found '\"t\"'"},
      {"INSERT INTO animals VALUES ( Joe cat ) ;",
       "error@1:34: expected ',' or ')' in the value list, found 'cat'"},
      {"INSERT INTO t VALUES ( ) ;",
       "error@1:24: expected a value (a word or a quoted literal), found ')'"},
      {"INSERT INTO t values ( 1 ) ;",
       "error@1:15: expected VALUES after the table name, found 'values'; did you mean VALUES?"},
      {"INSERT INTO t VALUES RELATION u ;",
       "error@1:22: expected '(' or FROM after VALUES, found 'RELATION'"},
      {"INSERT INTO t VALUES FROM relation u ;",
       "error@1:27: expected '(' or RELATION after FROM, found 'relation'; did you mean RELATION?"},
      {"INSERT INTO t VALUES ( 1 ) 2 ;",
       "error@1:28: expected ';' at the end of the statement, found '2'"},
      {"CREATE t ( a INTEGER ) ;", "error@1:8: expected TABLE after CREATE, found 't'"},
      {"CREATE TABLE t ( a INTEGER ) PRIMARY ( a ) ;",
       "error@1:38: expected KEY after PRIMARY, found '('"},
      {"CREATE TABLE t ( a INTEGER ) PRIMARY KEY a ;",
       "error@1:42: expected '(' after PRIMARY KEY, found 'a'"},
      {"INSERT t VALUES ( 1 ) ;", "error@1:8: expected INTO after INSERT, found 't'"},
      {"UPDATE t a = 1 ;", "error@1:10: expected SET after the table name, found 'a'"},
      {"SHOW SELECT ( a == 1",
       "error@1:21: expected ')' to close the '(' at 1:13, found end of input"},
      {"SHOW PROJECT a t ;", "error@1:14: expected '(' after PROJECT, found 'a'"},
      {"CREATE TABLE t ;", "error@1:16: expected '(' after the table name, found ';'"},
      {"CREATE TABLE t ( ) ;", "error@1:18: expected a column name, found ')'"},
      {"CREATE TABLE t ( a ) ;",
       "error@1:20: expected a column type such as INTEGER or VARCHAR(20), found ')'"},
      {"CREATE TABLE t ( a VARCHAR ( ) ) ;",
       "error@1:30: expected the length of 'VARCHAR' between '(' and ')', found ')'"},
      {"CREATE TABLE t ( a VARCHAR ( 2 ;",
       "error@1:32: expected ')' after the length of the type, found ';'"},
      {"CREATE TABLE t ( a VARCHAR (",
       "error@1:29: expected the length of 'VARCHAR' between '(' and "
       "')', found end of input"},
      {"CREATE TABLE t ( a INTEGER b INTEGER ) ;",
       "error@1:28: expected ',' or ')' in the column definitions, found 'b'"},
      {"CREATE TABLE t ( a INTEGER ) primary KEY ( a ) ;",
       "error@1:30: expected ';' at the end of the statement, or PRIMARY KEY, found 'primary'; did "
       "you mean PRIMARY?"},
      {"CREATE TABLE t ( a INTEGER ) PRIMARY KEY ( ) ;",
       "error@1:44: expected a column name, found ')'"},
      {"CREATE TABLE t ( a INTEGER ) PRIMARY KEY ( a b ) ;",
       "error@1:46: expected ',' or ')' in the key's column list, found 'b'"},
      {"UPDATE t SET a == 1 ;",
       "error@1:16: expected '=' after the column name in SET, found '=='"},
      {"UPDATE t SET ( a = 1 ;", "error@1:22: expected ',' or ')' in the SET list, found ';'"},
      {"UPDATE t SET a = 1 where b = 2 ;",
       "error@1:20: expected ';' at the end of the statement, or ',' or WHERE, found 'where'; did "
       "you mean WHERE?"},
      {"DELETE t ;", "error@1:8: expected FROM after DELETE, found 't'"},
      {"DELETE FROM t WHERE a == 1 and b == 2 ;",
       "error@1:28: expected ';' at the end of the statement, or && or ||, found 'and'; write && "
       "for AND"},
      {"DELETE FROM t WHERE ( a == 1 ;",
       "error@1:30: expected ')' to close the '(' at 1:21, or && or ||, found ';'"},
      {"DELETE FROM t WHERE a ;",
       "error@1:23: expected a comparison operator (==, =, !=, <, <=, >, >=), found ';'"},
      {"DELETE FROM t WHERE a == 3abc ;",
       "error@1:26: expected a column name, a number or a quoted literal, found '3abc'; put it in "
       "quotes to compare with that text"},
      {"DELETE FROM t WHERE JOIN == 1 ;",
       "error@1:21: expected a column name, a number or a quoted literal, found 'JOIN', which is a "
       "keyword and cannot name a column"},
      {"DELETE FROM t WHERE ( ) ;",
       "error@1:23: expected a column name, a number or a quoted literal, found ')'"},
      {"SHOW SELECT ( a == 1 ) t union u ;",
       "error@1:26: expected ';' at the end of the statement, or an operator (UNION, MINUS, "
       "INTERSECT, CROSS, JOIN, LEFT JOIN, RIGHT JOIN, FULL JOIN, SEMIJOIN, ANTIJOIN or DIVIDE), "
       "found 'union'; did you mean UNION?"},
      {"SHOW a UNION b JOIN c ;",
       "error@1:16: expected another UNION or the end of the expression, found 'JOIN'; different "
       "operators need parentheses, as in ( R UNION S ) JOIN T"},
      {"SHOW a UNION b x ;",
       "error@1:16: expected ';' at the end of the statement, or another UNION, found 'x'"},
      {"SHOW ( a UNION b ;",
       "error@1:18: expected ')' to close the '(' at 1:6, or another UNION, found ';'"},
      {"SHOW ( a", "error@1:9: expected ')' to close the '(' at 1:6, found end of input"},
      {"SHOW ;",
       "error@1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT or "
       "'(', found "
       "';'"},
      {"SHOW JOIN ;",
       "error@1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT or "
       "'(', "
       "found 'JOIN', which is a keyword and cannot name a table"},
      {"SHOW select ( a == 1 ) t ;",
       "error@1:6: expected SELECT, found 'select'; keywords are written in upper case"},
      {"SHOW distinct t ;",
       "error@1:6: expected DISTINCT, found 'distinct'; keywords are written in upper case"},
      {"SHOW SELECT a == 1 t ;", "error@1:13: expected '(' after SELECT, found 'a'"},
      {"SHOW SELECT ( a == 1 t ;",
       "error@1:22: expected ')' to close the '(' at 1:13, or && or ||, found 't'"},
      {"SHOW PROJECT ( a b ) t ;", "error@1:18: expected ',' or ')' in the column list, found 'b'"},
      {"SHOW RENAME ( ) t ;", "error@1:15: expected a column name, found ')'"},
      {"SHOW DISTINCT ;",
       "error@1:15: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT "
       "or '(', found ';'"},
      {"t <- ;",
       "error@1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT or "
       "'(', found "
       "';'"},
      {"t u ;",
       "error@1:1: unknown statement 't'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
      {"SHOW t ; \"open",
       "error@1:10: expected a closing '\"' for the quoted literal that starts "
       "here, found end of input"},
      {"INSERT INTO t VALUES ( \"a\\qb\" ) ;",
       "error@1:26: expected one of the escapes \\\" \\\\ \\n \\t \\r in a quoted literal, found "
       "'\\q'"},
  };
  // Where the input simply ends, the message leaves out the longer list of alternatives: SHOW
  // SELECT ( a == 1 asks just for the closing parenthesis, while the same text followed by t also
  // offers && and ||.
  check(cases);
}

// Carries the same expected and found pattern over to null tests, arithmetic, computed columns,
// grouping, sorting, limits and EXPLAIN, in that order with SET and CREATE TABLE between. Nearly
// all rows end in an error; SET a = - is the exception, since a lone word there is a literal,
// whatever it is.
TEST(Parser, NamesWhatWasExpectedInTheNewForms) {
  // A sign written against a number belongs to that number. In a -5 > 1 the parser therefore sees
  // a value followed by another value where a comparison should be, and the hint suggests - 5 with
  // a blank. RENAME takes either new names alone or pairs with AS, and the first item settles
  // which, so a mixed list fails at the first item of the other kind. A closed comparison cannot
  // serve as a value: ( a == 1 ) + 2 stops at the plus, and a == ( b > 1 ) stops at the >.
  const Case cases[] = {
      // Conditions and value expressions.
      {"DELETE FROM t WHERE a IS b ;", "error@1:26: expected NULL or NOT NULL after IS, found 'b'"},
      {"DELETE FROM t WHERE a IS null ;",
       "error@1:26: expected NULL or NOT NULL after IS, found 'null'; did you mean NULL?"},
      {"DELETE FROM t WHERE a IS NOT b ;", "error@1:30: expected NULL after IS NOT, found 'b'"},
      {"DELETE FROM t WHERE a is NULL ;",
       "error@1:23: expected a comparison operator (==, =, !=, <, <=, >, >=), found 'is'; did "
       "you mean IS?"},
      {"DELETE FROM t WHERE a -5 > 1 ;",
       "error@1:23: expected a comparison operator (==, =, !=, <, <=, >, >=), found '-5'; write "
       "'- 5' with a blank to subtract 5"},
      {"DELETE FROM t WHERE a*(b-1)>=2 ;",
       "error@1:23: expected a comparison operator (==, =, !=, <, <=, >, >=), found '('"},
      {"DELETE FROM t WHERE ( a + 1 ;",
       "error@1:29: expected a comparison operator (==, =, !=, <, <=, >, >=), found ';'"},
      {"DELETE FROM t WHERE ( a ) ;",
       "error@1:27: expected a comparison operator (==, =, !=, <, <=, >, >=), found ';'"},
      {"DELETE FROM t WHERE ( a && b == 1 ) ;",
       "error@1:25: expected a comparison operator (==, =, !=, <, <=, >, >=), found '&&'"},
      {"DELETE FROM t WHERE ( a == 1 ) + 2 > 3 ;",
       "error@1:32: expected ';' at the end of the statement, or && or ||, found '+'"},
      {"DELETE FROM t WHERE a + == 1 ;",
       "error@1:25: expected a column name, a number or a quoted literal, found '=='"},
      {"DELETE FROM t WHERE a == * 2 ;",
       "error@1:26: expected a column name, a number or a quoted literal, found '*'"},
      {"DELETE FROM t WHERE a == NOT 1 ;",
       "error@1:26: expected a column name, a number or a quoted literal, found 'NOT'; write ! "
       "for NOT"},
      {"DELETE FROM t WHERE a == GROUP ;",
       "error@1:26: expected a column name, a number or a quoted literal, found 'GROUP', which "
       "is a keyword and cannot name a column"},
      {"DELETE FROM t WHERE a == 1. || a == .5 ;",
       "error@1:26: expected a column name, a number or a quoted literal, found '1.'; put it in "
       "quotes to compare with that text"},
      {"DELETE FROM t WHERE a == 1e ;",
       "error@1:26: expected a column name, a number or a quoted literal, found '1e'; put it in "
       "quotes to compare with that text"},
      {"DELETE FROM t WHERE a == ( 1 + 2 ;",
       "error@1:34: expected ')' to close the '(' at 1:26, or an arithmetic operator (+, -, *, /, "
       "%), found ';'"},
      {"DELETE FROM t WHERE a == ( 1 -2 ) ;",
       "error@1:30: expected ')' to close the '(' at 1:26, or an arithmetic operator (+, -, *, /, "
       "%), found '-2'; write '- 2' with a blank to subtract 2"},
      {"DELETE FROM t WHERE a == ( b > 1 ) ;",
       "error@1:30: expected ')' to close the '(' at 1:26, or an arithmetic operator (+, -, *, /, "
       "%), found '>'"},
      {"DELETE FROM t WHERE a == ( 1",
       "error@1:29: expected ')' to close the '(' at 1:26, found end of input"},
      // SET.
      {"UPDATE t SET a = 3abc + 1 ;",
       "error@1:18: expected a column name, a number or a quoted literal, found '3abc'; put it in "
       "quotes to use it as text"},
      {"UPDATE t SET a = b -1 ;",
       "error@1:20: expected ';' at the end of the statement, or ',' or WHERE, found '-1'; write "
       "'- 1' with a blank to subtract 1"},
      {"UPDATE t SET ( a = b +1 ) ;",
       "error@1:22: expected ',' or ')' in the SET list, found '+1'; write '+ 1' with a blank to "
       "add 1"},
      {"UPDATE t SET a = , b = 1 ;",
       "error@1:18: expected a value (a word or a quoted literal), found ','"},
      // A lone word is a literal, so only a longer right side is read as a value.
      {"UPDATE t SET a = - ;", "UPDATE t SET a=-"},
      {"UPDATE t SET a = 1 + ;",
       "error@1:22: expected a column name, a number or a quoted literal, found ';'"},
      // CREATE TABLE.
      {"CREATE TABLE t ( a INTEGER NOT ) ;", "error@1:32: expected NULL after NOT, found ')'"},
      {"CREATE TABLE t ( a INTEGER not null ) ;",
       "error@1:28: expected ',' or ')' in the column definitions, found 'not'; did you mean NOT?"},
      {"CREATE TABLE t ( a NOT NULL ) ;",
       "error@1:20: expected a column type such as INTEGER or VARCHAR(20), found 'NOT'; the type "
       "comes before NOT NULL"},
      {"CREATE TABLE t ( a INTEGER NOT NULL NOT NULL ) ;",
       "error@1:37: expected ',' or ')' in the column definitions, found 'NOT'"},
      {"CREATE TABLE t ( a INTEGER NULL ) ;",
       "error@1:28: expected ',' or ')' in the column definitions, found 'NULL'"},
      // PROJECT and RENAME.
      {"SHOW PROJECT ( a + 1 ) t ;",
       "error@1:22: expected AS and a name for the computed column, found ')'"},
      {"SHOW PROJECT ( 5 , NULL AS n ) t ;",
       "error@1:18: expected AS and a name for the computed column, found ','"},
      {"SHOW PROJECT ( a + 1 as b ) t ;",
       "error@1:22: expected AS and a name for the computed column, found 'as'; did you mean AS?"},
      {"SHOW PROJECT ( a as b ) t ;",
       "error@1:18: expected ',' or ')' in the column list, found 'as'; did you mean AS?"},
      {"SHOW PROJECT ( a AS ) t ;", "error@1:21: expected a column name after AS, found ')'"},
      {"SHOW PROJECT ( a AS SORT ) t ;",
       "error@1:21: expected a column name after AS, found 'SORT', which is a keyword and cannot "
       "name a table or a column"},
      {"SHOW PROJECT ( a AS b c ) t ;",
       "error@1:23: expected ',' or ')' in the column list, found 'c'"},
      {"SHOW PROJECT ( ) t ;", "error@1:16: expected a column name, found ')'"},
      {"SHOW PROJECT ( a , 3abc ) t ;", "error@1:20: expected a column name, found '3abc'"},
      {"SHOW RENAME ( a AS x , b ) t ;",
       "error@1:26: expected AS and the new name of 'b', found ')'; RENAME's list is all new names "
       "by position or all 'column AS name', not both"},
      {"SHOW RENAME ( x , a AS y ) t ;",
       "error@1:21: expected ',' or ')' in the column list, found 'AS'; RENAME's list is all new "
       "names by position or all 'column AS name', not both"},
      {"SHOW RENAME ( a as x ) t ;",
       "error@1:17: expected ',' or ')' in the column list, found 'as'; did you mean AS?"},
      {"SHOW RENAME ( a AS ) t ;", "error@1:20: expected a column name after AS, found ')'"},
      // GROUP.
      {"SHOW GROUP a ( COUNT ( * ) AS n ) t ;", "error@1:12: expected '(' after GROUP, found 'a'"},
      {"SHOW GROUP ( a ) t ;", "error@1:18: expected '(' to open GROUP's aggregates, found 't'"},
      {"SHOW GROUP ( a b ) ( COUNT ( * ) AS n ) t ;",
       "error@1:16: expected ',' or ')' in GROUP's columns, found 'b'"},
      {"SHOW GROUP ( ) ( ) t ;",
       "error@1:18: expected an aggregate (COUNT, SUM, AVG, MIN or MAX), found ')'"},
      {"SHOW GROUP ( ) ( count ( * ) AS n ) t ;",
       "error@1:18: expected an aggregate (COUNT, SUM, AVG, MIN or MAX), found 'count'; did you "
       "mean COUNT?"},
      {"SHOW GROUP ( ) ( COUNT * AS n ) t ;", "error@1:24: expected '(' after COUNT, found '*'"},
      {"SHOW GROUP ( ) ( COUNT ( * ) ) t ;",
       "error@1:30: expected AS and a name for the aggregate, found ')'"},
      {"SHOW GROUP ( ) ( COUNT ( * x ) AS n ) t ;",
       "error@1:28: expected ')' to close the '(' at 1:24, found 'x'"},
      {"SHOW GROUP ( ) ( COUNT ( a b ) AS n ) t ;",
       "error@1:28: expected ')' to close the '(' at 1:24, or an arithmetic operator (+, -, *, /, "
       "%), found 'b'"},
      {"SHOW GROUP ( ) ( SUM ( * ) AS s ) t ;",
       "error@1:24: expected a column name, a number or a quoted literal, found '*'; only COUNT "
       "takes *"},
      {"SHOW GROUP ( ) ( MAX ( DISTINCT a ) AS s ) t ;",
       "error@1:24: expected a column name, a number or a quoted literal, found 'DISTINCT'; only "
       "COUNT takes DISTINCT"},
      {"SHOW GROUP ( ) ( COUNT ( * ) AS n x ) t ;",
       "error@1:35: expected ',' or ')' in GROUP's aggregates, found 'x'"},
      {"SHOW GROUP ( ) ( COUNT ( * ) AS n , ) t ;",
       "error@1:37: expected an aggregate (COUNT, SUM, AVG, MIN or MAX), found ')'"},
      // SORT and LIMIT.
      {"SHOW SORT a t ;", "error@1:11: expected '(' after SORT, found 'a'"},
      {"SHOW SORT ( ) t ;", "error@1:13: expected a column name, found ')'"},
      {"SHOW SORT ( a asc ) t ;",
       "error@1:15: expected ASC, DESC, ',' or ')' after the sort key, found 'asc'; did you mean "
       "ASC?"},
      {"SHOW SORT ( a DESC b ) t ;", "error@1:20: expected ',' or ')' in the sort keys, found 'b'"},
      {"SHOW SORT ( a + 1 ) t ;",
       "error@1:15: expected ASC, DESC, ',' or ')' after the sort key, found '+'"},
      {"SHOW LIMIT ( ) t ;",
       "error@1:14: expected the number of rows LIMIT keeps, a whole number from 0 to "
       "9223372036854775807, found ')'"},
      {"SHOW LIMIT ( -1 ) t ;",
       "error@1:14: expected the number of rows LIMIT keeps, a whole number from 0 to "
       "9223372036854775807, found '-1'"},
      {"SHOW LIMIT ( 9223372036854775808 ) t ;",
       "error@1:14: expected the number of rows LIMIT keeps, a whole number from 0 to "
       "9223372036854775807, found '9223372036854775808'"},
      {"SHOW LIMIT ( 1.5 ) t ;",
       "error@1:14: expected the number of rows LIMIT keeps, a whole number from 0 to "
       "9223372036854775807, found '1.5'"},
      {"SHOW LIMIT ( \"3\" ) t ;",
       "error@1:14: expected the number of rows LIMIT keeps, a whole number from 0 to "
       "9223372036854775807, found '\"3\"'"},
      {"SHOW LIMIT ( 1 , n ) t ;",
       "error@1:18: expected the number of rows LIMIT skips, a whole number from 0 to "
       "9223372036854775807, found 'n'"},
      {"SHOW LIMIT ( 1 2 ) t ;",
       "error@1:16: expected ',' or ')' after the number of rows LIMIT keeps, found '2'"},
      {"SHOW LIMIT ( 1 , 2 , 3 ) t ;",
       "error@1:20: expected ')' after the number of rows LIMIT skips, found ','"},
      {"SHOW LIMIT ( 1 ) ;",
       "error@1:18: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT "
       "or '(', found ';'"},
      // Lower-case unary operators before an operand, and expressions as statements.
      {"SHOW sort ( a ) t ;",
       "error@1:6: expected SORT, found 'sort'; keywords are written in upper case"},
      {"SHOW limit ( 1 ) t ;",
       "error@1:6: expected LIMIT, found 'limit'; keywords are written in upper case"},
      {"GROUP ( ) ( COUNT ( * ) AS n ) t ;",
       "error@1:1: unknown statement 'GROUP'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'; write SHOW before an "
       "expression to see its result"},
      {"SHOW t SORT u ;",
       "error@1:8: expected ';' at the end of the statement, or an operator (UNION, MINUS, "
       "INTERSECT, CROSS, JOIN, LEFT JOIN, RIGHT JOIN, FULL JOIN, SEMIJOIN, ANTIJOIN or DIVIDE), "
       "found 'SORT'"},
      // EXPLAIN.
      {"explain t ;", "error@1:1: unknown statement 'explain'; did you mean EXPLAIN?"},
      {"EXPLAIN ;",
       "error@1:9: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT "
       "or '(', found ';'"},
      {"EXPLAIN ANALYZE ;",
       "error@1:17: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, LIMIT "
       "or '(', found ';'"},
      {"EXPLAIN analyze t ;",
       "error@1:9: expected ANALYZE, SQL or an expression after EXPLAIN, found 'analyze'; did "
       "you mean ANALYZE?"},
      {"EXPLAIN Sql ( t ) ;",
       "error@1:9: expected ANALYZE, SQL or an expression after EXPLAIN, found 'Sql'; did you "
       "mean SQL?"},
      {"EXPLAIN t", "error@1:10: expected ';' at the end of the statement, found end of input"},
      {"BEGIN ;",
       "error@1:1: unknown statement 'BEGIN'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
  };
  // LIMIT is tested on both sides of its range: 9223372036854775807 is accepted in the test of
  // valid forms, and one more is refused here, like negative, fractional and quoted counts.
  check(cases);
}

// Extends the position checks to the nodes of the newer forms. The operators in a statement nest,
// so each later part is reached through operands.at(0) of the one before it: the projection holds
// the grouping, and the grouping holds the table R.
TEST(Parser, PlacesTheNewPartsAtTheirTokens) {
  const auto show =
      parseStatement("SHOW PROJECT ( a + 1 AS b ) GROUP ( c ) ( SUM ( - d ) AS s ) R ;");
  ASSERT_TRUE(std::holds_alternative<Statement>(show));
  const auto& project = std::get<Show>(std::get<Statement>(show)).expression;
  // Unary relational operators are placed at their keyword, here PROJECT right after SHOW and its
  // blank.
  EXPECT_EQ(project.where, (Location{1, 6}));
  const ProjectItem& item = project.items.at(0);
  // The computed value sits at its plus sign, column 18, and not at its first operand a in column
  // 16. The alias has a position of its own at column 25.
  EXPECT_EQ(item.value.where, (Location{1, 18}));
  EXPECT_EQ(item.value.operands.at(0).where, (Location{1, 16}));
  EXPECT_EQ(item.value.operands.at(1).where, (Location{1, 20}));
  ASSERT_TRUE(item.as);
  EXPECT_EQ(item.as->where, (Location{1, 25}));
  const auto& group = project.operands.at(0);
  EXPECT_EQ(group.where, (Location{1, 29}));
  EXPECT_EQ(group.groups.at(0).where, (Location{1, 37}));
  const Aggregate& sum = group.aggregates.at(0);
  // The aggregate is placed at the name of its function, its argument at the minus sign that forms
  // the negation, and the column d two characters further on. The alias comes last, at column 58.
  EXPECT_EQ(sum.where, (Location{1, 43}));
  EXPECT_EQ(sum.value.where, (Location{1, 49}));
  EXPECT_EQ(sum.value.operands.at(0).where, (Location{1, 51}));
  EXPECT_EQ(sum.as.where, (Location{1, 58}));

  const auto sorted = parseStatement("SHOW SORT ( a DESC ) RENAME ( b AS c ) LIMIT ( 1 ) t ;");
  ASSERT_TRUE(std::holds_alternative<Statement>(sorted));
  const auto& sort = std::get<Show>(std::get<Statement>(sorted)).expression;
  EXPECT_EQ(sort.keys.at(0).column.where, (Location{1, 13}));
  const auto& rename = sort.operands.at(0);
  // column is set only for the AS form, so it is checked before it is dereferenced.
  ASSERT_TRUE(rename.renames.at(0).column);
  EXPECT_EQ(rename.renames.at(0).column->where, (Location{1, 31}));
  EXPECT_EQ(rename.renames.at(0).name.where, (Location{1, 36}));
  EXPECT_EQ(rename.operands.at(0).where, (Location{1, 40}));

  const auto deleted = parseStatement("DELETE FROM t WHERE a IS NOT NULL ;");
  ASSERT_TRUE(std::holds_alternative<Statement>(deleted));
  const auto& where = std::get<Delete>(std::get<Statement>(deleted)).where;
  ASSERT_TRUE(where);
  // A null test takes the position of IS, also in the IS NOT NULL form, and its one operand is in
  // left.
  EXPECT_EQ(where->where, (Location{1, 23}));
  EXPECT_EQ(where->left.where, (Location{1, 21}));

  const auto explained = parseStatement("EXPLAIN SQL t ;", {3, 4});
  ASSERT_TRUE(std::holds_alternative<Statement>(explained));
  const auto& explain = std::get<Explain>(std::get<Statement>(explained));
  EXPECT_EQ(explain.where, (Location{3, 4}));
  EXPECT_EQ(explain.expression.where, (Location{3, 16}));

  const auto updated = parseStatement("UPDATE t SET a = b * 2 , c = NULL ;");
  ASSERT_TRUE(std::holds_alternative<Statement>(updated));
  const auto& assignments = std::get<Update>(std::get<Statement>(updated)).assignments;
  // The first assignment has a longer right side and must be in computed, placed at its * sign.
  // The second is the single word NULL, so computed stays empty and value holds a literal flagged
  // as null, placed at the word itself.
  ASSERT_TRUE(assignments.at(0).computed);
  EXPECT_EQ(assignments.at(0).computed->where, (Location{1, 20}));
  EXPECT_EQ(assignments.at(0).computed->operands.at(0).where, (Location{1, 18}));
  EXPECT_FALSE(assignments.at(1).computed);
  EXPECT_TRUE(assignments.at(1).value.null);
  EXPECT_EQ(assignments.at(1).value.where, (Location{1, 30}));
}

// Text quoted back in a message is made printable first. An escape byte becomes the four
// characters \x1b, so it cannot act on a terminal that shows the message, and a line break or tab
// becomes \n or \t, which keeps the message on one line.
TEST(Parser, ShowsWhatItFoundSafely) {
  // The last row ends its kept part with a two-byte é. Both bytes stay and the zz after them gives
  // way to the dots, so the message remains valid UTF-8.
  const Case cases[] = {
      {"\x1b[2J ;",
       "error@1:1: unknown statement '\\x1b[2J'; expected CREATE, INSERT, UPDATE, "
       "DELETE, SHOW, EXPLAIN, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
      {"OPEN \"a\nb\tc\" ;", "error@1:6: expected a table name, found '\"a\\nb\\tc\"'"},
      {"CREATE TABLE t ( a V\x1bR ( ) ) ;",
       "error@1:26: expected the length of 'V\\x1bR' between '(' and ')', found ')'"},
      // Long text is cut after 40 bytes, but never inside a UTF-8 sequence.
      {"OPEN 3aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ;",
       "error@1:6: expected a table name, found '3aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...'"},
      {"OPEN 3aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xc3\xa9zz ;",
       "error@1:6: expected a table name, found "
       "'3aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xc3\xa9...'"},
  };
  check(cases);
}

// Lines are counted from the start position, but its column applies to the first line alone.
TEST(Parser, PlacesErrorsOfAStatementOverSeveralLines) {
  const std::string_view text = "INSERT INTO animals\n  VALUES ( Joe ,\n\tcat dog ) ;";
  // The tab counts as one column: it is column 1 of the third line, cat takes 2 to 4 and dog
  // starts at 6.
  EXPECT_EQ(parsed(text), "error@3:6: expected ',' or ')' in the value list, found 'dog'");
  // The statement begins at 4:9 of its script: only its first line is shifted.
  EXPECT_EQ(parsed(text, {4, 9}), "error@6:6: expected ',' or ')' in the value list, found 'dog'");
  EXPECT_EQ(parsed("SHOW -- what\n  t", {2, 3}),
            "error@3:4: expected ';' at the end of the statement, found end of input");
  // Two blanks come before show, so it starts at column 3 of the text, and 20 + 3 - 1 gives 22.
  EXPECT_EQ(parsed("  show t ;", {5, 20}),
            "error@5:22: unknown statement 'show'; did you mean SHOW?");
}

// Nested parentheses, unary operators and negations share one limit of 200 levels and must end in
// an ordinary error beyond it. Chains of two-operand operators do not count as levels, however
// long. The tests go right up to the border on both sides and then far past it.
TEST(Parser, CapsNestingInsteadOfRunningOutOfStack) {
  // Repeats open, puts inside in the middle and repeats close as many times. Prefix operators pass
  // an empty close, and an empty open with a close such as " + a" builds a plain chain instead of
  // nesting.
  const auto nested = [](std::string_view open, int depth, std::string_view inside,
                         std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inside;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Gives back the message or the word parsed and never dumps the tree. dump() recurses through
  // the operands, so it would itself go 100000 calls deep on the long chains below.
  const auto error = [](const std::string& text) {
    const auto result = parseStatement(text);
    const auto* found = std::get_if<Error>(&result);
    return found ? found->message : std::string("parsed");
  };
  // Only the start of the message is fixed here; the comparisons cut the actual message to this
  // length, which leaves what follows it open.
  const std::string tooDeep = "expected at most 200 levels of nested parentheses and operators";

  // The statement's own term or comparison is a level, so 199 more fit.
  EXPECT_EQ(error("SHOW " + nested("(", 199, "t", ")") + ";"), "parsed");
  // One more parenthesis than in the line before takes the inner term to level 201, which is
  // refused.
  EXPECT_EQ(error("SHOW " + nested("(", 200, "t", ")") + ";").substr(0, tooDeep.size()), tooDeep);
  EXPECT_EQ(error("DELETE FROM t WHERE " + nested("(", 199, "a==1", ")") + ";"), "parsed");
  EXPECT_EQ(
      error("DELETE FROM t WHERE " + nested("!", 300, "a==1", "") + ";").substr(0, tooDeep.size()),
      tooDeep);
  // Each DISTINCT has the next one as its operand and so adds a level, although the text contains
  // no parentheses at all.
  EXPECT_EQ(error("SHOW " + nested("DISTINCT ", 300, "t", "") + ";").substr(0, tooDeep.size()),
            tooDeep);
  EXPECT_EQ(
      error("SHOW " + nested("SELECT ( a == 1 ) ", 300, "t", "") + ";").substr(0, tooDeep.size()),
      tooDeep);

  // Value expressions nest in the same count: the comparison is a level, so 199 more fit.
  EXPECT_EQ(error("DELETE FROM t WHERE a == " + nested("(", 199, "1", ")") + ";"), "parsed");
  EXPECT_EQ(error("DELETE FROM t WHERE a == " + nested("(", 200, "1", ")") + ";")
                .substr(0, tooDeep.size()),
            tooDeep);
  EXPECT_EQ(error("DELETE FROM t WHERE " + nested("(", 199, "a", ")") + " > 1 ;"), "parsed");
  // The parentheses here open a value on the left of a comparison, not a condition, yet the border
  // lies at the same count.
  EXPECT_EQ(error("DELETE FROM t WHERE " + nested("(", 200, "a", ")") + " > 1 ;")
                .substr(0, tooDeep.size()),
            tooDeep);
  EXPECT_EQ(error("DELETE FROM t WHERE " + nested("", 199, "a", " + a") + " > 1 ;"), "parsed");
  // The remaining places where values and operators nest: SET, a computed column, an aggregate's
  // argument and a run of unary relational operators. The last text repeats a pair of operators
  // 150 times, which makes 300 levels.
  for (const std::string& deep :
       {"UPDATE t SET a = " + nested("- ", 300, "1", "") + " ;",
        "UPDATE t SET a = " + nested("( ", 300, "1", " )") + " ;",
        "SHOW PROJECT ( " + nested("( ", 300, "a", " )") + " AS b ) t ;",
        "SHOW GROUP ( ) ( SUM ( " + nested("- ", 300, "a", "") + " ) AS s ) t ;",
        "SHOW " + nested("SORT ( a ) LIMIT ( 1 ) ", 150, "t", "") + ";"}) {
    EXPECT_EQ(error(deep).substr(0, tooDeep.size()), tooDeep) << deep.substr(0, 40);
  }

  // A chain of relational or arithmetic operators is not nesting: one of any length parses,
  // also inside the deepest parentheses.
  EXPECT_EQ(error("DELETE FROM t WHERE " + nested("", 300, "a", " * a") + " > 1 ;"), "parsed");
  // Appends the same link to a starting text, so chain("SHOW t", " UNION t", 2) gives SHOW t UNION
  // t UNION t. first is taken by value and grows as the function's own copy.
  const auto chain = [](std::string first, std::string_view link, int operators) {
    for (int i = 0; i < operators; ++i) first += link;
    return first;
  };
  // Chains group from the left, so 100000 unions form a tree that is 100000 nodes deep on one
  // side. Parsing it and destroying it when error() returns must both work without one call per
  // link on the stack. Other rows put chains inside 198 or 199 parentheses, chain a chain, and
  // spread 60000 and 40001 arithmetic operators over the two sides of a UNION, 100001 in all.
  for (const std::string& longChain :
       {chain("SHOW t", " UNION t", 100000) + " ;", chain("SHOW t", " ∪ t", 100000) + " ;",
        chain("SHOW t", " JOIN t ON ( a == b )", 20000) + " ;",
        "SHOW " + chain("( " + chain("t", " JOIN t", 3000) + " )", " MINUS t", 3000) + " ;",
        "SHOW " + nested("(", 199, chain("t", " UNION t", 5000), ")") + ";",
        "SHOW t UNION " + nested("(", 198, chain("t", " DIVIDE t", 5000), ")") + ";",
        chain("t <- t", " ⋈ t", 5000) + " ;", chain("UPDATE t SET a = 1", " + 1", 100000) + " ;",
        chain("SHOW PROJECT ( 1", " * 1", 60000) + " AS x ) t UNION " +
            chain("PROJECT ( 1", " - 1", 40001) + " AS x ) t ;",
        "DELETE FROM t WHERE a == " + nested("(", 198, chain("a", " - a * 2", 50000), ")") +
            " ;"}) {
    // The report shows just the first 40 characters, since the texts run to hundreds of thousands.
    EXPECT_EQ(error(longChain), "parsed") << longChain.substr(0, 40);
  }

  const auto deep = parseStatement("SHOW " + nested("(", 100000, "t", ")") + ";");
  ASSERT_TRUE(std::holds_alternative<Error>(deep));
  // Parsing stops at the first level too many instead of reading on through all 100000. SHOW and
  // its blank take five columns and the first term, level 1, starts at column 6, so level 201
  // starts at column 206.
  EXPECT_EQ(std::get<Error>(deep).where, (Location{1, 206}));
}

}  // namespace
