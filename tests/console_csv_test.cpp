/*
 * Checks the console's CSV reader and writer, from text to records to column types. The first
 * tests feed literals to parseCsv and compare header, rows, start lines or the place of a failure;
 * a round trip writes a relation with csvText and parses it back. The last test takes parseCsv as
 * the reference for the threaded paths: streamedAt and learntAt run streamCsv and learnCsv inside
 * a worker pool, and learntFrom works out what learning must find. It changes the parallel block
 * size and must set it back.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Csv.h"
#include "engine/Parallel.h"
#include "engine/Types.h"
#include "tests/support/TempDir.h"

using reldb::ColumnType;
using reldb::console::CsvField;
using reldb::console::csvRecordLines;
using reldb::console::CsvRecords;
using reldb::console::parseCsv;
using reldb::console::streamCsv;

using Records = std::vector<std::vector<CsvField>>;

namespace {

// A default-constructed field holds no value; that is NULL in the expected rows, unequal to the
// empty text.
const CsvField kNull;

}  // namespace

TEST(ConsoleCsv, ReadsQuotedFieldsDoubledQuotesAndLineEndsInsideQuotes) {
  // The byte order mark must not end up in the first header name. The blank third line yields no
  // record because the header has two columns.
  const std::string text =
      "\xEF\xBB\xBFname,note\r\n"
      "\"Smith, J\",\"say \"\"hi\"\"\"\r\n"
      "\n"
      "\"two\n"
      "lines\", spaced \n"
      ",\n"
      "last,\"\"";
  const CsvRecords csv = parseCsv(text);
  ASSERT_FALSE(csv.failure) << csv.failure->message;
  EXPECT_EQ(csv.header, (std::vector<std::string>{"name", "note"}));
  EXPECT_EQ(
      csv.rows,
      (Records{
          {"Smith, J", "say \"hi\""}, {"two\nlines", " spaced "}, {kNull, kNull}, {"last", ""}}));
  EXPECT_EQ(csvRecordLines(text), (std::vector<std::size_t>{1, 2, 4, 6, 7}));
}

// An unquoted empty field is NULL, a quoted one the empty text. With one column a blank line
// is such a field; with more it is no record at all.
TEST(ConsoleCsv, UnquotedEmptyFieldsAreNullAndQuotedOnesTheEmptyText) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
    Records rows;
    std::vector<std::size_t> lines;  // where each record begins, the header's first
  };
  const std::vector<Case> cases{
      {"a,b,c\n,,\n", {"a", "b", "c"}, {{kNull, kNull, kNull}}, {1, 2}},
      {"a,b,c\n\"\",,\"\"\n", {"a", "b", "c"}, {{"", kNull, ""}}, {1, 2}},
      {"a,b\nx,\r\n,y", {"a", "b"}, {{"x", kNull}, {kNull, "y"}}, {1, 2, 3}},
      {"a,b\n\"NULL\",NULL\n", {"a", "b"}, {{"NULL", "NULL"}}, {1, 2}},
      {"a,b\n\n\n1,2\n\n", {"a", "b"}, {{"1", "2"}}, {1, 4}},
      {"a,\n1,2\n", {"a", ""}, {{"1", "2"}}, {1, 2}},
      {"a\n\nx\n\"\"\n\n", {"a"}, {{kNull}, {"x"}, {""}, {kNull}}, {1, 2, 3, 4, 5}},
      {"a\r\n\r\nx\r\n\r\n", {"a"}, {{kNull}, {"x"}, {kNull}}, {1, 2, 3, 4}},
      {"\n\na\nx\n", {"a"}, {{"x"}}, {3, 4}},
      {"a\n", {"a"}, {}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CsvRecords csv = parseCsv(c.text);
    ASSERT_FALSE(csv.failure) << csv.failure->message;
    EXPECT_EQ(csv.header, c.header);
    EXPECT_EQ(csv.rows, c.rows);
    EXPECT_EQ(csvRecordLines(c.text), c.lines);
  }
}

TEST(ConsoleCsv, MalformedTextNamesItsLine) {
  struct Case {
    std::string text;
    std::size_t line;
    std::size_t column;
  };
  // Lines and columns count from 1. In the first case the quoted x fills columns 1 to 3, so the
  // stray y is at 4. In the third the quote is the sixth byte but the fourth character.
  const std::vector<Case> cases{
      {"a,b\n1,2\n\"x\"y,3\n", 3, 4},          // text after a closing quote
      {"a,b\n1,x\"y\n", 2, 4},                 // a quote inside an unquoted field
      {"a,b\nü,é\"y\n", 2, 4},                 // columns count characters, not bytes
      {"a,b\n1,2\n3,\"open\nmore\n", 3, 1},    // never closed: where it opens
      {"a,b\n\"x\ny\",\"open\nmore\n", 3, 1},  // opened on the record's second line
      {"a\n\n\"x\"y\n", 3, 4},                 // after a blank line that is a record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CsvRecords csv = parseCsv(c.text);
    // Must end the test when no failure is set, because the checks below dereference it.
    ASSERT_TRUE(csv.failure);
    EXPECT_EQ(csv.failure->line, c.line);
    EXPECT_EQ(csv.failure->column, c.column);
    EXPECT_FALSE(csv.failure->message.empty());
  }
}

TEST(ConsoleCsv, WrittenTextReadsBackTheSameValuesAndNulls) {
  const Records rows{
      {"plain", "1"}, {"comma, here", "2"}, {"\"quoted\"", "3"}, {"line\r\nend", "4"},
      {"", "5"},      {kNull, "6"},         {"NULL", kNull},     {kNull, kNull},
      {"", ""}};
  // One column is tried apart because a NULL alone in its row is written as a blank line, which is
  // a record only when there is one column.
  for (const std::size_t width : {1u, 2u}) {
    SCOPED_TRACE(width);
    std::vector<Attribute> columns{Attribute("a", "VARCHAR(20)", false),
                                   Attribute("b", "INTEGER", false)};
    columns.resize(width);
    Records expected;
    for (const auto& row : rows) {
      expected.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(width));
      for (std::size_t c = 0; c < width; ++c) {
        if (row[c]) {
          columns[c].appendCell(*row[c]);
        } else {
          columns[c].appendNull();
        }
      }
    }
    const Relation table("t", std::move(columns));
    const std::string text = reldb::console::csvText(table);
    const CsvRecords csv = parseCsv(text);
    ASSERT_FALSE(csv.failure) << csv.failure->message;
    EXPECT_EQ(csv.header.size(), width);
    EXPECT_EQ(csv.rows, expected) << text;
  }
}

TEST(ConsoleCsv, ColumnTypesFollowEveryValueThatIsNotNull) {
  using Kind = ColumnType::Kind;
  struct Case {
    std::vector<CsvField> values;
    ColumnType type;
    ColumnType text;  // with --text
  };
  const ColumnType integer{Kind::Integer, 0, false};
  const ColumnType real{Kind::Real, 0, false};
  // The length is that of the longest value as written, in characters: +007 needs 4, the two
  // three-byte characters need 2.
  const auto varchar = [](std::int64_t n) { return ColumnType{Kind::Varchar, n, false}; };
  // One value that is no finite number makes the column VARCHAR, a fraction among integers makes
  // it REAL, and NULLs have no say. A column without values gets VARCHAR(1).
  const std::vector<Case> cases{
      {{"1", "-20", "+007", kNull}, integer, varchar(4)},
      {{"9223372036854775807", "-9223372036854775808"}, integer, varchar(20)},
      {{"1", "2.5", "-1e-9", kNull}, real, varchar(5)},
      {{"2.5", "3"}, real, varchar(3)},
      {{"9223372036854775808"}, real, varchar(19)},  // beyond 64 bits, still a number
      {{"1", "x"}, varchar(1), varchar(1)},
      {{"1.5", ".5"}, varchar(3), varchar(3)},
      {{"1", ""}, varchar(1), varchar(1)},  // the empty text is no number
      {{"1e999"}, varchar(5), varchar(5)},  // not finite
      {{"\xE6\x97\xA5\xE6\x9C\xAC", "ab", kNull}, varchar(2), varchar(2)},
      {{kNull, kNull}, varchar(1), varchar(1)},
      {{}, varchar(1), varchar(1)},
  };
  for (const Case& c : cases) {
    Records rows;
    std::string trace;
    for (const CsvField& value : c.values) {
      // The values sit in column 1 behind a filler, so reading the wrong column would show. For
      // the case without values rows stays empty.
      rows.push_back({CsvField("unused"), value});
      trace += (value ? *value : "NULL") + " ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(reldb::console::inferredType(rows, 1), c.type);
    EXPECT_EQ(reldb::console::inferredType(rows, 1, true), c.text);
  }
}

namespace {

struct Streamed {
  std::optional<std::vector<std::string>> header;
  Records rows;
  bool operator==(const Streamed&) const = default;
};

// Runs streamCsv inside a pool of the given size and collects its rows. The callback appends
// without a lock, so it counts on rows arriving one at a time, and the comparison counts on file
// order.
Streamed streamedAt(int threads, const std::string& path, bool header) {
  Streamed streamed;
  reldb::Workers workers(threads);
  workers.run([&] {
    streamed.header = streamCsv(path, header, [&](std::vector<CsvField>&& row) {
      streamed.rows.push_back(std::move(row));
    });
  });
  return streamed;
}

// What learnCsv gives, comparable: the rows and types only when no row has another width.
struct Learnt {
  std::optional<std::vector<std::string>> header;
  bool ragged = false;
  std::size_t rows = 0;
  // Stays empty when there are no rows, since it is taken from the rows and not from the header.
  std::optional<std::size_t> width;
  std::vector<ColumnType> types;
  bool operator==(const Learnt&) const = default;
};

Learnt learntAt(int threads, const std::string& path, bool header, bool text) {
  std::optional<reldb::console::CsvShape> shape;
  reldb::Workers workers(threads);
  workers.run([&] { shape = reldb::console::learnCsv(path, header, text); });
  Learnt learnt;
  // No shape means that the file failed to parse; the untouched Learnt equals what learntFrom
  // gives for a failure.
  if (!shape) return learnt;
  learnt.header = shape->header;
  learnt.ragged = shape->ragged;
  if (learnt.ragged) return learnt;
  learnt.rows = shape->rows;
  learnt.width = shape->width;
  for (const reldb::console::TypeGuess& guess : shape->guesses)
    learnt.types.push_back(guess.type());
  return learnt;
}

// What learnCsv must give for records read whole.
Learnt learntFrom(const CsvRecords& whole, bool text) {
  Learnt learnt;
  if (whole.failure) return learnt;
  learnt.header = whole.header;
  for (const std::vector<CsvField>& row : whole.rows) {
    // Widths are held against the first row, not the header. A front row exists whenever the loop
    // body runs.
    learnt.ragged = learnt.ragged || row.size() != whole.rows.front().size();
  }
  if (learnt.ragged) return learnt;
  learnt.rows = whole.rows.size();
  if (!whole.rows.empty()) {
    learnt.width = whole.rows.front().size();
    for (std::size_t c = 0; c < *learnt.width; ++c) {
      learnt.types.push_back(reldb::console::inferredType(whole.rows, c, text));
    }
  }
  return learnt;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

}  // namespace

// A file streamed on several threads is cut into pieces where a record may end, outside
// quotes, and parsed a piece a thread: the rows, and whether it fails, are those of one parser
// over the whole file, however small the pieces and wherever they fall; so are the row count,
// the widths and the types that learning the file finds, each piece learnt apart.
TEST(ConsoleCsv, StreamingGivesTheRowsOfOneParserAtAnyThreadCount) {
  struct Case {
    std::string name;
    std::string text;
    bool header = true;
  };
  const std::string tail = repeated("4,5\n", 30);
  // The cases aim at wrong cuts and wrong merging. In the misleading one, the bare quote in a"b
  // flips the quote count, so a scan by parity alone would take the line end between c and d as
  // outside quotes. Among the late types, column i is INTEGER but as text needs VARCHAR(4) for
  // +007.
  const std::vector<Case> cases{
      {"line ends and doubled quotes inside quotes",
       "id,note\n" +
           repeated("1,\"a\nb\"\n2,\"x,\"\"y\"\"\r\nz\"\n3,\n\"\"\"\n\"\"\",\"\n\"\n", 40)},
      {"byte order mark, CRLF, blank lines, no line end at the end",
       "\xEF\xBB\xBF"
       "a,b\r\n" +
           repeated("1,2\r\n\r\n\n,\"\"\r\n", 40) + "last,1"},
      {"one column: a blank line is a NULL", "a\n" + repeated("\nx\n\"\"\n\r\n", 40)},
      {"blank lines before the header", "\n\r\n\n" + repeated("\n", 40) + "a,b\n" + tail},
      {"rows of other widths", "a,b\n" + repeated("1,2\n1\n1,2,3\n", 30)},
      {"a row of another width, late, a piece of its own", "a,b\n" + tail + "12345\n" + tail},
      {"types decided late",
       "i,r,t\n" + repeated("7,1,x\n", 30) + "-3,2.5,\n" + repeated(",+1e3,yy\n", 30) + "+007,,"},
      {"without a header", repeated("1,\"two\nlines\"\n", 30), false},
      {"a quote inside an unquoted field, late", "a,b\n" + tail + "3,a\"b\n" + tail},
      {"a quote that misleads the cut", "a,b\n" + tail + "3,a\"b\n" + tail + "\"c\nd\",e\n" + tail},
      {"text after a closing quote", "a,b\n" + tail + "\"x\"y,1\n" + tail},
      {"a quoted field left open", "a,b\n" + tail + "5,\"open\n" + tail},
      {"a header alone", "a,b"},
      {"nothing", ""},
  };
  testing_support::ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::writeFile("in.csv", c.text);
    // A failure hands over the rows before it: one thread's are the expected ones.
    const CsvRecords whole = parseCsv(c.text, c.header);
    const Streamed expected = streamedAt(1, "in.csv", c.header);
    if (whole.failure) {
      // After a failure parseCsv vouches only for the missing header; the rows handed over before
      // the error are judged against the one-thread run.
      EXPECT_EQ(expected.header, std::nullopt);
    } else {
      EXPECT_EQ(expected, (Streamed{whole.header, whole.rows}));
    }
    const Learnt learnt[] = {learntFrom(whole, false), learntFrom(whole, true)};
    EXPECT_EQ(learntAt(1, "in.csv", c.header, false), learnt[0]);
    // Limits of 2 and 5 rows make for small pieces in these short files; 0 is also the value
    // restored afterwards.
    for (const std::size_t blockRows : {std::size_t{0}, std::size_t{2}, std::size_t{5}}) {
      reldb::parallel::setBlockRows(blockRows);
      for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(blockRows));
        EXPECT_EQ(streamedAt(threads, "in.csv", c.header), expected);
        EXPECT_EQ(learntAt(threads, "in.csv", c.header, false), learnt[0]);
        EXPECT_EQ(learntAt(threads, "in.csv", c.header, true), learnt[1]);
      }
    }
    // The setting outlasts the case and would reach the next one's one-thread runs. The checks
    // above are EXPECT and not ASSERT, so a mismatch still gets here.
    reldb::parallel::setBlockRows(0);
  }
}
