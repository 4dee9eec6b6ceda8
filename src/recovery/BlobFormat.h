// Recognises what a blob value holds from its leading bytes, so that an exported media file
// can be given a fitting extension. Every function is pure: it reads at most the first
// 65536 bytes it is given and answers with a lower-case extension without a dot, or
// "unknown".
#pragma once

#include <cstdint>
#include <string>

namespace lithorex::blob {

// No test ever looks past this many leading bytes of a blob, whatever its size.
inline constexpr int64_t kMaxExaminedBytes = 65536;

// The extension for the blob's content: "jpg", "png", "gif", "bmp", "pdf", "tiff", an ISO
// base media extension, "avi", an Office/OpenDocument extension, "tga", "webp", "pbm",
// "pgm", "ppm", "ico", "cur", "svg", "xml", "html", "xpm", "xbm", "txt", "csv", or
// "unknown". A null pointer or a size <= 0 gives "unknown".
std::u16string FormatOfBlob(const uint8_t* data, int64_t size);

// The extension for the major brand of an ISO base media file ("mov", "mp4", "m4v", "m4a",
// "m4p", "3gp", "3g2", "f4v"); unlisted brands give "mp4". Reads bytes 8 to 11 only, so
// `data` must hold at least 12 bytes. A null pointer gives "unknown".
std::u16string ExactFormatOfMp4(const uint8_t* data);

// For a ZIP archive: "docx", "xlsx", "pptx", "odt", "ods", "odp" or "unknown", judged by
// member names and the OpenDocument media type found in its first 65536 bytes.
std::u16string ExtensionOfMicrosoftAndOpenDocumentFiles(const uint8_t* data, int64_t size);

// True when none of the first 65536 bytes is a control byte other than tab, line feed,
// vertical tab, form feed or carriage return. An empty blob (size <= 0 or a null pointer)
// counts as text.
bool CheckTxtFile(const uint8_t* data, int64_t size);

// True when, before the first control byte within the first 65536 bytes, at least two lines
// ended by CR or LF held a comma, tab or semicolon and at least two line ends were seen.
// An empty blob is not delimited text.
bool CheckCSVFile(const uint8_t* data, int64_t size);

}  // namespace lithorex::blob
