// The staging database of each loaded file (its CREATE TABLE statements replayed so SQLite can
// describe the columns), the SQL helpers shared with the output database, and the temporary
// blob folder.
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

#include "catalog/SafeSql.h"
#include "catalog/Schema.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

constexpr char16_t kTempBlobFolder[] = u"TARVENSQLITE";

// The temporary blob folder of this process. Each table's export empties it, so two programs
// exporting at the same time must not share one.
std::u16string TempBlobFolder() { return UserTempFolder() + kTempBlobFolder + u"_" + ToDecimal(::getpid()); }

}  // namespace

bool QuillonSQLiteParser::runSql(sqlite3* db, const std::string& sql) {
  try {
    return RunOwnSql(db, sql);
  } catch (const std::exception& e) {
    QSP_REPORT("runSql", e);
    return false;
  }
}

sqlite3* QuillonSQLiteParser::openDatabase(const std::u16string& path) { return OpenOwnDatabase(path); }

std::u16string QuillonSQLiteParser::CreateTable(const SchemaRecord& schemaRow, int n) { return GetTableInf(schemaRow, n); }

std::u16string QuillonSQLiteParser::CreateDBOpenFilde() {
  LoadedDatabase& database = Current();
  try {
    // Each loaded file has a staging file of its own in the per-user folder, so several files
    // stay loaded side by side; the serial makes every name of this process new.
    const std::u16string path = UserTempFolder() + u"SQLiteDb_" + ToDecimal(::getpid()) + u"_" +
                                ToDecimal(++stagingSerial_) + u".db";
    BuildStagingDatabase(database, path, Hooks());
  } catch (const std::exception& e) {
    QSP_REPORT("CreateDBOpenFilde", e);
  }
  return database.stagingPath;
}

void QuillonSQLiteParser::DeleteTMPDatabase() {
  try {
    Current().CloseStaging();
  } catch (const std::exception& e) {
    QSP_REPORT("DeleteTMPDatabase", e);
  }
}

void QuillonSQLiteParser::CloseAllStagingDatabases() {
  current_ = &none_;
  opening_.reset();
  databases.clear();
}

std::u16string QuillonSQLiteParser::GetTempPathW() {
  try {
    const std::u16string folder = TempBlobFolder() + u"/";
    if (!IsFolder(folder)) CreateFolders(folder);
    return folder + GuidCompact(NewGuid());
  } catch (const std::exception& e) {
    QSP_REPORT("GetTempPathW", e);
    return {};
  }
}

void QuillonSQLiteParser::RemoveTempFolder() { RemoveFolderTree(TempBlobFolder()); }

void QuillonSQLiteParser::RemoveFolderTree(const std::u16string& path) {
  try {
    RemoveTree(path);
  } catch (const std::exception&) {
    // Failures are ignored: what cannot be removed now is removed at the next call.
  }
}

}  // namespace lithorex
