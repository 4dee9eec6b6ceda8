// Deleted index entries: builds files with the SQLite library (secure_delete off), each with an
// index of another shape, deletes a known set of rows, reads the index's carved entries and
// compares them with the entries stored before the deletes. An entry (its key values, then the
// rowid) counts as still in the file when its record body is found on a page that is no table
// page (index pages, live or freed, and the freelist's), so the recall is taken over entries a
// carver could find at all. A WITHOUT ROWID table's key tree is compared the same way, through
// the table's carved rows.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "export/QuillonSQLiteParser.h"
#include "platform/Text.h"
#include "recovery/RecoveredRow.h"
#include "BenchSupport.h"

namespace {

using lithorex::QuillonSQLiteParser;
using Entry = std::vector<std::string>;

// Both sides of the comparison go through this, so reals count as equal when they agree to three
// decimals. The values built in main lie 0.125 apart (0.225, 0.350, ...), so rounding does not
// merge neighbours.
std::string RealText(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// Two lower-case digits a byte after an x: bytes 0F A0 give x0fa0. An empty blob gives a lone x,
// which keeps it apart from the empty string that stands for NULL.
std::string Hex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "x";
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[p[i] >> 4];
    hex += kDigits[p[i] & 15];
  }
  return hex;
}

// The carved entries (or rows) an index (or table) read reports, each value as the comparison
// writes it.
class Carved final : public lithorex::RowSink {
 public:
  // Keeps only rows that are both carved and reported; intact rows are dropped here, so a later
  // match with a live entry means a second, carved copy of it.
  bool Row(const lithorex::RecoveredRow& row) override {
    if (!row.IsCarved() || !row.Reported()) return true;
    Entry shown;
    for (const lithorex::ITEM& v : row.values) {
      switch (v.valueClass) {
        case lithorex::ValueClass::Integer: shown.push_back(std::to_string(v.integer)); break;
        case lithorex::ValueClass::Real: shown.push_back(RealText(v.real)); break;
        case lithorex::ValueClass::Text: shown.push_back(v.bytes); break;
        case lithorex::ValueClass::Blob:
          shown.push_back(Hex(reinterpret_cast<const unsigned char*>(v.bytes.data()), v.bytes.size()));
          break;
        // NULL becomes an empty string, the same form Select gives it; the two must stay alike or
        // entries holding a NULL would never match.
        default: shown.emplace_back(); break;
      }
    }
    entries.push_back(std::move(shown));
    // Pushed in step with entries, so one index serves both vectors.
    places.push_back({row.page, row.offset});
    return true;
  }
  std::vector<Entry> entries;
  std::vector<std::pair<int64_t, uint32_t>> places;  // each entry's page and offset
};

// Runs every statement in the string and stops at the first that fails; the message SQLite
// allocates for it is printed and then freed.
bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
  sqlite3_free(error);
  return false;
}

// Appends an integer as an SQLite record body holds it: big-endian two's complement in the
// smallest width the format offers. 0 and 1 add nothing, because the record header alone encodes
// them.
void AppendInteger(std::string& out, int64_t v) {
  if (v == 0 || v == 1) return;
  // The format has no five- or seven-byte integers, so the widths jump from 4 to 6 to 8. -49963
  // does not fit in two bytes and takes three: FF 3C D5.
  const int width = v >= -128 && v <= 127 ? 1 : v >= -32768 && v <= 32767 ? 2 : v >= -8388608 && v <= 8388607 ? 3
                    : v >= INT32_MIN && v <= INT32_MAX ? 4 : v >= -(1LL << 47) && v < (1LL << 47) ? 6 : 8;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

// One row in two forms: shown is compared with what the parser carves, body is searched for in the
// raw file.
struct Stored {
  Entry shown;
  std::string body;  // the values' bytes as a record holds them
};

// The rows of `sql`, each value shown and its bytes as stored.
std::set<std::pair<Entry, std::string>> Select(sqlite3* db, const std::string& sql) {
  // Being a set, it holds equal rows once; the index queries end in the rowid, so their rows stay
  // distinct. A query that fails to prepare gives an empty set.
  std::set<std::pair<Entry, std::string>> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    Stored row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          row.shown.push_back(std::to_string(sqlite3_column_int64(st, c)));
          AppendInteger(row.body, sqlite3_column_int64(st, c));
          break;
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(st, c);
          row.shown.push_back(RealText(v));
          uint64_t raw;
          std::memcpy(&raw, &v, 8);
          // A real is stored as its eight IEEE bytes, highest first, so 0.5 becomes 3F E0 and six
          // zero bytes.
          for (int i = 7; i >= 0; --i) row.body += static_cast<char>((raw >> (8 * i)) & 0xFF);
          break;
        }
        case SQLITE_TEXT: {
          // The explicit length keeps any zero bytes inside the text, and the copy is needed
          // because SQLite's pointer does not outlive the next step.
          const std::string text(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                 static_cast<size_t>(sqlite3_column_bytes(st, c)));
          row.shown.push_back(text);
          row.body += text;
          break;
        }
        case SQLITE_BLOB: {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
          const auto n = static_cast<size_t>(sqlite3_column_bytes(st, c));
          row.shown.push_back(Hex(bytes, n));
          row.body.append(reinterpret_cast<const char*>(bytes), n);
          break;
        }
        // NULL takes no body bytes, so only the shown form records it.
        default: row.shown.emplace_back(); break;
      }
    }
    out.insert({row.shown, row.body});
  }
  sqlite3_finalize(st);
  return out;
}

using lithorex::bench::Fill;
using lithorex::bench::TextOf;

// One benchmark row. The columns in entries must follow the order of the index's key, since Select
// joins their bytes in that order and a different order would not be found in the file.
struct Case {
  const char* name;
  int pageSize;
  std::string build;
  std::string change;
  const char* index;       // the index read; null: the table t (WITHOUT ROWID) is read
  std::string entries;     // the entries as SELECT gives them: key values, then the rowid
};

// found counts carved copies and distinct the different entries among them: a deleted entry carved
// from two places adds 2 to found and 1 to distinct.
struct Figures {
  size_t deleted = 0, present = 0, found = 0, distinct = 0, falseEntries = 0, live = 0;
};

// Snapshots the entries before and after the deletes, takes the difference as the known answer,
// then sorts each carved entry into deleted, live or false.
Figures Run(const Case& c, const std::string& folder) {
  const std::string path = folder + "/index_bench_" + c.name + ".db";
  // A database left by an earlier run would make the CREATE statements fail.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Must come before the first table, as the page size is fixed once the database has content.
  // With secure_delete off, deleted bytes are not zeroed; without auto_vacuum, freed pages stay in
  // the file.
  Exec(db, "PRAGMA page_size = " + std::to_string(c.pageSize) + "; PRAGMA secure_delete = OFF; PRAGMA auto_vacuum = NONE;");
  Exec(db, "BEGIN; " + c.build + " COMMIT;");
  const auto before = Select(db, c.entries);
  Exec(db, c.change);
  const auto after = Select(db, c.entries);
  sqlite3_close(db);
  std::set<Entry> live, gone;
  for (const auto& [shown, body] : after) live.insert(shown);
  // Read after the connection is closed. Only this copy in memory is blanked below; the parser
  // loads the file itself from path.
  std::string file = lithorex::bench::ReadFile(path);
  // Table pages are left out of the search.
  for (size_t page = 0; page + static_cast<size_t>(c.pageSize) <= file.size(); page += static_cast<size_t>(c.pageSize)) {
    // The first byte of a b-tree page gives its type, but page 1 starts with the 100-byte file
    // header, so its type is at offset 100.
    const auto type = static_cast<uint8_t>(file[page + (page == 0 ? 100 : 0)]);
    // 05 and 0D are interior and leaf table pages. Their rows hold the same values as the index
    // and could pass for surviving entries. A WITHOUT ROWID tree uses index page types, so it
    // stays searchable.
    if (type == 0x05 || type == 0x0d)
      std::fill(file.begin() + static_cast<std::ptrdiff_t>(page), file.begin() + static_cast<std::ptrdiff_t>(page) + c.pageSize, '\0');
  }
  Figures f;
  for (const auto& [shown, body] : before) {
    // Keeps gone and live disjoint, so the order of the tests on carved entries below does not
    // matter.
    if (live.count(shown)) continue;
    gone.insert(shown);
    ++f.deleted;
    // The body is searched without its record header, because freeing a cell overwrites its first
    // four bytes with freeblock links, while the values behind them may survive.
    if (file.find(body) != std::string::npos) ++f.present;
  }
  QuillonSQLiteParser parser;
  // Returns with deleted and present already filled, so main still adds them to the totals
  // although this case prints no result line.
  if (!parser.LoadDatabase(lithorex::U16(path))) {
    std::printf("%s: cannot load\n", c.name);
    return f;
  }
  Carved carved;
  if (c.index) parser.ReadIndexInto(lithorex::U16(c.index), carved);
  else parser.ReadTableInto(u"t", carved, {});
  std::set<Entry> seen;
  for (size_t e = 0; e < carved.entries.size(); ++e) {
    const Entry& entry = carved.entries[e];
    if (gone.count(entry)) {
      ++f.found;
      seen.insert(entry);
    } else if (live.count(entry)) {
      ++f.live;
    } else {
      ++f.falseEntries;
      // INDEX_BENCH_FALSE=1 prints every false entry.
      if (std::getenv("INDEX_BENCH_FALSE")) {
        std::string text;
        for (const auto& value : entry) text += value.substr(0, 40) + " | ";
        std::printf("  false: %s at page %lld offset %u\n", text.c_str(), static_cast<long long>(carved.places[e].first),
                    carved.places[e].second);
      }
    }
  }
  f.distinct = seen.size();
  // Lists entries whose bytes are still in the searched copy but which were not carved.
  if (std::getenv("INDEX_BENCH_MISSED"))
    for (const auto& [shown, body] : before)
      if (gone.count(shown) && !seen.count(shown) && file.find(body) != std::string::npos) {
        std::string text;
        for (const auto& value : shown) text += value.substr(0, 40) + " | ";
        const size_t at = file.find(body);
        // Turns the first match into a page counted from 1 and an offset in it: with 4096-byte
        // pages, byte 8200 is page 3, offset 8.
        std::printf("  missed: %s at page %zu offset %zu\n", text.c_str(), at / static_cast<size_t>(c.pageSize) + 1,
                    at % static_cast<size_t>(c.pageSize));
      }
  // Recall is distinct over present, so repeated copies do not raise it; with nothing present it
  // shows 100%.
  std::printf("%-14s %6d %8zu %8zu %8zu %9zu %7zu %6zu  %6.1f%%\n", c.name, c.pageSize, f.deleted, f.present, f.found,
              f.distinct, f.falseEntries, f.live,
              f.present ? 100.0 * static_cast<double>(f.distinct) / static_cast<double>(f.present) : 100.0);
  return f;
}

}  // namespace

// Takes the folder for the databases as its optional argument, else the current one. The files
// stay there after the run.
int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  // The formulas vary the stored sizes: n is -49963 (three bytes) for i = 1 and -13 (one byte) for
  // i = 1351, and opt is NULL for every third i.
  const std::string people =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT, n INT, last TEXT, first TEXT, r REAL, opt TEXT);" +
      Fill("INSERT INTO t SELECT i, 'user' || (i * 7919 % 10007) || '@' || " + TextOf("i", "6 + i % 12") +
               " || '.org', i * 37 - 50000, " + TextOf("i * 3", "3 + i % 9") + ", " + TextOf("i * 5", "2 + i % 7") +
               ", i / 8.0 + 0.1, CASE WHEN i % 3 = 0 THEN NULL ELSE 'o' || i END FROM s",
           2000);
  const std::string quarter = "DELETE FROM t WHERE id % 4 = 1;";
  // The last case deletes by v, which is i * 37; as 37 % 4 is 1, v % 4 = 1 picks the same i as i %
  // 4 = 1. In big-rowids, 70000 + i * 13 leaves remainder 1 by 3 exactly when i divides by 3, so a
  // third goes.
  const Case cases[] = {
      {"text", 4096, people + "CREATE INDEX x ON t(email);", quarter, "x", "SELECT email, rowid FROM t"},
      {"integer", 4096, people + "CREATE INDEX x ON t(n);", quarter, "x", "SELECT n, rowid FROM t"},
      {"real", 4096, people + "CREATE INDEX x ON t(r);", quarter, "x", "SELECT r, rowid FROM t"},
      {"text-int", 4096, people + "CREATE INDEX x ON t(email, n);", quarter, "x", "SELECT email, n, rowid FROM t"},
      {"int-text-real", 4096, people + "CREATE INDEX x ON t(n, last, r);", quarter, "x",
       "SELECT n, last, r, rowid FROM t"},
      {"text-text", 4096, people + "CREATE INDEX x ON t(last, first);", quarter, "x",
       "SELECT last, first, rowid FROM t"},
      {"nulls", 4096, people + "CREATE INDEX x ON t(opt);", quarter, "x", "SELECT opt, rowid FROM t"},
      {"unique", 4096, people + "CREATE UNIQUE INDEX x ON t(email);", quarter, "x", "SELECT email, rowid FROM t"},
      {"expression", 4096, people + "CREATE INDEX x ON t(upper(last));", quarter, "x",
       "SELECT upper(last), rowid FROM t"},
      {"most-deleted", 4096, people + "CREATE INDEX x ON t(email);", "DELETE FROM t WHERE id % 5 <> 0;", "x",
       "SELECT email, rowid FROM t"},
      {"runs", 4096, people + "CREATE INDEX x ON t(email);", "DELETE FROM t WHERE id BETWEEN 300 AND 1500;", "x",
       "SELECT email, rowid FROM t"},
      {"long-keys", 4096,
       "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT); CREATE INDEX x ON t(note);" +
           Fill("INSERT INTO t SELECT i, " + TextOf("i", "40 + (i * 37) % 160") + " FROM s", 2000),
       quarter, "x", "SELECT note, rowid FROM t"},
      {"big-rowids", 4096,
       "CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT); CREATE INDEX x ON t(email);" +
           Fill("INSERT INTO t SELECT 70000 + i * 13, 'u' || i || '@' || " + TextOf("i", "4 + i % 10") + " FROM s", 2000),
       "DELETE FROM t WHERE id % 3 = 1;", "x", "SELECT email, rowid FROM t"},
      {"page1024", 1024, people + "CREATE INDEX x ON t(email);", quarter, "x", "SELECT email, rowid FROM t"},
      {"without-rowid", 4096,
       "CREATE TABLE t(k TEXT PRIMARY KEY, v INT, w TEXT) WITHOUT ROWID;" +
           Fill("INSERT INTO t SELECT 'key' || (i * 7919 % 10007), i * 37, " + TextOf("i", "3 + i % 20") + " FROM s", 2000),
       "DELETE FROM t WHERE v % 4 = 1;", nullptr, "SELECT k, v, w FROM t"},
  };
  std::printf("%-14s %6s %8s %8s %8s %9s %7s %6s  %7s\n", "case", "page", "deleted", "present", "found", "distinct",
              "false", "live", "recall");
  Figures all;
  for (const Case& c : cases) {
    const Figures f = Run(c, folder);
    all.deleted += f.deleted;
    all.present += f.present;
    all.found += f.found;
    all.distinct += f.distinct;
    all.falseEntries += f.falseEntries;
    all.live += f.live;
  }
  // The overall recall comes from the summed counts, so a case with more entries present weighs
  // more than in an average of the percentages.
  std::printf("%-14s %6s %8zu %8zu %8zu %9zu %7zu %6zu  %6.1f%%\n", "all", "", all.deleted, all.present, all.found,
              all.distinct, all.falseEntries, all.live,
              all.present ? 100.0 * static_cast<double>(all.distinct) / static_cast<double>(all.present) : 100.0);
  return 0;
}
