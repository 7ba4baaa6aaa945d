/*
 * Drives Database through scripts and compares its tables, as text from catalogText, around
 * rollbacks, reopens, damaged files and failing calls. Opened pairs an engine with the database
 * over it; a second one on the same directory shows what was really kept, since its engine starts
 * empty. FaultyFiles sits between the database and its file calls, recording them and failing
 * chosen ones. Statements go to a log, and a checkpoint writes an image per table before it
 * empties that log, with a marker file that lets an interrupted checkpoint be finished at the next
 * open.
 */
#include "query/Database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/DBEngine.h"
#include "query/Crc32c.h"
#include "query/TableFile.h"
#include "tests/support/CatalogText.h"
#include "tests/support/TempDir.h"

using reldb::query::Database;
using reldb::query::DatabaseOptions;
using reldb::query::Outcome;
using testing_support::catalogText;
using testing_support::readFile;
using testing_support::ScopedTempDir;
using testing_support::writeFile;

namespace {

// A database and its engine, opened in directory (in memory when it is empty).
struct Opened {
  // Declared before database, which was opened on a reference to it: members are destroyed in
  // reverse order, so the engine outlives the database.
  std::unique_ptr<DBEngine> engine = std::make_unique<DBEngine>();
  // Null when opening failed, with the reason in error. Tests that expect success check it before
  // they call run or failed, which dereference it.
  std::unique_ptr<Database> database;
  std::string error;

  explicit Opened(DatabaseOptions options) {
    database = Database::open(*engine, std::move(options), error);
  }
  // Runs script; the kind of each outcome.
  std::vector<Outcome::Kind> run(std::string_view script, bool keepGoing = true) {
    std::vector<Outcome::Kind> kinds;
    // With keepGoing false the script stops at its first failure, so the last kind returned is
    // that of the failed statement.
    for (const Outcome& outcome : database->session().run(script, {}, keepGoing)) {
      kinds.push_back(outcome.kind);
    }
    return kinds;
  }
  bool failed(std::string_view statement) {
    return database->session().execute(statement).kind == Outcome::Kind::Failed;
  }
};

DatabaseOptions at(const std::filesystem::path& directory) {
  DatabaseOptions options;
  options.directory = directory;
  return options;
}

// Five statements, a count the replay test relies on. Table t has a key, so repeating k fails,
// while u has none and accepts equal rows.
constexpr char kSetUp[] =
    "CREATE TABLE t ( k INTEGER , v VARCHAR(5) ) PRIMARY KEY ( k ) ;"
    "INSERT INTO t VALUES ( 1 , a ) ; INSERT INTO t VALUES ( 2 , b ) ;"
    "CREATE TABLE u ( x INTEGER ) ; INSERT INTO u VALUES ( 7 ) ;";

// Each body runs twice from the same starting tables, once rolled back and once committed, so the
// text seen inside the first transaction is also what the second must leave.
TEST(Transactions, RollbackRestoresEveryTableItTouchedAndCommitKeepsThem) {
  const std::vector<std::string> bodies = {
      "INSERT INTO t VALUES ( 3 , c ) ;",
      "UPDATE t SET v = z ; DELETE FROM u ;",
      "DROP TABLE t ; t <- u ;",
      "CREATE TABLE w ( a INTEGER ) ; INSERT INTO w VALUES ( 1 ) ; DROP TABLE u ;",
      "INSERT INTO t VALUES ( 1 , dup ) ; INSERT INTO t VALUES ( 9 , ok ) ;",  // one fails
      // An INSERT that reads a relation, once failing on the keys it repeats.
      "INSERT INTO t VALUES FROM RELATION t ; INSERT INTO u VALUES FROM RELATION u ;",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    for (const bool inDirectory : {false, true}) {
      ScopedTempDir dir;
      // An empty path keeps the database in memory, so rollback is tried both with and without a
      // log.
      Opened db(at(inDirectory ? dir.path() / "db" : std::filesystem::path()));
      ASSERT_TRUE(db.database) << db.error;
      db.run(kSetUp);
      const std::string before = catalogText(*db.engine);
      // The script goes on after a failed statement, and the failure does not end the transaction:
      // in the fifth body key 1 is refused, but the row with key 9 stays.
      db.run("BEGIN ;" + body);
      EXPECT_TRUE(db.database->session().inTransaction());
      const std::string changed = catalogText(*db.engine);
      EXPECT_NE(changed, before);
      db.run("ROLLBACK ;");
      EXPECT_FALSE(db.database->session().inTransaction());
      EXPECT_EQ(catalogText(*db.engine), before);
      // The same again, committed, stays and outlives the process's tables in a directory.
      db.run("BEGIN ;" + body + "COMMIT ;");
      EXPECT_EQ(catalogText(*db.engine), changed);
      if (inDirectory) {
        // The directory admits one writer at a time, so the first database must be gone before the
        // next is opened. Its engine may stay, as again has its own.
        db.database.reset();
        Opened again(at(dir.path() / "db"));
        ASSERT_TRUE(again.database) << again.error;
        EXPECT_EQ(catalogText(*again.engine), changed);
      }
    }
  }
}

TEST(Transactions, MisplacedControlAndFileStatementsAreErrorsThatChangeNothing) {
  ScopedTempDir dir;
  Opened db({});
  db.run(kSetUp);
  EXPECT_TRUE(db.failed("COMMIT ;"));
  EXPECT_TRUE(db.failed("ROLLBACK ;"));
  EXPECT_TRUE(db.failed("BEGIN x ;"));
  // Errors are placed in the statement's own text, also when it starts after a line end.
  const Outcome misplaced = db.database->session().execute("\n  BEGIN  x ;", {3, 9});
  EXPECT_EQ(misplaced.kind, Outcome::Kind::Failed);
  EXPECT_EQ(misplaced.error.where.line, 4);
  EXPECT_EQ(misplaced.error.where.column, 10);
  const Outcome outside = db.database->session().execute("\n COMMIT ;", {3, 9});
  EXPECT_EQ(outside.error.where.line, 4);
  EXPECT_EQ(outside.error.where.column, 2);
  EXPECT_FALSE(db.failed("BEGIN ;"));
  // A refused statement leaves the open transaction as it was, so the COMMIT after the loop still
  // succeeds.
  for (const char* statement : {"BEGIN ;", "SAVE t ;", "OPEN t ;", "CLOSE t ;"}) {
    EXPECT_TRUE(db.failed(statement)) << statement;
    EXPECT_TRUE(db.database->inTransaction());
  }
  // The refused SAVE must not have written its file before failing.
  EXPECT_FALSE(std::filesystem::exists("t.db"));
  EXPECT_FALSE(db.failed("COMMIT ;"));
}

TEST(Crc32c, GivesTheCheckValueAndContinues) {
  using reldb::query::detail::crc32c;
  using reldb::query::detail::crc32cByTables;
  // Both functions must give the same results, since one stands in for the other. They are called
  // through a pointer here, which carries no default arguments, so the starting 0 is passed
  // explicitly.
  for (const auto crc : {crc32c, crc32cByTables}) {
    EXPECT_EQ(crc("123456789", 0), 0xE3069283u);
    // The second argument is the checksum of the bytes already read, so two calls over "12345" and
    // "6789" equal one over the joined text.
    EXPECT_EQ(crc("6789", crc("12345", 0)), 0xE3069283u);
    EXPECT_EQ(crc("", 0), 0u);
  }
  // Every length and start around the eight-byte steps, and a split anywhere, agree.
  std::string bytes;
  // As 37 is odd, the 80 values differ from one another modulo 256 (11, 48, 85 and so on), so
  // bytes read from a wrong place are likely to show.
  for (int i = 0; i < 80; ++i) bytes += static_cast<char>(i * 37 + 11);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      const std::string_view piece = std::string_view(bytes).substr(start, length);
      const std::uint32_t whole = crc32cByTables(piece);
      ASSERT_EQ(crc32c(piece), whole) << start << " " << length;
      // A length of 10 splits into 3 and 7 bytes, so the second call starts at another alignment
      // than the first. Lengths below 3 make the first piece empty.
      const std::size_t split = length / 3;
      ASSERT_EQ(crc32c(piece.substr(split), crc32c(piece.substr(0, split))), whole);
    }
  }
}

// The log's length before its last record and after it, the zeros of its room left out.
std::pair<std::size_t, std::size_t> lastRecord(const std::string& log) {
  std::size_t at = 0;
  std::size_t last = 0;
  // A record is an eight-byte header, whose first four bytes are the length of what follows, and
  // then that many bytes. The log passed in must be well formed, as a length is not checked
  // against the end. An empty log gives 0 and 0.
  while (at + 8 <= log.size()) {
    std::uint32_t size = 0;
    // The lowest byte comes first, so reading starts from the highest: bytes 5, 1, 0, 0 give 1 *
    // 256 + 5 = 261. Without the cast a byte above 127 could be negative and set the upper bits.
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(log[at + i]);
    if (size == 0) break;  // the room made for more records
    last = at;
    at += 8 + size;
  }
  return {last, at};
}

TEST(DatabaseDirectory, KeepsEveryStatementThroughReopenAndCheckpoint) {
  ScopedTempDir dir;
  std::string expected;
  {
    Opened db(at("db"));
    ASSERT_TRUE(db.database) << db.error;
    db.run(kSetUp);
    // One row whose second field has no value, inserted without any statement text, to show that
    // this path is logged as well.
    const std::vector<std::vector<reldb::query::Session::Field>> rows = {{"5", std::nullopt}};
    EXPECT_EQ(db.database->session().insertRows("t", rows).kind, Outcome::Kind::Changed);
    expected = catalogText(*db.engine);
  }
  EXPECT_FALSE(std::filesystem::exists("db/t.db")) << "nothing is written but the log";
  {
    Opened db(at("db"));
    ASSERT_TRUE(db.database) << db.error;
    // Five statements of kSetUp and the one insertRows call.
    EXPECT_EQ(db.database->replayed(), 6u);
    EXPECT_EQ(catalogText(*db.engine), expected);
    EXPECT_EQ(db.database->checkpoint(), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size("db/reldb.log"), 0u);
    // These changes follow a checkpoint, so the next one has to update the image of t and remove
    // that of u.
    db.run("DROP TABLE u ; INSERT INTO t VALUES ( 6 , f ) ;");
    expected = catalogText(*db.engine);
    EXPECT_EQ(db.database->checkpoint(), std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists("db/u.db")) << "a dropped table's image goes";
  Opened db(at("db"));
  ASSERT_TRUE(db.database) << db.error;
  // The log was emptied by the last checkpoint, so the tables now come from the images alone.
  EXPECT_EQ(db.database->replayed(), 0u);
  EXPECT_EQ(catalogText(*db.engine), expected);
}

TEST(DatabaseDirectory, ALogPastItsBoundIsCheckpointedBetweenStatements) {
  ScopedTempDir dir;
  DatabaseOptions options = at("db");
  // Small enough that the inserts below pass it several times, with no call to checkpoint in the
  // test.
  options.checkpointBytes = 200;
  std::string tables;
  {
    Opened db(options);
    db.run(kSetUp);
    for (int k = 10; k < 40; ++k)
      db.run("INSERT INTO t VALUES ( " + std::to_string(k) + " , x ) ;");
    db.run("BEGIN ; DELETE FROM u ; INSERT INTO u VALUES ( 1 ) ; COMMIT ;");
    // The bound is checked between statements, so the log may pass 200 bytes by the record that
    // crossed it; 60 is the allowance for that.
    EXPECT_LE(lastRecord(readFile("db/reldb.log")).second, 200u + 60u);
    EXPECT_TRUE(std::filesystem::exists("db/t.db"));
    tables = catalogText(*db.engine);
  }
  Opened again(at("db"));
  ASSERT_TRUE(again.database) << again.error;
  EXPECT_EQ(catalogText(*again.engine), tables);
}

TEST(DatabaseDirectory, OpenIsKeptAsTheTableItReadAndCloseAsItsRemoval) {
  ScopedTempDir dir;
  std::filesystem::create_directory("files");
  DatabaseOptions options = at("db");
  options.dataDirectory = "files";
  std::string expected;
  {
    Opened db(options);
    db.run(kSetUp);
    // SAVE and OPEN work in dataDirectory, so t is read back from files/t.db and not from the
    // database's own directory.
    db.run("CLOSE u ; SAVE t ; DROP TABLE t ; OPEN t ; INSERT INTO t VALUES ( 3 , c ) ;");
    expected = catalogText(*db.engine);
  }
  // If the log merely named the file, replay would now read this text. The tables still match, so
  // the log must hold what OPEN read at the time.
  writeFile("files/t.db", "edited since");
  Opened db(options);
  ASSERT_TRUE(db.database) << db.error;
  EXPECT_EQ(catalogText(*db.engine), expected);
}

TEST(DatabaseDirectory, ATornLastRecordIsDroppedAtEveryByteOfIt) {
  ScopedTempDir dir;
  std::string before;
  std::string after;
  {
    Opened db(at("db"));
    db.run(kSetUp);
    before = catalogText(*db.engine);
    // The quoted ";" is part of the value, so replay must not end the statement there. The value
    // also marks below whether this record survived.
    db.run("INSERT INTO t VALUES ( 3 , \"c;d\" ) ;");
    after = catalogText(*db.engine);
  }
  const std::string written = readFile("db/reldb.log");
  const auto [start, end] = lastRecord(written);
  ASSERT_EQ(written.find_first_not_of('\0', end), std::string::npos) << "then only room";
  const std::string log = written.substr(0, end);
  // The last record cut at every byte, at the end of the file or in the room made for it, or
  // with the room's zeros in place of some of its bytes.
  const std::string room(100, '\0');
  // At cut == start the first two variants lack the record entirely and the third is the whole
  // log; at cut == end it is the other way round.
  for (std::size_t cut = start; cut <= end; ++cut) {
    for (const std::string& torn :
         {log.substr(0, cut), log.substr(0, cut) + room,
          log.substr(0, start) + std::string(cut - start, '\0') + log.substr(cut) + room}) {
      SCOPED_TRACE(std::to_string(cut) + " of " + std::to_string(torn.size()));
      writeFile("db/reldb.log", torn);
      // Decided from the bytes and not from cut, because the variants are whole at opposite ends
      // of the loop.
      const bool whole = torn.starts_with(log);
      {
        Opened db(at("db"));
        ASSERT_TRUE(db.database) << db.error;
        EXPECT_EQ(catalogText(*db.engine), whole ? after : before);
        // When nothing but zeros follows the good records, that is the same as unused room, and
        // the file's size is not checked.
        if (!whole && torn.find_first_not_of('\0', start) != std::string::npos) {
          EXPECT_EQ(std::filesystem::file_size("db/reldb.log"), start)
              << "the torn tail is cut before anything is appended";
        }
        // Appending after the torn tail would put a good record behind a bad one, where the next
        // open could not reach it.
        db.run("INSERT INTO t VALUES ( 8 , h ) ;");
      }
      Opened again(at("db"));
      ASSERT_TRUE(again.database) << again.error;
      const std::string tables = catalogText(*again.engine);
      EXPECT_NE(tables.find("8"), std::string::npos) << "appended after the good records";
      EXPECT_EQ(tables.find("c;d") != std::string::npos, whole);
    }
  }
  // A last record whose bytes changed is torn too.
  std::string flipped = log;
  // The length stays right, so the checksum has to reveal the change.
  flipped.back() ^= 1;
  writeFile("db/reldb.log", flipped + room);
  Opened db(at("db"));
  ASSERT_TRUE(db.database) << db.error;
  EXPECT_EQ(catalogText(*db.engine), before);
}

TEST(DatabaseDirectory, DamageBeforeTheLastRecordOrInAnImageIsRefusedAndLeftAlone) {
  ScopedTempDir dir;
  {
    Opened db(at("db"));
    db.run(kSetUp);
  }
  const std::string log = readFile("db/reldb.log");
  // A record with good ones after it is damaged, whether its text, its length or its
  // checksum changed, or zeros took its place.
  // A record with good ones after it is damaged, whether its text, its length or its
  // checksum changed (at the byte given), or zeros took the place of its first bytes (-1).
  for (const int place : {8 + 3, 1, 5, -1}) {
    std::string damaged = log;
    if (place < 0) {
      // Clears the header and the first eight bytes of text. A zero length alone would look like
      // the room after the last record, so the records behind it must be noticed.
      std::fill(damaged.begin(), damaged.begin() + 16, '\0');
    } else {
      damaged[static_cast<std::size_t>(place)] ^= 0x20;
    }
    writeFile("db/reldb.log", damaged);
    {
      Opened db(at("db"));
      EXPECT_FALSE(db.database) << place;
      EXPECT_NE(db.error.find("reldb.log"), std::string::npos) << db.error;
      EXPECT_NE(db.error.find("byte offset 0"), std::string::npos) << db.error;
    }
    // A refused open must not cut the log as it would for a torn tail, or the good records behind
    // the damage would be lost.
    EXPECT_EQ(readFile("db/reldb.log"), damaged);
  }

  writeFile("db/reldb.log", log);
  {
    Opened db(at("db"));
    ASSERT_TRUE(db.database) << db.error;
    EXPECT_EQ(db.database->checkpoint(), std::nullopt);
  }
  const std::string image = readFile("db/t.db");
  writeFile("db/t.db", image.substr(0, image.size() - 4));
  Opened db(at("db"));
  EXPECT_FALSE(db.database);
  EXPECT_NE(db.error.find("t.db"), std::string::npos) << db.error;
  EXPECT_EQ(readFile("db/t.db"), image.substr(0, image.size() - 4));
  // Of two damaged images, read side by side, the first by name is the one told.
  const std::string other = readFile("db/u.db");
  // The image of t is still cut short from the step before, so two are now damaged.
  writeFile("db/u.db", other.substr(0, other.size() - 4));
  Opened both(at("db"));
  EXPECT_FALSE(both.database);
  EXPECT_NE(both.error.find("t.db"), std::string::npos) << both.error;
  EXPECT_EQ(both.error.find("u.db"), std::string::npos) << both.error;
}

TEST(DatabaseDirectory, OneWriterAtATimeAndReadersChangeNothing) {
  ScopedTempDir dir;
  Opened writer(at("db"));
  ASSERT_TRUE(writer.database) << writer.error;
  writer.run(kSetUp);
  Opened second(at("db"));
  EXPECT_FALSE(second.database);
  // The refusal names the process that holds the directory. Here that is this very process, so a
  // second open is refused even within one process.
  EXPECT_NE(second.error.find("process " + std::to_string(::getpid())), std::string::npos)
      << second.error;

  DatabaseOptions readOnly = at("db");
  // A reader opens while the writer still holds the directory, and sees what is in the log so far.
  readOnly.readOnly = true;
  Opened reader(readOnly);
  ASSERT_TRUE(reader.database) << reader.error;
  EXPECT_EQ(catalogText(*reader.engine), catalogText(*writer.engine));
  const std::string log = readFile("db/reldb.log");
  for (const char* statement : {"INSERT INTO t VALUES ( 9 , x ) ;", "DROP TABLE u ;",
                                "CREATE TABLE n ( a INTEGER ) ;", "z <- u ;"}) {
    EXPECT_TRUE(reader.failed(statement)) << statement;
  }
  EXPECT_EQ(readFile("db/reldb.log"), log);
  EXPECT_EQ(catalogText(*reader.engine), catalogText(*writer.engine));
}

// Fails the calls that fault chooses, counting every call; records their order.
class FaultyFiles : public reldb::query::detail::FileSystem {
 public:
  // Asked before the real call is made, with the call's name and its number since calls was last
  // cleared, counting from 1. Returning true fails the call.
  std::function<bool(const std::string& call, int n)> fault = [](const std::string&, int) {
    return false;
  };
  std::vector<std::string> calls;
  // The errno for failed writes; the other calls fail with EIO whatever it is. 0 asks for a short
  // write and is replaced by ENOSPC once used, so a test must set it again for each case.
  int error = EIO;

  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (note("write")) {
      if (error == 0) {  // short, and the next faulted write finds the disk full
        error = ENOSPC;
        // Half the data really reaches the file: of 100 bytes 50 are written and 50 returned, so
        // the caller has to go on with the rest.
        return FileSystem::write(fd, data, size / 2);
      }
      errno = error;
      return -1;
    }
    return FileSystem::write(fd, data, size);
  }
  int fdatasync(int fd) override {
    return note("fdatasync") ? failed() : FileSystem::fdatasync(fd);
  }
  int fsync(int fd) override { return note("fsync") ? failed() : FileSystem::fsync(fd); }
  int ftruncate(int fd, off_t size) override {
    return note("ftruncate") ? failed() : FileSystem::ftruncate(fd, size);
  }
  int rename(const char* from, const char* to) override {
    return note("rename") ? failed() : FileSystem::rename(from, to);
  }

 private:
  bool note(const std::string& call) {
    // Recorded before fault is asked, so calls also holds the calls that fail and the number
    // passed includes this one.
    calls.push_back(call);
    return fault(call, static_cast<int>(calls.size()));
  }
  int failed() {
    errno = EIO;
    return -1;
  }
};

// The database in db, making its calls through files.
DatabaseOptions through(FaultyFiles& files) {
  DatabaseOptions options = at("db");
  // The database keeps using files, so it has to outlive it; the tests declare it before their
  // Opened.
  options.files = &files;
  return options;
}

TEST(DatabaseDirectory, AFailedWriteOrSyncFailsTheStatementAndLosesNothingAcknowledged) {
  struct Case {
    const char* call;
    int error;  // for write: 0 makes it short, then failing with ENOSPC
  };
  for (const Case c :
       {Case{"write", ENOSPC}, Case{"write", EIO}, Case{"write", 0}, Case{"fdatasync", EIO}}) {
    for (const char* statement :
         {"INSERT INTO t VALUES ( 3 , c ) ;", "BEGIN ; UPDATE t SET v = q ; COMMIT ;"}) {
      SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error) + " " + statement);
      ScopedTempDir dir;
      FaultyFiles files;
      const DatabaseOptions options = through(files);
      std::string acknowledged;
      {
        Opened db(options);
        ASSERT_TRUE(db.database) << db.error;
        db.run(kSetUp);
        acknowledged = catalogText(*db.engine);
        // Captured by reference, so clearing it later ends the faults without replacing the
        // function.
        bool armed = true;
        files.error = c.error;
        files.fault = [&](const std::string& call, int) { return armed && call == c.call; };
        const auto kinds = db.run(statement, false);
        // The script stops at the failure. In the transaction BEGIN and UPDATE succeed in memory,
        // and COMMIT is the one that has to write and fails.
        EXPECT_EQ(kinds.back(), Outcome::Kind::Failed);
        EXPECT_EQ(catalogText(*db.engine), acknowledged) << "the failed statement is undone";
        EXPECT_FALSE(db.database->inTransaction());
        armed = false;
        files.error = EIO;
        // Whether this insert is accepted or refused after the failure, the engine's tables are
        // then what a reopen must give.
        db.run("INSERT INTO t VALUES ( 4 , d ) ;");
        acknowledged = catalogText(*db.engine);
      }
      Opened again(at("db"));
      ASSERT_TRUE(again.database) << again.error;
      EXPECT_EQ(catalogText(*again.engine), acknowledged);
    }
  }
}

// A transaction's text beyond a megabyte is kept in pieces and written as one record: a write
// failing at any of its pieces fails the COMMIT and loses nothing acknowledged, and the record
// written whole reads back.
TEST(DatabaseDirectory, ALongTransactionIsOneRecordWhicheverOfItsWritesFails) {
  std::string transaction = "BEGIN ;\n";
  const std::string padding(150, 'p');
  // Starts at 10 to stay clear of key 1. The 19,990 statements of about 188 bytes make some 3.75
  // million bytes, which is more than three megabytes and less than four.
  for (int k = 10; k < 20'000; ++k) {
    transaction += "INSERT INTO t VALUES ( " + std::to_string(k) + " , \"" + padding + "\" ) ;\n";
  }
  transaction += "COMMIT ;";
  for (const int failing : {1, 2, 3, 5, 0}) {  // the commit's write that fails; 0: none
    SCOPED_TRACE(failing);
    ScopedTempDir dir;
    FaultyFiles files;
    std::string acknowledged;
    {
      Opened db(through(files));
      ASSERT_TRUE(db.database) << db.error;
      db.run(
          "CREATE TABLE t ( k INTEGER , v VARCHAR(200) ) PRIMARY KEY ( k ) ;"
          "INSERT INTO t VALUES ( 1 , a ) ;");
      const std::string before = catalogText(*db.engine);
      int writes = 0;
      files.error = ENOSPC;
      files.fault = [&](const std::string& call, int) {
        // Other calls are not counted, because the increment is reached just for writes. The count
        // starts at 1, so a failing of 0 never matches.
        return call == "write" && ++writes == failing;
      };
      const auto kinds = db.run(transaction, false);
      files.fault = [](const std::string&, int) { return false; };
      EXPECT_EQ(kinds.back(), failing ? Outcome::Kind::Failed : Outcome::Kind::Done);
      if (failing) {
        EXPECT_EQ(catalogText(*db.engine), before);
      } else {
        EXPECT_EQ(writes, 5) << "its header, then four pieces of a megabyte";
      }
      acknowledged = catalogText(*db.engine);
    }
    Opened again(at("db"));
    ASSERT_TRUE(again.database) << again.error;
    EXPECT_EQ(catalogText(*again.engine), acknowledged);
    // The row with key 1, and 19,990 more when the COMMIT succeeded.
    EXPECT_EQ(again.engine->tables().front().rowCount(), failing ? 1 : 19'991);
  }
}

TEST(DatabaseDirectory, SyncsComeBeforeSuccessAndImagesBeforeTheLogIsEmptied) {
  ScopedTempDir dir;
  FaultyFiles files;
  const DatabaseOptions options = through(files);
  Opened db(options);
  ASSERT_TRUE(db.database) << db.error;
  // Drops the calls made while opening, so the list below belongs to the one statement.
  files.calls.clear();
  db.run("CREATE TABLE t ( a INTEGER ) ;");
  EXPECT_EQ(files.calls, (std::vector<std::string>{"write", "fdatasync"}));

  // When the marker is written its image is complete, and at the moment the log is emptied
  // the images already hold the tables and the marker still says what was done: a power loss
  // then opens to the same tables.
  db.run("INSERT INTO t VALUES ( 1 ) ;");
  const std::string tables = catalogText(*db.engine);
  // Builds a fresh engine from the image's text alone and compares it with the live tables. This
  // works because t is the single table here.
  const auto imageHolds = [&](const char* path) {
    DBEngine engine;
    engine.createTable(reldb::query::detail::readTableScript(readFile(path), "t", path, {}));
    return catalogText(engine) == tables;
  };
  files.calls.clear();
  int checked = 0;
  // Used to look at the directory and not to fail anything: it runs just before each call and
  // returns false throughout.
  files.fault = [&](const std::string& call, int n) {
    // The first write is the image itself, so the one after it is the marker's, still under a name
    // other than its final one.
    if (call == "write" && n > 1) {
      EXPECT_TRUE(imageHolds("db/t.db.new"));
      EXPECT_FALSE(std::filesystem::exists("db/reldb.checkpoint"));
      ++checked;
    }
    if (call == "ftruncate") {
      EXPECT_TRUE(std::filesystem::exists("db/reldb.checkpoint"));
      EXPECT_FALSE(std::filesystem::exists("db/t.db.new"));
      EXPECT_TRUE(imageHolds("db/t.db"));
      ++checked;
    }
    return false;
  };
  EXPECT_EQ(db.database->checkpoint(), std::nullopt);
  // Shows that both checks above were reached, since a branch that never ran would pass unnoticed.
  EXPECT_EQ(checked, 2);
  // The marker's removal is not a call that FaultyFiles records; it falls between the last two
  // syncs.
  EXPECT_EQ(files.calls, (std::vector<std::string>{"write", "fsync", "fsync", "write", "fsync",
                                                   "rename", "fsync", "rename", "fsync",
                                                   "ftruncate", "fsync", "fsync", "fsync"}))
      << "image written and synced, directory synced, marker written, synced and renamed, "
         "directory synced, image renamed, directory synced, log emptied and synced, directory "
         "synced, marker removed and directory synced";
}

TEST(DatabaseDirectory, AnImageThatCannotBeWrittenFailsTheCheckpointAndKeepsTheLog) {
  ScopedTempDir dir;
  std::string tables;
  {
    Opened db(at("db"));
    db.run(kSetUp);
    tables = catalogText(*db.engine);
    // A directory under the image's temporary name cannot be opened for writing as a file. The
    // image of t does not stand in the way, so the failure comes partway through the checkpoint.
    std::filesystem::create_directories("db/u.db.new/in-the-way");
    const auto failure = db.database->checkpoint();
    ASSERT_NE(failure, std::nullopt);
    EXPECT_NE(failure->find("u.db.new"), std::string::npos) << *failure;
    EXPECT_FALSE(std::filesystem::exists("db/reldb.checkpoint"));
    // The log must still accept statements after the failed checkpoint.
    db.run("INSERT INTO u VALUES ( 8 ) ;");
    tables = catalogText(*db.engine);
  }
  Opened again(at("db"));
  ASSERT_TRUE(again.database) << again.error;
  EXPECT_EQ(catalogText(*again.engine), tables);
}

TEST(DatabaseDirectory, ACheckpointCutShortIsFinishedAtTheNextOpen) {
  // Every failing call of a checkpoint, the images' writes included, leaves a directory that
  // opens to the same tables. A write fails with the disk full, with EIO, or short and then
  // with the disk full; other calls fail with EIO.
  constexpr char kChanges[] =
      "DROP TABLE u ; CREATE TABLE w ( y VARCHAR(3) ) ; INSERT INTO w VALUES ( q ) ;";
  std::vector<std::string> calls;
  {
    ScopedTempDir dir;
    FaultyFiles files;
    const DatabaseOptions options = through(files);
    Opened db(options);
    db.run(kSetUp);
    db.run(kChanges);
    files.calls.clear();
    // A run without faults gives the list of calls, and the loop below then fails them one at a
    // time. This relies on the same script making the same calls.
    ASSERT_EQ(db.database->checkpoint(), std::nullopt);
    calls = files.calls;
  }
  ASSERT_GE(std::count(calls.begin(), calls.end(), "write"), 3) << "two images and the marker";
  for (int failAt = 1; failAt <= static_cast<int>(calls.size()); ++failAt) {
    const std::string& call = calls[static_cast<std::size_t>(failAt - 1)];
    for (const int error :
         call == "write" ? std::vector<int>{ENOSPC, EIO, 0} : std::vector<int>{EIO}) {
      SCOPED_TRACE(std::to_string(failAt) + " " + call + " " + std::to_string(error));
      ScopedTempDir dir;
      FaultyFiles files;
      const DatabaseOptions options = through(files);
      std::string tables;
      {
        Opened db(options);
        db.run(kSetUp);
        db.run(kChanges);
        tables = catalogText(*db.engine);
        // Restarts the numbering, so that n lines up with failAt and the setup's calls are left
        // out.
        files.calls.clear();
        files.error = error;
        // A short write goes on failing, so that the rest of its data cannot be written.
        files.fault = [&](const std::string& made, int n) {
          // This tests the loop's own error, which stays 0, and not files.error, which the short
          // write has turned into ENOSPC.
          return n == failAt || (error == 0 && n > failAt && made == "write");
        };
        EXPECT_NE(db.database->checkpoint(), std::nullopt);
        files.fault = [](const std::string&, int) { return false; };
        // Whether the checkpoint stopped before or after its marker, what is acknowledged now
        // opens too, or is refused.
        if (!db.failed("INSERT INTO t VALUES ( 9 , z ) ;")) tables = catalogText(*db.engine);
      }
      // A reader sees the same tables and finishes nothing.
      const bool marked = std::filesystem::exists("db/reldb.checkpoint");
      DatabaseOptions readOnly = at("db");
      readOnly.readOnly = true;
      {
        Opened reader(readOnly);
        ASSERT_TRUE(reader.database) << reader.error;
        EXPECT_EQ(catalogText(*reader.engine), tables);
      }
      EXPECT_EQ(std::filesystem::exists("db/reldb.checkpoint"), marked);
      // The first open finishes what the checkpoint left; the second shows that the result opens
      // again to the same tables.
      for (int open = 0; open < 2; ++open) {
        Opened again(at("db"));
        ASSERT_TRUE(again.database) << again.error;
        EXPECT_EQ(catalogText(*again.engine), tables);
      }
    }
  }
}

}  // namespace
