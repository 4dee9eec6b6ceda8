// QuillonSQLiteParser: the one object the programs drive. It keeps every loaded file, reads
// tables into rows for the record pane and the writers, and runs exports. The work itself is
// done by the layers below; each operation here forwards to the piece that does it:
//
//   operation                                   piece                                   file
//   ParseSQLiteFile, GettableName               DatabaseFile::Open, ReadSchema          reader/DatabaseFile, catalog/Schema
//   ReadPage, LocalPayloadSize                  DatabaseFile (over its PageSource)      reader/DatabaseFile, reader/PageSource
//   page_usage_btree, GetDataForInteriorNode    BTreeWalker                             reader/BTreeWalker
//   page_usage_cell, describeContent,           RecordDecoder (ReadCellFront,           reader/Record
//     ReadVarint, RemainTableColumn               describeContent, ...)
//   COnverMultibyteUnicode, DecodeText          Utf8TextUpToNul, DatabaseFile           reader/DatabaseFile
//   GetTableInf, GetTableNameIndex, CreateTable SchemaRecord fields                     catalog/SchemaRecord, export/ParserCatalog
//   GetSQLiteIndex/View, GetTriggerInfo,        the catalog's records                   export/ParserCatalog
//     TableName, GetTableNameSql
//   GetCoulumnSql, GetCoulumnValue,             ReadColumns, ColumnKindOf,              catalog/Columns
//     ColumnBracket                               WithoutBrackets
//   CreateDBOpenFilde, runSql, openDatabase     BuildStagingDatabase, RunOwnSql,        catalog/Schema, catalog/SafeSql
//                                                 OpenOwnDatabase
//   GetDataForLeafNode, RecoverOrphanLeaves,    TableReader, FindOrphanPages (once      recovery/TableReader,
//     CarveDeletedRows                            per file)                               recovery/OrphanPages
//   ForLeafNodes, GetDeletedItems,              Carver                                  recovery/Carving
//     GetDeletedRowData, CarveUnallocatedArea,
//     CarveLeafPage
//   GetFormatOfBlob and the other blob tests    blob::FormatOfBlob ...                  recovery/BlobFormat
//   FillSQLiteDataInList, ShowSQLiteTableData,  the preview (PaneSink) or the writers   export/ObjectFill, recovery/PaneSink
//     ShowSQLiteTextdata, LoadColumns,            (an ExportWriter); a program's own sink
//     ReadTableInto
//   InsertRowInTable and the writers            ExportWriter: SqliteWriter, CsvWriter,  export/ExportWriter, SqliteWriter,
//                                                 PdfWriter                               CsvWriter, PdfWriter
//   RunExportJob                                the export job                          export/ExportJob
//
// A row travels from a page to every sink the same way: the walker hands each leaf to the
// table reader, which carves the page's free space and decodes its cells into RecoveredRows
// (typed values, origin, page, offset, rowid, confidence) and gives each to a RowSink: the
// record pane's (preview), the command line's printer, or an export's writer (SqliteWriter,
// CsvWriter, PdfWriter). A sink that shows or writes a value as text makes it with
// RecoveredRow::AppendShownText.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/Columns.h"
#include "catalog/LoadedDatabase.h"
#include "export/ExportState.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "reader/BTreeWalker.h"
#include "reader/ByteView.h"
#include "reader/Record.h"
#include "recovery/Carving.h"
#include "recovery/RecoveredRow.h"
#include "recovery/TableReader.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lithorex {

namespace timestamps {
enum class Encoding : uint8_t;  // recovery/Timestamps.h
}

// Returns true when the work must stop. The first argument is always 0.
using ProgressCallback = bool (*)(int32_t, void*);

// Object kinds of a preview or export.
enum ObjectKind : uint8_t { kObjectTable = 8, kObjectView = 9, kObjectIndex = 10, kObjectTrigger = 11, kObjectNone = 12 };
enum ExportType : int32_t { kExportSQLite = 0, kExportCSV = 1, kExportPDF = 2 };

// What an export writes: its format; live rows, deleted rows and media files; the report; how
// many pages a PDF file takes and the pause before every 50th PDF row (0 for none).
struct ExportOptions {
  int32_t type = kExportSQLite;
  bool activeRecords = false, deletedRecords = false, mediaFiles = false, report = false;
  int32_t pagesPerPdf = 10;
  int32_t pdfPauseMilliseconds = 5000;
  // CSV and PDF tables get "<column> (UTC)" after each column that holds times.
  bool times = false;
};

// What opening a file came to, with the reason when it failed; the programs decide what to show.
struct FileOpening {
  enum class Result : uint8_t { kOpened, kNotOpened, kNotADatabase, kUnreadable };
  Result result = Result::kNotOpened;
  std::u16string reason;
  bool Opened() const { return result == Result::kOpened; }
};

// What a walk carries from its root to every page and on to the leaf handler.
struct PageWalkContext {
  std::u16string tableName;
  IRecordPane* previewList = nullptr;
  IRecordsLabel* recordsLabel = nullptr;
  IProgressBar* progressBar = nullptr;
  IStopButton* stopButton = nullptr;
  WalkBounds* bounds = nullptr;  // created by the root call when absent
};

class QuillonSQLiteParser {
 public:
  QuillonSQLiteParser();
  ~QuillonSQLiteParser();
  QuillonSQLiteParser(const QuillonSQLiteParser&) = delete;
  QuillonSQLiteParser& operator=(const QuillonSQLiteParser&) = delete;

  using CarvedRow = Carver::CarvedRow;

  // ---- Loaded files ----
  // A loaded file by the path it was loaded under, or none; the paths of every loaded file.
  // The fields of the design that described "the current file" are the one object `Current()`
  // returns.
  const LoadedDatabase* Loaded(const std::u16string& path) const {
    const auto found = databases_.find(path);
    return found == databases_.end() ? nullptr : found->second.get();
  }
  StringList LoadedPaths() const {
    StringList paths;
    for (const auto& [path, database] : databases_) paths.push_back(path);
    return paths;
  }
  // The file being read: the one being opened (BeginOpen to RegisterCatalog), else the one last
  // switched to; an empty one when there is none, so it is never null.
  LoadedDatabase& Current() { return *current_; }
  DatabaseFile& File() { return current_->file; }
  Catalog& catalog() { return current_->catalog; }

  // ---- The state the design names, read through functions: only the parser changes it ----
  // The file the other state describes; the one last given to ParseSQLiteFile.
  const std::u16string& currentPath() const { return currentPath_; }
  const std::u16string& requestedPath() const { return requestedPath_; }
  // The job folder of the file being exported (BeginDatabaseOutput).
  const std::u16string& outputFolder() const { return outputFolder_; }
  // True while FillSQLiteDataInList exports an object, of objectKind.
  bool exporting() const { return exporting_; }
  uint8_t objectKind() const { return objectKind_; }
  // The export options in force (SetExportOptions), and each by the design's name.
  const ExportOptions& exportOptions() const { return options_; }
  int32_t exportType() const { return options_.type; }
  bool exportActiveRecords() const { return options_.activeRecords; }
  bool exportDeletedRecords() const { return options_.deletedRecords; }
  bool exportAllMediaFiles() const { return options_.mediaFiles; }
  // The job writes a recovery report into every job folder.
  bool exportReport() const { return options_.report; }
  int32_t pagesPerPdf() const { return options_.pagesPerPdf; }
  // Length of the pause before every 50th row of a kind (live or deleted) that goes to PDF;
  // 0 for none. The progress callback is asked during the pause, so a stop ends it.
  int32_t pdfPauseMilliseconds() const { return options_.pdfPauseMilliseconds; }
  // The table being read (LoadColumns): its columns and their names, and how many values a
  // record starts with that are not its columns (the rowid column of a full-text table's
  // content table, shown under the virtual table's columns).
  // The time columns of a table, decided on its first rows (a short read of its own).
  std::vector<timestamps::Encoding> DetectTimeColumns(const std::u16string& tableName);
  // CSV and PDF exports with ExportOptions::times add the decoded times of the table's time
  // columns: the encodings of the table being exported, one per column (none: no time columns),
  // decided by DecideTimeColumns before the object is written.
  const std::vector<timestamps::Encoding>& timeColumns() const { return timeColumns_; }
  void DecideTimeColumns(int kind, const std::u16string& objectName) {
    timeColumns_.clear();
    if (kind == kObjectTable && options_.times && options_.type != kExportSQLite) timeColumns_ = DetectTimeColumns(objectName);
  }
  const ColumnList& columns() const { return columns_; }
  const StringList& columnNames() const { return columnNames_; }
  size_t leadingValuesSkipped() const { return leadingValuesSkipped_; }

  // ---- What callers install ----
  ProgressCallback progressCallback = nullptr;
  void* callbackData = nullptr;

  // Which files beside a database are read with it (its write-ahead log, its journal).
  SidecarOptions sidecars;
  // Called for every page a walk reads (page number, page type byte, depth); for tests and tools.
  std::function<void(int64_t, int, int)> pageObserver;
  // WalkHooks::pageScanned of the pass over the whole file a load makes.
  std::function<void(DatabaseFile&, int64_t, const ByteView&)> pageScanned;

  // ---- File access and header ----
  // Open the current file and read its schema; GettableName says in a notice why a file was not
  // opened. False when it was not (LastOpening says why).
  bool ParseSQLiteFile(const std::u16string& path);
  bool GettableName(const std::u16string& path);
  // The same, showing nothing.
  FileOpening OpenFile(const std::u16string& path);
  const FileOpening& LastOpening() const { return lastOpening_; }
  // Reads page n (1-based) of the current file into `buffer` (resized to the page size); false
  // for a page outside 1..pageCount or a short read.
  bool ReadPage(int64_t pageNumber, std::vector<uint8_t>& buffer);
  std::u16string COnverMultibyteUnicode(const uint8_t* bytes, int64_t length);
  std::u16string CharToString(const uint8_t* bytes, int64_t length);
  // Text of a record value in the file's encoding.
  std::u16string DecodeText(const uint8_t* bytes, size_t length);
  // True when the installed callback asks to stop.
  bool StopRequested();

  // The steps the main window performs around an Open and when it switches files: BeginOpen
  // makes a new file current, RegisterCatalog keeps it under its path.
  void BeginOpen(const std::u16string& path);
  void RegisterCatalog(const std::u16string& path);
  bool SwitchToDatabase(const std::u16string& path);
  // True for a file read far enough to have its staging database (and so its tables).
  bool IsLoaded(const std::u16string& path) const {
    const LoadedDatabase* database = Loaded(path);
    return database && database->staging;
  }
  // Forgets a loaded file: its staging database is closed and removed.
  void RemoveDatabase(const std::u16string& path);
  // Open as the main window does it: parse, staging database, the file kept under its path.
  // False when the file was rejected (its message has been shown).
  bool LoadDatabase(const std::u16string& path);

  // ---- Walks, cells and records of the current file and table ----
  bool page_usage_btree(std::vector<uint8_t>& buffer, int64_t pageNumber, PageWalkContext& context);
  bool page_usage_cell(uint8_t pageType, const ByteView& page, size_t cellOffset, int64_t pageNumber,
                       int64_t& outLocalSize, ItemList& items, std::u16string& outRowId,
                       const std::u16string& tableName);
  int64_t LocalPayloadSize(int64_t payloadSize, uint8_t pageType) { return File().LocalPayloadSize(payloadSize, pageType); }
  static size_t ReadVarint(const ByteView& view, size_t offset, int64_t& value) {
    return RecordDecoder::ReadVarint(view, offset, value);
  }
  void describeContent(const ByteView& page, size_t recordOffset, int64_t localSize, int64_t payloadSize,
                       ItemList& items, const std::u16string& tableName);
  // One value of the current table's row whose cell starts at `cellOffset` of table leaf `page`,
  // read again from the file: a blob (or a text too long for a page) with its bytes in `bytes`
  // (capped at kValueBytesCap), a real in its shortest exact text. `column` counts the table's
  // columns. False when the page holds no readable cell there or the row has no such value.
  static constexpr uint64_t kValueBytesCap = uint64_t{256} << 20;
  bool ReadCellValue(int64_t page, uint32_t cellOffset, size_t column, ITEM& value);
  // One value of the current table's row carved at `offset` of `page` as the file reads now (its
  // free space, or the page on the freelist), carved again: a deleted picture for the viewer.
  // False when no row is carved there.
  bool ReadCarvedValue(int64_t page, uint32_t offset, size_t column, ITEM& value);
  // The bytes of that value: a blob's or long text's own, else its text in UTF-8.
  bool ReadValueBytes(int64_t page, uint32_t cellOffset, size_t column, std::string& bytes);
  // Appends `length` bytes to the file at `path`; returns the path, or empty when it could not
  // be opened.
  std::u16string writeFileData(const std::u16string& path, const uint8_t* bytes, size_t length);

  // ---- Rows of the current table ----
  bool GetDataForLeafNode(const ByteView& page, size_t headerOffset, const std::u16string& tableName,
                          IRecordPane* previewList, int64_t pageNumber, IProgressBar* progressBar, int cellCount,
                          IRecordsLabel* recordsLabel);
  bool CarveLeafPage(const ByteView& page, size_t headerOffset, const std::u16string& tableName,
                     std::vector<CarvedRow>& rows);
  std::vector<RecoveredRow> GetDeletedItems(const ByteView& page, size_t headerOffset, const std::u16string& tableName);

  // ---- Export ----
  // The export options the writers follow (exportType ... pdfPauseMilliseconds), set at once.
  void SetExportOptions(const ExportOptions& options);

  // A row of table `tableName` (the object being written is then a table) or the statement of
  // the view, index or trigger being written, to the writer of exportType (MakeExportWriter), as
  // an export's writer takes them from the table reader. False when a stop was requested while
  // the row was written, or the write failed.
  bool InsertRowInTable(const RecoveredRow& row, const std::u16string& tableName);
  // The same for the statement of a view, index or trigger.
  bool InsertRowInTable(const std::u16string& statement, const std::u16string& objectName);

  // What the running export holds: the export job's own state while it runs, else one of the
  // parser's, so writers called alone (tests, a lone object) have one too.
  ExportState& Export() { return *export_; }
  // The export job installs its state for its length.
  ExportState* InstallExportState(ExportState* state) {
    ExportState* previous = export_;
    export_ = state ? state : &idleExport_;
    return previous == &idleExport_ ? nullptr : previous;
  }

  // `outputFolder` := folder, then the job folder for fileName; false when the job cannot go on
  // for this file (its message has been shown).
  bool BeginDatabaseOutput(const std::u16string& folder, const std::u16string& fileName);
  bool CreateSavingFolder(const std::u16string& fileName);
  // Prepares the output of one table (the table in the output database, or its CSV files).
  bool CreateTableInFile(const std::u16string& tableName);
  // `createSql` in UTF-8.
  bool CreateTableInSQLFile(const std::u16string& tableName, const std::string& createSql);
  // The table of the output database that takes the rows of the file's table `name`.
  std::u16string OutputTableName(const std::u16string& name);
  // True when an object of the file other than `except` is named `name` (in any ASCII case, as
  // SQLite compares names).
  bool FileHoldsName(const std::u16string& name, const std::u16string& except);
  // The statement in UTF-8; `made` holds it when it is made rather than found.
  const std::string& PlainTableStatement(const SchemaRecord& row, const std::u16string& tableName, std::string& made);
  // Re-creates a view, index or trigger (by objectKind) in the output database; always false.
  bool CreateViewInSQLite(const std::u16string& objectName, const std::u16string& sql);
  // Binds one decoded value by its storage class; a value held in a file is read from it and
  // the file deleted. Text and bytes held in the value are bound in place: the value must live
  // until the statement has been stepped.
  // A large blob held in a file is bound as zeros of its size when `later` is given, and its
  // bytes copied in once the row is written (WriteLaterBlobs).
  struct LaterBlob {
    int index;
    std::u16string path;
    int64_t size;
  };
  void SQLiteBindData(sqlite3_stmt* statement, const ITEM& value, int index, std::vector<LaterBlob>* later = nullptr);
  // Copies each later blob into its column of the row just inserted, piece by piece, and removes
  // its file; a blob that cannot be copied leaves its column NULL rather than zeros.
  void WriteLaterBlobs(std::vector<LaterBlob>& later, bool inserted);
  // Releases what the object being exported holds open (committing the output database's
  // transaction when it holds enough, or after a failure), and logs the rows that were not
  // written.
  void FinishObjectOutput();
  // The output database's transaction that takes the table being begun: the open one, or a new
  // one; false (the export has failed) when none could be begun.
  bool BeginOutputTransaction();
  // Commits the open transaction, if any; one that does not commit is rolled back and what it
  // held is put in ExportState::rolledBack.
  void EndOutputTransaction();
  // An object made in the output database, and a row written there, that the open transaction
  // holds; false when the transaction that took the row then failed to commit.
  void CountOutputObject();
  bool CountUncommittedRow(const RecoveredRow& row);
  void CloseOutputDatabase();
  // Creates one CSV file with its first line: the header of a table (live rows, or deleted rows
  // in "Deleted"), or the title of a view, index or trigger.
  bool WriteTableMetaDataInCSVFile(const std::u16string& objectName, int kind, bool isDeleted);
  // Closes a CSV file of the object, if open; false (the export has failed) when what it was
  // given could not all be written.
  bool CloseCsvFile(std::unique_ptr<OutputFile>& file);
  bool InsertRowInSQLite(const RecoveredRow& row);
  // A carved row of `tableName` goes to the table "TABLE (deleted)" (the first name free in the
  // output and in the file): the table's columns, then _origin, _page, _offset, _confidence.
  bool InsertDeletedRowInSQLite(const RecoveredRow& row, const std::u16string& tableName);
  // The file of an object (a table's live rows, or with `isDeleted` its deleted rows); one data
  // line to a table's file, counted once it is written;
  // the statement of a view, index or trigger after its title line.
  std::u16string CsvFileOf(const std::u16string& tableName, bool isDeleted);
  bool WriteCsvDataLine(std::string_view bytes, bool isDeleted, const std::u16string& path);
  bool InsertStatementInCSV(const std::u16string& statement, const std::u16string& objectName);

  // How the PDF writer reaches Folioport and waits between rows; tests replace entries to
  // watch the calls, to load a library that is not there, or to wait without sleeping.
  struct PdfClientCalls {
    std::string libraryName;
    void* (*load)(const std::string& libraryName);
    void* (*symbol)(void* module, const char* name);
    void (*unload)(void* module);
    void (*sleep)(int32_t milliseconds);
  };
  // Folioport loaded by name (from the program's folder first), and a real sleep.
  static PdfClientCalls DefaultPdfCalls();
  PdfClientCalls pdfCalls = DefaultPdfCalls();
  static constexpr int32_t kPdfPauseMilliseconds = 5000;
  // The row text Folioport takes for a table row (PdfWriter::RowText).
  std::u16string GetRowDataForPDF(const RecoveredRow& row);
  // Appends a table row (its GetRowDataForPDF text, to T.pdf, T_(n).pdf, or the same in
  // "Deleted") or an object statement (to O.pdf) through Folioport; rows Folioport did not
  // write leave the counters unchanged.
  bool InsertRowInPDF(const std::u16string& text, const std::u16string& tableName, bool isDeleted);
  // Writes a report (Folioscribe's report markup) as a new PDF file through Folioport, which is
  // unloaded after it; a failure ends the export, naming the file. Nothing without Folioport.
  // True when the file was written whole.
  bool WritePdfReport(const std::u16string& path, const std::u16string& markup);
  // Finishes every document Folioport holds open, so each file is a complete PDF, and unloads
  // it; nothing when it is not loaded. False when Folioport could not finish them all.
  bool UnloadPdfModule();
  // Finishes the table's PDF files: one Folioport could not finish loses its rows from the
  // counts, is removed, and ends the export.
  void SettlePdfFiles();

  // ---- Blob identification ----
  std::u16string GetFormatOfBlob(const uint8_t* data, int64_t size);
  std::u16string GetExactFormatOfMp4(const uint8_t* data);
  std::u16string GetExtensionOfMicrosoftAndOpenDocumentFiles(const uint8_t* data, int64_t size);
  bool GetOrCheckTxtFile(const uint8_t* data, int64_t size);
  bool GetOrCheckCSVFile(const uint8_t* data, int64_t size);

  // ---- Schema catalog ----
  // Field n of a schema row: 0 type, 1 name, 2 tbl_name, 3 rootpage, 4 sql.
  std::u16string GetTableInf(const SchemaRecord& row, int n);
  // The same fields counted from 1 (2 is the name, 5 the sql).
  std::u16string GetTableNameIndex(const SchemaRecord& row, int n);
  std::u16string GetSQLiteIndex(const std::u16string& name);
  std::u16string GetSQLiteView(const std::u16string& name);
  std::u16string GetTriggerInfo(const std::u16string& name);
  bool GetTableNameSql(sqlite3* db, const std::string& query);
  std::u16string TableName();

  // ---- Column definitions ----
  bool GetCoulumnSql(sqlite3* db, const std::string& sql, const std::u16string& rootPageText, StringList& names,
                     const std::u16string& tableName);
  int GetCoulumnValue(std::u16string typeText);
  SQLiteColumnInfo* GetColumnInfoAt(size_t index);
  bool bIsFirstColoumIsAutoIncrementOrPrimaaryKey(bool byType);
  std::u16string ColumnBracket(const std::u16string& text);
  void DeleteTableColumnInfo();
  std::u16string RemainTableColumn(int64_t pageNumber);

  // ---- Staging database ----
  std::u16string CreateDBOpenFilde();
  // A dropped table or lost object no carved row is reported for is not offered: it holds
  // nothing of the file (a table the schema lists is offered empty or not).
  void DropCarvedTablesWithoutRows();
  // Closes and removes the staging database of the current file.
  void DeleteTMPDatabase();
  // Forgets every loaded file, with its staging database.
  void CloseAllStagingDatabases();
  bool runSql(sqlite3* db, const std::string& sql);
  sqlite3* openDatabase(const std::u16string& path);
  // The statement of a schema row (field n = 4).
  std::u16string CreateTable(const SchemaRecord& schemaRow, int n);
  std::u16string GetTempPathW();
  void RemoveTempFolder();
  // Removes from `folder` the staging databases (with their journals) and temporary blob folders
  // of processes that no longer run; those of running processes stay. The first staging
  // database of a process is made after this has run once on the per-user temporary folder.
  static void RemoveLeftoverStagingFiles(const std::u16string& folder);
  void RemoveFolderTree(const std::u16string& path);

  // ---- Preview of one object ----
  void FillSQLiteDataInList(const std::u16string& objectName, IRecordPane* recordView, int kind, bool exporting,
                            IProgressBar* progressBar, IRecordsLabel* recordsLabel, IStopButton* stopButton);
  void ShowSQLiteTableData(const std::u16string& tableName, IRecordPane* recordView, IProgressBar* progressBar,
                           IRecordsLabel* recordsLabel, IStopButton* stopButton);
  void ShowSQLiteTextdata(IRecordPane* detailWindow, int kind, const std::u16string& objectName);
  // What a program that prints rows itself wants of a table read.
  struct RowReading {
    // Every blob (and text too long for a page, as a blob) with its bytes in the value.
    bool blobBytes = false;
    // TableReadSettings::leafMayMatch: leaves whose live cells need not be decoded.
    std::function<bool(const ByteView& page, size_t headerOffset)> leafMayMatch;
    // TableReadSettings::leafUnread: leaves the walk need not read at all.
    std::function<bool(int64_t page)> leafUnread;
  };
  // Reads a table's live and carved rows into `sink` (begin, rows, end), with no window; false
  // when there is no such table.
  bool ReadTableInto(const std::u16string& tableName, RowSink& sink, const RowReading& reading);
  // An index's entries (live and carved) into `sink`, as rows of its key columns and `rowid`;
  // false when there is no such index or its columns cannot be told.
  bool ReadIndexInto(const std::u16string& indexName, RowSink& sink);
  // The columns an index's records hold: its key columns (typed as its table's), then `rowid`;
  // each column's `pk` names the table's column it is (-1 the rowid, -2 an expression).
  bool IndexColumns(const std::u16string& indexName, ColumnList& indexColumns);

  // The schema row of a table (or virtual table) by its exact name, or none.
  const SchemaRecord* FindTableRow(const std::u16string& tableName);
  // Fills `columns` and `columnNames` for the table from the staging database; returns the
  // root page text first and then the column names. A full-text table is described by its
  // content table, under its own column names.
  StringList LoadColumns(const std::u16string& tableName, const SchemaRecord* schemaRow);
  // The module of a virtual table whose rows this program cannot read (neither a full-text
  // table with its content table nor an R-tree); empty for every other table.
  std::u16string UnreadModuleOf(const std::u16string& tableName);

 private:
  // FindTableRow's rows by name, and the lists (where and how long) they were taken from.
  struct TableRowIndex {
    std::vector<std::pair<const SchemaRecord*, size_t>> lists;
    std::unordered_map<std::u16string, const SchemaRecord*> rows;
  } tableRowIndex_;

  const SchemaRecord* FindIndexRow(const std::u16string& indexName);
  bool IndexColumnsOf(const SchemaRecord& index, const ColumnList& tableColumns, ColumnList& indexColumns);
  // An index's live and carved entries into `sink`, without the object's begin and end.
  void ReadIndexEntries(const SchemaRecord& index, const ColumnList& indexColumns, RowSink& sink);
  // The deleted entries of an index, to the preview's pane or an export's writer (after the
  // index's statement), as rows of a table of the index's columns.
  void ShowIndexEntries(const std::u16string& indexName, RowSink& sink);
  // A carved row of the current table whose rowid was overwritten takes the rowid of the one
  // entry of an index of the table that holds its key values, when exactly one does.
  void BorrowRowids(const std::u16string& tableName, std::vector<RecoveredRow>& rows);
  // How values of the current table are decoded: for an export, blobs go to the output.
  RecordOptions ValueOptions(const std::u16string& tableName);
  // The settings of a read of the current table that drives these windows.
  TableReadSettings ReadSettings(const std::u16string& tableName, const ReadWindows& windows);
  WalkHooks Hooks();
  // The sink of an object's rows and statement: the writers while exporting, else the pane.
  std::unique_ptr<RowSink> MakeSink(IRecordPane* pane, IRecordsLabel* recordsLabel, const std::u16string& objectName);
  // Runs `read` on a reader of the current table that drives `windows` and gives rows to `sink`.
  void ReadRows(const std::u16string& tableName, const ReadWindows& windows, RowSink& sink,
                const std::function<void(TableReader&)>& read, const RowReading* reading = nullptr);
  // The sink of the object FillSQLiteDataInList is showing or exporting.
  RowSink* objectSink_ = nullptr;
  // An R-tree table's rows, decoded from its shadow tables' node blobs, into `sink`; false when
  // the table is no R-tree.
  bool ReadRtreeRows(const SchemaRecord& row, RowSink& sink);

  std::map<std::u16string, std::unique_ptr<LoadedDatabase>> databases_;
  FileOpening lastOpening_;
  ExportState idleExport_;
  ExportState* export_ = &idleExport_;
  std::u16string currentPath_, requestedPath_, outputFolder_;
  bool exporting_ = false;
  uint8_t objectKind_ = kObjectNone;
  // No page limit on a PDF file until options say so.
  ExportOptions options_{.pagesPerPdf = 0};
  ColumnList columns_;
  StringList columnNames_;
  size_t leadingValuesSkipped_ = 0;
  std::vector<timestamps::Encoding> timeColumns_;
  // Columns declared BLOB, by position, of the table being read.
  std::vector<bool> blobColumns_;
  // The column each value of the table's records is (RecordOrder), or empty for all as declared.
  std::vector<size_t> recordOrder_;
  std::unique_ptr<LoadedDatabase> opening_;
  LoadedDatabase none_;
  LoadedDatabase* current_ = &none_;
  // Staging files are numbered once per parser, so no name is ever given twice.
  int64_t stagingSerial_ = 0;
};

}  // namespace lithorex
