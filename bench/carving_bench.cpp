// Deleted-row carving benchmark: builds tables of a few thousand rows of different sizes, deletes
// a known set (scattered single rows and runs of rows), previews each table and compares the
// Deleted list with what was deleted and what is still live. Also times the carvers per page.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "export/QuillonSQLiteParser.h"

namespace {

using lithorex::QuillonSQLiteParser;
using Row = std::vector<std::u16string>;

constexpr int kRows = 5000;
constexpr int kPageSize = 4096;

// Keeps the rows of the Table Data and Deleted lists.
class Pane final : public lithorex::IRecordPane {
 public:
  void SetColumns(const std::vector<std::u16string>&, int list) override { rows[list].clear(); }
  void AddValue(int column, const std::u16string& text, int list) override {
    if (column == 0) rows[list].emplace_back();
    if (rows[list].empty()) return;
    auto& row = rows[list].back();
    if (row.size() <= static_cast<size_t>(column)) row.resize(static_cast<size_t>(column) + 1);
    row[static_cast<size_t>(column)] = text;
  }
  void ClearList(int list) override { rows[list].clear(); }
  void ShowMode(int) override {}
  int RowCount(int list) const override { return static_cast<int>(rows[list].size()); }
  void SetDetailText(const std::u16string&) override {}
  std::vector<Row> rows[3];
};

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
  sqlite3_free(error);
  return false;
}

std::u16string Fixed3(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", v);
  return lithorex::U16(text);
}

// One table of the benchmark: its declared columns, and each row's values as the carver shows
// them (integers in decimal, reals with three decimals, text as stored, blobs and NULL empty).
struct Schema {
  const char* name;
  const char* columns;
  bool untypedLast;  // the last column takes integers, texts, reals and blobs in turn
};

struct Table {
  std::map<int, Row> shown;           // by rowid
  std::set<int> deleted;
  std::map<int, bool> oneByteHeader;  // every serial type of the record takes one byte
};

// A text of `length` bytes that starts with the row's number.
std::string Text(int i, size_t length) {
  std::string s = "r" + std::to_string(i) + ":";
  while (s.size() < length) s += static_cast<char>('a' + (i + s.size()) % 26);
  return s.substr(0, length);
}

Table Build(const std::string& path, const Schema& schema) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA page_size = " + std::to_string(kPageSize) + "; PRAGMA secure_delete = OFF; BEGIN;");
  Exec(db, std::string("CREATE TABLE ") + schema.name + "(" + schema.columns + ");");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + schema.name + " (rowid, c1, c2, c3, c4) VALUES (?, ?, ?, ?, ?)").c_str(), -1,
                     &insert, nullptr);
  Table table;
  for (int i = 1; i <= kRows; ++i) {
    // Sizes vary row by row: texts of 0 to 40 bytes (to 80 where the column allows it), blobs
    // of 0 to 100 bytes, every eleventh text NULL.
    const int integer = i * 37 - 50000;
    const size_t textLength = static_cast<size_t>((i * 7) % (schema.untypedLast ? 41 : 81));
    const bool textNull = i % 11 == 0;
    const std::string text = textNull ? std::string() : Text(i, textLength);
    const double real = i + 0.25;
    const std::vector<uint8_t> blob(static_cast<size_t>((i * 13) % 101), static_cast<uint8_t>(i));
    Row shown{lithorex::ToDecimal(integer), lithorex::U16(text), Fixed3(real), u""};
    bool oneByte = text.size() <= 57 && blob.size() <= 57;
    sqlite3_reset(insert);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, integer);
    if (textNull) sqlite3_bind_null(insert, 3);
    else sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, real);
    if (schema.untypedLast && i % 4 != 3) {
      oneByte = text.size() <= 57;
      if (i % 4 == 0) {
        sqlite3_bind_int(insert, 5, -i);
        shown[3] = lithorex::ToDecimal(-i);
      } else if (i % 4 == 1) {
        const std::string t = Text(i + 1, 12);
        sqlite3_bind_text(insert, 5, t.c_str(), -1, SQLITE_TRANSIENT);
        shown[3] = lithorex::U16(t);
      } else {
        sqlite3_bind_double(insert, 5, i / 8.0 + 0.0625);
        shown[3] = Fixed3(i / 8.0 + 0.0625);
      }
    } else {
      sqlite3_bind_blob(insert, 5, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    table.shown[i] = shown;
    table.oneByteHeader[i] = oneByte;
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT;");
  // Scattered single rows, then runs of rows.
  const std::string name = schema.name;
  Exec(db, "DELETE FROM " + name + " WHERE rowid % 10 = 3;");
  Exec(db, "DELETE FROM " + name + " WHERE rowid BETWEEN 1500 AND 1539;");
  Exec(db, "DELETE FROM " + name + " WHERE rowid BETWEEN 3200 AND 3449;");
  Exec(db, "DELETE FROM " + name + " WHERE rowid % 97 = 0;");
  sqlite3_close(db);
  for (int i = 1; i <= kRows; ++i)
    if (i % 10 == 3 || (i >= 1500 && i <= 1539) || (i >= 3200 && i <= 3449) || i % 97 == 0) table.deleted.insert(i);
  return table;
}

std::vector<int64_t> LeafPages(const std::string& path, const std::string& table) {
  std::vector<int64_t> pages;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, ("SELECT pageno FROM dbstat WHERE pagetype = 'leaf' AND name = '" + table + "'").c_str(), -1,
                     &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return pages;
}

void Run(const Schema& schema, const std::string& folder) {
  const std::string path = folder + "/carving_bench_" + schema.name + ".db";
  const Table table = Build(path, schema);

  QuillonSQLiteParser parser;
  if (!parser.LoadDatabase(lithorex::U16(path))) {
    std::printf("%s: cannot load\n", schema.name);
    return;
  }
  Pane pane;
  const auto start = std::chrono::steady_clock::now();
  parser.FillSQLiteDataInList(lithorex::U16(schema.name), &pane, lithorex::kObjectTable, false, nullptr, nullptr,
                              nullptr);
  const double previewMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::map<Row, int> deletedRows, liveRows;
  int deletedOneByte = 0;
  for (const auto& [rowid, shown] : table.shown) {
    if (table.deleted.count(rowid)) {
      ++deletedRows[shown];
      deletedOneByte += table.oneByteHeader.at(rowid);
    } else {
      ++liveRows[shown];
    }
  }
  int matched = 0, falsePositives = 0, liveAsDeleted = 0;
  std::set<Row> recovered;
  for (const Row& row : pane.rows[2]) {
    if (deletedRows.count(row)) {
      ++matched;
      recovered.insert(row);
    } else if (liveRows.count(row)) {
      ++liveAsDeleted;
    } else {
      ++falsePositives;
    }
  }

  // The carvers alone, page by page, with where each row was found.
  parser.LoadColumns(lithorex::U16(schema.name), parser.FindTableRow(lithorex::U16(schema.name)));
  const auto leaves = LeafPages(path, schema.name);
  std::vector<std::vector<uint8_t>> pages(leaves.size());
  for (size_t k = 0; k < leaves.size(); ++k) parser.ReadPage(leaves[k], pages[k]);
  constexpr int kRounds = 20;
  size_t fromFreeblocks = 0, fromUnallocated = 0;
  const auto carveStart = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& page : pages) {
      std::vector<QuillonSQLiteParser::CarvedRow> rows;
      parser.CarveLeafPage(lithorex::ByteView(page), 0, lithorex::U16(schema.name), rows);
      if (round > 0) continue;
      for (const auto& row : rows)
        (row.from == QuillonSQLiteParser::CarvedFrom::kFreeblock ? fromFreeblocks : fromUnallocated)++;
    }
  }
  const double carveUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - carveStart).count() / kRounds;

  std::printf("table %s(%s), %d rows, page size %d\n", schema.name, schema.columns, kRows, kPageSize);
  std::printf("  deleted rows:                          %zu (%d with one-byte serial types)\n", table.deleted.size(),
              deletedOneByte);
  std::printf("  rows carved:                           %zu (%zu from freeblocks, %zu from the unallocated area)\n",
              pane.rows[2].size(), fromFreeblocks, fromUnallocated);
  std::printf("  rows carved matching a deleted row:    %d (%zu distinct deleted rows)\n", matched, recovered.size());
  std::printf("  false positives:                       %d\n", falsePositives);
  std::printf("  live rows reported as deleted:         %d\n", liveAsDeleted);
  std::printf("  live rows shown:                       %zu\n", pane.rows[0].size());
  std::printf("  preview of the table:                  %.1f ms\n", previewMs);
  std::printf("  carving alone:                         %.1f us for %zu leaf pages (%.2f us per page)\n", carveUs,
              pages.size(), pages.empty() ? 0.0 : carveUs / static_cast<double>(pages.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const Schema schemas[] = {{"declared", "c1 INTEGER, c2 TEXT, c3 REAL, c4 BLOB", false},
                            {"informal", "c1 int, c2 varchar(40), c3 double, c4", true}};
  for (const Schema& schema : schemas) Run(schema, folder);
  return 0;
}
