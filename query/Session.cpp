#include "query/Session.h"

#include <exception>
#include <new>
#include <utility>

#include "engine/Execute.h"
#include "query/Binder.h"
#include "query/Executor.h"
#include "query/Failure.h"
#include "query/Journal.h"
#include "query/Lexer.h"
#include "query/Parser.h"
#include "query/TableFile.h"

namespace reldb::query {

namespace {

Outcome failed(Error error, Location start) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::Failed;
  outcome.start = start;
  outcome.error = std::move(error);
  return outcome;
}

// text from its first token on, and where that is; the white space and comments before it
// belong to no statement.
std::pair<std::string_view, Location> fromFirstToken(std::string_view text, Location start) {
  Lexer lexer(text, start);
  const auto token = lexer.next();
  if (!token || token->kind == Token::Kind::End) return {text, start};
  const auto offset = static_cast<std::size_t>(token->written.data() - text.data());
  return {text.substr(offset), token->where};
}

// Runs step, turning every exception into a Failed outcome. Short messages stay within a
// string's inline buffer, so that reporting an exhausted heap needs no memory.
// start is read after step has run, which may move it to the statement's first token.
template <class Step>
Outcome guarded(const Location& start, Step&& step) noexcept {
  try {
    try {
      Outcome outcome = step();
      outcome.start = start;
      return outcome;
    } catch (detail::Failure& failure) {
      return failed(std::move(failure.error), start);
    } catch (ExecutionError& error) {
      return failed(Error{std::move(error.message), detail::locationOf(error.where)}, start);
    } catch (const std::bad_alloc&) {
      return failed(Error{"out of memory", start}, start);
    } catch (const std::exception& e) {
      return failed(Error{std::string("internal error: ") + e.what(), start}, start);
    } catch (...) {
      return failed(Error{"internal error", start}, start);
    }
  } catch (...) {
    Outcome outcome;
    outcome.kind = Outcome::Kind::Failed;
    outcome.start = start;
    return outcome;
  }
}

// The error of text that holds no complete statement: the lexer's, when a literal in it is
// left open or holds an unknown escape, else the missing ';' at its first token.
Error unfinished(std::string_view text, Location first) {
  Lexer lexer(text, first);
  for (auto token = lexer.next(); token; token = lexer.next()) {
    if (token->kind == Token::Kind::End) {
      return Error{"expected ';' at the end of the statement, found the end of the text", first};
    }
  }
  return lexer.error();
}

}  // namespace

std::string rowsText(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

std::string changeReport(const Outcome& outcome) {
  return rowsText(outcome.count) + " " + outcome.action;
}

Session::Session(DBEngine& engine, SessionOptions options)
    : engine_(engine),
      options_(std::move(options)),
      workers_(std::make_unique<Workers>(options_.threads)),
      executor_(std::make_unique<detail::Executor>(engine_, options_)),
      plain_(std::make_unique<detail::PlainInsert>()) {}

Session::~Session() = default;

void Session::forgetIndexes() noexcept { executor_->forgetIndexes(); }

bool Session::inTransaction() const noexcept {
  return options_.journal && options_.journal->inTransaction();
}

void Session::setThreads(int threads) {
  options_.threads = threads;
  workers_ = std::make_unique<Workers>(threads);
}

Outcome Session::execute(std::string_view statement, Location start) {
  // Runs step in the workers' arena; what it throws is thrown again here, on the caller.
  const auto onWorkers = [this](const auto& step) {
    Outcome result;
    std::exception_ptr failure;
    const auto work = [&] {
      try {
        result = step();
      } catch (...) {
        failure = std::current_exception();
      }
    };
    // Passed by one reference, which std::function holds without allocating.
    workers_->run([&work] { work(); });
    if (failure) std::rethrow_exception(failure);
    return result;
  };
  Location first = start;
  return guarded(first, [&]() -> Outcome {
    detail::Journal* journal = options_.journal;
    // From the control words on; token is the statement's first, or null for a plain INSERT.
    const auto rest = [&](const Token* token, bool inArena) {
      if (journal && token) {
        if (std::optional<Outcome> done = journal->control(statement, *token, start)) {
          return *std::move(done);
        }
      }
      const Statement parsed = detail::parsed(statement, start);
      if (journal) journal->before(parsed);
      Outcome result = inArena || std::holds_alternative<InsertValues>(parsed)
                           ? executor_->execute(parsed)
                           : onWorkers([&] { return executor_->execute(parsed); });
      if (journal) journal->after(parsed, statement);
      return result;
    };
    // Entering the arena costs about as much as the rest of a one-row INSERT. INSERT ... VALUES
    // reads no relation, and a journal writes files after it (a checkpoint, on the workers)
    // only when it does not defer its writes; so such an INSERT runs on the calling thread alone.
    const bool insertHere = !journal || journal->defersWrites();
    // The plain INSERT, the common statement, skips the lexer's and the parser's tokens and the
    // typed statement. Its errors come from the same checks, yet the general path reads the
    // statement again to give them, so that every error is the parser's and the executor's own.
    detail::PlainInsert& plain = *plain_;
    if (plain.read(statement, start)) {
      first = plain.where();
      if (!insertHere) return onWorkers([&] { return rest(nullptr, true); });
      const Name table{std::string(plain.table()), plain.tableWhere()};
      if (journal) journal->beforeChange(table);
      bool inserted = false;
      try {
        executor_->insertValues(table, plain);
        inserted = true;
      } catch (detail::Failure&) {
        // Read again below.
      }
      if (!inserted) return rest(nullptr, false);
      if (journal) journal->afterChange(table, statement);
      return detail::changed(1, "inserted");
    }
    Lexer lexer(statement, start);
    const auto token = lexer.next();
    if (token && token->kind != Token::Kind::End) first = token->where;
    // A lone ';' is an empty statement: it does nothing, and the log does not keep it.
    if (token && token->isSymbol(";")) return Outcome{};
    const Token* word = token ? &*token : nullptr;
    if (word && word->isWord("INSERT") && insertHere) return rest(word, false);
    return onWorkers([&] { return rest(word, true); });
  });
}

std::vector<Outcome> Session::run(std::string_view script, Location start, bool keepGoing) {
  std::vector<Outcome> outcomes;
  try {
    Location here = start;
    // Runs the statement, which ends at end in script, and moves on past it; false when the
    // run stops there.
    const auto ran = [&](std::string_view statement, Location first, std::size_t end,
                         Location after) {
      outcomes.push_back(execute(statement, first));
      here = after;
      script.remove_prefix(end);
      const Outcome::Kind kind = outcomes.back().kind;
      return kind != Outcome::Kind::Exit && (kind != Outcome::Kind::Failed || keepGoing);
    };
    while (true) {
      // A statement of plain tokens, as most are and as a log's INSERTs are, is found without
      // the lexer's pieces and places.
      if (const auto plain = detail::plainStatement(script, here)) {
        if (!ran(script.substr(plain->begin, plain->end - plain->begin), plain->first, plain->end,
                 plain->after)) {
          break;
        }
        continue;
      }
      const auto end = statementEnd(script);
      if (!end) {
        if (!isBlank(script)) {
          const auto [rest, first] = fromFirstToken(script, here);
          outcomes.push_back(failed(unfinished(rest, first), first));
        }
        break;
      }
      const auto [statement, first] = fromFirstToken(script.substr(0, *end), here);
      if (!ran(statement, first, *end, locationAfter(script.substr(0, *end), here))) break;
    }
  } catch (...) {
    try {
      outcomes.push_back(failed(Error{"out of memory", start}, start));
    } catch (...) {
      // Nothing more can be reported; the outcomes so far stand.
    }
  }
  return outcomes;
}

Outcome Session::tableText(const Relation& table) const {
  const Location none{0, 0};
  return guarded(none, [&] {
    Outcome outcome;
    outcome.kind = Outcome::Kind::Text;
    outcome.text = detail::tableScript(table, none);
    return outcome;
  });
}

Outcome Session::insertRows(const std::string& table, const std::vector<std::vector<Field>>& rows) {
  RowAppender appender(*this, table);
  if (const Outcome added = appender.add(rows); added.kind == Outcome::Kind::Failed) return added;
  return appender.finish();
}

Session::RowAppender::RowAppender(Session& session, std::string table)
    : session_(session), table_(std::move(table)) {
  outcome_ = guarded(Location{0, 0}, [&] {
    if (session_.options_.journal) session_.options_.journal->beforeRows(table_);
    before_ = session_.executor_->rowCount(table_);
    open_ = true;
    return Outcome{};
  });
}

Session::RowAppender::~RowAppender() { takeBack(); }

Outcome Session::RowAppender::add(const std::vector<std::vector<Field>>& rows) {
  if (!open_) return outcome_;
  outcome_ = guarded(Location{0, 0}, [&] {
    Outcome outcome = session_.executor_->insertRows(table_, rows, added_);
    added_ += rows.size();
    if (session_.options_.journal) session_.options_.journal->addedRows(table_, rows);
    return outcome;
  });
  if (outcome_.kind == Outcome::Kind::Failed) takeBack();
  return outcome_;
}

Outcome Session::RowAppender::finish() {
  if (!open_) return outcome_;
  outcome_ = guarded(Location{0, 0}, [&] {
    if (session_.options_.journal) session_.options_.journal->afterRows(table_);
    Outcome outcome;
    outcome.kind = Outcome::Kind::Changed;
    outcome.count = static_cast<std::int64_t>(added_);
    outcome.action = "inserted";
    return outcome;
  });
  // A journal that could not keep the rows has undone them already.
  if (outcome_.kind == Outcome::Kind::Failed) takeBack();
  open_ = false;
  return outcome_;
}

void Session::RowAppender::takeBack() noexcept {
  if (!open_) return;
  open_ = false;
  try {
    session_.executor_->cutBack(table_, before_);
  } catch (...) {
    // Only an allocation can fail here; the index was dropped first, so what is left stays
    // consistent for the next statement.
  }
}

Outcome Session::insertRows(const std::string& table,
                            const std::vector<std::vector<std::string>>& rows) {
  const Location none{0, 0};
  return guarded(none, [&] {
    std::vector<std::vector<Field>> fields;
    fields.reserve(rows.size());
    for (const auto& row : rows) fields.emplace_back(row.begin(), row.end());
    return insertRows(table, fields);
  });
}

}  // namespace reldb::query
