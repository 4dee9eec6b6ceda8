// The B-tree walker: reads one page, dispatches it by type, visits interior children depth
// first and hands every page whose cells hold records to its visitor. Every walk is bounded: a
// page already on the walk is not entered again and no walk goes deeper than a real B-tree can
// be.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_set>
#include <vector>

#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

// Bounds of one walk, shared by every level of it.
struct WalkBounds {
  std::unordered_set<int64_t> visited;
  int depth = 0;
  // A page of the walk could not be read as a B-tree page: what lay below it is unreachable.
  bool lostPages = false;
  // Pages of another table's tree that damaged pointers of this one lead to: passed by.
  const std::set<int64_t>* foreign = nullptr;
};

// What a walk tells its caller and asks of it.
class BTreeVisitor {
 public:
  virtual ~BTreeVisitor() = default;
  virtual bool StopRequested() { return false; }
  // Every page the walk read, with its page type byte and depth.
  virtual void PageRead(int64_t, uint8_t, int) {}
  // A page of the walk holds no cells.
  virtual void EmptyPage() {}
  // An interior page's `children` are about to be walked.
  virtual void InteriorStart(int children) { (void)children; }
  // An interior table page, before its children are walked (their reads reuse its buffer).
  virtual void TableInterior(const ByteView& page, size_t headerOffset, int64_t pageNumber) {
    (void)page, (void)headerOffset, (void)pageNumber;
  }
  // A leaf page, or an interior index page (its cells hold records too); false ends the walk.
  virtual bool Leaf(const ByteView& page, size_t headerOffset, int64_t pageNumber, int cellCount) = 0;
  // A child page the walk need not read: the visitor knows it is a leaf it would take nothing
  // from. The walk passes over it as over a leaf read.
  virtual bool Unread(int64_t page) { (void)page; return false; }
};

// How many cell pointers a B-tree page (header at `headerOffset`) has room for: a cell count
// larger than that is damage, and only that many cells are read.
int FittingCellCount(const ByteView& page, size_t headerOffset, uint8_t pageType);

// The stop request and page observer every walk of the engine passes on.
struct WalkHooks {
  std::function<bool()> stopRequested;
  std::function<void(int64_t page, int type, int depth)> pageRead;
  // Every page the pass over the whole file (the one that finds orphan leaves) reads, with its
  // bytes: a caller that knows what it will look for learns then which leaves it need not read.
  std::function<void(DatabaseFile& file, int64_t page, const ByteView& bytes)> pageScanned;
  bool Stop() const { return stopRequested && stopRequested(); }
};

class BTreeWalker {
 public:
  BTreeWalker(DatabaseFile& file, BTreeVisitor& visitor) : file_(file), visitor_(visitor) {}

  // Walks the tree rooted at page n; false when the walk was stopped, or page n could not be
  // walked. `buffer` holds page n while its level runs.
  bool page_usage_btree(std::vector<uint8_t>& buffer, int64_t n, WalkBounds& bounds);
  bool GetDataForInteriorNode(const ByteView& page, size_t headerOffset, int cellCount, WalkBounds& bounds);

 private:
  DatabaseFile& file_;
  BTreeVisitor& visitor_;
};

}  // namespace lithorex
