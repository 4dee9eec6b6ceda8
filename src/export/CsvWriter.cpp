// The CSV writer, and the files it writes to: a table's live-rows and deleted-rows files with
// their header lines, a view's, index's or trigger's file with its title line.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/CsvWriter.h"
#include "export/OutputFile.h"
#include "export/QuillonSQLiteParser.h"

namespace lithorex {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Appends to a file that is opened and closed for this one write (a writer called alone,
// outside a job); a failure is the state's.
bool AppendOnce(ExportState& state, const std::u16string& path, std::string_view bytes) {
  OutputFile file;
  if (file.OpenForAppend(path)) file.Write(bytes);
  if (file.Close()) return true;
  state.Fail(path, file.Error());
  return false;
}

// Appends one field: wrapped in double quotes, with its own double quotes doubled, when it
// holds a comma, a double quote or a line break, so it stays one field.
void AppendCsvField(std::string& line, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += field;
    return;
  }
  line += '"';
  for (const char c : field) {
    line += c;
    if (c == '"') line += '"';
  }
  line += '"';
}

}  // namespace

void CsvWriter::DataLine(std::string& line, std::string& field, const RecoveredRow& row, const ColumnList& columns) {
  line.clear();
  const bool carved = row.IsCarved();
  const size_t fields = std::max(row.values.size(), columns.size());
  for (size_t k = 0; k < fields; ++k) {
    if (k) line += ',';
    if (k >= row.values.size()) continue;
    field.clear();
    row.AppendShownText(field, k, columns, TextUse::kExport);
    if (carved) std::erase_if(field, [](char c) { return c == '\r' || c == '\n'; });
    AppendCsvField(line, field);
  }
  if (carved) {
    for (const std::string& evidence : {Utf16ToUtf8(row.OriginText()), std::to_string(row.page),
                                        std::to_string(row.offset), Utf16ToUtf8(ConfidenceName(row.confidence))}) {
      line += ',';
      AppendCsvField(line, evidence);
    }
  }
  line += "\r\n";
}

void CsvWriter::BeginStatementObject(const ObjectDescription& object) {
  parser_.WriteTableMetaDataInCSVFile(object.name, object.kind, false);
}

bool CsvWriter::WriteRow(const RecoveredRow& row) {
  DataLine(line_, field_, WithMediaFiles(row), parser_.columns);
  return parser_.WriteCsvDataLine(line_, objectName_, row.IsCarved(), path_);
}

bool CsvWriter::WriteStatement(const std::u16string& sql) { return parser_.InsertStatementInCSV(sql, objectName_); }

bool QuillonSQLiteParser::WriteTableMetaDataInCSVFile(const std::u16string& objectName, int kind, bool isDeleted) {
  try {
    std::string first;
    std::u16string path;
    const std::u16string stem = Export().StemOf(objectName);
    if (kind == kObjectTable) {
      std::u16string header;
      for (const auto& column : columns) header += (header.empty() ? u"" : u",") + ReplaceAll(column->name, u",", u" ");
      // A deleted row says where it was found.
      if (isDeleted) header += u",origin,page,offset,confidence";
      first = Utf16ToUtf8(header + u"\r\n");
      path = outputFolder + (isDeleted ? u"/Deleted/" : u"/") + stem + u".csv";
    } else if (kind == kObjectView || kind == kObjectIndex || kind == kObjectTrigger) {
      const char* title = kind == kObjectView ? "View Detail" : kind == kObjectIndex ? "Index Detail" : "Trigger Detail";
      first = std::string(title) + "\r\n";
      path = outputFolder + u"/" + stem + u".csv";
    } else {
      return true;
    }
    // The file stays open for the object's rows or statement; FinishObjectOutput closes it.
    std::unique_ptr<OutputFile>& slot = Export().csvFiles[isDeleted ? 1 : 0];
    if (!CloseCsvFile(slot)) return false;
    slot = std::make_unique<OutputFile>();
    if (slot->Create(path)) {
      // Both files of a table, live and deleted rows, start with the byte-order mark.
      if (kind == kObjectTable) slot->Write(kByteOrderMark);
      slot->Write(first);
    }
    if (!slot->Failed()) return true;
    Export().Fail(path, slot->Error());
    return false;
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    // The output is not what it should be: the export ends with the reason.
    Export().Fail(outputFolder, e.what());
    return false;
  }
}

bool QuillonSQLiteParser::CloseCsvFile(std::unique_ptr<OutputFile>& file) {
  if (!file) return true;
  const bool closed = file->Close();
  if (!closed) Export().Fail(file->Path(), file->Error());
  return closed;
}

bool QuillonSQLiteParser::InsertStatementInCSV(const std::u16string& statement, const std::u16string& objectName) {
  const std::u16string path = outputFolder + u"/" + Export().StemOf(objectName) + u".csv";
  OutputFile* open = Export().csvFiles[0] && Export().csvFiles[0]->IsOpen() && Export().csvFiles[0]->Path() == path
                         ? Export().csvFiles[0].get()
                         : nullptr;
  if (!open) return AppendOnce(Export(), path, Utf16ToUtf8(statement)) || !Export().inJobFolder;
  if (open->Write(Utf16ToUtf8(statement))) return true;
  Export().Fail(path, open->Error());
  return false;
}

bool QuillonSQLiteParser::WriteCsvDataLine(std::string_view bytes, const std::u16string& tableName, bool isDeleted,
                                           std::u16string& path) {
  // The file is the one the header opened.
  path.assign(outputFolder).append(isDeleted ? u"/Deleted/" : u"/");
  if (Export().objectStem.empty()) path += SafePathComponent(tableName);
  else path += Export().objectStem;
  path += u".csv";
  const std::unique_ptr<OutputFile>& file = Export().csvFiles[isDeleted ? 1 : 0];
  OutputFile* open = file && file->IsOpen() && file->Path() == path ? file.get() : nullptr;
  if (!open) {
    // A table's files are made with its header, whose failure ended the export; a row without
    // them comes from a writer called alone, which goes on past a file it cannot write.
    if (Export().objectOutputOpen && Export().inJobFolder) return false;
    if (!AppendOnce(Export(), path, bytes)) return !Export().inJobFolder;
  } else if (!open->WriteRow(bytes)) {
    Export().Fail(path, open->Error());
    return false;
  }
  ++(isDeleted ? Export().deletedRowsExported : Export().liveRowsExported);
  return true;
}

}  // namespace lithorex
