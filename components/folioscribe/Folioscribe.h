// Folioscribe: lays out row texts as A4 PDF documents with cairo and pango.
//
// One document per path is kept open in the process; pages are written as they fill and a
// document becomes a valid PDF when it is finished (FinishAllDocuments, or when too many are
// open, the one used longest ago). A path that already
// holds a finished document of ours is reopened: its stored rows are laid out again into a
// temporary file, the new rows follow, and the temporary file replaces the old one when the
// document is finished, so the earlier pages are never lost. A file at the path that carries no
// stored rows (not made here, or never finished) is left untouched and the call fails.
//
// Row texts: a table row is "name,value" + "ColoumSepraterForPDF" for every column (the first
// comma not escaped ends the name: a backslash or comma inside a name is written after a
// backslash); an object statement is
// K + " NameSpecialSeprater" + name + "RowSeprater" + K + " SchemaNameSpecialSeprater" + sql
// with K one of View, Index, Trigger. A report is "FolioscribeReport" and a line feed, then one
// line per item, its fields separated by tabs:
//   ~ SUBTITLE         the line under the heading (first line only)
//   ## TITLE           a section
//   = NAME VALUE       a named value
//   ! TEXT             a warning, in red
//   - TEXT             a note
//   | CAPTION...       a table's captions; its rows follow as  + CELL...
// Anything else is shown as plain text.
#pragma once

#include <cstdint>
#include <string>

#define FOLIOSCRIBE_API __attribute__((visibility("default")))

namespace Folioscribe {

class FOLIOSCRIBE_API CPDFWriter {
 public:
  // Appends one row to the document at filePath (created when missing). rowIndex heads the
  // row's block ("Row 12"; 0 for an object statement); isNewFile is kept with the row.
  // Returns 1; failures are thrown as std::exception, the cause nested inside.
  int32_t WriteRowInFile(const std::u16string& filePath, const std::u16string& row, int32_t rowIndex,
                         int32_t isNewFile);
  // Pages of the document at filePath with every row written so far; 0 when there is no file.
  int32_t GetNumberofPages(const std::u16string& filePath);
  // Finishes every open document; the first failure is thrown after all were tried.
  static void FinishAllDocuments();
};

// Glyphs that no font of the font list could draw, over every row laid out in this process.
FOLIOSCRIBE_API int64_t UnknownGlyphCount();

}  // namespace Folioscribe
