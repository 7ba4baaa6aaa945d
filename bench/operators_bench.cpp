// The storage and the operators against fixed yardsticks, in one run:
// - a plain table of std::vector<std::vector<std::string>> holding the same rows, and its deep
//   copy ("baseline copy"), the cost of a table kept as one string object per cell;
// - a memcpy of as many bytes as a table holds into freshly allocated memory, the floor for
//   copying a table;
// - SQLite in memory doing the same logical work through its C API.
// Beside them: the deep copy of a table, building one row by row, and the operators.
//
// Every case times one call by the steady clock (manual time): inputs are copied from a
// prepared table before the clock starts, so that moved-in inputs cost the operator nothing
// to receive, and results are destroyed after it stops, for SQLite by a DROP TABLE. What an
// operator frees of its own input (the column a projection leaves out, the cells a
// selection does not keep) is freed inside the call and so is timed.
//
// The counter peak_extra_MiB, from one more untimed call, is the most heap the call held
// at once beyond what was live when it started: for a deep copy, one table. DeepCopy also
// gives payload_MiB, the table's value bytes plus 8 bytes per cell, against which its
// memory is judged; Union gives the memory of its result and of one row index.
//
// By default the allocator keeps freed memory in the process (no trimming, no separate
// mappings for large blocks), as a long-running process reuses its heap. Otherwise every
// deep copy of a large table pays the kernel for fresh pages, which makes the floor far
// dearer and flatters every ratio; --cold_heap keeps the allocator's defaults to show that.

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/HeapCount.h"
#include "engine/Algebra.h"
#include "engine/DBEngine.h"
#include "engine/Execute.h"
#include "engine/RowIndex.h"

namespace {

constexpr char kNeedle[] = "needle-value";
constexpr const char* kColumnNames[] = {"c0", "c1", "c2"};
const std::vector<int> kSizes = {10'000, 100'000, 1'000'000};

// Values of 6 to 20 letters: up to 15 fit in a string's inline buffer, longer ones go to
// the heap, so both kinds of string are copied and freed.
std::string randomValue(std::mt19937_64& rng) {
  std::string value(6 + rng() % 15, 'a');
  for (char& c : value) c = static_cast<char>('a' + rng() % 26);
  return value;
}

using Rows = std::vector<std::vector<std::string>>;

struct Inputs {
  Rows firstRows;                // The baseline: first as plain rows of strings.
  Relation first{"t"};           // About 1% of its rows hold kNeedle in c0.
  Relation second{"u"};          // Half of its rows are rows of first, in shuffled order.
  std::size_t payloadBytes = 0;  // first's value bytes plus 8 bytes per cell
  std::unique_ptr<char[]> flat;  // as many bytes as first holds, for the memcpy
  std::size_t flatBytes = 0;
  sqlite3* db = nullptr;
};

Relation fromRows(const std::string& name, const Rows& rows) {
  std::vector<Attribute> columns;
  for (int c = 0; c < 3; ++c) {
    columns.emplace_back(kColumnNames[c], "VARCHAR(20)", c == 0);
    columns.back().reserve(static_cast<int>(rows.size()));
    for (const auto& row : rows) columns.back().addCell(row[static_cast<std::size_t>(c)]);
  }
  return Relation(name, std::move(columns));
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

void load(sqlite3* db, const char* name, const Relation& table) {
  exec(db, (std::string("CREATE TABLE ") + name + "(c0 TEXT, c1 TEXT, c2 TEXT)").c_str());
  sqlite3_stmt* insert = nullptr;
  const std::string sql = std::string("INSERT INTO ") + name + " VALUES (?, ?, ?)";
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), db, "prepare insert");
  exec(db, "BEGIN");
  for (int row = 0; row < table.rowCount(); ++row) {
    for (int c = 0; c < 3; ++c) {
      const std::string_view value =
          table.columns()[static_cast<std::size_t>(c)].cells()[static_cast<std::size_t>(row)];
      sqlite3_bind_text(insert, c + 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  exec(db, "COMMIT");
  sqlite3_finalize(insert);
}

// Built once per size and shared by every case of that size.
const Inputs& inputs(int rows) {
  static std::map<int, std::unique_ptr<Inputs>> cache;
  std::unique_ptr<Inputs>& slot = cache[rows];
  if (slot) return *slot;
  slot = std::make_unique<Inputs>();
  std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(rows));

  Rows first(static_cast<std::size_t>(rows));
  for (auto& row : first) {
    row = {randomValue(rng), randomValue(rng), randomValue(rng)};
    if (rng() % 100 == 0) row[0] = kNeedle;
  }
  Rows second;
  second.reserve(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i % 2 == 0) {
      second.push_back(first[i]);
    } else {
      second.push_back({randomValue(rng), randomValue(rng), randomValue(rng)});
    }
  }
  std::shuffle(second.begin(), second.end(), rng);
  slot->first = fromRows("t", first);
  slot->second = fromRows("u", second);
  slot->firstRows = std::move(first);

  // A column holds its value bytes and one 8-byte offset per value, plus one.
  std::size_t valueBytes = 0;
  for (const auto& row : slot->firstRows) {
    for (const std::string& value : row) valueBytes += value.size();
  }
  const std::size_t cells = 3 * slot->firstRows.size();
  slot->payloadBytes = valueBytes + 8 * cells;
  slot->flatBytes = slot->payloadBytes + 8 * 3;
  slot->flat = std::make_unique<char[]>(slot->flatBytes);
  std::size_t at = 0;
  for (const Attribute& column : slot->first.columns()) {
    for (const std::string_view value : column.cells()) {
      std::memcpy(slot->flat.get() + at, value.data(), value.size());
      at += value.size();
    }
  }

  check(sqlite3_open(":memory:", &slot->db), slot->db, "open");
  exec(slot->db, "PRAGMA journal_mode = OFF");
  load(slot->db, "t", slot->first);
  load(slot->db, "u", slot->second);
  return *slot;
}

using Clock = std::chrono::steady_clock;

double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Times op(make()...) alone; see the top of the file. One more call, untimed, measures the
// most heap it holds at once beyond what was live when it started.
template <typename Make, typename Op>
void timeEach(benchmark::State& state, Make make, Op op) {
  for (auto _ : state) {
    auto arguments = make();
    const Clock::time_point start = Clock::now();
    auto result = std::apply(op, std::move(arguments));
    const Clock::time_point stop = Clock::now();
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  auto arguments = make();
  bench::startCountingHeap();
  {
    auto result = std::apply(op, std::move(arguments));
    benchmark::DoNotOptimize(result);
  }
  state.counters["peak_extra_MiB"] = mebibytes(bench::stopCountingHeap());
}

void baselineCopy(benchmark::State& state, int rows) {
  const Rows& table = inputs(rows).firstRows;
  timeEach(
      state, [] { return std::tuple<>(); }, [&] { return Rows(table); });
}

void memcpyTable(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  timeEach(
      state, [] { return std::tuple<>(); },
      [&] {
        std::unique_ptr<char[]> copy(new char[in.flatBytes]);
        std::memcpy(copy.get(), in.flat.get(), in.flatBytes);
        return copy;
      });
}

void deepCopy(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  timeEach(
      state, [] { return std::tuple<>(); }, [&] { return Relation(in.first); });
  state.counters["payload_MiB"] = mebibytes(static_cast<std::int64_t>(in.payloadBytes));
}

// A table filled one row at a time, as inserts fill a stored table; the memory it holds
// includes the room its buffers keep for growth.
void buildByRows(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  const auto build = [&] {
    std::vector<Attribute> columns;
    for (const char* name : kColumnNames) columns.emplace_back(name, "VARCHAR(20)", false);
    Relation table("t", std::move(columns));
    for (const auto& row : in.firstRows) table.insertTuple(row);
    return table;
  };
  timeEach(
      state, [] { return std::tuple<>(); }, build);
  bench::startCountingHeap();
  {
    const Relation table = build();
    state.counters["held_MiB"] = mebibytes(bench::heldBytes());
  }
  bench::stopCountingHeap();
}

// What any call that consumes a table pays to free it, shown apart from the operators.
void destroyInput(benchmark::State& state, int rows) {
  const Relation& table = inputs(rows).first;
  timeEach(
      state, [&] { return std::tuple<Relation>(table); },
      [](Relation consumed) {
        { const Relation gone = std::move(consumed); }
        return 0;
      });
}

void selection(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  const DBEngine engine;
  timeEach(
      state, [&] { return std::tuple<Relation>(in.first); },
      [&](Relation table) { return engine.selection("c0", kNeedle, std::move(table)); });
}

// The running mode's selection, which reads a stored table and builds only its result.
void selectStored(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  reldb::plan::Predicate condition;
  condition.left.kind = reldb::plan::Scalar::Kind::Column;
  condition.left.type = reldb::plan::ScalarType::Text;
  condition.left.column = 0;
  condition.right.kind = reldb::plan::Scalar::Kind::Text;
  condition.right.type = reldb::plan::ScalarType::Text;
  condition.right.text = kNeedle;
  timeEach(
      state, [] { return std::tuple<>(); },
      [&] { return reldb::selectRows(in.first, reldb::matchingRows(in.first, condition), "r"); });
}

void projection(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  const DBEngine engine;
  timeEach(
      state, [&] { return std::tuple<Relation>(in.first); },
      [&](Relation table) {
        return engine.projection({"c0", "c2"}, std::move(table));
      });
}

void setUnion(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  const DBEngine engine;
  timeEach(
      state, [&] { return std::tuple<Relation, Relation>(in.first, in.second); },
      [&](Relation first, Relation second) {
        return engine.setUnion(std::move(first), std::move(second));
      });
  // What the peak is judged against: the result (as an exact copy of it holds) and one
  // index of the rows of both tables, each measured alone.
  const Relation result = engine.setUnion(in.first, in.second);
  bench::startCountingHeap();
  { const Relation copy = result; }
  state.counters["result_MiB"] = mebibytes(bench::stopCountingHeap());
  bench::startCountingHeap();
  {
    const detail::RowIndex index(static_cast<std::size_t>(in.first.rowCount()) +
                                 static_cast<std::size_t>(in.second.rowCount()));
  }
  state.counters["index_MiB"] = mebibytes(bench::stopCountingHeap());
}

void product(benchmark::State& state, int rows) {
  const Inputs& in = inputs(rows);
  const DBEngine engine;
  timeEach(
      state, [&] { return std::tuple<Relation, Relation>(in.first, in.second); },
      [&](Relation first, Relation second) {
        return engine.product("p", std::move(first), std::move(second));
      });
}

// Runs one CREATE TABLE r AS ... statement per iteration and drops r untimed.
void sqlite(benchmark::State& state, int rows, const char* sql) {
  sqlite3* db = inputs(rows).db;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db, sql);
    if (sqlite3_bind_parameter_count(statement) > 0) {
      sqlite3_bind_text(statement, 1, kNeedle, -1, SQLITE_STATIC);
    }
    check(sqlite3_step(statement), db, sql);
    sqlite3_finalize(statement);
    const Clock::time_point stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    exec(db, "DROP TABLE r");
  }
}

constexpr const char* kSqlCopy = "CREATE TABLE r AS SELECT * FROM t";
constexpr const char* kSqlSelection = "CREATE TABLE r AS SELECT * FROM t WHERE c0 = ?";
constexpr const char* kSqlProjection = "CREATE TABLE r AS SELECT c0, c2 FROM t";
constexpr const char* kSqlUnion = "CREATE TABLE r AS SELECT * FROM t UNION SELECT * FROM u";
// The product sets rows side by side, which SQL writes as a join on the row number.
constexpr const char* kSqlProduct =
    "CREATE TABLE r AS SELECT t.c0, t.c1, t.c2, u.c0 AS d0, u.c1 AS d1, u.c2 AS d2 "
    "FROM t JOIN u ON u.rowid = t.rowid";

}  // namespace

int main(int argc, char** argv) {
  const auto last = std::remove_if(argv + 1, argv + argc, [](const char* argument) {
    return std::string(argument) == "--cold_heap";
  });
  const bool coldHeap = last != argv + argc;
  argc = static_cast<int>(last - argv);
  if (!coldHeap) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  }
  benchmark::AddCustomContext("heap", coldHeap ? "cold (allocator defaults)" : "warm");

  using Case = void (*)(benchmark::State&, int);
  const std::vector<std::pair<const char*, Case>> cases = {
      {"BaselineCopy", baselineCopy},
      {"Memcpy", memcpyTable},
      {"DeepCopy", deepCopy},
      {"BuildByRows", buildByRows},
      {"DestroyInput", destroyInput},
      {"Selection", selection},
      {"SelectStored", selectStored},
      {"Projection", projection},
      {"Union", setUnion},
      {"Product", product},
      {"SqliteCopy", [](benchmark::State& s, int n) { sqlite(s, n, kSqlCopy); }},
      {"SqliteSelection", [](benchmark::State& s, int n) { sqlite(s, n, kSqlSelection); }},
      {"SqliteProjection", [](benchmark::State& s, int n) { sqlite(s, n, kSqlProjection); }},
      {"SqliteUnion", [](benchmark::State& s, int n) { sqlite(s, n, kSqlUnion); }},
      {"SqliteProduct", [](benchmark::State& s, int n) { sqlite(s, n, kSqlProduct); }},
  };
  // Iterations are fixed: each needs a fresh copy of its inputs, which an adaptive count
  // for a call of microseconds would repeat millions of times.
  for (const int rows : kSizes) {
    const int iterations = rows >= 1'000'000 ? 5 : rows >= 100'000 ? 15 : 60;
    for (const auto& [name, run] : cases) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(rows)).c_str(), run,
                                   rows)
          ->Iterations(iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
