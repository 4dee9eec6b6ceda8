// Orphan leaves: when damage cuts a tree (a zeroed or unreadable interior page, a chain deeper
// than a real tree), the leaves below the cut are intact but no walk reaches them. One pass over
// the file finds them, once per file: a table leaf that no tree walked from its root reaches
// and that is not on the freelist is given to the damaged table whose columns its first record
// fits best; one that fits two damaged tables equally is given to neither and counted as lost.
#pragma once

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"

namespace lithorex {

// Fills `database.orphanLeaves` and `database.lostLeaves`; false when a stop was requested
// (nothing is kept then, so a later read looks again).
bool FindOrphanPages(LoadedDatabase& database, const WalkHooks& hooks);

}  // namespace lithorex
