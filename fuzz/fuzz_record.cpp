// The record decoder on one page-sized buffer: the input is a table leaf cell's payload.
#include "FuzzCommon.h"
#include "export/QuillonSQLiteParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lithorex;
  fuzz::Scratch();
  if (size < 2) return 0;
  QuillonSQLiteParser parser;
  parser.File().SetGeometry(4096, 1 + data[1] % 3);  // no file: overflow pages cannot be read
  parser.schemaRead = data[0] & 1;
  const ByteView page(data + 2, size - 2);
  ItemList items;
  int64_t local = 0;
  std::u16string rowid;
  parser.page_usage_cell(13, page, 0, 2, local, items, rowid, u"t");
  items.clear();
  parser.page_usage_cell(10, page, 0, 2, local, items, rowid, u"t");
  items.clear();
  parser.page_usage_cell(2, page, 0, 2, local, items, rowid, u"t");
  return 0;
}
