// What a record pane shows of an object: a table's live rows in the Table Data list with the
// records label counting them, its carved rows in the Deleted list (the rows `show` lists), or
// the statement of a view, index or trigger.
#pragma once

#include "catalog/Columns.h"
#include "platform/Ui.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

inline constexpr int kTableDataList = 0;
inline constexpr int kDeletedList = 2;

class PaneSink final : public RowSink {
 public:
  PaneSink(IRecordPane& pane, IRecordsLabel* recordsLabel, const ColumnList& columns)
      : pane_(pane), recordsLabel_(recordsLabel), columns_(columns) {}

  // The column captions of both lists (none for an object without columns).
  void BeginObject(const ObjectDescription& object) override;
  bool Row(const RecoveredRow& row) override;
  // The statement of a view, index or trigger, in the detail text.
  void Statement(const ObjectDescription&, const std::u16string& sql) override { pane_.SetDetailText(sql); }

 private:
  IRecordPane& pane_;
  IRecordsLabel* recordsLabel_;
  const ColumnList& columns_;
};

}  // namespace lithorex
