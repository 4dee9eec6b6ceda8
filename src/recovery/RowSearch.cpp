// Matching a searched text against values and pages.
#include "recovery/RowSearch.h"

#include <algorithm>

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
}

bool SearchNeedle::LeafMayHold(const ByteView& page, size_t h, DatabaseFile& file) const {
  const auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
  const size_t n = folded_.size();
  const auto first = static_cast<uint8_t>(folded_[0]);
  const auto at = [&](size_t i) { return fold(page.U8Or(i)); };
  for (size_t i = 0; i < page.size(); ++i) {
    if (at(i) != first) continue;
    // UTF-8 at i; UTF-16LE at i (c 0 c 0 ...); UTF-16BE at i - 1 (0 c 0 c ...).
    size_t k = 1;
    while (k < n && at(i + k) == static_cast<uint8_t>(folded_[k])) ++k;
    if (k == n && page.Has(i, n)) return true;
    k = 1;
    while (k < n && at(i + 2 * k) == static_cast<uint8_t>(folded_[k]) && page.U8Or(i + 2 * k - 1, 1) == 0) ++k;
    if (k == n && page.Has(i, 2 * n)) return true;
    if (i > 0 && page.U8Or(i - 1, 1) == 0 && page.Has(i - 1, 2 * n)) {
      k = 1;
      while (k < n && page.U8Or(i + 2 * k - 1, 1) == 0 && at(i + 2 * k) == static_cast<uint8_t>(folded_[k])) ++k;
      if (k == n) return true;
    }
  }
  const uint8_t type = page.U8Or(h + format::kPageType);
  const size_t pointers = h + format::kLeafHeaderSize;
  const size_t cells = std::min<size_t>(page.U16Or(h + format::kCellCount),
                                        page.size() > pointers ? (page.size() - pointers) / format::kCellPointerSize : 0);
  const RecordDecoder decoder(file);
  for (size_t i = 0; i < cells; ++i) {
    const CellFront front = decoder.ReadCellFront(type, page, page.U16Or(pointers + i * format::kCellPointerSize));
    if (!front.readable || front.payloadSize > front.localSize) return true;
  }
  return false;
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
