// Everything the engine keeps about one loaded file: its pages, its schema, the staging
// database SQLite describes its tables in (what damage its reading met is kept with its pages).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog/SchemaRecord.h"
#include "platform/Text.h"
#include "reader/DatabaseFile.h"

struct sqlite3;

namespace lithorex {

struct LoadedDatabase {
  LoadedDatabase() = default;
  // Closes the staging database and removes its file.
  ~LoadedDatabase();
  LoadedDatabase(const LoadedDatabase&) = delete;
  LoadedDatabase& operator=(const LoadedDatabase&) = delete;

  void CloseStaging();

  DatabaseFile file;
  Catalog catalog;
  // The tables offered to the user: those the staging database holds, then the virtual ones.
  StringList tableNames;
  // Dropped tables whose carved statement the staging database took (they are not in
  // `tableNames`).
  StringList droppedTableNames;
  // The freed pages whose records each lost object (`catalog.lostTables`) holds, by its name.
  std::map<std::u16string, std::vector<int64_t>> lostPages;
  StringList LostNames() const {
    StringList names;
    for (const auto& row : catalog.lostTables) names.push_back(row.name);
    return names;
  }
  // A dropped table or lost object: no tree of the file holds its rows, all of them are carved.
  bool CarvedOnly(const std::u16string& name) const {
    return lostPages.count(name) > 0 ||
           std::find(droppedTableNames.begin(), droppedTableNames.end(), name) != droppedTableNames.end();
  }
  // Tables whose own statement was not run, by name: the statement of columns c1..cN (N from
  // the table's first record, in UTF-8) that stands in for it in the staging and output databases.
  std::map<std::u16string, std::string> standInStatements;
  sqlite3* staging = nullptr;
  std::u16string stagingPath;

  // Table leaves no tree reaches any more, found once per file: by the table evidence gives
  // them to, and those no evidence gives to one table (kept in lost-and-found objects).
  bool orphansFound = false;
  std::map<std::u16string, std::vector<int64_t>> orphanLeaves;
  struct UnassignedLeaf {
    int64_t page = 0;
    size_t valueCount = 0;  // the most values a record of the page holds
    int64_t rows = 0;
    // Every record read starts with a stored NULL: the first column is the rowid's alias.
    bool rowidAlias = false;
    StringList fits;  // the damaged tables whose shape it has
  };
  std::vector<UnassignedLeaf> unassignedLeaves;
  // Tables whose root page number points into another table's tree (whose records they do not
  // fit): their rows are the orphan leaves of their shape, and no walk from that root.
  std::set<std::u16string> wrongRoots;
  // By table, the leaves its tree reaches that are another table's: their records fit that
  // table alone. Its walk passes them by; the leaves its pointers stood for are orphans.
  std::map<std::u16string, std::set<int64_t>> foreignLeaves;
  // The lost-and-found objects' orphan leaves (their cells are read as live rows) and rows, by
  // object; and by damaged table, the objects holding rows of its shape and how many.
  std::map<std::u16string, std::vector<int64_t>> lostOrphanPages;
  std::map<std::u16string, int64_t> lostOrphanRows;
  std::set<std::u16string> lostRowidFirst;  // objects whose c1 shows the rowid of a stored NULL
  std::map<std::u16string, std::map<std::u16string, int64_t>> rowsOfShapeWaiting;
  // "300 rows of its shape wait in lost_and_found_2", one clause per object; empty when none.
  std::u16string RowsWaitingNote(const std::u16string& table) const;
  // The file's older page images (DatabaseFile::History, by index) by the table they belonged
  // to, found once per file.
  bool historyAssigned = false;
  std::map<std::u16string, std::vector<size_t>> historyPages;
  // What reading each table met (its latest read), and what the schema walk met.
  std::map<std::u16string, DamageCounters> tableDamage;
  DamageCounters schemaDamage;
  // The schema walk's and every table's latest counts together.
  DamageCounters FileDamage() const;
};

}  // namespace lithorex
