// Opening files, the header checks, page reads and the B-tree walk (order, bounds, damage, stop).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "Fixtures.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

using test::RecordingMessages;
using test::RecordingPane;
using test::TempDir;
using test::W;

// One header to try. The page size is given as its two big-endian bytes at offset 16. The last two
// fields are compared only for accepted files, so the zeros in refused rows carry no meaning.
struct HeaderCase {
  const char* name;
  std::vector<uint8_t> pageSizeBytes;
  int64_t fileSize;
  const char16_t* message;  // nullptr: accepted
  int64_t pageSize;
  int64_t pageCount;
};
// GoogleTest finds this by argument lookup and prints the case by name in a failure, not as a dump
// of its raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, PageSizeAndCount) {
  const auto& c = GetParam();
  TempDir dir;
  std::vector<uint8_t> bytes(static_cast<size_t>(c.fileSize), 0);
  // A file shorter than 18 bytes has no room for the two bytes at offsets 16 and 17, so it is left
  // as it is. Everything else stays zero, which leaves page size and file length as the things
  // that differ between cases.
  if (bytes.size() >= 18) std::copy(c.pageSizeBytes.begin(), c.pageSizeBytes.end(), bytes.begin() + 16);
  test::WriteFileBytes(dir.File("h.db"), bytes);

  // The recorder is not handed to the parser, yet it collects the parser's notices, so it has to
  // exist before the parse starts.
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  parser.BeginOpen(W(dir.File("h.db")));
  const bool ok = parser.ParseSQLiteFile(W(dir.File("h.db")));
  EXPECT_EQ(ok, c.message == nullptr);
  if (c.message) {
    ASSERT_EQ(messages.notices.size(), 1u);
    EXPECT_EQ(messages.notices[0], c.message);
  } else {
    EXPECT_TRUE(messages.notices.empty());
    EXPECT_EQ(parser.File().pageSize, c.pageSize);
    EXPECT_EQ(parser.File().pageCount, c.pageCount);
  }
}

// The two bytes 00 01 read as 1, which stands for 65536 because that size does not fit in 16 bits.
// 01 FF is 511, not a power of two, and is refused. The count is rounded down: 10000 bytes on
// 4096-byte pages give 2 pages and the last 1808 bytes are not counted, while 4095 bytes do not
// make a single page and are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTest,
    ::testing::Values(HeaderCase{"size512", {0x02, 0x00}, 1024, nullptr, 512, 2},
                      HeaderCase{"size511", {0x01, 0xFF}, 1024, u"File Corrupted.", 0, 0},
                      HeaderCase{"size65536", {0x00, 0x01}, 65536, nullptr, 65536, 1},
                      HeaderCase{"onePage", {0x10, 0x00}, 4096, nullptr, 4096, 1},
                      HeaderCase{"shortOfOnePage", {0x10, 0x00}, 4095, u"File Corrupted.", 0, 0},
                      HeaderCase{"tenThousandBytes", {0x10, 0x00}, 10000, nullptr, 4096, 2},
                      HeaderCase{"shorterThanHeader", {}, 10, u"File Corrupted.", 0, 0},
                      HeaderCase{"empty", {}, 0, u"File Corrupted.", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenTest, MissingFileTrimmedPathAndEncoding) {
  TempDir dir;
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  EXPECT_FALSE(parser.ParseSQLiteFile(W(dir.File("missing.db"))));
  EXPECT_EQ(messages.notices, std::vector<std::u16string>{u"File Not Open !"});
  // A failed open leaves no path behind, so the same parser can go on to open another file, as it
  // does next.
  EXPECT_TRUE(parser.File().path.empty());

  test::BuildDatabase(dir.File("u16.db"), 4096, "CREATE TABLE t(a);", "UTF-16le");
  // Blanks around the path are dropped before the open, and the path kept in File() is the trimmed
  // one.
  EXPECT_TRUE(parser.ParseSQLiteFile(W("  " + dir.File("u16.db") + " \t")));
  EXPECT_EQ(parser.File().path, W(dir.File("u16.db")));
  // 2 is the header's code for UTF-16le; 1 is UTF-8 and 3 is UTF-16be.
  EXPECT_EQ(parser.File().textEncoding, 2);
  EXPECT_EQ(parser.catalog().tables.size(), 1u);
}

TEST(OpenTest, SecondFileKeepsTheFirstReachableByPath) {
  TempDir dir;
  test::BuildDatabase(dir.File("a.db"), 1024, "CREATE TABLE a(x); CREATE TABLE a2(y);");
  test::BuildDatabase(dir.File("b.db"), 8192, "CREATE TABLE b(x);", "UTF-16le");
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(dir.File("a.db"))));
  ASSERT_TRUE(parser.LoadDatabase(W(dir.File("b.db"))));
  // The file loaded last becomes the current one, so File() now describes b.db until
  // SwitchToDatabase changes it.
  EXPECT_EQ(parser.File().pageSize, 8192);
  ASSERT_TRUE(parser.SwitchToDatabase(W(dir.File("a.db"))));
  EXPECT_EQ(parser.File().pageSize, 1024);
  EXPECT_EQ(parser.File().textEncoding, 1);  // decoded with its own encoding, not the last file's
  EXPECT_EQ(parser.catalog().tables.size(), 2u);
  // Loaded() reaches a file by its path without making it current: a.db stays selected with two
  // tables while b.db is seen to have one.
  EXPECT_EQ(parser.Loaded(W(dir.File("b.db")))->catalog.tables.size(), 1u);
  EXPECT_EQ(parser.LoadedPaths().size(), 2u);
}

TEST(OpenTest, RemovingAFileLeavesTheOthersTheirStagingDatabases) {
  TempDir dir;
  for (const char* name : {"a.db", "b.db", "c.db"}) test::BuildDatabase(dir.File(name), 1024, "CREATE TABLE t(x);");
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(dir.File("a.db"))));
  ASSERT_TRUE(parser.LoadDatabase(W(dir.File("b.db"))));
  // The path is copied, not referenced, because the entry that holds it is gone after
  // RemoveDatabase.
  const std::u16string removed = parser.Loaded(W(dir.File("a.db")))->stagingPath;
  parser.RemoveDatabase(W(dir.File("a.db")));
  EXPECT_FALSE(PathExists(removed));
  ASSERT_TRUE(parser.LoadDatabase(W(dir.File("c.db"))));
  for (const char* name : {"b.db", "c.db"}) {
    const LoadedDatabase& loaded = *parser.Loaded(W(dir.File(name)));
    EXPECT_TRUE(PathExists(loaded.stagingPath)) << name;
    EXPECT_TRUE(loaded.staging) << name;
  }
  // Loading c.db after a removal is the critical order. If a staging name came from the number of
  // loaded files, c.db would get the number b.db already has, and both would share one staging
  // database.
  EXPECT_NE(parser.Loaded(W(dir.File("b.db")))->stagingPath, parser.Loaded(W(dir.File("c.db")))->stagingPath);
}

TEST(ConversionTest, CharToStringAndMultibyte) {
  QuillonSQLiteParser parser;
  const uint8_t wide[] = {0x41, 0x00, 0x42, 0x00};
  const uint8_t narrow[] = {0x41, 0x42, 0x43};
  const uint8_t utf8[] = {0xC3, 0xA9, 0x41};
  const uint8_t withZero[] = {0x41, 0x00, 0x42};
  // The same function takes both widths: 41 00 42 00 is read as two UTF-16 units and 41 42 43 as
  // three single bytes. A null pointer gives an empty string even when the length is not zero.
  EXPECT_EQ(parser.CharToString(wide, 4), u"AB");
  EXPECT_EQ(parser.CharToString(narrow, 3), u"ABC");
  EXPECT_EQ(parser.CharToString(nullptr, 3), u"");
  EXPECT_EQ(parser.COnverMultibyteUnicode(utf8, 3), u"\u00E9A");
  // Conversion ends at the first zero byte, so the 0x42 after it is dropped although the length
  // covers it.
  EXPECT_EQ(parser.COnverMultibyteUnicode(withZero, 3), u"A");
  EXPECT_EQ(parser.COnverMultibyteUnicode(utf8, 0), u"");
}

TEST(VarintTest, NineBytesAndTruncation) {
  const std::vector<uint8_t> nine(9, 0xFF);
  int64_t value = 0;
  // Eight bytes give seven bits each and the ninth gives all eight: 56 + 8 = 64 one bits, which is
  // -1 as a signed value.
  EXPECT_EQ(QuillonSQLiteParser::ReadVarint(ByteView(nine), 0, value), 9u);
  EXPECT_EQ(value, -1);
  const std::vector<uint8_t> cut = {0x81, 0x82};  // runs off the view
  // Both bytes have the continuation bit set, so a third would be needed. A length of 0 reports
  // this, and callers have to check it before they use the value.
  EXPECT_EQ(QuillonSQLiteParser::ReadVarint(ByteView(cut), 0, value), 0u);
  const std::vector<uint8_t> two = {0x81, 0x00};
  // 0x81 contributes 1 and 0x00 contributes 0, so the value is 1 * 128 + 0 = 128.
  EXPECT_EQ(QuillonSQLiteParser::ReadVarint(ByteView(two), 0, value), 2u);
  EXPECT_EQ(value, 128);
}

TEST(LocalPayloadTest, TableLeafAndIndexLimits) {
  DatabaseFile file;
  file.SetGeometry(4096, 1);
  // With 4096 usable bytes a table leaf keeps at most 4096 - 35 = 4061 bytes and at least 4084 *
  // 32 / 255 - 23 = 489. For 5000 bytes the local part is 489 + (5000 - 489) % 4092 = 908, which
  // leaves exactly one full overflow page.
  EXPECT_EQ(file.LocalPayloadSize(5000, 13), 908);
  EXPECT_EQ(file.LocalPayloadSize(4061, 13), 4061);
  EXPECT_EQ(file.LocalPayloadSize(1002, 10), 1002);
  EXPECT_EQ(file.LocalPayloadSize(1003, 10), 489);  // surplus 1003 is over the index maximum
  // Reserved bytes at the end of every page shrink what a page may hold.
  file.SetGeometry(4096, 1, 32);
  // The usable size is now 4064, so the minimum is 4052 * 32 / 255 - 23 = 485. The formula gives
  // 485 + 3576 = 4061, over the maximum, and the local part falls back to the minimum.
  EXPECT_EQ(file.LocalPayloadSize(4061, 13), 485);  // over the leaf maximum of 4029
  EXPECT_EQ(file.OverflowPageContent(), 4060);
  // A reserved-bytes value that leaves less than SQLite's minimum usable size is damage.
  file.SetGeometry(512, 1, 255);
  // 512 - 255 = 257 is under the minimum of 480, so the reserved value is ignored and the whole
  // page counts as usable.
  EXPECT_EQ(file.usableSize, 512);
}

// A parser with a file loaded and a trace of the pages its walks read.
struct Walk {
  // Declared before the parser, so it is already recording when the parser is built and the file
  // is loaded.
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  std::vector<int64_t> pages;
  std::map<int64_t, int> types;
  int maxDepth = 0;

  explicit Walk(const std::string& path) {
    EXPECT_TRUE(parser.LoadDatabase(W(path)));
    // Set after the load, so reads made while loading are not in the trace. The lambda keeps a
    // pointer to this Walk; a copied or moved Walk would hold a parser that still writes into the
    // original.
    parser.pageObserver = [this](int64_t page, int type, int depth) {
      pages.push_back(page);
      types[page] = type;
      maxDepth = std::max(maxDepth, depth);
    };
  }
  // Previews a table; returns its rows.
  std::vector<std::vector<std::u16string>> Show(const std::string& table) {
    // Only the page list starts afresh with each call; types and maxDepth keep what earlier calls
    // recorded.
    pages.clear();
    RecordingPane pane;
    parser.FillSQLiteDataInList(W(table), &pane, kObjectTable, false, nullptr, nullptr, nullptr);
    return pane.rows[0];
  }
};

// Inserts ids 1 to rows, each with its own number padded with zeros to textLength digits:
// FillSql(3, 4) gives 0001, 0002 and 0003. Row count and text length together with the page size
// decide how deep the tree gets.
std::string FillSql(int rows, int textLength) {
  return "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM n WHERE i < " +
         std::to_string(rows) + ") INSERT INTO t SELECT i, printf('%0" + std::to_string(textLength) +
         "d', i) FROM n;";
}

// The expected depth counts the root as level 1, so a table that fits on one page has depth 1.
struct WalkCase {
  int pageSize;
  int rows;
  int textLength;
  int depth;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.rows << " rows on pages of " << c.pageSize << " bytes"; }

class WalkOrderTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkOrderTest, PagesInDepthFirstOrderAsSQLiteListsThem) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("w.db");
  test::BuildDatabase(path, c.pageSize, FillSql(c.rows, c.textLength));
  Walk walk(path);
  const auto rows = walk.Show("t");
  // Stops the test on a wrong count, because back() on an empty list would be undefined.
  ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows));
  EXPECT_EQ(rows.back()[0], W(std::to_string(c.rows)));  // the rowid restored into the key column

  // SQLite's own page list is the reference. Overflow pages are left out because the walk's trace
  // holds B-tree pages only. The order is compared as well as the set, so a child visited out of
  // turn fails the test.
  std::vector<int64_t> expected;
  for (const auto& p : test::TreePages(path, "t"))
    if (p.type != "overflow") expected.push_back(p.page);
  EXPECT_EQ(walk.pages, expected);
  EXPECT_EQ(walk.maxDepth, c.depth);
}

// The name is made of page size and row count, and GoogleTest requires names to be unique: a new
// case has to differ from the others in at least one of the two.
INSTANTIATE_TEST_SUITE_P(Sizes, WalkOrderTest,
                         ::testing::Values(WalkCase{512, 20000, 4, 3}, WalkCase{1024, 30000, 10, 3},
                                           WalkCase{4096, 2000, 20, 2}, WalkCase{65536, 3000, 100, 2},
                                           WalkCase{512, 3, 4, 1}),
                         [](const auto& info) {
                           return "Page" + std::to_string(info.param.pageSize) + "_" +
                                  std::to_string(info.param.rows) + "Rows";
                         });

// A two-level table tree and the pages SQLite reports for it.
struct DamageFixture : ::testing::Test {
  TempDir dir;
  std::string path = dir.File("d.db");
  static constexpr int kPageSize = 1024;
  static constexpr int kRows = 600;
  int64_t root = 0;
  std::vector<int64_t> leaves;
  // Number of cells SQLite reports for each page. On a leaf of a rowid table that is its number of
  // rows.
  std::map<int64_t, int> cellsOnPage;

  void SetUp() override {
    test::BuildDatabase(path, kPageSize, FillSql(kRows, 30));
    for (const auto& row : test::Query(path, "SELECT pageno, pagetype, ncell FROM dbstat WHERE name = 't'")) {
      const int64_t page = std::stoll(row[0]);
      // The first interior page listed is taken as the root; a two-level tree has no other.
      if (row[1] == "internal") root = root ? root : page;
      if (row[1] == "leaf") leaves.push_back(page);
      cellsOnPage[page] = std::stoi(row[2]);
    }
    ASSERT_GT(root, 0);
    // The tests index leaves up to 2 and patch the root's second cell, so a smaller tree would
    // make them read past the lists.
    ASSERT_GT(leaves.size(), 4u);
  }
  // Offset in the file of the root's i-th cell pointer and of its i-th child number.
  int64_t CellPointer(int i) const { return (root - 1) * kPageSize + 12 + 2 * i; }
  // Reads the two-byte pointer from the file as it is now and turns it from an offset in the page
  // into one in the file. An interior cell begins with its four-byte child number, so the result
  // can be patched directly. The sums leave out page 1's 100-byte file header, which is right
  // because page 1 belongs to the schema and cannot be this root.
  int64_t ChildNumber(int i) {
    const auto bytes = test::ReadFileBytes(path);
    const int64_t ptr = CellPointer(i);
    const int offset = bytes[ptr] << 8 | bytes[ptr + 1];
    return (root - 1) * kPageSize + offset;
  }
  // Meant for leaves: an interior page's cells are not rows, and passing one would subtract too
  // many.
  size_t RowsWithout(std::initializer_list<int64_t> lost) {
    size_t n = kRows;
    for (int64_t p : lost) n -= cellsOnPage[p];
    return n;
  }
  static std::vector<uint8_t> Be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  }
};

TEST_F(DamageFixture, ZeroedLeafLosesOnlyItsRows) {
  test::ZeroPage(path, kPageSize, leaves[1]);
  Walk walk(path);
  EXPECT_EQ(walk.Show("t").size(), RowsWithout({leaves[1]}));
}

TEST_F(DamageFixture, BadChildNumbersAndPageTypesSkipOnlyThatChild) {
  for (uint32_t bad : {0u, 100000u}) {
    // Rebuilt on each round so that the patch of the round before is gone.
    test::BuildDatabase(path, kPageSize, FillSql(kRows, 30));
    // 0 is no page number and 100000 lies past the end of this file, so the child cannot be read
    // in either case.
    test::PatchBytes(path, ChildNumber(0), Be32(bad));
    Walk walk(path);
    const auto rows = walk.Show("t");
    EXPECT_EQ(rows.size(), static_cast<size_t>(kRows)) << bad;  // the cut-off leaf is found as an orphan
    EXPECT_EQ(std::count(walk.pages.begin(), walk.pages.end(), leaves[0]), 0) << bad;
  }
  test::BuildDatabase(path, kPageSize, FillSql(kRows, 30));
  // The first byte of a page is its type, and 7 is none of the four B-tree types (2, 5, 10 and
  // 13).
  test::PatchBytes(path, (leaves[2] - 1) * kPageSize, {7});
  Walk walk(path);
  // Unlike a leaf that was merely cut off, this one has lost its own type, so its rows are not
  // recovered as an orphan's. The type check below shows that the page was reached and read before
  // it was refused.
  EXPECT_EQ(walk.Show("t").size(), RowsWithout({leaves[2]}));
  EXPECT_EQ(walk.types[leaves[2]], 7);
}

TEST_F(DamageFixture, CellOffsetAtPageEndStopsTheInteriorPage) {
  // The pointer becomes 1021. The child number there would need bytes 1021 to 1024, and the last
  // byte of the page is 1023.
  test::PatchBytes(path, CellPointer(1), {uint8_t((kPageSize - 3) >> 8), uint8_t((kPageSize - 3) & 0xFF)});
  Walk walk(path);
  const auto rows = walk.Show("t");
  // Later children and the right-most one are not walked; their leaves are found as orphans.
  EXPECT_EQ(walk.pages, (std::vector<int64_t>{root, leaves[0]}));
  EXPECT_EQ(rows.size(), static_cast<size_t>(kRows));
}

TEST_F(DamageFixture, ChildPointingBackAtItsAncestorEndsTheWalk) {
  test::PatchBytes(path, ChildNumber(0), Be32(static_cast<uint32_t>(root)));
  Walk walk(path);
  EXPECT_EQ(walk.Show("t").size(), static_cast<size_t>(kRows));  // the replaced child is found as an orphan
  // The root appears once in the trace: the child that names it again is recognised and not
  // entered a second time.
  EXPECT_EQ(std::count(walk.pages.begin(), walk.pages.end(), root), 1);
}

TEST(WalkDepthTest, DeeperThanAnyRealTreeIsCut) {
  // Table t's root (page 2) becomes the top of a chain of interior pages, each pointing at the
  // next: 40 levels, deeper than SQLite ever builds.
  TempDir dir;
  const std::string path = dir.File("deep.db");
  const size_t pageSize = 512, levels = 40;
  test::BuildDatabase(path, static_cast<int>(pageSize), "CREATE TABLE t(a);");
  auto file = test::ReadFileBytes(path);
  // Page 1 holds the schema row that names page 2 as the root of t, so the parser still finds the
  // table after everything behind it is replaced.
  file.assign(file.begin(), file.begin() + static_cast<long>(pageSize));  // keep page 1
  file.resize(pageSize * (levels + 2), 0);
  for (size_t level = 0; level < levels; ++level) {
    uint8_t* page = file.data() + pageSize * (level + 1);  // page level + 2
    const uint32_t next = static_cast<uint32_t>(level + 3);
    // Type 5 is an interior table page. Its cell count stays 0, so the right-most child in bytes 8
    // to 11 is the only way down. Level 0 writes page 2 pointing at page 3, and level 39 writes
    // page 41 pointing at the zeroed page 42.
    page[0] = 5;
    page[8] = uint8_t(next >> 24);
    page[9] = uint8_t(next >> 16);
    page[10] = uint8_t(next >> 8);
    page[11] = uint8_t(next);
  }
  test::WriteFileBytes(path, file);
  Walk walk(path);
  walk.Show("t");
  // The walk stops at level 20, having read pages 2 to 21. No page repeats in this chain, so a
  // check for pages already seen could not end it.
  EXPECT_EQ(walk.maxDepth, 20);
  EXPECT_EQ(walk.pages.size(), 20u);
}

TEST(StopTest, StopUnwindsTheWholeWalkWithoutFurtherReads) {
  TempDir dir;
  const std::string path = dir.File("s.db");
  test::BuildDatabase(path, 512, FillSql(5000, 10));
  Walk walk(path);
  int64_t readsAtStop = -1;
  // Replaces the observer that Walk installed; Show still clears the same page list before it
  // starts.
  walk.parser.pageObserver = [&](int64_t page, int, int) {
    walk.pages.push_back(page);
    // Set at the fifth page and left alone after that. A sixth read would make the list longer
    // than this number, and a walk that never got to five would leave it at -1.
    if (walk.pages.size() == 5) readsAtStop = static_cast<int64_t>(walk.pages.size());
  };
  walk.parser.callbackData = &walk;
  // A result of true asks the parser to stop. The pointer in callbackData comes back untyped, so
  // it has to be the address of a Walk for this cast to hold.
  walk.parser.progressCallback = [](int32_t, void* data) { return static_cast<Walk*>(data)->pages.size() >= 5; };
  const auto rows = walk.Show("t");
  EXPECT_EQ(static_cast<int64_t>(walk.pages.size()), readsAtStop);
  EXPECT_LT(rows.size(), 5000u);
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

TEST(LargeFileTest, PagesPastFourGiBAreRead) {
  TempDir dir;
  const std::string path = dir.File("sparse.db");
  std::vector<uint8_t> header(100, 0);
  header[16] = 0x00;
  header[17] = 0x01;  // 65536-byte pages
  test::WriteFileBytes(path, header);
  // The page begins at 70000 * 65536 = 4587520000, past 4294967296. An offset cut to 32 bits would
  // read inside the empty part of the file and miss the marker.
  const int64_t page = 70001;  // starts at 4.58 GB
  const std::vector<uint8_t> marker = {'f', 'a', 'r', '!'};
  test::PatchBytes(path, (page - 1) * 65536, marker);
  // Without this last byte the file would end four bytes into the page, and the page count, which
  // is rounded down, would be 70000.
  test::PatchBytes(path, page * 65536 - 1, {0});  // the page is whole

  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  parser.BeginOpen(W(path));
  ASSERT_TRUE(parser.ParseSQLiteFile(W(path)));
  EXPECT_EQ(parser.File().pageCount, page);
  std::vector<uint8_t> buffer;
  ASSERT_TRUE(parser.ReadPage(page, buffer));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4), marker);
  EXPECT_FALSE(parser.ReadPage(page + 1, buffer));
}

}  // namespace
}  // namespace lithorex
