// What a running export holds: the output database, the handles the object being exported
// keeps open (its prepared insert and transaction, its CSV files), the PDF component, and the
// counters of rows and files. The export job owns one for its length; its end releases all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace lithorex {

struct ExportState {
  ExportState() = default;
  // Releases whatever is still open (statement, files, database); the PDF component is
  // finished and unloaded by the parser before.
  ~ExportState();
  ExportState(const ExportState&) = delete;
  ExportState& operator=(const ExportState&) = delete;

  // A table's export starts: its counters and PDF file numbers start again.
  void BeginTable();

  // Output database of an SQLite export (one per job folder), or none.
  sqlite3* outputDatabase = nullptr;
  // Folioport while it is loaded.
  void* pdfModule = nullptr;

  // ---- The object being exported ----
  // Rows the writers wrote for the table (reset per table by the job), and rows that reached a
  // writer without values or with more values than columns and were not written.
  int64_t liveRowsExported = 0, deletedRowsExported = 0, rowsNotWritten = 0;
  // Rows the output database refused.
  int64_t rowsRefused = 0;
  // The table's name as an SQL identifier, for its insert.
  std::u16string insertTarget;
  // Opened by CreateTableInFile, closed by FinishObjectOutput.
  bool objectOutputOpen = false;
  sqlite3_stmt* insertStatement = nullptr;
  bool insertPrepareFailed = false;
  bool tableTransaction = false;
  std::FILE* csvFiles[2] = {nullptr, nullptr};
  std::u16string csvFilePaths[2];
  bool csvBomWritten = false;
  // PDF files: the next row's number of each kind (live, deleted) and the file number it goes to.
  int32_t liveRowsWritten = 1, deletedRowsWritten = 1;
  int32_t liveFileIndex = 0, deletedFileIndex = 0;
};

}  // namespace lithorex
