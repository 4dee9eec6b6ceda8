// Damage inside a leaf page's cells: cell pointers overwritten, overflow chains cut or looped,
// serial types altered. Each fixture is built by SQLite, damaged on purpose, and what is read is
// compared with what SQLite reads of the undamaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "Fixtures.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

// PageStart and the page arithmetic below rest on this size, so a fixture damaged by offset has to
// be built with it.
constexpr int kPageSize = 1024;
// Enough rows for many leaves, and a multiple of four, so that the deletion test expects exactly
// 500 - 125 = 375.
constexpr int kUserRows = 500;

using Bytes = std::vector<uint8_t>;

// Pages count from one: page 3 starts at byte 2048, and 0 is no page.
size_t PageStart(int64_t page) { return static_cast<size_t>((page - 1) * kPageSize); }

// SQLite stores page numbers and cell pointers high byte first. at() throws past the end of the
// file instead of reading on.
uint16_t U16At(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1)); }

// The cell pointers of a leaf page (not page 1) and where each is stored.
std::vector<size_t> PointerPlaces(const Bytes& bytes, int64_t page) {
  // A leaf header takes eight bytes, with the cell count at bytes 3 and 4; the two-byte pointers
  // follow it in key order. An interior page has a twelve-byte header, so its pointers start
  // elsewhere.
  const size_t start = PageStart(page);
  std::vector<size_t> places;
  for (int i = 0; i < U16At(bytes, start + 3); ++i) places.push_back(start + 8 + 2 * static_cast<size_t>(i));
  return places;
}

// Length of the varint at `at`.
size_t VarintLength(const Bytes& bytes, size_t at) {
  // A set high bit means another byte follows, except in the ninth, which ends the number whatever
  // it holds: 0x82 0x2C takes two bytes.
  size_t n = 1;
  while (n < 9 && (bytes.at(at + n - 1) & 0x80)) ++n;
  return n;
}

void BuildUsers(const std::string& path, const std::string& after = "") {
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, email TEXT, age INTEGER);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(kUserRows) +
                          ") INSERT INTO users SELECT i, printf('user %d', i), printf('u%d@example.com', i), i % 50 FROM n;" + after);
}

// The tests ask for the leaves while the file is still undamaged, since the damage is placed by
// these page numbers.
std::vector<int64_t> Leaves(const std::string& path, const std::string& table) {
  std::vector<int64_t> leaves;
  for (const auto& page : test::TreePages(path, table))
    if (page.type == "leaf") leaves.push_back(page.page);
  return leaves;
}

// What SQLite reads of the undamaged file: id -> the other columns' texts.
std::map<int64_t, std::vector<std::string>> SqliteRows(const std::string& path, const std::string& sql) {
  // The query's first column must be the integer id. It becomes the key, so column k of a row read
  // from the file is compared with entry k - 1 here.
  std::map<int64_t, std::vector<std::string>> rows;
  for (auto& row : test::Query(path, sql)) rows[std::stoll(row[0])] = std::vector<std::string>(row.begin() + 1, row.end());
  return rows;
}

struct Read {
  std::vector<RecoveredRow> rows;  // live rows only
  DamageCounters damage;
};

// A file that fails to load gives an empty Read, which the row counts in the tests then catch. The
// damage counters are taken after the table is read, so that they include what reading its cells
// met.
Read ReadLive(const std::string& path, const std::u16string& table, const QuillonSQLiteParser::RowReading& reading = {}) {
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  Read read;
  if (!parser.LoadDatabase(W(path))) return read;
  test::RecordingRows rows;
  parser.ReadTableInto(table, rows, reading);
  for (auto& row : rows.rows)
    if (!row.IsCarved()) read.rows.push_back(std::move(row));
  read.damage = parser.Current().FileDamage();
  return read;
}

// Upper case digits, as SQLite's hex() writes them, so the two compare directly.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<uint8_t>(c) >> 4];
    hex += digits[static_cast<uint8_t>(c) & 15];
  }
  return hex;
}

// Standard error and the exit status are dropped; a command that fails shows up as text the caller
// does not find.
std::string RunCli(const std::string& args) {
  std::string out;
  std::FILE* pipe = ::popen((std::string(LITHOREX_CLI) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// ---- Cell pointers overwritten ----

struct PointerCase {
  const char* name;
  // Writes over pointer i of a leaf whose pointers are `pointers`; returns the new value.
  std::function<uint16_t(const std::vector<uint16_t>& pointers, size_t i, uint32_t& seed)> damage;
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class CellPointersTest : public ::testing::TestWithParam<PointerCase> {};

// The cases take a cell's pointer away in different ways: a chance place, a neighbour named twice,
// the middle of the cell, the page's header. `pointers` is a copy made before the leaf is damaged,
// so a neighbour's value is a true cell start.
const PointerCase kPointerCases[] = {
    {"random values",
     [](const std::vector<uint16_t>&, size_t, uint32_t& seed) {
       // A plain generator with a fixed start repeats the same damage on each run; the lowest
       // eight bits are dropped, as they vary least.
       seed = seed * 1103515245u + 12345u;
       return static_cast<uint16_t>((seed >> 8) % kPageSize);
     }},
    {"pointing at the cell before", [](const std::vector<uint16_t>& p, size_t i, uint32_t&) { return p[i > 0 ? i - 1 : 1]; }},
    {"pointing into the cell", [](const std::vector<uint16_t>& p, size_t i, uint32_t&) { return static_cast<uint16_t>(p[i] + 5); }},
    {"zero", [](const std::vector<uint16_t>&, size_t, uint32_t&) { return uint16_t{0}; }},
};

TEST_P(CellPointersTest, CellsNoPointerReachesAreFoundByScanningTheirPage) {
  TempDir dir;
  const std::string path = dir.File("pointers.db");
  BuildUsers(path);
  const auto expected = SqliteRows(path, "SELECT id, name, email, age FROM users");
  Bytes bytes = test::ReadFileBytes(path);
  uint32_t seed = 7;
  int damaged = 0;
  const std::vector<int64_t> leaves = Leaves(path, "users");
  // Alternate leaves stay sound, which shows that the scan adds nothing to a page whose pointers
  // are whole. Within a damaged leaf, pointers 1, 4, 7 and so on are overwritten; starting at 1
  // leaves a cell before each.
  for (size_t l = 0; l < leaves.size(); l += 2) {
    const std::vector<size_t> places = PointerPlaces(bytes, leaves[l]);
    std::vector<uint16_t> pointers;
    for (const size_t place : places) pointers.push_back(U16At(bytes, place));
    for (size_t i = 1; i < places.size(); i += 3) {
      const uint16_t value = GetParam().damage(pointers, i, seed);
      if (value == pointers[i]) continue;
      bytes[places[i]] = static_cast<uint8_t>(value >> 8);
      bytes[places[i] + 1] = static_cast<uint8_t>(value);
      ++damaged;
    }
  }
  ASSERT_GT(damaged, 20);
  test::WriteFileBytes(path, bytes);

  const Read read = ReadLive(path, u"users");
  std::map<int64_t, int> seen;
  int scanned = 0;
  for (const auto& row : read.rows) {
    ASSERT_TRUE(row.rowid);
    ++seen[*row.rowid];
    scanned += row.origin == RowOrigin::kScannedCell;
    // find() rather than at(), so that an invented row fails with its number instead of an
    // exception.
    const auto it = expected.find(*row.rowid);
    ASSERT_NE(it, expected.end()) << "row " << *row.rowid << " is none SQLite has";
    ASSERT_EQ(row.values.size(), 4u);
    EXPECT_EQ(ValueText(row.values[1]), it->second[0]) << *row.rowid;
    EXPECT_EQ(ValueText(row.values[2]), it->second[1]) << *row.rowid;
    EXPECT_EQ(ValueText(row.values[3]), it->second[2]) << *row.rowid;
    EXPECT_EQ(row.confidence, Confidence::kHigh) << *row.rowid;
  }
  EXPECT_EQ(seen.size(), expected.size()) << "every row of the undamaged file";
  for (const auto& [rowid, times] : seen) EXPECT_EQ(times, 1) << "row " << rowid << " read more than once";
  // An overwritten pointer normally leaves one cell to the scan. Fewer are found when a pointer
  // lands on the start of another unreached cell, which is then read in the ordinary way; two such
  // hits are allowed.
  EXPECT_GE(scanned, damaged - 2) << "a pointer may land on another cell's start by chance";
  EXPECT_EQ(read.damage.cellsFoundByScan, scanned);
  EXPECT_EQ(OriginName(RowOrigin::kScannedCell), std::u16string(u"page scan"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CellPointersTest, ::testing::ValuesIn(kPointerCases), [](const auto& info) {
  std::string name = info.param.name;
  // GoogleTest accepts only letters, digits and underscores here: "pointing at the cell before"
  // becomes pointing_at_the_cell_before.
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// Deleting a row leaves much of its cell in the page's free space, where a scan for unreached
// cells comes across it. Reading must tell those remains from live cells that lost their pointer.
TEST(CellPointersTest, ADeletedCellIsNotBroughtBackAsLive) {
  TempDir dir;
  const std::string path = dir.File("deleted.db");
  BuildUsers(path, "DELETE FROM users WHERE id % 4 = 0;");
  Bytes bytes = test::ReadFileBytes(path);
  for (const int64_t leaf : Leaves(path, "users")) {
    const std::vector<size_t> places = PointerPlaces(bytes, leaf);
    // The flip always changes the pointer, 0x0234 to 0x0225 for instance, and leaves the high byte
    // alone, so the value stays inside the page.
    for (size_t i = 1; i < places.size(); i += 3) bytes[places[i] + 1] ^= 0x11;
  }
  test::WriteFileBytes(path, bytes);
  const Read read = ReadLive(path, u"users");
  std::set<int64_t> seen;
  for (const auto& row : read.rows) {
    EXPECT_NE(*row.rowid % 4, 0) << "deleted row " << *row.rowid << " read as live";
    EXPECT_TRUE(seen.insert(*row.rowid).second) << *row.rowid;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kUserRows - kUserRows / 4));
  EXPECT_GT(read.damage.cellsFoundByScan, 0);
}

// ---- Overflow chains cut or looped ----

struct ChainCase {
  const char* name;
  bool loop;  // the next-page number names the page itself, else 0
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }
class OverflowChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(OverflowChainTest, ACutValueKeepsTheBytesReadMarkedPartial) {
  TempDir dir;
  const std::string path = dir.File("chain.db");
  // A row holds about 5,500 bytes and takes five overflow pages of 1,020: its text ends in the
  // third and its blob fills the rest, so where a chain is cut decides which values suffer.
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT, data BLOB);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                      "INSERT INTO docs SELECT i, printf('doc %d ', i) || substr(replace(hex(zeroblob(2000)), '0', "
                      "'abcdefghij'), 1, 3000), randomblob(2500) FROM n;");
  const auto expected = SqliteRows(path, "SELECT id, body, hex(data) FROM docs");
  Bytes bytes = test::ReadFileBytes(path);
  int damaged = 0;
  const auto pages = test::TreePages(path, "docs");
  for (size_t k = 0, overflow = 0; k < pages.size(); ++k) {
    // `overflow` counts overflow pages alone, because the first test skips the others before the
    // increment; the second, sixth, tenth and so on are chosen.
    if (pages[k].type != "overflow" || overflow++ % 4 != 1) continue;
    const uint32_t next = GetParam().loop ? static_cast<uint32_t>(pages[k].page) : 0;
    const size_t at = PageStart(pages[k].page);
    // A last page already has 0 as its next number: cutting it changes nothing, and its data is
    // complete.
    if (U16At(bytes, at) == 0 && U16At(bytes, at + 2) == 0) continue;  // the last page of its chain
    for (int b = 0; b < 4; ++b) bytes[at + static_cast<size_t>(b)] = static_cast<uint8_t>(next >> (24 - 8 * b));
    ++damaged;
  }
  ASSERT_GT(damaged, 5);
  test::WriteFileBytes(path, bytes);

  const Read read = ReadLive(path, u"docs");
  ASSERT_EQ(read.rows.size(), expected.size()) << "every row stays";
  int partial = 0;
  for (const auto& row : read.rows) {
    const auto& want = expected.at(*row.rowid);
    const ITEM& body = row.values.at(1);
    const ITEM& data = row.values.at(2);
    const std::string dataHex = Hex(data.bytes);
    // Text and blob go through the same checks, the blob as hex digits, so a prefix of the digits
    // is a prefix of its bytes.
    for (const auto& [value, text, whole] :
         {std::tuple{&body, ValueText(body), want[0]}, std::tuple{&data, dataHex, want[1]}}) {
      EXPECT_FALSE(value->unread) << *row.rowid;
      if (!value->partial) {
        // Only the text is compared when whole; blobs are compared byte for byte in
        // SoundChainsAreReadWhole, which asks for their bytes.
        if (value == &body) {
          EXPECT_EQ(text, whole) << *row.rowid;
        }
        continue;
      }
      ++partial;
      EXPECT_EQ(row.confidence, Confidence::kLow) << *row.rowid;
      if (value == &body || data.inBytes) {
        EXPECT_FALSE(text.empty()) << *row.rowid;
        EXPECT_LT(text.size(), whole.size()) << *row.rowid;
        EXPECT_EQ(whole.compare(0, text.size(), text), 0) << "row " << *row.rowid << ": the bytes read come first";
      }
    }
  }
  EXPECT_GT(partial, 0);
  EXPECT_GT(read.damage.recordsCutShort, 0);
  EXPECT_NE(RunCli("show " + path + " docs --format json").find("\"partial\": true"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverflowChainTest, ::testing::Values(ChainCase{"cut", false}, ChainCase{"looped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Overflow chains running into another tree ----

// Payload bytes a table leaf cell keeps on its page (the file format's rule for usable size U).
int64_t LocalPayload(int64_t payload, int64_t usable) {
  // For 1,024 usable bytes most is 989 and least 103. A payload of 7,418 gives k = 103 + 7,315 %
  // 1,020 = 278, which stays on the leaf while seven full overflow pages take the rest; 2,100
  // gives 1,080, more than fits, so only 103 stay.
  const int64_t most = usable - 35, least = (usable - 12) * 32 / 255 - 23;
  if (payload <= most) return payload;
  const int64_t k = least + (payload - least) % (usable - 4);
  return k <= most ? k : least;
}

uint32_t U32At(const Bytes& bytes, size_t at) { return uint32_t{U16At(bytes, at)} << 16 | U16At(bytes, at + 2); }

struct IntoTreeCase {
  const char* name;
  // The page the chain is made to run into.
  std::function<int64_t(const std::string& path)> target;
};
void PrintTo(const IntoTreeCase& c, std::ostream* os) { *os << c.name; }
class ChainIntoTreeTest : public ::testing::TestWithParam<IntoTreeCase> {};

// Returns 0, no valid page number, when the tree has no such page; the test checks for that before
// using it.
int64_t FirstPageOfKind(const std::string& path, const std::string& tree, const std::string& kind) {
  for (const auto& page : test::TreePages(path, tree))
    if (page.type == kind) return page.page;
  return 0;
}

// The targets cover both page types of a table, an index page and page 1, whose B-tree header
// comes after the 100-byte file header. Reading should know each as a tree page rather than take
// its bytes for the value's.
const IntoTreeCase kIntoTreeCases[] = {
    {"TableLeaf", [](const std::string& path) { return FirstPageOfKind(path, "notes", "leaf"); }},
    {"TableInterior", [](const std::string& path) { return FirstPageOfKind(path, "notes", "internal"); }},
    {"IndexLeaf", [](const std::string& path) { return FirstPageOfKind(path, "notes_head", "leaf"); }},
    {"SchemaRoot", [](const std::string&) { return int64_t{1}; }},
};

TEST_P(ChainIntoTreeTest, TheValueKeepsItsOwnBytesAndTheOtherTableIsWhole) {
  TempDir dir;
  const std::string path = dir.File("into.db");
  // Texts of numbers (multiples of `factor`): no stretch of one looks like another's.
  auto text = [](int count, const std::string& factor) {
    // Gives a subquery for one long text: count 1500 and factor 7 make "7,14,21" and so on up to
    // 10500, 7,414 bytes.
    return "(WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < " + std::to_string(count) +
           ") SELECT group_concat(k * " + factor + ", ',') FROM c)";
  };
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT);"
                      "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                      "CREATE INDEX notes_head ON notes(substr(body, 1, 300));"
                      "INSERT INTO docs VALUES (1, 'short'), (2, " + text(1500, "7") + "), (3, 'after');"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                      "INSERT INTO notes SELECT i, " + text(700, "(i + 3)") + " FROM n;");
  const auto docs = SqliteRows(path, "SELECT id, body FROM docs");
  const auto notes = SqliteRows(path, "SELECT id, body FROM notes");
  const std::string& whole = docs.at(2)[0];
  ASSERT_GT(whole.size(), 5000u);

  // Row 2's chain, from its first page (the one no other page of the tree names).
  Bytes bytes = test::ReadFileBytes(path);
  // The chain's first page is named by the row's cell, not by an overflow page, so it is the one
  // absent from `named`. Only row 2 of docs overflows, which is why exactly one page must remain.
  std::set<int64_t> overflow, named;
  for (const auto& page : test::TreePages(path, "docs"))
    if (page.type == "overflow") overflow.insert(page.page), named.insert(U32At(bytes, PageStart(page.page)));
  std::vector<int64_t> chain;
  for (const int64_t page : overflow)
    if (!named.count(page)) chain.push_back(page);
  ASSERT_EQ(chain.size(), 1u);
  while (const uint32_t next = U32At(bytes, PageStart(chain.back()))) chain.push_back(next);
  // The damage goes into the second page, so pages must remain after it for data to be lost.
  ASSERT_GE(chain.size(), 4u);
  const int64_t target = GetParam().target(path);
  ASSERT_GT(target, 0);
  // The second page of the chain names the other tree's page as its next.
  for (int b = 0; b < 4; ++b) bytes[PageStart(chain[1]) + static_cast<size_t>(b)] = static_cast<uint8_t>(target >> (24 - 8 * b));
  test::WriteFileBytes(path, bytes);

  // Header: its size, the key's NULL, the text's two-byte serial type.
  const int64_t header = 4;
  // The 7,418-byte payload leaves 278 bytes on the leaf, 274 of them text; two overflow pages add
  // 1,020 each, so 2,314 bytes of the body are expected.
  const size_t kept = static_cast<size_t>(LocalPayload(header + static_cast<int64_t>(whole.size()), kPageSize) - header +
                                          2 * (kPageSize - 4));
  const Read read = ReadLive(path, u"docs");
  ASSERT_EQ(read.rows.size(), 3u);
  for (const auto& row : read.rows) {
    const ITEM& body = row.values.at(1);
    if (*row.rowid != 2) {
      EXPECT_FALSE(body.partial);
      EXPECT_EQ(ValueText(body), docs.at(*row.rowid)[0]);
      continue;
    }
    EXPECT_TRUE(body.partial);
    EXPECT_EQ(row.confidence, Confidence::kLow);
    EXPECT_EQ(ValueText(body), whole.substr(0, kept)) << "exactly the bytes of the chain's first two pages";
  }
  // The chain is counted under its own kind and not also as cut, while the record that lost bytes
  // counts once.
  EXPECT_EQ(read.damage.overflowChainsIntoTrees, 1);
  EXPECT_EQ(read.damage.overflowChainsCut, 0);
  EXPECT_EQ(read.damage.recordsCutShort, 1);

  // A separate parser reads the other table: a foreign chain that points into its pages must not
  // cost it a row or raise its own counters.
  const Read other = ReadLive(path, u"notes");
  ASSERT_EQ(other.rows.size(), notes.size());
  for (const auto& row : other.rows) {
    EXPECT_FALSE(row.values.at(1).partial) << *row.rowid;
    EXPECT_EQ(ValueText(row.values.at(1)), notes.at(*row.rowid)[0]) << *row.rowid;
  }
  EXPECT_FALSE(other.damage.Any()) << test::Utf8(other.damage.Summary());
  EXPECT_NE(RunCli("info " + path).find("overflow chains into B-tree pages: 1\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainIntoTreeTest, ::testing::ValuesIn(kIntoTreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sound files of many chains, of every kind of content: no chain is taken for one that runs
// into a tree.
TEST(ChainIntoTreeTest, SoundChainsAreReadWhole) {
  // From the smallest to the largest page size SQLite allows. At 65536 even the largest row, i =
  // 90 with 8,730 and 11,790 bytes, fits on its leaf, so that round covers rows without chains.
  for (const int pageSize : {512, 1024, 4096, 65536}) {
    TempDir dir;
    const std::string path = dir.File("sound.db");
    test::BuildDatabase(path, pageSize,
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, data BLOB);"
                        "CREATE INDEX t_data ON t(data);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
                        "INSERT INTO t SELECT i, printf('%.*c', i * 97 % 9000, char(65 + i % 26)), "
                        "CASE i % 3 WHEN 0 THEN randomblob(i * 131 % 20000) WHEN 1 THEN zeroblob(i * 61) "
                        "ELSE x'0d000000050a0203' || randomblob(i * 40) END FROM n;");
    const auto expected = SqliteRows(path, "SELECT id, body, hex(data) FROM t");
    const Read read = ReadLive(path, u"t", {.blobBytes = true, .leafMayMatch = {}});
    ASSERT_EQ(read.rows.size(), expected.size()) << pageSize;
    for (const auto& row : read.rows) {
      const auto& want = expected.at(*row.rowid);
      EXPECT_TRUE(ValueText(row.values.at(1)) == want[0]) << pageSize << " " << *row.rowid;
      EXPECT_TRUE(Hex(row.values.at(2).bytes) == want[1]) << pageSize << " " << *row.rowid;
    }
    EXPECT_FALSE(read.damage.Any()) << pageSize << ": " << test::Utf8(read.damage.Summary());
  }
}

// ---- Serial types altered ----

struct SerialCase {
  const char* name;
  size_t column;  // of users(id, name, email, age), whose text's serial type is altered
  int change;     // added to the serial type: +4 states the text two bytes longer, -4 shorter
};
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }
class SerialTypesTest : public ::testing::TestWithParam<SerialCase> {};

const SerialCase kSerialCases[] = {
    {"NameLonger", 1, 4},
    {"EmailLonger", 2, 4},
    {"NameShorter", 1, -4},
};

// A header that states more than the payload holds may have been altered at any value long
// enough to account for the excess, the name the first: what comes before it is sound, its
// stated length less the excess is its own (the whole name when the name was altered, all but
// two bytes when the email was), the rest is unread. One that states less may have been
// altered at any value: only the rowid, which the cell holds, stays.
TEST_P(SerialTypesTest, AnAlteredHeaderKeepsTheValuesBeforeTheAlteredType) {
  const SerialCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("serials.db");
  BuildUsers(path);
  const auto expected = SqliteRows(path, "SELECT id, name, email, age FROM users");
  Bytes bytes = test::ReadFileBytes(path);
  std::set<int64_t> altered;
  const std::vector<int64_t> leaves = Leaves(path, "users");
  // Sound leaves and sound cells remain beside the altered ones, so the test also shows that
  // damage in one record does not spread to its neighbours.
  for (size_t l = 0; l < leaves.size(); l += 2) {
    const std::vector<size_t> places = PointerPlaces(bytes, leaves[l]);
    for (size_t i = 0; i < places.size(); i += 4) {
      const size_t cell = PageStart(leaves[l]) + U16At(bytes, places[i]);
      // A table leaf cell starts with two varints, the payload size and the rowid, and the record
      // follows. Their lengths vary with the row, so each is measured.
      const size_t rowidAt = cell + VarintLength(bytes, cell);
      int64_t rowid = 0;
      // Seven bits a byte, high ones first: 0x82 0x2C gives 2 * 128 + 44 = 300.
      for (size_t p = rowidAt; p < rowidAt + VarintLength(bytes, rowidAt); ++p) rowid = rowid << 7 | (bytes[p] & 0x7F);
      const size_t header = rowidAt + VarintLength(bytes, rowidAt);
      // Header: its size, then one byte per value (id's NULL, the texts, the age).
      uint8_t& serial = bytes.at(header + 1 + c.column);
      // Text types are odd and start at 13, so 17 is the least that stays a text after losing 4;
      // below 0x7C, adding 4 stays within one byte and the header keeps its length.
      ASSERT_GE(serial, 17);
      ASSERT_LT(serial, 0x7C);
      serial = static_cast<uint8_t>(serial + c.change);
      altered.insert(rowid);
    }
  }
  ASSERT_GT(altered.size(), 10u);
  test::WriteFileBytes(path, bytes);

  const Read read = ReadLive(path, u"users");
  std::set<int64_t> seen, low;
  for (const auto& row : read.rows) {
    const int64_t id = *row.rowid;
    seen.insert(id);
    if (row.confidence == Confidence::kLow) low.insert(id);
    EXPECT_TRUE(row.values.at(0).IsStoredNull()) << id << ": the key is the rowid";
    const auto& want = expected.at(id);
    // Value 0 is the key, stored as NULL, so the loop starts at 1 and the expected text is at
    // want[k - 1].
    for (size_t k = 1; k < 4; ++k) {
      const ITEM& value = row.values.at(k);
      if (!altered.count(id)) {
        EXPECT_FALSE(value.unread || value.partial) << id << " " << k;
        EXPECT_EQ(ValueText(value), want[k - 1]) << id << " " << k;
      } else if (c.change > 0 && k == 1) {
        EXPECT_TRUE(value.partial) << id;
        // Take "user 7" with two bytes too many stated: an altered name states 8 and gives back
        // its own 6, an altered email leaves the name stating 6 and gives "user".
        EXPECT_EQ(ValueText(value), want[0].substr(0, want[0].size() - (c.column == 1 ? 0 : 2))) << id;
      } else {
        EXPECT_TRUE(value.unread) << id << " " << k << ": " << ValueText(value);
      }
    }
  }
  EXPECT_EQ(seen.size(), expected.size()) << "no row is dropped";
  EXPECT_EQ(low, altered) << "exactly the altered rows are of low confidence";
  EXPECT_EQ(read.damage.recordsMisaligned, static_cast<int64_t>(altered.size()));

  // A value opened again from its cell is what its row showed, where the header states more
  // than the payload holds (one stating less may be a payload size raised to hide the row).
  if (c.change < 0) return;
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  int opened = 0;
  for (const auto& row : read.rows) {
    if (!altered.count(*row.rowid)) continue;
    ITEM value;
    // Page and offset come from the first reading, through another parser, so they must be enough
    // to find the cell again. Opening it must trim the name as the row reading did.
    ASSERT_TRUE(parser.ReadCellValue(row.page, row.offset, 1, value));
    EXPECT_EQ(ValueText(value), ValueText(row.values.at(1))) << *row.rowid;
    ++opened;
  }
  EXPECT_GT(opened, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialTypesTest, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

// ---- Texts with zero bytes ----

TEST(ZeroBytesTest, ATextKeepsEveryByteOnEveryPath) {
  TempDir dir;
  const std::string path = dir.File("zeros.db");
  // Zero bytes stand in the middle, at the start and near both ends of a text. Row 3 has 2,007
  // bytes, more than a leaf of this size keeps, so its text also runs through overflow pages.
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                      "INSERT INTO notes VALUES (1, CAST(x'6162006364' AS TEXT)), (2, CAST(x'00414243' AS TEXT)),"
                      "(3, CAST(x'6c6f6e6700' AS TEXT) || printf('%.2000c', 'q') || CAST(x'0074' AS TEXT)),"
                      "(4, 'marker-before-and-after');");
  // A zero byte written into a stored text: SQLite still reads every byte of it.
  Bytes bytes = test::ReadFileBytes(path);
  // The hyphen after "marker" becomes the zero byte. The length stays the same, so the record's
  // header still fits it.
  const std::string marker = "marker-before-and-after";
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  *(at + 6) = 0;
  test::WriteFileBytes(path, bytes);
  // SQLite is asked after the change, and through hex(), so that a zero byte arrives as two digits
  // and cannot end a string early.
  std::map<int64_t, std::string> expected;
  for (const auto& row : test::Query(path, "SELECT id, hex(body) FROM notes")) expected[std::stoll(row[0])] = row[1];

  const Read read = ReadLive(path, u"notes");
  ASSERT_EQ(read.rows.size(), expected.size());
  for (const auto& row : read.rows) EXPECT_EQ(Hex(row.values.at(1).bytes), expected.at(*row.rowid)) << *row.rowid;

  // The command line prints every byte, a zero byte escaped as its other control characters are.
  const std::string shown = RunCli("show " + path + " notes");
  for (const auto& [id, hex] : expected) {
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      const char c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      text += c == 0 ? std::string("\\x00") : std::string(1, c);
    }
    EXPECT_NE(shown.find(std::to_string(id) + "\t" + text + "\n"), std::string::npos) << id;
  }

  // The exports keep them too.
  QuillonSQLiteParser parser;
  test::RecordingMessages messages;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  const std::vector<ExportSelection> selection{{W(path), parser.Current().tableNames, {}, {}, {}}};
  parser.SetExportOptions({.type = kExportSQLite, .activeRecords = true, .deletedRecords = false});
  const ExportJobResult sqlite = RunExportJob(parser, W(dir.File("sqlite")), selection);
  ASSERT_EQ(sqlite.databases.size(), 1u);
  const std::string out = test::Utf8(sqlite.databases[0].folder) + "/zeros.db";
  for (const auto& row : test::Query(out, "SELECT rowid, hex(body) FROM notes"))
    EXPECT_EQ(row[1], expected.at(std::stoll(row[0]))) << "SQLite export, row " << row[0];
  parser.SetExportOptions({.type = kExportCSV, .activeRecords = true, .deletedRecords = false});
  const ExportJobResult csv = RunExportJob(parser, W(dir.File("csv")), selection);
  ASSERT_EQ(csv.databases.size(), 1u);
  const Bytes file = test::ReadFileBytes(test::Utf8(csv.databases[0].folder) + "/notes.csv");
  const std::string written(file.begin(), file.end());
  // The explicit lengths are needed: built from the literal alone, a string would end at its first
  // zero byte and match even a cut text.
  EXPECT_NE(written.find(std::string("ab\0cd", 5)), std::string::npos);
  EXPECT_NE(written.find(std::string("marker\0before", 13)), std::string::npos);
  EXPECT_NE(written.find(std::string("q\0t", 3)), std::string::npos);
}

}  // namespace
}  // namespace lithorex
