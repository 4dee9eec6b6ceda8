// Loading a shared library by its Windows-style name ("X.dll" -> "libX.so"), first from the
// program's folder, then through the standard search path.
#pragma once

#include <string>

namespace lithorex {

// The file name a Windows library name maps to: "Folioport.dll" and "Folioport" both give
// "libFolioport.so".
std::string SharedLibraryFileName(const std::string& windowsName);

// Returns a handle, or nullptr when the library cannot be loaded.
void* LoadLibraryByName(const std::string& windowsName);
void* LibrarySymbol(void* handle, const char* name);
void FreeLibraryHandle(void* handle);

}  // namespace lithorex
