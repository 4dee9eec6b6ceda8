// Carving databases out of raw images: rows recovered per case (a database whole, split in two
// runs, without its first page, two page sizes, beside its write-ahead log, a few hundred small
// ones), counted against what sqlite3 reads from the files the image was built from; the scan's
// speed in processor time on an image of random bytes holding a few databases, beside reading
// the same image from the page cache; and peak memory carving a sparse multi-gigabyte image
// (read whole, its holes as zeros, never stored). Each carve runs in a child process so its
// figures are its own.
//
// usage: carve_bench [RANDOM_MB] [SPARSE_GB] [FOLDER]
//        carve_bench assembly [FOLDER] [PAGES]   (only a database in fragments of PAGES pages (4): the
//        displaced-page search)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "export/CarveJob.h"
#include "platform/CFile64.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "recovery/ImageScan.h"

namespace {

using namespace lithorex;

// Sizes the buffer by seeking to the end, then takes the file in one read. A short read empties
// the result, so callers get the whole file or nothing.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
  }
  return bytes;
}

// Writes `bytes` at `offset` of the file at `path` (made when missing; the rest stays a hole).
void PutAt(const std::string& path, int64_t offset, const uint8_t* bytes, size_t count) {
  // No truncation here: several calls build up one image, each leaving the others' bytes in place.
  // A caller that wants a fresh image must remove the old file first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return;
  for (size_t done = 0; done < count;) {
    // pwrite may take fewer bytes than asked, so each pass goes on from `done`; an error or a zero
    // count ends the loop.
    const ssize_t n = ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The fixed seed gives the same bytes on every run, so figures from two runs compare the same
// image. The old file goes first because PutAt would keep any longer tail it had.
void RandomFile(const std::string& path, int64_t size, uint32_t seed) {
  std::remove(path.c_str());
  std::mt19937_64 random(seed);
  // 131072 words of 8 bytes make a 1 MiB block, so a 16 MiB image takes 16 passes; the minimum
  // below cuts the last block to what is left.
  std::vector<uint64_t> block(1 << 17);
  for (int64_t done = 0; done < size;) {
    for (auto& word : block) word = random();
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(block.size() * 8)));
    PutAt(path, done, reinterpret_cast<const uint8_t*>(block.data()), n);
    done += static_cast<int64_t>(n);
  }
}

// Rows whose shape varies with i: every 97th note is 3000 characters long, which spills into
// overflow pages at a page size of 1024 but fits in a leaf at 4096 or 8192. The index on name adds
// pages whose entries repeat table data.
std::string PeopleSql(int rows, int pageSize) {
  // The page size has to come before the first CREATE TABLE, since SQLite fixes it once the
  // database has content.
  return "PRAGMA page_size = " + std::to_string(pageSize) +
         "; CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT);"
         "CREATE INDEX people_name ON people(name);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) + ")"
         " INSERT INTO people SELECT i, 'person ' || (i * 7), i / 4.0,"
         " CASE WHEN i % 97 = 0 THEN printf('%.*c', 3000, 'x') ELSE printf('%.*c', i % 50, 'n') END FROM n;";
}

// Returns the first column of the query's first row, or -1 when the file does not open, the
// statement does not compile (a missing table, for one) or no row comes.
long Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  long n = -1;
  // Without the create flag a missing file is an error, and so -1, instead of a new empty
  // database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
      n = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  // Reached after a failed open too: SQLite can hand back a handle even then, and it still has to
  // be closed.
  sqlite3_close(db);
  return n;
}

// What SQLite's integrity check says of a carved file (its first line).
std::string Quick(const std::string& path) {
  sqlite3* db = nullptr;
  std::string said = "could not be opened";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
      const int step = sqlite3_step(statement);
      // The text belongs to the statement, so it is copied into `said` before the finalize below.
      // A step that gives no row reports the connection's error message instead.
      said = step == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) : sqlite3_errmsg(db);
      // Only the first result row is read, but it can hold several lines: one with two line breaks
      // becomes its first line and " (+2 lines)", while a plain "ok" stays as it is.
      const size_t lines = static_cast<size_t>(std::count(said.begin(), said.end(), '\n'));
      if (lines > 0) said = said.substr(0, said.find('\n')) + " (+" + std::to_string(lines) + " lines)";
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return said;
}

// Rows in every table of every output of a carve whose name starts with `table` (people,
// lost_and_found_4, t): what the examiner gets back.
long RowsRecovered(const CarveResult& result, const std::string& table) {
  // Sums over all outputs, so a row that turns up in two of them counts twice and the printed
  // share can pass 100%.
  long rows = 0;
  for (const auto& image : result.images)
    for (const auto& file : image.files) {
      // Log outputs add nothing to the sum.
      if (file.kind == CarvedFile::Kind::kWal) continue;
      const std::string path = Utf16ToUtf8(file.path);
      if (file.kind == CarvedFile::Kind::kDatabase) {
        // A carved database is opened and asked for exactly `table`; Count's -1 for a file that
        // lacks it must not lower the sum, hence the test for a positive number.
        const long n = Count(path, "SELECT count(*) FROM " + table);
        if (n > 0) rows += n;
      } else {
        // Other outputs are not opened: the carve's own row counts are used, whatever the tables
        // are called, since a table rebuilt without its schema may not have its old name.
        for (const auto& t : file.tables)
          if (!t.indexKind) rows += static_cast<long>(t.rows);  // index entries repeat rows
      }
    }
  return rows;
}

// One line of the first results table: `stored` is the expected number of rows, `recovered` what
// RowsRecovered found, `outputs` the number of files the carve wrote.
struct Case {
  std::string name;
  long stored = 0;
  long recovered = 0;
  size_t outputs = 0;
};

// 19000 recovered of 20000 stored prints 95.00%; with nothing stored the share is 0 rather than a
// division by zero.
void Print(const Case& c) {
  std::printf("| %-34s | %9ld | %9ld | %6.2f%% | %7zu |\n", c.name.c_str(), c.stored, c.recovered,
              c.stored ? 100.0 * static_cast<double>(c.recovered) / static_cast<double>(c.stored) : 0.0, c.outputs);
  // Shows each case as soon as it is done, even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

// Runs the carve in this process, not through RunInChild: the row count needs the CarveResult, and
// a child hands back only its exit status and resource figures.
Case Carve(const std::string& folder, const std::string& name, const std::string& image, long stored,
           const std::string& table) {
  // The case's printed name becomes part of the folder name, so it must not contain a slash.
  // Clearing the folder keeps an earlier run's files out of this one.
  const std::string out = folder + "/out-" + name;
  RemoveTree(Utf8ToUtf16(out));
  const CarveResult result = RunCarve({Utf8ToUtf16(image)}, Utf8ToUtf16(out), CarveOptions{});
  Case c{name, stored, RowsRecovered(result, table), result.FilesWritten()};
  return c;
}

}  // namespace

// A database cut into many small fragments laid out of order, among the headerless pages of
// copies of another application's file: every fragment but the first is found by a search among many finds.
void AssemblyCase(const std::string& folder, size_t kFragmentPages) {
  const std::string big = folder + "/frag.db", other = folder + "/other.db";
  bench::BuildDatabase(big, PeopleSql(60000, 1024));
  // Another application's file: other tables, rowids in the same range.
  bench::BuildDatabase(other, "PRAGMA page_size = 1024; CREATE TABLE events(id INTEGER PRIMARY KEY, at REAL, what TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
                              " INSERT INTO events SELECT i, i * 1.5, printf('%.*c', i % 30, 'e') FROM n;");
  const auto bytes = ReadAll(big), noise = ReadAll(other);
  const long stored = Count(big, "SELECT count(*) FROM people");
  const std::string image = folder + "/frag.img";
  // PutAt never shortens a file, so a longer image from an earlier run would leave its tail
  // behind.
  std::remove(image.c_str());
  constexpr size_t kPage = 1024;
  std::vector<size_t> fragments;
  // Byte offsets of the fragments in the database: with 4 pages of 1024 bytes they are 0, 4096,
  // 8192 and so on. The step must not be zero or the loop would not end; main passes at least 1.
  for (size_t at = 0; at < bytes.size(); at += kFragmentPages * kPage) fragments.push_back(at);
  // The first fragment first (its header), the rest shuffled.
  std::mt19937 random(11);
  std::shuffle(fragments.begin() + 1, fragments.end(), random);
  std::vector<uint8_t> filler(4096);
  int64_t at = 0;
  // Writes 512 to 3584 random bytes, well within the filler, and moves `at` past them. The sizes
  // are multiples of 512, as are all the pieces, so every piece starts on a sector boundary though
  // not always on a multiple of the page size.
  const auto gap = [&] {
    for (auto& b : filler) b = static_cast<uint8_t>(random());
    const size_t n = 512 * (1 + random() % 7);
    PutAt(image, at, filler.data(), n);
    at += static_cast<int64_t>(n);
  };
  for (int copy = 0; copy < 12; ++copy) {  // headerless copies: pages of no database found
    // Leaves out the first 1024 bytes, the page with the SQLite header and schema.
    PutAt(image, at, noise.data() + kPage, noise.size() - kPage);
    at += static_cast<int64_t>(noise.size() - kPage);
    gap();
  }
  // Must be taken before the loop: the fragment at offset 0 is written first, so this is where the
  // database header lands, and the output's name is built from it.
  const int64_t headerAt = at;
  for (const size_t from : fragments) {
    // The last fragment may be short: a 10-page file in fragments of 4 pages ends with one of 2048
    // bytes.
    PutAt(image, at, bytes.data() + from, std::min(kFragmentPages * kPage, bytes.size() - from));
    at += static_cast<int64_t>(std::min(kFragmentPages * kPage, bytes.size() - from));
    gap();
  }
  CFile64 file;
  file.OpenForRead(Utf8ToUtf16(image));
  ImageIndex index;
  std::string error;
  // This scan only supplies the number of finds for the heading; the timed child scans the image
  // again for itself.
  ScanImage(file, ImageScanOptions{}, index, error);
  std::printf("\nA %zu-page database in %zu fragments of %zu pages, out of order, among 12 headerless copies of\n"
              "another (%zu finds in %.1f MB)\n\n",
              bytes.size() / kPage, fragments.size(), kFragmentPages, index.hits.size(), static_cast<double>(at) / (1 << 20));
  std::printf("| %-44s | %8s | %8s | %9s | %9s |\n", "run", "wall s", "cpu s", "rows", "of stored");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str());
  // Nothing the child changes in memory reaches this process, so the rows are counted afterwards
  // from the file it leaves on disk.
  const bench::Figures f = bench::RunInChild([&] {
    RemoveTree(Utf8ToUtf16(folder + "/out-frag"));
    return RunCarve({Utf8ToUtf16(image)}, Utf8ToUtf16(folder + "/out-frag"), CarveOptions{}).FilesWritten() ? 0 : 1;
  });
  // The database's output is named by where its header was.
  const long rows = Count(folder + "/out-frag/frag.img@" + std::to_string(headerAt) + ".db", "SELECT count(*) FROM people");
  std::printf("\nintegrity of the carved file: %s\n",
              Quick(folder + "/out-frag/frag.img@" + std::to_string(headerAt) + ".db").c_str());
  // The row figure is -1 when no output with the expected name exists or it has no people table.
  std::printf("| %-44s | %8.2f | %8.2f | %9ld | %9ld |\n", "carve (scan, assembly, write)", f.seconds, f.cpuSeconds, rows,
              stored);
  std::remove(image.c_str());
}

// Two modes: "assembly" runs only the fragment case, otherwise the recovery table, the scan speeds
// and the sparse image follow in turn, sharing the three databases built first.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "assembly") {
    const std::string folder = argc > 2 ? argv[2] : Utf16ToUtf8(UserTempFolder()) + "carve_bench";
    CreateFolders(Utf8ToUtf16(folder));
    // A count of 0, or text that atol reads as 0, becomes 1, which keeps the fragment loop moving
    // forward.
    AssemblyCase(folder, argc > 3 ? static_cast<size_t>(std::max(1L, std::atol(argv[3]))) : 4);
    return 0;
  }
  // The speed image gets databases at 100, 200 and 300 MB, so a size given here should leave room
  // beyond 300 MB for the third; the default of 512 does.
  const long randomMb = argc > 1 ? std::atol(argv[1]) : 512;
  const long sparseGb = argc > 2 ? std::atol(argv[2]) : 4;
  const std::string folder = argc > 3 ? argv[3] : Utf16ToUtf8(UserTempFolder()) + "carve_bench";
  CreateFolders(Utf8ToUtf16(folder));
  const std::string a = folder + "/a.db", b = folder + "/b.db", c = folder + "/c.db";
  bench::BuildDatabase(a, PeopleSql(20000, 4096));
  bench::BuildDatabase(b, PeopleSql(8000, 1024));
  bench::BuildDatabase(c, PeopleSql(30000, 8192));
  const auto bytesA = ReadAll(a), bytesB = ReadAll(b), bytesC = ReadAll(c);
  const long rowsA = Count(a, "SELECT count(*) FROM people"), rowsB = Count(b, "SELECT count(*) FROM people"),
             rowsC = Count(c, "SELECT count(*) FROM people");

  std::printf("Rows recovered (stored: counted by sqlite3 in the files the images were built from)\n\n");
  std::printf("| %-34s | %9s | %9s | %7s | %7s |\n", "case", "stored", "recovered", "share", "outputs");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str());
  const int64_t mb = 1 << 20;
  {
    const std::string image = folder + "/whole.img";
    RandomFile(image, 16 * mb, 1);
    // Offset 512512 is a multiple of 512 but not of the 4096-byte page size, so the database's
    // pages are not aligned to pages within the image.
    PutAt(image, 512 * 1001, bytesA.data(), bytesA.size());
    Print(Carve(folder, "whole at a sector boundary", image, rowsA, "people"));
  }
  {
    const std::string image = folder + "/split.img";
    RandomFile(image, 16 * mb, 2);
    // Half the file rounded down to whole pages: 301 pages split into 150 and 151, so no page is
    // cut in two.
    const size_t split = bytesA.size() / 2 / 4096 * 4096;
    PutAt(image, 4096, bytesA.data(), split);
    // The gap is 768 pages and 512 bytes, so the second run is also out of step with the page grid
    // of the first.
    PutAt(image, 4096 + static_cast<int64_t>(split) + 3 * mb + 512, bytesA.data() + split, bytesA.size() - split);
    Print(Carve(folder, "split in two runs", image, rowsA, "people"));
  }
  {
    const std::string image = folder + "/headerless.img";
    RandomFile(image, 16 * mb, 3);
    // Page 2 lands where it would have been had the database started at 512 * 77; the place of
    // page 1, with the header and schema, keeps its random bytes.
    PutAt(image, 512 * 77 + 4096, bytesA.data() + 4096, bytesA.size() - 4096);
    Print(Carve(folder, "first page gone", image, rowsA, "people"));
  }
  {
    const std::string image = folder + "/two.img";
    RandomFile(image, 16 * mb, 4);
    PutAt(image, 1024, bytesB.data(), bytesB.size());
    PutAt(image, 8 * mb, bytesC.data(), bytesC.size());
    Print(Carve(folder, "two page sizes (1024, 8192)", image, rowsB + rowsC, "people"));
  }
  {
    // A database in WAL mode: half its rows only in the log, which the image holds after it.
    const std::string w = folder + "/w.db";
    std::remove(w.c_str());
    // The log of an earlier run must go along with its database, or it would sit beside the new
    // one under the same name.
    std::remove((w + "-wal").c_str());
    sqlite3* db = nullptr;
    sqlite3_open(w.c_str(), &db);
    // With automatic checkpoints off, commits stay in the log until the explicit checkpoint below.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, PeopleSql(5000, 4096).c_str(), nullptr, nullptr, nullptr);
    // The checkpoint moves rows 1 to 5000 into the main file and empties the log; the insert then
    // puts rows 5001 to 10000 in the log alone.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO people SELECT id + 5000, name, score, note FROM people;",
                 nullptr, nullptr, nullptr);
    // Both files are read while the connection is open: closing the last connection checkpoints
    // the log into the database and deletes it.
    const auto mainFile = ReadAll(w), log = ReadAll(w + "-wal");
    sqlite3_close(db);
    const std::string image = folder + "/wal.img";
    RandomFile(image, 16 * mb, 5);
    PutAt(image, 4096, mainFile.data(), mainFile.size());
    PutAt(image, 6 * mb, log.data(), log.size());
    Print(Carve(folder, "database and its write-ahead log", image, 10000, "people"));
  }
  {
    const std::string image = folder + "/many.img";
    RandomFile(image, 16 * mb, 6);
    int64_t at = 512;
    long stored = 0;
    for (int k = 0; k < 400; ++k) {
      const std::string small = folder + "/small.db";
      bench::BuildDatabase(small, "PRAGMA page_size = " + std::to_string(k % 2 ? 512 : 1024) +
                                      "; CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);"
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                      std::to_string(5 + k % 40) + ") INSERT INTO t SELECT i, 'row ' || i FROM n;");
      const auto bytes = ReadAll(small);
      // Databases hold 5 to 44 rows in a cycle of 40, so the 400 of them store 9800 rows.
      stored += 5 + k % 40;
      PutAt(image, at, bytes.data(), bytes.size());
      // Leaves 512 to 2560 random bytes between neighbours, so no two touch and each starts on a
      // sector boundary.
      at += static_cast<int64_t>(bytes.size()) + 512 * (1 + k % 5);
    }
    Print(Carve(folder, "400 small databases", image, stored, "t"));
  }

  // Speed: random bytes with a few databases, read from the page cache.
  const std::string big = folder + "/random.img";
  RandomFile(big, randomMb * mb, 7);
  PutAt(big, 100 * mb, bytesA.data(), bytesA.size());
  PutAt(big, 200 * mb + 512, bytesB.data(), bytesB.size());
  PutAt(big, 300 * mb + 1024, bytesC.data(), bytesC.size());
  {
    // Into the page cache, without keeping it: the children's peak memory is their own.
    const int fd = ::open(big.c_str(), O_RDONLY);
    std::vector<char> buffer(8 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  const double imageMb = static_cast<double>(randomMb);
  std::printf("\nScan speed on %ld MB of random bytes holding 3 databases (page cache warm)\n\n", randomMb);
  std::printf("| %-44s | %8s | %8s | %12s | %9s |\n", "run", "wall s", "cpu s", "MB/s of cpu", "peak MiB");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(14, '-').c_str(), std::string(11, '-').c_str());
  // Speed is per second of processor time, so waiting on a busy machine does not lower it: 512 MB
  // in 2 s of processor time prints 256.
  const auto row = [&](const char* name, const bench::Figures& f, double megabytes) {
    std::printf("| %-44s | %8.2f | %8.2f | %12.0f | %9.1f |\n", name, f.seconds, f.cpuSeconds,
                f.cpuSeconds > 0 ? megabytes / f.cpuSeconds : 0.0, f.peakMiB);
    std::fflush(stdout);
  };
  // The baseline: what fetching the cached bytes costs with no work done on them.
  row("read(2) of the image, 8 MiB at a time", bench::RunInChild([&] {
        const int fd = ::open(big.c_str(), O_RDONLY);
        std::vector<char> buffer(8 << 20);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
        return 0;
      }),
      imageMb);
  row("scan only (no digest)", bench::RunInChild([&] {
        CFile64 file;
        file.OpenForRead(Utf8ToUtf16(big));
        ImageIndex index;
        std::string error;
        ImageScanOptions options;
        // The one option that differs from the next run, so the gap between the two rows is the
        // cost of the digest.
        options.digest = false;
        return ScanImage(file, options, index, error) ? 0 : 1;
      }),
      imageMb);
  row("scan with SHA-256 of the image", bench::RunInChild([&] {
        CFile64 file;
        file.OpenForRead(Utf8ToUtf16(big));
        ImageIndex index;
        std::string error;
        return ScanImage(file, ImageScanOptions{}, index, error) ? 0 : 1;
      }),
      imageMb);
  row("carve (scan, digest before and after, write)", bench::RunInChild([&] {
        // Clearing the old output happens inside the child, so its time is part of this row.
        RemoveTree(Utf8ToUtf16(folder + "/out-random"));
        const CarveResult r = RunCarve({Utf8ToUtf16(big)}, Utf8ToUtf16(folder + "/out-random"), CarveOptions{});
        return r.FilesWritten() == 0 ? 1 : 0;
      }),
      imageMb);
  std::remove(big.c_str());

  // Memory: a sparse image of several gigabytes (holes read as zeros), databases near its end.
  const std::string sparse = folder + "/sparse.img";
  std::remove(sparse.c_str());
  // Widened before the shift, so that gigabytes do not overflow where long has 32 bits.
  const int64_t sparseSize = static_cast<int64_t>(sparseGb) << 30;
  // A third of the way in, rounded down to a sector: for 4 GB that is 1431655424, which is not a
  // multiple of 4096.
  PutAt(sparse, sparseSize / 3 / 512 * 512, bytesA.data(), bytesA.size());
  PutAt(sparse, sparseSize - 64 * mb, bytesC.data(), bytesC.size());
  // One byte at the last offset gives the file its full length while the gaps before it stay
  // holes.
  PutAt(sparse, sparseSize - 1, reinterpret_cast<const uint8_t*>("x"), 1);
  std::printf("\nPeak memory on a sparse %ld GB image holding 2 databases\n\n", sparseGb);
  std::printf("| %-44s | %8s | %8s | %12s | %9s |\n", "run", "wall s", "cpu s", "MB/s of cpu", "peak MiB");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(14, '-').c_str(), std::string(11, '-').c_str());
  long sparseRows = 0;
  row("carve (scan, digest before and after, write)", bench::RunInChild([&] {
        RemoveTree(Utf8ToUtf16(folder + "/out-sparse"));
        const CarveResult r = RunCarve({Utf8ToUtf16(sparse)}, Utf8ToUtf16(folder + "/out-sparse"), CarveOptions{});
        return r.FilesWritten() == 0 ? 1 : 0;
      }),
      static_cast<double>(sparseGb) * 1024);
  {
    // A second carve, in this process, because the child's result is gone with it. The rows must
    // be counted before the folder is removed, as RowsRecovered opens the carved databases.
    const CarveResult r = RunCarve({Utf8ToUtf16(sparse)}, Utf8ToUtf16(folder + "/out-sparse2"), CarveOptions{});
    sparseRows = RowsRecovered(r, "people");
    RemoveTree(Utf8ToUtf16(folder + "/out-sparse2"));
  }
  std::printf("\nrows recovered from the sparse image: %ld of %ld\n", sparseRows, rowsA + rowsC);
  std::remove(sparse.c_str());
  return 0;
}
