// Reading a file's schema: the schema table's tree on page 1, each row filed into the catalog,
// and the staging database in which the tables' statements are replayed so SQLite can describe
// their columns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/SafeSql.h"

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"
#include "reader/Record.h"

struct sqlite3;

namespace lithorex {

// Walks page 1's tree and files every schema row into `database.catalog`.
void ReadSchema(LoadedDatabase& database, const WalkHooks& hooks);
// Files one schema row, decoded with RecordOptions::schemaRow, by the words of its SQL (or of its
// last text, when the record ends before its sql field); its texts are moved into the catalog.
void FileSchemaRow(Catalog& catalog, ItemList& items);
// The first statistics table (sqlite_stat1 …) the catalog names, or empty.
std::u16string StatisticsTableName(const Catalog& catalog);

// The tables of a staging database made all at once. Run one by one in the staging database,
// every CREATE TABLE makes SQLite read its whole schema table again (and walk every table it
// knows): n tables cost n² rows read. Here each statement is judged (checked and run) in a
// scratch database in memory that holds at most kScratchTables tables (then it is emptied),
// where it costs about the same whatever came before, and the rows it gave that database's
// schema table are kept; Write then puts all of them into the staging database's schema table
// in one pass, which SQLite reads once when the database is opened again. The staging database
// only ever describes tables (it holds no rows): every table's tree is one shared empty page of
// its kind.
class SchemaBatch {
 public:
  SchemaBatch();
  ~SchemaBatch();
  SchemaBatch(const SchemaBatch&) = delete;
  SchemaBatch& operator=(const SchemaBatch&) = delete;

  // Judges `statements` (the table statements Run will be given, in their order; empty ones are
  // left out) on up to `threads` threads at once, each in scratch databases of its own, so Run
  // takes each judgement instead of judging its statement again. `stop` is asked on this thread
  // alone while the others work; once it says so, their statements stop as Run's would.
  void JudgeAhead(const std::vector<std::string>& statements, const std::function<bool()>& stop, unsigned threads);
  // RunUntrustedStatement for a table statement, with the staging database's rule that a name
  // is taken once (the names compared as SQLite compares them, ASCII letters without case).
  bool Run(const std::string& sql, std::string& error, const StatementLimits& limits = {},
           StatementRefusal* refusal = nullptr);
  // Writes the tables into `staging`'s schema table (inside the caller's transaction); false
  // when that failed. The staging connection must be opened again to see them.
  bool Write(sqlite3* staging);

 private:
  struct Object {
    std::string type, name, tableName, sql;
    bool hasSql = true;  // an index a constraint needs has none
    bool withoutRowid = false;
  };
  // What RunUntrustedStatement said of a statement, and the schema rows it made (its table,
  // then the indexes its constraints need); `sequence` when it made sqlite_sequence too.
  struct Judgement {
    std::string sql;
    bool ok = false;
    std::string error;
    StatementRefusal refusal = StatementRefusal::None;
    std::vector<Object> made;
    bool sequence = false;
  };
  class Scratch;
  // A judgement the batch took, by the scratch that holds it; sqlite_sequence follows its rows.
  struct Accepted {
    const Scratch* scratch;
    size_t judgement;
    bool sequence;
  };
  // Emptying the scratch database costs about what a few tables cost there.
  static constexpr size_t kScratchTables = 64;
  std::unique_ptr<Scratch> own_;
  // The judgements made ahead, by thread in the statements' order, and the next one to take.
  std::vector<std::unique_ptr<Scratch>> ahead_;
  size_t aheadScratch_ = 0, aheadNext_ = 0;
  std::vector<Accepted> accepted_;
  std::unordered_set<std::string> names_;
};

// Makes the staging database at `path` (removed first) and replays the catalog's table
// statements into it, all at once through a SchemaBatch (one at a time in one transaction,
// should SQLite not take the schema so written); a table whose statement cannot be run (or would
// read or compute data) gets a stand-in. `tableNames` gets the tables it then holds, followed by
// the virtual tables. False when the database could not be opened.
bool BuildStagingDatabase(LoadedDatabase& database, const std::u16string& path, const WalkHooks& hooks);
// Makes a table whose own statement could not be run in the staging database from the columns
// c1..cN, N the value count of the first record its tree gives (1 when it gives none), so its
// rows can still be read; names SQLite keeps for itself are left out. With `batch`, the table
// joins it instead of being made in the staging database.
void StageStandIn(LoadedDatabase& database, const SchemaRecord& row, const WalkHooks& hooks,
                  SchemaBatch* batch = nullptr);
// Appends the first column of every row `query` gives; false when it could not be prepared.
bool ReadNames(sqlite3* db, const std::string& query, StringList& names);

}  // namespace lithorex
