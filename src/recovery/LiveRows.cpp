// Live rows: the leaf handler that turns each cell of a table (or index) page into values,
// builds the row text every writer reads, and sends the row to the record pane or the writers.
#include <algorithm>

#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Guard.h"
#include "reader/QuillonSQLiteParser.h"
#include "recovery/RowText.h"

namespace lithorex {
namespace {

// Reads the live cells of one page and passes their values on as rows. GetDataForLeafNode first
// runs CarveDeletedRows on leaf pages of a named table, then collects the cell offsets and works
// out how much room each cell has. ReadLiveCell decodes one cell, drops it if its payload exceeds
// that room, and feeds the preview pane or the export. The two share the parser's members, such as
// rowOffsets, and `stopped`, through which a stop inside a row ends the page.
std::u16string RecordsText(int rows) { return u"  Records : " + ToDecimal(rows); }

}  // namespace

void QuillonSQLiteParser::ReadLiveCell(const ByteView& page, uint8_t pageType, size_t cellOffset, uint32_t span,
                                       int64_t pageNumber, const std::u16string& tableName,
                                       IRecordPane* previewList, IRecordsLabel* recordsLabel,
                                       std::u16string& recordsText, bool& stopped) {
  // Cleared for each cell so that an earlier row's rowid cannot stand in for this row's NULL key
  // below.
  rowIdText.clear();
  ItemList items;
  int64_t localSize = 0;
  std::u16string rowId;
  try {
    page_usage_cell(pageType, page, cellOffset, pageNumber, localSize, items, rowId, tableName);
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForLeafNode", e);
  }
  // A payload that does not fit between this cell and the next one is not a live cell.
  if (localSize > static_cast<int64_t>(span) || localSize > File().pageSize) return;
  // The skip is capped at the number of values, or a short record would make erase run past the
  // end. After it, index k counts from the first value kept.
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(leadingValuesSkipped, items.size())));

  const bool toWriters = exporting && exportActiveRecords;
  // The SQLite export takes the values themselves, so it gets no row text, and it runs ahead of
  // the column count test below.
  if (toWriters && exportType == kExportSQLite) InsertRowInTable(&items, recordsLabel, recordsText, {}, tableName, false);

  const bool preview = previewList && !exporting;
  const bool csv = exportType == kExportCSV;
  const bool buildText = toWriters && exportType != kExportSQLite;
  std::u16string rowText;
  // A row with more values than there are column names is neither shown nor turned into text.
  if (items.size() <= columnNames.size() && !items.empty()) {
    if (recordsLabel) recordsLabel->SetText(recordsText);
    if (buildText) {
      size_t textLength = 1;
      // The 20 spare characters per value leave room for the separator and additions by
      // AppendForRowText: three values of 5 characters reserve 1 + 3 * 25 = 76. It is an estimate,
      // and the string can still grow.
      for (const auto& item : items) textLength += item.text.size() + 20;
      rowText.reserve(textLength);
    }
    for (size_t k = 0; k < items.size(); ++k) {
      // Returning here skips the insert below, so a half-built row text is not written; values
      // already added to the pane stay there.
      if (k > 0 && StopRequested()) {
        stopped = true;
        return;
      }
      const SQLiteColumnInfo* column = GetColumnInfoAt(k);
      // An INTEGER PRIMARY KEY is stored as NULL in the record: its value is the rowid.
      const bool rowIdValue = column && column->pk != u"0" && items[k].text == u"NULL";
      const std::u16string& value = rowIdValue ? rowIdText : items[k].text;
      if (preview) previewList->AddValue(static_cast<int>(k), value, 0);
      if (buildText) {
        AppendForRowText(rowText, value, csv);
        // The separator follows the last value too, so a row of two values ends with a separator
        // and then the newline.
        rowText += kRowSeparator;
      }
    }
    if (buildText) rowText += u'\n';
  }

  if (buildText && (exportType == kExportCSV || exportType == kExportPDF)) {
    // A failed insert shows a notice and the page goes on with its next cell.
    if (!InsertRowInTable(&items, recordsLabel, recordsText, rowText, tableName, false))
      ShowNotice(u"Failed insert row in table...");
  }
  if (previewList) {
    recordsText = RecordsText(previewList->RowCount(0));
    if (recordsLabel) recordsLabel->SetText(recordsText);
  }
}

bool QuillonSQLiteParser::GetDataForLeafNode(const ByteView& page, size_t h, const std::u16string& tableName,
                                             IRecordPane* previewList, int64_t pageNumber, IProgressBar* progressBar,
                                             bool childFlag, int cellCount, IRecordsLabel* recordsLabel) {
  const uint8_t pageType = page.U8Or(h + format::kPageType);
  if ((pageType == format::kLeafTablePage || pageType == format::kLeafIndexPage) && !tableName.empty()) {
    if (!CarveDeletedRows(page, h, tableName, previewList)) return true;
  }
  if (StopRequested()) return false;

  const bool drivesProgress = previewList && !exporting && progressBar && childFlag;
  if (drivesProgress) {
    progressBar->SetRange(0, 100);
    progressBar->SetPos(0);
  }
  bool stopped = false;
  try {
    // Interior index pages hold records too, and their longer header moves the pointer array
    // further in.
    const size_t pointers = h + (pageType == format::kInteriorIndexPage ? format::kInteriorHeaderSize
                                                                        : format::kLeafHeaderSize);
    std::vector<uint32_t> offsets;
    offsets.reserve(static_cast<size_t>(cellCount));
    for (int i = 0; i < cellCount; ++i) {
      if (StopRequested()) return false;
      offsets.push_back(page.U16Or(pointers + format::kCellPointerSize * i));
    }
    // Spans come from the offsets in ascending order: each cell ends where the next begins.
    std::vector<uint32_t> sorted = offsets;
    // `offsets` keeps the pointer order, in which rows are read out; the sorted copy serves the
    // spans. On a 4096-byte page, pointers 3900, 4000 and 3800 give spans of 100, 96 and 100.
    std::sort(sorted.begin(), sorted.end());
    rowOffsets.clear();
    rowOffsets.reserve(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      const uint32_t next = i + 1 < sorted.size() ? sorted[i + 1] : static_cast<uint32_t>(File().pageSize);
      // An offset beyond the page end gets span 0 instead of an unsigned wrap. Of two equal
      // offsets the first also gets 0, and the lookup below finds that one.
      rowOffsets.push_back({sorted[i], next >= sorted[i] ? next - sorted[i] : 0});
    }

    std::u16string recordsText = previewList ? RecordsText(previewList->RowCount(0)) : std::u16string();
    for (int i = 0; i < cellCount && !stopped; ++i) {
      if (StopRequested() || StopRequested()) {
        stopped = true;
        break;
      }
      const uint32_t offset = offsets[static_cast<size_t>(i)];
      if (offset > File().pageSize) continue;
      // The binary search relies on rowOffsets being in ascending offset order, as built above.
      const auto hit = std::lower_bound(rowOffsets.begin(), rowOffsets.end(), offset,
                                        [](const SQLiteRowOffset& r, uint32_t o) { return r.offset < o; });
      const uint32_t span = hit != rowOffsets.end() && hit->offset == offset ? hit->span : 0;
      ReadLiveCell(page, pageType, offset, span, pageNumber, tableName, previewList, recordsLabel, recordsText,
                   stopped);
      // Integer percent of this page: the third of 8 cells gives 300 / 8 = 37. With no cells the
      // loop body does not run, so nothing is divided by zero.
      if (!stopped && drivesProgress) progressBar->SetPos((i + 1) * 100 / cellCount);
    }
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForLeafNode", e);
  }
  rowOffsets.clear();
  // False means a stop was requested. An exception is reported above and still yields true unless
  // a stop came first.
  return !stopped;
}

}  // namespace lithorex
