// One generated database and a table of damage kinds: each must finish without a crash, within a
// bound of work, and give every row of every page the damage did not reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "Fixtures.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

// Small pages let little data build a deep enough file: t1's 600 rows span many leaves under an
// interior root, and one 3000-character doc in t2 cannot fit a 1024-byte page, so it needs
// overflow pages.
constexpr int kPageSize = 1024;
// Must match what kBaseSql leaves behind. 660 rows go in; the delete takes ids 601 to 660 and the
// six multiples of 97 up to 582, leaving 594. Seven ids then give 1 modulo 97 (1, 98, ... 583),
// and LIMIT 6 copies six of them to ids above 1000: 600 again.
constexpr int kRowsT1 = 600;
constexpr int kRowsT2 = 6;

// The deletes leave removed rows and free space in t1's pages for the export of deleted records,
// and the index and the view give it the other object kinds. The damage kinds index t1's leaves up
// to [2] and need its root to be an interior page, so t1 must stay several leaves long.
const char kBaseSql[] =
    "CREATE TABLE t1(id INTEGER PRIMARY KEY, name TEXT, v REAL);"
    "CREATE TABLE t2(id INTEGER PRIMARY KEY, doc TEXT);"
    "CREATE INDEX t1_name ON t1(name);"
    "CREATE VIEW both_tables AS SELECT * FROM t1, t2;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 660) "
    "INSERT INTO t1 SELECT i, printf('row %05d', i), i / 4.0 FROM n;"
    "DELETE FROM t1 WHERE id > 600 OR id % 97 = 0;"
    "INSERT INTO t1 SELECT id + 1000, name, v FROM t1 WHERE id % 97 = 1 LIMIT 6;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6) "
    "INSERT INTO t2 SELECT i, printf('%.3000c', 'd') FROM n;";

struct Layout {
  std::map<std::string, std::vector<std::pair<int64_t, int>>> leaves;  // table -> (page, cells)
  std::map<std::string, int64_t> roots;
  std::vector<int64_t> overflow;
  int64_t pageCount = 0;
  // A table leaf holds one cell per row, so the sum of the cells is the row count. The name must
  // be one that dbstat listed, as at() throws for any other.
  int Rows(const std::string& table) const {
    int n = 0;
    for (const auto& [page, cells] : leaves.at(table)) n += cells;
    return n;
  }
  int CellsOn(int64_t page) const {
    for (const auto& [table, pages] : leaves)
      for (const auto& [p, cells] : pages)
        if (p == page) return cells;
    return 0;
  }
};

// Maps the intact file through SQLite's dbstat table, which needs an SQLite built with it. Call it
// before any damage: SQLite has to walk the trees to answer, and the expected counts come from
// this undamaged state.
Layout Describe(const std::string& path) {
  Layout layout;
  for (const auto& row : test::Query(path, "SELECT name, pageno, pagetype, ncell, path FROM dbstat")) {
    const int64_t page = std::stoll(row[1]);
    // The highest page in use by a tree, since dbstat does not list pages on the freelist.
    layout.pageCount = std::max(layout.pageCount, page);
    if (row[2] == "leaf") layout.leaves[row[0]].push_back({page, std::stoi(row[3])});
    // The path "/" marks the root of a tree. A table that fits one page has a root that is also a
    // leaf, so the page is then entered in both maps.
    if (row[4] == "/") layout.roots[row[0]] = page;
    if (row[2] == "overflow") layout.overflow.push_back(page);
  }
  return layout;
}

struct Outcome {
  bool loaded = false;
  std::map<std::string, size_t> liveRows;
  int64_t pagesRead = 0;
};

// Runs one file through the three ways of reading it: showing the tables, showing the view and
// exporting. A file that is refused comes back with liveRows empty and pagesRead 0, so a damage
// kind that promises rows fails in the test when liveRows.at() throws.
Outcome Recover(const std::string& path) {
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  Outcome outcome;
  outcome.loaded = parser.LoadDatabase(W(path));
  if (!outcome.loaded) return outcome;
  for (const char* table : {"t1", "t2"}) {
    test::RecordingPane pane;
    parser.FillSQLiteDataInList(W(table), &pane, kObjectTable, false, nullptr, nullptr, nullptr);
    outcome.liveRows[table] = pane.rows[0].size();
  }
  // Nothing checks what the view shows; filling the list only has to come to an end on the damaged
  // tables below it.
  test::RecordingPane pane;
  parser.FillSQLiteDataInList(u"both_tables", &pane, kObjectView, false, nullptr, nullptr, nullptr);
  // A CSV export with every record kind reads long values to the end of their chains.
  TempDir out;
  parser.SetExportOptions({.type = kExportCSV, .activeRecords = true, .deletedRecords = true, .mediaFiles = true});
  const auto job = RunExportJob(parser, W(out.path()), {{W(path), {u"t1", u"t2"}, {u"both_tables"}, {}, {u"t1_name"}}});
  EXPECT_FALSE(job.failed);
  // Taken after the export, so that the export's reads also count against the bound in the test.
  outcome.pagesRead = parser.File().pagesRead;
  return outcome;
}

// Big-endian bytes, the order SQLite uses for numbers in its file: Be(984, 2) gives 0x03, 0xD8.
// Higher bits that do not fit are dropped.
std::vector<uint8_t> Be(uint64_t value, int bytes) {
  std::vector<uint8_t> out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// Pages are numbered from 1, so page 3 starts at byte 2048.
int64_t PageOffset(int64_t page) { return (page - 1) * kPageSize; }
// Offset in the file of cell i of a page (through its pointer array).
int64_t CellOffset(const std::string& path, int64_t page, int i, int headerSize) {
  // headerSize is 8 for a leaf and 12 for an interior page, which also stores a right-most child.
  // On page 1 the 100-byte file header shifts the pointer array, but the pointers themselves still
  // count from the start of the page, so the 100 is added to ptr and not to the result. For cell 1
  // of a leaf on page 2 the pointer is read at 1024 + 8 + 2 = 1034.
  const auto bytes = test::ReadFileBytes(path);
  const int64_t ptr = PageOffset(page) + (page == 1 ? 100 : 0) + headerSize + 2 * i;
  return PageOffset(page) + (bytes[ptr] << 8 | bytes[ptr + 1]);
}

// One row of the damage table. The counts from apply are lower bounds; the test caps them at the
// undamaged count by itself. A table left out of the map has no row check, and the rejection mark
// -1 is looked for under t1 only.
struct Damage {
  const char* name;
  // Damages the file; returns the rows each table must still give (-1: the file is rejected).
  std::function<std::map<std::string, int>(const std::string& path, const Layout& layout)> apply;
};
// GoogleTest finds this by argument lookup and prints the kind's name in a failure; without it the
// parameter would be shown as raw bytes.
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

const Damage kDamages[] = {
    {"ZeroedPageSize",
     [](const std::string& p, const Layout&) {
       // The page size is the two-byte field at offset 16 of the file header. Without it no page
       // can be located, so the load has to fail.
       test::PatchBytes(p, 16, {0, 0});
       return std::map<std::string, int>{{"t1", -1}};
     }},
    {"GarbageEncodingAndFreelistFields",
     [](const std::string& p, const Layout& l) {
       // Covers bytes 32 to 59, from the first freelist page to the text encoding. The page size
       // at 16 stays, and the trees are untouched, so all rows are still due.
       test::PatchBytes(p, 32, std::vector<uint8_t>(28, 0xFF));
       return std::map<std::string, int>{{"t1", l.Rows("t1")}, {"t2", l.Rows("t2")}};
     }},
    {"Truncated",
     [](const std::string& p, const Layout& l) {
       auto bytes = test::ReadFileBytes(p);
       const int64_t keep = l.pageCount * 6 / 10;
       // Cuts inside a page: with 50 pages, 30 stay whole and page 31 keeps 300 bytes. Only leaves
       // up to page 30 count as promised, and t2 is left out because its overflow chains may run
       // into the lost part.
       bytes.resize(static_cast<size_t>(keep * kPageSize + 300));
       test::WriteFileBytes(p, bytes);
       int t1 = 0;
       for (const auto& [page, cells] : l.leaves.at("t1"))
         if (page <= keep) t1 += cells;
       return std::map<std::string, int>{{"t1", t1}};
     }},
    {"ZeroedLeafPage",
     [](const std::string& p, const Layout& l) {
       const auto [page, cells] = l.leaves.at("t1")[2];
       test::ZeroPage(p, kPageSize, page);
       return std::map<std::string, int>{{"t1", l.Rows("t1") - cells}, {"t2", l.Rows("t2")}};
     }},
    {"ZeroedInteriorPage",
     [](const std::string& p, const Layout& l) {
       test::ZeroPage(p, kPageSize, l.roots.at("t1"));  // its leaves are found as orphans
       return std::map<std::string, int>{{"t1", l.Rows("t1")}, {"t2", l.Rows("t2")}};
     }},
    {"ChildPointerLoop",
     [](const std::string& p, const Layout& l) {
       const int64_t root = l.roots.at("t1");
       // An interior cell begins with the four-byte number of its left child. Pointing the first
       // one back at the root makes a cycle and cuts off the leaf it used to name.
       test::PatchBytes(p, CellOffset(p, root, 0, 12), Be(static_cast<uint64_t>(root), 4));
       return std::map<std::string, int>{{"t1", l.Rows("t1")}, {"t2", l.Rows("t2")}};  // the lost leaf is an orphan
     }},
    {"OverflowChainLoop",
     [](const std::string& p, const Layout& l) {
       // The first four bytes of an overflow page name the next page in the chain, so each page
       // now follows itself. The rows still count because their cells lie in the leaves; the long
       // values are not compared.
       for (int64_t page : l.overflow) test::PatchBytes(p, PageOffset(page), Be(static_cast<uint64_t>(page), 4));
       return std::map<std::string, int>{{"t1", l.Rows("t1")}, {"t2", l.Rows("t2")}};
     }},
    {"FreeblockChainLoop",
     [](const std::string& p, const Layout& l) {
       // Every t1 leaf's first freeblock field points at a block that points at itself.
       for (const auto& [page, cells] : l.leaves.at("t1")) {
         const int64_t at = kPageSize - 40;
         test::PatchBytes(p, PageOffset(page) + 1, Be(static_cast<uint64_t>(at), 2));
         const auto bytes = test::ReadFileBytes(p);
         const int64_t content = bytes[PageOffset(page) + 5] << 8 | bytes[PageOffset(page) + 6];
         // The block at 984 is written as next = 984 (0x03D8) and size = 20. This happens only if
         // 984 lies before the start of the cell content, read from header bytes 5 and 6, so that
         // no live cell is overwritten and the full row count can still be asked for.
         if (at < content) test::PatchBytes(p, PageOffset(page) + at, {uint8_t(at >> 8), uint8_t(at), 0, 20});
       }
       return std::map<std::string, int>{{"t1", l.Rows("t1")}, {"t2", l.Rows("t2")}};
     }},
    {"RandomBytesInEveryPage",
     [](const std::string& p, const Layout& l) {
       // A fixed seed gives the same noise in every run, so a failure can be repeated.
       std::mt19937 random(1234);
       for (int64_t page = 1; page <= l.pageCount; ++page) {
         std::vector<uint8_t> noise(16);
         for (auto& b : noise) b = static_cast<uint8_t>(random());
         // On page 1 the noise starts at 200 or later, which spares the 100-byte file header. On
         // other pages the highest start is 1007, and 1007 + 16 = 1023 keeps the noise inside its
         // page.
         const int64_t at = page == 1 ? 200 + random() % 700 : random() % (kPageSize - 16);
         test::PatchBytes(p, PageOffset(page) + at, noise);
       }
       return std::map<std::string, int>{};  // nothing promised but an end
     }},
    {"CellCount65535",
     [](const std::string& p, const Layout& l) {
       // The cell count is the two-byte field at offset 3 of the page header. The upper bound in
       // the test matters here too: entries past the real pointers must not turn into extra rows.
       test::PatchBytes(p, PageOffset(l.leaves.at("t1")[1].first) + 3, {0xFF, 0xFF});
       // The count is cut to the pointers the page has room for; its cells are still read.
       return std::map<std::string, int>{{"t1", l.Rows("t1")}, {"t2", l.Rows("t2")}};
     }},
    {"PayloadSizeTwoToThe62",
     [](const std::string& p, const Layout& l) {
       const int64_t page = l.leaves.at("t1")[1].first;
       // A 9-byte varint cannot fit where a 1-byte one was; damage the first byte instead.
       test::PatchBytes(p, CellOffset(p, page, 0, 8), {0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
       return std::map<std::string, int>{{"t1", l.Rows("t1") - 2}, {"t2", l.Rows("t2")}};
     }},
    {"HeaderSizePastTheCell",
     [](const std::string& p, const Layout& l) {
       const int64_t page = l.leaves.at("t1")[1].first;
       const int64_t cell = CellOffset(p, page, 0, 8);
       test::PatchBytes(p, cell + 3, {0x7F});  // payload size, 2-byte rowid, then the header size
       return std::map<std::string, int>{{"t1", l.Rows("t1") - 1}, {"t2", l.Rows("t2")}};
     }},
    {"HeaderSizeTwoToThe63",
     [](const std::string& p, const Layout& l) {
       const int64_t page = l.leaves.at("t1")[1].first;
       const int64_t cell = CellOffset(p, page, 0, 8);
       // Read as a varint, these bytes give 2^63: 0xC0 carries the seven bits 1000000, and the
       // seven 7-bit groups and one full byte after it push that bit to the top. In a signed
       // 64-bit number this is negative, so a check against an upper limit alone would let it
       // through.
       test::PatchBytes(p, cell + 3, {0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
       return std::map<std::string, int>{{"t1", l.Rows("t1") - 1}, {"t2", l.Rows("t2")}};
     }},
};

class DamagedFileTest : public ::testing::TestWithParam<Damage> {};

// The order is fixed: build, describe, damage, recover. The asserts before the damage make sure
// the file has the shape the kinds rely on; with no overflow page, for instance, OverflowChainLoop
// would change nothing and still pass.
TEST_P(DamagedFileTest, FinishesAndKeepsEveryUntouchedRow) {
  TempDir dir;
  const std::string path = dir.File("base.db");
  test::BuildDatabase(path, kPageSize, kBaseSql);
  const Layout layout = Describe(path);
  ASSERT_EQ(layout.Rows("t1"), kRowsT1);
  ASSERT_EQ(layout.Rows("t2"), kRowsT2);
  ASSERT_FALSE(layout.overflow.empty());

  const auto expected = GetParam().apply(path, layout);
  const Outcome outcome = Recover(path);
  if (expected.count("t1") && expected.at("t1") < 0) {
    EXPECT_FALSE(outcome.loaded);
    return;
  }
  EXPECT_LE(outcome.pagesRead, 6 * layout.pageCount);  // each walk reads a page at most once
  for (const auto& [table, rows] : expected) {
    EXPECT_GE(outcome.liveRows.at(table), static_cast<size_t>(rows)) << table;
    // Catches rows given twice, as when a leaf is reached through its tree and adopted as an
    // orphan as well.
    EXPECT_LE(outcome.liveRows.at(table), static_cast<size_t>(layout.Rows(table))) << table;
  }
}

// The kind's name becomes the end of the test name, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DamagedFileTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

// Three tables of the same shape and size, told apart by the first letter of v. Zeroing a's root
// orphans its leaves, while b's leaves still belong to a sound tree and the pages of the dropped
// table are on the freelist, where old rows may remain. Taking in either would give more than 500
// rows or a wrong first letter.
TEST(OrphanLeafTest, FreedPagesAndOtherTablesAreNotTakenForOrphans) {
  TempDir dir;
  const std::string path = dir.File("o.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT);"
                      "CREATE TABLE gone(id INTEGER PRIMARY KEY, v TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                      "INSERT INTO a SELECT i, printf('a%030d', i) FROM n;"
                      "INSERT INTO b SELECT id, replace(v, 'a', 'b') FROM a;"
                      "INSERT INTO gone SELECT id, replace(v, 'a', 'g') FROM a; DROP TABLE gone;");
  const Layout layout = Describe(path);
  test::ZeroPage(path, kPageSize, layout.roots.at("a"));
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  test::RecordingPane pane;
  parser.FillSQLiteDataInList(u"a", &pane, kObjectTable, false, nullptr, nullptr, nullptr);
  ASSERT_EQ(pane.rows[0].size(), 500u);
  for (const auto& row : pane.rows[0]) EXPECT_EQ(row[1][0], u'a');
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

// Shows one table of a file; the rows of its Table Data list.
std::vector<std::vector<std::u16string>> LiveRows(QuillonSQLiteParser& parser, const std::u16string& table) {
  test::RecordingPane pane;
  parser.FillSQLiteDataInList(table, &pane, kObjectTable, false, nullptr, nullptr, nullptr);
  return pane.rows[0];
}

// Tables a and b have the same columns, so an orphan leaf of one cannot be told from a leaf of the
// other, while c's three REAL columns set its leaves apart.
TEST(OrphanLeafTest, LeavesFittingTwoDamagedTablesGoToNeitherAndAreKeptInLostAndFound) {
  TempDir dir;
  const std::string path = dir.File("two.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE a(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE b(id INTEGER PRIMARY KEY, v TEXT);"
                      "CREATE TABLE c(id INTEGER PRIMARY KEY, x REAL, y REAL, z REAL);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO a SELECT i, printf('a%030d', i) FROM n;"
                      "INSERT INTO b SELECT id, replace(v, 'a', 'b') FROM a;"
                      "INSERT INTO c SELECT id, id / 2.0, id / 4.0, id / 8.0 FROM a;");
  const Layout layout = Describe(path);
  // 300 rows need far more than one 1024-byte page, so each root is an interior page and zeroing
  // it destroys no row. The leaf counts taken from the layout therefore still hold below.
  for (const char* table : {"a", "b", "c"}) test::ZeroPage(path, kPageSize, layout.roots.at(table));
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  // a's and b's leaves fit both: shown under neither, kept in lost_and_found_2. c's fit c alone.
  EXPECT_TRUE(LiveRows(parser, u"a").empty());
  EXPECT_TRUE(LiveRows(parser, u"b").empty());
  EXPECT_EQ(LiveRows(parser, u"c").size(), 300u);
  const size_t leaves = layout.leaves.at("a").size() + layout.leaves.at("b").size();
  EXPECT_EQ(parser.Current().unassignedLeaves.size(), leaves);
  EXPECT_EQ(parser.Current().FileDamage().orphanPagesInLostAndFound, static_cast<int64_t>(leaves));
  EXPECT_EQ(parser.Current().FileDamage().orphanRowsInLostAndFound, 600);
  EXPECT_EQ(LiveRows(parser, u"lost_and_found_2").size(), 600u);
}

TEST(OrphanLeafTest, LeafBelowAChainDeeperThanAnyRealTreeIsAdopted) {
  // t's root becomes the top of a chain of 30 interior pages; its old leaf hangs at the bottom,
  // deeper than a walk goes.
  TempDir dir;
  const std::string path = dir.File("deep.db");
  const size_t pageSize = 512, levels = 30;
  test::BuildDatabase(path, static_cast<int>(pageSize),
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
  auto file = test::ReadFileBytes(path);
  // The only table's root is page 2, the second 512 bytes. It is copied out first because the loop
  // below overwrites that page.
  const std::vector<uint8_t> leaf(file.begin() + static_cast<long>(pageSize), file.begin() + static_cast<long>(2 * pageSize));
  file.resize(pageSize * (levels + 2), 0);
  for (size_t level = 0; level < levels; ++level) {
    uint8_t* page = file.data() + pageSize * (level + 1);  // page level + 2
    const uint32_t next = static_cast<uint32_t>(level + 3);
    std::fill(page, page + pageSize, 0);
    // Type 5 is an interior table page. Its cell count stays 0, so the right-most child at bytes 8
    // to 11 is its only link. Level 0 is page 2 and points to page 3; level 29 is page 31 and
    // points to page 32, where the leaf goes. Page 1 is not changed, so the schema still names
    // page 2 as t's root.
    page[0] = 5;
    page[8] = uint8_t(next >> 24);
    page[9] = uint8_t(next >> 16);
    page[10] = uint8_t(next >> 8);
    page[11] = uint8_t(next);
  }
  std::copy(leaf.begin(), leaf.end(), file.begin() + static_cast<long>(pageSize * (levels + 1)));
  test::WriteFileBytes(path, file);
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  EXPECT_EQ(LiveRows(parser, u"t"), (std::vector<std::vector<std::u16string>>{{u"1", u"one"}, {u"2", u"two"}}));
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

TEST(OrphanLeafTest, LookingForOrphansWritesNoMediaFile) {
  // Every row holds a blob; t's root is zeroed, so its leaves are found as orphans during a CSV
  // export with media files: each blob is written once, as its row's.
  TempDir dir;
  const std::string path = dir.File("m.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, b BLOB);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                      "INSERT INTO t SELECT i, randomblob(60) FROM n;");
  // Describe runs while the call's arguments are evaluated, so it still sees the intact tree. The
  // 100 blobs of 60 bytes take several leaves, and only the interior root is lost.
  test::ZeroPage(path, kPageSize, Describe(path).roots.at("t"));
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  parser.SetExportOptions({.type = kExportCSV, .activeRecords = true, .mediaFiles = true});
  TempDir out;
  const auto job = RunExportJob(parser, W(out.path()), {{W(path), {u"t"}, {}, {}, {}}});
  ASSERT_EQ(job.databases.size(), 1u);
  EXPECT_EQ(job.databases[0].tables[0].liveRows, 100);
  size_t media = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::Utf8(job.databases[0].folder) + "/Media Files"))
    media += entry.is_regular_file();
  // More than 100 files would mean that testing leaves as orphans had also written their blobs.
  EXPECT_EQ(media, 100u);
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

TEST(HiddenRowTest, CellClaimingMorePayloadThanItsRoomIsStillRead) {
  // A cell whose payload size says more than lies between it and the next cell: its record
  // (header and values) is still inside the page, so its row is read.
  TempDir dir;
  const std::string path = dir.File("h.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                      "INSERT INTO t VALUES (1, 'first'), (2, 'second'), (3, 'third');");
  const int64_t root = Describe(path).roots.at("t");
  const int64_t cell = CellOffset(path, root, 1, 8);  // row 2: payload size, rowid, record
  // Below 0x80 the payload size is a one-byte varint, so replacing that byte changes the size and
  // leaves the rowid and the record where they were.
  ASSERT_LT(test::ReadFileBytes(path)[static_cast<size_t>(cell)], 0x80);
  // Row 2 really holds 9 bytes: a 3-byte record header and the six letters of 'second'. The
  // claimed 127 is still under what a 1024-byte leaf keeps in the page, so the cell does not
  // appear to have an overflow chain.
  test::PatchBytes(path, cell, {0x7F});  // 127 bytes claimed, about 10 held
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  EXPECT_EQ(LiveRows(parser, u"t"),
            (std::vector<std::vector<std::u16string>>{{u"1", u"first"}, {u"2", u"second"}, {u"3", u"third"}}));
}

}  // namespace
}  // namespace lithorex
