/*
 * Checks that a column which stores its cells as text can also hold each as a 64-bit word, with
 * the two agreeing. The tests start from opposite ends: column() builds a column from texts and
 * keepNumbers adds the words, while ofNumbers supplies words and the texts are read back.
 * expectInStep compares the two forms row by row through a codec, and texts() flattens a column
 * for whole comparisons. The last test reads one column from several threads at once.
 */
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Types.h"
#include "storage/Attribute.h"

namespace {

using reldb::NumberCodec;

// A null pointer in values becomes a NULL cell. The column has no words until keepNumbers is
// called on it.
Attribute column(const char* type, const std::vector<const char*>& values) {
  Attribute made("c", type, false);
  for (const char* value : values) {
    if (value) {
      made.appendCell(value);
    } else {
      made.appendNull();
    }
  }
  return made;
}

// Fails unless column keeps codec's words and each is what its text reads as (0 at a NULL).
void expectInStep(const Attribute& column, const NumberCodec& codec, const std::string& step) {
  // A failed ASSERT leaves only this helper, so the caller still goes on to its later steps.
  const std::uint64_t* words = column.numbers(codec);
  ASSERT_NE(words, nullptr) << step;
  const reldb::CellView cells = column.cells();
  ASSERT_EQ(cells.size(), static_cast<std::size_t>(column.getSize())) << step;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::uint64_t read = 0;
    if (!cells.isNull(i)) {
      ASSERT_TRUE(codec.read(cells[i], read)) << step << " row " << i;
    }
    // Words are compared as raw bits, so for REAL a 0.0 and a -0.0 would count as different.
    EXPECT_EQ(words[i], read) << step << " row " << i << " '" << cells[i] << "'";
  }
}

// The runner handed to assembled: it calls body for 0 to count - 1 on the calling thread.
void inOrder(std::size_t count, const std::function<void(std::size_t)>& body) {
  for (std::size_t i = 0; i < count; ++i) body(i);
}

// A NULL shows as NULL, so a cell holding that very text would look the same.
std::vector<std::string> texts(const Attribute& column) {
  std::vector<std::string> out;
  const reldb::CellView cells = column.cells();
  for (std::size_t i = 0; i < cells.size(); ++i)
    out.push_back(cells.isNull(i) ? "NULL" : std::string(cells[i]));
  return out;
}

}  // namespace

TEST(NumberWords, EveryChangeKeepsTheWordsInStepWithTheTexts) {
  struct Step {
    const char* name;
    std::function<void(Attribute&)> change;
  };
  // The steps run in this order on one column, each on what the last one left, so row numbers
  // depend on the earlier steps. For example, setCells over a NULL finds row 1 NULL only because
  // setNull has just cleared it.
  const std::vector<Step> steps = {
      {"appendCell", [](Attribute& c) { c.appendCell("42"); }},
      {"appendNull", [](Attribute& c) { c.appendNull(); }},
      {"appendCells of itself", [](Attribute& c) { c.appendCells(c); }},
      {"appendCells of a text-only column",
       [](Attribute& c) {
         // The added column is INTEGER and has no words even when c is REAL and keeps its own.
         c.appendCells(column("INTEGER", {"7", nullptr}));
       }},
      {"appendCells of rows of itself",
       [](Attribute& c) {
         c.appendCells(c, {3, 0, 0, 1});
       }},
      {"removeCell", [](Attribute& c) { c.removeCell(1); }},
      {"keepWhere",
       [](Attribute& c) {
         std::vector<bool> keep(static_cast<std::size_t>(c.getSize()));
         // Of the 17 rows here, 1, 4, 7, 10, 13 and 16 go and 11 stay, enough for keepRows to ask
         // for row 5.
         for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = i % 3 != 1;
         c.keepWhere(keep);
       }},
      {"keepRows",
       [](Attribute& c) {
         c.keepRows({0, 2, 3, 5});
       }},
      {"setCells",
       [](Attribute& c) {
         c.setCells({0, 2}, "-9");
       }},
      {"setNull",
       [](Attribute& c) {
         // Row 1 is listed twice to cover a repeated row number.
         c.setNull({1, 1, 3});
       }},
      {"setCells over a NULL", [](Attribute& c) { c.setCells({1}, "5"); }},
      {"gather",
       [](Attribute& c) {
         c = c.gather({3, 3, 0, 2, 1});
       }},
      {"assembled of itself",
       [](Attribute& c) {
         const Attribute whole = c;
         const std::size_t n = static_cast<std::size_t>(whole.getSize());
         const std::vector<std::size_t> rows = {n - 1, 0, n - 1};
         // With n = 5 and cells NULL, NULL, -9, -9, 5, the first piece gives rows 1 to 4 and the
         // second rows 4, 0, 4: NULL, -9, -9, 5, 5, NULL, 5. The pieces point at whole, a copy,
         // because c is being assigned.
         c = whole.assembled({{&whole, nullptr, 1, n}, {&whole, rows.data(), 0, 3}}, inOrder);
       }},
      {"assembled with a text-only column",
       [](Attribute& c) {
         const Attribute whole = c;
         const Attribute texts = column("INTEGER", {"8", nullptr});
         const std::size_t n = static_cast<std::size_t>(whole.getSize());
         c = whole.assembled({{&texts, nullptr, 0, 2}, {&whole, nullptr, 0, n}}, inOrder);
       }},
      {"copy", [](Attribute& c) { c = Attribute(c); }},
      {"clearAllValues then appendCell",
       [](Attribute& c) {
         // An emptied column must go on keeping words, since the check after this step requires
         // them.
         c.clearAllValues();
         c.appendCell("1");
       }},
  };
  for (const auto& [type, codec] :
       {std::pair<const char*, const NumberCodec*>{"INTEGER", &reldb::integerCodec()},
        {"REAL", &reldb::realCodec()}}) {
    Attribute numbers = column(type, {"1", nullptr, "-3", "12"});
    ASSERT_TRUE(numbers.keepNumbers(*codec));
    expectInStep(numbers, *codec, std::string(type) + " at first");
    for (const Step& step : steps) {
      step.change(numbers);
      expectInStep(numbers, *codec, std::string(type) + " after " + step.name);
    }
  }
}

TEST(NumberWords, ATextThatDoesNotReadLeavesOnlyTheTexts) {
  Attribute mixed = column("INTEGER", {"1", "one"});
  EXPECT_FALSE(mixed.keepNumbers(reldb::integerCodec()));
  EXPECT_EQ(mixed.numbers(reldb::integerCodec()), nullptr);

  Attribute numbers = column("INTEGER", {"1", "2"});
  ASSERT_TRUE(numbers.keepNumbers(reldb::integerCodec()));
  // Words kept for one codec are not given out for another; the INTEGER words themselves are still
  // there until the next append.
  EXPECT_EQ(numbers.numbers(reldb::realCodec()), nullptr);
  numbers.appendCell("three");
  EXPECT_FALSE(numbers.keepsNumbers());
  EXPECT_EQ(texts(numbers), (std::vector<std::string>{"1", "2", "three"}));
  numbers.setCells({0}, "x");  // and no words come back by themselves
  EXPECT_FALSE(numbers.keepsNumbers());
}

TEST(NumberWords, AColumnMadeFromWordsWritesItsTextsWhenFirstRead) {
  const std::vector<double> reals = {2.5, -0.0, 1e300, 0.1};
  std::vector<std::uint64_t> words;
  // A REAL word is the bit pattern of the double, not its value converted to an integer.
  for (const double value : reals) words.push_back(std::bit_cast<std::uint64_t>(value));
  words.push_back(0);
  const Attribute made =
      Attribute::ofNumbers("r", "REAL", false, reldb::realCodec(), words, {0, 0, 0, 0, 1});
  EXPECT_EQ(made.getSize(), 5);
  EXPECT_TRUE(made.isNull(4));
  EXPECT_EQ(made.nullCount(), 1u);
  // Both are taken before any text of made is read, so they must give correct texts from a column
  // that has only had its words supplied.
  const Attribute picked = made.gather({4, 0, 0});
  const Attribute copied = made;
  EXPECT_EQ(texts(made), (std::vector<std::string>{"2.5", "0.0", "1e+300", "0.1", "NULL"}));
  EXPECT_EQ(texts(picked), (std::vector<std::string>{"NULL", "2.5", "2.5"}));
  EXPECT_EQ(texts(copied), texts(made));
  EXPECT_EQ(made[0], "2.5");

  // The word for -7 is its two's complement bits, and the empty last list means no row is NULL.
  Attribute changed = Attribute::ofNumbers("i", "INTEGER", false, reldb::integerCodec(),
                                           {static_cast<std::uint64_t>(-7), 8}, {});
  changed.appendCell("9");
  changed.removeCell(0);
  EXPECT_EQ(texts(changed), (std::vector<std::string>{"8", "9"}));
  expectInStep(changed, reldb::integerCodec(), "after changes");
}

TEST(NumberWords, ReadersOnManyThreadsSeeTheSameTexts) {
  constexpr std::size_t kCount = 20000;
  std::vector<std::uint64_t> words(kCount);
  for (std::size_t i = 0; i < kCount; ++i) words[i] = i * 7919;
  const Attribute made =
      Attribute::ofNumbers("i", "INTEGER", false, reldb::integerCodec(), words, {});
  // Each thread counts in its own slot, so no lock is needed, and the slots are read only after
  // every join.
  std::vector<std::size_t> wrong(8, 0);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    readers.emplace_back([&, t] {
      // Nothing has read made's texts before the threads start, so their first reads can overlap.
      const reldb::CellView cells = made.cells();
      for (std::size_t i = 0; i < kCount; ++i) {
        if (cells[i] != std::to_string(i * 7919)) ++wrong[t];
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<std::size_t>(8, 0));
}
