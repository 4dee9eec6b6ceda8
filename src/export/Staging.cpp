// The staging database of each loaded file (its CREATE TABLE statements replayed so SQLite can
// describe the columns), the SQL helpers shared with the output database, and the temporary
// blob folder.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sqlite3.h>
#include <unistd.h>

#include "catalog/SafeSql.h"
#include "catalog/Schema.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "recovery/LostRecords.h"
#include "recovery/OrphanPages.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

constexpr char kTempBlobFolder[] = "TARVENSQLITE";
constexpr char kStagingPrefix[] = "SQLiteDb_";

// The temporary blob folder of this process. Each table's export empties it, so two programs
// exporting at the same time must not share one.
std::u16string TempBlobFolder() { return UserTempFolder() + Utf8ToUtf16(kTempBlobFolder) + u"_" + ToDecimal(::getpid()); }

// Reads a run of digits at `pos` as a process id; 0 when there is none or it is out of range.
pid_t ProcessIdAt(const std::string& name, size_t& pos) {
  const size_t start = pos;
  int64_t value = 0;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pos - start < 10)
    value = value * 10 + (name[pos++] - '0');
  if (pos == start || (pos < name.size() && name[pos] >= '0' && name[pos] <= '9')) return 0;
  return value > 0 && value <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(value) : 0;
}

// The process that made a staging file ("SQLiteDb_<pid>_<n>.db", or its -journal, -wal or
// -shm) or a blob folder ("TARVENSQLITE_<pid>"); 0 for any other name.
pid_t OwnerOf(const std::string& name, bool folder) {
  const std::string prefix = folder ? std::string(kTempBlobFolder) + "_" : kStagingPrefix;
  if (name.rfind(prefix, 0) != 0) return 0;
  size_t pos = prefix.size();
  const pid_t pid = ProcessIdAt(name, pos);
  if (pid == 0) return 0;
  if (folder) return pos == name.size() ? pid : 0;
  if (pos >= name.size() || name[pos] != '_') return 0;
  const size_t serial = ++pos;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
  if (pos == serial) return 0;
  const std::string rest = name.substr(pos);
  for (const char* suffix : {".db", ".db-journal", ".db-wal", ".db-shm"})
    if (rest == suffix) return pid;
  return 0;
}

// Only a process that no longer exists has left its files for good; one that runs, or that
// this user may not signal, keeps them.
bool ProcessEnded(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) == -1 && errno == ESRCH; }

}  // namespace

void QuillonSQLiteParser::RemoveLeftoverStagingFiles(const std::u16string& folder) {
  try {
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    for (std::filesystem::directory_iterator it(PathBytes(folder), error), end; !error && it != end;
         it.increment(error))
      entries.push_back(*it);
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      std::error_code statusError;
      const auto status = entry.symlink_status(statusError);
      if (statusError) continue;
      const bool isFolder = std::filesystem::is_directory(status);
      const pid_t owner = OwnerOf(name, isFolder);
      if (owner == 0 || !ProcessEnded(owner)) continue;
      const std::u16string path = PathFromBytes(entry.path().string());
      if (isFolder) RemoveTree(path);
      else RemoveFile(path);
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

bool QuillonSQLiteParser::runSql(sqlite3* db, const std::string& sql) {
  try {
    return RunOwnSql(db, sql);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

// The output database is only ever used by the export that opened it.
sqlite3* QuillonSQLiteParser::openDatabase(const std::u16string& path) { return OpenOwnDatabase(path, true); }

std::u16string QuillonSQLiteParser::CreateTable(const SchemaRecord& schemaRow, int n) { return GetTableInf(schemaRow, n); }

std::u16string QuillonSQLiteParser::CreateDBOpenFilde() {
  LoadedDatabase& database = Current();
  try {
    // What a process that was killed left behind goes before this process adds its own.
    static std::once_flag leftoversRemoved;
    std::call_once(leftoversRemoved, [] { RemoveLeftoverStagingFiles(UserTempFolder()); });
    // Each loaded file has a staging file of its own in the per-user folder, so several files
    // stay loaded side by side; the serial makes every name of this process new.
    const std::u16string path = UserTempFolder() + Utf8ToUtf16(kStagingPrefix) + ToDecimal(::getpid()) + u"_" +
                                ToDecimal(++stagingSerial_) + u".db";
    BuildStagingDatabase(database, path, Hooks());
    // Orphan leaves no evidence gives to one table are kept in lost-and-found objects, which
    // are listed with the file: they are looked for as it loads.
    FindOrphanPages(database, Hooks());
    FindLostRecords(database, Hooks());
    DropCarvedTablesWithoutRows();
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return database.stagingPath;
}

namespace {

// Whether a table read reports any carved row; the first one ends the read.
class AnyCarvedRow final : public RowSink {
 public:
  bool WantsLiveRows() const override { return false; }
  bool Row(const RecoveredRow& row) override {
    found = found || (row.IsCarved() && row.Reported());
    return !found;
  }
  bool found = false;
};

}  // namespace

void QuillonSQLiteParser::DropCarvedTablesWithoutRows() {
  LoadedDatabase& database = Current();
  StringList carvedOnly = database.droppedTableNames;
  for (const auto& name : database.LostNames()) carvedOnly.push_back(name);
  for (const auto& name : carvedOnly) {
    if (Hooks().Stop()) return;
    // A lost object of orphan leaves holds their live rows.
    if (database.lostOrphanPages.count(name)) continue;
    AnyCarvedRow sink;
    if (!ReadTableInto(name, sink, {}) || sink.found) continue;
    std::erase(database.droppedTableNames, name);
    std::erase_if(database.catalog.droppedTables, [&](const SchemaRecord& row) { return row.name == name; });
    std::erase_if(database.catalog.lostTables, [&](const SchemaRecord& row) { return row.name == name; });
    database.lostPages.erase(name);
  }
  columns_.clear();
  columnNames_.clear();
}

void QuillonSQLiteParser::DeleteTMPDatabase() {
  try {
    Current().CloseStaging();
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void QuillonSQLiteParser::CloseAllStagingDatabases() {
  current_ = &none_;
  opening_.reset();
  databases_.clear();
}

std::u16string QuillonSQLiteParser::GetTempPathW() {
  try {
    const std::u16string folder = TempBlobFolder() + u"/";
    if (!IsFolder(folder)) CreateFolders(folder);
    return folder + GuidCompact(NewGuid());
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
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
