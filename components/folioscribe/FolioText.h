// UTF-16 <-> UTF-8 for the PDF components, which share no code with the program.
#pragma once

#include <string>
#include <string_view>

namespace Folioscribe {

// An unpaired surrogate becomes U+FFFD.
inline std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c < 0xDC00;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    const int extra = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    static constexpr unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
    out.push_back(static_cast<char>(kLead[extra] | (c >> (6 * extra))));
    for (int k = extra - 1; k >= 0; --k) out.push_back(static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F)));
  }
  return out;
}

// The bytes of a file name the program passed as UTF-16: a byte of the name that is not UTF-8
// comes as an unpaired surrogate U+DC80..U+DCFF and goes back to that byte.
inline std::string ToPathBytes(std::u16string_view path) {
  std::string out;
  size_t run = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    const bool escaped = i < path.size() && path[i] >= 0xDC80 && path[i] <= 0xDCFF &&
                         !(i > 0 && path[i - 1] >= 0xD800 && path[i - 1] < 0xDC00);
    if (!escaped && i < path.size()) continue;
    out += ToUtf8(path.substr(run, i - run));
    if (escaped) out.push_back(static_cast<char>(path[i] - 0xDC00));
    run = i + 1;
  }
  return out;
}

// Every byte that does not start a well-formed sequence becomes U+FFFD.
inline std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      ok = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && c >= kLeast[len] && c < 0x110000 && (c < 0xD800 || c >= 0xE000);
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

}  // namespace Folioscribe
