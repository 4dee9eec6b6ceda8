// Records: the values of one cell's payload (its header of serial types, then the values, the
// overflow chain included), decoded into the texts the system shows and writes for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

class PayloadStream;

// Storage class of a decoded value, kept beside its text so writers need not guess it back.
enum class ValueClass : uint8_t { Null, Integer, Real, Text, Blob, Empty };

// One decoded value. The text is what the system shows and writes for it.
struct ITEM {
  std::u16string text;
  ValueClass valueClass = ValueClass::Empty;
  // True when the text is the path of a file that holds the value's bytes.
  bool inFile = false;
  // True when `bytes` holds the value's bytes: a blob (or a text too long for a page) of an
  // SQLite export, small enough to stay in memory; or a text of a schema row, in UTF-8.
  bool inBytes = false;
  // True when the value's bytes were not all in the file (its overflow chain ends too early): it
  // is no value, so its class is Null, exports write NULL and the preview leaves it empty.
  bool unread = false;
  std::string bytes;
  int32_t ByteLength() const { return static_cast<int32_t>(text.size() * 2); }
};
using ItemList = std::vector<ITEM>;

// Text of a real value: "%f" for display, or the shortest text that reads back to the same
// double (what exports write, so no precision is lost).
std::u16string FormatReal(double value, bool shortest);

// What becomes of a blob, or of a text too long for a page, when its bytes are wanted (an
// export): kept in the value, or written to a file the value names.
class LargeValueHandler {
 public:
  virtual ~LargeValueHandler() = default;
  // Takes the value's `size` bytes from `stream` into `item`; false ends the record's decoding
  // (the value had nowhere to go).
  virtual bool Take(ITEM& item, uint64_t size, PayloadStream& stream) = 0;
};

struct RecordOptions {
  // The record is a schema row: its texts are trimmed and kept in UTF-8 in `bytes` (a statement
  // may be hundreds of megabytes, and is never widened), and no text counts as too long.
  bool schemaRow = false;
  // Reals in their shortest exact text (exports) rather than "%f".
  bool shortestReals = false;
  // Columns declared BLOB (by position): a text value there is treated as a blob.
  const std::vector<bool>* blobColumns = nullptr;
  // None: a blob shows "Blob" and its bytes are skipped. Set: blobs, and texts longer than a
  // page, are handed to it.
  LargeValueHandler* largeValues = nullptr;
};

// The front of a cell: payload size, the part kept on the page, and the rowid of a table leaf.
struct CellFront {
  bool readable = false;  // false when the cell's front runs off the page
  int64_t payloadSize = 0;
  int64_t localSize = 0;
  bool hasRowid = false;
  int64_t rowid = 0;
  size_t recordOffset = 0;
};

class RecordDecoder {
 public:
  explicit RecordDecoder(DatabaseFile& file) : file_(file) {}

  // SQLite varint at `offset`: its length (1..9), or 0 when it runs off the view.
  static size_t ReadVarint(const ByteView& view, size_t offset, int64_t& value);
  CellFront ReadCellFront(uint8_t pageType, const ByteView& page, size_t cellOffset) const;
  // Appends the values of the record at `recordOffset` (`localSize` bytes on the page, the rest
  // of `payloadSize` on overflow pages) to `items`; returns its last text value (in `items`), or
  // null when it has none.
  const std::u16string* describeContent(const ByteView& page, size_t recordOffset, int64_t localSize, int64_t payloadSize,
                                 const RecordOptions& options, ItemList& items);
  // Bytes the record at `recordOffset` takes (its header, then every value its serial types
  // name), or 0 when its header cannot be read inside `page`.
  static size_t RecordExtent(const ByteView& page, size_t recordOffset);
  // The text stored in one overflow page after its next-page number, read in the ANSI code
  // page up to its first zero byte; the number counts pages from 0.
  std::u16string RemainTableColumn(int64_t pageNumber);

 private:
  // A text of a schema row in UTF-8: cut at its first zero character, trimmed.
  void ReadSchemaText(PayloadStream& stream, uint64_t size, std::string& out);

  DatabaseFile& file_;
};

}  // namespace lithorex
