// Matching a searched text against values and pages.
#include "recovery/RowSearch.h"

#include <algorithm>
#include <cstring>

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
  for (size_t k = 1; k < folded_.size(); ++k)
    if (Commonness(static_cast<uint8_t>(folded_[k])) < Commonness(static_cast<uint8_t>(folded_[anchor_]))) anchor_ = k;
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

// Whether the page's bytes hold the needle in one of its three forms. The needle's least common
// byte is looked for with memchr (both cases of a letter); every place it is found is the
// needle's `anchor_`-th character in UTF-8, UTF-16LE or UTF-16BE, checked in full there.
bool SearchNeedle::PageHolds(const ByteView& page) const {
  const size_t size = page.size();
  const uint8_t* data = page.Ptr(0, size);
  if (!data) return false;
  const auto lower = static_cast<uint8_t>(folded_[anchor_]);
  const uint8_t upper = lower >= 'a' && lower <= 'z' ? static_cast<uint8_t>(lower - 32) : lower;
  const auto find = [&](const uint8_t* from, uint8_t c) {
    return static_cast<const uint8_t*>(std::memchr(from, c, static_cast<size_t>(data + size - from)));
  };
  const uint8_t* nextLower = find(data, lower);
  const uint8_t* nextUpper = upper != lower ? find(data, upper) : nullptr;
  while (nextLower || nextUpper) {
    const uint8_t* hit = !nextUpper || (nextLower && nextLower < nextUpper) ? nextLower : nextUpper;
    if (HoldsAt(page, static_cast<size_t>(hit - data))) return true;
    if (hit == nextLower) nextLower = hit + 1 < data + size ? find(hit + 1, lower) : nullptr;
    if (hit == nextUpper) nextUpper = hit + 1 < data + size ? find(hit + 1, upper) : nullptr;
  }
  return false;
}

// How often a byte is met in pages, roughly: the anchor is the needle's rarest. Letters are
// looked for in both cases, so only the rarer ones rank below digits.
int SearchNeedle::Commonness(uint8_t c) {
  static constexpr char kLettersByUse[] = "etaoinshrdlcumwfgypbvkjxqz";
  if (c == 0) return 100;
  if (c == ' ') return 90;
  if (c >= '0' && c <= '9') return 40;
  if (const char* letter = c >= 'a' && c <= 'z' ? std::strchr(kLettersByUse, c) : nullptr)
    return 60 - static_cast<int>(letter - kLettersByUse) * 2;
  return 1;
}

// The needle with its `anchor_`-th character at `at`, in any of the three forms. A UTF-16 form
// is looked at only when the byte beside the anchor is the zero its high byte would be.
bool SearchNeedle::HoldsAt(const ByteView& page, size_t at) const {
  const size_t n = folded_.size(), j = anchor_;
  const auto* needle = reinterpret_cast<const uint8_t*>(folded_.data());
  const auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
  // `count` characters `step` bytes apart from `first`, each with a zero `zero` bytes after it.
  const auto matches = [&](size_t first, size_t step, ptrdiff_t zero) {
    const uint8_t* p = page.Ptr(first - (zero < 0 ? 1 : 0), step * n);
    if (!p) return false;
    p += zero < 0 ? 1 : 0;
    for (size_t k = 0; k < n; ++k)
      if (fold(p[k * step]) != needle[k] || (zero != 0 && p[k * step + zero] != 0)) return false;
    return true;
  };
  if (at >= j && matches(at - j, 1, 0)) return true;
  if (at >= 2 * j && page.U8Or(at + 1, 1) == 0 && matches(at - 2 * j, 2, 1)) return true;
  return at >= 2 * j + 1 && page.U8Or(at - 1, 1) == 0 && matches(at - 2 * j, 2, -1);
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
