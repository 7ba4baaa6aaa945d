/*
 * Turns one statement of the language into the SQL and parameters that a PostgreSQL server runs,
 * and holds the helpers that move tables through COPY and table files. serverStatement tries the
 * transaction words first, then parses the text and hands the result to statementOf, which checks
 * it against the catalog and picks a branch by the statement's type. A failed check throws a
 * Failure, which serverStatement, writeTableFile and readTableFile return as an Error. No SQL is
 * run here. SQL text and parameter list grow together, because a placeholder's number is a
 * position in that list.
 */
#include "query/ServerStatement.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/Execute.h"
#include "engine/LogFile.h"
#include "engine/Types.h"
#include "query/Binder.h"
#include "query/Failure.h"
#include "query/Journal.h"
#include "query/TableFile.h"

namespace reldb::query {
namespace {

using detail::fail;

// Leaves out NOT NULL, which columnSql adds. Varchar breaks out of the switch so that the function
// ends in a return: a width of 20 gives varchar(20).
std::string serverType(const ColumnType& type) {
  switch (type.kind) {
    case ColumnType::Kind::Integer:
      return "bigint";
    case ColumnType::Kind::Real:
      return "double precision";
    case ColumnType::Kind::Varchar:
      break;
  }
  return "varchar(" + std::to_string(type.width) + ")";
}

void checkNew(const DBEngine& catalog, const Name& table) {
  if (catalog.getTableFromName(table.text)) {
    fail(table.where, "expected a new table name, found '" + table.text + "', which exists");
  }
}

// Where the catalog's tables are, for a missing table's message.
constexpr std::string_view kOnServer = "on the server";

// The reference points into the catalog, so the catalog must outlive its use. missingTable has to
// throw, since found is dereferenced right after it.
const Relation& existing(const DBEngine& catalog, const Name& table) {
  const Relation* found = catalog.getTableFromName(table.text);
  if (!found) detail::missingTable(table.text, table.where, kOnServer);
  return *found;
}

plan::Node bound(const Expression& expression, const DBEngine& catalog) {
  return detail::bind(expression, catalog, kOnServer);
}

// A column's definition in the server's CREATE TABLE: its name and its server type, NOT NULL
// when the type says so; a type that is none of the language's is text.
std::string columnSql(const std::string& name, const std::optional<ColumnType>& type) {
  // The outer parentheses are needed because + binds tighter than ?:. A type that did not parse
  // has no notNull to read, so its column is plain text.
  return quotedIdentifier(name) + " " +
         (type ? serverType(*type) + (type->notNull ? " NOT NULL" : "") : "text");
}

// The server's CREATE TABLE of table with the column definitions columns and the key's names.
std::string createSql(const std::string& table, const std::vector<std::string>& columns,
                      const std::vector<std::string>& key) {
  std::string sql = "CREATE TABLE " + quotedIdentifier(table) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
  // The first key name also opens the clause, so an empty key writes no PRIMARY KEY at all.
  // Columns a and b with key a end in: PRIMARY KEY ("a")).
  for (std::size_t i = 0; i < key.size(); ++i) {
    sql += (i ? ", " : ", PRIMARY KEY (") + quotedIdentifier(key[i]);
  }
  // With a key there are two parentheses to close, the key's and the table's; without one, only
  // the table's.
  return sql + (key.empty() ? ")" : "))");
}

ServerStatement create(const CreateTable& statement, const DBEngine& catalog) {
  checkNew(catalog, statement.table);
  std::vector<std::string> columns;
  for (const ColumnDefinition& column : statement.columns) {
    // The statement carries the type as written text, so an unknown type is found here and
    // reported at the type's own place, not at the column's name.
    std::optional<ColumnType> type = parseType(column.type);
    if (!type) {
      fail(column.typeWhere,
           "expected INTEGER, REAL or VARCHAR(n) as the type, found '" + column.type + "'");
    }
    // NOT NULL is held by the column definition, apart from the type text, and must be copied
    // before columnSql reads it.
    type->notNull = column.notNull;
    columns.push_back(columnSql(column.name.text, type));
  }
  std::vector<std::string> key;
  for (const Name& name : statement.key) key.push_back(name.text);
  ServerStatement out;
  out.query.text = createSql(statement.table.text, columns, key);
  return out;
}

ServerStatement insert(const InsertValues& statement, const DBEngine& catalog) {
  const Relation& table = existing(catalog, statement.table);
  const std::size_t width = table.columns().size();
  // The INSERT names no columns, so values go by position. PostgreSQL would accept fewer values
  // than columns and fill the rest with defaults; this check asks for exactly one each, and also
  // keeps values[i] in range below.
  if (statement.values.size() != width) {
    fail(statement.table.where, "expected " + std::to_string(width) +
                                    " values for the columns of " + statement.table.text +
                                    ", found " + std::to_string(statement.values.size()));
  }
  ServerStatement out;
  out.action = "inserted";
  out.query.text = "INSERT INTO " + quotedIdentifier(statement.table.text) + " VALUES (";
  for (std::size_t i = 0; i < width; ++i) {
    const Literal& value = statement.values[i];
    // A NULL still takes a place in parameters, so that the two lists stay aligned by index; the
    // flag, not the text, is what marks it as NULL.
    out.query.parameters.push_back(value.null ? std::string() : value.text);
    out.nullParameters.push_back(value.null);
    // Placeholders count from 1 while i counts from 0: three values give VALUES ($1, $2, $3).
    out.query.text += (i ? ", $" : "$") + std::to_string(i + 1);
  }
  out.query.text += ")";
  return out;
}

// Each column of table as the translation reads it: its name, cast to the language's type.
std::vector<std::string> columnsOf(const Relation& table) {
  std::vector<std::string> out;
  // The detail:: is needed, as the bare name would mean this function. The casts keep the table's
  // column order, so a position in the result is a column's position in the table.
  for (const plan::Column& column : detail::columnsOf(table)) {
    const char* type = column.type.kind == ColumnType::Kind::Integer ? "bigint"
                       : column.type.kind == ColumnType::Kind::Real  ? "double precision"
                                                                     : "text";
    out.push_back("CAST(" + quotedIdentifier(column.name) + " AS " + type + ")");
  }
  return out;
}

// Adds nothing when there is no condition, so the statement then applies to every row. In an
// UPDATE it must run after the SET list: rowCondition is handed the parameters collected so far,
// and SET's values already hold the first numbers.
void where(const std::optional<Condition>& condition, const Relation& table, ServerStatement& out) {
  if (!condition) return;
  out.query.text += " WHERE " + rowCondition(detail::bindCondition(*condition, table),
                                             columnsOf(table), out.query.parameters);
}

ServerStatement update(const Update& statement, const DBEngine& catalog) {
  const Relation& table = existing(catalog, statement.table);
  const std::vector<std::string> names = table.getAttributeNames();
  ServerStatement out;
  out.action = "updated";
  out.query.text = "UPDATE " + quotedIdentifier(statement.table.text) + " SET ";
  std::vector<std::string> assigned;
  for (const Assignment& assignment : statement.assignments) {
    const std::string& column = assignment.column.text;
    // The name is checked before any SQL is written for it, and compared exactly, including case.
    if (std::find(names.begin(), names.end(), column) == names.end()) {
      fail(assignment.column.where, "expected a column of " + detail::shown(statement.table.text) +
                                        " in SET, found " + detail::shown(column));
    }
    // Must come before the push_back, or each column would be found as its own duplicate.
    detail::checkOnce(assigned, column, assignment.column.where, "column", "in SET");
    assigned.push_back(column);
    std::string value;
    // An assignment takes one of three forms: an expression over the row, the keyword NULL, or a
    // literal. NULL is written into the SQL and takes no parameter, so an UPDATE needs no flags in
    // nullParameters.
    if (assignment.computed) {
      value = rowValue(detail::bindValue(*assignment.computed, table), columnsOf(table),
                       out.query.parameters);
    } else if (assignment.value.null) {
      value = "NULL";
    } else {
      out.query.parameters.push_back(assignment.value.text);
      // The size after the push is the new parameter's number. SET a = 5, b = 7 gives "a" = $1,
      // "b" = $2.
      value = "$" + std::to_string(out.query.parameters.size());
    }
    // assigned already holds this column, so a size above 1 means that another assignment stands
    // before it.
    out.query.text += (assigned.size() > 1 ? ", " : "") + quotedIdentifier(column) + " = " + value;
  }
  where(statement.where, table, out);
  return out;
}

ServerStatement remove(const Delete& statement, const DBEngine& catalog) {
  const Relation& table = existing(catalog, statement.table);
  ServerStatement out;
  out.action = "deleted";
  out.query.text = "DELETE FROM " + quotedIdentifier(statement.table.text);
  where(statement.where, table, out);
  return out;
}

// The if constexpr chain compiles one branch for each statement type, and each fills only the
// fields its kind uses. Branches that refuse a statement leave through fail, which throws. start
// serves as the error's place for the types that no branch names.
ServerStatement statementOf(const Statement& statement, Location start, const DBEngine& catalog,
                            const std::filesystem::path& dataDirectory) {
  return std::visit(
      [&](const auto& typed) -> ServerStatement {
        using T = std::decay_t<decltype(typed)>;
        ServerStatement out;
        if constexpr (std::is_same_v<T, Show>) {
          const plan::Node plan = bound(typed.expression, catalog);
          out.kind = ServerStatement::Kind::Rows;
          out.name = plan.name;
          out.columns = plan.columns;
          out.query = toSql(plan);
        } else if constexpr (std::is_same_v<T, Explain>) {
          // Bound before the mode is looked at, so an error in the expression is reported ahead of
          // the refusal of ANALYZE.
          const plan::Node plan = bound(typed.expression, catalog);
          if (typed.mode == Explain::Mode::Analyze) {
            fail(typed.where,
                 "expected EXPLAIN or EXPLAIN SQL when connected; EXPLAIN ANALYZE "
                 "runs in memory only");
          }
          out.kind = ServerStatement::Kind::Text;
          out.text = typed.mode == Explain::Mode::Sql ? explainSql(toSql(plan)) : explain(plan);
        } else if constexpr (std::is_same_v<T, Store>) {
          checkNew(catalog, typed.table);
          const SqlQuery query = toSql(bound(typed.expression, catalog));
          out.query.text =
              "CREATE TABLE " + quotedIdentifier(typed.table.text) + " AS " + query.text;
          // The query's text refers to its parameters by number, so they must travel with it
          // unchanged; the prefix put before the text adds none.
          out.query.parameters = query.parameters;
        } else if constexpr (std::is_same_v<T, DropTable>) {
          // Called only for its check: a missing table fails here, at its name's place, and the
          // returned relation is not needed.
          existing(catalog, typed.table);
          out.query.text = "DROP TABLE " + quotedIdentifier(typed.table.text);
        } else if constexpr (std::is_same_v<T, CreateTable>) {
          out = create(typed, catalog);
        } else if constexpr (std::is_same_v<T, InsertValues>) {
          out = insert(typed, catalog);
        } else if constexpr (std::is_same_v<T, Update>) {
          out = update(typed, catalog);
        } else if constexpr (std::is_same_v<T, Delete>) {
          out = remove(typed, catalog);
        } else if constexpr (std::is_same_v<T, Save>) {
          // copyOut replaces the whole of out, so the place and the file must be set after it.
          out = copyOut(existing(catalog, typed.table));
          out.kind = ServerStatement::Kind::Save;
          out.where = typed.table.where;
          out.file = detail::tableFilePath(dataDirectory, typed.table.text, typed.table.where);
        } else if constexpr (std::is_same_v<T, Open>) {
          checkNew(catalog, typed.table);
          // Carries no SQL: the file is not read here but later, by readTableFile, from the table,
          // place and file set below.
          out.kind = ServerStatement::Kind::Open;
          out.table = typed.table.text;
          out.where = typed.table.where;
          out.file = detail::tableFilePath(dataDirectory, typed.table.text, typed.table.where);
        } else if constexpr (std::is_same_v<T, InsertRelation>) {
          const Relation& table = existing(catalog, typed.table);
          const plan::Node plan = bound(typed.source, catalog);
          // The columns are matched by position, as in an INSERT of values. PostgreSQL would take
          // a source with fewer columns and default the others, so the counts are compared first.
          if (plan.columns.size() != table.columns().size()) {
            fail(typed.table.where, "expected " + std::to_string(table.columns().size()) +
                                        " columns for " + detail::shown(typed.table.text) +
                                        ", found " + std::to_string(plan.columns.size()) +
                                        " in the expression");
          }
          const SqlQuery query = toSql(plan);
          out.action = "inserted";
          out.query.text = "INSERT INTO " + quotedIdentifier(typed.table.text) + " " + query.text;
          out.query.parameters = query.parameters;
        } else if constexpr (std::is_same_v<T, Close>) {
          // Comes first so that an unknown name is reported as a missing table; only a table that
          // exists gets the refusal of CLOSE.
          existing(catalog, typed.table);
          fail(typed.table.where,
               "expected SAVE or DROP TABLE when connected; CLOSE would remove "
               "the server's table " +
                   detail::shown(typed.table.text));
        } else if constexpr (std::is_same_v<T, Exit>) {
          out.kind = ServerStatement::Kind::Exit;
        } else {
          fail(start,
               "expected SHOW, EXPLAIN, CREATE TABLE, INSERT, UPDATE, DELETE, DROP TABLE, "
               "t <- expr, SAVE, OPEN, BEGIN, COMMIT, ROLLBACK or EXIT when connected; this "
               "statement runs in memory only in this version");
        }
        // Gives every parameter a flag. The flags that insert has set are kept, as resize only
        // appends false: for the values 1, NULL, 3 they stay false, true, false. Other statements
        // get all false.
        out.nullParameters.resize(out.query.parameters.size());
        return out;
      },
      statement);
}

}  // namespace

// Only a Failure becomes an Error; other exceptions, such as an exhausted heap, pass through to
// the caller.
std::variant<ServerStatement, Error> serverStatement(std::string_view text, Location start,
                                                     const DBEngine& catalog,
                                                     const std::filesystem::path& dataDirectory,
                                                     bool inTransaction) {
  try {
    // Asked before the parser sees the text: when it recognizes a transaction word, the statement
    // is complete and neither the parser nor the catalog is used.
    if (const auto control = detail::controlStatement(text, start, inTransaction)) {
      ServerStatement out;
      out.kind = control->kind == detail::Control::Kind::Begin    ? ServerStatement::Kind::Begin
                 : control->kind == detail::Control::Kind::Commit ? ServerStatement::Kind::Commit
                                                                  : ServerStatement::Kind::Rollback;
      out.where = control->where;
      return out;
    }
    const Statement parsed = detail::parsed(text, start);
    // Comes before the translation, so this refusal wins over errors about tables or columns in
    // the same statement.
    detail::refuseFileStatementInTransaction(parsed, inTransaction);
    return statementOf(parsed, start, catalog, dataDirectory);
  } catch (const detail::Failure& failure) {
    return failure.error;
  }
}

// Builds the scan by hand, without the binder, since the relation is already at hand. The plan's
// pointer to table is used only within this call. COPY takes no parameters, so only the
// translation's text is kept. file and where are left for the caller to set.
ServerStatement copyOut(const Relation& table) {
  plan::Node scan;
  scan.kind = plan::Node::Kind::Scan;
  scan.table = &table;
  scan.name = table.getTableName();
  scan.columns = detail::columnsOf(table);
  ServerStatement out;
  out.kind = ServerStatement::Kind::Save;
  out.table = table.getTableName();
  out.columns = scan.columns;
  out.query.text = "COPY (" + toSql(scan).text + ") TO STDOUT";
  return out;
}

std::string languageType(std::string_view serverType, bool notNull) {
  const std::string suffix = notNull ? " NOT NULL" : "";
  if (serverType == "bigint" || serverType == "integer" || serverType == "smallint") {
    return "INTEGER" + suffix;
  }
  if (serverType == "double precision" || serverType == "real") return "REAL" + suffix;
  // Each prefix includes the parenthesis, so a character varying without a length does not match
  // and falls to the last return.
  for (const std::string_view prefix : {"character varying(", "character("}) {
    if (serverType.starts_with(prefix) && serverType.ends_with(")")) {
      // Cuts out what stands between the prefix and the closing parenthesis. For "character
      // varying(20)" the prefix has 18 of the 21 characters, which leaves 21 - 18 - 1 = 2, the
      // text 20.
      const std::string_view width =
          serverType.substr(prefix.size(), serverType.size() - prefix.size() - 1);
      if (parseInteger(width)) return "VARCHAR(" + std::string(width) + ")" + suffix;
    }
  }
  // Reached also when the width is not a number. NOT NULL is kept even for a type that is read as
  // text.
  return "VARCHAR(2147483647)" + suffix;
}

std::optional<Error> writeTableFile(const ServerStatement& statement, const Relation& rows) {
  try {
    // The whole script is built before the file is touched, so a failure here leaves an earlier
    // file as it was.
    const std::string script = detail::tableScript(rows, statement.where);
    // A result means failure and holds the reason. The leading :: is needed, because a plain
    // detail would be found in reldb::query first.
    if (const auto reason = ::detail::writeFileAtomically(statement.file.string(), script)) {
      return Error{"cannot save table " + detail::shown(statement.table) + " to " +
                       detail::shown(statement.file.string()) + ": " + *reason,
                   statement.where};
    }
  } catch (const detail::Failure& failure) {
    return failure.error;
  }
  return std::nullopt;
}

std::variant<Relation, Error> readTableFile(const ServerStatement& statement) {
  try {
    return detail::readTableFile(statement.file, statement.table, statement.where);
  } catch (const detail::Failure& failure) {
    return failure.error;
  }
}

// Unlike create, this checks nothing against the catalog, and NOT NULL comes from parsing the
// attribute's type text. The key lists its columns in table order.
std::string createSql(const Relation& table) {
  std::vector<std::string> columns;
  std::vector<std::string> key;
  for (const Attribute& column : table.columns()) {
    columns.push_back(columnSql(column.getName(), parseType(column.getType())));
    if (column.isKey()) key.push_back(column.getName());
  }
  return createSql(table.getTableName(), columns, key);
}

// Appends to out without clearing it. Because the backslash is escaped too, a value that is itself
// \N comes out as \\N and cannot be taken for COPY's NULL.
void appendCopyEscaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
}

// The caller must recognize the NULL mark before calling this, as \N would come back as the plain
// letter N.
std::string copyUnescaped(std::string_view field) {
  std::string out;
  // Enough for any field, since an escape of two characters becomes one and nothing grows.
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is; the test also keeps
    // the ++i below inside the field.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    // Steps past the escaped character, so it is not read again: \\n gives a backslash and the
    // letter n, not a line feed.
    switch (const char c = field[++i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      // appendCopyEscaped does not write this escape or the next two, but PostgreSQL's COPY output
      // does.
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      // Covers the escaped backslash; any other character stands for itself and loses its
      // backslash.
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace reldb::query
