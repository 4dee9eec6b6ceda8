// The CSV writer: a table becomes a live-rows file (UTF-8 byte-order mark, header line, one line
// per row) and a deleted-rows file in "Deleted" whose lines also say where each row was found; a
// view, index or trigger becomes a title line followed by its statement.
#pragma once

#include <string>

#include "export/ExportWriter.h"

namespace lithorex {

namespace timestamps {
enum class Encoding : uint8_t;  // recovery/Timestamps.h
}

class CsvWriter final : public ExportWriter {
 public:
  using ExportWriter::ExportWriter;

  // The data line of a row, ended by CRLF as the header is: a live row has one field per column
  // (a row with fewer values gets empty ones); a carved row has its values (as many as the
  // columns at least), its line breaks left out so that it stays one line, then its origin,
  // page, offset and confidence. A field holding a comma, a double quote or a line break is
  // quoted, its double quotes doubled.
  // `times`, when given, adds after each time column its decoded time.
  static void DataLine(std::string& line, std::string& field, const RecoveredRow& row, const ColumnList& columns,
                       const std::vector<timestamps::Encoding>* times = nullptr);

 protected:
  void BeginStatementObject(const ObjectDescription& object) override;
  bool WriteRow(const RecoveredRow& row) override;
  bool WriteStatement(const std::u16string& sql) override;

 private:
  // Storage reused from row to row.
  std::string line_, field_;
  std::u16string paths_[2];
};

}  // namespace lithorex
