// The row text the CSV and PDF writers work from: every value followed by "SpecialSepRatrer",
// the row ended by "\n". It is theirs alone: rows reach them as recovered rows.
#pragma once

#include <functional>
#include <string>

#include "catalog/Columns.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

inline constexpr char16_t kRowSeparator[] = u"SpecialSepRatrer";

// Appends a value to a row text. For CSV a value holding a comma, line break or double quote is
// wrapped in double quotes with its own double quotes doubled, so it stays one field; for PDF the
// value goes in as it is. One scan, no copy.
void AppendForRowText(std::u16string& rowText, const std::u16string& value, bool csv);

// The row text of a recovered row. A live row's INTEGER PRIMARY KEY (stored as NULL) shows its
// rowid, and a live row with no values or more values than `columns` gives no text; a carved
// row's values lose their line breaks. False when `stopRequested` answered true between two
// values of a live row (the row is then abandoned).
bool BuildRowText(const RecoveredRow& row, const ColumnList& columns, bool csv,
                  const std::function<bool()>& stopRequested, std::u16string& rowText);

}  // namespace lithorex
