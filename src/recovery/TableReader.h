// Reading one table: its tree walked from the root, every leaf page's free space carved and its
// cells decoded, and the leaves that damage cut off from the tree found again. Rows go to a row
// sink as they are read.
#pragma once

#include <functional>
#include <string>
#include <memory>
#include <unordered_set>
#include <vector>

#include "catalog/LoadedDatabase.h"
#include "platform/Ui.h"
#include "reader/BTreeWalker.h"
#include "recovery/Carving.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

// The windows a preview drives while a table is read; all optional.
struct ReadWindows {
  IRecordPane* pane = nullptr;
  IProgressBar* progressBar = nullptr;
  IRecordsLabel* recordsLabel = nullptr;
  IStopButton* stopButton = nullptr;
};

struct TableReadSettings {
  // Empty for a walk that only decodes cells (no carving).
  std::u16string tableName;
  const ColumnList* columns = nullptr;
  // Values a record starts with that are not the table's columns (a content table's rowid).
  size_t leadingValuesSkipped = 0;
  RecordOptions values;
  // A dropped table or lost object has no tree: all its rows are carved.
  bool dropped = false;
  // A lost object's rows are the cells of these freed pages (and no other freed page's).
  const std::vector<int64_t>* freedPages = nullptr;
  // A lost object's live rows are the cells of these orphan leaves: leaves cut off from their
  // tree that no evidence gave to one table.
  const std::vector<int64_t>* orphanPages = nullptr;
  // Their records' first value, a stored NULL, stands for the rowid (an alias the lost object's
  // own columns do not declare).
  bool orphanRowidFirst = false;
  // The column each value of a record is (RecordOrder: a WITHOUT ROWID table's records hold
  // its columns in another order, and VIRTUAL generated columns are in none); empty: the
  // columns' own order.
  std::vector<size_t> recordOrder;
  // The live rows whose keys (for telling stale copies of live cells from deleted rows) are kept
  // while the tree is walked; past them the keys are dropped, and a table of more rows is walked
  // a second time when something was carved, so memory does not grow with the table.
  size_t liveKeysKept = size_t{1} << 21;
  // A reader that looks for something in the rows (a search) may tell, from a leaf's bytes, that
  // none of its cells can hold it: false skips the decoding of the leaf's live cells. Used only
  // when nothing is carved, as the stale-copy filter of carved rows needs every live row.
  std::function<bool(const ByteView& page, size_t headerOffset)> leafMayMatch;
  // Under the same conditions, a page the reader need not even read: the caller learned from its
  // bytes, in the pass over the whole file, that it is such a leaf.
  std::function<bool(int64_t page)> leafUnread;
  // The tree is an index's (or a WITHOUT ROWID table's): its interior pages hold entries too,
  // and its freed pages on the freelist are index pages.
  bool indexTree = false;
  // An index's entries end with rowids up to about this (0: not known).
  int64_t rowidCeiling = 0;
  // Progress is drawn only while previewing.
  bool exporting = false;
  ReadWindows windows;
  WalkHooks hooks;
  // Given the carved rows before they are handed on: fills in the rowids it can tell of those
  // whose rowid was overwritten (from an index of the table).
  std::function<void(std::vector<RecoveredRow>&)> borrowRowids;
};

class TableReader final : public BTreeVisitor {
 public:
  TableReader(LoadedDatabase& database, const TableReadSettings& settings, RowSink& sink);
  ~TableReader() override;

  // Walks the tree from `root`; when it lost pages, the table's orphan leaves are read too.
  void ReadTable(int64_t root);
  bool page_usage_btree(std::vector<uint8_t>& buffer, int64_t pageNumber, WalkBounds& bounds);
  // Carves a table leaf page, then reads its live cells; false when a stop was requested.
  bool GetDataForLeafNode(const ByteView& page, size_t headerOffset, int64_t pageNumber, int cellCount);
  // Carves the unallocated area and the freeblocks of a leaf page and hands the rows on; false
  // when a failure ended the page (its live cells are then not read).
  bool CarveDeletedRows(const ByteView& page, size_t headerOffset, int64_t pageNumber);
  // Hands the rows carved so far to the sink, less those equal to a live row of the table: a page
  // rebalance leaves stale copies of live cells in free space. Live rows anywhere in the table
  // count, so this waits for the end of the read.
  void FlushCarvedRows();
  // The file's orphan leaves that fit this table (found once per file) are read as its leaves:
  // pages cut off below a damaged interior page. False when a stop was requested.
  bool RecoverOrphanLeaves(WalkBounds& bounds);

  // BTreeVisitor
  bool StopRequested() override { return settings_.hooks.Stop(); }
  void PageRead(int64_t page, uint8_t type, int depth) override;
  void EmptyPage() override;
  void InteriorStart(int children) override;
  bool Leaf(const ByteView& page, size_t headerOffset, int64_t pageNumber, int cellCount) override;
  bool Unread(int64_t page) override;
  // A table's root was a leaf until the table outgrew it; the split left the leaf's cells in the
  // interior page's unallocated area, and they are carved like a leaf's.
  void TableInterior(const ByteView& page, size_t headerOffset, int64_t pageNumber) override;

 private:
  // A cell of a leaf as it is read: where it starts, the bytes up to the next cell, whether a scan
  // of the page found it (no pointer reaches it), and whether its record's header does not add
  // up with its payload size (a serial type altered: the values after it are out of step).
  struct LeafCell {
    uint32_t offset = 0;
    uint32_t span = 0;
    bool scanned = false;
    bool misaligned = false;
  };
  // The cells of a leaf to read, from its cell pointers (`offsets`). Where a table leaf's pointers
  // are damaged (a cell that does not add up, or reached twice), the content area's bytes no
  // sound cell or freeblock holds are scanned for whole cells of the table's shape; a pointer
  // into another cell's bytes or outside the content area then reaches nothing, and one that
  // reaches a cell that does not add up gives a low-confidence row.
  std::vector<LeafCell> PlaceCells(const ByteView& page, size_t headerOffset, uint8_t pageType,
                                   const std::vector<uint32_t>& offsets, size_t contentStart);
  // False when a stop was requested while the row was taken.
  bool ReadLiveCell(const ByteView& page, uint8_t pageType, const LeafCell& cell, int64_t pageNumber);
  bool DrivesProgress() const { return settings_.windows.pane && settings_.windows.progressBar && !settings_.exporting; }
  // The progress bar follows the whole table: the part of the tree walked so far, each child
  // of an interior page its share of its parent's (so a table's first subtree does not fill the
  // bar), the leaf being read by the cells done; it never goes back.
  void ShowProgress(double leafCellsDone);
  struct TreeLevel {
    int children = 1;
    int started = 0;  // children whose walk has begun
  };
  std::vector<TreeLevel> levels_;  // by depth of the interior page, from the root
  int lastDepth_ = 0;
  int lastPercent_ = 0;

  LoadedDatabase& database_;
  const TableReadSettings& settings_;
  RowSink& sink_;
  // Cells of orphan leaves are told apart from those of the tree.
  RowOrigin liveOrigin_ = RowOrigin::kLiveCell;
  // The page being read had a cell count larger than it holds.
  bool damagedCount_ = false;
  // Carved rows wait here for the end of the read; the live rows' value keys, with and without
  // their rowids, tell stale copies apart.
  std::vector<RecoveredRow> carved_, interiorCarved_;
  // Hashes of the live rows' value keys, with and without their rowids: a table's live rows
  // are kept as small as they can be. Past settings_.liveKeysKept rows they are dropped, and a
  // second walk (ReadLiveKeys) keeps only those equal to the keys of carved rows (`carvedKeys_`).
  std::vector<uint64_t> liveKeys_, liveRowidKeys_, carvedKeys_;
  bool liveKeysDropped_ = false;
  void KeepLiveKeys(const ItemList& values, const std::optional<int64_t>& rowid);
  bool Carving() const { return !settings_.tableName.empty() && settings_.columns && sink_.WantsCarvedRows(); }
  // The columns in the order records hold them, and the carver of the table's leaves (its
  // column checks made once per read).
  ColumnList recordColumns_;
  const ColumnList& RecordColumns() const { return settings_.recordOrder.empty() ? *settings_.columns : recordColumns_; }
  std::unique_ptr<Carver> carver_;
  const Carver& LeafCarver();
  // Puts a record's values in the order of the table's columns: a VIRTUAL generated column
  // (in no record) as NULL, columns a `whole` record ends before as SQLite reads them.
  void ToColumnOrder(ItemList& values, bool whole = true) const;
  // Rows of the freelist's pages that fit this table.
  void CarveFreelist();
  // What a leaf's live cells are read for: rows for the sink; nothing (a sink that takes only
  // carved rows, while carving); or only the keys of the stale-copy filter (no carving then).
  enum class LiveCells { kRows, kSkipped, kKeysOnly };
  LiveCells liveCells_ = LiveCells::kRows;
  // Cells this reader skipped (beside those the walk skips).
  int64_t cellsSkipped_ = 0;
  void SkipCells(int64_t count);
  // The walk from `root` and the orphan leaves; false when a stop was requested.
  bool Walk(int64_t root, std::vector<uint8_t>& buffer);
  // Reads `pages` as orphan leaves of this table; `visited` keeps a page from being read twice.
  bool ReadOrphanLeaves(const std::vector<int64_t>& pages, std::unordered_set<int64_t>& visited);
  // The live rows' keys for the stale-copy filter that carved rows have, read after the carving
  // by a second walk; the damage it counts again is counted once.
  void ReadLiveKeys(int64_t root, std::vector<uint8_t>& buffer);
  // What a live cell must hold to be equal to a carved row, read from its record without
  // decoding it: the rowid of a carved row; or, for the carved rows without one, at one column
  // where they all hold integers or NULLs, one of those (or a real, which may be a whole number).
  // The second walk decodes only the cells that may.
  struct FilterOfCarved {
    static constexpr size_t kNoColumn = static_cast<size_t>(-1);
    bool active = false;
    std::vector<int64_t> rowids;
    bool rowless = false;
    size_t integerColumn = kNoColumn;  // none: every cell may equal a carved row without a rowid
    std::vector<int64_t> integers;
    bool nulls = false;
  } filter_;
  void FilterCarved();
  bool MayEqualCarved(const ByteView& page, uint8_t pageType, size_t cellOffset) const;
};

}  // namespace lithorex
