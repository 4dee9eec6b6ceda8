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
#include "reader/InputFiles.h"
#include "recovery/PageMap.h"
#include "recovery/RowSearch.h"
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

// ---- Timeline ----

struct TimelineEntry {
  int64_t micros;
  std::string line;  // every field after the time
  std::string time;
};

}  // namespace

std::vector<std::u16string> ExpandInputs(const std::vector<std::u16string>& arguments, bool recursive) {
  DatabaseInputs inputs = FindDatabaseFiles(arguments, recursive);
  for (const auto& [folder, problem] : inputs.problems) Say(folder, problem);
  return std::move(inputs.files);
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
  const SearchNeedle needle(text);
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
    std::string out, columnsHit;
    EveryRow sink(true, deleted, [&](const std::u16string& object, const ColumnList& columns, const RecoveredRow& row) {
      columnsHit.clear();
      for (const size_t k : MatchedColumns(needle, row, columns)) {
        if (!columnsHit.empty()) columnsHit += ',';
        columnsHit += Narrow(ColumnCaption(columns, k));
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
    });
    QuillonSQLiteParser::RowReading reading;
    reading.blobBytes = true;
    // Live rows only: leaves whose bytes lack the needle are not decoded.
    if (!deleted && needle.FiltersPages())
      reading.leafMayMatch = [&](const ByteView& page, size_t h) { return needle.LeafMayHold(page, h, parser.File()); };
    for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sink, reading);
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
