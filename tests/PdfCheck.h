// Reading PDF files back in tests with poppler's command-line tools: the page count pdfinfo
// reports, the text pdftotext finds, and pieces of text that must appear in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lithorex::test {

inline std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

// Pages as pdfinfo reports them; -1 when pdfinfo cannot open the file.
inline int PdfPages(const std::string& path) {
  const std::string info = Output("pdfinfo '" + path + "' 2>/dev/null");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// pdftotext's text without white space and bidirectional marks, so that wrapped lines and
// the placement of spaces around right-to-left runs do not matter.
inline std::string Compact(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
    // U+200E, U+200F, U+202A..U+202E, U+2028 (E2 80 8E/8F/A8/AA..AE) and U+2066..U+2069.
    if (c == 0xE2 && i + 2 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
      if ((b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || b2 == 0xA8 || (b2 >= 0xAA && b2 <= 0xAE))) ||
          (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

inline std::string PdfText(const std::string& path, int page = 0) {
  const std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return Output("pdftotext -enc UTF-8" + range + " '" + path + "' - 2>/dev/null");
}

// Every piece appears in `text`, each after the one before.
inline ::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& pieces) {
  const std::string compact = Compact(text);
  size_t from = 0;
  for (const auto& piece : pieces) {
    const size_t at = compact.find(Compact(piece), from);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "missing in order: " << piece;
    from = at + Compact(piece).size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace lithorex::test
