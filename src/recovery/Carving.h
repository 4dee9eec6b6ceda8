// Deleted rows carved from the free space of table leaf pages: the unallocated area between the
// cell-pointer array and the cell-content area, and the chain of freeblocks. Each remnant is
// judged against the table's columns; a carved value never reaches past the area it was found
// in, and overflow pages are never followed.
#pragma once

#include <string>
#include <vector>

#include "catalog/Columns.h"
#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

// How well decoded values fit a table's columns, by the carver's affinity rules: -1 when their
// count differs or one of them cannot be in its column, else how many were tested and fit.
int ColumnFitScore(const ItemList& values, const ColumnList& columns);

class Carver {
 public:
  // Where in its page a carved row was found.
  enum class CarvedFrom : uint8_t { kUnallocatedArea, kFreeblock };
  // One carved row: its values joined by "SpecialSepRatrer" (none after the last).
  struct CarvedRow {
    std::u16string text;
    CarvedFrom from = CarvedFrom::kFreeblock;
    // A text value of its record ran past the unallocated area; the preview leaves it out.
    bool fromTruncatedRecord = false;
    // Offset in the page of the freeblock, or of the record in the unallocated area.
    uint32_t offset = 0;
    // The record's header was rebuilt: the freeblock header had overwritten its start.
    bool headerRebuilt = false;
  };

  // `shortestReals`: reals in their shortest exact text (exports) rather than "%.3f".
  Carver(const DatabaseFile& file, const ColumnList& columns, bool shortestReals)
      : file_(file), columns_(columns), shortestReals_(shortestReals) {}

  // Deleted-row text (each row ended by "\r\n") of the freeblocks of a table leaf page.
  std::u16string ForLeafNodes(const ByteView& page, size_t headerOffset);
  std::u16string GetDeletedItems(const ByteView& page, size_t headerOffset);
  // One carved row: `count` serial types read from `serialTypes`, judged against the columns
  // from `firstColumn` on, their values read from `body` (every byte of it may be read).
  std::u16string GetDeletedRowData(const ByteView& serialTypes, const ByteView& body, size_t count,
                                   size_t firstColumn) const;
  // Rows whose records lie in the gap between the cell-pointer array and the cell-content area.
  void CarveUnallocatedArea(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows) const;
  // The rows of one table leaf page, unallocated area first; false when a failure ended the page.
  bool CarveLeafPage(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows);

  // A carved row as a recovered row of page `pageNumber`.
  static RecoveredRow ToRecoveredRow(const CarvedRow& row, int64_t pageNumber);

  const SQLiteColumnInfo* GetColumnInfoAt(size_t index) const {
    return index < columns_.size() ? columns_[index].get() : nullptr;
  }
  const DatabaseFile& file() const { return file_; }
  bool shortestReals() const { return shortestReals_; }

 private:
  // The deleted-row text of the freeblock at `offset` of size `size` (its header included).
  std::u16string FreeblockText(const ByteView& page, size_t offset, size_t size, bool& headerRebuilt) const;

  const DatabaseFile& file_;
  const ColumnList& columns_;
  bool shortestReals_;
};

}  // namespace lithorex
