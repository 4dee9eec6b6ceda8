// Showing or exporting one object: a table is walked from its root page with its columns
// taken from the staging database; a view, index or trigger gives its statement.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "catalog/SafeSql.h"
#include "export/ExportWriter.h"
#include "export/MediaFiles.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/PayloadStream.h"
#include "reader/WholeValues.h"
#include "recovery/PaneSink.h"
#include "recovery/RtreeNodes.h"

namespace lithorex {

const SchemaRecord* QuillonSQLiteParser::FindTableRow(const std::u16string& tableName) {
  const std::array<const SchemaRecords*, 4> lists = {&catalog().tables, &catalog().virtualTables, &catalog().droppedTables,
                                                     &catalog().lostTables};
  // An export asks for each table's row several times, and a file may hold thousands of tables:
  // the rows are found by their names, indexed again whenever a list has moved or changed length.
  std::vector<std::pair<const SchemaRecord*, size_t>> shape;
  for (const SchemaRecords* rows : lists) shape.emplace_back(rows->data(), rows->size());
  if (shape != tableRowIndex_.lists) {
    tableRowIndex_.rows.clear();
    for (const SchemaRecords* rows : lists)
      for (const auto& row : *rows) tableRowIndex_.rows.emplace(row.name, &row);  // the first of a name wins
    tableRowIndex_.lists = std::move(shape);
  }
  const auto found = tableRowIndex_.rows.find(tableName);
  if (found != tableRowIndex_.rows.end()) {
    // Only a row inside the lists as they are now is looked at (another file's lists may have
    // taken the same place).
    for (const SchemaRecords* rows : lists)
      if (std::less_equal<>()(rows->data(), found->second) && std::less<>()(found->second, rows->data() + rows->size()) &&
          found->second->name == tableName)
        return found->second;
  }
  // Not indexed (or renamed since): the lists themselves decide.
  for (const SchemaRecords* rows : lists)
    for (const auto& row : *rows)
      if (row.name == tableName) return &row;
  return nullptr;
}

bool QuillonSQLiteParser::LoadDatabase(const std::u16string& path) {
  BeginOpen(path);
  if (!ParseSQLiteFile(path)) {
    // A failed parse drops the half-opened database and points current_ at the empty none_, so
    // nothing goes on using the failed one. Only a file that parsed reaches the two steps below.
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
  // An R-tree's columns are its statement's: the rowid, the coordinates, then the auxiliary
  // columns, declared with no type as SQLite declares them.
  if (const auto rtree = virtualTable ? RtreeShapeOf(info) : std::nullopt) {
    names.push_back(u"0");
    for (size_t k = 0; k < info.columns.size(); ++k) {
      auto column = std::make_unique<SQLiteColumnInfo>();
      column->name = info.columns[k];
      column->type = info.auxiliary[k] ? u"" : k == 0 || rtree->integers ? u"INTEGER" : u"REAL";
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
    // Set before MakeSink, which picks the export writer or the pane by it. A kind of 0 leaves
    // objectKind_ as it was and reads nothing below, though the sink is still made and ended.
    exporting_ = exportingNow;
    if (kind) objectKind_ = static_cast<uint8_t>(kind);
    // The object's rows and statement go to one sink; whatever way the object ends (done,
    // stopped, failed), the sink is told, so an export commits and closes its output.
    std::unique_ptr<RowSink> sink = MakeSink(recordView, recordsLabel, objectName);
    // Declared after the sink, so it is destroyed first: EndObject runs on a living sink, and
    // objectSink_ is cleared before the sink is freed. This also holds when an exception unwinds
    // the block.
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

// Uses the sink FillSQLiteDataInList has set, which that method also ends; called without one, it
// makes its own. An unknown table returns before the sink is told of anything, and an exception is
// logged here and goes no further.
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
    // Must follow LoadColumns: the description carries a pointer to columns_, and an export
    // creates its output table at this call.
    sink.BeginObject({kObjectTable, tableName, &columns_});

    const bool preview = recordView && !exporting_;
    if (preview) {
      recordView->ShowMode(0);
      if (recordsLabel) recordsLabel->Show(true);
      if (progressBar) progressBar->Show(true);
      if (stopButton) stopButton->Show(true);
    }
    // Tested after BeginObject, so a table whose columns could not be found has still begun in the
    // sink, and before the root page is parsed, which may be empty text in that case.
    if (columns_.empty()) return;

    // The progress bar is the table's read, from 0 to 100 once.
    if (recordsLabel) recordsLabel->SetText(u"  Enumerating columns...");
    // True means the R-tree path has taken the table, even if its read broke off, so the ordinary
    // walk is not tried on it.
    if (ReadRtreeRows(*row, sink)) return;
    // The root page is the described table's: a full-text table's rows are its content table's.
    const int64_t root = ParseDecimal(described.front());
    ReadRows(tableName, ReadWindows{recordView, progressBar, recordsLabel, stopButton}, sink,
             [&](TableReader& reader) { reader.ReadTable(root); });
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

// The options point at blobColumns_ rather than copying it, so the answer depends on the last
// LoadColumns and not on the name passed in.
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
  if (pane) return std::make_unique<PaneSink>(*pane, recordsLabel, columns_);
  return std::make_unique<NoSink>();
}

void QuillonSQLiteParser::ReadRows(const std::u16string& tableName, const ReadWindows& windows, RowSink& sink,
                                   const std::function<void(TableReader&)>& read, const RowReading* reading) {
  TableReadSettings settings;
  settings.tableName = tableName;
  settings.columns = &columns_;
  settings.leadingValuesSkipped = leadingValuesSkipped_;
  settings.values = ValueOptions(tableName);
  // An export wants the bytes of blobs (for the output database, or as media files).
  MediaFiles media(*this, tableName);
  WholeValues whole(File());
  if (exporting_ && (options_.type == kExportSQLite || (options_.activeRecords && options_.mediaFiles)))
    settings.values.largeValues = &media;
  if (reading && reading->blobBytes) settings.values.largeValues = &whole;
  if (reading) settings.leafMayMatch = reading->leafMayMatch, settings.leafUnread = reading->leafUnread;
  settings.exporting = exporting_;
  settings.dropped = Current().CarvedOnly(tableName);
  if (const SchemaRecord* table = FindTableRow(tableName)) settings.indexTree = IsWithoutRowidTable(table->sql);
  settings.recordOrder = recordOrder_;
  if (const auto lost = Current().lostPages.find(tableName); lost != Current().lostPages.end())
    settings.freedPages = &lost->second;
  if (const auto kept = Current().lostOrphanPages.find(tableName); kept != Current().lostOrphanPages.end())
    settings.orphanPages = &kept->second;
  settings.orphanRowidFirst = Current().lostRowidFirst.count(tableName) > 0;
  settings.windows = windows;
  settings.hooks = Hooks();
  if (settings.recordOrder.empty())
    settings.borrowRowids = [&](std::vector<RecoveredRow>& rows) { BorrowRowids(tableName, rows); };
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
      WholeValues whole(File());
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
    // Columns after nodeno are the auxiliary columns' values, by rowid.
    constexpr size_t kRowidAuxiliary = 2;
    std::set<int64_t> rowNodes;
    std::map<int64_t, ItemList> auxiliary;
    readShadow(schemaRow.name + u"_rowid", [&](const RecoveredRow& row) {
      if (row.values.size() >= 2 && row.values[1].valueClass == ValueClass::Integer) rowNodes.insert(row.values[1].integer);
      if (shape->auxiliary > 0 && row.rowid && row.values.size() > kRowidAuxiliary)
        auxiliary.try_emplace(*row.rowid, row.values.begin() + kRowidAuxiliary, row.values.end());
    });
    ReadRtreeLeaves(nodes, rowNodes, *shape, [&](const RtreeNode& node, ItemList values) {
      RecoveredRow row;
      row.page = node.page;
      row.offset = node.offset;
      row.rowid = values.front().integer;
      const auto found = auxiliary.find(*row.rowid);
      for (size_t k = 0; k < shape->auxiliary; ++k) {
        if (found != auxiliary.end() && k < found->second.size()) {
          values.push_back(found->second[k]);
          continue;
        }
        // The entry is in the nodes, its %_rowid row is gone: what it held is not in the file.
        values.push_back(ITEM::Unread());
        row.confidence = Confidence::kLow;
      }
      row.values = std::move(values);
      return sink.Row(row);
    });
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return true;
}

// Names the module of a virtual table whose rows cannot be read from its own or a content table.
// The answer is empty for an unknown or ordinary table, an R-tree, and a virtual table whose
// content table is in the catalog; a statement without a module name gives "unknown".
std::u16string QuillonSQLiteParser::UnreadModuleOf(const std::u16string& tableName) {
  const SchemaRecord* row = FindTableRow(tableName);
  if (!row || KindOfStatement(row->sql) != SchemaKind::VirtualTable) return {};
  const VirtualTableInfo info = ParseVirtualTable(row->sql);
  const std::u16string content = ContentTableOf(tableName, info);
  if (RtreeShapeOf(info) || (!content.empty() && FindTableRow(content))) return {};
  return info.module.empty() ? u"unknown" : info.module;
}

const SchemaRecord* QuillonSQLiteParser::FindIndexRow(const std::u16string& indexName) {
  for (const auto& row : catalog().indexes)
    if (row.name == indexName) return &row;
  return nullptr;
}

// Loads the index's table into columns_ on the way, so it replaces whatever table was loaded.
// While a read uses columns_, IndexColumnsOf is the one to call, as BorrowRowids does.
bool QuillonSQLiteParser::IndexColumns(const std::u16string& indexName, ColumnList& indexColumns) {
  indexColumns.clear();
  const SchemaRecord* index = FindIndexRow(indexName);
  const SchemaRecord* table = index ? FindTableRow(index->tableName) : nullptr;
  if (!table) return false;
  LoadColumns(index->tableName, table);
  return IndexColumnsOf(*index, columns_, indexColumns);
}

bool QuillonSQLiteParser::IndexColumnsOf(const SchemaRecord& index, const ColumnList& tableColumns,
                                         ColumnList& indexColumns) {
  indexColumns.clear();
  sqlite3* db = Current().staging;
  // An index SQLite makes for a UNIQUE or PRIMARY KEY constraint has no statement, so it ends
  // here.
  if (!db || index.sql.empty()) return false;
  // The staging database holds the tables only; the index is made there (its table is empty)
  // so SQLite itself says what its records hold: its key columns, then the rowid (or a WITHOUT
  // ROWID table's key).
  const std::string query = "SELECT cid, name FROM pragma_index_xinfo('" +
                            Utf16ToUtf8(ReplaceAll(index.name, u"'", u"''")) + "')";
  sqlite3_stmt* statement = nullptr;
  // Starts the query afresh and steps to its first row; finalizing the null statement of the first
  // call does nothing. True leaves the statement on a row, which is why the loop below reads
  // before it steps.
  const auto read = [&] {
    sqlite3_finalize(statement);
    statement = nullptr;
    return sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
           sqlite3_step(statement) == SQLITE_ROW;
  };
  if (!read()) {
    std::string error;
    RunUntrustedStatement(db, StagingStatement(index.sql), StatementKind::Index, error);
    if (!read()) {
      sqlite3_finalize(statement);
      return false;
    }
  }
  do {
    // For a table (a, b, c), an index on c and lower(a) gives 2, -2 and -1: a copy of column c, an
    // expression, and the rowid. A number past the table's columns is treated like an expression.
    const int cid = sqlite3_column_int(statement, 0);
    auto column = std::make_unique<SQLiteColumnInfo>();
    if (cid >= 0 && static_cast<size_t>(cid) < tableColumns.size()) {
      *column = *tableColumns[static_cast<size_t>(cid)];
      // The rowid's alias is stored in an index as the integer it is.
      column->integerPrimaryKey = false;
    } else if (cid == -1) {
      // The rowid every entry ends with.
      column->name = u"rowid";
      column->type = u"INTEGER";
      column->affinity = Affinity::kInteger;
      column->notNull = true;
    } else {
      // An expression: anything.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
      column->name = text ? Utf8ToUtf16(text) : u"expr";
    }
    column->pk = ToDecimal(int64_t{cid});  // the table's column it is (-1 the rowid)
    indexColumns.push_back(std::move(column));
  } while (sqlite3_step(statement) == SQLITE_ROW);
  sqlite3_finalize(statement);
  return !indexColumns.empty();
}

namespace {

// The largest rowid of a table tree: the last cell of its right-most leaf (0 when the path there
// cannot be read).
int64_t LargestRowid(DatabaseFile& file, int64_t root) {
  std::vector<uint8_t> buffer;
  int64_t page = root;
  for (int depth = 0; depth < 40 && page >= 1 && page <= file.pageCount; ++depth) {
    if (!file.ReadPage(page, buffer)) return 0;
    const ByteView view(buffer);
    const size_t h = page == 1 ? format::kDatabaseHeaderSize : 0;
    const uint8_t type = view.U8Or(h + format::kPageType);
    if (type == format::kInteriorTablePage) {
      page = view.U32Or(h + format::kRightMostChild);
      continue;
    }
    const size_t count = view.U16Or(h + format::kCellCount);
    if (type != format::kLeafTablePage || count == 0) return 0;
    const size_t cell = view.U16Or(h + format::kLeafHeaderSize + format::kCellPointerSize * (count - 1));
    uint64_t payload = 0, rowid = 0;
    const size_t p = view.Varint(cell, payload);
    if (p == 0 || view.Varint(cell + p, rowid) == 0) return 0;
    return static_cast<int64_t>(rowid);
  }
  return 0;
}

}  // namespace

void QuillonSQLiteParser::ReadIndexEntries(const SchemaRecord& index, const ColumnList& indexColumns, RowSink& sink) {
  TableReadSettings settings;
  settings.tableName = index.name;
  settings.columns = &indexColumns;
  WholeValues whole(File());
  settings.values.largeValues = &whole;
  // Entries are carved from the index's own pages and the freed index pages that fit it.
  settings.indexTree = true;
  // The table's largest rowid, with room for rows deleted from its end.
  if (const SchemaRecord* table = FindTableRow(index.tableName); table && !IsWithoutRowidTable(table->sql))
    if (const int64_t largest = LargestRowid(File(), table->RootPage()); largest > 0)
      settings.rowidCeiling = largest + largest / 4 + 100;
  settings.hooks = Hooks();
  // An entry ends with its row's rowid: one found twice (a freed cell and an older copy of it) is
  // one entry.
  // A carved entry must fit the index: a rowid up to the table's largest (with its room), no
  // blob in a column that does not hold blobs (other bytes read as a record).
  struct Once final : RowSink {
    Once(RowSink& out, const ColumnList& columns, int64_t ceiling) : out(out), columns(columns), ceiling(ceiling) {}
    RowSink& out;
    const ColumnList& columns;
    int64_t ceiling;
    std::unordered_set<std::string> seen;
    bool WantsCarvedRows() const override { return out.WantsCarvedRows(); }
    bool WantsLiveRows() const override { return out.WantsLiveRows(); }
    bool Row(const RecoveredRow& row) override {
      if (!row.IsCarved()) return out.Row(row);
      for (size_t k = 0; k < row.values.size() && k < columns.size(); ++k) {
        const ITEM& value = row.values[k];
        if (value.valueClass == ValueClass::Blob && !value.bytes.empty() && columns[k]->affinity != Affinity::kBlob &&
            !Trim(columns[k]->type).empty())
          return true;
        if (columns[k]->pk == u"-1" && ceiling > 0 && value.valueClass == ValueClass::Integer && value.integer > ceiling)
          return true;
      }
      if (row.confidence != Confidence::kLow && !seen.insert(RowValuesKey(row.values)).second) return true;
      return out.Row(row);
    }
  } once(sink, indexColumns, settings.rowidCeiling);
  TableReader reader(Current(), settings, once);
  if (index.RootPage() > 0) reader.ReadTable(index.RootPage());
  reader.FlushCarvedRows();
}

// False comes before the sink has been told anything; otherwise BeginObject and EndObject enclose
// the entries. The columns given to the sink are local and end with this call.
bool QuillonSQLiteParser::ReadIndexInto(const std::u16string& indexName, RowSink& sink) {
  exporting_ = false;
  ColumnList indexColumns;
  const SchemaRecord* index = FindIndexRow(indexName);
  if (!index || !IndexColumns(indexName, indexColumns)) return false;
  sink.BeginObject({kObjectIndex, indexName, &indexColumns});
  ReadIndexEntries(*index, indexColumns, sink);
  sink.EndObject();
  return true;
}

void QuillonSQLiteParser::ShowIndexEntries(const std::u16string& indexName, RowSink& sink) {
  ColumnList indexColumns;
  const SchemaRecord* index = FindIndexRow(indexName);
  if (!index || !IndexColumns(indexName, indexColumns)) return;
  // The writers take the columns of the object being written from here.
  columns_ = std::move(indexColumns);
  columnNames_.clear();
  for (const auto& column : columns_) columnNames_.push_back(column->name);
  timeColumns_.clear();
  blobColumns_.assign(columns_.size(), false);
  // The preview's lists take their captions (an export's writer began the object already).
  if (!exporting_) sink.BeginObject({kObjectIndex, indexName, &columns_});
  // The deleted entries' file or table is made with the first entry: an index with none adds
  // nothing to the job folder.
  struct Entries final : RowSink {
    Entries(QuillonSQLiteParser& parser, RowSink& out, const std::u16string& name) : parser(parser), out(out), name(name) {}
    QuillonSQLiteParser& parser;
    RowSink& out;
    const std::u16string& name;
    bool begun = false;
    bool Row(const RecoveredRow& row) override {
      if (!row.IsCarved() || !row.Reported()) return true;
      if (!begun) {
        begun = true;
        if (parser.exporting_ && parser.exportType() == kExportCSV &&
            !parser.WriteTableMetaDataInCSVFile(name, kObjectTable, true))
          return false;
      }
      return out.Row(row);
    }
    bool WantsLiveRows() const override { return false; }
  } entries(*this, sink, indexName);
  ReadIndexEntries(*index, columns_, entries);
}

void QuillonSQLiteParser::BorrowRowids(const std::u16string& tableName, std::vector<RecoveredRow>& rows) {
  const auto lacking = [](const RecoveredRow& row) { return row.IsCarved() && !row.rowid && row.confidence != Confidence::kLow; };
  if (std::none_of(rows.begin(), rows.end(), lacking)) return;
  for (const SchemaRecord& index : catalog().indexes) {
    if (index.tableName != tableName) continue;
    ColumnList indexColumns;
    if (!IndexColumnsOf(index, columns_, indexColumns) || indexColumns.back()->pk != u"-1") continue;
    // The table's columns the index keys, each once; an expression keys nothing of a row.
    std::vector<size_t> keyed;
    bool plain = true;
    for (size_t k = 0; k + 1 < indexColumns.size(); ++k) {
      const int64_t cid = ParseDecimal(indexColumns[k]->pk);
      plain = plain && cid >= 0;
      keyed.push_back(static_cast<size_t>(std::max<int64_t>(cid, 0)));
    }
    if (!plain || keyed.empty()) continue;
    // Every entry, live or carved, by its key values: the rowids each key was stored with. Only
    // a key no live entry holds lends its rowid: a live entry is a live row's, and when the
    // deleted row's own entry is gone, another row of the same key would lend it a rowid it
    // never had.
    struct Entries final : RowSink {
      std::unordered_map<std::string, std::set<int64_t>> rowids;
      std::unordered_set<std::string> live;
      bool Row(const RecoveredRow& row) override {
        if (row.values.empty() || row.values.back().valueClass != ValueClass::Integer) return true;
        const ItemList key(row.values.begin(), row.values.end() - 1);
        std::string text = RowValuesKey(key);
        if (!row.IsCarved()) live.insert(text);
        rowids[std::move(text)].insert(row.values.back().integer);
        return true;
      }
    } entries;
    ReadIndexEntries(index, indexColumns, entries);
    const auto keyOf = [&](const RecoveredRow& row) {
      ItemList key;
      for (const size_t cid : keyed) key.push_back(row.values[std::min(cid, row.values.size() - 1)]);
      return RowValuesKey(key);
    };
    // Carved rows of one key share its one entry left: it is at most one of theirs. (Copies of
    // one row found in two places are one row; readings of low confidence are no rows.)
    std::unordered_map<std::string, std::unordered_set<std::string>> carvedOfKey;
    for (const RecoveredRow& row : rows)
      if (row.IsCarved() && row.confidence != Confidence::kLow && keyed.back() < row.values.size())
        carvedOfKey[keyOf(row)].insert(RowValuesKey(row.values));
    for (RecoveredRow& row : rows) {
      if (!lacking(row) || keyed.back() >= row.values.size()) continue;
      const std::string text = keyOf(row);
      const auto found = entries.rowids.find(text);
      if (found == entries.rowids.end() || found->second.size() != 1 || entries.live.count(text) ||
          carvedOfKey[text].size() != 1)
        continue;
      row.rowid = *found->second.begin();
      row.rowidFromIndex = true;
    }
  }
}

// The same read as ShowSQLiteTableData for a caller's own sink, without windows. Exceptions are
// not caught here but reach the caller. False means only that the table is unknown; a table
// without readable columns gives true and an empty object.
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
    // An index's deleted entries go to the preview's Deleted list, and an export writes them as
    // the deleted rows of a table of the index's columns.
    if (kind == kObjectIndex && sink.WantsCarvedRows() &&
        (exporting_ ? options_.type == kExportSQLite || options_.type == kExportCSV : detailWindow != nullptr))
      ShowIndexEntries(objectName, sink);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

bool QuillonSQLiteParser::InsertRowInTable(const RecoveredRow& row, const std::u16string& tableName) {
  // Write passes over rows, still returning true, unless the object kind is a table. The writer
  // can be made anew for each row because the open insert, transaction and files live in the
  // export state.
  objectKind_ = kObjectTable;
  return MakeExportWriter(*this, tableName)->Write(row);
}

// Leaves objectKind_ alone, so it must already be a view, index or trigger; with another kind
// nothing is written and the answer is still true.
bool QuillonSQLiteParser::InsertRowInTable(const std::u16string& statement, const std::u16string& objectName) {
  return MakeExportWriter(*this, objectName)->WriteStatementOf(statement);
}

}  // namespace lithorex
