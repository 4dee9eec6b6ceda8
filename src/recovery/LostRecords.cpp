// Lost objects: freed table leaves that fit no table.
#include "recovery/LostRecords.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "catalog/Columns.h"
#include "catalog/SafeSql.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

constexpr char16_t kLostStem[] = u"lost_and_found_";

// The value count of the record of the cell at `cell` of a table leaf: its header's serial
// types. 0 when the header cannot be read on the page.
size_t ValueCount(const ByteView& page, size_t cell) {
  uint64_t payload = 0, rowid = 0, headerSize = 0;
  const size_t p = page.Varint(cell, payload);
  const size_t r = p ? page.Varint(cell + p, rowid) : 0;
  if (!r) return 0;
  const size_t record = cell + p + r;
  const size_t h = page.Varint(record, headerSize);
  if (!h || headerSize < h || !page.Has(record, static_cast<size_t>(headerSize))) return 0;
  size_t count = 0;
  for (size_t at = record + h; at < record + headerSize; ++count) {
    uint64_t serial = 0;
    const size_t n = page.Varint(at, serial);
    if (!n) return 0;
    at += n;
  }
  return count;
}

}  // namespace

void FindLostRecords(LoadedDatabase& database, const WalkHooks& hooks) {
  Catalog& catalog = database.catalog;
  catalog.lostTables.clear();
  database.lostPages.clear();
  database.lostOrphanPages.clear();
  database.lostOrphanRows.clear();
  database.lostRowidFirst.clear();
  database.rowsOfShapeWaiting.clear();
  if (!database.staging) return;
  try {
    DatabaseFile& file = database.file;
    // Only freed table leaves and orphan leaves no table took can hold lost records: without one
    // no table's columns are asked for (a file of thousands of tables would ask for each).
    const std::vector<FreePage> freePages = FreelistPages(file);
    if (database.unassignedLeaves.empty() &&
        std::none_of(freePages.begin(), freePages.end(), [](const FreePage& free) { return !free.trunk; }))
      return;
    // Every table's carver, its column checks prepared once.
    std::vector<std::unique_ptr<ColumnList>> columns;
    std::vector<std::unique_ptr<Carver>> carvers;
    std::set<std::u16string> taken;
    StringList names = database.tableNames;
    names.insert(names.end(), database.droppedTableNames.begin(), database.droppedTableNames.end());
    for (const auto& name : names) {
      taken.insert(ToLowerAscii(name));
      auto list = std::make_unique<ColumnList>();
      if (!ReadColumns(database.staging, TableInfoPragma(name), name, *list) || list->empty()) continue;
      // Records hold no VIRTUAL generated column.
      *list = RecordColumnsOf(*list, false);
      carvers.push_back(std::make_unique<Carver>(file, *list));
      columns.push_back(std::move(list));
    }

    std::map<size_t, std::vector<int64_t>> pagesByCount;
    std::vector<uint8_t> buffer;
    for (const FreePage& free : freePages) {
      if (hooks.Stop()) return;
      if (free.trunk || !file.ReadPage(free.number, buffer)) continue;
      const ByteView page(buffer.data(), std::min(buffer.size(), static_cast<size_t>(std::max<int64_t>(file.usableSize, 0))));
      if (page.U8Or(format::kPageType) != format::kLeafTablePage) continue;
      // A few cells tell whose page it was: a freed leaf holds one table's records.
      constexpr size_t kSample = 4;
      const bool owned = std::any_of(carvers.begin(), carvers.end(),
                                     [&](const auto& carver) { return carver->FitsFreedLeaf(page, kSample); });
      if (owned) continue;
      std::set<size_t> counts;
      const size_t cells = page.U16Or(format::kCellCount);
      for (size_t i = 0; i < cells; ++i) {
        const size_t pointer = format::kLeafHeaderSize + format::kCellPointerSize * i;
        if (!page.Has(pointer, format::kCellPointerSize)) break;
        const size_t cell = page.U16Or(pointer);
        if (cell < pointer + format::kCellPointerSize) continue;
        if (const size_t count = ValueCount(page, cell)) counts.insert(count);
      }
      for (const size_t count : counts) pagesByCount[count].push_back(free.number);
    }

    std::map<size_t, std::vector<const LoadedDatabase::UnassignedLeaf*>> orphansByCount;
    for (const auto& leaf : database.unassignedLeaves) {
      orphansByCount[leaf.valueCount].push_back(&leaf);
      pagesByCount[leaf.valueCount];
    }

    for (auto& [count, pages] : pagesByCount) {
      if (count == 0 || count > format::kDefaultMaxColumns) continue;
      std::u16string name = kLostStem + ToDecimal(static_cast<int64_t>(count));
      for (int n = 2; taken.count(ToLowerAscii(name)); ++n)
        name = kLostStem + ToDecimal(static_cast<int64_t>(count)) + u"_" + ToDecimal(n);
      std::string sql = "CREATE TABLE \"" + Utf16ToUtf8(name) + "\"(";
      for (size_t c = 1; c <= count; ++c) sql += (c > 1 ? ", c" : "c") + std::to_string(c);
      sql += ")";
      if (!RunOwnSql(database.staging, sql)) continue;
      taken.insert(ToLowerAscii(name));
      catalog.lostTables.push_back({u"table", name, name, u"0", sql, {}});
      database.lostPages[name] = std::move(pages);
      // Orphan leaves alone whose records all start with a stored NULL show their rowids as c1,
      // as the table they came from did (an undeclared c1 takes the same rowid twice: two
      // tables' leaves may meet here).
      const auto& orphans = orphansByCount[count];
      if (database.lostPages[name].empty() && !orphans.empty() &&
          std::all_of(orphans.begin(), orphans.end(), [](const auto* leaf) { return leaf->rowidAlias; }))
        database.lostRowidFirst.insert(name);
      for (const LoadedDatabase::UnassignedLeaf* leaf : orphans) {
        database.lostOrphanPages[name].push_back(leaf->page);
        database.lostOrphanRows[name] += leaf->rows;
        for (const auto& table : leaf->fits) database.rowsOfShapeWaiting[table][name] += leaf->rows;
      }
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

}  // namespace lithorex
