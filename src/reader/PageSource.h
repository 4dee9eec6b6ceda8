// Where pages come from. Every page read of the engine (tree walks, overflow chains, the orphan
// scan, carving) goes through one PageSource, so a view that puts other page images in front
// of the file (a write-ahead log, a rollback journal) can sit behind it unseen by the readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CFile64.h"

namespace lithorex {

class PageSource {
 public:
  virtual ~PageSource() = default;
  // Pages 1..PageCount() can be asked for.
  virtual int64_t PageCount() const = 0;
  // Reads page n (1-based) into `buffer`, resized to `pageSize`; false outside 1..PageCount()
  // or when fewer bytes than a page could be read.
  virtual bool ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) = 0;
};

// The input file itself, opened read-only: its pages are its bytes cut at the page size.
class FilePageSource final : public PageSource {
 public:
  bool Open(const std::u16string& path);
  int64_t FileSize() const { return fileSize_; }
  // Up to `count` bytes from offset 0 (the database header); returns the bytes read.
  size_t ReadHead(uint8_t* out, size_t count);
  // The page count follows from the page size, which only the header tells.
  void SetPageSize(int64_t pageSize) { pageCount_ = pageSize > 0 ? fileSize_ / pageSize : 0; }

  int64_t PageCount() const override { return pageCount_; }
  bool ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) override;

 private:
  CFile64 file_;
  int64_t fileSize_ = 0;
  int64_t pageCount_ = 0;
};

}  // namespace lithorex
