// The command line's page map, search and timeline.
#include "cli/Workbench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/CFile64.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/ByteView.h"
#include "reader/Format.h"
#include "reader/Record.h"
#include "recovery/PageMap.h"
#include "recovery/Timestamps.h"

namespace lithorex::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// "lithorex: FILE: TEXT" on standard error.
void Say(const std::u16string& file, const std::string& text) {
  std::fprintf(stderr, "lithorex: %s: %s\n", Narrow(file).c_str(), text.c_str());
}

// "12/340 files" on a terminal, redrawn in place; nothing when standard error is not one.
class FileProgress {
 public:
  explicit FileProgress(size_t total) : total_(total), shown_(total > 1 && isatty(STDERR_FILENO)) {}
  ~FileProgress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void Next() {
    ++done_;
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K%zu/%zu files", done_, total_);
    std::fflush(stderr);
  }

 private:
  size_t total_, done_ = 0;
  bool shown_;
};

bool HasSqliteHeader(const std::u16string& path) {
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  CFile64 file;
  if (!file.OpenForRead(path)) return false;
  char head[16];
  return file.ReadAt(head, sizeof head, 0) == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0;
}

bool IsSidecarName(const std::string& name) {
  for (const char* suffix : {"-wal", "-journal", "-shm"}) {
    const size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

// The row objects of a loaded file: tables, dropped tables and lost objects.
std::vector<std::u16string> RowObjects(const WorkbenchContext& context, QuillonSQLiteParser& parser) {
  std::vector<std::u16string> names;
  for (const auto& [kind, name] : context.objects(parser))
    if (std::strcmp(kind, "table") == 0 || std::strcmp(kind, "dropped") == 0 || std::strcmp(kind, "lost") == 0)
      names.push_back(name);
  return names;
}

// A row's values as the command line shows them, each as one escaped field.
void AppendRowFields(std::string& line, const RecoveredRow& row, const ColumnList& columns, RowFormat format) {
  const char separator = format == RowFormat::kCsv ? ',' : '\t';
  thread_local std::string text;
  for (size_t k = 0; k < row.values.size(); ++k) {
    line += separator;
    text.clear();
    row.AppendShownText(text, k, columns, TextUse::kExport);
    if (format == RowFormat::kCsv) line += CsvField(text);
    else AppendEscaped(line, text);
  }
}

// A row's values as a JSON object of column captions (c1, c2 ... past the columns).
std::string JsonRow(const RecoveredRow& row, const ColumnList& columns) {
  std::string out = "{";
  for (size_t k = 0; k < row.values.size(); ++k) {
    if (k) out += ", ";
    const std::u16string caption = k < columns.size() ? WithoutBrackets(Trim(columns[k]->name))
                                                      : u"c" + ToDecimal(static_cast<int64_t>(k + 1));
    out += JsonString(caption) + ": ";
    const ITEM& value = row.values[k];
    if (row.ShowsRowid(k, columns)) out += row.rowid ? std::to_string(*row.rowid) : "null";
    else if (value.unread || value.valueClass == ValueClass::Null) out += "null";
    else if (value.valueClass == ValueClass::Integer) out += std::to_string(value.integer);
    else out += JsonQuoted(row.ShownText(k, columns, TextUse::kExport));
  }
  return out + "}";
}

// Rows of every row object of the loaded file, live and carved (a partial record left out, as
// `show --deleted` leaves it out), with the object's columns.
class EveryRow final : public RowSink {
 public:
  using Take = std::function<bool(const std::u16string& object, const ColumnList& columns, const RecoveredRow& row)>;
  EveryRow(bool live, bool carved, Take take) : live_(live), carved_(carved), take_(std::move(take)) {}
  void BeginObject(const ObjectDescription& object) override {
    object_ = object.name;
    columns_ = object.columns;
  }
  bool WantsCarvedRows() const override { return carved_; }
  bool WantsLiveRows() const override { return live_; }
  bool Row(const RecoveredRow& row) override {
    if (!columns_ || (row.IsCarved() ? !carved_ || row.confidence == Confidence::kLow : !live_)) return true;
    return take_(object_, *columns_, row);
  }

 private:
  bool live_, carved_;
  Take take_;
  std::u16string object_;
  const ColumnList* columns_ = nullptr;
};

// ---- Page map ----

void PrintPageText(const PageMap& map, int64_t pageSize) {
  std::printf("page\t%lld\nkind\t%s\nsize\t%lld\n", static_cast<long long>(map.number), map.kind.c_str(),
              static_cast<long long>(pageSize));
  if (map.trunkNext) {
    std::printf("next trunk\t%u\nleaf pages\t%zu", *map.trunkNext, map.trunkLeaves.size());
    for (const uint32_t leaf : map.trunkLeaves) std::printf("\t%u", leaf);
    std::printf("\n");
  }
  if (!map.btree) return;
  std::printf("header offset\t%zu\npage type\t%u\nfirst freeblock\t%u\ncell count\t%u\ncell content start\t%u\n"
              "fragmented bytes\t%u\n",
              map.headerOffset, map.type, map.firstFreeblock, map.cellCount, map.contentStart, map.fragmentedBytes);
  if (map.rightMostChild) std::printf("right-most child\t%u\n", *map.rightMostChild);
  std::printf("cell pointers\t%zu\t%zu\n", map.pointersStart, map.pointersEnd);
  if (map.cellsBeyondPage) std::printf("cells beyond the page\t%lld\n", static_cast<long long>(map.cellsBeyondPage));
  std::printf("unallocated\t%u\t%u\n", map.unallocatedStart, map.unallocatedEnd);
  std::printf("# cell\tindex\toffset\tsize\trowid\tchild\tpayload\tlocal\toverflow pages\n");
  for (const auto& cell : map.cells) {
    std::string overflow;
    for (const uint32_t page : cell.overflowPages) overflow += (overflow.empty() ? "" : ",") + std::to_string(page);
    if (cell.overflowCut) overflow += overflow.empty() ? "cut" : ",cut";
    std::printf("cell\t%zu\t%u\t%s\t%s\t%s\t%lld\t%lld\t%s\n", cell.index, cell.offset,
                cell.readable ? std::to_string(cell.size).c_str() : "unreadable",
                cell.rowid ? std::to_string(*cell.rowid).c_str() : "", cell.child ? std::to_string(*cell.child).c_str() : "",
                static_cast<long long>(cell.payloadSize), static_cast<long long>(cell.localSize), overflow.c_str());
  }
  for (const auto& block : map.freeblocks) std::printf("freeblock\t%u\t%u\n", block.offset, block.size);
  if (map.freeblockChainCut) std::printf("freeblock chain\tcut\n");
}

std::string PageJson(const PageMap& map, int64_t pageSize) {
  std::string out = "{\"page\": " + std::to_string(map.number) + ", \"kind\": " + JsonQuoted(map.kind) +
                    ", \"size\": " + std::to_string(pageSize);
  if (map.trunkNext) {
    out += ", \"next_trunk\": " + std::to_string(*map.trunkNext) + ", \"leaf_pages\": [";
    for (size_t i = 0; i < map.trunkLeaves.size(); ++i) out += (i ? ", " : "") + std::to_string(map.trunkLeaves[i]);
    out += "]";
  }
  if (map.btree) {
    out += ", \"header\": {\"offset\": " + std::to_string(map.headerOffset) + ", \"type\": " + std::to_string(map.type) +
           ", \"first_freeblock\": " + std::to_string(map.firstFreeblock) + ", \"cell_count\": " +
           std::to_string(map.cellCount) + ", \"cell_content_start\": " + std::to_string(map.contentStart) +
           ", \"fragmented_bytes\": " + std::to_string(map.fragmentedBytes) +
           (map.rightMostChild ? ", \"right_most_child\": " + std::to_string(*map.rightMostChild) : std::string()) + "}";
    out += ", \"cell_pointers\": [" + std::to_string(map.pointersStart) + ", " + std::to_string(map.pointersEnd) + "]";
    out += ", \"cells_beyond_page\": " + std::to_string(map.cellsBeyondPage);
    out += ", \"unallocated\": [" + std::to_string(map.unallocatedStart) + ", " + std::to_string(map.unallocatedEnd) + "]";
    out += ", \"cells\": [";
    for (size_t i = 0; i < map.cells.size(); ++i) {
      const auto& cell = map.cells[i];
      out += (i ? ", " : "") + std::string("{\"index\": ") + std::to_string(cell.index) +
             ", \"offset\": " + std::to_string(cell.offset) + ", \"readable\": " + (cell.readable ? "true" : "false") +
             ", \"size\": " + std::to_string(cell.size) +
             ", \"rowid\": " + (cell.rowid ? std::to_string(*cell.rowid) : "null") +
             ", \"child\": " + (cell.child ? std::to_string(*cell.child) : "null") +
             ", \"payload\": " + std::to_string(cell.payloadSize) + ", \"local\": " + std::to_string(cell.localSize) +
             ", \"overflow_pages\": [";
      for (size_t k = 0; k < cell.overflowPages.size(); ++k)
        out += (k ? ", " : "") + std::to_string(cell.overflowPages[k]);
      out += std::string("], \"overflow_cut\": ") + (cell.overflowCut ? "true" : "false") + "}";
    }
    out += "], \"freeblocks\": [";
    for (size_t i = 0; i < map.freeblocks.size(); ++i)
      out += (i ? ", " : "") + std::string("[") + std::to_string(map.freeblocks[i].offset) + ", " +
             std::to_string(map.freeblocks[i].size) + "]";
    out += std::string("], \"freeblock_chain_cut\": ") + (map.freeblockChainCut ? "true" : "false");
  }
  return out;
}

// ---- Search ----

// Lower case of the letters that have one in the scripts most texts use (Latin, Greek, Cyrillic);
// other characters are their own.
char16_t Lower(char16_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130) return static_cast<char16_t>(c + 1);
  return c;
}

std::u16string Fold(std::u16string text) {
  for (char16_t& c : text) c = Lower(c);
  return text;
}

// The text searched for, folded once; a value holds it when its text (a number's decimal text)
// holds it whatever the case, or a blob's bytes do as UTF-8 or UTF-16 text of either byte order.
class Needle {
 public:
  explicit Needle(const std::string& utf8) {
    wide_ = Fold(Utf8ToUtf16(utf8));
    folded_ = Utf16ToUtf8(wide_);
    ascii_ = std::all_of(folded_.begin(), folded_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Text of an integer or a real ("-1.5e+20", "inf", "nan") could hold the needle without its
    // bytes being in the file.
    numeric_ = folded_.find_first_not_of("0123456789+-.einfaty") == std::string::npos;
  }

  // True when a page's bytes can be looked at for the needle before its cells are decoded: an
  // ASCII needle no number's text can hold.
  bool FiltersPages() const { return ascii_ && !numeric_ && !folded_.empty(); }

  // Whether any cell of the leaf `page` may hold the needle: its bytes hold it (case ignored) as
  // UTF-8, UTF-16LE or UTF-16BE, or a cell's payload goes on to overflow pages (not looked at).
  bool LeafMayHold(const ByteView& page, size_t h, DatabaseFile& file) const {
    const auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
    const size_t n = folded_.size();
    const auto first = static_cast<uint8_t>(folded_[0]);
    const auto at = [&](size_t i) { return fold(page.U8Or(i)); };
    for (size_t i = 0; i < page.size(); ++i) {
      if (at(i) != first) continue;
      // UTF-8 at i; UTF-16LE at i (c 0 c 0 ...); UTF-16BE at i - 1 (0 c 0 c ...).
      size_t k = 1;
      while (k < n && at(i + k) == static_cast<uint8_t>(folded_[k])) ++k;
      if (k == n && page.Has(i, n)) return true;
      k = 1;
      while (k < n && at(i + 2 * k) == static_cast<uint8_t>(folded_[k]) && page.U8Or(i + 2 * k - 1, 1) == 0) ++k;
      if (k == n && page.Has(i, 2 * n)) return true;
      if (i > 0 && page.U8Or(i - 1, 1) == 0 && page.Has(i - 1, 2 * n)) {
        k = 1;
        while (k < n && page.U8Or(i + 2 * k - 1, 1) == 0 && at(i + 2 * k) == static_cast<uint8_t>(folded_[k])) ++k;
        if (k == n) return true;
      }
    }
    const uint8_t type = page.U8Or(h + format::kPageType);
    const size_t pointers = h + format::kLeafHeaderSize;
    const size_t cells = std::min<size_t>(page.U16Or(h + format::kCellCount),
                                          page.size() > pointers ? (page.size() - pointers) / format::kCellPointerSize : 0);
    const RecordDecoder decoder(file);
    for (size_t i = 0; i < cells; ++i) {
      const CellFront front = decoder.ReadCellFront(type, page, page.U16Or(pointers + i * format::kCellPointerSize));
      if (!front.readable || front.payloadSize > front.localSize) return true;
    }
    return false;
  }

  bool InText(std::string_view text) const {
    const size_t n = folded_.size();
    if (n == 0) return true;
    if (text.size() < n) return false;
    if (!ascii_) return Utf16ToUtf8(Fold(Utf8ToUtf16(text))).find(folded_) != std::string::npos;
    // An ASCII needle: compared in place, letters folded as they are met (other bytes, those of
    // multi-byte characters included, fold to themselves).
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const char first = folded_[0];
    const size_t last = text.size() - n;
    for (size_t i = 0; i <= last; ++i) {
      if (fold(text[i]) != first) continue;
      size_t k = 1;
      while (k < n && fold(text[i + k]) == folded_[k]) ++k;
      if (k == n) return true;
    }
    return false;
  }

  bool InBytes(std::string_view bytes) const {
    if (InText(bytes)) return true;
    if (bytes.size() < wide_.size() * 2) return false;
    std::u16string units;
    for (const bool bigEndian : {false, true})
      for (size_t start = 0; start < 2; ++start) {
        units.clear();
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
          const auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
          units += Lower(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
        }
        if (units.find(wide_) != std::u16string::npos) return true;
      }
    return false;
  }

 private:
  std::u16string wide_;
  std::string folded_;
  bool ascii_ = true, numeric_ = false;
};

// ---- Timeline ----

struct TimelineEntry {
  int64_t micros;
  std::string line;  // every field after the time
  std::string time;
};

}  // namespace

std::vector<std::u16string> ExpandInputs(const std::vector<std::u16string>& arguments, bool recursive) {
  namespace fs = std::filesystem;
  std::vector<std::u16string> files;
  for (const auto& argument : arguments) {
    if (!IsFolder(argument)) {
      files.push_back(argument);
      continue;
    }
    std::vector<std::string> found;
    std::error_code error;
    const auto options = fs::directory_options::skip_permission_denied;
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      if (!entry.is_regular_file(ignored)) return;
      const std::string path = entry.path().string();
      if (!IsSidecarName(path) && HasSqliteHeader(Utf8ToUtf16(path))) found.push_back(path);
    };
    if (recursive) {
      fs::recursive_directory_iterator it(Narrow(argument), options, error), end;
      for (; !error && it != end; it.increment(error)) take(*it);
    } else {
      fs::directory_iterator it(Narrow(argument), options, error), end;
      for (; !error && it != end; it.increment(error)) take(*it);
    }
    if (error) Say(argument, "folder not read to its end: " + error.message());
    std::sort(found.begin(), found.end());
    for (const auto& path : found) files.push_back(Utf8ToUtf16(path));
    if (found.empty()) Say(argument, "no SQLite file in this folder");
  }
  return files;
}

int PageCommand(const WorkbenchContext& context, const std::u16string& path, int64_t number, bool json) {
  QuillonSQLiteParser parser;
  parser.progressCallback = context.progress;
  if (!context.load(parser, path)) return kExitUnreadable;
  if (number < 1 || number > parser.File().pageCount) {
    Say(path, "no page " + std::to_string(number) + " (the file has " + std::to_string(parser.File().pageCount) +
                  " pages)");
    return kExitUnreadable;
  }
  const PageMap map = MapPage(parser.File(), number);
  // The rows every table's read took from this page: live cells, and carved ones with where.
  std::vector<std::string> rows;
  EveryRow sink(true, true, [&](const std::u16string& object, const ColumnList& columns, const RecoveredRow& row) {
    if (row.page != number) return true;
    if (json) {
      rows.push_back("{\"object\": " + JsonString(object) + ", \"origin\": " + JsonString(row.OriginText()) +
                     ", \"offset\": " + std::to_string(row.offset) +
                     ", \"rowid\": " + (row.rowid ? std::to_string(*row.rowid) : "null") +
                     ", \"confidence\": " + JsonString(ConfidenceName(row.confidence)) +
                     ", \"values\": " + JsonRow(row, columns) + "}");
    } else {
      std::string line = "row\t" + EscapeField(object) + "\t" + EscapeField(row.OriginText()) + "\t" +
                         std::to_string(row.offset) + "\t" + (row.rowid ? std::to_string(*row.rowid) : "") + "\t" +
                         Narrow(ConfidenceName(row.confidence));
      AppendRowFields(line, row, columns, RowFormat::kTsv);
      rows.push_back(line);
    }
    return true;
  });
  QuillonSQLiteParser::RowReading reading;
  for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sink, reading);
  if (json) {
    std::string out = PageJson(map, parser.File().pageSize) + ", \"rows\": [";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + rows[i];
    std::printf("%s]}\n", out.c_str());
  } else {
    PrintPageText(map, parser.File().pageSize);
    if (!rows.empty()) std::printf("# row\tobject\torigin\toffset\trowid\tconfidence\tvalues...\n");
    for (const auto& line : rows) std::printf("%s\n", line.c_str());
  }
  return kExitOk;
}

int SearchCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, const std::string& text,
                  bool deleted, RowFormat format) {
  const Needle needle(text);
  int status = kExitOk;
  int64_t matches = 0;
  FileProgress progress(files.size());
  if (format != RowFormat::kJson) std::printf("file\tobject\tcolumns\torigin\tpage\toffset\tvalues...\n");
  for (const auto& path : files) {
    progress.Next();
    QuillonSQLiteParser parser;
    parser.progressCallback = context.progress;
    if (!context.load(parser, path)) {
      status = kExitUnreadable;
      continue;
    }
    std::string out, columnsHit, shown;
    const auto take = [&](const std::u16string& object, const ColumnList& columns, const RecoveredRow& row) {
      columnsHit.clear();
      for (size_t k = 0; k < row.values.size(); ++k) {
        const ITEM& value = row.values[k];
        // A NULL holds no text (its "NULL" is how it is shown, not what the file holds).
        if ((value.IsStoredNull() && !row.ShowsRowid(k, columns)) || value.unread) continue;
        bool hit;
        if (value.valueClass == ValueClass::Blob && value.inBytes) {
          hit = needle.InBytes(value.bytes);
        } else {
          shown.clear();
          row.AppendShownText(shown, k, columns, TextUse::kExport);
          hit = needle.InText(shown);
        }
        if (!hit) continue;
        if (!columnsHit.empty()) columnsHit += ',';
        columnsHit += k < columns.size() ? Narrow(WithoutBrackets(Trim(columns[k]->name))) : "c" + std::to_string(k + 1);
      }
      if (columnsHit.empty()) return true;
      ++matches;
      if (format == RowFormat::kJson) {
        out += "{\"file\": " + JsonString(path) + ", \"object\": " + JsonString(object) +
               ", \"columns\": " + JsonQuoted(columnsHit) + ", \"origin\": " + JsonString(row.OriginText()) +
               ", \"page\": " + std::to_string(row.page) + ", \"offset\": " + std::to_string(row.offset) +
               ", \"rowid\": " + (row.rowid ? std::to_string(*row.rowid) : "null") + ", \"row\": " +
               JsonRow(row, columns) + "}\n";
      } else {
        out += EscapeField(path) + "\t" + EscapeField(object) + "\t" + EscapeField(Utf8ToUtf16(columnsHit)) + "\t" +
               EscapeField(row.OriginText()) + "\t" + std::to_string(row.page) + "\t" + std::to_string(row.offset);
        AppendRowFields(out, row, columns, RowFormat::kTsv);
        out += "\n";
      }
      if (out.size() > (1 << 16)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      return true;
    };
    EveryRow sink(true, deleted, take);
    QuillonSQLiteParser::RowReading reading;
    reading.blobBytes = true;
    // Live rows only: leaves whose bytes lack the needle are not decoded.
    if (!deleted && needle.FiltersPages())
      reading.leafMayMatch = [&](const ByteView& page, size_t h) { return needle.LeafMayHold(page, h, parser.File()); };
    for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sink, reading);
    // An index's deleted entries keep key values of rows whose table cells are gone.
    if (deleted) {
      EveryRow entries(false, true, take);
      for (const auto& [kind, name] : context.objects(parser))
        if (std::strcmp(kind, "index") == 0) parser.ReadIndexInto(name, entries);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  std::fflush(stdout);
  if (matches == 0)
    std::fprintf(stderr, "lithorex: no row holds \"%s\"%s\n", text.c_str(), deleted ? "" : " (deleted rows: --deleted)");
  return status;
}

int TimelineCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, RowFormat format) {
  int status = kExitOk;
  std::vector<TimelineEntry> entries;
  FileProgress progress(files.size());
  for (const auto& path : files) {
    progress.Next();
    QuillonSQLiteParser parser;
    parser.progressCallback = context.progress;
    if (!context.load(parser, path)) {
      status = kExitUnreadable;
      continue;
    }
    std::vector<timestamps::Encoding> encodings;
    EveryRow rows(true, true, [&](const std::u16string& object, const ColumnList& columns, const RecoveredRow& row) {
      const size_t count = std::min(row.values.size(), encodings.size());
      for (size_t k = 0; k < count; ++k) {
        if (encodings[k] == timestamps::Encoding::kNone) continue;
        const auto instant = timestamps::Decode(row.values[k], encodings[k]);
        if (!instant) continue;
        TimelineEntry entry{instant->unixMicroseconds, {}, timestamps::FormatUtc(*instant)};
        const std::u16string column = WithoutBrackets(Trim(columns[k]->name));
        if (format == RowFormat::kJson) {
          entry.line = ", \"file\": " + JsonString(path) + ", \"table\": " + JsonString(object) +
                       ", \"column\": " + JsonString(column) + ", \"encoding\": \"" +
                       timestamps::EncodingName(encodings[k]) + "\", \"origin\": " + JsonString(row.OriginText()) +
                       ", \"page\": " + std::to_string(row.page) + ", \"offset\": " + std::to_string(row.offset) +
                       ", \"row\": " + JsonRow(row, columns) + "}";
        } else if (format == RowFormat::kCsv) {
          entry.line = "," + CsvField(Narrow(path)) + "," + CsvField(Narrow(object)) + "," + CsvField(Narrow(column)) +
                       "," + CsvField(Narrow(row.OriginText())) + "," + std::to_string(row.page) + "," +
                       std::to_string(row.offset);
          AppendRowFields(entry.line, row, columns, RowFormat::kCsv);
        } else {
          entry.line = "\t" + EscapeField(path) + "\t" + EscapeField(object) + "\t" + EscapeField(column) + "\t" +
                       EscapeField(row.OriginText()) + "\t" + std::to_string(row.page) + "\t" +
                       std::to_string(row.offset);
          AppendRowFields(entry.line, row, columns, RowFormat::kTsv);
        }
        entries.push_back(std::move(entry));
      }
      return true;
    });
    timestamps::TimeColumnsSink sampler(
        rows, [&](const ObjectDescription&, const std::vector<timestamps::Encoding>& decided) { encodings = decided; });
    for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sampler, {});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) { return a.micros < b.micros; });
  std::string out;
  if (format == RowFormat::kTsv) out = "time\tfile\ttable\tcolumn\torigin\tpage\toffset\tvalues...\n";
  if (format == RowFormat::kCsv) out = "time,file,table,column,origin,page,offset,values...\r\n";
  for (const auto& entry : entries) {
    if (format == RowFormat::kJson) out += "{\"time\": \"" + entry.time + "\"" + entry.line + "\n";
    else out += entry.time + entry.line + (format == RowFormat::kCsv ? "\r\n" : "\n");
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (entries.empty()) std::fprintf(stderr, "lithorex: no column of the files holds times\n");
  return status;
}

}  // namespace lithorex::cli
