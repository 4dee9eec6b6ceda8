// Large files: builds a database of about SIZE_MB megabytes (default 1024) and prints the time and
// peak memory of the schema scan, of showing its largest table through the command line beside
// the sqlite3 tool printing the same table, and of a CSV export of it. Each step runs in a child
// process so its figures are its own. `show` and the tool take turns, RUNS rounds of them
// (default 3), and each is the median of its rounds: wall time and processor time, as other
// work on the machine stretches the first but hardly the second.
//
// usage: large_file_bench [SIZE_MB] [FOLDER] [RUNS]
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
Figures Measure(const std::function<int()>& work) { return bench::RunInChild(work); }

// Rows of about 130 bytes: a key, numbers, two texts and a small blob; one 2 MB value too, the
// largest single value of the file.
bool Build(const std::string& path, long megabytes) {
  const long rows = megabytes * 1024 * 1024 / 140;
  const std::string sql =
      "PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "CREATE TABLE small(id INTEGER PRIMARY KEY, note TEXT); INSERT INTO small VALUES(1, 'first');"
      "CREATE TABLE big(id INTEGER PRIMARY KEY, qty INTEGER, price REAL, name TEXT, memo TEXT, tag BLOB);"
      "CREATE INDEX big_qty ON big(qty);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
      ") INSERT INTO big SELECT i, i % 1000, i / 3.0, 'Customer number ' || i, "
      "printf('%.40c memo %d', 'm', i), CAST(printf('%016X', i * 2654435761) AS BLOB) FROM n;"
      "INSERT INTO big(qty, memo) VALUES(1, printf('%.2000000c', 'L'));";
  return bench::BuildDatabase(path, sql);
}

void Print(const char* what, const Figures& f) {
  std::printf("%-36s %8.2f s %9.1f MiB peak%s\n", what, f.seconds, f.peakMiB, f.status == 0 ? "" : "  (failed)");
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The median wall and processor time of a command's rounds, its largest peak, and whether any
// round failed.
struct Series {
  std::vector<double> seconds, cpuSeconds;
  double peakMiB = 0;
  bool failed = false;
  void Add(const Figures& f) {
    seconds.push_back(f.seconds);
    cpuSeconds.push_back(f.cpuSeconds);
    peakMiB = std::max(peakMiB, f.peakMiB);
    failed = failed || f.status != 0;
  }
};

void PrintSeries(const char* what, const Series& s) {
  std::printf("%-36s %8.2f s %8.2f s cpu %9.1f MiB peak%s\n", what, Median(s.seconds), Median(s.cpuSeconds),
              s.peakMiB, s.failed ? "  (failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
  const std::string folder = argc > 2 ? argv[2] : Utf16ToUtf8(UserTempFolder()) + "large-bench";
  CreateFolders(Utf8ToUtf16(folder));
  const std::string path = folder + "/large.db";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const auto built = std::chrono::steady_clock::now();
  if (!Build(path, megabytes)) return 1;
  std::printf("built %s: %.0f MB in %.1f s\n", path.c_str(), static_cast<double>(FileSize(Utf8ToUtf16(path))) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count());

  Print("schema scan and staging database", Measure([&] {
          QuillonSQLiteParser parser;
          return parser.LoadDatabase(Utf8ToUtf16(path)) ? 0 : 1;
        }));
  const std::string cli = Utf16ToUtf8(ProgramFolder()) + "../src/cli/lithorex-cli";
  const auto shell = [](const std::string& command) {
    return Measure([&] {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
  };
  Series show, tool;
  for (int round = 0; round < runs; ++round) {
    show.Add(shell("exec '" + cli + "' show '" + path + "' big > /dev/null"));
    tool.Add(shell("exec sqlite3 -separator \"$(printf '\\t')\" '" + path + "' 'select * from big' > /dev/null"));
  }
  PrintSeries("lithorex-cli show big > /dev/null", show);
  PrintSeries("sqlite3 -separator TAB select * from big", tool);
  const double wallRatio = Median(show.seconds) / Median(tool.seconds);
  const double cpuRatio = Median(show.cpuSeconds) / Median(tool.cpuSeconds);
  // The target is judged on processor time: wall time on a shared machine measures the others too.
  std::printf("show / sqlite3: %.2fx processor (target <= 1.3x)%s, %.2fx wall\n", cpuRatio,
              cpuRatio <= 1.3 ? "  met" : "  NOT MET", wallRatio);
  Print("CSV export of big (live and deleted)", Measure([&] {
          QuillonSQLiteParser parser;
          if (!parser.LoadDatabase(Utf8ToUtf16(path))) return 1;
          const std::string out = folder + "/out";
          RemoveTree(Utf8ToUtf16(out));
          CreateFolders(Utf8ToUtf16(out));
          const auto job = RunExportJob(parser, {.type = kExportCSV, .activeRecords = true, .deletedRecords = true},
                                        Utf8ToUtf16(out), {{Utf8ToUtf16(path), {u"big"}, {}, {}, {}}});
          return job.failed ? 1 : 0;
        }));
  std::printf("largest single value: 2.0 MB (the memory target is 100 MB plus that)\n");
  RemoveTree(Utf8ToUtf16(folder));
  return 0;
}
