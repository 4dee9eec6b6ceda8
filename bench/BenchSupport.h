// Shared by the benchmarks: building their database files, and running a piece of work in a
// child process so its time, processor time and peak memory are its own.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace lithorex::bench {

// Table T of `rows` rows of six mixed columns (integers, reals and texts with NULLs among them,
// and short blobs), as the speed and grid benchmarks read it.
inline std::string MixedRowsSql(long rows) {
  return "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "CREATE TABLE T(id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, code TEXT, tag BLOB);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) +
         ") INSERT INTO T SELECT i, CASE WHEN i % 17 = 0 THEN NULL ELSE (i * 7919) % 100000 END, "
         "CASE WHEN i % 13 = 0 THEN NULL ELSE i / 8.0 END, 'Customer ' || i || ' O''Neil', "
         "printf('C-%08X', i * 2654435761 % 4294967296), CAST(printf('%06d', i % 1000000) AS BLOB) FROM n;";
}

// A table of texts that mix scripts (Latin with accents, Greek, Cyrillic, CJK, emoji) beside an
// integer: every text is many bytes a character, as messages and names are in many apps.
inline std::string MixedScriptsSql(long rows) {
  return "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "CREATE TABLE M(id INTEGER PRIMARY KEY, sender TEXT, body TEXT, n INTEGER);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) +
         ") INSERT INTO M SELECT i, 'Zoë Ωμέγα ' || i, "
         "'Привет, 你好世界 — naïve café ' || ((i * 31) % 9973) || ' 😀 ありがとう', i * 3 FROM n;";
}

struct Figures {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
  int status = -1;  // the work's exit status, -1 when it did not exit normally
};

inline Figures RunInChild(const std::function<int()>& work) {
  Figures f;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  f.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// Creates `path` afresh and runs `sql` on it; false (with the library's message on standard
// error) when that fails.
inline bool BuildDatabase(const std::string& path, const std::string& sql) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  char* error = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "build: %s\n", error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  return ok;
}

// Every byte of a file (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

// `text` quoted for the shell.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Whether the sqlite3 program is there to measure beside (saying so on standard error when not).
inline bool HaveSqlite3Program() {
  if (std::system("command -v sqlite3 >/dev/null") == 0) return true;
  std::fprintf(stderr, "the sqlite3 program is needed for the figures beside ours (Debian package sqlite3)\n");
  return false;
}

// Whether the sqlite3 program's .recover recovers the tables of `path`: it needs a program built
// with the sqlite_dbpage table (Debian's 3.40 prints "SQL logic error" and only its pragmas
// without it).
inline bool Sqlite3Recovers(const std::string& path) {
  return std::system(("sqlite3 " + Quoted(path) + " .recover 2>/dev/null | grep -q 'CREATE TABLE'").c_str()) == 0;
}

// `count` rows from a recursive counter i = 1..count.
inline std::string Fill(const std::string& insert, int count) {
  return "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(count) + ") " +
         insert + ";";
}

// Text of about `length` bytes that starts with the row's number and differs row by row.
inline std::string TextOf(const std::string& i, const std::string& length) {
  return "substr('r' || " + i + " || ':' || replace(hex(randomblob(200)), '0', 'q') || hex(randomblob(200)), 1, " +
         length + ")";
}

}  // namespace lithorex::bench
