// Export speed and memory: a table of N rows (an INTEGER PRIMARY KEY and five mixed columns,
// about 65 bytes a row) exported to an SQLite database and to CSV, beside the sqlite3 tool
// printing the same table as CSV from the intact file. Every run is a child process, so its
// seconds and peak memory are its own.
//
// usage: export_bench [ROWS...]   (default 1000000 and 250000, to show memory does not grow)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "export/ExportJob.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/QuillonSQLiteParser.h"

namespace {

using namespace lithorex;

struct Figures {
  double seconds = 0;
  double peakMiB = 0;
  int status = -1;
};

// Runs `work` in a child process and measures it.
Figures Measure(const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

bool Build(const std::string& path, long rows) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::string sql =
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "CREATE TABLE T(id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, code TEXT, tag BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO T SELECT i, (i * 7919) % 100000, i / 8.0, 'Customer ' || i || ' O''Neil', "
      "printf('C-%08X', i * 2654435761 % 4294967296), CAST(printf('%06d', i % 1000000) AS BLOB) FROM n;";
  char* error = nullptr;
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "build: %s\n", error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  return ok;
}

int ExportWith(const std::string& file, const std::string& out, int type) {
  QuillonSQLiteParser parser;
  if (!parser.LoadDatabase(Utf8ToUtf16(file))) return 1;
  parser.exportType = type;
  parser.exportActiveRecords = true;
  ExportSelection selection{Utf8ToUtf16(file), {u"T"}, {}, {}, {}};
  const auto result = RunExportJob(parser, Utf8ToUtf16(out), {selection});
  return result.failed || result.databases.empty() || result.databases[0].tables[0].liveRows == 0 ? 1 : 0;
}

int SqliteTool(const std::string& file, const std::string& csv) {
  const int fd = ::open(csv.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return 1;
  ::dup2(fd, 1);
  ::execlp("sqlite3", "sqlite3", "-csv", file.c_str(), "select * from T", static_cast<char*>(nullptr));
  return 127;
}

void Print(const char* what, const Figures& f, double reference) {
  std::printf("  %-28s %7.2f s  %7.1f MiB peak  %5.2fx the sqlite3 tool%s\n", what, f.seconds, f.peakMiB,
              reference > 0 ? f.seconds / reference : 0.0, f.status == 0 ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
  if (counts.empty()) counts = {1000000, 250000};

  char folderTemplate[] = "/tmp/lithorex-export-bench-XXXXXX";
  if (!::mkdtemp(folderTemplate)) return 1;
  const std::string folder = folderTemplate;
  for (long rows : counts) {
    const std::string file = folder + "/bench.db";
    if (!Build(file, rows)) return 1;
    std::printf("%ld rows, %.1f MB file\n", rows, static_cast<double>(FileSize(Utf8ToUtf16(file))) / 1e6);
    const Figures tool = Measure([&] { return SqliteTool(file, folder + "/tool.csv"); });
    Print("sqlite3 -csv (intact file)", tool, tool.seconds);
    Print("CSV export", Measure([&] { return ExportWith(file, folder, kExportCSV); }), tool.seconds);
    Print("SQLite export", Measure([&] { return ExportWith(file, folder, kExportSQLite); }), tool.seconds);
    RemoveTree(Utf8ToUtf16(folder));
    CreateFolders(Utf8ToUtf16(folder));
  }
  RemoveTree(Utf8ToUtf16(folder));
  return 0;
}
