// Fuzz target: the whole recovery path on files changed where a byte-level mutation seldom
// lands in a useful way. Besides libFuzzer's own mutations it sets header fields to values at
// their edges, changes the fields of schema rows (a name's byte, a root page, a serial type), and
// changes frames of a write-ahead log and then makes the log's checksums chain again, so the
// changed frames are read instead of being cut off as a torn tail.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string_view>

#include "FuzzCommon.h"
#include "WholeFile.h"
#include "reader/ByteView.h"
#include "reader/Format.h"
#include "reader/Sidecars.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace lithorex::fuzz {
namespace {

using Random = std::minstd_rand;

void PutBigEndian(uint8_t* data, size_t size, size_t offset, size_t width, uint64_t value) {
  for (size_t k = 0; k < width; ++k)
    if (offset + k < size) data[offset + k] = static_cast<uint8_t>(value >> (8 * (width - 1 - k)));
}

// Where the database ends and where its log lies inside an input (see WholeFile.h).
struct Parts {
  size_t fileEnd = 0;
  size_t walStart = 0, walEnd = 0;  // empty when there is no log
};

Parts Split(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t wal = input.find(kWalMarker), journal = input.find(kJournalMarker);
  Parts parts;
  parts.fileEnd = std::min({wal, journal, size});
  if (wal != std::string_view::npos) {
    parts.walStart = wal + sizeof kWalMarker - 1;
    parts.walEnd = journal != std::string_view::npos && journal > parts.walStart ? journal : size;
  }
  return parts;
}

// A value at the edge of what a field of `width` bytes holds, or near what it held.
uint64_t EdgeValue(Random& random, size_t width, uint64_t old) {
  const uint64_t all = width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
  const uint64_t choices[] = {0, 1, 2, 3, all, all >> 1, (all >> 1) + 1, old + 1, old - 1, old * 2, random()};
  return choices[random() % std::size(choices)] & all;
}

void MutateHeaderField(uint8_t* data, const Parts& parts, Random& random) {
  namespace f = format;
  struct Field {
    size_t offset, width;
  };
  static constexpr Field kFields[] = {
      {f::kHeaderPageSize, 2},          {f::kHeaderWriteVersion, 1},   {f::kHeaderReadVersion, 1},
      {f::kHeaderReservedBytes, 1},     {f::kHeaderChangeCounter, 4},  {f::kHeaderDatabaseSize, 4},
      {f::kHeaderFirstFreelistTrunk, 4}, {f::kHeaderFreelistPageCount, 4}, {f::kHeaderSchemaCookie, 4},
      {f::kHeaderSchemaFormat, 4},      {f::kHeaderTextEncoding, 4},   {f::kHeaderUserVersion, 4},
      {f::kHeaderApplicationId, 4},     {f::kHeaderVersionValidFor, 4}, {f::kHeaderSqliteVersion, 4}};
  const Field field = kFields[random() % std::size(kFields)];
  uint64_t old = 0;
  if (!ByteView(data, parts.fileEnd).BigEndian(field.offset, field.width, old)) return;
  PutBigEndian(data, parts.fileEnd, field.offset, field.width, EdgeValue(random, field.width, old));
}

// A schema leaf: page 1 itself, or one of its children when the schema outgrew a page.
bool SchemaLeaf(const ByteView& file, Random& random, size_t& pageStart, size_t& header) {
  uint16_t coded = 0;
  if (!file.U16(format::kHeaderPageSize, coded)) return false;
  const size_t pageSize = coded == 1 ? format::kPageSizeCodedAsOne : coded;
  if (pageSize < format::kMinPageSize) return false;
  pageStart = 0;
  header = format::kDatabaseHeaderSize;
  for (int depth = 0; depth < 3; ++depth) {
    const ByteView page = file.Sub(pageStart, pageSize);
    const uint8_t type = page.U8Or(header + format::kPageType);
    if (type == format::kLeafTablePage) return true;
    if (type != format::kInteriorTablePage) return false;
    const uint16_t cells = page.U16Or(header + format::kCellCount);
    const size_t pick = random() % (size_t{cells} + 1);
    const uint32_t child =
        pick == cells ? page.U32Or(header + format::kRightMostChild)
                      : page.U32Or(page.U16Or(header + format::kInteriorHeaderSize + format::kCellPointerSize * pick));
    if (child < 2) return false;
    pageStart = (size_t{child} - 1) * pageSize;
    header = 0;
  }
  return false;
}

// One field of one schema row (type, name, tbl_name, rootpage, sql): a byte of its value, its
// serial type, or a root page number.
void MutateSchemaField(uint8_t* data, const Parts& parts, Random& random) {
  const ByteView file(data, parts.fileEnd);
  size_t pageStart = 0, header = 0;
  if (!SchemaLeaf(file, random, pageStart, header)) return;
  const ByteView page = file.From(pageStart);
  const uint16_t cells = page.U16Or(header + format::kCellCount);
  if (cells == 0) return;
  size_t at = page.U16Or(header + format::kLeafHeaderSize + format::kCellPointerSize * (random() % cells));
  uint64_t payload = 0, rowid = 0, headerSize = 0;
  size_t n = page.Varint(at, payload);
  if (n == 0) return;
  at += n;
  if ((n = page.Varint(at, rowid)) == 0) return;
  at += n;
  const size_t record = at;
  if ((n = page.Varint(record, headerSize)) == 0 || headerSize > format::kMaxVarintLength * 6) return;
  // The schema row's five values: where each serial type is, and where each value's bytes are.
  std::array<size_t, 5> typeAt{}, valueAt{};
  std::array<uint64_t, 5> serials{}, lengths{};
  size_t body = record + static_cast<size_t>(headerSize);
  at = record + n;
  for (size_t k = 0; k < 5; ++k) {
    typeAt[k] = at;
    if ((n = page.Varint(at, serials[k])) == 0 || at + n > record + headerSize) return;
    at += n;
    lengths[k] = format::ValueByteLength(serials[k]);
    valueAt[k] = body;
    if (lengths[k] > page.size()) return;
    body += static_cast<size_t>(lengths[k]);
  }
  const size_t k = random() % 5;
  uint8_t* base = data + pageStart;
  const size_t room = parts.fileEnd - pageStart;
  switch (random() % 4) {
    case 0:
    case 1: {  // a byte of the value: a letter, a space, a zero, anything
      if (lengths[k] == 0 || valueAt[k] >= room) return;
      const size_t byte = valueAt[k] + random() % lengths[k];
      const uint8_t choices[] = {static_cast<uint8_t>('a' + random() % 26), ' ', 0, static_cast<uint8_t>(random())};
      if (byte < room) base[byte] = choices[random() % std::size(choices)];
      return;
    }
    case 2: {  // a root page: another number of the same width
      const int width = format::IntegerWidth(serials[k]);
      if (width == 0) return;
      uint64_t old = 0;
      page.BigEndian(valueAt[k], static_cast<size_t>(width), old);
      PutBigEndian(base, room, valueAt[k], static_cast<size_t>(width), EdgeValue(random, static_cast<size_t>(width), old));
      return;
    }
    default: {  // a one-byte serial type: another one-byte type (a text becomes a blob, NULL, ...)
      if (typeAt[k] >= room || (base[typeAt[k]] & 0x80)) return;
      base[typeAt[k]] = static_cast<uint8_t>(random() % 0x80);
      return;
    }
  }
}

// Frames of the log: page size and how many whole frames there are.
bool WalGeometry(const uint8_t* data, const Parts& parts, uint32_t& pageSize, size_t& frames) {
  const ByteView log(data + parts.walStart, parts.walEnd - parts.walStart);
  if (!log.U32(format::wal::kHeaderPageSize, pageSize) || pageSize < format::kMinPageSize ||
      pageSize > format::kPageSizeCodedAsOne)
    return false;
  frames = (log.size() - std::min(log.size(), format::wal::kHeaderSize)) / (format::wal::kFrameHeaderSize + pageSize);
  return true;
}

void MutateWalFrame(uint8_t* data, const Parts& parts, Random& random) {
  uint32_t pageSize = 0;
  size_t frames = 0;
  if (!WalGeometry(data, parts, pageSize, frames) || frames == 0) return;
  const size_t frame = parts.walStart + format::wal::kHeaderSize +
                       (random() % frames) * (format::wal::kFrameHeaderSize + pageSize);
  uint8_t* image = data + frame + format::wal::kFrameHeaderSize;
  switch (random() % 4) {
    case 0: {  // the page number, or the database size of a commit
      const size_t field = random() % 2 ? format::wal::kFramePageNumber : format::wal::kFrameCommitSize;
      const uint64_t old = ByteView(data + frame, 8).U32Or(field);
      PutBigEndian(data + frame, 8, field, 4, EdgeValue(random, 4, old));
      return;
    }
    default: {  // a few bytes of the page image
      for (int n = 1 + random() % 4; n > 0; --n) image[random() % pageSize] = static_cast<uint8_t>(random());
      return;
    }
  }
}

// Makes the log's checksums chain again: the header's, then every frame's from the first.
void RechainWal(uint8_t* data, const Parts& parts) {
  namespace w = format::wal;
  uint32_t pageSize = 0;
  size_t frames = 0;
  if (!WalGeometry(data, parts, pageSize, frames)) return;
  uint8_t* log = data + parts.walStart;
  const bool bigEndian = (ByteView(log, w::kHeaderSize).U32Or(w::kHeaderMagic) & w::kMagicBigEndianFlag) != 0;
  uint32_t s0 = 0, s1 = 0;
  AddWalChecksum(log, w::kHeaderChecksummed, bigEndian, s0, s1);
  PutBigEndian(log, w::kHeaderSize, w::kHeaderChecksum1, 4, s0);
  PutBigEndian(log, w::kHeaderSize, w::kHeaderChecksum2, 4, s1);
  for (size_t k = 0; k < frames; ++k) {
    uint8_t* frame = log + w::kHeaderSize + k * (w::kFrameHeaderSize + pageSize);
    AddWalChecksum(frame, w::kFrameChecksummed, bigEndian, s0, s1);
    AddWalChecksum(frame + w::kFrameHeaderSize, pageSize, bigEndian, s0, s1);
    PutBigEndian(frame, w::kFrameHeaderSize, w::kFrameChecksum1, 4, s0);
    PutBigEndian(frame, w::kFrameHeaderSize, w::kFrameChecksum2, 4, s1);
  }
}

}  // namespace
}  // namespace lithorex::fuzz

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  using namespace lithorex::fuzz;
  Random random(seed);
  const unsigned kind = random() % 5;
  if (kind == 0) size = LLVMFuzzerMutate(data, size, maxSize);
  const Parts parts = Split(data, size);
  if (kind == 1) MutateHeaderField(data, parts, random);
  if (kind == 2 || kind == 3) MutateSchemaField(data, parts, random);
  if (kind == 4) MutateWalFrame(data, parts, random);
  // Mostly the log is made to hold again; a broken chain is the other targets' case.
  if (parts.walEnd > parts.walStart && random() % 4 != 0) RechainWal(data, parts);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lithorex::fuzz::RunWholeFile(data, size, lithorex::fuzz::Scratch() + "/input.db");
  return 0;
}
