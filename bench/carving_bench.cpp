// Deleted-row carving benchmark: builds files with the SQLite library (secure_delete off), deletes
// or rewrites a known set of rows in each, reads the table and compares the carved rows it reports
// with what was deleted and what is still live (blobs byte for byte). A deleted row counts as
// still in the file when its record body (the stored bytes of its values) is found in the file's
// bytes outside index pages (of a record that spilled: every piece of it, the part on its page and
// each overflow page's), so the recall is taken over rows a carver could find at all. A row
// with a partial value (its overflow chain cut) matches when it begins a deleted row. Last, the
// carvers' speed on raw pages.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"
#include "recovery/RecoveredRow.h"
#include "BenchSupport.h"

namespace {

using lithorex::QuillonSQLiteParser;
using Row = std::vector<std::u16string>;

// A value as the comparison writes it: integers in decimal, reals to three decimals, texts as
// they are, blobs as hex of their bytes (so a deleted picture counts only when it comes back
// byte for byte).
std::u16string Hex(const unsigned char* p, size_t n) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string hex = u"x";
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[p[i] >> 4];
    hex += kDigits[p[i] & 15];
  }
  return hex;
}

std::u16string RealText(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", v);
  return lithorex::U16(text);
}

// Keeps the carved rows a table read reports as deleted, each value as the comparison writes it.
class DeletedRows final : public lithorex::RowSink {
 public:
  bool Row(const lithorex::RecoveredRow& row) override {
    if (!row.IsCarved() || !Reported(row)) return true;
    Row_ shown;
    for (const lithorex::ITEM& v : row.values) {
      switch (v.valueClass) {
        case lithorex::ValueClass::Integer: shown.push_back(lithorex::ToDecimal(v.integer)); break;
        case lithorex::ValueClass::Real: shown.push_back(RealText(v.real)); break;
        case lithorex::ValueClass::Text: shown.push_back(lithorex::U16(v.bytes)); break;
        case lithorex::ValueClass::Blob:
          shown.push_back(v.inBytes ? Hex(reinterpret_cast<const unsigned char*>(v.bytes.data()), v.bytes.size()) : u"");
          break;
        default: shown.emplace_back(); break;
      }
    }
    const bool partial = std::any_of(row.values.begin(), row.values.end(), [](const lithorex::ITEM& v) { return Partial(v); });
    (partial ? partialRows : rows).push_back(std::move(shown));
    return true;
  }
  static bool Reported(const lithorex::RecoveredRow& row) { return row.Reported(); }
  static bool Partial(const lithorex::ITEM& v) { return v.partial; }
  using Row_ = std::vector<std::u16string>;
  // Rows with a value a reused overflow page cut short.
  std::vector<Row_> rows, partialRows;
};

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
  sqlite3_free(error);
  return false;
}

// One case: a table t built and changed by SQL. `alias`: its first column is the rowid's alias,
// whose value the comparison leaves out (a record stores NULL for it).
struct Scenario {
  const char* name;
  int pageSize;
  const char* encoding;
  bool alias;
  std::string build;   // creates and fills t
  std::string change;  // deletes or updates rows of t
  // The table whose rows are compared: t, or a table the change drops, which must then be found
  // by its carved statement.
  const char* table = "t";
  // The rows are inserted with secure_delete on (freed space zeroed while the table grows), the
  // change made with it off.
  bool secureBuild = false;
  // An index on t's first stored column whose deleted entries (that value and the rowid) are
  // counted too.
  const char* index = nullptr;
};

// A stored row: what the preview shows for it, and its record body as the file holds it.
struct Stored {
  Row shown;
  std::string body;
  std::string header;  // the record's header: its size, then a serial type per value
};

void AppendBigEndian(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void AppendVarint(std::string& out, uint64_t v) {
  char bytes[10];
  int n = 0;
  do bytes[n++] = static_cast<char>(v & 0x7F); while ((v >>= 7) != 0);
  while (n-- > 0) out += static_cast<char>(bytes[n] | (n > 0 ? 0x80 : 0));
}

// The body bytes of an integer as SQLite stores it: 0 and 1 take none, others the fewest bytes.
// Returns its serial type.
uint64_t AppendInteger(std::string& out, int64_t v) {
  if (v == 0 || v == 1) return v == 0 ? 8 : 9;
  const int width = v >= -128 && v <= 127                           ? 1
                    : v >= -32768 && v <= 32767                     ? 2
                    : v >= -8388608 && v <= 8388607                 ? 3
                    : v >= -2147483648LL && v <= 2147483647LL       ? 4
                    : v >= -(1LL << 47) && v <= (1LL << 47) - 1     ? 6
                                                                    : 8;
  AppendBigEndian(out, static_cast<uint64_t>(v), width);
  return width == 8 ? 6 : width == 6 ? 5 : static_cast<uint64_t>(width);
}

// A record's header from its serial types (its size counts itself).
std::string RecordHeader(const std::vector<uint64_t>& serials) {
  std::string types;
  for (const uint64_t serial : serials) AppendVarint(types, serial);
  for (size_t size = types.size() + 1;; ++size) {
    std::string header;
    AppendVarint(header, size);
    if (header.size() + types.size() == size) return header + types;
  }
}

std::map<int64_t, Stored> ReadRows(sqlite3* db, bool alias, const std::string& encoding, const std::string& table) {
  std::map<int64_t, Stored> rows;
  sqlite3_stmt* st = nullptr;
  // A dropped table has no rows left.
  if (sqlite3_prepare_v2(db, ("SELECT rowid, * FROM " + table).c_str(), -1, &st, nullptr) != SQLITE_OK) return rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    Stored row;
    std::vector<uint64_t> serials;
    const int n = sqlite3_column_count(st);
    for (int c = 1; c < n; ++c) {
      if (c == 1 && alias) {
        serials.push_back(0);
        continue;
      }
      std::u16string shown;
      const size_t bodyBefore = row.body.size();
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: {
          const int64_t v = sqlite3_column_int64(st, c);
          shown = lithorex::ToDecimal(v);
          serials.push_back(AppendInteger(row.body, v));
          break;
        }
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(st, c);
          shown = RealText(v);
          // A column of REAL affinity stores a whole number as an integer.
          if (v == static_cast<double>(static_cast<int64_t>(v)) && std::abs(v) < 9e15) {
            serials.push_back(AppendInteger(row.body, static_cast<int64_t>(v)));
            break;
          }
          uint64_t raw;
          std::memcpy(&raw, &v, 8);
          AppendBigEndian(row.body, raw, 8);
          serials.push_back(7);
          break;
        }
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          const std::string utf8(text, static_cast<size_t>(sqlite3_column_bytes(st, c)));
          shown = lithorex::U16(utf8);
          if (encoding == "UTF-8") {
            row.body += utf8;
          } else {
            for (const char16_t u : shown) {
              const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
              row.body += encoding == "UTF-16le" ? std::string{lo, hi} : std::string{hi, lo};
            }
          }
          serials.push_back(13 + 2 * (row.body.size() - bodyBefore));
          break;
        }
        case SQLITE_BLOB: {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
          const auto n = static_cast<size_t>(sqlite3_column_bytes(st, c));
          row.body.append(reinterpret_cast<const char*>(bytes), n);
          shown = Hex(bytes, n);
          serials.push_back(12 + 2 * n);
          break;
        }
        default: serials.push_back(0); break;
      }
      row.shown.push_back(shown);
    }
    row.header = RecordHeader(serials);
    rows[sqlite3_column_int64(st, 0)] = std::move(row);
  }
  sqlite3_finalize(st);
  return rows;
}

struct Figures {
  size_t deleted = 0, inFile = 0, carved = 0, matching = 0, distinct = 0, falseRows = 0, liveAsDeleted = 0;
  double seconds = 0;
  size_t partial = 0;  // of `carved`, rows with a partial value (and of `matching`, those that begin a deleted row)
};

Figures Run(const Scenario& s, const std::string& folder) {
  const std::string path = folder + "/carving_bench_" + s.name + ".db";
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA page_size = " + std::to_string(s.pageSize) + "; PRAGMA encoding = '" + s.encoding +
               "'; PRAGMA secure_delete = OFF; PRAGMA auto_vacuum = NONE;");
  if (s.secureBuild) Exec(db, "PRAGMA secure_delete = ON;");
  Exec(db, "BEGIN; " + s.build + " COMMIT;");
  if (s.secureBuild) Exec(db, "PRAGMA secure_delete = OFF;");
  const auto before = ReadRows(db, s.alias, s.encoding, s.table);
  Exec(db, s.change);
  const auto after = ReadRows(db, s.alias, s.encoding, s.table);
  sqlite3_close(db);

  // A row gone, or one whose values changed, leaves its old record behind as a deleted row.
  std::map<Row, Stored> deleted;
  std::set<Row> live;
  for (const auto& [rowid, row] : after) live.insert(row.shown);
  for (const auto& [rowid, row] : before) {
    const auto now = after.find(rowid);
    if (now == after.end() || now->second.shown != row.shown) deleted[row.shown] = row;
  }
  Figures f;
  f.deleted = deleted.size();
  // Index pages are left out of the search: an index entry holds a row's indexed values and
  // rowid, which can be all of a row's body, after the table's cell is gone.
  std::string file = lithorex::bench::ReadFile(path), indexPages = file;
  for (size_t page = 0; page + static_cast<size_t>(s.pageSize) <= file.size(); page += static_cast<size_t>(s.pageSize)) {
    const auto type = static_cast<uint8_t>(file[page + (page == 0 ? 100 : 0)]);
    if (type != 0x02 && type != 0x0a) std::fill(indexPages.begin() + static_cast<std::ptrdiff_t>(page),
                                                indexPages.begin() + static_cast<std::ptrdiff_t>(page) + s.pageSize, '\0');
  }
  for (size_t page = 0; page + static_cast<size_t>(s.pageSize) <= file.size(); page += static_cast<size_t>(s.pageSize)) {
    const auto type = static_cast<uint8_t>(file[page + (page == 0 ? 100 : 0)]);
    if (type == 0x02 || type == 0x0a) std::fill(file.begin() + static_cast<std::ptrdiff_t>(page),
                                                file.begin() + static_cast<std::ptrdiff_t>(page) + s.pageSize, '\0');
  }
  const auto holds = [&](const std::string& bytes) {
    const std::boyer_moore_horspool_searcher searcher(bytes.begin(), bytes.end());
    return std::search(file.begin(), file.end(), searcher) != file.end();
  };
  // The freelist's pages, each a trunk ('T') or a leaf ('L'), to say where a missed row's bytes lie.
  std::map<size_t, char> freelist;
  const auto U32At = [&](size_t at) {
    return at + 4 <= file.size() ? static_cast<size_t>(static_cast<uint8_t>(file[at])) << 24 |
                                       static_cast<size_t>(static_cast<uint8_t>(file[at + 1])) << 16 |
                                       static_cast<size_t>(static_cast<uint8_t>(file[at + 2])) << 8 |
                                       static_cast<size_t>(static_cast<uint8_t>(file[at + 3]))
                                 : 0;
  };
  const size_t pageSize = static_cast<size_t>(s.pageSize), pages = file.size() / pageSize;
  for (size_t trunk = U32At(32); trunk >= 2 && trunk <= pages && !freelist.count(trunk);
       trunk = U32At((trunk - 1) * pageSize)) {
    freelist[trunk] = 'T';
    const size_t base = (trunk - 1) * pageSize;
    for (size_t i = 0, n = std::min(U32At(base + 4), (pageSize - 8) / 4); i < n; ++i) freelist[U32At(base + 8 + 4 * i)] = 'L';
  }
  // A record that spilled keeps its first bytes on the page (as many as the format's rule for a
  // payload of its size leaves there) and the rest in pieces of a page less its next-page
  // number: it is in the file when every piece is, less the first four bytes on the page, which
  // a freeblock header takes.
  const auto pieces = [&](const Stored& row) {
    const std::string record = row.header + row.body;
    const size_t payload = record.size(), maxLocal = pageSize - 35, minLocal = (pageSize - 12) * 32 / 255 - 23;
    const size_t surplus = minLocal + (payload - minLocal) % (pageSize - 4);
    const size_t local = payload <= maxLocal ? payload : surplus <= maxLocal ? surplus : minLocal;
    std::vector<std::string> out{record.substr(std::min<size_t>(4, local), local - std::min<size_t>(4, local))};
    for (size_t at = local; at < payload; at += pageSize - 4) out.push_back(record.substr(at, pageSize - 4));
    return out;
  };
  const auto spilled = [&](const Stored& row) { return row.header.size() + row.body.size() > pageSize - 35; };
  size_t spilledRows = 0, spilledPresent = 0;
  for (const auto& [shown, row] : deleted) {
    bool whole = row.body.size() < 4;
    if (!whole) {
      const std::vector<std::string> parts = pieces(row);
      whole = std::all_of(parts.begin(), parts.end(), [&](const std::string& part) { return holds(part); });
    }
    if (spilled(row)) {
      ++spilledRows;
      spilledPresent += whole;
    }
    if (whole) ++f.inFile;
  }

  QuillonSQLiteParser parser;
  if (!parser.LoadDatabase(lithorex::U16(path))) {
    std::printf("%s: cannot load\n", s.name);
    return f;
  }
  const std::u16string table = lithorex::U16(s.table);
  const lithorex::StringList& dropped = parser.Current().droppedTableNames;
  if (std::string(s.table) != "t" && std::find(dropped.begin(), dropped.end(), table) == dropped.end())
    std::printf("%s: the dropped table %s was not found\n", s.name, s.table);
  DeletedRows sink;
  const std::clock_t readStart = std::clock();
  parser.ReadTableInto(table, sink, {});
  f.seconds = static_cast<double>(std::clock() - readStart) / CLOCKS_PER_SEC;
  std::set<Row> found;
  for (Row row : sink.rows) {
    if (s.alias && !row.empty()) row.erase(row.begin());
    ++f.carved;
    if (deleted.count(row)) {
      ++f.matching;
      found.insert(row);
    } else if (live.count(row)) {
      ++f.liveAsDeleted;
    } else {
      ++f.falseRows;
      // CARVING_BENCH_FALSE=1 prints every false row, to see what the carver took for a record.
      if (std::getenv("CARVING_BENCH_FALSE")) {
        std::string text;
        for (const auto& value : row) text += lithorex::Utf16ToUtf8(value) + " | ";
        std::printf("  false: %s\n", text.c_str());
      }
    }
  }
  // A row with a partial value is the deleted row whose values it begins with: the same values
  // before the cut value, that value's first bytes, nothing after it.
  for (Row row : sink.partialRows) {
    if (s.alias && !row.empty()) row.erase(row.begin());
    ++f.carved;
    ++f.partial;
    const bool begins = std::any_of(deleted.begin(), deleted.end(), [&](const auto& entry) {
      const Row& whole = entry.first;
      if (whole.size() != row.size()) return false;
      size_t k = 0;
      while (k < row.size() && row[k] == whole[k]) ++k;
      return k == row.size() || (whole[k].starts_with(row[k]) &&
                                 std::all_of(row.begin() + static_cast<std::ptrdiff_t>(k) + 1, row.end(),
                                             [](const std::u16string& v) { return v.empty(); }));
    });
    if (begins) ++f.matching;
    else ++f.falseRows;
  }
  f.distinct = found.size();
  char indexLine[256] = "";
  if (s.index) {
    // An entry is the indexed value and the rowid; it is present when those bytes are on an
    // index page.
    std::set<std::pair<std::u16string, std::u16string>> gone;
    size_t present = 0;
    for (const auto& [rowid, row] : before) {
      if (after.count(rowid)) continue;
      gone.insert({row.shown.at(0), lithorex::ToDecimal(rowid)});
      std::string body = lithorex::Utf16ToUtf8(row.shown.at(0));
      AppendInteger(body, rowid);
      const std::boyer_moore_horspool_searcher searcher(body.begin(), body.end());
      if (std::search(indexPages.begin(), indexPages.end(), searcher) != indexPages.end()) ++present;
    }
    DeletedRows entries;
    parser.ReadIndexInto(lithorex::U16(s.index), entries);
    size_t matching = 0, falseEntries = 0;
    std::set<std::pair<std::u16string, std::u16string>> seen;
    for (const Row& entry : entries.rows) {
      if (entry.size() == 2 && gone.count({entry[0], entry[1]})) {
        ++matching;
        seen.insert({entry[0], entry[1]});
      } else {
        ++falseEntries;
      }
    }
    // CARVING_BENCH_MISSED=1 prints the deleted entries not found, first their value, then their rowid.
    if (std::getenv("CARVING_BENCH_MISSED"))
      for (const auto& entry : gone)
        if (!seen.count(entry))
          std::printf("  index entry missed: %s | %s\n", lithorex::Utf16ToUtf8(entry.first).c_str(),
                      lithorex::Utf16ToUtf8(entry.second).c_str());
    std::snprintf(indexLine, sizeof indexLine, "  index %s: deleted entries %zu, present %zu, found %zu (distinct %zu), false %zu, recall %.1f%%\n",
                s.index, gone.size(), present, matching, seen.size(), falseEntries,
                present ? 100.0 * static_cast<double>(seen.size()) / static_cast<double>(present) : 100.0);
  }
  // CARVING_BENCH_MISSED=1 prints the deleted rows not found, whether in the file or not, and
  // where each piece of their record lies: page and kind (L, T: freelist leaf or trunk; P: any
  // other page; -: nowhere).
  size_t spilledFound = 0;
  for (const auto& [shown, row] : deleted) {
    if (found.count(shown)) {
      spilledFound += spilled(row);
      continue;
    }
    if (!std::getenv("CARVING_BENCH_MISSED") || row.body.size() < 4) continue;
    std::string text, where;
    for (const auto& value : shown) text += lithorex::Utf16ToUtf8(value).substr(0, 24) + " | ";
    bool whole = true;
    for (const std::string& part : pieces(row)) {
      const size_t at = file.find(part);
      whole &= at != std::string::npos;
      const size_t page = at / pageSize + 1;
      char piece[48];
      if (at == std::string::npos) std::snprintf(piece, sizeof piece, " -");
      else std::snprintf(piece, sizeof piece, " %zu%c@%zu", page, freelist.count(page) ? freelist[page] : 'P', at % pageSize);
      where += piece;
    }
    std::printf("  missed%s: %s pieces%s\n", whole ? " (in file)" : "", text.c_str(), where.c_str());
  }
  std::printf("%-16s %6d %8zu %8zu %8zu %9zu %9zu %7zu %7zu %6zu  %5.1f%% %6.1f%%\n", s.name, s.pageSize, f.deleted,
              f.inFile, f.carved, f.matching, f.distinct, f.partial, f.falseRows, f.liveAsDeleted,
              f.inFile ? 100.0 * static_cast<double>(f.distinct) / static_cast<double>(f.inFile) : 100.0,
              f.carved ? 100.0 * static_cast<double>(f.matching) / static_cast<double>(f.carved) : 100.0);
  if (spilledRows)
    std::printf("  spilled rows: deleted %zu, in file %zu, found %zu, recall %.1f%%\n", spilledRows, spilledPresent,
                spilledFound, spilledPresent ? 100.0 * static_cast<double>(spilledFound) / static_cast<double>(spilledPresent) : 100.0);
  std::fputs(indexLine, stdout);
  return f;
}

using lithorex::bench::Fill;
using lithorex::bench::TextOf;

// Times the carvers alone on leaf pages of a benchmark file: free-space megabytes per second.
void Speed(const std::string& folder) {
  const std::string path = folder + "/carving_bench_speed.db";
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string columns = "id INTEGER PRIMARY KEY";  // and 1998 more: SQLite allows 2000
  for (int c = 0; c < 1998; ++c) columns += ", c" + std::to_string(c) + (c % 3 == 0 ? " INT" : c % 3 == 1 ? " TEXT" : " REAL");
  Exec(db, "PRAGMA page_size = 65536; CREATE TABLE wide(" + columns + "); CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, c REAL);");
  sqlite3_close(db);
  QuillonSQLiteParser parser;
  if (!parser.LoadDatabase(lithorex::U16(path))) return;
  // Free space of text-like and random bytes on an otherwise empty leaf page.
  std::vector<uint8_t> page(65536);
  uint32_t seed = 12345;
  for (size_t k = 8; k < page.size(); ++k) {
    seed = seed * 1103515245 + 12345;
    page[k] = k % 2 ? static_cast<uint8_t>(' ' + (seed >> 16) % 90) : static_cast<uint8_t>(seed >> 16);
  }
  page[0] = 13;
  for (const char16_t* table : {u"wide", u"t"}) {
    parser.LoadColumns(table, parser.FindTableRow(table));
    // Processor time, not wall time: the figure holds on a machine busy with other work.
    constexpr int kRounds = 40;
    const std::clock_t start = std::clock();
    size_t rows = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<QuillonSQLiteParser::CarvedRow> carved;
      parser.CarveLeafPage(lithorex::ByteView(page), 0, table, carved);
      rows += carved.size();
    }
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / kRounds;
    std::printf("speed %-5s: a 64 KiB page of free space in %.2f ms (%.0f MB/s), %zu rows\n",
                lithorex::Utf16ToUtf8(table).c_str(), seconds * 1e3, 65536 / seconds / 1e6, rows / kRounds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  // "speed" after the folder: only the carvers' speed.
  if (argc > 2 && std::string(argv[2]) == "speed") {
    Speed(folder);
    return 0;
  }
  const std::string basic = "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT, c REAL);";
  const std::string basicRows = Fill("INSERT INTO t SELECT i, i * 37 - 50000, " + TextOf("i", "(i * 7) % 41") + ", i + 0.25 FROM s", 3000);
  const std::string mixed =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, i1 INT, i2 INT, i3 INT, i4 INT, i6 INT, i8 INT, r REAL, b BLOB, "
      "n TEXT, flag BOOLEAN, s TEXT, z INTEGER);" +
      Fill("INSERT INTO t SELECT i, i % 100 - 50, i * 100, i * 30000, i * 3000000, i * 1000000000, "
           "i * 100000000000000, i / 7.0 + 0.001, randomblob(i % 20), CASE WHEN i % 3 = 0 THEN NULL ELSE 'n' || i END, "
           "i % 2, " + TextOf("i", "i % 30") + ", CASE WHEN i % 5 = 0 THEN NULL ELSE i % 2 END FROM s", 2000);
  // A table whose first column is an ordinary integer key of two and three bytes (not the
  // rowid's alias), with names and an amount after it; rows deleted at pseudo-random, so that
  // neighbouring freed cells merge.
  // Few rows (rowids of one byte) leave the freeblock header over the payload size, the rowid,
  // the header size and the key's serial type; more rows over all but the key's serial type.
  const auto peopleIn = [](const std::string& name, int rows) {
    return "CREATE TABLE " + name + "(k INT UNSIGNED NOT NULL, first TEXT, last TEXT, amount FLOAT);" +
      Fill("INSERT INTO " + name + " SELECT 20000 + i * 397, " + TextOf("i", "4 + i % 9") + ", " + TextOf("i * 3", "5 + i % 11") +
           ", (i * 7919 % 100000) / 3.7 - 9000 FROM s", rows);
  };
  const std::string people = peopleIn("t", 120), manyPeople = peopleIn("t", 2000);
  const std::string randomDeletes = "DELETE FROM t WHERE (rowid * 2654435761) % 7 < 3;";
  // Pictures of 300 B to 8 KB (those over a page spill), a third of them deleted.
  const std::string photos =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, taken INT, image BLOB);" +
      Fill("INSERT INTO t SELECT i, 'IMG_' || i || '.png', 1600000000 + i * 3607, "
           "CAST(x'89504e470d0a1a0a0000000d49484452' || randomblob(284 + (i * 397) % 7900) AS BLOB) FROM s", 300);
  const Scenario scenarios[] = {
      {"scattered", 4096, "UTF-8", true, basic + basicRows, "DELETE FROM t WHERE id % 10 = 3;"},
      {"runs-freelist", 4096, "UTF-8", true, basic + basicRows,
       "DELETE FROM t WHERE id BETWEEN 500 AND 1400; DELETE FROM t WHERE id BETWEEN 2000 AND 2050;"},
      {"rowid>127", 4096, "UTF-8", false, "CREATE TABLE t(a INT, b TEXT);" +
           Fill("INSERT INTO t(rowid, a, b) SELECT 100 + i * 7, i, " + TextOf("i", "5 + i % 30") + " FROM s", 3000),
       "DELETE FROM t WHERE a % 9 = 4;"},
      {"rowid>16383", 4096, "UTF-8", true, basic +
           Fill("INSERT INTO t SELECT 16000 + i, i, " + TextOf("i", "i % 41") + ", i + 0.5 FROM s", 3000),
       "DELETE FROM t WHERE id % 7 = 2;"},
      {"long-texts", 4096, "UTF-8", true, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT);" +
           Fill("INSERT INTO t SELECT i, i, " + TextOf("i", "58 + (i * 37) % 300") + " FROM s", 2000),
       "DELETE FROM t WHERE id % 6 = 1;"},
      {"no-alias", 4096, "UTF-8", false, "CREATE TABLE t(n INTEGER, s TEXT, r REAL, b BLOB);" +
           Fill("INSERT INTO t SELECT i * 3, " + TextOf("i", "i % 50") + ", i + 0.75, randomblob(i % 40) FROM s", 3000),
       "DELETE FROM t WHERE n % 4 = 1;"},
      {"utf16le", 4096, "UTF-16le", true, basic + basicRows, "DELETE FROM t WHERE id % 5 = 1;"},
      {"utf16be", 4096, "UTF-16be", true, basic + basicRows, "DELETE FROM t WHERE id % 5 = 1;"},
      {"page512", 512, "UTF-8", true, basic + basicRows, "DELETE FROM t WHERE id % 4 = 2;"},
      {"page65536", 65536, "UTF-8", true, basic + basicRows, "DELETE FROM t WHERE id % 4 = 2;"},
      {"mixed-columns", 4096, "UTF-8", true, mixed, "DELETE FROM t WHERE id % 8 = 5;"},
      {"longer-updates", 4096, "UTF-8", true, basic + basicRows,
       "UPDATE t SET b = b || '-grown-' || hex(randomblob(10)) WHERE id % 9 = 4;"},
      {"spilled", 4096, "UTF-8", true, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, n INT);" +
           Fill("INSERT INTO t SELECT i, 'r' || i || ':' || replace(hex(randomblob(1500 + (i * 397) % 4000)), '0', 'q'), i FROM s", 300),
       "DELETE FROM t WHERE id % 7 = 3;"},
      {"dropped-table", 4096, "UTF-8", true, basic + basicRows +
           "CREATE TABLE gone(id INTEGER PRIMARY KEY, name TEXT, born INT, score REAL);" +
           Fill("INSERT INTO gone SELECT i, " + TextOf("i", "5 + i % 30") + ", 1900 + i % 120, i / 4.0 FROM s", 2000),
       "DELETE FROM t WHERE id % 10 = 3; DROP TABLE gone;", "gone"},
      {"blobs", 4096, "UTF-8", true, photos, "DELETE FROM t WHERE id % 3 = 1;"},
      {"int-key", 4096, "UTF-8", false, people, randomDeletes},
      {"int-key-many", 4096, "UTF-8", false, manyPeople, randomDeletes},
      {"int-key-secure", 4096, "UTF-8", false, people, randomDeletes, "t", true},
      {"int-key-dropped", 4096, "UTF-8", false, basic + basicRows + peopleIn("people", 120),
       "DELETE FROM t WHERE id % 10 = 3; DROP TABLE people;", "people"},
      {"spilled-1024", 1024, "UTF-8", true, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, n INT);" +
           Fill("INSERT INTO t SELECT i, 'r' || i || ':' || replace(hex(randomblob(1000 + (i * 397) % 4000)), '0', 'q'), i FROM s", 100),
       "DELETE FROM t WHERE id % 2 = 0;"},
      // Half the deleted rows spill (texts of 2 to 10 KB), half are short.
      {"spilled-mixed", 1024, "UTF-8", true, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, n INT);" +
           Fill("INSERT INTO t SELECT i, 'r' || i || ':' || replace(hex(randomblob(CASE WHEN i % 4 < 2 THEN 1000 + (i * 397) % 4000 "
                "ELSE 5 + i % 60 END)), '0', 'q'), i FROM s", 200),
       "DELETE FROM t WHERE id % 2 = 0;"},
      {"indexed-text", 4096, "UTF-8", true, "CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT, n INT);"
           "CREATE INDEX t_email ON t(email);" +
           Fill("INSERT INTO t SELECT i, 'user' || (i * 7919 % 10007) || '@' || " + TextOf("i", "6 + i % 12") + " || '.org', i FROM s", 2000),
       "DELETE FROM t WHERE id % 4 = 1;", "t", false, "t_email"},
      {"shorter-updates", 4096, "UTF-8", true, basic + basicRows,
       "UPDATE t SET b = substr(b, 1, length(b) / 2) WHERE id % 9 = 4;"},
  };
  std::printf("%-16s %6s %8s %8s %8s %9s %9s %7s %7s %6s  %6s %7s\n", "case", "page", "deleted", "in file", "carved",
              "matching", "distinct", "partial", "false", "live", "recall", "precis.");
  Figures total;
  for (const Scenario& s : scenarios) {
    const Figures f = Run(s, folder);
    total.deleted += f.deleted;
    total.inFile += f.inFile;
    total.carved += f.carved;
    total.matching += f.matching;
    total.distinct += f.distinct;
    total.falseRows += f.falseRows;
    total.liveAsDeleted += f.liveAsDeleted;
    total.partial += f.partial;
  }
  std::printf("%-16s %6s %8zu %8zu %8zu %9zu %9zu %7zu %7zu %6zu  %5.1f%% %6.1f%%\n", "all", "", total.deleted,
              total.inFile, total.carved, total.matching, total.distinct, total.partial, total.falseRows, total.liveAsDeleted,
              total.inFile ? 100.0 * static_cast<double>(total.distinct) / static_cast<double>(total.inFile) : 100.0,
              total.carved ? 100.0 * static_cast<double>(total.matching) / static_cast<double>(total.carved) : 100.0);
  Speed(folder);
  return 0;
}
