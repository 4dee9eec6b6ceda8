// Column definitions of a table, as SQLite describes them from the staging database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/Record.h"

struct sqlite3;

namespace lithorex {

// Column affinity by SQLite's rules for a declared type (a column without a type is BLOB).
enum class Affinity : uint8_t { kInteger, kText, kBlob, kReal, kNumeric };
Affinity AffinityOf(const std::u16string& declared);

// A generated column's values: computed whenever read (VIRTUAL, never in a record), or
// computed when the row is written and kept in its record (STORED).
enum class Generated : uint8_t { kNone, kVirtual, kStored };

// One column of the table being read, as SQLite describes it (seven texts: table_xinfo's
// `hidden` is 0 for an ordinary column, 1 for a virtual table's hidden one, 2 for a VIRTUAL and 3
// for a STORED generated one), and what the readers and writers take from them, decided once per
// table by DescribeColumns.
struct SQLiteColumnInfo {
  std::u16string name, type, notnull, dflt_value, pk, autoinc, hidden;
  Affinity affinity = Affinity::kBlob;
  bool notNull = false;
  // The column is the table's INTEGER PRIMARY KEY: an alias of the rowid, stored as NULL in
  // every record, so its value is the cell's rowid.
  bool integerPrimaryKey = false;
  Generated generated = Generated::kNone;
  // What SQLite reads for the column from a record that ends before it (a column added by
  // ALTER TABLE after the record was written): its default when that is a literal, else NULL.
  ITEM missingValue = ITEM::Null();
};
using ColumnList = std::vector<std::unique_ptr<SQLiteColumnInfo>>;

// Fills in every column's affinity, which one (if any) is the INTEGER PRIMARY KEY (the one key
// column of a table whose declared type is exactly INTEGER; a WITHOUT ROWID table has none),
// which are generated, and what a record that ends before a column gives for it.
void DescribeColumns(ColumnList& columns, bool withoutRowid = false);
// The value SQLite reads for a column missing at the end of a record: the column's default
// (table_xinfo's dflt_value) when it is a literal (a number, a string, a blob, NULL, TRUE or
// FALSE), with the column's affinity applied; NULL for any other default.
ITEM MissingValueOf(const std::u16string& defaultText, Affinity affinity);

enum ColumnValueKind : int { kKindInteger = 1, kKindText = 2, kKindBlob = 3, kKindReal = 4, kKindNumeric = 5 };

// The columns `pragmaSql` (a table_info pragma) gives for table `tableName`, appended to
// `columns`; false when the pragma could not be prepared.
bool ReadColumns(sqlite3* db, const std::string& pragmaSql, const std::u16string& tableName, ColumnList& columns);
// The table_xinfo pragma of a table (every declared column, generated ones included), its name a
// string literal with apostrophes doubled, so names holding quotes or brackets still find their
// columns.
std::string TableInfoPragma(const std::u16string& tableName);

// The order a table's records hold its columns in, each entry a column's position in `columns`:
// a WITHOUT ROWID table's primary key columns in key order first, then the others as declared;
// VIRTUAL generated columns are in no record. Empty when records hold every column as declared.
std::vector<size_t> RecordOrder(const ColumnList& columns, bool withoutRowid);
// The columns a table's records hold, in the order they hold them (copies of `columns`).
ColumnList RecordColumnsOf(const ColumnList& columns, bool withoutRowid);
// The kind of values a declared type holds, by substring tests in a fixed order.
int ColumnKindOf(std::u16string typeText);
// A caption without the brackets SQLite quotes names with.
std::u16string WithoutBrackets(const std::u16string& text);

}  // namespace lithorex
