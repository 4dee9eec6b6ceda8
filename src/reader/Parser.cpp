// The parser object as a whole: construction, opening a file and checking its header, page
// reads, the per-path state of loaded files, and the two text conversions.
#include "reader/QuillonSQLiteParser.h"

#include <sqlite3.h>

#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Guard.h"

namespace lithorex {

QuillonSQLiteParser::QuillonSQLiteParser()
    : tableRows(NewList()), indexRows(NewList()), viewRows(NewList()), triggerRows(NewList()) {}

QuillonSQLiteParser::~QuillonSQLiteParser() {
  UnloadPdfModule();
  CloseAllStagingDatabases();
}

bool QuillonSQLiteParser::StopRequested() {
  return progressCallback && progressCallback(0, callbackData);
}

bool QuillonSQLiteParser::ParseSQLiteFile(const std::u16string& path) {
  try {
    columns.clear();
    columnNames.clear();
    requestedPath = path;
    schemaRead = false;
    return GettableName(path);
  } catch (const std::exception& e) {
    QSP_REPORT("ParseSQLiteFile", e);
    return true;
  }
}

bool QuillonSQLiteParser::GettableName(const std::u16string& path) {
  try {
    openedPath = Trim(path);
    inputFile.Close();
    if (!inputFile.OpenForRead(openedPath)) {
      openedPath.clear();
      ShowNotice(u"File Not Open !");
      return false;
    }
    fileSize = inputFile.Size();

    uint8_t header[format::kDatabaseHeaderSize] = {};
    if (inputFile.Seek(0, CFile64::begin) == 0) inputFile.Read(header, sizeof header);
    const ByteView view(header, sizeof header);

    pageSize = view.U16Or(format::kHeaderPageSize);
    if (pageSize == 1) pageSize = format::kPageSizeCodedAsOne;
    pageSizeByPath.try_emplace(currentPath, pageSize);
    if (pageSize < format::kMinPageSize) {
      ShowNotice(u"File Corrupted.");
      return false;
    }

    textEncoding = static_cast<int32_t>(view.U32Or(format::kHeaderTextEncoding));
    textEncodingByPath.try_emplace(currentPath, textEncoding);
    pageCount = fileSize / pageSize;
    pageCountByPath.try_emplace(currentPath, pageCount);
    if (pageCount < 1) {
      ShowNotice(u"File Corrupted.");
      return false;
    }

    std::vector<uint8_t> buffer(static_cast<size_t>(pageSize));
    schemaRead = false;
    PageWalkContext context;  // empty table name, no windows, not a child walk
    page_usage_btree(buffer, 1, context);
    schemaRead = true;
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("GettableName", e);
    schemaRead = true;
    return true;
  }
}

bool QuillonSQLiteParser::OpenInputFile(const std::u16string& path) {
  try {
    inputFile.Close();
    if (!inputFile.OpenForRead(Trim(path))) return false;
    fileSize = inputFile.Size();
    return true;
  } catch (const std::exception& e) {
    QSP_REPORT("OpenInputFile", e);
    return false;
  }
}

bool QuillonSQLiteParser::ReadPage(int64_t n, std::vector<uint8_t>& buffer) {
  if (n < 1 || n > pageCount || pageSize <= 0) return false;
  buffer.resize(static_cast<size_t>(pageSize));
  const int64_t offset = (n - 1) * pageSize;
  ++pagesRead;
  if (inputFile.Seek(offset, CFile64::begin) != offset) return false;
  return inputFile.Read(buffer.data(), buffer.size()) == buffer.size();
}

void QuillonSQLiteParser::BeginOpen(const std::u16string& path) {
  stagingTableNames.clear();
  tableRows = NewList();
  indexRows = NewList();
  viewRows = NewList();
  triggerRows = NewList();
  currentPath = path;
}

void QuillonSQLiteParser::RegisterCatalog(const std::u16string& path) {
  tableRowsByPath.try_emplace(path, tableRows);
  indexRowsByPath.try_emplace(path, indexRows);
  viewRowsByPath.try_emplace(path, viewRows);
  triggerRowsByPath.try_emplace(path, triggerRows);
}

bool QuillonSQLiteParser::SwitchToDatabase(const std::u16string& path) {
  const auto count = pageCountByPath.find(path);
  const auto size = pageSizeByPath.find(path);
  if (count == pageCountByPath.end() || size == pageSizeByPath.end()) return false;
  pageCount = count->second;
  pageSize = size->second;
  if (auto enc = textEncodingByPath.find(path); enc != textEncodingByPath.end()) textEncoding = enc->second;
  currentPath = path;
  auto pick = [&](std::map<std::u16string, StringListPtr>& byPath, StringListPtr& field) {
    auto it = byPath.find(path);
    field = it != byPath.end() ? it->second : NewList();
  };
  pick(tableRowsByPath, tableRows);
  pick(indexRowsByPath, indexRows);
  pick(viewRowsByPath, viewRows);
  pick(triggerRowsByPath, triggerRows);
  return OpenInputFile(path);
}

std::u16string QuillonSQLiteParser::COnverMultibyteUnicode(const uint8_t* bytes, int64_t length) {
  try {
    if (!bytes || length <= 0) return {};
    size_t n = 0;
    while (n < static_cast<size_t>(length) && bytes[n] != 0) ++n;
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
  } catch (const std::exception& e) {
    QSP_REPORT("COnverMultibyteUnicode", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::CharToString(const uint8_t* bytes, int64_t length) {
  try {
    if (!bytes || length <= 0) return {};
    const auto len = static_cast<size_t>(length);
    size_t n = 0;
    while (n < len && bytes[n] != 0) ++n;
    std::u16string ansi = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), n));
    if (ansi.size() == len) return ansi;
    return Utf16LeBytesToString(bytes, len);
  } catch (const std::exception& e) {
    QSP_REPORT("CharToString", e);
    return {};
  }
}

std::u16string QuillonSQLiteParser::DecodeText(const uint8_t* bytes, size_t length) {
  switch (textEncoding) {
    case format::kEncodingUtf16le:
      return Utf16LeBytesToString(bytes, length);
    case format::kEncodingUtf16be:
      return Utf16BeBytesToString(bytes, length);
    default:
      return COnverMultibyteUnicode(bytes, static_cast<int64_t>(length));
  }
}

}  // namespace lithorex
