// Reading a file's schema: the schema table's tree on page 1, each row filed into the catalog,
// and the staging database in which the tables' statements are replayed so SQLite can describe
// their columns.
#pragma once

#include <string>

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"
#include "reader/Record.h"

struct sqlite3;

namespace lithorex {

// Walks page 1's tree and files every schema row into `database.catalog`.
void ReadSchema(LoadedDatabase& database, const WalkHooks& hooks);
// Files one schema row, decoded with RecordOptions::schemaRow, by the words of its SQL (or of its
// last text, when the record ends before its sql field); its texts are moved into the catalog.
void FileSchemaRow(Catalog& catalog, ItemList& items);
// The first statistics table (sqlite_stat1 …) the catalog names, or empty.
std::u16string StatisticsTableName(const Catalog& catalog);

// Makes the staging database at `path` (removed first) and replays the catalog's table
// statements into it, one at a time in one transaction; a table whose statement cannot be run
// (or would read or compute data) gets a stand-in. `tableNames` gets the tables it then holds,
// followed by the virtual tables. False when the database could not be opened.
bool BuildStagingDatabase(LoadedDatabase& database, const std::u16string& path, const WalkHooks& hooks);
// Makes a table whose own statement could not be run in the staging database from the columns
// c1..cN, N the value count of the first record its tree gives (1 when it gives none), so its
// rows can still be read; names SQLite keeps for itself are left out.
void StageStandIn(LoadedDatabase& database, const SchemaRecord& row, const WalkHooks& hooks);
// Appends the first column of every row `query` gives; false when it could not be prepared.
bool ReadNames(sqlite3* db, const std::string& query, StringList& names);

}  // namespace lithorex
