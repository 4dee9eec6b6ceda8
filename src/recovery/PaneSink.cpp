// The record pane as a row sink.
#include "recovery/PaneSink.h"

#include "platform/Text.h"

namespace lithorex {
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
  if (!row.Listed(columns_.size())) {
    if (!carved && recordsLabel_) recordsLabel_->SetRecordCount(pane_.RowCount(kTableDataList));
    return true;
  }
  const int list = carved ? kDeletedList : kTableDataList;
  // The lists hold the values as `show` and the exports give them; the list shows a real to six
  // decimals, while Copy and the viewers keep every digit. The reader looked for a stop before
  // the row, so a row is listed whole.
  std::string text;
  for (size_t k = 0; k < values.size(); ++k) {
    text.clear();
    row.AppendShownText(text, k, columns_, TextUse::kExport);
    const ITEM& value = values[k];
    if (value.valueClass == ValueClass::Real && !value.unread && !value.inFile && !row.ShowsRowid(k, columns_))
      pane_.AddReal(static_cast<int>(k), value.real, text, list);
    else
      pane_.AddValueUtf8(static_cast<int>(k), text, list);
  }
  pane_.RowSource(list, row.OriginText(), row.page, row.offset, ConfidenceName(row.confidence));
  if (!carved && recordsLabel_) recordsLabel_->SetRecordCount(pane_.RowCount(kTableDataList));
  return true;
}

}  // namespace lithorex
