// Builds a small damaged SQLite database for trying the program: a few tables with live and
// deleted rows, a blob, an index, a view and a trigger, then one table leaf page zeroed.
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <string>

namespace {

// Runs every statement in the string with one call, stopping at the first that fails. SQLite
// allocates the message, so it must go back through sqlite3_free.
bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "make-sample-db: %s\n", error ? error : "error");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// Page number of one leaf page of `table` that is not its first (so other pages survive).
long long SomeLeafPage(sqlite3* db, const char* table) {
  sqlite3_stmt* st = nullptr;
  long long page = 0;
  // Reads page numbers from SQLite's dbstat table. If that table is not available, prepare fails
  // and the result is 0, which main takes as no page to zero.
  if (sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno", -1,
                         &st, nullptr) != SQLITE_OK)
    return 0;
  sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
  int seen = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    page = sqlite3_column_int64(st, 0);
    if (++seen == 3) break;
  }
  sqlite3_finalize(st);
  // With three or more leaves this is the third, with two the second; a single leaf or none gives
  // 0.
  return seen >= 2 ? page : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-db OUTPUT.db\n");
    return 2;
  }
  // A leftover file would make the CREATE TABLE statements fail.
  std::remove(argv[1]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
  // The page size only takes effect before the first table is created. With secure_delete off,
  // deleted rows keep their bytes in the file.
  std::string sql =
      "PRAGMA page_size = 1024; PRAGMA secure_delete = OFF;"
      "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT NOT NULL, city VARCHAR(40), balance REAL);"
      "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, item TEXT, photo BLOB);"
      "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
      "CREATE INDEX orders_by_customer ON orders(customer);"
      "CREATE VIEW rich AS SELECT name, balance FROM customers WHERE balance > 1000;"
      "CREATE TRIGGER stamp AFTER INSERT ON notes BEGIN UPDATE notes SET body = body || '.' WHERE id = new.id; END;"
      "BEGIN;";
  const char* cities[] = {"Lisbon", "Oslo", "Quito", "Perth", "Accra"};
  for (int i = 1; i <= 300; ++i) {
    char row[256];
    std::snprintf(row, sizeof row, "INSERT INTO customers VALUES(%d, 'Customer %03d', '%s', %d.25);", i, i,
                  cities[i % 5], i * 37);
    sql += row;
    // Eight hex digits keep the blob literal even in length: i = 10 ends in 0000000A and belongs
    // to customer 11.
    std::snprintf(row, sizeof row, "INSERT INTO orders VALUES(%d, %d, 'Item #%d', x'89504E470D0A1A0A%08X');", i,
                  i % 50 + 1, i, i);
    sql += row;
  }
  // The 3000-character body cannot fit a 1024-byte page, so it spills into overflow pages.
  sql += "INSERT INTO notes(body) VALUES('O''Brien called'), ('a note, with a comma'), ('" + std::string(3000, 'x') +
         "');COMMIT;";
  sql += "DELETE FROM customers WHERE id % 10 = 0; DELETE FROM notes WHERE id = 2;";
  if (!Exec(db, sql)) return 1;
  const long long damaged = SomeLeafPage(db, "customers");
  int pageSize = 1024;
  // Closed first, so the raw write below does not compete with an open connection.
  sqlite3_close(db);

  if (damaged > 0) {
    std::FILE* f = std::fopen(argv[1], "r+b");
    if (!f) return 1;
    std::string zeros(static_cast<size_t>(pageSize), '\0');
    // Page numbers start at 1, so page 5 begins at byte 4096.
    std::fseek(f, static_cast<long>((damaged - 1) * pageSize), SEEK_SET);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    std::printf("zeroed page %lld (a leaf page of table customers)\n", damaged);
  }
  return 0;
}
