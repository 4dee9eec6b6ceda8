// Values come out as the file holds them or not at all: UTF-16 text whatever its first
// character, values past a broken overflow chain, a text "NULL" in a key column, texts that hold
// any separator, and every storage class as the writers receive it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "Fixtures.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "PdfCheck.h"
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
    parser.SetExportOptions({.type = type, .activeRecords = true, .mediaFiles = true});
    return RunExportJob(parser, W(folder), {ExportSelection{parser.currentPath(), parser.Current().tableNames, {}, {}, {}}});
  }
};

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
// its first overflow page: the blob keeps the bytes read before the cut (a partial value), and
// nothing after it can be read.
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

// The preview shows a value a broken chain lost as NULL, as `show` and the exports do; the blob
// the cut ran through keeps its first bytes.
TEST_F(BrokenChainTest, PreviewShowsUnreadValuesAsNull) {
  Loaded loaded(path_);
  EXPECT_EQ(loaded.Show("o"),
            (Rows{{u"1", u"h", u"Blob", u"NULL", u"NULL", u"NULL"}, {u"2", u"whole", u"Blob", u"y", u"7", u"2.500000"}}));
  EXPECT_EQ(loaded.parser.File().damage.recordsCutShort, 1);
  const std::u16string log = log_.Text();
  const size_t cellOffset = log.find(u"Table o, page 2, cell offset ");
  ASSERT_NE(cellOffset, std::u16string::npos) << Utf8(log);
  EXPECT_NE(log.find(u": values 4, 5, 6 ", cellOffset), std::u16string::npos) << Utf8(log);
}

TEST_F(BrokenChainTest, ExportsWriteNullForUnreadValues) {
  {
    Loaded loaded(path_);
    TempDir out;
    const auto result = loaded.Export(out.path(), kExportSQLite);
    ASSERT_EQ(result.databases.size(), 1u);
    const std::string exported = Utf8(result.databases[0].folder) + "/chain.db";
    // The cut blob's bytes read before the cut: some of the 3,000 zero bytes, all zero.
    EXPECT_EQ(test::Query(exported, "SELECT id, quote(head), typeof(b), length(b) BETWEEN 1 AND 2999, b = zeroblob(length(b)), "
                               "quote(t), quote(tail), quote(r) FROM o ORDER BY id"),
              (QueryRows{{"1", "'h'", "blob", "1", "1", "NULL", "NULL", "NULL"}, {"2", "'whole'", "blob", "1", "0", "'y'", "7", "2.5"}}));
  }
  {
    Loaded loaded(path_);
    TempDir out;
    const auto result = loaded.Export(out.path(), kExportCSV);
    ASSERT_EQ(result.databases.size(), 1u);
    const auto csv = test::ReadFileBytes(Utf8(result.databases[0].folder) + "/o.csv");
    const std::string text(csv.begin(), csv.end());
    EXPECT_NE(text.find("\r\n1,h,"), std::string::npos) << text;
    EXPECT_NE(text.find(",NULL,NULL,NULL\r\n"), std::string::npos) << text;
    // The bytes of the cut blob are kept as a media file, as the whole one of row 2 is.
    const std::string media = Utf8(result.databases[0].folder) + "/Media Files/o";
    ASSERT_TRUE(fs::exists(media));
    EXPECT_EQ(std::distance(fs::directory_iterator(media), {}), 2);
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
  // A TEXT key is no alias of the rowid: its NULL is a NULL, as SQLite reads it.
  EXPECT_EQ(loaded.Show("k"), (Rows{{u"NULL", u"1"}, {u"other", u"2"}, {u"NULL", u"3"}}));

  // An INTEGER PRIMARY KEY shows the rowid for a stored NULL only, whatever the value's kind.
  ColumnList columns;
  columns.push_back(std::make_unique<SQLiteColumnInfo>(SQLiteColumnInfo{u"k", u"INTEGER", u"0", u"", u"1", u"0", u""}));
  DescribeColumns(columns);
  struct Case {
    ITEM value;
    std::string shown;
  };
  ITEM unread = ITEM::Null();
  unread.unread = true;
  const Case cases[] = {
      {ITEM::Text("NULL"), "NULL"},
      {ITEM::Null(), "9"},
      {unread, "NULL"},
      {ITEM::Integer(5), "5"},
  };
  for (const auto& c : cases) {
    RecoveredRow row;
    row.rowid = 9;
    row.values = {c.value};
    EXPECT_EQ(row.ShownText(0, columns, TextUse::kExport), c.shown) << static_cast<int>(c.value.valueClass);
  }
}

// A text holding what once separated values inside the program, or a writer's own separators,
// is one value in every format, in live rows and carved ones alike.
TEST(ValueFidelityTest, TextsHoldingSeparatorsStayOneValueInEveryFormat) {
  TempDir dir;
  const std::string path = dir.File("s.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE s(id INTEGER PRIMARY KEY, a TEXT, b TEXT);"
                      "INSERT INTO s VALUES(1, 'xSpecialSepRatrery', 'z');"
                      "INSERT INTO s VALUES(20002, 'gone, SpecialSepRatrer and all', 'w');"
                      "DELETE FROM s WHERE id = 20002;");
  // Exported as a user does it, with the command line.
  const auto exportTo = [&](const std::string& format) {
    TempDir out;
    const test::ProgramRun run =
        test::RunProgram(LITHOREX_CLI, {"export", path, "--format", format, "--pdf-pause", "0", "--out", out.path(), "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string folder = run.out;
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    std::vector<std::string> texts;
    if (format == "sqlite") {
      const std::string db = folder + "/s.db";
      texts.push_back(test::Query(db, "SELECT a FROM s").at(0).at(0));
      texts.push_back(test::Query(db, "SELECT a FROM \"s (deleted)\"").at(0).at(0));
      return texts;
    }
    for (const std::string& file : {folder + "/s." + format, folder + "/Deleted/s." + format}) {
      if (!fs::exists(file)) {
        texts.push_back("(missing " + file + ")");
      } else if (format == "csv") {
        const auto bytes = test::ReadFileBytes(file);
        texts.emplace_back(bytes.begin(), bytes.end());
      } else {
        texts.push_back(test::Compact(test::PdfText(file)));
      }
    }
    return texts;
  };
  const auto csv = exportTo("csv");
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_NE(csv[0].find("\r\n1,xSpecialSepRatrery,z\r\n"), std::string::npos) << csv[0];
  EXPECT_NE(csv[1].find(",\"gone, SpecialSepRatrer and all\",w,"), std::string::npos) << csv[1];
  EXPECT_EQ(exportTo("sqlite"), (std::vector<std::string>{"xSpecialSepRatrery", "gone, SpecialSepRatrer and all"}));
  const auto pdf = exportTo("pdf");
  ASSERT_EQ(pdf.size(), 2u);
  EXPECT_NE(pdf[0].find("xSpecialSepRatrery"), std::string::npos) << pdf[0];
  EXPECT_NE(pdf[1].find(test::Compact("gone, SpecialSepRatrer and all")), std::string::npos) << pdf[1];
}

// The writers receive the rows the engine reads, typed: what an SQLite export stores for every
// live and carved row is each value's own storage class and value.
TEST(ValueFidelityTest, WritersReceiveTheTypedRowsTheReaderGives) {
  TempDir dir;
  const std::string path = dir.File("t.db");
  std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, a, b REAL, c TEXT, d BLOB);";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(20000 + i);
    sql += "INSERT INTO t VALUES(" + n + ", " + (i % 4 == 0 ? "NULL" : i % 4 == 1 ? "-9223372036854775808" : i % 4 == 2 ? "'t" + n + "'" : "x'00ff'") +
           ", " + std::to_string(i) + ".25, 'caf\u00e9 " + n + "', x'0102" + (i % 2 ? "03" : "") + "');";
  }
  sql += "DELETE FROM t WHERE id % 3 = 0;";
  test::BuildDatabase(path, 1024, sql);

  Loaded loaded(path);
  test::RecordingRows sink;
  ASSERT_TRUE(loaded.parser.ReadTableInto(u"t", sink, {.blobBytes = true, .leafMayMatch = {}}));
  // A value as SQLite's quote() writes it.
  const auto quoted = [](const RecoveredRow& row, size_t k) -> std::string {
    const ITEM& v = row.values[k];
    if (k == 0 && v.IsStoredNull() && row.rowid) return std::to_string(*row.rowid);
    switch (v.valueClass) {
      case ValueClass::Integer: return std::to_string(v.integer);
      case ValueClass::Real: return ValueText(v, {.exactReals = true});
      case ValueClass::Text: return "'" + v.bytes + "'";
      case ValueClass::Blob: {
        if (!v.inBytes) return "NULL";
        std::string hex = "X'";
        for (const unsigned char c : v.bytes) {
          static constexpr char kDigits[] = "0123456789ABCDEF";
          hex += kDigits[c >> 4];
          hex += kDigits[c & 15];
        }
        return hex + "'";
      }
      default: return "NULL";
    }
  };
  std::multiset<std::string> live, carved;
  for (const RecoveredRow& row : sink.rows) {
    if (row.values.size() != 5 || !row.Reported()) continue;
    std::string line;
    for (size_t k = 0; k < 5; ++k) line += (k ? "|" : "") + quoted(row, k);
    (row.IsCarved() ? carved : live).insert(line);
  }
  EXPECT_EQ(live.size(), 27u);
  EXPECT_FALSE(carved.empty());

  QuillonSQLiteParser& parser = loaded.parser;
  parser.SetExportOptions({.type = kExportSQLite, .activeRecords = true, .deletedRecords = true});
  const auto result = RunExportJob(parser, W(dir.path()), {ExportSelection{parser.currentPath(), {u"t"}, {}, {}, {}}});
  ASSERT_EQ(result.databases.size(), 1u);
  const std::string output = Utf8(result.databases[0].folder) + "/t.db";
  const auto lines = [&](const std::string& table) {
    std::multiset<std::string> out;
    for (const auto& r : test::Query(output, "SELECT quote(id) || '|' || quote(a) || '|' || quote(b) || '|' || "
                                             "quote(c) || '|' || quote(d) FROM " + table))
      out.insert(r.at(0));
    return out;
  };
  EXPECT_EQ(lines("t"), live);
  // Carved blobs are stored with their bytes too.
  EXPECT_EQ(lines("\"t (deleted)\""), carved);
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
