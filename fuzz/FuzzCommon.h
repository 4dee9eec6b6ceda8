// Shared pieces of the fuzz targets: a quiet message sink and a scratch folder per process.
#pragma once

#include <string>
#include <unistd.h>

#include "platform/DeepLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Ui.h"

namespace lithorex::fuzz {

class QuietMessages final : public IMessageSink {
 public:
  void Notice(const std::u16string&, const std::u16string&) override {}
  bool Question(const std::u16string&, const std::u16string&) override { return false; }
};

// A folder of this process's own, with the diagnostic log and message boxes silenced into it.
inline const std::string& Scratch() {
  static const std::string folder = [] {
    static QuietMessages quiet;
    SetMessageSink(&quiet);
    const std::string path = Utf16ToUtf8(UserTempFolder()) + "fuzz-" + std::to_string(::getpid());
    CreateFolders(Utf8ToUtf16(path));
    SetDeepLogFolderOverride(Utf8ToUtf16(path + "/logs"));
    return path;
  }();
  return folder;
}

}  // namespace lithorex::fuzz
