// The examiner's commands on large files: `search` over a database of about SIZE_MB megabytes
// (default 1024) beside `grep -c` (and `grep -ci`, as the search ignores case) over a CSV export of
// the same rows made by the sqlite3 tool; and `timeline` of a million rows with a time column
// beside `show` of them. Each command runs in a child process, RUNS rounds (default 3), taking
// turns; the figures are the medians, wall and processor time.
//
// usage: workbench_bench [SIZE_MB] [FOLDER] [RUNS]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

using namespace lithorex;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
  std::vector<double> seconds, cpuSeconds;
  bool failed = false;
  void Add(const bench::Figures& f, bool statusMatters = true) {
    seconds.push_back(f.seconds);
    cpuSeconds.push_back(f.cpuSeconds);
    failed = failed || (statusMatters && f.status != 0);
  }
};

bench::Figures Shell(const std::string& command) {
  return bench::RunInChild([&] {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

void PrintSeries(const char* what, const Series& s) {
  std::printf("%-52s %8.2f s %8.2f s cpu%s\n", what, Median(s.seconds), Median(s.cpuSeconds), s.failed ? "  (failed)" : "");
}

void Ratio(const char* what, const Series& ours, const Series& theirs, double target) {
  const double cpu = Median(ours.cpuSeconds) / std::max(Median(theirs.cpuSeconds), 1e-6);
  const double wall = Median(ours.seconds) / std::max(Median(theirs.seconds), 1e-6);
  std::printf("%s: %.2fx processor, %.2fx wall (target <= %.1fx)%s\n", what, cpu, wall, target,
              wall <= target ? "  met" : "  NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 1024;
  const std::string folder = argc > 2 ? argv[2] : Utf16ToUtf8(UserTempFolder()) + "workbench-bench";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  CreateFolders(Utf8ToUtf16(folder));
  const std::string cli = Utf16ToUtf8(ProgramFolder()) + "../src/cli/lithorex-cli";

  // ---- search ----
  const std::string path = folder + "/search.db", csv = folder + "/search.csv", count = folder + "/grep.count";
  const long rows = megabytes * 1024 * 1024 / 75;
  if (!bench::BuildDatabase(path, "PRAGMA page_size = 4096;" + bench::MixedRowsSql(rows))) return 1;
  Shell("exec sqlite3 -csv '" + path + "' 'select * from T' > '" + csv + "'");
  std::printf("search: %s %.0f MB (%ld rows), CSV export %.0f MB\n", path.c_str(),
              static_cast<double>(FileSize(Utf8ToUtf16(path))) / 1e6, rows,
              static_cast<double>(FileSize(Utf8ToUtf16(csv))) / 1e6);
  // A text in one row in about ten thousand.
  const std::string text = "Customer 12345";
  Series search, grep, grepIgnoringCase;
  for (int round = 0; round < runs; ++round) {
    search.Add(Shell("exec '" + cli + "' search '" + path + "' '" + text + "' > /dev/null 2>&1"));
    // Not to /dev/null: GNU grep then stops at the first match, whatever -c asks.
    grep.Add(Shell("exec grep -c '" + text + "' '" + csv + "' > '" + count + "'"), false);
    grepIgnoringCase.Add(Shell("exec grep -ci '" + text + "' '" + csv + "' > '" + count + "'"), false);
  }
  PrintSeries("lithorex-cli search FILE TEXT", search);
  PrintSeries("grep -c TEXT over the CSV export", grep);
  PrintSeries("grep -ci TEXT over the CSV export", grepIgnoringCase);
  Ratio("search / grep -c", search, grep, 1.5);
  Ratio("search / grep -ci", search, grepIgnoringCase, 1.5);
  RemoveFile(Utf8ToUtf16(path));
  RemoveFile(Utf8ToUtf16(csv));

  // ---- timeline ----
  const std::string events = folder + "/events.db";
  if (!bench::BuildDatabase(events,
                            "PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                            "CREATE TABLE E(id INTEGER PRIMARY KEY, who TEXT, created_at INTEGER, n INTEGER);"
                            "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000000) "
                            "INSERT INTO E SELECT i, 'person ' || (i % 5000), 1600000000 + ((i * 7919) % 100000000), "
                            "i % 100 FROM s;"))
    return 1;
  Series timeline, show;
  for (int round = 0; round < runs; ++round) {
    timeline.Add(Shell("exec '" + cli + "' timeline '" + events + "' > /dev/null"));
    show.Add(Shell("exec '" + cli + "' show '" + events + "' E > /dev/null"));
  }
  PrintSeries("lithorex-cli timeline (1,000,000 rows)", timeline);
  PrintSeries("lithorex-cli show (the same rows)", show);
  Ratio("timeline / show", timeline, show, 2.0);
  RemoveTree(Utf8ToUtf16(folder));
  return 0;
}
