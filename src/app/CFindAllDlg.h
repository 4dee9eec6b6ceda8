// Edit > Find in All Tables: a text looked for in every row of every table of every loaded file
// (deleted rows too when asked), and the rows holding it, each opening its table at the row.
// The main window runs the search; this window asks, shows progress and lists what was found.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "ReadingProgress.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace lithorex::app {

struct FoundRow {
  QString file;      // the path the tree shows the file under
  QString category;  // the tree's group: "Tables", "Dropped Tables", "Lost and Found"
  QString object;    // the object as the tree names it
  QString origin;    // as the lists show it ("live", "freeblock", ...)
  bool carved = false;
  int64_t page = 0;
  uint32_t offset = 0;
  QString columns;  // the matched columns, comma-separated
  QString values;   // the row's values, tab-separated
};

class CFindAllDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CFindAllDlg(QWidget* parent = nullptr);

  // Rows listed at most; the search stops when there are this many.
  static constexpr int kMaxResults = 100000;

  QLineEdit* TextBox() const { return text_; }
  QCheckBox* DeletedBox() const { return deleted_; }
  QPushButton* FindButton() const { return find_; }
  QPushButton* StopButton() const { return stop_; }
  QTableWidget* Results() const { return results_; }
  QString Status() const;
  const std::vector<FoundRow>& Found() const { return found_; }

  // While the search runs: what is being read, of how many tables.
  void Begin();
  void SetProgress(const QString& where, int done, int total);
  void Add(const FoundRow& row);
  // The rows found so far go to the list (it is filled in batches, not per row).
  void FlushResults();
  void End(bool stopped, const QString& note);

 signals:
  void findRequested(const QString& text, bool deleted);
  void stopRequested();
  void rowActivated(int index);

 private:
  QLineEdit* text_;
  QCheckBox* deleted_;
  QPushButton *find_, *stop_;
  ReadingProgress progress_;
  QTableWidget* results_;
  std::vector<FoundRow> found_;
  int listed_ = 0;
};

}  // namespace lithorex::app
