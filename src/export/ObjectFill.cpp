// Showing or exporting one object: a table is walked from its root page with its columns
// taken from the staging database; a view, index or trigger gives its statement.
#include "export/ExportWriter.h"
#include "export/MediaFiles.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/PayloadStream.h"
#include "recovery/PaneSink.h"
#include "recovery/RtreeNodes.h"

namespace lithorex {

const SchemaRecord* QuillonSQLiteParser::FindTableRow(const std::u16string& tableName) {
  for (const SchemaRecords* rows : {&catalog().tables, &catalog().virtualTables, &catalog().droppedTables, &catalog().lostTables})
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
  columnNames_.clear();
  DeleteTableColumnInfo();
  blobColumns_.clear();
  recordOrder_.clear();
  leadingValuesSkipped_ = 0;
  StringList names;
  // A full-text table keeps its text in a content table whose first column is the rowid and
  // whose other columns are the virtual table's, in order.
  const bool virtualTable = schemaRow && KindOfStatement(schemaRow->sql) == SchemaKind::VirtualTable;
  const VirtualTableInfo info = virtualTable ? ParseVirtualTable(schemaRow->sql) : VirtualTableInfo();
  const std::u16string content = virtualTable ? ContentTableOf(tableName, info) : std::u16string();
  const SchemaRecord* described = content.empty() ? schemaRow : FindTableRow(content);
  const std::u16string describedName = content.empty() ? tableName : content;
  // An R-tree's columns are its statement's: the rowid, then the coordinates.
  if (const auto rtree = virtualTable ? RtreeShapeOf(info) : std::nullopt) {
    names.push_back(u"0");
    for (size_t k = 0; k < info.columns.size(); ++k) {
      auto column = std::make_unique<SQLiteColumnInfo>();
      column->name = info.columns[k];
      column->type = k == 0 || rtree->integers ? u"INTEGER" : u"REAL";
      column->pk = k == 0 ? u"1" : u"0";
      column->notnull = u"0";
      names.push_back(column->name);
      columnNames_.push_back(column->name);
      columns_.push_back(std::move(column));
    }
    DescribeColumns(columns_);
    blobColumns_.assign(columns_.size(), false);
    return names;
  }
  if (virtualTable && !described) {
    names.push_back({});
    return names;
  }

  GetCoulumnSql(Current().staging, TableInfoPragma(describedName), described ? described->rootPage : std::u16string(), names, describedName);
  if (!content.empty() && columns_.size() == info.columns.size() + 1) {
    columns_.erase(columns_.begin());
    columnNames_.erase(columnNames_.begin());
    names.erase(names.begin() + 1);
    for (size_t k = 0; k < columns_.size(); ++k) columns_[k]->name = columnNames_[k] = names[k + 1] = info.columns[k];
    leadingValuesSkipped_ = 1;
  }
  DescribeColumns(columns_, described && IsWithoutRowidTable(described->sql));
  recordOrder_ = RecordOrder(columns_, described && IsWithoutRowidTable(described->sql));
  // A text in a column declared BLOB is kept as a blob; the decoder counts a record's values.
  for (size_t k = 0; k < (recordOrder_.empty() ? columns_.size() : recordOrder_.size()); ++k)
    blobColumns_.push_back(ToUpperAscii(columns_[recordOrder_.empty() ? k : recordOrder_[k]]->type) == u"BLOB");
  return names;
}

void QuillonSQLiteParser::FillSQLiteDataInList(const std::u16string& objectName, IRecordPane* recordView, int kind,
                                               bool exportingNow, IProgressBar* progressBar,
                                               IRecordsLabel* recordsLabel, IStopButton* stopButton) {
  try {
    if (StopRequested()) return;
    exporting_ = exportingNow;
    if (kind) objectKind_ = static_cast<uint8_t>(kind);
    // The object's rows and statement go to one sink; whatever way the object ends (done,
    // stopped, failed), the sink is told, so an export commits and closes its output.
    std::unique_ptr<RowSink> sink = MakeSink(recordView, recordsLabel, objectName);
    struct EndObject {
      QuillonSQLiteParser& parser;
      RowSink& sink;
      ~EndObject() {
        sink.EndObject();
        parser.objectSink_ = nullptr;
      }
    } end{*this, *sink};
    objectSink_ = sink.get();
    switch (kind) {
      case kObjectTable:
        RemoveFolderTree(ProgramFolder() + u"SelectedData");
        ShowSQLiteTableData(objectName, recordView, progressBar, recordsLabel, stopButton);
        break;
      case kObjectView:
      case kObjectIndex:
      case kObjectTrigger:
        if (!exporting_ && recordView) recordView->ShowMode(1);
        ShowSQLiteTextdata(recordView, kind, objectName);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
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
    std::unique_ptr<RowSink> ownSink = objectSink_ ? nullptr : MakeSink(recordView, recordsLabel, tableName);
    RowSink& sink = objectSink_ ? *objectSink_ : *ownSink;
    sink.BeginObject({kObjectTable, tableName, &columns_});

    const bool preview = recordView && !exporting_;
    if (preview) {
      recordView->ShowMode(0);
      if (recordsLabel) recordsLabel->Show(true);
      if (progressBar) progressBar->Show(true);
      if (stopButton) stopButton->Show(true);
    }
    if (columns_.empty()) return;

    // The progress bar is the table's read, from 0 to 100 once.
    if (recordsLabel) recordsLabel->SetText(u"  Enumerating columns...");
    if (ReadRtreeRows(*row, sink)) return;
    // The root page is the described table's: a full-text table's rows are its content table's.
    const int64_t root = ParseDecimal(described.front());
    ReadRows(tableName, ReadWindows{recordView, progressBar, recordsLabel, stopButton}, sink,
             [&](TableReader& reader) { reader.ReadTable(root); });
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

RecordOptions QuillonSQLiteParser::ValueOptions(const std::u16string&) {
  RecordOptions options;
  options.blobColumns = &blobColumns_;
  return options;
}

std::unique_ptr<RowSink> QuillonSQLiteParser::MakeSink(IRecordPane* pane, IRecordsLabel* recordsLabel,
                                                       const std::u16string& objectName) {
  struct NoSink final : RowSink {
    bool Row(const RecoveredRow&) override { return true; }
    bool WantsCarvedRows() const override { return false; }
  };
  if (exporting_) return MakeExportWriter(*this, objectName);
  if (pane) return std::make_unique<PaneSink>(*pane, recordsLabel, columns_, [this] { return StopRequested(); });
  return std::make_unique<NoSink>();
}

// Blobs kept whole in their values, and texts longer than a page as the texts they are, for a
// program that prints them.
class BlobBytes final : public LargeValueHandler {
 public:
  explicit BlobBytes(const DatabaseFile& file) : file_(file) {}
  bool Take(ITEM& item, uint64_t size, PayloadStream& stream) override {
    std::string bytes;
    stream.Read(size, bytes);
    if (item.valueClass == ValueClass::Text) {
      item.bytes = file_.DecodeTextUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      return true;
    }
    item.bytes = std::move(bytes);
    item.inBytes = true;
    return true;
  }

 private:
  const DatabaseFile& file_;
};

void QuillonSQLiteParser::ReadRows(const std::u16string& tableName, const ReadWindows& windows, RowSink& sink,
                                   const std::function<void(TableReader&)>& read, const RowReading* reading) {
  TableReadSettings settings;
  settings.tableName = tableName;
  settings.columns = &columns_;
  settings.leadingValuesSkipped = leadingValuesSkipped_;
  settings.values = ValueOptions(tableName);
  // An export wants the bytes of blobs (for the output database, or as media files).
  MediaFiles media(*this, tableName);
  BlobBytes whole(File());
  if (exporting_ && (options_.type == kExportSQLite || (options_.activeRecords && options_.mediaFiles)))
    settings.values.largeValues = &media;
  if (reading && reading->blobBytes) settings.values.largeValues = &whole;
  if (reading) settings.leafMayMatch = reading->leafMayMatch;
  settings.exporting = exporting_;
  settings.dropped = Current().CarvedOnly(tableName);
  settings.recordOrder = recordOrder_;
  if (const auto lost = Current().lostPages.find(tableName); lost != Current().lostPages.end())
    settings.freedPages = &lost->second;
  if (const auto kept = Current().lostOrphanPages.find(tableName); kept != Current().lostOrphanPages.end())
    settings.orphanPages = &kept->second;
  settings.orphanRowidFirst = Current().lostRowidFirst.count(tableName) > 0;
  settings.windows = windows;
  settings.hooks = Hooks();
  TableReader reader(Current(), settings, sink);
  read(reader);
  reader.FlushCarvedRows();
}

bool QuillonSQLiteParser::ReadRtreeRows(const SchemaRecord& schemaRow, RowSink& sink) {
  if (KindOfStatement(schemaRow.sql) != SchemaKind::VirtualTable) return false;
  const auto shape = RtreeShapeOf(ParseVirtualTable(schemaRow.sql));
  if (!shape) return false;
  try {
    // The shadow tables are read as the tables they are, their blobs with their bytes.
    struct Collect final : RowSink {
      std::function<void(const RecoveredRow&)> take;
      bool Row(const RecoveredRow& row) override {
        take(row);
        return true;
      }
      bool WantsCarvedRows() const override { return false; }
    };
    const auto readShadow = [&](const std::u16string& shadow, const std::function<void(const RecoveredRow&)>& take) {
      const SchemaRecord* row = FindTableRow(shadow);
      if (!row) return;
      ColumnList shadowColumns;
      ReadColumns(Current().staging, TableInfoPragma(shadow), shadow, shadowColumns);
      DescribeColumns(shadowColumns);
      TableReadSettings settings;
      settings.tableName = shadow;
      settings.columns = &shadowColumns;
      BlobBytes whole(File());
      settings.values.largeValues = &whole;
      settings.hooks = Hooks();
      Collect collect;
      collect.take = take;
      TableReader(Current(), settings, collect).ReadTable(row->RootPage());
    };
    // %_node: (nodeno INTEGER PRIMARY KEY, data BLOB); %_rowid: (rowid INTEGER PRIMARY KEY,
    // nodeno, ...).
    std::map<int64_t, RtreeNode> nodes;
    readShadow(schemaRow.name + u"_node", [&](const RecoveredRow& row) {
      if (row.rowid && row.values.size() >= 2 && row.values[1].valueClass == ValueClass::Blob)
        nodes[*row.rowid] = {row.values[1].bytes, row.page, row.offset};
    });
    std::set<int64_t> rowNodes;
    readShadow(schemaRow.name + u"_rowid", [&](const RecoveredRow& row) {
      if (row.values.size() >= 2 && row.values[1].valueClass == ValueClass::Integer) rowNodes.insert(row.values[1].integer);
    });
    ReadRtreeLeaves(nodes, rowNodes, *shape, [&](const RtreeNode& node, ItemList values) {
      RecoveredRow row;
      row.page = node.page;
      row.offset = node.offset;
      row.rowid = values.front().integer;
      row.values = std::move(values);
      return sink.Row(row);
    });
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return true;
}

std::u16string QuillonSQLiteParser::UnreadModuleOf(const std::u16string& tableName) {
  const SchemaRecord* row = FindTableRow(tableName);
  if (!row || KindOfStatement(row->sql) != SchemaKind::VirtualTable) return {};
  const VirtualTableInfo info = ParseVirtualTable(row->sql);
  const std::u16string content = ContentTableOf(tableName, info);
  if (RtreeShapeOf(info) || (!content.empty() && FindTableRow(content))) return {};
  return info.module.empty() ? u"unknown" : info.module;
}

bool QuillonSQLiteParser::ReadTableInto(const std::u16string& tableName, RowSink& sink, const RowReading& reading) {
  exporting_ = false;
  const SchemaRecord* row = FindTableRow(tableName);
  if (!row) return false;
  const StringList described = LoadColumns(tableName, row);
  sink.BeginObject({kObjectTable, tableName, &columns_});
  if (!columns_.empty() && !ReadRtreeRows(*row, sink)) {
    const int64_t root = ParseDecimal(described.front());
    ReadRows(tableName, {}, sink, [&](TableReader& reader) { reader.ReadTable(root); }, &reading);
  }
  sink.EndObject();
  return true;
}

void QuillonSQLiteParser::ShowSQLiteTextdata(IRecordPane* detailWindow, int kind, const std::u16string& objectName) {
  try {
    std::u16string detail;
    if (kind == kObjectView) detail = GetSQLiteView(objectName);
    else if (kind == kObjectIndex) detail = GetSQLiteIndex(objectName);
    else if (kind == kObjectTrigger) detail = GetTriggerInfo(objectName);
    std::unique_ptr<RowSink> ownSink = objectSink_ ? nullptr : MakeSink(detailWindow, nullptr, objectName);
    RowSink& sink = objectSink_ ? *objectSink_ : *ownSink;
    const ObjectDescription object{kind, objectName, nullptr};
    sink.BeginObject(object);
    sink.Statement(object, detail);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

bool QuillonSQLiteParser::InsertRowInTable(const RecoveredRow& row, const std::u16string& tableName) {
  objectKind_ = kObjectTable;
  return MakeExportWriter(*this, tableName)->Write(row);
}

bool QuillonSQLiteParser::InsertRowInTable(const std::u16string& statement, const std::u16string& objectName) {
  return MakeExportWriter(*this, objectName)->WriteStatementOf(statement);
}

}  // namespace lithorex
