// The exported C functions, each a call on Foliobind's writer. Nothing is thrown across the
// C boundary.
#include "Folioport.h"

#include <string>

#include "Foliobind.h"

namespace {

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// The safety net: documents still open when the library goes away are finished.
__attribute__((destructor)) void FinishOnUnload() { FinishAllDocuments(); }

}  // namespace

extern "C" {

int32_t WriteRowInFile(const char16_t* filePath, const char16_t* row, int32_t rowIndex, int32_t isNewFile) {
  try {
    return Foliobind::CPDFWriter().WriteRowInFile(Text(filePath), Text(row), rowIndex, isNewFile);
  } catch (...) {
    return 0;  // only an allocation failure gets here
  }
}

int32_t GetNumberOfPages(const char16_t* filePath) {
  try {
    return Foliobind::CPDFWriter().GetNumberOfPags(Text(filePath));
  } catch (...) {
    return 0;
  }
}

int32_t FinishAllDocuments(void) {
  try {
    return Foliobind::FinishAllDocuments();
  } catch (...) {
    return 0;
  }
}

void SetNoticeCallback(void (*notice)(const char16_t* text)) { Foliobind::SetNoticeFunction(notice); }

}  // extern "C"
