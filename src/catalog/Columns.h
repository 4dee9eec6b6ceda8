// Column definitions of a table, as SQLite describes them from the staging database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace lithorex {

// Column affinity by SQLite's rules for a declared type (a column without a type is BLOB).
enum class Affinity : uint8_t { kInteger, kText, kBlob, kReal, kNumeric };
Affinity AffinityOf(const std::u16string& declared);

// One column of the table being read, as SQLite describes it (six texts), and what the readers
// and writers take from them, decided once per table by DescribeColumns.
struct SQLiteColumnInfo {
  std::u16string name, type, notnull, dflt_value, pk, autoinc;
  Affinity affinity = Affinity::kBlob;
  bool notNull = false;
  // The column is the table's INTEGER PRIMARY KEY: an alias of the rowid, stored as NULL in
  // every record, so its value is the cell's rowid.
  bool integerPrimaryKey = false;
};
using ColumnList = std::vector<std::unique_ptr<SQLiteColumnInfo>>;

// Fills in every column's affinity and which one (if any) is the INTEGER PRIMARY KEY: the one
// key column of a table whose declared type is exactly INTEGER. A WITHOUT ROWID table has none.
void DescribeColumns(ColumnList& columns, bool withoutRowid = false);

enum ColumnValueKind : int { kKindInteger = 1, kKindText = 2, kKindBlob = 3, kKindReal = 4, kKindNumeric = 5 };

// The columns `pragmaSql` (a table_info pragma) gives for table `tableName`, appended to
// `columns`; false when the pragma could not be prepared.
bool ReadColumns(sqlite3* db, const std::string& pragmaSql, const std::u16string& tableName, ColumnList& columns);
// The table_info pragma of a table, its name a string literal with apostrophes doubled, so
// names holding quotes or brackets still find their columns.
std::string TableInfoPragma(const std::u16string& tableName);

// The order a WITHOUT ROWID table's records hold its columns in: the primary key's columns in
// key order, then the others as declared. Each entry is a column's position in `columns`.
std::vector<size_t> WithoutRowidRecordOrder(const ColumnList& columns);
// The kind of values a declared type holds, by substring tests in a fixed order.
int ColumnKindOf(std::u16string typeText);
// A caption without the brackets SQLite quotes names with.
std::u16string WithoutBrackets(const std::u16string& text);

}  // namespace lithorex
