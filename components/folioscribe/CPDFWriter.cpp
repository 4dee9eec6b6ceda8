// The documents open in this process, one per path, and the writer's calls on them.
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Document.h"
#include "FolioText.h"
#include "Folioscribe.h"

namespace Folioscribe {
namespace {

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
    auto found = documents_.find(path);
    if (found != documents_.end()) return *found->second;
    std::vector<StoredRow> earlier;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      try {
        earlier = ReadStoredRows(path);
      } catch (...) {
        std::throw_with_nested(std::runtime_error("Rows are never added to " + path +
                                                  ", which was not finished by Folioscribe; it is left unchanged"));
      }
    }
    auto document = std::make_unique<Document>(path, std::move(earlier));
    return *documents_.emplace(path, std::move(document)).first->second;
  }

  // The key of a path already seen while its document is open; realpath is a system call
  // per folder level and the writer is asked about the same path before every row.
  std::string Key(const std::u16string& filePath);

  Document* Find(const std::string& path) {
    auto found = documents_.find(path);
    return found == documents_.end() ? nullptr : found->second.get();
  }

  void FinishAll() {
    std::map<std::string, std::unique_ptr<Document>> documents;
    documents.swap(documents_);
    keys_.clear();
    std::exception_ptr first;
    size_t failed = 0;
    for (auto& [path, document] : documents) {
      try {
        document->Finish();
      } catch (...) {
        if (!first) first = std::current_exception();
        ++failed;
      }
    }
    if (first) {
      try {
        std::rethrow_exception(first);
      } catch (...) {
        std::throw_with_nested(std::runtime_error("Folioscribe could not finish " + std::to_string(failed) +
                                                  " of " + std::to_string(documents.size()) + " documents"));
      }
    }
  }

 private:
  std::map<std::string, std::unique_ptr<Document>> documents_;
  std::map<std::u16string, std::string> keys_;
};

Registry& Documents() {
  static Registry registry;
  return registry;
}

// One key per file: the real path of the folder plus the file name.
std::string FileKey(const std::u16string& filePath) {
  const std::string path = ToUtf8(filePath);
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
