#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "query/Session.h"
#include "storage/Relation.h"

// Table files: t.db holds a script of the query language that recreates table t. Line 1 is
// its CREATE TABLE statement (with NOT NULL where a type has it), then one
// INSERT INTO t VALUES FROM ( "v" , ... ) ; line per row with every value quoted and NULL as
// the bare word NULL, and last the line "-- N rows" ("-- 1 row"), by which a file cut short is
// found out. The CREATE line's names are read without the keyword rule, so a name that became
// a keyword after the file was written still opens, and such a table can be saved again.
// Errors are thrown as detail::Failure at the given place.
namespace reldb::query::detail {

// Appends value to text as a quoted literal that reads back as the same bytes.
void appendQuoted(std::string& text, std::string_view value);

// dataDirectory/name.db; fails at where unless name is a name (letters, digits and _, not
// starting with a digit) or a keyword, so that the file stays inside the directory.
std::filesystem::path tableFilePath(const std::filesystem::path& dataDirectory,
                                    const std::string& name, Location where);

// The file's text for table; fails at where when the table cannot be written as a script
// (no columns, a column or table name that is neither a name nor a keyword, a type that is
// not a type) or would not open again (a value its type refuses, a NULL in a NOT NULL or key
// column, a repeated key).
std::string tableScript(const Relation& table, Location where);

// The table named name that script recreates; fails at where with a message that names the
// file (label) and the line when script is not such a file: cut short, edited, of another
// table, or with a value (NULL included) that its column refuses. Its number columns keep
// their words (keepingNumbers).
Relation readTableScript(std::string_view script, const std::string& name, const std::string& label,
                         Location where);

// Reads the file at path into text; gives the system's reason when it cannot.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::string& text);

// The table named name in the table file at path, as readTableScript reads it; fails at where,
// naming the file, the table and the system's reason, when the file cannot be read.
Relation readTableFile(const std::filesystem::path& path, const std::string& name, Location where);

}  // namespace reldb::query::detail
