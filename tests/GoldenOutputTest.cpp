// The files the three writers make from a few generated databases, pinned as manifests under
// tests/golden/ so that a rework of the engine shows whether a user would still get the very
// same files. A manifest has one line per file: path, size and digest of what is compared.
// With LITHOREX_UPDATE_GOLDEN=1 the test writes the manifests instead of comparing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "PdfCheck.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct FixtureCase {
  const char* name;
  int pageSize;
  const char* encoding;
  int fillerRows;
  bool zeroLeaf;  // one leaf page in the middle of `people` is zeroed after the build
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

const FixtureCase kFixtures[] = {
    {"utf8", 4096, "UTF-8", 150, false},
    {"utf16le", 1024, "UTF-16le", 40, false},
    {"utf16be", 512, "UTF-16be", 20, false},
    {"damaged", 1024, "UTF-8", 120, true},
};
const char* const kFormats[] = {"sqlite", "csv", "pdf"};

// Rowids from 20001 on take three bytes, so a deleted cell keeps its record header when the
// freeblock header overwrites its first four bytes and the carvers have something to find.
// Secure delete is off in BuildDatabase; the trigger is made before the deletes so it fires.
std::string FixtureSql(int fillerRows) {
  return R"(
CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, score REAL, photo BLOB, note, amount NUMERIC);
INSERT INTO people VALUES
 (20001, 'Smith, John', 0.1, X'89504E470D0A1A0A0000000D4948445200000001000000010806000000', 'plain', '12.50'),
 (20002, 'She said "hi"', 1e300, NULL, 'it''s', '007'),
 (20003, 'line one' || char(13, 10) || 'line two', -2.5, X'FFD8FFE000104A46494600', 'tab' || char(9) || 'here', -42),
 (20004, '  padded  ', 3, X'00010203', NULL, 9223372036854775807),
 (20005, 'Ελληνικά', 1.5e-300, X'', 'NULL', -9223372036854775808),
 (20006, '中文字符', -0.001, X'255044462D312E340A', 42, 'abc'),
 (20007, NULL, NULL, NULL, NULL, NULL),
 (20008, 'LF' || char(10) || 'only', 2.0, X'89504E470D0A1A0A00', 'x,y', 1e10),
 (20009, (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900)
          SELECT group_concat('word' || i, ' ') FROM n), 7.25, NULL, 'long', 1),
 (20010, 'He wrote "yes", then left', 1e-7, NULL, char(9) || 'O''Brien' || char(9), '3.0'),
 (20011, '中文, "引号"', -1e300, X'47494638396101000100', 'Ωμέγα' || char(10), 0.5);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )" +
         std::to_string(fillerRows) + R"()
INSERT INTO people SELECT 20100 + i, 'filler ' || i || ', "' || i || '"', i * 0.25,
  CASE WHEN i % 25 = 0 THEN CAST(printf('%08d', i) AS BLOB) END, i, i * 3 FROM n;
CREATE TABLE events(at TEXT, kind TEXT, qty INTEGER, ratio REAL);
INSERT INTO events(rowid, at, kind, qty, ratio) VALUES
 (30001, '2024-01-02', 'open, "first"', 1, 0.5), (30002, '2024-01-03', 'close', -7, NULL),
 (30003, '2024-01-04', 'gone; ''quoted''', 3, 1e-5), (30004, '2024-01-05', 'last', 4, 2.5);
CREATE INDEX people_name ON people(name, amount);
CREATE VIEW rich AS SELECT id, name, amount FROM people WHERE amount > 100;
CREATE TRIGGER people_gone AFTER DELETE ON people BEGIN UPDATE events SET qty = qty + 1 WHERE kind = 'close'; END;
DELETE FROM people WHERE id IN (20002, 20003, 20006) OR (id > 20100 AND id % 9 = 0);
DELETE FROM events WHERE qty = 3;
)";
}

void BuildFixture(const FixtureCase& fixture, const std::string& path) {
  test::BuildDatabase(path, fixture.pageSize, FixtureSql(fixture.fillerRows), fixture.encoding);
  if (!fixture.zeroLeaf) return;
  std::vector<int64_t> leaves;
  for (const auto& page : test::TreePages(path, "people"))
    if (page.type == "leaf") leaves.push_back(page.page);
  ASSERT_GE(leaves.size(), 3u) << "the table must span several leaves for one to be lost";
  test::ZeroPage(path, fixture.pageSize, leaves[leaves.size() / 2]);
}

struct CliRun {
  int status = -1;
  std::string output;  // standard output and error together
};

// Both streams go to a file rather than pipes: nothing can block however much is written.
CliRun Cli(const std::vector<std::string>& args, const std::string& workDir, const std::string& logPath) {
  CliRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log < 0) ::_exit(126);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<char*> argv{const_cast<char*>(LITHOREX_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(LITHOREX_CLI, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  const auto bytes = test::ReadFileBytes(logPath);
  run.output.assign(bytes.begin(), bytes.end());
  return run;
}

std::string ReadText(const fs::path& path) {
  const auto bytes = test::ReadFileBytes(path.string());
  return std::string(bytes.begin(), bytes.end());
}

std::string Fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

const std::regex kGuid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
// The same in a PDF's text without hyphens: pdftotext drops the hyphen of a line that ends in
// one, and a path wraps in a narrow grid cell wherever its glyph widths put the end of a line.
const std::regex kGuidNoHyphens(R"(\{[0-9A-F]{32}\})");

std::string WithoutHyphens(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

// What each page of a table's PDF repeats, without white space: the grid's captions (the row
// number's, the table's columns, and for deleted rows where they were found) and the footer.
// Where a page ends moves with the wrapping of media paths in their cells, so these are left
// out of a PDF's compared text, and so is its page count.
const std::regex kPageFurniture(R"(#idnamescorephotonoteamount(Found)?|#atkindqtyratio(Found)?|[a-z]+·page\d+)");
// "Recovered NAME DD-Mon-YY H.M.S", the hour, minute and second without leading zeros.
const std::regex kJobFolder(R"((Recovered .+) \d{2}-[A-Z][a-z]{2}-\d{2} \d{1,2}\.\d{1,2}\.\d{1,2})");

// What one export leaves that differs from run to run: the job folder's time stamp and the
// random GUIDs in media file names, both also written into the cells that refer to media.
struct RunNames {
  std::string jobPath;                      // as the program writes it into cells
  std::string jobToken;                     // "Recovered NAME {stamp}"
  std::map<std::string, std::string> media;  // GUID -> "{digest of the file's bytes}"

  // A GUID becomes the digest of its file's bytes, so equal names mean equal contents and the
  // names do not depend on the order the files were written in.
  // A PDF's text (`pdfText`) is compared without white space and hyphens.
  std::string Named(std::string text, bool pdfText = false) const {
    ReplaceEvery(text, pdfText ? WithoutHyphens(test::Compact(jobPath)) : jobPath, "{job}");
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), pdfText ? kGuidNoHyphens : kGuid), end; it != end; ++it) {
      out.append(last, (*it)[0].first);
      auto found = media.begin();
      while (found != media.end() && (pdfText ? WithoutHyphens(found->first) : found->first) != it->str()) ++found;
      out += found == media.end() ? "{unknown-guid}" : found->second;
      last = (*it)[0].second;
    }
    out.append(last, text.cend());
    return out;
  }
};

// The bytes a file is compared by, and the name of that form:
//   bytes    the file as written;
//   named    the file with the job folder path and media GUIDs replaced by tokens (CSV cells
//            that refer to media files);
//   undated  a PDF with the digits of its /CreationDate zeroed, which cairo sets to the clock;
//   text     a PDF whose text holds the run's names: those names reach the glyph streams and
//            the embedded font subsets, so no byte-level form is stable. Its
//            pdftotext's text in reading order (a grid's cells one after the other, where the
//            physical layout would put a wrapped cell's lines between its neighbours), white
//            space, hyphens and page furniture removed (line wrapping moves with the GUIDs'
//            glyph widths), names replaced.
// The SQLite writer's .db files came out identical from run to run, so they are compared as
// written: a change in page layout, free lists or header fields shows up too.
std::pair<std::string, std::string> Canonical(const fs::path& file, const RunNames& names) {
  const std::string raw = ReadText(file);
  if (file.extension() == ".pdf") {
    const std::string text = test::Output("pdftotext -enc UTF-8 '" + file.string() + "' - 2>/dev/null");
    const std::string compact = WithoutHyphens(test::Compact(text));
    const bool holdsRunNames =
        (!names.jobPath.empty() && compact.find(test::Compact(names.jobPath)) != std::string::npos) ||
        std::regex_search(compact, kGuidNoHyphens);
    if (holdsRunNames) {
      const std::string text = names.Named(std::regex_replace(compact, kPageFurniture, ""), true);
      // A grid whose media paths wrap: their lines come out among the other cells' in an order
      // the GUIDs' glyph widths decide, a GUID split so is no name any more, and the number of
      // pages (each repeating the header row) moves with the wrapping, as do the widths the
      // columns are given from their sampled values. The characters it holds are compared, less
      // those a GUID is made of; the rows themselves are checked by the tests of values in
      // every format.
      if (!std::regex_search(compact, kGuidNoHyphens) && compact.find("Image_") == std::string::npos)
        return {"text", text};
      std::string glyphs;
      for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '{' && c != '}') glyphs += c;
      std::sort(glyphs.begin(), glyphs.end());
      glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
      return {"glyphs", glyphs};
    }
    std::string undated = raw;
    const std::string key = "/CreationDate (";
    for (size_t at = undated.find(key); at != std::string::npos; at = undated.find(key, at + 1))
      for (size_t i = at + key.size(); i < undated.size() && undated[i] != ')'; ++i)
        if (undated[i] >= '0' && undated[i] <= '9') undated[i] = '0';
    return {"undated", undated};
  }
  std::string named = names.Named(raw);
  return {named == raw ? "bytes" : "named", named};
}

// One line per file under `out`, sorted: "path<TAB>size<TAB>form:digest", where size and digest
// are of the compared form. `outArgument` is the folder as the command line was given it.
std::vector<std::string> Manifest(const std::string& out, const std::string& outArgument) {
  RunNames names;
  for (const auto& entry : fs::directory_iterator(out)) {
    std::smatch m;
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && std::regex_match(name, m, kJobFolder)) {
      EXPECT_TRUE(names.jobPath.empty()) << "more than one job folder in " << out;
      names.jobPath = outArgument + "/" + name;
      names.jobToken = m[1].str() + " {stamp}";
    }
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    if (entry.is_regular_file()) files.push_back(entry.path());
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    std::smatch m;
    if (std::regex_search(name, m, kGuid)) names.media[m.str()] = "{" + Fnv1a(ReadText(file)) + "}";
  }
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::string relative = fs::relative(file, out).generic_string();
    if (!names.jobPath.empty()) ReplaceEvery(relative, fs::path(names.jobPath).filename().string(), names.jobToken);
    relative = names.Named(relative);
    const auto [form, bytes] = Canonical(file, names);
    lines.push_back(relative + "\t" + std::to_string(bytes.size()) + "\t" + form + ":" + Fnv1a(bytes));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

::testing::AssertionResult SameLines(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  auto failure = ::testing::AssertionFailure() << "manifest differs (- expected, + now):\n";
  for (const auto& line : missing) failure << "- " << line << "\n";
  for (const auto& line : extra) failure << "+ " << line << "\n";
  return failure;
}

class WriterManifestTest : public ::testing::TestWithParam<std::tuple<FixtureCase, const char*>> {};

TEST_P(WriterManifestTest, OutputMatchesCheckedInManifest) {
  const auto& [fixture, format] = GetParam();
  TempDir dir;
  const std::string input = dir.File(std::string(fixture.name) + ".db");
  BuildFixture(fixture, input);
  ASSERT_FALSE(HasFatalFailure());
  // The program writes media paths into cells as it was given the folder. A relative folder
  // keeps those cells, and so the PDF line breaks around them, the same whatever the
  // temporary folder's path is.
  const std::string out = dir.File("out");
  fs::create_directory(out);

  // The report holds the time and the user, so it is pinned by tests of its own.
  const CliRun run = Cli({"export", input, "--format", format, "--out", "out", "--records", "active,deleted,media",
                          "--pdf-pause", "0", "--no-report", "--quiet"},
                         dir.path(), dir.File("cli.log"));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> manifest = Manifest(out, "out");

  const fs::path golden = fs::path(LITHOREX_GOLDEN) / (std::string(fixture.name) + "-" + format + ".txt");
  const char* update = std::getenv("LITHOREX_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream file(golden, std::ios::binary | std::ios::trunc);
    for (const auto& line : manifest) file << line << "\n";
    ASSERT_TRUE(file.good()) << "cannot write " << golden;
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; LITHOREX_UPDATE_GOLDEN=1 writes it";
  EXPECT_TRUE(SameLines(Lines(ReadText(golden)), manifest)) << golden;
}

INSTANTIATE_TEST_SUITE_P(Golden, WriterManifestTest,
                         ::testing::Combine(::testing::ValuesIn(kFixtures), ::testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace lithorex
