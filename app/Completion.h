#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DBEngine.h"

// What Tab offers for the word being typed at a terminal.
namespace reldb::console {

struct Completion {
  std::size_t wordBytes = 0;            // how much of the text before the cursor is the word
  std::vector<std::string> candidates;  // each would replace the word; sorted, no repeats
};

// The candidates for the word that ends where before ends. before is the line up to the
// cursor; statement is the unfinished statement's text typed on earlier lines (empty at the
// start of a statement) and line the whole current line. A command line (one starting with
// '.' outside a statement) completes command names, file names after .read, .import, .export,
// .output and .once, and table names where a command takes one; a statement completes
// keywords (whatever the case typed), table names, and the column names of the tables the
// statement names.
Completion complete(std::string_view before, std::string_view statement, std::string_view line,
                    const DBEngine& engine);

// The longest text that every candidate begins with.
std::string commonPrefix(const std::vector<std::string>& candidates);

}  // namespace reldb::console
