// The payload stream over a cell's local bytes and its overflow chain.
#include "reader/PayloadStream.h"

#include <algorithm>

#include "reader/Format.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

PayloadStream::PayloadStream(DatabaseFile& file, ByteView local, int64_t payloadSize, uint32_t firstOverflow)
    : file_(file),
      piece_(local),
      limit_(payloadSize > 0 ? static_cast<uint64_t>(payloadSize) : 0),
      nextPage_(firstOverflow) {}

bool PayloadStream::Refill() {
  if (consumed_ >= limit_) return false;
  if (piecePos_ < piece_.size()) return true;
  if (NextPiece()) return true;
  // The payload goes on, its chain does not.
  if (!cut_) ++file_.damage.overflowChainsCut;
  cut_ = true;
  return false;
}

bool PayloadStream::NextPiece() {
  // Each overflow page holds the next page number, then payload bytes to the end of the page.
  while (nextPage_ != 0) {
    const uint32_t page = nextPage_;
    nextPage_ = 0;
    const auto pageCount = static_cast<uint64_t>(file_.pageCount);
    if (page > pageCount || seen_.size() >= pageCount || !seen_.insert(page).second) return false;
    if (!file_.ReadPage(page, overflow_)) return false;
    const ByteView view(overflow_);
    nextPage_ = view.U32Or(0);
    piece_ = view.Sub(format::kOverflowPointerSize, static_cast<size_t>(std::max<int64_t>(file_.OverflowPageContent(), 0)));
    piecePos_ = 0;
    if (!piece_.empty()) return true;
  }
  return false;
}

void PayloadStream::ApplyPendingSkip() {
  while (pendingSkip_ > 0 && Refill()) {
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>({pendingSkip_, piece_.size() - piecePos_, limit_ - consumed_}));
    piecePos_ += n;
    consumed_ += n;
    pendingSkip_ -= n;
  }
  pendingSkip_ = 0;
}

uint64_t PayloadStream::Read(uint64_t count, std::string& out) {
  return Take(count, [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
}

}  // namespace lithorex
