// Finding SQLite pages in a raw image (a disk image, a memory dump, raw flash): one streaming
// pass at sector alignment that keeps only a compact index of what it found (database headers,
// B-tree pages that hold together, write-ahead log headers), so memory stays bounded however
// large the image is. The pages are read again by offset when databases are assembled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

class CFile64;

// The largest page SQLite writes: the most bytes any find needs past its own offset.
inline constexpr int64_t kMaxCarvePageSize = 65536;

// What one B-tree page holds together as, read at one page size: its type, cells, keys and the
// shape of its records.
struct TreePageProbe {
  uint8_t pageType = 0;
  uint16_t cellCount = 0;
  // Rowids of a table leaf's first and last cells, or the first and last keys of a table
  // interior page (0 for index pages).
  int64_t firstKey = 0, lastKey = 0;
  // Values in the first record of a leaf (a table's column count as it was written), 0 when
  // the page holds no record.
  uint16_t shape = 0;
};

// Links out of one B-tree page, for following a tree from page to page.
struct TreePageLinks {
  struct Child {
    uint32_t page = 0;
    // The child's keys are at most `key` (a table interior cell); the right-most child has none.
    bool bounded = false;
    int64_t key = 0;
  };
  std::vector<Child> children;
  struct Overflow {
    uint32_t firstPage = 0;
    int64_t bytes = 0;  // payload bytes the chain holds
  };
  std::vector<Overflow> overflow;
  // Offsets of the cells, in pointer order.
  std::vector<uint16_t> cells;
};

// Checks the B-tree page in `page` (header at `headerOffset`: 100 on a database's first page) as
// a page of `geometry`'s page size: a known page type, a header whose cell count, content start
// and fragment count are possible, every cell pointer inside the content area and every cell
// decodable inside the page (a record's serial types add up to its payload, keys ascend on table
// pages). False when any of it does not hold; `links`, when given, gets the page's links.
bool ProbeTreePage(const ByteView& page, size_t headerOffset, const DatabaseFile& geometry, TreePageProbe& probe,
                   TreePageLinks* links = nullptr);

// A database header that passes the checks SQLite makes when it opens a file (magic, page size,
// versions, payload fractions, reserved bytes, schema format, text encoding).
struct HeaderProbe {
  int64_t pageSize = 0;
  uint8_t reservedBytes = 0;
  int32_t textEncoding = 0;
  // The in-header database size when the header says it is valid (its version-valid-for number
  // equals the change counter and it is not zero), else 0.
  uint32_t databasePages = 0;
  bool walMode = false;
};
bool ProbeDatabaseHeader(const ByteView& bytes, HeaderProbe& header);

// A write-ahead log header (magic, version, page size, checksum) at the start of `bytes`.
struct WalHeaderProbe {
  int64_t pageSize = 0;
  uint32_t salt1 = 0, salt2 = 0;
  bool bigEndianChecksums = false;
};
bool ProbeWalHeader(const ByteView& bytes, WalHeaderProbe& wal);

enum class ImageHitKind : uint8_t { kDatabaseHeader, kTreePage, kWalHeader };

// One find of the scan: where it is and what the assembly needs to know without reading it again.
struct ImageHit {
  int64_t offset = 0;
  // A tree page's key range (TreePageProbe).
  int64_t firstKey = 0, lastKey = 0;
  // A header's or log's page size; for a tree page the smallest page size its cells fit in.
  uint32_t pageSize = 0;
  // A header's valid in-header database size, else 0.
  uint32_t databasePages = 0;
  uint16_t cellCount = 0;
  uint16_t shape = 0;
  ImageHitKind kind = ImageHitKind::kTreePage;
  uint8_t pageType = 0;
  uint8_t reservedBytes = 0;
  uint8_t textEncoding = 0;
};

struct ImageIndex {
  int64_t imageSize = 0;
  int64_t bytesScanned = 0;
  int64_t sector = 512;
  std::vector<ImageHit> hits;  // in offset order
  std::string sha256;          // of the image's bytes as the scan read them, when asked for
};

struct ImageScanOptions {
  int64_t sector = 512;
  bool digest = true;
  std::function<bool()> stopRequested;
  std::function<void(int64_t done, int64_t total)> progress;
};

// Sector sizes the scan accepts: powers of two from 512 to the largest page size.
bool IsCarveSector(int64_t sector);

// Page geometries of every page size SQLite allows (reserved bytes 0, UTF-8), for probing pages
// whose database is not known.
class PageGeometries {
 public:
  PageGeometries();
  // The geometry of `pageSize`, null when it is no page size.
  const DatabaseFile* Of(int64_t pageSize) const;

 private:
  DatabaseFile sizes_[8];
};

// The smallest page size at which the B-tree page at the start of `page` holds together, 0 when
// none does.
int64_t FittingPageSize(const ByteView& page, const PageGeometries& geometries, TreePageProbe& probe);

// Reads `image` once from its start to its end through a window of a few megabytes and records
// every find at a sector boundary in `index`; false with `error` when the image could not be
// read to its end or a stop was requested (the index then holds what was found so far).
bool ScanImage(CFile64& image, const ImageScanOptions& options, ImageIndex& index, std::string& error);

}  // namespace lithorex
