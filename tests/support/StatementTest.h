#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "query/Session.h"
#include "storage/Relation.h"
#include "tests/support/TempDir.h"

// A session over tables a script makes, and what its statements give, as text.
namespace testing_support {

// "name:type" per column, then one line per row, cells joined by '|', NULL as NULL.
inline std::string renderedWithNulls(const Relation& table) {
  std::string text;
  for (const Attribute& column : table.columns()) {
    text += column.getName() + ":" + column.getType() + " ";
  }
  for (int row = 0; row < table.rowCount(); ++row) {
    text += "\n";
    for (std::size_t c = 0; c < table.columns().size(); ++c) {
      const Attribute& column = table.columns()[c];
      text += (c ? "|" : "");
      text += column.isNull(row) ? "NULL" : column[row];
    }
  }
  return text;
}

class StatementTest : public ::testing::Test {
 protected:
  explicit StatementTest(std::string_view script)
      : session(engine, reldb::query::SessionOptions{directory.path()}) {
    for (const reldb::query::Outcome& outcome : session.run(script)) {
      EXPECT_NE(outcome.kind, reldb::query::Outcome::Kind::Failed) << outcome.error.message;
    }
  }

  // The rows a statement shows, the text EXPLAIN prints, "done", or "error L:C: message".
  std::string run(const std::string& statement) {
    using Kind = reldb::query::Outcome::Kind;
    const reldb::query::Outcome outcome = session.execute(statement);
    if (outcome.kind == Kind::Failed) {
      return "error " + std::to_string(outcome.error.where.line) + ":" +
             std::to_string(outcome.error.where.column) + ": " + outcome.error.message;
    }
    if (outcome.kind == Kind::Rows) return renderedWithNulls(outcome.table());
    if (outcome.kind == Kind::Text) return outcome.text;
    return "done";
  }

  // Each statement's result; an expected "error ..." is the start of the error.
  void expectAll(const std::vector<std::pair<const char*, const char*>>& cases) {
    for (const auto& [statement, expected] : cases) {
      const std::string got = run(statement);
      if (std::string_view(expected).starts_with("error")) {
        EXPECT_TRUE(got.starts_with(expected)) << statement << "\n got: " << got;
      } else {
        EXPECT_EQ(got, expected) << statement;
      }
    }
  }

  ScopedTempDir directory;
  DBEngine engine;
  reldb::query::Session session;
};

}  // namespace testing_support
