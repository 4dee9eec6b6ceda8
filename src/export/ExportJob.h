// The export job: for every loaded file with chosen objects, one dated job folder holding a new
// SQLite database, or CSV or PDF files, with that file's tables, views, triggers and indexes.
// The desktop program and the command line both run it with the objects their user chose.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/Ui.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {

// The chosen objects of one loaded file (its path as it was loaded), each list in the order
// its names should be exported.
struct ExportSelection {
  std::u16string path;
  StringList tables, views, triggers, indexes;
  bool operator==(const ExportSelection&) const = default;
};

// The windows an export drives, all optional: those of a table read.
using ExportWindows = ReadWindows;

// Told when a job folder has been made and before each object is exported.
struct ExportObserver {
  std::function<void(const std::u16string& folder)> folderMade;
  std::function<void(int kind, const std::u16string& name)> objectStarted;
};

// Rows of a table that its files hold, or that the output database committed.
struct ExportedTable {
  std::u16string name;
  int64_t liveRows = 0, deletedRows = 0;
  // What reading the table met that may have cost rows.
  DamageCounters damage;
  // The rows written by where they were found, and the media files written.
  std::array<int64_t, kRowOriginCount> rowsByOrigin{};
  int64_t mediaFiles = 0;
  // The name field of the table's schema row, when it is not the name its statement makes.
  std::u16string nameField;
};

struct ExportedDatabase {
  std::u16string path, folder;
  std::vector<ExportedTable> tables;
  // The deleted entries written of each index that had any.
  std::vector<std::pair<std::u16string, int64_t>> indexEntries;
  // Objects made in the output database of an SQLite export.
  int64_t outputObjects = 0;
};

struct ExportJobResult {
  std::vector<ExportedDatabase> databases;
  bool stopped = false;  // the progress callback asked to stop
  // A job folder or output database could not be made, or a write failed; the job ended there.
  bool failed = false;
  // The write that failed, "PATH: REASON"; empty when none did.
  std::u16string error;
};

// Runs the job with `options`. Every file of `selection` must have been loaded into the parser.
// The output database is closed at the end.
ExportJobResult RunExportJob(QuillonSQLiteParser& parser, const ExportOptions& options, const std::u16string& outputFolder,
                             const std::vector<ExportSelection>& selection, const ExportWindows& windows = {},
                             const ExportObserver& observer = {});
// The same with the options the parser already holds.
ExportJobResult RunExportJob(QuillonSQLiteParser& parser, const std::u16string& outputFolder,
                             const std::vector<ExportSelection>& selection, const ExportWindows& windows = {},
                             const ExportObserver& observer = {});

// The job folder's time stamp: day with two digits, English month abbreviation, two-digit year,
// then hour, minute and second without leading zeros ("05-Mar-21 9.5.7").
std::u16string JobFolderStamp(const std::tm& localTime);

}  // namespace lithorex
