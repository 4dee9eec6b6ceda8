// Finding the SQLite files of folders.
#include "reader/InputFiles.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/CFile64.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "reader/Format.h"

namespace lithorex {
namespace {

// Turns a mix of file and folder arguments into one list of files to read, with a list of problems
// beside it. A folder yields its regular files that start with the SQLite magic and do not end in
// a sidecar suffix. Arguments keep their order, and a file reached through two of them is listed
// twice.
bool IsSidecarName(const std::string& name) {
  for (const char* suffix : {"-wal", "-journal", "-shm"}) {
    const size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

}  // namespace

bool HasSqliteHeader(const std::u16string& path) {
  CFile64 file;
  if (!file.OpenForRead(path)) return false;
  char head[sizeof format::kHeaderMagic];
  // A file shorter than 16 bytes fails the length test, so an empty database file is not found in
  // a folder.
  return file.ReadAt(head, sizeof head, 0) == sizeof head && std::memcmp(head, format::kHeaderMagic, sizeof head) == 0;
}

DatabaseInputs FindDatabaseFiles(const std::vector<std::u16string>& paths, bool recursive) {
  namespace fs = std::filesystem;
  DatabaseInputs inputs;
  for (const auto& argument : paths) {
    if (!IsFolder(argument)) {
      // Passed on without a header check, so a missing or damaged file named directly still
      // reaches the caller.
      inputs.files.push_back(argument);
      continue;
    }
    std::vector<std::string> found;
    std::error_code error;
    const auto options = fs::directory_options::skip_permission_denied;
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      // The error-code overload makes an entry whose status cannot be read a skip, not an
      // exception that ends the walk.
      if (!entry.is_regular_file(ignored)) return;
      const std::string path = entry.path().string();
      if (!IsSidecarName(path) && HasSqliteHeader(Utf8ToUtf16(path))) found.push_back(path);
    };
    if (recursive) {
      fs::recursive_directory_iterator it(Utf16ToUtf8(argument), options, error), end;
      for (; !error && it != end; it.increment(error)) take(*it);
    } else {
      fs::directory_iterator it(Utf16ToUtf8(argument), options, error), end;
      for (; !error && it != end; it.increment(error)) take(*it);
    }
    if (error) inputs.problems.emplace_back(argument, "folder not read to its end: " + error.message());
    // Directory iteration has no specified order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    for (const auto& path : found) inputs.files.push_back(Utf8ToUtf16(path));
    if (found.empty()) inputs.problems.emplace_back(argument, "no SQLite file in this folder");
  }
  return inputs;
}

}  // namespace lithorex
