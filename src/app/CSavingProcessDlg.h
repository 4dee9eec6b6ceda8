// "Saving database objects": the modeless progress dialog of an export (and of a record
// load), with a Stop button and no close box.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace lithorex::app {

class CCustomButton;

class CSavingProcessDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSavingProcessDlg(QWidget* parent = nullptr);

  // The label the main window sets ("  Saving database objects", "  Filling Process").
  void SetLabel(const QString& text);
  QString Label() const;
  // The object being written and its rows so far, of `total` expected (0: not known), in the
  // label ("  messages: 4,200 of 13,994") and the bar.
  void SetProgress(const QString& object, int64_t rows, int64_t total);
  QProgressBar* progressBar() const { return bar_; }
  CCustomButton* stopButton() const { return stop_; }

 signals:
  void stopRequested();

 public slots:
  // Stop: ask; on Yes request the stop and close, on No carry on.
  void OnStop();
  // Escape does not close the dialog.
  void reject() override {}

 private:
  QLabel* label_;
  QProgressBar* bar_;
  CCustomButton* stop_;
};

}  // namespace lithorex::app
