// The parser's catalog, column and blob operations: each forwards to the catalog layer (schema
// rows, column definitions) or to blob identification.
#include <sqlite3.h>

#include "catalog/Columns.h"
#include "catalog/Schema.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"
#include "recovery/BlobFormat.h"

namespace lithorex {

// ---- Schema rows ----

std::u16string QuillonSQLiteParser::GetTableInf(const SchemaRecord& row, int n) {
  // The numbers follow the column order of SQLite's schema table, counted from 0. Any other number
  // gives empty text.
  switch (n) {
    case 0: return row.type;
    case 1: return row.name;
    case 2: return row.tableName;
    case 3: return row.rootPage;
    case 4: return Utf8ToUtf16(row.sql);
    default: return {};
  }
}

// Counts from 1 where GetTableInf counts from 0: 1 gives the type, 5 the SQL, and 0 becomes -1 and
// so empty text.
std::u16string QuillonSQLiteParser::GetTableNameIndex(const SchemaRecord& row, int n) { return GetTableInf(row, n - 1); }

namespace {

// The first row whose name matches exactly, case included, supplies the statement; no match gives
// empty text. Line feeds become CR LF pairs in the returned copy, and the stored SQL stays as it
// is.
std::u16string StatementOf(const SchemaRecords& rows, const std::u16string& name) {
  for (const auto& row : rows)
    if (row.name == name) return ReplaceAll(Utf8ToUtf16(row.sql), u"\n", u"\r\n");
  return {};
}

}  // namespace

// An empty result can mean an unknown name or a caught exception; only the log tells them apart.
// The view and trigger lookups behave alike.
std::u16string QuillonSQLiteParser::GetSQLiteIndex(const std::u16string& name) {
  try {
    return StatementOf(catalog().indexes, name);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetSQLiteView(const std::u16string& name) {
  try {
    return StatementOf(catalog().views, name);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::GetTriggerInfo(const std::u16string& name) {
  try {
    return StatementOf(catalog().triggers, name);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

bool QuillonSQLiteParser::GetTableNameSql(sqlite3* db, const std::string& query) {
  // The names go to whichever database is current, not to one tied to `db`, so the switch to the
  // right database has to come first.
  return ReadNames(db, query, Current().tableNames);
}

std::u16string QuillonSQLiteParser::TableName() {
  try {
    return StatisticsTableName(catalog());
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

// ---- Column definitions ----

bool QuillonSQLiteParser::GetCoulumnSql(sqlite3* db, const std::string& sql, const std::u16string& rootPageText,
                                        StringList& names, const std::u16string& tableName) {
  // The root page text goes in ahead of the columns, so in a list that was empty before, column k
  // is at names[k + 1].
  names.push_back(rootPageText);
  // columns_ may already hold other columns, and only those added by this call are copied to the
  // name lists. With 3 present and 2 added, the loop runs over 3 and 4.
  const size_t first = columns_.size();
  const bool prepared = ReadColumns(db, sql, tableName, columns_);
  for (size_t k = first; k < columns_.size(); ++k) {
    names.push_back(columns_[k]->name);
    columnNames_.push_back(columns_[k]->name);
  }
  // Columns that were read are listed whatever this result is.
  return prepared;
}

int QuillonSQLiteParser::GetCoulumnValue(std::u16string typeText) { return ColumnKindOf(std::move(typeText)); }

// The parser keeps the object; the pointer must not be deleted, nor used after columns_ is
// cleared.
SQLiteColumnInfo* QuillonSQLiteParser::GetColumnInfoAt(size_t index) {
  return index < columns_.size() ? columns_[index].get() : nullptr;
}

// Looks at the first column only. By type, the declared text must be exactly INTEGER, so INT gives
// false; otherwise the column must be number 1 in the primary key.
bool QuillonSQLiteParser::bIsFirstColoumIsAutoIncrementOrPrimaaryKey(bool byType) {
  if (columns_.empty()) return false;
  return byType ? columns_.front()->type == u"INTEGER" : columns_.front()->pk == u"1";
}

std::u16string QuillonSQLiteParser::ColumnBracket(const std::u16string& text) { return WithoutBrackets(text); }

// columnNames_ is left alone. With no columns, ReadCarvedValue returns false and ReadCellValue no
// longer puts the rowid in place of a stored NULL.
void QuillonSQLiteParser::DeleteTableColumnInfo() { columns_.clear(); }

std::u16string QuillonSQLiteParser::RemainTableColumn(int64_t pageNumber) {
  return RecordDecoder(File()).RemainTableColumn(pageNumber);
}

// ---- Blob identification ----

std::u16string QuillonSQLiteParser::GetFormatOfBlob(const uint8_t* data, int64_t size) {
  try {
    return blob::FormatOfBlob(data, size);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    // A failure during identification looks to the caller like a format that was not recognised.
    return u"unknown";
  }
}

// No length is passed on, so the caller must make sure beforehand that the data is long enough to
// examine.
std::u16string QuillonSQLiteParser::GetExactFormatOfMp4(const uint8_t* data) {
  try {
    return blob::ExactFormatOfMp4(data);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return u"unknown";
  }
}

std::u16string QuillonSQLiteParser::GetExtensionOfMicrosoftAndOpenDocumentFiles(const uint8_t* data,
                                                                                int64_t size) {
  try {
    return blob::ExtensionOfMicrosoftAndOpenDocumentFiles(data, size);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return u"unknown";
  }
}

bool QuillonSQLiteParser::GetOrCheckTxtFile(const uint8_t* data, int64_t size) {
  try {
    return blob::CheckTxtFile(data, size);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    // False covers both data that is not text and a check that failed; the CSV check does the
    // same.
    return false;
  }
}

bool QuillonSQLiteParser::GetOrCheckCSVFile(const uint8_t* data, int64_t size) {
  try {
    return blob::CheckCSVFile(data, size);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

}  // namespace lithorex
