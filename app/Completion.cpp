/*
 * Works out what Tab can offer at the cursor from the typed text, the engine's tables and the file
 * system. complete first decides between a command line and a statement, since the two cut the
 * word differently: at blanks for a command, at any byte that cannot be in a name for a statement.
 * Helpers then append matches to one shared candidate list without regard to order or repeats, and
 * a last step sorts it and drops duplicates. No state is kept between calls.
 */
#include "app/Completion.h"

#include <algorithm>
#include <filesystem>

#include "query/Parser.h"

namespace reldb::console {
namespace {

constexpr std::string_view kCommands[] = {
    ".dump",      ".exit", ".export", ".headers", ".help", ".import", ".maxrows", ".mode",
    ".nullvalue", ".once", ".output", ".quit",    ".read", ".schema", ".tables",  ".timer"};

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte of a name: ASCII letters, digits and '_', and every byte of a character beyond ASCII.
bool isNameByte(char c) {
  // Where char is signed, a byte beyond ASCII is negative: the comparison below would miss it and
  // isalnum must not be given it.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of text, so a text shorter than prefix compares unequal, and an empty
  // prefix matches everything.
  return text.substr(0, prefix.size()) == prefix;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The views returned point into text, which must outlive them.
std::vector<std::string_view> wordsOf(std::string_view text, bool (*inWord)(char)) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < text.size();) {
    if (!inWord(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && inWord(text[i])) ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool notBlank(char c) { return !isBlankByte(c); }

// The entries of the directory part of word whose names go on from its last part; a
// directory's name ends with '/'.
void addFiles(std::string_view word, std::vector<std::string>& out) {
  // The word "src/ma" splits into directory "src/" and base "ma"; the directory is put back before
  // each name because a candidate replaces the whole word.
  const std::size_t slash = word.rfind('/');
  const std::string directory(slash == std::string_view::npos ? "" : word.substr(0, slash + 1));
  const std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
  std::error_code error;
  // With an error code, a directory that cannot be opened gives no candidates instead of throwing.
  for (std::filesystem::directory_iterator entries(directory.empty() ? "." : directory, error), end;
       !error && entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    // Names starting with '.' are offered only once some of the name has been typed.
    if (!startsWith(name, base) || (base.empty() && startsWith(name, "."))) continue;
    std::error_code kind;
    out.push_back(directory + name + (entries->is_directory(kind) ? "/" : ""));
  }
}

void addTables(std::string_view word, const DBEngine& engine, std::vector<std::string>& out) {
  for (const Relation& table : engine.tables()) {
    if (startsWith(table.getTableName(), word)) out.push_back(table.getTableName());
  }
}

}  // namespace

std::string commonPrefix(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return {};
  std::string prefix = candidates.front();
  // The prefix can only shrink: ".output" and then ".once" leave ".o".
  for (const std::string& candidate : candidates) {
    std::size_t n = 0;
    while (n < prefix.size() && n < candidate.size() && prefix[n] == candidate[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

Completion complete(std::string_view before, std::string_view statement, std::string_view line,
                    const DBEngine& engine) {
  Completion result;
  std::size_t lead = 0;
  while (lead < before.size() && isBlankByte(before[lead])) ++lead;
  // Inside an unfinished statement a leading '.' does not make the line a command.
  const bool command = statement.find_first_not_of(" \t\r\n") == std::string_view::npos &&
                       lead < before.size() && before[lead] == '.';
  if (command) {
    std::size_t start = before.size();
    while (start > 0 && !isBlankByte(before[start - 1])) --start;
    const std::string_view word = before.substr(start);
    result.wordBytes = word.size();
    // Only the words before the one being typed, so that their number is its index.
    const std::vector<std::string_view> words = wordsOf(before.substr(0, start), notBlank);
    if (words.empty()) {
      for (const std::string_view name : kCommands) {
        if (startsWith(name, word)) result.candidates.emplace_back(name);
      }
    } else {
      const std::string_view name = words.front();
      const std::size_t index = words.size();  // of the word being typed, the command being 0
      // An option moves the file along by one: in ".import --text a.csv t" the file is word 2 and
      // the table word 3.
      const std::size_t file =
          name == ".import" && words.size() > 1 && words[1] == "--text" ? 2 : 1;
      if ((index == 1 && (name == ".read" || name == ".output" || name == ".once")) ||
          (name == ".import" && index == file) || (name == ".export" && index == 2)) {
        addFiles(word, result.candidates);
      } else if ((index == 1 && (name == ".schema" || name == ".dump" || name == ".export")) ||
                 (name == ".import" && index == file + 1)) {
        addTables(word, engine, result.candidates);
      }
    }
  } else {
    // In "t.na" the word is just "na", as '.' is no name byte.
    std::size_t start = before.size();
    while (start > 0 && isNameByte(before[start - 1])) --start;
    const std::string_view word = before.substr(start);
    result.wordBytes = word.size();
    for (const std::string_view keyword : query::keywords()) {
      if (startsWithIgnoringCase(keyword, word)) result.candidates.emplace_back(keyword);
    }
    addTables(word, engine, result.candidates);
    // The columns of the tables named anywhere in the statement, this line included.
    std::vector<std::string_view> named = wordsOf(statement, isNameByte);
    // The whole line counts, so a table named after the cursor still gives its columns.
    for (const std::string_view other : wordsOf(line, isNameByte)) named.push_back(other);
    for (const Relation& table : engine.tables()) {
      if (std::find(named.begin(), named.end(), table.getTableName()) == named.end()) continue;
      for (const Attribute& column : table.columns()) {
        if (startsWith(column.getName(), word)) result.candidates.push_back(column.getName());
      }
    }
  }
  std::sort(result.candidates.begin(), result.candidates.end());
  // unique drops only neighbouring repeats, hence the sort first; two named tables may share a
  // column name.
  result.candidates.erase(std::unique(result.candidates.begin(), result.candidates.end()),
                          result.candidates.end());
  return result;
}

}  // namespace reldb::console
