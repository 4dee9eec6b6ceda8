// Valid files and files with one changed schema byte, run through the command line as a user runs
// it: a schema row whose name field is not its statement's, SQLite's own tables, and an SQLite
// export that could write nothing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "Fixtures.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds small databases, some with their schema altered, runs the program on them and checks exit
// status, printed text and exported files. Cli carries each command; ChangeBytes edits a finished
// database file in place, and JobFolder finds the folder an export made inside a fresh output
// directory. Exported databases are read back through SQLite itself, so their contents are judged
// independently of the program.
test::ProgramRun Cli(const std::vector<std::string>& args) { return test::RunProgram(LITHOREX_CLI, args); }

// Replaces the first `from` in the file with `to` (the same length).
void ChangeBytes(const std::string& path, const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  // Only the first match is changed, so the pattern must be long enough to hit the intended place
  // first.
  const size_t at = text.find(from);
  // A failed ASSERT leaves this helper only; the calling test runs on with the file unchanged.
  ASSERT_NE(at, std::string::npos) << from;
  // Overwrites without moving anything, which keeps page and cell offsets valid. A longer
  // replacement would run into the bytes that follow.
  std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  test::WriteFileBytes(path, bytes);
}

// The only folder under `dir`.
std::string JobFolder(const std::string& dir) {
  // Looks one level deep and skips plain files. The order of entries is unspecified, so the answer
  // is dependable only while there is a single folder.
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_directory()) return entry.path().string();
  // An empty path means that no folder was made.
  return {};
}

TEST(ChangedSchemaNameTest, TableIsReadFromItsRootPageAndNamedByItsStatement) {
  TempDir dir;
  const std::string path = dir.File("names.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE t(a INTEGER, b TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                      "INSERT INTO t SELECT i, 'r' || i FROM n;");
  // The record of the schema row: "table", then the name field "t", then tbl_name "t".
  ChangeBytes(path, "tablett", "tablext");

  const auto list = Cli({"list", path});
  EXPECT_EQ(list.status, 0);
  // The exact match also shows that the table is not listed a second time as x.
  EXPECT_EQ(list.out, "table\tt\n");
  const auto show = Cli({"show", path, "t"});
  EXPECT_EQ(show.status, 0);
  const auto lines = test::Lines(show.out);
  // A header and the 200 rows, which shows that the altered name does not hide any of the data.
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines[0], "a\tb");
  EXPECT_EQ(lines[200], "200\tr200");
  const auto info = Cli({"info", path});
  // The differing name is reported, not silently dropped; the JSON report below must carry it as
  // well.
  EXPECT_NE(info.out.find("table t: its schema row's name field says x"), std::string::npos) << info.out;

  const std::string out = dir.File("out");
  fs::create_directories(out);
  const auto exported = Cli({"export", path, "--format", "csv", "--out", out, "--quiet"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  const std::string folder = JobFolder(out);
  const auto csv = test::ReadFileBytes(folder + "/t.csv");
  EXPECT_EQ(test::Lines(std::string(csv.begin(), csv.end())).size(), 201u);
  const auto report = test::ReadFileBytes(folder + "/report.json");
  EXPECT_NE(std::string(report.begin(), report.end()).find("\"schemaNameField\": \"x\""), std::string::npos);
}

TEST(InternalTablesTest, StatisticsAndSequenceTablesAreRecoveredUnderNamesSqliteAccepts) {
  TempDir dir;
  const std::string path = dir.File("stats.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE s(id INTEGER PRIMARY KEY AUTOINCREMENT, x); CREATE INDEX sx ON s(x);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO s(x) SELECT i % 7 FROM n; ANALYZE; DELETE FROM s WHERE id < 100; ANALYZE;");
  const auto list = Cli({"list", path});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.err, "");  // no "SQL error: object name reserved for internal use"
  // The index is listed after the tables, although it was created before ANALYZE added
  // sqlite_stat1.
  EXPECT_EQ(list.out, "table\ts\ntable\tsqlite_sequence\ntable\tsqlite_stat1\nindex\tsx\n");
  // Deleting ids 1 to 99 leaves 201 rows. The values i % 7 have 7 distinct results, and 201 / 7
  // rounded up is 29 rows per value. The first ANALYZE counted 300 rows, and its outdated entry
  // must not appear.
  EXPECT_EQ(Cli({"show", path, "sqlite_stat1"}).out, "tbl\tidx\tstat\ns\tsx\t201 29\n");

  const std::string out = dir.File("out");
  fs::create_directories(out);
  const auto exported = Cli({"export", path, "--format", "sqlite", "--out", out, "--quiet"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  const std::string db = JobFolder(out) + "/stats.db";
  // SQLite refuses to create ordinary tables whose names begin with sqlite_, hence the prefix in
  // the output.
  EXPECT_EQ(test::Query(db, "SELECT * FROM recovered_sqlite_stat1"),
            (std::vector<std::vector<std::string>>{{"s", "sx", "201 29"}}));
  // AUTOINCREMENT remembers the highest id ever used, so the delete leaves 300 in place.
  EXPECT_EQ(test::Query(db, "SELECT * FROM recovered_sqlite_sequence"),
            (std::vector<std::vector<std::string>>{{"s", "300"}}));
  EXPECT_EQ(test::Query(db, "SELECT count(*) FROM s"), (std::vector<std::vector<std::string>>{{"201"}}));
  EXPECT_EQ(test::Query(db, "SELECT name FROM sqlite_master WHERE type = 'index'"),
            (std::vector<std::vector<std::string>>{{"sx"}}));
  // Besides the page structure, this compares the index entries with the table's rows.
  EXPECT_EQ(test::Query(db, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
}

// The file's own table may already have the name an internal table's rows would take: the
// internal rows then go to the next free name, and neither table gets the other's rows.
TEST(InternalTablesTest, ANameTheFileAlreadyHoldsIsNotShared) {
  TempDir dir;
  const std::string path = dir.File("clash.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE s(id INTEGER PRIMARY KEY AUTOINCREMENT, x); CREATE INDEX sx ON s(x);"
                      "INSERT INTO s(x) VALUES (1), (2), (2); ANALYZE;"
                      "CREATE TABLE recovered_sqlite_stat1(mine TEXT); INSERT INTO recovered_sqlite_stat1 VALUES ('own');"
                      "CREATE TABLE Recovered_Sqlite_Sequence(a, b); INSERT INTO Recovered_Sqlite_Sequence VALUES (7, 8);"
                      "CREATE VIEW recovered_sqlite_stat1_2 AS SELECT 1;");
  const std::string out = dir.File("out");
  fs::create_directories(out);
  const auto exported = Cli({"export", path, "--format", "sqlite", "--out", out, "--quiet"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "");
  const std::string db = JobFolder(out) + "/clash.db";
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(test::Query(db, "SELECT * FROM recovered_sqlite_stat1"), (Rows{{"own"}}));
  EXPECT_EQ(test::Query(db, "SELECT * FROM recovered_sqlite_stat1_3"), (Rows{{"s", "sx", "3 2"}}));
  EXPECT_EQ(test::Query(db, "SELECT * FROM Recovered_Sqlite_Sequence"), (Rows{{"7", "8"}}));
  EXPECT_EQ(test::Query(db, "SELECT * FROM recovered_sqlite_sequence_2"), (Rows{{"s", "3"}}));
  EXPECT_EQ(test::Query(db, "SELECT * FROM recovered_sqlite_stat1_2"), (Rows{{"1"}}));
}

// An output database that could not be written whole keeps a name that says so, and the error
// names it: a file that looks complete is never one that is not.
TEST(FailedExportTest, TheIncompleteDatabaseIsLeftUnderAPartialName) {
  TempDir dir;
  const std::string path = dir.File("big.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE a(x); INSERT INTO a VALUES (1), (2);"
                      "CREATE TABLE b(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                      "INSERT INTO b SELECT printf('%.200c', 'v') || i FROM n;");
  const std::string out = dir.File("out");
  fs::create_directories(out);
  // The disk is "full" once a file reaches 256 KiB: the rows of b cannot all be written.
  const auto exported = test::RunProgram(LITHOREX_CLI, {"export", path, "--format", "sqlite", "--out", out, "--quiet"},
                                         [] {
                                           std::signal(SIGXFSZ, SIG_IGN);
                                           const rlimit limit{256 << 10, 256 << 10};
                                           setrlimit(RLIMIT_FSIZE, &limit);
                                         });
  EXPECT_NE(exported.status, 0);
  const std::string folder = JobFolder(out);
  EXPECT_FALSE(fs::exists(folder + "/big.db"));
  ASSERT_TRUE(fs::exists(folder + "/big.db.partial"));
  EXPECT_NE(exported.err.find("big.db.partial"), std::string::npos) << exported.err;
  EXPECT_EQ(test::Query(folder + "/big.db.partial", "SELECT count(*) FROM a"), (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST(NothingWrittenTest, SqliteExportThatMadeNothingExitsOne) {
  TempDir dir;
  const std::string path = dir.File("trigger.db");
  // The trigger is first created properly on t, then its stored statement is rewritten to name a
  // table e that does not exist. SQLite would refuse that statement in a direct CREATE, so the
  // schema table has to be edited.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(a); CREATE TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END;"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'CREATE TRIGGER g AFTER INSERT ON e BEGIN SELECT 1; END'"
                      " WHERE name = 'g';");
  const std::string out = dir.File("out");
  fs::create_directories(out);
  // Only g is selected, and creating it in the output must fail for want of e, which leaves
  // nothing written.
  const auto exported = Cli({"export", path, "--format", "sqlite", "--out", out, "--quiet", "--objects", "g"});
  EXPECT_EQ(exported.status, 1);
  // The explanation must reach the error stream in spite of --quiet.
  EXPECT_NE(exported.err.find("nothing was written to the output database"), std::string::npos) << exported.err;
}

// SQLite hands back a stored text's bytes unchecked, so a text that is not UTF-8 (written by a
// program that cast a blob, or bytes damaged in place) reaches every output as those bytes.
TEST(TextBytesTest, TextThatIsNotUtf8ComesOutAsStored) {
  TempDir dir;
  const std::string path = dir.File("bytes.db");
  // The last text is longer than a page, so it travels the way large values do.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);"
                      "INSERT INTO t VALUES(1, CAST(X'61FF62' AS TEXT)), (2, CAST(X'C3' AS TEXT)),"
                      "(3, CAST(X'C3A9' AS TEXT)), (4, CAST(X'EDA080' AS TEXT)), (5, CAST(X'F0' AS TEXT) || 'x'),"
                      "(6, CAST(X'FE' AS TEXT) || printf('%.3000c', 'y') || CAST(X'FF' AS TEXT));");
  const std::string sql = "SELECT id, typeof(s), hex(s) FROM t ORDER BY id";
  const auto stored = test::Query(path, sql);
  ASSERT_EQ(stored.size(), 6u);
  ASSERT_EQ(stored[0], (std::vector<std::string>{"1", "text", "61FF62"}));
  const std::string long6 = "\xFE" + std::string(3000, 'y') + "\xFF";
  const std::vector<std::string> texts = {"a\xFF" "b", "\xC3", "\xC3\xA9", "\xED\xA0\x80", "\xF0x", long6};

  const auto show = Cli({"show", path, "t"});
  EXPECT_EQ(show.status, 0) << show.err;
  const auto lines = test::Lines(show.out);
  ASSERT_EQ(lines.size(), 7u);
  for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(lines[k + 1], std::to_string(k + 1) + "\t" + texts[k]);

  const std::string out = dir.File("out");
  fs::create_directories(out);
  for (const char* format : {"csv", "sqlite"}) {
    const auto exported = Cli({"export", path, "--format", format, "--out", out, "--quiet"});
    EXPECT_EQ(exported.status, 0) << exported.err;
  }
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(out)) folders.push_back(entry.path().string());
  ASSERT_EQ(folders.size(), 2u);
  for (const std::string& folder : folders) {
    if (fs::exists(folder + "/t.csv")) {
      const auto csv = test::ReadFileBytes(folder + "/t.csv");
      const std::string text(csv.begin(), csv.end());
      // (A text longer than a page goes to a file of its own, as a blob does.)
      for (size_t k = 0; k + 1 < texts.size(); ++k) EXPECT_NE(text.find(texts[k]), std::string::npos) << texts[k];
    } else {
      EXPECT_EQ(test::Query(folder + "/bytes.db", sql), stored);
      EXPECT_FALSE(fs::exists(folder + "/bytes.db.partial"));
    }
  }
}

}  // namespace
}  // namespace lithorex
