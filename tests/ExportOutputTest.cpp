// What an export leaves in its job folder when names collide or are too long for a file name,
// and when the output cannot be written: every object in files of its own, every row counted
// only when its file or the output database really holds it, and the first failed write
// ending the job with its file and reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "Fixtures.h"
#include "PdfCheck.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::TempDir;

std::string ReadText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The text a user reads in an output file: a CSV file as it is, a PDF file as poppler reads it.
std::string ReadableText(const fs::path& file) {
  return file.extension() == ".pdf" ? test::Compact(test::PdfText(file.string())) : ReadText(file.string());
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Table k holds k + 2 rows whose values "k<k>r<i>z" name their table and row.
std::string TablesSql(const std::vector<std::string>& names) {
  std::string sql;
  for (size_t k = 0; k < names.size(); ++k) {
    sql += "CREATE TABLE " + Quoted(names[k]) + "(v TEXT);";
    for (size_t i = 0; i < k + 2; ++i)
      sql += "INSERT INTO " + Quoted(names[k]) + " VALUES ('k" + std::to_string(k) + "r" + std::to_string(i) + "z');";
  }
  return sql;
}

// For each table, the one file of the job folder (not below it) that holds all its rows; a
// failure when a table's rows are spread, missing, or share a file with another table's.
void ExpectEveryTableInAFileOfItsOwn(const std::string& job, const std::string& extension, size_t tables) {
  std::map<size_t, std::string> fileOf;
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(job)) {
    if (!entry.is_regular_file() || entry.path().extension() != extension) continue;
    files.insert(entry.path().filename().string());
    const std::string text = ReadableText(entry.path());
    for (size_t k = 0; k < tables; ++k) {
      const std::string mark = "k" + std::to_string(k) + "r";
      const size_t rows = Occurrences(text, mark);
      if (rows == 0) continue;
      EXPECT_EQ(rows, k + 2) << entry.path();
      EXPECT_FALSE(fileOf.count(k)) << "table " << k << " in " << fileOf[k] << " and " << entry.path();
      fileOf[k] = entry.path().filename().string();
    }
  }
  std::set<std::string> used;
  for (size_t k = 0; k < tables; ++k) {
    ASSERT_TRUE(fileOf.count(k)) << "no file holds table " << k << " (" << extension << ")";
    EXPECT_TRUE(used.insert(fileOf[k]).second) << fileOf[k] << " holds two tables";
  }
  for (const auto& name : files) EXPECT_LE(name.size(), 255u) << name;
}

std::string ExportFolder(const std::string& db, const std::string& out, const std::string& format) {
  const test::ProgramRun run =
      test::RunProgram(LITHOREX_CLI, {"export", db, "--format", format, "--pdf-pause", "0", "--out", out, "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = Lines(run.out);
  return lines.size() == 1 ? lines[0] : std::string();
}

TEST(ExportNamesTest, CollidingNamesEachGetTheirOwnFile) {
  TempDir dir;
  const std::string db = dir.File("names.db");
  // "T" and "t" cannot both be tables; the trigger "t" folds to the table "T" and the trigger
  // "a_b" is named like a table. Latin capitals and small letters fold alike too.
  const std::vector<std::string> tables{"..", "", "a/b", "a_b", "_", "T", "Ä", "ä", "x.csv"};
  test::BuildDatabase(db, 4096,
                      TablesSql(tables) + "CREATE TRIGGER \"a_b\" AFTER INSERT ON \"T\" BEGIN SELECT 'tra'; END;"
                                          "CREATE TRIGGER \"t\" AFTER INSERT ON \"T\" BEGIN SELECT 'trt'; END;");
  for (const std::string format : {"csv", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string job = ExportFolder(db, dir.path(), format);
    ASSERT_FALSE(job.empty());
    const std::string extension = "." + format;
    ExpectEveryTableInAFileOfItsOwn(job, extension, tables.size());
    // Both trigger statements are kept, each in a file no table has.
    size_t statements = 0;
    for (const auto& entry : fs::directory_iterator(job))
      if (entry.path().extension() == extension) {
        const std::string text = ReadableText(entry.path());
        statements += (text.find("tra") != std::string::npos) + (text.find("trt") != std::string::npos);
        if (text.find("tra") != std::string::npos || text.find("trt") != std::string::npos) {
          EXPECT_EQ(Occurrences(text, "z"), 0u) << entry.path();
        }
      }
    EXPECT_EQ(statements, 2u);
    // Names that collide with nothing are the plain ones.
    EXPECT_TRUE(fs::exists(job + "/T" + extension));
    EXPECT_TRUE(fs::exists(job + "/x.csv" + extension));
    EXPECT_TRUE(fs::exists(job + "/Deleted/T" + extension) || format == "pdf");
  }
}

TEST(ExportNamesTest, NamesTooLongForAFileNameAreShortenedAndStayApart) {
  TempDir dir;
  const std::string db = dir.File("long.db");
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";  // 400 bytes of UTF-8
  const std::vector<std::string> tables{std::string(300, 'n'), std::string(299, 'n') + "m", accented};
  test::BuildDatabase(db, 4096,
                      TablesSql(tables) + "CREATE TABLE media(b BLOB); INSERT INTO media VALUES (randomblob(64));");
  for (const std::string format : {"csv", "pdf"}) {
    SCOPED_TRACE(format);
    const std::string job = ExportFolder(db, dir.path(), format);
    ASSERT_FALSE(job.empty());
    ExpectEveryTableInAFileOfItsOwn(job, "." + format, tables.size());
    for (const auto& entry : fs::recursive_directory_iterator(job)) {
      const std::string name = entry.path().filename().string();
      EXPECT_LE(name.size(), 255u) << name;
      // Shortened names keep whole characters: é is never cut in two.
      if (name.rfind("\xC3", 0) == 0) {
        EXPECT_EQ(name.find("\xC3."), std::string::npos) << name;
      }
    }
  }
}

// lithorex-cli run with a limit on the size of any file it writes, as a full disk would stop
// it: writes past the limit fail (EFBIG) instead of ending the process.
test::ProgramRun RunWithFileSizeLimit(const std::vector<std::string>& args, rlim_t limitBytes) {
  return test::RunProgram(LITHOREX_CLI, args, [limitBytes] {
    const rlimit limit{limitBytes, limitBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
  });
}

// Rows of the table "big" the summary reports, or -1 when it reports none.
long long ReportedRows(const std::string& err) {
  std::smatch found;
  if (!std::regex_search(err, found, std::regex("  big: (\\d+) live rows"))) return -1;
  return std::stoll(found[1]);
}

TEST(ExportFailureTest, AFullOutputEndsTheJobNamingTheFileAndCountsOnlyRowsKept) {
  TempDir dir;
  const std::string db = dir.File("big.db");
  constexpr int kRows = 3000;
  test::BuildDatabase(db, 4096,
                      "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT);"
                      "CREATE TABLE after(x); INSERT INTO after VALUES (1);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(kRows) +
                          ") INSERT INTO big SELECT i, printf('q%05dq %s', i, hex(zeroblob(30))) FROM n;");
  // Far less than the table takes in any format.
  constexpr rlim_t kLimit = 48 * 1024;

  struct Case {
    const char* format;
    const char* file;  // the start of the name of the file that cannot be written
    // Rows of "big" the job folder holds, as a user would find them.
    long long (*rowsKept)(const std::string& job);
  };
  const Case cases[] = {
      {"sqlite", "big.db",
       [](const std::string& job) {
         // The database that could not be finished keeps the name that says so.
         EXPECT_FALSE(fs::exists(job + "/big.db"));
         EXPECT_EQ(test::Query(job + "/big.db.partial", "PRAGMA integrity_check"),
                   (std::vector<std::vector<std::string>>{{"ok"}}));
         const auto counted = test::Query(job + "/big.db.partial", "SELECT count(*) FROM big");
         return counted.empty() ? -1 : std::stoll(counted[0][0]);
       }},
      {"csv", "big.csv",
       [](const std::string& job) {
         const std::string text = ReadText(job + "/big.csv");
         // No row is cut: the file ends with a whole line.
         EXPECT_TRUE(text.empty() || text.back() == '\n');
         return static_cast<long long>(Occurrences(text, "q "));
       }},
      {"pdf", "big",
       [](const std::string& job) {
         long long rows = 0;
         for (const auto& entry : fs::directory_iterator(job))
           if (entry.path().extension() == ".pdf") {
             EXPECT_GT(test::PdfPages(entry.path().string()), 0) << "an unreadable file is left: " << entry.path();
             const std::string text = ReadableText(entry.path());
             const std::regex value("q\\d{5}q");
             rows += std::distance(std::sregex_iterator(text.begin(), text.end(), value), std::sregex_iterator());
           }
         return rows;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir out;
    const auto run = RunWithFileSizeLimit({"export", db, "--format", c.format, "--records", "active", "--pages",
                                           "100", "--pdf-pause", "0", "--out", out.path()},
                                          kLimit);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto folders = Lines(run.out);
    ASSERT_EQ(folders.size(), 1u) << run.out;
    const std::string job = folders[0];
    EXPECT_NE(run.err.find("lithorex: " + job + "/" + c.file), std::string::npos) << run.err;
    const long long kept = c.rowsKept(job);
    EXPECT_LT(kept, kRows);
    const long long reported = ReportedRows(run.err);
    if (reported >= 0) {
      EXPECT_EQ(reported, kept) << run.err;
    }
    // The job ended there: the next table was not exported.
    EXPECT_EQ(run.err.find("  after:"), std::string::npos) << run.err;
  }
}

// Small tables share a transaction of the output database, so a commit that fails takes back
// every table in it. Wherever the output fills (among the small tables, or in the large table
// after them), each table the summary names holds in the .partial database the rows it reports
// (a table taken back holds none), and the large table's first rows are not lost with its last.
TEST(ExportFailureTest, TablesSharingATransactionAreReportedAsThePartialDatabaseHoldsThem) {
  TempDir dir;
  const std::string db = dir.File("many.db");
  constexpr int kSmallTables = 600;
  std::string sql;
  for (int i = 0; i < kSmallTables; ++i) {
    const std::string name = "small_" + std::to_string(i);
    sql += "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO " + name + " VALUES (1, 'a'), (2, 'b');";
  }
  sql += "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
         "INSERT INTO big SELECT i, printf('q%05dq %s', i, hex(zeroblob(30))) FROM n;";
  test::BuildDatabase(db, 4096, sql);

  struct Case {
    const char* where;
    rlim_t limitBytes;
    bool bigKeepsRows;  // the output fills after the large table's first rows were committed
  };
  // Each small table takes a page of its own in the output: 600 take about 2.4 MiB.
  const Case cases[] = {{"among the small tables", rlim_t{3} << 19, false},
                        {"in the large table", rlim_t{3} << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir out;
    const auto run = RunWithFileSizeLimit({"export", db, "--format", "sqlite", "--records", "active", "--out", out.path()},
                                          c.limitBytes);
    EXPECT_EQ(run.status, 1) << run.err;
    const auto folders = Lines(run.out);
    ASSERT_EQ(folders.size(), 1u) << run.out;
    const std::string partial = folders[0] + "/many.db.partial";
    ASSERT_TRUE(fs::exists(partial));
    std::set<std::string> made;
    for (const auto& row : test::Query(partial, "SELECT name FROM sqlite_master WHERE type = 'table'")) made.insert(row[0]);
    const std::regex line("  (\\w+): (\\d+) live rows, 0 deleted rows");
    long long tables = 0, rowsReported = 0;
    for (std::sregex_iterator it(run.err.begin(), run.err.end(), line), end; it != end; ++it) {
      const std::string name = (*it)[1];
      const long long reported = std::stoll((*it)[2]);
      const long long held =
          made.count(name) ? std::stoll(test::Query(partial, "SELECT count(*) FROM " + name)[0][0]) : 0;
      EXPECT_EQ(reported, held) << name;
      if (name == "big") {
        EXPECT_EQ(reported > 0, c.bigKeepsRows) << reported;
        EXPECT_LT(reported, 20000);
      }
      ++tables;
      rowsReported += reported;
    }
    // The job got as far as the output let it, and kept rows before the failure.
    EXPECT_GT(tables, 0) << run.err;
    EXPECT_GT(rowsReported, 0) << run.err;
  }
}

}  // namespace
}  // namespace lithorex
