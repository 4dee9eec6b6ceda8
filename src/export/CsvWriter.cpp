// The CSV writer: a table becomes a live-rows file (UTF-8 byte-order mark, header line, one
// line per row) and a header-only-then-rows file in "Deleted"; a view, index or trigger becomes
// a title line followed by its statement. Row texts arrive already quoted for CSV.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/OutputFile.h"
#include "export/QuillonSQLiteParser.h"
#include "export/RowText.h"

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

// A data line of a table: the row text in UTF-8 with the separators between its values turned
// into commas, as many fields as the header has (a row with fewer values gets empty ones), and
// CRLF at its end as in the header. One pass, into a buffer reused from row to row.
void DataLine(std::string& out, std::u16string_view row, size_t columnCount) {
  const std::u16string_view separator = kRowSeparator;
  // Every value of a row text is followed by the separator, and the row by a line feed.
  if (row.ends_with(u'\n')) row.remove_suffix(1);
  if (row.ends_with(separator)) row.remove_suffix(separator.size());
  size_t fields = 1;
  out.resize(row.size() * 3 + columnCount + 2);  // a UTF-16 unit never takes more than three UTF-8 bytes
  char* p = out.data();
  for (size_t i = 0; i < row.size();) {
    const char16_t c = row[i];
    if (c == separator[0] && row.compare(i, separator.size(), separator) == 0) {
      *p++ = ',';
      ++fields;
      i += separator.size();
    } else if (c < 0x80) {
      *p++ = static_cast<char>(c);
      ++i;
    } else {
      size_t end = i;
      while (end < row.size() && row[end] >= 0x80) ++end;
      p = PutUtf8(p, row.substr(i, end - i));
      i = end;
    }
  }
  for (; fields < columnCount; ++fields) *p++ = ',';
  *p++ = '\r';
  *p++ = '\n';
  out.resize(static_cast<size_t>(p - out.data()));
}

// The data line of a live row built straight from its values: the bytes DataLine makes of the
// row's text (BuildRowText), without the text. A value holding the separator text gets a comma
// and one more field for it there too.
std::string_view LiveDataLine(std::string& out, const RecoveredRow& row, const ColumnList& columns) {
  const std::u16string_view separator = kRowSeparator;
  const ItemList& values = row.values;
  size_t room = 2 * values.size() + columns.size() + 4;
  for (const ITEM& value : values) room += value.text.size() * 3 + 20;
  // A unit never takes more than three bytes, a doubled quote two. The storage only grows, so
  // a row does not pay for clearing it.
  if (out.size() < room) out.resize(room);
  char* p = out.data();
  size_t fields = 1;
  for (size_t k = 0; k < values.size(); ++k) {
    if (k) {
      *p++ = ',';
      ++fields;
    }
    if (row.ShowsRowid(k, columns)) {
      if (row.rowid) p = std::to_chars(p, p + 20, *row.rowid).ptr;
      continue;
    }
    const std::u16string_view value = values[k].text;
    const bool wrap = value.find_first_of(u",\"\r\n") != std::u16string_view::npos;
    if (wrap) *p++ = '"';
    for (size_t i = 0; i < value.size();) {
      const char16_t c = value[i];
      if (c == separator[0] && value.compare(i, separator.size(), separator) == 0) {
        *p++ = ',';
        ++fields;
        i += separator.size();
      } else if (c < 0x80) {
        *p++ = static_cast<char>(c);
        if (c == u'"') *p++ = '"';
        ++i;
      } else {
        size_t end = i;
        while (end < value.size() && value[end] >= 0x80) ++end;
        p = PutUtf8(p, value.substr(i, end - i));
        i = end;
      }
    }
    if (wrap) *p++ = '"';
  }
  for (; fields < columns.size(); ++fields) *p++ = ',';
  *p++ = '\r';
  *p++ = '\n';
  return std::string_view(out.data(), static_cast<size_t>(p - out.data()));
}

}  // namespace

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
    QSP_REPORT("WriteTableMetaDataInCSVFile", e);
    return true;
  }
}

bool QuillonSQLiteParser::CloseCsvFile(std::unique_ptr<OutputFile>& file) {
  if (!file) return true;
  const bool closed = file->Close();
  if (!closed) Export().Fail(file->Path(), file->Error());
  return closed;
}

bool QuillonSQLiteParser::InsertRowInCSV(const std::u16string& rowText, const std::u16string& tableName,
                                         bool isDeleted) {
  const std::u16string path =
      outputFolder + (isDeleted ? u"/Deleted/" : u"/") + Export().StemOf(tableName) + u".csv";
  const int slot = isDeleted ? 1 : 0;
  OutputFile* open = Export().csvFiles[slot] && Export().csvFiles[slot]->IsOpen() &&
                             Export().csvFiles[slot]->Path() == path
                         ? Export().csvFiles[slot].get()
                         : nullptr;
  if (objectKind != kObjectTable) {
    if (objectKind != kObjectView && objectKind != kObjectIndex && objectKind != kObjectTrigger) return true;
    if (!open) return AppendOnce(Export(), path, Utf16ToUtf8(rowText)) || !Export().inJobFolder;
    if (open->Write(Utf16ToUtf8(rowText))) return true;
    Export().Fail(path, open->Error());
    return false;
  }
  thread_local std::string bytes;  // reused from row to row
  DataLine(bytes, rowText, columns.size());
  return WriteCsvDataLine(bytes, tableName, isDeleted);
}

bool QuillonSQLiteParser::InsertLiveRowInCSV(const RecoveredRow& row, const std::u16string& tableName) {
  const ItemList& values = row.values;
  const bool writable = !values.empty() && values.size() <= columns.size();
  // A stop requested while a row is taken abandons it, as BuildRowText does between its values.
  if (writable && values.size() > 1 && StopRequested()) return false;
  if (objectKind != kObjectTable) return true;
  if (!writable) {
    ++Export().rowsNotWritten;
    return true;
  }
  thread_local std::string storage;  // reused from row to row
  return WriteCsvDataLine(LiveDataLine(storage, row, columns), tableName, false);
}

bool QuillonSQLiteParser::WriteCsvDataLine(std::string_view bytes, const std::u16string& tableName,
                                           bool isDeleted) {
  // The path is made in storage reused from row to row; the file is the one the header opened.
  thread_local std::u16string path;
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
