// The recovery report: digests against known values and the system's tools, the report's facts
// (read back from report.json with Python) against the files the export wrote, and its PDF
// against its JSON.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "Fixtures.h"
#include "PdfCheck.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Digest.h"
#include "platform/DynamicLibrary.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::W;

// Hashes the text in one Update call, so these helpers never split a message between calls;
// reading in pieces is left to the DigestFile cases below.
std::string Sha256Of(const std::string& text) {
  Sha256 sha;
  sha.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return sha.HexDigest();
}
std::string Md5Of(const std::string& text) {
  Md5 md5;
  md5.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return md5.HexDigest();
}
// The first field of a checksum tool's output for `path`.
std::string Tool(const std::string& tool, const std::string& path) {
  // The quotes keep a path with spaces, such as one under "Media Files", a single argument.
  const std::string out = test::Output(tool + " '" + path + "'");
  // The digest comes before the first space of the output. With no space in it, find gives npos
  // and the whole output is returned.
  return out.substr(0, out.find(' '));
}

TEST(DigestTest, KnownValuesAndWholeFilesMatchTheSystemTools) {
  struct Case {
    std::string input, sha256, md5;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
      // 56 bytes: the length no longer fits the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // The million letters are exactly 15625 blocks of 64 bytes, so there the padding and the length
  // take up a block of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Of(c.input), c.sha256) << c.input.size();
    EXPECT_EQ(Md5Of(c.input), c.md5) << c.input.size();
  }
  // Every length around a block (and the read buffer's size) against the tools.
  TempDir dir;
  // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
  std::mt19937 random(7);
  // Padding needs one marker byte and eight length bytes: 55 + 1 + 8 = 64 just fits one block,
  // while 63 pushes the length into a second. 64 leaves an empty tail, 65 a tail of one byte, and
  // 119 is 64 + 55, the tight fit again after a full block.
  for (const size_t size : {size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{119}, size_t{(1 << 20) + 77}}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string path = dir.File("f" + std::to_string(size));
    // The temporary stream is closed at the end of this statement, so all bytes are in the file
    // before DigestFile opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    const FileDigests digests = DigestFile(W(path));
    EXPECT_TRUE(digests.read);
    EXPECT_EQ(digests.size, static_cast<int64_t>(size));
    EXPECT_EQ(digests.sha256, Tool("sha256sum", path)) << size;
    EXPECT_EQ(digests.md5, Tool("md5sum", path)) << size;
  }
  // An empty file has valid digests too, so only the read flag can tell a file that could not be
  // opened.
  EXPECT_FALSE(DigestFile(W(dir.File("missing"))).read);
}

// report.json as "key value" lines, read with Python's json module.
std::map<std::string, std::string> ReportFacts(const std::string& job) {
  const char kFacts[] =
      "import json, sys\n"
      "r = json.load(open(sys.argv[1] + '/report.json', encoding='utf-8'))\n"
      "for i, e in enumerate(r['evidence']):\n"
      "    for when in ('before', 'after'):\n"
      "        for k in ('sha256', 'md5', 'size'): print(f'evidence{i}.{when}.{k}', e[when][k])\n"
      "    print(f'evidence{i}.role', e['role']); print(f'evidence{i}.path', e['path'])\n"
      "    print(f'evidence{i}.changed', e['changed'])\n"
      "for o in r['objects']:\n"
      "    for k, v in o.items():\n"
      "        print(f\"{o['name']}.{k}\", json.dumps(v, sort_keys=True) if isinstance(v, dict) else v)\n"
      "    if o['kind'] == 'table':\n"
      "        b = o['rowsByOrigin']\n"
      "        print(o['name'] + '.liveByOrigin', b['live'] + b['orphan page'] + b['page scan'])\n"
      "        print(o['name'] + '.deletedByOrigin', sum(v for k, v in b.items() if k not in ('live', 'orphan page', 'page scan')))\n"
      "print('files', len(r['files']))\n"
      "for f in r['files']: print('file', f['path'] + '\\t' + f['sha256'])\n"
      "print('format', r['run']['format']); print('outcome', r['run']['outcome'])\n"
      "print('pageSize', r['file']['pageSize']); print('freelistPages', r['file']['freelistPages'])\n"
      "print('wal', r['file']['wal']['present'], r['file']['wal']['applied'])\n";
  const auto run = test::RunProgram("/usr/bin/python3", {"-c", kFacts, job});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> facts;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    facts[key == "file" ? "file " + value.substr(0, value.find('\t')) : key] =
        key == "file" ? value.substr(value.find('\t') + 1) : value;
  }
  return facts;
}

// Rows of a grid PDF: the words pdftotext places at the start of the row number's column.
int64_t GridRows(const std::string& path) {
  const std::string html = test::Output("pdftotext -bbox '" + path + "' - 2>/dev/null");
  int64_t rows = 0;
  // The match is on the text of the coordinate, so it takes positions from 54.0 up to just under
  // 54.1. Moving the grid's left edge would make every count zero.
  for (size_t at = html.find("<word xMin=\"54.0"); at != std::string::npos; at = html.find("<word xMin=\"54.0", at + 1)) {
    const size_t open = html.find('>', at) + 1;
    const std::string word = html.substr(open, html.find('<', open) - open);
    // Only words made of digits count, which leaves out the "#" caption and any other text
    // starting at the same position.
    rows += !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
  }
  return rows;
}

// Rows the written files of table t hold, live and deleted, by format.
std::pair<int64_t, int64_t> RowsInFiles(const std::string& format, const std::string& job) {
  // The exported database keeps the source's file name, and its deleted rows are in a second table
  // beside t.
  if (format == "sqlite") {
    const std::string db = job + "/source.db";
    return {std::stoll(test::Query(db, "SELECT count(*) FROM t")[0][0]),
            std::stoll(test::Query(db, "SELECT count(*) FROM \"t (deleted)\"")[0][0])};
  }
  // Indexed by the deleted flag: 0 for live rows, 1 for rows from files directly inside a folder
  // named "Deleted".
  int64_t counts[2] = {0, 0};
  for (const auto& entry : fs::recursive_directory_iterator(job)) {
    const std::string name = entry.path().filename().string();
    const bool deleted = entry.path().parent_path().filename() == "Deleted";
    if (format == "csv" && name == "t.csv") {
      // A CSV reader counts records, not lines, since a quoted value may hold line breaks. The
      // encoding drops the byte-order mark, and one record is taken off for the header.
      const auto run = test::RunProgram(
          "/usr/bin/python3",
          {"-c", "import csv, sys; print(len(list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')))) - 1)",
           entry.path().string()});
      counts[deleted] += std::stoll(run.out);
    }
    // Any PDF whose name starts with "t" is added up; "Recovery report.pdf" starts with a capital
    // R and stays out.
    if (format == "pdf" && name.rfind("t", 0) == 0 && entry.path().extension() == ".pdf") counts[deleted] += GridRows(entry.path().string());
  }
  return {counts[0], counts[1]};
}

// The ids run from 20001 to 20400. Deleting every fifth removes 80 rows and leaves 320. Pictures
// go to i = 1, 51 and so on to 351, eight rows whose ids are not divisible by 5, so all of them
// stay live.
const char kSource[] =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, pic BLOB);"
    "CREATE VIEW v AS SELECT name FROM t;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
    "INSERT INTO t SELECT 20000 + i, 'name ' || i || ' Ελληνικά',"
    " CASE WHEN i % 50 = 1 THEN X'89504E470D0A1A0A0000000D49484452' END FROM n;"
    "DELETE FROM t WHERE id % 5 = 0;";

// Compares three accounts of one export: what report.json says, what the written files and the
// system's tools show, and what the PDF prints.
TEST(ReportTest, EachFormatsReportHoldsTheInputsDigestsTheRowsItsFilesHoldAndTheFolderFiles) {
  TempDir dir;
  const std::string source = dir.File("source.db");
  test::BuildDatabase(source, 1024, kSource);
  for (const std::string format : {"sqlite", "csv", "pdf"}) {
    SCOPED_TRACE(format);
    // Each format gets its own folder, so the counts and the file list below see one export at a
    // time.
    const std::string out = dir.File("out-" + format);
    fs::create_directory(out);
    const auto run = test::RunProgram(LITHOREX_CLI, {"export", source, "--format", format, "--pdf-pause", "0", "--out", out, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string job = test::Lines(run.out).at(0);
    // Not const, because operator[] inserts: a fact the report lacks reads as an empty string.
    auto facts = ReportFacts(job);

    EXPECT_EQ(facts["format"], format);
    EXPECT_EQ(facts["outcome"], "completed");
    EXPECT_EQ(facts["evidence0.role"], "database");
    EXPECT_EQ(facts["evidence0.path"], source);
    // The tool runs after the export, so matching both digests also shows that the export left the
    // source as it was.
    EXPECT_EQ(facts["evidence0.before.sha256"], Tool("sha256sum", source));
    EXPECT_EQ(facts["evidence0.after.sha256"], Tool("sha256sum", source));
    EXPECT_EQ(facts["evidence0.before.md5"], Tool("md5sum", source));
    EXPECT_EQ(facts["evidence0.changed"], "False");
    EXPECT_EQ(facts["evidence0.before.size"], std::to_string(fs::file_size(source)));
    EXPECT_EQ(facts["pageSize"], "1024");
    EXPECT_EQ(facts["wal"], "False False");

    const auto [live, deleted] = RowsInFiles(format, job);
    EXPECT_EQ(live, 320);
    EXPECT_EQ(facts["t.liveRows"], std::to_string(live));
    EXPECT_EQ(facts["t.deletedRows"], std::to_string(deleted));
    // Without this, a report and files that both hold no deleted rows would agree and pass.
    EXPECT_GT(deleted, 0);
    EXPECT_EQ(facts["t.liveByOrigin"], facts["t.liveRows"]);
    EXPECT_EQ(facts["t.deletedByOrigin"], facts["t.deletedRows"]);
    EXPECT_EQ(facts["v.kind"], "view");
    // Media files: only CSV and PDF exports write them, one per picture of a live row (and
    // of a deleted row whose picture survived).
    int64_t media = 0;
    // The folder is absent when no picture was written, and iterating a missing folder would
    // throw, so the count then stays 0.
    if (fs::exists(job + "/Media Files/t"))
      media = std::distance(fs::directory_iterator(job + "/Media Files/t"), fs::directory_iterator());
    EXPECT_EQ(facts["t.mediaFiles"], std::to_string(media));
    if (format != "sqlite") {
      EXPECT_GE(media, 6);
    }

    // Every file of the folder but the report's two, each with its digest.
    int64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(job)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), job).string();
      // The report lists digests of finished files and cannot hold its own. The comparison is with
      // the relative path, so just the two at the top of the folder are skipped.
      if (relative == "Recovery report.pdf" || relative == "report.json") continue;
      ++files;
      EXPECT_EQ(facts["file " + relative], Tool("sha256sum", entry.path().string())) << relative;
    }
    // The loop finds files the report lacks; the equal count rules out entries for files that do
    // not exist.
    EXPECT_EQ(facts["files"], std::to_string(files));

    // The PDF says what the JSON says.
    const std::string text = test::PdfText(job + "/Recovery report.pdf");
    std::vector<std::string> pieces = {"Evidence", source, "SHA-256 before", facts["evidence0.before.sha256"],
                                       "SHA-256 after", facts["evidence0.after.sha256"], "MD5 before",
                                       facts["evidence0.before.md5"], "Unchanged by the export", "Format", format,
                                       "Freelist pages", facts["freelistPages"], "table t", facts["t.liveRows"]};
    pieces.push_back(facts["t.deletedRows"]);
    pieces.push_back("view v");
    // The map is sorted by key, so the digests are expected in byte order of their paths, capitals
    // first: "Deleted/..." before "t.csv". The PDF has to list the files in that order.
    for (const auto& [key, sha] : facts)
      if (key.rfind("file ", 0) == 0) pieces.push_back(sha);
    EXPECT_TRUE(test::InOrder(text, pieces)) << text;
  }
}

TEST(ReportTest, AnInputChangedBetweenTheTwoDigestsIsFlaggedAndSidecarsAreDigested) {
  TempDir dir;
  const std::string source = dir.File("source.db");
  test::BuildDatabase(source, 1024, kSource);
  // These bytes are no valid log header, so the log is present as evidence but cannot be applied,
  // which gives "True False" below.
  std::ofstream(dir.File("source.db-wal"), std::ios::binary) << std::string(4096, 'w');
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(source)));
  parser.SetExportOptions({.type = kExportCSV, .activeRecords = true, .deletedRecords = true, .report = true});
  // Folioport is loaded from beside the command line, as the program loads it from beside itself.
  parser.pdfCalls.load = [](const std::string& name) -> void* {
    return ::dlopen((LITHOREX_PROGRAM_DIR "/" + SharedLibraryFileName(name)).c_str(), RTLD_NOW | RTLD_LOCAL);
  };
  // Something else writes the file while it is exported.
  ExportObserver observer;
  // The callback has to run after the first digest and before the second. It appends after the
  // last page, leaving the existing pages as they were, and the stream closes before the export
  // goes on.
  observer.objectStarted = [&](int, const std::u16string&) { std::ofstream(source, std::ios::app) << "changed"; };
  const auto result = RunExportJob(parser, W(dir.path()), {{W(source), {u"t"}, {}, {}, {}}}, {}, observer);
  // Stops here on failure, because the next line indexes the first result.
  ASSERT_EQ(result.databases.size(), 1u);
  const std::string job = test::Utf8(result.databases[0].folder);
  auto facts = ReportFacts(job);
  EXPECT_EQ(facts["evidence0.changed"], "True");
  // The bytes behind the first digest no longer exist on disk, so it can only be shown to differ;
  // the second is checked against the file as it now stands.
  EXPECT_NE(facts["evidence0.before.sha256"], facts["evidence0.after.sha256"]);
  EXPECT_EQ(facts["evidence0.after.sha256"], Tool("sha256sum", source));
  EXPECT_EQ(facts["evidence1.role"], "write-ahead log");
  EXPECT_EQ(facts["evidence1.before.sha256"], Tool("sha256sum", dir.File("source.db-wal")));
  // Each input has its own flag: the change to the database must not mark the log.
  EXPECT_EQ(facts["evidence1.changed"], "False");
  EXPECT_EQ(facts["wal"], "True False");
  EXPECT_TRUE(test::InOrder(test::PdfText(job + "/Recovery report.pdf"),
                            {facts["evidence0.before.sha256"], facts["evidence0.after.sha256"],
                             "The file changed while it was exported", "write-ahead log", "Unchanged by the export",
                             "Write-ahead log", "present, not applied"}));
}

}  // namespace
}  // namespace lithorex
