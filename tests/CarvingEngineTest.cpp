// The carving engine on files SQLite wrote: freed cells whose first bytes the freeblock header
// overwrote, merged freed cells, freed pages, zeroed remnants and stale copies of live cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <random>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"
#include "reader/Format.h"
#include "recovery/TableReader.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

// How the table reader is asked for carved rows.
struct CarvedReading {
  // It keeps no more live rows' keys than this while it walks.
  size_t liveKeysKept = TableReadSettings().liveKeysKept;
  // False: the sink takes carved rows only, as when deleted rows alone are shown.
  bool liveRows = true;
};

// The carved rows of table t of a file, as the table reader hands them on.
std::vector<RecoveredRow> Carved(const std::string& path, const CarvedReading& reading = {}) {
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  EXPECT_TRUE(parser.LoadDatabase(W(path)));
  const SchemaRecord* row = parser.FindTableRow(u"t");
  if (!row) return {};
  parser.LoadColumns(u"t", row);
  TableReadSettings settings;
  settings.tableName = u"t";
  settings.columns = &parser.columns();
  settings.liveKeysKept = reading.liveKeysKept;
  test::RecordingRows sink;
  sink.liveRows = reading.liveRows;
  TableReader(parser.Current(), settings, sink).ReadTable(row->RootPage());
  std::vector<RecoveredRow> carved;
  for (const auto& r : sink.rows)
    if (r.IsCarved()) carved.push_back(r);
  return carved;
}

bool Holds(const RecoveredRow& row, const std::u16string& text) {
  return std::any_of(row.values.begin(), row.values.end(), [&](const ITEM& v) { return test::Text16(v) == text; });
}

size_t CountHolding(const std::vector<RecoveredRow>& rows, const std::u16string& text) {
  return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return Holds(r, text); }));
}

TEST(CarvingEngineTest, FreedCellWhoseStartTheFreeblockHeaderOverwrote) {
  // Every way the 4-byte header can cover a cell's start: payload sizes of 1 and 2 bytes, rowids
  // of 1, 2 and 3 bytes, with and without a rowid alias (whose NULL serial type is then gone too).
  struct Case {
    int payloadBytes;
    int64_t rowid;
  };
  const Case cases[] = {{1, 100}, {1, 1000}, {1, 100000}, {2, 100}, {2, 1000}, {2, 100000}};
  TempDir dir;
  for (const bool alias : {true, false}) {
    for (const auto& c : cases) {
      const std::string path = dir.File("c.db");
      const std::string text = std::string(c.payloadBytes == 1 ? 20 : 200, 'k');
      const std::string r = std::to_string(c.rowid);
      const std::string schema = alias ? "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
                                       : "CREATE TABLE t(v TEXT, n INTEGER);";
      const std::string into = alias ? "INSERT INTO t(id, v, n) VALUES " : "INSERT INTO t(rowid, v, n) VALUES ";
      test::BuildDatabase(path, 4096,
                          schema + into + "(" + r + " - 1, 'before', 1), (" + r + ", '" + text + "', 4242), (" + r +
                              " + 1, 'after', 3);DELETE FROM t WHERE rowid = " + r + ";");
      const auto carved = Carved(path);
      const std::string name = (alias ? "alias, " : "no alias, ") + std::to_string(c.payloadBytes) + "-byte payload, rowid " + r;
      ASSERT_EQ(carved.size(), 1u) << name;
      EXPECT_TRUE(Holds(carved[0], W(text))) << name;
      EXPECT_TRUE(Holds(carved[0], u"4242")) << name;
      EXPECT_EQ(carved[0].origin, RowOrigin::kFreeblock) << name;
      EXPECT_NE(carved[0].confidence, Confidence::kLow) << name;
    }
  }
}

TEST(CarvingEngineTest, NeighbouringFreedCellsThatMergedAreCarvedOneAfterAnother) {
  // Without a rowid alias the header lost the width of the leading text: a reading that takes
  // the neighbour's bytes into that value ends where the block ends too, and must not win over
  // the one that ends where the neighbour's freeblock header stands.
  struct Case {
    const char* schema;
    const char* rows;
  };
  const Case cases[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);",
       "INSERT INTO t VALUES (1, 'one', 11), (2, 'two', 22), (3, 'three', 33), (4, 'four', 44);"},
      {"CREATE TABLE t(v TEXT, n INTEGER);",
       "INSERT INTO t(rowid, v, n) VALUES (1, 'one', 11), (2, 'two', 22), (3, 'three', 33), (4, 'four', 44);"},
      {"CREATE TABLE t(v TEXT, n, m INTEGER);",
       "INSERT INTO t(rowid, v, n, m) VALUES (1, 'one', 11, 1700000001), (2, 'two', 22, 1700000002), "
       "(3, 'three', 33, 1700000003), (4, 'four', 44, 1700000004);"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("m.db");
    test::BuildDatabase(path, 4096, std::string(c.schema) + c.rows + "DELETE FROM t WHERE rowid IN (2, 3);");
    const auto carved = Carved(path);
    EXPECT_EQ(carved.size(), 2u) << c.schema;
    EXPECT_EQ(CountHolding(carved, u"two"), 1u) << c.schema;
    EXPECT_EQ(CountHolding(carved, u"three"), 1u) << c.schema;
    EXPECT_EQ(CountHolding(carved, u"22"), 1u) << c.schema;
    EXPECT_EQ(CountHolding(carved, u"33"), 1u) << c.schema;
  }
}

TEST(CarvingEngineTest, LeafPagesOnTheFreelistGiveTheirRows) {
  TempDir dir;
  const std::string path = dir.File("f.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO t SELECT i, printf('row %05d %080d', i, i) FROM n;"
                      "DELETE FROM t WHERE id BETWEEN 100 AND 200;");
  ASSERT_GT(std::stoi(test::Query(path, "PRAGMA freelist_count")[0][0]), 0);
  std::map<std::u16string, int> deletedTexts;
  for (int i = 100; i <= 200; ++i) {
    char text[128];
    std::snprintf(text, sizeof text, "row %05d %080d", i, i);
    deletedTexts[W(text)] = i;
  }
  std::set<int> found;
  size_t fromFreelist = 0;
  for (const auto& row : Carved(path)) {
    int id = 0;
    for (const auto& value : row.values)
      if (const auto hit = deletedTexts.find(test::Text16(value)); hit != deletedTexts.end()) id = hit->second;
    if (id) found.insert(id);
    if (row.origin != RowOrigin::kFreelistPage) continue;
    ++fromFreelist;
    EXPECT_NE(id, 0) << "a row of a freed page that was never deleted, page " << row.page << " offset " << row.offset;
  }
  EXPECT_GT(fromFreelist, 50u);
  // The deleted rows whose text is still whole somewhere in the file are found (at least 95% of
  // them: a freed page that became a freelist trunk keeps only part of its cells readable).
  const auto bytes = test::ReadFileBytes(path);
  const std::string file(bytes.begin(), bytes.end());
  std::set<int> inFile;
  for (const auto& [text, id] : deletedTexts)
    if (file.find(test::Utf8(text)) != std::string::npos) inFile.insert(id);
  std::vector<int> missed;
  std::set_difference(inFile.begin(), inFile.end(), found.begin(), found.end(), std::back_inserter(missed));
  EXPECT_LE(missed.size() * 20, inFile.size()) << missed.size() << " of " << inFile.size() << " missed";
}

TEST(CarvingEngineTest, AFreedCellsOverflowChainIsFollowedWhileItsPagesAreFree) {
  // Texts of 5,000 and 9,000 bytes spill to overflow pages; the freed cells keep the first page's
  // number, and the pages went to the freelist with them (as leaves of the trunk a dropped table
  // left: a trunk page's own fields overwrite what it held).
  TempDir dir;
  const std::string trunk = "CREATE TABLE f(x); INSERT INTO f VALUES (zeroblob(60000)); DROP TABLE f;";
  for (const int length : {5000, 9000}) {
    const std::string path = dir.File("o.db");
    const std::string text = std::string(length, 'x') + "end";
    test::BuildDatabase(path, 4096,
                        trunk + "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INT);"
                        "INSERT INTO t VALUES (1, 'first', 1), (2, '" + text + "', 4242), (3, 'last', 3);"
                        "DELETE FROM t WHERE id = 2;");
    const auto carved = Carved(path);
    ASSERT_EQ(carved.size(), 1u) << length;
    EXPECT_TRUE(Holds(carved[0], W(text))) << length;
    EXPECT_TRUE(Holds(carved[0], u"4242")) << length;
    EXPECT_NE(carved[0].confidence, Confidence::kLow) << length;

    // Once its first overflow page is used again, the freed cell gives no row it cannot read.
    test::BuildDatabase(path, 4096,
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INT);"
                        "INSERT INTO t VALUES (1, 'first', 1), (2, '" + text + "', 4242), (3, 'last', 3);"
                        "DELETE FROM t WHERE id = 2; CREATE TABLE u(x); INSERT INTO u VALUES (zeroblob(30000));");
    for (const auto& row : Carved(path)) EXPECT_FALSE(Holds(row, W(text))) << length;
  }
}

TEST(CarvingEngineTest, RowsFreedWhileTheRootWasALeafAreFoundInTheRoot) {
  // When the table outgrows its root, the root becomes an interior page and keeps the old leaf's
  // bytes past its few cells: rows of that leaf deleted or changed since are still there.
  TempDir dir;
  const std::string path = dir.File("r.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                      "INSERT INTO t SELECT i, printf('old %03d %040d', i, i) FROM n;"
                      "UPDATE t SET v = replace(v, 'old', 'new') WHERE id % 8 = 3 AND id BETWEEN 10 AND 40;");
  const int64_t root = std::stoll(test::Query(path, "SELECT rootpage FROM sqlite_master WHERE name = 't'")[0][0]);
  std::set<int> inRoot;
  for (const auto& row : Carved(path))
    for (int id = 11; id <= 40; id += 8) {
      char text[64];
      std::snprintf(text, sizeof text, "old %03d %040d", id, id);
      if (Holds(row, W(text)) && row.page == root) inRoot.insert(id);
    }
  // (The first rows' bytes lie where the interior page's own cells now are.)
  EXPECT_EQ(inRoot, (std::set<int>{11, 19, 27, 35}));
}

// The rows as text, in the order they were handed on: their values, and where they were found.
std::vector<std::string> RowTexts(const std::vector<RecoveredRow>& rows) {
  std::vector<std::string> texts;
  for (const RecoveredRow& row : rows) {
    std::string text = std::to_string(row.page) + "@" + std::to_string(row.offset) + ":";
    for (const ITEM& value : row.values) text += ValueText(value, {.exactReals = true}) + "|";
    texts.push_back(text);
  }
  return texts;
}

TEST(CarvingEngineTest, StaleCopiesOfLiveCellsAreNotDeletedRows) {
  // Rows inserted in random order split pages again and again, leaving copies of moved cells in
  // free space; nothing was deleted.
  TempDir dir;
  const std::string path = dir.File("s.db");
  std::vector<int> ids(600);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i + 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);";
  for (const int id : ids) sql += "INSERT INTO t VALUES (" + std::to_string(id) + ", printf('%040d', " + std::to_string(id) + "));";
  test::BuildDatabase(path, 1024, sql);
  EXPECT_TRUE(Carved(path).empty());
}

TEST(CarvingEngineTest, ASecondWalkForTheLiveKeysPassesOverTheSameStaleCopies) {
  // A table with more rows than the reader keeps keys of, or read for its deleted rows alone, is
  // walked again for the live rows' keys; with a column of integers (and NULLs), the cells that
  // walk decodes are first narrowed down by it. The rows handed on are the same either way.
  for (const bool integers : {false, true}) {
    TempDir dir;
    const std::string path = dir.File("s.db");
    std::vector<int> ids(600);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i + 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    std::string sql = integers ? "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
                               : "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);";
    for (const int id : ids) {
      const std::string i = std::to_string(id);
      const std::string n = ", CASE WHEN " + i + " % 7 = 0 THEN NULL ELSE " + i + " * 7 END";
      sql += "INSERT INTO t VALUES (" + i + ", printf('%040d', " + i + ")" + (integers ? n : "") + ");";
    }
    for (const std::string deletion : {"", "DELETE FROM t WHERE id % 50 = 0;"}) {
      test::BuildDatabase(path, 1024, sql + deletion);
      const auto rows = RowTexts(Carved(path));
      if (!deletion.empty()) {
        EXPECT_GE(rows.size(), 10u);  // of 12: page merges write over a few
      }
      for (const CarvedReading& reading : {CarvedReading{.liveKeysKept = 10}, CarvedReading{.liveRows = false}})
        EXPECT_EQ(RowTexts(Carved(path, reading)), rows) << integers << " " << deletion;
    }
  }
}

TEST(CarvingEngineTest, AFreedCellAWholeCellWasWrittenOverGivesNoRowOfItsBytes) {
  // A freed cell whose front the freeblock header took, then (damaged) a copy of a live cell
  // written over it from its real's last byte on, as a later cell is: that real and the blob
  // after it are the copy's bytes, which no reading may give as the freed row's.
  const std::string blob(50, 'Z');
  struct Case {
    bool overwritten;
    size_t rowsOfTheFreedText;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    TempDir dir;
    const std::string path = dir.File("o.db");
    test::BuildDatabase(path, 4096,
                        "CREATE TABLE t(n INTEGER, s TEXT, r REAL, b BLOB);"
                        "INSERT INTO t VALUES (1, 'first', 1.25, x'01'), (2, 'the freed row', 2.75, CAST('" + blob +
                            "' AS BLOB)), (3, 'third', 3.5, x'02');"
                        "DELETE FROM t WHERE n = 2;");
    const int64_t root = std::stoll(test::Query(path, "SELECT rootpage FROM sqlite_master WHERE name = 't'")[0][0]);
    const auto bytes = test::ReadFileBytes(path);
    const size_t page = static_cast<size_t>(root - 1) * 4096;
    const size_t block = size_t{bytes[page + format::kFirstFreeblock]} << 8 | bytes[page + format::kFirstFreeblock + 1];
    ASSERT_GT(block, 0u);
    // Row 3's cell is the last one written: the cell-content area starts with it.
    const size_t third = size_t{bytes[page + format::kCellContentStart]} << 8 | bytes[page + format::kCellContentStart + 1];
    const size_t thirdSize = 2 + bytes[page + third];
    // Past the cell's front (payload size, rowid), header, n and text: the real's last byte.
    const size_t realEnd = block + 2 + 5 + 1 + 13 + 8;
    if (c.overwritten)
      test::PatchBytes(path, static_cast<int64_t>(page + realEnd - 1),
                       std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(page + third),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(page + third + thirdSize)));
    size_t rows = 0;
    for (const RecoveredRow& row : Carved(path)) {
      if (!Holds(row, u"the freed row")) continue;
      ++rows;
      ASSERT_EQ(row.values.size(), 4u);
      EXPECT_EQ(row.values[2].real, 2.75) << c.overwritten;
      EXPECT_EQ(row.values[3].bytes, blob) << c.overwritten;
    }
    EXPECT_EQ(rows, c.rowsOfTheFreedText) << c.overwritten;
  }
}

TEST(CarvingEngineTest, AFreeblockWhoseTailANewCellTookGivesNoRowOfItsHeadersBytes) {
  // A freed cell (rowid of three bytes: its record header follows the freeblock header whole);
  // then a row fifteen bytes shorter takes the block's tail, which leaves the header, the key and
  // two bytes of text. Those bytes also read as the serial types and values of a cell whose
  // header size and first serial type were lost, ending where the block ends: no such row.
  const std::string freedText(25, 'x');
  struct Case {
    const char* after;
    size_t rows;  // carved rows reported, each the freed one
  };
  const Case cases[] = {{"", 1}, {"INSERT INTO t VALUES (20003, 1003, 'ten chars.', 3.5);", 0}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("f.db");
    test::BuildDatabase(path, 4096,
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, c REAL);"
                        "INSERT INTO t VALUES (20000, 1000, 'first', 0.5), (20001, 1001, '" + freedText +
                            "', 1.5), (20002, 1002, 'third', 2.5);"
                        "DELETE FROM t WHERE id = 20001;" + c.after);
    size_t rows = 0;
    for (const RecoveredRow& row : Carved(path)) {
      if (!row.Reported()) continue;
      ++rows;
      EXPECT_TRUE(Holds(row, W(freedText))) << c.after << " " << test::Utf8(test::Text16(row.values.at(1)));
    }
    EXPECT_EQ(rows, c.rows) << c.after;
  }
}

TEST(CarvingEngineTest, AZeroedFreeblockYieldsNothing) {
  TempDir dir;
  const std::string path = dir.File("z.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, n INTEGER);"
                      "INSERT INTO t VALUES (1, 'one', 11), (2, 'a text to be zeroed', 22), (3, 'three', 33);"
                      "DELETE FROM t WHERE id = 2;");
  const int64_t root = std::stoll(test::Query(path, "SELECT rootpage FROM sqlite_master WHERE name = 't'")[0][0]);
  const auto bytes = test::ReadFileBytes(path);
  const int64_t page = (root - 1) * 4096;
  const int64_t block = bytes[static_cast<size_t>(page + format::kFirstFreeblock)] << 8 |
                        bytes[static_cast<size_t>(page + format::kFirstFreeblock + 1)];
  ASSERT_GT(block, 0);
  const int size = bytes[static_cast<size_t>(page + block + 2)] << 8 | bytes[static_cast<size_t>(page + block + 3)];
  test::PatchBytes(path, page + block + 4, std::vector<uint8_t>(static_cast<size_t>(size - 4), 0));
  EXPECT_TRUE(Carved(path).empty());
}

}  // namespace
}  // namespace lithorex
