// Schema row fields, statement lookups, column type classes and the column helpers.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

// Two numberings reach the same record: GetTableInf and CreateTable count from zero,
// GetTableNameIndex from one, so the SQL is 4 for the first two and 5 for the last. A number
// outside the record gives an empty text.
TEST(CatalogTest, FieldsOfASchemaRow) {
  QuillonSQLiteParser p;
  const SchemaRecord row{u"table", u"a,b", u"a,b", u"2", "CREATE TABLE \"a,b\"(x, \"y,z\u00e9\")", u""};
  const std::u16string sql = u"CREATE TABLE \"a,b\"(x, \"y,z\u00e9\")";
  const std::pair<int, std::u16string> byZero[] = {
      {0, u"table"}, {1, u"a,b"}, {2, u"a,b"}, {3, u"2"}, {4, sql}, {5, u""}, {-1, u""}};
  for (const auto& [n, field] : byZero) EXPECT_EQ(p.GetTableInf(row, n), field) << n;
  const std::pair<int, std::u16string> byOne[] = {{5, sql}, {2, u"a,b"}, {9, u""}};
  for (const auto& [n, field] : byOne) EXPECT_EQ(p.GetTableNameIndex(row, n), field) << n;
  EXPECT_EQ(p.CreateTable(row, 4), sql);
  EXPECT_EQ(row.RootPage(), 2);
}

TEST(CatalogTest, VirtualTableColumns) {
  struct Case {
    const char* sql;
    const char16_t* module;
    std::vector<std::u16string> columns;
  };
  // Types, UNINDEXED and options are not columns, the tokenizer option not even without its equals
  // sign. Quotes and brackets come off, and a doubled quote becomes one. In the fifth case a table
  // named "using" and a comment stand before the real keyword.
  const Case cases[] = {
      {"CREATE VIRTUAL TABLE docs USING fts5(title, body)", u"fts5", {u"title", u"body"}},
      {"CREATE VIRTUAL TABLE d USING FTS5(a UNINDEXED, \"b c\", tokenize = 'porter ascii', prefix='2 3')", u"fts5",
       {u"a", u"b c"}},
      {"create virtual table n using fts4(subject TEXT, [content], tokenize=unicode61 \"remove_diacritics=2\")",
       u"fts4", {u"subject", u"content"}},
      {"CREATE VIRTUAL TABLE o USING fts3(x, tokenize porter)", u"fts3", {u"x"}},
      {"CREATE VIRTUAL TABLE \"using\" /* c */ USING rtree(id, minX, maxX)", u"rtree", {u"id", u"minX", u"maxX"}},
      {"CREATE VIRTUAL TABLE \"\u00fcber\" USING fts5(\"\u00e4 \"\"q\"\"\", [\u00f6])", u"fts5", {u"\u00e4 \"q\"", u"\u00f6"}},
      {"CREATE VIRTUAL TABLE e USING fts5", u"fts5", {}},
  };
  for (const auto& c : cases) {
    const VirtualTableInfo info = ParseVirtualTable(c.sql);
    EXPECT_EQ(info.module, c.module) << c.sql;
    EXPECT_EQ(info.columns, c.columns) << c.sql;
  }
  // Full-text tables keep their text in a companion table; an rtree has none. These lines pick
  // cases by position, so reordering them changes what is checked.
  EXPECT_EQ(ContentTableOf(u"docs", ParseVirtualTable(cases[0].sql)), u"docs_content");
  EXPECT_EQ(ContentTableOf(u"r", ParseVirtualTable(cases[4].sql)), u"");
}

TEST(CatalogTest, DeclaredTypeClasses) {
  QuillonSQLiteParser p;
  // Rules are tried in order: INT wins over FLOA in FLOATINT and makes POINT an integer, CHAR wins
  // over BLOB in CHARBLOB. Unlike SQLite's affinity, an empty type and unknown names such as
  // geometry count as text.
  const std::pair<const char16_t*, int> cases[] = {
      {u"", kKindText},          {u"varchar(20)", kKindText},     {u"Unsigned Big Int", kKindInteger},
      {u"POINT", kKindInteger},  {u"FLOATINT", kKindInteger},     {u"CHARBLOB", kKindText},
      {u"DATETIME", kKindNumeric}, {u"TIMESTAMP", kKindText},     {u"BLOB", kKindBlob},
      {u"double", kKindReal},    {u"BOOLEAN", kKindNumeric},      {u"geometry", kKindText},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(p.GetCoulumnValue(type), kind) << test::Utf8(type);
}

TEST(CatalogTest, ColumnHelpers) {
  QuillonSQLiteParser p;
  const std::pair<const char16_t*, const char16_t*> brackets[] = {
      {u"[Order Details]", u"Order Details"}, {u"[a]]", u"a]"}, {u"[[a]", u"[a"}, {u"\"q\"", u"\"q\""}, {u"", u""}};
  for (const auto& [in, out] : brackets) EXPECT_EQ(p.ColumnBracket(in), out);
  EXPECT_FALSE(p.bIsFirstColoumIsAutoIncrementOrPrimaaryKey(false));
  EXPECT_EQ(p.GetColumnInfoAt(0), nullptr);

  TempDir dir;
  test::BuildDatabase(dir.File("k.db"), 1024, "CREATE TABLE k(id int primary key, v); CREATE TABLE n(v);");
  ASSERT_TRUE(p.LoadDatabase(W(dir.File("k.db"))));
  // The helpers answer from the columns loaded last, so this call has to come before them. k has
  // columns 0 and 1, and 2 is past the end.
  p.LoadColumns(u"k", p.FindTableRow(u"k"));
  EXPECT_TRUE(p.bIsFirstColoumIsAutoIncrementOrPrimaaryKey(false));
  EXPECT_FALSE(p.bIsFirstColoumIsAutoIncrementOrPrimaaryKey(true));  // "int" is not exactly "INTEGER"
  EXPECT_EQ(p.GetColumnInfoAt(2), nullptr);
  // SQL without a column list gives the root page's text as the only entry, and k's columns must
  // be gone afterwards.
  const SchemaRecord missing{u"table", u"missing", u"missing", u"9", "x", u""};
  EXPECT_EQ(p.LoadColumns(u"missing", &missing), std::vector<std::u16string>{u"9"});
  EXPECT_TRUE(p.columns().empty());
  EXPECT_TRUE(p.columnNames().empty());
}

TEST(CatalogTest, AutomaticIndexesAndStatisticsTables) {
  TempDir dir;
  test::BuildDatabase(dir.File("a.db"), 1024, "CREATE TABLE u(a UNIQUE, b); CREATE INDEX ub ON u(b);");
  QuillonSQLiteParser p;
  ASSERT_TRUE(p.LoadDatabase(W(dir.File("a.db"))));
  // Page 1 holds the schema, u takes page 2 and the index SQLite makes for UNIQUE page 3, hence ub
  // on page 4. The automatic index has no SQL and is left out.
  EXPECT_EQ(p.catalog().indexes, (SchemaRecords{{u"index", u"ub", u"u", u"4", "CREATE INDEX ub ON u(b)", u""}}));
  EXPECT_EQ(p.TableName(), u"");
  EXPECT_EQ(p.GetSQLiteIndex(u"sqlite_autoindex_u_1"), u"");
}

TEST(CatalogTest, FileWithoutTables) {
  TempDir dir;
  // Creating and dropping a table leaves a written file whose schema is empty; loading it still
  // succeeds.
  test::BuildDatabase(dir.File("e.db"), 1024, "CREATE TABLE gone(a); DROP TABLE gone;");
  QuillonSQLiteParser p;
  ASSERT_TRUE(p.LoadDatabase(W(dir.File("e.db"))));
  EXPECT_TRUE(p.catalog().tables.empty());
  EXPECT_TRUE(p.Current().tableNames.empty());
}

}  // namespace
}  // namespace lithorex
