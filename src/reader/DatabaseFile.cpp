// The input file's header and page reads.
#include "reader/DatabaseFile.h"

#include <string_view>

#include "platform/Text.h"
#include "reader/ByteView.h"
#include "reader/Format.h"

namespace lithorex {

std::u16string Utf8TextUpToNul(const uint8_t* bytes, size_t length) {
  if (!bytes) return {};
  size_t n = 0;
  while (n < length && bytes[n] != 0) ++n;
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

DamageCounters& DamageCounters::operator+=(const DamageCounters& o) {
  pagesUnreadable += o.pagesUnreadable;
  cellsSkipped += o.cellsSkipped;
  overflowChainsCut += o.overflowChainsCut;
  recordsCutShort += o.recordsCutShort;
  cyclesCut += o.cyclesCut;
  orphanPagesAdopted += o.orphanPagesAdopted;
  orphanPagesLost += o.orphanPagesLost;
  return *this;
}

std::u16string DamageCounters::Summary() const {
  struct Count {
    int64_t value;
    const char16_t* one;
    const char16_t* many;
  };
  const Count counts[] = {
      {pagesUnreadable, u"page unreadable", u"pages unreadable"},
      {cellsSkipped, u"cell skipped", u"cells skipped"},
      {overflowChainsCut, u"overflow chain cut", u"overflow chains cut"},
      {recordsCutShort, u"record cut short", u"records cut short"},
      {cyclesCut, u"cycle or over-deep branch cut", u"cycles or over-deep branches cut"},
      {orphanPagesAdopted, u"page cut off from its tree read as an orphan", u"pages cut off from their tree read as orphans"},
      {orphanPagesLost, u"orphan page that fits more than one table", u"orphan pages that fit more than one table"},
  };
  std::u16string text;
  for (const auto& c : counts) {
    if (c.value == 0) continue;
    if (!text.empty()) text += u", ";
    text += ToDecimal(c.value) + u" " + (c.value == 1 ? c.one : c.many);
  }
  return text;
}

DamageCounters DamageCounters::operator-(const DamageCounters& o) const {
  DamageCounters d = *this;
  d.pagesUnreadable -= o.pagesUnreadable;
  d.cellsSkipped -= o.cellsSkipped;
  d.overflowChainsCut -= o.overflowChainsCut;
  d.recordsCutShort -= o.recordsCutShort;
  d.cyclesCut -= o.cyclesCut;
  d.orphanPagesAdopted -= o.orphanPagesAdopted;
  d.orphanPagesLost -= o.orphanPagesLost;
  return d;
}

DatabaseFile::OpenResult DatabaseFile::Open(const std::u16string& filePath) {
  auto file = std::make_unique<FilePageSource>();
  source_.reset();
  path.clear();
  pageCount = 0;
  if (!file->Open(filePath)) return OpenResult::kNotOpened;
  path = filePath;
  fileSize = file->FileSize();

  uint8_t header[format::kDatabaseHeaderSize] = {};
  file->ReadHead(header, sizeof header);
  const ByteView view(header, sizeof header);
  int64_t size = view.U16Or(format::kHeaderPageSize);
  if (size == 1) size = format::kPageSizeCodedAsOne;
  SetGeometry(size, static_cast<int32_t>(view.U32Or(format::kHeaderTextEncoding)),
              view.U8Or(format::kHeaderReservedBytes));
  if (pageSize < format::kMinPageSize) return OpenResult::kCorrupted;
  file->SetPageSize(pageSize);
  pageCount = file->PageCount();
  source_ = std::move(file);
  return pageCount < 1 ? OpenResult::kCorrupted : OpenResult::kOk;
}

void DatabaseFile::SetGeometry(int64_t size, int32_t encoding, int64_t reservedBytes) {
  pageSize = size;
  textEncoding = encoding;
  // A reserved-bytes value that leaves less than SQLite's minimum usable size is damage, not a
  // setting: the whole page is taken as usable so no row is cut short by it.
  usableSize = size - reservedBytes >= format::kMinUsableSize ? size - reservedBytes : size;
}

bool DatabaseFile::ReadPage(int64_t n, std::vector<uint8_t>& buffer) {
  if (!source_ || n < 1 || n > pageCount || pageSize <= 0) return false;
  ++pagesRead;
  return source_->ReadPage(n, pageSize, buffer);
}

int64_t DatabaseFile::LocalPayloadSize(int64_t payload, uint8_t pageType) const {
  // The format's rule, with U the usable size and P the payload size: X = U-35 on table leaves,
  // ((U-12)*64/255)-23 elsewhere; M = ((U-12)*32/255)-23; K = M+((P-M)%(U-4)). P bytes stay on
  // the page when P <= X, else K when K <= X, else M.
  const int64_t usable = usableSize;
  if (usable <= static_cast<int64_t>(format::kOverflowPointerSize)) return payload;  // no geometry yet
  const int64_t minLocal = (usable - 12) * 32 / 255 - 23;
  const int64_t maxLocal = pageType == format::kLeafTablePage ? usable - 35 : (usable - 12) * 64 / 255 - 23;
  if (payload <= maxLocal) return payload;
  const int64_t surplus = minLocal + (payload - minLocal) % (usable - 4);
  return surplus <= maxLocal ? surplus : minLocal;
}

int64_t DatabaseFile::OverflowPageContent() const {
  return usableSize - static_cast<int64_t>(format::kOverflowPointerSize);
}

std::u16string DatabaseFile::DecodeText(const uint8_t* bytes, size_t length) const {
  switch (textEncoding) {
    case format::kEncodingUtf16le:
      return Utf16LeBytesToString(bytes, length);
    case format::kEncodingUtf16be:
      return Utf16BeBytesToString(bytes, length);
    default:
      return Utf8TextUpToNul(bytes, length);
  }
}

}  // namespace lithorex
