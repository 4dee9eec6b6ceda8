// One input file as the readers see it: where its pages come from and what its header says
// about them (page size, usable size, page count, text encoding).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/PageSource.h"

namespace lithorex {

// UTF-8 text up to its first zero byte (or `length` bytes), U+FFFD for bad sequences.
std::u16string Utf8TextUpToNul(const uint8_t* bytes, size_t length);

// What reading a file's trees met that cost rows.
struct DamageCounters {
  int64_t pagesUnreadable = 0;     // outside the file, short, or not a B-tree page where one was expected
  int64_t cellsSkipped = 0;        // cells whose pointer or front could not be read, or that fit nowhere
  int64_t overflowChainsCut = 0;   // chains that ended before their payload did
  // Chains whose next page is a B-tree page (another table's or index's): they end there, what
  // was read before is kept.
  int64_t overflowChainsIntoTrees = 0;
  int64_t recordsCutShort = 0;     // records with values past the end of a broken overflow chain
  int64_t cyclesCut = 0;           // a page reached twice in one walk, or a walk deeper than a real tree
  int64_t orphanPagesAdopted = 0;  // leaves cut off from their tree, read as the table's
  // Leaves cut off from their tree that no evidence gives to one table, and their rows: kept in
  // a lost-and-found object of their shape.
  int64_t orphanPagesInLostAndFound = 0;
  int64_t orphanRowsInLostAndFound = 0;
  int64_t rootsWrong = 0;          // root page numbers pointing into another table's tree
  // Child page numbers leading to a leaf of another table's tree (whose records fit that table
  // alone): the walk passes it by, and the leaf the pointer stood for is looked for as an orphan.
  int64_t childrenIntoOtherTrees = 0;
  // Cells no pointer of their leaf's cell-pointer array reaches, found by scanning the page.
  int64_t cellsFoundByScan = 0;
  // Records whose header does not add up with their payload size (a serial type altered): the
  // values after the damage are read out of step, so the row is of low confidence.
  int64_t recordsMisaligned = 0;
  int64_t readsFailed = 0;         // reads a failure ended early (the log says which): rows may be missing

  // "1 page unreadable, 3 cells skipped", the nonzero counts in words; empty when none.
  std::u16string Summary() const;
  bool Any() const {
    return pagesUnreadable || cellsSkipped || overflowChainsCut || overflowChainsIntoTrees || recordsCutShort || cyclesCut ||
           orphanPagesAdopted || orphanPagesInLostAndFound || orphanRowsInLostAndFound || rootsWrong || childrenIntoOtherTrees ||
           cellsFoundByScan ||
           recordsMisaligned || readsFailed;
  }
  DamageCounters& operator+=(const DamageCounters& other);
  DamageCounters operator-(const DamageCounters& other) const;
};

// Which files beside the database are read with it.
struct SidecarOptions {
  bool readWal = true;
  // The log to read; empty for NAME-wal beside the file.
  std::u16string walPath;
  bool readJournal = true;
};

// What the files beside the database gave.
struct SidecarReport {
  enum class Kind : uint8_t { kNone, kWal, kHotJournal, kColdJournal };
  Kind kind = Kind::kNone;
  std::u16string path;
  // Why a log or journal that was found is not read (its header, its page size).
  std::u16string ignored;
  // Log: whole frames in the file, those whose checksums chain, those up to the last commit,
  // the commits among them. Journal: records whose checksums hold (in every count).
  int64_t frames = 0, chainedFrames = 0, committedFrames = 0, commits = 0;
  uint32_t checkpointSequence = 0;
  // Pages the view takes from the log or journal rather than the file.
  int64_t pagesReplaced = 0;
  // The main file's own page count, and the view's.
  int64_t filePageCount = 0, viewPageCount = 0;
  // Log frames with other salts than the header's: an earlier generation a checkpoint already
  // wrote back, not an uncommitted or torn tail.
  int64_t earlierGenerationFrames = 0;
  // Journal records that are not taken: the record (from 1), its page, and why.
  struct RejectedRecord {
    uint32_t record = 0, page = 0;
    std::u16string why;
  };
  std::vector<RejectedRecord> rejectedRecords;
  // What the reader of the view must know about how the log or journal was read: damage worked
  // around, a log from another moment than the file.
  std::vector<std::u16string> warnings;
};

// An older image of a page than the view shows: a history of the file's rows.
struct PageVersion {
  enum class Source : uint8_t {
    kWal,          // a committed log frame a later one replaced, or a frame of an older generation
    kMainFile,     // the file's own copy of a page the log replaced
    kUncommitted,  // a log frame after the last commit, or the file's page a hot journal rolls back
    kJournal,      // a page image of a journal that is not hot: the page before a past transaction
  };
  int64_t page = 0;
  Source source = Source::kWal;
  bool inLog = true;   // the image is in the log or journal, else in the main file
  int64_t offset = 0;  // of the image in its file
  // The log frame or journal record (from 1), 0 for the main file; the commit frame that ended
  // the frame's transaction, 0 for none.
  uint32_t frame = 0, commit = 0;
  // A log frame with other salts than the log's header: a generation a checkpoint already
  // wrote back and a later one began to overwrite.
  bool earlierGeneration = false;
};

class DatabaseFile {
 public:
  enum class OpenResult { kOk, kNotOpened, kCorrupted };

  // Opens `path` read-only and reads its header; the write-ahead log or rollback journal beside
  // it (read-only too) is applied as SQLite would: the view every page read gives. kCorrupted: a
  // page size under 512, or a file shorter than one page.
  OpenResult Open(const std::u16string& path, const SidecarOptions& sidecars = {});
  // Readers run on bytes that come from no file (fuzzing, tests): the header's values alone.
  void SetGeometry(int64_t pageSize, int32_t textEncoding, int64_t reservedBytes = 0);
  // Pages that are no file of their own (pages carved out of an image) read from `source`,
  // with the header's values given.
  void UsePageSource(std::unique_ptr<PageSource> source, int64_t pageSize, int32_t textEncoding);

  // Reads page n (1-based) into `buffer` (resized to the page size); false for a page outside
  // 1..pageCount or a short read. Every page read of the engine comes through here.
  bool ReadPage(int64_t n, std::vector<uint8_t>& buffer);
  // Reads pages first..first+count-1 into `buffer`, one after another (count pages' bytes), with
  // as few reads of the file as its source allows; false when one of them cannot be read.
  bool ReadPages(int64_t first, int64_t count, AlignedBytes& buffer);

  // Bytes of a cell's payload kept on its own page; the rest goes to overflow pages.
  int64_t LocalPayloadSize(int64_t payloadSize, uint8_t pageType) const;
  // Payload bytes an overflow page holds after its next-page number.
  int64_t OverflowPageContent() const;
  // Text of a record value in the file's encoding.
  std::u16string DecodeText(const uint8_t* bytes, size_t length) const;
  // The value's text for the outputs, every byte of it (a zero byte does not end it): a UTF-8
  // file's bytes as they are, well formed or not, since the library hands back a stored text's
  // bytes unchecked and an export must keep them; a UTF-16 file's text converted to UTF-8.
  // Whoever needs well-formed text (JSON, a wide string) converts it, which replaces the bad
  // sequences there only.
  std::string DecodeTextUtf8(const uint8_t* bytes, size_t length) const;

  std::u16string path;
  // Why the last Open gave kNotOpened, in words; empty otherwise.
  std::string openFailure;
  int64_t fileSize = 0;
  int64_t pageSize = 0;
  // The page size less the reserved bytes at the end of every page (header offset 20): what
  // B-tree and overflow pages may use.
  int64_t usableSize = 0;
  int64_t pageCount = 0;
  int32_t textEncoding = 0;
  // Pages read since the file was opened.
  int64_t pagesRead = 0;
  DamageCounters damage;

  const SidecarReport& Sidecar() const { return sidecar_; }
  // Every older image of a page, newest committed first, then the file's copies, then the
  // uncommitted and older-generation ones.
  const std::vector<PageVersion>& History() const { return history_; }
  // Reads an older image into `buffer` (resized to the page size).
  bool ReadVersion(const PageVersion& version, std::vector<uint8_t>& buffer);
  // The log frame the view reads page n from, with its commit; null for a page the view reads
  // from the file (or from a journal).
  const PageVersion* ViewFrame(int64_t n) const {
    const auto found = viewFrames_.find(n);
    return found == viewFrames_.end() ? nullptr : &found->second;
  }

 private:
  // Puts the log (or else the journal) in front of `file` when one applies.
  void ApplySidecars(std::unique_ptr<FilePageSource>& file, const SidecarOptions& options);
  void ApplyWal(std::unique_ptr<FilePageSource>& file, std::unique_ptr<CFile64> log, const std::u16string& logPath);
  // Warns when the log applied is from another moment than the main file.
  void WarnOfAnotherMoment(uint32_t committedSize, bool logShrinks);
  void ApplyJournal(std::unique_ptr<FilePageSource>& file, std::unique_ptr<CFile64> log, const std::u16string& logPath);

  std::unique_ptr<PageSource> source_;
  // The source when a log or journal is read (owned by source_).
  OverlayPageSource* overlay_ = nullptr;
  SidecarReport sidecar_;
  std::vector<PageVersion> history_;
  std::unordered_map<int64_t, PageVersion> viewFrames_;
};

}  // namespace lithorex
