// The rows of a document, kept inside the PDF so that a later writer can lay them out again
// and add to them.
//
// They travel in one deflated stream object that an incremental update adds after the end of
// the document cairo wrote; the update's trailer names that object "/FolioscribeRows". Readers
// of the PDF ignore it. The document is restricted to PDF 1.4, so its trailer is a plain
// dictionary that the update can extend.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Folioscribe {

struct StoredRow {
  int32_t index = 0;
  int32_t isNewFile = 0;
  std::string text;  // UTF-8
};

// The incremental update to append to a finished document of `documentSize` bytes whose last
// bytes are `tail` (its trailer, startxref and %%EOF). Throws when the trailer is not found.
std::string BuildRowsUpdate(std::string_view tail, uint64_t documentSize, const std::vector<StoredRow>& rows);

// The rows stored in the PDF file at `path`. Throws when the file cannot be read or carries
// no stored rows.
std::vector<StoredRow> ReadStoredRows(const std::string& path);

}  // namespace Folioscribe
