/*
 * Compares two ways of reading an integer cell: integerAt, which works on a column's stored cells,
 * and parseInteger, which takes the text. Chosen edge cases and 200,000 generated texts go into
 * one column, so each is read with neighbours around it.
 */
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Scalars.h"
#include "engine/Types.h"
#include "storage/Attribute.h"

// Cells of numbers are read a word at a time where their bytes allow; every cell must read as
// parseInteger reads it, the last cells of a column (fewer than 8 bytes left) included.
TEST(Scalars, IntegerCellsReadAsTheirText) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(20261225);
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+7",
                                    "00000001",
                                    "99999999",
                                    "-99999999",
                                    "100000000",
                                    "12a",
                                    "1 ",
                                    "-",
                                    "",
                                    "9223372036854775807",
                                    "-9223372036854775808",
                                    "/",
                                    ":",
                                    "1234567",
                                    "-1234567"};
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    switch (rng() % 4) {
      case 0:
        // Spans -100000000 to 99999999, so signs and lengths around eight digits come up often.
        text = std::to_string(static_cast<long long>(rng() % 200000000) - 100000000);
        break;
      case 1:
        for (std::size_t k = 0, n = 1 + rng() % 18; k < n; ++k) {
          // The literal has 17 characters; index 17 is its terminating NUL, so that byte is drawn
          // too. Also, '/' and ':' are the ASCII neighbours of '0' and '9', and 0xb9 is '9' with
          // the high bit set.
          text += "0123456789/:+- a\xb9"[rng() % 18];
        }
        break;
      case 2:
        text = std::to_string(static_cast<long long>(rng()));
        break;
      default:
        text = std::to_string(rng() % 10);
        break;
    }
    texts.push_back(text);
  }
  Attribute column("n", "INTEGER", false);
  for (const std::string& text : texts) column.appendCell(text);
  const auto& cells = column.cells();
  for (std::size_t row = 0; row < texts.size(); ++row) {
    ASSERT_EQ(reldb::detail::integerAt(cells, row), reldb::parseInteger(texts[row]))
        << "'" << texts[row] << "'";
  }
}
