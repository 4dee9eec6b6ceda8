// The record pane as a row sink.
#include "recovery/PaneSink.h"

#include "platform/Text.h"

namespace lithorex {
namespace {

std::u16string RecordsText(int rows) { return u"  Records : " + ToDecimal(rows); }

}  // namespace

void PaneSink::BeginObject(const ObjectDescription& object) {
  if (!object.columns || object.columns->empty()) return;
  std::vector<std::u16string> captions;
  for (const auto& column : *object.columns) captions.push_back(WithoutBrackets(Trim(column->name)));
  pane_.SetColumns(captions, kTableDataList);
  pane_.SetColumns(captions, kDeletedList);
}

bool PaneSink::Row(const RecoveredRow& row) {
  static const std::u16string kNothing;
  const ItemList& values = row.values;
  if (row.IsCarved()) {
    if (row.confidence == Confidence::kLow) return true;
    for (size_t k = 0; k < values.size(); ++k)
      pane_.AddValue(static_cast<int>(k), values[k].unread ? kNothing : values[k].text, kDeletedList);
    if (!values.empty())
      pane_.RowSource(kDeletedList, row.OriginText(), row.page, row.offset, ConfidenceName(row.confidence));
    return true;
  }
  if (values.size() <= columns_.size() && !values.empty()) {
    std::u16string rowid;
    for (size_t k = 0; k < values.size(); ++k) {
      if (k > 0 && stopRequested_ && stopRequested_()) return false;
      // A value that could not be read shows nothing rather than a NULL it may not have been.
      const std::u16string* shown = values[k].unread ? &kNothing : &values[k].text;
      if (row.ShowsRowid(k, columns_)) {
        rowid = row.rowid ? ToDecimal(*row.rowid) : std::u16string();
        shown = &rowid;
      }
      pane_.AddValue(static_cast<int>(k), *shown, kTableDataList);
    }
    pane_.RowSource(kTableDataList, row.OriginText(), row.page, row.offset, ConfidenceName(row.confidence));
  }
  if (recordsLabel_) recordsLabel_->SetText(RecordsText(pane_.RowCount(kTableDataList)));
  return true;
}

}  // namespace lithorex
