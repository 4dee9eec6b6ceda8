// The text forms of rows the command line and the desktop timeline share.
#include "export/RowText.h"

#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace lithorex {
namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

// Works in two passes: a scan finds the first byte that needs escaping, and only the text from
// there on is rebuilt, so a line with nothing to escape is neither copied nor changed.
void EscapeFrom(std::string& line, size_t start) {
  size_t i = start;
  // Eight bytes at a time while none is a control character or a backslash.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  // Nonzero when some byte of the word is 0x00: 0x00 - 1 borrows to 0xFF, whose high bit survives
  // the masks.
  const auto hasZero = [&](uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, line.data() + i, sizeof word);
    // A byte below 0x20 gets its high bit set by the subtraction (0x09 gives 0xE9), while ~word
    // drops bytes from 0x80 up, so UTF-8 text stays on the fast path. The XOR turns a byte equal
    // to 0x7F or a backslash into the zero that hasZero finds.
    if (((word - kOnes * 0x20) & ~word & kHighs) || hasZero(word ^ (kOnes * 0x7F)) || hasZero(word ^ (kOnes * '\\')))
      break;
  }
  // Finds the exact byte inside the word that stopped the loop above, and covers a tail shorter
  // than eight bytes.
  while (i < line.size()) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') break;
    ++i;
  }
  if (i == line.size()) return;
  const std::string rest = line.substr(i);
  line.resize(i);
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\v': line += "\\v"; break;
      case '\f': line += "\\f"; break;
      case '\\': line += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          line += "\\x";
          // Two digits in each case, high half first: byte 0x1B becomes \x1b.
          line += kHex[byte >> 4];
          line += kHex[byte & 15];
        } else {
          line += c;
        }
    }
  }
}

void QuoteFrom(std::string& line, size_t start) {
  if (line.find_first_of(",\"\r\n", start) == std::string::npos) return;
  const std::string field = line.substr(start);
  line.resize(start);
  line += '"';
  for (const char c : field) {
    line += c;
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') line += '"';
  }
  line += '"';
}

std::string EscapeField(const std::u16string& value) {
  std::string out;
  AppendUtf8(out, value);
  EscapeFrom(out, 0);
  return out;
}

void AppendEscaped(std::string& line, std::string_view utf8) {
  const size_t start = line.size();
  line += utf8;
  EscapeFrom(line, start);
}

std::string CsvField(const std::string& text) {
  std::string out = text;
  QuoteFrom(out, 0);
  return out;
}

std::string JsonString(const std::u16string& value) { return JsonQuoted(Utf16ToUtf8(value)); }

void AppendRowFields(std::string& line, const RecoveredRow& row, const ColumnList& columns, RowFormat format) {
  const char separator = format == RowFormat::kCsv ? ',' : '\t';
  for (size_t k = 0; k < row.values.size(); ++k) {
    line += separator;
    // Taken after the separator, which must itself be neither escaped nor a reason to quote the
    // field.
    const size_t start = line.size();
    row.AppendShownText(line, k, columns, TextUse::kExport);
    if (format == RowFormat::kCsv) QuoteFrom(line, start);
    else EscapeFrom(line, start);
  }
}

std::string JsonRow(const RecoveredRow& row, const ColumnList& columns) {
  std::string out = "{";
  for (size_t k = 0; k < row.values.size(); ++k) {
    if (k) out += ", ";
    // Past the known columns the caption counts from one: k = 2 gives c3.
    const std::u16string caption = k < columns.size() ? WithoutBrackets(Trim(columns[k]->name))
                                                      : u"c" + ToDecimal(static_cast<int64_t>(k + 1));
    out += JsonString(caption) + ": ";
    const ITEM& value = row.values[k];
    // Tested before the stored value, so a column that shows the rowid gives the row's number, or
    // null when that is not known.
    if (row.ShowsRowid(k, columns)) out += row.rowid ? std::to_string(*row.rowid) : "null";
    else if (value.unread || value.valueClass == ValueClass::Null) out += "null";
    else if (value.valueClass == ValueClass::Integer) out += std::to_string(value.integer);
    else out += JsonQuoted(row.ShownText(k, columns, TextUse::kExport));
  }
  return out + "}";
}

}  // namespace lithorex
