// lithorex-cli export run as a program: damaged input, the Export dialog's checks, the job
// folders it prints, and Ctrl+C in the middle of a job.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "Fixtures.h"
#include "PdfCheck.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using CliRun = test::ProgramRun;
using test::Lines;
using test::ReadPipe;

// The child is still running when this returns. The caller owns both descriptors, the read ends of
// its output, and has to close them and call Wait, as the interrupt test does.
pid_t Start(const std::vector<std::string>& args, int& outFd, int& errFd) {
  return test::StartProgram(LITHOREX_CLI, args, outFd, errFd);
}

// Belongs after both pipes have been read to their end: a child blocked on a full pipe would not
// exit, and the wait would not end.
int Wait(pid_t pid) { return test::WaitProgram(pid); }

CliRun Cli(const std::vector<std::string>& args) { return test::RunProgram(LITHOREX_CLI, args); }

// Decodes an SQLite varint at b[pos] and returns the bytes it took, so that the caller can step
// over it. The first eight bytes give seven bits each, highest first, and their top bit says that
// another byte follows. The bytes 81 00 give v = 1, then 1 << 7 | 0 = 128, and the result is 2.
// The caller must pass a position where a whole varint lies inside b.
size_t Varint(const std::vector<uint8_t>& b, size_t pos, int64_t& value) {
  uint64_t v = 0;
  for (size_t i = 0; i < 9; ++i) {
    const uint8_t byte = b[pos + i];
    // A ninth byte has no continuation bit and gives all its eight bits: 8 * 7 + 8 = 64. The
    // commas store the value first and then return 9.
    if (i == 8) return v = (v << 8) | byte, value = static_cast<int64_t>(v), 9;
    v = (v << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) return value = static_cast<int64_t>(v), i + 1;
  }
  return 0;
}

// The rowids of the cells of one table leaf page of an intact file.
std::vector<int64_t> RowIdsOnLeaf(const std::vector<uint8_t>& file, int pageSize, int64_t page) {
  // Pages count from 1, so page 2 of 1024 bytes starts at 1024. Page 1 has the 100-byte file
  // header before its b-tree header, so this reading does not fit it.
  const size_t base = static_cast<size_t>((page - 1) * pageSize);
  // Bytes 3 and 4 of the page header are the cell count, high byte first: 01 02 means 258 cells.
  const int cells = file[base + 3] << 8 | file[base + 4];
  std::vector<int64_t> ids;
  for (int i = 0; i < cells; ++i) {
    // A leaf's header is 8 bytes long, and after it stand two-byte cell offsets, counted from the
    // start of the page. They are kept in key order, so the ids come out ascending.
    const size_t cell = base + static_cast<size_t>(file[base + 8 + 2 * i] << 8 | file[base + 9 + 2 * i]);
    int64_t payload = 0, rowid = 0;
    // A table leaf cell starts with the payload length and then the rowid, both varints. The inner
    // call is made for its return value, the width of the first one; the length itself is not
    // used.
    Varint(file, cell + Varint(file, cell, payload), rowid);
    ids.push_back(rowid);
  }
  return ids;
}

// The rows to expect are worked out from the leaves left untouched, read from a copy taken before
// the damage. Both export formats must then give all of them back.
TEST(CliExportTest, DamagedFileGivesEveryRowOfEveryIntactPage) {
  TempDir dir;
  const std::string path = dir.File("damaged.db");
  constexpr int kPageSize = 1024;
  test::BuildDatabase(path, kPageSize,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, v REAL, b BLOB);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                      "INSERT INTO t SELECT i, 'O''Name ' || i, i / 7.0, randomblob(i % 40) FROM n;");
  std::vector<int64_t> leaves;
  for (const auto& p : test::TreePages(path, "t"))
    if (p.type == "leaf") leaves.push_back(p.page);
  // The indexes 1, 4 and 7 are used below, so the test has to stop here if there are fewer leaves.
  // With more than ten, at least eight stay intact.
  ASSERT_GT(leaves.size(), 10u);
  // Must be read before the pages are patched: the row ids and the undamaged reference database
  // both come from these bytes.
  const auto intact = test::ReadFileBytes(path);

  // One leaf zeroed, one filled with random bytes, one with random cell content under its header.
  const std::set<int64_t> damaged{leaves[1], leaves[4], leaves[7]};
  // A fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::vector<uint8_t> noise(kPageSize);
  for (auto& byte : noise) byte = static_cast<uint8_t>(random());
  test::ZeroPage(path, kPageSize, leaves[1]);
  // The noise covers the whole page, its header and cell offsets included, so even the page type
  // is random.
  test::PatchBytes(path, (leaves[4] - 1) * kPageSize, noise);
  // Bytes 400 to 999 of the page are overwritten. The header and the first cell offsets stay valid
  // and point into noise, which is a different fault from a page with no usable header.
  test::PatchBytes(path, (leaves[7] - 1) * kPageSize + 400, std::vector<uint8_t>(noise.begin(), noise.begin() + 600));

  // The leading 0 lets each id be added with a comma before it. It matches no row, as the ids
  // start at 1.
  std::string intactIds = "(0";
  size_t expectedRows = 0;
  for (int64_t leaf : leaves) {
    if (damaged.count(leaf)) continue;
    for (int64_t id : RowIdsOnLeaf(intact, kPageSize, leaf)) intactIds += "," + std::to_string(id), ++expectedRows;
  }
  intactIds += ")";
  // quote() writes each value as an SQL literal, so a NULL differs from the text 'NULL' and blobs
  // are compared byte for byte. Rows of the damaged leaves are not asked for: whether the export
  // has some of them decides nothing here.
  const std::string expected =
      "SELECT rowid, quote(name), quote(v), quote(b) FROM t WHERE rowid IN " + intactIds + " ORDER BY rowid";
  const std::string source = dir.File("intact.db");
  test::WriteFileBytes(source, intact);

  for (const char* format : {"sqlite", "csv"}) {
    const CliRun run = Cli({"export", path, "--format", format, "--out", dir.path(), "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    // With --quiet the job folder is the one line on standard output. The check has to be fatal,
    // because the next line takes element 0.
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    const std::string job = Lines(run.out)[0];
    if (std::string(format) == "sqlite") {
      const auto rows = test::Query(job + "/damaged.db", expected);
      // This number was counted from the page bytes, not by a query, so two queries that both
      // failed and gave nothing would not pass as equal.
      EXPECT_EQ(rows.size(), expectedRows);
      EXPECT_EQ(rows, test::Query(source, expected));
    } else {
      // Every intact row has its line in the CSV file.
      const auto bytes = test::ReadFileBytes(job + "/t.csv");
      const std::string text(bytes.begin(), bytes.end());
      size_t missing = 0;
      // The line break before the id keeps row 12 from being found inside row 112, and the comma
      // after the name keeps "O'Name 1" from matching "O'Name 12". The header line gives the first
      // row its line break too.
      for (const auto& row : test::Query(source, "SELECT id, name FROM t WHERE rowid IN " + intactIds))
        missing += text.find("\n" + row[0] + "," + row[1] + ",") == std::string::npos;
      EXPECT_EQ(missing, 0u);
    }
  }
}

// Each refused command line must end with status 2, one exact message and an empty standard
// output. After that the longest folder allowed has to work.
TEST(CliExportTest, ChecksOfTheExportDialog) {
  TempDir dir;
  const std::string file = dir.File("a.db");
  test::BuildDatabase(file, 4096, "CREATE TABLE a(x); INSERT INTO a VALUES (1);");
  test::BuildDatabase(dir.File("b.db"), 4096, "CREATE TABLE b(y); INSERT INTO b VALUES (2);");
  // Existing folders whose paths have exactly 160 and 161 characters.
  const auto folderOfLength = [&](size_t length) {
    // The prefix must be shorter than the length asked for, since the subtraction is unsigned. A
    // prefix of 30 characters gets 130 letters p to make 160.
    std::string path = dir.path() + "/";
    path += std::string(length - path.size(), 'p');
    fs::create_directories(path);
    return path;
  };
  // The two sides of the limit: 160 is used for a successful export below, and 161 is among the
  // refusals.
  const std::string ok160 = folderOfLength(160), long161 = folderOfLength(161);

  // A folder that cannot take the job is named, with the reason.
  const struct {
    // These follow "export" and the file on the command line. The message is given without the
    // "lithorex: " and the line break that the check puts around it.
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"--records", ""}, "Please select atleast one record type"},
      {{"--records", "active", "--out", ""}, "--out needs a folder (see lithorex-cli --help)"},
      {{"--out", dir.File("missing")}, dir.File("missing") + ": No such file or directory"},
      {{"--out", dir.File("missing/deeper")}, dir.File("missing/deeper") + ": No such file or directory"},
      {{"--out", file}, file + ": Not a directory"},
      {{"--out", long161}, long161 + ": longer than 160 characters, too long to save data"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args{"export", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 2) << c.message;
    // The whole of standard error is compared, so a second line of any kind would fail too.
    EXPECT_EQ(run.err, "lithorex: " + c.message + "\n");
    EXPECT_TRUE(run.out.empty());
  }

  // Each file has just one of the two objects named. A name has to be found in one of the files,
  // not in all of them, for the run to succeed; the unknown name further down is found in none and
  // gives status 1.
  const CliRun run = Cli({"export", file, dir.File("b.db"), "--format", "csv", "--out", ok160, "--objects", "a,b"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto folders = Lines(run.out);
  ASSERT_EQ(folders.size(), 2u);
  // rfind with position 0 looks at the start of the string alone, so this tests a prefix. What
  // follows the file name in the folder's name is left open.
  EXPECT_EQ(folders[0].rfind(ok160 + "/Recovered a.db ", 0), 0u);
  EXPECT_EQ(folders[1].rfind(ok160 + "/Recovered b.db ", 0), 0u);
  EXPECT_TRUE(fs::exists(folders[0] + "/a.csv"));
  EXPECT_TRUE(fs::exists(folders[1] + "/b.csv"));
  EXPECT_NE(run.err.find("  a: 1 live rows, 0 deleted rows"), std::string::npos) << run.err;

  const CliRun unknown = Cli({"export", file, "--out", ok160, "--objects", "nosuch"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.out.empty());
}

// Checks three things of a PDF export: that a pause of 0 is obeyed, that a long table continues in
// a second file without losing a row, and that values which are no number of milliseconds are
// refused.
TEST(CliExportTest, PdfExportWithoutPauseGivesReadableFiles) {
  TempDir dir;
  const std::string path = dir.File("p.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, price REAL);"
                      "CREATE VIEW v AS SELECT name FROM people;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
                      "INSERT INTO people SELECT i, 'Имя ' || i || ', 名字', i + 0.25 FROM n;");
  // With the default pause the 50th and 100th rows would wait 5 seconds each.
  const auto start = std::chrono::steady_clock::now();
  const CliRun run =
      Cli({"export", path, "--format", "pdf", "--pdf-pause", "0", "--records", "active", "--out", dir.path()});
  // Eight seconds is below the ten that the first two default pauses alone would take, and leaves
  // a slow machine room for the real work.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto folders = Lines(run.out);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_NE(run.err.find("  people: 700 live rows, 0 deleted rows"), std::string::npos) << run.err;

  // Ten pages of the grid hold fewer than 700 rows: the rest go on in people_(1).pdf.
  const std::string people = folders[0] + "/people.pdf", more = folders[0] + "/people_(1).pdf";
  EXPECT_EQ(test::PdfPages(people), 10);
  EXPECT_GT(test::PdfPages(more), 0);
  // The line for i = 1 reads "1 1 Имя 1, 名字 1.25": one number comes before the table's own id.
  std::vector<std::string> rows;
  for (int i = 1; i <= 700; ++i)
    rows.push_back(std::to_string(i) + " " + std::to_string(i) + " Имя " + std::to_string(i) + ", 名字 " +
                   std::to_string(i) + ".25");
  // The texts of both files are joined before the check, so a row lost or repeated out of order
  // where the first file ends would be noticed.
  EXPECT_TRUE(test::InOrder(test::PdfText(people) + test::PdfText(more), rows));
  // A view has no rows of its own in the file, so its PDF is checked for its name and its
  // statement.
  EXPECT_TRUE(test::InOrder(test::PdfText(folders[0] + "/v.pdf"), {"View Name", "v", "CREATE VIEW v"}));

  // A negative number, a number with a unit and an empty value: each is an error of the command
  // line, hence status 2.
  for (const char* pause : {"-1", "5s", ""}) {
    const CliRun refused = Cli({"export", path, "--format", "pdf", "--pdf-pause", pause, "--out", dir.path()});
    EXPECT_EQ(refused.status, 2) << pause;
    EXPECT_NE(refused.err.find("--pdf-pause takes milliseconds"), std::string::npos) << refused.err;
  }
}

TEST(CliExportTest, InterruptKeepsTheRowsWrittenAndAValidDatabase) {
  TempDir dir;
  const std::string path = dir.File("big.db");
  // The table must be large enough for the export to be still writing rows when the signal
  // arrives.
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                      "INSERT INTO t SELECT i, printf('%040d', i) FROM n;");
  int outFd, errFd;
  // No format is given, and the checks below depend on the default being an SQLite database.
  const pid_t pid = Start({"export", path, "--out", dir.path(), "--quiet"}, outFd, errFd);
  // The job folder is printed as soon as it is made; the rows follow.
  std::string folder;
  // Reading one byte at a time takes nothing beyond the line break and blocks until the folder has
  // been printed, so the signal cannot come before the job has begun. The loop also ends if the
  // child closes its output early.
  for (char c; ::read(outFd, &c, 1) == 1 && c != '\n';) folder += c;
  ::usleep(50 * 1000);
  ::kill(pid, SIGINT);
  // Both pipes are read to their end before the wait, so the child has room to write its last
  // messages and finish.
  ReadPipe(outFd);
  const std::string err = ReadPipe(errFd);
  ::close(outFd);
  ::close(errFd);
  // 130 is the shell's status for an interrupted program: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(Wait(pid), 130) << err;


  const std::string out = folder + "/big.db";
  // SQLite answers with the single row "ok" when it finds nothing wrong in the file's structure.
  EXPECT_EQ(test::Query(out, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
  // The ids run from 1 without a gap, so if 1200 rows were kept the largest id must be 1200; a
  // hole would make it larger than the count. coalesce turns the NULL of an empty table into 0, so
  // that a job cut before its first row still satisfies the rule.
  const auto count = test::Query(out, "SELECT count(*), coalesce(max(id), 0) FROM t");
  ASSERT_EQ(count.size(), 1u);
  // A full count would mean that the signal came too late to have tested anything.
  EXPECT_LT(std::stoll(count[0][0]), 400000);
  EXPECT_EQ(count[0][0], count[0][1]);  // the rows kept are the first ones, all of them
}

TEST(CliDroppedTest, ADroppedTableIsNamedFromItsCarvedStatementListedShownAndExported) {
  TempDir dir;
  const std::string path = dir.File("d.db");
  // The row of keep goes in before the DROP: an insert after it could reuse one of the freed pages
  // and overwrite rows the test wants back.
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE keep(k TEXT); CREATE TABLE gone(id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO gone SELECT i, 'gone ' || i, i + 0.5 FROM n; INSERT INTO keep VALUES ('kept');"
                      "DROP TABLE gone;");

  const auto list = Cli({"list", path});
  EXPECT_EQ(list.out, "table\tkeep\ndropped\tgone\n");

  const auto show = Cli({"show", path, "gone", "--deleted"});
  EXPECT_EQ(show.status, 0);
  const auto lines = Lines(show.out);
  ASSERT_FALSE(lines.empty());
  // The column names can come from nowhere but the dropped table's CREATE statement, since the
  // schema no longer lists it.
  EXPECT_EQ(lines[0], "id\tname\tscore");
  // The assertion above makes begin() + 1 valid. A set drops repeated rows, so found and
  // rows.size() both count distinct ones.
  std::set<std::string> rows(lines.begin() + 1, lines.end());
  size_t found = 0;
  for (int i = 1; i <= 300; ++i) found += rows.count(std::to_string(i) + "\tgone " + std::to_string(i) + "\t" + std::to_string(i) + ".5");
  // Up to five of the 300 rows may be lost, but with the next check not one may be invented.
  EXPECT_GE(found, 295u);
  EXPECT_EQ(rows.size(), found) << "every row shown is one of the dropped table's";
  // Without --deleted the command has to say on standard error why a table that was listed shows
  // no live rows.
  EXPECT_NE(Cli({"show", path, "gone"}).err.find("a dropped table"), std::string::npos);

  // The SQLite export keeps the carved rows under the table's own name, with their evidence.
  const auto exported = Cli({"export", path, "--format", "sqlite", "--records", "active,deleted", "--out", dir.path(), "--quiet"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string output;
  // at(0) throws, and so fails the test, if no job folder was printed. The database is found by
  // its extension, so its place inside the folder does not matter.
  for (const auto& entry : fs::recursive_directory_iterator(Lines(exported.out).at(0)))
    if (entry.path().extension() == ".db") output = entry.path();
  ASSERT_FALSE(output.empty());
  const auto tables = test::Query(output, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  EXPECT_EQ(tables, (std::vector<std::vector<std::string>>{{"gone"}, {"keep"}}));
  // _origin is a column the export adds to those of the table. The filter counts just the rows
  // whose name was read correctly at least at its start.
  const auto counted = test::Query(output, "SELECT count(*), min(_origin), max(_origin) FROM gone WHERE name LIKE 'gone %'");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_GE(std::stoi(counted[0][0]), 295);
  EXPECT_EQ(counted[0][1], "freelist");
}

TEST(CliDroppedTest, FreedRecordsThatFitNoTableAreKeptAsALostObject) {
  TempDir dir;
  const std::string path = dir.File("l.db");
  // The dropped table has three columns and keep has one, so its records cannot be taken for rows
  // of keep.
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE keep(k TEXT); CREATE TABLE x(p INTEGER, q TEXT, r BLOB);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO x SELECT i, 'lost ' || i, randomblob(8) FROM n; INSERT INTO keep VALUES ('kept');"
                      "DROP TABLE x;");
  // Without its freed schema record the dropped table has no name: its freed leaves fit no table.
  auto bytes = test::ReadFileBytes(path);
  const std::string statement = "CREATE TABLE x";
  const auto at = std::search(bytes.begin(), bytes.end(), statement.begin(), statement.end());
  ASSERT_NE(at, bytes.end());
  // The bytes are overwritten in place and nothing is moved, so all offsets in the file stay valid
  // and just the text of the freed schema record is gone.
  std::fill(at, at + static_cast<std::ptrdiff_t>(statement.size()), 0);
  test::WriteFileBytes(path, bytes);

  EXPECT_EQ(Cli({"list", path}).out, "table\tkeep\nlost\tlost_and_found_3\n");
  const auto lines = Lines(Cli({"show", path, "lost_and_found_3", "--deleted"}).out);
  ASSERT_GT(lines.size(), 100u);
  // With no statement to take names from, the columns are numbered.
  EXPECT_EQ(lines[0], "c1\tc2\tc3");
  for (size_t k = 1; k < lines.size(); ++k) {
    const size_t tab = lines[k].find('\t');
    // The position of the tab equals the number of digits before it. For "12, tab, lost 12, tab"
    // it is 2, so 6 + 2 = 8 characters are taken: "lost ", the two digits and the closing tab.
    // Each row's text must carry its own number, which shows that the values of different rows
    // were not mixed.
    EXPECT_EQ(lines[k].substr(tab + 1, 6 + tab), "lost " + lines[k].substr(0, tab) + "\t") << lines[k];
  }
  // With --deleted the live row 'kept' is left out, so the bare header shows that no freed record
  // was credited to this table.
  EXPECT_TRUE(Cli({"show", path, "keep", "--deleted"}).out == "k\n");
}

TEST(CliWithoutRowidTest, ValuesAreShownUnderTheirOwnColumns) {
  // Such a table's records hold the primary key's columns first, in key order.
  TempDir dir;
  const std::string path = dir.File("w.db");
  // In both tables the key is not in front: the records hold k, a, b and z, y, x. A reader that
  // took the stored order for the declared one would show values under the wrong names.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE one(a TEXT, k INTEGER PRIMARY KEY, b REAL) WITHOUT ROWID;"
                      "CREATE TABLE two(x TEXT, y INT, z TEXT, PRIMARY KEY (z, y)) WITHOUT ROWID;"
                      "INSERT INTO one VALUES ('first', 2, 2.5), ('second', 1, 1.5);"
                      "INSERT INTO two VALUES ('x1', 7, 'b'), ('x2', 3, 'a');");
  EXPECT_EQ(Cli({"show", path, "one"}).out, "a\tk\tb\nsecond\t1\t1.5\nfirst\t2\t2.5\n");
  // Rows come in key order, so z = 'a' is first although it was inserted last. Its record holds a,
  // 3, x2 and has to be shown as x2, 3, a.
  EXPECT_EQ(Cli({"show", path, "two"}).out, "x\ty\tz\nx2\t3\ta\nx1\t7\tb\n");
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

TEST(CliDamageTest, InfoShowAndExportSayWhatAZeroedLeafCost) {
  TempDir dir;
  const std::string path = dir.File("z.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT); CREATE TABLE fine(x);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO people SELECT i, printf('person %040d', i) FROM n; INSERT INTO fine VALUES (1);");
  const auto leaves = test::TreePages(path, "people");
  // Guards the index 2 below and makes sure that other pages of the table survive.
  ASSERT_GT(leaves.size(), 3u);
  test::ZeroPage(path, 1024, leaves[2].page);

  const auto info = test::RunProgram(LITHOREX_CLI, {"info", path});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("pages unreadable: 1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("table people: 1 page unreadable\n"), std::string::npos) << info.out;
  // A table without damage must not be mentioned at all, so that the report names just what was
  // hit.
  EXPECT_EQ(info.out.find("table fine"), std::string::npos) << info.out;

  // The same words are expected from show and from export, where --quiet must not suppress them.
  // Damage is a warning on standard error: the status stays 0, because the readable rows were
  // delivered.
  const std::string warning = "lithorex: people: 1 page unreadable, rows may be missing\n";
  const auto show = test::RunProgram(LITHOREX_CLI, {"show", path, "people"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.err, warning);
  EXPECT_TRUE(test::RunProgram(LITHOREX_CLI, {"show", path, "fine"}).err.empty());

  const auto exported = test::RunProgram(LITHOREX_CLI, {"export", path, "--format", "csv", "--out", dir.path(), "--quiet"});
  EXPECT_EQ(exported.status, 0);
  EXPECT_EQ(exported.err, warning);
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

TEST(CliCsvTest, EveryCsvRowHasTheHeadersFieldsForAStandardReader) {
  TempDir dir;
  const std::string path = dir.File("q.db");
  // Each row has a comma, quotes and a CR LF inside its fields, the characters that break a
  // careless CSV writer. The DELETE leaves freed records, so that the file of deleted rows is
  // tested too.
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b TEXT, c REAL);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                      "INSERT INTO t SELECT i, printf('x,%d \"q\"', i), 'two' || char(13, 10) || 'lines', i / 3.0 FROM n;"
                      "DELETE FROM t WHERE id % 7 = 0;");
  const auto run = test::RunProgram(LITHOREX_CLI, {"export", path, "--format", "csv", "--out", dir.path(), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string job = test::Lines(run.out).at(0);
  // Python's csv module: every row of every file (live and deleted) as long as the header.
  const char kCheck[] =
      "import csv, pathlib, sys\n"
      "bad = []\n"
      "for f in pathlib.Path(sys.argv[1]).rglob('*.csv'):\n"
      "    rows = list(csv.reader(open(f, encoding='utf-8-sig', newline='')))\n"
      "    bad += [(str(f), i) for i, r in enumerate(rows) if len(r) != len(rows[0])]\n"
      "print(len(list(pathlib.Path(sys.argv[1]).rglob('*.csv'))), bad)\n";
  // The arguments after the script become sys.argv[1] and so on, which is how it gets the job
  // folder. utf-8-sig removes a byte order mark, and newline='' leaves line breaks inside quoted
  // fields to the csv module.
  const auto check = test::RunProgram("/usr/bin/python3", {"-c", kCheck, job});
  EXPECT_EQ(check.status, 0) << check.err;
  // The count of files matters as much as the empty list: with no CSV file found, the list would
  // be empty as well.
  EXPECT_EQ(check.out, "2 []\n");
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

// GoogleTest makes a new object of this class for each test, so a test may add files beside the
// database without disturbing another.
class CliFormatTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  std::string path = dir.File("f.db");
  void SetUp() override {
    // One value for each escaping rule: control characters, quotes with a comma, a blob with the
    // PNG signature, an empty blob, and a column with no type. The table "--x" has a name that
    // looks like an option.
    test::BuildDatabase(path, 1024,
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, r REAL, b BLOB, n);"
                        "INSERT INTO t VALUES (1, 'tab' || char(9) || 'cr' || char(13) || 'bell' || char(7), 0.1, "
                        "x'89504E470D0A1A0A', NULL), (2, 'say \"hi\", ok', 1e300, x'', 7);"
                        "CREATE TABLE \"--x\"(v); INSERT INTO \"--x\" VALUES ('dashes');");
  }
  test::ProgramRun Run(const std::vector<std::string>& args) { return test::RunProgram(LITHOREX_CLI, args); }
};

TEST_F(CliFormatTest, EachFormatOfShow) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Plain text escapes control characters, which keeps a row on one line, and puts the word Blob
  // for a blob. CSV leaves them as they are, quotes the field, doubles inner quotes and ends lines
  // with CR LF. JSON writes one object per row and alone gives the blob's bytes, in base64. In the
  // last case the argument "--" ends the options, so that --x is taken as a table.
  const Case cases[] = {
      {{"show", path, "t"},
       "id\tname\tr\tb\tn\n1\ttab\\tcr\\rbell\\x07\t0.1\tBlob\tNULL\n2\tsay \"hi\", ok\t1e+300\tBlob\t7\n"},
      {{"show", path, "t", "--format", "csv"},
       "id,name,r,b,n\r\n1,\"tab\tcr\rbell\a\",0.1,Blob,NULL\r\n2,\"say \"\"hi\"\", ok\",1e+300,Blob,7\r\n"},
      {{"show", path, "t", "--format", "json"},
       "{\"id\": 1, \"name\": \"tab\\u0009cr\\u000dbell\\u0007\", \"r\": 0.1, \"b\": {\"base64\": \"iVBORw0KGgo=\", "
       "\"kind\": \"png\"}, \"n\": null}\n"
       "{\"id\": 2, \"name\": \"say \\\"hi\\\", ok\", \"r\": 1e+300, \"b\": {\"base64\": \"\", \"kind\": \"unknown\"}, "
       "\"n\": 7}\n"},
      {{"show", "--", path, "--x"}, "v\ndashes\n"},
  };
  for (const auto& c : cases) {
    const auto run = Run(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
  }
  // With provenance every live row says where its cell is.
  const auto run = Run({"show", path, "t", "--provenance"});
  const auto lines = test::Lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("\torigin\tpage\toffset\tconfidence")) << lines[0];
  // Page 1 holds the schema, so the first table created has its root, here also its single leaf,
  // on page 2.
  EXPECT_NE(lines[1].find("\tlive\t2\t"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("\thigh")) << lines[1];
}

TEST_F(CliFormatTest, HelpVersionAndErrorsNamingTheFile) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"export", "--help"}}) {
    const auto run = Run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: lithorex-cli", 0), 0u) << args.back();
  }
  const auto version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("lithorex-cli ", 0), 0u);

  const std::string missing = dir.File("missing.db"), text = dir.File("text.db");
  // Forty bytes are fewer than the 100 of an SQLite header, and they do not begin with its
  // signature either.
  test::WriteFileBytes(text, std::vector<uint8_t>(40, 'x'));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 means that the command was understood but the file or object could not be used;
  // status 2 means that the command line itself was wrong and points to --help.
  const Case cases[] = {
      {{"show", missing, "t"}, 1, "lithorex: " + missing + ": No such file or directory\n"},
      {{"list", text}, 1, "lithorex: " + text + ": not an SQLite file (bad header)\n"},
      {{"show", path, "nope"}, 1, "lithorex: " + path + ": no object named nope\n"},
      {{"show", path, "t", "--format", "xml"}, 2, "lithorex: unknown format xml (see lithorex-cli --help)\n"},
      {{"frobnicate"}, 2, "lithorex: unknown command frobnicate (see lithorex-cli --help)\n"},
  };
  for (const auto& c : cases) {
    const auto run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.err, c.err);
  }
}

// A FIFO given as FILE (or found as its -wal or -journal) is refused at once with its path and
// what it is; nothing waits for a writer. The alarm ends a program that would wait anyway.
TEST_F(CliFormatTest, AFifoIsRefusedWithoutWaiting) {
  const std::string fifo = dir.File("pipe.db");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A pending alarm survives exec but is not inherited across fork, so it has to be set in the
  // child, not in the test.
  const auto alarmed = [] { ::alarm(30); };
  const std::string refusal = ": a FIFO (named pipe), not a regular file or a block device\n";
  // Each command that opens FILE is tried, and last an ordinary database with the FIFO named as
  // its log.
  for (const auto& args : std::vector<std::vector<std::string>>{{"info", fifo},
                                                                {"list", fifo},
                                                                {"show", fifo, "t"},
                                                                {"export", fifo, "--out", dir.path(), "--quiet"},
                                                                {"info", path, "--wal", fifo}}) {
    const auto run = test::RunProgram(LITHOREX_CLI, args, alarmed);
    EXPECT_EQ(run.status, 1) << args[0];
    // (an export then says that it wrote nothing)
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "lithorex: " + fifo + refusal) << args[0];
  }
  // Beside the file, a FIFO log or journal is not read, and says why; the file is.
  for (const char* suffix : {"-wal", "-journal"}) {
    ASSERT_EQ(::mkfifo((path + suffix).c_str(), 0644), 0);
    const auto info = test::RunProgram(LITHOREX_CLI, {"info", path}, alarmed);
    EXPECT_EQ(info.status, 0) << suffix << info.err;
    EXPECT_NE(info.out.find("log: " + path + suffix + " not read: a FIFO (named pipe)"), std::string::npos)
        << info.out;
    const auto show = test::RunProgram(LITHOREX_CLI, {"show", path, "t"}, alarmed);
    // The header and the two rows: the unread log costs nothing of what the file itself holds.
    EXPECT_EQ(test::Lines(show.out).size(), 3u) << suffix << show.err;
    const auto exported = test::RunProgram(LITHOREX_CLI, {"export", path, "--out", dir.path(), "--quiet"}, alarmed);
    EXPECT_EQ(exported.status, 0) << suffix << exported.err;
    // Removed so that the next turn of the loop has a single FIFO beside the file.
    fs::remove(path + suffix);
  }
}

// A file name is its bytes: one that is not UTF-8 is opened, read and exported under its own
// bytes, and shown with those bytes escaped.
TEST_F(CliFormatTest, AFileNameThatIsNotUtf8) {
  // The first name holds the raw bytes FF and FE; the second spells them out as backslash, x and
  // two hex digits, which is what the program is expected to print.
  const std::string odd = dir.File("bad\xFF\xFE.db"), shown = dir.File("bad\\xFF\\xFE.db");
  fs::copy_file(path, odd);
  const auto info = Run({"info", odd});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("file: " + shown + "\n"), std::string::npos) << info.out;
  const auto show = Run({"show", odd, "t"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(test::Lines(show.out).size(), 3u);
  for (const char* format : {"sqlite", "csv"}) {
    // A new folder for each format, so that the listing below holds the output of one job.
    TempDir out;
    const auto exported = Run({"export", odd, "--format", format, "--out", out.path(), "--quiet"});
    EXPECT_EQ(exported.status, 0) << format << exported.err;
    EXPECT_EQ(exported.out.rfind(out.path() + "/Recovered bad\\xFF\\xFE.db ", 0), 0u) << exported.out;
    // On disk the job folder (and the new database in it) carry the name's own bytes.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(out.path())) names.push_back(entry.path().string());
    const auto named = [&](const std::string& end) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with(end); });
    };
    // A CSV file is named after its table, so for that format the raw bytes are found in the job
    // folder's name alone, which the next check looks at.
    EXPECT_TRUE(named(std::string(format) == "sqlite" ? "/bad\xFF\xFE.db" : "/t.csv")) << format;
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
      return n.find("/Recovered bad\xFF\xFE.db ") != std::string::npos;
    }));
  }
  const auto missing = Run({"show", dir.File("gone\xFF.db"), "t"});
  EXPECT_EQ(missing.err, "lithorex: " + dir.File("gone\\xFF.db") + ": No such file or directory\n");
}

TEST_F(CliFormatTest, AnExportThatWritesNothingFails) {
  // Setting user_version makes SQLite write the first page, so this is a valid database and not a
  // file of zero length.
  const std::string empty = dir.File("empty.db");
  // A file of no tables at all (a dropped table's carved statement would be an object).
  test::BuildDatabase(empty, 1024, "PRAGMA user_version = 7;");
  const auto run = Run({"export", empty, "--out", dir.path(), "--quiet"});
  // The command line was right, so this is status 1, and an empty job must not look like a success
  // to a script.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nothing was exported"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace lithorex
