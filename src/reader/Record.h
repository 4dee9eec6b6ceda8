// Records: the values of one cell's payload (its header of serial types, then the values, the
// overflow chain included), decoded into typed values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

class PayloadStream;

// Storage class of a decoded value.
enum class ValueClass : uint8_t { Null, Integer, Real, Text, Blob, Empty };

// One decoded value, typed as the record stores it. Texts are kept in UTF-8 whatever the file's
// encoding; a blob's bytes are kept only when a reader asks for them, and a blob or a text too
// long for a page may be parked in a file instead.
struct ITEM {
  ValueClass valueClass = ValueClass::Empty;
  // True when the value's bytes were not all in the file (its overflow chain ends too early): it
  // is no value, so its class is Null, exports write NULL and the preview leaves it empty.
  bool unread = false;
  // True when only the value's first bytes are held: the rest was on an overflow page a later
  // write used again (a carved value), or past where a live cell's overflow chain was cut or
  // looped. Its row is of low confidence.
  bool partial = false;
  // True when `path` names a file that holds the value's bytes (in the file's text encoding for
  // a text).
  bool inFile = false;
  // True when `bytes` holds the value's bytes as stored: a blob's, or a text's in the file's
  // encoding (a text a large value handler kept whole). Otherwise a text's `bytes` are UTF-8.
  bool inBytes = false;
  int64_t integer = 0;
  double real = 0;
  // A text's UTF-8, or a blob's bytes when `inBytes`.
  std::string bytes;
  std::u16string path;

  static ITEM Of(ValueClass valueClass) {
    ITEM item;
    item.valueClass = valueClass;
    return item;
  }
  static ITEM Null() { return Of(ValueClass::Null); }
  // A value whose bytes are not in the file, or not known to be its own.
  static ITEM Unread() {
    ITEM item = Null();
    item.unread = true;
    return item;
  }
  static ITEM Integer(int64_t v) {
    ITEM item = Of(ValueClass::Integer);
    item.integer = v;
    return item;
  }
  static ITEM Real(double v) {
    ITEM item = Of(ValueClass::Real);
    item.real = v;
    return item;
  }
  static ITEM Text(std::string utf8) {
    ITEM item = Of(ValueClass::Text);
    item.bytes = std::move(utf8);
    return item;
  }
  static ITEM Blob(std::string blobBytes) {
    ITEM item = Of(ValueClass::Blob);
    item.bytes = std::move(blobBytes);
    item.inBytes = true;
    return item;
  }
  // The value is a stored NULL (not one a broken chain left).
  bool IsStoredNull() const { return valueClass == ValueClass::Null && !unread; }
};
using ItemList = std::vector<ITEM>;

// Text of a real value: "%f" for display, or the shortest text that reads back to the same
// double (what exports write, so no precision is lost).
std::u16string FormatReal(double value, bool shortest);
void AppendReal(std::string& out, double value, bool shortest);

// How a value becomes text: the preview's ("NULL", "Blob", reals to six decimals) or the
// exports' (every digit of a real, a parked value's file path). What a NULL, a value that could
// not be read and a blob whose bytes are not held become is the style's.
struct ValueTextStyle {
  bool exactReals = false;
  std::string_view null = "NULL";
  std::string_view unread = "";
  std::string_view blob = "Blob";
};
// Appends the text of `value` in UTF-8.
void AppendValueText(std::string& out, const ITEM& value, const ValueTextStyle& style);
std::string ValueText(const ITEM& value, const ValueTextStyle& style = {});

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
  // The record is a schema row: its texts are kept in UTF-8 in `bytes` (a statement may be
  // hundreds of megabytes, and is never widened), and no text counts as too long. Nothing is
  // trimmed: a name is every byte the row holds, white space and control characters too.
  bool schemaRow = false;
  // Columns declared BLOB (by position): a text value there is treated as a blob.
  const std::vector<bool>* blobColumns = nullptr;
  // None: a blob's bytes are skipped. Set: blobs, and texts longer than a
  // page, are handed to it.
  LargeValueHandler* largeValues = nullptr;
  // The header does not add up with the payload size: a serial type was altered. What any
  // single altered type leaves sound is read: the values before the first type that could be
  // the altered one, that value's bytes that are its own whatever its true type (a partial text
  // or blob), the values after it unread.
  bool headerAltered = false;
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
  // of `payloadSize` on overflow pages) to `items`.
  void describeContent(const ByteView& page, size_t recordOffset, int64_t localSize, int64_t payloadSize,
                       const RecordOptions& options, ItemList& items);
  // Bytes the record at `recordOffset` takes (its header, then every value its serial types
  // name), or 0 when its header cannot be read inside `page`.
  static size_t RecordExtent(const ByteView& page, size_t recordOffset);
  // Bytes the record at the start of `local` says it takes (its header, then every value its
  // serial types name), whether or not they all lie in `local`; false when its header cannot be
  // read inside `local`. A cell whose payload size differs had a serial type altered.
  static bool StatedLength(const ByteView& local, uint64_t& length);
  // The same for a cell's record whose header may go on over its overflow pages.
  bool StatedLength(const ByteView& page, const CellFront& cell, uint64_t& length) const;
  // The text stored in one overflow page after its next-page number, read in the ANSI code
  // page up to its first zero byte; the number counts pages from 0.
  std::u16string RemainTableColumn(int64_t pageNumber);

 private:
  // The record's header: in `local`, or read from `stream` into `spilled` when it goes on past the
  // local part; `stream` is left at the first value. False when no sound header is there.
  static bool ReadHeader(const ByteView& local, int64_t payloadSize, PayloadStream& stream, std::string& spilled,
                         ByteView& header);
  // A text of a schema row in UTF-8: cut at its first zero character, trimmed.
  void ReadSchemaText(PayloadStream& stream, uint64_t size, std::string& out);

  DatabaseFile& file_;
};

}  // namespace lithorex
