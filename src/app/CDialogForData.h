// The data pane of the record pane: the Table Data, Table Properties and Deleted lists and
// the detail text box, one shown at a time. The parser fills the lists through IRecordPane
// while it walks a table.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "platform/Ui.h"

class QLabel;
class QPlainTextEdit;
class QTableView;

namespace lithorex::app {

// One list's rows, one vector of cell texts per row. Rows added between two flushes reach
// the view in one insertion, so a large table neither floods the view with signals nor costs
// more memory than its text.
class RecordListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetColumns(const QStringList& captions);
  void Clear();
  void AppendRow(const QString& first);
  void SetLastRowCell(int column, const QString& text);
  // Shows the rows added since the last flush.
  void Flush();
  int Rows() const { return static_cast<int>(rows_.size()); }
  int Columns() const { return static_cast<int>(captions_.size()); }
  QString Cell(int row, int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList captions_;
  std::vector<std::vector<QString>> rows_;
  int shown_ = 0;
  bool lastShownRowChanged_ = false;
};

class CDialogForData : public QWidget, public IRecordPane {
  Q_OBJECT

 public:
  enum List { kTableData = 0, kTableProperties = 1, kDeleted = 2 };

  explicit CDialogForData(QWidget* parent = nullptr);

  // IRecordPane
  void SetColumns(const std::vector<std::u16string>& captions, int list) override;
  void AddValue(int column, const std::u16string& text, int list) override;
  void ClearList(int list) override;
  void ShowMode(int mode) override;
  int RowCount(int list) const override;
  void SetDetailText(const std::u16string& text) override;

  QTableView* ListView(int list) const { return views_[Index(list)]; }
  RecordListModel* Model(int list) const { return models_[Index(list)]; }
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

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  static int Index(int list) { return list >= 0 && list < 3 ? list : 0; }
  void SpreadColumns(int list, int count, bool withFloor);

  QTableView* views_[3];
  RecordListModel* models_[3];
  void LayOut();

  QPlainTextEdit* detail_;
  QLabel* warning_;
  QTimer flushTimer_;
};

}  // namespace lithorex::app
