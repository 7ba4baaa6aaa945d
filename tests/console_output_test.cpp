/*
 * Pins down the exact text that writeTable produces in the output modes. Small relations from
 * tricky and withNulls are rendered through written, which writes to a temporary file and reads it
 * back, and the result is compared with literals. The fixtures hold values on which modes differ:
 * separators, control characters, wide or combining text, NULL, the empty text and lookalikes of
 * NULL. JSON numbers are also parsed back, escaping and cell widths are checked on their own, and
 * the last test varies the output settings.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Csv.h"
#include "app/Display.h"
#include "app/Output.h"
#include "engine/Types.h"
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
  // Five bytes but three columns wide: the combining mark takes no room, so the table pads this
  // name by one column.
  table.insertTuple({"Zoe\xCC\x88", "say \"hi\"", "-12"});
  // Two characters of two columns each fill the name column's width of 4.
  table.insertTuple({"\xE6\x97\xA5\xE6\x9C\xAC", "one\ntwo", "100"});
  table.insertTuple({"", "tab\there|\x1b[31m", "0"});
  return table;
}

std::string written(const Relation& table, Mode mode,
                    const reldb::console::OutputSettings& settings = {}) {
  // writeTable wants a FILE, so the text goes through a temporary one, which disappears when
  // closed. The rewind must stand between writing and reading on the same stream.
  std::FILE* file = std::tmpfile();
  reldb::console::writeTable(table, mode, file, settings);
  std::string text;
  std::rewind(file);
  char buffer[4096];
  // Appends by the count read, as the buffer has no terminator; a read of 0 bytes ends the loop.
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
  // The note cells show how the modes differ. A line end becomes a backslash and n in Table and
  // Tsv, a br tag in Markdown, and stays raw inside quotes in Csv. The bar is escaped in Markdown
  // alone, so the note column is 19 wide there and 18 in Table.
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
       "\"\",tab\there|\x1b[31m,0\n"},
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
  // Json takes its names from the rows, so an empty result is just an empty array.
  EXPECT_EQ(written(empty, Mode::Json), "[]\n");

  Relation one("o", {Attribute("a", "INTEGER", false)});
  one.insertTuple({"7"});
  EXPECT_EQ(written(one, Mode::Table), "a\n-\n7\n1 row\n");
}

// NULL, the empty text, the text "NULL", a text that looks like TSV's NULL, and a REAL column.
Relation withNulls() {
  std::vector<Attribute> columns{Attribute("name", "VARCHAR(5)", false),
                                 Attribute("price", "REAL", false),
                                 Attribute("n", "INTEGER", false)};
  // A null pointer stands for NULL. The last name is the two characters backslash and N, which Tsv
  // could not tell from its NULL if it did not double the backslash.
  const std::vector<std::vector<const char*>> rows{
      {"", "2.5", nullptr}, {nullptr, "1e+21", "7"}, {"NULL", nullptr, "-3"}, {"\\N", "-0.5", "0"}};
  for (const auto& row : rows) {
    // Each column gets an entry for each row, value or NULL, so that the columns are equally long
    // when they form the relation.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (row[c] == nullptr) {
        columns[c].appendNull();
      } else {
        columns[c].appendCell(row[c]);
      }
    }
  }
  return Relation("t", std::move(columns));
}

TEST(ConsoleOutput, EachModeShowsNullApartFromTheEmptyTextAndAlignsRealsRight) {
  struct Case {
    Mode mode;
    std::string expected;
  };
  // Table and Markdown show NULL and the text NULL alike; the other three keep them apart. Csv
  // leaves NULL bare and quotes the empty text, Tsv writes a backslash and N, Json writes null.
  // Csv must stay third, because cases[2] is used below.
  const std::vector<Case> cases{
      {Mode::Table,
       "name | price |    n\n"
       "-----+-------+-----\n"
       "     |   2.5 | NULL\n"
       "NULL | 1e+21 |    7\n"
       "NULL |  NULL |   -3\n"
       "\\N   |  -0.5 |    0\n"
       "4 rows\n"},
      {Mode::Markdown,
       "| name | price |    n |\n"
       "|------|------:|-----:|\n"
       "|      |   2.5 | NULL |\n"
       "| NULL | 1e+21 |    7 |\n"
       "| NULL |  NULL |   -3 |\n"
       "| \\N   |  -0.5 |    0 |\n"},
      {Mode::Csv,
       "name,price,n\n"
       "\"\",2.5,\n"
       ",1e+21,7\n"
       "NULL,,-3\n"
       "\\N,-0.5,0\n"},
      {Mode::Tsv,
       "name\tprice\tn\n"
       "\t2.5\t\\N\n"
       "\\N\t1e+21\t7\n"
       "NULL\t\\N\t-3\n"
       "\\\\N\t-0.5\t0\n"},
      {Mode::Json,
       "[\n"
       "{\"name\":\"\",\"price\":2.5,\"n\":null},\n"
       "{\"name\":null,\"price\":1e+21,\"n\":7},\n"
       "{\"name\":\"NULL\",\"price\":null,\"n\":-3},\n"
       "{\"name\":\"\\\\N\",\"price\":-0.5,\"n\":0}\n"
       "]\n"},
  };
  const Relation table = withNulls();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reldb::console::modeName(c.mode)));
    const std::string text = written(table, c.mode);
    EXPECT_EQ(text, c.expected) << visible(text);
  }
  EXPECT_EQ(reldb::console::csvText(table), cases[2].expected);
  const std::string columns = testing_support::captureStdout(
      [&] { reldb::console::writeTable(table, Mode::Columns, stdout); });
  // After name and type comes a blank line, then the cells: the second empty line is the empty
  // text of the first row, the first NULL a real one and the next a text.
  EXPECT_NE(columns.find("name\nVARCHAR(5)\n\n\nNULL\nNULL\n\\N\n"), std::string::npos)
      << visible(columns);
  EXPECT_NE(columns.find("n\nINTEGER\n\nNULL\n7\n-3\n0\n"), std::string::npos) << visible(columns);
}

TEST(ConsoleOutput, CsvQuotesEveryEmptyTextAndLeavesNullEmpty) {
  Relation one("o", {Attribute("a", "VARCHAR(3)", false)});
  one.insertTuple({""});
  one.insertTuple({"x"});
  EXPECT_EQ(written(one, Mode::Csv), "a\n\"\"\nx\n");
  Attribute a("a", "VARCHAR(3)", false);
  Attribute b("b", "VARCHAR(3)", false);
  a.appendCell("");
  b.appendNull();
  const Relation two("w", {a, b});
  EXPECT_EQ(written(two, Mode::Csv), "a,b\n\"\",\n");
}

// What json writes of a number is the number: every INTEGER and REAL reads back as the same
// value, including the extremes and exponent forms such as 1e+21 and 5e-324.
TEST(ConsoleOutput, JsonNumbersReadBackAsTheSameValues) {
  using Limits = std::numeric_limits<double>;
  // Includes the smallest subnormal 5e-324, the largest finite double and 2 to the 53rd, beyond
  // which not every whole number has its own double.
  const std::vector<double> reals{0.0,        -0.5,   0.1,           1e21,         1e-7,
                                  123456.789, 5e-324, -1e300,        2.5e-10,      1e16,
                                  1e15,       0x1p53, Limits::max(), Limits::min()};
  const std::vector<std::int64_t> integers{0, -1, std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min()};
  Attribute real("r", "REAL", false);
  for (const double value : reals) real.appendCell(reldb::realText(value));
  // A REAL written otherwise than canonically is still a number.
  real.appendCell("+2.50E3");
  Attribute integer("i", "INTEGER", false);
  // Runs one past the last index of reals because of the extra +2.50E3, so both columns have 15
  // rows; the four integers repeat in turn.
  for (std::size_t row = 0; row <= reals.size(); ++row) {
    integer.appendCell(std::to_string(integers[row % integers.size()]));
  }
  const std::string text = written(Relation("n", {real, integer}), Mode::Json);
  const nlohmann::json parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), reals.size() + 1) << text;
  for (std::size_t row = 0; row <= reals.size(); ++row) {
    SCOPED_TRACE(parsed[row].dump());
    // The parser takes a number without point or exponent for an integer, so even 0.0 and 1e16
    // must be written with one.
    ASSERT_TRUE(parsed[row]["r"].is_number_float());
    EXPECT_EQ(parsed[row]["r"].get<double>(), row < reals.size() ? reals[row] : 2500.0);
    ASSERT_TRUE(parsed[row]["i"].is_number_integer());
    EXPECT_EQ(parsed[row]["i"].get<std::int64_t>(), integers[row % integers.size()]);
  }
  // Checked in the raw text, since the parsed value no longer shows how it was spelled.
  EXPECT_NE(text.find("\"r\":1e+21,"), std::string::npos) << "the canonical text as it stands";
}

TEST(ConsoleOutput, InvalidUtf8IsEscapedInTablesAndReplacedInJson) {
  Relation table("b", {Attribute("v", "VARCHAR(5)", false)});
  // The literal is split because a hex escape takes in the hex digits after it, and b is one.
  table.insertTuple(
      {"a\xff"
       "b"});
  // The width is measured after escaping: the cell is six characters, hence six dashes.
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

TEST(ConsoleOutput, BoxDrawsLinesAroundTheTableMode) {
  EXPECT_EQ(written(withNulls(), Mode::Box),
            "┌──────┬───────┬──────┐\n"
            "│ name │ price │    n │\n"
            "├──────┼───────┼──────┤\n"
            "│      │   2.5 │ NULL │\n"
            "│ NULL │ 1e+21 │    7 │\n"
            "│ NULL │  NULL │   -3 │\n"
            "│ \\N   │  -0.5 │    0 │\n"
            "└──────┴───────┴──────┘\n"
            "4 rows\n");
  const Relation empty("e", {Attribute("a", "INTEGER", false)});
  // Without rows the bottom line directly follows the divider under the header.
  EXPECT_EQ(written(empty, Mode::Box), "┌───┐\n│ a │\n├───┤\n└───┘\n0 rows\n");
}

TEST(ConsoleOutput, SettingsLeaveOutHeadersCutLongTablesAndNameNull) {
  reldb::console::OutputSettings settings;
  settings.headers = false;
  EXPECT_EQ(written(withNulls(), Mode::Csv, settings),
            "\"\",2.5,\n,1e+21,7\nNULL,,-3\n\\N,-0.5,0\n");
  EXPECT_EQ(written(withNulls(), Mode::Tsv, settings),
            "\t2.5\t\\N\n\\N\t1e+21\t7\nNULL\t\\N\t-3\n\\\\N\t-0.5\t0\n");

  Relation numbers("n", {Attribute("a", "INTEGER", false)});
  for (int i = 1; i <= 1005; ++i) numbers.insertTuple({std::to_string(i)});
  settings = {};
  // Of 1005 rows the first two and the last two are shown, so 1001 are hidden.
  settings.maxRows = 4;
  // The widths are those of the rows shown.
  EXPECT_EQ(written(numbers, Mode::Table, settings),
            "   a\n----\n   1\n   2\n... 1001 rows hidden (.maxrows 0 shows all) ...\n1004\n1005\n"
            "1005 rows\n");
  // An odd limit gives the extra row to the start: two first, one last, 1002 hidden.
  settings.maxRows = 3;
  EXPECT_EQ(written(numbers, Mode::Box, settings),
            "┌──────┐\n│    a │\n├──────┤\n│    1 │\n│    2 │\n"
            "... 1002 rows hidden (.maxrows 0 shows all) ...\n│ 1005 │\n└──────┘\n1005 rows\n");
  // A limit equal to the row count hides nothing.
  settings.maxRows = 1005;
  EXPECT_EQ(written(numbers, Mode::Table, settings).find("hidden"), std::string::npos);
  // Other modes show every row whatever maxRows says.
  settings.maxRows = 1;
  const std::string csv = written(numbers, Mode::Csv, settings);
  // The 1005 rows and the header line.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1006);

  settings = {};
  settings.nullText = "-";
  // Only real NULLs change; the text NULL in the third row stays. Column n narrows from 4 to 2,
  // the width of -3.
  EXPECT_EQ(written(withNulls(), Mode::Table, settings),
            "name | price |  n\n-----+-------+---\n     |   2.5 |  -\n-    | 1e+21 |  7\n"
            "NULL |     - | -3\n\\N   |  -0.5 |  0\n4 rows\n");
}
