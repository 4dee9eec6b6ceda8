// Rows as the text outputs write them: tab-separated lines (a value that holds a control
// character escaped, so a line is always one row), CSV (RFC 4180) or JSON. The command line's
// commands and the desktop program's timeline share these, so their lines are the same text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "catalog/Columns.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

enum class RowFormat { kTsv, kCsv, kJson };

// Escapes in place the bytes of `line` from `start` on: tab, line feed, carriage return,
// vertical tab, form feed and backslash as \t \n \r \v \f \\, every other control character as
// \xNN. The common field needs nothing and is passed over eight bytes at a time.
void EscapeFrom(std::string& line, size_t start);
// Quotes in place the bytes of `line` from `start` on when they hold a comma, a double quote or
// a line break.
void QuoteFrom(std::string& line, size_t start);

// A value as one field of a tab-separated line.
std::string EscapeField(const std::u16string& value);
// The same for UTF-8 text, appended to `line` and escaped in place.
void AppendEscaped(std::string& line, std::string_view utf8);
// A value as one CSV field.
std::string CsvField(const std::string& utf8);
// A JSON string literal.
std::string JsonString(const std::u16string& value);

// A row's values, each as one escaped field after a separator (tab or, for kCsv, comma), as the
// exports write them.
void AppendRowFields(std::string& line, const RecoveredRow& row, const ColumnList& columns, RowFormat format);
// A row's values as a JSON object of column captions (c1, c2 ... past the columns).
std::string JsonRow(const RecoveredRow& row, const ColumnList& columns);

// Rows of the objects read, live and carved (a partial record left out, as `show --deleted`
// leaves it out), each given with its object's name and columns.
class EveryRow final : public RowSink {
 public:
  using Take = std::function<bool(const std::u16string& object, const ColumnList& columns, const RecoveredRow& row)>;
  EveryRow(bool live, bool carved, Take take) : live_(live), carved_(carved), take_(std::move(take)) {}
  void BeginObject(const ObjectDescription& object) override {
    object_ = object.name;
    columns_ = object.columns;
  }
  bool WantsCarvedRows() const override { return carved_; }
  bool WantsLiveRows() const override { return live_; }
  bool Row(const RecoveredRow& row) override {
    if (!columns_ || (row.IsCarved() ? !carved_ || row.confidence == Confidence::kLow : !live_)) return true;
    return take_(object_, *columns_, row);
  }

 private:
  bool live_, carved_;
  Take take_;
  std::u16string object_;
  const ColumnList* columns_ = nullptr;
};

}  // namespace lithorex
