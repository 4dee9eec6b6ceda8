// The SQLite connections of the engine (staging and output databases), and running statements
// that come from a damaged file: exactly one statement, only of the expected kind, with ATTACH,
// DETACH, PRAGMA and extension loading refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace lithorex {

enum class StatementKind { Table, View, Index, Trigger };

// Opens (creating it when missing) a database of the engine's own, hardened, with a progress
// handler that ends a statement from a file when its limits say so; none when it
// cannot be opened, after a log entry and a notice that name the path. A path is never read as
// a URI. A connection only ever used by one thread at a time (`oneThread`) takes no mutex on
// each call.
sqlite3* OpenOwnDatabase(const std::u16string& path, bool oneThread = false);
// Runs trusted SQL of the engine's own; a failure is written to standard error and the log.
bool RunOwnSql(sqlite3* db, const std::string& sql);

// Turns off what a hostile statement could use on this connection (extension loading,
// writable schema tricks, untrusted schema functions).
void HardenConnection(sqlite3* db);

// Virtual machine instructions a statement from a file may take: far more than making an index
// over a table of tens of millions of rows needs, and still a bound.
inline constexpr uint64_t kStatementWorkBudget = 4'000'000'000;

// What ends a statement from a file early: a stop request, or the end of its work budget.
struct StatementLimits {
  std::function<bool()> stopRequested;
  uint64_t workBudget = kStatementWorkBudget;
};

// Why a statement from a file was not run.
enum class StatementRefusal {
  None,
  Invalid,           // not one statement of the expected kind, or rejected by the library
  ReadsOrComputes,   // a table made from a query (AS SELECT): it would read or compute rows
  Stopped,           // a stop was requested while it ran
  OverBudget,        // it ran out of its work budget
};

// Runs `sql` when it is one statement of `kind`; false (with the reason in `error`, and in
// `refusal` when given) otherwise, when the library rejects it, or when `limits` end it. A table
// statement may read nothing and run no query: only a column list makes a table.
bool RunUntrustedStatement(sqlite3* db, const std::string& sql, StatementKind kind, std::string& error,
                           const StatementLimits& limits = {}, StatementRefusal* refusal = nullptr);

// A schema statement (UTF-8) with the collations a plain SQLite build lacks replaced:
// "COLLATE UTF16" becomes "COLLATE BINARY" and "COLLATE UNICODE" is dropped (both
// case-sensitive).
std::string WithKnownCollations(std::string_view sql);
// True when WithKnownCollations would change the statement.
bool NamesUnknownCollation(std::string_view sql);

// A table's statement (UTF-8) as the staging database is given it: WithKnownCollations, and
// without the comments that cannot reach any column's description (those outside the column
// list, and those in it right before a comma or its closing parenthesis), each left as one
// space. SQLite copies a statement several times while it makes a table, so a long comment
// would cost several times its size; the staging database only ever describes the columns.
std::string StagingStatement(std::string_view sql);

}  // namespace lithorex
