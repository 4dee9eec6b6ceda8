// The export job end to end on generated files: the output database against its source, CSV
// files byte for byte, media files, job folders, stopping, and names and statements from a
// file that must not reach outside the job folder or the expected kind of statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sqlite3.h>

#include "Fixtures.h"
#include "platform/DeepLog.h"
#include "export/ExportJob.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::RecordingMessages;
using test::TempDir;
using test::Utf8;
using test::W;

// Loads files into one parser and exports every object of each, as checking a whole file does.
struct Exporter {
  QuillonSQLiteParser parser;
  std::vector<ExportSelection> selection;

  void Load(const std::string& path) {
    ASSERT_TRUE(parser.LoadDatabase(W(path)));
    ExportSelection s{W(path), parser.Current().tableNames, {}, {}, {}};
    for (const auto& row : parser.catalog().views) s.views.push_back(row.name);
    for (const auto& row : parser.catalog().triggers) s.triggers.push_back(row.name);
    for (const auto& row : parser.catalog().indexes) s.indexes.push_back(row.name);
    selection.push_back(std::move(s));
  }
  ExportJobResult Run(const std::string& folder, int type, bool media = true) {
    parser.SetExportOptions({.type = type, .activeRecords = true, .deletedRecords = true, .mediaFiles = media});
    return RunExportJob(parser, W(folder), selection);
  }
};

std::string Folder(const ExportJobResult& result, size_t i = 0) {
  return i < result.databases.size() ? Utf8(result.databases[i].folder) : std::string();
}

std::string ReadText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every row of a table as its rowid and the quote() of each column: type and value exact.
std::vector<std::vector<std::string>> Dump(const std::string& db, const std::string& table) {
  std::string sql = "SELECT rowid";
  for (const auto& column : test::Query(db, "SELECT name FROM pragma_table_info('" + table + "')"))
    sql += ", quote(\"" + Utf8(ReplaceAll(W(column[0]), u"\"", u"\"\"")) + "\")";
  return test::Query(db, sql + " FROM \"" + table + "\" ORDER BY rowid");
}

std::string Names(const std::string& db, const std::string& type) {
  std::string out;
  for (const auto& row : test::Query(db, "SELECT name FROM sqlite_master WHERE type = '" + type + "' ORDER BY name"))
    out += row[0] + " ";
  return out;
}

// Files in each text encoding; long texts travel through memory or temporary files as bytes of
// the file's own encoding.
class SQLiteExportTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SQLiteExportTest, EveryTableAndObjectEqualsTheSource) {
  TempDir dir;
  const std::string source = dir.File("src.db");
  const std::string longText = std::string(3000, 'L') + " it''s";
  test::BuildDatabase(source, 1024,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, n NUMERIC, x);"
                      "CREATE TABLE \"my table\"(\"first name\" TEXT, \"we\"\"ird\" INT, \"order\" TEXT, k);"
                      "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
                      "CREATE INDEX t_by_i ON t(i);"
                      "CREATE VIEW big AS SELECT id, r FROM t WHERE r > 1;"
                      "CREATE TRIGGER keep AFTER DELETE ON t BEGIN INSERT INTO seq(v) VALUES (old.id); END;"
                      "INSERT INTO t VALUES (NULL, 1, 1.5, 'O''Brien', x'00FF10', 12, 7);"
                      "INSERT INTO t VALUES (NULL, -9223372036854775808, 0.1, 'NULL', x'', 1.25, 'NULL');"
                      "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
                      "INSERT INTO t VALUES (40, 9223372036854775807, -2.5e300, 'a,b\"c\nd', randomblob(5000), 'x', 2.5);"
                      "INSERT INTO t VALUES (41, 0, 1, '" + longText + "', zeroblob(3), 1e-7, x'0102');"
                      // Values larger than an export keeps in memory travel through temporary files.
                      "INSERT INTO t VALUES (42, 0, 0, printf('%.*c', 70000, 'T') || 'é''s', randomblob(70000), 0,"
                      " printf('%.*c', 70000, 'x'));"
                      "INSERT INTO \"my table\" VALUES ('Ann', 3, 'first', 'it''s');"
                      "INSERT INTO seq(v) VALUES ('one'), ('two');",
                      GetParam());
  RecordingMessages messages;
  Exporter exporter;
  exporter.Load(source);
  const auto result = exporter.Run(dir.path(), kExportSQLite, /*media*/ false);
  ASSERT_FALSE(result.failed);
  const std::string out = Folder(result) + "/src.db";

  for (const char* table : {"t", "my table", "seq"}) EXPECT_EQ(Dump(out, table), Dump(source, table)) << table;
  EXPECT_EQ(Names(out, "index"), "t_by_i ");
  EXPECT_EQ(Names(out, "view"), "big ");
  EXPECT_EQ(Names(out, "trigger"), "keep ");
  EXPECT_EQ(test::Query(out, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  // sqlite_sequence is the library's own (re-made for the AUTOINCREMENT table); the file's rows
  // of it go to a table of a name the library accepts.
  EXPECT_TRUE(messages.notices.empty());
  EXPECT_EQ(test::Query(out, "SELECT seq FROM sqlite_sequence"), (std::vector<std::vector<std::string>>{{"2"}}));
  EXPECT_EQ(test::Query(out, "SELECT name, seq FROM recovered_sqlite_sequence"),
            (std::vector<std::vector<std::string>>{{"seq", "2"}}));
  // An SQLite job folder holds the database only, which is closed when the job ends.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder(result)), {}), 1);
  EXPECT_EQ(exporter.parser.Export().outputDatabase, nullptr);
}

TEST(SQLiteDeletedExportTest, DeletedRowsGoToATableOfTheirOwnWithWhereTheyWereFound) {
  // The file already has a table named like the one the deleted rows of t would get.
  TempDir dir;
  const std::string source = dir.File("d.db");
  test::BuildDatabase(source, 4096,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
                      "CREATE TABLE \"t (deleted)\"(x);"
                      "INSERT INTO t VALUES (1, 'one', 11), (2, 'two', 22), (3, 'three', 33);"
                      "DELETE FROM t WHERE id = 2;");
  RecordingMessages messages;
  Exporter exporter;
  exporter.Load(source);
  const auto result = exporter.Run(dir.path(), kExportSQLite, /*media*/ false);
  ASSERT_FALSE(result.failed);
  const std::string out = Folder(result) + "/d.db";
  EXPECT_EQ(result.databases[0].tables[0].deletedRows, 1);
  EXPECT_EQ(test::Query(out, "SELECT name FROM sqlite_master WHERE name LIKE 't (deleted)%' ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"t (deleted)"}, {"t (deleted) (2)"}}));
  EXPECT_EQ(test::Query(out, "SELECT v, n, _origin, _page > 0, _offset > 0, _confidence FROM \"t (deleted) (2)\""),
            (std::vector<std::vector<std::string>>{{"two", "22", "freeblock", "1", "1", "medium"}}));
  EXPECT_EQ(test::Query(out, "SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));
}

INSTANTIATE_TEST_SUITE_P(Encodings, SQLiteExportTest, ::testing::Values("UTF-8", "UTF-16le", "UTF-16be"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A table with the columns a, "b,c" and d, two live rows, a view, and the CSV files expected.
TEST(CSVExportTest, FilesMatchByteForByte) {
  TempDir dir;
  const std::string source = dir.File("c.db");
  test::BuildDatabase(source, 4096,
                      "CREATE TABLE t(a, \"b,c\", d);"
                      "CREATE VIEW v AS\nSELECT a\nFROM t;"
                      "INSERT INTO t VALUES (1, 'x,y', 'O''Brien Ωμέγα 😀'), (2.5, 'say \"hi\"', 'two\nlines');");
  Exporter exporter;
  exporter.Load(source);
  const auto result = exporter.Run(dir.path(), kExportCSV);
  const std::string job = Folder(result);
  ASSERT_FALSE(job.empty());

  EXPECT_EQ(ReadText(job + "/t.csv"),
            "\xEF\xBB\xBF"
            "a,b c,d\r\n"
            "1,\"x,y\",O'Brien Ωμέγα 😀\r\n"
            "2.5,\"say \"\"hi\"\"\",\"two\nlines\"\r\n");
  EXPECT_EQ(ReadText(job + "/v.csv"), "View Detail\r\nCREATE VIEW v AS\r\nSELECT a\r\nFROM t");
  EXPECT_TRUE(fs::is_directory(job + "/Media Files"));

  // A carved row reaches the "Deleted" file, which starts with the byte-order mark too; a row with
  // fewer values than columns gets empty fields up to the header's count, then where it was found.
  RecoveredRow carved;
  carved.origin = RowOrigin::kFreeblock;
  for (const char* text : {"7", "z"}) carved.values.push_back(ITEM::Text(text));
  EXPECT_TRUE(exporter.parser.InsertRowInTable(carved, u"t"));
  EXPECT_EQ(ReadText(job + "/Deleted/t.csv"), "\xEF\xBB\xBF" "a,b c,d,origin,page,offset,confidence\r\n7,z,,freeblock,0,0,high\r\n");
  EXPECT_EQ(result.databases[0].tables[0].liveRows, 2);

  // A carved blob that holds its bytes becomes a media file as a live one does; its field names it.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  RecoveredRow picture;
  picture.origin = RowOrigin::kFreelistPage;
  picture.values = {ITEM::Integer(8), ITEM::Blob(png), ITEM::Null()};
  EXPECT_TRUE(exporter.parser.InsertRowInTable(picture, u"t"));
  const std::string deleted = ReadText(job + "/Deleted/t.csv");
  const size_t field = deleted.find("\r\n8,");
  ASSERT_NE(field, std::string::npos) << deleted;
  const std::string media = deleted.substr(field + 4, deleted.find(',', field + 4) - field - 4);
  EXPECT_TRUE(media.ends_with(".png")) << media;
  EXPECT_EQ(ReadText(media), png);
}

TEST(CSVExportTest, RecordWithMoreValuesThanColumnsIsNotWritten) {
  TempDir dir;
  const std::string source = dir.File("m.db");
  // The record of the last row has three values; the schema is then set back to two columns.
  test::BuildDatabase(source, 4096,
                      "CREATE TABLE wide(a, b); INSERT INTO wide VALUES (1, 'one'), (3, 'three');"
                      "ALTER TABLE wide ADD COLUMN c; INSERT INTO wide VALUES (2, 'two', 'extra');"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'CREATE TABLE wide(a, b)' WHERE name = 'wide';");
  // Entries of this hour's diagnostic log that count the row left out.
  const auto countedInLog = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const auto bytes = test::ReadFileBytes(Utf8(DeepLogFolder() + DeepLogFileName(local)));
    const std::u16string text = Utf16LeBytesToString(bytes.data(), bytes.size());
    const std::u16string entry = u"Table \"wide\": 1 rows not written";
    int n = 0;
    for (size_t at = text.find(entry); at != std::u16string::npos; at = text.find(entry, at + 1)) ++n;
    return n;
  };
  for (int type : {kExportCSV, kExportSQLite}) {
    const int before = countedInLog();
    Exporter exporter;
    exporter.Load(source);
    const auto result = exporter.Run(dir.path(), type);
    const std::string job = Folder(result);
    if (type == kExportCSV) {
      EXPECT_EQ(ReadText(job + "/wide.csv"), "\xEF\xBB\xBF" "a,b\r\n1,one\r\n3,three\r\n");
    } else {
      EXPECT_EQ(test::Query(job + "/m.db", "SELECT a, b FROM wide"),
                (std::vector<std::vector<std::string>>{{"1", "one"}, {"3", "three"}}));
    }
    const int after = countedInLog();
    if (after == 0 && before > 0) continue;  // the hour changed during the export
    EXPECT_EQ(after, before + 1);
  }
}

TEST(CSVExportTest, MediaFilesAreNamedByContentAndStayInsideTheJobFolder) {
  TempDir dir;
  const std::string source = dir.File("p.db");
  const std::string png = "89504E470D0A1A0A0000000D49484452";
  test::BuildDatabase(source, 4096,
                      "CREATE TABLE pics(id INTEGER PRIMARY KEY, img BLOB); INSERT INTO pics VALUES (1, x'" + png +
                          "');"
                          "CREATE TABLE \"..\"(img BLOB); INSERT INTO \"..\" VALUES (x'" + png + "');"
                          "CREATE TABLE \"../up\"(v); INSERT INTO \"../up\" VALUES (1);");
  Exporter exporter;
  exporter.Load(source);
  const std::string out = dir.File("out");
  ASSERT_TRUE(CreateFolders(W(out)));
  const auto result = exporter.Run(out, kExportCSV);
  const std::string job = Folder(result);
  ASSERT_FALSE(job.empty());

  std::vector<std::string> media;
  for (const auto& entry : fs::directory_iterator(job + "/Media Files/pics")) media.push_back(entry.path());
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(fs::path(media[0]).extension(), ".png");
  EXPECT_EQ(fs::path(media[0]).filename().string().rfind("Image_{", 0), 0u);
  EXPECT_EQ(test::ReadFileBytes(media[0]),
            (std::vector<uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 0x49, 0x48, 0x44, 0x52}));
  EXPECT_EQ(ReadText(job + "/pics.csv"), "\xEF\xBB\xBF" "id,img\r\n1," + media[0] + "\r\n");

  // Names from the file are single path components inside the job folder.
  EXPECT_TRUE(fs::exists(job + "/_.csv"));
  EXPECT_TRUE(fs::exists(job + "/.._up.csv"));
  EXPECT_EQ(std::distance(fs::directory_iterator(job + "/Media Files/_"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 1);  // the job folder only
}

TEST(JobFolderTest, StampSuffixAndOneFolderPerFile) {
  std::tm t{};
  t.tm_mday = 5, t.tm_mon = 2, t.tm_year = 121, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
  EXPECT_EQ(JobFolderStamp(t), u"05-Mar-21 9.5.7");
  t.tm_mday = 28, t.tm_mon = 11, t.tm_year = 100, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 0;
  EXPECT_EQ(JobFolderStamp(t), u"28-Dec-00 23.59.0");

  TempDir dir;
  test::BuildDatabase(dir.File("one.db"), 4096, "CREATE TABLE a(x); INSERT INTO a VALUES (1);");
  test::BuildDatabase(dir.File("two.db"), 4096, "CREATE TABLE b(y); INSERT INTO b VALUES (2);");
  const std::string out = dir.File("out");
  ASSERT_TRUE(CreateFolders(W(out)));
  Exporter exporter;
  exporter.Load(dir.File("one.db"));
  exporter.Load(dir.File("two.db"));
  const auto both = exporter.Run(out, kExportSQLite);
  ASSERT_EQ(both.databases.size(), 2u);
  EXPECT_EQ(fs::path(Folder(both, 0)).filename().string().rfind("Recovered one.db ", 0), 0u);
  EXPECT_EQ(fs::path(Folder(both, 1)).filename().string().rfind("Recovered two.db ", 0), 0u);
  EXPECT_EQ(test::Query(Folder(both, 0) + "/one.db", "SELECT x FROM a"), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(test::Query(Folder(both, 1) + "/two.db", "SELECT y FROM b"), (std::vector<std::vector<std::string>>{{"2"}}));

  // Two jobs in the same second: the second folder gets "_1" (retried if the clock moved on).
  exporter.selection.pop_back();
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string fresh = dir.File("same" + std::to_string(attempt));
    ASSERT_TRUE(CreateFolders(W(fresh)));
    const auto first = exporter.Run(fresh, kExportCSV);
    const auto second = exporter.Run(fresh, kExportCSV);
    if (std::distance(fs::directory_iterator(fresh), {}) == 2 && Folder(second) != Folder(first) + "_1") continue;
    EXPECT_EQ(Folder(second), Folder(first) + "_1");
    EXPECT_TRUE(fs::exists(Folder(second) + "/a.csv"));
    return;
  }
  FAIL() << "no two jobs ran within one second";
}

class ExportStopTest : public ::testing::TestWithParam<int> {};

TEST_P(ExportStopTest, StopInTheFirstOfThreeTablesKeepsItsRowsAndSkipsTheRest) {
  TempDir dir;
  const std::string source = dir.File("s.db");
  std::string sql;
  for (const char* t : {"t1", "t2", "t3"})
    sql += std::string("CREATE TABLE ") + t + "(id INTEGER PRIMARY KEY, v TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO " + t +
           " SELECT i, 'row ' || i FROM n;";
  test::BuildDatabase(source, 1024, sql);
  Exporter exporter;
  exporter.Load(source);
  // Stops once 100 rows are written, and keeps asking to stop, as the Stop button does.
  struct Stop {
    QuillonSQLiteParser* parser;
    bool pressed = false;
  } stop{&exporter.parser};
  exporter.parser.callbackData = &stop;
  exporter.parser.progressCallback = [](int32_t, void* data) {
    auto& s = *static_cast<Stop*>(data);
    return s.pressed = s.pressed || s.parser->Export().liveRowsExported >= 100;
  };
  const auto result = exporter.Run(dir.path(), GetParam());
  EXPECT_TRUE(result.stopped);
  const std::string job = Folder(result);
  if (GetParam() == kExportSQLite) {
    const std::string out = job + "/s.db";
    EXPECT_EQ(test::Query(out, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    auto expected = Dump(source, "t1");
    expected.resize(100);
    EXPECT_EQ(Dump(out, "t1"), expected);
    EXPECT_EQ(Names(out, "table"), "t1 ");
  } else {
    const std::string text = ReadText(job + "/t1.csv");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
    EXPECT_NE(text.find("100,row 100\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(job + "/t2.csv"));
    EXPECT_FALSE(fs::exists(job + "/t3.csv"));
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ExportStopTest, ::testing::Values(kExportSQLite, kExportCSV),
                         [](const auto& info) {
                           return std::string(info.param == kExportSQLite ? "SQLite"
                                              : info.param == kExportCSV  ? "CSV"
                                                                          : "PDF");
                         });

TEST(UntrustedSchemaTest, ObjectsRunOnlyAsTheirOwnKindOfStatement) {
  TempDir dir;
  const std::string source = dir.File("u.db");
  const std::string evil = dir.File("evil.db");
  test::BuildDatabase(source, 4096,
                      "CREATE TABLE t(a); INSERT INTO t VALUES (1);"
                      "CREATE VIEW v AS SELECT a FROM t; CREATE INDEX i ON t(a);"
                      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'CREATE VIEW v AS SELECT 1; ATTACH DATABASE ''" + evil +
                          "'' AS evil' WHERE name = 'v';"
                          "UPDATE sqlite_master SET sql = 'CREATE TABLE evil(x)' WHERE name = 'i';");
  Exporter exporter;
  exporter.Load(source);
  const auto result = exporter.Run(dir.path(), kExportSQLite);
  const std::string out = Folder(result) + "/u.db";
  // The index row whose statement makes a table is that table, named as its statement names it
  // (and made from its column list alone).
  EXPECT_EQ(Names(out, "table"), "evil t ");
  EXPECT_EQ(Names(out, "view"), "");
  EXPECT_EQ(Names(out, "index"), "");
  EXPECT_EQ(Names(out, "trigger"), "tr ");
  EXPECT_FALSE(fs::exists(evil));
}

TEST(OutputFailureTest, JobEndsWithAMessageWhenItsOutputCannotBeMade) {
  TempDir dir;
  const std::string source = dir.File("f.db");
  test::BuildDatabase(source, 4096, "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  // A folder path the system accepts but longer than SQLite opens database files by.
  std::string deep = dir.path();
  while (deep.size() < 600) deep += "/" + std::string(100, 'd');
  ASSERT_TRUE(CreateFolders(W(deep)));
  test::WriteFileBytes(dir.File("plain-file"), {1});
  const struct {
    std::string folder;
    int type;
    std::u16string message;
  } cases[] = {{deep, kExportSQLite, u"Can not open the database "},
               {dir.File("plain-file"), kExportCSV, u"Failed to create folder at path"}};
  for (const auto& c : cases) {
    RecordingMessages messages;
    Exporter exporter;
    exporter.Load(source);
    const auto result = exporter.Run(c.folder, c.type);
    EXPECT_TRUE(result.failed) << c.folder;
    EXPECT_TRUE(result.databases.empty());
    ASSERT_EQ(messages.notices.size(), 1u);
    EXPECT_EQ(messages.notices[0].rfind(c.message, 0), 0u) << Utf8(messages.notices[0]);
  }
}

}  // namespace
}  // namespace lithorex
