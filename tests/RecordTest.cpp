// Records and live rows: every serial type, overflow chains, encodings, page sizes and the
// tables SQLite treats specially, each checked against what the SQLite library returns.
#include <filesystem>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "reader/Format.h"
#include "reader/Record.h"

namespace lithorex {
namespace {

using test::RecordingMessages;
using test::RecordingPane;
using test::TempDir;
using test::W;

using Rows = std::vector<std::vector<std::u16string>>;

// The preview's value texts, computed by SQLite from the intact file.
Rows Expected(const std::string& path, const std::string& table, const std::vector<std::string>& columns,
              const std::string& keyColumn = "") {
  std::string select;
  for (const auto& c : columns) {
    select += select.empty() ? "" : ", ";
    // Follows the preview's rules for each value: reals with six decimals, a fixed word for blobs
    // and for NULL, and integers and text as they are. Names are quoted but not escaped, so a
    // column or table name with a double quote in it cannot be passed here.
    select += "CASE typeof(\"" + c + "\") WHEN 'real' THEN printf('%f', \"" + c +
              "\") WHEN 'blob' THEN 'Blob' WHEN 'null' THEN 'NULL' ELSE \"" + c + "\" END";
  }
  Rows out;
  // Without a key column the rows come in whatever order SQLite returns them; pass one when rows
  // are compared by position.
  for (const auto& row : test::Query(path, "SELECT " + select + " FROM \"" + table + "\"" +
                                               (keyColumn.empty() ? "" : " ORDER BY " + keyColumn))) {
    out.emplace_back();
    for (const auto& v : row) out.back().push_back(W(v));
  }
  return out;
}

// Opens one file for a test. The recorder is declared first so that it is in place before the
// parser loads anything. A failed load is reported by the constructor but does not stop the test,
// so later checks may fail as a consequence.
struct Loaded {
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  explicit Loaded(const std::string& path) { EXPECT_TRUE(parser.LoadDatabase(W(path))); }
  RecordingPane Show(const std::string& name, int kind = kObjectTable) {
    RecordingPane pane;
    parser.FillSQLiteDataInList(W(name), &pane, kind, false, nullptr, nullptr, nullptr);
    return pane;
  }
};

// The integers sit at the edges of SQLite's storage widths: 0 and 1 take no bytes in the record,
// 127 and -128 take one, 32767 two, 8388607 three, 2147483647 four, 140737488355327 six and
// 9223372036854775807 eight. The reals are not whole numbers that SQLite would store as integers;
// 1e20 is whole but too large for that. Empty text and an empty blob cover values of zero length.
const char kEveryType[] =
    "CREATE TABLE v(id INTEGER PRIMARY KEY, i, r REAL, t TEXT, b BLOB, n);"
    "INSERT INTO v VALUES(1, 0, 0.5, 'zero', x'00', NULL);"
    "INSERT INTO v VALUES(2, 1, -2.25, 'one', x'0102', 7);"
    "INSERT INTO v VALUES(3, -1, 3.141592653589793, ' padded ', x'', -128);"
    "INSERT INTO v VALUES(4, 127, 1e20, 'caf\xC3\xA9', x'FF', -32768);"
    "INSERT INTO v VALUES(5, 32767, -0.75, '\xE4\xB8\xAD\xE6\x96\x87', NULL, 8388607);"
    "INSERT INTO v VALUES(6, -8388608, 12345.678, 'O''Brien \"quoted\", comma', NULL, 2147483647);"
    "INSERT INTO v VALUES(7, -2147483648, 1.125, '', NULL, 140737488355327);"
    "INSERT INTO v VALUES(8, -140737488355328, 2.5, 'x', NULL, 9223372036854775807);"
    "INSERT INTO v VALUES(9, -9223372036854775808, 0.25, 'y', NULL, 0);";

struct EncodingCase {
  const char* encoding;
  int pageSize;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.encoding << ", pages of " << c.pageSize << " bytes"; }

class EveryTypeTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EveryTypeTest, PreviewEqualsTheLibrarysValues) {
  TempDir dir;
  const std::string path = dir.File("v.db");
  test::BuildDatabase(path, GetParam().pageSize, kEveryType, GetParam().encoding);
  Loaded loaded(path);
  const auto pane = loaded.Show("v");
  // The expected values come from the SQLite library reading the same file, so a new row in
  // kEveryType needs no expected text of its own. Ordering by id matches the order in which the
  // rowid tree is walked.
  const Rows expected = Expected(path, "v", {"id", "i", "r", "t", "b", "n"}, "id");  // ' padded ' keeps its spaces
  EXPECT_EQ(pane.rows[0], expected);
  EXPECT_EQ(pane.headers[0], (std::vector<std::u16string>{u"id", u"i", u"r", u"t", u"b", u"n"}));
  // The pane's third list receives the same column titles as the first.
  EXPECT_EQ(pane.headers[2], pane.headers[0]);
}

INSTANTIATE_TEST_SUITE_P(Encodings, EveryTypeTest,
                         ::testing::Values(EncodingCase{"UTF-8", 4096}, EncodingCase{"UTF-16le", 4096},
                                           EncodingCase{"UTF-16be", 4096}, EncodingCase{"UTF-8", 512},
                                           EncodingCase{"UTF-16le", 65536}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.encoding) + "_" +
                                              std::to_string(info.param.pageSize);
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so UTF-16le_4096 becomes UTF_16le_4096.
                           for (auto& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(RecordTest, SchemaTextSpanningSeveralOverflowPages) {
  TempDir dir;
  const std::string path = dir.File("wide.db");
  // 300 columns make the statement far longer than a 512-byte page, so its row in the schema table
  // has to be put together from a chain of overflow pages.
  std::string sql = "CREATE TABLE wide(c0 INTEGER";
  for (int i = 1; i < 300; ++i) sql += ", column_number_" + std::to_string(i) + " TEXT";
  sql += ");";
  test::BuildDatabase(path, 512, sql + "INSERT INTO wide(c0) VALUES(1);");
  Loaded loaded(path);
  ASSERT_EQ(loaded.parser.catalog().tables.size(), 1u);
  const std::u16string statement = loaded.parser.CreateTable(loaded.parser.catalog().tables.front(), 4);
  EXPECT_EQ(statement, W(test::Query(path, "SELECT sql FROM sqlite_master WHERE name = 'wide'")[0][0]));
  // Guards the test itself: at more than 1536 characters the text cannot fit on three pages, so an
  // overflow chain was really followed.
  EXPECT_GT(statement.size(), 3 * 512u);
  // Loading fills the catalog but no column list; no table has been selected at this point.
  EXPECT_EQ(loaded.parser.columns().size(), 0u);
  EXPECT_EQ(loaded.Show("wide").rows[0].size(), 1u);
}

TEST(RecordTest, TextPastTheLocalPartComesFromTheOverflowPage) {
  TempDir dir;
  const std::string path = dir.File("o.db");
  // 500 bytes on 512-byte pages: more than a table leaf keeps locally, less than a page.
  test::BuildDatabase(path, 512,
                      "CREATE TABLE o(id INTEGER PRIMARY KEY, t TEXT, tail INTEGER);"
                      "INSERT INTO o VALUES(1, printf('%.500c', 'q'), 42);");
  Loaded loaded(path);
  const auto rows = loaded.Show("o").rows[0];
  ASSERT_EQ(rows.size(), 1u);
  // The record is 506 bytes: 5 of header, 500 of text and 1 for the integer. A leaf on these pages
  // keeps at most 512 - 35 = 477, so only 39 bytes stay local, the header and the first 34
  // characters, and the other 467 are on one overflow page.
  EXPECT_EQ(rows[0][1], std::u16string(500, u'q'));
  EXPECT_EQ(rows[0][2], u"42");  // the value after the long one is read from the chain too
}

TEST(RecordTest, HeaderLongerThanTheLocalPartIsReadFromTheOverflowChain) {
  // A record of 2,000 columns has a header of 2,002 bytes or more; where the payload's size puts
  // only the minimum local part on the leaf, the header goes on over the overflow pages.
  TempDir dir;
  const std::string path = dir.File("wide.db");
  std::vector<std::string> columns;
  std::string create = "CREATE TABLE w(", values;
  for (int i = 0; i < 2000; ++i) {
    columns.push_back("c" + std::to_string(i));
    create += (i ? ", c" : "c") + std::to_string(i);
    values += std::string(i ? ", " : "") + (i % 3 ? "printf('r%dc" + std::to_string(i) + "', n)" : "n * " + std::to_string(i));
  }
  create += ");";
  for (const int pageSize : {512, 4096}) {
    test::BuildDatabase(path, pageSize,
                        create + "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 19) "
                                 "INSERT INTO w SELECT " + values + " FROM k;");
    Loaded loaded(path);
    EXPECT_EQ(loaded.Show("w").rows[0], Expected(path, "w", columns)) << pageSize;
    EXPECT_TRUE(loaded.messages.notices.empty()) << pageSize;
  }
}

TEST(RecordTest, TextLongerThanAPageIsShownWhole) {
  TempDir dir;
  const std::string path = dir.File("long.db");
  // The same text takes 3000 bytes in UTF-8 and 6000 in UTF-16, so the chain has 5 overflow pages
  // in the first round and 11 in the second. A length counted in bytes where characters are meant
  // would show up in the second.
  for (const char* encoding : {"UTF-8", "UTF-16le"}) {
    test::BuildDatabase(path, 512,
                        "CREATE TABLE o(id INTEGER PRIMARY KEY, t TEXT);"
                        "INSERT INTO o VALUES(1, printf('%.3000c', 'w'));",
                        encoding);
    Loaded loaded(path);
    const auto rows = loaded.Show("o").rows[0];
    ASSERT_EQ(rows.size(), 1u) << encoding;
    EXPECT_EQ(rows[0][1], std::u16string(3000, u'w')) << encoding;
  }
}

TEST(RecordTest, LoopingOverflowChainEnds) {
  TempDir dir;
  const std::string path = dir.File("loop.db");
  test::BuildDatabase(path, 512,
                      "CREATE TABLE o(id INTEGER PRIMARY KEY, t TEXT);"
                      "INSERT INTO o VALUES(1, printf('%.3000c', 'q'));");
  // Point the second overflow page back at the first.
  std::vector<int64_t> overflow;
  for (const auto& p : test::TreePages(path, "o"))
    if (p.type == "overflow") overflow.push_back(p.page);
  ASSERT_GE(overflow.size(), 3u);
  const auto first = static_cast<uint32_t>(overflow.front());
  test::PatchBytes(path, (overflow[1] - 1) * 512, {uint8_t(first >> 24), uint8_t(first >> 16),
                                                        uint8_t(first >> 8), uint8_t(first)});
  Loaded loaded(path);
  // In a CSV export with media files the long value is read to the end of its chain into a file.
  TempDir out;
  auto& p = loaded.parser;
  p.SetExportOptions({.type = kExportCSV, .activeRecords = true, .mediaFiles = true});
  const auto result = RunExportJob(p, W(out.path()), {ExportSelection{p.currentPath(), {u"o"}, {}, {}, {}}});
  const std::string job = test::Utf8(result.databases.at(0).folder);
  // Each overflow page is read once: the loop is cut, not followed, and the part of the value
  // read before the cut is kept (a partial value), each page's bytes once.
  uintmax_t written = 0;
  if (std::filesystem::exists(job + "/Media Files/o"))
    for (const auto& f : std::filesystem::directory_iterator(job + "/Media Files/o")) written += f.file_size();
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, overflow.size() * 512);
  const auto csv = test::ReadFileBytes(job + "/o.csv");
  const std::string text(csv.begin(), csv.end());
  EXPECT_FALSE(text.ends_with("\r\n1,NULL\r\n")) << text;
  EXPECT_EQ(p.File().damage.recordsCutShort, 1);
}

TEST(RecordTest, SpecialTablesAndNames) {
  TempDir dir;
  const std::string path = dir.File("s.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE \"order details\"(id INTEGER PRIMARY KEY AUTOINCREMENT, qty INT NOT NULL DEFAULT 3);"
                      "CREATE TABLE \"it's\"(a TEXT, b);"
                      "CREATE TABLE wr(k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
                      "CREATE INDEX qty_index ON \"order details\"(qty);"
                      "CREATE VIEW big AS\n  SELECT * FROM \"order details\" WHERE qty > 1;"
                      "CREATE TRIGGER t1 AFTER INSERT ON \"it's\" BEGIN SELECT 1; END;"
                      "INSERT INTO \"order details\"(qty) VALUES(5), (6);"
                      "INSERT INTO \"it's\" VALUES('O''Neil', 1);"
                      "INSERT INTO wr VALUES('a', 1), ('b', 2);"
                      "ANALYZE;");
  Loaded loaded(path);
  auto& p = loaded.parser;
  // Tables are listed in schema order. SQLite adds sqlite_sequence with the first AUTOINCREMENT
  // table, so it comes second, and ANALYZE adds sqlite_stat1 at the end. The view, the index and
  // the trigger are not in this list.
  EXPECT_EQ(p.Current().tableNames,
            (std::vector<std::u16string>{u"order details", u"sqlite_sequence", u"it's", u"wr", u"sqlite_stat1"}));
  // After a load the current table name is that of the last table in the list.
  EXPECT_EQ(p.TableName(), u"sqlite_stat1");

  EXPECT_EQ(loaded.Show("order details").rows[0], (Rows{{u"1", u"5"}, {u"2", u"6"}}));
  EXPECT_EQ(loaded.Show("it's").rows[0], (Rows{{u"O'Neil", u"1"}}));  // apostrophes are kept
  // A WITHOUT ROWID table keeps its rows in a tree of index pages, not table pages, so this row
  // set goes through a different page type than the ones above.
  EXPECT_EQ(loaded.Show("wr").rows[0], (Rows{{u"a", u"1"}, {u"b", u"2"}}));
  // The stored 2 is the highest id given out so far for the AUTOINCREMENT table.
  EXPECT_EQ(loaded.Show("sqlite_sequence").rows[0], (Rows{{u"order details", u"2"}}));
  EXPECT_EQ(loaded.Show("sqlite_stat1").rows[0].size(),
            test::Query(path, "SELECT * FROM sqlite_stat1").size());

  const auto view = loaded.Show("big", kObjectView);
  // Views, indexes and triggers have no rows of their own to show; the pane gets their SQL as one
  // text in detail instead.
  EXPECT_EQ(view.mode, 1);
  // The line feed in the stored statement is shown as CR LF; the rest is unchanged.
  EXPECT_EQ(view.detail, u"CREATE VIEW big AS\r\n  SELECT * FROM \"order details\" WHERE qty > 1");
  EXPECT_EQ(loaded.Show("qty_index", kObjectIndex).detail, u"CREATE INDEX qty_index ON \"order details\"(qty)");
  EXPECT_EQ(loaded.Show("t1", kObjectTrigger).detail,
            u"CREATE TRIGGER t1 AFTER INSERT ON \"it's\" BEGIN SELECT 1; END");
  // The lookup compares case: the view is stored as big, so BIG gives an empty text and no error.
  EXPECT_EQ(p.GetSQLiteView(u"BIG"), u"");

  // The columns are loaded for a table given both by name and by its row in the table list, so the
  // row has to be looked up for the same name.
  p.LoadColumns(u"order details", p.FindTableRow(u"order details"));
  ASSERT_EQ(p.columns().size(), 2u);
  // Column properties are held as text, the flags too: "1" means set, and a default value appears
  // as it is written in the statement.
  EXPECT_EQ(p.columns()[0]->type, u"INTEGER");
  EXPECT_EQ(p.columns()[0]->pk, u"1");
  EXPECT_EQ(p.columns()[0]->autoinc, u"1");
  EXPECT_EQ(p.columns()[1]->notnull, u"1");
  EXPECT_EQ(p.columns()[1]->dflt_value, u"3");
  EXPECT_TRUE(p.bIsFirstColoumIsAutoIncrementOrPrimaaryKey(true));
}

TEST(RecordTest, RowsWithMoreValuesThanColumnsAreNotPreviewed) {
  TempDir dir;
  const std::string path = dir.File("m.db");
  // The row is stored with three values before the schema is rewritten to name two columns, so
  // record and statement disagree while the file itself stays readable.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(a, b, c); INSERT INTO t VALUES(1, 2, 3);"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'CREATE TABLE t(a, b)' WHERE name = 't';");
  test::BuildDatabase(dir.File("dummy.db"), 1024, "");
  Loaded loaded(path);
  // The row is left out as a whole and not shortened to the two known columns.
  EXPECT_TRUE(loaded.Show("t").rows[0].empty());
}

TEST(RecordTest, SchemaStatementsAreRunOneAtATimeAndOnlyCreateTable) {
  TempDir dir;
  const std::string path = dir.File("evil.db");
  const std::string smuggled = dir.File("smuggled.db");
  // The inner quotes are doubled because each replacement statement is itself a string inside an
  // UPDATE. One row then holds a second statement after its CREATE TABLE, and the other a CREATE
  // TABLE that takes its content from a query.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE good(a); CREATE TABLE bad(a); CREATE TABLE worse(a);"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'CREATE TABLE bad(a); ATTACH ''" + smuggled +
                          "'' AS e' WHERE name = 'bad';"
                          "UPDATE sqlite_master SET sql = 'CREATE TABLE worse AS SELECT load_extension(''x'')' "
                          "WHERE name = 'worse';");
  Loaded loaded(path);
  // The two tables whose statements were not run are still listed, with a column for each value
  // of their first record (one when they have none).
  EXPECT_EQ(loaded.parser.Current().tableNames, (std::vector<std::u16string>{u"good", u"bad", u"worse"}));
  EXPECT_EQ(loaded.parser.Current().standInStatements.size(), 2u);
  // Attaching a database creates its file, so the file's absence shows that the second statement
  // in the row of bad was not run.
  EXPECT_FALSE(PathExists(W(smuggled)));
}

TEST(RecordTest, ShortestRealTextReadsBackExactly) {
  // The comparison is exact, with no tolerance: the text must carry enough digits to give back the
  // same double. 0.1 and a third have no finite binary form, 1e300 needs an exponent, and
  // -2.5e-310 is below the normal range, where fewer bits are left.
  for (double d : {0.1, 1.0 / 3.0, 1e300, -2.5e-310, 12345.678}) {
    const std::u16string text = FormatReal(d, true);
    EXPECT_EQ(std::strtod(test::Utf8(text).c_str(), nullptr), d);
  }
  // With false the text has six decimals, rounded, as in the preview, and does not read back to
  // the same number.
  EXPECT_EQ(FormatReal(3.141592653589793, false), u"3.141593");
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

// A record whose header size is a varint near 2^63: no header of any page is that long, so the
// record gives no values and has no extent, and nothing is subtracted from the size first (the
// sanitizer build checks that no signed arithmetic overflows on the way).
struct HugeHeaderCase {
  const char* name;
  std::vector<uint8_t> headerSize;
};
void PrintTo(const HugeHeaderCase& c, std::ostream* os) { *os << c.name; }

class HugeHeaderSizeTest : public ::testing::TestWithParam<HugeHeaderCase> {};

TEST_P(HugeHeaderSizeTest, GivesNoValuesAndNoExtent) {
  DatabaseFile file;
  file.SetGeometry(4096, 1);
  // A table leaf cell: payload size, rowid 1, then the record (header size, two serial types
  // for an integer and a 3-byte text, the values).
  std::vector<uint8_t> record = GetParam().headerSize;
  // 0x01 is the serial type of a one-byte integer and 0x13 = 19 = 13 + 2 * 3 that of a three-byte
  // text. The value 7 and the letters a, b, c follow, so everything except the header size is well
  // formed.
  for (const int b : {0x01, 0x13, 0x07, int{'a'}, int{'b'}, int{'c'}}) record.push_back(static_cast<uint8_t>(b));
  // The payload size is 9 + 6 = 15, under 128, so a single byte is a complete varint for it.
  std::vector<uint8_t> page = {static_cast<uint8_t>(record.size()), 0x01};
  page.insert(page.end(), record.begin(), record.end());
  // The view goes on with zeros after the cell, so a decoder that ran on past the record would
  // find bytes to read and could return values.
  page.resize(64, 0);
  const ByteView view(page);
  RecordDecoder decoder(file);
  const CellFront cell = decoder.ReadCellFront(format::kLeafTablePage, view, 0);
  // The front of the cell, payload size and rowid, is sound and has to be accepted. That way the
  // empty result below comes from the header size and not from an unreadable cell.
  ASSERT_TRUE(cell.readable);
  ItemList items;
  decoder.describeContent(view, cell.recordOffset, cell.localSize, cell.payloadSize, RecordOptions(), items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(RecordDecoder::RecordExtent(view, cell.recordOffset), 0u);
}

// Eight bytes of seven bits and a ninth of eight fill 64 bits. 0xC0 sets bit 63, so as signed
// numbers the first two are the lowest value and the lowest plus 9, the third is -1 and the last,
// with bit 63 clear, is the highest. Taking the varint's own nine bytes off the first would
// overflow, and taking them off the second lands exactly on the lowest value.
INSTANTIATE_TEST_SUITE_P(
    Varints, HugeHeaderSizeTest,
    ::testing::Values(HugeHeaderCase{"TwoToThe63", {0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
                      HugeHeaderCase{"TwoToThe63PlusNine", {0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x09}},
                      HugeHeaderCase{"TwoToThe64MinusOne", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                      HugeHeaderCase{"TwoToThe63MinusOne", {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lithorex
