// Text conversions shared by the core: UTF-8 <-> UTF-16, the Windows-1252 "ANSI" code page,
// and the small wide-string helpers the parser uses everywhere.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lithorex {

using StringList = std::vector<std::u16string>;

// Decodes UTF-8; every malformed sequence becomes U+FFFD (one per maximal bad subpart),
// the way the Windows conversion behaves with default flags.
std::u16string Utf8ToUtf16(std::string_view utf8);
void AppendUtf16(std::u16string& out, std::string_view utf8);

// True when every byte is part of a well-formed sequence: Utf8ToUtf16 replaces none.
bool IsValidUtf8(std::string_view utf8);

// Encodes UTF-16; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// The same, appended to `out`.
void AppendUtf8(std::string& out, std::u16string_view utf16);
// The same, written at `out` (room for three bytes a unit); returns the end of what it wrote.
char* PutUtf8(char* out, std::u16string_view utf16);

// A file name is bytes, not text: these take it to a wide path and back without loss. Bytes
// that are not well-formed UTF-8 become the unpaired surrogates U+DC80..U+DCFF (one per byte),
// which no UTF-8 text can give, and PathBytes turns those back into the same bytes.
std::u16string PathFromBytes(std::string_view bytes);
std::string PathBytes(std::u16string_view path);
// A path to show a person, in UTF-8: a byte that is not UTF-8 appears as \xHH.
std::string DisplayPath(std::u16string_view path);

// Windows-1252 to UTF-16. The five unassigned bytes (81, 8D, 8F, 90, 9D) map to the
// C1 controls of the same value, as Windows does.
std::u16string AnsiToUtf16(std::string_view bytes);

// UTF-16 to Windows-1252; characters without a mapping become '?'.
std::string Utf16ToAnsi(std::u16string_view text);

// UTF-16LE / UTF-16BE code units from raw bytes, up to the first zero unit; a final odd
// byte forms a unit with a zero high (LE) or low (BE) byte.
std::u16string Utf16LeBytesToString(const uint8_t* bytes, size_t length, bool upToNul = true);
std::u16string Utf16BeBytesToString(const uint8_t* bytes, size_t length, bool upToNul = true);

// The UTF-16LE bytes of a string (no terminator).
std::string ToUtf16LeBytes(std::u16string_view text);

std::u16string U16(std::string_view ascii_or_utf8);  // shorthand for Utf8ToUtf16

bool IsWhiteSpace(char16_t c);
std::u16string Trim(std::u16string_view text);
// The same without a copy.
void TrimInPlace(std::u16string& text);
// The same of well-formed UTF-8.
void TrimInPlace(std::string& utf8);

bool Contains(std::u16string_view text, std::u16string_view part);
std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to);
std::u16string ToUpperAscii(std::u16string text);
std::u16string ToLowerAscii(std::u16string text);

// The number a value's text was written from (an integer, or a real in its exact text); false
// when the text is not exactly one.
template <typename Number>
bool ParseNumberText(std::u16string_view text, Number& number) {
  char digits[64];
  if (text.size() >= sizeof digits) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0x80) return false;
    digits[i] = static_cast<char>(text[i]);
  }
  const auto parsed = std::from_chars(digits, digits + text.size(), number);
  return parsed.ec == std::errc() && parsed.ptr == digits + text.size();
}

// A UTF-8 text as a JSON string, in its quotes: quotes and backslashes escaped, control
// characters as \u00XX; sequences that are not well formed appear as U+FFFD.
std::string JsonQuoted(std::string_view utf8);

// Leading decimal number of a text (after white space, with an optional sign); 0 when none.
int64_t ParseDecimal(std::u16string_view text);

// Decimal text of a signed 64-bit number ("%I64d").
std::u16string ToDecimal(int64_t value);

}  // namespace lithorex
