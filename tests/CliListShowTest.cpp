// lithorex-cli list and show, run as a user runs them, on intact and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "Fixtures.h"

namespace lithorex {
namespace {

using test::TempDir;

// The status is the program's exit code, or -1 if the pipe could not be opened or the process did
// not exit normally.
struct CliRun {
  int status;
  std::string out;
};

// The command goes through the shell with its error output discarded, so tests compare standard
// output alone. The pipe is read to its end before pclose, since closing it early could stop a
// program that is still writing.
CliRun Cli(const std::string& args) {
  const std::string command = std::string(LITHOREX_CLI) + " " + args + " 2>/dev/null";
  CliRun run{-1, {}};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buf;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) run.out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep the shell from splitting or expanding the text, which must not contain a
// single quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class CliTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("c.db");
  void SetUp() override {
    // 400 rows spread the table over several 1024-byte leaf pages. Each note holds a real line
    // feed and then a backslash followed by the letter t, not a tab, because SQL's printf leaves
    // backslashes alone.
    test::BuildDatabase(path, 1024,
                        "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                        "CREATE INDEX by_name ON people(name);"
                        "CREATE VIEW named AS SELECT name FROM people;"
                        "CREATE TRIGGER tr AFTER DELETE ON people BEGIN SELECT 1; END;"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                        "INSERT INTO people SELECT i, 'person ' || i, printf('line1%cline2\\tx', char(10)) FROM n;");
  }
};

TEST_F(CliTest, ListsEveryObjectInTreeOrder) {
  const CliRun run = Cli("list " + Quote(path));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "table\tpeople\nindex\tby_name\nview\tnamed\ntrigger\ttr\n");
}

TEST_F(CliTest, ShowsEveryLiveRowWithEscapes) {
  const CliRun run = Cli("show " + Quote(path) + " people");
  EXPECT_EQ(run.status, 0);
  // One header line and 400 rows. The count holds only because line feeds inside values are
  // escaped; written raw, each row would take two lines.
  EXPECT_EQ(Lines(run.out), 401u);
  // The inner find reaches the end of the header and the outer one the end of the first row, so
  // the slice is exactly two lines. The stored backslash comes out doubled, which keeps it
  // distinct from the escaped line feed.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n', run.out.find('\n') + 1) + 1),
            "id\tname\tnote\n1\tperson 1\tline1\\nline2\\\\tx\n");
  EXPECT_EQ(Cli("show " + Quote(path) + " named").out, "CREATE VIEW named AS SELECT name FROM people\n");
  EXPECT_EQ(Cli("show " + Quote(path) + " people --properties").out,
            "Name\tType\tDefault Value\tAllow Null\nid\tINTEGER\tNot Given\tYES\nname\tTEXT\tNot Given\tYES\n"
            "note\tTEXT\tNot Given\tYES\n");
}

TEST_F(CliTest, DamagedFilesStillGiveEveryOtherPage) {
  int64_t zeroed = 0, lost = 0;
  // Page numbers start at 1, so zero means no page has been picked yet; the comma keeps both
  // assignments under the if. The query must run before the damage, as SQLite refuses a file
  // without its magic string.
  for (const auto& row : test::Query(path, "SELECT pageno, ncell FROM dbstat WHERE name = 'people' AND pagetype = 'leaf'"))
    if (!zeroed) zeroed = std::stoll(row[0]), lost = std::stoll(row[1]);
  test::ZeroPage(path, 1024, zeroed);
  test::PatchBytes(path, 0, std::vector<uint8_t>(16, 0));  // the magic string is not needed
  const CliRun run = Cli("show " + Quote(path) + " people");
  EXPECT_EQ(run.status, 0);
  // Each cell of a table leaf is one row, so losing a page with 20 cells would leave 401 - 20 =
  // 381 lines.
  EXPECT_EQ(Lines(run.out), static_cast<size_t>(401 - lost));
  EXPECT_EQ(Cli("list " + Quote(path)).status, 0);
}

// Status 1 means the file or object could not be read, 2 a wrong command line, and asking for help
// counts as success.
TEST_F(CliTest, ExitStatusForUnreadableFilesAndUsage) {
  EXPECT_EQ(Cli("list " + Quote(dir.File("missing.db"))).status, 1);
  // Three bytes are fewer than the 100-byte header of an SQLite database.
  test::WriteFileBytes(dir.File("tiny.db"), {1, 2, 3});
  EXPECT_EQ(Cli("list " + Quote(dir.File("tiny.db"))).status, 1);
  EXPECT_EQ(Cli("show " + Quote(path) + " nosuch").status, 1);
  EXPECT_EQ(Cli("frobnicate").status, 2);
  EXPECT_EQ(Cli("list").status, 2);
  EXPECT_EQ(Cli("--help").status, 0);
}

}  // namespace
}  // namespace lithorex
