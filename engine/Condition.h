#pragma once

#include <string>

#include "storage/Relation.h"

// Selection by equality: a table named "TEMP" with every column of table (names, types, key
// flags, in order) holding exactly the rows whose value in the first column named
// attributeName equals value byte for byte, in the table's order.
//
// The table is taken by value and consumed: the matching cells are moved into the result.
// A name that no column bears prints the lookup's message "Failure to return: the requested
// attribute does not exist." and gives the columns without rows. A cell that a shorter
// column lacks reads as the empty text.
Relation equality(std::string attributeName, std::string value, Relation table);
