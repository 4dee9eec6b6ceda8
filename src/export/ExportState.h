// What a running export holds: the output database, the handles the object being exported
// keeps open (its prepared insert and transaction, its CSV files), the PDF component, and the
// counters of rows and files. The export job owns one for its length; its end releases all.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "export/OutputFile.h"
#include "recovery/RecoveredRow.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lithorex {

// An SQLite export's output database carries this after its name until it is complete.
inline constexpr char16_t kPartialOutputSuffix[] = u".partial";

struct ExportState {
  ExportState() = default;
  // Releases whatever is still open (statement, files, database); the PDF component is
  // finished and unloaded by the parser before.
  ~ExportState();
  ExportState(const ExportState&) = delete;
  ExportState& operator=(const ExportState&) = delete;

  // A table's export starts: its counters and PDF file numbers start again.
  void BeginTable();

  // ---- Names of the job folder ----
  // A new job folder: no name in it is taken.
  void BeginJobFolder();
  // A stem no object of the job folder gets (the report's).
  void ReserveName(const std::u16string& stem);
  // A job folder has been begun: outside one (writers called alone) names are the names made
  // safe, without a registry, and a failed write does not stop what calls them.
  bool inJobFolder = false;
  // The object being exported gets a stem of its own for its files and folders: `safeName`
  // (already a safe path component), shortened to fit a component with any extension, and with
  // "_(1)", "_(2)" ... added while another object of the job folder holds it.
  const std::u16string& TakeObjectStem(const std::u16string& safeName);
  // A further name for the object (a PDF file that goes on in another): `stem` plus "_(n)" for
  // the first n from `first` on that no other object holds; `n` is set to it.
  std::u16string TakeNumberedName(const std::u16string& stem, int32_t& n);
  // The stem of the files of the object `name`: the current object's, or for a writer called
  // alone the name made safe.
  std::u16string StemOf(const std::u16string& name) const;
  // The object's files are done: its stem is no longer the current one (it stays taken).
  void EndObjectNames();
  // The current object's stem; empty outside an object of a job (writers called alone).
  std::u16string objectStem;

  // ---- Failure ----
  // The first write that failed ends the job: its file and reason are kept; later ones are not.
  void Fail(const std::u16string& path, const std::string& reason);
  bool failed = false;
  std::u16string failedPath;
  std::string failureReason;

  // Tables, views, indexes and triggers made in the output database of the job folder.
  int64_t outputObjectsMade = 0;
  // Output database of an SQLite export (one per job folder), or none, and its path. It is
  // written under `outputDatabasePath` (its name and ".partial") and takes `outputDatabaseName`
  // only once it is closed whole, so an export that failed never leaves a file that looks
  // complete; the path of one it left is `partialOutputLeft`.
  sqlite3* outputDatabase = nullptr;
  std::u16string outputDatabasePath;
  std::u16string outputDatabaseName;
  std::u16string partialOutputLeft;
  // The output database's speed settings have been made.
  bool outputSettingsMade = false;
  // Folioport while it is loaded.
  void* pdfModule = nullptr;

  // ---- The object being exported ----
  // Rows the writers wrote for the table (reset per table by the job), and rows that reached a
  // writer without values or with more values than columns and were not written. When the
  // object's output is finished they are the rows its files and committed rows really hold.
  int64_t liveRowsExported = 0, deletedRowsExported = 0, rowsNotWritten = 0;
  // Rows the output database refused.
  int64_t rowsRefused = 0;
  // The table's name as an SQL identifier, for its insert; and as it is, for its blobs.
  std::u16string insertTarget, insertTable;
  // Whether the output table has rowids (its large blobs are then written piece by piece);
  // -1 until asked.
  int insertTableHasRowid = -1;
  // Opened by CreateTableInFile, closed by FinishObjectOutput.
  bool objectOutputOpen = false;
  sqlite3_stmt* insertStatement = nullptr;
  // The insert into the table of the table's deleted rows, made with its first row.
  sqlite3_stmt* deletedInsert = nullptr;
  bool deletedTableFailed = false;
  bool insertPrepareFailed = false;

  // ---- The output database's open transaction ----
  // Small tables share one transaction (its commit costs more than such a table's rows), so a
  // commit that fails takes back every table in it: each has its entry here, with what it would
  // lose. `table` counts the tables of the job folder from 0 (ExportedDatabase::tables).
  struct UncommittedTable {
    size_t table = 0;
    int64_t liveRows = 0, deletedRows = 0, objects = 0;
    std::array<int64_t, kRowOriginCount> rowsByOrigin{};
  };
  bool tableTransaction = false;
  std::vector<UncommittedTable> uncommitted;
  // Rows and bound bytes of values in the open transaction.
  int64_t uncommittedRows = 0, uncommittedBytes = 0;
  // What a transaction that did not commit took back, for the job to take off its tables' counts.
  std::vector<UncommittedTable> rolledBack;
  // Tables of the job folder begun so far.
  size_t tablesBegun = 0;
  // The object's CSV files: live rows (or a view's, index's or trigger's statement), deleted rows.
  std::unique_ptr<OutputFile> csvFiles[2];
  // PDF files: the next row's number of each kind (live, deleted) and the file number it goes to.
  int32_t liveRowsWritten = 1, deletedRowsWritten = 1;
  int32_t liveFileIndex = 0, deletedFileIndex = 0;
  // The PDF files of the table of each kind, in order, with the rows the component took for
  // each; a file it could not finish loses its rows from the counts.
  std::vector<std::pair<std::u16string, int64_t>> pdfFiles[2];
  // Rows that reached the table's files, by where they were found; media files written for it.
  std::array<int64_t, kRowOriginCount> rowsByOrigin{};
  int64_t mediaFilesWritten = 0;
  // The table's folder of media files has been made.
  bool mediaFolderMade = false;
  // The table's folder of its deleted rows' media files has been made.
  bool deletedMediaFolderMade = false;

 private:
  // Every stem and further name of the job folder, folded for case, with the object holding it.
  std::map<std::u16string, int64_t> namesTaken_;
  int64_t objectSerial_ = 0;
  // True when `name` is free or already the current object's, which then holds it.
  bool Take(const std::u16string& name);
};

}  // namespace lithorex
