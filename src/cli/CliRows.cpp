// The command line's row printer.
#include "cli/CliRows.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace lithorex::cli {
namespace {

// Turns recovered rows into TSV, CSV or JSON lines on one output stream. BeginObject keeps the
// column list and captions and prints the header; Row then filters each row and formats it with
// them, and EndObject or the destructor writes what is left. TSV and CSV lines gather in a shared
// buffer, while a JSON row is written at once. Time columns and the file name must be set before
// BeginObject, since the header is built from them. These captions stand in the order in which Row
// fills its provenance array.
const char* const kProvenanceCaptions[] = {"origin", "page", "offset", "confidence"};

// Three bytes make a 24-bit group that is cut into four 6-bit digits, and '=' stands for digits
// without input. The single byte "M" (0x4D) gives group 0x4D0000, digits 19 and 16, so "TQ==". The
// uint8_t casts keep bytes above 0x7F from sign-extending into the other bits.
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

}  // namespace

// Keeps a pointer to the object's columns, not a copy, so they must stay alive until its last row
// was printed. JSON needs the captions as keys but has no header line.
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
    // The line feed after each field keeps different splits apart: "a", "b" joins to "a\nb\n",
    // while "ab" gives "ab\n".
    for (const auto& field : header) joined += field + '\n';
    if (joined == *lastHeader_) return;
    *lastHeader_ = joined;
  }
  Line(header);
}

bool RowPrinter::Row(const RecoveredRow& row) {
  // Rows of the other kind are passed over with true, as printed ones are, and do not count in
  // Printed().
  if (!columns_ || row.IsCarved() != carved_ || !row.Listed(columns_->size())) return true;
  ++printed_;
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
    // The JSON line goes straight to the stream, so gathered lines must leave first to keep the
    // order.
    Flush();
    std::fprintf(out_, "%s}\n", line.c_str());
    return true;
  }
  // A carved row has as many fields as it has values; a live row one per column. The line is
  // built in place, in one buffer that many lines share before they are written.
  const size_t fieldCount = carved_ ? values.size() : captions_.size();
  const char separator = format_ == RowFormat::kTsv ? '\t' : ',';
  if (file_) {
    // The field is appended raw, then escaped or quoted from this offset on, which leaves earlier
    // fields of the buffer untouched.
    const size_t start = lines_.size();
    AppendUtf8(lines_, *file_);
    if (format_ == RowFormat::kTsv) EscapeFrom(lines_, start);
    else QuoteFrom(lines_, start);
    lines_ += separator;
  }
  for (size_t k = 0; k < fieldCount; ++k) {
    if (k) lines_ += separator;
    // A live row with fewer values than columns gets empty fields, so later columns stay aligned.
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

// Reached at 65536 gathered bytes, after a header, at the end of an object and on destruction.
void RowPrinter::Flush() {
  std::fwrite(lines_.data(), 1, lines_.size(), out_);
  lines_.clear();
}

// The caller checks that `k` is within the values. The rowid test comes first because SQLite
// stores NULL in the record for a column that stands for the rowid.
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
      // A blob whose bytes were not read in is null; the reader has to be asked for them with
      // blobBytes.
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
