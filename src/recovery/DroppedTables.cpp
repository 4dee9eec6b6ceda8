// Dropped tables named by carved schema records.
#include "recovery/DroppedTables.h"

#include <algorithm>
#include <set>

#include "catalog/Columns.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

// The schema table's columns: type, name, tbl_name, rootpage, sql.
ColumnList SchemaColumns() {
  ColumnList columns;
  for (const char16_t* type : {u"text", u"text", u"text", u"int", u"text"}) {
    auto column = std::make_unique<SQLiteColumnInfo>();
    column->type = type;
    column->pk = u"0";
    columns.push_back(std::move(column));
  }
  DescribeColumns(columns);
  return columns;
}

// Carves every leaf page of the schema tree.
class SchemaFreeSpace final : public BTreeVisitor {
 public:
  SchemaFreeSpace(const Carver& carver, const WalkHooks& hooks, std::vector<RecoveredRow>& rows)
      : carver_(carver), hooks_(hooks), rows_(rows) {}
  bool StopRequested() override { return hooks_.Stop(); }
  bool Leaf(const ByteView& page, size_t headerOffset, int64_t pageNumber, int) override {
    const size_t first = rows_.size();
    carver_.CarveLeafPage(page, headerOffset, rows_);
    for (size_t k = first; k < rows_.size(); ++k) rows_[k].page = pageNumber;
    return true;
  }

 private:
  const Carver& carver_;
  const WalkHooks& hooks_;
  std::vector<RecoveredRow>& rows_;
};

// The statement of a live table on the same root page is this one renamed (the same columns)
// or with columns added (they are appended to the list), not a table of its own.
bool EarlierStatementOf(std::string_view live, std::string_view old) {
  const size_t liveOpen = live.find('('), oldOpen = old.find('(');
  if (liveOpen == std::string_view::npos || oldOpen == std::string_view::npos) return false;
  std::string_view columns = old.substr(oldOpen);
  while (!columns.empty() && (columns.back() == ')' || columns.back() == ' ' || columns.back() == '\n'))
    columns.remove_suffix(1);
  return live.compare(liveOpen, columns.size(), columns) == 0;
}

}  // namespace

void FindDroppedTables(LoadedDatabase& database, const WalkHooks& hooks) {
  Catalog& catalog = database.catalog;
  catalog.droppedTables.clear();
  try {
    DatabaseFile& file = database.file;
    const ColumnList columns = SchemaColumns();
    const Carver carver(file, columns);
    std::vector<RecoveredRow> rows;
    SchemaFreeSpace visitor(carver, hooks, rows);
    std::vector<uint8_t> buffer(static_cast<size_t>(file.pageSize));
    WalkBounds bounds;
    BTreeWalker(file, visitor).page_usage_btree(buffer, 1, bounds);
    for (const FreePage& free : FreelistPages(file)) {
      if (hooks.Stop()) break;
      if (!file.ReadPage(free.number, buffer)) continue;
      carver.CarveFreePage(ByteView(buffer.data(), std::min(buffer.size(), static_cast<size_t>(file.usableSize))),
                           free, rows);
    }

    // Names SQLite would take as the same: letter case does not tell tables apart.
    std::set<std::u16string> taken;
    for (const SchemaRecords* live : {&catalog.tables, &catalog.virtualTables, &catalog.views})
      for (const auto& row : *live) taken.insert(ToLowerAscii(row.name));
    for (RecoveredRow& carved : rows) {
      if (carved.values.size() != columns.size()) continue;
      // A carved NULL has no text.
      const ValueTextStyle style{.exactReals = true, .null = ""};
      const auto text = [&](size_t k) { return Utf8ToUtf16(ValueText(carved.values[k], style)); };
      SchemaRecord row{text(0), text(1), text(2), text(3), ValueText(carved.values[4], style), {}};
      if (ToLowerAscii(row.type) != u"table" || row.name.empty() || KindOfStatement(row.sql) != SchemaKind::Table ||
          IsTableFromQuery(row.sql))
        continue;
      const std::u16string key = ToLowerAscii(row.name);
      // Names SQLite keeps for itself are its own tables, never a user's dropped one.
      if (key.starts_with(u"sqlite_") || taken.count(key)) continue;
      const bool altered = std::any_of(catalog.tables.begin(), catalog.tables.end(), [&](const SchemaRecord& live) {
        return live.rootPage == row.rootPage && EarlierStatementOf(live.sql, row.sql);
      });
      if (altered) continue;
      taken.insert(key);
      catalog.droppedTables.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

}  // namespace lithorex
