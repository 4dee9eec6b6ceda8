// The B-tree walker.
#include "reader/BTreeWalker.h"

#include <algorithm>

#include "platform/Guard.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

bool IsKnownPageType(uint8_t type) {
  return type == format::kInteriorIndexPage || type == format::kInteriorTablePage ||
         type == format::kLeafIndexPage || type == format::kLeafTablePage;
}

class DepthStep {
 public:
  explicit DepthStep(WalkBounds& bounds) : bounds_(bounds) { ++bounds_.depth; }
  ~DepthStep() { --bounds_.depth; }

 private:
  WalkBounds& bounds_;
};

}  // namespace

int FittingCellCount(const ByteView& page, size_t h, uint8_t type) {
  const bool interior = type == format::kInteriorIndexPage || type == format::kInteriorTablePage;
  const size_t pointers = h + (interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
  // The cell pointer array ends where the cell content begins; where that start is damaged
  // too, at the end of the page.
  const uint16_t start = page.U16Or(h + format::kCellContentStart);
  size_t end = start == 0 ? format::kCellContentStartOfZero : start;
  if (end < pointers || end > page.size()) end = page.size();
  return static_cast<int>((end - std::min(end, pointers)) / format::kCellPointerSize);
}

bool BTreeWalker::page_usage_btree(std::vector<uint8_t>& buffer, int64_t n, WalkBounds& bounds) {
  try {
    if (visitor_.StopRequested()) return false;
    const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
    DamageCounters& damage = file_.damage;
    if (n < 1 || n > file_.pageCount) {
      bounds.lostPages = true;
      ++damage.pagesUnreadable;
      return false;
    }
    if (bounds.foreign && bounds.foreign->count(n)) {
      bounds.lostPages = true;
      ++damage.childrenIntoOtherTrees;
      return false;
    }
    // A page met twice in one walk is a cycle (or a shared child) made by damage.
    if (bounds.depth >= format::kMaxTreeDepth || !bounds.visited.insert(n).second) {
      bounds.lostPages = true;  // whatever the damaged pointer replaced is no longer reached
      ++damage.cyclesCut;
      return false;
    }
    DepthStep step(bounds);
    if (visitor_.Unread(n)) {
      visitor_.PageRead(n, format::kLeafTablePage, bounds.depth);
      return true;
    }

    const bool read = file_.ReadPage(n, buffer);
    const ByteView page(buffer);
    const uint8_t type = read ? page.U8Or(h + format::kPageType) : 0;
    if (read) visitor_.PageRead(n, type, bounds.depth);
    if (!read || !IsKnownPageType(type)) {
      bounds.lostPages = true;
      ++damage.pagesUnreadable;
      return false;
    }

    int cellCount = page.U16Or(h + format::kCellCount);
    if (const int fitting = FittingCellCount(page, h, type); cellCount > fitting) {
      damage.cellsSkipped += cellCount - fitting;
      cellCount = fitting;
    }
    if (cellCount == 0) visitor_.EmptyPage();

    if (type == format::kInteriorTablePage) visitor_.TableInterior(page, h, n);
    if (type == format::kInteriorIndexPage || type == format::kInteriorTablePage) {
      if (!GetDataForInteriorNode(page, h, cellCount, bounds)) return false;
    }
    if (type != format::kInteriorTablePage && !visitor_.Leaf(page, h, n, cellCount)) return false;
    return true;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

bool BTreeWalker::GetDataForInteriorNode(const ByteView& page, size_t h, int cellCount, WalkBounds& bounds) {
  visitor_.InteriorStart(cellCount + 1);
  std::vector<uint8_t> childBuffer;  // one buffer for this level, reused by each child in turn
  for (int i = 0; i < cellCount; ++i) {
    try {
      if (visitor_.StopRequested()) return false;
      const uint16_t cellOffset = page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i);
      uint32_t childPage;
      if (!page.U32(cellOffset, childPage)) {  // the child number does not fit the page
        bounds.lostPages = true;
        return false;
      }
      page_usage_btree(childBuffer, childPage, bounds);
    } catch (const std::exception& e) {
      LOG_FAILURE(e);
    }
  }
  try {
    page_usage_btree(childBuffer, page.U32Or(h + format::kRightMostChild), bounds);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return !visitor_.StopRequested();
}

}  // namespace lithorex
