// The SQLite writer, and the output database it writes to: its tables, their inserts and
// transactions, and the blobs too large to bind whole.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>
#include <sqlite3.h>

#include "catalog/SafeSql.h"
#include "platform/DeepLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "platform/Guard.h"
#include "export/OutputFile.h"
#include "export/QuillonSQLiteParser.h"
#include "export/SqliteWriter.h"

namespace lithorex {

bool SqliteWriter::WriteRow(const RecoveredRow& row) {
  return row.IsCarved() ? parser_.InsertDeletedRowInSQLite(row, objectName_) : parser_.InsertRowInSQLite(row);
}

bool SqliteWriter::WriteStatement(const std::u16string& sql) { return parser_.CreateViewInSQLite(objectName_, sql); }

std::u16string QuotedIdentifier(const std::u16string& name) { return u"\"" + ReplaceAll(name, u"\"", u"\"\"") + u"\""; }

bool QuillonSQLiteParser::FileHoldsName(const std::u16string& name, const std::u16string& except) {
  const Catalog& objects = catalog();
  for (const SchemaRecords* rows : {&objects.tables, &objects.virtualTables, &objects.droppedTables, &objects.lostTables,
                                    &objects.indexes, &objects.views, &objects.triggers})
    for (const auto& record : *rows)
      if (record.name != except && ToLowerAscii(record.name) == ToLowerAscii(name)) return true;
  return false;
}

// Of its own name, unless SQLite keeps that name for itself (sqlite_stat1 ...), which no
// statement may make; such rows are evidence, not statistics the output's query planner should
// take. Their name is one the file gives nothing else, so no rows of two tables ever meet.
std::u16string QuillonSQLiteParser::OutputTableName(const std::u16string& name) {
  if (!IsInternalTableName(name)) return name;
  const std::u16string stem = u"recovered_" + name;
  std::u16string free = stem;
  for (int n = 2; FileHoldsName(free, name); ++n) free = stem + u"_" + ToDecimal(n);
  return free;
}

// The statement that makes the table in the output database. A virtual table becomes an
// ordinary table of its columns: its module may be missing there, and the shadow tables it
// would make are exported as the tables they are.
const std::string& QuillonSQLiteParser::PlainTableStatement(const SchemaRecord& row, const std::u16string& tableName,
                                                           std::string& made) {
  // A table whose own statement was not run in the staging database gets the one that was.
  const auto standIn = Current().standInStatements.find(tableName);
  if (standIn != Current().standInStatements.end() && !IsInternalTableName(tableName)) return standIn->second;
  if (KindOfStatement(row.sql) != SchemaKind::VirtualTable && !IsInternalTableName(tableName)) return row.sql;
  std::u16string names;
  for (const auto& column : columns_) names += (names.empty() ? u"" : u", ") + QuotedIdentifier(column->name);
  made = Utf16ToUtf8(u"CREATE TABLE " + QuotedIdentifier(OutputTableName(tableName)) + u"(" + names + u")");
  return made;
}

namespace {

// The whole file in a buffer from sqlite3_malloc64 (so the library can take it without a
// copy), or nullptr when it cannot be read completely. `size` is 0 for an empty file.
void* ReadFileForBinding(const std::u16string& path, sqlite3_uint64& size) {
  size = 0;
  std::FILE* f = std::fopen(PathBytes(path).c_str(), "rb");
  if (!f) return nullptr;
  const int64_t length = FileSize(path);
  void* buffer = length >= 0 ? sqlite3_malloc64(static_cast<sqlite3_uint64>(length) + 1) : nullptr;
  if (buffer && std::fread(buffer, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length)) {
    size = static_cast<sqlite3_uint64>(length);
  } else {
    sqlite3_free(buffer);
    buffer = nullptr;
  }
  std::fclose(f);
  return buffer;
}

// A blob larger than this goes into its row piece by piece (incremental blob I/O), so neither
// the program nor the library ever holds it whole.
constexpr int64_t kBoundWholeBytes = int64_t{16} << 20;
constexpr size_t kBlobPieceBytes = size_t{1} << 20;

// Copies the file at `path` into the blob (zeros of the file's size) in `column` of row `rowid`
// of `table`; false when it could not all be copied.
bool CopyFileIntoBlob(sqlite3* db, const std::u16string& table, const std::u16string& column, int64_t rowid,
                      const std::u16string& path, int64_t size) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", Utf16ToUtf8(table).c_str(), Utf16ToUtf8(column).c_str(), rowid, 1, &blob) !=
      SQLITE_OK) {
    sqlite3_blob_close(blob);
    return false;
  }
  std::FILE* f = std::fopen(PathBytes(path).c_str(), "rb");
  bool ok = f && sqlite3_blob_bytes(blob) == size;
  std::vector<char> piece(kBlobPieceBytes);
  for (int64_t done = 0; ok && done < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(piece.size()), size - done));
    ok = std::fread(piece.data(), 1, want, f) == want &&
         sqlite3_blob_write(blob, piece.data(), static_cast<int>(want), static_cast<int>(done)) == SQLITE_OK;
    done += static_cast<int64_t>(want);
  }
  if (f) std::fclose(f);
  return sqlite3_blob_close(blob) == SQLITE_OK && ok;
}

// The output table has rowids (a table WITHOUT ROWID has no blob handles).
bool HasRowid(sqlite3* db, const std::u16string& table) {
  sqlite3_stmt* statement = nullptr;
  bool rowid = false;
  if (sqlite3_prepare_v2(db, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?", -1, &statement,
                         nullptr) == SQLITE_OK) {
    const std::string name = Utf16ToUtf8(table);
    sqlite3_bind_text(statement, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    rowid = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 0;
  }
  sqlite3_finalize(statement);
  return rowid;
}

// Text encoding of the values a text file from the record decoder holds: the input file's.
unsigned char TextEncodingOf(int32_t textEncoding) {
  switch (textEncoding) {
    case format::kEncodingUtf16le: return SQLITE_UTF16LE;
    case format::kEncodingUtf16be: return SQLITE_UTF16BE;
    default: return SQLITE_UTF8;
  }
}

StatementKind StatementKindOf(uint8_t objectKind) {
  switch (objectKind) {
    case kObjectIndex: return StatementKind::Index;
    case kObjectTrigger: return StatementKind::Trigger;
    default: return StatementKind::View;
  }
}

// Results that say the output database could not be written (as opposed to a statement or row
// it refuses): the export cannot go on.
bool IsWriteFailure(int result) {
  switch (result & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_PERM:
    case SQLITE_NOLFS:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// The library's reason, with the system's when a system call failed.
std::string OutputErrorText(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  if (const int error = sqlite3_system_errno(db)) text += " (" + SystemErrorText(error) + ")";
  return text;
}

// True (and the export has failed) when `result` of a call on the output database says it
// could not be written.
bool WriteFailed(ExportState& state, int result) {
  if (!IsWriteFailure(result)) return false;
  state.Fail(state.outputDatabasePath, OutputErrorText(state.outputDatabase));
  return true;
}

// SQL of the engine's own on the output database; any failure ends the export.
bool RunOutputSql(ExportState& state, const char* sql) {
  if (!state.outputDatabase) return false;
  if (sqlite3_exec(state.outputDatabase, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  state.Fail(state.outputDatabasePath, OutputErrorText(state.outputDatabase));
  return false;
}

// Runs a statement from the damaged file; a refusal is reported on standard error and in the
// diagnostic log under `operation`.
bool RunSchemaStatement(ExportState& state, const std::string& sql, StatementKind kind, const char* operation,
                        const StatementLimits& limits) {
  sqlite3* db = state.outputDatabase;
  std::string error;
  if (RunUntrustedStatement(db, sql, kind, error, limits)) return true;
  if (db && WriteFailed(state, sqlite3_extended_errcode(db))) return false;
  std::fprintf(stderr, "SQL error: %s\n", error.c_str());
  WriteLayerLog(LITHOREX_LAYER, operation, __LINE__, u"Statement not run (" + Utf8ToUtf16(error) + u"): " + Utf8ToUtf16(sql));
  return false;
}

// The columns a row's INSERT names, by position: a generated column takes no value, the output
// database computes it from the others.
std::vector<size_t> InsertedColumns(const ColumnList& columns, size_t count) {
  std::vector<size_t> inserted;
  for (size_t k = 0; k < count; ++k)
    if (k >= columns.size() || columns[k]->generated == Generated::kNone) inserted.push_back(k);
  return inserted;
}

// Small tables share a transaction, at most this many. Once the transaction holds this many
// rows or bytes of values, what it holds is committed and the table being written goes on in a
// transaction of its own: a commit that fails (a full disk) takes back a few small tables, or
// the rows of one large table, never a large table's first rows or the table itself.
constexpr size_t kTablesPerTransaction = 256;
constexpr int64_t kTransactionRows = 1000;
constexpr int64_t kTransactionBytes = int64_t{16} << 10;

// The bytes a row's values bring to the transaction; a value parked in a file counts as large.
int64_t BoundBytes(const ItemList& values) {
  int64_t bytes = 0;
  for (const ITEM& value : values)
    bytes += value.inFile ? kTransactionBytes : value.inBytes || value.valueClass == ValueClass::Text
                                                    ? static_cast<int64_t>(value.bytes.size())
                                                    : 8;
  return bytes;
}

bool TransactionHoldsMuch(const ExportState& state) {
  return state.uncommittedRows >= kTransactionRows || state.uncommittedBytes >= kTransactionBytes;
}

// True when `text` holds `word` (in capitals) in any letter case.
bool ContainsAnyCase(std::string_view text, std::string_view word) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [&](char a, char b) { return upper(a) == b; }) != text.end();
}

}  // namespace

bool QuillonSQLiteParser::CreateTableInFile(const std::u16string& tableName) {
  try {
    FinishObjectOutput();
    const SchemaRecord* row = FindTableRow(tableName);
    // Whether the output table has a rowid, known from the statement that made it (asking the
    // output database costs a walk of its whole schema per table).
    int hasRowid = -1;
    if (row) {
      std::string made;
      const std::string& createSql = PlainTableStatement(*row, tableName, made);
      if (options_.type == kExportSQLite) {
        // The table is made in the transaction that takes its rows. A table whose own
        // constraints may roll back a whole transaction on a conflict is made and filled
        // outside one, row by row, so no other row is lost.
        if (ContainsAnyCase(createSql, "ROLLBACK")) EndOutputTransaction();
        else BeginOutputTransaction();
        if (Export().failed) return false;
        const bool makesTable = !Current().CarvedOnly(tableName);
        if (makesTable) hasRowid = IsWithoutRowidTable(createSql) ? 0 : 1;
        // A dropped table or lost object has only carved rows: they go to a table of its name with their evidence.
        if (makesTable && !CreateTableInSQLFile(OutputTableName(tableName), createSql)) {
          // A statement the output database refuses (it names a table that is not there, a
          // collation it lacks) still leaves the table's columns: its rows go to a table of them.
          if (Export().failed || &createSql == &made) return false;
          std::u16string names;
          for (const auto& column : columns_) names += (names.empty() ? u"" : u", ") + QuotedIdentifier(column->name);
          made = Utf16ToUtf8(u"CREATE TABLE " + QuotedIdentifier(OutputTableName(tableName)) + u"(" + names + u")");
          LOG_NOTE(u"Table " + tableName + u" is made in the output database from its columns alone");
          if (columns_.empty() || !CreateTableInSQLFile(OutputTableName(tableName), made)) return false;
          hasRowid = 1;
        }
      } else if (options_.type == kExportCSV) {
        const bool made = WriteTableMetaDataInCSVFile(tableName, kObjectTable, false) &&
                          WriteTableMetaDataInCSVFile(tableName, kObjectTable, true);
        if (!made && Export().inJobFolder) return false;
      }
    }
    Export().insertTarget = QuotedIdentifier(OutputTableName(tableName));
    Export().insertTable = OutputTableName(tableName);
    Export().insertTableHasRowid = hasRowid;
    Export().objectOutputOpen = true;
    return true;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    // The output is not what it should be: the export ends with the reason.
    Export().Fail(outputFolder_, e.what());
    return false;
  }
}

bool QuillonSQLiteParser::CreateTableInSQLFile(const std::u16string& tableName, const std::string& createSql) {
  try {
    // Most statements name no collation to replace, and run as they are: a long one is not copied.
    // The library copies a statement about five times while it makes a table: one longer than
    // kBoundWholeBytes is made without the comments no column's description holds (as the
    // staging database makes it), which is the same table, and the log says what was left out.
    std::string made;
    if (static_cast<int64_t>(createSql.size()) > kBoundWholeBytes) {
      made = StagingStatement(createSql);
      LOG_NOTE(u"Table " + tableName + u": its statement of " + ToDecimal(static_cast<int64_t>(createSql.size())) +
                       u" bytes was made in the output database without its comments, " +
                       ToDecimal(static_cast<int64_t>(createSql.size() - std::min(createSql.size(), made.size()))) +
                       u" bytes; the file holds the statement whole");
    } else if (NamesUnknownCollation(createSql)) {
      made = WithKnownCollations(createSql);
    }
    if (!RunSchemaStatement(Export(), made.empty() ? createSql : made, StatementKind::Table,
                            __func__, {[this] { return StopRequested(); }}))
      return false;
    CountOutputObject();
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    Export().Fail(outputFolder_, e.what());
    return false;
  }
  return true;
}

bool QuillonSQLiteParser::CreateViewInSQLite(const std::u16string&, const std::u16string& sql) {
  try {
    if (!Trim(sql).empty() &&
        RunSchemaStatement(Export(), Utf16ToUtf8(sql), StatementKindOf(objectKind_), __func__,
                           {[this] { return StopRequested(); }}))
      ++Export().outputObjectsMade;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return false;
}

bool QuillonSQLiteParser::InsertDeletedRowInSQLite(const RecoveredRow& row, const std::u16string& tableName) {
  ExportState& state = Export();
  sqlite3* db = state.outputDatabase;
  if (!db || state.deletedTableFailed) return true;
  if (!state.deletedInsert) {
    // The first name that neither the output database nor the file has (compared as SQLite does).
    const auto taken = [&](const std::u16string& name) {
      if (FileHoldsName(name, tableName)) return true;
      sqlite3_stmt* query = nullptr;
      bool found = false;
      if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &query, nullptr) ==
          SQLITE_OK) {
        const std::string narrow = Utf16ToUtf8(name);
        sqlite3_bind_text(query, 1, narrow.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(query) == SQLITE_ROW;
      }
      sqlite3_finalize(query);
      return found;
    };
    const std::u16string stem =
        Current().CarvedOnly(tableName) ? OutputTableName(tableName) : OutputTableName(tableName) + u" (deleted)";
    std::u16string name = stem;
    for (int n = 2; taken(name); ++n) name = stem + u" (" + ToDecimal(n) + u")";
    std::u16string names, parameters;
    for (const auto& column : columnNames_) names += QuotedIdentifier(column) + u", ";
    names += u"\"_origin\", \"_page\", \"_offset\", \"_confidence\"";
    for (size_t k = 0; k < columnNames_.size() + 4; ++k) parameters += k ? u", ?" : u"?";
    const std::string create = Utf16ToUtf8(u"CREATE TABLE " + QuotedIdentifier(name) + u"(" + names + u")");
    const std::string insert =
        Utf16ToUtf8(u"INSERT INTO " + QuotedIdentifier(name) + u"(" + names + u") VALUES (" + parameters + u")");
    if (!RunOutputSql(state, create.c_str()) ||
        sqlite3_prepare_v2(db, insert.c_str(), -1, &state.deletedInsert, nullptr) != SQLITE_OK) {
      sqlite3_finalize(state.deletedInsert);
      state.deletedInsert = nullptr;
      state.deletedTableFailed = true;
      return !state.failed;
    }
    CountOutputObject();
  }
  sqlite3_stmt* statement = state.deletedInsert;
  const size_t columns = columnNames_.size();
  for (size_t k = 0; k < columns && k < row.values.size(); ++k) {
    // A row whose rowid is known (one from a file's history) keeps it: a prior version is told
    // apart by it.
    if (row.rowid && row.ShowsRowid(k, columns_)) sqlite3_bind_int64(statement, static_cast<int>(k + 1), *row.rowid);
    else SQLiteBindData(statement, row.values[k], static_cast<int>(k + 1));
  }
  const std::u16string origin = row.OriginText(), confidence = ConfidenceName(row.confidence);
  sqlite3_bind_text16(statement, static_cast<int>(columns + 1), origin.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, static_cast<int>(columns + 2), row.page);
  sqlite3_bind_int64(statement, static_cast<int>(columns + 3), row.offset);
  sqlite3_bind_text16(statement, static_cast<int>(columns + 4), confidence.c_str(), -1, SQLITE_TRANSIENT);
  const int stepped = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (stepped == SQLITE_DONE) {
    ++state.deletedRowsExported;
    return CountUncommittedRow(row);
  }
  if (WriteFailed(state, stepped)) return false;
  ++state.rowsRefused;
  return true;
}

bool QuillonSQLiteParser::InsertRowInSQLite(const RecoveredRow& row) {
  const ItemList& values = row.values;
  const size_t n = values.size();
  if (n == 0 || n > columnNames_.size()) {
    ++Export().rowsNotWritten;
    return true;
  }
  sqlite3_stmt* statement = Export().insertStatement;
  if (!statement && !Export().insertPrepareFailed) {
    // Every name is a quoted identifier, so no column name from the file can change the statement.
    std::u16string names, parameters;
    for (const size_t k : InsertedColumns(columns_, columnNames_.size())) {
      names += (names.empty() ? u"" : u", ") + QuotedIdentifier(columnNames_[k]);
      parameters += parameters.empty() ? u"?" : u", ?";
    }
    const std::string text =
        Utf16ToUtf8(u"\r\nINSERT INTO " + Export().insertTarget + u"( " + names + u")\r\nVALUES ( " + parameters + u")");
    if (sqlite3_prepare_v2(Export().outputDatabase, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
    // A table being exported keeps its statement for all its rows; a lone call does not.
    if (Export().objectOutputOpen) {
      Export().insertStatement = statement;
      Export().insertPrepareFailed = statement == nullptr;
    }
  }
  const auto release = [&] {
    if (!statement) return;
    if (statement == Export().insertStatement) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    } else {
      sqlite3_finalize(statement);
    }
  };

  if (Export().insertTableHasRowid < 0 && statement)
    Export().insertTableHasRowid = HasRowid(Export().outputDatabase, Export().insertTable) ? 1 : 0;
  const bool blobHandles = Export().insertTableHasRowid == 1 && statement == Export().insertStatement;
  std::vector<LaterBlob> later;
  const std::vector<size_t> inserted = InsertedColumns(columns_, columnNames_.size());
  for (size_t p = 0; p < inserted.size() && inserted[p] < n; ++p) {
    const size_t k = inserted[p];
    if (StopRequested()) {
      // The row is abandoned; its values' files go with the temporary folder.
      release();
      return false;
    }
    if (statement && row.rowid && row.ShowsRowid(k, columns_))
      sqlite3_bind_int64(statement, static_cast<int>(p + 1), *row.rowid);
    else
      SQLiteBindData(statement, values[k], static_cast<int>(p + 1), blobHandles ? &later : nullptr);
  }
  const int stepped = statement ? sqlite3_step(statement) : SQLITE_ERROR;
  release();
  WriteLaterBlobs(later, stepped == SQLITE_DONE);
  if (stepped == SQLITE_DONE) {
    ++Export().liveRowsExported;
    return CountUncommittedRow(row);
  }
  if (statement && WriteFailed(Export(), stepped)) return false;
  ++Export().rowsRefused;
  return true;
}

void QuillonSQLiteParser::WriteLaterBlobs(std::vector<LaterBlob>& later, bool inserted) {
  sqlite3* db = Export().outputDatabase;
  const int64_t rowid = inserted ? sqlite3_last_insert_rowid(db) : 0;
  const std::vector<size_t> parameters = InsertedColumns(columns_, columnNames_.size());
  for (const LaterBlob& blob : later) {
    const std::u16string& column = columnNames_[parameters[static_cast<size_t>(blob.index - 1)]];
    if (inserted && !CopyFileIntoBlob(db, Export().insertTable, column, rowid, blob.path, blob.size)) {
      LOG_NOTE(u"Table " + Export().insertTable + u", rowid " + ToDecimal(rowid) + u": a blob of column " +
                       column + u" could not be copied and is written as NULL");
      const std::string sql = Utf16ToUtf8(u"UPDATE " + Export().insertTarget + u" SET " + QuotedIdentifier(column) +
                                          u" = NULL WHERE rowid = " + ToDecimal(rowid));
      RunOwnSql(db, sql);
    }
    if (PathExists(blob.path)) RemoveFile(blob.path);
  }
  later.clear();
}

void QuillonSQLiteParser::SQLiteBindData(sqlite3_stmt* statement, const ITEM& value, int index,
                                         std::vector<LaterBlob>* later) {
  try {
    if (value.inBytes) {
      const std::string& bytes = value.bytes;
      if (!statement) return;
      if (value.valueClass == ValueClass::Text)
        sqlite3_bind_text64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC, TextEncodingOf(File().textEncoding));
      else
        sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
      return;
    }
    if (value.inFile) {
      // Blob bytes, or a text too long for a page, parked in a file by the record decoder.
      if (later && statement && value.valueClass == ValueClass::Blob) {
        const int64_t length = FileSize(value.path);
        if (length > kBoundWholeBytes && length <= std::numeric_limits<int>::max()) {
          sqlite3_bind_zeroblob64(statement, index, static_cast<sqlite3_uint64>(length));
          later->push_back({index, value.path, length});
          return;
        }
      }
      sqlite3_uint64 size = 0;
      void* bytes = statement ? ReadFileForBinding(value.path, size) : nullptr;
      if (!bytes) {
        // Unreadable: the parameter stays NULL.
      } else if (value.valueClass == ValueClass::Text) {
        sqlite3_bind_text64(statement, index, static_cast<const char*>(bytes), size, sqlite3_free,
                            TextEncodingOf(File().textEncoding));
      } else if (size == 0) {
        sqlite3_free(bytes);
        sqlite3_bind_zeroblob(statement, index, 0);
      } else {
        sqlite3_bind_blob64(statement, index, bytes, size, sqlite3_free);
      }
      if (PathExists(value.path)) RemoveFile(value.path);
      return;
    }
    if (!statement || value.unread) return;
    switch (value.valueClass) {
      case ValueClass::Null:
      case ValueClass::Blob:  // a blob whose bytes were not kept: nothing to store
        return;
      case ValueClass::Empty:  // a reserved serial type: a value with no bytes
        sqlite3_bind_text64(statement, index, "", 0, SQLITE_STATIC, SQLITE_UTF8);
        return;
      case ValueClass::Integer: sqlite3_bind_int64(statement, index, value.integer); return;
      case ValueClass::Real: sqlite3_bind_double(statement, index, value.real); return;
      case ValueClass::Text:
        // In UTF-8, the output database's encoding: the library stores the bytes as they are.
        // They are bound in place, so the value must live until the row is written.
        sqlite3_bind_text64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        return;
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void QuillonSQLiteParser::FinishObjectOutput() {
  try {
    ExportState& state = Export();
    for (int slot = 0; slot < 2; ++slot) {
      std::unique_ptr<OutputFile>& file = state.csvFiles[slot];
      if (!file) continue;
      CloseCsvFile(file);
      // A table's counts are the rows its files really hold.
      if (state.objectOutputOpen && options_.type == kExportCSV)
        (slot == 0 ? state.liveRowsExported : state.deletedRowsExported) = file->RowsWritten();
      file.reset();
    }
    sqlite3_finalize(state.insertStatement);
    state.insertStatement = nullptr;
    state.insertPrepareFailed = false;
    sqlite3_finalize(state.deletedInsert);
    state.deletedInsert = nullptr;
    state.deletedTableFailed = false;
    // After a failed write what was written before it is committed, when the library kept the
    // transaction.
    if (state.failed || state.uncommitted.size() >= kTablesPerTransaction || TransactionHoldsMuch(state))
      EndOutputTransaction();
    if (options_.type == kExportPDF) SettlePdfFiles();
    if (Export().objectOutputOpen && (Export().rowsNotWritten > 0 || Export().rowsRefused > 0)) {
      std::u16string message = u"Table " + Export().insertTarget + u": ";
      if (Export().rowsNotWritten > 0)
        message += ToDecimal(Export().rowsNotWritten) + u" rows not written (no values, or more values than columns)";
      if (Export().rowsRefused > 0) {
        if (Export().rowsNotWritten > 0) message += u"; ";
        message += ToDecimal(Export().rowsRefused) + u" rows refused by the output database";
        if (Export().outputDatabase) message += u" (" + Utf8ToUtf16(sqlite3_errmsg(Export().outputDatabase)) + u")";
      }
      LOG_NOTE(message);
    }
    Export().rowsNotWritten = 0;
    Export().rowsRefused = 0;
    Export().objectOutputOpen = false;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

bool QuillonSQLiteParser::BeginOutputTransaction() {
  ExportState& state = Export();
  if (!state.tableTransaction) {
    // Settings for speed alone (once per output database, outside a transaction, where they
    // may be changed): the tables are made whether they take or not.
    if (!state.outputSettingsMade && state.outputDatabase) {
      state.outputSettingsMade = true;
      RunOwnSql(state.outputDatabase, "PRAGMA synchronous = OFF");
      RunOwnSql(state.outputDatabase, "PRAGMA journal_mode = MEMORY");
    }
    state.tableTransaction = RunOutputSql(state, "BEGIN");
    if (!state.tableTransaction) return false;
  }
  state.uncommitted.push_back({state.tablesBegun > 0 ? state.tablesBegun - 1 : 0});
  return true;
}

void QuillonSQLiteParser::EndOutputTransaction() {
  ExportState& state = Export();
  if (!state.tableTransaction) return;
  sqlite3* db = state.outputDatabase;
  // The library may have rolled the transaction back itself after a failed write.
  const bool open = db && !sqlite3_get_autocommit(db);
  if (!open || !RunOutputSql(state, "COMMIT")) {
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    for (const ExportState::UncommittedTable& table : state.uncommitted) state.outputObjectsMade -= table.objects;
    state.rolledBack.insert(state.rolledBack.end(), state.uncommitted.begin(), state.uncommitted.end());
    LOG_NOTE(u"A transaction of " + ToDecimal(static_cast<int64_t>(state.uncommitted.size())) +
             u" tables could not be committed: their tables and rows in it are not in the output database");
  }
  state.tableTransaction = false;
  state.uncommitted.clear();
  state.uncommittedRows = state.uncommittedBytes = 0;
}

void QuillonSQLiteParser::CountOutputObject() {
  ExportState& state = Export();
  ++state.outputObjectsMade;
  if (state.tableTransaction && !state.uncommitted.empty()) ++state.uncommitted.back().objects;
}

bool QuillonSQLiteParser::CountUncommittedRow(const RecoveredRow& row) {
  ExportState& state = Export();
  if (!state.tableTransaction || state.uncommitted.empty()) return true;
  ExportState::UncommittedTable& table = state.uncommitted.back();
  ++(row.IsCarved() ? table.deletedRows : table.liveRows);
  ++table.rowsByOrigin[static_cast<size_t>(row.origin)];
  ++state.uncommittedRows;
  state.uncommittedBytes += BoundBytes(row.values);
  // A table that grows goes on in a transaction of its own, once it and any small tables before
  // it are committed.
  if ((state.uncommitted.size() > 1 || table.objects > 0) && TransactionHoldsMuch(state)) {
    EndOutputTransaction();
    return !state.failed && BeginOutputTransaction();
  }
  return true;
}

void QuillonSQLiteParser::CloseOutputDatabase() {
  FinishObjectOutput();
  EndOutputTransaction();
  if (!Export().outputDatabase) return;
  ExportState& state = Export();
  if (sqlite3_close_v2(state.outputDatabase) != SQLITE_OK)
    state.Fail(state.outputDatabasePath, OutputErrorText(state.outputDatabase));
  state.outputDatabase = nullptr;
  // Only a database every write reached takes its real name; a failed one keeps ".partial".
  if (state.outputDatabaseName.empty()) return;
  if (state.failed) {
    state.partialOutputLeft = state.outputDatabasePath;
  } else if (!RenamePath(state.outputDatabasePath, state.outputDatabaseName)) {
    state.Fail(state.outputDatabaseName, SystemErrorText(errno));
    state.partialOutputLeft = state.outputDatabasePath;
  }
  state.outputDatabaseName.clear();
}

}  // namespace lithorex
