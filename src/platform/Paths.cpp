// Folders and small file-system helpers over POSIX calls.
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/Text.h"

namespace lithorex {
namespace {

// Answers questions about folders and files through POSIX calls, and creates, renames and removes
// them. Wide paths become bytes through PathBytes just before a system call, and PathFromBytes
// turns received bytes into wide paths, so names that are not valid UTF-8 survive the round trip.
// The functions that return folders end them in '/', so a caller can append a name directly.
// RemoveTree reports no result, unlike the other operations that change the disk.
std::string Narrow(const std::u16string& p) { return PathBytes(p); }

std::u16string WithSlash(std::u16string p) {
  if (p.empty() || p.back() != u'/') p.push_back(u'/');
  return p;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

}  // namespace

std::u16string ProgramFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the count it returns is the only mark of where the path
  // ends.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return u"./";
  std::string exe(buf, static_cast<size_t>(n));
  const auto slash = exe.rfind('/');
  // For an executable directly under the root the part before the slash is empty, and WithSlash
  // turns it into "/".
  return WithSlash(PathFromBytes(slash == std::string::npos ? "." : exe.substr(0, slash)));
}

std::u16string UserTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  if (base.back() != '/') base.push_back('/');
  base += "lithorex-" + std::to_string(::getuid());
  ::mkdir(base.c_str(), 0700);
  return WithSlash(PathFromBytes(base));
}

std::u16string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // An empty variable counts as unset. Unlike the temporary folder, this one is not created here.
  std::string base = state && *state ? state : HomeFolder() + "/.local/state";
  return WithSlash(PathFromBytes(base + "/lithorex"));
}

bool PathExists(const std::u16string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link exists here, while IsFolder and IsFile
  // follow links and answer false for it.
  return ::lstat(Narrow(path).c_str(), &st) == 0;
}

bool IsFolder(const std::u16string& path) {
  struct stat st {};
  return ::stat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::u16string& path) {
  struct stat st {};
  return ::stat(Narrow(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolders(const std::u16string& path) {
  std::string p = Narrow(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  // Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps a leading slash
  // from giving an empty prefix.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      const std::string part = p.substr(0, i);
      // EEXIST also comes back when a plain file has the name, which is why the result is decided
      // by IsFolder at the end.
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return IsFolder(path);
}

bool IsFolderWritable(const std::u16string& path) {
  return ::access(Narrow(path).c_str(), W_OK | X_OK) == 0;
}

bool RemoveFile(const std::u16string& path) { return ::unlink(Narrow(path).c_str()) == 0; }

bool RenamePath(const std::u16string& from, const std::u16string& to) {
  return ::rename(Narrow(from).c_str(), Narrow(to).c_str()) == 0;
}

int64_t FileSize(const std::u16string& path) {
  struct stat st {};
  if (::stat(Narrow(path).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void RemoveTree(const std::u16string& path) {
  if (path.empty()) return;
  const std::string root = Narrow(path);
  // Iterative walk with an explicit stack: depth is not chosen by anyone.
  std::vector<std::pair<std::string, bool>> stack{{root, false}};
  while (!stack.empty()) {
    // A copy, not a reference: the push_back below may move the stack's storage while dir is still
    // in use.
    auto [dir, expanded] = stack.back();
    if (expanded) {
      ::rmdir(dir.c_str());
      stack.pop_back();
      continue;
    }
    // Marked before its children are pushed, so the folder comes up again once they are gone and
    // rmdir finds it empty. A folder that cannot be opened still gets its one rmdir.
    stack.back().second = true;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) { stack.pop_back(); continue; }
    if (!S_ISDIR(st.st_mode)) { ::unlink(dir.c_str()); stack.pop_back(); continue; }
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = dir + "/" + name;
      struct stat cst {};
      if (::lstat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode))
        stack.push_back({child, false});
      else
        ::unlink(child.c_str());
    }
    ::closedir(d);
  }
}

std::u16string FileNameOf(const std::u16string& path) {
  const auto slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace lithorex

namespace lithorex {
// Replaces unit for unit, so the length is kept, but different names can meet: "a/b" and "a\b"
// both give "a_b".
std::u16string SafePathComponent(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return u"_";
  std::u16string out = name;
  // A control character (a table may be named by a tab or a line break) is legal in a file name
  // but breaks the lines of every listing of the folder.
  for (auto& c : out)
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) c = u'_';
  return out;
}
}  // namespace lithorex
