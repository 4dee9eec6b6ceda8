// The carve job: scan, assemble, write every output under a temporary name, then carve.json.
#include "export/CarveJob.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <memory>

#include "catalog/Columns.h"
#include "catalog/SafeSql.h"
#include "catalog/SchemaRecord.h"
#include "export/OutputFile.h"
#include "export/SqliteWriter.h"
#include "platform/CFile64.h"
#include "platform/Digest.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/PayloadStream.h"
#include "reader/Record.h"
#include "reader/WholeValues.h"
#include "recovery/ImageAssembly.h"

namespace lithorex {

// Turns raw disk images into database files, and records what was written in a JSON report.
// RunCarve prepares the folder and hands the images one after another to a single Job, whose Carve
// scans an image, plans from the scan, and writes whole databases first, then logs, then loose
// pages. That order matters: a log takes its name from the path its database was given, and loose
// tables can be named only after FindSchemaNames has filled names_. Outputs are built under a
// temporary name and reach their final one through a rename. A write failure or a stop ends the
// run, while an unreadable image is noted in its own result and the next one follows.
size_t CarveResult::FilesWritten() const {
  size_t n = 0;
  for (const CarvedImage& image : images) n += image.files.size();
  return n;
}

namespace {

// Finished outputs keep their names; one being written has this after its name until it is whole.
constexpr char16_t kPartialSuffix[] = u".partial";

// `folder` + `stem` + `extension`, or with " (1)", " (2)" … after the stem when that name (or its
// temporary name) is taken: an output never writes into a file that is there.
std::u16string FreeName(const std::u16string& folder, const std::u16string& stem, const std::u16string& extension) {
  for (int k = 0;; ++k) {
    const std::u16string path = folder + stem + (k ? u" (" + ToDecimal(k) + u")" : u"") + extension;
    if (!PathExists(path) && !PathExists(path + kPartialSuffix)) return path;
  }
}

// The decoded records of every cell of a table leaf page read from the image.
struct LeafRecord {
  int64_t offset = 0;  // of the cell in the image
  bool hasRowid = false;  // an index-kind entry has none
  int64_t rowid = 0;
  ItemList values;
};

// Holds what one run shares between its images: the folder, the options, the error that ended it
// and the table names learned from schema rows. Carve is the entry point, and the Write methods
// each fill one CarvedFile that Carve adds to the result only when they return true.
class Job {
 public:
  // The options and the callback are kept as references, so both must outlive the job. The folder
  // is put in front of names as it stands and must already end in a slash unless it is empty.
  Job(const std::u16string& folder, const CarveOptions& options, const std::function<void(const std::u16string&)>& written)
      : folder_(folder), options_(options), written_(written) {}

  // Carves one image; false when a failure ends the job.
  bool Carve(const std::u16string& path, CarvedImage& result);
  // Stays empty when the stop came during the scan, since Carve then returns false without going
  // through Fail; Stopped() tells the two endings apart.
  const std::string& Error() const { return error_; }
  bool Stopped() const { return stopped_; }

 private:
  // Returns false at all times, so that a caller can record the reason and leave in one statement.
  bool Fail(const std::u16string& path, const std::string& reason) {
    error_ = Utf16ToUtf8(path) + ": " + reason;
    return false;
  }
  // The last step for all three kinds of output. The callback runs after the rename, so a path it
  // receives already names the finished file; when the rename fails the temporary file is removed
  // and no path is announced.
  bool Finish(const std::u16string& temp, const std::u16string& path) {
    if (!RenamePath(temp, path)) {
      RemoveFile(temp);
      return Fail(path, "could not be renamed into place");
    }
    if (written_) written_(path);
    return true;
  }
  // A file written piece by piece under `temp`: closed, its digest kept, put in place.
  bool FinishWritten(OutputFile& file, const std::u16string& temp, Sha256& digest, CarvedFile& out) {
    // A write loop that breaks off early also ends up here, so this test is where a failed write
    // is reported. Close is part of it because buffered data can still fail to reach the disk at
    // that point.
    if (file.Failed() || !file.Close()) {
      // The reason is copied before Discard, so the message does not depend on what discarding
      // does to the file's state.
      const std::string reason = file.Error();
      file.Discard();
      RemoveFile(temp);
      return Fail(temp, reason);
    }
    out.sha256 = digest.HexDigest();
    return Finish(temp, out.path);
  }
  bool WriteDatabase(CFile64& image, const std::u16string& stem, const CarvedDatabase& database, CarvedFile& out);
  bool WriteWal(CFile64& image, const std::u16string& path, const CarvedWal& wal, CarvedFile& out);
  bool WritePages(CFile64& image, const std::u16string& stem, int64_t pageSize,
                  const std::vector<const CarvedLeafGroup*>& groups, CarvedFile& out);
  // Table statements carved from leaves whose records are schema rows, by column count: only a
  // count one statement alone has names a table.
  void FindSchemaNames(CFile64& image, const CarvePlan& plan);
  // The records of the table leaf (or index-kind page) at `offset`; with the `base` of its lost
  // file (else -1), values on overflow pages are followed by page number.
  void ReadLeaf(CFile64& image, int64_t offset, int64_t pageSize, std::vector<LeafRecord>& records, int64_t base = -1);
  // Set by Carve once the image is open, and needed by ReadLeaf when it follows overflow pages, so
  // Carve has to set it before any leaf is read.
  int64_t imageSize_ = 0;

  std::u16string folder_;
  const CarveOptions& options_;
  const std::function<void(const std::u16string&)>& written_;
  std::string error_;
  bool stopped_ = false;
  struct NamedTable {
    std::u16string name;
    std::vector<std::u16string> columns;
    int rowidColumn = -1;  // the INTEGER PRIMARY KEY, whose value is the rowid
    // Counts the differently named tables seen with this column count. WritePages uses the name
    // only at exactly 1, because at 2 or more the count no longer points to one table.
    int statements = 0;
  };
  // Keyed by column count, the same number a leaf group carries as its shape, so a group finds its
  // table with one lookup.
  std::map<uint16_t, NamedTable> names_;
};

// Copies the planned pages in page order into a new file, hashing the bytes as they go out, so the
// digest needs no second read of the output.
bool Job::WriteDatabase(CFile64& image, const std::u16string& stem, const CarvedDatabase& database, CarvedFile& out) {
  out.kind = CarvedFile::Kind::kDatabase;
  out.offset = database.headerOffset;
  out.pageSize = database.pageSize;
  out.pageCount = static_cast<int64_t>(database.pages.size());
  out.treePagesMissing = database.treePagesMissing;
  out.path = FreeName(folder_, stem + u"@" + ToDecimal(database.headerOffset), u".db");
  const std::u16string temp = out.path + kPartialSuffix;
  OutputFile file;
  if (!file.Create(temp)) return Fail(temp, file.Error());
  Sha256 digest;
  std::vector<uint8_t> page(static_cast<size_t>(database.pageSize));
  for (const CarvedPage& carved : database.pages) {
    // The buffer is reused, so it is cleared for each page. A missing page has offset -1 and goes
    // out as zeros, which keeps later pages in place: with 4096-byte pages, a missing page 3 fills
    // bytes 8192 to 12287 and page 4 still starts at 12288.
    std::fill(page.begin(), page.end(), 0);
    if (carved.offset >= 0 && image.ReadAt(page.data(), page.size(), carved.offset) != page.size()) {
      file.Discard();
      return Fail(out.path, "the image could not be read at offset " + std::to_string(carved.offset));
    }
    digest.Update(page.data(), page.size());
    if (!file.Write(std::string_view(reinterpret_cast<const char*>(page.data()), page.size()))) break;
    // Both lists grow together, one entry per page written, and CarveJson reads them with the same
    // index.
    out.pageOffsets.push_back(carved.offset);
    out.placements.push_back(PlacementName(carved.placement));
  }
  return FinishWritten(file, temp, digest, out);
}

// Copies the log's bytes unchanged from one contiguous range of the image. The path comes from the
// caller, because a log that belongs to a database must carry that database's name.
bool Job::WriteWal(CFile64& image, const std::u16string& path, const CarvedWal& wal, CarvedFile& out) {
  out.kind = CarvedFile::Kind::kWal;
  out.offset = wal.offset;
  out.pageSize = wal.pageSize;
  out.frames = wal.frames;
  out.path = path;
  const std::u16string temp = out.path + kPartialSuffix;
  OutputFile file;
  if (!file.Create(temp)) return Fail(temp, file.Error());
  Sha256 digest;
  std::vector<uint8_t> bytes(1 << 20);
  // Copies at most 1 MiB at a time, so memory use does not grow with the log. A log of 2,500,000
  // bytes goes out as two blocks of 1,048,576 and a last one of 402,848.
  for (int64_t done = 0; done < wal.length;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(wal.length - done, static_cast<int64_t>(bytes.size())));
    if (image.ReadAt(bytes.data(), n, wal.offset + done) != n) {
      file.Discard();
      return Fail(out.path, "the image could not be read at offset " + std::to_string(wal.offset + done));
    }
    digest.Update(bytes.data(), n);
    if (!file.Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), n))) break;
    done += static_cast<int64_t>(n);
  }
  return FinishWritten(file, temp, digest, out);
}

void Job::ReadLeaf(CFile64& image, int64_t offset, int64_t pageSize, std::vector<LeafRecord>& records, int64_t base) {
  // Cleared before anything can fail, so a page that cannot be read or recognised gives an empty
  // list and not the records of the page before it.
  records.clear();
  std::vector<uint8_t> bytes(static_cast<size_t>(pageSize));
  if (image.ReadAt(bytes.data(), bytes.size(), offset) != bytes.size()) return;
  // A page without its file: its text encoding is not known, and UTF-8 is what most files use.
  DatabaseFile geometry;
  // With a known base, page numbers can be turned into image offsets, so overflow chains can be
  // followed. Without one, only the page size and the encoding are set.
  if (base >= 0) geometry.UsePageSource(std::make_unique<ImagePageSource>(image, imageSize_, base, pageSize), pageSize,
                                        format::kEncodingUtf8);
  else geometry.SetGeometry(pageSize, format::kEncodingUtf8);
  TreePageProbe probe;
  TreePageLinks links;
  const ByteView page(bytes);
  // Interior table pages are turned away because they hold child pointers and rowids but no
  // records. Interior index pages do carry records and go on to the loop.
  if (!ProbeTreePage(page, 0, geometry, probe, &links) || probe.pageType == format::kInteriorTablePage) return;
  RecordDecoder decoder(geometry);
  WholeValues kept(geometry);
  RecordOptions recordOptions;
  // The options hold a pointer to `kept`, which therefore has to live until the last record is
  // decoded.
  recordOptions.largeValues = &kept;
  for (const uint16_t cell : links.cells) {
    const CellFront front = decoder.ReadCellFront(probe.pageType, page, cell);
    // A damaged cell is skipped on its own, and the other cells of the page are still read.
    if (!front.readable) continue;
    LeafRecord record;
    // Cell positions count from the start of the page, so a cell at 4000 on a page at 8192 is
    // recorded as 12192.
    record.offset = offset + cell;
    record.hasRowid = front.hasRowid;
    record.rowid = front.rowid;
    decoder.describeContent(page, front.recordOffset, front.localSize, front.payloadSize, recordOptions, record.values);
    records.push_back(std::move(record));
  }
}

// Runs each table statement it finds in an in-memory database and asks SQLite for the resulting
// columns, so no parsing of column lists is needed here. Candidates that fail a step are passed
// over, and their groups keep generated names.
void Job::FindSchemaNames(CFile64& image, const CarvePlan& plan) {
  constexpr uint16_t kSchemaColumns = 5;  // type, name, tbl_name, rootpage, sql
  sqlite3* scratch = nullptr;
  std::vector<LeafRecord> records;
  for (const CarvedLeafGroup& group : plan.leafGroups) {
    // This narrows the search by width alone. An ordinary table with five columns passes too,
    // which is why the values of each record are checked below.
    if (group.shape != kSchemaColumns || group.indexKind) continue;
    for (const int64_t offset : group.offsets) {
      ReadLeaf(image, offset, group.pageSize, records);
      for (const LeafRecord& record : records) {
        const ItemList& v = record.values;
        if (v.size() != kSchemaColumns || v[0].valueClass != ValueClass::Text || v[0].bytes != "table" ||
            v[1].valueClass != ValueClass::Text || v[4].valueClass != ValueClass::Text)
          continue;
        const std::string& sql = v[4].bytes;
        // The rows of a WITHOUT ROWID table are stored on index-kind pages, which WritePages does
        // not name from the schema, so its statement would be of no use here and could only spoil
        // a column count.
        if (KindOfStatement(sql) != SchemaKind::Table || IsWithoutRowidTable(sql) || IsTableFromQuery(sql)) continue;
        // Opened for the first statement that qualifies, then shared by the rest; an image without
        // schema rows never opens it. If it cannot be opened, the search ends with the names found
        // so far.
        if (!scratch && !(scratch = OpenOwnDatabase(u":memory:", true))) return;
        const std::u16string name = Utf8ToUtf16(v[1].bytes);
        std::string problem;
        // The scratch database is shared, so a table of this name may be left from an earlier
        // candidate. Without the drop, creating it again would fail.
        RunOwnSql(scratch, "DROP TABLE IF EXISTS " + Utf16ToUtf8(QuotedIdentifier(name)));
        if (!RunUntrustedStatement(scratch, StagingStatement(sql), StatementKind::Table, problem)) continue;
        ColumnList columns;
        if (!ReadColumns(scratch, TableInfoPragma(name), name, columns) || columns.empty()) continue;
        DescribeColumns(columns);
        // The count is capped before it is narrowed to 16 bits. A plain cast would turn 65,541
        // columns into 5 and attach the name to the wrong shape.
        NamedTable& named = names_[static_cast<uint16_t>(std::min<size_t>(columns.size(), UINT16_MAX))];
        // Copies of one schema row often survive on several pages. Two finds of a three-column
        // "users" leave the count at 1, while a three-column "pets" after it raises the count to 2
        // and both lose their claim.
        if (named.statements > 0 && named.name == name) continue;  // the same table found twice
        ++named.statements;
        named.name = name;
        named.columns.clear();
        named.rowidColumn = -1;
        for (size_t k = 0; k < columns.size(); ++k) {
          named.columns.push_back(columns[k]->name);
          if (columns[k]->integerPrimaryKey) named.rowidColumn = static_cast<int>(k);
        }
      }
    }
  }
  if (scratch) sqlite3_close(scratch);
}

// Binds one decoded value; a value a record did not hold (or could not) stays NULL.
void BindValue(sqlite3_stmt* statement, int index, const ITEM& value) {
  // Returning without a bind gives NULL only because the caller has cleared the bindings of the
  // previous row.
  if (value.unread) return;
  switch (value.valueClass) {
    case ValueClass::Integer: sqlite3_bind_int64(statement, index, value.integer); return;
    case ValueClass::Real: sqlite3_bind_double(statement, index, value.real); return;
    case ValueClass::Text:
      // SQLITE_STATIC tells SQLite not to copy the bytes, so the record must stay alive and
      // unchanged until the row has been stepped. The same holds for blobs.
      sqlite3_bind_text64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
      return;
    case ValueClass::Blob:
      if (value.inBytes) sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
      return;
    case ValueClass::Null:
    case ValueClass::Empty: return;
  }
}

bool Job::WritePages(CFile64& image, const std::u16string& stem, int64_t pageSize,
                     const std::vector<const CarvedLeafGroup*>& groups, CarvedFile& out) {
  // Unlike WriteDatabase, this expects out.path to be set already; the temporary name is derived
  // from it.
  out.kind = CarvedFile::Kind::kPages;
  out.pageSize = pageSize;
  const std::u16string temp = out.path + kPartialSuffix;
  (void)stem;
  sqlite3* db = OpenOwnDatabase(temp, true);
  if (!db) return Fail(temp, "could not be made");
  // Closes the database before removing its files. The reason arrives as a string, so a message
  // taken from sqlite3_errmsg is copied before the close. Callers finalize their statement first,
  // since sqlite3_close refuses while one is open.
  const auto fail = [&](const std::string& reason) {
    sqlite3_close(db);
    RemoveFile(temp);
    RemoveFile(temp + u"-journal");
    return Fail(temp, reason);
  };
  // One transaction covers all tables, which spares a disk sync for each row.
  if (!RunOwnSql(db, "BEGIN")) return fail(sqlite3_errmsg(db));
  std::vector<std::u16string> tableNames;
  std::vector<LeafRecord> records;
  for (const CarvedLeafGroup* group : groups) {
    CarvedTable table;
    table.shape = group->shape;
    std::vector<std::u16string> columns;
    int rowidColumn = -1;
    table.indexKind = group->indexKind;
    // Index-kind entries are not named from the schema: an index's and a WITHOUT ROWID table's
    // columns are stored in key order, which their statements alone do not always tell.
    const auto named = group->indexKind ? names_.end() : names_.find(group->shape);
    // A group of shape 3 takes the schema's name and columns when one three-column table was
    // found. Otherwise it becomes "lost_and_found_3" with columns c1, c2 and c3.
    if (named != names_.end() && named->second.statements == 1) {
      table.name = named->second.name;
      table.namedBySchema = true;
      columns = named->second.columns;
      rowidColumn = named->second.rowidColumn;
    } else {
      table.name = (group->indexKind ? u"lost_and_found_index_" : u"lost_and_found_") + ToDecimal(group->shape);
      for (uint16_t k = 1; k <= group->shape; ++k) columns.push_back(u"c" + ToDecimal(k));
    }
    // A name taken by another shape's table (two statements of one name) gets a number.
    for (int k = 1; std::find(tableNames.begin(), tableNames.end(), ToLowerAscii(table.name)) != tableNames.end(); ++k)
      table.name = (named != names_.end() ? named->second.name : table.name) + u"_(" + ToDecimal(k) + u")";
    // Names are kept in lower case because SQLite ignores ASCII case in table names: "Users" and
    // "users" could not both be created.
    tableNames.push_back(ToLowerAscii(table.name));
    const std::u16string target = QuotedIdentifier(table.name);
    // These two columns come first in each table, so the value at index k of a record is bound to
    // parameter k + 3. The carved columns are declared without a type, so SQLite applies no
    // conversion to what is stored in them.
    std::u16string definition = u"\"_image_offset\" INTEGER, \"_rowid\" INTEGER";
    for (const auto& column : columns) definition += u", " + QuotedIdentifier(column);
    if (!RunOwnSql(db, Utf16ToUtf8(u"CREATE TABLE " + target + u"(" + definition + u")"))) return fail(sqlite3_errmsg(db));
    size_t width = columns.size();
    sqlite3_stmt* insert = nullptr;
    // An INSERT without a column list needs one value per column, so the statement must be built
    // again whenever `width` grows. The old one is finalized first, and a failed prepare leaves
    // `insert` null.
    const auto prepare = [&] {
      sqlite3_finalize(insert);
      insert = nullptr;
      std::string sql = Utf16ToUtf8(u"INSERT INTO " + target + u" VALUES (?, ?");
      for (size_t k = 0; k < width; ++k) sql += ", ?";
      sql += ")";
      return sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) == SQLITE_OK;
    };
    if (!prepare()) return fail(sqlite3_errmsg(db));
    for (size_t page = 0; page < group->offsets.size(); ++page) {
      const int64_t offset = group->offsets[page];
      // Asked once per page, so a stop takes effect between pages. The whole pages database is
      // then dropped, while files finished earlier remain.
      if (options_.stopRequested && options_.stopRequested()) {
        stopped_ = true;
        sqlite3_finalize(insert);
        return fail("stopped");
      }
      // `bases` may be shorter than `offsets`; a page without an entry gets -1 and is read without
      // following overflow pages.
      ReadLeaf(image, offset, pageSize, records, page < group->bases.size() ? group->bases[page] : -1);
      table.pageOffsets.push_back(offset);
      for (const LeafRecord& record : records) {
        // A record with more values than the table has columns widens it: no value is left out.
        while (record.values.size() > width) {
          ++width;
          const std::u16string column = u"c" + ToDecimal(static_cast<int64_t>(width));
          columns.push_back(column);
          if (!RunOwnSql(db, Utf16ToUtf8(u"ALTER TABLE " + target + u" ADD COLUMN " + QuotedIdentifier(column))) ||
              !prepare()) {
            sqlite3_finalize(insert);
            return fail(sqlite3_errmsg(db));
          }
        }
        sqlite3_reset(insert);
        // sqlite3_reset keeps the old bindings. Without this call, a record shorter than the one
        // before it would take over that row's trailing values.
        sqlite3_clear_bindings(insert);
        sqlite3_bind_int64(insert, 1, record.offset);
        // Left NULL for index-kind entries, so a missing rowid cannot be mistaken for rowid 0.
        if (record.hasRowid) sqlite3_bind_int64(insert, 2, record.rowid);
        for (size_t k = 0; k < record.values.size(); ++k) {
          const ITEM& value = record.values[k];
          if (value.unread) ++table.valuesCut;
          // SQLite stores NULL in the record for an INTEGER PRIMARY KEY column and keeps the value
          // as the rowid, so the rowid is put back here. For tables not named from the schema
          // rowidColumn is -1, which no index equals.
          if (static_cast<int>(k) == rowidColumn && value.IsStoredNull())
            sqlite3_bind_int64(insert, static_cast<int>(k) + 3, record.rowid);
          else BindValue(insert, static_cast<int>(k) + 3, value);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
          // The message is copied before the statement is finalized, as further calls on the
          // connection may replace it.
          const std::string reason = sqlite3_errmsg(db);
          sqlite3_finalize(insert);
          return fail(reason);
        }
        ++table.rows;
      }
    }
    sqlite3_finalize(insert);
    out.pageCount += static_cast<int64_t>(group->offsets.size());
    out.tables.push_back(std::move(table));
  }
  if (!RunOwnSql(db, "COMMIT")) return fail(sqlite3_errmsg(db));
  if (sqlite3_close(db) != SQLITE_OK) return fail("could not be closed");
  // SQLite wrote this file itself, and not in order, so its digest can be taken only by reading
  // the closed file back.
  const FileDigests digests = DigestFile(temp, false);
  if (!digests.read) return fail("could not be read back");
  out.sha256 = digests.sha256;
  return Finish(temp, out.path);
}

// True means that the job may go on, not that the image was carved: a failed open or scan sets
// result.error and still returns true. Outputs are added to the result one by one, so those
// finished before a failure remain listed.
bool Job::Carve(const std::u16string& path, CarvedImage& result) {
  result.path = path;
  CFile64 image;
  if (!image.OpenForRead(path)) {
    result.error = std::strerror(errno);
    return true;
  }
  result.size = imageSize_ = image.Size();
  ImageScanOptions scan;
  scan.sector = options_.sector;
  scan.stopRequested = options_.stopRequested;
  if (options_.progress) scan.progress = [&](int64_t done, int64_t total) { options_.progress(path, done, total); };
  ImageIndex index;
  std::string problem;
  const auto started = std::chrono::steady_clock::now();
  const bool scanned = ScanImage(image, scan, index, problem);
  // Taken before the outcome is looked at, so a failed scan has its time recorded too.
  result.scanSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!scanned) {
    // ScanImage returns false for a stop as well as for a failure, so the stop request is asked
    // again to tell them apart.
    if (options_.stopRequested && options_.stopRequested()) {
      stopped_ = true;
      return false;
    }
    result.error = problem;
    return true;
  }
  // This digest comes with the scan's index, so the image is not read an extra time for it.
  result.sha256Before = index.sha256;
  const CarvePlan plan = PlanCarve(image, index);
  const std::u16string stem = SafePathComponent(FileNameOf(path));

  // Maps a database's index in the plan to its place in result.files, which is how a log finds the
  // path its database really got, including any number FreeName added.
  std::vector<size_t> databaseFiles(plan.databases.size());
  for (size_t d = 0; d < plan.databases.size(); ++d) {
    CarvedFile file;
    if (!WriteDatabase(image, stem, plan.databases[d], file)) return false;
    databaseFiles[d] = result.files.size();
    result.files.push_back(std::move(file));
  }
  for (const CarvedWal& wal : plan.wals) {
    // A log beside its database is read with it; one without a database is kept for the examiner.
    const std::u16string walPath =
        wal.database >= 0 ? result.files[databaseFiles[static_cast<size_t>(wal.database)]].path + u"-wal"
                          : FreeName(folder_, stem + u"@" + ToDecimal(wal.offset), u".db-wal");
    // SQLite looks for a log under the database's exact name plus "-wal", so such a log cannot be
    // given a numbered name. If the name is taken, the file there is left alone and this log is
    // not written.
    if (PathExists(walPath)) continue;
    CarvedFile file;
    if (!WriteWal(image, walPath, wal, file)) return false;
    result.files.push_back(std::move(file));
  }
  FindSchemaNames(image, plan);
  // The map holds pointers into `plan`, which must stay unchanged until the loop below is done.
  // Its order makes the numbering follow page size: with sizes 1024 and 4096, the smaller becomes
  // pages-1 and the larger pages-2.
  std::map<int64_t, std::vector<const CarvedLeafGroup*>> bySize;
  for (const CarvedLeafGroup& group : plan.leafGroups) bySize[group.pageSize].push_back(&group);
  int number = 0;
  for (const auto& [pageSize, groups] : bySize) {
    CarvedFile file;
    file.path = FreeName(folder_, stem + u".pages-" + ToDecimal(++number), u".db");
    if (!WritePages(image, stem, pageSize, groups, file)) return false;
    result.files.push_back(std::move(file));
  }
  image.Close();
  // Reads the whole image again after the last output, so a change made during the carve shows as
  // a different digest. If it cannot be read, the digest stays empty and the report says
  // "unchanged": false.
  const FileDigests after = DigestFile(path, false);
  result.sha256After = after.read ? after.sha256 : "";
  return true;
}

// carve.json: every output with where its pages came from, and the images' digests.
std::string CarveJson(const CarveResult& result) {
  std::string j = "{\n  \"images\": [";
  const auto text = [](const std::u16string& s) { return JsonQuoted(Utf16ToUtf8(s)); };
  for (size_t i = 0; i < result.images.size(); ++i) {
    const CarvedImage& image = result.images[i];
    j += i ? ",\n" : "\n";
    j += "    {\"path\": " + text(image.path) + ", \"size\": " + std::to_string(image.size);
    if (!image.error.empty()) j += ", \"error\": " + JsonQuoted(image.error);
    j += ", \"sha256Before\": " + JsonQuoted(image.sha256Before) + ", \"sha256After\": " + JsonQuoted(image.sha256After);
    // The test for an empty digest is needed because an image that could not be opened has two
    // empty ones, which would otherwise compare as equal.
    j += std::string(", \"unchanged\": ") +
         (!image.sha256Before.empty() && image.sha256Before == image.sha256After ? "true" : "false");
    j += ", \"outputs\": [";
    for (size_t f = 0; f < image.files.size(); ++f) {
      const CarvedFile& file = image.files[f];
      j += f ? ",\n" : "\n";
      j += "      {\"path\": " + text(file.path);
      j += ", \"kind\": ";
      j += file.kind == CarvedFile::Kind::kDatabase ? "\"database\"" : file.kind == CarvedFile::Kind::kWal ? "\"write-ahead log\"" : "\"pages\"";
      j += ", \"sha256\": " + JsonQuoted(file.sha256) + ", \"pageSize\": " + std::to_string(file.pageSize);
      // A log has no page list or tables, so its object is closed here and the rest is skipped.
      if (file.kind == CarvedFile::Kind::kWal) {
        j += ", \"offset\": " + std::to_string(file.offset) + ", \"frames\": " + std::to_string(file.frames) + "}";
        continue;
      }
      j += ", \"pageCount\": " + std::to_string(file.pageCount);
      if (file.kind == CarvedFile::Kind::kDatabase) {
        j += ", \"headerOffset\": " + std::to_string(file.offset);
        // Sums up how the pages were placed, one count for each placement name. The map sorts the
        // names, so the same placements give the same text.
        std::map<std::string, int64_t> counts;
        for (const auto& placement : file.placements) ++counts[placement];
        j += ", \"assembly\": {";
        bool first = true;
        for (const auto& [how, count] : counts) {
          j += (first ? "" : ", ") + JsonQuoted(how) + ": " + std::to_string(count);
          first = false;
        }
        j += "}, \"treePagesMissing\": " + std::to_string(file.treePagesMissing) + ", \"pages\": [";
        for (size_t p = 0; p < file.pageOffsets.size(); ++p) {
          j += p ? ", " : "";
          // SQLite numbers pages from 1, so index 0 is reported as page 1. A missing page has null
          // as its offset and keeps its entry, so the numbering has no gaps.
          j += "{\"page\": " + std::to_string(p + 1) + ", \"offset\": " +
               (file.pageOffsets[p] >= 0 ? std::to_string(file.pageOffsets[p]) : "null") +
               ", \"how\": " + JsonQuoted(file.placements[p]) + "}";
        }
        j += "]}";
        continue;
      }
      j += ", \"assembly\": \"pages grouped by shape\", \"tables\": [";
      for (size_t t = 0; t < file.tables.size(); ++t) {
        const CarvedTable& table = file.tables[t];
        j += t ? ", " : "";
        j += "{\"name\": " + text(table.name) + ", \"pages\": " + (table.indexKind ? "\"index\"" : "\"table\"") +
             ", \"values\": " + std::to_string(table.shape) +
             ", \"namedBySchema\": " + (table.namedBySchema ? "true" : "false") +
             ", \"rows\": " + std::to_string(table.rows) + ", \"valuesCut\": " + std::to_string(table.valuesCut) +
             ", \"pageOffsets\": [";
        for (size_t p = 0; p < table.pageOffsets.size(); ++p) j += (p ? ", " : "") + std::to_string(table.pageOffsets[p]);
        j += "]}";
      }
      j += "]}";
    }
    j += image.files.empty() ? "]}" : "\n    ]}";
  }
  j += "\n  ]\n}\n";
  return j;
}

}  // namespace

CarveResult RunCarve(const std::vector<std::u16string>& images, const std::u16string& outFolder,
                     const CarveOptions& options, const std::function<void(const std::u16string&)>& written) {
  CarveResult result;
  if (PathExists(outFolder) && !IsFolder(outFolder)) {
    result.error = Utf16ToUtf8(outFolder) + ": exists and is not a folder";
    return result;
  }
  if (!CreateFolders(outFolder)) {
    result.error = Utf16ToUtf8(outFolder) + ": the folder could not be made";
    return result;
  }
  // An empty folder name stays empty, which makes the outputs relative to the current directory;
  // adding a slash would send them to the root.
  const std::u16string folder = outFolder.empty() || outFolder.back() == u'/' ? outFolder : outFolder + u"/";
  Job job(folder, options, written);
  for (const auto& path : images) {
    // The entry is added before the carve and filled in place, so an image that ends the job still
    // appears in the report with its finished files.
    result.images.emplace_back();
    if (!job.Carve(path, result.images.back())) {
      result.error = job.Error();
      result.stopped = job.Stopped();
      break;
    }
  }
  // The record is written even after a failure: it lists the files that are whole.
  const std::u16string report = FreeName(folder, u"carve", u".json");
  const std::u16string temp = report + kPartialSuffix;
  OutputFile file;
  // The chain stops at the first step that fails, so the report gets its final name only after it
  // was written and closed.
  if (file.Create(temp) && file.Write(CarveJson(result)) && file.Close() && RenamePath(temp, report)) {
    result.reportPath = report;
    if (written) written(report);
  } else {
    file.Discard();
    RemoveFile(temp);
    // An error from the carve itself is kept, since it came first and explains more than a report
    // that could not be written.
    if (result.error.empty()) result.error = Utf16ToUtf8(report) + ": " + (file.Error().empty() ? "could not be written" : file.Error());
  }
  return result;
}

}  // namespace lithorex
