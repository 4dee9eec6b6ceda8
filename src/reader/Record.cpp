// The record decoder: turns one cell's payload (header of serial types, then values, the
// overflow chain included) into value texts.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/PayloadStream.h"
#include "reader/Record.h"

namespace lithorex {
namespace {

constexpr char16_t kAutoIndexMarker[] = u"sqlite_autoindex_";
constexpr char kAutoIndexMarkerUtf8[] = "sqlite_autoindex_";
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

}  // namespace

void RecordDecoder::ReadSchemaText(PayloadStream& stream, uint64_t size, std::string& out) {
  out.clear();
  if (file_.textEncoding == format::kEncodingUtf16le || file_.textEncoding == format::kEncodingUtf16be) {
    std::string bytes;
    stream.Read(size, bytes);
    std::u16string text = file_.DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string().swap(bytes);
    TrimInPlace(text);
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
  TrimInPlace(out);
}

std::u16string FormatReal(double value, bool shortest) {
  char buf[512];
  if (shortest && std::isfinite(value)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::u16string(buf, r.ptr);
  }
  if (std::isfinite(value)) {
    // Six digits after the point, as "%f" writes them (to_chars with a precision is printf's).
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    if (r.ec == std::errc()) return std::u16string(buf, r.ptr);
  }
  const int n = std::snprintf(buf, sizeof buf, "%f", value);
  return std::u16string(buf, buf + std::max(0, std::min<int>(n, sizeof buf - 1)));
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
  uint64_t headerSize = 0;
  const size_t headerVarint = record.Varint(0, headerSize);
  if (headerVarint == 0 || headerSize < headerVarint || headerSize > record.size()) return 0;
  const ByteView header = record.Sub(0, static_cast<size_t>(headerSize));
  uint64_t extent = headerSize;
  for (size_t pos = headerVarint; pos < header.size();) {
    uint64_t serial = 0;
    const size_t length = header.Varint(pos, serial);
    if (length == 0) return 0;
    pos += length;
    if (const int width = format::IntegerWidth(serial); width > 0) extent += static_cast<uint64_t>(width);
    else if (serial == kSerialFloat) extent += format::kFloatSize;
    else if (serial >= kSerialFirstVariable) extent += (serial - kSerialFirstVariable) / 2;
    if (extent > record.size()) return 0;  // more than the page holds: not inside it
  }
  return static_cast<size_t>(extent);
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
    QSP_REPORT("RemainTableColumn", e);
    return {};
  }
}

const std::u16string* RecordDecoder::describeContent(const ByteView& page, size_t recordOffset, int64_t localSize,
                                              int64_t payloadSize, const RecordOptions& options, ItemList& items) {
  if (localSize <= 0) return nullptr;
  // The local part never reaches past the page, whatever the cell claims.
  DatabaseFile& file = file_;
  const ByteView local = page.Sub(recordOffset, static_cast<size_t>(std::min<int64_t>(localSize, file.pageSize)));
  uint32_t firstOverflow = 0;
  if (payloadSize > localSize) firstOverflow = page.U32Or(recordOffset + static_cast<size_t>(localSize));

  int64_t headerSize = 0;
  const size_t headerVarint = ReadVarint(local, 0, headerSize);
  if (headerVarint == 0) return nullptr;
  if (headerSize - static_cast<int64_t>(headerVarint) <= 0 ||
      headerSize - static_cast<int64_t>(headerVarint) > localSize - static_cast<int64_t>(headerVarint) ||
      static_cast<uint64_t>(headerSize) > local.size())
    return nullptr;

  PayloadStream stream(file, local, payloadSize, firstOverflow);
  stream.Skip(static_cast<uint64_t>(headerSize));

  bool autoIndexPending = false;
  int64_t latestInteger = 0;
  // Where each value's bytes end in the payload. A value whose end the stream never reached was
  // cut short by a broken chain: the bytes that came back are not the value, and a skipped
  // value (a blob of the preview) is only found out by a read after it.
  uint64_t payloadEnd = static_cast<uint64_t>(headerSize);
  struct Span {
    size_t item;
    uint64_t end;
  };
  // Storage reused from record to record: a table's rows pass through here one by one.
  thread_local std::vector<Span> spans;
  thread_local std::vector<size_t> plainTexts;  // items decoded as text in place, candidates for the returned text
  thread_local std::string textBytes;
  spans.clear();
  plainTexts.clear();
  // The header has a byte at least for each value.
  items.reserve(items.size() + static_cast<size_t>(headerSize) - headerVarint);
  bool cutShort = false;
  const auto markUnread = [&](ITEM& item) {
    if (item.unread) return;
    if (item.inFile && PathExists(item.text)) RemoveFile(item.text);  // it holds a fragment
    item.unread = true;
    item.inFile = item.inBytes = false;
    item.bytes.clear();
    item.valueClass = ValueClass::Null;
    item.text = u"NULL";
    cutShort = true;
  };
  const auto checkReached = [&] {
    for (const Span& span : spans)
      if (span.end > stream.Position()) markUnread(items[span.item]);
  };
  size_t pos = headerVarint;
  for (size_t j = 0; pos < static_cast<size_t>(headerSize); ++j) {
    uint64_t serial = 0;
    const size_t len = local.Sub(0, static_cast<size_t>(headerSize)).Varint(pos, serial);
    if (len == 0) break;
    pos += len;
    const uint64_t valueSize = format::ValueByteLength(serial);
    payloadEnd += valueSize;
    try {
      const bool blobColumn = options.blobColumns && j < options.blobColumns->size() && (*options.blobColumns)[j];
      ITEM item;
      std::u16string& value = item.text;
      bool skipped = false;
      if (serial == kSerialNull) {
        item.valueClass = ValueClass::Null;
        value = u"NULL";
        if (autoIndexPending) {
          value = Trim(RemainTableColumn(static_cast<uint32_t>(latestInteger)));
          if (!value.empty() && value[0] == u',') value = Trim(value.substr(1));
          autoIndexPending = false;
        }
      } else if (const int width = format::IntegerWidth(serial); width > 0) {
        size_t got = 0;
        const uint64_t raw = ReadBigEndian(stream, static_cast<size_t>(width), got);
        latestInteger = got == static_cast<size_t>(width) ? format::SignExtend(raw, got) : 0;
        value = ToDecimal(latestInteger);
        item.valueClass = ValueClass::Integer;
      } else if (serial == kSerialFloat) {
        size_t got = 0;
        uint64_t raw = ReadBigEndian(stream, format::kFloatSize, got) << (8 * (8 - got) % 64);
        if (got == 0) raw = 0;
        double d;
        static_assert(sizeof d == sizeof raw);
        std::memcpy(&d, &raw, sizeof d);
        value = FormatReal(d, options.shortestReals);
        item.valueClass = ValueClass::Real;
      } else if (serial == kSerialZero || serial == kSerialOne) {
        value = serial == kSerialZero ? u"0" : u"1";
        item.valueClass = ValueClass::Integer;
      } else if (serial >= kSerialFirstVariable) {
        const uint64_t size = (serial - kSerialFirstVariable) / 2;
        // An export takes a text longer than a page the way it takes a blob (through the large
        // value handler); shown, it is a text like any other.
        const auto pageBytes = static_cast<uint64_t>(file.pageSize);
        const bool tooLargeText =
            !options.schemaRow && options.largeValues &&
            (file.textEncoding == format::kEncodingUtf16le ? size / 2 > pageBytes : size > pageBytes);
        const bool isBlob = serial % 2 == 0 || blobColumn || tooLargeText;
        if (!isBlob && options.schemaRow) {
          ReadSchemaText(stream, size, item.bytes);
          item.inBytes = true;
          plainTexts.push_back(items.size());
          item.valueClass = ValueClass::Text;
        } else if (!isBlob) {
          std::string& bytes = textBytes;
          bytes.clear();
          stream.Read(size, bytes);
          // A leading zero byte is dropped from UTF-8 text only: in UTF-16 of either byte order
          // it is half of a character.
          const bool utf16 =
              file.textEncoding == format::kEncodingUtf16le || file.textEncoding == format::kEncodingUtf16be;
          const size_t skip = !utf16 && bytes.size() >= 2 && bytes[0] == 0 ? 1 : 0;
          value = file.DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()) + skip, bytes.size() - skip);
          // A large text's bytes are not kept past its value.
          if (bytes.capacity() > kKeptTextBytes) std::string().swap(bytes);
          plainTexts.push_back(items.size());
          item.valueClass = ValueClass::Text;
        } else {
          item.valueClass = serial % 2 == 0 ? ValueClass::Blob : ValueClass::Text;
          if (!options.largeValues) {
            value = u"Blob";
            stream.Skip(size);
            skipped = true;
          } else if (!options.largeValues->Take(item, size, stream)) {
            break;
          }
        }
      }
      // Serial types 10 and 11 are reserved and hold no bytes: an empty value.

      if (item.inBytes ? item.bytes.find(kAutoIndexMarkerUtf8) != std::string::npos : Contains(value, kAutoIndexMarker))
        autoIndexPending = true;
      if (valueSize > 0) spans.push_back({items.size(), payloadEnd});
      items.push_back(std::move(item));
      if (valueSize > 0 && !skipped) checkReached();
    } catch (const std::exception& e) {
      QSP_REPORT("describeContent", e);
    }
  }
  if (cutShort) ++file.damage.recordsCutShort;
  for (auto k = plainTexts.rbegin(); k != plainTexts.rend(); ++k)
    if (*k < items.size() && !items[*k].unread) return &items[*k].text;
  return nullptr;
}

}  // namespace lithorex
