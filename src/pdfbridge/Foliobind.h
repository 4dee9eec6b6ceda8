// Foliobind: a failure-proof front for Folioscribe's PDF writer. Every call forwards to a new
// Folioscribe writer; any failure becomes the result 0 and one line in "ErrorLog.txt", so no
// failure travels back to the caller.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#define FOLIOBIND_API __attribute__((visibility("default")))

namespace Foliobind {

inline constexpr char16_t kErrorLogName[] = u"ErrorLog.txt";
inline constexpr char16_t kWriteFailedNotice[] = u"Error in WriteRowInFile";

class FOLIOBIND_API CPDFWriter {
 public:
  // Folioscribe's WriteRowInFile: non-zero when the row was written; 0 after a failure.
  int32_t WriteRowInFile(const std::u16string& strFilePath, const std::u16string& strRow, int32_t nRowIndex,
                         int32_t bIsNewFile);
  // Folioscribe's GetNumberofPages: the file's pages now; 0 after a failure.
  int32_t GetNumberOfPags(const std::u16string& strFilePath);
  // Appends strErrMsg + " Error in Foliobind" as one line to the error log; when the log
  // cannot be written, the notice "Error in WriteRowInFile" is shown instead.
  void WriteErrorLog(const std::u16string& strErrMsg);
  // Appends strMessage + CR LF to strFile (UTF-8, created when missing, never truncated); the
  // notice "Error in WriteRowInFile" when that fails.
  void WriteMessage(const std::u16string& strFile, const std::u16string& strMessage);
};

// Finishes every open Folioscribe document: 1, or 0 after a failure (logged as above).
FOLIOBIND_API int32_t FinishAllDocuments();

// The message box of this library: the host installs its own; nullptr restores the default,
// which writes the text to standard error.
using NoticeFunction = void (*)(const char16_t* text);
FOLIOBIND_API void SetNoticeFunction(NoticeFunction notice);

// The error log file: "ErrorLog.txt" beside the program, or in the per-user state folder
// ($XDG_STATE_HOME or ~/.local/state, plus "/lithorex/") when the program's folder cannot be
// written. A non-empty override folder (ending in '/') is used instead; tests set one.
FOLIOBIND_API std::u16string ErrorLogPath();
FOLIOBIND_API void SetErrorLogFolder(const std::u16string& folder);

// A caught failure as one log text: its message, then the message of every nested failure
// (outermost first, each after one space), then "Stack Trace " and `stackTrace`.
FOLIOBIND_API std::u16string FailureText(const std::exception& failure, const std::u16string& stackTrace);

}  // namespace Foliobind
