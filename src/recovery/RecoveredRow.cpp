// Names of row origins and confidences, as the outputs write them.
#include "recovery/RecoveredRow.h"

#include "platform/Text.h"

namespace lithorex {

std::u16string RecoveredRow::ShownText(size_t k, const ColumnList& columns) const {
  const ITEM& value = values[k];
  const bool rowidValue = k < columns.size() && columns[k]->pk != u"0" && value.text == u"NULL";
  if (!rowidValue) return value.text;
  return rowid ? ToDecimal(*rowid) : std::u16string();
}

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
