// Writes the fuzzers' seed corpus: small SQLite files of several page sizes and encodings, with
// deleted rows, overflow chains, indexes, views and triggers.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sqlite3.h>
#include <string>

#include "WholeFile.h"

namespace {

bool Build(const std::string& path, int pageSize, const char* encoding, const std::string& sql) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string all = "PRAGMA page_size=" + std::to_string(pageSize) + "; PRAGMA encoding='" + encoding +
                          "'; PRAGMA secure_delete=OFF;" + sql;
  const bool ok = sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file with its write-ahead log, copied while the writer still has it open (nothing
// checkpointed): the file, the log's marker, the log.
bool BuildWithWal(const std::string& dir, const std::string& rows) {
  const std::string work = dir + "/wal-work.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((work + suffix).c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(work.c_str(), &db) != SQLITE_OK) return false;
  // Without automatic checkpoints the changes stay in the log, so the seed's log part has frames
  // to replay.
  const std::string sql = "PRAGMA page_size=512; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + rows +
                          "UPDATE t SET name = 'renamed' WHERE id % 3 = 0; DELETE FROM t WHERE id % 5 = 0;";
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // Must run before sqlite3_close: closing the last connection checkpoints the log and deletes it.
  const std::string seed = Bytes(work) + lithorex::fuzz::kWalMarker + Bytes(work + "-wal");
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((work + suffix).c_str());
  std::ofstream(dir + "/seed-wal.db", std::ios::binary) << seed;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-seed-corpus FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Rows 1 to 60 are small; row 61 holds 1500 letters and a 1300-byte blob, too much for a 512 or
  // 1024 byte page, so it spills into overflow pages. The final DELETE removes ids 4, 8, up to 60,
  // which is 15 rows, and leaves 46.
  const std::string rows =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, flag BOOLEAN, data BLOB);"
      "CREATE INDEX t_name ON t(name);"
      "CREATE VIEW v AS SELECT name FROM t;"
      "CREATE TRIGGER tr AFTER DELETE ON t BEGIN SELECT 1; END;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 60) "
      "INSERT INTO t SELECT i, 'name ' || i, i * 1.5, i % 2, randomblob(i % 7) FROM n;"
      "INSERT INTO t(name, data) VALUES(printf('%.1500c', 'L'), randomblob(1300));"
      "DELETE FROM t WHERE id % 4 = 0;";
  const char* encodings[] = {"UTF-8", "UTF-16le", "UTF-16be"};
  int made = 0;
  for (int pageSize : {512, 1024, 4096}) {
    for (const char* encoding : encodings) {
      const std::string path = dir + "/seed-" + std::to_string(pageSize) + "-" + encoding + ".db";
      // Build's bool adds 0 or 1, so this loop contributes up to 9 and the two calls below bring
      // the total to at most 11.
      made += Build(path, pageSize, encoding, rows);
    }
  }
  // WITHOUT ROWID keeps table w in an index-style b-tree, UNIQUE adds an automatic index, and
  // ANALYZE adds a statistics table.
  made += Build(dir + "/seed-keys.db", 512, "UTF-8",
                "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID; CREATE TABLE u(a UNIQUE, b);"
                "INSERT INTO w VALUES('a', 1), ('b', x'00ff'); INSERT INTO u VALUES(1, 2); ANALYZE;");
  made += BuildWithWal(dir, rows);
  std::printf("%d seed files in %s\n", made, dir.c_str());
  return 0;
}
