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

  // Removes the first stored table of that name; false when there is none. Pointers to
  // stored tables are invalidated. The table count falls with it, so that it stays the number
  // of tables in the catalog.
  bool dropTable(const std::string& name);

  // A copy of the catalog.
  std::vector<Relation> getRelations() const;
  // Read-only view of the catalog, in creation order, valid until the catalog changes.
  const std::vector<Relation>& tables() const noexcept { return relations; }
  // The first stored table of that name, or null. The pointer refers to the catalog's own
  // table and is valid until the next table is added.
  Relation* getTableFromName(std::string name);
  const Relation* getTableFromName(std::string name) const;

  // The relational operators. None of them reads or changes the catalog or the command log.
  // Tables passed by value belong to the operator, which moves their data into its result:
  // a caller that hands over a table with std::move pays no deep copy for it.

  // The rows of table whose first column named attributeName equals value, as equality()
  // (engine/Condition.h) gives them; the result is named "TEMP".
  Relation selection(std::string attributeName, std::string value, Relation table) const;
  // A table named after table with " Projection" appended, holding for each requested name,
  // in request order, every column of that name in table order. Names no column bears add
  // nothing; rows are kept as they are, repeated rows included.
  Relation projection(std::vector<std::string> names, Relation table) const;
  // Gives column i of table the name newNames[i], by position, so that exchanging two names
  // exchanges them. oldNames must be table's column names, in order. Lists of different lengths
  // print "FAILURE TO RENAME: number of attributes do not match.\n"; other old names print "FAILURE
  // TO RENAME: the attributes to be renamed do not exist in the relation.\n". After a message the
  // table is unchanged.
  void rename(Relation& table, std::vector<std::string> oldNames,
              std::vector<std::string> newNames) const;
  // Every row of first (repeated rows included), then each row of second that the result
  // does not hold yet, in second's order; named and typed as first. Tables whose column
  // names differ print
  // "Failure to union: the relations are not union-compatible.\nreturning the first relation.\n"
  // and give first as passed. Cells that a shorter column lacks read as the empty text; new
  // rows go at the end of every column.
  // Cost: linear in the cells of both tables, with one hash index of the rows.
  Relation setUnion(Relation first, Relation second) const;
  // A table called name with the columns of first and then those of second, each with the
  // values it holds. Rows are not paired; columns of different lengths stay so.
  Relation product(std::string name, Relation first, Relation second) const;

  // The command log, in arrival order.
  const std::vector<std::string>& commandLog() const noexcept { return commands; }
  int getTableCount() const noexcept { return tableCount; }

 private:
  std::vector<Relation> relations;
  std::vector<std::string> commands;
  int tableCount = 0;
};
