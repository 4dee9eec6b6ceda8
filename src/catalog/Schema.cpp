// The schema walk, the filing of schema rows and the staging database.
#include "catalog/Schema.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <sqlite3.h>

#include "catalog/SafeSql.h"
#include "platform/DeepLog.h"
#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Ui.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

constexpr char kTableNamesQuery[] = "SELECT name FROM sqlite_master WHERE type = 'table'";

// Every cell of a schema leaf is decoded as a schema row, whether or not it fits before the
// next cell: a damaged page still names what it can.
class SchemaVisitor final : public BTreeVisitor {
 public:
  SchemaVisitor(LoadedDatabase& database, const WalkHooks& hooks) : database_(database), hooks_(hooks) {}

  bool StopRequested() override { return hooks_.Stop(); }
  void PageRead(int64_t page, uint8_t type, int depth) override {
    if (hooks_.pageRead) hooks_.pageRead(page, type, depth);
  }
  bool Leaf(const ByteView& page, size_t h, int64_t, int cellCount) override {
    const uint8_t type = page.U8Or(h + format::kPageType);
    const size_t pointers =
        h + (type == format::kInteriorIndexPage ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
    RecordDecoder decoder(database_.file);
    RecordOptions options;
    options.schemaRow = true;
    for (int i = 0; i < cellCount; ++i) {
      if (hooks_.Stop()) return false;
      const uint16_t offset = page.U16Or(pointers + format::kCellPointerSize * i);
      if (offset > database_.file.pageSize) continue;
      try {
        const CellFront cell = decoder.ReadCellFront(type, page, offset);
        if (!cell.readable) continue;
        ItemList items;
        decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, options, items);
        FileSchemaRow(database_.catalog, items);
      } catch (const std::exception& e) {
        LOG_FAILURE(e);
      }
    }
    return true;
  }

 private:
  LoadedDatabase& database_;
  const WalkHooks& hooks_;
};

// Counts the values of the first record a table's tree gives.
class FirstRecordVisitor final : public BTreeVisitor {
 public:
  FirstRecordVisitor(DatabaseFile& file, const WalkHooks& hooks) : file_(file), hooks_(hooks) {}

  bool StopRequested() override { return hooks_.Stop(); }
  bool Leaf(const ByteView& page, size_t h, int64_t, int cellCount) override {
    const uint8_t type = page.U8Or(h + format::kPageType);
    const size_t pointers =
        h + (type == format::kInteriorIndexPage ? format::kInteriorHeaderSize : format::kLeafHeaderSize);
    RecordDecoder decoder(file_);
    for (int i = 0; i < cellCount; ++i) {
      const uint16_t offset = page.U16Or(pointers + format::kCellPointerSize * i);
      if (offset > file_.pageSize) continue;
      const CellFront cell = decoder.ReadCellFront(type, page, offset);
      if (!cell.readable) continue;
      ItemList items;
      decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, RecordOptions(), items);
      if (items.empty()) continue;
      if (valueCount == 0) valueCount = items.size();
      firstAlwaysNull = firstAlwaysNull && items.front().IsStoredNull();
    }
    // The first leaf's records are enough.
    return valueCount == 0;
  }

  size_t valueCount = 0;
  // Every record read stores NULL first, as a rowid alias is stored.
  bool firstAlwaysNull = true;

 private:
  DatabaseFile& file_;
  const WalkHooks& hooks_;
};

// A name from the file as an SQL identifier that can only ever name itself.
std::u16string QuotedName(const std::u16string& name) { return u"\"" + ReplaceAll(name, u"\"", u"\"\"") + u"\""; }

// Runs a table statement in the staging database. A table of a name SQLite keeps for itself
// (sqlite_sequence, sqlite_stat1 ...) is made as the library makes its own: with the schema
// writable for this one statement, which may still only make a table.
bool StageTableStatement(sqlite3* db, const std::u16string& name, const std::string& sql, std::string& error,
                         const StatementLimits& limits = {}, StatementRefusal* refusal = nullptr) {
  if (!IsInternalTableName(name)) return RunUntrustedStatement(db, sql, StatementKind::Table, error, limits, refusal);
  // The library may have made it already (sqlite_sequence, for an AUTOINCREMENT table).
  sqlite3_stmt* query = nullptr;
  bool made = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = ?1 COLLATE NOCASE", -1, &query, nullptr) ==
      SQLITE_OK) {
    const std::string narrow = Utf16ToUtf8(name);
    sqlite3_bind_text(query, 1, narrow.c_str(), -1, SQLITE_TRANSIENT);
    made = sqlite3_step(query) == SQLITE_ROW;
  }
  sqlite3_finalize(query);
  if (made) return true;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
  bool ran = RunOwnSql(db, "PRAGMA writable_schema = ON");
  ran = ran && RunUntrustedStatement(db, sql, StatementKind::Table, error, limits, refusal);
  RunOwnSql(db, "PRAGMA writable_schema = OFF");
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return ran;
}

}  // namespace

// The first column of a statement SQLite did not take still reads "name INTEGER PRIMARY KEY"
// (not DESC, which makes no alias): its records store NULL there for the rowid.
bool FirstColumnIsRowidAlias(const std::string& sql) {
  const size_t open = sql.find('(');
  if (open == std::string::npos) return false;
  const size_t end = sql.find_first_of(",)", open + 1);
  std::string words;
  for (size_t k = open + 1; k < std::min(end, sql.size()); ++k) {
    const char c = sql[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  const std::string_view tail = " INTEGER PRIMARY KEY";
  const size_t at = words.find(tail);
  return at != std::string::npos && at > 0 && words.find(' ') == at &&
         (at + tail.size() == words.size() || words.substr(at + tail.size()) == " ASC" ||
          words.substr(at + tail.size()) == " AUTOINCREMENT" || words.substr(at + tail.size()) == " ASC AUTOINCREMENT");
}

void StageStandIn(LoadedDatabase& database, const SchemaRecord& row, const WalkHooks& hooks, SchemaBatch* batch) {
  // Names SQLite keeps for itself cannot be made; the library makes those tables when needed.
  if (ToLowerAscii(row.name).rfind(u"sqlite_", 0) == 0 || database.standInStatements.count(row.name)) return;
  size_t columns = 1;
  bool alias = false;
  try {
    FirstRecordVisitor visitor(database.file, hooks);
    std::vector<uint8_t> buffer(static_cast<size_t>(database.file.pageSize));
    WalkBounds bounds;
    if (row.RootPage() > 0) BTreeWalker(database.file, visitor).page_usage_btree(buffer, row.RootPage(), bounds);
    columns = std::max<size_t>(visitor.valueCount, 1);
    alias = visitor.valueCount > 0 && visitor.firstAlwaysNull && FirstColumnIsRowidAlias(row.sql);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  std::u16string list;
  for (size_t k = 1; k <= columns; ++k) list += (k > 1 ? u", " : u"") + QuotedName(u"c" + ToDecimal(static_cast<int64_t>(k)));
  // The alias's values are the rows' rowids, which its stored NULLs stand for.
  if (alias) list.insert(QuotedName(u"c1").size(), u" INTEGER PRIMARY KEY");
  const std::u16string statement = u"CREATE TABLE " + QuotedName(row.name) + u"(" + list + u")";
  std::string error;
  std::string utf8 = Utf16ToUtf8(statement);
  if (batch ? !batch->Run(utf8, error) : !RunUntrustedStatement(database.staging, utf8, StatementKind::Table, error)) {
    LOG_NOTE(u"Table " + row.name + u" has no usable statement and no stand-in could be made (" +
                     Utf8ToUtf16(error) + u")");
    return;
  }
  database.standInStatements[row.name] = std::move(utf8);
  LOG_NOTE(u"Table " + row.name + u" was not made from its own statement; it is read with the columns c1..c" +
                   ToDecimal(static_cast<int64_t>(columns)) + u" of its first record");
}

void ReadSchema(LoadedDatabase& database, const WalkHooks& hooks) {
  SchemaVisitor visitor(database, hooks);
  std::vector<uint8_t> buffer(static_cast<size_t>(database.file.pageSize));
  WalkBounds bounds;
  BTreeWalker(database.file, visitor).page_usage_btree(buffer, 1, bounds);
}

void FileSchemaRow(Catalog& catalog, ItemList& items) {
  // The statement is what SQLite runs to make the object, so its first words decide the kind.
  // A record cut before its sql field still names its statement as its last text. Statements
  // can be long: they are looked at where they are, then moved into the row. A schema row's
  // texts come as stored (RecordOptions::schemaRow): a name is every byte its field holds, while
  // the statement loses the white space around it, which SQLite never writes there. Its other
  // values are taken as their text.
  ITEM* statement = nullptr;
  if (items.size() > 4) {
    if (items[4].valueClass == ValueClass::Text) statement = &items[4];
  } else {
    for (auto item = items.rbegin(); item != items.rend() && !statement; ++item)
      if (item->valueClass == ValueClass::Text) statement = &*item;
  }
  if (items.size() > 4 && statement) TrimInPlace(statement->bytes);  // a name is never trimmed
  const std::string_view sql = statement ? std::string_view(statement->bytes) : "";
  SchemaKind kind = KindOfStatement(sql);
  // Without a statement of a known kind the type field decides; an index, view or trigger with
  // no statement at all (the automatic indexes) has nothing to show, while a table still has
  // its rows.
  if (kind == SchemaKind::None && !items.empty()) {
    kind = KindOfType(Utf8ToUtf16(ValueText(items[0])));
    if (kind != SchemaKind::Table && sql.empty()) kind = SchemaKind::None;
  }
  SchemaRecord row;
  std::u16string* const fields[] = {&row.type, &row.name, &row.tableName, &row.rootPage};
  for (size_t k = 0; k < items.size() && k < std::size(fields); ++k)
    *fields[k] = Utf8ToUtf16(ValueText(items[k]));
  if (items.size() > 4) row.sql = items[4].valueClass == ValueClass::Text ? std::move(items[4].bytes) : ValueText(items[4]);
  // A table is the statement's: a name field that says otherwise (a changed byte) is kept beside
  // it, and the table is read from the root page its row holds either way.
  if (kind == SchemaKind::Table) {
    std::u16string made = NameOfStatement(row.sql);
    if (!made.empty() && !Trim(made).empty() && made != row.name) {
      row.nameField = std::move(row.name);
      row.name = std::move(made);
    }
  }
  switch (kind) {
    case SchemaKind::Table: catalog.tables.push_back(std::move(row)); break;
    case SchemaKind::VirtualTable: catalog.virtualTables.push_back(std::move(row)); break;
    case SchemaKind::Index: catalog.indexes.push_back(std::move(row)); break;
    case SchemaKind::View: catalog.views.push_back(std::move(row)); break;
    case SchemaKind::Trigger: catalog.triggers.push_back(std::move(row)); break;
    case SchemaKind::None: break;
  }
}

std::u16string StatisticsTableName(const Catalog& catalog) {
  for (const auto& row : catalog.tables)
    if (Contains(row.tableName, u"sqlite_stat")) return row.tableName;
  return {};
}

namespace {

// A name as SQLite compares names: ASCII letters without case.
std::string NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string QuotedSqlName(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// SQLite counts every allocation under one lock of the process unless told otherwise before
// it starts. Nothing here reads those counts, and threads judging statements would wait on the
// lock longer than they work: statements are judged on several threads only when it took.
const bool kAllocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// The empty trees every staged table shares; taken out of the schema table once made.
constexpr char kEmptyTreeStem[] = "lithorex empty tree ";

}  // namespace

// A scratch database and the judgements made in it; a judgement is whole once the database
// has been emptied after it (it then knows whether its table has rowids).
class SchemaBatch::Scratch {
 public:
  Scratch() : db_(OpenOwnDatabase(u":memory:", true)) {}
  ~Scratch() {
    if (db_) sqlite3_close_v2(db_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Judges `sql`; its judgement is judgements[the index returned].
  size_t Judge(const std::string& sql, const StatementLimits& limits);
  // Starts a new scratch database; the tables made in the old one learn whether they have rowids.
  void Empty();

  std::vector<Judgement> judgements;

 private:
  sqlite3* db_ = nullptr;
  // Tables in the scratch database, the last of its schema rows read, and its first judgement.
  size_t tables_ = 0;
  int64_t lastRowid_ = 0;
  size_t from_ = 0;
};

size_t SchemaBatch::Scratch::Judge(const std::string& sql, const StatementLimits& limits) {
  Judgement judged;
  judged.sql = sql;
  for (;;) {
    judged.made.clear();
    judged.sequence = false;
    if (!db_) {
      judged.ok = false;
      judged.error = "no database";
      judged.refusal = StatementRefusal::Invalid;
      break;
    }
    judged.ok = RunUntrustedStatement(db_, sql, StatementKind::Table, judged.error, limits, &judged.refusal);
    if (!judged.ok) break;
    // What it made, as SQLite wrote it after the rows of the statements before. The first
    // AUTOINCREMENT table makes sqlite_sequence too.
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT type, name, tbl_name, sql, rowid FROM sqlite_master WHERE rowid > ?1 ORDER BY rowid",
                           -1, &query, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(query, 1, lastRowid_);
      while (sqlite3_step(query) == SQLITE_ROW) {
        lastRowid_ = sqlite3_column_int64(query, 4);
        Object object{ColumnText(query, 0), ColumnText(query, 1), ColumnText(query, 2), ColumnText(query, 3),
                      sqlite3_column_type(query, 3) != SQLITE_NULL};
        if (object.name == "sqlite_sequence") judged.sequence = true;
        else judged.made.push_back(std::move(object));
      }
    }
    sqlite3_finalize(query);
    if (!judged.made.empty() && judged.made.front().type == "table") {
      ++tables_;
      break;
    }
    // A statement that made nothing here may be one whose name the scratch database already
    // holds (IF NOT EXISTS): run alone, as every statement is judged, it makes its table. One
    // that makes nothing alone made a TEMP table, which is none of the staging database's.
    const bool alone = tables_ == 0;
    Empty();
    if (alone) {
      judged.made.clear();
      judged.sequence = false;
      break;
    }
  }
  judgements.push_back(std::move(judged));
  const size_t index = judgements.size() - 1;
  // A statement costs the same whatever came before only while the scratch database holds few
  // tables: every CREATE TABLE reads its whole schema table again.
  if (tables_ >= kScratchTables) Empty();
  return index;
}

void SchemaBatch::Scratch::Empty() {
  // Whether each table made since the scratch database was last emptied has rowids: asked once
  // for all of them, as the library walks every table it knows to answer.
  std::unordered_map<std::string, bool> withoutRowid;
  sqlite3_stmt* query = nullptr;
  if (db_ && sqlite3_prepare_v2(db_, "SELECT name, wr FROM pragma_table_list WHERE schema = 'main'", -1, &query,
                                nullptr) == SQLITE_OK)
    while (sqlite3_step(query) == SQLITE_ROW) withoutRowid[ColumnText(query, 0)] = sqlite3_column_int(query, 1) != 0;
  sqlite3_finalize(query);
  for (size_t k = from_; k < judgements.size(); ++k)
    for (Object& object : judgements[k].made)
      if (object.type == "table") object.withoutRowid = withoutRowid[object.name];
  from_ = judgements.size();
  tables_ = 0;
  lastRowid_ = 0;
  if (db_) sqlite3_close_v2(db_);
  db_ = OpenOwnDatabase(u":memory:", true);
}

SchemaBatch::SchemaBatch() : own_(std::make_unique<Scratch>()) {}

SchemaBatch::~SchemaBatch() = default;

void SchemaBatch::JudgeAhead(const std::vector<std::string>& statements, const std::function<bool()>& stop,
                             unsigned threads) {
  // Each thread gets at least a scratch database's worth of statements.
  threads = static_cast<unsigned>(std::min<size_t>(threads, statements.size() / kScratchTables));
  if (threads < 2 || !kAllocationsUncounted) return;
  ahead_.clear();
  aheadScratch_ = aheadNext_ = 0;
  for (unsigned t = 0; t < threads; ++t) ahead_.push_back(std::make_unique<Scratch>());
  std::atomic<bool> stopped{false};
  const StatementLimits limits{[&stopped] { return stopped.load(std::memory_order_relaxed); }};
  std::mutex mutex;
  std::condition_variable finishedOne;
  unsigned finished = 0;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    const size_t begin = statements.size() * t / threads, end = statements.size() * (t + 1) / threads;
    workers.emplace_back([&, t, begin, end] {
      Scratch& scratch = *ahead_[t];
      // A thread that cannot go on leaves its remaining statements to Run.
      try {
        for (size_t k = begin; k < end; ++k)
          if (!statements[k].empty()) scratch.Judge(statements[k], limits);
        scratch.Empty();
      } catch (const std::exception&) {
      }
      const std::lock_guard lock(mutex);
      ++finished;
      finishedOne.notify_one();
    });
  }
  std::unique_lock lock(mutex);
  while (!finishedOne.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished == threads; })) {
    lock.unlock();
    if (stop && stop()) stopped = true;
    lock.lock();
  }
  lock.unlock();
  for (std::thread& worker : workers) worker.join();
}

bool SchemaBatch::Run(const std::string& sql, std::string& error, const StatementLimits& limits,
                      StatementRefusal* refusal) {
  // The next judgement made ahead, when it is of this statement (a stand-in never is).
  while (aheadScratch_ < ahead_.size() && aheadNext_ >= ahead_[aheadScratch_]->judgements.size()) {
    ++aheadScratch_;
    aheadNext_ = 0;
  }
  const Scratch* scratch = own_.get();
  size_t index = 0;
  if (aheadScratch_ < ahead_.size() && ahead_[aheadScratch_]->judgements[aheadNext_].sql == sql) {
    scratch = ahead_[aheadScratch_].get();
    index = aheadNext_++;
  } else {
    index = own_->Judge(sql, limits);
  }
  const Judgement& judged = scratch->judgements[index];
  error = judged.error;
  if (refusal) *refusal = judged.refusal;
  if (!judged.ok || judged.made.empty()) return judged.ok;
  const std::string& table = judged.made.front().name;
  if (names_.count(NameKey(table))) {
    error = "table " + table + " already exists";
    if (refusal) *refusal = StatementRefusal::Invalid;
    return false;
  }
  for (const Object& object : judged.made) names_.insert(NameKey(object.name));
  accepted_.push_back({scratch, index, judged.sequence && names_.insert("sqlite_sequence").second});
  return true;
}

bool SchemaBatch::Write(sqlite3* staging) {
  own_->Empty();
  static const Object kSequence{"table", "sqlite_sequence", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"};
  std::vector<const Object*> objects;
  for (const Accepted& accepted : accepted_) {
    for (const Object& object : accepted.scratch->judgements[accepted.judgement].made) objects.push_back(&object);
    if (accepted.sequence) objects.push_back(&kSequence);
  }
  if (objects.empty()) return true;
  // The index trees one table needs: its own when it has no rowid, and one per index, each a
  // different page (SQLite checks that a table's indexes do not share one).
  size_t keyTrees = 0;
  for (size_t k = 0, own = 0; k < objects.size(); ++k) {
    own = objects[k]->type == "table" ? (objects[k]->withoutRowid ? 1 : 0) : own + 1;
    keyTrees = std::max(keyTrees, own);
  }
  const std::string rowidTree = std::string(kEmptyTreeStem) + "rowid";
  bool ok = RunOwnSql(staging, "CREATE TABLE " + QuotedSqlName(rowidTree) + "(x)");
  for (size_t k = 0; ok && k < keyTrees; ++k)
    ok = RunOwnSql(staging, "CREATE TABLE " + QuotedSqlName(kEmptyTreeStem + std::to_string(k)) +
                                "(x PRIMARY KEY) WITHOUT ROWID");
  if (!ok) return false;
  int64_t rowidRoot = 0;
  std::vector<int64_t> keyRoots(keyTrees, 0);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(staging, "SELECT name, rootpage FROM sqlite_master", -1, &statement, nullptr) == SQLITE_OK)
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const std::string name = ColumnText(statement, 0);
      const int64_t root = sqlite3_column_int64(statement, 1);
      if (name == rowidTree) rowidRoot = root;
      for (size_t k = 0; k < keyTrees; ++k)
        if (name == kEmptyTreeStem + std::to_string(k)) keyRoots[k] = root;
    }
  sqlite3_finalize(statement);
  if (rowidRoot <= 0 || std::count(keyRoots.begin(), keyRoots.end(), 0) > 0) return false;

  // The schema table is written as SQLite writes it, which only a connection that is not
  // defensive may do; the statements were all checked and run already.
  sqlite3_db_config(staging, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
  ok = RunOwnSql(staging, "PRAGMA writable_schema = ON") &&
       RunOwnSql(staging, "DELETE FROM sqlite_master WHERE name LIKE '" + std::string(kEmptyTreeStem) + "%'");
  if (ok && sqlite3_prepare_v2(staging, "INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                               -1, &statement, nullptr) == SQLITE_OK) {
    size_t own = 0;
    for (const Object* row : objects) {
      const Object& object = *row;
      int64_t root = 0;
      if (object.type == "table") {
        own = 0;
        root = object.withoutRowid ? keyRoots[own++] : rowidRoot;
      } else {
        root = keyRoots[own++];
      }
      sqlite3_bind_text(statement, 1, object.type.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(statement, 2, object.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(statement, 3, object.tableName.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(statement, 4, root);
      if (object.hasSql) sqlite3_bind_text(statement, 5, object.sql.c_str(), -1, SQLITE_STATIC);
      else sqlite3_bind_null(statement, 5);
      ok = sqlite3_step(statement) == SQLITE_DONE && ok;
      sqlite3_reset(statement);
    }
  } else {
    ok = false;
  }
  sqlite3_finalize(statement);
  ok = RunOwnSql(staging, "PRAGMA writable_schema = OFF") && ok;
  HardenConnection(staging);
  return ok;
}

namespace {

// BuildStagingDatabase, through a SchemaBatch or (`batched` false) one statement at a time.
bool BuildStaging(LoadedDatabase& database, const std::u16string& path, const WalkHooks& hooks, bool batched) {
  database.CloseStaging();
  database.stagingPath = path;
  database.tableNames.clear();
  database.standInStatements.clear();
  if (PathExists(path)) RemoveFile(path);
  sqlite3* db = OpenOwnDatabase(path);
  if (!db) return false;
  database.staging = db;

  // One transaction for the whole file: a commit per statement costs a disk sync each.
  const bool transaction = RunOwnSql(db, "BEGIN");
  const StatementLimits limits{[&hooks] { return hooks.Stop(); }};
  // The statements as the staging database is given them; those of names SQLite keeps for
  // itself are made once the others are there, as the library makes its own.
  std::vector<std::string> statements;
  statements.reserve(database.catalog.tables.size());
  for (const auto& row : database.catalog.tables)
    statements.push_back(IsInternalTableName(row.name) ? std::string() : StagingStatement(row.sql));
  std::optional<SchemaBatch> batch;
  if (batched) {
    batch.emplace();
    batch->JudgeAhead(statements, [&hooks] { return hooks.Stop(); }, std::min(4u, std::thread::hardware_concurrency()));
  }
  const auto run = [&](const std::string& sql, std::string& error, StatementRefusal* refusal) {
    return batch ? batch->Run(sql, error, limits, refusal)
                 : RunUntrustedStatement(db, sql, StatementKind::Table, error, limits, refusal);
  };
  StringList computing;
  std::vector<const SchemaRecord*> internal;
  // Every table's name as SQLite compares names: a second table of a name (a schema edited by
  // hand; SQLite never makes one) is made under a free one.
  std::unordered_set<std::string> taken;
  for (const auto& row : database.catalog.tables) taken.insert(NameKey(Utf16ToUtf8(row.name)));
  std::unordered_set<std::string> made;
  for (size_t k = 0; k < database.catalog.tables.size(); ++k) {
    SchemaRecord& row = database.catalog.tables[k];
    hooks.Stop();  // keeps the window responsive; a stop does not cut the build short
    const std::string& sql = statements[k];
    std::string error;
    StatementRefusal refusal = StatementRefusal::None;
    if (IsInternalTableName(row.name)) {
      internal.push_back(&row);
      continue;
    }
    const bool first = made.insert(NameKey(Utf16ToUtf8(row.name))).second;
    if (run(sql, error, &refusal)) continue;
    if (!first && refusal != StatementRefusal::Stopped) {
      const std::u16string own = row.name;
      for (int64_t n = 1; !taken.insert(NameKey(Utf16ToUtf8(row.name))).second; ++n) row.name = own + u"_(" + ToDecimal(n) + u")";
      made.insert(NameKey(Utf16ToUtf8(row.name)));
      ShowNotice(own + u": another table has this name but for the case of its letters; this one is read as " + row.name +
                 u", with the columns c1, c2, ... of its first record.");
      StageStandIn(database, row, hooks, batch ? &*batch : nullptr);
      continue;
    }
    std::fprintf(stderr, "SQL error: %s\n", error.c_str());
    LOG_NOTE(u"Skipped schema statement (" + Utf8ToUtf16(error) + u"): " + Utf8ToUtf16(sql));
    // A query that names a missing table is rejected before it is seen as a query.
    if (refusal == StatementRefusal::ReadsOrComputes || IsTableFromQuery(row.sql)) computing.push_back(row.name);
    if (refusal != StatementRefusal::Stopped) StageStandIn(database, row, hooks, batch ? &*batch : nullptr);
  }
  // A dropped table's statement was carved from freed bytes: it is run like any other, and a
  // table whose statement SQLite refuses (cut short, or its name taken) is not offered.
  database.droppedTableNames.clear();
  for (const auto& row : database.catalog.droppedTables) {
    std::string error;
    if (run(StagingStatement(row.sql), error, nullptr)) database.droppedTableNames.push_back(row.name);
  }
  const bool written = !batch || batch->Write(db);
  if (transaction && !sqlite3_get_autocommit(db)) RunOwnSql(db, written ? "COMMIT" : "ROLLBACK");
  if (batch) {
    // SQLite reads the schema table written so when the database is opened again; one it does
    // not take ends the batch (the caller replays one statement at a time).
    sqlite3_close_v2(db);
    db = written ? OpenOwnDatabase(path) : nullptr;
    database.staging = db;
    // Only this connection ever opens the file: holding its lock spares a lock, an unlock and a
    // look at the file for every statement (one a table for a file of many tables).
    if (db) RunOwnSql(db, "PRAGMA locking_mode = EXCLUSIVE");
    StringList names;
    if (!db || !ReadNames(db, kTableNamesQuery, names)) return false;
  }
  for (const SchemaRecord* row : internal) {
    const std::string sql = StagingStatement(row->sql);
    std::string error;
    if (StageTableStatement(db, row->name, sql, error, limits)) continue;
    std::fprintf(stderr, "SQL error: %s\n", error.c_str());
    LOG_NOTE(u"Skipped schema statement (" + Utf8ToUtf16(error) + u"): " + Utf8ToUtf16(sql));
  }
  if (!computing.empty()) {
    std::u16string names;
    for (const auto& name : computing) names += (names.empty() ? u"" : u", ") + name;
    ShowNotice(u"These tables are defined by a query instead of their columns, which a database never holds: " +
               names + u". The query was not run; each table is shown with the columns c1, c2, ... of its first record.");
  }
  ReadNames(db, kTableNamesQuery, database.tableNames);
  std::erase_if(database.tableNames, [&](const std::u16string& name) {
    return std::find(database.droppedTableNames.begin(), database.droppedTableNames.end(), name) !=
           database.droppedTableNames.end();
  });
  // Virtual tables are not replayed (their modules may be missing, and their shadow tables are
  // replayed as the tables they are); they are listed after the staging database's tables.
  for (const auto& row : database.catalog.virtualTables) database.tableNames.push_back(row.name);
  return true;
}

}  // namespace

bool BuildStagingDatabase(LoadedDatabase& database, const std::u16string& path, const WalkHooks& hooks) {
  if (BuildStaging(database, path, hooks, true)) return true;
  LOG_NOTE(u"The staging database's schema could not be written at once; its statements are run one by one");
  return BuildStaging(database, path, hooks, false);
}

bool ReadNames(sqlite3* db, const std::string& query, StringList& names) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  try {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      names.push_back(text ? Utf8ToUtf16(text) : std::u16string());
    }
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
  }
  sqlite3_finalize(statement);
  return true;
}

}  // namespace lithorex
