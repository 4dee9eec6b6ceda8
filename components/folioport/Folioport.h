/* Folioport: the C functions through which the program writes PDF files. Strings are
   zero-terminated UTF-16 (char16_t); results are 32-bit signed. Load the library by name
   (libFolioport.so) and look the functions up; they never throw and never fail the caller:
   a failure gives 0 and one line in "ErrorLog.txt". */
#ifndef FOLIOPORT_H
#define FOLIOPORT_H

#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FOLIOPORT_API __attribute__((visibility("default")))

/* Appends one row text to the PDF file at filePath (created when missing). rowIndex is the
   row's 1-based number in its table (0 for an object statement); isNewFile is 1 on the first
   row of a file started because of the page limit. Non-zero when the row was written. */
FOLIOPORT_API int32_t WriteRowInFile(const char16_t* filePath, const char16_t* row, int32_t rowIndex,
                                     int32_t isNewFile);

/* The number of pages the file at filePath has with every row written so far; 0 when there
   is no such file or after a failure. */
FOLIOPORT_API int32_t GetNumberOfPages(const char16_t* filePath);

/* Finishes every open document, after which each file is a complete PDF. Non-zero when all
   were finished. Also run when the library is unloaded. */
FOLIOPORT_API int32_t FinishAllDocuments(void);

/* Installs the host's message box for the notice "Error in WriteRowInFile" (shown only when
   the error log cannot be written); NULL restores the default, standard error. */
FOLIOPORT_API void SetNoticeCallback(void (*notice)(const char16_t* text));

typedef int32_t (*FolioportWriteRowInFileFn)(const char16_t*, const char16_t*, int32_t, int32_t);
typedef int32_t (*FolioportGetNumberOfPagesFn)(const char16_t*);
typedef int32_t (*FolioportFinishAllDocumentsFn)(void);
typedef void (*FolioportSetNoticeCallbackFn)(void (*)(const char16_t*));

#ifdef __cplusplus
}
#endif

#endif
