// The files SQLite keeps beside a database: the write-ahead log (NAME-wal) and the rollback
// journal (NAME-journal). Both hold page images; read here from their own bytes (never through
// the SQLite library), every frame and record checked as SQLite checks it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CFile64.h"

namespace lithorex {

// One frame of the log, as its header describes it.
struct WalFrame {
  uint32_t page = 0;
  // The database size in pages after the commit this frame ends; 0 when it ends none.
  uint32_t commitSize = 0;
  // The frame carries the header's salts: it belongs to this generation of the log, not to one a
  // checkpoint already restarted.
  bool currentGeneration = false;
};

struct WalLog {
  // The header has the magic, the version and a checksum that holds.
  bool valid = false;
  bool bigEndianChecksums = false;
  uint32_t pageSize = 0;
  uint32_t checkpointSequence = 0;
  uint32_t salt1 = 0, salt2 = 0;
  // Every whole frame in the file, in order.
  std::vector<WalFrame> frames;
  // Frames from the first whose salts match and whose checksums chain; the first that fails
  // ends them (what follows is a torn or stale tail).
  size_t chainedFrames = 0;
  // Frames up to and including the last commit frame of that chain: what readers see.
  size_t committedFrames = 0;
  size_t commits = 0;
  // The database size of the last commit, in pages.
  uint32_t databaseSize = 0;
  // Bytes after the last whole frame: a frame the writer did not finish, or the file was cut.
  int64_t trailingBytes = 0;

  // Byte offset in the log of the page image of frame `index` (0-based).
  int64_t ImageOffset(size_t index) const;
};

// Adds `size` bytes (a multiple of 8) to the log's running checksum pair, reading the words in
// the byte order the log's magic names.
void AddWalChecksum(const uint8_t* data, size_t size, bool bigEndian, uint32_t& s0, uint32_t& s1);

// Reads the log's header and every frame header, checking the checksum chain; a file that is no
// log gives a log that is not valid.
WalLog ReadWal(CFile64& file);

struct JournalRecord {
  uint32_t page = 0;
  int64_t offset = 0;  // of the page image in the journal
  // Its place among every record the journal holds, those rejected too (from 1).
  uint32_t number = 0;
};

// A record whose page image is not taken, and why.
struct JournalRejection {
  enum class Why : uint8_t {
    kChecksum,  // its checksum does not hold with the nonce its segment's other records share
    kNoNonce,   // its segment's nonce is damaged and no two of the segment's records agree on one
    kNoPage,    // its page number is 0
  };
  uint32_t number = 0, page = 0;
  Why why = Why::kChecksum;
  int64_t offset = 0;  // of its page image in the journal
};

struct JournalLog {
  // A first header with the magic: SQLite would roll the database back from it.
  bool hot = false;
  uint32_t pageSize = 0;
  // The database size in pages before the transaction (hot journals only).
  uint32_t initialSize = 0;
  // The records whose checksums hold, in order; of a journal whose header was zeroed, the
  // records of its first segment are found by the nonce their own checksum gives.
  std::vector<JournalRecord> records;
  // Records of a segment the journal holds that are not taken. SQLite's rollback stops at the
  // first of them; every record after one whose checksum holds is still a page image from
  // before the transaction, and is taken.
  std::vector<JournalRejection> rejected;
  // Segments whose nonce did not hold for any record and was solved from two or more records'
  // checksums, and segments whose header was damaged (read with the first header's sizes).
  size_t noncesRecovered = 0, headersDamaged = 0;
};

// Reads a journal of a database with pages of `databasePageSize` bytes.
JournalLog ReadJournal(CFile64& file, uint32_t databasePageSize);

}  // namespace lithorex
