// Deleted index entries: an index keeps the key values and rowid of a row after the table's cell
// is gone. Indexes of every shape give back the entries of deleted rows (and nothing else), and
// the exports, the report and search show them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "Fixtures.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::TempDir;
using Entry = std::vector<std::string>;

std::vector<std::string> Fields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t end = line.find(separator, from);
    fields.push_back(line.substr(from, end - from));
    if (end == std::string::npos) return fields;
    from = end + 1;
  }
}

std::string ReadText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// p(id, email, n, last, first, r, opt): 300 rows, the texts and numbers of each row its own,
// and then `index` made and every fourth row deleted.
std::string People(const std::string& index) {
  return "CREATE TABLE p(id INTEGER PRIMARY KEY, email TEXT, n INT, last TEXT, first TEXT, r REAL, opt TEXT);" + index +
         "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
         "INSERT INTO p SELECT i, 'user' || (i * 7919 % 10007) || '@host' || (i % 13) || '.org', i * 37 - 5000, "
         "'Last' || substr('abcdefghij', 1 + i % 7), 'F' || (i * 3), i / 8.0 + 0.1, "
         "CASE WHEN i % 3 = 0 THEN NULL ELSE 'o' || i END FROM s;";
}
constexpr const char* kDeleteEveryFourth = "DELETE FROM p WHERE id % 4 = 1;";

// The entries `select` (key values, then the rowid) gives before and after `change`: what the
// deletes took away.
std::set<Entry> EntriesGone(const std::string& path, int pageSize, const std::string& build, const std::string& change,
                            const std::string& select) {
  test::BuildDatabase(path, pageSize, build);
  const auto before = test::Query(path, select);
  test::BuildDatabase(path + ".after", pageSize, build + change);
  fs::rename(path + ".after", path);
  const auto after = test::Query(path, select);
  std::set<Entry> gone(before.begin(), before.end());
  for (const Entry& entry : after) gone.erase(entry);
  return gone;
}

// `show FILE INDEX --deleted`: the header, then the entries.
std::set<Entry> ShownEntries(const std::string& path, const std::string& index, std::string* header = nullptr) {
  const test::ProgramRun shown = test::RunProgram(LITHOREX_CLI, {"show", path, index, "--deleted"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  const auto lines = Lines(shown.out);
  std::set<Entry> entries;
  for (size_t k = 1; k < lines.size(); ++k) {
    Entry entry = Fields(lines[k], '\t');
    // show prints a NULL of a carved row as nothing; the query says "NULL".
    for (std::string& value : entry)
      if (value.empty()) value = "NULL";
    entries.insert(entry);
  }
  if (header) *header = lines.empty() ? "" : lines[0];
  return entries;
}

// Every shape of index gives the entries of the deleted rows, and next to no entry that is not
// one. The freeblock header takes an entry's sizes, so where a text meets a number the byte
// between them may be read as either's: the page's live entries and the table's rowids decide,
// and a rowid of 1 (stored in no byte) still loses to the text's last byte read as the rowid.
// Those few misreadings are allowed (wrongAllowed), out of 75 entries.
TEST(IndexEntryShapesTest, EveryShapeGivesTheDeletedEntriesAndNothingElse) {
  struct Case {
    const char* name;
    std::string index, select, header;
    size_t wrongAllowed;  // entries of equal-weight readings that may be read otherwise
    int pageSize = 4096;
    size_t percentFound = 95;
  };
  const Case cases[] = {
      {"text", "CREATE INDEX x ON p(email);", "SELECT email, id FROM p", "email\trowid", 1},
      {"text and integer", "CREATE INDEX x ON p(email, n);", "SELECT email, n, id FROM p", "email\tn\trowid", 0},
      {"integer, text and real", "CREATE INDEX x ON p(n, last, r);", "SELECT n, last, printf('%.15g', r), id FROM p",
       "n\tlast\tr\trowid", 4},
      {"nulls", "CREATE INDEX x ON p(opt);", "SELECT opt, id FROM p", "opt\trowid", 1},
      {"unique", "CREATE UNIQUE INDEX x ON p(email);", "SELECT email, id FROM p", "email\trowid", 1},
      {"expression", "CREATE INDEX x ON p(upper(last));", "SELECT upper(last), id FROM p", "expr\trowid", 2},
      {"small pages", "CREATE INDEX x ON p(email);", "SELECT email, id FROM p", "email\trowid", 2, 512, 85},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("p.db");
    const std::set<Entry> gone = EntriesGone(path, c.pageSize, People(c.index), kDeleteEveryFourth, c.select);
    ASSERT_EQ(gone.size(), 75u) << c.name;
    std::string header;
    const std::set<Entry> shown = ShownEntries(path, "x", &header);
    EXPECT_EQ(header, c.header) << c.name;
    std::vector<Entry> wrong;
    std::set_difference(shown.begin(), shown.end(), gone.begin(), gone.end(), std::back_inserter(wrong));
    EXPECT_LE(wrong.size(), c.wrongAllowed) << c.name << ": " << (wrong.empty() ? "" : wrong[0][0] + " " + wrong[0].back());
    EXPECT_GE(shown.size() - wrong.size(), gone.size() * c.percentFound / 100) << c.name;
  }
}

// Deleting most rows frees whole index pages: their entries are read from the freelist.
TEST(IndexEntryShapesTest, EntriesOfFreedIndexPagesAreRead) {
  TempDir dir;
  const std::string path = dir.File("p.db");
  const std::set<Entry> gone = EntriesGone(path, 1024, People("CREATE INDEX x ON p(email);"),
                                           "DELETE FROM p WHERE id BETWEEN 40 AND 260;", "SELECT email, id FROM p");
  const test::ProgramRun shown = test::RunProgram(LITHOREX_CLI, {"show", path, "x", "--deleted", "--provenance"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  size_t fromFreelist = 0, wrong = 0, right = 0;
  for (const std::string& line : Lines(shown.out)) {
    const Entry fields = Fields(line, '\t');
    if (fields.size() != 6 || fields[0] == "email") continue;
    (gone.count({fields[0], fields[1]}) ? right : wrong) += 1;
    if (fields[2].starts_with("freelist")) ++fromFreelist;
  }
  // A freed page kept what it held when it was freed: some of its free space is older cells'
  // remains, cut by the cells written over them, which read as shorter entries.
  EXPECT_LE(wrong * 20, right) << shown.out;
  EXPECT_GT(fromFreelist, 0u) << shown.out;
  EXPECT_GE(right, gone.size() * 6 / 10) << shown.out;
}

// Freed entries where an older reading went wrong, each read whole and nothing else:
// - a run of neighbouring rows: a cell freed before its neighbour merged into its block keeps the
//   freeblock header it got then, whose size says where the cell ended;
// - a text ending in a byte that, with the small integer after it, also reads as a text one
//   shorter and an integer of two bytes: the page's keys hold no number of that magnitude (the
//   one huge amount stretches their range, not their magnitudes).
TEST(IndexEntryReadingTest, FreedEntriesAreReadWholeWhereOtherReadingsFit) {
  struct Case {
    const char* name;
    std::string build, change, select;
  };
  const Case cases[] = {
      {"a run of rows", People("CREATE INDEX x ON p(email);"), "DELETE FROM p WHERE id BETWEEN 60 AND 240;",
       "SELECT email, id FROM p"},
      {"a text next to a small integer",
       "CREATE TABLE p(id INTEGER PRIMARY KEY, name TEXT, amount NUMERIC);"
       "INSERT INTO p VALUES (20001, 'zzz', 9223372036854775807);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
       "INSERT INTO p SELECT 20100 + i, 'filler ' || i || ', \"' || i || '\"', i * 3 FROM n;"
       "CREATE INDEX x ON p(name, amount);",
       "DELETE FROM p WHERE id % 9 = 0;", "SELECT name, amount, id FROM p"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("p.db");
    const std::set<Entry> gone = EntriesGone(path, 4096, c.build, c.change, c.select);
    ASSERT_GT(gone.size(), 10u) << c.name;
    const std::set<Entry> shown = ShownEntries(path, "x");
    std::vector<Entry> wrong, missed;
    std::set_difference(shown.begin(), shown.end(), gone.begin(), gone.end(), std::back_inserter(wrong));
    std::set_difference(gone.begin(), gone.end(), shown.begin(), shown.end(), std::back_inserter(missed));
    EXPECT_TRUE(wrong.empty()) << c.name << ": " << (wrong.empty() ? "" : wrong[0][0] + " " + wrong[0][1]);
    EXPECT_TRUE(missed.empty()) << c.name << ": " << missed.size() << " missed, "
                                << (missed.empty() ? "" : missed[0][0] + " " + missed[0][1]);
  }
}

// Many pages of text keys, a quarter of them deleted: beside freed cells merged into blocks and
// blocks the unallocated area took over, older cells whose end a later cell was written over still
// name their payloads. Their texts run into that cell's front: nearly every deleted entry is read,
// and at most one in forty of those shown is not one.
TEST(IndexEntryReadingTest, ManyPagesOfTextKeysGiveTheirDeletedEntries) {
  TempDir dir;
  const std::string path = dir.File("t.db");
  const std::set<Entry> gone = EntriesGone(
      path, 4096,
      "CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT); CREATE INDEX x ON t(email);"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2000) "
      "INSERT INTO t SELECT i, 'user' || (i * 7919 % 10007) || '@r' || (i * 37 % 2000) || ':' || "
      "substr('0123456789ABCDEFq0123456789ABCDEF', 1 + i % 9, 4 + i % 13) || '.org' FROM s;",
      "DELETE FROM t WHERE id % 4 = 1;", "SELECT email, id FROM t");
  ASSERT_EQ(gone.size(), 500u);
  const std::set<Entry> shown = ShownEntries(path, "x");
  std::vector<Entry> wrong;
  std::set_difference(shown.begin(), shown.end(), gone.begin(), gone.end(), std::back_inserter(wrong));
  const size_t right = shown.size() - wrong.size();
  EXPECT_GE(right * 1000, gone.size() * 985) << right;
  EXPECT_LE(wrong.size() * 40, right) << wrong.size() << " " << (wrong.empty() ? "" : wrong[0][0] + " " + wrong[0][1]);
}

// A freed index leaf that became a freelist trunk lost its page header and first cell pointers to
// the trunk's fields; its cells further on, freed ones too, are still the index's entries.
TEST(IndexEntryReadingTest, EntriesOfAnIndexPageThatBecameATrunkAreRead) {
  TempDir dir;
  const std::string path = dir.File("p.db");
  constexpr int kPageSize = 4096;
  test::BuildDatabase(path, kPageSize,
                      People("CREATE INDEX x ON p(email);") + kDeleteEveryFourth +
                          "CREATE TABLE pad(b); WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
                          "WHERE i < 4) INSERT INTO pad SELECT randomblob(3000) FROM s; DROP TABLE pad;");
  std::vector<int64_t> leaves;
  for (const auto& page : test::TreePages(path, "x"))
    if (page.type == "leaf") leaves.push_back(page.page);
  ASSERT_FALSE(leaves.empty());
  const int64_t leaf = leaves.front();
  // The entries carved from the leaf, before the surgery.
  const auto carvedFrom = [&](int64_t page) {
    const test::ProgramRun shown = test::RunProgram(LITHOREX_CLI, {"show", path, "x", "--deleted", "--provenance"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::set<Entry> entries;
    for (const std::string& line : Lines(shown.out)) {
      const Entry fields = Fields(line, '\t');
      if (fields.size() == 6 && fields[3] == std::to_string(page)) entries.insert({fields[0], fields[1]});
    }
    return entries;
  };
  const std::set<Entry> fromLeaf = carvedFrom(leaf);
  ASSERT_GT(fromLeaf.size(), 5u);
  // The leaf's bytes become the trunk's (its fields, no leaf numbers), and the leaf's free space
  // is wiped: its freed entries are left on the trunk alone.
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  const auto at = [&](int64_t page, size_t offset) { return static_cast<size_t>(page - 1) * kPageSize + offset; };
  const auto u16 = [&](size_t offset) { return static_cast<size_t>(bytes[offset] << 8 | bytes[offset + 1]); };
  int64_t trunk = 0;
  for (size_t k = 0; k < 4; ++k) trunk = trunk << 8 | bytes[format::kHeaderFirstFreelistTrunk + k];
  ASSERT_GT(trunk, 1);
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at(leaf, format::kTrunkLeaves)),
            bytes.begin() + static_cast<std::ptrdiff_t>(at(leaf, kPageSize)),
            bytes.begin() + static_cast<std::ptrdiff_t>(at(trunk, format::kTrunkLeaves)));
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at(trunk, 0)), format::kTrunkLeaves, 0);
  for (size_t block = u16(at(leaf, format::kFirstFreeblock)); block != 0;) {
    const size_t next = u16(at(leaf, block)), size = u16(at(leaf, block + 2));
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at(leaf, block + format::kFreeblockHeaderSize)),
                size - format::kFreeblockHeaderSize, 0);
    block = next;
  }
  const size_t pointersEnd = format::kLeafHeaderSize + format::kCellPointerSize * u16(at(leaf, format::kCellCount));
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at(leaf, pointersEnd)),
            bytes.begin() + static_cast<std::ptrdiff_t>(at(leaf, u16(at(leaf, format::kCellContentStart)))), 0);
  test::WriteFileBytes(path, bytes);
  ASSERT_TRUE(carvedFrom(leaf).empty());
  // The first freeblock's offset went with the page header: a freed cell is read only where what
  // follows it tells its end, so not every one comes back, but nothing else does.
  const std::set<Entry> fromTrunk = carvedFrom(trunk);
  std::vector<Entry> wrong;
  std::set_difference(fromTrunk.begin(), fromTrunk.end(), fromLeaf.begin(), fromLeaf.end(), std::back_inserter(wrong));
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " " << (wrong.empty() ? "" : wrong[0][0]);
  EXPECT_GE(fromTrunk.size() * 2, fromLeaf.size()) << fromTrunk.size() << " of " << fromLeaf.size();
}

// A WITHOUT ROWID table's rows live in a key tree of index pages: its deleted rows are read the
// same way.
TEST(IndexEntryShapesTest, AWithoutRowidTablesDeletedRowsAreRead) {
  TempDir dir;
  const std::string path = dir.File("w.db");
  const std::set<Entry> gone = EntriesGone(
      path, 4096,
      "CREATE TABLE w(k TEXT PRIMARY KEY, v INT, t TEXT) WITHOUT ROWID;"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
      "INSERT INTO w SELECT 'key' || (i * 7919 % 10007), i * 37, 'text ' || i FROM s;",
      "DELETE FROM w WHERE v % 4 = 1;", "SELECT k, v, t FROM w");
  const std::set<Entry> shown = ShownEntries(path, "w");
  std::vector<Entry> wrong;
  std::set_difference(shown.begin(), shown.end(), gone.begin(), gone.end(), std::back_inserter(wrong));
  // Without a rowid to weigh, the byte between the key and the integer after it is less often
  // told right (a few rows in a hundred).
  EXPECT_LE(wrong.size() * 10, shown.size()) << wrong.size() << " " << (wrong.empty() ? "" : wrong[0][0]);
  EXPECT_GE(shown.size() - wrong.size(), gone.size() * 95 / 100);
}

// The CSV export writes Deleted/<index>.csv, the SQLite export "<index> (deleted)", both with
// where each entry was found; the report counts them; search finds them.
TEST(IndexEntryOutputTest, ExportsReportAndSearchShowTheDeletedEntries) {
  TempDir dir;
  const std::string path = dir.File("p.db");
  const std::set<Entry> gone = EntriesGone(path, 4096, People("CREATE INDEX x ON p(email);"), kDeleteEveryFourth,
                                           "SELECT email, id FROM p");
  const std::set<Entry> shown = ShownEntries(path, "x");
  ASSERT_FALSE(shown.empty());
  const test::ProgramRun printed =
      test::RunProgram(LITHOREX_CLI, {"show", path, "x", "--deleted", "--format", "csv", "--provenance"});
  std::vector<std::string> printedLines = Lines(printed.out);

  const auto exportTo = [&](const std::string& format) {
    const std::string out = dir.File("out-" + format);
    fs::create_directories(out);
    const test::ProgramRun run = test::RunProgram(LITHOREX_CLI, {"export", path, "--format", format, "--out", out, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    return Lines(run.out).at(0);
  };
  const std::string csvJob = exportTo("csv");
  std::string csv = ReadText(csvJob + "/Deleted/x.csv");
  if (csv.starts_with("\xEF\xBB\xBF")) csv.erase(0, 3);
  std::vector<std::string> written = Lines(csv);
  for (auto* lines : {&printedLines, &written})
    for (std::string& line : *lines)
      if (!line.empty() && line.back() == '\r') line.pop_back();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], "email,rowid,origin,page,offset,confidence");
  EXPECT_EQ(std::multiset<std::string>(written.begin() + 1, written.end()),
            std::multiset<std::string>(printedLines.begin() + 1, printedLines.end()));
  const std::string report = ReadText(csvJob + "/report.json");
  EXPECT_NE(report.find("\"kind\": \"index\", \"name\": \"x\", \"deletedEntries\": " + std::to_string(shown.size())),
            std::string::npos)
      << report;

  const std::string sqliteJob = exportTo("sqlite");
  const auto stored = test::Query(sqliteJob + "/p.db", "SELECT email, rowid, _origin, _page, _offset FROM \"x (deleted)\"");
  std::set<Entry> storedEntries;
  for (const Entry& row : stored) {
    storedEntries.insert({row[0], row[1]});
    EXPECT_GT(std::stoll(row[3]), 1) << row[2];
  }
  EXPECT_EQ(storedEntries, shown);

  // An entry's email is found by a search of deleted rows, in the index.
  const Entry& one = *gone.begin();
  const test::ProgramRun searched = test::RunProgram(LITHOREX_CLI, {"search", path, one[0], "--deleted"});
  EXPECT_NE(searched.out.find("\tx\temail\t"), std::string::npos) << searched.out;
}

}  // namespace
}  // namespace lithorex
