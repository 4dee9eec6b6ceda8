// The PDF components as the program reaches them: Folioport's C functions loaded by name,
// Foliobind's error log, Folioscribe's documents checked with poppler's pdfinfo, pdftotext and
// pdffonts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "Fixtures.h"
#include "Folioport.h"
#include "Foliobind.h"
#include "Folioscribe.h"
#include "PdfCheck.h"
#include "platform/Paths.h"

namespace lithorex {
namespace {

using test::Compact;
using test::InOrder;
using test::Output;
using test::PdfPages;
using test::PdfText;
using test::TempDir;
using test::W;

// Ends each column in the text TableRow builds, the last one included. The spelling is part of the
// string handed to WriteRowInFile, so it has to stay letter for letter.
constexpr char kSep[] = "ColoumSepraterForPDF";

// Binary mode keeps "\r\n" as written, which LogLines depends on. A file that cannot be opened
// gives an empty string, since the stream iterator is then at its end from the start.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Joins name and value with a comma and closes every pair with kSep: {{"a", "1"}, {"b", ""}}
// becomes "a,1", kSep, "b,", kSep. An empty value therefore still takes up its column.
std::string TableRow(const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string row;
  for (const auto& [name, value] : columns) row += name + "," + value + kSep;
  return row;
}

// Counts only lines closed by "\r\n". Text after the last "\r\n" is dropped, and a lone "\n" stays
// inside its line, so a message that wraps does not raise the count.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = ReadAll(path);
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Global because the notice function is a plain function pointer and can carry no state of its
// own. It outlives a single test, so a test that reads it clears it first.
std::vector<std::u16string> notices;
void RecordNotice(const char16_t* text) { notices.emplace_back(text); }

// Each test gets a freshly loaded library and a temporary folder that also receives the error log.
// The folder is a member, so it is destroyed after TearDown, when the open documents have already
// been finished.
class PdfComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Load();
    Foliobind::SetErrorLogFolder(W(dir.path() + "/"));
  }
  // Documents are finished before Unload because finishAll points into the library. This also runs
  // when Load failed, hence the test of library. The log folder and the notice function are shared
  // settings that would otherwise reach the next test, so both go back to their defaults.
  void TearDown() override {
    if (library) finishAll();
    Unload();
    Foliobind::SetErrorLogFolder(u"");
    Foliobind::SetNoticeFunction(nullptr);
  }

  // Kept apart from SetUp so that a test can unload the library and load it again. RTLD_NOW makes
  // an unresolved symbol fail here instead of in the middle of a test, and RTLD_LOCAL keeps the
  // library's symbols out of the lookup for others.
  void Load() {
    library = ::dlopen(LITHOREX_PROGRAM_DIR "/libFolioport.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    writeRow = reinterpret_cast<FolioportWriteRowInFileFn>(::dlsym(library, "WriteRowInFile"));
    pages = reinterpret_cast<FolioportGetNumberOfPagesFn>(::dlsym(library, "GetNumberOfPages"));
    finishAll = reinterpret_cast<FolioportFinishAllDocumentsFn>(::dlsym(library, "FinishAllDocuments"));
    ASSERT_TRUE(writeRow && pages && finishAll);
  }
  // The three function pointers are left as they were and no longer lead anywhere, so Load must
  // come before the next Write or Pages. Clearing library lets TearDown run after a test that has
  // unloaded it already.
  void Unload() {
    if (library) ::dlclose(library);
    library = nullptr;
  }

  // The tests expect 1 for a written row and 0 for a failure. The strings made by W live until the
  // call returns, so the pointers hold only for the length of the call.
  int Write(const std::string& path, const std::string& row, int index, int isNewFile = 0) {
    return writeRow(W(path).c_str(), W(row).c_str(), index, isNewFile);
  }
  int Pages(const std::string& path) { return pages(W(path).c_str()); }

  TempDir dir;
  void* library = nullptr;
  FolioportWriteRowInFileFn writeRow = nullptr;
  FolioportGetNumberOfPagesFn pages = nullptr;
  FolioportFinishAllDocumentsFn finishAll = nullptr;
};

TEST_F(PdfComponentsTest, EveryColumnOfEveryRowReachesThePageInOrderWithNoMissingGlyph) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> rows = {
      {{"id", "1"}, {"name", "Ελληνικά γράμματα"}, {"city", "Москва"}, {"price", "3,5"}},
      {{"id", "2"}, {"name", "مرحبا بالعالم"}, {"city", "北京市朝阳区"}, {"price", "12"}},
      {{"id", "3"}, {"name", "日本語のテキスト"}, {"city", "서울특별시"}, {"price", ""}},
      {{"id", "4"}, {"name", "line one\nline two"}, {"city", std::string(400, 'x')}, {"price", "-0.25"}},
  };
  const std::string path = dir.File("People.pdf");
  // The count is compared with its value before the rows were written, so it need not start at
  // zero.
  const int64_t unknownBefore = Folioscribe::UnknownGlyphCount();
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(Write(path, TableRow(rows[i]), static_cast<int>(i + 1)), 1);
  EXPECT_EQ(Folioscribe::UnknownGlyphCount(), unknownBefore);
  // Asked while the document is still open. The finished file must have exactly this many pages.
  const int reported = Pages(path);
  ASSERT_EQ(finishAll(), 1);

  EXPECT_EQ(PdfPages(path), reported);
  // Four columns fit the page: a grid with the captions, then each row's number and values.
  std::vector<std::string> expected = {"People", "#", "id", "name", "city", "price"};
  for (size_t i = 0; i < rows.size(); ++i) {
    expected.push_back(std::to_string(i + 1));
    // Line breaks in a value do not matter, as InOrder compacts both sides. An empty value, such
    // as the price of row 3, matches at any place and proves nothing by itself.
    for (const auto& column : rows[i]) expected.push_back(column.second);
  }
  EXPECT_TRUE(InOrder(PdfText(path), expected));

  // Only the listed families are embedded, whatever else the machine has.
  const std::string fonts = Output("pdffonts '" + path + "'");
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos);
  EXPECT_NE(fonts.find("WenQuanYi"), std::string::npos);
  // Starts at the end of the dashed line under pdffonts' headings and takes the first word of each
  // line after it, which is the font name. The family is searched for inside the name because an
  // embedded subset has a prefix before it.
  for (size_t line = fonts.find('\n', fonts.find("-----")); line != std::string::npos && line + 1 < fonts.size();
       line = fonts.find('\n', line + 1)) {
    const std::string font = fonts.substr(line + 1, fonts.find(' ', line + 1) - line - 1);
    EXPECT_TRUE(font.find("DejaVuSans") != std::string::npos || font.find("WenQuanYi") != std::string::npos) << font;
  }
}

// A column keeps the layouts of values it showed lately: each row must still show its own.
TEST_F(PdfComponentsTest, ValuesThatComeBackInAColumnAreShownInEveryRowTheyBelongTo) {
  const std::string path = dir.File("Repeats.pdf");
  const std::string longValue = std::string(300, 'y') + " end";
  std::vector<std::string> expected = {"#", "cycle", "same", "mixed"};
  for (int i = 1; i <= 90; ++i) {
    // More values in turn than a column keeps, one value throughout, and a long value (not kept)
    // between short ones.
    const std::string cycle = "c" + std::to_string(i % 23) + " Ωμέγα";
    const std::string mixed = i % 2 ? longValue : "short " + std::to_string(i % 5);
    ASSERT_EQ(Write(path, TableRow({{"cycle", cycle}, {"same", "Одинаково"}, {"mixed", mixed}}), i), 1);
    // Values repeat on purpose: rows 1 and 24 both have "c1 Ωμέγα", since 24 % 23 is 1. InOrder
    // moves its start past each match, so one appearance cannot stand for two rows.
    for (const std::string& value : {std::to_string(i), cycle, std::string("Одинаково"), mixed}) expected.push_back(value);
  }
  ASSERT_EQ(finishAll(), 1);
  EXPECT_TRUE(InOrder(PdfText(path), expected));
}

TEST_F(PdfComponentsTest, PageCountFollowsTheRowsAndOnlyARowTallerThanAPageIsSplit) {
  const std::string path = dir.File("Orders.pdf");
  int last = 0;
  constexpr int kRows = 120;
  for (int i = 1; i <= kRows; ++i) {
    ASSERT_EQ(Write(path, TableRow({{"a", "a" + std::to_string(i)}, {"b", "b" + std::to_string(i)},
                                    {"c", "c" + std::to_string(i)}, {"d", "d" + std::to_string(i)}}),
                    i),
              1);
    const int now = Pages(path);
    // Adding a row may leave the page count as it is or raise it, but must not lower it.
    EXPECT_GE(now, last);
    last = now;
  }
  // A row longer than a page goes on over the next pages, below the captions, with a mark.
  std::string longValue;
  for (int line = 0; line < 150; ++line) longValue += "long line " + std::to_string(line) + "\n";
  ASSERT_EQ(Write(path, TableRow({{"a", "end"}, {"b", longValue}, {"c", ""}, {"d", ""}}), kRows + 1), 1);
  const int reported = Pages(path);
  ASSERT_EQ(finishAll(), 1);

  // Stops the test on a mismatch, because the loop below asks for every page up to reported.
  ASSERT_EQ(PdfPages(path), reported);
  ASSERT_GT(reported, 3);
  for (int page = 1; page <= reported; ++page) {
    const std::string text = Compact(PdfText(path, page));
    EXPECT_NE(text.find("#abcd"), std::string::npos) << "captions on page " << page;
    for (int i = 1; i <= kRows; ++i) {
      const std::string n = std::to_string(i);
      // The "b" after the number keeps row 1 from matching "a12". If row 12 starts on this page,
      // the compacted text must hold "12a12b12c12d12" in one run, which a row split between two
      // pages would not give.
      if (text.find("a" + n + "b") == std::string::npos) continue;
      EXPECT_NE(text.find(n + "a" + n + "b" + n + "c" + n + "d" + n), std::string::npos) << "row " << i << " page " << page;
    }
  }
  EXPECT_TRUE(InOrder(PdfText(path), {"120", "121", "end", "long line 0", "Row 121 continues on the next page",
                                      "Row 121 continued", "long line 149"}));
}

// Columns "c0" … "cN-1" with the values "vK_C words" of row K (the words make a column wider
// than the narrowest a grid gives).
std::string NumberedRow(int columns, int k, const std::string& longest = {}, int longColumn = -1) {
  std::vector<std::pair<std::string, std::string>> row;
  for (int c = 0; c < columns; ++c)
    row.push_back({"c" + std::to_string(c),
                   c == longColumn ? longest : "v" + std::to_string(k) + "_" + std::to_string(c) + " words"});
  return TableRow(row);
}

// Left and right edges of the words pdftotext places on page 1, by word.
std::vector<std::tuple<std::string, double, double>> Words(const std::string& path) {
  const std::string html = Output("pdftotext -bbox -f 1 -l 1 '" + path + "' - 2>/dev/null");
  std::vector<std::tuple<std::string, double, double>> words;
  for (size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const double left = std::stod(html.substr(html.find("xMin=\"", at) + 6));
    const double right = std::stod(html.substr(html.find("xMax=\"", at) + 6));
    const size_t open = html.find('>', at) + 1;
    words.emplace_back(html.substr(open, html.find('<', open) - open), left, right);
  }
  return words;
}

TEST_F(PdfComponentsTest, ColumnsThatFitMakeAGridUprightOrTurnedAndWiderTablesKeepBlocks) {
  // Cuts out the "Page size:" entry, where pdfinfo gives the width before the height, so a turned
  // page shows the two numbers swapped.
  const auto pageSize = [](const std::string& path) {
    const std::string info = Output("pdfinfo '" + path + "'");
    return info.substr(info.find("Page size:"), 40);
  };
  // Six columns: a grid on upright pages holding more than 30 rows each.
  const std::string six = dir.File("six.pdf");
  for (int k = 1; k <= 100; ++k) ASSERT_EQ(Write(six, NumberedRow(6, k), k), 1);
  // Fourteen only fit turned; forty not at all.
  const std::string fourteen = dir.File("fourteen.pdf"), forty = dir.File("forty.pdf");
  ASSERT_EQ(Write(fourteen, NumberedRow(14, 1), 1), 1);
  // A block of forty lines takes a page; blocks are laid out from the first row on, so the page
  // count a rollover asks for follows each row (no row waits for the columns to be sized).
  for (int k = 1; k <= 2; ++k) {
    ASSERT_EQ(Write(forty, NumberedRow(40, k), k), 1);
    EXPECT_EQ(Pages(forty), k);
  }
  // A value of 2,000 characters wraps inside its cell, between its neighbours.
  std::string longest;
  // Starting at 1000 gives every word five characters, six with its space. The loop stops after
  // 334 words, at 2,004 characters, and the cut to 2,000 leaves 333 whole words, w1000 to w1332,
  // and the stub "w1".
  for (int w = 0; longest.size() < 2000; ++w) longest += "w" + std::to_string(1000 + w) + " ";
  longest.resize(2000);
  const std::string wrapped = dir.File("wrapped.pdf");
  ASSERT_EQ(Write(wrapped, NumberedRow(6, 1, longest, 3), 1), 1);
  ASSERT_EQ(Write(wrapped, NumberedRow(6, 2), 2), 1);
  ASSERT_EQ(finishAll(), 1);

  EXPECT_NE(pageSize(six).find("595.276 x 841.89"), std::string::npos) << pageSize(six);
  // A hundred rows on three pages means that some page holds at least 34 of them.
  EXPECT_LE(PdfPages(six), 3);
  // Built as one unbroken string, so nothing may stand between the captions and the first 30 rows,
  // nor between the cells of a row. Row 1 begins "1v1_0wordsv1_1words".
  std::string firstPage = "#c0c1c2c3c4c5";
  for (int k = 1; k <= 30; ++k) {
    firstPage += std::to_string(k);
    for (int c = 0; c < 6; ++c) firstPage += "v" + std::to_string(k) + "_" + std::to_string(c) + "words";
  }
  EXPECT_NE(Compact(PdfText(six, 1)).find(firstPage), std::string::npos);

  EXPECT_NE(pageSize(fourteen).find("841.89 x 595.276"), std::string::npos) << pageSize(fourteen);
  EXPECT_TRUE(InOrder(PdfText(fourteen), {"c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 c10 c11 c12 c13", "v1_0", "v1_13"}));

  EXPECT_NE(pageSize(forty).find("595.276 x 841.89"), std::string::npos) << pageSize(forty);
  EXPECT_TRUE(InOrder(PdfText(forty), {"Row 1", "c0: v1_0", "c39: v1_39", "Row 2", "c0: v2_0", "c39: v2_39"}));

  EXPECT_TRUE(InOrder(PdfText(wrapped), {"c2 c3 c4", "v1_2", longest, "v1_4", "v2_2", "v2_3", "v2_4"}));
  double left = 0, right = 0;  // the cell of column c3: from its caption to the caption after it
  for (const auto& [word, x0, x1] : Words(wrapped)) {
    // Only the captions read exactly "c3" and "c4"; the cells of those columns hold words like
    // "v1_3".
    if (word == "c3") left = x0;
    if (word == "c4") right = x0;
  }
  // Fails when neither caption was found, as both edges are then still zero.
  ASSERT_LT(left, right);
  int longWords = 0;
  for (const auto& [word, x0, x1] : Words(wrapped)) {
    // Picks the whole words of the long value; the stub "w1" at its end is too short to pass.
    if (word.size() != 5 || word[0] != 'w' || word[1] != '1') continue;  // "w1000" …
    ++longWords;
    // One unit of play is allowed on the left and none on the right, where the next column's
    // caption begins.
    EXPECT_GE(x0, left - 1) << word;
    EXPECT_LE(x1, right) << word;
  }
  EXPECT_GT(longWords, 300);
}

TEST_F(PdfComponentsTest, ObjectStatementsAndHeadingsFollowTheRowAndFileName) {
  // In a statement row SpecialSeprater stands between a label and its text, and RowSeprater
  // between two such pairs. The first case thus gives "View Name" with "v1" and "View Schema" with
  // the CREATE statement. For "Deleted/T_(2).pdf" the heading is T, the number in brackets plus
  // one gives "file 3", and the folder name gives "Deleted rows".
  struct Case {
    std::string file;
    std::string row;
    std::vector<std::string> expected;
  } cases[] = {
      {"v1.pdf", "View NameSpecialSepraterv1RowSepraterView SchemaNameSpecialSeprater"
                 "CREATE VIEW v1 AS SELECT id, name FROM People WHERE id > 3",
       {"v1", "View", "View Name", "v1", "View Schema", "CREATE VIEW v1 AS SELECT id, name FROM People WHERE id > 3"}},
      {"ix.pdf", "Index NameSpecialSepraterixRowSepraterIndex SchemaNameSpecialSepraterCREATE INDEX ix ON t(a)",
       {"Index Name", "ix", "Index Schema", "CREATE INDEX ix ON t(a)"}},
      {"tr.pdf", "Trigger NameSpecialSepratertrRowSepraterTrigger SchemaNameSpecialSeprater"
                 "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  SELECT 1;\nEND",
       {"Trigger Name", "tr", "Trigger Schema", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN", "SELECT 1;", "END"}},
      {"Deleted/T_(2).pdf", TableRow({{"k", "v"}}), {"T", "Deleted rows (continued, file 3)", "# k", "7 v"}},
  };
  ASSERT_EQ(::mkdir(dir.File("Deleted").c_str(), 0755), 0);
  // The deleted row has index 7, which must come out as its row number in "7 v"; the statement
  // rows are written with index 0.
  for (const auto& c : cases) ASSERT_EQ(Write(dir.File(c.file), c.row, c.file.find("Deleted") == 0 ? 7 : 0), 1);
  ASSERT_EQ(finishAll(), 1);
  for (const auto& c : cases) EXPECT_TRUE(InOrder(PdfText(dir.File(c.file)), c.expected)) << c.file;
  EXPECT_NE(Output("pdffonts '" + dir.File("v1.pdf") + "'").find("DejaVuSansMono"), std::string::npos);
}

TEST_F(PdfComponentsTest, AFinishedFileIsAppendedToAndKeepsItsPages) {
  const std::string path = dir.File("Kept.pdf");
  for (int i = 1; i <= 120; ++i) ASSERT_EQ(Write(path, TableRow({{"first", "early " + std::to_string(i)}}), i), 1);
  // Unloading the library finishes its documents, as the program does between objects.
  Unload();
  // Counted by pdfinfo from the file on disk, as no library is loaded at this point.
  const int before = PdfPages(path);
  ASSERT_GT(before, 1);
  Load();
  // The newly loaded library has not written to this file, so the count has to come from the file
  // itself.
  EXPECT_EQ(Pages(path), before);
  for (int i = 121; i <= 240; ++i) ASSERT_EQ(Write(path, TableRow({{"first", "late " + std::to_string(i)}}), i), 1);
  const int reported = Pages(path);
  ASSERT_EQ(finishAll(), 1);

  EXPECT_GT(reported, before);
  EXPECT_EQ(PdfPages(path), reported);
  EXPECT_TRUE(InOrder(PdfText(path), {"1 early 1", "120 early 120", "121 late 121", "240 late 240"}));
  // The -A option lists hidden names too. The log folder is this same folder, so the exact match
  // also shows that no ErrorLog.txt was made.
  EXPECT_EQ(Output("ls -A '" + dir.path() + "'"), "Kept.pdf\n");  // no temporary file left
}

TEST_F(PdfComponentsTest, ManyFilesWrittenInTurnEachKeepAllTheirRows) {
  // More files than stay open at once: the least recently used are finished and reopened.
  constexpr int kFiles = 36;
  // Rounds are the outer loop so that all 36 files are used before any comes round again. With the
  // loops swapped, each file would get both its rows in a row and never need reopening.
  for (int round = 1; round <= 2; ++round) {
    for (int f = 0; f < kFiles; ++f) {
      const std::string row = TableRow({{"file", std::to_string(f)}, {"round", std::to_string(round)}});
      ASSERT_EQ(Write(dir.File("T_(" + std::to_string(f) + ").pdf"), row, round), 1);
    }
  }
  ASSERT_EQ(finishAll(), 1);
  for (int f = 0; f < kFiles; ++f) {
    const std::string path = dir.File("T_(" + std::to_string(f) + ").pdf");
    const std::string file = std::to_string(f);
    EXPECT_TRUE(InOrder(PdfText(path), {"# file round", "1 " + file + " 1", "2 " + file + " 2"})) << path;
  }
}

TEST_F(PdfComponentsTest, AFailureGivesZeroAndOneLogLineAndLeavesTheFileAlone) {
  const std::string foreign = dir.File("foreign.pdf");
  { std::ofstream(foreign) << "not a document of ours"; }
  const std::string missing = dir.File("no/such/folder/T.pdf");
  const std::string log = dir.File("ErrorLog.txt");

  // The two failing writes and the failing page count each leave one log line, in the order of the
  // calls, and finishAll adds none.
  EXPECT_EQ(Write(foreign, TableRow({{"a", "1"}}), 1), 0);
  EXPECT_EQ(Pages(foreign), 0);
  EXPECT_EQ(Write(missing, TableRow({{"a", "1"}}), 4), 0);
  finishAll();
  EXPECT_EQ(ReadAll(foreign), "not a document of ours");

  const auto lines = LogLines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ReadAll(log).substr(0, 3), "Fol");  // UTF-8 with no byte-order mark
  // The outer message comes first, then the reason nested inside it, with one space between them.
  const std::string firstPrefix = "Folioscribe could not write row 1 to " + foreign + " Rows are never added to " + foreign;
  EXPECT_EQ(lines[0].substr(0, firstPrefix.size()), firstPrefix);
  EXPECT_NE(lines[1].find("Folioscribe could not count the pages of " + foreign), std::string::npos);
  EXPECT_NE(lines[2].find("Folioscribe could not write row 4 to " + missing + " Cannot reach the folder"),
            std::string::npos);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("Stack Trace at "), std::string::npos) << line;
    // The suffix " Error in Foliobind" is 19 characters long.
    EXPECT_EQ(line.substr(line.size() - 19), " Error in Foliobind") << line;
  }
}

TEST(FoliobindTest, FailureTextHoldsEveryNestedMessageOutermostFirst) {
  try {
    try {
      try {
        throw std::runtime_error("innermost");
      } catch (...) {
        // Has to be called inside the handler, because it attaches the exception being handled at
        // that moment.
        std::throw_with_nested(std::runtime_error("middle"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (const std::exception& failure) {
    // The messages are joined by single spaces, but "Stack Trace " follows the last one directly.
    // The failure is caught by reference, which keeps the nested part that a copy to
    // std::exception would lose.
    EXPECT_EQ(Foliobind::FailureText(failure, u"at here"), u"outer middle innermostStack Trace at here");
  }
}

TEST(FoliobindTest, TheLogIsAppendedToAndAnUnwritableLogShowsTheNotice) {
  TempDir dir;
  Foliobind::SetErrorLogFolder(W(dir.path() + "/"));
  Foliobind::CPDFWriter writer;
  writer.WriteErrorLog(u"first \u00e9");
  writer.WriteErrorLog(u"second");
  // The second call adds to the file instead of replacing it. Each message gets the suffix and
  // "\r\n", and U+00E9 is written as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(ReadAll(dir.File("ErrorLog.txt")), "first \xC3\xA9 Error in Foliobind\r\nsecond Error in Foliobind\r\n");

  notices.clear();
  Foliobind::SetNoticeFunction(&RecordNotice);
  // This folder does not exist, so the log cannot be opened. The notice is a fixed text and does
  // not contain the lost message.
  Foliobind::SetErrorLogFolder(W(dir.path() + "/missing/"));
  writer.WriteErrorLog(u"lost");
  EXPECT_EQ(notices, std::vector<std::u16string>{u"Error in WriteRowInFile"});
  Foliobind::SetNoticeFunction(nullptr);
  Foliobind::SetErrorLogFolder(u"");

  // Without an override the log sits beside the program when that folder can be written.
  const std::u16string beside = ProgramFolder() + u"ErrorLog.txt";
  // Noted before ErrorLogPath is called, so that the clean-up can tell a log that was already
  // there from one that appeared since.
  const bool existed = PathExists(beside);
  EXPECT_EQ(Foliobind::ErrorLogPath(), beside);
  // Removes the file only if it is new and empty, so a log with entries beside the program is
  // kept.
  if (!existed && FileSize(beside) == 0) RemoveFile(beside);
}

}  // namespace
}  // namespace lithorex
