// The recovery report's facts, its two texts (JSON and Folioscribe's markup) and their files.
#include "export/Report.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "catalog/LoadedDatabase.h"
#include "export/ExportJob.h"
#include "export/OutputFile.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

// A file that SQLite keeps beside a database: suffix is appended to the database's whole name, so
// "a.db" is paired with "a.db-wal". role is the text that the evidence list carries for it, and
// HistoryOf later recognises the file by that text.
struct Sidecar {
  const char16_t* suffix;
  const char16_t* role;
};
// The positions matter: DigestEvidence and HistoryOf take index 0 for the write-ahead log and
// index 1 for the rollback journal. Reordering the entries would swap the two in the report.
constexpr Sidecar kSidecars[] = {{u"-wal", u"write-ahead log"}, {u"-journal", u"rollback journal"}};

// Anything other than CSV or PDF is reported as "sqlite", so a new export format needs a case of
// its own here.
const char* FormatName(int32_t format) {
  return format == kExportCSV ? "csv" : format == kExportPDF ? "pdf" : "sqlite";
}

const char* EncodingName(int32_t encoding) {
  switch (encoding) {
    case format::kEncodingUtf8: return "UTF-8";
    case format::kEncodingUtf16le: return "UTF-16le";
    case format::kEncodingUtf16be: return "UTF-16be";
    // The value comes from the examined file, so it may be none of the three encodings SQLite
    // defines.
    default: return "unknown";
  }
}

// The trigger is the fallback rather than a tested case. The callers pass the kinds Statements
// yields, which are views, triggers and indexes; a further kind added there would be printed as
// "trigger" until it gets a case here.
const char* KindName(int kind) {
  switch (kind) {
    case kObjectTable: return "table";
    case kObjectView: return "view";
    case kObjectIndex: return "index";
    default: return "trigger";
  }
}

// Local time with its offset from UTC and the zone's name: "2024-05-01 14:03:07 +0200 CEST".
std::string LocalTime(std::time_t seconds, int64_t nanoseconds = -1) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32], zone[48];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z %Z", &local);
  char fraction[24] = "";
  // A negative count, the default, leaves the fraction out. Otherwise it is padded to nine digits,
  // so 5 becomes ".000000005" and not ".5". The buffer has room for the point, the 19 digits of
  // the largest long long and the terminator.
  if (nanoseconds >= 0) std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
  return std::string(date) + fraction + " " + zone;
}

// Joins the names of the chosen kinds with commas in a fixed order: active and media without
// deleted give "active,media", and no choice at all gives an empty string.
std::string RecordKinds(const RunFacts& run) {
  std::string kinds;
  for (const auto& [chosen, name] : {std::pair{run.activeRecords, "active"}, std::pair{run.deletedRecords, "deleted"},
                                     std::pair{run.mediaFiles, "media"}})
    if (chosen) kinds += (kinds.empty() ? "" : ",") + std::string(name);
  return kinds;
}

// The objects chosen, in the order they were exported: tables, views, triggers, indexes.
StringList ChosenObjects(const ExportSelection* selection) {
  StringList names;
  // A report may come without a selection; its list of objects is then empty, in the JSON as in
  // the markup.
  if (!selection) return names;
  for (const StringList* list : {&selection->tables, &selection->views, &selection->triggers, &selection->indexes})
    names.insert(names.end(), list->begin(), list->end());
  return names;
}

// Failure is tested first, so a run that was both stopped and failed is reported as "failed".
// OutcomeOf keeps the same order for the summary.
std::string Outcome(const RunFacts& run) { return run.failed ? "failed" : run.stopped ? "stopped" : "completed"; }

// The counts are indexed by the enumerator's own value. ReportJson walks the same array from 0 to
// kRowOriginCount, so the enumerators have to stay within that range.
int64_t ByOrigin(const ExportedTable& table, RowOrigin origin) { return table.rowsByOrigin[static_cast<size_t>(origin)]; }

// What a table whose schema row's name field is not its statement's name is known by.
std::u16string NameFieldNote(const std::u16string& nameField) {
  return u"its schema row's name field says \"" + nameField + u"\"; the table is named as its statement names it";
}

// "rows may be missing" where reading the table met damage.
std::u16string DamageNote(const DamageCounters& damage) {
  // An empty result means no damage was counted. The JSON then carries an empty "note", while the
  // markup callers test Any() themselves and write no line.
  return damage.Any() ? damage.Summary() + u": rows may be missing" : std::u16string();
}

// The views, indexes and triggers the job exported, with their kinds.
std::vector<std::pair<int, std::u16string>> Statements(const ExportSelection& selection) {
  std::vector<std::pair<int, std::u16string>> out;
  // The order is that of ChosenObjects without its tables, so the object rows follow the same
  // sequence as the list under the run. The pairs hold pointers, which spares copying the three
  // name lists.
  for (const auto& [kind, names] : {std::pair{kObjectView, &selection.views}, std::pair{kObjectTrigger, &selection.triggers},
                                    std::pair{kObjectIndex, &selection.indexes}})
    for (const auto& name : *names) out.push_back({kind, name});
  return out;
}

// The deleted entries the job wrote of an index (0 when none).
int64_t IndexEntriesOf(const ExportedDatabase& database, const std::u16string& index) {
  // Matches by exact name and stops at the first hit. An index without an entry in the list is
  // reported with 0, just like one that had nothing deleted.
  for (const auto& [name, entries] : database.indexEntries)
    if (name == index) return entries;
  return 0;
}

// ---- JSON ----

std::string Json(std::string_view text) { return JsonQuoted(text); }
// This overload is needed for plain C strings. Without it a const char* would turn into bool, a
// built-in conversion that C++ prefers to building a string_view, and FormatName's "csv" would be
// written as true.
std::string Json(const char* text) { return Json(std::string_view(text)); }
std::string Json(const std::u16string& text) { return Json(Utf16ToUtf8(text)); }
// Callers widen other integer types to int64_t first. A uint32_t converts equally well to int64_t
// and to bool, so the call would be ambiguous. The braces in int64_t{x} also refuse a type that
// might not fit, which is why size_t counts go through static_cast instead.
std::string Json(int64_t n) { return std::to_string(n); }
std::string Json(bool b) { return b ? "true" : "false"; }

std::string JsonDigests(const FileDigests& d) {
  return "{\"read\": " + Json(d.read) + ", \"size\": " + Json(d.size) + ", \"modified\": " +
         Json(LocalTime(d.modifiedSeconds, d.modifiedNanoseconds)) + ", \"sha256\": " + Json(d.sha256) +
         ", \"md5\": " + Json(d.md5) + "}";
}

// ---- Markup ----

// A field of a markup line: tabs and line ends would end it.
std::u16string Field(std::u16string text) {
  // The text is taken by value, so the caller's string stays as it was. Each of the three
  // characters becomes one space: "a\tb" turns into "a b" and the length does not change.
  for (char16_t& c : text)
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  return text;
}
std::u16string Field(const std::string& text) { return Field(Utf8ToUtf16(text)); }
std::u16string Field(int64_t n) { return ToDecimal(n); }

// Gathers markup one line at a time. As used below, "~" opens with the title, "##" starts a
// section, "=" gives a caption and its value, "|" heads a table and "+" adds a row to it, "-" is a
// remark and "!" a warning.
struct Markup {
  std::u16string text;
  template <class... Fields>
  void Line(const char16_t* kind, const Fields&... fields) {
    // The kind is copied as it is, and only the fields pass through Field. The comma fold appends
    // them left to right, a tab before each, so Line(u"=", "Size", "5") gives "=", tab, "Size",
    // tab, "5" and a line end. A line without fields is just its kind.
    text += kind;
    ((text += u'\t', text += Field(fields)), ...);
    text += u'\n';
  }
};

}  // namespace

// Copies the settings from the parser so that both texts are built from one set of facts. The
// failed and stopped flags are not set here, yet Outcome reads them, so they have to be filled in
// before the report is written.
RunFacts RunFactsOf(const QuillonSQLiteParser& parser, std::time_t started) {
  RunFacts run;
  run.version = LITHOREX_VERSION;
  run.started = started;
  char buffer[1024];
  passwd entry{}, *found = nullptr;
  // The effective user is named, since that is whose rights the process runs with. getpwuid_r can
  // return 0 and still find no entry, so found is tested as well; the number then stands in, as in
  // "uid 501". The name lies in the local buffer and is copied before the function returns.
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) run.user = found->pw_name;
  else run.user = "uid " + std::to_string(::geteuid());
  run.format = parser.exportType();
  run.activeRecords = parser.exportActiveRecords();
  run.deletedRecords = parser.exportDeletedRecords();
  run.mediaFiles = parser.exportAllMediaFiles();
  run.pagesPerPdf = parser.pagesPerPdf();
  return run;
}

// Takes the "before" digests, so it has to run before the export starts; the "after" half stays
// empty until DigestEvidenceAgain. The database comes first, then the sidecars that exist, then a
// log read from some other place.
std::vector<EvidenceFile> DigestEvidence(const std::u16string& given, const std::u16string& logRead) {
  const auto absolute = [](const std::u16string& name) {
    std::error_code error;
    // Makes the path absolute against the current directory and tidies it by text alone:
    // "/a/b/../c.db" becomes "/a/c.db", without following symbolic links. If the current directory
    // cannot be had, the name is kept as given.
    const std::filesystem::path whole = std::filesystem::absolute(PathBytes(name), error);
    return error ? name : PathFromBytes(whole.lexically_normal().string());
  };
  const std::u16string path = absolute(given);
  std::vector<EvidenceFile> evidence{{u"database", path, DigestFile(path), {}}};
  for (const Sidecar& sidecar : kSidecars) {
    const std::u16string beside = path + sidecar.suffix;
    if (PathExists(beside)) evidence.push_back({sidecar.role, beside, DigestFile(beside), {}});
  }
  // A log given explicitly may be the very one beside the database, which the loop has already
  // covered. Both names are made absolute before they are compared, so "x.db-wal" and "./x.db-wal"
  // count as one file and are not listed twice.
  if (!logRead.empty() && absolute(logRead) != path + kSidecars[0].suffix)
    evidence.push_back({kSidecars[0].role, absolute(logRead), DigestFile(logRead), {}});
  return evidence;
}

void DigestEvidenceAgain(std::vector<EvidenceFile>& evidence) {
  // Reads the same absolute paths as the first time, so a change of working directory in between
  // does not matter. Changed() means something only after this.
  for (EvidenceFile& file : evidence) file.after = DigestFile(file.path);
}

// Page size, page count and encoding come from the opened file and are set first, so they are
// reported even when page 1 cannot be read. Everything after that is taken from the raw header
// bytes of page 1.
HeaderFacts ReadHeaderFacts(DatabaseFile& file) {
  HeaderFacts facts;
  facts.pageSize = file.pageSize;
  facts.pageCount = file.pageCount;
  facts.textEncoding = file.textEncoding;
  std::vector<uint8_t> page;
  if (!file.ReadPage(1, page)) return facts;
  const ByteView header = ByteView(page).Sub(0, format::kDatabaseHeaderSize);
  // A page shorter than the header gives a shorter view. The fields below are still taken from it,
  // and this flag tells the reader that the header was not whole.
  facts.read = header.size() == format::kDatabaseHeaderSize;
  facts.writeVersion = header.U8Or(format::kHeaderWriteVersion);
  facts.readVersion = header.U8Or(format::kHeaderReadVersion);
  facts.changeCounter = header.U32Or(format::kHeaderChangeCounter);
  facts.databaseSize = header.U32Or(format::kHeaderDatabaseSize);
  facts.freelistPages = header.U32Or(format::kHeaderFreelistPageCount);
  facts.schemaCookie = header.U32Or(format::kHeaderSchemaCookie);
  facts.schemaFormat = header.U32Or(format::kHeaderSchemaFormat);
  facts.userVersion = header.U32Or(format::kHeaderUserVersion);
  facts.applicationId = header.U32Or(format::kHeaderApplicationId);
  facts.versionValidFor = header.U32Or(format::kHeaderVersionValidFor);
  facts.sqliteVersion = header.U32Or(format::kHeaderSqliteVersion);
  return facts;
}

HistoryFacts HistoryOf(const LoadedDatabase& database, const std::vector<EvidenceFile>& evidence) {
  HistoryFacts history;
  for (const EvidenceFile& file : evidence) {
    // The flag follows the role and not the location, so a log that was read from another folder
    // counts as present too, because DigestEvidence lists it under the same role.
    history.walBeside = history.walBeside || file.role == kSidecars[0].role;
    history.journalBeside = history.journalBeside || file.role == kSidecars[1].role;
  }
  const SidecarReport& read = database.file.Sidecar();
  history.warnings = read.warnings;
  history.journalRecordsRejected = read.rejectedRecords;
  history.walEarlierGenerationFrames = read.earlierGenerationFrames;
  // Exactly one kind of sidecar is reported as read, so at most one of walApplied, journalApplied
  // and journalHistoryOnly becomes true. A file may lie beside the database and still leave all
  // three false. For both kinds of journal, frames is the number of pages.
  switch (read.kind) {
    case SidecarReport::Kind::kWal:
      history.walApplied = true;
      history.walFrames = read.frames;
      history.walCommittedFrames = read.committedFrames;
      history.checkpointSequence = read.checkpointSequence;
      break;
    case SidecarReport::Kind::kHotJournal:
      history.journalApplied = true;
      history.journalPages = read.frames;
      break;
    case SidecarReport::Kind::kColdJournal:
      history.journalHistoryOnly = true;
      history.journalPages = read.frames;
      break;
    case SidecarReport::Kind::kNone:
      break;
  }
  return history;
}

// Lists and digests the regular files under the folder, subfolders included, with paths relative
// to it: "/out/job/csv/a.csv" under "/out/job" is listed as "csv/a.csv".
std::vector<FolderFile> FolderFiles(const std::u16string& folder) {
  namespace fs = std::filesystem;
  std::vector<FolderFile> files;
  const fs::path root(PathBytes(folder));
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::u16string relative = PathFromBytes(it->path().lexically_relative(root).string());
    // The report cannot hold its own digest, so its two files are left out, even when an earlier
    // run left them in the folder. The relative path is compared, so a file of the same name in a
    // subfolder is still listed.
    if (relative == std::u16string(kReportStem) + u".pdf" || relative == kReportJsonName) continue;
    const FileDigests digests = DigestFile(PathFromBytes(it->path().string()), false);
    files.push_back({relative, digests.size, digests.sha256});
  }
  // Directory iteration has no defined order. Sorting makes the list the same each time for the
  // same files.
  std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.path < b.path; });
  return files;
}

// Builds the JSON text by hand in one pass, with names and values going through the Json
// overloads. report.database must be set; report.selection may be null, and then no views,
// triggers or indexes are listed.
std::string ReportJson(const RecoveryReport& report) {
  const RunFacts& run = report.run;
  std::string out = "{\n  \"program\": {\"name\": \"lithorex\", \"version\": " + Json(run.version) + "},\n";
  out += "  \"run\": {\"started\": " + Json(LocalTime(run.started)) + ", \"user\": " + Json(run.user) +
         ", \"format\": " + Json(FormatName(run.format)) + ", \"records\": " + Json(RecordKinds(run)) +
         ", \"pagesPerPdf\": " + Json(int64_t{run.pagesPerPdf}) + ", \"objects\": [";
  const StringList objects = ChosenObjects(report.selection);
  for (size_t i = 0; i < objects.size(); ++i) out += (i ? ", " : "") + Json(objects[i]);
  out += "], \"outcome\": " + Json(Outcome(run)) + "},\n";
  out += "  \"evidence\": [";
  for (size_t i = 0; i < report.evidence.size(); ++i) {
    const EvidenceFile& e = report.evidence[i];
    // The separator is wrapped in std::string because two C strings cannot be added with +. It
    // comes before each entry but the first, so no comma trails at the end of the array.
    out += std::string(i ? ",\n" : "\n") + "    {\"role\": " + Json(e.role) + ", \"path\": " + Json(e.path) +
           ", \"changed\": " + Json(e.Changed()) + ",\n     \"before\": " + JsonDigests(e.before) +
           ",\n     \"after\": " + JsonDigests(e.after) + "}";
  }
  const HeaderFacts& h = report.header;
  const HistoryFacts& history = report.history;
  // The header's values are written whether or not the header was read whole, so "headerRead" has
  // to be looked at first. "pageCount" is the opened file's count and "databaseSizeInHeader" the
  // header's own, and the two can differ.
  out += "\n  ],\n  \"file\": {\"headerRead\": " + Json(h.read) + ", \"pageSize\": " + Json(h.pageSize) +
         ", \"pageCount\": " + Json(h.pageCount) + ", \"textEncoding\": " + Json(EncodingName(h.textEncoding)) +
         ", \"writeVersion\": " + Json(int64_t{h.writeVersion}) + ", \"readVersion\": " + Json(int64_t{h.readVersion}) +
         ", \"schemaCookie\": " + Json(int64_t{h.schemaCookie}) + ", \"schemaFormat\": " + Json(int64_t{h.schemaFormat}) +
         ", \"freelistPages\": " + Json(int64_t{h.freelistPages}) + ", \"changeCounter\": " + Json(int64_t{h.changeCounter}) +
         ", \"databaseSizeInHeader\": " + Json(int64_t{h.databaseSize}) + ", \"userVersion\": " + Json(int64_t{h.userVersion}) +
         ", \"applicationId\": " + Json(int64_t{h.applicationId}) + ", \"versionValidFor\": " + Json(int64_t{h.versionValidFor}) +
         ", \"sqliteVersion\": " + Json(int64_t{h.sqliteVersion}) + ",\n    \"wal\": {\"present\": " + Json(history.walBeside) +
         ", \"applied\": " + Json(history.walApplied) + ", \"frames\": " + Json(history.walFrames) +
         ", \"committedFrames\": " + Json(history.walCommittedFrames) +
         ", \"earlierGenerationFrames\": " + Json(history.walEarlierGenerationFrames) +
         ", \"checkpointSequence\": " + Json(int64_t{history.checkpointSequence}) + "}, \"journal\": {\"present\": " +
         Json(history.journalBeside) + ", \"applied\": " + Json(history.journalApplied) +
         ", \"historyOnly\": " + Json(history.journalHistoryOnly) + ", \"pages\": " + Json(history.journalPages) +
         ", \"rejectedRecords\": [";
  for (size_t i = 0; i < history.journalRecordsRejected.size(); ++i) {
    const auto& r = history.journalRecordsRejected[i];
    out += std::string(i ? ", " : "") + "{\"record\": " + Json(int64_t{r.record}) + ", \"page\": " + Json(int64_t{r.page}) +
           ", \"why\": " + Json(r.why) + "}";
  }
  out += "]}, \"warnings\": [";
  for (size_t i = 0; i < history.warnings.size(); ++i) out += (i ? ", " : "") + Json(history.warnings[i]);
  out += "]},\n  \"objects\": [";
  int64_t live = 0, deleted = 0, media = 0, deletedEntries = 0;
  // Tables and statements share one JSON array, so this flag runs on through both loops. With no
  // tables, the first view still opens the list without a comma.
  bool first = true;
  for (const ExportedTable& t : report.database->tables) {
    live += t.liveRows, deleted += t.deletedRows, media += t.mediaFiles;
    out += std::string(first ? "\n" : ",\n") + "    {\"kind\": \"table\", \"name\": " + Json(t.name) +
           ", \"liveRows\": " + Json(t.liveRows) + ", \"deletedRows\": " + Json(t.deletedRows) + ", \"rowsByOrigin\": {";
    first = false;
    bool firstOrigin = true;
    // Each origin gets a key, including those with 0 rows, so the set of keys is the same for each
    // table.
    for (size_t o = 0; o < kRowOriginCount; ++o) {
      out += std::string(firstOrigin ? "" : ", ") + Json(std::u16string(OriginName(static_cast<RowOrigin>(o)))) + ": " +
             Json(t.rowsByOrigin[o]);
      firstOrigin = false;
    }
    const DamageCounters& d = t.damage;
    out += "}, \"mediaFiles\": " + Json(t.mediaFiles) + ",\n     \"damage\": {\"pagesUnreadable\": " +
           Json(d.pagesUnreadable) + ", \"cellsSkipped\": " + Json(d.cellsSkipped) + ", \"overflowChainsCut\": " +
           Json(d.overflowChainsCut) + ", \"overflowChainsIntoTrees\": " + Json(d.overflowChainsIntoTrees) +
           ", \"recordsCutShort\": " + Json(d.recordsCutShort) + ", \"cyclesCut\": " +
           Json(d.cyclesCut) + ", \"orphanPagesAdopted\": " + Json(d.orphanPagesAdopted) + ", \"orphanPagesInLostAndFound\": " +
           Json(d.orphanPagesInLostAndFound) + ", \"orphanRowsInLostAndFound\": " + Json(d.orphanRowsInLostAndFound) +
           ", \"rootsWrong\": " + Json(d.rootsWrong) +
           ", \"childrenIntoOtherTrees\": " + Json(d.childrenIntoOtherTrees) + ", \"cellsFoundByScan\": " + Json(d.cellsFoundByScan) +
           ", \"recordsMisaligned\": " + Json(d.recordsMisaligned) + ", \"readsFailed\": " + Json(d.readsFailed) + "}, \"note\": " + Json(DamageNote(d));
    // Present only where the schema row's name field was recorded as differing; readers of the
    // JSON have to treat the key as optional.
    if (!t.nameField.empty()) out += ", \"schemaNameField\": " + Json(t.nameField);
    out += "}";
  }
  if (report.selection) {
    for (const auto& [kind, name] : Statements(*report.selection)) {
      out += std::string(first ? "\n" : ",\n") + "    {\"kind\": " + Json(KindName(kind)) + ", \"name\": " + Json(name);
      if (kind == kObjectIndex) {
        const int64_t entries = IndexEntriesOf(*report.database, name);
        // Deleted index entries have a total of their own and are not added to the deleted rows: 4
        // deleted rows and 6 deleted entries are given as 4 and 6, not as 10.
        deletedEntries += entries;
        out += ", \"deletedEntries\": " + Json(entries);
      }
      out += "}";
      first = false;
    }
  }
  out += "\n  ],\n  \"totals\": {\"liveRows\": " + Json(live) + ", \"deletedRows\": " + Json(deleted) +
         ", \"deletedIndexEntries\": " + Json(deletedEntries) + ", \"mediaFiles\": " + Json(media) + "},\n  \"files\": [";
  for (size_t i = 0; i < report.files.size(); ++i) {
    const FolderFile& f = report.files[i];
    out += std::string(i ? ",\n" : "\n") + "    {\"path\": " + Json(f.path) + ", \"size\": " + Json(f.size) +
           ", \"sha256\": " + Json(f.sha256) + "}";
  }
  return out + "\n  ]\n}\n";
}

// Tells largely the same facts as ReportJson, in lines for a reader rather than a program. A fact
// added to one usually belongs in the other too. It has the same needs: report.database set,
// report.selection possibly null.
std::u16string ReportMarkup(const RecoveryReport& report) {
  const RunFacts& run = report.run;
  Markup m;
  m.Line(u"~", FileNameOf(report.database->path));
  m.Line(u"##", std::string("Evidence"));
  for (const EvidenceFile& e : report.evidence) {
    m.Line(u"=", Utf16ToUtf8(e.role), e.path);
    m.Line(u"=", std::string("Size"), ToDecimal(e.before.size) + u" bytes before, " + ToDecimal(e.after.size) + u" after");
    m.Line(u"=", std::string("Modified"), LocalTime(e.before.modifiedSeconds, e.before.modifiedNanoseconds) + " before, " +
                                                LocalTime(e.after.modifiedSeconds, e.after.modifiedNanoseconds) + " after");
    m.Line(u"=", std::string("SHA-256 before"), e.before.sha256);
    m.Line(u"=", std::string("SHA-256 after"), e.after.sha256);
    m.Line(u"=", std::string("MD5 before"), e.before.md5);
    m.Line(u"=", std::string("MD5 after"), e.after.md5);
    // Tested before Changed(), because digests say nothing about change unless the file was read
    // both times. Each evidence file gets exactly one of these three verdicts.
    if (!e.before.read || !e.after.read) m.Line(u"!", std::string("The file could not be read whole to digest it."));
    else if (e.Changed()) m.Line(u"!", std::string("The file changed while it was exported: the digests before and after differ."));
    else m.Line(u"-", std::string("Unchanged by the export: the digests before and after are the same."));
  }
  m.Line(u"##", std::string("Run"));
  m.Line(u"=", std::string("Program"), "lithorex " + run.version);
  m.Line(u"=", std::string("Started"), LocalTime(run.started));
  m.Line(u"=", std::string("User"), run.user);
  m.Line(u"=", std::string("Format"), std::string(FormatName(run.format)));
  m.Line(u"=", std::string("Records"), RecordKinds(run));
  std::u16string objects;
  for (const auto& name : ChosenObjects(report.selection)) objects += (objects.empty() ? u"" : u", ") + name;
  m.Line(u"=", std::string("Objects"), objects);
  // The setting shapes only PDF output, so other formats leave the line out; the JSON gives the
  // number in each case.
  if (run.format == kExportPDF) m.Line(u"=", std::string("Pages per PDF file"), int64_t{run.pagesPerPdf});
  m.Line(u"=", std::string("Outcome"), Outcome(run));
  const HeaderFacts& h = report.header;
  const HistoryFacts& history = report.history;
  m.Line(u"##", std::string("File"));
  m.Line(u"=", std::string("Page size"), h.pageSize);
  m.Line(u"=", std::string("Page count"), h.pageCount);
  m.Line(u"=", std::string("Text encoding"), std::string(EncodingName(h.textEncoding)));
  // The three lines above come from the opened file and hold without the header. Those below, down
  // to the SQLite version, come from the header, so the warning stands before them.
  if (!h.read) m.Line(u"!", std::string("The header could not be read."));
  m.Line(u"=", std::string("Schema cookie"), int64_t{h.schemaCookie});
  m.Line(u"=", std::string("Schema format"), int64_t{h.schemaFormat});
  m.Line(u"=", std::string("Write / read version"), ToDecimal(h.writeVersion) + u" / " + ToDecimal(h.readVersion));
  m.Line(u"=", std::string("Freelist pages"), int64_t{h.freelistPages});
  m.Line(u"=", std::string("Change counter"), int64_t{h.changeCounter});
  m.Line(u"=", std::string("Pages in header"), int64_t{h.databaseSize});
  m.Line(u"=", std::string("User version"), int64_t{h.userVersion});
  m.Line(u"=", std::string("Application id"), int64_t{h.applicationId});
  m.Line(u"=", std::string("SQLite version"), int64_t{h.sqliteVersion});
  // Presence and use are told apart. A log with 12 frames might read "present, applied (12 frames,
  // 10 committed, 2 of an earlier generation, checkpoint 3)", and one that was not used "present,
  // not applied".
  m.Line(u"=", std::string("Write-ahead log"),
         std::string(history.walBeside ? "present, " : "none, ") +
             (history.walApplied ? "applied (" + std::to_string(history.walFrames) + " frames, " +
                                       std::to_string(history.walCommittedFrames) + " committed, " +
                                       std::to_string(history.walEarlierGenerationFrames) +
                                       " of an earlier generation, checkpoint " +
                                       std::to_string(history.checkpointSequence) + ")"
                                 : std::string("not applied")));
  m.Line(u"=", std::string("Rollback journal"),
         std::string(history.journalBeside ? "present, " : "none, ") +
             (history.journalApplied       ? "applied (" + std::to_string(history.journalPages) + " pages)"
              : history.journalHistoryOnly ? "read for older rows (" + std::to_string(history.journalPages) + " pages)"
                                           : std::string("not applied")));
  for (const auto& r : history.journalRecordsRejected)
    m.Line(u"!", u"Journal record " + ToDecimal(int64_t{r.record}) + u" (page " + ToDecimal(int64_t{r.page}) +
                     u") rejected: " + r.why);
  for (const std::u16string& warning : history.warnings) m.Line(u"!", warning);

  m.Line(u"##", std::string("Objects"));
  m.Line(u"-", std::string("Live: live rows written, Unreached: those of them read from leaves no tree reaches; "
                            "Deleted: deleted rows written; Media: media files written."));
  // Eleven captions do not fit across a page without breaking inside words: where the deleted
  // rows were found is a table of its own.
  m.Line(u"|", std::string("Object"), std::string("Live"), std::string("Unreached"), std::string("Deleted"),
         std::string("Media"));
  int64_t live = 0, deleted = 0, media = 0;
  for (const ExportedTable& t : report.database->tables) {
    // The totals are summed while the rows are written and used in the Summary section further
    // down, so this loop has to come before it.
    live += t.liveRows, deleted += t.deletedRows, media += t.mediaFiles;
    // The Unreached figure is a part of Live, not an addition to it: Live 100 and Unreached 8 mean
    // 100 rows written, 8 of them from orphan pages.
    m.Line(u"+", u"table " + t.name, t.liveRows, ByOrigin(t, RowOrigin::kOrphanPage), t.deletedRows, t.mediaFiles);
  }
  // These objects are exported as statements, so the word takes the place of a row count. An index
  // row also passes an empty Unreached field, which puts its number under Deleted; the other rows
  // end after the word.
  if (report.selection)
    for (const auto& [kind, name] : Statements(*report.selection)) {
      // An index's deleted entries are counted in its Deleted column.
      if (kind == kObjectIndex)
        m.Line(u"+", Utf8ToUtf16(KindName(kind)) + u" " + name, std::string("statement"), std::string(),
               IndexEntriesOf(*report.database, name));
      else
        m.Line(u"+", Utf8ToUtf16(KindName(kind)) + u" " + name, std::string("statement"));
    }
  if (!report.database->tables.empty()) {
    m.Line(u"-", std::string("Where the deleted rows written were found (WAL: older log frames and the file's copies "
                              "of pages the log replaced)."));
    m.Line(u"|", std::string("Object"), std::string("Freeblock"), std::string("Unallocated"), std::string("Freelist"),
           std::string("WAL"), std::string("Journal"), std::string("Uncommitted"));
    // The WAL column adds two origins, as its caption says: 3 rows from older log frames and 2
    // from the file's replaced pages show as 5. The JSON keeps the two apart.
    for (const ExportedTable& t : report.database->tables)
      m.Line(u"+", u"table " + t.name, ByOrigin(t, RowOrigin::kFreeblock), ByOrigin(t, RowOrigin::kUnallocated),
             ByOrigin(t, RowOrigin::kFreelistPage), ByOrigin(t, RowOrigin::kWalFrame) + ByOrigin(t, RowOrigin::kMainFile),
             ByOrigin(t, RowOrigin::kJournalPage), ByOrigin(t, RowOrigin::kUncommitted));
  }
  for (const ExportedTable& t : report.database->tables) {
    // The warnings get a loop of their own, so they stand after both tables and do not break up
    // the rows.
    if (t.damage.Any()) m.Line(u"!", u"Table " + t.name + u": " + DamageNote(t.damage));
    if (!t.nameField.empty()) m.Line(u"!", u"Table " + t.name + u": " + NameFieldNote(t.nameField));
  }

  m.Line(u"##", std::string("Summary"));
  m.Line(u"=", std::string("Live rows written"), live);
  m.Line(u"=", std::string("Deleted rows written"), deleted);
  m.Line(u"=", std::string("Media files written"), media);
  // Counts the files as they were before the report was written, without the report's own two.
  m.Line(u"=", std::string("Files in the job folder"), static_cast<int64_t>(report.files.size()));
  m.Line(u"|", std::string("File"), std::string("Size"), std::string("SHA-256"));
  for (const FolderFile& f : report.files) m.Line(u"+", f.path, f.size, f.sha256);
  return m.text;
}

// Runs when the export has finished, and its order matters. The evidence is digested again before
// either text is built, since both compare before and after. The folder is listed next, so both
// texts show the same files. The JSON is written before the PDF.
void WriteRecoveryReport(QuillonSQLiteParser& parser, RecoveryReport& report) {
  DigestEvidenceAgain(report.evidence);
  report.files = FolderFiles(parser.outputFolder());
  const std::u16string json = parser.outputFolder() + u"/" + kReportJsonName;
  OutputFile file;
  // The steps stop at the first that fails, and closing counts as one of them, so an error that
  // shows only then is not lost. On failure the job is marked failed with the file's error, and no
  // PDF report is made.
  const bool written = file.Create(json) && file.Write(ReportJson(report)) && file.Close();
  if (!written) {
    parser.Export().Fail(json, file.Error());
    return;
  }
  parser.WritePdfReport(parser.outputFolder() + u"/" + kReportStem + u".pdf", ReportMarkup(report));
}

// ---- Summary ----

namespace {

// Sums of rows written, for one database or, through the second TotalsOf, for a whole job.
struct FileTotals {
  int64_t live = 0, deleted = 0;
};
FileTotals TotalsOf(const ExportedDatabase& database) {
  FileTotals totals;
  // The comma joins both additions into one statement, so both belong to the loop although it has
  // no braces.
  for (const ExportedTable& table : database.tables) totals.live += table.liveRows, totals.deleted += table.deletedRows;
  return totals;
}
// Adds up the totals of each database: 10 live and 1 deleted with 5 live and 0 deleted give 15 and
// 1. A job without databases gives zeros.
FileTotals TotalsOf(const ExportJobResult& result) {
  FileTotals totals;
  for (const ExportedDatabase& database : result.databases) {
    const FileTotals file = TotalsOf(database);
    totals.live += file.live, totals.deleted += file.deleted;
  }
  return totals;
}
const char* OutcomeOf(const ExportJobResult& result) {
  return result.failed ? "failed" : result.stopped ? "stopped" : "completed";
}

}  // namespace

// Exported and unreadable inputs share the "files" array and are told apart by "status"; an
// unreadable one has a reason in place of folder, counts and tables.
std::string SummaryJson(const ExportJobResult& result, const std::vector<UnreadableInput>& unreadable) {
  std::string json = "{\n  \"files\": [\n";
  // Carried through both loops, so the comma is right even when nothing was exported and the first
  // entry is an unreadable file.
  bool first = true;
  for (const ExportedDatabase& database : result.databases) {
    // Starts empty for each database, and its emptiness also tells whether a comma is due before
    // the next table.
    std::string tables;
    for (const ExportedTable& table : database.tables)
      tables += std::string(tables.empty() ? "" : ", ") + "{\"name\": " + Json(table.name) +
                ", \"live_rows\": " + Json(table.liveRows) + ", \"deleted_rows\": " + Json(table.deletedRows) +
                ", \"damage\": " + Json(table.damage.Summary()) + "}";
    const FileTotals totals = TotalsOf(database);
    json += std::string(first ? "" : ",\n") + "    {\"path\": " + Json(database.path) +
            ", \"status\": \"exported\", \"folder\": " + Json(database.folder) + ", \"live_rows\": " +
            Json(totals.live) + ", \"deleted_rows\": " + Json(totals.deleted) + ", \"tables\": [" + tables + "]}";
    first = false;
  }
  for (const auto& [file, reason] : unreadable) {
    json += std::string(first ? "" : ",\n") + "    {\"path\": " + Json(file) +
            ", \"status\": \"unreadable\", \"reason\": " + Json(reason) + "}";
    first = false;
  }
  // Covers the exported databases alone, as unreadable inputs have no rows to count. "completed"
  // is true in just the case where OutcomeOf says "completed".
  const FileTotals totals = TotalsOf(result);
  return json + "\n  ],\n  \"files_exported\": " + Json(static_cast<int64_t>(result.databases.size())) +
         ",\n  \"files_unreadable\": " + Json(static_cast<int64_t>(unreadable.size())) +
         ",\n  \"live_rows\": " + Json(totals.live) + ",\n  \"deleted_rows\": " + Json(totals.deleted) +
         ",\n  \"completed\": " + Json(!result.stopped && !result.failed) + "\n}\n";
}

// The same results as a readable text. Sections that would be empty are left out, except that
// having no exported file is said outright with a warning.
std::u16string SummaryMarkup(const ExportJobResult& result, const std::vector<UnreadableInput>& unreadable) {
  Markup m;
  m.Line(u"~", std::to_string(result.databases.size()) + " files exported, " + std::to_string(unreadable.size()) +
                   " could not be read");
  m.Line(u"##", std::string("Files exported"));
  if (result.databases.empty()) m.Line(u"!", std::string("No file was exported."));
  else {
    m.Line(u"|", std::string("File"), std::string("Job folder"), std::string("Live rows"), std::string("Deleted rows"));
    for (const ExportedDatabase& database : result.databases) {
      const FileTotals totals = TotalsOf(database);
      // The input is shown with its full path, the job folder only by its last part.
      m.Line(u"+", database.path, FileNameOf(database.folder), totals.live, totals.deleted);
    }
  }
  if (!unreadable.empty()) {
    m.Line(u"##", std::string("Files that could not be read"));
    m.Line(u"|", std::string("File"), std::string("Reason"));
    for (const auto& [file, reason] : unreadable) m.Line(u"+", file, reason);
  }
  if (!result.databases.empty()) {
    m.Line(u"##", std::string("Tables"));
    m.Line(u"|", std::string("File"), std::string("Table"), std::string("Live rows"), std::string("Deleted rows"));
    for (const ExportedDatabase& database : result.databases)
      for (const ExportedTable& table : database.tables)
        m.Line(u"+", FileNameOf(database.path), table.name, table.liveRows, table.deletedRows);
    // A second pass over the same tables, so that the damage warnings follow the finished table
    // instead of standing between its rows.
    for (const ExportedDatabase& database : result.databases)
      for (const ExportedTable& table : database.tables)
        if (table.damage.Any())
          m.Line(u"!", FileNameOf(database.path) + u", table " + table.name + u": " + DamageNote(table.damage));
  }
  const FileTotals totals = TotalsOf(result);
  m.Line(u"##", std::string("Summary"));
  m.Line(u"=", std::string("Files exported"), static_cast<int64_t>(result.databases.size()));
  m.Line(u"=", std::string("Files not read"), static_cast<int64_t>(unreadable.size()));
  m.Line(u"=", std::string("Live rows written"), totals.live);
  m.Line(u"=", std::string("Deleted rows written"), totals.deleted);
  m.Line(u"=", std::string("Outcome"), std::string(OutcomeOf(result)));
  // The job's own error text follows the outcome, and an empty one adds no line.
  if (!result.error.empty()) m.Line(u"!", result.error);
  return m.text;
}

}  // namespace lithorex
