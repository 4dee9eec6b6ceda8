// One input file as the readers see it: where its pages come from and what its header says
// about them (page size, usable size, page count, text encoding).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/PageSource.h"

namespace lithorex {

// UTF-8 text up to its first zero byte (or `length` bytes), U+FFFD for bad sequences.
std::u16string Utf8TextUpToNul(const uint8_t* bytes, size_t length);

// What reading a file's trees met that cost rows.
struct DamageCounters {
  int64_t pagesUnreadable = 0;     // outside the file, short, or not a B-tree page where one was expected
  int64_t cellsSkipped = 0;        // cells whose pointer or front could not be read, or that fit nowhere
  int64_t overflowChainsCut = 0;   // chains that ended before their payload did
  int64_t recordsCutShort = 0;     // records with values past the end of a broken overflow chain
  int64_t cyclesCut = 0;           // a page reached twice in one walk, or a walk deeper than a real tree
  int64_t orphanPagesAdopted = 0;  // leaves cut off from their tree, read as the table's
  int64_t orphanPagesLost = 0;     // leaves cut off from their tree that fit more than one table

  // "1 page unreadable, 3 cells skipped", the nonzero counts in words; empty when none.
  std::u16string Summary() const;
  bool Any() const {
    return pagesUnreadable || cellsSkipped || overflowChainsCut || recordsCutShort || cyclesCut ||
           orphanPagesAdopted || orphanPagesLost;
  }
  DamageCounters& operator+=(const DamageCounters& other);
  DamageCounters operator-(const DamageCounters& other) const;
};

class DatabaseFile {
 public:
  enum class OpenResult { kOk, kNotOpened, kCorrupted };

  // Opens `path` read-only and reads its header. kCorrupted: a page size under 512, or a file
  // shorter than one page.
  OpenResult Open(const std::u16string& path);
  // Readers run on bytes that come from no file (fuzzing, tests): the header's values alone.
  void SetGeometry(int64_t pageSize, int32_t textEncoding, int64_t reservedBytes = 0);

  // Reads page n (1-based) into `buffer` (resized to the page size); false for a page outside
  // 1..pageCount or a short read. Every page read of the engine comes through here.
  bool ReadPage(int64_t n, std::vector<uint8_t>& buffer);

  // Bytes of a cell's payload kept on its own page; the rest goes to overflow pages.
  int64_t LocalPayloadSize(int64_t payloadSize, uint8_t pageType) const;
  // Payload bytes an overflow page holds after its next-page number.
  int64_t OverflowPageContent() const;
  // Text of a record value in the file's encoding.
  std::u16string DecodeText(const uint8_t* bytes, size_t length) const;

  std::u16string path;
  int64_t fileSize = 0;
  int64_t pageSize = 0;
  // The page size less the reserved bytes at the end of every page (header offset 20): what
  // B-tree and overflow pages may use.
  int64_t usableSize = 0;
  int64_t pageCount = 0;
  int32_t textEncoding = 0;
  // Pages read since the file was opened.
  int64_t pagesRead = 0;
  DamageCounters damage;

 private:
  std::unique_ptr<PageSource> source_;
};

}  // namespace lithorex
