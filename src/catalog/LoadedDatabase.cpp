// A loaded file's lifetime: its staging database goes with it.
#include "catalog/LoadedDatabase.h"

#include <sqlite3.h>

#include "platform/Paths.h"

namespace lithorex {

// Ends a loaded file's staging database with it, and sums up what reading the file met.
// CloseStaging may also be called before the destructor: it leaves `staging` null, so a second
// call closes nothing.
LoadedDatabase::~LoadedDatabase() { CloseStaging(); }

void LoadedDatabase::CloseStaging() {
  if (staging) sqlite3_close_v2(staging);
  staging = nullptr;
  // Removed only after the connection is closed, since some systems refuse to delete an open file.
  if (!stagingPath.empty() && PathExists(stagingPath)) RemoveFile(stagingPath);
}

DamageCounters LoadedDatabase::FileDamage() const {
  DamageCounters total = schemaDamage;
  for (const auto& [name, counters] : tableDamage) total += counters;
  // A leaf that fits two tables is counted once, in its object.
  total.orphanPagesInLostAndFound = 0;
  for (const auto& [name, pages] : lostOrphanPages) total.orphanPagesInLostAndFound += static_cast<int64_t>(pages.size());
  total.orphanRowsInLostAndFound = 0;
  for (const auto& [name, rows] : lostOrphanRows) total.orphanRowsInLostAndFound += rows;
  return total;
}

// With two objects holding 2 rows and 1 row, the clauses are joined by "; " and say "2 rows" and
// "1 row".
std::u16string LoadedDatabase::RowsWaitingNote(const std::u16string& table) const {
  const auto waiting = rowsOfShapeWaiting.find(table);
  if (waiting == rowsOfShapeWaiting.end()) return {};
  std::u16string note;
  for (const auto& [object, rows] : waiting->second)
    note += (note.empty() ? u"" : u"; ") + ToDecimal(rows) + (rows == 1 ? u" row" : u" rows") +
            u" of its shape, cut off from their tree, wait in " + object;
  return note;
}

}  // namespace lithorex
