// Durable databases against SQLite on the same file system, in the same run:
//
//   build/bench/bench/reldb_durable_bench [DIR] [SCALE] [CASE]
//
// DIR (default: the temporary directory) holds both databases; SCALE (default 1) divides the
// row counts, for a quick look; CASE (single, batch or open) runs that case alone, for a
// profiler. Every case runs statements as text: reldb through the session
// of a database directory, SQLite through sqlite3_exec in WAL mode with synchronous=FULL, on a
// table (k INTEGER key, v VARCHAR(20)) that starts empty.
//
//   single  10^4 INSERTs, each its own durable transaction
//   batch   10^6 INSERTs inside one BEGIN ... COMMIT
//   open    opening a database of 10^6 rows in its images and 10^5 INSERTs in its log, against
//           SQLite running the same 1.1 * 10^6 INSERTs from text in one transaction
#include <sqlite3.h>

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

void report(const char* name, long statements, double ours, double theirs) {
  std::printf("%-7s %9ld statements  reldb %8.3f s (%9.0f/s)  sqlite %8.3f s (%9.0f/s)  %5.2fx\n",
              name, statements, ours, statements / ours, theirs, statements / theirs,
              theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path root =
      std::filesystem::path(argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string()) /
      "reldb-durable-bench";
  const long scale = argc > 2 ? std::atol(argv[2]) : 1;
  const std::string only = argc > 3 ? argv[3] : "";
  const auto runs = [&](const char* name) { return only.empty() || only == name; };
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);

  if (runs("single")) {
    const long n = 10'000 / scale;
    Reldb ours(root / "single");
    ours.run(kCreate);
    const double a = seconds([&] {
      for (long k = 0; k < n; ++k) ours.run(insert(k));
    });
    Sqlite theirs(root / "single.sqlite");
    theirs.run(kSqlCreate);
    const double b = seconds([&] {
      for (long k = 0; k < n; ++k) theirs.run(insert(k));
    });
    report("single", n, a, b);
  }
  if (runs("batch")) {
    const long n = 1'000'000 / scale;
    Reldb ours(root / "batch");
    ours.run(kCreate);
    const double a = seconds([&] {
      ours.run("BEGIN ;");
      for (long k = 0; k < n; ++k) ours.run(insert(k));
      ours.run("COMMIT ;");
    });
    Sqlite theirs(root / "batch.sqlite");
    theirs.run(kSqlCreate);
    const double b = seconds([&] {
      theirs.run("BEGIN");
      for (long k = 0; k < n; ++k) theirs.run(insert(k));
      theirs.run("COMMIT");
    });
    report("batch", n, a, b);
  }
  if (runs("open")) {
    const long rows = 1'000'000 / scale;
    const long logged = 100'000 / scale;
    {
      Reldb ours(root / "open");
      ours.run(kCreate);
      ours.run("BEGIN ;");
      for (long k = 0; k < rows; ++k) ours.run(insert(k));
      ours.run("COMMIT ;");
      check(!ours.database->checkpoint(), "checkpoint");
      for (long k = rows; k < rows + logged; ++k) ours.run(insert(k));
    }
    std::size_t opened = 0;
    const double a = seconds([&] {
      Reldb ours(root / "open");
      opened = static_cast<std::size_t>(ours.engine.tables().front().rowCount());
    });
    check(opened == static_cast<std::size_t>(rows + logged), "the open lost rows");
    Sqlite theirs(root / "open.sqlite");
    theirs.run(kSqlCreate);
    const double b = seconds([&] {
      theirs.run("BEGIN");
      for (long k = 0; k < rows + logged; ++k) theirs.run(insert(k));
      theirs.run("COMMIT");
    });
    report("open", rows + logged, a, b);
  }
  std::filesystem::remove_all(root);
  return 0;
}
