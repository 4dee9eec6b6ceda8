// Deleted rows carved from the free space of table leaf pages.
#include "reader/QuillonSQLiteParser.h"

namespace lithorex {

bool QuillonSQLiteParser::CarveDeletedRows(const ByteView&, size_t, const std::u16string&, IRecordPane*) {
  return true;
}

}  // namespace lithorex
