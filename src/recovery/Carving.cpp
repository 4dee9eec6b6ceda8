// The carver of deleted rows.
#include "recovery/Carving.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <optional>

#include "platform/Text.h"
#include "reader/Format.h"
#include "platform/Guard.h"

namespace lithorex {
namespace {

using CarvedRow = Carver::CarvedRow;
using CarvedFrom = Carver::CarvedFrom;

constexpr char16_t kRowSeparator[] = u"SpecialSepRatrer";

constexpr char16_t kCarvedRowEnd[] = u"\r\n";
constexpr char16_t kRowIdPlaceholder[] = u"NULL";

using format::kFloatSize;
using format::kSerialFirstVariable;
using format::kSerialFloat;
using format::kSerialNull;
using format::kSerialOne;
using format::kSerialReservedText;
using format::kSerialZero;

bool IsTextSerial(uint64_t serial) { return serial > kSerialFirstVariable && serial % 2 == 1; }

// Bytes a value of this serial type takes in the record body.
uint64_t ValueLength(uint64_t serial) {
  if (serial <= format::kSerialLastInteger) return static_cast<uint64_t>(format::IntegerWidth(serial));
  if (serial == kSerialFloat) return kFloatSize;
  if (serial < kSerialFirstVariable) return 0;
  return (serial - kSerialFirstVariable) / 2;
}

// Column affinity by SQLite's rules for a declared type: the first rule that matches decides.
enum class Affinity { kInteger, kText, kBlob, kReal, kNumeric };

Affinity AffinityOf(const std::u16string& declared) {
  const std::u16string type = ToUpperAscii(Trim(declared));
  if (Contains(type, u"INT")) return Affinity::kInteger;
  if (Contains(type, u"CHAR") || Contains(type, u"CLOB") || Contains(type, u"TEXT")) return Affinity::kText;
  if (Contains(type, u"BLOB") || type.empty()) return Affinity::kBlob;
  if (Contains(type, u"REAL") || Contains(type, u"FLOA") || Contains(type, u"DOUB")) return Affinity::kReal;
  return Affinity::kNumeric;
}

// What a carved value may be in a column. A column declared without a type takes everything.
struct ColumnFit {
  bool numbers;  // integers, reals, 0 and 1: INTEGER, REAL or NUMERIC affinity
  bool numeric;  // NUMERIC affinity (dates and times): its text is decoded, its blobs kept
  bool text;     // TEXT affinity
  bool blob;     // BLOB affinity
};

ColumnFit FitOf(const SQLiteColumnInfo& column) {
  const bool untyped = Trim(column.type).empty();
  const Affinity affinity = AffinityOf(column.type);
  return {untyped || affinity == Affinity::kInteger || affinity == Affinity::kReal ||
              affinity == Affinity::kNumeric,
          untyped || affinity == Affinity::kNumeric, untyped || affinity == Affinity::kText,
          affinity == Affinity::kBlob};
}

// A candidate record's serial type against its column: NULL needs a column that allows NULL,
// numbers a column that holds numbers, text and blobs one that is not INTEGER or REAL.
// Types 10 to 12 are not tested.
enum class Check { kPass, kFail, kUntested };

Check CheckSerial(uint64_t serial, const SQLiteColumnInfo& column) {
  if (serial == kSerialNull) return column.notnull == u"0" ? Check::kPass : Check::kFail;
  const ColumnFit fit = FitOf(column);
  if (serial <= kSerialOne) return fit.numbers ? Check::kPass : Check::kFail;
  if (serial <= kSerialFirstVariable) return Check::kUntested;
  return fit.blob || fit.numeric || fit.text ? Check::kPass : Check::kFail;
}

// True when the record header holding `serialTypes` fits the columns: every tested serial type
// passes and at least one was tested.
bool IsCandidate(const Carver& carver, const ByteView& serialTypes, size_t columnCount) {
  bool passed = false;
  size_t at = 0;
  for (size_t j = 0; j < columnCount && at < serialTypes.size(); ++j) {
    uint64_t serial = 0;
    const size_t length = serialTypes.Varint(at, serial);
    const SQLiteColumnInfo* column = carver.GetColumnInfoAt(j);
    if (length == 0 || !column) break;
    at += length;
    const Check check = CheckSerial(serial, *column);
    if (check == Check::kFail) return false;
    passed = passed || check == Check::kPass;
  }
  return passed;
}

// True when the first column is the rowid's alias: the table's only key column, declared
// INTEGER. A record stores NULL for it, a serial type with no bytes.
bool FirstColumnIsRowidAlias(const ColumnList& columns) {
  size_t keys = 0;
  for (const auto& column : columns) keys += column->pk != u"0";
  return !columns.empty() && keys == 1 && columns.front()->pk == u"1" &&
         ToUpperAscii(Trim(columns.front()->type)) == u"INTEGER";
}

enum class RecordEnd { kComplete, kEnded, kTruncated };

struct CarvedRecord {
  std::vector<std::u16string> values;  // dropped columns have none
  uint64_t bodyBytes = 0;              // body bytes taken by the values read, blobs included
  RecordEnd end = RecordEnd::kEnded;
};

int64_t SignedBigEndian(uint64_t raw, uint64_t width) {
  if (width == 0 || width >= 8) return static_cast<int64_t>(raw);
  const uint64_t sign = uint64_t{1} << (width * 8 - 1);
  return static_cast<int64_t>((raw ^ sign) - sign);
}

std::u16string RealText(double value, bool exporting) {
  if (exporting) return FormatReal(value, true);
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%.3f", value);
  return std::u16string(text, text + std::clamp(n, 0, static_cast<int>(sizeof text) - 1));
}

// Text of a carved text value in the file's encoding. UTF-8 that decodes to nothing (it
// starts with a zero byte) is read in the ANSI code page.
std::u16string CarvedText(const Carver& carver, const ByteView& bytes) {
  const uint8_t* data = bytes.Ptr(0, bytes.size());
  if (!data || bytes.empty()) return {};
  std::u16string text = carver.file().DecodeText(data, bytes.size());
  const int32_t encoding = carver.file().textEncoding;
  if (text.empty() && encoding != format::kEncodingUtf16le && encoding != format::kEncodingUtf16be)
    text = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(data), bytes.size()));
  return text;
}

// The text of one carved value (its bytes in `bytes`), or nothing when its column does not take
// a value of this serial type: the column is then left out of the row.
std::optional<std::u16string> CarvedValueText(const Carver& carver, uint64_t serial, const ColumnFit& fit,
                                              const ByteView& bytes) {
  if (serial == kSerialNull) return u"";
  if (serial <= kSerialOne) {
    if (!fit.numbers) return std::nullopt;
    if (serial == kSerialZero || serial == kSerialOne) return serial == kSerialZero ? u"0" : u"1";
    uint64_t raw = 0;
    bytes.BigEndian(0, bytes.size(), raw);
    if (serial == kSerialFloat) return RealText(std::bit_cast<double>(raw), carver.shortestReals());
    return ToDecimal(SignedBigEndian(raw, bytes.size()));
  }
  if (serial < kSerialFirstVariable) {
    if (serial == kSerialReservedText && fit.text) return u"";
    return std::nullopt;
  }
  const bool text = IsTextSerial(serial);
  if (text && (fit.text || fit.numeric)) return CarvedText(carver, bytes);
  // Blobs, and texts in a BLOB column, show empty.
  if (text ? fit.blob : fit.blob || fit.numeric || fit.text) return u"";
  return std::nullopt;
}

// Decodes `count` values of a remnant: serial types from `serialTypes`, values from `body`,
// column k of the row judged against column firstColumn + k. Every value's bytes are passed,
// kept or not. Stops at a value that would reach past `body`, at a serial type the header does
// not hold, and at a number in a TEXT column (a sign that the remnant is not a row of this
// table). `record` keeps what was decoded so far.
void DecodeCarvedRecord(const Carver& carver, const ByteView& serialTypes, const ByteView& body, size_t count,
                        size_t firstColumn, CarvedRecord& record) {
  size_t typeAt = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t serial = 0;
    const size_t typeLength = serialTypes.Varint(typeAt, serial);
    const SQLiteColumnInfo* column = carver.GetColumnInfoAt(firstColumn + i);
    if (typeLength == 0 || !column) return;
    typeAt += typeLength;
    const ColumnFit fit = FitOf(*column);
    if (!fit.numbers && fit.text && serial % 2 == 1 && serial <= kSerialOne) return;

    const uint64_t length = ValueLength(serial);
    const size_t at = static_cast<size_t>(record.bodyBytes);
    if (length > body.size() || !body.Has(at, static_cast<size_t>(length))) {
      if (IsTextSerial(serial)) record.end = RecordEnd::kTruncated;
      return;
    }
    record.bodyBytes += length;
    if (auto value = CarvedValueText(carver, serial, fit, body.Sub(at, static_cast<size_t>(length))))
      record.values.push_back(std::move(*value));
  }
  record.end = RecordEnd::kComplete;
}

// The values of one freeblock row; a failure keeps those decoded before it.
std::vector<std::u16string> CarvedValues(const Carver& carver, const ByteView& serialTypes, const ByteView& body,
                                         size_t count, size_t firstColumn) {
  CarvedRecord record;
  try {
    DecodeCarvedRecord(carver, serialTypes, body, count, firstColumn, record);
  } catch (const std::exception& e) {
    QSP_REPORT("GetDeletedRowData", e);
  }
  return std::move(record.values);
}

std::u16string JoinValues(const std::vector<std::u16string>& values) {
  std::u16string text;
  for (size_t k = 0; k < values.size(); ++k) {
    if (k > 0) text += kRowSeparator;
    text += values[k];
  }
  return text;
}

// Cuts deleted-row text at every "\r\n": each piece before one is a row; what follows the last
// is not. A piece with no text has no values and is not a row.
void CutRows(const std::u16string& text, const CarvedRow& shape, std::vector<CarvedRow>& rows) {
  size_t start = 0;
  for (size_t end; (end = text.find(kCarvedRowEnd, start)) != std::u16string::npos; start = end + 2) {
    if (end <= start) continue;
    CarvedRow row = shape;
    row.text = text.substr(start, end - start);
    rows.push_back(std::move(row));
  }
}

std::vector<std::u16string> SplitValues(const std::u16string& row) {
  std::vector<std::u16string> values;
  const std::u16string_view separator = kRowSeparator;
  size_t start = 0;
  for (size_t end; (end = row.find(separator, start)) != std::u16string::npos; start = end + separator.size())
    values.push_back(row.substr(start, end - start));
  values.push_back(row.substr(start));
  return values;
}

// Calls `block(offset, size)` for every freeblock of the chain, in chain order.
template <typename Block>
void ForEachFreeblock(const ByteView& page, size_t h, Block&& block) {
  size_t offset = page.U16Or(h + format::kFirstFreeblock);
  while (offset != 0) {
    uint16_t next = 0, size = 0;
    if (!page.U16(offset, next) || !page.U16(offset + 2, size) || !page.Has(offset, size)) break;
    if (!block(offset, size)) break;
    // The chain runs to higher offsets; one that does not has looped or is damaged.
    if (next <= offset) break;
    offset = next;
  }
}

}  // namespace

int ColumnFitScore(const ItemList& values, const ColumnList& columns) {
  if (values.size() != columns.size()) return -1;
  int score = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    // A serial type standing for the value's storage class.
    uint64_t serial = kSerialNull;
    switch (values[k].valueClass) {
      case ValueClass::Integer: serial = 1; break;
      case ValueClass::Real: serial = kSerialFloat; break;
      case ValueClass::Text: serial = kSerialFirstVariable + 1; break;
      case ValueClass::Blob: serial = kSerialFirstVariable; break;
      case ValueClass::Null:
        // An INTEGER PRIMARY KEY is stored as NULL whatever its NOT NULL says.
        if (k == 0 && FirstColumnIsRowidAlias(columns)) {
          ++score;
          continue;
        }
        break;
      case ValueClass::Empty: continue;
    }
    switch (CheckSerial(serial, *columns[k])) {
      case Check::kFail: return -1;
      case Check::kPass: ++score; break;
      case Check::kUntested: break;
    }
  }
  return score;
}

std::u16string Carver::ForLeafNodes(const ByteView& page, size_t headerOffset) {
  try {
    return GetDeletedItems(page, headerOffset);
  } catch (const std::exception& e) {
    QSP_REPORT("ForLeafNodes", e);
    return {};
  }
}

std::u16string Carver::GetDeletedRowData(const ByteView& serialTypes, const ByteView& body, size_t count,
                                         size_t firstColumn) const {
  return JoinValues(CarvedValues(*this, serialTypes, body, count, firstColumn));
}

std::u16string Carver::FreeblockText(const ByteView& page, size_t offset, size_t size, bool& headerRebuilt) const {
  headerRebuilt = false;
  if (size <= format::kFreeblockHeaderSize) return {};
  const size_t n = columns_.size();
  const size_t remnantSize = size - format::kFreeblockHeaderSize;
  const ByteView remnant = page.Sub(offset + format::kFreeblockHeaderSize, remnantSize);
  uint64_t headerSize = 0;
  const size_t headerSizeLength = remnant.Varint(0, headerSize);
  std::u16string text;
  if (headerSizeLength > 0 && headerSize == n + 1) {
    const size_t body = static_cast<size_t>(headerSize);
    text = GetDeletedRowData(remnant.Sub(headerSizeLength, body - headerSizeLength), remnant.From(body), n, 0);
  } else if (FirstColumnIsRowidAlias(columns_)) {
    // The key column's NULL went with the header; the other serial types survived.
    std::vector<std::u16string> values = CarvedValues(*this, remnant.Sub(0, n - 1), remnant.From(n - 1), n - 1, 1);
    values.insert(values.begin(), kRowIdPlaceholder);
    text = JoinValues(values);
    headerRebuilt = true;
  } else {
    text = GetDeletedRowData(remnant.Sub(0, n), remnant.From(n), n, 0);
    headerRebuilt = true;
  }
  return text + kCarvedRowEnd;
}

std::u16string Carver::GetDeletedItems(const ByteView& page, size_t h) {
  std::u16string text;
  try {
    if (page.U8Or(h + format::kPageType) != format::kLeafTablePage) return text;
    // Freeing a cell overwrites its first four bytes (payload size, rowid and, for small rows,
    // the record's header size and first serial type) with the freeblock header.
    const size_t n = columns_.size();
    ForEachFreeblock(page, h, [&](size_t offset, size_t size) {
      if (size > format::kFreeblockHeaderSize && size - format::kFreeblockHeaderSize < n) return false;
      bool rebuilt = false;
      text += FreeblockText(page, offset, size, rebuilt);
      return true;
    });
  } catch (const std::exception& e) {
    QSP_REPORT("GetDeletedItems", e);
  }
  return text;
}

void Carver::CarveUnallocatedArea(const ByteView& page, size_t h, std::vector<CarvedRow>& rows) const {
  const size_t start = h + format::kLeafHeaderSize + format::kCellPointerSize * page.U16Or(h + format::kCellCount);
  const uint16_t contentStart = page.U16Or(h + format::kCellContentStart);
  const size_t end = std::min(contentStart == 0 ? format::kCellContentStartOfZero : contentStart, page.size());
  if (start >= end) return;
  const ByteView area = page.Sub(start, end - start);
  const size_t n = columns_.size();

  size_t pos = 0;
  while (pos < area.size()) {
    uint64_t headerSize = 0;
    const size_t headerSizeLength = area.Varint(pos, headerSize);
    // A varint that runs off the area: every later byte is part of it, so no header follows.
    if (headerSizeLength == 0) break;
    if (headerSize != n + 1) {
      pos += headerSizeLength;
      continue;
    }
    const size_t bodyStart = pos + n + 1;
    const ByteView serialTypes = area.Sub(pos + headerSizeLength, bodyStart - pos - headerSizeLength);
    if (!IsCandidate(*this, serialTypes, n)) {
      ++pos;
      continue;
    }
    CarvedRecord record;
    DecodeCarvedRecord(*this, serialTypes, area.From(bodyStart), n, 0, record);
    std::u16string text;
    if (record.end == RecordEnd::kComplete) {
      text = JoinValues(record.values) + kCarvedRowEnd;
    } else {
      // An unfinished record is a row only up to a line break inside one of its texts.
      for (const auto& value : record.values) text += value + kRowSeparator;
    }
    CarvedRow shape;
    shape.from = CarvedFrom::kUnallocatedArea;
    shape.fromTruncatedRecord = record.end == RecordEnd::kTruncated;
    shape.offset = static_cast<uint32_t>(start + pos);
    CutRows(text, shape, rows);
    pos = bodyStart + static_cast<size_t>(record.bodyBytes);
  }
}

bool Carver::CarveLeafPage(const ByteView& page, size_t h, std::vector<CarvedRow>& rows) {
  try {
    CarveUnallocatedArea(page, h, rows);
    // The freeblocks one at a time, so each row knows its block; the text is ForLeafNodes'.
    if (page.U8Or(h + format::kPageType) != format::kLeafTablePage) return true;
    const size_t n = columns_.size();
    ForEachFreeblock(page, h, [&](size_t offset, size_t size) {
      if (size > format::kFreeblockHeaderSize && size - format::kFreeblockHeaderSize < n) return false;
      CarvedRow shape;
      shape.offset = static_cast<uint32_t>(offset);
      try {
        CutRows(FreeblockText(page, offset, size, shape.headerRebuilt), shape, rows);
      } catch (const std::exception& e) {
        QSP_REPORT("GetDeletedItems", e);
        return false;
      }
      return true;
    });
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("GetDataForLeafNode", e);
    return false;
  }
}

RecoveredRow Carver::ToRecoveredRow(const CarvedRow& carved, int64_t pageNumber) {
  RecoveredRow row;
  for (auto& text : SplitValues(carved.text)) {
    ITEM value;
    value.valueClass = text.empty() ? ValueClass::Empty : ValueClass::Text;
    value.text = std::move(text);
    row.values.push_back(std::move(value));
  }
  row.origin = carved.from == CarvedFrom::kFreeblock ? RowOrigin::kFreeblock : RowOrigin::kUnallocated;
  row.page = pageNumber;
  row.offset = carved.offset;
  row.confidence = carved.fromTruncatedRecord ? Confidence::kLow
                   : carved.headerRebuilt     ? Confidence::kMedium
                                              : Confidence::kHigh;
  return row;
}

}  // namespace lithorex
