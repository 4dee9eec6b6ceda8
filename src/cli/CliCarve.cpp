// lithorex-cli carve IMAGE... --out DIR [--sector N] [--quiet]
#include "cli/CliCarve.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "export/CarveJob.h"
#include "platform/Text.h"

namespace lithorex::cli {

// Turns the carve command's arguments into one RunCarve call, and its result into messages and an
// exit status. The arguments are checked in full first, so a usage mistake returns 2 before any
// image is opened. While RunCarve works, callbacks print finished paths to stdout and draw
// progress on stderr, which leaves stdout with paths alone for a pipe. The result is then walked
// image by image: warnings leave the status as it is, failures make it 1, and a stopped run
// returns 130.
const char kCarveUsage[] =
    "  carve IMAGE... --out DIR [--sector N] [--quiet]\n"
    "                                 finds SQLite databases in raw images (disk images, memory\n"
    "                                 dumps, raw flash) at every N-byte boundary (default 512):\n"
    "                                 each database rebuilt, also from pages found elsewhere by\n"
    "                                 its tree's links, becomes DIR/IMAGE@OFFSET.db, table pages\n"
    "                                 whose database is gone become DIR/IMAGE.pages-N.db (each row\n"
    "                                 with its image offset); prints the files written and writes\n"
    "                                 DIR/carve.json (page offsets, assembly, SHA-256 of each file\n"
    "                                 and of each image before and after); the images are only read\n";

namespace {

// Returns 1 so that a caller can print and set the failing status in one expression; callers that
// only warn drop the result.
int Problem(const std::string& text) {
  std::fprintf(stderr, "lithorex: %s\n", text.c_str());
  return 1;
}

}  // namespace

int Carve(const std::vector<std::string>& args, bool (*stopRequested)()) {
  std::vector<std::u16string> images;
  std::u16string out;
  int64_t sector = 512;
  bool quiet = false, optionsEnded = false;
  // Starts at 1 because args[0] is the command word itself.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // rfind with position 0 tests the prefix alone. An argument with a single dash counts as an
    // image, and after "--" so does one that begins with two dashes.
    if (optionsEnded || arg.rfind("--", 0) != 0) images.push_back(Utf8ToUtf16(arg));
    else if (arg == "--") optionsEnded = true;
    else if (arg == "--quiet") quiet = true;
    else if ((arg == "--out" || arg == "--sector") && i + 1 >= args.size()) {
      std::fprintf(stderr, "lithorex: missing value of %s (see lithorex-cli --help)\n", arg.c_str());
      return 2;
    } else if (arg == "--out") out = Utf8ToUtf16(args[++i]);
    else if (arg == "--sector") {
      const std::string& value = args[++i];
      int64_t parsed = 0;
      // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535
      // is 1024 and is refused.
      if (!ParseNumberText(Utf8ToUtf16(value), parsed) || parsed < 512 || parsed > 65536 || (parsed & (parsed - 1))) {
        std::fprintf(stderr, "lithorex: --sector takes a power of two from 512 to 65536 (see lithorex-cli --help)\n");
        return 2;
      }
      sector = parsed;
    } else {
      std::fprintf(stderr, "lithorex: unknown option %s (see lithorex-cli --help)\n", arg.c_str());
      return 2;
    }
  }
  if (images.empty()) {
    std::fprintf(stderr, "lithorex: carve needs at least one IMAGE (see lithorex-cli --help)\n");
    return 2;
  }
  if (out.empty()) {
    std::fprintf(stderr, "lithorex: carve needs --out DIR (see lithorex-cli --help)\n");
    return 2;
  }
  CarveOptions options;
  options.sector = sector;
  options.stopRequested = stopRequested;
  // Progress relies on carriage returns and an erase sequence, which would clutter a log file, so
  // it is drawn on a terminal only.
  const bool drawProgress = !quiet && isatty(STDERR_FILENO);
  if (drawProgress)
    options.progress = [](const std::u16string& image, int64_t done, int64_t total) {
      // The carriage return makes each report overwrite the one before. A total of 0 shows as 100%
      // instead of dividing by zero.
      std::fprintf(stderr, "\r%s: %3d%%", Utf16ToUtf8(image).c_str(), total > 0 ? static_cast<int>(done * 100 / total) : 100);
      std::fflush(stderr);
    };
  const CarveResult result = RunCarve(images, out, options, [&](const std::u16string& path) {
    // Erases the progress line first, since stdout and stderr often share the terminal and the
    // path would otherwise land behind the percentage.
    if (drawProgress) std::fputs("\r\033[K", stderr);
    std::printf("%s\n", Utf16ToUtf8(path).c_str());
    // Stdout to a pipe is buffered in blocks; flushing lets the reader see a path as soon as it is
    // reported.
    std::fflush(stdout);
  });
  if (drawProgress) std::fputs("\r\033[K", stderr);

  int status = 0;
  size_t databases = 0;
  for (const CarvedImage& image : result.images) {
    const std::string name = Utf16ToUtf8(image.path);
    if (!image.error.empty()) {
      // The other images are still reported after this one fails, but the status stays 1 to the
      // end.
      status = Problem(name + ": " + image.error);
      continue;
    }
    // A warning: the result of Problem is dropped, so a changed image does not by itself make the
    // command fail. Without a first hash there is nothing to compare.
    if (!image.sha256Before.empty() && image.sha256After != image.sha256Before)
      Problem(name + ": the image changed while it was carved (SHA-256 before and after differ)");
    size_t found = 0, logs = 0;
    for (const CarvedFile& file : image.files) {
      // Logs are counted apart from `found`, so an image that gave nothing but logs is still
      // reported below as having no database, with the number of logs added.
      if (file.kind == CarvedFile::Kind::kWal) {
        ++logs;
        continue;
      }
      ++found;
      // Also a warning, raised by a count of missing tree pages or by a -1 among the page offsets;
      // the file still counts as found.
      if (file.kind == CarvedFile::Kind::kDatabase && (file.treePagesMissing > 0 || file.pageOffsets.end() !=
                                                       std::find(file.pageOffsets.begin(), file.pageOffsets.end(), -1)))
        Problem(Utf16ToUtf8(file.path) + ": " + std::to_string(file.treePagesMissing) +
                " tree pages not found in the image, rows may be missing");
      if (!quiet) {
        if (file.kind == CarvedFile::Kind::kPages) {
          for (const CarvedTable& table : file.tables)
            std::fprintf(stderr, "%s: %s: %lld rows from %zu pages%s\n", Utf16ToUtf8(file.path).c_str(),
                         Utf16ToUtf8(table.name).c_str(), static_cast<long long>(table.rows), table.pageOffsets.size(),
                         table.valuesCut ? (", " + std::to_string(table.valuesCut) + " values cut (overflow pages not found)").c_str() : "");
        } else {
          std::fprintf(stderr, "%s: %lld pages from offset %lld\n", Utf16ToUtf8(file.path).c_str(),
                       static_cast<long long>(file.pageCount), static_cast<long long>(file.offset));
        }
      }
    }
    databases += found;
    // Stays silent when the run stopped or failed as a whole, because an image with no files may
    // then simply not have been searched to its end.
    if (found == 0 && image.error.empty() && result.error.empty() && !result.stopped)
      status = Problem(name + ": no SQLite database or page found" +
                       (logs ? " (" + std::to_string(logs) + " write-ahead log(s) written without their database)" : ""));
  }
  // Tested before the run's error, so a stop takes precedence. 130 is the shell's customary status
  // for an interrupted command, 128 plus signal number 2.
  if (result.stopped) {
    Problem("stopped; the files finished so far are whole and listed in carve.json");
    return 130;
  }
  if (!result.error.empty()) return Problem(result.error);
  // Covers a result that lists no images: the loop above then never ran and the status would still
  // be 0.
  if (databases == 0) status = 1;
  return status;
}

}  // namespace lithorex::cli
