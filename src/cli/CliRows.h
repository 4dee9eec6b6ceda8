// How the command line prints a table's rows: tab-separated (the default), CSV (RFC 4180) or
// JSON (one object per line, values typed), with the table's columns and, when asked, where
// each row came from.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "export/RowText.h"
#include "recovery/RecoveredRow.h"
#include "recovery/Timestamps.h"

namespace lithorex::cli {

// Names a blob's content ("png", "pdf", ... or "unknown").
using BlobKind = std::u16string (*)(const uint8_t* data, int64_t size);

class RowPrinter final : public RowSink {
 public:
  // Prints the live rows, or with `carved` the rows carved from free space (a partial record
  // too), to `out`; `provenance` adds origin, page, offset and confidence.
  RowPrinter(std::FILE* out, RowFormat format, bool carved, bool provenance, BlobKind blobKind)
      : out_(out), format_(format), carved_(carved), provenance_(provenance), blobKind_(blobKind) {}

  // The encodings of the table's time columns (one per column): each taken column is followed by
  // its decoded time in UTC, "<column> (UTC)". Set before the object begins.
  void SetTimeColumns(std::vector<timestamps::Encoding> encodings) { times_ = std::move(encodings); }

  // Rows of several files: each row starts with its file (a "file" column, a "file" key in JSON).
  // A header line equal to `*lastHeader` (the one the previous file's rows had) is not printed
  // again, so files of one schema give one table; `lastHeader` is then the header printed.
  void SetFile(const std::u16string& file, std::string* lastHeader) {
    file_ = file;
    lastHeader_ = lastHeader;
  }

  void BeginObject(const ObjectDescription& object) override;
  bool WantsCarvedRows() const override { return carved_; }
  bool WantsLiveRows() const override { return !carved_; }
  bool Row(const RecoveredRow& row) override;
  void EndObject() override { Flush(); }
  // Rows printed so far.
  int64_t Printed() const { return printed_; }
  ~RowPrinter() override { Flush(); }

 private:
  void Line(const std::vector<std::string>& fields);
  // Writes the lines gathered so far.
  void Flush();
  std::string JsonValue(const RecoveredRow& row, size_t k) const;
  timestamps::Encoding TimeOf(size_t k) const { return k < times_.size() ? times_[k] : timestamps::Encoding::kNone; }

  std::FILE* out_;
  int64_t printed_ = 0;
  RowFormat format_;
  bool carved_, provenance_;
  BlobKind blobKind_;
  const ColumnList* columns_ = nullptr;
  std::vector<std::u16string> captions_;
  std::vector<timestamps::Encoding> times_;
  std::optional<std::u16string> file_;
  std::string* lastHeader_ = nullptr;
  std::string lines_;
  static constexpr size_t kLinesBufferBytes = 1 << 16;
};

}  // namespace lithorex::cli
