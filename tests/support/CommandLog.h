#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/DBEngine.h"
#include "query/Database.h"
#include "tests/support/TempDir.h"

namespace testing_support {

// Runs script in memory in engine with a command log, as the console's --log keeps it: the
// outcomes, and the log's text, one line end after each record.
inline std::pair<std::vector<reldb::query::Outcome>, std::string> runLogged(
    DBEngine& engine, std::string_view script, reldb::query::Location start = {},
    bool keepGoing = false) {
  ScopedTempDir dir;
  reldb::query::DatabaseOptions options;
  options.commandLog = dir.path() / "log";
  std::string error;
  std::vector<reldb::query::Outcome> outcomes;
  {
    const auto database = reldb::query::Database::open(engine, options, error);
    if (!database) return {outcomes, "cannot open: " + error};
    outcomes = database->session().run(script, start, keepGoing);
  }
  return {std::move(outcomes), readFile(options.commandLog)};
}

}  // namespace testing_support
