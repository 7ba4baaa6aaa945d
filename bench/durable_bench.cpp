// Durable databases against SQLite on the same file system, in the same run:
//
//   build/bench/bench/reldb_durable_bench [DIR] [SCALE] [CASE] [SIDE] [ROUNDS]
//
// DIR (default: the temporary directory) holds both databases; SCALE (default 1) divides the
// row counts, for a quick look; CASE (single, batch or open) runs that case alone and SIDE
// (reldb or sqlite) that side alone, for a profiler; the side left out reads as 0. ROUNDS
// (default 3) runs each case that many times, the two sides taking turns, and reports the best
// time of each: the speed of a shared machine drifts by more than the gap measured. Every case
// runs statements as text: reldb through the session of a database directory, SQLite through
// sqlite3_exec in WAL mode with synchronous=FULL, on a table (k INTEGER key, v VARCHAR(20)) that
// starts empty.
//
//   single  10^4 INSERTs, each its own durable transaction
//   batch   10^6 INSERTs inside one BEGIN ... COMMIT
//   open    opening a database of 10^6 rows in its images and 10^5 INSERTs in its log, against
//           SQLite running the same 1.1 * 10^6 INSERTs from text in one transaction
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/DBEngine.h"
#include "query/Database.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string insert(long k) {
  return "INSERT INTO t VALUES ( " + std::to_string(k) + " , \"value " + std::to_string(k) +
         "\" ) ;";
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "durable_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

struct Reldb {
  DBEngine engine;
  std::unique_ptr<reldb::query::Database> database;
  explicit Reldb(const std::filesystem::path& directory) {
    reldb::query::DatabaseOptions options;
    options.directory = directory;
    std::string error;
    database = reldb::query::Database::open(engine, options, error);
    check(database != nullptr, error);
  }
  void run(const std::string& statement) {
    check(database->session().execute(statement).kind != reldb::query::Outcome::Kind::Failed,
          statement);
  }
};

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::filesystem::path& file) {
    check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite3_open");
    run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
  }
  ~Sqlite() { sqlite3_close(db); }
  void run(const std::string& sql) {
    check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql);
  }
};

constexpr char kCreate[] = "CREATE TABLE t ( k INTEGER , v VARCHAR(20) ) PRIMARY KEY ( k ) ;";
constexpr char kSqlCreate[] = "CREATE TABLE t ( k INTEGER PRIMARY KEY , v TEXT )";

// A side left out reads as 0 s, and its rate and the ratio as 0.
void report(const char* name, long statements, double ours, double theirs) {
  const auto rate = [&](double time) { return time > 0 ? statements / time : 0.0; };
  std::printf("%-7s %9ld statements  reldb %8.3f s (%9.0f/s)  sqlite %8.3f s (%9.0f/s)  %5.2fx\n",
              name, statements, ours, rate(ours), theirs, rate(theirs),
              ours > 0 && theirs > 0 ? theirs / ours : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path root =
      std::filesystem::path(argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string()) /
      "reldb-durable-bench";
  const long scale = argc > 2 ? std::atol(argv[2]) : 1;
  const std::string only = argc > 3 ? argv[3] : "";
  const std::string side = argc > 4 ? argv[4] : "";
  const long rounds = std::max(1L, argc > 5 ? std::atol(argv[5]) : 3L);
  const auto runs = [&](const char* name) { return only.empty() || only == name; };
  const bool ourSide = side.empty() || side == "reldb";
  const bool theirSide = side.empty() || side == "sqlite";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  // Runs each side's turn rounds times, each in a fresh directory, and reports the best times.
  const auto compare = [&](const char* name, long statements,
                           const std::function<double(const std::filesystem::path&)>& ours,
                           const std::function<double(const std::filesystem::path&)>& theirs) {
    double best[2] = {0, 0};
    for (long round = 0; round < rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        if (!(turn == 0 ? ourSide : theirSide)) continue;
        const std::filesystem::path directory = root / name;
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        const double time = (turn == 0 ? ours : theirs)(directory);
        if (round == 0 || time < best[turn]) best[turn] = time;
        std::filesystem::remove_all(directory);
      }
    }
    report(name, statements, best[0], best[1]);
  };

  if (runs("single")) {
    const long n = 10'000 / scale;
    compare(
        "single", n,
        [&](const std::filesystem::path& directory) {
          Reldb ours(directory / "db");
          ours.run(kCreate);
          return seconds([&] {
            for (long k = 0; k < n; ++k) ours.run(insert(k));
          });
        },
        [&](const std::filesystem::path& directory) {
          Sqlite theirs(directory / "db.sqlite");
          theirs.run(kSqlCreate);
          return seconds([&] {
            for (long k = 0; k < n; ++k) theirs.run(insert(k));
          });
        });
  }
  if (runs("batch")) {
    const long n = 1'000'000 / scale;
    compare(
        "batch", n,
        [&](const std::filesystem::path& directory) {
          Reldb ours(directory / "db");
          ours.run(kCreate);
          return seconds([&] {
            ours.run("BEGIN ;");
            for (long k = 0; k < n; ++k) ours.run(insert(k));
            ours.run("COMMIT ;");
          });
        },
        [&](const std::filesystem::path& directory) {
          Sqlite theirs(directory / "db.sqlite");
          theirs.run(kSqlCreate);
          return seconds([&] {
            theirs.run("BEGIN");
            for (long k = 0; k < n; ++k) theirs.run(insert(k));
            theirs.run("COMMIT");
          });
        });
  }
  if (runs("open")) {
    const long rows = 1'000'000 / scale;
    const long logged = 100'000 / scale;
    compare(
        "open", rows + logged,
        [&](const std::filesystem::path& directory) {
          {
            Reldb ours(directory / "db");
            ours.run(kCreate);
            ours.run("BEGIN ;");
            for (long k = 0; k < rows; ++k) ours.run(insert(k));
            ours.run("COMMIT ;");
            check(!ours.database->checkpoint(), "checkpoint");
            for (long k = rows; k < rows + logged; ++k) ours.run(insert(k));
          }
          std::size_t opened = 0;
          const double time = seconds([&] {
            Reldb ours(directory / "db");
            opened = static_cast<std::size_t>(ours.engine.tables().front().rowCount());
          });
          check(opened == static_cast<std::size_t>(rows + logged), "the open lost rows");
          return time;
        },
        [&](const std::filesystem::path& directory) {
          Sqlite theirs(directory / "db.sqlite");
          theirs.run(kSqlCreate);
          return seconds([&] {
            theirs.run("BEGIN");
            for (long k = 0; k < rows + logged; ++k) theirs.run(insert(k));
            theirs.run("COMMIT");
          });
        });
  }
  std::filesystem::remove_all(root);
  return 0;
}
