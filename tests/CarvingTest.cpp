// Deleted rows carved from table leaf pages: freeblocks and the unallocated area, the value
// table by column affinity, the freeblock chain's stop rules, damaged remnants and the dispatch
// to the preview and the writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <set>

#include "Fixtures.h"
#include "platform/Text.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "recovery/Carving.h"

namespace lithorex {
namespace {

using test::RecordingMessages;
using test::RecordingPane;
using test::TempDir;
using test::W;
using Row = std::vector<std::u16string>;


constexpr int kPageSize = 1024;

// A loaded file, its table previews and the rows carved page by page.
struct Carver {
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  std::string path;

  explicit Carver(const std::string& file) : path(file) { EXPECT_TRUE(parser.LoadDatabase(W(path))); }

  // The preview of a table: its Table Data (list 0) and Deleted (list 2) rows.
  RecordingPane Show(const std::string& table) {
    RecordingPane pane;
    parser.FillSQLiteDataInList(W(table), &pane, kObjectTable, false, nullptr, nullptr, nullptr);
    return pane;
  }
  std::vector<Row> Deleted(const std::string& table) { return Show(table).rows[2]; }

  // The carved rows of every leaf page of a table, with where each was found.
  std::vector<QuillonSQLiteParser::CarvedRow> Carve(const std::string& table) {
    parser.LoadColumns(W(table), parser.FindTableRow(W(table)));
    std::vector<QuillonSQLiteParser::CarvedRow> rows;
    std::vector<uint8_t> page;
    for (const auto& p : test::TreePages(path, table)) {
      if (p.type != "leaf" || !parser.ReadPage(p.page, page)) continue;
      EXPECT_TRUE(parser.CarveLeafPage(ByteView(page), p.page == 1 ? 100 : 0, W(table), rows));
    }
    return rows;
  }
};

// Four rows of t(id INTEGER PRIMARY KEY, cols...), the second and fourth deleted. The second's
// cell becomes a freeblock; its header overwrites the cell's first four bytes: payload size,
// rowid, record header size and the key column's serial type. The fourth's cell, the last one
// stored, lies at the start of the cell-content area and goes back to the unallocated area,
// its first four bytes overwritten the same way; its rowid takes three bytes, so the record
// header survives.
// The live rows hold NULLs, so no deleted row equals a live one (that would be a stale copy).
std::string FourRowsTwoDeleted(const std::string& columns, const std::string& values2, const std::string& values4) {
  std::string nulls = "NULL";
  for (const char c : columns) nulls += c == ',' ? ", NULL" : "";
  return "CREATE TABLE t(id INTEGER PRIMARY KEY, " + columns + "); INSERT INTO t VALUES (21, " + nulls +
         "), (22, " + values2 + "), (23, " + nulls + "), (20000, " + values4 +
         "); DELETE FROM t WHERE id IN (22, 20000);";
}

// The hash that tells a carved row's stale live copy apart: rows of one key share it, rows of
// different keys do not (a whole real is its integer, a blob is its class, every byte of a
// text counts, also past its first eight).
TEST(RowValuesHashTest, RowsHashAlikeExactlyWhenTheirKeysAreEqual) {
  const auto text = [](std::string bytes) { return ITEM::Text(std::move(bytes)); };
  const auto blob = [] { return ITEM::Blob("\x01"); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    ItemList a, b;
    bool alike;
  } cases[] = {
      {{ITEM::Integer(3)}, {ITEM::Real(3.0)}, true},
      {{ITEM::Real(-0.0)}, {ITEM::Integer(0)}, true},
      {{ITEM::Real(0.1)}, {ITEM::Real(0.1)}, true},
      {{ITEM::Real(nan)}, {ITEM::Real(-std::numeric_limits<double>::signaling_NaN())}, false},
      {{ITEM::Real(nan)}, {ITEM::Real(nan)}, true},
      {{ITEM::Real(1e16)}, {ITEM::Integer(10000000000000000)}, false},
      {{ITEM::Real(0.1)}, {ITEM::Real(0.30000000000000004 - 0.2)}, false},
      {{ITEM::Integer(1)}, {text("1")}, false},
      {{blob()}, {blob()}, true},
      {{blob()}, {ITEM::Null()}, false},
      {{ITEM::Null()}, {ITEM::Of(ValueClass::Empty)}, true},
      {{text("abcdefgh12")}, {text("abcdefgh13")}, false},
      {{text("abcdefgh")}, {text(std::string("abcdefgh\0", 9))}, false},
      {{text("")}, {ITEM::Null()}, false},
      {{text("a"), text("b")}, {text("ab")}, false},
      {{text("a"), ITEM::Integer(7)}, {text("a"), ITEM::Integer(7)}, true},
      {{ITEM::Integer(7), text("a")}, {text("a"), ITEM::Integer(7)}, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RowValuesKey(c.a) == RowValuesKey(c.b), c.alike) << RowValuesKey(c.a) << " / " << RowValuesKey(c.b);
    EXPECT_EQ(RowValuesHash(c.a) == RowValuesHash(c.b), c.alike) << RowValuesKey(c.a) << " / " << RowValuesKey(c.b);
  }
}

TEST(CarvingTest, FreeblockRowAndUnallocatedRowOfATwoColumnTable) {
  TempDir dir;
  const std::string path = dir.File("c.db");
  test::BuildDatabase(path, kPageSize, FourRowsTwoDeleted("v TEXT", "'second row'", "'fourth row'"));
  Carver carver(path);
  const RecordingPane pane = carver.Show("t");
  EXPECT_EQ(pane.rows[0].size(), 2u);
  // Freeblocks first. Both cells lost their rowids, so the key column shows empty.
  EXPECT_EQ(pane.rows[2], (std::vector<Row>{{u"", u"second row"}, {u"", u"fourth row"}}));

  const auto rows = carver.Carve("t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].origin, RowOrigin::kFreeblock);
  EXPECT_EQ(rows[1].origin, RowOrigin::kUnallocated);
}

struct ValueCase {
  const char* name;
  std::string columns;  // after the key column
  std::string values;
  Row expected;         // the carved values after the key column
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class CarvedValueTest : public ::testing::TestWithParam<ValueCase> {};

// Both carvers judge a value by its column's affinity, whatever the declared type's spelling.
TEST_P(CarvedValueTest, BothCarversDecodeByAffinity) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("v.db");
  test::BuildDatabase(path, kPageSize, FourRowsTwoDeleted(c.columns, c.values, c.values));
  Carver carver(path);
  // Both cells lost their rowid to a freeblock header.
  Row unallocated{u""}, freeblock{u""};
  unallocated.insert(unallocated.end(), c.expected.begin(), c.expected.end());
  freeblock.insert(freeblock.end(), c.expected.begin(), c.expected.end());
  EXPECT_EQ(carver.Deleted("t"), (std::vector<Row>{freeblock, unallocated}));
}

INSTANTIATE_TEST_SUITE_P(
    Types, CarvedValueTest,
    ::testing::Values(
        ValueCase{"lowerCaseInteger", "c integer", "42", {u"42"}},
        ValueCase{"intUnsigned", "c INT UNSIGNED", "-7", {u"-7"}},
        ValueCase{"bigintTwoBytes", "c BIGINT", "-300", {u"-300"}},
        ValueCase{"sixByteInteger", "c INTEGER", "140737488355327", {u"140737488355327"}},
        ValueCase{"varchar", "c varchar(255)", "'it''s, \"here\"'", {u"it's, \"here\""}},
        ValueCase{"longvarchar", "c LONGVARCHAR", "'x'", {u"x"}},
        ValueCase{"booleans", "a BOOLEAN, b BOOLEAN, t TEXT", "0, 1, 'pad'", {u"0", u"1", u"pad"}},
        ValueCase{"realSixDecimals", "c DOUBLE", "2.0 / 3", {u"0.666667"}},
        ValueCase{"floatInIntegerColumn", "c INTEGER", "2.5", {u"2.500000"}},
        ValueCase{"untyped", "a, b, c", "'hello', 12, 2.25", {u"hello", u"12", u"2.250000"}},
        ValueCase{"datetimeText", "c DATETIME", "'2024-01-31 10:00'", {u"2024-01-31 10:00"}},
        ValueCase{"nullInNullableColumn", "c TEXT, t TEXT", "NULL, 'pad'", {u"", u"pad"}},
        ValueCase{"blobSkippedBeforeText", "b BLOB, t TEXT, n INT", "x'00010203040506', 'after', 5",
                  {u"Blob", u"after", u"5"}},
        ValueCase{"textInBlobColumnSkipped", "b BLOB, n INT", "'stored as text', 9", {u"Blob", u"9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CarvingTest, EveryThirdRowOfAWiderTable) {
  // Rowids from 16384 on take three bytes: with the payload size, the four bytes a freeblock
  // header overwrites, so the record header survives. Texts and blobs stay within one-byte
  // serial types. The last pages keep their rows: a page left less than a third full is merged
  // with its neighbours, which moves its cells.
  TempDir dir;
  const std::string path = dir.File("w.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE w(n INT, b BLOB, t TEXT, r REAL); WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL "
                      "SELECT i + 1 FROM s WHERE i < 300) INSERT INTO w(rowid, n, b, t, r) SELECT i + 20000, i * 1000, zeroblob(20 + i % 7), "
                      "printf('text %05d', i) || substr('abcdefghijklmnopqrstuvwxyz', 1, i % 26), i + 0.125 FROM s; "
                      "DELETE FROM w WHERE n % 3000 = 0 AND n <= 255000;");
  std::set<Row> expected;
  for (int i = 3; i <= 255; i += 3) {
    char real[32];
    std::snprintf(real, sizeof real, "%f", i + 0.125);
    char text[16];
    std::snprintf(text, sizeof text, "text %05d", i);
    // A carved blob holds its bytes and shows as a live one does.
    expected.insert({W(std::to_string(i * 1000)), u"Blob", W(text) + W(std::string("abcdefghijklmnopqrstuvwxyz", i % 26)),
                     W(real)});
  }
  Carver carver(path);
  const RecordingPane pane = carver.Show("w");
  EXPECT_EQ(pane.rows[0].size(), 215u);
  // Every whole row once; a record its area's end cut short is reported nowhere, here as in
  // `show` and the exports.
  const std::set<Row> shown(pane.rows[2].begin(), pane.rows[2].end());
  EXPECT_TRUE(std::includes(shown.begin(), shown.end(), expected.begin(), expected.end()));
  EXPECT_EQ(pane.rows[2].size(), 85u);
}

// A page of t(id INTEGER PRIMARY KEY, v TEXT) with rows 1-6, rows 2 and 4 freed into two
// freeblocks: row 4's block (lower offset) first in the chain, then row 2's.
struct FreeblockChain : ::testing::Test {
  TempDir dir;
  std::string path = dir.File("f.db");
  int64_t pageStart = 0;
  int first = 0, second = 0;

  void SetUp() override {
    test::BuildDatabase(path, kPageSize,
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two'), "
                        "(3, 'three'), (4, 'four'), (5, 'five'), (6, 'six'); DELETE FROM t WHERE id IN (2, 4);");
    pageStart = (test::TreePages(path, "t").at(0).page - 1) * kPageSize;
    const auto bytes = test::ReadFileBytes(path);
    first = U16(bytes, pageStart + 1);
    ASSERT_GT(first, 0);
    second = U16(bytes, pageStart + first);
    ASSERT_GT(second, first);
    ASSERT_EQ(U16(bytes, pageStart + second), 0);
  }
  static int U16(const std::vector<uint8_t>& b, int64_t at) { return b[at] << 8 | b[at + 1]; }
  static std::vector<uint8_t> Be16(int v) { return {uint8_t(v >> 8), uint8_t(v)}; }
};

struct ChainCase {
  const char* name;
  int block;   // 0: the page header's first-freeblock field; 1, 2: the blocks
  int field;   // 0: next offset, 2: size
  int value;   // -1, -2: the offset of block 1 or 2
  std::vector<Row> expected;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class FreeblockChainTest : public FreeblockChain, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(FreeblockChainTest, StopRules) {
  const auto& c = GetParam();
  const int value = c.value == -1 ? first : c.value == -2 ? second : c.value;
  const int at = c.block == 0 ? 1 : (c.block == 1 ? first : second) + c.field;
  if (c.block >= 0) test::PatchBytes(path, pageStart + at, Be16(value));
  Carver carver(path);
  EXPECT_EQ(carver.Deleted("t"), c.expected);
}

const Row kFour{u"", u"four"}, kTwo{u"", u"two"};
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeblockChainTest,
    ::testing::Values(ChainCase{"intact", -1, 0, 0, {kFour, kTwo}},
                      ChainCase{"sizeFourSkipped", 1, 2, 4, {kTwo}},
                      ChainCase{"smallBlockDoesNotEndTheChain", 1, 2, 5, {kTwo}},
                      ChainCase{"loopBackReadsEachBlockOnce", 2, 0, -1, {kFour, kTwo}},
                      ChainCase{"nextEqualToItselfEnds", 1, 0, -1, {kFour}},
                      ChainCase{"blockPastThePageEndsTheWalk", 1, 2, kPageSize, {}},
                      ChainCase{"headerPastThePage", 0, 0, kPageSize - 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FreeblockChain, TextRunningPastTheAreaIsOnlyAPartialRow) {
  // Row 4's text serial type is the first byte after its freeblock header: make it claim 50 bytes.
  test::PatchBytes(path, pageStart + first + 4, {13 + 2 * 50});
  Carver carver(path);
  EXPECT_EQ(carver.Deleted("t"), (std::vector<Row>{kTwo}));
}

// t(id INTEGER PRIMARY KEY, v TEXT) with the last of three rows deleted: its record lies at the
// end of the unallocated area. Returns the file offset of its text serial type.
int64_t LastRowInUnallocatedArea(const std::string& path) {
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (11, 'one'), (12, 'two'), "
                      "(20000, 'three'); DELETE FROM t WHERE id = 20000;");
  const int64_t pageStart = (test::TreePages(path, "t").at(0).page - 1) * kPageSize;
  const auto bytes = test::ReadFileBytes(path);
  const int64_t contentStart = pageStart + (bytes[pageStart + 5] << 8 | bytes[pageStart + 6]);
  // The freed record: header size 3, serial types 0 and 13 + 2 * 5, then "three", just before the
  // content start.
  const int64_t record = contentStart - 8;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + record, bytes.begin() + record + 3),
            (std::vector<uint8_t>{3, 0, 13 + 2 * 5}));
  return record + 2;
}

TEST(UnallocatedAreaTest, DamagedCandidates) {
  TempDir dir;
  const std::string path = dir.File("u.db");
  struct Case {
    const char* name;
    uint8_t serialType;
    std::vector<Row> expected;
  };
  for (const Case& c : {Case{"intact", 13 + 2 * 5, {{u"", u"three"}}},
                        Case{"integerInTextColumnRejected", 1, {}},
                        Case{"textPastTheAreaLeavesNoRow", 13 + 2 * 6, {}},
                        Case{"shorterTextEndsFirst", 13 + 2 * 4, {{u"", u"thre"}}}}) {
    test::PatchBytes(path, LastRowInUnallocatedArea(path), {c.serialType});
    Carver carver(path);
    EXPECT_EQ(carver.Deleted("t"), c.expected) << c.name;
  }
}

// A record whose cell front is gone is read as stored, but only where it ends tells whether it
// was read at the right byte: where the area ends, or where another cell starts. A record alone in
// the middle of the area (an index entry's form: a payload size, then the record) may be the bytes
// of another value or another tree's entry, and is kept at medium confidence.
TEST(UnallocatedAreaTest, ConfidenceOfARecordWithoutItsCellFront) {
  TempDir dir;
  const std::string path = dir.File("u.db");
  struct Case {
    const char* name;
    int64_t moveBack;  // the record is copied this many bytes lower, its old bytes zeroed
    bool frontKept;    // payload size and rowid left in front of it
    Confidence expected;
  };
  for (const Case& c : {Case{"wholeCell", 0, true, Confidence::kHigh},
                        Case{"frontZeroedRecordEndsTheArea", 0, false, Confidence::kHigh},
                        Case{"indexEntryFormInTheMiddle", 40, false, Confidence::kMedium}}) {
    const int64_t record = LastRowInUnallocatedArea(path) - 2;
    constexpr size_t kRecordBytes = 8, kFrontBytes = 4;  // header 3, "three"; payload and rowid
    const auto bytes = test::ReadFileBytes(path);
    std::vector<uint8_t> moved(bytes.begin() + record, bytes.begin() + record + kRecordBytes);
    if (!c.frontKept) test::PatchBytes(path, record - kFrontBytes, std::vector<uint8_t>(kFrontBytes + kRecordBytes, 0));
    if (c.moveBack > 0) moved.insert(moved.begin(), static_cast<uint8_t>(kRecordBytes));
    if (!c.frontKept) test::PatchBytes(path, record - c.moveBack - (c.moveBack > 0 ? 1 : 0), moved);
    Carver carver(path);
    // Only the record is looked at: zeroed bytes after it read as rows of NULLs, which the
    // table reader drops.
    auto rows = carver.Carve("t");
    std::erase_if(rows, [](const RecoveredRow& row) { return row.values.size() != 2 || row.values[1].bytes != "three"; });
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].confidence, c.expected) << c.name;
  }
}

// A UTF-16 text read from one byte past its start pairs each ASCII character with the zero beside
// it the wrong way round ("LLL" as U+4C00 three times): such a reading is no text of the file.
TEST(UnallocatedAreaTest, Utf16TextReadOneByteOutOfStepIsNoText) {
  TempDir dir;
  const std::string path = dir.File("u16.db");
  for (const bool little : {true, false}) {
    const std::vector<uint8_t> stored = little ? std::vector<uint8_t>{'L', 0, 'L', 0, 'L', 0} : std::vector<uint8_t>{0, 'L', 0, 'L', 0, 'L'};
    const std::vector<uint8_t> outOfStep(stored.rbegin(), stored.rend());
    for (const bool shifted : {false, true}) {
      test::BuildDatabase(path, kPageSize,
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (11, 'one'), (12, 'two'), "
                          "(20000, 'LLL'); DELETE FROM t WHERE id = 20000;",
                          little ? "UTF-16le" : "UTF-16be");
      const auto bytes = test::ReadFileBytes(path);
      const auto text = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
      ASSERT_NE(text, bytes.end());
      if (shifted) test::PatchBytes(path, text - bytes.begin(), outOfStep);
      Carver carver(path);
      const auto rows = carver.Carve("t");
      const auto holding = [&](const std::u16string& value) {
        return std::count_if(rows.begin(), rows.end(), [&](const RecoveredRow& row) {
          return row.Reported() && row.values.size() == 2 && test::Text16(row.values[1]) == value;
        });
      };
      EXPECT_EQ(holding(u"LLL"), shifted ? 0 : 1) << little << shifted;
      EXPECT_EQ(holding(u"\u4C00\u4C00\u4C00"), 0) << little << shifted;
    }
  }
}

struct FileCase {
  const char* name;
  std::string sql;
  std::vector<Row> expected;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class DeletedListTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(DeletedListTest, CarvedRows) {
  TempDir dir;
  const std::string path = dir.File("d.db");
  test::BuildDatabase(path, kPageSize, GetParam().sql);
  Carver carver(path);
  EXPECT_EQ(carver.Deleted("t"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletedListTest,
    ::testing::Values(
        // A two-byte rowid: the freeblock header takes payload size, rowid and header size, and
        // the serial types survive. Only a rowid alias stores no bytes for its first column.
        FileCase{"firstColumnDeclaredIntegerButNotTheKey",
                 "CREATE TABLE t(n INTEGER, v TEXT); INSERT INTO t(rowid, n, v) VALUES (200, 7, 'seven'), "
                 "(201, 8, 'eight'), (202, 9, 'nine'); DELETE FROM t WHERE rowid = 201;",
                 {{u"8", u"eight"}}},
        // The freed record ends exactly where the cell-content area starts; its last columns
        // need no bytes and still belong to the row.
        // An ordinary integer key of two bytes: the freeblock header took payload size, rowid,
        // header size and the key's serial type. A one-byte key decodes too (78, then texts
        // starting a byte early) but ends a byte before the next freed cell starts.
        FileCase{"nonAliasTwoByteKeyWhereAOneByteReadingAlsoDecodes",
                 "CREATE TABLE t(k INT UNSIGNED NOT NULL, first TEXT, last TEXT); INSERT INTO t VALUES "
                 "(20001, 'Anna', 'Schulz'), (20008, 'Meike', 'Winkler'), (20009, 'Jonas', 'Becker'), "
                 "(20010, 'Lena', 'Wolf'), (20011, 'Paul', 'Richter'); DELETE FROM t WHERE k IN (20008, 20009);",
                 {{u"20009", u"Jonas", u"Becker"}, {u"20008", u"Meike", u"Winkler"}}},
        FileCase{"trailingNullColumnsAtTheEndOfTheUnallocatedArea",
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, a TEXT, b INT); INSERT INTO t VALUES "
                 "(11, 'one', 'x', 1), (20000, 'two', NULL, NULL); DELETE FROM t WHERE id = 20000;",
                 {{u"", u"two", u"", u""}}},
        FileCase{"lineBreakInACarvedTextStaysInItsRow",
                 FourRowsTwoDeleted("v TEXT", "'up' || char(13, 10) || 'down'", "'left' || char(13, 10) || 'right'"),
                 {{u"", u"up\r\ndown"}, {u"", u"left\r\nright"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CarvingTest, NothingCarvedDuringTheSchemaWalk) {
  // A dropped table leaves its schema row in a freeblock of page 1. Table a's five untyped columns
  // fit that row.
  TempDir dir;
  const std::string path = dir.File("s.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE a(p, q, r, s, u); CREATE TABLE b(y TEXT, a_column_name_long_enough_to_take, "
                      "the_statement_past_one_hundred_and_twenty_eight_bytes); CREATE TABLE c(z TEXT); DROP TABLE b;");
  Carver carver(path);
  carver.Show("a");
  std::vector<uint8_t> page;
  ASSERT_TRUE(carver.parser.ReadPage(1, page));
  std::vector<QuillonSQLiteParser::CarvedRow> rows;
  carver.parser.CarveLeafPage(ByteView(page), 100, u"a", rows);
  EXPECT_EQ(rows.size(), 1u);  // what a carving schema walk would find

  carver.parser.SetExportOptions({.type = kExportCSV, .deletedRecords = true});
  carver.parser.BeginOpen(W(path));
  ASSERT_TRUE(carver.parser.GettableName(W(path)));  // the schema walk, the columns of a still loaded
  EXPECT_EQ(carver.parser.catalog().tables.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("Deleted")));
}

// The deleted-rows CSV file of table t of the file at `path`, less its byte-order mark.
std::string DeletedCsv(const std::string& path) {
  Carver carver(path);
  TempDir out;
  QuillonSQLiteParser& parser = carver.parser;
  parser.SetExportOptions({.type = kExportCSV, .deletedRecords = true});
  const auto result = RunExportJob(parser, W(out.path()), {ExportSelection{parser.currentPath(), {u"t"}, {}, {}, {}}});
  const auto bytes = test::ReadFileBytes(test::Utf8(result.databases.at(0).folder) + "/Deleted/t.csv");
  const std::string text(bytes.begin(), bytes.end());
  return text.substr(std::min<size_t>(3, text.size()));
}

TEST(CarvingTest, ExportWritesCarvedRowsWithEveryDigitAndWhereTheyWereFound) {
  TempDir dir;
  const std::string path = dir.File("e.db");
  test::BuildDatabase(path, kPageSize, FourRowsTwoDeleted("r REAL, v TEXT", "1.0 / 3, 'a, \"b\"'",
                                                          "0.1, 'c' || char(13, 10) || 'd'"));
  // Reals as the shortest text that reads back to the same double; line breaks inside a value
  // removed; a value with a comma or a double quote quoted; where the row was found after the
  // table's columns.
  const std::string csv = DeletedCsv(path);
  EXPECT_NE(csv.find("\r\n,0.3333333333333333,\"a, \"\"b\"\"\",freeblock,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n,0.1,cd,unallocated,"), std::string::npos) << csv;

  // The preview keeps six decimals.
  Carver carver(path);
  EXPECT_EQ(carver.Deleted("t")[0], (Row{u"", u"0.333333", u"a, \"b\""}));
}

TEST(CarvingTest, RandomPageBytesNeverLeadOutsideThePage) {
  TempDir dir;
  const std::string path = dir.File("r.db");
  test::BuildDatabase(path, 512, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b, c INT);");
  Carver carver(path);
  carver.parser.LoadColumns(u"t", carver.parser.FindTableRow(u"t"));
  std::mt19937 random(7);
  std::vector<uint8_t> page(512);
  for (int round = 0; round < 2000; ++round) {
    // Small bytes make many header-size and serial-type matches; a few large ones make long texts.
    for (auto& b : page) b = static_cast<uint8_t>(random() % (round % 2 ? 256 : 32));
    page[0] = 13;
    std::vector<QuillonSQLiteParser::CarvedRow> rows;
    EXPECT_TRUE(carver.parser.CarveLeafPage(ByteView(page.data(), page.size()), 0, u"t", rows));
    EXPECT_LE(rows.size(), page.size());
  }
}

}  // namespace
}  // namespace lithorex
