// The B-tree walker: reads one page, dispatches it by type, visits interior children depth
// first, and decodes the front of each cell. Every walk is bounded: a page already on the walk
// is not entered again and no walk goes deeper than a real B-tree can be.
#include <limits>

#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

bool IsKnownPageType(uint8_t type) {
  return type == format::kInteriorIndexPage || type == format::kInteriorTablePage ||
         type == format::kLeafIndexPage || type == format::kLeafTablePage;
}

// Gives a walk its bounds for the length of the root call.
class RootBounds {
 public:
  explicit RootBounds(PageWalkContext& context) : context_(context) {
    if (!context_.bounds) {
      owned_ = std::make_unique<WalkBounds>();
      context_.bounds = owned_.get();
    }
  }
  ~RootBounds() {
    if (owned_) context_.bounds = nullptr;
  }

 private:
  PageWalkContext& context_;
  std::unique_ptr<WalkBounds> owned_;
};

class DepthStep {
 public:
  explicit DepthStep(WalkBounds& bounds) : bounds_(bounds) { ++bounds_.depth; }
  ~DepthStep() { --bounds_.depth; }

 private:
  WalkBounds& bounds_;
};

}  // namespace

size_t QuillonSQLiteParser::ReadVarint(const ByteView& view, size_t offset, int64_t& value) {
  uint64_t v = 0;
  const size_t length = view.Varint(offset, v);
  value = static_cast<int64_t>(v);
  return length;
}

bool QuillonSQLiteParser::page_usage_btree(std::vector<uint8_t>& buffer, int64_t n, PageWalkContext& context) {
  try {
    if (StopRequested()) return false;
    if (StopRequested()) return false;
    const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
    DamageCounters& damage = Current().damage;
    if (n < 1 || n > File().pageCount) {
      if (context.bounds) context.bounds->lostPages = true;
      ++damage.pagesUnreadable;
      return false;
    }

    RootBounds root(context);
    WalkBounds& bounds = *context.bounds;
    // A page met twice in one walk is a cycle (or a shared child) made by damage.
    if (bounds.depth >= format::kMaxTreeDepth || !bounds.visited.insert(n).second) {
      bounds.lostPages = true;  // whatever the damaged pointer replaced is no longer reached
      ++damage.cyclesCut;
      return false;
    }
    DepthStep step(bounds);

    const bool read = ReadPage(n, buffer);
    const ByteView page(buffer);
    const uint8_t type = read ? page.U8Or(h + format::kPageType) : 0;
    if (read && pageObserver) pageObserver(n, type, bounds.depth);
    if (!read || !IsKnownPageType(type)) {
      bounds.lostPages = true;
      ++damage.pagesUnreadable;
      return false;
    }

    const int cellCount = page.U16Or(h + format::kCellCount);
    if (cellCount == 0 && context.recordsLabel && context.progressBar && context.stopButton) {
      context.progressBar->Show(false);
      context.stopButton->Show(false);
    }
    if (cellCount >= File().pageSize) return false;

    if (type == format::kInteriorIndexPage || type == format::kInteriorTablePage) {
      if (!GetDataForInteriorNode(page, h, cellCount, n, context)) return false;
    }
    if (type != format::kInteriorTablePage) {
      if (!GetDataForLeafNode(page, h, context.tableName, context.previewList, n, context.progressBar,
                              context.childFlag, cellCount, context.recordsLabel))
        return false;
    }
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("page_usage_btree", e);
    return false;
  }
}

bool QuillonSQLiteParser::GetDataForInteriorNode(const ByteView& page, size_t h, int cellCount, int64_t n,
                                                 PageWalkContext& context) {
  (void)n;
  const bool drivesProgress = context.previewList && context.progressBar && !exporting;
  if (drivesProgress) {
    context.progressBar->SetRange(0, 100);
    context.progressBar->SetPos(0);
  }
  PageWalkContext child = context;
  child.childFlag = true;
  std::vector<uint8_t> childBuffer;  // one buffer for this level, reused by each child in turn

  for (int i = 0; i < cellCount; ++i) {
    try {
      if (StopRequested()) return false;
      const uint16_t cellOffset = page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i);
      uint32_t childPage;
      if (!page.U32(cellOffset, childPage)) {  // the child number does not fit the page
        if (context.bounds) context.bounds->lostPages = true;
        return false;
      }
      const bool ok = page_usage_btree(childBuffer, childPage, child);
      if (ok && drivesProgress) context.progressBar->SetPos((i + 1) * 100 / cellCount);
    } catch (const std::exception& e) {
      QSP_REPORT("GetDataForInteriorNode", e);
    }
  }
  try {
    const uint32_t rightMost = page.U32Or(h + format::kRightMostChild);
    page_usage_btree(childBuffer, rightMost, child);
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForInteriorNode", e);
  }
  return !StopRequested();
}

bool QuillonSQLiteParser::page_usage_cell(uint8_t type, const ByteView& page, size_t cellOffset, int64_t n,
                                          int64_t& outLocalSize, ItemList& items, std::u16string& outRowId,
                                          const std::u16string& tableName) {
  (void)n;
  if (type == format::kInteriorTablePage) return true;
  size_t pos = cellOffset + (type == format::kInteriorIndexPage ? format::kChildPointerSize : 0);
  int64_t payload = 0;
  const size_t payloadLength = ReadVarint(page, pos, payload);
  if (payloadLength == 0) {
    // The cell's front runs off the page: nothing to decode, and the caller skips the cell.
    outLocalSize = std::numeric_limits<int64_t>::max();
    return true;
  }
  pos += payloadLength;
  const int64_t local = File().LocalPayloadSize(payload, type);
  outLocalSize = local;
  if (type == format::kLeafTablePage) {
    try {
      int64_t rowid = 0;
      const size_t rowidLength = ReadVarint(page, pos, rowid);
      if (rowidLength == 0) {
        outLocalSize = std::numeric_limits<int64_t>::max();
        return true;
      }
      pos += rowidLength;
      rowIdText = ToDecimal(rowid);
      outRowId = rowIdText;
    } catch (const std::exception& e) {
      QSP_REPORT("page_usage_cell", e);
    }
  }
  try {
    describeContent(page, pos, local, payload, items, tableName);
  } catch (const std::exception& e) {
    QSP_REPORT("page_usage_cell", e);
  }
  return true;
}

}  // namespace lithorex
