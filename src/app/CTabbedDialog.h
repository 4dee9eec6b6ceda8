// The record pane's tab strip: "Table Data" (or "View Detail", "Index Detail", "Trigger
// Detail"), "Deleted" and "Table Properties" above the data pane.
#pragma once

#include <QWidget>
#include <vector>

#include "export/QuillonSQLiteParser.h"

namespace lithorex::app {

class CCustomButton;
class CDialogForData;

class CTabbedDialog : public QWidget {
  Q_OBJECT

 public:
  enum Tab { kFirstTab = 0, kDeletedTab = 1, kPropertiesTab = 2 };
  static constexpr int kTabHeight = 31;

  explicit CTabbedDialog(QWidget* parent = nullptr);

  // "Table" while a table is shown, "Other" while a view, index or trigger is shown.
  void SetDisplayMode(const QString& mode) { displayMode_ = mode; }
  const QString& DisplayMode() const { return displayMode_; }
  void SetFirstCaption(const QString& caption);
  void ShowExtraTabs(bool visible);
  // The Deleted tab alone (an index's deleted entries).
  void ShowDeletedTab(bool visible);
  void EnableTabs(bool enabled);
  void SelectTab(int tab);
  int SelectedTab() const;
  CCustomButton* TabButton(int tab) const { return tabs_[tab]; }
  // Goes to the next shown tab (step 1) or the one before (-1), as a click on it.
  void SwitchTab(int step);
  // A click on a shown, enabled tab.
  void ClickTab(int tab);

  // The data pane, created the first time it is needed.
  CDialogForData* EnsureDataPane();
  CDialogForData* DataPane() const { return data_; }

  // The shown table's columns, kept for the Table Properties tab.
  void SetColumns(std::vector<SQLiteColumnInfo> columns) { columns_ = std::move(columns); }
  // Where the tabs report row counts.
  void SetRecordsLabel(IRecordsLabel* label) { recordsLabel_ = label; }

  // Empties the lists and the text, hides them and selects the first tab.
  void Reset();

 public slots:
  void OnTableData();
  void OnDeleted();
  void OnTableProperties();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOut();
  void SetRecords(int list);

  CCustomButton* tabs_[3];
  CDialogForData* data_ = nullptr;
  QString displayMode_;
  std::vector<SQLiteColumnInfo> columns_;
  IRecordsLabel* recordsLabel_ = nullptr;
};

}  // namespace lithorex::app
