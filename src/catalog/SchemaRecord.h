// The schema of a file: each row of its schema table (sqlite_master) as its five fields, kept
// apart from the page they were read from to every place that uses them, so no name or
// statement is ever cut at a character it happens to contain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lithorex {

struct SchemaRecord {
  // type ("table", "index", "view", "trigger"), name, tbl_name and rootpage, as decoded.
  std::u16string type, name, tableName, rootPage;
  // The statement in UTF-8, as SQLite runs it: it may be hundreds of megabytes.
  std::string sql;
  // The name field as the row holds it, when it is not the name the statement makes (a changed
  // byte): the table is then known by the statement's name, which SQLite would make it under.
  std::u16string nameField;
  int64_t RootPage() const;
  bool operator==(const SchemaRecord&) const = default;
};
using SchemaRecords = std::vector<SchemaRecord>;

// A virtual table's module and the column names its statement declares.
struct VirtualTableInfo {
  std::u16string module;  // lower case: "fts5", "fts4", "rtree", ...
  std::vector<std::u16string> columns;
  // One per column: written with a leading '+' (an R-tree's auxiliary column, kept in its
  // %_rowid table rather than its nodes).
  std::vector<bool> auxiliary;
};
// Reads "CREATE VIRTUAL TABLE name USING module(arguments)". Arguments that set an option
// (name=value) are not columns; an FTS5 column's UNINDEXED and an FTS4 column's type are dropped.
VirtualTableInfo ParseVirtualTable(std::string_view sql);
// The table that holds a full-text table's own text, or empty for modules that keep none.
std::u16string ContentTableOf(const std::u16string& name, const VirtualTableInfo& info);

// A name SQLite keeps for its own tables (sqlite_sequence, sqlite_stat1 ... in any letter case):
// no CREATE statement may make one, and no output table may take it.
bool IsInternalTableName(std::u16string_view name);

// The kind of object a schema row makes.
enum class SchemaKind { None, Table, VirtualTable, Index, View, Trigger };
// What a statement creates, read from its first words as SQLite reads them: in any letter case,
// with comments and white space anywhere between them.
SchemaKind KindOfStatement(std::string_view sql);
// The name "CREATE [TEMP] TABLE [IF NOT EXISTS] [schema.]name" makes, unquoted; empty when the
// statement makes no table or names none.
std::u16string NameOfStatement(std::string_view sql);
// True for "CREATE TABLE name AS query": a table made from a query, which SQLite never stores in a
// schema (it stores the column list the query gave).
bool IsTableFromQuery(std::string_view sql);
// True for a table "WITHOUT ROWID": its rows are kept in an index tree, keyed by its primary key.
bool IsWithoutRowidTable(std::string_view sql);
// What a schema row's type field ("table", "index", "view", "trigger") names, in any letter case.
SchemaKind KindOfType(std::u16string_view type);

// The schema rows of one file, filed by kind in the order they were read.
struct Catalog {
  SchemaRecords tables, indexes, views, triggers;
  // CREATE VIRTUAL TABLE rows: listed as tables, never replayed (their shadow tables are).
  SchemaRecords virtualTables;
  // Tables the schema no longer lists, named by schema records carved from its free space and
  // the freelist: their rows are all deleted rows.
  SchemaRecords droppedTables;
  // Records of freed pages that fit no table, live or dropped, one object per value count
  // ("lost_and_found_N", columns c1..cN), made by the reader; root page 0.
  SchemaRecords lostTables;
};

}  // namespace lithorex
