#pragma once

#include <optional>
#include <string>
#include <vector>

namespace detail {

// Replaces the file at path with the given lines, each followed by "\n", atomically: the
// lines go to a temporary file in the same directory, which is flushed, synced, closed and
// then renamed over path. On any failure the temporary file is removed, path is left as it
// was, one line naming path and the system's reason goes to standard error, and false is
// returned.
bool writeLinesAtomically(const std::string& path, const std::vector<std::string>& lines);

// Replaces the file at path with data, atomically, the same way. Prints nothing: on failure
// gives the reason ("rename failed: Is a directory"), and path is left as it was.
std::optional<std::string> writeFileAtomically(const std::string& path, const std::string& data);

}  // namespace detail
