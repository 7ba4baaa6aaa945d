// Differential test of the SQL translation against a PostgreSQL server. Random small tables
// (INTEGER, REAL and VARCHAR columns, NULLs, repeated rows, empty and multi-byte texts,
// integers about 2^53 beside REAL values there, REAL values whose shortest text has an
// exponent) are created in memory through a Session and on
// the server with the same rows in the same order. Random expressions over every operator,
// up to four deep, run through SHOW in memory and, translated, on the server; the results must
// agree in column names and rows, in order. Table-driven cases check that errors of
// arithmetic fail on the server too.
//
// Run through tests/support/with_postgres.sh, which starts a server of its own and sets
// PGHOST; without PGHOST the tests are skipped. The suite runs 400 queries from a fixed seed;
// a longer run, from the repository's root:
//   RELDB_PG_QUERIES=20000 RELDB_PG_SEED=7 bash tests/support/with_postgres.sh
//   build/default/tests/postgres_differential
#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "engine/SqlTranslation.h"
#include "engine/Types.h"
#include "query/Binder.h"
#include "query/Parser.h"
#include "query/Session.h"
#include "storage/Relation.h"

namespace {

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// Integer and Real count as compatible wherever the generator matches columns: its tests only ask
// whether both sides are Text or both are not.
enum class Type { Integer, Real, Text };

struct Column {
  std::string name;
  Type type;
};
using Schema = std::vector<Column>;

// The common form of an answer from memory and from the server, so that shown can compare the two.
// When error is set, both producers return before filling names or rows.
struct Result {
  std::vector<std::string> names;
  std::vector<Row> rows;
  std::optional<std::string> error;
};

// Owns the libpq connection: PQfinish runs when the handle is destroyed. The unique_ptr makes the
// type movable but not copyable.
struct Connection {
  std::unique_ptr<PGconn, decltype(&PQfinish)> handle{nullptr, &PQfinish};

  // Runs text with its text parameters; the rows as the language writes them.
  Result run(const std::string& text, const std::vector<std::string>& parameters,
             const std::vector<Type>& types = {}) const {
    // These pointers borrow the strings in parameters, which must stay unchanged until
    // PQexecParams returns.
    std::vector<const char*> values;
    for (const std::string& p : parameters) values.push_back(p.c_str());
    // The null type array leaves the parameter types to the server's inference, null lengths and
    // formats mean zero-terminated text, and the final 0 asks for text results. PQexecParams
    // accepts a single command per call. The result is released on each return path by PQclear.
    std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(handle.get(), text.c_str(), static_cast<int>(values.size()), nullptr,
                     values.data(), nullptr, nullptr, 0),
        &PQclear);
    Result out;
    const ExecStatusType status = PQresultStatus(result.get());
    // PGRES_COMMAND_OK covers statements such as CREATE TABLE and INSERT, which have no result
    // columns; they give a Result with no names, no rows and no error.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      out.error = PQresultErrorMessage(result.get());
      return out;
    }
    const int columns = PQnfields(result.get());
    for (int c = 0; c < columns; ++c) out.names.emplace_back(PQfname(result.get(), c));
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      Row row;
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue returns an empty string for a NULL, so the null test has to come first or
        // NULL and the empty text would look alike.
        if (PQgetisnull(result.get(), r, c)) {
          row.emplace_back(std::nullopt);
          continue;
        }
        std::string value = PQgetvalue(result.get(), r, c);
        // A REAL is read back to a double and written by realText, because the server may spell
        // the same number differently from the memory side. The size test lets callers leave types
        // out, in which case each value keeps the server's text.
        if (static_cast<std::size_t>(c) < types.size() && types[c] == Type::Real) {
          value = reldb::realText(std::strtod(value.c_str(), nullptr));
        }
        row.emplace_back(std::move(value));
      }
      out.rows.push_back(std::move(row));
    }
    return out;
  }
};

// Returns nothing in two cases. Without PGHOST the caller merely skips; when the connection fails,
// the failure recorded here keeps the test marked as failed although the caller then skips as
// well.
std::optional<Connection> connect() {
  if (!std::getenv("PGHOST")) return std::nullopt;
  Connection connection;
  // Settings not given here, the host among them, come from libpq's environment variables. The
  // message level silences the notice that DROP TABLE IF EXISTS raises for a missing table.
  connection.handle.reset(PQconnectdb("options='-c client_min_messages=warning -c jit=off'"));
  if (PQstatus(connection.handle.get()) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect: " << PQerrorMessage(connection.handle.get());
    return std::nullopt;
  }
  return connection;
}

// Writes text as a literal of the query language: x"y becomes "x\"y", and a backslash is doubled.
// Going byte by byte leaves UTF-8 intact, since no byte of a multi-byte character equals a quote
// or a backslash.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Puts names, rows and their order into one string, so a single string comparison checks all
// three. An error is shown as text too, so a server error differs visibly from a set of rows. A
// NULL prints as the bare word, which is not among the texts the generator draws.
std::string shown(const Result& result) {
  std::string out;
  if (result.error) return "error: " + *result.error + "\n";
  for (const std::string& name : result.names) out += name + " ";
  out += "\n";
  for (const Row& row : result.rows) {
    out += "  (";
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + row[i].value_or("NULL");
    out += ")\n";
  }
  return out;
}

// What SHOW gives in memory.
Result shownInMemory(reldb::query::Session& session, const std::string& expression) {
  const reldb::query::Outcome outcome = session.execute("SHOW " + expression + " ;");
  Result out;
  if (outcome.kind != reldb::query::Outcome::Kind::Rows) {
    out.error = outcome.error.message;
    return out;
  }
  // The table is stored by column, so the loops below turn it into rows. The row count is taken
  // from the first column, which relies on the columns being equally long; with no columns there
  // are no rows.
  const auto& columns = outcome.table().columns();
  for (const auto& column : columns) out.names.push_back(column.getName());
  const std::size_t count = columns.empty() ? 0 : columns[0].cells().size();
  for (std::size_t r = 0; r < count; ++r) {
    Row row;
    for (const auto& column : columns) {
      if (column.isNull(static_cast<int>(r))) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(column.cells()[r]));
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// The translation of expression over the session's tables.
reldb::SqlQuery translated(const DBEngine& engine, const std::string& expression,
                           std::vector<Type>& types) {
  // EXPLAIN SQL is used only to have the parser produce the expression, which is then bound to the
  // engine's tables without being run. std::get throws if the text did not parse to that
  // statement.
  auto parsed = reldb::query::parseStatement("EXPLAIN SQL " + expression + " ;");
  const auto& statement = std::get<reldb::query::Statement>(parsed);
  const auto& explain = std::get<reldb::query::Explain>(statement);
  const reldb::plan::Node plan = reldb::query::detail::bind(explain.expression, engine);
  // Kinds are appended to types in column order, so the caller must pass an empty vector for
  // positions to match the result columns. A kind that is neither Real nor Integer is treated as
  // Text.
  for (const auto& column : plan.columns) {
    types.push_back(column.type.kind == reldb::ColumnType::Kind::Real      ? Type::Real
                    : column.type.kind == reldb::ColumnType::Kind::Integer ? Type::Integer
                                                                           : Type::Text);
  }
  return reldb::toSql(plan);
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  struct Table {
    std::string name;
    Schema schema;
    std::vector<Row> rows;
  };

  // Three fixed schemas with random rows. Column names recur across them (a in r and s, b in r and
  // u), which is why operators that join two inputs rename the right one first. A count of 0 gives
  // an empty table.
  std::vector<Table> tables() {
    std::vector<Table> out = {
        {"r", {{"a", Type::Integer}, {"b", Type::Real}, {"c", Type::Text}}, {}},
        {"s", {{"a", Type::Integer}, {"d", Type::Text}}, {}},
        {"u", {{"b", Type::Real}, {"e", Type::Integer}}, {}},
    };
    for (Table& table : out) {
      const int count = pick(0, 10);
      for (int i = 0; i < count; ++i) {
        // A repeated row now and then.
        if (!table.rows.empty() && chance(0.15)) {
          // Exact copies give DISTINCT, the set operators and the counts duplicates to deal with,
          // which independent draws would seldom produce across a whole row.
          table.rows.push_back(table.rows[pick(0, static_cast<int>(table.rows.size()) - 1)]);
          continue;
        }
        Row row;
        for (const Column& column : table.schema) row.push_back(value(column.type));
        table.rows.push_back(std::move(row));
      }
    }
    return out;
  }

  // An expression and its columns.
  std::pair<std::string, Schema> expression(const std::vector<Table>& tables, int depth) {
    // Recursion ends at depth 0, or earlier with probability 0.25 at each level. Only the left
    // input grows this way; the right input of a join is a plain table, while set operators and
    // DIVIDE may repeat the left text.
    if (depth == 0 || chance(0.25)) return scan(tables);
    auto [text, schema] = expression(tables, depth - 1);
    // Fourteen equally likely draws: the set operators, the theta joins and DIVIDE own two each
    // (DIVIDE through the default, 12 and 13), the other operators one. The schema returned must
    // name the columns the new text yields, since the next level picks its columns from it.
    switch (pick(0, 13)) {
      case 0:
        return {"SELECT ( " + condition(schema) + " ) " + wrap(text), schema};
      case 1:
        return project(text, schema);
      case 2:
        return {"DISTINCT " + wrap(text), schema};
      case 3:
        return group(text, schema);
      case 4: {
        std::string keys;
        // One or two keys, and both may be the same column. Rows with equal keys must still come
        // out in the same order on both sides, because results are compared in order.
        for (int i = pick(1, 2); i > 0; --i) {
          keys += (keys.empty() ? "" : " , ") + any(schema).name + (chance(0.5) ? " DESC" : "");
        }
        return {"SORT ( " + keys + " ) " + wrap(text), schema};
      }
      case 5:
        // A count from 0 to 5, half the time with a second number from 0 to 3. LIMIT over an
        // unsorted input can be compared only because row order is part of what the translation
        // must preserve.
        return {"LIMIT ( " + std::to_string(pick(0, 5)) +
                    (chance(0.5) ? " , " + std::to_string(pick(0, 3)) : "") + " ) " + wrap(text),
                schema};
      case 6:
      case 7: {
        static const char* const kOps[] = {"UNION", "MINUS", "INTERSECT"};
        const std::string other = alike(tables, text, schema);
        return {"( " + text + " ) " + kOps[pick(0, 2)] + " ( " + other + " )", schema};
      }
      case 8:
        return natural(tables, text, schema);
      case 9:
      case 10:
        return theta(tables, text, schema);
      case 11: {
        // The right side gets new names first, so that the columns of the product stay distinct
        // even when both sides read the same table.
        auto [right, rightSchema] = fresh(scan(tables));
        Schema out = schema;
        out.insert(out.end(), rightSchema.begin(), rightSchema.end());
        return {"( " + text + " ) CROSS ( " + right + " )", out};
      }
      default:
        return divide(text, schema);
    }
  }

 private:
  // Every random choice comes from this one engine, so adding or reordering a draw changes all
  // later queries of a seed. The distributions are not fixed by the C++ standard, so a seed is
  // repeatable with the same build but may give other queries with another standard library.
  std::mt19937_64 random_;
  // Counts up for the life of the generator and is never reset, so made names such as n1, p2 and
  // g3 do not repeat or clash with the tables' own columns.
  int names_ = 0;

  // Both ends are included, and low must not exceed high.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <typename T>
  const T& one(const std::vector<T>& items) {
    // items must not be empty: its last index would be -1, an invalid range for pick.
    return items[pick(0, static_cast<int>(items.size()) - 1)];
  }
  // Needs a schema with at least one column. The operators keep to this: project falls back to the
  // first column, group adds an aggregate or more, and divide keeps at least one column.
  const Column& any(const Schema& schema) { return one(schema); }
  static std::string wrap(const std::string& text) { return "( " + text + " )"; }

  // NULL comes up 15 times in 100. The pools are small on purpose of matching: equal values in
  // different tables are common enough for joins, groups and set operators to find partners.
  Cell value(Type type) {
    if (chance(0.15)) return std::nullopt;
    // 9007199254740993 is 2^53 + 1, which no double can hold; converted, it becomes
    // 9007199254740992. Comparing it with the REAL 9007199254740992.0 therefore shows whether both
    // sides treat mixed comparisons alike.
    static const std::vector<std::string> kIntegers = {
        "0", "1", "-1", "2", "3", "-7", "10", "9007199254740993", "9007199254740992"};
    static const std::vector<std::string> kReals = {
        "0.1", "0.2", "-0.5",  "2.5",   "1e-09", "3.0",    "9007199254740992.0",
        "0.0", "1.0", "1e+05", "1e-04", "1e+21", "-123.25"};
    // The empty text must stay distinct from NULL, "B" beside "b" depends on the collation, and
    // "1" with "10" looks like numbers but orders as text. Each entry has to fit the VARCHAR(8)
    // that load declares.
    static const std::vector<std::string> kTexts = {"",     "a", "b",  "ab",   "B",    "é",
                                                    "日本", "1", "10", "it's", "x\"y", "a b"};
    return one(type == Type::Integer ? kIntegers : type == Type::Real ? kReals : kTexts);
  }

  std::string literal(Type type) {
    const Cell v = value(type);
    if (!v) return "NULL";
    return type == Type::Text ? quoted(*v) : *v;
  }

  std::pair<std::string, Schema> scan(const std::vector<Table>& tables) {
    const Table& table = one(tables);
    return {table.name, table.schema};
  }

  // expression with every column renamed to a new name.
  std::pair<std::string, Schema> fresh(std::pair<std::string, Schema> e) {
    // e is a copy, so its columns can be renamed in place. RENAME lists a name for each column in
    // order, which keeps the text and the returned schema in step.
    std::string names;
    for (Column& column : e.second) {
      column.name = "n" + std::to_string(++names_);
      names += (names.empty() ? "" : " , ") + column.name;
    }
    return {"RENAME ( " + names + " ) " + wrap(e.first), e.second};
  }

  std::string operand(const Schema& schema, Type type) {
    // Four random tries to find a column of the wanted sort, then a literal. A schema without such
    // a column, for instance a Text operand over numeric columns only, thus still gives a valid
    // operand.
    for (int tries = 0; tries < 4; ++tries) {
      const Column& column = any(schema);
      const bool number = column.type != Type::Text;
      // True when both are text or both are numbers: for Real wanted and an INTEGER column, false
      // != true holds, so the column is taken and the comparison mixes the two types.
      if ((type == Type::Text) != number) {
        if (number && chance(0.3)) return column.name + " * " + std::to_string(pick(1, 3));
        return column.name;
      }
    }
    return literal(type);
  }

  std::string comparison(const Schema& schema) {
    static const char* const kOps[] = {"==", "!=", "<", "<=", ">", ">="};
    const Column& column = any(schema);
    const char* op = kOps[pick(0, 5)];
    if (chance(0.15)) return column.name + (chance(0.5) ? " IS NULL" : " IS NOT NULL");
    // A number column against a quoted number, such as a == "10". The text is drawn from the
    // column's own pool, with "1" in place of a NULL, so it can be read as a number.
    if (column.type != Type::Text && chance(0.1)) {
      return column.name + " " + op + " " + quoted(value(column.type).value_or("1"));
    }
    // Text is compared only with text, while a number may meet either numeric type.
    const Type other =
        column.type == Type::Text ? Type::Text : (chance(0.5) ? Type::Integer : Type::Real);
    const std::string right = chance(0.5) ? operand(schema, other) : literal(other);
    return column.name + " " + op + " " + right;
  }

  // At most two levels of connectives above the comparisons, each level stopping early half the
  // time. Comparisons with NULL occur underneath, so negation and both connectives also meet the
  // unknown truth value.
  std::string condition(const Schema& schema, int depth = 2) {
    if (depth == 0 || chance(0.5)) return comparison(schema);
    switch (pick(0, 2)) {
      case 0:
        return "( " + condition(schema, depth - 1) + " && " + condition(schema, depth - 1) + " )";
      case 1:
        return "( " + condition(schema, depth - 1) + " || " + condition(schema, depth - 1) + " )";
      default:
        return "! ( " + condition(schema, depth - 1) + " )";
    }
  }

  std::pair<std::string, Schema> project(const std::string& text, const Schema& schema) {
    Schema out;
    std::string items;
    for (const Column& column : schema) {
      if (!chance(0.6)) continue;
      out.push_back(column);
      items += (items.empty() ? "" : " , ") + column.name;
    }
    const Column& source = any(schema);
    // At most one computed column, and only from a numeric source; if the column drawn is text,
    // none is added.
    if (source.type != Type::Text && chance(0.5)) {
      static const char* const kOps[] = {"+", "-", "*", "/", "%"};
      const Type type = chance(0.5) ? Type::Integer : Type::Real;
      // Products and quotients by small literals only, so that no value overflows.
      const int op = pick(0, 4);
      // By operator index: / and % take the literal 3 or 2.5, so there is no division by zero
      // here; * takes an integer from -3 to 3; + and - may take another column.
      const std::string right = op >= 3   ? (type == Type::Integer ? "3" : "2.5")
                                : op == 2 ? std::to_string(pick(-3, 3))
                                          : operand(schema, Type::Integer);
      const Column made{
          "p" + std::to_string(++names_),
          source.type == Type::Real || type == Type::Real ? Type::Real : Type::Integer};
      items += (items.empty() ? "" : " , ") + source.name + " " + kOps[op] + " " + right + " AS " +
               made.name;
      out.push_back(made);
    }
    // The draws may have kept nothing, but the levels above need a column to choose from, so the
    // first one is projected.
    if (out.empty()) {
      out.push_back(schema[0]);
      items = schema[0].name;
    }
    return {"PROJECT ( " + items + " ) " + wrap(text), out};
  }

  // The group list may stay empty, which gives GROUP ( ) and aggregates over the whole input;
  // there is at least one aggregate. The result has the grouping columns first, in schema order,
  // then the aggregates.
  std::pair<std::string, Schema> group(const std::string& text, const Schema& schema) {
    Schema out;
    std::string groups;
    for (const Column& column : schema) {
      if (!chance(0.35)) continue;
      out.push_back(column);
      groups += (groups.empty() ? "" : " , ") + column.name;
    }
    std::string aggregates;
    for (int i = pick(1, 3); i > 0; --i) {
      const Column& column = any(schema);
      const std::string name = "g" + std::to_string(++names_);
      std::string agg;
      Type type = Type::Integer;
      switch (pick(0, 5)) {
        case 0:
          agg = "COUNT ( * )";
          break;
        case 1:
          agg = "COUNT ( " + std::string(chance(0.5) ? "DISTINCT " : "") + column.name + " )";
          break;
        case 2:
        case 3:
          // SUM and AVG do not apply to text, so a text column becomes a plain count and the type
          // stays Integer.
          if (column.type == Type::Text) {
            agg = "COUNT ( * )";
            break;
          }
          agg = std::string(chance(0.5) ? "SUM" : "AVG") + " ( " + column.name + " )";
          // The first letter tells AVG from SUM: an average is Real even over integers, while a
          // sum takes the type of its column.
          type = agg[0] == 'A' || column.type == Type::Real ? Type::Real : Type::Integer;
          break;
        default:
          agg = std::string(chance(0.5) ? "MIN" : "MAX") + " ( " + column.name + " )";
          type = column.type;
          break;
      }
      out.push_back({name, type});
      aggregates += (aggregates.empty() ? "" : " , ") + agg + " AS " + name;
    }
    return {"GROUP ( " + groups + " ) ( " + aggregates + " ) " + wrap(text), out};
  }

  // An expression with schema's names and compatible types: a table's columns projected and
  // renamed, or a selection of the same expression.
  std::string alike(const std::vector<Table>& tables, const std::string& text,
                    const Schema& schema) {
    const Table& table = one(tables);
    std::string columns;
    std::string names;
    // Marks the table's columns already taken, so that each is projected at most once.
    std::vector<bool> used(table.schema.size());
    for (const Column& column : schema) {
      std::optional<std::size_t> found;
      // The search does not stop at the first hit, so the last free compatible column wins. For
      // columns a, b, c of r matched against r itself, a takes b, b takes a and c takes c, which
      // puts INTEGER beside REAL in the set operation.
      for (std::size_t i = 0; i < table.schema.size(); ++i) {
        const bool compatible = (table.schema[i].type == Type::Text) == (column.type == Type::Text);
        if (compatible && !used[i]) found = i;
      }
      // Falls back to a selection on the left expression, whose names and types match by
      // construction. The 30 percent is drawn again for each column, so wide schemas end here more
      // often, as do those with more columns than the table can match.
      if (!found || chance(0.3)) return "SELECT ( " + condition(schema) + " ) " + wrap(text);
      used[*found] = true;
      columns += (columns.empty() ? "" : " , ") + table.schema[*found].name;
      names += (names.empty() ? "" : " , ") + column.name;
    }
    return "RENAME ( " + names + " ) ( PROJECT ( " + columns + " ) " + table.name + " )";
  }

  std::pair<std::string, Schema> natural(const std::vector<Table>& tables, const std::string& text,
                                         const Schema& schema) {
    static const char* const kOps[] = {"JOIN",      "LEFT JOIN", "RIGHT JOIN",
                                       "FULL JOIN", "SEMIJOIN",  "ANTIJOIN"};
    const Table& table = one(tables);
    // Share the first column of schema under table's column of a compatible type, renaming
    // the others away.
    std::string names;
    Schema right;
    bool shared = false;
    for (const Column& column : table.schema) {
      Column renamed{"n" + std::to_string(++names_), column.type};
      // Only one column may take the left side's name, since a natural join matches on every
      // common name. The others keep new names, and the shared one must be of a compatible type to
      // be comparable.
      if (!shared && (column.type == Type::Text) == (schema[0].type == Type::Text)) {
        renamed.name = schema[0].name;
        shared = true;
      }
      right.push_back(renamed);
      names += (names.empty() ? "" : " , ") + renamed.name;
    }
    const std::string op = kOps[pick(0, 5)];
    Schema out = schema;
    // SEMIJOIN and ANTIJOIN return left columns only. The other joins show the shared column once,
    // so it is skipped when the right side is appended.
    if (op != "SEMIJOIN" && op != "ANTIJOIN") {
      for (const Column& column : right) {
        if (column.name != schema[0].name) out.push_back(column);
      }
    }
    const std::string joined = "( " + text + " ) " + (shared ? op : "CROSS") + " ( RENAME ( " +
                               names + " ) " + table.name + " )";
    // With no shared column, as when the first column is text and the table is u, the text uses
    // CROSS whatever op was drawn. The schema is rebuilt because op may have been SEMIJOIN, which
    // added nothing, or another join, whose columns must not be added twice.
    if (!shared) {
      out = schema;
      out.insert(out.end(), right.begin(), right.end());
    }
    return {joined, out};
  }

  std::pair<std::string, Schema> theta(const std::vector<Table>& tables, const std::string& text,
                                       const Schema& schema) {
    static const char* const kOps[] = {"JOIN",      "LEFT JOIN", "RIGHT JOIN",
                                       "FULL JOIN", "SEMIJOIN",  "ANTIJOIN"};
    auto [right, rightSchema] = fresh(scan(tables));
    Schema both = schema;
    both.insert(both.end(), rightSchema.begin(), rightSchema.end());
    // One link between the sides, then perhaps more of anything.
    const Column& a = any(schema);
    std::string link;
    // Each compatible right column overwrites link, so the last one stands. In kRel, == is listed
    // twice and is drawn two times in five, giving more joins with few matches per row.
    for (const Column& b : rightSchema) {
      if ((a.type == Type::Text) == (b.type == Type::Text)) {
        static const char* const kRel[] = {"==", "==", "<", ">=", "!="};
        link = a.name + " " + kRel[pick(0, 4)] + " " + b.name;
      }
    }
    // Without a compatible pair, as with a text column against u, any condition over both sides
    // serves. The names in both are distinct because fresh renamed the right side.
    std::string cond = link.empty() ? condition(both) : link;
    if (chance(0.4)) cond = "( " + cond + " ) && ( " + condition(both) + " )";
    const std::string op = kOps[pick(0, 5)];
    const bool leftOnly = op == "SEMIJOIN" || op == "ANTIJOIN";
    return {"( " + text + " ) " + op + " ( " + right + " ) ON ( " + cond + " )",
            leftOnly ? schema : both};
  }

  std::pair<std::string, Schema> divide(const std::string& text, const Schema& schema) {
    // A division needs at least one column to keep and one to divide by, so a single column gives
    // DISTINCT instead.
    if (schema.size() < 2) return {"DISTINCT " + wrap(text), schema};
    // The split lies between 1 and size - 1. For a, b, c split at 1, the divisor holds b and c and
    // the quotient is a.
    const std::size_t split =
        static_cast<std::size_t>(pick(1, static_cast<int>(schema.size()) - 1));
    Schema kept(schema.begin(), schema.begin() + static_cast<std::ptrdiff_t>(split));
    std::string divisor;
    for (std::size_t i = split; i < schema.size(); ++i) {
      divisor += (divisor.empty() ? "" : " , ") + schema[i].name;
    }
    // The divisor is selected from the dividend itself, so its rows do occur there and quotients
    // are not almost always empty. The condition may also select no rows, which tests an empty
    // divisor.
    return {"( " + text + " ) DIVIDE ( PROJECT ( " + divisor + " ) ( SELECT ( " +
                condition(schema) + " ) " + wrap(text) + " ) )",
            kept};
  }
};

std::string sqlType(Type type) {
  return type == Type::Integer ? "bigint" : type == Type::Real ? "double precision" : "text";
}

// The tables in memory, through statements, and on the server, in the same order.
void load(reldb::query::Session& session, const Connection& server,
          const std::vector<Generator::Table>& tables) {
  // An ASSERT in here returns from load alone, so each caller checks HasFatalFailure before going
  // on with half-loaded tables.
  for (const Generator::Table& table : tables) {
    std::string create = "CREATE TABLE " + table.name + " ( ";
    // The random test loads the same table names again for each batch over one connection, so the
    // previous table has to go before CREATE TABLE.
    const Result dropped =
        server.run("DROP TABLE IF EXISTS " + reldb::quotedIdentifier(table.name), {});
    ASSERT_FALSE(dropped.error) << *dropped.error;
    std::string sql = "CREATE TABLE " + reldb::quotedIdentifier(table.name) + " (";
    std::string placeholders;
    for (std::size_t i = 0; i < table.schema.size(); ++i) {
      const Column& column = table.schema[i];
      create += (i ? " , " : "") + column.name + " " +
                (column.type == Type::Integer ? "INTEGER"
                 : column.type == Type::Real  ? "REAL"
                                              : "VARCHAR(8)");
      sql += (i ? ", " : "") + reldb::quotedIdentifier(column.name) + " " + sqlType(column.type);
      // Builds the numbered parameters of the INSERT, "$1, $2, $3" for three columns.
      placeholders += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    ASSERT_EQ(session.execute(create + " ) ;").kind, reldb::query::Outcome::Kind::Done);
    const Result created = server.run(sql + ")", {});
    ASSERT_FALSE(created.error) << *created.error;
    std::vector<std::vector<reldb::query::Session::Field>> rows(table.rows.begin(),
                                                                table.rows.end());
    // Inserting no rows must also report Changed, since a generated table may be empty.
    ASSERT_EQ(session.insertRows(table.name, rows).kind, reldb::query::Outcome::Kind::Changed);
    // Rows go in one by one, in the order given to the session, because the comparison includes
    // row order.
    for (const Row& row : table.rows) {
      std::vector<const char*> values;
      // libpq takes a null pointer as SQL NULL. Connection::run accepts plain strings and cannot
      // express that, so the insert calls PQexecParams itself.
      for (const Cell& cell : row) values.push_back(cell ? cell->c_str() : nullptr);
      std::unique_ptr<PGresult, decltype(&PQclear)> done(
          PQexecParams(server.handle.get(),
                       ("INSERT INTO " + reldb::quotedIdentifier(table.name) + " VALUES (" +
                        placeholders + ")")
                           .c_str(),
                       static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                       0),
          &PQclear);
      ASSERT_EQ(PQresultStatus(done.get()), PGRES_COMMAND_OK) << PQresultErrorMessage(done.get());
    }
  }
}

// Prints the data for a failure message. Present values are quoted, numbers included, so an empty
// text can be told from a NULL.
std::string tablesShown(const std::vector<Generator::Table>& tables) {
  std::string out;
  for (const Generator::Table& table : tables) {
    out += table.name + ":\n";
    for (const Row& row : table.rows) {
      out += "  (";
      for (std::size_t i = 0; i < row.size(); ++i) {
        out += (i ? ", " : "") + (row[i] ? quoted(*row[i]) : "NULL");
      }
      out += ")\n";
    }
  }
  return out;
}

// Uses the fallback only when the variable is unset; text that does not begin with a number makes
// std::stol throw.
long settingOf(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text ? std::stol(text) : fallback;
}

TEST(PostgresDifferential, RandomQueriesAgreeInRowsAndOrder) {
  const std::optional<Connection> server = connect();
  if (!server) GTEST_SKIP() << "no server: run through tests/support/with_postgres.sh";
  const long queries = settingOf("RELDB_PG_QUERIES", 400);
  const auto seed = static_cast<std::uint64_t>(settingOf("RELDB_PG_SEED", 20261225));
  Generator generator(seed);
  long compared = 0;
  long failedBoth = 0;
  // Counted in batches of 20 queries over one set of tables, so the total is rounded up: 400 takes
  // 20 batches, and 401 would run 420 queries.
  while (compared + failedBoth < queries) {
    // A new engine for each batch, since load creates r, s and u in memory without dropping them
    // first.
    DBEngine engine;
    reldb::query::Session session(engine);
    const auto tables = generator.tables();
    load(session, *server, tables);
    if (testing::Test::HasFatalFailure()) return;
    for (int i = 0; i < 20; ++i) {
      // Only the text is used. The types that decide how server values are reread come from the
      // bound plan in translated, not from the generator's schema.
      const std::string expression = generator.expression(tables, 4).first;
      const Result memory = shownInMemory(session, expression);
      // The generator is meant to build only expressions that run, so an error in memory fails the
      // test instead of being matched with one on the server.
      ASSERT_FALSE(memory.error) << expression << "\n" << *memory.error;
      std::vector<Type> types;
      const reldb::SqlQuery sql = translated(engine, expression, types);
      const Result remote = server->run(sql.text, sql.parameters, types);
      // Stops at the first difference, and prints the seed, the data, the expression and its SQL
      // so that the case can be replayed.
      ASSERT_EQ(shown(memory), shown(remote))
          << "seed " << seed << "\n"
          << tablesShown(tables) << "expression: " << expression << "\n"
          << reldb::explainSql(sql);
      ++compared;
    }
  }
  std::cout << compared << " queries compared, seed " << seed << "\n";
}

// A REAL SUM or AVG is the correctly rounded value of the exact sum, whether its values
// split into two integers (the quick way) or not: tiny values below that split's grain, values
// beyond 2^63, ties at 2^53 and cancellation, in groups of each, one of NULLs only.
TEST(PostgresDifferential, RealSumsAreCorrectlyRoundedEitherWay) {
  const std::optional<Connection> server = connect();
  if (!server) GTEST_SKIP() << "no server: run through tests/support/with_postgres.sh";
  DBEngine engine;
  reldb::query::Session session(engine);
  // Each group aims at one way of losing the exact sum. In group 2, 2^53 + 1 + 1e-300 lies just
  // above the midpoint of two doubles and rounds to 9007199254740994; in group 3 the tiny value is
  // negative and the sum rounds to 9007199254740992. In group 4 the large values cancel and leave
  // 1.0, where adding from left to right would lose the 1.0 and give 2.5e-20.
  const std::vector<std::pair<const char*, std::vector<const char*>>> kGroups = {
      {"1", {"0.1", "0.2", "0.3", "-0.6"}},
      {"2", {"9007199254740992.0", "1.0", "1e-300"}},
      {"3", {"9007199254740992.0", "1.0", "-1e-300"}},
      {"4", {"1e+21", "1.0", "-1e+21", "2.5e-20"}},
      {"5", {"1e+300", "1e-300", "-1e+300"}},
      {"6", {"4503599627370497.5", "0.25", "0.25"}},
      {"7", {"NULL"}},
      {"8", {"5e-324", "5e-324", "-1e-310", "2.2250738585072014e-308"}},
      {"9", {"9223372036854775808.0", "-9223372036854774784.0", "0.75", "-1e+200", "1e+200"}},
      {"10", {"-0.0", "-0.0"}},
      {"11", {"0.1", "1e-10", "-0.1", "-3e-20", "2.168404344971009e-19"}},
      {"12", {"NULL", "-1e-300", "NULL", "4.5"}},
      // Means at, under and over half the least subnormal: zero, zero, the least subnormal.
      {"13", {"5e-324", "0.0"}},
      {"14", {"-5e-324", "0.0", "0.0"}},
      {"15", {"5e-324", "5e-324", "5e-324", "0.0"}},
      // At and beside the edges of what two integers hold: 2^-10, 2^63 and their neighbours.
      {"16", {"0.0009765625", "0.0009765624999999999", "-0.0009765625000000002", "1.0"}},
      {"17", {"9223372036854774784.0", "-9223372036854775808.0", "0.1", "9223372036854777856.0"}},
      {"18", {"1e-300", "1e-300", "1e-300", "0.0", "1e-300"}},
      // Means on a midpoint between two doubles, with more decimals than the server's division
      // keeps (2^-48 + 2^-101, and 3 * 2^-1075): ties to even.
      {"19", {"7.105427357601002e-15", "7.888609052210118e-31"}},
      {"20", {"5e-324", "1e-323"}},
      {"21", {"-7.105427357601002e-15", "-7.888609052210118e-31"}},
  };
  Generator::Table table{"s", {{"g", Type::Integer}, {"x", Type::Real}}, {}};
  for (const auto& [group, values] : kGroups) {
    for (const char* value : values) {
      // The word NULL in the list stands for a missing value and becomes an empty Cell.
      table.rows.push_back({Cell(group), std::string_view(value) == "NULL" ? Cell() : Cell(value)});
    }
  }
  load(session, *server, {table});
  if (testing::Test::HasFatalFailure()) return;
  // Sums by group, over the whole table, over a selection, and of a computed argument.
  const char* const kCases[] = {
      "GROUP ( g ) ( SUM ( x ) AS s , AVG ( x ) AS a , COUNT ( x ) AS n ) s",
      "GROUP ( ) ( SUM ( x ) AS s , AVG ( x ) AS a ) s",
      "GROUP ( ) ( SUM ( x ) AS s ) ( SELECT ( g > 3 ) s )",
      "GROUP ( ) ( SUM ( x * 3.0 + 0.1 ) AS s ) s",
  };
  for (const char* expression : kCases) {
    const Result memory = shownInMemory(session, expression);
    ASSERT_FALSE(memory.error) << expression << "\n" << *memory.error;
    std::vector<Type> types;
    const reldb::SqlQuery sql = translated(engine, expression, types);
    // Compared as text with no tolerance, so a sum off by one unit in the last place fails. EXPECT
    // lets the remaining cases run after a failure.
    EXPECT_EQ(shown(memory), shown(server->run(sql.text, sql.parameters, types))) << expression;
  }
}

// Arithmetic that fails in memory fails on the server too.
TEST(PostgresDifferential, ArithmeticErrorsFailOnTheServer) {
  const std::optional<Connection> server = connect();
  if (!server) GTEST_SKIP() << "no server: run through tests/support/with_postgres.sh";
  DBEngine engine;
  reldb::query::Session session(engine);
  // The integers are the two ends of the 64-bit range: adding 1 or doubling overflows at the top,
  // negating at the bottom. 1e+308 times 10, and the sum of two of them, exceed the largest
  // double.
  const std::vector<Generator::Table> tables = {
      {"w",
       {{"i", Type::Integer}, {"x", Type::Real}},
       {{Cell("9223372036854775807"), Cell("1e+308")},
        {Cell("9223372036854775807"), Cell("1e+308")},
        {Cell("-9223372036854775808"), Cell("0.0")}}},
  };
  load(session, *server, tables);
  if (testing::Test::HasFatalFailure()) return;
  // The integer SUM first selects i > 0. Over all three rows the total would be
  // 9223372036854775806, which fits; the two largest values alone do not.
  const char* const kCases[] = {
      "PROJECT ( i + 1 AS v ) w",       "PROJECT ( - i AS v ) w",
      "PROJECT ( i * 2 AS v ) w",       "PROJECT ( i / 0 AS v ) w",
      "PROJECT ( i % 0 AS v ) w",       "PROJECT ( x / 0.0 AS v ) w",
      "PROJECT ( x * 10 AS v ) w",      "GROUP ( ) ( SUM ( i ) AS s ) ( SELECT ( i > 0 ) w )",
      "GROUP ( ) ( SUM ( x ) AS s ) w",
  };
  for (const char* expression : kCases) {
    const Result memory = shownInMemory(session, expression);
    // Translating only binds the expression and does not evaluate it, so SQL is available even
    // though the run in memory failed.
    std::vector<Type> types;
    const reldb::SqlQuery sql = translated(engine, expression, types);
    const Result remote = server->run(sql.text, sql.parameters, types);
    // Only the presence of an error is compared; the wording may differ between the two sides.
    EXPECT_TRUE(memory.error) << expression;
    EXPECT_TRUE(remote.error) << expression << "\n" << shown(remote);
  }
}

// A table and column whose names, and values, are built to end the query and run another: the
// translation reads exactly the rows asked for, and the other statement never runs.
TEST(PostgresDifferential, NamesAndValuesBuiltToBreakOutRunNothingElse) {
  const std::optional<Connection> server = connect();
  if (!server) GTEST_SKIP() << "no server: run through tests/support/with_postgres.sh";
  // The sentinel holds one row, which the statements embedded in the names and values would delete
  // or drop along with its table if they ran.
  ASSERT_FALSE(server->run("DROP TABLE IF EXISTS sentinel", {}).error);
  ASSERT_FALSE(server->run("CREATE TABLE sentinel (v integer)", {}).error);
  ASSERT_FALSE(server->run("INSERT INTO sentinel VALUES (1)", {}).error);
  // The double quote would end a quoted identifier early unless quotedIdentifier escapes it; the
  // column name below does the same and opens a comment as well.
  const std::string table = "t\"; DROP TABLE sentinel; --";
  const std::string column = "c\" FROM sentinel; DELETE FROM sentinel; /*";
  const std::vector<std::string> kValues = {"'); DROP TABLE sentinel; --",
                                            "\\'; DELETE FROM sentinel; --",
                                            "*/ OR TRUE --",
                                            "$1",
                                            "\" OR \"\"=\"",
                                            "a\\",
                                            "\xff\xfe'; DROP TABLE sentinel; --"};
  DBEngine engine;
  // Name and column go straight to the engine, not through a CREATE TABLE statement of the query
  // language.
  engine.createTable(Relation(table, {Attribute(column, "VARCHAR(64)", false)}));
  reldb::query::Session session(engine);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& value : kValues) rows.push_back({value});
  ASSERT_EQ(session.insertRows(table, rows).kind, reldb::query::Outcome::Kind::Changed);
  ASSERT_FALSE(server
                   ->run("CREATE TABLE " + reldb::quotedIdentifier(table) + " (" +
                             reldb::quotedIdentifier(column) + " text)",
                         {})
                   .error);
  // The last value is not UTF-8: the server refuses it as a parameter, and the row as well.
  for (std::size_t i = 0; i + 1 < kValues.size(); ++i) {
    ASSERT_FALSE(
        server->run("INSERT INTO " + reldb::quotedIdentifier(table) + " VALUES ($1)", {kValues[i]})
            .error);
  }
  // The scan node keeps a pointer to this relation, so it must outlive the plans built in the
  // loop.
  const Relation& stored = *engine.getTableFromName(table);
  for (const std::string& value : kValues) {
    // The plan is built by hand as a Select over a Scan, with no query text to parse. Predicate
    // fields not set here keep their defaults; the checks below expect the one row whose column
    // equals value.
    reldb::plan::Node scan;
    scan.kind = reldb::plan::Node::Kind::Scan;
    scan.table = &stored;
    scan.name = table;
    scan.columns = reldb::query::detail::columnsOf(stored);
    reldb::plan::Node select;
    select.kind = reldb::plan::Node::Kind::Select;
    select.columns = scan.columns;
    select.predicate.left.kind = reldb::plan::Scalar::Kind::Column;
    select.predicate.left.type = reldb::plan::ScalarType::Text;
    select.predicate.right.kind = reldb::plan::Scalar::Kind::Text;
    select.predicate.right.type = reldb::plan::ScalarType::Text;
    select.predicate.right.text = value;
    select.inputs.push_back(scan);
    const reldb::SqlQuery sql = reldb::toSql(select);
    const Result remote = server->run(sql.text, sql.parameters);
    // The server must refuse the last value, as it is not valid UTF-8, so an error is the expected
    // outcome for it.
    if (value == kValues.back()) {
      EXPECT_TRUE(remote.error) << shown(remote);
    } else {
      ASSERT_FALSE(remote.error) << *remote.error;
      // The column name has to come back byte for byte, which shows that quoting changed only how
      // it was written in the SQL.
      EXPECT_EQ(remote.names, std::vector<std::string>{column});
      ASSERT_EQ(remote.rows.size(), 1u) << value << "\n" << shown(remote);
      EXPECT_EQ(remote.rows[0][0], value);
    }
    // Checked after each value: a DROP that ran would make this query fail, and a DELETE would
    // leave no row.
    const Result sentinel = server->run("SELECT v FROM sentinel", {});
    ASSERT_FALSE(sentinel.error) << value << ": " << *sentinel.error;
    EXPECT_EQ(sentinel.rows.size(), 1u) << value;
  }
}

}  // namespace
