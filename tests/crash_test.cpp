// Kills the console with SIGKILL at random moments while it changes a database, reopens the
// database and compares it with a model run in memory. RELDB_CRASH_KILLS and
// RELDB_CRASH_SEED choose a longer run from the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "query/Database.h"
#include "query/TableFile.h"
#include "tests/support/CatalogText.h"
#include "tests/support/TempDir.h"

using reldb::query::Database;
using reldb::query::DatabaseOptions;
using reldb::query::Outcome;
using testing_support::catalogText;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

namespace {

struct Step {
  explicit Step(std::string text, bool acknowledges = false)
      : text(std::move(text)), acknowledges(acknowledges) {}
  std::string text;                                // a statement, or a console command line
  bool acknowledges = false;                       // prints its count line once it is kept
  std::vector<std::vector<std::string>> imported;  // .import: the file's rows
};

// The table file that OPEN o reads; CLOSE o writes it again, so each run starts from it.
constexpr char kTableFile[] =
    "CREATE TABLE o ( n INTEGER ) ;\n"
    "INSERT INTO o VALUES FROM ( \"-1\" ) ;\n"
    "INSERT INTO o VALUES FROM ( \"-2\" ) ;\n"
    "-- 2 rows\n";

// A seeded script of changing statements, with transactions, imports, checkpoints, and OPEN and
// CLOSE of a table file in the data directory.
std::vector<Step> script(std::mt19937& random, int steps) {
  std::vector<Step> out = {Step("CREATE TABLE t ( k INTEGER , v INTEGER ) PRIMARY KEY ( k ) ;")};
  int next = 0;
  const auto key = [&] {
    return std::to_string(std::uniform_int_distribution<int>(0, next)(random));
  };
  while (static_cast<int>(out.size()) < steps) {
    switch (std::uniform_int_distribution<int>(0, 12)(random)) {
      case 0:
      case 1:
      case 2:
        out.emplace_back("INSERT INTO t VALUES ( " + std::to_string(next++) + " , 0 ) ;", true);
        break;
      case 3:
        out.emplace_back("UPDATE t SET v = v + 1 WHERE k <= " + key() + " ;", true);
        break;
      case 4:
        out.emplace_back("DELETE FROM t WHERE k == " + key() + " ;", true);
        break;
      case 5:
        out.emplace_back("BEGIN ;");
        out.emplace_back("INSERT INTO t VALUES ( " + std::to_string(next++) + " , 1 ) ;", true);
        out.emplace_back("UPDATE t SET v = v * 2 WHERE k >= " + key() + " ;", true);
        out.emplace_back(std::uniform_int_distribution<int>(0, 3)(random) ? "COMMIT ;"
                                                                          : "ROLLBACK ;");
        break;
      case 6: {
        Step step(".import rows" + std::to_string(out.size()) + ".csv t", true);
        for (int row = 0; row < 3; ++row) step.imported.push_back({std::to_string(next++), "7"});
        out.push_back(std::move(step));
        break;
      }
      case 7:
        out.emplace_back("s <- SELECT ( v > 0 ) t ;");
        out.emplace_back("DROP TABLE s ;");
        break;
      case 8:
        out.emplace_back(".checkpoint");
        break;
      case 9:
        out.emplace_back("OPEN o ;", true);  // fails while o is open
        break;
      case 10:
        out.emplace_back("CLOSE o ;", true);  // fails while o is closed
        break;
      case 11:
        out.emplace_back("INSERT INTO o VALUES ( " + std::to_string(next++) + " ) ;", true);
        break;
      default:
        out.emplace_back("INSERT INTO t VALUES ( 0 , 0 ) ;", true);  // fails but once
    }
  }
  return out;
}

// What a reopened database may hold after the console acknowledged steps up to each point:
// durable[i] is the database's state once step i has run. A step that fails prints no count,
// so its acknowledges is cleared.
std::vector<std::string> modelStates(std::vector<Step>& steps) {
  DBEngine engine;
  std::string error;
  auto database = Database::open(engine, {}, error);
  std::vector<std::string> durable;
  std::string committed = catalogText(engine);
  for (Step& step : steps) {
    Outcome outcome;
    if (!step.imported.empty()) {
      outcome = database->session().insertRows("t", step.imported);
    } else if (step.text[0] != '.') {
      outcome = database->session().execute(step.text);
    }
    if (outcome.kind == Outcome::Kind::Failed) step.acknowledges = false;
    if (!database->inTransaction()) committed = catalogText(engine);
    durable.push_back(committed);
  }
  return durable;
}

DatabaseOptions inDirectory() {
  DatabaseOptions options;
  options.directory = "db";
  return options;
}

pid_t start(const std::string& scriptFile, int& out) {
  int pipes[2];
  if (::pipe(pipes) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipes[1], STDOUT_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY);  // the failing INSERTs' errors
    ::dup2(quiet, STDERR_FILENO);
    ::close(pipes[0]);
    ::close(pipes[1]);
    ::execl(RELDB_CONSOLE, RELDB_CONSOLE, "--db", "db", "--counts", "--keep-going",
            scriptFile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipes[1]);
  out = pipes[0];
  return pid;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

int environment(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : otherwise;
}

TEST(Crash, AKilledConsoleLosesNoAcknowledgedStatementAndHalvesNone) {
  const int kills = environment("RELDB_CRASH_KILLS", 30);
  const unsigned seed = static_cast<unsigned>(environment("RELDB_CRASH_SEED", 15));
  std::mt19937 random(seed);
  ScopedTempDir dir;
  std::vector<Step> steps = script(random, 1500);
  std::string text;
  for (const Step& step : steps) {
    text += step.text + "\n";
    if (!step.imported.empty()) {
      std::string csv = "k,v\n";
      for (const auto& row : step.imported) csv += row[0] + "," + row[1] + "\n";
      writeFile(step.text.substr(8, step.text.find(' ', 8) - 8), csv);
    }
  }
  writeFile("script.rql", text);
  writeFile("o.db", kTableFile);
  const std::vector<std::string> durable = modelStates(steps);
  ASSERT_NE(durable.back(), durable[steps.size() / 2]);
  const auto opens = std::count_if(steps.begin(), steps.end(), [](const Step& step) {
    return step.acknowledges && step.text.starts_with("OPEN");
  });
  const auto closes = std::count_if(steps.begin(), steps.end(), [](const Step& step) {
    return step.acknowledges && step.text.starts_with("CLOSE");
  });
  ASSERT_GT(opens, 10);
  ASSERT_GT(closes, 10);
  std::vector<std::size_t> acknowledging;  // the steps that print, in order
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].acknowledges) acknowledging.push_back(i);
  }

  // One whole run, which also says how long a run takes.
  const auto began = std::chrono::steady_clock::now();
  writeFile("o.db", kTableFile);
  int out = -1;
  pid_t pid = start("script.rql", out);
  ASSERT_GT(pid, 0);
  readAll(out);
  ::waitpid(pid, nullptr, 0);
  const auto whole = std::chrono::steady_clock::now() - began;
  {
    DBEngine engine;
    std::string error;
    auto database = Database::open(engine, inDirectory(), error);
    ASSERT_TRUE(database) << error;
    ASSERT_EQ(catalogText(engine), durable.back());
  }

  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  int midway = 0;      // kills that came after some acknowledgement and before the last
  int inFileStep = 0;  // kills before an OPEN or CLOSE said it was done
  for (int kill = 0; kill < kills; ++kill) {
    std::filesystem::remove_all("db");
    writeFile("o.db", kTableFile);
    pid = start("script.rql", out);
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, span)(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string printed = readAll(out);
    const auto lines = static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n'));
    ASSERT_LE(lines, acknowledging.size());
    midway += lines > 0 && lines < acknowledging.size();
    if (lines < acknowledging.size()) {
      const std::string& pending = steps[acknowledging[lines]].text;
      inFileStep += pending.starts_with("OPEN") || pending.starts_with("CLOSE");
    }
    // Every step up to the last acknowledged one is kept; the steps after it, up to the next
    // one that would have said so, may be kept too.
    const std::size_t first = lines == 0 ? 0 : acknowledging[lines - 1];
    const std::size_t last = lines < acknowledging.size() ? acknowledging[lines] : steps.size() - 1;
    DBEngine engine;
    std::string error;
    auto database = Database::open(engine, inDirectory(), error);
    if (!std::filesystem::exists("db")) continue;  // killed before it made the directory
    ASSERT_TRUE(database) << "seed " << seed << ", kill " << kill << ": " << error;
    const std::string state = catalogText(engine);
    bool found = lines == 0 && state.empty();
    for (std::size_t i = first; i <= last && !found; ++i) found = durable[i] == state;
    EXPECT_TRUE(found) << "seed " << seed << ", kill " << kill << ", " << lines
                       << " acknowledged; steps " << first << " to " << last;
  }
  EXPECT_GE(midway, kills / 4) << "the kills must land while the console works";
  std::printf("seed %u: %d kills over %zu steps, %d midway, %d before an OPEN or CLOSE said so\n",
              seed, kills, steps.size(), midway, inFileStep);
}

}  // namespace
