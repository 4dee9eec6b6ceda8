// The records label and the progress bar of the main window's status bar. The parser sets
// them at every row; the new text or position is kept and drawn a few times a second while
// events are processed, so a fast walk never waits for painting.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "platform/Ui.h"

namespace lithorex::app {

class CRecordsLabel : public QLabel, public IRecordsLabel {
  Q_OBJECT

 public:
  explicit CRecordsLabel(QWidget* parent = nullptr);
  void SetText(const std::u16string& text) override;
  void SetRecordCount(int rows) override;
  void Show(bool visible) override { setVisible(visible); }
  // The latest text, drawn or not yet.
  QString Text() const;
  void Sync();

 private:
  void Pending();
  QString pending_;
  int pendingCount_ = -1;  // a count set after pending_, its text not made yet
  QTimer sync_;
};

class CProgressCtrl : public QProgressBar, public IProgressBar {
  Q_OBJECT

 public:
  explicit CProgressCtrl(QWidget* parent = nullptr);
  void SetRange(int low, int high) override { setRange(low, high); }
  void SetPos(int pos) override;
  void Show(bool visible) override { setVisible(visible); }
  int Pos() const { return pending_; }
  void Sync();

 private:
  int pending_ = 0;
  QTimer sync_;
};

}  // namespace lithorex::app
