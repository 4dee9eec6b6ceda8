// The data pane of the record pane: the Table Data, Table Properties and Deleted lists and
// the detail text box, one shown at a time. The parser fills the lists through IRecordPane
// while it walks a table.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/Ui.h"
#include "CValueViewer.h"
#include "RecordListModel.h"
#include "reader/Record.h"
#include "recovery/Timestamps.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;

namespace lithorex::app {

class RecordProxyModel;

class CDialogForData : public QWidget, public IRecordPane {
  Q_OBJECT

 public:
  enum List { kTableData = 0, kTableProperties = 1, kDeleted = 2 };

  explicit CDialogForData(QWidget* parent = nullptr);

  // IRecordPane
  void SetColumns(const std::vector<std::u16string>& captions, int list) override;
  void AddValue(int column, const std::u16string& text, int list) override;
  void AddValueUtf8(int column, std::string_view text, int list) override;
  void AddReal(int column, double value, std::string_view exact, int list) override;
  void ClearList(int list) override;
  void ShowMode(int mode) override;
  int RowCount(int list) const override;
  void SetDetailText(const std::u16string& text) override;
  void RowSource(int list, const std::u16string& origin, int64_t page, uint32_t offset,
                 const std::u16string& confidence) override;

  QTableView* ListView(int list) const { return views_[Index(list)]; }
  RecordListModel* Model(int list) const { return models_[Index(list)]; }
  RecordProxyModel* Proxy(int list) const { return proxies_[Index(list)]; }
  QLineEdit* FilterBox(int list) const { return filters_[Index(list)]; }
  // Columns of the list that are the table's own; the evidence columns follow them.
  int TableColumns(int list) const { return tableColumns_[Index(list)]; }
  QPlainTextEdit* DetailBox() const { return detail_; }
  QString DetailText() const;

  // Shows exactly one of the lists (or none with -1) and hides the detail box.
  void ShowOnlyList(int list);
  void ShowDetailOnly();
  void HideAll();
  // Empties the three lists and the detail text.
  void ClearAll();
  // Brings every list's view up to date with the rows added so far.
  void Flush();
  // A warning strip above the lists (say, what damage cost the table shown); empty hides it.
  void SetWarning(const QString& text);
  QString Warning() const;

  // The client width a list's columns are spread over.
  int ListClientWidth(int list) const;

  // Where the filtered row counts are shown.
  void SetRecordsLabel(IRecordsLabel* label) { recordsLabel_ = label; }
  // The Table Data list holds only the rows read before the user stopped the load.
  void SetLoadStopped(bool stopped) { loadStopped_ = stopped; }
  // "  Records : N", or "  Records : SHOWN of N" while the list is filtered; " (stopped)" after
  // the Table Data list's count when its load was stopped.
  QString RecordsText(int list) const;
  // Applies the filter box's text now rather than after the typing pause.
  void ApplyFilter(int list);

  // The selected rows (visible columns, in the order shown) as tab-separated lines.
  QString SelectedRowsText(int list, bool withHeaders) const;
  void CopySelection(int list, bool withHeaders) const;
  void CopyCell(int list) const;
  // Opens the viewer of a cell (proxy index of the list): a blob's bytes, or a long text.
  void OpenCell(int list, const QModelIndex& index);
  CValueViewer* LastViewer() const { return lastViewer_; }

  // ---- Times ----
  // Decides which columns of the shown table hold times from its rows (the first few thousand
  // of the Table Data list, or of the Deleted list when that has none), as `show --times` does;
  // their cells' tooltips give the time.
  void DecideTimeColumns(const ColumnList& columns);
  timestamps::Encoding TimeEncoding(int list, int column) const;
  // Reads a table column's values as times in `encoding` and shows them in a column of its own
  // beside it, "<column> (UTC)"; kNone reads them as no time and takes that column away.
  void SetTimeColumn(int list, int column, timestamps::Encoding encoding);
  // The time column made of a table column, or -1.
  int TimeColumnOf(int list, int column) const;
  // A cell's (source row) value and the time it stands for; empty when it is not a time.
  QString TimeToolTip(int list, int row, int column) const;
  // The encodings the header menu offers, with the words it shows them by.
  static QString EncodingCaption(timestamps::Encoding encoding);

  // A row's Show in Page: its page, its offset, and whether it was carved from free space.
  std::function<void(int64_t, uint32_t, bool)> showInPage;
  // Selects and shows the row (source row) of a list.
  void SelectRow(int list, int row);
  // The source row of a list with the given evidence (origin text for the Deleted list), or -1.
  int FindRow(int list, const QString& origin, int64_t page, uint32_t offset) const;

  // Reads one value of the shown table again from the file (page, cell offset, table column).
  std::function<bool(int64_t, uint32_t, size_t, ITEM&)> readValue;
  // Reads one value of a row carved at a page's offset again (page, offset, column).
  std::function<bool(int64_t, uint32_t, size_t, ITEM&)> readCarvedValue;
  // True for a path the program reads from, which nothing may write over.
  std::function<bool(const QString&)> protectedFile;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static int Index(int list) { return list >= 0 && list < 3 ? list : 0; }
  void SpreadColumns(int list, bool withFloor);
  // Once a list has rows: each shown column as wide as its caption and its first rows need
  // (capped), the room left shared equally; the even spread stays when they do not all fit.
  void FitColumns(int list);
  bool fitted_[3] = {false, false, false};
  void SetListVisible(int list, bool visible);
  void ShowRowMenu(int list, const QPoint& at);
  void ShowHeaderMenu(int list, const QPoint& at);
  void HideEvidence(int list);
  // The page and cell offset of a row (source row), when its value can be read from a cell.
  bool RowCell(int list, int row, int64_t& page, uint32_t& offset) const;
  // The page and offset of a Deleted row carved from the file as it reads now.
  bool CarvedRowPlace(int list, int row, int64_t& page, uint32_t& offset) const;
  QString RealToolTip(int list, int row, int column) const;
  void UpdateRecordsLabel(int list);

  QTableView* views_[3];
  RecordListModel* models_[3];
  RecordProxyModel* proxies_[3];
  QLineEdit* filters_[3];
  QTimer filterTimers_[3];
  int tableColumns_[3] = {0, 0, 0};
  // The user asked to see the Table Data list's Page and Offset columns.
  bool showDataEvidence_ = false;
  std::vector<timestamps::Encoding> encodings_[3];
  bool loadStopped_ = false;
  IRecordsLabel* recordsLabel_ = nullptr;
  QPointer<CValueViewer> lastViewer_;
  void LayOut();

  QPlainTextEdit* detail_;
  QLabel* warning_;
  QTimer flushTimer_;
};

}  // namespace lithorex::app
