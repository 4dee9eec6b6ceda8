// Valid files of every kind SQLite writes, and random valid files from a seeded generator: every
// row of every table must come out exactly as the SQLite library reads it, in what `show` reads
// and in every export. A valid file losing a row is the worst fault the program can have.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sqlite3.h>

#include "Fixtures.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::Utf8;
using test::W;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The casts matter where char is signed: the byte E9 would be negative and index before the table.
// As an unsigned value it gives 14 and 9, so "e9".
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

// to_chars without a precision writes the shortest text that reads back as the same double, so two
// different numbers never share a text. The prefix keeps 2.0, "r:2", apart from the integer 2,
// "i:2".
std::string RealText(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return "r:" + std::string(buffer, end);
}

// A quote inside an SQL identifier is written twice, so a"b becomes "a""b" with quotes around it.
std::string Quoted(const std::string& name) { return "\"" + Utf8(ReplaceAll(W(name), u"\"", u"\"\"")) + "\""; }

// A value with its storage class, the same way from both sides.
std::string Canonical(sqlite3_stmt* statement, int k) {
  // The type has to be asked for first, because the accessors below may convert the value.
  switch (sqlite3_column_type(statement, k)) {
    case SQLITE_INTEGER: return "i:" + std::to_string(sqlite3_column_int64(statement, k));
    case SQLITE_FLOAT: return RealText(sqlite3_column_double(statement, k));
    case SQLITE_TEXT:
      // The length is passed on, so a text with a zero byte in it is not cut there. Both calls
      // work in UTF-8 whatever the file's encoding is, which lets one comparison serve all
      // encodings.
      return "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, k)),
                                static_cast<size_t>(sqlite3_column_bytes(statement, k)));
    case SQLITE_BLOB:
      // For an empty blob SQLite returns a null pointer and length 0, which a string_view accepts.
      return "b:" + Hex(std::string_view(static_cast<const char*>(sqlite3_column_blob(statement, k)),
                                         static_cast<size_t>(sqlite3_column_bytes(statement, k))));
    default: return "NULL";
  }
}

// Must write a value exactly as the overload above does, or equal rows would be reported as
// different. MISSING, UNREAD, EMPTY and "?" are texts that overload cannot produce, so a live row
// with one of them fails the comparison.
std::string Canonical(const RecoveredRow& row, size_t k, const ColumnList& columns) {
  if (k >= row.values.size()) return "MISSING";
  const ITEM& value = row.values[k];
  // Comes before the stored value is looked at: the record of a table with an INTEGER PRIMARY KEY
  // holds NULL in that column, and the number is the rowid.
  if (row.rowid && row.ShowsRowid(k, columns)) return "i:" + std::to_string(*row.rowid);
  if (value.unread) return "UNREAD";
  switch (value.valueClass) {
    case ValueClass::Integer: return "i:" + std::to_string(value.integer);
    case ValueClass::Real: return RealText(value.real);
    case ValueClass::Text: return "t:" + value.bytes;
    case ValueClass::Blob: return "b:" + Hex(value.bytes);
    case ValueClass::Empty: return "EMPTY";
    case ValueClass::Null: return "NULL";
  }
  return "?";
}

// The rows of `sql` on the database at `path`, sorted (the order of a scan is not the point).
Rows SqliteRows(const std::string& path, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  // Opened read-only, so that the reference reading cannot change the file under test.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      Row row;
      for (int k = 0; k < sqlite3_column_count(statement); ++k) row.push_back(Canonical(statement, k));
      rows.push_back(std::move(row));
    }
  } else {
    // A query that fails is a test failure in itself; otherwise its empty result could match a
    // program that read nothing.
    ADD_FAILURE() << path << ": " << sqlite3_errmsg(db) << " in " << sql;
  }
  // The statement has to go first, since sqlite3_close refuses a connection that still has one.
  // After a failed prepare it is null, which finalize accepts.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The tables SQLite lists in a file, with the virtual ones it can read, by name.
std::vector<std::string> TableNames(const std::string& path) {
  // SQLite's own tables, such as sqlite_sequence, and the shadow tables of virtual tables are
  // listed with the type 'table' as well, so they are compared like the others.
  std::vector<std::string> names;
  for (const auto& row : test::Query(path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
    names.push_back(row[0]);
  return names;
}

// Live rows are turned into text and sorted, ready to be compared with SqliteRows. Carved rows
// stay as they were read, because their page, offset and confidence are needed later.
struct Shown {
  Rows live;
  std::vector<RecoveredRow> carved;
  size_t columns = 0;
};

// What the program reads of a table: its live rows (as `show` reads them), and its carved rows.
Shown ProgramRows(QuillonSQLiteParser& parser, const std::string& table) {
  test::RecordingRows sink;
  QuillonSQLiteParser::RowReading reading;
  // The comparison needs the blobs' contents, so their bytes have to be asked for.
  reading.blobBytes = true;
  Shown shown;
  if (!parser.ReadTableInto(W(table), sink, reading)) {
    ADD_FAILURE() << "no table " << table;
    return shown;
  }
  shown.columns = parser.columns().size();
  for (const RecoveredRow& row : sink.rows) {
    if (row.IsCarved()) {
      // Freed records are no part of what SQLite reads, so they must not be counted among the live
      // rows.
      shown.carved.push_back(row);
      continue;
    }
    Row values;
    // The loop runs over the declared columns, not over the values, so a row of two values in a
    // table of three columns ends in MISSING instead of simply being shorter.
    for (size_t k = 0; k < parser.columns().size(); ++k) values.push_back(Canonical(row, k, parser.columns()));
    // Values beyond the last column would otherwise go unseen; the added word makes the row
    // unequal.
    if (row.values.size() > parser.columns().size()) values.push_back("EXTRA");
    shown.live.push_back(std::move(values));
  }
  std::sort(shown.live.begin(), shown.live.end());
  return shown;
}

// Records of a CSV file (quoted fields may hold line breaks), less its header.
size_t CsvRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // No table has this many rows, so a file that was not written fails the count. A 0 would pass
  // for an empty table.
  if (!in) return static_cast<size_t>(-1);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t records = 0;
  bool quoted = false, content = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A doubled quote inside a field flips the state twice and leaves it as it was, so the field
    // "a""b" ends at its last quote.
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '\n') {
      // A line break counts as the end of a record when it is outside quotes and something stood
      // before it, so blank lines add nothing. A break inside quotes takes the other branch and is
      // content.
      records += content;
      content = false;
    } else if (c != '\r') {
      content = true;
    }
  }
  // Counts a last record that has no line break after it.
  records += content;
  // The header is one of the records; a file with nothing in it gives 0 and not a wrapped -1.
  return records > 0 ? records - 1 : 0;
}

// Tables whose rows the program does not read yet, by the module of the virtual table that
// owns them; they are reported, never passed in silence.
bool KnownGap(const std::string& path, const std::string& table) {
  // The name is put between single quotes as it is, so table names with an apostrophe are not
  // supported here. The shadow tables of an R-tree have ordinary CREATE TABLE statements and are
  // therefore still compared in full.
  const auto sql = test::Query(path, "SELECT sql FROM sqlite_master WHERE name = '" + table + "'");
  return !sql.empty() && Contains(ToLowerAscii(W(sql[0][0])), u"using rtree");
}

// The first row that differs, for a failure message that fits a screen.
std::string FirstDifference(const Rows& shown, const Rows& expected) {
  const auto text = [](const Row& row) {
    std::string out;
    // Values are cut after 60 bytes to keep the message short; blobs and long texts can run to
    // thousands.
    for (const auto& value : row) out += (out.empty() ? "" : " | ") + value.substr(0, 60);
    return out;
  };
  // Runs to the longer of the two lists, so a surplus row on either side is reported against
  // "(none)".
  for (size_t k = 0; k < std::max(shown.size(), expected.size()); ++k) {
    const std::string a = k < shown.size() ? text(shown[k]) : "(none)";
    const std::string b = k < expected.size() ? text(expected[k]) : "(none)";
    if (a != b) return "row " + std::to_string(k) + ": program [" + a + "], sqlite3 [" + b + "]";
  }
  // Also reached when two rows differ just beyond the 60 bytes kept, so an empty result does not
  // prove equality. The callers compare the rows themselves.
  return {};
}

// What SQLite reads of a table, with its VIRTUAL generated columns as the program gives them:
// NULL (they are in no record; an SQLite export computes them again).
Rows ExpectedRows(const std::string& path, const std::string& table) {
  // In table_xinfo, hidden is 1 for a virtual table's hidden column, 2 for a VIRTUAL generated
  // column and 3 for a STORED one. For the table g of the corpus the query becomes SELECT "a",
  // "b", NULL, "s", "e": v is replaced, while s is in the record and is read.
  std::string columns;
  for (const auto& column : test::Query(path, "SELECT name, hidden FROM pragma_table_xinfo('" + table + "')"))
    if (column[1] != "1")  // a virtual table's hidden column is no column of its rows
      columns += std::string(columns.empty() ? "" : ", ") + (column[1] == "2" ? "NULL" : Quoted(column[0]));
  return SqliteRows(path, "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + Quoted(table));
}

// Compares every table of the file at `path` with what SQLite reads: the program's rows, and its
// SQLite, CSV and PDF exports. `label` names the file in every failure.
void CompareFile(const std::string& path, const std::string& label, bool exports, std::vector<std::string>* gaps = nullptr) {
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(W(path))) << label;
  std::vector<std::string> tables;
  for (const auto& name : TableNames(path)) {
    // SQLite's own tables are read as any other; a virtual table's shadow tables too.
    const auto listed = std::find(parser.Current().tableNames.begin(), parser.Current().tableNames.end(), W(name));
    EXPECT_NE(listed, parser.Current().tableNames.end()) << label << ": table " << name << " not listed";
    // Without the table there are no rows to compare, and leaving it out of the list spares the
    // export checks a failure with the same cause.
    if (listed == parser.Current().tableNames.end()) continue;
    tables.push_back(name);
    const Rows expected = ExpectedRows(path, name);
    const Shown shown = ProgramRows(parser, name);
    if (KnownGap(path, name)) {
      // A gap is reported when the rows really differ, so a virtual table that is read correctly
      // stays silent.
      if (shown.live != expected) {
        if (gaps) gaps->push_back(label + ": " + name);
        std::cout << "[ KNOWN GAP ] " << label << ": virtual table " << name << " (" << expected.size()
                  << " rows) is not read as SQLite reads it\n";
      }
      continue;
    }
    EXPECT_EQ(shown.live.size(), expected.size()) << label << ": rows of " << name;
    EXPECT_TRUE(shown.live == expected) << label << ": table " << name << ": " << FirstDifference(shown.live, expected);
  }
  if (!exports) return;

  // Folioport is loaded from beside the command line, as the program loads it from beside itself.
  parser.pdfCalls.load = [](const std::string& library) -> void* {
    // RTLD_NOW resolves the library's symbols at once, so a broken library fails on loading and
    // not in the middle of an export.
    return ::dlopen((LITHOREX_PROGRAM_DIR "/" + SharedLibraryFileName(library)).c_str(), RTLD_NOW | RTLD_LOCAL);
  };
  TempDir out;
  // One selection with the tables the parser listed; the index names are added on the next line,
  // since SQLite's copy should have them too.
  std::vector<ExportSelection> selection{{W(path), parser.Current().tableNames, {}, {}, {}}};
  for (const auto& row : parser.catalog().indexes) selection[0].indexes.push_back(row.name);
  for (const int type : {kExportSQLite, kExportCSV, kExportPDF}) {
    ExportOptions options;
    options.type = type;
    options.activeRecords = true;
    // With deleted records left out, each exported count can be compared directly with the number
    // of rows SQLite reads.
    options.deletedRecords = false;
    options.mediaFiles = false;
    options.report = false;
    options.pdfPauseMilliseconds = 0;
    // Each type writes to a folder of its own, so the database, CSV and PDF files of one input do
    // not mix.
    const std::string folder = out.File(std::to_string(type));
    fs::create_directories(folder);
    const ExportJobResult result = RunExportJob(parser, options, W(folder), selection);
    // The checks after this one read the result's first database, so they have to be skipped if
    // the job failed.
    ASSERT_FALSE(result.failed) << label << ": export " << type << ": " << Utf8(result.error);
    ASSERT_EQ(result.databases.size(), 1u) << label;
    const ExportedDatabase& done = result.databases[0];
    for (const auto& name : tables) {
      if (KnownGap(path, name)) continue;
      const Rows expected = SqliteRows(path, "SELECT * FROM " + Quoted(name));
      const auto exported = std::find_if(done.tables.begin(), done.tables.end(),
                                         [&](const ExportedTable& t) { return t.name == W(name); });
      ASSERT_NE(exported, done.tables.end()) << label << ": " << name;
      // This count is the one check made on the rows of the PDF export; the other two formats are
      // also looked at in their files.
      EXPECT_EQ(exported->liveRows, static_cast<int64_t>(expected.size())) << label << ": export " << type << " of " << name;
      if (type == kExportSQLite) {
        const std::string db = Utf8(done.folder) + "/" + fs::path(path).filename().string();
        const bool internal = IsInternalTableName(W(name));
        // SQLite lets nobody create a table whose name begins with sqlite_, so an internal table
        // is looked for under a prefixed name. Both queries below use SELECT *, not ExpectedRows,
        // because the new database computes the VIRTUAL columns again and must reach the same
        // values.
        const std::string target = internal ? "recovered_" + name : name;
        // A virtual table is exported as a table of its columns.
        const Rows output = SqliteRows(db, "SELECT * FROM " + Quoted(target)), source = SqliteRows(path, "SELECT * FROM " + Quoted(name));
        EXPECT_TRUE(output == source) << label << ": SQLite export of " << name << ": " << FirstDifference(output, source);
      } else if (type == kExportCSV) {
        const std::string csv = Utf8(done.folder) + "/" + name + ".csv";  // the names here need no escaping
        // Records are counted but their fields are not compared.
        EXPECT_EQ(CsvRecords(csv), expected.size()) << label << ": CSV export of " << name;
      }
    }
  }
}

// ---- The corpus: one valid file of each kind ----

struct Kind {
  // For the fts kinds and rtree this is also the name of the module that ModuleAvailable tries.
  const char* name;
  const char* sql;
};

const char kRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) ";

// Each kind makes the stored records differ from what a plain reading of the schema suggests. In
// "alter add column" the row (1, 2) keeps its two stored values, yet SQLite reads 7 for c, 5.0 for
// e because the column is REAL, 12 for f and the text '3' for i. The random blobs may differ from
// run to run, since both sides read the same file.
const Kind kKinds[] = {
    {"strict", "CREATE TABLE s(a INT, b TEXT, c REAL, d BLOB, e ANY) STRICT;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
               "INSERT INTO s SELECT i, 'b' || i, i / 3.0, randomblob(i % 7), CASE i % 3 WHEN 0 THEN i WHEN 1 THEN 'x' ELSE NULL END FROM n;"},
    {"without rowid", "CREATE TABLE w(k TEXT, n INTEGER, v, PRIMARY KEY (n, k)) WITHOUT ROWID;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO w SELECT 'k' || i, i % 17, printf('%.*c', i, 'v') FROM n;"},
    {"generated", "CREATE TABLE g(a INTEGER, b TEXT, v INTEGER GENERATED ALWAYS AS (a * 2) VIRTUAL,"
                  " s TEXT GENERATED ALWAYS AS (b || '!') STORED, e);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                  "INSERT INTO g(a, b, e) SELECT i, 'b' || i, i * 1.5 FROM n;"
                  "CREATE TABLE gw(k INTEGER PRIMARY KEY, x, y AS (x + 1), z AS (x || k) STORED) WITHOUT ROWID;"
                  "INSERT INTO gw(k, x) VALUES (3, 1), (1, 2), (2, 'q');"},
    {"autoincrement", "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
                      "INSERT INTO a(v) VALUES ('one'), ('two'), ('three'); DELETE FROM a WHERE id = 3;"
                      "CREATE TABLE b(id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO b(v) VALUES (1);"},
    {"analyze", "CREATE TABLE t(a, b, c); CREATE INDEX ta ON t(a); CREATE INDEX tbc ON t(b, c);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                "INSERT INTO t SELECT i % 10, i % 3, 'c' || i FROM n; ANALYZE; DELETE FROM t WHERE a = 1; ANALYZE;"},
    {"stat4", "CREATE TABLE t(a, b); CREATE INDEX ta ON t(a); INSERT INTO t VALUES (1, 2), (3, 4); ANALYZE;"
              "PRAGMA writable_schema = ON;"
              "CREATE TABLE sqlite_stat4(tbl, idx, neq, nlt, ndlt, sample);"
              "INSERT INTO sqlite_stat4 VALUES ('t', 'ta', '1 1', '0 0', '0 0', x'0301');"
              "PRAGMA writable_schema = OFF;"},
    {"partial and expression indexes",
     "CREATE TABLE p(a, b TEXT); CREATE INDEX pa ON p(a) WHERE a > 10; CREATE INDEX pl ON p(lower(b), a + 1);"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
     "INSERT INTO p SELECT i, 'B' || i FROM n;"},
    {"alter add column", "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 2), (3, 4);"
                         "ALTER TABLE t ADD COLUMN c DEFAULT 7; ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'it''s';"
                         "ALTER TABLE t ADD COLUMN e REAL DEFAULT 5; ALTER TABLE t ADD COLUMN f INTEGER DEFAULT '12';"
                         "ALTER TABLE t ADD COLUMN g BLOB DEFAULT x'00ff'; ALTER TABLE t ADD COLUMN h DEFAULT -2.5;"
                         "ALTER TABLE t ADD COLUMN i TEXT DEFAULT 3; ALTER TABLE t ADD COLUMN j DEFAULT NULL;"
                         "ALTER TABLE t ADD COLUMN k DEFAULT TRUE; ALTER TABLE t ADD COLUMN l;"
                         "INSERT INTO t VALUES (5, 6, 8, 'x', 1.5, 2, x'01', 0, 'i', 'j', 0, 'l');"
                         "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO w VALUES ('a', 1);"
                         "ALTER TABLE w ADD COLUMN x DEFAULT 3; INSERT INTO w VALUES ('b', 2, 4);"},
    {"alter drop column", "CREATE TABLE t(a, b, c); INSERT INTO t VALUES (1, 2, 3), (4, 5, 6);"
                          "ALTER TABLE t DROP COLUMN b; INSERT INTO t VALUES (7, 8);"},
    {"rename", "CREATE TABLE old(a, b); INSERT INTO old VALUES (1, 'x'); ALTER TABLE old RENAME TO new;"
               "ALTER TABLE new RENAME COLUMN b TO c; INSERT INTO new VALUES (2, 'y');"},
    {"fts3", "CREATE VIRTUAL TABLE f3 USING fts3(title, body);"
             "INSERT INTO f3 VALUES ('one', 'the first'), ('two', 'the second');"},
    {"fts4", "CREATE VIRTUAL TABLE f4 USING fts4(title, body);"
             "INSERT INTO f4 VALUES ('one', 'the first'), ('two', 'the second');"},
    {"fts5", "CREATE VIRTUAL TABLE f5 USING fts5(title, body);"
             "INSERT INTO f5 VALUES ('one', 'the first'), ('two', 'the second');"},
    {"rtree", "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1, y0, y1);"
              "INSERT INTO r VALUES (1, 0, 1, 0, 1), (2, 2.5, 3.5, -1, 1);"},
    {"auto_vacuum full", "PRAGMA auto_vacuum = FULL; CREATE TABLE t(a, b);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                         "INSERT INTO t SELECT i, randomblob(200) FROM n; DELETE FROM t WHERE a % 3 = 0;"},
    {"auto_vacuum incremental", "PRAGMA auto_vacuum = INCREMENTAL; CREATE TABLE t(a, b);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                "INSERT INTO t SELECT i, randomblob(200) FROM n; DELETE FROM t WHERE a % 3 = 0;"
                                "PRAGMA incremental_vacuum(3);"},
    {"application_id and user_version", "PRAGMA application_id = 1234567; PRAGMA user_version = 42;"
                                        "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2);"},
};

// A file of many kinds of values, for each encoding and page size.
const char kValues[] =
    "CREATE TABLE v(id INTEGER PRIMARY KEY, i INTEGER, r REAL, t TEXT, b BLOB, n NUMERIC, x);"
    "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 60) "
    "INSERT INTO v SELECT k, (k - 75) * 4611686018427387 + k % 2, k / 7.0, printf('%.*c', k * 71, char(0x41 + k % 26)) || "
    "'\u00e9\u4e2d', randomblob(k * 53), CASE k % 4 WHEN 0 THEN '12' WHEN 1 THEN '1.5' WHEN 2 THEN 'text' ELSE NULL END,"
    " CASE k % 5 WHEN 0 THEN k WHEN 1 THEN k / 2.0 WHEN 2 THEN 'x' || k WHEN 3 THEN zeroblob(k) ELSE NULL END FROM n;"
    "DELETE FROM v WHERE id % 9 = 0; UPDATE v SET t = 'short' WHERE id % 11 = 0;";

bool ModuleAvailable(const char* module) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // An R-tree needs an id and pairs of bounds, so one argument is too few for it; the full-text
  // modules accept a single column.
  const std::string sql = std::string("CREATE VIRTUAL TABLE x USING ") + module + (std::string(module) == "rtree" ? "(a, b, c)" : "(a)");
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

TEST(CorpusTest, EveryKindOfValidFileComesOutAsSqliteReadsIt) {
  std::vector<std::string> gaps;
  for (const Kind& kind : kKinds) {
    const std::string name = kind.name;
    if (name.rfind("fts", 0) == 0 || name == "rtree")
      if (!ModuleAvailable(name.c_str())) {
        std::cout << "[ SKIPPED ] " << name << ": the SQLite library has no such module\n";
        // A module is a build option of the SQLite library, so its absence skips the kind and is
        // not a failure.
        continue;
      }
    TempDir dir;
    const std::string path = dir.File("kind.db");
    // Small pages spread even these short tables over several pages, so interior pages and
    // overflow chains occur as well.
    test::BuildDatabase(path, 1024, kind.sql);
    CompareFile(path, name, true, &gaps);
  }
  // R-tree tables are the only tables known not to be read as SQLite reads them.
  for (const auto& gap : gaps) EXPECT_NE(gap.find("rtree"), std::string::npos) << gap;
}

TEST(CorpusTest, EveryEncodingAndPageSize) {
  for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"})
    for (const int pageSize : {512, 4096, 65536}) {
      TempDir dir;
      const std::string path = dir.File("values.db");
      // The text of row 60 has 4260 letters. At 512 bytes a page it runs through a chain of
      // overflow pages, while at 65536 the row fits on its leaf, even in UTF-16 where the letters
      // take two bytes each.
      test::BuildDatabase(path, pageSize, kValues, encoding);
      // Nine files are read, and the three with 4096-byte pages are also exported, which keeps the
      // test short.
      CompareFile(path, std::string(encoding) + " " + std::to_string(pageSize), pageSize == 4096);
    }
}

// ---- Random valid files ----

// A seeded generator of valid databases: random schemas and values of every storage class and
// size, deletes, updates, ALTER TABLE, VACUUM and index changes. Every value it ever stored is
// kept, so a carved value can be told from a fabricated one.
class RandomDatabase {
 public:
  // The seed decides which statements are run, so a failing seed can be run again. The bytes of
  // randomblob come from SQLite and are new each time.
  explicit RandomDatabase(uint32_t seed) : random_(seed) {}

  void Build(const std::string& path) {
    // An old file has to go: the page size and the encoding can be chosen for a new database but
    // not simply changed in one that has tables.
    std::remove(path.c_str());
    ASSERT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    static const int kPageSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    static const char* const kEncodings[] = {"UTF-8", "UTF-16le", "UTF-16be"};
    // These settings must come before the first table. With secure_delete off, deleted content
    // stays in the file, which gives the carver something to find. auto_vacuum is 0 three times in
    // four, otherwise 1 (full) or 2 (incremental).
    Run("PRAGMA page_size = " + std::to_string(kPageSizes[Pick(8)]) + "; PRAGMA encoding = '" +
        kEncodings[Pick(3)] + "'; PRAGMA secure_delete = OFF; PRAGMA auto_vacuum = " +
        std::to_string(Pick(4) == 0 ? 1 + Pick(2) : 0) + ";");
    const int tables = 1 + Pick(4);
    for (int t = 0; t < tables; ++t) CreateTable("t" + std::to_string(t));
    const int steps = 10 + Pick(30);
    for (int s = 0; s < steps; ++s) Step();
    // Takes in what was inserted since the last call; it needs the connection, so it has to come
    // before the close.
    Remember();
    sqlite3_close(db_);
    db_ = nullptr;
  }

  // Every value the file ever held, as Canonical writes it.
  const std::set<std::string>& EverStored() const { return stored_; }

 private:
  // Gives 0 to n - 1, so n must be at least 1. All choices draw on one sequence: an added or
  // removed call changes what each seed builds from there on.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  void Run(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    // A random statement may be refused (a constraint, a column that cannot be dropped): the
    // file stays valid either way.
    if (rc != SQLITE_OK && error) last_error_ = error;
    // sqlite3_exec allocates the message and leaves freeing it to the caller; null, after a
    // success, is accepted.
    sqlite3_free(error);
  }

  // Returns SQL text, not a value: Insert and Step paste it into a statement. Its cases cover all
  // five storage classes, though a column's affinity may still change the class when the value is
  // stored.
  std::string Value() {
    switch (Pick(9)) {
      case 0: return "NULL";
      case 1: return std::to_string(Pick(3));  // 0, 1 and 2 have serial types of their own
      case 2: {
        const int64_t v = static_cast<int64_t>(random_()) << Pick(40);
        return std::to_string(Pick(2) ? v : -v);
      }
      // A multiple of 1/64 needs at most six decimals (1/64 is 0.015625), and to_string writes
      // six, so the literal is exact. The range is -15625 to just under 15625.
      case 3: return std::to_string(static_cast<double>(static_cast<int>(random_() % 2000000) - 1000000) / 64.0);
      case 4: return "'" + std::string(static_cast<size_t>(Pick(40)), static_cast<char>('a' + Pick(26))) + "'";
      // With up to 5999 letters this overflows on the smaller page sizes and fits on the larger
      // ones.
      case 5: return "printf('%.*c', " + std::to_string(Pick(6000)) + ", 'L') || '" + std::to_string(Pick(1000)) + "'";
      case 6: return "randomblob(" + std::to_string(Pick(3000)) + ")";
      case 7: return "'\u00e9t\u00e9 \u4e2d\u6587 " + std::to_string(Pick(100)) + "'";
      // A blob literal needs an even number of hex digits, hence the factor 2: 0 to 14 digits make
      // 0 to 7 bytes.
      default: return "x'" + std::string(static_cast<size_t>(2 * Pick(8)), 'a') + "'";
    }
  }

  void CreateTable(const std::string& name) {
    static const char* const kTypes[] = {"INTEGER", "TEXT", "REAL", "BLOB", "NUMERIC", "", "VARCHAR(10)", "DOUBLE"};
    static const char* const kStrictTypes[] = {"INT", "INTEGER", "TEXT", "REAL", "BLOB", "ANY"};
    const bool strict = Pick(5) == 0;
    const bool withoutRowid = Pick(5) == 0;
    // A WITHOUT ROWID table gets its own key k instead, because a table can have just one primary
    // key.
    const bool integerKey = !withoutRowid && Pick(2) == 0;
    const int columns = 1 + Pick(6);
    std::string sql = "CREATE TABLE " + name + "(";
    if (integerKey) sql += "id INTEGER PRIMARY KEY" + std::string(Pick(2) ? " AUTOINCREMENT" : "") + ", ";
    if (withoutRowid) sql += "k INTEGER PRIMARY KEY, ";
    for (int c = 0; c < columns; ++c) {
      // The columns of a STRICT table are declared ANY, since a narrower type would refuse many of
      // the values that Value makes.
      sql += "c" + std::to_string(c) + " " + (strict ? kStrictTypes[5] : kTypes[Pick(8)]);
      // The expression reads c0, so c0 itself is left ungenerated. The table then starts with at
      // least one column that can be written.
      if (c > 0 && Pick(6) == 0) sql += std::string(" GENERATED ALWAYS AS (typeof(c0) || coalesce(length(c0), 0)) ") + (Pick(2) ? "VIRTUAL" : "STORED");
      sql += ", ";
    }
    // Removes the comma and space after the last column; there is at least one column, so they are
    // there.
    sql.resize(sql.size() - 2);
    sql += ")";
    if (withoutRowid) sql += " WITHOUT ROWID";
    // Table options are separated by a comma, so STRICT needs one when WITHOUT ROWID stands before
    // it.
    if (strict) sql += withoutRowid ? ", STRICT" : " STRICT";
    Run(sql);
    tables_.push_back({name, withoutRowid, 0});
    const int rows = Pick(60);
    for (int r = 0; r < rows; ++r) Insert(tables_.back());
  }

  struct Table {
    std::string name;
    bool withoutRowid;
    // The last k handed out. Counting up gives the keys 1, 2, 3 and so on, so an insert is not
    // refused as a duplicate.
    int64_t keys;
  };

  // The columns a row can be given a value for: not generated.
  std::vector<std::string> Writable(const Table& table) {
    // The columns are asked of SQLite each time, because ALTER TABLE steps add and drop them and
    // Table does not keep a list.
    std::vector<std::string> names;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT name, hidden FROM pragma_table_xinfo('" + table.name + "')";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
      while (sqlite3_step(statement) == SQLITE_ROW)
        if (sqlite3_column_int(statement, 1) == 0) {
          const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
          // The keys are left out: Insert supplies k itself, and SQLite assigns id.
          if (column != "k" && column != "id") names.push_back(column);
        }
    sqlite3_finalize(statement);
    return names;
  }

  void Insert(Table& table) {
    const std::vector<std::string> columns = Writable(table);
    // A table with a rowid starts from empty lists. For a WITHOUT ROWID table whose last key was
    // 4, the statement begins (k, c0) VALUES (5, and goes on with a random value for each column.
    std::string names = table.withoutRowid ? "k" : "", values = table.withoutRowid ? std::to_string(++table.keys) : "";
    for (const auto& column : columns) {
      names += (names.empty() ? "" : ", ") + column;
      values += (values.empty() ? "" : ", ") + Value();
    }
    // SQL has no empty column list, so a table left with no writable column takes this form.
    if (names.empty()) Run("INSERT INTO " + table.name + " DEFAULT VALUES");
    else Run("INSERT INTO " + table.name + "(" + names + ") VALUES (" + values + ")");
  }

  void Step() {
    if (tables_.empty()) return;
    Table& table = tables_[static_cast<size_t>(Pick(static_cast<int>(tables_.size())))];
    const std::vector<std::string> columns = Writable(table);
    // Of twelve equal chances inserts have three and deletes two, so files tend to grow while
    // freed space still appears. The last number, 11, falls to the default.
    switch (Pick(12)) {
      case 0: case 1: case 2:
        for (int r = Pick(40); r > 0; --r) Insert(table);
        break;
      case 3: case 4:
        // Has to come before the rows go: a carved value of a deleted row would otherwise count as
        // never stored. Inserts need no such call, as the next Remember still finds their rows.
        Remember();
        // A WITHOUT ROWID table has no rowid column and refuses this statement, so the next one
        // deletes by its key k instead.
        Run("DELETE FROM " + table.name + " WHERE rowid % " + std::to_string(2 + Pick(5)) + " = 0");
        if (table.withoutRowid) Run("DELETE FROM " + table.name + " WHERE k % " + std::to_string(2 + Pick(5)) + " = 0");
        break;
      case 5:
        Remember();
        if (!columns.empty())
          Run("UPDATE " + table.name + " SET " + columns[static_cast<size_t>(Pick(static_cast<int>(columns.size())))] +
              " = " + Value() + " WHERE " + (table.withoutRowid ? "k" : "rowid") + " % 3 = 1");
        break;
      case 6:
        Run("ALTER TABLE " + table.name + " ADD COLUMN a" + std::to_string(serial_++) + " " +
            (Pick(2) ? "DEFAULT " + std::to_string(Pick(100)) : std::string(Pick(2) ? "TEXT DEFAULT 'd'" : "")));
        break;
      case 7:
        Remember();
        // At least one writable column has to remain. SQLite may still refuse, for instance when
        // an index uses the column.
        if (columns.size() > 1) Run("ALTER TABLE " + table.name + " DROP COLUMN " + columns.back());
        break;
      case 8: {
        const std::string renamed = "r" + std::to_string(serial_++);
        Run("ALTER TABLE " + table.name + " RENAME TO " + renamed);
        if (last_error_.empty()) table.name = renamed;
        last_error_.clear();
        break;
      }
      case 9:
        Remember();
        // VACUUM rebuilds the file from its live rows, so content freed earlier is gone and the
        // carver should find less.
        Run("VACUUM");
        break;
      case 10:
        if (!columns.empty())
          Run("CREATE INDEX IF NOT EXISTS i" + std::to_string(serial_++) + " ON " + table.name + "(" +
              columns[static_cast<size_t>(Pick(static_cast<int>(columns.size())))] + ")");
        break;
      default:
        // Pick needs at least 1, so max covers the time before the first number is used. The
        // number may belong to a renamed table or an added column, in which case there is no such
        // index and nothing happens.
        Run("DROP INDEX IF EXISTS i" + std::to_string(Pick(std::max(serial_, 1))));
        break;
    }
  }

  // Keeps every value every table holds now.
  void Remember() {
    for (const auto& table : tables_) {
      sqlite3_stmt* statement = nullptr;
      const std::string sql = "SELECT * FROM " + table.name;
      // A failed prepare leaves no statement behind, so skipping the finalize loses nothing.
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) continue;
      while (sqlite3_step(statement) == SQLITE_ROW)
        for (int k = 0; k < sqlite3_column_count(statement); ++k) stored_.insert(Canonical(statement, k));
      sqlite3_finalize(statement);
    }
  }

  std::mt19937 random_;
  sqlite3* db_ = nullptr;
  std::vector<Table> tables_;
  std::set<std::string> stored_;
  std::string last_error_;
  // Shared by added columns, renamed tables and indexes, so that no two of them get the same
  // number.
  int serial_ = 0;
};

// LITHOREX_DIFFERENTIAL_SEEDS runs more seeds (the fuzz step sets it); CI runs a few.
uint32_t SeedCount() {
  const char* text = std::getenv("LITHOREX_DIFFERENTIAL_SEEDS");
  // An unset variable, a text without a number, 0 and a negative number all lead to the default of
  // 3 seeds.
  const long n = text ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<uint32_t>(n) : 3;
}

// LITHOREX_DIFFERENTIAL_SEED=N runs seed N alone and leaves its file in the working folder
// (differential-N.db), so that a printed seed can be examined with any tool.
std::optional<uint32_t> OneSeed() {
  const char* text = std::getenv("LITHOREX_DIFFERENTIAL_SEED");
  const long n = text ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? std::optional<uint32_t>(static_cast<uint32_t>(n)) : std::nullopt;
}

TEST(DifferentialTest, RandomValidFilesComeOutAsSqliteReadsThem) {
  size_t carvedValues = 0, fabricated = 0;
  const std::optional<uint32_t> one = OneSeed();
  for (uint32_t seed = one.value_or(1); seed <= one.value_or(SeedCount()); ++seed) {
    TempDir dir;
    const std::string path = one ? "differential-" + std::to_string(seed) + ".db" : dir.File("random.db");
    RandomDatabase random(seed);
    random.Build(path);
    const std::string label = "seed " + std::to_string(seed);
    QuillonSQLiteParser parser;
    ASSERT_TRUE(parser.LoadDatabase(W(path))) << label;
    for (const auto& name : TableNames(path)) {
      const auto& listed = parser.Current().tableNames;
      if (std::find(listed.begin(), listed.end(), W(name)) == listed.end()) {
        ADD_FAILURE() << label << ": table " << name << " not listed";
        continue;
      }
      const Shown shown = ProgramRows(parser, name);
      const Rows expected = ExpectedRows(path, name);
      EXPECT_EQ(shown.live.size(), expected.size()) << label << ": rows of " << name;
      EXPECT_TRUE(shown.live == expected) << label << ": table " << name << ": " << FirstDifference(shown.live, expected);
      // A carved value the file never held is made up.
      for (const RecoveredRow& row : shown.carved) {
        if (row.confidence != Confidence::kHigh) continue;
        for (size_t k = 0; k < row.values.size(); ++k) {
          const std::string value = Canonical(row, k, parser.columns());
          if (value == "NULL" || value == "EMPTY" || value == "UNREAD" || value.rfind("b:", 0) == 0) continue;
          ++carvedValues;
          // A few remain (mostly a whole stale cell whose last bytes a later write changed):
          // each is printed with its seed, and their share is held below one percent at the end.
          // A whole real and the integer it equals are one number: a REAL column stores such a
          // real as an integer, and a freed record fits the columns of more than one table.
          const auto stored = [&](const std::string& v) { return random.EverStored().count(v) > 0; };
          const bool number = value.rfind("i:", 0) == 0 || value.rfind("r:", 0) == 0;
          if (!stored(value) && !(number && stored((value[0] == 'i' ? "r:" : "i:") + value.substr(2)))) {
            ++fabricated;
            std::cout << "[ KNOWN GAP ] " << label << ": table " << name << ": carved value " << value.substr(0, 80)
                      << " was never stored (" << Utf16ToUtf8(OriginName(row.origin)) << ", page " << row.page
                      << ", offset " << row.offset << ", column " << k << " of " << row.values.size() << ")\n";
          }
        }
      }
    }
  }
  std::cout << "[ CARVED ] " << carvedValues << " carved values checked, " << fabricated << " never stored\n";
  // High confidence means read as stored: at least 99% of such values were, give or take two in
  // a short run.
  EXPECT_LE(fabricated, std::max<size_t>(2, carvedValues / 100)) << "high-confidence carved values never stored";
}

}  // namespace
}  // namespace lithorex
