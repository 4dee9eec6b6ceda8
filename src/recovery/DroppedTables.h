// Tables a file no longer lists. DROP TABLE frees the table's schema row and its pages; unless
// secure delete is on, both keep their bytes until reused. Schema records carved from the
// schema tree's free space and from the freelist name such tables and give their statements.
#pragma once

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"

namespace lithorex {

// Fills `database.catalog.droppedTables`: each carved CREATE TABLE whose name no live table,
// view or virtual table has, once (the first found), less the old rows of live tables that were
// renamed or altered (same root page, same columns).
void FindDroppedTables(LoadedDatabase& database, const WalkHooks& hooks);

}  // namespace lithorex
