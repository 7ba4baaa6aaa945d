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

std::string dump(const Operand& operand) {
  switch (operand.kind) {
    case Operand::Kind::Column:
      return operand.text;
    case Operand::Kind::Number:
      return "#" + operand.text;
    case Operand::Kind::Text:
      return "\"" + operand.text + "\"";
  }
  return "?";
}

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

std::string dump(const Condition& condition) {
  if (condition.kind == Condition::Kind::Compare) {
    return "[" + dump(condition.left) + " " + dump(condition.op) + " " + dump(condition.right) +
           "]";
  }
  std::string out = condition.kind == Condition::Kind::And  ? "and("
                    : condition.kind == Condition::Kind::Or ? "or("
                                                            : "not(";
  for (std::size_t i = 0; i < condition.children.size(); ++i) {
    out += (i ? " " : "") + dump(condition.children[i]);
  }
  return out + ")";
}

std::string dump(const std::vector<Name>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : " ") + name.text;
  return out;
}

std::string dump(const Expression& expression) {
  using Kind = Expression::Kind;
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
      return "project(" + dump(expression.columns) + operands() + ")";
    case Kind::Rename:
      return "rename(" + dump(expression.columns) + operands() + ")";
    case Kind::Distinct:
      return "distinct(" + operands().substr(2) + ")";
    case Kind::Union:
      return "union(" + operands().substr(2) + ")";
    case Kind::Minus:
      return "minus(" + operands().substr(2) + ")";
    case Kind::Intersect:
      return "intersect(" + operands().substr(2) + ")";
    case Kind::Cross:
      return "cross(" + operands().substr(2) + ")";
    case Kind::Join:
      return "join(" + operands().substr(2) + ")";
  }
  return "?";
}

std::string dump(const Literal& literal) {
  return literal.quoted ? "\"" + literal.text + "\"" : literal.text;
}

std::string dump(const std::optional<Condition>& where) {
  return where ? " WHERE " + dump(*where) : "";
}

std::string dump(const Statement& statement) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CreateTable>) {
          std::string out = "CREATE " + s.table.text + " (";
          for (const auto& column : s.columns) {
            out += " " + column.name.text + ":" + column.type;
          }
          out += " )";
          if (!s.key.empty()) out += " KEY(" + dump(s.key) + ")";
          return out;
        } else if constexpr (std::is_same_v<T, InsertValues>) {
          std::string out = "INSERT " + s.table.text + " [";
          for (const auto& value : s.values) out += " " + dump(value);
          return out + " ]";
        } else if constexpr (std::is_same_v<T, InsertRelation>) {
          return "INSERT " + s.table.text + " FROM " + dump(s.source);
        } else if constexpr (std::is_same_v<T, Update>) {
          std::string out = "UPDATE " + s.table.text + " SET";
          for (const auto& a : s.assignments) out += " " + a.column.text + "=" + dump(a.value);
          return out + dump(s.where);
        } else if constexpr (std::is_same_v<T, Delete>) {
          return "DELETE " + s.table.text + dump(s.where);
        } else if constexpr (std::is_same_v<T, Show>) {
          return "SHOW " + dump(s.expression);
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
          return "EXIT";
        }
      },
      statement);
}

// The statement's dump, or "error@line:column: message".
std::string parsed(std::string_view text, Location start = {}) {
  const auto result = parseStatement(text, start);
  if (const auto* error = std::get_if<Error>(&result)) {
    return "error@" + std::to_string(error->where.line) + ":" +
           std::to_string(error->where.column) + ": " + error->message;
  }
  return dump(std::get<Statement>(result));
}

struct Case {
  std::string_view text;
  std::string_view expected;
};

void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(parsed(c->text), c->expected) << c->text;
}

template <std::size_t N>
void check(const Case (&cases)[N]) {
  check(cases, cases + N);
}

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

TEST(Parser, AcceptsTheLenientForms) {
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
      {"SHOW t ; -- done\n  \t", "SHOW t"},
      {"SHOW -- all of\n Dogs -- it\n ; -- done", "SHOW Dogs"},
      // Lower-case keywords are names.
      {"key <- PROJECT ( select ) table ;", "STORE key project(select, table)"},
  };
  check(cases);
}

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
      {"SHOW ((R)) ;", "SHOW R"},
      {"t <- SELECT ( ( a > 1 ) ) ( R MINUS S ) ;", "STORE t select([a > #1], minus(R, S))"},
  };
  check(cases);
}

TEST(Parser, PlacesEveryPartAtItsToken) {
  // A statement that begins at 7:5 of its script and spans three lines.
  const auto result = parseStatement("UPDATE t SET\n  a = \"x\"\n  WHERE b == 1 ;", {7, 5});
  ASSERT_TRUE(std::holds_alternative<Statement>(result));
  const auto& update = std::get<Update>(std::get<Statement>(result));
  EXPECT_EQ(update.table.where, (Location{7, 12}));
  EXPECT_EQ(update.assignments.at(0).column.where, (Location{8, 3}));
  EXPECT_EQ(update.assignments.at(0).value.where, (Location{8, 7}));
  ASSERT_TRUE(update.where);
  EXPECT_EQ(update.where->where, (Location{9, 11}));
  EXPECT_EQ(update.where->left.where, (Location{9, 9}));
  EXPECT_EQ(update.where->right.where, (Location{9, 14}));

  const auto create = parseStatement("CREATE TABLE t ( a VARCHAR ( 3 ) ) PRIMARY KEY ( a ) ;");
  const auto& table = std::get<CreateTable>(std::get<Statement>(create));
  EXPECT_EQ(table.columns.at(0).name.where, (Location{1, 18}));
  EXPECT_EQ(table.columns.at(0).typeWhere, (Location{1, 20}));
  EXPECT_EQ(table.key.at(0).where, (Location{1, 50}));

  const auto show = parseStatement("SHOW R\nUNION SELECT ( a == 1 ) S ;");
  const auto& expression = std::get<Show>(std::get<Statement>(show)).expression;
  EXPECT_EQ(expression.where, (Location{2, 1}));
  EXPECT_EQ(expression.operands.at(0).where, (Location{1, 6}));
  EXPECT_EQ(expression.operands.at(1).where, (Location{2, 7}));
  EXPECT_EQ(expression.operands.at(1).operands.at(0).where, (Location{2, 25}));
}

TEST(Parser, NamesWhatWasExpectedAndWhatWasFound) {
  const Case cases[] = {
      {"",
       "error@1:1: expected a statement (CREATE, INSERT, UPDATE, DELETE, SHOW, DROP, OPEN, "
       "SAVE, CLOSE, EXIT or 'table <- expression'), found end of input"},
      {"show t ;", "error@1:1: unknown statement 'show'; did you mean SHOW?"},
      {"frobnicate t ;",
       "error@1:1: unknown statement 'frobnicate'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
      {"SELECT ( a == 1 ) t ;",
       "error@1:1: unknown statement 'SELECT'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'; write SHOW before an expression "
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
       "INTERSECT, CROSS or JOIN), found 'union'; did you mean UNION?"},
      {"SHOW a UNION b JOIN c ;",
       "error@1:16: expected another UNION or the end of the expression, found 'JOIN'; different "
       "operators need parentheses, as in ( R UNION S ) JOIN T"},
      {"SHOW a UNION b x ;",
       "error@1:16: expected ';' at the end of the statement, or another UNION, found 'x'"},
      {"SHOW ( a UNION b ;",
       "error@1:18: expected ')' to close the '(' at 1:6, or another UNION, found ';'"},
      {"SHOW ( a", "error@1:9: expected ')' to close the '(' at 1:6, found end of input"},
      {"SHOW ;",
       "error@1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT or '(', found "
       "';'"},
      {"SHOW JOIN ;",
       "error@1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT or '(', "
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
       "error@1:15: expected a table name, SELECT, PROJECT, RENAME, DISTINCT or '(', found ';'"},
      {"t <- ;",
       "error@1:6: expected a table name, SELECT, PROJECT, RENAME, DISTINCT or '(', found "
       "';'"},
      {"t u ;",
       "error@1:1: unknown statement 't'; expected CREATE, INSERT, UPDATE, DELETE, SHOW, "
       "DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
      {"SHOW t ; \"open",
       "error@1:10: expected a closing '\"' for the quoted literal that starts "
       "here, found end of input"},
      {"INSERT INTO t VALUES ( \"a\\qb\" ) ;",
       "error@1:26: expected one of the escapes \\\" \\\\ \\n \\t \\r in a quoted literal, found "
       "'\\q'"},
  };
  check(cases);
}

TEST(Parser, ShowsWhatItFoundSafely) {
  const Case cases[] = {
      {"\x1b[2J ;",
       "error@1:1: unknown statement '\\x1b[2J'; expected CREATE, INSERT, UPDATE, "
       "DELETE, SHOW, DROP, OPEN, SAVE, CLOSE, EXIT or 'table <- expression'"},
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

TEST(Parser, PlacesErrorsOfAStatementOverSeveralLines) {
  const std::string_view text = "INSERT INTO animals\n  VALUES ( Joe ,\n\tcat dog ) ;";
  EXPECT_EQ(parsed(text), "error@3:6: expected ',' or ')' in the value list, found 'dog'");
  // The statement begins at 4:9 of its script: only its first line is shifted.
  EXPECT_EQ(parsed(text, {4, 9}), "error@6:6: expected ',' or ')' in the value list, found 'dog'");
  EXPECT_EQ(parsed("SHOW -- what\n  t", {2, 3}),
            "error@3:4: expected ';' at the end of the statement, found end of input");
  EXPECT_EQ(parsed("  show t ;", {5, 20}),
            "error@5:22: unknown statement 'show'; did you mean SHOW?");
}

TEST(Parser, CapsNestingInsteadOfRunningOutOfStack) {
  const auto nested = [](std::string_view open, int depth, std::string_view inside,
                         std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inside;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const auto error = [](const std::string& text) {
    const auto result = parseStatement(text);
    const auto* found = std::get_if<Error>(&result);
    return found ? found->message : std::string("parsed");
  };
  const std::string tooDeep = "expected at most 200 levels of nested parentheses and operators";

  // The statement's own term or comparison is a level, so 199 more fit.
  EXPECT_EQ(error("SHOW " + nested("(", 199, "t", ")") + ";"), "parsed");
  EXPECT_EQ(error("SHOW " + nested("(", 200, "t", ")") + ";").substr(0, tooDeep.size()), tooDeep);
  EXPECT_EQ(error("DELETE FROM t WHERE " + nested("(", 199, "a==1", ")") + ";"), "parsed");
  EXPECT_EQ(
      error("DELETE FROM t WHERE " + nested("!", 300, "a==1", "") + ";").substr(0, tooDeep.size()),
      tooDeep);
  EXPECT_EQ(error("SHOW " + nested("DISTINCT ", 300, "t", "") + ";").substr(0, tooDeep.size()),
            tooDeep);
  EXPECT_EQ(
      error("SHOW " + nested("SELECT ( a == 1 ) ", 300, "t", "") + ";").substr(0, tooDeep.size()),
      tooDeep);

  std::string chain = "SHOW t";
  for (int i = 0; i < 100000; ++i) chain += " UNION t";
  EXPECT_EQ(error(chain + " ;").substr(0, tooDeep.size()), tooDeep);

  const auto deep = parseStatement("SHOW " + nested("(", 100000, "t", ")") + ";");
  ASSERT_TRUE(std::holds_alternative<Error>(deep));
  EXPECT_EQ(std::get<Error>(deep).where, (Location{1, 206}));
}

}  // namespace
