// The CSV writer, and the files it writes to: a table's live-rows and deleted-rows files with
// their header lines, a view's, index's or trigger's file with its title line.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/CsvWriter.h"
#include "export/OutputFile.h"
#include "export/QuillonSQLiteParser.h"
#include "recovery/Timestamps.h"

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

// The field appended to `line` from `start` on, wrapped in double quotes with its own double
// quotes doubled when it holds a comma, a double quote or a line break, so it stays one field.
// Most fields need nothing, and are only looked at.
void QuoteFrom(std::string& line, size_t start, std::string& field) {
  bool special = false, quotes = false;
  // Eight bytes at a time, looked at one by one only when one of them is ',' or below (the
  // word has a byte under 0x2D): text is mostly letters and multi-byte characters.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const size_t n = line.size();
  for (size_t i = start; i < n;) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, line.data() + i, sizeof word);
      if (((word - kOnes * (',' + 1)) & ~word & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    for (const size_t stop = std::min(n, i + 8); i < stop; ++i) {
      const auto b = static_cast<uint8_t>(line[i]);
      if (b > ',') continue;
      if (b == '"') quotes = special = true;
      else if (b == ',' || b == '\r' || b == '\n') special = true;
    }
  }
  if (!special) return;
  if (!quotes) {
    line.insert(start, 1, '"');
    line += '"';
    return;
  }
  field.assign(line, start);
  line.resize(start);
  line += '"';
  size_t from = 0;
  for (size_t q = field.find('"'); q != std::string::npos; q = field.find('"', q + 1)) {
    line.append(field, from, q + 1 - from);
    line += '"';
    from = q + 1;
  }
  line.append(field, from);
  line += '"';
}

}  // namespace

void CsvWriter::DataLine(std::string& line, std::string& field, const RecoveredRow& row, const ColumnList& columns,
                         const std::vector<timestamps::Encoding>* times) {
  line.clear();
  const bool carved = row.IsCarved();
  const size_t fields = std::max(row.values.size(), columns.size());
  for (size_t k = 0; k < fields; ++k) {
    if (k) line += ',';
    if (k < row.values.size()) {
      const size_t start = line.size();
      row.AppendShownText(line, k, columns, TextUse::kExport);
      if (carved) DropLineBreaks(line, start);
      QuoteFrom(line, start, field);
    }
    // A decoded time is digits, dashes, colons, a space and a dot: it needs no quotes.
    if (times && k < times->size() && (*times)[k] != timestamps::Encoding::kNone) {
      line += ',';
      if (k < row.values.size()) line += timestamps::DecodedText(row.values[k], (*times)[k]);
    }
  }
  if (carved) {
    for (const std::string& evidence : {Utf16ToUtf8(row.OriginText()), std::to_string(row.page),
                                        std::to_string(row.offset), Utf16ToUtf8(ConfidenceName(row.confidence))}) {
      line += ',';
      const size_t start = line.size();
      line += evidence;
      QuoteFrom(line, start, field);
    }
  }
  line += "\r\n";
}

void CsvWriter::BeginStatementObject(const ObjectDescription& object) {
  parser_.WriteTableMetaDataInCSVFile(object.name, object.kind, false);
}

bool CsvWriter::WriteRow(const RecoveredRow& row) {
  DataLine(line_, field_, WithMediaFiles(row), parser_.columns(), &parser_.timeColumns());
  const bool carved = row.IsCarved();
  // The table's files keep their names for all its rows.
  std::u16string& path = paths_[carved ? 1 : 0];
  if (path.empty()) path = parser_.CsvFileOf(objectName_, carved);
  return parser_.WriteCsvDataLine(line_, carved, path);
}

bool CsvWriter::WriteStatement(const std::u16string& sql) { return parser_.InsertStatementInCSV(sql, objectName_); }

bool QuillonSQLiteParser::WriteTableMetaDataInCSVFile(const std::u16string& objectName, int kind, bool isDeleted) {
  try {
    std::string first;
    std::u16string path;
    if (kind == kObjectTable) {
      std::u16string header;
      for (size_t k = 0; k < columns_.size(); ++k) {
        const std::u16string name = ReplaceAll(columns_[k]->name, u",", u" ");
        header += (header.empty() ? u"" : u",") + name;
        if (k < timeColumns_.size() && timeColumns_[k] != timestamps::Encoding::kNone) header += u"," + name + u" (UTC)";
      }
      // A deleted row says where it was found.
      if (isDeleted) header += u",origin,page,offset,confidence";
      first = Utf16ToUtf8(header + u"\r\n");
      path = CsvFileOf(objectName, isDeleted);
    } else if (kind == kObjectView || kind == kObjectIndex || kind == kObjectTrigger) {
      const char* title = kind == kObjectView ? "View Detail" : kind == kObjectIndex ? "Index Detail" : "Trigger Detail";
      first = std::string(title) + "\r\n";
      path = CsvFileOf(objectName, false);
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
    Export().Fail(outputFolder_, e.what());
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
  const std::u16string path = CsvFileOf(objectName, false);
  OutputFile* open = Export().csvFiles[0] && Export().csvFiles[0]->IsOpen() && Export().csvFiles[0]->Path() == path
                         ? Export().csvFiles[0].get()
                         : nullptr;
  if (!open) return AppendOnce(Export(), path, Utf16ToUtf8(statement)) || !Export().inJobFolder;
  if (open->Write(Utf16ToUtf8(statement))) return true;
  Export().Fail(path, open->Error());
  return false;
}

std::u16string QuillonSQLiteParser::CsvFileOf(const std::u16string& tableName, bool isDeleted) {
  return outputFolder_ + (isDeleted ? u"/Deleted/" : u"/") + Export().StemOf(tableName) + u".csv";
}

bool QuillonSQLiteParser::WriteCsvDataLine(std::string_view bytes, bool isDeleted, const std::u16string& path) {
  // The file is the one the header opened.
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
