// Both carvers on one page-sized buffer, judged against a column list the input chooses.
#include "FuzzCommon.h"
#include "recovery/Carving.h"

// Feeds one input to the carver as a leaf page at two header offsets, as both kinds of free page
// and as a page with deleted rows, and renders each row carved from a leaf as text. The leading
// bytes choose geometry and columns but also remain part of the page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lithorex;
  fuzz::Scratch();
  if (size < 4) return 0;
  static const char16_t* const kTypes[] = {u"INTEGER", u"TEXT", u"REAL", u"BLOB", u"", u"varchar(40)", u"DATETIME",
                                           u"int", u"BOOLEAN", u"double"};
  DatabaseFile file;
  // Page sizes run from 512 to 65536 and the second argument from 1 to 3: bytes 3 and 4 give 4096
  // and 2.
  file.SetGeometry(512 << (data[0] % 8), 1 + data[1] % 3);
  ColumnList columns;
  const size_t columnCount = 1 + data[2] % 8;
  for (size_t i = 0; i < columnCount; ++i) {
    auto column = std::make_unique<SQLiteColumnInfo>();
    // Short inputs fall back to byte 3, which the size check above guarantees.
    const uint8_t choice = data[3 + i < size ? 3 + i : 3];
    column->name = u"c" + ToDecimal(static_cast<int64_t>(i));
    column->type = kTypes[choice % 10];
    column->notnull = choice & 0x10 ? u"1" : u"0";
    column->pk = i == 0 && (choice & 0x20) ? u"1" : u"0";
    columns.push_back(std::move(column));
  }
  DescribeColumns(columns);
  const ByteView page(data, size);
  Carver carver(file, columns);
  // Page 1 of an SQLite file has its b-tree header after the 100-byte file header.
  for (const size_t headerOffset : {size_t{0}, size_t{100}}) {
    std::vector<Carver::CarvedRow> rows;
    carver.CarveLeafPage(page, headerOffset, rows);
    for (const auto& row : rows) {
      const RecoveredRow recovered = Carver::ToRecoveredRow(row, 2);
      std::string text;
      for (size_t k = 0; k < recovered.values.size(); ++k)
        recovered.AppendShownText(text, k, columns, k % 2 ? TextUse::kExport : TextUse::kPreview);
    }
    carver.ForLeafNodes(page, headerOffset);
  }
  // The same bytes as a freed leaf and as a trunk page of the freelist.
  std::vector<Carver::CarvedRow> rows;
  carver.CarveFreePage(page, FreePage{3, false}, rows);
  carver.CarveFreePage(page, FreePage{4, true}, rows);
  carver.GetDeletedRowData(page);
  return 0;
}
