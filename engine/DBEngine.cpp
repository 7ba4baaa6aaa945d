/*
 * Keeps tables in a vector searched front to back: every creation ends in the overload taking a
 * Relation, which appends and counts, and dropTable finds its table through the same lookup that
 * callers use.
 */
#include "engine/DBEngine.h"

#include <algorithm>
#include <utility>

#include "engine/LogFile.h"

DBEngine::DBEngine() = default;

void DBEngine::createTable(std::string name) { createTable(Relation(std::move(name))); }

void DBEngine::createTable(std::string name, std::vector<Attribute> columns) {
  createTable(Relation(std::move(name), std::move(columns)));
}

void DBEngine::createTable(Relation table) {
  relations.push_back(std::move(table));
  ++tableCount;
}

void DBEngine::storeCommands(std::string text) { commands.push_back(std::move(text)); }

bool DBEngine::save() { return detail::writeLinesAtomically("savefile.txt", commands); }

std::vector<Relation> DBEngine::getRelations() const { return relations; }

Relation* DBEngine::getTableFromName(std::string name) {
  // as_const selects the const overload; without it this call would recurse forever.
  return const_cast<Relation*>(std::as_const(*this).getTableFromName(std::move(name)));
}

const Relation* DBEngine::getTableFromName(std::string name) const {
  const auto found = std::find_if(relations.begin(), relations.end(),
                                  [&](const Relation& r) { return r.tableName() == name; });
  return found == relations.end() ? nullptr : &*found;
}

bool DBEngine::dropTable(const std::string& name) {
  const Relation* found = getTableFromName(name);
  if (found == nullptr) return false;
  // The pointer difference is the table's index, 2 for the third table; erasing it lets lookups
  // reach a later table of the same name.
  relations.erase(relations.begin() + (found - relations.data()));
  --tableCount;
  return true;
}
