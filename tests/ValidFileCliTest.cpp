// Valid files and files with one changed schema byte, run through the command line as a user runs
// it: a schema row whose name field is not its statement's, SQLite's own tables, and an SQLite
// export that could write nothing.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lithorex
