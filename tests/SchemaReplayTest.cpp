// The schema as SQLite reads it, and the staging database made from it: schema rows filed by
// their type and their statement's first words, statements that would read or compute data
// never run, one transaction per file, and staging files of ended processes cleared.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "Fixtures.h"
#include "catalog/Schema.h"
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

ITEM Text(const std::u16string& text) { return ITEM{text, ValueClass::Text}; }
ITEM Null() { return ITEM{u"NULL", ValueClass::Null}; }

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
    const ItemList items = {Text(c.type), Text(u"n"), Text(u"t"), ITEM{u"2", ValueClass::Integer}, c.sql};
    FileSchemaRow(catalog, items, c.sql.valueClass == ValueClass::Text ? c.sql.text : u"t");
    EXPECT_EQ(ListsOf(catalog), c.lists) << Utf8(c.type) << " / " << Utf8(c.sql.text);
  }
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

}  // namespace
}  // namespace lithorex
