// The examiner's commands run as a user runs them: the map of a page against what SQLite says of
// it, search over deleted rows, UTF-16 files, blobs and log versions, the timeline, and folders.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Fixtures.h"
#include "PdfCheck.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each call is a fresh run of the program, so a test sees only what a user would: output, error
// text and exit status. Nothing carries over from one call to the next but the files on disk.
test::ProgramRun Cli(const std::vector<std::string>& args) { return test::RunProgram(LITHOREX_CLI, args); }

// Splits at every tab and keeps empty fields, so "a\t\tb" gives three and a field's number stays
// the same when one before it is empty. A line ending in a tab ends with an empty field, and an
// empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t start = 0, tab;; start = tab + 1) {
    tab = line.find('\t', start);
    // On the last field `tab` is npos, so the count is far too large; substr cuts it at the end of
    // the line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
  }
}

// Lines of the output whose first field is `tag`, split into fields.
std::vector<std::vector<std::string>> Tagged(const std::string& out, const std::string& tag) {
  std::vector<std::vector<std::string>> found;
  // The tab after the tag is part of the match: without it "cell" would also collect the "cell
  // count" line.
  for (const auto& line : test::Lines(out))
    if (line.rfind(tag + "\t", 0) == 0) found.push_back(Fields(line));
  return found;
}

// One table on one leaf (its root, page 2): ten rows, one with a text that overflows, two deleted.
TEST(PageMapTest, LeafMapMatchesSqliteAndAccountsForEveryByte) {
  TempDir dir;
  const std::string path = dir.File("p.db");
  // The ids are 3, 6 ... 30, so i = 5 is the row with id 15, whose 6000-character note cannot fit
  // a 4096-byte page. Ids 9 and 21 are "name 3" and "name 7". They are not neighbours, so each
  // leaves a hole between live cells, and eight rows remain.
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 10) "
                      "INSERT INTO t SELECT i * 3, 'name ' || i, CASE WHEN i = 5 THEN printf('%.6000c', 'o') "
                      "ELSE 'short' END FROM s;"
                      "DELETE FROM t WHERE id IN (9, 21);");
  // SQLite's own dbstat table is the measure for the map: the page's number, its cell count and
  // its unused bytes. Exactly one row must come back, since everything below reads stat[0].
  const auto stat = test::Query(path, "SELECT pageno, ncell, unused FROM dbstat WHERE name = 't' AND pagetype = 'leaf'");
  ASSERT_EQ(stat.size(), 1u);
  const std::string page = stat[0][0];
  std::vector<int64_t> overflow;
  // Within one cell, dbstat's path sorts overflow pages by their place in the chain, so the
  // comparison with the map's list checks the order of the pages as well as their numbers.
  for (const auto& row : test::Query(path, "SELECT pageno FROM dbstat WHERE name = 't' AND pagetype = 'overflow' "
                                           "ORDER BY path"))
    overflow.push_back(std::stoll(row[0]));

  const auto run = Cli({"page", path, page});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Tagged(run.out, "kind").at(0)[1], "table leaf");
  EXPECT_EQ(Tagged(run.out, "cell count").at(0)[1], stat[0][1]);
  const auto cells = Tagged(run.out, "cell");
  ASSERT_EQ(cells.size(), std::stoul(stat[0][1]));
  std::vector<std::string> rowids, expectedRowids;
  for (const auto& row : test::Query(path, "SELECT id FROM t ORDER BY id")) expectedRowids.push_back(row[0]);
  int64_t cellBytes = 0;
  std::vector<std::pair<int64_t, int64_t>> extents;
  // In a cell line, field 2 is the cell's offset in the page, 3 its size in bytes, 4 its rowid and
  // 8 its overflow pages joined by commas, empty when the whole row is on the leaf.
  for (const auto& cell : cells) {
    rowids.push_back(cell[4]);
    cellBytes += std::stoll(cell[3]);
    extents.push_back({std::stoll(cell[2]), std::stoll(cell[2]) + std::stoll(cell[3])});
    // Id 15 is the row with the long note, the one cell here that must name a chain.
    if (cell[4] == "15") {
      std::string chain;
      for (const int64_t p : overflow) chain += (chain.empty() ? "" : ",") + std::to_string(p);
      EXPECT_EQ(cell[8], chain);
    } else {
      EXPECT_EQ(cell[8], "");
    }
  }
  // Compared unsorted: the map must list cells in key order, as the page's pointers do, and not in
  // the order their bytes lie in.
  EXPECT_EQ(rowids, expectedRowids);
  // Cells never overlap, and header, pointers, cells and free space make up the page.
  std::sort(extents.begin(), extents.end());
  // After the sort by offset it is enough to compare neighbours: each cell must end at or before
  // the start of the next.
  for (size_t i = 1; i < extents.size(); ++i) EXPECT_LE(extents[i - 1].second, extents[i].first);
  const auto unallocated = Tagged(run.out, "unallocated").at(0);
  // The unused count of dbstat covers three kinds of space, so all three are added up: the gap
  // between pointers and cells (end less start), the fragmented bytes, and each freeblock's size.
  int64_t freeBytes = std::stoll(unallocated[2]) - std::stoll(unallocated[1]) +
                      std::stoll(Tagged(run.out, "fragmented bytes").at(0)[1]);
  const auto freeblocks = Tagged(run.out, "freeblock");
  ASSERT_FALSE(freeblocks.empty());
  for (const auto& block : freeblocks) freeBytes += std::stoll(block[2]);
  EXPECT_EQ(freeBytes, std::stoll(stat[0][2]));
  // The gap starts right after an 8-byte leaf header and one 2-byte pointer per cell: 8 + 2 * 8 =
  // 24 here. This holds because the table is not on page 1, where the 100-byte file header comes
  // first.
  EXPECT_EQ(std::stoll(unallocated[1]), 8 + 2 * std::stoll(stat[0][1]));
  // The 24 bytes of header and pointers, the cells and the free space must add up to the page size
  // exactly; a byte counted twice or left out breaks the sum.
  EXPECT_EQ(std::stoll(unallocated[1]) + cellBytes + freeBytes, 4096);
  // The deleted rows were carved from the freeblocks.
  std::set<std::string> carved;
  for (const auto& row : Tagged(run.out, "row"))
    if (row[2] == "freeblock") {
      carved.insert(row.at(7));  // the name: the freeblock header overwrote the cell's rowid
      const int64_t offset = std::stoll(row[3]);
      // A carved row's offset must lie inside one of the listed freeblocks; the end of a block,
      // offset plus size, is already outside it.
      EXPECT_TRUE(std::any_of(freeblocks.begin(), freeblocks.end(), [&](const auto& block) {
        return offset >= std::stoll(block[1]) && offset < std::stoll(block[1]) + std::stoll(block[2]);
      }));
    }
  EXPECT_EQ(carved, (std::set<std::string>{"name 3", "name 7"}));

  const auto json = Cli({"page", path, page, "--format", "json"});
  EXPECT_NE(json.out.find("\"kind\": \"table leaf\""), std::string::npos);
  EXPECT_NE(json.out.find("\"origin\": \"freeblock\""), std::string::npos);
  // The small database has no page 999, and asking for it must end in exit status 1.
  EXPECT_EQ(Cli({"page", path, "999"}).status, 1);
}

// googletest makes a new fixture for each test, so each has its own folder and database. `dir`
// must stay declared before `path`, whose initializer uses it.
class SearchTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("s.db");
};

TEST_F(SearchTest, FindsDeletedRowsOnlyWhenAsked) {
  // Row 2 is deleted from between two live cells, so its bytes become a freeblock. The last row
  // inserted would join the page's unallocated gap, and the origin checked below would differ.
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, score INTEGER);"
                      "INSERT INTO people VALUES (1, 'Alice Smith', 4242), (2, 'Zebediah Quux', 7), (3, 'Bob', 1);"
                      "DELETE FROM people WHERE id = 2;");
  EXPECT_EQ(test::Lines(Cli({"search", path, "zebediah"}).out).size(), 1u);  // the header alone
  const auto run = Cli({"search", path, "ZEBEDIAH", "--deleted"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = test::Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // A result line gives the file, the table, the column that matched and the row's origin, and
  // ends with the row's values; the last one is the score, 7.
  const auto fields = Fields(lines[1]);
  EXPECT_EQ(fields[0], path);
  EXPECT_EQ(fields[1], "people");
  EXPECT_EQ(fields[2], "name");
  EXPECT_EQ(fields[3], "freeblock");
  EXPECT_EQ(fields.back(), "7");
  // A number by its decimal text, in any column; the INTEGER PRIMARY KEY by its rowid.
  const auto number = Cli({"search", path, "424", "--format", "json"});
  EXPECT_NE(number.out.find("\"columns\": \"score\""), std::string::npos) << number.out;
  EXPECT_NE(number.out.find("\"name\": \"Alice Smith\""), std::string::npos);
}

// A deleted row's key values stay in its index's page after the row is gone: --deleted finds them
// there too, named by the index, with the rowid.
TEST(SearchIndexTest, FindsDeletedIndexEntries) {
  TempDir dir;
  const std::string path = dir.File("ix.db");
  test::BuildDatabase(path, 4096,
                      "PRAGMA secure_delete = OFF; CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT);"
                      "CREATE INDEX pn ON p(name);"
                      "INSERT INTO p VALUES (1, 'Alice Smith'), (2, 'Bob Jones'), (3, 'Carol Wu');"
                      "DELETE FROM p WHERE id = 2;");
  const auto live = Cli({"search", path, "jones"});
  EXPECT_EQ(test::Lines(live.out).size(), 1u) << live.out;
  const auto run = Cli({"search", path, "jones", "--deleted"});
  ASSERT_EQ(run.status, 0) << run.err;
  bool inIndex = false;
  for (const auto& line : test::Lines(run.out)) {
    const auto fields = Fields(line);
    if (fields.size() < 8 || fields[1] != "pn") continue;
    inIndex = true;
    EXPECT_EQ(fields[2], "name");
    EXPECT_EQ(fields[6], "Bob Jones");
    EXPECT_EQ(fields[7], "2");
  }
  EXPECT_TRUE(inIndex) << run.out;
  const auto alice = Cli({"search", path, "alice", "--deleted"});
  EXPECT_EQ(test::Lines(alice.out).size(), 2u) << alice.out;  // the live row only, no live index entry
}

TEST_F(SearchTest, FindsTextsOfUtf16FilesAndBlobs) {
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, data BLOB);"
                      "INSERT INTO notes VALUES (1, 'Grüße aus STRASSE Ünïcode', NULL);"
                      "INSERT INTO notes VALUES (2, 'plain', CAST('Hidden Message' AS BLOB));"
                      "INSERT INTO notes VALUES (3, 'other', x'480069006400640065006e0020004d00650073007300610067006500');",
                      "UTF-16le");
  // The stored word is "Ünïcode", so this hit needs case ignored for accented letters too, not
  // only for A to Z.
  const auto accented = Cli({"search", path, "ÜNÏCODE"});
  EXPECT_EQ(test::Lines(accented.out).size(), 2u) << accented.out;
  EXPECT_NE(accented.out.find("Grüße"), std::string::npos);
  // The blob of row 2 as UTF-8, of row 3 as UTF-16LE.
  const auto blob = Cli({"search", path, "hidden message", "--format", "json"});
  const auto lines = test::Lines(blob.out);
  // JSON output has no header line, so two lines are two rows here, where in the tab-separated
  // output they are a header and one row.
  ASSERT_EQ(lines.size(), 2u) << blob.out;
  EXPECT_NE(lines[0].find("\"rowid\": 2"), std::string::npos);
  EXPECT_NE(lines[1].find("\"rowid\": 3"), std::string::npos);
}

// The needle where a page's bytes cannot show it: past a cell's local part, on an overflow page,
// and split between a leaf and its overflow page; and a number, which no page holds as text.
TEST_F(SearchTest, FindsTextsOnOverflowPagesAndNumbers) {
  // Row 1's text puts 5000 letters before the needle, nearly five pages of 1024 bytes, so it is
  // found only by reading the row through its overflow chain. The filler rows spread the table
  // over many leaves.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT, n INTEGER);"
                      "INSERT INTO docs VALUES (1, printf('%.5000c', 'a') || 'Needle At The End', 10);"
                      "INSERT INTO docs VALUES (2, printf('%.2000c', 'b'), 987654);"
                      "WITH RECURSIVE s(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
                      "INSERT INTO docs SELECT i, 'filler ' || i, i FROM s;");
  const auto lines = test::Lines(Cli({"search", path, "needle at the END"}).out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[1])[2], "body");
  // 8765 is the middle of 987654. The other numbers stop at 300, so one row can match.
  const auto number = test::Lines(Cli({"search", path, "8765"}).out);
  ASSERT_EQ(number.size(), 2u);
  EXPECT_EQ(Fields(number[1])[2], "n");
  EXPECT_EQ(test::Lines(Cli({"search", path, "filler 29"}).out).size(), 12u);  // 29, 290 ... 299
}

TEST_F(SearchTest, FindsAnOlderVersionInTheLog) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
               "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
               "INSERT INTO t VALUES (1, 'Original Wording'), (2, 'kept');"
               "PRAGMA wal_checkpoint(TRUNCATE);"
               "UPDATE t SET name = 'Revised' WHERE id = 1;",
               nullptr, nullptr, nullptr);
  // The copy is taken while the log is still there (closing would checkpoint it away).
  const std::string copy = dir.File("copy.db");
  fs::copy_file(path, copy);
  fs::copy_file(path + "-wal", copy + "-wal");
  sqlite3_close(db);
  EXPECT_EQ(test::Lines(Cli({"search", copy, "original wording"}).out).size(), 1u);
  // The live row is the log's version: the main file's page does not hold it.
  EXPECT_EQ(test::Lines(Cli({"search", copy, "revised"}).out).size(), 2u);
  const auto run = Cli({"search", copy, "original wording", "--deleted"});
  const auto lines = test::Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
  EXPECT_NE(Fields(lines[1])[3].find("main file"), std::string::npos) << lines[1];
}

// A table of many leaves: the search finds the rows SQLite finds, whether the tree is whole or its
// root is zeroed (its leaves then found by the pass over the file, as orphans).
TEST_F(SearchTest, FindsTheRowsOfEveryLeafOfAWholeOrCutTree) {
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT);"
                      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 3000)"
                      " INSERT INTO t SELECT i, CASE WHEN i % 499 = 0 THEN 'a Needle ' || i ELSE 'hay ' || i END FROM k;");
  const auto expected = test::Query(path, "SELECT count(*) FROM t WHERE name LIKE '%needle%'");
  const auto root = test::Query(path, "SELECT rootpage FROM sqlite_schema WHERE name = 't'");
  ASSERT_EQ(expected.at(0).at(0), "6");
  const std::string cut = dir.File("cut.db");
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  const size_t rootStart = (std::stoul(root.at(0).at(0)) - 1) * 1024;
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(rootStart), bytes.begin() + static_cast<std::ptrdiff_t>(rootStart + 1024), 0);
  test::WriteFileBytes(cut, bytes);
  for (const std::string& file : {path, cut}) {
    const auto run = Cli({"search", file, "NEEDLE"});
    const auto lines = test::Lines(run.out);
    ASSERT_EQ(lines.size(), 7u) << file << "\n" << run.out << run.err;
    std::set<std::string> names;
    for (size_t i = 1; i < lines.size(); ++i) names.insert(Fields(lines[i]).back());
    EXPECT_EQ(names, (std::set<std::string>{"a Needle 499", "a Needle 998", "a Needle 1497", "a Needle 1996",
                                            "a Needle 2495", "a Needle 2994"}))
        << file;
  }
}

// The walk passes over the leaves the pass over the file found cannot hold the needle; in a file
// of many leaves, of each encoding, it still finds the needle in a short text, in a blob as
// UTF-16LE and in one cast from a text (the file's encoding), and at the end of a text whose bytes
// go on to overflow pages (the leaf holding the text's start does not hold the needle).
TEST_F(SearchTest, FindsWhatEveryLeafHoldsInEachEncoding) {
  const std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b BLOB);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                          "INSERT INTO t SELECT i, 'filler ' || i, NULL FROM n;"
                          "UPDATE t SET a = 'a NEEDLE here' WHERE id = 700;"
                          "UPDATE t SET b = x'6e006500650064006c006500' WHERE id = 1500;"
                          "UPDATE t SET b = CAST('n' || 'e' || 'edle' AS BLOB) WHERE id = 1600;"
                          "UPDATE t SET a = printf('%.3000c', 'x') || ' needle' WHERE id = 2400;";
  for (const std::string encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
    test::BuildDatabase(path, 1024, sql, encoding);
    const auto run = Cli({"search", path, "needle", "--format", "json"});
    const std::string key = "\"rowid\": ";
    std::vector<std::string> rowids;
    for (const auto& line : test::Lines(run.out))
      if (const size_t at = line.find(key); at != std::string::npos)
        rowids.push_back(line.substr(at + key.size(), line.find(',', at) - at - key.size()));
    EXPECT_EQ(rowids, (std::vector<std::string>{"700", "1500", "1600", "2400"})) << encoding << "\n" << run.err;
  }
}

TEST(TimelineTest, TimesOfSeveralTablesAndFilesInOrder) {
  TempDir dir;
  const std::string a = dir.File("a.db"), b = dir.File("b.db");
  test::BuildDatabase(a, 4096,
                      "CREATE TABLE calls(id INTEGER PRIMARY KEY, who TEXT, start_time INTEGER, n INTEGER);"
                      "INSERT INTO calls VALUES (1, 'ann', 1600000000, 5), (2, 'bo', 1600000200, 6);"
                      "CREATE TABLE msgs(id INTEGER PRIMARY KEY, sent_at TEXT);"
                      "INSERT INTO msgs VALUES (1, '2020-09-13 12:28:20'), (2, '2020-09-13 12:30:00');"
                      "INSERT INTO msgs VALUES (3, '2030-01-01 00:00:00'); DELETE FROM msgs WHERE id = 3;");
  // The visit is the same moment as 1600000100 in Unix seconds, 12:28:20, but stored in
  // microseconds counted from 1601. The timeline has to recognise that form to place it among the
  // times of the other file.
  test::BuildDatabase(b, 4096,
                      "CREATE TABLE visits(id INTEGER PRIMARY KEY, url TEXT, visit_time INTEGER);"
                      "INSERT INTO visits VALUES (1, 'x', (1600000100 + 11644473600) * 1000000);");
  const auto run = Cli({"timeline", a, b});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = test::Lines(run.out);
  // A header and six times: two calls, three messages, one of them deleted, and one visit. The
  // small integers in `id` and `n` must not be taken for times.
  ASSERT_EQ(lines.size(), 7u) << run.out;
  const std::vector<std::string> times = {"2020-09-13 12:26:40", "2020-09-13 12:28:20", "2020-09-13 12:28:20.000",
                                          "2020-09-13 12:30:00", "2020-09-13 12:30:00", "2030-01-01 00:00:00"};
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(Fields(lines[i + 1])[0], times[i]) << lines[i + 1];
  EXPECT_EQ(Fields(lines[6])[4], "unallocated");  // the last row inserted, deleted
  // The visit from the second file falls between the messages of the first, so the times are
  // merged across files and not listed file by file.
  EXPECT_EQ(Fields(lines[3])[1], b);
  EXPECT_EQ(Fields(lines[3])[3], "visit_time");
}

TEST(FolderTest, EverySqliteFileOfAFolderAndTheUnreadableOneSaid) {
  TempDir dir;
  fs::create_directories(dir.File("case/sub"));
  test::BuildDatabase(dir.File("case/one.db"), 1024, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('needle 1');");
  test::BuildDatabase(dir.File("case/sub/two.bin"), 1024, "CREATE TABLE u(y TEXT); INSERT INTO u VALUES ('needle 2');");
  // This text file contains the needle but is no SQLite file, so a hit from it would make the line
  // counts below too high.
  test::WriteFileBytes(dir.File("case/notes.txt"), {'n', 'e', 'e', 'd', 'l', 'e'});
  // An SQLite header over a page size of 1: found by its header, then not readable.
  std::vector<uint8_t> broken = test::ReadFileBytes(dir.File("case/one.db"));
  // The first 100 bytes are the whole file header, so the file still looks like SQLite, but it
  // ends inside its first 1024-byte page.
  broken.resize(100);
  test::WriteFileBytes(dir.File("case/broken.db"), broken);

  // Without --recursive only the top folder is read: a header and the hit in one.db. The broken
  // file does not stop the search; it is named in the error output and turns the exit status to 1.
  const auto flat = Cli({"search", dir.File("case"), "needle"});
  EXPECT_EQ(test::Lines(flat.out).size(), 2u) << flat.out;
  EXPECT_NE(flat.err.find("broken.db"), std::string::npos) << flat.err;
  EXPECT_EQ(flat.status, 1);
  const auto deep = Cli({"search", dir.File("case"), "needle", "--recursive"});
  EXPECT_EQ(test::Lines(deep.out).size(), 3u) << deep.out;
  // two.bin is found by its content, as its extension says nothing of SQLite.
  EXPECT_NE(deep.out.find("two.bin"), std::string::npos);
}

// An export of a folder: one job folder per readable file, one summary (JSON and PDF) giving each
// file's rows and naming the file that could not be read and why, and the exit status saying one
// could not.
TEST(FolderTest, ExportOfAFolderMakesAJobPerFileAndOneSummary) {
  TempDir dir;
  fs::create_directories(dir.File("case"));
  fs::create_directories(dir.File("out"));
  test::BuildDatabase(dir.File("case/a.db"), 1024, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('one'), ('two');");
  test::BuildDatabase(dir.File("case/b.sqlite"), 1024,
                      "CREATE TABLE u(y TEXT); INSERT INTO u VALUES ('three'), ('four'), ('five long enough to carve');"
                      "DELETE FROM u WHERE y LIKE 'five%';");
  std::vector<uint8_t> broken = test::ReadFileBytes(dir.File("case/a.db"));
  broken.resize(100);
  test::WriteFileBytes(dir.File("case/broken.db"), broken);
  const auto run = Cli({"export", dir.File("case"), "--format", "csv", "--out", dir.File("out"), "--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(test::Lines(run.out).size(), 2u) << run.out;
  std::map<std::string, std::vector<std::string>> summaries;
  for (const auto& entry : fs::directory_iterator(dir.File("out")))
    if (entry.is_regular_file()) summaries[entry.path().extension().string()].push_back(entry.path().string());
  ASSERT_EQ(summaries[".json"].size(), 1u);
  ASSERT_EQ(summaries[".pdf"].size(), 1u);
  EXPECT_EQ(fs::path(summaries[".json"][0]).stem(), fs::path(summaries[".pdf"][0]).stem());
  const auto bytes = test::ReadFileBytes(summaries[".json"][0]);
  const std::string summary(bytes.begin(), bytes.end());
  EXPECT_NE(summary.find("\"files_exported\": 2"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"files_unreadable\": 1"), std::string::npos);
  EXPECT_NE(summary.find("broken.db\", \"status\": \"unreadable\", \"reason\": \"not an SQLite file"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\"live_rows\": 4"), std::string::npos);
  EXPECT_NE(summary.find("\"deleted_rows\": 1"), std::string::npos);

  // The PDF: each file with its job folder and rows (live, deleted), the unreadable one with its
  // reason, the tables of each, and the totals.
  const std::string pdf = test::PdfText(summaries[".pdf"][0]);
  EXPECT_EQ(test::PdfPages(summaries[".pdf"][0]), 1);
  EXPECT_TRUE(test::InOrder(pdf, {"2 files exported, 1 could not be read", "Files exported", dir.File("case/a.db"),
                                  "Recovered a.db", "2", "0", dir.File("case/b.sqlite"), "Recovered b.sqlite", "2", "1",
                                  "Files that could not be read", dir.File("case/broken.db"),
                                  "not an SQLite file (bad header)", "Tables", "a.db", "t", "2", "0", "b.sqlite", "u",
                                  "2", "1",
                                  // The named values: the names' column, then the values'.
                                  "Summary", "Files exported", "Files not read", "Live rows written",
                                  "Deleted rows written", "Outcome", "2", "1", "4", "1", "completed"}))
      << pdf;
}

// show, info and list over a folder: every readable file in turn (show's rows and list's lines
// naming their file, one header for files of one schema, a statement headed by its file), the
// unreadable file said with exit status 1.
TEST(FolderTest, ShowInfoAndListNameEachFileAndSayTheUnreadableOne) {
  TempDir dir;
  fs::create_directories(dir.File("case"));
  test::BuildDatabase(dir.File("case/a.db"), 1024,
                      "CREATE TABLE t(x TEXT, n INTEGER); INSERT INTO t VALUES ('one', 1), ('two', 2);"
                      "CREATE VIEW v AS SELECT x FROM t;");
  test::BuildDatabase(dir.File("case/b.db"), 4096,
                      "CREATE TABLE t(x TEXT, n INTEGER); INSERT INTO t VALUES ('three', 3);"
                      "CREATE VIEW v AS SELECT n FROM t;");
  std::vector<uint8_t> broken = test::ReadFileBytes(dir.File("case/a.db"));
  broken.resize(100);
  test::WriteFileBytes(dir.File("case/broken.db"), broken);
  const std::string a = dir.File("case/a.db"), b = dir.File("case/b.db");

  const auto shown = Cli({"show", dir.File("case"), "t"});
  EXPECT_EQ(shown.status, 1);
  EXPECT_NE(shown.err.find("broken.db"), std::string::npos) << shown.err;
  const std::vector<std::string> expected = {"file\tx\tn", a + "\tone\t1", a + "\ttwo\t2", b + "\tthree\t3"};
  EXPECT_EQ(test::Lines(shown.out), expected) << shown.out;

  const auto json = Cli({"show", a, b, "t", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(test::Lines(json.out).back(), "{\"file\": \"" + b + "\", \"x\": \"three\", \"n\": 3}");

  const auto views = Cli({"show", a, b, "v"});
  const std::vector<std::string> statements = {"-- " + a, "CREATE VIEW v AS SELECT x FROM t", "-- " + b,
                                               "CREATE VIEW v AS SELECT n FROM t"};
  EXPECT_EQ(test::Lines(views.out), statements) << views.out;

  const auto listed = Cli({"list", dir.File("case")});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(test::Lines(listed.out).size(), 4u) << listed.out;
  EXPECT_EQ(Fields(test::Lines(listed.out)[2])[0], b);

  const auto info = Cli({"info", dir.File("case")});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.out.find("file: " + a + "\npage size: 1024"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("file: " + b + "\npage size: 4096"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace lithorex
