// Putting databases together from the pages a scan of a raw image found.
#include "recovery/ImageAssembly.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "catalog/SchemaRecord.h"
#include "platform/CFile64.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Record.h"

namespace lithorex {

const char* PlacementName(PagePlacement placement) {
  switch (placement) {
    case PagePlacement::kFollowing: return "header + following pages";
    case PagePlacement::kLinked: return "placed by links";
    case PagePlacement::kRun: return "run of a linked page";
    case PagePlacement::kMissing: break;
  }
  return "missing";
}

int64_t CarvedDatabase::Count(PagePlacement placement) const {
  return std::count_if(pages.begin(), pages.end(), [&](const CarvedPage& p) { return p.placement == placement; });
}

namespace {

using format::kInteriorIndexPage;
using format::kInteriorTablePage;
using format::kLeafIndexPage;
using format::kLeafTablePage;

// Page kinds a link may point at.
enum KindMask : uint8_t { kTableTree = 1, kIndexTree = 2, kAnyTree = 3 };

bool InMask(uint8_t type, uint8_t mask) {
  if (type == kInteriorTablePage || type == kLeafTablePage) return (mask & kTableTree) != 0;
  if (type == kInteriorIndexPage || type == kLeafIndexPage) return (mask & kIndexTree) != 0;
  return false;
}

// A page a link wants: its number, the kind of tree, the keys its subtree may hold.
struct Want {
  uint32_t page = 0;
  uint8_t mask = kTableTree;
  bool schema = false;  // a page of the schema's tree: its records name the other trees
  bool hasLow = false, hasHigh = false;
  int64_t low = 0, high = 0;  // keys in (low, high]
  int depth = 0;
  int tree = 0;
};

// What one database's assembly keeps between its steps.
struct Assembly {
  const ImageHit* header = nullptr;
  DatabaseFile geometry;
  int64_t pageSize = 0;
  int64_t pageLimit = 0;  // page numbers a link may name
  std::map<uint32_t, CarvedPage> placed;
  // Pages whose place was checked (tree pages, chain pages): the distance of each from its place
  // after the header tells where the run around it lies.
  std::map<uint32_t, int64_t> checkedBase;
  // Runs of pages that follow one another in the image: from the header, and from each page a
  // link found elsewhere. A page is only looked for where a run that covers its number puts it.
  struct Run {
    int64_t base = 0;  // where page 1 would be
    uint32_t first = 0, last = 0;
  };
  Run headerRun;
  std::vector<Run> runs;
  std::vector<TreePageLinks::Overflow> overflow;
  std::vector<Want> missing;
  std::vector<uint16_t> treeShape;
  // The page type each level of each tree has: every page of a level of a B-tree is of one type
  // (leaves all at one depth), so a page of another type is no page of that level.
  std::map<std::pair<int, int>, uint8_t> levelType;
  uint32_t highestLink = 1;
};

class Planner {
 public:
  Planner(CFile64& image, const ImageIndex& index) : image_(image), index_(index) {}

  CarvePlan Run();

 private:
  bool Read(int64_t offset, int64_t size) {
    if (offset < 0 || size <= 0 || offset > index_.imageSize - size) return false;
    buffer_.resize(static_cast<size_t>(size));
    return image_.ReadAt(buffer_.data(), buffer_.size(), offset) == buffer_.size();
  }
  // The offset is free for database `db`: no other database took it, and it holds no other header.
  bool FreeFor(int64_t offset, int db) const {
    const auto claim = claims_.find(offset);
    if (claim != claims_.end() && claim->second != db) return false;
    return !headers_.count(offset) || offset == assemblies_[static_cast<size_t>(db)].header->offset;
  }
  void Claim(int db, int64_t offset) { claims_[offset] = db; }
  void Release(int db) {
    for (auto it = claims_.begin(); it != claims_.end();)
      it = it->second == db ? claims_.erase(it) : std::next(it);
  }

  bool Fits(const TreePageProbe& probe, const Want& want, const Assembly& a, bool shapeMustMatch) const {
    if (!InMask(probe.pageType, want.mask)) return false;
    const auto level = a.levelType.find({want.tree, want.depth});
    if (level != a.levelType.end() && level->second != probe.pageType) return false;
    if (probe.cellCount > 0 && (probe.pageType == kLeafTablePage || probe.pageType == kInteriorTablePage)) {
      if (want.hasLow && probe.firstKey <= want.low) return false;
      if (want.hasHigh && probe.lastKey > want.high) return false;
    }
    if (shapeMustMatch && probe.pageType == kLeafTablePage && static_cast<size_t>(want.tree) < a.treeShape.size() &&
        a.treeShape[static_cast<size_t>(want.tree)] != 0 && probe.shape != a.treeShape[static_cast<size_t>(want.tree)])
      return false;
    return true;
  }
  // Reads the page at `offset` and checks it as the page `want` asks for.
  bool TryAt(int db, Assembly& a, int64_t offset, const Want& want, bool shapeMustMatch, TreePageProbe& probe,
             TreePageLinks& links) {
    if (!FreeFor(offset, db) || !Read(offset, a.pageSize)) return false;
    const size_t h = want.page == 1 ? format::kDatabaseHeaderSize : 0;
    return ProbeTreePage(ByteView(buffer_), h, a.geometry, probe, &links) && Fits(probe, want, a, shapeMustMatch);
  }
  // A page of the kind `want` asks for anywhere in the image: the nearest to where it should be
  // of the unclaimed finds whose keys and shape fit.
  bool Search(int db, Assembly& a, const Want& want, int64_t& offset, TreePageProbe& probe, TreePageLinks& links);
  // The tree-page finds by page type, in offset order and (table pages) by last key, for Search:
  // made at the first search, so an image whose databases are whole never pays for it.
  void IndexFinds();
  static int TypeSlot(uint8_t type) {
    switch (type) {
      case kInteriorIndexPage: return 0;
      case kInteriorTablePage: return 1;
      case kLeafIndexPage: return 2;
      case kLeafTablePage: return 3;
      default: return -1;
    }
  }
  bool findsIndexed_ = false;
  std::vector<const ImageHit*> byOffset_[4];
  std::vector<const ImageHit*> byLastKey_[4];
  void WalkTrees(int db, bool search);
  void PlaceChains(int db);
  void Fill(int db);
  // Bases of the runs that cover page n, the run of the nearest checked page first.
  std::vector<int64_t> BasesFor(const Assembly& a, uint32_t n) const;
  // The page at `offset` can be page n of the database: a B-tree page that holds together at its
  // page size, or a page whose first four bytes are a page number or zero (an overflow, freelist
  // or empty page). Other data (random bytes, another file) ends a run.
  bool Follows(int db, Assembly& a, int64_t offset, uint32_t n);
  // The run through page n at `base`, as far as its pages follow one another both ways.
  Assembly::Run MakeRun(int db, Assembly& a, int64_t base, uint32_t n);
  void PlaceChecked(int db, Assembly& a, uint32_t n, int64_t offset, PagePlacement placement);
  void FindWals(CarvePlan& plan);
  void GroupLeaves(CarvePlan& plan);
  void InferLeafBases(CarvePlan& plan, const std::function<bool(int64_t)>& taken);

  CFile64& image_;
  const ImageIndex& index_;
  std::vector<uint8_t> buffer_;
  std::vector<Assembly> assemblies_;
  std::unordered_map<int64_t, int> claims_;
  std::unordered_set<int64_t> headers_;
  PageGeometries geometries_;
};

void Planner::PlaceChecked(int db, Assembly& a, uint32_t n, int64_t offset, PagePlacement placement) {
  a.placed[n] = {offset, placement};
  const int64_t base = offset - (static_cast<int64_t>(n) - 1) * a.pageSize;
  a.checkedBase[n] = base;
  const bool covered = std::any_of(a.runs.begin(), a.runs.end(),
                                   [&](const Assembly::Run& r) { return r.base == base && r.first <= n && n <= r.last; });
  if (!covered) a.runs.push_back(MakeRun(db, a, base, n));
  Claim(db, offset);
}

bool Planner::Follows(int db, Assembly& a, int64_t offset, uint32_t n) {
  if (!FreeFor(offset, db) || !Read(offset, a.pageSize)) return false;
  const ByteView page(buffer_);
  // Zeros are unallocated space as often as a page: a stretch of them ends a run, so the pages
  // after a gap of zeros are placed by the tree's links, not counted on from the header. A zeroed
  // page inside a file is put back by Fill between the runs on both sides of it.
  if (std::all_of(buffer_.begin(), buffer_.end(), [](uint8_t b) { return b == 0; })) return false;
  const uint32_t pages = a.header->databasePages ? a.header->databasePages : static_cast<uint32_t>(a.pageLimit);
  if (page.U32Or(0) <= pages) return true;
  TreePageProbe probe;
  return ProbeTreePage(page, n == 1 ? format::kDatabaseHeaderSize : 0, a.geometry, probe);
}

Assembly::Run Planner::MakeRun(int db, Assembly& a, int64_t base, uint32_t n) {
  Assembly::Run run{base, n, n};
  const int64_t size = a.pageSize;
  const auto at = [&](uint32_t page) { return base + (static_cast<int64_t>(page) - 1) * size; };
  const uint32_t limit = static_cast<uint32_t>(a.header->databasePages ? std::min<int64_t>(a.header->databasePages, a.pageLimit)
                                                                        : a.pageLimit);
  while (run.first > 1 && at(run.first - 1) >= 0 && Follows(db, a, at(run.first - 1), run.first - 1)) --run.first;
  while (run.last < limit && at(run.last + 1) <= index_.imageSize - size && Follows(db, a, at(run.last + 1), run.last + 1))
    ++run.last;
  return run;
}

std::vector<int64_t> Planner::BasesFor(const Assembly& a, uint32_t n) const {
  std::vector<int64_t> covering;
  for (const auto& run : a.runs)
    if (run.first <= n && n <= run.last && std::find(covering.begin(), covering.end(), run.base) == covering.end())
      covering.push_back(run.base);
  if (covering.size() < 2) return covering;
  // Nearest checked pages first, outward from n both ways.
  std::vector<int64_t> order;
  auto up = a.checkedBase.lower_bound(n);
  auto down = up;
  constexpr int kLooked = 64;
  for (int k = 0; k < kLooked && order.size() < covering.size() && (up != a.checkedBase.end() || down != a.checkedBase.begin()); ++k) {
    std::vector<int64_t> seen;
    if (down != a.checkedBase.begin()) seen.push_back((--down)->second);
    if (up != a.checkedBase.end()) seen.push_back((up++)->second);
    for (const int64_t base : seen)
      if (std::find(covering.begin(), covering.end(), base) != covering.end() &&
          std::find(order.begin(), order.end(), base) == order.end())
        order.push_back(base);
  }
  for (const int64_t base : covering)
    if (std::find(order.begin(), order.end(), base) == order.end()) order.push_back(base);
  return order;
}

void Planner::IndexFinds() {
  if (findsIndexed_) return;
  findsIndexed_ = true;
  for (const ImageHit& hit : index_.hits) {
    if (hit.kind != ImageHitKind::kTreePage) continue;
    const int slot = TypeSlot(hit.pageType);
    if (slot < 0) continue;
    byOffset_[slot].push_back(&hit);  // the hits are in offset order
    if (hit.pageType == kLeafTablePage || hit.pageType == kInteriorTablePage) byLastKey_[slot].push_back(&hit);
  }
  for (auto& finds : byLastKey_)
    std::stable_sort(finds.begin(), finds.end(), [](const ImageHit* x, const ImageHit* y) { return x->lastKey < y->lastKey; });
}

bool Planner::Search(int db, Assembly& a, const Want& want, int64_t& offset, TreePageProbe& probe,
                     TreePageLinks& links) {
  IndexFinds();
  const int64_t expected = a.header->offset + (static_cast<int64_t>(want.page) - 1) * a.pageSize;
  const auto distance = [&](const ImageHit* hit) { return hit->offset > expected ? hit->offset - expected : expected - hit->offset; };
  const auto keysFit = [&](const ImageHit& hit) {
    if (hit.pageType != kLeafTablePage && hit.pageType != kInteriorTablePage) return true;
    return !(want.hasLow && hit.firstKey <= want.low) && !(want.hasHigh && hit.lastKey > want.high);
  };
  const auto usable = [&](const ImageHit& hit) {
    if (hit.pageSize > a.pageSize || claims_.count(hit.offset) || !keysFit(hit)) return false;
    // A page one of this database's runs already puts somewhere is that page, not this one.
    return std::none_of(a.runs.begin(), a.runs.end(), [&](const Assembly::Run& r) {
      const int64_t from = hit.offset - r.base;
      return from >= 0 && from % a.pageSize == 0 && from / a.pageSize + 1 >= r.first && from / a.pageSize + 1 <= r.last;
    });
  };
  // Each candidate is read again at the database's own page size; a few are enough to find one
  // that holds. Candidates come in order of preference, so only those tried are ever looked at.
  constexpr int kTried = 32;
  int tried = 0;
  std::unordered_set<int64_t> seen;
  const auto offer = [&](const ImageHit* hit) {
    if (tried >= kTried || !seen.insert(hit->offset).second || !usable(*hit)) return false;
    ++tried;
    if (!TryAt(db, a, hit->offset, want, true, probe, links)) return false;
    offset = hit->offset;
    return true;
  };
  // The usable finds of one page type, nearest to where the page should be first.
  const auto nearest = [&](int slot) {
    const auto& finds = byOffset_[slot];
    auto up = std::lower_bound(finds.begin(), finds.end(), expected, [](const ImageHit* h, int64_t o) { return h->offset < o; });
    auto down = up;
    while (tried < kTried && (up != finds.end() || down != finds.begin())) {
      const bool takeUp = down == finds.begin() || (up != finds.end() && distance(*up) < distance(*std::prev(down)));
      const ImageHit* hit = takeUp ? *up++ : *--down;
      if (offer(hit)) return true;
    }
    return false;
  };
  // Finds of one table page type whose last key is in the want's bounds, in the order `rank`
  // gives; false when there are too many to sort (the nearest then come first instead).
  constexpr size_t kSorted = 4096;
  const auto inKeyRange = [&](int slot, std::vector<const ImageHit*>& range) {
    const auto& finds = byLastKey_[slot];
    const auto from = want.hasLow ? std::upper_bound(finds.begin(), finds.end(), want.low,
                                                     [](int64_t k, const ImageHit* h) { return k < h->lastKey; })
                                  : finds.begin();
    const auto to = want.hasHigh ? std::upper_bound(from, finds.end(), want.high,
                                                    [](int64_t k, const ImageHit* h) { return k < h->lastKey; })
                                 : finds.end();
    if (static_cast<size_t>(to - from) > kSorted) return false;
    range.assign(from, to);
    return true;
  };
  // The page types the want may be: one when its level's type is known already.
  const auto level = a.levelType.find({want.tree, want.depth});
  const auto may = [&](uint8_t type) {
    return InMask(type, want.mask) && (level == a.levelType.end() || level->second == type);
  };
  std::vector<const ImageHit*> range;
  // Of a level whose page type is not known yet, an interior page is nearer the top than a leaf;
  // of two interior pages the one whose keys reach nearer the bound is.
  if (may(kInteriorTablePage)) {
    const int slot = TypeSlot(kInteriorTablePage);
    if (want.hasHigh && inKeyRange(slot, range)) {
      std::stable_sort(range.begin(), range.end(), [&](const ImageHit* x, const ImageHit* y) {
        return std::make_pair(want.high - x->lastKey, distance(x)) < std::make_pair(want.high - y->lastKey, distance(y));
      });
      for (const ImageHit* hit : range)
        if (offer(hit)) return true;
    } else if (nearest(slot)) {
      return true;
    }
  }
  if (may(kInteriorIndexPage) && nearest(TypeSlot(kInteriorIndexPage))) return true;
  if (may(kLeafTablePage)) {
    const int slot = TypeSlot(kLeafTablePage);
    // A leaf whose last rowid is its parent cell's key is the page that cell was made for.
    if (want.hasHigh) {
      const auto& finds = byLastKey_[slot];
      const auto by = [](const ImageHit* h) { return h->lastKey; };
      const auto first = std::lower_bound(finds.begin(), finds.end(), want.high,
                                          [&](const ImageHit* h, int64_t k) { return by(h) < k; });
      const auto last = std::upper_bound(first, finds.end(), want.high,
                                         [&](int64_t k, const ImageHit* h) { return k < by(h); });
      range.assign(first, last);
      std::stable_sort(range.begin(), range.end(), [&](const ImageHit* x, const ImageHit* y) { return distance(x) < distance(y); });
      for (const ImageHit* hit : range)
        if (offer(hit)) return true;
    }
    if ((want.hasLow || want.hasHigh) && inKeyRange(slot, range)) {
      std::stable_sort(range.begin(), range.end(), [&](const ImageHit* x, const ImageHit* y) { return distance(x) < distance(y); });
      for (const ImageHit* hit : range)
        if (offer(hit)) return true;
    } else if (nearest(slot)) {
      return true;
    }
  }
  return may(kLeafIndexPage) && nearest(TypeSlot(kLeafIndexPage));
}

void Planner::WalkTrees(int db, bool search) {
  Assembly& a = assemblies_[static_cast<size_t>(db)];
  if (search) {
    Release(db);
    a.placed.clear();
    a.checkedBase.clear();
    a.runs.assign(1, a.headerRun);
    a.overflow.clear();
    a.treeShape.clear();
    a.levelType.clear();
  }
  a.missing.clear();
  // Table trees first: their keys check every page, so the runs they place are sure before an
  // index page (checked by its kind alone) is placed in one.
  std::deque<Want> queue, indexQueue, deferred, deferredIndex;
  const auto push = [&](const Want& want) { (want.mask == kIndexTree ? indexQueue : queue).push_back(want); };
  queue.push_back({1, kTableTree, true, false, false, 0, 0, 0, 0});
  a.treeShape.push_back(0);
  std::unordered_set<uint32_t> visited;
  RecordDecoder decoder(a.geometry);
  TreePageProbe probe;
  TreePageLinks links;
  ItemList items;
  // A page not where any known run puts it is looked for elsewhere only once every page that is
  // where a run puts it has been placed: the runs and the levels' page types are known by then.
  // An index page is checked by its kind alone, so one found by a search may be the wrong one and
  // start a run over pages that are others: index pages are searched for only when no table page
  // is left to find (the table pages, checked by their keys, have placed their runs by then).
  while (!queue.empty() || !indexQueue.empty() || !deferred.empty() || !deferredIndex.empty()) {
    std::deque<Want>& from = !queue.empty()           ? queue
                             : !deferred.empty()      ? deferred
                             : !indexQueue.empty()    ? indexQueue
                                                      : deferredIndex;
    const bool searchNow = &from == &deferred || &from == &deferredIndex;
    const Want want = from.front();
    from.pop_front();
    if (want.page == 0 || want.page > a.pageLimit || want.depth > format::kMaxTreeDepth) continue;
    if (!searchNow && !visited.insert(want.page).second) continue;
    a.highestLink = std::max(a.highestLink, want.page);
    bool found = false;
    int64_t offset = -1;
    PagePlacement placement = PagePlacement::kFollowing;
    if (want.page == 1) {
      offset = a.header->offset;
      found = TryAt(db, a, offset, want, false, probe, links);
    } else {
      for (const int64_t base : BasesFor(a, want.page)) {
        offset = base + (static_cast<int64_t>(want.page) - 1) * a.pageSize;
        if (TryAt(db, a, offset, want, false, probe, links)) {
          found = true;
          placement = base == a.header->offset ? PagePlacement::kFollowing : PagePlacement::kRun;
          break;
        }
      }
      if (!found && search && !searchNow) {
        (want.mask == kIndexTree ? deferredIndex : deferred).push_back(want);
        continue;
      }
      if (!found && searchNow && Search(db, a, want, offset, probe, links)) {
        found = true;
        placement = PagePlacement::kLinked;
      }
    }
    if (!found) {
      a.missing.push_back(want);
      continue;
    }
    PlaceChecked(db, a, want.page, offset, placement);
    a.levelType.emplace(std::make_pair(want.tree, want.depth), probe.pageType);
    uint16_t& shape = a.treeShape[static_cast<size_t>(want.tree)];
    if (probe.pageType == kLeafTablePage && shape == 0) shape = probe.shape;
    for (const auto& chain : links.overflow) a.overflow.push_back(chain);
    // Children of an interior page: a table interior cell's child holds keys up to its key.
    bool hasLow = want.hasLow;
    int64_t low = want.low;
    for (const auto& child : links.children) {
      Want next = want;
      next.page = child.page;
      next.depth = want.depth + 1;
      next.hasLow = hasLow;
      next.low = low;
      if (child.bounded) {
        next.hasHigh = true;
        next.high = child.key;
        hasLow = true;
        low = child.key;
      }
      push(next);
    }
    // The schema's leaves name the root of every other tree.
    if (want.schema && probe.pageType == kLeafTablePage) {
      const ByteView page(buffer_);
      for (const uint16_t cell : links.cells) {
        const CellFront front = decoder.ReadCellFront(kLeafTablePage, page, cell);
        if (!front.readable) continue;
        items.clear();
        RecordOptions options;
        options.schemaRow = true;
        decoder.describeContent(page, front.recordOffset, front.localSize, front.payloadSize, options, items);
        if (items.size() < 4 || items[3].valueClass != ValueClass::Integer || items[3].integer <= 0 ||
            items[3].integer > a.pageLimit)
          continue;
        const SchemaKind kind = items[0].valueClass == ValueClass::Text ? KindOfType(Utf8ToUtf16(items[0].bytes))
                                                                         : SchemaKind::None;
        Want root;
        root.page = static_cast<uint32_t>(items[3].integer);
        root.depth = 0;
        root.tree = static_cast<int>(a.treeShape.size());
        a.treeShape.push_back(0);
        const bool sqlRead = items.size() >= 5 && items[4].valueClass == ValueClass::Text;
        if (kind == SchemaKind::Index) root.mask = kIndexTree;
        else if (kind == SchemaKind::Table && sqlRead)
          root.mask = IsWithoutRowidTable(items[4].bytes) ? kIndexTree : kTableTree;
        else root.mask = kAnyTree;
        push(root);
      }
    }
  }
}

void Planner::PlaceChains(int db) {
  Assembly& a = assemblies_[static_cast<size_t>(db)];
  const int64_t content = a.geometry.OverflowPageContent();
  if (content <= 0) return;
  // Checks the page at one of the bases as page n of a chain: its first four bytes name the next
  // page (0 on the chain's last page), which must be a page of the database.
  const auto place = [&](uint32_t n, bool last, uint32_t& next) {
    if (const auto known = a.placed.find(n); known != a.placed.end()) {
      next = Read(known->second.offset, 4) ? ByteView(buffer_).U32Or(0) : 0;
      return known->second.offset >= 0;
    }
    for (const int64_t base : BasesFor(a, n)) {
      const int64_t offset = base + (static_cast<int64_t>(n) - 1) * a.pageSize;
      if (!FreeFor(offset, db) || !Read(offset, 4)) continue;
      next = ByteView(buffer_).U32Or(0);
      if (last ? next != 0 : (next == 0 || next > a.pageLimit)) continue;
      PlaceChecked(db, a, n, offset, base == a.header->offset ? PagePlacement::kFollowing : PagePlacement::kRun);
      a.highestLink = std::max(a.highestLink, n);
      return true;
    }
    return false;
  };
  for (const auto& chain : a.overflow) {
    const int64_t pages = (chain.bytes + content - 1) / content;
    uint32_t n = chain.firstPage;
    std::unordered_set<uint32_t> seen;
    for (int64_t k = 0; k < pages && n != 0 && n <= a.pageLimit && seen.insert(n).second; ++k) {
      uint32_t next = 0;
      if (!place(n, k == pages - 1, next)) break;
      n = next;
    }
  }
  // The freelist: trunk pages name the next trunk and the free leaves.
  if (!Read(a.header->offset, static_cast<int64_t>(format::kDatabaseHeaderSize))) return;
  const ByteView header(buffer_);
  uint32_t trunk = header.U32Or(format::kHeaderFirstFreelistTrunk);
  const uint32_t freePages = header.U32Or(format::kHeaderFreelistPageCount);
  const uint32_t leafRoom = static_cast<uint32_t>(a.geometry.usableSize / format::kTrunkLeafPointerSize) - 2;
  std::unordered_set<uint32_t> seen;
  for (uint32_t k = 0; k <= freePages && trunk != 0 && trunk <= a.pageLimit && seen.insert(trunk).second; ++k) {
    a.highestLink = std::max(a.highestLink, trunk);
    uint32_t next = 0;
    bool placed = false;
    for (const int64_t base : BasesFor(a, trunk)) {
      const int64_t offset = base + (static_cast<int64_t>(trunk) - 1) * a.pageSize;
      if (!FreeFor(offset, db) || !Read(offset, a.pageSize)) continue;
      const ByteView page(buffer_);
      next = page.U32Or(format::kTrunkNext);
      const uint32_t leaves = page.U32Or(format::kTrunkLeafCount);
      if (leaves > leafRoom || next > a.pageLimit) continue;
      for (uint32_t i = 0; i < leaves; ++i) {
        const uint32_t leaf = page.U32Or(format::kTrunkLeaves + size_t{i} * format::kTrunkLeafPointerSize);
        if (leaf != 0 && leaf <= a.pageLimit) a.highestLink = std::max(a.highestLink, leaf);
      }
      PlaceChecked(db, a, trunk, offset, base == a.header->offset ? PagePlacement::kFollowing : PagePlacement::kRun);
      placed = true;
      break;
    }
    if (!placed) break;
    trunk = next;
  }
}

void Planner::Fill(int db) {
  Assembly& a = assemblies_[static_cast<size_t>(db)];
  const int64_t count = a.header->databasePages ? std::min<int64_t>(a.header->databasePages, a.pageLimit)
                                                : static_cast<int64_t>(a.highestLink);
  const auto baseOf = [&](const std::pair<const uint32_t, CarvedPage>& page) {
    return page.second.offset - (static_cast<int64_t>(page.first) - 1) * a.pageSize;
  };
  for (uint32_t n = 1; n <= count; ++n) {
    if (a.placed.count(n)) continue;
    std::vector<int64_t> bases = BasesFor(a, n);
    // A page no run covers (zeros, or bytes that do not look like a page) between two placed
    // pages of one base is the file's own page there: the file is whole around it.
    if (bases.empty()) {
      const auto above = a.placed.upper_bound(n);
      if (above != a.placed.end() && above != a.placed.begin() && above->second.offset >= 0 &&
          std::prev(above)->second.offset >= 0 && baseOf(*above) == baseOf(*std::prev(above)))
        bases.push_back(baseOf(*above));
    }
    for (const int64_t base : bases) {
      const int64_t offset = base + (static_cast<int64_t>(n) - 1) * a.pageSize;
      if (offset < 0 || offset > index_.imageSize - a.pageSize || !FreeFor(offset, db)) continue;
      a.placed[n] = {offset, base == a.header->offset ? PagePlacement::kFollowing : PagePlacement::kRun};
      Claim(db, offset);
      break;
    }
  }
}

void Planner::FindWals(CarvePlan& plan) {
  namespace w = format::wal;
  for (const ImageHit& hit : index_.hits) {
    if (hit.kind != ImageHitKind::kWalHeader) continue;
    if (!Read(hit.offset, static_cast<int64_t>(w::kHeaderSize))) continue;
    const ByteView header(buffer_);
    const uint32_t salt1 = header.U32Or(w::kHeaderSalt1), salt2 = header.U32Or(w::kHeaderSalt2);
    CarvedWal wal;
    wal.offset = hit.offset;
    wal.pageSize = hit.pageSize;
    const int64_t frameSize = static_cast<int64_t>(w::kFrameHeaderSize) + wal.pageSize;
    // Frames carry the header's salts until the log ends (or an older generation's frames begin).
    for (int64_t at = hit.offset + static_cast<int64_t>(w::kHeaderSize);
         at <= index_.imageSize - frameSize && Read(at, static_cast<int64_t>(w::kFrameHeaderSize)); at += frameSize) {
      const ByteView frame(buffer_);
      if (frame.U32Or(w::kFrameSalt1) != salt1 || frame.U32Or(w::kFrameSalt2) != salt2 ||
          frame.U32Or(w::kFramePageNumber) == 0)
        break;
      ++wal.frames;
    }
    wal.length = static_cast<int64_t>(w::kHeaderSize) + wal.frames * frameSize;
    // Its database: in WAL mode, of its page size, the nearest before it (else after it).
    int64_t bestDistance = -1;
    for (size_t d = 0; d < plan.databases.size(); ++d) {
      const CarvedDatabase& database = plan.databases[d];
      if (!database.walMode || database.pageSize != wal.pageSize) continue;
      const int64_t distance = database.headerOffset < wal.offset ? wal.offset - database.headerOffset
                                                                   : index_.imageSize + database.headerOffset - wal.offset;
      if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, wal.database = static_cast<int>(d);
    }
    plan.wals.push_back(wal);
  }
  // A database takes one log: of two logs for it, the nearer one.
  for (size_t i = 0; i < plan.wals.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (plan.wals[i].database >= 0 && plan.wals[j].database == plan.wals[i].database) plan.wals[i].database = -1;
}

void Planner::GroupLeaves(CarvePlan& plan) {
  // Byte ranges every rebuilt database and log took: a page-like find inside one is part of it.
  std::vector<std::pair<int64_t, int64_t>> taken;
  for (const CarvedDatabase& database : plan.databases)
    for (const CarvedPage& page : database.pages)
      if (page.offset >= 0) taken.push_back({page.offset, page.offset + database.pageSize});
  for (const CarvedWal& wal : plan.wals) taken.push_back({wal.offset, wal.offset + wal.length});
  std::sort(taken.begin(), taken.end());
  // The furthest end of the ranges so far, for each range in order: one lookup per find.
  std::vector<int64_t> reach(taken.size());
  int64_t furthest = -1;
  for (size_t i = 0; i < taken.size(); ++i) reach[i] = furthest = std::max(furthest, taken[i].second);
  const auto inside = [&](int64_t offset) {
    const auto it = std::upper_bound(taken.begin(), taken.end(), std::make_pair(offset, INT64_MAX));
    return it != taken.begin() && reach[static_cast<size_t>(it - taken.begin() - 1)] > offset;
  };
  std::map<std::tuple<bool, int64_t, uint16_t>, size_t> groups;
  for (const ImageHit& hit : index_.hits) {
    const bool indexKind = hit.pageType == kLeafIndexPage || hit.pageType == kInteriorIndexPage;
    if (hit.kind != ImageHitKind::kTreePage || (hit.pageType != kLeafTablePage && !indexKind) || hit.shape == 0 ||
        inside(hit.offset))
      continue;
    const auto key = std::make_tuple(indexKind, static_cast<int64_t>(hit.pageSize), hit.shape);
    auto [it, added] = groups.emplace(key, plan.leafGroups.size());
    if (added) plan.leafGroups.push_back({std::get<1>(key), std::get<2>(key), indexKind, {}, {}});
    plan.leafGroups[it->second].offsets.push_back(hit.offset);
  }
  // A log no database took is all that is left of its file: the page images of its frames are
  // pages without their file (every frame: an older image of a page may hold rows the newer lost).
  namespace w = format::wal;
  TreePageProbe probe;
  for (const CarvedWal& wal : plan.wals) {
    const DatabaseFile* geometry = geometries_.Of(wal.pageSize);
    if (wal.database >= 0 || !geometry) continue;
    const int64_t frameSize = static_cast<int64_t>(w::kFrameHeaderSize) + wal.pageSize;
    for (int64_t k = 0; k < wal.frames; ++k) {
      const int64_t frame = wal.offset + static_cast<int64_t>(w::kHeaderSize) + k * frameSize;
      if (!Read(frame, frameSize)) break;
      const ByteView bytes(buffer_);
      // Page 1's B-tree header follows the database header; the schema it holds names nothing here.
      if (bytes.U32Or(w::kFramePageNumber) == 1 ||
          !ProbeTreePage(bytes.Sub(w::kFrameHeaderSize, static_cast<size_t>(wal.pageSize)), 0, *geometry, probe))
        continue;
      const bool indexKind = probe.pageType == kLeafIndexPage || probe.pageType == kInteriorIndexPage;
      if ((probe.pageType != kLeafTablePage && !indexKind) || probe.shape == 0) continue;
      const auto key = std::make_tuple(indexKind, wal.pageSize, probe.shape);
      auto [it, added] = groups.emplace(key, plan.leafGroups.size());
      if (added) plan.leafGroups.push_back({std::get<1>(key), std::get<2>(key), indexKind, {}, {}});
      plan.leafGroups[it->second].offsets.push_back(frame + static_cast<int64_t>(w::kFrameHeaderSize));
    }
  }
  InferLeafBases(plan, inside);
}

void Planner::InferLeafBases(CarvePlan& plan, const std::function<bool(int64_t)>& taken) {
  // Leaves by page size, with their key ranges: the finds they came from.
  std::map<int64_t, std::vector<const ImageHit*>> leaves;
  for (CarvedLeafGroup& group : plan.leafGroups) {
    group.bases.assign(group.offsets.size(), -1);
    if (group.indexKind) continue;  // no rowids: no child key names one of them
    for (const int64_t offset : group.offsets) {
      const auto hit = std::lower_bound(index_.hits.begin(), index_.hits.end(), offset,
                                        [](const ImageHit& h, int64_t o) { return h.offset < o; });
      if (hit != index_.hits.end() && hit->offset == offset) leaves[group.pageSize].push_back(&*hit);
    }
  }
  // An interior table page no database took names its children by number: a leaf whose last
  // rowid is a child's key, alone of its size, is that page, so its file's page 1 was where the
  // count from it says.
  std::map<int64_t, std::map<int64_t, int>> votes;  // page size -> base -> leaves that say so
  std::map<int64_t, int64_t> leafBase;
  TreePageProbe probe;
  TreePageLinks links;
  for (const ImageHit& hit : index_.hits) {
    if (hit.kind != ImageHitKind::kTreePage || hit.pageType != kInteriorTablePage || taken(hit.offset)) continue;
    for (auto& [pageSize, sized] : leaves) {
      const DatabaseFile* geometry = geometries_.Of(pageSize);
      if (hit.pageSize > pageSize || !geometry || !Read(hit.offset, pageSize) ||
          !ProbeTreePage(ByteView(buffer_), 0, *geometry, probe, &links))
        continue;
      for (const auto& child : links.children) {
        if (!child.bounded) continue;
        const ImageHit* only = nullptr;
        int fitting = 0;
        for (const ImageHit* leaf : sized)
          if (leaf->lastKey == child.key && ++fitting == 1) only = leaf;
        if (fitting != 1) continue;
        const int64_t base = only->offset - (static_cast<int64_t>(child.page) - 1) * pageSize;
        if (base < 0) continue;
        leafBase[only->offset] = base;
        ++votes[pageSize][base];
      }
    }
  }
  // A leaf no child key names takes the base of its neighbours when one voted base puts it on a
  // page boundary: the nearest below it.
  for (CarvedLeafGroup& group : plan.leafGroups) {
    if (group.indexKind) continue;
    const auto& sizeVotes = votes[group.pageSize];
    for (size_t i = 0; i < group.offsets.size(); ++i) {
      const int64_t offset = group.offsets[i];
      if (const auto known = leafBase.find(offset); known != leafBase.end()) {
        group.bases[i] = known->second;
        continue;
      }
      int64_t best = -1;
      for (const auto& [base, count] : sizeVotes)
        if (count >= 2 && base <= offset && (offset - base) % group.pageSize == 0) best = base;
      group.bases[i] = best;
    }
  }
}

CarvePlan Planner::Run() {
  CarvePlan plan;
  for (const ImageHit& hit : index_.hits)
    if (hit.kind == ImageHitKind::kDatabaseHeader) headers_.insert(hit.offset);
  for (const ImageHit& hit : index_.hits) {
    if (hit.kind != ImageHitKind::kDatabaseHeader) continue;
    Assembly a;
    a.header = &hit;
    a.pageSize = hit.pageSize;
    a.geometry.SetGeometry(hit.pageSize, hit.textEncoding, hit.reservedBytes);
    // Every page of a database takes bytes of its own in the image: no more pages than it holds.
    a.pageLimit = std::min<int64_t>(index_.imageSize / a.pageSize + 1, UINT32_MAX);
    assemblies_.push_back(std::move(a));
  }
  const int databases = static_cast<int>(assemblies_.size());
  for (int db = 0; db < databases; ++db) {
    Assembly& a = assemblies_[static_cast<size_t>(db)];
    a.headerRun = MakeRun(db, a, a.header->offset, 1);
    a.runs.assign(1, a.headerRun);
  }
  // The trees first, each from its pages where they follow the header, so every database has
  // claimed its own pages before any looks elsewhere for those it misses.
  for (int db = 0; db < databases; ++db) WalkTrees(db, false);
  for (int db = 0; db < databases; ++db)
    if (!assemblies_[static_cast<size_t>(db)].missing.empty()) WalkTrees(db, true);
  for (int db = 0; db < databases; ++db) PlaceChains(db);
  for (int db = 0; db < databases; ++db) Fill(db);
  for (int db = 0; db < databases; ++db) {
    Assembly& a = assemblies_[static_cast<size_t>(db)];
    CarvedDatabase database;
    database.headerOffset = a.header->offset;
    database.pageSize = a.pageSize;
    if (Read(a.header->offset, static_cast<int64_t>(format::kDatabaseHeaderSize))) {
      HeaderProbe header;
      database.walMode = ProbeDatabaseHeader(ByteView(buffer_), header) && header.walMode;
    }
    const uint32_t count = a.placed.empty() ? 1 : a.placed.rbegin()->first;
    const int64_t wanted = a.header->databasePages ? std::min<int64_t>(a.header->databasePages, a.pageLimit) : count;
    database.pages.resize(static_cast<size_t>(std::max<int64_t>(wanted, count)));
    for (const auto& [n, page] : a.placed) database.pages[n - 1] = page;
    database.treePagesMissing = static_cast<int64_t>(a.missing.size());
    plan.databases.push_back(std::move(database));
  }
  FindWals(plan);
  GroupLeaves(plan);
  return plan;
}

}  // namespace

bool ImagePageSource::ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) {
  if (n < 1 || n > pageCount_ || pageSize <= 0) return false;
  buffer.resize(static_cast<size_t>(pageSize));
  return ReadBytesAt(image_, base_ + (n - 1) * pageSize, buffer);
}

CarvePlan PlanCarve(CFile64& image, const ImageIndex& index) { return Planner(image, index).Run(); }

}  // namespace lithorex
