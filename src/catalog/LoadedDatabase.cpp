// A loaded file's lifetime: its staging database goes with it.
#include "catalog/LoadedDatabase.h"

#include <sqlite3.h>

#include "platform/Paths.h"

namespace lithorex {

LoadedDatabase::~LoadedDatabase() { CloseStaging(); }

void LoadedDatabase::CloseStaging() {
  if (staging) sqlite3_close_v2(staging);
  staging = nullptr;
  if (!stagingPath.empty() && PathExists(stagingPath)) RemoveFile(stagingPath);
}

}  // namespace lithorex
