// QuillonSQLiteParser: the one object that reads damaged SQLite files page by page (never
// through the SQLite library), keeps the catalog of every loaded file by path, and turns
// table pages into live and carved rows for the record pane and the writers.
//
// Its operations are spread over the subsystem folders (reader/, catalog/, recovery/, export/);
// this header is the whole object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/LoadedDatabase.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "reader/ByteView.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lithorex {

// Returns true when the work must stop. The first argument is always 0.
using ProgressCallback = bool (*)(int32_t, void*);

// Storage class of a decoded value, kept beside its text so writers need not guess it back.
enum class ValueClass : uint8_t { Null, Integer, Real, Text, Blob, Empty };

// One decoded value. The text is what the system shows and writes for it.
struct ITEM {
  std::u16string text;
  ValueClass valueClass = ValueClass::Empty;
  // True when the text is the path of a file that holds the value's bytes.
  bool inFile = false;
  // True when `bytes` holds the value's bytes: a blob (or a text too long for a page) of an
  // SQLite export, small enough to stay in memory.
  bool inBytes = false;
  std::string bytes;
  int32_t ByteLength() const { return static_cast<int32_t>(text.size() * 2); }
};
using ItemList = std::vector<ITEM>;

// Text of a real value: "%f" for display, or the shortest text that reads back to the same
// double (what exports write, so no precision is lost).
std::u16string FormatReal(double value, bool shortest);

// One column of the table being read, as SQLite describes it (six texts).
struct SQLiteColumnInfo {
  std::u16string name, type, notnull, dflt_value, pk, autoinc;
};

enum ColumnValueKind : int { kKindInteger = 1, kKindText = 2, kKindBlob = 3, kKindReal = 4, kKindNumeric = 5 };

// Where a live cell lies in the page being read.
struct SQLiteRowOffset {
  uint32_t offset = 0;
  uint32_t span = 0;
};

// Object kinds of a preview or export.
enum ObjectKind : uint8_t { kObjectTable = 8, kObjectView = 9, kObjectIndex = 10, kObjectTrigger = 11, kObjectNone = 12 };
enum ExportType : int32_t { kExportSQLite = 0, kExportCSV = 1, kExportPDF = 2 };


// Bounds of one walk, shared by every level of it: pages already on the walk are never
// entered again, and no walk goes deeper than a real B-tree can be.
struct WalkBounds {
  std::unordered_set<int64_t> visited;
  int depth = 0;
  // A page of the walk could not be read as a B-tree page: what lay below it is unreachable.
  bool lostPages = false;
};

// What a walk carries from its root to every page and on to the leaf handler.
struct PageWalkContext {
  std::u16string tableName;
  IRecordPane* previewList = nullptr;
  IRecordsLabel* recordsLabel = nullptr;
  IProgressBar* progressBar = nullptr;
  IStopButton* stopButton = nullptr;
  bool childFlag = false;
  WalkBounds* bounds = nullptr;  // created by the root call when absent
};

inline constexpr char16_t kRowSeparator[] = u"SpecialSepRatrer";

class QuillonSQLiteParser {
 public:
  QuillonSQLiteParser();
  ~QuillonSQLiteParser();
  QuillonSQLiteParser(const QuillonSQLiteParser&) = delete;
  QuillonSQLiteParser& operator=(const QuillonSQLiteParser&) = delete;

  // ---- Loaded files ----
  // Every loaded file by the path it was loaded under. The fields of the design that described
  // "the current file" are the one object `Current()` returns.
  std::map<std::u16string, std::unique_ptr<LoadedDatabase>> databases;
  // The file being read: the one being opened (BeginOpen to RegisterCatalog), else the one last
  // switched to; an empty one when there is none, so it is never null.
  LoadedDatabase& Current() { return *current_; }
  DatabaseFile& File() { return current_->file; }
  Catalog& catalog() { return current_->catalog; }
  std::u16string currentPath;

  // ---- Fields (declaration order of the design) ----
  ProgressCallback progressCallback = nullptr;
  void* callbackData = nullptr;
  bool exporting = false;
  std::u16string insertTarget;
  std::u16string rowIdText;
  std::u16string requestedPath;
  std::u16string outputFolder;
  std::vector<std::unique_ptr<SQLiteColumnInfo>> columns;
  int32_t exportType = kExportSQLite;
  uint8_t objectKind = kObjectNone;
  void* pdfModule = nullptr;
  int32_t liveRowsWritten = 1, deletedRowsWritten = 1;
  bool exportActiveRecords = false, exportDeletedRecords = false, exportAllMediaFiles = false;
  int32_t pagesPerPdf = 0, liveFileIndex = 0, deletedFileIndex = 0;
  bool csvBomWritten = false;
  bool schemaRead = false;
  StringList columnNames;
  // Values a record of the table being read starts with that are not its columns: the rowid
  // column of a full-text table's content table, shown under the virtual table's columns.
  size_t leadingValuesSkipped = 0;
  std::vector<SQLiteRowOffset> rowOffsets;

  // Called for every page a walk reads (page number, page type byte, depth); for tests and tools.
  std::function<void(int64_t, int, int)> pageObserver;
  // Sees every row and statement handed to InsertRowInTable (row text, object name, deleted);
  // for tests and tools.
  std::function<void(const std::u16string&, const std::u16string&, bool)> rowObserver;

  // ---- File access and header (reader/) ----
  bool ParseSQLiteFile(const std::u16string& path);
  bool GettableName(const std::u16string& path);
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
  bool IsLoaded(const std::u16string& path) const { return databases.count(path) != 0; }
  // Forgets a loaded file: its staging database is closed and removed.
  void RemoveDatabase(const std::u16string& path);
  // Open as the main window does it: fresh catalog lists, parse, staging database, catalog
  // kept under the path. False when the file was rejected (its message has been shown).
  bool LoadDatabase(const std::u16string& path);

  // ---- B-tree walker (reader/) ----
  bool page_usage_btree(std::vector<uint8_t>& buffer, int64_t pageNumber, PageWalkContext& context);
  bool GetDataForInteriorNode(const ByteView& page, size_t headerOffset, int cellCount, int64_t pageNumber,
                              PageWalkContext& context);
  bool page_usage_cell(uint8_t pageType, const ByteView& page, size_t cellOffset, int64_t pageNumber,
                       int64_t& outLocalSize, ItemList& items, std::u16string& outRowId,
                       const std::u16string& tableName);
  int64_t LocalPayloadSize(int64_t payloadSize, uint8_t pageType) { return File().LocalPayloadSize(payloadSize, pageType); }
  // Table leaf pages that no B-tree, freelist or earlier walk claims, whose records have as many
  // values as the table has columns, are read as the table's leaves (pages cut off below a
  // damaged interior page). One pass over the file; false when a stop was requested.
  bool RecoverOrphanLeaves(PageWalkContext& context);
  static size_t ReadVarint(const ByteView& view, size_t offset, int64_t& value);

  // ---- Record decoder (reader/) ----
  void describeContent(const ByteView& page, size_t recordOffset, int64_t localSize, int64_t payloadSize,
                       ItemList& items, const std::u16string& tableName);
  std::u16string writeFileData(const std::u16string& path, const uint8_t* bytes, size_t length);

  // ---- Live rows (recovery/) ----
  bool GetDataForLeafNode(const ByteView& page, size_t headerOffset, const std::u16string& tableName,
                          IRecordPane* previewList, int64_t pageNumber, IProgressBar* progressBar,
                          bool childFlag, int cellCount, IRecordsLabel* recordsLabel);
  // Carves the unallocated area and the freeblocks of a table leaf page and dispatches the rows;
  // false when a failure ended the page (its live cells are then not read).
  bool CarveDeletedRows(const ByteView& page, size_t headerOffset, const std::u16string& tableName,
                        IRecordPane* previewList);

  // ---- Deleted rows (recovery/) ----
  // Where in its page a carved row was found.
  enum class CarvedFrom : uint8_t { kUnallocatedArea, kFreeblock };
  // One carved row: its values joined by "SpecialSepRatrer" (none after the last).
  struct CarvedRow {
    std::u16string text;
    CarvedFrom from = CarvedFrom::kFreeblock;
    // A text value of its record ran past the unallocated area; the preview leaves it out.
    bool fromTruncatedRecord = false;
  };
  // Deleted-row text (each row ended by "\r\n") of the freeblocks of a table leaf page.
  std::u16string ForLeafNodes(const ByteView& page, size_t headerOffset, const std::u16string& tableName);
  std::u16string GetDeletedItems(const ByteView& page, size_t headerOffset, const std::u16string& tableName);
  // One carved row: `count` serial types read from `serialTypes`, judged against the columns
  // from `firstColumn` on, their values read from `body` (every byte of it may be read).
  std::u16string GetDeletedRowData(const ByteView& serialTypes, const ByteView& body, size_t count,
                                   size_t firstColumn);
  // Rows whose records lie in the gap between the cell-pointer array and the cell-content area.
  void CarveUnallocatedArea(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows);
  // The rows of one table leaf page, unallocated area first; false when a failure in the
  // unallocated-area carver ended the page.
  bool CarveLeafPage(const ByteView& page, size_t headerOffset, const std::u16string& tableName,
                     std::vector<CarvedRow>& rows);
  // Sends carved rows to the Deleted list of the preview or, in a CSV or PDF export, to the writers.
  void DispatchDeletedRows(const std::vector<CarvedRow>& rows, const std::u16string& tableName,
                           IRecordPane* previewList);

  // ---- Export (export/) ----

  // The one entry through which rows and object statements reach the writers, by exportType
  // and objectKind: the output database, the CSV files or the PDF files.
  bool InsertRowInTable(ItemList* valueList, IRecordsLabel* recordsLabel, const std::u16string& recordsText,
                        const std::u16string& rowText, const std::u16string& tableName, bool isDeleted);

  // Output database of a running SQLite export (one per job folder), or none.
  sqlite3* outputDatabase = nullptr;
  // Rows the writers wrote for the table being exported (reset per table by the export job),
  // and rows that reached a writer without values or row text and were not written.
  int64_t liveRowsExported = 0, deletedRowsExported = 0, rowsNotWritten = 0;
  // Handles a table's rows reuse while it is exported, opened by CreateTableInFile and closed by
  // FinishObjectOutput: the prepared insert, its transaction, the live and deleted CSV files.
  bool objectOutputOpen = false;
  sqlite3_stmt* insertStatement = nullptr;
  bool insertPrepareFailed = false;
  bool tableTransaction = false;
  int64_t rowsRefused = 0;
  std::FILE* csvFiles[2] = {nullptr, nullptr};
  std::u16string csvFilePaths[2];

  // `outputFolder` := folder, then the job folder for fileName; false when the job cannot go on
  // for this file (its message has been shown).
  bool BeginDatabaseOutput(const std::u16string& folder, const std::u16string& fileName);
  bool CreateSavingFolder(const std::u16string& fileName);
  // Prepares the output of one table (the table in the output database, or its CSV files).
  bool CreateTableInFile(const std::u16string& tableName);
  bool CreateTableInSQLFile(const std::u16string& tableName, const std::u16string& createSql);
  std::u16string PlainTableStatement(const SchemaRecord& row, const std::u16string& tableName);
  // Re-creates a view, index or trigger (by objectKind) in the output database; always false.
  bool CreateViewInSQLite(const std::u16string& objectName, const std::u16string& sql);
  // Binds one decoded value by its storage class; a value held in a file is read from it and
  // the file deleted. Text and bytes held in the value are bound in place: the value must live
  // until the statement has been stepped.
  void SQLiteBindData(sqlite3_stmt* statement, const ITEM& value, int index);
  // Commits and releases what the object being exported holds open, and logs the rows that
  // were not written.
  void FinishObjectOutput();
  void CloseOutputDatabase();
  // Creates one CSV file with its first line: the header of a table (live rows, or deleted rows
  // in "Deleted"), or the title of a view, index or trigger.
  bool WriteTableMetaDataInCSVFile(const std::u16string& objectName, int kind, bool isDeleted);
  bool InsertRowInSQLite(ItemList* valueList, IRecordsLabel* recordsLabel, const std::u16string& recordsText);
  bool InsertRowInCSV(const std::u16string& rowText, const std::u16string& tableName, bool isDeleted);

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
  // Length of the pause before every 50th row of a kind (live or deleted) that goes to PDF;
  // 0 for none. The progress callback is asked during the pause, so a stop ends it.
  static constexpr int32_t kPdfPauseMilliseconds = 5000;
  int32_t pdfPauseMilliseconds = kPdfPauseMilliseconds;
  // The row text Folioport takes for a table row: "name,value" + "ColoumSepraterForPDF" for
  // every column, from a row text whose values each end in "SpecialSepRatrer".
  std::u16string GetRowDataForPDF(const std::u16string& rowText);
  // Appends a table row (to T.pdf, T_(n).pdf, or the same in "Deleted") or an object statement
  // (to O.pdf) through Folioport; rows Folioport did not write leave the counters unchanged.
  bool InsertRowInPDF(const std::u16string& rowText, const std::u16string& tableName, bool isDeleted);
  // Finishes every document Folioport holds open, so each file is a complete PDF, and unloads
  // it; nothing when it is not loaded.
  void UnloadPdfModule();

  // ---- Blob identification (recovery/) ----
  std::u16string GetFormatOfBlob(const uint8_t* data, int64_t size);
  std::u16string GetExactFormatOfMp4(const uint8_t* data);
  std::u16string GetExtensionOfMicrosoftAndOpenDocumentFiles(const uint8_t* data, int64_t size);
  bool GetOrCheckTxtFile(const uint8_t* data, int64_t size);
  bool GetOrCheckCSVFile(const uint8_t* data, int64_t size);

  // ---- Schema catalog (catalog/) ----
  // Field n of a schema row: 0 type, 1 name, 2 tbl_name, 3 rootpage, 4 sql.
  std::u16string GetTableInf(const SchemaRecord& row, int n);
  // The same fields counted from 1 (2 is the name, 5 the sql).
  std::u16string GetTableNameIndex(const SchemaRecord& row, int n);
  std::u16string GetSQLiteIndex(const std::u16string& name);
  std::u16string GetSQLiteView(const std::u16string& name);
  std::u16string GetTriggerInfo(const std::u16string& name);
  bool GetTableNameSql(sqlite3* db, const std::string& query);
  std::u16string TableName();

  // ---- Column definitions (catalog/) ----
  bool GetCoulumnSql(sqlite3* db, const std::string& sql, const std::u16string& rootPageText, StringList& names,
                     const std::u16string& tableName);
  int GetCoulumnValue(std::u16string typeText);
  SQLiteColumnInfo* GetColumnInfoAt(size_t index);
  bool bIsFirstColoumIsAutoIncrementOrPrimaaryKey(bool byType);
  std::u16string ColumnBracket(const std::u16string& text);
  void DeleteTableColumnInfo();
  std::u16string RemainTableColumn(int64_t pageNumber);

  // ---- Staging database (export/) ----
  std::u16string CreateDBOpenFilde();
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
  void RemoveFolderTree(const std::u16string& path);

  // ---- Preview of one object (export/) ----
  void FillSQLiteDataInList(const std::u16string& objectName, IRecordPane* recordView, int kind, bool exporting,
                            IProgressBar* progressBar, IRecordsLabel* recordsLabel, IStopButton* stopButton);
  void ShowSQLiteTableData(const std::u16string& tableName, IRecordPane* recordView, IProgressBar* progressBar,
                           IRecordsLabel* recordsLabel, IStopButton* stopButton);
  void ShowSQLiteTextdata(IRecordPane* detailWindow, int kind, const std::u16string& objectName);
  // The schema row of a table (or virtual table) by its exact name, or none.
  const SchemaRecord* FindTableRow(const std::u16string& tableName);
  // Fills `columns` and `columnNames` for the table from the staging database; returns the
  // root page text first and then the column names. A full-text table is described by its
  // content table, under its own column names.
  StringList LoadColumns(const std::u16string& tableName, const SchemaRecord* schemaRow);

 private:
  friend class PayloadStream;
  void ReadLiveCell(const ByteView& page, uint8_t pageType, size_t cellOffset, uint32_t span, int64_t pageNumber,
                    const std::u16string& tableName, IRecordPane* previewList, IRecordsLabel* recordsLabel,
                    std::u16string& recordsText, bool& stopped);
  // Schema rows are filed into the catalog of the file being opened.
  void FileSchemaRow(const ItemList& items, const std::u16string& latestText);

  std::unique_ptr<LoadedDatabase> opening_;
  LoadedDatabase none_;
  LoadedDatabase* current_ = &none_;
  // Staging files are numbered once per parser, so no name is ever given twice.
  int64_t stagingSerial_ = 0;
};

}  // namespace lithorex
