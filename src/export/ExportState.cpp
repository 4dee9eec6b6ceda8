// The end of an export's state.
#include "export/ExportState.h"

#include <sqlite3.h>

namespace lithorex {

ExportState::~ExportState() {
  sqlite3_finalize(insertStatement);
  for (std::FILE* file : csvFiles)
    if (file) std::fclose(file);
  if (outputDatabase) sqlite3_close_v2(outputDatabase);
}

void ExportState::BeginTable() {
  liveRowsWritten = deletedRowsWritten = 1;
  liveFileIndex = deletedFileIndex = 0;
  csvBomWritten = false;
  liveRowsExported = deletedRowsExported = 0;
}

}  // namespace lithorex
