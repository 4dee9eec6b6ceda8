// Rows as the table reader hands them to a sink: values with their storage classes, and where
// each row came from (origin, page, offset, rowid, confidence).
#include <gtest/gtest.h>

#include <algorithm>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"
#include "reader/Format.h"
#include "recovery/TableReader.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

// Reads one table of a loaded file straight into a recording sink.
struct Reading {
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  test::RecordingRows sink;

  Reading(const std::string& path, const std::u16string& table) {
    EXPECT_TRUE(parser.LoadDatabase(W(path)));
    const SchemaRecord* row = parser.FindTableRow(table);
    EXPECT_TRUE(row);
    if (!row) return;
    parser.LoadColumns(table, row);
    TableReadSettings settings;
    settings.tableName = table;
    settings.columns = &parser.columns();
    TableReader(parser.Current(), settings, sink).ReadTable(row->RootPage());
  }
  std::vector<uint8_t> Page(int64_t n) {
    std::vector<uint8_t> page;
    EXPECT_TRUE(parser.ReadPage(n, page));
    return page;
  }
};

TEST(RecoveredRowTest, LiveAndCarvedRowsSayWhereTheyCameFrom) {
  TempDir dir;
  const std::string path = dir.File("o.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, r REAL, b BLOB);"
                      "INSERT INTO t VALUES (1, 'one', 1.5, x'01'), (2, 'two', NULL, x'02'), (300, 'three', 3, x'');"
                      "DELETE FROM t WHERE id = 2;");
  Reading reading(path, u"t");
  const int64_t root = reading.parser.FindTableRow(u"t")->RootPage();
  const std::vector<uint8_t> bytes = reading.Page(root);
  const ByteView page(bytes);

  std::vector<RecoveredRow> live, carved;
  for (const auto& row : reading.sink.rows) (row.IsCarved() ? carved : live).push_back(row);
  ASSERT_EQ(live.size(), 2u);
  const int64_t rowids[] = {1, 300};
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(live[i].origin, RowOrigin::kLiveCell);
    EXPECT_EQ(live[i].page, root);
    EXPECT_EQ(live[i].offset, page.U16Or(format::kLeafHeaderSize + format::kCellPointerSize * i));
    EXPECT_EQ(live[i].rowid, rowids[i]);
    EXPECT_EQ(live[i].confidence, Confidence::kHigh);
  }
  // The key column is stored as NULL; the other values keep their storage classes.
  const ValueClass classes[] = {ValueClass::Null, ValueClass::Text, ValueClass::Real, ValueClass::Blob};
  ASSERT_EQ(live[0].values.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(live[0].values[k].valueClass, classes[k]) << k;
  EXPECT_EQ(live[0].values[1].bytes, "one");
  // 3 in a REAL column is stored as an integer, and read as the real SQLite reads.
  EXPECT_EQ(live[1].values[2].valueClass, ValueClass::Real);
  EXPECT_EQ(live[1].values[2].real, 3.0);

  // The deleted row's cell is a freeblock whose header overwrote the record's start.
  ASSERT_EQ(carved.size(), 1u);
  EXPECT_EQ(carved[0].origin, RowOrigin::kFreeblock);
  EXPECT_EQ(carved[0].page, root);
  EXPECT_EQ(carved[0].offset, page.U16Or(format::kFirstFreeblock));
  EXPECT_EQ(carved[0].confidence, Confidence::kMedium);
  ASSERT_GE(carved[0].values.size(), 2u);
  EXPECT_EQ(carved[0].values[1].bytes, "two");
}

TEST(RecoveredRowTest, LeavesCutOffByDamageAreOrphanRows) {
  TempDir dir;
  const std::string path = dir.File("d.db");
  std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);";
  for (int i = 1; i <= 200; ++i) sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", printf('%0100d', " + std::to_string(i) + "));";
  test::BuildDatabase(path, 1024, sql);
  const auto root = std::stoll(test::Query(path, "SELECT rootpage FROM sqlite_master WHERE name = 't'")[0][0]);
  test::ZeroPage(path, 1024, root);  // the interior root: every leaf is cut off

  Reading reading(path, u"t");
  ASSERT_EQ(reading.sink.rows.size(), 200u);
  for (const auto& row : reading.sink.rows) {
    EXPECT_EQ(row.origin, RowOrigin::kOrphanPage);
    EXPECT_NE(row.page, root);
  }
  EXPECT_GT(reading.parser.File().damage.orphanPagesAdopted, 0);
  EXPECT_EQ(reading.parser.File().damage.pagesUnreadable, 1);
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

TEST(ReadProgressTest, TheBarFollowsTheWholeTableAndNeverGoesBack) {
  test::RecordingPane pane;
  struct Bar final : IProgressBar {
    explicit Bar(const test::RecordingPane& pane) : pane(pane) {}
    const test::RecordingPane& pane;
    std::vector<int> positions;
    std::vector<size_t> rowsListed;  // at each position
    void SetRange(int, int) override {}
    void SetPos(int pos) override {
      positions.push_back(pos);
      rowsListed.push_back(pane.rows[0].size());
    }
    void Show(bool) override {}
  };
  TempDir dir;
  const std::string path = dir.File("p.db");
  test::BuildDatabase(path, 512,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                      "INSERT INTO t SELECT i, printf('%060d', i) FROM n;");
  ASSERT_GE(test::TreePages(path, "t").size(), 100u);  // three levels on 512-byte pages
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  Bar bar(pane);
  parser.FillSQLiteDataInList(u"t", &pane, kObjectTable, false, &bar, nullptr, nullptr);
  ASSERT_EQ(pane.rows[0].size(), 3000u);
  ASSERT_FALSE(bar.positions.empty());
  EXPECT_TRUE(std::is_sorted(bar.positions.begin(), bar.positions.end())) << ::testing::PrintToString(bar.positions);
  EXPECT_EQ(bar.positions.back(), 100);
  EXPECT_GT(bar.positions.size(), 20u);  // it moves along the walk, not at its end
  // The rows are alike, so the leaves read are the rows listed: the bar keeps up with them.
  for (size_t k = 0; k < bar.positions.size(); ++k)
    EXPECT_NEAR(bar.positions[k], 100.0 * static_cast<double>(bar.rowsListed[k]) / 3000.0, 5.0) << "position " << k;
}

}  // namespace
}  // namespace lithorex
