// Showing or exporting one object: a table is walked from its root page with its columns
// taken from the staging database; a view, index or trigger gives its statement.
#include <sqlite3.h>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {

const SchemaRecord* QuillonSQLiteParser::FindTableRow(const std::u16string& tableName) {
  for (const SchemaRecords* rows : {&catalog().tables, &catalog().virtualTables})
    for (const auto& row : *rows)
      if (row.name == tableName) return &row;
  return nullptr;
}

bool QuillonSQLiteParser::LoadDatabase(const std::u16string& path) {
  BeginOpen(path);
  if (!ParseSQLiteFile(path)) {
    opening_.reset();
    current_ = &none_;
    return false;
  }
  CreateDBOpenFilde();
  RegisterCatalog(path);
  return true;
}

StringList QuillonSQLiteParser::LoadColumns(const std::u16string& tableName, const SchemaRecord* schemaRow) {
  columnNames.clear();
  DeleteTableColumnInfo();
  leadingValuesSkipped = 0;
  StringList names;
  // A full-text table keeps its text in a content table whose first column is the rowid and
  // whose other columns are the virtual table's, in order.
  const bool virtualTable = schemaRow && !Contains(schemaRow->sql, u"CREATE TABLE") &&
                            Contains(schemaRow->sql, u"CREATE VIRTUAL TABLE");
  const VirtualTableInfo info = virtualTable ? ParseVirtualTable(schemaRow->sql) : VirtualTableInfo();
  const std::u16string content = virtualTable ? ContentTableOf(tableName, info) : std::u16string();
  const SchemaRecord* described = content.empty() ? schemaRow : FindTableRow(content);
  const std::u16string describedName = content.empty() ? tableName : content;
  if (virtualTable && !described) {
    names.push_back({});
    return names;
  }

  // The name goes into the pragma as a string literal with its apostrophes doubled, so names
  // holding quotes or brackets still find their columns.
  const std::string query = Utf16ToUtf8(u"pragma table_info ('" + ReplaceAll(describedName, u"'", u"''") + u"')");
  GetCoulumnSql(Current().staging, query, described ? described->rootPage : std::u16string(), names, describedName);
  if (!content.empty() && columns.size() == info.columns.size() + 1) {
    columns.erase(columns.begin());
    columnNames.erase(columnNames.begin());
    names.erase(names.begin() + 1);
    for (size_t k = 0; k < columns.size(); ++k) columns[k]->name = columnNames[k] = names[k + 1] = info.columns[k];
    leadingValuesSkipped = 1;
  }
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
    const SchemaRecord* row = FindTableRow(tableName);
    if (!row) return;
    RemoveTempFolder();

    const StringList described = LoadColumns(tableName, row);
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

    StringList header;
    for (size_t k = 0; k < columns.size(); ++k) {
      if (recordsLabel) recordsLabel->SetText(u"  Enumerating columns...");
      if (preview && progressBar) progressBar->SetPos(static_cast<int>((k + 1) * 100 / columns.size()));
      header.push_back(ColumnBracket(Trim(columns[k]->name)));
    }
    if (preview) {
      recordView->SetColumns(header, 0);
      recordView->SetColumns(header, 2);
    }
    if (recordsLabel) recordsLabel->SetText(u"  Records : 0");

    // The root page is the described table's: a full-text table's rows are its content table's.
    const int64_t root = ParseDecimal(described.front());
    std::vector<uint8_t> buffer(static_cast<size_t>(File().pageSize));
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
