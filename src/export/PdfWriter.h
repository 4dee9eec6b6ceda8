// The PDF writer: table rows and object statements become the row texts Folioport (a library
// loaded by name) appends to PDF files in the job folder. A table's rows are spread over files
// of limited page count (T.pdf, T_(1).pdf, ...), its deleted rows likewise in "Deleted".
#pragma once

#include <string>

#include "export/ExportWriter.h"

namespace lithorex {

namespace timestamps {
enum class Encoding : uint8_t;  // recovery/Timestamps.h
}

class PdfWriter final : public ExportWriter {
 public:
  using ExportWriter::ExportWriter;

  // The row text Folioport takes for a table row: "name,value" + "ColoumSepraterForPDF" for
  // every column (missing values empty, values past the columns dropped); a carved row's values
  // lose their line breaks, and its block ends with where it was found.
  // `times`, when given, adds after each time column its decoded time as a column of its own.
  static std::u16string RowText(const RecoveredRow& row, const ColumnList& columns,
                                const std::vector<timestamps::Encoding>* times = nullptr);

 protected:
  bool WriteRow(const RecoveredRow& row) override;
  bool WriteStatement(const std::u16string& sql) override;
};

}  // namespace lithorex
