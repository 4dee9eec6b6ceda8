// The row text the CSV and PDF writers read: how one value is appended to it.
#pragma once

#include <string>

namespace lithorex {

// Appends a value with its double quotes doubled; for CSV a value holding a comma, line break or
// double quote is also wrapped in double quotes, so it stays one field. One scan, no copy.
void AppendForRowText(std::u16string& rowText, const std::u16string& value, bool csv);

}  // namespace lithorex
