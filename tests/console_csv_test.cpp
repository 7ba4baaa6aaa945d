#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Csv.h"

using reldb::console::CsvRecords;
using reldb::console::parseCsv;

using Records = std::vector<std::vector<std::string>>;

TEST(ConsoleCsv, ReadsQuotedFieldsDoubledQuotesAndLineEndsInsideQuotes) {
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
      (Records{{"Smith, J", "say \"hi\""}, {"two\nlines", " spaced "}, {"", ""}, {"last", ""}}));
  EXPECT_EQ(reldb::console::csvRecordLines(text), (std::vector<std::size_t>{1, 2, 4, 6, 7}));
}

TEST(ConsoleCsv, MalformedTextNamesItsLine) {
  struct Case {
    std::string text;
    std::size_t line;
    std::size_t column;
  };
  const std::vector<Case> cases{
      {"a,b\n1,2\n\"x\"y,3\n", 3, 4},          // text after a closing quote
      {"a,b\n1,x\"y\n", 2, 4},                 // a quote inside an unquoted field
      {"a,b\n1,2\n3,\"open\nmore\n", 3, 1},    // never closed: where it opens
      {"a,b\n\"x\ny\",\"open\nmore\n", 3, 1},  // opened on the record's second line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CsvRecords csv = parseCsv(c.text);
    ASSERT_TRUE(csv.failure);
    EXPECT_EQ(csv.failure->line, c.line);
    EXPECT_EQ(csv.failure->column, c.column);
    EXPECT_FALSE(csv.failure->message.empty());
  }
}

TEST(ConsoleCsv, WrittenTextReadsBackTheSameValues) {
  Relation table("t", {Attribute("a", "VARCHAR(20)", false), Attribute("b", "INTEGER", false)});
  const std::vector<std::vector<std::string>> rows{
      {"plain", "1"}, {"comma, here", "2"}, {"\"quoted\"", "3"}, {"line\r\nend", "4"}, {"", "5"}};
  for (const auto& row : rows) table.insertTuple(row);
  const CsvRecords csv = parseCsv(reldb::console::csvText(table));
  ASSERT_FALSE(csv.failure);
  EXPECT_EQ(csv.header, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(csv.rows, rows);
}
