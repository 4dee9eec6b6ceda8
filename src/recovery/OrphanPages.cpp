// Orphan leaves of a file.
#include "recovery/OrphanPages.h"

#include <algorithm>
#include <unordered_map>

#include "catalog/Columns.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Record.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

// What one pass over the file learns of each page.
struct PageMap {
  std::vector<uint8_t> type;                                 // page type byte, 0 when unreadable
  std::unordered_map<int64_t, std::vector<int64_t>> children;  // of interior pages
};

// Marks the pages a walk from `root` reaches, as the walker would: no page twice, no deeper
// than a real tree. True when the tree is whole. `seen` holds, per page, the number of the last
// walk that reached it (walks are numbered from 1), so it is made once for all of them.
bool Reach(const PageMap& map, int64_t root, uint32_t walk, std::vector<uint32_t>& seen, std::vector<bool>& claimed) {
  bool whole = true;
  std::vector<std::pair<int64_t, int>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [page, depth] = stack.back();
    stack.pop_back();
    const bool known = page >= 1 && static_cast<size_t>(page) < map.type.size();
    const uint8_t type = known ? map.type[static_cast<size_t>(page)] : 0;
    const bool btree = type == format::kInteriorIndexPage || type == format::kInteriorTablePage ||
                       type == format::kLeafIndexPage || type == format::kLeafTablePage;
    if (!known || depth >= format::kMaxTreeDepth || seen[static_cast<size_t>(page)] == walk || !btree) {
      whole = false;
      continue;
    }
    seen[static_cast<size_t>(page)] = walk;
    claimed[static_cast<size_t>(page)] = true;
    if (const auto kids = map.children.find(page); kids != map.children.end())
      for (auto child = kids->second.rbegin(); child != kids->second.rend(); ++child) stack.push_back({*child, depth + 1});
  }
  return whole;
}

}  // namespace

bool FindOrphanPages(LoadedDatabase& database, const WalkHooks& hooks) {
  try {
    DatabaseFile& file = database.file;
    const int64_t pageCount = file.pageCount;
    database.orphanLeaves.clear();
    database.lostLeaves.clear();
    if (pageCount < 2) {
      database.orphansFound = true;
      return true;
    }

    // One pass: every page's type, and the children of interior pages.
    PageMap map;
    map.type.assign(static_cast<size_t>(pageCount) + 1, 0);
    std::vector<int64_t> leaves;
    std::vector<uint8_t> buffer;
    for (int64_t n = 1; n <= pageCount; ++n) {
      if (hooks.Stop()) return false;
      if (!file.ReadPage(n, buffer)) break;
      const ByteView page(buffer);
      const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
      const uint8_t type = page.U8Or(h + format::kPageType);
      map.type[static_cast<size_t>(n)] = type;
      const int cells = std::min<int>(page.U16Or(h + format::kCellCount), FittingCellCount(page, h, type));
      if (type == format::kInteriorIndexPage || type == format::kInteriorTablePage) {
        // As the walker does, the children end at a cell whose child number does not fit the
        // page; the right-most child is then not reached either (page 0 marks the cut).
        auto& kids = map.children[n];
        uint32_t child = 0;
        int i = 0;
        for (; i < cells && page.U32(page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i), child); ++i)
          kids.push_back(child);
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
    std::vector<const SchemaRecord*> damaged;
    for (const auto& row : database.catalog.tables)
      if (!Reach(map, row.RootPage(), ++walk, seen, claimed)) damaged.push_back(&row);
    for (const FreePage& free : FreelistPages(file)) claimed[static_cast<size_t>(free.number)] = true;
    if (damaged.empty()) {
      database.orphansFound = true;
      return true;
    }
    std::vector<ColumnList> columns(damaged.size());
    for (size_t t = 0; t < damaged.size(); ++t) {
      ReadColumns(database.staging, TableInfoPragma(damaged[t]->name), damaged[t]->name, columns[t]);
      columns[t] = RecordColumnsOf(columns[t], IsWithoutRowidTable(damaged[t]->sql));
    }

    // Each unclaimed leaf goes to the damaged table its first record fits best.
    RecordDecoder decoder(file);
    for (int64_t n : leaves) {
      if (claimed[static_cast<size_t>(n)]) continue;
      if (hooks.Stop()) return false;
      if (!file.ReadPage(n, buffer)) continue;
      const ByteView page(buffer);
      const CellFront cell = decoder.ReadCellFront(format::kLeafTablePage, page, page.U16Or(format::kLeafHeaderSize));
      if (!cell.readable) continue;
      ItemList items;
      decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, RecordOptions(), items);
      const std::vector<size_t> fits = BestFits(items, columns);
      if (fits.size() == 1) {
        database.orphanLeaves[damaged[fits.front()]->name].push_back(n);
      } else if (fits.size() > 1) {
        database.lostLeaves.push_back(n);
        std::u16string tables;
        for (const size_t t : fits) tables += (tables.empty() ? u"" : u", ") + damaged[t]->name;
        LOG_NOTE(u"Page " + ToDecimal(n) + u", cut off from its tree, fits tables " + tables +
                         u" equally: its rows are shown under none of them");
      }
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    ++database.file.damage.readsFailed;
  }
  database.orphansFound = true;
  return true;
}

}  // namespace lithorex
