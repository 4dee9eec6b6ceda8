// Files copied with their write-ahead log or rollback journal: the view is what SQLite reads from
// the same copy, and every older page image is a source of deleted rows and prior versions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;
const char* const kSidecars[] = {"", "-wal", "-shm", "-journal"};

// A database connection that stays open while the test copies its files.
class Writer {
 public:
  Writer(const std::string& path, const std::string& setup) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    Run("PRAGMA page_size = 1024; PRAGMA secure_delete = OFF; PRAGMA auto_vacuum = NONE;" + setup);
  }
  ~Writer() { sqlite3_close(db_); }
  void Run(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Copies a database and whichever of its -wal, -shm and -journal exist, byte for byte.
void CopyWithSidecars(const std::string& from, const std::string& to) {
  for (const char* suffix : kSidecars) {
    fs::remove(to + suffix);
    if (fs::exists(from + suffix)) fs::copy_file(from + suffix, to + suffix);
  }
}

// What SQLite itself reads from a copy (made first, so its recovery or rollback touches no
// file the engine reads): every row with its rowid.
Rows SqliteRows(const std::string& path, const std::string& table) {
  const std::string copy = path + ".expected";
  CopyWithSidecars(path, copy);
  Rows rows;
  sqlite3* db = nullptr;
  sqlite3_open(copy.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT rowid, * FROM " + table + " ORDER BY rowid").c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        row.push_back(t ? t : "NULL");
      }
      rows.push_back(std::move(row));
    }
  sqlite3_finalize(st);
  sqlite3_close(db);
  for (const char* suffix : kSidecars) fs::remove(copy + suffix);
  return rows;
}

struct EngineRead {
  Rows live;
  // Carved rows as "rowid|values" with their origin text.
  std::multimap<std::string, std::string> carved;
  // Rows carved from the free space of a page the log gave, and how many of them name its frame.
  size_t fromLogPages = 0, namingTheirFrame = 0;
  // The carved rows as the engine gave them.
  std::vector<RecoveredRow> carvedRows;
  SidecarReport sidecar;
};

EngineRead ReadWithEngine(const std::string& path, const std::string& table, const SidecarOptions& options = {}) {
  EngineRead out;
  QuillonSQLiteParser parser;
  parser.sidecars = options;
  if (!parser.LoadDatabase(test::W(path))) return out;
  out.sidecar = parser.File().Sidecar();
  test::RecordingRows sink;
  parser.ReadTableInto(test::W(table), sink, {});
  parser.LoadColumns(test::W(table), parser.FindTableRow(test::W(table)));
  for (const RecoveredRow& row : sink.rows) {
    std::vector<std::string> values{row.rowid ? std::to_string(*row.rowid) : "?"};
    for (size_t k = 0; k < row.values.size(); ++k) values.push_back(row.ShownText(k, parser.columns(), TextUse::kExport));
    if (!row.IsCarved()) {
      out.live.push_back(values);
      continue;
    }
    std::string key;
    for (const auto& v : values) key += (key.empty() ? "" : "|") + v;
    out.carved.emplace(key, test::Utf8(row.OriginText()));
    out.carvedRows.push_back(row);
    if (row.CarvedFromView() && parser.File().ViewFrame(row.page)) {
      ++out.fromLogPages;
      out.namingTheirFrame += test::Utf8(row.OriginText()).find(" (wal frame ") != std::string::npos;
    }
  }
  std::sort(out.live.begin(), out.live.end(), [](const auto& a, const auto& b) { return std::stoll(a[0]) < std::stoll(b[0]); });
  return out;
}

std::string Key(const std::vector<std::string>& row) {
  std::string key;
  for (const auto& v : row) key += (key.empty() ? "" : "|") + v;
  return key;
}

// The rows of `before` that `after` lacks or holds with other values: what the history must give.
std::set<std::string> GoneOrChanged(const Rows& before, const Rows& after) {
  std::set<std::string> now, gone;
  for (const auto& row : after) now.insert(Key(row));
  for (const auto& row : before)
    if (!now.count(Key(row))) gone.insert(Key(row));
  return gone;
}

const char kWalSetup[] = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;";
const char kTable[] = "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER);"
                      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
                      "INSERT INTO t SELECT i, 'row ' || i || printf('%.20c', 'x'), i * 7 FROM s;";

struct WalCase {
  const char* name;
  std::vector<std::string> changes;  // each its own transaction, after the checkpoint
};
void PrintTo(const WalCase& c, std::ostream* os) { *os << c.name; }

class WalViewTest : public ::testing::TestWithParam<WalCase> {};

// Inserts, deletes and updates after the last checkpoint: the view equals SQLite's, no row
// live that SQLite does not show, and every row the changes removed or changed is reported
// from the log or the file's older copy, none of them equal to a live row.
TEST_P(WalViewTest, ViewIsSqlitesAndHistoryHoldsEveryOlderRow) {
  TempDir dir;
  const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("PRAGMA wal_checkpoint(TRUNCATE);");
  const Rows before = SqliteRows(path, "t");
  std::set<std::string> expectedHistory;
  Rows previous = before;
  for (const auto& change : GetParam().changes) {
    writer.Run(change);
    const Rows now = SqliteRows(path, "t");
    for (const auto& key : GoneOrChanged(previous, now)) expectedHistory.insert(key);
    previous = now;
  }
  CopyWithSidecars(path, copy);
  const Rows expected = SqliteRows(copy, "t");

  const EngineRead read = ReadWithEngine(copy, "t");
  EXPECT_EQ(read.sidecar.kind, SidecarReport::Kind::kWal);
  EXPECT_EQ(read.sidecar.committedFrames, read.sidecar.frames);
  EXPECT_EQ(read.live, expected);
  size_t found = 0;
  for (const auto& key : expectedHistory) {
    const auto [first, last] = read.carved.equal_range(key);
    if (first == last) continue;
    ++found;
    // A row is found in an older image (a frame, the file's copy), or in the free space of the
    // view's pages: those the log gave name their frame, the file's own pages (such as the old
    // leaf bytes of a root that became an interior page) name none.
    std::string origins;
    bool known = false;
    for (auto hit = first; hit != last; ++hit) {
      const std::string& origin = hit->second;
      const auto startsWith = [&](const char* prefix) { return origin.rfind(prefix, 0) == 0; };
      known = known || startsWith("wal frame ") || origin == "main file" || startsWith("freeblock") ||
              startsWith("unallocated") || startsWith("freelist");
      origins += origin + "; ";
    }
    EXPECT_TRUE(known) << key << " " << origins;
  }
  EXPECT_EQ(found, expectedHistory.size());
  // Rows carved from the view's pages the log gave name their frame.
  EXPECT_EQ(read.namingTheirFrame, read.fromLogPages);
  std::set<std::string> live;
  for (const auto& row : expected) live.insert(Key(row));
  for (const auto& [key, origin] : read.carved) EXPECT_FALSE(live.count(key)) << key << " carved from " << origin;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalViewTest,
    ::testing::Values(
        WalCase{"inserts", {"INSERT INTO t(name, n) VALUES ('new a', 1), ('new b', 2);",
                            "INSERT INTO t(name, n) SELECT 'bulk ' || id, id FROM t WHERE id <= 100;"}},
        WalCase{"deletes", {"DELETE FROM t WHERE id BETWEEN 20 AND 40;", "DELETE FROM t WHERE id % 17 = 0;"}},
        WalCase{"updates", {"UPDATE t SET name = 'changed once' WHERE id % 10 = 3;",
                            "UPDATE t SET name = 'changed twice', n = -1 WHERE id % 10 = 3;"}},
        WalCase{"mixed", {"INSERT INTO t(name, n) VALUES ('short lived', 5);", "DELETE FROM t WHERE name = 'short lived';",
                          "UPDATE t SET n = n + 1 WHERE id < 50;", "DELETE FROM t WHERE id > 250;"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames after the last commit whose checksums chain do not count: a torn last frame, a bad
// checksum in the middle, and a log whose salts belong to an older generation.
TEST(WalTail, ViewStopsAtTheLastValidCommit) {
  TempDir dir;
  const std::string path = dir.File("w.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("PRAGMA wal_checkpoint(TRUNCATE);");
  // A snapshot after each commit, with the log's size then.
  std::vector<std::pair<Rows, uintmax_t>> commits{{SqliteRows(path, "t"), 0}};
  for (int k = 0; k < 4; ++k) {
    writer.Run("UPDATE t SET n = n + 1000 WHERE id % 4 = " + std::to_string(k) + ";");
    commits.push_back({SqliteRows(path, "t"), fs::file_size(path + "-wal")});
  }
  const std::string copy = dir.File("copy.db");
  CopyWithSidecars(path, copy);
  const size_t frame = 24 + 1024;
  struct Damage {
    const char* what;
    uintmax_t offset;  // in the log; the last frame is cut at it when `cut`
    bool cut;
    size_t commitsLeft;
  };
  const Damage cases[] = {
      {"last frame cut in half", commits[4].second - frame / 2, true, 3},
      {"bad checksum in the third commit", commits[2].second + 24 + 500, false, 2},
      {"first frame's page image changed", 32 + 24 + 10, false, 0},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    CopyWithSidecars(path, copy);
    std::vector<uint8_t> wal = test::ReadFileBytes(copy + "-wal");
    if (d.cut) wal.resize(d.offset);
    else wal[d.offset] ^= 0x55;
    test::WriteFileBytes(copy + "-wal", wal);
    fs::remove(copy + "-shm");
    const EngineRead read = ReadWithEngine(copy, "t");
    EXPECT_EQ(read.live, commits[d.commitsLeft].first);
    EXPECT_EQ(read.sidecar.commits, static_cast<int64_t>(d.commitsLeft));
    // The bytes of a frame cut short are in no frame count: they are said apart.
    const std::string cutShort = "the write-ahead log ends " + std::to_string(frame / 2) + " bytes into a frame cut short";
    EXPECT_EQ(std::any_of(read.sidecar.warnings.begin(), read.sidecar.warnings.end(),
                          [&](const std::u16string& w) { return test::Utf8(w).rfind(cutShort, 0) == 0; }),
              d.cut);
  }
}

TEST(WalTail, FramesOfAnOlderGenerationAreIgnored) {
  TempDir dir;
  const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("UPDATE t SET name = 'old generation' WHERE id < 200;");
  // Every frame checkpointed; the next write starts the log again with new salts, over the old
  // frames' start only.
  writer.Run("PRAGMA wal_checkpoint(PASSIVE);");
  writer.Run("DELETE FROM t WHERE id = 5;");
  CopyWithSidecars(path, copy);
  const EngineRead read = ReadWithEngine(copy, "t");
  EXPECT_EQ(read.live, SqliteRows(copy, "t"));
  EXPECT_LT(read.sidecar.committedFrames, read.sidecar.frames);
  EXPECT_EQ(read.sidecar.commits, 1);
  // The frames after the commit are the earlier generation's, none of them a torn tail, and
  // their rows say so.
  EXPECT_EQ(read.sidecar.earlierGenerationFrames, read.sidecar.frames - read.sidecar.committedFrames);
  size_t labelled = 0;
  for (const RecoveredRow& row : read.carvedRows) {
    if (row.origin != RowOrigin::kWalFrame || row.frame <= read.sidecar.committedFrames) continue;
    const std::string origin = test::Utf8(row.OriginText());
    EXPECT_EQ(origin, "wal frame " + std::to_string(row.frame) + ", earlier generation");
    ++labelled;
  }
  EXPECT_GT(labelled, 0u);
  const std::vector<std::string> info = test::Lines(test::RunProgram(LITHOREX_CLI, {"info", copy}).out);
  for (const std::string& line :
       {"wal frames of an earlier generation: " + std::to_string(read.sidecar.earlierGenerationFrames),
        std::string("wal frames uncommitted or torn: 0")})
    EXPECT_TRUE(std::find(info.begin(), info.end(), line) != info.end()) << line;
}

// Older versions whose overflow chain a later change broke (the pages it ran through are past
// the file's end or another record's now) are kept: partial rows, low confidence, the cut value
// unread, the rowid still theirs.
TEST(WalHistory, BrokenOverflowChainGivesPartialRows) {
  TempDir dir;
  const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run("CREATE TABLE b(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
             "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 20) "
             "INSERT INTO b SELECT i, i || ':' || printf('%.3000c', 'b') FROM s;");
  writer.Run("PRAGMA wal_checkpoint(TRUNCATE);");
  writer.Run("DELETE FROM b WHERE id > 4;");
  writer.Run("VACUUM;");
  CopyWithSidecars(path, copy);
  const EngineRead read = ReadWithEngine(copy, "b");
  ASSERT_EQ(read.live.size(), 4u);
  std::set<int64_t> found;
  size_t partial = 0;
  for (const RecoveredRow& row : read.carvedRows) {
    if (row.rowid) found.insert(*row.rowid);
    if (!row.HasUnreadValues() &&
        std::none_of(row.values.begin(), row.values.end(), [](const ITEM& value) { return value.partial; }))
      continue;
    ++partial;
    EXPECT_EQ(row.confidence, Confidence::kLow);
    EXPECT_TRUE(row.rowid.has_value());
  }
  EXPECT_GT(partial, 0u);
  for (int64_t id = 5; id <= 20; ++id) EXPECT_TRUE(found.count(id)) << id;
}

// The id of an older version is the same whatever the format shows it in: one rule (the
// row's shown text) makes it for TSV, CSV and JSON.
TEST(WalHistory, OlderVersionIdsAreTheSameInEveryFormat) {
  TempDir dir;
  const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  for (int k = 0; k < 3; ++k) {
    writer.Run("UPDATE t SET name = 'pass " + std::to_string(k) + "' || printf('%.*c', id % 30, 'u') WHERE id % 4 = " +
               std::to_string(k) + ";");
    writer.Run("DELETE FROM t WHERE id % 50 = " + std::to_string(k) + ";");
    writer.Run("PRAGMA wal_checkpoint(PASSIVE);");
  }
  CopyWithSidecars(path, copy);
  std::map<std::string, std::vector<std::string>> ids;
  for (const char* format : {"tsv", "csv", "json"}) {
    const test::ProgramRun run =
        test::RunProgram(LITHOREX_CLI, {"show", copy, "t", "--deleted", "--provenance", "--format", format});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = test::Lines(run.out);
    std::vector<std::string>& column = ids[format];
    for (size_t k = std::string(format) == "json" ? 0 : 1; k < lines.size(); ++k) {
      const std::string& line = lines[k];
      if (std::string(format) == "json") {
        const size_t at = line.find("\"id\": ");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string id = line.substr(at + 6, line.find(',', at) - at - 6);
        column.push_back(id == "null" ? "" : id);
      } else {
        column.push_back(line.substr(0, line.find(std::string(format) == "tsv" ? '\t' : ',')));
      }
    }
  }
  EXPECT_GT(ids["tsv"].size(), 20u);
  EXPECT_GT(std::count_if(ids["tsv"].begin(), ids["tsv"].end(), [](const std::string& id) { return !id.empty(); }), 20);
  EXPECT_EQ(ids["csv"], ids["tsv"]);
  EXPECT_EQ(ids["json"], ids["tsv"]);
}

// The main file copied after a checkpoint its log's copy does not have: the log applied mixes
// two moments. It is said, with the evidence, and --no-wal gives the main file's own moment.
TEST(WalTail, MainFileNewerThanItsLogIsSaid) {
  TempDir dir;
  const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("PRAGMA wal_checkpoint(TRUNCATE);");
  writer.Run("INSERT INTO t(name, n) SELECT 'early ' || id, id FROM t WHERE id <= 150;");
  const std::vector<uint8_t> earlyLog = test::ReadFileBytes(path + "-wal");
  writer.Run("INSERT INTO t(name, n) SELECT 'later ' || id, id FROM t WHERE id <= 150;");
  writer.Run("DELETE FROM t WHERE id % 7 = 0;");
  writer.Run("PRAGMA wal_checkpoint(FULL);");
  const Rows later = SqliteRows(path, "t");
  fs::copy_file(path, copy);
  test::WriteFileBytes(copy + "-wal", earlyLog);

  const EngineRead mixed = ReadWithEngine(copy, "t");
  ASSERT_EQ(mixed.sidecar.kind, SidecarReport::Kind::kWal);
  ASSERT_EQ(mixed.sidecar.warnings.size(), 1u);
  EXPECT_EQ(test::Utf8(mixed.sidecar.warnings[0]).rfind("the main file is newer than its write-ahead log", 0), 0u);
  EXPECT_EQ(ReadWithEngine(copy, "t", {false, {}, false}).live, later);

  const test::ProgramRun info = test::RunProgram(LITHOREX_CLI, {"info", copy});
  EXPECT_NE(info.out.find("warning: the main file is newer than its write-ahead log"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find("warning: the main file is newer"), std::string::npos) << info.err;
  // A log and file of one moment say nothing.
  CopyWithSidecars(path, copy);
  EXPECT_TRUE(ReadWithEngine(copy, "t").sidecar.warnings.empty());
}

// Rewrites a log of 1024-byte pages as a big-endian machine writes it (its magic says so, and it
// sums its words in that byte order), after `edit` changed its frames: its checksums chain again.
void RechainBigEndian(std::vector<uint8_t>& wal, const std::function<void(size_t frame)>& edit = {}) {
  const auto get = [&](size_t at) {
    return uint32_t{wal[at]} << 24 | uint32_t{wal[at + 1]} << 16 | uint32_t{wal[at + 2]} << 8 | wal[at + 3];
  };
  const auto put = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) wal[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  };
  uint32_t s0 = 0, s1 = 0;
  const auto sum = [&](size_t from, size_t count) {
    for (size_t at = from; at < from + count; at += 8) {
      s0 += get(at) + s1;
      s1 += get(at + 4) + s0;
    }
  };
  put(0, 0x377f0683);
  sum(0, 24);
  put(24, s0);
  put(28, s1);
  const size_t frame = 24 + 1024;
  for (size_t at = 32; at + frame <= wal.size(); at += frame) {
    if (edit) edit(at);
    sum(at, 8);
    sum(at + 24, 1024);
    put(at + 16, s0);
    put(at + 20, s1);
  }
}

// A log written on a big-endian machine: the same frames with their checksums made that way
// give the same view.
TEST(WalTail, BigEndianChecksumsChainAlike) {
  TempDir dir;
  const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("UPDATE t SET n = -n WHERE id % 3 = 0; DELETE FROM t WHERE id > 280;");
  CopyWithSidecars(path, copy);
  fs::remove(copy + "-shm");
  const Rows expected = SqliteRows(copy, "t");
  std::vector<uint8_t> wal = test::ReadFileBytes(copy + "-wal");
  ASSERT_GT(wal.size(), 32u + 24 + 1024);
  RechainBigEndian(wal);
  test::WriteFileBytes(copy + "-wal", wal);
  const EngineRead read = ReadWithEngine(copy, "t");
  EXPECT_EQ(read.sidecar.committedFrames, read.sidecar.frames);
  EXPECT_GT(read.sidecar.frames, 0);
  EXPECT_EQ(read.live, expected);
}

// Neither a commit frame's database size nor a frame's page number is in any checksum's reach
// once the log is rechained. A size claiming 2^32 - 1 pages, alone or beside an image numbered
// 2^31 (of a page a later frame writes again, so the view's rows stay as SQLite reads them),
// gives the view only the pages the file and the rest of the log hold: the size held the program
// in memory and time as if it had them all, and with the far image `info` took 19 GB.
TEST(WalTail, PageCountsNoPageBacksAreNotTaken) {
  for (const bool farImage : {false, true}) {
    SCOPED_TRACE(farImage ? "a frame numbered 2^31 too" : "the commit's size alone");
    TempDir dir;
    const std::string path = dir.File("w.db"), copy = dir.File("copy.db");
    Writer writer(path, kWalSetup);
    writer.Run(kTable);
    writer.Run("UPDATE t SET n = -n WHERE id % 3 = 0;");
    CopyWithSidecars(path, copy);
    fs::remove(copy + "-shm");
    const Rows expected = SqliteRows(copy, "t");
    std::vector<uint8_t> wal = test::ReadFileBytes(copy + "-wal");
    const auto pageOf = [&](size_t frame) {
      return int64_t{wal[frame]} << 24 | wal[frame + 1] << 16 | wal[frame + 2] << 8 | wal[frame + 3];
    };
    std::map<int64_t, size_t> lastFrameOf;
    for (size_t at = 32; at + 24 + 1024 <= wal.size(); at += 24 + 1024) lastFrameOf[pageOf(at)] = at;
    bool renumbered = false;
    RechainBigEndian(wal, [&](size_t frame) {
      if (wal[frame + 4] | wal[frame + 5] | wal[frame + 6] | wal[frame + 7])  // a commit frame
        for (int k = 4; k < 8; ++k) wal[frame + k] = 0xff;
      if (!farImage || renumbered || lastFrameOf[pageOf(frame)] == frame) return;
      wal[frame] = 0x80, wal[frame + 1] = wal[frame + 2] = wal[frame + 3] = 0;
      renumbered = true;
    });
    ASSERT_EQ(renumbered, farImage);
    test::WriteFileBytes(copy + "-wal", wal);
    QuillonSQLiteParser parser;
    ASSERT_TRUE(parser.LoadDatabase(test::W(copy)));
    EXPECT_EQ(parser.File().pageCount,
              std::max<int64_t>(lastFrameOf.rbegin()->first, static_cast<int64_t>(fs::file_size(copy) / 1024)));
    EXPECT_EQ(ReadWithEngine(copy, "t").live, expected);
  }
}

// A writer killed in the middle of a transaction (run on `path`) whose pages spilled into the
// file: its small cache spills many times, each spill a journal segment of its own.
void KillWriterMidTransaction(const std::string& path, const std::string& transaction) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, ("PRAGMA cache_size = 5; PRAGMA secure_delete = OFF; BEGIN;" + transaction).c_str(), nullptr,
                 nullptr, nullptr);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(path + "-journal"));
}

const char kPendingTransaction[] =
    "DELETE FROM t WHERE id % 3 = 0;"
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2000) "
    "INSERT INTO t(name, n) SELECT 'pending ' || i || printf('%.40c', 'p'), i FROM s;";

// A writer killed in the middle of a transaction whose pages spilled into the file: SQLite
// rolls the copy back; so does the view, and the transaction's rows are only "uncommitted".
TEST(Journal, HotJournalIsRolledBack) {
  TempDir dir;
  const std::string path = dir.File("j.db"), copy = dir.File("copy.db");
  test::BuildDatabase(path, 1024, kTable);
  KillWriterMidTransaction(path, kPendingTransaction);
  CopyWithSidecars(path, copy);
  const Rows expected = SqliteRows(copy, "t");
  ASSERT_EQ(expected.size(), 300u);

  const EngineRead read = ReadWithEngine(copy, "t");
  EXPECT_EQ(read.sidecar.kind, SidecarReport::Kind::kHotJournal);
  EXPECT_EQ(read.live, expected);
  size_t pending = 0;
  for (const auto& [key, origin] : read.carved)
    if (key.find("|pending ") != std::string::npos) {
      ++pending;
      EXPECT_EQ(origin, "uncommitted") << key;
    }
  EXPECT_GT(pending, 1500u);
  // Read alone, the file is the half-written transaction.
  EXPECT_NE(ReadWithEngine(copy, "t", {true, {}, false}).live, expected);
}

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// A damaged hot journal: SQLite's rollback stops at the damage and leaves the transaction's
// rows live. Every record whose own checksum holds is a page from before the transaction, so
// the view still equals the undamaged rollback; info names each record it rejected and says
// how the journal was read.
TEST(Journal, DamagedHotJournalStillRollsBackWithEveryRecordThatHolds) {
  TempDir dir;
  const std::string path = dir.File("j.db"), copy = dir.File("copy.db");
  test::BuildDatabase(path, 1024, kTable);
  KillWriterMidTransaction(path, kPendingTransaction);
  CopyWithSidecars(path, copy);
  const Rows expected = SqliteRows(copy, "t");
  ASSERT_EQ(expected.size(), 300u);

  const std::vector<uint8_t> journal = test::ReadFileBytes(path + "-journal");
  const size_t sector = BigEndian32(journal, 20), recordSize = 4 + 1024 + 4;
  const size_t firstCount = BigEndian32(journal, 8);
  const size_t secondHeader = (sector + firstCount * recordSize + sector - 1) / sector * sector;
  ASSERT_GE(firstCount, 2u);
  ASSERT_LT(secondHeader + sector, journal.size());
  ASSERT_EQ(journal[secondHeader], journal[0]) << "the journal has one segment only";
  const size_t secondCount = BigEndian32(journal, secondHeader + 8);

  struct Damage {
    const char* what;
    size_t offset;  // of the byte flipped
    std::vector<std::string> infoLines;
  };
  const Damage cases[] = {
      {"the first header's nonce", 12,
       {"journal records rejected: 0", "warning: 1 journal segment's nonce did not hold for any record: solved from "
                                       "the records' own checksums"}},
      {"the second record's checksum", sector + recordSize + 4 + 1024 + 3,
       {"journal records rejected: 1",
        "journal record 2 (page " + std::to_string(BigEndian32(journal, sector + recordSize)) +
            ") rejected: its checksum does not hold with its segment's nonce"}},
      {"the second segment's header", secondHeader,
       {"journal records rejected: 0",
        "warning: 1 journal segment header is damaged: their records were read with the first header's sizes"}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    CopyWithSidecars(path, copy);
    std::vector<uint8_t> damaged = journal;
    damaged[d.offset] ^= 0x5a;
    test::WriteFileBytes(copy + "-journal", damaged);
    // SQLite itself stops at the damage.
    EXPECT_NE(SqliteRows(copy, "t"), expected);
    const EngineRead read = ReadWithEngine(copy, "t");
    EXPECT_EQ(read.sidecar.kind, SidecarReport::Kind::kHotJournal);
    if (read.sidecar.rejectedRecords.empty()) {
      EXPECT_EQ(read.live, expected);
    } else {
      // The page of a rejected record keeps the file's bytes (at most a page of rows differ);
      // every other page is rolled back.
      const size_t rowsPerPage = 1024 / 40;
      EXPECT_LE(GoneOrChanged(expected, read.live).size(), rowsPerPage);
      EXPECT_LE(GoneOrChanged(read.live, expected).size(), rowsPerPage);
    }
    const size_t rejected = read.sidecar.rejectedRecords.size();
    EXPECT_GE(static_cast<size_t>(read.sidecar.frames) + rejected, firstCount + secondCount);
    for (const auto& [key, origin] : read.carved) {
      if (key.find("|pending ") != std::string::npos) {
        EXPECT_EQ(origin, "uncommitted") << key;
      }
    }
    const test::ProgramRun info = test::RunProgram(LITHOREX_CLI, {"info", copy});
    const std::vector<std::string> lines = test::Lines(info.out);
    for (const std::string& line : d.infoLines)
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), line) != lines.end()) << line << "\n" << info.out;
    if (d.infoLines.back().rfind("warning: ", 0) == 0) {
      EXPECT_NE(info.err.find(d.infoLines.back()), std::string::npos) << info.err;
    }
  }
}

// A journal left by journal_mode=PERSIST has its header zeroed and its images kept: the rows
// of the pages before the last transaction are prior versions.
TEST(Journal, PersistedJournalGivesPriorVersions) {
  TempDir dir;
  const std::string path = dir.File("p.db");
  Writer writer(path, "PRAGMA journal_mode = PERSIST;");
  writer.Run(kTable);
  const Rows before = SqliteRows(path, "t");
  writer.Run("BEGIN; UPDATE t SET name = 'after' WHERE id % 5 = 0; DELETE FROM t WHERE id BETWEEN 100 AND 110; COMMIT;");
  const Rows after = SqliteRows(path, "t");
  const EngineRead read = ReadWithEngine(path, "t");
  EXPECT_EQ(read.sidecar.kind, SidecarReport::Kind::kColdJournal);
  EXPECT_EQ(read.live, after);
  for (const auto& key : GoneOrChanged(before, after)) {
    const auto hit = read.carved.find(key);
    ASSERT_NE(hit, read.carved.end()) << key;
    if (hit->second.rfind("freeblock", 0) != 0 && hit->second.rfind("unallocated", 0) != 0) {
      EXPECT_EQ(hit->second.rfind("journal record ", 0), 0u) << key << " " << hit->second;
    }
  }
  // A deleted cell is a freeblock of the file and a whole cell of the journal's copy of its
  // page: one record, reported once with both places.
  size_t joined = 0;
  std::map<std::pair<int64_t, uint32_t>, std::string> places;
  for (const RecoveredRow& row : read.carvedRows) {
    const std::string origin = test::Utf8(row.OriginText());
    joined += origin.find("; journal record ") != std::string::npos;
    const auto [place, fresh] = places.emplace(std::make_pair(row.page, row.offset), origin);
    EXPECT_TRUE(fresh) << "page " << row.page << " offset " << row.offset << ": " << place->second << " and " << origin;
  }
  EXPECT_GE(joined, 5u);
}

// Nothing that reads a file writes to it or to its log, index or journal: info, every preview,
// an export in every format, and a read of the file alone.
TEST(Evidence, FileAndSidecarsUnchanged) {
  TempDir dir;
  const std::string path = dir.File("e.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("CREATE TABLE u(a, b); INSERT INTO u VALUES (1, x'00ff'), ('two', 2.5); DELETE FROM t WHERE id < 30;");
  CopyWithSidecars(path, copy);
  test::WriteFileBytes(copy + "-journal", std::vector<uint8_t>(3000, 0));
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const char* suffix : kSidecars) bytes[suffix] = test::ReadFileBytes(copy + suffix);
  ASSERT_FALSE(bytes["-wal"].empty());
  ASSERT_FALSE(bytes["-shm"].empty());

  const std::string out = dir.File("out");
  fs::create_directory(out);
  std::vector<std::vector<std::string>> runs = {{"info", copy}, {"show", copy, "t", "--deleted"}, {"show", copy, "u"},
                                                {"info", "--no-wal", copy}};
  for (const char* format : {"sqlite", "csv", "pdf"})
    runs.push_back({"export", copy, "--format", format, "--out", out, "--pdf-pause", "0", "--quiet"});
  for (const auto& args : runs) {
    const test::ProgramRun run = test::RunProgram(LITHOREX_CLI, args);
    EXPECT_EQ(run.status, 0) << args[0] << " " << run.err;
  }
  for (const char* suffix : kSidecars) EXPECT_EQ(test::ReadFileBytes(copy + suffix), bytes[suffix]) << suffix;
}

// The command line: what info says was read, and --no-wal reading the file alone.
TEST(WalCommandLine, InfoAndNoWal) {
  TempDir dir;
  const std::string path = dir.File("c.db"), copy = dir.File("copy.db");
  Writer writer(path, kWalSetup);
  writer.Run(kTable);
  writer.Run("PRAGMA wal_checkpoint(TRUNCATE);");
  writer.Run("DELETE FROM t WHERE id > 100;");
  writer.Run("INSERT INTO t(name) VALUES ('only in the log');");
  CopyWithSidecars(path, copy);

  const std::vector<std::string> info = test::Lines(test::RunProgram(LITHOREX_CLI, {"info", copy}).out);
  for (const std::string& line : {"wal: " + copy + "-wal applied", std::string("wal commits: 2"),
                                 std::string("wal frames uncommitted or torn: 0"), std::string("checkpoint sequence: ")})
    EXPECT_TRUE(std::any_of(info.begin(), info.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
        << line;
  const auto shown = [&](const std::vector<std::string>& args) {
    return test::Lines(test::RunProgram(LITHOREX_CLI, args).out).size() - 1;
  };
  EXPECT_EQ(shown({"show", copy, "t"}), SqliteRows(copy, "t").size());
  EXPECT_EQ(shown({"show", "--no-wal", copy, "t"}), 300u);
  fs::rename(copy + "-wal", dir.File("elsewhere-wal"));
  EXPECT_EQ(shown({"show", copy, "t"}), 300u);
  EXPECT_EQ(shown({"show", "--wal", dir.File("elsewhere-wal"), copy, "t"}), 101u);
}

}  // namespace
}  // namespace lithorex
