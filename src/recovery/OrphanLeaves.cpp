// Orphan leaves: when damage cuts a table's tree (a zeroed or unreadable interior page), the
// leaves below it are intact but no longer reached by the walk. They are found by one pass over
// the file: every table leaf page that no interior page of another tree points at, that is not a
// tree root, not on the freelist and not already walked, and whose first record has as many
// values as the table has columns, is read as one of the table's leaves.
#include <algorithm>

#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

}  // namespace

bool QuillonSQLiteParser::RecoverOrphanLeaves(PageWalkContext& context) {
  try {
    const int64_t pageCount = File().pageCount;
    if (pageCount < 2 || columnNames.empty()) return true;
    const auto count = static_cast<size_t>(pageCount);
    std::vector<bool> claimed(count + 1, false);
    auto claim = [&](uint64_t page) {
      if (page >= 1 && page <= count) claimed[page] = true;
    };
    claim(1);
    for (const SchemaRecords* rows : {&catalog().tables, &catalog().indexes})
      for (const auto& row : *rows) claim(static_cast<uint64_t>(row.RootPage()));
    if (context.bounds)
      for (int64_t page : context.bounds->visited) claim(static_cast<uint64_t>(page));

    std::vector<uint8_t> buffer;
    if (ReadPage(1, buffer)) {
      uint64_t trunk = ByteView(buffer).U32Or(format::kHeaderFirstFreelistTrunk);
      for (size_t trunks = 0; trunk >= 1 && trunk <= count && !claimed[trunk] && trunks < count; ++trunks) {
        claim(trunk);
        if (!ReadPage(static_cast<int64_t>(trunk), buffer)) break;
        const ByteView view(buffer);
        const uint64_t leaves = std::min<uint64_t>(view.U32Or(format::kTrunkLeafCount),
                                                   (buffer.size() - format::kTrunkLeaves) / format::kTrunkLeafPointerSize);
        for (uint64_t i = 0; i < leaves; ++i) claim(view.U32Or(format::kTrunkLeaves + format::kTrunkLeafPointerSize * i));
        trunk = view.U32Or(format::kTrunkNext);
      }
    }

    // First pass: which pages interior pages point at, and which pages look like table leaves.
    std::vector<int64_t> leaves;
    for (int64_t n = 1; n <= pageCount; ++n) {
      if (StopRequested()) return false;
      if (!ReadPage(n, buffer)) break;
      const ByteView page(buffer);
      const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
      const uint8_t type = page.U8Or(h + format::kPageType);
      const int cells = page.U16Or(h + format::kCellCount);
      // Pointers of this walk's own interior pages do not claim: the walk followed what it could.
      const bool walked = context.bounds && context.bounds->visited.count(n);
      if ((type == format::kInteriorIndexPage || type == format::kInteriorTablePage) && !walked) {
        for (int i = 0; i < cells && i < File().pageSize; ++i)
          claim(page.U32Or(page.U16Or(h + format::kInteriorHeaderSize + format::kCellPointerSize * i)));
        claim(page.U32Or(h + format::kRightMostChild));
      } else if (type == format::kLeafTablePage && n > 1 && cells > 0 &&
                 format::kLeafHeaderSize + format::kCellPointerSize * static_cast<size_t>(cells) <= buffer.size()) {
        leaves.push_back(n);
      }
    }

    // Second pass: unclaimed leaves whose records fit the table.
    for (int64_t n : leaves) {
      if (claimed[static_cast<size_t>(n)]) continue;
      if (StopRequested() || !ReadPage(n, buffer)) return !StopRequested();
      const ByteView page(buffer);
      ItemList items;
      int64_t local = 0;
      std::u16string rowId;
      page_usage_cell(format::kLeafTablePage, page, page.U16Or(format::kLeafHeaderSize), n, local, items, rowId,
                      context.tableName);
      if (items.size() != columnNames.size()) continue;
      if (context.bounds) context.bounds->visited.insert(n);
      ++Current().damage.orphanPagesAdopted;
      if (!GetDataForLeafNode(page, 0, context.tableName, context.previewList, n, context.progressBar, true,
                              page.U16Or(format::kCellCount), context.recordsLabel))
        return false;
    }
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("RecoverOrphanLeaves", e);
    return true;
  }
}

}  // namespace lithorex
