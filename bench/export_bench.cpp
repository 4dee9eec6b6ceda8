// Export speed and memory: a table of N rows (an INTEGER PRIMARY KEY and five mixed columns,
// about 65 bytes a row) exported to an SQLite database and to CSV, beside the sqlite3 tool
// printing the same table as CSV from the intact file. Every run is a child process, so its
// seconds, processor seconds and peak memory are its own; each is run three times and the
// best times are shown, with the ratio to the sqlite3 tool in brackets.
//
// usage: export_bench [ROWS...]   (default 1000000 and 250000, to show memory does not grow)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "export/ExportJob.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"

namespace {

using namespace lithorex;

using bench::Figures;

// Runs `work` in a child process three times: the best time, the largest peak memory.
Figures Measure(const std::function<int()>& work) {
  Figures best;
  for (int run = 0; run < 3; ++run) {
    const Figures f = bench::RunInChild(work);
    best.seconds = run == 0 ? f.seconds : std::min(best.seconds, f.seconds);
    best.cpuSeconds = run == 0 ? f.cpuSeconds : std::min(best.cpuSeconds, f.cpuSeconds);
    best.peakMiB = std::max(best.peakMiB, f.peakMiB);
    best.status = run == 0 || best.status == 0 ? f.status : best.status;
  }
  return best;
}

bool Build(const std::string& path, long rows) {
  const std::string sql =
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "CREATE TABLE T(id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, code TEXT, tag BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows) +
      ") INSERT INTO T SELECT i, (i * 7919) % 100000, i / 8.0, 'Customer ' || i || ' O''Neil', "
      "printf('C-%08X', i * 2654435761 % 4294967296), CAST(printf('%06d', i % 1000000) AS BLOB) FROM n;";
  return bench::BuildDatabase(path, sql);
}

// Exports table T of `file` into a fresh folder inside `out`.
int ExportWith(const std::string& file, const std::string& out, int type) {
  QuillonSQLiteParser parser;
  if (!parser.LoadDatabase(Utf8ToUtf16(file))) return 1;
  ExportOptions options;
  options.type = type;
  options.activeRecords = true;
  ExportSelection selection{Utf8ToUtf16(file), {u"T"}, {}, {}, {}};
  const std::u16string folder = Utf8ToUtf16(out + "/run" + std::to_string(::getpid()));
  CreateFolders(folder);
  const auto result = RunExportJob(parser, options, folder, {selection});
  return result.failed || result.databases.empty() || result.databases[0].tables[0].liveRows == 0 ? 1 : 0;
}

int SqliteTool(const std::string& file, const std::string& csv) {
  const int fd = ::open(csv.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return 1;
  ::dup2(fd, 1);
  ::execlp("sqlite3", "sqlite3", "-csv", file.c_str(), "select * from T", static_cast<char*>(nullptr));
  return 127;
}

void Print(const char* what, const Figures& f, const Figures& tool) {
  std::printf("  %-28s %6.2f s (%4.2fx)  cpu %6.2f s (%4.2fx)  %6.1f MiB peak%s\n", what, f.seconds,
              f.seconds / tool.seconds, f.cpuSeconds, f.cpuSeconds / tool.cpuSeconds, f.peakMiB,
              f.status == 0 ? "" : "  (FAILED)");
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
    Print("sqlite3 -csv (intact file)", tool, tool);
    Print("CSV export", Measure([&] { return ExportWith(file, folder, kExportCSV); }), tool);
    Print("SQLite export", Measure([&] { return ExportWith(file, folder, kExportSQLite); }), tool);
    RemoveTree(Utf8ToUtf16(folder));
    CreateFolders(Utf8ToUtf16(folder));
  }
  RemoveTree(Utf8ToUtf16(folder));
  return 0;
}
