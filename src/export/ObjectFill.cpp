// Showing or exporting one object: a table is walked from its root page with its columns
// taken from the staging database; a view, index or trigger gives its statement.
#include <sqlite3.h>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {

std::u16string QuillonSQLiteParser::FindTableRow(const std::u16string& tableName) {
  const std::u16string wanted = Trim(ReplaceAll(tableName, u"\"", u" "));
  for (const auto& row : *tableRows)
    if (Contains(row, u",") && Trim(GetTableInf(row, 2)) == wanted) return row;
  return {};
}

bool QuillonSQLiteParser::LoadDatabase(const std::u16string& path) {
  BeginOpen(path);
  if (!ParseSQLiteFile(path)) return false;
  CreateDBOpenFilde();
  RegisterCatalog(path);
  return true;
}

StringList QuillonSQLiteParser::LoadColumns(const std::u16string& tableName, const std::u16string& schemaRow) {
  // The name goes into the pragma as a string literal with its apostrophes doubled, so names
  // holding quotes still find their columns.
  const std::u16string name = ReplaceAll(ColumnBracket(tableName), u"'", u"''");
  const std::string query = Utf16ToUtf8(u"pragma table_info ('" + name + u"')");
  columnNames.clear();
  DeleteTableColumnInfo();
  StringList names;
  const auto staging = stagingDatabases.find(currentPath);
  GetCoulumnSql(staging != stagingDatabases.end() ? staging->second : nullptr, query, GetTableInf(schemaRow, 3), names,
                tableName);
  return names;
}

void QuillonSQLiteParser::FillSQLiteDataInList(const std::u16string& objectName, IRecordPane* recordView, int kind,
                                               bool exportingNow, IProgressBar* progressBar,
                                               IRecordsLabel* recordsLabel, IStopButton* stopButton) {
  try {
    if (StopRequested()) return;
    exporting = exportingNow;
    // Whatever way the object ends (done, stopped, failed), its output is committed and closed.
    struct FinishOutput {
      QuillonSQLiteParser& parser;
      ~FinishOutput() {
        if (parser.exporting) parser.FinishObjectOutput();
      }
    } finish{*this};
    switch (kind) {
      case kObjectTable:
        RemoveFolderTree(ProgramFolder() + u"SelectedData");
        ShowSQLiteTableData(objectName, recordView, progressBar, recordsLabel, stopButton);
        break;
      case kObjectView:
      case kObjectIndex:
      case kObjectTrigger:
        if (!exporting && recordView) recordView->ShowMode(1);
        ShowSQLiteTextdata(recordView, kind, objectName);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    QSP_REPORT("FillSQLiteDataInList", e);
  }
}

void QuillonSQLiteParser::ShowSQLiteTableData(const std::u16string& tableName, IRecordPane* recordView,
                                              IProgressBar* progressBar, IRecordsLabel* recordsLabel,
                                              IStopButton* stopButton) {
  try {
    const std::u16string row = FindTableRow(tableName);
    if (row.empty()) return;
    RemoveTempFolder();

    LoadColumns(tableName, row);
    if (exporting && !CreateTableInFile(tableName))
      WriteDeepLog("QuillonSQLiteParser::ShowSQLiteTableData", __LINE__, "QuillonSQLiteParser",
                   u"Error while creating table " + tableName);

    const bool preview = recordView && !exporting;
    if (preview) {
      recordView->ShowMode(0);
      if (recordsLabel) recordsLabel->Show(true);
      if (progressBar) progressBar->Show(true);
      if (stopButton) stopButton->Show(true);
    }
    if (columns.empty()) return;

    std::u16string header;
    for (size_t k = 0; k < columns.size(); ++k) {
      if (recordsLabel) recordsLabel->SetText(u"  Enumerating columns...");
      if (preview && progressBar) progressBar->SetPos(static_cast<int>((k + 1) * 100 / columns.size()));
      header += ColumnBracket(Trim(columns[k]->name)) + u", ";
    }
    if (preview) {
      recordView->SetColumns(header, 0);
      recordView->SetColumns(header, 2);
    }
    if (recordsLabel) recordsLabel->SetText(u"  Records : 0");

    const int64_t root = ParseDecimal(GetTableInf(row, 3));
    std::vector<uint8_t> buffer(static_cast<size_t>(pageSize));
    PageWalkContext context;
    context.tableName = tableName;
    context.previewList = recordView;
    context.recordsLabel = recordsLabel;
    context.progressBar = progressBar;
    context.stopButton = stopButton;
    context.childFlag = true;
    WalkBounds bounds;
    context.bounds = &bounds;
    if (page_usage_btree(buffer, root, context) || !StopRequested()) {
      if (bounds.lostPages) RecoverOrphanLeaves(context);
    }
  } catch (const std::exception& e) {
    QSP_REPORT("ShowSQLiteTableData", e);
  }
}

void QuillonSQLiteParser::ShowSQLiteTextdata(IRecordPane* detailWindow, int kind, const std::u16string& objectName) {
  try {
    std::u16string detail;
    if (kind == kObjectView) detail = GetSQLiteView(objectName);
    else if (kind == kObjectIndex) detail = GetSQLiteIndex(objectName);
    else if (kind == kObjectTrigger) detail = GetTriggerInfo(objectName);
    if (!exporting) {
      if (detailWindow) detailWindow->SetDetailText(detail);
      return;
    }
    if (exportType == kExportCSV) WriteTableMetaDataInCSVFile(objectName, kind, false);
    InsertRowInTable(nullptr, nullptr, {}, detail, objectName, false);
  } catch (const std::exception& e) {
    QSP_REPORT("ShowSQLiteTextdata", e);
  }
}

bool QuillonSQLiteParser::InsertRowInTable(ItemList* valueList, IRecordsLabel* recordsLabel,
                                           const std::u16string& recordsText, const std::u16string& rowText,
                                           const std::u16string& tableName, bool isDeleted) {
  try {
    if (rowObserver) rowObserver(rowText, tableName, isDeleted);
    const bool knownKind = objectKind >= kObjectTable && objectKind <= kObjectTrigger;
    if (!knownKind) return true;
    switch (exportType) {
      case kExportSQLite:
        if (objectKind == kObjectTable) return InsertRowInSQLite(valueList, recordsLabel, recordsText);
        return CreateViewInSQLite(tableName, rowText);
      case kExportCSV:
      case kExportPDF:
        // A table row without row text (a record with more values than the table has
        // columns) would be a broken line: it is counted and not written.
        if (objectKind == kObjectTable && rowText.empty()) {
          ++rowsNotWritten;
          return true;
        }
        if (exportType == kExportCSV) return InsertRowInCSV(rowText, tableName, isDeleted);
        return InsertRowInPDF(rowText, tableName, isDeleted);
      default:
        return true;
    }
  } catch (const std::exception& e) {
    QSP_REPORT("InsertRowInTable", e);
    return true;
  }
}

}  // namespace lithorex
