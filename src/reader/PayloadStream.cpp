// The payload stream over a cell's local bytes and its overflow chain.
#include "reader/PayloadStream.h"

#include <algorithm>

#include "reader/Format.h"
#include "reader/DatabaseFile.h"

namespace lithorex {
namespace {

// Whether a page a chain names is a B-tree page (of some table or index) rather than an overflow
// page. An overflow page begins with its next page number, 0 or at most the page count: a type
// byte of a B-tree kind there makes a number past the page count, so no overflow page of a file
// under 2^24 pages can look like this. The rest of the header must hold up as well, so that a
// page whose next-page number is itself damaged is not taken for one.
bool IsTreePage(const ByteView& page, int64_t pageCount, int64_t usableSize) {
  const uint8_t type = page.U8Or(format::kPageType);
  if (type != format::kInteriorIndexPage && type != format::kInteriorTablePage && type != format::kLeafIndexPage &&
      type != format::kLeafTablePage)
    return false;
  if (page.U32Or(0) <= static_cast<uint64_t>(pageCount)) return false;
  if (page.U8Or(format::kFragmentedBytes) > format::kMaxFragmentedBytes) return false;
  const bool interior = type == format::kInteriorIndexPage || type == format::kInteriorTablePage;
  const size_t usable = static_cast<size_t>(std::max<int64_t>(usableSize, 0));
  const size_t pointers = interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize;
  const size_t cells = page.U16Or(format::kCellCount);
  const size_t start16 = page.U16Or(format::kCellContentStart);
  const size_t contentStart = start16 == 0 ? format::kCellContentStartOfZero : start16;
  if (pointers + cells * format::kCellPointerSize > contentStart || contentStart > usable) return false;
  const size_t freeblock = page.U16Or(format::kFirstFreeblock);
  if (freeblock != 0 && (freeblock < pointers + cells * format::kCellPointerSize ||
                         freeblock + format::kFreeblockHeaderSize > usable))
    return false;
  for (size_t i = 0; i < cells; ++i) {
    const size_t cell = page.U16Or(pointers + i * format::kCellPointerSize);
    if (cell < contentStart || cell >= usable) return false;
  }
  return true;
}

}  // namespace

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
  if (!cut_) ++(intoTree_ ? file_.damage.overflowChainsIntoTrees : file_.damage.overflowChainsCut);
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
    // The chain runs into a tree (page 1 is always the schema's root): what that page holds is
    // not this value's.
    if (page == 1 || IsTreePage(view, file_.pageCount, file_.usableSize)) {
      intoTree_ = true;
      return false;
    }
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
