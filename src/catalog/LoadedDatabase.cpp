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

DamageCounters LoadedDatabase::FileDamage() const {
  DamageCounters total = schemaDamage;
  for (const auto& [name, counters] : tableDamage) total += counters;
  total.orphanPagesLost = static_cast<int64_t>(lostLeaves.size());
  return total;
}

}  // namespace lithorex
