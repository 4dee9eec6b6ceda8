// Matching a searched text against values and pages.
#include "recovery/RowSearch.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "catalog/Columns.h"
#include "platform/Text.h"
#include "reader/Format.h"
#include "reader/Record.h"

namespace lithorex {
namespace {

// Lower case of the letters that have one in the scripts most texts use (Latin, Greek, Cyrillic);
// other characters are their own.
char16_t Lower(char16_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130) return static_cast<char16_t>(c + 1);
  return c;
}

uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

std::u16string Fold(std::u16string text) {
  for (char16_t& c : text) c = Lower(c);
  return text;
}

}  // namespace

SearchNeedle::SearchNeedle(const std::string& utf8) {
  wide_ = Fold(Utf8ToUtf16(utf8));
  folded_ = Utf16ToUtf8(wide_);
  ascii_ = std::all_of(folded_.begin(), folded_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Text of an integer or a real ("-1.5e+20", "inf", "nan") could hold the needle without its
  // bytes being in the file.
  numeric_ = folded_.find_first_not_of("0123456789+-.einfaty") == std::string::npos;
}

bool SearchNeedle::LeafMayHold(const ByteView& page, size_t h, DatabaseFile& file) const {
  if (PageHolds(page)) return true;
  const uint8_t type = page.U8Or(h + format::kPageType);
  const size_t pointers = h + format::kLeafHeaderSize;
  const size_t cells = std::min<size_t>(page.U16Or(h + format::kCellCount),
                                        page.size() > pointers ? (page.size() - pointers) / format::kCellPointerSize : 0);
  // A cell overflows when its payload size (the cell's first varint) is more than the page keeps.
  constexpr uint64_t kLargestPayload = uint64_t{1} << 40;
  for (size_t i = 0; i < cells; ++i) {
    uint64_t payload = 0;
    if (page.Varint(page.U16Or(pointers + i * format::kCellPointerSize), payload) == 0 || payload > kLargestPayload ||
        file.LocalPayloadSize(static_cast<int64_t>(payload), type) < static_cast<int64_t>(payload))
      return true;
  }
  return false;
}

// Whether the page's bytes hold the needle in one of its three forms. A place can start the
// needle only when its byte is the needle's first character and the needle's last character
// lies where the UTF-8 form or the UTF-16 forms end it; sixteen places are tested at once, and
// each one that passes is checked in full. Testing both ends keeps a needle whose characters are
// all common in the file (a word every row holds) cheap: few places pass both.
bool SearchNeedle::PageHolds(const ByteView& page) const {
  const size_t size = page.size(), n = folded_.size();
  const uint8_t* data = page.Ptr(0, size);
  if (!data || n == 0) return false;
  const auto first = static_cast<uint8_t>(folded_.front());
  size_t at = 0;
#if defined(__SSE2__)
  // A letter is compared with its case bit set, which folds both cases onto the needle's own.
  const auto wanted = [](uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); };
  const auto caseBit = [](uint8_t c) { return _mm_set1_epi8(static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0)); };
  const auto last = static_cast<uint8_t>(folded_.back());
  const __m128i firstWanted = wanted(first), firstCase = caseBit(first);
  const __m128i lastWanted = wanted(last), lastCase = caseBit(last);
  const auto equal = [](const uint8_t* p, __m128i c, __m128i foldBit) {
    return _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), foldBit), c);
  };
  // The loads reach 2n - 2 bytes past the sixteen places: those near the page's end are left
  // to the loop below.
  for (const size_t reach = 16 + 2 * (n - 1); size >= reach && at <= size - reach; at += 16) {
    const __m128i starts =
        _mm_and_si128(equal(data + at, firstWanted, firstCase),
                      _mm_or_si128(equal(data + at + n - 1, lastWanted, lastCase),
                                   equal(data + at + 2 * (n - 1), lastWanted, lastCase)));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(starts)); bits != 0; bits &= bits - 1)
      if (StartsAt(page, at + static_cast<size_t>(__builtin_ctz(bits)))) return true;
  }
#endif
  for (; at < size; ++at)
    if (FoldAscii(data[at]) == first && StartsAt(page, at)) return true;
  return false;
}

// The needle with its first character at `at`, in any of the three forms. A UTF-16 form is
// looked at only when the byte beside that character is the zero its high byte would be.
bool SearchNeedle::StartsAt(const ByteView& page, size_t at) const {
  const size_t n = folded_.size();
  const auto* needle = reinterpret_cast<const uint8_t*>(folded_.data());
  // `n` characters `step` bytes apart from `at`, each with a zero `zero` bytes after it.
  const auto matches = [&](size_t step, ptrdiff_t zero) {
    const uint8_t* p = page.Ptr(at - (zero < 0 ? 1 : 0), step * n);
    if (!p) return false;
    p += zero < 0 ? 1 : 0;
    for (size_t k = 0; k < n; ++k)
      if (FoldAscii(p[k * step]) != needle[k] || (zero != 0 && p[k * step + zero] != 0)) return false;
    return true;
  };
  if (matches(1, 0)) return true;
  if (page.U8Or(at + 1, 1) == 0 && matches(2, 1)) return true;
  return at >= 1 && page.U8Or(at - 1, 1) == 0 && matches(2, -1);
}

bool SearchNeedle::InText(std::string_view text) const {
  const size_t n = folded_.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  if (!ascii_) return Utf16ToUtf8(Fold(Utf8ToUtf16(text))).find(folded_) != std::string::npos;
  // An ASCII needle: compared in place, letters folded as they are met (other bytes, those of
  // multi-byte characters included, fold to themselves).
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const char first = folded_[0];
  const size_t last = text.size() - n;
  for (size_t i = 0; i <= last; ++i) {
    if (fold(text[i]) != first) continue;
    size_t k = 1;
    while (k < n && fold(text[i + k]) == folded_[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

bool SearchNeedle::InBytes(std::string_view bytes) const {
  if (InText(bytes)) return true;
  if (bytes.size() < wide_.size() * 2) return false;
  std::u16string units;
  for (const bool bigEndian : {false, true})
    for (size_t start = 0; start < 2; ++start) {
      units.clear();
      for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
        units += Lower(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
      }
      if (units.find(wide_) != std::u16string::npos) return true;
    }
  return false;
}

std::vector<size_t> MatchedColumns(const SearchNeedle& needle, const RecoveredRow& row, const ColumnList& columns) {
  std::vector<size_t> hits;
  thread_local std::string shown;
  for (size_t k = 0; k < row.values.size(); ++k) {
    const ITEM& value = row.values[k];
    // A NULL holds no text (its "NULL" is how it is shown, not what the file holds).
    if ((value.IsStoredNull() && !row.ShowsRowid(k, columns)) || value.unread) continue;
    bool hit;
    if (value.valueClass == ValueClass::Blob && value.inBytes) {
      hit = needle.InBytes(value.bytes);
    } else {
      shown.clear();
      row.AppendShownText(shown, k, columns, TextUse::kExport);
      hit = needle.InText(shown);
    }
    if (hit) hits.push_back(k);
  }
  return hits;
}

std::u16string ColumnCaption(const ColumnList& columns, size_t k) {
  return k < columns.size() ? WithoutBrackets(Trim(columns[k]->name)) : u"c" + ToDecimal(static_cast<int64_t>(k + 1));
}

}  // namespace lithorex
