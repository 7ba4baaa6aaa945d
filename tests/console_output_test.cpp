#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Csv.h"
#include "app/Display.h"
#include "app/Output.h"
#include "storage/Relation.h"
#include "tests/support/Capture.h"

using reldb::console::Mode;
using testing_support::visible;

namespace {

// Commas, quotes, a line end, a tab, an empty value, multi-byte, wide and combining text.
Relation tricky() {
  Relation table("t",
                 {Attribute("name", "VARCHAR(20)", true), Attribute("note", "VARCHAR(40)", false),
                  Attribute("age", "INTEGER", false)});
  table.insertTuple({"Joe", "a, b", "4"});
  table.insertTuple({"Zoe\xCC\x88", "say \"hi\"", "-12"});
  table.insertTuple({"\xE6\x97\xA5\xE6\x9C\xAC", "one\ntwo", "100"});
  table.insertTuple({"", "tab\there|\x1b[31m", "0"});
  return table;
}

std::string written(const Relation& table, Mode mode) {
  std::FILE* file = std::tmpfile();
  reldb::console::writeTable(table, mode, file);
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace

TEST(ConsoleOutput, EachModeShowsTheTrickyTable) {
  struct Case {
    Mode mode;
    std::string expected;
  };
  const std::vector<Case> cases{
      {Mode::Table,
       "name | note               | age\n"
       "-----+--------------------+----\n"
       "Joe  | a, b               |   4\n"
       "Zoe\xCC\x88  | say \"hi\"           | -12\n"
       "\xE6\x97\xA5\xE6\x9C\xAC | one\\ntwo           | 100\n"
       "     | tab\\there|\\x1b[31m |   0\n"
       "4 rows\n"},
      {Mode::Csv,
       "name,note,age\n"
       "Joe,\"a, b\",4\n"
       "Zoe\xCC\x88,\"say \"\"hi\"\"\",-12\n"
       "\xE6\x97\xA5\xE6\x9C\xAC,\"one\ntwo\",100\n"
       ",tab\there|\x1b[31m,0\n"},
      {Mode::Tsv,
       "name\tnote\tage\n"
       "Joe\ta, b\t4\n"
       "Zoe\xCC\x88\tsay \"hi\"\t-12\n"
       "\xE6\x97\xA5\xE6\x9C\xAC\tone\\ntwo\t100\n"
       "\ttab\\there|\x1b[31m\t0\n"},
      {Mode::Markdown,
       "| name | note                | age |\n"
       "|------|---------------------|----:|\n"
       "| Joe  | a, b                |   4 |\n"
       "| Zoe\xCC\x88  | say \"hi\"            | -12 |\n"
       "| \xE6\x97\xA5\xE6\x9C\xAC | one<br>two          | 100 |\n"
       "|      | tab\\there\\|\\x1b[31m |   0 |\n"},
      {Mode::Json,
       "[\n"
       "{\"name\":\"Joe\",\"note\":\"a, b\",\"age\":4},\n"
       "{\"name\":\"Zoe\xCC\x88\",\"note\":\"say \\\"hi\\\"\",\"age\":-12},\n"
       "{\"name\":\"\xE6\x97\xA5\xE6\x9C\xAC\",\"note\":\"one\\ntwo\",\"age\":100},\n"
       "{\"name\":\"\",\"note\":\"tab\\there|\\u001b[31m\",\"age\":0}\n"
       "]\n"},
  };
  const Relation table = tricky();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reldb::console::modeName(c.mode)));
    const std::string text = written(table, c.mode);
    EXPECT_EQ(text, c.expected) << visible(text);
  }
}

TEST(ConsoleOutput, EmptyResultsKeepTheirHeader) {
  const Relation empty("e",
                       {Attribute("a", "INTEGER", false), Attribute("b", "VARCHAR(3)", false)});
  EXPECT_EQ(written(empty, Mode::Table), "a | b\n--+--\n0 rows\n");
  EXPECT_EQ(written(empty, Mode::Csv), "a,b\n");
  EXPECT_EQ(written(empty, Mode::Tsv), "a\tb\n");
  EXPECT_EQ(written(empty, Mode::Json), "[]\n");

  Relation one("o", {Attribute("a", "INTEGER", false)});
  one.insertTuple({"7"});
  EXPECT_EQ(written(one, Mode::Table), "a\n-\n7\n1 row\n");
}

TEST(ConsoleOutput, CsvQuotesAnEmptyValueOfAOneColumnTable) {
  Relation table("o", {Attribute("a", "VARCHAR(3)", false)});
  table.insertTuple({""});
  table.insertTuple({"x"});
  EXPECT_EQ(written(table, Mode::Csv), "a\n\"\"\nx\n");
  EXPECT_EQ(reldb::console::csvText(table), "a\n\"\"\nx\n");
}

TEST(ConsoleOutput, InvalidUtf8IsEscapedInTablesAndReplacedInJson) {
  Relation table("b", {Attribute("v", "VARCHAR(5)", false)});
  table.insertTuple(
      {"a\xff"
       "b"});
  EXPECT_EQ(written(table, Mode::Table), "v\n------\na\\xffb\n1 row\n");
  EXPECT_EQ(written(table, Mode::Json),
            "[\n{\"v\":\"a\xEF\xBF\xBD"
            "b\"}\n]\n");
}

TEST(ConsoleDisplay, EscapesControlsAndMeasuresCells) {
  using reldb::console::cellWidth;
  using reldb::console::escaped;
  EXPECT_EQ(escaped("a\nb\tc\rd\x01\x7f"), "a\\nb\\tc\\rd\\x01\\x7f");
  EXPECT_EQ(escaped("\xC2\x85"), "\\u0085");     // NEL, a C1 control
  EXPECT_EQ(escaped("\xE2\x82"), "\\xe2\\x82");  // a truncated character
  EXPECT_EQ(escaped("Zo\xC3\xAB \xE6\x97\xA5"), "Zo\xC3\xAB \xE6\x97\xA5");
  EXPECT_EQ(cellWidth("abc"), 3u);
  EXPECT_EQ(cellWidth("\xE6\x97\xA5\xE6\x9C\xAC"), 4u);  // two wide characters
  EXPECT_EQ(cellWidth("e\xCC\x81"), 1u);                 // e and a combining accent
  EXPECT_EQ(cellWidth("\xF0\x9F\x98\x80"), 2u);          // an emoji
}
