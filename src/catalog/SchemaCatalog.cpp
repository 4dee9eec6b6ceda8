// The schema catalog: field access on schema row texts ("type,name,table,rootpage,sql"), the
// statement lookups of indexes, views and triggers, and the table names of the staging database.
#include <sqlite3.h>

#include "platform/Text.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {

std::u16string QuillonSQLiteParser::GetTableInf(const std::u16string& row, int n) {
  try {
    // Field k is the text before the k-th comma; the last field (no comma after it) is empty.
    size_t start = 0;
    for (int k = 0;; ++k) {
      const size_t comma = row.find(u',', start);
      if (comma == std::u16string::npos) return {};
      if (k == n) return row.substr(start, comma - start);
      start = comma + 1;
    }
  } catch (const std::exception& e) {
    QSP_REPORT("GetTableInf", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetTableNameIndex(const std::u16string& row, int n) {
  try {
    size_t start = 0;
    int k = 1;
    for (size_t comma; (comma = row.find(u',', start)) != std::u16string::npos; ++k) {
      if (k == 5 && n == 5) return row.substr(start);
      if (k == n) return row.substr(start, comma - start);
      start = comma + 1;
    }
    return k == n ? row.substr(start) : std::u16string();
  } catch (const std::exception& e) {
    QSP_REPORT("GetTableNameIndex", e);
    return {};
  }
}

namespace {

std::u16string StatementOf(QuillonSQLiteParser& parser, const StringList& rows, const std::u16string& name) {
  for (const auto& row : rows)
    if (parser.GetTableNameIndex(row, 2) == name) return ReplaceAll(parser.GetTableNameIndex(row, 5), u"\n", u"\r\n");
  return {};
}

}  // namespace

std::u16string QuillonSQLiteParser::GetSQLiteIndex(const std::u16string& name) {
  try {
    return StatementOf(*this, *indexRows, name);
  } catch (const std::exception& e) {
    QSP_REPORT("GetSQLiteIndex", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetSQLiteView(const std::u16string& name) {
  try {
    return StatementOf(*this, *viewRows, name);
  } catch (const std::exception& e) {
    QSP_REPORT("GetSQLiteView", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetTriggerInfo(const std::u16string& name) {
  try {
    return StatementOf(*this, *triggerRows, name);
  } catch (const std::exception& e) {
    QSP_REPORT("GetTriggerInfo", e);
    return {};
  }
}

bool QuillonSQLiteParser::GetTableNameSql(sqlite3* db, const std::string& query) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  try {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      stagingTableNames.push_back(text ? Utf8ToUtf16(text) : std::u16string());
    }
  } catch (const std::exception& e) {
    QSP_REPORT("GetTableNameSql", e);
  }
  sqlite3_finalize(statement);
  return true;
}

std::u16string QuillonSQLiteParser::TableName() {
  try {
    for (const auto& row : *tableRows) {
      std::u16string name = GetTableInf(row, 2);
      if (Contains(name, u"sqlite_stat")) return name;
    }
  } catch (const std::exception& e) {
    QSP_REPORT("TableName", e);
  }
  return {};
}

}  // namespace lithorex
