// Replays every input that once broke a fuzz target through the whole recovery path.
#include <filesystem>
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "WholeFile.h"

namespace lithorex {
namespace {

TEST(RegressionTest, EveryRecordedInputRunsToTheEnd) {
  test::TempDir dir;
  test::RecordingMessages messages;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(LITHOREX_REGRESSIONS)) {
    if (entry.path().extension() == ".md") continue;
    const auto bytes = test::ReadFileBytes(entry.path().string());
    SCOPED_TRACE(entry.path().filename().string());
    fuzz::RunWholeFile(bytes.data(), bytes.size(), dir.File("input.db"));
    ++replayed;
  }
  // An empty or unreadable folder would otherwise pass without replaying anything.
  EXPECT_GT(replayed, 0) << "no input found in " << LITHOREX_REGRESSIONS;
  RecordProperty("replayed", replayed);
}

}  // namespace
}  // namespace lithorex
