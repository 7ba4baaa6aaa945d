// Random queries over tables large enough to be cut into many blocks give the same bytes (rows,
// their order, types and errors) at 1, 2, 3 and 8 threads.
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "engine/Execute.h"
#include "engine/Interrupt.h"
#include "engine/Parallel.h"
#include "query/Session.h"

namespace {

using reldb::query::Outcome;
using reldb::query::Session;
using Field = Session::Field;

constexpr int kRows = 100000;

// The outcome as bytes: the error, or the columns' names and types and every cell.
std::string bytesOf(const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::Failed) {
    return "error " + std::to_string(outcome.error.where.line) + ":" +
           std::to_string(outcome.error.where.column) + " " + outcome.error.message;
  }
  if (outcome.kind != Outcome::Kind::Rows) return "kind " + std::to_string(int(outcome.kind));
  const Relation& table = outcome.table();
  std::string bytes;
  for (const Attribute& column : table.columns())
    bytes += column.getName() + ":" + column.getType() + " ";
  bytes += "\n";
  const int rows = table.columns().empty() ? 0 : table.rowCount();
  std::vector<reldb::CellView> cells;
  for (const Attribute& column : table.columns()) cells.push_back(column.cells());
  for (int row = 0; row < rows; ++row) {
    for (const reldb::CellView& column : cells) {
      bytes += column.isNull(static_cast<std::size_t>(row)) ? std::string_view("NULL")
                                                            : column[static_cast<std::size_t>(row)];
      bytes += '|';
    }
    bytes += '\n';
  }
  return bytes;
}

// Where two outcomes' bytes first differ: the line's number and both lines; empty when they are
// the same. Results are large, so a difference is shown by its first line only.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size()) {
    const std::size_t a = expected.find('\n', at);
    const std::size_t b = actual.find('\n', at);
    if (a != b || expected.compare(at, a - at, actual, at, b - at) != 0) break;
    at = a + 1;
    ++line;
  }
  const auto lineAt = [&](const std::string& bytes) {
    return at >= bytes.size() ? std::string("(end)") : bytes.substr(at, bytes.find('\n', at) - at);
  };
  return "line " + std::to_string(line) + ": " + lineAt(expected) + " / " + lineAt(actual);
}

class Queries {
 public:
  explicit Queries(std::uint64_t seed) : random_(seed) {}

  // A join, SEMIJOIN, ANTIJOIN or DIVIDE of T with W, both sides cut into blocks: natural joins
  // on an INTEGER key, on a text and an INTEGER key, ON an equality with more to test (an error
  // for some pairs), ON an order comparison and ON a condition that tests every pair.
  std::string nextJoin() {
    const char* kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", "SEMIJOIN", "ANTIJOIN"};
    const std::string kind = kinds[below(6)];
    const std::string left = "( SELECT ( " + condition() + " ) T )";
    switch (below(7)) {
      case 0:
        return "SHOW " + left + " " + kind + " RENAME ( v , m , j ) W ;";
      case 1:
        return "SHOW T " + kind + " RENAME ( v , m , k ) W ;";
      case 2: {
        const std::string rest = below(3) == 0 ? "1000 / ( m - 7 ) > 3"
                                               : "m " + std::string(below(2) ? "<" : ">") + " 9";
        return "SHOW " + left + " " + kind + " W ON ( v == w && " + rest + " ) ;";
      }
      case 3: {
        const char* orders[] = {"v < w", "n > w", "w >= n", "j < k"};
        return "SHOW T " + kind + " ( SELECT ( w < 3 ) W ) ON ( " + orders[below(4)] + " ) ;";
      }
      case 4:
        return "SHOW T " + kind +
               " ( SELECT ( w < 6 ) W ) ON ( v + w == " + std::to_string(below(200)) +
               " || n * w == 40 ) ;";
      case 5:
        return "SHOW PROJECT ( k , n ) T DIVIDE PROJECT ( n ) SELECT ( n < " +
               std::to_string(below(4) - 9) + " ) T ;";
      default:
        return "SHOW PROJECT ( n , v ) T DIVIDE PROJECT ( v ) SELECT ( v < " +
               std::to_string(below(3)) + " ) T ;";
    }
  }

  // A DIVIDE whose groups are many, each block holding its own first rows of most of them: of
  // an INTEGER column by an INTEGER column and of two columns by one. An empty divisor keeps
  // every group, in the order of its first row.
  std::string nextDivision() {
    if (below(2) == 0) {
      return "SHOW PROJECT ( v , n ) T DIVIDE PROJECT ( n ) SELECT ( n < " +
             std::to_string(below(3) - 10) + " ) T ;";
    }
    return "SHOW PROJECT ( k , n , v ) T DIVIDE PROJECT ( v ) SELECT ( v < " +
           std::to_string(below(2) * 2) + " ) T ;";
  }

  std::string next() {
    switch (below(9)) {
      case 0:
        return "SHOW SELECT ( " + condition() + " ) T ;";
      case 1:
        return "SHOW PROJECT ( k , " + number() + " AS x , " + number() + " AS y ) SELECT ( " +
               condition() + " ) T ;";
      case 2:
        return "SHOW GROUP ( " + groupKeys() +
               " ) ( COUNT ( * ) AS c , COUNT ( n ) AS cn , SUM ( r ) AS s , AVG ( v ) AS a , "
               "SUM ( " +
               number() + " ) AS t , MIN ( k ) AS lo , MAX ( r ) AS hi ) SELECT ( " + condition() +
               " ) T ;";
      case 3:
        return "SHOW SORT ( " + sortKeys() + " ) T ;";
      case 4:
        return "SHOW LIMIT ( " + std::to_string(1 + below(40)) + " ) SORT ( " + sortKeys() +
               " ) SELECT ( " + condition() + " ) T ;";
      case 5:
        return "SHOW DISTINCT PROJECT ( k , n ) T ;";
      case 6: {
        const char* operators[] = {"UNION", "MINUS", "INTERSECT"};
        return "SHOW ( SELECT ( " + condition() + " ) T ) " + operators[below(3)] + " ( SELECT ( " +
               condition() + " ) T ) ;";
      }
      case 7:
        return "SHOW ( SELECT ( " + condition() + " ) T ) JOIN U ;";
      default:
        return "SHOW GROUP ( k ) ( COUNT ( DISTINCT v ) AS d , SUM ( v * " +
               std::to_string(below(5)) + " ) AS s ) T ;";
    }
  }

 private:
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

  // A number for every row: columns, literals and arithmetic, sometimes NULL, sometimes an
  // error (a division by a column that holds 0).
  std::string number() {
    switch (below(7)) {
      case 0:
        return "v";
      case 1:
        return "r";
      case 2:
        return "n + " + std::to_string(below(100));
      case 3:
        return "v * 3 - n";
      case 4:
        return "r * 0.1 + v";
      case 5:
        return "v % " + std::to_string(1 + below(50));
      default:
        return "1000 / ( v % " + std::to_string(500 + below(2000)) + " )";
    }
  }

  std::string condition() {
    const char* comparisons[] = {"<", "<=", ">", ">=", "==", "!="};
    switch (below(6)) {
      case 0:
        return "v " + std::string(comparisons[below(6)]) + " " + std::to_string(below(kRows));
      case 1:
        return "k == \"k" + std::to_string(below(600)) + "\"";
      case 2:
        return "k < \"k" + std::to_string(below(600)) + "\" && n IS NOT NULL";
      case 3:
        return "r > " + std::to_string(below(1000)) + ".5 || n IS NULL";
      case 4:
        return number() + " " + comparisons[below(6)] + " " + std::to_string(below(1000));
      default:
        return "! ( n < " + std::to_string(below(100)) + " )";
    }
  }

  std::string groupKeys() {
    const char* keys[] = {"k", "n", "k , n", ""};
    return keys[below(4)];
  }

  std::string sortKeys() {
    const char* keys[] = {"v DESC", "k", "n , v DESC", "r", "k DESC , n"};
    return keys[below(5)];
  }

  std::mt19937_64 random_;
};

// T: 10^5 rows of a text key of 600 values, an INTEGER, a REAL and an INTEGER with NULLs;
// U: a row for most keys; W: 8 * 10^4 rows of an INTEGER with NULLs and repeats that meets most of
// T's, a small INTEGER and a text key of T's.
void fill(Session& session) {
  ASSERT_EQ(
      session.execute("CREATE TABLE T ( k VARCHAR(8) , v INTEGER , r REAL , n INTEGER ) ;").kind,
      Outcome::Kind::Done);
  ASSERT_EQ(session.execute("CREATE TABLE U ( k VARCHAR(8) , w INTEGER ) ;").kind,
            Outcome::Kind::Done);
  std::mt19937_64 random(7);
  const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::vector<Field>> rows;
  for (int i = 0; i < kRows; ++i) {
    Field n;
    if (draw(10) != 0) n = std::to_string(draw(100) - 10);
    // Values that add up inexactly in any order but one, so that REAL sums tell orders apart.
    const std::string r = std::to_string(draw(2000)) + "." + std::to_string(draw(1000)) + "e" +
                          std::to_string(draw(9) - 4);
    rows.push_back({"k" + std::to_string(draw(600)), std::to_string(draw(kRows)), r, n});
  }
  ASSERT_EQ(session.insertRows("T", rows).kind, Outcome::Kind::Changed);
  std::vector<std::vector<std::string>> others;
  for (int key = 0; key < 600; key += 1 + key % 3) {
    others.push_back({"k" + std::to_string(key), std::to_string(key * 7)});
  }
  ASSERT_EQ(session.insertRows("U", others).kind, Outcome::Kind::Changed);
  ASSERT_EQ(session.execute("CREATE TABLE W ( w INTEGER , m INTEGER , j VARCHAR(8) ) ;").kind,
            Outcome::Kind::Done);
  std::vector<std::vector<Field>> partners;
  for (int i = 0; i < 80000; ++i) {
    Field w;
    if (draw(20) != 0) w = std::to_string(draw(kRows));
    partners.push_back({w, std::to_string(draw(21)), "k" + std::to_string(draw(600))});
  }
  ASSERT_EQ(session.insertRows("W", partners).kind, Outcome::Kind::Changed);
}

// How many of the queries compared gave rows, and how many failed.
struct Tally {
  int withRows = 0;
  int failed = 0;
};

// Runs count queries that next makes at 1 thread, then at 2, 3 and 8, and compares the bytes.
template <typename Next>
Tally compareAtThreadCounts(Session& session, int count, Next next) {
  Tally tally;
  for (int q = 0; q < count; ++q) {
    const std::string query = next();
    SCOPED_TRACE(query);
    session.setThreads(1);
    const Outcome one = session.execute(query);
    const std::string expected = bytesOf(one);
    tally.withRows += one.kind == Outcome::Kind::Rows && one.table().rowCount() > 0;
    tally.failed += one.kind == Outcome::Kind::Failed;
    for (const int threads : {2, 3, 8}) {
      session.setThreads(threads);
      EXPECT_EQ(firstDifference(expected, bytesOf(session.execute(query))), "")
          << threads << " threads";
    }
  }
  return tally;
}

TEST(Parallel, RandomQueriesGiveTheSameBytesAtAnyThreadCount) {
  DBEngine engine;
  Session session(engine);
  ASSERT_NO_FATAL_FAILURE(fill(session));
  Queries queries(20261225);
  const Tally tally = compareAtThreadCounts(session, 24, [&] { return queries.next(); });
  // Results with rows, and errors, must both be among those compared.
  EXPECT_GT(tally.withRows, 12);
  EXPECT_GT(tally.failed, 0);
}

TEST(Parallel, RandomJoinsAndDivisionsGiveTheSameBytesAtAnyThreadCount) {
  DBEngine engine;
  Session session(engine);
  ASSERT_NO_FATAL_FAILURE(fill(session));
  Queries queries(20261226);
  const Tally tally = compareAtThreadCounts(session, 28, [&] { return queries.nextJoin(); });
  EXPECT_GT(tally.withRows, 14);
  EXPECT_GT(tally.failed, 0);
}

TEST(Parallel, DivisionsOfManyGroupsGiveTheSameBytesAtAnyThreadCount) {
  DBEngine engine;
  Session session(engine);
  ASSERT_NO_FATAL_FAILURE(fill(session));
  Queries queries(20261227);
  const Tally tally = compareAtThreadCounts(session, 12, [&] { return queries.nextDivision(); });
  EXPECT_GT(tally.withRows, 3);
}

// GROUP by a text whose values are held whole when short and compared through their cells
// when long: values that differ only past the bytes held whole, sizes about that bound, the
// empty text beside NULL, and the column's last cells, which end too near its buffer's end to
// be read a word at a time. Each value's count, in first-appearance order, counted here, and
// the same bytes at every thread count with blocks small enough to make many runs.
TEST(Parallel, GroupsByShortAndLongTextsCountEachValueOnce) {
  std::vector<Field> values{Field(), ""};
  const std::string prefix = "abcdefghijklmnopqrstuvwx";  // the 24 bytes held whole
  for (const std::size_t size : {1, 7, 8, 9, 15, 16, 17, 23, 24}) {
    values.push_back(prefix.substr(0, size));
    values.push_back(prefix.substr(0, size - 1) + "!");
  }
  for (const char* tail : {"y", "z", "yz", "zzzzzzzzzzzzzzzz"}) values.push_back(prefix + tail);
  std::mt19937_64 random(11);
  std::vector<std::size_t> keyOf;
  for (int i = 0; i < 5000; ++i) keyOf.push_back(random() % values.size());
  // The last cells: short values seen before, the longest, and "a" as the very last.
  for (const std::size_t last : std::vector<std::size_t>{4, 5, 3, 1, values.size() - 1, 2}) {
    keyOf.push_back(last);
  }

  DBEngine engine;
  Session session(engine);
  ASSERT_EQ(session.execute("CREATE TABLE L ( k VARCHAR(48) , v INTEGER ) ;").kind,
            Outcome::Kind::Done);
  std::vector<std::vector<Field>> rows;
  std::vector<std::size_t> order;
  std::vector<int> counts(values.size(), 0);
  for (std::size_t i = 0; i < keyOf.size(); ++i) {
    rows.push_back({values[keyOf[i]], std::to_string(i)});
    if (counts[keyOf[i]]++ == 0) order.push_back(keyOf[i]);
  }
  ASSERT_EQ(session.insertRows("L", rows).kind, Outcome::Kind::Changed);

  const std::string query = "SHOW GROUP ( k ) ( COUNT ( * ) AS c , SUM ( v ) AS s ) L ;";
  session.setThreads(1);
  const Outcome one = session.execute(query);
  ASSERT_EQ(one.kind, Outcome::Kind::Rows) << one.error.message;
  const reldb::CellView keys = one.table().columns()[0].cells();
  const reldb::CellView countCells = one.table().columns()[1].cells();
  ASSERT_EQ(keys.size(), order.size());
  for (std::size_t g = 0; g < order.size(); ++g) {
    const Field& value = values[order[g]];
    EXPECT_EQ(keys.isNull(g), !value.has_value()) << g;
    if (value) {
      EXPECT_EQ(keys[g], *value) << g;
    }
    EXPECT_EQ(countCells[g], std::to_string(counts[order[g]])) << g;
  }

  reldb::parallel::setBlockRows(64);
  const std::string expected = bytesOf(one);
  for (const int threads : {2, 3, 8}) {
    session.setThreads(threads);
    EXPECT_EQ(firstDifference(expected, bytesOf(session.execute(query))), "")
        << threads << " threads";
  }
  reldb::parallel::setBlockRows(0);
}

// The threads EXPLAIN ANALYZE reports: one below the size worth splitting, several above it.
TEST(Parallel, ExplainAnalyzeShowsTheThreadsOfEachOperator) {
  // One core gives the arena no worker to share blocks with.
  if (reldb::availableCores() < 2) GTEST_SKIP() << "one core";
  DBEngine engine;
  Session session(engine, {".", nullptr, 4});
  ASSERT_NO_FATAL_FAILURE(fill(session));
  const Outcome large = session.execute("EXPLAIN ANALYZE SELECT ( v > 10 ) T ;");
  ASSERT_EQ(large.kind, Outcome::Kind::Text) << large.error.message;
  const std::string firstLine = large.text.substr(0, large.text.find('\n'));
  EXPECT_EQ(firstLine.find("threads=1"), std::string::npos) << large.text;
  EXPECT_NE(firstLine.find("threads="), std::string::npos) << large.text;
  const Outcome small = session.execute("EXPLAIN ANALYZE SELECT ( w > 10 ) U ;");
  ASSERT_EQ(small.kind, Outcome::Kind::Text) << small.error.message;
  EXPECT_NE(small.text.find("threads=1\n"), std::string::npos) << small.text;
}

}  // namespace

// A stop requested while blocks run is honoured before each block, on any thread: no block
// starts once it is asked for, and the run fails as interrupted.
TEST(Parallel, AStopIsHonouredBeforeEachBlock) {
  std::atomic<int> ran{0};
  std::optional<std::string> failure;
  reldb::requestInterrupt();
  try {
    reldb::parallel::forBlocks(10 * reldb::parallel::blockRows(),
                               [&](std::size_t, std::size_t, std::size_t) { ++ran; });
  } catch (const reldb::ExecutionError& error) {
    failure = error.message;
  }
  reldb::clearInterrupt();
  EXPECT_EQ(failure, std::optional<std::string>("interrupted"));
  EXPECT_EQ(ran.load(), 0);
}
