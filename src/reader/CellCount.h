// How many rows a read of a table can expect: the cells its tree's leaves hold, counted from the
// page headers alone, so a long read can say how far it has come.
#pragma once

#include <cstdint>

#include "reader/BTreeWalker.h"
#include "reader/DatabaseFile.h"

namespace lithorex {

// The cells of the table leaves of the tree rooted at `root` (each leaf's count capped at what
// the page holds); a damaged tree gives the cells of the pages it still reaches. The file's
// damage counts are left as they were: the read that follows counts its damage.
int64_t CountLeafCells(DatabaseFile& file, int64_t root, const WalkHooks& hooks = {});

}  // namespace lithorex
