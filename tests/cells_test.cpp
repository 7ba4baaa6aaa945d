/*
 * Checks the column's cell storage by comparing it with simple models: a vector of strings, and
 * for NULLs a vector of optional strings. Helpers build a column from a model, one change is
 * applied to both sides, and then viewed() or expectMatches() reads the column back through its
 * different access paths. Fixtures are chosen for empty values, zero bytes, very long values and
 * bitmap word boundaries, and two seeded random runs mix the operations. Other tests cover
 * arguments that point into the column itself, independence of copies, and moved-from columns.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace {

using Values = std::vector<std::string>;
using Rows = std::vector<std::size_t>;

using namespace std::string_literals;

// Appends the values one at a time, so the column holds no NULL; nullable() is the counterpart
// that can add them.
Attribute column(const Values& values) {
  Attribute result("c", "VARCHAR(20)", true);
  for (const std::string& value : values) result.appendCell(value);
  return result;
}

// What the view shows, read through every access path it offers.
Values viewed(const Attribute& column) {
  const auto& cells = column.cells();
  Values byIndex;
  for (std::size_t i = 0; i < cells.size(); ++i) byIndex.emplace_back(cells[i]);
  Values byIteration(cells.begin(), cells.end());
  EXPECT_EQ(byIndex, byIteration);
  // Iterator subtraction has to agree with size(), since callers may use the iterators for random
  // access.
  EXPECT_EQ(cells.end() - cells.begin(), static_cast<std::ptrdiff_t>(cells.size()));
  EXPECT_EQ(cells.empty(), cells.size() == 0);
  EXPECT_EQ(static_cast<int>(cells.size()), column.getSize());
  EXPECT_EQ(column.getValues(), byIndex);
  return byIndex;
}

// Columns that stress the offsets: none, only empty values, zero bytes inside and at the
// ends of values, and a value far longer than the rest.
std::vector<Values> fixtures() {
  return {
      {},
      {""},
      {"", "", ""},
      {"a\0b"s, "\0"s, "", "xyz\0"s},
      {"short", std::string(100'000, 'L') + "\0end"s, "", "mid"},
  };
}

}  // namespace

TEST(CellView, ShowsEveryValueByteForByte) {
  for (const Values& values : fixtures()) {
    SCOPED_TRACE(values.size());
    const Attribute c = column(values);
    EXPECT_EQ(viewed(c), values);
    for (int i = 0; i < c.getSize(); ++i) EXPECT_EQ(c[i], values[static_cast<std::size_t>(i)]);
  }
  const Attribute none;
  EXPECT_TRUE(none.cells().empty());
  // A column without cells must still give a valid range, with begin equal to end.
  EXPECT_EQ(none.cells().begin(), none.cells().end());
}

TEST(CellView, IteratorsOutliveTheViewObject) {
  const Attribute c = column({"one", "two", "three"});
  // The two iterators come from separate cells() calls and are used after those statements end, so
  // they must refer to the column's storage and not to a view object. The column itself has to
  // stay alive and unchanged.
  const auto first = c.cells().begin();
  const auto last = c.cells().end();
  EXPECT_EQ(Values(first, last), (Values{"one", "two", "three"}));
  EXPECT_EQ(first[2], "three");
  EXPECT_EQ(*std::prev(last), "three");
}

// Every bulk operation against the same operation on a plain vector of strings, on each
// fixture, with row lists that are empty, repeat rows and run backwards.
TEST(AttributeBulk, OperationsMatchAPlainVectorOfValues) {
  for (const Values& values : fixtures()) {
    SCOPED_TRACE(values.size());
    const std::size_t n = values.size();
    Rows every(n);
    for (std::size_t i = 0; i < n; ++i) every[i] = i;
    // For three values this is 2, 1, 0, 2, 1, 0: descending, with repeats, and twice as long as
    // the source, so the result can need more room than the column it was read from.
    Rows backwardsTwice(every.rbegin(), every.rend());
    backwardsTwice.insert(backwardsTwice.end(), every.rbegin(), every.rend());
    Rows odd;
    for (std::size_t i = 1; i < n; i += 2) odd.push_back(i);

    for (const Rows& rows : {Rows{}, every, backwardsTwice, odd}) {
      Values expected;
      for (const std::size_t row : rows) expected.push_back(values[row]);
      const Attribute gathered = column(values).gather(rows);
      EXPECT_EQ(viewed(gathered), expected);
      EXPECT_EQ(gathered.getName(), "c");
      EXPECT_EQ(gathered.getType(), "VARCHAR(20)");
      EXPECT_TRUE(gathered.isKey());

      Attribute appended = column({"head"});
      appended.appendCells(column(values), rows);
      // The head cell that was there before must stay in front of the appended rows.
      expected.insert(expected.begin(), "head");
      EXPECT_EQ(viewed(appended), expected);
    }

    // The backwards list is left out here: keepRows() wants ascending rows without repeats, and a
    // mask cannot express order or repetition at all.
    for (const Rows& rows : {Rows{}, every, odd}) {
      Values expected;
      std::vector<bool> mask(n, false);
      for (const std::size_t row : rows) {
        expected.push_back(values[row]);
        mask[row] = true;
      }
      Attribute byRows = column(values);
      byRows.keepRows(rows);
      EXPECT_EQ(viewed(byRows), expected);
      Attribute byMask = column(values);
      byMask.keepWhere(mask);
      EXPECT_EQ(viewed(byMask), expected);
      // An append straight after the cut shows that the end of the kept bytes is right too; a
      // stale end would damage this value or its neighbour.
      byMask.appendCell("after");
      expected.push_back("after");
      EXPECT_EQ(viewed(byMask), expected);
    }

    // The replacements make cells shrink to nothing, shrink or grow slightly, and grow by 70,000
    // bytes, so the cells behind a replaced one have to move both ways. A row listed twice gets
    // the same value again.
    for (const std::string& replacement : {""s, "r"s, "\0\0"s, std::string(70'000, 'R')}) {
      for (const Rows& rows : {Rows{}, every, backwardsTwice, odd}) {
        Values expected = values;
        for (const std::size_t row : rows) expected[row] = replacement;
        Attribute replaced = column(values);
        replaced.setCells(rows, replacement);
        EXPECT_EQ(viewed(replaced), expected);
      }
    }

    for (std::size_t i = 0; i < n; ++i) {
      Values expected = values;
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(i));
      Attribute removed = column(values);
      removed.removeCell(static_cast<int>(i));
      EXPECT_EQ(viewed(removed), expected);
    }

    Values doubled = values;
    doubled.insert(doubled.end(), values.begin(), values.end());
    Attribute self = column(values);
    // Source and target are the same object, so only the cells present at the start may be copied,
    // although the column grows meanwhile.
    self.appendCells(self);
    EXPECT_EQ(viewed(self), doubled);
  }
}

// Runs every index on a thread of its own, all at once, so that slices copied side by side
// that wrote outside their places would overlap.
void onThreads(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(body, i);
  // Joining before returning keeps whatever the body refers to alive while the threads run.
  for (std::thread& thread : threads) thread.join();
}

// The values, NULLs as "NULL", and whether the column keeps a bitmap.
std::pair<Values, bool> withNulls(const Attribute& column) {
  Values shown = viewed(column);
  const auto& cells = column.cells();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A NULL reads as an empty text, so it is renamed here to keep it apart from a stored empty
    // value in the comparison.
    if (cells.isNull(i)) shown[i] = "NULL";
  }
  return {shown, column.hasNulls()};
}

// An assembled column is what appending each slice's values in turn gives, NULLs and the
// bitmap included, whatever the slices' order of copying: slices of whole runs of rows and of
// listed rows (repeated, backwards), empty slices, sources with and without NULLs.
TEST(AttributeBulk, AssembledSlicesAreTheirValuesAppendedInOrder) {
  // Indexes 0 to 4 are the fixtures in order, and 5 is the column x, empty, yy, NULL, z. The
  // slices below hold pointers into this vector, so nothing may be added to it once they are made.
  std::vector<Attribute> sources;
  for (const Values& values : fixtures()) sources.push_back(column(values));
  Attribute nulls = column({"x", "", "yy"});
  nulls.appendNull();
  nulls.appendCell("z");
  sources.push_back(nulls);
  // Row 3, the NULL of source 5, comes up twice.
  const Rows listed = {4, 0, 3, 3, 1};
  const Rows backwards = {3, 2, 1, 0};
  using Slice = Attribute::Slice;
  // A slice names a source, an optional row list and a half-open range. The last case takes row 2
  // directly, then positions 3 and 4 of listed, which are rows 3 and 1: yy, NULL, empty. The sixth
  // case goes around the NULL of its source, so the result must have no bitmap.
  const std::vector<std::vector<Slice>> cases = {
      {},
      {{&sources[0], nullptr, 0, 0}},
      {{&sources[3], nullptr, 0, 4}},
      {{&sources[3], nullptr, 1, 3}, {&sources[4], backwards.data(), 0, 4}},
      {{&sources[5], nullptr, 0, 5}, {&sources[5], listed.data(), 0, 5}},
      {{&sources[5], nullptr, 0, 3}, {&sources[4], nullptr, 0, 4}, {&sources[5], nullptr, 4, 5}},
      {{&sources[5], listed.data(), 1, 1}, {&sources[2], nullptr, 0, 3}},
      {{&sources[5], nullptr, 2, 3}, {&sources[5], listed.data(), 3, 5}},
  };
  // Runs the last index first, so a slice that relied on the one before it being finished would
  // give a wrong column.
  const Attribute::EachIndex inReverse = [](std::size_t count,
                                            const std::function<void(std::size_t)>& body) {
    for (std::size_t i = count; i-- > 0;) body(i);
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    Attribute expected = sources[0].shape();
    for (const Slice& slice : cases[c]) {
      Rows rows;
      for (std::size_t k = slice.first; k < slice.last; ++k) {
        // Without a row list the position is itself the row; with one it is an index into the
        // list.
        rows.push_back(slice.rows ? slice.rows[k] : k);
      }
      expected.appendCells(*slice.source, rows);
    }
    for (const Attribute::EachIndex& each : {inReverse, Attribute::EachIndex(onThreads)}) {
      const Attribute made = sources[0].assembled(cases[c], each);
      EXPECT_EQ(withNulls(made), withNulls(expected));
      EXPECT_EQ(made.getName(), "c");
      EXPECT_TRUE(made.isKey());
    }
  }
}

// Arguments that are views of the column's own cells stay valid while the column grows.
TEST(AttributeBulk, OwnCellsAsArguments) {
  const std::string longValue(5'000, 'x');
  Attribute c = column({"first", longValue});
  // The argument points into storage that the append may have to move. Twenty rounds of 5,000
  // bytes make such growth occur, and the two starting cells become 22.
  for (int round = 0; round < 20; ++round) c.appendCell(c.cells()[1]);
  EXPECT_EQ(c.getSize(), 22);
  EXPECT_EQ(c[21], longValue);

  // Adds rows 22 to 24 as long, first, long; the calls below take their replacement from rows 24
  // and 23.
  c.appendCells(c, {1, 0, 1});
  EXPECT_EQ(c.getSize(), 25);
  EXPECT_EQ(c[22], longValue);
  EXPECT_EQ(c[23], "first");

  // Row 0 grows from 5 to 5,000 bytes, which shifts the cells behind it, including row 24 that the
  // replacement is read from.
  c.setCells({0, 1}, c.cells()[24]);
  EXPECT_EQ(c[0], longValue);
  EXPECT_EQ(c[1], longValue);
  // The opposite case: row 2 shrinks to 5 bytes while the source lies behind it, and row 3 must
  // come through unharmed.
  c.setCells({2}, c.cells()[23]);
  EXPECT_EQ(c[2], "first");
  EXPECT_EQ(c[3], longValue);
}

// A long run of random operations, each checked against the plain vector it mirrors.
TEST(AttributeBulk, RandomOperationsMatchAPlainVectorOfValues) {
  // The fixed seed makes a run repeatable, so the step number in a failure message can be reached
  // again.
  std::mt19937 rng(7);
  const auto randomValue = [&] {
    // One value in four may be up to 299 bytes long, the others at most 5, zero length included.
    std::string value(rng() % 4 == 0 ? rng() % 300 : rng() % 6, '\0');
    for (char& ch : value) ch = static_cast<char>(rng() % 4);  // zero bytes included
    return value;
  };
  Attribute c("c", "t", false);
  Values model;
  for (int step = 0; step < 3'000; ++step) {
    const std::size_t n = model.size();
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) {
      // Takes about a third of the rows in ascending order, as keepRows() needs; the self-append
      // below shuffles them first.
      if (rng() % 3 == 0) rows.push_back(i);
    }
    switch (rng() % 7) {
      case 0:
      case 1: {
        const std::string value = randomValue();
        c.appendCell(value);
        model.push_back(value);
        break;
      }
      case 2:
        if (n > 0) {
          const std::size_t at = rng() % n;
          c.removeCell(static_cast<int>(at));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 3: {
        const std::string value = randomValue();
        c.setCells(rows, value);
        for (const std::size_t row : rows) model[row] = value;
        break;
      }
      case 4:
        // Only one draw in four cuts the column, since a cut drops about two thirds of its rows.
        if (rng() % 4 == 0) {
          c.keepRows(rows);
          Values kept;
          for (const std::size_t row : rows) kept.push_back(model[row]);
          model = kept;
        }
        break;
      case 5: {
        std::shuffle(rows.begin(), rows.end(), rng);
        c.appendCells(c, rows);
        // The rows lie below the old size, so they still name the old values while the model
        // grows.
        for (const std::size_t row : rows) model.push_back(model[row]);
        break;
      }
      default: {
        const Attribute copy = c;
        c = copy.gather(rows);
        Values gathered;
        for (const std::size_t row : rows) gathered.push_back(model[row]);
        model = gathered;
        break;
      }
    }
    ASSERT_EQ(c.getValues(), model) << "after step " << step;
  }
}

TEST(AttributeBulk, CopiesStayIndependent) {
  const Values values = {"alpha", std::string(1'000, 'b'), ""};
  const Attribute original = column(values);
  // Tries a change on a copy-constructed column and on one that was assigned over existing
  // content, checking after each that the original still shows its values. The third part copies a
  // column that has already changed and appends to the source, so the snapshot must stay one value
  // shorter.
  const auto changeCopy = [&](auto change) {
    Attribute copy = original;
    change(copy);
    EXPECT_EQ(viewed(original), values);
    Attribute assigned("other", "t", false);
    assigned.appendCell("dropped");
    assigned = original;
    change(assigned);
    EXPECT_EQ(viewed(original), values);
    Attribute changed = original;
    change(changed);
    const Attribute snapshot = changed;
    changed.appendCell("later");
    EXPECT_EQ(snapshot.getSize() + 1, changed.getSize());
  };
  changeCopy([](Attribute& c) { c.appendCell("new"); });
  changeCopy([](Attribute& c) { c.setCells({0, 1}, "same"); });
  // Same length as alpha, so this replacement could be written in place; on shared bytes it would
  // alter the original as well.
  changeCopy([](Attribute& c) { c.setCells({0}, "alpHA"); });
  changeCopy([](Attribute& c) { c.keepRows({1}); });
  changeCopy([](Attribute& c) { c.keepWhere({true, false, true}); });
  changeCopy([](Attribute& c) { c.removeCell(0); });
  changeCopy([](Attribute& c) { c.appendCells(c); });
  changeCopy([](Attribute& c) { c.clearAllValues(); });

  // The same independence one level up: inserting and removing a row in a copied table leaves the
  // first table's column alone.
  Relation table("T", {original});
  Relation copy = table;
  copy.insertTuple({"x"});
  copy.removeTuple(0);
  EXPECT_EQ(viewed(table.columns()[0]), values);
}

TEST(AttributeBulk, MovedFromColumnIsEmptyAndUsable) {
  Attribute source = column({"a", "b"});
  const Attribute taken = std::move(source);
  EXPECT_EQ(viewed(taken), (Values{"a", "b"}));
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from column is empty and usable.
  EXPECT_EQ(viewed(source), Values{});
  // A moved-from column must accept values again and start from row 0.
  source.appendCell("c");
  EXPECT_EQ(viewed(source), Values{"c"});

  Attribute emptied = column({"x"});
  (void)std::move(emptied).getValues();
  // Row 1 of taken is b. The column was emptied through getValues() this time, and has to be just
  // as usable.
  emptied.appendCells(taken, {1});
  EXPECT_EQ(viewed(emptied), Values{"b"});
}

namespace {

// A value of the model: nullopt is a NULL.
using Cell = std::optional<std::string>;
using Model = std::vector<Cell>;

Attribute nullable(const Model& model) {
  Attribute result("c", "VARCHAR(20)", true);
  for (const Cell& cell : model) {
    if (cell) {
      result.appendCell(*cell);
    } else {
      result.appendNull();
    }
  }
  return result;
}

// Keeps the order and the repeats of the row list, so it models gather() and the appending of
// listed rows as well as keepRows().
Model picked(const Model& model, const Rows& rows) {
  Model result;
  for (const std::size_t row : rows) result.push_back(model[row]);
  return result;
}

// Checks every way of reading the column against the model: the texts (a NULL reads as
// empty), the NULL flags through the column and its view, the counts, and the bitmap words
// themselves: bit i % 64 of word i / 64 set exactly when value i is present, nothing set past
// the last value, and no bitmap at all without a NULL.
void expectMatches(const Attribute& c, const Model& model) {
  // A failed ASSERT only leaves this helper, not the test that called it, which is why the long
  // loops ask HasFailure() after calling it.
  ASSERT_EQ(c.getSize(), static_cast<int>(model.size()));
  const auto& cells = c.cells();
  Values texts;
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const bool missing = !model[i].has_value();
    nulls += missing ? 1 : 0;
    texts.push_back(model[i].value_or(""));
    EXPECT_EQ(c.isNull(static_cast<int>(i)), missing) << "row " << i;
    EXPECT_EQ(cells.isNull(i), missing) << "row " << i;
    EXPECT_EQ(c[static_cast<int>(i)], texts.back()) << "row " << i;
  }
  EXPECT_EQ(viewed(c), texts);
  EXPECT_EQ(c.nullCount(), nulls);
  EXPECT_EQ(c.hasNulls(), nulls > 0);
  EXPECT_EQ(cells.mayHaveNulls(), nulls > 0);
  const std::uint64_t* words = c.validity();
  // The pointer is null exactly when there is no NULL, even if the column held some earlier and
  // lost them through a change.
  ASSERT_EQ(words != nullptr, nulls > 0);
  // Rounding up gives the words in use: 130 values need (130 + 63) / 64 = 3.
  for (std::size_t w = 0; words != nullptr && w < (model.size() + 63) / 64; ++w) {
    std::uint64_t expected = 0;
    // Stopping at the model's size leaves the unused high bits at zero. With 65 values and a NULL
    // at row 64, word 0 is all ones and word 1 is 0, although only its lowest bit belongs to a
    // value.
    for (std::size_t b = 0; b < 64 && w * 64 + b < model.size(); ++b) {
      if (model[w * 64 + b]) expected |= std::uint64_t{1} << b;
    }
    EXPECT_EQ(words[w], expected) << "word " << w;
  }
}

// n values, NULL at the given rows; every fifth present value is empty, so that a NULL read
// as present, or the other way round, shows.
Model withNullsAt(std::size_t n, const Rows& nulls) {
  Model model;
  for (std::size_t i = 0; i < n; ++i) model.emplace_back(i % 5 == 0 ? "" : std::to_string(i));
  // Overwrites after filling, so a row such as 0 or 65, which would have been an empty value,
  // becomes a NULL instead.
  for (const std::size_t row : nulls) model[row] = std::nullopt;
  return model;
}

// Columns without NULL, NULLs alone, NULLs beside empty values and zero bytes, a long value
// between NULLs, and NULLs or present values on both sides of the bitmap's word boundaries.
std::vector<Model> nullableFixtures() {
  return {
      {},
      {"a", "", "b"},
      {std::nullopt},
      {"", std::nullopt, ""},
      {std::nullopt, "a\0b"s, std::nullopt, "\0"s},
      {"short", std::nullopt, std::string(70'000, 'L'), std::nullopt},
      withNullsAt(64, {63}),
      withNullsAt(65, {64}),
      withNullsAt(66, {0, 63, 64, 65}),
      withNullsAt(130, {62, 63, 64, 127, 128, 129}),
      withNullsAt(129, {1, 127}),
  };
}

// The row lists an operation is tried with, from the model's size and NULLs.
struct RowList {
  std::string name;
  Rows rows;
  bool ascending;  // without repeats, as keepRows wants
};

std::vector<RowList> rowLists(const Model& model) {
  const std::size_t n = model.size();
  Rows every(n);
  for (std::size_t i = 0; i < n; ++i) every[i] = i;
  Rows backwardsTwice(every.rbegin(), every.rend());
  // Twice the column's length, so the copied flags run past the words that the source itself uses.
  backwardsTwice.insert(backwardsTwice.end(), every.rbegin(), every.rend());
  Rows odd;
  Rows nulls;
  Rows present;
  Rows boundary;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 2 == 1) odd.push_back(i);
    (model[i] ? present : nulls).push_back(i);
    // Rows on both sides of the first word boundary: bit 63 of word 0, then bits 0 and 1 of word
    // 1. The list is empty for fixtures of 63 values or fewer.
    if (i == 63 || i == 64 || i == 65) boundary.push_back(i);
  }
  return {{"none", {}, true},
          {"every", every, true},
          {"backwards twice", backwardsTwice, false},
          {"odd", odd, true},
          {"nulls", nulls, true},
          {"present", present, true},
          {"boundary", boundary, true}};
}

// One change made alike to a column and to its model.
struct Change {
  std::string name;
  std::function<void(Attribute&, Model&)> apply;
};

// Builds the changes for one fixture: a set for each row list, one removal per row, and a few that
// concern the whole column. The row lists and removals are worked out from this fixture, so a
// change may only be applied to a column and model that still equal it.
std::vector<Change> changes(const Model& fixture) {
  std::vector<Change> result;
  for (const RowList& list : rowLists(fixture)) {
    // The lambdas capture this copy by value, because they run after the function has returned and
    // the lists are gone.
    const Rows rows = list.rows;
    const auto named = [&](const std::string& what) { return what + " " + list.name; };
    result.push_back({named("gather"), [rows](Attribute& c, Model& m) {
                        c = c.gather(rows);
                        m = picked(m, rows);
                      }});
    // A present head means that the target starts without a bitmap and needs one when the first
    // NULL arrives; a NULL head means that the bitmap exists and the new bits go in from bit 1
    // onwards.
    for (const Cell& head : {Cell("head"), Cell()}) {
      result.push_back({named(head ? "append to a present head" : "append to a NULL head"),
                        [rows, head](Attribute& c, Model& m) {
                          Attribute target = nullable({head});
                          target.appendCells(c, rows);
                          c = target;
                          Model appended = {head};
                          for (const Cell& cell : picked(m, rows)) appended.push_back(cell);
                          m = appended;
                        }});
    }
    result.push_back({named("append own rows"), [rows](Attribute& c, Model& m) {
                        c.appendCells(c, rows);
                        // Picked into a separate vector first, because inserting a range of a
                        // vector into that same vector is not allowed.
                        const Model added = picked(m, rows);
                        m.insert(m.end(), added.begin(), added.end());
                      }});
    for (const std::string& value : {""s, "r"s, std::string(5'000, 'R')}) {
      result.push_back({named("set " + std::to_string(value.size()) + " bytes at"),
                        [rows, value](Attribute& c, Model& m) {
                          c.setCells(rows, value);
                          // Setting a text also makes a NULL row present, even when the text is
                          // empty.
                          for (const std::size_t row : rows) m[row] = value;
                        }});
    }
    result.push_back({named("set NULL at"), [rows](Attribute& c, Model& m) {
                        c.setNull(rows);
                        for (const std::size_t row : rows) m[row] = std::nullopt;
                      }});
    // The two changes below drop rows and need an ascending list without repeats, so the backwards
    // list stops here.
    if (!list.ascending) continue;
    result.push_back({named("keep rows"), [rows](Attribute& c, Model& m) {
                        c.keepRows(rows);
                        m = picked(m, rows);
                      }});
    result.push_back({named("keep where"), [rows](Attribute& c, Model& m) {
                        std::vector<bool> keep(m.size(), false);
                        for (const std::size_t row : rows) keep[row] = true;
                        c.keepWhere(keep);
                        m = picked(m, rows);
                      }});
  }
  for (std::size_t i = 0; i < fixture.size(); ++i) {
    result.push_back({"remove " + std::to_string(i), [i](Attribute& c, Model& m) {
                        c.removeCell(static_cast<int>(i));
                        m.erase(m.begin() + static_cast<std::ptrdiff_t>(i));
                      }});
  }
  // The bitmap may be missing on either side: appending the third column to one without NULLs has
  // to create it, while the first two bring none of their own.
  for (const Model& other : {Model{}, Model{"x"}, Model{std::nullopt, "x", std::nullopt}}) {
    result.push_back(
        {"append a column of " + std::to_string(other.size()), [other](Attribute& c, Model& m) {
           c.appendCells(nullable(other));
           m.insert(m.end(), other.begin(), other.end());
         }});
  }
  result.push_back({"append itself", [](Attribute& c, Model& m) {
                      c.appendCells(c);
                      const Model before = m;
                      m.insert(m.end(), before.begin(), before.end());
                    }});
  result.push_back({"append to a NULL", [](Attribute& c, Model& m) {
                      Attribute target = nullable({std::nullopt});
                      target.appendCells(c);
                      // Moves the target back into c, so this change also covers move assignment
                      // over a filled column.
                      c = std::move(target);
                      m.insert(m.begin(), std::nullopt);
                    }});
  // Reserving room must not alter values, flags or counts, so the model stays as it is.
  result.push_back({"reserve", [](Attribute& c, Model&) { c.reserve(1'000); }});
  result.push_back({"clear", [](Attribute& c, Model& m) {
                      c.clearAllValues();
                      m.clear();
                    }});
  return result;
}

}  // namespace

TEST(Nulls, BitmapHoldsOneBitPerValueLowestFirst) {
  const Attribute c = nullable(withNullsAt(130, {0, 63, 64, 65, 129}));
  ASSERT_NE(c.validity(), nullptr);
  // Rows 0 and 63 are NULL, which clears the lowest and the highest bit of word 0.
  EXPECT_EQ(c.validity()[0], ~std::uint64_t{0} & ~(std::uint64_t{1} << 63) & ~std::uint64_t{1});
  // Rows 64 and 65 are bits 0 and 1 of word 1, hence the mask of 3.
  EXPECT_EQ(c.validity()[1], ~std::uint64_t{0} & ~std::uint64_t{3});
  // Word 2 covers only rows 128 and 129; 128 is present and 129 is NULL, so a single bit remains.
  EXPECT_EQ(c.validity()[2], std::uint64_t{1});
  EXPECT_EQ(c.nullCount(), 5u);
}

TEST(Nulls, ReadAsEmptyAndAreToldApartFromEmptyValues) {
  for (const Model& model : nullableFixtures()) {
    SCOPED_TRACE(model.size());
    expectMatches(nullable(model), model);
  }
}

// Every operation on each fixture against the same change to the model; the column's copy
// taken before the change keeps its values, and values appended after it keep their flags.
TEST(Nulls, OperationsKeepTheBitsInStep) {
  for (const Model& fixture : nullableFixtures()) {
    for (const Change& change : changes(fixture)) {
      SCOPED_TRACE(std::to_string(fixture.size()) + " values, " + change.name);
      Attribute c = nullable(fixture);
      // Taken before the change and checked after it, so a change written into shared bytes or
      // bitmap words would show here.
      const Attribute before = c;
      Model model = fixture;
      change.apply(c, model);
      expectMatches(c, model);
      expectMatches(before, fixture);
      // After a change that left no NULL, such as clear, this append has to start a bitmap again,
      // with the earlier values marked as present. The empty value after it must not be taken for
      // a NULL.
      c.appendNull();
      c.appendCell("");
      model.insert(model.end(), {std::nullopt, ""});
      expectMatches(c, model);
      // Stops at the first change that fails, since the trace already names the fixture and the
      // change.
      if (HasFailure()) return;
    }
  }
}

TEST(Nulls, MovedFromColumnHasNoNulls) {
  Attribute source = nullable({"a", std::nullopt});
  Attribute taken = std::move(source);
  expectMatches(taken, {"a", std::nullopt});
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from column is empty and usable.
  expectMatches(source, {});
  source.appendCell("b");
  expectMatches(source, {"b"});
  // Assigns back over a column that holds b, which must vanish along with its state, while the
  // NULL and its bitmap come back.
  source = std::move(taken);
  expectMatches(source, {"a", std::nullopt});
}

// A long run of random operations, NULLs among the values, each checked against the model.
TEST(Nulls, RandomOperationsMatchTheModel) {
  std::mt19937 rng(11);
  const auto randomCell = [&]() -> Cell {
    if (rng() % 4 == 0) return std::nullopt;
    // A third of the present values are empty outright, and some others draw length 0, so empty
    // values often stand beside NULLs.
    std::string value(rng() % 3 == 0 ? 0 : rng() % 6, '\0');
    for (char& ch : value) ch = static_cast<char>(rng() % 4);
    return value;
  };
  const auto randomRows = [&](std::size_t n, bool repeats) {
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) {
      if (rng() % 3 == 0) rows.push_back(i);
    }
    // With repeats, up to seven extra rows are drawn and the order is shuffled. Without them the
    // list stays ascending, as keepRows() requires.
    if (repeats && n > 0) {
      for (std::size_t k = rng() % 8; k > 0; --k) rows.push_back(rng() % n);
      std::shuffle(rows.begin(), rows.end(), rng);
    }
    return rows;
  };
  Attribute c("c", "t", false);
  Model model;
  for (int step = 0; step < 3'000; ++step) {
    const std::size_t n = model.size();
    switch (rng() % 12) {
      case 0:
      case 1:
      case 2: {
        const Cell cell = randomCell();
        if (cell) {
          c.appendCell(*cell);
        } else {
          c.appendNull();
        }
        model.push_back(cell);
        break;
      }
      case 3:
        if (n > 0) {
          const std::size_t at = rng() % n;
          c.removeCell(static_cast<int>(at));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 4: {
        const Rows rows = randomRows(n, true);
        // setCells() takes a text and cannot store a NULL, so a drawn NULL is replaced by v.
        const std::string value = randomCell().value_or("v");
        c.setCells(rows, value);
        for (const std::size_t row : rows) model[row] = value;
        break;
      }
      case 5: {
        const Rows rows = randomRows(n, rng() % 2 == 0);
        c.setNull(rows);
        for (const std::size_t row : rows) model[row] = std::nullopt;
        break;
      }
      case 6:
        if (rng() % 3 == 0) {
          const Rows rows = randomRows(n, false);
          // Both ways of dropping rows share one model update, because a row list and its mask
          // must keep the same cells.
          if (rng() % 2 == 0) {
            c.keepRows(rows);
          } else {
            std::vector<bool> keep(n, false);
            for (const std::size_t row : rows) keep[row] = true;
            c.keepWhere(keep);
          }
          model = picked(model, rows);
        }
        break;
      case 7: {
        const Rows rows = randomRows(n, true);
        c.appendCells(c, rows);
        // The rows refer to the model as it was before the append, so they are picked before
        // anything is inserted.
        const Model added = picked(model, rows);
        model.insert(model.end(), added.begin(), added.end());
        break;
      }
      case 8:
        // Doubling is limited to columns below 200 values, so this step adds at most 199.
        if (n < 200) {
          c.appendCells(c);
          const Model before = model;
          model.insert(model.end(), before.begin(), before.end());
        }
        break;
      case 9: {
        Model other;
        // Up to 69 values, more than one bitmap word, so the incoming flags can start at any bit
        // position and run across a word boundary.
        for (std::size_t k = rng() % 70; k > 0; --k) other.push_back(randomCell());
        c.appendCells(nullable(other));
        model.insert(model.end(), other.begin(), other.end());
        break;
      }
      case 10: {
        const Rows rows = randomRows(n, true);
        const Attribute copy = c;
        c = copy.gather(rows);
        model = picked(model, rows);
        break;
      }
      default: {
        // A copy changed afterwards leaves the column as it was.
        Attribute copy = c;
        copy.appendNull();
        // Appending, setting NULLs and setting texts each write to the bitmap or the bytes, so a
        // copy that still shared them would make the check of c below fail.
        if (n > 0) copy.setNull({rng() % n});
        if (n > 0) copy.setCells({rng() % n}, "changed");
        break;
      }
    }
    SCOPED_TRACE("after step " + std::to_string(step));
    expectMatches(c, model);
    if (HasFailure()) return;
  }
}

TEST(NullsDeathTest, RowsOutOfRangeAreCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "row checks are assertions";
#else
  Attribute c = nullable({"a", std::nullopt});
  // Two values make 0 and 1 the valid rows, so 2 is just past the end; setNull() checks its row
  // list in the same way.
  EXPECT_DEATH((void)c.isNull(2), "");
  EXPECT_DEATH((void)c.isNull(-1), "");
  EXPECT_DEATH(c.setNull({2}), "");
#endif
}
