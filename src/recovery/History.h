// A file's history as a source of deleted rows: the older page images a write-ahead log or a
// journal keeps (earlier frames, the file's copy of a page the log replaced, an uncommitted
// tail, a journal's images). The cells such an image held and its free space are rows of the
// table the page belonged to; those the current view no longer has are deleted rows, and those
// whose rowid is live with other values are prior versions. They join the carved rows, so the
// stale-copy rule leaves out every one equal to a live row.
#pragma once

#include <string>
#include <vector>

#include "catalog/LoadedDatabase.h"
#include "reader/BTreeWalker.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

// Gives every older page image of the file to the table it belonged to, once per file: the
// table whose tree holds the page now, else whose tree held it in the file alone, else the one
// table its first record fits best. False when a stop was requested (nothing is kept then).
bool AssignHistoryPages(LoadedDatabase& database, const WalkHooks& hooks);

// Appends the rows of table `tableName` found in the older images of its pages, newest first,
// each row only once.
void CarveHistory(LoadedDatabase& database, const std::u16string& tableName, const ColumnList& columns,
                  size_t leadingValuesSkipped, const RecordOptions& values, const WalkHooks& hooks,
                  std::vector<RecoveredRow>& rows);

// A record found in the free space of a page as the view reads it and, at the same place, in an
// older image of that page (the journal's or log's copy from before it was freed) is one
// record: it is reported once, read where it was whole, with both places in its origin.
void JoinRecordsFoundTwice(std::vector<RecoveredRow>& rows);

}  // namespace lithorex
