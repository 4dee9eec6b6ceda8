// Schema row fields, statement lookups, column type classes and the column helpers.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

using test::TempDir;
using test::W;

TEST(CatalogTest, FieldsOfASchemaRow) {
  QuillonSQLiteParser p;
  const std::u16string row = u"table,t,t,2,CREATE TABLE t(a, b)";
  const std::pair<int, std::u16string> byZero[] = {
      {0, u"table"}, {2, u"t"}, {3, u"2"}, {4, u"CREATE TABLE t(a"}, {5, u""}, {9, u""}};
  for (const auto& [n, field] : byZero) EXPECT_EQ(p.GetTableInf(row, n), field) << n;
  EXPECT_EQ(p.GetTableInf(u"table,t,t,2,CREATE TABLE t(a)", 4), u"");
  const std::pair<int, std::u16string> byOne[] = {{5, u"CREATE TABLE t(a, b)"}, {2, u"t"}, {9, u""}};
  for (const auto& [n, field] : byOne) EXPECT_EQ(p.GetTableNameIndex(row, n), field) << n;
  EXPECT_EQ(p.GetTableNameIndex(u"a,b,c", 3), u"c");
  EXPECT_EQ(p.GetTableNameIndex(u"a,b,c", 4), u"");
  EXPECT_EQ(p.CreateTable(row, 4), u"CREATE TABLE t(a, b)");
}

TEST(CatalogTest, DeclaredTypeClasses) {
  QuillonSQLiteParser p;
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
  p.LoadColumns(u"k", p.FindTableRow(u"k"));
  EXPECT_TRUE(p.bIsFirstColoumIsAutoIncrementOrPrimaaryKey(false));
  EXPECT_FALSE(p.bIsFirstColoumIsAutoIncrementOrPrimaaryKey(true));  // "int" is not exactly "INTEGER"
  EXPECT_EQ(p.GetColumnInfoAt(2), nullptr);
  EXPECT_EQ(p.LoadColumns(u"missing", u"table,missing,missing,9,x"), std::vector<std::u16string>{u"9"});
  EXPECT_TRUE(p.columns.empty());
  EXPECT_TRUE(p.columnNames.empty());
}

TEST(CatalogTest, AutomaticIndexesAndStatisticsTables) {
  TempDir dir;
  test::BuildDatabase(dir.File("a.db"), 1024, "CREATE TABLE u(a UNIQUE, b); CREATE INDEX ub ON u(b);");
  QuillonSQLiteParser p;
  ASSERT_TRUE(p.LoadDatabase(W(dir.File("a.db"))));
  EXPECT_EQ(*p.indexRows, std::vector<std::u16string>{u"index,ub,u,4,CREATE INDEX ub ON u(b)"});
  EXPECT_EQ(p.TableName(), u"");
  EXPECT_EQ(p.GetSQLiteIndex(u"sqlite_autoindex_u_1"), u"");
}

TEST(CatalogTest, FileWithoutTables) {
  TempDir dir;
  test::BuildDatabase(dir.File("e.db"), 1024, "CREATE TABLE gone(a); DROP TABLE gone;");
  QuillonSQLiteParser p;
  ASSERT_TRUE(p.LoadDatabase(W(dir.File("e.db"))));
  EXPECT_TRUE(p.tableRows->empty());
  EXPECT_TRUE(p.stagingTableNames.empty());
}

}  // namespace
}  // namespace lithorex
