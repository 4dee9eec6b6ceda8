// The record decoder: turns one cell's payload (header of serial types, then values, the
// overflow chain included) into typed values.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/PayloadStream.h"
#include "reader/Record.h"

namespace lithorex {
namespace {

// The most bytes the decoder's text storage keeps from one record to the next.
constexpr size_t kKeptTextBytes = size_t{1} << 20;

using format::kSerialFirstVariable;
using format::kSerialFloat;
using format::kSerialNull;
using format::kSerialOne;
using format::kSerialZero;

// Up to eight bytes of the stream as a big-endian number; `got` says how many there were.
uint64_t ReadBigEndian(PayloadStream& stream, size_t width, size_t& got) {
  uint64_t v = 0;
  got = stream.Take(width, [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  });
  return v;
}

// Where a header that does not add up with its payload was altered, if one serial type was:
// values before `index` are sound, and `ownBytes` of the value at it are its own.
struct AlteredValue {
  size_t index = SIZE_MAX;
  uint64_t ownBytes = 0;
};

// Any type could have been any other, so the altered one is the first that can account for the
// difference. Its true length is its stated one less the excess: a header that states too much
// was altered at the first value at least that long; one that states too little, perhaps at the
// first value already (a longer text made a number), whose stated bytes are then its first.
AlteredValue FindAlteredValue(const ByteView& header, size_t pos, uint64_t payloadSize) {
  std::vector<uint64_t> lengths;
  uint64_t stated = header.size();
  for (size_t n = 0; pos < header.size(); pos += n) {
    uint64_t serial = 0;
    n = header.Varint(pos, serial);
    if (n == 0) break;
    lengths.push_back(format::ValueByteLength(serial));
    stated = format::AddLengths(stated, lengths.back());
  }
  if (stated == payloadSize || lengths.empty()) return {};
  if (stated < payloadSize) return {0, lengths.front()};
  const uint64_t excess = stated - payloadSize;
  for (size_t j = 0; j < lengths.size(); ++j)
    if (lengths[j] >= excess) return {j, lengths[j] - excess};
  return {0, 0};
}

}  // namespace

void RecordDecoder::ReadSchemaText(PayloadStream& stream, uint64_t size, std::string& out) {
  out.clear();
  if (file_.textEncoding == format::kEncodingUtf16le || file_.textEncoding == format::kEncodingUtf16be) {
    std::string bytes;
    stream.Read(size, bytes);
    std::u16string text = file_.DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string().swap(bytes);
    out = Utf16ToUtf8(text);
    return;
  }
  // A statement can be hundreds of megabytes: it is read once into room for all of it (no more
  // than the file holds) and kept in its own encoding, as the text DecodeText would give.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(std::max<int64_t>(file_.pageCount, 0)) *
                                                             static_cast<uint64_t>(file_.pageSize))));
  stream.Read(size, out);
  const size_t skip = out.size() >= 2 && out[0] == 0 ? 1 : 0;
  out.resize(std::min(out.size(), out.find('\0', skip)));
  out.erase(0, skip);
  if (!IsValidUtf8(out)) out = Utf16ToUtf8(Utf8ToUtf16(out));
}

std::u16string FormatReal(double value, bool shortest) {
  std::string text;
  AppendReal(text, value, shortest);
  return std::u16string(text.begin(), text.end());
}

size_t RecordDecoder::ReadVarint(const ByteView& view, size_t offset, int64_t& value) {
  uint64_t v = 0;
  const size_t length = view.Varint(offset, v);
  value = static_cast<int64_t>(v);
  return length;
}

CellFront RecordDecoder::ReadCellFront(uint8_t type, const ByteView& page, size_t cellOffset) const {
  CellFront cell;
  size_t pos = cellOffset + (type == format::kInteriorIndexPage ? format::kChildPointerSize : 0);
  const size_t payloadLength = ReadVarint(page, pos, cell.payloadSize);
  if (payloadLength == 0) return cell;
  pos += payloadLength;
  cell.localSize = file_.LocalPayloadSize(cell.payloadSize, type);
  if (type == format::kLeafTablePage) {
    const size_t rowidLength = ReadVarint(page, pos, cell.rowid);
    if (rowidLength == 0) return cell;
    pos += rowidLength;
    cell.hasRowid = true;
  }
  cell.recordOffset = pos;
  cell.readable = true;
  return cell;
}

size_t RecordDecoder::RecordExtent(const ByteView& page, size_t recordOffset) {
  const ByteView record = page.From(recordOffset);
  uint64_t extent = 0;
  // More than the page holds: not inside it.
  if (!StatedLength(record, extent) || extent > record.size()) return 0;
  return static_cast<size_t>(extent);
}

bool RecordDecoder::ReadHeader(const ByteView& local, int64_t payloadSize, PayloadStream& stream, std::string& spilled,
                               ByteView& header) {
  uint64_t headerSize = 0;
  const size_t headerVarint = local.Varint(0, headerSize);
  if (headerVarint == 0 || headerSize <= headerVarint) return false;
  if (headerSize <= local.size()) {
    header = local.Sub(0, static_cast<size_t>(headerSize));
    stream.Skip(headerSize);
    return true;
  }
  // A record of many columns whose payload leaves only the minimum on the leaf: its header goes
  // on over the overflow pages. No table has more columns than a header of this size can name.
  constexpr uint64_t kLargestHeader = 32767 * 9 + 9;
  if (local.size() >= static_cast<uint64_t>(payloadSize) || headerSize > static_cast<uint64_t>(payloadSize) ||
      headerSize > kLargestHeader || stream.Read(headerSize, spilled) != headerSize)
    return false;
  header = ByteView(reinterpret_cast<const uint8_t*>(spilled.data()), spilled.size());
  return true;
}

bool RecordDecoder::StatedLength(const ByteView& page, const CellFront& cell, uint64_t& length) const {
  if (cell.localSize <= 0) return false;
  const ByteView local = page.Sub(cell.recordOffset, static_cast<size_t>(std::min<int64_t>(cell.localSize, file_.pageSize)));
  if (StatedLength(local, length)) return true;
  const uint32_t firstOverflow =
      cell.payloadSize > cell.localSize ? page.U32Or(cell.recordOffset + static_cast<size_t>(cell.localSize)) : 0;
  PayloadStream stream(file_, local, cell.payloadSize, firstOverflow);
  std::string spilled;
  ByteView header;
  return ReadHeader(local, cell.payloadSize, stream, spilled, header) && StatedLength(header, length);
}

bool RecordDecoder::StatedLength(const ByteView& record, uint64_t& length) {
  uint64_t headerSize = 0;
  const size_t headerVarint = record.Varint(0, headerSize);
  if (headerVarint == 0 || headerSize < headerVarint || headerSize > record.size()) return false;
  const ByteView header = record.Sub(0, static_cast<size_t>(headerSize));
  length = headerSize;
  for (size_t pos = headerVarint; pos < header.size();) {
    uint64_t serial = 0;
    const size_t n = header.Varint(pos, serial);
    if (n == 0) return false;
    pos += n;
    length = format::AddLengths(length, format::ValueByteLength(serial));
  }
  return true;
}

std::u16string RecordDecoder::RemainTableColumn(int64_t pageNumber) {
  try {
    std::vector<uint8_t> page;
    if (pageNumber < 0 || !file_.ReadPage(pageNumber + 1, page)) return {};
    const ByteView text = ByteView(page).From(format::kOverflowPointerSize);
    size_t n = 0;
    while (n < text.size() && text.U8Or(n) != 0) ++n;
    return AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(text.Ptr(0, n)), n));
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

void RecordDecoder::describeContent(const ByteView& page, size_t recordOffset, int64_t localSize, int64_t payloadSize,
                                    const RecordOptions& options, ItemList& items) {
  if (localSize <= 0) return;
  // The local part never reaches past the page, whatever the cell claims.
  DatabaseFile& file = file_;
  const ByteView local = page.Sub(recordOffset, static_cast<size_t>(std::min<int64_t>(localSize, file.pageSize)));
  uint32_t firstOverflow = 0;
  if (payloadSize > localSize) firstOverflow = page.U32Or(recordOffset + static_cast<size_t>(localSize));

  // The header size is compared as the unsigned number it is stored as, before anything is
  // subtracted from it: a varint of 2^63 or more is no negative size. A header holds its own
  // size and at least one serial type.
  PayloadStream stream(file, local, payloadSize, firstOverflow);
  std::string spilled;
  ByteView header;
  if (!ReadHeader(local, payloadSize, stream, spilled, header)) return;
  const uint64_t headerSize = header.size();
  uint64_t statedHeaderSize = 0;
  const size_t headerVarint = header.Varint(0, statedHeaderSize);

  // Where each value's bytes end in the payload. A value whose end the stream never reached was
  // cut short by a broken chain: the bytes that came back are not the value, and a skipped
  // value (a blob of the preview) is only found out by a read after it.
  uint64_t payloadEnd = static_cast<uint64_t>(headerSize);
  struct Span {
    size_t item;
    uint64_t start, end;
  };
  // Storage reused from record to record: a table's rows pass through here one by one.
  thread_local std::vector<Span> spans;
  thread_local std::string textBytes;
  spans.clear();
  // The header has a byte at least for each value.
  items.reserve(items.size() + static_cast<size_t>(headerSize) - headerVarint);
  bool cutShort = false;
  // A text or blob the chain cut keeps the bytes that came before the cut, marked partial; a
  // number cut short, or a value none of whose bytes came, is no value at all.
  const auto markCut = [&](ITEM& item, const Span& span) {
    if (item.unread || item.partial) return;
    cutShort = true;
    const bool someBytes = stream.Position() > span.start;
    if (someBytes && (item.valueClass == ValueClass::Text || item.valueClass == ValueClass::Blob)) {
      item.partial = true;
      return;
    }
    if (item.inFile && PathExists(item.path)) RemoveFile(item.path);  // it holds a fragment
    item = ITEM::Unread();
  };
  const auto checkReached = [&] {
    for (const Span& span : spans)
      if (span.end > stream.Position()) markCut(items[span.item], span);
  };
  const bool utf16 = file.textEncoding == format::kEncodingUtf16le || file.textEncoding == format::kEncodingUtf16be;
  const AlteredValue altered = options.headerAltered ? FindAlteredValue(header,
                                                                        headerVarint, static_cast<uint64_t>(payloadSize))
                                                     : AlteredValue{};
  size_t pos = headerVarint;
  for (size_t j = 0; pos < static_cast<size_t>(headerSize); ++j) {
    uint64_t serial = 0;
    const size_t len = header.Varint(pos, serial);
    if (len == 0) break;
    pos += len;
    if (j >= altered.index) {
      // Past the altered type the values are read out of step; at it, only a text's or blob's
      // first bytes are surely its own.
      if (j > altered.index || serial < kSerialFirstVariable || altered.ownBytes == 0) {
        items.push_back(ITEM::Unread());
        continue;
      }
      serial = kSerialFirstVariable + serial % 2 + 2 * altered.ownBytes;
    }
    const uint64_t valueSize = format::ValueByteLength(serial);
    payloadEnd = format::AddLengths(payloadEnd, valueSize);
    try {
      const bool blobColumn = options.blobColumns && j < options.blobColumns->size() && (*options.blobColumns)[j];
      ITEM item;
      bool skipped = false;
      if (serial == kSerialNull) {
        item = ITEM::Null();
      } else if (const int width = format::IntegerWidth(serial); width > 0) {
        size_t got = 0;
        const uint64_t raw = ReadBigEndian(stream, static_cast<size_t>(width), got);
        item = ITEM::Integer(got == static_cast<size_t>(width) ? format::SignExtend(raw, got) : 0);
      } else if (serial == kSerialFloat) {
        size_t got = 0;
        uint64_t raw = ReadBigEndian(stream, format::kFloatSize, got) << (8 * (8 - got) % 64);
        if (got == 0) raw = 0;
        item = ITEM::Real(std::bit_cast<double>(raw));
      } else if (serial == kSerialZero || serial == kSerialOne) {
        item = ITEM::Integer(serial == kSerialOne ? 1 : 0);
      } else if (serial >= kSerialFirstVariable) {
        const uint64_t size = (serial - kSerialFirstVariable) / 2;
        // An export takes a text longer than a page the way it takes a blob (through the large
        // value handler); shown, it is a text like any other.
        const auto pageBytes = static_cast<uint64_t>(file.pageSize);
        const bool tooLargeText = !options.schemaRow && options.largeValues && (utf16 ? size / 2 > pageBytes : size > pageBytes);
        const bool isBlob = serial % 2 == 0 || blobColumn || tooLargeText;
        if (!isBlob && options.schemaRow) {
          item.valueClass = ValueClass::Text;
          ReadSchemaText(stream, size, item.bytes);
        } else if (!isBlob) {
          item.valueClass = ValueClass::Text;
          // A text on its cell's page is decoded where it is; one that runs over overflow pages
          // is gathered first.
          const uint8_t* data = nullptr;
          size_t length = static_cast<size_t>(size);
          std::string& bytes = textBytes;
          if (!stream.InPlace(size, data)) {
            bytes.clear();
            stream.Read(size, bytes);
            data = reinterpret_cast<const uint8_t*>(bytes.data());
            length = bytes.size();
          }
          // Every byte is the text's, zero bytes too (SQLite stores them and gives them back).
          if (length > 0) item.bytes = file.DecodeTextUtf8(data, length);
          // A large text's bytes are not kept past its value.
          if (bytes.capacity() > kKeptTextBytes) std::string().swap(bytes);
        } else {
          item.valueClass = serial % 2 == 0 ? ValueClass::Blob : ValueClass::Text;
          if (!options.largeValues) {
            // Unread, a text of a BLOB column is shown as the blob it is taken for.
            item.valueClass = ValueClass::Blob;
            stream.Skip(size);
            skipped = true;
          } else if (!options.largeValues->Take(item, size, stream)) {
            break;
          }
        }
      }
      // Serial types 10 and 11 are reserved and hold no bytes: an empty value.

      if (valueSize > 0) spans.push_back({items.size(), payloadEnd - valueSize, payloadEnd});
      item.partial = item.partial || j == altered.index;
      items.push_back(std::move(item));
      if (valueSize > 0 && !skipped) checkReached();
    } catch (const std::exception& e) {
      LOG_FAILURE(e);
    }
  }
  if (cutShort) ++file.damage.recordsCutShort;
}

void AppendReal(std::string& out, double value, bool shortest) {
  char buf[512];
  if (shortest && std::isfinite(value)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
    return;
  }
  if (std::isfinite(value)) {
    // Six digits after the point, as "%f" writes them (to_chars with a precision is printf's).
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (r.ec == std::errc()) {
      out.append(buf, r.ptr);
      return;
    }
  }
  const int n = std::snprintf(buf, sizeof buf, "%f", value);
  out.append(buf, static_cast<size_t>(std::max(0, std::min<int>(n, sizeof buf - 1))));
}

std::string ValueText(const ITEM& value, const ValueTextStyle& style) {
  std::string text;
  AppendValueText(text, value, style);
  return text;
}

void AppendValueText(std::string& out, const ITEM& value, const ValueTextStyle& style) {
  if (value.unread) {
    out += style.unread;
    return;
  }
  if (value.inFile) {
    AppendUtf8(out, value.path);
    return;
  }
  switch (value.valueClass) {
    case ValueClass::Null: out += style.null; return;
    case ValueClass::Integer: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value.integer).ptr);
      return;
    }
    case ValueClass::Real: AppendReal(out, value.real, style.exactReals); return;
    case ValueClass::Text: out += value.bytes; return;
    case ValueClass::Blob: out += style.blob; return;
    case ValueClass::Empty: return;
  }
}

}  // namespace lithorex
