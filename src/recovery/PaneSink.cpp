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
  const ItemList& values = row.values;
  const bool carved = row.IsCarved();
  // A carved row reported nowhere is left out; a live row with no values or more values than
  // the table has columns is not the table's.
  if (carved ? !row.Reported() : values.empty() || values.size() > columns_.size()) {
    if (!carved && recordsLabel_) recordsLabel_->SetText(RecordsText(pane_.RowCount(kTableDataList)));
    return true;
  }
  const int list = carved ? kDeletedList : kTableDataList;
  std::string text;
  for (size_t k = 0; k < values.size(); ++k) {
    if (!carved && k > 0 && stopRequested_ && stopRequested_()) return false;
    text.clear();
    row.AppendShownText(text, k, columns_, TextUse::kPreview);
    pane_.AddValue(static_cast<int>(k), Utf8ToUtf16(text), list);
  }
  pane_.RowSource(list, row.OriginText(), row.page, row.offset, ConfidenceName(row.confidence));
  if (!carved && recordsLabel_) recordsLabel_->SetText(RecordsText(pane_.RowCount(kTableDataList)));
  return true;
}

}  // namespace lithorex
