// The documents open in this process, one per path, and the writer's calls on them.
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Document.h"
#include "FolioText.h"
#include "Folioscribe.h"

namespace Folioscribe {
namespace {

// At most this many documents stay open; each holds a file descriptor, its page objects and
// its rows. A table written into many page-limited files moves on to the next file and never
// comes back, so the document used longest ago is finished to make room; should it get rows
// again, it is reopened like any finished file.
constexpr size_t kMaxOpenDocuments = 32;

class Registry {
 public:
  Registry() {
    // cairo sets up and frees a compressor of some 300 KB for every page. With glibc's
    // default thresholds that memory goes back to the system at each page and is faulted in
    // again at the next, which costs a sixth of the writing time; fixed thresholds keep it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
  }

  ~Registry() {
    try {
      FinishAll();
    } catch (...) {
      // The process is ending; there is no one left to tell.
    }
  }

  std::mutex mutex;

  // The document for `path`; a finished document already at the path is reopened.
  Document& Open(const std::string& path) {
    if (Document* open = Find(path)) return *open;
    std::vector<StoredRow> earlier;
    struct stat st {};
    const bool reopen = ::stat(path.c_str(), &st) == 0;
    if (reopen) {
      try {
        earlier = ReadStoredRows(path);
      } catch (...) {
        std::throw_with_nested(std::runtime_error("Rows are never added to " + path +
                                                  ", which was not finished by Folioscribe; it is left unchanged"));
      }
    }
    if (documents_.size() >= kMaxOpenDocuments) FinishLeastRecent();
    auto document = std::make_unique<Document>(path, reopen, std::move(earlier));
    return *documents_.emplace(path, Entry{std::move(document), ++uses_}).first->second.document;
  }

  Document* Find(const std::string& path) {
    auto found = documents_.find(path);
    if (found == documents_.end()) return nullptr;
    found->second.lastUse = ++uses_;
    return found->second.document.get();
  }

  // The key of a path already seen while its document is open; realpath is a system call
  // per folder level and the writer is asked about the same path before every row.
  std::string Key(const std::u16string& filePath);

  // Finishes every open document; failures, also those of documents finished to make room
  // since the last call, are thrown after all were tried.
  void FinishAll() {
    std::map<std::string, Entry> documents;
    documents.swap(documents_);
    keys_.clear();
    std::vector<std::exception_ptr> failures;
    failures.swap(failures_);
    const size_t total = documents.size() + finishedEarly_;
    finishedEarly_ = 0;
    for (auto& [path, entry] : documents) {
      try {
        entry.document->Finish();
      } catch (...) {
        failures.push_back(std::current_exception());
      }
    }
    if (failures.empty()) return;
    try {
      std::rethrow_exception(failures.front());
    } catch (...) {
      std::throw_with_nested(std::runtime_error("Folioscribe could not finish " + std::to_string(failures.size()) +
                                                " of " + std::to_string(total) + " documents"));
    }
  }

 private:
  struct Entry {
    std::unique_ptr<Document> document;
    uint64_t lastUse = 0;
  };

  void FinishLeastRecent() {
    auto oldest = documents_.begin();
    for (auto it = documents_.begin(); it != documents_.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    std::unique_ptr<Document> document = std::move(oldest->second.document);
    for (auto key = keys_.begin(); key != keys_.end();) {
      key = key->second == oldest->first ? keys_.erase(key) : std::next(key);
    }
    documents_.erase(oldest);
    ++finishedEarly_;
    try {
      document->Finish();
    } catch (...) {
      failures_.push_back(std::current_exception());
    }
  }

  std::map<std::string, Entry> documents_;
  std::map<std::u16string, std::string> keys_;
  uint64_t uses_ = 0;
  size_t finishedEarly_ = 0;
  std::vector<std::exception_ptr> failures_;
};

Registry& Documents() {
  static Registry registry;
  return registry;
}

// One key per file: the real path of the folder plus the file name.
std::string FileKey(const std::u16string& filePath) {
  const std::string path = ToPathBytes(filePath);
  if (path.empty() || path.back() == '/') throw std::invalid_argument("No PDF file name in \"" + path + "\"");
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real)) {
    throw std::system_error(errno, std::generic_category(), "Cannot reach the folder of " + path);
  }
  std::string key = real;
  if (key.back() != '/') key.push_back('/');
  return key + path.substr(slash + 1);
}

std::string Registry::Key(const std::u16string& filePath) {
  auto known = keys_.find(filePath);
  if (known != keys_.end()) return known->second;
  std::string key = FileKey(filePath);
  if (documents_.count(key)) keys_.emplace(filePath, key);
  return key;
}

}  // namespace

int32_t CPDFWriter::WriteRowInFile(const std::u16string& filePath, const std::u16string& row, int32_t rowIndex,
                                   int32_t isNewFile) {
  try {
    Registry& registry = Documents();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.Open(registry.Key(filePath)).Add({rowIndex, isNewFile, ToUtf8(row)});
    return 1;
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Folioscribe could not write row " + std::to_string(rowIndex) +
                                              " to " + ToUtf8(filePath)));
  }
}

int32_t CPDFWriter::GetNumberofPages(const std::u16string& filePath) {
  try {
    Registry& registry = Documents();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const std::string key = registry.Key(filePath);
    if (Document* open = registry.Find(key)) return open->PageCount();
    struct stat st {};
    if (::stat(key.c_str(), &st) != 0) return 0;
    return registry.Open(key).PageCount();
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Folioscribe could not count the pages of " + ToUtf8(filePath)));
  }
}

void CPDFWriter::FinishAllDocuments() {
  Registry& registry = Documents();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.FinishAll();
}

}  // namespace Folioscribe
