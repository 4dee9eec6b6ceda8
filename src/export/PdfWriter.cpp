// The PDF writer, and the client of Folioport that appends its row texts to the PDF files of the
// job folder, loads and unloads the library, paces the rows and finishes the files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <thread>

#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Guard.h"
#include "export/OutputFile.h"
#include "export/PdfWriter.h"
#include "export/QuillonSQLiteParser.h"
#include "recovery/Timestamps.h"

namespace lithorex {
namespace {

constexpr char16_t kColumnSeparator[] = u"ColoumSepraterForPDF";
// Folioport is given a pause before every this many rows of one kind.
constexpr int32_t kRowsPerPause = 50;
// During a pause the progress callback is asked at least this often, so the window stays
// usable and a stop ends the pause.
constexpr int32_t kPauseSliceMilliseconds = 20;

// Folioport's functions; paths and rows are zero-terminated UTF-16.
using WriteRowInFileFn = int32_t (*)(const char16_t* filePath, const char16_t* row, int32_t rowIndex,
                                     int32_t isNewFile);
using GetNumberOfPagesFn = int32_t (*)(const char16_t* filePath);
using FinishAllDocumentsFn = int32_t (*)();
using SetNoticeCallbackFn = void (*)(void (*)(const char16_t*));

void SleepMilliseconds(int32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Folioport's own message box ("Error in WriteRowInFile") goes through the program's notices.
void NoticeFromFolioport(const char16_t* text) {
  if (text) ShowNotice(text);
}

template <typename Function>
Function Symbol(QuillonSQLiteParser& parser, const char* name) {
  void* module = parser.Export().pdfModule;
  return module ? reinterpret_cast<Function>(parser.pdfCalls.symbol(module, name)) : nullptr;
}

// Loads Folioport unless it is loaded; a failure leaves it unloaded and the next row tries again.
void LoadFolioport(QuillonSQLiteParser& parser) {
  if (parser.Export().pdfModule) return;
  parser.Export().pdfModule = parser.pdfCalls.load(parser.pdfCalls.libraryName);
  if (const auto setNotice = Symbol<SetNoticeCallbackFn>(parser, "SetNoticeCallback")) setNotice(&NoticeFromFolioport);
}

// Waits pdfPauseMilliseconds in short slices, asking the progress callback before each; false
// when it asked to stop.
bool PauseBeforeRow(QuillonSQLiteParser& parser) {
  for (int32_t left = parser.pdfPauseMilliseconds(); left > 0; left -= kPauseSliceMilliseconds) {
    if (parser.StopRequested()) return false;
    parser.pdfCalls.sleep(std::min(left, kPauseSliceMilliseconds));
  }
  return true;
}

// A finished PDF file ends with its end-of-file marker; a file whose writing failed does not.
constexpr char kPdfEndMarker[] = "%%EOF";
// The marker is looked for within this many bytes of the end (it may be followed by a line end).
constexpr long kPdfTailBytes = 64;

bool IsCompletePdf(const std::u16string& path) {
  std::FILE* f = std::fopen(PathBytes(path).c_str(), "rb");
  if (!f) return false;
  std::string tail(kPdfTailBytes, '\0');
  size_t n = 0;
  if (std::fseek(f, -kPdfTailBytes, SEEK_END) == 0 || std::fseek(f, 0, SEEK_SET) == 0)
    n = std::fread(tail.data(), 1, tail.size(), f);
  std::fclose(f);
  tail.resize(n);
  return tail.find(kPdfEndMarker) != std::string::npos;
}

// What the component says of a failure; its own reason goes to its error log.
constexpr char kRowNotWritten[] = "the PDF component could not write a row to this file (see its ErrorLog.txt)";
constexpr char kFileNotFinished[] =
    "the PDF component could not finish this file (see its ErrorLog.txt); the incomplete file was removed";

const char16_t* ObjectLabel(uint8_t kind) {
  switch (kind) {
    case kObjectView: return u"View";
    case kObjectIndex: return u"Index";
    default: return u"Trigger";
  }
}

// Writes `row` as the one row of a new document at `path` and finishes it, unloading Folioport
// after; `written` says whether Folioport took the row. False after a failure, which ends the
// export; a file left incomplete is removed. True, writing nothing, without Folioport.
bool WriteWholeDocument(QuillonSQLiteParser& parser, const std::u16string& path, const std::u16string& row,
                        bool& written) {
  LoadFolioport(parser);
  const auto write = Symbol<WriteRowInFileFn>(parser, "WriteRowInFile");
  if (!write) return true;
  written = write(path.c_str(), row.c_str(), 0, 0) != 0;
  const bool finished = parser.UnloadPdfModule();
  if (written && finished && IsCompletePdf(path)) return true;
  parser.Export().Fail(path, written ? kFileNotFinished : kRowNotWritten);
  if (PathExists(path) && !IsCompletePdf(path)) RemoveFile(path);
  return false;
}

}  // namespace

QuillonSQLiteParser::PdfClientCalls QuillonSQLiteParser::DefaultPdfCalls() {
  return {"Folioport", &LoadLibraryByName, &LibrarySymbol, &FreeLibraryHandle, &SleepMilliseconds};
}

std::u16string PdfWriter::RowText(const RecoveredRow& row, const ColumnList& columns,
                                  const std::vector<timestamps::Encoding>* times) {
  std::u16string pdfRow;
  pdfRow.reserve(columns.size() * 48);
  std::string text;
  for (size_t k = 0; k < columns.size(); ++k) {
    // The first comma Folioport sees ends the name: a comma (and the backslash that escapes it)
    // inside a name is escaped.
    for (const char16_t c : columns[k]->name) {
      if (c == u',' || c == u'\\') pdfRow += u'\\';
      pdfRow += c;
    }
    pdfRow += u',';
    text.clear();
    if (k < row.values.size()) row.AppendShownText(text, k, columns, TextUse::kExport);
    if (row.IsCarved()) DropLineBreaks(text, 0);
    AppendUtf16(pdfRow, text);
    pdfRow += kColumnSeparator;
    if (times && k < times->size() && (*times)[k] != timestamps::Encoding::kNone) {
      for (const char16_t c : columns[k]->name + u" (UTC)") {
        if (c == u',' || c == u'\\') pdfRow += u'\\';
        pdfRow += c;
      }
      pdfRow += u',';
      if (k < row.values.size()) AppendUtf16(pdfRow, timestamps::DecodedText(row.values[k], (*times)[k]));
      pdfRow += kColumnSeparator;
    }
  }
  if (row.IsCarved())
    pdfRow += u"Found," + row.OriginText() + u", page " + ToDecimal(row.page) + u", offset " + ToDecimal(row.offset) +
              u", confidence " + ConfidenceName(row.confidence) + kColumnSeparator;
  return pdfRow;
}

bool PdfWriter::WriteRow(const RecoveredRow& row) {
  return parser_.InsertRowInPDF(RowText(WithMediaFiles(row), parser_.columns(), &parser_.timeColumns()), objectName_, row.IsCarved());
}

bool PdfWriter::WriteStatement(const std::u16string& sql) { return parser_.InsertRowInPDF(sql, objectName_, false); }

std::u16string QuillonSQLiteParser::GetRowDataForPDF(const RecoveredRow& row) {
  try {
    return PdfWriter::RowText(row, columns_);
  } catch (const std::exception& e) {
    LOG_FAILURE(e);
    return {};
  }
}

bool QuillonSQLiteParser::InsertRowInPDF(const std::u16string& text, const std::u16string& tableName,
                                         bool isDeleted) {
  if (objectKind_ != kObjectTable) {
    // An object statement is a one-row document of its own; Folioport is unloaded after it.
    const std::u16string label = ObjectLabel(objectKind_);
    const std::u16string row = label + u" NameSpecialSeprater" + tableName + u"RowSeprater" + label +
                               u" SchemaNameSpecialSeprater" + text;
    const std::u16string path = outputFolder_ + u"/" + Export().StemOf(tableName) + u".pdf";
    if (!Export().objectStem.empty() && PathExists(path)) {
      Export().Fail(path, SystemErrorText(EEXIST));
      return false;
    }
    bool written = false;
    const bool done = WriteWholeDocument(*this, path, row, written);
    if (written) ++Export().liveRowsWritten;
    return done;
  }

  const std::u16string& pdfRow = text;
  ExportState& state = Export();
  const std::u16string stem = state.StemOf(tableName);
  const std::u16string folder = outputFolder_ + (isDeleted ? u"/Deleted/" : u"/");
  int32_t& rowsWritten = isDeleted ? state.deletedRowsWritten : state.liveRowsWritten;
  int32_t& fileIndex = isDeleted ? state.deletedFileIndex : state.liveFileIndex;
  auto& files = state.pdfFiles[isDeleted ? 1 : 0];
  const int32_t rowIndex = rowsWritten;
  // Within a job the files are the ones this table started; a writer called alone goes by the
  // name alone.
  const bool inJob = !state.objectStem.empty();
  std::u16string path = inJob && !files.empty() ? files.back().first
                                                : folder + stem + (fileIndex == 0 ? u"" : u"_(" + ToDecimal(fileIndex) + u")") + u".pdf";

  LoadFolioport(*this);
  // A full file is left for the next number; the first row there says it starts a new file.
  int32_t isNewFile = 0;
  if (inJob ? !files.empty() : PathExists(path)) {
    const auto pages = Symbol<GetNumberOfPagesFn>(*this, "GetNumberOfPages");
    if ((pages ? pages(path.c_str()) : 0) >= options_.pagesPerPdf) {
      ++fileIndex;
      // The next number free in the job folder: a number another object's name holds is passed.
      path = folder + (inJob ? state.TakeNumberedName(stem, fileIndex) : stem + u"_(" + ToDecimal(fileIndex) + u")") +
             u".pdf";
      isNewFile = 1;
    }
  }
  const auto write = Symbol<WriteRowInFileFn>(*this, "WriteRowInFile");
  if (!write) return true;
  if (inJob && (files.empty() || files.back().first != path)) {
    // Only a file this job starts is written: one already there is someone else's.
    if (PathExists(path)) {
      state.Fail(path, SystemErrorText(EEXIST));
      return false;
    }
    files.push_back({path, 0});
  }
  // A stop during the pause abandons the row.
  if (rowsWritten % kRowsPerPause == 0 && !PauseBeforeRow(*this)) return true;
  if (write(path.c_str(), pdfRow.c_str(), rowIndex, isNewFile) == 0) {
    state.Fail(path, kRowNotWritten);
    return false;
  }
  ++rowsWritten;
  ++(isDeleted ? state.deletedRowsExported : state.liveRowsExported);
  if (inJob) ++files.back().second;
  return true;
}

bool QuillonSQLiteParser::WritePdfReport(const std::u16string& path, const std::u16string& markup) {
  bool written = false;
  return WriteWholeDocument(*this, path, u"FolioscribeReport\n" + markup, written) && written;
}

void QuillonSQLiteParser::SettlePdfFiles() {
  ExportState& state = Export();
  if (state.pdfFiles[0].empty() && state.pdfFiles[1].empty()) return;
  bool finished = true;
  if (const auto finish = Symbol<FinishAllDocumentsFn>(*this, "FinishAllDocuments")) finished = finish() != 0;
  for (int kind = 0; kind < 2; ++kind) {
    for (const auto& [path, rows] : state.pdfFiles[kind]) {
      if (IsCompletePdf(path)) continue;
      // An unreadable file holds none of its rows for a user; it is not left looking like output.
      (kind == 0 ? state.liveRowsExported : state.deletedRowsExported) -= rows;
      state.Fail(path, kFileNotFinished);
      if (PathExists(path)) RemoveFile(path);
    }
  }
  if (!finished && !state.pdfFiles[0].empty()) state.Fail(state.pdfFiles[0].front().first, kFileNotFinished);
  state.pdfFiles[0].clear();
  state.pdfFiles[1].clear();
}

bool QuillonSQLiteParser::UnloadPdfModule() {
  if (!Export().pdfModule) return true;
  SettlePdfFiles();
  bool finished = true;
  if (const auto finish = Symbol<FinishAllDocumentsFn>(*this, "FinishAllDocuments")) finished = finish() != 0;
  pdfCalls.unload(Export().pdfModule);
  Export().pdfModule = nullptr;
  return finished;
}

}  // namespace lithorex
