// The examiner's commands of the command line: the map of a page, a search of every row of
// every table, and a timeline of every time the rows hold, over several files and folders.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliRows.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex::cli {

// What the commands take from the program: loading a file (false after saying why it could not
// be read), the objects of a loaded file by kind ("table", "dropped", "lost", ...), and the stop
// request of Ctrl+C.
struct WorkbenchContext {
  std::function<bool(QuillonSQLiteParser&, const std::u16string&)> load;
  std::function<std::vector<std::pair<const char*, std::u16string>>(QuillonSQLiteParser&)> objects;
  ProgressCallback progress = nullptr;
};

// The SQLite files the FILE arguments name: a file as it is (whatever its header, so that what
// cannot be read is said), a folder's files whose first 16 bytes are the SQLite header (its
// subfolders too with `recursive`), in name order; -wal, -journal and -shm files are read with
// their database, never on their own. A folder that cannot be read is said on standard error.
std::vector<std::u16string> ExpandInputs(const std::vector<std::u16string>& arguments, bool recursive);

// How ForEachFile loads the files; all optional.
struct FileLoop {
  // Every file loaded into this one parser (an export over several files), not a new one each.
  QuillonSQLiteParser* shared = nullptr;
  // Called on the parser before a file is loaded into it.
  std::function<void(QuillonSQLiteParser&)> prepare;
  // A file that could not be loaded (load has said why).
  std::function<void(const std::u16string& path)> unreadable;
  // "12/340 files" on a terminal over several files.
  bool progress = true;
};

// Loads each file in turn and hands it to `each`; a file that cannot be read is said and passed
// over. Returns 0, or 1 when a file could not be read, or the last other status `each` gave.
int ForEachFile(const WorkbenchContext& context, const std::vector<std::u16string>& files,
                const std::function<int(QuillonSQLiteParser& parser, const std::u16string& path)>& each,
                const FileLoop& loop = {});

// page FILE N [--format json]
int PageCommand(const WorkbenchContext& context, const std::u16string& path, int64_t number, bool json);
// search FILE... TEXT [--deleted] [--format tsv|json] [--recursive]
int SearchCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, const std::string& text,
                  bool deleted, RowFormat format);
// timeline FILE... [--format tsv|csv|json] [--recursive]
int TimelineCommand(const WorkbenchContext& context, const std::vector<std::u16string>& files, RowFormat format);

}  // namespace lithorex::cli
