// The recovery report of a job folder: what file was examined and that the export left it as
// it was (digests before and after), how the export was run, what the file's header says, what
// each object gave (rows by where they were found, media files, damage met), and every file the
// job folder holds with its digest. Written twice with the same facts: "Recovery report.pdf"
// through the PDF components, and report.json.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

class DatabaseFile;
struct LoadedDatabase;
struct ExportedDatabase;
struct ExportJobResult;
struct ExportSelection;
class QuillonSQLiteParser;

inline constexpr char16_t kReportStem[] = u"Recovery report";  // and ".pdf"
inline constexpr char16_t kReportJsonName[] = u"report.json";

// One file of the evidence, digested before the export read it and again after.
struct EvidenceFile {
  std::u16string role;  // "database", "write-ahead log", "rollback journal"
  std::u16string path;
  FileDigests before, after;
  bool Changed() const { return !before.SameAs(after); }
};

// The input file and those of its sidecars that are there, digested now.
// `logRead`: a log the reading took from elsewhere than beside the file (empty for none).
std::vector<EvidenceFile> DigestEvidence(const std::u16string& path, const std::u16string& logRead = {});
// The second digests, after the export.
void DigestEvidenceAgain(std::vector<EvidenceFile>& evidence);

// What the 100-byte header says.
struct HeaderFacts {
  bool read = false;  // page 1 could be read
  int64_t pageSize = 0, pageCount = 0;
  int32_t textEncoding = 0;
  uint32_t writeVersion = 0, readVersion = 0, changeCounter = 0, databaseSize = 0, freelistPages = 0;
  uint32_t schemaCookie = 0, schemaFormat = 0, userVersion = 0, applicationId = 0;
  uint32_t versionValidFor = 0, sqliteVersion = 0;
};
HeaderFacts ReadHeaderFacts(DatabaseFile& file);

// The file's history: the sidecars beside it and what of them the reading applied.
struct HistoryFacts {
  bool walBeside = false, journalBeside = false;
  // The log's committed frames make the view; a hot journal's pages stand in for the file's; a
  // journal that is not hot is read for older rows only.
  bool walApplied = false, journalApplied = false, journalHistoryOnly = false;
  int64_t walFrames = 0, walCommittedFrames = 0, journalPages = 0;
  // Log frames of an earlier generation (counted apart from an uncommitted or torn tail).
  int64_t walEarlierGenerationFrames = 0;
  uint32_t checkpointSequence = 0;
  std::vector<SidecarReport::RejectedRecord> journalRecordsRejected;
  // How the log or journal was read where it was damaged or from another moment than the file.
  std::vector<std::u16string> warnings;
};
// Filled from the loaded file: the one place that learns what its reading took from a log
// or journal.
HistoryFacts HistoryOf(const LoadedDatabase& database, const std::vector<EvidenceFile>& evidence);

struct RunFacts {
  std::string version;
  std::time_t started = 0;
  std::string user;
  int32_t format = 0;
  bool activeRecords = false, deletedRecords = false, mediaFiles = false;
  int32_t pagesPerPdf = 0;
  bool stopped = false, failed = false;
};

// The export's options as the parser holds them, the program's version and the user.
RunFacts RunFactsOf(const QuillonSQLiteParser& parser, std::time_t started);

// A file of the job folder, by its path inside the folder.
struct FolderFile {
  std::u16string path;
  int64_t size = 0;
  std::string sha256;
};

struct RecoveryReport {
  RunFacts run;
  std::vector<EvidenceFile> evidence;
  HeaderFacts header;
  HistoryFacts history;
  const ExportedDatabase* database = nullptr;
  const ExportSelection* selection = nullptr;
  std::vector<FolderFile> files;
};

// The files of `folder` and below, sorted by path, the report's own two left out.
std::vector<FolderFile> FolderFiles(const std::u16string& folder);

std::string ReportJson(const RecoveryReport& report);
// The report as Folioscribe's report markup.
std::u16string ReportMarkup(const RecoveryReport& report);

// Digests the evidence again, lists the job folder and writes both files into it. A failed
// write ends the job like any other.
void WriteRecoveryReport(QuillonSQLiteParser& parser, RecoveryReport& report);

// ---- The summary of an export over several files ----

// A file the export could not read, and why.
struct UnreadableInput {
  std::u16string path;
  std::string reason;
};

// Per file its job folder and rows (per table too, with the damage met), or why it could not be
// read, and the totals; the same facts as JSON and as the report markup.
std::string SummaryJson(const ExportJobResult& result, const std::vector<UnreadableInput>& unreadable);
std::u16string SummaryMarkup(const ExportJobResult& result, const std::vector<UnreadableInput>& unreadable);

}  // namespace lithorex
