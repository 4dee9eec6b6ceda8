// The record decoder: turns one cell's payload (header of serial types, then values, the
// overflow chain included) into value texts, files schema rows into the catalog lists, and
// during an export writes blob values out as files named by their content.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Guard.h"
#include "reader/PayloadStream.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

// Walks a record with two cursors in step: `pos` moves through the serial types in the header
// while a PayloadStream moves through the value bytes, so each branch of `describeContent` has to
// consume exactly the bytes its serial type names. The small helpers above it turn raw big-endian
// bytes into numbers and text. Until `schemaRead` is set, a finished record also goes to
// `FileSchemaRow`, which sorts it into the catalog; afterwards records only fill `items`. The
// export settings decide whether a blob is skipped, held in memory or written to a file.
constexpr char16_t kAutoIndexMarker[] = u"sqlite_autoindex_";
constexpr size_t kBlobSniffBytes = 65536;  // bytes examined to name a blob's content
// An SQLite export keeps a value this size or smaller in memory; a larger one goes through a
// temporary file, so no row holds a large value's bytes.
constexpr uint64_t kInMemoryValueBytes = 65536;

using format::kSerialFirstVariable;
using format::kSerialFloat;
using format::kSerialNull;
using format::kSerialOne;
using format::kSerialZero;

// Widens a big-endian integer of `bytes` bytes to 64 bits by flipping the sign bit and subtracting
// it again: for one byte, 0xFF becomes 0x7F, less 0x80 is -1, while 0x7F becomes 0xFF, less 0x80
// is 127. Widths 0 and 8 return early because the shifts below do not suit them.
int64_t SignExtend(uint64_t raw, size_t bytes) {
  if (bytes == 0) return 0;
  if (bytes >= 8) return static_cast<int64_t>(raw);
  const unsigned bits = static_cast<unsigned>(bytes * 8);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((raw ^ sign) - sign);
}

// Folds only `text`, so `upper` must already be in capitals; letters outside a-z must match
// exactly.
bool EqualsIgnoringAsciiCase(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - 32) : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

// Gives 0 for no bytes; beyond eight bytes the earliest ones would be shifted out.
uint64_t BigEndianOf(const std::string& bytes) {
  uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace

std::u16string FormatReal(double value, bool shortest) {
  char buf[512];
  if (shortest && std::isfinite(value)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::u16string(buf, r.ptr);
  }
  // Infinities and NaN come here even when `shortest` is asked for. The largest double needs 309
  // digits before the point, so the buffer holds any "%f" result; the clamp turns a negative error
  // return into an empty text.
  const int n = std::snprintf(buf, sizeof buf, "%f", value);
  return std::u16string(buf, buf + std::max(0, std::min<int>(n, sizeof buf - 1)));
}

// Appends to the file, creating it if needed, even for zero bytes. An empty result means that the
// file could not be opened or an exception was caught.
std::u16string QuillonSQLiteParser::writeFileData(const std::u16string& path, const uint8_t* bytes, size_t length) {
  try {
    std::FILE* f = std::fopen(Utf16ToUtf8(path).c_str(), "ab");
    if (!f) return {};
    if (length && bytes) std::fwrite(bytes, 1, length, f);
    std::fclose(f);
    return path;
  } catch (const std::exception& e) {
    QSP_REPORT("writeFileData", e);
    return {};
  }
}

void QuillonSQLiteParser::describeContent(const ByteView& page, size_t recordOffset, int64_t localSize,
                                          int64_t payloadSize, ItemList& items, const std::u16string& tableName) {
  if (localSize <= 0) return;
  // The local part never reaches past the page, whatever the cell claims.
  DatabaseFile& file = File();
  const ByteView local = page.Sub(recordOffset, static_cast<size_t>(std::min<int64_t>(localSize, file.pageSize)));
  uint32_t firstOverflow = 0;
  // The first overflow page's number sits in the four bytes right after the local part; it stays 0
  // when the whole payload is on the page.
  if (payloadSize > localSize) firstOverflow = page.U32Or(recordOffset + static_cast<size_t>(localSize));

  int64_t headerSize = 0;
  const size_t headerVarint = ReadVarint(local, 0, headerSize);
  if (headerVarint == 0) return;
  // The header size counts its own varint, so a size of 1 with a one-byte varint names no values
  // and is refused. The header must also end within the local bytes, since serial types are read
  // from `local` and never from overflow pages.
  if (headerSize - static_cast<int64_t>(headerVarint) <= 0 ||
      headerSize - static_cast<int64_t>(headerVarint) > localSize - static_cast<int64_t>(headerVarint) ||
      static_cast<uint64_t>(headerSize) > local.size())
    return;

  PayloadStream stream(file, local, payloadSize, firstOverflow);
  stream.Skip(static_cast<uint64_t>(headerSize));

  std::u16string latestText;
  // Set once a value contains the automatic index marker. In a schema row such an index has a NULL
  // where its SQL would be, and the next NULL is then replaced by text read from the page that
  // `latestInteger` names, normally the root page decoded just before.
  bool autoIndexPending = false;
  int64_t latestInteger = 0;
  size_t pos = headerVarint;
  for (size_t j = 0; pos < static_cast<size_t>(headerSize); ++j) {
    uint64_t serial = 0;
    // The view is cut at the header's end so that a varint cannot run on into the values.
    const size_t len = local.Sub(0, static_cast<size_t>(headerSize)).Varint(pos, serial);
    if (len == 0) break;
    pos += len;
    try {
      const bool blobColumn = !columnNames.empty() && j < columns.size() &&
                              EqualsIgnoringAsciiCase(columns[j]->type, u"BLOB");
      ITEM item;
      std::u16string& value = item.text;
      if (serial == kSerialNull) {
        item.valueClass = ValueClass::Null;
        value = u"NULL";
        if (autoIndexPending) {
          value = Trim(RemainTableColumn(static_cast<uint32_t>(latestInteger)));
          if (!value.empty() && value[0] == u',') value = Trim(value.substr(1));
          autoIndexPending = false;
        }
      } else if (const int width = format::IntegerWidth(serial); width > 0) {
        std::string bytes;
        stream.Read(width, bytes);
        // The width is that of the bytes actually read, so a shortened integer takes its sign from
        // the first byte present.
        latestInteger = SignExtend(BigEndianOf(bytes), bytes.size());
        value = ToDecimal(latestInteger);
        item.valueClass = ValueClass::Integer;
      } else if (serial == kSerialFloat) {
        std::string bytes;
        stream.Read(8, bytes);
        // Left-aligns a short read so that the sign and exponent keep their places: five bytes are
        // shifted by 24 bits and the missing low bytes count as zero. The modulo keeps an empty
        // read from shifting by 64, which is undefined.
        uint64_t raw = BigEndianOf(bytes) << (8 * (8 - bytes.size()) % 64);
        if (bytes.empty()) raw = 0;
        double d;
        static_assert(sizeof d == sizeof raw);
        std::memcpy(&d, &raw, sizeof d);
        value = FormatReal(d, exporting);
        item.valueClass = ValueClass::Real;
      } else if (serial == kSerialZero || serial == kSerialOne) {
        value = serial == kSerialZero ? u"0" : u"1";
        item.valueClass = ValueClass::Integer;
      } else if (serial >= kSerialFirstVariable) {
        // Even types are blobs and odd ones texts; the integer division serves both, so 24 and 25
        // each give 6 bytes.
        const uint64_t size = (serial - kSerialFirstVariable) / 2;
        const auto pageBytes = static_cast<uint64_t>(file.pageSize);
        const bool tooLargeText =
            schemaRead && (file.textEncoding == format::kEncodingUtf16le ? size / 2 > pageBytes : size > pageBytes);
        // Texts in columns declared BLOB, and over-long ones once the schema is read, take the
        // blob path but keep the class Text. With 4096-byte pages, a UTF-16LE text is over-long
        // from 4097 code units.
        const bool isBlob = serial % 2 == 0 || blobColumn || tooLargeText;
        if (!isBlob) {
          std::string bytes;
          stream.Read(size, bytes);
          // A leading zero byte is dropped, except in big-endian UTF-16 where it starts a character.
          size_t skip = bytes.size() >= 2 && bytes[0] == 0 && file.textEncoding != format::kEncodingUtf16be ? 1 : 0;
          value = DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()) + skip, bytes.size() - skip);
          // Schema text is trimmed for the catalog; table values keep every character.
          if (!schemaRead) value = Trim(value);
          latestText = value;
          item.valueClass = ValueClass::Text;
        } else {
          item.valueClass = serial % 2 == 0 ? ValueClass::Blob : ValueClass::Text;
          const bool toFile = exporting && (exportType == kExportSQLite || (exportActiveRecords && exportAllMediaFiles));
          if (!toFile) {
            value = u"Blob";
            // The bytes are passed over even though nothing is kept, or the next value would start
            // inside this one.
            stream.Skip(size);
          } else if (exportType == kExportSQLite && size <= kInMemoryValueBytes) {
            value = u"Blob";
            stream.Read(size, item.bytes);
            item.inBytes = true;
          } else {
            std::u16string path;
            if (exportType == kExportCSV || exportType == kExportPDF) {
              const std::u16string folder = outputFolder + u"/Media Files/" + SafePathComponent(tableName);
              if (!IsFolder(folder) && !CreateFolders(folder)) {
                ShowNotice(u"Failed to create folder at path" + folder);
                // Gives up the whole record, not just this value; `items` keeps the values already
                // appended.
                return;
              }
              path = folder + u"/Image_" + GuidBraced(NewGuid());
            } else {
              path = GetTempPathW();
            }
            std::FILE* f = std::fopen(Utf16ToUtf8(path).c_str(), "ab");
            std::string head;
            // Runs even when the file did not open, so the stream still reaches the next value.
            // `head` collects at most the first `kBlobSniffBytes` for naming the format, while the
            // rest goes straight to disk.
            stream.Take(size, [&](const uint8_t* p, size_t n) {
              if (f) std::fwrite(p, 1, n, f);
              if (head.size() < kBlobSniffBytes)
                head.append(reinterpret_cast<const char*>(p), std::min(n, kBlobSniffBytes - head.size()));
            });
            if (f) {
              std::fclose(f);
              const std::u16string named =
                  path + u"." + GetFormatOfBlob(reinterpret_cast<const uint8_t*>(head.data()),
                                                static_cast<int64_t>(head.size()));
              // If the rename fails, the value names the file under its path without the
              // extension, where the bytes still are.
              value = RenamePath(path, named) ? named : path;
              item.inFile = true;
            }
          }
        }
      }
      // Serial types 10 and 11 are reserved and hold no bytes: an empty value.

      if (Contains(value, kAutoIndexMarker)) autoIndexPending = true;
      items.push_back(std::move(item));
    } catch (const std::exception& e) {
      QSP_REPORT("describeContent", e);
    }
  }

  // Rows of ordinary tables end here; only schema rows are filed.
  if (schemaRead) return;
  try {
    FileSchemaRow(items, latestText);
  } catch (const std::exception& e) {
    QSP_REPORT("describeContent", e);
  }
}

// `latestText` is the last value decoded as text, which is the SQL when the row has one. Fields
// beyond the fifth are ignored, and those a short record lacks stay empty.
void QuillonSQLiteParser::FileSchemaRow(const ItemList& items, const std::u16string& latestText) {
  SchemaRecord row;
  std::u16string* const fields[] = {&row.type, &row.name, &row.tableName, &row.rootPage, &row.sql};
  for (size_t k = 0; k < items.size() && k < std::size(fields); ++k) *fields[k] = items[k].text;
  // Schema rows are filed by the words of their SQL, each test on its own.
  Catalog& schema = catalog();
  if (Contains(latestText, u"TRIGGER")) schema.triggers.push_back(row);
  if (Contains(latestText, u"VIEW")) schema.views.push_back(row);
  if (Contains(latestText, u"INDEX")) schema.indexes.push_back(row);
  if (Contains(latestText, u"CREATE TABLE")) schema.tables.push_back(row);
  // "CREATE VIRTUAL TABLE" does not contain "CREATE TABLE", so the previous test does not match on
  // that phrase. A row whose SQL holds several of these words is copied into several lists.
  if (Contains(latestText, u"CREATE VIRTUAL TABLE")) schema.virtualTables.push_back(row);
}

}  // namespace lithorex
