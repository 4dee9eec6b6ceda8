// The timeline's lines, gathered per object and sorted once.
#include "export/Timeline.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/Text.h"
#include "recovery/Timestamps.h"

namespace lithorex {
namespace {

void AppendNumber(std::string& out, int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

std::string& Timeline::OpenRowText() {
  if (rowBlocks_.empty() || rowBlocks_.back().size() > kBlockBytes) {
    rowBlocks_.emplace_back();
    rowBlocks_.back().reserve(kBlockBytes + (kBlockBytes >> 2));
  }
  rowStart_ = rowBlocks_.back().size();
  return rowBlocks_.back();
}

void Timeline::CloseRowText(Entry& entry) const {
  entry.rowBlock = static_cast<uint32_t>(rowBlocks_.size() - 1);
  entry.rowStart = static_cast<uint32_t>(rowStart_);
  entry.rowSize = static_cast<uint32_t>(rowBlocks_.back().size() - rowStart_);
}

void Timeline::Read(QuillonSQLiteParser& parser, const std::u16string& file, const std::u16string& object,
                    uint32_t source) {
  std::vector<timestamps::Encoding> encodings;
  // Per column of the object, its fields' index in columns_ (taken columns only).
  std::vector<uint32_t> fieldsOf;
  std::optional<std::u16string> lastOrigin;
  std::string originField;
  EveryRow rows(true, true, [&](const std::u16string&, const ColumnList& columns, const RecoveredRow& row) {
    const size_t count = std::min(row.values.size(), encodings.size());
    bool rowKept = false;
    for (size_t k = 0; k < count; ++k) {
      if (encodings[k] == timestamps::Encoding::kNone) continue;
      const auto instant = timestamps::Decode(row.values[k], encodings[k]);
      if (!instant) continue;
      if (!rowKept) {
        rowKept = true;
        // Most rows share their origin ("live"): its field is made again only when it changes.
        if (std::u16string origin = row.OriginText(); origin != lastOrigin) {
          originField.clear();
          if (format_ == RowFormat::kJson) {
            originField = JsonString(origin);
          } else {
            AppendUtf8(originField, origin);
            if (format_ == RowFormat::kCsv) QuoteFrom(originField, 0);
            else EscapeFrom(originField, 0);
          }
          lastOrigin = std::move(origin);
        }
        std::string& fields = OpenRowText();
        if (format_ == RowFormat::kJson) {
          fields += ", \"origin\": " + originField + ", \"page\": " + std::to_string(row.page) +
                    ", \"offset\": " + std::to_string(row.offset) + ", \"row\": " + JsonRow(row, columns) + "}";
        } else {
          // Built in place: a million rows' temporaries cost more than their text.
          const char separator = format_ == RowFormat::kCsv ? ',' : '\t';
          (fields += separator) += originField;
          AppendNumber(fields += separator, row.page);
          AppendNumber(fields += separator, row.offset);
          AppendRowFields(fields, row, columns, format_);
        }
        entries_.push_back({});
        CloseRowText(entries_.back());
        entries_.back().carved = row.IsCarved() ? 1 : 0;
      } else {
        entries_.push_back(entries_.back());
      }
      entries_.back().micros = instant->unixMicroseconds;
      entries_.back().fraction = instant->fraction ? 1 : 0;
      entries_.back().column = fieldsOf[k];
    }
    return true;
  });
  timestamps::TimeColumnsSink sampler(rows, [&](const ObjectDescription& described,
                                                const std::vector<timestamps::Encoding>& decided) {
    encodings = decided;
    fieldsOf.assign(decided.size(), 0);
    for (size_t k = 0; k < decided.size() && described.columns && k < described.columns->size(); ++k) {
      if (decided[k] == timestamps::Encoding::kNone) continue;
      const std::u16string column = WithoutBrackets(Trim((*described.columns)[k]->name));
      fieldsOf[k] = static_cast<uint32_t>(columns_.size());
      std::string fields;
      if (format_ == RowFormat::kJson)
        fields = ", \"file\": " + JsonString(file) + ", \"table\": " + JsonString(described.name) +
                 ", \"column\": " + JsonString(column) + ", \"encoding\": \"" + timestamps::EncodingName(decided[k]) + "\"";
      else if (format_ == RowFormat::kCsv)
        fields = "," + CsvField(Utf16ToUtf8(file)) + "," + CsvField(Utf16ToUtf8(described.name)) + "," +
                 CsvField(Utf16ToUtf8(column));
      else
        fields = "\t" + EscapeField(file) + "\t" + EscapeField(described.name) + "\t" + EscapeField(column);
      columns_.push_back({std::move(fields), source});
    }
    // A column past the object's columns is never taken.
    for (size_t k = described.columns ? described.columns->size() : 0; k < encodings.size(); ++k)
      encodings[k] = timestamps::Encoding::kNone;
  });
  parser.ReadTableInto(object, sampler, {});
}

void Timeline::Sort() {
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.micros < b.micros; });
}

std::string_view Timeline::Header(RowFormat format) {
  switch (format) {
    case RowFormat::kTsv: return "time\tfile\ttable\tcolumn\torigin\tpage\toffset\tvalues...";
    case RowFormat::kCsv: return "time,file,table,column,origin,page,offset,values...";
    case RowFormat::kJson: break;
  }
  return {};
}

void Timeline::AppendLine(std::string& out, size_t i) const {
  const Entry& entry = entries_[i];
  if (format_ == RowFormat::kJson) out += "{\"time\": \"";
  timestamps::AppendUtc(out, {entry.micros, entry.fraction != 0});
  if (format_ == RowFormat::kJson) out += '"';
  out += columns_[entry.column].fields;
  out += std::string_view(rowBlocks_[entry.rowBlock]).substr(entry.rowStart, entry.rowSize);
}

}  // namespace lithorex
