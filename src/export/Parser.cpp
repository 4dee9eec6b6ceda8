// The parser object as a whole: construction, opening a file, the loaded files, and the walk,
// cell and record operations of the current file.
#include "export/QuillonSQLiteParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "catalog/Schema.h"
#include "platform/Guard.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/PayloadStream.h"
#include "recovery/DroppedTables.h"

namespace lithorex {

QuillonSQLiteParser::QuillonSQLiteParser() = default;

// UnloadPdfModule still needs the export state and pdfCalls, so it runs here, while the members
// are alive. It settles the PDF files before the library goes, and returns at once when none is
// loaded.
QuillonSQLiteParser::~QuillonSQLiteParser() {
  UnloadPdfModule();
  CloseAllStagingDatabases();
}

// Walks reach this through Hooks(), and the PDF writer asks it before each slice of a pause, so it
// is called often and from inside long loops.
bool QuillonSQLiteParser::StopRequested() {
  // A failed write ends the export as a stop does.
  if (Export().failed && Export().inJobFolder) return true;
  // Without a callback, nothing but a failed write ends the work.
  return progressCallback && progressCallback(0, callbackData);
}

// The column lists are emptied first because GetCoulumnSql appends to them; columns of the
// previous file would otherwise stay in front of the new ones. requestedPath_ is set even when the
// opening then fails.
bool QuillonSQLiteParser::ParseSQLiteFile(const std::u16string& path) {
  columns_.clear();
  columnNames_.clear();
  requestedPath_ = path;
  return GettableName(path);
}

// The full outcome stays in lastOpening_ for later questions. Of the three failure notices, only
// the one for an unreadable file shows the reason.
bool QuillonSQLiteParser::GettableName(const std::u16string& path) {
  lastOpening_ = OpenFile(path);
  switch (lastOpening_.result) {
    case FileOpening::Result::kOpened: return true;
    case FileOpening::Result::kNotOpened: ShowNotice(u"File Not Open !"); break;
    case FileOpening::Result::kNotADatabase: ShowNotice(u"File Corrupted."); break;
    case FileOpening::Result::kUnreadable: ShowNotice(u"The file could not be read: " + lastOpening_.reason); break;
  }
  return false;
}

// Standard exceptions from any step end up as kUnreadable with their message, so the caller has
// one result to check.
FileOpening QuillonSQLiteParser::OpenFile(const std::u16string& path) {
  try {
    // A file opened without BeginOpen gets a fresh object of its own; a loaded one is never reread.
    if (current_ != opening_.get()) BeginOpen(path);
    // An object made by BeginOpen may go through here more than once, so a catalog left by an
    // earlier attempt is dropped before the schema is read.
    Current().catalog = {};
    // Cleared so that a nonzero errno after a failed Open does not stem from some earlier call.
    // currentPath_ keeps the path as given, while Open gets it trimmed.
    errno = 0;
    switch (File().Open(Trim(path), sidecars)) {
      case DatabaseFile::OpenResult::kNotOpened:
        // The reason is taken from the file object's own text first, then from errno, and last
        // from a fixed phrase, so it is not left blank when neither knows the cause.
        return {FileOpening::Result::kNotOpened, !File().openFailure.empty() ? Utf8ToUtf16(File().openFailure)
                                                 : errno                      ? Utf8ToUtf16(SystemErrorText(errno))
                                                                              : u"it could not be opened"};
      case DatabaseFile::OpenResult::kCorrupted:
        return {FileOpening::Result::kNotADatabase, u"not an SQLite file (bad header)"};
      case DatabaseFile::OpenResult::kOk:
        break;
    }
    ReadSchema(Current(), Hooks());
    // Copied between the two steps: damage counted while the schema was read is kept apart from
    // what the search for dropped tables may add.
    Current().schemaDamage = File().damage;
    FindDroppedTables(Current(), Hooks());
    return {FileOpening::Result::kOpened, {}};
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {FileOpening::Result::kUnreadable, Utf8ToUtf16(e.what())};
  }
}

bool QuillonSQLiteParser::ReadPage(int64_t n, std::vector<uint8_t>& buffer) { return File().ReadPage(n, buffer); }

// An object that was opened but not registered is destroyed by this assignment, so current_ has to
// be pointed at the new one straight after.
void QuillonSQLiteParser::BeginOpen(const std::u16string& path) {
  opening_ = std::make_unique<LoadedDatabase>();
  current_ = opening_.get();
  currentPath_ = path;
}

void QuillonSQLiteParser::RegisterCatalog(const std::u16string& path) {
  if (!opening_) return;
  // A file opened again (after it could not be read) replaces what was kept of it.
  std::unique_ptr<LoadedDatabase>& entry = databases_[path];
  // The move destroys the object kept under this path before and leaves opening_ null. The next
  // OpenFile therefore finds current_ different from opening_ and starts a fresh object.
  entry = std::move(opening_);
  // The moved object keeps its address, but current_ may have been switched elsewhere since
  // BeginOpen, even to the entry just replaced.
  current_ = entry.get();
}

// The path must equal the registered one exactly; an unknown path leaves the current database as
// it was. For a registered file without pages the switch is made all the same, and false is
// returned.
bool QuillonSQLiteParser::SwitchToDatabase(const std::u16string& path) {
  const auto found = databases_.find(path);
  if (found == databases_.end()) return false;
  current_ = found->second.get();
  currentPath_ = path;
  return current_->file.pageCount > 0;
}

void QuillonSQLiteParser::RemoveDatabase(const std::u16string& path) {
  const auto found = databases_.find(path);
  if (found == databases_.end()) return;
  // Done before the erase, which destroys the object; current_ would otherwise point to freed
  // memory.
  if (current_ == found->second.get()) current_ = &none_;
  databases_.erase(found);
}

std::u16string QuillonSQLiteParser::COnverMultibyteUnicode(const uint8_t* bytes, int64_t length) {
  try {
    // Tested before the bytes are touched, so a null pointer is acceptable with a length of zero
    // or less.
    if (length <= 0) return {};
    return Utf8TextUpToNul(bytes, static_cast<size_t>(length));
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

// The bytes are first read as ANSI up to the first zero byte, and that reading stands only if it
// yields one UTF-16 unit for every byte given. The bytes 41 42 43 give three units for length 3
// and stay "ABC"; 41 00 42 00 give one unit for length 4 and are decoded as UTF-16LE, "AB".
std::u16string QuillonSQLiteParser::CharToString(const uint8_t* bytes, int64_t length) {
  try {
    if (!bytes || length <= 0) return {};
    const auto len = static_cast<size_t>(length);
    size_t n = 0;
    while (n < len && bytes[n] != 0) ++n;
    std::u16string ansi = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
    if (ansi.size() == len) return ansi;
    return Utf16LeBytesToString(bytes, len);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::DecodeText(const uint8_t* bytes, size_t length) {
  return File().DecodeText(bytes, length);
}

WalkHooks QuillonSQLiteParser::Hooks() {
  WalkHooks hooks;
  hooks.stopRequested = [this] { return StopRequested(); };
  if (pageObserver) hooks.pageRead = pageObserver;
  hooks.pageScanned = pageScanned;
  return hooks;
}

bool QuillonSQLiteParser::page_usage_btree(std::vector<uint8_t>& buffer, int64_t n, PageWalkContext& context) {
  WalkBounds owned;
  // A caller that passes its own bounds can use the same object over several calls; otherwise the
  // walk gets new ones that end with this call.
  WalkBounds& bounds = context.bounds ? *context.bounds : owned;
  const ReadWindows windows{context.previewList, context.progressBar, context.recordsLabel, context.stopButton};
  // Set only inside the callback, so the result is false if ReadRows does not get as far as
  // running it.
  bool walked = false;
  const auto sink = MakeSink(context.previewList, context.recordsLabel, context.tableName);
  ReadRows(context.tableName, windows, *sink,
           [&](TableReader& reader) { walked = reader.page_usage_btree(buffer, n, bounds); });
  return walked;
}

bool QuillonSQLiteParser::GetDataForLeafNode(const ByteView& page, size_t h, const std::u16string& tableName,
                                             IRecordPane* previewList, int64_t pageNumber, IProgressBar* progressBar,
                                             int cellCount, IRecordsLabel* recordsLabel) {
  bool going = false;
  const auto sink = MakeSink(previewList, recordsLabel, tableName);
  ReadRows(tableName, ReadWindows{previewList, progressBar, recordsLabel, nullptr}, *sink,
           [&](TableReader& reader) { going = reader.GetDataForLeafNode(page, h, pageNumber, cellCount); });
  return going;
}

bool QuillonSQLiteParser::page_usage_cell(uint8_t type, const ByteView& page, size_t cellOffset, int64_t,
                                          int64_t& outLocalSize, ItemList& items, std::u16string& outRowId,
                                          const std::u16string& tableName) {
  // Interior table cells hold a child page number and a rowid but no record, so the outputs are
  // left untouched.
  if (type == format::kInteriorTablePage) return true;
  RecordDecoder decoder(File());
  const CellFront cell = decoder.ReadCellFront(type, page, cellOffset);
  // A cell whose front runs off the page has nothing to decode, and the caller skips it.
  outLocalSize = cell.readable ? cell.localSize : std::numeric_limits<int64_t>::max();
  if (!cell.readable) return true;
  // Index cells have no rowid; outRowId then keeps what the caller put in it.
  if (cell.hasRowid) outRowId = ToDecimal(cell.rowid);
  try {
    decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, ValueOptions(tableName), items);
  } catch (const std::exception& e) {
    // The cell's values may be cut short: the damage is counted, and the walk goes on.
    LOG_FAILURE(e);
    ++File().damage.readsFailed;
  }
  return true;
}

// Unlike page_usage_cell, this lets decoding exceptions through to the caller and does not count
// them as damage.
void QuillonSQLiteParser::describeContent(const ByteView& page, size_t recordOffset, int64_t localSize,
                                          int64_t payloadSize, ItemList& items, const std::u16string& tableName) {
  RecordDecoder(File()).describeContent(page, recordOffset, localSize, payloadSize, ValueOptions(tableName), items);
}

namespace {

// Keeps a large value's bytes in memory, up to a cap, for a viewer that asked for one value.
class ValueBytes final : public LargeValueHandler {
 public:
  explicit ValueBytes(uint64_t cap) : cap_(cap) {}
  bool Take(ITEM& item, uint64_t size, PayloadStream& stream) override {
    stream.Read(std::min(size, cap_), item.bytes);
    // The part over the cap is still passed over, so the stream ends behind this value. With a cap
    // of 4 and a size of 10, 4 bytes are kept and 6 skipped.
    if (size > cap_) stream.Skip(size - cap_);
    item.inBytes = true;
    return true;
  }

 private:
  uint64_t cap_;
};

}  // namespace

bool QuillonSQLiteParser::ReadCellValue(int64_t pageNumber, uint32_t cellOffset, size_t column, ITEM& value) {
  std::vector<uint8_t> buffer;
  if (!File().ReadPage(pageNumber, buffer)) return false;
  const ByteView page(buffer);
  const size_t h = pageNumber == 1 ? format::kDatabaseHeaderSize : 0;
  const uint8_t pageType = page.U8Or(h + format::kPageType);
  if (pageType != format::kLeafTablePage || cellOffset < h || cellOffset >= buffer.size()) return false;
  try {
    RecordDecoder decoder(File());
    const CellFront cell = decoder.ReadCellFront(pageType, page, cellOffset);
    if (!cell.readable) return false;
    ValueBytes collector(kValueBytesCap);
    RecordOptions options = ValueOptions(std::u16string());
    options.largeValues = &collector;
    // A header stating more than the payload holds was altered: the value is what the row
    // showed of it. (One stating less may be a payload size raised to hide the row, which the
    // row read as it stands.)
    uint64_t stated = 0;
    options.headerAltered =
        decoder.StatedLength(page, cell, stated) &&
        stated > static_cast<uint64_t>(cell.payloadSize);
    ItemList items;
    decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, options, items);
    const size_t k = column + leadingValuesSkipped_;
    if (k >= items.size()) return false;
    value = std::move(items[k]);
    // An INTEGER PRIMARY KEY is stored as NULL; its value is the rowid.
    if (column < columns_.size() && columns_[column] && columns_[column]->integerPrimaryKey && value.IsStoredNull() &&
        cell.hasRowid)
      value = ITEM::Integer(cell.rowid);
    return true;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return false;
  }
}

// Nothing is remembered from the first carving: the page is carved again and the row is found by
// its offset. columns_ must therefore describe the same table as when the row was reported.
bool QuillonSQLiteParser::ReadCarvedValue(int64_t pageNumber, uint32_t offset, size_t column, ITEM& value) {
  try {
    std::vector<uint8_t> buffer;
    if (columns_.empty() || !File().ReadPage(pageNumber, buffer)) return false;
    // SQLite may reserve bytes at the end of each page, and these hold no cells. With 4096 bytes
    // read and a usable size of 4064, the view covers 4064; a negative size gives an empty view.
    const ByteView page(buffer.data(), std::min(buffer.size(), static_cast<size_t>(std::max<int64_t>(File().usableSize, 0))));
    const size_t h = pageNumber == 1 ? format::kDatabaseHeaderSize : 0;
    const Carver carver(File(), columns_);
    std::vector<RecoveredRow> rows;
    const std::vector<FreePage> free = FreelistPages(File());
    // Looked up before the page type is considered, because a free page can still carry the B-tree
    // header of its former use.
    const auto onFreelist = std::find_if(free.begin(), free.end(), [&](const FreePage& p) { return p.number == pageNumber; });
    if (onFreelist != free.end()) carver.CarveFreePage(page, *onFreelist, rows);
    else if (!carver.CarveLeafPage(page, h, rows)) carver.CarveInteriorUnallocated(page, h, rows);
    for (RecoveredRow& row : rows) {
      // A row at the right offset that is too short or not reported is passed over, and the search
      // goes on.
      if (row.offset != offset || column >= row.values.size() || !row.Reported()) continue;
      value = std::move(row.values[column]);
      return true;
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  return false;
}

// Large values arrive as raw bytes, cut at kValueBytesCap; others are turned into text with exact
// reals. On failure `bytes` is left unchanged.
bool QuillonSQLiteParser::ReadValueBytes(int64_t pageNumber, uint32_t cellOffset, size_t column, std::string& bytes) {
  ITEM value;
  if (!ReadCellValue(pageNumber, cellOffset, column, value)) return false;
  bytes = value.inBytes ? std::move(value.bytes) : ValueText(value, {.exactReals = true});
  return true;
}

std::u16string QuillonSQLiteParser::writeFileData(const std::u16string& path, const uint8_t* bytes, size_t length) {
  try {
    // Append mode creates a missing file and adds to an existing one, so a value can be written in
    // several calls. A call without bytes still creates the file.
    std::FILE* f = std::fopen(PathBytes(path).c_str(), "ab");
    if (!f) return {};
    if (length && bytes) std::fwrite(bytes, 1, length, f);
    std::fclose(f);
    return path;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

bool QuillonSQLiteParser::CarveLeafPage(const ByteView& page, size_t h, const std::u16string&,
                                        std::vector<CarvedRow>& rows) {
  // The table name is ignored; columns_ alone decides what counts as a row, so the right table's
  // columns must be loaded first.
  return Carver(File(), columns_).CarveLeafPage(page, h, rows);
}

std::vector<RecoveredRow> QuillonSQLiteParser::GetDeletedItems(const ByteView& page, size_t h, const std::u16string&) {
  return Carver(File(), columns_).ForLeafNodes(page, h);
}

}  // namespace lithorex
