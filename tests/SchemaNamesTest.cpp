// Objects the schema names in ways the reader must not trip over, run through lithorex-cli as a
// user runs it: table and column names holding commas, quotes and brackets, FTS virtual tables
// whose rows live in shadow tables, and files whose pages end in reserved bytes.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "Fixtures.h"
#include "PdfCheck.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

test::ProgramRun Cli(const std::vector<std::string>& args) { return test::RunProgram(LITHOREX_CLI, args); }

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string QuoteText(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// One line of `show`, split at its tabs with the escapes undone.
std::vector<std::string> ShowFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      fields.emplace_back();
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char c = line[++i];
      fields.back() += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      fields.back() += line[i];
    }
  }
  return fields;
}

struct Shown {
  int status = -1;
  std::string err;
  std::vector<std::string> header;
  Rows rows;
};

Shown Show(const std::string& path, const std::string& name) {
  const test::ProgramRun run = Cli({"show", path, name});
  Shown shown{run.status, run.err, {}, {}};
  const auto lines = test::Lines(run.out);
  if (lines.empty()) return shown;
  shown.header = ShowFields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) shown.rows.push_back(ShowFields(lines[i]));
  return shown;
}

// Long values (overflow chains) would flood the message, so a value is shown by its length and
// where it starts to differ.
std::string Brief(const std::string& value) {
  return value.size() <= 60 ? "\"" + value + "\""
                            : "\"" + value.substr(0, 40) + "...\" (" + std::to_string(value.size()) + " bytes)";
}

// Rows are matched by their first value (an id or another unique value), so that one lost row
// does not make every row after it look different, and every difference is told.
::testing::AssertionResult SameRows(const Rows& expected, const Rows& got) {
  if (expected == got) return ::testing::AssertionSuccess();
  std::map<std::string, const std::vector<std::string>*> byKey;
  for (const auto& row : got)
    if (!row.empty()) byKey.emplace(row[0], &row);
  std::ostringstream message;
  message << "expected " << expected.size() << " rows, got " << got.size();
  int told = 0;
  const auto tell = [&](const std::string& what) {
    if (++told <= 12) message << "\n  " << what;
  };
  std::set<std::string> keys;
  for (const auto& want : expected) {
    keys.insert(want[0]);
    const auto found = byKey.find(want[0]);
    if (found == byKey.end()) {
      tell("row " + Brief(want[0]) + ": missing");
      continue;
    }
    const auto& have = *found->second;
    if (have.size() != want.size()) {
      tell("row " + Brief(want[0]) + ": expected " + std::to_string(want.size()) + " values, got " +
           std::to_string(have.size()));
      continue;
    }
    for (size_t c = 1; c < want.size(); ++c) {
      if (want[c] == have[c]) continue;
      const auto diff = std::mismatch(want[c].begin(), want[c].end(), have[c].begin(), have[c].end());
      tell("row " + Brief(want[0]) + " value " + std::to_string(c + 1) + ": expected " + Brief(want[c]) + ", got " +
           Brief(have[c]) + ", first difference at byte " + std::to_string(diff.first - want[c].begin()));
    }
  }
  for (const auto& have : got)
    if (have.empty() || !keys.count(have[0])) tell("unexpected row " + Brief(have.empty() ? "" : have[0]));
  if (told == 0) message << "\n  the same rows in another order";
  if (told > 12) message << "\n  and " << told - 12 << " more differences";
  return ::testing::AssertionFailure() << message.str();
}

// Runs an export of the live rows and gives its job folder, or "" after reporting why not.
std::string Export(const std::string& path, const std::string& format) {
  const test::ProgramRun run = Cli({"export", path, "--format", format, "--out", fs::path(path).parent_path().string(),
                                    "--records", "active", "--pdf-pause", "0", "--quiet"});
  const auto lines = test::Lines(run.out);
  if (run.status != 0 || lines.size() != 1) {
    ADD_FAILURE() << format << " export: status " << run.status << ", output \"" << run.out
                  << "\", errors: " << run.err;
    return "";
  }
  return lines[0];
}

// The file name an object gets in an export folder.
std::string ExportFileName(const std::string& name) {
  if (name == "." || name == "..") return "_";
  std::string out = name;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return out;
}

// Records of a CSV file as the export writes it: a byte-order mark, then comma-separated fields,
// quoted where they hold commas, quotes or line breaks.
Rows ParseCsv(const std::string& text) {
  Rows records;
  size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  std::vector<std::string> record(1);
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"')
        record.back() += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        record.back() += '"', ++i;
      else
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.emplace_back();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      records.push_back(std::move(record));
      record.assign(1, {});
    } else {
      record.back() += c;
    }
  }
  if (record.size() > 1 || !record[0].empty()) records.push_back(std::move(record));
  return records;
}

std::string ReadText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> TableNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& row : test::Query(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
    names.push_back(row[0]);
  return names;
}

// ---------------------------------------------------------------------------------------------
// Table and column names with commas, quotes and brackets.

struct NameCase {
  const char* label;
  const char* create;  // written out, so that each way of quoting a name is read from the file
  std::string table;
  std::vector<std::string> columns;  // the first one is the INTEGER PRIMARY KEY
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.table; }

const NameCase kNameCases[] = {
    {"CommaInTableName", R"(CREATE TABLE "a,b"(id INTEGER PRIMARY KEY, v TEXT))", "a,b", {"id", "v"}},
    {"DoubleQuoteInTableName", R"(CREATE TABLE "q""uote"(id INTEGER PRIMARY KEY, v TEXT))", "q\"uote", {"id", "v"}},
    {"BracketsInTableName", R"(CREATE TABLE "[x]"(id INTEGER PRIMARY KEY, v TEXT))", "[x]", {"id", "v"}},
    {"ApostropheInTableName", R"(CREATE TABLE "it's"(id INTEGER PRIMARY KEY, v TEXT))", "it's", {"id", "v"}},
    {"CommaInColumnName",
     R"(CREATE TABLE cols(id INTEGER PRIMARY KEY, "x,y" TEXT, z TEXT))",
     "cols",
     {"id", "x,y", "z"}},
};

class TableNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  TempDir dir;
  std::string path = dir.File("names.db");
  std::vector<uint8_t> original;

  void SetUp() override {
    const NameCase& c = GetParam();
    std::string sql = std::string(c.create) + ";";
    // Values with commas and quotes too, so a name is not the only thing that must be quoted.
    const char* texts[] = {"plain", "with, comma", "say \"hi\"", "it's here"};
    for (int row = 1; row <= 4; ++row) {
      sql += "INSERT INTO " + QuoteName(c.table) + " VALUES (" + std::to_string(row);
      for (size_t col = 1; col < c.columns.size(); ++col)
        sql += ", " + QuoteText(std::string(texts[row - 1]) + " r" + std::to_string(row) + "c" + std::to_string(col));
      sql += ");";
    }
    test::BuildDatabase(path, 4096, sql);
    original = test::ReadFileBytes(path);
  }

  // The evidence file is only ever read.
  void TearDown() override { EXPECT_EQ(test::ReadFileBytes(path), original) << "the input file was changed"; }

  Rows Expected() const {
    return test::Query(path, "SELECT * FROM " + QuoteName(GetParam().table) + " ORDER BY rowid");
  }
};

TEST_P(TableNameTest, ListGivesTheExactName) {
  const test::ProgramRun run = Cli({"list", path});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = test::Lines(run.out);
  EXPECT_TRUE(std::count(lines.begin(), lines.end(), "table\t" + GetParam().table))
      << "expected a line \"table<TAB>" << GetParam().table << "\", got:\n"
      << (run.out.empty() ? "(nothing)" : run.out);
}

TEST_P(TableNameTest, ShowGivesTheColumnsAndEveryRow) {
  const Shown shown = Show(path, GetParam().table);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.header, GetParam().columns) << "header line";
  for (const auto& row : shown.rows)
    EXPECT_EQ(row.size(), shown.header.size()) << "a values line and the header do not line up: " << Brief(row[0]);
  EXPECT_TRUE(SameRows(Expected(), shown.rows));
}

TEST_P(TableNameTest, SqliteExportHoldsTheTableUnderItsName) {
  const std::string job = Export(path, "sqlite");
  if (job.empty()) return;
  const std::string out = job + "/names.db";
  const auto tables = TableNames(out);
  ASSERT_TRUE(std::count(tables.begin(), tables.end(), GetParam().table))
      << "no table " << GetParam().table
      << " in the exported database; its tables: " << ::testing::PrintToString(tables);
  EXPECT_TRUE(
      SameRows(Expected(), test::Query(out, "SELECT * FROM " + QuoteName(GetParam().table) + " ORDER BY rowid")));
}

TEST_P(TableNameTest, CsvExportHasAHeaderAndEveryRow) {
  const std::string job = Export(path, "csv");
  if (job.empty()) return;
  const std::string file = job + "/" + ExportFileName(GetParam().table) + ".csv";
  ASSERT_TRUE(fs::exists(file)) << "no " << file;
  const std::string text = ReadText(file);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
  Rows records = ParseCsv(text);
  ASSERT_FALSE(records.empty()) << "empty " << file;
  // The header line is written unquoted, so a comma in a column name may come out as a space;
  // either way there must be one caption per column.
  const auto& columns = GetParam().columns;
  const auto captionFits = [](const std::string& caption, std::string name) {
    if (caption == name) return true;
    std::replace(name.begin(), name.end(), ',', ' ');
    return caption == name;
  };
  EXPECT_TRUE(records[0].size() == columns.size() &&
              std::equal(records[0].begin(), records[0].end(), columns.begin(), captionFits))
      << "header line: expected " << ::testing::PrintToString(columns) << ", got "
      << ::testing::PrintToString(records[0]);
  records.erase(records.begin());
  // Row lines end with a separator, which leaves an empty last field.
  for (auto& record : records)
    if (record.size() == columns.size() + 1 && record.back().empty()) record.pop_back();
  EXPECT_TRUE(SameRows(Expected(), records));
}

TEST_P(TableNameTest, PdfExportHoldsEveryValueUnderItsColumn) {
  const std::string job = Export(path, "pdf");
  if (job.empty()) return;
  const std::string file = job + "/" + ExportFileName(GetParam().table) + ".pdf";
  ASSERT_TRUE(fs::exists(file)) << "no " << file;
  // pdftotext runs through the shell, which must not see the quotes in the name.
  const std::string copy = dir.File("read.pdf");
  fs::copy_file(file, copy);
  // The columns fit the page: one grid, the captions over it, then each row's number and values.
  std::vector<std::string> pieces{"#"};
  for (const auto& column : GetParam().columns) pieces.push_back(column);
  int number = 0;
  for (const auto& row : Expected()) {
    pieces.push_back(std::to_string(++number));
    for (const auto& value : row) pieces.push_back(value);
  }
  EXPECT_TRUE(test::InOrder(test::PdfText(copy), pieces)) << "text of " << file << ":\n" << test::PdfText(copy);
}

INSTANTIATE_TEST_SUITE_P(SchemaNames, TableNameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// FTS virtual tables: the schema row has no columns of its own; the rows are in the %_content
// shadow table, behind its rowid column.

struct VirtualCase {
  const char* label;
  std::string sql;
  std::string table;
  std::vector<std::string> columns;
};
void PrintTo(const VirtualCase& c, std::ostream* os) { *os << c.table; }

const VirtualCase kVirtualCases[] = {
    {"Fts5",
     "CREATE VIRTUAL TABLE docs USING fts5(title, body);"
     "INSERT INTO docs VALUES ('Alpha', 'first body'), ('Beta', 'second, longer body'), ('Gamma', 'third');",
     "docs",
     {"title", "body"}},
    {"Fts4",
     "CREATE VIRTUAL TABLE notes USING fts4(subject, content);"
     "INSERT INTO notes VALUES ('groceries', 'milk and bread'), ('call', 'ring the office'), ('plan', 'none');",
     "notes",
     {"subject", "content"}},
};

class VirtualTableTest : public ::testing::TestWithParam<VirtualCase> {
 protected:
  TempDir dir;
  std::string path = dir.File("fts.db");
  void SetUp() override { test::BuildDatabase(path, 4096, GetParam().sql); }
};

TEST_P(VirtualTableTest, ListGivesTheTableAndItsShadowTables) {
  const test::ProgramRun run = Cli({"list", path});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = test::Lines(run.out);
  const std::set<std::string> listed(lines.begin(), lines.end());
  const auto tables = TableNames(path);
  ASSERT_GT(tables.size(), 1u);  // the virtual table and its shadow tables
  for (const auto& name : tables)
    EXPECT_TRUE(listed.count("table\t" + name)) << "expected a line \"table<TAB>" << name << "\", got:\n"
                                                << (run.out.empty() ? "(nothing)" : run.out);
}

TEST_P(VirtualTableTest, ShowGivesItsOwnColumnsAndRows) {
  const VirtualCase& c = GetParam();
  const Shown shown = Show(path, c.table);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.header, c.columns) << "header line";
  std::string columns;
  for (const auto& name : c.columns) columns += (columns.empty() ? "" : ", ") + name;
  EXPECT_TRUE(SameRows(test::Query(path, "SELECT " + columns + " FROM " + c.table + " ORDER BY rowid"), shown.rows));
}

INSTANTIATE_TEST_SUITE_P(SchemaNames, VirtualTableTest, ::testing::ValuesIn(kVirtualCases),
                         [](const ::testing::TestParamInfo<VirtualCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// Pages with reserved bytes at their end: the usable size, and with it where a cell's payload
// spills into overflow pages and how much each overflow page holds, is smaller than the page.

struct LongValues {
  int id;
  int textBytes;  // 0: the row keeps its short text
  int blobBytes;  // 0: the row keeps its short blob
};
// With 32 of 4096 bytes reserved, a leaf keeps at most 4029 bytes of a cell and an overflow page
// holds 4060: texts from 4040 bytes on spill yet stay within a page, which show prints in full.
const LongValues kLongValues[] = {
    {20, 4040, 0},  {50, 4090, 0},   {80, 4060, 3000},   {110, 0, 4100},
    {140, 0, 9000}, {170, 0, 16000}, {200, 14000, 5000}, {230, 6000, 0},
};

class SchemaNamesReservedBytesTest : public ::testing::Test {
 protected:
  static constexpr int kPageSize = 4096;
  static constexpr int kReserved = 32;
  TempDir dir;
  std::string path = dir.File("reserved.db");
  std::vector<uint8_t> original;

  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA page_size = 4096; PRAGMA auto_vacuum = NONE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    int reserve = kReserved;
    EXPECT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
    // Short rows around the long ones, so that leaves hold both kinds of cell; the texts are
    // random hex, so a piece read from the wrong offset cannot pass for the right one.
    std::string sql =
        "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, data BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 240) "
        "INSERT INTO t SELECT i, 'short ' || i, randomblob(i % 16) FROM n;";
    for (const auto& row : kLongValues) {
      const std::string id = std::to_string(row.id);
      if (row.textBytes) {
        const std::string n = std::to_string(row.textBytes);
        sql += "UPDATE t SET note = substr(hex(randomblob(" + n + ")), 1, " + n + ") WHERE id = " + id + ";";
      }
      if (row.blobBytes)
        sql += "UPDATE t SET data = randomblob(" + std::to_string(row.blobBytes) + ") WHERE id = " + id + ";";
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
    original = test::ReadFileBytes(path);
    ASSERT_GT(original.size(), 20u);
    ASSERT_EQ(original[20], kReserved) << "the reserved size did not take";
    ASSERT_EQ(test::Query(path, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    ASSERT_GT(
        std::stoi(test::Query(path, "SELECT count(*) FROM dbstat WHERE name = 't' AND pagetype = 'overflow'")[0][0]),
        0);
  }

  void TearDown() override { EXPECT_EQ(test::ReadFileBytes(path), original) << "the input file was changed"; }
};

TEST_F(SchemaNamesReservedBytesTest, ShowGivesEveryRowAsTheLibraryReadsIt) {
  const Shown shown = Show(path, "t");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.header, (std::vector<std::string>{"id", "note", "data"}));
  // Every text is shown whole, however many overflow pages it takes; blobs are compared through
  // the export.
  Rows got;
  for (const auto& row : shown.rows) got.push_back({row[0], row.size() > 1 ? row[1] : "(missing)"});
  EXPECT_TRUE(SameRows(test::Query(path, "SELECT id, note FROM t ORDER BY id"), got));
}

TEST_F(SchemaNamesReservedBytesTest, SqliteExportKeepsEveryValueByteForByte) {
  const std::string job = Export(path, "sqlite");
  if (job.empty()) return;
  const std::string query = "SELECT id, typeof(note), note, typeof(data), hex(data) FROM t ORDER BY id";
  EXPECT_TRUE(SameRows(test::Query(path, query), test::Query(job + "/reserved.db", query)));
}

TEST(UnusualSchemaTest, ATableNamedLikeAnotherButForCaseKeepsItsRowsUnderAFreeName) {
  // SQLite never makes such a pair (it compares names without ASCII case), but a schema edited
  // by hand holds one; the second table cannot be staged under its own name.
  TempDir dir;
  const std::string path = dir.File("case.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE Items(x); CREATE TABLE other(y);"
                      "INSERT INTO Items VALUES ('lower'); INSERT INTO other VALUES ('upper 1'), ('upper 2');"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET name = 'ITEMS', tbl_name = 'ITEMS', sql = 'CREATE TABLE ITEMS(y)' "
                      "WHERE name = 'other';");
  const test::ProgramRun listed = Cli({"list", path});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "table\tItems\ntable\tITEMS_(1)\n");
  EXPECT_NE(listed.err.find("lithorex: ITEMS: "), std::string::npos) << listed.err;
  const Shown shown = Show(path, "ITEMS_(1)");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.rows, (Rows{{"upper 1"}, {"upper 2"}}));
  EXPECT_EQ(Show(path, "Items").rows, (Rows{{"lower"}}));
}

TEST(UnusualSchemaTest, AnEmptyTableBesideAFullOneIsSaidToHoldNoRow) {
  TempDir dir;
  const std::string path = dir.File("empty.db");
  test::BuildDatabase(path, 4096, "CREATE TABLE \"empty one\"(a, b); CREATE TABLE full(a); INSERT INTO full VALUES (1);");
  const Shown empty = Show(path, "empty one");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.header, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.err, "lithorex: empty one: no live rows: its tree holds no cell (deleted rows: --deleted)\n");
  EXPECT_EQ(Show(path, "full").err, "");
}

TEST(UnusualSchemaTest, AVirtualGeneratedColumnNoRecordStoresIsSaidToBeShownAsNull) {
  TempDir dir;
  const std::string path = dir.File("generated.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE p(first TEXT, last TEXT, full TEXT GENERATED ALWAYS AS (first || ' ' || last) VIRTUAL,"
                      " n INT GENERATED ALWAYS AS (length(first)) STORED); INSERT INTO p(first, last) VALUES ('Ann', 'Lee');");
  const Shown shown = Show(path, "p");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.rows, (Rows{{"Ann", "Lee", "NULL", "3"}}));
  EXPECT_EQ(shown.err, "lithorex: p: full is a VIRTUAL generated column, which SQLite computes when read and no record "
                       "stores: shown as NULL (an SQLite export computes it)\n");
}

}  // namespace
}  // namespace lithorex
