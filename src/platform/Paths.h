// Folders and files the program uses: its own folder, the per-user temporary and state
// folders, and small file-system helpers on wide paths ('/' separated).
#pragma once

#include <cstdint>
#include <string>

namespace lithorex {

// Folder of the running executable, ending in '/'.
std::u16string ProgramFolder();
// Per-user temporary folder ($TMPDIR or /tmp, plus "lithorex-<uid>"), created, ending in '/'.
std::u16string UserTempFolder();
// Per-user state folder ($XDG_STATE_HOME or ~/.local/state, plus "/lithorex/"), ending in '/'.
std::u16string UserStateFolder();

bool PathExists(const std::u16string& path);
bool IsFolder(const std::u16string& path);
bool IsFile(const std::u16string& path);
// Creates the folder and its missing parents; true when it exists afterwards.
bool CreateFolders(const std::u16string& path);
// True when a file can be created inside the folder.
bool IsFolderWritable(const std::u16string& path);
bool RemoveFile(const std::u16string& path);
bool RenamePath(const std::u16string& from, const std::u16string& to);
int64_t FileSize(const std::u16string& path);  // -1 when missing
// Deletes a folder and everything below it (links are removed, never followed); failures ignored.
void RemoveTree(const std::u16string& path);

// The part after the last '/'.
std::u16string FileNameOf(const std::u16string& path);

}  // namespace lithorex

namespace lithorex {
// A name from a damaged file made safe as one path component: '/', '\\', NUL and the other
// control characters become '_', and "", "." and ".." become "_" so the name never leaves its
// folder.
std::u16string SafePathComponent(const std::u16string& name);
}  // namespace lithorex
