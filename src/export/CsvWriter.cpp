// The CSV writer: a table becomes a live-rows file (UTF-8 byte-order mark, header line, one
// line per row) and a header-only-then-rows file in "Deleted"; a view, index or trigger becomes
// a title line followed by its statement. Row texts arrive already quoted for CSV.
#include <algorithm>
#include <cstdio>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/QuillonSQLiteParser.h"
#include "export/RowText.h"

namespace lithorex {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Appends to a file that is opened and closed for this one write; false when it cannot be
// opened (the text is then lost, without a message).
bool AppendOnce(const std::u16string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(Utf16ToUtf8(path).c_str(), "ab");
  if (!f) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return true;
}

// A data line of a table: the row text in UTF-8 with its separators turned into commas and
// its closing line feed kept, so a line has one field more than the header. One pass, into a
// buffer reused from row to row.
void DataLine(std::string& out, std::u16string_view row) {
  const std::u16string_view separator = kRowSeparator;
  // The row's last character is dropped and a line feed put in its place; a row that ends in a
  // separator loses the comma it became.
  if (row.ends_with(separator)) row.remove_suffix(separator.size());
  else if (!row.empty()) row.remove_suffix(1);
  out.resize(row.size() * 3 + 1);  // a UTF-16 unit never takes more than three UTF-8 bytes
  char* p = out.data();
  for (size_t i = 0; i < row.size();) {
    const char16_t c = row[i];
    if (c == separator[0] && row.compare(i, separator.size(), separator) == 0) {
      *p++ = ',';
      i += separator.size();
    } else if (c < 0x80) {
      *p++ = static_cast<char>(c);
      ++i;
    } else {
      size_t end = i;
      while (end < row.size() && row[end] >= 0x80) ++end;
      const std::string encoded = Utf16ToUtf8(row.substr(i, end - i));
      p = std::copy(encoded.begin(), encoded.end(), p);
      i = end;
    }
  }
  *p++ = '\n';
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace

bool QuillonSQLiteParser::WriteTableMetaDataInCSVFile(const std::u16string& objectName, int kind, bool isDeleted) {
  try {
    std::string first;
    std::u16string path;
    if (kind == kObjectTable) {
      std::u16string header;
      for (const auto& column : columns) header += (header.empty() ? u"" : u",") + ReplaceAll(column->name, u",", u" ");
      first = Utf16ToUtf8(header + u"\r\n");
      path = outputFolder + (isDeleted ? u"/Deleted/" : u"/") + SafePathComponent(objectName) + u".csv";
    } else if (kind == kObjectView || kind == kObjectIndex || kind == kObjectTrigger) {
      const char* title = kind == kObjectView ? "View Detail" : kind == kObjectIndex ? "Index Detail" : "Trigger Detail";
      first = std::string(title) + "\r\n";
      path = outputFolder + u"/" + SafePathComponent(objectName) + u".csv";
    } else {
      return true;
    }
    for (int slot = 0; slot < 2; ++slot)
      if (Export().csvFiles[slot] && Export().csvFilePaths[slot] == path) {
        std::fclose(Export().csvFiles[slot]);
        Export().csvFiles[slot] = nullptr;
        Export().csvFilePaths[slot].clear();
      }
    std::FILE* f = std::fopen(Utf16ToUtf8(path).c_str(), "wb");
    if (!f) return true;
    if (kind == kObjectTable && !Export().csvBomWritten) {
      std::fwrite(kByteOrderMark, 1, sizeof kByteOrderMark - 1, f);
      Export().csvBomWritten = true;
    }
    std::fwrite(first.data(), 1, first.size(), f);
    std::fclose(f);
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("WriteTableMetaDataInCSVFile", e);
    return true;
  }
}

bool QuillonSQLiteParser::InsertRowInCSV(const std::u16string& rowText, const std::u16string& tableName,
                                         bool isDeleted) {
  const std::u16string path =
      outputFolder + (isDeleted ? u"/Deleted/" : u"/") + SafePathComponent(tableName) + u".csv";
  if (objectKind != kObjectTable) {
    if (objectKind == kObjectView || objectKind == kObjectIndex || objectKind == kObjectTrigger)
      AppendOnce(path, Utf16ToUtf8(rowText));
    return true;
  }
  thread_local std::string bytes;  // reused from row to row
  DataLine(bytes, rowText);
  if (!Export().objectOutputOpen) {
    if (!AppendOnce(path, bytes)) return true;
  } else {
    // While a table is exported its two files stay open across its rows.
    const int slot = isDeleted ? 1 : 0;
    if (!Export().csvFiles[slot] || Export().csvFilePaths[slot] != path) {
      if (Export().csvFiles[slot]) std::fclose(Export().csvFiles[slot]);
      Export().csvFiles[slot] = std::fopen(Utf16ToUtf8(path).c_str(), "ab");
      if (Export().csvFiles[slot]) std::setvbuf(Export().csvFiles[slot], nullptr, _IOFBF, 1 << 16);
      Export().csvFilePaths[slot] = path;
    }
    if (!Export().csvFiles[slot]) return true;
    std::fwrite(bytes.data(), 1, bytes.size(), Export().csvFiles[slot]);
  }
  ++(isDeleted ? Export().deletedRowsExported : Export().liveRowsExported);
  return true;
}

}  // namespace lithorex
