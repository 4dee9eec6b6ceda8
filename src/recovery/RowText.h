// The row text the CSV and PDF writers read: how one value is appended to it.
#pragma once

#include <string>

namespace lithorex {

// Appends a value to a row text. For CSV a value holding a comma, line break or double quote is
// wrapped in double quotes with its own double quotes doubled, so it stays one field; for PDF the
// value goes in as it is. One scan, no copy.
void AppendForRowText(std::u16string& rowText, const std::u16string& value, bool csv);

}  // namespace lithorex
