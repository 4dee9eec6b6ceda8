// Looking for a text in recovered rows: the command line's search and the desktop program's
// Find in All Tables match values the same way. A value holds the text when its shown text (a
// number's decimal text) holds it whatever the case, or a blob's bytes hold it as UTF-8 or as
// UTF-16 of either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/ByteView.h"
#include "reader/DatabaseFile.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

// The text searched for, folded once (ASCII in place; Latin-1, Latin Extended-A, Greek and
// Cyrillic letters through their lower case).
class SearchNeedle {
 public:
  explicit SearchNeedle(const std::string& utf8);

  bool Empty() const { return folded_.empty(); }
  // True when a page's bytes can be looked at for the needle before its cells are decoded: an
  // ASCII needle no number's text can hold.
  bool FiltersPages() const { return ascii_ && !numeric_ && !folded_.empty(); }
  // Whether any cell of the table leaf `page` (B-tree header at `h`) may hold the needle: its
  // bytes hold it (case ignored) as UTF-8, UTF-16LE or UTF-16BE, or a cell's payload goes on to
  // overflow pages (not looked at).
  bool LeafMayHold(const ByteView& page, size_t h, DatabaseFile& file) const;
  // Whether the page's bytes hold the needle in one of its three forms.
  bool PageHolds(const ByteView& page) const;
  bool InText(std::string_view text) const;
  bool InBytes(std::string_view bytes) const;

 private:
  // The needle with its first character at `at`, in any of the three forms.
  bool StartsAt(const ByteView& page, size_t at) const;

  std::u16string wide_;
  std::string folded_;
  bool ascii_ = true, numeric_ = false;
};

// The columns (indexes into row.values) of `row` whose values hold the needle, as the row is
// shown; a NULL holds no text and a value that could not be read none either. Blobs are matched
// by their bytes when the row was read with them (RowReading::blobBytes).
std::vector<size_t> MatchedColumns(const SearchNeedle& needle, const RecoveredRow& row, const ColumnList& columns);

// A column's caption as the outputs name it: its name without brackets, or c1, c2 ... past the
// table's columns.
std::u16string ColumnCaption(const ColumnList& columns, size_t k);

}  // namespace lithorex
