// Databases put together from what a scan of a raw image found. From each database header the
// pages that follow it are taken while the database's own tree says they belong; a page the tree
// links to that is not where it should be is looked for elsewhere in the image (a page of the
// kind the link wants whose keys and record shape fit), and the run of pages it starts is taken
// with it. Table leaves that belong to no database put together are grouped by page size and
// record shape. Only offsets are decided here: the pages are copied out by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/ImageScan.h"

namespace lithorex {

// How a page of a rebuilt database was found.
enum class PagePlacement : uint8_t {
  kMissing,    // nowhere: written as zeros
  kFollowing,  // at its place after the header
  kLinked,     // elsewhere in the image, found by a tree link that points at it
  kRun,        // in a run of pages that a linked page started (the same distance from its place)
};
const char* PlacementName(PagePlacement placement);

struct CarvedPage {
  int64_t offset = -1;  // in the image
  PagePlacement placement = PagePlacement::kMissing;
};

struct CarvedDatabase {
  int64_t headerOffset = 0;
  int64_t pageSize = 0;
  bool walMode = false;
  // Page n at [n - 1].
  std::vector<CarvedPage> pages;
  // Pages a tree link wanted that were found nowhere.
  int64_t treePagesMissing = 0;
  int64_t Count(PagePlacement placement) const;
};

// A write-ahead log found in the image: its header and the frames that carry its salts.
struct CarvedWal {
  int64_t offset = 0;
  int64_t length = 0;
  int64_t pageSize = 0;
  int64_t frames = 0;
  // The rebuilt database it belongs to (the nearest one in WAL mode with its page size), -1 none.
  int database = -1;
};

// Table leaves that belong to no rebuilt database, of one page size and record shape; or, with
// `indexKind`, pages of index-kind trees (an index, a WITHOUT ROWID table), whose cells are
// whole entries on interior pages too and carry no rowid.
struct CarvedLeafGroup {
  int64_t pageSize = 0;
  uint16_t shape = 0;
  bool indexKind = false;
  std::vector<int64_t> offsets;
  // For each leaf, where page 1 of its lost file would be in the image, when interior pages
  // left of that file tell (a child page number whose key range only this leaf fits), else -1:
  // its overflow chains can then be followed by page number.
  std::vector<int64_t> bases;
};

// Pages of a file carved out of an image, page n at `base` + (n - 1) * page size.
class ImagePageSource final : public PageSource {
 public:
  ImagePageSource(CFile64& image, int64_t imageSize, int64_t base, int64_t pageSize)
      : image_(image), base_(base), pageCount_(base >= 0 && pageSize > 0 ? (imageSize - base) / pageSize : 0) {}
  int64_t PageCount() const override { return pageCount_; }
  bool ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) override;

 private:
  CFile64& image_;
  int64_t base_;
  int64_t pageCount_;
};

struct CarvePlan {
  std::vector<CarvedDatabase> databases;
  std::vector<CarvedWal> wals;
  std::vector<CarvedLeafGroup> leafGroups;
};

// Decides where every page of every database found comes from; pages are read again from
// `image` by offset to check them. A page that does not hold together at the database's page size
// is never placed by a link; a database whose tree cannot be followed still gets the pages that
// follow its header.
CarvePlan PlanCarve(CFile64& image, const ImageIndex& index);

}  // namespace lithorex
