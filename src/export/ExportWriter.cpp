// What the writers of an export share, and the writer of each export type.
#include "export/ExportWriter.h"

#include <algorithm>

#include "export/CsvWriter.h"
#include "export/MediaFiles.h"
#include "export/PdfWriter.h"
#include "export/QuillonSQLiteParser.h"
#include "export/SqliteWriter.h"
#include "platform/Guard.h"
#include "platform/Paths.h"

namespace lithorex {

void ExportWriter::BeginObject(const ObjectDescription& object) {
  parser_.Export().TakeObjectStem(SafePathComponent(object.name));
  if (object.kind != kObjectTable) {
    BeginStatementObject(object);
    return;
  }
  if (!parser_.CreateTableInFile(object.name))
    LOG_NOTE(u"Error while creating table " + object.name);
}

bool ExportWriter::WantsCarvedRows() const { return parser_.exportDeletedRecords(); }

bool ExportWriter::Row(const RecoveredRow& row) {
  ExportState& state = parser_.Export();
  // After a failed write nothing more is written, whichever way the reader goes on.
  if (state.failed && state.inJobFolder) return false;
  if (row.IsCarved() ? !parser_.exportDeletedRecords() || !row.Reported() : !parser_.exportActiveRecords()) return true;
  const int64_t before = state.liveRowsExported + state.deletedRowsExported;
  if (!Write(row)) return false;
  if (state.liveRowsExported + state.deletedRowsExported > before) ++state.rowsByOrigin[static_cast<size_t>(row.origin)];
  return true;
}

bool ExportWriter::Write(const RecoveredRow& row) {
  try {
    // Of an index, only its deleted entries are written (as a table's deleted rows).
    if (parser_.objectKind() != kObjectTable && !(parser_.objectKind() == kObjectIndex && row.IsCarved())) return true;
    // A live row with no values, or with more values than the table has columns, is no row of
    // the table's shape: it is counted and not written.
    if (!row.Listed(parser_.columns().size())) {
      ++parser_.Export().rowsNotWritten;
      return true;
    }
    if (!row.IsCarved()) {
      // A stop requested while a row is taken abandons it.
      if (row.values.size() > 1 && parser_.StopRequested()) return false;
    }
    return WriteRow(row);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    // The output is not what it should be: the export ends with the reason.
    parser_.Export().Fail(parser_.outputFolder(), e.what());
    return false;
  }
}

void ExportWriter::DropLineBreaks(std::string& text, size_t from) {
  text.erase(std::remove_if(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                            [](char c) { return c == '\r' || c == '\n'; }),
             text.end());
}

void ExportWriter::Statement(const ObjectDescription&, const std::u16string& sql) { WriteStatementOf(sql); }

bool ExportWriter::WriteStatementOf(const std::u16string& sql) {
  try {
    const uint8_t kind = parser_.objectKind();
    if (kind != kObjectView && kind != kObjectIndex && kind != kObjectTrigger) return true;
    return WriteStatement(sql);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    parser_.Export().Fail(parser_.outputFolder(), e.what());
    return false;
  }
}

const RecoveredRow& ExportWriter::WithMediaFiles(const RecoveredRow& row) {
  const auto held = [](const ITEM& value) { return value.valueClass == ValueClass::Blob && value.inBytes; };
  const bool toFiles = parser_.exportAllMediaFiles() && row.IsCarved() && std::any_of(row.values.begin(), row.values.end(), held);
  // A PDF names a media file from the folder of the PDF (the job folder, or its Deleted folder
  // for a carved row): the name opens it from beside the document wherever the job folder is
  // copied to, says nothing of where the examiner's disk keeps it, and does not make every row
  // of a table wrap around a long path. A CSV file keeps the whole path, which the programs that
  // read its fields open as it stands.
  const bool fromPdfFolder = parser_.exportType() == kExportPDF;
  if (!toFiles && !(fromPdfFolder && std::any_of(row.values.begin(), row.values.end(), [](const ITEM& value) {
        return value.inFile;
      })))
    return row;
  withMedia_ = row;
  if (toFiles) {
    MediaFiles media(parser_, objectName_, true);
    for (ITEM& value : withMedia_.values)
      if (held(value) && !media.Keep(value)) break;
  }
  if (fromPdfFolder) {
    const std::u16string folder = parser_.outputFolder() + (row.IsCarved() ? u"/Deleted/" : u"/");
    for (ITEM& value : withMedia_.values)
      if (value.inFile && value.path.starts_with(folder)) value.path.erase(0, folder.size());
  }
  return withMedia_;
}

void ExportWriter::EndObject() {
  parser_.FinishObjectOutput();
  parser_.Export().EndObjectNames();
}

std::unique_ptr<ExportWriter> MakeExportWriter(QuillonSQLiteParser& parser, const std::u16string& objectName) {
  switch (parser.exportType()) {
    case kExportCSV: return std::make_unique<CsvWriter>(parser, objectName);
    case kExportPDF: return std::make_unique<PdfWriter>(parser, objectName);
    default: return std::make_unique<SqliteWriter>(parser, objectName);
  }
}

}  // namespace lithorex
