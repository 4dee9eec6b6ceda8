// Orphan leaves of a file.
#include "recovery/OrphanPages.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>

#include "catalog/Columns.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Record.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

// The rowids a subtree may hold: above `above`, up to `upTo` (an absent bound: no bound).
struct KeyBounds {
  std::optional<int64_t> above, upTo;
  bool Holds(int64_t low, int64_t high) const { return (!above || low > *above) && (!upTo || high <= *upTo); }
};

// What one pass over the file learns of each page.
struct PageMap {
  std::vector<uint8_t> type;                                   // page type byte, 0 when unreadable
  std::unordered_map<int64_t, std::vector<int64_t>> children;  // of interior pages, the right-most last
  std::unordered_map<int64_t, std::vector<int64_t>> dividers;  // of interior table pages: each cell's key
};

// Bytes of the file read at once by the pass that learns every page's type.
constexpr int64_t kRunBytes = int64_t{1} << 20;

// The table leaves of a tree whose records show what the table's rows look like: a few suffice.
constexpr size_t kSampledLeaves = 8;
// Records of one leaf looked at for their shape.
constexpr size_t kSampledRecords = 16;

// What a walk from one root learns: whether the tree is whole, the key ranges whose pages
// damage took (from the dividers of the interior pages that survive), and a few of its leaves.
struct Reached {
  bool whole = true;
  std::vector<KeyBounds> holes;
  std::vector<int64_t> leaves;
  std::vector<int64_t> met;  // pages another table's walk reached first
};

// Marks the pages a walk from `root` reaches, as the walker would: no page twice, no deeper
// than a real tree. `seen` holds, per page, the number of the last walk that reached it (walks
// are numbered from 1), so it is made once for all of them.
// `tables` (when given) holds, per page, the first table walk that reached it (-1: none), and
// the walks of tables that share a page with this one (`table`) are added to `sharing`.
// Pages in `foreign` are another tree's: reached, they are holes of this one. The pages `watch`
// holds are given the key range the walk reached them for.
Reached Reach(const PageMap& map, int64_t root, uint32_t walk, std::vector<uint32_t>& seen, std::vector<bool>& claimed,
              std::vector<int32_t>* tables = nullptr, int32_t table = -1, std::set<int32_t>* sharing = nullptr,
              const std::set<int64_t>* foreign = nullptr, std::map<int64_t, KeyBounds>* watch = nullptr) {
  Reached out;
  struct Step {
    int64_t page;
    int depth;
    KeyBounds bounds;
  };
  std::vector<Step> stack{{root, 0, {}}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const int64_t page = step.page;
    const bool known = page >= 1 && static_cast<size_t>(page) < map.type.size();
    const uint8_t type = known ? map.type[static_cast<size_t>(page)] : 0;
    const bool btree = type == format::kInteriorIndexPage || type == format::kInteriorTablePage ||
                       type == format::kLeafIndexPage || type == format::kLeafTablePage;
    if (!known || step.depth >= format::kMaxTreeDepth || seen[static_cast<size_t>(page)] == walk || !btree ||
        (foreign && foreign->count(page))) {
      out.whole = false;
      out.holes.push_back(step.bounds);
      continue;
    }
    seen[static_cast<size_t>(page)] = walk;
    claimed[static_cast<size_t>(page)] = true;
    if (watch)
      if (const auto watched = watch->find(page); watched != watch->end()) watched->second = step.bounds;
    if (tables) {
      int32_t& first = (*tables)[static_cast<size_t>(page)];
      if (first < 0) first = table;
      else if (first != table && sharing) {
        sharing->insert(first);
        out.met.push_back(page);
      }
    }
    if (type == format::kLeafTablePage && out.leaves.size() < kSampledLeaves) out.leaves.push_back(page);
    const auto kids = map.children.find(page);
    if (kids == map.children.end()) continue;
    const auto keys = map.dividers.find(page);
    const std::vector<int64_t> none;
    const std::vector<int64_t>& divider = keys == map.dividers.end() ? none : keys->second;
    // A cell's child holds the keys above the previous cell's and up to its own; the right-most
    // child those above the last cell's.
    for (size_t i = kids->second.size(); i-- > 0;) {
      KeyBounds bounds = step.bounds;
      if (i < divider.size()) bounds.upTo = divider[i];
      if (i > 0 && i - 1 < divider.size()) bounds.above = divider[i - 1];
      stack.push_back({kids->second[i], step.depth + 1, bounds});
    }
  }
  return out;
}

// The records of a table leaf, as far as they show whose they are: the first few decoded, the
// range of all its cells' rowids.
struct LeafRecords {
  int cells = 0;
  std::vector<ItemList> records;
  size_t valueCount = 0;
  bool keyed = false;
  int64_t low = 0, high = 0;
};

LeafRecords ReadLeafRecords(DatabaseFile& file, const ByteView& page) {
  LeafRecords out;
  out.cells = std::min<int>(page.U16Or(format::kCellCount), FittingCellCount(page, 0, format::kLeafTablePage));
  RecordDecoder decoder(file);
  for (int i = 0; i < out.cells; ++i) {
    const size_t offset = page.U16Or(format::kLeafHeaderSize + format::kCellPointerSize * static_cast<size_t>(i));
    const CellFront cell = decoder.ReadCellFront(format::kLeafTablePage, page, offset);
    if (!cell.readable) continue;
    if (cell.hasRowid) {
      out.low = out.keyed ? std::min(out.low, cell.rowid) : cell.rowid;
      out.high = out.keyed ? std::max(out.high, cell.rowid) : cell.rowid;
      out.keyed = true;
    }
    if (out.records.size() >= kSampledRecords) continue;
    ItemList items;
    try {
      decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, RecordOptions(), items);
    } catch (const std::exception& e) {
      LOG_FAILURE(e);
      continue;
    }
    out.valueCount = std::max(out.valueCount, items.size());
    out.records.push_back(std::move(items));
  }
  return out;
}

// The classes of value each column of a table's reachable records holds, one bit per class; a
// whole number in a REAL column may be stored as an integer, so numbers are one class.
using Pattern = std::vector<uint8_t>;
uint8_t ClassBit(ValueClass c) {
  return c == ValueClass::Real ? uint8_t{1} << static_cast<int>(ValueClass::Integer) : uint8_t{1} << static_cast<int>(c);
}
void AddToPattern(const ItemList& record, Pattern& pattern) {
  if (pattern.size() < record.size()) pattern.resize(record.size(), 0);
  for (size_t k = 0; k < record.size(); ++k)
    if (record[k].valueClass != ValueClass::Null && record[k].valueClass != ValueClass::Empty)
      pattern[k] |= ClassBit(record[k].valueClass);
}
// False when a record holds, in a column, a class of value the table's reachable records never
// hold there (NULLs may be anywhere; a column the pattern knows nothing of tells nothing).
bool ContinuesPattern(const std::vector<ItemList>& records, const Pattern& pattern) {
  for (const ItemList& record : records)
    for (size_t k = 0; k < record.size() && k < pattern.size(); ++k) {
      const ValueClass c = record[k].valueClass;
      if (c == ValueClass::Null || c == ValueClass::Empty || pattern[k] == 0) continue;
      if (!(pattern[k] & ClassBit(c))) return false;
    }
  return true;
}

// The root page the pointer map names as the top of `page`'s tree, climbing parent by parent;
// none when the file keeps no pointer map or its entries lead nowhere.
std::optional<int64_t> PointerMapRoot(DatabaseFile& file, int64_t page, std::vector<uint8_t>& buffer) {
  const int64_t perMapPage = file.usableSize / static_cast<int64_t>(format::kPointerMapEntrySize);
  if (perMapPage <= 0) return std::nullopt;
  for (int step = 0; step < format::kMaxTreeDepth; ++step) {
    if (page <= format::kFirstPointerMapPage || page > file.pageCount) return std::nullopt;
    const int64_t group = (page - format::kFirstPointerMapPage) / (perMapPage + 1);
    const int64_t mapPage = format::kFirstPointerMapPage + group * (perMapPage + 1);
    if (mapPage == page || !file.ReadPage(mapPage, buffer)) return std::nullopt;
    const ByteView map(buffer);
    const size_t entry = static_cast<size_t>(page - mapPage - 1) * format::kPointerMapEntrySize;
    uint32_t parent = 0;
    if (!map.Has(entry, format::kPointerMapEntrySize) || !map.U32(entry + 1, parent)) return std::nullopt;
    const uint8_t type = map.U8Or(entry);
    if (type == format::kPointerMapRootPage) return page;
    if (type != format::kPointerMapBtreePage) return std::nullopt;
    page = parent;
  }
  return std::nullopt;
}

bool KeepsPointerMap(DatabaseFile& file) {
  std::vector<uint8_t> first;
  return file.ReadPage(1, first) && ByteView(first).U32Or(format::kHeaderLargestRootPage) != 0;
}

}  // namespace

bool FindOrphanPages(LoadedDatabase& database, const WalkHooks& hooks) {
  try {
    DatabaseFile& file = database.file;
    const int64_t pageCount = file.pageCount;
    database.orphanLeaves.clear();
    database.unassignedLeaves.clear();
    if (pageCount < 2) {
      database.orphansFound = true;
      return true;
    }

    // One pass: every page's type, and the children and keys of interior pages.
    PageMap map;
    map.type.assign(static_cast<size_t>(pageCount) + 1, 0);
    std::vector<int64_t> leaves;
    std::vector<uint8_t> buffer;
    AlignedBytes run;
    // Pages are read a run at a time: one read per run rather than one per page.
    const int64_t runPages = std::max<int64_t>(1, kRunBytes / std::max<int64_t>(file.pageSize, 1));
    int64_t runFirst = 0, runCount = 0;
    for (int64_t n = 1; n <= pageCount; ++n) {
      if (hooks.Stop()) return false;
      if (n >= runFirst + runCount) {
        runFirst = n;
        runCount = std::min(runPages, pageCount - n + 1);
        // A run that cannot be read whole is read page by page, up to the first that fails.
        if (!file.ReadPages(runFirst, runCount, run)) runCount = 0;
      }
      ByteView page;
      if (runCount > 0) {
        page = ByteView(run.data(), run.size()).Sub(static_cast<size_t>((n - runFirst) * file.pageSize), static_cast<size_t>(file.pageSize));
      } else {
        if (!file.ReadPage(n, buffer)) break;
        page = ByteView(buffer);
      }
      if (hooks.pageScanned) hooks.pageScanned(file, n, page);
      const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
      const uint8_t type = page.U8Or(h + format::kPageType);
      map.type[static_cast<size_t>(n)] = type;
      const int cells = std::min<int>(page.U16Or(h + format::kCellCount), FittingCellCount(page, h, type));
      if (type == format::kInteriorIndexPage || type == format::kInteriorTablePage) {
        // As the walker does, the children end at a cell whose child number does not fit the
        // page; the right-most child is then not reached either (page 0 marks the cut).
        auto& kids = map.children[n];
        std::vector<int64_t>* keys = type == format::kInteriorTablePage ? &map.dividers[n] : nullptr;
        uint32_t child = 0;
        int i = 0;
        for (; i < cells; ++i) {
          const size_t cell = page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i);
          if (!page.U32(cell, child)) break;
          kids.push_back(child);
          uint64_t key = 0;
          if (keys && page.Varint(cell + format::kChildPointerSize, key)) keys->push_back(static_cast<int64_t>(key));
          else if (keys) keys = nullptr, map.dividers.erase(n);  // keys that do not follow their cells tell nothing
        }
        kids.push_back(i == cells ? page.U32Or(h + format::kRightMostChild) : 0);
      } else if (type == format::kLeafTablePage && n > 1 && cells > 0) {
        leaves.push_back(n);
      }
    }

    // Pages a walk from a root reaches, or the freelist holds, are claimed; a tree a walk cannot
    // finish is damaged, and only damaged tables take orphans.
    std::vector<bool> claimed(map.type.size(), false);
    std::vector<uint32_t> seen(map.type.size(), 0);
    uint32_t walk = 0;
    Reach(map, 1, ++walk, seen, claimed);
    for (const auto& row : database.catalog.indexes) Reach(map, row.RootPage(), ++walk, seen, claimed);
    const SchemaRecords& tables = database.catalog.tables;
    std::vector<Reached> trees;
    std::vector<int32_t> firstTable(map.type.size(), -1);
    std::vector<std::set<int32_t>> sharing(tables.size());
    for (size_t t = 0; t < tables.size(); ++t)
      trees.push_back(Reach(map, tables[t].RootPage(), ++walk, seen, claimed, &firstTable, static_cast<int32_t>(t), &sharing[t]));
    // A root page number may point into another table's tree (two walks meet there) or at a
    // whole tree not its table's (roots swapped). A table none of whose records there fit it has
    // the wrong root when they cannot be its rows: when they hold more values than it has
    // columns, when its walk meets a table they fit, or when they fit a table whose own root is
    // wrong. (Rows written before columns were added hold fewer values: fewer alone condemns
    // nothing.) Two tables of one shape given the same root cannot be told apart: neither is
    // given that tree. The pages of a wrong root's walk are then claimed only by the walks that
    // remain.
    database.wrongRoots.clear();
    {
      std::vector<ColumnList> own(tables.size());
      for (size_t t = 0; t < tables.size(); ++t) {
        ReadColumns(database.staging, TableInfoPragma(tables[t].name), tables[t].name, own[t]);
        own[t] = RecordColumnsOf(own[t], IsWithoutRowidTable(tables[t].sql));
      }
      struct Sample {
        int fits = 0;
        bool wider = false;
        std::optional<ItemList> first;
      };
      std::vector<Sample> samples(tables.size());
      std::vector<uint8_t> leaf;
      // The damage a sample meets is counted when its table is read.
      const DamageCounters unsampled = file.damage;
      for (size_t t = 0; t < tables.size(); ++t)
        for (const int64_t n : trees[t].leaves)
          if (file.ReadPage(n, leaf))
            for (ItemList& record : ReadLeafRecords(file, ByteView(leaf)).records) {
              samples[t].fits += ColumnFitScore(record, own[t]) >= 0;
              samples[t].wider |= record.size() > own[t].size();
              if (!samples[t].first) samples[t].first = std::move(record);
            }
      file.damage = unsampled;
      for (size_t t = 0; t < tables.size(); ++t)
        for (const int32_t other : sharing[t]) sharing[static_cast<size_t>(other)].insert(static_cast<int32_t>(t));
      const auto fitsNone = [&](size_t t) { return samples[t].first && samples[t].fits == 0; };
      std::vector<bool> wrong(tables.size(), false);
      for (size_t t = 0; t < tables.size(); ++t) {
        wrong[t] = fitsNone(t) && samples[t].wider;
        for (const int32_t other : sharing[t]) {
          const auto o = static_cast<size_t>(other);
          if (fitsNone(t) && samples[o].fits > 0) wrong[t] = true;
          if (samples[t].fits > 0 && samples[o].fits > 0 && tables[t].RootPage() == tables[o].RootPage())
            wrong[t] = wrong[o] = true;
        }
      }
      // Records that fit a table whose root is wrong are that table's: the tree is not its
      // root's table's either (two roots swapped).
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t t = 0; t < tables.size(); ++t) {
          if (wrong[t] || !fitsNone(t)) continue;
          for (const size_t u : BestFits(*samples[t].first, own))
            if (u != t && wrong[u]) wrong[t] = changed = true;
        }
      }
      if (std::find(wrong.begin(), wrong.end(), true) != wrong.end()) {
        std::fill(claimed.begin(), claimed.end(), false);
        std::fill(seen.begin(), seen.end(), 0);
        walk = 0;
        Reach(map, 1, ++walk, seen, claimed);
        for (const auto& row : database.catalog.indexes) Reach(map, row.RootPage(), ++walk, seen, claimed);
        for (size_t t = 0; t < tables.size(); ++t) {
          ++walk;
          if (wrong[t]) continue;
          Reach(map, tables[t].RootPage(), walk, seen, claimed);
        }
      }
      // A leaf two walks reach is one table's at most, the others' pointers to it damage: it is
      // the table's whose columns alone its records fit, or, of those they fit, whose walk
      // reached it for a key range holding its rowids. Where neither decides, no walk keeps it
      // and it is an orphan like the leaves the pointers stood for, kept apart by its shape.
      database.foreignLeaves.clear();
      std::map<int64_t, std::set<size_t>> reachedBy;
      std::map<size_t, std::map<int64_t, KeyBounds>> rangeOf;  // by table, of the leaves it shares
      for (size_t t = 0; t < tables.size(); ++t)
        for (const int64_t page : trees[t].met)
          if (map.type[static_cast<size_t>(page)] == format::kLeafTablePage) {
            const auto first = static_cast<size_t>(firstTable[static_cast<size_t>(page)]);
            if (wrong[t] || wrong[first]) continue;
            reachedBy[page].insert({first, t});
            rangeOf[first][page] = rangeOf[t][page] = {};
          }
      for (auto& [t, pages] : rangeOf) {
        std::vector<bool> reclaimed = claimed;
        Reach(map, tables[t].RootPage(), ++walk, seen, reclaimed, nullptr, -1, nullptr, nullptr, &pages);
      }
      std::set<size_t> holed;
      for (const auto& [leafPage, walkers] : reachedBy) {
        // A copy the lambdas below can capture: clang 14, which builds the fuzz targets, cannot
        // capture a structured binding.
        const auto page = leafPage;
        if (!file.ReadPage(page, leaf)) continue;
        const LeafRecords records = ReadLeafRecords(file, ByteView(leaf));
        std::vector<size_t> fitting;
        for (const size_t t : walkers)
          if (std::any_of(records.records.begin(), records.records.end(),
                          [&](const ItemList& record) { return ColumnFitScore(record, own[t]) >= 0; }))
            fitting.push_back(t);
        if (fitting.empty()) continue;
        if (fitting.size() > 1 && records.keyed)
          std::erase_if(fitting, [&](size_t t) { return !rangeOf[t][page].Holds(records.low, records.high); });
        for (const size_t t : walkers)
          if (fitting.size() != 1 || t != fitting.front()) {
            database.foreignLeaves[tables[t].name].insert(page);
            holed.insert(t);
          }
        if (fitting.size() != 1) claimed[static_cast<size_t>(page)] = false;
      }
      file.damage = unsampled;
      for (const size_t t : holed) {
        std::vector<bool> reclaimed = claimed;
        trees[t] = Reach(map, tables[t].RootPage(), ++walk, seen, reclaimed, nullptr, -1, nullptr,
                         &database.foreignLeaves[tables[t].name]);
      }
      for (size_t t = 0; t < tables.size(); ++t) {
        if (!wrong[t]) continue;
        database.wrongRoots.insert(tables[t].name);
        trees[t] = Reached{false, {KeyBounds{}}, {}, {}};
        LOG_NOTE(u"Table " + tables[t].name + u": its root page " + tables[t].rootPage +
                 u" holds a tree not its own; its rows are looked for by their shape");
      }
    }
    std::vector<const SchemaRecord*> damaged;
    std::vector<Reached> reached;
    for (size_t t = 0; t < tables.size(); ++t) {
      if (trees[t].whole) continue;
      damaged.push_back(&tables[t]);
      reached.push_back(std::move(trees[t]));
    }
    for (const FreePage& free : FreelistPages(file)) claimed[static_cast<size_t>(free.number)] = true;
    std::vector<ColumnList> columns(damaged.size());
    for (size_t t = 0; t < damaged.size(); ++t) {
      ReadColumns(database.staging, TableInfoPragma(damaged[t]->name), damaged[t]->name, columns[t]);
      columns[t] = RecordColumnsOf(columns[t], IsWithoutRowidTable(damaged[t]->sql));
    }
    // What the records each damaged table still reaches look like, read when first needed.
    std::vector<std::optional<Pattern>> patterns(damaged.size());
    const auto patternOf = [&](size_t t) -> const Pattern& {
      if (!patterns[t]) {
        Pattern pattern;
        std::vector<uint8_t> leaf;
        for (const int64_t n : reached[t].leaves)
          if (file.ReadPage(n, leaf))
            for (const ItemList& record : ReadLeafRecords(file, ByteView(leaf)).records) AddToPattern(record, pattern);
        patterns[t] = std::move(pattern);
      }
      return *patterns[t];
    };
    const bool pointerMap = KeepsPointerMap(file);
    std::vector<uint8_t> mapBuffer;

    // Each unclaimed leaf goes to a damaged table on evidence: the pointer map names its tree's
    // root; it has the shape of one damaged table alone; of those whose shape it has, only one
    // lost a key range that holds its rowids; or only one's reachable records hold what its
    // records hold. Otherwise it is kept apart, in a lost-and-found object of its shape.
    for (int64_t n : leaves) {
      if (claimed[static_cast<size_t>(n)]) continue;
      if (hooks.Stop()) return false;
      if (!file.ReadPage(n, buffer)) continue;
      const LeafRecords leaf = ReadLeafRecords(file, ByteView(buffer));
      if (leaf.records.empty()) continue;
      std::optional<size_t> owner;
      if (const auto root = pointerMap ? PointerMapRoot(file, n, mapBuffer) : std::nullopt)
        for (size_t t = 0; t < damaged.size() && !owner; ++t)
          if (damaged[t]->RootPage() == *root) owner = t;
      const std::vector<size_t> fits = BestFits(leaf.records.front(), columns);
      std::vector<size_t> pool = fits;
      if (!owner && pool.size() > 1 && leaf.keyed) {
        std::vector<size_t> bracketing;
        for (const size_t t : pool)
          if (std::any_of(reached[t].holes.begin(), reached[t].holes.end(),
                          [&](const KeyBounds& hole) { return hole.Holds(leaf.low, leaf.high); }))
            bracketing.push_back(t);
        if (!bracketing.empty()) pool = std::move(bracketing);
      }
      if (!owner && pool.size() > 1) {
        std::vector<size_t> continuing;
        for (const size_t t : pool)
          if (ContinuesPattern(leaf.records, patternOf(t))) continuing.push_back(t);
        if (!continuing.empty()) pool = std::move(continuing);
      }
      if (!owner && pool.size() == 1) owner = pool.front();
      if (owner) {
        database.orphanLeaves[damaged[*owner]->name].push_back(n);
        continue;
      }
      LoadedDatabase::UnassignedLeaf kept{n, leaf.valueCount, leaf.cells, false, {}};
      kept.rowidAlias = std::all_of(leaf.records.begin(), leaf.records.end(), [](const ItemList& record) {
        return !record.empty() && record.front().valueClass == ValueClass::Null;
      });
      std::u16string tables;
      for (const size_t t : fits) {
        kept.fits.push_back(damaged[t]->name);
        tables += (tables.empty() ? u"" : u", ") + damaged[t]->name;
      }
      database.unassignedLeaves.push_back(std::move(kept));
      LOG_NOTE(u"Page " + ToDecimal(n) + u", cut off from its tree, " +
                       (tables.empty() ? u"fits no damaged table" : u"fits tables " + tables + u" alike") +
                       u": its rows are kept in lost-and-found");
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    ++database.file.damage.readsFailed;
  }
  database.orphansFound = true;
  return true;
}

}  // namespace lithorex
