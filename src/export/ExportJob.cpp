// The export job and its job folders.
#include "export/ExportJob.h"

#include <cerrno>
#include <cstdio>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/OutputFile.h"
#include "export/Report.h"

namespace lithorex {

// Runs an export over a selection of loaded files: for each one it digests the evidence when a
// report is wanted, makes a fresh job folder, exports tables, then views, triggers and indexes,
// and writes the report. The ExportState on RunExportJob's stack is installed in the parser for
// the length of the job; the steps here and the parser's writers share it, and its failed flag
// ends the loops. BeginDatabaseOutput has to come before a database's objects, because it sets
// their output folder and clears the names taken in the previous one.
std::u16string JobFolderStamp(const std::tm& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // Adding the modulus and reducing again keeps negative values in range: a tm_mon of -1 gives
  // index 11, "Dec". A tm_year of 121 is printed as 21.
  std::snprintf(text, sizeof text, "%02d-%s-%02d %d.%d.%d", t.tm_mday, kMonths[(t.tm_mon % 12 + 12) % 12],
                (t.tm_year % 100 + 100) % 100, t.tm_hour, t.tm_min, t.tm_sec);
  return Utf8ToUtf16(text);
}

// `folder` is the parent. CreateSavingFolder replaces outputFolder_ with the job folder it makes
// inside, so the parent has to be passed again for each database.
bool QuillonSQLiteParser::BeginDatabaseOutput(const std::u16string& folder, const std::u16string& fileName) {
  outputFolder_ = folder;
  Export().BeginJobFolder();
  return CreateSavingFolder(fileName);
}

bool QuillonSQLiteParser::CreateSavingFolder(const std::u16string& fileName) {
  try {
    // The output database of an earlier file of the same job is finished first.
    CloseOutputDatabase();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    while (outputFolder_.size() > 1 && outputFolder_.back() == u'/') outputFolder_.pop_back();
    const std::u16string base = outputFolder_ + u"/Recovered " + fileName + u" " + JobFolderStamp(local);
    std::u16string candidate = base;
    for (int n = 1; PathExists(candidate); ++n) candidate = base + u"_" + ToDecimal(n);
    errno = 0;
    if (!CreateFolders(candidate)) {
      const int error = errno;
      ShowNotice(u"Failed to create folder at path " + candidate + (error ? u": " + Utf8ToUtf16(SystemErrorText(error)) : u""));
      return false;
    }
    if (options_.type == kExportCSV || options_.type == kExportPDF) {
      CreateFolders(candidate + u"/Media Files");
      CreateFolders(candidate + u"/Deleted");
    }
    outputFolder_ = candidate;
    if (options_.type == kExportSQLite) {
      // The new database has the input file's name, alone in its new folder; openDatabase shows
      // why it could not open.
      const std::u16string path = outputFolder_ + u"/" + fileName;
      const std::u16string partial = path + kPartialOutputSuffix;
      if (PathExists(path) || PathExists(partial)) {
        ShowNotice(u"Failed to create database at path" + path);
        return false;
      }
      Export().outputSettingsMade = false;
      Export().outputDatabase = openDatabase(partial);
      Export().outputDatabasePath = partial;
      Export().outputDatabaseName = path;
      if (!Export().outputDatabase) return false;
    }
    return true;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

namespace {

void ExportObjects(QuillonSQLiteParser& parser, const StringList& names, int kind, const ExportWindows& windows,
                   const ExportObserver& observer) {
  for (const auto& name : names) {
    // Looked at before each name, so after a failed write the rest of this list is left out and
    // the calls for the remaining kinds return at once.
    if (parser.Export().failed) return;
    if (observer.objectStarted) observer.objectStarted(kind, name);
    // Has to precede the read: the CSV header and data lines add a decoded field after each time
    // column, and both must work from the same choice.
    parser.DecideTimeColumns(kind, name);
    parser.FillSQLiteDataInList(name, windows.pane, kind, true, windows.progressBar, windows.recordsLabel,
                                windows.stopButton);
  }
}

// Takes off the tables' counts what a transaction that did not commit took back.
void TakeOffRolledBack(ExportState& state, std::vector<ExportedTable>& tables) {
  for (const ExportState::UncommittedTable& lost : state.rolledBack) {
    if (lost.table >= tables.size()) continue;
    ExportedTable& table = tables[lost.table];
    table.liveRows -= lost.liveRows;
    table.deletedRows -= lost.deletedRows;
    for (size_t k = 0; k < table.rowsByOrigin.size(); ++k) table.rowsByOrigin[k] -= lost.rowsByOrigin[k];
  }
  state.rolledBack.clear();
}

}  // namespace

// A negative pause is stored as 0; the other options are taken as given.
void QuillonSQLiteParser::SetExportOptions(const ExportOptions& options) {
  options_ = options;
  options_.pdfPauseMilliseconds = std::max(0, options.pdfPauseMilliseconds);
}

ExportJobResult RunExportJob(QuillonSQLiteParser& parser, const ExportOptions& options, const std::u16string& outputFolder,
                             const std::vector<ExportSelection>& selection, const ExportWindows& windows,
                             const ExportObserver& observer) {
  // The options stay in the parser after the job, where the overload without options finds them.
  parser.SetExportOptions(options);
  return RunExportJob(parser, outputFolder, selection, windows, observer);
}

ExportJobResult RunExportJob(QuillonSQLiteParser& parser, const std::u16string& outputFolder,
                             const std::vector<ExportSelection>& selection, const ExportWindows& windows,
                             const ExportObserver& observer) {
  ExportJobResult result;
  // The job's own state: output database, open files, the PDF component and the counters.
  ExportState state;
  struct Installed {
    QuillonSQLiteParser& parser;
    ExportState* previous;
    ~Installed() { parser.InstallExportState(previous); }
  } installed{parser, parser.InstallExportState(&state)};
  for (const auto& database : selection) {
    if (database.tables.empty() && database.views.empty() && database.triggers.empty() && database.indexes.empty())
      continue;
    // Only a loaded file has a catalog to export; any other would be read with the wrong one.
    if (!parser.IsLoaded(database.path)) continue;
    // After a stop nothing more is written, so no further job folder is made.
    if (parser.StopRequested()) break;
    // The evidence is digested before the export reads it.
    RecoveryReport report;
    if (parser.exportReport()) {
      report.run = RunFactsOf(parser, std::time(nullptr));
      const SidecarReport& read = parser.Loaded(database.path)->file.Sidecar();
      report.evidence = DigestEvidence(database.path, read.kind == SidecarReport::Kind::kWal ? read.path : u"");
    }
    if (!parser.BeginDatabaseOutput(outputFolder, FileNameOf(database.path))) {
      result.failed = true;
      break;
    }
    if (parser.exportReport()) state.ReserveName(kReportStem);
    ExportedDatabase done;
    done.path = database.path;
    done.folder = parser.outputFolder();
    if (observer.folderMade) observer.folderMade(parser.outputFolder());
    parser.SwitchToDatabase(database.path);

    for (const auto& name : database.tables) {
      state.BeginTable();
      if (state.failed) break;
      ExportObjects(parser, {name}, kObjectTable, windows, observer);
      const SchemaRecord* row = parser.FindTableRow(name);
      done.tables.push_back({name, state.liveRowsExported, state.deletedRowsExported, parser.Current().tableDamage[name],
                             state.rowsByOrigin, state.mediaFilesWritten, row ? row->nameField : std::u16string()});
      TakeOffRolledBack(state, done.tables);
    }
    // Views, triggers and indexes are made outside any transaction, each on its own.
    parser.EndOutputTransaction();
    TakeOffRolledBack(state, done.tables);
    ExportObjects(parser, database.views, kObjectView, windows, observer);
    ExportObjects(parser, database.triggers, kObjectTrigger, windows, observer);
    for (const auto& name : database.indexes) {
      const int64_t before = state.deletedRowsExported;
      ExportObjects(parser, {name}, kObjectIndex, windows, observer);
      if (state.deletedRowsExported > before) done.indexEntries.push_back({name, state.deletedRowsExported - before});
    }
    if (parser.exportReport()) {
      // The output database is closed first, so the report lists its final bytes.
      parser.CloseOutputDatabase();
      report.run.stopped = parser.StopRequested();
      report.run.failed = state.failed;
      report.header = ReadHeaderFacts(parser.File());
      report.history = HistoryOf(parser.Current(), report.evidence);
      report.database = &done;
      report.selection = &database;
      WriteRecoveryReport(parser, report);
    }
    done.outputObjects = state.outputObjectsMade;
    result.databases.push_back(std::move(done));
    if (state.failed) break;
  }
  parser.CloseOutputDatabase();
  parser.UnloadPdfModule();
  parser.RemoveTempFolder();
  if (state.failed) {
    result.failed = true;
    result.error = state.failedPath + u": " + Utf8ToUtf16(state.failureReason);
    if (!state.partialOutputLeft.empty())
      result.error += u"; the incomplete output database is left as " + state.partialOutputLeft;
  } else {
    result.stopped = parser.StopRequested();
  }
  return result;
}

}  // namespace lithorex
