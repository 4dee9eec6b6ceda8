// The bridge's forwarding calls, its failure text and its error log.
#include "Foliobind.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "FolioText.h"
#include "Folioscribe.h"

namespace Foliobind {
namespace {

using Folioscribe::ToUtf16;
using Folioscribe::ToUtf8;

// Row and page-count calls each build a fresh Folioscribe writer inside Guarded, which turns an
// exception into an error log entry and the result 0. The entry's text comes from FailureText and
// StackHere, its file from ErrorLogPath, and WriteMessage appends it; when that fails too, Notice
// is the last resort. The notice function and the log folder are shared by all callers and guarded
// by settingsMutex. Neither has to be set before the first call, since both have working defaults.
constexpr int kMaxFrames = 48;
constexpr int kMaxNesting = 64;

std::mutex settingsMutex;
NoticeFunction noticeFunction = nullptr;
std::u16string errorLogFolder;

// The pointer is copied under the lock and called after it is released, so a notice function may
// itself call SetNoticeFunction without deadlocking on this non-recursive mutex.
void Notice(const char16_t* text) {
  NoticeFunction notice = nullptr;
  {
    std::lock_guard<std::mutex> lock(settingsMutex);
    notice = noticeFunction;
  }
  if (notice) {
    notice(text);
  } else {
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
  }
}

// "module(mangled+0x1f) [0x...]" as "at Demangled", or "at module+0x1f" for a frame without
// a name.
std::string Frame(const char* symbol) {
  const std::string text = symbol;
  const size_t open = text.find('(');
  // The search starts at the parenthesis so that a plus sign in the module's path, as in
  // "/opt/c++/app(_Z3foov+0x1f)", is not taken for the start of the offset.
  const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  const size_t close = text.find(')', plus == std::string::npos ? 0 : plus);
  if (open == std::string::npos || plus == std::string::npos || close == std::string::npos) return "at " + text;
  std::string module = text.substr(0, open);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  module = module.substr(module.rfind('/') + 1);
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  // "/opt/app(+0x1f) [0x...]" ends here as "at app+0x1f".
  if (mangled.empty()) return "at " + module + text.substr(plus, close - plus);
  int status = 0;
  // The demangler returns a malloc'd buffer, hence std::free. It reports a non-zero status for a
  // plain C name such as "main", which is then shown as it stands.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  return "at " + (status == 0 && name ? std::string(name.get()) : mangled);
}

// The stack of the calling function and its callers, frames separated by spaces.
std::u16string StackHere() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // backtrace_symbols puts the pointers and their strings into one malloc'd block, so this single
  // free releases them all; the strings must not be freed one by one.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string text;
  // Frame 0 is StackHere itself and is skipped. When the symbols could not be allocated the loop
  // does not run and the text stays empty.
  for (int i = 1; symbols && i < count; ++i) {
    if (!text.empty()) text += "   ";
    text += Frame(symbols.get()[i]);
  }
  return ToUtf16(text);
}

// Recursion follows the chain from the outside in, adding one message per level. It ends when
// rethrow_if_nested finds nothing to throw, at a nested object that is not a std::exception, or
// after kMaxNesting levels.
void AppendNested(const std::exception& failure, std::u16string& text, int depth) {
  if (depth >= kMaxNesting) return;
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& inner) {
    text += u" " + ToUtf16(inner.what());
    AppendNested(inner, text, depth + 1);
  } catch (...) {
    text += u" Unknown failure";
  }
}

// Runs a Folioscribe call; a failure is logged with the stack of the catching frame and
// gives 0.
template <class Call>
int32_t Guarded(CPDFWriter& writer, Call&& call) {
  try {
    return call();
  } catch (const std::exception& failure) {
    writer.WriteErrorLog(FailureText(failure, StackHere()));
  } catch (...) {
    writer.WriteErrorLog(u"Unknown failureStack Trace " + StackHere());
  }
  return 0;
}

std::string ProgramFolder() {
  char exe[PATH_MAX];
  // readlink does not terminate its result, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "./";
  const std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_STATE_HOME the
// result is "/home/u/.local/state/lithorex/".
std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  const std::string base = state && *state ? state : std::string(home && *home ? home : "/tmp") + "/.local/state";
  return base + "/lithorex/";
}

// Makes one folder per slash after the root: "/a/b/" gives "/a", then "/a/b". The last folder is
// made only because the path ends in a slash. Results of mkdir are ignored because existing
// folders are the normal case; a real failure shows when the log is opened.
void CreateFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0755);
  }
}

// Tests by really opening the file, which leaves an empty one behind when it was missing; existing
// lines are kept.
bool CanAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int32_t CPDFWriter::WriteRowInFile(const std::u16string& strFilePath, const std::u16string& strRow,
                                   int32_t nRowIndex, int32_t bIsNewFile) {
  return Guarded(*this, [&] {
    Folioscribe::CPDFWriter writer;
    return writer.WriteRowInFile(strFilePath, strRow, nRowIndex, bIsNewFile);
  });
}

int32_t CPDFWriter::GetNumberOfPags(const std::u16string& strFilePath) {
  return Guarded(*this, [&] {
    Folioscribe::CPDFWriter writer;
    return writer.GetNumberofPages(strFilePath);
  });
}

// WriteMessage handles its own failures, so this handler covers finding the path and building the
// text.
void CPDFWriter::WriteErrorLog(const std::u16string& strErrMsg) {
  try {
    WriteMessage(ErrorLogPath(), strErrMsg + u" Error in Foliobind");
  } catch (...) {
    Notice(kWriteFailedNotice);
  }
}

void CPDFWriter::WriteMessage(const std::u16string& strFile, const std::u16string& strMessage) {
  try {
    const std::string line = ToUtf8(strMessage) + "\r\n";
    const std::string path = ToUtf8(strFile);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path);
    // One write call per line, so lines from two writers never interleave.
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Saved at once because close may change errno.
    const int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size())) throw std::system_error(error, std::generic_category(), "Cannot write " + path);
  } catch (...) {
    Notice(kWriteFailedNotice);
  }
}

int32_t FinishAllDocuments() {
  // This writer only gives Guarded somewhere to log; the documents being finished belong to
  // Folioscribe.
  CPDFWriter writer;
  return Guarded(writer, [] {
    Folioscribe::CPDFWriter::FinishAllDocuments();
    return 1;
  });
}

void SetNoticeFunction(NoticeFunction notice) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  noticeFunction = notice;
}

void SetErrorLogFolder(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  errorLogFolder = folder;
}

std::u16string ErrorLogPath() {
  {
    // The lock covers only the override, not the file probing below. An override is returned as it
    // is: its folder is neither created nor tested here.
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (!errorLogFolder.empty()) return errorLogFolder + kErrorLogName;
  }
  const std::string name = ToUtf8(kErrorLogName);
  const std::string beside = ProgramFolder() + name;
  if (CanAppend(beside)) return ToUtf16(beside);
  const std::string state = StateFolder();
  CreateFolders(state);
  return ToUtf16(state + name);
}

// "open failed" with "disk full" nested in it gives "open failed disk fullStack Trace " and then
// the stack.
std::u16string FailureText(const std::exception& failure, const std::u16string& stackTrace) {
  std::u16string text = ToUtf16(failure.what());
  AppendNested(failure, text, 0);
  return text + u"Stack Trace " + stackTrace;
}

}  // namespace Foliobind
