// Whole statements through Session::execute (the result built, not printed) at the session's
// default threads and at one, beside DuckDB's `CREATE TABLE r AS SELECT ...` at its default
// threads and at one, on the same rows. Medians of interleaved runs, in milliseconds.
//
// DuckDB's C library is loaded at run time from RELDB_DUCKDB (the path of libduckdb.so, as the
// npm package @duckdb/node-bindings-linux-x64 ships it); without it only reldb's figures are
// printed. Usage: reldb_duckdb_bench [ROWS [RUNS [ONLY]]] (default 1000000 rows, 7 runs); ONLY
// keeps the statements whose names contain it. RELDB_BENCH_SWEEP=1,2,4,8 also times reldb's
// chosen statements and the memory floors at each listed thread count.
//
// DuckDB runs in a process of its own, forked before reldb starts a thread, and the two take
// turns: neither engine's threads, allocator or memory share a process with the other's.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/DBEngine.h"
#include "engine/Parallel.h"
#include "query/Session.h"

namespace {

using reldb::query::Outcome;
using reldb::query::Session;

// The few declarations of DuckDB's C interface used here.
struct DuckHandle {
  void* internal = nullptr;
};
using DuckDatabase = DuckHandle*;
using DuckConnection = DuckHandle*;
using DuckAppender = DuckHandle*;
struct DuckResult {
  std::uint64_t columnCount;
  std::uint64_t rowCount;
  std::uint64_t rowsChanged;
  void* columns;
  char* errorMessage;
  void* internal;
};

struct Duck {
  int (*open)(const char*, DuckDatabase*) = nullptr;
  int (*connect)(DuckDatabase, DuckConnection*) = nullptr;
  int (*query)(DuckConnection, const char*, DuckResult*) = nullptr;
  void (*destroyResult)(DuckResult*) = nullptr;
  const char* (*resultError)(DuckResult*) = nullptr;
  std::int64_t (*valueInt64)(DuckResult*, std::uint64_t, std::uint64_t) = nullptr;
  int (*appenderCreate)(DuckConnection, const char*, const char*, DuckAppender*) = nullptr;
  int (*appendVarchar)(DuckAppender, const char*) = nullptr;
  int (*appendInt64)(DuckAppender, std::int64_t) = nullptr;
  int (*endRow)(DuckAppender) = nullptr;
  int (*appenderDestroy)(DuckAppender*) = nullptr;
  DuckDatabase database = nullptr;
  DuckConnection connection = nullptr;

  template <typename F>
  static bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
  }

  bool load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    return bind(library, "duckdb_open", open) && bind(library, "duckdb_connect", connect) &&
           bind(library, "duckdb_query", query) &&
           bind(library, "duckdb_destroy_result", destroyResult) &&
           bind(library, "duckdb_result_error", resultError) &&
           bind(library, "duckdb_value_int64", valueInt64) &&
           bind(library, "duckdb_appender_create", appenderCreate) &&
           bind(library, "duckdb_append_varchar", appendVarchar) &&
           bind(library, "duckdb_append_int64", appendInt64) &&
           bind(library, "duckdb_appender_end_row", endRow) &&
           bind(library, "duckdb_appender_destroy", appenderDestroy) &&
           open(nullptr, &database) == 0 && connect(database, &connection) == 0;
  }

  // Runs sql; the count of its first cell when counted.
  std::int64_t run(const std::string& sql, bool counted = false) {
    DuckResult result{};
    if (query(connection, sql.c_str(), &result) != 0) {
      std::fprintf(stderr, "duckdb: %s: %s\n", sql.c_str(), resultError(&result));
      std::exit(1);
    }
    const std::int64_t count = counted ? valueInt64(&result, 0, 0) : 0;
    destroyResult(&result);
    return count;
  }
};

// A table's rows as texts, for both systems; column types say which are INTEGER.
struct Table {
  std::string name;
  std::vector<std::string> columns;
  std::vector<bool> integer;
  std::vector<std::vector<std::string>> rows;
};

std::string create(const Table& table, bool duck) {
  std::string text = "CREATE TABLE " + table.name + " (";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    text += (c ? " , " : " ") + table.columns[c] +
            (table.integer[c] ? " INTEGER"
             : duck           ? " VARCHAR"
                              : " VARCHAR(16)");
  }
  return text + " )" + (duck ? "" : " ;");
}

void loadInto(Session& session, const Table& table) {
  session.execute(create(table, false));
  if (session.insertRows(table.name, table.rows).kind != Outcome::Kind::Changed) {
    std::fprintf(stderr, "reldb: loading %s failed\n", table.name.c_str());
    std::exit(1);
  }
}

void loadInto(Duck& duck, const Table& table) {
  duck.run(create(table, true));
  DuckAppender appender = nullptr;
  duck.appenderCreate(duck.connection, nullptr, table.name.c_str(), &appender);
  for (const auto& row : table.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (table.integer[c]) {
        duck.appendInt64(appender, std::stoll(row[c]));
      } else {
        duck.appendVarchar(appender, row[c].c_str());
      }
    }
    duck.endRow(appender);
  }
  duck.appenderDestroy(&appender);
}

std::string word(std::mt19937_64& random) {
  std::string text;
  const std::size_t length = 6 + random() % 10;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
  return text;
}

struct Case {
  const char* name;
  std::string ours;
  std::string theirs;
};

double milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds to a tenth, and below one to a thousandth: a statement over a few rows takes
// microseconds.
std::string figure(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, milliseconds < 1 ? "%.3f" : "%.1f", milliseconds);
  return text;
}

std::vector<Case> cases() {
  return {
      {"select text 1%", "SHOW SELECT ( c0 == \"needle\" ) T ;",
       "SELECT * FROM T WHERE c0 = 'needle'"},
      {"select INTEGER 1%", "SHOW SELECT ( v < 10000 ) T ;", "SELECT * FROM T WHERE v < 10000"},
      // A statement's own cost, beside its rows': the same selections over T's first 10 rows.
      {"select text, 10 rows", "SHOW SELECT ( c0 == \"needle\" ) F ;",
       "SELECT * FROM F WHERE c0 = 'needle'"},
      {"select INTEGER, 10 rows", "SHOW SELECT ( v < 10000 ) F ;",
       "SELECT * FROM F WHERE v < 10000"},
      {"union 50%", "SHOW A UNION B ;", "SELECT * FROM A UNION SELECT * FROM B"},
      {"minus 50%", "SHOW A MINUS B ;", "SELECT * FROM A EXCEPT SELECT * FROM B"},
      {"intersect 50%", "SHOW A INTERSECT B ;", "SELECT * FROM A INTERSECT SELECT * FROM B"},
      {"distinct, half repeated", "SHOW DISTINCT D ;", "SELECT DISTINCT * FROM D"},
      {"join INTEGER key", "SHOW JA JOIN JB ;", "SELECT JA.k, a, b FROM JA JOIN JB ON JA.k = JB.k"},
      {"left join INTEGER key, half matched", "SHOW JA LEFT JOIN JH ;",
       "SELECT JA.k, a, h FROM JA LEFT JOIN JH ON JA.k = JH.k"},
      {"semijoin INTEGER key, half matched", "SHOW JA SEMIJOIN JH ;",
       "SELECT * FROM JA WHERE EXISTS (SELECT 1 FROM JH WHERE JH.k = JA.k)"},
      {"group 1000 text keys",
       "SHOW GROUP ( g ) ( COUNT ( * ) AS n , SUM ( v ) AS s , AVG ( v ) AS m ) T ;",
       "SELECT g, COUNT(*) AS n, SUM(v) AS s, AVG(v) AS m FROM T GROUP BY g"},
      {"group text, nearly every key distinct", "SHOW GROUP ( c0 ) ( COUNT ( * ) AS n ) T ;",
       "SELECT c0, COUNT(*) AS n FROM T GROUP BY c0"},
      {"sort INTEGER", "SHOW SORT ( v ) T ;", "SELECT * FROM T ORDER BY v"},
      {"sort text", "SHOW SORT ( c0 ) T ;", "SELECT * FROM T ORDER BY c0"},
      {"limit 10 over sort", "SHOW LIMIT ( 10 ) SORT ( v ) T ;",
       "SELECT * FROM T ORDER BY v LIMIT 10"},
      // Division as counting: the divisor's values met per group against all of them, which
      // gives the same rows as the division for a divisor that is not empty.
      {"divide, 100 divisor rows", "SHOW Q DIVIDE QD ;",
       "SELECT x FROM Q WHERE y IN (SELECT y FROM QD) GROUP BY x "
       "HAVING COUNT(DISTINCT y) = (SELECT COUNT(DISTINCT y) FROM QD)"},
      {"divide, text groups, 4 divisor rows", "SHOW S DIVIDE SD ;",
       "SELECT x FROM S WHERE y IN (SELECT y FROM SD) GROUP BY x "
       "HAVING COUNT(DISTINCT y) = (SELECT COUNT(DISTINCT y) FROM SD)"},
  };
}

bool readWhole(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, at, size);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeWhole(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// DuckDB in a child process: it loads the library and the tables, then times one case's
// statement at each request, at its default threads or at one.
class DuckProcess {
 public:
  struct Timing {
    double milliseconds;
    std::int64_t rows;
  };

  // False when the library or the tables cannot be loaded.
  bool start(const char* path, const std::vector<const Table*>& tables,
             const std::vector<Case>& cases) {
    int requests[2];
    int replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(path, tables, cases, requests[0], replies[1]);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    to_ = requests[1];
    from_ = replies[0];
    char ready = 0;
    return readWhole(from_, &ready, 1) && ready == 1;
  }

  Timing time(std::size_t index, bool one) {
    const Request request{static_cast<std::uint32_t>(index), one};
    Timing timing{};
    if (!writeWhole(to_, &request, sizeof request) || !readWhole(from_, &timing, sizeof timing)) {
      std::fprintf(stderr, "duckdb: its process ended\n");
      std::exit(1);
    }
    return timing;
  }

  ~DuckProcess() {
    if (pid_ <= 0) return;
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  struct Request {
    std::uint32_t index;
    bool one;
  };

  [[noreturn]] static void serve(const char* path, const std::vector<const Table*>& tables,
                                 const std::vector<Case>& cases, int in, int out) {
    Duck duck;
    const char ready = duck.load(path) ? 1 : 0;
    if (ready) {
      for (const Table* table : tables) loadInto(duck, *table);
    }
    if (!writeWhole(out, &ready, 1) || !ready) ::_exit(1);
    Request request{};
    while (readWhole(in, &request, sizeof request)) {
      duck.run(request.one ? "SET threads = 1" : "RESET threads");
      Timing timing{};
      timing.milliseconds =
          milliseconds([&] { duck.run("CREATE TABLE r AS " + cases[request.index].theirs); });
      timing.rows = duck.run("SELECT COUNT(*) FROM r", true);
      duck.run("DROP TABLE r");
      if (!writeWhole(out, &timing, sizeof timing)) break;
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// The memory floor beside the statements: bytes bytes copied from one buffer into another,
// both touched before, by chunks of 1 MiB side by side on workers' threads. Milliseconds.
double copyFloor(reldb::Workers& workers, std::size_t bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> from(bytes, 'x');
  std::vector<char> to(bytes, 'y');
  double taken = 0;
  workers.run([&] {
    taken = milliseconds([&] {
      reldb::parallel::forEach((bytes + kChunk - 1) / kChunk, [&](std::size_t chunk) {
        const std::size_t first = chunk * kChunk;
        std::memcpy(to.data() + first, from.data() + first, std::min(kChunk, bytes - first));
      });
    });
  });
  return taken;
}

// The floor of a scan: bytes bytes read, touched before, and summed a word at a time (a loop
// the compiler vectorizes) by chunks of 1 MiB side by side on workers' threads. Milliseconds.
double readFloor(reldb::Workers& workers, std::size_t bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::size_t words = bytes / 8;
  std::vector<std::uint64_t> from(words, 1);
  std::vector<std::uint64_t> sums((words * 8 + kChunk - 1) / kChunk, 0);
  double taken = 0;
  workers.run([&] {
    taken = milliseconds([&] {
      reldb::parallel::forEach(sums.size(), [&](std::size_t chunk) {
        const std::size_t first = chunk * (kChunk / 8);
        const std::size_t last = std::min(words, first + kChunk / 8);
        std::uint64_t sum = 0;
        for (std::size_t k = first; k < last; ++k) sum += from[k];
        sums[chunk] = sum;
      });
    });
  });
  if (std::accumulate(sums.begin(), sums.end(), std::uint64_t{0}) != words) std::exit(1);
  return taken;
}

// The thread counts of RELDB_BENCH_SWEEP ("1,2,4,8,15"), empty when it is not set.
std::vector<int> sweepCounts() {
  std::vector<int> counts;
  const char* text = std::getenv("RELDB_BENCH_SWEEP");
  for (const char* at = text; at && *at;) {
    char* end = nullptr;
    const long count = std::strtol(at, &end, 10);
    if (end == at) break;
    if (count > 0) counts.push_back(static_cast<int>(count));
    at = *end == ',' ? end + 1 : end;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string only = argc > 3 ? argv[3] : "";
  std::mt19937_64 random(20261225);
  Table t{"T", {"c0", "v", "g"}, {false, true, false}, {}};
  Table a{"A", {"c0", "c1"}, {false, false}, {}};
  Table b{"B", {"c0", "c1"}, {false, false}, {}};
  Table d{"D", {"c0", "c1"}, {false, false}, {}};
  Table ja{"JA", {"k", "a"}, {true, true}, {}};
  Table jb{"JB", {"k", "b"}, {true, true}, {}};
  // JB's rows of even key: half of JA's rows have a partner.
  Table jh{"JH", {"k", "h"}, {true, true}, {}};
  std::vector<std::int64_t> keys(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    keys[static_cast<std::size_t>(i)] = i;
    t.rows.push_back({random() % 100 == 0 ? "needle" : word(random),
                      std::to_string(random() % 1000000), "g" + std::to_string(random() % 1000)});
    a.rows.push_back({word(random), word(random)});
    // B: half of A's rows and as many new ones; D: A's first half twice.
    b.rows.push_back(i % 2 == 0 ? a.rows.back() : std::vector<std::string>{word(random), "b"});
  }
  for (int i = 0; i < rows; ++i) d.rows.push_back(a.rows[static_cast<std::size_t>(i / 2)]);
  Table few{"F", t.columns, t.integer, {}};
  few.rows.assign(t.rows.begin(), t.rows.begin() + std::min(rows, 10));
  std::shuffle(keys.begin(), keys.end(), random);
  for (int i = 0; i < rows; ++i) {
    ja.rows.push_back({std::to_string(i), std::to_string(random() % 1000)});
    jb.rows.push_back({std::to_string(keys[static_cast<std::size_t>(i)]), std::to_string(i)});
    if (keys[static_cast<std::size_t>(i)] % 2 == 0) jh.rows.push_back(jb.rows.back());
  }

  // Q: 100 rows for each x, shuffled, holding QD's 100 values of y, but every third x, which
  // holds 100 in place of 1; S the same with 4 rows for each x, a text.
  Table q{"Q", {"x", "y"}, {true, true}, {}};
  Table qd{"QD", {"y"}, {true}, {}};
  Table s{"S", {"x", "y"}, {false, true}, {}};
  Table sd{"SD", {"y"}, {true}, {}};
  for (const auto& [dividend, divisor, width] :
       {std::tuple<Table*, Table*, int>{&q, &qd, 100}, {&s, &sd, 4}}) {
    for (int i = 0; i < rows; ++i) {
      const int x = i / width;
      const int y = i % width;
      dividend->rows.push_back({(dividend->integer[0] ? "" : "x") + std::to_string(x),
                                std::to_string(x % 3 == 0 && y == 1 ? width : y)});
    }
    std::shuffle(dividend->rows.begin(), dividend->rows.end(), random);
    for (int y = 0; y < width; ++y) divisor->rows.push_back({std::to_string(y)});
  }

  const std::vector<const Table*> tables = {&t, &few, &a, &b, &d, &ja, &jb, &jh, &q, &qd, &s, &sd};
  const std::vector<Case> statements = cases();
  // Forked before the session starts its threads.
  DuckProcess duck;
  const char* path = std::getenv("RELDB_DUCKDB");
  const bool withDuck = path && duck.start(path, tables, statements);
  if (!withDuck) std::printf("DuckDB skipped: set RELDB_DUCKDB to the path of libduckdb.so\n");

  DBEngine engine;
  Session session(engine);
  const int cores = session.threads();
  for (const Table* table : tables) loadInto(session, *table);
  // A session keeps its threads from statement to statement: one session for each count.
  Session oneThread(engine, reldb::query::SessionOptions{.threads = 1});

  std::printf("%d rows, %d runs, %d cores; milliseconds (median)\n", rows, runs, cores);
  std::printf(
      "| statement | reldb, %d threads | reldb, 1 thread | DuckDB, default | DuckDB, 1 "
      "thread |\n|---|---|---|---|---|\n",
      cores);
  for (std::size_t index = 0; index < statements.size(); ++index) {
    const Case& c = statements[index];
    if (std::string(c.name).find(only) == std::string::npos) continue;
    std::vector<double> ours;
    std::vector<double> oursOne;
    std::vector<double> theirs;
    std::vector<double> theirsOne;
    std::int64_t ourRows = -1;
    std::int64_t theirRows = -1;
    for (int run = 0; run < runs; ++run) {
      for (const int threads : {0, 1}) {
        Session& runner = threads == 0 ? session : oneThread;
        Outcome outcome;
        (threads == 0 ? ours : oursOne).push_back(milliseconds([&] {
          outcome = runner.execute(c.ours);
        }));
        if (outcome.kind != Outcome::Kind::Rows) {
          std::fprintf(stderr, "reldb: %s: %s\n", c.ours.c_str(), outcome.error.message.c_str());
          return 1;
        }
        ourRows = outcome.table().rowCount();
      }
      if (!withDuck) continue;
      for (const bool one : {false, true}) {
        const DuckProcess::Timing timing = duck.time(index, one);
        (one ? theirsOne : theirs).push_back(timing.milliseconds);
        theirRows = timing.rows;
      }
    }
    if (withDuck && theirRows != ourRows) {
      std::fprintf(stderr, "%s: reldb gives %lld rows, DuckDB %lld\n", c.name,
                   static_cast<long long>(ourRows), static_cast<long long>(theirRows));
    }
    std::printf("| %s | %s | %s | %s | %s |\n", c.name, figure(median(ours)).c_str(),
                figure(median(oursOne)).c_str(), withDuck ? figure(median(theirs)).c_str() : "",
                withDuck ? figure(median(theirsOne)).c_str() : "");
  }
  // What the selections scan: T's text column (its bytes and 8-byte offsets) and its words.
  std::size_t textBytes = 0;
  for (const auto& row : t.rows) textBytes += row[0].size() + 8;
  struct Floor {
    const char* name;
    double (*run)(reldb::Workers&, std::size_t);
  };
  const std::vector<std::pair<const char*, std::size_t>> scanned = {
      {"c0", textBytes}, {"v", 8 * static_cast<std::size_t>(rows)}};
  const std::vector<Floor> floors = {{"read floor", readFloor}, {"copy floor", copyFloor}};
  // Shown with the selections too, whose floors they are.
  const bool selections = std::any_of(statements.begin(), statements.end(), [&](const Case& c) {
    const std::string name = c.name;
    return name.starts_with("select") && name.find(only) != std::string::npos;
  });
  const auto shown = [&](const Floor& floor) {
    return selections || std::string(floor.name).find(only) != std::string::npos;
  };
  reldb::Workers all;
  reldb::Workers one(1);
  for (const Floor& floor : floors) {
    if (!shown(floor)) continue;
    for (const auto& [name, bytes] : scanned) {
      std::vector<double> many;
      std::vector<double> single;
      for (int run = 0; run < runs; ++run) {
        many.push_back(floor.run(all, bytes));
        single.push_back(floor.run(one, bytes));
      }
      std::printf("| %s: T's %s, %.0f MB | %s | %s | | |\n", floor.name, name, bytes / 1e6,
                  figure(median(many)).c_str(), figure(median(single)).c_str());
    }
  }

  // RELDB_BENCH_SWEEP: the statements and floors again at each of its thread counts, the
  // counts taking turns in every run.
  const std::vector<int> counts = sweepCounts();
  if (counts.empty()) return 0;
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::unique_ptr<reldb::Workers>> workers;
  std::printf("\nmilliseconds (median) at each thread count\n| statement |");
  for (const int count : counts) {
    sessions.push_back(
        std::make_unique<Session>(engine, reldb::query::SessionOptions{.threads = count}));
    workers.push_back(std::make_unique<reldb::Workers>(count));
    std::printf(" %d |", count);
  }
  std::printf("\n|---|");
  for (std::size_t i = 0; i < counts.size(); ++i) std::printf("---|");
  std::printf("\n");
  const auto printRow = [&](const std::string& name,
                            const std::function<double(std::size_t)>& time) {
    std::vector<std::vector<double>> taken(counts.size());
    for (int run = 0; run < runs; ++run) {
      for (std::size_t i = 0; i < counts.size(); ++i) taken[i].push_back(time(i));
    }
    std::printf("| %s |", name.c_str());
    for (const std::vector<double>& times : taken)
      std::printf(" %s |", figure(median(times)).c_str());
    std::printf("\n");
  };
  for (const Case& c : statements) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    printRow(c.name,
             [&](std::size_t i) { return milliseconds([&] { sessions[i]->execute(c.ours); }); });
  }
  for (const Floor& floor : floors) {
    if (!shown(floor)) continue;
    for (const auto& [name, bytes] : scanned) {
      printRow(std::string(floor.name) + ": T's " + name,
               [&](std::size_t i) { return floor.run(*workers[i], bytes); });
    }
  }
  return 0;
}
