// The diagnostic log: one UTF-16LE text file per local hour in "DEEP_LOGS", written only when
// an operation catches a failure.
#pragma once

#include <ctime>
#include <exception>
#include <string>
#include <string_view>

namespace lithorex {

inline constexpr char16_t kDeepLogFolderName[] = u"DEEP_LOGS";
inline constexpr char16_t kUnknownFailureMessage[] =
    u"There is Unknown exception occured And Error code is";

// Appends one entry; never throws. sourceFile is accepted and not written.
void WriteDeepLog(std::string_view operationName, int lineNumber, std::string_view sourceFile,
                  const std::u16string& message);

// The guard convention: the failure's text (or the unknown-failure text with errno) logged
// under "<layer>::<function>".
void ReportFailure(std::string_view layer, std::string_view function, int lineNumber,
                   const std::exception& failure);
void WriteLayerLog(std::string_view layer, std::string_view function, int lineNumber, const std::u16string& message);
std::u16string FailureMessage(const std::exception& failure, int errorCode);

// Pieces of an entry, exposed so they can be checked byte for byte.
std::u16string DeepLogEntry(const std::u16string& dateTime, std::string_view operationName,
                            int lineNumber, const std::u16string& message);
std::u16string DeepLogFileName(const std::tm& localTime);

// The folder entries go to: DEEP_LOGS beside the program, or under the per-user state folder
// when the program's folder cannot be written. Ends in '/'.
std::u16string DeepLogFolder();
// Tests point the log elsewhere; an empty path restores the normal choice.
void SetDeepLogFolderOverride(const std::u16string& folder);

}  // namespace lithorex
