// The query layer: statements run through a Session against tables of the catalog, timed next
// to a deep copy of the input, the algebra's operator called directly, and SQLite in memory
// doing the same logical work, in the same run. bench/query_ratios.py turns the JSON output
// into the tables of docs/performance.md.
//
//   build/bench/bench/reldb_query_bench --benchmark_out=query.json --benchmark_out_format=json
//   bench/query_ratios.py query.json
//
// Tables have 3 VARCHAR(20) columns of 6 to 20 letters; about 1% of A's rows hold "needle"
// in c0. U has half of A's rows, in shuffled order, and as many new ones; JA and JB share the
// key column k, each key once in each, JB in shuffled order. Each iteration times one call
// by the steady clock (manual time); its result is destroyed after the clock stops. An
// evaluation never copies a stored table, so, unlike the operator benchmark, no input is
// prepared per call.
//
// Loading: Insert runs one INSERT statement per row through Session::execute into an empty
// table, Open reads a table file written by SAVE; SqliteInsert runs the same rows as SQL text,
// one sqlite3_exec per statement, inside one transaction. The Keyed variants declare c0 the
// key (PRIMARY KEY in SQLite), with distinct values.
//
// Counters of the evaluations, from one more untimed call: peak_extra_MiB (the most heap the
// call held at once beyond what was live before it, the stored tables included in that),
// result_MiB (the heap of a deep copy of the result), indexed_rows (the rows one row index of
// the evaluation holds; for a selection, its input's) and rows (of the result, checked against
// what the data holds).
//
// Grouping, sorting, computed values, the joins on numbers and DIVIDE run on typed tables of
// their own, whose INTEGER and REAL columns keep their numbers as the tables a statement
// creates do (keepingNumbers), built the first time a case of that size needs them, so that a
// run of only the cases above builds and holds what it did before (bench/compare_commits.sh
// compares them with older revisions): G (k VARCHAR(20) from 1,000 distinct keys, v INTEGER in [0,
// 10^6)), S (v INTEGER in [0, 10^9), name VARCHAR(20)) and P (price REAL in cents from 0.01
// to 99.99, qty INTEGER from 1 to 20). Their SQLite peers step through every row of a SELECT and
// read every column of it (preparation included), without an index, on tables of the same values
// declared TEXT, INTEGER and REAL. SortIntegerDesc is the full sort that TopTen, the same statement
// under LIMIT ( 10 ), is judged against. For Group, indexed_rows is the group count: one hash
// table of the groups is what the bound allows beside the result.
//
// The outer joins, SEMIJOIN, ANTIJOIN and the joins ON a condition run on INTEGER tables of
// their own, also built the first time a case of that size needs them: JL (k, v) with each key
// once, JR (k, w) in shuffled order whose keys are half of JL's and as many others, w above the
// v of the JL row with that key; LO (a) holding 0 to n-1 shuffled and HI (b) holding n-1
// values up to 0 and the whole numbers below sqrt(2n) above it, so that `a < b` pairs about n
// rows however large the sides. SQLite's peers have an index on jr(k), built untimed.
// Division runs on tables of its own, built the first time a case of that size needs them:
// Q (x INTEGER, y INTEGER), one row per (x, y) for x of rows / 100 groups and y from 0 to 99,
// in shuffled order, except that every third group has y = 100 in place of 7, and the
// divisor D (y INTEGER) of the 100 values 0 to 99. SQLite's peer is the double NOT EXISTS
// over the distinct x with an index on q (x, y), made untimed: without it SQLite scans q
// for each pair of x and divisor row, which takes minutes at 10^4 rows.
//
// The allocator keeps freed memory in the process, as in the operator benchmark.

#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/HeapCount.h"
#include "engine/Algebra.h"
#include "engine/DBEngine.h"
#include "engine/Execute.h"
#include "engine/Join.h"
#include "engine/Types.h"
#include "query/Session.h"

namespace {

using reldb::query::Outcome;
using reldb::query::Session;
using Row = std::vector<std::string>;

constexpr char kNeedle[] = "needle";
// RELDB_BENCH_SIZES (rows, comma-separated) replaces these; RELDB_BENCH_THREADS sets the
// threads of every session (default: every core the process may use).
const std::vector<int> kSizes = [] {
  std::vector<int> sizes;
  if (const char* listed = std::getenv("RELDB_BENCH_SIZES")) {
    std::istringstream words(listed);
    for (std::string word; std::getline(words, word, ',');) sizes.push_back(std::stoi(word));
  }
  if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
  return sizes;
}();

reldb::query::SessionOptions sessionOptions(std::filesystem::path directory = ".") {
  const char* threads = std::getenv("RELDB_BENCH_THREADS");
  return {std::move(directory), nullptr, threads ? std::atoi(threads) : 0};
}
constexpr double kMiB = 1024.0 * 1024.0;

std::string randomValue(std::mt19937_64& rng) {
  std::string value(6 + rng() % 15, 'a');
  for (char& c : value) c = static_cast<char>('a' + rng() % 26);
  return value;
}

Relation fromRows(const std::string& name, const std::vector<std::string>& columnNames,
                  const std::vector<Row>& rows) {
  std::vector<Attribute> columns;
  for (std::size_t c = 0; c < columnNames.size(); ++c) {
    columns.emplace_back(columnNames[c], "VARCHAR(20)", false);
    columns.back().reserve(static_cast<int>(rows.size()));
    for (const Row& row : rows) columns.back().addCell(row[c]);
  }
  return Relation(name, std::move(columns));
}

void check(int rc, sqlite3* db, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const std::string& sql) {
  check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql);
}

sqlite3* openSqlite() {
  sqlite3* db = nullptr;
  check(sqlite3_open(":memory:", &db), db, "open");
  exec(db, "PRAGMA journal_mode = OFF");
  return db;
}

void load(sqlite3* db, const std::string& name, const std::vector<std::string>& columnNames,
          const std::vector<Row>& rows) {
  std::string create = "CREATE TABLE " + name + " (";
  std::string insert = "INSERT INTO " + name + " VALUES (";
  for (std::size_t c = 0; c < columnNames.size(); ++c) {
    create += (c ? ", " : "") + columnNames[c] + " TEXT";
    insert += c ? ", ?" : "?";
  }
  exec(db, create + ")");
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr), db, insert);
  exec(db, "BEGIN");
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      sqlite3_bind_text(statement, static_cast<int>(c) + 1, row[c].data(),
                        static_cast<int>(row[c].size()), SQLITE_STATIC);
    }
    check(sqlite3_step(statement), db, "insert");
    sqlite3_reset(statement);
  }
  exec(db, "COMMIT");
  sqlite3_finalize(statement);
}

std::string joined(const Row& row) {
  std::string key;
  for (const std::string& value : row) key += value + '\x1f';
  return key;
}

// Everything one size needs, built once and shared by the cases of that size.
struct Data {
  DBEngine engine;
  std::unique_ptr<Session> session;
  std::filesystem::path directory;
  sqlite3* db = nullptr;
  std::size_t needles = 0;
  std::size_t unionRows = 0;
  std::size_t intersectRows = 0;
  // INSERT statements, ours and SQL, for a plain and a keyed table.
  std::vector<std::string> inserts, keyedInserts, sqlInserts, sqlKeyedInserts;
};

std::string ourInsert(const char* table, const Row& row) {
  return std::string("INSERT INTO ") + table + " VALUES FROM ( \"" + row[0] + "\" , \"" + row[1] +
         "\" , \"" + row[2] + "\" ) ;";
}

std::string sqlInsert(const char* table, const Row& row) {
  return std::string("INSERT INTO ") + table + " VALUES ('" + row[0] + "', '" + row[1] + "', '" +
         row[2] + "');";
}

Data& data(int rows) {
  static std::map<int, std::unique_ptr<Data>> cache;
  std::unique_ptr<Data>& slot = cache[rows];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  std::mt19937_64 rng(0x9e3779b9u + static_cast<unsigned>(rows));
  const auto n = static_cast<std::size_t>(rows);

  std::vector<Row> a(n);
  for (Row& row : a) {
    row = {randomValue(rng), randomValue(rng), randomValue(rng)};
    if (rng() % 100 == 0) row[0] = kNeedle;
  }
  std::vector<Row> u;
  for (std::size_t i = 0; i < n; ++i) {
    u.push_back(i % 2 == 0 ? a[i] : Row{randomValue(rng), randomValue(rng), randomValue(rng)});
  }
  std::shuffle(u.begin(), u.end(), rng);

  std::unordered_set<std::string> keys;
  std::vector<Row> ja(n);
  for (Row& row : ja) {
    std::string key = randomValue(rng);
    while (!keys.insert(key).second) key = randomValue(rng);
    row = {key, randomValue(rng), randomValue(rng)};
  }
  std::vector<Row> jb;
  for (const Row& row : ja) jb.push_back({row[0], randomValue(rng), randomValue(rng)});
  std::shuffle(jb.begin(), jb.end(), rng);

  // What the results must hold: A's rows are all distinct, so are U's.
  std::unordered_set<std::string> inA;
  for (const Row& row : a) {
    inA.insert(joined(row));
    d.needles += row[0] == kNeedle;
  }
  for (const Row& row : u) d.intersectRows += inA.count(joined(row));
  d.unionRows = n + n - d.intersectRows;

  const std::vector<std::string> c = {"c0", "c1", "c2"};
  d.engine.createTable(fromRows("A", c, a));
  d.engine.createTable(fromRows("U", c, u));
  d.engine.createTable(fromRows("JA", {"k", "a1", "a2"}, ja));
  d.engine.createTable(fromRows("JB", {"k", "b1", "b2"}, jb));
  d.directory = std::filesystem::temp_directory_path() /
                ("reldb-query-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rows));
  std::filesystem::create_directories(d.directory);
  d.session = std::make_unique<Session>(d.engine, sessionOptions(d.directory));

  d.db = openSqlite();
  load(d.db, "a", c, a);
  load(d.db, "u", c, u);
  load(d.db, "ja", {"k", "a1", "a2"}, ja);
  load(d.db, "jb", {"k", "b1", "b2"}, jb);
  exec(d.db, "CREATE INDEX jb_k ON jb(k)");

  for (std::size_t i = 0; i < n; ++i) {
    d.inserts.push_back(ourInsert("L", a[i]));
    d.sqlInserts.push_back(sqlInsert("l", a[i]));
    d.keyedInserts.push_back(ourInsert("L", ja[i]));
    d.sqlKeyedInserts.push_back(sqlInsert("l", ja[i]));
  }
  return d;
}

// The typed tables of one size, built once and shared by the cases of that size.
struct TypedData {
  DBEngine engine;
  std::unique_ptr<Session> session;
  sqlite3* db = nullptr;
  std::size_t groups = 0;     // distinct keys of G
  std::size_t expensive = 0;  // rows of P with price * qty > 1000
};

constexpr int kGroupKeys = 1'000;

// Builds a typed column of the given cells.
Attribute typedColumn(const std::string& name, const std::string& type,
                      const std::vector<std::string>& cells) {
  Attribute column(name, type, false);
  column.reserve(static_cast<int>(cells.size()));
  for (const std::string& cell : cells) column.appendCell(cell);
  return column;
}

// Fills SQLite's table through insert, a statement of `columns` parameters; bind(statement, i)
// binds row i.
template <typename Bind>
void loadTyped(sqlite3* db, const std::string& create, const std::string& insert, std::size_t rows,
               Bind bind) {
  exec(db, create);
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr), db, insert);
  exec(db, "BEGIN");
  for (std::size_t i = 0; i < rows; ++i) {
    bind(statement, i);
    check(sqlite3_step(statement), db, "insert");
    sqlite3_reset(statement);
  }
  exec(db, "COMMIT");
  sqlite3_finalize(statement);
}

TypedData& typedData(int rows) {
  static std::map<int, std::unique_ptr<TypedData>> cache;
  std::unique_ptr<TypedData>& slot = cache[rows];
  if (slot) return *slot;
  slot = std::make_unique<TypedData>();
  TypedData& d = *slot;
  std::mt19937_64 rng(0x7f4a7c15u + static_cast<unsigned>(rows));
  const auto n = static_cast<std::size_t>(rows);

  std::vector<std::string> keys;
  std::unordered_set<std::string> distinct;
  while (keys.size() < kGroupKeys) {
    std::string key = randomValue(rng);
    if (distinct.insert(key).second) keys.push_back(std::move(key));
  }
  std::vector<std::string> groupKeys(n), groupValues(n), sortValues(n), names(n), prices(n),
      quantities(n);
  std::vector<std::int64_t> groupInts(n), sortInts(n), cents(n), qtys(n);
  std::unordered_set<std::string> used;
  for (std::size_t i = 0; i < n; ++i) {
    groupKeys[i] = keys[rng() % kGroupKeys];
    used.insert(groupKeys[i]);
    groupInts[i] = static_cast<std::int64_t>(rng() % 1'000'000);
    groupValues[i] = std::to_string(groupInts[i]);
    sortInts[i] = static_cast<std::int64_t>(rng() % 1'000'000'000);
    sortValues[i] = std::to_string(sortInts[i]);
    names[i] = randomValue(rng);
    cents[i] = 1 + static_cast<std::int64_t>(rng() % 9'999);
    prices[i] = reldb::realText(static_cast<double>(cents[i]) / 100.0);
    qtys[i] = 1 + static_cast<std::int64_t>(rng() % 20);
    quantities[i] = std::to_string(qtys[i]);
    // The same double arithmetic as both engines: the price read back, times qty.
    d.expensive += static_cast<double>(cents[i]) / 100.0 * static_cast<double>(qtys[i]) > 1000.0;
  }
  d.groups = used.size();

  d.engine.createTable(
      reldb::keepingNumbers(Relation("G", {typedColumn("k", "VARCHAR(20)", groupKeys),
                                           typedColumn("v", "INTEGER", groupValues)})));
  d.engine.createTable(reldb::keepingNumbers(Relation(
      "S", {typedColumn("v", "INTEGER", sortValues), typedColumn("name", "VARCHAR(20)", names)})));
  d.engine.createTable(reldb::keepingNumbers(Relation(
      "P", {typedColumn("price", "REAL", prices), typedColumn("qty", "INTEGER", quantities)})));
  d.session = std::make_unique<Session>(d.engine, sessionOptions());

  d.db = openSqlite();
  const auto text = [](sqlite3_stmt* statement, int at, const std::string& value) {
    sqlite3_bind_text(statement, at, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  };
  loadTyped(d.db, "CREATE TABLE g (k TEXT, v INTEGER)", "INSERT INTO g VALUES (?, ?)", n,
            [&](sqlite3_stmt* statement, std::size_t i) {
              text(statement, 1, groupKeys[i]);
              sqlite3_bind_int64(statement, 2, groupInts[i]);
            });
  loadTyped(d.db, "CREATE TABLE s (v INTEGER, name TEXT)", "INSERT INTO s VALUES (?, ?)", n,
            [&](sqlite3_stmt* statement, std::size_t i) {
              sqlite3_bind_int64(statement, 1, sortInts[i]);
              text(statement, 2, names[i]);
            });
  loadTyped(d.db, "CREATE TABLE p (price REAL, qty INTEGER)", "INSERT INTO p VALUES (?, ?)", n,
            [&](sqlite3_stmt* statement, std::size_t i) {
              sqlite3_bind_double(statement, 1, static_cast<double>(cents[i]) / 100.0);
              sqlite3_bind_int64(statement, 2, qtys[i]);
            });
  return d;
}

// The INTEGER tables of the joins of one size, built once and shared by the cases of that size.
struct JoinData {
  DBEngine engine;
  std::unique_ptr<Session> session;
  sqlite3* db = nullptr;
  std::size_t matched = 0;  // rows of JL with a partner in JR
  std::size_t below = 0;    // pairs of LO and HI with a < b
};

JoinData& joinData(int rows) {
  static std::map<int, std::unique_ptr<JoinData>> cache;
  std::unique_ptr<JoinData>& slot = cache[rows];
  if (slot) return *slot;
  slot = std::make_unique<JoinData>();
  JoinData& d = *slot;
  std::mt19937_64 rng(0x243f6a88u + static_cast<unsigned>(rows));
  const auto n = static_cast<std::size_t>(rows);

  std::vector<std::int64_t> lk(n), lv(n), rk(n), rw(n), lo(n), hi(n);
  for (std::size_t i = 0; i < n; ++i) {
    lk[i] = static_cast<std::int64_t>(i);
    lv[i] = static_cast<std::int64_t>(rng() % 1'000'000);
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = order[i];
    const bool match = from % 2 == 0;
    rk[i] = match ? lk[from] : static_cast<std::int64_t>(n + from);
    rw[i] = (match ? lv[from] : 0) + 1 + static_cast<std::int64_t>(rng() % 1000);
    d.matched += match;
  }
  const auto top = static_cast<std::int64_t>(std::sqrt(2.0 * static_cast<double>(n)));
  for (std::size_t i = 0; i < n; ++i) {
    lo[i] = static_cast<std::int64_t>(order[i]);
    hi[i] = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(n) + top;
    if (hi[i] > 0) d.below += static_cast<std::size_t>(std::min<std::int64_t>(hi[i], rows));
  }
  std::shuffle(hi.begin(), hi.end(), rng);

  const auto texts = [](const std::vector<std::int64_t>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const std::int64_t value : values) out.push_back(std::to_string(value));
    return out;
  };
  d.engine.createTable(reldb::keepingNumbers(Relation(
      "JL", {typedColumn("k", "INTEGER", texts(lk)), typedColumn("v", "INTEGER", texts(lv))})));
  d.engine.createTable(reldb::keepingNumbers(Relation(
      "JR", {typedColumn("k", "INTEGER", texts(rk)), typedColumn("w", "INTEGER", texts(rw))})));
  d.engine.createTable(
      reldb::keepingNumbers(Relation("LO", {typedColumn("a", "INTEGER", texts(lo))})));
  d.engine.createTable(
      reldb::keepingNumbers(Relation("HI", {typedColumn("b", "INTEGER", texts(hi))})));
  d.session = std::make_unique<Session>(d.engine, sessionOptions());

  d.db = openSqlite();
  const auto two = [&](const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    return [&a, &b](sqlite3_stmt* statement, std::size_t i) {
      sqlite3_bind_int64(statement, 1, a[i]);
      sqlite3_bind_int64(statement, 2, b[i]);
    };
  };
  loadTyped(d.db, "CREATE TABLE jl (k INTEGER, v INTEGER)", "INSERT INTO jl VALUES (?, ?)", n,
            two(lk, lv));
  loadTyped(d.db, "CREATE TABLE jr (k INTEGER, w INTEGER)", "INSERT INTO jr VALUES (?, ?)", n,
            two(rk, rw));
  exec(d.db, "CREATE INDEX jr_k ON jr(k)");
  return d;
}

// The division tables of one size, built once and shared by the cases of that size.
struct DivideData {
  DBEngine engine;
  std::unique_ptr<Session> session;
  sqlite3* db = nullptr;
  std::size_t quotient = 0;  // the groups that hold every divisor row
};

constexpr int kDivisorRows = 100;

DivideData& divideData(int rows) {
  static std::map<int, std::unique_ptr<DivideData>> cache;
  std::unique_ptr<DivideData>& slot = cache[rows];
  if (slot) return *slot;
  slot = std::make_unique<DivideData>();
  DivideData& d = *slot;
  std::mt19937_64 rng(0x2545f491u + static_cast<unsigned>(rows));
  const auto n = static_cast<std::size_t>(rows);
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<std::int64_t>(i / kDivisorRows);
    const auto y = static_cast<std::int64_t>(i % kDivisorRows);
    pairs[i] = {x, x % 3 == 0 && y == 7 ? kDivisorRows : y};
  }
  std::shuffle(pairs.begin(), pairs.end(), rng);
  const std::size_t groups = n / kDivisorRows;
  d.quotient = groups - (groups + 2) / 3;

  std::vector<std::string> xs(n), ys(n), divisor(kDivisorRows);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = std::to_string(pairs[i].first);
    ys[i] = std::to_string(pairs[i].second);
  }
  for (int y = 0; y < kDivisorRows; ++y) divisor[static_cast<std::size_t>(y)] = std::to_string(y);
  d.engine.createTable(reldb::keepingNumbers(
      Relation("Q", {typedColumn("x", "INTEGER", xs), typedColumn("y", "INTEGER", ys)})));
  d.engine.createTable(
      reldb::keepingNumbers(Relation("D", {typedColumn("y", "INTEGER", divisor)})));
  d.session = std::make_unique<Session>(d.engine, sessionOptions());

  d.db = openSqlite();
  loadTyped(d.db, "CREATE TABLE q (x INTEGER, y INTEGER)", "INSERT INTO q VALUES (?, ?)", n,
            [&](sqlite3_stmt* statement, std::size_t i) {
              sqlite3_bind_int64(statement, 1, pairs[i].first);
              sqlite3_bind_int64(statement, 2, pairs[i].second);
            });
  loadTyped(d.db, "CREATE TABLE d (y INTEGER)", "INSERT INTO d VALUES (?)", kDivisorRows,
            [&](sqlite3_stmt* statement, std::size_t i) {
              sqlite3_bind_int64(statement, 1, static_cast<std::int64_t>(i));
            });
  exec(d.db, "CREATE INDEX q_xy ON q (x, y)");
  return d;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start, Clock::time_point stop) {
  return std::chrono::duration<double>(stop - start).count();
}

const Relation& stored(Data& d, const char* name) { return *d.engine.getTableFromName(name); }

// Times run() alone per iteration, the result destroyed after the clock stops; then one
// untimed call with heap accounting. expectedRows of the result, indexedRows for the counters.
template <typename Run, typename Rows>
void timeEvaluation(benchmark::State& state, Run run, Rows rowsOf, std::size_t expectedRows,
                    std::size_t indexedRows) {
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto result = run();
    const Clock::time_point stop = Clock::now();
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(seconds(start, stop));
    if (rowsOf(result) != expectedRows) {
      state.SkipWithError("the result has the wrong row count");
      return;
    }
  }
  bench::startCountingHeap();
  std::int64_t peak = 0;
  std::int64_t resultBytes = 0;
  {
    auto result = run();
    peak = bench::stopCountingHeap();
    bench::startCountingHeap();
    const Relation copy = [&]() -> Relation {
      if constexpr (std::is_same_v<decltype(result), Outcome>) {
        return result.table();
      } else {
        return result;
      }
    }();
    resultBytes = bench::stopCountingHeap();
    benchmark::DoNotOptimize(copy);
  }
  state.counters["peak_extra_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["result_MiB"] = static_cast<double>(resultBytes) / kMiB;
  state.counters["indexed_rows"] = static_cast<double>(indexedRows);
  state.counters["rows"] = static_cast<double>(expectedRows);
}

std::size_t outcomeRows(const Outcome& outcome) {
  return outcome.kind == Outcome::Kind::Rows ? static_cast<std::size_t>(outcome.table().rowCount())
                                             : std::numeric_limits<std::size_t>::max();
}

std::size_t relationRows(const Relation& relation) {
  return static_cast<std::size_t>(relation.rowCount());
}

void statement(benchmark::State& state, int rows, const std::string& text, std::size_t expectedRows,
               std::size_t indexedRows) {
  Data& d = data(rows);
  timeEvaluation(
      state, [&] { return d.session->execute(text); }, outcomeRows, expectedRows, indexedRows);
}

void deepCopy(benchmark::State& state, int rows) {
  Data& d = data(rows);
  const Relation& a = stored(d, "A");
  timeEvaluation(
      state, [&] { return Relation(a); }, relationRows, static_cast<std::size_t>(rows), 0);
}

// c0 == "needle", as the binder plans it.
reldb::plan::Predicate needleIsC0() {
  reldb::plan::Predicate p;
  p.op = reldb::CompareOp::Equal;
  p.left.kind = reldb::plan::Scalar::Kind::Column;
  p.left.type = reldb::plan::ScalarType::Text;
  p.left.column = 0;
  p.right.kind = reldb::plan::Scalar::Kind::Text;
  p.right.type = reldb::plan::ScalarType::Text;
  p.right.text = kNeedle;
  return p;
}

void select(benchmark::State& state, int rows) {
  statement(state, rows, "SHOW SELECT ( c0 == \"needle\" ) A ;", data(rows).needles,
            static_cast<std::size_t>(rows));
}

void algebraSelect(benchmark::State& state, int rows) {
  Data& d = data(rows);
  const Relation& a = stored(d, "A");
  const reldb::plan::Predicate p = needleIsC0();
  timeEvaluation(
      state, [&] { return reldb::selectRows(a, reldb::matchingRows(a, p), "r"); }, relationRows,
      d.needles, static_cast<std::size_t>(rows));
}

void join(benchmark::State& state, int rows) {
  statement(state, rows, "SHOW JA JOIN JB ;", static_cast<std::size_t>(rows),
            static_cast<std::size_t>(rows));
}

void algebraJoin(benchmark::State& state, int rows) {
  Data& d = data(rows);
  const Relation& ja = stored(d, "JA");
  const Relation& jb = stored(d, "JB");
  timeEvaluation(
      state,
      [&] {
        return reldb::joinRows(ja, jb, {{0, 0}}, "r");
      },
      relationRows, static_cast<std::size_t>(rows), static_cast<std::size_t>(rows));
}

void setUnion(benchmark::State& state, int rows) {
  statement(state, rows, "SHOW A UNION U ;", data(rows).unionRows,
            2 * static_cast<std::size_t>(rows));
}

void minus(benchmark::State& state, int rows) {
  const Data& d = data(rows);
  statement(state, rows, "SHOW A MINUS U ;", static_cast<std::size_t>(rows) - d.intersectRows,
            static_cast<std::size_t>(rows));
}

void intersect(benchmark::State& state, int rows) {
  statement(state, rows, "SHOW A INTERSECT U ;", data(rows).intersectRows,
            static_cast<std::size_t>(rows));
}

void algebraUnion(benchmark::State& state, int rows) {
  Data& d = data(rows);
  timeEvaluation(
      state, [&] { return reldb::unionRows(stored(d, "A"), stored(d, "U"), "r"); }, relationRows,
      d.unionRows, 2 * static_cast<std::size_t>(rows));
}

void algebraMinus(benchmark::State& state, int rows) {
  Data& d = data(rows);
  timeEvaluation(
      state, [&] { return reldb::minusRows(stored(d, "A"), stored(d, "U"), "r"); }, relationRows,
      static_cast<std::size_t>(rows) - d.intersectRows, static_cast<std::size_t>(rows));
}

void algebraIntersect(benchmark::State& state, int rows) {
  Data& d = data(rows);
  timeEvaluation(
      state, [&] { return reldb::intersectRows(stored(d, "A"), stored(d, "U"), "r"); },
      relationRows, d.intersectRows, static_cast<std::size_t>(rows));
}

// Runs one CREATE TABLE r AS ... statement per iteration and drops r untimed.
void sqlite(benchmark::State& state, int rows, const char* sql) {
  sqlite3* db = data(rows).db;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    exec(db, sql);
    const Clock::time_point stop = Clock::now();
    state.SetIterationTime(seconds(start, stop));
    exec(db, "DROP TABLE r");
  }
}

// A statement on the typed tables through the session.
void typedStatement(benchmark::State& state, int rows, const std::string& text,
                    std::size_t expectedRows, std::size_t indexedRows) {
  TypedData& d = typedData(rows);
  timeEvaluation(
      state, [&] { return d.session->execute(text); }, outcomeRows, expectedRows, indexedRows);
}

// Prepares sql, steps through every row and reads every column by its type, then finalizes;
// all of it timed. The row count is checked against expectedRows.
void sqliteRowsOf(benchmark::State& state, sqlite3* db, const char* sql, std::size_t expectedRows) {
  for (auto _ : state) {
    std::size_t count = 0;
    std::int64_t integers = 0;
    double reals = 0;
    std::size_t bytes = 0;
    const Clock::time_point start = Clock::now();
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db, sql);
    const int columns = sqlite3_column_count(statement);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      ++count;
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
            integers += sqlite3_column_int64(statement, c);
            break;
          case SQLITE_FLOAT:
            reals += sqlite3_column_double(statement, c);
            break;
          default:
            benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
            break;
        }
      }
    }
    check(rc, db, sql);
    sqlite3_finalize(statement);
    const Clock::time_point stop = Clock::now();
    benchmark::DoNotOptimize(integers);
    benchmark::DoNotOptimize(reals);
    benchmark::DoNotOptimize(bytes);
    state.SetIterationTime(seconds(start, stop));
    if (count != expectedRows) {
      state.SkipWithError("SQLite's result has the wrong row count");
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(expectedRows);
}

void sqliteRows(benchmark::State& state, int rows, const char* sql, std::size_t expectedRows) {
  sqliteRowsOf(state, typedData(rows).db, sql, expectedRows);
}

void divide(benchmark::State& state, int rows) {
  DivideData& d = divideData(rows);
  timeEvaluation(
      state, [&] { return d.session->execute("SHOW Q DIVIDE D ;"); }, outcomeRows, d.quotient,
      static_cast<std::size_t>(rows));
}

constexpr char kSqlDivide[] =
    "SELECT x FROM (SELECT DISTINCT x FROM q) AS r WHERE NOT EXISTS (SELECT 1 FROM d WHERE NOT "
    "EXISTS (SELECT 1 FROM q AS t WHERE t.x = r.x AND t.y = d.y))";

void sqliteDivide(benchmark::State& state, int rows) {
  DivideData& d = divideData(rows);
  sqliteRowsOf(state, d.db, kSqlDivide, d.quotient);
}

constexpr char kGroup[] =
    "SHOW GROUP ( k ) ( COUNT ( * ) AS n , SUM ( v ) AS s , AVG ( v ) AS a ) G ;";
constexpr char kSqlGroup[] = "SELECT k, COUNT(*), SUM(v), AVG(v) FROM g GROUP BY k";

void group(benchmark::State& state, int rows) {
  const std::size_t groups = typedData(rows).groups;
  typedStatement(state, rows, kGroup, groups, groups);
}

void sqliteGroup(benchmark::State& state, int rows) {
  sqliteRows(state, rows, kSqlGroup, typedData(rows).groups);
}

// A join statement on the join tables through the session.
void joinStatement(benchmark::State& state, int rows, const std::string& text,
                   std::size_t expectedRows, std::size_t indexedRows) {
  JoinData& d = joinData(rows);
  timeEvaluation(
      state, [&] { return d.session->execute(text); }, outcomeRows, expectedRows, indexedRows);
}

// The join cases: name, statement, the rows it gives (of JoinData), SQLite's query or none.
struct JoinCase {
  const char* name;
  const char* text;
  std::size_t (*rows)(const JoinData&, std::size_t n);
  const char* sql;
};

const JoinCase kJoinCases[] = {
    {"NaturalJoin", "SHOW JL JOIN JR ;", [](const JoinData& d, std::size_t) { return d.matched; },
     "SELECT jl.k, jl.v, jr.w FROM jl JOIN jr ON jr.k = jl.k"},
    {"LeftJoin", "SHOW JL LEFT JOIN JR ;", [](const JoinData&, std::size_t n) { return n; },
     "SELECT jl.k, jl.v, jr.w FROM jl LEFT JOIN jr ON jr.k = jl.k"},
    {"Semijoin", "SHOW JL SEMIJOIN JR ;", [](const JoinData& d, std::size_t) { return d.matched; },
     "SELECT * FROM jl WHERE EXISTS (SELECT 1 FROM jr WHERE jr.k = jl.k)"},
    {"Antijoin", "SHOW JL ANTIJOIN JR ;",
     [](const JoinData& d, std::size_t n) { return n - d.matched; },
     "SELECT * FROM jl WHERE NOT EXISTS (SELECT 1 FROM jr WHERE jr.k = jl.k)"},
    {"OnEquality", "SHOW JL JOIN RENAME ( k2 , w ) JR ON ( k == k2 && v < w ) ;",
     [](const JoinData& d, std::size_t) { return d.matched; }, nullptr},
    {"OnLess", "SHOW LO JOIN HI ON ( a < b ) ;",
     [](const JoinData& d, std::size_t) { return d.below; }, nullptr},
};

void sortCase(benchmark::State& state, int rows, const char* text) {
  typedStatement(state, rows, text, static_cast<std::size_t>(rows), 0);
}

void sqliteSort(benchmark::State& state, int rows, const char* sql) {
  sqliteRows(state, rows, sql, static_cast<std::size_t>(rows));
}

constexpr std::size_t kTop = 10;

void topTen(benchmark::State& state, int rows) {
  typedStatement(state, rows, "SHOW LIMIT ( 10 ) SORT ( v DESC ) S ;",
                 std::min(kTop, static_cast<std::size_t>(rows)), 0);
}

void sqliteTopTen(benchmark::State& state, int rows) {
  sqliteRows(state, rows, "SELECT * FROM s ORDER BY v DESC LIMIT 10",
             std::min(kTop, static_cast<std::size_t>(rows)));
}

void projectProduct(benchmark::State& state, int rows) {
  typedStatement(state, rows, "SHOW PROJECT ( price * qty AS total ) P ;",
                 static_cast<std::size_t>(rows), 0);
}

void sqliteProjectProduct(benchmark::State& state, int rows) {
  sqliteRows(state, rows, "SELECT price * qty AS total FROM p", static_cast<std::size_t>(rows));
}

void selectProduct(benchmark::State& state, int rows) {
  typedStatement(state, rows, "SHOW SELECT ( price * qty > 1000 ) P ;", typedData(rows).expensive,
                 static_cast<std::size_t>(rows));
}

void sqliteSelectProduct(benchmark::State& state, int rows) {
  sqliteRows(state, rows, "SELECT * FROM p WHERE price * qty > 1000", typedData(rows).expensive);
}

constexpr char kCreatePlain[] =
    "CREATE TABLE L ( c0 VARCHAR(20) , c1 VARCHAR(20) , c2 VARCHAR(20) ) ;";
constexpr char kCreateKeyed[] =
    "CREATE TABLE L ( k VARCHAR(20) , a1 VARCHAR(20) , a2 VARCHAR(20) ) PRIMARY KEY ( k ) ;";

// Every statement through Session::execute into a fresh engine; set up and torn down untimed.
void insert(benchmark::State& state, int rows, bool keyed) {
  const Data& d = data(rows);
  const std::vector<std::string>& statements = keyed ? d.keyedInserts : d.inserts;
  for (auto _ : state) {
    auto engine = std::make_unique<DBEngine>();
    auto session = std::make_unique<Session>(*engine, sessionOptions());
    if (session->execute(keyed ? kCreateKeyed : kCreatePlain).kind != Outcome::Kind::Done) {
      state.SkipWithError("CREATE TABLE failed");
      return;
    }
    std::size_t failed = 0;
    const Clock::time_point start = Clock::now();
    for (const std::string& text : statements) {
      failed += session->execute(text).kind != Outcome::Kind::Changed;
    }
    const Clock::time_point stop = Clock::now();
    state.SetIterationTime(seconds(start, stop));
    if (failed != 0 || engine->getTableFromName("L")->rowCount() != rows) {
      state.SkipWithError("an INSERT failed");
      return;
    }
  }
  state.counters["rows"] = rows;
}

void sqliteInsert(benchmark::State& state, int rows, bool keyed) {
  const Data& d = data(rows);
  const std::vector<std::string>& statements = keyed ? d.sqlKeyedInserts : d.sqlInserts;
  for (auto _ : state) {
    sqlite3* db = openSqlite();
    exec(db, keyed ? "CREATE TABLE l (k TEXT PRIMARY KEY, a1 TEXT, a2 TEXT)"
                   : "CREATE TABLE l (c0 TEXT, c1 TEXT, c2 TEXT)");
    const Clock::time_point start = Clock::now();
    exec(db, "BEGIN");
    for (const std::string& text : statements) exec(db, text);
    exec(db, "COMMIT");
    const Clock::time_point stop = Clock::now();
    state.SetIterationTime(seconds(start, stop));
    sqlite3_close(db);
  }
  state.counters["rows"] = rows;
}

// OPEN of A's table file, written once by SAVE; the table is dropped again untimed.
void open(benchmark::State& state, int rows) {
  Data& d = data(rows);
  DBEngine engine;
  Session session(engine, {d.directory});
  engine.createTable(Relation(stored(d, "A")));
  const auto must = [&](const char* text, Outcome::Kind kind) {
    const Outcome outcome = session.execute(text);
    if (outcome.kind == kind) return true;
    state.SkipWithError((std::string(text) + " failed: " + outcome.error.message).c_str());
    return false;
  };
  if (!must("SAVE A ;", Outcome::Kind::Done) || !must("DROP TABLE A ;", Outcome::Kind::Done)) {
    return;
  }
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const Outcome outcome = session.execute("OPEN A ;");
    const Clock::time_point stop = Clock::now();
    state.SetIterationTime(seconds(start, stop));
    if (outcome.kind != Outcome::Kind::Done || engine.getTableFromName("A")->rowCount() != rows) {
      state.SkipWithError(("OPEN failed: " + outcome.error.message).c_str());
      return;
    }
    if (!must("DROP TABLE A ;", Outcome::Kind::Done)) return;
  }
  state.counters["rows"] = rows;
}

// SAVE of A, shown beside OPEN.
void save(benchmark::State& state, int rows) {
  Data& d = data(rows);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const Outcome outcome = d.session->execute("SAVE A ;");
    const Clock::time_point stop = Clock::now();
    state.SetIterationTime(seconds(start, stop));
    if (outcome.kind != Outcome::Kind::Done) {
      state.SkipWithError(("SAVE failed: " + outcome.error.message).c_str());
      return;
    }
  }
  state.counters["rows"] = rows;
}

constexpr char kSqlSelect[] = "CREATE TABLE r AS SELECT * FROM a WHERE c0 = 'needle'";
constexpr char kSqlJoin[] =
    "CREATE TABLE r AS SELECT ja.k, ja.a1, ja.a2, jb.b1, jb.b2 FROM ja JOIN jb ON jb.k = ja.k";

void removeDirectories() {
  std::error_code ignored;
  for (const int rows : kSizes) {
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() /
            ("reldb-query-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rows)),
        ignored);
  }
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  benchmark::AddCustomContext("heap", "warm");

  using Case = void (*)(benchmark::State&, int);
  const std::vector<std::pair<const char*, Case>> evaluations = {
      {"DeepCopy", deepCopy},
      {"Select", select},
      {"AlgebraSelect", algebraSelect},
      {"SqliteSelect", [](benchmark::State& s, int n) { sqlite(s, n, kSqlSelect); }},
      {"Join", join},
      {"AlgebraJoin", algebraJoin},
      {"SqliteJoin", [](benchmark::State& s, int n) { sqlite(s, n, kSqlJoin); }},
      {"Union", setUnion},
      {"Minus", minus},
      {"Intersect", intersect},
      {"AlgebraUnion", algebraUnion},
      {"AlgebraMinus", algebraMinus},
      {"AlgebraIntersect", algebraIntersect},
      {"Group", group},
      {"SqliteGroup", sqliteGroup},
      {"SortInteger", [](benchmark::State& s, int n) { sortCase(s, n, "SHOW SORT ( v ) S ;"); }},
      {"SqliteSortInteger",
       [](benchmark::State& s, int n) { sqliteSort(s, n, "SELECT * FROM s ORDER BY v"); }},
      {"SortIntegerDesc",
       [](benchmark::State& s, int n) { sortCase(s, n, "SHOW SORT ( v DESC ) S ;"); }},
      {"SortText", [](benchmark::State& s, int n) { sortCase(s, n, "SHOW SORT ( name ) S ;"); }},
      {"SqliteSortText",
       [](benchmark::State& s, int n) { sqliteSort(s, n, "SELECT * FROM s ORDER BY name"); }},
      {"TopTen", topTen},
      {"SqliteTopTen", sqliteTopTen},
      {"ProjectProduct", projectProduct},
      {"SqliteProjectProduct", sqliteProjectProduct},
      {"SelectProduct", selectProduct},
      {"SqliteSelectProduct", sqliteSelectProduct},
      {"Divide", divide},
      {"SqliteDivide", sqliteDivide},
  };
  const std::vector<std::pair<const char*, Case>> loads = {
      {"Insert", [](benchmark::State& s, int n) { insert(s, n, false); }},
      {"SqliteInsert", [](benchmark::State& s, int n) { sqliteInsert(s, n, false); }},
      {"InsertKeyed", [](benchmark::State& s, int n) { insert(s, n, true); }},
      {"SqliteInsertKeyed", [](benchmark::State& s, int n) { sqliteInsert(s, n, true); }},
      {"Open", open},
      {"Save", save},
  };
  for (const int rows : kSizes) {
    for (const JoinCase& join : kJoinCases) {
      const auto ours = [&join](benchmark::State& s, int n) {
        const auto count = static_cast<std::size_t>(n);
        joinStatement(s, n, join.text, join.rows(joinData(n), count), count);
      };
      const auto theirs = [&join](benchmark::State& s, int n) {
        sqliteRowsOf(s, joinData(n).db, join.sql,
                     join.rows(joinData(n), static_cast<std::size_t>(n)));
      };
      const int count = rows >= 1'000'000 ? 5 : rows >= 100'000 ? 15 : 60;
      benchmark::RegisterBenchmark((std::string(join.name) + "/" + std::to_string(rows)).c_str(),
                                   ours, rows)
          ->Iterations(count)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      if (join.sql == nullptr) continue;
      benchmark::RegisterBenchmark(
          (std::string("Sqlite") + join.name + "/" + std::to_string(rows)).c_str(), theirs, rows)
          ->Iterations(rows >= 1'000'000 ? 3 : count)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    const int iterations = rows >= 1'000'000 ? 5 : rows >= 100'000 ? 15 : 60;
    const int loadIterations = rows >= 1'000'000 ? 3 : rows >= 100'000 ? 5 : 20;
    for (const auto& [cases, count] :
         {std::pair(&evaluations, iterations), std::pair(&loads, loadIterations)}) {
      for (const auto& [name, run] : *cases) {
        benchmark::RegisterBenchmark((std::string(name) + "/" + std::to_string(rows)).c_str(), run,
                                     rows)
            ->Iterations(count)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  removeDirectories();
  return 0;
}
