/*
 * Checks that a table saved as a script comes back the same, and that a bad file or a failed save
 * changes nothing. The fixture's tests run statements through a session whose data directory lies
 * in a temporary directory, and write or read the .db files there directly. They compare catalog()
 * before and after a statement, which shows a change in names, types, keys or values. Two tests
 * also call the script reader without a session, to reach names and thread counts that statements
 * do not set.
 */
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "engine/Parallel.h"
#include "query/Failure.h"
#include "query/Session.h"
#include "query/TableFile.h"
#include "tests/support/TempDir.h"

using reldb::query::Outcome;
using reldb::query::Session;
using reldb::query::SessionOptions;
using testing_support::readFile;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

namespace {

// Every table of the catalog with its columns' names, types, key flags and values, a value in
// brackets and a NULL as NULL.
std::string catalog(const DBEngine& engine) {
  // The brackets keep three cases apart: a NULL gives NULL, the text NULL gives [NULL] and an
  // empty value gives []. NOT NULL needs no code of its own, as it is part of the column's type
  // text.
  std::string text;
  for (const Relation& table : engine.tables()) {
    text += table.getTableName() + "\n";
    for (const Attribute& column : table.columns()) {
      text += column.getName() + " " + column.getType() + (column.isKey() ? " key" : "") + "\n";
      const auto& cells = column.cells();
      for (std::size_t row = 0; row < cells.size(); ++row) {
        text +=
            cells.isNull(row) ? "NULL\n" : "[" + std::string(std::string_view(cells[row])) + "]\n";
      }
    }
  }
  return text;
}

// The members are built in the order of their declaration: directory comes first because data is a
// path inside it, and engine comes before the session that works on it. The temporary directory is
// also the working directory, so data is a subdirectory to tell the two apart.
class TableFileTest : public ::testing::Test {
 protected:
  TableFileTest() : data(directory.path() / "data"), session(engine, SessionOptions{data}) {
    // The session was given this path before the directory existed; it has to be there by the
    // first SAVE.
    std::filesystem::create_directory(data);
  }

  Outcome run(const std::string& statement) { return session.execute(statement); }
  // A failed ASSERT here leaves ok() and not the calling test, which goes on with its next line
  // and may then report further failures.
  void ok(const std::string& script) {
    for (const Outcome& outcome : session.run(script)) {
      ASSERT_NE(outcome.kind, Outcome::Kind::Failed) << script << ": " << outcome.error.message;
    }
  }
  std::filesystem::path file(const std::string& name) const { return data / (name + ".db"); }

  ScopedTempDir directory;
  std::filesystem::path data;
  DBEngine engine;
  Session session;
};

TEST_F(TableFileTest, FileIsAScriptOfTheLanguage) {
  ok("CREATE TABLE T ( k INTEGER , v VARCHAR(20) ) PRIMARY KEY ( k ) ;"
     "INSERT INTO T VALUES ( 1 , \"a\\\"b\\\\c\\nd\\te\\rf\" ) ;"
     "INSERT INTO T VALUES ( -5 , \"\" ) ; SAVE T ;");
  // Values are written in quotes whatever their type, and line ends inside them as escapes, so
  // each row takes one line of the file. The count in the last line is what lets a reader notice
  // missing rows.
  EXPECT_EQ(readFile(file("T")),
            "CREATE TABLE T ( k INTEGER , v VARCHAR(20) ) PRIMARY KEY ( k ) ;\n"
            "INSERT INTO T VALUES FROM ( \"1\" , \"a\\\"b\\\\c\\nd\\te\\rf\" ) ;\n"
            "INSERT INTO T VALUES FROM ( \"-5\" , \"\" ) ;\n"
            "-- 2 rows\n");
  // The working directory is the parent of data, so a file here would mean that SAVE ignored the
  // session's directory.
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "T.db"));
  ok("CREATE TABLE E ( a VARCHAR(1) ) ; SAVE E ; CREATE TABLE One ( a VARCHAR(1) ) ;"
     "INSERT INTO One VALUES ( x ) ; SAVE One ;");
  EXPECT_EQ(readFile(file("E")), "CREATE TABLE E ( a VARCHAR(1) ) ;\n-- 0 rows\n");
  EXPECT_EQ(readFile(file("One")),
            "CREATE TABLE One ( a VARCHAR(1) ) ;\nINSERT INTO One VALUES FROM ( \"x\" ) ;\n"
            "-- 1 row\n");
}

TEST_F(TableFileTest, EveryByteAndEmptyValuesSurviveARoundTrip) {
  // The key has both k and v because k repeats: byte 128 gives k = 0, and the three rows added
  // after the loop have k = 0 as well. They differ in v. VARCHAR(300) leaves room for the value
  // that joins all 256 bytes.
  ok("CREATE TABLE B ( k INTEGER , v VARCHAR(300) , w VARCHAR(1) ) PRIMARY KEY ( k , v ) ;");
  std::vector<std::vector<std::string>> rows;
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    // Built from a count and a character, so that byte 0 gives a string of length 1 and not an
    // empty one.
    const std::string value(1, static_cast<char>(byte));
    rows.push_back({std::to_string(byte - 128), value, ""});
    all += value;
  }
  rows.push_back({"0", all, "\""});
  rows.push_back({"0", "", ""});
  // Text that looks like an escape, a closing quote, a line end, the end of a statement and a
  // comment, each of which would break the script if written as it stands.
  rows.push_back({"0", "\\n\"\r\n;--", "\\"});
  // insertRows takes the values directly, so the bytes reach the table without passing through
  // quotes in a statement.
  ASSERT_EQ(session.insertRows("B", rows).kind, Outcome::Kind::Changed);
  const std::string before = catalog(engine);
  ok("SAVE B ; DROP TABLE B ; OPEN B ;");
  EXPECT_EQ(catalog(engine), before);
  // The table that OPEN read is whole: its key is in force, and it saves to the same file.
  const std::string saved = readFile(file("B"));
  // The key ( 0 , "" ) is already in the table, so this row is refused only if OPEN brought the
  // key back.
  EXPECT_EQ(run("INSERT INTO B VALUES ( 0 , \"\" , x ) ;").kind, Outcome::Kind::Failed);
  ok("CLOSE B ;");
  // CLOSE has written the file and removed the table from memory, so the OPEN below can read it
  // again.
  EXPECT_EQ(engine.getTableFromName("B"), nullptr);
  EXPECT_EQ(readFile(file("B")), saved);
  ok("OPEN B ;");
  EXPECT_EQ(catalog(engine), before);
}

TEST_F(TableFileTest, HandWrittenLinesAreReadAsTheLanguageReadsThem) {
  writeFile(file("H"),
            "CREATE TABLE H(k INTEGER,v VARCHAR(3))PRIMARY KEY(k);\n"
            "INSERT INTO H VALUES ( +07 , abc ) ;\n"
            "INSERT INTO H VALUES FROM(\"2\",\"x\");   -- a comment\n"
            "-- 2 rows\n");
  ok("OPEN H ;");
  // +07 is stored as the number 7, and the bare word abc is text just like the quoted "x".
  EXPECT_EQ(catalog(engine), "H\nk INTEGER key\n[7]\n[2]\nv VARCHAR(3)\n[abc]\n[x]\n");

  // The last line may say "row" or "rows" whatever the count, and blank lines may follow it.
  for (const char* trailer : {"-- 1 rows\n", "-- 1 row\n\n  \n"}) {
    writeFile(file("G"), std::string("CREATE TABLE G ( k INTEGER ) ;\n"
                                     "INSERT INTO G VALUES FROM ( \"1\" ) ;\n") +
                             trailer);
    ok("OPEN G ;");
    // OPEN refuses a name that is in memory, so G has to go before the next round.
    ok("DROP TABLE G ;");
  }
}

TEST_F(TableFileTest, NullAndNotNullSurviveARoundTrip) {
  ok("CREATE TABLE N ( k INTEGER , r REAL NOT NULL , v VARCHAR(4) , i INTEGER ) PRIMARY KEY ( k ) ;"
     "INSERT INTO N VALUES ( 1 , 2.5 , NULL , NULL ) ;"
     "INSERT INTO N VALUES ( 2 , 1e21 , \"NULL\" , 7 ) ;"
     "INSERT INTO N VALUES ( 3 , -0 , \"\" , NULL ) ; SAVE N ;");
  const std::string saved = readFile(file("N"));
  // NULL without quotes is a null, while "NULL" in quotes is text of four letters. Reals are
  // written in one form whatever was typed: 1e21 becomes 1e+21 and -0 becomes 0.0.
  EXPECT_EQ(saved,
            "CREATE TABLE N ( k INTEGER , r REAL NOT NULL , v VARCHAR(4) , i INTEGER ) PRIMARY KEY "
            "( k ) ;\n"
            "INSERT INTO N VALUES FROM ( \"1\" , \"2.5\" , NULL , NULL ) ;\n"
            "INSERT INTO N VALUES FROM ( \"2\" , \"1e+21\" , \"NULL\" , \"7\" ) ;\n"
            "INSERT INTO N VALUES FROM ( \"3\" , \"0.0\" , \"\" , NULL ) ;\n"
            "-- 3 rows\n");
  const std::string before = catalog(engine);
  // Column v holds a null, the text NULL and an empty value. This makes sure that catalog shows
  // them apart; otherwise the comparison below could miss one turning into another.
  ASSERT_NE(before.find("v VARCHAR(4)\nNULL\n[NULL]\n[]\n"), std::string::npos) << before;
  ok("DROP TABLE N ; OPEN N ;");
  EXPECT_EQ(catalog(engine), before);
  // NOT NULL is in force again after OPEN, and the table saves to the same file.
  EXPECT_EQ(run("INSERT INTO N VALUES ( 4 , NULL , x , 1 ) ;").kind, Outcome::Kind::Failed);
  ok("CLOSE N ;");
  EXPECT_EQ(readFile(file("N")), saved);

  // NULL written by hand, which the parser reads.
  writeFile(file("H"),
            "CREATE TABLE H ( a INTEGER NOT NULL , b VARCHAR(3) ) ;\n"
            "INSERT INTO H VALUES ( 1 , NULL ) ;\n"
            "INSERT INTO H VALUES FROM(\"2\",NULL);\n"
            "-- 2 rows\n");
  ok("OPEN H ;");
  EXPECT_EQ(catalog(engine), "H\na INTEGER NOT NULL\n[1]\n[2]\nb VARCHAR(3)\nNULL\nNULL\n");
}

TEST_F(TableFileTest, FilesWrittenBeforeNullExistedStillOpen) {
  // All values here are in quotes, so "NULL" has to stay text and must not turn into a null.
  writeFile(file("Old"),
            "CREATE TABLE Old ( k INTEGER , v VARCHAR(4) ) PRIMARY KEY ( k ) ;\n"
            "INSERT INTO Old VALUES FROM ( \"1\" , \"NULL\" ) ;\n"
            "INSERT INTO Old VALUES FROM ( \"2\" , \"\" ) ;\n"
            "-- 2 rows\n");
  ok("OPEN Old ;");
  EXPECT_EQ(catalog(engine), "Old\nk INTEGER key\n[1]\n[2]\nv VARCHAR(4)\n[NULL]\n[]\n");
}

TEST_F(TableFileTest, NullInANotNullOrKeyColumnIsRefusedNamingFileAndLine) {
  const std::string create =
      "CREATE TABLE H ( k INTEGER , n VARCHAR(3) NOT NULL , v VARCHAR(3) ) PRIMARY KEY ( k ) ;\n";
  const std::string row = "INSERT INTO H VALUES FROM ( \"1\" , \"a\" , NULL ) ;\n";
  // The places point at the refused NULL. After INSERT INTO H VALUES FROM ( the first value starts
  // at column 29, and behind "2" and a comma the second starts at 35. Without FROM the same count
  // gives 24 and 28. The second case is refused through the key, although k is not declared NOT
  // NULL.
  const std::string cases[][3] = {
      {create + row + "INSERT INTO H VALUES FROM ( \"2\" , NULL , \"b\" ) ;\n-- 2 rows\n",
       "H.db:3:35:", "'n', found NULL; a NOT NULL column refuses NULL"},
      {create + row + "INSERT INTO H VALUES FROM ( NULL , \"x\" , \"b\" ) ;\n-- 2 rows\n",
       "H.db:3:29:", "'k', found NULL; a key column refuses NULL"},
      {create + "INSERT INTO H VALUES ( 2 , NULL , b ) ;\n-- 1 row\n",
       "H.db:2:28:", "a NOT NULL column refuses NULL"},
  };
  for (const auto& c : cases) {
    writeFile(file("H"), c[0]);
    const Outcome outcome = run("OPEN H ;");
    ASSERT_EQ(outcome.kind, Outcome::Kind::Failed) << c[0];
    // rfind with position 0 can match at the very start alone, so this asks whether the message
    // begins with the place.
    EXPECT_EQ(outcome.error.message.rfind(c[1], 0), 0u) << c[0] << "\n" << outcome.error.message;
    EXPECT_NE(outcome.error.message.find(c[2]), std::string::npos) << outcome.error.message;
    // In the first two files a good row comes before the bad one, so this also shows that no
    // partly read table is left behind.
    EXPECT_TRUE(engine.tables().empty());
  }
}

// A file written when its names were not keywords yet still opens, and saves back the same.
TEST_F(TableFileTest, NamesThatBecameKeywordsStillOpenAndSave) {
  const std::string script =
      "CREATE TABLE K ( SORT INTEGER , GROUP VARCHAR(3) , LIMIT REAL NOT NULL ) PRIMARY KEY ( "
      "SORT ) ;\n"
      "INSERT INTO K VALUES FROM ( \"1\" , \"a\" , \"0.5\" ) ;\n"
      "INSERT INTO K VALUES FROM ( \"2\" , NULL , \"1.0\" ) ;\n"
      "-- 2 rows\n";
  writeFile(file("K"), script);
  ok("OPEN K ;");
  EXPECT_EQ(catalog(engine),
            "K\nSORT INTEGER key\n[1]\n[2]\nGROUP VARCHAR(3)\n[a]\nNULL\n"
            "LIMIT REAL NOT NULL\n[0.5]\n[1.0]\n");
  // RENAME gives the columns new names by position, so the selection does not have to write SORT,
  // which is a keyword now. Of the values 1 and 2, s > 1 keeps one row.
  const Outcome renamed = run("SHOW SELECT ( s > 1 ) RENAME ( s , g , l ) K ;");
  ASSERT_EQ(renamed.kind, Outcome::Kind::Rows) << renamed.error.message;
  EXPECT_EQ(renamed.table().rowCount(), 1);
  ok("CLOSE K ;");
  EXPECT_EQ(readFile(file("K")), script);

  // A table name that became a keyword: the file keeps a safe name, and reads back.
  using reldb::query::detail::readTableScript;
  using reldb::query::detail::tableFilePath;
  using reldb::query::detail::tableScript;
  const std::string group =
      "CREATE TABLE GROUP ( ON INTEGER ) ;\nINSERT INTO GROUP VALUES FROM ( NULL ) ;\n-- 1 row\n";
  // Reads and writes the script by direct calls, so no statement has to name a table GROUP.
  const Relation table = readTableScript(group, "GROUP", "GROUP.db", {});
  EXPECT_EQ(tableScript(table, {}), group);
  EXPECT_EQ(tableFilePath(data, "GROUP", {}), data / "GROUP.db");
  // A name that would lead out of the data directory is refused, while a keyword such as GROUP is
  // accepted.
  EXPECT_THROW(tableFilePath(data, "../x", {}), reldb::query::detail::Failure);
}

struct BadFile {
  const char* content;
  const char* place;     // "H.db:LINE:COLUMN:" that the message begins with
  const char* fragment;  // of the message
};

TEST_F(TableFileTest, FilesThatAreNotSuchScriptsAreRefusedNamingFileAndLine) {
  // Other gives the catalog something to lose, so the comparison in the loop also shows whether a
  // refused OPEN touched other tables. It also makes SHOW Other a valid statement, which the file
  // must be refused for all the same.
  ok("CREATE TABLE Other ( a INTEGER ) ; INSERT INTO Other VALUES ( 1 ) ;");
  const std::string create = "CREATE TABLE H ( k INTEGER , v VARCHAR(3) ) PRIMARY KEY ( k ) ;\n";
  const std::string row1 = "INSERT INTO H VALUES FROM ( \"1\" , \"a\" ) ;\n";
  const std::string row2 = "INSERT INTO H VALUES FROM ( \"2\" , \"b\" ) ;\n";
  const std::string cases[][3] = {
      {"", "H.db:1:1:", "found the end of the file"},
      {create, "H.db:2:1:", "cut short"},
      {create + row1, "H.db:3:1:", "cut short"},
      {create + row1 + row2.substr(0, 20), "H.db:3:1:", "cut short"},
      {create + row1 + row2 + "-- 2 rows", "H.db:4:1:", "cut short"},
      {create + row1 + row2 + "-- 3 rows\n", "H.db:4:1:", "expected the last line '-- 2 rows'"},
      {create + row1 + row2 + "-- 2 rows\n-- 2 rows\n", "H.db:5:1:",
       "expected the end of the file after the last line '-- 2 rows', found '-- 2 rows'"},
      {create + row1 + row2 + "-- 2 rows\n\n  \nSHOW H ;\n", "H.db:7:1:", "found 'SHOW H ;'"},
      {create + row1 + "-- 1 rows\nx\n", "H.db:4:1:", "found 'x'"},
      {create + row1 + "-- 2 rows\n", "H.db:3:1:", "edited"},
      {"CREATE TABLE G ( k INTEGER ) ;\n-- 0 rows\n", "H.db:1:14:", "found 'G'"},
      {"SHOW Other ;\n-- 0 rows\n", "H.db:1:1:", "expected the CREATE TABLE statement"},
      {"CREATE TABLE H ( k TEXT ) ;\n-- 0 rows\n", "H.db:1:20:", "INTEGER, REAL or VARCHAR(n)"},
      // A symbol reads as its keyword, and must not become a column of that name.
      {"CREATE TABLE H ( σ INTEGER ) ;\n-- 0 rows\n", "H.db:1:18:", "found 'σ'"},
      {create + "INSERT INTO G VALUES FROM ( \"1\" , \"a\" ) ;\n-- 1 row\n",
       "H.db:2:13:", "found rows of 'G'"},
      {create + "INSERT INTO H VALUES FROM ( \"x\" , \"a\" ) ;\n-- 1 row\n",
       "H.db:2:29:", "expected an INTEGER"},
      {create + "INSERT INTO H VALUES FROM ( \"1\" , \"abcd\" ) ;\n-- 1 row\n",
       "H.db:2:35:", "at most 3 characters"},
      {create + "INSERT INTO H VALUES FROM ( \"1\" ) ;\n-- 1 row\n",
       "H.db:2:29:", "expected 2 values"},
      {create + "INSERT INTO H VALUES FROM ( \"1\" , \"a\\q\" ) ;\n-- 1 row\n", "H.db:2:", ""},
      {create + row1 + row2 + row1 + "-- 3 rows\n", "H.db:4:1:", "on this line and on line 2"},
      {create + "hello\n-- 1 row\n", "H.db:2:1:", ""},
      {create + create + "-- 1 row\n", "H.db:2:1:", "expected a line INSERT INTO H"},
      {create + "\n-- 1 row\n", "H.db:2:", ""},
  };
  for (const auto& c : cases) {
    writeFile(file("H"), c[0]);
    // Taken anew for each file; the catalog stays the same throughout, since no case may add H.
    const std::string before = catalog(engine);
    const Outcome outcome = run("OPEN H ;");
    ASSERT_EQ(outcome.kind, Outcome::Kind::Failed) << c[0];
    EXPECT_EQ(outcome.error.message.rfind(c[1], 0), 0u) << c[0] << "\n" << outcome.error.message;
    EXPECT_NE(outcome.error.message.find(c[2]), std::string::npos) << c[0] << "\n"
                                                                   << outcome.error.message;
    // An error has two places: the message begins with the one in the file, while error.where is
    // the one in the statement, where H is the sixth character.
    EXPECT_EQ(outcome.error.where.column, 6) << "at the table name of OPEN H ;";
    EXPECT_EQ(catalog(engine), before);
  }
}

TEST(TableFileThreads, AFileSplitAcrossThreadsReadsAsOnOneThreadErrorsIncluded) {
  // Blocks of two rows, so that a file of a dozen rows is split as a large one is.
  reldb::parallel::setBlockRows(2);
  const std::string create =
      "CREATE TABLE H ( k INTEGER , v VARCHAR(3) , r REAL ) PRIMARY KEY ( k ) ;\n";
  const auto row = [](int k, const std::string& v, const std::string& r = "NULL") {
    return "INSERT INTO H VALUES FROM ( \"" + std::to_string(k) + "\" , " + v + " , " + r +
           " ) ;\n";
  };
  std::string rows;
  // The two remainders give all four mixes of null and value: k = 0 has two nulls, k = 1 two
  // values, k = 2 only the text and k = 3 only the number.
  for (int k = 0; k < 12; ++k)
    rows += row(k, k % 3 ? "\"a\\\"b\"" : "NULL", k % 2 ? "\"1.5\"" : "NULL");
  const std::string good = create + rows + "-- 12 rows\n";
  // Builds a file of twelve lines with one of them replaced. The last line still says 12, so the
  // replaced line is the one thing that can be wrong with the file.
  const auto withRow = [&](int at, const std::string& line) {
    std::string text = create;
    for (int k = 0; k < 12; ++k) text += k == at ? line : row(k, "\"x\"");
    return text + "-- 12 rows\n";
  };
  // The first two files are good and the others are not. The bad lines sit at row 5 or later,
  // outside the first blocks, where a wrong line number or a different choice of error would show.
  // The repeated key 3 stands at row 9, so its two rows fall into different blocks and no block
  // can find the clash alone.
  const std::string files[] = {
      good,
      withRow(9, "INSERT INTO H VALUES ( 9 , y , 2 ) ;\n"),  // by hand, which the parser reads
      withRow(9, row(9, "\"long\"")),
      withRow(9, row(3, "\"x\"")),
      withRow(10, "INSERT INTO H VALUES FROM ( \"x\" , \"a\" , NULL ) ;\n"),
      withRow(11, "INSERT INTO H VALUES FROM ( NULL , \"a\" , NULL ) ;\n"),
      withRow(5, "-- 12 rows\n"),
      withRow(5, "INSERT INTO G VALUES FROM ( \"5\" , \"a\" , NULL ) ;\n"),
      create + rows + "-- 11 rows\n",
      create + rows + "-- 12 rows\nmore\n",
      create + rows,
      create + rows.substr(0, rows.size() - 5),
  };
  for (const std::string& text : files) {
    std::string read[2];
    // Each file is read once with a worker count of 1 and once with 4; threads > 1 picks slot 0 or
    // 1 of read.
    for (const int threads : {1, 4}) {
      reldb::Workers workers(threads);
      workers.run([&] {
        // A failure becomes text inside the callback, so an error message is compared between the
        // two runs just as a catalog is.
        try {
          DBEngine engine;
          engine.createTable(reldb::query::detail::readTableScript(text, "H", "H.db", {}));
          read[threads > 1] = catalog(engine);
        } catch (const reldb::query::detail::Failure& failure) {
          read[threads > 1] = "error " + failure.error.message;
        }
      });
    }
    EXPECT_EQ(read[1], read[0]) << text;
    // Two runs that fail alike would pass the comparison above, so this also checks that the two
    // good files are read and the others refused.
    EXPECT_EQ(read[0].starts_with("error"), text != good && text != files[1]) << read[0];
  }
  reldb::parallel::setBlockRows(0);
}

TEST_F(TableFileTest, FailedSaveLeavesCatalogAndPreviousFileAsTheyWere) {
  ok("CREATE TABLE T ( a VARCHAR(9) ) ; INSERT INTO T VALUES ( x ) ; SAVE T ;");
  const std::string saved = readFile(file("T"));
  // Inserting T into itself doubles it: 1 row becomes 2, then 4, and after ten statements 1024.
  std::string many = "INSERT INTO T VALUES FROM RELATION T ;";
  ok(many + many + many + many + many + many + many + many + many + many);  // 1024 rows
  const std::string before = catalog(engine);

  // A file size limit makes the write itself fail, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the process.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // A row takes 36 bytes in the file, so 1024 rows need 36864 bytes and run well past the limit.
  // Lowering just the soft limit allows it to be raised again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both statements run before the limit is lifted and their outcomes are checked after that, so a
  // failed ASSERT on them cannot leave the limit in force.
  const Outcome save = run("SAVE T ;");
  const Outcome close = run("CLOSE T ;");
  setrlimit(RLIMIT_FSIZE, &old);

  ASSERT_EQ(save.kind, Outcome::Kind::Failed);
  EXPECT_NE(save.error.message.find("write failed"), std::string::npos) << save.error.message;
  EXPECT_EQ(save.error.where.column, 6);
  EXPECT_EQ(close.kind, Outcome::Kind::Failed);
  EXPECT_EQ(catalog(engine), before);
  EXPECT_EQ(readFile(file("T")), saved);
  // The one entry is T.db from the first SAVE.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left";
}

TEST_F(TableFileTest, SaveOverADirectoryFailsWithTheSystemsReason) {
  ok("CREATE TABLE T ( a VARCHAR(9) ) ; INSERT INTO T VALUES ( x ) ;");
  std::filesystem::create_directory(file("T"));
  const std::string before = catalog(engine);
  // CLOSE fails in the same way as SAVE and has to keep the table, since memory holds its only
  // copy.
  for (const char* statement : {"SAVE T ;", "CLOSE T ;"}) {
    const Outcome outcome = run(statement);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Failed) << statement;
    EXPECT_NE(outcome.error.message.find("Is a directory"), std::string::npos)
        << outcome.error.message;
    EXPECT_EQ(catalog(engine), before);
    EXPECT_TRUE(std::filesystem::is_directory(file("T")));
  }
  ok("DROP TABLE T ;");
  // T is no longer in memory, so OPEN gets as far as the path and meets the directory there.
  const Outcome directoryOpen = run("OPEN T ;");
  EXPECT_NE(directoryOpen.error.message.find("Is a directory"), std::string::npos)
      << directoryOpen.error.message;
  const Outcome missing = run("OPEN U ;");
  EXPECT_NE(missing.error.message.find("No such file"), std::string::npos) << missing.error.message;
  EXPECT_TRUE(engine.tables().empty());
}

TEST_F(TableFileTest, OpenRefusesATableInMemoryAndDropKeepsTheFile) {
  // The row y comes after the SAVE, so memory holds x and y while the file holds x alone. The two
  // can then be told apart below.
  ok("CREATE TABLE T ( a VARCHAR(9) ) ; INSERT INTO T VALUES ( x ) ; SAVE T ;"
     "INSERT INTO T VALUES ( y ) ;");
  const std::string before = catalog(engine);
  EXPECT_EQ(run("OPEN T ;").kind, Outcome::Kind::Failed);
  EXPECT_EQ(catalog(engine), before);
  ok("DROP TABLE T ; OPEN T ;");
  // Just x is back, so DROP left the file alone and OPEN took the rows from it.
  EXPECT_EQ(catalog(engine), "T\na VARCHAR(9)\n[x]\n");
}

TEST_F(TableFileTest, TablesMadeByProgramsThatNoScriptCanHoldAreNotSaved) {
  // A blank in a column name, a type the language lacks and a table with no columns cannot be
  // written as a CREATE TABLE statement that reads back.
  engine.createTable("Spaced", {Attribute("a b", "VARCHAR(3)", false)});
  engine.createTable("Untyped", {Attribute("a", "TEXT", false)});
  engine.createTable("Bare");
  // Values and keys that OPEN would refuse.
  engine.createTable("Wrong", {Attribute("n", "INTEGER", false)});
  // Inserting through the engine avoids the checks of an INSERT statement, which is how text gets
  // into an INTEGER column, and further down two rows with the same key into Twice.
  engine.getTableFromName("Wrong")->insertTuple({"x"});
  engine.createTable("Long", {Attribute("s", "VARCHAR(1)", false)});
  engine.getTableFromName("Long")->insertTuple({"ab"});
  // The null is appended to the column before the table is made from it, which puts it where NOT
  // NULL forbids one.
  Attribute notNull("n", "INTEGER NOT NULL", false);
  notNull.appendNull();
  engine.createTable("Missing", {notNull});
  Attribute key("k", "INTEGER", true);
  key.appendNull();
  engine.createTable("MissingKey", {key});
  engine.createTable("Twice", {Attribute("k", "INTEGER", true)});
  engine.getTableFromName("Twice")->insertTuple({"1"});
  engine.getTableFromName("Twice")->insertTuple({"1"});
  const std::string before = catalog(engine);
  for (const char* statement : {"SAVE Spaced ;", "SAVE Untyped ;", "SAVE Bare ;", "SAVE Wrong ;",
                                "CLOSE Wrong ;", "SAVE Long ;", "CLOSE Long ;", "SAVE Missing ;",
                                "SAVE MissingKey ;", "SAVE Twice ;", "CLOSE Twice ;"}) {
    EXPECT_EQ(run(statement).kind, Outcome::Kind::Failed) << statement;
  }
  // These messages count rows from 1 instead of naming a file and line. For a repeated key they
  // name the later row first.
  EXPECT_NE(run("SAVE Wrong ;").error.message.find("in row 1: expected an INTEGER"),
            std::string::npos);
  EXPECT_NE(run("SAVE Twice ;").error.message.find("in row 2 and in row 1"), std::string::npos);
  EXPECT_NE(run("SAVE Missing ;").error.message.find("in row 1: expected a value for column 'n'"),
            std::string::npos);
  EXPECT_EQ(catalog(engine), before);
  // No refused SAVE or CLOSE may leave a file behind, not even an empty or partly written one.
  EXPECT_TRUE(std::filesystem::is_empty(data));
}

}  // namespace
