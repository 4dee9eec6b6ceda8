// The carver of deleted rows.
//
// When SQLite frees a cell it writes the freeblock header (next offset, size) over the cell's
// first four bytes: the payload-size and rowid varints and, when those are short, the record's
// header-size byte and its first serial type. Neighbouring freed cells merge into one block, and
// a cell freed at the start of the cell-content area is left whole in the unallocated area. So a
// free range is read as a run of cells: the first with its start overwritten, the next ones
// either whole or overwritten too. A candidate is kept only when its serial types fit the
// columns and its values decode inside the range.
#include "recovery/Carving.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

using format::kSerialFirstVariable;
using format::kSerialFloat;
using format::kSerialNull;
using format::kSerialOne;
using format::kSerialZero;

// What a carved value may be in a column. A column declared without a type takes everything.
struct ColumnFit {
  bool numbers;  // integers, reals, 0 and 1: INTEGER, REAL or NUMERIC affinity
  bool numeric;  // NUMERIC affinity (dates and times): its text is decoded, its blobs kept
  bool text;     // TEXT affinity
  bool blob;     // BLOB affinity
};

ColumnFit FitOf(const SQLiteColumnInfo& column) {
  const bool untyped = Trim(column.type).empty();
  const Affinity affinity = column.affinity;
  return {untyped || affinity == Affinity::kInteger || affinity == Affinity::kReal ||
              affinity == Affinity::kNumeric,
          untyped || affinity == Affinity::kNumeric, untyped || affinity == Affinity::kText,
          affinity == Affinity::kBlob};
}

// A serial type against its column: NULL needs a column that allows NULL, numbers a column that
// holds numbers, text and blobs one that is not INTEGER or REAL. Types 10 and 11 are not tested.
enum class Check { kPass, kFail, kUntested };

Check CheckSerial(uint64_t serial, const SQLiteColumnInfo& column) {
  if (serial == kSerialNull) return column.notNull ? Check::kFail : Check::kPass;
  const ColumnFit fit = FitOf(column);
  if (serial <= kSerialOne) return fit.numbers ? Check::kPass : Check::kFail;
  if (serial <= kSerialFirstVariable) return Check::kUntested;
  return fit.blob || fit.numeric || fit.text ? Check::kPass : Check::kFail;
}

// Texts of real rows seldom hold control characters other than tabs and line ends; texts read
// out of other values' bytes often do.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < ' ' && c != '\t' && c != '\n' && c != '\r';
  });
}

// What live cells hold, column by column: how many hold the column at all, how many have each
// fixed serial type, a blob or a text (Kind), and each exact serial type, and the range of their
// numbers; and which value counts below the columns' their records hold (rows written before
// columns were added).
struct LiveProfile {
  // Bit lengths of a number's magnitude: 0 to 64.
  static constexpr size_t kMagnitudes = 65;
  size_t cells = 0;
  std::vector<uint32_t> held;
  std::vector<std::array<uint32_t, 12>> kinds;
  std::vector<std::unordered_map<uint64_t, uint32_t>> exact;
  std::vector<bool> shorter;
  std::vector<std::pair<double, double>> range;
  std::vector<bool> ranged;
  // How many numbers each column holds, and how many of each magnitude (Magnitude).
  std::vector<uint32_t> numbers;
  std::vector<std::array<uint32_t, 2 * kMagnitudes>> magnitudes;

  void Reset(size_t columns) {
    cells = 0;
    held.assign(columns, 0);
    kinds.assign(columns, {});
    exact.assign(columns, {});
    shorter.assign(columns, false);
    range.assign(columns, {});
    ranged.assign(columns, false);
    numbers.assign(columns, 0);
    magnitudes.assign(columns, {});
  }
  // A number's sign and bit length: an integer's exactly, a real's by its exponent (below 1:
  // that of 0).
  static size_t Magnitude(const ITEM& value) {
    const bool real = value.valueClass == ValueClass::Real;
    const bool negative = real ? value.real < 0 : value.integer < 0;
    size_t bits = 0;
    if (!real) {
      const auto v = static_cast<uint64_t>(value.integer);
      bits = static_cast<size_t>(std::bit_width(negative ? ~v : v));
    } else if (std::fabs(value.real) >= 1) {
      bits = std::min<size_t>(static_cast<size_t>(std::ilogb(value.real)) + 1, kMagnitudes - 1);
    }
    return (negative ? kMagnitudes : 0) + bits;
  }
  void AddMagnitude(size_t column, const ITEM& value) {
    if (column >= numbers.size() || (value.valueClass == ValueClass::Real && std::isnan(value.real))) return;
    ++numbers[column];
    ++magnitudes[column][Magnitude(value)];
  }
  // A number of a magnitude that none of the column's numbers come near (a bit either way)
  // weighs less; unlike the range, one outlier among them does not hide it.
  int MagnitudeWeight(size_t column, const ITEM& value) const {
    constexpr uint32_t kNumbersThatTell = 4;
    const bool number = value.valueClass == ValueClass::Integer ||
                        (value.valueClass == ValueClass::Real && !std::isnan(value.real));
    if (!number || column >= numbers.size() || numbers[column] < kNumbersThatTell) return 0;
    const size_t m = Magnitude(value), base = m < kMagnitudes ? 0 : kMagnitudes, bits = m - base;
    for (size_t b = bits > 0 ? bits - 1 : 0; b <= std::min(bits + 1, kMagnitudes - 1); ++b)
      if (magnitudes[column][base + b]) return 0;
    return -40;
  }
  void AddNumber(size_t column, double number) {
    if (std::isnan(number) || column >= ranged.size()) return;
    auto& [low, high] = range[column];
    low = ranged[column] ? std::min(low, number) : number;
    high = ranged[column] ? std::max(high, number) : number;
    ranged[column] = true;
  }
  // A number of a column far outside the range the cells hold there weighs less.
  int RangeWeight(size_t column, const ITEM& value) const {
    if ((value.valueClass != ValueClass::Integer && value.valueClass != ValueClass::Real) || cells == 0 ||
        column >= ranged.size() || !ranged[column])
      return 0;
    const auto [low, high] = range[column];
    const double number = value.valueClass == ValueClass::Real ? value.real : static_cast<double>(value.integer);
    const double margin = (high - low) / 4 + 16;
    return number < low - margin || number > high + margin ? -40 : 0;
  }
  // `lengths`: the exact serial types of texts and blobs are counted too (their lengths).
  void Add(const std::vector<uint64_t>& types, bool lengths) {
    if (types.size() < shorter.size()) shorter[types.size()] = true;
    ++cells;
    for (size_t k = 0; k < types.size() && k < held.size(); ++k) {
      ++held[k];
      ++kinds[k][Kind(types[k])];
      if (lengths && types[k] >= kSerialFirstVariable) ++exact[k][types[k]];
    }
  }
  // How much the cells speak for `serial` in `column` (0 without cells that hold the column).
  int Weight(size_t column, uint64_t serial) const {
    if (cells == 0 || column >= held.size() || held[column] == 0) return 0;
    const double count = static_cast<double>(held[column]);
    const uint32_t kind = kinds[column][Kind(serial)];
    uint32_t same = 0;
    if (serial < kSerialFirstVariable) {
      same = serial < 10 ? kind : 0;
    } else if (const auto found = exact[column].find(serial); found != exact[column].end()) {
      same = found->second;
    }
    return static_cast<int>(30.0 * kind / count + 10.0 * same / count);
  }
  static size_t Kind(uint64_t serial) {
    return serial < kSerialFirstVariable ? static_cast<size_t>(std::min<uint64_t>(serial, 9)) : 10 + (serial & 1);
  }
};

}  // namespace

// The per-table rules, prepared once, and the readers of cells and records in a free range.
class CarvingEngine {
 public:
  // Only a first column that is the rowid's alias is known to the carver's rules.
  CarvingEngine(DatabaseFile& file, const ColumnList& columns)
      : file_(file), alias_(!columns.empty() && columns.front()->integerPrimaryKey) {
    for (const auto& column : columns) {
      const ColumnFit fit = FitOf(*column);
      Rule rule;
      rule.null = !column->notNull;
      rule.numbers = fit.numbers;
      rule.strings = fit.blob || fit.numeric || fit.text;
      rule.realAffinity = column->affinity == Affinity::kReal;
      rule.textShown = fit.text || fit.numeric;
      // The rowid an index entry ends with (its column's `pk` is -1) is stored as an integer.
      rule.integerOnly = column->pk == u"-1";
      rules_.push_back(rule);
    }
    // The stored NULL of the rowid's alias is all its records ever hold for it.
    if (alias_) rules_[0] = Rule{true, false, false, false, false};
    serials_.resize(rules_.size());
    tableProfile_.Reset(rules_.size());
    for (unsigned v = 0; v < 256; ++v)
      firstByte_[v] = !rules_.empty() && (v < 0x80 ? Allowed(0, v) : rules_[0].strings);
    // The first byte of a header size the columns allow: the size itself, or the high bits of
    // a two-byte size.
    const size_t n = rules_.size();
    for (unsigned v = 0; v < 256; ++v) {
      const size_t low = v < 0x80 ? v : (size_t{v} & 0x7F) << 7, high = v < 0x80 ? v : low | 0x7F;
      const size_t h = v < 0x80 ? 1 : 2;
      sizeByte_[v] = n > 0 && high >= h + n && low <= h + n * format::kMaxVarintLength;
    }
  }

  // What one attempt found: a record's place and its row.
  struct Found {
    bool ok = false;
    size_t start = 0;  // the cell (or the record, when its cell's front is gone)
    size_t end = 0;    // one past the record's last byte
    int score = 0;     // values whose class was tested against their columns
    RecoveredRow row;
    // No row, but a cell whose values cannot be read is recognised up to `end`: the scan goes on
    // after it rather than reading records into its bytes.
    bool skip = false;
    // The end of a reading whose front was overwritten is confirmed: by its block's end, or by
    // the front of a cell that follows it.
    bool confirmed = false;
  };

  size_t Columns() const { return rules_.size(); }
  void SetRowidCeiling(int64_t ceiling) { rowidCeiling_ = ceiling; }

  // A whole cell at `at`: payload size, rowid (table leaves), then a record of exactly that
  // payload inside [.., limit).
  // `wholeInside`: an index cell is looked into for a whole cell written over its end.
  Found IntactCell(const ByteView& bytes, size_t at, size_t limit, bool tableLeaf, bool wholeInside = true) const {
    Found found;
    uint64_t payload = 0, rowid = 0;
    const size_t p = bytes.Varint(at, payload);
    if (p == 0 || payload == 0) return found;
    size_t r = 0;
    if (tableLeaf && (r = bytes.Varint(at + p, rowid)) == 0) return found;
    const size_t record = at + p + r;
    if (record >= limit) return found;
    const bool likely = HeaderLikely(bytes, record);
    if (likely && payload > limit - record) {
      if (tableLeaf) return SpilledCell(bytes, at, record, payload, limit, rowid);
      // An index cell whose header names a payload kept whole on the page but running past the
      // range: a later cell was written over its end. Its bytes are read as no other cell.
      found.skip = payload <= static_cast<uint64_t>(INT64_MAX) &&
                   file_.LocalPayloadSize(static_cast<int64_t>(payload), format::kLeafIndexPage) ==
                       static_cast<int64_t>(payload) &&
                   HeaderNamesPayload(bytes, record, payload);
      found.end = limit;
      return found;
    }
    if (likely) found = StoredRecord(bytes, record, limit, false);
    if ((!found.ok || found.end - record != payload) && payload <= limit - record)
      found = ShorterRecord(bytes, record, limit, payload, at);
    else if (!found.ok || found.end - record != payload)
      found = Found{};
    if (!found.ok) return Found{};
    // An index cell still names its payload after a later cell was written over its end: its
    // text then runs into that cell's front (control characters), and a whole cell starts
    // inside it. The scan goes on at that cell.
    if (!tableLeaf && wholeInside &&
        std::any_of(found.row.values.begin(), found.row.values.end(), [](const ITEM& value) {
          return value.valueClass == ValueClass::Text && HasControlCharacter(value.bytes);
        }))
      for (size_t q = record + 1; q < found.end; ++q)
        if (IntactCell(bytes, q, limit, false, false).ok) {
          Found cut;
          cut.skip = true;
          cut.end = q;
          return cut;
        }
    found.start = at;
    if (tableLeaf) found.row.rowid = static_cast<int64_t>(rowid);
    return found;
  }

  // A record longer than its cell's room keeps `local` bytes on the page, then the number of its
  // first overflow page. A freed cell's overflow pages went to the freelist with it: the chain is
  // followed while its pages are there (each once). False when none of it is: the first page
  // was used again. `whole` gets the payload as far as it was read.
  bool ReadSpill(const ByteView& bytes, size_t recordStart, size_t local, uint64_t length,
                 std::vector<uint8_t>& whole) const {
    const int64_t perPage = file_.OverflowPageContent();
    const uint8_t* onPage = bytes.Ptr(recordStart, local);
    if (perPage <= 0 || !onPage || !bytes.Has(recordStart + local, format::kOverflowPointerSize) ||
        length > static_cast<uint64_t>(file_.pageCount) * static_cast<uint64_t>(perPage))
      return false;
    whole.assign(onPage, onPage + local);
    uint32_t next = bytes.U32Or(recordStart + local);
    const std::unordered_map<int64_t, bool>& free = FreePages();
    std::unordered_set<int64_t> seen;
    std::vector<uint8_t> page;
    // A trunk page's own fields overwrote the start of what it held: the chain ends there.
    while (whole.size() < length && free.count(next) && seen.insert(next).second && !free.at(next) &&
           file_.ReadPage(next, page)) {
      const ByteView view(page);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length - whole.size(), static_cast<uint64_t>(perPage)));
      const uint8_t* content = view.Ptr(format::kOverflowPointerSize, take);
      if (!content) break;
      whole.insert(whole.end(), content, content + take);
      next = view.U32Or(0);
    }
    return !seen.empty();
  }

  // A table cell whose payload size and rowid survived and whose payload spilled.
  Found SpilledCell(const ByteView& bytes, size_t at, size_t record, uint64_t payload, size_t limit,
                    uint64_t rowid) const {
    const int64_t local = file_.LocalPayloadSize(static_cast<int64_t>(std::min<uint64_t>(payload, INT64_MAX)),
                                                 format::kLeafTablePage);
    std::vector<uint8_t> whole;
    if (local <= 0 || static_cast<uint64_t>(local) >= payload) return {};
    if (!ReadSpill(bytes.Sub(0, limit), record, static_cast<size_t>(local), payload, whole)) {
      // A copy of a live cell, whose overflow pages the table still uses: its header names the
      // payload exactly.
      Found cell;
      cell.skip = HeaderNamesPayload(bytes.Sub(0, limit), record, payload) &&
                  record + static_cast<size_t>(local) + format::kOverflowPointerSize <= limit;
      cell.end = record + static_cast<size_t>(local) + format::kOverflowPointerSize;
      return cell;
    }
    const bool cut = whole.size() < payload;
    Found found = StoredRecord(ByteView(whole), 0, whole.size(), cut, cut);
    if (!found.ok || (!cut && found.end != payload)) return {};
    found.start = at;
    found.end = record + static_cast<size_t>(local) + format::kOverflowPointerSize;
    found.row.rowid = static_cast<int64_t>(rowid);
    return found;
  }

  // A record of fewer values than the table has columns, written before the last columns were
  // added: SQLite reads the missing ones as their defaults. Without a cell front naming its
  // payload exactly, a row read one byte out of step into such a record gives values never
  // stored. Whether columns were added is not known here, so such a row is of medium confidence.
  Found ShorterRecord(const ByteView& bytes, size_t at, size_t limit, uint64_t payload, size_t cell) const {
    const size_t n = Columns();
    uint64_t headerSize = 0;
    const size_t h = bytes.Varint(at, headerSize);
    if (!ownPage_ || n < 2 || h == 0 || headerSize <= h || headerSize >= h + (n - 1) * format::kMaxVarintLength + 1 ||
        headerSize > limit - at)
      return {};
    const size_t headerEnd = at + static_cast<size_t>(headerSize);
    const ByteView header = bytes.Sub(0, headerEnd);
    size_t p = at + h, count = 0;
    uint64_t length = headerSize;
    while (p < headerEnd && count < n) {
      uint64_t serial = 0;
      const size_t used = header.Varint(p, serial);
      if (used == 0 || !Allowed(count, serial)) return {};
      serials_[count++] = serial;
      length = format::AddLengths(length, format::ValueByteLength(serial));
      p += used;
    }
    if (p != headerEnd || count == 0 || count >= n || length != payload) return {};
    Found found = Decode(bytes, at, headerEnd, limit, Confidence::kMedium, false, false, count);
    if (!found.ok || found.end - at != payload) return {};
    found.start = cell;
    return found;
  }

  // Set while carving a page of the table's own tree: a freed page may hold any table's cells, and
  // a narrower table's records would all read as shorter records of a wider one.
  mutable bool ownPage_ = false;
  struct OwnPage {
    explicit OwnPage(const CarvingEngine& engine) : engine_(engine) { engine_.ownPage_ = true; }
    ~OwnPage() { engine_.ownPage_ = false; }
    OwnPage(const OwnPage&) = delete;
    OwnPage& operator=(const OwnPage&) = delete;
    const CarvingEngine& engine_;
  };

  // The record header at `at` reads whole and its values take exactly `payload` bytes with it.
  bool HeaderNamesPayload(const ByteView& bytes, size_t at, uint64_t payload) const {
    uint64_t headerSize = 0;
    const size_t h = bytes.Varint(at, headerSize);
    size_t typesEnd = 0;
    if (h == 0 || headerSize < h + Columns() || headerSize > h + Columns() * format::kMaxVarintLength ||
        !ReadSerials(bytes, at + h, at + static_cast<size_t>(headerSize), 0, typesEnd) || typesEnd != at + headerSize)
      return false;
    uint64_t length = headerSize;
    for (const uint64_t serial : serials_) length = format::AddLengths(length, format::ValueByteLength(serial));
    return length == payload;
  }

  // A freed table cell whose front is gone and whose record, header `headerSize` bytes at
  // `recordStart` with serials_ read, is longer than the room its block gives: the block must end
  // (within a fragment) where such a cell's local part and overflow page number end.
  Found SpilledRecord(const ByteView& bytes, size_t recordStart, size_t headerSize, size_t limit,
                      Confidence confidence) const {
    uint64_t length = headerSize;
    for (const uint64_t serial : serials_) length = format::AddLengths(length, format::ValueByteLength(serial));
    if (length > static_cast<uint64_t>(INT64_MAX)) return {};
    const int64_t local = file_.LocalPayloadSize(static_cast<int64_t>(length), format::kLeafTablePage);
    if (local <= 0 || static_cast<uint64_t>(local) >= length) return {};
    const size_t cellEnd = recordStart + static_cast<size_t>(local) + format::kOverflowPointerSize;
    std::vector<uint8_t> whole;
    if (cellEnd > limit || limit - cellEnd >= format::kFreeblockHeaderSize ||
        !ReadSpill(bytes.Sub(0, limit), recordStart, static_cast<size_t>(local), length, whole))
      return {};
    const bool cut = whole.size() < length;
    Found found = Decode(ByteView(whole), 0, headerSize, whole.size(), cut ? Confidence::kLow : confidence, false, cut);
    if (!found.ok) return {};
    found.start = recordStart;
    found.end = cellEnd;
    return found;
  }

  // A record whose header is stored whole at `at` but whose values run past `limit`: one that
  // spilled, as SpilledRecord reads it.
  Found SpilledHeader(const ByteView& bytes, size_t at, size_t limit) const {
    if (!HeaderLikely(bytes, at)) return {};
    uint64_t headerSize = 0;
    const size_t h = bytes.Varint(at, headerSize);
    const size_t n = Columns();
    if (h == 0 || headerSize < h + n || headerSize > h + n * format::kMaxVarintLength || at + headerSize > limit)
      return {};
    size_t typesEnd = 0;
    if (!ReadSerials(bytes, at + h, at + static_cast<size_t>(headerSize), 0, typesEnd) || typesEnd != at + headerSize)
      return {};
    Found found = SpilledRecord(bytes, at, static_cast<size_t>(headerSize), limit, Confidence::kHigh);
    if (found.ok && ReadWhole(found.row)) found.row.confidence = Confidence::kHigh;
    return found;
  }

  // The file's freelist pages, read once: whether each is a trunk.
  const std::unordered_map<int64_t, bool>& FreePages() const {
    if (!freePages_) {
      freePages_.emplace();
      for (const FreePage& free : FreelistPages(file_)) freePages_->emplace(free.number, free.trunk);
    }
    return *freePages_;
  }

  // A record whose header is stored as is at `at`: its header size, then one serial type per
  // column ending where the header size says. `partial`: a body cut by `limit` gives a
  // low-confidence row of the values before the cut (and, when `chainCut`, the first bytes of
  // the value the cut ran through).
  Found StoredRecord(const ByteView& bytes, size_t at, size_t limit, bool partial, bool chainCut = false) const {
    Found found;
    if (!HeaderLikely(bytes, at)) return found;
    uint64_t headerSize = 0;
    const size_t h = bytes.Varint(at, headerSize);
    const size_t n = Columns();
    if (h == 0 || headerSize < h + n || headerSize > h + n * format::kMaxVarintLength) return found;
    const size_t headerEnd = at + static_cast<size_t>(headerSize);
    if (headerEnd > limit) return found;
    size_t typesEnd = 0;
    if (!ReadSerials(bytes, at + h, headerEnd, 0, typesEnd) || typesEnd != headerEnd) return found;
    found = Decode(bytes, at, headerEnd, limit, partial ? Confidence::kLow : Confidence::kHigh, false, chainCut);
    // Only a record its range cut short is partial.
    if (found.ok && ReadWhole(found.row)) found.row.confidence = Confidence::kHigh;
    return found;
  }

  // A cell at `at` whose first four bytes the freeblock header overwrote. Each way those bytes
  // can have held payload size, rowid, header size and leading serial types is tried; a rebuilt
  // record must end at `limit` (give or take a fragment's bytes) or be followed by another cell,
  // unless its header survived whole.
  Found OverwrittenCell(const ByteView& bytes, size_t at, size_t limit, bool tableLeaf, bool lookAhead) const {
    Found best;
    // Other readings the evidence weighs exactly as `best`.
    std::vector<RecoveredRow> tied;
    const size_t n = Columns();
    if (n == 0 || at > limit || limit - at <= format::kFreeblockHeaderSize) return best;
    const size_t remnant = at + format::kFreeblockHeaderSize;
    auto consider = [&](Found found, int bonus) {
      if (!found.ok) return;
      // Before the look-ahead and the search for a whole cell inside, which reuse serials_.
      if (tableLeaf) bonus += LiveRowsWeight(found.row.values);
      if (tableLeaf && WholeCellInside(bytes, remnant + 1, found.end, limit)) return;
      const size_t slack = limit - found.end;
      int support = 0;
      // A freed cell fills its block exactly, unless a neighbouring fragment of 1 to 3 bytes
      // merged in: an exact end is the better reading.
      if (slack == 0) support = 3;
      else if (slack < format::kFreeblockHeaderSize) support = 2;
      else if (lookAhead)
        if (const size_t next = Follows(bytes, found.end, limit, tableLeaf); next < format::kFreeblockHeaderSize) {
          support = 2;
          // A cell freed before its neighbour merged with it keeps the freeblock header it got:
          // a reading out of step by a byte finds another cell there too, never that header. It
          // bounds the cell as surely as the block's end does, and a reading that ends at the
          // block's end instead took the neighbour into a value whose width the header lost.
          if (next == 0 && FreeblockHeaderAt(bytes, found.end, limit)) {
            support = 3;
            bonus += 100;
          }
          // Any run of small bytes (the inside of a long text) decodes as a cell whose front was
          // overwritten: only a following cell's own front confirms a header read as stored.
          for (size_t q = next; q < format::kFreeblockHeaderSize && !found.confirmed &&
                                found.row.confidence == Confidence::kHigh; ++q)
            found.confirmed = CellStartsAt(bytes, found.end + q, limit, tableLeaf);
        }
      if (slack < format::kFreeblockHeaderSize) found.confirmed = true;
      found.score += support * 1000 + bonus;
      found.start = at;
      if (!best.ok || found.score > best.score) {
        best = std::move(found);
        tied.clear();
      } else if (found.score == best.score && RowValuesKey(found.row.values) != RowValuesKey(best.row.values) &&
                 std::none_of(tied.begin(), tied.end(), [&](const RecoveredRow& row) {
                   return RowValuesKey(row.values) == RowValuesKey(found.row.values);
                 })) {
        tied.push_back(std::move(found.row));
      }
    };
    // Payload size and rowid took four bytes or more: the header survived, after up to eight more
    // bytes of rowid (index cells have none).
    const size_t longestFront = tableLeaf ? 3 + format::kMaxVarintLength : 3;
    for (size_t k = format::kFreeblockHeaderSize; k <= longestFront && remnant + (k - 4) < limit; ++k) {
      Found found = StoredRecord(bytes, at + k, limit, false);
      if (!found.ok && tableLeaf) found = SpilledHeader(bytes, at + k, limit);
      // SQLite gives a new cell the tail of a freeblock, whose front keeps the freed cell's first
      // bytes: a header read whole right after the freeblock header (a front of four bytes) names
      // a record the block cuts short. That header's own bytes are no serial types of a header
      // whose start was lost; the cut record is the reading, a partial one. Further on, rowid
      // bytes read as a header too often to tell.
      if (!found.ok && tableLeaf && lookAhead && k == format::kFreeblockHeaderSize)
        found = StoredRecord(bytes, at + k, limit, true);
      if (found.ok) consider(std::move(found), 500);
    }
    // Payload size and rowid took three bytes: the header-size byte is gone and every serial type
    // survived. Or they took two and a two-byte header size went.
    constexpr int kHeaderSizeLost = 20;
    {
      size_t typesEnd = 0;
      if (ReadSerials(bytes, remnant, limit, 0, typesEnd)) {
        const size_t headerSize = typesEnd - remnant + 1;
        // A record longer than the block spilled: its header starts one or two bytes back.
        const auto decoded = [&](size_t sizeBytes) {
          Found found = Decode(bytes, remnant, typesEnd, limit, Confidence::kMedium);
          if (!found.ok && tableLeaf)
            found = SpilledRecord(bytes, remnant - sizeBytes, headerSize + sizeBytes - 1, limit, Confidence::kMedium);
          return found;
        };
        if (headerSize <= 127) consider(decoded(1), kHeaderSizeLost);
        else if (headerSize + 1 <= 16383) consider(decoded(2), 10);
      }
    }
    // They took two bytes: the header size and the first serial type (one byte) are gone. (An
    // index cell's readings, with the widths checked, are IndexFronts'.)
    if (tableLeaf) {
      size_t typesEnd = 0;
      if (ReadSerials(bytes, remnant, limit, 1, typesEnd) && typesEnd - remnant + 2 <= 127) {
        // Each guess is decoded with the survivors read afresh: a look-ahead reuses the scratch.
        for (const uint64_t first : FirstSerials(bytes, typesEnd, limit)) {
          ReadSerials(bytes, remnant, limit, 1, typesEnd);
          serials_[0] = first;
          consider(Decode(bytes, remnant, typesEnd, limit, Confidence::kMedium, true), alias_ ? 30 : 0);
        }
      }
    }
    // Payload size and rowid took three bytes and the record holds fewer values than the table
    // has columns (it was written before the last ones were added): every serial type survived.
    // Read so only where the live rows hold records of that many values, weighed as the reading
    // of every column with the same front and considered after it, which it beats only by the
    // live rows' weight. A freed page may hold a narrower table's records: there it only ever
    // replaces a reading of every column.
    if (tableLeaf && LiveRows().cells > 0 && (ownPage_ || best.ok)) {
      const ByteView range = bytes.Sub(0, limit);
      std::vector<uint64_t> types;
      for (size_t p = remnant, count = 1; count < n && p - remnant < 127; ++count) {
        uint64_t serial = 0;
        const size_t used = range.Varint(p, serial);
        if (used == 0 || !Allowed(count - 1, serial)) break;
        types.push_back(serial);
        p += used;
        if (!LiveRows().shorter[count]) continue;
        // A look-ahead reuses the scratch: the types are put back for each reading.
        std::copy(types.begin(), types.end(), serials_.begin());
        consider(Decode(bytes, remnant, p, limit, Confidence::kMedium, false, false, count), kHeaderSizeLost);
      }
    }
    // An index cell has no rowid in front: the freeblock header took its payload size, its header
    // size and the first serial types.
    if (!tableLeaf) IndexFronts(bytes, at, limit, lookAhead, consider);
    // Without a look-ahead this is itself the look-ahead of the cell before: a fitting decoding
    // is support enough. Otherwise a rebuilt header needs the range's end or a next cell.
    if (lookAhead && best.ok && best.score < 1000 && best.row.confidence != Confidence::kHigh) return Found{};
    // A header read as stored whose end nothing confirms may have been read at the wrong byte.
    if (!best.confirmed) Unconfirmed(best);
    // Readings the evidence cannot tell apart are all kept, none taken for the row: the scan
    // takes the others from tied_.
    if (lookAhead && !tied.empty()) {
      best.row.confidence = Confidence::kTied;
      for (RecoveredRow& row : tied) row.confidence = Confidence::kTied;
      tied_ = std::move(tied);
    }
    return best;
  }

  // Every value of the row was read whole: one that a cut overflow chain left partial keeps its
  // row partial, wherever it stands.
  static bool ReadWhole(const RecoveredRow& row) {
    return std::none_of(row.values.begin(), row.values.end(), [](const ITEM& value) { return value.unread || value.partial; });
  }

  // A reading that only its own header vouches for is of medium confidence at most.
  static void Unconfirmed(Found& found) {
    if (found.ok && found.row.confidence == Confidence::kHigh) found.row.confidence = Confidence::kMedium;
  }

  // The readings of an index cell (no rowid in front: its payload size is its whole front) whose
  // first four bytes a freeblock header took. With a payload size of one byte, the header size
  // and two bytes of serial types went (two one-byte types, or one of two bytes); with two, one
  // byte (a one-byte type, or the first byte of a two-byte one whose second survived). The lost
  // types must give a record ending where the block ends (give or take a fragment) or where
  // another freed cell starts, and a payload and header whose sizes take the bytes assumed;
  // every integer is stored in the fewest bytes, as SQLite stores it.
  template <class Consider>
  void IndexFronts(const ByteView& bytes, size_t at, size_t limit, bool lookAhead, Consider& consider) const {
    const size_t n = Columns();
    const size_t remnant = at + format::kFreeblockHeaderSize;
    if (n == 0 || remnant >= limit) return;
    std::vector<size_t> ends;
    for (size_t slack = 0; slack < format::kFreeblockHeaderSize && limit - slack > remnant; ++slack)
      ends.push_back(limit - slack);
    // A cell freed before a neighbour merged into its block keeps the header it got then, whose
    // size is where that cell (or the run of cells freed with it) ended.
    uint16_t ownSize = 0;
    const size_t ownEnd = FreeblockHeaderAt(bytes, at, limit) && bytes.U16(at + 2, ownSize) ? at + ownSize : 0;
    if (ownEnd > remnant && ownEnd + format::kFreeblockHeaderSize <= limit) ends.push_back(ownEnd);
    for (size_t q = remnant + 1; q + format::kFreeblockHeaderSize < limit; ++q)
      if (FreeblockHeaderAt(bytes, q, limit) || (lookAhead && IntactCell(bytes, q, limit, false).ok)) ends.push_back(q);
    struct Front {
      size_t payloadBytes, lost;
      bool wide;  // the lost type took two bytes
    };
    static constexpr Front kFronts[] = {{1, 2, false}, {1, 1, true}, {2, 1, false}, {2, 1, true}};
    for (const Front& front : kFronts) {
      if (front.lost > n) continue;
      const bool lowSurvives = front.wide && front.payloadBytes == 2;
      uint8_t low = 0;
      if (lowSurvives && (!bytes.U8(remnant, low) || low >= 0x80)) continue;
      size_t typesEnd = 0;
      if (!ReadSerials(bytes, remnant + (lowSurvives ? 1 : 0), limit, front.lost, typesEnd)) continue;
      const std::vector<uint64_t> survivors = serials_;
      uint64_t known = 0;
      for (size_t k = front.lost; k < n; ++k) known = format::AddLengths(known, ValueLength(survivors[k]));
      if (typesEnd - (at + front.payloadBytes) > 127) continue;
      for (const size_t end : ends) {
        if (end < typesEnd || end - typesEnd < known || VarintWidth(end - at - front.payloadBytes) != front.payloadBytes)
          continue;
        const uint64_t need = end - typesEnd - known;
        const auto read = [&](uint64_t first, uint64_t second) {
          // A look-ahead reuses the scratch: the survivors are put back for each reading.
          serials_ = survivors;
          serials_[0] = first;
          if (front.lost == 2) serials_[1] = second;
          const std::vector<uint64_t> types = serials_;
          Found found = Decode(bytes, at, typesEnd, end, Confidence::kMedium, true);
          if (!found.ok || found.end != end) return;
          int bonus = 40;
          for (size_t k = 0; k < n; ++k) {
            const uint64_t serial = types[k];
            const bool integer = serial >= 1 && serial < kSerialFloat;
            if (integer && !Minimal(found.row.values[k], ValueLength(serial))) return;
            if (k >= front.lost) continue;
            // A lost type that the page's live entries (else the index's so far) hold in that
            // column is the likelier: the same kind (and width of a number), and less so the same
            // length of a text; and a key's number of a magnitude near theirs (a page holds
            // neighbouring keys, its rowids are any).
            bonus += LiveRows().Weight(k, serial) + LiveRows().RangeWeight(k, found.row.values[k]) +
                     (rules_[k].integerOnly ? 0 : LiveRows().MagnitudeWeight(k, found.row.values[k]));
            // Else the fewest bytes that still give the values win; a constant 0 or 1 (no
            // bytes) is seldom a rowid.
            if (serial >= 1 && serial <= kSerialFloat) bonus -= static_cast<int>(ValueLength(serial));
            if (rules_[k].integerOnly && (serial == kSerialZero || serial == kSerialOne)) bonus -= 10;
          }
          // A rowid past the table's largest (give or take the rows deleted at its end) is
          // most likely another value's bytes read as one.
          for (size_t k = 0; k < n; ++k)
            if (rules_[k].integerOnly && rowidCeiling_ > 0 && found.row.values[k].valueClass == ValueClass::Integer &&
                (found.row.values[k].integer < 1 || found.row.values[k].integer > rowidCeiling_))
              bonus -= 60;
          consider(std::move(found), bonus);
        };
        if (front.lost == 1) {
          for (const uint64_t first : LostTypes(0, need, front.wide ? 2 : 1))
            if (!lowSurvives || (first & 0x7F) == low) read(first, 0);
        } else {
          for (uint64_t firstLength = 0; firstLength <= std::min<uint64_t>(need, kLongestOneByteValue); ++firstLength)
            for (const uint64_t first : LostTypes(0, firstLength, 1))
              for (const uint64_t second : LostTypes(1, need - firstLength, 1)) read(first, second);
        }
      }
    }
  }

  // The page being carved, whose live cells PageProfile reads when a reading is first weighed:
  // most pages have no free space that needs it.
  void ProfilePage(const ByteView& page, size_t h) const {
    profiledPage_ = page;
    profiledHeader_ = h;
    profiled_ = false;
  }

  // What the live cells of the page being carved hold (LiveProfile); of an index page, the range
  // of its numbers too. The table's (or index's) own leaves add theirs to its whole profile, which
  // speaks for a page without live cells.
  const LiveProfile& PageProfile() const {
    if (!profiled_) {
      profiled_ = true;
      ReadProfile(profiledPage_, profiledHeader_);
    }
    return pageProfile_;
  }

  void ReadProfile(const ByteView& page, size_t h) const {
    // Without live cells the counts are left as they were: `cells` says they tell nothing.
    pageProfile_.cells = 0;
    if (h == kNoProfile) return;
    const size_t n = Columns();
    const uint8_t type = page.U8Or(h + format::kPageType);
    const bool table = type == format::kLeafTablePage;
    if (type != format::kLeafIndexPage && type != format::kInteriorIndexPage && !table) return;
    const bool interior = type == format::kInteriorIndexPage;
    const size_t pointers = h + (interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
    // A table leaf's first cells say what its rows hold well enough; an index page's entries
    // are all read, as their ranges and lengths are weighed too.
    constexpr size_t kTableCellsRead = 16;
    const size_t count = std::min<size_t>({page.U16Or(h + format::kCellCount), page.size() / format::kCellPointerSize,
                                           table ? kTableCellsRead : SIZE_MAX});
    if (count == 0) return;
    pageProfile_.Reset(n);
    std::vector<uint64_t> types;
    for (size_t i = 0; i < count; ++i) {
      size_t at = page.U16Or(pointers + format::kCellPointerSize * i) + (interior ? format::kChildPointerSize : 0);
      uint64_t payload = 0, rowid = 0, headerSize = 0;
      const size_t p = page.Varint(at, payload);
      if (p == 0) continue;
      at += p;
      if (table) {
        const size_t r = page.Varint(at, rowid);
        if (r == 0) continue;
        at += r;
      }
      const size_t hs = page.Varint(at, headerSize);
      if (hs == 0 || headerSize > page.size()) continue;
      const ByteView header = page.Sub(0, std::min(page.size(), at + static_cast<size_t>(headerSize)));
      size_t pos = at + hs;
      types.clear();
      for (size_t k = 0; k < n && pos < header.size(); ++k) {
        uint64_t serial = 0;
        const size_t length = header.Varint(pos, serial);
        if (length == 0) break;
        types.push_back(serial);
        pos += length;
      }
      if (types.size() != n && (!table || types.empty() || pos != header.size())) continue;
      const bool tableToo = ownPage_;
      pageProfile_.Add(types, !table);
      if (tableToo) tableProfile_.Add(types, !table);
      size_t value = at + static_cast<size_t>(headerSize);
      for (size_t k = 0; k < types.size(); ++k) {
        const int width = types[k] == kSerialFloat ? 8 : format::IntegerWidth(types[k]);
        uint64_t raw = 0;
        if (width > 0 && page.BigEndian(value, static_cast<size_t>(width), raw)) {
          const double number = types[k] == kSerialFloat ? std::bit_cast<double>(raw)
                                                         : static_cast<double>(format::SignExtend(raw, static_cast<uint64_t>(width)));
          pageProfile_.AddNumber(k, number);
          if (tableToo) tableProfile_.AddNumber(k, number);
          const ITEM item = types[k] == kSerialFloat ? ITEM::Real(number)
                                                     : ITEM::Integer(format::SignExtend(raw, static_cast<uint64_t>(width)));
          pageProfile_.AddMagnitude(k, item);
          if (tableToo) tableProfile_.AddMagnitude(k, item);
        }
        value += static_cast<size_t>(std::min<uint64_t>(ValueLength(types[k]), page.size()));
      }
    }
  }

  // ProfilePage's page header offset for a page whose cells tell nothing (a freelist trunk).
  static constexpr size_t kNoProfile = SIZE_MAX;

  // The live rows that speak for a cell's reading: the page's, else the table's (or index's) so
  // far.
  const LiveProfile& LiveRows() const { return PageProfile().cells ? pageProfile_ : tableProfile_; }

  // How much the live rows speak for a reading of a table cell, its values `values` and their
  // serial types in serials_: their weights, over the table's columns. Two readings of a freed
  // cell whose front is gone can both end where its block ends (the first serial type lost, or
  // the header size alone and a record of fewer values); the one whose values are of the kinds
  // and ranges the live rows hold in those columns is the likelier.
  int LiveRowsWeight(const ItemList& values) const {
    const LiveProfile& live = LiveRows();
    if (live.cells == 0) return 0;
    int weight = 0;
    for (size_t k = 0; k < std::min(values.size(), Columns()); ++k)
      weight += live.Weight(k, serials_[k]) + live.RangeWeight(k, values[k]);
    return weight / static_cast<int>(Columns());
  }

  // The serial types column `column` takes whose value is `length` bytes and whose varint is
  // `width` bytes.
  std::vector<uint64_t> LostTypes(size_t column, uint64_t length, size_t width) const {
    std::vector<uint64_t> out;
    if (width == 1)
      for (uint64_t serial = 0; serial <= kSerialOne; ++serial)
        if (ValueLength(serial) == length && Allowed(column, serial)) out.push_back(serial);
    if (rules_[column].strings && length <= (uint64_t{1} << 40)) {
      const uint64_t serial = kSerialFirstVariable + 2 * length + (rules_[column].textShown ? 1 : 0);
      if (VarintWidth(serial) == width) out.push_back(serial);
    }
    return out;
  }

  static size_t VarintWidth(uint64_t value) {
    size_t width = 1;
    while (width < format::kMaxVarintLength && value >= (uint64_t{1} << (7 * width))) ++width;
    return width;
  }

  // The run of records in [from, to). `overwrittenStart`: a freeblock starts at `from`.
  void CarveRange(const ByteView& bytes, size_t from, size_t to, bool overwrittenStart, bool tableLeaf,
                  RowOrigin origin, std::vector<RecoveredRow>& rows) const {
    to = std::min(to, bytes.size());
    const std::vector<uint8_t> absorbed =
        origin == RowOrigin::kUnallocated ? AbsorbedFreeblocks(bytes, from, to) : std::vector<uint8_t>();
    const std::vector<uint8_t> worth = OffsetsWorthTrying(bytes, from, to, tableLeaf);
    size_t pos = from;
    // After a record (or at a freeblock's start) the next cell is expected within a fragment.
    size_t expected = overwrittenStart ? from : static_cast<size_t>(-1);
    bool first = overwrittenStart;
    while (pos < to) {
      const bool atBoundary = expected != static_cast<size_t>(-1) && pos >= expected && pos - expected < 4;
      const bool absorbedHere = !absorbed.empty() && absorbed[pos - from];
      // Most offsets of a scan start nothing: they are passed over before any row is made.
      const bool likely = first || atBoundary || worth[pos - from];
      if (!likely && !absorbedHere) {
        ++pos;
        continue;
      }
      Found found;
      if (first) {
        first = false;
        found = OverwrittenCell(bytes, pos, to, tableLeaf, true);
        if (!found.ok) {
          pos += format::kFreeblockHeaderSize;
          continue;
        }
      } else {
        // A freeblock at the start of the cell-content area is given to the unallocated area,
        // header and all: such blocks follow one another up to the area's end. Each is carved as
        // a freeblock.
        if (absorbedHere) {
          uint16_t size = 0;
          if (bytes.U16(pos + 2, size) &&
              OverwrittenCell(bytes, pos, pos + size, tableLeaf, true).ok) {
            // The block's own scan reads its first cell, ties and all, again.
            tied_.clear();
            CarveRange(bytes, pos, pos + size, true, tableLeaf, origin, rows);
            pos += size;
            expected = pos;
            continue;
          }
        }
        if (!likely) {
          ++pos;
          continue;
        }
        found = IntactCell(bytes, pos, to, tableLeaf);
        if (found.skip) {
          pos = std::max(found.end, pos + 1);
          expected = pos;
          continue;
        }
        if (!found.ok && atBoundary) {
          found = OverwrittenCell(bytes, pos, to, tableLeaf, true);
          // After a record, four bytes taken for a freeblock header are a guess unless they read
          // as one: a cell freed before its neighbour keeps its own.
          if (!PageFreeblockHeaderAt(bytes, pos)) Unconfirmed(found);
        }
        if (!found.ok) {
          // A record with no cell front (the cell-pointer array grew over it) has only its own
          // header to vouch for it, unless it ends where its range does or another cell starts:
          // an index entry, or bytes inside a longer value, read as a row look the same.
          found = StoredRecord(bytes, pos, to, true);
          if (found.ok && found.end != to && !CellStartsAt(bytes, found.end, to, tableLeaf)) Unconfirmed(found);
        }
        if (!found.ok || (found.row.confidence == Confidence::kLow && found.score == 0)) {
          ++pos;
          continue;
        }
        // An index entry read across the start of a freeblock the unallocated area took over was
        // read out of step: that block is carved instead.
        const size_t readTo = std::max(pos + 1, std::min(found.end, to));
        if (!tableLeaf && !absorbed.empty() &&
            std::any_of(absorbed.begin() + static_cast<std::ptrdiff_t>(pos + 1 - from),
                        absorbed.begin() + static_cast<std::ptrdiff_t>(readTo - from),
                        [](uint8_t start) { return start != 0; })) {
          ++pos;
          continue;
        }
      }
      found.row.origin = origin;
      found.row.offset = static_cast<uint32_t>(found.start);
      // A partial record may be bytes that only look like one: the scan goes on inside it.
      const bool partial = found.row.confidence == Confidence::kLow;
      const size_t end = found.end;
      rows.push_back(std::move(found.row));
      if (!tied_.empty()) [[unlikely]] {
        for (RecoveredRow& row : tied_) {
          row.origin = origin;
          row.offset = static_cast<uint32_t>(found.start);
          rows.push_back(std::move(row));
        }
        tied_.clear();
      }
      if (partial) {
        ++pos;
        continue;
      }
      if (end >= to) break;
      pos = std::max(end, pos + 1);
      expected = pos;
    }
  }

  // For each offset of [from, to): a freeblock header there whose size leads, block after block,
  // exactly to `to`. Made from the end backwards, one look per offset.
  static std::vector<uint8_t> AbsorbedFreeblocks(const ByteView& bytes, size_t from, size_t to) {
    std::vector<uint8_t> starts(to > from ? to - from : 0, 0);
    const uint8_t* data = bytes.Ptr(from, starts.size());
    if (!data || starts.size() < format::kFreeblockHeaderSize) return starts;
    // Without branches: most offsets of free space hold no header, and which do is unforeseeable.
    const size_t n = starts.size();
    for (size_t k = n - format::kFreeblockHeaderSize + 1; k-- > 0;) {
      const size_t size = size_t{data[k + 2]} << 8 | data[k + 3];
      const size_t next = size_t{data[k]} << 8 | data[k + 1];
      const size_t end = k + size;
      const bool header = (size > format::kFreeblockHeaderSize) & (end <= n) & ((next == 0) | (next >= from + end));
      starts[k] = header & ((end == n) | (starts[std::min(end, n - 1)] != 0));
    }
    return starts;
  }

  // The freeblock chain of a leaf page, each block carved whole.
  void CarveFreeblocks(const ByteView& page, size_t h, bool tableLeaf, RowOrigin origin,
                       std::vector<RecoveredRow>& rows) const {
    size_t offset = page.U16Or(h + format::kFirstFreeblock);
    const size_t firstAllowed = h + format::kLeafHeaderSize;
    // Blocks run to higher offsets without overlapping; anything else is damage and ends the
    // chain, which bounds the walk by the page's size.
    size_t floor = firstAllowed;
    while (offset != 0 && offset >= floor) {
      uint16_t next = 0, size = 0;
      if (!page.U16(offset, next) || !page.U16(offset + 2, size) || size < format::kFreeblockHeaderSize ||
          !page.Has(offset, size))
        break;
      CarveRange(page, offset, offset + size, true, tableLeaf, origin, rows);
      floor = offset + size;
      offset = next;
    }
  }

  void CarveUnallocated(const ByteView& page, size_t h, bool tableLeaf, RowOrigin origin,
                        std::vector<RecoveredRow>& rows) const {
    const size_t start = h + format::kLeafHeaderSize + format::kCellPointerSize * page.U16Or(h + format::kCellCount);
    const uint16_t contentStart = page.U16Or(h + format::kCellContentStart);
    const size_t end = std::min(contentStart == 0 ? format::kCellContentStartOfZero : contentStart, page.size());
    if (start < end) CarveRange(page, start, end, false, tableLeaf, origin, rows);
  }

  // The cells of an interior index page in [from, to): each a child page number, then a payload
  // size and a record. A freed one keeps all but its child page number, which the freeblock
  // header took. A leaf split or rebalanced into an interior page keeps its older cells below
  // the new content, one after another without child page numbers: the next cell is looked for
  // right after each one.
  void InteriorIndexCells(const ByteView& bytes, size_t from, size_t to, RowOrigin origin,
                          std::vector<RecoveredRow>& rows) const {
    to = std::min(to, bytes.size());
    for (size_t pos = from; pos < to;) {
      if (!WorthTrying(bytes, pos, false)) {
        ++pos;
        continue;
      }
      Found found = IntactCell(bytes, pos, to, false);
      if (!found.ok) {
        ++pos;
        continue;
      }
      found.row.origin = origin;
      found.row.offset = static_cast<uint32_t>(found.start);
      rows.push_back(std::move(found.row));
      pos = found.end;
    }
  }

  // The cells of a freed index page (the first `most` of them; a leaf's or an interior page's)
  // as records of this index.
  void FreedIndexCells(const ByteView& page, std::vector<RecoveredRow>& rows, size_t& cells) const {
    const uint8_t type = page.U8Or(format::kPageType);
    const bool interior = type == format::kInteriorIndexPage;
    const size_t pointers = interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize;
    const size_t count = page.U16Or(format::kCellCount);
    for (size_t i = 0; i < count; ++i) {
      const size_t pointer = pointers + format::kCellPointerSize * i;
      if (pointer + format::kCellPointerSize > page.size()) break;
      ++cells;
      const size_t offset = page.U16Or(pointer) + (interior ? format::kChildPointerSize : 0);
      if (offset < pointer || offset >= page.size()) continue;
      Found found = IntactCell(page, offset, page.size(), false);
      if (!found.ok) continue;
      found.row.origin = RowOrigin::kFreelistPage;
      found.row.offset = static_cast<uint32_t>(offset);
      rows.push_back(std::move(found.row));
    }
  }

  void WholeCells(const ByteView& bytes, size_t from, size_t to, std::vector<std::pair<size_t, size_t>>& cells) const {
    to = std::min(to, bytes.size());
    for (size_t pos = from; pos < to;) {
      if (!WorthTrying(bytes, pos, true)) {
        ++pos;
        continue;
      }
      const Found found = IntactCell(bytes, pos, to, true);
      // A spilled cell's chain is the table's own: its header naming the payload is all there is
      // to check on the page (`skip`); the decoder follows the chain.
      if ((!found.ok && !found.skip) || found.end <= pos || found.end > to) {
        ++pos;
        continue;
      }
      cells.emplace_back(pos, found.end);
      pos = found.end;
    }
  }

  // The cells of a freed leaf (the first `most` of them) as records of this table.
  void FreedCells(const ByteView& page, size_t usable, std::vector<RecoveredRow>& rows, size_t& cells,
                  size_t most = SIZE_MAX) const {
    const size_t count = std::min<size_t>(page.U16Or(format::kCellCount), most);
    for (size_t i = 0; i < count; ++i) {
      const size_t pointer = format::kLeafHeaderSize + format::kCellPointerSize * i;
      if (pointer + format::kCellPointerSize > usable) break;
      ++cells;
      const size_t offset = page.U16Or(pointer);
      if (offset < pointer || offset >= usable) continue;
      Found found = IntactCell(page, offset, usable, true);
      if (!found.ok) continue;
      found.row.origin = RowOrigin::kFreelistPage;
      found.row.offset = static_cast<uint32_t>(offset);
      rows.push_back(std::move(found.row));
    }
  }

 private:
  struct Rule {
    bool null = true;      // NULL allowed
    bool numbers = true;   // integers, reals, 0 and 1
    bool strings = true;   // texts and blobs
    bool realAffinity = false;  // an integer stored for a REAL column is a real
    bool textShown = true;      // texts show as text (else as a blob)
    bool integerOnly = false;   // an index entry's rowid: an integer, never a real
  };

  // A cheap first look at a record header at `at`, so that most offsets of a scan cost a few
  // byte reads: a header size the columns allow, then a first serial type the first column takes.
  bool HeaderLikely(const ByteView& bytes, size_t at) const {
    const size_t n = Columns();
    const uint8_t x = bytes.U8Or(at, 0);
    size_t headerSize = x, h = 1;
    if (x >= 0x80) {
      const uint8_t y = bytes.U8Or(at + 1, 0x80);
      if (y & 0x80) return false;
      headerSize = (size_t{x} & 0x7F) << 7 | y;
      h = 2;
    }
    if (n == 0 || headerSize < h + n || headerSize > h + n * format::kMaxVarintLength) return false;
    uint8_t first = 0;
    return bytes.U8(at + h, first) && firstByte_[first];
  }

  // Bytes a cell's front can take: payload size and rowid varints, a two-byte header size and
  // the first serial type.
  static constexpr size_t kLongestFront = 2 * format::kMaxVarintLength + 3;
  // A text or blob whose serial type takes one byte holds at most this many.
  static constexpr uint64_t kLongestOneByteValue = 57;

  // HeaderLikely at `pos`, or after a cell front there (payload size, and rowid on table leaves):
  // read straight from the page, or from a copy padded with zeros where the page ends first.
  bool WorthTrying(const ByteView& bytes, size_t pos, bool tableLeaf) const {
    uint8_t padded[kLongestFront];
    const uint8_t* data = Window(bytes, pos, padded);
    return HeaderAt(data, 0) || HeaderAt(data, FrontLength(data, tableLeaf));
  }

  // The kLongestFront bytes from `pos`: on the page, or copied with zeros where the page ends.
  static const uint8_t* Window(const ByteView& bytes, size_t pos, uint8_t (&padded)[kLongestFront]) {
    if (const uint8_t* data = bytes.Ptr(pos, kLongestFront)) return data;
    const size_t left = pos < bytes.size() ? std::min(bytes.size() - pos, kLongestFront) : 0;
    std::memset(padded, 0, sizeof padded);
    if (left > 0) std::memcpy(padded, bytes.Ptr(pos, left), left);
    return padded;
  }

  // HeaderLikely on a window's bytes at `at` (at most two varints in).
  bool HeaderAt(const uint8_t* data, size_t at) const {
    const uint8_t x = data[at];
    if (!sizeByte_[x]) return false;
    size_t headerSize = x, h = 1;
    if (x >= 0x80) {
      const uint8_t y = data[at + 1];
      if (y & 0x80) return false;
      headerSize = (size_t{x} & 0x7F) << 7 | y;
      h = 2;
    }
    return headerSize >= h + Columns() && headerSize <= h + Columns() * format::kMaxVarintLength &&
           firstByte_[data[at + h]];
  }

  // The bytes of a cell front: the payload size, and the rowid on table leaves.
  static size_t FrontLength(const uint8_t* data, bool tableLeaf) {
    const size_t q = VarintLength(data);
    return tableLeaf ? q + VarintLength(data + q) : q;
  }

  // WorthTrying for every offset of [from, to), from one look per offset for a header: most
  // offsets of free space have no header within a cell front's reach after them, and need no
  // look at the front they would start.
  std::vector<uint8_t> OffsetsWorthTrying(const ByteView& bytes, size_t from, size_t to, bool tableLeaf) const {
    std::vector<uint8_t> worth(to > from ? to - from : 0, 0);
    const size_t reach = tableLeaf ? 2 * format::kMaxVarintLength : format::kMaxVarintLength;
    const size_t last = std::min(to + reach, bytes.size());
    if (worth.empty() || last <= from) return worth;
    std::vector<uint8_t> header(last - from, 0);
    uint8_t padded[kLongestFront];
    for (size_t p = from; p < last; ++p) header[p - from] = HeaderAt(Window(bytes, p, padded), 0);
    size_t next = SIZE_MAX;  // the nearest header at or after p
    for (size_t p = last; p-- > from;) {
      if (header[p - from]) next = p;
      if (p >= to) continue;
      if (header[p - from]) {
        worth[p - from] = 1;
        continue;
      }
      if (next == SIZE_MAX || next - p > reach) continue;
      const size_t q = FrontLength(Window(bytes, p, padded), tableLeaf);
      worth[p - from] = p + q < last && header[p + q - from];
    }
    return worth;
  }

  // The bytes of the varint at `p` (nine readable bytes): the first without its high bit ends
  // it, found for eight bytes at once.
  static size_t VarintLength(const uint8_t* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const uint64_t ends = ~word & 0x8080808080808080ULL;
    return ends ? static_cast<size_t>(std::countr_zero(ends) >> 3) + 1 : format::kMaxVarintLength;
  }

  bool Allowed(size_t column, uint64_t serial) const {
    const Rule& rule = rules_[column];
    if (serial == kSerialNull) return rule.null;
    if (serial == kSerialFloat && rule.integerOnly) return false;
    if (serial <= kSerialOne) return rule.numbers;
    if (serial < kSerialFirstVariable) return false;
    return rule.strings;
  }

  // Serial types of columns `firstColumn`.. read from `at`, inside [at, limit); false at a type
  // that does not fit its column or runs off the range. Fills serials_.
  bool ReadSerials(const ByteView& bytes, size_t at, size_t limit, size_t firstColumn, size_t& typesEnd) const {
    const ByteView range = bytes.Sub(0, limit);
    for (size_t k = firstColumn; k < Columns(); ++k) {
      uint64_t serial = 0;
      const size_t length = range.Varint(at, serial);
      if (length == 0 || !Allowed(k, serial)) return false;
      serials_[k] = serial;
      at += length;
    }
    typesEnd = at;
    return true;
  }

  // Candidates for a lost first serial type of one byte: each fixed-size type its column takes,
  // and the text or blob whose bytes end the record at the end of the range.
  std::vector<uint64_t> FirstSerials(const ByteView& bytes, size_t bodyStart, size_t limit) const {
    std::vector<uint64_t> out;
    if (alias_) return {kSerialNull};
    uint64_t rest = 0;
    for (size_t k = 1; k < Columns(); ++k) rest = format::AddLengths(rest, format::ValueByteLength(serials_[k]));
    for (uint64_t s = 0; s <= kSerialOne; ++s)
      if (Allowed(0, s)) out.push_back(s);
    if (rules_[0].strings && bodyStart <= limit && rest <= limit - bodyStart) {
      // A one-byte serial type holds at most 57 bytes.
      const auto add = [&](uint64_t length) {
        if (length > 57) return;
        out.push_back(kSerialFirstVariable + 2 * length + 1);
        out.push_back(kSerialFirstVariable + 2 * length);
      };
      for (size_t slack = 0; slack < format::kFreeblockHeaderSize; ++slack) {
        if (slack > limit - bodyStart - rest) break;
        add(limit - slack - bodyStart - rest);
      }
      // Or, on a page of the table's own tree, the record ends where a neighbour freed before
      // it keeps its freeblock header (a freed page may hold any table's cells, whose bytes
      // often read as such a header).
      for (size_t end = bodyStart + static_cast<size_t>(rest) + 1; ownPage_ && end + format::kFreeblockHeaderSize < limit && end - bodyStart - rest <= 57; ++end)
        if (FreeblockHeaderAt(bytes, end, limit)) add(end - bodyStart - rest);
    }
    return out;
  }

  // A freeblock header at `at` whose block lies inside [at, limit): a freed cell's first bytes.
  // The next block starts on the page, past a gap SQLite would have merged (a fragment's bytes).
  static bool FreeblockHeaderAt(const ByteView& bytes, size_t at, size_t limit) {
    uint16_t next = 0, size = 0;
    if (!bytes.U16(at, next) || !bytes.U16(at + 2, size)) return false;
    return size >= format::kFreeblockHeaderSize && at + size <= limit &&
           (next == 0 || (next >= at + size + format::kFreeblockHeaderSize && bytes.Has(next, format::kFreeblockHeaderSize)));
  }

  // A freeblock header at `at` of the page `bytes`, its block and the next one on the page: what
  // a cell freed before its neighbour keeps, though the space around it was carved up since.
  static bool PageFreeblockHeaderAt(const ByteView& bytes, size_t at) {
    const uint16_t next = bytes.U16Or(at);
    return FreeblockHeaderAt(bytes, at, bytes.size()) && next + format::kFreeblockHeaderSize <= bytes.size();
  }

  // A cell starts at `at`: a whole one, or one freed before its neighbour, which keeps the
  // freeblock header it was given.
  bool CellStartsAt(const ByteView& bytes, size_t at, size_t limit, bool tableLeaf) const {
    return IntactCell(bytes, at, limit, tableLeaf).ok ||
           (PageFreeblockHeaderAt(bytes, at) && OverwrittenCell(bytes, at, limit, tableLeaf, false).ok);
  }

  // A whole table cell starts in [from, to): a cell written later over the end of a freed one,
  // whose front is gone. What a reading of the freed cell takes from there on is that cell's
  // bytes, not the freed row's values (a real's last byte, a blob), so the reading is no row.
  bool WholeCellInside(const ByteView& bytes, size_t from, size_t to, size_t limit) const {
    for (size_t q = from; q < to; ++q)
      if (WorthTrying(bytes, q, true) && IntactCell(bytes, q, limit, true).ok) return true;
    return false;
  }

  // How many bytes after `at` the next cell or record starts, when that is within a fragment's
  // bytes; else kFreeblockHeaderSize.
  size_t Follows(const ByteView& bytes, size_t at, size_t limit, bool tableLeaf) const {
    for (size_t q = at; q < at + format::kFreeblockHeaderSize && q < limit; ++q) {
      if (IntactCell(bytes, q, limit, tableLeaf).ok) return q - at;
      if (OverwrittenCell(bytes, q, limit, tableLeaf, false).ok) return q - at;
    }
    return format::kFreeblockHeaderSize;
  }

  // Decodes the values named by serials_ with the body at `bodyStart`. A value past `limit`
  // ends a complete row; a low-confidence row keeps the values before it. `chainCut`: `limit` is
  // where a freed overflow chain ran into a page used again, and the text or blob it cut keeps
  // its first bytes, marked partial.
  // `count`: the values the record holds, when fewer than the columns.
  Found Decode(const ByteView& bytes, size_t recordStart, size_t bodyStart, size_t limit, Confidence confidence,
               bool firstGuessed = false, bool chainCut = false, size_t count = SIZE_MAX) const {
    Found found;
    const ByteView range = bytes.Sub(0, limit);
    size_t at = bodyStart;
    RecoveredRow& row = found.row;
    row.confidence = confidence;
    row.values.reserve(Columns());
    const size_t values = std::min(count, Columns());
    for (size_t k = 0; k < values; ++k) {
      const uint64_t serial = serials_[k];
      const uint64_t length = format::ValueByteLength(serial);
      if (!range.Has(at, static_cast<size_t>(std::min<uint64_t>(length, range.size() + 1)))) {
        if (confidence != Confidence::kLow || (row.values.empty() && !chainCut)) return Found{};
        if (chainCut && serial >= kSerialFirstVariable && at < range.size()) {
          ITEM value;
          if (PartialValue(k, serial, range.Sub(at, range.size() - at), value)) {
            row.values.push_back(std::move(value));
            ++k;
          }
        }
        for (; k < Columns(); ++k) row.values.push_back(ITEM::Unread());
        at = limit;
        break;
      }
      ITEM value;
      if (!Value(k, serial, range.Sub(at, static_cast<size_t>(length)), value)) return Found{};
      // A header rebuilt at the wrong place reads texts out of other bytes, which seldom hold
      // only printable characters; a text stored by its own header may hold anything.
      if (confidence != Confidence::kHigh && value.valueClass == ValueClass::Text && HasControlCharacter(value.bytes))
        return Found{};
      if (!(firstGuessed && k == 0)) found.score += serial != kSerialNull || !alias_ || k != 0;
      row.values.push_back(std::move(value));
      at += static_cast<size_t>(length);
    }
    found.ok = true;
    found.start = recordStart;
    found.end = at;
    return found;
  }

  // The first bytes of a text or blob whose end was lost: a text up to its last whole character.
  bool PartialValue(size_t column, uint64_t serial, const ByteView& bytes, ITEM& value) const {
    size_t keep = bytes.size();
    if (serial % 2 == 1) {
      // A character cut by the page's end is left out; what comes before it must be text.
      const size_t unit = file_.textEncoding == format::kEncodingUtf8 ? 1 : 2;
      keep -= keep % unit;
      size_t tries = 0;
      while (keep > 0 && !ValidText(bytes.Sub(0, keep)) && tries++ < 3) keep -= unit;
      if (keep == 0 || !ValidText(bytes.Sub(0, keep))) return false;
    }
    if (!Value(column, serial - 2 * (ValueLength(serial) - keep), bytes.Sub(0, keep), value)) return false;
    value.partial = true;
    return true;
  }
  static uint64_t ValueLength(uint64_t serial) { return format::ValueByteLength(serial); }

  // An integer read from `width` bytes needs that many: SQLite never stores one in more.
  static bool Minimal(const ITEM& value, uint64_t width) {
    if (value.valueClass != ValueClass::Integer) return true;
    const int64_t v = value.integer;
    const uint64_t least = v >= -128 && v <= 127 ? 1 : v >= -32768 && v <= 32767 ? 2 : v >= -8388608 && v <= 8388607 ? 3
                           : v >= INT32_MIN && v <= INT32_MAX ? 4 : v >= -(int64_t{1} << 47) && v < (int64_t{1} << 47) ? 6 : 8;
    return width == least || (width == 0);
  }

  // One value as its column takes it; false when its bytes are no value of the column.
  bool Value(size_t column, uint64_t serial, const ByteView& bytes, ITEM& value) const {
    const Rule& rule = rules_[column];
    if (serial == kSerialNull) {
      value = ITEM::Null();
      return true;
    }
    if (serial == kSerialZero || serial == kSerialOne) {
      const int64_t integer = serial == kSerialOne ? 1 : 0;
      value = rule.realAffinity ? ITEM::Real(static_cast<double>(integer)) : ITEM::Integer(integer);
      return true;
    }
    if (serial <= kSerialFloat) {
      uint64_t raw = 0;
      if (!bytes.BigEndian(0, bytes.size(), raw)) return false;
      if (serial == kSerialFloat) {
        const double d = std::bit_cast<double>(raw);
        if (std::isnan(d)) return false;
        value = ITEM::Real(d);
        return true;
      }
      const int64_t integer = format::SignExtend(raw, bytes.size());
      value = rule.realAffinity ? ITEM::Real(static_cast<double>(integer)) : ITEM::Integer(integer);
      return true;
    }
    if (serial % 2 == 0 || !rule.textShown) {
      // Blobs, and texts in a BLOB column, are kept as blobs, their bytes as stored: a deleted
      // attachment is often the very evidence.
      if (serial % 2 == 1 && (!ValidText(bytes) || OutOfStep(bytes))) return false;
      const uint8_t* data = bytes.Ptr(0, bytes.size());
      if (!bytes.empty() && !data) return false;
      value = ITEM::Blob(bytes.empty() ? std::string() : std::string(reinterpret_cast<const char*>(data), bytes.size()));
      return true;
    }
    if (!ValidText(bytes) || OutOfStep(bytes)) return false;
    value = ITEM::Text(bytes.empty() ? std::string() : file_.DecodeTextUtf8(bytes.Ptr(0, bytes.size()), bytes.size()));
    return true;
  }

  // UTF-16 text read one byte out of step: every unit a printable ASCII character's byte beside a
  // zero, the wrong way round ("L" written 4C 00 in UTF-16le, read as U+4C00). Such units are
  // rare ideographs; a text of two or more of them and nothing else is another text misread.
  bool OutOfStep(const ByteView& bytes) const {
    const int32_t encoding = file_.textEncoding;
    const uint8_t* data = bytes.Ptr(0, bytes.size());
    if ((encoding != format::kEncodingUtf16le && encoding != format::kEncodingUtf16be) || bytes.size() < 4 || !data)
      return false;
    const size_t zero = encoding == format::kEncodingUtf16le ? 0 : 1;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const uint8_t character = data[i + 1 - zero];
      if (data[i + zero] != 0 || character < ' ' || character > '~') return false;
    }
    return true;
  }

  // Text as the file's encoding writes it: whole characters, no NUL, no malformed sequence.
  bool ValidText(const ByteView& bytes) const {
    const uint8_t* data = bytes.Ptr(0, bytes.size());
    const size_t n = bytes.size();
    if (n == 0) return true;
    if (!data) return false;
    const int32_t encoding = file_.textEncoding;
    if (encoding == format::kEncodingUtf16le || encoding == format::kEncodingUtf16be) {
      if (n % 2) return false;
      const bool le = encoding == format::kEncodingUtf16le;
      for (size_t i = 0; i < n; i += 2) {
        const unsigned unit = le ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1];
        if (unit == 0) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (i + 3 >= n) return false;
          const unsigned low = le ? data[i + 2] | data[i + 3] << 8 : data[i + 2] << 8 | data[i + 3];
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return false;
        }
      }
      return true;
    }
    for (size_t i = 0; i < n;) {
      const uint8_t b = data[i];
      if (b == 0) return false;
      if (b < 0x80) {
        ++i;
        continue;
      }
      size_t extra = 0;
      uint32_t cp = 0;
      if (b >= 0xC2 && b <= 0xDF) extra = 1, cp = b & 0x1F;
      else if (b >= 0xE0 && b <= 0xEF) extra = 2, cp = b & 0x0F;
      else if (b >= 0xF0 && b <= 0xF4) extra = 3, cp = b & 0x07;
      else return false;
      if (i + extra >= n) return false;
      for (size_t j = 1; j <= extra; ++j) {
        if ((data[i + j] & 0xC0) != 0x80) return false;
        cp = cp << 6 | (data[i + j] & 0x3F);
      }
      if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      i += extra + 1;
    }
    return true;
  }

  DatabaseFile& file_;
  mutable std::optional<std::unordered_map<int64_t, bool>> freePages_;
  bool alias_;
  std::vector<Rule> rules_;
  mutable std::vector<uint64_t> serials_;
  // Index entries' rowids above this are unlikely (0: no bound known).
  int64_t rowidCeiling_ = 0;
  // The readings the last OverwrittenCell of a scan found as good as the one it gave.
  mutable std::vector<RecoveredRow> tied_;
  // ProfilePage's counts for the page being carved, and for the table's own leaves so far.
  mutable LiveProfile pageProfile_, tableProfile_;
  mutable ByteView profiledPage_;
  mutable size_t profiledHeader_ = kNoProfile;
  mutable bool profiled_ = true;
  bool firstByte_[256] = {};
  bool sizeByte_[256] = {};
};

// Where a freelist trunk's leaf numbers end: what it kept of the page it was starts there.
static size_t TrunkLeavesEnd(const ByteView& page) {
  const size_t usable = page.size();
  const size_t room = usable > format::kTrunkLeaves ? (usable - format::kTrunkLeaves) / format::kTrunkLeafPointerSize : 0;
  return format::kTrunkLeaves + format::kTrunkLeafPointerSize * std::min<size_t>(page.U32Or(format::kTrunkLeafCount), room);
}

std::vector<size_t> BestFits(const ItemList& values, const std::vector<ColumnList>& columns) {
  int best = -1;
  std::vector<size_t> fits;
  for (size_t t = 0; t < columns.size(); ++t) {
    const int score = ColumnFitScore(values, columns[t]);
    if (score < 0 || score < best) continue;
    if (score > best) fits.clear();
    best = score;
    fits.push_back(t);
  }
  return fits;
}

int ColumnFitScore(const ItemList& values, const ColumnList& columns) {
  if (values.size() != columns.size()) return -1;
  int score = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    // A serial type standing for the value's storage class.
    uint64_t serial = kSerialNull;
    switch (values[k].valueClass) {
      case ValueClass::Integer: serial = 1; break;
      case ValueClass::Real: serial = kSerialFloat; break;
      case ValueClass::Text: serial = kSerialFirstVariable + 1; break;
      case ValueClass::Blob: serial = kSerialFirstVariable; break;
      case ValueClass::Null:
        // An INTEGER PRIMARY KEY is stored as NULL whatever its NOT NULL says.
        if (columns[k]->integerPrimaryKey) {
          ++score;
          continue;
        }
        break;
      case ValueClass::Empty: continue;
    }
    switch (CheckSerial(serial, *columns[k])) {
      case Check::kFail: return -1;
      case Check::kPass: ++score; break;
      case Check::kUntested: break;
    }
  }
  return score;
}

std::vector<FreePage> FreelistPages(DatabaseFile& file) {
  std::vector<FreePage> pages;
  std::vector<uint8_t> buffer;
  if (!file.ReadPage(1, buffer)) return pages;
  const ByteView first(buffer);
  int64_t trunk = first.U32Or(format::kHeaderFirstFreelistTrunk);
  std::set<int64_t> seen;
  const size_t usable = static_cast<size_t>(std::max<int64_t>(file.usableSize, 0));
  while (trunk >= 2 && trunk <= file.pageCount && seen.insert(trunk).second) {
    if (!file.ReadPage(trunk, buffer)) break;
    const ByteView page(buffer);
    pages.push_back({trunk, true});
    const size_t room = usable > format::kTrunkLeaves ? (usable - format::kTrunkLeaves) / format::kTrunkLeafPointerSize : 0;
    const size_t count = std::min<size_t>(page.U32Or(format::kTrunkLeafCount), room);
    for (size_t i = 0; i < count; ++i) {
      const int64_t leaf = page.U32Or(format::kTrunkLeaves + format::kTrunkLeafPointerSize * i);
      if (leaf >= 2 && leaf <= file.pageCount && seen.insert(leaf).second) pages.push_back({leaf, false});
    }
    trunk = page.U32Or(format::kTrunkNext);
  }
  return pages;
}

namespace {

// One round of a multiply-rotate hash (xxHash64's): every bit of `word` reaches the whole state.
uint64_t MixIn(uint64_t state, uint64_t word) {
  word *= 0xc2b2ae3d27d4eb4fULL;
  word = std::rotl(word, 31) * 0x9e3779b185ebca87ULL;
  return std::rotl(state ^ word, 27) * 0x9e3779b185ebca87ULL + 0x85ebca77c2b2ae63ULL;
}

// Tags of the classes RowValuesKey tells apart.
enum : uint64_t { kHashNumber = 1, kHashReal, kHashNan, kHashText, kHashBlob, kHashNull };

}  // namespace

uint64_t RowValuesHash(const ItemList& values) {
  // Fed from the values themselves, never through their key's text: every live row of a table
  // is hashed, and a real's shortest text alone costs more than the rest of the row.
  uint64_t h = MixIn(0, values.size());
  for (const ITEM& value : values) {
    switch (value.valueClass) {
      case ValueClass::Integer: h = MixIn(MixIn(h, kHashNumber), static_cast<uint64_t>(value.integer)); break;
      case ValueClass::Real:
        // As in the key: a whole real is the integer it equals; any other real is its own
        // bits (its shortest text names no other double), every NaN of one sign the same.
        if (std::floor(value.real) == value.real && std::fabs(value.real) < 9e15)
          h = MixIn(MixIn(h, kHashNumber), static_cast<uint64_t>(static_cast<int64_t>(value.real)));
        else if (std::isnan(value.real))
          h = MixIn(MixIn(h, kHashNan), std::signbit(value.real));
        else
          h = MixIn(MixIn(h, kHashReal), std::bit_cast<uint64_t>(value.real));
        break;
      case ValueClass::Text: {
        const std::string& bytes = value.bytes;
        h = MixIn(MixIn(h, kHashText), bytes.size());
        size_t i = 0;
        for (uint64_t word = 0; i + sizeof word <= bytes.size(); i += sizeof word) {
          std::memcpy(&word, bytes.data() + i, sizeof word);
          h = MixIn(h, word);
        }
        if (i < bytes.size()) {
          uint64_t tail = 0;
          std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
          h = MixIn(h, tail);
        }
        break;
      }
      case ValueClass::Blob: h = MixIn(h, kHashBlob); break;
      default: h = MixIn(h, kHashNull); break;
    }
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  return h ^ (h >> 33);
}

uint64_t WithRowid(uint64_t valuesHash, int64_t rowid) {
  // A 64-bit mix (the finaliser of MurmurHash3) of the pair, so equal values under other rowids
  // hash apart.
  uint64_t h = valuesHash ^ (static_cast<uint64_t>(rowid) * 0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

void AppendRowValuesKey(std::string& key, const ItemList& values) {
  char digits[32];
  for (const ITEM& value : values) {
    switch (value.valueClass) {
      case ValueClass::Integer:
        key += '#';
        key.append(digits, std::to_chars(digits, digits + sizeof digits, value.integer).ptr);
        break;
      case ValueClass::Real:
        // A whole real is the integer it equals: a column of REAL affinity stores whole numbers
        // as integers, and its carved values are read back as reals.
        key += '#';
        if (std::floor(value.real) == value.real && std::fabs(value.real) < 9e15)
          key.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value.real)).ptr);
        else
          AppendReal(key, value.real, true);
        break;
      case ValueClass::Text:
        key += 'T';
        key += value.bytes;
        break;
      case ValueClass::Blob: key += 'B'; break;
      default: key += 'N'; break;
    }
    key += '\x1f';
  }
}

std::string RowValuesKey(const ItemList& values) {
  std::string key;
  AppendRowValuesKey(key, values);
  return key;
}

Carver::Carver(DatabaseFile& file, const ColumnList& columns)
    : engine_(std::make_unique<CarvingEngine>(file, columns)) {}

Carver::~Carver() = default;

std::vector<RecoveredRow> Carver::ForLeafNodes(const ByteView& page, size_t headerOffset) {
  try {
    return GetDeletedItems(page, headerOffset);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

std::vector<RecoveredRow> Carver::GetDeletedItems(const ByteView& page, size_t h) {
  std::vector<RecoveredRow> rows;
  try {
    const CarvingEngine::OwnPage own(*engine_);
    if (page.U8Or(h + format::kPageType) != format::kLeafTablePage) return rows;
    engine_->ProfilePage(page, h);
    engine_->CarveFreeblocks(page, h, true, RowOrigin::kFreeblock, rows);
    std::erase_if(rows, [](const RecoveredRow& row) { return row.confidence == Confidence::kLow; });
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return rows;
}

ItemList Carver::GetDeletedRowData(const ByteView& record) const {
  CarvingEngine::Found found = engine_->StoredRecord(record, 0, record.size(), false);
  return found.ok ? std::move(found.row.values) : ItemList();
}

void Carver::CarveUnallocatedArea(const ByteView& page, size_t h, std::vector<CarvedRow>& rows) const {
  try {
    const CarvingEngine::OwnPage own(*engine_);
    const uint8_t type = page.U8Or(h + format::kPageType);
    engine_->ProfilePage(page, h);
    engine_->CarveUnallocated(page, h, type != format::kLeafIndexPage, RowOrigin::kUnallocated, rows);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void Carver::CarveInteriorUnallocated(const ByteView& page, size_t h, std::vector<CarvedRow>& rows) const {
  try {
    const CarvingEngine::OwnPage own(*engine_);
    engine_->ProfilePage(page, CarvingEngine::kNoProfile);
    const size_t start = h + format::kInteriorHeaderSize + format::kCellPointerSize * page.U16Or(h + format::kCellCount);
    const uint16_t contentStart = page.U16Or(h + format::kCellContentStart);
    const size_t end = std::min(contentStart == 0 ? format::kCellContentStartOfZero : contentStart, page.size());
    if (start < end) engine_->CarveRange(page, start, end, false, true, RowOrigin::kUnallocated, rows);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

bool Carver::CarveLeafPage(const ByteView& page, size_t h, std::vector<CarvedRow>& rows) const {
  const uint8_t type = page.U8Or(h + format::kPageType);
  if (type != format::kLeafTablePage && type != format::kLeafIndexPage) return false;
  try {
    const CarvingEngine::OwnPage own(*engine_);
    const bool tableLeaf = type == format::kLeafTablePage;
    engine_->ProfilePage(page, h);
    engine_->CarveFreeblocks(page, h, tableLeaf, RowOrigin::kFreeblock, rows);
    engine_->CarveUnallocated(page, h, tableLeaf, RowOrigin::kUnallocated, rows);
    return true;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

void Carver::CarveFreePage(const ByteView& page, const FreePage& which, std::vector<CarvedRow>& rows) const {
  try {
    const size_t usable = page.size();
    std::vector<RecoveredRow> found;
    // A freed leaf's cells are what its page held live.
    engine_->ProfilePage(page, which.trunk ? CarvingEngine::kNoProfile : 0);
    if (which.trunk) {
      engine_->CarveRange(page, TrunkLeavesEnd(page), usable, false, true, RowOrigin::kFreelistPage, found);
      // What a trunk keeps of a freed leaf are cells, some cut by its leaf numbers; a header
      // rebuilt there has no block or page structure to confirm it, only the columns, which
      // confirm little when they are one or two. A header read as stored is no better there
      // when its text is made of other values' bytes (control characters), as a record of one or
      // two values easily is.
      constexpr size_t kColumnsThatConfirm = 3;
      if (engine_->Columns() < kColumnsThatConfirm)
        std::erase_if(found, [](const RecoveredRow& row) {
          return row.confidence == Confidence::kMedium ||
                 std::any_of(row.values.begin(), row.values.end(), [](const ITEM& value) {
                   return value.valueClass == ValueClass::Text && HasControlCharacter(value.bytes);
                 });
        });
    } else if (page.U8Or(format::kPageType) == format::kLeafTablePage) {
      // A freed leaf keeps its header, pointers and cells until the page is used again. Its cells
      // all belonged to one table: the page is this table's only when most of them fit it.
      size_t cells = 0;
      engine_->FreedCells(page, usable, found, cells);
      if (found.empty() || found.size() * 2 < cells) return;
      engine_->CarveFreeblocks(page, 0, true, RowOrigin::kFreelistPage, found);
      engine_->CarveUnallocated(page, 0, true, RowOrigin::kFreelistPage, found);
    }
    for (auto& row : found) {
      row.page = which.number;
      rows.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void Carver::CarveIndexInterior(const ByteView& page, size_t h, std::vector<CarvedRow>& rows) const {
  try {
    if (page.U8Or(h + format::kPageType) != format::kInteriorIndexPage) return;
    engine_->ProfilePage(page, h);
    size_t offset = page.U16Or(h + format::kFirstFreeblock);
    size_t floor = h + format::kInteriorHeaderSize;
    while (offset != 0 && offset >= floor) {
      uint16_t size = 0;
      if (!page.U16(offset + 2, size) || size < format::kFreeblockHeaderSize || !page.Has(offset, size)) break;
      engine_->InteriorIndexCells(page, offset + format::kChildPointerSize, offset + size, RowOrigin::kFreeblock, rows);
      floor = offset + size;
      offset = page.U16Or(offset);
    }
    const size_t start = h + format::kInteriorHeaderSize + format::kCellPointerSize * page.U16Or(h + format::kCellCount);
    const uint16_t contentStart = page.U16Or(h + format::kCellContentStart);
    const size_t end = std::min(contentStart == 0 ? format::kCellContentStartOfZero : contentStart, page.size());
    if (start < end) engine_->InteriorIndexCells(page, start, end, RowOrigin::kUnallocated, rows);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void Carver::CarveFreedIndexPage(const ByteView& page, const FreePage& which, std::vector<CarvedRow>& rows) const {
  try {
    const uint8_t type = page.U8Or(format::kPageType);
    std::vector<RecoveredRow> found;
    if (which.trunk) {
      // A trunk's fields and leaf numbers overwrote the page header and first cell pointers of the
      // page it was; its cells further on are this index's when most of those read are whole
      // cells of it (each payload size naming its record exactly), a few at least.
      constexpr size_t kWholeCellsThatConfirm = 4;
      engine_->ProfilePage(page, CarvingEngine::kNoProfile);
      engine_->CarveRange(page, TrunkLeavesEnd(page), page.size(), false, false, RowOrigin::kFreelistPage, found);
      const auto whole = static_cast<size_t>(
          std::count_if(found.begin(), found.end(), [](const RecoveredRow& row) { return row.confidence == Confidence::kHigh; }));
      if (whole < kWholeCellsThatConfirm || whole * 2 < found.size()) return;
    } else {
      if (type != format::kLeafIndexPage && type != format::kInteriorIndexPage) return;
      // A freed index page's entries all belonged to one index: the page is this one's only when
      // most of them fit its columns.
      size_t cells = 0;
      engine_->FreedIndexCells(page, found, cells);
      engine_->ProfilePage(page, 0);
      if (found.empty() || found.size() * 2 < cells) return;
      if (type == format::kLeafIndexPage) {
        engine_->CarveFreeblocks(page, 0, false, RowOrigin::kFreelistPage, found);
        engine_->CarveUnallocated(page, 0, false, RowOrigin::kFreelistPage, found);
      } else {
        CarveIndexInterior(page, 0, found);
        for (RecoveredRow& row : found) row.origin = RowOrigin::kFreelistPage;
      }
    }
    for (auto& row : found) {
      row.page = which.number;
      rows.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

bool Carver::FitsFreedLeaf(const ByteView& page, size_t sample) const {
  try {
    if (page.U8Or(format::kPageType) != format::kLeafTablePage) return false;
    std::vector<RecoveredRow> fitting;
    size_t cells = 0;
    engine_->FreedCells(page, page.size(), fitting, cells, sample);
    return cells > 0 && fitting.size() * 2 > cells;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

void Carver::CarveFreedCells(const ByteView& page, int64_t pageNumber, std::vector<CarvedRow>& rows) const {
  try {
    if (page.U8Or(format::kPageType) != format::kLeafTablePage) return;
    const size_t first = rows.size();
    size_t cells = 0;
    engine_->FreedCells(page, page.size(), rows, cells);
    for (size_t k = first; k < rows.size(); ++k) rows[k].page = pageNumber;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void Carver::SetRowidCeiling(int64_t ceiling) { engine_->SetRowidCeiling(ceiling); }

void Carver::FindWholeCells(const ByteView& page, size_t from, size_t to,
                            std::vector<std::pair<size_t, size_t>>& cells) const {
  try {
    engine_->WholeCells(page, from, to, cells);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

RecoveredRow Carver::ToRecoveredRow(const CarvedRow& carved, int64_t pageNumber) {
  RecoveredRow row = carved;
  row.page = pageNumber;
  return row;
}

}  // namespace lithorex
