// Writes table rows to PDF through Folioport the way the export does (page limit 100, the page
// count asked before every row, rollover to T_(n).pdf) and prints the time for 10,000, 25,000
// and 50,000 rows, to show that writing is linear in the rows.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Folioport.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// Compared with >= before a row is written, so a file that has reached this many pages gets no
// further row.
constexpr int kPagesPerPdf = 100;

const char* const kNames[] = {"Margaret Whitfield", "Γιώργος Παπαδόπουλος", "Дмитрий Соколов", "王小明",
                              "Ahmed Al-Farsi", "Søren Kierkegård", "佐藤 花子", "José Álvarez"};

// The i-th row as name,value pairs, each closed by the separator text, the last one too. Row 1000
// gets kNames[0], amount 3.25 (1000 % 997 = 3) and day 20 (10 + 1000 % 18); days run from 10 to
// 27, so they keep two digits.
std::u16string Row(int i) {
  const std::string row = "id," + std::to_string(i) + "ColoumSepraterForPDF" + "name," + kNames[i % 8] +
                          "ColoumSepraterForPDF" + "email,customer" + std::to_string(i) +
                          "@example.orgColoumSepraterForPDF" + "amount," + std::to_string(i % 997) + ".25" +
                          "ColoumSepraterForPDF" + "created,2023-04-" + std::to_string(10 + i % 18) +
                          " 12:34:56ColoumSepraterForPDF" +
                          "note,Delivered to the front desk, signed by the night porter.ColoumSepraterForPDF";
  return lithorex::Utf8ToUtf16(row);
}

// User plus system time of the whole process, all threads, since it started; a span is the
// difference of two calls.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  // RTLD_NOW binds the library's functions here, so a missing one fails the load and no binding
  // falls into the timed loop.
  void* library = ::dlopen(LITHOREX_PROGRAM_DIR "/libFolioport.so", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "cannot load Folioport: %s\n", ::dlerror());
    return 1;
  }
  auto write = reinterpret_cast<FolioportWriteRowInFileFn>(::dlsym(library, "WriteRowInFile"));
  auto pages = reinterpret_cast<FolioportGetNumberOfPagesFn>(::dlsym(library, "GetNumberOfPages"));
  auto finish = reinterpret_cast<FolioportFinishAllDocumentsFn>(::dlsym(library, "FinishAllDocuments"));

  std::printf("rows    files  pages  failed  wall s  cpu s  rows/s\n");
  for (const int rows : {10000, 25000, 50000}) {
    const std::u16string folder = lithorex::UserTempFolder() + u"pdf-bench/";
    // A T.pdf left by a stopped run would pass the PathExists test below and bring its old pages
    // into the count.
    lithorex::RemoveTree(folder);
    lithorex::CreateFolders(folder);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    int file = 0, failed = 0, totalPages = 0;
    std::u16string path = folder + u"T.pdf";
    for (int i = 1; i <= rows; ++i) {
      // The existence test comes first, so the page count is asked only of a file already on disk.
      if (lithorex::PathExists(path) && pages(path.c_str()) >= kPagesPerPdf) {
        // The full file's pages are added before path moves on to T_(1).pdf, T_(2).pdf and so on.
        totalPages += pages(path.c_str());
        path = folder + u"T_(" + lithorex::ToDecimal(++file) + u").pdf";
      }
      if (!write(path.c_str(), Row(i).c_str(), i, 0)) ++failed;
    }
    // The loop adds pages only at a rollover, so the last file is still to be counted.
    totalPages += pages(path.c_str());
    // Finishing comes before the clocks are read, so its work is part of the time; a failure here
    // adds one to the failed rows.
    if (!finish()) ++failed;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    // file counts rollovers, so the number of files is one more.
    std::printf("%-7d %5d  %5d  %6d  %6.2f  %5.2f  %6.0f\n", rows, file + 1, totalPages, failed, wall, cpu,
                rows / wall);
    lithorex::RemoveTree(folder);
  }
  ::dlclose(library);
  return 0;
}
