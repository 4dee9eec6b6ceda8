// The SQLite connections of the engine (staging and output databases), and running statements
// that come from a damaged file: exactly one statement, only of the expected kind, with ATTACH,
// DETACH, PRAGMA and extension loading refused.
#pragma once

#include <string>

struct sqlite3;

namespace lithorex {

enum class StatementKind { Table, View, Index, Trigger };

// Opens (creating it when missing) a database of the engine's own, hardened; none when it
// cannot be opened, after a log entry and a notice that name the path. A path is never read as
// a URI.
sqlite3* OpenOwnDatabase(const std::u16string& path);
// Runs trusted SQL of the engine's own; a failure is written to standard error and the log.
bool RunOwnSql(sqlite3* db, const std::string& sql);

// Turns off what a hostile statement could use on this connection (extension loading,
// writable schema tricks, untrusted schema functions).
void HardenConnection(sqlite3* db);

// Runs `sql` when it is one statement of `kind`; false (with the reason in `error`) otherwise
// or when the library rejects it.
bool RunUntrustedStatement(sqlite3* db, const std::string& sql, StatementKind kind, std::string& error);

// A schema statement with the collations a plain SQLite build lacks replaced: "COLLATE UTF16"
// becomes "COLLATE BINARY" and "COLLATE UNICODE" is dropped (both case-sensitive).
std::u16string WithKnownCollations(std::u16string sql);

}  // namespace lithorex
