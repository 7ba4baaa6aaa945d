#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/Attribute.h"
#include "storage/Relation.h"

namespace {

using Values = std::vector<std::string>;
using Rows = std::vector<std::size_t>;

using namespace std::string_literals;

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
  EXPECT_EQ(none.cells().begin(), none.cells().end());
}

TEST(CellView, IteratorsOutliveTheViewObject) {
  const Attribute c = column({"one", "two", "three"});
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
      expected.insert(expected.begin(), "head");
      EXPECT_EQ(viewed(appended), expected);
    }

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
      byMask.appendCell("after");
      expected.push_back("after");
      EXPECT_EQ(viewed(byMask), expected);
    }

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
    self.appendCells(self);
    EXPECT_EQ(viewed(self), doubled);
  }
}

// Arguments that are views of the column's own cells stay valid while the column grows.
TEST(AttributeBulk, OwnCellsAsArguments) {
  const std::string longValue(5'000, 'x');
  Attribute c = column({"first", longValue});
  for (int round = 0; round < 20; ++round) c.appendCell(c.cells()[1]);
  EXPECT_EQ(c.getSize(), 22);
  EXPECT_EQ(c[21], longValue);

  c.appendCells(c, {1, 0, 1});
  EXPECT_EQ(c.getSize(), 25);
  EXPECT_EQ(c[22], longValue);
  EXPECT_EQ(c[23], "first");

  c.setCells({0, 1}, c.cells()[24]);
  EXPECT_EQ(c[0], longValue);
  EXPECT_EQ(c[1], longValue);
  c.setCells({2}, c.cells()[23]);
  EXPECT_EQ(c[2], "first");
  EXPECT_EQ(c[3], longValue);
}

// A long run of random operations, each checked against the plain vector it mirrors.
TEST(AttributeBulk, RandomOperationsMatchAPlainVectorOfValues) {
  std::mt19937 rng(7);
  const auto randomValue = [&] {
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
  changeCopy([](Attribute& c) { c.setCells({0}, "alpHA"); });
  changeCopy([](Attribute& c) { c.keepRows({1}); });
  changeCopy([](Attribute& c) { c.keepWhere({true, false, true}); });
  changeCopy([](Attribute& c) { c.removeCell(0); });
  changeCopy([](Attribute& c) { c.appendCells(c); });
  changeCopy([](Attribute& c) { c.clearAllValues(); });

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
  source.appendCell("c");
  EXPECT_EQ(viewed(source), Values{"c"});

  Attribute emptied = column({"x"});
  (void)std::move(emptied).getValues();
  emptied.appendCells(taken, {1});
  EXPECT_EQ(viewed(emptied), Values{"b"});
}
