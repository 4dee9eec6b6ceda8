// The SQLite 3 file format as this reader uses it: offsets, sizes and limits, each written once,
// with the format's own words. See the public "Database File Format" document of SQLite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lithorex::format {

// ---- The database header: the first 100 bytes of page 1 ----
inline constexpr size_t kDatabaseHeaderSize = 100;
// "The header string: "SQLite format 3\000"", 16 bytes at offset 0.
inline constexpr uint8_t kHeaderMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
// "Maximum embedded payload fraction. Must be 64.", "Minimum embedded payload fraction. Must be
// 32.", "Leaf payload fraction. Must be 32." 1 byte each.
inline constexpr size_t kHeaderMaxPayloadFraction = 21;
inline constexpr size_t kHeaderMinPayloadFraction = 22;
inline constexpr size_t kHeaderLeafPayloadFraction = 23;
inline constexpr uint8_t kMaxPayloadFraction = 64;
inline constexpr uint8_t kMinPayloadFraction = 32;
inline constexpr uint8_t kLeafPayloadFraction = 32;
// "The schema format number. Supported schema formats are 1, 2, 3, and 4."
inline constexpr uint32_t kMaxSchemaFormat = 4;
// "The database page size in bytes. Must be a power of two between 512 and 32768 inclusive,
// or the value 1 representing a page size of 65536." 2 bytes, big-endian.
inline constexpr size_t kHeaderPageSize = 16;
// "Bytes of unused "reserved" space at the end of each page. Usually 0." 1 byte.
inline constexpr size_t kHeaderReservedBytes = 20;
// "Page number of the first freelist trunk page." 4 bytes.
inline constexpr size_t kHeaderFirstFreelistTrunk = 32;
// The header fields a recovery report quotes, each "4 bytes" big-endian unless said:
// "File format write version. 1 for legacy; 2 for WAL." and the read version, 1 byte each.
inline constexpr size_t kHeaderWriteVersion = 18;
inline constexpr size_t kHeaderReadVersion = 19;
inline constexpr size_t kHeaderChangeCounter = 24;          // "File change counter."
inline constexpr size_t kHeaderDatabaseSize = 28;           // "Size of the database file in pages."
inline constexpr size_t kHeaderFreelistPageCount = 36;      // "Total number of freelist pages."
inline constexpr size_t kHeaderSchemaCookie = 40;           // "The schema cookie."
inline constexpr size_t kHeaderSchemaFormat = 44;           // "The schema format number."
inline constexpr size_t kHeaderUserVersion = 60;            // "The "user version""
inline constexpr size_t kHeaderApplicationId = 68;          // "The "Application ID""
inline constexpr size_t kHeaderVersionValidFor = 92;        // "The version-valid-for number."
inline constexpr size_t kHeaderSqliteVersion = 96;          // "SQLITE_VERSION_NUMBER"
// "The database text encoding. A value of 1 means UTF-8. A value of 2 means UTF-16le. A value
// of 3 means UTF-16be." 4 bytes.
inline constexpr size_t kHeaderTextEncoding = 56;
// "The page number of the largest root b-tree page when in auto-vacuum or incremental-vacuum
// modes, or zero otherwise": nonzero when the file keeps pointer-map pages.
inline constexpr size_t kHeaderLargestRootPage = 52;
// Pointer-map pages: the first is page 2, then one after every usable/5 pages it describes; each
// entry is a type byte and a 4-byte parent page number.
inline constexpr int64_t kFirstPointerMapPage = 2;
inline constexpr size_t kPointerMapEntrySize = 5;
inline constexpr uint8_t kPointerMapRootPage = 1;
inline constexpr uint8_t kPointerMapBtreePage = 5;

inline constexpr int64_t kMinPageSize = 512;
inline constexpr int64_t kPageSizeCodedAsOne = 65536;
// "The usable size is not allowed to be less than 480."
inline constexpr int64_t kMinUsableSize = 480;

inline constexpr int32_t kEncodingUtf8 = 1;
inline constexpr int32_t kEncodingUtf16le = 2;
inline constexpr int32_t kEncodingUtf16be = 3;

// ---- B-tree page header, relative to the header offset (100 on page 1, else 0) ----
inline constexpr size_t kPageType = 0;            // 1 byte: the b-tree page type flag
inline constexpr size_t kFirstFreeblock = 1;      // 2 bytes: start of the first freeblock, 0 for none
inline constexpr size_t kCellCount = 3;           // 2 bytes: number of cells on the page
inline constexpr size_t kCellContentStart = 5;    // 2 bytes: start of the cell content area
// "A zero value for this integer is interpreted as 65536."
inline constexpr size_t kCellContentStartOfZero = 65536;
inline constexpr size_t kFragmentedBytes = 7;     // 1 byte: fragmented free bytes in the cell content area
// SQLite defragments a page before its fragmented bytes pass 60: a larger count is no page it wrote.
inline constexpr uint8_t kMaxFragmentedBytes = 60;
inline constexpr size_t kRightMostChild = 8;      // 4 bytes: the right-most pointer, interior pages only
inline constexpr size_t kLeafHeaderSize = 8;      // the cell pointer array follows at +8 on leaves
inline constexpr size_t kInteriorHeaderSize = 12; // and at +12 on interior pages
inline constexpr size_t kCellPointerSize = 2;

inline constexpr uint8_t kInteriorIndexPage = 2;
inline constexpr uint8_t kInteriorTablePage = 5;
inline constexpr uint8_t kLeafIndexPage = 10;
inline constexpr uint8_t kLeafTablePage = 13;

inline constexpr size_t kChildPointerSize = 4;     // interior cells start with a child page number
inline constexpr size_t kOverflowPointerSize = 4;  // after a cell's local payload; first 4 bytes of an overflow page

// Freeblocks: "a 2-byte integer ... the start of the next freeblock ... and a 2-byte integer
// which is the size of this freeblock in bytes, including the 4-byte header".
inline constexpr size_t kFreeblockHeaderSize = 4;

// ---- Freelist trunk pages ----
// "The first four bytes of a trunk page contain the page number of the next trunk page ... The
// second integer on a freelist trunk page is the number of leaf page pointers to follow."
inline constexpr size_t kTrunkNext = 0;
inline constexpr size_t kTrunkLeafCount = 4;
inline constexpr size_t kTrunkLeaves = 8;
inline constexpr size_t kTrunkLeafPointerSize = 4;

// ---- Records ----
// Varints are 1 to 9 bytes.
inline constexpr size_t kMaxVarintLength = 9;
// Serial types: 0 NULL, 1-6 big-endian integers of 1, 2, 3, 4, 6 and 8 bytes, 7 an IEEE 754
// 64-bit float, 8 and 9 the integers 0 and 1, 10 and 11 reserved, N >= 12 even a blob of
// (N-12)/2 bytes, N >= 13 odd a text of (N-13)/2 bytes.
inline constexpr uint64_t kSerialNull = 0;
inline constexpr uint64_t kSerialLastInteger = 6;
inline constexpr uint64_t kSerialFloat = 7;
inline constexpr uint64_t kSerialZero = 8;
inline constexpr uint64_t kSerialOne = 9;
inline constexpr uint64_t kSerialReservedText = 11;
inline constexpr uint64_t kSerialFirstVariable = 12;
inline constexpr size_t kFloatSize = 8;

// Bytes an integer of serial type 1..6 takes; 0 for any other type.
constexpr int IntegerWidth(uint64_t serial) {
  constexpr int kWidths[] = {0, 1, 2, 3, 4, 6, 8};
  return serial <= kSerialLastInteger ? kWidths[serial] : 0;
}

// A big-endian two's-complement integer of `width` bytes (0..8), as its 64-bit value.
constexpr int64_t SignExtend(uint64_t raw, uint64_t width) {
  if (width == 0 || width >= 8) return static_cast<int64_t>(raw);
  const uint64_t sign = uint64_t{1} << (width * 8 - 1);
  return static_cast<int64_t>((raw ^ sign) - sign);
}

// Bytes a value of any serial type takes in the record's body.
constexpr uint64_t ValueByteLength(uint64_t serial) {
  if (serial == kSerialFloat) return kFloatSize;
  if (serial >= kSerialFirstVariable) return (serial - kSerialFirstVariable) / 2;
  return static_cast<uint64_t>(IntegerWidth(serial));
}

// a + b for lengths a damaged header names, held at UINT64_MAX instead of wrapping: a sum of
// serial types' lengths stays too large for any page rather than coming back small.
constexpr uint64_t AddLengths(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// ---- Limits ----
// A B-tree SQLite can build is never deeper than this; deeper trees come from damage.
inline constexpr int kMaxTreeDepth = 20;
// The most columns a table can have in SQLite's default build: a record with more values
// belongs to no table a reader of the file could have made.
inline constexpr size_t kDefaultMaxColumns = 2000;

}  // namespace lithorex::format

// ---- The write-ahead log (NAME-wal) ----
// A 32-byte header, then frames: a 24-byte frame header and one page image each.
namespace lithorex::format::wal {
// "Magic number. 0x377f0682 or 0x377f0683": the low bit set means the checksums read the
// content as big-endian 32-bit words, clear as little-endian.
inline constexpr uint32_t kMagic = 0x377f0682;
inline constexpr uint32_t kMagicBigEndianFlag = 1;
inline constexpr uint32_t kVersion = 3007000;
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kHeaderMagic = 0;
inline constexpr size_t kHeaderVersion = 4;
inline constexpr size_t kHeaderPageSize = 8;
inline constexpr size_t kHeaderCheckpointSequence = 12;
inline constexpr size_t kHeaderSalt1 = 16;
inline constexpr size_t kHeaderSalt2 = 20;
inline constexpr size_t kHeaderChecksum1 = 24;
inline constexpr size_t kHeaderChecksum2 = 28;
// The header's checksum covers its first 24 bytes.
inline constexpr size_t kHeaderChecksummed = 24;

inline constexpr size_t kFrameHeaderSize = 24;
inline constexpr size_t kFramePageNumber = 0;
// "For commit records, the size of the database file in pages after the commit. For all other
// records, zero."
inline constexpr size_t kFrameCommitSize = 4;
inline constexpr size_t kFrameSalt1 = 8;
inline constexpr size_t kFrameSalt2 = 12;
inline constexpr size_t kFrameChecksum1 = 16;
inline constexpr size_t kFrameChecksum2 = 20;
// A frame's checksum covers the first 8 bytes of its header, then the page image.
inline constexpr size_t kFrameChecksummed = 8;
}  // namespace lithorex::format::wal

// ---- The rollback journal (NAME-journal) ----
// A header padded to the sector size, then page records: a 4-byte page number, the page image,
// a 4-byte checksum. A journal may hold several such segments, each header starting on a sector
// boundary.
namespace lithorex::format::journal {
inline constexpr uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
inline constexpr size_t kHeaderMagic = 0;
// "Number of pages in the next segment of the journal, or -1 to mean all content to the end".
inline constexpr size_t kHeaderRecordCount = 8;
inline constexpr uint32_t kRecordsToEnd = 0xffffffff;
// "A random nonce for the checksum".
inline constexpr size_t kHeaderNonce = 12;
// "Initial size of the database in pages".
inline constexpr size_t kHeaderInitialSize = 16;
// "Size of a disk sector assumed by the process that wrote this journal."
inline constexpr size_t kHeaderSectorSize = 20;
inline constexpr size_t kHeaderPageSize = 24;
inline constexpr size_t kHeaderFields = 28;
inline constexpr uint32_t kMinSectorSize = 32;
inline constexpr uint32_t kMaxSectorSize = 65536;
// The checksum adds the nonce and every 200th byte of the image, from 200 bytes before its end
// down to the start.
inline constexpr size_t kChecksumStride = 200;
inline constexpr size_t kRecordPageNumberSize = 4;
inline constexpr size_t kRecordChecksumSize = 4;
}  // namespace lithorex::format::journal
