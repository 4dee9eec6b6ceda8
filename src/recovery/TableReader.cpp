// Reading one table: the walk, live cells, carving, and orphan leaves.
#include "recovery/TableReader.h"

#include <algorithm>
#include <limits>

#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "recovery/Carving.h"

namespace lithorex {

void TableReader::ReadTable(int64_t root) {
  std::vector<uint8_t> buffer(static_cast<size_t>(database_.file.pageSize));
  WalkBounds bounds;
  if (page_usage_btree(buffer, root, bounds) || !StopRequested()) {
    if (bounds.lostPages) RecoverOrphanLeaves(bounds);
  }
}

bool TableReader::page_usage_btree(std::vector<uint8_t>& buffer, int64_t n, WalkBounds& bounds) {
  return BTreeWalker(database_.file, *this).page_usage_btree(buffer, n, bounds);
}

void TableReader::PageRead(int64_t page, uint8_t type, int depth) {
  if (settings_.hooks.pageRead) settings_.hooks.pageRead(page, type, depth);
}

void TableReader::EmptyPage() {
  const ReadWindows& w = settings_.windows;
  if (w.recordsLabel && w.progressBar && w.stopButton) {
    w.progressBar->Show(false);
    w.stopButton->Show(false);
  }
}

void TableReader::InteriorStart() {
  if (!DrivesProgress()) return;
  settings_.windows.progressBar->SetRange(0, 100);
  settings_.windows.progressBar->SetPos(0);
}

void TableReader::ChildWalked(int index, int cellCount) {
  if (DrivesProgress()) settings_.windows.progressBar->SetPos((index + 1) * 100 / cellCount);
}

bool TableReader::Leaf(const ByteView& page, size_t h, int64_t pageNumber, int cellCount) {
  return GetDataForLeafNode(page, h, pageNumber, cellCount);
}

bool TableReader::ReadLiveCell(const ByteView& page, uint8_t pageType, size_t cellOffset, uint32_t span,
                               int64_t pageNumber) {
  DatabaseFile& file = database_.file;
  RecoveredRow row;
  row.origin = liveOrigin_;
  row.page = pageNumber;
  row.offset = static_cast<uint32_t>(cellOffset);
  int64_t localSize = std::numeric_limits<int64_t>::max();
  try {
    RecordDecoder decoder(file);
    const CellFront cell = decoder.ReadCellFront(pageType, page, cellOffset);
    if (cell.readable) {
      localSize = cell.localSize;
      if (cell.hasRowid) row.rowid = cell.rowid;
      try {
        decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, settings_.values,
                                row.values);
      } catch (const std::exception& e) {
        QSP_REPORT("page_usage_cell", e);
      }
    }
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForLeafNode", e);
  }
  // A payload that does not fit between this cell and the next one is not a live cell.
  if (localSize > static_cast<int64_t>(span) || localSize > file.pageSize) return true;
  ItemList& values = row.values;
  values.erase(values.begin(),
               values.begin() + static_cast<std::ptrdiff_t>(std::min(settings_.leadingValuesSkipped, values.size())));
  if (row.HasUnreadValues()) ReportUnreadValues(settings_.tableName, row);
  return sink_.Row(row);
}

bool TableReader::GetDataForLeafNode(const ByteView& page, size_t h, int64_t pageNumber, int cellCount) {
  const uint8_t pageType = page.U8Or(h + format::kPageType);
  if ((pageType == format::kLeafTablePage || pageType == format::kLeafIndexPage) && !settings_.tableName.empty()) {
    if (!CarveDeletedRows(page, h, pageNumber)) return true;
  }
  if (StopRequested()) return false;

  const bool drivesProgress = DrivesProgress();
  IProgressBar* progressBar = settings_.windows.progressBar;
  if (drivesProgress) {
    progressBar->SetRange(0, 100);
    progressBar->SetPos(0);
  }
  bool stopped = false;
  try {
    const size_t pointers = h + (pageType == format::kInteriorIndexPage ? format::kInteriorHeaderSize
                                                                        : format::kLeafHeaderSize);
    std::vector<uint32_t> offsets;
    offsets.reserve(static_cast<size_t>(cellCount));
    for (int i = 0; i < cellCount; ++i) {
      if (StopRequested()) return false;
      offsets.push_back(page.U16Or(pointers + format::kCellPointerSize * i));
    }
    // Spans come from the offsets in ascending order: each cell ends where the next begins.
    std::vector<uint32_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const auto pageSize = static_cast<uint32_t>(database_.file.pageSize);
    for (int i = 0; i < cellCount && !stopped; ++i) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      const uint32_t offset = offsets[static_cast<size_t>(i)];
      if (offset > pageSize) continue;
      // The cell ends where the next one in the page begins (0 when another starts at its offset).
      const auto own = std::lower_bound(sorted.begin(), sorted.end(), offset);
      const uint32_t span = (own + 1 != sorted.end() ? *(own + 1) : pageSize) - offset;
      stopped = !ReadLiveCell(page, pageType, offset, span, pageNumber);
      if (!stopped && drivesProgress) progressBar->SetPos((i + 1) * 100 / cellCount);
    }
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForLeafNode", e);
  }
  return !stopped;
}

bool TableReader::CarveDeletedRows(const ByteView& page, size_t h, int64_t pageNumber) {
  std::vector<Carver::CarvedRow> rows;
  Carver carver(database_.file, *settings_.columns, settings_.values.shortestReals);
  if (!carver.CarveLeafPage(page, h, rows)) return false;
  try {
    for (const auto& carved : rows) {
      try {
        sink_.Row(Carver::ToRecoveredRow(carved, pageNumber));
      } catch (const std::exception&) {
        // A row a sink could not take is lost alone; the rest of the page goes on.
      }
    }
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForLeafNode", e);
    return false;
  }
}

bool TableReader::RecoverOrphanLeaves(WalkBounds& bounds) {
  try {
    const ColumnList& columns = *settings_.columns;
    DatabaseFile& file = database_.file;
    const int64_t pageCount = file.pageCount;
    if (pageCount < 2 || columns.empty()) return true;
    const auto count = static_cast<size_t>(pageCount);
    std::vector<bool> claimed(count + 1, false);
    auto claim = [&](uint64_t page) {
      if (page >= 1 && page <= count) claimed[page] = true;
    };
    claim(1);
    for (const SchemaRecords* rows : {&database_.catalog.tables, &database_.catalog.indexes})
      for (const auto& row : *rows) claim(static_cast<uint64_t>(row.RootPage()));
    for (int64_t page : bounds.visited) claim(static_cast<uint64_t>(page));

    std::vector<uint8_t> buffer;
    if (file.ReadPage(1, buffer)) {
      uint64_t trunk = ByteView(buffer).U32Or(format::kHeaderFirstFreelistTrunk);
      for (size_t trunks = 0; trunk >= 1 && trunk <= count && !claimed[trunk] && trunks < count; ++trunks) {
        claim(trunk);
        if (!file.ReadPage(static_cast<int64_t>(trunk), buffer)) break;
        const ByteView view(buffer);
        const uint64_t leaves = std::min<uint64_t>(view.U32Or(format::kTrunkLeafCount),
                                                   (buffer.size() - format::kTrunkLeaves) / format::kTrunkLeafPointerSize);
        for (uint64_t i = 0; i < leaves; ++i) claim(view.U32Or(format::kTrunkLeaves + format::kTrunkLeafPointerSize * i));
        trunk = view.U32Or(format::kTrunkNext);
      }
    }

    // First pass: which pages interior pages point at, and which pages look like table leaves.
    std::vector<int64_t> leaves;
    for (int64_t n = 1; n <= pageCount; ++n) {
      if (StopRequested()) return false;
      if (!file.ReadPage(n, buffer)) break;
      const ByteView page(buffer);
      const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
      const uint8_t type = page.U8Or(h + format::kPageType);
      const int cells = page.U16Or(h + format::kCellCount);
      // Pointers of this walk's own interior pages do not claim: the walk followed what it could.
      const bool walked = bounds.visited.count(n) != 0;
      if ((type == format::kInteriorIndexPage || type == format::kInteriorTablePage) && !walked) {
        for (int i = 0; i < cells && i < file.pageSize; ++i)
          claim(page.U32Or(page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i)));
        claim(page.U32Or(h + format::kRightMostChild));
      } else if (type == format::kLeafTablePage && n > 1 && cells > 0 &&
                 format::kLeafHeaderSize + format::kCellPointerSize * static_cast<size_t>(cells) <= buffer.size()) {
        leaves.push_back(n);
      }
    }

    // Second pass: unclaimed leaves whose records fit the table.
    for (int64_t n : leaves) {
      if (claimed[static_cast<size_t>(n)]) continue;
      if (StopRequested() || !file.ReadPage(n, buffer)) return !StopRequested();
      const ByteView page(buffer);
      ItemList items;
      RecordDecoder decoder(file);
      const CellFront cell = decoder.ReadCellFront(format::kLeafTablePage, page, page.U16Or(format::kLeafHeaderSize));
      if (cell.readable)
        decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, settings_.values, items);
      if (items.size() != columns.size()) continue;
      bounds.visited.insert(n);
      ++file.damage.orphanPagesAdopted;
      liveOrigin_ = RowOrigin::kOrphanPage;
      const bool going = GetDataForLeafNode(page, 0, n, page.U16Or(format::kCellCount));
      liveOrigin_ = RowOrigin::kLiveCell;
      if (!going) return false;
    }
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("RecoverOrphanLeaves", e);
    return true;
  }
}

}  // namespace lithorex
