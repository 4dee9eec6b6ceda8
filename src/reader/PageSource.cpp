// The input file as a page source.
#include "reader/PageSource.h"

#include <algorithm>
#include <cstring>

namespace lithorex {

bool FilePageSource::Open(const std::u16string& path) {
  file_.Close();
  fileSize_ = 0;
  pageCount_ = 0;
  ahead_.clear();
  lastOffset_ = -1;
  if (!file_.OpenForRead(path)) return false;
  fileSize_ = file_.Size();
  return true;
}

size_t FilePageSource::ReadHead(uint8_t* out, size_t count) {
  if (file_.Seek(0, CFile64::begin) != 0) return 0;
  return file_.Read(out, count);
}

bool FilePageSource::ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) {
  if (n < 1 || n > pageCount_ || pageSize <= 0) return false;
  buffer.resize(static_cast<size_t>(pageSize));
  const int64_t offset = (n - 1) * pageSize;
  const bool following = offset == lastOffset_ + pageSize;
  lastOffset_ = offset;
  const auto inWindow = [&] {
    return offset >= aheadOffset_ && offset - aheadOffset_ + pageSize <= static_cast<int64_t>(ahead_.size());
  };
  if (!inWindow() && following) {
    // 256 KiB, or as many whole pages as the file has left (never past its size).
    constexpr int64_t kWindowBytes = int64_t{1} << 18;
    const int64_t pages = std::min(std::max<int64_t>(kWindowBytes / pageSize, 1), pageCount_ - n + 1);
    ahead_.resize(static_cast<size_t>(pages * pageSize));
    aheadOffset_ = offset;
    ahead_.resize(file_.ReadAt(ahead_.data(), ahead_.size(), offset));
  }
  if (inWindow()) {
    std::memcpy(buffer.data(), ahead_.data() + (offset - aheadOffset_), buffer.size());
    return true;
  }
  return ReadBytesAt(file_, offset, buffer);
}

bool PageSource::ReadPages(int64_t first, int64_t count, int64_t pageSize, AlignedBytes& buffer) {
  if (count < 1 || pageSize <= 0 || first < 1 || first > PageCount() || count > PageCount() - first + 1) return false;
  buffer.resize(static_cast<size_t>(count * pageSize));
  std::vector<uint8_t> page;
  for (int64_t k = 0; k < count; ++k) {
    if (!ReadPage(first + k, pageSize, page)) return false;
    std::copy(page.begin(), page.end(), buffer.begin() + static_cast<std::ptrdiff_t>(k * pageSize));
  }
  return true;
}

bool FilePageSource::ReadPages(int64_t first, int64_t count, int64_t pageSize, AlignedBytes& buffer) {
  if (count < 1 || pageSize <= 0 || first < 1 || first > pageCount_ || count > pageCount_ - first + 1) return false;
  buffer.resize(static_cast<size_t>(count * pageSize));
  return file_.ReadAt(buffer.data(), buffer.size(), (first - 1) * pageSize) == buffer.size();
}

bool ReadBytesAt(CFile64& file, int64_t offset, std::vector<uint8_t>& buffer) {
  return offset >= 0 && file.ReadAt(buffer.data(), buffer.size(), offset) == buffer.size();
}

bool OverlayPageSource::ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) {
  if (n < 1 || n > pageCount_ || pageSize <= 0) return false;
  const auto image = images_.find(n);
  // The bound above is the log's page count; the base still checks the page against the file's
  // own.
  if (image == images_.end()) return base_->ReadPage(n, pageSize, buffer);
  buffer.resize(static_cast<size_t>(pageSize));
  return ReadBytesAt(*log_, image->second, buffer);
}

bool OverlayPageSource::ReadPages(int64_t first, int64_t count, int64_t pageSize, AlignedBytes& buffer) {
  if (count < 1 || pageSize <= 0 || first < 1 || first > pageCount_ || count > pageCount_ - first + 1) return false;
  // The file's pages, then the log's images over those it replaces; pages past the file's end
  // come from the log alone.
  if (first + count - 1 > base_->PageCount()) return PageSource::ReadPages(first, count, pageSize, buffer);
  if (!base_->ReadPages(first, count, pageSize, buffer)) return false;
  std::vector<uint8_t> image(static_cast<size_t>(pageSize));
  for (int64_t k = 0; k < count; ++k) {
    const auto found = images_.find(first + k);
    if (found == images_.end()) continue;
    if (!ReadBytesAt(*log_, found->second, image)) return false;
    std::copy(image.begin(), image.end(), buffer.begin() + static_cast<std::ptrdiff_t>(k * pageSize));
  }
  return true;
}

}  // namespace lithorex
