// The map of one page, read through the bounds-checked view.
#include "recovery/PageMap.h"

#include <algorithm>
#include <set>

#include "reader/ByteView.h"
#include "reader/Format.h"
#include "reader/Record.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

// Null for any other type byte, which MapPage takes to mean there is no B-tree header or cell to
// read.
const char* BtreeKind(uint8_t type) {
  switch (type) {
    case format::kLeafTablePage: return "table leaf";
    case format::kInteriorTablePage: return "table interior";
    case format::kLeafIndexPage: return "index leaf";
    case format::kInteriorIndexPage: return "index interior";
    default: return nullptr;
  }
}

// Follows an overflow chain from `first` for the pages `remaining` payload bytes need, each page
// once; cut at a page outside the file or one already seen.
void FollowOverflow(DatabaseFile& file, uint32_t first, int64_t remaining, PageMap::Cell& cell) {
  const int64_t perPage = file.OverflowPageContent();
  if (perPage <= 0) return;
  std::set<uint32_t> seen;
  std::vector<uint8_t> buffer;
  uint32_t next = first;
  // The payload still owed ends the walk, not the chain's own end: 5000 bytes at 4092 a page take
  // two pages (5000, 908, then below zero), and the link in the second is not followed.
  while (remaining > 0) {
    // The tests run in this order so that only a number inside the file, met for the first time,
    // is read. Pages gathered before the cut stay in the cell.
    if (next < 1 || next > file.pageCount || !seen.insert(next).second || !file.ReadPage(next, buffer)) {
      cell.overflowCut = true;
      return;
    }
    cell.overflowPages.push_back(next);
    remaining -= perPage;
    next = ByteView(buffer).U32Or(0);
  }
}

// Adds one cell whatever it finds, so that an unreadable cell keeps its place and index i in
// `cells` still matches pointer i.
void MapCell(DatabaseFile& file, const ByteView& page, PageMap& map, size_t index, uint32_t offset) {
  PageMap::Cell cell;
  cell.index = index;
  cell.offset = offset;
  // Cells must end before the bytes reserved at the page's end. Clamping at zero keeps a negative
  // usable size from turning into a huge unsigned one.
  const size_t usable = std::min(page.size(), static_cast<size_t>(std::max<int64_t>(file.usableSize, 0)));
  const ByteView area = page.Sub(0, usable);
  if (map.type == format::kInteriorTablePage) {
    // A child page number, then the key (a rowid) as a varint.
    uint32_t child = 0;
    int64_t rowid = 0;
    // A length of 0 stands for a missing child number as well as an unreadable key; either leaves
    // the cell unreadable, with neither value set.
    const size_t length = area.U32(offset, child) ? RecordDecoder::ReadVarint(area, offset + format::kChildPointerSize, rowid) : 0;
    if (length) {
      cell.readable = true;
      cell.child = child;
      cell.rowid = rowid;
      cell.size = static_cast<uint32_t>(format::kChildPointerSize + length);
    }
    map.cells.push_back(std::move(cell));
    return;
  }
  const CellFront front = RecordDecoder(file).ReadCellFront(map.type, area, offset);
  if (map.type == format::kInteriorIndexPage) {
    // Read apart from the payload, so the child is kept even when the cell's key does not fit the
    // page.
    uint32_t child = 0;
    if (area.U32(offset, child)) cell.child = child;
  }
  if (front.readable && front.payloadSize >= 0 && front.localSize >= 0) {
    cell.payloadSize = front.payloadSize;
    // Capped so that the overflow remainder, payload less local, cannot be negative.
    cell.localSize = std::min(front.localSize, front.payloadSize);
    if (front.hasRowid) cell.rowid = front.rowid;
    const bool overflows = cell.payloadSize > cell.localSize;
    // With a cell at 3000, its record at 3003 and 500 local bytes, an overflowing cell ends at
    // 3507 and its size is 507. When the end lies past the area, the sizes and rowid stay set but
    // `readable` stays false.
    const uint64_t end = front.recordOffset + static_cast<uint64_t>(cell.localSize) +
                         (overflows ? format::kOverflowPointerSize : 0);
    if (end <= area.size()) {
      cell.readable = true;
      cell.size = static_cast<uint32_t>(end - offset);
      if (overflows) {
        const uint32_t first = area.U32Or(front.recordOffset + static_cast<size_t>(cell.localSize));
        FollowOverflow(file, first, cell.payloadSize - cell.localSize, cell);
      }
    }
  }
  map.cells.push_back(std::move(cell));
}

}  // namespace

PageMap MapPage(DatabaseFile& file, int64_t number) {
  PageMap map;
  map.number = number;
  std::vector<uint8_t> buffer;
  if (number < 1 || number > file.pageCount || !file.ReadPage(number, buffer)) {
    map.kind = "unreadable";
    return map;
  }
  map.readable = true;
  const ByteView page(buffer);
  for (const FreePage& free : FreelistPages(file))
    if (free.number == number) {
      map.onFreelist = true;
      map.kind = free.trunk ? "freelist trunk" : "freelist leaf";
      // A trunk holds page numbers, not cells, so mapping ends here. A freelist leaf goes on to
      // the B-tree part with its kind already set, which is why later code sets `kind` only when
      // it is empty.
      if (free.trunk) {
        map.trunkNext = page.U32Or(format::kTrunkNext);
        const size_t usable = static_cast<size_t>(std::max<int64_t>(file.usableSize, 0));
        const size_t room = usable > format::kTrunkLeaves ? (usable - format::kTrunkLeaves) / format::kTrunkLeafPointerSize : 0;
        // A damaged count is held to what fits: 1022 numbers on a page with 4096 usable bytes.
        const size_t count = std::min<size_t>(page.U32Or(format::kTrunkLeafCount), room);
        for (size_t i = 0; i < count; ++i)
          map.trunkLeaves.push_back(page.U32Or(format::kTrunkLeaves + format::kTrunkLeafPointerSize * i));
        return map;
      }
    }

  map.headerOffset = number == 1 ? format::kDatabaseHeaderSize : 0;
  // Header fields are read relative to this view, but cell pointers and freeblocks count from the
  // page's start, so those use `page`. The two differ on page 1.
  const ByteView header = page.From(map.headerOffset);
  map.type = header.U8Or(format::kPageType);
  const char* kind = BtreeKind(map.type);
  if (!kind) {
    if (map.kind.empty()) map.kind = "other";
    return map;
  }
  map.btree = true;
  if (map.kind.empty()) map.kind = kind;
  map.firstFreeblock = header.U16Or(format::kFirstFreeblock);
  map.cellCount = header.U16Or(format::kCellCount);
  const uint16_t contentStart = header.U16Or(format::kCellContentStart);
  map.contentStart = contentStart == 0 ? format::kCellContentStartOfZero : contentStart;
  map.fragmentedBytes = header.U8Or(format::kFragmentedBytes);
  const bool interior = map.type == format::kInteriorTablePage || map.type == format::kInteriorIndexPage;
  if (interior) map.rightMostChild = header.U32Or(format::kRightMostChild);
  map.pointersStart = map.headerOffset + (interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize);

  // The pointer array cannot reach into the page's end: cells past that are counted, not read.
  const size_t room = page.size() > map.pointersStart ? (page.size() - map.pointersStart) / format::kCellPointerSize : 0;
  // A leaf of 4096 bytes has room for 2044 pointers; a header claiming 3000 gives 2044 mapped
  // cells and 956 in `cellsBeyondPage`.
  const size_t cells = std::min<size_t>(map.cellCount, room);
  map.cellsBeyondPage = static_cast<int64_t>(map.cellCount) - static_cast<int64_t>(cells);
  map.pointersEnd = map.pointersStart + cells * format::kCellPointerSize;
  for (size_t i = 0; i < cells; ++i)
    MapCell(file, page, map, i, page.U16Or(map.pointersStart + i * format::kCellPointerSize));

  // The freeblock chain runs in increasing offsets inside the content area; anything else ends it.
  size_t next = map.firstFreeblock;
  // Starting at the pointer array's end keeps the first freeblock off the pointers. As each block
  // must begin at or after the previous one's end, a cycle fails the test and the loop needs no
  // set of seen offsets.
  size_t previousEnd = map.pointersEnd;
  while (next != 0) {
    uint16_t link = 0, size = 0;
    if (next < previousEnd || !page.U16(next, link) || !page.U16(next + 2, size) ||
        size < format::kFreeblockHeaderSize || !page.Has(next, size)) {
      map.freeblockChainCut = true;
      break;
    }
    map.freeblocks.push_back({static_cast<uint32_t>(next), size});
    previousEnd = next + size;
    next = link;
  }
  map.unallocatedStart = static_cast<uint32_t>(map.pointersEnd);
  // A content start inside the pointer array gives an empty gap, not a reversed one: 50 with
  // pointers ending at 108 becomes 108 to 108.
  map.unallocatedEnd = static_cast<uint32_t>(std::clamp<size_t>(map.contentStart, map.pointersEnd, page.size()));
  return map;
}

}  // namespace lithorex
