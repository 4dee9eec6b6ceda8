// Everything the engine keeps about one loaded file: its pages, its schema, the staging
// database SQLite describes its tables in (what damage its reading met is kept with its pages).
#pragma once

#include <cstdint>
#include <map>
#include <string>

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
  // Tables whose own statement was not run, by name: the statement of columns c1..cN (N from
  // the table's first record) that stands in for it in the staging and output databases.
  std::map<std::u16string, std::u16string> standInStatements;
  sqlite3* staging = nullptr;
  std::u16string stagingPath;
};

}  // namespace lithorex
