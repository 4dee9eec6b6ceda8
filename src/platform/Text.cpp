// Text conversions shared by the core.
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lithorex {
namespace {

// Converts text between UTF-8, UTF-16, Windows-1252 and raw UTF-16 bytes, and offers trimming,
// replacing, JSON quoting and decimal helpers. NextMultiByte is the shared UTF-8 decoder;
// IsValidUtf8 repeats its byte ranges inline, so the two must change together. Text conversion
// replaces malformed input with U+FFFD and loses it, while path conversion keeps each bad byte as
// a lone surrogate, which WalkPath finds again for PathBytes and DisplayPath. Nothing is
// remembered between calls.
constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; unassigned bytes keep their own value (C1 controls).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns the position after the one or two units written; the caller provides the room. For
// 0x1F600 the subtraction leaves 0xF600, which splits into D83D and DE00.
char16_t* PutCodePoint(char16_t* out, char32_t cp) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

// One UTF-8 sequence that does not start with an ASCII byte, at `s[i]`: its code point, with `i`
// past it; or false, with `i` past the maximal well-formed prefix of the bad sequence (the part
// one U+FFFD stands for).
inline bool NextMultiByte(std::string_view s, size_t& i, char32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  int need;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    // These limits on the second byte shut out overlong forms: E0 below A0 would encode a value
    // under 0x800, and F0 below 90 one under 0x10000. F4 above 8F would pass U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF can start no sequence, so each is a bad
    // sequence of one byte.
    ++i;
    return false;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return false;
    }
    const auto b = static_cast<uint8_t>(s[j]);
    const uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not consumed, as it may start a character of its own: E2 82 41 gives
      // one U+FFFD and then "A".
      i = j;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return true;
}

}  // namespace

// Both conversions write through a pointer into storage sized for the longest result (a UTF-8
// byte never gives more than one UTF-16 unit, a UTF-16 unit never more than three UTF-8 bytes)
// and cut it to length once: every value of every row passes through here.
void AppendUtf16(std::u16string& out, std::string_view s) {
  const size_t start = out.size();
  out.resize(start + s.size());
  char16_t* p = out.data() + start;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      *p++ = b0;
      ++i;
      continue;
    }
    char32_t cp = 0;
    if (NextMultiByte(s, i, cp)) p = PutCodePoint(p, cp);
    else *p++ = kReplacement;
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  AppendUtf16(out, s);
  return out;
}

namespace {

constexpr char16_t kEscapedByteFirst = 0xDC80, kEscapedByteLast = 0xDCFF;

// Splits a wide path into runs of text and escaped bytes: `text` gets each run of text, `byte`
// each escaped byte. An escaped byte is a unit of U+DC80..U+DCFF that does not end a pair.
template <typename Text, typename Byte>
void WalkPath(std::u16string_view path, Text text, Byte byte) {
  size_t run = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char16_t c = path[i];
    // A low surrogate after a high one belongs to a real character: U+10080 is D800 DC80 and has
    // to stay text.
    if (c < kEscapedByteFirst || c > kEscapedByteLast || (i > 0 && path[i - 1] >= 0xD800 && path[i - 1] <= 0xDBFF))
      continue;
    // The run may be empty, as between two neighbouring escaped bytes, so the callbacks must
    // accept empty text.
    text(path.substr(run, i - run));
    byte(static_cast<uint8_t>(c - 0xDC00));
    run = i + 1;
  }
  text(path.substr(run));
}

}  // namespace

std::u16string PathFromBytes(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      ++i;
      continue;
    }
    // A separate cursor, because NextMultiByte moves its index past the whole bad prefix even on
    // failure, and here each bad byte needs its own unit.
    size_t next = i;
    char32_t cp = 0;
    if (NextMultiByte(s, next, cp)) {
      char16_t units[2];
      out.append(units, PutCodePoint(units, cp));
      i = next;
    } else {
      out += static_cast<char16_t>(0xDC00 + b0);  // the bad byte alone; what follows is tried again
      ++i;
    }
  }
  return out;
}

std::string PathBytes(std::u16string_view path) {
  std::string out;
  WalkPath(path, [&](std::u16string_view text) { AppendUtf8(out, text); },
           [&](uint8_t b) { out += static_cast<char>(b); });
  return out;
}

// For showing only: a name that really contains the characters \xE9 looks the same as one holding
// the byte E9, so the result cannot be turned back into a path.
std::string DisplayPath(std::u16string_view path) {
  std::string out;
  WalkPath(path, [&](std::u16string_view text) { AppendUtf8(out, text); },
           [&](uint8_t b) {
             char hex[5];
             std::snprintf(hex, sizeof hex, "\\x%02X", b);
             out += hex;
           });
  return out;
}

bool IsValidUtf8(std::string_view s) {
  // Every text of a table passes here: runs of ASCII are passed eight bytes at a time, and a
  // sequence's bytes are checked in place, with the ranges NextMultiByte allows.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* const end = p + s.size();
  const auto continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      // Copied with memcpy because p may stand at any alignment.
      std::memcpy(&word, p, sizeof word);
      // The mask tests the top bit of all eight bytes at once, so the byte order of the machine
      // does not matter.
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    const uint8_t b0 = *p;
    // Single steps lead up to the non-ASCII byte that stopped the word loop, or through the last
    // few bytes of the text.
    if (b0 < 0x80) {
      ++p;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      // The remaining length is tested first, so a sequence cut off at the end is refused without
      // reading past it.
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) return false;
      p += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return false;
      if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

void AppendUtf8(std::string& out, std::u16string_view s) {
  const size_t start = out.size();
  // Three bytes a unit is enough even for pairs, which take four bytes for two units. The surplus
  // is cut off below.
  out.resize(start + s.size() * 3);
  out.resize(static_cast<size_t>(PutUtf8(out.data() + start, s) - out.data()));
}

char* PutUtf8(char* p, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i keeps the
      // low half from being read again as unpaired.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return p;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  AppendUtf8(out, s);
  return out;
}

std::u16string AnsiToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // From A0 upwards, as in ASCII, the byte value is the code point; only 80 to 9F need the
    // table.
    out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Units 80 to 9F go through the table rather than straight across: U+0081 is found in its own
    // slot, but U+0080 is not there and becomes '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const auto* hit = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
    out.push_back(hit != std::end(kCp1252High) ? static_cast<char>(0x80 + (hit - kCp1252High)) : '?');
  }
  return out;
}

std::u16string Utf16LeBytesToString(const uint8_t* bytes, size_t length, bool upToNul) {
  std::u16string out;
  if (!bytes) return out;
  out.reserve(length / 2 + 1);
  for (size_t i = 0; i < length; i += 2) {
    const char16_t unit = bytes[i] | (i + 1 < length ? bytes[i + 1] << 8 : 0);
    if (unit == 0 && upToNul) break;
    out.push_back(unit);
  }
  return out;
}

std::u16string Utf16BeBytesToString(const uint8_t* bytes, size_t length, bool upToNul) {
  std::u16string out;
  if (!bytes) return out;
  out.reserve(length / 2 + 1);
  for (size_t i = 0; i < length; i += 2) {
    const char16_t unit = (bytes[i] << 8) | (i + 1 < length ? bytes[i + 1] : 0);
    if (unit == 0 && upToNul) break;
    out.push_back(unit);
  }
  return out;
}

std::string ToUtf16LeBytes(std::u16string_view text) {
  std::string out;
  out.resize(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // Split by value, not by copying memory, so the low byte comes first on any machine.
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

std::u16string U16(std::string_view s) { return Utf8ToUtf16(s); }

// Trim, both forms of TrimInPlace and ParseDecimal share this set, so a character added here
// changes all of them.
bool IsWhiteSpace(char16_t c) {
  return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x3000 || c == 0xFEFF ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x1680 || c == 0x85;
}

namespace {

// Where a text starts and ends without the white space around it.
std::pair<size_t, size_t> TrimmedBounds(std::u16string_view t) {
  // For text that is all white space the first loop runs to the end, both bounds meet there and
  // the result is empty.
  size_t b = 0, e = t.size();
  while (b < e && IsWhiteSpace(t[b])) ++b;
  while (e > b && IsWhiteSpace(t[e - 1])) --e;
  return {b, e};
}

}  // namespace

std::u16string Trim(std::u16string_view t) {
  const auto [b, e] = TrimmedBounds(t);
  return std::u16string(t.substr(b, e - b));
}

void TrimInPlace(std::u16string& t) {
  const auto [b, e] = TrimmedBounds(t);
  // The tail goes first: e counts from the original start, and erasing the head would shift it.
  t.erase(e);
  t.erase(0, b);
}

void TrimInPlace(std::string& t) {
  // White space is ASCII or a character of the Basic Multilingual Plane: one to three bytes.
  // The character at `start` is white space and ends exactly at `end`.
  const auto spaceAt = [&t](size_t start, size_t end) {
    size_t i = start;
    char32_t cp = static_cast<uint8_t>(t[start]);
    if (cp < 0x80) ++i;
    else if (!NextMultiByte(std::string_view(t).substr(0, end), i, cp)) return false;
    // The decoded character must fill the whole range, so a space followed by stray continuation
    // bytes does not count as white space.
    return i == end && cp < 0x10000 && IsWhiteSpace(static_cast<char16_t>(cp));
  };
  size_t e = t.size();
  while (e > 0) {
    // Steps back from the last byte to the lead byte: for U+3000, stored as E3 80 80, start ends
    // at e - 3.
    size_t start = e - 1;
    while (start > 0 && e - start < 4 && (static_cast<uint8_t>(t[start]) & 0xC0) == 0x80) --start;
    if (!spaceAt(start, e)) break;
    e = start;
  }
  t.erase(e);
  size_t b = 0;
  // On a break the increment is skipped, so b stays at the first character that is not white
  // space.
  for (size_t length = 1; b < t.size(); b += length) {
    length = 1;
    while (length < 3 && b + length < t.size() && (static_cast<uint8_t>(t[b + length]) & 0xC0) == 0x80) ++length;
    if (!spaceAt(b, b + length)) break;
  }
  t.erase(0, b);
}

std::string JsonQuoted(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  // JSON text is Unicode: a stored value's bytes that are not UTF-8 can only appear replaced.
  std::string wellFormed;
  if (!IsValidUtf8(utf8)) utf8 = wellFormed = Utf16ToUtf8(Utf8ToUtf16(utf8));
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + '"';
}

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
  // An empty pattern matches at every position without moving pos, so the loop would not end.
  if (from.empty()) return text;
  std::u16string out;
  size_t pos = 0;
  // The search goes on in the original text behind the hit, so inserted text is not searched again
  // and replacing "a" with "aa" ends.
  for (size_t hit; (hit = text.find(from, pos)) != std::u16string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  // A hit moves pos by at least one, so zero means there was none and the text is returned as it
  // came.
  if (pos == 0) return text;
  out.append(text, pos, std::u16string::npos);
  return out;
}

// Works on the ASCII letters alone, whatever the locale; accented letters stay as they are and the
// length does not change.
std::u16string ToUpperAscii(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

std::u16string ToLowerAscii(std::u16string text) {
  for (auto& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

int64_t ParseDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  // Takes one sign at most: in "-+5" the second sign stops the digit loop before it starts, and
  // the result is 0.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) break;  // saturate instead of overflowing
    value = value * 10 + (text[i] - u'0');
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) value = static_cast<uint64_t>(INT64_MAX);
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::u16string ToDecimal(int64_t value) {
  // The longest result, the lowest 64-bit number, has 20 characters. to_chars adds no terminator,
  // so the returned end bounds the string.
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return std::u16string(buf + 0, end);
}

}  // namespace lithorex
