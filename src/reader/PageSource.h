// Where pages come from. Every page read of the engine (tree walks, overflow chains, the orphan
// scan, carving) goes through one PageSource, so a view that puts other page images in front
// of the file (a write-ahead log, a rollback journal) can sit behind it unseen by the readers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/AlignedBytes.h"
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
  // Reads pages first..first+count-1 one after another into `buffer` (resized to count pages);
  // false when one of them cannot be read. A source over one file reads them with one read.
  virtual bool ReadPages(int64_t first, int64_t count, int64_t pageSize, AlignedBytes& buffer);
};

// The input file itself, opened read-only: its pages are its bytes cut at the page size.
class FilePageSource final : public PageSource {
 public:
  bool Open(const std::u16string& path);
  // Why Open failed, in words.
  const std::string& OpenFailure() const { return file_.OpenFailure(); }
  int64_t FileSize() const { return fileSize_; }
  // Up to `count` bytes from offset 0 (the database header); returns the bytes read.
  size_t ReadHead(uint8_t* out, size_t count);
  // The page count follows from the page size, which only the header tells.
  void SetPageSize(int64_t pageSize) { pageCount_ = pageSize > 0 ? fileSize_ / pageSize : 0; }

  int64_t PageCount() const override { return pageCount_; }
  bool ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) override;
  bool ReadPages(int64_t first, int64_t count, int64_t pageSize, AlignedBytes& buffer) override;

 private:
  CFile64 file_;
  int64_t fileSize_ = 0;
  int64_t pageCount_ = 0;
  // Tree walks of tables written in order, and scans, read page after page: once two pages in a
  // row have been asked for, the pages after them are read in one call and served from here.
  AlignedBytes ahead_;
  int64_t aheadOffset_ = 0;  // file offset of ahead_[0]
  int64_t lastOffset_ = -1;  // offset of the page read last
};

// Reads `buffer.size()` bytes at `offset` of `file`; false on a short read.
bool ReadBytesAt(CFile64& file, int64_t offset, std::vector<uint8_t>& buffer);

// Page images of a write-ahead log or a rollback journal put in front of the input file: a page
// the log holds an image of is read from the log, any other from the file. The page count is
// the log's (the database size its last commit or the journal's header gives).
class OverlayPageSource final : public PageSource {
 public:
  OverlayPageSource(std::unique_ptr<FilePageSource> base, std::unique_ptr<CFile64> log, int64_t pageCount)
      : base_(std::move(base)), log_(std::move(log)), pageCount_(pageCount) {}
  // Page n is the image at `offset` of the log (a later call for the same page replaces it).
  void Put(int64_t n, int64_t offset) { images_[n] = offset; }
  // The log's image of page n, when it holds one.
  const int64_t* Image(int64_t n) const {
    const auto found = images_.find(n);
    return found == images_.end() ? nullptr : &found->second;
  }
  size_t ImageCount() const { return images_.size(); }
  FilePageSource& Base() { return *base_; }
  CFile64& Log() { return *log_; }

  int64_t PageCount() const override { return pageCount_; }
  bool ReadPage(int64_t n, int64_t pageSize, std::vector<uint8_t>& buffer) override;
  bool ReadPages(int64_t first, int64_t count, int64_t pageSize, AlignedBytes& buffer) override;

 private:
  std::unique_ptr<FilePageSource> base_;
  std::unique_ptr<CFile64> log_;
  int64_t pageCount_;
  std::unordered_map<int64_t, int64_t> images_;
};

}  // namespace lithorex
