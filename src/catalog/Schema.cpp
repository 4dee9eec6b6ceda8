// The schema walk, the filing of schema rows and the staging database.
#include "catalog/Schema.h"

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

#include "catalog/SafeSql.h"
#include "platform/DeepLog.h"
#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

constexpr char kTableNamesQuery[] = "SELECT name FROM sqlite_master WHERE type = 'table'";

// Every cell of a schema leaf is decoded as a schema row, whether or not it fits before the
// next cell: a damaged page still names what it can.
class SchemaVisitor final : public BTreeVisitor {
 public:
  SchemaVisitor(LoadedDatabase& database, const WalkHooks& hooks) : database_(database), hooks_(hooks) {}

  bool StopRequested() override { return hooks_.Stop(); }
  void PageRead(int64_t page, uint8_t type, int depth) override {
    if (hooks_.pageRead) hooks_.pageRead(page, type, depth);
  }
  bool Leaf(const ByteView& page, size_t h, int64_t, int cellCount) override {
    const uint8_t type = page.U8Or(h + format::kPageType);
    const size_t pointers =
        h + (type == format::kInteriorIndexPage ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
    RecordDecoder decoder(database_.file);
    RecordOptions options;
    options.schemaRow = true;
    for (int i = 0; i < cellCount; ++i) {
      if (hooks_.Stop()) return false;
      const uint16_t offset = page.U16Or(pointers + format::kCellPointerSize * i);
      if (offset > database_.file.pageSize) continue;
      try {
        const CellFront cell = decoder.ReadCellFront(type, page, offset);
        if (!cell.readable) continue;
        ItemList items;
        decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, options, items);
        FileSchemaRow(database_.catalog, items);
      } catch (const std::exception& e) {
        LOG_FAILURE(e);
      }
    }
    return true;
  }

 private:
  LoadedDatabase& database_;
  const WalkHooks& hooks_;
};

// Counts the values of the first record a table's tree gives.
class FirstRecordVisitor final : public BTreeVisitor {
 public:
  FirstRecordVisitor(DatabaseFile& file, const WalkHooks& hooks) : file_(file), hooks_(hooks) {}

  bool StopRequested() override { return hooks_.Stop(); }
  bool Leaf(const ByteView& page, size_t h, int64_t, int cellCount) override {
    const uint8_t type = page.U8Or(h + format::kPageType);
    const size_t pointers =
        h + (type == format::kInteriorIndexPage ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
    RecordDecoder decoder(file_);
    for (int i = 0; i < cellCount; ++i) {
      const uint16_t offset = page.U16Or(pointers + format::kCellPointerSize * i);
      if (offset > file_.pageSize) continue;
      const CellFront cell = decoder.ReadCellFront(type, page, offset);
      if (!cell.readable) continue;
      ItemList items;
      decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, RecordOptions(), items);
      if (items.empty()) continue;
      valueCount = items.size();
      return false;
    }
    return true;
  }

  size_t valueCount = 0;

 private:
  DatabaseFile& file_;
  const WalkHooks& hooks_;
};

// A name from the file as an SQL identifier that can only ever name itself.
std::u16string QuotedName(const std::u16string& name) { return u"\"" + ReplaceAll(name, u"\"", u"\"\"") + u"\""; }

}  // namespace

void StageStandIn(LoadedDatabase& database, const SchemaRecord& row, const WalkHooks& hooks) {
  // Names SQLite keeps for itself cannot be made; the library makes those tables when needed.
  if (ToLowerAscii(row.name).rfind(u"sqlite_", 0) == 0 || database.standInStatements.count(row.name)) return;
  size_t columns = 1;
  try {
    FirstRecordVisitor visitor(database.file, hooks);
    std::vector<uint8_t> buffer(static_cast<size_t>(database.file.pageSize));
    WalkBounds bounds;
    if (row.RootPage() > 0) BTreeWalker(database.file, visitor).page_usage_btree(buffer, row.RootPage(), bounds);
    columns = std::max<size_t>(visitor.valueCount, 1);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  std::u16string list;
  for (size_t k = 1; k <= columns; ++k) list += (k > 1 ? u", " : u"") + QuotedName(u"c" + ToDecimal(static_cast<int64_t>(k)));
  const std::u16string statement = u"CREATE TABLE " + QuotedName(row.name) + u"(" + list + u")";
  std::string error;
  std::string utf8 = Utf16ToUtf8(statement);
  if (!RunUntrustedStatement(database.staging, utf8, StatementKind::Table, error)) {
    WriteDeepLog("QuillonSQLiteParser::CreateDBOpenFilde", __LINE__, "QuillonSQLiteParser",
                 u"Table " + row.name + u" has no usable statement and no stand-in could be made (" +
                     Utf8ToUtf16(error) + u")");
    return;
  }
  database.standInStatements[row.name] = std::move(utf8);
  WriteDeepLog("QuillonSQLiteParser::CreateDBOpenFilde", __LINE__, "QuillonSQLiteParser",
               u"Table " + row.name + u" was not made from its own statement; it is read with the columns c1..c" +
                   ToDecimal(static_cast<int64_t>(columns)) + u" of its first record");
}

void ReadSchema(LoadedDatabase& database, const WalkHooks& hooks) {
  SchemaVisitor visitor(database, hooks);
  std::vector<uint8_t> buffer(static_cast<size_t>(database.file.pageSize));
  WalkBounds bounds;
  BTreeWalker(database.file, visitor).page_usage_btree(buffer, 1, bounds);
}

void FileSchemaRow(Catalog& catalog, ItemList& items) {
  // The statement is what SQLite runs to make the object, so its first words decide the kind.
  // A record cut before its sql field still names its statement as its last text. Statements
  // can be long: they are looked at where they are, then moved into the row. A schema row's
  // texts come as stored (RecordOptions::schemaRow): a name is every byte its field holds, while
  // the statement loses the white space around it, which SQLite never writes there. Its other
  // values are taken as their text.
  ITEM* statement = nullptr;
  if (items.size() > 4) {
    if (items[4].valueClass == ValueClass::Text) statement = &items[4];
  } else {
    for (auto item = items.rbegin(); item != items.rend() && !statement; ++item)
      if (item->valueClass == ValueClass::Text) statement = &*item;
  }
  if (items.size() > 4 && statement) TrimInPlace(statement->bytes);  // a name is never trimmed
  const std::string_view sql = statement ? std::string_view(statement->bytes) : "";
  SchemaKind kind = KindOfStatement(sql);
  // Without a statement of a known kind the type field decides; an index, view or trigger with
  // no statement at all (the automatic indexes) has nothing to show, while a table still has
  // its rows.
  if (kind == SchemaKind::None && !items.empty()) {
    kind = KindOfType(Utf8ToUtf16(ValueText(items[0])));
    if (kind != SchemaKind::Table && sql.empty()) kind = SchemaKind::None;
  }
  SchemaRecord row;
  std::u16string* const fields[] = {&row.type, &row.name, &row.tableName, &row.rootPage};
  for (size_t k = 0; k < items.size() && k < std::size(fields); ++k)
    *fields[k] = Utf8ToUtf16(ValueText(items[k]));
  if (items.size() > 4) row.sql = items[4].valueClass == ValueClass::Text ? std::move(items[4].bytes) : ValueText(items[4]);
  switch (kind) {
    case SchemaKind::Table: catalog.tables.push_back(std::move(row)); break;
    case SchemaKind::VirtualTable: catalog.virtualTables.push_back(std::move(row)); break;
    case SchemaKind::Index: catalog.indexes.push_back(std::move(row)); break;
    case SchemaKind::View: catalog.views.push_back(std::move(row)); break;
    case SchemaKind::Trigger: catalog.triggers.push_back(std::move(row)); break;
    case SchemaKind::None: break;
  }
}

std::u16string StatisticsTableName(const Catalog& catalog) {
  for (const auto& row : catalog.tables)
    if (Contains(row.tableName, u"sqlite_stat")) return row.tableName;
  return {};
}

bool BuildStagingDatabase(LoadedDatabase& database, const std::u16string& path, const WalkHooks& hooks) {
  database.CloseStaging();
  database.stagingPath = path;
  database.tableNames.clear();
  database.standInStatements.clear();
  if (PathExists(path)) RemoveFile(path);
  sqlite3* db = OpenOwnDatabase(path);
  if (!db) return false;
  database.staging = db;

  // One transaction for the whole file: a commit per statement costs a disk sync each.
  const bool transaction = RunOwnSql(db, "BEGIN");
  const StatementLimits limits{[&hooks] { return hooks.Stop(); }};
  StringList computing;
  for (const auto& row : database.catalog.tables) {
    hooks.Stop();  // keeps the window responsive; a stop does not cut the build short
    const std::string sql = StagingStatement(row.sql);
    std::string error;
    StatementRefusal refusal = StatementRefusal::None;
    if (RunUntrustedStatement(db, sql, StatementKind::Table, error, limits, &refusal)) continue;
    std::fprintf(stderr, "SQL error: %s\n", error.c_str());
    WriteDeepLog("QuillonSQLiteParser::CreateDBOpenFilde", __LINE__, "QuillonSQLiteParser",
                 u"Skipped schema statement (" + Utf8ToUtf16(error) + u"): " + Utf8ToUtf16(sql));
    // A query that names a missing table is rejected before it is seen as a query.
    if (refusal == StatementRefusal::ReadsOrComputes || IsTableFromQuery(row.sql)) computing.push_back(row.name);
    if (refusal != StatementRefusal::Stopped) StageStandIn(database, row, hooks);
  }
  // A dropped table's statement was carved from freed bytes: it is run like any other, and a
  // table whose statement SQLite refuses (cut short, or its name taken) is not offered.
  database.droppedTableNames.clear();
  for (const auto& row : database.catalog.droppedTables) {
    std::string error;
    if (RunUntrustedStatement(db, StagingStatement(row.sql), StatementKind::Table, error, limits))
      database.droppedTableNames.push_back(row.name);
  }
  if (transaction && !sqlite3_get_autocommit(db)) RunOwnSql(db, "COMMIT");
  if (!computing.empty()) {
    std::u16string names;
    for (const auto& name : computing) names += (names.empty() ? u"" : u", ") + name;
    ShowNotice(u"These tables are defined by a query instead of their columns, which a database never holds: " +
               names + u". The query was not run; each table is shown with the columns c1, c2, ... of its first record.");
  }
  if (!StatisticsTableName(database.catalog).empty()) RunOwnSql(db, "ANALYZE");
  ReadNames(db, kTableNamesQuery, database.tableNames);
  std::erase_if(database.tableNames, [&](const std::u16string& name) {
    return std::find(database.droppedTableNames.begin(), database.droppedTableNames.end(), name) !=
           database.droppedTableNames.end();
  });
  // Virtual tables are not replayed (their modules may be missing, and their shadow tables are
  // replayed as the tables they are); they are listed after the staging database's tables.
  for (const auto& row : database.catalog.virtualTables) database.tableNames.push_back(row.name);
  return true;
}

bool ReadNames(sqlite3* db, const std::string& query, StringList& names) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  try {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      names.push_back(text ? Utf8ToUtf16(text) : std::u16string());
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  sqlite3_finalize(statement);
  return true;
}

}  // namespace lithorex
