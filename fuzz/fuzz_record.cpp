// The record decoder on one page-sized buffer: the input is a cell of a table leaf, an index
// leaf or an interior index page, decoded as a table row or as a schema row.
#include "FuzzCommon.h"
#include "reader/Format.h"
#include "reader/Record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lithorex;
  fuzz::Scratch();
  if (size < 2) return 0;
  DatabaseFile file;
  file.SetGeometry(4096, 1 + data[1] % 3);  // no file: overflow pages cannot be read
  RecordOptions options;
  options.schemaRow = data[0] & 1;
  const ByteView page(data + 2, size - 2);
  RecordDecoder decoder(file);
  for (const uint8_t type : {format::kLeafTablePage, format::kLeafIndexPage, format::kInteriorIndexPage}) {
    const CellFront cell = decoder.ReadCellFront(type, page, 0);
    if (!cell.readable) continue;
    ItemList items;
    decoder.describeContent(page, cell.recordOffset, cell.localSize, cell.payloadSize, options, items);
  }
  return 0;
}
