// The map of one page as the file format lays it out: its kind, its B-tree header, every cell's
// pointer, extent, rowid and overflow chain, the freeblock chain and the unallocated gap, or a
// freelist trunk's leaf numbers. For an examiner checking a row against the bytes it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/DatabaseFile.h"

namespace lithorex {

struct PageMap {
  int64_t number = 0;
  bool readable = false;  // false: the page is outside the file or could not be read
  // "table leaf", "table interior", "index leaf", "index interior" by the page's type byte;
  // "freelist trunk", "freelist leaf" for pages on the freelist (a freed B-tree page keeps its
  // type byte, so its cells are mapped too); "other" for overflow, pointer-map and unused pages.
  std::string kind;
  bool onFreelist = false;
  bool btree = false;  // the type byte names a B-tree page: the header fields below mean something

  // ---- B-tree header (relative offsets from the format) ----
  size_t headerOffset = 0;  // 100 on page 1
  uint8_t type = 0;
  uint16_t firstFreeblock = 0, cellCount = 0;
  uint32_t contentStart = 0;  // 0 in the header means 65536
  uint8_t fragmentedBytes = 0;
  std::optional<uint32_t> rightMostChild;  // interior pages
  size_t pointersStart = 0, pointersEnd = 0;  // the cell pointer array

  struct Cell {
    size_t index = 0;
    uint32_t offset = 0;  // from the cell pointer
    bool readable = false;  // the cell's front (and local payload) lies inside the page
    uint32_t size = 0;      // bytes the cell takes on the page, its overflow page number included
    std::optional<int64_t> rowid;  // table leaf and interior cells
    std::optional<uint32_t> child;  // interior cells
    int64_t payloadSize = 0, localSize = 0;
    std::vector<uint32_t> overflowPages;  // the chain as followed, from the first
    bool overflowCut = false;  // the chain ended (a bad page number, a cycle) before the payload
  };
  std::vector<Cell> cells;
  // Cells the header counts that cannot be on the page (their pointers would run into content).
  int64_t cellsBeyondPage = 0;

  struct Freeblock {
    uint32_t offset = 0, size = 0;
  };
  std::vector<Freeblock> freeblocks;
  bool freeblockChainCut = false;  // a freeblock outside the page, out of order, or a cycle
  // The unallocated gap between the cell pointer array and the cell content area.
  uint32_t unallocatedStart = 0, unallocatedEnd = 0;

  // ---- Freelist trunk ----
  std::optional<uint32_t> trunkNext;
  std::vector<uint32_t> trunkLeaves;
};

// Maps page `number` of `file` (as the file's view reads it: a page the log replaced is the log's
// image). A damaged page gives what can be read: every field is checked against the page before it
// is used, every chain is bounded and ends at a cycle.
PageMap MapPage(DatabaseFile& file, int64_t number);

}  // namespace lithorex
