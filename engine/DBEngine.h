#pragma once

#include <string>
#include <vector>

#include "storage/Attribute.h"
#include "storage/Relation.h"

// The database engine: the catalog of tables (in creation order), the command log (in
// arrival order) and the count of tables created. The catalog owns its tables by value.
// Not copyable: one engine lives for the whole run.
class DBEngine {
 public:
  DBEngine();
  DBEngine(const DBEngine&) = delete;
  DBEngine& operator=(const DBEngine&) = delete;

  // Each form appends a new table at the end of the catalog; names are not checked, so a
  // name already taken is stored again after the earlier table.
  void createTable(std::string name);
  void createTable(std::string name, std::vector<Attribute> columns);
  void createTable(Relation table);

  // Appends a statement text, unchanged, to the command log.
  void storeCommands(std::string text);

  // Writes the command log to savefile.txt in the working directory, one text per line,
  // each followed by "\n". The file is replaced atomically: on any failure the previous
  // savefile.txt stays as it was, one line naming the file and the reason goes to standard
  // error, and false is returned. Prints nothing to standard output.
  bool save();

  // A copy of the catalog.
  std::vector<Relation> getRelations() const;
  // The first stored table of that name, or null. The pointer refers to the catalog's own
  // table and is valid until the next table is added.
  Relation* getTableFromName(std::string name);

  // The command log, in arrival order.
  const std::vector<std::string>& commandLog() const noexcept { return commands; }
  int getTableCount() const noexcept { return tableCount; }

 private:
  std::vector<Relation> relations;
  std::vector<std::string> commands;
  int tableCount = 0;
};
