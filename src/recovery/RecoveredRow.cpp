// Names of row origins and confidences, as the outputs write them.
#include "recovery/RecoveredRow.h"

#include <algorithm>
#include <charconv>

#include "platform/DeepLog.h"
#include "platform/Guard.h"
#include "platform/Text.h"

namespace lithorex {

// Gives recovered rows their text: values for display, the words for origin and confidence, and a
// log line for values that could not be read. AppendShownText picks either the rowid or a style
// for the value, and ShownText wraps it for callers that want a new string. Reported and
// HasUnreadValues look only at the row's own fields, and nothing here changes a row.
void RecoveredRow::AppendShownText(std::string& out, size_t k, const ColumnList& columns, TextUse use) const {
  if (ShowsRowid(k, columns)) {
    if (rowid) {
      // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion always
      // fits; without a rowid nothing is appended.
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, *rowid).ptr);
    }
    return;
  }
  // Both arrays are indexed by TextUse, so element 0 must stay the preview style and element 1 the
  // export style with exact reals.
  static constexpr ValueTextStyle kLive[] = {{.exactReals = false, .unread = "NULL"}, {.exactReals = true, .unread = "NULL"}};
  static constexpr ValueTextStyle kCarved[] = {{.exactReals = false, .null = "", .blob = ""},
                                               {.exactReals = true, .null = "", .blob = ""}};
  // A carved blob whose bytes were read shows as a live one does.
  const bool blobHeld = values[k].valueClass == ValueClass::Blob && values[k].inBytes;
  AppendValueText(out, values[k], (IsCarved() && !blobHeld ? kCarved : kLive)[static_cast<size_t>(use)]);
}

std::string RecoveredRow::ShownText(size_t k, const ColumnList& columns, TextUse use) const {
  std::string text;
  AppendShownText(text, k, columns, use);
  return text;
}

bool RecoveredRow::HasUnreadValues() const {
  for (const ITEM& value : values)
    if (value.unread) return true;
  return false;
}

bool RecoveredRow::Reported() const {
  // Rows read from cells and carved rows of high or medium confidence pass here; a low one needs a
  // partial value.
  if (!IsCarved() || confidence != Confidence::kLow) return true;
  return std::any_of(values.begin(), values.end(), [](const ITEM& value) { return value.partial; });
}

void ReportUnreadValues(const std::u16string& tableName, const RecoveredRow& row) {
  std::u16string positions;
  // Positions count from 1, so unread values at indexes 0 and 2 are logged as "1, 3".
  for (size_t k = 0; k < row.values.size(); ++k)
    if (row.values[k].unread) positions += (positions.empty() ? u"" : u", ") + ToDecimal(static_cast<int64_t>(k + 1));
  if (positions.empty()) return;
  LOG_NOTE(u"Table " + tableName + u", page " + ToDecimal(row.page) + u", cell offset " +
                   ToDecimal(static_cast<int64_t>(row.offset)) + u": values " + positions +
                   u" run past the end of a broken overflow chain and are written as NULL");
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
    case RowOrigin::kMainFile: return u"main file";
    case RowOrigin::kUncommitted: return u"uncommitted";
    case RowOrigin::kScannedCell: return u"page scan";
  }
  return u"";
}

std::u16string RecoveredRow::OriginText() const {
  std::u16string text = OriginName(origin);
  // Free space names its log frame in brackets, as the source of its page; other origins append
  // the number directly, so a journal page with frame 2 gives "journal record 2".
  if (frame && CarvedFromView()) {
    text += u" (wal frame " + ToDecimal(int64_t{frame}) + u" commit " + ToDecimal(int64_t{commit}) + u")";
  } else {
    if (frame) text += (origin == RowOrigin::kJournalPage ? u" record " : u" frame ") + ToDecimal(int64_t{frame});
    if (commit) text += u" commit " + ToDecimal(int64_t{commit});
    if (earlierGeneration) text += u", earlier generation";
  }
  if (rowidFromIndex) text += u", rowid from index";
  if (!alsoFoundIn.empty()) text += u"; " + alsoFoundIn;
  return text;
}

const char16_t* ConfidenceName(Confidence confidence) {
  switch (confidence) {
    case Confidence::kHigh: return u"high";
    case Confidence::kMedium: return u"medium";
    case Confidence::kLow: return u"low";
    case Confidence::kTied: return u"low, one of equal readings";
  }
  return u"";
}

}  // namespace lithorex
