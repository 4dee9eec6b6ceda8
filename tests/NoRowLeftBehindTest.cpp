// Rows that damage or unusual names used to hide: orphan leaves that fit two tables, tables named
// by white space, R-tree tables, root and child page numbers pointing into another table's tree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <set>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

constexpr int kPageSize = 1024;
// The 1200 and 1201 written out in ShowAndInfoSayWhereTheRowsWait come from this number: two
// tables of 600 rows, and one header line on top. The count must also leave the root of users with
// at least five cells, because a case below overwrites cell 4.
constexpr int kTwinRows = 600;

// Two tables of one shape, rows inserted in turn (one of each, so their leaves interleave in
// the file), rowids 1..N in both: keys alone cannot tell their leaves apart. `columns` is the
// shape after the key; the values are expressions of i.
void BuildTwins(const std::string& path, const std::string& columns, const std::string& usersValues,
                const std::string& membersValues, const std::string& pragma = "") {
  test::BuildDatabase(path, kPageSize,
                      pragma + "CREATE TABLE users(id INTEGER PRIMARY KEY, " + columns +
                          "); CREATE TABLE members(id INTEGER PRIMARY KEY, " + columns +
                          "); CREATE TEMP TRIGGER turn AFTER INSERT ON users BEGIN INSERT INTO members "
                          "SELECT i, " + membersValues + " FROM (SELECT new.id AS i); END;"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(kTwinRows) + ") INSERT INTO users SELECT i, " + usersValues + " FROM n;");
}

int64_t RootOf(const std::string& path, const std::string& table) {
  return std::stoll(test::Query(path, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'")[0][0]);
}

// Writes `child` over the child page number of cell `cell` of interior page `page`.
void SetChildPointer(const std::string& path, int64_t page, int cell, uint32_t child) {
  const auto bytes = test::ReadFileBytes(path);
  const int64_t start = (page - 1) * kPageSize;
  // A failed ASSERT leaves only this function, and the caller goes on. Page 1 cannot be patched
  // here, since its b-tree header sits after the 100-byte file header.
  ASSERT_EQ(bytes[static_cast<size_t>(start)], 5) << "page " << page << " is no interior table page";
  // The header of an interior page takes 12 bytes and is followed by two-byte cell pointers. For
  // page 3 and cell 2 that is 2048 + 12 + 4 = 2064. The rightmost child is not in a cell but in
  // the header, so it cannot be reached here.
  const size_t pointer = static_cast<size_t>(start + 12 + 2 * cell);
  const int64_t offset = start + (bytes[pointer] << 8 | bytes[pointer + 1]);
  // An interior cell starts with its four-byte big-endian child number, and the key follows. Only
  // the number is replaced, so the divider key survives the damage.
  test::PatchBytes(path, offset, {uint8_t(child >> 24), uint8_t(child >> 16), uint8_t(child >> 8), uint8_t(child)});
}

std::vector<int64_t> LeavesOf(const std::string& path, const std::string& table) {
  std::vector<int64_t> leaves;
  for (const auto& page : test::TreePages(path, table))
    if (page.type == "leaf") leaves.push_back(page.page);
  return leaves;
}

struct Found {
  std::map<std::string, std::multiset<int64_t>> users, members;  // where -> ids
  std::set<RowOrigin> lostOrigins;
  int64_t lostAndFoundRows = 0;
  int64_t childrenIntoOtherTrees = 0;
};

// Every live row of every table and lost object, by whose values it holds.
Found ReadAll(const std::string& path) {
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  Found found;
  if (!parser.LoadDatabase(W(path))) return found;
  std::vector<std::u16string> objects(parser.Current().tableNames.begin(), parser.Current().tableNames.end());
  for (const auto& row : parser.catalog().lostTables) objects.push_back(row.name);
  for (const auto& object : objects) {
    test::RecordingRows rows;
    parser.ReadTableInto(object, rows, {});
    for (const auto& row : rows.rows) {
      if (row.IsCarved() || row.values.size() < 2) continue;
      const std::string text = ValueText(row.values[1]);
      const bool lost = object.rfind(u"lost_and_found_", 0) == 0;
      if (lost) found.lostOrigins.insert(row.origin);
      auto& into = text.rfind("user", 0) == 0 ? found.users : found.members;
      into[test::Utf8(object)].insert(row.rowid.value_or(-1));
    }
  }
  found.lostAndFoundRows = parser.Current().FileDamage().orphanRowsInLostAndFound;
  found.childrenIntoOtherTrees = parser.Current().FileDamage().childrenIntoOtherTrees;
  return found;
}

struct TwinCase {
  const char* name;
  const char* pragma;
  const char* usersValues;
  const char* membersValues;
  // Damages the file.
  std::function<void(const std::string& path)> damage;
  // Rows expected in their own table; the rest are expected in lost_and_found_N.
  int usersInTable, membersInTable;
  // Child page numbers of one table's tree found leading into the other's.
  int64_t childrenIntoOtherTrees;
};
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

const char kTextValues[] = "printf('user %d', i), printf('u%d@example.com', i), 20 + i % 50";
// The value classes are text, text, integer as in kTextValues, and the ages overlap (30 to 69
// within 20 to 69), so neither classes nor ranges point to one table.
const char kMemberTexts[] = "printf('member %d', i), printf('m%d@example.org', i), 30 + i % 40";

void ZeroInteriorPages(const std::string& path) {
  // The page list of a table is complete before its first page is zeroed. Walking the tree while
  // zeroing it would lose the pages below the root.
  for (const char* table : {"users", "members"})
    for (const auto& page : test::TreePages(path, table))
      if (page.type == "internal") test::ZeroPage(path, kPageSize, page.page);
}

const TwinCase kTwinCases[] = {
    // Nothing tells the leaves apart: all of them are kept apart, none guessed.
    {"InteriorPagesZeroed", "", kTextValues, kMemberTexts, ZeroInteriorPages, 0, 0, 0},
    // The dividers that survive tell which table lost which key range.
    {"SomeChildPointersDestroyed", "", kTextValues, kMemberTexts,
     [](const std::string& path) {
       SetChildPointer(path, RootOf(path, "users"), 1, 0);
       SetChildPointer(path, RootOf(path, "users"), 4, 0xFFFFFF00u);
       SetChildPointer(path, RootOf(path, "members"), 2, 0);
     },
     kTwinRows, kTwinRows, 0},
    // The same key range lost in both: the values' classes the reachable leaves hold decide.
    {"SameRangeLostValuesDecide", "", "printf('user %d', i), printf('u%d', i), i",
     "printf('member %d', i), i * 2, printf('m%d', i)",
     [](const std::string& path) {
       SetChildPointer(path, RootOf(path, "users"), 2, 0);
       SetChildPointer(path, RootOf(path, "members"), 2, 0);
     },
     kTwinRows, kTwinRows, 0},
    // A child of members' tree rewritten to lead to a leaf of users' tree: both tables fit its
    // records, the key range each walk reached it for tells whose it is.
    {"ChildPointerIntoTheTwinsTree", "", kTextValues, kMemberTexts,
     [](const std::string& path) {
       const std::vector<int64_t> usersLeaves = LeavesOf(path, "users");
       SetChildPointer(path, RootOf(path, "members"), 3, static_cast<uint32_t>(usersLeaves.at(usersLeaves.size() - 3)));
     },
     kTwinRows, kTwinRows, 1},
    // Both schema rows give the users' root: whichever is wrong, its tree and the one no row
    // names fit both tables alike, so all of their rows are kept apart.
    {"BothSchemaRowsGiveOneRoot", "", kTextValues, kMemberTexts,
     [](const std::string& path) {
       sqlite3* db = nullptr;
       ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
       const std::string sql = "PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = " +
                               std::to_string(RootOf(path, "users")) + " WHERE name = 'members'";
       EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
       sqlite3_close(db);
     },
     0, 0, 0},
    // The pointer map names each leaf's parent, and the parent's the root.
    {"PointerMapNamesTheTree", "PRAGMA auto_vacuum = FULL;", kTextValues, kMemberTexts,
     [](const std::string& path) {
       SetChildPointer(path, RootOf(path, "users"), 3, 0);
       SetChildPointer(path, RootOf(path, "members"), 3, 0);
     },
     kTwinRows, kTwinRows, 0},
};

class TwinTablesTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(TwinTablesTest, EveryRowOnceNoneInTheWrongTable) {
  const TwinCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("twins.db");
  const bool untyped = std::string(c.usersValues) != kTextValues;
  BuildTwins(path, untyped ? "a, b, c" : "name TEXT, email TEXT, age INTEGER", c.usersValues, c.membersValues, c.pragma);
  c.damage(path);
  const Found found = ReadAll(path);
  // None in the wrong table.
  EXPECT_EQ(found.users.count("members"), 0u);
  EXPECT_EQ(found.members.count("users"), 0u);
  // Every row once, in its table or kept apart.
  for (const auto* rows : {&found.users, &found.members}) {
    std::multiset<int64_t> all;
    for (const auto& [object, ids] : *rows) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kTwinRows));
    for (int64_t id = 1; id <= kTwinRows; ++id) EXPECT_EQ(all.count(id), 1u) << "id " << id;
  }
  const auto inTable = [](const auto& rows, const char* table) {
    const auto it = rows.find(table);
    return it == rows.end() ? 0 : static_cast<int>(it->second.size());
  };
  EXPECT_EQ(inTable(found.users, "users"), c.usersInTable);
  EXPECT_EQ(inTable(found.members, "members"), c.membersInTable);
  const int64_t keptApart = 2 * kTwinRows - c.usersInTable - c.membersInTable;
  EXPECT_EQ(found.lostAndFoundRows, keptApart);
  EXPECT_EQ(found.childrenIntoOtherTrees, c.childrenIntoOtherTrees);
  if (keptApart > 0) {
    EXPECT_EQ(found.lostOrigins, std::set<RowOrigin>{RowOrigin::kOrphanPage});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwinTablesTest, ::testing::ValuesIn(kTwinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterized suite runs as Cases/TwinTablesTest, so this plain TEST of the same name does
// not mix two fixtures in one suite.
TEST(TwinTablesTest, ShowAndInfoSayWhereTheRowsWait) {
  TempDir dir;
  const std::string path = dir.File("twins.db");
  BuildTwins(path, "name TEXT, email TEXT, age INTEGER", kTextValues, kMemberTexts);
  ZeroInteriorPages(path);
  const auto show = test::RunProgram(LITHOREX_CLI, {"show", path, "users"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.err.find("1200 rows of its shape, cut off from their tree, wait in lost_and_found_4"), std::string::npos)
      << show.err;
  const auto info = test::RunProgram(LITHOREX_CLI, {"info", path});
  EXPECT_NE(info.out.find("orphan rows in lost-and-found: 1200\n"), std::string::npos) << info.out;
  const auto list = test::RunProgram(LITHOREX_CLI, {"list", path});
  EXPECT_EQ(list.out, "table\tusers\ntable\tmembers\nlost\tlost_and_found_4\n");
  // The kept rows are live rows with their rowids, shown without --deleted.
  const auto lost = test::RunProgram(LITHOREX_CLI, {"show", path, "lost_and_found_4", "--provenance"});
  const auto lines = test::Lines(lost.out);
  ASSERT_EQ(lines.size(), 1201u);
  EXPECT_EQ(lines[0], "c1\tc2\tc3\tc4\torigin\tpage\toffset\tconfidence");
  EXPECT_NE(lines[1].find("\torphan page\t"), std::string::npos) << lines[1];
}

// ---- Names as the schema row holds them ----

TEST(StoredNamesTest, NamesOfWhiteSpaceAndControlCharactersAreTheirTables) {
  TempDir dir;
  const std::string path = dir.File("names.db");
  // Trimming would turn "  two  " into "two" and the first three names into nothing.
  const std::vector<std::string> names = {" ", "\t", "\n", "  two  ", "two"};
  std::string sql;
  for (size_t k = 0; k < names.size(); ++k)
    sql += "CREATE TABLE \"" + names[k] + "\"(a INTEGER, b TEXT); INSERT INTO \"" + names[k] + "\" VALUES (" +
           std::to_string(k) + ", 'row " + std::to_string(k) + "');";
  test::BuildDatabase(path, kPageSize, sql);
  const auto list = test::RunProgram(LITHOREX_CLI, {"list", path, "--format", "json"});
  const auto lines = test::Lines(list.out);
  ASSERT_EQ(lines.size(), names.size());
  const char* escaped[] = {"\" \"", "\"\\u0009\"", "\"\\u000a\"", "\"  two  \"", "\"two\""};
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string root = test::Query(path, "SELECT rootpage FROM sqlite_master WHERE name = '" + names[k] + "'")[0][0];
    EXPECT_EQ(lines[k], std::string("{\"kind\": \"table\", \"name\": ") + escaped[k] + ", \"table\": " + escaped[k] +
                            ", \"rootpage\": " + root + "}");
    const auto show = test::RunProgram(LITHOREX_CLI, {"show", path, names[k]});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "a\tb\n" + std::to_string(k) + "\trow " + std::to_string(k) + "\n") << "table " << k;
  }
  // One space is a table here but two spaces are not, so the lookup must compare whole names
  // exactly.
  const auto missing = test::RunProgram(LITHOREX_CLI, {"show", path, "  "});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no object named"), std::string::npos);
}

// ---- R-tree tables ----

struct RtreeCase {
  const char* name;
  const char* statement;
  const char* values;  // of n(i), 1..rows
  int rows;
  std::vector<std::string> auxiliary = {};  // the columns written with '+', last
};
void PrintTo(const RtreeCase& c, std::ostream* os) { *os << c.name; }

// Auxiliary values of every storage class, a text too long for a page among them.
#define LITHOREX_AUXILIARY_VALUES(i)                                                                          \
  "CASE " i " % 5 WHEN 0 THEN NULL WHEN 1 THEN " i " * 11 WHEN 2 THEN " i " / 4.0 WHEN 3 THEN CAST(x'00ff' || " i " AS BLOB) " \
  "ELSE printf('%.*c', 1500 + " i ", 'w') END"

const RtreeCase kRtreeCases[] = {
    {"TwoDimensions", "rtree(id, minX, maxX, minY, maxY)", "i * 3, i / 7.0, i / 7.0 + 1.25, -i * 0.3, -i * 0.3 + 2", 300},
    {"FiveDimensions", "rtree(id, x0, x1, y0, y1, z0, z1, a0, a1, b0, b1)",
     "i, i, i + 1, i * 0.1, i * 0.1 + 1, i * 2, i * 2 + 0.5, -i, -i + 3, i / 3.0, i / 3.0 + 0.1", 250},
    {"Integers", "rtree_i32(id, a0, a1)", "i, -i * 1000, i * 7", 200},
    {"TwoDimensionsAuxiliary", "rtree(id, minX, maxX, minY, maxY, +name, +other)",
     "i * 3, i / 7.0, i / 7.0 + 1.25, -i * 0.3, -i * 0.3 + 2, printf('zone %d', i), " LITHOREX_AUXILIARY_VALUES("i"),
     300, {"name", "other"}},
    {"FiveDimensionsAuxiliary", "rtree(id, x0, x1, y0, y1, z0, z1, a0, a1, b0, b1, +label TEXT, +\"the note\")",
     "i, i, i + 1, i * 0.1, i * 0.1 + 1, i * 2, i * 2 + 0.5, -i, -i + 3, i / 3.0, i / 3.0 + 0.1, "
     "printf('label %d', i), " LITHOREX_AUXILIARY_VALUES("(i + 1)"),
     250, {"label", "\"the note\""}},
    {"IntegersAuxiliary", "rtree_i32(id, a0, a1, +note)", "i, -i * 1000, i * 7, " LITHOREX_AUXILIARY_VALUES("(i + 2)"), 200,
     {"note"}},
};
#undef LITHOREX_AUXILIARY_VALUES

// A value as its storage class and exact text: "real:0.25", "blob:00FF31", "null:".
std::string TypedText(const ITEM& value) {
  static const char* digits = "0123456789ABCDEF";
  switch (value.valueClass) {
    case ValueClass::Integer: return "integer:" + std::to_string(value.integer);
    case ValueClass::Real: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", value.real);
      return std::string("real:") + text;
    }
    case ValueClass::Text: return "text:" + value.bytes;
    case ValueClass::Blob: {
      std::string hex = "blob:";
      for (const char c : value.bytes) hex += {digits[static_cast<uint8_t>(c) >> 4], digits[static_cast<uint8_t>(c) & 15]};
      return hex;
    }
    default: return value.unread ? "unread:" : "null:";
  }
}
// The same, as SQLite gives it of column `column`.
std::string TypedSql(const std::string& column) {
  return "typeof(" + column + ") || ':' || CASE typeof(" + column + ") WHEN 'blob' THEN hex(" + column +
         ") WHEN 'real' THEN printf('%.17g', " + column + ") ELSE coalesce(" + column + ", '') END";
}

class RtreeTest : public ::testing::TestWithParam<RtreeCase> {};

TEST_P(RtreeTest, EveryRowAsSqliteReadsIt) {
  const RtreeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("rtree.db");
  test::BuildDatabase(path, kPageSize,
                      std::string("CREATE VIRTUAL TABLE zones USING ") + c.statement +
                          "; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(c.rows) + ") INSERT INTO zones SELECT " + c.values + " FROM n;");
  // The rowid and coordinates as floats (what the nodes store), the auxiliary columns as SQLite
  // reads them.
  std::map<int64_t, std::vector<float>> expected;
  for (const auto& row : test::Query(path, "SELECT * FROM zones"))
    for (size_t k = 0; k + c.auxiliary.size() < row.size(); ++k) expected[std::stoll(row[0])].push_back(std::stof(row[k]));
  ASSERT_EQ(expected.size(), static_cast<size_t>(c.rows));
  std::string auxiliarySql = "SELECT rowid";
  for (const auto& column : c.auxiliary) auxiliarySql += ", " + TypedSql(column);
  std::map<int64_t, std::vector<std::string>> expectedAuxiliary;
  for (const auto& row : test::Query(path, auxiliarySql + " FROM zones"))
    expectedAuxiliary[std::stoll(row[0])].assign(row.begin() + 1, row.end());

  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  test::RecordingRows rows;
  ASSERT_TRUE(parser.ReadTableInto(u"zones", rows, {.blobBytes = true, .leafMayMatch = {}}));
  std::map<int64_t, std::vector<float>> got;
  std::map<int64_t, std::vector<std::string>> gotAuxiliary;
  for (const auto& row : rows.rows) {
    const int64_t rowid = row.values.at(0).integer;
    auto& values = got[rowid];
    auto& typed = gotAuxiliary[rowid];
    EXPECT_TRUE(values.empty()) << "rowid " << rowid << " twice";
    const size_t coordinates = expected.begin()->second.size();
    ASSERT_EQ(row.values.size(), coordinates + c.auxiliary.size());
    for (size_t k = 0; k < row.values.size(); ++k) {
      const ITEM& value = row.values[k];
      if (k >= coordinates) typed.push_back(TypedText(value));
      else values.push_back(value.valueClass == ValueClass::Real ? static_cast<float>(value.real) : static_cast<float>(value.integer));
    }
  }
  EXPECT_EQ(got, expected);
  ASSERT_EQ(gotAuxiliary.size(), expectedAuxiliary.size());
  for (const auto& [rowid, want] : expectedAuxiliary)
    EXPECT_TRUE(gotAuxiliary[rowid] == want) << "rowid " << rowid << ": " << ::testing::PrintToString(gotAuxiliary[rowid]).substr(0, 200);
  // Listed as a table beside its shadow tables.
  const auto list = test::RunProgram(LITHOREX_CLI, {"list", path});
  EXPECT_NE(list.out.find("table\tzones\n"), std::string::npos);
  EXPECT_NE(list.out.find("table\tzones_node\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtreeTest, ::testing::ValuesIn(kRtreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtreeTest, RowsOfLeavesTheTreeLostAreFoundThroughTheRowidTable) {
  TempDir dir;
  const std::string path = dir.File("cut.db");
  // The root node is zeroed (depth 0, no entries): no walk from the root reaches a leaf.
  test::BuildDatabase(path, kPageSize,
                      "CREATE VIRTUAL TABLE zones USING rtree(id, minX, maxX);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                      "INSERT INTO zones SELECT i, i, i + 1 FROM n;"
                      "UPDATE zones_node SET data = zeroblob(length(data)) WHERE nodeno = 1;");
  // SQLite itself must see no rows, otherwise the damage missed and the parser's result would
  // prove nothing. The blob keeps its length because SQLite takes the node size from the root
  // node.
  ASSERT_EQ(test::Query(path, "SELECT count(*) FROM zones"), (std::vector<std::vector<std::string>>{{"0"}}));
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  test::RecordingRows rows;
  parser.ReadTableInto(u"zones", rows, {});
  std::set<int64_t> ids;
  for (const auto& row : rows.rows) ids.insert(row.values.at(0).integer);
  EXPECT_EQ(ids.size(), 400u);
  EXPECT_EQ(rows.rows.size(), 400u);
}

TEST(RtreeTest, AuxiliaryValuesWhoseRowidRowIsGoneAreUnreadNotNull) {
  TempDir dir;
  const std::string path = dir.File("aux.db");
  test::BuildDatabase(path, kPageSize,
                      "CREATE VIRTUAL TABLE zones USING rtree(id, minX, maxX, +name);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                      "INSERT INTO zones SELECT i, i, i + 1, CASE WHEN i % 3 THEN 'zone ' || i END FROM n;"
                      "DELETE FROM zones_rowid WHERE rowid % 10 = 0;");
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  test::RecordingRows rows;
  parser.ReadTableInto(u"zones", rows, {});
  ASSERT_EQ(rows.rows.size(), 200u) << "the nodes still hold every entry";
  for (const auto& row : rows.rows) {
    const int64_t id = row.values.at(0).integer;
    const ITEM& name = row.values.at(3);
    if (id % 10 == 0) {
      EXPECT_TRUE(name.unread) << id;
      EXPECT_EQ(row.confidence, Confidence::kLow) << id;
    } else {
      EXPECT_FALSE(name.unread) << id;
      EXPECT_EQ(ValueText(name), id % 3 ? "zone " + std::to_string(id) : "NULL") << id;
    }
  }
}

TEST(VirtualTableTest, UndecodableModuleIsListedAsVirtualAndShowSaysSo) {
  TempDir dir;
  const std::string path = dir.File("v.db");
  // The schema row is written by hand, so the module need not be built into the SQLite that makes
  // the file. A virtual table has root page 0.
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE t(a); PRAGMA writable_schema = ON;"
                      "INSERT INTO sqlite_master VALUES ('table', 'shapes', 'shapes', 0, "
                      "'CREATE VIRTUAL TABLE shapes USING geopoly(a)');");
  const auto list = test::RunProgram(LITHOREX_CLI, {"list", path});
  EXPECT_EQ(list.out, "table\tt\nvirtual\tshapes\n");
  const auto show = test::RunProgram(LITHOREX_CLI, {"show", path, "shapes"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.err.find("virtual table of module geopoly"), std::string::npos) << show.err;
}


// Tables whose schema rows give root page numbers not their own, rewritten through the schema
// table; each table's rows are expected in it, none elsewhere.
struct WrongRootCase {
  const char* name;
  const char* after;  // run once the rows are in
  int rootsWrong;
};
void PrintTo(const WrongRootCase& c, std::ostream* os) { *os << c.name; }

const WrongRootCase kWrongRootCases[] = {
    // Two walks meet: the table the records there do not fit is the one pointing wrong.
    {"PointsIntoAnotherTree",
     "PRAGMA writable_schema = ON;"
     "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'docs') WHERE name = 'users';",
     1},
    // No walk meets another: each tree holds the other table's records.
    {"RootsSwapped",
     "CREATE TEMP TABLE roots AS SELECT name, rootpage FROM sqlite_master; PRAGMA writable_schema = ON;"
     "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM roots WHERE roots.name = CASE sqlite_master.name "
     "WHEN 'users' THEN 'docs' ELSE 'users' END) WHERE name IN ('users', 'docs');",
     2},
    // Rows written before a column was added hold fewer values than the table's columns, as a
    // narrower table's (tags) do: that alone is no sign of a wrong root.
    {"FewerValuesThanColumnsIsNoWrongRoot", "ALTER TABLE docs ADD COLUMN extra TEXT;", 0},
};

class WrongRootTest : public ::testing::TestWithParam<WrongRootCase> {};

// 500 rows of users, beside which the tests below put tables of other shapes.
const char kUsersSql[] =
    "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, email TEXT, age INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
    "INSERT INTO users SELECT i, printf('user %d', i), printf('u%d@x', i), i % 50 FROM n;";

// Reads `table`: `rows` rows, each rowid once, each second value starting with `prefix`.
void ExpectOwnRows(QuillonSQLiteParser& parser, const std::u16string& table, size_t rows, const std::string& prefix) {
  test::RecordingRows read;
  parser.ReadTableInto(table, read, {});
  std::set<int64_t> rowids;
  for (const auto& row : read.rows) {
    EXPECT_EQ(ValueText(row.values.at(1)).rfind(prefix, 0), 0u) << test::Utf8(table) << ": " << ValueText(row.values.at(1));
    rowids.insert(row.rowid.value_or(-1));
  }
  EXPECT_EQ(read.rows.size(), rows) << test::Utf8(table);
  EXPECT_EQ(rowids.size(), rows) << test::Utf8(table);
}

TEST_P(WrongRootTest, EachTableIsFoundByItsShape) {
  const WrongRootCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("root.db");
  test::BuildDatabase(path, kPageSize,
                      std::string(kUsersSql) +
                          "CREATE TABLE docs(id INTEGER PRIMARY KEY, body TEXT);"
                          "CREATE TABLE tags(id INTEGER PRIMARY KEY, tag TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                          "INSERT INTO docs SELECT i, printf('doc %d', i) FROM n;"
                          "INSERT INTO tags VALUES (1, 'tag 1'), (2, 'tag 2');" + c.after);
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  ExpectOwnRows(parser, u"users", 500, "user ");
  ExpectOwnRows(parser, u"docs", 60, "doc ");
  ExpectOwnRows(parser, u"tags", 2, "tag ");
  EXPECT_TRUE(parser.catalog().lostTables.empty());
  EXPECT_EQ(parser.Current().FileDamage().rootsWrong, c.rootsWrong);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongRootTest, ::testing::ValuesIn(kWrongRootCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A child page number of the users' tree rewritten to lead to a leaf of notes, whose records
// fit notes alone: the walk passes that leaf by, and the leaf the pointer stood for is found as
// an orphan; each table has its rows once, none of the other's.
struct ForeignChildCase {
  const char* name;
  std::function<void(const std::string& path, uint32_t notesLeaf)> damage;
};
void PrintTo(const ForeignChildCase& c, std::ostream* os) { *os << c.name; }

const ForeignChildCase kForeignChildCases[] = {
    {"LeftChild", [](const std::string& path, uint32_t leaf) { SetChildPointer(path, RootOf(path, "users"), 2, leaf); }},
    {"RightMostChild",
     [](const std::string& path, uint32_t leaf) {
       test::PatchBytes(path, (RootOf(path, "users") - 1) * kPageSize + format::kRightMostChild,
                        {uint8_t(leaf >> 24), uint8_t(leaf >> 16), uint8_t(leaf >> 8), uint8_t(leaf)});
     }},
};

class ForeignChildTest : public ::testing::TestWithParam<ForeignChildCase> {};

TEST_P(ForeignChildTest, EachTableHasItsOwnRowsOnce) {
  TempDir dir;
  const std::string path = dir.File("child.db");
  test::BuildDatabase(path, kPageSize,
                      std::string(kUsersSql) +
                          "CREATE TABLE notes(id INTEGER PRIMARY KEY, note TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                          "INSERT INTO notes SELECT i, printf('note %d', i) FROM n;");
  const std::vector<int64_t> notesLeaves = LeavesOf(path, "notes");
  ASSERT_GE(notesLeaves.size(), 2u);
  GetParam().damage(path, static_cast<uint32_t>(notesLeaves[1]));
  {
    test::RecordingMessages messages;
    QuillonSQLiteParser parser;
    ASSERT_TRUE(parser.LoadDatabase(W(path)));
    ExpectOwnRows(parser, u"users", 500, "user ");
    ExpectOwnRows(parser, u"notes", 300, "note ");
    EXPECT_TRUE(parser.catalog().lostTables.empty());
    EXPECT_EQ(parser.Current().FileDamage().childrenIntoOtherTrees, 1);
  }
  const auto info = test::RunProgram(LITHOREX_CLI, {"info", path});
  EXPECT_NE(info.out.find("child pages in other tables' trees: 1\n"), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignChildTest, ::testing::ValuesIn(kForeignChildCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lithorex
