// Databases carved out of generated raw images: random bytes holding SQLite files built with the
// library, whole, split into runs, without their first page, beside a write-ahead log, and by the
// hundred. The rows the outputs give are checked against what was stored.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "Fixtures.h"
#include "export/CarveJob.h"
#include "platform/Digest.h"
#include "recovery/ImageScan.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::BuildDatabase;
using test::Query;
using test::ReadFileBytes;
using test::TempDir;
using test::W;
using test::WriteFileBytes;

// An image of random bytes (the same for the same seed) that pieces are laid into.
class Image {
 public:
  Image(size_t size, uint32_t seed) : bytes_(size) {
    std::mt19937 random(seed);
    for (auto& b : bytes_) b = static_cast<uint8_t>(random());
  }
  void Put(size_t offset, const std::vector<uint8_t>& piece, size_t from = 0, size_t count = SIZE_MAX) {
    count = std::min(count, piece.size() - from);
    ASSERT_LE(offset + count, bytes_.size());
    std::copy(piece.begin() + static_cast<ptrdiff_t>(from), piece.begin() + static_cast<ptrdiff_t>(from + count),
              bytes_.begin() + static_cast<ptrdiff_t>(offset));
  }
  void Save(const std::string& path) const { WriteFileBytes(path, bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// A table of rows with texts of several lengths (some longer than a page: overflow chains) and
// an index, so the file has interior pages, index pages and overflow pages.
std::string PeopleSql(int rows, int seed = 0) {
  return "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT);"
         "CREATE INDEX people_name ON people(name);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) + ")"
         " INSERT INTO people SELECT i, 'person ' || (i * 7 + " + std::to_string(seed) + "), i / 4.0,"
         " CASE WHEN i % 97 = 0 THEN printf('%.*c', 5000, 'x') ELSE printf('%.*c', i % 50, 'n') END FROM n;";
}

// Every row of a query as one text per row, for comparing what two databases hold.
std::multiset<std::string> Rows(const std::string& path, const std::string& sql) {
  std::multiset<std::string> rows;
  for (const auto& row : Query(path, sql)) {
    std::string line;
    for (const auto& value : row) line += value + "|";
    rows.insert(line);
  }
  return rows;
}

std::string Sha256Of(const std::vector<uint8_t>& bytes) {
  Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

CarveResult CarveInto(const std::string& image, const std::string& out) {
  return RunCarve({W(image)}, W(out), CarveOptions{});
}

std::vector<const CarvedFile*> FilesOf(const CarveResult& result, CarvedFile::Kind kind) {
  std::vector<const CarvedFile*> files;
  for (const auto& image : result.images)
    for (const auto& file : image.files)
      if (file.kind == kind) files.push_back(&file);
  return files;
}

constexpr char kPeopleRows[] = "SELECT id, name, score, note FROM people ORDER BY id";

TEST(ImageCarveTest, WholeDatabaseAtASectorBoundaryComesOutByteForByte) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 4096, PeopleSql(3000));
  const auto db = ReadFileBytes(dir.File("a.db"));
  Image image(db.size() + 300 * 512, 1);
  image.Put(512 * 37, db);
  image.Save(dir.File("disk.img"));
  const auto before = ReadFileBytes(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto databases = FilesOf(result, CarvedFile::Kind::kDatabase);
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(test::Utf8(databases[0]->path), dir.File("out/disk.img@18944.db"));
  EXPECT_EQ(databases[0]->sha256, Sha256Of(db));
  EXPECT_EQ(ReadFileBytes(test::Utf8(databases[0]->path)), db);
  EXPECT_TRUE(FilesOf(result, CarvedFile::Kind::kPages).empty()) << "no page of it is left over as headerless";
  // The image is evidence: untouched, and its digests say so.
  EXPECT_EQ(ReadFileBytes(dir.File("disk.img")), before);
  EXPECT_EQ(result.images[0].sha256Before, Sha256Of(before));
  EXPECT_EQ(result.images[0].sha256After, result.images[0].sha256Before);
  EXPECT_TRUE(fs::exists(dir.File("out/carve.json")));
}

// A database in two runs: its first pages at one place, the rest further on with other data
// between (or before it), as a file system that fragmented it left it.
struct SplitCase {
  const char* name;
  int pageSize;
  int splitPage;      // the first page of the second run
  bool secondFirst;   // the second run lies before the first in the image
  bool zeroGap;       // the data between the runs is zeros (unallocated space), not random bytes
};

class ImageCarveSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ImageCarveSplitTest, PagesAfterTheGapArePlacedByTheTreesLinks) {
  const SplitCase& c = GetParam();
  TempDir dir;
  BuildDatabase(dir.File("a.db"), c.pageSize, PeopleSql(4000));
  const auto db = ReadFileBytes(dir.File("a.db"));
  const size_t split = static_cast<size_t>(c.splitPage - 1) * c.pageSize;
  ASSERT_LT(split, db.size());
  Image image(db.size() + 200 * 1024, 2);
  const size_t first = c.secondFirst ? 40 * 1024 + (db.size() - split) : 4096;
  const size_t second = c.secondFirst ? 8192 : first + split + 37 * 1024;
  image.Put(first, db, 0, split);
  if (c.zeroGap) image.Put(first + split, std::vector<uint8_t>(second - first - split, 0));
  image.Put(second, db, split);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto databases = FilesOf(result, CarvedFile::Kind::kDatabase);
  ASSERT_EQ(databases.size(), 1u);
  const CarvedFile& out = *databases[0];
  EXPECT_EQ(out.offset, static_cast<int64_t>(first));
  EXPECT_NE(std::find(out.placements.begin(), out.placements.end(), "placed by links"), out.placements.end());
  EXPECT_EQ(out.sha256, Sha256Of(db)) << "every page where it belongs";
  EXPECT_EQ(Rows(test::Utf8(out.path), kPeopleRows), Rows(dir.File("a.db"), kPeopleRows));
}

INSTANTIATE_TEST_SUITE_P(Runs, ImageCarveSplitTest,
                         ::testing::Values(SplitCase{"AfterTheSchema", 4096, 3, false, false},
                                           SplitCase{"MidTable", 1024, 120, false, false},
                                           SplitCase{"SecondRunFirst", 2048, 40, true, false},
                                           SplitCase{"ZerosBetween", 4096, 12, false, true},
                                           SplitCase{"ZerosBetweenSmallPages", 1024, 120, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Freed pages zeroed inside a whole file (secure delete) are part of it, not a gap that ends it.
TEST(ImageCarveTest, ZeroedPagesInsideAWholeFileStayInPlace) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 1024,
                PeopleSql(3000) + "PRAGMA secure_delete=ON; DELETE FROM people WHERE id BETWEEN 800 AND 1400;");
  const auto db = ReadFileBytes(dir.File("a.db"));
  size_t zeroPages = 0;
  for (size_t at = 1024; at + 1024 < db.size(); at += 1024)
    zeroPages += std::all_of(db.begin() + static_cast<ptrdiff_t>(at), db.begin() + static_cast<ptrdiff_t>(at + 1024),
                             [](uint8_t b) { return b == 0; });
  ASSERT_GT(zeroPages, 0u) << "the fixture has zeroed pages between others";
  Image image(db.size() + 64 * 1024, 13);
  image.Put(3 * 512, db);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto databases = FilesOf(result, CarvedFile::Kind::kDatabase);
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_EQ(databases[0]->sha256, Sha256Of(db));
  EXPECT_EQ(std::count(databases[0]->placements.begin(), databases[0]->placements.end(), "missing"), 0);
}

TEST(ImageCarveTest, PagesWithoutTheirFirstPageBecomeATableOfTheirOwnWithImageOffsets) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 4096, PeopleSql(3000));
  auto db = ReadFileBytes(dir.File("a.db"));
  std::mt19937 random(3);
  for (size_t i = 0; i < 4096; ++i) db[i] = static_cast<uint8_t>(random());  // the first page overwritten
  Image image(db.size() + 100 * 512, 4);
  const size_t at = 512 * 11;
  image.Put(at, db);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(FilesOf(result, CarvedFile::Kind::kDatabase).empty());
  const auto pages = FilesOf(result, CarvedFile::Kind::kPages);
  ASSERT_EQ(pages.size(), 1u);
  const std::string out = test::Utf8(pages[0]->path);
  EXPECT_EQ(out, dir.File("out/disk.img.pages-1.db"));
  // The table's leaves, and the entries of its index's pages (a table of their own).
  ASSERT_EQ(pages[0]->tables.size(), 2u);
  const CarvedTable* lost = nullptr;
  for (const auto& table : pages[0]->tables)
    if (table.name == u"lost_and_found_4") lost = &table;
  ASSERT_NE(lost, nullptr);
  EXPECT_FALSE(lost->indexKind);

  // Every row whose values are all on its page comes back whole, with the rowid its cell holds.
  // (A REAL column's integral value is stored as an integer: the carved table, without the
  // column's type, keeps it so.)
  const auto original =
      Rows(dir.File("a.db"), "SELECT id, name, CAST(score AS REAL), note FROM people WHERE length(note) < 5000");
  const auto carved =
      Rows(out, "SELECT _rowid, c2, CAST(c3 AS REAL), c4 FROM lost_and_found_4 WHERE c1 IS NULL AND length(c4) < 5000");
  EXPECT_EQ(carved, original);
  // The lost file's interior pages tell the leaves' page numbers, so overflow chains are
  // followed by number: long values come back whole too.
  EXPECT_EQ(Query(out, "SELECT count(*) FROM lost_and_found_4")[0][0], "3000");
  EXPECT_EQ(lost->valuesCut, 0);
  EXPECT_EQ(Rows(out, "SELECT _rowid, c4 FROM lost_and_found_4 WHERE length(c4) = 5000"),
            Rows(dir.File("a.db"), "SELECT id, note FROM people WHERE length(note) = 5000"));
  // Each row's image offset is where its cell is: the cell starts with its payload size and rowid.
  const auto imageBytes = ReadFileBytes(dir.File("disk.img"));
  for (const auto& row : Query(out, "SELECT _image_offset, _rowid FROM lost_and_found_4 WHERE _rowid IN (1, 1500, 3000)")) {
    const size_t offset = std::stoull(row[0]);
    ASSERT_LT(offset, imageBytes.size());
    // The cell's payload size, then its rowid: two varints.
    const auto varint = [&](size_t& pos) {
      uint64_t value = 0;
      for (int i = 0; i < 9; ++i, ++pos) {
        value = (value << 7) | (imageBytes[pos] & 0x7f);
        if (!(imageBytes[pos] & 0x80)) return ++pos, value;
      }
      return value;
    };
    size_t pos = offset;
    varint(pos);
    const uint64_t rowid = varint(pos);
    EXPECT_EQ(std::to_string(rowid), row[1]) << "offset " << offset;
  }
}

// Pages of index-kind trees without their file: an index's entries and a WITHOUT ROWID table's
// rows (on interior pages as well as leaves) come out grouped by shape, without a rowid.
TEST(ImageCarveTest, IndexAndWithoutRowidPagesWithoutTheirFileKeepTheirEntries) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 1024,
                PeopleSql(1500) +
                    "CREATE TABLE tags(tag TEXT PRIMARY KEY, weight INTEGER, label TEXT) WITHOUT ROWID;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500)"
                    " INSERT INTO tags SELECT 'tag ' || (i * 13), i, printf('%.*c', i % 40, 'l') FROM n;");
  auto db = ReadFileBytes(dir.File("a.db"));
  std::mt19937 random(14);
  for (size_t i = 0; i < 1024; ++i) db[i] = static_cast<uint8_t>(random());
  Image image(db.size() + 64 * 512, 15);
  image.Put(512 * 5, db);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto pages = FilesOf(result, CarvedFile::Kind::kPages);
  ASSERT_EQ(pages.size(), 1u);
  const std::string out = test::Utf8(pages[0]->path);
  std::set<std::string> indexTables;
  for (const auto& table : pages[0]->tables)
    if (table.indexKind) indexTables.insert(test::Utf8(table.name));
  EXPECT_EQ(indexTables, (std::set<std::string>{"lost_and_found_index_2", "lost_and_found_index_3"}));
  EXPECT_EQ(Rows(out, "SELECT c1, c2 FROM lost_and_found_index_2"), Rows(dir.File("a.db"), "SELECT name, id FROM people"));
  EXPECT_EQ(Rows(out, "SELECT c1, c2, c3 FROM lost_and_found_index_3"),
            Rows(dir.File("a.db"), "SELECT tag, weight, label FROM tags"));
  EXPECT_EQ(Query(out, "SELECT count(*) FROM lost_and_found_index_3 WHERE _rowid IS NOT NULL")[0][0], "0");
  // Each entry's image offset is its cell's: the cell's payload size, then its record's header.
  const auto imageBytes = ReadFileBytes(dir.File("disk.img"));
  for (const auto& row : Query(out, "SELECT _image_offset, c1 FROM lost_and_found_index_3 LIMIT 50")) {
    const size_t offset = std::stoull(row[0]);
    ASSERT_LT(offset + 40, imageBytes.size());
    const std::string near(imageBytes.begin() + static_cast<ptrdiff_t>(offset),
                           imageBytes.begin() + static_cast<ptrdiff_t>(offset + 40));
    EXPECT_NE(near.find(row[1]), std::string::npos) << "offset " << offset;
  }
}

TEST(ImageCarveTest, HeaderlessPagesTakeTheirTableNameFromACarvedSchemaRecord) {
  TempDir dir;
  // A schema of more than one page: its records (with the table's statement) sit on a leaf of
  // their own, which survives the loss of the first page.
  std::string sql = PeopleSql(2000);
  for (int k = 0; k < 30; ++k)
    sql += "CREATE VIEW view_with_a_long_name_" + std::to_string(k) + " AS SELECT name, score, note FROM people WHERE id > " +
           std::to_string(k) + ";";
  BuildDatabase(dir.File("a.db"), 1024, sql);
  auto db = ReadFileBytes(dir.File("a.db"));
  std::fill(db.begin(), db.begin() + 1024, 0);
  Image image(db.size() + 64 * 512, 5);
  image.Put(512 * 9, db);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto pages = FilesOf(result, CarvedFile::Kind::kPages);
  ASSERT_EQ(pages.size(), 1u);
  const CarvedTable* people = nullptr;
  for (const auto& table : pages[0]->tables)
    if (table.name == u"people") people = &table;
  ASSERT_NE(people, nullptr);
  EXPECT_TRUE(people->namedBySchema);
  const std::string out = test::Utf8(pages[0]->path);
  // The INTEGER PRIMARY KEY takes the cell's rowid.
  EXPECT_EQ(Rows(out, "SELECT id, name, CAST(score AS REAL), note FROM people WHERE length(note) < 5000"),
            Rows(dir.File("a.db"), "SELECT id, name, CAST(score AS REAL), note FROM people WHERE length(note) < 5000"));
}

TEST(ImageCarveTest, TwoDatabasesOfDifferentPageSizes) {
  TempDir dir;
  BuildDatabase(dir.File("small.db"), 1024, PeopleSql(1500, 1));
  BuildDatabase(dir.File("large.db"), 8192, PeopleSql(2500, 2));
  const auto small = ReadFileBytes(dir.File("small.db"));
  const auto large = ReadFileBytes(dir.File("large.db"));
  Image image(small.size() + large.size() + 100 * 1024, 6);
  image.Put(1024, large);
  image.Put(1024 + large.size() + 33 * 512, small);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto databases = FilesOf(result, CarvedFile::Kind::kDatabase);
  ASSERT_EQ(databases.size(), 2u);
  EXPECT_EQ(databases[0]->pageSize, 8192);
  EXPECT_EQ(databases[0]->sha256, Sha256Of(large));
  EXPECT_EQ(databases[1]->pageSize, 1024);
  EXPECT_EQ(databases[1]->sha256, Sha256Of(small));
  EXPECT_TRUE(FilesOf(result, CarvedFile::Kind::kPages).empty());
}

// A database in WAL mode as it is while open: the rows since its last checkpoint (ids 1001 to
// 2000) only in its log. Copies of both are left as copy.db and copy.db-wal.
void BuildWalPair(const TempDir& dir, std::vector<uint8_t>& mainFile, std::vector<uint8_t>& log) {
  const std::string path = dir.File("w.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const auto exec = [&](const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
  exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
  exec(PeopleSql(1000));
  exec("PRAGMA wal_checkpoint(TRUNCATE);");
  exec("INSERT INTO people SELECT id + 1000, name || ' later', score, note FROM people;");
  mainFile = ReadFileBytes(path);
  log = ReadFileBytes(path + "-wal");
  sqlite3_close(db);
  ASSERT_GT(log.size(), 100000u);
  WriteFileBytes(dir.File("copy.db"), mainFile);
  WriteFileBytes(dir.File("copy.db-wal"), log);
}

TEST(ImageCarveTest, AWriteAheadLogGoesBesideItsDatabase) {
  TempDir dir;
  std::vector<uint8_t> mainFile, log;
  ASSERT_NO_FATAL_FAILURE(BuildWalPair(dir, mainFile, log));

  Image image(mainFile.size() + log.size() + 64 * 1024, 7);
  image.Put(2048, mainFile);
  image.Put(2048 + mainFile.size() + 20 * 512, log);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto databases = FilesOf(result, CarvedFile::Kind::kDatabase);
  const auto logs = FilesOf(result, CarvedFile::Kind::kWal);
  ASSERT_EQ(databases.size(), 1u);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]->path, databases[0]->path + u"-wal");
  EXPECT_EQ(logs[0]->sha256, Sha256Of(log));
  // The log's page images that happen to start at a sector boundary are no headerless pages.
  EXPECT_TRUE(FilesOf(result, CarvedFile::Kind::kPages).empty());
  EXPECT_EQ(Query(test::Utf8(databases[0]->path), "SELECT count(*) FROM people")[0][0], "2000");
}

// A log whose database is gone: its frames' pages come out as pages without their file.
TEST(ImageCarveTest, AWriteAheadLogWithoutItsDatabaseGivesItsFramesPages) {
  TempDir dir;
  std::vector<uint8_t> mainFile, log;
  ASSERT_NO_FATAL_FAILURE(BuildWalPair(dir, mainFile, log));
  Image image(log.size() + 64 * 1024, 16);
  image.Put(3 * 512, log);
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(FilesOf(result, CarvedFile::Kind::kDatabase).empty());
  ASSERT_EQ(FilesOf(result, CarvedFile::Kind::kWal).size(), 1u) << "the log itself is kept too";
  const auto pages = FilesOf(result, CarvedFile::Kind::kPages);
  ASSERT_EQ(pages.size(), 1u);
  const std::string out = test::Utf8(pages[0]->path);
  // Every row only the log held, with its values (an older image of a page repeats some rows).
  // The long notes' overflow pages are not followed here: those rows keep only the notes' bytes
  // on their leaf.
  EXPECT_EQ(Rows(out, "SELECT DISTINCT _rowid, c2, CAST(c3 AS REAL), c4 FROM lost_and_found_4"
                      " WHERE _rowid > 1000 AND (_rowid - 1000) % 97 <> 0"),
            Rows(dir.File("copy.db"),
                 "SELECT id, name, CAST(score AS REAL), note FROM people WHERE id > 1000 AND (id - 1000) % 97 <> 0"));
  EXPECT_EQ(Query(out, "SELECT count(DISTINCT _rowid) FROM lost_and_found_4 WHERE _rowid > 1000")[0][0], "1000");
  // The index's entries for them too, each at a frame's page image.
  EXPECT_EQ(Query(out, "SELECT count(DISTINCT c2) FROM lost_and_found_index_2 WHERE c2 > 1000")[0][0], "1000");
}

TEST(ImageCarveTest, HundredsOfSmallDatabases) {
  TempDir dir;
  constexpr int kDatabases = 300;
  std::vector<std::vector<uint8_t>> files;
  size_t total = 0;
  for (int k = 0; k < kDatabases; ++k) {
    const std::string path = dir.File("s" + std::to_string(k) + ".db");
    BuildDatabase(path, k % 2 ? 512 : 1024,
                  "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;"
                  "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); INSERT INTO t VALUES (1, 'db " + std::to_string(k) +
                      "'), (2, 'second row of " + std::to_string(k) + "');");
    files.push_back(ReadFileBytes(path));
    total += files.back().size() + 1024;
  }
  Image image(total + 4096, 8);
  std::vector<size_t> offsets;
  size_t at = 1024;
  for (const auto& file : files) {
    image.Put(at, file);
    offsets.push_back(at);
    at += file.size() + (offsets.size() % 3) * 512;
  }
  image.Save(dir.File("disk.img"));

  const CarveResult result = CarveInto(dir.File("disk.img"), dir.File("out"));
  ASSERT_TRUE(result.error.empty()) << result.error;
  const auto databases = FilesOf(result, CarvedFile::Kind::kDatabase);
  ASSERT_EQ(databases.size(), static_cast<size_t>(kDatabases));
  for (int k = 0; k < kDatabases; ++k) {
    EXPECT_EQ(databases[static_cast<size_t>(k)]->offset, static_cast<int64_t>(offsets[static_cast<size_t>(k)]));
    EXPECT_EQ(databases[static_cast<size_t>(k)]->sha256, Sha256Of(files[static_cast<size_t>(k)])) << "database " << k;
  }
  EXPECT_TRUE(FilesOf(result, CarvedFile::Kind::kPages).empty());
}

TEST(ImageCarveTest, ScanKeepsOnlyFindsAndReadsTheImageOnce) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 4096, PeopleSql(500));
  const auto db = ReadFileBytes(dir.File("a.db"));
  // Larger than the scan's window, with the database across two of its chunks.
  Image image(20u << 20, 9);
  image.Put((8u << 20) - 4096, db);
  image.Save(dir.File("disk.img"));
  CFile64 file;
  ASSERT_TRUE(file.OpenForRead(W(dir.File("disk.img"))));
  ImageIndex index;
  std::string error;
  ASSERT_TRUE(ScanImage(file, ImageScanOptions{}, index, error)) << error;
  EXPECT_EQ(index.bytesScanned, 20 << 20);
  EXPECT_EQ(index.sha256, Sha256Of(ReadFileBytes(dir.File("disk.img"))));
  ASSERT_FALSE(index.hits.empty());
  EXPECT_EQ(index.hits[0].kind, ImageHitKind::kDatabaseHeader);
  EXPECT_EQ(index.hits[0].offset, (8 << 20) - 4096);
  // Random bytes give no find: every one lies inside the database.
  for (const auto& hit : index.hits) {
    EXPECT_GE(hit.offset, (8 << 20) - 4096);
    EXPECT_LT(hit.offset, static_cast<int64_t>((8u << 20) - 4096 + db.size()));
  }
}

// The command line, with its messages and exit status for what cannot be carved.
TEST(ImageCarveCliTest, PrintsWhatItWroteAndSaysWhenNothingIsFound) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 1024, PeopleSql(200));
  Image image(256 * 1024, 10);
  image.Put(4096, ReadFileBytes(dir.File("a.db")));
  image.Save(dir.File("disk.img"));
  Image(64 * 1024, 11).Save(dir.File("noise.img"));

  auto run = test::RunProgram(LITHOREX_CLI, {"carve", dir.File("disk.img"), "--out", dir.File("out"), "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::Lines(run.out),
            (std::vector<std::string>{dir.File("out/disk.img@4096.db"), dir.File("out/carve.json")}));
  EXPECT_EQ(Query(dir.File("out/disk.img@4096.db"), "SELECT count(*) FROM people")[0][0], "200");
  // The carved file is an ordinary input.
  const auto show = test::RunProgram(LITHOREX_CLI, {"show", dir.File("out/disk.img@4096.db"), "people"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(test::Lines(show.out).size(), 201u);

  run = test::RunProgram(LITHOREX_CLI, {"carve", dir.File("noise.img"), "--out", dir.File("out2")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no SQLite database or page found"), std::string::npos) << run.err;

  run = test::RunProgram(LITHOREX_CLI, {"carve", dir.File("missing.img"), "--out", dir.File("out3")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("missing.img: No such file or directory"), std::string::npos) << run.err;

  run = test::RunProgram(LITHOREX_CLI, {"carve", dir.File("disk.img"), "--out", dir.File("a.db")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("exists and is not a folder"), std::string::npos) << run.err;

  run = test::RunProgram(LITHOREX_CLI, {"carve", dir.File("disk.img"), "--sector", "100", "--out", dir.File("o")});
  EXPECT_EQ(run.status, 2);
}

TEST(ImageCarveCliTest, AFullDiskLeavesNoFileHalfWrittenUnderItsName) {
  TempDir dir;
  BuildDatabase(dir.File("a.db"), 4096, PeopleSql(3000));
  BuildDatabase(dir.File("b.db"), 4096, PeopleSql(12000, 5));
  const auto a = ReadFileBytes(dir.File("a.db"));
  const auto b = ReadFileBytes(dir.File("b.db"));
  Image image(a.size() + b.size() + 64 * 1024, 12);
  image.Put(0, a);
  image.Put(a.size() + 8192, b);
  image.Save(dir.File("disk.img"));
  // Room for the first database and not the second (the limit is on each file's size).
  ASSERT_GT(b.size(), 2 * a.size());
  const rlim_t room = 2 * a.size();
  const auto run = test::RunProgram(LITHOREX_CLI, {"carve", dir.File("disk.img"), "--out", dir.File("out"), "--quiet"},
                                    [room] {
                                      rlimit limit{room, room};
                                      ::setrlimit(RLIMIT_FSIZE, &limit);
                                      ::signal(SIGXFSZ, SIG_IGN);
                                    });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  // The first database is whole under its name; the second is nowhere, not even half.
  EXPECT_EQ(ReadFileBytes(dir.File("out/disk.img@0.db")), a);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.File("out"))) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"carve.json", "disk.img@0.db"}));
}

}  // namespace
}  // namespace lithorex
