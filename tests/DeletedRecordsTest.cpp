// Deleted records as a user meets them on files no one here built: deleted pictures byte for
// byte in every output, the command line and the exports agreeing on which rows are deleted,
// and objects that hold nothing of the file not offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Fixtures.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::TempDir;

// A line of `show` as its tab-separated fields.
std::vector<std::string> TabFields(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string FromBase64(const std::string& text) {
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t digit = kDigits.find(c);
    if (digit == std::string::npos) break;
    group = group << 6 | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return out;
}

std::string ReadText(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A picture of `size` bytes: a PNG signature, then bytes that differ from picture to picture.
std::string Picture(size_t size, unsigned seed) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (size_t i = bytes.size(); i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    bytes += static_cast<char>(seed >> 16);
  }
  return bytes;
}

// photo(id, name, image): two pictures between kept rows, one on its page and one that spilled
// over overflow pages, both deleted. A text deleted before them made the freelist's trunk page,
// so their freed overflow pages are the trunk's leaves, whose bytes the freelist leaves alone.
struct Photos {
  TempDir dir;
  std::string path = dir.File("photos.db");
  std::string small = Picture(700, 7), spilled = Picture(6000, 11);
  Photos() {
    std::string sql = "CREATE TABLE photo(id INTEGER PRIMARY KEY, name TEXT, image BLOB);"
                      "CREATE TABLE note(t TEXT); INSERT INTO note VALUES(printf('%.9000c', 'n')); DELETE FROM note;";
    for (int i = 1; i <= 6; ++i) {
      const std::string image = i == 2 ? small : i == 5 ? spilled : Picture(300, static_cast<unsigned>(i));
      sql += "INSERT INTO photo VALUES(" + std::to_string(i) + ", 'p" + std::to_string(i) + ".png', x'" + Hex(image) + "');";
    }
    sql += "DELETE FROM photo WHERE id IN (2, 5);";
    test::BuildDatabase(path, 4096, sql);
  }
  std::string Export(const std::string& format) const {
    const std::string out = dir.File("out-" + format);
    fs::create_directories(out);
    const test::ProgramRun run =
        test::RunProgram(LITHOREX_CLI, {"export", path, "--format", format, "--pdf-pause", "0", "--out", out, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    return lines.size() == 1 ? lines[0] : std::string();
  }
};

TEST(DeletedBlobTest, ADeletedPictureComesBackByteForByteEverywhere) {
  Photos photos;
  const std::set<std::string> pictures{photos.small, photos.spilled};

  // The command line prints it as a live blob is printed.
  const test::ProgramRun shown =
      test::RunProgram(LITHOREX_CLI, {"show", photos.path, "photo", "--deleted", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::set<std::string> printed;
  for (const std::string& line : Lines(shown.out)) {
    const size_t at = line.find("\"base64\": \"");
    ASSERT_NE(at, std::string::npos) << line;
    const size_t from = at + 11;
    printed.insert(FromBase64(line.substr(from, line.find('"', from) - from)));
    EXPECT_NE(line.find("\"kind\": \"png\""), std::string::npos) << line;
  }
  EXPECT_EQ(printed, pictures);
  const test::ProgramRun tsv = test::RunProgram(LITHOREX_CLI, {"show", photos.path, "photo", "--deleted"});
  const auto tsvLines = Lines(tsv.out);
  EXPECT_EQ(std::multiset<std::string>(tsvLines.begin(), tsvLines.end()),
            (std::multiset<std::string>{"id\tname\timage", "\tp2.png\tBlob", "\tp5.png\tBlob"}));

  // The SQLite export binds them as blobs in the table of deleted rows.
  const std::string sqliteJob = photos.Export("sqlite");
  const auto stored = test::Query(sqliteJob + "/photos.db", "SELECT name, typeof(image), hex(image) FROM \"photo (deleted)\" ORDER BY name");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (std::vector<std::string>{"p2.png", "blob", Hex(photos.small)}));
  EXPECT_EQ(stored[1], (std::vector<std::string>{"p5.png", "blob", Hex(photos.spilled)}));

  // CSV and PDF exports write them as media files of the deleted rows, named by their content.
  for (const std::string format : {"csv", "pdf"}) {
    const std::string job = photos.Export(format);
    const fs::path media = fs::path(job) / "Deleted" / "Media Files" / "photo";
    std::set<std::string> files;
    if (fs::is_directory(media))
      for (const auto& entry : fs::directory_iterator(media)) {
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
        files.insert(ReadText(entry.path().string()));
      }
    EXPECT_EQ(files, pictures) << format;
    if (format == "csv") {
      const std::string deleted = ReadText(job + "/Deleted/photo.csv");
      EXPECT_NE(deleted.find("Deleted/Media Files/photo/Image_"), std::string::npos) << deleted;
    }
  }
}

// The viewer reads a carved value again from where it was carved.
TEST(DeletedBlobTest, TheViewerReadsACarvedPictureAgain) {
  Photos photos;
  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(test::W(photos.path)));
  test::RecordingRows sink;
  ASSERT_TRUE(parser.ReadTableInto(u"photo", sink, {}));
  std::set<std::string> read;
  for (const RecoveredRow& row : sink.rows) {
    if (!row.IsCarved()) continue;
    ITEM value;
    ASSERT_TRUE(parser.ReadCarvedValue(row.page, row.offset, 2, value)) << row.page << " " << row.offset;
    EXPECT_TRUE(value.inBytes);
    read.insert(value.bytes);
  }
  EXPECT_EQ(read, (std::set<std::string>{photos.small, photos.spilled}));
}

// A spilled picture whose later overflow page was used again comes back partial, marked so.
TEST(DeletedBlobTest, AChainCutByAReusedPageGivesAPartialValue) {
  TempDir dir;
  const std::string path = dir.File("cut.db");
  const std::string picture = Picture(9000, 3);
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE photo(id INTEGER PRIMARY KEY, name TEXT, image BLOB);"
                      "INSERT INTO photo VALUES(1, 'kept', x'00');"
                      "INSERT INTO photo VALUES(2, 'gone.png', x'" + Hex(picture) + "');"
                      "CREATE TABLE note(t TEXT); INSERT INTO note VALUES(printf('%.3000c', 'n')); DELETE FROM note;"
                      "DELETE FROM photo WHERE id = 2;");
  // The chain's last overflow page is written over, as a later table would.
  const auto pages = test::ReadFileBytes(path);
  const int64_t count = static_cast<int64_t>(pages.size() / 1024);
  int64_t last = 0;
  const std::vector<uint8_t> tail(picture.end() - 40, picture.end());
  for (int64_t p = 2; p <= count; ++p)
    if (std::search(pages.begin() + (p - 1) * 1024, pages.begin() + p * 1024, tail.begin(), tail.end()) !=
        pages.begin() + p * 1024)
      last = p;
  ASSERT_GT(last, 0);
  // Off the freelist: the trunk's entry for it is dropped (so it is no free page any more).
  std::vector<uint8_t> bytes = pages;
  const size_t trunk = (static_cast<size_t>(bytes[32]) << 24 | bytes[33] << 16 | bytes[34] << 8 | bytes[35]) - 1;
  const size_t entries = bytes[trunk * 1024 + 4] << 24 | bytes[trunk * 1024 + 5] << 16 | bytes[trunk * 1024 + 6] << 8 |
                         bytes[trunk * 1024 + 7];
  size_t kept = 0;
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = trunk * 1024 + 8 + 4 * i;
    const int64_t leaf = bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    if (leaf == last) continue;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4,
              bytes.begin() + static_cast<std::ptrdiff_t>(trunk * 1024 + 8 + 4 * kept++));
  }
  ASSERT_EQ(kept + 1, entries) << "the last overflow page is a leaf of the first trunk";
  bytes[trunk * 1024 + 7] = static_cast<uint8_t>(kept);
  test::WriteFileBytes(path, bytes);

  test::RecordingMessages messages;
  QuillonSQLiteParser parser;
  ASSERT_TRUE(parser.LoadDatabase(test::W(path)));
  test::RecordingRows sink;
  ASSERT_TRUE(parser.ReadTableInto(u"photo", sink, {}));
  std::vector<const RecoveredRow*> carved;
  for (const RecoveredRow& row : sink.rows)
    if (row.IsCarved() && row.Reported()) carved.push_back(&row);
  ASSERT_EQ(carved.size(), 1u);
  const ITEM& image = carved[0]->values[2];
  EXPECT_EQ(carved[0]->confidence, Confidence::kLow);
  EXPECT_TRUE(image.partial);
  ASSERT_TRUE(image.inBytes);
  EXPECT_LT(image.bytes.size(), picture.size());
  EXPECT_GT(image.bytes.size(), picture.size() / 2);
  EXPECT_EQ(image.bytes, picture.substr(0, image.bytes.size()));
}

// What `show --deleted` prints and what the CSV export writes to Deleted/ are the same rows,
// whether the file holds deletions or only the leftovers of its pages' growth.
TEST(DeletedRowsAgreeTest, ShowAndTheCsvExportGiveTheSameDeletedRows) {
  struct Case {
    const char* name;
    std::string change;
    bool rows;
  };
  const Case cases[] = {
      {"intact", "", false},
      {"deletions", "UPDATE t SET name = name || 'x' WHERE id % 3 = 0; DELETE FROM t WHERE id % 5 = 2;", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("t.db");
    // Rows of growing texts inserted out of order, so pages split and leave old cell bytes.
    test::BuildDatabase(path, 1024,
                        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INT);"
                        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 600) "
                        "INSERT INTO t SELECT (i * 7919) % 1000, 'name ' || i || substr(hex(randomblob(40)), 1, i % 60), i "
                        "FROM s;" +
                            c.change);
    const test::ProgramRun shown =
        test::RunProgram(LITHOREX_CLI, {"show", path, "t", "--deleted", "--format", "csv", "--provenance"});
    ASSERT_EQ(shown.status, 0) << c.name << shown.err;
    std::vector<std::string> printed = Lines(shown.out);
    const std::string out = dir.File("out");
    fs::create_directories(out);
    const test::ProgramRun exported =
        test::RunProgram(LITHOREX_CLI, {"export", path, "--format", "csv", "--out", out, "--quiet"});
    ASSERT_EQ(exported.status, 0) << c.name << exported.err;
    std::string csv = ReadText(Lines(exported.out).at(0) + "/Deleted/t.csv");
    if (csv.starts_with("\xEF\xBB\xBF")) csv.erase(0, 3);
    std::vector<std::string> written = Lines(csv);
    for (auto* lines : {&printed, &written})
      for (std::string& line : *lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    ASSERT_FALSE(printed.empty()) << c.name;
    EXPECT_EQ(printed.size() > 1, c.rows) << c.name;
    // The header lines differ only in how the writers spell them; the rows are the same.
    std::multiset<std::string> printedRows(printed.begin() + 1, printed.end());
    std::multiset<std::string> writtenRows(written.begin() + (written.empty() ? 0 : 1), written.end());
    EXPECT_EQ(printedRows, writtenRows) << c.name;
    // The report counts what the files hold.
    const std::string report = ReadText(Lines(exported.out).at(0) + "/report.json");
    EXPECT_NE(report.find("\"name\": \"t\", \"liveRows\": " + test::Query(path, "SELECT count(*) FROM t").at(0).at(0) + ", \"deletedRows\": " +
                          std::to_string(printedRows.size())),
              std::string::npos)
        << c.name << " " << printedRows.size() << "\n" << report;
  }
}

// A dropped table that left no row is not offered; a table the schema lists is, empty or not.
TEST(DeletedRowsAgreeTest, ObjectsWithoutRowsAreNotListedUnlessTheSchemaListsThem) {
  TempDir dir;
  const std::string path = dir.File("d.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE blank(a TEXT);"
                      "CREATE TABLE kept(a TEXT); INSERT INTO kept VALUES('k');"
                      "CREATE TABLE unused(a TEXT, b INT, c REAL, d TEXT, e TEXT);"
                      "CREATE TABLE gone(a TEXT, b INT);"
                      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 50) "
                      "INSERT INTO gone SELECT 'row ' || i, i FROM s;"
                      "DROP TABLE gone; DROP TABLE unused;");
  const test::ProgramRun listed = test::RunProgram(LITHOREX_CLI, {"list", path});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto lines = Lines(listed.out);
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("table\tblank")) << listed.out;
  EXPECT_TRUE(has("table\tkept")) << listed.out;
  EXPECT_TRUE(has("dropped\tgone")) << listed.out;
  EXPECT_FALSE(has("dropped\tunused")) << listed.out;
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("lost\t")) << listed.out;
}

// t(id, email, n) with an index on email and a quarter of its rows deleted: the index's freed
// entries are listed, and the table's carved rows whose rowid the freeblock header overwrote take
// it from the one entry that holds their email.
struct IndexedEmails {
  TempDir dir;
  std::string path = dir.File("i.db");
  std::set<std::vector<std::string>> deleted;  // email, id
  IndexedEmails() {
    std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT, n INT); CREATE INDEX t_email ON t(email);";
    for (int i = 1; i <= 40; ++i) {
      const std::string email = "user" + std::to_string(i * 37 % 101) + "@example.org";
      sql += "INSERT INTO t VALUES(" + std::to_string(i) + ", '" + email + "', " + std::to_string(i * 3) + ");";
      if (i % 4 == 2) deleted.insert({email, std::to_string(i)});
    }
    sql += "DELETE FROM t WHERE id % 4 = 2;";
    test::BuildDatabase(path, 4096, sql);
  }
};

TEST(DeletedIndexEntryTest, AnIndexsFreedEntriesAreListedWithTheirRowids) {
  IndexedEmails file;
  const test::ProgramRun shown = test::RunProgram(LITHOREX_CLI, {"show", file.path, "t_email", "--deleted"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const auto lines = Lines(shown.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "email\trowid");
  std::set<std::vector<std::string>> entries;
  for (size_t k = 1; k < lines.size(); ++k) {
    const size_t tab = lines[k].find('\t');
    entries.insert({lines[k].substr(0, tab), lines[k].substr(tab + 1)});
  }
  EXPECT_EQ(entries, file.deleted);
}

TEST(DeletedIndexEntryTest, ACarvedRowWhoseRowidWasOverwrittenTakesItFromTheIndex) {
  IndexedEmails file;
  const test::ProgramRun shown =
      test::RunProgram(LITHOREX_CLI, {"show", file.path, "t", "--deleted", "--provenance"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::set<std::vector<std::string>> rows;
  size_t borrowed = 0;
  for (const std::string& line : Lines(shown.out)) {
    const std::vector<std::string> fields = TabFields(line);
    if (fields.size() != 7 || fields[0] == "id") continue;
    rows.insert({fields[1], fields[0]});
    if (fields[3].ends_with(", rowid from index")) ++borrowed;
  }
  EXPECT_EQ(rows, file.deleted) << shown.out;
  EXPECT_GT(borrowed, 0u) << shown.out;
}

TEST(DeletedIndexEntryTest, AKeyAnotherRowHoldsTooLendsNoRowid) {
  // Row 2's email is also row 41's, live or deleted too; row 2's freed index entry is wiped, so
  // the one entry of that email left is row 41's own.
  for (const bool otherDeleted : {false, true}) {
    IndexedEmails file;
    const std::string email = file.deleted.begin()->at(0);
    const std::string id = file.deleted.begin()->at(1);
    std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, email TEXT, n INT); CREATE INDEX t_email ON t(email);"
                      "INSERT INTO t VALUES(41, '" + email + "', 7);";
    for (int i = 1; i <= 40; ++i)
      sql += "INSERT INTO t VALUES(" + std::to_string(i) + ", 'user" + std::to_string(i * 37 % 101) + "@example.org', " +
             std::to_string(i * 3) + ");";
    sql += std::string("DELETE FROM t WHERE id % 4 = 2") + (otherDeleted ? " OR id = 41;" : ";");
    test::BuildDatabase(file.path, 4096, sql);
    const auto pages = test::TreePages(file.path, "t_email");
    ASSERT_EQ(pages.size(), 1u);
    auto bytes = test::ReadFileBytes(file.path);
    const auto page = bytes.begin() + (pages[0].page - 1) * 4096;
    std::string entry = email;
    entry += static_cast<char>(std::stoi(id));
    const auto at = std::search(page, page + 4096, entry.begin(), entry.end());
    ASSERT_NE(at, page + 4096);
    std::fill(at, at + static_cast<std::ptrdiff_t>(email.size()), 'x');
    test::WriteFileBytes(file.path, bytes);

    const test::ProgramRun shown =
        test::RunProgram(LITHOREX_CLI, {"show", file.path, "t", "--deleted", "--provenance"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    bool found = false;
    for (const std::string& line : Lines(shown.out)) {
      const std::vector<std::string> fields = TabFields(line);
      if (fields.size() != 7 || fields[1] != email || fields[2] == "7") continue;
      found = true;
      EXPECT_NE(fields[0], "41") << line << (otherDeleted ? " (row 41 deleted)" : " (row 41 live)");
    }
    EXPECT_TRUE(found) << shown.out;
  }
}

}  // namespace
}  // namespace lithorex

namespace lithorex {
namespace {

// Rows written before a column was added hold one value fewer than the table has columns. Such a
// whole cell (here the old leaf bytes left in an interior page) read as a record of every column,
// one byte out of step or from the cell's front, gave values never stored; read by its payload
// size it gives the row, the added column taking its default.
TEST(ShorterRecordTest, WholeCellsWrittenBeforeAColumnWasAddedComeBackAsStored) {
  TempDir dir;
  const std::string before = dir.File("before.db"), after = dir.File("after.db");
  const std::string rows =
      "CREATE TABLE t(a REAL, b INTEGER);"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
      "INSERT INTO t SELECT i + 0.25, CASE WHEN i % 2 THEN NULL ELSE i * 1000 END FROM s;"
      "ALTER TABLE t ADD COLUMN c DEFAULT 7;"
      "INSERT INTO t VALUES (1.5, 2, 3), (4.5, 5, 6);";
  test::BuildDatabase(before, 1024, rows);
  test::BuildDatabase(after, 1024, rows + "DELETE FROM t WHERE rowid % 3 = 0;");
  const test::ProgramRun stored = test::RunProgram(LITHOREX_CLI, {"show", before, "t"});
  const test::ProgramRun carved = test::RunProgram(LITHOREX_CLI, {"show", after, "t", "--deleted", "--provenance"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  ASSERT_EQ(carved.status, 0) << carved.err;
  const std::vector<std::string> storedLines = Lines(stored.out);
  const std::set<std::string> everStored(storedLines.begin() + 1, storedLines.end());
  std::set<std::string> whole;
  for (const std::string& line : Lines(carved.out)) {
    std::vector<std::string> fields = TabFields(line);
    if (fields.size() != 7 || fields[0] == "a") continue;
    // A carved NULL prints as an empty field (this table holds no empty text).
    for (size_t k = 0; k < 3; ++k)
      if (fields[k].empty()) fields[k] = "NULL";
    const std::string values = fields[0] + "\t" + fields[1] + "\t" + fields[2];
    if (fields[6] == "high") {
      EXPECT_TRUE(everStored.count(values)) << "never stored: " << line;
    }
    if (fields[3] == "unallocated" && fields[4] == "2") whole.insert(values);
  }
  const std::set<std::string> expected = {"3.25\tNULL\t7", "6.25\t6000\t7", "9.25\tNULL\t7"};
  EXPECT_EQ(whole, expected);
}

// A freed cell of such a row loses its payload size, rowid and header size to the freeblock
// header, and its two serial types survive. Read as a record of every column whose first type
// was lost, the bytes give NULL, then the real as the second column, then the integer: a row
// one column out of step that ends exactly where the block ends, as the true reading does. The
// live rows (a real in a, integers or NULL in b) tell the two apart, on the leaves and on the
// freelist alike; a reading of a value far outside its column's live range loses too.
TEST(ShorterRecordTest, FreedCellsWrittenBeforeAColumnWasAddedAreNotReadOneColumnOutOfStep) {
  TempDir dir;
  const std::string path = dir.File("freed.db");
  test::BuildDatabase(path, 1024,
                      "CREATE TABLE t(a REAL, b INTEGER);"
                      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300) "
                      "INSERT INTO t SELECT i + 0.25, CASE WHEN i % 2 THEN NULL ELSE i * 1000 END FROM s;"
                      "ALTER TABLE t ADD COLUMN c DEFAULT 7;"
                      "DELETE FROM t WHERE rowid % 3 = 0;");
  const test::ProgramRun carved = test::RunProgram(LITHOREX_CLI, {"show", path, "t", "--deleted", "--provenance"});
  ASSERT_EQ(carved.status, 0) << carved.err;
  std::set<std::string> everStored, deleted;
  for (int i = 1; i <= 300; ++i) {
    char real[32];
    std::snprintf(real, sizeof real, "%d.25", i);
    const std::string row = std::string(real) + "|" + (i % 2 ? "" : std::to_string(i * 1000)) + "|7";
    everStored.insert(row);
    if (i % 3 == 0) deleted.insert(row);
  }
  size_t found = 0;
  std::set<std::string> freed;
  for (const std::string& line : Lines(carved.out)) {
    const std::vector<std::string> fields = TabFields(line);
    if (fields.size() != 7 || fields[0] == "a") continue;
    const std::string row = fields[0] + "|" + fields[1] + "|" + fields[2];
    EXPECT_TRUE(everStored.count(row)) << "never stored: " << line;
    found += deleted.count(row);
    if (fields[3] == "freeblock") freed.insert(row);
  }
  // Many deleted rows' cells were rewritten when their pages were rebalanced.
  EXPECT_GE(found, 50u) << carved.out;
  EXPECT_TRUE(freed.count("180.25|180000|7")) << carved.out;
  EXPECT_TRUE(freed.count("177.25||7")) << carved.out;
}

// A freed cell whose payload size and rowid took two bytes loses its header size and first
// serial type to the freeblock header. When that value took no bytes (NULL, 0 or 1), the bytes
// give three readings that end alike, and here the live rows (all 5 there) speak for none: each
// is kept as one of equal readings, rather than one of them passed off as the row.
TEST(TiedReadingTest, ReadingsTheEvidenceCannotTellApartAreAllKeptAsLow) {
  TempDir dir;
  const std::string path = dir.File("tied.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE t(a INT, b TEXT);"
                      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 30) "
                      "INSERT INTO t SELECT CASE i % 3 WHEN 0 THEN 5 WHEN 1 THEN 0 ELSE 1 END, 'row ' || i FROM s;"
                      "DELETE FROM t WHERE a < 5;");
  const test::ProgramRun carved = test::RunProgram(LITHOREX_CLI, {"show", path, "t", "--deleted", "--provenance"});
  ASSERT_EQ(carved.status, 0) << carved.err;
  // Each place's readings: the first values and the confidences.
  std::map<std::string, std::set<std::string>> firstValues, confidences;
  std::set<std::string> rows;
  for (const std::string& line : Lines(carved.out)) {
    const std::vector<std::string> fields = TabFields(line);
    if (fields.size() != 6 || fields[0] == "a") continue;
    const std::string place = fields[3] + "@" + fields[4] + " " + fields[1];
    firstValues[place].insert(fields[0]);
    confidences[place].insert(fields[5]);
    rows.insert(fields[0] + "|" + fields[1]);
  }
  // Rows freed where the cell-content area began are whole in the unallocated area; the others
  // are the freeblocks' ties.
  size_t tiedPlaces = 0;
  for (const auto& [place, values] : firstValues) {
    if (values.size() == 1) continue;
    ++tiedPlaces;
    EXPECT_EQ(values, (std::set<std::string>{"", "0", "1"})) << place;
    EXPECT_EQ(confidences[place], std::set<std::string>{"low, one of equal readings"}) << place;
  }
  EXPECT_GE(tiedPlaces, 10u) << carved.out;
  for (int i = 1; i <= 30; ++i)
    if (i % 3 != 0) EXPECT_TRUE(rows.count((i % 3 == 1 ? "0|row " : "1|row ") + std::to_string(i))) << i << carved.out;
}

}  // namespace
}  // namespace lithorex
