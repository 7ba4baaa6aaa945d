/*
 * Runs the console program RELDB_CONSOLE as a child process, with arguments and a script on
 * standard input, and compares its output, its errors, its exit status and the files it leaves
 * with literal text. A test makes a ScopedTempDir first, writes its input files under relative
 * names, calls reldb() and reads the result. Each call is a new process, so tables pass from one
 * run to the next only through files or through output fed back as input. Status 0 means that all
 * went well, 1 that a statement or command failed, and 2 that the run was refused before its
 * script began.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Capture.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

using testing_support::readFile;
using testing_support::ScopedTempDir;
using testing_support::visible;
using testing_support::writeFile;

namespace {

// The input is text handed over, not keys typed at a terminal, so the expected outputs below hold
// no prompts and no banner. Row counts appear only where a test passes --counts.
testing_support::ProcessResult reldb(const std::vector<std::string>& args,
                                     const std::string& input = "") {
  return testing_support::runProgram(RELDB_CONSOLE, args, input);
}

// An empty part is found in every text, so a caller whose expected message may be empty has to
// branch on that first, as the last test does.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A table with a comma, quotes, a line end, empty values, NULLs, the text "NULL" and
// multi-byte text.
const char kTricky[] =
    "CREATE TABLE t ( name VARCHAR(10) , note VARCHAR(20) , n INTEGER ) ;\n"
    "INSERT INTO t VALUES ( \"Zo\xC3\xAB\" , \"a, \\\"b\\\"\" , 1 ) ;\n"
    "INSERT INTO t VALUES ( \"\xE6\x97\xA5\xE6\x9C\xAC\" , \"x\\ny\" , -20 ) ;\n"
    "INSERT INTO t VALUES ( \"\" , \"\" , 300 ) ;\n"
    "INSERT INTO t VALUES ( NULL , \"NULL\" , NULL ) ;\n";

}  // namespace

// NULL, the empty text and the text "NULL" stay distinct where the format allows it: csv writes
// nothing, "" and NULL; tsv writes \N, nothing and NULL; json writes null, "" and "NULL". The
// table and markdown modes show NULL and "NULL" alike. Padding follows the width on screen, not
// bytes or characters: the two wide characters of the second row take six bytes but fill all four
// places of the name column, while the three letters of the first row get one blank more.
TEST(ConsoleRun, EachModeShowsTheTable) {
  struct Case {
    std::string mode;
    // The whole of standard output, byte for byte. Only the table mode ends with a row count.
    std::string expected;
  };
  const std::vector<Case> cases{
      {"table",
       "name | note   |    n\n"
       "-----+--------+-----\n"
       "Zo\xC3\xAB  | a, \"b\" |    1\n"
       "\xE6\x97\xA5\xE6\x9C\xAC | x\\ny   |  -20\n"
       "     |        |  300\n"
       "NULL | NULL   | NULL\n"
       "4 rows\n"},
      {"csv",
       "name,note,n\n"
       "Zo\xC3\xAB,\"a, \"\"b\"\"\",1\n"
       "\xE6\x97\xA5\xE6\x9C\xAC,\"x\ny\",-20\n"
       "\"\",\"\",300\n"
       ",NULL,\n"},
      {"tsv",
       "name\tnote\tn\n"
       "Zo\xC3\xAB\ta, \"b\"\t1\n"
       "\xE6\x97\xA5\xE6\x9C\xAC\tx\\ny\t-20\n"
       "\t\t300\n"
       "\\N\tNULL\t\\N\n"},
      {"markdown",
       "| name | note   |    n |\n"
       "|------|--------|-----:|\n"
       "| Zo\xC3\xAB  | a, \"b\" |    1 |\n"
       "| \xE6\x97\xA5\xE6\x9C\xAC | x<br>y |  -20 |\n"
       "|      |        |  300 |\n"
       "| NULL | NULL   | NULL |\n"},
      {"json",
       "[\n"
       "{\"name\":\"Zo\xC3\xAB\",\"note\":\"a, \\\"b\\\"\",\"n\":1},\n"
       "{\"name\":\"\xE6\x97\xA5\xE6\x9C\xAC\",\"note\":\"x\\ny\",\"n\":-20},\n"
       "{\"name\":\"\",\"note\":\"\",\"n\":300},\n"
       "{\"name\":null,\"note\":\"NULL\",\"n\":null}\n"
       "]\n"},
      {"columns",
       "--------------------------\nt\n"
       "-------------\nname\nVARCHAR(10)\n\nZo\xC3\xAB\n\xE6\x97\xA5\xE6\x9C\xAC\n\nNULL\n"
       "-------------\n"
       "-------------\nnote\nVARCHAR(20)\n\na, \"b\"\nx\ny\n\nNULL\n-------------\n"
       "-------------\nn\nINTEGER\n\n1\n-20\n300\nNULL\n-------------\n"
       "--------------------------\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedTempDir dir;
    // The conversion to std::string is needed for the +, since a char array and a literal cannot
    // be added. The CREATE and INSERT statements print nothing without --counts, so the output is
    // that of SHOW alone.
    const auto flag = reldb({"--no-save", "--mode", c.mode}, std::string(kTricky) + "SHOW t ;\n");
    EXPECT_EQ(flag.out, c.expected) << visible(flag.out);
    EXPECT_EQ(flag.err, "");
    EXPECT_EQ(flag.status, 0);
    // The same through the .mode command.
    const auto command =
        reldb({"--no-save"}, std::string(kTricky) + ".mode " + c.mode + "\nSHOW t ;\n");
    // The .mode line prints nothing itself, so the same expected text serves both ways of choosing
    // the mode.
    EXPECT_EQ(command.out, c.expected) << visible(command.out);
  }
}

// Without --keep-going nothing after the first failure runs, so the final SHOW t leaves no output.
// With it the later statements run, but the status is still 1. Standard input is called '-' in the
// places of errors.
TEST(ConsoleRun, ScriptsStopAtTheFirstFailureUnlessKeepGoing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string errorAt;  // the start of the error line, or empty for none
    int status;
  };
  const std::string make = "CREATE TABLE t ( a INTEGER ) ;\nINSERT INTO t VALUES ( 1 ) ;\n";
  const std::string shown = "a\n-\n1\n1 row\n";
  // In the EXIT case the statement after EXIT would fail if it were reached, so status 0 and an
  // empty standard error show that the run ended there. In the --counts case only INSERT reports a
  // count; CREATE says nothing.
  const std::vector<Case> cases{
      {{}, make + "SHOW t ;\n", shown, "", 0},
      {{}, make + "SHOW nothing ;\nSHOW t ;\n", "", "error: -:3:6: ", 1},
      {{"--keep-going"}, make + "SHOW nothing ;\nSHOW t ;\n", shown, "error: -:3:6: ", 1},
      {{}, make + "frobnicate ;\nSHOW t ;\n", "", "error: -:3:1: ", 1},
      {{}, make + "INSERT INTO t VALUES ( x ) ;\nSHOW t ;\n", "", "error: -:3:", 1},
      {{}, make + "SHOW t", "", "error: -:3:", 1},  // no ';' at the end
      {{}, make + "SHOW t ; EXIT ; SHOW nothing ;\n", shown, "", 0},
      {{}, make + ".frobnicate\nSHOW t ;\n", "", "error: -:3:1: ", 1},
      {{"--counts"}, make + "SHOW t ;\n", "1 row inserted\n" + shown, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ScopedTempDir dir;
    const auto run = reldb(c.args, c.input);
    EXPECT_EQ(run.out, c.out) << visible(run.out);
    EXPECT_EQ(run.status, c.status);
    if (c.errorAt.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      // rfind with position 0 can match only at the very start, so a result of 0 means that the
      // text begins with errorAt. The wording after the place is left open.
      EXPECT_EQ(run.err.rfind(c.errorAt, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "no caret when piped";
    }
    EXPECT_FALSE(std::filesystem::exists("savefile.txt")) << "only --check writes savefile.txt";
  }
}

// A refused command line gives status 2, one line on standard error and no output, although
// standard input holds a statement that would succeed.
TEST(ConsoleRun, UsageErrorsAndUnreadableFilesRunNothing) {
  // The -c text ahead of missing.rql is valid, yet the unreadable file gives the whole run status
  // 2 and not the 1 of a failed statement. The last case is a -c with no text after it.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--mode", "fancy"},
           {"--frobnicate"},
           {"--dir", "missing"},
           {"--threads", "-1"},
           {"--threads", "two"},
           {"-c", "CREATE TABLE t ( a INTEGER ) ;", "missing.rql"},
           {"-c"}}) {
    // front() needs a list that is not empty, so a case without arguments cannot be added here.
    // The two --threads cases, and the two -c cases, show the same trace text.
    SCOPED_TRACE(args.front());
    ScopedTempDir dir;
    const auto run = reldb(args, "CREATE TABLE t ( a INTEGER ) ;\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists("savefile.txt"));
  }
}

// All the -c texts and files share one session: the table made by the first -c is there for the
// second and for more.rql. The statement on standard input would fail, so status 0 shows that it
// was not read.
TEST(ConsoleRun, CommandTextsRunBeforeTheFilesAndStandardInputIsNotRead) {
  ScopedTempDir dir;
  writeFile("more.rql", "INSERT INTO t VALUES ( 2 ) ;\nSHOW t ;\n");
  const auto run = reldb({"--no-save", "-c", "CREATE TABLE t ( a INTEGER ) ;", "-c",
                          "INSERT INTO t VALUES ( 1 ) ; SHOW t ;", "more.rql"},
                         "SHOW nothing ;\n");
  // The first result comes from the second -c, when only row 1 exists; the second comes from
  // more.rql, after it has added row 2.
  EXPECT_EQ(run.out, "a\n-\n1\n1 row\na\n-\n1\n2\n2 rows\n") << visible(run.out);
  EXPECT_EQ(run.status, 0) << run.err;

  // '-' among the files reads standard input there, also after -c.
  const auto dash = reldb({"--no-save", "-c", "CREATE TABLE t ( a INTEGER ) ;", "-", "more.rql"},
                          "INSERT INTO t VALUES ( 1 ) ;\n");
  // Row 1 can only come from standard input, and it is there before more.rql shows the table, so
  // '-' is read at its own place among the files.
  EXPECT_EQ(dash.out, "a\n-\n1\n2\n2 rows\n") << visible(dash.out);
  EXPECT_EQ(dash.status, 0) << dash.err;

  // Places are counted within the -c text and named -c. The table of the earlier runs is unknown
  // here, because this is a new process and those had --no-save.
  const auto failing = reldb({"--no-save", "-c", "SHOW t ;"});
  EXPECT_EQ(failing.err.rfind("error: -c:1:6: ", 0), 0u) << failing.err;
  EXPECT_EQ(failing.status, 1);
}

TEST(ConsoleRun, StatementsSpanLinesAndErrorsNameTheirPlaceInTheFile) {
  ScopedTempDir dir;
  writeFile("pets.rql",
            "-- pets and their ages\n"
            "CREATE TABLE pets (\n"
            "  name VARCHAR(8) ,\n"
            "  age INTEGER\n"
            ") PRIMARY KEY ( name ) ;\n"
            "INSERT INTO pets VALUES ( \"Rex\" ,\n"
            "  3 ) ; INSERT INTO pets\n"
            "  VALUES ( Tom , 5 ) ;\n"
            "SHOW\n"
            "  SELECT ( age > 4 ) pets ;\n"
            "INSERT INTO pets VALUES ( Ann , old ) ;\n");
  const auto run = reldb({"pets.rql"});
  // Rex has age 3 and fails age > 4, so only Tom with 5 is shown.
  EXPECT_EQ(run.out, "name | age\n-----+----\nTom  |   5\n1 row\n") << visible(run.out);
  EXPECT_EQ(run.err.rfind("error: pets.rql:11:", 0), 0u) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(std::filesystem::exists("savefile.txt"));
}

// A lone ';' is an empty statement, in every way a script can hold one; it is not logged.
TEST(ConsoleRun, EmptyStatementsDoNothing) {
  ScopedTempDir dir;
  // The adjacent literals join into one -c argument. The "-- none" comment ends with its line, so
  // the ';' on the next line is again an empty statement.
  const auto run = reldb({"--log", "log.txt", "-c",
                          "; CREATE TABLE t ( a INTEGER ) ;; ; -- none\n ;\n"
                          "INSERT INTO t VALUES ( 1 ) ;;\nSHOW t ;;"});
  EXPECT_EQ(run.out, "a\n-\n1\n1 row\n") << visible(run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // The log holds the two statements that change something. SHOW is missing from it as well as the
  // empty statements.
  EXPECT_EQ(readFile("log.txt"), "CREATE TABLE t ( a INTEGER ) ;\nINSERT INTO t VALUES ( 1 ) ;\n");
}

// A command may end with ';'; a line starting with '.' inside a statement is statement text.
TEST(ConsoleRun, CommandsTakeATrailingSemicolonAndDotLinesInsideAStatementAreText) {
  ScopedTempDir dir;
  struct Case {
    std::string script;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"CREATE TABLE t ( a INTEGER ) ;\n.tables;\n.mode csv ; \nSHOW t ;\n", "t\na\n", ""},
      {".quit;\nCREATE TABLE t ( a INTEGER ) ;\n.tables\n", "", ""},
      {"CREATE TABLE t ( a INTEGER ) ;\nSHOW\n.tables\n;\n", "",
       "error: -:3:1: expected a table name, SELECT, PROJECT, RENAME, DISTINCT, GROUP, SORT, "
       "LIMIT or '(', found '.tables'\n"},
  };
  for (const Case& c : cases) {
    // The cases can share one directory: each run is a new process with --no-save, so its table t
    // does not meet the one before.
    const auto run = reldb({"--no-save"}, c.script);
    EXPECT_EQ(run.out, c.out) << c.script;
    EXPECT_EQ(run.err, c.err) << c.script;
  }
}

// The input has "\r\n" after its records and the export has "\n"; the fields themselves stay the
// same, including the line end inside quotes, the blanks around " spaced " and the empty field
// that stands for NULL.
TEST(ConsoleRun, ImportsTrickyCsvAndExportsItBackTheSame) {
  ScopedTempDir dir;
  writeFile("in.csv",
            "name,note,n\r\n"
            "\"Smith, J\",\"said \"\"hi\"\"\",1\r\n"
            "\"two\nlines\",,22\r\n"
            "\xE6\x97\xA5\xE6\x9C\xAC, spaced ,333\r\n");
  const auto run = reldb({"--no-save", "--mode", "csv", "--counts"},
                         ".import in.csv t\n"
                         ".schema t\n"
                         ".export t out.csv\n"
                         ".import out.csv u\n"
                         "SHOW u ;\n");
  // The lengths come from the longest value: "two", a line end and "lines" make 3 + 1 + 5 = 9
  // characters, and said "hi" with its inner quotes also makes 9. The doubled quotes of the file
  // count once.
  EXPECT_EQ(run.out,
            "created t (name VARCHAR(9), note VARCHAR(9), n INTEGER)\n"
            "3 rows imported\n"
            "CREATE TABLE t ( name VARCHAR(9) , note VARCHAR(9) , n INTEGER ) ;\n"
            "3 rows exported\n"
            "created u (name VARCHAR(9), note VARCHAR(9), n INTEGER)\n"
            "3 rows imported\n"
            "name,note,n\n"
            "\"Smith, J\",\"said \"\"hi\"\"\",1\n"
            "\"two\nlines\",,22\n"
            "\xE6\x97\xA5\xE6\x9C\xAC, spaced ,333\n")
      << visible(run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile("out.csv"),
            "name,note,n\n\"Smith, J\",\"said \"\"hi\"\"\",1\n\"two\nlines\",,22\n"
            "\xE6\x97\xA5\xE6\x9C\xAC, spaced ,333\n");
}

// Each new column is INTEGER, REAL or VARCHAR as its values that are not NULL allow; --text
// keeps them all VARCHAR. What was made is said on a terminal or with --counts only.
TEST(ConsoleRun, ImportIntoANewTableInfersTheColumnTypes) {
  ScopedTempDir dir;
  // id holds 1, NULL and -3, so it stays INTEGER; 2.5 and 1e3 make price REAL; x1 makes code
  // VARCHAR, which keeps the zeros of 007. The column none has only NULLs and the column empty
  // only NULL and empty texts, and both become VARCHAR(1), the shortest length given.
  writeFile("in.csv",
            "id,price,name,code,none,empty\n"
            "1,2.5,Rex,007,,\"\"\n"
            ",3,\"Ann, Jo\",12,,\n"
            "-3,1e3,,x1,,\"\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string out;  // before what SHOW and .schema print
    std::string schema;
    // The rows SHOW must print, without the enclosing brackets; empty when the case checks only
    // the messages and the schema.
    std::string json;
  };
  const std::string inferred =
      "CREATE TABLE t ( id INTEGER , price REAL , name VARCHAR(7) , code VARCHAR(3) , none "
      "VARCHAR(1) , empty VARCHAR(1) ) ;\n";
  const std::string text =
      "CREATE TABLE t ( id VARCHAR(2) , price VARCHAR(3) , name VARCHAR(7) , code VARCHAR(3) , "
      "none VARCHAR(1) , empty VARCHAR(1) ) ;\n";
  // The same field shows the type chosen: as REAL, 3 and 1e3 come out as 3.0 and 1000.0, while
  // --text keeps them as "3" and "1e3". NULL and the empty text stay apart either way.
  const std::vector<Case> cases{
      {{},
       ".import in.csv t",
       "",
       inferred,
       "{\"id\":1,\"price\":2.5,\"name\":\"Rex\",\"code\":\"007\",\"none\":null,\"empty\":\"\"},\n"
       "{\"id\":null,\"price\":3.0,\"name\":\"Ann, "
       "Jo\",\"code\":\"12\",\"none\":null,\"empty\":null},\n"
       "{\"id\":-3,\"price\":1000.0,\"name\":null,\"code\":\"x1\",\"none\":null,\"empty\":\"\"}\n"},
      {{"--counts"},
       ".import in.csv t",
       "created t (id INTEGER, price REAL, name VARCHAR(7), code VARCHAR(3), none VARCHAR(1), "
       "empty VARCHAR(1))\n3 rows imported\n",
       inferred,
       ""},
      {{},
       ".import --text in.csv t",
       "",
       text,
       "{\"id\":\"1\",\"price\":\"2.5\",\"name\":\"Rex\",\"code\":\"007\",\"none\":null,\"empty\":"
       "\"\"},\n"
       "{\"id\":null,\"price\":\"3\",\"name\":\"Ann, "
       "Jo\",\"code\":\"12\",\"none\":null,\"empty\":null},"
       "\n"
       "{\"id\":\"-3\",\"price\":\"1e3\",\"name\":null,\"code\":\"x1\",\"none\":null,\"empty\":"
       "\"\"}\n"},
      {{"--counts"},
       ".import --text in.csv t",
       "created t (id VARCHAR(2), price VARCHAR(3), name VARCHAR(7), code VARCHAR(3), none "
       "VARCHAR(1), empty VARCHAR(1))\n3 rows imported\n",
       text,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> args{"--no-save", "--mode", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = reldb(args, c.command + "\n.schema t\nSHOW t ;\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // This prefix check covers the cases without json too; the whole output is compared only where
    // the rows are given.
    ASSERT_EQ(run.out.rfind(c.out + c.schema, 0), 0u) << visible(run.out);
    if (!c.json.empty()) {
      EXPECT_EQ(run.out, c.out + c.schema + "[\n" + c.json + "]\n");
    }
  }

  // The three .import lines lack a table, have a word too many and have neither file nor table.
  // --keep-going lets each report its own line, and the empty output of .tables shows that none of
  // them made a table.
  const auto usage = reldb({"--no-save", "--keep-going"},
                           ".import --text in.csv\n.import in.csv t u\n.import --text\n.tables\n");
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 3) << usage.err;
  EXPECT_TRUE(contains(usage.err, "usage: .import [--text] [--no-header] FILE TABLE")) << usage.err;
}

// What .export writes, .import reads back as the same table: values, NULLs apart from empty
// texts, and the types that the values show.
TEST(ConsoleRun, ExportedTablesImportBackTheSame) {
  ScopedTempDir dir;
  // The rows hold values that are easily lost in text: the smallest 64-bit integer, the smallest
  // positive double 5e-324, a line end, quotes, and the word NULL as a text. Table one has a
  // single column, where a NULL leaves nothing at all on its line.
  const auto run = reldb({"--no-save", "--mode", "json"},
                         "CREATE TABLE t ( n INTEGER , r REAL , s VARCHAR(8) , z VARCHAR(3) ) ;\n"
                         "INSERT INTO t VALUES ( 1 , 2.5 , \"a, \\\"b\\\"\" , NULL ) ;\n"
                         "INSERT INTO t VALUES ( NULL , NULL , \"\" , NULL ) ;\n"
                         "INSERT INTO t VALUES ( -9223372036854775808 , 1e21 , NULL , NULL ) ;\n"
                         "INSERT INTO t VALUES ( 0 , -0.5 , \"NULL\" , NULL ) ;\n"
                         "INSERT INTO t VALUES ( 7 , 5e-324 , \"x\\ny\" , NULL ) ;\n"
                         "CREATE TABLE one ( s VARCHAR(3) ) ;\n"
                         "INSERT INTO one VALUES ( NULL ) ; INSERT INTO one VALUES ( \"\" ) ;\n"
                         "INSERT INTO one VALUES ( x ) ; INSERT INTO one VALUES ( NULL ) ;\n"
                         ".export t t.csv\n.export one one.csv\n"
                         ".import t.csv u\n.import one.csv w\n"
                         "SHOW t ;\nSHOW u ;\nSHOW one ;\nSHOW w ;\n.schema u\n.schema w\n");
  EXPECT_EQ(run.err, "");
  // After the header come an empty line for NULL, a pair of quotes for the empty text, x, and an
  // empty line for the second NULL. An import that skipped empty lines would lose two of the four
  // rows of w.
  EXPECT_EQ(readFile("one.csv"), "s\n\n\"\"\nx\n\n");
  const std::string t =
      "[\n"
      "{\"n\":1,\"r\":2.5,\"s\":\"a, \\\"b\\\"\",\"z\":null},\n"
      "{\"n\":null,\"r\":null,\"s\":\"\",\"z\":null},\n"
      "{\"n\":-9223372036854775808,\"r\":1e+21,\"s\":null,\"z\":null},\n"
      "{\"n\":0,\"r\":-0.5,\"s\":\"NULL\",\"z\":null},\n"
      "{\"n\":7,\"r\":5e-324,\"s\":\"x\\ny\",\"z\":null}\n"
      "]\n";
  const std::string one = "[\n{\"s\":null},\n{\"s\":\"\"},\n{\"s\":\"x\"},\n{\"s\":null}\n]\n";
  // The values come back, but not the declared lengths: s was VARCHAR(8) and returns as
  // VARCHAR(6), the length of its longest value a, "b". The column z holds only NULLs and becomes
  // VARCHAR(1).
  EXPECT_EQ(run.out, t + t + one + one +
                         "CREATE TABLE u ( n INTEGER , r REAL , s VARCHAR(6) , z VARCHAR(1) ) ;\n"
                         "CREATE TABLE w ( s VARCHAR(1) ) ;\n")
      << visible(run.out);
}

TEST(ConsoleRun, ImportIntoATableChecksEveryRowAndChangesNothingOnFailure) {
  ScopedTempDir dir;
  writeFile("good.csv", "a,b\n1,x\n2,\"y\ny\"\n");
  writeFile("bad.csv", "a,b\n3,\"multi\nline\"\nfour,z\n");  // line 4: not an INTEGER
  writeFile("broken.csv", "a,b\n5,ok\n6,\"x\"y\n");          // line 3: text after a quote
  writeFile("ragged.csv", "a,b\n7\n");
  writeFile("nokey.csv", "a,b\n8,x\n,y\n");  // line 3: NULL in the key
  const std::string create = "CREATE TABLE t ( a INTEGER , b VARCHAR(12) ) PRIMARY KEY ( a ) ;\n";
  const auto run = reldb({"--no-save", "--keep-going", "--mode", "csv"},
                         create +
                             ".import good.csv t\n"
                             ".import bad.csv t\n"
                             ".import broken.csv t\n"
                             ".import ragged.csv t\n"
                             ".import nokey.csv t\n"
                             ".import good.csv t\n"  // the key repeats
                             ".import missing.csv t\n"
                             "SHOW t ;\n");
  // Only the rows of the first import are there. Row 3 of bad.csv, 5 of broken.csv and 8 of
  // nokey.csv were valid, and they are absent because a later row of the same file failed.
  EXPECT_EQ(run.out, "a,b\n1,x\n2,\"y\ny\"\n") << visible(run.out);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> errors;
  // Splits standard error at its line ends. The condition sets end before the body uses it, and a
  // last piece without a line end would be dropped.
  for (std::size_t begin = 0, end; (end = run.err.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    errors.push_back(run.err.substr(begin, end - begin));
  }
  // A fatal check, since the lines below index errors[0] to errors[5].
  ASSERT_EQ(errors.size(), 6u) << run.err;
  EXPECT_EQ(errors[0].rfind("error: bad.csv:4:", 0), 0u) << errors[0];
  // In 6,"x"y the closing quote is at column 5, so the stray y stands at column 6.
  EXPECT_EQ(errors[1].rfind("error: broken.csv:3:6: ", 0), 0u) << errors[1];
  EXPECT_EQ(errors[2].rfind("error: ragged.csv:2:1: ", 0), 0u) << errors[2];
  EXPECT_EQ(errors[3].rfind("error: nokey.csv:3:", 0), 0u) << errors[3];
  EXPECT_TRUE(contains(errors[3], "refuses NULL")) << errors[3];
  EXPECT_EQ(errors[4].rfind("error: good.csv:2:", 0), 0u) << errors[4];
  EXPECT_EQ(errors[5].rfind("error: -:8:1: ", 0), 0u) << errors[5];
  EXPECT_TRUE(contains(errors[5], "missing.csv")) << errors[5];
}

// Names of a new table and of its columns follow the language's rule, keywords excluded, and a
// bad one is blamed on the command line or on the header, before any table is made.
// A header field that is not a name is made one, and one line says which were changed;
// --no-header names the columns by place. A table name must still be a name.
TEST(ConsoleRun, ImportMakesNamesOfAHeaderThatHoldsOthers) {
  ScopedTempDir dir;
  writeFile("plain.csv", "a\n1\n");
  // Nine header fields over nine values. A repeated name gets a number, blanks around a name are
  // dropped, and the empty last field is named by its place, c9. The name with a letter outside
  // ASCII is valid and stays.
  writeFile("people.csv",
            "First Name,Last-Name,2nd,SELECT,na\xC3\xAFve,a,a, id ,\n"
            "Ann,Lee,1,2,3,4,5,6,7\n");
  const auto run = reldb({"--no-save", "--keep-going", "--counts"},
                         ".import plain.csv UNION\n.import people.csv p\n.schema p\n"
                         ".import --no-header people.csv q\n.schema q\n");
  EXPECT_EQ(run.err.rfind("error: -:1:1: 'UNION' is not a table name", 0), 0u) << run.err;
  // With --no-header the header line is a row, hence 2 rows and lengths taken from its words, such
  // as 10 for "First Name". c9 is still INTEGER, because its field in that line is empty and so
  // NULL, which has no say in the type.
  EXPECT_EQ(run.out,
            "renamed columns: 'First Name' to First_Name, 'Last-Name' to Last_Name, '2nd' to "
            "_2nd, 'SELECT' to _SELECT, 'a' to a_2, ' id ' to id, '' to c9\n"
            "created p (First_Name VARCHAR(3), Last_Name VARCHAR(3), _2nd INTEGER, _SELECT "
            "INTEGER, na\xC3\xAFve INTEGER, a INTEGER, a_2 INTEGER, id INTEGER, c9 INTEGER)\n"
            "1 row imported\n"
            "CREATE TABLE p ( First_Name VARCHAR(3) , Last_Name VARCHAR(3) , _2nd INTEGER , "
            "_SELECT INTEGER , na\xC3\xAFve INTEGER , a INTEGER , a_2 INTEGER , id INTEGER , c9 "
            "INTEGER ) ;\n"
            "created q (c1 VARCHAR(10), c2 VARCHAR(9), c3 VARCHAR(3), c4 VARCHAR(6), c5 "
            "VARCHAR(5), c6 VARCHAR(1), c7 VARCHAR(1), c8 VARCHAR(4), c9 INTEGER)\n"
            "2 rows imported\n"
            "CREATE TABLE q ( c1 VARCHAR(10) , c2 VARCHAR(9) , c3 VARCHAR(3) , c4 VARCHAR(6) , c5 "
            "VARCHAR(5) , c6 VARCHAR(1) , c7 VARCHAR(1) , c8 VARCHAR(4) , c9 INTEGER ) ;\n")
      << visible(run.out);
}

// An import's error stands at the field it is about, and a ragged row says which row it is and
// how many fields it has against how many it should have.
TEST(ConsoleRun, ImportErrorsNameTheRowAndTheField) {
  ScopedTempDir dir;
  struct Case {
    std::string csv;
    std::string error;
  };
  const std::vector<Case> cases{
      {"a,b,c\n1,2,3\n4,x,6\n", "error: in.csv:3:3: expected an INTEGER"},
      {"a,b,c\n1,2,3\n\"4\",\"5\",\"\xC3\xA9\"\n", "error: in.csv:3:9: expected an INTEGER"},
      {"a,b,c\n1,2,3\n4,6\n",
       "error: in.csv:3:1: row 2 has 2 fields, expected 3 as the header has"},
      {"a,b,c\n1,2,3,4\n", "error: in.csv:2:1: row 1 has 4 fields, expected 3 as the header has"},
  };
  for (const Case& c : cases) {
    writeFile("in.csv", c.csv);
    const auto run = reldb({"--no-save"},
                           "CREATE TABLE t ( a INTEGER , b INTEGER , c INTEGER ) ;\n"
                           ".import in.csv t\nSHOW t ;\n");
    // substr from 0 is valid even when the error is shorter than expected, so a missing message
    // fails the comparison and does not throw.
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << c.csv;
    EXPECT_EQ(run.out, "") << c.csv;
  }
}

TEST(ConsoleRun, TablesSurviveAcrossRunsThroughSaveCloseAndOpen) {
  ScopedTempDir dir;
  // The directory has to exist first: --dir with a missing one is refused with status 2.
  std::filesystem::create_directory("data");
  // toys is closed without a SAVE, and data/toys.db must exist all the same, so CLOSE writes the
  // table before dropping it. .tables then lists only pets.
  const auto first = reldb({"--dir", "data"},
                           "CREATE TABLE pets ( name VARCHAR(8) , age INTEGER ) ;\n"
                           "INSERT INTO pets VALUES ( \"R\\\"ex\" , 3 ) ;\n"
                           "CREATE TABLE toys ( toy VARCHAR(12) ) ;\n"
                           "INSERT INTO toys VALUES ( \"ball\\nbone\" ) ;\n"
                           "SAVE pets ;\nCLOSE toys ;\n.tables\n");
  EXPECT_EQ(first.out, "pets\n") << visible(first.out);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::exists("data/pets.db"));
  EXPECT_TRUE(std::filesystem::exists("data/toys.db"));

  // A new process, so the rows can come only from the two files. The quote in R"ex and the line
  // end in the toy's name must survive the file format.
  const auto second = reldb({"--dir", "data", "--mode", "csv"},
                            "OPEN pets ;\nOPEN toys ;\nSHOW pets ;\nSHOW toys ;\n");
  EXPECT_EQ(second.out, "name,age\n\"R\"\"ex\",3\ntoy\n\"ball\nbone\"\n") << visible(second.out);
  EXPECT_EQ(second.status, 0) << second.err;
}

// Where changed-row counts are shown (a terminal, or --counts), SAVE, OPEN and CLOSE say what
// they did and with which file.
TEST(ConsoleRun, SaveOpenAndCloseSayWhatTheyDid) {
  ScopedTempDir dir;
  std::filesystem::create_directory("data");
  const std::string script =
      "CREATE TABLE pets ( name VARCHAR(8) ) ;\n"
      "INSERT INTO pets VALUES ( Rex ) ;\nINSERT INTO pets VALUES ( Tom ) ;\n"
      "SAVE pets ;\nCLOSE pets ;\nOPEN pets ;\n";
  const std::string said =
      "saved pets: 2 rows to PLACEpets.db\n"
      "closed pets: 2 rows to PLACEpets.db\n"
      "opened pets: 2 rows from PLACEpets.db\n";
  // Puts the directory in front of each file name. The loop ends when no PLACE is left, so the
  // text put in must not contain that word itself; 5 is its length.
  const auto placed = [&](const std::string& place) {
    std::string text = "1 row inserted\n1 row inserted\n" + said;
    for (std::size_t at; (at = text.find("PLACE")) != std::string::npos;) {
      text.replace(at, 5, place);
    }
    return text;
  };
  EXPECT_EQ(reldb({"--no-save", "--counts"}, script).out, placed(""));
  // The directory is given with its slash, and the messages must hold just one: data/pets.db.
  EXPECT_EQ(reldb({"--no-save", "--counts", "--dir", "data/"}, script).out, placed("data/"));
  EXPECT_EQ(reldb({"--no-save"}, script).out, "");
}

TEST(ConsoleRun, FailedSavesLeaveWhatWasThere) {
  ScopedTempDir dir;
  // A directory under the name of the table's file makes the save fail. The file inside keeps it
  // from being empty and shows afterwards that its content was not touched.
  std::filesystem::create_directory("t.db");
  writeFile("t.db/keep", "kept");
  const auto table =
      reldb({"--keep-going"}, "CREATE TABLE t ( a INTEGER ) ;\nSAVE t ;\nCLOSE t ;\nSHOW t ;\n");
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.err.rfind("error: -:2:", 0), 0u) << table.err;
  EXPECT_EQ(table.out, "a\n-\n0 rows\n") << "CLOSE fails and keeps the table";
  EXPECT_EQ(readFile("t.db/keep"), "kept");
  // SAVE and CLOSE both failed here, and neither may leave a partly written or temporary file
  // beside t.db.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name, "t.db") << name << " left behind";
  }

  // A command log that cannot be opened ends the run before anything runs.
  ScopedTempDir other;
  // A directory cannot be opened as a log file. The first directory still holds a t.db, so the
  // check for a missing one below relies on relative names now meaning the second.
  std::filesystem::create_directory("log");
  const auto log = reldb({"--log", "log"}, "CREATE TABLE t ( a INTEGER ) ;\nSAVE t ;\n");
  EXPECT_EQ(log.status, 2);
  EXPECT_TRUE(contains(log.err, "log")) << log.err;
  EXPECT_FALSE(std::filesystem::exists("t.db")) << "nothing runs without its log";
}

TEST(ConsoleRun, ReadRunsAFileAndErrorsEscapeControlBytes) {
  ScopedTempDir dir;
  writeFile("make.rql", "CREATE TABLE t ( a INTEGER ) ;\n.read fill.rql\n");
  // The hex escape ends at '[', which is no hex digit. The text is refused as an INTEGER, and its
  // ESC byte, which starts a terminal control sequence, must not reach standard error as it is.
  writeFile("fill.rql", "INSERT INTO t VALUES ( 1 ) ;\nINSERT INTO t VALUES ( \"\x1b[2J\" ) ;\n");
  // The failure lies two .read levels down. It is named by the innermost file and line, and it
  // stops both files and the script, so SHOW never runs.
  const auto run = reldb({"--no-save"}, ".read make.rql\nSHOW t ;\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "") << "the failure inside .read stops the script";
  EXPECT_EQ(run.err.rfind("error: fill.rql:2:", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << visible(run.err);
}

TEST(ConsoleRun, TimerReportsEachStatementOnStandardError) {
  ScopedTempDir dir;
  const auto run = reldb({"--no-save"},
                         "CREATE TABLE t ( a INTEGER ) ;\n.timer on\nINSERT INTO t VALUES ( 1 ) ;\n"
                         "SHOW t ;\n.timer off\nSHOW t ;\n");
  EXPECT_EQ(run.out, "a\n-\n1\n1 row\na\n-\n1\n1 row\n") << visible(run.out);
  EXPECT_EQ(run.status, 0);
  std::size_t reports = 0;
  // The ++at steps past the start of the report just found; without it the search would find the
  // same one for ever.
  for (std::size_t at = 0; (at = run.err.find("time: ", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 2u) << run.err;  // INSERT and the first SHOW
}

TEST(ConsoleRun, ThreadsAreSetByOptionAndCommandAndChangeNoResult) {
  ScopedTempDir dir;
  const std::string script =
      "CREATE TABLE t ( a INTEGER ) ;\nINSERT INTO t VALUES ( 2 ) ;\n.threads\n"
      "SHOW SELECT ( a > 1 ) t ;\n.threads 1\nSHOW SELECT ( a > 1 ) t ;\n.threads x\n";
  const auto run = reldb({"--no-save", "--threads", "3"}, script);
  // .threads prints the number in use, with or without an argument: 3 from the option, then 1
  // after .threads 1. The result of the SELECT is the same after each. .threads x comes last
  // because its failure ends the script.
  EXPECT_EQ(run.out, "3\na\n-\n2\n1 row\n1\na\n-\n2\n1 row\n") << visible(run.out);
  EXPECT_TRUE(contains(run.err, "'x' is not a number of threads")) << run.err;
  EXPECT_EQ(run.status, 1);
}

// .output and .once send what is shown to a file, .dump shows what SAVE writes, and
// .nullvalue names NULL in the table modes.
TEST(ConsoleRun, OutputOnceDumpAndNullvalueWorkAsInOtherShells) {
  ScopedTempDir dir;
  const std::string table =
      "CREATE TABLE t ( a INTEGER , b VARCHAR(3) ) ;\n"
      "INSERT INTO t VALUES ( NULL , x ) ;\n";
  // .output with a name holds until an .output without one, so all.txt gets both SHOW and .tables.
  // .once covers just the next command, the .dump, and the SHOW after it is back on standard
  // output.
  const auto run = reldb({"--no-save"}, table +
                                            ".output all.txt\nSHOW t ;\n.tables\n.output\n"
                                            ".once one.txt\n.dump t\n.nullvalue -\nSHOW t ;\n"
                                            "SAVE t ;\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile("all.txt"), "   a | b\n-----+--\nNULL | x\n1 row\nt\n");
  EXPECT_EQ(readFile("one.txt"), readFile("t.db"));
  // .nullvalue also changes the layout: with a one-character text for NULL the first column is 1
  // wide, against 4 in all.txt.
  EXPECT_EQ(run.out, "a | b\n--+--\n- | x\n1 row\n");

  // The .dump of every table runs back into the same tables.
  const auto dumped = reldb({"--no-save"}, table + "CREATE TABLE u ( c INTEGER ) ;\n.dump\n");
  // Running a dump and dumping again must give the same text, which checks the statements and the
  // order of the tables without spelling out either.
  const auto again = reldb({"--no-save"}, dumped.out + ".dump\n");
  EXPECT_EQ(again.out, dumped.out);
  EXPECT_NE(dumped.out.find("CREATE TABLE u"), std::string::npos) << dumped.out;

  std::filesystem::create_directory("dir");
  struct Case {
    std::string command;
    std::string error;
  };
  const std::vector<Case> cases{
      {".output dir", "cannot write 'dir': it is a directory"},
      {".once missing/out.txt", "cannot write 'missing/out.txt': there is no directory 'missing'"},
      {".export t dir", "cannot write 'dir': it is a directory"},
      {".export t missing/t.csv", "cannot write 'missing/t.csv': there is no directory 'missing'"},
      {".dump nothing", "no table 'nothing'"},
      {".nullvalue", "usage: .nullvalue TEXT"},
  };
  for (const Case& c : cases) {
    const auto failed = reldb({"--no-save"}, table + c.command + "\nSHOW t ;\n");
    EXPECT_EQ(failed.err, "error: -:3:1: " + c.error + "\n") << c.command;
    EXPECT_EQ(failed.out, "") << c.command;
  }
}

// A new table's import reads the file a block at a time and adds its rows a batch at a time;
// records that cross those boundaries (quoted line ends, "\r\n") come out as when an existing
// table takes the file read whole.
TEST(ConsoleRun, ImportIntoANewTableStreamsTheFileToTheSameRows) {
  ScopedTempDir dir;
  std::string csv = "id,text,n\r\n";
  // Each text is 4 characters, "\r\n", and 8 more up to the digit of i % 7, which makes 14 and so
  // VARCHAR(14) for both tables. Every fifth n is NULL.
  for (int i = 0; i < 100000; ++i) {
    csv += std::to_string(i) + ",\"line\r\nbreak, " + std::to_string(i % 7) + "\"," +
           (i % 5 == 0 ? "" : std::to_string(i * 3)) + "\r\n";
  }
  writeFile("big.csv", csv);
  const auto run = reldb({"--no-save", "--counts"},
                         ".import big.csv p\n"
                         "CREATE TABLE q ( id INTEGER , text VARCHAR(14) , n INTEGER ) ;\n"
                         ".import big.csv q\n.export p p.csv\n.export q q.csv\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(contains(run.out,
                       "created p (id INTEGER, text VARCHAR(14), n INTEGER)\n"
                       "100000 rows imported\n"))
      << run.out;
  // p was made from the file in pieces and q was declared beforehand. Comparing their exports
  // covers all 100000 rows without building the expected text.
  EXPECT_EQ(readFile("p.csv"), readFile("q.csv"));
}

// An import into a table that exists streams too: a row it refuses past the first batch
// (a repeated key, a value of the wrong type) leaves the table as it was, and the error names
// the row's place in the file as when the file is read whole; a file that fits is the same
// table as its halves imported one after the other, each in one batch.
TEST(ConsoleRun, ImportIntoATableStreamsAndALateBadRowChangesNothing) {
  ScopedTempDir dir;
  // Makes the rows from up to but not including to, so that files cut at 50000 join without a gap
  // or a repeated key. Each text is 17 characters long and fits VARCHAR(20).
  const auto rows = [](int from, int to) {
    std::string csv;
    for (int i = from; i < to; ++i) {
      csv += std::to_string(i) + ",\"a \"\"quoted\"\"\nline " + std::to_string(i % 7) + "\"," +
             (i % 5 == 0 ? "" : std::to_string(i * 3)) + "\n";
    }
    return csv;
  };
  const std::string header = "id,text,n\n";
  writeFile("big.csv", header + rows(0, 100000));
  writeFile("first.csv", header + rows(0, 50000));
  writeFile("second.csv", header + rows(50000, 100000));
  // Line 1 is the header and each row takes two lines.
  writeFile("repeated.csv", header + rows(0, 90000) + "17,again,1\n" + rows(90000, 90010));
  // Here x stands where the INTEGER key belongs, after 90000 good rows, so earlier batches have
  // been taken in when the failure comes.
  writeFile("mistyped.csv", header + rows(0, 90000) + "x,wrong,1\n");
  const std::string create =
      "CREATE TABLE %s ( id INTEGER , text VARCHAR(20) , n INTEGER ) PRIMARY KEY ( id ) ;\n";
  std::string script;
  for (const char* table : {"q", "r"}) {
    // A copy, so that create keeps its %s for the next table. The mark is replaced by hand, 2
    // being its length; no printf is involved.
    std::string made = create;
    made.replace(made.find("%s"), 2, table);
    script += made;
  }
  // The row with key -1 stands for what a table held before an import. The DELETE leaves q with
  // that row alone, so after.csv can show that the two failed imports added nothing.
  script +=
      "INSERT INTO q VALUES ( -1 , before , NULL ) ;\n"
      "INSERT INTO r VALUES ( -1 , before , NULL ) ;\n"
      ".import big.csv q\n"
      ".import first.csv r\n.import second.csv r\n"
      ".export q q.csv\n.export r r.csv\n"
      "DELETE FROM q WHERE id >= 0 ;\n"
      ".import repeated.csv q\n.import mistyped.csv q\n.export q after.csv\n"
      ".import big.csv q\n.export q again.csv\n";
  const auto run = reldb({"--no-save", "--keep-going", "--counts"}, script);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1).rfind("error: repeated.csv:180002:1: ", 0),
            0u)
      << run.err;
  EXPECT_TRUE(contains(run.err, "unique among the new rows")) << run.err;
  EXPECT_TRUE(contains(run.err, "error: mistyped.csv:180002:1: ")) << run.err;
  EXPECT_TRUE(contains(run.out, "100000 rows imported\n50000 rows imported\n50000 rows imported\n"))
      << run.out;
  EXPECT_EQ(readFile("q.csv"), readFile("r.csv"));
  EXPECT_EQ(readFile("after.csv"), "id,text,n\n-1,before,\n");
  // big.csv goes in again after the failures, so the keys of the refused rows, 0 to 89999, must
  // not have stayed behind in q.
  EXPECT_EQ(readFile("again.csv"), readFile("q.csv"));
}

// A file of more rows than a batch and more bytes than a piece, parsed on several threads,
// makes the same table as on one (the types it finds included), and fails with the same message
// at the same place: the failures each in the second batch.
TEST(ConsoleRun, ImportOnEightThreadsMakesTheTableAndErrorsOfOne) {
  ScopedTempDir dir;
  // The rows named in the cases, 66000 to 70000, must lie between the end of the first batch and
  // this number; a bad row above it would never be put in.
  constexpr int kRows = 70000;
  // Row number bad is replaced by the text given.
  const auto file = [&](int bad, const std::string& replacement) {
    // The file starts with a UTF-8 byte order mark, which must not become part of the first
    // column's name.
    std::string text = "\xEF\xBB\xBFid,note,price\r\n";
    for (int i = 1; i <= kRows; ++i) {
      // Rows count from 1, so a bad of 0 replaces nothing. The replacement takes the whole line
      // and has to bring its own line end.
      if (i == bad) {
        text += replacement;
      } else if (i % 7 == 0 || (i >= 65535 && i <= 65537)) {  // across the first batch's end
        text +=
            std::to_string(i) + ",\"two\r\nlines, \"\"quoted\"\"\"," + std::to_string(i) + ".5\n";
      } else {
        text += std::to_string(i) + ",note" + std::to_string(i % 977) + ",\n";
      }
      // An empty line after every thousandth row must not be refused as a row of one field, on one
      // thread or on eight.
      if (i % 1000 == 0) text += "\n";
    }
    return text + "70001,,1";  // no line end
  };
  struct Case {
    std::string name;
    std::string text;
    std::string setup;  // statements before the import
    std::string error;  // part of the message, or empty for none
  };
  const std::string existing = "CREATE TABLE t ( id INTEGER , note VARCHAR(30) , price REAL ) ;\n";
  // The open quote is put in the last numbered row because no quote follows it there; further up,
  // the next quoted row would close it and the error would be another. The x66000 case needs the
  // table made beforehand, since a new one would take id as VARCHAR and accept the value.
  const std::vector<Case> cases{
      {"a new table", file(0, ""), "", ""},
      {"into a table that exists", file(0, ""), existing, ""},
      {"a row of another width", file(69000, "69000,a,b,c\n"), "", "has 4 fields, expected 3"},
      {"a byte that is no UTF-8, kept", file(68000, "68000,caf\xFF,1\n"), "", ""},
      {"a quote inside an unquoted field", file(67000, "67000,a\"b,1\n"), "", "misplaced '\"'"},
      {"a quoted field left open", file(kRows, "\"open,1,1\n"), "", "not closed"},
      {"a value the table refuses", file(66000, "x66000,a,1\n"), existing, "x66000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("in.csv", c.text);
    const std::string input = c.setup + ".import in.csv t\n.schema t\nSHOW t ;\n";
    const auto one = reldb({"--no-save", "--keep-going", "--mode", "csv", "--threads", "1"}, input);
    const auto eight =
        reldb({"--no-save", "--keep-going", "--mode", "csv", "--threads", "8"}, input);
    if (c.error.empty()) {
      EXPECT_EQ(one.err, "");
      // Guards against two runs that agree only because both printed next to nothing.
      EXPECT_GT(one.out.size(), c.text.size() / 2);
    } else {
      EXPECT_TRUE(contains(one.err, c.error)) << one.err;
    }
    // The run on one thread is the reference, so the full message with its line and column must
    // match, not just the part given in the case.
    EXPECT_EQ(eight.err, one.err);
    // A plain == inside EXPECT_TRUE, because EXPECT_EQ would print both outputs, tens of thousands
    // of rows each, when they differ.
    EXPECT_TRUE(eight.out == one.out) << "the outputs differ";
  }
}
