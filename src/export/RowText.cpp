// The row text of the CSV and PDF writers.
#include "export/RowText.h"

#include <algorithm>


namespace lithorex {

void AppendForRowText(std::u16string& rowText, const std::u16string& value, bool csv) {
  bool quote = false, special = false;
  for (const char16_t c : value) {
    if (c == u'"') quote = special = true;
    else if (c == u',' || c == u'\r' || c == u'\n') special = true;
  }
  const bool wrap = csv && special;
  if (wrap) rowText += u'"';
  // Only a double quote needs the character-by-character copy; a comma or line break just needs
  // the wrapping. In CSV, a"b becomes "a""b".
  if (!quote || !csv) {
    rowText += value;
  } else {
    for (const char16_t c : value) {
      rowText += c;
      if (c == u'"') rowText += c;
    }
  }
  if (wrap) rowText += u'"';
}

bool BuildRowText(const RecoveredRow& row, const ColumnList& columns, bool csv,
                  const std::function<bool()>& stopRequested, std::u16string& rowText) {
  rowText.clear();
  const ItemList& values = row.values;
  if (row.IsCarved()) {
    for (const ITEM& value : values) {
      std::u16string text = value.text;
      // Works on a copy because the row is const. With line breaks gone, only a comma or double
      // quote can still cause wrapping.
      std::erase_if(text, [](char16_t c) { return c == u'\r' || c == u'\n'; });
      AppendForRowText(rowText, text, csv);
      rowText += kRowSeparator;
    }
    rowText += u'\n';
    return true;
  }
  // True with an empty text, without even the closing line break.
  if (values.empty() || values.size() > columns.size()) return true;
  // One for the final line break, then 20 per value for the 16-character separator and some
  // quoting: lengths 3 and 5 reserve 49. Longer text just grows the string.
  size_t textLength = 1;
  for (const auto& value : values) textLength += value.text.size() + 20;
  rowText.reserve(textLength);
  for (size_t k = 0; k < values.size(); ++k) {
    // Not asked before the first value, so a one-value row is never abandoned.
    if (k > 0 && stopRequested && stopRequested()) {
      rowText.clear();
      return false;
    }
    AppendForRowText(rowText, row.ShownText(k, columns), csv);
    rowText += kRowSeparator;
  }
  rowText += u'\n';
  return true;
}

}  // namespace lithorex
