// Carving databases out of raw images into a folder: each database put together from an image
// becomes a file of its own (IMAGE@OFFSET.db, with its write-ahead log beside it when one was
// found), table leaves that belong to none become databases of their own (IMAGE.pages-N.db, one
// per page size, a table per record shape whose rows keep their image offsets), and carve.json
// records where every page came from and the digests of the image before and after. The images
// are only ever opened for reading; every output is written under a temporary name and renamed
// when it is whole, so a file with its final name is always complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lithorex {

struct CarveOptions {
  int64_t sector = 512;
  std::function<bool()> stopRequested;
  // Bytes of the image scanned so far, and its size.
  std::function<void(const std::u16string& image, int64_t done, int64_t total)> progress;
};

struct CarvedTable {
  std::u16string name;
  uint16_t shape = 0;
  int64_t rows = 0;
  // Values a record held beyond its page (on overflow pages no link leads to): written as NULL.
  int64_t valuesCut = 0;
  bool namedBySchema = false;
  // Entries of index-kind pages (an index, a WITHOUT ROWID table): no rowid, interior pages too.
  bool indexKind = false;
  std::vector<int64_t> pageOffsets;
};

struct CarvedFile {
  enum class Kind : uint8_t { kDatabase, kWal, kPages };
  Kind kind = Kind::kDatabase;
  std::u16string path;
  int64_t offset = -1;  // of the header (database, log) in the image
  int64_t pageSize = 0;
  int64_t pageCount = 0;
  std::string sha256;
  // A database's pages: page n's image offset at [n - 1] (-1 when missing) and how it was found.
  std::vector<int64_t> pageOffsets;
  std::vector<std::string> placements;
  int64_t treePagesMissing = 0;
  int64_t frames = 0;  // of a log
  std::vector<CarvedTable> tables;  // of a pages database
};

struct CarvedImage {
  std::u16string path;
  int64_t size = 0;
  std::string sha256Before, sha256After;
  double scanSeconds = 0;
  std::vector<CarvedFile> files;
  // Why the image was not carved (unreadable), empty when it was.
  std::string error;
};

struct CarveResult {
  std::vector<CarvedImage> images;
  // carve.json, empty when it could not be written.
  std::u16string reportPath;
  // A failure that ended the job (the output folder, a write): the files finished before it are
  // whole and listed; the one being written was removed.
  std::string error;
  bool stopped = false;
  size_t FilesWritten() const;
};

// Carves every image into `outFolder` (made when missing). Paths of finished files are handed
// to `written` as they are renamed into place.
CarveResult RunCarve(const std::vector<std::u16string>& images, const std::u16string& outFolder,
                     const CarveOptions& options, const std::function<void(const std::u16string&)>& written = {});

}  // namespace lithorex
