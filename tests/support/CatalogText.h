#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/DBEngine.h"
#include "query/TableFile.h"

namespace testing_support {

// Every table of engine as its table file's text, in the order of the texts, so that two
// catalogs compare as text whatever order their tables were made in.
inline std::string catalogText(const DBEngine& engine) {
  std::vector<std::string> tables;
  for (const Relation& table : engine.tables()) {
    tables.push_back(reldb::query::detail::tableScript(table, {}));
  }
  std::sort(tables.begin(), tables.end());
  std::string text;
  for (const std::string& table : tables) text += table;
  return text;
}

}  // namespace testing_support
