// The SQLite files a list of paths names: what the programs read when given files and folders.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lithorex {

struct DatabaseInputs {
  std::vector<std::u16string> files;
  // A folder and what went wrong with it ("no SQLite file in this folder", or why it was not
  // read to its end).
  std::vector<std::pair<std::u16string, std::string>> problems;
};

// A path that is not a folder is kept as it is (whatever its header, so that what cannot be read
// is said); a folder gives its files whose first 16 bytes are the SQLite header (its subfolders'
// too with `recursive`), in name order. -wal, -journal and -shm files are read with their
// database, never on their own.
DatabaseInputs FindDatabaseFiles(const std::vector<std::u16string>& paths, bool recursive);

// True when the file's first 16 bytes are the SQLite header.
bool HasSqliteHeader(const std::u16string& path);

}  // namespace lithorex
