// The command line's row printer.
#include "cli/CliRows.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace lithorex::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";
const char* const kProvenanceCaptions[] = {"origin", "page", "offset", "confidence"};

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// Escapes in place the bytes of `line` from `start` on: the common field needs nothing.
void EscapeFrom(std::string& line, size_t start) {
  size_t i = start;
  // Eight bytes at a time while none is a control character or a backslash.
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  const auto hasZero = [&](uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; };
  for (; i + 8 <= line.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, line.data() + i, sizeof word);
    if (((word - kOnes * 0x20) & ~word & kHighs) || hasZero(word ^ (kOnes * 0x7F)) || hasZero(word ^ (kOnes * '\\')))
      break;
  }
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
          line += kHex[byte >> 4];
          line += kHex[byte & 15];
        } else {
          line += c;
        }
    }
  }
}

// Quotes in place the bytes of `line` from `start` on when they hold a comma, a double quote or
// a line break.
void QuoteFrom(std::string& line, size_t start) {
  if (line.find_first_of(",\"\r\n", start) == std::string::npos) return;
  const std::string field = line.substr(start);
  line.resize(start);
  line += '"';
  for (const char c : field) {
    line += c;
    if (c == '"') line += '"';
  }
  line += '"';
}

}  // namespace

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

void RowPrinter::BeginObject(const ObjectDescription& object) {
  columns_ = object.columns;
  captions_.clear();
  if (!columns_ || columns_->empty()) return;
  for (const auto& column : *columns_) captions_.push_back(WithoutBrackets(Trim(column->name)));
  if (format_ == RowFormat::kJson) return;
  std::vector<std::string> header;
  if (file_) header.push_back("file");
  for (size_t k = 0; k < captions_.size(); ++k) {
    header.push_back(Utf16ToUtf8(captions_[k]));
    if (TimeOf(k) != timestamps::Encoding::kNone) header.push_back(header.back() + " (UTC)");
  }
  if (provenance_)
    for (const char* caption : kProvenanceCaptions) header.push_back(caption);
  if (lastHeader_) {
    std::string joined;
    for (const auto& field : header) joined += field + '\n';
    if (joined == *lastHeader_) return;
    *lastHeader_ = joined;
  }
  Line(header);
}

bool RowPrinter::Row(const RecoveredRow& row) {
  if (!columns_ || row.IsCarved() != carved_ || !row.Listed(columns_->size())) return true;
  const ItemList& values = row.values;

  std::array<std::string, 4> provenance;
  if (provenance_)
    provenance = {Utf16ToUtf8(row.OriginText()), std::to_string(row.page), std::to_string(row.offset),
                  Utf16ToUtf8(ConfidenceName(row.confidence))};
  if (format_ == RowFormat::kJson) {
    std::string line = "{";
    if (file_) line += "\"file\": " + JsonString(*file_) + (captions_.empty() ? "" : ", ");
    for (size_t k = 0; k < captions_.size(); ++k) {
      if (k) line += ", ";
      line += JsonString(captions_[k]) + ": " + (k < values.size() ? JsonValue(row, k) : "null");
      if (TimeOf(k) != timestamps::Encoding::kNone) {
        const std::string decoded = k < values.size() ? timestamps::DecodedText(values[k], TimeOf(k)) : std::string();
        line += ", " + JsonString(captions_[k] + u" (UTC)") + ": " + (decoded.empty() ? "null" : JsonQuoted(decoded));
      }
    }
    if (provenance_) {
      line += ", \"origin\": \"" + provenance[0] + "\", \"page\": " + provenance[1] + ", \"offset\": " + provenance[2] +
              ", \"confidence\": \"" + provenance[3] + "\"";
    }
    Flush();
    std::fprintf(out_, "%s}\n", line.c_str());
    return true;
  }
  // A carved row has as many fields as it has values; a live row one per column. The line is
  // built in place, in one buffer that many lines share before they are written.
  const size_t fieldCount = carved_ ? values.size() : captions_.size();
  const char separator = format_ == RowFormat::kTsv ? '\t' : ',';
  if (file_) {
    const size_t start = lines_.size();
    AppendUtf8(lines_, *file_);
    if (format_ == RowFormat::kTsv) EscapeFrom(lines_, start);
    else QuoteFrom(lines_, start);
    lines_ += separator;
  }
  for (size_t k = 0; k < fieldCount; ++k) {
    if (k) lines_ += separator;
    if (k < values.size()) {
      const size_t start = lines_.size();
      row.AppendShownText(lines_, k, *columns_, TextUse::kExport);
      if (format_ == RowFormat::kTsv) EscapeFrom(lines_, start);
      else QuoteFrom(lines_, start);
    }
    // The decoded time needs no escaping: digits, dashes, colons, a space and a dot.
    if (TimeOf(k) != timestamps::Encoding::kNone) {
      lines_ += separator;
      if (k < values.size()) lines_ += timestamps::DecodedText(values[k], TimeOf(k));
    }
  }
  if (provenance_) {
    for (const std::string& field : provenance) {
      lines_ += separator;
      const size_t start = lines_.size();
      lines_ += field;
      if (format_ == RowFormat::kTsv) EscapeFrom(lines_, start);
      else QuoteFrom(lines_, start);
    }
  }
  lines_ += format_ == RowFormat::kCsv ? "\r\n" : "\n";
  if (lines_.size() >= kLinesBufferBytes) Flush();
  return true;
}

void RowPrinter::Line(const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) lines_ += format_ == RowFormat::kTsv ? '\t' : ',';
    const size_t start = lines_.size();
    lines_ += fields[i];
    if (format_ != RowFormat::kTsv) QuoteFrom(lines_, start);
  }
  lines_ += format_ == RowFormat::kCsv ? "\r\n" : "\n";
  Flush();
}

void RowPrinter::Flush() {
  std::fwrite(lines_.data(), 1, lines_.size(), out_);
  lines_.clear();
}

std::string RowPrinter::JsonValue(const RecoveredRow& row, size_t k) const {
  const ITEM& value = row.values[k];
  if (row.ShowsRowid(k, *columns_)) return row.rowid ? std::to_string(*row.rowid) : "null";
  if (value.unread) return "null";
  switch (value.valueClass) {
    case ValueClass::Null:
      return "null";
    case ValueClass::Integer:
      return std::to_string(value.integer);
    case ValueClass::Real: {
      // A real that is not finite has no JSON number.
      const std::string text = ValueText(value, {.exactReals = true});
      return std::isfinite(value.real) ? text : JsonQuoted(text);
    }
    case ValueClass::Blob:
      if (!value.inBytes) return "null";
      return "{\"base64\": \"" + Base64(value.bytes) + "\", \"kind\": " +
             JsonString(blobKind_(reinterpret_cast<const uint8_t*>(value.bytes.data()),
                                  static_cast<int64_t>(value.bytes.size()))) +
             (value.partial ? ", \"partial\": true}" : "}");
    case ValueClass::Text:
    case ValueClass::Empty:
      // A text whose end was lost says so, as a partial blob does.
      if (value.partial) return "{\"text\": " + JsonQuoted(row.ShownText(k, *columns_, TextUse::kExport)) + ", \"partial\": true}";
      return JsonQuoted(row.ShownText(k, *columns_, TextUse::kExport));
  }
  return "null";
}

}  // namespace lithorex::cli
