#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/DBEngine.h"
#include "query/FileSystem.h"
#include "query/Journal.h"
#include "query/Session.h"

// A session's tables with their history: transactions, and, for a database directory, the
// files that keep every acknowledged statement through a crash.
//
// A database directory holds one table file NAME.db per table (the image as of the last
// checkpoint, in the form SAVE writes), reldb.log (every statement that succeeded since
// then) and reldb.lock. Each record of the log is a 4-byte length, a 4-byte CRC-32C of the
// length's bytes and the text, both little-endian, and the text: statements of the language,
// one or more (a transaction is one record), or "-- table NAME" and a table file's text for a
// table that OPEN read. Zero bytes after the records are room made for the next ones. A checkpoint
// writes each changed table to NAME.db.new, then reldb.checkpoint listing what to install and
// remove, then renames, removes, empties the log and removes reldb.checkpoint, syncing the
// directory at each step: an open that finds reldb.checkpoint finishes that work first, so that a
// crash at any point opens to the same tables.
namespace reldb::query {

struct DatabaseOptions {
  std::filesystem::path directory;            // empty: the tables live in memory only
  bool readOnly = false;                      // no lock, and every change is refused
  std::filesystem::path dataDirectory = ".";  // where SAVE, OPEN and CLOSE find t.db
  std::filesystem::path commandLog;           // statements that succeeded are appended; or none
  detail::FileSystem* files = nullptr;        // the system's calls when null
  std::uint64_t checkpointBytes = std::uint64_t{64} << 20;  // a log past this is checkpointed
  int threads = 0;  // the threads a statement may use; below 1, every core the process may use
};

class Database final : public detail::Journal {
 public:
  // Opens the database (making its directory when it does not exist, unless read-only) and
  // restores every acknowledged statement into engine, which must be empty and outlive it.
  // Nothing, with error set, when it cannot; a damaged file is then named with the byte
  // offset of the damage, and no file has been changed.
  static std::unique_ptr<Database> open(DBEngine& engine, DatabaseOptions options,
                                        std::string& error);
  ~Database() override;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Session& session() noexcept { return session_; }
  bool durable() const noexcept { return !options_.directory.empty(); }
  // Statements replayed from the log at open.
  std::size_t replayed() const noexcept { return replayed_; }

  // Undoes the open transaction; false when none is open.
  bool rollback();
  // Writes the changed tables' images and starts a new log; the reason when it cannot.
  std::optional<std::string> checkpoint() override;
  // In memory: the tables changed since they were last saved or opened.
  std::vector<std::string> unsaved() const override;

  std::optional<Outcome> control(std::string_view statement, const Token& first,
                                 Location start) override;
  void before(const Statement& statement) override;
  void after(const Statement& statement, std::string_view text) override;
  void beforeChange(const Name& table) override;
  void afterChange(const Name& table, std::string_view text) override;
  void beforeRows(const std::string& table) override;
  void addedRows(const std::string& table,
                 const std::vector<std::vector<Session::Field>>& rows) override;
  void afterRows(const std::string& table) override;
  bool inTransaction() const noexcept override { return inTransaction_; }
  bool defersWrites() const noexcept override { return inTransaction_ || replaying_; }

  // Appends record, a change made elsewhere (on a server), to the command log when there is
  // one, as the statements that make it.
  void writeCommandLog(std::string_view record);
  // The record that OPEN of table keeps: the table as read, since the file may change before
  // the log is read again.
  static std::string openedTableRecord(const Relation& table, Location where);

 private:
  Database(DBEngine& engine, DatabaseOptions options);

  std::optional<std::string> load(bool lock);
  std::optional<std::string> lockDirectory();
  std::optional<std::string> loadImages(const std::vector<std::string>& markerLines);
  // Replays the log's good records; goodLength is where they end, fileLength the file's
  // length, and torn tells whether anything but zeros lies past them.
  std::optional<std::string> replayLog(std::uint64_t& goodLength, std::uint64_t& fileLength,
                                       bool& torn);
  std::optional<std::string> replay(std::string_view record, std::uint64_t offset);
  std::optional<std::string> finishCheckpoint(const std::vector<std::string>& markerLines);
  std::optional<std::string> syncDirectory();
  // Writes data to path, replacing what it held, and syncs it; the reason when it cannot,
  // and then path is removed.
  std::optional<std::string> writeSynced(const std::filesystem::path& path, std::string_view data);
  std::optional<std::string> appendRecord(std::string_view record);
  // The record of pieces, then last, one after another.
  std::optional<std::string> appendRecord(std::span<const std::string> pieces,
                                          std::string_view last);
  void writeCommandLog(std::span<const std::string> pieces, std::string_view last);
  void reloadAfterFailure();
  void refuseChange(Location where) const;
  void touch(const std::string& table);
  void markDirty(const std::string& table);
  void keep(std::string_view record, Location where);
  std::filesystem::path file(const std::string& name) const { return options_.directory / name; }

  DBEngine& engine_;
  DatabaseOptions options_;
  detail::FileSystem& files_;
  Session session_;
  int lockFd_ = -1;
  int logFd_ = -1;
  std::uint64_t logSize_ = 0;  // where the log's good records end
  std::uint64_t logRoom_ = 0;  // the log file's length: its records, then zeros
  std::size_t replayed_ = 0;
  bool replaying_ = false;
  std::string broken_;               // why changes are refused after a failure that stuck
  std::set<std::string> dirty_;      // tables changed since the last checkpoint
  std::string lastDirty_;            // the table dirty_ gained last
  std::set<std::string> unsaved_;    // tables changed since they were saved or opened
  std::FILE* commandLog_ = nullptr;  // --log
  bool commandLogFailed_ = false;

  bool inTransaction_ = false;
  // The transaction's statements, one record at COMMIT: the pieces' texts one after another.
  std::vector<std::string> pending_;
  // The rows added since beforeRows, as the INSERTs of their record; only built when there is a
  // log or a transaction to keep it.
  std::string rowsRecord_;
  std::size_t rowsAdded_ = 0;
  // Each table the transaction changed, as it was before (nothing: it did not exist).
  std::vector<std::pair<std::string, std::optional<Relation>>> saved_;
  std::unordered_set<std::string> savedNames_;
  std::vector<std::string> order_;  // the catalog's names at BEGIN
};

}  // namespace reldb::query
