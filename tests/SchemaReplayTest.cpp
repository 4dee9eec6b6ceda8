// The schema as SQLite reads it, and the staging database made from it: schema rows filed by
// their type and their statement's first words, statements that would read or compute data
// never run, one transaction per file, and staging files of ended processes cleared.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures.h"
#include "catalog/SafeSql.h"
#include "catalog/Schema.h"
#include "export/ExportJob.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::RecordingMessages;
using test::RecordingPane;
using test::TempDir;
using test::Utf8;
using test::W;

using Names = std::vector<std::u16string>;
using Rows = std::vector<std::vector<std::u16string>>;

struct Loaded {
  RecordingMessages messages;
  QuillonSQLiteParser parser;
  explicit Loaded(const std::string& path) { EXPECT_TRUE(parser.LoadDatabase(W(path))); }
  RecordingPane Show(const std::string& name) {
    RecordingPane pane;
    parser.FillSQLiteDataInList(W(name), &pane, kObjectTable, false, nullptr, nullptr, nullptr);
    return pane;
  }
};

ITEM Text(const std::u16string& text) { return ITEM::Text(Utf8(text)); }
ITEM Null() { return ITEM::Null(); }

// The lists of a catalog a row went to, by name.
std::string ListsOf(const Catalog& catalog) {
  std::string out;
  const std::pair<const char*, const SchemaRecords*> lists[] = {{"table", &catalog.tables},
                                                                {"virtual", &catalog.virtualTables},
                                                                {"index", &catalog.indexes},
                                                                {"view", &catalog.views},
                                                                {"trigger", &catalog.triggers}};
  for (const auto& [name, rows] : lists)
    for (size_t k = 0; k < rows->size(); ++k) out += (out.empty() ? "" : " ") + std::string(name);
  return out;
}

TEST(SchemaFilingTest, RowsAreFiledByTheirTypeAndTheFirstWordsOfTheirStatement) {
  struct Case {
    const char16_t* type;
    ITEM sql;
    const char* lists;
  };
  const Case cases[] = {
      {u"table", Text(u"CREATE TABLE t(x)"), "table"},
      {u"table", Text(u"create table t(x)"), "table"},
      {u"table", Text(u"CREATE/**/TABLE t(x)"), "table"},
      {u"table", Text(u"-- made by hand\n\tCreate  Temp\r\nTable t(x)"), "table"},
      {u"table", Text(u"CREATE TABLE myindex(view, \"trigger\")"), "table"},
      {u"table", Text(u"create virtual table v using fts5(a)"), "virtual"},
      {u"table", Text(u"CREATE /* x */ VIRTUAL TABLE v USING rtree(id, a, b)"), "virtual"},
      {u"index", Text(u"create unique index i on t(x)"), "index"},
      {u"index", Text(u"CREATE INDEX i ON t(x)"), "index"},
      {u"index", Null(), ""},  // an automatic index
      {u"view", Text(u"create view v as select 'INDEX', 'CREATE TABLE'"), "view"},
      {u"trigger", Text(u"CREATE TEMPORARY TRIGGER tr AFTER INSERT ON t BEGIN SELECT 'VIEW'; END"), "trigger"},
      // The statement decides over a type field it contradicts; the type field decides when
      // the statement names nothing.
      {u"view", Text(u"CREATE TABLE t(x)"), "table"},
      {u"TABLE", Text(u"garbled"), "table"},
      {u"table", Null(), "table"},
      {u"view", Text(u"garbled"), "view"},
      {u"trigger", Null(), ""},
      {u"junk", Text(u"garbled VIEW INDEX TRIGGER"), ""},
      {u"table", Text(u"CREATE UNIQUE TABLE t(x)"), "table"},
  };
  for (const auto& c : cases) {
    Catalog catalog;
    ItemList items = {Text(c.type), Text(u"n"), Text(u"t"), ITEM::Integer(2), c.sql};
    FileSchemaRow(catalog, items);
    EXPECT_EQ(ListsOf(catalog), c.lists) << Utf8(c.type) << " / " << c.sql.bytes;
  }
}

TEST(SchemaFilingTest, StatementsAreKeptInUtf8AsTheyDecodeTrimmedAndWithBadBytesReplaced) {
  // White space SQLite never writes around a statement (ideographic space, no-break space) and
  // a byte that is no UTF-8, in files of either text encoding: the statement is what decoding
  // the stored text gives, trimmed.
  const std::string expected = "CREATE TABLE t(a /* \xC3\xA9 \xEF\xBF\xBD */, b)";
  for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
    TempDir dir;
    const std::string path = dir.File("t.db");
    test::BuildDatabase(path, 1024,
                        std::string("PRAGMA encoding = '") + encoding +
                            "'; CREATE TABLE t(a /* \xC3\xA9 \xFF */, b); INSERT INTO t VALUES(1, 2);"
                            "PRAGMA writable_schema = ON;"
                            "UPDATE sqlite_master SET sql = char(12288) || sql || char(160) || ' ' WHERE name = 't';");
    Loaded loaded(path);
    ASSERT_EQ(loaded.parser.catalog().tables.size(), 1u) << encoding;
    EXPECT_EQ(loaded.parser.catalog().tables[0].sql, expected) << encoding;
    EXPECT_EQ(loaded.Show("t").rows[0], (Rows{{u"1", u"2"}})) << encoding;
  }
}

TEST(SchemaFilingTest, TablesMadeFromAQueryAreKnownByTheWordAfterTheirName) {
  const std::pair<const char*, bool> cases[] = {
      {"CREATE TABLE t AS SELECT 1", true},
      {"create temp table if not exists main.\"a b\" /* c */ as with x as (select 1) select * from x", true},
      {"CREATE TABLE [as](as)", false},
      {"CREATE TABLE t(a AS (1))", false},
      {"CREATE VIEW v AS SELECT 1", false},
      {"CREATE TABLE", false},
  };
  for (const auto& [sql, fromQuery] : cases) EXPECT_EQ(IsTableFromQuery(sql), fromQuery) << sql;
}

TEST(SchemaFilingTest, TablesWrittenInAnyCaseOrWithCommentsAreListedAndRead) {
  TempDir dir;
  const std::string path = dir.File("case.db");
  // SQLite writes the first words of what it stores in capitals; a file written otherwise is
  // still read by it.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE lower(a, b); INSERT INTO lower VALUES(1, 'one');"
                      "CREATE TABLE commented(a); INSERT INTO commented VALUES('c');"
                      "CREATE TABLE plain(a); INSERT INTO plain VALUES(3);"
                      "CREATE VIEW v AS SELECT * FROM lower;"
                      "CREATE INDEX i ON lower(b);"
                      "CREATE TRIGGER tr AFTER INSERT ON plain BEGIN SELECT 1; END;"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = 'create table lower(a, b)' WHERE name = 'lower';"
                      "UPDATE sqlite_master SET sql = 'CREATE/**/TABLE commented(a)' WHERE name = 'commented';"
                      "UPDATE sqlite_master SET sql = lower(sql) WHERE type IN ('view', 'index', 'trigger');");
  ASSERT_EQ(test::Query(path, "SELECT count(*) FROM lower")[0][0], "1");  // SQLite reads it
  Loaded loaded(path);
  EXPECT_EQ(loaded.parser.Current().tableNames, (Names{u"lower", u"commented", u"plain"}));
  EXPECT_EQ(loaded.Show("lower").rows[0], (Rows{{u"1", u"one"}}));
  EXPECT_EQ(loaded.Show("commented").rows[0], (Rows{{u"c"}}));
  EXPECT_EQ(ListsOf(loaded.parser.catalog()), "table table table index view trigger");
}

// A file whose table t holds three rows and whose schema row says t is made by `statement`.
void BuildHostileSchema(const std::string& path, const std::string& statement) {
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(a, b, c); INSERT INTO t VALUES(1, 'one', 1.5);"
                      "INSERT INTO t VALUES(2, 'two', NULL); INSERT INTO t VALUES(3, 'three', x'07');"
                      "CREATE TABLE other(z); INSERT INTO other VALUES('foreign');"
                      "PRAGMA writable_schema = ON;"
                      "UPDATE sqlite_master SET sql = '" + statement + "' WHERE name = 't';");
}

// Each statement below would put rows of its own into t, fill the disk, or never end. None is
// run: that the test ends at all shows it, and each is checked to leave no row of its own.
struct QueryStatement {
  const char* name;
  const char* sql;
};
void PrintTo(const QueryStatement& c, std::ostream* os) { *os << c.sql; }

const QueryStatement kQueryStatements[] = {
    {"OwnRow", "CREATE TABLE t AS SELECT ''x'' AS a"},
    {"OtherTablesRows", "CREATE TABLE t AS SELECT * FROM other"},
    {"EndlessBlobs",
     "CREATE TABLE t AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT zeroblob(1000000) FROM n"},
    {"EndlessSearch",
     "CREATE TABLE t AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n WHERE i < 0"},
    {"CommentedLowerCase", "create /* hidden */ table t as select randomblob(100) from other"},
};

class QueryStatementTest : public ::testing::TestWithParam<QueryStatement> {};

TEST_P(QueryStatementTest, IsNotRunAndTheTableIsReadWithTheColumnsOfItsFirstRecord) {
  TempDir dir;
  const std::string path = dir.File("q.db");
  BuildHostileSchema(path, GetParam().sql);
  Loaded loaded(path);
  auto& p = loaded.parser;
  EXPECT_EQ(p.Current().tableNames, (Names{u"t", u"other"}));
  // The staging database holds the stand-in, empty.
  const std::string staging = Utf8(p.Current().stagingPath);
  EXPECT_EQ(test::Query(staging, "SELECT name FROM pragma_table_info('t')"),
            (std::vector<std::vector<std::string>>{{"c1"}, {"c2"}, {"c3"}}));
  EXPECT_EQ(test::Query(staging, "SELECT count(*) FROM t")[0][0], "0");
  const RecordingPane pane = loaded.Show("t");
  EXPECT_EQ(pane.headers[0], (Names{u"c1", u"c2", u"c3"}));
  EXPECT_EQ(pane.rows[0], (Rows{{u"1", u"one", u"1.500000"}, {u"2", u"two", u"NULL"}, {u"3", u"three", u"Blob"}}));
  ASSERT_EQ(loaded.messages.notices.size(), 1u);
  EXPECT_NE(loaded.messages.notices[0].find(u": t."), std::u16string::npos) << Utf8(loaded.messages.notices[0]);

  // The output database gets the same columns and the file's rows only.
  TempDir out;
  p.SetExportOptions({.type = kExportSQLite, .activeRecords = true});
  const auto result =
      RunExportJob(p, W(out.path()), {ExportSelection{p.currentPath(), p.Current().tableNames, {}, {}, {}}});
  ASSERT_EQ(result.databases.size(), 1u);
  EXPECT_EQ(test::Query(Utf8(result.databases[0].folder) + "/q.db", "SELECT c1, c2, quote(c3) FROM t ORDER BY c1"),
            (std::vector<std::vector<std::string>>{{"1", "one", "1.5"}, {"2", "two", "NULL"}, {"3", "three", "X'07'"}}));
}

INSTANTIATE_TEST_SUITE_P(Statements, QueryStatementTest, ::testing::ValuesIn(kQueryStatements),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandInTest, ARowidAliasTheDamagedStatementStillNamesGivesEveryRowItsRowid) {
  // One byte of the statement changed ("XABLE"): the table is read with the columns of its first
  // record, and its first column's stored NULLs are the rowid alias's only where the statement
  // still says so and every record stores NULL there.
  struct Case {
    const char* columns;
    const char* rows;
    Rows shown;
  };
  const Case cases[] = {
      {"id INTEGER PRIMARY KEY, name TEXT", "(7, 'seven'), (9, 'nine')", {{u"7", u"seven"}, {u"9", u"nine"}}},
      {"id  integer  primary key autoincrement, name TEXT", "(7, 'seven'), (9, 'nine')",
       {{u"7", u"seven"}, {u"9", u"nine"}}},
      {"id INTEGER PRIMARY KEY DESC, name TEXT", "(7, 'seven'), (9, 'nine')", {{u"7", u"seven"}, {u"9", u"nine"}}},
      {"note TEXT, name TEXT", "(NULL, 'seven'), (NULL, 'nine')", {{u"NULL", u"seven"}, {u"NULL", u"nine"}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("a.db");
    const std::string statement = std::string("CREATE TABLE t(") + c.columns + ")";
    test::BuildDatabase(path, 4096, statement + "; INSERT INTO t VALUES " + c.rows + ";");
    auto bytes = test::ReadFileBytes(path);
    const auto at = std::search(bytes.begin(), bytes.end(), statement.begin(), statement.end());
    ASSERT_NE(at, bytes.end());
    at[7] = 'X';
    test::WriteFileBytes(path, bytes);
    Loaded loaded(path);
    const RecordingPane pane = loaded.Show("t");
    EXPECT_EQ(pane.headers[0], (Names{u"c1", u"c2"})) << c.columns;
    EXPECT_EQ(pane.rows[0], c.shown) << c.columns;
  }
}

TEST(QueryStatementTest, TableStatementsThatOnlyNameTheirOwnColumnsStillRun) {
  TempDir dir;
  const std::string path = dir.File("ok.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(a TEXT UNIQUE CHECK(length(a) < 10), b DEFAULT (abs(-3)),"
                      " c AS (upper(a)), d REFERENCES t(a));"
                      "INSERT INTO t(a, d) VALUES('x', 'x');");
  Loaded loaded(path);
  EXPECT_TRUE(loaded.parser.Current().standInStatements.empty());
  EXPECT_TRUE(loaded.messages.notices.empty());
  const RecordingPane pane = loaded.Show("t");
  ASSERT_FALSE(pane.headers[0].empty());
  EXPECT_EQ(pane.headers[0].front(), u"a");
}

TEST(StatementLimitsTest, AStopOrTheEndOfTheWorkBudgetEndsAStatementFromAFile) {
  TempDir dir;
  sqlite3* db = OpenOwnDatabase(W(dir.File("limits.db")));
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(RunOwnSql(db, "CREATE TABLE big(a);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 20000)"
                            " INSERT INTO big SELECT printf('%.50c', i) FROM n;"));
  struct Case {
    const char* name;
    StatementLimits limits;
    bool ran;
    StatementRefusal refusal;
  };
  const Case cases[] = {
      {"i1", {{}, 10'000}, false, StatementRefusal::OverBudget},
      {"i2", {[] { return true; }}, false, StatementRefusal::Stopped},
      {"i3", {}, true, StatementRefusal::None},
  };
  for (const auto& c : cases) {
    std::string error;
    StatementRefusal refusal = StatementRefusal::Invalid;
    const std::string sql = std::string("CREATE INDEX ") + c.name + " ON big(upper(a))";
    EXPECT_EQ(RunUntrustedStatement(db, sql, StatementKind::Index, error, c.limits, &refusal), c.ran) << c.name;
    EXPECT_EQ(refusal, c.refusal) << c.name << ": " << error;
  }
  // Only the index that ran to its end is there.
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index'", -1,
                               &statement, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "i3");
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// The columns SQLite describes for a table made from `sql` (with the collations replaced), one
// line per column; "refused: ..." when it is not run.
std::string DescribedColumns(const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string error, out;
  if (!RunUntrustedStatement(db, sql, StatementKind::Table, error)) out = "refused: " + error;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('t')", -1, &statement,
                     nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int k = 0; k < 5; ++k) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, k));
      out += (text ? text : "NULL") + std::string(k == 4 ? "\n" : "|");
    }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

TEST(StagingTest, CommentsThatReachNoColumnDescriptionAreLeftOutOfTheReplayedStatement) {
  // Comments holding "gone" are left out, those holding "kept" stay: a comment inside a type,
  // a default's parentheses or before a constraint is part of what SQLite describes.
  const char16_t* const cases[] = {
      u"CREATE TABLE t(a INTEGER /* gone */, b TEXT -- gone\n)",
      u"/* gone */ CREATE -- gone\n TABLE /* gone */ t /* gone */ (a) /* gone */ WITHOUT ROWID -- gone",
      u"CREATE TABLE t(a VARCHAR /* kept */ (10 /* kept */), b INT /* kept */ UNSIGNED /* gone */)",
      u"CREATE TABLE t(a DEFAULT (1 /* kept */ + 2) /* gone */, b NOT NULL /* gone */, c /* kept */ PRIMARY KEY)",
      u"CREATE TABLE t(a TEXT DEFAULT '/* kept */ it''s -- kept', \"b /* kept */\" INT, [c -- kept] /* gone */)",
      u"CREATE TABLE t(a COLLATE UTF16 /* gone COLLATE UTF16 */, \"COLLATE UTF16\" /* gone */)",
      u"CREATE TABLE t(a COLLATE UNICODE /* kept */, b)",
      u"CREATE TABLE t(a `x/*` /* gone */, b /* unterminated gone",
      u"CREATE TABLE t(a, b, \u00e9\U0001F600 TEXT /* gone \u00e9 */)",
  };
  const auto occurrences = [](const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  for (const char16_t* wide : cases) {
    const std::string sql = Utf8(wide);
    const std::string replayed = StagingStatement(sql);
    EXPECT_EQ(replayed.find("gone"), std::string::npos) << replayed;
    EXPECT_EQ(occurrences(replayed, "kept"), occurrences(sql, "kept")) << replayed;
    EXPECT_EQ(DescribedColumns(replayed), DescribedColumns(WithKnownCollations(sql))) << replayed;
  }
}

TEST(StagingTest, TheOutputDatabaseKeepsAStatementWholeUnlessItsCommentsWouldCostGigabytes) {
  // A statement as SQLite stores it is made again as it is; one of 17 MiB of comments (which
  // the library would copy about five times) is made without them: the same table.
  for (const size_t commentBytes : {size_t{10}, size_t{17} << 20}) {
    TempDir dir;
    const std::string path = dir.File("c.db");
    const std::string statement = "CREATE TABLE t(a INTEGER /* " + std::string(commentBytes, 'x') + " */, b TEXT)";
    test::BuildDatabase(path, 4096, statement + "; INSERT INTO t VALUES(1, 'one');");
    Loaded loaded(path);
    auto& p = loaded.parser;
    TempDir out;
    p.SetExportOptions({.type = kExportSQLite, .activeRecords = true});
    const auto result = RunExportJob(p, W(out.path()), {ExportSelection{p.currentPath(), {u"t"}, {}, {}, {}}});
    ASSERT_EQ(result.databases.size(), 1u);
    const std::string made = Utf8(result.databases[0].folder) + "/c.db";
    EXPECT_EQ(test::Query(made, "SELECT a, b FROM t"), (std::vector<std::vector<std::string>>{{"1", "one"}}));
    EXPECT_EQ(test::Query(made, "SELECT group_concat(name || ' ' || type) FROM pragma_table_info('t')")[0][0],
              "a INTEGER,b TEXT");
    const std::string sql = test::Query(made, "SELECT sql FROM sqlite_master WHERE name = 't'")[0][0];
    if (commentBytes < 100) EXPECT_EQ(sql, statement);
    else EXPECT_EQ(sql, "CREATE TABLE t(a INTEGER  , b TEXT)");  // the comment left as a space
  }
}

TEST(StagingTest, OneTransactionMakesEveryTableOfAFile) {
  TempDir dir;
  const std::string path = dir.File("many.db");
  std::string sql;
  for (int k = 0; k < 40; ++k) sql += "CREATE TABLE t" + std::to_string(k) + "(a, b);";
  test::BuildDatabase(path, 1024, sql);
  Loaded loaded(path);
  EXPECT_EQ(loaded.parser.Current().tableNames.size(), 40u);
  // The file change counter (header offset 24) counts the transactions that changed the file.
  const auto header = test::ReadFileBytes(Utf8(loaded.parser.Current().stagingPath));
  ASSERT_GE(header.size(), 28u);
  const uint32_t changes = uint32_t(header[24]) << 24 | uint32_t(header[25]) << 16 | uint32_t(header[26]) << 8 | header[27];
  EXPECT_EQ(changes, 1u);
}

// The batch judges statements in scratch databases it empties every few dozen tables, on this
// thread or ahead on several: either way a statement is refused for the same reasons, and a
// table comes out as it would alone (its rowids or none, the indexes its constraints need,
// sqlite_sequence once), in the order the statements were run, a statement not judged ahead (a
// stand-in) among them.
TEST(SchemaBatchTest, TablesAcrossEmptiedScratchDatabasesComeOutAsEachWouldAlone) {
  constexpr int kTables = 150;
  const auto name = [](int k) { return "t" + std::to_string(k); };
  std::vector<std::string> statements;
  for (int k = 0; k < kTables; ++k)
    statements.push_back(k % 3 == 0   ? "CREATE TABLE " + name(k) + "(a PRIMARY KEY, b) WITHOUT ROWID"
                         : k % 3 == 1 ? "CREATE TABLE " + name(k) + "(id INTEGER PRIMARY KEY AUTOINCREMENT, u UNIQUE)"
                                      : "CREATE TABLE IF NOT EXISTS " + name(k) + "(a)");
  const std::vector<std::string> refused = {
      "CREATE TABLE T0(x)",                  // a name taken long before, in another case
      "CREATE TABLE IF NOT EXISTS t149(x)",  // taken by a table just before
      "CREATE TABLE IF NOT EXISTS T5(x)",    // taken before the scratch database was emptied
      "CREATE TABLE t_cut(",                 // no statement
      "CREATE TABLE t_query AS SELECT 1",    // reads data
  };
  statements.insert(statements.end(), refused.begin(), refused.end());
  // A TEMP table is none of the file's tables, and the next table is made all the same.
  statements.push_back("CREATE TEMP TABLE temporary(a)");
  statements.push_back("CREATE TABLE after_temp(a UNIQUE)");
  const std::string standIn = "CREATE TABLE stand_in(c1)";

  for (const unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    SchemaBatch batch;
    batch.JudgeAhead(statements, {}, threads);
    std::string error;
    for (size_t k = 0; k < statements.size(); ++k) {
      const bool ran = batch.Run(statements[k], error);
      const bool refusedOne = std::find(refused.begin(), refused.end(), statements[k]) != refused.end();
      EXPECT_EQ(ran, !refusedOne) << statements[k] << ": " << error;
      if (k == 70) {
        EXPECT_TRUE(batch.Run(standIn, error)) << error;
      }
    }

    TempDir dir;
    const std::string path = dir.File("staging.db");
    sqlite3* staging = OpenOwnDatabase(W(path));
    ASSERT_NE(staging, nullptr);
    EXPECT_TRUE(RunOwnSql(staging, "BEGIN"));
    EXPECT_TRUE(batch.Write(staging));
    EXPECT_TRUE(RunOwnSql(staging, "COMMIT"));
    sqlite3_close_v2(staging);

    using Table = std::vector<std::vector<std::string>>;
    Table expected;
    for (int k = 0; k < kTables; ++k) {
      expected.push_back({name(k), k % 3 == 0 ? "1" : "0"});
      if (k == 70) expected.push_back({"stand_in", "0"});
    }
    expected.push_back({"after_temp", "0"});
    EXPECT_EQ(test::Query(path, "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                                "AND name NOT LIKE 'sqlite%' ORDER BY (SELECT rowid FROM sqlite_master s WHERE s.name = "
                                "pragma_table_list.name)"),
              expected);
    // Each table reads as the empty tree of its kind (a WITHOUT ROWID table's is an index tree).
    for (int k = 0; k < kTables; ++k)
      EXPECT_EQ(test::Query(path, "SELECT count(*) FROM " + name(k)), (Table{{"0"}})) << name(k);
    EXPECT_EQ(test::Query(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"),
              (Table{{std::to_string(kTables / 3 + 1)}}));
    EXPECT_EQ(test::Query(path, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), (Table{{"1"}}));
  }
}

// A process id that ran and has ended: a child that exits at once, reaped.
pid_t EndedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Staging files and blob folders of an ended process, of running ones, and names that only
// look alike; `ended` is what must go.
struct Leftovers {
  std::vector<std::string> ended, kept;

  explicit Leftovers(const std::string& folder) {
    fs::create_directories(folder);
    const std::string dead = std::to_string(EndedProcessId());
    const std::string self = std::to_string(::getpid());
    ended = {"SQLiteDb_" + dead + "_1.db", "SQLiteDb_" + dead + "_12.db-journal", "TARVENSQLITE_" + dead};
    kept = {"SQLiteDb_" + self + "_1.db", "TARVENSQLITE_" + self, "SQLiteDb_1_1.db", "TARVENSQLITE_1",
            "SQLiteDb_" + dead + "_1.db.bak", "SQLiteDb_" + dead + ".db", "SQLiteDb_" + dead + "_1.txt",
            "notes.db", "TARVENSQLITE_" + dead + "x"};
    for (const auto& name : ended) Make(folder, name);
    for (const auto& name : kept) Make(folder, name);
  }
  static void Make(const std::string& folder, const std::string& name) {
    if (name.rfind("TARVENSQLITE_", 0) == 0) {
      fs::create_directories(folder + "/" + name + "/inner");
      test::WriteFileBytes(folder + "/" + name + "/inner/blob", {1, 2, 3});
    } else {
      test::WriteFileBytes(folder + "/" + name, {1});
    }
  }
  void Check(const std::string& folder) const {
    for (const auto& name : ended) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  }
};

TEST(StagingTest, FilesOfEndedProcessesAreRemovedAndThoseOfRunningOnesKept) {
  TempDir dir;
  const Leftovers leftovers(dir.path());
  QuillonSQLiteParser::RemoveLeftoverStagingFiles(W(dir.path()));
  leftovers.Check(dir.path());
}

TEST(StagingTest, AProgramRemovesWhatEndedProcessesLeftBeforeItsFirstStagingDatabase) {
  TempDir dir;
  const std::string file = dir.File("f.db");
  test::BuildDatabase(file, 1024, "CREATE TABLE t(a);");
  // The program's per-user temporary folder under a TMPDIR of the test's own.
  const std::string folder = dir.File("tmp/lithorex-" + std::to_string(::getuid()));
  const Leftovers leftovers(folder);
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", dir.File("tmp").c_str(), 1);
  const auto run = test::RunProgram(LITHOREX_CLI, {"list", file});
  if (previous) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(run.status, 0) << run.err;
  leftovers.Check(folder);
}

}  // namespace
}  // namespace lithorex
