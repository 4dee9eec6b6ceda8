// A recovered row as data: its values with their storage classes, and where it came from. Every
// reader of rows (live cells, carving, and the history of a file) produces these and hands them
// to a row sink; the writers, the preview pane and the tests are sinks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/Columns.h"
#include "reader/Record.h"

namespace lithorex {

// Where in the file a row was found.
enum class RowOrigin : uint8_t {
  kLiveCell,      // a cell of a page its table's tree reaches
  kOrphanPage,    // a cell of a table leaf no tree reaches any more, read as one of the table's
  kFreeblock,     // a freed cell on the freeblock chain of a leaf page
  kUnallocated,   // the gap between a leaf page's cell pointers and its cells
  kFreelistPage,  // a page on the freelist
  kWalFrame,      // an older page image in the write-ahead log
  kJournalPage,   // a page image in a rollback journal that is not hot
  kMainFile,      // the file's own copy of a page the write-ahead log replaced
  kUncommitted,   // a page a transaction that never committed wrote
  // A live cell of a leaf whose cell-pointer array lost its pointer: found by scanning the page's
  // cell-content area for a whole cell of the table's shape that no pointer reaches.
  kScannedCell,
};
inline constexpr size_t kRowOriginCount = static_cast<size_t>(RowOrigin::kScannedCell) + 1;
const char16_t* OriginName(RowOrigin origin);

// How far a row's record could be read as it was stored.
enum class Confidence : uint8_t {
  kHigh,    // the record's header was read as stored, where a cell front or the free range confirms it
  kMedium,  // the header was rebuilt from a damaged or overwritten start, or nothing confirms its place
  kLow,     // a partial record
  // The header was rebuilt, and the bytes give other readings (other rows at the same place)
  // just as good: each is kept, none is taken for the row.
  kTied,
};
const char16_t* ConfidenceName(Confidence confidence);

// What a value's text is for: the preview (reals to six decimals) or an export and the command
// line (every digit).
enum class TextUse : uint8_t { kPreview, kExport };

struct RecoveredRow {
  ItemList values;
  RowOrigin origin = RowOrigin::kLiveCell;
  int64_t page = 0;
  // Byte offset of the row's cell (or carved record) in its page.
  uint32_t offset = 0;
  std::optional<int64_t> rowid;
  Confidence confidence = Confidence::kHigh;
  // Of a row from the write-ahead log or a journal: its frame or record (from 1), and the
  // commit frame that ended the frame's transaction; 0 for none. Of a row carved from a page as
  // the view reads it, the log frame the view took that page from.
  uint32_t frame = 0, commit = 0;
  // Its frame belongs to an earlier generation of the log than the one the view reads.
  bool earlierGeneration = false;
  // The other places the same record was found, as OriginText gives them, "; " between them.
  std::u16string alsoFoundIn;
  // The rowid was overwritten and is the one an index entry holding the row's key values gives.
  bool rowidFromIndex = false;

  // Carved out of free space, rather than read from a cell of a page.
  bool IsCarved() const {
    return origin != RowOrigin::kLiveCell && origin != RowOrigin::kOrphanPage && origin != RowOrigin::kScannedCell;
  }
  // Carved from a page as the view reads it (its free space, or a freelist page), not from an
  // older image.
  bool CarvedFromView() const {
    return origin == RowOrigin::kFreeblock || origin == RowOrigin::kUnallocated || origin == RowOrigin::kFreelistPage;
  }
  // Value k is the rowid: an INTEGER PRIMARY KEY is stored as NULL in the record. Only a stored
  // NULL is that: a text "NULL" is a text, and a value that could not be read is not the rowid.
  bool ShowsRowid(size_t k, const ColumnList& columns) const {
    return k < columns.size() && columns[k]->integerPrimaryKey && values[k].IsStoredNull();
  }
  // Value k as the preview, the command line and the writers show it, in UTF-8: the rowid for
  // an INTEGER PRIMARY KEY (nothing when the cell had none); a carved row's NULLs and blobs
  // without their bytes show nothing; a live row's value that could not be read shows NULL. The
  // preview and the exports differ only in the digits of reals.
  void AppendShownText(std::string& out, size_t k, const ColumnList& columns, TextUse use) const;
  std::string ShownText(size_t k, const ColumnList& columns, TextUse use) const;
  // Some value's bytes were not all in the file.
  bool HasUnreadValues() const;
  // Whether a carved row is reported as a deleted row, by every reader and writer alike. A record
  // its area's end cut short (a partial record) is most often what a later cell left of a live
  // row's old bytes, and is reported nowhere; a record whose value a reused overflow page cut
  // short is, with its partial value marked. Live rows are always reported.
  bool Reported() const;
  // Whether a table's lists of rows take this row (the preview's lists, `show`, as the exports
  // write them): a live row needs values, no more than the table has columns; a carved row is
  // listed when it is reported.
  bool Listed(size_t columnCount) const {
    return IsCarved() ? Reported() : !values.empty() && values.size() <= columnCount;
  }
  // The origin as the outputs write it: its name, then the frame and commit when there are
  // ("wal frame 12 commit 14"; of free space the view read from the log, "freeblock (wal frame
  // 12 commit 14)"), ", rowid from index" when the rowid is an index entry's, then the other
  // places the record was found ("freeblock; journal record 2").
  std::u16string OriginText() const;
};

// Writes to the diagnostic log which values of a row of `tableName` could not be read, and where
// the row's cell is.
void ReportUnreadValues(const std::u16string& tableName, const RecoveredRow& row);

// What a sink is told when an object's rows begin.
struct ObjectDescription {
  int kind = 0;  // the object kinds of the export (8 table, 9 view, 10 index, 11 trigger)
  std::u16string name;
  const ColumnList* columns = nullptr;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void BeginObject(const ObjectDescription&) {}
  // A sink that takes no carved rows spares the read its carving (and the live rows' keys that
  // tell stale copies apart).
  virtual bool WantsCarvedRows() const { return true; }
  // A sink that takes only carved rows spares the read the decoding of live cells, unless
  // something was carved: then the live rows are read once more, for their keys alone.
  virtual bool WantsLiveRows() const { return true; }
  // False when a stop was requested while the row was taken (the reading then ends).
  virtual bool Row(const RecoveredRow& row) = 0;
  // The statement of a view, index or trigger.
  virtual void Statement(const ObjectDescription&, const std::u16string&) {}
  virtual void EndObject() {}
};

}  // namespace lithorex
