// The command line's record pane.
#include "cli/CliPane.h"

#include <algorithm>

#include "platform/Text.h"

namespace lithorex::cli {

// Prints one list of the record pane as tab-separated lines while merely counting the rows of the
// others. A value for column 0 opens a row, later values fill it, and the next column 0, a new
// header or the destructor writes it out through Flush. Values must therefore arrive row by row,
// column 0 first.
std::string EscapeField(const std::u16string& value) {
  std::string out;
  for (char c : Utf16ToUtf8(value)) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

void CliPane::SetColumns(const std::vector<std::u16string>& captions, int list) {
  rows_[list >= 0 && list < 3 ? list : 0] = 0;
  if (list != list_) return;
  // The last row of the previous table must go out before the new header and column count take
  // over.
  Flush();
  columnCount_ = captions.size();
  std::string line;
  for (size_t i = 0; i < captions.size(); ++i) line += (i ? "\t" : "") + EscapeField(captions[i]);
  std::fprintf(out_, "%s\n", line.c_str());
  headerPrinted_ = true;
}

void CliPane::AddValue(int column, const std::u16string& text, int list) {
  if (list < 0 || list > 2) return;
  if (column == 0) ++rows_[list];
  if (list != list_) return;
  if (column == 0) {
    Flush();
    row_.assign(std::max<size_t>(columnCount_, 1), {});
    pending_ = true;
  }
  // Values that come before any column 0, or after ClearList, belong to no open row and are
  // dropped.
  if (!pending_) return;
  if (static_cast<size_t>(column) >= row_.size()) row_.resize(static_cast<size_t>(column) + 1);
  row_[static_cast<size_t>(column)] = text;
}

void CliPane::ClearList(int list) {
  if (list >= 0 && list < 3) rows_[list] = 0;
  // Discards the unfinished row without printing it; lines already written stay.
  if (list == list_) pending_ = false;
}

void CliPane::Flush() {
  if (!pending_) return;
  std::string line;
  for (size_t i = 0; i < row_.size(); ++i) {
    if (i) line += '\t';
    line += EscapeField(row_[i]);
  }
  std::fprintf(out_, "%s\n", line.c_str());
  pending_ = false;
}

}  // namespace lithorex::cli
