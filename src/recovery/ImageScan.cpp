// The scan of a raw image for SQLite pages, and the checks that tell a page from other bytes.
#include "recovery/ImageScan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/CFile64.h"
#include "platform/Digest.h"
#include "reader/Format.h"
#include "reader/Record.h"

namespace lithorex {
namespace {

using format::kInteriorIndexPage;
using format::kInteriorTablePage;
using format::kLeafIndexPage;
using format::kLeafTablePage;

// Slides a window over a raw image and looks at the first byte of each sector, so the costly
// checks run just where a database header, a B-tree page or a write-ahead log could begin.
// ScanImage picks a probe by that byte. For a tree page, FittingPageSize tries growing page sizes
// out of PageGeometries, and ProbeTreePage decides whether the bytes hold together at one of them.
// A probe's output counts only when it reports success. What passes becomes an ImageHit, appended
// in offset order, while the bytes are hashed as they are read.
constexpr int64_t kMaxPage = format::kPageSizeCodedAsOne;
// The window the scan reads through: a few megabytes at a time, plus one largest page carried
// over so a page that starts near a chunk's end is checked whole.
constexpr size_t kChunkBytes = size_t{8} << 20;

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
// 992. The lower bound matters too, since 0 would pass the bit test alone.
bool IsPageSize(int64_t size) {
  return size >= format::kMinPageSize && size <= kMaxPage && (size & (size - 1)) == 0;
}

bool IsTreePageType(uint8_t type) {
  return type == kInteriorIndexPage || type == kInteriorTablePage || type == kLeafIndexPage || type == kLeafTablePage;
}

// Values the record header at `recordOffset` names, reading no further than `localSize` bytes;
// 0 when the header is not a record header inside them.
uint16_t RecordValueCount(const ByteView& page, size_t recordOffset, int64_t localSize) {
  // A negative size becomes an empty view; cast directly, it would wrap to a huge length.
  const ByteView local = page.Sub(recordOffset, static_cast<size_t>(std::max<int64_t>(localSize, 0)));
  uint64_t headerSize = 0;
  const size_t headerVarint = local.Varint(0, headerSize);
  // The header size counts its own varint. In the bytes 03 01 17 the size is 3 and one byte is the
  // varint itself, which leaves serial types 1 and 23 and a count of 2.
  if (headerVarint == 0 || headerSize < headerVarint || headerSize > local.size()) return 0;
  const ByteView header = local.Sub(0, static_cast<size_t>(headerSize));
  size_t count = 0;
  for (size_t pos = headerVarint; pos < header.size();) {
    uint64_t serial = 0;
    const size_t length = header.Varint(pos, serial);
    if (length == 0) return 0;
    // Serial types 10 and 11 are reserved: SQLite never writes them.
    if (serial == 10 || serial == format::kSerialReservedText) return 0;
    pos += length;
    // Random bytes can pass for a long run of serial types; the cap ends the walk and bounds the
    // count before it is narrowed to 16 bits.
    if (++count > format::kDefaultMaxColumns) return 0;
  }
  // A header with no serial types also gives 0, so a caller cannot tell it from an unreadable one;
  // ProbeTreePage refuses both.
  return static_cast<uint16_t>(count);
}

}  // namespace

// Being a power of two no larger than the largest page, an accepted sector divides the 8 MiB step
// of the window, which keeps the window's start on a sector boundary.
bool IsCarveSector(int64_t sector) { return IsPageSize(sector); }

PageGeometries::PageGeometries() {
  // Eight doublings cover the range: the first entry is 512 and the last 65536, the same sizes
  // FittingPageSize steps through.
  int64_t size = format::kMinPageSize;
  for (DatabaseFile& file : sizes_) {
    file.SetGeometry(size, format::kEncodingUtf8);
    size *= 2;
  }
}

const DatabaseFile* PageGeometries::Of(int64_t pageSize) const {
  for (const DatabaseFile& file : sizes_)
    if (file.pageSize == pageSize) return &file;
  return nullptr;
}

// Cell offsets count from the start of the page, not from its header, so `bytes` must begin at the
// page's first byte even when `h` is 100. On false, `probe` and `links` may be partly filled and
// must not be used.
bool ProbeTreePage(const ByteView& bytes, size_t h, const DatabaseFile& geometry, TreePageProbe& probe,
                   TreePageLinks* links) {
  probe = {};
  // Cells live in the usable part of the page; reserved bytes at its end hold none.
  const ByteView page = bytes.Sub(0, static_cast<size_t>(geometry.usableSize));
  const size_t usable = static_cast<size_t>(geometry.usableSize);
  uint8_t type = 0;
  uint16_t cellCount = 0, contentStart16 = 0;
  uint8_t fragmented = 0;
  if (!page.U8(h + format::kPageType, type) || !IsTreePageType(type) || !page.U16(h + format::kCellCount, cellCount) ||
      !page.U16(h + format::kCellContentStart, contentStart16) || !page.U8(h + format::kFragmentedBytes, fragmented))
    return false;
  if (fragmented > format::kMaxFragmentedBytes) return false;
  const bool interior = type == kInteriorIndexPage || type == kInteriorTablePage;
  const size_t headerEnd = h + (interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
  const size_t pointersEnd = headerEnd + size_t{cellCount} * format::kCellPointerSize;
  // The field has 16 bits, so 65536 is stored as 0. On a smaller page that value lies past the
  // usable size and fails the test below.
  const size_t contentStart = contentStart16 == 0 ? format::kCellContentStartOfZero : contentStart16;
  // The cell content area starts after the pointer array and inside the page (a page with no
  // cells may have its content start at the page's end).
  if (pointersEnd > contentStart || contentStart > usable || pointersEnd > usable) return false;
  uint16_t firstFreeblock = 0;
  page.U16(h + format::kFirstFreeblock, firstFreeblock);
  // A freeblock needs room for its own header and cannot overlap the pointer array. Just the first
  // one is checked; the chain is not followed.
  if (firstFreeblock != 0 && (firstFreeblock < pointersEnd || firstFreeblock + format::kFreeblockHeaderSize > usable))
    return false;
  if (interior) {
    uint32_t right = 0;
    if (!page.U32(h + format::kRightMostChild, right) || right == 0) return false;
    if (links) links->children.clear();
  }
  if (links) links->overflow.clear(), links->cells.clear();

  RecordDecoder decoder(const_cast<DatabaseFile&>(geometry));
  int64_t previousKey = 0;
  for (uint16_t i = 0; i < cellCount; ++i) {
    uint16_t cell = 0;
    page.U16(headerEnd + size_t{i} * format::kCellPointerSize, cell);
    // The cell must start in the content area; the decoding below finds out whether the rest of it
    // fits.
    if (cell < contentStart || cell >= usable) return false;
    if (links) links->cells.push_back(cell);
    if (type == kInteriorTablePage) {
      uint32_t child = 0;
      uint64_t key = 0;
      // The key's varint follows the child page number. A child that cannot be read gives length
      // 0, so one test covers both failures.
      const size_t keyLength = page.U32(cell, child) ? page.Varint(cell + format::kChildPointerSize, key) : 0;
      if (keyLength == 0 || child == 0) return false;
      // Rowids are signed 64-bit values stored as unsigned varints, so order must be judged after
      // the cast: a key with all 64 bits set is -1 and sorts before 1.
      const auto signedKey = static_cast<int64_t>(key);
      if (i > 0 && signedKey <= previousKey) return false;  // keys ascend
      previousKey = signedKey;
      if (i == 0) probe.firstKey = signedKey;
      probe.lastKey = signedKey;
      if (links) links->children.push_back({child, true, signedKey});
      continue;
    }
    const CellFront front = decoder.ReadCellFront(type, page, cell);
    if (!front.readable || front.payloadSize <= 0 || front.localSize <= 0) return false;
    // An interior index cell starts with its left child's page number and carries a record as
    // well, so it goes on to the payload checks below, and such a page gets a shape too.
    if (type == kInteriorIndexPage) {
      uint32_t child = 0;
      if (!page.U32(cell, child) || child == 0) return false;
      if (links) links->children.push_back({child, false, 0});
    }
    if (type == kLeafTablePage) {
      // A repeated rowid fails as well as a falling one. The first cell has nothing to compare
      // with, and 0 would be a wrong floor because rowids may be negative.
      if (i > 0 && front.rowid <= previousKey) return false;  // rowids ascend
      previousKey = front.rowid;
      if (i == 0) probe.firstKey = front.rowid;
      probe.lastKey = front.rowid;
    }
    if (front.payloadSize == front.localSize) {
      // The whole record is on the page: its serial types add up to its payload size exactly.
      if (RecordDecoder::RecordExtent(page, front.recordOffset) != static_cast<size_t>(front.payloadSize)) return false;
      // The first record alone sets the shape. Later records may differ in value count, as rows
      // written before an ALTER TABLE ADD COLUMN do, so they are not compared with it.
      if (i == 0) probe.shape = RecordValueCount(page, front.recordOffset, front.localSize);
      if (probe.shape == 0 && i == 0) return false;
    } else {
      // A spilled record keeps the first overflow page's number right after its local bytes. Page
      // 0 does not exist, so a zero there refutes the cell.
      uint32_t overflow = 0;
      if (!page.Has(front.recordOffset, static_cast<size_t>(front.localSize) + format::kOverflowPointerSize) ||
          !page.U32(front.recordOffset + static_cast<size_t>(front.localSize), overflow) || overflow == 0)
        return false;
      // The serial types cannot be summed against a payload that continues elsewhere, so the test
      // is that the whole record header lies in the local part.
      const uint16_t values = RecordValueCount(page, front.recordOffset, front.localSize);
      if (values == 0) return false;
      if (i == 0) probe.shape = values;
      // With a payload of 5000 bytes and 1000 of them local, the chain has to supply 4000.
      if (links) links->overflow.push_back({overflow, front.payloadSize - front.localSize});
    }
  }
  if (interior && links) {
    uint32_t right = 0;
    page.U32(h + format::kRightMostChild, right);
    // The right-most child goes last, after the cells' children, so the list stays in key order.
    links->children.push_back({right, false, 0});
  }
  probe.pageType = type;
  probe.cellCount = cellCount;
  return true;
}

// The size found is a lower bound: a larger page whose cells all sit low may also hold together at
// a smaller size. `probe` describes the page only when the result is above 0.
int64_t FittingPageSize(const ByteView& bytes, const PageGeometries& geometries, TreePageProbe& probe) {
  uint8_t type = 0;
  uint16_t cellCount = 0;
  // A page without cells is refused because nothing in it tells one page size from another.
  if (!bytes.U8(format::kPageType, type) || !IsTreePageType(type) || !bytes.U16(format::kCellCount, cellCount) ||
      cellCount == 0)
    return 0;
  // The page is at least as large as its last cell pointer says.
  const size_t headerEnd = type == kInteriorIndexPage || type == kInteriorTablePage ? format::kInteriorHeaderSize
                                                                                    : format::kLeafHeaderSize;
  uint16_t highest = 0;
  for (uint16_t i = 0; i < cellCount; ++i) {
    uint16_t cell = 0;
    if (!bytes.U16(headerEnd + size_t{i} * format::kCellPointerSize, cell)) return 0;
    highest = std::max(highest, cell);
  }
  // The size must exceed the highest cell offset: 3000 leads to 4096, and 4096 leads to 8192. A
  // 16-bit offset is at most 65535, so this stops at 65536 at the latest.
  int64_t size = format::kMinPageSize;
  while (size <= highest) size *= 2;
  for (; size <= kMaxPage; size *= 2) {
    // Larger sizes need still more bytes, so the search ends here; this happens near the end of an
    // image.
    if (!bytes.Has(0, static_cast<size_t>(size))) return 0;
    if (ProbeTreePage(bytes, 0, *geometries.Of(size), probe)) return size;
  }
  return 0;
}

bool ProbeDatabaseHeader(const ByteView& bytes, HeaderProbe& header) {
  const uint8_t* magic = bytes.Ptr(0, sizeof format::kHeaderMagic);
  if (!magic || std::memcmp(magic, format::kHeaderMagic, sizeof format::kHeaderMagic) != 0) return false;
  // With the whole header known to be present, the field reads below cannot run short. `header` is
  // filled only after the last check passes.
  if (!bytes.Has(0, format::kDatabaseHeaderSize)) return false;
  int64_t size = bytes.U16Or(format::kHeaderPageSize);
  // 65536 does not fit the 16-bit field, so the format stores it as 1.
  if (size == 1) size = kMaxPage;
  if (!IsPageSize(size)) return false;
  const uint8_t write = bytes.U8Or(format::kHeaderWriteVersion), read = bytes.U8Or(format::kHeaderReadVersion);
  if (write < 1 || write > 2 || read < 1 || read > 2) return false;
  if (bytes.U8Or(format::kHeaderMaxPayloadFraction) != format::kMaxPayloadFraction ||
      bytes.U8Or(format::kHeaderMinPayloadFraction) != format::kMinPayloadFraction ||
      bytes.U8Or(format::kHeaderLeafPayloadFraction) != format::kLeafPayloadFraction)
    return false;
  const uint8_t reserved = bytes.U8Or(format::kHeaderReservedBytes);
  // This limits the smallest page: 512 bytes with 32 reserved leaves the required 480, with 33 it
  // fails.
  if (size - reserved < format::kMinUsableSize) return false;
  // A new, empty database has schema format 0 and text encoding 0 until its first table.
  const uint32_t schemaFormat = bytes.U32Or(format::kHeaderSchemaFormat);
  const uint32_t encoding = bytes.U32Or(format::kHeaderTextEncoding);
  if (schemaFormat > format::kMaxSchemaFormat || encoding > static_cast<uint32_t>(format::kEncodingUtf16be)) return false;
  header.pageSize = size;
  header.reservedBytes = reserved;
  header.textEncoding = encoding == 0 ? format::kEncodingUtf8 : static_cast<int32_t>(encoding);
  header.walMode = write == 2;
  // Older SQLite writers could change the file without updating this size; matching counters show
  // that the last writer kept it.
  const uint32_t pages = bytes.U32Or(format::kHeaderDatabaseSize);
  header.databasePages =
      pages != 0 && bytes.U32Or(format::kHeaderVersionValidFor) == bytes.U32Or(format::kHeaderChangeCounter) ? pages : 0;
  return true;
}

bool ProbeWalHeader(const ByteView& bytes, WalHeaderProbe& wal) {
  namespace w = format::wal;
  uint32_t magic = 0;
  // The flag bit tells the checksum byte order, so it is masked out to accept both forms of the
  // magic.
  if (!bytes.U32(w::kHeaderMagic, magic) || (magic & ~w::kMagicBigEndianFlag) != w::kMagic) return false;
  if (bytes.U32Or(w::kHeaderVersion) != w::kVersion) return false;
  // Unlike the database header, the log stores its page size in 32 bits, so 65536 appears as
  // itself.
  const int64_t size = bytes.U32Or(w::kHeaderPageSize);
  if (!IsPageSize(size)) return false;
  wal.pageSize = size;
  wal.salt1 = bytes.U32Or(w::kHeaderSalt1);
  wal.salt2 = bytes.U32Or(w::kHeaderSalt2);
  wal.bigEndianChecksums = (magic & w::kMagicBigEndianFlag) != 0;
  // The first frame carries the header's salts: a log that holds at least one frame of its own.
  const size_t frame = w::kHeaderSize;
  // Zeroed bytes after a header with zero salts would match them; the page number test refuses
  // that case. `wal` is already filled when this returns false.
  return bytes.U32Or(frame + w::kFrameSalt1) == wal.salt1 && bytes.U32Or(frame + w::kFrameSalt2) == wal.salt2 &&
         bytes.U32Or(frame + w::kFramePageNumber) != 0;
}

bool ScanImage(CFile64& image, const ImageScanOptions& options, ImageIndex& index, std::string& error) {
  index = {};
  index.sector = options.sector;
  index.imageSize = image.Size();
  // This must come before the loop: a sector of 0 would never advance it.
  if (!IsCarveSector(options.sector)) {
    error = "the sector size must be a power of two from 512 to 65536";
    return false;
  }
  if (index.imageSize < 0) {
    error = "its size cannot be told";
    return false;
  }
  const PageGeometries geometries;
  std::unique_ptr<Sha256> digest = options.digest ? std::make_unique<Sha256>() : nullptr;
  std::vector<uint8_t> window(kChunkBytes + static_cast<size_t>(kMaxPage));
  const size_t sector = static_cast<size_t>(options.sector);
  int64_t base = 0;  // image offset of window[0], always at a sector boundary
  size_t filled = 0;
  bool atEnd = false;
  TreePageProbe probe;
  while (true) {
    while (!atEnd && filled < window.size()) {
      const size_t got = image.ReadAt(window.data() + filled, window.size() - filled, base + static_cast<int64_t>(filled));
      // A read may return fewer bytes than asked, so the window is filled in a loop. Zero bytes
      // can mean the end or a failure, and the size comparison after the loop tells which.
      if (got == 0) {
        atEnd = true;
        break;
      }
      // Hashing at the read takes each byte once, in image order; the bytes carried over to the
      // next window are not read again.
      if (digest) digest->Update(window.data() + filled, got);
      filled += got;
    }
    // Sector starts whose largest page lies wholly in the window; at the end, every one left.
    const size_t limit = atEnd ? filled : filled - static_cast<size_t>(kMaxPage);
    // Before the end the window is full, so the limit is exactly 8 MiB and the last 65536 bytes
    // wait for the next round. No sector is tested twice, so no find is recorded twice.
    for (size_t p = 0; p < limit; p += sector) {
      const uint8_t* at = window.data() + p;
      const uint8_t first = at[0];
      if (first == format::kHeaderMagic[0]) {
        const ByteView bytes(at, std::min(filled - p, static_cast<size_t>(kMaxPage)));
        HeaderProbe header;
        if (ProbeDatabaseHeader(bytes, header)) {
          ImageHit hit;
          hit.offset = base + static_cast<int64_t>(p);
          hit.kind = ImageHitKind::kDatabaseHeader;
          hit.pageSize = static_cast<uint32_t>(header.pageSize);
          hit.databasePages = header.databasePages;
          hit.reservedBytes = header.reservedBytes;
          hit.textEncoding = static_cast<uint8_t>(header.textEncoding);
          // The first page's B-tree header sits behind the database header. Its type is copied as
          // it stands, without ProbeTreePage.
          hit.pageType = bytes.U8Or(format::kDatabaseHeaderSize + format::kPageType);
          index.hits.push_back(hit);
        }
      } else if (IsTreePageType(first)) {
        const ByteView bytes(at, std::min(filled - p, static_cast<size_t>(kMaxPage)));
        if (const int64_t size = FittingPageSize(bytes, geometries, probe); size > 0) {
          ImageHit hit;
          hit.offset = base + static_cast<int64_t>(p);
          hit.kind = ImageHitKind::kTreePage;
          hit.pageSize = static_cast<uint32_t>(size);
          hit.pageType = probe.pageType;
          hit.cellCount = probe.cellCount;
          hit.firstKey = probe.firstKey;
          hit.lastKey = probe.lastKey;
          hit.shape = probe.shape;
          index.hits.push_back(hit);
        }
      } else if (first == static_cast<uint8_t>(format::wal::kMagic >> 24)) {
        const ByteView bytes(at, std::min(filled - p, static_cast<size_t>(kMaxPage)));
        WalHeaderProbe wal;
        if (ProbeWalHeader(bytes, wal)) {
          ImageHit hit;
          hit.offset = base + static_cast<int64_t>(p);
          hit.kind = ImageHitKind::kWalHeader;
          // The salts and checksum order are not kept in the hit; whoever needs them must read the
          // log header again at its offset.
          hit.pageSize = static_cast<uint32_t>(wal.pageSize);
          index.hits.push_back(hit);
        }
      }
    }
    // This counts bytes read, so before the end it includes the carried tail whose sectors are
    // still untested.
    index.bytesScanned = base + static_cast<int64_t>(filled);
    if (options.progress) options.progress(index.bytesScanned, index.imageSize);
    if (options.stopRequested && options.stopRequested()) {
      error = "stopped";
      return false;
    }
    if (atEnd) break;
    // After the first full window 65536 bytes move to the front, `base` becomes 8388608 and the
    // next read starts at 8454144, where the last one ended.
    std::memmove(window.data(), window.data() + limit, filled - limit);
    base += static_cast<int64_t>(limit);
    filled -= limit;
  }
  if (index.bytesScanned < index.imageSize) {
    error = "it could not be read to its end";
    return false;
  }
  // The digest is set only after a complete read, since a partial one could be taken for the
  // image's own.
  if (digest) index.sha256 = digest->HexDigest();
  return true;
}

}  // namespace lithorex
