// The staging database of each loaded file (its CREATE TABLE statements replayed so SQLite can
// describe the columns), the SQL helpers shared with the output database, and the temporary
// blob folder.
#include <cstdio>
#include <sqlite3.h>
#include <unistd.h>

#include "export/SafeSql.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

constexpr char16_t kTempBlobFolder[] = u"TARVENSQLITE";

// The temporary blob folder of this process. Each table's export empties it, so two programs
// exporting at the same time must not share one.
std::u16string TempBlobFolder() { return UserTempFolder() + kTempBlobFolder + u"_" + ToDecimal(::getpid()); }
constexpr char kTableNamesQuery[] = "SELECT name FROM sqlite_master WHERE type = 'table'";

}  // namespace

bool QuillonSQLiteParser::runSql(sqlite3* db, const std::string& sql) {
  try {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
    const std::string text = error ? error : (db ? sqlite3_errmsg(db) : "no database");
    std::fprintf(stderr, "SQL error: %s\n", text.c_str());
    WriteDeepLog("QuillonSQLiteParser::runSql", __LINE__, "QuillonSQLiteParser", u"SQL error: " + Utf8ToUtf16(text));
    sqlite3_free(error);
    return false;
  } catch (const std::exception& e) {
    QSP_REPORT("runSql", e);
    return false;
  }
}

sqlite3* QuillonSQLiteParser::openDatabase(const std::u16string& path) {
  const std::string narrow = Utf16ToUtf8(path);
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: a path made from a file's name must never be read as a URI.
  if (sqlite3_open_v2(narrow.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
    HardenConnection(db);
    return db;
  }
  const std::string error = db ? sqlite3_errmsg(db) : "out of memory";
  std::fprintf(stderr, "%s: can't open %s (%s)\n", narrow.c_str(), narrow.c_str(), error.c_str());
  WriteDeepLog("QuillonSQLiteParser::openDatabase", __LINE__, "QuillonSQLiteParser",
               u"can't open " + path + u" (" + Utf8ToUtf16(error) + u")");
  sqlite3_close(db);
  ShowNotice(u"Can not open the database " + path);
  return nullptr;
}

std::u16string QuillonSQLiteParser::CreateTable(const SchemaRecord& schemaRow, int n) { return GetTableInf(schemaRow, n); }

std::u16string QuillonSQLiteParser::CreateDBOpenFilde() {
  LoadedDatabase& database = Current();
  try {
    // Each loaded file has a staging file of its own in the per-user folder, so several files
    // stay loaded side by side; the serial makes every name of this process new.
    database.CloseStaging();
    database.stagingPath = UserTempFolder() + u"SQLiteDb_" + ToDecimal(::getpid()) + u"_" +
                           ToDecimal(++stagingSerial_) + u".db";
    database.tableNames.clear();
    if (PathExists(database.stagingPath)) RemoveFile(database.stagingPath);
    sqlite3* db = openDatabase(database.stagingPath);
    if (!db) return database.stagingPath;
    database.staging = db;

    for (const auto& row : database.catalog.tables) {
      StopRequested();  // keeps the window responsive; a stop does not cut the build short
      const std::string sql = Utf16ToUtf8(WithKnownCollations(row.sql));
      std::string error;
      if (!RunUntrustedStatement(db, sql, StatementKind::Table, error)) {
        std::fprintf(stderr, "SQL error: %s\n", error.c_str());
        WriteDeepLog("QuillonSQLiteParser::CreateDBOpenFilde", __LINE__, "QuillonSQLiteParser",
                     u"Skipped schema statement (" + Utf8ToUtf16(error) + u"): " + Utf8ToUtf16(sql));
      }
    }
    if (!TableName().empty()) runSql(db, "ANALYZE");
    GetTableNameSql(db, kTableNamesQuery);
    // Virtual tables are not replayed (their modules may be missing, and their shadow tables
    // are replayed as the tables they are); they are listed after the staging database's.
    for (const auto& row : database.catalog.virtualTables) database.tableNames.push_back(row.name);
    return database.stagingPath;
  } catch (const std::exception& e) {
    QSP_REPORT("CreateDBOpenFilde", e);
    return database.stagingPath;
  }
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
