// Edit > Timeline: every time value the rows of every loaded file hold, one line per value in
// time order (the command line's `timeline`), filterable as the record lists are; a line opens
// its table at the row. The main window reads the files; this window shows progress and lists.
#pragma once

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "ReadingProgress.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace lithorex::app {

class RecordListModel;
class RecordProxyModel;

class CTimelineDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CTimelineDlg(QWidget* parent = nullptr);

  enum Column { kTime, kFile, kTable, kColumn, kOrigin, kPage, kOffset, kValues, kColumns };

  QLineEdit* FilterBox() const { return filter_; }
  QPushButton* RefreshButton() const { return refresh_; }
  QPushButton* StopButton() const { return stop_; }
  QTableView* List() const { return list_; }
  RecordListModel* Model() const { return model_; }
  RecordProxyModel* Proxy() const { return proxy_; }
  QString Status() const;
  // The filter now, without waiting for the pause after typing.
  void ApplyFilter();

  // While the files are read: which table, of how many.
  void Begin();
  void SetProgress(const QString& where, int done, int total);
  // A line as the command line's tab-separated `timeline` prints it, and what opens its row:
  // the caller's index of the line's table and whether the row was carved.
  void Add(std::string_view line, int target, bool carved);
  void End(bool stopped, const QString& note);

  // Of a line of the model: the caller's table index, and whether its row was carved.
  int TargetOf(int row) const { return targets_[static_cast<size_t>(row)].target; }
  bool CarvedOf(int row) const { return targets_[static_cast<size_t>(row)].carved; }

 signals:
  void refreshRequested();
  void stopRequested();
  // A line of the model (not of the filtered view) was activated.
  void rowActivated(int row);

 private:
  // "12 times", or "3 of 12 times shown" when filtered.
  QString ShownCount() const;
  struct LineTarget {
    int target;
    bool carved;
  };
  QLineEdit* filter_;
  QPushButton *refresh_, *stop_;
  ReadingProgress progress_;
  QTableView* list_;
  RecordListModel* model_;
  RecordProxyModel* proxy_;
  QTimer filterTimer_;
  std::vector<LineTarget> targets_;
};

}  // namespace lithorex::app
