// Runs statements of the query language through a session and displays what SHOW gives.
#include <cstdio>

#include "engine/DBEngine.h"
#include "query/Session.h"

// One run takes a script of four statements, and every outcome is checked for failure before a
// table is read from the last.
int main() {
  DBEngine engine;
  reldb::query::Session session(engine);
  const auto outcomes = session.run(
      "CREATE TABLE Café ( plat VARCHAR(20) , prix INTEGER ) ;\n"
      "INSERT INTO Café VALUES ( Crêpe , 4 ) ;\n"
      "INSERT INTO Café VALUES ( \"Croque monsieur\" , 7 ) ;\n"
      "SHOW SELECT ( prix > 5 ) Café ;\n");
  for (const auto& outcome : outcomes) {
    if (outcome.kind == reldb::query::Outcome::Kind::Failed) {
      std::fprintf(stderr, "%d:%d: %s\n", outcome.error.where.line, outcome.error.where.column,
                   outcome.error.message.c_str());
      return 1;
    }
  }
  // SHOW ends the script, so the last outcome is the one with its table; of prix 4 and 7, only 7
  // passes.
  outcomes.back().table().display();
  return 0;
}
