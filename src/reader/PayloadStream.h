// A cell's payload read as one stream: the local bytes in the page, then the overflow chain.
// The chain is followed only through pages 1..pageCount, never through a page twice, and never
// past the payload size, nor into a page that is a B-tree's; a broken chain simply ends the
// stream early. An overflow page's bytes end at the usable size: reserved bytes at the end of a
// page are not payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "reader/ByteView.h"
#include "reader/Format.h"

namespace lithorex {

class DatabaseFile;

class PayloadStream {
 public:
  // `local` holds the payload's first bytes; `firstOverflow` is 0 when there is no chain.
  PayloadStream(DatabaseFile& file, ByteView local, int64_t payloadSize, uint32_t firstOverflow);

  // Hands up to `count` bytes to `sink` piece by piece (one piece per page); returns how many
  // were delivered, fewer when the stream ends.
  template <typename Sink>
  uint64_t Take(uint64_t count, Sink&& sink) {
    ApplyPendingSkip();
    uint64_t done = 0;
    while (done < count && Refill()) {
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>({count - done, piece_.size() - piecePos_, limit_ - consumed_}));
      sink(piece_.Ptr(piecePos_, n), n);
      piecePos_ += n;
      consumed_ += n;
      done += n;
    }
    return done;
  }

  // The next `count` bytes (at least one) in place, consumed, when they lie in one piece (a value
  // on its cell's page); false, with nothing consumed, when they do not.
  bool InPlace(uint64_t count, const uint8_t*& bytes) {
    ApplyPendingSkip();
    if (count == 0 || !Refill() || piece_.size() - piecePos_ < count || limit_ - consumed_ < count) return false;
    bytes = piece_.Ptr(piecePos_, static_cast<size_t>(count));
    if (!bytes) return false;
    piecePos_ += static_cast<size_t>(count);
    consumed_ += count;
    return true;
  }
  // Appends up to `count` bytes to `out`; memory grows only with bytes really present.
  uint64_t Read(uint64_t count, std::string& out);
  // Skips `count` bytes; pages are only read when a later value needs them.
  void Skip(uint64_t count) { pendingSkip_ = format::AddLengths(pendingSkip_, count); }
  // Payload bytes delivered or skipped so far; a skip counts once a later read has applied it.
  uint64_t Position() const { return consumed_; }

 private:
  bool Refill();
  bool NextPiece();
  void ApplyPendingSkip();

  DatabaseFile& file_;
  ByteView piece_;
  size_t piecePos_ = 0;
  uint64_t consumed_ = 0;
  uint64_t limit_;
  uint64_t pendingSkip_ = 0;
  uint32_t nextPage_;
  std::vector<uint8_t> overflow_;
  std::unordered_set<uint32_t> seen_;
  bool cut_ = false;
  // The chain ended at a page of a B-tree, which is no overflow page.
  bool intoTree_ = false;
};

}  // namespace lithorex
