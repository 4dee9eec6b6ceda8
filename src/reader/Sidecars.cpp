// Reading the write-ahead log and the rollback journal.
#include "reader/Sidecars.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "reader/ByteView.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

bool ValidPageSize(uint32_t size) {
  return size >= format::kMinPageSize && size <= format::kPageSizeCodedAsOne && (size & (size - 1)) == 0;
}

bool ReadAt(CFile64& file, int64_t offset, uint8_t* out, size_t count) { return file.ReadAt(out, count, offset) == count; }

// The log's checksum: pairs of 32-bit words in the log's byte order, added into a running pair.
// It runs over every byte of the log: a step takes its 8 bytes in one load, the byte order is
// settled outside the loop, and the sums are kept in locals, since stores through the
// references would otherwise sit in the chain of additions (bytes may alias them).
template <bool kBigEndian>
void AddWalChecksumAs(const uint8_t* data, size_t size, uint32_t& sum0, uint32_t& sum1) {
  constexpr bool kSwap = kBigEndian != (std::endian::native == std::endian::big);
  uint32_t s0 = sum0, s1 = sum1;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint32_t words[2];
    std::memcpy(words, data + i, sizeof words);
    if constexpr (kSwap) {
      words[0] = __builtin_bswap32(words[0]);
      words[1] = __builtin_bswap32(words[1]);
    }
    // s0 += w0 + s1; s1 += w1 + s0, regrouped so that each new sum is two additions from the
    // old ones instead of four in a row. The empty asm keeps the compiler from folding the
    // groups back into the longer chain.
    uint32_t both = s0 + s1;
    uint32_t carried = s1 + (words[0] + words[1]);
    __asm__("" : "+r"(both), "+r"(carried));
    s0 = both + words[0];
    s1 = both + carried;
  }
  sum0 = s0;
  sum1 = s1;
}

uint32_t JournalChecksum(const ByteView& image, uint32_t nonce) {
  uint32_t sum = nonce;
  for (size_t i = image.size() - format::journal::kChecksumStride; i > 0 && i < image.size();
       i -= format::journal::kChecksumStride)
    sum += image.U8Or(i);
  return sum;
}

bool IsJournalHeader(const ByteView& h) {
  return std::memcmp(h.Ptr(0, sizeof format::journal::kMagic), format::journal::kMagic, sizeof format::journal::kMagic) == 0;
}

// One record's place in a segment, with the nonce its own checksum gives: the stored checksum
// less the sampled bytes of its image.
struct RecordSlot {
  uint32_t page = 0;
  int64_t offset = 0;  // of the page image
  uint32_t nonce = 0;
};

// The segment read from `offset` on, what it took and rejected going into `log`. `count` is
// the header's record count (none for a header that is zeroed or damaged: then the records run
// to the first whose page number is 0); `givenNonce` the header's nonce. A record the file cuts,
// or one that reaches a sector boundary where a segment header begins, ends the segment.
// Where no record holds with the given nonce, the segment's nonce is the one the earliest
// record shares with another (`minimumAgreeing` records in all: 1 trusts a lone record). Of a
// segment whose length no header gave, records after the last that holds are not its own
// (another transaction's leftovers) and are neither taken nor rejected. Returns the offset after
// the last record read.
int64_t ReadSegment(CFile64& file, int64_t offset, int64_t fileSize, uint32_t pageSize, uint32_t sector,
                    std::optional<uint64_t> count, const uint32_t* givenNonce, size_t minimumAgreeing,
                    uint32_t& slotNumber, JournalLog& log) {
  namespace j = format::journal;
  const int64_t recordSize = j::kRecordPageNumberSize + pageSize + j::kRecordChecksumSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(recordSize));
  std::vector<RecordSlot> slots;
  const int64_t first = offset;
  const auto headerAt = [&](int64_t at) {
    uint8_t head[sizeof j::kMagic];
    return ReadAt(file, at, head, sizeof head) && IsJournalHeader(ByteView(head, sizeof head));
  };
  for (uint64_t k = 0; (!count || k < *count) && offset <= fileSize - recordSize; ++k, offset += recordSize) {
    const int64_t boundary = (offset + sector - 1) / sector * sector;
    if (boundary < offset + recordSize && headerAt(boundary)) break;
    if (!ReadAt(file, offset, buffer.data(), buffer.size())) break;
    const ByteView record(buffer);
    const uint32_t page = record.U32Or(0);
    if (page == 0 && !count) break;
    const ByteView image = record.Sub(j::kRecordPageNumberSize, pageSize);
    const uint32_t stored = record.U32Or(j::kRecordPageNumberSize + pageSize);
    slots.push_back({page, offset + static_cast<int64_t>(j::kRecordPageNumberSize), stored - JournalChecksum(image, 0)});
  }

  std::optional<uint32_t> nonce;
  if (givenNonce && std::any_of(slots.begin(), slots.end(), [&](const RecordSlot& r) { return r.nonce == *givenNonce; }))
    nonce = *givenNonce;
  if (!nonce) {
    std::unordered_map<uint32_t, size_t> agreeing;
    for (const RecordSlot& slot : slots) ++agreeing[slot.nonce];
    for (size_t k = 0; !nonce && k < slots.size(); ++k)
      if (agreeing[slots[k].nonce] >= minimumAgreeing) nonce = slots[k].nonce;
  }
  if (nonce && givenNonce && *nonce != *givenNonce) ++log.noncesRecovered;
  size_t taken = slots.size();
  if (!count) {
    while (taken > 0 && (!nonce || slots[taken - 1].nonce != *nonce)) --taken;
  }
  for (size_t k = 0; k < taken; ++k) {
    const RecordSlot& slot = slots[k];
    const uint32_t number = ++slotNumber;
    if (slot.page == 0) log.rejected.push_back({number, slot.page, JournalRejection::Why::kNoPage, slot.offset});
    else if (!nonce) log.rejected.push_back({number, slot.page, JournalRejection::Why::kNoNonce, slot.offset});
    else if (slot.nonce != *nonce) log.rejected.push_back({number, slot.page, JournalRejection::Why::kChecksum, slot.offset});
    else log.records.push_back({slot.page, slot.offset, number});
  }
  return count ? offset : first + static_cast<int64_t>(taken) * recordSize;
}

}  // namespace

void AddWalChecksum(const uint8_t* data, size_t size, bool bigEndian, uint32_t& s0, uint32_t& s1) {
  if (bigEndian) AddWalChecksumAs<true>(data, size, s0, s1);
  else AddWalChecksumAs<false>(data, size, s0, s1);
}

int64_t WalLog::ImageOffset(size_t index) const {
  return static_cast<int64_t>(format::wal::kHeaderSize) +
         static_cast<int64_t>(index) * static_cast<int64_t>(format::wal::kFrameHeaderSize + pageSize) +
         static_cast<int64_t>(format::wal::kFrameHeaderSize);
}

WalLog ReadWal(CFile64& file) {
  namespace w = format::wal;
  WalLog log;
  const int64_t fileSize = file.Size();
  uint8_t header[w::kHeaderSize];
  if (fileSize < static_cast<int64_t>(w::kHeaderSize) || !ReadAt(file, 0, header, sizeof header)) return log;
  const ByteView head(header, sizeof header);
  const uint32_t magic = head.U32Or(w::kHeaderMagic);
  if ((magic & ~w::kMagicBigEndianFlag) != w::kMagic || head.U32Or(w::kHeaderVersion) != w::kVersion) return log;
  log.bigEndianChecksums = (magic & w::kMagicBigEndianFlag) != 0;
  log.pageSize = head.U32Or(w::kHeaderPageSize);
  if (!ValidPageSize(log.pageSize)) return log;
  uint32_t s0 = 0, s1 = 0;
  AddWalChecksum(header, w::kHeaderChecksummed, log.bigEndianChecksums, s0, s1);
  if (s0 != head.U32Or(w::kHeaderChecksum1) || s1 != head.U32Or(w::kHeaderChecksum2)) return log;
  log.valid = true;
  log.checkpointSequence = head.U32Or(w::kHeaderCheckpointSequence);
  log.salt1 = head.U32Or(w::kHeaderSalt1);
  log.salt2 = head.U32Or(w::kHeaderSalt2);

  // Frames are read many at a time: a large log is one pass of big reads, each small enough
  // to stay in the cache for the checksum that follows it.
  const size_t frameSize = w::kFrameHeaderSize + log.pageSize;
  const auto frameCount = static_cast<size_t>((fileSize - static_cast<int64_t>(w::kHeaderSize)) /
                                              static_cast<int64_t>(frameSize));
  log.frames.reserve(frameCount);
  log.trailingBytes = fileSize - static_cast<int64_t>(w::kHeaderSize) - static_cast<int64_t>(frameCount * frameSize);
  const size_t framesPerRead = std::max<size_t>(1, (size_t{512} << 10) / frameSize);
  std::vector<uint8_t> buffer(framesPerRead * frameSize);
  bool chained = true;
  for (size_t first = 0; first < frameCount; first += framesPerRead) {
    const size_t n = std::min(framesPerRead, frameCount - first);
    if (!ReadAt(file, log.ImageOffset(first) - static_cast<int64_t>(w::kFrameHeaderSize), buffer.data(), n * frameSize))
      break;
    for (size_t k = 0; k < n; ++k) {
      const ByteView frame(buffer.data() + k * frameSize, frameSize);
      WalFrame f;
      f.page = frame.U32Or(w::kFramePageNumber);
      f.commitSize = frame.U32Or(w::kFrameCommitSize);
      f.currentGeneration = frame.U32Or(w::kFrameSalt1) == log.salt1 && frame.U32Or(w::kFrameSalt2) == log.salt2;
      if (chained) {
        uint32_t c0 = s0, c1 = s1;
        AddWalChecksum(frame.Ptr(0, frameSize), w::kFrameChecksummed, log.bigEndianChecksums, c0, c1);
        AddWalChecksum(frame.Ptr(w::kFrameHeaderSize, log.pageSize), log.pageSize, log.bigEndianChecksums, c0, c1);
        chained = f.currentGeneration && f.page != 0 && c0 == frame.U32Or(w::kFrameChecksum1) &&
                  c1 == frame.U32Or(w::kFrameChecksum2);
        if (chained) {
          s0 = c0;
          s1 = c1;
          log.chainedFrames = log.frames.size() + 1;
          if (f.commitSize != 0) {
            log.committedFrames = log.chainedFrames;
            log.databaseSize = f.commitSize;
            ++log.commits;
          }
        }
      }
      log.frames.push_back(f);
    }
  }
  return log;
}

JournalLog ReadJournal(CFile64& file, uint32_t databasePageSize) {
  namespace j = format::journal;
  JournalLog log;
  const int64_t fileSize = file.Size();
  uint8_t header[j::kHeaderFields];
  if (fileSize < static_cast<int64_t>(j::kHeaderFields) || !ReadAt(file, 0, header, sizeof header)) return log;
  const ByteView head(header, sizeof header);
  const auto validSector = [](uint32_t s) { return s >= j::kMinSectorSize && s <= j::kMaxSectorSize && (s & (s - 1)) == 0; };

  int64_t offset = 0;
  uint32_t sector = 0;
  uint32_t slotNumber = 0;
  if (IsJournalHeader(head)) {
    log.pageSize = head.U32Or(j::kHeaderPageSize);
    sector = head.U32Or(j::kHeaderSectorSize);
    if (!ValidPageSize(log.pageSize) || !validSector(sector) || log.pageSize != databasePageSize) return log;
    log.hot = true;
    log.initialSize = head.U32Or(j::kHeaderInitialSize);
  } else {
    // A header zeroed at commit (journal_mode=PERSIST) still has its records after it: the first
    // sector boundary with a page number where the zeroed padding would be is where they begin.
    log.pageSize = databasePageSize;
    if (!ValidPageSize(log.pageSize)) return log;
    uint8_t number[4];
    for (uint32_t s = format::kMinPageSize; s <= j::kMaxSectorSize; s *= 2)
      if (ReadAt(file, s, number, sizeof number) && ByteView(number, sizeof number).U32Or(0) != 0) {
        sector = s;
        break;
      }
    if (sector == 0) return log;
    offset = ReadSegment(file, sector, fileSize, log.pageSize, sector, std::nullopt, nullptr, 1, slotNumber, log);
    offset = (offset + sector - 1) / sector * sector;
  }

  // Segments follow one another, each header on a sector boundary. A header that is damaged
  // (no magic, other sizes) still has its records after it, read with the first header's sizes
  // and the nonce they agree on; where none are found the journal ends.
  uint8_t next[j::kHeaderFields];
  while (offset <= fileSize - static_cast<int64_t>(sector) && ReadAt(file, offset, next, sizeof next)) {
    const ByteView h(next, sizeof next);
    const bool sizesHold = h.U32Or(j::kHeaderPageSize) == log.pageSize && h.U32Or(j::kHeaderSectorSize) == sector;
    const bool intact = IsJournalHeader(h) && sizesHold;
    // SQLite writes a segment's magic and record count when it syncs the journal: a header
    // with neither has records that were never synced, whose pages the file does not have yet.
    const bool unsynced = sizesHold && h.U32Or(j::kHeaderMagic) == 0 && h.U32Or(j::kHeaderMagic + 4) == 0 &&
                          h.U32Or(j::kHeaderRecordCount) == 0;
    const size_t before = log.records.size();
    int64_t end = 0;
    if (intact || unsynced) {
      const uint32_t count = h.U32Or(j::kHeaderRecordCount);
      const uint32_t nonce = h.U32Or(j::kHeaderNonce);
      end = ReadSegment(file, offset + sector, fileSize, log.pageSize, sector,
                        count == j::kRecordsToEnd || unsynced ? std::nullopt : std::optional<uint64_t>(count), &nonce, 2,
                        slotNumber, log);
    } else {
      if (!log.hot) break;
      end = ReadSegment(file, offset + sector, fileSize, log.pageSize, sector, std::nullopt, nullptr, 2, slotNumber, log);
      if (log.records.size() == before) break;
      ++log.headersDamaged;
    }
    const int64_t following = (end + sector - 1) / sector * sector;
    if (following <= offset) break;
    offset = following;
  }
  return log;
}

}  // namespace lithorex
