// The input file's header and page reads.
#include "reader/DatabaseFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/Text.h"
#include "reader/ByteView.h"
#include "reader/Format.h"
#include "reader/Sidecars.h"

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
  overflowChainsIntoTrees += o.overflowChainsIntoTrees;
  recordsCutShort += o.recordsCutShort;
  cyclesCut += o.cyclesCut;
  orphanPagesAdopted += o.orphanPagesAdopted;
  orphanPagesInLostAndFound += o.orphanPagesInLostAndFound;
  orphanRowsInLostAndFound += o.orphanRowsInLostAndFound;
  rootsWrong += o.rootsWrong;
  childrenIntoOtherTrees += o.childrenIntoOtherTrees;
  cellsFoundByScan += o.cellsFoundByScan;
  recordsMisaligned += o.recordsMisaligned;
  readsFailed += o.readsFailed;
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
      {overflowChainsIntoTrees, u"overflow chain running into a B-tree page, cut there",
       u"overflow chains running into B-tree pages, cut there"},
      {recordsCutShort, u"record cut short", u"records cut short"},
      {cyclesCut, u"cycle or over-deep branch cut", u"cycles or over-deep branches cut"},
      {orphanPagesAdopted, u"page cut off from its tree read as an orphan", u"pages cut off from their tree read as orphans"},
      {orphanPagesInLostAndFound, u"orphan page kept in lost-and-found", u"orphan pages kept in lost-and-found"},
      {orphanRowsInLostAndFound, u"orphan row kept in lost-and-found", u"orphan rows kept in lost-and-found"},
      {rootsWrong, u"root page number pointing into another table's tree", u"root page numbers pointing into another table's tree"},
      {childrenIntoOtherTrees, u"child page number pointing into another table's tree",
       u"child page numbers pointing into another table's tree"},
      {cellsFoundByScan, u"cell no pointer reaches found by scanning its page", u"cells no pointer reaches found by scanning their page"},
      {recordsMisaligned, u"record whose header does not add up with its size (read as a partial row)", u"records whose header does not add up with their size (read as partial rows)"},
      {readsFailed, u"read ended by a failure", u"reads ended by a failure"},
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
  d.overflowChainsIntoTrees -= o.overflowChainsIntoTrees;
  d.recordsCutShort -= o.recordsCutShort;
  d.cyclesCut -= o.cyclesCut;
  d.orphanPagesAdopted -= o.orphanPagesAdopted;
  d.orphanPagesInLostAndFound -= o.orphanPagesInLostAndFound;
  d.orphanRowsInLostAndFound -= o.orphanRowsInLostAndFound;
  d.rootsWrong -= o.rootsWrong;
  d.childrenIntoOtherTrees -= o.childrenIntoOtherTrees;
  d.cellsFoundByScan -= o.cellsFoundByScan;
  d.recordsMisaligned -= o.recordsMisaligned;
  d.readsFailed -= o.readsFailed;
  return d;
}

DatabaseFile::OpenResult DatabaseFile::Open(const std::u16string& filePath, const SidecarOptions& sidecars) {
  auto file = std::make_unique<FilePageSource>();
  source_.reset();
  overlay_ = nullptr;
  sidecar_ = {};
  history_.clear();
  viewFrames_.clear();
  path.clear();
  openFailure.clear();
  pageCount = 0;
  if (!file->Open(filePath)) {
    openFailure = file->OpenFailure();
    return OpenResult::kNotOpened;
  }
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
  sidecar_.filePageCount = file->PageCount();
  ApplySidecars(file, sidecars);
  if (!source_) source_ = std::move(file);
  pageCount = source_->PageCount();
  sidecar_.viewPageCount = pageCount;
  // A log or journal may hold page 1 too: its header is the one in force.
  std::vector<uint8_t> first;
  if (overlay_ && overlay_->Image(1) && source_->ReadPage(1, pageSize, first)) {
    const ByteView page(first);
    SetGeometry(pageSize, static_cast<int32_t>(page.U32Or(format::kHeaderTextEncoding)),
                page.U8Or(format::kHeaderReservedBytes));
  }
  return pageCount < 1 ? OpenResult::kCorrupted : OpenResult::kOk;
}

namespace {

// The page count a log or journal gives the view, at most the pages that can be read: those of
// the file and those it holds images of. Its own size field is not checked by any checksum, and a
// damaged one (up to 2^32 - 1 pages) would stand for pages that are nowhere. Nor is a frame's page
// number: one image numbered 2^31 must not make the view two thousand million pages long. A
// database that grew in the log wrote every page it added, so the pages past the file's end are
// at most as many as the distinct images past it; an image numbered beyond that is no page of
// this database's view (the log's history still keeps it).
int64_t ReadablePageCount(int64_t claimed, int64_t filePages, std::vector<int64_t> imagePages) {
  std::sort(imagePages.begin(), imagePages.end());
  imagePages.erase(std::unique(imagePages.begin(), imagePages.end()), imagePages.end());
  const auto pastFile = std::upper_bound(imagePages.begin(), imagePages.end(), filePages);
  const int64_t reach = filePages + (imagePages.end() - pastFile);
  const auto beyondReach = std::upper_bound(pastFile, imagePages.end(), reach);
  const int64_t largest = beyondReach == pastFile ? filePages : *(beyondReach - 1);
  return std::min(claimed, std::max(filePages, largest));
}

}  // namespace

void DatabaseFile::ApplySidecars(std::unique_ptr<FilePageSource>& file, const SidecarOptions& options) {
  // A log or journal that is there but cannot be read (a FIFO is refused, never waited on) is
  // reported with the reason; one that is not there is no news unless it was named.
  const auto open = [&](const std::u16string& logPath, bool named) -> std::unique_ptr<CFile64> {
    auto log = std::make_unique<CFile64>();
    if (log->OpenForRead(logPath)) return log->Size() > 0 ? std::move(log) : nullptr;
    if (named || errno != ENOENT) {
      sidecar_.path = logPath;
      sidecar_.ignored = named && errno == ENOENT ? u"cannot be opened" : Utf8ToUtf16(log->OpenFailure());
    }
    return nullptr;
  };
  if (options.readWal) {
    const std::u16string walPath = options.walPath.empty() ? path + u"-wal" : options.walPath;
    if (auto log = open(walPath, !options.walPath.empty())) ApplyWal(file, std::move(log), walPath);
    if (sidecar_.kind != SidecarReport::Kind::kNone) return;
  }
  const std::u16string journalPath = path + u"-journal";
  if (options.readJournal)
    if (auto log = open(journalPath, false)) ApplyJournal(file, std::move(log), journalPath);
}

void DatabaseFile::ApplyWal(std::unique_ptr<FilePageSource>& file, std::unique_ptr<CFile64> log,
                            const std::u16string& logPath) {
  const WalLog wal = ReadWal(*log);
  sidecar_.path = logPath;
  if (!wal.valid) {
    sidecar_.ignored = u"not a write-ahead log (bad header)";
    return;
  }
  if (wal.pageSize != pageSize) {
    sidecar_.ignored = u"its page size is not the file's";
    return;
  }
  sidecar_.kind = SidecarReport::Kind::kWal;
  sidecar_.frames = static_cast<int64_t>(wal.frames.size());
  sidecar_.chainedFrames = static_cast<int64_t>(wal.chainedFrames);
  sidecar_.committedFrames = static_cast<int64_t>(wal.committedFrames);
  sidecar_.commits = static_cast<int64_t>(wal.commits);
  sidecar_.checkpointSequence = wal.checkpointSequence;
  if (wal.trailingBytes > 0)
    sidecar_.warnings.push_back(u"the write-ahead log ends " + ToDecimal(wal.trailingBytes) +
                                u" bytes into a frame cut short; those bytes are in no frame and are not read");
  const int64_t filePages = file->PageCount();
  const size_t committed = wal.committedFrames;
  std::vector<int64_t> imagePages;
  for (size_t i = 0; i < committed; ++i) imagePages.push_back(wal.frames[i].page);
  auto overlay = std::make_unique<OverlayPageSource>(
      std::move(file), std::move(log),
      committed ? ReadablePageCount(wal.databaseSize, filePages, std::move(imagePages)) : filePages);
  for (size_t i = 0; i < committed; ++i) overlay->Put(wal.frames[i].page, wal.ImageOffset(i));

  // Committed frames a later frame replaced, newest first, each with the commit that ended it.
  std::vector<uint32_t> commitOf(committed);
  uint32_t commit = 0;
  for (size_t i = committed; i-- > 0;) {
    if (wal.frames[i].commitSize != 0) commit = static_cast<uint32_t>(i + 1);
    commitOf[i] = commit;
  }
  for (size_t i = committed; i-- > 0;)
    if (*overlay->Image(wal.frames[i].page) != wal.ImageOffset(i))
      history_.push_back({wal.frames[i].page, PageVersion::Source::kWal, true, wal.ImageOffset(i),
                          static_cast<uint32_t>(i + 1), commitOf[i]});
  // The frames the view reads, and the file's own copies of the pages they replaced.
  std::vector<int64_t> replaced;
  for (size_t i = 0; i < committed; ++i) {
    const uint32_t page = wal.frames[i].page;
    if (*overlay->Image(page) != wal.ImageOffset(i)) continue;
    viewFrames_[page] = {page, PageVersion::Source::kWal, true, wal.ImageOffset(i), static_cast<uint32_t>(i + 1), commitOf[i]};
    if (page <= filePages) replaced.push_back(page);
  }
  // The file's pages past the end the log's last commit gives (a commit that made the database
  // smaller) are older images too.
  if (committed)
    for (int64_t n = int64_t{wal.databaseSize} + 1; n <= filePages; ++n) replaced.push_back(n);
  std::sort(replaced.begin(), replaced.end());
  replaced.erase(std::unique(replaced.begin(), replaced.end()), replaced.end());
  for (const int64_t n : replaced) history_.push_back({n, PageVersion::Source::kMainFile, false, (n - 1) * pageSize, 0, 0});
  // Frames no commit took: the uncommitted or torn tail of this generation, and what is left of
  // an older one.
  for (size_t i = committed; i < wal.frames.size(); ++i) {
    const bool earlier = !wal.frames[i].currentGeneration;
    sidecar_.earlierGenerationFrames += earlier;
    if (wal.frames[i].page != 0)
      history_.push_back({wal.frames[i].page, earlier ? PageVersion::Source::kWal : PageVersion::Source::kUncommitted,
                          true, wal.ImageOffset(i), static_cast<uint32_t>(i + 1), 0, earlier});
  }
  sidecar_.pagesReplaced = static_cast<int64_t>(overlay->ImageCount());
  overlay_ = overlay.get();
  source_ = std::move(overlay);
  if (wal.committedFrames) {
    bool shrinks = false;
    uint32_t last = 0;
    for (size_t i = 0; i < committed; ++i)
      if (const uint32_t size = wal.frames[i].commitSize) {
        shrinks = shrinks || size < last;
        last = size;
      }
    WarnOfAnotherMoment(wal.databaseSize, shrinks);
  }
}

void DatabaseFile::WarnOfAnotherMoment(uint32_t committedSize, bool logShrinks) {
  // A log builds on the file as its last checkpoint left it, and a checkpoint writes the log's
  // pages (page 1 with its header) into the file. A file whose header says more pages than the
  // log's last commit leaves, where no commit of the log made the database smaller, went on
  // after the log was copied; so did one whose page 1 counts more changes than the log's (the
  // counter moves with every commit outside WAL mode). A log without page 1 changed no header
  // field: the file's header size is the log's last commit's.
  std::vector<uint8_t> fileFirst, logFirst;
  if (!overlay_->Base().ReadPage(1, pageSize, fileFirst)) return;
  const ByteView file(fileFirst);
  const uint32_t fileCounter = file.U32Or(format::kHeaderChangeCounter);
  const uint32_t fileSize = file.U32Or(format::kHeaderDatabaseSize);
  const std::u16string sizes = u"the log's last commit leaves " + ToDecimal(int64_t{committedSize}) +
                               u" pages, the main file has " + ToDecimal(sidecar_.filePageCount) + u" (" +
                               ToDecimal(int64_t{fileSize}) + u" in its header)";
  const std::u16string views = u". The view applies the log as SQLite would; --no-wal reads the main file alone";
  const PageVersion* first = ViewFrame(1);
  if (!first) {
    if (fileSize != 0 && fileSize != committedSize)
      sidecar_.warnings.push_back(u"the main file and its write-ahead log are from different moments: no frame of "
                                  u"the log holds page 1, yet " + sizes + views);
    return;
  }
  if (!ReadVersion(*first, logFirst)) return;
  const uint32_t logCounter = ByteView(logFirst).U32Or(format::kHeaderChangeCounter);
  std::u16string evidence;
  if (static_cast<int32_t>(fileCounter - logCounter) > 0)
    evidence = u"page 1 of the main file counts " + ToDecimal(int64_t{fileCounter}) + u" changes, the log's (frame " +
               ToDecimal(int64_t{first->frame}) + u") " + ToDecimal(int64_t{logCounter}) + u"; ";
  else if (!logShrinks && fileSize > committedSize && sidecar_.filePageCount >= fileSize)
    evidence = u"no commit of the log makes the database smaller, yet ";
  else
    return;
  sidecar_.warnings.push_back(u"the main file is newer than its write-ahead log (copied after a checkpoint the log's "
                              u"copy does not have): " + evidence + sizes + views);
}

namespace {

const char16_t* RejectionText(JournalRejection::Why why) {
  switch (why) {
    case JournalRejection::Why::kChecksum: return u"its checksum does not hold with its segment's nonce";
    case JournalRejection::Why::kNoNonce: return u"its segment's nonce is damaged and no two records agree on another";
    case JournalRejection::Why::kNoPage: return u"its page number is 0";
  }
  return u"";
}

std::u16string Plural(size_t n, const char16_t* one, const char16_t* many) {
  return ToDecimal(static_cast<int64_t>(n)) + u" " + (n == 1 ? one : many);
}

}  // namespace

void DatabaseFile::ApplyJournal(std::unique_ptr<FilePageSource>& file, std::unique_ptr<CFile64> log,
                                const std::u16string& logPath) {
  const JournalLog journal = ReadJournal(*log, static_cast<uint32_t>(pageSize));
  if (!journal.hot && journal.records.empty()) return;
  sidecar_.path = logPath;
  sidecar_.frames = sidecar_.chainedFrames = sidecar_.committedFrames = static_cast<int64_t>(journal.records.size());
  for (const JournalRejection& r : journal.rejected) sidecar_.rejectedRecords.push_back({r.number, r.page, RejectionText(r.why)});
  if (journal.noncesRecovered)
    sidecar_.warnings.push_back(Plural(journal.noncesRecovered, u"journal segment's nonce", u"journal segments' nonces") +
                                u" did not hold for any record: solved from the records' own checksums");
  if (journal.headersDamaged)
    sidecar_.warnings.push_back(Plural(journal.headersDamaged, u"journal segment header is", u"journal segment headers are") +
                                u" damaged: their records were read with the first header's sizes");
  const int64_t filePages = file->PageCount();
  if (!journal.hot) {
    sidecar_.kind = SidecarReport::Kind::kColdJournal;
    for (const JournalRecord& record : journal.records)
      history_.push_back({record.page, PageVersion::Source::kJournal, true, record.offset, record.number, 0});
    overlay_ = new OverlayPageSource(std::move(file), std::move(log), filePages);
    source_.reset(overlay_);
    return;
  }
  // Rolled back: the journal's images stand in for the pages the transaction wrote (the first
  // image of a page is the one from before it), and the file ends where it ended before.
  sidecar_.kind = SidecarReport::Kind::kHotJournal;
  std::vector<int64_t> imagePages;
  for (const JournalRecord& record : journal.records)
    if (record.page <= journal.initialSize) imagePages.push_back(record.page);
  auto overlay = std::make_unique<OverlayPageSource>(std::move(file), std::move(log),
                                                     ReadablePageCount(journal.initialSize, filePages, std::move(imagePages)));
  for (auto record = journal.records.rbegin(); record != journal.records.rend(); ++record)
    if (record->page <= journal.initialSize) overlay->Put(record->page, record->offset);
  if (!journal.rejected.empty()) {
    // SQLite's rollback stops at the first record it cannot check; every record that holds
    // after it is still the page as it was before the transaction.
    std::vector<uint32_t> unrestored;
    for (const JournalRejection& r : journal.rejected)
      if (r.page != 0 && r.page <= journal.initialSize && !overlay->Image(r.page)) unrestored.push_back(r.page);
    std::u16string text = Plural(journal.rejected.size(), u"journal record", u"journal records") +
                          u" rejected (from record " + ToDecimal(int64_t{journal.rejected.front().number}) +
                          u"); the " + ToDecimal(static_cast<int64_t>(journal.records.size())) +
                          u" records whose checksums hold roll the file back";
    if (!unrestored.empty()) {
      text += u"; pages that keep the file's bytes, which may hold the uncommitted transaction:";
      for (size_t k = 0; k < unrestored.size(); ++k) text += (k ? u", " : u" ") + ToDecimal(int64_t{unrestored[k]});
    }
    sidecar_.warnings.push_back(text);
  }
  // A rejected record is no page the view may take, yet most likely still the page from before
  // the transaction (a checksum samples a few bytes): its rows are older versions.
  for (const JournalRejection& r : journal.rejected)
    if (r.page != 0 && r.page <= journal.initialSize)
      history_.push_back({r.page, PageVersion::Source::kJournal, true, r.offset, r.number, 0});
  // What the transaction wrote is history that never committed.
  for (int64_t n = 1; n <= filePages; ++n)
    if (n > journal.initialSize || overlay->Image(n))
      history_.push_back({n, PageVersion::Source::kUncommitted, false, (n - 1) * pageSize, 0, 0});
  sidecar_.pagesReplaced = static_cast<int64_t>(overlay->ImageCount());
  overlay_ = overlay.get();
  source_ = std::move(overlay);
}

bool DatabaseFile::ReadVersion(const PageVersion& version, std::vector<uint8_t>& buffer) {
  if (!overlay_ || pageSize <= 0) return false;
  ++pagesRead;
  buffer.resize(static_cast<size_t>(pageSize));
  return version.inLog ? ReadBytesAt(overlay_->Log(), version.offset, buffer)
                       : overlay_->Base().ReadPage(version.page, pageSize, buffer);
}

void DatabaseFile::SetGeometry(int64_t size, int32_t encoding, int64_t reservedBytes) {
  pageSize = size;
  textEncoding = encoding;
  // A reserved-bytes value that leaves less than SQLite's minimum usable size is damage, not a
  // setting: the whole page is taken as usable so no row is cut short by it.
  usableSize = size - reservedBytes >= format::kMinUsableSize ? size - reservedBytes : size;
}

void DatabaseFile::UsePageSource(std::unique_ptr<PageSource> source, int64_t size, int32_t encoding) {
  source_ = std::move(source);
  overlay_ = nullptr;
  SetGeometry(size, encoding);
  pageCount = source_ ? source_->PageCount() : 0;
  fileSize = pageCount * size;
}

bool DatabaseFile::ReadPage(int64_t n, std::vector<uint8_t>& buffer) {
  if (!source_ || n < 1 || n > pageCount || pageSize <= 0) return false;
  ++pagesRead;
  return source_->ReadPage(n, pageSize, buffer);
}

bool DatabaseFile::ReadPages(int64_t first, int64_t count, AlignedBytes& buffer) {
  if (!source_ || first < 1 || count < 1 || first > pageCount || count > pageCount - first + 1 || pageSize <= 0) return false;
  pagesRead += count;
  return source_->ReadPages(first, count, pageSize, buffer);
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

std::string DatabaseFile::DecodeTextUtf8(const uint8_t* bytes, size_t length) const {
  // A value's text is every byte it stores: a zero byte inside it is a character of it.
  if (textEncoding == format::kEncodingUtf16le) return Utf16ToUtf8(Utf16LeBytesToString(bytes, length, false));
  if (textEncoding == format::kEncodingUtf16be) return Utf16ToUtf8(Utf16BeBytesToString(bytes, length, false));
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace lithorex
