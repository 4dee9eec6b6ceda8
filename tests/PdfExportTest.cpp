// PDF exports through the export job: the row texts and files Folioport receives (watched by
// replacing the parser's library calls), the files as poppler reads them back, rollover at the
// page limit, a missing or failing library, and the pause before every 50th row.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "Fixtures.h"
#include "Foliobind.h"
#include "Folioport.h"
#include "Folioscribe.h"
#include "PdfCheck.h"
#include "export/ExportJob.h"
#include "export/PdfWriter.h"
#include "platform/DynamicLibrary.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

namespace fs = std::filesystem;
using test::InOrder;
using test::PdfPages;
using test::PdfText;
using test::TempDir;
using test::Utf8;
using test::W;

constexpr char kColumnSeparator[] = "ColoumSepraterForPDF";

// What the client did, in order: Folioport calls, slices of the pause, progress calls.
struct Event {
  enum Kind { kWrite, kSleep, kProgress } kind;
  std::string path{}, row{};
  int rowIndex = 0, isNewFile = 0, result = 0, milliseconds = 0;
};

// The parser's library calls, recorded and passed on to the real Folioport beside the program.
struct Recorder {
  static inline std::vector<Event> events;
  static inline std::map<std::string, int> pagesReported;  // the last answer per path
  // Unloads that came after the documents were finished.
  static inline int loads = 0, unloads = 0, finishedUnloads = 0;
  static inline bool stopAfterSleep = false, slept = false, finished = false;
  static inline FolioportWriteRowInFileFn realWrite = nullptr;
  static inline FolioportGetNumberOfPagesFn realPages = nullptr;
  static inline FolioportFinishAllDocumentsFn realFinish = nullptr;

  static void Reset() {
    events.clear();
    pagesReported.clear();
    loads = unloads = finishedUnloads = 0;
    stopAfterSleep = slept = finished = false;
  }
  static void* Load(const std::string& name) {
    void* module = ::dlopen((LITHOREX_PROGRAM_DIR "/" + SharedLibraryFileName(name)).c_str(), RTLD_NOW | RTLD_LOCAL);
    loads += module != nullptr;
    return module;
  }
  static void Unload(void* module) {
    ++unloads;
    finishedUnloads += finished;
    finished = false;
    ::dlclose(module);
  }
  static int32_t Finish() { return finished = true, realFinish(); }
  static int32_t Write(const char16_t* path, const char16_t* row, int32_t rowIndex, int32_t isNewFile) {
    const int32_t result = realWrite(path, row, rowIndex, isNewFile);
    events.push_back({Event::kWrite, Utf8(path), Utf8(row), rowIndex, isNewFile, result});
    return result;
  }
  static int32_t Pages(const char16_t* path) { return pagesReported[Utf8(path)] = realPages(path); }
  static void* Symbol(void* module, const char* name) {
    void* real = ::dlsym(module, name);
    if (std::string(name) == "WriteRowInFile" && real) {
      realWrite = reinterpret_cast<FolioportWriteRowInFileFn>(real);
      return reinterpret_cast<void*>(&Write);
    }
    if (std::string(name) == "GetNumberOfPages" && real) {
      realPages = reinterpret_cast<FolioportGetNumberOfPagesFn>(real);
      return reinterpret_cast<void*>(&Pages);
    }
    if (std::string(name) == "FinishAllDocuments" && real) {
      realFinish = reinterpret_cast<FolioportFinishAllDocumentsFn>(real);
      return reinterpret_cast<void*>(&Finish);
    }
    return real;
  }
  static void Sleep(int32_t milliseconds) {
    events.push_back({.kind = Event::kSleep, .milliseconds = milliseconds});
    slept = true;
  }
  static bool Progress(int32_t, void*) {
    events.push_back({.kind = Event::kProgress});
    return stopAfterSleep && slept;
  }
  static std::vector<Event> Writes(const std::string& under) {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.kind == Event::kWrite && e.path.rfind(under, 0) == 0) out.push_back(e);
    return out;
  }
};

constexpr int kRows = 700;

// Table T with names and values in several scripts, commas, double quotes and the word
// "Comma" in double quotes; every third row deleted. Two views, an index and a trigger.
const char kSchemaAndRows[] =
    "CREATE TABLE T(id INTEGER PRIMARY KEY, name TEXT, city TEXT, \"Ποσό\" TEXT, note TEXT);"
    "CREATE VIEW v AS SELECT name FROM T WHERE id > 3;"
    "CREATE VIEW w AS SELECT city FROM T;"
    "CREATE INDEX ix ON T(city);"
    "CREATE TRIGGER tr AFTER UPDATE ON T BEGIN SELECT 1; END;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700) "
    "INSERT INTO T SELECT i,"
    " CASE i % 4 WHEN 0 THEN 'Ελληνικά γράμματα ' || i WHEN 1 THEN 'Дмитрий Соколов ' || i"
    "  WHEN 2 THEN 'مرحبا بالعالم' ELSE '王小明 ' || i END,"
    " CASE i % 3 WHEN 0 THEN 'Αθήνα' WHEN 1 THEN 'Москва' ELSE '北京市朝阳区' END,"
    " (i % 97) || ',5',"
    " 'say \"Comma\", row ' || i FROM n;"
    "DELETE FROM T WHERE id % 3 = 0;";

const std::vector<std::string> kColumns = {"id", "name", "city", "Ποσό", "note"};

// A row of the grid as the page shows it: its values, one after the other. (Its number, in a
// narrow column of its own, may be read with the captions above it at the top of a page.)
std::string GridRow(const std::vector<std::string>& values) {
  std::string row;
  for (const auto& value : values) row += value + " ";
  return row;
}

// The values of a table row text as Folioport receives it.
std::vector<std::string> ValuesOf(const std::string& row) {
  std::vector<std::string> values;
  for (size_t start = 0, end; (end = row.find(kColumnSeparator, start)) != std::string::npos;
       start = end + sizeof kColumnSeparator - 1) {
    const size_t value = row.find(',', start) + 1;
    values.push_back(row.substr(value, end - value));
  }
  return values;
}

class PdfExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new TempDir;
    test::BuildDatabase(Source(), 4096, kSchemaAndRows);
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static std::string Source() { return source_->File("source.db"); }

  void SetUp() override {
    Recorder::Reset();
    parser_.pdfCalls = {"Folioport", &Recorder::Load, &Recorder::Symbol, &Recorder::Unload, &Recorder::Sleep};
    parser_.progressCallback = &Recorder::Progress;
    ASSERT_TRUE(parser_.LoadDatabase(W(Source())));
  }

  ExportJobResult Run(const ExportObserver& observer = {}, int32_t pagesPerPdf = 10) {
    parser_.SetExportOptions({.type = kExportPDF,
                              .activeRecords = true,
                              .deletedRecords = true,
                              .mediaFiles = true,
                              .pagesPerPdf = pagesPerPdf,
                              .pdfPauseMilliseconds = pause_});
    const ExportSelection all{W(Source()), {u"T"}, {u"v", u"w"}, {u"tr"}, {u"ix"}};
    const ExportJobResult result = RunExportJob(parser_, W(out_.path()), {all}, {}, observer);
    job_ = result.databases.empty() ? std::string() : Utf8(result.databases[0].folder);
    return result;
  }

  static inline TempDir* source_ = nullptr;
  QuillonSQLiteParser parser_;
  int32_t pause_ = 0;
  TempDir out_;
  std::string job_;
};

// The file names a kind's rows went to, in the order they were first written.
std::vector<std::string> FilesInOrder(const std::vector<Event>& writes) {
  std::vector<std::string> files;
  for (const auto& w : writes)
    if (files.empty() || files.back() != w.path) files.push_back(w.path);
  return files;
}

TEST_F(PdfExportTest, RowsRollOverAtThePageLimitAndEveryValueReachesThePageInOrder) {
  const int64_t unknownGlyphsBefore = Folioscribe::UnknownGlyphCount();
  // The grid holds some fifty rows a page: files of two pages make the rows go on in several.
  constexpr int kPages = 2;
  const auto result = Run({}, kPages);
  ASSERT_FALSE(job_.empty());
  EXPECT_EQ(Folioscribe::UnknownGlyphCount(), unknownGlyphsBefore);
  for (const auto& e : Recorder::events) EXPECT_NE(e.kind, Event::kSleep);

  const auto live = test::Query(Source(), "SELECT id, name, city, \"Ποσό\", note FROM T ORDER BY id");
  struct Kind {
    std::string folder;
    size_t expectedRows;
    int64_t exported;
  } kinds[] = {{job_ + "/T", live.size(), result.databases[0].tables[0].liveRows},
               {job_ + "/Deleted/T", kRows / 3 * 9 / 10, result.databases[0].tables[0].deletedRows}};
  for (const auto& kind : kinds) {
    const auto writes = Recorder::Writes(kind.folder);
    ASSERT_GE(writes.size(), kind.expectedRows) << kind.folder;
    EXPECT_EQ(kind.exported, static_cast<int64_t>(writes.size()));

    // T.pdf, T_(1).pdf, T_(2).pdf …: each full file has exactly the page limit, as Folioport
    // reported it before the rollover, and the first row of each numbered file says so.
    const auto files = FilesInOrder(writes);
    ASSERT_GE(files.size(), 3u) << kind.folder;
    for (size_t n = 0; n < files.size(); ++n) {
      EXPECT_EQ(files[n], kind.folder + (n == 0 ? "" : "_(" + std::to_string(n) + ")") + ".pdf");
      if (n + 1 < files.size()) {
        EXPECT_EQ(PdfPages(files[n]), kPages) << files[n];
        EXPECT_EQ(Recorder::pagesReported[files[n]], kPages) << files[n];
      }
    }
    std::string text;
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].rowIndex, static_cast<int>(i + 1));
      EXPECT_EQ(writes[i].result, 1);
      const bool firstOfNumberedFile = i > 0 && writes[i].path != writes[i - 1].path;
      EXPECT_EQ(writes[i].isNewFile, firstOfNumberedFile ? 1 : 0) << i;
    }
    for (const auto& file : files) text += PdfText(file);

    std::vector<std::string> blocks;
    size_t whole = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      auto values = ValuesOf(writes[i].row);
      // A deleted row's block ends with where it was found.
      if (kind.folder != job_ + "/T") {
        ASSERT_FALSE(values.empty());
        EXPECT_NE(values.back().find(", page "), std::string::npos) << values.back();
        values.pop_back();
      }
      if (kind.folder == job_ + "/T") {
        // Live rows leave the file exactly, in rowid order; the token "Comma" stays a word.
        ASSERT_LT(i, live.size());
        EXPECT_EQ(values, live[i]) << i;
      }
      // Carved rows whose first bytes were overwritten come out shifted, with broken
      // characters; only their numbers are looked for.
      const bool intact = values.size() == kColumns.size() && values[4].rfind("say \"Comma\", row ", 0) == 0;
      whole += intact;
      blocks.push_back(intact ? GridRow(values) : std::to_string(i + 1));
    }
    if (kind.folder == job_ + "/T") {
      EXPECT_EQ(whole, writes.size());
    }
    EXPECT_GT(whole, 0u);
    EXPECT_TRUE(InOrder(text, blocks)) << kind.folder;
  }
  // The last file's page count, asked of Folioport after the job, is the one pdfinfo reads.
  void* library = ::dlopen(LITHOREX_PROGRAM_DIR "/libFolioport.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  const auto pages = reinterpret_cast<FolioportGetNumberOfPagesFn>(::dlsym(library, "GetNumberOfPages"));
  for (const auto& kind : kinds) {
    const std::string last = FilesInOrder(Recorder::Writes(kind.folder)).back();
    EXPECT_EQ(PdfPages(last), pages(W(last).c_str())) << last;
  }
  ::dlclose(library);
}

// A table's grid gives each column room by its values: ids and ages stay narrow, a blob's media
// file path and a note get the width, and 3,000 rows of six columns take no more than 150
// pages. The media file is named from the PDF's folder, and opens from there.
TEST_F(PdfExportTest, GridColumnsAreSizedByTheirValuesAndNameMediaFilesFromThePdfsFolder) {
  TempDir dir;
  const std::string path = dir.File("people.db");
  test::BuildDatabase(path, 4096,
                      "CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, age INTEGER, email TEXT, photo BLOB,"
                      " note TEXT);"
                      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000)"
                      " INSERT INTO people SELECT x, 'Person ' || x, 20 + x % 50, 'person' || x || '@example.com',"
                      " CASE WHEN x % 3 = 0 THEN NULL ELSE x'89504e470d0a1a0a' || randomblob(40) END,"
                      " 'met at the meeting number ' || x FROM n;");
  QuillonSQLiteParser parser;
  parser.pdfCalls = {"Folioport", &Recorder::Load, &Recorder::Symbol, &Recorder::Unload, &Recorder::Sleep};
  ASSERT_TRUE(parser.LoadDatabase(W(path)));
  parser.SetExportOptions({.type = kExportPDF, .activeRecords = true, .mediaFiles = true, .pagesPerPdf = 1000,
                           .pdfPauseMilliseconds = 0});
  const ExportJobResult result = RunExportJob(parser, W(out_.path()), {{W(path), {u"people"}, {}, {}, {}}});
  ASSERT_EQ(result.databases.size(), 1u);
  const std::string job = Utf8(result.databases[0].folder);
  const std::string pdf = job + "/people.pdf";
  const int pages = PdfPages(pdf);
  EXPECT_GT(pages, 0);
  EXPECT_LE(pages, 150) << pdf;
  // The text without its white space, where a wrapped cell's lines join again.
  const std::string first = test::Compact(test::PdfText(pdf, 1));
  const std::string folder = "MediaFiles/people/";
  const size_t at = first.find(folder + "Image_{");
  ASSERT_NE(at, std::string::npos) << first;
  EXPECT_EQ(first.find(test::Compact(job)), std::string::npos) << "an absolute path: " << first;
  const size_t end = first.find(".png", at);
  ASSERT_NE(end, std::string::npos) << first;
  // pdftotext drops a hyphen that ends a line, as a word's break: names are compared without.
  const auto withoutHyphens = [](std::string name) {
    std::erase(name, '-');
    return name;
  };
  const std::string named = withoutHyphens(first.substr(at + folder.size(), end + 4 - at - folder.size()));
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(job + "/Media Files/people"))
    files.insert(withoutHyphens(entry.path().filename().string()));
  EXPECT_EQ(files.size(), 2000u);
  EXPECT_TRUE(files.count(named)) << named;
}

TEST_F(PdfExportTest, ObjectStatementsAreOneRowFilesAndFolioportIsUnloadedAfterEach) {
  Run();
  const struct {
    std::string name, label, statement;
  } objects[] = {{"v", "View", "CREATE VIEW v AS SELECT name FROM T WHERE id > 3"},
                 {"w", "View", "CREATE VIEW w AS SELECT city FROM T"},
                 {"tr", "Trigger", "CREATE TRIGGER tr AFTER UPDATE ON T BEGIN SELECT 1; END"},
                 {"ix", "Index", "CREATE INDEX ix ON T(city)"}};
  for (const auto& o : objects) {
    const std::string path = job_ + "/" + o.name + ".pdf";
    const auto writes = Recorder::Writes(path);
    ASSERT_EQ(writes.size(), 1u) << o.name;
    EXPECT_EQ(writes[0].row, o.label + " NameSpecialSeprater" + o.name + "RowSeprater" + o.label +
                                 " SchemaNameSpecialSeprater" + o.statement);
    EXPECT_EQ(writes[0].rowIndex, 0);
    EXPECT_EQ(writes[0].isNewFile, 0);
    EXPECT_EQ(PdfPages(path), 1);
    EXPECT_TRUE(InOrder(PdfText(path), {o.label + " Name", o.name, o.label + " Schema", o.statement})) << o.name;
  }
  // Loaded once for the table's rows, then again for each object after the first; every load
  // unloaded, after its documents were finished, by the end of the job.
  EXPECT_EQ(Recorder::loads, 4);
  EXPECT_EQ(Recorder::unloads, 4);
  EXPECT_EQ(Recorder::finishedUnloads, 4);
  EXPECT_EQ(parser_.Export().pdfModule, nullptr);
}

TEST_F(PdfExportTest, WithoutFolioportTheJobFinishesAndWritesNoPdf) {
  parser_.pdfCalls.libraryName = "NoSuchFolioport";
  const auto result = Run();
  ASSERT_FALSE(job_.empty());
  EXPECT_FALSE(result.stopped || result.failed);
  EXPECT_EQ(result.databases[0].tables[0].liveRows, 0);
  EXPECT_TRUE(fs::is_directory(job_ + "/Deleted"));
  EXPECT_TRUE(fs::is_directory(job_ + "/Media Files"));
  for (const auto& entry : fs::recursive_directory_iterator(job_))
    EXPECT_NE(entry.path().extension(), ".pdf") << entry.path();
  EXPECT_TRUE(Recorder::events.size() > 0 && Recorder::Writes("").empty());
}

TEST_F(PdfExportTest, AFolioscribeFailureIsLoggedAndEndsTheExportNamingTheFile) {
  TempDir logs;
  Foliobind::SetErrorLogFolder(W(logs.path() + "/"));
  ExportObserver observer;
  // Deleted rows cannot be written once their folder is gone.
  observer.folderMade = [](const std::u16string& folder) { fs::remove(fs::path(Utf8(folder)) / "Deleted"); };
  const auto result = Run(observer);
  Foliobind::SetErrorLogFolder(u"");

  // The first refused row ends the job: nothing more is tried.
  const auto deleted = Recorder::Writes(job_ + "/Deleted/");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].result, 0);
  EXPECT_TRUE(result.failed);
  EXPECT_EQ(Utf8(result.error).rfind(job_ + "/Deleted/T.pdf: ", 0), 0u) << Utf8(result.error);
  ASSERT_EQ(result.databases[0].tables.size(), 1u);
  EXPECT_EQ(result.databases[0].tables[0].deletedRows, 0);
  std::ifstream log(logs.File("ErrorLog.txt"));
  size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, deleted.size());
  // Live rows count only as far as they were written (a page's deleted rows come before its
  // live ones); no object follows.
  int64_t liveWritten = 0;
  for (const auto& w : Recorder::Writes(job_ + "/T")) liveWritten += w.result != 0;
  EXPECT_EQ(result.databases[0].tables[0].liveRows, liveWritten);
  if (liveWritten > 0) {
    EXPECT_GT(PdfPages(job_ + "/T.pdf"), 0);
  }
  EXPECT_FALSE(fs::exists(job_ + "/ix.pdf"));
}

TEST_F(PdfExportTest, ThePauseComesBeforeEvery50thRowOfAKindAndAsksTheProgressCallback) {
  pause_ = 100;
  Run();
  int pauses = 0, slept = 0;
  for (size_t i = 0; i < Recorder::events.size(); ++i) {
    const Event& e = Recorder::events[i];
    if (e.kind == Event::kSleep) {
      // Short slices, each after a progress call, so the window stays usable.
      EXPECT_LE(e.milliseconds, 50);
      ASSERT_GT(i, 0u);
      EXPECT_EQ(Recorder::events[i - 1].kind, Event::kProgress);
      slept += e.milliseconds;
    } else if (e.kind == Event::kWrite && e.rowIndex > 0) {
      // Slices slept since the last write make the pause before this row.
      const bool paused = slept > 0;
      EXPECT_EQ(paused, e.rowIndex % 50 == 0) << e.path << " row " << e.rowIndex;
      if (paused) {
        EXPECT_EQ(slept, 100);
        ++pauses;
      }
      slept = 0;
    }
  }
  // n rows of a kind pause n / 50 times; live and deleted rows each on their own count.
  const size_t live = Recorder::Writes(job_ + "/T").size(), deleted = Recorder::Writes(job_ + "/Deleted/").size();
  EXPECT_GE(deleted, 100u);
  EXPECT_EQ(pauses, static_cast<int>(live / 50 + deleted / 50));
}

TEST_F(PdfExportTest, AStopDuringThePauseEndsItAndTheJob) {
  pause_ = 5000;
  Recorder::stopAfterSleep = true;
  const auto result = Run();
  EXPECT_TRUE(result.stopped);
  size_t sleeps = 0, writesAfter = 0;
  for (const auto& e : Recorder::events) {
    sleeps += e.kind == Event::kSleep;
    writesAfter += sleeps > 0 && e.kind == Event::kWrite;
  }
  EXPECT_EQ(sleeps, 1u);
  EXPECT_EQ(writesAfter, 0u);
  // The kind that reached its 50th row has 49 written.
  const auto live = Recorder::Writes(job_ + "/T"), deleted = Recorder::Writes(job_ + "/Deleted/");
  EXPECT_TRUE(live.size() == 49 || deleted.size() == 49) << live.size() << " " << deleted.size();
}

TEST(PdfRowTextTest, EveryColumnGetsItsValueWhateverTheValueHolds) {
  ColumnList columns;
  for (const char16_t* name : {u"id", u"price", u"note"}) {
    columns.push_back(std::make_unique<SQLiteColumnInfo>());
    columns.back()->name = name;
  }
  const std::u16string col = u"ColoumSepraterForPDF";
  const auto row = [](std::initializer_list<const char*> texts) {
    RecoveredRow r;
    for (const char* text : texts) r.values.push_back(ITEM::Text(text));
    return r;
  };
  const struct {
    RecoveredRow row;
    std::u16string expected;
  } cases[] = {
      {row({"1", "3,5", "say \"Comma\", hi"}), u"id,1" + col + u"price,3,5" + col + u"note,say \"Comma\", hi" + col},
      // Fewer values than columns: the last columns are empty; more: the rest is dropped.
      {row({"1"}), u"id,1" + col + u"price," + col + u"note," + col},
      {row({"1", "2", "3", "4"}), u"id,1" + col + u"price,2" + col + u"note,3" + col},
      {row({"", "x", "3"}), u"id," + col + u"price,x" + col + u"note,3" + col},
      {RecoveredRow{}, u"id," + col + u"price," + col + u"note," + col},
  };
  for (const auto& c : cases) EXPECT_EQ(PdfWriter::RowText(c.row, columns), c.expected) << Utf8(c.expected);
}

}  // namespace
}  // namespace lithorex
