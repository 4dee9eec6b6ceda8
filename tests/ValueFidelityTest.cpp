// Values come out as the file holds them or not at all: UTF-16 text whatever its first
// character, values past a broken overflow chain, and a text "NULL" in a key column.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "Fixtures.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "export/RowText.h"
#include "platform/DeepLog.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::RecordingMessages;
using test::RecordingPane;
using test::TempDir;
using test::Utf8;
using test::W;

using Rows = std::vector<std::vector<std::u16string>>;
using QueryRows = std::vector<std::vector<std::string>>;

struct Loaded {
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  explicit Loaded(const std::string& path) { EXPECT_TRUE(parser.LoadDatabase(W(path))); }
  Rows Show(const std::string& name) {
    RecordingPane pane;
    parser.FillSQLiteDataInList(W(name), &pane, kObjectTable, false, nullptr, nullptr, nullptr);
    return pane.rows[0];
  }
  ExportJobResult Export(const std::string& folder, int type) {
    parser.exportType = type;
    parser.exportActiveRecords = true;
    parser.exportDeletedRecords = false;
    parser.exportAllMediaFiles = true;
    return RunExportJob(parser, W(folder), {ExportSelection{parser.currentPath, parser.Current().tableNames, {}, {}, {}}});
  }
};

ITEM Value(const std::u16string& text, ValueClass valueClass) {
  ITEM item;
  item.text = text;
  item.valueClass = valueClass;
  return item;
}

// Every entry the diagnostic log holds in `folder`, whatever hour files they went to.
std::u16string LogText(const std::string& folder) {
  std::u16string text;
  if (!fs::exists(folder)) return text;
  for (const auto& f : fs::directory_iterator(folder)) {
    const auto bytes = test::ReadFileBytes(f.path().string());
    text += Utf16LeBytesToString(bytes.data(), bytes.size());
  }
  return text;
}

// The diagnostic log goes to a folder of the test's own while it lives.
struct LogFolder {
  TempDir dir;
  LogFolder() { SetDeepLogFolderOverride(W(dir.File("DEEP_LOGS"))); }
  ~LogFolder() { SetDeepLogFolderOverride(W(::testing::TempDir() + "lithorex-test-logs")); }
  std::u16string Text() const { return LogText(dir.File("DEEP_LOGS")); }
};

TEST(ValueFidelityTest, Utf16TextStartingWithAZeroByteComesBackExactly) {
  // The first character of each text has a zero byte: its low byte (U+4E00, U+0100, U+0400) is
  // the first byte in little-endian order, its high byte in big-endian order (U+0041).
  const std::vector<std::u16string> texts = {u"\u4E00\u4E8C\u4E09", u"\u0100b", u"\u0400x", u"Ab", u"\u4E00"};
  for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
    TempDir dir;
    const std::string path = dir.File("u.db");
    std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);";
    for (const auto& text : texts) sql += "INSERT INTO t(s) VALUES('" + Utf8(text) + "');";
    test::BuildDatabase(path, 1024, sql, encoding);
    Loaded loaded(path);
    const Rows rows = loaded.Show("t");
    ASSERT_EQ(rows.size(), texts.size()) << encoding;
    for (size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(rows[k][1], texts[k]) << encoding << " row " << k;
  }
}

// A row whose blob runs over overflow pages, followed by more values, with the chain cut after
// its first overflow page: the blob and everything after it cannot be read.
class BrokenChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("chain.db");
    test::BuildDatabase(path_, 512,
                        "CREATE TABLE o(id INTEGER PRIMARY KEY, head TEXT, b BLOB, t TEXT, tail INTEGER, r REAL);"
                        "INSERT INTO o VALUES(1, 'h', zeroblob(3000), 'x', 42, 1.5);"
                        "INSERT INTO o VALUES(2, 'whole', x'01', 'y', 7, 2.5);");
    std::vector<int64_t> overflow;
    for (const auto& p : test::TreePages(path_, "o"))
      if (p.type == "overflow") overflow.push_back(p.page);
    ASSERT_GE(overflow.size(), 3u);
    test::PatchBytes(path_, (overflow.front() - 1) * 512, {0, 0, 0, 0});
  }

  TempDir dir_;
  std::string path_;
  LogFolder log_;
};

TEST_F(BrokenChainTest, PreviewLeavesUnreadValuesEmpty) {
  Loaded loaded(path_);
  EXPECT_EQ(loaded.Show("o"), (Rows{{u"1", u"h", u"", u"", u"", u""}, {u"2", u"whole", u"Blob", u"y", u"7", u"2.500000"}}));
  EXPECT_EQ(loaded.parser.File().damage.recordsCutShort, 1);
  const std::u16string log = log_.Text();
  const size_t cellOffset = log.find(u"Table o, page 2, cell offset ");
  ASSERT_NE(cellOffset, std::u16string::npos) << Utf8(log);
  EXPECT_NE(log.find(u": values 3, 4, 5, 6 ", cellOffset), std::u16string::npos) << Utf8(log);
}

TEST_F(BrokenChainTest, ExportsWriteNullForUnreadValues) {
  {
    Loaded loaded(path_);
    TempDir out;
    const auto result = loaded.Export(out.path(), kExportSQLite);
    ASSERT_EQ(result.databases.size(), 1u);
    EXPECT_EQ(test::Query(Utf8(result.databases[0].folder) + "/chain.db",
                          "SELECT id, quote(head), quote(b), quote(t), quote(tail), quote(r) FROM o ORDER BY id"),
              (QueryRows{{"1", "'h'", "NULL", "NULL", "NULL", "NULL"}, {"2", "'whole'", "X'01'", "'y'", "7", "2.5"}}));
  }
  {
    Loaded loaded(path_);
    TempDir out;
    std::vector<std::u16string> rows;
    loaded.parser.rowObserver = [&](const std::u16string& text, const std::u16string&, bool) { rows.push_back(text); };
    const auto result = loaded.Export(out.path(), kExportCSV);
    ASSERT_EQ(rows.size(), 2u);
    const std::u16string sep = kRowSeparator;
    EXPECT_EQ(rows[0], u"1" + sep + u"h" + sep + u"NULL" + sep + u"NULL" + sep + u"NULL" + sep + u"NULL" + sep + u"\n");
    // The fragment of the cut blob is no media file; the whole one of row 2 is.
    const std::string media = Utf8(result.databases[0].folder) + "/Media Files/o";
    ASSERT_TRUE(fs::exists(media));
    EXPECT_EQ(std::distance(fs::directory_iterator(media), {}), 1);
  }
}

TEST(ValueFidelityTest, OnlyAStoredNullInAKeyColumnIsTheRowid) {
  TempDir dir;
  const std::string path = dir.File("k.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE k(name TEXT PRIMARY KEY, v);"
                      "INSERT INTO k VALUES('NULL', 1);"
                      "INSERT INTO k VALUES('other', 2);"
                      "INSERT INTO k VALUES(NULL, 3);");
  Loaded loaded(path);
  EXPECT_EQ(loaded.Show("k"), (Rows{{u"NULL", u"1"}, {u"other", u"2"}, {u"3", u"3"}}));

  // The same rule for one value of every kind in a key column.
  ColumnList columns;
  columns.push_back(std::make_unique<SQLiteColumnInfo>(SQLiteColumnInfo{u"k", u"TEXT", u"0", u"", u"1", u"0"}));
  struct Case {
    ITEM value;
    std::u16string shown;
  };
  ITEM unread = Value(u"NULL", ValueClass::Null);
  unread.unread = true;
  const Case cases[] = {
      {Value(u"NULL", ValueClass::Text), u"NULL"},
      {Value(u"NULL", ValueClass::Null), u"9"},
      {unread, u"NULL"},
      {Value(u"5", ValueClass::Integer), u"5"},
  };
  for (const auto& c : cases) {
    RecoveredRow row;
    row.rowid = 9;
    row.values = {c.value};
    EXPECT_EQ(row.ShownText(0, columns), c.shown) << Utf8(c.value.text) << static_cast<int>(c.value.valueClass);
  }
}

// Live rows reach their CSV file straight from their values unless the row texts are watched;
// both ways give the same bytes, for every kind of value a field can hold.
TEST(ValueFidelityTest, CsvLinesFromValuesEqualThoseFromRowTexts) {
  for (const std::string encoding : {"UTF-8", "UTF-16le"}) {
    TempDir dir;
    const std::string path = dir.File("c.db");
    test::BuildDatabase(path, 1024,
                        "CREATE TABLE c(id INTEGER PRIMARY KEY, a, b TEXT);"
                        "INSERT INTO c VALUES(1, 'plain', 'comma, inside');"
                        "INSERT INTO c VALUES(2, 'say \"hi\"', 'line\r\nbreak');"
                        "INSERT INTO c VALUES(3, 'xSpecialSepRatrery', 'caf\u00e9 \u20ac \U0001F600');"
                        "INSERT INTO c VALUES(4, -9223372036854775808, 1.5e300);"
                        "INSERT INTO c VALUES(5, NULL, x'00ff');"
                        "INSERT INTO c VALUES(NULL, 0.1, '');"
                        "INSERT INTO c VALUES(7, CAST(x'41ed' AS TEXT), 'bad byte');"
                        "ALTER TABLE c ADD COLUMN d DEFAULT 'later';"
                        "INSERT INTO c VALUES(8, 'all', 'four', 'values');",
                        encoding);
    const auto exportCsv = [&](bool watched) {
      Loaded loaded(path);
      TempDir out;
      if (watched) loaded.parser.rowObserver = [](const std::u16string&, const std::u16string&, bool) {};
      QuillonSQLiteParser& parser = loaded.parser;
      parser.exportType = kExportCSV;
      parser.exportActiveRecords = true;
      const auto result =
          RunExportJob(parser, W(out.path()), {ExportSelection{parser.currentPath, {u"c"}, {}, {}, {}}});
      return test::ReadFileBytes(Utf8(result.databases.at(0).folder) + "/c.csv");
    };
    const auto direct = exportCsv(false);
    EXPECT_GT(direct.size(), 100u) << encoding;
    const auto watched = exportCsv(true);
    EXPECT_EQ(std::string(direct.begin(), direct.end()), std::string(watched.begin(), watched.end())) << encoding;
  }
}

// A blob larger than a row is bound whole goes into its row piece by piece, byte for byte; a
// table without rowids has no blob handles and takes it bound whole.
TEST(ValueFidelityTest, LargeBlobsOfAnSqliteExportComeBackExactly) {
  TempDir dir;
  const std::string path = dir.File("b.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE r(id INTEGER PRIMARY KEY, b BLOB, t TEXT);"
                      "INSERT INTO r VALUES(1, randomblob(17000000), 'after');"
                      "INSERT INTO r VALUES(2, randomblob(100), 'small');"
                      "CREATE TABLE w(k TEXT PRIMARY KEY, b BLOB) WITHOUT ROWID;"
                      "INSERT INTO w VALUES('x', randomblob(17000000));");
  Loaded loaded(path);
  TempDir out;
  const auto result = loaded.Export(out.path(), kExportSQLite);
  ASSERT_EQ(result.databases.size(), 1u);
  const std::string output = Utf8(result.databases[0].folder) + "/b.db";
  ASSERT_TRUE(fs::exists(output));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(output.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("ATTACH '" + path + "' AS source").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM main.r a JOIN source.r s USING(id) "
                               "        WHERE a.b = s.b AND a.t = s.t), "
                               "       (SELECT count(*) FROM main.w a JOIN source.w s USING(k) WHERE a.b = s.b)",
                               -1, &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 2);
  EXPECT_EQ(sqlite3_column_int(statement, 1), 1);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

}  // namespace
}  // namespace lithorex
