// Rows shown in a record pane while a table is previewed: live rows in the Table Data list with
// the records label counting them, carved rows in the Deleted list (partial records left out).
#pragma once

#include <functional>

#include "catalog/Columns.h"
#include "platform/Ui.h"
#include "recovery/RecoveredRow.h"

namespace lithorex {

inline constexpr int kTableDataList = 0;
inline constexpr int kDeletedList = 2;

class PaneSink final : public RowSink {
 public:
  PaneSink(IRecordPane& pane, IRecordsLabel* recordsLabel, const ColumnList& columns,
           std::function<bool()> stopRequested)
      : pane_(pane), recordsLabel_(recordsLabel), columns_(columns), stopRequested_(std::move(stopRequested)) {}

  // The column captions of both lists.
  void BeginObject(const ObjectDescription& object) override;
  bool Row(const RecoveredRow& row) override;

 private:
  IRecordPane& pane_;
  IRecordsLabel* recordsLabel_;
  const ColumnList& columns_;
  std::function<bool()> stopRequested_;
};

}  // namespace lithorex
