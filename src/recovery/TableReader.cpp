// Reading one table: the walk, live cells, carving, and orphan leaves.
#include "recovery/TableReader.h"

#include <algorithm>
#include <limits>

#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "recovery/Carving.h"
#include "recovery/History.h"
#include "recovery/OrphanPages.h"

namespace lithorex {

TableReader::TableReader(LoadedDatabase& database, const TableReadSettings& settings, RowSink& sink)
    : database_(database), settings_(settings), sink_(sink) {
  if (settings_.columns && !settings_.recordOrder.empty() &&
      std::all_of(settings_.recordOrder.begin(), settings_.recordOrder.end(),
                  [&](size_t column) { return column < settings_.columns->size(); }))
    for (const size_t column : settings_.recordOrder)
      recordColumns_.push_back(std::make_unique<SQLiteColumnInfo>(*(*settings_.columns)[column]));
}

TableReader::~TableReader() = default;

const Carver& TableReader::LeafCarver() {
  if (!carver_) {
    carver_ = std::make_unique<Carver>(database_.file, RecordColumns());
    carver_->SetRowidCeiling(settings_.rowidCeiling);
  }
  return *carver_;
}

namespace {

// A record without one number, non-empty text or blob bytes (NULLs, empty texts and blobs, as
// zeroed or blank bytes decode) tells nothing and is most likely no record at all. A blob counts
// only in a column of BLOB affinity: in a column meant for text it is most often other bytes read
// as a record.
bool HoldsSomething(const RecoveredRow& row, const ColumnList& columns) {
  // A cell's rowid with a value an overflow chain cut is a partial row, not blank bytes.
  if (row.rowid && row.HasUnreadValues()) return true;
  for (size_t k = 0; k < row.values.size(); ++k) {
    const ITEM& value = row.values[k];
    if (value.valueClass == ValueClass::Integer || value.valueClass == ValueClass::Real ||
        (value.valueClass == ValueClass::Text && !value.bytes.empty()))
      return true;
    if (value.valueClass == ValueClass::Blob && !value.bytes.empty() &&
        (k >= columns.size() || columns[k]->affinity == Affinity::kBlob))
      return true;
  }
  return false;
}

}  // namespace

void TableReader::ToColumnOrder(ItemList& values, bool whole) const {
  if (!settings_.columns) return;
  const ColumnList& columns = *settings_.columns;
  const std::vector<size_t>& order = settings_.recordOrder;
  const size_t stored = order.empty() ? columns.size() : order.size();
  // A record of more values than the table stores is no row of its shape, and one cut short
  // (`whole` false) may not end where its columns do: their values stay as they were read.
  if (values.empty() || values.size() > stored || (!whole && values.size() != stored)) return;
  if (order.empty()) {
    // Columns added after the record was written read as their defaults (NULL where none is).
    for (size_t k = values.size(); k < columns.size(); ++k) values.push_back(columns[k]->missingValue);
  } else {
    // A VIRTUAL column is in no record: SQLite computes it, and here it is NULL.
    ItemList ordered(columns.size(), ITEM::Null());
    for (size_t k = 0; k < order.size(); ++k)
      ordered[order[k]] = k < values.size() ? std::move(values[k]) : columns[order[k]]->missingValue;
    values = std::move(ordered);
  }
  // A column of REAL affinity keeps a whole number as an integer, which SQLite reads as a real.
  for (size_t k = 0; k < values.size() && k < columns.size(); ++k)
    if (columns[k]->affinity == Affinity::kReal && values[k].valueClass == ValueClass::Integer)
      values[k] = ITEM::Real(static_cast<double>(values[k].integer));
}

void TableReader::ReadTable(int64_t root) {
  const DamageCounters before = database_.file.damage;
  if (DrivesProgress()) {
    settings_.windows.progressBar->SetRange(0, 100);
    settings_.windows.progressBar->SetPos(0);
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(database_.file.pageSize));
  const bool liveKeysLater = Carving() && !sink_.WantsLiveRows();
  if (liveKeysLater) liveCells_ = LiveCells::kSkipped;
  bool read = true;
  if (settings_.dropped && settings_.orphanPages) {
    std::unordered_set<int64_t> visited;
    read = ReadOrphanLeaves(*settings_.orphanPages, visited);
  }
  if (settings_.dropped ? read : Walk(root, buffer)) {
    // A row both in a leaf's free space and in the old leaf bytes of an interior page is reported
    // where the leaf has it.
    std::move(interiorCarved_.begin(), interiorCarved_.end(), std::back_inserter(carved_));
    interiorCarved_.clear();
    if (Carving() && !StopRequested()) CarveFreelist();
    if (Carving() && !StopRequested())
      CarveHistory(database_, settings_.tableName, RecordColumns(), settings_.leadingValuesSkipped,
                   settings_.values, settings_.hooks, carved_);
    JoinRecordsFoundTwice(carved_);
    std::erase_if(carved_, [&](const RecoveredRow& row) { return !HoldsSomething(row, RecordColumns()); });
    if ((liveKeysLater || liveKeysDropped_) && !settings_.dropped && !carved_.empty() && !StopRequested())
      ReadLiveKeys(root, buffer);
  }
  liveCells_ = LiveCells::kRows;
  FlushCarvedRows();
  // What this read met is the table's count (a later read replaces it), and the log's.
  DamageCounters met = database_.file.damage - before;
  // Rows that may be this table's but that no evidence gave to it are counted with it too.
  for (const auto& leaf : database_.unassignedLeaves)
    if (std::find(leaf.fits.begin(), leaf.fits.end(), settings_.tableName) != leaf.fits.end()) {
      ++met.orphanPagesInLostAndFound;
      met.orphanRowsInLostAndFound += leaf.rows;
    }
  database_.tableDamage[settings_.tableName] = met;
  if (met.Any())
    LOG_NOTE(u"Table " + settings_.tableName + u" (root page " + ToDecimal(root) + u"): " + met.Summary());
}

bool TableReader::Walk(int64_t root, std::vector<uint8_t>& buffer) {
  WalkBounds bounds;
  if (!database_.orphansFound && !FindOrphanPages(database_, settings_.hooks)) return false;
  if (database_.wrongRoots.count(settings_.tableName)) {
    // The root holds another table's rows.
    ++database_.file.damage.rootsWrong;
    return RecoverOrphanLeaves(bounds);
  }
  if (const auto foreign = database_.foreignLeaves.find(settings_.tableName); foreign != database_.foreignLeaves.end())
    bounds.foreign = &foreign->second;
  if (!page_usage_btree(buffer, root, bounds) && StopRequested()) return false;
  if (bounds.lostPages) RecoverOrphanLeaves(bounds);
  return true;
}

void TableReader::ReadLiveKeys(int64_t root, std::vector<uint8_t>& buffer) {
  // A walk that read the live cells counted their damage; one that skipped them did not.
  const bool cellsCounted = liveCells_ != LiveCells::kSkipped;
  // Only the live keys some carved row has are kept: memory follows the carved rows, not the
  // table.
  carvedKeys_.clear();
  for (const RecoveredRow& row : carved_) {
    ItemList ordered = row.values;
    ToColumnOrder(ordered, row.confidence != Confidence::kLow);
    const uint64_t hash = RowValuesHash(ordered);
    carvedKeys_.push_back(row.rowid ? WithRowid(hash, *row.rowid) : hash);
  }
  std::sort(carvedKeys_.begin(), carvedKeys_.end());
  liveKeys_.clear();
  liveRowidKeys_.clear();
  // Cells are passed over undecoded where that counts no damage twice and misses none an
  // export reports.
  if (settings_.recordOrder.empty() && (cellsCounted || !settings_.exporting)) FilterCarved();
  DamageCounters& damage = database_.file.damage;
  const DamageCounters walked = damage;
  liveCells_ = LiveCells::kKeysOnly;
  cellsSkipped_ = 0;
  Walk(root, buffer);
  filter_ = {};
  // The walk met its pages once already; the cells' own damage is new, unless the first walk
  // read them.
  const DamageCounters cells = damage - walked;
  damage = walked;
  if (cellsCounted) return;
  damage.cellsSkipped += cellsSkipped_;
  damage.overflowChainsCut += cells.overflowChainsCut;
  damage.overflowChainsIntoTrees += cells.overflowChainsIntoTrees;
  damage.recordsCutShort += cells.recordsCutShort;
  damage.cellsFoundByScan += cells.cellsFoundByScan;
  damage.recordsMisaligned += cells.recordsMisaligned;
}

void TableReader::FilterCarved() {
  filter_ = {};
  filter_.active = true;
  std::vector<const RecoveredRow*> rowless;
  for (const RecoveredRow& row : carved_) {
    if (row.rowid) filter_.rowids.push_back(*row.rowid);
    else rowless.push_back(&row);
  }
  std::sort(filter_.rowids.begin(), filter_.rowids.end());
  filter_.rowless = !rowless.empty();
  // The column of integers and NULLs (in every carved row without a rowid) with the most
  // distinct values.
  size_t best = 0;
  for (size_t k = 0; filter_.rowless && k < settings_.columns->size(); ++k) {
    std::vector<int64_t> integers;
    bool nulls = false, fits = true;
    for (const RecoveredRow* row : rowless) {
      const ITEM* value = k < row->values.size() ? &row->values[k] : nullptr;
      if (value && (value->valueClass == ValueClass::Null || value->valueClass == ValueClass::Empty)) {
        nulls = true;
      } else if (value && value->valueClass == ValueClass::Integer) {
        integers.push_back(value->integer);
      } else {
        fits = false;
        break;
      }
    }
    if (!fits) continue;
    std::sort(integers.begin(), integers.end());
    integers.erase(std::unique(integers.begin(), integers.end()), integers.end());
    if (integers.size() <= best) continue;
    best = integers.size();
    filter_.integerColumn = k;
    filter_.integers = std::move(integers);
    filter_.nulls = nulls;
  }
}

bool TableReader::MayEqualCarved(const ByteView& page, uint8_t pageType, size_t cellOffset) const {
  if (!filter_.active) return true;
  const CellFront cell = RecordDecoder(database_.file).ReadCellFront(pageType, page, cellOffset);
  if (!cell.readable) return true;
  // A carved row with a rowid equals only the live row of that rowid.
  if (cell.hasRowid && std::binary_search(filter_.rowids.begin(), filter_.rowids.end(), cell.rowid)) return true;
  if (!filter_.rowless) return false;
  if (filter_.integerColumn == FilterOfCarved::kNoColumn) return true;
  // The value at that column, read where the record keeps it on the page; anything that cannot
  // be read so is decoded.
  const ByteView local =
      page.Sub(cell.recordOffset, static_cast<size_t>(std::min<int64_t>(cell.localSize, database_.file.pageSize)));
  uint64_t headerSize = 0;
  size_t pos = local.Varint(0, headerSize);
  if (pos == 0 || headerSize > local.size()) return true;
  const ByteView header = local.Sub(0, static_cast<size_t>(headerSize));
  uint64_t valueOffset = headerSize;
  const size_t wanted = settings_.leadingValuesSkipped + filter_.integerColumn;
  for (size_t k = 0;; ++k) {
    uint64_t serial = 0;
    const size_t length = header.Varint(pos, serial);
    if (length == 0) return true;
    pos += length;
    if (k < wanted) {
      valueOffset = format::AddLengths(valueOffset, format::ValueByteLength(serial));
      continue;
    }
    // A real may be a whole number, which counts as the integer it equals; texts and blobs never
    // equal an integer, NULLs (and the reserved types, read as empty) only a NULL.
    if (serial == format::kSerialFloat) return true;
    if (serial == format::kSerialNull || (serial > format::kSerialOne && serial < format::kSerialFirstVariable))
      return filter_.nulls;
    int64_t number = 0;
    if (serial == format::kSerialZero || serial == format::kSerialOne) {
      number = serial == format::kSerialOne;
    } else if (const int width = format::IntegerWidth(serial); width > 0) {
      uint64_t raw = 0;
      if (valueOffset > local.size() || !local.BigEndian(static_cast<size_t>(valueOffset), width, raw)) return true;
      number = format::SignExtend(raw, static_cast<uint64_t>(width));
    } else {
      return false;
    }
    return std::binary_search(filter_.integers.begin(), filter_.integers.end(), number);
  }
}

void TableReader::SkipCells(int64_t count) {
  database_.file.damage.cellsSkipped += count;
  cellsSkipped_ += count;
}

bool TableReader::page_usage_btree(std::vector<uint8_t>& buffer, int64_t n, WalkBounds& bounds) {
  return BTreeWalker(database_.file, *this).page_usage_btree(buffer, n, bounds);
}

void TableReader::PageRead(int64_t page, uint8_t type, int depth) {
  if (settings_.hooks.pageRead) settings_.hooks.pageRead(page, type, depth);
  // The walk is depth first: a page at `depth` is the next child of the interior page above it.
  lastDepth_ = depth;
  if (depth < 1) return;
  if (levels_.size() > static_cast<size_t>(depth - 1)) levels_.resize(static_cast<size_t>(depth - 1));
  if (depth > 1 && levels_.size() == static_cast<size_t>(depth - 1)) ++levels_.back().started;
}

void TableReader::EmptyPage() {
  const ReadWindows& w = settings_.windows;
  if (w.recordsLabel && w.progressBar && w.stopButton) {
    w.progressBar->Show(false);
    w.stopButton->Show(false);
  }
}

void TableReader::InteriorStart(int children) {
  if (lastDepth_ >= 1) {
    levels_.resize(static_cast<size_t>(lastDepth_ - 1));
    levels_.push_back({std::max(children, 1), 0});
  }
}

void TableReader::ShowProgress(double leafCellsDone) {
  if (!DrivesProgress()) return;
  // The children of every level finished before the one being walked, each worth its share.
  double done = 0, share = 1;
  for (const TreeLevel& level : levels_) {
    share /= level.children;
    done += std::max(level.started - 1, 0) * share;
  }
  done += std::clamp(leafCellsDone, 0.0, 1.0) * share;
  const int percent = static_cast<int>(std::min(100.0, done * 100));
  if (percent <= lastPercent_) return;
  lastPercent_ = percent;
  settings_.windows.progressBar->SetPos(percent);
}

bool TableReader::Leaf(const ByteView& page, size_t h, int64_t pageNumber, int cellCount) {
  return GetDataForLeafNode(page, h, pageNumber, cellCount);
}

bool TableReader::Unread(int64_t page) {
  if (!settings_.leafUnread || Carving() || liveCells_ != LiveCells::kRows || !settings_.leafUnread(page)) return false;
  ShowProgress(1.0);
  return true;
}

bool TableReader::ReadLiveCell(const ByteView& page, uint8_t pageType, const LeafCell& leafCell, int64_t pageNumber) {
  const size_t cellOffset = leafCell.offset;
  const uint32_t span = leafCell.span;
  if (liveCells_ == LiveCells::kKeysOnly && !MayEqualCarved(page, pageType, cellOffset)) return true;
  DatabaseFile& file = database_.file;
  RecoveredRow row;
  row.origin = leafCell.scanned ? RowOrigin::kScannedCell : liveOrigin_;
  row.page = pageNumber;
  row.offset = static_cast<uint32_t>(cellOffset);
  if (damagedCount_) row.confidence = Confidence::kMedium;
  // A serial type no longer adds up with the payload: the row is partial.
  if (leafCell.misaligned) row.confidence = Confidence::kLow;
  int64_t localSize = std::numeric_limits<int64_t>::max();
  size_t recordOffset = 0;
  try {
    RecordDecoder decoder(file);
    const CellFront cell = decoder.ReadCellFront(pageType, page, cellOffset);
    recordOffset = cell.recordOffset;
    if (cell.readable) {
      localSize = cell.localSize;
      if (cell.hasRowid) row.rowid = cell.rowid;
      try {
        RecordOptions options = settings_.values;
        options.headerAltered = leafCell.misaligned;
        decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, options, row.values);
      } catch (const std::exception& e) {
        LOG_FAILURE(e);
      }
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  // A payload that does not fit between this cell and the next one is not a live cell, unless
  // the record itself (header and values) lies inside the page: a cell can claim more payload
  // than it has on purpose, to hide its row.
  if (localSize > static_cast<int64_t>(span) || localSize > file.pageSize) {
    const size_t extent = recordOffset ? RecordDecoder::RecordExtent(page, recordOffset) : 0;
    if (extent == 0 || static_cast<int64_t>(extent) > localSize) {
      SkipCells(1);
      return true;
    }
  }
  ItemList& values = row.values;
  values.erase(values.begin(),
               values.begin() + static_cast<std::ptrdiff_t>(std::min(settings_.leadingValuesSkipped, values.size())));
  ToColumnOrder(values);
  // The rowid's alias is stored as NULL in every record SQLite writes: a value there means the
  // header was altered and the values are read out of step. Whatever an altered header left of
  // it, its value is the cell's rowid.
  if (settings_.columns && settings_.leadingValuesSkipped == 0)
    for (size_t k = 0; k < values.size() && k < settings_.columns->size(); ++k) {
      if (!(*settings_.columns)[k]->integerPrimaryKey) continue;
      if (leafCell.misaligned) {
        if (values[k].unread && row.rowid) values[k] = ITEM::Null();
      } else if (!values[k].IsStoredNull() && !values[k].unread) {
        row.confidence = Confidence::kLow;
        ++file.damage.recordsMisaligned;
      }
      break;
    }
  if (settings_.orphanRowidFirst && row.rowid && !values.empty() && values.front().IsStoredNull())
    values.front() = ITEM::Integer(*row.rowid);
  if (row.HasUnreadValues()) ReportUnreadValues(settings_.tableName, row);
  // A value a broken chain cut keeps its first bytes: the row is partial.
  if (std::any_of(values.begin(), values.end(), [](const ITEM& value) { return value.partial; }))
    row.confidence = Confidence::kLow;
  if (Carving()) KeepLiveKeys(values, row.rowid);
  return liveCells_ == LiveCells::kKeysOnly || sink_.Row(row);
}

void TableReader::KeepLiveKeys(const ItemList& values, const std::optional<int64_t>& rowid) {
  const uint64_t hash = RowValuesHash(values);
  const uint64_t rowidKey = rowid ? WithRowid(hash, *rowid) : 0;
  if (liveCells_ == LiveCells::kKeysOnly) {
    const auto carved = [&](uint64_t key) { return std::binary_search(carvedKeys_.begin(), carvedKeys_.end(), key); };
    if (carved(hash)) liveKeys_.push_back(hash);
    if (rowid && carved(rowidKey)) liveRowidKeys_.push_back(rowidKey);
    return;
  }
  if (liveKeysDropped_) return;
  liveKeys_.push_back(hash);
  if (rowid) liveRowidKeys_.push_back(rowidKey);
  if (liveKeys_.size() <= settings_.liveKeysKept) return;
  // A table this large is walked again for its keys, should anything be carved.
  std::vector<uint64_t>().swap(liveKeys_);
  std::vector<uint64_t>().swap(liveRowidKeys_);
  liveKeysDropped_ = true;
}

void TableReader::TableInterior(const ByteView& page, size_t h, int64_t pageNumber) {
  if (!Carving() || liveCells_ == LiveCells::kKeysOnly) return;
  const size_t first = interiorCarved_.size();
  LeafCarver().CarveInteriorUnallocated(page, h, interiorCarved_);
  for (size_t k = first; k < interiorCarved_.size(); ++k) interiorCarved_[k].page = pageNumber;
}

bool TableReader::GetDataForLeafNode(const ByteView& page, size_t h, int64_t pageNumber, int cellCount) {
  const uint8_t pageType = page.U8Or(h + format::kPageType);
  if ((pageType == format::kLeafTablePage || pageType == format::kLeafIndexPage) && Carving() &&
      liveCells_ != LiveCells::kKeysOnly) {
    if (!CarveDeletedRows(page, h, pageNumber)) return true;
  }
  if (pageType == format::kInteriorIndexPage && settings_.indexTree && Carving() && liveCells_ != LiveCells::kKeysOnly) {
    const size_t first = carved_.size();
    LeafCarver().CarveIndexInterior(page, h, carved_);
    for (size_t k = first; k < carved_.size(); ++k) carved_[k].page = pageNumber;
  }
  if (StopRequested()) return false;
  if (liveCells_ == LiveCells::kSkipped ||
      (settings_.leafMayMatch && !Carving() && liveCells_ == LiveCells::kRows && !settings_.leafMayMatch(page, h))) {
    ShowProgress(1.0);
    return true;
  }

  bool stopped = false;
  try {
    const size_t pointers = h + (pageType == format::kInteriorIndexPage ? format::kInteriorHeaderSize
                                                                        : format::kLeafHeaderSize);
    // A page whose cell count was more than it holds pointers for gives the pointers up to the
    // first that points outside the cell content; its rows are less certain.
    const uint16_t contentField = page.U16Or(h + format::kCellContentStart);
    const size_t contentStart = contentField == 0 ? format::kCellContentStartOfZero : contentField;
    const bool countDamaged = page.U16Or(h + format::kCellCount) > cellCount;
    damagedCount_ = countDamaged;
    std::vector<uint32_t> offsets;
    offsets.reserve(static_cast<size_t>(cellCount));
    for (int i = 0; i < cellCount; ++i) {
      const uint16_t offset = page.U16Or(pointers + format::kCellPointerSize * i);
      if (countDamaged && (offset < contentStart || offset >= page.size())) {
        SkipCells(cellCount - i);
        break;
      }
      offsets.push_back(offset);
    }
    const std::vector<LeafCell> cells = PlaceCells(page, h, pageType, offsets, contentStart);
    const size_t count = cells.size();
    for (size_t i = 0; i < count && !stopped; ++i) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      const LeafCell& cell = cells[i];
      if (cell.scanned) ++database_.file.damage.cellsFoundByScan;
      if (cell.misaligned) ++database_.file.damage.recordsMisaligned;
      stopped = !ReadLiveCell(page, pageType, cell, pageNumber);
      if (!stopped) ShowProgress(static_cast<double>(i + 1) / static_cast<double>(count));
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  if (!stopped) ShowProgress(1.0);
  return !stopped;
}

namespace {

// The byte ranges of a leaf's freeblock chain, as far as the chain runs forward inside the page.
std::vector<std::pair<size_t, size_t>> FreeblockRanges(const ByteView& page, size_t h, size_t end) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t offset = page.U16Or(h + format::kFirstFreeblock);
  // Blocks run to higher offsets without overlapping; anything else ends the chain, which bounds
  // the walk by the page's size.
  size_t floor = h + format::kLeafHeaderSize;
  while (offset != 0 && offset >= floor) {
    uint16_t next = 0, size = 0;
    if (!page.U16(offset, next) || !page.U16(offset + 2, size) || size < format::kFreeblockHeaderSize ||
        offset + size > end)
      break;
    ranges.emplace_back(offset, offset + size);
    floor = offset + size;
    offset = next;
  }
  return ranges;
}

}  // namespace

std::vector<TableReader::LeafCell> TableReader::PlaceCells(const ByteView& page, size_t h, uint8_t pageType,
                                                           const std::vector<uint32_t>& offsets, size_t contentStart) {
  DatabaseFile& file = database_.file;
  const auto pageSize = static_cast<uint32_t>(file.pageSize);
  std::vector<LeafCell> cells;
  // Each cell's span ends where the next one in the page begins (0 when another starts at its
  // offset).
  const auto setSpans = [&] {
    std::vector<uint32_t> sorted;
    for (const LeafCell& cell : cells) sorted.push_back(cell.offset);
    std::sort(sorted.begin(), sorted.end());
    for (LeafCell& cell : cells) {
      const auto own = std::lower_bound(sorted.begin(), sorted.end(), cell.offset);
      cell.span = (own + 1 != sorted.end() ? *(own + 1) : pageSize) - cell.offset;
    }
  };
  for (const uint32_t offset : offsets)
    if (offset <= pageSize) cells.push_back({offset, 0, false, false});
  // Only a table leaf of known columns can be checked cell by cell and scanned for its shape.
  const size_t usable = std::min(page.size(), static_cast<size_t>(std::max<int64_t>(file.usableSize, 0)));
  if (pageType != format::kLeafTablePage || !settings_.columns || settings_.leadingValuesSkipped != 0) {
    setSpans();
    return cells;
  }
  // Each pointed cell as its front states it: sound when it lies past the pointer array and
  // inside the usable area, and its record's header adds up with its payload size.
  struct Claim {
    size_t start = 0, end = 0;
    // Where the record ends by its own header when that lies inside the page, else 0.
    size_t recordEnd = 0;
    bool readable = false, sound = false, duplicate = false;
    int64_t rowid = 0;
  };
  std::vector<Claim> claims(cells.size());
  bool damaged = false;
  // Offsets pointed at more than once.
  std::vector<uint32_t> repeated;
  {
    std::vector<uint32_t> sorted;
    for (const LeafCell& cell : cells) sorted.push_back(cell.offset);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
      if (sorted[i] == sorted[i - 1] && (repeated.empty() || repeated.back() != sorted[i])) repeated.push_back(sorted[i]);
  }
  std::vector<uint32_t> pointed;
  // A cell lies past the pointer array (a content-area start that was altered does not move it).
  const size_t arrayEnd = h + format::kLeafHeaderSize + format::kCellPointerSize * offsets.size();
  const RecordDecoder decoder(file);
  for (size_t i = 0; i < cells.size(); ++i) {
    Claim& claim = claims[i];
    claim.start = cells[i].offset;
    if (std::binary_search(repeated.begin(), repeated.end(), cells[i].offset)) {
      claim.duplicate = std::find(pointed.begin(), pointed.end(), cells[i].offset) != pointed.end();
      pointed.push_back(cells[i].offset);
    }
    const CellFront front = decoder.ReadCellFront(pageType, page, claim.start);
    if (claim.start >= arrayEnd && claim.start < usable && front.readable && front.localSize > 0 &&
        front.payloadSize > 0) {
      const auto local = static_cast<size_t>(std::min<int64_t>(front.localSize, pageSize));
      claim.end = front.recordOffset + local + (front.payloadSize > front.localSize ? format::kOverflowPointerSize : 0);
      uint64_t stated = 0;
      claim.readable = true;
      claim.sound = claim.end <= usable && decoder.StatedLength(page, front, stated) &&
                    stated == static_cast<uint64_t>(front.payloadSize);
      if (!claim.sound)
        if (const size_t extent = RecordDecoder::RecordExtent(page.Sub(0, usable), front.recordOffset))
          claim.recordEnd = front.recordOffset + extent;
      claim.rowid = front.rowid;
    }
    damaged = damaged || !claim.sound || claim.duplicate;
  }
  if (!damaged) {
    setSpans();
    return cells;
  }
  // The pointer array is damaged: the bytes of the cell-content area that no sound cell and no
  // freeblock holds are scanned for whole cells of the table's shape that lost their pointer.
  std::vector<std::pair<size_t, size_t>> held = FreeblockRanges(page, h, usable);
  std::unordered_set<int64_t> rowids;
  for (const Claim& claim : claims)
    if (claim.sound && !claim.duplicate) {
      held.emplace_back(claim.start, claim.end);
      rowids.insert(claim.rowid);
    }
  std::sort(held.begin(), held.end());
  std::vector<std::pair<size_t, size_t>> found;
  size_t from = std::min(contentStart, usable);
  const auto scan = [&](size_t to) {
    // The smallest cell: payload size, rowid, header size and one serial type.
    if (to > from && to - from >= format::kFreeblockHeaderSize) LeafCarver().FindWholeCells(page.Sub(0, usable), from, to, found);
  };
  for (const auto& [start, end] : held) {
    if (start > from) scan(start);
    from = std::max(from, end);
  }
  scan(usable);
  // A cell found again that repeats a rowid this page's sound cells hold is an older copy.
  std::erase_if(found, [&](const std::pair<size_t, size_t>& cell) {
    const CellFront front = decoder.ReadCellFront(pageType, page, cell.first);
    return !front.hasRowid || rowids.count(front.rowid) > 0;
  });
  // What the page's bytes are now known to hold: sound cells, cells found, freeblocks.
  std::vector<std::pair<size_t, size_t>> known = FreeblockRanges(page, h, usable);
  known.insert(known.end(), found.begin(), found.end());
  for (const Claim& claim : claims)
    if (claim.sound && !claim.duplicate) known.emplace_back(claim.start, claim.end);
  std::vector<LeafCell> kept;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Claim& claim = claims[i];
    if (claim.duplicate) {
      // The same cell twice is one row.
      SkipCells(1);
      continue;
    }
    if (!claim.sound) {
      // A pointer outside the content area, or one whose cell would take bytes a cell or a
      // freeblock holds, reaches no cell. One whose bytes nothing else explains is a cell whose
      // header was altered.
      const auto overlaps = [&](size_t end) {
        return std::any_of(known.begin(), known.end(), [&](const std::pair<size_t, size_t>& range) {
          return range.first < end && claim.start < range.second;
        });
      };
      if (claim.readable && claim.end <= usable && !overlaps(claim.end)) {
        cells[i].misaligned = true;
      } else if (!claim.readable || claim.recordEnd == 0 || overlaps(claim.recordEnd)) {
        SkipCells(1);
        continue;
      }
      // Otherwise a cell claims more payload than it holds (to hide its row): its record lies
      // inside the page and is read as it stands.
    }
    kept.push_back(cells[i]);
  }
  for (const auto& [start, end] : found) kept.push_back({static_cast<uint32_t>(start), 0, true, false});
  cells = std::move(kept);
  setSpans();
  return cells;
}

bool TableReader::CarveDeletedRows(const ByteView& page, size_t h, int64_t pageNumber) {
  if (!settings_.columns) return true;
  std::vector<Carver::CarvedRow> rows;
  if (!LeafCarver().CarveLeafPage(page, h, rows)) return true;
  for (auto& row : rows) carved_.push_back(Carver::ToRecoveredRow(row, pageNumber));
  return true;
}

void TableReader::CarveFreelist() {
  try {
    DatabaseFile& file = database_.file;
    const Carver& carver = LeafCarver();
    std::vector<uint8_t> buffer;
    const auto usable = [&] {
      return ByteView(buffer.data(), std::min(buffer.size(), static_cast<size_t>(std::max<int64_t>(file.usableSize, 0))));
    };
    if (settings_.freedPages) {
      for (const int64_t n : *settings_.freedPages) {
        if (StopRequested()) return;
        if (file.ReadPage(n, buffer)) carver.CarveFreedCells(usable(), n, carved_);
      }
      return;
    }
    for (const FreePage& free : FreelistPages(file)) {
      if (StopRequested()) return;
      if (!file.ReadPage(free.number, buffer)) continue;
      if (settings_.indexTree) carver.CarveFreedIndexPage(usable(), free, carved_);
      else carver.CarveFreePage(usable(), free, carved_);
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
}

void TableReader::FlushCarvedRows() {
  std::vector<RecoveredRow> rows = std::move(carved_);
  carved_.clear();
  for (auto& row : rows) ToColumnOrder(row.values, row.confidence != Confidence::kLow);
  if (rows.empty()) return;
  if (settings_.borrowRowids && !StopRequested()) {
    try {
      settings_.borrowRowids(rows);
    } catch (const std::exception& e) {
      LOG_FAILURE(e);
    }
  }
  for (std::vector<uint64_t>* keys : {&liveKeys_, &liveRowidKeys_}) std::sort(keys->begin(), keys->end());
  // The same deleted cell can be found twice (a stale copy beside the freed cell); it is one row.
  // Without a rowid two equal records may be two rows, and both are kept.
  std::unordered_set<std::string> seen, seenValues;
  for (const auto& row : rows)
    if (row.rowid && row.confidence != Confidence::kLow) seenValues.insert(RowValuesKey(row.values));
  for (auto& row : rows) {
    if (StopRequested()) return;
    if (row.CarvedFromView())
      if (const PageVersion* view = database_.file.ViewFrame(row.page)) {
        row.frame = view->frame;
        row.commit = view->commit;
      }
    if (!HoldsSomething(row, *settings_.columns)) continue;
    const std::vector<uint64_t>& live = row.rowid ? liveRowidKeys_ : liveKeys_;
    const uint64_t hash = RowValuesHash(row.values);
    if (std::binary_search(live.begin(), live.end(), row.rowid ? WithRowid(hash, *row.rowid) : hash)) continue;
    const std::string key = RowValuesKey(row.values);
    if (!row.rowid && row.confidence != Confidence::kLow && seenValues.count(key)) continue;
    if (row.rowid && !seen.insert(std::to_string(*row.rowid) + '\x1e' + key).second) continue;
    try {
      if (!sink_.Row(row)) return;
    } catch (const std::exception&) {
      // A row a sink could not take is lost alone; the rest go on.
    }
  }
}

bool TableReader::RecoverOrphanLeaves(WalkBounds& bounds) {
  try {
    if (!database_.orphansFound && !FindOrphanPages(database_, settings_.hooks)) return false;
    const auto mine = database_.orphanLeaves.find(settings_.tableName);
    if (mine == database_.orphanLeaves.end()) return true;
    return ReadOrphanLeaves(mine->second, bounds.visited);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    ++database_.file.damage.readsFailed;
  }
  return true;
}

bool TableReader::ReadOrphanLeaves(const std::vector<int64_t>& pages, std::unordered_set<int64_t>& visited) {
  try {
    DatabaseFile& file = database_.file;
    std::vector<uint8_t> buffer;
    for (const int64_t n : pages) {
      if (StopRequested()) return false;
      if (!visited.insert(n).second || !file.ReadPage(n, buffer)) continue;
      const ByteView page(buffer);
      // A lost object's leaves were kept apart, not adopted.
      if (!settings_.dropped) ++file.damage.orphanPagesAdopted;
      liveOrigin_ = RowOrigin::kOrphanPage;
      const int cells = std::min<int>(page.U16Or(format::kCellCount), FittingCellCount(page, 0, format::kLeafTablePage));
      const bool going = GetDataForLeafNode(page, 0, n, cells);
      liveOrigin_ = RowOrigin::kLiveCell;
      if (!going) return false;
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    ++database_.file.damage.readsFailed;
  }
  return true;
}

}  // namespace lithorex
