// What each kind of deliberate damage costs: a file per damage class (built with the SQLite
// library, then its bytes edited), read by `lithorex-cli show --format json --provenance` table by
// table, every row checked value for value against what was stored; beside it what sqlite3
// gives of the same file in the same run (`.recover | sqlite3 NEW`, or `.dump | sqlite3 NEW`
// where the sqlite3 program has no .recover).
//
//   damage_bench [FOLDER]   (default: a new folder under /tmp)
//
// Per class: rows stored; rows in their own table exactly as stored; rows in their own table
// with a value marked partial or of lowered confidence; rows in lost-and-found (exact, and
// marked partial); rows in a table not theirs; stored rows found nowhere; rows whose values are
// not what was stored yet presented as sound (high confidence, nothing marked partial).
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "reader/Format.h"

namespace {

using lithorex::bench::Quoted;
namespace format = lithorex::format;

const std::string kCli = std::string(LITHOREX_PROGRAM_DIR) + "/lithorex-cli";
constexpr int64_t kPageSize = 1024;
constexpr int kTwinRows = 1500;
constexpr int kDocs = 40;
constexpr int kNotes = 400;
const char* const kTables[] = {"users", "members", "docs", "notes"};

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    ::pclose(pipe);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- Building and damaging the files ----

// Twin tables users and members (one shape, rows inserted in turn, rowids 1..N in both), docs of
// 3 KB texts that each fill an overflow chain, and notes of another shape.
const std::string kBuildSql =
    "PRAGMA page_size = 1024; PRAGMA journal_mode = OFF; PRAGMA secure_delete = OFF;"
    "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, email TEXT, age INTEGER);"
    "CREATE TABLE members(id INTEGER PRIMARY KEY, name TEXT, email TEXT, age INTEGER);"
    "CREATE TABLE docs(id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
    "CREATE TABLE notes(id INTEGER PRIMARY KEY, note TEXT);"
    "CREATE TEMP TRIGGER turn AFTER INSERT ON users BEGIN INSERT INTO members "
    "SELECT i, printf('member %d', i), printf('m%d@example.org', i), 30 + i % 40 FROM (SELECT new.id AS i); END;" +
    lithorex::bench::Fill("INSERT INTO users SELECT i, printf('user %d', i), printf('u%d@example.com', i), 20 + i % 50 FROM s",
                          kTwinRows) +
    lithorex::bench::Fill("INSERT INTO docs SELECT i, printf('doc %d', i), printf('body %d ', i) || hex(randomblob(1500)) FROM s",
                          kDocs) +
    lithorex::bench::Fill("INSERT INTO notes SELECT i, printf('note %d of the day', i) FROM s", kNotes);

struct Page {
  int64_t number;
  std::string type;  // as dbstat names it: internal, leaf, overflow
  std::string path;  // dbstat's path of the page in its tree
};

std::vector<Page> PagesOf(const std::string& file, const std::string& table) {
  std::vector<Page> pages;
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT pageno, pagetype, path FROM dbstat WHERE name = ?1 ORDER BY path", -1, &query,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(query) == SQLITE_ROW)
      pages.push_back({sqlite3_column_int64(query, 0), reinterpret_cast<const char*>(sqlite3_column_text(query, 1)),
                       reinterpret_cast<const char*>(sqlite3_column_text(query, 2))});
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return pages;
}

std::vector<int64_t> PagesOfType(const std::vector<Page>& pages, const std::string& type) {
  std::vector<int64_t> numbers;
  for (const auto& page : pages)
    if (page.type == type) numbers.push_back(page.number);
  return numbers;
}

// The file's bytes, edited in place and written back as one.
struct Bytes {
  std::string path, data;
  explicit Bytes(const std::string& file) : path(file), data(lithorex::bench::ReadFile(file)) {}
  ~Bytes() {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
  }
  size_t At(int64_t page, int64_t offset = 0) const { return static_cast<size_t>((page - 1) * kPageSize + offset); }
  uint32_t U16(size_t at) const { return uint32_t(uint8_t(data[at])) << 8 | uint8_t(data[at + 1]); }
  void Put16(size_t at, uint32_t v) {
    data[at] = char(v >> 8);
    data[at + 1] = char(v);
  }
  void Put32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) data[at + k] = char(v >> (24 - 8 * k));
  }
  // Where the cell pointer array of `page` (not page 1) starts.
  size_t Pointers(int64_t page) const {
    const bool interior = uint8_t(data[At(page)]) == format::kInteriorTablePage;
    return At(page, interior ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
  }
  size_t Cell(int64_t page, int cell) const {
    return At(page, U16(Pointers(page) + format::kCellPointerSize * static_cast<size_t>(cell)));
  }
  int CellCount(int64_t page) const { return static_cast<int>(U16(At(page, format::kCellCount))); }
  // Skips the varint at `at`.
  size_t PastVarint(size_t at) const {
    for (int k = 0; k < 8 && (uint8_t(data[at]) & 0x80); ++k) ++at;
    return at + 1;
  }
};

int64_t Root(const std::string& file, const std::string& table) {
  for (const auto& page : PagesOf(file, table))
    if (page.path == "/") return page.number;
  return 0;
}

void SetRoot(const std::string& file, const std::string& table, const std::string& root) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const std::string sql = "PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = " + root +
                          " WHERE name = '" + table + "'; PRAGMA writable_schema = OFF;";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct DamageClass {
  const char* name;
  const char* what;
  std::function<void(const std::string& file)> damage;
  // The damage leaves a sound file whose values are the ones to find (texts cut by zero bytes).
  bool truthAfterDamage = false;
};

const DamageClass kClasses[] = {
    {"none", "no damage", [](const std::string&) {}},
    {"a", "schema roots wrong: users<->docs swapped, notes past the end",
     [](const std::string& file) {
       const int64_t users = Root(file, "users"), docs = Root(file, "docs");
       SetRoot(file, "users", std::to_string(docs));
       SetRoot(file, "docs", std::to_string(users));
       SetRoot(file, "notes", "999999");
     }},
    {"a2", "schema roots wrong: members -> users' root, notes -> a docs leaf",
     [](const std::string& file) {
       const auto docsLeaves = PagesOfType(PagesOf(file, "docs"), "leaf");
       SetRoot(file, "members", std::to_string(Root(file, "users")));
       SetRoot(file, "notes", std::to_string(docsLeaves.at(docsLeaves.size() / 2)));
     }},
    {"b", "left-child pointers destroyed (0, past the end, another table's leaf)",
     [](const std::string& file) {
       const auto notesLeaf = PagesOfType(PagesOf(file, "notes"), "leaf").at(1);
       const int64_t users = Root(file, "users"), members = Root(file, "members"), docs = Root(file, "docs");
       Bytes b(file);
       b.Put32(b.Cell(users, 3), 0);
       b.Put32(b.Cell(users, 20), 0xFFFFFF00u);
       b.Put32(b.Cell(members, 7), static_cast<uint32_t>(notesLeaf));
       b.Put32(b.Cell(docs, 2), 0);
     }},
    {"b2", "left-child pointers into the twin's tree (a far leaf, the same key range's leaf)",
     [](const std::string& file) {
       const auto usersLeaves = PagesOfType(PagesOf(file, "users"), "leaf");
       const int64_t members = Root(file, "members");
       Bytes b(file);
       b.Put32(b.Cell(members, 5), static_cast<uint32_t>(usersLeaves.at(40)));
       b.Put32(b.Cell(members, 12), static_cast<uint32_t>(usersLeaves.at(12)));
     }},
    {"c", "right-most pointers destroyed (0, past the end, another table's leaf)",
     [](const std::string& file) {
       const auto notesLeaf = PagesOfType(PagesOf(file, "notes"), "leaf").at(0);
       const int64_t users = Root(file, "users"), members = Root(file, "members"), docs = Root(file, "docs");
       Bytes b(file);
       b.Put32(b.At(users, format::kRightMostChild), 0);
       b.Put32(b.At(members, format::kRightMostChild), 0x7FFFFFFFu);
       b.Put32(b.At(docs, format::kRightMostChild), static_cast<uint32_t>(notesLeaf));
     }},
    {"d", "overflow chains cut, looped, into another table's leaf",
     [](const std::string& file) {
       const auto docs = PagesOf(file, "docs");
       const auto usersLeaf = PagesOfType(PagesOf(file, "users"), "leaf").at(5);
       std::vector<Page> firsts, seconds;
       for (const auto& page : docs) {
         if (page.type != "overflow") continue;
         if (page.path.ends_with("+000000")) firsts.push_back(page);
         if (page.path.ends_with("+000001")) seconds.push_back(page);
       }
       Bytes b(file);
       b.Put32(b.At(firsts.at(4).number), 0);                                          // cut
       b.Put32(b.At(seconds.at(10).number), static_cast<uint32_t>(firsts.at(10).number));  // looped
       b.Put32(b.At(firsts.at(20).number), static_cast<uint32_t>(usersLeaf));          // into users
     }},
    {"e", "cell pointer arrays with wrong values",
     [](const std::string& file) {
       const auto users = PagesOfType(PagesOf(file, "users"), "leaf");
       const auto members = PagesOfType(PagesOf(file, "members"), "leaf");
       Bytes b(file);
       for (const int64_t page : {users.at(3), users.at(30), members.at(12), members.at(50)}) {
         const size_t array = b.Pointers(page);
         const uint32_t second = b.U16(array + 2);
         b.Put16(array, 0xFFFF);              // past the page
         b.Put16(array + 2, 3);               // into the page header
         b.Put16(array + 4, second + 5);      // inside another cell
         b.Put16(array + 6, b.U16(array + 8));  // a twin of the next pointer
       }
     }},
    {"f", "cell headers and serial types altered",
     [](const std::string& file) {
       const auto users = PagesOfType(PagesOf(file, "users"), "leaf");
       const auto members = PagesOfType(PagesOf(file, "members"), "leaf");
       Bytes b(file);
       int n = 0;
       for (const int64_t page : {users.at(2), users.at(9), users.at(40), members.at(4), members.at(33)}) {
         for (int cell = 1; cell < b.CellCount(page); cell += 6, ++n) {
           const size_t record = b.PastVarint(b.PastVarint(b.Cell(page, cell)));
           const size_t types = record + 1;  // the header size (one byte here), then id's type
           switch (n % 4) {
             case 0: b.data[types + 1] = char(uint8_t(b.data[types + 1]) + 8); break;   // name 4 bytes longer
             case 1: b.data[types + 2] = char(uint8_t(b.data[types + 2]) - 4); break;   // email 2 bytes shorter
             case 2: b.data[types + 3] = 6; break;                                      // age a 64-bit integer
             case 3: b.data[types + 1] = 0x0C; break;                                   // name a blob of none
           }
         }
       }
     }},
    {"g", "texts cut by zero bytes",
     [](const std::string& file) {
       const auto users = PagesOfType(PagesOf(file, "users"), "leaf");
       const auto docs = PagesOfType(PagesOf(file, "docs"), "leaf");
       Bytes b(file);
       for (const int64_t page : {users.at(1), users.at(20), docs.at(3)})
         for (int cell = 0; cell < b.CellCount(page); cell += 2) {
           const size_t record = b.PastVarint(b.PastVarint(b.Cell(page, cell)));
           const size_t body = record + uint8_t(b.data[record]);
           b.data[body + 2] = 0;  // in the name or title, after its first two bytes
         }
     },
     true},
    {"h", "header's database size half the file",
     [](const std::string& file) {
       Bytes b(file);
       const auto pages = static_cast<uint32_t>(b.data.size() / kPageSize);
       b.Put32(format::kHeaderDatabaseSize, pages / 2);
     }},
    {"i", "twins users/members: interior pages zeroed",
     [](const std::string& file) {
       for (const char* table : {"users", "members"}) {
         const auto interior = PagesOfType(PagesOf(file, table), "internal");
         Bytes b(file);
         for (const int64_t page : interior) b.data.replace(b.At(page), kPageSize, kPageSize, '\0');
       }
     }},
};

// ---- Reading rows ----

// A value as kind and exact bytes: "i:12", "r:0.5", "t:text", "b:bytes", "n".
using Values = std::vector<std::string>;

struct Row {
  std::string object;  // the table or lost-and-found object it was read from
  Values values;       // in column order; a lost-and-found object's first is the rowid
  bool marked = false;  // a value marked partial, or confidence below high
};

// The rows of every table of a database read through the SQLite library (what was stored, or
// what sqlite3 recovered): a lost_and_found table of .recover is given as rowid then fields.
std::vector<Row> RowsOf(const std::string& file) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
                         &query, nullptr) == SQLITE_OK)
    while (sqlite3_step(query) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
  sqlite3_finalize(query);
  for (const auto& table : tables) {
    const bool lost = table.starts_with("lost_and_found");
    // .recover's columns: rootpgno, pgno, nfield, id, c0 (the rowid alias, NULL), c1...
    const std::string sql = lost ? "SELECT * FROM \"" + table + "\"" : "SELECT * FROM \"" + table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(query) == SQLITE_ROW) {
      Row row{table, {}, false};
      const int columns = sqlite3_column_count(query);
      for (int k = lost ? 3 : 0; k < columns; ++k) {
        if (lost && k == 4) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(query, k));
        const std::string bytes = text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(query, k))) : "";
        switch (sqlite3_column_type(query, k)) {
          case SQLITE_INTEGER: row.values.push_back("i:" + std::to_string(sqlite3_column_int64(query, k))); break;
          case SQLITE_FLOAT: {
            char real[40];
            std::snprintf(real, sizeof real, "r:%.17g", sqlite3_column_double(query, k));
            row.values.emplace_back(real);
            break;
          }
          case SQLITE_TEXT: row.values.push_back("t:" + bytes); break;
          case SQLITE_BLOB: row.values.push_back("b:" + bytes); break;
          default: row.values.emplace_back("n");
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return rows;
}

// Just enough JSON for `show --format json`: one flat object a line, whose values are strings,
// numbers, null or one-level objects (a partial text, a blob).
struct JsonLine {
  const std::string& s;
  size_t i = 0;
  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  static void Utf8(std::string& out, uint32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    else if (c < 0x10000) out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    else
      out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F)),
          out += char(0x80 | (c & 0x3F));
  }
  std::string String() {
    std::string out;
    ++i;  // the opening quote
    while (i < s.size() && s[i] != '"') {
      if (s[i] != '\\') {
        out += s[i++];
        continue;
      }
      const char e = i + 1 < s.size() ? s[i + 1] : 0;
      i += 2;
      if (e == 'u') {
        uint32_t c = static_cast<uint32_t>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        if (c >= 0xD800 && c < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
          c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(std::strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16)) - 0xDC00);
          i += 6;
        }
        Utf8(out, c);
      } else {
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e;
      }
    }
    ++i;
    return out;
  }
  // The value at i as kind and bytes; objects as "o:" and their text, `partial` set when marked.
  std::string Value(bool& partial) {
    Space();
    if (s[i] == '"') return "t:" + String();
    if (s[i] == '{') {
      const size_t start = i;
      for (bool quoted = false; i < s.size(); ++i) {
        if (quoted && s[i] == '\\') ++i;
        else if (s[i] == '"') quoted = !quoted;
        else if (!quoted && s[i] == '}') break;
      }
      const std::string object = s.substr(start, ++i - start);
      if (object.find("\"partial\": true") != std::string::npos) partial = true;
      return "o:" + object;
    }
    const size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}') ++i;
    const std::string literal = s.substr(start, i - start);
    if (literal == "null") return "n";
    if (literal.find_first_of(".eE") != std::string::npos) {
      char real[40];
      std::snprintf(real, sizeof real, "r:%.17g", std::strtod(literal.c_str(), nullptr));
      return real;
    }
    return "i:" + literal;
  }
  Row Parse(const std::string& object) {
    Row row{object, {}, false};
    while (i < s.size()) {
      Space();
      if (s[i] == '{' || s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] != '"') break;
      const std::string key = String();
      Space();
      ++i;  // the colon
      bool partial = false;
      const std::string value = Value(partial);
      if (key == "confidence") row.marked |= value != "t:high";
      else if (key != "origin" && key != "page" && key != "offset") row.values.push_back(value);
      row.marked |= partial;
    }
    return row;
  }
};

// Every live row lithorex-cli shows of every table and lost-and-found object of the file.
std::vector<Row> OurRows(const std::string& file) {
  std::vector<Row> rows;
  for (const auto& line : Lines(Output(kCli + " list " + Quoted(file) + " --format json 2>/dev/null"))) {
    JsonLine json{line};
    const Row object = json.Parse("");
    if (object.values.size() < 2 || (object.values[0] != "t:table" && object.values[0] != "t:lost")) continue;
    const std::string name = object.values[1].substr(2);
    const std::string shown =
        Output(kCli + " show --format json --provenance -- " + Quoted(file) + " " + Quoted(name) + " 2>/dev/null");
    for (const auto& rowLine : Lines(shown)) rows.push_back(JsonLine{rowLine}.Parse(name));
  }
  return rows;
}

// ---- Counting ----

struct Counts {
  long stored = 0, ownExact = 0, ownMarked = 0, lostExact = 0, lostMarked = 0, wrongTable = 0, lost = 0, twice = 0,
       wrongAsSound = 0;
};

Counts Compare(const std::vector<Row>& stored, const std::vector<Row>& found) {
  Counts counts;
  counts.stored = static_cast<long>(stored.size());
  // Every stored row by its values, and by its table and rowid.
  std::map<Values, size_t> byValues;
  std::map<std::pair<std::string, std::string>, size_t> byKey;
  std::map<std::string, std::vector<size_t>> byRowid;
  for (size_t k = 0; k < stored.size(); ++k) {
    byValues[stored[k].values] = k;
    byKey[{stored[k].object, stored[k].values[0]}] = k;
    byRowid[stored[k].values[0]].push_back(k);
  }
  std::vector<int> seen(stored.size());
  for (const auto& row : found) {
    if (row.values.empty()) continue;
    const bool lost = row.object.starts_with("lost_and_found");
    const auto exact = byValues.find(row.values);
    if (exact != byValues.end()) {
      const Row& s = stored[exact->second];
      if (++seen[exact->second] > 1) ++counts.twice;
      if (lost) ++counts.lostExact;
      else if (s.object == row.object) ++counts.ownExact;
      else ++counts.wrongTable;
      continue;
    }
    // Not as stored: whose it is, by its table and rowid, or in lost-and-found by its rowid and
    // a value it shares with the stored row.
    size_t whose = stored.size();
    if (!lost) {
      const auto it = byKey.find({row.object, row.values[0]});
      if (it != byKey.end()) whose = it->second;
    } else if (const auto it = byRowid.find(row.values[0]); it != byRowid.end()) {
      for (const size_t k : it->second)
        for (size_t v = 1; v < row.values.size() && v < stored[k].values.size(); ++v)
          if (row.values[v] == stored[k].values[v] && row.values[v] != "n") whose = k;
    }
    if (!row.marked) ++counts.wrongAsSound;
    if (whose == stored.size()) continue;
    if (++seen[whose] > 1) ++counts.twice;
    if (!row.marked) continue;
    if (lost) ++counts.lostMarked;
    else ++counts.ownMarked;
  }
  for (const int n : seen) counts.lost += n == 0;
  return counts;
}

// What `info` says of the file's damage: its counters that are not zero (from "pages
// unreadable" to "reads ended by a failure"), and its lines of tables and lost-and-found objects.
std::string InfoCounters(const std::string& file) {
  std::string said;
  bool counters = false;
  for (const auto& line : Lines(Output(kCli + " info " + Quoted(file) + " 2>/dev/null"))) {
    counters |= line.starts_with("pages unreadable: ");
    const bool nonzero = !line.ends_with(": 0");
    if ((counters && nonzero) || line.starts_with("table ") || line.starts_with("lost-and-found ") ||
        line.starts_with("header database size"))
      said += "    " + line + "\n";
    counters &= !line.starts_with("reads ended by a failure: ");
  }
  return said;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string folder = argc > 1 ? argv[1] : (fs::temp_directory_path() / "damage_bench").string();
  fs::create_directories(folder);
  if (!lithorex::bench::HaveSqlite3Program()) return 1;
  const std::string pristine = folder + "/pristine.db";
  if (!lithorex::bench::BuildDatabase(pristine, kBuildSql)) return 1;
  const std::vector<Row> built = RowsOf(pristine);
  // Where sqlite3 has no .recover its .dump is given instead, its closing ROLLBACK (after a read
  // error) made COMMIT so the rows it did read count.
  const bool recover = lithorex::bench::Sqlite3Recovers(pristine);
  const std::string theirs = recover ? ".recover" : ".dump (ROLLBACK made COMMIT)";
  std::printf("%d users, %d members (twins), %d docs of 3 KB, %d notes; pages of %lld bytes; sqlite3: %s | sqlite3 NEW\n\n",
              kTwinRows, kTwinRows, kDocs, kNotes, static_cast<long long>(kPageSize), theirs.c_str());
  std::printf("%-5s %6s | %-36s | %s\n", "", "", "lithorex-cli", "sqlite3");
  std::printf("%-5s %6s | %6s %6s %6s %6s %6s %6s %6s %6s %6s | %6s %6s %6s %6s %6s %6s\n", "class", "stored", "own",
              "own~", "l&f", "l&f~", "wrong", "lost", "twice", "bad=ok", "sec", "own", "l&f", "wrong", "lost", "bad=ok",
              "sec");
  std::string notes;
  for (const auto& damage : kClasses) {
    const std::string file = folder + "/class-" + damage.name + ".db";
    fs::copy_file(pristine, file, fs::copy_options::overwrite_existing);
    damage.damage(file);
    const std::vector<Row> stored = damage.truthAfterDamage ? RowsOf(file) : built;

    auto start = std::chrono::steady_clock::now();
    const Counts o = Compare(stored, OurRows(file));
    const double ourSeconds = Seconds(start);

    const std::string copy = folder + "/class-" + damage.name + ".sqlite3.db";
    std::remove(copy.c_str());
    const std::string fix = recover ? "" : " | sed 's/^ROLLBACK; -- due to errors$/COMMIT;/'";
    start = std::chrono::steady_clock::now();
    // A damaged file makes sqlite3 fail: what it wrote is what it gives.
    [[maybe_unused]] const int status = std::system(("sqlite3 " + Quoted(file) + (recover ? " .recover" : " .dump") + " 2>/dev/null" + fix +
                                    " | sqlite3 " + Quoted(copy) + " >/dev/null 2>&1")
                                       .c_str());
    const double theirSeconds = Seconds(start);
    const Counts t = Compare(stored, RowsOf(copy));
    std::printf("%-5s %6ld | %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6.2f | %6ld %6ld %6ld %6ld %6ld %6.2f\n", damage.name,
                o.stored, o.ownExact, o.ownMarked, o.lostExact, o.lostMarked, o.wrongTable, o.lost, o.twice,
                o.wrongAsSound, ourSeconds, t.ownExact, t.lostExact + t.lostMarked, t.wrongTable, t.lost,
                t.wrongAsSound, theirSeconds);
    std::fflush(stdout);
    notes += std::string(damage.name) + ": " + damage.what + "\n" + InfoCounters(file);
  }
  std::printf(
      "\nown: in its own table exactly as stored; own~: in its own table, marked partial or of lowered confidence;\n"
      "l&f, l&f~: the same in lost-and-found; wrong: in a table not its own; lost: found nowhere; twice: found more\n"
      "than once; bad=ok: values not as stored yet presented as sound; sec: lithorex-cli list and show of every\n"
      "object, or sqlite3 piped into a new database\n\nwhat info says of each:\n%s",
      notes.c_str());
  return 0;
}
