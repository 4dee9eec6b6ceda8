// Files of many small tables (apps that keep a table per conversation or per account): the time
// `lithorex-cli list` takes for 1,000, 5,000 and 10,000 tables beside `sqlite3 FILE .schema`,
// and the time an SQLite export of 5,000 tables takes beside `sqlite3 FILE .recover` piped into
// a new database (or `.dump` piped, where the sqlite3 program has no .recover). Every figure of
// a row is measured in the same run, on the same file.
//
//   many_tables_bench [FOLDER]   (default: a new folder under /tmp)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchSupport.h"

namespace {

using lithorex::bench::Figures;
using lithorex::bench::Quoted;
using lithorex::bench::RunInChild;

const std::string kCli = std::string(LITHOREX_PROGRAM_DIR) + "/lithorex-cli";

// N tables of three columns and two rows each, made in one transaction.
bool BuildTables(const std::string& path, int tables) {
  std::string sql = "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;";
  for (int i = 0; i < tables; ++i) {
    const std::string name = "conversation_" + std::to_string(i);
    sql += "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, sender TEXT, sent_at INTEGER);";
    sql += "INSERT INTO " + name + " VALUES (1, 'alice', 1700000000), (2, 'bob', 1700000060);";
  }
  sql += "COMMIT;";
  return lithorex::bench::BuildDatabase(path, sql);
}

// The shell command's wall time (its children's too), or a status that says it failed.
Figures Time(const std::string& command) {
  return RunInChild([&] { return std::system(command.c_str()) == 0 ? 0 : 1; });
}

void Row(const char* what, int tables, const Figures& ours, const Figures& theirs, const char* theirName) {
  std::printf("%-14s %6d tables: lithorex %7.3f s%s  %-22s %7.3f s%s  ratio %5.2fx\n", what, tables, ours.seconds,
              ours.status == 0 ? "" : " (failed)", theirName, theirs.seconds, theirs.status == 0 ? "" : " (failed)",
              theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string folder = argc > 1 ? argv[1] : (fs::temp_directory_path() / "many_tables_bench").string();
  fs::create_directories(folder);
  if (!lithorex::bench::HaveSqlite3Program()) return 1;

  for (const int tables : {1000, 5000, 10000}) {
    const std::string path = folder + "/tables-" + std::to_string(tables) + ".db";
    if (!BuildTables(path, tables)) return 1;
    const Figures ours = Time(kCli + " list " + Quoted(path) + " >/dev/null");
    const Figures theirs = Time("sqlite3 " + Quoted(path) + " .schema >/dev/null");
    Row("list", tables, ours, theirs, "sqlite3 .schema");
  }

  // The export: a new SQLite database of every table with its rows.
  const int tables = 5000;
  const std::string path = folder + "/tables-" + std::to_string(tables) + ".db";
  const std::string out = folder + "/export";
  fs::remove_all(out);
  fs::create_directories(out);
  const Figures ours = Time(kCli + " export " + Quoted(path) + " --format sqlite --records active --no-report --quiet --out " +
                            Quoted(out) + " >/dev/null");
  // Such a program gets .dump.
  const bool recover = lithorex::bench::Sqlite3Recovers(path);
  const std::string copy = folder + "/copy.db";
  std::remove(copy.c_str());
  const Figures theirs = Time("sqlite3 " + Quoted(path) + (recover ? " .recover" : " .dump") + " 2>/dev/null | sqlite3 " +
                              Quoted(copy));
  Row("sqlite export", tables, ours, theirs, recover ? ".recover | sqlite3 NEW" : ".dump | sqlite3 NEW");
  if (!recover) std::printf("(this sqlite3 program's .recover recovers nothing: compared with .dump piped)\n");
  fs::remove_all(out);
  return 0;
}
