// The diagnostic log: entry bytes, hourly file names and the guard convention.
#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

#include "Fixtures.h"
#include "platform/DeepLog.h"
#include "platform/Guard.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace lithorex {
namespace {

using test::TempDir;

// The empty what() gives the log no message to write, so an entry for this exception has to take
// its text from errno instead.
class SilentFailure : public std::exception {
 public:
  const char* what() const noexcept override { return ""; }
};

TEST(DeepLogTest, EntryIsUtf16LeWithoutByteOrderMark) {
  const std::u16string entry = DeepLogEntry(u"when", "QuillonSQLiteParser::GettableName", 42, u"boom");
  EXPECT_EQ(entry, u"------------------------------\nwhen\nQuillonSQLiteParser::GettableName\n42\nboom\n"
                   u"------------------------------\n\n");
  const std::string bytes = ToUtf16LeBytes(entry);
  ASSERT_GE(bytes.size(), 4u);
  // The explicit length 4 is needed because the literal holds NUL bytes, at which a plain C string
  // would end. '-' is 0x2D, so low byte first it is 2D 00, and a byte order mark would shift these
  // bytes.
  EXPECT_EQ(bytes.substr(0, 4), std::string("-\0-\0", 4));
}

TEST(DeepLogTest, OneFilePerLocalHour) {
  std::tm t{};
  t.tm_year = 2021 - 1900;
  // tm_mon counts from 0, so 3 becomes the 4 in the name; neither month nor hour is padded with a
  // zero.
  t.tm_mon = 3;
  t.tm_mday = 16;
  t.tm_hour = 9;
  EXPECT_EQ(DeepLogFileName(t), u"2021_4_16_9.txt");
  t.tm_hour = 10;
  EXPECT_EQ(DeepLogFileName(t), u"2021_4_16_10.txt");
}

TEST(DeepLogTest, EntriesAppendToTheHourFileAndTheFolderIsRecreated) {
  TempDir dir;
  const std::u16string folder = Utf8ToUtf16(dir.File("DEEP_LOGS"));
  SetDeepLogFolderOverride(folder);
  std::tm now{};
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, &now);

  ReportFailure("reader", "First", 7, std::runtime_error("first"));
  RemoveTree(folder);  // deleted while the program runs
  // Set directly before the report, after RemoveTree, whose own system calls could change errno;
  // the expected text below ends in this 13.
  errno = 13;
  ReportFailure("recovery", "Second", 8, SilentFailure());
  WriteDeepLog("QuillonSQLiteParser::Third", 9, "QuillonSQLiteParser", u"third");

  std::tm after{};
  const std::time_t t2 = std::time(nullptr);
  localtime_r(&t2, &after);
  // Restored before the skip and the assertions, because GTEST_SKIP returns at once and would
  // leave later tests logging into this test's temporary folder.
  SetDeepLogFolderOverride(Utf8ToUtf16(::testing::TempDir() + "lithorex-test-logs"));
  // The file name comes from the hour read before the writes, so if the hour turned, entries may
  // be in the next file.
  if (after.tm_hour != now.tm_hour) GTEST_SKIP() << "the hour changed during the test";

  const auto bytes = test::ReadFileBytes(Utf16ToUtf8(folder + u"/" + DeepLogFileName(now)));
  const std::u16string text = Utf16LeBytesToString(bytes.data(), bytes.size());
  EXPECT_EQ(text.find(u"First"), std::u16string::npos);  // went with the deleted folder
  EXPECT_NE(text.find(u"recovery::Second\n8\nThere is Unknown exception occured And Error code is13\n"),
            std::u16string::npos);
  EXPECT_NE(text.find(u"QuillonSQLiteParser::Third\n9\nthird\n------------------------------\n\n"),
            std::u16string::npos);
  // rfind from position 0 can match only at the very start, so nothing may precede the first
  // separator.
  EXPECT_EQ(text.rfind(u"------------------------------\n", 0), 0u);
}

// As the engine's build defines it for the code of each layer.
#define LITHOREX_LAYER "recovery"

// Carries the line of the catch to the test, so the expected entry stays right when code above it
// moves.
int caughtOnLine = 0;

void CarveDamagedCell() {
  try {
    throw std::runtime_error("cell runs past the page");
  } catch (const std::exception& e) {
    // Both statements must stay on one line, or __LINE__ here would differ from the line
    // LOG_FAILURE records.
    caughtOnLine = __LINE__; LOG_FAILURE(e);
  }
}

TEST(DeepLogTest, GuardNamesTheLayerAndTheFunctionThatCaughtTheFailure) {
  TempDir dir;
  const std::u16string folder = Utf8ToUtf16(dir.File("DEEP_LOGS"));
  SetDeepLogFolderOverride(folder);
  std::tm now{};
  const std::time_t t = std::time(nullptr);
  localtime_r(&t, &now);
  CarveDamagedCell();
  std::tm after{};
  const std::time_t t2 = std::time(nullptr);
  localtime_r(&t2, &after);
  SetDeepLogFolderOverride(Utf8ToUtf16(::testing::TempDir() + "lithorex-test-logs"));
  if (after.tm_hour != now.tm_hour) GTEST_SKIP() << "the hour changed during the test";

  const auto bytes = test::ReadFileBytes(Utf16ToUtf8(folder + u"/" + DeepLogFileName(now)));
  const std::u16string text = Utf16LeBytesToString(bytes.data(), bytes.size());
  const std::u16string entry =
      u"\nrecovery::CarveDamagedCell\n" + Utf8ToUtf16(std::to_string(caughtOnLine)) + u"\ncell runs past the page\n";
  EXPECT_NE(text.find(entry), std::u16string::npos) << Utf16ToUtf8(text);
}

}  // namespace
}  // namespace lithorex
