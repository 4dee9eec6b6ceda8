// Blobs (and texts too long for a page) of an export, one piece for every writer and for live
// and carved rows alike: a small value of an SQLite export stays in its value; any other goes to
// a file the value then names: a media file of a CSV or PDF export ("Media Files/<table>/
// Image_{GUID}.<kind of its content>", a carved row's under "Deleted/"), or a temporary file the SQLite writer reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "reader/Record.h"

namespace lithorex {

class QuillonSQLiteParser;

class MediaFiles final : public LargeValueHandler {
 public:
  // `deleted`: the values are a carved row's, whose media files go under the job folder's
  // "Deleted" folder ("Deleted/Media Files/<table>/").
  MediaFiles(QuillonSQLiteParser& parser, const std::u16string& tableName, bool deleted = false)
      : parser_(parser), tableName_(tableName), deleted_(deleted) {}

  // A value the record decoder reads: its `size` bytes from `stream`.
  bool Take(ITEM& item, uint64_t size, PayloadStream& stream) override;
  // A blob whose bytes the value holds goes to a media file the value then names; false when
  // the file could not be written (the export then ends with the reason).
  bool Keep(ITEM& item);

 private:
  // Hands the value's bytes, piece by piece, to the function it is given.
  using Pieces = std::function<void(const std::function<void(const uint8_t*, size_t)>&)>;
  bool ToFile(ITEM& item, const Pieces& pieces);

  QuillonSQLiteParser& parser_;
  const std::u16string tableName_;
  const bool deleted_;
};

}  // namespace lithorex
