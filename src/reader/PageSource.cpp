// The input file as a page source.
#include "reader/PageSource.h"

namespace lithorex {

// Turns 1-based page numbers into byte offsets and reads whole pages, from the file or, where an
// overlay holds an image, from its log. Open leaves the page count at 0, so ReadPage refuses every
// page until SetPageSize has been given the header's page size.
bool FilePageSource::Open(const std::u16string& path) {
  file_.Close();
  fileSize_ = 0;
  pageCount_ = 0;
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
  // With 4096-byte pages, page 3 is read from offset 8192.
  return ReadBytesAt(file_, (n - 1) * pageSize, buffer);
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

}  // namespace lithorex
