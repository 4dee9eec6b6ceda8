// Orphan leaves: when damage cuts a tree (a zeroed or unreadable interior page, a chain deeper
// than a real tree), the leaves below the cut are intact but no walk reaches them. One pass over
// the file finds them, once per file: a table leaf that no tree walked from its root reaches
// and that is not on the freelist is given to a damaged table only on evidence (the pointer map
// names its tree, it has that table's shape alone, only that table lost the key range its rowids
// lie in, or only that table's reachable records look like its records). The others are kept,
// every row, in lost-and-found objects of their shape (FindLostRecords makes them).
#pragma once

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"

namespace lithorex {

// Fills `database.orphanLeaves` and `database.unassignedLeaves`; false when a stop was requested
// (nothing is kept then, so a later read looks again).
bool FindOrphanPages(LoadedDatabase& database, const WalkHooks& hooks);

}  // namespace lithorex
