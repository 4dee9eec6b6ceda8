// The diagnostic log writer.
#include "platform/DeepLog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Ui.h"

namespace lithorex {
namespace {

// A failure becomes one block of text, built whole in memory, converted to UTF-16LE and appended
// to the file named after the current local hour. ReportFailure picks the message, WriteLayerLog
// joins layer and function into the operation name, and WriteDeepLog does the file work. Trouble
// while writing ends in a notice instead of an exception to the caller. The folder override is
// shared state read without a lock, so it has to be set before other threads start logging.
constexpr char16_t kRule[] = u"------------------------------";  // 30 hyphens
// Function-local so it is ready whenever the first caller runs, static initialisers included.
std::u16string& FolderOverride() {
  static std::u16string folder;
  return folder;
}

// write may accept only part of the bytes, so the loop continues from where it stopped; an
// interrupted call is repeated, and any other error or a zero result gives up.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::u16string DeepLogEntry(const std::u16string& dateTime, std::string_view operationName,
                            int lineNumber, const std::u16string& message) {
  std::u16string e;
  e += kRule;
  e += u"\n" + dateTime + u"\n" + Utf8ToUtf16(operationName) + u"\n" + ToDecimal(lineNumber) + u"\n";
  e += message;
  e += u"\n";
  e += kRule;
  e += u"\n\n";
  return e;
}

// Numbers are not padded: 5 March 2024 at 09:30 gives "2024_3_5_9.txt".
std::u16string DeepLogFileName(const std::tm& t) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%d_%d_%d_%d.txt", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour);
  return std::u16string(buf, buf + n);
}

void SetDeepLogFolderOverride(const std::u16string& folder) { FolderOverride() = folder; }

std::u16string DeepLogFolder() {
  const std::u16string& folder = FolderOverride();
  // The slash is added when missing because callers append the file name directly.
  if (!folder.empty()) return folder.back() == u'/' ? folder : folder + u"/";
  const std::u16string program = ProgramFolder();
  if (IsFolderWritable(program)) return program + kDeepLogFolderName + u"/";
  return UserStateFolder() + kDeepLogFolderName + u"/";
}

void WriteDeepLog(std::string_view operationName, int lineNumber, std::string_view,
                  const std::u16string& message) {
  try {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    const bool haveTime = ::localtime_r(&now, &local) != nullptr;
    const std::u16string folder = DeepLogFolder();
    if (!CreateFolders(folder)) return;  // an unwritable folder drops the entry silently

    // Without a local time each field is chosen to cancel the offsets in DeepLogFileName, so every
    // part prints as -1 and the file is "-1_-1_-1_-1.txt". The entry's time line then stays empty.
    std::tm nameTime = local;
    if (!haveTime) {
      nameTime.tm_year = -1 - 1900;
      nameTime.tm_mon = -2;
      nameTime.tm_mday = -1;
      nameTime.tm_hour = -1;
    }
    char when[128] = "";
    if (haveTime) std::strftime(when, sizeof when, "%c", &local);
    const std::string bytes =
        ToUtf16LeBytes(DeepLogEntry(Utf8ToUtf16(when), operationName, lineNumber, message));
    const std::string path = PathBytes(folder + DeepLogFileName(nameTime));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && WriteAll(fd, bytes);
    // close can report a write error that was delayed until now, so its result counts as well.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) ShowNotice(u"Error while writing deep log");
  } catch (...) {
    ShowNotice(u"Error while writing deep log");
  }
}

// An exception with an empty text falls back to the fixed message followed directly by the number:
// code 2 ends it in "is2".
std::u16string FailureMessage(const std::exception& failure, int errorCode) {
  const char* what = failure.what();
  if (what && *what) return Utf8ToUtf16(what);
  return std::u16string(kUnknownFailureMessage) + ToDecimal(errorCode);
}

void WriteLayerLog(std::string_view layer, std::string_view function, int lineNumber, const std::u16string& message) {
  std::string name(layer);
  name += "::";
  name += function;
  WriteDeepLog(name, lineNumber, layer, message);
}

void ReportFailure(std::string_view layer, std::string_view function, int lineNumber,
                   const std::exception& failure) {
  const int code = errno;  // before anything here can change it
  WriteLayerLog(layer, function, lineNumber, FailureMessage(failure, code));
}

}  // namespace lithorex
