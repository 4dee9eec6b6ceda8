// Speed and memory of the command line beside the sqlite3 tool on the same intact file: a table
// of ROWS rows (an INTEGER PRIMARY KEY, an integer, a real, two short texts and a small blob,
// with NULLs among them; about 66 MB for a million rows), and a table of as many rows whose texts
// mix scripts (many bytes a character). Every command runs in a child process,
// so its time and peak memory are its own; the commands take turns, RUNS rounds of them, and
// each figure is the median of its rounds, beside the figure it is compared with from the same
// rounds. Then the peak memory of one pass over two files with one large value each: a 500 MB
// blob, and a table whose statement is 200 MB long (the SQLite export of that one beside the
// sqlite3 tool making the same table, which is what the library itself needs).
//
// usage: speed_bench [ROWS] [RUNS]   (default 1000000 and 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

using namespace lithorex;
using bench::Figures;
using bench::Quoted;

const std::string kCli = LITHOREX_PROGRAM_DIR "/lithorex-cli";

// Runs a shell command line in a child process; its figures include every process it starts.
Figures Run(const std::string& command) {
  return bench::RunInChild([&] {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

bool BuildInChild(const std::string& path, const std::string& sql) {
  return bench::RunInChild([&] { return bench::BuildDatabase(path, sql) ? 0 : 1; }).status == 0;
}

bool BuildRows(const std::string& path, long rows) {
  return BuildInChild(path, lithorex::bench::MixedRowsSql(rows));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
  std::vector<double> seconds;
  double peakMiB = 0;
  bool failed = false;
  void Add(const Figures& f) {
    seconds.push_back(f.seconds);
    peakMiB = std::max(peakMiB, f.peakMiB);
    failed = failed || f.status != 0;
  }
};

void PrintRatio(const char* what, const Series& ours, const char* against, const Series& theirs, double target) {
  const double a = Median(ours.seconds), b = Median(theirs.seconds);
  std::printf("%-34s %7.2f s %7.1f MiB | %-26s %7.2f s %7.1f MiB | %5.2fx (target <= %.1fx)%s%s\n", what, a,
              ours.peakMiB, against, b, theirs.peakMiB, a / b, target, a / b <= target ? "  met" : "  NOT MET",
              ours.failed || theirs.failed ? "  (A COMMAND FAILED)" : "");
}

void PrintPeak(const char* what, const Figures& ours, const char* against, const Figures& theirs, double limitMiB) {
  std::printf("%-34s %7.2f s %7.1f MiB | %-26s %7.2f s %7.1f MiB | limit %.0f MiB%s%s\n", what, ours.seconds,
              ours.peakMiB, against, theirs.seconds, theirs.peakMiB, limitMiB,
              ours.peakMiB <= limitMiB ? "  met" : "  NOT MET", ours.status == 0 ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  char folderTemplate[] = "/tmp/lithorex-speed-bench-XXXXXX";
  if (!::mkdtemp(folderTemplate)) return 1;
  const std::string folder = folderTemplate;
  const std::string file = folder + "/rows.db", out = folder + "/out";
  if (!BuildRows(file, rows)) return 1;
  // The same rows with one in a hundred deleted: carving finds them, and the live rows they are
  // told apart from are read a second time.
  const std::string deletedFile = folder + "/deleted.db";
  if (!BuildInChild(deletedFile, bench::MixedRowsSql(rows) + "PRAGMA secure_delete = OFF; DELETE FROM T WHERE id % 100 = 0;"))
    return 1;
  const std::string scriptsFile = folder + "/scripts.db";
  if (!BuildInChild(scriptsFile, bench::MixedScriptsSql(rows))) return 1;
  std::printf("%ld rows, %.1f MB file, median of %d rounds\n", rows,
              static_cast<double>(FileSize(Utf8ToUtf16(file))) / 1e6, runs);

  // The sqlite3 tool writes no recovery report: the exports are compared without theirs, and what
  // the report adds (the input digested before and after, the output digested) is shown apart.
  const std::string exportTo = " --records active --quiet --no-report --out " + Quoted(out) + " > /dev/null";
  const std::string withReport = " --records active --quiet --out " + Quoted(out) + " > /dev/null";
  const std::map<std::string, std::string> commands = {
      {"tool csv", "exec sqlite3 -csv " + Quoted(file) + " 'select * from T' > " + Quoted(folder + "/tool.csv")},
      {"tool tsv", "exec sqlite3 -separator \"$(printf '\\t')\" " + Quoted(file) + " 'select * from T' > /dev/null"},
      {"csv", "exec " + Quoted(kCli) + " export " + Quoted(file) + " --format csv" + exportTo},
      {"sqlite", "exec " + Quoted(kCli) + " export " + Quoted(file) + " --format sqlite" + exportTo},
      {"csv report", "exec " + Quoted(kCli) + " export " + Quoted(file) + " --format csv" + withReport},
      {"show", "exec " + Quoted(kCli) + " show " + Quoted(file) + " T > /dev/null"},
      {"deleted", "exec " + Quoted(kCli) + " show " + Quoted(file) + " T --deleted > /dev/null"},
      {"show 1%", "exec " + Quoted(kCli) + " show " + Quoted(deletedFile) + " T > /dev/null"},
      {"deleted 1%", "exec " + Quoted(kCli) + " show " + Quoted(deletedFile) + " T --deleted > /dev/null"},
      {"tool csv scripts", "exec sqlite3 -csv " + Quoted(scriptsFile) + " 'select * from M' > " + Quoted(folder + "/tool.csv")},
      {"tool tsv scripts", "exec sqlite3 -separator \"$(printf '\\t')\" " + Quoted(scriptsFile) + " 'select * from M' > /dev/null"},
      {"csv scripts", "exec " + Quoted(kCli) + " export " + Quoted(scriptsFile) + " --format csv" + exportTo},
      {"sqlite scripts", "exec " + Quoted(kCli) + " export " + Quoted(scriptsFile) + " --format sqlite" + exportTo},
      {"show scripts", "exec " + Quoted(kCli) + " show " + Quoted(scriptsFile) + " M > /dev/null"},
  };
  std::map<std::string, Series> series;
  for (int round = 0; round < runs; ++round)
    for (const auto& [name, command] : commands) {
      RemoveTree(Utf8ToUtf16(out));
      CreateFolders(Utf8ToUtf16(out));
      series[name].Add(Run(command));
    }
  PrintRatio("CSV export of live rows", series["csv"], "sqlite3 -csv > file", series["tool csv"], 0.7);
  PrintRatio("show T > /dev/null", series["show"], "sqlite3 -separator TAB", series["tool tsv"], 1.0);
  PrintRatio("show T --deleted (none deleted)", series["deleted"], "show T", series["show"], 0.2);
  std::printf("show T --deleted (1%% deleted)        %5.2f s | show T of that file  %5.2f s | %5.2fx\n",
              Median(series["deleted 1%"].seconds), Median(series["show 1%"].seconds),
              Median(series["deleted 1%"].seconds) / Median(series["show 1%"].seconds));
  PrintRatio("SQLite export of live rows", series["sqlite"], "sqlite3 -csv > file", series["tool csv"], 1.5);
  std::printf("mixed scripts:\n");
  PrintRatio("CSV export of live rows", series["csv scripts"], "sqlite3 -csv > file", series["tool csv scripts"], 0.7);
  PrintRatio("show M > /dev/null", series["show scripts"], "sqlite3 -separator TAB", series["tool tsv scripts"], 1.0);
  PrintRatio("SQLite export of live rows", series["sqlite scripts"], "sqlite3 -csv > file", series["tool csv scripts"], 1.5);
  std::printf("CSV export with its recovery report   %.2f s (the report adds %.2f s)\n", Median(series["csv report"].seconds),
              Median(series["csv report"].seconds) - Median(series["csv"].seconds));
  RemoveTree(Utf8ToUtf16(folder));
  CreateFolders(Utf8ToUtf16(folder));

  // One value of 500 MB, and a statement of 200 MB: peak memory must stay within 100 MB plus it.
  constexpr long kBlobBytes = 500L * 1000 * 1000, kStatementBytes = 200L * 1000 * 1000;
  const double blobLimit = 100 + kBlobBytes / 1048576.0, statementLimit = 100 + kStatementBytes / 1048576.0;
  const std::string blobFile = folder + "/blob.db", statementFile = folder + "/statement.db";
  if (!BuildInChild(blobFile, "PRAGMA journal_mode = OFF; CREATE TABLE B(id INTEGER PRIMARY KEY, b BLOB);"
                              "INSERT INTO B VALUES(1, randomblob(" + std::to_string(kBlobBytes) + "));"))
    return 1;
  // The SQLite export makes the table from its own statement: the library's own peak for that
  // is measured by the sqlite3 tool making the same table in a new database. The statement is
  // gone from this process before any measurement (a child starts with its parent's memory).
  const std::string statementSql = folder + "/statement.sql";
  {
    const std::string statement = "CREATE TABLE S(a INTEGER, b TEXT /* " + std::string(kStatementBytes, 'x') + " */);";
    if (!BuildInChild(statementFile, "PRAGMA journal_mode = OFF; " + statement + " INSERT INTO S VALUES(1, 'one');"))
      return 1;
    std::FILE* f = std::fopen(statementSql.c_str(), "wb");
    if (!f || std::fwrite(statement.data(), 1, statement.size(), f) != statement.size()) return 1;
    std::fclose(f);
  }
  const auto exportOf = [&](const std::string& path, const char* format) {
    RemoveTree(Utf8ToUtf16(out));
    CreateFolders(Utf8ToUtf16(out));
    return Run("exec " + Quoted(kCli) + " export " + Quoted(path) + " --format " + format + " --quiet --out " +
               Quoted(out) + " > /dev/null");
  };
  const Figures blobTool = Run("exec sqlite3 " + Quoted(blobFile) + " 'select length(b) from B' > /dev/null");
  PrintPeak("SQLite export, 500 MB blob", exportOf(blobFile, "sqlite"), "sqlite3 select length(b)", blobTool,
            blobLimit);
  PrintPeak("CSV export, 500 MB blob", exportOf(blobFile, "csv"), "sqlite3 select length(b)", blobTool, blobLimit);
  PrintPeak("show, 500 MB blob", Run("exec " + Quoted(kCli) + " show " + Quoted(blobFile) + " B > /dev/null"),
            "sqlite3 select length(b)", blobTool, blobLimit);
  const Figures statementTool = Run("exec sqlite3 " + Quoted(statementFile) + " 'select * from S' > /dev/null");
  const Figures makeTool = Run("exec sqlite3 " + Quoted(folder + "/made.db") + " < " + Quoted(statementSql));
  PrintPeak("SQLite export, 200 MB statement", exportOf(statementFile, "sqlite"), "sqlite3 making table S", makeTool,
            statementLimit);
  PrintPeak("CSV export, 200 MB statement", exportOf(statementFile, "csv"), "sqlite3 select * from S",
            statementTool, statementLimit);
  PrintPeak("list, 200 MB statement", Run("exec " + Quoted(kCli) + " list " + Quoted(statementFile) + " > /dev/null"),
            "sqlite3 select * from S", statementTool, statementLimit);
  RemoveTree(Utf8ToUtf16(folder));
  return 0;
}
