// lithorex-cli: the recovery engine from the command line (inspect, list, show and export objects).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include <cerrno>

#include "cli/CliCarve.h"
#include "cli/CliRows.h"
#include "cli/Workbench.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "export/Report.h"
#include "platform/CFile64.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "recovery/BlobFormat.h"

namespace lithorex::cli {
namespace {

// Parses the command line, loads files into the recovery engine and prints or exports what it
// finds. main sends export, carve and the page, search and timeline commands to functions that
// read their own arguments, and parses info, list and show itself. Options on logs and journals
// land in g_sidecars, which Messages::Load copies into the parser, so arguments must be parsed
// before a file is loaded. Ctrl+C only sets g_stop, which the engine asks for through Progress.
// Data goes to standard output and messages to standard error.
constexpr int kExitOk = 0;
constexpr int kExitUnreadable = 1;
// For a command line that cannot be carried out as given, including an output folder that cannot
// take the job.
constexpr int kExitUsage = 2;
// The shell convention for a program ended by a signal: 128 plus 2, the number of SIGINT.
constexpr int kExitInterrupted = 130;
// The longest output folder the export takes, as the Export dialog.
constexpr size_t kMaxOutputFolderLength = 160;

// Written by the signal handler and read by ordinary code, which the language allows for this
// type. It is not set back to 0, so one Ctrl+C holds for the rest of the run.
volatile std::sig_atomic_t g_stop = 0;
// The write-ahead log and journal options of the command line, for every file it loads.
SidecarOptions g_sidecars;
// Does nothing but set the flag, because printing or allocating inside a signal handler is not
// allowed.
void OnInterrupt(int) { g_stop = 1; }
// True asks the engine to stop. The parameters are there only to fit the callback's type.
bool Progress(int32_t, void*) { return g_stop != 0; }

const char kUsage[] =
    "usage: lithorex-cli COMMAND FILE [ARGS]\n"
    "Recovers the contents of damaged SQLite 3 files by reading them page by page.\n"
    "\n"
    "commands:\n"
    "  info FILE...                   page size, page count, encoding, objects, and what damage\n"
    "                                 cost each table\n"
    "  list FILE... [--format json]   objects, one per line: KIND<TAB>NAME (or one JSON object\n"
    "                                 per line: kind, name, table, rootpage)\n"
    "  show FILE... NAME [OPTION...]  live rows of a table (a header line, then one line per row),\n"
    "                                 or the statement of a view, index or trigger; over several\n"
    "                                 files or a folder each row starts with its file (\"-- FILE\"\n"
    "                                 before a statement);\n"
    "                                 --properties prints the table's column definitions,\n"
    "                                 --deleted the rows carved from its free space (of an\n"
    "                                 index: its deleted entries, its columns then rowid),\n"
    "                                 --format tsv|csv|json the rows' format (tsv: control\n"
    "                                 characters escaped; csv: RFC 4180; json: one object per row,\n"
    "                                 values typed, blobs in base64 with their kind),\n"
    "                                 --provenance adds origin, page, offset and confidence,\n"
    "                                 --times adds after each column that holds times (Unix s, ms,\n"
    "                                 us, ns, Mac, WebKit, FILETIME, Julian day, ISO-8601) a column\n"
    "                                 \"COLUMN (UTC)\" with the time decoded\n"
    "  page FILE N [--format json]    the map of page N: kind, header, cells (extent, rowid, overflow\n"
    "                                 pages), freeblocks, unallocated range, and the rows read or\n"
    "                                 carved from it\n"
    "  search FILE... TEXT [--deleted] [--format tsv|json] [--recursive]\n"
    "                                 every row of every table holding TEXT (case ignored; numbers\n"
    "                                 by their decimal text, blobs as UTF-8 and UTF-16 text); with\n"
    "                                 --deleted the carved rows and older versions too\n"
    "  timeline FILE... [--format tsv|csv|json] [--recursive]\n"
    "                                 every time the rows hold (live, deleted, log and journal\n"
    "                                 versions), one line per time, in order\n"
    "                                 A FILE may be a folder: its SQLite files (found by their\n"
    "                                 header) are read, its subfolders' too with --recursive\n"
    "  help, --help, -h               this text\n"
    "  --version                      the program's version\n"
    "  --wal PATH                     read the write-ahead log PATH (default: FILE-wal beside FILE)\n"
    "  --no-wal                       read the main file alone: neither its write-ahead log nor its\n"
    "                                 rollback journal\n"
    "  --no-journal                   leave out the rollback journal FILE-journal\n"
    "  --                             ends the options: what follows are FILE and NAME\n";
const char kExportUsage[] =
    "  export FILE... [--format sqlite|csv|pdf] [--out DIR] [--records LIST] [--pages N]\n"
    "                 [--pdf-pause MS] [--objects NAMES] [--no-report] [--quiet] [--times]\n"
    "                                 recovers every FILE into a new job folder in DIR (default\n"
    "                                 the current folder) and prints each job folder; LIST is a\n"
    "                                 comma list of active, deleted, media (default all three),\n"
    "                                 N the pages per PDF file (10, 20, 50, 100), MS the pause\n"
    "                                 before every 50th row written to PDF (default 5000, 0 for\n"
    "                                 none), NAMES a comma list of objects (default all); each job\n"
    "                                 folder gets \"Recovery report.pdf\" and report.json (input\n"
    "                                 digests before and after, rows per object, files) unless\n"
    "                                 --no-report; Ctrl+C stops and keeps what was written;\n"
    "                                 --times adds \"COLUMN (UTC)\" after each time column of CSV\n"
    "                                 and PDF tables (an SQLite export keeps the table as stored);\n"
    "                                 a FILE may be a folder (its subfolders too with --recursive);\n"
    "                                 over several files a \"Recovery summary STAMP.json\" in DIR\n"
    "                                 lists each file's job folder and rows, or why it was not read\n";

// A usage error: one line, pointing to the help.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "lithorex: %s (see lithorex-cli --help)\n", problem.c_str());
  return kExitUsage;
}

// Help that was asked for goes to standard output with status 0, unlike a usage error.
int Help() {
  std::fputs(kUsage, stdout);
  std::fputs(kExportUsage, stdout);
  std::fputs(kCarveUsage, stdout);
  return kExitOk;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

std::u16string Wide(const char* s) { return Utf8ToUtf16(s); }
std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }
// A path argument is the file name's bytes, whatever they are; shown, its bytes that are not
// UTF-8 are escaped.
std::u16string PathArgument(const std::string& s) { return PathFromBytes(s); }
std::string Shown(const std::u16string& path) { return DisplayPath(path); }

// An unknown value is no failure: the text is then read as UTF-8, and the wording tells the user
// so.
const char* EncodingName(int32_t encoding) {
  switch (encoding) {
    case format::kEncodingUtf8: return "UTF-8";
    case format::kEncodingUtf16le: return "UTF-16le";
    case format::kEncodingUtf16be: return "UTF-16be";
    default: return "unknown (read as UTF-8)";
  }
}

// Every message of the program: "lithorex: TEXT", or "lithorex: FILE: TEXT" about a file.
void Say(const std::u16string& file, const std::string& text) {
  // An empty file name marks a message about the run as a whole.
  if (file.empty()) std::fprintf(stderr, "lithorex: %s\n", text.c_str());
  else std::fprintf(stderr, "lithorex: %s: %s\n", Shown(file).c_str(), text.c_str());
}

// The engine's notices, with the program's prefix; while a file is loaded, the notices that
// say it could not be read give way to one line that names the file and the reason.
class Messages final : public IMessageSink {
 public:
  // Registers itself as the one receiver of the engine's notices, so one object should exist at a
  // time, made before the engine is used. The destructor takes it out again, which leaves no
  // pointer to a dead object.
  Messages() { SetMessageSink(this); }
  ~Messages() override { SetMessageSink(nullptr); }
  void Notice(const std::u16string&, const std::u16string& text) override {
    // Matches the engine's texts exactly, so a change of wording there would let the notice
    // through beside the line that Load prints.
    if (loading_ && (text == u"File Not Open !" || text == u"File Corrupted.")) return;
    Say({}, Narrow(text));
  }
  // No question is put to the user; each is answered with no, so the program can run unattended.
  bool Question(const std::u16string&, const std::u16string&) override { return false; }

  // Loads `path` into `parser`; false after saying why it could not be read.
  bool Load(QuillonSQLiteParser& parser, const std::u16string& path) {
    // The probe opens the file only to get the system's reason for a failure, and is closed before
    // the parser opens the file itself.
    CFile64 probe;
    if (!probe.OpenForRead(path)) {
      // The reason is stored and printed in one step; Export reads lastReason right after a failed
      // load for its summary.
      Say(path, lastReason = probe.OpenFailure());
      return false;
    }
    probe.Close();
    // A log named with --wal that cannot be opened fails the load, instead of the file being read
    // without it.
    if (!g_sidecars.walPath.empty() && !probe.OpenForRead(g_sidecars.walPath)) {
      Say(g_sidecars.walPath, lastReason = probe.OpenFailure());
      return false;
    }
    probe.Close();
    // Set before LoadDatabase, which decides while loading whether a log or journal is read.
    parser.sidecars = g_sidecars;
    loading_ = true;
    const bool loaded = parser.LoadDatabase(path);
    loading_ = false;
    // A successful load may still carry warnings about the log or journal, which are printed
    // without changing the result.
    if (!loaded) Say(path, lastReason = Narrow(parser.LastOpening().reason));
    else
      for (const std::u16string& warning : parser.File().Sidecar().warnings) Say(path, "warning: " + Narrow(warning));
    return loaded;
  }
  // Why the last file that could not be loaded was not.
  std::string lastReason;

 private:
  // True only during LoadDatabase, so the same notices at other times are still printed.
  bool loading_ = false;
};

struct Objects {
  std::vector<std::pair<const char*, std::u16string>> items;
};

// Dropped tables and lost objects are read like tables: all their rows are deleted rows.
bool CarvedOnly(const char* kind) { return std::strcmp(kind, "dropped") == 0 || std::strcmp(kind, "lost") == 0; }
// Decides whether `show` prints rows or a statement, and helps decide which objects Export files
// under tables.
bool HasRows(const char* kind) { return std::strcmp(kind, "table") == 0 || CarvedOnly(kind); }

// Gathers every object as a kind and a name: tables and virtual tables first, then dropped, lost,
// indexes, views and triggers. The order matters, since Show takes the first object of a given
// name, so a live table wins over a dropped one of the same name.
Objects ListObjects(QuillonSQLiteParser& parser) {
  Objects out;
  // A virtual table whose module keeps its rows in a form this program cannot read is listed
  // as what it is.
  for (const auto& name : parser.Current().tableNames)
    out.items.push_back({parser.UnreadModuleOf(name).empty() ? "table" : "virtual", name});
  for (const auto& name : parser.Current().droppedTableNames) out.items.push_back({"dropped", name});
  for (const auto& row : parser.catalog().lostTables) out.items.push_back({"lost", row.name});
  const Catalog& catalog = parser.catalog();
  const std::pair<const char*, const SchemaRecords*> others[] = {
      {"index", &catalog.indexes}, {"view", &catalog.views}, {"trigger", &catalog.triggers}};
  for (const auto& [kind, rows] : others)
    for (const auto& row : *rows) out.items.push_back({kind, row.name});
  return out;
}

// How the commands over several files load each one.
WorkbenchContext ContextOf(Messages& messages) {
  // The load function holds `messages` by reference, so the context must not outlive it; in main
  // it lives until the program ends.
  WorkbenchContext context;
  context.load = [&messages](QuillonSQLiteParser& parser, const std::u16string& path) { return messages.Load(parser, path); };
  context.objects = [](QuillonSQLiteParser& parser) { return ListObjects(parser).items; };
  context.progress = Progress;
  return context;
}

// "lithorex: TABLE: 1 page unreadable, rows may be missing" when reading the table met damage.
void WarnOfDamage(const std::u16string& table, const DamageCounters& damage) {
  // The damage counters are filled while the table is read, so this belongs after the read.
  if (damage.Any()) Say(table, Narrow(damage.Summary()) + ", rows may be missing");
}

// What the write-ahead log or journal beside the file gave.
void PrintSidecar(const SidecarReport& report) {
  // Widens a count to the type that %lld expects, whatever int64_t is on the platform.
  const auto count = [](int64_t n) { return static_cast<long long>(n); };
  const std::string path = Shown(report.path);
  switch (report.kind) {
    case SidecarReport::Kind::kNone:
      // Without a path there was no log at all; with one, a file was found but left unread, and
      // the reason is given.
      if (report.path.empty()) std::printf("log: none\n");
      else std::printf("log: %s not read: %s\n", path.c_str(), Narrow(report.ignored).c_str());
      return;
    case SidecarReport::Kind::kWal:
      // The uncommitted or torn frames are what remains: 10 frames, of which 6 are committed and 3
      // belong to an earlier generation, leave 1.
      std::printf("wal: %s applied\nwal frames: %lld\nwal frames valid: %lld\nwal frames committed: %lld\n"
                  "wal commits: %lld\nwal frames uncommitted or torn: %lld\nwal frames of an earlier generation: %lld\n"
                  "checkpoint sequence: %u\n",
                  path.c_str(), count(report.frames), count(report.chainedFrames), count(report.committedFrames),
                  count(report.commits), count(report.frames - report.committedFrames - report.earlierGenerationFrames),
                  count(report.earlierGenerationFrames), report.checkpointSequence);
      break;
    case SidecarReport::Kind::kHotJournal:
      std::printf("journal: %s hot, rolled back\njournal pages: %lld\n", path.c_str(), count(report.frames));
      break;
    case SidecarReport::Kind::kColdJournal:
      std::printf("journal: %s not hot, read as history\njournal pages: %lld\n", path.c_str(), count(report.frames));
      break;
  }
  // Reached for an applied log and both kinds of journal; the case without one has returned above.
  std::printf("pages from the log: %lld\nmain file page count: %lld\n", count(report.pagesReplaced),
              count(report.filePageCount));
  if (report.kind == SidecarReport::Kind::kHotJournal || report.kind == SidecarReport::Kind::kColdJournal) {
    std::printf("journal records rejected: %zu\n", report.rejectedRecords.size());
    for (const auto& r : report.rejectedRecords)
      std::printf("journal record %u (page %u) rejected: %s\n", r.record, r.page, Narrow(r.why).c_str());
  }
  for (const std::u16string& warning : report.warnings) std::printf("warning: %s\n", Narrow(warning).c_str());
}

// `pagesWalked`: the pages the loading of the file read.
int Info(QuillonSQLiteParser& parser, int64_t pagesWalked) {
  // Prints the file's basic facts, then its log, its object counts and its damage. The damage
  // figures need every table read first, so this takes as long as a full read of the tables.
  std::printf("file: %s\npage size: %lld\npage count: %lld\ntext encoding: %s\nschema pages walked: %lld\n",
              Shown(parser.File().path).c_str(), static_cast<long long>(parser.File().pageSize),
              static_cast<long long>(parser.File().pageCount), EncodingName(parser.File().textEncoding),
              static_cast<long long>(pagesWalked));
  // Every page the file holds is read, whatever size the header gives: one that disagrees is
  // said.
  std::vector<uint8_t> first;
  // If page 1 cannot be read the comparison is left out, as there is no header to compare with.
  if (parser.File().ReadPage(1, first)) {
    const int64_t stated = ByteView(first).U32Or(format::kHeaderDatabaseSize);
    if (stated != parser.File().pageCount)
      std::printf("header database size: %lld pages (every page the file holds is read)\n", static_cast<long long>(stated));
  }
  PrintSidecar(parser.File().Sidecar());
  const Catalog& catalog = parser.catalog();
  std::printf("tables: %zu\nindexes: %zu\nviews: %zu\ntriggers: %zu\n",
              catalog.tables.size() + catalog.virtualTables.size(), catalog.indexes.size(), catalog.views.size(),
              catalog.triggers.size());
  // Every table is read once, so what its pages cost is known.
  parser.pageObserver = nullptr;
  // Runs over a copy of the names, so a change to the parser's own list during the reads cannot
  // disturb the loop. The null arguments leave the rows unshown; only the counters are wanted.
  for (const auto& table : StringList(parser.Current().tableNames))
    parser.FillSQLiteDataInList(table, nullptr, kObjectTable, false, nullptr, nullptr, nullptr);
  // Taken after the loop above, otherwise it would hold only the damage met while loading.
  const DamageCounters damage = parser.Current().FileDamage();
  std::printf("pages unreadable: %lld\ncells skipped: %lld\noverflow chains cut: %lld\n"
              "overflow chains into B-tree pages: %lld\nrecords cut short: %lld\n"
              "cycles cut: %lld\norphan pages adopted: %lld\norphan pages in lost-and-found: %lld\n"
              "orphan rows in lost-and-found: %lld\nroot pages wrong: %lld\nchild pages in other tables' trees: %lld\n"
              "cells found by scanning pages: %lld\n"
              "records misaligned: %lld\nreads ended by a failure: %lld\n",
              static_cast<long long>(damage.pagesUnreadable), static_cast<long long>(damage.cellsSkipped),
              static_cast<long long>(damage.overflowChainsCut), static_cast<long long>(damage.overflowChainsIntoTrees),
              static_cast<long long>(damage.recordsCutShort),
              static_cast<long long>(damage.cyclesCut), static_cast<long long>(damage.orphanPagesAdopted),
              static_cast<long long>(damage.orphanPagesInLostAndFound),
              static_cast<long long>(damage.orphanRowsInLostAndFound), static_cast<long long>(damage.rootsWrong),
              static_cast<long long>(damage.childrenIntoOtherTrees),
              static_cast<long long>(damage.cellsFoundByScan), static_cast<long long>(damage.recordsMisaligned),
              static_cast<long long>(damage.readsFailed));
  // Tables without damage are not listed, so a sound file shows no such line.
  for (const auto& [table, counters] : parser.Current().tableDamage)
    if (counters.Any()) std::printf("table %s: %s\n", EscapeField(table).c_str(), Narrow(counters.Summary()).c_str());
  for (const auto& row : catalog.tables)
    if (!row.nameField.empty())
      std::printf("table %s: its schema row's name field says %s; the table is named as its statement names it\n",
                  EscapeField(row.name).c_str(), EscapeField(row.nameField).c_str());
  for (const auto& [object, rows] : parser.Current().lostOrphanRows)
    std::printf("lost-and-found %s: %lld orphan rows\n", EscapeField(object).c_str(), static_cast<long long>(rows));
  // Damage is reported in the text and not in the status, which stays 0 for any file that could be
  // loaded.
  return kExitOk;
}

// `fileField`: the lines of several files start with the file (a "file" key in JSON).
int List(QuillonSQLiteParser& parser, const std::u16string& path, RowFormat format, bool fileField) {
  // Each object's schema row by name (the first of a name), looked up once per object.
  std::unordered_map<std::u16string, const SchemaRecord*> rowsByName;
  // Only JSON prints the table name and root page, so the text form does without the map. Its
  // pointers lead into the parser's catalog, which must not change while they are in use.
  if (format == RowFormat::kJson) {
    const Catalog& catalog = parser.catalog();
    for (const SchemaRecords* rows : {&catalog.tables, &catalog.virtualTables, &catalog.droppedTables,
                                      &catalog.lostTables, &catalog.indexes, &catalog.views, &catalog.triggers})
      for (const auto& record : *rows) rowsByName.emplace(record.name, &record);
  }
  for (const auto& [kind, name] : ListObjects(parser).items) {
    if (format != RowFormat::kJson) {
      if (fileField) std::printf("%s\t", EscapeField(path).c_str());
      std::printf("%s\t%s\n", kind, EscapeField(name).c_str());
      continue;
    }
    // This piece opens the JSON object when the file is named; the printf below then leaves out
    // its own brace.
    if (fileField) std::printf("{\"file\": %s, ", JsonString(path).c_str());
    const auto found = rowsByName.find(name);
    const SchemaRecord* row = found != rowsByName.end() ? found->second : nullptr;
    // An object without a schema row is given its own name as table and 0 as root page.
    std::printf("%s\"kind\": \"%s\", \"name\": %s, \"table\": %s, \"rootpage\": %lld}\n", fileField ? "" : "{", kind,
                JsonString(name).c_str(), JsonString(row ? row->tableName : name).c_str(),
                static_cast<long long>(row ? row->RootPage() : 0));
  }
  return kExitOk;
}

struct ShowOptions {
  bool properties = false, deleted = false, provenance = false, times = false;
  RowFormat format = RowFormat::kTsv;
};

// `lastHeader`: over several files, each row starts with its file, each statement is headed by
// "-- FILE", and a header line like the previous file's is not printed again.
int Show(QuillonSQLiteParser& parser, const std::u16string& path, const std::u16string& name, const ShowOptions& options,
         std::string* lastHeader = nullptr) {
  // Looks the name up among all objects, then takes one of several ways: a virtual table's
  // statement, an index's deleted entries, a statement, column definitions, or rows. The order of
  // these tests matters, because an index counts as a statement unless --deleted was given.
  const char* kind = nullptr;
  for (const auto& [k, n] : ListObjects(parser).items)
    if (n == name) {
      kind = k;
      break;
    }
  if (!kind) {
    Say(path, "no object named " + Narrow(name));
    return kExitUnreadable;
  }
  // Such a table's rows cannot be decoded, so the statement is shown instead with status 0.
  if (std::strcmp(kind, "virtual") == 0) {
    Say(name, "a virtual table of module " + Narrow(parser.UnreadModuleOf(name)) +
                  ", whose rows this program cannot decode; its shadow tables are listed as tables");
    if (lastHeader) std::printf("-- %s\n", EscapeField(path).c_str());
    if (const SchemaRecord* row = parser.FindTableRow(name)) std::printf("%s\n", row->sql.c_str());
    return kExitOk;
  }
  if (std::strcmp(kind, "index") == 0 && options.deleted) {
    // An index keeps the key values and rowid of a row after the table's cell is gone.
    RowPrinter printer(stdout, options.format, true, options.provenance, &blob::FormatOfBlob);
    if (lastHeader) printer.SetFile(path, lastHeader);
    // Fails when the index's columns cannot be determined, as its entries could not then be
    // labelled.
    if (!parser.ReadIndexInto(name, printer)) {
      Say(path, "the columns of index " + Narrow(name) + " could not be told");
      return kExitUnreadable;
    }
    std::fflush(stdout);
    WarnOfDamage(name, parser.Current().tableDamage[name]);
    return kExitOk;
  }
  if (!HasRows(kind)) {
    const std::u16string statement = std::strcmp(kind, "view") == 0    ? parser.GetSQLiteView(name)
                                     : std::strcmp(kind, "index") == 0 ? parser.GetSQLiteIndex(name)
                                                                       : parser.GetTriggerInfo(name);
    if (lastHeader) std::printf("-- %s\n", EscapeField(path).c_str());
    // Statements are printed with plain line feeds, whatever line ends the parser returned.
    std::printf("%s\n", Narrow(ReplaceAll(statement, u"\r\n", u"\n")).c_str());
    return kExitOk;
  }
  if (options.properties) {
    // Fills parser.columns(), which the loop below prints; before this call it need not describe
    // this table.
    parser.LoadColumns(name, parser.FindTableRow(name));
    const std::string file = lastHeader ? EscapeField(path) + "\t" : std::string();
    // The word "properties" in `lastHeader` records that the caption line was printed, so over
    // several files it appears once. A single file passes no pointer and gets its captions without
    // the file column.
    if (!lastHeader || *lastHeader != "properties") std::printf("%sName\tType\tDefault Value\tAllow Null\n", lastHeader ? "file\t" : "");
    if (lastHeader) *lastHeader = "properties";
    for (const auto& column : parser.columns())
      std::printf("%s%s\t%s\t%s\t%s\n", file.c_str(), EscapeField(column->name).c_str(), EscapeField(column->type).c_str(),
                  column->dflt_value.empty() ? "Not Given" : EscapeField(column->dflt_value).c_str(),
                  column->notnull == u"1" ? "NO" : "YES");
    return kExitOk;
  }
  const LoadedDatabase& database = parser.Current();
  const auto keptOrphans = database.lostOrphanRows.find(name);
  // Nonzero when live rows from cut-off leaves were kept under this object. They can be shown
  // without --deleted, so the note that follows differs from that for objects holding deleted rows
  // alone.
  const int64_t orphanRows = keptOrphans == database.lostOrphanRows.end() ? 0 : keptOrphans->second;
  if (orphanRows > 0)
    Say(name, std::to_string(orphanRows) + " live rows of leaves cut off from their tree that no evidence gives to one "
                                           "table (origin orphan page)" +
                  (options.deleted || !database.lostPages.count(name) || database.lostPages.at(name).empty()
                       ? ""
                       : "; its deleted rows are shown with --deleted"));
  else if (CarvedOnly(kind) && !options.deleted)
    Say(name, std::string(std::strcmp(kind, "lost") == 0 ? "records that fit no table" : "a dropped table") +
                  ": its rows are deleted rows, shown with --deleted");
  // The flag from --deleted makes the printer take either carved or live rows, not both.
  RowPrinter printer(stdout, options.format, options.deleted, options.provenance, &blob::FormatOfBlob);
  if (lastHeader) printer.SetFile(path, lastHeader);
  QuillonSQLiteParser::RowReading reading;
  // JSON prints a blob's bytes in base64 and needs them read in; the other formats do without.
  reading.blobBytes = options.format == RowFormat::kJson;
  if (options.times) {
    // The time columns are decided on the table's first rows, before its header is printed.
    timestamps::TimeColumnsSink sampler(printer, [&](const ObjectDescription&, const std::vector<timestamps::Encoding>& e) {
      // The sampler stands between the reader and the printer, and must call this before it passes
      // on the object's beginning, since the printer builds its header from these encodings.
      printer.SetTimeColumns(e);
    });
    parser.ReadTableInto(name, sampler, reading);
  } else {
    parser.ReadTableInto(name, printer, reading);
  }
  // Pushes the rows out before the warnings below go to standard error, so a terminal shows them
  // in order.
  std::fflush(stdout);
  const DamageCounters& damage = parser.Current().tableDamage[name];
  WarnOfDamage(name, damage);
  // Explains an empty result only when nothing else does: damage has its own warning, and dropped
  // or lost objects had their note before the read.
  if (!options.deleted && !CarvedOnly(kind) && printer.Printed() == 0 && !damage.Any())
    Say(name, "no live rows: its tree holds no cell (deleted rows: --deleted)");
  // Uses the column list left by the read just done, and passes over entries that are null.
  for (const auto& column : parser.columns())
    if (column && column->generated == Generated::kVirtual)
      Say(name, Narrow(column->name) + " is a VIRTUAL generated column, which SQLite computes when read and no record "
                                       "stores: shown as NULL (an SQLite export computes it)");
  if (const std::u16string waiting = parser.Current().RowsWaitingNote(name); !waiting.empty()) Say(name, Narrow(waiting));
  return kExitOk;
}

// The progress line of an export on a terminal: a bar of the pages read in the current file
// and the object being exported, redrawn at most ten times a second.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  void StartFile(int64_t pageCount) {
    // At least 1, because Draw divides by it.
    pageCount_ = pageCount > 0 ? pageCount : 1;
    pagesRead_ = 0;
  }
  void StartObject(int kind, const std::u16string& name) {
    object_ = std::string(KindName(kind)) + " " + Narrow(name);
    rows_ = 0;
    // Drawn at once, past the time limit, so that a short object is seen too.
    Draw(true);
  }
  // A page was read; `rows` of the object have been written so far.
  void PageRead(int64_t rows) {
    ++pagesRead_;
    rows_ = rows;
    Draw(false);
  }
  void Clear() {
    // Writes nothing unless a bar is on the screen, so it can be called freely before any other
    // output.
    if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  static const char* KindName(int kind) {
    switch (kind) {
      case kObjectTable: return "table";
      case kObjectView: return "view";
      case kObjectIndex: return "index";
      default: return "trigger";
    }
  }
  void Draw(bool now) {
    if (!shown_) return;
    const auto time = std::chrono::steady_clock::now();
    // Page reads come far faster than a terminal can usefully show, so redraws less than 100 ms
    // apart are dropped.
    if (!now && time - last_ < std::chrono::milliseconds(100)) return;
    last_ = time;
    // Capped at 100 because the observer counts reads and a page may be read more than once. With
    // 150 reads of 200 pages it is 75 percent, and 75 * 30 / 100 gives 22 filled places of 30.
    const int percent = static_cast<int>(std::min<int64_t>(pagesRead_ * 100 / pageCount_, 100));
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r\033[K[%s%s] %3d%%  %s  %lld rows", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(30 - filled), '-').c_str(), percent, object_.c_str(),
                 static_cast<long long>(rows_));
    std::fflush(stderr);
    drawn_ = true;
  }

  bool shown_;
  bool drawn_ = false;
  int64_t pageCount_ = 1, pagesRead_ = 0, rows_ = 0;
  std::string object_;
  std::chrono::steady_clock::time_point last_{};
};

// Splits at commas, trims each item and drops empty ones: "a, b,,c" gives a, b and c. A name that
// itself holds a comma cannot be given this way.
std::vector<std::u16string> CommaList(const std::string& text) {
  std::vector<std::u16string> out;
  size_t start = 0;
  for (size_t comma;; start = comma + 1) {
    comma = text.find(',', start);
    const std::u16string item = Trim(Wide(text.substr(start, comma - start).c_str()));
    if (!item.empty()) out.push_back(item);
    // Leaves before the loop's step, which would otherwise add 1 to npos and start again from 0.
    if (comma == std::string::npos) break;
  }
  return out;
}

// --wal PATH, --no-wal, --no-journal at args[i] (PATH taken with it); `problem` says what is wrong.
bool SidecarOption(const std::vector<std::string>& args, size_t& i, std::string& problem) {
  // Returns true when the argument was one of these options, even if its value is missing, so the
  // caller has to look at `problem` as well. For --wal it moves `i` onto the value, which the
  // caller's loop then steps past.
  const std::string& arg = args[i];
  // Turns off the journal too, so the main file is read entirely by itself.
  if (arg == "--no-wal") g_sidecars.readWal = g_sidecars.readJournal = false;
  else if (arg == "--no-journal") g_sidecars.readJournal = false;
  else if (arg == "--wal" && i + 1 < args.size()) g_sidecars.walPath = PathArgument(args[++i]);
  else if (arg == "--wal") problem = "missing value of --wal";
  else return false;
  return true;
}

// Why `folder` cannot take a job folder ("No such file or directory", "Not a directory",
// "Permission denied", too long for the program), or empty when it can.
std::string OutputFolderProblem(const std::u16string& folder) {
  // Cleared first, so that a value left by an earlier call is not taken for the reason of this
  // one.
  errno = 0;
  if (!IsFolder(folder)) return std::strerror(errno != 0 ? errno : ENOTDIR);  // no errno: it is there, not a folder
  if (folder.size() > kMaxOutputFolderLength)
    return "longer than " + std::to_string(kMaxOutputFolderLength) + " characters, too long to save data";
  // Relies on errno as the failed check left it, so no other call may come between the two.
  if (!IsFolderWritable(folder)) return std::strerror(errno);
  return {};
}

// The summary over every file of an export, "Recovery summary STAMP.json" and ".pdf" in `out`
// (never over a file that is there). Says what could not be written; true when both were.
bool WriteSummary(QuillonSQLiteParser& parser, const std::u16string& out, const ExportJobResult& result,
                  const std::vector<UnreadableInput>& unreadable, bool quiet) {
  // Writes the JSON first and the PDF after it. If the JSON fails the PDF is not tried, and a PDF
  // failure leaves the JSON in place.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::u16string stem = out + u"/Recovery summary " + JobFolderStamp(local);
  std::u16string path = stem;
  // Both names must be free, so the pair keeps one stem. If the plain stem is taken it tries "_1",
  // "_2" and so on, up to "_999".
  for (int n = 1; (PathExists(path + u".json") || PathExists(path + u".pdf")) && n < 1000; ++n)
    path = stem + u"_" + ToDecimal(n);
  const std::u16string json = path + u".json", pdf = path + u".pdf";
  bool written = false;
  const std::string text = SummaryJson(result, unreadable);
  // The "x" mode makes fopen fail if the file exists, which closes the gap between the test above
  // and this call.
  if (std::FILE* file = std::fopen(Narrow(json).c_str(), "wbx")) {
    written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that it runs even after a short write. Its result
    // counts because buffered data may fail to reach the disk only then.
    written = std::fclose(file) == 0 && written;
  }
  if (!written) {
    Say(json, "the summary of the files could not be written");
    return false;
  }
  if (!quiet) std::fprintf(stderr, "summary: %s\n", Narrow(json).c_str());
  if (PathExists(pdf) || !parser.WritePdfReport(pdf, SummaryMarkup(result, unreadable))) {
    Say(pdf, "the PDF summary of the files could not be written");
    return false;
  }
  if (!quiet) std::fprintf(stderr, "summary: %s\n", Narrow(pdf).c_str());
  return true;
}

// Works in stages: read the options, check them and the output folder, load every file to learn
// its objects, then run one job over them all. Everything that can be refused is refused before
// RunExportJob, so a mistake in the arguments leaves no job folder behind.
int Export(Messages& messages, const std::vector<std::string>& args) {
  std::vector<std::u16string> files;
  // The defaults pass through the same checks below as values given by the user.
  std::string format = "sqlite", records = "active,deleted,media", pages = "10", pause, objects;
  std::u16string out;
  bool outGiven = false, objectsGiven = false, pauseGiven = false, quiet = false, report = true, times = false, recursive = false;
  bool optionsEnded = false;
  std::string usageProblem;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded) {
      files.push_back(PathArgument(arg));
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (IsHelp(arg)) return Help();
    const bool takesValue = arg == "--format" || arg == "--out" || arg == "--records" || arg == "--pages" ||
                            arg == "--pdf-pause" || arg == "--objects";
    // Tested once for all options with a value, so the branches below can take the next argument
    // without looking.
    if (takesValue && i + 1 >= args.size()) return Usage("missing value of " + arg);
    if (arg == "--format") format = args[++i];
    else if (arg == "--out") out = PathArgument(args[++i]), outGiven = true;
    else if (arg == "--records") records = args[++i];
    else if (arg == "--pages") pages = args[++i];
    else if (arg == "--pdf-pause") pause = args[++i], pauseGiven = true;
    else if (arg == "--objects") objects = args[++i], objectsGiven = true;
    else if (arg == "--quiet") quiet = true;
    else if (arg == "--no-report") report = false;
    else if (arg == "--times") times = true;
    else if (arg == "--recursive") recursive = true;
    else if (SidecarOption(args, i, usageProblem)) {
      // The option was recognized but its value may be missing. This branch stands before the test
      // for unknown options, which would otherwise reject --wal and the others.
      if (!usageProblem.empty()) return Usage(usageProblem);
    } else if (arg.rfind("--", 0) == 0) return Usage("unknown option " + arg);
    else files.push_back(PathArgument(arg));
  }
  if (files.empty()) return Usage("export needs at least one FILE");

  QuillonSQLiteParser parser;
  ExportOptions options;
  options.report = report;
  options.times = times;
  // -1 marks an unknown format and is turned into a usage error on the next line.
  options.type = format == "sqlite" ? kExportSQLite : format == "csv" ? kExportCSV : format == "pdf" ? kExportPDF : -1;
  if (options.type < 0) return Usage("unknown format " + format);
  // Naming a kind twice does no harm. A list with no items sets nothing and is caught further
  // down.
  for (const auto& kind : CommaList(records)) {
    if (kind == u"active") options.activeRecords = true;
    else if (kind == u"deleted") options.deletedRecords = true;
    else if (kind == u"media") options.mediaFiles = true;
    else return Usage("unknown record kind " + Narrow(kind));
  }
  // Only these four texts pass, so the stoi below cannot throw.
  if (pages != "10" && pages != "20" && pages != "50" && pages != "100") return Usage("--pages takes 10, 20, 50 or 100");
  options.pagesPerPdf = std::stoi(pages);
  if (pauseGiven) {
    // Digits only and at most seven of them, so stoi neither throws nor overflows: the largest
    // value is 9999999.
    if (pause.empty() || pause.size() > 7 || pause.find_first_not_of("0123456789") != std::string::npos)
      return Usage("--pdf-pause takes milliseconds, 0 to 9999999");
    options.pdfPauseMilliseconds = std::stoi(pause);
  }
  if (!outGiven) {
    char cwd[4096];
    // Falls back to "." when the current folder's path cannot be had, for example because it is
    // longer than the buffer.
    out = getcwd(cwd, sizeof cwd) ? PathArgument(cwd) : u".";
  }

  // The checks of the Export dialog, in its order; a folder that cannot take the job is named
  // with the reason.
  if (!options.activeRecords && !options.deletedRecords && !options.mediaFiles) {
    ShowNotice(u"Please select atleast one record type");
    return kExitUsage;
  }
  if (out.empty()) return Usage("--out needs a folder");
  if (const std::string problem = OutputFolderProblem(out); !problem.empty()) {
    Say(out, problem);
    return kExitUsage;
  }

  // Folders give the SQLite files in them; a run over several files gets a summary beside the
  // job folders.
  const bool folderGiven = std::any_of(files.begin(), files.end(), [](const auto& f) { return IsFolder(f); });
  files = ExpandInputs(files, recursive);
  if (files.empty()) return kExitUnreadable;
  std::vector<UnreadableInput> unreadable;

  std::vector<ExportSelection> selection;
  const std::vector<std::u16string> wanted = objectsGiven ? CommaList(objects) : std::vector<std::u16string>();
  // Marks names across all files: an object needs to be in only one of them to count as found.
  std::vector<bool> found(wanted.size(), false);
  FileLoop loop;
  // One parser holds all the files, because the export job below works on them together.
  loop.shared = &parser;
  loop.progress = !quiet;
  // Called right after the failed load, while lastReason still belongs to this path.
  loop.unreadable = [&](const std::u16string& path) { unreadable.push_back({path, messages.lastReason}); };
  int status = ForEachFile(ContextOf(messages), files, [&](QuillonSQLiteParser&, const std::u16string& path) {
    // Lists what to take from this file. Without --objects that is everything in it; a file with
    // none of the wanted names still gets a selection, with empty lists.
    ExportSelection chosen{path, {}, {}, {}, {}};
    for (const auto& [kind, name] : ListObjects(parser).items) {
      if (objectsGiven) {
        size_t k = 0;
        while (k < wanted.size() && wanted[k] != name) ++k;
        if (k == wanted.size()) continue;
        found[k] = true;
      }
      // Virtual tables go with the tables although `show` cannot decode their rows. What is
      // neither table, view nor index is a trigger.
      StringList& list = HasRows(kind) || std::strcmp(kind, "virtual") == 0 ? chosen.tables
                         : std::strcmp(kind, "view") == 0  ? chosen.views
                         : std::strcmp(kind, "index") == 0 ? chosen.indexes
                                                           : chosen.triggers;
      list.push_back(name);
    }
    selection.push_back(std::move(chosen));
    return kExitOk;
  }, loop);
  // A wanted name found in no file ends the run here, before any output is made, so a mistyped
  // name is not passed over in silence.
  for (size_t k = 0; k < wanted.size(); ++k)
    if (!found[k]) {
      Say({}, "no object named " + Narrow(wanted[k]) + " in the files given");
      return kExitUnreadable;
    }

  ProgressLine progress(!quiet && isatty(STDERR_FILENO));
  // Set after the loading loop, so the bar counts the pages of the export and not those read to
  // list the objects.
  parser.pageObserver = [&](int64_t, int, int) {
    progress.PageRead(parser.Export().liveRowsExported + parser.Export().deletedRowsExported);
  };
  ExportObserver observer;
  // Called for each job folder: the bar is wiped, the path printed and flushed at once for a
  // program reading the pipe, and the page count started afresh for the file.
  observer.folderMade = [&](const std::u16string& folder) {
    progress.Clear();
    std::printf("%s\n", Shown(folder).c_str());
    std::fflush(stdout);
    progress.StartFile(parser.File().pageCount);
  };
  observer.objectStarted = [&](int kind, const std::u16string& name) { progress.StartObject(kind, name); };
  parser.progressCallback = Progress;
  const ExportJobResult result = RunExportJob(parser, options, out, selection, {}, observer);
  progress.Clear();

  // Given even with --quiet, since missing rows matter to whoever uses the output.
  for (const auto& database : result.databases)
    for (const auto& table : database.tables) WarnOfDamage(table.name, table.damage);
  if (!quiet) {
    for (const auto& database : result.databases) {
      std::fprintf(stderr, "%s -> %s\n", Shown(database.path).c_str(), Shown(database.folder).c_str());
      for (const auto& table : database.tables)
        std::fprintf(stderr, "  %s: %lld live rows, %lld deleted rows\n", Narrow(table.name).c_str(),
                     static_cast<long long>(table.liveRows), static_cast<long long>(table.deletedRows));
    }
  }
  // True without writing anything when no summary is due: --no-report was given, or there was one
  // file and no folder. Otherwise it is written here, ahead of the checks below, so a stopped or
  // failed run has one as well.
  const bool summarized =
      !report || (files.size() <= 1 && !folderGiven) || WriteSummary(parser, out, result, unreadable, quiet);
  // The results are tested from the gravest on: an error of the job, then a stop by the user, then
  // a failure the job has recorded.
  if (!result.error.empty()) {
    Say({}, Narrow(result.error));
    return kExitUnreadable;
  }
  if (result.stopped) {
    Say({}, "stopped; the rows written so far are kept");
    return kExitInterrupted;
  }
  if (result.failed) return kExitUnreadable;
  // An output database without a single table or statement in it is no recovery.
  if (options.type == kExportSQLite)
    for (const auto& database : result.databases)
      if (database.outputObjects == 0) {
        Say({}, Narrow(database.folder) + ": nothing was written to the output database");
        // Sets the status and goes on, so each empty output database is named and not just the
        // first.
        status = kExitUnreadable;
      }
  if (result.databases.empty()) {
    Say({}, "nothing was exported: no file could be read or held an object to export");
    return kExitUnreadable;
  }
  // `status` carries failures from the loading loop, so a run that exported some files but could
  // not read others does not end with 0.
  return summarized ? status : kExitUnreadable;
}

// page FILE N, search FILE... TEXT, timeline FILE...: the examiner's commands.
int Workbench(Messages& messages, const std::vector<std::string>& args) {
  // Gathers positional arguments and options in one pass, then splits the positional ones by
  // command. An option that does not belong to the command is refused as unknown.
  const std::string& command = args[0];
  std::vector<std::string> positional;
  std::string format = "tsv", problem;
  bool deleted = false, recursive = false, optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as positional, and so does everything after "--", which allows names and
    // search texts that begin with a dash.
    if (optionsEnded || arg.rfind("-", 0) != 0 || arg == "-") positional.push_back(arg);
    else if (SidecarOption(args, i, problem)) {
      if (!problem.empty()) return Usage(problem);
    } else if (arg == "--") optionsEnded = true;
    else if (IsHelp(arg)) return Help();
    else if (arg == "--deleted" && command == "search") deleted = true;
    else if (arg == "--recursive" && command != "page") recursive = true;
    else if (arg == "--format" && i + 1 < args.size()) format = args[++i];
    else if (arg == "--format") return Usage("missing value of --format");
    else return Usage("unknown option " + arg);
  }
  RowFormat rowFormat;
  // CSV is taken for the timeline alone, while tab-separated and JSON output work for all three
  // commands.
  if (format == "tsv" && command != "page") rowFormat = RowFormat::kTsv;
  else if (format == "csv" && command == "timeline") rowFormat = RowFormat::kCsv;
  else if (format == "json") rowFormat = RowFormat::kJson;
  else if (format == "tsv") rowFormat = RowFormat::kTsv;
  else return Usage("unknown format " + format + " for " + command);
  const WorkbenchContext context = ContextOf(messages);
  if (command == "page") {
    // Digits only and at most ten, so stoll cannot throw. Whether the page exists is checked in
    // PageCommand, once the file is loaded.
    if (positional.size() != 2 || positional[1].empty() ||
        positional[1].find_first_not_of("0123456789") != std::string::npos || positional[1].size() > 10)
      return Usage("page takes FILE and a page number");
    return PageCommand(context, Wide(positional[0].c_str()), std::stoll(positional[1]), rowFormat == RowFormat::kJson);
  }
  // The last argument of search is the text, so "a.db b.db word" gives two files. The inner test
  // keeps the unsigned size from wrapping below 0 when there are no arguments.
  const size_t fileCount = command == "search" ? positional.size() - (positional.empty() ? 0 : 1) : positional.size();
  if (fileCount == 0) return Usage(command + (command == "search" ? " takes FILE... and TEXT" : " takes FILE..."));
  std::vector<std::u16string> given;
  for (size_t i = 0; i < fileCount; ++i) given.push_back(Wide(positional[i].c_str()));
  const std::vector<std::u16string> files = ExpandInputs(given, recursive);
  // ExpandInputs has already reported any folder it could not read.
  if (files.empty()) return kExitUnreadable;
  if (command == "search") {
    if (positional.back().empty()) return Usage("search needs a TEXT that is not empty");
    return SearchCommand(context, files, positional.back(), deleted, rowFormat);
  }
  return TimelineCommand(context, files, rowFormat);
}

}  // namespace
}  // namespace lithorex::cli

// Sets up the interrupt handler and the message receiver, then picks the command. The handler
// comes first, so Ctrl+C is caught from the start, and `messages` is declared here so that it
// outlives every parser used below.
int main(int argc, char** argv) {
  using namespace lithorex;
  using namespace lithorex::cli;
  std::signal(SIGINT, OnInterrupt);
  Messages messages;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("missing command");
  const std::string command = args[0];
  if (IsHelp(command)) return Help();
  if (command == "--version") {
    std::printf("lithorex-cli %s\n", LITHOREX_VERSION);
    return kExitOk;
  }
  if (command == "export") return Export(messages, args);
  // The lambda captures nothing, so it converts to the plain function pointer that Carve takes.
  if (command == "carve") return Carve(args, [] { return g_stop != 0; });
  if (command == "page" || command == "search" || command == "timeline") return Workbench(messages, args);
  std::vector<std::string> positional;
  ShowOptions options;
  std::string format = "tsv";
  bool optionsEnded = false, recursive = false;
  std::string problem;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The same rule as for the other commands: a lone "-" and all that follows "--" are
    // positional.
    if (optionsEnded || arg.rfind("-", 0) != 0 || arg == "-") positional.push_back(arg);
    else if (SidecarOption(args, i, problem)) {
      if (!problem.empty()) return Usage(problem);
    }
    else if (arg == "--") optionsEnded = true;
    else if (IsHelp(arg)) return Help();
    else if (arg == "--properties") options.properties = true;
    else if (arg == "--deleted") options.deleted = true;
    else if (arg == "--provenance") options.provenance = true;
    else if (arg == "--times") options.times = true;
    else if (arg == "--recursive") recursive = true;
    else if (arg == "--format" && i + 1 < args.size()) format = args[++i];
    else if (arg == "--format") return Usage("missing value of --format");
    else return Usage("unknown option " + arg);
  }
  if (format == "tsv") options.format = RowFormat::kTsv;
  else if (format == "csv") options.format = RowFormat::kCsv;
  else if (format == "json") options.format = RowFormat::kJson;
  else return Usage("unknown format " + format);
  const bool show = command == "show";
  // Show needs a file and a name, the other two only a file. With fewer arguments control falls
  // through to the usage errors at the end.
  if ((command == "info" || command == "list" || show) && positional.size() >= (show ? 2u : 1u)) {
    // Several files, or folders: each file in turn, the unreadable ones said and passed over; the
    // lines of list and show then name their file.
    std::vector<std::u16string> given;
    // For show the last argument is the object's name and is left out: of three arguments, two are
    // files.
    for (size_t i = 0; i + (show ? 1 : 0) < positional.size(); ++i) given.push_back(PathArgument(positional[i]));
    const bool several = given.size() > 1 || lithorex::IsFolder(given[0]);
    // One plain file is taken as given; only several arguments or a folder go through the search
    // for database files.
    const std::vector<std::u16string> files = several ? ExpandInputs(given, recursive) : given;
    if (files.empty()) return kExitUnreadable;
    int64_t pagesWalked = 0;
    std::string lastHeader;
    bool first = true;
    FileLoop loop;
    if (command == "info")
      loop.prepare = [&](lithorex::QuillonSQLiteParser& parser) {
        // Back to 0 before each load, so that the count printed by Info belongs to one file. Info
        // removes the observer before it reads the tables.
        pagesWalked = 0;
        parser.pageObserver = [&](int64_t, int, int) { ++pagesWalked; };
      };
    return ForEachFile(ContextOf(messages), files, [&](lithorex::QuillonSQLiteParser& parser, const std::u16string& path) {
      // A blank line separates the reports of successive files, with none before the first.
      if (command == "info" && !first) std::printf("\n");
      first = false;
      std::fflush(stdout);
      if (command == "info") return Info(parser, pagesWalked);
      if (command == "list") return List(parser, path, options.format, several);
      // The header pointer is passed only over several files, and tells Show to name the file in
      // its output. `lastHeader` lives outside the loop so that a repeated header can be
      // recognized from one file to the next.
      return Show(parser, path, Wide(positional.back().c_str()), options, several ? &lastHeader : nullptr);
    }, loop);
  }
  // An unknown command is named as such, before its arguments are blamed.
  if (command != "info" && command != "list" && command != "show") return Usage("unknown command " + command);
  return Usage("wrong arguments for " + command);
}
