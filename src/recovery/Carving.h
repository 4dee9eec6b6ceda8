// Deleted rows carved from free space: the freeblock chain and the unallocated area of table leaf
// pages, and the pages of the freelist. Every candidate record is judged against the table's
// columns (count, affinity, text valid in the file's encoding) and must lie inside the free range
// it was found in; a record cut by the end of its range is only ever a low-confidence partial row.
// A freed cell's overflow chain is followed while its pages are on the freelist.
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
// The tables (by position in `columns`) that `values` fit best, all of them when several fit
// equally; empty when none fits.
std::vector<size_t> BestFits(const ItemList& values, const std::vector<ColumnList>& columns);

// A page of the freelist: trunk pages hold the numbers of leaf pages, and both kinds keep what
// their bytes held before they were freed, past what the freelist itself writes.
struct FreePage {
  int64_t number = 0;
  bool trunk = false;
};
// The freelist's pages in chain order, each once; a chain that loops or leaves the file is cut.
std::vector<FreePage> FreelistPages(DatabaseFile& file);

// A key of a row's values that live and carved rows of one table share (a whole real equals
// the integer; blobs compare by class only).
std::string RowValuesKey(const ItemList& values);
void AppendRowValuesKey(std::string& key, const ItemList& values);
// A hash that rows of one RowValuesKey share: a table's live rows are many, and each gives one. WithRowid
// makes of it the hash of the same values with that rowid.
uint64_t RowValuesHash(const ItemList& values);
uint64_t WithRowid(uint64_t valuesHash, int64_t rowid);

class CarvingEngine;

class Carver {
 public:
  // A carved row is a recovered row whose page the caller fills in.
  using CarvedRow = RecoveredRow;

  Carver(DatabaseFile& file, const ColumnList& columns);
  ~Carver();
  Carver(const Carver&) = delete;
  Carver& operator=(const Carver&) = delete;

  // The rows of the freeblocks of a table leaf page, partial records left out.
  std::vector<RecoveredRow> ForLeafNodes(const ByteView& page, size_t headerOffset);
  std::vector<RecoveredRow> GetDeletedItems(const ByteView& page, size_t headerOffset);
  // The values of one record whose header is stored as is at the start of `record`; empty when
  // it is no record of this table or runs past `record`.
  ItemList GetDeletedRowData(const ByteView& record) const;
  // Rows whose records lie in the gap between the cell-pointer array and the cell-content area.
  void CarveUnallocatedArea(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows) const;
  // Rows of table leaf cells in the unallocated area of an interior table page.
  void CarveInteriorUnallocated(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows) const;
  // The rows of one leaf page's free space, freeblocks first; false when the page is no leaf.
  bool CarveLeafPage(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows) const;
  // The rows of a page on the freelist that fit this table: a freed leaf's cells, then its free
  // space; of a trunk page, the bytes past its leaf numbers. Page numbers are filled in.
  void CarveFreePage(const ByteView& page, const FreePage& which, std::vector<CarvedRow>& rows) const;

  // Rows of an index's interior page: its freed cells (all but the child page number survives)
  // and the cells left in its unallocated area.
  void CarveIndexInterior(const ByteView& page, size_t headerOffset, std::vector<CarvedRow>& rows) const;
  // The rows of a freed index page (leaf or interior) when most of its cells fit this index's
  // columns: its cells, then its free space. Page numbers are filled in.
  void CarveFreedIndexPage(const ByteView& page, const FreePage& which, std::vector<CarvedRow>& rows) const;

  // Whether a freed table leaf's cells are this table's: most of its first `sample` cells hold
  // records that fit the columns.
  bool FitsFreedLeaf(const ByteView& page, size_t sample) const;
  // Every cell of a freed table leaf whose record has this table's value count, however few
  // of the page's cells that is. Page numbers are filled in.
  void CarveFreedCells(const ByteView& page, int64_t pageNumber, std::vector<CarvedRow>& rows) const;

  // Readings of an index entry whose rowid is below 1 or above `ceiling` weigh less.
  void SetRowidCeiling(int64_t ceiling);

  // Whole table leaf cells of this table's shape in [from, to) of a leaf page, in page order as
  // (offset, one past the cell's last byte on the page): a payload size, a rowid and a record
  // whose serial types fit the columns and whose values decode and take exactly the payload (or,
  // when the payload spilled, whose header names it exactly). Finds the live cells a damaged
  // cell-pointer array no longer reaches.
  void FindWholeCells(const ByteView& page, size_t from, size_t to, std::vector<std::pair<size_t, size_t>>& cells) const;

  // A carved row as a recovered row of page `pageNumber`.
  static RecoveredRow ToRecoveredRow(const CarvedRow& row, int64_t pageNumber);

 private:
  std::unique_ptr<CarvingEngine> engine_;
};

}  // namespace lithorex
