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

// One time value of the timeline. Its text is made only when it is printed: the fields of its
// file, table and column are kept once per column, those of its row once per row.
struct TimelineEntry {
  int64_t micros;
  bool fraction;
  uint32_t column;   // index of the file, table and column fields
  uint32_t rowBlock;  // the row's fields: in which block of the rows' text, where, how long
  uint32_t rowStart;
  uint32_t rowSize;
};

// The fields of the rows, in blocks that are never moved once written (one growing text would
// be copied again and again as it grows).
class RowTexts {
 public:
  // A new row's text goes on `Text()`; Close() ends it and gives its place.
  std::string& Text() {
    if (blocks_.empty() || blocks_.back().size() > kBlockBytes) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockBytes + (kBlockBytes >> 2));
    }
    start_ = blocks_.back().size();
    return blocks_.back();
  }
  void Close(TimelineEntry& entry) const {
    entry.rowBlock = static_cast<uint32_t>(blocks_.size() - 1);
    entry.rowStart = static_cast<uint32_t>(start_);
    entry.rowSize = static_cast<uint32_t>(blocks_.back().size() - start_);
  }
  std::string_view Of(const TimelineEntry& entry) const {
    return std::string_view(blocks_[entry.rowBlock]).substr(entry.rowStart, entry.rowSize);
  }

 private:
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  std::vector<std::string> blocks_;
  size_t start_ = 0;
};

}  // namespace

std::vector<std::u16string> ExpandInputs(const std::vector<std::u16string>& arguments, bool recursive) {
  DatabaseInputs inputs = FindDatabaseFiles(arguments, recursive);
  for (const auto& [folder, problem] : inputs.problems) Say(folder, problem);
  return std::move(inputs.files);
}

int ForEachFile(const WorkbenchContext& context, const std::vector<std::u16string>& files,
                const std::function<int(QuillonSQLiteParser& parser, const std::u16string& path)>& each,
                const FileLoop& loop) {
  int status = kExitOk;
  FileProgress progress(loop.progress ? files.size() : 0);
  for (const auto& path : files) {
    if (loop.shared && loop.shared->IsLoaded(path)) continue;
    progress.Next();
    QuillonSQLiteParser own;
    QuillonSQLiteParser& parser = loop.shared ? *loop.shared : own;
    parser.progressCallback = context.progress;
    if (loop.prepare) loop.prepare(parser);
    if (!context.load(parser, path)) {
      if (loop.unreadable) loop.unreadable(path);
      status = kExitUnreadable;
      continue;
    }
    if (const int done = each(parser, path); done != kExitOk) status = done;
  }
  return status;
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
  int64_t matches = 0;
  if (format != RowFormat::kJson) std::printf("file\tobject\tcolumns\torigin\tpage\toffset\tvalues...\n");
  const int status = ForEachFile(context, files, [&](QuillonSQLiteParser& parser, const std::u16string& path) {
    std::string out, columnsHit;
    const EveryRow::Take take = [&](const std::u16string& object, const ColumnList& columns, const RecoveredRow& row) {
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
    };
    EveryRow sink(true, deleted, take);
    QuillonSQLiteParser::RowReading reading;
    reading.blobBytes = true;
    // Live rows only: leaves whose bytes lack the needle are not decoded.
    if (!deleted && needle.FiltersPages())
      reading.leafMayMatch = [&](const ByteView& page, size_t h) { return needle.LeafMayHold(page, h, parser.File()); };
    for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sink, reading);
    // An index keeps a deleted row's key values and rowid after the table's cell is gone; its live
    // entries repeat live rows and are not searched.
    if (deleted) {
      EveryRow entries(false, true, take);
      for (const auto& [kind, name] : context.objects(parser))
        if (std::strcmp(kind, "index") == 0) parser.ReadIndexInto(name, entries);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
  });
  std::fflush(stdout);
  if (matches == 0)
    std::fprintf(stderr, "lithorex: no row holds \"%s\"%s\n", text.c_str(), deleted ? "" : " (deleted rows: --deleted)");
  return status;
}

int TimelineCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, RowFormat format) {
  std::vector<TimelineEntry> entries;
  std::vector<std::string> columnFields;  // file, table, column (and encoding in JSON)
  RowTexts rowTexts;                      // origin, page, offset and the values of every row with a time
  const int status = ForEachFile(context, files, [&](QuillonSQLiteParser& parser, const std::u16string& path) {
    std::vector<timestamps::Encoding> encodings;
    // Per column of the object read, its fields' index in columnFields (taken columns only).
    std::vector<uint32_t> fieldsOf;
    EveryRow rows(true, true, [&](const std::u16string&, const ColumnList& columns, const RecoveredRow& row) {
      const size_t count = std::min(row.values.size(), encodings.size());
      bool rowKept = false;
      for (size_t k = 0; k < count; ++k) {
        if (encodings[k] == timestamps::Encoding::kNone) continue;
        const auto instant = timestamps::Decode(row.values[k], encodings[k]);
        if (!instant) continue;
        if (!rowKept) {
          rowKept = true;
          std::string& rowFields = rowTexts.Text();
          const std::u16string origin = row.OriginText();
          if (format == RowFormat::kJson) {
            rowFields += ", \"origin\": " + JsonString(origin) + ", \"page\": " + std::to_string(row.page) +
                         ", \"offset\": " + std::to_string(row.offset) + ", \"row\": " + JsonRow(row, columns) + "}";
          } else if (format == RowFormat::kCsv) {
            rowFields += "," + CsvField(Narrow(origin)) + "," + std::to_string(row.page) + "," + std::to_string(row.offset);
            AppendRowFields(rowFields, row, columns, RowFormat::kCsv);
          } else {
            rowFields += "\t" + EscapeField(origin) + "\t" + std::to_string(row.page) + "\t" + std::to_string(row.offset);
            AppendRowFields(rowFields, row, columns, RowFormat::kTsv);
          }
          entries.push_back({});
          rowTexts.Close(entries.back());
        } else {
          entries.push_back(entries.back());
        }
        entries.back().micros = instant->unixMicroseconds;
        entries.back().fraction = instant->fraction;
        entries.back().column = fieldsOf[k];
      }
      return true;
    });
    timestamps::TimeColumnsSink sampler(rows, [&](const ObjectDescription& object,
                                                  const std::vector<timestamps::Encoding>& decided) {
      encodings = decided;
      fieldsOf.assign(decided.size(), 0);
      for (size_t k = 0; k < decided.size() && object.columns && k < object.columns->size(); ++k) {
        if (decided[k] == timestamps::Encoding::kNone) continue;
        const std::u16string column = WithoutBrackets(Trim((*object.columns)[k]->name));
        fieldsOf[k] = static_cast<uint32_t>(columnFields.size());
        if (format == RowFormat::kJson)
          columnFields.push_back(", \"file\": " + JsonString(path) + ", \"table\": " + JsonString(object.name) +
                                 ", \"column\": " + JsonString(column) + ", \"encoding\": \"" +
                                 timestamps::EncodingName(decided[k]) + "\"");
        else if (format == RowFormat::kCsv)
          columnFields.push_back("," + CsvField(Narrow(path)) + "," + CsvField(Narrow(object.name)) + "," +
                                 CsvField(Narrow(column)));
        else
          columnFields.push_back("\t" + EscapeField(path) + "\t" + EscapeField(object.name) + "\t" + EscapeField(column));
      }
      // A column past the object's columns is never taken.
      for (size_t k = object.columns ? object.columns->size() : 0; k < encodings.size(); ++k)
        encodings[k] = timestamps::Encoding::kNone;
    });
    for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sampler, {});
    return kExitOk;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimelineEntry& a, const TimelineEntry& b) { return a.micros < b.micros; });
  std::string out;
  if (format == RowFormat::kTsv) out = "time\tfile\ttable\tcolumn\torigin\tpage\toffset\tvalues...\n";
  if (format == RowFormat::kCsv) out = "time,file,table,column,origin,page,offset,values...\r\n";
  for (const auto& entry : entries) {
    const std::string time = timestamps::FormatUtc({entry.micros, entry.fraction});
    if (format == RowFormat::kJson) out += "{\"time\": \"" + time + "\"";
    else out += time;
    out += columnFields[entry.column];
    out += rowTexts.Of(entry);
    out += format == RowFormat::kCsv ? "\r\n" : "\n";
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
