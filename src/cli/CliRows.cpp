// The command line's row printer.
#include "cli/CliRows.h"

#include <cstdint>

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

bool IsJsonNumber(const std::u16string& text) {
  if (text.empty()) return false;
  for (const char16_t c : text)
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.' || c == u'e' || c == u'E')) return false;
  return true;
}

}  // namespace

std::string EscapeField(const std::u16string& value) {
  std::string out;
  for (const char c : Utf16ToUtf8(value)) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::string JsonString(const std::u16string& value) {
  std::string out = "\"";
  for (const char c : Utf16ToUtf8(value)) {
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

void RowPrinter::BeginObject(const ObjectDescription& object) {
  columns_ = object.columns;
  captions_.clear();
  if (!columns_ || columns_->empty()) return;
  for (const auto& column : *columns_) captions_.push_back(WithoutBrackets(Trim(column->name)));
  if (format_ == RowFormat::kJson) return;
  std::vector<std::string> header;
  for (const auto& caption : captions_) header.push_back(Utf16ToUtf8(caption));
  if (provenance_)
    for (const char* caption : kProvenanceCaptions) header.push_back(caption);
  Line(header);
}

bool RowPrinter::Row(const RecoveredRow& row) {
  if (!columns_ || row.IsCarved() != carved_) return true;
  const ItemList& values = row.values;
  if (carved_ && row.confidence == Confidence::kLow) return true;
  if (!carved_ && (values.empty() || values.size() > columns_->size())) return true;

  const std::string provenance[] = {Utf16ToUtf8(row.OriginText()), std::to_string(row.page),
                                    std::to_string(row.offset), Utf16ToUtf8(ConfidenceName(row.confidence))};
  if (format_ == RowFormat::kJson) {
    std::string line = "{";
    for (size_t k = 0; k < captions_.size(); ++k) {
      if (k) line += ", ";
      line += JsonString(captions_[k]) + ": " + (k < values.size() ? JsonValue(row, k) : "null");
    }
    if (provenance_) {
      line += ", \"origin\": \"" + provenance[0] + "\", \"page\": " + provenance[1] + ", \"offset\": " + provenance[2] +
              ", \"confidence\": \"" + provenance[3] + "\"";
    }
    std::fprintf(out_, "%s}\n", line.c_str());
    return true;
  }
  // A carved row has as many fields as it has values; a live row one per column.
  std::vector<std::string> fields(carved_ ? values.size() : captions_.size());
  for (size_t k = 0; k < values.size() && k < fields.size(); ++k) {
    const std::u16string text = carved_ && !row.rowid ? values[k].text : row.ShownText(k, *columns_);
    fields[k] = format_ == RowFormat::kTsv ? EscapeField(text) : Utf16ToUtf8(text);
  }
  if (provenance_) fields.insert(fields.end(), std::begin(provenance), std::end(provenance));
  Line(fields);
  return true;
}

void RowPrinter::Line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += format_ == RowFormat::kTsv ? '\t' : ',';
    line += format_ == RowFormat::kTsv ? fields[i] : CsvField(fields[i]);
  }
  line += format_ == RowFormat::kCsv ? "\r\n" : "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
}

std::string RowPrinter::JsonValue(const RecoveredRow& row, size_t k) const {
  const ITEM& value = row.values[k];
  const std::u16string text = row.ShownText(k, *columns_);
  switch (value.valueClass) {
    case ValueClass::Null:
      // An INTEGER PRIMARY KEY is stored as NULL: its value is the rowid, when the cell had one.
      return text == value.text || text.empty() ? "null" : Utf16ToUtf8(text);
    case ValueClass::Integer:
    case ValueClass::Real:
      // A real that is not finite has no JSON number.
      return IsJsonNumber(text) ? Utf16ToUtf8(text) : JsonString(text);
    case ValueClass::Blob:
      if (!value.inBytes) return "null";
      return "{\"base64\": \"" + Base64(value.bytes) + "\", \"kind\": " +
             JsonString(blobKind_(reinterpret_cast<const uint8_t*>(value.bytes.data()),
                                  static_cast<int64_t>(value.bytes.size()))) +
             "}";
    case ValueClass::Text:
    case ValueClass::Empty:
      return JsonString(text);
  }
  return "null";
}

}  // namespace lithorex::cli
