// Names of row origins and confidences, as the outputs write them.
#include "recovery/RecoveredRow.h"

namespace lithorex {

const char16_t* OriginName(RowOrigin origin) {
  switch (origin) {
    case RowOrigin::kLiveCell: return u"live";
    case RowOrigin::kOrphanPage: return u"orphan page";
    case RowOrigin::kFreeblock: return u"freeblock";
    case RowOrigin::kUnallocated: return u"unallocated";
    case RowOrigin::kFreelistPage: return u"freelist";
    case RowOrigin::kWalFrame: return u"wal";
    case RowOrigin::kJournalPage: return u"journal";
  }
  return u"";
}

const char16_t* ConfidenceName(Confidence confidence) {
  switch (confidence) {
    case Confidence::kHigh: return u"high";
    case Confidence::kMedium: return u"medium";
    case Confidence::kLow: return u"low";
  }
  return u"";
}

}  // namespace lithorex
