/*
 * Keeps a session's tables, and the history that restores them, in step with a directory on disk.
 * Opening takes the lock, finishes an interrupted checkpoint, reads the table images and replays
 * the log over them. Afterwards the session calls the before hooks, which may refuse a change and
 * save the old table, and the after hooks, which pass the statement's text to keep. From there the
 * text goes to the open transaction or straight to the synced log, and a log grown past its limit
 * leads to a checkpoint. The flags replaying_, inTransaction_ and broken_ decide how far each hook
 * goes.
 */
#include "query/Database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <system_error>

#include "engine/Parallel.h"
#include "query/Crc32c.h"
#include "query/Failure.h"
#include "query/Lexer.h"
#include "query/Parser.h"
#include "query/TableFile.h"

namespace reldb::query {
namespace {

constexpr char kLog[] = "reldb.log";
constexpr char kLock[] = "reldb.lock";
constexpr char kMarker[] = "reldb.checkpoint";
constexpr char kTableRecord[] = "-- table ";
// Starts a record that holds a table's text instead of statements; replay tells the two kinds
// apart by this prefix alone.
constexpr std::size_t kHeader = 8;

// Reads errno, so it must run before any other call that could change it; callers build the reason
// first and clean up after.
std::string systemReason(const std::string& what) { return what + ": " + std::strerror(errno); }

// Little-endian: the loop starts at the highest byte and shifts it up. Bytes 2C 01 00 00 give 0,
// 0, 1 and then 0x12C, which is 300. The cast to unsigned char keeps a byte of 0x80 or more from
// being sign-extended over the bits already read. The caller must have checked that four bytes are
// there.
std::uint32_t readWord(std::string_view bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(bytes[at + i]);
  return word;
}

// The inverse of readWord: the lowest byte goes first, so 300 is appended as 2C 01 00 00.
void appendWord(std::string& bytes, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(word >> (8 * i) & 0xFF);
}

// The record's checksum covers its length too, so that a damaged length is found out.
std::uint32_t recordChecksum(std::string_view lengthBytes, std::string_view text) {
  return detail::crc32c(text, detail::crc32c(lengthBytes));
}

// The length of the whole record at log[at], header included, when one is there.
std::optional<std::size_t> recordAt(std::string_view log, std::size_t at) {
  // Needs at <= log.size(), since the unsigned subtraction would wrap otherwise.
  if (log.size() - at < kHeader) return std::nullopt;
  const std::uint64_t size = readWord(log, at);
  // A zero length is what the zeros of the room ahead read as, so it means no record. The bound is
  // checked by subtraction, not by adding to size: with 40 bytes left, a length of up to 32 fits
  // behind the header.
  if (size == 0 || size > log.size() - at - kHeader) return std::nullopt;
  if (recordChecksum(log.substr(at, 4), log.substr(at + kHeader, size)) != readWord(log, at + 4)) {
    return std::nullopt;
  }
  return kHeader + size;
}

// The room made ahead for the log's records, at least this much.
constexpr std::uint64_t kLogRoom = std::uint64_t{1} << 20;
// Records up to this long are written with their header in one write.
constexpr std::size_t kOneWrite = std::size_t{1} << 16;

// Returns the reason for a failure, and nothing on success, as the functions of this file that
// return an optional string do.
std::optional<std::string> readFile(const std::filesystem::path& path, std::string& text) {
  if (auto reason = detail::readWholeFile(path, text)) {
    return "cannot read " + path.string() + ": " + *reason;
  }
  return std::nullopt;
}

// A newline at the end adds no empty line: "a\nb\n" gives two lines, and so does "a\nb", where the
// missing newline is taken as the end of the text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The table a statement changes; nothing for SHOW, EXPLAIN, SAVE and EXIT.
const Name* changedTable(const Statement& statement) {
  return std::visit(
      [](const auto& typed) -> const Name* {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, Show> || std::is_same_v<T, Explain> ||
                      std::is_same_v<T, Save> || std::is_same_v<T, Exit>) {
          return nullptr;
        } else {
          // Each statement type not listed above must have a table member, or this does not
          // compile. OPEN and CLOSE come through here too, so they count as changes to their
          // table.
          return &typed.table;
        }
      },
      statement);
}

// SAVE, OPEN or CLOSE, which act on table files outside any transaction's reach.
const char* fileStatement(const Statement& statement) {
  if (std::holds_alternative<Save>(statement)) return "SAVE";
  if (std::holds_alternative<Open>(statement)) return "OPEN";
  if (std::holds_alternative<Close>(statement)) return "CLOSE";
  return nullptr;
}

}  // namespace

// Returns nothing when the text does not start with a control word, so that the caller treats it
// as an ordinary statement. Once the word is recognised, a missing ';' or a word that does not
// suit inTransaction is reported through fail instead.
std::optional<detail::Control> detail::controlStatement(std::string_view statement, Location start,
                                                        bool inTransaction) {
  Lexer lexer(statement, start);
  const std::optional<Token> word = lexer.next();
  if (!word || !(word->isWord("BEGIN") || word->isWord("COMMIT") || word->isWord("ROLLBACK"))) {
    return std::nullopt;
  }
  const Location first = word->where;
  const std::string name(word->text);
  const std::optional<Token> end = lexer.next();
  if (!end || !end->isSymbol(";")) {
    // Points at the offending token, or at the control word when the text ends without one.
    fail(end ? end->where : first,
         "expected ';' after " + name + ", found " +
             (end ? shown(end->written) : std::string("the end of the text")));
  }
  if (name == "BEGIN") {
    if (inTransaction) fail(first, "a transaction is open already; BEGIN cannot start another");
    return Control{Control::Kind::Begin, first};
  }
  if (!inTransaction) fail(first, name + " outside a transaction (BEGIN ; starts one)");
  return Control{name == "COMMIT" ? Control::Kind::Commit : Control::Kind::Rollback, first};
}

void detail::refuseFileStatementInTransaction(const Statement& statement, bool inTransaction) {
  const char* kind = fileStatement(statement);
  if (!kind || !inTransaction) return;
  fail(std::visit(
           [](const auto& typed) -> Location {
             // The visitor must compile for every statement type, including those without a table.
             // SAVE, OPEN and CLOSE all have one, so the empty location is never the one reported.
             if constexpr (requires { typed.table; }) {
               return typed.table.where;
             } else {
               return {};
             }
           },
           statement),
       std::string(kind) + " cannot run inside a transaction; COMMIT ; or ROLLBACK ; first");
}

// The member order in the class matters: files_ and session_ are built from options_, so options_
// has to be initialised before them. The session gets this object as its journal, which is how the
// hooks below are reached.
Database::Database(DBEngine& engine, DatabaseOptions options)
    : engine_(engine),
      options_(std::move(options)),
      files_(options_.files ? *options_.files : detail::FileSystem::system()),
      session_(engine_, {options_.dataDirectory, this, options_.threads}) {}

// Closing lockFd_ also gives up the directory's lock. No checkpoint is made here; what the log
// holds is replayed by the next open.
Database::~Database() {
  if (logFd_ >= 0) ::close(logFd_);
  if (lockFd_ >= 0) ::close(lockFd_);
  if (commandLog_) std::fclose(commandLog_);
}

std::unique_ptr<Database> Database::open(DBEngine& engine, DatabaseOptions options,
                                         std::string& error) {
  // Owned from the start, so that each early return below closes whatever was opened so far.
  std::unique_ptr<Database> database(new Database(engine, std::move(options)));
  const DatabaseOptions& chosen = database->options_;
  if (!chosen.commandLog.empty()) {
    database->commandLog_ = std::fopen(chosen.commandLog.c_str(), "ab");
    if (!database->commandLog_) {
      error = systemReason("cannot open the command log " + chosen.commandLog.string());
      return nullptr;
    }
  }
  // A database in memory needs no more than its command log: no directory, no lock and nothing to
  // replay.
  if (!database->durable()) return database;
  const std::filesystem::path& directory = chosen.directory;
  std::error_code code;
  if (!std::filesystem::exists(directory, code)) {
    if (chosen.readOnly) {
      error = "no database directory " + directory.string();
      return nullptr;
    }
    // Makes the last component of the path only; the parent directory must exist.
    if (!std::filesystem::create_directory(directory, code)) {
      error = "cannot make the database directory " + directory.string() + ": " + code.message();
      return nullptr;
    }
  } else if (!std::filesystem::is_directory(directory, code)) {
    error = directory.string() + " is not a directory";
    return nullptr;
  }
  if (auto failure = database->load(!chosen.readOnly)) {
    error = *std::move(failure);
    return nullptr;
  }
  return database;
}

// Holds an exclusive lock for as long as lockFd_ stays open. The file's text, the holder's process
// id, serves only the message to a second opener; the lock itself is the flock, so a file left
// behind by an ended process does not block anyone.
std::optional<std::string> Database::lockDirectory() {
  const std::filesystem::path path = file(kLock);
  // Opened without O_TRUNC: the lock is not held yet, and truncating would wipe the process id of
  // the one who holds it.
  lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) return systemReason("cannot open " + path.string());
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, since the pread below may change errno before the reason is looked at.
    const int reason = errno;
    std::string holder;
    char buffer[32];
    const ssize_t n = ::pread(lockFd_, buffer, sizeof buffer, 0);
    if (n > 0) holder.assign(buffer, static_cast<std::size_t>(n));
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    // EWOULDBLOCK means that another opener has the lock; any other error means that locking
    // itself failed.
    if (reason != EWOULDBLOCK) return "cannot lock " + path.string() + ": " + std::strerror(reason);
    return "the database " + options_.directory.string() + " is open for writing by process " +
           (holder.empty() ? std::string("(unknown)") : holder) + " (it holds " + path.string() +
           "); --readonly opens it without writing";
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Reached only with the lock held. The file is cut first so that a shorter process id does not
  // leave digits of a longer one behind it.
  if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.data(), pid.size(), 0) < 0) {
    return systemReason("cannot write " + path.string());
  }
  return std::nullopt;
}

// The order is fixed: the lock before anything is written, then the unfinished checkpoint, then
// the images, then the log on top of them. A read-only open passes lock as false, and nothing here
// writes for it.
std::optional<std::string> Database::load(bool lock) {
  if (lock) {
    if (auto failure = lockDirectory()) return failure;
  }
  std::vector<std::string> marker;
  std::error_code code;
  if (std::filesystem::exists(file(kMarker), code)) {
    std::string text;
    if (auto failure = readFile(file(kMarker), text)) return failure;
    marker = linesOf(text);
    // A writer finishes the checkpoint on disk and then goes on as if there had been no marker. A
    // reader may not write, so it keeps the marker's lines and loadImages picks the files as if
    // the work had been finished.
    if (!options_.readOnly) {
      if (auto failure = finishCheckpoint(marker)) return failure;
      marker.clear();
    }
  }
  std::optional<std::string> unloaded;
  // The lambda returns nothing itself, so the failure comes back through the captured variable.
  session_.onWorkers([&] { unloaded = loadImages(marker); });
  if (unloaded) return unloaded;
  if (!marker.empty()) return std::nullopt;  // a checkpoint's images already hold the log

  std::uint64_t good = 0;
  std::uint64_t length = 0;
  bool torn = false;
  if (auto failure = replayLog(good, length, torn)) return failure;
  if (options_.readOnly) return std::nullopt;
  const std::filesystem::path path = file(kLog);
  logFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (logFd_ < 0) return systemReason("cannot open " + path.string());
  // The file may be longer than its good records. With records ending at 200 in a file of 300
  // bytes, logRoom_ becomes 300 and logSize_ 200, and the zeros between them take the next
  // records.
  logRoom_ = length;
  if (torn) {
    // A torn last record: its statement was never acknowledged.
    if (files_.ftruncate(logFd_, static_cast<off_t>(good)) != 0 || files_.fsync(logFd_) != 0) {
      return systemReason("cannot cut the torn end of " + path.string());
    }
    logRoom_ = good;
  }
  logSize_ = good;
  // The log or the lock file may have been created just now, and a new file's directory entry has
  // to be synced separately from the file.
  return syncDirectory();
}

// Fills the engine from the table files, as they are or, given a marker's lines, as they would be
// once that checkpoint is finished. On failure some tables may already be in the catalog.
std::optional<std::string> Database::loadImages(const std::vector<std::string>& marker) {
  std::vector<std::string> names;
  std::error_code code;
  for (const auto& entry : std::filesystem::directory_iterator(options_.directory, code)) {
    const std::filesystem::path& path = entry.path();
    // An image not yet installed, such as t.db.new, has the extension ".new" and is passed over
    // here; only a marker can bring it in.
    if (path.extension() == ".db" && entry.is_regular_file(code)) {
      names.push_back(path.stem().string());
    }
  }
  if (code) return "cannot list " + options_.directory.string() + ": " + code.message();
  std::set<std::string> installed;
  std::set<std::string> removed;
  for (const std::string& line : marker) {
    if (line.rfind("install ", 0) == 0) installed.insert(line.substr(8));
    if (line.rfind("remove ", 0) == 0) removed.insert(line.substr(7));
  }
  // An installed table may have just its .db.new file so far, so its name is added even when the
  // listing did not find it. The sort and unique below then drop the names found both ways.
  for (const std::string& name : installed) names.push_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::erase_if(names, [&](const std::string& name) { return removed.count(name) > 0; });
  // The images are read side by side; the tables go to the catalog in the names' order, up to
  // the first that cannot be read.
  std::vector<std::optional<Relation>> tables(names.size());
  std::vector<std::optional<std::string>> failures(names.size());
  parallel::forEach(names.size(), [&](std::size_t i) {
    const std::string& name = names[i];
    std::error_code missing;
    std::filesystem::path path = file(name + ".db");
    // The new image wins while it exists. When it is gone, its rename was already done and NAME.db
    // is the new image.
    if (installed.count(name) && std::filesystem::exists(file(name + ".db.new"), missing)) {
      path = file(name + ".db.new");
    }
    std::string text;
    // Each task writes only to its own slot of tables and failures, so the tasks need no lock
    // between them.
    failures[i] = readFile(path, text);
    if (failures[i]) return;
    try {
      // A Failure is turned into text inside the task; the loop below then reports the first one
      // in the order of names, whichever task ended first.
      tables[i].emplace(detail::readTableScript(text, name, path.string(), {}));
    } catch (detail::Failure& failure) {
      failures[i] = path.string() + ": " + failure.error.message;
    }
  });
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (failures[i]) return failures[i];
    engine_.createTable(std::move(*tables[i]));
  }
  return std::nullopt;
}

// Leaves the three results untouched when there is no log, so the caller has to set them
// beforehand. Used at open and again by reloadAfterFailure.
std::optional<std::string> Database::replayLog(std::uint64_t& good, std::uint64_t& length,
                                               bool& torn) {
  const std::filesystem::path path = file(kLog);
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return std::nullopt;
  std::string log;
  if (auto failure = readFile(path, log)) return failure;
  length = log.size();
  std::size_t at = 0;
  while (at < log.size()) {
    const std::optional<std::size_t> record = recordAt(log, at);
    if (!record) {
      // Only the last write may be torn, and it may leave any bytes, or none, in the zeros of
      // the room made ahead: a bad record is damage only when a good one follows it.
      for (std::size_t later = at + 1; later + kHeader < log.size();) {
        if (recordAt(log, later)) {
          return path.string() + ": the record at byte offset " + std::to_string(at) +
                 " is damaged (its checksum does not hold); the database is left as it is";
        }
        // A record's length is not zero: places whose length bytes are all zeros are passed.
        const std::size_t nonzero = log.find_first_not_of('\0', later + 1);
        if (nonzero == std::string::npos) break;
        // Jumps to the first place whose four length bytes can include the next nonzero byte. If
        // that byte is at 5000, the search goes on at 4997; a length starting earlier would be all
        // zeros. The max with later + 1 makes sure that each step moves forward.
        later = std::max(later + 1, nonzero - std::min<std::size_t>(nonzero, 3));
      }
      break;
    }
    // The view passed on leaves out the header, while the offset names the record's start, header
    // included, for the message.
    if (auto failure = replay(std::string_view(log).substr(at + kHeader, *record - kHeader), at)) {
      return failure;
    }
    at += *record;
  }
  good = at;
  // With nothing but zeros after the last good record, or no bytes at all, find_first_not_of
  // returns npos and torn is false: that is room, not a broken write.
  torn = log.find_first_not_of('\0', at) != std::string::npos;
  return std::nullopt;
}

// Applies one record to the engine. A table record is read directly, and any other text is run by
// the session as statements.
std::optional<std::string> Database::replay(std::string_view record, std::uint64_t offset) {
  const auto place = [&] {
    return file(kLog).string() + ": the record at byte offset " + std::to_string(offset) +
           " does not replay: ";
  };
  if (record.starts_with(kTableRecord)) {
    const std::size_t end = record.find('\n');
    // sizeof counts the terminating zero, hence the - 1. For "-- table t" and a newline the name
    // starts at 9 and the newline is at 10, which leaves one character, "t".
    const std::string name(record.substr(sizeof kTableRecord - 1, end - (sizeof kTableRecord - 1)));
    try {
      engine_.createTable(detail::readTableScript(record.substr(std::min(end + 1, record.size())),
                                                  name, file(kLog).string(), {}));
    } catch (detail::Failure& failure) {
      return place() + failure.error.message;
    }
    // A replayed table differs from its image on disk, so the next checkpoint has to write it
    // before the log may be emptied.
    markDirty(name);
    ++replayed_;
    return std::nullopt;
  }
  // The session calls the same hooks as for a new statement. With the flag set they still mark
  // tables dirty, but they do not refuse, save an old copy or append to the log; without it,
  // replaying would write each record to the log a second time.
  replaying_ = true;
  const std::vector<Outcome> outcomes = session_.run(record);
  replaying_ = false;
  replayed_ += outcomes.size();
  if (!outcomes.empty() && outcomes.back().kind == Outcome::Kind::Failed) {
    const Error& error = outcomes.back().error;
    return place() + std::to_string(error.where.line) + ":" + std::to_string(error.where.column) +
           ": " + error.message;
  }
  return std::nullopt;
}

// Makes file creations, renames and removals in the directory durable; syncing a file does not
// promise that for its directory entry.
std::optional<std::string> Database::syncDirectory() {
  const int fd = ::open(options_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemReason("cannot open " + options_.directory.string());
  const int result = files_.fsync(fd);
  // The reason is built before the close, which could change errno.
  const std::optional<std::string> failure =
      result == 0
          ? std::nullopt
          : std::optional<std::string>(systemReason("cannot sync " + options_.directory.string()));
  ::close(fd);
  return failure;
}

// Can be run again after stopping at any step, because each step accepts that it was done before.
// The order carries the guarantee: the images are in place and synced before the log is emptied,
// and the log is emptied and synced before the marker goes. A marker removed sooner could leave an
// old log to be replayed over images that already hold its changes.
std::optional<std::string> Database::finishCheckpoint(const std::vector<std::string>& marker) {
  std::error_code code;
  for (const std::string& line : marker) {
    if (line.rfind("install ", 0) == 0) {
      const std::string name = line.substr(8);
      const std::filesystem::path fresh = file(name + ".db.new");
      if (std::filesystem::exists(fresh, code) &&
          files_.rename(fresh.c_str(), file(name + ".db").c_str()) != 0) {
        return systemReason("cannot install " + fresh.string());
      }
    } else if (line.rfind("remove ", 0) == 0) {
      const std::filesystem::path old = file(line.substr(7) + ".db");
      // A missing file is fine: an earlier run removed it, or the table was created and dropped
      // between two checkpoints and never had an image.
      if (::unlink(old.c_str()) != 0 && errno != ENOENT) {
        return systemReason("cannot remove " + old.string());
      }
    }
  }
  if (auto failure = syncDirectory()) return failure;
  // The images now hold everything the log held.
  const std::filesystem::path log = file(kLog);
  // During open the log has no descriptor yet, so one is opened for this step and closed again
  // below; a checkpoint of a running database uses its own.
  const int fd = logFd_ >= 0 ? logFd_ : ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return systemReason("cannot open " + log.string());
  const bool emptied = files_.ftruncate(fd, 0) == 0 && files_.fsync(fd) == 0;
  if (fd == logFd_) logRoom_ = 0;
  const std::string reason = emptied ? "" : systemReason("cannot empty " + log.string());
  if (fd != logFd_) ::close(fd);
  if (!emptied) return reason;
  if (auto failure = syncDirectory()) return failure;
  if (::unlink(file(kMarker).c_str()) != 0) return systemReason("cannot remove the marker");
  return syncDirectory();
}

// Until the marker is renamed into place, a failure leaves the log and dirty_ as they were, and
// the database goes on working. After that point a failure sets broken_, which refuses further
// changes until the database is opened again.
std::optional<std::string> Database::checkpoint() {
  if (!durable() || options_.readOnly) return std::nullopt;
  if (!broken_.empty()) return broken_;
  if (inTransaction_) return "a transaction is open; COMMIT or ROLLBACK first";
  // With no changed table and an empty log, the images on disk are current already.
  if (dirty_.empty() && logSize_ == 0) return std::nullopt;
  std::vector<std::string> marker;
  for (const std::string& name : dirty_) {
    // A changed table that is no longer in the catalog was dropped, so its image has to go. After
    // a change to t and a drop of u the marker reads "install t" and "remove u".
    const Relation* table = engine_.getTableFromName(name);
    if (!table) {
      marker.push_back("remove " + name);
      continue;
    }
    std::string script;
    try {
      script = detail::tableScript(*table, {});
    } catch (detail::Failure& failure) {
      return failure.error.message;
    }
    if (auto failure = writeSynced(file(name + ".db.new"), script)) return failure;
    marker.push_back("install " + name);
  }
  // The images are in the directory before the marker names them.
  if (auto failure = syncDirectory()) return failure;
  std::string text;
  for (const std::string& line : marker) text += line + "\n";
  // Written under another name and then renamed, so that an open finds either no marker or a
  // complete one.
  const std::filesystem::path fresh = file(std::string(kMarker) + ".new");
  if (auto failure = writeSynced(fresh, text)) return failure;
  if (files_.rename(fresh.c_str(), file(kMarker).c_str()) != 0) {
    const std::string reason = systemReason("cannot install " + fresh.string());
    ::unlink(fresh.c_str());
    return reason;
  }
  // From here the marker may be in the directory: whatever is appended to the log after a
  // failure would be emptied with it by the next open's redo.
  std::optional<std::string> failure = syncDirectory();
  if (!failure) failure = finishCheckpoint(marker);
  if (failure) {
    broken_ =
        "the checkpoint stopped half way (" + *failure + "); reopen the database to finish it";
    return broken_;
  }
  dirty_.clear();
  // Cleared together with dirty_: markDirty skips a table equal to lastDirty_, so a name left here
  // would keep that table's next change out of the next checkpoint.
  lastDirty_.clear();
  logSize_ = 0;
  return std::nullopt;
}

// The first failure is the one returned; an error from close counts only when nothing failed
// before it.
std::optional<std::string> Database::writeSynced(const std::filesystem::path& path,
                                                 std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return systemReason("cannot write " + path.string());
  std::optional<std::string> failure;
  if (!detail::writeAll(files_, fd, data)) {
    failure = systemReason("cannot write " + path.string());
  } else if (files_.fsync(fd) != 0) {
    failure = systemReason("cannot sync " + path.string());
  }
  if (::close(fd) != 0 && !failure) failure = systemReason("cannot close " + path.string());
  if (failure) ::unlink(path.c_str());
  return failure;
}

std::optional<std::string> Database::appendRecord(std::string_view record) {
  return appendRecord(std::span<const std::string>(), record);
}

// Writes one record at logSize_ and syncs it; only then does logSize_ move past it, so a failure
// at any step leaves the log ending at the last good record. The text must not be empty, because a
// length of zero reads as the end of the records.
std::optional<std::string> Database::appendRecord(std::span<const std::string> pieces,
                                                  std::string_view last) {
  std::uint64_t size = last.size();
  for (const std::string& piece : pieces) size += piece.size();
  // The length field has 32 bits. Nothing has been written at this point, so there is nothing to
  // cut back.
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return "the record of " + std::to_string(size) +
           " bytes is longer than a record of the log can be (4 GiB)";
  }
  std::string frame;
  appendWord(frame, static_cast<std::uint32_t>(size));
  // At this moment frame holds just the four length bytes. The checksum is then carried on over
  // each piece and last, which gives the value recordChecksum finds over the joined text, without
  // joining it.
  std::uint32_t checksum = detail::crc32c(frame);
  for (const std::string& piece : pieces) checksum = detail::crc32c(piece, checksum);
  appendWord(frame, detail::crc32c(last, checksum));
  // A statement's record goes out in one write; a long transaction's is not copied for it.
  const bool together = size <= kOneWrite;
  if (together) {
    for (const std::string& piece : pieces) frame += piece;
    frame += last;
  }
  // Builds the reason before the calls that cut the file, since they may change errno. Cutting at
  // logSize_ also removes the room ahead, which is why logRoom_ falls back to it.
  const auto fail = [&](const std::string& what) {
    const std::string reason = systemReason(what + " " + file(kLog).string());
    // Cut what may have reached the file, so that the next record follows the last good one.
    if (files_.ftruncate(logFd_, static_cast<off_t>(logSize_)) != 0 || files_.fsync(logFd_) != 0) {
      broken_ = reason + ", and its end could not be cut back; reopen the database";
    }
    logRoom_ = logSize_;
    return reason;
  };
  // Records go into room made ahead, so that a sync need not also record a longer file. Where
  // the file system cannot make room, records make the file longer instead.
  const std::uint64_t end = logSize_ + kHeader + size;
  // The room at least doubles, with 1 MiB as the least. A first record ending at 300 makes the
  // file 1,048,576 bytes long; a record ending at 1,048,600 then grows it to 2,097,152. One longer
  // than that gets exactly the room it needs.
  if (end > logRoom_ &&
      ::fallocate(logFd_, 0, static_cast<off_t>(logRoom_),
                  static_cast<off_t>(std::max({end, 2 * logRoom_, kLogRoom}) - logRoom_)) == 0) {
    logRoom_ = std::max({end, 2 * logRoom_, kLogRoom});
  }
  // The descriptor is not in append mode, and the end of the file is the end of the room, so the
  // position is set to the end of the records each time.
  if (::lseek(logFd_, static_cast<off_t>(logSize_), SEEK_SET) < 0) return fail("cannot write");
  bool written = detail::writeAll(files_, logFd_, frame);
  if (!together) {
    // Only the header has been written so far when the record is long. Once a write fails, written
    // stays false and the remaining pieces are skipped.
    for (const std::string& piece : pieces)
      written = written && detail::writeAll(files_, logFd_, piece);
    written = written && (last.empty() || detail::writeAll(files_, logFd_, last));
  }
  if (!written) return fail("cannot write");
  if (files_.fdatasync(logFd_) != 0) return fail("cannot sync");
  logSize_ = end;
  // Matters when no room could be made: the write itself has then lengthened the file.
  logRoom_ = std::max(logRoom_, end);
  return std::nullopt;
}

// For a statement that changed the tables in memory but did not reach the log. The tables are
// dropped and built again from the images and the log, which hold everything up to the statement
// before it. Replaying also fills dirty_ and replayed_ anew, hence the resets. If this fails too,
// broken_ refuses all further changes.
void Database::reloadAfterFailure() {
  while (!engine_.tables().empty()) engine_.dropTable(engine_.tables().back().getTableName());
  session_.forgetIndexes();
  dirty_.clear();
  lastDirty_.clear();
  replayed_ = 0;
  std::uint64_t good = 0;
  std::uint64_t length = 0;
  bool torn = false;
  std::optional<std::string> failure = loadImages({});
  if (!failure) failure = replayLog(good, length, torn);
  if (failure) broken_ = "the tables could not be read back after a failed write: " + *failure;
}

// Called during replay as well as for new changes, and for databases in memory too.
void Database::markDirty(const std::string& table) {
  // Runs of statements on one table, the common case, pay one comparison each.
  if (table == lastDirty_ && !lastDirty_.empty()) return;
  dirty_.insert(table);
  lastDirty_ = table;
}

// Throws through fail when no change may be made, so it has to run before the tables are altered.
void Database::refuseChange(Location where) const {
  if (options_.readOnly) {
    detail::fail(where, "the database " + options_.directory.string() +
                            " is open read-only; it takes no change");
  }
  if (!broken_.empty()) detail::fail(where, broken_);
}

// Copies the table as it is before its first change in the transaction, and does nothing on later
// ones, so it must be called before the change. A table that does not exist yet is saved as
// nothing, which tells rollback to drop it.
void Database::touch(const std::string& table) {
  if (!inTransaction_) return;
  // Runs of statements on one table, the common case, pay one comparison each.
  if (!saved_.empty() && saved_.back().first == table) return;
  if (savedNames_.count(table)) return;
  const Relation* current = engine_.getTableFromName(table);
  saved_.emplace_back(table, current ? std::optional<Relation>(*current) : std::nullopt);
  savedNames_.insert(table);
}

// Returns nothing for a statement that is not a control word, which the session then runs itself.
// While replaying it always does so: a transaction's record holds its statements without BEGIN and
// COMMIT.
std::optional<Outcome> Database::control(std::string_view statement, const Token& word,
                                         Location start) {
  if (replaying_) return std::nullopt;
  // Most statements are not control words: their first token tells without lexing again.
  if (!(word.isWord("BEGIN") || word.isWord("COMMIT") || word.isWord("ROLLBACK"))) {
    return std::nullopt;
  }
  const std::optional<detail::Control> control =
      detail::controlStatement(statement, start, inTransaction_);
  if (!control) return std::nullopt;
  const Location first = control->where;
  if (control->kind == detail::Control::Kind::Begin) {
    inTransaction_ = true;
    order_.clear();
    for (const Relation& table : engine_.tables()) order_.push_back(table.getTableName());
    return Outcome{};
  }
  if (control->kind == detail::Control::Kind::Rollback) {
    rollback();
    return Outcome{};
  }
  // The whole transaction becomes one record with one checksum, so a crash keeps all of it or
  // none. A transaction that changed nothing writes no record.
  if (!pending_.empty() && durable()) {
    if (auto failure = appendRecord(pending_, {})) {
      rollback();
      detail::fail(first, "COMMIT failed, and the transaction was rolled back: " + *failure);
    }
  }
  // Taken out before the state is reset, because the command log gets the text only after the
  // commit has succeeded.
  const std::vector<std::string> committed = std::move(pending_);
  inTransaction_ = false;
  pending_.clear();
  saved_.clear();
  savedNames_.clear();
  if (!committed.empty()) writeCommandLog(committed, {});
  // The commit is already in the log, so the outcome stays a success even if the checkpoint fails.
  // logSize_ is then unchanged, and the next change past the limit tries again unless broken_
  // stops it.
  if (durable() && logSize_ > options_.checkpointBytes) checkpoint();
  return Outcome{};
}

// Puts back each table saved by touch. dirty_ keeps the names: at worst the next checkpoint writes
// an unchanged image or asks to remove a file that is not there, which finishCheckpoint accepts.
bool Database::rollback() {
  if (!inTransaction_) return false;
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    Relation* current = engine_.getTableFromName(it->first);
    if (it->second) {
      // Assigning to a table that still exists keeps its place in the catalog; one that was
      // dropped has to be created again.
      if (current) {
        *current = std::move(*it->second);
      } else {
        engine_.createTable(std::move(*it->second));
      }
    } else if (current) {
      engine_.dropTable(it->first);
    }
  }
  // A table dropped and put back came last: the catalog takes its order at BEGIN again.
  for (std::size_t i = 0; i < order_.size() && i < engine_.tables().size(); ++i) {
    Relation* here = engine_.getTableFromName(engine_.tables()[i].getTableName());
    Relation* wanted = engine_.getTableFromName(order_[i]);
    // Swaps the contents of two catalog entries. With a, b, c at BEGIN and b dropped and restored,
    // the catalog reads a, c, b; at i = 1 the entries of c and b are swapped, and the order is a,
    // b, c again.
    if (here != wanted && wanted) std::swap(*here, *wanted);
  }
  // The tables' contents were replaced or moved, so indexes built on them no longer apply.
  session_.forgetIndexes();
  inTransaction_ = false;
  pending_.clear();
  saved_.clear();
  savedNames_.clear();
  return true;
}

std::vector<std::string> Database::unsaved() const {
  if (durable()) return {};
  return {unsaved_.begin(), unsaved_.end()};
}

// Runs ahead of the statement, so that a refusal leaves the tables untouched and touch copies the
// old state.
void Database::before(const Statement& statement) {
  if (replaying_) return;
  detail::refuseFileStatementInTransaction(statement, inTransaction_);
  const Name* table = changedTable(statement);
  if (table) beforeChange(*table);
}

void Database::beforeChange(const Name& table) {
  if (replaying_) return;
  refuseChange(table.where);
  touch(table.text);
}

// Runs once the statement has succeeded, and decides which text goes into the history. SAVE
// changes no table, so it only takes the name off the unsaved list.
void Database::after(const Statement& statement, std::string_view text) {
  if (const Save* save = std::get_if<Save>(&statement)) {
    unsaved_.erase(save->table.text);
    return;
  }
  const Name* table = changedTable(statement);
  if (!table) return;
  const bool open = std::holds_alternative<Open>(statement);
  const bool close = std::holds_alternative<Close>(statement);
  if (!open && !close && !std::holds_alternative<DropTable>(statement)) {
    afterChange(*table, text);
    return;
  }
  // Comes before the test of replaying_, because replayed changes must reach the next checkpoint
  // as well.
  markDirty(table->text);
  if (replaying_) return;
  if (open) {
    // The table as read, since the file may change before the log is read again.
    unsaved_.erase(table->text);
    keep(openedTableRecord(*engine_.getTableFromName(table->text), table->where), table->where);
    return;
  }
  if (close) {
    unsaved_.erase(table->text);
    // Recorded as a DROP TABLE, so that replay takes the table out of the catalog without running
    // a CLOSE, which acts on table files.
    keep("DROP TABLE " + table->text + " ;", table->where);
    return;
  }
  // A dropped table has nothing left to save.
  unsaved_.erase(table->text);
  keep(text, table->where);
}

void Database::afterChange(const Name& table, std::string_view text) {
  markDirty(table.text);
  if (replaying_) return;
  // Only a database in memory tracks this; a durable one has its log.
  if (!durable()) unsaved_.insert(table.text);
  keep(text, table.where);
}

// Starts a batch of rows: beforeRows once, addedRows for each group of rows, then afterRows, which
// turns them into a single record. The location 0, 0 stands in because rows come without a place
// in a statement's text.
void Database::beforeRows(const std::string& table) {
  rowsRecord_.clear();
  rowsAdded_ = 0;
  if (replaying_) return;
  refuseChange({0, 0});
  touch(table);
}

void Database::addedRows(const std::string& table,
                         const std::vector<std::vector<Session::Field>>& rows) {
  markDirty(table);
  rowsAdded_ += rows.size();
  // Rows are still counted and marked, but their text is built only when a log, the command log or
  // a transaction will take it.
  if (replaying_ || (!durable() && !commandLog_ && !inTransaction_)) return;
  detail::appendInserts(rowsRecord_, table, rows);
}

void Database::afterRows(const std::string& table) {
  std::string record = std::move(rowsRecord_);
  rowsRecord_.clear();
  if (replaying_ || rowsAdded_ == 0) return;
  if (!durable()) unsaved_.insert(table);
  // Empty when addedRows had no reason to build the text.
  if (record.empty()) return;
  // Takes off the newline that appendInserts puts after its last row; keep and writeCommandLog add
  // their own separators.
  record.pop_back();
  keep(record, {0, 0});
}

// Takes the text of a change already made in memory. In a transaction it is only collected;
// otherwise it goes to the synced log first and then to the command log, so the latter never gets
// a statement that was undone.
void Database::keep(std::string_view record, Location where) {
  if (inTransaction_) {
    // Pieces of their own size, so that a long transaction's text is never copied to grow.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::size_t separator = pending_.empty() ? 0 : 1;
    // The separator is counted, and it is written even at the start of a new piece, so the pieces
    // read one after another are the records joined by newlines. With a capacity of 1,048,576 and
    // 1,048,500 bytes used, a record of 100 needs 1,048,601 and starts a new piece. A record
    // longer than kPiece gets a piece of its own size.
    if (pending_.empty() ||
        pending_.back().size() + separator + record.size() > pending_.back().capacity()) {
      pending_.emplace_back().reserve(std::max(kPiece, separator + record.size()));
    }
    if (separator) pending_.back() += '\n';
    pending_.back() += record;
    return;
  }
  if (durable()) {
    if (auto failure = appendRecord(record)) {
      reloadAfterFailure();
      detail::fail(where, "the change could not be made durable, so it was undone: " + *failure);
    }
    // The record is durable by now, so a checkpoint that fails does not undo the statement.
    if (logSize_ > options_.checkpointBytes) checkpoint();
  }
  writeCommandLog(record);
}

void Database::writeCommandLog(std::string_view record) {
  writeCommandLog(std::span<const std::string>(), record);
}

void Database::writeCommandLog(std::span<const std::string> pieces, std::string_view last) {
  // After one failed write nothing more is appended, and no statement fails because of it.
  if (!commandLog_ || commandLogFailed_) return;
  const auto put = [&](std::string_view text) {
    // An empty text counts as written, which lets callers pass just the pieces or just last.
    return text.empty() || std::fwrite(text.data(), 1, text.size(), commandLog_) == text.size();
  };
  const bool written = std::all_of(pieces.begin(), pieces.end(), put) && put(last);
  // The flush hands each entry to the system at once; unlike the database's own log, it is not
  // synced to the disk.
  if (!written || std::fputc('\n', commandLog_) == EOF || std::fflush(commandLog_) != 0) {
    // The tables are right; only their history is incomplete, which is said once.
    commandLogFailed_ = true;
    std::fprintf(
        stderr, "reldb: %s\n",
        systemReason("cannot write the command log " + options_.commandLog.string()).c_str());
  }
}

// Builds the form that replay takes apart: the prefix, the name up to the first newline, then the
// table's text.
std::string Database::openedTableRecord(const Relation& table, Location where) {
  return kTableRecord + table.getTableName() + "\n" + detail::tableScript(table, where);
}

// Writes one INSERT per row, each ending in a newline. A row of two missing values for t becomes
// INSERT INTO t VALUES ( NULL , NULL ) ; and a value that is present is quoted whatever its
// column's type.
void detail::appendInserts(std::string& record, const std::string& table,
                           const std::vector<std::vector<Session::Field>>& rows) {
  for (const auto& row : rows) {
    record += "INSERT INTO " + table + " VALUES (";
    for (std::size_t c = 0; c < row.size(); ++c) {
      record += c == 0 ? " " : " , ";
      if (row[c]) {
        appendQuoted(record, *row[c]);
      } else {
        record += "NULL";
      }
    }
    record += " ) ;\n";
  }
}

}  // namespace reldb::query
