// dlopen-based library loading.
#include "platform/DynamicLibrary.h"

#include <cctype>
#include <dlfcn.h>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace lithorex {

// Maps a Windows-style library name to a shared-object name and wraps dlopen, dlsym and dlclose
// around the handle. The copy beside the executable is tried before the bare name, so a bundled
// library wins over an installed one.
std::string SharedLibraryFileName(const std::string& windowsName) {
  std::string base = windowsName;
  const std::string ext = ".dll";
  if (base.size() >= ext.size()) {
    std::string tail = base.substr(base.size() - ext.size());
    // tolower needs a value in unsigned char range; only the copied tail is lowered, so "Foo.DLL"
    // gives "libFoo.so".
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ext) base.resize(base.size() - ext.size());
  }
  return "lib" + base + ".so";
}

void* LoadLibraryByName(const std::string& windowsName) {
  const std::string file = SharedLibraryFileName(windowsName);
  const std::string local = PathBytes(ProgramFolder()) + file;
  // RTLD_NOW makes unresolved symbols fail the load here, not at a later call.
  if (void* h = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(void* handle, const char* name) {
  return handle ? ::dlsym(handle, name) : nullptr;
}

void FreeLibraryHandle(void* handle) {
  if (handle) ::dlclose(handle);
}

}  // namespace lithorex
