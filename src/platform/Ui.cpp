// The message-box switch and its default (standard error) implementation.
#include "platform/Ui.h"

#include <cstdio>

#include "platform/Text.h"

namespace lithorex {
namespace {

// Sends notices and yes/no questions to a replaceable sink, at first one that prints to standard
// error. This default leaves out the caption and answers every question with false, as it reads no
// input.
class StderrMessages final : public IMessageSink {
 public:
  void Notice(const std::u16string&, const std::u16string& text) override {
    std::fprintf(stderr, "lithorex: %s\n", Utf16ToUtf8(text).c_str());
  }
  bool Question(const std::u16string& caption, const std::u16string& text) override {
    Notice(caption, text);
    return false;
  }
};

StderrMessages g_default;
IMessageSink* g_sink = &g_default;

}  // namespace

// Only the pointer is kept, so the sink must outlive its use here; null brings back the default.
void SetMessageSink(IMessageSink* sink) { g_sink = sink ? sink : &g_default; }
IMessageSink& MessageSink() { return *g_sink; }
void ShowNotice(const std::u16string& text) { g_sink->Notice(kCaption, text); }
bool AskQuestion(const std::u16string& text) { return g_sink->Question(kCaption, text); }

}  // namespace lithorex
