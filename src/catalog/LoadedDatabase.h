// Everything the engine keeps about one loaded file: its pages, its schema, the staging
// database SQLite describes its tables in, and what damage its reading met.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/SchemaRecord.h"
#include "platform/Text.h"
#include "reader/DatabaseFile.h"

struct sqlite3;

namespace lithorex {

// What reading a file's trees met that cost rows.
struct DamageCounters {
  int64_t pagesUnreadable = 0;  // outside the file, short, or not a B-tree page where one was expected
  int64_t cyclesCut = 0;        // a page reached twice in one walk, or a walk deeper than a real tree
  int64_t orphanPagesAdopted = 0;
};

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
  DamageCounters damage;
};

}  // namespace lithorex
