// Media files and the temporary files of large values.
#include "export/MediaFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "export/OutputFile.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/PayloadStream.h"
#include "recovery/BlobFormat.h"

namespace lithorex {
namespace {

// Bytes examined to name a blob's content.
constexpr size_t kBlobSniffBytes = blob::kMaxExaminedBytes;
// An SQLite export keeps a value this size or smaller in memory; a larger one goes through a
// temporary file, so no row holds a large value's bytes.
constexpr uint64_t kInMemoryValueBytes = 65536;

}  // namespace

bool MediaFiles::Take(ITEM& item, uint64_t size, PayloadStream& stream) {
  if (parser_.exportType() == kExportSQLite && size <= kInMemoryValueBytes) {
    stream.Read(size, item.bytes);
    if (item.valueClass == ValueClass::Text)
      item.bytes = parser_.File().DecodeTextUtf8(reinterpret_cast<const uint8_t*>(item.bytes.data()), item.bytes.size());
    else
      item.inBytes = true;
    return true;
  }
  return ToFile(item, [&](const std::function<void(const uint8_t*, size_t)>& piece) { stream.Take(size, piece); });
}

bool MediaFiles::Keep(ITEM& item) {
  if (!item.inBytes || item.valueClass != ValueClass::Blob) return true;
  std::string bytes = std::move(item.bytes);
  item.bytes.clear();
  item.inBytes = false;
  return ToFile(item, [&](const std::function<void(const uint8_t*, size_t)>& piece) {
    if (!bytes.empty()) piece(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  });
}

bool MediaFiles::ToFile(ITEM& item, const Pieces& pieces) {
  ExportState& state = parser_.Export();
  const bool mediaFile = parser_.exportType() == kExportCSV || parser_.exportType() == kExportPDF;
  std::u16string folder;
  if (mediaFile) {
    // The table's folder is named like its other files; it is made new, once.
    const std::u16string stem = state.objectStem.empty() ? SafePathComponent(tableName_) : state.objectStem;
    const std::u16string parent = parser_.outputFolder() + (deleted_ ? u"/Deleted/Media Files" : u"/Media Files");
    folder = parent + u"/" + stem;
    bool& folderMade = deleted_ ? state.deletedMediaFolderMade : state.mediaFolderMade;
    if (!folderMade) {
      const bool made = state.objectStem.empty() ? (IsFolder(folder) || CreateFolders(folder))
                                                 : (IsFolder(parent) || CreateFolders(parent)) &&
                                                       ::mkdir(PathBytes(folder).c_str(), 0755) == 0;
      if (!made) {
        state.Fail(folder, SystemErrorText(errno));
        return false;
      }
      folderMade = !state.objectStem.empty();
    }
  }
  // The first bytes name the content, so they are held until the file can get its full name.
  std::string head;
  OutputFile file;
  std::u16string path;
  bool created = false;
  const auto open = [&] {
    if (file.IsOpen() || file.Failed()) return;
    path = mediaFile ? folder + u"/Image_" + GuidBraced(NewGuid()) + u"." +
                           parser_.GetFormatOfBlob(reinterpret_cast<const uint8_t*>(head.data()),
                                                   static_cast<int64_t>(head.size()))
                     : parser_.GetTempPathW();
    created = file.Create(path);
    if (created) file.Write(head);
  };
  pieces([&](const uint8_t* p, size_t n) {
    const char* bytes = reinterpret_cast<const char*>(p);
    if (!file.IsOpen() && head.size() + n < kBlobSniffBytes) {
      head.append(bytes, n);
      return;
    }
    if (!file.IsOpen()) {
      const size_t taken = kBlobSniffBytes > head.size() ? kBlobSniffBytes - head.size() : 0;
      head.append(bytes, std::min(n, taken));
      open();
      if (n > taken) file.Write(std::string_view(bytes + taken, n - taken));
    } else {
      file.Write(std::string_view(bytes, n));
    }
  });
  open();
  if (!file.Close()) {
    // A value cut short is no copy of the blob: the piece written goes, and the export ends.
    state.Fail(file.Path(), file.Error());
    if (created) RemoveFile(path);
    return false;
  }
  item.path = path;
  item.inFile = true;
  if (mediaFile) ++state.mediaFilesWritten;
  return true;
}

}  // namespace lithorex
