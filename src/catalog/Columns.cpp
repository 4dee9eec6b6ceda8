// Column definitions from the staging database, and the column helpers the row readers use.
#include "catalog/Columns.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/Guard.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

std::u16string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? Utf8ToUtf16(text) : std::u16string();
}

}  // namespace

bool ReadColumns(sqlite3* db, const std::string& sql, const std::u16string& tableName, ColumnList& columns) {
  sqlite3_stmt* statement = nullptr;
  if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  try {
    const std::string table = Utf16ToUtf8(tableName);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto info = std::make_unique<SQLiteColumnInfo>();
      info->name = ColumnText(statement, 1);
      int notNull = 0, primaryKey = 0, autoIncrement = 0;
      if (sqlite3_table_column_metadata(db, "main", table.c_str(), Utf16ToUtf8(info->name).c_str(), nullptr,
                                        nullptr, &notNull, &primaryKey, &autoIncrement) != SQLITE_OK)
        autoIncrement = 0;
      info->type = ColumnText(statement, 2);
      info->notnull = ColumnText(statement, 3);
      info->dflt_value = ColumnText(statement, 4);
      info->pk = ColumnText(statement, 5);
      info->autoinc = ToDecimal(autoIncrement);
      columns.push_back(std::move(info));
    }
    DescribeColumns(columns);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  sqlite3_finalize(statement);
  return true;
}

Affinity AffinityOf(const std::u16string& declared) {
  const std::u16string type = ToUpperAscii(Trim(declared));
  if (Contains(type, u"INT")) return Affinity::kInteger;
  if (Contains(type, u"CHAR") || Contains(type, u"CLOB") || Contains(type, u"TEXT")) return Affinity::kText;
  if (Contains(type, u"BLOB") || type.empty()) return Affinity::kBlob;
  if (Contains(type, u"REAL") || Contains(type, u"FLOA") || Contains(type, u"DOUB")) return Affinity::kReal;
  return Affinity::kNumeric;
}

void DescribeColumns(ColumnList& columns, bool withoutRowid) {
  size_t keys = 0;
  SQLiteColumnInfo* key = nullptr;
  for (const auto& column : columns) {
    column->affinity = AffinityOf(column->type);
    column->notNull = column->notnull == u"1";
    column->integerPrimaryKey = false;
    if (column->pk != u"0" && !column->pk.empty()) {
      ++keys;
      key = column.get();
    }
  }
  if (keys == 1 && !withoutRowid && ToUpperAscii(Trim(key->type)) == u"INTEGER") key->integerPrimaryKey = true;
}

std::string TableInfoPragma(const std::u16string& tableName) {
  return Utf16ToUtf8(u"pragma table_info ('" + ReplaceAll(tableName, u"'", u"''") + u"')");
}

int ColumnKindOf(std::u16string typeText) {
  struct Rule {
    std::initializer_list<const char16_t*> keywords;
    int kind;
  };
  // Substring tests in this order; the first hit decides (so FLOATINT is Integer).
  static const Rule kRules[] = {
      {{u"INT", u"INTEGER", u"TINYINT", u"SMALLINT", u"MEDIUMINT", u"BIGINT", u"UNSIGNED BIG INT", u"INT2", u"INT8"},
       kKindInteger},
      {{u"CHARACTER", u"VARCHAR", u"VARYING CHARACTER", u"NCHAR", u"CHAR", u"NATIVE CHARACTER", u"NVARCHAR", u"TEXT",
        u"CLOB"},
       kKindText},
      {{u"BLOB"}, kKindBlob},
      {{u"REAL", u"DOUBLE", u"DOUBLE PRECISION", u"FLOAT"}, kKindReal},
      {{u"NUMERIC", u"DECIMAL", u"BOOLEAN", u"DATE"}, kKindNumeric},
  };
  const std::u16string upper = ToUpperAscii(std::move(typeText));
  for (const auto& rule : kRules)
    for (const char16_t* keyword : rule.keywords)
      if (Contains(upper, keyword)) return rule.kind;
  return kKindText;
}

std::u16string WithoutBrackets(const std::u16string& text) {
  std::u16string out = text;
  if (!out.empty() && out.front() == u'[') out.erase(0, 1);
  if (!out.empty() && out.back() == u']') out.pop_back();
  return out;
}

std::vector<size_t> WithoutRowidRecordOrder(const ColumnList& columns) {
  std::vector<std::pair<int64_t, size_t>> key;
  std::vector<size_t> order;
  for (size_t k = 0; k < columns.size(); ++k) {
    const int64_t position = ParseDecimal(columns[k]->pk);
    if (position > 0) key.push_back({position, k});
  }
  std::sort(key.begin(), key.end());
  for (const auto& [position, k] : key) order.push_back(k);
  for (size_t k = 0; k < columns.size(); ++k)
    if (ParseDecimal(columns[k]->pk) <= 0) order.push_back(k);
  return order;
}

}  // namespace lithorex
