// The command line's page map, search and timeline.
#include "cli/Workbench.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "export/Timeline.h"
#include "platform/CFile64.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/ByteView.h"
#include "reader/Format.h"
#include "reader/Record.h"
#include "reader/InputFiles.h"
#include "recovery/PageMap.h"
#include "recovery/RowSearch.h"

namespace lithorex::cli {
namespace {

// Carries out the page, search and timeline commands. ForEachFile loads the files one after
// another through the context's load function and hands the parser to a callback, which reads the
// row objects into a sink. Search prints its matches as they are found, a file at a time, while
// the timeline gathers the times of all files and sorts them before printing. Results go to
// standard output; messages and progress go to standard error, so the output can be piped. A file
// that fails to load changes the exit status but does not end the loop.
constexpr int kExitOk = 0;
// Also the status for a page number outside the file.
constexpr int kExitUnreadable = 1;

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// "lithorex: FILE: TEXT" on standard error.
void Say(const std::u16string& file, const std::string& text) {
  std::fprintf(stderr, "lithorex: %s: %s\n", Narrow(file).c_str(), text.c_str());
}

// "12/340 files" on a terminal, redrawn in place; nothing when standard error is not one.
class FileProgress {
 public:
  // A total of 0 or 1 turns the display off, which is how ForEachFile silences it.
  explicit FileProgress(size_t total) : total_(total), shown_(total > 1 && isatty(STDERR_FILENO)) {}
  // Wipes the counter line so that the next message starts on a clean one.
  ~FileProgress() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }
  void Next() {
    ++done_;
    if (!shown_) return;
    // The carriage return goes back to the line's start and the escape sequence clears it, so a
    // shorter text leaves no remains of a longer one.
    std::fprintf(stderr, "\r\033[K%zu/%zu files", done_, total_);
    std::fflush(stderr);
  }

 private:
  size_t total_, done_ = 0;
  bool shown_;
};

// The row objects of a loaded file: tables, dropped tables and lost objects.
std::vector<std::u16string> RowObjects(const WorkbenchContext& context, QuillonSQLiteParser& parser) {
  // The kinds are C strings and are compared by content, as equal literals need not share an
  // address. Indexes, views, triggers and virtual tables fall out here.
  std::vector<std::u16string> names;
  for (const auto& [kind, name] : context.objects(parser))
    if (std::strcmp(kind, "table") == 0 || std::strcmp(kind, "dropped") == 0 || std::strcmp(kind, "lost") == 0)
      names.push_back(name);
  return names;
}

// ---- Page map ----

void PrintPageText(const PageMap& map, int64_t pageSize) {
  // Prints one fact per line, its label first and tab-separated values after it. Lines that do not
  // apply to the page are left out, so a reader must go by the label and not by the line number.
  std::printf("page\t%lld\nkind\t%s\nsize\t%lld\n", static_cast<long long>(map.number), map.kind.c_str(),
              static_cast<long long>(pageSize));
  if (map.trunkNext) {
    std::printf("next trunk\t%u\nleaf pages\t%zu", *map.trunkNext, map.trunkLeaves.size());
    for (const uint32_t leaf : map.trunkLeaves) std::printf("\t%u", leaf);
    std::printf("\n");
  }
  // The lines below describe a B-tree header and its cells, which other kinds of page do not have.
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
    // Pages 7 and 9 of a chain that broke off give "7,9,cut"; a chain that broke before its first
    // page gives "cut".
    std::string overflow;
    for (const uint32_t page : cell.overflowPages) overflow += (overflow.empty() ? "" : ",") + std::to_string(page);
    if (cell.overflowCut) overflow += overflow.empty() ? "cut" : ",cut";
    // The temporary strings behind these c_str() calls live until the printf call is over. An
    // absent rowid or child leaves its field empty, which keeps it apart from 0.
    std::printf("cell\t%zu\t%u\t%s\t%s\t%s\t%lld\t%lld\t%s\n", cell.index, cell.offset,
                cell.readable ? std::to_string(cell.size).c_str() : "unreadable",
                cell.rowid ? std::to_string(*cell.rowid).c_str() : "", cell.child ? std::to_string(*cell.child).c_str() : "",
                static_cast<long long>(cell.payloadSize), static_cast<long long>(cell.localSize), overflow.c_str());
  }
  for (const auto& block : map.freeblocks) std::printf("freeblock\t%u\t%u\n", block.offset, block.size);
  if (map.freeblockChainCut) std::printf("freeblock chain\tcut\n");
}

// Returns the object without its closing brace: PageCommand appends the "rows" array and closes
// it. Printing this text alone would give broken JSON.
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
      // The std::string around the literal is needed because two C strings cannot be added with +.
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

}  // namespace

// A folder with a problem is reported while the files found elsewhere are still returned, so the
// result may be empty and callers test for that. The move is written out because a member of a
// local is not moved on return by itself.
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
    // With a shared parser, a path it already holds is passed over, so a file named twice is
    // handed to `each` once.
    if (loop.shared && loop.shared->IsLoaded(path)) continue;
    progress.Next();
    // Made anew in each round, so that without a shared parser nothing of one file is carried into
    // the next.
    QuillonSQLiteParser own;
    QuillonSQLiteParser& parser = loop.shared ? *loop.shared : own;
    // The progress callback and `prepare` must be in place before the load, since they act on what
    // happens during it.
    parser.progressCallback = context.progress;
    if (loop.prepare) loop.prepare(parser);
    if (!context.load(parser, path)) {
      if (loop.unreadable) loop.unreadable(path);
      status = kExitUnreadable;
      continue;
    }
    // A later success does not clear a failure: results 1, 0 give 1. Among several failures the
    // last one stands.
    if (const int done = each(parser, path); done != kExitOk) status = done;
  }
  return status;
}

// Maps the page first, then reads every row object of the file and keeps the rows whose page is
// this one. Nothing is printed until all of them were read, because the rows follow the map in the
// output.
int PageCommand(const WorkbenchContext& context, const std::u16string& path, int64_t number, bool json) {
  QuillonSQLiteParser parser;
  parser.progressCallback = context.progress;
  if (!context.load(parser, path)) return kExitUnreadable;
  // SQLite numbers pages from 1, so 0 is refused along with numbers past the end.
  if (number < 1 || number > parser.File().pageCount) {
    Say(path, "no page " + std::to_string(number) + " (the file has " + std::to_string(parser.File().pageCount) +
                  " pages)");
    return kExitUnreadable;
  }
  const PageMap map = MapPage(parser.File(), number);
  // The rows every table's read took from this page: live cells, and carved ones with where.
  std::vector<std::string> rows;
  // Both flags are set, so the sink takes live and carved rows alike.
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
    // The caption line comes only with rows; a page that gave none ends after its map.
    if (!rows.empty()) std::printf("# row\tobject\torigin\toffset\trowid\tconfidence\tvalues...\n");
    for (const auto& line : rows) std::printf("%s\n", line.c_str());
  }
  return kExitOk;
}

int SearchCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, const std::string& text,
                  bool deleted, RowFormat format) {
  const SearchNeedle needle(text);
  // Leaves may be skipped only when carved rows are not wanted. With --deleted each leaf has to be
  // read, as the filter speaks for live rows alone.
  const bool livePagesFiltered = !deleted && needle.FiltersPages();
  // The leaves that the pass over the file as it loads found cannot give a live row holding the
  // needle (as the filter of the leaves read would find): the walk does not read them again. A
  // leaf whose cell count is more than it has room for is read, for the damage to be counted.
  std::vector<bool> unmatched;
  FileLoop loop;
  if (livePagesFiltered)
    loop.prepare = [&](QuillonSQLiteParser& parser) {
      // Page numbers start over with each file, so marks from the file before would hide the wrong
      // leaves.
      unmatched.clear();
      parser.pageScanned = [&](DatabaseFile& file, int64_t n, const ByteView& page) {
        // On page 1 the database header stands before the B-tree header, which shifts every header
        // field by its size.
        const size_t h = n == 1 ? format::kDatabaseHeaderSize : 0;
        const int cells = page.U16Or(h + format::kCellCount);
        if (page.U8Or(h + format::kPageType) != format::kLeafTablePage || cells == 0 ||
            cells > FittingCellCount(page, h, format::kLeafTablePage) || needle.LeafMayHold(page, h, file))
          return;
        // Grows only as far as the highest marked page: marking page 9 first gives ten entries, 0
        // to 9, with the others false.
        if (unmatched.size() <= static_cast<size_t>(n)) unmatched.resize(static_cast<size_t>(n) + 1);
        unmatched[static_cast<size_t>(n)] = true;
      };
    };
  int64_t matches = 0;
  if (format != RowFormat::kJson) std::printf("file\tobject\tcolumns\torigin\tpage\toffset\tvalues...\n");
  const int status = ForEachFile(context, files, [&](QuillonSQLiteParser& parser, const std::u16string& path) {
    std::string out, columnsHit;
    // Shared by the table read and the index read below, so both kinds of hit look the same and
    // count in `matches`.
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
      // Checked after a whole line was added, so memory stays bounded in a large result and no
      // line is split between two rounds.
      if (out.size() > (1 << 16)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      return true;
    };
    EveryRow sink(true, deleted, take);
    QuillonSQLiteParser::RowReading reading;
    // Without this the blobs' contents would not be there to search.
    reading.blobBytes = true;
    // Live rows only: leaves whose bytes lack the needle are not decoded.
    if (livePagesFiltered) {
      reading.leafMayMatch = [&](const ByteView& page, size_t h) { return needle.LeafMayHold(page, h, parser.File()); };
      // Pages beyond the end of `unmatched` were never marked, so the bounds test answers that
      // they must be read.
      reading.leafUnread = [&](int64_t n) {
        return n >= 0 && static_cast<size_t>(n) < unmatched.size() && unmatched[static_cast<size_t>(n)];
      };
    }
    for (const auto& name : RowObjects(context, parser)) parser.ReadTableInto(name, sink, reading);
    // An index keeps a deleted row's key values and rowid after the table's cell is gone; its live
    // entries repeat live rows and are not searched.
    if (deleted) {
      // Takes carved entries only, the reverse of a search without --deleted.
      EveryRow entries(false, true, take);
      for (const auto& [kind, name] : context.objects(parser))
        if (std::strcmp(kind, "index") == 0) parser.ReadIndexInto(name, entries);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A file without a match is no failure; the exit status speaks only of files that could not be
    // read.
    return kExitOk;
  }, loop);
  // Flushed before the note on standard error, so that a terminal shows the two in order.
  std::fflush(stdout);
  if (matches == 0)
    std::fprintf(stderr, "lithorex: no row holds \"%s\"%s\n", text.c_str(), deleted ? "" : " (deleted rows: --deleted)");
  return status;
}

// Times of different files are interleaved, so every file is read before the first line is
// printed, and memory grows with the number of times found.
int TimelineCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, RowFormat format) {
  Timeline timeline(format);
  const int status = ForEachFile(context, files, [&](QuillonSQLiteParser& parser, const std::u16string& path) {
    for (const auto& name : RowObjects(context, parser)) timeline.Read(parser, path, name);
    return kExitOk;
  });
  timeline.Sort();
  const char* const end = format == RowFormat::kCsv ? "\r\n" : "\n";
  std::string out;
  // JSON lines name their own fields and need no header. The inner parentheses make += append the
  // line end to `out` after the header.
  if (format != RowFormat::kJson) (out += Timeline::Header(format)) += end;
  for (size_t i = 0; i < timeline.Size(); ++i) {
    timeline.AppendLine(out, i);
    out += end;
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (timeline.Size() == 0) std::fprintf(stderr, "lithorex: no column of the files holds times\n");
  return status;
}

}  // namespace lithorex::cli
