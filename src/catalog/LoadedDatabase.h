// Everything the engine keeps about one loaded file: its pages, its schema, the staging
// database SQLite describes its tables in (what damage its reading met is kept with its pages).
#pragma once

#include <cstdint>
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
  sqlite3* staging = nullptr;
  std::u16string stagingPath;
};

}  // namespace lithorex
