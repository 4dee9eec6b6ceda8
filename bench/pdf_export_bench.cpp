// PDF export speed through the export job: a table of N rows (an INTEGER PRIMARY KEY and five
// columns with names in several scripts) exported to PDF files of 10 pages each, with no pause
// between rows. Prints the time for 10,000, 25,000 and 50,000 rows, to show that the export is
// linear in the rows (target: 50,000 rows in under 10 seconds), and then for 2,000 rows of a
// 40-column table, which is too wide for a grid and is laid out in blocks. Wall time suffers
// from other work on the machine; processor time is the steadier figure.
//
// usage: pdf_export_bench [ROWS...]
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "export/ExportJob.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"

namespace {

using namespace lithorex;

// The rows' values in several scripts.
constexpr char kName[] =
    "CASE i % 4 WHEN 0 THEN 'Margaret Whitfield' WHEN 1 THEN 'Γιώργος Παπαδόπουλος'"
    " WHEN 2 THEN 'Дмитрий Соколов' ELSE '王小明' END";

std::string Rows(long rows) {
  return "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") INSERT INTO T SELECT i, ";
}

// Six columns: a grid.
std::string NarrowTable(long rows) {
  return "CREATE TABLE T(id INTEGER PRIMARY KEY, name TEXT, email TEXT, amount REAL, created TEXT, note TEXT);" +
         Rows(rows) + kName +
         ", 'customer' || i || '@example.org', (i % 997) + 0.25, '2023-04-' || (10 + i % 18) || ' 12:34:56',"
         " 'Delivered to the front desk, signed by the night porter.' FROM n;";
}

// Forty columns: too wide for a grid, so each row is a block.
std::string WideTable(long rows) {
  std::string columns, values;
  for (int c = 1; c < 40; ++c) {
    columns += ", c" + std::to_string(c) + " TEXT";
    values += c % 3 == 0 ? std::string(", ") + kName : c % 3 == 1 ? ", 'value ' || i || '/" + std::to_string(c) + "'"
                                                                   : ", 'Delivered to the front desk.'";
  }
  return "CREATE TABLE T(id INTEGER PRIMARY KEY" + columns + ");" + Rows(rows) + values.substr(2) + " FROM n;";
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Folioport as the program loads it, from the folder the components are built in.
void* LoadBesideTheProgram(const std::string& name) {
  return ::dlopen((LITHOREX_PROGRAM_DIR "/" + SharedLibraryFileName(name)).c_str(), RTLD_NOW | RTLD_LOCAL);
}


// Builds a database with `sql` in `folder`, exports its table T to PDF and prints one line of
// figures; false after a failure.
bool Measure(const std::string& label, const std::string& folder, const std::string& sql, long rows) {
  RemoveTree(Utf8ToUtf16(folder));
  CreateFolders(Utf8ToUtf16(folder));
  const std::string source = folder + "/bench.db";
  if (!bench::BuildDatabase(source, sql)) return false;

  QuillonSQLiteParser parser;
  parser.pdfCalls.load = &LoadBesideTheProgram;
  if (!parser.LoadDatabase(Utf8ToUtf16(source))) return false;
  ExportOptions options;
  options.type = kExportPDF;
  options.activeRecords = options.deletedRecords = true;
  options.pagesPerPdf = 10;
  options.pdfPauseMilliseconds = 0;

  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  const ExportJobResult result =
      RunExportJob(parser, options, Utf8ToUtf16(folder), {{Utf8ToUtf16(source), {u"T"}, {}, {}, {}}});
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;

  if (result.databases.empty() || result.databases[0].tables.empty()) return false;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Utf16ToUtf8(result.databases[0].folder)))
    files += entry.path().extension() == ".pdf";
  std::printf("%-7s %7ld %5d  %7lld  %6.2f  %5.2f  %6.0f\n", label.c_str(), rows, files,
              static_cast<long long>(result.databases[0].tables[0].liveRows), wall, cpu, rows / cpu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 25000, 50000};

  const std::string folder = Utf16ToUtf8(UserTempFolder()) + "pdf-export-bench";
  std::printf("layout     rows files  written  wall s  cpu s  rows/cpu s\n");
  for (const long rows : sizes)
    if (!Measure("grid", folder, NarrowTable(rows), rows)) return 1;
  constexpr long kWideRows = 2000;
  if (!Measure("blocks", folder, WideTable(kWideRows), kWideRows)) return 1;
  RemoveTree(Utf8ToUtf16(folder));
  return 0;
}
