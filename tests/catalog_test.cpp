/*
 * Covers two parts of the engine: its list of tables and the saving of its command log. The
 * catalog tests create tables, then tell apart getTableFromName(), which points at the stored
 * table, and getRelations(), which returns copies. The log tests store statements, call save() and
 * read savefile.txt back, each inside its own temporary directory so that leftover files can be
 * counted. Two of them make save() fail and check that what stood under that name survives.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "tests/support/Capture.h"
#include "tests/support/TempDir.h"

using testing_support::capture;
using testing_support::readFile;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

namespace {

// Counts the direct entries of dir, subdirectories included, by walking to the default-constructed
// iterator, which marks the end.
std::size_t filesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

}  // namespace

TEST(Catalog, CreateTableInAllThreeForms) {
  DBEngine engine;
  EXPECT_EQ(engine.getTableCount(), 0);
  std::vector<Attribute> columns{Attribute("a", "t", true)};
  columns[0].addCell("1");
  engine.createTable("Bare");
  engine.createTable("Cols", columns);
  engine.createTable(Relation("Whole", columns));
  // Changed only after the tables were made: the single value expected in Cols and Whole below
  // shows that the engine holds its own copies.
  columns[0].addCell("2");
  EXPECT_EQ(engine.getTableCount(), 3);

  const std::vector<Relation> all = engine.getRelations();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].getTableName(), "Bare");
  EXPECT_EQ(all[0].getSize(), 0);
  EXPECT_EQ(all[1].getTableName(), "Cols");
  EXPECT_EQ(all[1][0].getValues(), std::vector<std::string>{"1"});
  EXPECT_EQ(all[2].getTableName(), "Whole");
  EXPECT_EQ(all[2].rowCount(), 1);
}

TEST(Catalog, LookupIsExactAndTakesTheFirstTable) {
  DBEngine engine;
  engine.createTable("Food", {Attribute("first", "t", false)});
  // A second table of the same name is accepted and counted, but lookup keeps returning the
  // earlier one.
  engine.createTable("Food", {Attribute("second", "t", false)});
  EXPECT_EQ(engine.getTableCount(), 2);
  ASSERT_NE(engine.getTableFromName("Food"), nullptr);
  EXPECT_EQ(engine.getTableFromName("Food")->getAttributeNames()[0], "first");
  Relation* missing = engine.getTableFromName("food");
  // A failed lookup reports itself through the null pointer alone and prints nothing to stdout.
  EXPECT_EQ(capture([&] { missing = engine.getTableFromName("food"); }).out, "");
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(engine.getTableFromName(""), nullptr);
}

TEST(Catalog, LookupGivesTheStoredTableAndCopiesDoNot) {
  DBEngine engine;
  engine.createTable("Food", {Attribute("Lunch", "t", false)});
  std::vector<Relation> copies = engine.getRelations();
  copies[0].renameAttribute("Lunch", "Copy");
  EXPECT_EQ(engine.getTableFromName("Food")->getAttributeNames()[0], "Lunch");
  // A change through the pointer reaches the stored table, so a later getRelations() shows it,
  // while the rename on the copy above did not.
  engine.getTableFromName("Food")->renameAttribute("Lunch", "Brunch");
  EXPECT_EQ(engine.getRelations()[0].getAttributeNames()[0], "Brunch");
}

TEST(CommandLog, SaveWritesEveryTextOnItsOwnLine) {
  ScopedTempDir dir;
  DBEngine engine;
  // The name is relative, yet the file is counted in dir.path() below, so the temporary directory
  // has to be the working directory here.
  writeFile("savefile.txt", "old content that must go\n");
  testing_support::Output output;
  output = capture([&] { EXPECT_TRUE(engine.save()); });
  // Saving an empty log still replaces the old content, leaving an empty file.
  EXPECT_EQ(readFile("savefile.txt"), "");
  EXPECT_EQ(output.out + output.err, "");

  engine.storeCommands("SHOW Dogs ;");
  engine.storeCommands("EXIT ; ");
  engine.storeCommands("");
  engine.storeCommands("INSERT INTO animals VALUES FROM  ( Joe , cat , 4 ) ;");
  const std::string expected =
      "SHOW Dogs ;\nEXIT ; \n\nINSERT INTO animals VALUES FROM  ( Joe , cat , 4 ) ;\n";
  // Two saves in a row must give the text once: save() rewrites the file rather than appending,
  // and it leaves the log's four entries in place.
  output = capture([&] {
    EXPECT_TRUE(engine.save());
    EXPECT_TRUE(engine.save());
  });
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_EQ(readFile("savefile.txt"), expected);
  EXPECT_EQ(engine.commandLog().size(), 4u);

  engine.storeCommands("multi\nline");
  EXPECT_TRUE(engine.save());
  EXPECT_EQ(readFile("savefile.txt"), expected + "multi\nline\n");
  EXPECT_EQ(filesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(CommandLog, SaveOverADirectoryFailsLoudlyAndKeepsIt) {
  ScopedTempDir dir;
  // A directory cannot be replaced by a regular file, so this makes save() fail without relying on
  // permissions.
  std::filesystem::create_directory("savefile.txt");
  writeFile("savefile.txt/inside", "kept");
  DBEngine engine;
  engine.storeCommands("SHOW Dogs ;");
  bool saved = true;
  const auto output = capture([&] { saved = engine.save(); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(output.out, "");
  EXPECT_NE(output.err.find("savefile.txt"), std::string::npos) << output.err;
  EXPECT_NE(output.err.find("Is a directory"), std::string::npos) << output.err;
  EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1);
  EXPECT_EQ(readFile("savefile.txt/inside"), "kept");
  EXPECT_EQ(filesIn(dir.path()), 1u) << "the temporary file is removed";
}

TEST(CommandLog, SaveThatRunsOutOfFileSizeKeepsThePreviousFile) {
  ScopedTempDir dir;
  const std::string previous = "the previous log\nwhole\n";
  writeFile("savefile.txt", previous);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The file size limit applies to a whole process, so a child takes it on; its error text comes
  // back through the pipe and its verdict through the exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every write past 1 KiB now fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    DBEngine engine;
    // A line is 35 characters and a line end, so 200 of them need 7200 bytes, well past the limit
    // of 1024.
    for (int i = 0; i < 200; ++i) engine.storeCommands("SHOW Dogs ; a statement long enough");
    bool saved = true;
    const auto output = capture([&] { saved = engine.save(); });
    (void)!::write(pipeFds[1], output.err.data(), output.err.size());
    ::_exit((saved ? 1 : 0) | (output.out.empty() ? 0 : 2));
  }
  ::close(pipeFds[1]);
  std::string err;
  char buffer[4096];
  // Reading ends when no write end is left open, which is why the parent closes its own first.
  // Draining the pipe before waitpid() also keeps the child from blocking on a full one.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save reported success, 2: stdout was written";
  EXPECT_NE(err.find("savefile.txt"), std::string::npos) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(readFile("savefile.txt"), previous);
  EXPECT_EQ(filesIn(dir.path()), 1u) << "the temporary file is removed";
}
