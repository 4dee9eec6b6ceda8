// Reading a table through a write-ahead log of about 100 MB against reading the same data from
// the checkpointed file, beside the SQLite library reading both; then the deleted rows and prior
// versions the log's history gives, checked against the rows the changes removed.
//   wal_bench [FOLDER] [ROWS]
#include <filesystem>
#include <set>

#include "BenchSupport.h"
#include "export/QuillonSQLiteParser.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using lithorex::bench::Figures;
using lithorex::bench::RunInChild;

class CountingSink final : public lithorex::RowSink {
 public:
  explicit CountingSink(bool carved) : carved_(carved) {}
  bool WantsCarvedRows() const override { return carved_; }
  bool Row(const lithorex::RecoveredRow& row) override {
    if (!row.IsCarved()) ++live;
    else rows.push_back(row);
    return true;
  }
  int64_t live = 0;
  std::vector<lithorex::RecoveredRow> rows;

 private:
  bool carved_;
};

void Copy(const std::string& from, const std::string& to) {
  for (const char* suffix : {"", "-wal"}) {
    fs::remove(to + suffix);
    if (fs::exists(from + suffix)) fs::copy_file(from + suffix, to + suffix);
  }
}

// The engine: load, then every live row of t.
int EngineRead(const std::string& path, const lithorex::SidecarOptions& options) {
  lithorex::QuillonSQLiteParser parser;
  parser.sidecars = options;
  if (!parser.LoadDatabase(lithorex::Utf8ToUtf16(path))) return 1;
  CountingSink sink(false);
  parser.ReadTableInto(u"t", sink, {});
  std::printf("    engine rows: %lld\n", static_cast<long long>(sink.live));
  std::fflush(stdout);
  return 0;
}

// The library on a copy of its own (its first read of a log builds the index, and its close
// would checkpoint, which is left out).
int SqliteRead(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &st, nullptr);
  long long rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) sqlite3_column_text(st, i);
    ++rows;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::printf("    sqlite3 rows: %lld\n", rows);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/lithorex-wal-bench";
  const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  fs::create_directories(dir);
  // Children inherit nothing unwritten.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string work = dir + "/work.db", walCopy = dir + "/wal.db", checkpointed = dir + "/checkpointed.db";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work + suffix);

  // Rows inserted in many transactions, then every tenth updated and every twentieth deleted,
  // nothing checkpointed; the copy is taken while the writer still has the log open.
  sqlite3* db = nullptr;
  sqlite3_open(work.c_str(), &db);
  const std::string build =
      "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA secure_delete=OFF;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT, n INTEGER);";
  sqlite3_exec(db, build.c_str(), nullptr, nullptr, nullptr);
  for (int first = 1; first <= rows; first += 5000) {
    const std::string insert = "WITH RECURSIVE s(i) AS (SELECT " + std::to_string(first) +
                               " UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(std::min(rows, first + 4999)) +
                               ") INSERT INTO t SELECT i, 'name ' || i, printf('%.200c', char(65 + i % 26)), i FROM s;";
    sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
  }
  for (int k = 0; k < 10; ++k) {
    const std::string change = "UPDATE t SET name = 'updated ' || id WHERE id % 10 = 1 AND id % 100 = " +
                               std::to_string(k * 10 + 1) + "; DELETE FROM t WHERE id % 20 = 0 AND id % 200 = " +
                               std::to_string(k * 20) + ";";
    sqlite3_exec(db, change.c_str(), nullptr, nullptr, nullptr);
  }
  Copy(work, walCopy);
  sqlite3_close(db);
  Copy(walCopy, checkpointed);
  sqlite3_open(checkpointed.c_str(), &db);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("rows: %d\nfile with log: %.1f MB + log %.1f MB\ncheckpointed file: %.1f MB\n", rows,
              static_cast<double>(fs::file_size(walCopy)) / 1e6, static_cast<double>(fs::file_size(walCopy + "-wal")) / 1e6,
              static_cast<double>(fs::file_size(checkpointed)) / 1e6);

  // The best of five runs: the machine is shared.
  const auto best = [](const std::function<int()>& work) {
    Figures f = RunInChild(work);
    for (int k = 0; k < 4; ++k) {
      const Figures again = RunInChild(work);
      if (again.seconds < f.seconds) f = again;
    }
    return f;
  };
  const auto show = [](const char* what, const Figures& f) {
    std::printf("  %-34s %7.3f s  (cpu %.3f s, peak %.0f MiB)\n", what, f.seconds, f.cpuSeconds, f.peakMiB);
    return f.seconds;
  };
  std::printf("live rows of t:\n");
  const double engineWal = show("engine, file + log", best([&] { return EngineRead(walCopy, {}); }));
  const double engineFile = show("engine, checkpointed file", best([&] { return EngineRead(checkpointed, {}); }));
  Copy(walCopy, dir + "/sqlite-wal.db");
  Copy(checkpointed, dir + "/sqlite-file.db");
  const double sqliteWal = show("sqlite3, file + log", best([&] { return SqliteRead(dir + "/sqlite-wal.db"); }));
  const double sqliteFile = show("sqlite3, checkpointed file", best([&] { return SqliteRead(dir + "/sqlite-file.db"); }));
  std::printf("  engine log / checkpointed: %.2fx   (sqlite3: %.2fx)\n", engineWal / engineFile, sqliteWal / sqliteFile);

  // The history: every row the changes deleted or updated, with its values before.
  std::set<std::string> expected;
  for (int id = 1; id <= rows; ++id)
    if (id % 10 == 1 || id % 20 == 0)
      expected.insert(std::to_string(id) + "|name " + std::to_string(id) + "|" + std::string(200, static_cast<char>(65 + id % 26)));
  const Figures history = RunInChild([&] {
    lithorex::QuillonSQLiteParser parser;
    if (!parser.LoadDatabase(lithorex::Utf8ToUtf16(walCopy))) return 1;
    CountingSink sink(true);
    parser.ReadTableInto(u"t", sink, {});
    // Partial rows (low confidence) are shown nowhere but the exports' deleted rows: counted apart.
    int64_t hits = 0, shown = 0;
    for (const auto& row : sink.rows) {
      if (row.confidence == lithorex::Confidence::kLow) continue;
      ++shown;
      if (row.values.size() < 3 || !row.rowid) continue;
      const std::string key = std::to_string(*row.rowid) + "|" + row.values[1].bytes + "|" + row.values[2].bytes;
      hits += expected.count(key) ? 1 : 0;
    }
    std::printf("    carved rows %lld (and %lld partial); of the %zu rows deleted or updated, found %lld: recall %.1f%%, "
                "precision %.1f%%\n",
                static_cast<long long>(shown), static_cast<long long>(sink.rows.size()) - shown, expected.size(),
                static_cast<long long>(hits), 100.0 * static_cast<double>(hits) / static_cast<double>(expected.size()),
                shown ? 100.0 * static_cast<double>(hits) / static_cast<double>(shown) : 100.0);
    std::fflush(stdout);
    return 0;
  });
  show("engine, deleted rows from history", history);
  return 0;
}
