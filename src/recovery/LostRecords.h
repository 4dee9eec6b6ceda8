// Records that belong to no table the file names. A freed table leaf whose cells fit no live
// or dropped table still holds rows of something, and an orphan leaf no evidence gives to one
// table holds live rows of one of several: they are kept as objects of their own, one per value
// count, rather than lost from every output.
#pragma once

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"

namespace lithorex {

// Fills `database.catalog.lostTables`, `database.lostPages` and the lost-and-found objects'
// orphan leaves (from `database.unassignedLeaves`, which FindOrphanPages fills first), and stages
// each lost object's table (columns c1..cN) in the staging database. Needs the staging
// database's tables.
void FindLostRecords(LoadedDatabase& database, const WalkHooks& hooks);

}  // namespace lithorex
