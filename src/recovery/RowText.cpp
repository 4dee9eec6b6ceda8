// The row text the CSV and PDF writers read.
#include "recovery/RowText.h"

namespace lithorex {

// The first loop settles how the value is appended: in CSV, a,b only gains outer quotes, while a"b
// is copied character by character to become "a""b".
void AppendForRowText(std::u16string& rowText, const std::u16string& value, bool csv) {
  bool quote = false, special = false;
  for (const char16_t c : value) {
    if (c == u'"') quote = special = true;
    else if (c == u',' || c == u'\r' || c == u'\n') special = true;
  }
  const bool wrap = csv && special;
  if (wrap) rowText += u'"';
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


}  // namespace lithorex
