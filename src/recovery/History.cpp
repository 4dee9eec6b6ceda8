// Rows of a file's older page images.
#include "recovery/History.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Record.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

using PageReader = std::function<bool(int64_t, std::vector<uint8_t>&)>;
// Trees that are not tables (the schema, indexes) own their pages too, so no table takes them.
constexpr int kNoTable = -1;

size_t HeaderOffset(int64_t page) { return page == 1 ? format::kDatabaseHeaderSize : 0; }

// Marks the pages of the tree rooted at `root` as `owner`'s where no tree claimed them first.
// Leaves are marked from their parent without being read: a parent whose first child is a leaf
// has only leaves below it.
void MarkTree(const PageReader& read, int64_t root, int owner, std::unordered_map<int64_t, int>& owners) {
  std::vector<std::pair<int64_t, int>> stack{{root, 0}};
  std::unordered_set<int64_t> seen;
  std::vector<uint8_t> buffer;
  const auto interior = [](uint8_t type) {
    return type == format::kInteriorTablePage || type == format::kInteriorIndexPage;
  };
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > format::kMaxTreeDepth || !seen.insert(n).second) continue;
    owners.emplace(n, owner);
    if (!read(n, buffer)) continue;
    const ByteView page(buffer);
    const size_t h = HeaderOffset(n);
    const uint8_t type = page.U8Or(h + format::kPageType);
    if (!interior(type)) continue;
    std::vector<int64_t> children;
    const int cells = std::min<int>(page.U16Or(h + format::kCellCount), FittingCellCount(page, h, type));
    for (int i = 0; i < cells; ++i)
      children.push_back(page.U32Or(page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i)));
    children.push_back(page.U32Or(h + format::kRightMostChild));
    for (const int64_t child : children) owners.emplace(child, owner);
    if (!read(children.front(), buffer)) continue;
    if (!interior(ByteView(buffer).U8Or(HeaderOffset(children.front()) + format::kPageType))) continue;
    for (auto child = children.rbegin(); child != children.rend(); ++child) stack.push_back({*child, depth + 1});
  }
}

RowOrigin OriginOf(PageVersion::Source source) {
  switch (source) {
    case PageVersion::Source::kWal: return RowOrigin::kWalFrame;
    case PageVersion::Source::kMainFile: return RowOrigin::kMainFile;
    case PageVersion::Source::kUncommitted: return RowOrigin::kUncommitted;
    case PageVersion::Source::kJournal: return RowOrigin::kJournalPage;
  }
  return RowOrigin::kWalFrame;
}

bool FromOlderImage(const RecoveredRow& row) {
  return row.origin == RowOrigin::kWalFrame || row.origin == RowOrigin::kJournalPage ||
         row.origin == RowOrigin::kMainFile || row.origin == RowOrigin::kUncommitted;
}

// A freed cell keeps its record where the cell was, less the front a freeblock's header
// overwrote: a carved record starts at most this far into the cell (two varints and the
// record's header size).
constexpr uint32_t kFreedCellFront = 2 * 9 + 9;

// The two readings are of the same bytes: no value both read differs, and some value agrees.
bool SameRecord(const RecoveredRow& a, const RecoveredRow& b) {
  const size_t n = std::min(a.values.size(), b.values.size());
  size_t agreeing = 0;
  for (size_t k = 0; k < n; ++k) {
    const ITEM& x = a.values[k];
    const ITEM& y = b.values[k];
    const auto read = [](const ITEM& v) { return !v.unread && v.valueClass != ValueClass::Empty && v.valueClass != ValueClass::Null; };
    if (!read(x) || !read(y)) continue;
    if (ValueText(x) != ValueText(y)) return false;
    ++agreeing;
  }
  return agreeing > 0;
}

}  // namespace

void JoinRecordsFoundTwice(std::vector<RecoveredRow>& rows) {
  std::unordered_map<int64_t, std::vector<size_t>> olderByPage;
  for (size_t k = 0; k < rows.size(); ++k)
    if (FromOlderImage(rows[k])) olderByPage[rows[k].page].push_back(k);
  if (olderByPage.empty()) return;
  std::vector<bool> joined(rows.size(), false);
  for (RecoveredRow& row : rows) {
    if (!row.CarvedFromView() || row.origin == RowOrigin::kFreelistPage) continue;
    const auto older = olderByPage.find(row.page);
    if (older == olderByPage.end()) continue;
    for (const size_t k : older->second) {
      RecoveredRow& copy = rows[k];
      if (joined[k] || row.offset < copy.offset || row.offset > copy.offset + kFreedCellFront || !SameRecord(row, copy))
        continue;
      // The older image holds the cell whole: its reading (rowid, every value) is the record's.
      if (copy.confidence <= row.confidence) {
        row.values = std::move(copy.values);
        row.rowid = copy.rowid;
        row.confidence = copy.confidence;
        row.offset = copy.offset;
      }
      row.alsoFoundIn += (row.alsoFoundIn.empty() ? u"" : u"; ") + copy.OriginText();
      joined[k] = true;
    }
  }
  size_t kept = 0;
  for (size_t k = 0; k < rows.size(); ++k)
    if (!joined[k]) {
      if (kept != k) rows[kept] = std::move(rows[k]);
      ++kept;
    }
  rows.resize(kept);
}

bool AssignHistoryPages(LoadedDatabase& database, const WalkHooks& hooks) {
  try {
    DatabaseFile& file = database.file;
    database.historyPages.clear();
    const std::vector<PageVersion>& history = file.History();
    if (history.empty()) {
      database.historyAssigned = true;
      return true;
    }
    const SchemaRecords& tables = database.catalog.tables;
    // Trees as they are now, then as the file alone holds them (the view before the log, or the
    // transaction a hot journal rolls back).
    std::unordered_map<int64_t, int> owners;
    const PageReader now = [&](int64_t n, std::vector<uint8_t>& buffer) { return file.ReadPage(n, buffer); };
    const PageReader fileAlone = [&](int64_t n, std::vector<uint8_t>& buffer) {
      return file.ReadVersion({n, PageVersion::Source::kMainFile, false, 0, 0, 0}, buffer);
    };
    const SidecarReport::Kind kind = file.Sidecar().kind;
    for (const PageReader* read : {&now, &fileAlone}) {
      if (read == &fileAlone && kind != SidecarReport::Kind::kWal && kind != SidecarReport::Kind::kHotJournal) break;
      MarkTree(*read, 1, kNoTable, owners);
      for (const auto& index : database.catalog.indexes) MarkTree(*read, index.RootPage(), kNoTable, owners);
      for (size_t t = 0; t < tables.size(); ++t) MarkTree(*read, tables[t].RootPage(), static_cast<int>(t), owners);
      if (hooks.Stop()) return false;
    }

    // A page no tree holds goes to the one table its first record fits best.
    std::vector<ColumnList> columns(tables.size());
    for (size_t t = 0; t < tables.size(); ++t) {
      ReadColumns(database.staging, TableInfoPragma(tables[t].name), tables[t].name, columns[t]);
      columns[t] = RecordColumnsOf(columns[t], IsWithoutRowidTable(tables[t].sql));
    }
    RecordDecoder decoder(file);
    std::vector<uint8_t> buffer;
    for (size_t k = 0; k < history.size(); ++k) {
      const auto owner = owners.find(history[k].page);
      if (owner != owners.end()) {
        if (owner->second != kNoTable) database.historyPages[tables[static_cast<size_t>(owner->second)].name].push_back(k);
        continue;
      }
      if (hooks.Stop()) return false;
      if (!file.ReadVersion(history[k], buffer)) continue;
      const ByteView page(buffer);
      const size_t h = HeaderOffset(history[k].page);
      if (page.U8Or(h + format::kPageType) != format::kLeafTablePage || page.U16Or(h + format::kCellCount) == 0) continue;
      const CellFront cell =
          decoder.ReadCellFront(format::kLeafTablePage, page, page.U16Or(h + format::kLeafHeaderSize));
      if (!cell.readable) continue;
      ItemList items;
      decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, RecordOptions(), items);
      const std::vector<size_t> fits = BestFits(items, columns);
      if (fits.size() == 1) database.historyPages[tables[fits.front()].name].push_back(k);
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    ++database.file.damage.readsFailed;
  }
  database.historyAssigned = true;
  return true;
}

void CarveHistory(LoadedDatabase& database, const std::u16string& tableName, const ColumnList& columns,
                  size_t leadingValuesSkipped, const RecordOptions& values, const WalkHooks& hooks,
                  std::vector<RecoveredRow>& rows) {
  if (!database.historyAssigned && !AssignHistoryPages(database, hooks)) return;
  const auto mine = database.historyPages.find(tableName);
  if (mine == database.historyPages.end()) return;
  DatabaseFile& file = database.file;
  const Carver carver(file, columns);
  RecordDecoder decoder(file);
  // The same row stays on a page through many versions of it: the newest is reported.
  std::unordered_set<std::string> seen;
  std::vector<uint8_t> buffer;
  const size_t usable = static_cast<size_t>(std::max<int64_t>(file.usableSize, 0));
  for (const size_t k : mine->second) {
    if (hooks.Stop()) return;
    const PageVersion& version = file.History()[k];
    if (!file.ReadVersion(version, buffer)) continue;
    const ByteView page(buffer.data(), std::min(buffer.size(), usable));
    const size_t h = HeaderOffset(version.page);
    if (page.U8Or(h + format::kPageType) != format::kLeafTablePage) continue;
    std::vector<RecoveredRow> found;
    try {
      // The cells the page held then.
      const int cells = std::min<int>(page.U16Or(h + format::kCellCount),
                                      FittingCellCount(page, h, format::kLeafTablePage));
      for (int i = 0; i < cells; ++i) {
        const size_t offset = page.U16Or(h + format::kLeafHeaderSize + format::kCellPointerSize * i);
        const CellFront cell = decoder.ReadCellFront(format::kLeafTablePage, page, offset);
        if (!cell.readable || cell.localSize > static_cast<int64_t>(page.size())) continue;
        RecoveredRow row;
        row.offset = static_cast<uint32_t>(offset);
        row.rowid = cell.rowid;
        decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, values, row.values);
        row.values.erase(row.values.begin(), row.values.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min(leadingValuesSkipped, row.values.size())));
        // An overflow chain is read as the pages are now, which may no longer be this record's;
        // one that ends before the payload does leaves a partial row, its cut values marked
        // unread, judged by the values it has.
        if (cell.payloadSize > cell.localSize) row.confidence = Confidence::kMedium;
        ItemList known;
        // A value the chain cut keeps its first bytes (partial): the row is partial too.
        if (row.HasUnreadValues() ||
            std::any_of(row.values.begin(), row.values.end(), [](const ITEM& value) { return value.partial; })) {
          row.confidence = Confidence::kLow;
          known = row.values;
          for (ITEM& value : known)
            if (value.unread) value = ITEM();
        }
        if (ColumnFitScore(known.empty() ? row.values : known, columns) >= 0) found.push_back(std::move(row));
      }
      // And its free space then.
      std::vector<Carver::CarvedRow> carved;
      carver.CarveLeafPage(page, h, carved);
      for (auto& row : carved) found.push_back(std::move(row));
    } catch (const std::exception& e) {
      LOG_FAILURE(e);
    }
    for (auto& row : found) {
      const std::string key = (row.rowid ? std::to_string(*row.rowid) : std::string()) + '\x1e' + RowValuesKey(row.values);
      if (!seen.insert(key).second) continue;
      row.origin = OriginOf(version.source);
      row.page = version.page;
      row.frame = version.frame;
      row.commit = version.commit;
      row.earlierGeneration = version.earlierGeneration;
      rows.push_back(std::move(row));
    }
  }
}

}  // namespace lithorex
