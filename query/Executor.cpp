/*
 * Carries out parsed statements against a DBEngine: execute picks the method for the statement's
 * type, and the method returns an Outcome or throws through fail. Methods that insert rows gather
 * them in a Batch, which checks and normalises the values, and pass it to append, which checks the
 * keys before it touches the table. Queries are bound to a plan first and then run. Key indexes
 * outlive the statement in indexes_, with lastIndex_ as a shortcut to the latest one. A method
 * that alters key values or removes rows other than through append, or adds or drops a table, must
 * therefore call forgetIndex.
 */
#include "query/Executor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/Execute.h"
#include "engine/LogFile.h"
#include "engine/SqlTranslation.h"
#include "query/Binder.h"
#include "query/Failure.h"
#include "query/TableFile.h"

namespace reldb::query::detail {

// New rows for a stored table, checked and in the form the table stores them, row-major.
// A value that needs rewriting (an INTEGER out of canonical form) lives in rewritten, which
// is sized once before the first view into it is taken.
struct Executor::Batch {
  // room, when given, is an earlier batch's cells, whose memory this one takes over.
  Batch(const TableRules& rules, std::size_t rows, std::vector<std::string_view> room = {})
      : rules(rules), width(rules.types.size()), rows(rows), cells(std::move(room)) {
    // clear drops the old views but keeps the memory, so a vector handed from one INSERT to the
    // next need not allocate again for a row of the same width.
    cells.clear();
    cells.reserve(width * rows);
  }

  // Adds the next cell: value, or NULL when there is none.
  void add(std::size_t column, std::optional<std::string_view> value, Location where) {
    // Cells must be added row by row and, within a row, in column order: cells.size() serves as
    // the index of the cell being added, and nulls and rewritten use that same index.
    const ColumnType& type = rules.types[column];
    if (!value) {
      if (type.notNull) fail(where, nullRefusal(rules, column));
      // The marks are made at the first NULL, for the whole batch at once, so a batch without
      // NULLs pays nothing for them.
      if (nulls.empty()) nulls.resize(width * rows, 0);
      nulls[cells.size()] = 1;
      // An empty view holds the NULL's place; without it each later cell would shift by one.
      cells.emplace_back();
      return;
    }
    const auto stored = admitted(type, *value, scratch);
    if (!stored) fail(where, refusal(type, rules.names[column], *value));
    // A view that begins where scratch begins means that the value was rewritten there. Otherwise
    // it points at the caller's text.
    if (stored->data() == scratch.data()) {
      // All strings are made at once because a growing vector would move them, and a short string
      // keeps its characters inside the object, so views taken earlier would dangle.
      if (rewritten.empty()) rewritten.resize(width * rows);
      std::string& kept = rewritten[cells.size()];
      kept = std::move(scratch);
      // The view is taken from kept, after the move, since scratch is used again for the next
      // value.
      cells.push_back(kept);
    } else {
      // Nothing is copied here, so the caller's text must live until append has stored the batch.
      cells.push_back(*stored);
    }
  }
  std::string_view cell(std::size_t row, std::size_t column) const {
    // With a width of 3, row 2 and column 1 lie at 2 * 3 + 1 = 7.
    return cells[row * width + column];
  }
  bool isNull(std::size_t row, std::size_t column) const {
    return !nulls.empty() && nulls[row * width + column];
  }

  // A reference: the rules must outlive the batch.
  const TableRules& rules;
  std::size_t width;
  std::size_t rows;
  std::vector<std::string_view> cells;
  std::vector<unsigned char> nulls;  // empty when no cell is NULL
  std::vector<std::string> rewritten;
  std::string scratch;
};

namespace {

Outcome done() { return Outcome{}; }

// The pointers follow the order of the key, not of the table, and lead into the table's own
// columns. They must not be used once changeColumns has taken those columns out.
std::vector<const Attribute*> keyColumns(const Relation& table, const TableRules& rules) {
  std::vector<const Attribute*> columns;
  for (const std::size_t column : rules.key) columns.push_back(&table.columns()[column]);
  return columns;
}

std::string columnList(const TableRules& rules) { return parenthesized(rules.names); }

// Runs change on the columns of table, taken out of it for the while and put back even when
// change throws; change must leave them whole then.
template <class Change>
void changeColumns(Relation& table, Change&& change) {
  // The destructor does the putting back, so it runs on a normal return and on a throw alike. It
  // assigns to the same Relation object, whose address therefore still matches the one a KeyIndex
  // remembers.
  struct PutBack {
    Relation& table;
    std::string name;
    std::vector<Attribute> columns;
    ~PutBack() { table = Relation(std::move(name), std::move(columns)); }
  };
  // The name is copied before getAttributes takes the table apart.
  std::string name = table.getTableName();
  PutBack taken{table, std::move(name), std::move(table).getAttributes()};
  change(taken.columns);
}

std::vector<std::size_t> allRows(const Relation& table) {
  std::vector<std::size_t> rows(static_cast<std::size_t>(table.rowCount()));
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  return rows;
}

// A null where stands for a statement without a condition and selects every row.
std::vector<std::size_t> rowsWhere(const Relation& table, const plan::Predicate* where) {
  if (!where) return allRows(table);
  return reldb::matchingRows(table, *where);
}

}  // namespace

Outcome changed(std::size_t count, const char* action) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::Changed;
  outcome.count = static_cast<std::int64_t>(count);
  outcome.action = action;
  return outcome;
}

Executor::Executor(DBEngine& engine, const SessionOptions& options)
    : engine_(engine), options_(options) {}

Outcome Executor::execute(const Statement& statement) {
  return std::visit(
      [&](const auto& typed) -> Outcome {
        using T = std::decay_t<decltype(typed)>;
        // The types are told apart at compile time, so each branch is compiled only for its own
        // statement type.
        if constexpr (std::is_same_v<T, CreateTable>) {
          return createTable(typed);
        } else if constexpr (std::is_same_v<T, InsertValues>) {
          return insertValues(typed);
        } else if constexpr (std::is_same_v<T, InsertRelation>) {
          return insertRelation(typed);
        } else if constexpr (std::is_same_v<T, Update>) {
          return update(typed);
        } else if constexpr (std::is_same_v<T, Delete>) {
          return remove(typed);
        } else if constexpr (std::is_same_v<T, Show>) {
          return show(typed);
        } else if constexpr (std::is_same_v<T, Explain>) {
          return explain(typed);
        } else if constexpr (std::is_same_v<T, Store>) {
          return store(typed);
        } else if constexpr (std::is_same_v<T, DropTable>) {
          return drop(typed);
        } else if constexpr (std::is_same_v<T, Open>) {
          return open(typed);
        } else if constexpr (std::is_same_v<T, Save>) {
          return save(typed);
        } else if constexpr (std::is_same_v<T, Close>) {
          return close(typed);
        } else {
          // Whatever type has no branch above ends the session. A new statement type needs its own
          // branch, or it would act as an exit without any compile error.
          Outcome outcome;
          outcome.kind = Outcome::Kind::Exit;
          return outcome;
        }
      },
      statement);
}

Relation& Executor::storedTable(const Name& name) {
  Relation* table = engine_.getTableFromName(name.text);
  if (!table) missingTable(name.text, name.where);
  // The column lengths are checked at each call because callers go on to read cells by row number
  // across all columns.
  checkRectangular(*table, name.where);
  return *table;
}

void Executor::checkNew(const Name& name) const {
  if (engine_.getTableFromName(name.text)) {
    fail(name.where, "expected the name of a new table, found " + shown(name.text) +
                         ", which is a table in memory already");
  }
}

void Executor::forgetIndex(const std::string& table) {
  // lastIndex_ may point at the entry about to be erased, so it is cleared first. Clearing it when
  // another table is meant costs only one more look-up.
  lastIndex_ = nullptr;
  indexes_.erase(table);
}

// Returns the key index of table, reused if it still fits and rebuilt if not. The key must not be
// empty, as its first column is read without a test; both callers see to that.
Executor::KeyIndex& Executor::indexFor(const Relation& table, const TableRules& rules) {
  // Most statements use the table the statement before used.
  if (!lastIndex_ || lastIndexName_ != table.tableName()) {
    // The pointer is cleared while the map and the name change, so a throw in between cannot leave
    // it paired with the wrong name.
    lastIndex_ = nullptr;
    KeyIndex& found = indexes_[table.tableName()];
    lastIndexName_ = table.tableName();
    lastIndex_ = &found;
  }
  KeyIndex& index = *lastIndex_;
  const auto rows = static_cast<std::size_t>(table.rowCount());
  // The index is reused when the table object, its row and column counts and its key are the same.
  // A changed key value alters none of these, which is why update has to forget the index itself.
  if (index.table == &table && index.rows == rows && index.columns == rules.types.size() &&
      index.key == rules.key) {
    return index;
  }
  // A null table marks the index as unfinished. If the rebuilding throws, the next call finds no
  // match and starts again.
  index.table = nullptr;
  index.rowsByKey.clear();
  index.hashed = 0;
  const Attribute& first = table.columns()[rules.key.front()];
  const std::uint64_t* words = first.numbers(integerCodec());
  // The integer form needs a key of one INTEGER column whose values are at hand as words. An empty
  // table qualifies without them, because no word is read.
  index.integerKey = rules.key.size() == 1 &&
                     rules.types[rules.key.front()].kind == ColumnType::Kind::Integer &&
                     (rows == 0 || words);
  if (index.integerKey) {
    // NULL's word, 0, only raises the bound.
    index.highest = std::numeric_limits<std::int64_t>::min();
    // Only the highest key is found here. No row is hashed until append meets a key that is not
    // above it.
    for (std::size_t row = 0; row < rows; ++row) {
      index.highest = std::max(index.highest, static_cast<std::int64_t>(words[row]));
    }
  } else {
    // Other keys have no such bound to go by, so all rows are hashed now.
    hashRows(index, table, rules, rows);
  }
  index.table = &table;
  index.rows = rows;
  index.columns = rules.types.size();
  index.key = rules.key;
  return index;
}

// Brings the hash set up to date with rows index.hashed to upTo - 1. Rows already hashed are not
// read again, so a call after a run of rising integer keys adds just the rows which that run left
// out.
void Executor::hashRows(KeyIndex& index, const Relation& table, const TableRules& rules,
                        std::size_t upTo) {
  if (index.hashed >= upTo) return;
  const std::vector<const Attribute*> columns = keyColumns(table, rules);
  index.rowsByKey.reserve(upTo);
  // The hashes of a block of rows first, so that each row's slot, far from the last one, is
  // fetched some rows ahead of its look-up; a block at a time, so that they take little room.
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kAhead = 16;
  std::vector<std::uint64_t> hashes(std::min(upTo - index.hashed, kBlock));
  for (std::size_t first = index.hashed; first < upTo; first += kBlock) {
    // The last block may be short: 10000 rows from row 0 give blocks of 4096, 4096 and 1808.
    const std::size_t count = std::min(kBlock, upTo - first);
    for (std::size_t k = 0; k < count; ++k) hashes[k] = keyHash(columns, first + k);
    for (std::size_t k = 0; k < count; ++k) {
      // While row k is looked up, the slot of row k + 16 is requested. The last 16 rows of a block
      // have nothing ahead of them to request.
      if (k + kAhead < count) index.rowsByKey.prefetch(hashes[k + kAhead]);
      const std::size_t row = first + k;
      // Equal hashes do not prove equal keys, so sameKey compares the values. If the stored table
      // already repeats a key, only the first row with it enters the set.
      const bool seen =
          index.rowsByKey
              .find(hashes[k],
                    [&](std::size_t other) { return sameKey(columns, row, columns, other); })
              .has_value();
      if (!seen) index.rowsByKey.insert(hashes[k], row);
    }
  }
  index.hashed = upTo;
}

// Appends the rows of batch to table after checking their key values against the table's
// rows and against each other. locate(i) gives the place and the words for batch row i.
template <class Locate>
void Executor::append(Relation& table, const TableRules& rules, const Batch& batch, Locate&& locate,
                      KeyIndex* index, std::optional<std::uint64_t> onlyHash) {
  // index and onlyHash spare work that insertRow has done already; without them both are worked
  // out here. All key checks come before the first write, so a refused batch leaves the table's
  // rows as they were.
  const std::size_t count = batch.rows;
  if (count == 0) return;
  const auto before = static_cast<std::size_t>(table.rowCount());
  // The rows' key hashes; a batch of one row, one INSERT's, keeps its hash without a vector.
  std::vector<std::uint64_t> hashes;
  // Without a key there is nothing to compare, and repeated rows are let in.
  if (rules.key.empty()) {
    index = nullptr;
  } else if (!index) {
    index = &indexFor(table, rules);
  }
  // A row whose key is above every key of the table is new without a look-up.
  bool above = false;
  std::int64_t soleKey = 0;
  if (index && index->integerKey && count == 1) {
    // With a highest key of 41, a new key 42 is above and skips the hashing, while 41 or less
    // takes the look-up. A cell that does not parse is given the highest key itself, so it counts
    // as not above.
    soleKey = parseInteger(batch.cell(0, rules.key.front())).value_or(index->highest);
    above = soleKey > index->highest;
  }
  if (index && !above) {
    // Rows appended along the short path are not in the set yet; they must be before the look-up,
    // or a repeat of one would go unnoticed.
    hashRows(*index, table, rules, before);
    const auto& columns = table.columns();
    // Builds the words for an error message only, so its cost falls on failing batches.
    const auto batchKey = [&](std::size_t row) {
      std::vector<std::string> values;
      for (const std::size_t column : rules.key) values.push_back(shown(batch.cell(row, column)));
      return parenthesized(values);
    };
    // Holds row numbers of the batch, not of the table. Keeping them apart leaves the index
    // untouched if a later row of the batch is refused.
    RowHashSet fresh;
    if (count > 1) {
      fresh.reserve(count);
      hashes.reserve(count);
    }
    for (std::size_t row = 0; row < count; ++row) {
      std::uint64_t hash = 0;
      if (count == 1 && onlyHash) {
        hash = *onlyHash;
      } else {
        for (const std::size_t column : rules.key) {
          // The hash must come out as keyHash gives it for a stored row with the same values, key
          // column by key column in the same order; otherwise equal keys would not meet.
          hash = combineHash(hash, valueHash(batch.cell(row, column)));
        }
      }
      // The set narrows the search by hash, and the key cells then decide. One differing column is
      // enough to rule a row out.
      const auto stored = index->rowsByKey.find(hash, [&](std::size_t other) {
        for (std::size_t k = 0; k < rules.key.size(); ++k) {
          const auto& cells = columns[rules.key[k]].cells();
          if (std::string_view(cells[other]) != batch.cell(row, rules.key[k])) return false;
        }
        return true;
      });
      if (stored) {
        const auto [where, words] = locate(row);
        fail(where, "expected key values " + keyNames(rules) + " not yet in table " +
                        shown(table.getTableName()) + ", found " + batchKey(row) + " in " + words +
                        ", which row " + std::to_string(*stored + 1) +
                        " of the table holds already");
      }
      // A single row has no other new row to clash with, so its hash goes back into onlyHash and
      // no vector is filled.
      if (count > 1) {
        const auto earlier = fresh.find(hash, [&](std::size_t other) {
          for (const std::size_t column : rules.key) {
            if (batch.cell(other, column) != batch.cell(row, column)) return false;
          }
          return true;
        });
        if (earlier) {
          const auto [where, words] = locate(row);
          fail(where, "expected key values " + keyNames(rules) +
                          " unique among the new rows, found " + batchKey(row) + " in " + words +
                          " and in " + locate(*earlier).second);
        }
        fresh.insert(hash, row);
        hashes.push_back(hash);
      } else {
        onlyHash = hash;
      }
    }
    // Room for the new rows is made before the table changes, ahead of the insertions that follow.
    index->rowsByKey.reserve(before + count);
  }
  changeColumns(table, [&](std::vector<Attribute>& columns) {
    try {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Reserving for a batch that at least doubles the table; smaller ones grow the
        // columns geometrically instead of to the exact size.
        if (count > 1 && count >= before) columns[c].reserve(static_cast<int>(before + count));
        // The table is filled column by column, so while this runs the columns have different
        // lengths.
        for (std::size_t row = 0; row < count; ++row) {
          if (batch.isNull(row, c)) {
            columns[c].appendNull();
          } else {
            columns[c].appendCell(batch.cell(row, c));
          }
        }
      }
    } catch (...) {
      // After a throw, some columns may hold all the new cells, one a part of them and others
      // none. Each is cut back from its end to the old length, so that the columns go back whole,
      // as changeColumns demands.
      for (Attribute& column : columns) {
        while (static_cast<std::size_t>(column.getSize()) > before) {
          column.removeCell(column.getSize() - 1);
        }
      }
      throw;
    }
  });
  // Raising the bound is all the short path does. hashed stays behind on purpose, and hashRows
  // picks the row up if a later key needs a look-up.
  if (index && above) {
    index->highest = soleKey;
  } else if (index) {
    for (std::size_t row = 0; row < count; ++row) {
      // Batch row 0 becomes table row before, batch row 1 becomes before + 1, and so on; the set
      // stores these table row numbers.
      index->rowsByKey.insert(count > 1 ? hashes[row] : *onlyHash, before + row);
      // An integer index that took the look-up path needs its bound kept too, or a later key could
      // wrongly pass as new.
      if (index->integerKey) {
        const auto key = parseInteger(batch.cell(row, rules.key.front()));
        if (key) index->highest = std::max(index->highest, *key);
      }
    }
    index->hashed = before + count;
  }
  // With the new count recorded, indexFor recognises the table at the next statement instead of
  // rebuilding.
  if (index) index->rows = before + count;
}

Outcome Executor::createTable(const CreateTable& statement) {
  checkNew(statement.table);
  Relation table = emptyTable(statement);
  // An index left under this name belongs to an earlier table and must not be matched with the new
  // one.
  forgetIndex(statement.table.text);
  engine_.createTable(keepingNumbers(std::move(table)));
  return done();
}

// Serves both insertValues methods. Values needs a size, empty, back and indexing, with elements
// that carry text, null and where.
template <class Values>
void Executor::insertRow(const Name& name, const Values& values) {
  Relation& table = storedTable(name);
  const TableRules& rules = rules_.of(table, name.where);
  const std::size_t width = rules.types.size();
  if (values.size() != width) {
    // The error points at the value that shows the mismatch. For two columns, three values point
    // at the third, and one value points at that one; with no values the table's name is used.
    const Location where = values.size() > width ? values[width].where
                           : values.empty()      ? name.where
                                                 : values.back().where;
    fail(where, "expected " + std::to_string(width) + " values for the columns of " +
                    shown(name.text) + " " + columnList(rules) + ", found " +
                    std::to_string(values.size()));
  }
  // The key's slot in the index, most often far from the last one, is fetched while the
  // values are checked; a value written otherwise than it is kept only misses, and its hash
  // is taken again from the kept form.
  KeyIndex* index = nullptr;
  std::optional<std::uint64_t> hash;
  if (!rules.key.empty()) {
    index = &indexFor(table, rules);
    // An integer index gets no early hash, because a key above the highest one needs none.
    if (!index->integerKey) {
      hash = 0;
      for (const std::size_t column : rules.key) {
        hash = combineHash(*hash, valueHash(values[column].text));
      }
      index->rowsByKey.prefetch(*hash);
    }
  }
  // Borrows the memory of the previous row's cells; the last line of this method gives it back.
  // After a throw rowCells_ is left without it, and the next row allocates anew.
  Batch batch(rules, 1, std::move(rowCells_));
  for (std::size_t i = 0; i < width; ++i) {
    const auto& value = values[i];
    batch.add(i, value.null ? std::nullopt : std::optional<std::string_view>(value.text),
              value.where);
  }
  // The early hash was taken from the text as written. It may be passed on only if each key cell
  // is stored as that very text; a rewritten one would be filed under a hash that no later look-up
  // uses.
  const bool keptAsWritten =
      std::all_of(rules.key.begin(), rules.key.end(), [&](std::size_t column) {
        return !batch.isNull(0, column) && batch.cell(0, column) == values[column].text;
      });
  // A refused key is reported at the value of the first key column.
  const Location keyWhere = rules.key.empty() ? name.where : values[rules.key[0]].where;
  append(
      table, rules, batch,
      [&](std::size_t) { return std::pair<Location, std::string>(keyWhere, "the new row"); }, index,
      keptAsWritten ? hash : std::nullopt);
  rowCells_ = std::move(batch.cells);
}

Outcome Executor::insertValues(const InsertValues& statement) {
  insertRow(statement.table, statement.values);
  return changed(1, "inserted");
}

void Executor::insertValues(const Name& table, const PlainInsert& insert) {
  insertRow(table, insert);
}

Outcome Executor::insertRelation(const InsertRelation& statement) {
  Relation& table = storedTable(statement.table);
  const TableRules rules = rulesOf(table, statement.table.where);
  // Binding already tells the number of columns, so a mismatch is reported before the source is
  // run.
  const plan::Node plan = bind(statement.source, engine_);
  const std::size_t width = rules.types.size();
  if (plan.columns.size() != width) {
    std::vector<std::string> names;
    for (const plan::Column& column : plan.columns) names.push_back(column.name);
    fail(statement.source.where,
         "expected " + std::to_string(width) + " columns for the columns of " +
             shown(statement.table.text) + " " + columnList(rules) + ", found " +
             std::to_string(plan.columns.size()) + " (" + nameList(names) + ")");
  }
  Result source = reldb::execute(plan);
  // Rows read from the very table they go to would move under the views of the batch.
  if (&source.table() == &table) source = Result::own(std::move(source).release(plan.name));
  const Relation& rows = source.table();
  const auto count = static_cast<std::size_t>(rows.rowCount());
  // The batch holds views into the cells of source, which therefore has to stay alive until append
  // is done.
  Batch batch(rules, count);
  for (std::size_t row = 0; row < count; ++row) {
    try {
      for (std::size_t c = 0; c < width; ++c) {
        const auto& cells = rows.columns()[c].cells();
        batch.add(c, cells.isNull(row) ? std::nullopt : std::optional<std::string_view>(cells[row]),
                  statement.source.where);
      }
    } catch (Failure& failure) {
      // All rows share one place in the statement, so the row number goes into the message. The
      // exception is caught by reference, and the bare throw passes on the altered object.
      failure.error.message.insert(0, "in row " + std::to_string(row + 1) + " of the source: ");
      throw;
    }
  }
  append(table, rules, batch, [&](std::size_t row) {
    return std::pair<Location, std::string>(statement.source.where,
                                            "row " + std::to_string(row + 1) + " of the source");
  });
  return changed(count, "inserted");
}

// Works in stages: check the assignments, find the rows, build the new columns aside, check the
// keys, and only then move the columns into the table. A failure at any stage before the last
// leaves the table as it was.
Outcome Executor::update(const Update& statement) {
  Relation& table = storedTable(statement.table);
  const TableRules rules = rulesOf(table, statement.table.where);
  // A change is a literal (value, or NULL when null) or a value computed per row.
  struct Change {
    std::size_t column;
    std::string value;
    bool null = false;
    std::optional<plan::Scalar> computed;
    Location where;
  };
  std::vector<Change> changes;
  std::vector<std::string> assigned;
  for (const Assignment& assignment : statement.assignments) {
    const auto column = columnPosition(rules.names, assignment.column.text);
    if (!column) {
      fail(assignment.column.where, "expected a column of " + shown(statement.table.text) + " " +
                                        columnList(rules) + " in SET, found " +
                                        shown(assignment.column.text));
    }
    // Naming a column twice in SET is refused, which also means that each column has at most one
    // replacement further down.
    checkOnce(assigned, assignment.column.text, assignment.column.where, "column", "in SET");
    assigned.push_back(assignment.column.text);
    Change change{*column, {}, false, std::nullopt, assignment.value.where};
    if (assignment.computed) {
      change.computed = bindValue(*assignment.computed, table);
      change.where = assignment.computed->where;
      // An expression whose type is NULL is refused here for a NOT NULL column, before the rows
      // are looked for and even if none would match.
      if (change.computed->type == plan::ScalarType::Null && rules.types[*column].notNull) {
        fail(change.where, nullRefusal(rules, *column));
      }
    } else if (assignment.value.null) {
      if (rules.types[*column].notNull) fail(assignment.value.where, nullRefusal(rules, *column));
      change.null = true;
    } else {
      std::string scratch;
      const auto value = admitted(rules.types[*column], assignment.value.text, scratch);
      if (!value) {
        fail(assignment.value.where,
             refusal(rules.types[*column], rules.names[*column], assignment.value.text));
      }
      // The view may point into scratch, which ends with this block, so the change keeps a copy of
      // its own.
      change.value = std::string(*value);
    }
    changes.push_back(std::move(change));
  }
  std::optional<plan::Predicate> where;
  if (statement.where) where = bindCondition(*statement.where, table);
  const std::vector<std::size_t> rows = rowsWhere(table, where ? &*where : nullptr);
  // The literals and columns have been checked by now, so a faulty SET fails even when no row
  // matches.
  if (rows.empty()) return changed(0, "updated");

  std::vector<Attribute> replacements;
  replacements.reserve(changes.size());
  // A computed column is built anew in one pass: the rows not changed are copied as they are
  // and each computed value is checked as the column stores it.
  const auto recomputed = [&](const Change& change) {
    const Attribute computed = computedColumn(table, *change.computed, rows);
    const auto& values = computed.cells();
    const Attribute& before = table.columns()[change.column];
    const auto& old = before.cells();
    const ColumnType& type = rules.types[change.column];
    Attribute rebuilt = before.shape();
    rebuilt.reserve(before.getSize());
    std::string scratch;
    // k walks along rows while row walks along the table, so rows must be in ascending order. With
    // rows {1, 4}, row 0 is copied, row 1 takes values[0], rows 2 and 3 are copied, and row 4
    // takes values[1].
    for (std::size_t row = 0, k = 0; row < old.size(); ++row) {
      if (k < rows.size() && rows[k] == row) {
        if (values.isNull(k)) {
          if (type.notNull) {
            fail(change.where,
                 nullRefusal(rules, change.column) + " (row " + std::to_string(row + 1) + ")");
          }
          rebuilt.appendNull();
        } else {
          const auto value = admitted(type, values[k], scratch);
          if (!value) {
            fail(change.where, refusal(type, rules.names[change.column], values[k]) + " (row " +
                                   std::to_string(row + 1) + ")");
          }
          rebuilt.appendCell(*value);
        }
        ++k;
      } else if (old.isNull(row)) {
        rebuilt.appendNull();
      } else {
        rebuilt.appendCell(old[row]);
      }
    }
    return rebuilt;
  };
  // Every replacement is made from the table's old cells, so SET a = b, b = a swaps the two
  // columns whatever the order of the assignments.
  for (const Change& change : changes) {
    if (change.computed) {
      replacements.push_back(recomputed(change));
      continue;
    }
    // Literal changes start from a copy of the whole column, in which only the chosen rows are
    // overwritten.
    replacements.push_back(table.columns()[change.column]);
    if (change.null) {
      replacements.back().setNull(rows);
    } else {
      replacements.back().setCells(rows, change.value);
    }
  }
  // The first change that touches a key column lends its place to a key error; if there is none,
  // the key check is skipped.
  const Change* keyChange = nullptr;
  for (const Change& change : changes) {
    for (const std::size_t key : rules.key) {
      if (change.column == key && !keyChange) keyChange = &change;
    }
  }
  if (keyChange) {
    std::vector<const Attribute*> keys = keyColumns(table, rules);
    // Lines up the key as it will be after the update. For a key (a, b) with only b assigned, a
    // comes from the table and b from the replacements.
    for (std::size_t k = 0; k < rules.key.size(); ++k) {
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].column == rules.key[k]) keys[k] = &replacements[i];
      }
    }
    // The finished columns are checked as a whole, so adding 1 to the keys 1 and 2 passes,
    // although the new 2 equals an old key.
    if (const auto repeated = repeatedKey(keys)) {
      fail(keyChange->where, repeatedKeyMessage(rules, keys, repeated->first, repeated->second) +
                                 " after the update");
    }
  }
  changeColumns(table, [&](std::vector<Attribute>& columns) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      columns[changes[i].column] = std::move(replacements[i]);
    }
  });
  // Other updates move no row and change no key value, so the index stays right.
  if (keyChange) forgetIndex(statement.table.text);
  return changed(rows.size(), "updated");
}

Outcome Executor::remove(const Delete& statement) {
  Relation& table = storedTable(statement.table);
  std::optional<plan::Predicate> where;
  if (statement.where) where = bindCondition(*statement.where, table);
  const std::vector<std::size_t> rows = rowsWhere(table, where ? &*where : nullptr);
  if (rows.empty()) return changed(0, "deleted");
  std::vector<bool> keep(static_cast<std::size_t>(table.rowCount()), true);
  for (const std::size_t row : rows) keep[row] = false;
  // Deleting moves later rows up, which makes the row numbers in the index wrong.
  forgetIndex(statement.table.text);
  changeColumns(table, [&](std::vector<Attribute>& columns) {
    for (Attribute& column : columns) column.keepWhere(keep);
  });
  return changed(rows.size(), "deleted");
}

Outcome Executor::show(const Show& statement) {
  const plan::Node plan = bind(statement.expression, engine_);
  Result result = reldb::execute(plan);
  Outcome outcome;
  outcome.kind = Outcome::Kind::Rows;
  // A bare table name is shown without a copy. The outcome then points at the stored table and
  // must be used before that table changes or goes away.
  if (result.borrows()) {
    outcome.borrowed = &result.table();
  } else {
    outcome.owned = std::move(result).release(plan.name);
  }
  return outcome;
}

Outcome Executor::explain(const Explain& statement) {
  const plan::Node plan = bind(statement.expression, engine_);
  Outcome outcome;
  outcome.kind = Outcome::Kind::Text;
  switch (statement.mode) {
    case Explain::Mode::Plan:
      outcome.text = reldb::explain(plan);
      break;
    case Explain::Mode::Analyze: {
      std::vector<plan::NodeStats> stats;
      // The query really runs here; its rows are dropped and only the statistics are kept.
      reldb::execute(plan, &stats);
      outcome.text = reldb::explain(plan, &stats);
      break;
    }
    case Explain::Mode::Sql:
      outcome.text = explainSql(toSql(plan));
      break;
  }
  return outcome;
}

Outcome Executor::store(const Store& statement) {
  // A taken name is refused before the expression is bound and run.
  checkNew(statement.table);
  const plan::Node plan = bind(statement.expression, engine_);
  // release gives the rows as a table of its own, so storing a bare table name makes a second
  // table that later changes to the first do not reach.
  Relation table = reldb::execute(plan).release(statement.table.text);
  forgetIndex(statement.table.text);
  engine_.createTable(keepingNumbers(std::move(table)));
  return done();
}

Outcome Executor::drop(const DropTable& statement) {
  if (!engine_.getTableFromName(statement.table.text)) {
    missingTable(statement.table.text, statement.table.where);
  }
  forgetIndex(statement.table.text);
  engine_.dropTable(statement.table.text);
  return done();
}

// The script is complete in memory before the file is written, so a failure to produce it leaves
// an existing file alone. Returns the words that save and close report.
std::string Executor::saveTable(const Name& name, std::string_view action) {
  const Relation& table = storedTable(name);
  const std::string script = tableScript(table, name.where);
  const std::filesystem::path path = tableFilePath(options_.dataDirectory, name.text, name.where);
  // The leading colons are needed: a plain detail would mean the namespace this code is in. A
  // returned value is the reason for a failure, and an empty optional means success.
  if (const auto reason = ::detail::writeFileAtomically(path.string(), script)) {
    fail(name.where,
         "cannot save table " + shown(name.text) + " to " + shown(path.string()) + ": " + *reason);
  }
  return std::string(action) + " " + name.text + ": " + rowsText(table.rowCount()) + " to " +
         path.lexically_normal().string();
}

Outcome Executor::save(const Save& statement) {
  Outcome outcome = done();
  outcome.action = saveTable(statement.table, "saved");
  return outcome;
}

Outcome Executor::close(const Close& statement) {
  Outcome outcome = done();
  // saveTable throws if the file cannot be written, so the table is dropped from memory only after
  // it has been saved.
  outcome.action = saveTable(statement.table, "closed");
  forgetIndex(statement.table.text);
  engine_.dropTable(statement.table.text);
  return outcome;
}

Outcome Executor::open(const Open& statement) {
  const Name& name = statement.table;
  if (engine_.getTableFromName(name.text)) {
    fail(name.where, "expected a table that is not in memory, found " + shown(name.text) +
                         ", which is in memory already (DROP TABLE or CLOSE it first)");
  }
  const std::filesystem::path path = tableFilePath(options_.dataDirectory, name.text, name.where);
  // The file is read in full before the engine changes, so one that cannot be read adds no table.
  Relation table = readTableFile(path, name.text, name.where);
  forgetIndex(name.text);
  Outcome outcome = done();
  // The message is put together while table still holds its rows; the next statement moves them
  // away.
  outcome.action = "opened " + name.text + ": " + rowsText(table.rowCount()) + " from " +
                   path.lexically_normal().string();
  engine_.createTable(std::move(table));
  return outcome;
}

std::size_t Executor::rowCount(const std::string& name) {
  // There is no statement text behind this call, so errors carry the place 0, 0.
  return static_cast<std::size_t>(storedTable(Name{name, Location{0, 0}}).rowCount());
}

// Keeps the first rows of the table: cutting 10 rows back to 7 keeps rows 0 to 6. A missing table,
// or one with no more rows than that, is left alone without an error.
void Executor::cutBack(const std::string& name, std::size_t rows) {
  Relation* table = engine_.getTableFromName(name);
  if (!table || static_cast<std::size_t>(table->rowCount()) <= rows) return;
  // The index may name rows that are about to go, and its highest key may be among them.
  forgetIndex(name);
  std::vector<std::size_t> kept(rows);
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  changeColumns(*table, [&](std::vector<Attribute>& columns) {
    for (Attribute& column : columns) column.keepRows(kept);
  });
}

Outcome Executor::insertRows(const std::string& name,
                             const std::vector<std::vector<std::optional<std::string>>>& rows,
                             std::size_t numberedFrom) {
  Relation& table = storedTable(Name{name, Location{0, 0}});
  const TableRules rules = rulesOf(table, Location{0, 0});
  const std::size_t width = rules.types.size();
  // The batch views the strings in rows. All of them are checked before append runs, so one bad
  // field keeps the whole set out.
  Batch batch(rules, rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int line = static_cast<int>(numberedFrom + r + 1);
    if (rows[r].size() != width) {
      // For a width of 3, a row of two fields points at field 3, the missing one, and a row of
      // five at field 4, the first too many.
      fail(Location{line, static_cast<int>(std::min(rows[r].size(), width) + 1)},
           "expected " + std::to_string(width) + " values for the columns of " + shown(name) + " " +
               columnList(rules) + ", found " + std::to_string(rows[r].size()));
    }
    for (std::size_t c = 0; c < width; ++c) {
      const auto& field = rows[r][c];
      batch.add(c, field ? std::optional<std::string_view>(*field) : std::nullopt,
                Location{line, static_cast<int>(c + 1)});
    }
  }
  // Key errors point at the first key column, or at field 1 for a table without a key.
  const int keyField = rules.key.empty() ? 1 : static_cast<int>(rules.key[0] + 1);
  append(table, rules, batch, [&](std::size_t row) {
    const std::size_t number = numberedFrom + row + 1;
    return std::pair<Location, std::string>(Location{static_cast<int>(number), keyField},
                                            "row " + std::to_string(number));
  });
  return changed(rows.size(), "inserted");
}

}  // namespace reldb::query::detail
