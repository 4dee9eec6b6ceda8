// The schema catalog: field access on schema rows, the statement lookups of indexes, views and
// triggers, and the table names of the staging database.
#include <sqlite3.h>

#include "platform/Text.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {

// Serves lookups in the catalog of schema rows already read, and collects table names by running a
// query. The index, view and trigger getters share one search by name and differ in the catalog
// list they hand it. Exceptions are caught inside the lookups and reported through QSP_REPORT, so
// a failed lookup looks to the caller like a name that was not found: an empty string.
std::u16string QuillonSQLiteParser::GetTableInf(const SchemaRecord& row, int n) {
  switch (n) {
    case 0: return row.type;
    case 1: return row.name;
    case 2: return row.tableName;
    case 3: return row.rootPage;
    case 4: return row.sql;
    default: return {};
  }
}

// Counts the fields from 1 where GetTableInf counts from 0: 1 gives the type and 4 the root page,
// while 0 becomes -1 and gives an empty string.
std::u16string QuillonSQLiteParser::GetTableNameIndex(const SchemaRecord& row, int n) { return GetTableInf(row, n - 1); }

namespace {

// Names are compared exactly, letter case included, and the first row that matches wins.
std::u16string StatementOf(const SchemaRecords& rows, const std::u16string& name) {
  for (const auto& row : rows)
    if (row.name == name) return ReplaceAll(row.sql, u"\n", u"\r\n");
  return {};
}

}  // namespace

std::u16string QuillonSQLiteParser::GetSQLiteIndex(const std::u16string& name) {
  try {
    return StatementOf(catalog().indexes, name);
  } catch (const std::exception& e) {
    QSP_REPORT("GetSQLiteIndex", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetSQLiteView(const std::u16string& name) {
  try {
    return StatementOf(catalog().views, name);
  } catch (const std::exception& e) {
    QSP_REPORT("GetSQLiteView", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetTriggerInfo(const std::u16string& name) {
  try {
    return StatementOf(catalog().triggers, name);
  } catch (const std::exception& e) {
    QSP_REPORT("GetTriggerInfo", e);
    return {};
  }
}

// False means the query could not be prepared. An exception while rows are read is reported, but
// the names gathered until then stay in the list and the result is still true.
bool QuillonSQLiteParser::GetTableNameSql(sqlite3* db, const std::string& query) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  try {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite's text pointer holds only until the next step, so it is converted at once. A NULL
      // becomes an empty name, which keeps one entry per row.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      Current().tableNames.push_back(text ? Utf8ToUtf16(text) : std::u16string());
    }
  } catch (const std::exception& e) {
    QSP_REPORT("GetTableNameSql", e);
  }
  // Placed after the catch so the statement is released whether the loop ended or threw.
  sqlite3_finalize(statement);
  return true;
}

// Matches part of the tbl_name field, so sqlite_stat1 and sqlite_stat4 both qualify and catalog
// order decides between them.
std::u16string QuillonSQLiteParser::TableName() {
  try {
    for (const auto& row : catalog().tables)
      if (Contains(row.tableName, u"sqlite_stat")) return row.tableName;
  } catch (const std::exception& e) {
    QSP_REPORT("TableName", e);
  }
  return {};
}

}  // namespace lithorex
